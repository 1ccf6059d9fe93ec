// File: treepacker/shape/item_shape.hpp
//
// Shape services on the item types of the irregular packing instance: classification, bounds
// of all shapes of a type, one transformed item shape, and the quality-rule lookup. The item
// records belong to the instance; these templates read, of an item shape, its three forms
// `shape` (as read), `shape_scaled` and `shape_inflated`.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "treepacker/errors.hpp"
#include "treepacker/shape/shape.hpp"

namespace shape {

// 0 circle, 1 square, 2 rectangle, 3 polygon, 4 several polygons, 5 polygon with holes,
// 6 several polygons with holes, 7 general; on the scaled shapes.
template <class ItemShapes>
int item_type_shape_type(const ItemShapes& shapes) {
  if (shapes.size() == 1) {
    const ShapeWithHoles& s = shapes.front().shape_scaled;
    if (s.holes.empty()) {
      if (s.shape.is_circle()) return 0;
      if (s.shape.is_square()) return 1;
      if (s.shape.is_rectangle()) return 2;
      if (s.shape.is_polygon()) return 3;
    }
  }
  bool polygons = true;
  for (const auto& item_shape : shapes)
    polygons = polygons && item_shape.shape_scaled.holes.empty() && item_shape.shape_scaled.shape.is_polygon();
  if (polygons) return 4;
  if (shapes.size() == 1 && shapes.front().shape_scaled.is_polygon()) return 5;
  bool with_holes = true;
  for (const auto& item_shape : shapes) with_holes = with_holes && item_shape.shape_scaled.is_polygon();
  if (with_holes) return 6;
  return 7;
}

// The box of the outlines of all item shapes after mirroring and rotation; form 0 is the shape
// as read, 1 the scaled shape, anything else the inflated shape.
template <class ItemShapes>
BoundingBox shape_with_holes_rotated_bounds(const ItemShapes& shapes, double angle, bool mirror, int form) {
  BoundingBox box;
  for (const auto& item_shape : shapes) {
    const ShapeWithHoles& s = form == 0 ? item_shape.shape : form == 1 ? item_shape.shape_scaled : item_shape.shape_inflated;
    box.merge(s.shape.compute_min_max(angle, mirror));
  }
  return box;
}

// A copy of one item shape's scaled shape, mirrored (x to -x) when asked, then rotated.
// Positions out of range are an argument error rather than an out-of-bounds read.
template <class ItemTypesShapes>
ShapeWithHoles item_shape_transformed(const ItemTypesShapes& item_types_shapes, std::int64_t item_type_id,
                                      std::int64_t shape_pos, double angle, bool mirror) {
  if (item_type_id < 0 || item_type_id >= static_cast<std::int64_t>(item_types_shapes.size()))
    treepacker::throw_invalid_argument(__PRETTY_FUNCTION__, ": item_type_id out of range; item_type_id: " +
                                                                treepacker::num(item_type_id) + ".");
  const auto& shapes = item_types_shapes[static_cast<std::size_t>(item_type_id)];
  if (shape_pos < 0 || shape_pos >= static_cast<std::int64_t>(shapes.size()))
    treepacker::throw_invalid_argument(__PRETTY_FUNCTION__, ": shape_pos out of range; shape_pos: " +
                                                                treepacker::num(shape_pos) + ".");
  ShapeWithHoles s = shapes[static_cast<std::size_t>(shape_pos)].shape_scaled;
  if (mirror) s = s.mirror_x();
  return s.rotate(angle);
}

// Whether a quality rule accepts a defect type; an unknown rule or defect type answers false.
template <class QualityRules>
bool quality_rule_allows_defect_type(const QualityRules& quality_rules, std::int64_t rule, std::int64_t defect_type) {
  if (rule < 0 || rule >= static_cast<std::int64_t>(quality_rules.size())) return false;
  const auto& row = quality_rules[static_cast<std::size_t>(rule)];
  if (defect_type < 0 || defect_type >= static_cast<std::int64_t>(row.size())) return false;
  return row[static_cast<std::size_t>(defect_type)] != 0;
}

}  // namespace shape
