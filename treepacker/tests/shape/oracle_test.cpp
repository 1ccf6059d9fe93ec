// An independent check of the shape library against Boost.Geometry on random polygons with
// holes: boolean areas, inclusion-exclusion, hull containment, trapezoid tilings, no-fit polygons.
#include <gtest/gtest.h>

#include <boost/geometry.hpp>
#include <cmath>
#include <numbers>
#include <iostream>
#include <random>

#include <nlohmann/json.hpp>

#include "treepacker/shape/boolean.hpp"
#include "treepacker/shape/convex_hull.hpp"
#include "treepacker/shape/no_fit_polygon.hpp"
#include "treepacker/shape/trapezoidation.hpp"
#include "oracle_support.hpp"

namespace shape {
namespace {

namespace bg = boost::geometry;

// Draws random shapes from generators with fixed seeds, runs a library operation on them and
// compares the outcome with an independent answer. For booleans and hulls that answer is an area
// from Boost.Geometry, fed the same shapes through the `oracle::to_boost` conversions. Trapezoids
// are held against the shape's own area and point tests, and no-fit polygons against Boost
// overlaps at sampled translations. The tests share no state: each owns its generator, so a
// failing round, named by `SCOPED_TRACE`, comes back on the next run as long as the order of draws
// stays the same.
TEST(Oracle, BooleanAreasAgreeWithTheOracle) {
  std::mt19937_64 rng(20261215);
  int checked = 0;
  for (int round = 0; round < 1500; ++round) {
    SCOPED_TRACE(round);
    const ShapeWithHoles a = oracle::random_shape_with_holes(rng, 0, 0);
    std::uniform_real_distribution<double> offset(-6, 6);
    const ShapeWithHoles b = oracle::random_shape_with_holes(rng, offset(rng), offset(rng));
    const oracle::MultiPolygon ma = oracle::to_boost(a);
    const oracle::MultiPolygon mb = oracle::to_boost(b);
    oracle::MultiPolygon mu, mi, md;
    bg::union_(ma, mb, mu);
    bg::intersection(ma, mb, mi);
    bg::difference(ma, mb, md);
    const double scale = bg::area(ma) + bg::area(mb);
    // The tolerance grows with the input: areas of 150 and 150 allow an error of 3e-4.
    const double tol = 1e-6 * scale;

    const double area_a = a.compute_area();
    const double area_b = b.compute_area();
    ASSERT_NEAR(area_a, bg::area(ma), tol);
    const double u = oracle::total_area(compute_union({a, b}));
    const double i = oracle::total_area(compute_intersection({a, b}));
    const double d = oracle::total_area(compute_difference({a}, {b}));
    EXPECT_NEAR(u, bg::area(mu), tol);
    EXPECT_NEAR(i, bg::area(mi), tol);
    EXPECT_NEAR(d, bg::area(md), tol);
    // These two identities use the library's results alone. Areas 100 and 80 with 30 in common
    // give a union of 150 and a difference of 70: 150 + 30 = 100 + 80, and 70 + 30 = 100.
    EXPECT_NEAR(u + i, area_a + area_b, tol);
    EXPECT_NEAR(d + i, area_a, tol);
    ++checked;
    // The EXPECT checks above let the round go on, so the failing pair can be printed as JSON
    // before the loop stops.
    if (::testing::Test::HasFailure()) {
      std::cout << "A " << a.to_json().dump() << "\nB " << b.to_json().dump() << "\n";
      break;
    }
  }
  EXPECT_EQ(checked, 1500);
}

// Rectangles on an integer grid: shared edges, collinear overlaps and touching corners abound.
TEST(Oracle, GridRectanglesAgreeWithTheOracle) {
  std::mt19937_64 rng(5);
  std::uniform_int_distribution<int> coordinate(0, 8);
  std::uniform_int_distribution<int> count(2, 4);
  for (int round = 0; round < 1000; ++round) {
    SCOPED_TRACE(round);
    std::vector<ShapeWithHoles> shapes;
    oracle::MultiPolygon all;
    const int n = count(rng);
    for (int k = 0; k < n; ++k) {
      int x0 = coordinate(rng), x1 = coordinate(rng), y0 = coordinate(rng), y1 = coordinate(rng);
      // Equal draws would give a rectangle without area. Raising the second before the swap keeps
      // every side at least 1 long: 8 and 8 become 8 to 9.
      if (x0 == x1) ++x1;
      if (y0 == y1) ++y1;
      if (x0 > x1) std::swap(x0, x1);
      if (y0 > y1) std::swap(y0, y1);
      const double X0 = x0, X1 = x1, Y0 = y0, Y1 = y1;
      shapes.push_back({build_polygon({{X0, Y0}, {X1, Y0}, {X1, Y1}, {X0, Y1}}), {}});
      // Boost reads `all` while it writes, so each step needs an output of its own. The first
      // union, with an empty `all`, yields the rectangle itself.
      oracle::MultiPolygon next;
      bg::union_(all, oracle::to_boost(shapes.back()), next);
      all = next;
    }
    const std::vector<ShapeWithHoles> u = compute_union(shapes);
    // Corners are whole numbers from 0 to 9, so the true area is a whole number of at most 81 and
    // the tolerance only has to absorb rounding.
    ASSERT_NEAR(oracle::total_area(u), bg::area(all), 1e-9);
    for (const ShapeWithHoles& s : u) ASSERT_TRUE(s.check());
    oracle::MultiPolygon common, rest;
    // At least two rectangles are drawn, so `shapes[1]` exists and the tail below is not empty.
    bg::intersection(oracle::to_boost(shapes[0]), oracle::to_boost(shapes[1]), common);
    ASSERT_NEAR(oracle::total_area(compute_intersection({shapes[0], shapes[1]})), bg::area(common), 1e-9);
    const std::vector<ShapeWithHoles> tail(shapes.begin() + 1, shapes.end());
    oracle::MultiPolygon others;
    for (const ShapeWithHoles& s : tail) {
      oracle::MultiPolygon next;
      bg::union_(others, oracle::to_boost(s), next);
      others = next;
    }
    // `compute_difference` takes the whole list of subtracted shapes, while Boost takes one
    // geometry, hence the union of the tail first.
    bg::difference(oracle::to_boost(shapes[0]), others, rest);
    ASSERT_NEAR(oracle::total_area(compute_difference({shapes[0]}, tail)), bg::area(rest), 1e-9);
  }
}

// Rings on an integer grid: holes whose sides lie on other shapes' sides or inside them.
TEST(Oracle, GridRingsAgreeWithTheOracle) {
  std::mt19937_64 rng(17);
  std::uniform_int_distribution<int> coordinate(0, 6);
  // The frame is 1 thick on every side, so a side of 3 is the smallest that leaves a hole, 1 wide.
  std::uniform_int_distribution<int> size(3, 6);
  for (int round = 0; round < 1000; ++round) {
    SCOPED_TRACE(round);
    std::vector<ShapeWithHoles> shapes;
    for (int k = 0; k < 2; ++k) {
      const double x0 = coordinate(rng), y0 = coordinate(rng);
      const double w = size(rng), h = size(rng);
      ShapeWithHoles r{build_polygon({{x0, y0}, {x0 + w, y0}, {x0 + w, y0 + h}, {x0, y0 + h}}), {}};
      // With x0 = 2 and w = 5 the outline runs from 2 to 7 and the hole from 3 to 6. The hole is
      // built anticlockwise like the outline; the conversion reverses it for Boost.
      const double hx = x0 + 1, hy = y0 + 1;
      r.holes.push_back(build_polygon({{hx, hy}, {x0 + w - 1, hy}, {x0 + w - 1, y0 + h - 1}, {hx, y0 + h - 1}}));
      shapes.push_back(r);
    }
    const oracle::MultiPolygon a = oracle::to_boost(shapes[0]);
    const oracle::MultiPolygon b = oracle::to_boost(shapes[1]);
    oracle::MultiPolygon mu, mi, md;
    bg::union_(a, b, mu);
    bg::intersection(a, b, mi);
    bg::difference(a, b, md);
    const auto u = compute_union(shapes);
    ASSERT_NEAR(oracle::total_area(u), bg::area(mu), 1e-9);
    for (const ShapeWithHoles& s : u) ASSERT_TRUE(s.check());
    ASSERT_NEAR(oracle::total_area(compute_intersection(shapes)), bg::area(mi), 1e-9);
    ASSERT_NEAR(oracle::total_area(compute_difference({shapes[0]}, {shapes[1]})), bg::area(md), 1e-9);
  }
}

// The hull holds every vertex, and is what the oracle calls the hull (by area).
TEST(Oracle, HullContainsEveryVertex) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 1000; ++round) {
    SCOPED_TRACE(round);
    const ShapeWithHoles s = oracle::random_shape_with_holes(rng, 0, 0);
    const Shape hull = convex_hull(s.shape);
    ASSERT_TRUE(hull.is_convex());
    // The test is not strict because the hull's own corners are among these vertices and lie on
    // its boundary.
    for (const ShapeElement& e : s.shape.elements) ASSERT_TRUE(hull.contains(e.start, false));
    // Holes cannot change a hull, so both sides work from the outline alone.
    oracle::BPolygon outline = oracle::to_boost_polygon({s.shape, {}});
    oracle::BPolygon bhull;
    bg::convex_hull(outline, bhull);
    ASSERT_NEAR(hull.compute_area(), std::abs(bg::area(bhull)), 1e-6 * std::abs(bg::area(bhull)));
  }
}

