// Native records: canonical sheets, the candidate score order, the move size, the totals merge,
// the problem's values per profile, the single-stock gate and the work budgets under threads.
#include <gtest/gtest.h>

#include <thread>

#include "native_support.hpp"

namespace {

using namespace native_test;

// Instance numbers run across the part types of a sheet and start 10 higher on each next index:
// {A, B} on sheet 0 become A#1 and B#2, and an A on sheet 1 becomes A#11. Ids stay distinct across
// sheets while none holds more than ten items.
IrregularSheetLayout sheet_of(std::vector<std::tuple<std::string, std::uint16_t, std::int64_t, std::int64_t>> items,
                              std::uint64_t index = 0, std::string stock_id = "S") {
  IrregularSheetLayout s;
  s.sheet_index = index;
  s.stock_type_id = std::move(stock_id);
  s.width = 100;
  s.height = 50;
  int n = 0;
  for (auto& [type, o, x, y] : items) {
    PolygonPlacement p;
    p.part_instance_id = type + "#" + std::to_string(++n + 10 * index);
    p.part_type_id = type;
    p.orientation_id = o;
    p.translation = {x, y};
    p.sheet_index = index;
    s.placements.push_back(p);
  }
  return s;
}

// Both lists hold the same two sheets, but b has them the other way round, with the two items of
// the larger one swapped and one id changed. Only the sorted keys may agree; the keys in list
// order still see the swap of the sheets.
TEST(NativeRecords, SheetKeysIgnoreIdsIndicesAndOrder) {
  SheetList a{sheet_of({{"A", 0, 5, 0}, {"B", 1, 0, 0}}, 0), sheet_of({{"A", 0, 0, 0}}, 1)};
  SheetList b{sheet_of({{"A", 0, 0, 0}}, 0), sheet_of({{"B", 1, 0, 0}, {"A", 0, 5, 0}}, 1)};
  b[1].placements[0].part_instance_id = "other";
  EXPECT_EQ(sorted_native_sheet_keys(a), sorted_native_sheet_keys(b));
  EXPECT_NE(native_sheet_keys_in_order(a), native_sheet_keys_in_order(b));
  const auto k = native_sheet_key(a[0]);
  ASSERT_EQ(k.items.size(), 2u);
  EXPECT_EQ(k.items[0].part_type_id, "A");  // items sorted
  // Signed coordinates and shorter texts first.
  NativeSheetKeyItem neg{"A", 0, -1, 0}, pos{"A", 0, 1, 0}, longer{"AB", 0, -5, 0};
  // Compared as unsigned, -1 would come after 1. In the next check "A" precedes "AB" although the
  // latter has the smaller x, so the type text is compared before the coordinates.
  EXPECT_LT(neg, pos);
  EXPECT_LT(pos, longer);
  EXPECT_EQ(hash_native_state_item(k), hash_native_state_item(native_sheet_key(a[0])));
  // Works on a copy, so that the two hashes compared differ by one orientation and nothing else.
  auto moved = k;
  moved.items[0].orientation_id = 2;
  EXPECT_NE(hash_native_state_item(k), hash_native_state_item(moved));
}

// The base values are all above zero, so a row that steps a field down by one cannot wrap an
// unsigned one.
TEST(NativeRecords, CandidateOrderFieldByField) {
  IrregularStateScore base;
  base.valid = true;
  base.placed_part_count = 5;
  base.material_cost_micros = 100;
  base.used_sheet_count = 2;
  base.utilization_ppm = 500;
  base.waste_area_twice = 10;
  base.largest_reusable_rect_area_twice = 3;
  base.reusable_area_score_twice = 3;
  base.fragmented_waste_area_twice = 3;
  base.occupied_extent_area_twice = 3;
  base.contact_length = 3;
  base.estimated_contour_length = 3;
  EXPECT_EQ(compare_native_candidate_keys(base, base), std::strong_ordering::equal);
  struct Row {
    const char* name;
    void (*better)(IrregularStateScore&);
  };
  // One field differs from the base at a time, which fixes the better direction of each: cost 99
  // beats 100, while utilisation 501 beats 500.
  const Row rows[] = {
      {"placed", [](IrregularStateScore& s) { ++s.placed_part_count; }},
      {"cost", [](IrregularStateScore& s) { --s.material_cost_micros; }},
      {"sheets", [](IrregularStateScore& s) { --s.used_sheet_count; }},
      {"utilisation", [](IrregularStateScore& s) { ++s.utilization_ppm; }},
      {"waste", [](IrregularStateScore& s) { --s.waste_area_twice; }},
      {"largest", [](IrregularStateScore& s) { ++s.largest_reusable_rect_area_twice; }},
      {"reusable", [](IrregularStateScore& s) { ++s.reusable_area_score_twice; }},
      {"fragmented", [](IrregularStateScore& s) { --s.fragmented_waste_area_twice; }},
      {"extent", [](IrregularStateScore& s) { --s.occupied_extent_area_twice; }},
      {"contact", [](IrregularStateScore& s) { ++s.contact_length; }},
      {"contour", [](IrregularStateScore& s) { --s.estimated_contour_length; }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    IrregularStateScore b = base;
    row.better(b);
    // Greater means better. The comparison is made both ways round, so an order that favours its
    // first argument fails.
    EXPECT_EQ(compare_native_candidate_keys(b, base), std::strong_ordering::greater);
    EXPECT_EQ(compare_native_candidate_keys(base, b), std::strong_ordering::less);
  }
  // Validity outweighs every later field.
  IrregularStateScore invalid = base;
  invalid.valid = false;
  invalid.placed_part_count = 1000;
  invalid.used_sheet_count = 0;
  EXPECT_EQ(compare_native_candidate_keys(base, invalid), std::strong_ordering::greater);
}

// Whole sheets are matched as multisets, and each sheet left without a partner on either side
// weighs as much as it has items. The order of the sheets does not matter.
TEST(NativeRecords, MoveSizeIsTheWeightedMultisetDifference) {
  const NativeSheetKey five{"S", 1, 1, {{"A", 0, 0, 0}, {"A", 0, 1, 0}, {"A", 0, 2, 0}, {"A", 0, 3, 0}, {"A", 0, 4, 0}}};
  const NativeSheetKey two{"S", 1, 1, {{"B", 0, 0, 0}, {"B", 0, 1, 0}}};
  NativeSheetKey two_turned = two;
  two_turned.items[1].orientation_id = 1;
  const NativeSheetKey empty{"S", 1, 1, {}};
  struct Row {
    const char* name;
    std::vector<NativeSheetKey> current, candidate;
    std::uint64_t size;
  };
  // In the last row one turned item makes the two sheet keys unequal, so both sheets count in
  // full: 2 + 2 = 4, not 1. In the fourth, one of the two equal sheets finds its partner and the
  // other adds 2.
  const Row rows[] = {
      {"same items, any order", {five, two}, {two, five}, 0},
      {"empty against one item of five", {}, {five}, 5},
      {"one item of five against empty", {five}, {}, 5},
      {"twice against once", {two}, {two, two}, 2},
      {"an item without entries", {empty}, {}, 0},
      {"differ in one small value", {two}, {two_turned}, 4},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(native_sheet_key_move_size(row.current, row.candidate), row.size);
  }
}

// Counters are not all merged alike: nodes add up, 10 + 5 = 15, while the queue size keeps its 4
// against a 3 and the completed queue size goes from 2 to 7.
TEST(NativeRecords, TotalsMergeRule) {
  NativeSearchTotals t{10, 4, 2, 0, 0, 2, 2, 0};
  NativeSearchStats s{};
  s.nodes_expanded = 5;
  s.queue_size = 3;
  s.completed_queue_size = 7;
  s.searches = 1;
  s.iterations = 2;
  s.stop_reason = 0;
  s.directions_used = 1;
  s.guides_used = 0;
  s.best_bins = 99;  // never merged
  EXPECT_EQ(merged_native_search_totals(t, s), (NativeSearchTotals{15, 4, 7, 1, 2, 2, 3, 0}));
  // A stop reason of 1 replaces the one already in the totals.
  s.stop_reason = 1;
  EXPECT_EQ(merged_native_search_totals(t, s).stop_reason, 1);
}

// The helper takes the order by value, so changing it between calls leaves the problems already
// built as they were.
TEST(NativeProblem, ValuesPerProfile) {
  auto ten = project_with({stock("S", 400, 400)}, {part("Q", rect(20, 20), 10, {0})});
  auto p = native_problem(ten, 1);
  EXPECT_EQ(p->instance_count, 10u);
  EXPECT_EQ(p->sheet_limit, 10u);
  EXPECT_EQ(p->native_work_limit, 3072u);  // max(10, 64) x 48
  // Building the problem already counts one layout, so tests of this counter should compare with
  // its value at the start.
  EXPECT_EQ(p->native_layout_count.load(), 1u);
  // The sheet limit was the instance count, 10; with only 3 sheets in stock it drops to 3.
  ten.stock[0].available_quantity = 3;
  EXPECT_EQ(native_problem(ten, 1)->sheet_limit, 3u);
  auto hundred = project_with({stock("S", 400, 400)}, {part("Q", rect(20, 20), 100, {0})});
  // Above 64 instances the floor no longer applies: 100 x 48 = 4800.
  EXPECT_EQ(native_problem(hundred, 1)->native_work_limit, 4800u);
  auto strong = native_problem(ten, 2);
  const auto f = strong->budget_figures();
  // The three limits stand in the order candidate searches, sheet repacks, transplants.
  EXPECT_EQ(f.limit, (std::array<std::uint64_t, 3>{12, 4, 4}));
  EXPECT_EQ(f.budget_reserve, 2u);
  EXPECT_EQ(strong->native_search_settings, (std::array<std::uint64_t, 7>{1024, 128, 1024, 1024, 128, 16, 32}));
  const auto q = native_problem(ten, 0)->budget_figures();
  EXPECT_EQ(q.limit, (std::array<std::uint64_t, 3>{4, 1, 1}));
  EXPECT_EQ(q.budget_reserve, 1u);
}

TEST(NativeProblem, SecondStockTypeNeverTakesTheNativePath) {
  const auto order = two_stock_order();
  EXPECT_FALSE(native_path_supported(order));
  EXPECT_TRUE(native_path_supported(concave_order()));
  auto session = native_polygon_instance_with_ratio(instance_text_of(concave_order()), 0.05);
  ASSERT_TRUE(session);
  // The text is a bare "{}" and the session belongs to another order, yet the error expected is
  // the one about the order itself.
  auto refused = make_native_irregular_problem(build(order), "{}", *session, {}, 0, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "order outside the native polygon subset");
  // The steps that write every bin from stock type 0 refuse such an order even when handed one.
  auto p = native_problem(squares_order(3, 130, 60), 0);
  auto state = native_state_from_layout(*p, one_square_per_sheet(*p->local));
  ASSERT_TRUE(state);
  // The second stock type is slipped in after the problem and its state exist, because the factory
  // refuses such an order from the start.
  p->local->project.stock.push_back(stock("S2", 300, 300));
  EXPECT_FALSE(solve_native_sheet_subproblem(*p, *state->layout, {0, 1}, 0, 0));
  EXPECT_FALSE(native_subproblem_document(*p, *state->layout, {0}, 0));
  EXPECT_FALSE(complete_native_candidate(*p, *state, {state->sheets()[0]}, 3, 0, 0, std::nullopt));
  // The refusals come before any claim, so they cost no budget.
  EXPECT_EQ(p->budget_figures().used, (std::array<std::uint64_t, 3>{0, 0, 0}));
}

// Eight threads make 3200 attempts, 1067, 1067 and 1066 for the three kinds, so each kind is asked
// for more often than its limit allows. Exact totals then show that no claim was lost and none
// granted twice.
TEST(NativeProblem, BudgetClaimsUnderEightThreads) {
  auto p = native_problem(concave_order(), 0);
  // The limits are written directly, which is fine only while no other thread is running.
  p->budget.candidate_search_limit = 1000;
  p->budget.sheet_repack_limit = 700;
  p->budget.transplant_limit = 300;
  std::atomic<std::uint64_t> won[3] = {0, 0, 0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 400; ++i) {
        const std::uint8_t kind = static_cast<std::uint8_t>((i + t) % 3);
        if (reserve_native_budget(*p, kind)) won[kind].fetch_add(1);
        (void)p->budget_figures();  // the same lock, taken between claims
      }
    });
  // The totals are read after all threads have joined, when no claim can still be under way.
  for (auto& t : threads) t.join();
  EXPECT_EQ(won[0].load(), 1000u);
  EXPECT_EQ(won[1].load(), 700u);
  EXPECT_EQ(won[2].load(), 300u);
  EXPECT_EQ(p->budget_figures().used, (std::array<std::uint64_t, 3>{1000, 700, 300}));
  EXPECT_FALSE(reserve_native_budget(*p, 0));
  // Raising the limit from 300 to 301 opens a single claim; kind 9 takes it, and so kind 2 is
  // refused right after.
  p->budget.transplant_limit = 301;
  EXPECT_TRUE(reserve_native_budget(*p, 9));  // any other kind claims pair 2
  EXPECT_FALSE(reserve_native_budget(*p, 2));
}

}  // namespace
