// The engine-facing operations of the sheet search: the improvement step, transplants with the
// partner operators, the Local and Exact re-solves, sheet actions, guided lists and steps, the
// candidate expansion, and the hooks run together over small orders.
#include <gtest/gtest.h>

#include <algorithm>

#include "nesting_core/validate.hpp"
#include "nesting_refined/sheet_search.hpp"
#include "../support.hpp"
#include "sheet_fixture.hpp"

namespace nr = nesting_refined;
using nesting_core::Placement;
using nesting_core::SheetLayout;
using nr::OperatorFamilyTag;
using nr::SheetCounter;
using namespace nr::sheet_test;

// ---- the improvement step ----

TEST(ImprovementStep, GatesReturnTheStateUntouched) {
  auto project = nr::test::project({nr::test::stock("S0", 600, 400)}, {nr::test::part("A", 100, 100, 6)});
  auto t = prepared(project, 1);
  auto& p = t->p();
  const auto& seed = t->prep.seeds.front();
  nr::RefinedSheetSearchState empty = seed;
  empty.sheets = std::make_shared<const nesting_core::SolveResultWire>();
  struct Row {
    const nr::RefinedSheetSearchState* state;
    nr::SheetImproveBudget budget;
    OperatorFamilyTag family;
  };
  const Row rows[] = {
      {&seed, {false, 0, 4}, OperatorFamilyTag::Seed},    {&seed, {false, 0, 4}, OperatorFamilyTag::Random},
      {&seed, {false, 0, 4}, OperatorFamilyTag::Exact},   {&seed, {false, 0, 4}, OperatorFamilyTag::Adapter},
      {&seed, {false, 0, 0}, OperatorFamilyTag::Guided},  {&seed, {true, 0, 4}, OperatorFamilyTag::Local},
      {&empty, {false, 0, 4}, OperatorFamilyTag::Kick},
  };
  for (const auto& r : rows) {
    auto rep = nr::sheet_search_native_knapsack_step(p, *r.state, r.budget, {0, r.family});
    EXPECT_EQ(rep.candidates, 0u);
    EXPECT_FALSE(rep.band_delta.has_value());
    EXPECT_EQ(rep.state.sheets, r.state->sheets);
  }
  EXPECT_TRUE(p.tried_step_keys.empty());
  EXPECT_EQ(p.counter(SheetCounter::native_subproblem_errors), 0u);
}

