#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "nesting_core/analysis.hpp"
#include "nesting_core/decode.hpp"
#include "nesting_core/repair_bounds.hpp"
#include "platform/fnv1a.hpp"
#include "support.hpp"

namespace nesting_core {
namespace {

using test::placed;

// Every value of an analysis, in its order, folded into one FNV-1a 64 digest.
std::uint64_t analysis_digest(const RectPackingAnalysis& a) {
  platform::Fnv1aWriter w;
  const auto size = [&w](std::size_t n) { w.u64(n); };
  const auto box = [&w](const std::optional<RectBox>& b) {
    w.byte(b.has_value());
    if (b) {
      w.u64(b->x);
      w.u64(b->y);
      w.u64(b->width);
      w.u64(b->height);
    }
  };
  const auto words = [&](const auto& v) {
    size(v.size());
    for (const auto x : v) w.u64(static_cast<std::uint64_t>(x));
  };
  size(a.sheets.size());
  for (const RectSheetAnalysis& s : a.sheets) {
    w.u64(s.sheet_index);
    w.bytes(s.stock_type_id);
    w.u32(s.stock_instance_index);
    box(s.occupied_bounds);
    w.byte(s.opener.has_value());
    w.u64(s.opener.value_or(0));
    words(s.instances);
    size(s.free_rectangles.size());
    for (const FreeRect& r : s.free_rectangles) box(r);
    words(s.narrow_region_ids);
    w.u64(s.utilization_ppm);
    w.u64(s.free_area);
  }
  size(a.parts.size());
  for (const RectPartAnalysis& p : a.parts) {
    w.u64(p.instance_index);
    w.u64(p.order_position);
    w.u64(p.area);
    w.byte(p.sheet_index.has_value());
    w.u64(p.sheet_index.value_or(0));
    box(p.placed_rect);
    w.byte(p.rotated);
    w.byte(p.is_opener);
    words(p.touched_edges);
    words(p.neighbours);
    words(p.candidate_region_ids);
    w.u64(static_cast<std::uint64_t>(p.anchor_score));
  }
  size(a.contacts.size());
  for (const RectContact& c : a.contacts) {
    w.u64(c.first);
    w.u64(c.second);
    w.byte(c.axis);
    w.u64(c.overlap);
    w.u64(c.gap);
    w.u64(c.contact_length);
    w.u64(c.slack_area);
  }
  size(a.free_regions.size());
  for (const RectFreeRegion& r : a.free_regions) {
    w.u64(r.region_id);
    w.u64(r.sheet_index);
    w.u64(r.x);
    w.u64(r.y);
    w.u64(r.width);
    w.u64(r.height);
    w.u64(r.area);
    w.u64(r.aspect_ppm);
    w.u64(static_cast<std::uint64_t>(r.squareness_deficit));
    words(r.touched_edges);
    words(r.neighbours);
  }
  size(a.insertion_candidates.size());
  for (const auto& list : a.insertion_candidates) {
    size(list.size());
    for (const RectInsertionCandidate& c : list) {
      w.u64(c.instance_index);
      w.u64(c.sheet_index);
      w.u64(c.region_id);
      w.u64(c.x);
      w.u64(c.y);
      w.u64(c.width);
      w.u64(c.height);
      w.byte(c.rotated);
      w.u64(c.leftover_area);
      w.u64(static_cast<std::uint64_t>(c.freed_cost_key));
      w.u64(static_cast<std::uint64_t>(c.freed_area_key));
      w.u32(static_cast<std::uint32_t>(c.alone_key));
      w.u64(c.contact_length);
      w.u64(static_cast<std::uint64_t>(c.contact_key));
      w.u64(static_cast<std::uint64_t>(c.region_squareness_deficit));
      w.u32(c.fill_ppm);
      w.u64(c.tie_key);
    }
  }
  return w.h;
}

SolveResultWire result_of(std::vector<SheetLayout> sheets) {
  SolveResultWire r;
  r.project_id = "order-1";
  r.sheets = std::move(sheets);
  return r;
}

TEST(Analysis, EmptyLayout) {
  const auto p = test::project({test::stock("S", 100, 100)}, {test::part("A", 10, 10, 2)});
  const auto a = rectangle_insertion_analysis(p, result_of({}), {});
  EXPECT_TRUE(a.sheets.empty());
  EXPECT_TRUE(a.contacts.empty());
  EXPECT_TRUE(a.free_regions.empty());
  ASSERT_EQ(a.parts.size(), 2u);
  EXPECT_EQ(a.parts[1].anchor_score, 0);
  EXPECT_FALSE(a.parts[1].sheet_index);
  EXPECT_EQ(a.insertion_candidates.size(), 2u);
}

TEST(Analysis, AloneOpenerAnchorScoreAndCandidates) {
  // Sheet 0: A#1 alone in the top-left corner. Sheet 1: A#2 and a stranger. A#1 gets candidates
  // on sheet 1's free regions.
  auto s = test::stock("S", 100, 100, 5000);
  const auto p = test::project({s}, {test::part("A", 20, 20, 2)});
  const auto r = result_of({test::sheet_of(s, 0, {placed("A#1", 0, 0, 20, 20)}),
                            test::sheet_of(s, 1, {placed("Z#9", 0, 0, 10, 10), placed("A#2", 50, 50, 20, 20)}, 1)});
  const std::vector<std::size_t> order = {1, 0, 7};
  const auto a = rectangle_insertion_analysis(p, r, order);
  ASSERT_EQ(a.sheets.size(), 2u);
  EXPECT_EQ(a.parts[0].order_position, 1u);
  EXPECT_EQ(a.parts[1].order_position, 0u);
  EXPECT_EQ(a.sheets[0].opener, 0u);
  EXPECT_EQ(a.sheets[1].opener, std::nullopt);  // the first placement is unknown
  EXPECT_EQ(a.sheets[1].occupied_bounds, (RectBox{0, 0, 70, 70}));
  EXPECT_EQ(a.sheets[1].utilization_ppm, 500u * 1'000'000u / 10000u);
  EXPECT_EQ(a.parts[0].touched_edges, (std::vector<std::uint8_t>{kEdgeLeft, kEdgeTop}));
  const auto& cands = a.insertion_candidates[0];
  ASSERT_FALSE(cands.empty());
  ASSERT_LE(cands.size(), kMaxInsertionCandidates);
  for (const auto& c : cands) {
    EXPECT_EQ(c.sheet_index, 1u);
    EXPECT_EQ(c.alone_key, -1);
    EXPECT_EQ(c.freed_cost_key, -5000);
    EXPECT_EQ(c.freed_area_key, -10000);
  }
  for (std::size_t i = 1; i < cands.size(); ++i) EXPECT_FALSE(insertion_candidate_less(cands[i], cands[i - 1]));
  EXPECT_EQ(a.parts[0].candidate_region_ids.size(), cands.size());
  EXPECT_EQ(a.parts[0].anchor_score, 2500 + 2 * 750 - 125 * static_cast<std::int64_t>(cands.size()));
  // Regions are ordered by sheet, then id, and carry their aspect.
  for (std::size_t i = 1; i < a.free_regions.size(); ++i) {
    const auto& x = a.free_regions[i - 1];
    const auto& y = a.free_regions[i];
    EXPECT_TRUE(std::tie(x.sheet_index, x.region_id) <= std::tie(y.sheet_index, y.region_id));
  }
}

TEST(Analysis, ContactsByToleranceAndGap) {
  struct Row {
    const char* name;
    std::uint64_t gap;
    std::optional<RectContact> expected;
  };
  const std::vector<Row> rows = {
      {"gap 2 within tolerance 10 / 4", 2, RectContact{0, 1, 0, 10, 2, 0, 20}},
      {"gap 3 beyond", 3, std::nullopt},
      {"touching", 0, RectContact{0, 1, 0, 10, 0, 10, 0}},
  };
  auto s = test::stock("S", 100, 100);
  const auto p = test::project({s}, {test::part("A", 10, 10, 2)});
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto r = result_of({test::sheet_of(s, 0, {placed("A#2", 10 + row.gap, 0, 10, 10), placed("A#1", 0, 0, 10, 10)})});
    const auto a = rectangle_insertion_analysis(p, r, {});
    if (!row.expected) {
      EXPECT_TRUE(a.contacts.empty());
      continue;
    }
    ASSERT_EQ(a.contacts.size(), 1u);
    EXPECT_EQ(a.contacts[0], *row.expected);
    EXPECT_EQ(a.parts[0].neighbours, std::vector<std::size_t>{1});
  }
  // Corner contact only: no contact.
  const auto corner = rectangle_insertion_analysis(
      p, result_of({test::sheet_of(s, 0, {placed("A#1", 0, 0, 10, 10), placed("A#2", 10, 10, 10, 10)})}), {});
  EXPECT_TRUE(corner.contacts.empty());
}

TEST(Analysis, RegionAspectAndFullSheet) {
  auto s = test::stock("S", 10, 50);
  const auto p = test::project({s}, {test::part("A", 10, 10, 1), test::part("B", 10, 40, 1)});
  auto a = rectangle_insertion_analysis(p, result_of({test::sheet_of(s, 0, {placed("A#1", 0, 0, 10, 10)})}), {});
  ASSERT_EQ(a.free_regions.size(), 1u);
  EXPECT_EQ(a.free_regions[0].aspect_ppm, 250000u);  // 10 × 40
  EXPECT_TRUE(a.sheets[0].narrow_region_ids.empty());
  EXPECT_EQ(a.free_regions[0].neighbours, std::vector<std::size_t>{0});
  EXPECT_EQ(a.free_regions[0].touched_edges,
            (std::vector<std::uint8_t>{kEdgeLeft, kEdgeRight, kEdgeBottom}));
  a = rectangle_insertion_analysis(
      p, result_of({test::sheet_of(s, 0, {placed("A#1", 0, 0, 10, 10), placed("B#1", 0, 10, 10, 40)})}), {});
  EXPECT_TRUE(a.free_regions.empty());
  EXPECT_EQ(a.sheets[0].utilization_ppm, 1'000'000u);
  EXPECT_EQ(a.sheets[0].free_area, 0u);
}

TEST(InsertionCandidates, FitContactAndOrientationRules) {
  // Target sheet 1: a 5 × 10 part at the top-left; free regions to its right and below.
  auto s = test::stock("S", 30, 30);
  auto p = test::project({s}, {test::part("A", 5, 10, 1), test::part("B", 2, 3, 1, true)});
  const auto r = result_of({test::sheet_of(s, 1, {placed("A#1", 0, 0, 5, 10)})});
  const auto a = rectangle_insertion_analysis(p, r, {});
  const auto& list = a.insertion_candidates[1];  // B#1 is not placed
  ASSERT_FALSE(list.empty());
  const auto right = std::find_if(list.begin(), list.end(), [](const auto& c) { return c.x == 5 && c.y == 0 && !c.rotated; });
  ASSERT_NE(right, list.end());
  EXPECT_EQ(right->contact_length, 3u);
  EXPECT_EQ(right->alone_key, 0);
  EXPECT_TRUE(std::any_of(list.begin(), list.end(), [](const auto& c) { return c.rotated; }));
  EXPECT_TRUE(a.insertion_candidates[0].empty());  // its own sheet is skipped
  // Grain across on the stock: only the rotated orientation.
  p.parts[1].grain_direction = GrainDirection::along_width;
  p.stock[0].grain_direction = GrainDirection::along_height;
  const auto g = rectangle_insertion_analysis(p, r, {});
  for (const auto& c : g.insertion_candidates[1]) EXPECT_TRUE(c.rotated);
  // A material on the part that the stock lacks: nothing.
  p.parts[1].material_id = "oak";
  EXPECT_TRUE(rectangle_insertion_analysis(p, r, {}).insertion_candidates[1].empty());
}

TEST(RepairBounds, AreaAndLargePartBounds) {
  auto s = test::stock("S", 100, 100);
  const auto p = test::project({s}, {test::part("L", 60, 60, 2), test::part("H", 50, 60, 2), test::part("T", 60, 40, 1, true)});
  const auto inst = expand_rectangle_part_instances(p);
  // Two sheets: sheet 0 holds L#1 (to be emptied), sheet 1 holds L#2.
  const auto r = result_of({test::sheet_of(s, 0, {placed("L#1", 0, 0, 60, 60)}),
                            test::sheet_of(s, 1, {placed("L#2", 0, 0, 60, 60)}, 1)});
  const auto a = rectangle_insertion_analysis(p, r, {});
  struct Row {
    const char* name;
    std::vector<std::size_t> victims;
    std::optional<std::uint64_t> excluded;
    std::uint64_t bound;
    bool needs;
  };
  const std::vector<Row> rows = {
      {"one large victim, one other sheet", {0}, 0, 1, false},
      {"two large victims, one other sheet", {0, 1}, 0, 2, true},
      {"two exact halves make one sheet", {2, 3}, 0, 1, false},
      {"turnable victim that fits twice across turned", {4}, 0, 0, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto b = compute_repair_bounds(p, inst, row.victims, a, row.excluded);
    EXPECT_EQ(b.large_part_sheet_bound, row.bound);
    EXPECT_EQ(b.needs_new_sheet, row.needs);
    EXPECT_EQ(b.available_free_area, 10000u - 3600u);
  }
  // Nothing considered: every victim counts a whole sheet.
  const auto none = compute_repair_bounds(p, inst, std::vector<std::size_t>{4}, rectangle_insertion_analysis(p, result_of({}), {}),
                                          std::nullopt);
  EXPECT_EQ(none.large_part_sheet_bound, 1u);
  EXPECT_TRUE(none.needs_new_sheet);
  EXPECT_EQ(none.area_deficit, 2400u);
  EXPECT_EQ(none.extra_sheets_by_area, 1u);
  // No usable stock at all: the deficit needs "infinitely" many sheets.
  auto q = p;
  q.stock[0].margins.left = 100;
  const auto dead = compute_repair_bounds(q, inst, std::vector<std::size_t>{4}, rectangle_insertion_analysis(q, result_of({}), {}),
                                          std::nullopt);
  EXPECT_EQ(dead.extra_sheets_by_area, ~std::uint64_t{0});
}

}  // namespace
}  // namespace nesting_core

