// The item shape services on a stand-in for the instance's item shapes.
#include <gtest/gtest.h>

#include "treepacker/shape/item_shape.hpp"

namespace shape {
namespace {

// Checks how item shapes are classified, measured and transformed, and how quality rules are
// looked up, using a small struct that offers the three shape fields these services read. The item
// builder fills them with the same shape at factors 1, 2 and 3, so a measured width tells which
// field a call used. The classification test runs a table from lists of shapes to type codes, and
// the second test covers bounds, transforms and index limits.
struct ItemShape {
  ShapeWithHoles shape;
  ShapeWithHoles shape_scaled;
  ShapeWithHoles shape_inflated;
};

ItemShape item(const Shape& s, std::vector<Shape> holes = {}) {
  const ShapeWithHoles h{s, std::move(holes)};
  return {h, h.scale(2), h.scale(3)};
}

Shape square(double side) { return build_polygon({{0, 0}, {side, 0}, {side, side}, {0, side}}); }
Shape rect() { return build_polygon({{0, 0}, {2, 0}, {2, 1}, {0, 1}}); }

TEST(ItemShapes, ShapeTypes) {
  const Shape circle{{build_circular_arc({1, 0}, {1, 0}, {0, 0}, ShapeElementOrientation::Full)}, false};
  const Shape tri = build_triangle({0, 0}, {4, 0}, {0, 3});
  struct Case {
    const char* name;
    std::vector<ItemShape> shapes;
    int type;
  };
  // The code depends on the whole list: one rectangle gives 2 but two give 4, as does an empty
  // list, and a hole changes a lone polygon from 3 to 5.
  const std::vector<Case> cases = {
      {"circle", {item(circle)}, 0},
      {"square", {item(square(1))}, 1},
      {"rectangle", {item(rect())}, 2},
      {"polygon", {item(tri)}, 3},
      {"two rectangles", {item(rect()), item(rect())}, 4},
      {"none", {}, 4},
      {"polygon with a hole", {item(square(4), {build_polygon({{1, 1}, {2, 1}, {2, 2}})})}, 5},
      {"two with a hole", {item(square(4), {build_polygon({{1, 1}, {2, 1}, {2, 2}})}), item(tri)}, 6},
      {"two circles", {item(circle), item(circle)}, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(item_type_shape_type(c.shapes), c.type);
  }
}

TEST(ItemShapes, BoundsTransformsAndRules) {
  const std::vector<ItemShape> shapes{item(rect()), item(square(1))};
  // A quarter turn takes the 2 x 1 rectangle to x -1..0 and y 0..2, and the unit square stays
  // within that box.
  const BoundingBox as_read = shape_with_holes_rotated_bounds(shapes, 90, false, 0);
  EXPECT_EQ(as_read.x_min, -1);
  EXPECT_EQ(as_read.y_max, 2);
  // The last argument picks the field: the width 2 becomes 4 for the scaled shape and 6 for the
  // inflated one.
  EXPECT_EQ(shape_with_holes_rotated_bounds(shapes, 0, false, 1).x_max, 4);
  EXPECT_EQ(shape_with_holes_rotated_bounds(shapes, 0, false, 2).x_max, 6);
  const std::vector<std::vector<ItemShape>> types{shapes};
  const ShapeWithHoles t = item_shape_transformed(types, 0, 0, 0, true);
  // The mirrored rectangle spans -4..0 and not -2..0, so the transform starts from the scaled
  // shape.
  EXPECT_EQ(t.shape.compute_min_max().x_min, -4);
  EXPECT_THROW(item_shape_transformed(types, 1, 0, 0, false), std::invalid_argument);
  EXPECT_THROW(item_shape_transformed(types, 0, 2, 0, false), std::invalid_argument);
  const std::vector<std::vector<std::uint8_t>> rules{{1, 0, 1}};
  EXPECT_TRUE(quality_rule_allows_defect_type(rules, 0, 2));
  EXPECT_FALSE(quality_rule_allows_defect_type(rules, 0, 1));
  // The row has three entries, so 3 is past its end; an index out of range, negative or too large,
  // means not allowed and does not throw.
  EXPECT_FALSE(quality_rule_allows_defect_type(rules, 0, 3));
  EXPECT_FALSE(quality_rule_allows_defect_type(rules, -1, 0));
  EXPECT_FALSE(quality_rule_allows_defect_type(rules, 1, 0));
  EXPECT_FALSE(quality_rule_allows_defect_type(rules, 0, -1));
}

}  // namespace
}  // namespace shape