TEST(ImprovementStep, ChoosesByFreeAreaTriesOnceAndReusesStoredSheets) {
  auto project = nr::test::project({nr::test::stock("S0", 600, 400)},
                                   {nr::test::part("A", 100, 100, 6), nr::test::part("B", 200, 100, 2)});
  auto t = prepared(project, 1);
  auto& p = t->p();
  // Free areas: sheet 0 has three parts, sheet 1 one, sheet 2 four.
  auto state = nr::sheet_search_state_from_sheets(
      p,
      {sized({pl("A#1", "A", 0, 0, 100, 100), pl("A#2", "A", 300, 0, 100, 100), pl("B#1", "B", 0, 200, 200, 100)}, 600, 400),
       sized({pl("A#3", "A", 250, 150, 100, 100)}, 600, 400),
       sized({pl("A#4", "A", 0, 0, 100, 100), pl("A#5", "A", 100, 0, 100, 100), pl("A#6", "A", 0, 300, 100, 100),
              pl("B#2", "B", 400, 300, 200, 100)},
             600, 400)},
      p.item_profits);
  ASSERT_TRUE(state.has_value());
  // Counter 5 over three sheets: place 2 of the free-area order (1, 0, 2), that is sheet 2.
  const nr::SheetImproveBudget budget{false, 0, 4};
  auto rep = nr::sheet_search_native_knapsack_step(p, *state, budget, {5, OperatorFamilyTag::Guided});
  ASSERT_EQ(p.tried_step_keys.size(), 1u);
  EXPECT_GE(rep.candidates, 1u);
  EXPECT_EQ(p.tried_step_keys.begin()->sheet, 2u);
  EXPECT_TRUE(valid(project, rep.state));
  EXPECT_FALSE(nr::rect_evaluation_is_better(state->evaluation, rep.state.evaluation));
  EXPECT_EQ(rep.band_delta.has_value(), rep.improvements == 1);
  if (!rep.band_delta) {
    EXPECT_EQ(rep.fruitless_candidates, rep.candidates);
  }
  EXPECT_EQ(p.step_limit.count.load(), 1u);
  EXPECT_EQ(p.step_cache.size(), 1u);
  // The same step again is not repeated.
  auto again = nr::sheet_search_native_knapsack_step(p, *state, budget, {5, OperatorFamilyTag::Guided});
  EXPECT_EQ(again.candidates, 0u);
  EXPECT_EQ(again.state.sheets, state->sheets);
  EXPECT_EQ(p.step_limit.count.load(), 1u);
  // Once forgotten, the stored sheet answers without native work: one candidate, and never a
  // state worse than the input.
  p.tried_step_keys.clear();
  const auto calls = p.counter(SheetCounter::native_knapsack_calls);
  auto cached = nr::sheet_search_native_knapsack_step(p, *state, budget, {5, OperatorFamilyTag::Local});
  EXPECT_EQ(cached.candidates, 1u);
  EXPECT_EQ(p.counter(SheetCounter::native_knapsack_calls), calls);
  EXPECT_EQ(p.step_limit.count.load(), 1u);
  EXPECT_FALSE(nr::rect_evaluation_is_better(state->evaluation, cached.state.evaluation));
  if (!cached.band_delta) {
    EXPECT_EQ(cached.state.sheets, state->sheets);
    EXPECT_EQ(cached.fruitless_candidates, 1u);
  }
  // 128 tried keys and a new one: the set starts over with the new key.
  for (std::uint64_t i = 0; i < 128; ++i) p.tried_step_keys.insert(nr::StepKey{{}, {}, i, 0, 0});
  ASSERT_EQ(p.tried_step_keys.size(), 129u);
  nr::sheet_search_native_knapsack_step(p, *state, budget, {0, OperatorFamilyTag::Kick});
  EXPECT_EQ(p.tried_step_keys.size(), 1u);
}

// ---- transplants and the partner operators ----

TEST(Transplant, CoverTiesAndInstanceOrder) {
  auto project = nr::test::project({nr::test::stock("S0", 1000, 800)}, {nr::test::part("P", 100, 100, 10)});
  auto t = prepared(project, 1);
  auto& p = t->p();
  // Sheet 0 holds P#2 and P#10, sheet 1 the other eight: both cover the donor's two parts, the
  // one with fewer placements wins.
  std::vector<Placement> rest;
  std::uint64_t x = 0;
  for (int i : {1, 3, 4, 5, 6, 7, 8, 9}) rest.push_back(pl("P#" + std::to_string(i), "P", (x++) * 100, 0, 100, 100));
  auto target = nr::sheet_search_state_from_sheets(
      p, {sized({pl("P#2", "P", 0, 0, 100, 100), pl("P#10", "P", 0, 100, 100, 100)}, 1000, 800), sized(rest, 1000, 800)},
      p.item_profits);
  ASSERT_TRUE(target.has_value());
  const auto donor = sized({pl("P#2", "P", 500, 500, 100, 100), pl("P#10", "P", 600, 500, 100, 100)}, 1000, 800);
  auto out = nr::transplant_sheet_pattern(p, *target, donor, {});
  ASSERT_TRUE(out.has_value()) << p.last_native_error.value_or("");
  ASSERT_EQ(out->sheets->sheets.size(), 2u);
  // The removed ids sorted descending bytewise are P#2, P#10; the donor's first part takes the
  // last of them.
  const auto& moved = out->sheets->sheets[0].placements;
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_EQ(moved[0].part_instance_id, "P#10");
  EXPECT_EQ(moved[0].x, 500u);
  EXPECT_EQ(moved[1].part_instance_id, "P#2");
  EXPECT_EQ(out->sheets->sheets[1].placements, rest);
  EXPECT_EQ(p.counter(SheetCounter::preserved_sheets), 2u);
  EXPECT_TRUE(valid(project, *out));
  // A donor needing more copies of a type than the target holds has no cover.
  std::vector<Placement> many;
  for (std::uint64_t i = 0; i < 11; ++i) many.push_back(pl("P#x", "P", i * 80, 0, 80, 80));
  EXPECT_FALSE(nr::transplant_sheet_pattern(p, *target, sized(many, 1000, 800), {}));
  // A protected pattern is never removed: with sheet 0 protected, sheet 1 covers.
  std::unordered_set<std::uint64_t> protect{nr::sheet_search_pattern_key(target->sheets->sheets[0].placements)};
  auto other = nr::transplant_sheet_pattern(p, *target, donor, protect);
  if (other) {
    EXPECT_TRUE(valid(project, *other));
    EXPECT_FALSE(nr::placement_missing_from_layout(other->sheets->sheets, target->sheets->sheets[0].placements));
  }
}

