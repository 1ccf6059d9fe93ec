// The sequential search (path table, cache, budget), layout states, the sheet subproblem's
// document and mapping back, and the completion with its follow-up moves, on the real tree
// search and small orders.
#include <gtest/gtest.h>

#include <thread>

#include "native_support.hpp"

namespace {

using namespace native_test;
using platform::JsonValue;

TEST(NativeSequentialSearch, PathTable) {
  struct Row {
    bool fixed, priced, bit0;
    NativeSearchPath path;
  };
  const Row rows[] = {{true, false, false, NativeSearchPath::tree},      {true, true, true, NativeSearchPath::tree},
                      {false, true, true, NativeSearchPath::sequential}, {false, false, true, NativeSearchPath::tree},
                      {false, false, false, NativeSearchPath::sequential}};
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.fixed) + std::to_string(r.priced) + std::to_string(r.bit0));
    EXPECT_EQ(choose_native_search_path(r.fixed, r.priced, r.bit0), r.path);
  }
  auto doc = *platform::parse_json_value(R"({"bin_types": [{"fixed_items": []}, {"fixed_items": [{"x": 1}]}]})");
  EXPECT_TRUE(native_document_has_fixed_items(doc));
  for (const char* none : {R"({"bin_types": [{"fixed_items": []}]})", R"({"bin_types": {}})", R"({"bin_types": []})",
                           R"({"bin_types": [{"fixed_items": {"a": 1}}]})", R"([1])"}) {
    SCOPED_TRACE(none);
    EXPECT_FALSE(native_document_has_fixed_items(*platform::parse_json_value(none)));
  }
}

TEST(NativeSequentialSearch, PlacementsToLayout) {
  const auto order = squares_order(2, 130, 60);
  NativePolygonPlacement a{}, b{};
  a.bin = 0;
  b.bin = 2;
  auto three = native_layout_from_placements(order, 3, {a, b});
  ASSERT_TRUE(three);
  EXPECT_EQ(three->sheets.size(), 2u);  // a bin with no item is no sheet
  b.bin = -1;
  EXPECT_FALSE(native_layout_from_placements(order, 3, {a, b}));
  b.bin = 3;
  EXPECT_FALSE(native_layout_from_placements(order, 3, {a, b}));
  b.bin = 0;
  b.x = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(native_layout_from_placements(order, 3, {a, b}));
}

TEST(NativeSequentialSearch, CachedOutcomeAnswersEvenAfterAStop) {
  for (bool priced : {false, true}) {
    SCOPED_TRACE(priced);
    const auto order = concave_order();
    auto flag = std::make_shared<std::atomic<bool>>(false);
    auto p = native_problem(order, 0, flag);
    auto doc = *patch_treepacker_spacing(order);
    const std::vector<double> prices = priced ? std::vector<double>{1.0, 1.0, 1.0} : std::vector<double>{};
    auto first = run_native_sequential_search(*p, order, doc, 8, 0, 0, prices);
    ASSERT_FALSE(first.candidates.empty());
    for (const auto& c : first.candidates) {
      EXPECT_TRUE(nesting_irregular::validate_irregular_result(order, c.layout).valid);
      EXPECT_EQ(c.used_bins.size(), c.layout.sheets.size());
      EXPECT_TRUE(std::is_sorted(c.used_bins.begin(), c.used_bins.end()));
    }
    {
      std::lock_guard lock(p->sequential_cache.mutex);
      ASSERT_EQ(p->sequential_cache.value.size(), 1u);
      const auto& key = p->sequential_cache.value.begin()->first;
      // Cached under -1 on the sequential path, under the scheme key on the tree path.
      EXPECT_EQ(key.scheme_key, (!priced && p->portfolio_flags.bit0) ? 0 : -1);
      EXPECT_EQ(key.prices, prices);
    }
    EXPECT_EQ(p->budget_figures().used[0], 1u);
    flag->store(true);
    auto again = run_native_sequential_search(*p, order, doc, 8, 0, 0, prices);
    EXPECT_EQ(p->sequential_cache_hits.load(), 1u);
    ASSERT_EQ(again.candidates.size(), first.candidates.size());
    EXPECT_EQ(again.values, first.values);
    EXPECT_EQ(again.candidates.front().layout, first.candidates.front().layout);
    EXPECT_EQ(p->budget_figures().used[0], 1u);  // a hit spends nothing
    // A new request after the stop searches nothing and spends nothing.
    EXPECT_TRUE(run_native_sequential_search(*p, order, doc, 7, 0, 0, prices).candidates.empty());
    EXPECT_EQ(p->budget_figures().used[0], 1u);
  }
}

