// No-fit polygons of convex pairs and the convex hull.
#include "nesting_geometry/no_fit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "outlines.hpp"

namespace nesting_geometry {
namespace {

using namespace test_outlines;

const IntegerPolygon kUnit{"u", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
// The vertex (1, 1) turns inward, which makes this the concave operand in the refusal cases.
const IntegerPolygon kL{"l", {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}};

TEST(PairNoFitPolygon, UnitSquaresWithAndWithoutClearance) {
  const auto plain = pair_no_fit_polygon(kUnit, kUnit, 0);
  ASSERT_TRUE(plain.has_value());
  // The result covers the differences a - b: with both squares spanning 0 to 1, each axis runs
  // from -1 to 1. A clearance of 2 adds a square reaching 2 each way, giving -3 to 3 with sharp
  // corners, not rounded ones.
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
  // The ids differ even where the points are the same, so the message reveals which operand was
  // refused. In the last row A is invalid and B is concave, and the invalid outline is the one
  // reported. Its message joins both faults of a two-point outline.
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
  // The clearance limit is inclusive: 1000000000 passes, and one more is refused as overflow.
  EXPECT_TRUE(pair_no_fit_polygon(kUnit, kUnit, 1000000000).has_value());
}

TEST(PairNoFitPolygon, CollinearSideVertexIsConvexAndLeavesNoMiddlePoint) {
  // (1, 0) lies on the bottom side, so the turn there is zero. The convexity check has to accept
  // that, and the result must still have just its four corners.
  const IntegerPolygon a{"a", {{0, 0}, {1, 0}, {2, 0}, {2, 2}, {0, 2}}};
  const auto n = pair_no_fit_polygon(a, kUnit, 0);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(n->points, (std::vector<Point>{{-1, -1}, {2, -1}, {2, 2}, {-1, 2}}));
}

TEST(PairNoFitPolygon, ReachesThreeTimesTheLimitAtTheExtremes) {
  const std::int64_t m = 1000000000;
  const IntegerPolygon a{"a", {{0, 0}, {m, 0}, {m, m}}};
  const IntegerPolygon b{"b", {{-m, -m}, {0, -m}, {0, 0}}};
  // The largest x is m from A, plus m from subtracting B's -m, plus m of clearance. Results may
  // therefore exceed the limit on input coordinates and do not fit 32 bits. The result spans 4 * m
  // in x, and a product of two such lengths, 1.6e19, is beyond int64, so orientation tests on
  // these points need wider arithmetic.
  const auto n = pair_no_fit_polygon(a, b, m);
  ASSERT_TRUE(n.has_value());
  std::int64_t top = 0;
  for (auto p : n->points) top = std::max(top, p.x);
  EXPECT_EQ(top, 3 * m);
}

// The no-fit polygon as the hull of every candidate a - b + s.
std::vector<Point> all_pairs_hull(const IntegerPolygon& a, const IntegerPolygon& b, std::int64_t c) {
  std::vector<Point> square{{0, 0}};
  if (c > 0) square = {{-c, -c}, {c, -c}, {c, c}, {-c, c}};
  std::vector<Point> all;
  for (const auto& p : a.points)
    for (const auto& q : b.points)
      for (const auto& s : square) all.push_back({p.x - q.x + s.x, p.y - q.y + s.y});
  return convex_hull_points(all);
}

// Built from the two outlines' edges, the polygon is the hull of every candidate, whatever the
// outlines' orientation, start, collinear side points and clearance.
TEST(PairNoFitPolygon, EqualsTheHullOfEveryCandidate) {
  // The fixed seed makes a failing round repeatable from its number in the trace.
  std::mt19937_64 rng(2026);
  const auto outline = [&](const std::string& id) {
    const auto n = static_cast<std::int64_t>(3 + rng() % 200);
    const auto r = static_cast<std::int64_t>(20000 + rng() % 2000000);
    auto points = round_outline(n, r, static_cast<std::int64_t>(rng() % 1000000) - 500000,
                                static_cast<std::int64_t>(rng() % 1000000) - 500000,
                                static_cast<double>(rng() % 1000) / 100.0);
    // These steps alter the list of points but not the shape: some outlines gain points along
    // their sides, about half are reversed, and all of them start at a random vertex. The result
    // must not depend on any of this.
    if (rng() % 3 == 0) points = with_side_midpoints(points, 2);
    if (rng() % 2 == 0) std::reverse(points.begin(), points.end());
    std::rotate(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(rng() % points.size()), points.end());
    return IntegerPolygon{id, std::move(points)};
  };
  const std::uint64_t clearances[] = {0, 1, 7, 25000};
  for (int round = 0; round < 80; ++round) {
    SCOPED_TRACE(round);
    const IntegerPolygon a = outline("a"), b = outline("b");
    // The four clearances take turns, so each is tried in 20 of the 80 rounds.
    const std::uint64_t c = clearances[round % 4];
    const auto n = pair_no_fit_polygon(a, b, c);
    ASSERT_TRUE(n.has_value()) << n.error().message();
    EXPECT_EQ(n->points, all_pairs_hull(a, b, static_cast<std::int64_t>(c)));
    EXPECT_EQ(n->id, "nfp:a:b:clearance:" + std::to_string(c));
  }
  // A triangle against a square and a square against itself, at every start vertex.
  const IntegerPolygon tri{"t", {{0, 0}, {6, 0}, {0, 3}}};
  for (std::size_t k = 0; k < 4; ++k) {
    IntegerPolygon sq{"s", {{0, 0}, {4, 0}, {4, 4}, {0, 4}}};
    std::rotate(sq.points.begin(), sq.points.begin() + static_cast<std::ptrdiff_t>(k), sq.points.end());
    EXPECT_EQ(pair_no_fit_polygon(tri, sq, 0)->points, all_pairs_hull(tri, sq, 0));
    EXPECT_EQ(pair_no_fit_polygon(sq, tri, 2)->points, all_pairs_hull(sq, tri, 2));
    EXPECT_EQ(pair_no_fit_polygon(sq, sq, 0)->points, all_pairs_hull(sq, sq, 0));
  }
}

// Two outlines of 4,000 vertices form their no-fit polygon from 8,000 candidates (32,000 with a
// clearance), not from all 16 million pairs, and look at the stop every 4,096 of them: a stop
// that answers true ends the build at that look, with nothing.
TEST(PairNoFitPolygon, LargeOutlinesFormOnlyTheirSumsAndStopAtTheNextLook) {
  const IntegerPolygon a{"a", round_outline(4000, 100000000, 0, 0)};
  // The last argument makes this outline differ from the first. Sides pointing the same way would
  // merge, so a result of 4000 + 4000 = 8000 vertices means that no two did.
  const IntegerPolygon b{"b", round_outline(4000, 100000000, 0, 0, 0.3)};
  std::uint64_t looks = 0;
  // The result has two layers: the outer one holds an error or a value, and the inner one is empty
  // when the stop ended the build. Both must be checked before the polygon is used.
  const auto counted = pair_no_fit_polygon_until(a, b, 0, [&] {
    ++looks;
    return false;
  });
  ASSERT_TRUE(counted.has_value() && counted->has_value());
  // 8000 candidates contain one full block of 4096, hence one look. With a clearance there are
  // 32000, which contain seven full blocks.
  EXPECT_EQ(looks, 1u);
  EXPECT_EQ((*counted)->points.size(), 8000u);
  looks = 0;
  ASSERT_TRUE(pair_no_fit_polygon_until(a, b, 5, [&] {
                ++looks;
                return false;
              }).value().has_value());
  EXPECT_EQ(looks, 7u);
  looks = 0;
  // The third look comes after 3 * 4096 = 12288 candidates. The count staying at 3 shows that the
  // stop is not asked again once it has answered true.
  const auto stopped = pair_no_fit_polygon_until(a, b, 5, [&] { return ++looks == 3; });
  ASSERT_TRUE(stopped.has_value());
  // Being stopped is not an error: the outer result still has a value, and the inner one is empty.
  EXPECT_FALSE(stopped->has_value());
  EXPECT_EQ(looks, 3u);
}

TEST(ConvexHullPoints, Cases) {
  std::vector<Point> grid;
  for (int x = -1; x <= 1; ++x)
    for (int y = -1; y <= 1; ++y) grid.push_back({x, y});
  // The centre and the four side midpoints of the grid are dropped. The hull starts at the point
  // with the smallest x, then the smallest y, and runs counterclockwise with y pointing up.
  EXPECT_EQ(convex_hull_points(grid), (std::vector<Point>{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}));
  // Degenerate input gives a shorter list, not an error: equal points collapse to one, points on a
  // line leave the two ends, and no points give an empty hull. Callers cannot count on three
  // vertices.
  EXPECT_EQ(convex_hull_points(std::vector<Point>{{2, 3}, {2, 3}}), (std::vector<Point>{{2, 3}}));
  EXPECT_EQ(convex_hull_points(std::vector<Point>{{4, 4}, {0, 0}, {2, 2}}), (std::vector<Point>{{0, 0}, {4, 4}}));
  EXPECT_EQ(convex_hull_points(std::vector<Point>{{7, 7}}), (std::vector<Point>{{7, 7}}));
  EXPECT_TRUE(convex_hull_points(std::vector<Point>{}).empty());
  EXPECT_EQ(convex_hull_points(std::vector<Point>{{0, 0}, {4, 0}, {0, 4}, {1, 1}, {4, 0}}),
            (std::vector<Point>{{0, 0}, {4, 0}, {0, 4}}));
  constexpr auto lo = std::numeric_limits<std::int64_t>::min();
  constexpr auto hi = std::numeric_limits<std::int64_t>::max();
  // Coordinate differences here reach 2^64 - 1, which int64 cannot hold, and their products come
  // close to 2^128, beyond a signed 128-bit integer. The turn test has to be exact even at that
  // size, and (0, 0) must still be recognised as an inner point.
  EXPECT_EQ(convex_hull_points(std::vector<Point>{{lo, lo}, {hi, lo}, {0, 0}, {hi, hi}, {lo, hi}}),
            (std::vector<Point>{{lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}}));
}

}  // namespace
}  // namespace nesting_geometry