TEST(PartnerOperators, GatesAndPatternsAlreadyPresent) {
  auto project = nr::test::project({nr::test::stock("S0", 600, 400)}, {nr::test::part("A", 100, 100, 6)});
  auto t = prepared(project, 1);
  auto& p = t->p();
  auto state = nr::sheet_search_state_from_sheets(p, rows_of(6, 3, 100, 100, 600, 400), p.item_profits);
  auto partner = nr::sheet_search_state_from_sheets(p, rows_of(6, 4, 100, 100, 600, 400), p.item_profits);
  ASSERT_TRUE(state && partner);
  std::vector<nr::SheetCandidate> out;
  // A current state that already carries every partner pattern gets nothing from either.
  EXPECT_TRUE(nr::sheet_relink_operator(p, *state, *state, {5, 5}, out));
  EXPECT_TRUE(nr::sheet_recombination_operator(p, *state, *state, {5, 5}, out));
  // Quota 0 does nothing, and neither does an empty pool 3, whatever the partner.
  EXPECT_TRUE(nr::sheet_relink_operator(p, *state, *partner, {0, 4}, out));
  EXPECT_TRUE(nr::sheet_recombination_operator(p, *state, *partner, {0, 4}, out));
  {
    std::lock_guard lock(p.budget_mutex);
    p.pools[3] = 0;
  }
  EXPECT_TRUE(nr::sheet_relink_operator(p, *state, *partner, {5, 5}, out));
  EXPECT_TRUE(nr::sheet_recombination_operator(p, *state, *partner, {5, 5}, out));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(p.counter(SheetCounter::native_relink_steps), 0u);
  EXPECT_EQ(p.counter(SheetCounter::native_knapsack_calls), 0u);
  EXPECT_EQ(p.counter(SheetCounter::native_repair_attempts), 0u);
}

