// File: nesting_geometry/no_fit.hpp
//
// The no-fit polygon of two convex polygons, A ⊕ (−B), with an optional clearance folded in as a
// square of that half-side, and the convex hull it is built with.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "nesting_geometry/polygon.hpp"

namespace nesting_geometry {

// The translations of B relative to A at which B touches or overlaps A (or comes closer than
// the clearance in x and y at once), as a convex polygon with id "nfp:A:B:clearance:c": the
// hull of every a - b + s, built from the two outlines' edges merged by direction, so its work
// grows with |A| + |B| rather than |A| x |B|. Its coordinates may reach three times the safe limit.
std::expected<IntegerPolygon, PolygonError> pair_no_fit_polygon(const IntegerPolygon& a,
                                                                 const IntegerPolygon& b,
                                                                 std::uint64_t clearance);

// The same, asking `stopped` after every 4096 candidate translations it forms ((|A| + |B|) x 4
// with a clearance): nothing when it answers true.
std::expected<std::optional<IntegerPolygon>, PolygonError> pair_no_fit_polygon_until(
    const IntegerPolygon& a, const IntegerPolygon& b, std::uint64_t clearance, const std::function<bool()>& stopped);

// Monotone chain: counter-clockwise, from the smallest point, no collinear middle points.
std::vector<Point> convex_hull_points(std::span<const Point> points);

}  // namespace nesting_geometry
