// File: nesting_geometry/src/import_detail.hpp
//
// What the two document readers share: their preconditions, the running polygon and vertex
// counts, and the unsigned decimal grammar of counts and flags.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "nesting_geometry/import.hpp"

namespace nesting_geometry::detail {

// Document size, then limits that could not admit a single polygon.
std::optional<GeometryImportError> reader_preconditions(std::string_view content, const ImportLimits& limits);

// "more than N polygons" when `read` polygons already reach the limit.
std::optional<GeometryImportError> polygon_slot(std::uint64_t read, const ImportLimits& limits);

// Adds a polygon's vertices to the running total.
std::optional<GeometryImportError> add_total_vertices(std::uint64_t& total, std::uint64_t count,
                                                      const ImportLimits& limits);

// An optional "+", then at least one ASCII digit and nothing else, at most `max`.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text, std::uint64_t max);

}  // namespace nesting_geometry::detail
