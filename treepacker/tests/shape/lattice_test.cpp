// Lattice patterns of single items and item pairs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "treepacker/shape/boolean.hpp"
#include "treepacker/shape/lattice.hpp"
#include "treepacker/shape/no_fit_polygon.hpp"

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

// A comb of `teeth` teeth 1 wide and 4 high on a spine 1 high: concave, so its no-fit polygons
// combine many pairs of convex pieces and unite them.
ShapeWithHoles comb(int teeth) {
  std::vector<Point> p{{0, 0}, {2.0 * teeth - 1, 0}};
  for (int i = teeth - 1; i >= 0; --i) {
    p.push_back({2.0 * i + 1, 5});
    p.push_back({2.0 * i, 5});
    if (i > 0) {
      p.push_back({2.0 * i, 1});
      p.push_back({2.0 * i - 1, 1});
    }
  }
  return {build_polygon(p), {}};
}

bool same_shapes(const std::vector<ShapeWithHoles>& a, const std::vector<ShapeWithHoles>& b) {
  auto same = [](const Shape& x, const Shape& y) {
    if (x.elements.size() != y.elements.size()) return false;
    for (std::size_t i = 0; i < x.elements.size(); ++i)
      if (!(x.elements[i] == y.elements[i]) || !(x.elements[i].center == y.elements[i].center)) return false;
    return true;
  };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same(a[i].shape, b[i].shape) || a[i].holes.size() != b[i].holes.size()) return false;
    for (std::size_t h = 0; h < a[i].holes.size(); ++h)
      if (!same(a[i].holes[h], b[i].holes[h])) return false;
  }
  return true;
}

bool same_patterns(const std::vector<LatticePattern>& a, const std::vector<LatticePattern>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].positions != b[i].positions || !(a[i].lattice_vector_1 == b[i].lattice_vector_1) ||
        !(a[i].lattice_vector_2 == b[i].lattice_vector_2))
      return false;
  return true;
}

// The memo hands back exactly what a fresh computation gives, computes each shape pair once, and
// the single and pair patterns computed through one memo equal those computed without it.
TEST(Lattice, NoFitPolygonMemoGivesTheFreshResultOncePerShapePair) {
  const ShapeWithHoles a = comb(3);
  const ShapeWithHoles b = a.rotate(180);
  for (const double spacing : {0.0, 0.5}) {
    NoFitPolygonMemo memo;
    const auto ab = compute_item_pair_lattice_patterns(a, b, spacing, nullptr, &memo);
    EXPECT_EQ(memo.size(), 4u);
    const auto ba = compute_item_pair_lattice_patterns(b, a, spacing, nullptr, &memo);
    EXPECT_EQ(memo.size(), 4u);  // (B, A) needs the same four no-fit polygons
    EXPECT_FALSE(ab.empty());
    EXPECT_TRUE(same_patterns(ab, compute_item_pair_lattice_patterns(a, b, spacing)));
    EXPECT_TRUE(same_patterns(ba, compute_item_pair_lattice_patterns(b, a, spacing)));
    for (const auto& [fixed, orbiting] : {std::pair{a, b}, std::pair{a, a}, std::pair{b, a}, std::pair{b, b}}) {
      const NoFitPolygonMemo::Entry& kept = memo.prepared(fixed, orbiting, spacing);
      const std::vector<ShapeWithHoles> fresh = prepare_no_fit_polygons(no_fit_polygon(fixed, orbiting), spacing);
      EXPECT_FALSE(kept.empty);
      EXPECT_TRUE(same_shapes(kept.prepared, fresh));
    }
    EXPECT_EQ(memo.size(), 4u);
    // The single-item patterns of a shape whose box starts at the origin use its own no-fit
    // polygon with itself: the entry is already there.
    EXPECT_TRUE(same_patterns(compute_single_item_lattice_patterns(a, spacing, nullptr, &memo),
                              compute_single_item_lattice_patterns(a, spacing)));
    EXPECT_EQ(memo.size(), 4u);
    // A shape that differs in one coordinate is another entry.
    ShapeWithHoles moved = a;
    shape_with_holes_shift(moved, 0.25, 0);
    (void)memo.prepared(moved, a, spacing);
    EXPECT_EQ(memo.size(), 5u);
  }
}

// A stop test that counts its calls and says stop from the `stop_at`-th on.
struct CountingStop {
  std::uint64_t calls = 0;
  std::uint64_t stop_at = std::numeric_limits<std::uint64_t>::max();
};
std::uint8_t counting_stop(void* data) {
  auto& c = *static_cast<CountingStop*>(data);
  return ++c.calls >= c.stop_at ? 1 : 0;
}

// A stop that fires at its k-th look ends the no-fit, union and lattice builds right there, for
// the first, a middle and the last look; a stop that never fires changes nothing.
TEST(Lattice, AStopEndsTheNoFitAndLatticeBuildsAtItsKthLook) {
  const ShapeWithHoles a = comb(12);
  const ShapeWithHoles b = a.rotate(180);
  using Build = std::function<std::vector<LatticePattern>(BuildStop*)>;
  auto nfp_as_patterns = [](const std::vector<ShapeWithHoles>& n) {
    // The no-fit polygon's outline vertices as one pattern's positions, to compare runs.
    LatticePattern p;
    for (const ShapeWithHoles& s : n)
      for (const ShapeElement& e : s.shape.elements) p.positions.push_back(e.start);
    return std::vector<LatticePattern>{p};
  };
  const struct {
    const char* name;
    Build build;
  } rows[] = {
      {"no-fit polygon", [&](BuildStop* s) { return nfp_as_patterns(no_fit_polygon(a, b, s)); }},
      {"union", [&](BuildStop* s) { return nfp_as_patterns(compute_union({a, b.rotate(90), a.rotate(45)}, s)); }},
      {"single-item lattice", [&](BuildStop* s) { return compute_single_item_lattice_patterns(a, 0.5, s); }},
      {"item-pair lattice", [&](BuildStop* s) { return compute_item_pair_lattice_patterns(a, b, 0.5, s); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<LatticePattern> plain = row.build(nullptr);
    ASSERT_FALSE(plain.empty());
    CountingStop never;
    BuildStop watched(&counting_stop, &never);
    const std::vector<LatticePattern> with_stop = row.build(&watched);
    ASSERT_EQ(with_stop.size(), plain.size());
    for (std::size_t i = 0; i < plain.size(); ++i) EXPECT_TRUE(lattice_patterns_equal(with_stop[i], plain[i]));
    const std::uint64_t looks = never.calls;
    EXPECT_EQ(watched.looks(), looks);
    ASSERT_GE(looks, 3u);
    for (const std::uint64_t k : {std::uint64_t{1}, looks / 2, looks}) {
      SCOPED_TRACE("stop at look " + std::to_string(k));
      CountingStop counting{0, k};
      BuildStop stop(&counting_stop, &counting);
      EXPECT_THROW(row.build(&stop), BuildStopped);
      EXPECT_EQ(counting.calls, k);
    }
  }
}

}  // namespace
}  // namespace shape