TEST(NativeSequentialSearch, BudgetRefusalAndFullCache) {
  const auto order = concave_order();
  auto p = native_problem(order, 0);
  auto doc = *patch_treepacker_spacing(order);
  {
    std::lock_guard lock(p->sequential_cache.mutex);
    for (int i = 0; i < 64; ++i) p->sequential_cache.value[NativeSequentialCacheKey{"x" + std::to_string(i), 1, -1, {}}];
  }
  p->budget.sheet_repack_limit = 0;
  EXPECT_TRUE(run_native_sequential_search(*p, order, doc, 8, 0, 1, {}).candidates.empty());
  EXPECT_EQ(p->native_search_failures.load(), 0u);
  auto out = run_native_sequential_search(*p, order, doc, 8, 0, 0, {});
  EXPECT_FALSE(out.candidates.empty());
  std::lock_guard lock(p->sequential_cache.mutex);
  EXPECT_EQ(p->sequential_cache.value.size(), 1u);  // 64 entries: emptied before the insertion
}

TEST(NativeLayoutState, CachedBySheetList) {
  auto p = native_problem(squares_order(3, 130, 60), 0);
  const auto layout = one_square_per_sheet(*p->local);
  const auto before = p->native_layout_count.load();
  auto a = native_state_from_layout(*p, layout);
  ASSERT_TRUE(a);
  EXPECT_EQ(p->native_layout_count.load(), before + 1);
  auto b = native_state_from_layout(*p, layout);
  ASSERT_TRUE(b);
  EXPECT_EQ(p->native_layout_count.load(), before + 1);
  EXPECT_EQ(b->layout, a->layout);  // shared, not rebuilt
  EXPECT_EQ(a->scheme_key(), 0u);
  EXPECT_TRUE(a->element_keys->empty());
  EXPECT_EQ(a->evaluation.used_sheet_count, 3u);
  // An infeasible candidate (two squares overlapping) gives nothing and is not cached.
  auto bad = layout;
  bad.sheets[0].placements.push_back(bad.sheets[1].placements[0]);
  bad.sheets.erase(bad.sheets.begin() + 1);
  EXPECT_FALSE(native_state_from_layout(*p, bad));
  {
    std::lock_guard lock(p->layout_cache.mutex);
    EXPECT_EQ(p->layout_cache.value.size(), 1u);
    // 128 entries: the next new layout empties the cache first.
    for (int i = 0; p->layout_cache.value.size() < 128; ++i) {
      SheetList fake(1);
      fake[0].sheet_index = 1000 + i;
      p->layout_cache.value.emplace(fake, *a);
    }
  }
  auto two = layout;
  two.sheets.pop_back();
  two.sheets[1].placements.push_back(layout.sheets[2].placements[0]);
  two.sheets[1].placements.back().sheet_index = 1;
  two.sheets[1].placements.back().translation = {70, 0};
  two.sheets[1].placements.back().sheet_index = 1;
  ASSERT_TRUE(native_state_from_layout(*p, two));
  std::lock_guard lock(p->layout_cache.mutex);
  EXPECT_EQ(p->layout_cache.value.size(), 1u);
}

