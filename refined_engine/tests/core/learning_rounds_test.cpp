// Learning rounds and the entry limit.
#include <gtest/gtest.h>

#include "refined_engine/core.hpp"

namespace refined_engine {
namespace {

// Ending a round fades learned weights and run deltas, advances the round counter and, on every
// fourth round, recomputes which sources are significant. The entry limit is a separate step: once
// a ranked table set holds more keys than allowed, the lowest ranked keys are removed together
// with their traces in the context, recent and delta tables. Revisit weights are ranked by
// themselves. The tests fill a model by hand, call one of these steps and compare what survives.
TEST(LearningRounds, WeightsFadeToThreeQuarters) {
  LearningModel m;
  m.reward_weights = {{1, 512}, {2, 4}, {3, 3}, {4, 2}, {5, 1}};
  m.operator_penalty_weights = {{kLocalKey, 8}};
  learning_run_tables_reset(m);
  // Deltas fade with truncation toward zero: -5 × 3 / 4 = -3.75 becomes -3, and -1 becomes 0 and
  // is erased. The 700 turns into 525, above the 512 that bounds weights.
  m.run_deltas->penalty_deltas = {{1, -5}, {2, -1}, {3, 700}};
  learning_end_round(m);
  EXPECT_EQ(m.reward_weights, (KeyWeights{{1, 384}, {2, 3}, {3, 2}, {4, 1}}));
  EXPECT_EQ(m.operator_penalty_weights.at(kLocalKey), 6);
  EXPECT_EQ(m.run_deltas->penalty_deltas, (KeyWeights{{1, -3}, {3, 525}}));
  EXPECT_EQ(m.rounds, 1u);
}

TEST(LearningRounds, A512WeightNeedsTwentyRounds) {
  LearningModel m;
  m.reward_weights[9] = 512;
  // Truncation happens in every round and carries on into the next: 162 gives 121.5, kept as 121,
  // which gives 90.75, kept as 90.
  const std::int32_t expected[] = {384, 288, 216, 162, 121, 90};
  for (std::int32_t v : expected) {
    learning_end_round(m);
    EXPECT_EQ(m.reward_weights.at(9), v);
  }
  // Rounds 7 to 19 bring the weight from 90 down to 1. The twentieth turns 1 into 0, and a zero
  // entry is erased rather than stored.
  for (int i = 6; i < 19; ++i) learning_end_round(m);
  EXPECT_TRUE(m.reward_weights.contains(9));
  learning_end_round(m);
  EXPECT_FALSE(m.reward_weights.contains(9));
}

TEST(LearningRounds, EveryFourthRoundRefreshes) {
  LearningModel m;
  // The counter goes from 3 to 4 within the call, and the refresh depends on the new value.
  m.rounds = 3;
  m.significant_sources = 0x1F;  // nothing supports it: a refresh clears it
  learning_end_round(m);
  EXPECT_EQ(m.significant_sources, 0);
  m.significant_sources = 0x1F;
  learning_end_round(m);  // 4 → 5: no refresh
  EXPECT_EQ(m.significant_sources, 0x1F);
}

TEST(EntryLimit, KeepCounts) {
  struct Row {
    std::uint64_t limit, ranked, keep;
  };
  // The result is three quarters of the limit, rounded up, and no more than the ranked keys: 3
  // gives 2.25 and so 3, while limit 4 with two ranked keys keeps 2. Rounding up also stops a
  // limit of 1 from emptying the tables.
  for (const Row& r : {Row{65536, 70000, 49152}, Row{4, 5, 3}, Row{1, 5, 1}, Row{2, 5, 2}, Row{3, 5, 3}, Row{4, 2, 2}}) {
    SCOPED_TRACE(r.limit);
    EXPECT_EQ(learning_keep_count(r.limit, r.ranked), r.keep);
  }
}

TEST(EntryLimit, RankBySupportThenOutcomesThenKey) {
  LearningModel m;
  m.entry_limit = 4;
  const std::uint64_t k1 = 1, k2 = 2, k3 = 3, k4 = 4, k5 = 5;
  // k1 and k2 carry 10 and k3 splits its 10 into reward 6 and penalty 4. All three outrank k4 with
  // 3 and k5 with none, although those two have by far the most outcomes.
  m.reward_weights = {{k1, 10}, {k2, 10}, {k3, 6}, {k4, 3}};
  m.penalty_weights = {{k3, 4}};
  m.key_outcomes = {{k1, {7, 7, 0}}, {k2, {9, 5, 4}}, {k3, {9, 9, 0}}, {k4, {50, 50, 0}}, {k5, {100, 60, 40}}};
  m.context_key_outcomes[ContextKey{LearningSource::step, KeyRole::element, k5}] = {1, 1, 0};
  m.context_key_outcomes[ContextKey{LearningSource::move, KeyRole::move, k1}] = {1, 1, 0};
  m.context_key_outcomes[ContextKey{LearningSource::move, KeyRole::move, 77}] = {1, 1, 0};  // in no ranked map
  m.recent_rewarded = {k5, k1, 77, k2};
  m.role_baselines[0] = {5, 5, 0};
  learning_run_tables_reset(m);
  m.run_deltas->reward_deltas = {{k4, 3}, {k1, 10}};
  learning_enforce_entry_limit(m);
  EXPECT_EQ(m.key_outcomes.size(), 3u);
  for (std::uint64_t k : {k1, k2, k3}) EXPECT_TRUE(m.key_outcomes.contains(k));
  EXPECT_FALSE(m.reward_weights.contains(k4));
  // The surviving entry is k1 under the move source; k5 was pruned and 77 was not ranked at all.
  EXPECT_EQ(m.context_key_outcomes.size(), 1u);
  EXPECT_EQ(m.recent_rewarded, (std::vector<std::uint64_t>{k1, k2}));
  EXPECT_EQ(m.run_deltas->reward_deltas, (KeyWeights{{k1, 10}}));
  EXPECT_EQ(m.role_baselines[0], (OutcomeCounts{5, 5, 0}));  // baselines keep pruned counts
}

TEST(EntryLimit, DeltasWithoutAWeightArePrunedToo) {
  LearningModel m;
  m.entry_limit = 2;
  learning_run_tables_reset(m);
  // Deltas of keys whose weights are gone (a negative merge amount clamps the weight at 0).
  for (std::uint64_t k = 1; k <= 3; ++k) learning_add_reward(m, k, -5);
  ASSERT_EQ(m.run_deltas->reward_deltas.size(), 3u);
  // Removing the weights leaves the deltas as the sole record of these additions, so pruning has
  // to look at the delta tables directly.
  erase_if(m.reward_weights, [](const auto&) { return true; });
  m.run_deltas->penalty_deltas[9] = -4;
  // Three ranked keys exceed the limit of 2 and start the pruning. Their support and outcomes are
  // equal, so the smaller keys win.
  for (std::uint64_t k = 1; k <= 3; ++k) m.key_outcomes[k] = {1, 1, 0};
  learning_enforce_entry_limit(m);
  // K = 2: keys 1 and 2 stay; 3 and the delta-only key 9 go with every trace of them.
  EXPECT_EQ(m.key_outcomes.size(), 2u);
  EXPECT_EQ(m.run_deltas->reward_deltas.size(), 2u);
  EXPECT_FALSE(m.run_deltas->reward_deltas.contains(3));
  EXPECT_TRUE(m.run_deltas->penalty_deltas.empty());
}

// Pruning starts above the limit, not at it. The ninth key cuts the table to 8 × 3 / 4 = 6
// entries, which leaves room for new keys before the next cut.
TEST(EntryLimit, ExactlyTheLimitIsNotPruned) {
  LearningModel m;
  m.entry_limit = 8;
  for (std::uint64_t k = 0; k < 8; ++k) m.key_outcomes[k] = {1, 0, 0};
  learning_enforce_entry_limit(m);
  EXPECT_EQ(m.key_outcomes.size(), 8u);
  m.key_outcomes[8] = {1, 0, 0};
  learning_enforce_entry_limit(m);
  EXPECT_EQ(m.key_outcomes.size(), 6u);
  EXPECT_TRUE(m.key_outcomes.contains(0));  // equal ranks: smaller keys survive
  EXPECT_FALSE(m.key_outcomes.contains(8));
}

TEST(EntryLimit, RevisitsPrunedOnTheirOwn) {
  LearningModel m;
  m.entry_limit = 4;
  // Five entries exceed the limit of 4, so three stay: weight 9, then both 5s. The other tables
  // are empty, so this table alone triggers the cut.
  m.revisit_weights = {{1, 1}, {2, 5}, {3, 5}, {4, 2}, {5, 9}};
  learning_run_tables_reset(m);
  m.run_deltas->revisit_deltas = {{1, 1}, {5, 2}};
  learning_enforce_entry_limit(m);
  EXPECT_EQ(m.revisit_weights, (KeyWeights{{5, 9}, {2, 5}, {3, 5}}));
  EXPECT_EQ(m.run_deltas->revisit_deltas, (KeyWeights{{5, 2}}));
}

TEST(EntryLimit, DefaultLimitPrunesTo49152) {
  LearningModel m;
  // The loop inserts 65537 keys, one over the default limit. Weights from 1 to 7 create large
  // groups of ties, so the exact size also depends on ties being cut cleanly.
  for (std::uint64_t k = 0; k <= 65536; ++k) m.penalty_weights[k] = static_cast<std::int32_t>(k % 7 + 1);
  learning_enforce_entry_limit(m);
  EXPECT_EQ(m.penalty_weights.size(), 49152u);
}

}  // namespace
}  // namespace refined_engine
