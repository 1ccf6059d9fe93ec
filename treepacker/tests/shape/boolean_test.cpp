// Worked examples of the boolean operations.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "treepacker/shape/boolean.hpp"

namespace shape {
namespace {

// The corners run anticlockwise when x0 < x1 and y0 < y1.
ShapeWithHoles square(double x0, double y0, double x1, double y1) {
  return {build_polygon({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}), {}};
}

// A square outline with a square hole: ring(0, 10, 3, 7) has the area 100 - 16 = 84.
ShapeWithHoles ring(double o0, double o1, double i0, double i1) {
  ShapeWithHoles s = square(o0, o0, o1, o1);
  s.holes.push_back(square(i0, i0, i1, i1).shape);
  return s;
}

// Adds the areas net of holes and does not correct for overlaps, so it gives the covered area only
// for shapes that are disjoint inside, as results of the operations should be.
double total_area(const std::vector<ShapeWithHoles>& shapes) {
  double a = 0;
  for (const ShapeWithHoles& s : shapes) a += s.compute_area();
  return a;
}

// The squares share one unit cell, so the area is 4 + 4 - 1 = 7. The outline has the six outer
// corners and the two crossings (2, 1) and (1, 2), which makes eight sides.
TEST(Boolean, UnionOfTwoOverlappingSquares) {
  const auto u = compute_union({square(0, 0, 2, 2), square(1, 1, 3, 3)});
  ASSERT_EQ(u.size(), 1u);
  EXPECT_EQ(u[0].shape.elements.size(), 8u);
  EXPECT_TRUE(u[0].holes.empty());
  EXPECT_NEAR(u[0].compute_area(), 7, 1e-9);
}

}  // namespace
}  // namespace shape