// Trapezoids cover the shape once: equal areas, and a sampled point strictly inside the shape
// lies in exactly one trapezoid while a point outside lies in none.
TEST(Oracle, TrapezoidsTileTheirShape) {
  std::mt19937_64 rng(11);
  // Outlines reach at most 10 from the origin, so this square also yields points outside the
  // shape.
  std::uniform_real_distribution<double> coordinate(-11, 11);
  for (int round = 0; round < 1000; ++round) {
    SCOPED_TRACE(round);
    const ShapeWithHoles s = oracle::random_shape_with_holes(rng, 0, 0);
    const std::vector<GeneralizedTrapezoid> trapezoids = trapezoidation(s);
    double area = 0;
    std::vector<Shape> outlines;
    for (const GeneralizedTrapezoid& t : trapezoids) {
      area += t.area;
      outlines.push_back(t.to_shape());
    }
    ASSERT_NEAR(area, s.compute_area(), 1e-6 * s.compute_area());
    // Equal areas alone would miss an overlap that makes up for a gap of the same size; counting
    // the trapezoids around sampled points shows both.
    for (int k = 0; k < 50; ++k) {
      const Point p{coordinate(rng), coordinate(rng)};
      int inside = 0;
      bool on_boundary = false;
      for (const Shape& t : outlines) {
        if (t.contains(p, true)) ++inside;
        else if (t.contains(p, false)) on_boundary = true;
      }
      // A point on a side shared by two trapezoids is strictly inside neither, though it may be
      // strictly inside the shape, so the count would be 0 where 1 is expected.
      if (on_boundary || (s.contains(p, false) && !s.contains(p, true))) continue;
      ASSERT_EQ(inside, s.contains(p, true) ? 1 : 0) << p.to_string();
    }
  }
}