namespace nesting_core {
namespace {

TEST(Analysis, AnchorScoreWorkedExample) {
  auto s = test::stock("S", 100, 100);
  const auto p = test::project({s}, {test::part("A", 20, 20), test::part("B", 60, 60)});
  // A alone on sheet 0; sheet 1 has two free regions beside B, sheet 2 is empty: 3 candidates.
  const auto r = result_of({test::sheet_of(s, 0, {test::placed("A#1", 0, 0, 20, 20)}),
                            test::sheet_of(s, 1, {test::placed("B#1", 0, 0, 60, 60)}, 1), test::sheet_of(s, 2, {}, 2)});
  const auto a = rectangle_insertion_analysis(p, r, {});
  EXPECT_EQ(a.parts[0].candidate_region_ids.size(), 3u);
  EXPECT_EQ(a.parts[0].anchor_score, 3625);
  // The tightest fits first: the 40-wide strips beside B (3600 left over), the empty sheet last.
  EXPECT_EQ(a.insertion_candidates[0][0].sheet_index, 1u);
  EXPECT_EQ(a.insertion_candidates[0][0].leftover_area, 3600u);
  EXPECT_EQ(a.insertion_candidates[0][2].sheet_index, 2u);
}

}  // namespace
}  // namespace nesting_core