namespace shape {
namespace {

// One row of the table. The operands of a union or an intersection all stand in a; holes_of_first
// is compared only when there is a result shape.
struct BooleanCase {
  const char* name;
  std::vector<ShapeWithHoles> a;
  std::vector<ShapeWithHoles> b;  // subtracted operand, difference only
  int op;                         // 0 union, 1 intersection, 2 difference
  std::size_t shapes;
  std::size_t holes_of_first;
  double area;
};

TEST(Boolean, WorkedExamples) {
  // The areas follow by hand: the four rectangles cover 4 * 20 minus four shared 2x2 corners, 64
  // in all, and the ring meets the square over its hole in 36 - 16 = 20.
  const std::vector<BooleanCase> cases = {
      {"empty input", {}, {}, 0, 0, 0, 0},
      {"disjoint squares", {square(0, 0, 1, 1), square(2, 0, 3, 1)}, {}, 0, 2, 0, 2},
      {"ring alone", {ring(0, 10, 3, 7)}, {}, 0, 1, 1, 84},
      {"frame of four rectangles",
       {square(0, 0, 10, 2), square(8, 0, 10, 10), square(0, 8, 10, 10), square(0, 0, 2, 10)}, {}, 0, 1, 1, 64},
      {"sharing an edge", {square(0, 0, 1, 1), square(1, 0, 2, 1)}, {}, 0, 1, 0, 2},
      {"intersection of overlapping squares", {square(0, 0, 2, 2), square(1, 1, 3, 3)}, {}, 1, 1, 0, 1},
      {"intersection of disjoint squares", {square(0, 0, 1, 1), square(2, 2, 3, 3)}, {}, 1, 0, 0, 0},
      {"intersection with a square inside", {square(0, 0, 10, 10), square(2, 2, 4, 4)}, {}, 1, 1, 0, 4},
      {"difference with a square inside", {square(0, 0, 10, 10)}, {square(2, 2, 4, 4)}, 2, 1, 1, 96},
      {"difference with a covering square", {square(2, 2, 4, 4)}, {square(0, 0, 10, 10)}, 2, 0, 0, 0},
      {"difference with a far square", {square(0, 0, 1, 1)}, {square(5, 5, 6, 6)}, 2, 1, 0, 1},
      // A square covering a ring's hole: the union fills the hole, the difference leaves a frame.
      {"union of ring and square over its hole", {ring(0, 10, 3, 7), square(2, 2, 8, 8)}, {}, 0, 1, 0, 100},
      {"ring minus square over its hole", {ring(0, 10, 3, 7)}, {square(2, 2, 8, 8)}, 2, 1, 1, 64},
      {"square over a ring's hole minus the ring", {square(2, 2, 8, 8)}, {ring(0, 10, 3, 7)}, 2, 1, 0, 16},
      {"ring and square over its hole intersect in a frame", {ring(0, 10, 3, 7), square(2, 2, 8, 8)}, {}, 1, 1, 1, 20},
      {"near-coincident corners merge", {square(0, 0, 1, 1), square(1 + 1e-7, 0, 2, 1)}, {}, 0, 1, 0, 2},
      {"union of ring and square inside its hole", {ring(0, 10, 3, 7), square(4, 4, 6, 6)}, {}, 0, 2, 1, 88},
  };
  for (const BooleanCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ShapeWithHoles> r;
    if (c.op == 0) r = compute_union(c.a);
    if (c.op == 1) r = compute_intersection(c.a);
    if (c.op == 2) r = compute_difference(c.a, c.b);
    // Must stop the test on a mismatch, because the next line reads the first result shape.
    ASSERT_EQ(r.size(), c.shapes);
    if (!r.empty()) EXPECT_EQ(r[0].holes.size(), c.holes_of_first);
    EXPECT_NEAR(total_area(r), c.area, 1e-9);
    for (const ShapeWithHoles& s : r) EXPECT_TRUE(s.check());
  }
}

TEST(Boolean, ShapeExtremesAnswerAsTheShapesDo) {
  // Asked in any order and again, each shape's leftmost point and smallest x are its own.
  const std::vector<ShapeWithHoles> shapes = {
      {build_polygon({{3, 1}, {9, 1}, {9, 5}, {3, 5}}), {}},
      {build_polygon({{-2, 4}, {0, 0}, {2, 4}}), {}},
      {build_polygon({{5, -3}, {7, -1}, {5, 1}, {1, -1}}), {}},
  };
  ShapeExtremes extremes(shapes);
  // Shapes 2 and 0 are asked twice with others in between, so an answer that depends on earlier
  // questions would show.
  for (const std::size_t i : {2U, 0U, 2U, 1U, 0U}) {
    SCOPED_TRACE(i);
    // The first shape has its whole left side at x = 3, so two corners tie for leftmost; comparing
    // y as well fixes which of them is reported.
    const Point want = shapes[i].shape.compute_lowest_and_highest_points(90).highest;
    EXPECT_EQ(extremes.leftmost(i).x, want.x);
    EXPECT_EQ(extremes.leftmost(i).y, want.y);
    EXPECT_EQ(extremes.x_min(i), shapes[i].shape.compute_min_max(0, false).x_min);
  }
  // Literal values check the extremes independently of the shape methods used as reference in the
  // loop.
  EXPECT_EQ(extremes.x_min(1), -2);
  EXPECT_EQ(extremes.leftmost(2).x, 1);
}

// The ring's own hole from 3 to 7 lies within the subtracted square from 2 to 8, so the square's
// outline becomes the new hole and the outer outline stays as it was.
TEST(Boolean, DifferenceFrameHoleIsTheCoveringSquare) {
  const auto r = compute_difference({ring(0, 10, 3, 7)}, {square(2, 2, 8, 8)});
  ASSERT_EQ(r.size(), 1u);
  ASSERT_EQ(r[0].holes.size(), 1u);
  EXPECT_TRUE(equal(r[0].holes[0], square(2, 2, 8, 8).shape));
  EXPECT_TRUE(equal(r[0].shape, square(0, 0, 10, 10).shape));
}

// A triangle in a ring's hole touching the hole's side at one corner: the hole stays whole
// and the triangle comes out as a shape of its own (found by the boolean fuzz target).
TEST(Boolean, IslandTouchingAHoleAtACorner) {
  const ShapeWithHoles r{square(0, 0, 6, 10).shape, {square(1, 1, 5, 9).shape}};
  const ShapeWithHoles island{build_triangle({3, 3}, {5, 3}, {3, 5}), {}};
  // This triangle lies within the ring's left wall, x from 0 to 1, and touches the hole at (1, 3).
  // It adds no area, so the union is the ring's 60 - 32 plus the island's 2.
  const ShapeWithHoles side{build_triangle({0, 3}, {1, 3}, {0, 7}), {}};
  const auto u = compute_union({side, r, island});
  ASSERT_EQ(u.size(), 2u);
  EXPECT_EQ(u[0].holes.size(), 1u);
  EXPECT_NEAR(total_area(u), 60 - 32 + 2, 1e-9);
  for (const ShapeWithHoles& s : u) EXPECT_TRUE(s.check());
}

TEST(Boolean, EmptyOutlineOrHoleIsRejected) {
  EXPECT_THROW(compute_union({ShapeWithHoles{}}), std::invalid_argument);
  ShapeWithHoles s = square(0, 0, 1, 1);
  // Adds a hole without elements to an otherwise valid square, so the second throw can come only
  // from the hole.
  s.holes.emplace_back();
  EXPECT_THROW(compute_union({s}), std::invalid_argument);
}

TEST(Boolean, HoleTouchingTheOutlineIsCutOut) {
  // A notch hole touching the bottom side, and a free hole elsewhere.
  ShapeWithHoles s = square(0, 0, 10, 10);
  // The notch shares its lower side with the outline and so becomes part of it: 100 - 4 = 96 for
  // the outline alone. The free hole stays a hole and takes another 4, leaving 92.
  s.holes.push_back(build_polygon({{4, 0}, {6, 0}, {6, 2}, {4, 2}}));
  s.holes.push_back(square(6, 6, 8, 8).shape);
  const auto pieces = subtract_boundary_holes(s);
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_NEAR(pieces[0].shape.compute_area(), 96, 1e-9);
  ASSERT_EQ(pieces[0].holes.size(), 1u);
  EXPECT_NEAR(pieces[0].compute_area(), 92, 1e-9);
}

TEST(Boolean, CircleTouchedAtOnePointIsHalved) {
  // A full circle is one arc whose start and end coincide, here at (1, 0), which is also where the
  // square touches it. A cut at that point alone would leave a single arc of length 2*pi; the test
  // expects two of length pi.
  ShapeWithHoles disc{{{build_circular_arc({1, 0}, {1, 0}, {0, 0}, ShapeElementOrientation::Full)}, false}, {}};
  const auto out = compute_splitted_elements({disc, square(1, -1, 3, 1)}, BooleanOperation::Union);
  const auto& pieces = out.splitted_elements[0];
  int arcs = 0;
  for (const auto& p : pieces)
    if (p.element.type == ShapeElementType::CircularArc) {
      ++arcs;
      EXPECT_NEAR(p.element.length(), std::numbers::pi, 1e-9);
    }
  EXPECT_EQ(arcs, 2);
  const auto u = compute_union({disc, square(1, -1, 3, 1)});
  // The shapes meet in a single point, so nothing is counted twice: pi for the disc and 2 * 2 for
  // the square.
  EXPECT_NEAR(total_area(u), std::numbers::pi + 4, 1e-6);
}

TEST(Boolean, StartPieceLeavesTheRightmostTopmostPoint) {
  const auto out = compute_splitted_elements({square(0, 0, 1, 1)}, BooleanOperation::Union);
  // The result is const and the graph step works on the list in place, hence the copy. Splitting
  // leaves pieces running from the smaller end to the larger, so a piece from (1, 1) down to (1,
  // 0) can be found only after that step.
  auto pieces = out.splitted_elements[0];
  ASSERT_EQ(pieces.size(), 4u);
  compute_element_graph(pieces);
  const auto pos = static_cast<std::size_t>(compute_start_element_pos(pieces));
  EXPECT_EQ(pieces[pos].element.start, (Point{1, 1}));
  EXPECT_EQ(pieces[pos].element.end, (Point{1, 0}));
}

// The inner square adds nothing to a union, so its pieces vanish. An intersection needs it, as it
// is the whole result there, and it stays in component 0.
TEST(Boolean, UnderUnionAContainedSquareIsDropped) {
  const auto out = compute_splitted_elements({square(0, 0, 10, 10), square(2, 2, 4, 4)}, BooleanOperation::Union);
  EXPECT_TRUE(out.splitted_elements[1].empty());
  EXPECT_EQ(out.shape_components.value(1), 2);
  const auto inter =
      compute_splitted_elements({square(0, 0, 10, 10), square(2, 2, 4, 4)}, BooleanOperation::Intersection);
  EXPECT_EQ(inter.shape_components.value(1), 0);
}

}  // namespace
}  // namespace shape

