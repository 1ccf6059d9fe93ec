// Worked examples of element intersections, intersection tests, the index, hole bridges, the
// cleaning routines, extreme-slope cleaning and simplification.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "treepacker/shape/approximation.hpp"
#include "treepacker/shape/boolean.hpp"
#include "treepacker/shape/cleaning.hpp"
#include "treepacker/shape/intersection_index.hpp"

namespace shape {
namespace {

using EO = ShapeElementOrientation;

// Checks the shape routines on small inputs whose results can be worked out by hand, from pairs of
// elements up to whole shapes with holes. The early tests cover contacts between elements and the
// index that finds them; the later ones cover bridging, cleaning, splitting and simplification,
// which return new shapes. Several cases come in pairs on either side of a tolerance near 1e-6, so
// changing that tolerance moves results in more than one test. The square helper lists its corners
// anticlockwise from the lower left, and an expected shape built with it relies on that
// orientation.
Shape square(double x0, double y0, double x1, double y1) {
  return build_polygon({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

// Collects start points only, which is enough for a closed shape because its last end is the first
// start again. For an open path the final end would be missing. Comparing the result with a list
// also checks the order of the vertices.
std::vector<Point> vertices(const Shape& s) {
  std::vector<Point> v;
  for (const ShapeElement& e : s.elements) v.push_back(e.start);
  return v;
}

// Contacts fall into three groups: overlapping parts share a stretch, proper intersections cross
// in the interior of both elements, and improper ones merely touch, at an endpoint or a tangent
// point.
TEST(ElementIntersections, WorkedExamples) {
  auto seg = [](Point a, Point b) { return build_line_segment(a, b); };
  auto r = compute_intersections(seg({0, 0}, {1, 0}), seg({1, 0}, {2, 0}));
  EXPECT_EQ(r.improper_intersections, (std::vector<Point>{{1, 0}}));
  EXPECT_TRUE(r.overlapping_parts.empty() && r.proper_intersections.empty());
  // The two segments cover x from 0 to 2 and from 1 to 3 on one line, so the shared part runs from
  // (1, 0) to (2, 0).
  r = compute_intersections(seg({0, 0}, {2, 0}), seg({1, 0}, {3, 0}));
  ASSERT_EQ(r.overlapping_parts.size(), 1u);
  EXPECT_EQ(r.overlapping_parts[0].start, (Point{1, 0}));
  EXPECT_EQ(r.overlapping_parts[0].end, (Point{2, 0}));
  r = compute_intersections(seg({0, 0}, {2, 2}), seg({0, 2}, {2, 0}));
  EXPECT_EQ(r.proper_intersections, (std::vector<Point>{{1, 1}}));
  // A T-contact is improper even though (1, 0) lies inside the first segment, because it is an
  // endpoint of the second.
  r = compute_intersections(seg({0, 0}, {2, 0}), seg({1, 0}, {1, 5}));
  EXPECT_EQ(r.improper_intersections, (std::vector<Point>{{1, 0}}));
  EXPECT_TRUE(compute_intersections(seg({0, 0}, {2, 0}), seg({0, 1}, {2, 1})).empty());
  // This is the upper half of the unit circle, from (1, 0) over (0, 1) to (-1, 0). The arc cases
  // below are all relative to it.
  const ShapeElement arc = build_circular_arc({1, 0}, {-1, 0}, {0, 0}, EO::Anticlockwise);
  r = compute_intersections(seg({-2, 1}, {2, 1}), arc);
  EXPECT_EQ(r.improper_intersections.size(), 1u);  // tangent
  EXPECT_TRUE(r.proper_intersections.empty());
  r = compute_intersections(seg({1, 0}, {3, 0}), arc);
  EXPECT_EQ(r.improper_intersections, (std::vector<Point>{{1, 0}}));
  // Swapping the arguments must give the same points to the last bit, since the vectors are
  // compared without a tolerance.
  const auto ab = compute_intersections(arc, seg({0, -2}, {0, 2}));
  const auto ba = compute_intersections(seg({0, -2}, {0, 2}), arc);
  EXPECT_EQ(ab.proper_intersections, ba.proper_intersections);
  EXPECT_EQ(compute_intersections(arc, arc).overlapping_parts.size(), 1u);
  // Clockwise from (-1, 0) to (1, 0) is the same upper half walked backwards, so direction does
  // not hide an overlap.
  EXPECT_EQ(compute_intersections(arc, build_circular_arc({-1, 0}, {1, 0}, {0, 0}, EO::Clockwise)).overlapping_parts.size(), 1u);
  // With the endpoints kept and only the orientation flipped, the arc becomes the lower half,
  // which meets the upper one just at (1, 0) and (-1, 0).
  EXPECT_EQ(compute_intersections(arc, build_circular_arc({1, 0}, {-1, 0}, {0, 0}, EO::Clockwise)).improper_intersections.size(), 2u);
  EXPECT_TRUE(compute_intersections(arc, build_circular_arc({2, 0}, {-2, 0}, {0, 0}, EO::Anticlockwise)).empty());
  EXPECT_EQ(compute_intersections(arc, build_circular_arc({-1, 0}, {0, -1}, {0, 0}, EO::Anticlockwise)).improper_intersections,
            (std::vector<Point>{{-1, 0}}));
  // The cast produces a type outside the enumeration, and the function must reject it rather than
  // treat it as a line or an arc.
  ShapeElement bad = arc;
  bad.type = static_cast<ShapeElementType>(5);
  EXPECT_THROW(compute_intersections(bad, arc), std::invalid_argument);
}

TEST(ElementIntersections, LinesAndMerging) {
  const LineIntersection x = compute_line_intersection({0, 0}, {2, 2}, {0, 2}, {2, 0});
  EXPECT_TRUE(x.found);
  EXPECT_EQ(x.point, (Point{1, 1}));
  EXPECT_FALSE(compute_line_intersection({0, 0}, {1, 0}, {0, 1}, {1, 1}).found);
  // Neighbours 5e-7 apart form one group, and each member is moved to the group's mean, (0 + 5e-7
  // + 1e-6) / 3 = 5e-7. The output keeps one entry per input point, so positions still match the
  // input.
  const auto merged = merge_coincident_points({{0, 0}, {5e-7, 0}, {1e-6, 0}});
  EXPECT_EQ(merged, (std::vector<Point>{{5e-7, 0}, {5e-7, 0}, {5e-7, 0}}));
  EXPECT_EQ(merge_coincident_points({{0, 0}, {1, 0}}), (std::vector<Point>{{0, 0}, {1, 0}}));
  // The right side leans by 4e-7. After snapping, its two ends must have exactly the same x, which
  // makes it truly vertical.
  const Shape snapped = snap_shape_coordinates(build_polygon({{0, 0}, {1, 0}, {1.0000004, 1}, {0, 1}}));
  EXPECT_EQ(snapped.elements[1].start.x, snapped.elements[2].start.x);
}

TEST(IntersectionTests, WorkedExamples) {
  const Shape sq = square(0, 0, 10, 10);
  EXPECT_FALSE(self_intersect(sq));
  // This vertex order makes a bow tie: the sides (0, 0)-(10, 10) and (10, 0)-(0, 10) cross at (5,
  // 5).
  EXPECT_TRUE(self_intersect(build_polygon({{0, 0}, {10, 10}, {10, 0}, {0, 10}})));
  Shape path = build_polygon({{0, 0}, {1, 0}, {1, 1}});
  EXPECT_FALSE(self_intersect(path));
  // The last element returns to (0, 0). In a closed shape that is the normal join between last and
  // first element, but in a path the same contact counts as a self-intersection.
  path.is_path = true;
  EXPECT_TRUE(self_intersect(path));
  // The chord and the arc share both of their endpoints. Both contacts are ordinary joins of a
  // closed two-element shape, so neither counts.
  Shape cap{{build_line_segment({-1, 0}, {1, 0}), build_circular_arc({1, 0}, {-1, 0}, {0, 0}, EO::Anticlockwise)}, false};
  EXPECT_FALSE(self_intersect(cap));
  struct Case {
    Point a, b;
    bool loose, strict;
  };
  // Strict mode ignores mere boundary contact, as the segment lying on the side x = 10 shows. The
  // last case touches no side at all and still intersects, because the shape is treated as a
  // filled region.
  const std::vector<Case> cases = {{{5, 5}, {20, 5}, true, true},
                                   {{10, 0}, {10, 10}, true, false},
                                   {{12, 0}, {12, 10}, false, false},
                                   {{2, 2}, {3, 3}, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a.to_string());
    EXPECT_EQ(intersect(sq, build_line_segment(c.a, c.b), false), c.loose);
    EXPECT_EQ(intersect(sq, build_line_segment(c.a, c.b), true), c.strict);
  }
  Shape as_path = sq;
  as_path.is_path = true;
  EXPECT_THROW(intersect(as_path, build_line_segment({0, 0}, {1, 1}), true), std::invalid_argument);
  const ShapeWithHoles a{square(0, 0, 1, 1), {}};
  const ShapeWithHoles side{square(1, 0, 2, 1), {}};
  const ShapeWithHoles over{square(0.5, 0.5, 2, 2), {}};
  // The inner square lies wholly inside without meeting the outline, so a test of boundaries alone
  // would miss it.
  const ShapeWithHoles inner{square(0.2, 0.2, 0.4, 0.4), {}};
  EXPECT_TRUE(intersect(a, side, false));
  EXPECT_FALSE(intersect(a, side, true));
  EXPECT_TRUE(intersect(a, over, true));
  EXPECT_TRUE(intersect(a, inner, false));
  EXPECT_TRUE(intersect(a, inner, true));
  // A hole is not part of the region: the square from 4 to 5 sits inside it and does not intersect
  // in either mode, while the one from 1 to 3 also covers material.
  const ShapeWithHoles ring{square(0, 0, 10, 10), {square(2, 2, 8, 8)}};
  EXPECT_FALSE(intersect(ring, square(4, 4, 5, 5), false));
  EXPECT_FALSE(intersect(ring, square(4, 4, 5, 5), true));
  EXPECT_TRUE(intersect(ring, square(1, 1, 3, 3), true));
}

TEST(IntersectionIndex, TreeAndBruteForceAgree) {
  std::vector<ShapeElement> few;
  for (int i = 0; i < 31; ++i) few.push_back(build_line_segment({i * 1.0, 0}, {i + 1.5, 1}));
  const std::vector<ShapeWithHoles> no_shapes;
  const std::vector<Point> no_points;
  // With 31 elements the index still compares by brute force; the 32nd element added below makes
  // it build a tree.
  ShapeIntersectionIndex small(no_shapes, few, no_points);
  EXPECT_TRUE(small.brute_force());
  const auto pairs_small = small.compute_intersecting_elements(false);
  std::vector<ShapeElement> more = few;
  // The extra segment lies far from the others, which end at x = 31.5, so it changes the method
  // without adding a pair.
  more.push_back(build_line_segment({100, 100}, {101, 101}));
  ShapeIntersectionIndex big(no_shapes, more, no_points);
  EXPECT_FALSE(big.brute_force());
  const auto pairs_big = big.compute_intersecting_elements(false);
  ASSERT_EQ(pairs_small.size(), pairs_big.size());
  for (std::size_t i = 0; i < pairs_small.size(); ++i) {
    EXPECT_EQ(pairs_small[i].element_id_1, pairs_big[i].element_id_1);
    EXPECT_EQ(pairs_small[i].element_id_2, pairs_big[i].element_id_2);
    EXPECT_LT(pairs_big[i].element_id_1, pairs_big[i].element_id_2);
  }
  // The first two points are 0.5e-6 apart and count as equal; the last two are 2e-6 apart and do
  // not.
  const std::vector<Point> pts{{0, 0}, {0.5e-6, 0}, {3, 3}, {3 + 2e-6, 3}};
  ShapeIntersectionIndex points(no_shapes, few, pts);
  const auto eq = points.compute_equal_points();
  ASSERT_EQ(eq.size(), 1u);
  EXPECT_EQ(eq[0], (std::pair<std::int64_t, std::int64_t>{0, 1}));
  const std::vector<ShapeWithHoles> shapes{{square(0, 0, 1, 1), {}}};
  ShapeIntersectionIndex strict(shapes, few, no_points);
  // At y = 0.5 the nearest segment passes x = 0.75, so the query point hits the square's interior
  // and no element.
  const IndexQueryOutput out = strict.intersect_point({0.5, 0.5}, true);
  EXPECT_EQ(out.shape_ids, (std::vector<std::int64_t>{0}));
  EXPECT_TRUE(out.element_ids.empty());
  // No split can separate forty identical points, so the tree has to stop at its root node.
  std::vector<Point> same(40, Point{1, 1});
  ShapeIntersectionIndex identical(no_shapes, std::vector<ShapeElement>{}, same);
  EXPECT_EQ(identical.nodes().size(), 1u);
}

TEST(HoleBridges, WorkedExamples) {
  const ShapeWithHoles one{square(0, 0, 10, 10), {square(4, 4, 6, 6)}};
  const auto c = compute_hole_components(one);
  // Holes are numbered first and the outline takes the next id, here 1 after the single hole 0.
  EXPECT_EQ(c.components, (std::vector<std::vector<std::int64_t>>{{0}, {1}}));
  EXPECT_EQ(c.outline_component, 1);
  // The bridge starts on the outline's left side and ends on the left side of the hole, at x = 4.
  const auto b = compute_hole_bridges(one);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].start.x, 0);
  EXPECT_EQ(b[0].end.x, 4);
  // The hole's bottom side lies on the outline, so both already form one component and no bridge
  // is needed.
  const ShapeWithHoles touching{square(0, 0, 10, 10), {build_polygon({{4, 0}, {6, 0}, {6, 2}, {4, 2}})}};
  const auto t = compute_hole_components(touching);
  EXPECT_EQ(t.components, (std::vector<std::vector<std::int64_t>>{{0, 1}}));
  EXPECT_TRUE(compute_hole_bridges(touching).empty());
  const ShapeWithHoles two{square(0, 0, 10, 10), {square(6, 4, 8, 6), square(2, 4, 4, 6)}};
  const auto tb = compute_hole_bridges(two);
  ASSERT_EQ(tb.size(), 2u);
  EXPECT_EQ(tb[0].start.x, 4);  // the first hole's bridge ends on the second hole
  EXPECT_EQ(tb[1].start.x, 0);
}

TEST(Cleaning, WorkedExamples) {
  const Shape extra = build_polygon({{0, 0}, {0.5, 0}, {1, 0}, {1, 1}, {0, 1}});
  const auto merged = merge_collinear_segments(extra);
  EXPECT_TRUE(merged.changed);
  EXPECT_TRUE(equal(merged.shape, square(0, 0, 1, 1)));
  EXPECT_EQ(merge_collinear_segments(build_polygon({{0, 0}, {1, 0}, {2, 0}, {1, 1}})).shape.elements.size(), 3u);
  EXPECT_FALSE(merge_collinear_segments(build_triangle({0, 0}, {1, 0}, {0, 1})).changed);
  // The middle vertex is 2e-6 off the line and stays; at 5e-7, in the next check, it is merged
  // away.
  EXPECT_FALSE(merge_collinear_segments(build_polygon({{0, 0}, {0.5, 2e-6}, {1, 0}, {1, 1}, {0, 1}})).changed);
  EXPECT_TRUE(merge_collinear_segments(build_polygon({{0, 0}, {0.5, 5e-7}, {1, 0}, {1, 1}, {0, 1}})).changed);
  const Shape zero = build_polygon({{0, 0}, {1, 0}, {1, 0}, {0, 1}});
  const auto dropped = drop_degenerate_elements(zero);
  EXPECT_TRUE(dropped.changed);
  EXPECT_EQ(vertices(dropped.shape), (std::vector<Point>{{0, 0}, {1, 0}, {0, 1}}));
  // Removing the zero-length element here would leave only two sides, so the shape is returned
  // unchanged.
  EXPECT_FALSE(drop_degenerate_elements(build_polygon({{0, 0}, {1, 0}, {1, 0}})).changed);
  // The first hole has area 0.9999995, which passes as 1 within the tolerance; the second has 0.5
  // and is dropped.
  const ShapeWithHoles holes{square(0, 0, 10, 10), {square(1, 1, 2, 1.9999995), square(3, 3, 4, 3.5)}};
  EXPECT_EQ(drop_small_holes(holes, 1).holes.size(), 1u);
  const Point a{0, 0}, b{2, 0}, c{4, 0}, d{2, 2};
  // The outline runs on from b to c and straight back to b. Removing that spike leaves the
  // triangle a, b, d.
  Shape spike{{build_line_segment(a, b), build_line_segment(b, c), build_line_segment(c, b), build_line_segment(b, d),
               build_line_segment(d, a)},
              false};
  EXPECT_EQ(vertices(drop_backtracks(spike)), (std::vector<Point>{a, b, d}));
  // With a radius of about 1e6 and a chord of 2, the arc rises only about 2² / (8 · 1e6) = 5e-7
  // above its chord.
  Shape flat_arc{{build_circular_arc({0, 0}, {2, 0}, {1, -1e6}, EO::Clockwise)}, true};
  EXPECT_EQ(straighten_flat_arcs(flat_arc).elements[0].type, ShapeElementType::LineSegment);
}

// A hole that cuts the square in two gives two pieces; a piece whose union comes back empty
// keeps its position (as resolved) instead of letting the next piece move up.
TEST(Cleaning, SplitKeepsEveryPieceInItsPosition) {
  const ShapeWithHoles cut{build_polygon({{0, 0}, {4, 0}, {4, 4}, {0, 4}}), {build_polygon({{1, 0}, {2, 0}, {2, 4}, {1, 4}})}};
  const auto plain = split_shape_with_holes(cut);
  ASSERT_EQ(plain.size(), 2u);
  std::size_t calls = 0;
  // The counter makes only the first union come back empty; later calls use the real one, so a
  // shift in positions would show.
  const auto first_lost = split_shape_with_holes(cut, [&](const std::vector<ShapeWithHoles>& pieces) {
    return calls++ == 0 ? std::vector<ShapeWithHoles>{} : compute_union(pieces);
  });
  ASSERT_EQ(first_lost.size(), 2u);
  EXPECT_NEAR(first_lost[0].shape.compute_area(), plain[0].shape.compute_area(), 1e-9);
  EXPECT_NEAR(first_lost[1].shape.compute_area(), plain[1].shape.compute_area(), 1e-9);
  double total = 0;
  for (const auto& piece : plain) total += piece.shape.compute_area();
  EXPECT_NEAR(total, 12, 1e-9);
  // The pieces are 1 by 4 and 2 by 4, with areas 4 and 8. Equal areas would let swapped pieces
  // pass the checks above.
  EXPECT_GT(std::abs(plain[0].shape.compute_area() - plain[1].shape.compute_area()), 1);  // positions tell apart
}

TEST(ExtremeSlopes, WorkedExamples) {
  // The right side has slope 10 / -0.05 = -200. The inner variant moves it in to x = 9.95, the
  // outer one out to x = 10.
  const Shape steep = build_polygon({{0, 0}, {10, 0}, {9.95, 10}, {0, 10}});
  const auto inner = clean_extreme_slopes_inner(steep);
  ASSERT_EQ(inner.size(), 1u);
  EXPECT_TRUE(equal(inner[0], build_polygon({{0, 0}, {9.95, 0}, {9.95, 10}, {0, 10}})));
  const ShapeWithHoles outer = clean_extreme_slopes_outer(steep);
  EXPECT_TRUE(outer.holes.empty());
  EXPECT_TRUE(equal(outer.shape, square(0, 0, 10, 10)));
  // The limit itself is still allowed: the side from (10, 0) to (9, 100) is left alone.
  const Shape mild = build_polygon({{0, 0}, {10, 0}, {9, 100}, {0, 10}});  // slope exactly -100
  EXPECT_TRUE(equal(clean_extreme_slopes_inner(mild)[0], mild));
  EXPECT_TRUE(equal(clean_extreme_slopes_outer(square(0, 0, 3, 2)).shape, square(0, 0, 3, 2)));
  // Reversing the square makes it clockwise, which is rejected. Capturing stdout keeps anything
  // printed during the call out of the test log.
  testing::internal::CaptureStdout();
  EXPECT_THROW(clean_extreme_slopes_inner(square(0, 0, 1, 1).reverse()), std::invalid_argument);
  (void)testing::internal::GetCapturedStdout();
}

TEST(Simplify, WorkedExamples) {
  const ShapeWithHoles rect{square(0, 0, 4, 2), {}};
  EXPECT_TRUE(equal(simplify({{rect, 100}}, 1e9)[0], rect));
  // A shallow notch in the top side: with enough copies weighing edges, the notch fills first.
  const ShapeWithHoles notched{build_polygon({{0, 0}, {10, 0}, {10, 10}, {6, 10}, {5, 9.5}, {4, 10}, {0, 10}}), {}};
  // The notch is 2 wide and 0.5 deep, so filling it adds 0.5 to the area of 99.5. Its two rim
  // vertices then lie on a straight top side and vanish too, leaving four elements.
  const auto filled = simplify({{notched, 10}}, 1e9);
  EXPECT_NEAR(filled[0].compute_area(), 100, 1e-9);
  EXPECT_EQ(filled[0].shape.elements.size(), 4u);
  // A negative budget returns the input as it is, and a budget of zero, below, still adds no area.
  EXPECT_TRUE(equal(simplify({{notched, 10}}, -1)[0], notched));
  const auto costly = simplify({{notched, 10}}, 0);
  EXPECT_NEAR(costly[0].compute_area(), notched.compute_area(), 1e-9);
  Shape with_arc{{build_line_segment({0, 0}, {2, 0}), build_circular_arc({2, 0}, {0, 0}, {1, 0}, EO::Anticlockwise)}, false};
  // The message is checked as well as the type, since it must name the position of the arc,
  // element 1 of shape 0.
  try {
    (void)simplify({{{with_arc, {}}, 1}}, 1);
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find(": all shape elements must be line segments; shape_pos: 0; element_pos: 1; element: "),
              std::string::npos);
  }
}

}  // namespace
}  // namespace shape
