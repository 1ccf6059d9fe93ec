// No-fit polygons of convex pairs and the convex hull.
#include "nesting_geometry/no_fit.hpp"

#include <gtest/gtest.h>

namespace nesting_geometry {
namespace {

const IntegerPolygon kUnit{"u", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
const IntegerPolygon kL{"l", {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}};

TEST(PairNoFitPolygon, UnitSquaresWithAndWithoutClearance) {
  const auto plain = pair_no_fit_polygon(kUnit, kUnit, 0);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->points, (std::vector<Point>{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}));
  EXPECT_EQ(plain->id, "nfp:u:u:clearance:0");
  const auto wide = pair_no_fit_polygon(kUnit, kUnit, 2);
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(wide->points, (std::vector<Point>{{-3, -3}, {3, -3}, {3, 3}, {-3, 3}}));
  const IntegerPolygon a{"a", kUnit.points}, b{"b", kUnit.points};
  EXPECT_EQ(pair_no_fit_polygon(a, b, 5)->id, "nfp:a:b:clearance:5");
}

TEST(PairNoFitPolygon, RefusalsInOrder) {
  struct Row {
    const char* name;
    IntegerPolygon a, b;
    std::uint64_t clearance;
    std::string text;
  };
  const Row rows[] = {
      {"both concave names A", kL, IntegerPolygon{"l2", kL.points}, 0, "polygon must be convex: l"},
      {"concave B", kUnit, IntegerPolygon{"l2", kL.points}, 0, "polygon must be convex: l2"},
      {"clearance beyond the limit", kUnit, kUnit, 1000000001, "integer polygon arithmetic overflow"},
      {"invalid A first", IntegerPolygon{"x", {{0, 0}, {1, 0}}}, kL, 0,
       "invalid polygon: x (polygon must contain at least three vertices; polygon area must be non-zero)"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const auto n = pair_no_fit_polygon(r.a, r.b, r.clearance);
    ASSERT_FALSE(n.has_value());
    EXPECT_EQ(fmt_polygon_error(n.error()), r.text);
  }
  EXPECT_TRUE(pair_no_fit_polygon(kUnit, kUnit, 1000000000).has_value());
}

TEST(PairNoFitPolygon, CollinearSideVertexIsConvexAndLeavesNoMiddlePoint) {
  const IntegerPolygon a{"a", {{0, 0}, {1, 0}, {2, 0}, {2, 2}, {0, 2}}};
  const auto n = pair_no_fit_polygon(a, kUnit, 0);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(n->points, (std::vector<Point>{{-1, -1}, {2, -1}, {2, 2}, {-1, 2}}));
}

TEST(PairNoFitPolygon, ReachesThreeTimesTheLimitAtTheExtremes) {
  const std::int64_t m = 1000000000;
  const IntegerPolygon a{"a", {{0, 0}, {m, 0}, {m, m}}};
  const IntegerPolygon b{"b", {{-m, -m}, {0, -m}, {0, 0}}};
  const auto n = pair_no_fit_polygon(a, b, m);
  ASSERT_TRUE(n.has_value());
  std::int64_t top = 0;
  for (auto p : n->points) top = std::max(top, p.x);
  EXPECT_EQ(top, 3 * m);
}

TEST(ConvexHullPoints, Cases) {
  std::vector<Point> grid;
  for (int x = -1; x <= 1; ++x)
    for (int y = -1; y <= 1; ++y) grid.push_back({x, y});
  EXPECT_EQ(convex_hull_points(grid), (std::vector<Point>{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}));
  EXPECT_EQ(convex_hull_points(std::vector<Point>{{2, 3}, {2, 3}}), (std::vector<Point>{{2, 3}}));
  EXPECT_EQ(convex_hull_points(std::vector<Point>{{4, 4}, {0, 0}, {2, 2}}), (std::vector<Point>{{0, 0}, {4, 4}}));
  EXPECT_EQ(convex_hull_points(std::vector<Point>{{7, 7}}), (std::vector<Point>{{7, 7}}));
  EXPECT_TRUE(convex_hull_points(std::vector<Point>{}).empty());
  EXPECT_EQ(convex_hull_points(std::vector<Point>{{0, 0}, {4, 0}, {0, 4}, {1, 1}, {4, 0}}),
            (std::vector<Point>{{0, 0}, {4, 0}, {0, 4}}));
  constexpr auto lo = std::numeric_limits<std::int64_t>::min();
  constexpr auto hi = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(convex_hull_points(std::vector<Point>{{lo, lo}, {hi, lo}, {0, 0}, {hi, hi}, {lo, hi}}),
            (std::vector<Point>{{lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}}));
}

}  // namespace
}  // namespace nesting_geometry