TEST(NativeSubproblem, FreesTheEightFirstBySide) {
  // Nine squares on one sheet in a row: side 0 frees the eight with the smallest x.
  auto order = project_with({stock("S", 1000, 200)}, {part("Q", rect(20, 20), 9, {0, 90000}), part("R", rect(30, 20), 1, {0})});
  order.stock[0].margins.left = 10;
  order.stock[0].margins.top = 20;
  auto p = native_problem(order, 0);
  IrregularSolveResult r = p->local->initial_layout->result;
  r.sheets.resize(1);
  auto& sheet = r.sheets[0];
  sheet.placements.clear();
  for (int i = 0; i < 9; ++i) {
    PolygonPlacement pl;
    pl.part_instance_id = "Q#" + std::to_string(i + 1);
    pl.part_type_id = "Q";
    pl.translation = {10 + 40 * (8 - i), 20};  // Q#9 leftmost, Q#1 rightmost
    sheet.placements.push_back(pl);
  }
  sheet.placements[0].orientation_id = 1;  // the one left fixed, turned
  PolygonPlacement rr;
  rr.part_instance_id = "R#1";
  rr.part_type_id = "R";
  rr.translation = {10, 100};
  sheet.placements.push_back(rr);
  r.metrics = *nesting_irregular::compute_irregular_metrics(order, r.sheets);
  r.validation = nesting_irregular::validate_irregular_result(order, r);
  ASSERT_TRUE(r.validation.valid) << (r.validation.errors.empty() ? "" : r.validation.errors[0]);
  auto state = native_state_from_layout(*p, r);
  ASSERT_TRUE(state);
  // Without a reusable rectangle, side 0 frees the eight smallest x (ties by y): all but Q#1, Q#2.
  auto unfocused = *state->layout;
  unfocused.analysis.waste.largest_reusable_rect_sheet_index.reset();
  auto freed = select_free_sheet_placements(unfocused, 0, 0);
  ASSERT_TRUE(freed);
  EXPECT_EQ(*freed, (std::set<std::string>{"R#1", "Q#3", "Q#4", "Q#5", "Q#6", "Q#7", "Q#8", "Q#9"}));
  // Side 2 (key 8) frees by -x: the eight largest x.
  EXPECT_EQ(*select_free_sheet_placements(unfocused, 0, 8),
            (std::set<std::string>{"Q#1", "Q#2", "Q#3", "Q#4", "Q#5", "Q#6", "Q#7", "Q#8"}));
  // With a reusable rectangle on the sheet, side 0 frees the parts whose right edge is nearest
  // its left edge.
  auto focused = unfocused;
  focused.analysis.waste.largest_reusable_rect_sheet_index = 0;
  focused.analysis.waste.largest_reusable_rect_x = 400;
  focused.analysis.waste.largest_reusable_rect_width = 100;
  focused.analysis.waste.largest_reusable_rect_height = 100;
  EXPECT_EQ(*select_free_sheet_placements(focused, 0, 0),
            (std::set<std::string>{"Q#1", "Q#2", "Q#3", "Q#4", "Q#5", "Q#6", "Q#7", "Q#8"}));
  // A width of 2^63 or more drops the rectangle.
  focused.analysis.waste.largest_reusable_rect_width = std::uint64_t{1} << 63;
  EXPECT_EQ(*select_free_sheet_placements(focused, 0, 0), *freed);
  state->layout = std::make_shared<const IrregularDecodedLayout>(unfocused);
  EXPECT_FALSE(select_free_sheet_placements(*state->layout, 1, 0));
  auto doc = native_subproblem_document(*p, *state->layout, {0}, 0);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->freed, 8u);
  const auto& bins = doc->document["bin_types"];
  ASSERT_EQ(bins.size(), 1u);
  EXPECT_EQ(bins[0]["copies"], 1);
  const auto& fixed = bins[0]["fixed_items"];
  const std::size_t fixed_count = fixed.size();
  EXPECT_EQ(fixed_count, 2u);  // ten placements, eight freed
  EXPECT_EQ(bins[0]["copies_min"], 1);
  bool saw_turned = false;
  for (const auto& f : fixed) {
    if (f["angle"] == 90) {
      saw_turned = true;
      EXPECT_EQ(f["bl_corner"]["x"], 320);  // 330 less the left margin
      EXPECT_EQ(f["bl_corner"]["y"], 0);    // 20 less the top margin
    }
    EXPECT_EQ(f["mirror"], false);
  }
  EXPECT_TRUE(saw_turned);
  // Ten on a sheet selected nine times: 72 > 64 frees too many; eight times (64) is searched.
  const std::vector<std::uint64_t> nine(9, 0), eight(8, 0);
  EXPECT_FALSE(native_subproblem_document(*p, *state->layout, nine, 0));
  EXPECT_TRUE(native_subproblem_document(*p, *state->layout, eight, 0));
}

