// The engine steps the native instance takes differently from the engine's defaults, shown on
// hand-made native states: the run's best element keys gather every best, and a state the
// learning model penalised recently loses its novelty in selection.
#include <gtest/gtest.h>

#include <set>

#include "native_problem_support.hpp"
#include "nesting_refined_irregular/native/engine_instance.hpp"
#include "nesting_refined_irregular/problem.hpp"
#include "refined_engine/engine.hpp"

namespace {

using namespace native_problem_test;
using refined_engine::LearningSource;

std::set<std::uint64_t> keys_of(const NativeIrregularProblem& p, const NativeState& s) {
  std::vector<std::uint64_t> out;
  native_problem_element_keys(p, s, out);
  return {out.begin(), out.end()};
}

TEST(NativeEnginePolicies, BestElementKeysGatherEveryBest) {
  auto problem = native_problem(squares_order(6));
  const NativeEngineProblem engine{*problem};
  const NativeState first = hand_state({squares_sheet(0, 2)}, 2, 8);
  const NativeState second = hand_state({squares_sheet(0, 3), squares_sheet(1, 1, 4)}, 4, 8);
  refined_engine::BestKeys best;
  refined_engine::engine_state_element_keys(engine, first, best);
  refined_engine::engine_state_element_keys(engine, second, best);
  std::set<std::uint64_t> want = keys_of(*problem, first);
  want.merge(keys_of(*problem, second));
  // The two share only the scheme key; the run keeps the keys of both bests.
  EXPECT_GT(want.size(), 2u);
  EXPECT_EQ(best.keys, want);
  EXPECT_EQ(best.updates, 2u);
}

// A model that penalised `id` recently, with evidence enough for a negative recency priority.
refined_engine::LearningModel penalising(std::uint64_t id) {
  refined_engine::LearningModel m;
  m.mark_significant(LearningSource::commit);
  for (std::uint64_t k = 0; k < 19; ++k) m.recent_penalized.push_back(1000 + k);
  m.recent_penalized.push_back(id);
  m.context_key_outcomes[refined_engine::ContextKey{LearningSource::commit, refined_engine::KeyRole::identity, id}] =
      refined_engine::OutcomeCounts{40, 0, 40};
  m.role_baselines[refined_engine::role_baseline_index(LearningSource::commit, refined_engine::KeyRole::identity)] =
      refined_engine::OutcomeCounts{20, 10, 10};
  return m;
}

TEST(NativeEnginePolicies, RecentlyPenalisedStateIsNotPreferred) {
  auto problem = native_problem(squares_order(6));
  const NativeEngineProblem engine{*problem};
  // Equal score blocks (both blank), different sheets: only the learned keys tell them apart.
  const NativeState penalised = hand_state({squares_sheet(0, 2)}, 2, 8);
  const NativeState other = hand_state({squares_sheet(0, 3)}, 2, 8);
  ASSERT_NE(engine.geometry_fingerprint(penalised, 4), engine.geometry_fingerprint(other, 4));
  refined_engine::LearningModel m = penalising(engine.state_fingerprint(penalised));
  ASSERT_LT(
      refined_engine::learning_recent_priority(m, LearningSource::commit, engine.state_fingerprint(penalised)).priority,
      0);
  std::vector<NativeEngineProblem::Candidate> list(2);
  list[0].state = penalised;
  list[1].state = other;
  refined_engine::TabuSet tabu;
  refined_engine::EngineStats stats{};
  auto out = refined_engine::engine_select_candidates(engine, std::move(list), 1, 4, nullptr, tabu, &m, stats);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(engine.state_fingerprint(out[0].state), engine.state_fingerprint(other));
}


// The engine steps each polygon instance takes differently from the engine's defaults: the
// native one counts an escape as an iteration and grades move outcomes; the local one hands
// its event lists to the learning model also when they are empty; both limit the commit's
// places for candidates with a move record and skip a refused step move without counting it.
TEST(NativeEnginePolicies, InstanceSwitches) {
  EXPECT_TRUE(NativeEngineProblem::policies.escapes_count_iterations);
  EXPECT_TRUE(NativeEngineProblem::policies.move_outcomes_graded);
  EXPECT_TRUE(NativeEngineProblem::policies.learning_feeds_empty_lists);
  EXPECT_TRUE(IrregularRefinedProblem::policies.learning_feeds_empty_lists);
  EXPECT_TRUE(IrregularRefinedProblem::policies.escapes_count_iterations);
  EXPECT_TRUE(IrregularRefinedProblem::policies.move_outcomes_graded);
  EXPECT_TRUE(NativeEngineProblem::policies.commit_move_limit);
  EXPECT_TRUE(IrregularRefinedProblem::policies.commit_move_limit);
  EXPECT_TRUE(NativeEngineProblem::policies.refused_moves_uncounted);
  EXPECT_TRUE(IrregularRefinedProblem::policies.refused_moves_uncounted);
}

// An applied move teaches one of three classes: a block equal in every field is equal, not worse.
TEST(NativeEnginePolicies, MoveOutcomesHaveThreeClasses) {
  IrregularStateScore member;
  member.valid = true;
  member.used_sheet_count = 2;
  member.placed_part_count = 4;
  member.material_cost_micros = 0;
  IrregularStateScore fewer_sheets = member;
  fewer_sheets.used_sheet_count = 1;
  IrregularStateScore more_sheets = member;
  more_sheets.used_sheet_count = 3;
  const refined_engine::OperatorKey key{2, 0xE7A7};
  struct Case {
    const char* name;
    IrregularStateScore next;
    bool positive, neutral;
  };
  for (const Case& c : {Case{"better", fewer_sheets, true, false}, Case{"equal", member, false, true},
                        Case{"worse", more_sheets, false, false}}) {
    SCOPED_TRACE(c.name);
    const auto o = native_move_outcome(77, key, c.next, member);
    EXPECT_EQ(o.move_key, 77u);
    EXPECT_EQ(o.op, key);
    EXPECT_TRUE(o.keyed);
    EXPECT_EQ(o.positive, c.positive);
    EXPECT_EQ(o.neutral, c.neutral);
  }
}


// A worst evaluation has one elite descriptor on both paths: the sheet count's 64 bits (all
// set), then zeros.
TEST(NativeEnginePolicies, WorstEvaluationHasTheLocalEliteDescriptor) {
  auto problem = native_problem(squares_order(2));
  const NativeEngineProblem engine{*problem};
  NativeState worst;  // default score block: the worst evaluation, no layout
  std::vector<std::int64_t> native_descriptor;
  engine.elite_descriptor(worst, native_descriptor);
  IrregularProblemState nothing;  // decodes to nothing: the worst evaluation
  std::vector<std::int64_t> local_descriptor;
  problem->local->elite_descriptor(nothing, local_descriptor);
  const std::vector<std::int64_t> want = {-1, 0, 0, 0};
  EXPECT_EQ(native_descriptor, want);
  EXPECT_EQ(local_descriptor, want);
}

}  // namespace