// The general no-fit polygon holds strictly exactly the translations at which the orbiting shape
// overlaps the fixed one with positive area (sampled; samples on the boundary are skipped).
TEST(Oracle, NoFitPolygonMatchesSampledOverlap) {
  std::mt19937_64 rng(13);
  // Both shapes reach at most 10 from the origin, so they can overlap only at translations shorter
  // than 20; the range goes beyond that to sample clear misses too.
  std::uniform_real_distribution<double> coordinate(-22, 22);
  int decided = 0;
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE(round);
    const ShapeWithHoles a = oracle::random_shape_with_holes(rng, 0, 0);
    const ShapeWithHoles b = oracle::random_shape_with_holes(rng, 0, 0);
    const std::vector<ShapeWithHoles> nfp = no_fit_polygon(a, b);
    const oracle::MultiPolygon ma = oracle::to_boost(a);
    for (int k = 0; k < 40; ++k) {
      const Point t{coordinate(rng), coordinate(rng)};
      // Each sample shifts a fresh copy, so `t` is the whole translation and not a step from the
      // last one.
      ShapeWithHoles moved = b;
      shape_with_holes_shift(moved, t.x, t.y);
      oracle::MultiPolygon common;
      bg::intersection(ma, oracle::to_boost(moved), common);
      const double overlap = bg::area(common);
      bool strictly = false;
      bool loosely = false;
      for (const ShapeWithHoles& s : nfp) {
        strictly = strictly || s.contains(t, true);
        loosely = loosely || s.contains(t, false);
      }
      // On the boundary the shapes merely touch, and rounding could tip either answer.
      if (loosely != strictly) continue;
      // A sliver this thin means `t` is very near the boundary. An overlap of exactly 0 is still
      // compared.
      if (overlap > 0 && overlap < 1e-3) continue;
      ASSERT_EQ(strictly, overlap > 0) << t.to_string() << " overlap " << overlap;
      ++decided;
    }
  }
  // At most 150 * 40 = 6000 samples are compared. Without this floor the test could pass with
  // nearly all of them skipped.
  EXPECT_GT(decided, 5000);
}

}  // namespace
}  // namespace shape
