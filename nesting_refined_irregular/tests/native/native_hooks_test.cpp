// The hooks of the native problem: element keys, the operator list, the improvement hook's gates,
// trial set and acceptance, the gain, the partner operators' early outs, the sheet split and the
// seed states.
#include <gtest/gtest.h>

#include <algorithm>

#include "native_problem_support.hpp"

namespace {

using namespace native_problem_test;
using refined_engine::OperatorKey;

bool holds(const std::vector<OperatorKey>& keys, OperatorKey k) {
  return std::find(keys.begin(), keys.end(), k) != keys.end();
}
OperatorKey adapter(std::uint16_t id) { return native_adapter_key(id); }

TEST(NativeHooks, ElementKeysInTheirOrder) {
  auto problem = native_problem(squares_order(4));
  auto empty = hand_state({}, 0, 21);
  empty.element_keys = std::make_shared<const std::vector<std::uint64_t>>(std::vector<std::uint64_t>{7, 3});
  std::vector<std::uint64_t> out;
  native_problem_element_keys(*problem, empty, out);
  EXPECT_EQ(out, (std::vector<std::uint64_t>{7, 3, 0xC1ULL << 56 | 21}));

  auto s = hand_state({squares_sheet(0, 2), squares_sheet(1, 1, 3)}, 3, 8);
  out.clear();
  native_problem_element_keys(*problem, s, out);
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0], native_sheet_content_key(s.sheets()[0].placements));
  EXPECT_EQ(out[1], native_sheet_content_key(s.sheets()[1].placements));
  EXPECT_EQ(out[2], native_sheet_key_element(native_sheet_key(s.sheets()[0])));
  EXPECT_EQ(out[3], native_sheet_key_element(native_sheet_key(s.sheets()[1])));
  EXPECT_EQ(out[4], 0xC1ULL << 56 | 8);
}

TEST(NativeHooks, OperatorListFollowsWorkQueueAndShape) {
  auto problem = native_problem(squares_order(4));
  // No sheets: only the queue key while the construction has not started.
  auto none = native_problem_guided_lists(*problem, hand_state({}));
  EXPECT_EQ(none, (std::vector<OperatorKey>{adapter(212)}));

  const auto k65 = native_problem_guided_lists(*problem, hand_state({squares_sheet(0, 65)}));
  EXPECT_TRUE(holds(k65, refined_engine::kGuidedKey));
  EXPECT_TRUE(holds(k65, adapter(213)));
  EXPECT_FALSE(holds(k65, adapter(211)));
  EXPECT_FALSE(holds(k65, adapter(210)));
  EXPECT_FALSE(holds(k65, adapter(214)));
  const auto k64 = native_problem_guided_lists(*problem, hand_state({squares_sheet(0, 64)}));
  EXPECT_EQ(k64, (std::vector<OperatorKey>{adapter(212), refined_engine::kGuidedKey, adapter(211), adapter(210),
                                           adapter(213)}));
  const auto two = native_problem_guided_lists(*problem, hand_state({squares_sheet(0, 3), squares_sheet(1, 2, 4)}));
  EXPECT_TRUE(holds(two, adapter(214)));
  EXPECT_FALSE(holds(two, adapter(213)));

  // Once the construction has started the queue key needs a queued state.
  problem->construction_started.store(1);
  EXPECT_FALSE(holds(native_problem_guided_lists(*problem, hand_state({squares_sheet(0, 3)})), adapter(212)));
  problem->pending_native_states.value.push_back(hand_state({squares_sheet(0, 1)}));
  EXPECT_TRUE(holds(native_problem_guided_lists(*problem, hand_state({squares_sheet(0, 3)})), adapter(212)));

  // No kind-0 work beyond the reserve: the list stops after the queue key.
  set_kind0(*problem, 4, 3);
  EXPECT_EQ(native_problem_guided_lists(*problem, hand_state({squares_sheet(0, 3)})),
            (std::vector<OperatorKey>{adapter(212)}));
}