TEST(PartnerOperators, RelinkStepsTowardThePartner) {
  auto project = nr::test::project({nr::test::stock("S0", 600, 400)}, {nr::test::part("A", 100, 100, 6)});
  auto t = prepared(project, 1);
  auto& p = t->p();
  // Current: two sheets of three; partner: one sheet of four, one of two.
  auto current = nr::sheet_search_state_from_sheets(p, rows_of(6, 3, 100, 100, 600, 400), p.item_profits);
  auto partner = nr::sheet_search_state_from_sheets(p, rows_of(6, 4, 100, 100, 600, 400), p.item_profits);
  ASSERT_TRUE(current && partner);
  std::vector<nr::SheetCandidate> out;
  // A step of 1 caps the walk at one candidate.
  EXPECT_TRUE(nr::sheet_relink_operator(p, *current, *partner, {5, 1}, out));
  ASSERT_EQ(out.size(), 1u);
  for (const auto& c : out) {
    EXPECT_EQ(c.key, adapter(223));
    ASSERT_TRUE(c.family_key.has_value());
    EXPECT_EQ(*c.family_key, nr::OperatorKey::of(OperatorFamilyTag::Kick));
    EXPECT_EQ(c.step, 1u);
    EXPECT_TRUE(valid(project, c.state));
  }
  EXPECT_EQ(p.counter(SheetCounter::native_relink_steps), out.size());
  // Recombination tries the partner sheets the current state lacks, the fuller first.
  std::vector<nr::SheetCandidate> rec;
  EXPECT_TRUE(nr::sheet_recombination_operator(p, *current, *partner, {1, 3}, rec));
  ASSERT_EQ(rec.size(), 1u);
  for (const auto& c : rec) {
    EXPECT_EQ(*c.family_key, nr::OperatorKey::of(OperatorFamilyTag::Random));
    EXPECT_TRUE(valid(project, c.state));
  }
  EXPECT_GE(p.counter(SheetCounter::native_repair_attempts), 1u);
}

// ---- the Local and Exact re-solves ----

TEST(SheetOperatorStep, QuotaPoolAndAcceptance) {
  auto project = nr::test::project({nr::test::stock("S0", 600, 400)}, {nr::test::part("A", 100, 100, 5)});
  auto t = prepared(project, 1);
  auto& p = t->p();
  // Five parts spread over three sheets: one sheet fewer is possible.
  auto state = nr::sheet_search_state_from_sheets(p, rows_of(5, 2, 100, 100, 600, 400), p.item_profits);
  ASSERT_TRUE(state.has_value());
  std::vector<nr::SheetCandidate> out;
  nr::sheet_search_operator_step(p, *state, {0, 0, 0, true}, out);
  EXPECT_TRUE(out.empty());
  nr::sheet_search_operator_step(p, *state, {4, 0, 0, true}, out);
  ASSERT_FALSE(out.empty());
  for (const auto& c : out) {
    ASSERT_TRUE(c.key.is_adapter());
    EXPECT_TRUE(c.key.adapter_id == 225 || c.key.adapter_id == 230 || c.key.adapter_id == 229 ||
                c.key.adapter_id == 221)
        << c.key.adapter_id;
    EXPECT_TRUE(valid(project, c.state));
    if (c.key.adapter_id == 225) {
      EXPECT_LT(c.state.sheets->sheets.size(), 3u);
    } else {
      EXPECT_NE(c.state.sheets->sheets, state->sheets->sheets);
    }
  }
  EXPECT_LE(out.size(), 4u);
  // An empty pool 3 stops the operator.
  {
    std::lock_guard lock(p.budget_mutex);
    p.pools[3] = 0;
  }
  std::vector<nr::SheetCandidate> none;
  nr::sheet_search_operator_step(p, *state, {4, 0, 0, false}, none);
  EXPECT_TRUE(none.empty());
}

// ---- sheet actions, guided lists ----

