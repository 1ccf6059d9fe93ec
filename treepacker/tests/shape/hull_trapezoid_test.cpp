// Worked examples of hulls, supports and trapezoidation.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "treepacker/shape/convex_hull.hpp"
#include "treepacker/shape/trapezoidation.hpp"
#include "treepacker/shape/writer.hpp"

namespace shape {
namespace {

// Checks convex hulls, the up-facing and down-facing parts of an outline, the cutting of a region
// into trapezoids, and the geometry of a single trapezoid, ending with the JSON writer. Inputs are
// small enough to verify by hand, and many results are compared exactly, so reordering arithmetic
// in the tested code can break a case even when the geometry stays right. Failure cases often
// check part of the message as well as the exception type, which makes those texts part of the
// contract. The vertices helper returns element starts in order, so comparisons with it also fix
// the starting vertex.
std::vector<Point> vertices(const Shape& s) {
  std::vector<Point> v;
  for (const ShapeElement& e : s.elements) v.push_back(e.start);
  return v;
}

TEST(ConvexHull, WorkedExamples) {
  struct Case {
    const char* name;
    std::vector<Point> input;
    std::vector<Point> hull;
  };
  // The hull starts at the lowest vertex, the leftmost one on a tie, and runs anticlockwise.
  // Collinear points are treated unevenly: (0.5, 0) on the first edge stays, while (1, 2) on a
  // later edge is dropped.
  const std::vector<Case> cases = {
      {"triangle from its lowest leftmost vertex", {{2, 0}, {1, 2}, {0, 0}}, {{0, 0}, {2, 0}, {1, 2}}},
      {"L-shape drops the reflex vertex", {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}},
       {{0, 0}, {2, 0}, {2, 1}, {1, 2}, {0, 2}}},
      {"a vertex on the first edge stays", {{0, 0}, {0.5, 0}, {1, 0}, {1, 1}, {0, 1}},
       {{0, 0}, {0.5, 0}, {1, 0}, {1, 1}, {0, 1}}},
      {"the left one of two lowest is the pivot", {{3, 0}, {3, 3}, {0, 3}, {0, 0}}, {{0, 0}, {3, 0}, {3, 3}, {0, 3}}},
      {"a vertex on a later edge is dropped", {{0, 0}, {2, 0}, {2, 2}, {1, 2}, {0, 2}}, {{0, 0}, {2, 0}, {2, 2}, {0, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Shape hull = convex_hull(build_polygon(c.input));
    EXPECT_EQ(vertices(hull), c.hull);
    EXPECT_FALSE(hull.is_path);
  }
  Shape two;
  // The two elements go from (0, 0) to (1, 0) and back, enclosing no area; the hull keeps both
  // instead of failing.
  two.elements = {build_line_segment({0, 0}, {1, 0}), build_line_segment({1, 0}, {0, 0})};
  EXPECT_EQ(convex_hull(two).elements.size(), 2u);
}

TEST(ConvexHull, BulgingArcFailsAndWritesThePictureOnlyWhenAsked) {
  // A rectangle with a half disc on top: the hull of the vertices misses the bulge.
  Shape s;
  // The shape's area is 2 for the rectangle plus π / 2 for the half disc, 3.570796 in all, while
  // the hull through its vertices has only 2. A hull smaller than its shape is what raises the
  // error.
  s.elements = {build_line_segment({0, 0}, {2, 0}), build_line_segment({2, 0}, {2, 1}),
                build_circular_arc({2, 1}, {0, 1}, {1, 1}, ShapeElementOrientation::Anticlockwise),
                build_line_segment({0, 1}, {0, 0})};
  const auto dir = std::filesystem::temp_directory_path() / "shape_hull_picture";
  // A picture left by an earlier run would spoil the check that none is written without a
  // directory.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  EXPECT_THROW(convex_hull(s), std::runtime_error);
  EXPECT_FALSE(std::filesystem::exists(dir / "convex_hull.json"));
  try {
    (void)convex_hull(s, dir.string());
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("; shape.compute_area(): 3.570796; convex_hull_shape.compute_area(): 2.000000."), std::string::npos) << e.what();
  }
  // The picture is written before the error leaves the function, so it is there even though no
  // hull was returned.
  EXPECT_TRUE(std::filesystem::exists(dir / "convex_hull.json"));
  // An unwritable work directory does not replace the hull error.
  EXPECT_THROW(convex_hull(s, (dir / "missing" / "deeper").string()), std::runtime_error);
  std::filesystem::remove_all(dir);
}

TEST(Supports, WorkedExamples) {
  const Shape square = build_polygon({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  // With true, the parts are seen from inside the shape: the bottom side faces up into it and the
  // top side faces down. They keep the outline's direction, so the top part starts at (1, 1).
  ShapeSupports in = compute_shape_supports(square, true);
  ASSERT_EQ(in.up_facing_parts.size(), 1u);
  ASSERT_EQ(in.down_facing_parts.size(), 1u);
  EXPECT_EQ(vertices(in.up_facing_parts[0]), (std::vector<Point>{{0, 0}}));
  EXPECT_EQ(in.up_facing_parts[0].elements[0].end, (Point{1, 0}));
  EXPECT_EQ(in.down_facing_parts[0].elements[0].start, (Point{1, 1}));
  // With false, the view is from outside and the roles swap. The parts also run against the
  // outline: the top goes from (0, 1) to (1, 1), and the bottom starts at (1, 0).
  ShapeSupports out = compute_shape_supports(square, false);
  ASSERT_EQ(out.up_facing_parts.size(), 1u);
  EXPECT_EQ(out.up_facing_parts[0].elements[0].start, (Point{0, 1}));
  EXPECT_EQ(out.up_facing_parts[0].elements[0].end, (Point{1, 1}));
  EXPECT_EQ(out.down_facing_parts[0].elements[0].start, (Point{1, 0}));

  // The four upper edges all run leftwards, yet the down-facing chain breaks at (2, 1), the bottom
  // of the notch. Each part therefore covers one peak.
  const Shape notched = build_polygon({{0, 0}, {4, 0}, {3, 2}, {2, 1}, {1, 2}});
  ShapeSupports n = compute_shape_supports(notched, true);
  ASSERT_EQ(n.up_facing_parts.size(), 1u);
  ASSERT_EQ(n.down_facing_parts.size(), 2u);
  EXPECT_EQ(vertices(n.down_facing_parts[0]), (std::vector<Point>{{4, 0}, {3, 2}}));
  EXPECT_EQ(vertices(n.down_facing_parts[1]), (std::vector<Point>{{2, 1}, {1, 2}}));

  // A full circle is a single arc, and supports are defined here for line segments only.
  Shape arc{{build_circular_arc({1, 0}, {1, 0}, {0, 0}, ShapeElementOrientation::Full)}, false};
  EXPECT_THROW(compute_shape_supports(arc, true), std::invalid_argument);
}

// The fields follow the argument order of the GeneralizedTrapezoid constructor: bottom and top y,
// then the left and right x at the bottom, then those at the top.
struct TrapezoidValues {
  double yb, yt, xbl, xbr, xtl, xtr;
};

TEST(Trapezoidation, WorkedExamples) {
  struct Case {
    const char* name;
    ShapeWithHoles shape;
    std::vector<TrapezoidValues> expected;  // empty: only the area is checked
    double area;
  };
  ShapeWithHoles ring{build_polygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}}), {build_polygon({{3, 3}, {7, 3}, {7, 7}, {3, 7}})}};
  // Where a region can be cut in several ways, the row leaves the cut open and checks only the
  // total, for example 100 - 16 = 84 for the ring. A triangle is a trapezoid whose top has zero
  // width, so both of its top x values are 1.
  const std::vector<Case> cases = {
      {"unit square", {build_polygon({{0, 0}, {1, 0}, {1, 1}, {0, 1}}), {}}, {{0, 1, 0, 1, 0, 1}}, 1},
      {"triangle", {build_polygon({{0, 0}, {2, 0}, {1, 2}}), {}}, {{0, 2, 0, 2, 1, 1}}, 2},
      {"square with a square hole", ring, {}, 84},
      {"two peaks at one height", {build_polygon({{0, 0}, {4, 0}, {3, 2}, {2, 1}, {1, 2}}), {}}, {}, 5},
      {"L-shape", {build_polygon({{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}), {}}, {}, 3},
      {"notch from below", {build_polygon({{0, 0}, {1, 0}, {1, 1}, {2, 1}, {2, 0}, {3, 0}, {3, 2}, {0, 2}}), {}}, {}, 5},
      {"diamond", {build_polygon({{1, 0}, {2, 1}, {1, 2}, {0, 1}}), {}}, {}, 2},
      // Holes that touch the outline cut the region into pieces: every piece is covered.
      {"strip hole cutting the square in two",
       {build_polygon({{0, 0}, {4, 0}, {4, 4}, {0, 4}}), {build_polygon({{1, 0}, {3, 0}, {3, 4}, {1, 4}})}},
       {},
       8},
      {"diamond hole leaving four corners",
       {build_polygon({{0, 0}, {4, 0}, {4, 4}, {0, 4}}), {build_polygon({{2, 0}, {4, 2}, {2, 4}, {0, 2}})}},
       {},
       8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto t = trapezoidation(c.shape);
    double area = 0;
    for (const auto& g : t) area += g.area;
    EXPECT_NEAR(area, c.area, 1e-9);
    if (c.expected.empty()) continue;
    // The size must match before the loop, because the loop indexes both lists. The values are
    // then compared exactly and in order.
    ASSERT_EQ(t.size(), c.expected.size());
    for (std::size_t i = 0; i < t.size(); ++i) {
      EXPECT_EQ(t[i].yb, c.expected[i].yb);
      EXPECT_EQ(t[i].yt, c.expected[i].yt);
      EXPECT_EQ(t[i].xbl, c.expected[i].xbl);
      EXPECT_EQ(t[i].xbr, c.expected[i].xbr);
      EXPECT_EQ(t[i].xtl, c.expected[i].xtl);
      EXPECT_EQ(t[i].xtr, c.expected[i].xtr);
    }
  }
}

TEST(Trapezoidation, RejectsArcsAndPaths) {
  ShapeWithHoles circle{{{build_circular_arc({1, 0}, {1, 0}, {0, 0}, ShapeElementOrientation::Full)}, false}, {}};
  try {
    (void)trapezoidation(circle);
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find(": input shape must be a polygon."), std::string::npos);
  }
  ShapeWithHoles path{build_polygon({{0, 0}, {1, 0}, {1, 1}, {0, 1}}), {}};
  // The outline is the same valid square; only the flag makes it unacceptable, and the message
  // differs from the one for arcs.
  path.shape.is_path = true;
  try {
    (void)trapezoidation(path);
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find(": invalid input shape."), std::string::npos);
  }
}

TEST(GeneralizedTrapezoidChecks, ConstructorRules) {
  // Equal bottom and top y give zero height, for which the side slopes could not be computed.
  EXPECT_THROW(GeneralizedTrapezoid(0, 0, 0, 1, 0, 1), std::logic_error);
  try {
    GeneralizedTrapezoid(0, 1, 2, 1, 0, 1);
    ADD_FAILURE();
  } catch (const std::logic_error& e) {
    EXPECT_NE(std::string(e.what()).find("; xbl: 2.000000; xbr: 1.000000."), std::string::npos);
  }
  // The left bottom corner passes the right one by 5e-7, which is accepted as rounding; the excess
  // of 1 above is not.
  EXPECT_NO_THROW(GeneralizedTrapezoid(0, 1, 1.0000005, 1, 0, 1));
  // This is a triangle of base 2 and height 2. The slope a_left is the change in x per unit of y,
  // (1 - 0) / 2 = 0.5, so at y = 1 the sides stand at 0.5 and 2 - 0.5 = 1.5.
  const GeneralizedTrapezoid t(0, 2, 0, 2, 1, 1);
  EXPECT_EQ(t.area, 2);
  EXPECT_EQ(t.a_left, 0.5);
  EXPECT_TRUE(t.left_leans_right && t.right_leans_left);
  EXPECT_EQ(t.x_left_at(1), 0.5);
  EXPECT_EQ(t.x_right_at(1), 1.5);
}

TEST(GeneralizedTrapezoidChecks, AreasSlicesAndPushes) {
  const GeneralizedTrapezoid rect(0, 1, 0, 4, 0, 4);
  EXPECT_EQ(rect.area_right_of(1), 3);
  // A cut exactly at the right side leaves zero area; a cut beyond both right corners, at x = 5,
  // is an error instead of zero.
  EXPECT_EQ(rect.area_right_of(4), 0);
  try {
    (void)rect.area_right_of(5);
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("; x_left: 5.000000; x_top_right: 4.000000; x_bottom_right: 4.000000."),
              std::string::npos);
  }
  // The right side follows x = 4 - y, so right of x = 3 there remains a triangle of base 1 and
  // height 1, with area 0.5.
  EXPECT_EQ(GeneralizedTrapezoid(0, 2, 0, 4, 0, 2).area_right_of(3), 0.5);
  // Slicing at half height takes the new top corners from the slanted sides: 0 + 0.5 and 2 - 0.5.
  const GeneralizedTrapezoid part = GeneralizedTrapezoid(0, 2, 0, 2, 1, 1).slice(0, 1);
  EXPECT_EQ(part.xtl, 0.5);
  EXPECT_EQ(part.xtr, 1.5);
  // The right corners differ by only 5e-7, so the side counts as vertical and yields exactly 2,
  // not the interpolated 2.00000025.
  EXPECT_EQ(GeneralizedTrapezoid(0, 1, 0, 2, 0, 2.0000005).x_right_at(0.5), 2);
  const GeneralizedTrapezoid moving(0, 1, 0, 1, 0, 1);
  const GeneralizedTrapezoid fixed(0, 1, 0.5, 1.5, 0.5, 1.5);
  EXPECT_NEAR(GeneralizedTrapezoid::push_distance(moving, fixed, 1), 1, 1e-12);
  // The shift works in place, so a copy is moved to leave the original as it was. Derived bounds
  // must follow, x_max from 1 to 3, while the area stays 1.
  GeneralizedTrapezoid shifted = moving;
  shifted.shift(2, 3);
  EXPECT_EQ(shifted.x_max, 3);
  EXPECT_EQ(shifted.yt, 4);
  EXPECT_EQ(shifted.area, 1);
}

TEST(GeneralizedTrapezoidChecks, ShiftedCopyIsTheShiftedTrapezoid) {
  // Every value of a shifted copy is that of a copy moved by `shift`, to the bit: slanted sides
  // leaning either way, moves whose sums round, negative and zero moves.
  const GeneralizedTrapezoid shapes[] = {GeneralizedTrapezoid(0, 1, 0, 4, 0, 4), GeneralizedTrapezoid(0.1, 2.7, -1, 3, 0.3, 2.2),
                                         GeneralizedTrapezoid(-5, -2, 1, 1, -3, 4)};
  // Near 1e9 neighbouring doubles lie about 1.2e-7 apart, so the large move loses low digits of
  // the coordinates.
  const std::pair<double, double> moves[] = {{0, 0}, {0.1, 0.2}, {-1e9, 3e-7}, {1.0 / 3.0, -7.25}};
  for (const GeneralizedTrapezoid& t : shapes) {
    for (const auto& [dx, dy] : moves) {
      SCOPED_TRACE(testing::Message() << t.yb << " by " << dx << ", " << dy);
      GeneralizedTrapezoid expected = t;
      expected.shift(dx, dy);
      const GeneralizedTrapezoid got = t.shifted(dx, dy);
      // Pointers to members let one loop compare each listed number. A new numeric field has to be
      // added to this list by hand to be covered. The derived ones, such as area and slopes, would
      // show a difference in the last bit if the two functions obtained them differently.
      for (const auto field : {&GeneralizedTrapezoid::yb, &GeneralizedTrapezoid::yt, &GeneralizedTrapezoid::xbl,
                               &GeneralizedTrapezoid::xbr, &GeneralizedTrapezoid::xtl, &GeneralizedTrapezoid::xtr,
                               &GeneralizedTrapezoid::height, &GeneralizedTrapezoid::width_bottom,
                               &GeneralizedTrapezoid::width_top, &GeneralizedTrapezoid::x_min,
                               &GeneralizedTrapezoid::x_max, &GeneralizedTrapezoid::area,
                               &GeneralizedTrapezoid::a_left, &GeneralizedTrapezoid::a_right})
        EXPECT_EQ(got.*field, expected.*field);
      EXPECT_EQ(got.left_leans_right, expected.left_leans_right);
      EXPECT_EQ(got.left_leans_left, expected.left_leans_left);
      EXPECT_EQ(got.right_leans_right, expected.right_leans_right);
      EXPECT_EQ(got.right_leans_left, expected.right_leans_left);
    }
  }
}

TEST(Writer, DocumentKeysAndErrors) {
  Writer w;
  // Before a shape is appended the document is null, not an object with an empty list.
  EXPECT_TRUE(w.to_json().is_null());
  w.append_shape(build_polygon({{0, 0}, {1, 0}, {1, 1}, {0, 1}}), "Trapezoid");
  const nlohmann::json doc = w.to_json();
  ASSERT_EQ(doc.size(), 1u);
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc["shapes"][0].items()) keys.push_back(k);
  // The default nlohmann::json object is a sorted map, so keys come out alphabetically whatever
  // order the writer sets them in.
  EXPECT_EQ(keys, (std::vector<std::string>{"elements", "is_path", "label", "type"}));
  // The parent directory does not exist, so the file cannot be opened, and the writer must report
  // that by throwing.
  EXPECT_THROW(w.write_json("/nonexistent-dir/x.json"), std::runtime_error);
  EXPECT_NO_THROW(w.write_json(""));
}

}  // namespace
}  // namespace shape
