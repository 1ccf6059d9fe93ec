// Worked examples of inflation, borders and the approximation of arcs by line segments.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "treepacker/shape/approximation.hpp"
#include "treepacker/shape/inflate.hpp"

namespace shape {
namespace {

using EO = ShapeElementOrientation;
// Checks inflation, borders and arc approximation on shapes whose results can be worked out by
// hand. Two small builders supply squares and discs, and the tables of cases run under
// SCOPED_TRACE so that a failure names its row. Expected areas follow from the offset d: an
// outline gains its perimeter times d plus pi times d squared at its corners, while a hole loses d
// on each side. The approximation tests rest on a direction rule: tangents stay outside an arc and
// chords inside it, so the replaced shape contains the original.
constexpr double pi = std::numbers::pi;

Shape square(double x0, double y0, double x1, double y1) {
  return build_polygon({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

// The Full arc starts and ends at the same point, at angle 0, and is the outline's one element.
Shape circle(Point c, double r) { return Shape{{build_circular_arc({c.x + r, c.y}, {c.x + r, c.y}, c, EO::Full)}, false}; }

TEST(Inflate, WorkedExamples) {
  struct Case {
    const char* name;
    ShapeWithHoles shape;
    double offset;
    std::size_t holes;
    // A negative value marks a case without an exact area, for which only the growth is checked.
    double area;
  };
  // The small hole has side 1 and loses 0.5 on each side, so 1 - 2 * 0.5 = 0 and it vanishes. The
  // larger one goes from side 3 to side 2, which takes 4 off the area. The circular hole shrinks
  // from radius 2 to 1 and removes pi, just what the outline's four rounded corners add.
  const std::vector<Case> cases = {
      {"unit square grows rounded corners", {square(0, 0, 1, 1), {}}, 1, 0, 1 + 4 + pi},
      {"notched square", {build_polygon({{0, 0}, {4, 0}, {4, 4}, {2, 2}, {0, 4}}), {}}, 0.5, 0, -1},
      {"small hole fills up", {square(0, 0, 10, 10), {square(4, 4, 5, 5)}}, 0.5, 0, 100 + 40 * 0.5 + pi * 0.25},
      {"larger hole shrinks with sharp corners", {square(0, 0, 10, 10), {square(3, 3, 6, 6)}}, 0.5, 1,
       100 + 40 * 0.5 + pi * 0.25 - 4},
      {"disc grows", {circle({0, 0}, 2), {}}, 1, 0, 9 * pi},
      {"circular hole shrinks", {square(-5, -5, 5, 5), {circle({0, 0}, 2)}}, 1, 1, 100 + 40 + pi - pi},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ShapeWithHoles r = inflate(c.shape, c.offset);
    EXPECT_EQ(r.holes.size(), c.holes);
    if (c.area >= 0) EXPECT_NEAR(r.compute_area(), c.area, 1e-6);
    EXPECT_GT(r.compute_area(), c.shape.compute_area());
  }
  // The area alone does not give the hole's position, so this compares its outline: 3..6 becomes
  // 3.5..5.5 on both axes.
  const ShapeWithHoles hole_square = inflate(ShapeWithHoles{square(0, 0, 10, 10), {square(3, 3, 6, 6)}}, 0.5);
  ASSERT_EQ(hole_square.holes.size(), 1u);
  EXPECT_TRUE(equal(hole_square.holes[0], square(3.5, 3.5, 5.5, 5.5)));
}

TEST(Inflate, PathsZeroAndNegativeOffsets) {
  // The flag true makes this an open path, which inflates to a band on both sides: 4 x 2 plus two
  // half-disc caps of radius 1.
  Shape path{{build_line_segment({0, 0}, {4, 0})}, true};
  const ShapeWithHoles stadium = inflate(path, 1);
  EXPECT_NEAR(stadium.compute_area(), 8 + pi, 1e-6);
  Shape bent{{build_line_segment({0, 0}, {2, 0}), build_line_segment({2, 0}, {4, 0}), build_line_segment({4, 0}, {4, 3})}, true};
  // Bands of 2 x 7, two half-disc caps, a quarter sector outside the turn, a unit square
  // overlap inside it.
  EXPECT_NEAR(inflate(bent, 1).compute_area(), 14 + pi - (1 - pi / 4), 1e-6);
  const ShapeWithHoles s{square(0, 0, 1, 1), {}};
  EXPECT_TRUE(equal(inflate(s, 0), s));
  // Catching by hand lets the test read the message; ADD_FAILURE is reached only when nothing was
  // thrown.
  try {
    (void)inflate(s, -1);
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find(": offset must be >= 0.0; offset: -1.000000."), std::string::npos);
  }
  EXPECT_THROW((void)inflate(square(0, 0, 1, 1), -0.5), std::invalid_argument);
  EXPECT_NEAR(inflate(circle({0, 0}, 2), 1).compute_area(), 9 * pi, 1e-9);
}

TEST(Borders, WorkedExamples) {
  // Borders are what the bounding box holds beyond the shape, so a rectangle that fills its box
  // has none.
  EXPECT_TRUE(compute_borders(square(0, 0, 3, 2)).empty());
  const auto t = compute_borders(build_polygon({{0, 0}, {1, 0}, {0, 1}}));
  ASSERT_EQ(t.size(), 1u);
  EXPECT_NEAR(t[0].compute_area(), 0.5, 1e-12);
  // The box is the unit square, and the piece left over is the half at the corner (1, 1).
  EXPECT_TRUE(equal(t[0], build_polygon({{1, 0}, {1, 1}, {0, 1}})));
  // A diamond leaves four corner triangles.
  const auto d = compute_borders(build_polygon({{1, 0}, {2, 1}, {1, 2}, {0, 1}}));
  EXPECT_EQ(d.size(), 4u);
}

TEST(Approximation, ArcsBecomeTangentsOrChords) {
  const ShapeElement full = build_circular_arc({1, 0}, {1, 0}, {0, 0}, EO::Full);
  const auto outer = approximate_circular_arc_by_line_segments(full, 1, true);
  // The circumference is about 6.28, so pieces of length 1 give 7 tangents, and the chords below
  // are one fewer.
  EXPECT_EQ(outer.size(), 7u);
  EXPECT_EQ(outer.front().start, (Point{1, 0}));
  EXPECT_EQ(outer.back().end, (Point{1, 0}));
  // The loop starts at 1 because the first start point lies on the circle itself; the tangents'
  // meeting points lie beyond it.
  for (std::size_t i = 1; i < outer.size(); ++i) EXPECT_GT(std::hypot(outer[i].start.x, outer[i].start.y), 1);
  EXPECT_EQ(approximate_circular_arc_by_line_segments(full, 1, false).size(), 6u);
  const ShapeElement quarter = build_circular_arc({1, 0}, {0, 1}, {0, 0}, EO::Anticlockwise);
  const auto q = approximate_circular_arc_by_line_segments(quarter, 10, true);
  ASSERT_EQ(q.size(), 2u);
  // The tangents at the two ends of the quarter are x = 1 and y = 1, which meet at (1, 1).
  EXPECT_TRUE(points_equal(q[0].end, {1, 1}));
  EXPECT_EQ(approximate_circular_arc_by_line_segments(quarter, 10, false).size(), 1u);
  const ShapeElement half = build_circular_arc({1, 0}, {-1, 0}, {0, 0}, EO::Anticlockwise);
  // One chord across a half turn would be the diameter and lose the whole area. The tangents at
  // its two ends are parallel and never meet, so the outer chain needs a third. Both minimums hold
  // even though the segment length 10 exceeds the arc's.
  EXPECT_GE(approximate_circular_arc_by_line_segments(half, 10, false).size(), 2u);
  EXPECT_GE(approximate_circular_arc_by_line_segments(half, 10, true).size(), 3u);
  try {
    (void)approximate_circular_arc_by_line_segments(build_line_segment({0, 0}, {1, 0}), 1, true);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("circular_arc.type: LineSegment."), std::string::npos);
  }
}

// An arc is cut into pieces of the segment length, but into at most 64 to a quarter turn: a wide
// spacing once inflated each corner of a part into as many segments as its arc was long.
TEST(Approximation, ArcsTakeAtMostSixtyFourPiecesAQuarterTurn) {
  struct Case {
    double radius;
    std::size_t chords;
  };
  // A quarter of radius 20 is 31.4 long and gives 31 chords and 32 tangents. At radius 41 the
  // length 64.4 would call for more than 64 tangents, so the cap holds them at 64 and the chords
  // at 63, as for the larger radii.
  for (const Case c : {Case{20, 31}, Case{40, 62}, Case{41, 63}, Case{100000, 63}, Case{1.5e7, 63}}) {
    SCOPED_TRACE(c.radius);
    const ShapeElement quarter = build_circular_arc({c.radius, 0}, {0, c.radius}, {0, 0}, EO::Anticlockwise);
    EXPECT_EQ(approximate_circular_arc_by_line_segments(quarter, 1, false).size(), c.chords);
    const auto outside = approximate_circular_arc_by_line_segments(quarter, 1, true);
    EXPECT_EQ(outside.size(), c.chords + 1);
    // The tangent polyline still keeps the arc inside it.
    for (const ShapeElement& e : outside) EXPECT_GE(std::hypot(e.end.x, e.end.y), c.radius * (1 - 1e-12));
  }
  const ShapeElement full = build_circular_arc({1e6, 0}, {1e6, 0}, {0, 0}, EO::Full);
  // Four quarter turns of 64 pieces each.
  EXPECT_EQ(approximate_circular_arc_by_line_segments(full, 1, true).size(), 256u);
}

TEST(Approximation, ShapesContainTheirOriginal) {
  const ShapeWithHoles disc{circle({0, 0}, 1), {}};
  const ShapeWithHoles a = approximate_by_line_segments(disc, 1);
  EXPECT_TRUE(a.is_polygon());
  EXPECT_GT(a.compute_area(), pi);
  const ShapeWithHoles holed{square(-5, -5, 5, 5), {circle({0, 0}, 2)}};
  const ShapeWithHoles h = approximate_by_line_segments(holed, 1);
  EXPECT_TRUE(h.is_polygon());
  // The hole's arc is replaced by chords inside it, so the hole gets smaller and the remaining
  // area larger.
  EXPECT_GT(h.compute_area(), holed.compute_area());
  const ShapeWithHoles poly{square(0, 0, 2, 2), {}};
  EXPECT_TRUE(equal(approximate_by_line_segments(poly, 1), poly));
  // A clockwise (concave) arc on an outline is replaced by chords: the area grows.
  Shape bite;
  // The arc runs clockwise from (4, 4) through (2, 2) to (0, 4), cutting a half disc of radius 2
  // out of the square.
  bite.elements = {build_line_segment({0, 0}, {4, 0}), build_line_segment({4, 0}, {4, 4}),
                   build_circular_arc({4, 4}, {0, 4}, {2, 4}, EO::Clockwise), build_line_segment({0, 4}, {0, 0})};
  const ShapeWithHoles b = approximate_by_line_segments({bite, {}}, 0.5);
  EXPECT_TRUE(b.is_polygon());
  const ShapeWithHoles original{bite, {}};
  EXPECT_GT(b.compute_area(), original.compute_area());
}

}  // namespace
}  // namespace shape
