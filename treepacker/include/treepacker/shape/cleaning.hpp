// File: treepacker/shape/cleaning.hpp
//
// Small repairs of shapes: merging collinear segments, dropping zero-length elements, small
// holes and back-and-forth pairs, straightening flat arcs, splitting holes off the outline.
#pragma once

#include <functional>
#include <vector>

#include "treepacker/shape/shape.hpp"

namespace shape {

template <class T>
struct CleaningResult {
  bool changed = false;
  T shape;
};
using ShapeCleaningResult = CleaningResult<Shape>;
using ShapeWithHolesCleaningResult = CleaningResult<ShapeWithHoles>;

ShapeCleaningResult merge_collinear_segments(const Shape& shape);
ShapeWithHolesCleaningResult merge_collinear_segments(const ShapeWithHoles& shape);
ShapeCleaningResult drop_degenerate_elements(const Shape& shape);
ShapeWithHolesCleaningResult drop_degenerate_elements(const ShapeWithHoles& shape);
ShapeWithHoles drop_small_holes(const ShapeWithHoles& shape, double minimum_area);
Shape drop_backtracks(const Shape& shape);
Shape straighten_flat_arcs(const Shape& shape);
ShapeWithHoles straighten_flat_arcs(const ShapeWithHoles& shape);
std::vector<ShapeWithHoles> split_shape_with_holes(const ShapeWithHoles& shape);
// The same with the uniting step given (the plain form unites each piece by itself). Each piece
// keeps its position: a piece whose union comes back empty stays as resolved.
using UnitePieces = std::function<std::vector<ShapeWithHoles>(const std::vector<ShapeWithHoles>&)>;
std::vector<ShapeWithHoles> split_shape_with_holes(const ShapeWithHoles& shape, const UnitePieces& unite);

}  // namespace shape

namespace shape {

// Nearly vertical or nearly horizontal segments made exactly so (or their vertex removed),
// before trapezoidation. The inner variant serves bins (moves vertices into the shape), the
// outer one defects and items (moves them out).
std::vector<Shape> clean_extreme_slopes_inner(const Shape& shape);
ShapeWithHoles clean_extreme_slopes_outer(const Shape& shape);

}  // namespace shape