namespace shape {
namespace {

// Shapes with arcs have no oracle here; inclusion-exclusion and the analytic area of two
// overlapping discs check them instead.
TEST(Boolean, ArcShapesKeepInclusionExclusion) {
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> coordinate(-3, 3);
  std::uniform_real_distribution<double> radius(1, 4);
  using EO = ShapeElementOrientation;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    // Centres in a 6x6 field with radii from 1 to 4 can give disjoint, crossing and nested pairs.
    const Point c1{coordinate(rng), coordinate(rng)};
    const Point c2{coordinate(rng), coordinate(rng)};
    const double r1 = radius(rng);
    const double r2 = radius(rng);
    const ShapeWithHoles a{{{build_circular_arc({c1.x + r1, c1.y}, {c1.x + r1, c1.y}, c1, EO::Full)}, false}, {}};
    // A rounded square: four sides and four quarter arcs.
    const double h = r2 * 0.6;
    // The straight half side and the corner radius add up to r2, the distance from the centre to
    // each side. For r2 = 1 the area is 1.2 * 1.2 + 4 * 1.2 * 0.4 + pi * 0.16, about 3.863.
    const double q = r2 * 0.4;
    Shape rounded;
    const Point k[4] = {{c2.x + h, c2.y - h}, {c2.x + h, c2.y + h}, {c2.x - h, c2.y + h}, {c2.x - h, c2.y - h}};
    for (int i = 0; i < 4; ++i) {
      // The outward directions of the sides before and after corner i, anticlockwise from the
      // lower right. The d1 of one corner must equal the d0 of the next, or the outline would not
      // close. With centre (0, 0) and r2 = 1, corner 0 bends from (0.6, -1) to (1, -0.6), and the
      // side then runs to (1, 0.6), where the next arc starts.
      const Point d0 = i == 0 ? Point{0, -1} : i == 1 ? Point{1, 0} : i == 2 ? Point{0, 1} : Point{-1, 0};
      const Point d1 = i == 0 ? Point{1, 0} : i == 1 ? Point{0, 1} : i == 2 ? Point{-1, 0} : Point{0, -1};
      const Point from = k[i] + d0 * q;
      const Point to = k[i] + d1 * q;
      rounded.elements.push_back(build_circular_arc(from, to, k[i], EO::Anticlockwise));
      const Point next_from = k[(i + 1) % 4] + d1 * q;
      rounded.elements.push_back(build_line_segment(to, next_from));
    }
    const ShapeWithHoles b{rounded, {}};
    const double area_a = a.compute_area();
    const double area_b = b.compute_area();
    const double u = total_area(compute_union({a, b}));
    const double i = total_area(compute_intersection({a, b}));
    const double d = total_area(compute_difference({a}, {b}));
    const double tol = 1e-6 * (area_a + area_b);
    ASSERT_NEAR(u + i, area_a + area_b, tol);
    ASSERT_NEAR(d + i, area_a, tol);
    // The two identities would still hold if the intersection came out too large and the other two
    // results too small by the same amount; this bound limits such an error.
    ASSERT_LE(i, std::min(area_a, area_b) + tol);
  }
  // Two unit discs one radius apart overlap in the lens 2*pi/3 - sqrt(3)/2.
  const ShapeWithHoles d1{{{build_circular_arc({1, 0}, {1, 0}, {0, 0}, EO::Full)}, false}, {}};
  const ShapeWithHoles d2{{{build_circular_arc({2, 0}, {2, 0}, {1, 0}, EO::Full)}, false}, {}};
  // For radius 1 and distance 1 the lens is 2 * acos(1/2) - sqrt(3)/2, about 1.228.
  EXPECT_NEAR(total_area(compute_intersection({d1, d2})), 2 * std::numbers::pi / 3 - std::sqrt(3) / 2, 1e-9);
}

}  // namespace
}  // namespace shape

