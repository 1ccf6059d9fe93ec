// Worked examples of the convex and general no-fit polygons.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "treepacker/shape/no_fit_polygon.hpp"

namespace shape {
namespace {

using EO = ShapeElementOrientation;

// Checks no-fit polygons for convex shapes and for general ones with notches and holes. The
// expected results come from adding the fixed shape to the orbiting shape reflected through the
// origin. In that sum parallel sides merge and arcs add their radii. Single shapes go to the
// convex routine, which refuses concave input and arcs of half a turn or more, whereas shapes with
// holes go to the general one, and the decomposition into convex pieces is tested on its own as
// well.
Shape square(double x0, double y0, double x1, double y1) {
  return build_polygon({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

// A disc of four anticlockwise quarter arcs about c.
Shape quarter_disc(Point c, double r) {
  // Four quarter arcs are used because the convex routine takes only arcs of less than half a
  // turn, which rules out one Full arc.
  Shape s;
  const Point p[4] = {{c.x + r, c.y}, {c.x, c.y + r}, {c.x - r, c.y}, {c.x, c.y - r}};
  for (int i = 0; i < 4; ++i) s.elements.push_back(build_circular_arc(p[i], p[(i + 1) % 4], c, EO::Anticlockwise));
  return s;
}

TEST(ConvexNoFitPolygon, TwoSquares) {
  const Shape nfp = no_fit_polygon(square(0, 0, 10, 10), square(0, 0, 10, 10));
  ASSERT_EQ(nfp.elements.size(), 4u);
  // The reflected square covers -10..0, and adding 0..10 gives -10..10 on both axes.
  EXPECT_TRUE(equal(nfp, square(-10, -10, 10, 10)));
  EXPECT_EQ(nfp.elements[0].start, (Point{-10, -10}));
}

TEST(ConvexNoFitPolygon, SquareAndTriangleWithAParallelSide) {
  const Shape nfp = no_fit_polygon(square(0, 0, 10, 10), build_polygon({{0, 0}, {4, 0}, {0, 3}}));
  // Reflected triangle (0,0), (-4,0), (0,-3): the sum has the square's four sides, the bottom and
  // left ones lengthened, and the triangle's hypotenuse.
  EXPECT_EQ(nfp.elements.size(), 5u);
  // The terms are the square, the triangle, and the strips added by the triangle's width 4 and
  // height 3 along the square's sides of 10.
  EXPECT_NEAR(nfp.compute_area(), 100 + 6 + 4 * 10 + 3 * 10, 1e-9);
}

TEST(ConvexNoFitPolygon, TwoDiscsMakeADiscOfTheSummedRadius) {
  const Shape nfp = no_fit_polygon(quarter_disc({0, 0}, 2), quarter_disc({0, 0}, 3));
  // Without this check an empty result would pass the loop below untested.
  ASSERT_FALSE(nfp.elements.empty());
  for (const ShapeElement& e : nfp.elements) {
    EXPECT_EQ(e.type, ShapeElementType::CircularArc);
    EXPECT_NEAR(e.radius(), 5, 1e-9);
    EXPECT_TRUE(points_equal(e.center, {0, 0}));
  }
  EXPECT_NEAR(nfp.compute_area(), 25 * std::numbers::pi, 1e-6);
}

TEST(ConvexNoFitPolygon, SquareAndDiscRoundTheCorners) {
  const Shape nfp = no_fit_polygon(square(0, 0, 10, 10), quarter_disc({0, 0}, 1));
  int arcs = 0;
  for (const ShapeElement& e : nfp.elements) arcs += e.type == ShapeElementType::CircularArc;
  EXPECT_EQ(arcs, 4);
  // Four straight sides alternate with four quarter arcs of radius 1, one at each corner.
  EXPECT_EQ(nfp.elements.size(), 8u);
  EXPECT_NEAR(nfp.compute_area(), 100 + 4 * 10 + std::numbers::pi, 1e-6);
}

TEST(ConvexNoFitPolygon, Rejections) {
  const Shape l = build_polygon({{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}});
  try {
    (void)no_fit_polygon(l, l);
    // Both arguments are concave, and the message names the fixed shape.
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("; fixed_shape is not convex."), std::string::npos);
  }
  Shape half;
  half.elements = {build_line_segment({-1, 0}, {1, 0}), build_circular_arc({1, 0}, {-1, 0}, {0, 0}, EO::Anticlockwise)};
  try {
    (void)no_fit_polygon(square(0, 0, 1, 1), half);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("; orbiting_shape has a circular arc spanning >= 180 degrees."), std::string::npos);
  }
  // An arc of 179.9 degrees is just under the limit and must be accepted, while the half disc
  // above sits exactly on it.
  const double a = 179.9 * std::numbers::pi / 180;
  Shape almost;
  almost.elements = {build_line_segment({std::cos(a), std::sin(a)}, {1, 0}),
                     build_circular_arc({1, 0}, {std::cos(a), std::sin(a)}, {0, 0}, EO::Anticlockwise)};
  EXPECT_NO_THROW((void)no_fit_polygon(square(0, 0, 1, 1), almost));
}

TEST(GeneralNoFitPolygon, WorkedExamples) {
  const ShapeWithHoles sq{square(0, 0, 10, 10), {}};
  const auto two = no_fit_polygon(sq, sq);
  ASSERT_EQ(two.size(), 1u);
  EXPECT_TRUE(equal(two[0].shape, square(-10, -10, 10, 10)));

  const ShapeWithHoles l{build_polygon({{0, 0}, {20, 0}, {20, 10}, {10, 10}, {10, 20}, {0, 20}}), {}};
  EXPECT_GE(decompose_into_convex_pieces(l).size(), 2u);
  const auto ln = no_fit_polygon(l, sq);
  ASSERT_EQ(ln.size(), 1u);
  EXPECT_TRUE(ln[0].holes.empty());
  // The sum is the union of two 30 x 20 bands that overlap in a 20 x 20 square: 600 + 600 - 400 =
  // 800.
  EXPECT_NEAR(ln[0].compute_area(), 800, 1e-6);

  const ShapeWithHoles ring{square(0, 0, 10, 10), {square(2, 2, 8, 8)}};
  const ShapeWithHoles small{square(0, 0, 2, 2), {}};
  const auto rn = no_fit_polygon(ring, small);
  ASSERT_EQ(rn.size(), 1u);
  // The size is asserted first because the next line reads holes[0].
  ASSERT_EQ(rn[0].holes.size(), 1u);
  EXPECT_NEAR(rn[0].holes[0].compute_area(), 16, 1e-6);  // (2..6)^2: the small square fits in the hole
}

TEST(GeneralNoFitPolygon, BumpIsHalvedIntoTwoSegments) {
  // A 10 x 10 square with a half-disc bump of radius 5 on its top side.
  ShapeWithHoles bump{{{build_line_segment({0, 0}, {10, 0}), build_line_segment({10, 0}, {10, 10}),
                        build_circular_arc({10, 10}, {0, 10}, {5, 10}, EO::Anticlockwise),
                        build_line_segment({0, 10}, {0, 0})},
                       false},
                      {}};
  const auto pieces = decompose_into_convex_pieces(bump);
  // The bump's arc spans exactly 180 degrees, too much for a convex piece, so it is split in two.
  // Each half is an arc closed by its chord, hence two elements, and the polygon left over comes
  // last.
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].elements.size(), 2u);
  EXPECT_EQ(pieces[1].elements.size(), 2u);
  EXPECT_TRUE(pieces[2].is_polygon());
  ShapeWithHoles disc{{{build_circular_arc({1, 0}, {1, 0}, {0, 0}, EO::Full)}, false}, {}};
  // An outline made of one Full arc is rejected, so a disc has to be given as several arcs.
  EXPECT_THROW(decompose_into_convex_pieces(disc), std::invalid_argument);
}

}  // namespace
}  // namespace shape
