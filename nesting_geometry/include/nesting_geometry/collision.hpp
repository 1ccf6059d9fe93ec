// File: nesting_geometry/collision.hpp
//
// Exact placement tests of polygon nesting. Each oriented polygon is prepared once (bounds,
// convexity, edges, ear-clipping triangles) and tested at any translation without being copied.
// Touching is not overlapping; a clearance is a Euclidean edge-to-edge distance and a distance
// equal to it is enough.
//
//   auto a = prepare_polygon(std::move(pa));      // PreparedPolygon or PolygonError
//   auto clear = exact_polygon_pair_clear(*a, ax, ay, *b, bx, by, clearance);  // true: compatible
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "nesting_geometry/polygon.hpp"
#include "platform/stop.hpp"

namespace nesting_geometry {

// Largest convex polygon whose edge-normal extents are kept (their cost is quadratic).
inline constexpr std::size_t kCachedExtentVertices = 512;

// Largest clearance the pair tests accept.
inline constexpr std::uint64_t kMaxClearance = 1000000000;

// nesting_geometry::PolygonTriangle: three vertices; edges a-b, b-c, c-a.
struct PolygonTriangle {
  Point a;
  Point b;
  Point c;

  bool operator==(const PolygonTriangle&) const = default;
};

// nesting_geometry::PreparedPolygon: the immutable collision form of one oriented polygon.
struct PreparedPolygon {
  IntegerPolygon polygon;
  std::vector<PolygonEdge> edges;
  std::vector<PolygonTriangle> triangles;
  BoundingBox bounds;
  bool convex = false;
  bool counter_clockwise = false;  // its signed area is positive
  // A convex polygon's own extent on each edge's normal (y1 - y2, x2 - x1), edge by edge and
  // unmoved, so the pair test moves two numbers instead of projecting every vertex again; empty
  // for other polygons and for convex ones of more than kCachedExtentVertices vertices.
  std::vector<std::array<std::int64_t, 2>> edge_normal_extents;
  // The bounds of each triangle, unmoved, in the order of `triangles`.
  std::vector<BoundingBox> triangle_boxes;

  bool operator==(const PreparedPolygon&) const = default;
};

// A long preparation asks its stop (a set cancel first, then the deadline) before its first ear
// and after every kStopCheckEars ears; the first that says stop ends it with a Stopped error. A
// null stop never stops.
inline constexpr std::size_t kStopCheckEars = 16;

// Ear clipping of a polygon that passed check_polygon_geometry: n - 2 triangles for the n
// vertices left once every collinear vertex is removed, in the polygon's own orientation.
std::expected<std::vector<PolygonTriangle>, PolygonError> triangulate_polygon(const IntegerPolygon& polygon,
                                                                              const platform::Stop* stop = nullptr);

// The precheck, then bounds, convexity, edges and triangles.
std::expected<PreparedPolygon, PolygonError> prepare_polygon(IntegerPolygon polygon,
                                                             const platform::Stop* stop = nullptr);

// The prepared bounds moved by (dx, dy); Overflow when a bound leaves the safe limit.
std::expected<BoundingBox, PolygonError> translated_bounds_checked(const PreparedPolygon& polygon,
                                                                   std::int64_t dx, std::int64_t dy);

// True when the interiors of A at (ax, ay) and B at (bx, by) overlap.
std::expected<bool, PolygonError> prepared_pair_overlaps(const PreparedPolygon& a, std::int64_t ax,
                                                         std::int64_t ay, const PreparedPolygon& b,
                                                         std::int64_t bx, std::int64_t by);

// True when the placed pair is clear: no overlap and, with a non-zero clearance, every pair of
// edges at least the clearance apart. Callers accept a pose on true.
std::expected<bool, PolygonError> exact_polygon_pair_clear(const PreparedPolygon& a, std::int64_t ax,
                                                           std::int64_t ay, const PreparedPolygon& b,
                                                           std::int64_t bx, std::int64_t by,
                                                           std::uint64_t clearance);

// The same tests on two polygons in absolute coordinates (nothing prepared). They answer
// exactly as the prepared tests at translation (0, 0), so a layout accepted pose by pose is
// accepted whole.
std::expected<bool, PolygonError> polygons_overlap(const IntegerPolygon& a, const IntegerPolygon& b);
std::expected<bool, PolygonError> polygons_clear(const IntegerPolygon& a, const IntegerPolygon& b,
                                                 std::uint64_t clearance);

// polygons_clear with the triangles of A or B given where the caller holds them (a non-null
// list: triangulate_polygon's triangles of that polygon, which move with it, so a prepared
// outline's triangles moved to its placement serve): a layout check that tests each placement
// against many others no longer triangulates both outlines for every pair. Same answer.
std::expected<bool, PolygonError> polygons_clear(const IntegerPolygon& a, const std::vector<PolygonTriangle>* a_triangles,
                                                 const IntegerPolygon& b, const std::vector<PolygonTriangle>* b_triangles,
                                                 std::uint64_t clearance);

// polygons_clear of two polygons that have both passed check_polygon_geometry, which it does not
// run again: for a caller that has checked every polygon once and tests many pairs. Triangles
// may be given as above.
std::expected<bool, PolygonError> checked_polygons_clear(const IntegerPolygon& a, const IntegerPolygon& b,
                                                         std::uint64_t clearance,
                                                         const std::vector<PolygonTriangle>* a_triangles = nullptr,
                                                         const std::vector<PolygonTriangle>* b_triangles = nullptr);

// True when the segments do not touch and are at least the clearance apart.
std::expected<bool, PolygonError> segment_pair_clear(const PolygonEdge& s, const PolygonEdge& t,
                                                     std::uint64_t clearance);

// True when the distance from p to the segment is at least the clearance.
std::expected<bool, PolygonError> point_segment_clear(Point p, const PolygonEdge& s, std::uint64_t clearance);

// True when the normal of `edge` separates A (moved by a_shift) from B (moved by b_shift);
// equal extremes, touching, count as separated.
bool edge_axis_separates(const PolygonEdge& edge, std::span<const Point> a, Point a_shift,
                         std::span<const Point> b, Point b_shift);

// True when an edge normal of A, then of B, separates the two (absolute) point lists.
bool convex_polygons_separated(std::span<const Point> a, std::span<const Point> b);

// True when some triangle of A overlaps some triangle of B (six-axis test).
bool any_triangle_pair_overlaps(std::span<const PolygonTriangle> a, std::span<const PolygonTriangle> b);

}  // namespace nesting_geometry
