// Normalisation: the canonical form, its warnings in order, its errors, quarter turns.
#include "nesting_geometry/normalization.hpp"

#include <gtest/gtest.h>

#include <random>

namespace nesting_geometry {
namespace {

using W = NormalizationWarning;

// The rows compare the warnings as a whole vector, so their sequence is part of the contract:
// closing vertex before winding, collinear removal before translation. In the first row the
// closing copy goes, the clockwise order is reversed, and the result starts at (0,0) and runs
// counter-clockwise through (10,0).
TEST(NormalizeIntegerPolygon, CanonicalFormsAndWarnings) {
  struct Row {
    const char* name;
    std::vector<Point> input;
    std::vector<Point> output;
    std::vector<NormalizationWarning> warnings;
    // The translation is the shift added to the input, not the old minimum. In "negative shift"
    // the smallest x and y are -3 and -7, so the shift is (3,7) and the vertex (1,-2) becomes
    // (4,5).
    Point translation;
  };
  // Trailing copies of the first vertex all belong to the closing step: {0,0} twice at the end
  // gives one closing warning without a duplicate count. Collinearity is judged around the ring
  // too: in "run of many collinear" (1,0), (2,0), (3,0) and (2,4) go, and so does the last vertex
  // (0,2), which lies between (0,4) and the first vertex (0,0), making 5.
  const std::vector<Row> rows = {
      {"clockwise closed square", {{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}},
       {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {W::closing_vertex_removed(), W::winding_reversed()}, {0, 0}},
      {"collinear then shifted", {{5, 5}, {15, 5}, {15, 15}, {10, 15}, {5, 15}},
       {{0, 0}, {10, 0}, {10, 10}, {0, 10}},
       {W::collinear_vertices_removed(1), W::origin_translated({-5, -5})}, {-5, -5}},
      {"duplicates", {{0, 0}, {0, 0}, {4, 0}, {4, 4}, {4, 4}, {0, 4}},
       {{0, 0}, {4, 0}, {4, 4}, {0, 4}}, {W::duplicate_adjacent_vertices_removed(2)}, {0, 0}},
      {"already canonical", {{0, 0}, {4, 0}, {4, 4}, {0, 4}}, {{0, 0}, {4, 0}, {4, 4}, {0, 4}}, {}, {0, 0}},
      {"lowest vertex first", {{4, 0}, {4, 4}, {0, 4}, {0, 0}}, {{0, 0}, {4, 0}, {4, 4}, {0, 4}}, {}, {0, 0}},
      {"several closing copies", {{0, 0}, {4, 0}, {4, 4}, {0, 0}, {0, 0}},
       {{0, 0}, {4, 0}, {4, 4}}, {W::closing_vertex_removed()}, {0, 0}},
      {"spike tip kept, run removed", {{0, 0}, {2, 0}, {4, 0}, {4, 4}, {0, 4}},
       {{0, 0}, {4, 0}, {4, 4}, {0, 4}}, {W::collinear_vertices_removed(1)}, {0, 0}},
      {"run of many collinear", {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {4, 4}, {2, 4}, {0, 4}, {0, 2}},
       {{0, 0}, {4, 0}, {4, 4}, {0, 4}}, {W::collinear_vertices_removed(5)}, {0, 0}},
      {"negative shift", {{-3, -7}, {1, -7}, {1, -2}},
       {{0, 0}, {4, 0}, {4, 5}}, {W::origin_translated({3, 7})}, {3, 7}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const auto n = normalize_integer_polygon({"p", r.input});
    // The error text is streamed only when the assertion fails, so error() is not touched while a
    // value is held. A failure leaves the whole test body, so later rows are then not run.
    ASSERT_TRUE(n.has_value()) << n.error().message();
    EXPECT_EQ(n->polygon.id, "p");
    EXPECT_EQ(n->polygon.points, r.output);
    EXPECT_EQ(n->warnings, r.warnings);
    EXPECT_EQ(n->translation, r.translation);
    EXPECT_EQ(n->geometry_version, 1u);
  }
}

TEST(NormalizeIntegerPolygon, ErrorsAndTheirTexts) {
  struct Row {
    const char* name;
    std::string id;
    std::vector<Point> input;
    NormalizationError error;
    std::string text;
  };
  // The range limit holds for the shifted outline as well as for the input: x from -1000000000 to
  // 1000000000 is within it, but moving the minimum to 0 puts the other end at 2000000000. In
  // "crossed" the two triangles cancel to area 0, so two validation errors are joined with "; " in
  // the order validation lists them.
  const std::vector<Row> rows = {
      {"empty", "p", {}, NormalizationError::too_few_vertices(), "polygon must retain at least three vertices"},
      {"one", "p", {{1, 1}}, NormalizationError::too_few_vertices(), "polygon must retain at least three vertices"},
      {"same point thrice", "p", {{1, 1}, {1, 1}, {1, 1}}, NormalizationError::too_few_vertices(),
       "polygon must retain at least three vertices"},
      {"straight line", "p", {{0, 0}, {5, 0}, {10, 0}}, NormalizationError::too_few_vertices(),
       "polygon must retain at least three vertices"},
      {"too wide after shift", "p", {{-1000000000, 0}, {1000000000, 0}, {0, 10}},
       NormalizationError::coordinate_out_of_range(2000000000),
       "polygon coordinate 2000000000 exceeds the safe absolute limit 1000000000"},
      {"beyond at once", "p", {{0, 0}, {-1000000001, 0}, {0, 10}},
       NormalizationError::coordinate_out_of_range(-1000000001),
       "polygon coordinate -1000000001 exceeds the safe absolute limit 1000000000"},
      {"crossed", "p", {{0, 0}, {2, 2}, {2, 0}, {0, 2}},
       NormalizationError::invalid({"polygon area must be non-zero", "polygon edges self-intersect"}),
       "invalid polygon: polygon area must be non-zero; polygon edges self-intersect"},
      {"blank id", " ", {{0, 0}, {2, 0}, {0, 2}}, NormalizationError::invalid({"polygon id must not be empty"}),
       "invalid polygon: polygon id must not be empty"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const auto n = normalize_integer_polygon({r.id, r.input});
    ASSERT_FALSE(n.has_value());
    EXPECT_EQ(n.error(), r.error);
    EXPECT_EQ(fmt_normalization_error(n.error()), r.text);
  }
  // No row above makes the normalizer return an overflow, so its text is checked on a directly
  // built error.
  EXPECT_EQ(fmt_normalization_error(NormalizationError::overflow()), "polygon normalization overflowed");
}

// The removal rule as written: remove the first removable vertex, restart from the front.
std::vector<Point> restart_scan(std::vector<Point> pts, std::uint64_t& removed) {
  removed = 0;
  for (;;) {
    bool any = false;
    const std::size_t n = pts.size();
    for (std::size_t i = 0; i < n; ++i) {
      // Neighbours are taken around the ring. Adding n before subtracting 1 keeps the unsigned
      // index from wrapping below zero at i = 0.
      const Point a = pts[(i + n - 1) % n], b = pts[i], c = pts[(i + 1) % n];
      // Being on the line is not enough; b must also lie within the box of its neighbours. With a
      // = (0,0), b = (4,0), c = (2,0) the cross product is 0, but b is a spike tip outside the box
      // and stays.
      const bool in_box = b.x >= std::min(a.x, c.x) && b.x <= std::max(a.x, c.x) &&
                          b.y >= std::min(a.y, c.y) && b.y <= std::max(a.y, c.y);
      const i128 cr = i128{b.x - a.x} * (c.y - a.y) - i128{b.y - a.y} * (c.x - a.x);
      if (in_box && cr == 0) {
        pts.erase(pts.begin() + static_cast<std::ptrdiff_t>(i));
        ++removed;
        any = true;
        // The erase shifts later vertices and leaves n out of date, and b's neighbours now have
        // new neighbours themselves, so the scan must begin again.
        break;
      }
    }
    // The caller reads a result of fewer than three vertices as a collapsed outline, so the scan
    // stops there without reducing it further.
    if (!any || pts.size() < 3) return pts;
  }
}

// The fixed seed repeats the same contours on every run. Coordinates 0 to 3 give only 16 places
// for 3 to 11 vertices, which makes collinear runs and spikes frequent.
TEST(NormalizeIntegerPolygon, CollinearRemovalMatchesTheRestartingScan) {
  std::mt19937_64 rng(7);
  int compared = 0;
  for (int iter = 0; iter < 100000; ++iter) {
    const int n = 3 + static_cast<int>(rng() % 9);
    std::vector<Point> pts;
    for (int i = 0; i < n; ++i) pts.push_back({static_cast<std::int64_t>(rng() % 4), static_cast<std::int64_t>(rng() % 4)});
    // Adjacent duplicates and closing copies are stripped beforehand, so the normalizer's other
    // removals have nothing to do on this input and the counts compared below are those of the
    // collinear step.
    std::vector<Point> dedup;
    for (auto p : pts) if (dedup.empty() || dedup.back() != p) dedup.push_back(p);
    while (dedup.size() > 1 && dedup.back() == dedup.front()) dedup.pop_back();
    if (dedup.size() < 3) continue;
    std::uint64_t removed = 0;
    const auto expected = restart_scan(dedup, removed);
    const auto got = normalize_integer_polygon({"r", dedup});
    if (expected.size() < 3) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), NormalizationError::too_few_vertices());
      continue;
    }
    // Validation may still refuse it; compare the surviving count whenever it passes.
    if (!got.has_value()) continue;
    ++compared;
    ASSERT_EQ(got->polygon.points.size(), expected.size());
    // This is 0 when the collinear warning is absent and the expected count otherwise, so the
    // check after it catches a missing warning. The loop below compares the count that the warning
    // itself carries.
    const std::uint64_t reported =
        std::find_if(got->warnings.begin(), got->warnings.end(), [](const W& w) {
          return w.kind == NormalizationWarningKind::CollinearVerticesRemoved;
        }) == got->warnings.end() ? 0 : removed;
    EXPECT_EQ(reported, removed);
    for (const auto& w : got->warnings) {
      if (w.kind == NormalizationWarningKind::CollinearVerticesRemoved) {
        EXPECT_EQ(w.count, removed);
      }
    }
  }
  // The loop skips many contours; without this floor the test could pass having compared nothing.
  EXPECT_GT(compared, 1000);
}

TEST(RotatePolygonQuarterTurns, MapsAndShiftsOrRefusesOverflow) {
  const IntegerPolygon p{"r", {{1, 2}}};
  // Indexed by the number of turns: one turn maps (x,y) to (-y,x), two to (-x,-y), three to
  // (y,-x). So (1,2) gives (-2,1), (-1,-2) and (2,-1).
  const Point expected[] = {{1, 2}, {-2, 1}, {-1, -2}, {2, -1}};
  for (std::uint8_t t = 0; t < 4; ++t) {
    SCOPED_TRACE(static_cast<int>(t));
    const auto r = rotate_polygon_quarter_turns(p, QuarterTurn{t}, 0, 0);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->points, std::vector<Point>{expected[t]});
    // The offset is added after the turn: one turn with (10,-10) gives (-2+10, 1-10) = (8,-9).
    const auto s = rotate_polygon_quarter_turns(p, QuarterTurn{t}, 10, -10);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->points, (std::vector<Point>{{expected[t].x + 10, expected[t].y - 10}}));
    EXPECT_EQ(s->id, "r");
  }
  // The first case overflows in the addition, 1 + INT64_MAX. The next two overflow in the turn
  // itself: one turn negates y and two negate x, and -INT64_MIN has no 64-bit value.
  EXPECT_FALSE(rotate_polygon_quarter_turns(p, QuarterTurn{0}, INT64_MAX, 0).has_value());
  EXPECT_FALSE(rotate_polygon_quarter_turns({"m", {{0, INT64_MIN}}}, QuarterTurn{1}, 0, 0).has_value());
  EXPECT_FALSE(rotate_polygon_quarter_turns({"m", {{INT64_MIN, 0}}}, QuarterTurn{2}, 0, 0).has_value());
}