namespace shape {
namespace {

TEST(Splitting, ComponentsPiecesAndOrders) {
  const auto apart = compute_splitted_elements({square(0, 0, 1, 1), square(2, 0, 3, 1)}, BooleanOperation::Union);
  ASSERT_EQ(apart.splitted_elements[0].size(), 4u);
  ASSERT_EQ(apart.splitted_elements[1].size(), 4u);
  for (const auto& list : apart.splitted_elements) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      const ShapeElement& e = list[i].element;
      // Pieces are stored from the end with the smaller x, or the smaller y on vertical ones,
      // whatever way the outline ran.
      EXPECT_TRUE(e.start.x < e.end.x || (e.start.x == e.end.x && e.start.y < e.end.y));
      if (i > 0) EXPECT_FALSE(list[i].element < list[i - 1].element);
    }
  }
  // Overlapping squares form one component: its list holds the pieces of both and the second list
  // stays empty. Each square gives two whole sides and two cut ones, so 2 * (2 + 4) = 12.
  const auto overlapping = compute_splitted_elements({square(0, 0, 2, 2), square(1, 1, 3, 3)}, BooleanOperation::Union);
  EXPECT_EQ(overlapping.splitted_elements[0].size(), 12u);  // each square's two crossed sides cut in two
  EXPECT_TRUE(overlapping.splitted_elements[1].empty());
  // Of the eight sides, the two on x = 1 coincide and are kept as one piece, which leaves seven.
  const auto sharing = compute_splitted_elements({square(0, 0, 1, 1), square(1, 0, 2, 1)}, BooleanOperation::Union);
  EXPECT_EQ(sharing.splitted_elements[0].size(), 7u);
  ShapeWithHoles disc{{{build_circular_arc({1, 0}, {1, 0}, {0, 0}, ShapeElementOrientation::Full)}, false}, {}};
  const auto lone = compute_splitted_elements({disc}, BooleanOperation::Union);
  ASSERT_EQ(lone.splitted_elements[0].size(), 1u);
  EXPECT_FALSE(lone.splitted_elements[0][0].same_direction);
}

