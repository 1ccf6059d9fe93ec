// Properties on random simple polygons, against Boost.Geometry as an independent oracle (tests
// only): the pair test agrees with the true outlines' overlap and distance, the absolute test
// agrees with the prepared one, and a convex pair's no-fit polygon holds exactly the colliding
// translations.
#include <gtest/gtest.h>

// The oracle's own headers warn under this project's flags.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/geometry.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>
#include <cmath>
#include <random>

#include "nesting_geometry/collision.hpp"
#include "nesting_geometry/no_fit.hpp"
#include "nesting_geometry/normalization.hpp"
#include "outlines.hpp"

namespace nesting_geometry {
namespace {

namespace bg = boost::geometry;
using BPoint = bg::model::d2::point_xy<double>;
using BPolygon = bg::model::polygon<BPoint, false>;  // counter-clockwise

BPolygon to_boost(const IntegerPolygon& p, Point shift) {
  BPolygon out;
  for (const auto& v : p.points) {
    bg::append(out.outer(), BPoint(static_cast<double>(v.x + shift.x), static_cast<double>(v.y + shift.y)));
  }
  bg::correct(out);
  return out;
}

IntegerPolygon shifted(const IntegerPolygon& p, Point by) { return *rotate_polygon_quarter_turns(p, QuarterTurn{0}, by.x, by.y); }

// The prepared triangles moved by `by`.
std::vector<PolygonTriangle> moved_triangles(const PreparedPolygon& p, Point by) {
  std::vector<PolygonTriangle> list;
  for (const auto& t : p.triangles)
    list.push_back({{t.a.x + by.x, t.a.y + by.y}, {t.b.x + by.x, t.b.y + by.y}, {t.c.x + by.x, t.c.y + by.y}});
  return list;
}

// A star-shaped polygon around (c, c): sorted random angles, random radii, rounded to the grid;
// kept only when it is a valid polygon.
std::optional<IntegerPolygon> random_simple(std::mt19937_64& rng, const std::string& id) {
  const int n = 3 + static_cast<int>(rng() % 7);
  std::uniform_real_distribution<double> angle(0.0, 2 * M_PI), radius(1.0, 6.0);
  std::vector<double> angles(n);
  for (auto& a : angles) a = angle(rng);
  std::sort(angles.begin(), angles.end());
  IntegerPolygon p{id, {}};
  for (double a : angles) {
    const double r = radius(rng);
    p.points.push_back({static_cast<std::int64_t>(std::lround(6 + r * std::cos(a))),
                        static_cast<std::int64_t>(std::lround(6 + r * std::sin(a)))});
  }
  if (!validate_integer_polygon(p).valid) return std::nullopt;
  return p;
}

TEST(CollisionProperty, PairTestAgreesWithTheTrueOutlines) {
  std::mt19937_64 rng(424242);
  int overlapping = 0, touching = 0, clear_at_distance = 0, compared = 0;
  for (int iter = 0; iter < 6000; ++iter) {
    const auto a = random_simple(rng, "a");
    const auto b = random_simple(rng, "b");
    if (!a || !b) continue;
    const auto pa = prepare_polygon(*a);
    const auto pb = prepare_polygon(*b);
    ASSERT_TRUE(pa.has_value() && pb.has_value());
    const Point ta{static_cast<std::int64_t>(rng() % 5), static_cast<std::int64_t>(rng() % 5)};
    const Point tb{static_cast<std::int64_t>(rng() % 13) - 2, static_cast<std::int64_t>(rng() % 13) - 2};
    const BPolygon ba = to_boost(*a, ta), bb = to_boost(*b, tb);
    std::vector<BPolygon> common;
    bg::intersection(ba, bb, common);
    double area = 0;
    for (const auto& c : common) area += bg::area(c);
    const bool truly_overlap = area > 1e-7;
    const double distance = bg::distance(ba, bb);
    for (std::uint64_t clearance : {0, 1, 2, 3}) {
      if (!truly_overlap && clearance > 0 && std::abs(distance - static_cast<double>(clearance)) < 1e-9) {
        // Exactly at the clearance: the exact test must accept; the oracle's rounding cannot tell.
        const auto clear = exact_polygon_pair_clear(*pa, ta.x, ta.y, *pb, tb.x, tb.y, clearance);
        ASSERT_TRUE(clear.has_value());
        EXPECT_TRUE(*clear);
        continue;
      }
      const bool expected = !truly_overlap && (clearance == 0 || distance >= static_cast<double>(clearance));
      const auto clear = exact_polygon_pair_clear(*pa, ta.x, ta.y, *pb, tb.x, tb.y, clearance);
      ASSERT_TRUE(clear.has_value());
      ASSERT_EQ(*clear, expected) << "iteration " << iter << " clearance " << clearance << " area " << area
                                  << " distance " << distance;
      // The absolute test on the placed polygons answers the same.
      const auto absolute = polygons_clear(shifted(*a, ta), shifted(*b, tb), clearance);
      ASSERT_TRUE(absolute.has_value());
      ASSERT_EQ(*absolute, *clear);
      // So does it with the prepared triangles moved along instead of triangulating again.
      const auto moved_a = moved_triangles(*pa, ta), moved_b = moved_triangles(*pb, tb);
      const auto given = polygons_clear(shifted(*a, ta), &moved_a, shifted(*b, tb), &moved_b, clearance);
      ASSERT_TRUE(given.has_value());
      ASSERT_EQ(*given, *clear);
      ++compared;
    }
    const auto ov = prepared_pair_overlaps(*pa, ta.x, ta.y, *pb, tb.x, tb.y);
    ASSERT_TRUE(ov.has_value());
    ASSERT_EQ(*ov, truly_overlap);
    ASSERT_EQ(polygons_overlap(shifted(*a, ta), shifted(*b, tb)), ov);
    if (truly_overlap) ++overlapping;
    else if (distance == 0) ++touching;
    else ++clear_at_distance;
  }
  EXPECT_GT(compared, 10000);
  EXPECT_GT(overlapping, 300);
  EXPECT_GT(touching, 100);
  EXPECT_GT(clear_at_distance, 300);
}

std::optional<IntegerPolygon> random_convex(std::mt19937_64& rng, const std::string& id) {
  std::vector<Point> pts;
  const int n = 3 + static_cast<int>(rng() % 6);
  for (int i = 0; i < n; ++i) pts.push_back({static_cast<std::int64_t>(rng() % 7), static_cast<std::int64_t>(rng() % 7)});
  IntegerPolygon p{id, convex_hull_points(pts)};
  if (p.points.size() < 3) return std::nullopt;
  return p;
}

// Strictly inside / on the boundary of a counter-clockwise convex polygon.
int convex_side(const std::vector<Point>& hull, Point t) {
  bool boundary = false;
  for (std::size_t i = 0; i < hull.size(); ++i) {
    const Point a = hull[i], b = hull[(i + 1) % hull.size()];
    const i128 c = i128{b.x - a.x} * (t.y - a.y) - i128{b.y - a.y} * (t.x - a.x);
    if (c < 0) return -1;
    if (c == 0) boundary = true;
  }
  return boundary ? 0 : 1;
}

TEST(NoFitProperty, ConvexPairHoldsExactlyTheCollidingTranslations) {
  std::mt19937_64 rng(99);
  int inside = 0, boundary = 0, outside = 0;
  for (int iter = 0; iter < 400; ++iter) {
    const auto a = random_convex(rng, "a");
    const auto b = random_convex(rng, "b");
    if (!a || !b) continue;
    const std::uint64_t clearance = rng() % 3;
    const auto nfp = pair_no_fit_polygon(*a, *b, clearance);
    ASSERT_TRUE(nfp.has_value()) << nfp.error().message();
    // With a clearance the fixed polygon grows by the clearance square.
    std::vector<Point> grown;
    const auto c = static_cast<std::int64_t>(clearance);
    for (auto p : a->points) {
      for (auto s : std::vector<Point>{{-c, -c}, {c, -c}, {c, c}, {-c, c}}) grown.push_back({p.x + s.x, p.y + s.y});
    }
    const auto fixed = prepare_polygon({"grown", convex_hull_points(grown)});
    const auto moving = prepare_polygon(*b);
    ASSERT_TRUE(fixed.has_value() && moving.has_value());
    for (std::int64_t x = -12; x <= 12; ++x) {
      for (std::int64_t y = -12; y <= 12; ++y) {
        const int side = convex_side(nfp->points, {x, y});
        const auto overlaps = prepared_pair_overlaps(*fixed, 0, 0, *moving, x, y);
        ASSERT_TRUE(overlaps.has_value());
        ASSERT_EQ(*overlaps, side > 0) << "iteration " << iter << " at " << x << "," << y;
        if (side == 0) {
          // On the boundary the pair touches: some edges share a point.
          bool touch = false;
          for (const auto& e : fixed->edges) {
            for (const auto& f : moving->edges) {
              touch = touch || segments_intersect(e.start, e.end, {f.start.x + x, f.start.y + y}, {f.end.x + x, f.end.y + y});
            }
          }
          ASSERT_TRUE(touch) << "iteration " << iter << " at " << x << "," << y;
          ++boundary;
        }
        (side > 0 ? inside : outside) += side != 0;
      }
    }
  }
  EXPECT_GT(inside, 1000);
  EXPECT_GT(boundary, 500);
  EXPECT_GT(outside, 1000);
}

// Large convex pairs, whose placed test walks the extents around both outlines, answer as the
// scan of every point along every edge normal does: near touching, overlapping and apart, with
// collinear side points, and clockwise outlines (which take the scan).
TEST(CollisionProperty, LargeConvexPairsAnswerAsTheFullAxisScan) {
  std::mt19937_64 rng(5150);
  const auto outline = [&](const std::string& id, std::int64_t r) {
    const auto n = static_cast<std::int64_t>(24 + rng() % 120);
    const double phase = static_cast<double>(rng() % 628) / 100.0;
    std::vector<Point> pts = test_outlines::round_outline(n, r, 0, 0, phase);
    if (rng() % 3 == 0) pts = test_outlines::with_side_midpoints(pts, 3);
    if (rng() % 5 == 0) std::reverse(pts.begin(), pts.end());
    return IntegerPolygon{id, std::move(pts)};
  };
  int overlapping = 0, apart = 0, walked = 0, touching = 0;
  for (int iter = 0; iter < 1500; ++iter) {
    const IntegerPolygon a = outline("a", 4000 + static_cast<std::int64_t>(rng() % 3000));
    const IntegerPolygon b = outline("b", 4000 + static_cast<std::int64_t>(rng() % 3000));
    const auto pa = prepare_polygon(a);
    const auto pb = prepare_polygon(b);
    ASSERT_TRUE(pa.has_value() && pb.has_value());
    if (pa->convex && pb->convex && signed_area_twice(a.points) > 0 && signed_area_twice(b.points) > 0) ++walked;
    // B's centre at about the distance where the two first touch, in a random direction.
    const double t = static_cast<double>(rng() % 6283) / 1000.0;
    const double d = static_cast<double>(pa->bounds.max_x - pa->bounds.min_x + pb->bounds.max_x - pb->bounds.min_x) / 2.0 +
                     static_cast<double>(rng() % 600) - 450.0;
    const Point ta{static_cast<std::int64_t>(rng() % 2000), static_cast<std::int64_t>(rng() % 2000)};
    const Point tb{ta.x + std::llround(d * std::cos(t)), ta.y + std::llround(d * std::sin(t))};
    const auto ov = prepared_pair_overlaps(*pa, ta.x, ta.y, *pb, tb.x, tb.y);
    ASSERT_TRUE(ov.has_value());
    const bool scanned = pa->convex && pb->convex ? !convex_polygons_separated(shifted(a, ta).points, shifted(b, tb).points)
                                                  : *polygons_overlap(shifted(a, ta), shifted(b, tb));
    ASSERT_EQ(*ov, scanned) << "iteration " << iter;
    (*ov ? overlapping : apart) += 1;
    // At a vertex of the no-fit polygon the pair touches: apart for both tests.
    if (!pa->convex || !pb->convex) continue;
    const auto nfp = pair_no_fit_polygon(a, b, 0);
    ASSERT_TRUE(nfp.has_value());
    const Point v = nfp->points[rng() % nfp->points.size()];
    const Point tv{ta.x + v.x, ta.y + v.y};
    const auto touch = prepared_pair_overlaps(*pa, ta.x, ta.y, *pb, tv.x, tv.y);
    ASSERT_TRUE(touch.has_value());
    EXPECT_FALSE(*touch) << "iteration " << iter;
    EXPECT_TRUE(convex_polygons_separated(shifted(a, ta).points, shifted(b, tv).points));
    ++touching;
  }
  EXPECT_GT(walked, 900);
  EXPECT_GT(overlapping, 300);
  EXPECT_GT(apart, 300);
  EXPECT_GT(touching, 900);
}

// Two combs of a hundred teeth (thousands of triangle pairs, which the pair test sweeps by their
// left ends) answer as every triangle pair compared one by one, interlocked, touching and apart.
TEST(CollisionProperty, LargeTriangleListsAnswerAsEveryPairCompared) {
  const IntegerPolygon a{"comb", test_outlines::comb(100)};
  const auto ta = triangulate_polygon(a);
  ASSERT_TRUE(ta.has_value());
  int overlapping = 0, apart = 0;
  for (std::int64_t dx = -3; dx <= 5; ++dx) {
    for (const std::int64_t dy : {-21, -20, -15, -5, 0, 4, 5, 6, 15, 19, 20, 21}) {
      const auto moved = shifted(a, {dx, dy});
      const auto tb = triangulate_polygon(moved);
      ASSERT_TRUE(tb.has_value());
      ASSERT_GE(ta->size() * tb->size(), 4096u);
      bool expected = false;
      for (const auto& s : *ta)
        for (const auto& t : *tb) expected = expected || any_triangle_pair_overlaps({&s, 1}, {&t, 1});
      ASSERT_EQ(any_triangle_pair_overlaps(*ta, *tb), expected) << dx << "," << dy;
      ASSERT_EQ(any_triangle_pair_overlaps(*tb, *ta), expected) << dx << "," << dy;
      (expected ? overlapping : apart) += 1;
    }
  }
  EXPECT_GT(overlapping, 20);
  EXPECT_GT(apart, 10);
}

}  // namespace
}  // namespace nesting_geometry