TEST(NativeSubproblem, RepacksTwoSheetsIntoOneLastInFirstOut) {
  auto p = native_problem(squares_order(3, 130, 60), 0);
  auto state = native_state_from_layout(*p, one_square_per_sheet(*p->local));
  ASSERT_TRUE(state);
  auto doc = native_subproblem_document(*p, *state->layout, {0, 1}, 0);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->document["bin_types"][0]["copies_min"], 0);
  EXPECT_TRUE(doc->document["bin_types"][1]["fixed_items"].empty());
  auto better = solve_native_sheet_subproblem(*p, *state->layout, {0, 1}, 0, 0);
  ASSERT_TRUE(better);
  EXPECT_TRUE(nesting_irregular::validate_irregular_result(p->project(), better->layout->result).valid);
  EXPECT_EQ(better->evaluation.used_sheet_count, 2u);
  EXPECT_EQ(compare_native_candidate_keys(better->evaluation, state->evaluation), std::strong_ordering::greater);
  // Q#1 and Q#2 were freed in that order: the first placement of the merged sheet gets Q#2.
  const auto& merged = better->sheets()[0];
  ASSERT_EQ(merged.placements.size(), 2u);
  EXPECT_EQ(merged.placements[0].part_instance_id, "Q#2");
  EXPECT_EQ(merged.placements[1].part_instance_id, "Q#1");
  // The emptied sheet is gone and the later one moved up.
  EXPECT_EQ(better->sheets()[1].sheet_index, 1u);
  EXPECT_EQ(better->sheets()[1].placements[0].part_instance_id, "Q#3");
}

TEST(NativeCompletion, RefusalsAndTheLayoutOfKeptSheets) {
  auto p = native_problem(squares_order(3, 130, 60), 0);
  auto state = native_state_from_layout(*p, one_square_per_sheet(*p->local));
  ASSERT_TRUE(state);
  const auto& s = state->sheets();
  // m = 0 and nothing removed: the kept sheets are the state itself.
  EXPECT_FALSE(complete_native_candidate(*p, *state, s, 3, 0, 0, std::nullopt));
  // No room for a new sheet, a repeated id, a sheet limit below the kept sheets.
  EXPECT_FALSE(complete_native_candidate(*p, *state, {s[0], s[1]}, 2, 0, 0, std::nullopt));
  EXPECT_FALSE(complete_native_candidate(*p, *state, {s[0], s[0]}, 3, 0, 0, std::nullopt));
  EXPECT_FALSE(complete_native_candidate(*p, *state, {s[0], s[1]}, 1, 0, 0, std::nullopt));
  // A passed move whose text is not the fresh document's.
  NativeSequentialMove stale{{2}, "{}", {1.0}, 3, 1};
  EXPECT_FALSE(complete_native_candidate(*p, *state, {s[0], s[1]}, 3, 0, 0, stale));
  EXPECT_EQ(p->budget_figures().used[0], 0u);
  // Every sheet kept in another order (m = 0): renumbered without a search.
  auto kept = complete_native_candidate(*p, *state, {s[2], s[0], s[1]}, 3, 0, 0, std::nullopt);
  ASSERT_TRUE(kept);
  EXPECT_EQ(p->budget_figures().used[0], 0u);
  ASSERT_EQ(kept->sheets().size(), 3u);
  EXPECT_EQ(kept->sheets()[0].placements[0].part_instance_id, "Q#3");
  EXPECT_EQ(kept->sheets()[0].sheet_index, 0u);
  EXPECT_EQ(kept->sheets()[0].placements[0].sheet_index, 0u);
  EXPECT_EQ(kept->sheets()[2].stock_instance_index, 2u);
}