TEST(SheetActions, ProposalsByPlacementsClaimsAndKind) {
  auto project = nr::test::project({nr::test::stock("S0", 1000, 800)}, {nr::test::part("A", 100, 100, 20)});
  auto t = prepared(project, 1);
  auto& p = t->p();
  // Sheets of 8, 9 and 3 placements.
  std::vector<SheetLayout> sheets;
  std::uint64_t id = 1;
  for (std::uint64_t count : {8u, 9u, 3u}) {
    sheets.push_back(sized({}, 1000, 800));
    for (std::uint64_t i = 0; i < count; ++i)
      sheets.back().placements.push_back(pl("A#" + std::to_string(id++), "A", i * 100, 0, 100, 100));
  }
  auto state = nr::sheet_search_state_from_sheets(p, sheets, p.item_profits);
  ASSERT_TRUE(state.has_value());
  const auto& ss = state->sheets->sheets;
  // Claim every one-sheet combination: the 8-placement sheet is still taken.
  for (std::uint64_t i = 0; i < 3; ++i) {
    const std::uint64_t one[] = {i};
    nr::claim_sheet_search_key(p, ss, one, std::min<std::uint64_t>(ss[i].placements.size() - 1, 4));
  }
  nr::SheetCallRecord rec;
  std::vector<nr::SheetAction> actions;
  nr::propose_sheet_actions(p, *state, refined_engine::kGuidedKey, 0, actions, rec);
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].sheets, std::vector<std::uint64_t>{0});
  EXPECT_NE(actions[0].kind, nr::SourceKind::LocalRepair);
  EXPECT_EQ(actions[0].learning_key, nr::sheet_action_key(refined_engine::kGuidedKey, actions[0].kind, false,
                                                         actions[0].plan_value, 1));
  // Starting at the claimed 9-placement sheet passes over it to the next one.
  actions.clear();
  nr::propose_sheet_actions(p, *state, refined_engine::kGuidedKey, 1, actions, rec);
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].sheets, std::vector<std::uint64_t>{2});
  // A pair of 9 + 3 placements needs a claim; 8 + 9 too; 3 + 8 (the wrap) does not.
  actions.clear();
  rec.position = 1;  // start at sheet 1: pairs (1, 2), (2, 0), (0, 1)
  nr::propose_sheet_actions(p, *state, adapter(221), std::nullopt, actions, rec);
  ASSERT_EQ(actions.size(), 1u);
  // (1, 2) holds 12 placements but its combination is unclaimed: it is taken, as a local repair.
  EXPECT_EQ(actions[0].sheets, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(actions[0].kind, nr::SourceKind::LocalRepair);
  EXPECT_EQ(actions[0].plan_value, p.queue_size);
  EXPECT_FALSE(actions[0].single_tree);
  // Without pool 0 nothing is proposed in a guided step; the iteration reads pool 4.
  {
    std::lock_guard lock(p.budget_mutex);
    p.pools[0] = 0;
  }
  actions.clear();
  nr::propose_sheet_actions(p, *state, refined_engine::kGuidedKey, 0, actions, rec);
  EXPECT_TRUE(actions.empty());
  rec.stage = 3;
  nr::propose_sheet_actions(p, *state, refined_engine::kGuidedKey, 0, actions, rec);
  EXPECT_EQ(actions.size(), 1u);
  // No program in the price memory: the program action proposes nothing.
  actions.clear();
  nr::propose_sheet_actions(p, *state, adapter(222), std::nullopt, actions, rec);
  EXPECT_TRUE(actions.empty());
}

TEST(SheetActions, ResidualFlagsBinsAndMemo) {
  auto project = nr::test::project({nr::test::stock("S0", 600, 400)}, {nr::test::part("A", 100, 100, 4)});
  auto t = prepared(project, 0);
  auto& p = t->p();
  auto state = nr::sheet_search_state_from_sheets(p, rows_of(4, 2, 100, 100, 600, 400), p.item_profits);
  ASSERT_TRUE(state.has_value());
  const std::uint64_t one[] = {0}, both[] = {0, 1};
  // Fixed mode with target n - 1 and a single chosen sheet leaves no bin.
  EXPECT_FALSE(nr::residual_portfolio_flags(p, *state, one, false, nr::SheetBinMode::Fixed, 1));
  EXPECT_FALSE(nr::residual_portfolio_flags(p, *state, {}, false, nr::SheetBinMode::StockBounded, 0));
  auto f = nr::residual_portfolio_flags(p, *state, both, false, nr::SheetBinMode::Fixed, 1);
  ASSERT_TRUE(f.has_value()) << p.last_native_error.value_or("");
  ASSERT_EQ(p.residual_flags_memo.size(), 1u);
  EXPECT_EQ(p.residual_flags_memo.begin()->first.second, 1u);              // one bin
  EXPECT_EQ(p.residual_flags_memo.begin()->first.first, std::vector<std::uint32_t>{4});  // four copies of A
  auto again = nr::residual_portfolio_flags(p, *state, both, false, nr::SheetBinMode::Fixed, 1);
  EXPECT_EQ(again, f);
  EXPECT_EQ(p.residual_flags_memo.size(), 1u);
  // Stock-bounded with one more bin: min(stock limit, 2 + 1) - 0 other sheets = 3 bins.
  ASSERT_TRUE(nr::residual_portfolio_flags(p, *state, both, true, nr::SheetBinMode::StockBounded, 0));
  EXPECT_EQ(p.residual_flags_memo.size(), 2u);
}