// Two vertices share the smallest x, 0, and the lower y decides for index 2. The ring is rotated
// in place, not sorted, so (3,5), (0,5), (3,0) follow in their old cyclic order.
TEST(RotateToLowestVertex, StartsAtSmallestXThenY) {
  std::vector<Point> pts = {{0, 5}, {3, 0}, {0, 0}, {3, 5}};
  rotate_to_lowest_vertex(pts);
  EXPECT_EQ(pts, (std::vector<Point>{{0, 0}, {3, 5}, {0, 5}, {3, 0}}));
}

TEST(NormalizationWarningKind, JsonTagsRoundTrip) {
  // The position in this array is the enum's numeric value, so reordering the enumerators or
  // inserting one among them breaks the test. A mere prefix of a tag must not be recognised.
  const char* names[] = {"closing_vertex_removed", "duplicate_adjacent_vertices_removed",
                         "collinear_vertices_removed", "winding_reversed", "origin_translated"};
  for (std::size_t i = 0; i < 5; ++i) {
    const auto kind = static_cast<NormalizationWarningKind>(i);
    EXPECT_EQ(normalization_warning_kind_name(kind), names[i]);
    EXPECT_EQ(normalization_warning_kind_from_name(names[i]), kind);
  }
  EXPECT_FALSE(normalization_warning_kind_from_name("closing_vertex").has_value());
}

}  // namespace
}  // namespace nesting_geometry