TEST(NativeCompletion, PacksTheMissingInstancesIntoNewSheets) {
  auto p = native_problem(squares_order(4, 130, 60), 0);
  auto one = one_square_per_sheet(*p->local);
  auto state = native_state_from_layout(*p, one);
  ASSERT_TRUE(state);
  const auto& s = state->sheets();
  // Keep sheets 0 and 2: Q#2 and Q#4 are missing and go onto one new sheet, last id first.
  auto done = complete_native_candidate(*p, *state, {s[0], s[2]}, 4, 0, 0, std::nullopt);
  ASSERT_TRUE(done);
  const auto& out = done->sheets();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_TRUE(nesting_irregular::validate_irregular_result(p->project(), done->layout->result).valid);
  EXPECT_EQ(out[0].placements[0].part_instance_id, "Q#1");
  EXPECT_EQ(out[1].placements[0].part_instance_id, "Q#3");
  EXPECT_EQ(out[1].sheet_index, 1u);
  ASSERT_EQ(out[2].placements.size(), 2u);
  EXPECT_EQ(out[2].placements[0].part_instance_id, "Q#4");
  EXPECT_EQ(out[2].placements[1].part_instance_id, "Q#2");
  for (std::uint64_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].stock_instance_index, i);
    for (const auto& pl : out[i].placements) EXPECT_EQ(pl.sheet_index, i);
  }
  // With prices (a repeat of an earlier completion) the sequential path reports item values,
  // and the follow-ups name the sheets a repeat removes.
  auto copy = p->project();
  copy.parts[0].quantity = 2;
  copy.stock[0].available_quantity = 2;
  const NativeSequentialMove earlier{{1, 3}, instance_text_of(copy), {1.0}, 4, 1};
  auto again = complete_native_candidate(*p, *state, {s[0], s[2]}, 4, 0, 0, earlier);
  ASSERT_TRUE(again);
  EXPECT_TRUE(nesting_irregular::validate_irregular_result(p->project(), again->layout->result).valid);
  auto follow = find_sequential_follow_up(*p, state->sheets());
  ASSERT_TRUE(follow);
  EXPECT_EQ(follow->remove, (std::vector<std::uint64_t>{1, 3}));
  EXPECT_EQ(follow->generation, 2u);
  EXPECT_EQ(follow->bin_limit, 4u);
  EXPECT_EQ(follow->instance_text, earlier.instance_text);
  auto next = find_sequential_follow_up(*p, again->sheets());
  ASSERT_TRUE(next);
  EXPECT_EQ(next->remove, (std::vector<std::uint64_t>{2}));
}

TEST(NativeCompletion, SixtyFourMissingReachTheSearchSixtyFiveDoNot) {
  for (std::uint32_t m : {64u, 65u}) {
    SCOPED_TRACE(m);
    auto p = native_problem(squares_order(m, 1000, 10), 0);
    auto state = native_state_from_layout(*p, p->local->initial_layout->result);
    ASSERT_TRUE(state);
    // Seed the result cache with the document the completion writes, so that reaching the
    // search shows as a cache hit without running one.
    auto copy = p->project();
    copy.stock[0].available_quantity = m;
    const auto text = instance_text_of(copy);
    {
      std::lock_guard lock(p->sequential_cache.mutex);
      for (std::int32_t key : {-1, 0}) p->sequential_cache.value[NativeSequentialCacheKey{text, m, key, {}}];
    }
    EXPECT_FALSE(complete_native_candidate(*p, *state, {}, m, 0, 0, std::nullopt));
    EXPECT_EQ(p->sequential_cache_hits.load(), m == 64 ? 1u : 0u);
    EXPECT_EQ(p->budget_figures().used[0], 0u);
  }
}

