// Cooperative rounds: round delta and merge.
#include <gtest/gtest.h>

#include "refined_engine/core.hpp"

namespace refined_engine {
namespace {

TEST(RoundDelta, EqualModelsGiveAnEmptyDelta) {
  LearningModel base;
  learning_add_reward(base, 1, 5);
  learning_count_key_rewarded(base, 1);
  base.recent_rewarded = {1};
  base.rounds = 7;
  base.throttled_batches = 3;
  base.event_tallies.listed_moves = 4;
  const LearningModel d = learning_round_delta(base, base);
  LearningModel empty;
  // The delta equals a fresh model, so rounds, throttled batches and tallies that the run merely
  // inherited are not carried either.
  EXPECT_EQ(d, empty);
}

TEST(RoundDelta, WeightDifferencesWithoutRunDeltas) {
  LearningModel base;
  base.reward_weights = {{1, 5}, {2, 7}, {3, 10}};
  LearningModel run = base;
  run.entry_limit = 99;
  // A key the run no longer holds counts as 0, so its delta is the full negative weight, -7.
  run.reward_weights.erase(2);
  run.reward_weights[3] = 7;  // decayed below the base
  run.reward_weights[4] = 2;
  const LearningModel d = learning_round_delta(run, base);
  // Key 1 is unchanged and left out. Weights lost since the base show up as negative entries, so a
  // merge can lower the shared weight.
  EXPECT_EQ(d.reward_weights, (KeyWeights{{2, -7}, {3, -3}, {4, 2}}));
  // The entry limit is a setting, not a sum, so the run's value is copied as it stands.
  EXPECT_EQ(d.entry_limit, 99u);
}

TEST(RoundDelta, RunDeltasReplaceTheComparison) {
  LearningModel base;
  base.reward_weights = {{1, 500}};
  LearningModel run = base;
  learning_run_tables_reset(run);
  learning_add_reward(run, 1, 100);
  const LearningModel d = learning_round_delta(run, base);
  // The recorded change of 100 is used instead of the difference between the two tables. Under a
  // ceiling of 512, as in the merge, a comparison would see a growth of just 12 from 500.
  EXPECT_EQ(d.reward_weights, (KeyWeights{{1, 100}}));
  // The deltas have been turned into the weight table, so the result has no run tables of its own.
  EXPECT_FALSE(d.run_deltas.has_value());
}

TEST(RoundDelta, GrownCountsAndNewRecentKeys) {
  LearningModel base;
  base.key_outcomes[1] = {3, 1, 1};
  base.key_outcomes[2] = {3, 1, 1};
  base.recent_rewarded = {10, 11};
  base.role_baselines[4] = {2, 2, 0};
  LearningModel run = base;
  learning_count_key_seen(run, 1);  // only `seen` grew: still carried
  run.recent_rewarded = {11, 12, 10};  // 10 moved to the newest place: not carried
  run.role_baselines[4] = {5, 3, 0};
  const LearningModel d = learning_round_delta(run, base);
  // Key 2 has the same counts in both models and is left out.
  EXPECT_EQ(d.key_outcomes.size(), 1u);
  EXPECT_EQ(d.key_outcomes.at(1), (OutcomeCounts{1, 0, 0}));
  EXPECT_EQ(d.recent_rewarded, (std::vector<std::uint64_t>{12}));
  // Baselines are subtracted field by field: 5 - 2, 3 - 2 and 0 - 0.
  EXPECT_EQ(d.role_baselines[4], (OutcomeCounts{3, 1, 0}));
}

TEST(MergeRun, ClampsAddsAndRemembers) {
  LearningModel shared;
  shared.reward_weights = {{1, 400}, {2, 30}};
  shared.key_outcomes[5] = {kU64Max - 1, 0, 0};
  for (std::uint64_t k = 100; k < 131; ++k) shared.recent_rewarded.push_back(k);  // 31 keys
  LearningModel delta;
  delta.reward_weights = {{1, 300}, {2, -50}};
  delta.key_outcomes[5] = {5, 1, 0};
  delta.operator_outcomes[kKickKey] = {2, 1, 1};
  delta.recent_rewarded = {100, 200, 201};
  learning_merge_run(shared, delta);
  // 400 + 300 is cut to the ceiling of 512, and 30 - 50 stops at 0. The entry for key 2 stays in
  // the table with weight 0.
  EXPECT_EQ(shared.reward_weights.at(1), 512);
  EXPECT_EQ(shared.reward_weights.at(2), 0);
  // Adding 5 to kU64Max - 1 saturates, where wrapping would turn a huge count into 3.
  EXPECT_EQ(shared.key_outcomes.at(5), (OutcomeCounts{kU64Max, 1, 0}));
  EXPECT_EQ(shared.operator_outcomes.at(kKickKey), (OutcomeCounts{2, 1, 1}));
  ASSERT_EQ(shared.recent_rewarded.size(), 32u);
  // Key 100 is already known, so it keeps its old place at the front instead of moving to the
  // back. Adding 200 and 201 makes 33 keys, and the limit of 32 drops the oldest, which is 100.
  EXPECT_EQ(shared.recent_rewarded.front(), 101u);
  EXPECT_EQ(shared.recent_rewarded.back(), 201u);
  EXPECT_EQ(std::count(shared.recent_rewarded.begin(), shared.recent_rewarded.end(), 100u), 0);
}

TEST(MergeRun, RoundTripCarriesWhatARunLearned) {
  LearningModel shared;
  learning_add_reward(shared, 1, 10);
  LearningModel run = clone_learning_model(shared);
  learning_run_tables_reset(run);
  // The base has to match what the run started from, so it is cloned before anything is merged
  // into shared.
  const LearningModel base = clone_learning_model(shared);
  LearningEvents ev;
  learning_events_push_outcome(ev, 1, 5, kLocalKey, true);
  learning_record_event(run, std::move(ev));
  learning_merge_run(shared, learning_round_delta(run, base));
  // The shared 10 plus the 6 learned in the run. Merging the run's whole table instead of its
  // delta would count the inherited 10 twice and give 26.
  EXPECT_EQ(shared.reward_weights.at(1), 16);
  EXPECT_EQ(shared.operator_reward_weights.at(kLocalKey), 6);
  // The earlier learning_add_reward changed a weight but no count, so these counts come from the
  // run's single outcome.
  EXPECT_EQ(shared.key_outcomes.at(1), (OutcomeCounts{1, 1, 0}));
  EXPECT_EQ(shared.recent_rewarded, (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(shared.event_tallies, EventTallies{});  // tallies travel through the statistics
}

}  // namespace
}  // namespace refined_engine
