// File: treepacker/shape/convex_hull.hpp
//
// Convex hulls of shapes' vertices and the x-monotone supports of polygon boundaries.
#pragma once

#include <string>
#include <vector>

#include "treepacker/shape/shape.hpp"

namespace shape {

// The anticlockwise hull of the element start points, from the lowest (then leftmost) vertex.
// A hull smaller than the shape throws; the debug picture "convex_hull.json" goes into
// debug_directory when one is given.
Shape convex_hull(const Shape& shape, const std::string& debug_directory = "");

struct ShapeSupports {
  std::vector<Shape> up_facing_parts;    // free space above, x increasing
  std::vector<Shape> down_facing_parts;  // free space below, x decreasing
};

ShapeSupports compute_shape_supports(const Shape& shape, bool free_space_inside);

}  // namespace shape