TEST(NativeCompletion, FollowUpRules) {
  auto p = native_problem(squares_order(3, 130, 60), 0);
  auto state = native_state_from_layout(*p, one_square_per_sheet(*p->local));
  ASSERT_TRUE(state);
  const auto stored = [&] { return find_sequential_follow_up(*p, state->sheets()); };
  for (double bad : {0.0, -0.0, -1.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    remember_sequential_follow_up(*p, *state, NativeSequentialMove{{0}, "t", {1.0, bad}, 3, 1});
    EXPECT_FALSE(stored());
  }
  remember_sequential_follow_up(*p, *state, NativeSequentialMove{{}, "t", {1.0}, 3, 1});
  EXPECT_FALSE(stored());
  remember_sequential_follow_up(*p, *state, NativeSequentialMove{{0}, "t", {std::numeric_limits<double>::denorm_min()}, 3, 5});
  ASSERT_TRUE(stored());
  remember_sequential_follow_up(*p, *state, NativeSequentialMove{{1}, "t", {2.0}, 3, 4});
  EXPECT_EQ(stored()->generation, 5u);  // same text, lower generation: kept
  remember_sequential_follow_up(*p, *state, NativeSequentialMove{{1}, "u", {2.0}, 3, 1});
  EXPECT_EQ(stored()->instance_text, "u");  // another text replaces whatever the generations
  {
    std::lock_guard lock(p->completion_contexts.mutex);
    for (int i = 0; p->completion_contexts.value.size() < 128; ++i) {
      SheetList fake(1);
      fake[0].sheet_index = 1000 + i;
      p->completion_contexts.value.emplace(fake, NativeSequentialMove{});
    }
  }
  auto other = state->sheets();
  other[0].sheet_index = 77;
  NativeState moved = *state;
  auto layout = std::make_shared<IrregularDecodedLayout>(*state->layout);
  layout->result.sheets = other;
  moved.layout = layout;
  remember_sequential_follow_up(*p, moved, NativeSequentialMove{{0}, "v", {1.0}, 3, 1});
  std::lock_guard lock(p->completion_contexts.mutex);
  EXPECT_EQ(p->completion_contexts.value.size(), 1u);
}

}  // namespace

namespace {

TEST(NativeConcurrency, EightThreadsShareOneProblem) {
  auto p = native_problem(squares_order(4, 130, 60), 1);
  p->budget.candidate_search_limit = 64;
  auto start = native_state_from_layout(*p, one_square_per_sheet(*p->local));
  ASSERT_TRUE(start);
  const auto doc = *patch_treepacker_spacing(p->project());
  std::vector<std::optional<NativeState>> repacked(8);
  std::vector<std::size_t> found(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      const auto& s = start->sheets();
      // Each thread repacks a pair of sheets, completes after dropping one, and searches the
      // whole order (the same document: the cache and the kind-0 budget are contended).
      repacked[t] = solve_native_sheet_subproblem(*p, *start->layout, {t % 4, (t + 1) % 4}, 0, 1 + t % 2);
      std::vector<IrregularSheetLayout> kept;
      for (std::size_t k = 0; k < s.size(); ++k)
        if (k != t % 4) kept.push_back(s[k]);
      (void)complete_native_candidate(*p, *start, kept, 4, 0, 0, std::nullopt);
      found[t] = run_native_sequential_search(*p, p->project(), doc, 4, 0, 0, {}).candidates.size();
      (void)native_state_from_layout(*p, start->layout->result);
    });
  for (auto& t : threads) t.join();
  for (std::size_t t = 0; t < 8; ++t) {
    SCOPED_TRACE(t);
    EXPECT_GT(found[t], 0u);
    if (repacked[t]) {
      EXPECT_TRUE(nesting_irregular::validate_irregular_result(p->project(), repacked[t]->layout->result).valid);
    }
  }
  const auto f = p->budget_figures();
  EXPECT_LE(f.used[0], 64u);
  EXPECT_LE(f.used[1], f.limit[1]);
  EXPECT_LE(f.used[2], f.limit[2]);
  EXPECT_EQ(p->native_search_failures.load(), 0u);
}

}  // namespace