TEST(Orderings, WorkedExamples) {
  std::vector<SplittedElement> sides;
  for (const ShapeElement& e : square(0, 0, 1, 1).shape.elements) sides.push_back({e, 0, true});
  std::vector<std::pair<std::int64_t, bool>> pairs;
  for (std::int64_t i = 0; i < 4; ++i) {
    pairs.emplace_back(i, true);
    pairs.emplace_back(i, false);
  }
  sort_endpoints(pairs, sides);
  // Each corner appears twice, as the end of one side and the start of the next, ordered by x and
  // then y. Only the points are compared, so the order within a corner is left open here.
  const std::vector<Point> expected{{0, 0}, {0, 0}, {0, 1}, {0, 1}, {1, 0}, {1, 0}, {1, 1}, {1, 1}};
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    const ShapeElement& e = sides[static_cast<std::size_t>(pairs[k].first)].element;
    EXPECT_EQ(pairs[k].second ? e.start : e.end, expected[k]);
  }
  std::vector<Point> cuts{{7, 0}, {2, 0}, {5, 0}};
  sort_points_along_element(cuts, build_line_segment({0, 0}, {10, 0}));
  EXPECT_EQ(cuts, (std::vector<Point>{{2, 0}, {5, 0}, {7, 0}}));
  std::vector<SplittedElement> star{{build_line_segment({0, 0}, {0, -1}), 0, true},
                                    {build_line_segment({0, 0}, {-1, 0}), 0, true},
                                    {build_line_segment({0, 0}, {1, 0}), 0, true},
                                    {build_line_segment({0, 0}, {0, 1}), 0, true}};
  std::vector<std::int64_t> positions{0, 1, 2, 3};
  sort_vertex_elements(positions, star, 0.5);
  // The result is right, up, left, down: anticlockwise by angle, starting from the positive x
  // direction.
  EXPECT_EQ(positions, (std::vector<std::int64_t>{2, 3, 1, 0}));
  // The arc comes first in the list and also lies at smaller coordinates, so the segment can lead
  // only because the type is compared before the position.
  std::vector<SplittedElement> mixed{{build_circular_arc({0, 0}, {1, 0}, {0.5, 0}, ShapeElementOrientation::Clockwise), 0, true},
                                     {build_line_segment({5, 5}, {6, 6}), 0, true}};
  sort_splitted_elements(mixed);
  EXPECT_EQ(mixed[0].element.type, ShapeElementType::LineSegment);
}

}  // namespace
}  // namespace shape