namespace nesting_core {
namespace {

// Nine empty sheets offer one region each and a turnable 10 × 20 part two orientations in every
// one: 18 candidates that tie on every key but `tie_key`, of which the 16 smallest stay.
TEST(InsertionCandidates, SixteenKeptByTieKey) {
  auto s = test::stock("S", 100, 100);
  const auto p = test::project({s}, {test::part("A", 10, 20, 1, true)});
  std::vector<SheetLayout> sheets;
  for (std::uint32_t k = 0; k < 9; ++k) sheets.push_back(test::sheet_of(s, k, {}, k));
  const auto a = rectangle_insertion_analysis(p, result_of(sheets), {});
  ASSERT_EQ(a.free_regions.size(), 9u);
  // The instance key of index 0 and the expected tie keys of all 18 candidates.
  const std::uint64_t k0 = std::rotl(std::uint64_t{0x9e3779b97f4a7c15}, 17);
  std::vector<std::pair<std::uint64_t, std::pair<std::uint64_t, bool>>> all;
  for (const auto& r : a.free_regions) {
    for (const bool rotated : {false, true}) {
      all.push_back({k0 ^ (rotated ? 1u : 0u) ^ std::rotl(r.region_id, 7), {r.region_id, rotated}});
    }
  }
  std::sort(all.begin(), all.end());
  const auto& kept = a.insertion_candidates[0];
  ASSERT_EQ(kept.size(), kMaxInsertionCandidates);
  ASSERT_EQ(a.parts[0].candidate_region_ids.size(), kMaxInsertionCandidates);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(kept[i].tie_key, all[i].first);
    EXPECT_EQ(std::pair(kept[i].region_id, kept[i].rotated), all[i].second);
    EXPECT_EQ(a.parts[0].candidate_region_ids[i], kept[i].region_id);
  }
  EXPECT_EQ(a.parts[0].anchor_score, -125 * 16);
}

// With kerf 1 the part on sheet 0 leaves the region (20, 0, 10, 30): a 9 × 29 part fills it
// exactly with its kerf (leftover 0); a 10 × 29 part, one unit wider, does not fit.
TEST(InsertionCandidates, ExactFitWithKerfAndOneUnitTooWide) {
  auto s = test::stock("S", 30, 30);
  const auto p = test::project({s}, {test::part("A", 19, 29), test::part("B", 9, 29), test::part("C", 10, 29)}, 1);
  const auto a = rectangle_insertion_analysis(p, result_of({test::sheet_of(s, 0, {placed("A#1", 0, 0, 19, 29)})}), {});
  ASSERT_EQ(a.free_regions.size(), 1u);
  EXPECT_EQ(a.free_regions[0].x, 20u);
  EXPECT_EQ(a.free_regions[0].width, 10u);
  ASSERT_EQ(a.insertion_candidates[1].size(), 1u);
  EXPECT_EQ(a.insertion_candidates[1][0].leftover_area, 0u);
  EXPECT_EQ(a.insertion_candidates[1][0].fill_ppm, 9u * 29u * 1'000'000u / 300u);
  EXPECT_TRUE(a.insertion_candidates[2].empty());
}

// A 1 × 5 free rectangle is narrow (200000 ppm); the part order's later entry wins.
TEST(Analysis, NarrowRegionAndRepeatedOrderEntry) {
  auto s = test::stock("S", 5, 2);
  const auto p = test::project({s}, {test::part("A", 5, 1, 2)});
  const auto a =
      rectangle_insertion_analysis(p, result_of({test::sheet_of(s, 0, {placed("A#1", 0, 0, 5, 1)})}), std::vector<std::size_t>{1, 1, 0, 1});
  ASSERT_EQ(a.free_regions.size(), 1u);
  EXPECT_EQ(a.free_regions[0].aspect_ppm, 200000u);
  EXPECT_EQ(a.free_regions[0].squareness_deficit, 800000);
  EXPECT_EQ(a.sheets[0].narrow_region_ids, std::vector<std::uint64_t>{a.free_regions[0].region_id});
  EXPECT_EQ(a.parts[0].order_position, 2u);
  EXPECT_EQ(a.parts[1].order_position, 3u);
}

}  // namespace
}  // namespace nesting_core