TEST(GuidedList, ProbesInOrder) {
  auto project = nr::test::project({nr::test::stock("S0", 1000, 800)}, {nr::test::part("A", 100, 100, 20)});
  auto t = prepared(project, 1);
  auto& p = t->p();
  auto make = [&](std::vector<std::uint64_t> counts) {
    std::vector<SheetLayout> sheets;
    std::uint64_t id = 1;
    for (auto c : counts) {
      sheets.push_back(sized({}, 1000, 800));
      for (std::uint64_t i = 0; i < c; ++i)
        sheets.back().placements.push_back(pl("A#" + std::to_string(id++), "A", (i % 10) * 100, (i / 10) * 100, 100, 100));
    }
    nr::RefinedSheetSearchState s;
    nesting_core::SolveResultWire r;
    r.sheets = std::move(sheets);
    s.sheets = std::make_shared<const nesting_core::SolveResultWire>(std::move(r));
    return s;
  };
  const auto guided = refined_engine::kGuidedKey;
  EXPECT_EQ(nr::sheet_guided_operator_list(p, make({4, 4})), (std::vector<nr::OperatorKey>{guided, adapter(221)}));
  EXPECT_EQ(nr::sheet_guided_operator_list(p, make({4})), (std::vector<nr::OperatorKey>{guided}));
  // 5 + 4 needs the claim test: unclaimed, so offered.
  auto s54 = make({5, 4});
  EXPECT_EQ(nr::sheet_guided_operator_list(p, s54), (std::vector<nr::OperatorKey>{guided, adapter(221)}));
  // Every sheet of 10 and 10, every combination claimed: nothing.
  auto big = make({10, 10});
  const auto& bs = big.sheets->sheets;
  for (std::uint64_t i = 0; i < 2; ++i) {
    const std::uint64_t one[] = {i};
    nr::claim_sheet_search_key(p, bs, one, 4);
  }
  const std::uint64_t pair[] = {0, 1};
  nr::claim_sheet_search_key(p, bs, pair, 2);
  EXPECT_TRUE(nr::sheet_guided_operator_list(p, big).empty());
}

TEST(GuidedStep, SourceConstructionsAreSharedOverRunsAndBuiltOnce) {
  auto project = nr::test::project({nr::test::stock("S0", 600, 400)}, {nr::test::part("A", 100, 100, 7)});
  auto t = prepared(project, 1);
  auto& p = t->p();
  // Three plan entries (sequential 64, wide 256, tree) over a period of 3: run 1 builds the wide one.
  p.portfolio_flags = {true, true, false};
  ASSERT_EQ(nr::build_construction_plan(p.portfolio_flags, p.search_sizes).size(), 3u);
  ASSERT_EQ(p.construction_period, 3u);
  const auto& seed = t->prep.seeds.front();
  std::vector<nr::SheetCandidate> out;
  nr::SheetCallRecord rec;
  rec.run_index = 1;
  nr::sheet_guided_step(p, seed, 4, {}, nullptr, {}, out, rec);
  EXPECT_FALSE(out.empty());
  EXPECT_EQ(p.construction_memo, (std::set<std::uint8_t>{1}));
  EXPECT_EQ(p.counter(SheetCounter::native_source_constructions), 1u);
  for (const auto& c : out) {
    EXPECT_EQ(c.key, adapter(224));
    ASSERT_EQ(c.events.size(), 1u);
    EXPECT_EQ(c.events[0].kind, 4);
    EXPECT_EQ(c.events[0].key, nr::sheet_action_key(adapter(224), nr::SourceKind::WideSequentialKnapsack, false, 256,
                                                    seed.sheets->sheets.size()));
    EXPECT_TRUE(valid(project, c.state));
  }
  // The same run again builds nothing new; a later iteration builds nothing at all.
  const auto before = out.size();
  nr::sheet_guided_step(p, seed, 4, {}, nullptr, {}, out, rec);
  rec.run_index = 0;
  rec.iteration = 1;
  nr::sheet_guided_step(p, seed, 4, {}, nullptr, {}, out, rec);
  EXPECT_EQ(out.size(), before);
  EXPECT_EQ(p.counter(SheetCounter::native_source_constructions), 1u);
  // Run 0 on its first step builds entries 0 (sequential), never 1 again.
  rec.iteration = 0;
  nr::sheet_guided_step(p, seed, 4, {}, nullptr, {}, out, rec);
  EXPECT_EQ(p.construction_memo, (std::set<std::uint8_t>{0, 1}));
}

