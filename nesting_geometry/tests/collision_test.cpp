// Collision primitives: ear clipping, bounds, overlap and clearance cases, their errors.
#include "nesting_geometry/collision.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "nesting_geometry/normalization.hpp"

namespace nesting_geometry {
namespace {

// The corners run counter-clockwise from the origin, so `side` is also both upper bounds. A square
// placed at x = 10 with side 10 spans 10 to 20, which is how the placement rows further down are
// to be read.
IntegerPolygon square(std::string id, std::int64_t side) { return {std::move(id), {{0, 0}, {side, 0}, {side, side}, {0, side}}}; }
// A 20 by 20 outline whose upper right quarter is cut away. The reflex corner is (10, 10), so a
// square of side 10 placed there fills the notch while touching both inner edges.
IntegerPolygon l_shape(std::string id) { return {std::move(id), {{0, 0}, {20, 0}, {20, 10}, {10, 10}, {10, 20}, {0, 20}}}; }

// Zero quarter turns leave only the translation. The result is dereferenced without a check, so
// `by` must be a shift for which the rotation call succeeds.
IntegerPolygon rotate_polygon_shift(const IntegerPolygon& p, Point by) {
  return *rotate_polygon_quarter_turns(p, QuarterTurn{0}, by.x, by.y);
}

// A failed expectation is recorded but does not leave the function, and the dereference still
// follows. Pass only outlines that prepare successfully; tests of refused outlines call
// prepare_polygon directly.
PreparedPolygon prep(IntegerPolygon p) {
  auto r = prepare_polygon(std::move(p));
  EXPECT_TRUE(r.has_value());
  return std::move(*r);
}

TEST(TriangulatePolygon, DropsCollinearVerticesAndClipsFirstEars) {
  const auto t = triangulate_polygon({"p", {{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}}});
  ASSERT_TRUE(t.has_value());
  // With (5, 0) dropped, four corners remain and give two triangles. Each ear is written as
  // previous vertex, tip, next vertex, so the ear at (0, 0) begins with (0, 10). The comparison is
  // by order as well as by content.
  EXPECT_EQ(*t, (std::vector<PolygonTriangle>{{{0, 10}, {0, 0}, {10, 0}}, {{10, 0}, {10, 10}, {0, 10}}}));

  const Point a{0, 0}, b{4, 0}, c{6, 3}, d{2, 6}, e{-2, 3};
  const auto pent = triangulate_polygon({"pent", {a, b, c, d, e}});
  ASSERT_TRUE(pent.has_value());
  // The tips clipped are a and then b, the first vertices still in the list, and c, d, e are what
  // is left. Choosing another ear first would cover the same pentagon but fail here, since the
  // list is compared in order.
  EXPECT_EQ(*pent, (std::vector<PolygonTriangle>{{e, a, b}, {e, b, c}, {c, d, e}}));

  // Clockwise: ears have negative turns; n - 2 triangles.
  const auto cw = triangulate_polygon({"cw", {{0, 0}, {0, 20}, {10, 20}, {10, 10}, {20, 10}, {20, 0}}});
  ASSERT_TRUE(cw.has_value());
  EXPECT_EQ(cw->size(), 4u);

  // Two points cannot form a triangle. Triangulation reports this as its own failure with the
  // polygon's id, not in the form of the validation message that prepare_polygon gives for the
  // crossed outline below.
  const auto flat = triangulate_polygon({"flat", {{0, 0}, {1, 0}}});
  ASSERT_FALSE(flat.has_value());
  EXPECT_EQ(fmt_polygon_error(flat.error()), "polygon triangulation failed: flat");
}

// A comb of `teeth` teeth (4 × teeth vertices, counter-clockwise): every ear after the first
// few is found only past the reflex vertices of the gaps.
IntegerPolygon comb(std::string id, std::int64_t teeth) {
  // The teeth are 2 wide and 4 apart, so the base ends at 4 × teeth - 2. Two teeth give (0,0)
  // (6,0) (6,20) (4,20) (4,5) (2,5) (2,20) (0,20), which is 8 vertices.
  IntegerPolygon p{std::move(id), {{0, 0}, {4 * teeth - 2, 0}}};
  // Going from the rightmost tooth to the leftmost keeps the outline counter-clockwise after the
  // base edge.
  for (std::int64_t i = teeth - 1; i >= 0; --i) {
    p.points.push_back({4 * i + 2, 20});
    p.points.push_back({4 * i, 20});
    // The leftmost tooth has no gap on its left; its side is the closing edge from (0, 20) back to
    // (0, 0).
    if (i > 0) {
      p.points.push_back({4 * i, 5});
      p.points.push_back({4 * i - 2, 5});
    }
  }
  return p;
}

// A stop whose every ask reads the deadline's clock once; the clock passes the deadline at its
// `stop_at`th read (0: never).
struct Asked {
  // The clock is handed over as a plain function, so the count has to live in static members. That
  // makes it shared by every Stop built here: use one at a time and call stop() again before each
  // measured run.
  static inline std::size_t calls = 0;
  static inline std::size_t stop_at = 0;
  static platform::StopInstant now() {
    const auto t0 = platform::StopInstant{} + std::chrono::hours(1000);
    // The increment comes first, so reads count from 1 and a `stop_at` of 0 matches none of them.
    // Only the chosen read lies past the deadline; later ones are early again. Code that ignored
    // the first true would therefore run on, and the count would show it.
    return ++calls == stop_at ? t0 + std::chrono::hours(1) : t0;
  }
  static platform::Stop stop(std::size_t at) {
    // Resetting the count here is what lets a test read `calls` as the asks of one run alone.
    calls = 0;
    stop_at = at;
    return platform::Stop{nullptr, platform::StopInstant{} + std::chrono::hours(1000) + std::chrono::minutes(1),
                          &Asked::now};
  }
};

// The stop is asked before the first ear and after every kStopCheckEars ears; the first true ends
// the triangulation at once, whichever step of the preparation it falls in.
TEST(TriangulatePolygon, AsksTheStopEveryFewEarsAndEndsAtTheFirstTrue) {
  const IntegerPolygon p = comb("comb", 50);
  const std::size_t ears = p.points.size() - 3;  // the last triangle needs no ear
  // Rounded up, because the ask before the first ear opens a group and a last group shorter than
  // kStopCheckEars still has its own ask. The comb of 50 teeth has 200 vertices, hence 197 ears.
  const std::size_t checks = (ears + kStopCheckEars - 1) / kStopCheckEars;

  const platform::Stop whole = Asked::stop(0);
  const auto all = triangulate_polygon(p, &whole);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(Asked::calls, checks);
  EXPECT_EQ(*all, *triangulate_polygon(p));  // asking changes nothing

  // These are the ask before any ear, the one after the first full group, and the last one of the
  // whole run.
  for (const std::size_t at : {std::size_t{1}, std::size_t{2}, checks}) {
    SCOPED_TRACE(at);
    const platform::Stop asked = Asked::stop(at);
    const auto cut = triangulate_polygon(p, &asked);
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(cut.error(), PolygonError::stopped());
    // Equality shows both that the run got as far as the chosen ask and that nothing asked again
    // after the true.
    EXPECT_EQ(Asked::calls, at);
    // A fresh stop is needed, as the run above has used up its count. prepare_polygon has to hand
    // the Stopped error on rather than turn it into a triangulation failure.
    const platform::Stop through_prepare = Asked::stop(at);
    const auto prepared = prepare_polygon(p, &through_prepare);
    ASSERT_FALSE(prepared.has_value());
    EXPECT_EQ(prepared.error().kind, PolygonErrorKind::Stopped);
    EXPECT_EQ(Asked::calls, at);
  }
}

TEST(PreparePolygon, KeepsBoundsConvexityEdgesAndPrecheckErrors) {
  const auto p = prep(l_shape("l"));
  EXPECT_EQ(p.bounds, (BoundingBox{0, 0, 20, 20}));
  EXPECT_FALSE(p.convex);
  EXPECT_EQ(p.edges.size(), 6u);
  // Six vertices with none collinear give 6 - 2 triangles.
  EXPECT_EQ(p.triangles.size(), 4u);
  EXPECT_TRUE(prep(square("s", 10)).convex);
  // The first and third edges cross at (1, 1) and the two lobes cancel to zero area. Both reasons
  // must appear in one message, so validation cannot return at the first it finds.
  const auto bad = prepare_polygon({"bad", {{0, 0}, {2, 2}, {2, 0}, {0, 2}}});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(fmt_polygon_error(bad.error()),
            "invalid polygon: bad (polygon area must be non-zero; polygon edges self-intersect)");
}

TEST(TranslatedBoundsChecked, AcceptsTheLimitAndRefusesOneMore) {
  const auto p = prep(square("s", 10));
  // The limit is 1000000000 and belongs to the accepted range: 999999990 + 10 lands exactly on it.
  // One more on the shift gives 1000000001 and is refused.
  const auto ok = translated_bounds_checked(p, 1000000000 - 10, -5);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, (BoundingBox{999999990, -5, 1000000000, 5}));
  EXPECT_EQ(translated_bounds_checked(p, 1000000000 - 9, 0).error(), PolygonError::overflow());
  // Adding the square's 10 to this shift does not fit in 64 bits, so the sum itself must be
  // guarded, not just compared with the limit afterwards.
  EXPECT_EQ(translated_bounds_checked(p, INT64_MAX, 0).error(), PolygonError::overflow());
  // The lower limit is checked on its own: the upper edge at -999999991 is still in range, but the
  // lower one is one past it.
  EXPECT_EQ(translated_bounds_checked(p, 0, -1000000001).error(), PolygonError::overflow());
}

TEST(PairTests, PlacementCases) {
  const auto sq = prep(square("s", 10));
  const auto small = prep(square("small", 2));
  const auto l = prep(l_shape("l"));
  const auto notch = prep(square("n", 10));
  // `overlaps` is about shared interior and ignores the clearance, while `clear` takes it into
  // account. Both false means that the outlines share no interior but are nearer than the
  // clearance asks.
  struct Row {
    const char* name;
    const PreparedPolygon* a;
    Point at;
    const PreparedPolygon* b;
    Point bt;
    std::uint64_t clearance;
    bool overlaps;
    bool clear;
  };
  // A distance equal to the clearance is clear. From corner (10, 10) to a square placed at (13,
  // 14) the offsets are 3 and 4, so the distance is exactly 5: clearance 5 passes and 6 fails.
  // With clearance 0, touching along an edge or at a corner is clear too.
  const Row rows[] = {
      {"shared edge", &sq, {0, 0}, &sq, {10, 0}, 0, false, true},
      {"shared edge, clearance 1", &sq, {0, 0}, &sq, {10, 0}, 1, false, false},
      {"distance exactly 1", &sq, {0, 0}, &sq, {11, 0}, 1, false, true},
      {"distance 1 short of 2", &sq, {0, 0}, &sq, {11, 0}, 2, false, false},
      {"overlapping", &sq, {0, 0}, &sq, {5, 5}, 0, true, false},
      {"corner touch", &sq, {0, 0}, &sq, {10, 10}, 0, false, true},
      {"diagonal gap 3-4-5", &sq, {0, 0}, &sq, {13, 14}, 5, false, true},
      {"diagonal gap short", &sq, {0, 0}, &sq, {13, 14}, 6, false, false},
      {"inside a concave interior", &l, {0, 0}, &small, {2, 2}, 0, true, false},
      {"in the notch touching both inner edges", &l, {0, 0}, &notch, {10, 10}, 0, false, true},
      {"in the notch, clearance", &l, {0, 0}, &notch, {11, 11}, 1, false, true},
      {"notch overlap by one", &l, {0, 0}, &notch, {9, 10}, 0, true, false},
      {"far apart", &l, {100, 100}, &sq, {-100, -100}, 7, false, true},
      {"identical", &l, {3, 3}, &l, {3, 3}, 0, true, false},
      // Bounds exactly the clearance apart, and one short, along each axis.
      {"above by exactly 3", &sq, {0, 0}, &sq, {0, 13}, 3, false, true},
      {"above, 1 short of 3", &sq, {0, 0}, &sq, {0, 12}, 3, false, false},
      {"left by exactly 4", &l, {0, 0}, &sq, {-14, 5}, 4, false, true},
      {"left, 1 short of 4", &l, {0, 0}, &sq, {-13, 5}, 4, false, false},
      // Two concave outlines whose bounds overlap while most triangle and edge pairs are apart.
      {"an ell in the other's notch", &l, {0, 0}, &l, {10, 10}, 0, false, true},
      {"an ell one into the other's arm", &l, {0, 0}, &l, {9, 10}, 0, true, false},
      {"ells corner to corner, clearance 1", &l, {0, 0}, &l, {11, 11}, 1, false, true},
      {"ells corner to corner, clearance 2", &l, {0, 0}, &l, {11, 11}, 2, false, false},
      {"a square 1 above an arm of the notch, clearance 2", &l, {0, 0}, &small, {12, 11}, 2, false, false},
      {"a square 1 above an arm of the notch, clearance 1", &l, {0, 0}, &small, {12, 11}, 1, false, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const auto ov = prepared_pair_overlaps(*r.a, r.at.x, r.at.y, *r.b, r.bt.x, r.bt.y);
    ASSERT_TRUE(ov.has_value());
    EXPECT_EQ(*ov, r.overlaps);
    const auto cl = exact_polygon_pair_clear(*r.a, r.at.x, r.at.y, *r.b, r.bt.x, r.bt.y, r.clearance);
    ASSERT_TRUE(cl.has_value());
    EXPECT_EQ(*cl, r.clear);
    // The absolute test answers the same.
    const auto pa = rotate_polygon_shift(r.a->polygon, r.at);
    const auto pb = rotate_polygon_shift(r.b->polygon, r.bt);
    // The whole results are compared, so the two tests must agree on success as well as on the
    // answer.
    EXPECT_EQ(polygons_overlap(pa, pb), ov);
    EXPECT_EQ(polygons_clear(pa, pb, r.clearance), cl);
  }
}

// Convex outlines up to kCachedExtentVertices keep their edge-normal extents and larger ones
// project every vertex; either way the placed test answers as the absolute one, which projects
// the moved outlines in 128 bits.
TEST(PairTests, ConvexPairsAnswerAsTheAbsoluteTestWithAndWithoutKeptExtents) {
  // Vertices on the parabola y = x^2, closed by the chord y = (n - 1) x: convex, n vertices.
  const auto parabola = [](std::size_t n) {
    IntegerPolygon p{"parabola", {}};
    for (std::size_t i = 0; i < n; ++i) {
      const auto x = static_cast<std::int64_t>(i);
      // The slope from one vertex to the next is 2i + 1 and keeps growing, so each turn is a
      // strict left turn and no vertex is collinear. This holds for any n from 3 up.
      p.points.push_back({x, x * x});
    }
    return p;
  };
  const auto square_at = [](Point at, std::int64_t side) {
    return IntegerPolygon{"square", {{at.x, at.y}, {at.x + side, at.y}, {at.x + side, at.y + side}, {at.x, at.y + side}}};
  };
  // The first size is the largest that keeps its extents, the second is beyond it, so the same
  // rows run through both ways of projecting.
  for (const std::size_t n : {kCachedExtentVertices, kCachedExtentVertices + 88}) {
    SCOPED_TRACE(n);
    const auto big = prep(parabola(n));
    ASSERT_TRUE(big.convex);
    EXPECT_EQ(big.edge_normal_extents.empty(), n > kCachedExtentVertices);
    const std::int64_t last = static_cast<std::int64_t>(n - 1);
    struct Row {
      const char* name;
      Point square;
      bool overlaps;
    };
    // The touching rows meet in one point only. The square at (5, 20) has its upper left corner on
    // vertex (5, 25), and the curve rises above it from there on. The square at (9, 95) starts
    // above the curve, which is at 81 there, and ends far below it.
    const Row rows[] = {
        {"inside, under the chord's middle", {last / 2, last * (last / 2) - 1000}, true},
        {"across the curve", {9, 95}, true},
        {"under the curve, touching a vertex", {5, 20}, false},
        {"above the chord, touching its end", {last, last * last}, false},
        {"far to the right", {last + 50, 0}, false},
        {"below the first vertex", {-5, -20}, false},
    };
    const auto small = prep(square_at({0, 0}, 5));
    for (const auto& row : rows) {
      SCOPED_TRACE(row.name);
      // Both outlines get the same shift, so the expected answers stay as they are. A shift left
      // out on one side would show up here.
      for (const Point shift : {Point{0, 0}, Point{-300000, 250000}}) {
        const Point at{row.square.x + shift.x, row.square.y + shift.y};
        const auto placed = prepared_pair_overlaps(big, shift.x, shift.y, small, at.x, at.y);
        ASSERT_TRUE(placed.has_value());
        EXPECT_EQ(*placed, row.overlaps);
        EXPECT_EQ(polygons_overlap(rotate_polygon_shift(parabola(n), shift), square_at(at, 5)), placed);
        // No answer is written down for these clearances; what is tested is that the placed and
        // the absolute test agree.
        for (const std::uint64_t clearance : {1, 40}) {
          const auto clear = exact_polygon_pair_clear(big, shift.x, shift.y, small, at.x, at.y, clearance);
          ASSERT_TRUE(clear.has_value());
          EXPECT_EQ(polygons_clear(rotate_polygon_shift(parabola(n), shift), square_at(at, 5), clearance), clear);
        }
      }
    }
  }
}

TEST(PairTests, ClearanceLimitAndOrderOfChecks) {
  const auto sq = prep(square("s", 10));
  EXPECT_EQ(exact_polygon_pair_clear(sq, 0, 0, sq, 20, 0, 1000000001).error(), PolygonError::overflow());
  // The largest accepted clearance gives an ordinary answer: the gap is 10, so the pair is not
  // clear.
  EXPECT_EQ(exact_polygon_pair_clear(sq, 0, 0, sq, 20, 0, 1000000000), false);
  // An overlapping pair is refused before the clearance is looked at.
  EXPECT_EQ(exact_polygon_pair_clear(sq, 0, 0, sq, 5, 0, 1000000001), false);
  // Here the clearance is fine and the placement is not: the second square would reach 1000000010,
  // past the limit for bounds.
  EXPECT_EQ(exact_polygon_pair_clear(sq, 0, 0, sq, 1000000000, 0, 1).error(), PolygonError::overflow());
  // Both squares sit at the origin, so the overlap decides before the oversized clearance is
  // examined, as in the placed test.
  EXPECT_EQ(polygons_clear(square("a", 10), square("b", 10), 1000000001), false);
  EXPECT_EQ(polygons_overlap({"x", {{0, 0}, {1, 0}}}, square("b", 1)).error().kind, PolygonErrorKind::Invalid);
}

TEST(PointSegmentClear, MeasuresToTheInteriorOrTheNearerEnd) {
  // The foot of (0, 5) falls inside the segment, giving 5. (20, 0) lies past the end, so it is
  // measured to (10, 0), and (-13, 4) to (-10, 0) is a 3-4-5 triangle.
  const PolygonEdge s{{-10, 0}, {10, 0}};
  EXPECT_EQ(point_segment_clear({0, 5}, s, 5), true);
  EXPECT_EQ(point_segment_clear({0, 5}, s, 6), false);
  EXPECT_EQ(point_segment_clear({20, 0}, s, 10), true);
  EXPECT_EQ(point_segment_clear({20, 0}, s, 11), false);
  EXPECT_EQ(point_segment_clear({-13, 4}, s, 5), true);
  EXPECT_EQ(point_segment_clear({-13, 4}, s, 6), false);
  // A segment of zero length has no direction to project on; the distance is to its single point,
  // again 3-4-5.
  const PolygonEdge dot{{3, 3}, {3, 3}};
  EXPECT_EQ(point_segment_clear({6, 7}, dot, 5), true);
  EXPECT_EQ(point_segment_clear({6, 7}, dot, 6), false);
  // Each coordinate difference is 2^64 - 1, so the squared length is about 2^129 and exceeds 128
  // bits. The call must report that instead of answering from a wrapped value.
  const PolygonEdge huge{{INT64_MIN, INT64_MIN}, {INT64_MAX, INT64_MAX}};
  EXPECT_EQ(point_segment_clear({0, 1}, huge, 1).error(), PolygonError::overflow());
}

TEST(SegmentPairClear, TouchingIsNeverClear) {
  // Sharing a point fails even at clearance 0, unlike the polygon pair tests, where a shared edge
  // is clear at 0.
  EXPECT_EQ(segment_pair_clear({{0, 0}, {10, 0}}, {{10, 0}, {10, 10}}, 0), false);
  EXPECT_EQ(segment_pair_clear({{0, 0}, {10, 0}}, {{0, 3}, {10, 3}}, 3), true);
  EXPECT_EQ(segment_pair_clear({{0, 0}, {10, 0}}, {{0, 3}, {10, 3}}, 4), false);
  EXPECT_EQ(segment_pair_clear({{0, 0}, {10, 0}}, {{5, 2}, {5, 9}}, 2), true);
}

TEST(SeparatingAxes, TouchingCountsAsSeparated) {
  const std::vector<Point> a = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  const std::vector<Point> b = {{10, 0}, {20, 0}, {20, 10}, {10, 10}};
  const std::vector<Point> c = {{9, 0}, {20, 0}, {20, 10}, {9, 10}};
  EXPECT_TRUE(convex_polygons_separated(a, b));
  EXPECT_FALSE(convex_polygons_separated(a, c));
  // Only the axis across this one edge is tested, with each polygon moved by its own offset.
  // Moving c by 1 makes it start at x = 10, where a ends, and touching separates; unmoved it
  // starts at 9.
  EXPECT_TRUE(edge_axis_separates({{10, 0}, {10, 10}}, a, {0, 0}, c, {1, 0}));
  EXPECT_FALSE(edge_axis_separates({{10, 0}, {10, 10}}, a, {0, 0}, c, {0, 0}));
  // t1 and t2 lie on opposite sides of the line x + y = 4 and share that edge. t3 has its corner
  // (1, 1) inside t1, so the second list overlaps only through its last triangle and the search
  // cannot end at the first miss.
  const PolygonTriangle t1{{0, 0}, {4, 0}, {0, 4}}, t2{{4, 0}, {4, 4}, {0, 4}}, t3{{1, 1}, {5, 1}, {1, 5}};
  EXPECT_FALSE(any_triangle_pair_overlaps(std::vector{t1}, std::vector{t2}));
  EXPECT_TRUE(any_triangle_pair_overlaps(std::vector{t1}, std::vector{t2, t3}));
  // An empty list has no pair to overlap, so the answer is false.
  EXPECT_FALSE(any_triangle_pair_overlaps({}, std::vector{t1}));
}

}  // namespace
}  // namespace nesting_geometry