namespace nesting_core {
namespace {

// One key differs per row; `first` must sort before `second`, and never the other way round.
TEST(InsertionCandidates, OrderingKeyByKey) {
  const RectInsertionCandidate base{};
  auto with = [&](auto f) {
    RectInsertionCandidate c = base;
    f(c);
    return c;
  };
  struct Row {
    const char* name;
    RectInsertionCandidate first, second;
  };
  using C = RectInsertionCandidate;
  const std::vector<Row> rows = {
      {"freed cost ascending (signed)", with([](C& c) { c.freed_cost_key = -5; }), base},
      {"alone key ascending (signed)", with([](C& c) { c.alone_key = -1; }), base},
      {"leftover area ascending", base, with([](C& c) { c.leftover_area = 1; })},
      {"squareness deficit ascending (signed)", with([](C& c) { c.region_squareness_deficit = -1; }), base},
      {"longer contact first", with([](C& c) { c.contact_length = 3; }), base},
      {"higher fill first", with([](C& c) { c.fill_ppm = 10; }), base},
      {"tie key ascending", base, with([](C& c) { c.tie_key = 1; })},
      {"an earlier key outweighs a later one",
       with([](C& c) {
         c.leftover_area = 1;
         c.contact_length = 0;
       }),
       with([](C& c) {
         c.leftover_area = 2;
         c.contact_length = 100;
       })},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(insertion_candidate_less(row.first, row.second));
    EXPECT_FALSE(insertion_candidate_less(row.second, row.first));
  }
}

TEST(InsertionCandidates, SquareTurnablePartOnlyUpright) {
  auto s = test::stock("S", 50, 50);
  const auto p = test::project({s}, {test::part("A", 10, 10, 1, true), test::part("B", 10, 12, 1, true)});
  const auto a = rectangle_insertion_analysis(p, result_of({test::sheet_of(s, 0, {})}), {});
  ASSERT_EQ(a.insertion_candidates[0].size(), 1u);
  EXPECT_FALSE(a.insertion_candidates[0][0].rotated);
  ASSERT_EQ(a.insertion_candidates[1].size(), 2u);  // the non-square one is tried both ways
}

// The analysis of a layout of a few full sheets looks at its stop as it compares the parts of a
// sheet and tries the regions for each part: a stop at any look gives none, and without one the
// looking analysis is the one the analysis gave before it looked at a stop, whose digests were
// recorded with that code (084e962e), for no order and for a fixed order of the parts.
TEST(Analysis, AStopAtAnyLookGivesNone) {
  const auto p = test::project({test::stock("S", 400, 400)},
                               {test::part("P", 10, 9, 1500, true), test::part("Q", 37, 23, 300, true)});
  const auto layout = decode_rectangle_layout(p, 0);
  ASSERT_TRUE(layout.has_value());
  ASSERT_EQ(layout->sheets.size(), 3u);
  std::vector<std::size_t> sevens(1800);
  for (std::size_t i = 0; i < sevens.size(); ++i) sevens[i] = i * 7 % sevens.size();
  const struct {
    const char* name;
    std::span<const std::size_t> order;
    std::uint64_t digest;
  } rows[] = {{"no order", {}, 0x115af7b69bb390dfULL}, {"every seventh part", sevens, 0xd4b8b0433edf5853ULL}};
  std::uint64_t looks = 0;
  const std::function<bool()> counting = [&looks] {
    ++looks;
    return false;
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    looks = 0;
    const auto whole = rectangle_insertion_analysis_until(p, *layout, row.order, counting);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(analysis_digest(*whole), row.digest);
  }
  looks = 0;
  ASSERT_TRUE(rectangle_insertion_analysis_until(p, *layout, {}, counting).has_value());
  ASSERT_GE(looks, 8u);  // inside the sheets, not only between them
  const std::uint64_t all = looks;
  for (const std::uint64_t at : {std::uint64_t{1}, all / 2, all}) {
    SCOPED_TRACE("stop at look " + std::to_string(at));
    looks = 0;
    const std::function<bool()> stop = [&looks, at] { return ++looks == at; };
    EXPECT_FALSE(rectangle_insertion_analysis_until(p, *layout, {}, stop).has_value());
    EXPECT_EQ(looks, at);  // nothing asked after the stop
  }
}

}  // namespace
}  // namespace nesting_core