TEST(NativeHooks, ImprovementImprovesOnlyForLocalAndKick) {
  auto problem = native_problem(squares_order(4));
  const auto s = hand_state({squares_sheet(0, 3)});
  for (std::uint8_t family : {0, 1, 3, 5, 6}) {
    SCOPED_TRACE(int{family});
    auto r = native_problem_improve_state(*problem, s, 10, std::nullopt, {0, 0, family});
    EXPECT_EQ(r.report, NativeImproveReport{});
    EXPECT_EQ(native_state_identity(r.state), native_state_identity(s));
  }
  EXPECT_TRUE(problem->budget.improve_trials.value.empty());
  // A layout without sheets stops at the first attempt without a search.
  auto none = native_problem_improve_state(*problem, hand_state({}), 10, std::nullopt, {0, 0, 2});
  EXPECT_EQ(none.report.searches, 0u);
  // A search cap of 0 and a spent kind 0 stop before any search too.
  EXPECT_EQ(native_problem_improve_state(*problem, s, 10, 0, {0, 0, 2}).report.searches, 0u);
  set_kind0(*problem, 4, 3);
  EXPECT_EQ(native_problem_improve_state(*problem, s, 10, std::nullopt, {0, 0, 4}).report.searches, 0u);
  EXPECT_TRUE(problem->budget.improve_trials.value.empty());
}

TEST(NativeHooks, TrialSetSkipsRepeatsAndEmptiesAtTheTwoHundredFiftySeventhKey) {
  auto problem = native_problem(squares_order(4));
  problem->budget.candidate_search_limit = 1'000'000;  // the gate stays open whatever the repacks spend
  const auto s = hand_state({squares_sheet(0, 3)});
  auto& trials = problem->budget.improve_trials.value;
  // 256 keys of other layouts stored: the next new key empties the set first.
  for (std::uint64_t i = 0; i < 256; ++i) trials.insert(ImproveTrialKey{{}, i, 0});
  auto first = native_problem_improve_state(*problem, s, 1, std::nullopt, {0, 0, 2});
  EXPECT_EQ(first.report.searches, 1u);
  EXPECT_EQ(trials.size(), 1u);
  EXPECT_TRUE(trials.contains(ImproveTrialKey{native_sheet_keys_in_order(s.sheets()), 0, 16}));
  // The same (layout, sheet, scheme) again: skipped, nothing counted.
  auto again = native_problem_improve_state(*problem, s, 1, std::nullopt, {0, 0, 2});
  EXPECT_EQ(again.report, NativeImproveReport{});
  // 255 stored: the new key is simply added.
  trials.clear();
  for (std::uint64_t i = 0; i < 255; ++i) trials.insert(ImproveTrialKey{{}, i, 0});
  auto more = native_problem_improve_state(*problem, s, 1, std::nullopt, {1, 0, 2});  // scheme 20
  EXPECT_EQ(more.report.searches, 1u);
  EXPECT_EQ(trials.size(), 256u);
  // Attempts walk the scheme keys (16, 20, 24, 28) by offset_a + attempt.
  trials.clear();
  native_problem_improve_state(*problem, s, 4, std::nullopt, {0, 0, 4});
  for (std::uint32_t key : {16u, 20u, 24u, 28u})
    EXPECT_TRUE(trials.contains(ImproveTrialKey{native_sheet_keys_in_order(s.sheets()), 0, key})) << key;
}

IrregularStateScore score(bool valid, std::uint64_t placed, std::uint64_t sheets, std::uint64_t util) {
  IrregularStateScore s;
  s.valid = valid;
  s.placed_part_count = placed;
  s.material_cost_micros = sheets * 1000;
  s.used_sheet_count = sheets;
  s.utilization_ppm = util;
  return s;
}