TEST(GuidedStep, GuidedKeysMakeCandidatesWithLearningEvents) {
  auto project = nr::test::project({nr::test::stock("S0", 600, 400)}, {nr::test::part("A", 100, 100, 5)});
  auto t = prepared(project, 1);
  auto& p = t->p();
  auto state = nr::sheet_search_state_from_sheets(p, rows_of(5, 2, 100, 100, 600, 400), p.item_profits);
  ASSERT_TRUE(state.has_value());
  const std::vector<nr::OperatorKey> keys{refined_engine::kGuidedKey, adapter(221)};
  std::vector<nr::SheetCandidate> out;
  nr::SheetCallRecord rec;
  rec.iteration = 3;  // no source constructions
  nr::sheet_guided_step(p, *state, 2, keys, nullptr, {}, out, rec);
  EXPECT_FALSE(out.empty());
  EXPECT_LE(out.size(), 2u);
  for (const auto& c : out) {
    EXPECT_TRUE(valid(project, c.state));
    ASSERT_FALSE(c.events.empty());
    EXPECT_EQ(c.events[0].kind, 4);
    EXPECT_EQ(c.events[0].op, c.key);
    const std::uint8_t cls = nr::rect_evaluation_is_better(c.state.evaluation, state->evaluation) ? 0
                             : nr::rect_evaluation_is_better(state->evaluation, c.state.evaluation) ? 2 : 1;
    EXPECT_EQ(c.events[0].value, cls);
    if (c.key == refined_engine::kGuidedKey) {
      ASSERT_EQ(c.events.size(), 2u);  // the hint sheet's composition
      EXPECT_EQ(c.events[1].kind, 2);
      EXPECT_EQ(c.events[1].value, cls == 0 ? 1 : 0);
    }
  }
  // The same results are not offered twice for the same current state.
  std::vector<nr::SheetCandidate> again;
  nr::sheet_guided_step(p, *state, 2, keys, nullptr, {}, again, rec);
  for (const auto& c : again)
    for (const auto& d : out) EXPECT_NE(nr::fingerprint_sheet_search_state(c.state), nr::fingerprint_sheet_search_state(d.state));
}

// ---- the expansion ----

