// File: nesting_core/model/header.hpp
//
// The header of rectangle order and result documents, which exists only in their JSON form: the
// writers always write version 2, "sheet_2d" and "rectangular"; the readers check it once the
// whole document has been read.
#pragma once

#include <cstdint>
#include <string_view>

#include "nesting_core/model/enums.hpp"
#include "platform/json_error.hpp"

namespace nesting_core {

// RectangleWireHeader: the three header keys; value-initialised, the values the writers write.
struct RectangleWireHeader {
  std::uint32_t schema_version = 2;
  ProblemFamily problem_family = ProblemFamily::sheet_2d;
  GeometryMode geometry_mode = GeometryMode::rectangular;

  bool operator==(const RectangleWireHeader&) const = default;
};

inline constexpr std::uint32_t kRectangleSchemaVersion = 2;

// Accepts version 2, "sheet_2d" and "rectangular", checked in this order; else the error whose
// text (without position) names the first rule broken, with `kind` "project" or "result".
[[nodiscard]] platform::JsonStatus check_rectangle_wire_header(std::uint32_t schema_version,
                                                               ProblemFamily problem_family,
                                                               GeometryMode geometry_mode,
                                                               std::string_view kind);
[[nodiscard]] inline platform::JsonStatus check_rectangle_wire_header(const RectangleWireHeader& h,
                                                                      std::string_view kind) {
  return check_rectangle_wire_header(h.schema_version, h.problem_family, h.geometry_mode, kind);
}

}  // namespace nesting_core
