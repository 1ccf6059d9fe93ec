// File: treepacker/shape/approximation.hpp
//
// Replacing circular arcs by line segments without removing material (outline arcs from outside,
// hole arcs from inside the hole), and simplifying families of polygons by greedy edge removal
// that only ever adds material.
#pragma once

#include <cstdint>
#include <vector>

#include "treepacker/shape/shape.hpp"

namespace shape {

ShapeWithHoles approximate_by_line_segments(const ShapeWithHoles& shape, double segment_length);
std::vector<ShapeElement> approximate_circular_arc_by_line_segments(const ShapeElement& arc, double segment_length,
                                                                    bool outer);
std::vector<Shape> compute_circular_arc_extras_inner(const ShapeElement& arc, double segment_length);
std::vector<Shape> compute_circular_arc_extras_outer(const ShapeElement& arc, double segment_length);

struct SimplifyInputShape {
  ShapeWithHoles shape;
  std::int64_t copies = 1;
};

// One result per input, in order; the total of copy-weighted added areas stays within budget.
std::vector<ShapeWithHoles> simplify(const std::vector<SimplifyInputShape>& shapes, double budget);

}  // namespace shape