TEST(Expansion, WidensThePairAndEndsWithAZeroRandomState) {
  auto project = nr::test::project({nr::test::stock("S0", 300, 300)}, {nr::test::part("A", 200, 200, 3)});
  // Breadth 0: the pair as proposed; breadth 5 on three sheets: all three, a full re-solve.
  for (std::uint64_t breadth : {0u, 5u}) {
    auto t = prepared(project, 1);
    auto& p = t->p();
    auto state = t->prep.seeds.front();
    ASSERT_EQ(state.sheets->sheets.size(), 3u);
    std::uint64_t random = 0;
    nr::SheetCallRecord rec;
    rec.stage = 3;
    const auto before = state.sheets;
    auto res = nr::sheet_search_expand_candidates(p, state, breadth, random, rec);
    EXPECT_EQ(random == 0, breadth == 0);  // no draw for the plain pair
    EXPECT_TRUE(res.changed);
    EXPECT_EQ(p.counter(SheetCounter::native_sheet_exchanges), 1u);
    if (breadth == 0) {
      EXPECT_EQ(p.fill_limit.count.load(), 0u);  // not a whole-layout fill
    } else {
      EXPECT_TRUE(p.fill_limit.count.load() == 1u || p.counter(SheetCounter::native_source_constructions) == 1u);
    }
    if (res.changed) {
      EXPECT_EQ(state.sheets, res.state.sheets);
      EXPECT_TRUE(valid(project, res.state));
    } else {
      EXPECT_EQ(state.sheets, before);
    }
  }
}

// ---- the hooks together ----

TEST(SheetHooks, ThreeOrdersThreeProfilesStayValidAndNeverWorse) {
  for (std::uint64_t seed : {2u, 5u, 9u}) {
    auto project = nr::test::random_order({.seed = seed, .part_count = 14, .stock_types = 1, .kerf = seed % 3});
    for (std::uint8_t profile = 0; profile < 3; ++profile) {
      auto t = prepared(project, profile);
      auto& p = t->p();
      const auto base = t->f.problem->rect_problem_best_validated_result();
      ASSERT_TRUE(base.has_value());
      const auto base_eval = t->prep.seeds.front().evaluation;
      // A guided step (with the constructions), improvement, re-solves and expansion in turn.
      auto current = t->prep.seeds.front();
      std::vector<nr::SheetCandidate> cands;
      nr::SheetCallRecord rec;
      nr::sheet_guided_step(p, current, 4, nr::sheet_guided_operator_list(p, current), nullptr, {}, cands, rec);
      nr::sheet_search_operator_step(p, current, {3, 1, 0, true}, cands);
      std::uint64_t random = seed;
      rec.stage = 3;
      auto copy = current;
      nr::sheet_search_expand_candidates(p, copy, 2, random, rec);
      EXPECT_FALSE(cands.empty());
      for (auto& c : cands) {
        ASSERT_TRUE(valid(project, c.state)) << seed << " " << int(profile);
        auto rep = nr::sheet_search_native_knapsack_step(p, c.state, {false, 0, 4}, {1, OperatorFamilyTag::Guided});
        ASSERT_TRUE(valid(project, rep.state));
        if (nr::rect_evaluation_is_better(rep.state.evaluation, current.evaluation)) current = rep.state;
      }
      if (!cands.empty()) {
        std::vector<nr::SheetCandidate> more;
        nr::sheet_relink_operator(p, t->prep.seeds.front(), cands.front().state, {2, 2}, more);
        nr::sheet_recombination_operator(p, t->prep.seeds.front(), cands.front().state, {2, 2}, more);
        for (const auto& c : more) ASSERT_TRUE(valid(project, c.state));
      }
      auto report = nr::finish_rect_sheet_search(t->prep, std::nullopt);
      EXPECT_GE(report.value(SheetCounter::native_source_constructions), 1u) << seed << " " << int(profile);
      EXPECT_GE(report.value(SheetCounter::native_knapsack_calls), 1u);
      EXPECT_LE(report.work_used, report.work_limit);
      const auto after = t->f.problem->rect_problem_best_validated_result();
      ASSERT_TRUE(after.has_value());
      EXPECT_TRUE(nesting_core::validate_rectangle_layout(project, *after).valid);
      auto after_state = t->f.problem->rebuild_rect_result_for_problem(*after);
      ASSERT_TRUE(after_state.has_value());
      EXPECT_FALSE(nr::rect_evaluation_is_better(base_eval,
                                                 t->f.problem->evaluate_rect_layout_state(*after_state).objective));
    }
  }
}
