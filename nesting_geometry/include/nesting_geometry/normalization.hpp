// File: nesting_geometry/normalization.hpp
//
// Brings a polygon into its one canonical form (no closing vertex, no repeated or straight-run
// vertices, counter-clockwise, bounding box at the origin, first vertex the lowest) and reports
// every change as a NormalizationWarning; also the quarter-turn rotation of a polygon.
//
//   auto n = normalize_integer_polygon(polygon);   // NormalizedPolygon or NormalizationError
//   auto r = rotate_polygon_quarter_turns(n->polygon, QuarterTurn{1}, 0, 0);
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nesting_geometry/polygon.hpp"

namespace nesting_geometry {

// nesting_geometry::NormalizationWarningKind: the five kinds of change, in their fixed order.
enum class NormalizationWarningKind {
  ClosingVertexRemoved,              // no payload
  DuplicateAdjacentVerticesRemoved,  // `count`: vertices removed
  CollinearVerticesRemoved,          // `count`: vertices removed
  WindingReversed,                   // no payload
  OriginTranslated,                  // `translation`: the shift added to every vertex
};

inline constexpr std::size_t kNormalizationWarningKindCount = 5;

// The JSON tag of a warning kind ("closing_vertex_removed", ...).
std::string_view normalization_warning_kind_name(NormalizationWarningKind kind);

// The kind whose JSON tag is `name`, or nothing.
std::optional<NormalizationWarningKind> normalization_warning_kind_from_name(std::string_view name);

// nesting_geometry::NormalizationWarning: one change normalisation made. Only the payload field
// of its kind is meaningful; the others stay zero so that equal warnings compare equal.
struct NormalizationWarning {
  NormalizationWarningKind kind = NormalizationWarningKind::ClosingVertexRemoved;
  std::uint64_t count = 0;
  Point translation;

  static NormalizationWarning closing_vertex_removed() {
    return {NormalizationWarningKind::ClosingVertexRemoved, 0, {}};
  }
  static NormalizationWarning duplicate_adjacent_vertices_removed(std::uint64_t count) {
    return {NormalizationWarningKind::DuplicateAdjacentVerticesRemoved, count, {}};
  }
  static NormalizationWarning collinear_vertices_removed(std::uint64_t count) {
    return {NormalizationWarningKind::CollinearVerticesRemoved, count, {}};
  }
  static NormalizationWarning winding_reversed() {
    return {NormalizationWarningKind::WindingReversed, 0, {}};
  }
  static NormalizationWarning origin_translated(Point translation) {
    return {NormalizationWarningKind::OriginTranslated, 0, translation};
  }

  bool operator==(const NormalizationWarning&) const = default;
};

// nesting_geometry::NormalizedPolygon: the canonical polygon with the changes that made it.
struct NormalizedPolygon {
  IntegerPolygon polygon;
  std::vector<NormalizationWarning> warnings;
  Point translation;  // (0, 0) when nothing was shifted
  std::uint32_t geometry_version = 1;

  bool operator==(const NormalizedPolygon&) const = default;
};

// nesting_geometry::NormalizationErrorKind: the variants of NormalizationError, in order.
enum class NormalizationErrorKind {
  TooFewVertices,
  CoordinateOutOfRange,  // `value` and `limit`
  Overflow,
  Invalid,  // `errors`: the validation texts
};

// nesting_geometry::NormalizationError: why a polygon has no canonical form.
struct NormalizationError {
  NormalizationErrorKind kind = NormalizationErrorKind::TooFewVertices;
  std::int64_t value = 0;
  std::uint64_t limit = 0;
  std::vector<std::string> errors;

  static NormalizationError too_few_vertices() { return {NormalizationErrorKind::TooFewVertices, 0, 0, {}}; }
  static NormalizationError coordinate_out_of_range(std::int64_t value) {
    return {NormalizationErrorKind::CoordinateOutOfRange, value,
            static_cast<std::uint64_t>(kSafeCoordinateLimit), {}};
  }
  static NormalizationError overflow() { return {NormalizationErrorKind::Overflow, 0, 0, {}}; }
  static NormalizationError invalid(std::vector<std::string> errors) {
    return {NormalizationErrorKind::Invalid, 0, 0, std::move(errors)};
  }

  std::string message() const;

  bool operator==(const NormalizationError&) const = default;
};

// The display text of a normalisation error (the same as `error.message()`); no polygon id.
std::string fmt_normalization_error(const NormalizationError& error);

// The canonical form of `polygon`, or the first reason it has none.
std::expected<NormalizedPolygon, NormalizationError> normalize_integer_polygon(
    const IntegerPolygon& polygon);

// nesting_geometry::QuarterTurn: 0..3 counter-clockwise quarter turns (y up); one turn maps
// (x, y) to (-y, x).
struct QuarterTurn {
  std::uint8_t turns = 0;

  bool operator==(const QuarterTurn&) const = default;
};

// Every vertex rotated by `turn` about the origin, then shifted by (dx, dy); nothing when any
// negation or addition overflows. Id and vertex order are kept; nothing is renormalised.
std::optional<IntegerPolygon> rotate_polygon_quarter_turns(const IntegerPolygon& polygon,
                                                           QuarterTurn turn, std::int64_t dx,
                                                           std::int64_t dy);

// Rotates the list left so the smallest vertex by (x, then y) comes first (first of equals).
void rotate_to_lowest_vertex(std::vector<Point>& points);

}  // namespace nesting_geometry
