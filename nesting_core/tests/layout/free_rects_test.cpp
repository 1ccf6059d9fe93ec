/*
 * Checks how the free space on a sheet is found, how it is valued as reusable waste, and how a
 * lower bound on cost and area is drawn from an order. Free rectangles are tested in two ways:
 * hand-made sheets with known answers, and decoded sheets whose answer is worked out a second time
 * by a slow reference function in this test. That reference shares no code with
 * compute_free_rectangles, so agreement between them means something. The waste and bound tests
 * change one project step by step and recompute after each change, so a later expectation depends
 * on the assignments above it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "nesting_core/decode.hpp"
#include "nesting_core/free_rects.hpp"
#include "nesting_core/lower_bound.hpp"
#include "support.hpp"

namespace nesting_core {
namespace {

using test::placed;

// Margins are listed left, right, top, bottom: {1, 2, 3, 4} on 100 × 50 leaves x from 1, y from 3,
// width 100 - 1 - 2 = 97 and height 50 - 3 - 4 = 43. Expected rectangles may overlap each other,
// since each is as large as it can be, and they stand in order of y, then x.
TEST(FreeRects, WorkedCases) {
  struct Row {
    const char* name;
    std::uint64_t W, H;
    Margins m;
    std::uint64_t kerf;
    std::vector<Placement> ps;
    std::vector<FreeRect> expected;
  };
  const std::vector<Row> rows = {
      {"empty sheet is its usable region", 100, 50, {1, 2, 3, 4}, 0, {}, {{1, 3, 97, 43}}},
      {"no usable width", 100, 50, {50, 50, 0, 0}, 0, {}, {}},
      {"margins larger than the sheet", 100, 50, {80, 30, 0, 0}, 0, {}, {}},
      {"one part in the corner", 100, 50, {}, 0, {placed("A#1", 0, 0, 30, 20)}, {{30, 0, 70, 50}, {0, 20, 100, 30}}},
      {"kerf grows right and down", 100, 50, {}, 2, {placed("A#1", 0, 0, 30, 20)}, {{32, 0, 68, 50}, {0, 22, 100, 28}}},
      {"flush with the right edge is not grown past it", 100, 50, {}, 2, {placed("A#1", 70, 0, 30, 20)},
       {{0, 0, 70, 50}, {0, 22, 100, 28}}},
      {"full sheet leaves nothing", 10, 10, {}, 0, {placed("A#1", 0, 0, 10, 10)}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto s = test::sheet_of(test::stock("S", row.W, row.H), 0, row.ps);
    EXPECT_EQ(compute_free_rectangles(s, row.m, row.kerf), row.expected);
  }
}

// The free rectangles by the plain rule: split every rectangle a part overlaps, then drop every
// rectangle inside another one by comparing all pairs.
std::vector<FreeRect> free_rectangles_by_all_pairs(const SheetLayout& sheet, const Margins& m, std::uint64_t kerf) {
  std::vector<FreeRect> list;
  // Compares sums first because the sizes are unsigned: with margins 80 and 30 on a width of 100,
  // the subtractions below would wrap to a huge width. Margins that use up the sheet exactly pass,
  // and give a rectangle of width 0 that is erased at the end.
  if (m.left + m.right > sheet.width || m.top + m.bottom > sheet.height) return list;
  const std::uint64_t re = sheet.width - m.right, be = sheet.height - m.bottom;
  list.push_back({m.left, m.top, re - m.left, be - m.top});
  for (const Placement& p : sheet.placements) {
    // The part grows by the kerf to the right and down, but not past the usable edge. At x = 70
    // with width 30 and kerf 2 on a sheet 100 wide, min(32, 30) keeps 30. Needs p.x <= re and p.y
    // <= be, since the differences are unsigned.
    const FreeRect u{p.x, p.y, std::min(p.width + kerf, re - p.x), std::min(p.height + kerf, be - p.y)};
    std::vector<FreeRect> next;
    for (const FreeRect& r : list) {
      // With >=, rectangles that merely share an edge do not overlap, so r passes through uncut.
      if (std::max(r.x, u.x) >= std::min(r.x + r.width, u.x + u.width) ||
          std::max(r.y, u.y) >= std::min(r.y + r.height, u.y + u.height)) {
        next.push_back(r);
        continue;
      }
      // Pieces above and below keep the full width of r, and pieces left and right its full
      // height, so they overlap at the corners. A 30 × 20 part in the corner of 100 × 50 gives {0,
      // 20, 100, 30} below and {30, 0, 70, 50} to the right.
      if (r.y < u.y) next.push_back({r.x, r.y, r.width, u.y - r.y});
      if (u.y + u.height < r.y + r.height) next.push_back({r.x, u.y + u.height, r.width, r.y + r.height - u.y - u.height});
      if (r.x < u.x) next.push_back({r.x, r.y, u.x - r.x, r.height});
      if (u.x + u.width < r.x + r.width) next.push_back({u.x + u.width, r.y, r.x + r.width - u.x - u.width, r.height});
    }
    std::vector<FreeRect> kept;
    for (std::size_t i = 0; i < next.size(); ++i) {
      bool inside = false;
      for (std::size_t j = 0; j < next.size() && !inside; ++j) {
        const FreeRect& a = next[i];
        const FreeRect& b = next[j];
        // Equal rectangles lie inside each other, so without the last condition both would be
        // dropped. With j < i the first one stays: of equal entries 0 and 2, entry 2 is inside 0,
        // but 0 is not inside 2.
        inside = j != i && a.x >= b.x && a.y >= b.y && a.x + a.width <= b.x + b.width &&
                 a.y + a.height <= b.y + b.height && (a != b || j < i);
      }
      if (!inside) kept.push_back(next[i]);
    }
    list = std::move(kept);
  }
  std::erase_if(list, [](const FreeRect& r) { return r.width == 0 || r.height == 0; });
  // EXPECT_EQ compares the lists position by position, so this must be the order that
  // compute_free_rectangles returns.
  std::stable_sort(list.begin(), list.end(), [](const FreeRect& a, const FreeRect& b) {
    return std::tie(a.y, a.x, a.width, a.height) < std::tie(b.y, b.x, b.width, b.height);
  });
  return list;
}

// Decoded sheets of many parts, with kerf and margins, against the all-pairs rule: the pruning
// that tests only the pieces cut in a step must keep exactly the same rectangles.
TEST(FreeRects, DecodedSheetsMatchTheAllPairsRule) {
  // A fixed nonzero seed makes runs repeatable; from zero the shifts and xors would give nothing
  // but zeros.
  std::uint64_t seed = 12345;
  auto next = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  for (int order = 0; order < 6; ++order) {
    auto s = test::stock("S", 600 + 100 * order, 400 + 50 * order);
    s.margins = Margins{static_cast<std::uint64_t>(order % 3), 2, static_cast<std::uint64_t>(order % 2), 1};
    std::vector<PartType> parts;
    // The draws share one argument list, so their order is up to the compiler. The test holds for
    // whatever parts result, as both rules get the same decoded sheet.
    for (int t = 0; t < 25; ++t)
      parts.push_back(test::part("P" + std::to_string(t), 10 + next() % 120, 10 + next() % 90,
                                 1 + static_cast<std::uint32_t>(next() % 4), t % 2 == 0));
    const auto project = test::project({s}, parts, static_cast<std::uint64_t>(order % 3));
    for (std::uint8_t mode = 0; mode < 3; ++mode) {
      auto r = decode_rectangle_layout(project, mode);
      ASSERT_TRUE(r.has_value());
      ASSERT_GT(r->sheets.size(), 0u);
      for (const auto& sheet : r->sheets) {
        SCOPED_TRACE("order " + std::to_string(order) + " mode " + std::to_string(mode) + " sheet " +
                     std::to_string(sheet.sheet_index));
        const auto got = compute_free_rectangles(sheet, s.margins, project.kerf);
        EXPECT_EQ(got, free_rectangles_by_all_pairs(sheet, s.margins, project.kerf));
        // Two empty lists would also be equal, so this makes sure that something was compared.
        EXPECT_FALSE(got.empty());
      }
    }
  }
}

TEST(ReusableWaste, BestRectanglesAndFragmentedRest) {
  // The third sheet's stock X is not in the project. Its 100 units count in the total area, 2 ×
  // 5000 + 100 = 10100, but it is expected to add no reusable rectangle.
  auto s = test::stock("S", 100, 50);
  auto p = test::project({s}, {test::part("A", 30, 20, 2)});
  std::vector<SheetLayout> sheets = {test::sheet_of(s, 0, {placed("A#1", 0, 0, 30, 20)}),
                                     test::sheet_of(s, 4, {placed("A#2", 0, 0, 30, 20)}),
                                     test::sheet_of(test::stock("X", 10, 10), 5, {})};
  auto m = compute_reusable_waste_metrics(p, sheets, 0, 0);
  // Each sheet's best is 70 × 50 = 3500 (beats 100 × 30); the earlier sheet wins the tie.
  EXPECT_EQ(m.sheets_with_reusable_area, 2u);
  EXPECT_EQ(m.reusable_area_score, 7000u);
  EXPECT_EQ(m.largest_reusable_rect_area, 3500u);
  EXPECT_EQ(m.largest_reusable_rect_sheet_index, 0u);
  EXPECT_EQ(m.largest_reusable_rect_x, 30u);
  EXPECT_EQ(m.largest_reusable_rect_width, 70u);
  // Total area less the placed parts (2 × 600) less the reusable score leaves 1900, which includes
  // the whole of sheet X.
  EXPECT_EQ(m.fragmented_waste_area, 10100u - 1200u - 7000u);
  // A 50 × 70 minimum is met by a 70 × 50 rectangle turned; 80 × 80 by nothing.
  m = compute_reusable_waste_metrics(p, sheets, 50, 70);
  EXPECT_EQ(m.sheets_with_reusable_area, 2u);
  EXPECT_EQ(m.minimum_reusable_height, 70u);
  m = compute_reusable_waste_metrics(p, sheets, 80, 80);
  EXPECT_EQ(m.reusable_area_score, 0u);
  EXPECT_EQ(m.largest_reusable_rect_sheet_index, std::nullopt);
  EXPECT_EQ(m.fragmented_waste_area, 10100u - 1200u);
}

TEST(LowerBound, WorkedExampleAndEdges) {
  // The parts need 3 × 100 = 300 of area, and a sheet has 200, hence 2 sheets. By area the cost is
  // 300 × 1000 / 200 = 1500, and the next multiple of the granularity 1000 is 2000.
  auto p = test::project({test::stock("S", 20, 10, 1000)}, {test::part("A", 10, 10, 3)});
  auto b = compute_primary_lower_bound(p);
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, (PrimaryObjectiveLowerBound{true, 300, 2000, 2, 1000}));

  // The granularity is the greatest common divisor of the stock costs: 600, 900 and 0 give 300.
  p.stock = {test::stock("S", 20, 10, 600), test::stock("T", 20, 10, 900), test::stock("Z", 20, 10, 0)};
  b = compute_primary_lower_bound(p);
  EXPECT_EQ(b->cost_granularity_micros, 300u);
  EXPECT_EQ(b->material_cost_micros, 0u);  // the cheapest per area is free

  auto dead = test::stock("D", 20, 10, 700);
  // A left margin as wide as the sheet leaves no usable width. The costs 700 and 1000 give
  // granularity 100, so the 1500 by area is already a multiple and is not raised to 2000. With
  // this stock alone there is no bound at all.
  dead.margins.left = 20;
  p.stock = {dead, test::stock("S", 20, 10, 1000)};
  b = compute_primary_lower_bound(p);
  EXPECT_EQ(b->cost_granularity_micros, 100u);  // the unusable stock's cost still counts
  EXPECT_EQ(b->material_cost_micros, 1500u);
  p.stock = {dead};
  EXPECT_EQ(compute_primary_lower_bound(p), std::nullopt);

  // The area is 2^40 × 2^30 × 2^20 = 2^90, too large for 64 bits. It must stop at the largest
  // value instead of wrapping, and the bound is then marked as not certifiable.
  p = test::project({test::stock("S", 10, 10, 1)},
                    {test::part("A", std::uint64_t{1} << 40, std::uint64_t{1} << 30, 1u << 20)});
  b = compute_primary_lower_bound(p);
  EXPECT_EQ(b->required_part_area, ~std::uint64_t{0});
  EXPECT_FALSE(b->certifiable);
}

}  // namespace
}  // namespace nesting_core