TEST(NativeHooks, WorseOrInvalidLayoutsNeverReplace) {
  const auto current = score(true, 4, 2, 500);
  const auto better = score(true, 4, 1, 800);
  const auto worse = score(true, 4, 3, 300);
  const auto equal = current;
  // An invalid layout ranks first among invalid ones by placing more, yet may not replace.
  const auto invalid_current = score(false, 2, 2, 100);
  const auto invalid_better = score(false, 4, 1, 900);
  EXPECT_TRUE(native_improvement_replaces(better, current));
  EXPECT_FALSE(native_improvement_replaces(worse, current));
  EXPECT_FALSE(native_improvement_replaces(equal, current));
  EXPECT_FALSE(native_improvement_replaces(invalid_better, invalid_current));
  EXPECT_TRUE(native_improvement_replaces(current, invalid_better));
  // The walk takes lateral moves (another layout of equal score), never a worse or invalid one.
  EXPECT_TRUE(native_walk_replaces(better, current));
  EXPECT_TRUE(native_walk_replaces(equal, current));
  EXPECT_FALSE(native_walk_replaces(worse, current));
  EXPECT_FALSE(native_walk_replaces(invalid_better, invalid_current));
}

TEST(NativeHooks, GainOfAReplacement) {
  auto a = score(true, 4, 2, 500);
  EXPECT_EQ(native_improvement_gain(score(true, 4, 1, 100), a), 1);
  EXPECT_EQ(native_improvement_gain(score(true, 5, 2, 100), a), 1);
  EXPECT_EQ(native_improvement_gain(score(true, 4, 2, 800), a), 300);
  EXPECT_EQ(native_improvement_gain(score(true, 4, 2, 200), a), -300);
  auto b = a;
  b.largest_reusable_rect_area_twice = a.largest_reusable_rect_area_twice + 40;
  EXPECT_EQ(native_improvement_gain(b, a), 40);
  b.largest_reusable_rect_area_twice = ~u128{0};
  EXPECT_EQ(native_improvement_gain(b, a), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(native_improvement_gain(a, b), -std::numeric_limits<std::int64_t>::max());
  auto c = a;
  c.contact_length = a.contact_length + 1;  // better by a later field only
  EXPECT_EQ(native_improvement_gain(c, a), 1);
  EXPECT_EQ(native_improvement_gain(a, c), -1);
  EXPECT_EQ(native_improvement_gain(a, a), 0);
}

TEST(NativePartnerOperators, IdenticalLayoutsAndZeroCapsMakeNothing) {
  auto problem = native_problem(squares_order(4));
  const auto s = hand_state({squares_sheet(0, 2), squares_sheet(1, 2, 3)});
  // The partner holds the same sheets under other instance ids.
  const auto partner = hand_state({squares_sheet(0, 2, 3), squares_sheet(1, 2, 1)});
  NativeStepContext ctx{{}, 9, 11, 12, 4, 2};
  std::vector<NativeOperatorCandidate> out;
  EXPECT_TRUE(native_operator_candidate_moves(*problem, s, partner, ctx, out));
  EXPECT_TRUE(native_operator_candidate_moves_b(*problem, s, partner, ctx, out));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(problem->budget.transplant_used.load(), 0u);
  // A different partner with a cap of 0, or with kind 2 spent, is not even looked at.
  const auto other = hand_state({squares_sheet(0, 1, 1), squares_sheet(1, 3, 2)});
  ctx.candidate_cap = 0;
  EXPECT_TRUE(native_operator_candidate_moves(*problem, s, other, ctx, out));
  EXPECT_TRUE(native_operator_candidate_moves_b(*problem, s, other, ctx, out));
  EXPECT_TRUE(out.empty());
}

TEST(NativePartnerOperators, TransplantNeedsDonorsOutsideTheKeptSheets) {
  auto problem = native_problem(squares_order(4));
  const auto kept_sheet = sheet_with(0, {placed("A#1", "A", 0, 0)});
  const auto s = hand_state({kept_sheet, sheet_with(1, {placed("B#1", "B", 0, 0)})});
  NativeSheetKeyCounts keep;
  keep.at(native_sheet_key(kept_sheet)) = 1;
  // Only the kept sheet holds an A: no donor.
  EXPECT_FALSE(transplant_native_sheet(*problem, s, sheet_with(5, {placed("A#2", "A", 30, 30)}), keep, 0));
  // A keep map naming a sheet the layout lacks refuses at once.
  NativeSheetKeyCounts missing;
  missing.at(native_sheet_key(sheet_with(0, {placed("C#1", "C", 0, 0)}))) = 1;
  EXPECT_FALSE(transplant_native_sheet(*problem, s, sheet_with(5, {placed("B#2", "B", 30, 30)}), missing, 0));
  EXPECT_EQ(sheets_with_listed_parts(s.sheets(), {true, false}, {"A#1", "B#1"}), (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(sheets_with_listed_parts(s.sheets(), {}, {"A#1", "B#1"}), (std::vector<std::uint64_t>{0, 1}));
  EXPECT_TRUE(sheets_with_listed_parts(s.sheets(), {}, {}).empty());
}

// A materialised layout of three 20 × 20 squares on one 100 × 100 sheet.
NativeState three_squares_state(const NativeIrregularProblem& p) {
  const auto& local = *p.local;
  IrregularSolveResult r = local.initial_layout->result;
  r.sheets = {sheet_with(0, {}, local.project.stock[0].id)};
  for (std::size_t i = 0; i < 3; ++i) {
    auto pl = placed(local.instance_ids[i], local.project.parts[0].id, static_cast<std::int64_t>(i) * 30, 0);
    r.sheets[0].placements.push_back(pl);
  }
  r.metrics = *nesting_irregular::compute_irregular_metrics(local.project, r.sheets);
  r.validation = nesting_irregular::validate_irregular_result(local.project, r);
  auto state = local.materialize_irregular_state(r);
  if (!state) throw std::runtime_error("fixture layout not materialised");
  auto layout = local.feasible_layout_of_state(*state);
  auto root = native_session_root_node(*p.session, 0);
  return NativeState{*state, local.irregular_state_score(*state), *root, *layout, empty_native_element_keys()};
}

TEST(NativeSplit, MovesTheFirstHalfToANewSheet) {
  auto problem = native_problem(squares_order(3, 100, 20));
  const auto s = three_squares_state(*problem);
  ASSERT_TRUE(s.evaluation.valid);
  const auto before = problem->native_layout_count.load();
  auto split = split_native_sheet(*problem, s, 0, 4);
  ASSERT_TRUE(split);
  ASSERT_EQ(split->sheets().size(), 2u);
  EXPECT_EQ(split->sheets()[0].placements.size(), 2u);
  ASSERT_EQ(split->sheets()[1].placements.size(), 1u);
  EXPECT_EQ(split->sheets()[1].placements[0].part_instance_id, s.sheets()[0].placements[0].part_instance_id);
  EXPECT_EQ(split->sheets()[1].sheet_index, 1u);
  EXPECT_EQ(split->sheets()[1].stock_instance_index, 1u);
  EXPECT_TRUE(split->evaluation.valid);
  EXPECT_EQ(split->evaluation.used_sheet_count, 2u);
  EXPECT_EQ(split->scheme_key(), 0u);
  EXPECT_EQ(*split->element_keys, (std::vector<std::uint64_t>{0xC6ULL << 56 | 4}));
  EXPECT_EQ(problem->native_layout_count.load(), before + 1);
  // A sheet of one placement, or a stock that allows no further sheet, is not split.
  EXPECT_FALSE(split_native_sheet(*problem, *split, 1, 0));
  auto limited_order = squares_order(3, 100, 20);
  limited_order.stock[0].available_quantity = 1;
  auto limited = native_problem(limited_order);
  EXPECT_FALSE(split_native_sheet(*limited, three_squares_state(*limited), 0, 0));
}

TEST(NativeIncumbentWalk, NoSheetsIsOneRejectedPass) {
  auto problem = native_problem(squares_order(4));
  std::uint64_t x = 0x9E3779B97F4A7C15ULL;
  auto walk = native_operator_improve_incumbent(*problem, hand_state({}), 0, x);
  EXPECT_EQ(walk.accepted, 0u);
  EXPECT_EQ(walk.rejected, 1u);
  EXPECT_EQ(x, 0x9E3779B97F4A7C15ULL);  // no draw before the rebuild's sheet count check
  set_kind0(*problem, 4, 4);
  auto spent = native_operator_improve_incumbent(*problem, hand_state({}), 3, x);
  EXPECT_EQ(spent.rejected, 0u);
}

TEST(NativeSeeds, ExternalSeedFollowsTheProblemsFlag) {
  // Over 24 instances a warm start becomes the problem's initial output: the first seed is the
  // warm layout itself, and that counts as using it.
  auto order = squares_order(25);
  auto probe = build(order);
  const IrregularSolveResult warm = one_square_per_sheet(*probe);
  auto local = build(order, nullptr, std::nullopt, std::nullopt, &warm);
  ASSERT_TRUE(local->external_seed_used());
  auto text = instance_text_of(order);
  auto session = native_polygon_instance_with_ratio(text, 0.05);
  auto flags = native_polygon_portfolio_flags(**session);
  auto problem = make_native_irregular_problem(std::move(local), text, *session, *flags, 0, std::nullopt);
  ASSERT_TRUE(problem);
  auto seeds = native_seed_states(**problem, &warm);
  ASSERT_TRUE(seeds);
  EXPECT_EQ(seeds->states.size(), 1u);
  EXPECT_TRUE(seeds->external_seed_used);
  EXPECT_EQ(seeds->states[0].node.depth(), 0);
  EXPECT_EQ(seeds->states[0].sheets(), warm.sheets);

  // Without a warm start nothing external was used.
  auto plain = native_problem(squares_order(4));
  auto cold = native_seed_states(*plain, nullptr);
  ASSERT_TRUE(cold);
  EXPECT_EQ(cold->states.size(), 1u);
  EXPECT_FALSE(cold->external_seed_used);
  EXPECT_TRUE(cold->states[0].evaluation.valid);
}

}  // namespace

namespace {

using namespace native_problem_test;

TEST(NativeProblemRecord, LimitsAndSettingsPerProfile) {
  auto capped_order = squares_order(10, 100, 20);
  capped_order.stock[0].available_quantity = 3;
  EXPECT_EQ(native_problem(capped_order, 1)->sheet_limit, 3u);
  auto standard = native_problem(squares_order(10), 1);
  EXPECT_EQ(standard->sheet_limit, 10u);
  EXPECT_EQ(standard->instance_count, 10u);
  EXPECT_EQ(standard->native_work_limit, 3072u);  // max(10, 64) × 48
  EXPECT_EQ(standard->budget.candidate_search_limit, 8u);
  EXPECT_EQ(standard->budget.budget_reserve, 1u);
  EXPECT_EQ(native_problem(squares_order(100, 100, 9), 1)->native_work_limit, 4800u);
  auto strong = native_problem(squares_order(4), 2);
  EXPECT_EQ(strong->budget.candidate_search_limit, 12u);
  EXPECT_EQ(strong->budget.sheet_repack_limit, 4u);
  EXPECT_EQ(strong->budget.transplant_limit, 4u);
  EXPECT_EQ(strong->budget.budget_reserve, 2u);
  EXPECT_EQ(strong->native_search_settings, (std::array<std::uint64_t, 7>{1024, 128, 1024, 1024, 128, 16, 32}));
  auto quick = native_problem(squares_order(4), 0);
  EXPECT_EQ(quick->budget.candidate_search_limit, 4u);
  EXPECT_EQ(quick->budget.sheet_repack_limit, 1u);
  EXPECT_EQ(quick->native_work_limit, 64u * 12u);
  EXPECT_EQ(quick->native_search_settings, (std::array<std::uint64_t, 7>{64, 8, 64, 64, 128, 16, 4}));
  EXPECT_EQ(quick->native_layout_count.load(), 1u);
  EXPECT_EQ(quick->construction_started.load(), 0u);
}

}  // namespace
