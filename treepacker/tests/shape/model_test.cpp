// Worked examples of the shape model, its measures, checks and printable forms.
#include <gtest/gtest.h>

#include <numbers>
#include <sstream>

#include "solvertools/indexed_set.hpp"
#include <nlohmann/json.hpp>

#include "treepacker/shape/shape.hpp"

namespace shape {
namespace {

using EO = ShapeElementOrientation;
using ET = ShapeElementType;
// Pins down the conventions of the shape model that other geometry builds on: parsing and
// printing, rotation, arc direction, equality, area sign, bounding boxes, containment and JSON.
// Shapes are built by hand with small coordinates so that each expected value can be checked on
// paper. Anticlockwise outlines have positive area, and the unit square builder follows that
// order. Results compared with EXPECT_EQ must match exactly, while those that go through
// trigonometry or arcs mostly get a tolerance. The tests share no state beyond the builder and
// constants, so they can run in any order.
constexpr double pi = std::numbers::pi;

Shape unit_square() { return build_polygon({{0, 0}, {1, 0}, {1, 1}, {0, 1}}); }

TEST(ShapeModel, TextsOfEnumerations) {
  EXPECT_EQ(str2element("C"), ET::CircularArc);
  // The same letter C reads as an arc for an element and as clockwise for an orientation, so the
  // two parsers can't be swapped.
  EXPECT_EQ(str2orientation("C"), EO::Clockwise);
  EXPECT_EQ(str2element("line_segment"), ET::LineSegment);
  EXPECT_EQ(str2orientation("f"), EO::Full);
  // Parsing is strict about case and spelling, and an empty text is an error too.
  for (const char* bad : {"", "Line", "LINESEGMENT", "circle"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(str2element(bad), std::invalid_argument);
  }
  for (const char* bad : {"", "CW", "ANTICLOCKWISE", "x"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(str2orientation(bad), std::invalid_argument);
  }
  // A value outside the enumeration prints as an empty text instead of throwing.
  EXPECT_EQ(element2str(static_cast<ET>(7)), "");
  EXPECT_EQ(orientation2str(static_cast<EO>(7)), "");
  EXPECT_EQ(opposite(EO::Full), EO::Full);
}

TEST(ShapeModel, QuarterTurnsAreExact) {
  struct Case {
    double angle;
    Point result;
  };
  // The angle 89.9999995 is within the tolerance of 90 and gives the exact quarter turn; -270 and
  // 90 must agree as well.
  const std::vector<Case> cases = {{90, {-4, 3}}, {-90, {4, -3}}, {89.9999995, {-4, 3}}, {180, {-3, -4}},
                                   {-270, {-4, 3}}, {270, {4, -3}}, {360, {3, 4}}, {0, {3, 4}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.angle);
    EXPECT_EQ((Point{3, 4}).rotate(c.angle), c.result);
  }
  const Point p = (Point{3, 4}).rotate(450);  // trigonometric path
  EXPECT_NEAR(p.x, -4, 1e-12);
  EXPECT_NEAR(p.y, 3, 1e-12);
}

TEST(ShapeModel, ElementGeometry) {
  // Clockwise from (1, 0) to (0, 1) is the long way round, three quarters of the circle.
  const ShapeElement cw = build_circular_arc({1, 0}, {0, 1}, {0, 0}, EO::Clockwise);
  EXPECT_NEAR(cw.length(), 1.5 * pi, 1e-12);
  EXPECT_TRUE(points_equal(cw.point(cw.length()), {0, 1}));
  const ShapeElement full = build_circular_arc({2, 0}, {2, 0}, {0, 0}, EO::Full);
  EXPECT_NEAR(full.length(), 4 * pi, 1e-12);
  // point() takes a distance along the element, not a fraction: 2 * pi is half of this
  // circumference of 4 * pi, so it lands opposite the start.
  EXPECT_TRUE(points_equal(full.point(2 * pi), {-2, 0}));
  // Start and end coincide on a full circle, and the length to that point counts as 0, not as the
  // whole turn.
  EXPECT_EQ(full.length_to(full.start), 0);
  EXPECT_EQ(build_line_segment({1, 1}, {4, 5}).length_to({1, 1}), 0);
  EXPECT_EQ(build_line_segment({0, 0}, {4, 0}).point(1), (Point{1, 0}));
  EXPECT_THROW((void)build_line_segment({0, 0}, {1, 0}).radius(), std::invalid_argument);
  EXPECT_THROW((void)build_line_segment({0, 0}, {1, 0}).recompute_center(), std::invalid_argument);
  // The given centre is not equally far from both ends; recomputing moves it onto their
  // perpendicular bisector x = 0 and keeps its height 0.4.
  const ShapeElement skewed = build_circular_arc({1, 0}, {-1, 0}, {0.3, 0.4}, EO::Anticlockwise);
  EXPECT_TRUE(points_equal(skewed.recompute_center(), {0, 0.4}));
  const ShapeElement r = cw.reverse();
  EXPECT_EQ(r.orientation, EO::Anticlockwise);
  EXPECT_EQ(r.start, (Point{0, 1}));
  // With two different ends the arc can no longer be Full, and it becomes anticlockwise.
  EXPECT_EQ(full.with_ends({2, 0}, {0, 2}).orientation, EO::Anticlockwise);
  // The normal points to the right of the direction of travel, which is outward on an
  // anticlockwise outline.
  EXPECT_EQ(build_line_segment({0, 0}, {1, 0}).normal({0.5, 0}), (Point{0, -1}));
}

TEST(ShapeModel, EqualityAndOrders) {
  // Two empty shapes do not count as equal.
  EXPECT_FALSE(equal(Shape{}, Shape{}));
  // The same outline started from another vertex is still equal.
  const Shape from_third = build_polygon({{1, 1}, {0, 1}, {0, 0}, {1, 0}});
  EXPECT_TRUE(equal(unit_square(), from_third));
  // Each of these maps flips the winding, so the area stays +1 only if the element order is turned
  // back as well.
  for (const Shape& m : {unit_square().mirror_x(), unit_square().mirror_y(), unit_square().swap_xy()}) {
    EXPECT_EQ(m.elements.size(), 4u);
    EXPECT_NEAR(m.compute_area(), 1, 1e-12);
  }
  Shape s = unit_square();
  EXPECT_TRUE(s.shape_point_before({0, {0.2, 0}}, {0, {0.3, 0}}));
  // Points on one element are ordered by distance from its start, but a gap of 1e-7 is within
  // tolerance and counts as a tie.
  EXPECT_FALSE(s.shape_point_before({0, {0.3, 0}}, {0, {0.3000001, 0}}));
  EXPECT_TRUE(build_line_segment({0, 0}, {1, 0}) < build_circular_arc({0, 0}, {1, 0}, {0.5, 0}, EO::Clockwise));
}

TEST(ShapeModel, Containers) {
  solvertools::IndexedSet set(5);
  EXPECT_TRUE(set.add(3));
  EXPECT_FALSE(set.add(3));
  EXPECT_EQ(set.size(), 1);
  set.add(1);
  set.remove(3);
  EXPECT_EQ(set.size(), 1);
  EXPECT_TRUE(set.contains(1));
  EXPECT_FALSE(set.contains(3));
  // There are four elements and the values 0 to 2; the value 3, one past the last, stands for
  // having no value, and all four elements start there.
  solvertools::DoublyIndexedMap map(4, 3);
  EXPECT_EQ(map.elements(3).size(), 4u);
  map.set(0, 1);
  map.set(3, 1);
  map.set(2, 0);
  EXPECT_EQ(map.number_of_valued_elements(), 3);
  EXPECT_EQ(map.elements(1), (std::vector<std::int64_t>{0, 3}));
  // values() holds the values in use, here 0 and 1, not one entry per element.
  EXPECT_EQ(map.values().size(), 2);
  // Setting 3 takes the value away from element 2, which leaves value 0 without elements.
  map.set(2, 3);
  EXPECT_EQ(map.values().size(), 1);
  EXPECT_EQ(map.number_of_valued_elements(), 2);
}

TEST(ShapeMeasures, Areas) {
  const Shape clockwise = unit_square().reverse();
  EXPECT_EQ(unit_square().compute_area(), 1);
  EXPECT_EQ(clockwise.compute_area(), -1);
  // check() prints its reason to standard output, so the capture has to start before the call.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(clockwise.check());
  EXPECT_NE(testing::internal::GetCapturedStdout().find("negative area: -1."), std::string::npos);
  Shape half{{build_line_segment({-1, 0}, {1, 0}), build_circular_arc({1, 0}, {-1, 0}, {0, 0}, EO::Anticlockwise)}, false};
  EXPECT_NEAR(half.compute_area(), pi / 2, 1e-12);
  // The full circle alone decides the area; the stray segment adds nothing.
  Shape with_full{{build_circular_arc({2, 0}, {2, 0}, {0, 0}, EO::Full), build_line_segment({0, 0}, {5, 5})}, false};
  EXPECT_NEAR(with_full.compute_area(), 4 * pi, 1e-12);
  ShapeWithHoles path_outline{unit_square(), {}};
  path_outline.shape.is_path = true;
  try {
    (void)path_outline.compute_area();
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("compute_area() const: cannot compute the area of a path."), std::string::npos);
  }
}

TEST(ShapeMeasures, Boxes) {
  // The arguments go x min, x max, y min, y max, not corner by corner.
  auto same = [](const BoundingBox& b, double x0, double x1, double y0, double y1) {
    EXPECT_NEAR(b.x_min, x0, 1e-12);
    EXPECT_NEAR(b.x_max, x1, 1e-12);
    EXPECT_NEAR(b.y_min, y0, 1e-12);
    EXPECT_NEAR(b.y_max, y1, 1e-12);
  };
  same(build_circular_arc({1, 0}, {0, 1}, {0, 0}, EO::Anticlockwise).min_max(), 0, 1, 0, 1);
  // The clockwise arc passes through (0, -1) and (-1, 0), so its box reaches beyond its end
  // points.
  same(build_circular_arc({1, 0}, {0, 1}, {0, 0}, EO::Clockwise).min_max(), -1, 1, -1, 1);
  const Shape rect = build_polygon({{0, 0}, {2, 0}, {2, 1}, {0, 1}});
  same(rect.compute_min_max(90, false), -1, 0, 0, 2);
  same(rect.compute_min_max(0, true), -2, 0, 0, 1);
  // An empty shape gives an inverted box, with its minimum above its maximum.
  const BoundingBox none = Shape{}.compute_min_max();
  EXPECT_GT(none.x_min, none.x_max);
}

TEST(ShapeMeasures, Containment) {
  const Shape sq = unit_square();
  // The second argument asks for strictly inside; without it, boundary points count as contained.
  EXPECT_TRUE(sq.contains({0.5, 0}, false));
  EXPECT_FALSE(sq.contains({0.5, 0}, true));
  EXPECT_FALSE(sq.contains({-1, 0}, false));
  EXPECT_TRUE(sq.contains({0.5, 0.5}, true));
  const ShapeWithHoles ring{build_polygon({{0, 0}, {4, 0}, {4, 4}, {0, 4}}), {build_polygon({{1, 1}, {3, 1}, {3, 3}, {1, 3}})}};
  // The rim of a hole belongs to the material: (1, 2) is contained but not strictly, while (2, 2)
  // lies in the hole itself.
  EXPECT_TRUE(ring.contains({1, 2}, false));
  EXPECT_FALSE(ring.contains({1, 2}, true));
  EXPECT_FALSE(ring.contains({2, 2}, false));
  const Shape disc{{build_circular_arc({1, 0}, {1, 0}, {0, 0}, EO::Full)}, false};
  EXPECT_TRUE(disc.contains({0, 0}, true));
  EXPECT_FALSE(disc.contains({0, 1.5}, false));
  EXPECT_FALSE(disc.contains({-2, 0}, false));
  EXPECT_EQ(sq.find_point_strictly_inside(), (Point{0.5, 0.5}));
  // The centre of this box, (1, 1), is the L's inner corner and so on the boundary, which forces
  // the search to find another point.
  const Shape l = build_polygon({{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}});
  const auto p = l.find_point_strictly_inside();
  ASSERT_TRUE(p.has_value());
  EXPECT_TRUE(l.contains(*p, true));
  // A degenerate outline has no inside: no boundary point is given out as inside.
  const Shape flat = build_polygon({{0, 0}, {1, 0}, {2, 0}});
  EXPECT_FALSE(flat.find_point_strictly_inside().has_value());
}

TEST(ShapeMeasures, Predicates) {
  const Shape l = build_polygon({{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}});
  EXPECT_TRUE(unit_square().is_square());
  EXPECT_TRUE(build_polygon({{0, 0}, {2, 0}, {2, 1}, {0, 1}}).is_rectangle());
  EXPECT_FALSE(build_polygon({{0, 0}, {2, 0}, {2, 1}, {0, 1}}).is_square());
  EXPECT_TRUE(unit_square().is_convex());
  EXPECT_FALSE(l.is_convex());
  EXPECT_TRUE(Shape{}.is_polygon());
  Shape disc{{build_circular_arc({1, 0}, {1, 0}, {0, 0}, EO::Full)}, false};
  EXPECT_TRUE(disc.is_convex());
  EXPECT_TRUE(disc.is_circle());
  Shape bite{{build_line_segment({0, 0}, {2, 0}), build_circular_arc({2, 0}, {0, 0}, {1, 0}, EO::Clockwise)}, false};
  EXPECT_FALSE(bite.is_convex());
}

TEST(ShapeMeasures, PointBetweenAndItsRangeChecks) {
  const Shape sq = unit_square();
  const ShapePoint same = sq.find_point_between({0, {0.2, 0}}, {0, {0.6, 0}});
  EXPECT_TRUE(points_equal(same.point, {0.4, 0}));
  // The first point is both the end of element 0 and the start of element 1, so the answer lies
  // halfway along the stretch on element 1.
  const ShapePoint next = sq.find_point_between({0, {1, 0}}, {1, {1, 0.5}});
  EXPECT_EQ(next.element_pos, 1);
  EXPECT_TRUE(points_equal(next.point, {1, 0.25}));
  // With elements 0 and 2 the answer is the end of the first point's element.
  const ShapePoint end = sq.find_point_between({0, {0.5, 0}}, {2, {0.5, 1}});
  EXPECT_EQ(end.point, (Point{1, 0}));
  try {
    (void)sq.find_point_between({4, {0, 0}}, {0, {0, 0}});
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find(": point_1.element_pos out of range; point_1.element_pos: 4; elements.size(): 4."),
              std::string::npos);
  }
}

TEST(ShapeForms, TextAndJson) {
  // Coordinates print with 17 significant digits, enough to read the same double back, which is
  // why 0.1 looks odd.
  EXPECT_EQ((Point{1, 0.1}).to_string(), "(1, 0.10000000000000001)");
  const Shape disc{{build_circular_arc({1, 0}, {1, 0}, {0, 0}, EO::Full)}, false};
  EXPECT_EQ(disc.to_string(), "circle (center: (0, 0); radius: 1.000000)");
  EXPECT_EQ(unit_square().to_string(), "square (side: 1.000000)");
  EXPECT_EQ(build_polygon({{0, 0}, {2, 0}, {2, 1}, {0, 1}}).to_string(), "rectangle (side 1: 2.000000; side 2: 1.000000)");
  EXPECT_EQ(build_triangle({0, 0}, {1, 0}, {0, 1}).to_string(2),
            "polygon (# edges 3)\n  LineSegment start (0, 0) end (1, 0)\n  LineSegment start (1, 0) end (0, 1)\n"
            "  LineSegment start (0, 1) end (0, 0)");
  EXPECT_EQ(Shape{}.to_json().dump(), R"({"is_path":false,"type":"general"})");
  const ShapeWithHoles ring{unit_square(), {unit_square().scale(0.5)}};
  EXPECT_EQ(ring.to_json()["holes"].size(), 1u);
  EXPECT_EQ(disc.to_json()["elements"][0]["orientation"], "Full");
}

TEST(ShapeForms, LeftoverModeWords) {
  std::int32_t mode = 5;
  std::istringstream good("tr");
  read_leftover_mode(good, mode);
  EXPECT_FALSE(good.fail());
  EXPECT_EQ(mode, 3);
  std::istringstream bad("BOTTOM-LEFT");
  read_leftover_mode(bad, mode);
  EXPECT_TRUE(bad.fail());
  // A word that is not recognised sets the stream's fail bit and leaves the earlier mode 3 in
  // place.
  EXPECT_EQ(mode, 3);
}

}  // namespace
}  // namespace shape
