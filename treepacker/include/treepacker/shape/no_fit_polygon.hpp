// File: treepacker/shape/no_fit_polygon.hpp
//
// No-fit polygons: the translations of an orbiting shape (reference point: its own origin) at
// which it meets a fixed shape. Convex shapes merge their elements by direction, arcs included;
// general shapes are cut into convex pieces whose pairwise no-fit polygons are united.
#pragma once

#include <utility>
#include <vector>

#include "treepacker/shape/build_stop.hpp"
#include "treepacker/shape/shape.hpp"

namespace shape {

Shape no_fit_polygon(const Shape& fixed_shape, const Shape& orbiting_shape);
// With a stop: one step per pair of convex pieces, and the unions ask it too.
std::vector<ShapeWithHoles> no_fit_polygon(const ShapeWithHoles& fixed_shape, const ShapeWithHoles& orbiting_shape,
                                           BuildStop* stop = nullptr);

// Convex pieces: first the circular segments of outward-bulging arcs, then polygon pieces.
std::vector<Shape> decompose_into_convex_pieces(const ShapeWithHoles& shape);
std::vector<Shape> decompose_polygon_into_convex_pieces(const ShapeWithHoles& shape);
bool chord_meets_boundary(const ShapeWithHoles& shape, const Point& a, const Point& b);
std::pair<std::int64_t, std::int64_t> find_shared_edge(const Shape& a, const Shape& b);
Shape join_along_shared_edge(const Shape& a, const Shape& b, std::int64_t k, std::int64_t l);

}  // namespace shape
