// An independent check of the shape library against Boost.Geometry on random polygons with
// holes: boolean areas, inclusion-exclusion, hull containment, trapezoid tilings, no-fit polygons.
#include <gtest/gtest.h>

#include <boost/geometry.hpp>
#include <cmath>
#include <numbers>
#include <iostream>
#include <random>

#include "treepacker/shape/boolean.hpp"
#include "treepacker/shape/convex_hull.hpp"
#include "treepacker/shape/no_fit_polygon.hpp"
#include "treepacker/shape/trapezoidation.hpp"
#include "oracle_support.hpp"

namespace shape {
namespace {

namespace bg = boost::geometry;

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
    EXPECT_NEAR(u + i, area_a + area_b, tol);
    EXPECT_NEAR(d + i, area_a, tol);
    ++checked;
    if (::testing::Test::HasFailure()) {
      std::cout << "A " << a.to_json().dump() << "\nB " << b.to_json().dump() << "\n";
      break;
    }
  }
  EXPECT_EQ(checked, 1500);
}

// The hull holds every vertex, and is what the oracle calls the hull (by area).
TEST(Oracle, HullContainsEveryVertex) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 1000; ++round) {
    SCOPED_TRACE(round);
    const ShapeWithHoles s = oracle::random_shape_with_holes(rng, 0, 0);
    const Shape hull = convex_hull(s.shape);
    ASSERT_TRUE(hull.is_convex());
    for (const ShapeElement& e : s.shape.elements) ASSERT_TRUE(hull.contains(e.start, false));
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
    for (int k = 0; k < 50; ++k) {
      const Point p{coordinate(rng), coordinate(rng)};
      int inside = 0;
      bool on_boundary = false;
      for (const Shape& t : outlines) {
        if (t.contains(p, true)) ++inside;
        else if (t.contains(p, false)) on_boundary = true;
      }
      if (on_boundary || (s.contains(p, false) && !s.contains(p, true))) continue;
      ASSERT_EQ(inside, s.contains(p, true) ? 1 : 0) << p.to_string();
    }
  }
}

// The general no-fit polygon holds strictly exactly the translations at which the orbiting shape
// overlaps the fixed one with positive area (sampled; samples on the boundary are skipped).
TEST(Oracle, NoFitPolygonMatchesSampledOverlap) {
  std::mt19937_64 rng(13);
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
      if (loosely != strictly) continue;
      if (overlap > 0 && overlap < 1e-3) continue;
      ASSERT_EQ(strictly, overlap > 0) << t.to_string() << " overlap " << overlap;
      ++decided;
    }
  }
  EXPECT_GT(decided, 5000);
}

}  // namespace
}  // namespace shape
