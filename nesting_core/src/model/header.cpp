// The header check of rectangle order and result documents.
#include <string>

#include "nesting_core/model/header.hpp"

namespace nesting_core {

// Compares three header fields with the values a rectangle document must have and returns the
// first mismatch as an error, so a document with several wrong fields reports one of them. The
// `kind` text goes into the message and does not change what is accepted.
platform::JsonStatus check_rectangle_wire_header(std::uint32_t schema_version, ProblemFamily problem_family,
                                                 GeometryMode geometry_mode, std::string_view kind) {
  // The version must match exactly: a lower and a higher number are both refused.
  if (schema_version != kRectangleSchemaVersion) {
    return std::unexpected(platform::JsonError::check("unsupported " + std::string(kind) + " schema version " +
                                                      std::to_string(schema_version) + "; expected " +
                                                      std::to_string(kRectangleSchemaVersion)));
  }
  if (problem_family != ProblemFamily::sheet_2d) {
    return std::unexpected(
        platform::JsonError::check("rectangular " + std::string(kind) + " requires problem_family sheet_2d"));
  }
  if (geometry_mode != GeometryMode::rectangular) {
    return std::unexpected(
        platform::JsonError::check("rectangular " + std::string(kind) + " requires geometry_mode rectangular"));
  }
  return {};
}

}  // namespace nesting_core
