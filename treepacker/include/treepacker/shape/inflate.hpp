// File: treepacker/shape/inflate.hpp
//
// Inflation: the points within a distance of a shape, built as the union of the shape, one band
// per element and one sector per convex corner; and the pockets between a shape and its box.
#pragma once

#include <vector>

#include "treepacker/shape/build_stop.hpp"
#include "treepacker/shape/shape.hpp"

namespace shape {

ShapeWithHoles inflate(const ShapeWithHoles& shape, double offset);
// The same, the union of the pieces asking `stop` (a large no-fit polygon has many pieces).
ShapeWithHoles inflate(const ShapeWithHoles& shape, double offset, BuildStop& stop);
ShapeWithHoles inflate(const Shape& shape, double offset);
// The band between the element moved a to its right and moved b to its left.
Shape compute_element_band(const ShapeElement& element, double a, double b);
// The regions between a shape's outline and its bounding box, each anticlockwise.
std::vector<Shape> compute_borders(const Shape& shape);

}  // namespace shape
