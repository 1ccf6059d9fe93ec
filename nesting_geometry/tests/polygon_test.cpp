// Integer polygons: validation texts, measures, the precheck and its error texts.
#include "nesting_geometry/polygon.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace nesting_geometry {
namespace {

IntegerPolygon poly(std::string id, std::vector<Point> pts) { return {std::move(id), std::move(pts)}; }

// The error list is compared whole, so a missing, extra or reordered text fails, and `valid` must
// agree with the list being empty.
TEST(ValidateIntegerPolygon, ReportsTheChecksInOrder) {
  struct Row {
    const char* name;
    IntegerPolygon polygon;
    std::vector<std::string> errors;
  };
  // A single vertex is its own neighbour and so counts as a duplicate, while an empty contour has
  // no pair to compare. Three collinear points yield just the area error, since all edges of a
  // triangle are adjacent. In the spike row, edges (10,0)-(10,10) and (10,10)-(10,5) overlap but
  // are adjacent; the error comes from the next edge, whose start (10,5) lies on the first of
  // them.
  const std::vector<Row> rows = {
      {"valid triangle", poly("a", {{0, 0}, {10, 0}, {0, 10}}), {}},
      {"blank id", poly("   ", {{0, 0}, {10, 0}, {0, 10}}), {"polygon id must not be empty"}},
      {"unicode blank id", poly("\u00a0\u2003", {{0, 0}, {10, 0}, {0, 10}}), {"polygon id must not be empty"}},
      {"two vertices", poly("a", {{0, 0}, {1, 0}}),
       {"polygon must contain at least three vertices", "polygon area must be non-zero"}},
      {"one vertex", poly("a", {{0, 0}}),
       {"polygon must contain at least three vertices", "polygon contains duplicate adjacent vertices",
        "polygon area must be non-zero"}},
      {"empty", poly("a", {}),
       {"polygon must contain at least three vertices", "polygon area must be non-zero"}},
      // Edges 0 and 2 meet at the repeated vertex and are not adjacent, so the pair check fires too.
      {"last equals first", poly("a", {{0, 0}, {4, 0}, {4, 4}, {0, 0}}),
       {"polygon contains duplicate adjacent vertices", "polygon edges self-intersect"}},
      {"collinear triple", poly("a", {{0, 0}, {1, 0}, {2, 0}}), {"polygon area must be non-zero"}},
      {"vertex on a non-adjacent edge", poly("a", {{0, 0}, {10, 0}, {10, 10}, {5, 0}}),
       {"polygon edges self-intersect"}},
      {"crossed quadrilateral", poly("a", {{0, 0}, {2, 2}, {2, 0}, {0, 2}}),
       {"polygon area must be non-zero", "polygon edges self-intersect"}},
      {"bow tie with area", poly("a", {{0, 0}, {4, 0}, {0, 2}, {4, 4}, {0, 4}}), {"polygon edges self-intersect"}},
      {"spike is adjacent only", poly("a", {{0, 0}, {10, 0}, {10, 10}, {10, 5}, {0, 5}}),
       {"polygon edges self-intersect"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto v = validate_integer_polygon(row.polygon);
    EXPECT_EQ(v.errors, row.errors);
    EXPECT_EQ(v.valid, row.errors.empty());
  }
}

// The square's side is 2^64 - 1, which a 64-bit difference cannot hold, and twice its area is just
// under 2^129, beyond 128 bits as well. Validation must still reach a verdict.
TEST(ValidateIntegerPolygon, CoordinatesAtTheLimitsOfSixtyFourBitsAreDecidedWithoutOverflow) {
  constexpr auto lo = std::numeric_limits<std::int64_t>::min();
  constexpr auto hi = std::numeric_limits<std::int64_t>::max();
  const auto v = validate_integer_polygon(poly("big", {{lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}}));
  EXPECT_TRUE(v.valid);
  const auto crossed = validate_integer_polygon(poly("big", {{lo, lo}, {hi, hi}, {hi, lo}, {lo, hi}}));
  EXPECT_FALSE(crossed.valid);
  // The same square that validation accepts is refused here, because the precheck also limits
  // coordinates to an absolute value of 1000000000.
  EXPECT_FALSE(check_polygon_geometry(poly("big", {{lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}})).has_value());
}

TEST(SegmentsIntersect, ClosedSegmentsTouchingCount) {
  struct Row {
    const char* name;
    Point p1, p2, q1, q2;
    bool expected;
  };
  // In "collinear apart" all cross products are 0, so only the extent along the line tells the
  // segments apart. In the last row the first segment has no length and is treated as a point.
  const Row rows[] = {
      {"proper crossing", {0, 0}, {2, 2}, {0, 2}, {2, 0}, true},
      {"shared endpoint", {0, 0}, {2, 0}, {2, 0}, {3, 5}, true},
      {"endpoint on interior", {0, 0}, {4, 0}, {2, 0}, {2, 3}, true},
      {"collinear overlap", {0, 0}, {4, 0}, {2, 0}, {6, 0}, true},
      {"collinear apart", {0, 0}, {1, 0}, {2, 0}, {3, 0}, false},
      {"parallel", {0, 0}, {4, 0}, {0, 1}, {4, 1}, false},
      {"near miss", {0, 0}, {4, 0}, {2, 1}, {5, 1}, false},
      {"point on segment", {1, 0}, {1, 0}, {0, 0}, {2, 0}, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(segments_intersect(r.p1, r.p2, r.q1, r.q2), r.expected);
    // Swapping the two segments must not change the answer.
    EXPECT_EQ(segments_intersect(r.q1, r.q2, r.p1, r.p2), r.expected);
  }
}

// The all-pairs rule, as the reference the sweep must agree with.
bool brute_self_intersect(const std::vector<Point>& p) {
  const std::size_t n = p.size();
  // Fewer than three points form no contour to test. A triangle also ends up false, as the loop
  // skips all its pairs.
  if (n < 3) return false;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      // Adjacent edges share a vertex and would always count as touching. Edge n-1 ends where edge
      // 0 starts, so that pair is skipped too; with n = 4 only the pairs (0,2) and (1,3) remain.
      if (j == i + 1 || (i == 0 && j == n - 1)) continue;
      if (segments_intersect(p[i], p[(i + 1) % n], p[j], p[(j + 1) % n])) return true;
    }
  }
  return false;
}

TEST(ValidateIntegerPolygon, SweepAgreesWithAllPairsOnRandomDegenerateContours) {
  std::mt19937_64 rng(20261215);
  int intersecting = 0, clean = 0;
  for (int iter = 0; iter < 240000; ++iter) {
    // Mostly small contours on a tiny grid (many coincidences), some long ones.
    const bool long_contour = iter % 6 == 0;
    // Every sixth contour has 3 to 62 vertices, the others 3 to 11. Coordinates run from 0 to span
    // inclusive, so a span of 1 leaves just four places.
    const int n = 3 + static_cast<int>(rng() % (long_contour ? 60 : 9));
    const int span = 1 + static_cast<int>(rng() % (long_contour ? 40 : 6));
    std::vector<Point> pts;
    for (int i = 0; i < n; ++i) {
      pts.push_back({static_cast<std::int64_t>(rng() % (span + 1)), static_cast<std::int64_t>(rng() % (span + 1))});
    }
    const bool expected = brute_self_intersect(pts);
    const auto v = validate_integer_polygon(poly("r", pts));
    // Validation puts the self-intersection text last, so looking at the final error is enough
    // even when duplicate or area errors precede it.
    const bool got = !v.errors.empty() && v.errors.back() == "polygon edges self-intersect";
    // The contour is printed so that the failing case can be replayed by hand, and the test ends
    // at the first mismatch.
    if (got != expected) {
      std::string s;
      for (auto q : pts) s += "(" + std::to_string(q.x) + "," + std::to_string(q.y) + ") ";
      ADD_FAILURE() << "contour " << s << " brute " << expected;
      return;
    }
    (expected ? intersecting : clean)++;
  }
  // Both verdicts must occur often; otherwise a sweep that gave one constant answer might go
  // unnoticed.
  EXPECT_GT(intersecting, 1000);
  EXPECT_GT(clean, 1000);
}

TEST(ValidateIntegerPolygon, SweepAgreesWithAllPairsOnLongNearlySimpleContours) {
  std::mt19937_64 rng(8128);
  int intersecting = 0, clean = 0;
  for (int iter = 0; iter < 3000; ++iter) {
    // A star-shaped contour on a coarse grid, then perhaps one vertex moved somewhere else.
    const int n = 20 + static_cast<int>(rng() % 180);
    // The angle grows steadily and the radius varies from half of r0 to just under r0, so the
    // outline goes round the origin once. Rounding to the grid may still make neighbours coincide
    // or edges touch.
    const double r0 = 5 + static_cast<double>(rng() % 25);
    std::vector<Point> pts;
    for (int i = 0; i < n; ++i) {
      const double a = 2 * 3.14159265358979 * i / n;
      const double r = r0 * (0.5 + static_cast<double>(rng() % 1000) / 2000.0);
      pts.push_back({static_cast<std::int64_t>(std::lround(r * std::cos(a))), static_cast<std::int64_t>(std::lround(r * std::sin(a)))});
    }
    // About half the contours get one vertex copied onto another's place, which changes nothing if
    // both draws pick the same index. A quarter get a vertex at a random point from -10 to 10, and
    // the rest stay as built.
    if (rng() % 2 == 0) {
      pts[rng() % pts.size()] = pts[rng() % pts.size()];
    } else if (rng() % 2 == 0) {
      // The cast comes before the subtraction because rng() is unsigned: 3 - 10 would otherwise
      // wrap to a huge number.
      pts[rng() % pts.size()] = {static_cast<std::int64_t>(rng() % 21) - 10, static_cast<std::int64_t>(rng() % 21) - 10};
    }
    const bool expected = brute_self_intersect(pts);
    const auto v = validate_integer_polygon(poly("r", pts));
    const bool got = !v.errors.empty() && v.errors.back() == "polygon edges self-intersect";
    ASSERT_EQ(got, expected) << "iteration " << iter;
    (expected ? intersecting : clean)++;
  }
  EXPECT_GT(intersecting, 300);
  EXPECT_GT(clean, 300);
}

TEST(ValidateIntegerPolygon, LongCombAtTheVertexLimit) {
  // A straight bottom edge under a saw-tooth top of 99998 points.
  std::vector<Point> comb = {{0, 0}, {2 * 99998, 0}};
  // Tooth k becomes vertex k + 2, which the row indices below rely on. The x values fall from
  // 199996 to 2, and with the two bottom corners the contour has 100000 vertices.
  for (std::int64_t k = 0; k < 99998; ++k) comb.push_back({2 * (99998 - k), k % 2 == 0 ? 50 : 70});
  EXPECT_TRUE(validate_integer_polygon(poly("comb", comb)).valid);
  struct Row {
    const char* name;
    std::size_t index;
    Point moved;
  };
  // Index 3 is tooth 1; its new x is 199996 - 180000 = 19996, exactly where tooth 90000 stands at
  // height 50, so two distant vertices coincide. Index 99999 is the last tooth, and moving it to x
  // = 199993 drags its edges across the whole saw-tooth.
  const Row rows[] = {
      {"tooth down onto the bottom edge", 50001, {100000, 0}},
      {"tooth through the bottom edge", 70001, {60000, -5}},
      {"tooth onto a far tooth", 3, {2 * 99998 - 2 * 90000, 50}},
      {"last tooth crossing the first", 99999, {2 * 99998 - 3, 60}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row changes its own copy, so the moves do not add up.
    auto bad = comb;
    bad[r.index] = r.moved;
    EXPECT_EQ(validate_integer_polygon(poly("comb", bad)).errors, std::vector<std::string>{"polygon edges self-intersect"});
  }
}

TEST(PolygonMeasures, ConvexityAreaAndContourLength) {
  // A vertex in the middle of a straight side does not spoil convexity, and either winding is
  // accepted. A contour without area is not convex.
  EXPECT_TRUE(is_convex_polygon(poly("s", {{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}})));
  EXPECT_TRUE(is_convex_polygon(poly("cw", {{0, 0}, {0, 10}, {10, 10}, {10, 0}})));
  EXPECT_FALSE(is_convex_polygon(poly("l", {{0, 0}, {10, 0}, {10, 5}, {5, 5}, {5, 10}, {0, 10}})));
  EXPECT_FALSE(is_convex_polygon(poly("c", {{0, 0}, {1, 0}, {2, 0}})));
  EXPECT_FALSE(is_convex_polygon(poly("c", {{0, 0}, {1, 0}})));

  // The area stays doubled to remain an integer: the 10 by 10 square gives 200, and the clockwise
  // sign is dropped. The second polygon touches itself and is measured all the same: 100 - 50 =
  // 50.
  EXPECT_EQ(absolute_area_twice(poly("cw", {{0, 0}, {0, 10}, {10, 10}, {10, 0}})), u128{200});
  EXPECT_EQ(absolute_area_twice(poly("q", {{0, 0}, {10, 0}, {10, 10}, {5, 0}})), u128{50});
  EXPECT_EQ(absolute_area_twice(poly("q", {{0, 0}, {10, 0}})), u128{0});

  struct Row {
    const char* name;
    IntegerPolygon polygon;
    std::uint64_t length;
  };
  // Lengths round up: 1 + 1 + 1.41 is reported as 4, where rounding to nearest would give 3. The
  // last row has the longest edge the coordinate limit allows, a diagonal of about 2828427124.75,
  // which becomes 2828427125.
  const Row rows[] = {
      {"rectangle", poly("r", {{0, 0}, {3, 0}, {3, 4}, {0, 4}}), 14},
      {"3-4-5 triangle", poly("t", {{0, 0}, {3, 0}, {0, 4}}), 12},
      {"diagonal rounds up", poly("d", {{0, 0}, {1, 1}, {0, 1}}), 4},
      {"limit square", poly("b", {{-1000000000, -1000000000}, {1000000000, -1000000000}, {1000000000, 1000000000}}),
       2000000000ull + 2000000000ull + 2828427125ull},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const auto len = polygon_contour_length(r.polygon);
    ASSERT_TRUE(len.has_value());
    EXPECT_EQ(*len, r.length);
  }
}

TEST(CheckPolygonGeometry, LimitAndInvalidTexts) {
  // The limit is inclusive: 1000000000 passes with either sign, and one more is reported as an
  // overflow rather than as an invalid polygon.
  EXPECT_TRUE(check_polygon_geometry(poly("a", {{0, 0}, {1000000000, -1000000000}, {0, 10}})).has_value());
  const auto over = check_polygon_geometry(poly("a", {{0, 0}, {1000000001, 0}, {0, 10}}));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), PolygonError::overflow());
  EXPECT_EQ(fmt_polygon_error(over.error()), "integer polygon arithmetic overflow");

  const auto two = check_polygon_geometry(poly("p1", {{0, 0}, {1, 0}}));
  ASSERT_FALSE(two.has_value());
  EXPECT_EQ(two.error().kind, PolygonErrorKind::Invalid);
  // The text names the polygon's id and then lists all validation errors in parentheses, joined
  // with "; ".
  EXPECT_EQ(fmt_polygon_error(two.error()),
            "invalid polygon: p1 (polygon must contain at least three vertices; polygon area must be non-zero)");
  EXPECT_FALSE(polygon_contour_length(poly("p1", {{0, 0}, {1, 0}})).has_value());

  EXPECT_EQ(fmt_polygon_error(PolygonError::not_convex("x")), "polygon must be convex: x");
  EXPECT_EQ(fmt_polygon_error(PolygonError::triangulation("x")), "polygon triangulation failed: x");
}

}  // namespace
}  // namespace nesting_geometry
