// File: nesting_geometry/polygon.hpp
//
// The integer polygon every polygon routine works on, its structural validation, the exact
// measures built on it (doubled area, convexity, contour length), the precheck the collision and
// no-fit tests run on each polygon they receive, and the error those tests return.
//
// Coordinates are signed 64-bit; every difference, cross product and area is formed in 128 bits.
// Within the safe limit (|v| <= 1000000000) every intermediate value is exact.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "platform/int128.hpp"

namespace nesting_geometry {

using platform::i128;
using platform::u128;

// Largest coordinate magnitude a normalised or tested polygon may have.
inline constexpr std::int64_t kSafeCoordinateLimit = 1000000000;

// nesting_geometry::Point: one vertex, in the order's length unit.
struct Point {
  std::int64_t x = 0;
  std::int64_t y = 0;

  bool operator==(const Point&) const = default;
};

// nesting_geometry::IntegerPolygon: one simple outer contour, vertices in order, the closing
// vertex not repeated, no holes. Edge i joins vertex i to vertex (i + 1) mod n.
struct IntegerPolygon {
  std::string id;
  std::vector<Point> points;

  bool operator==(const IntegerPolygon&) const = default;
};

// nesting_geometry::PolygonEdge: a directed edge from `start` to `end`.
struct PolygonEdge {
  Point start;
  Point end;

  bool operator==(const PolygonEdge&) const = default;
};

// nesting_geometry::BoundingBox: the smallest and largest x and y of a vertex set.
struct BoundingBox {
  std::int64_t min_x = 0;
  std::int64_t min_y = 0;
  std::int64_t max_x = 0;
  std::int64_t max_y = 0;

  bool operator==(const BoundingBox&) const = default;
};

// The bounds of a non-empty vertex list ({0, 0, 0, 0} for an empty one).
BoundingBox bounds_of(std::span<const Point> points);

// nesting_geometry::PolygonValidation: the failed checks' texts, in check order.
struct PolygonValidation {
  std::vector<std::string> errors;
  bool valid = true;

  bool operator==(const PolygonValidation&) const = default;
};

// nesting_geometry::PolygonErrorKind: the variants of PolygonError, in their fixed order.
enum class PolygonErrorKind {
  Invalid,        // `text`: the polygon id and its validation texts
  NotConvex,      // `text`: the id of the polygon that is not convex
  Triangulation,  // `text`: the id of the polygon whose triangulation failed
  Overflow,       // no payload
  Stopped,        // no payload: the caller's stop test asked a long preparation to end
};

// nesting_geometry::PolygonError: the error of every polygon primitive.
struct PolygonError {
  PolygonErrorKind kind = PolygonErrorKind::Overflow;
  std::string text;

  static PolygonError invalid(std::string text) { return {PolygonErrorKind::Invalid, std::move(text)}; }
  static PolygonError not_convex(std::string id) { return {PolygonErrorKind::NotConvex, std::move(id)}; }
  static PolygonError triangulation(std::string id) {
    return {PolygonErrorKind::Triangulation, std::move(id)};
  }
  static PolygonError overflow() { return {PolygonErrorKind::Overflow, {}}; }
  static PolygonError stopped() { return {PolygonErrorKind::Stopped, {}}; }

  std::string message() const;

  bool operator==(const PolygonError&) const = default;
};

// The display text of a polygon error (the same as `error.message()`).
std::string fmt_polygon_error(const PolygonError& error);

// Validation texts, as `validate_integer_polygon` reports them.
inline constexpr const char* kPolygonIdEmpty = "polygon id must not be empty";
inline constexpr const char* kPolygonTooFewVertices = "polygon must contain at least three vertices";
inline constexpr const char* kPolygonDuplicateAdjacent = "polygon contains duplicate adjacent vertices";
inline constexpr const char* kPolygonZeroArea = "polygon area must be non-zero";
inline constexpr const char* kPolygonSelfIntersects = "polygon edges self-intersect";

// cross(u, v) = u.x*v.y - u.y*v.x of the differences (b - a) and (c - a), exact in 128 bits for
// coordinates within the safe limit; wraps (never undefined) beyond it.
i128 cross_from(Point a, Point b, Point c);

// The five structural checks, in order; one text per failed check.
PolygonValidation validate_integer_polygon(const IntegerPolygon& polygon);

// True when the closed segments p1-p2 and q1-q2 share at least one point.
bool segments_intersect(Point p1, Point p2, Point q1, Point q2);

// The n edges of the polygon, edge i from vertex i to vertex (i + 1) mod n.
std::vector<PolygonEdge> polygon_edges(const IntegerPolygon& polygon);

// Sum over i of x_i*y_(i+1) - x_(i+1)*y_i; positive when counter-clockwise (y up).
i128 signed_area_twice(std::span<const Point> points);

// |signed_area_twice|, 0 for fewer than 3 vertices.
u128 absolute_area_twice(const IntegerPolygon& polygon);

// All non-zero turns of one sign and at least one non-zero turn; either orientation.
bool is_convex_polygon(const IntegerPolygon& polygon);
bool is_convex_points(std::span<const Point> points);

// Sum of the edge lengths, each rounded up, or Invalid / Overflow.
std::expected<std::uint64_t, PolygonError> polygon_contour_length(const IntegerPolygon& polygon);

// Validation, then the safe coordinate limit. The first step of every primitive.
std::expected<void, PolygonError> check_polygon_geometry(const IntegerPolygon& polygon);

}  // namespace nesting_geometry
