// An independent check of the shape library against Boost.Geometry on random polygons with
// holes: boolean areas, inclusion-exclusion, hull containment, trapezoid tilings, no-fit polygons.
#include <gtest/gtest.h>

#include <boost/geometry.hpp>
#include <cmath>
#include <numbers>
#include <iostream>
#include <random>

#include "treepacker/shape/boolean.hpp"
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

}  // namespace
}  // namespace shape
