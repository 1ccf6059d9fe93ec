// Lattice patterns of single items and item pairs.
#include <gtest/gtest.h>

#include <cmath>

#include "treepacker/shape/lattice.hpp"

namespace shape {
namespace {

ShapeWithHoles square(double side) { return {build_polygon({{0, 0}, {side, 0}, {side, side}, {0, side}}), {}}; }

TEST(Lattice, SquarePatterns) {
  const auto p0 = compute_single_item_lattice_patterns(square(10), 0);
  ASSERT_EQ(p0.size(), 1u);  // the vertical search finds the same vectors swapped
  EXPECT_EQ(p0[0].positions, (std::vector<Point>{{0, 0}}));
  EXPECT_TRUE(points_equal(p0[0].lattice_vector_1, {10, 0}));
  EXPECT_TRUE(points_equal(p0[0].lattice_vector_2, {0, 10}));
  const auto p1 = compute_single_item_lattice_patterns(square(10), 1);
  ASSERT_EQ(p1.size(), 1u);
  EXPECT_TRUE(points_equal(p1[0].lattice_vector_1, {11, 0}));
  EXPECT_TRUE(points_equal(p1[0].lattice_vector_2, {0, 11}));
}

TEST(Lattice, ChecksAndUniqueness) {
  const std::vector<ShapeWithHoles> one{square(10)};
  EXPECT_TRUE(check_lattice(one, {{0, 0}}, {10, 0}, {0, 10}, 3));
  EXPECT_FALSE(check_lattice(one, {{0, 0}}, {9, 0}, {0, 10}, 3));
  std::vector<LatticePattern> list;
  add_unique_lattice_pattern(list, {{{0, 0}}, {1, 0}, {0, 1}});
  add_unique_lattice_pattern(list, {{{0, 0}}, {0, 1}, {1, 0}});
  add_unique_lattice_pattern(list, {{{0, 1}}, {0, 1}, {1, 0}});
  EXPECT_EQ(list.size(), 2u);
}

TEST(Lattice, TrianglePairsTileTheirRectangle) {
  // Two copies of a right triangle, the second turned half a turn, make a 4 x 3 cell.
  const ShapeWithHoles a{build_triangle({0, 0}, {4, 0}, {0, 3}), {}};
  const ShapeWithHoles b = a.rotate(180);
  const auto pairs = compute_item_pair_lattice_patterns(a, b, 0);
  ASSERT_FALSE(pairs.empty());
  std::size_t dense = 0;
  for (const LatticePattern& p : pairs) {
    ASSERT_EQ(p.positions.size(), 2u);
    // Every pattern repeats without overlaps and holds two triangles of area 6 per cell at most.
    EXPECT_TRUE(check_lattice({a, b}, p.positions, p.lattice_vector_1, p.lattice_vector_2, 3));
    const double cell = std::abs(cross_product(p.lattice_vector_1, p.lattice_vector_2));
    EXPECT_GE(cell, 12 - 1e-6);
    if (std::abs(cell - 12) > 1e-6) continue;
    ++dense;
    // The dense cell is the rectangle: the turned copy sits on the first one's hypotenuse, its
    // right angle at the rectangle's far corner (4, 3) from the first one's.
    EXPECT_TRUE(points_equal({p.positions[1].x - p.positions[0].x, p.positions[1].y - p.positions[0].y}, {4, 3}));
  }
  EXPECT_GT(dense, 0u);
}

}  // namespace
}  // namespace shape
