// Learning events: recording, weights, tallies, throttling and revisits.
#include <gtest/gtest.h>

#include "refined_engine/core.hpp"

namespace refined_engine {
namespace {

// Fills one baseline with 9000 outcomes split evenly between rewarded and penalised, which is
// enough to switch throttling on. A failing ASSERT leaves this helper but not the calling test.
void throttle(LearningModel& m) {
  m.role_baselines[role_baseline_index(LearningSource::state, KeyRole::identity)] = {9000, 4500, 4500};
  ASSERT_TRUE(learning_is_throttled(m));
}

TEST(LearningEvents, NeutralGradesOnlyCount) {
  LearningModel m;
  LearningEvents ev;
  // Grade 2 is neutral for states as well as for step rewards: the keys are counted as seen, but
  // they gain no weight and enter no recent list.
  learning_events_push_state(ev, 5, 2);
  ev.push_back(StepReward{6, StepPair{1, 2}, kLocalKey, 2});
  learning_record_event(m, std::move(ev));
  EXPECT_TRUE(m.reward_weights.empty());
  EXPECT_TRUE(m.penalty_weights.empty());
  EXPECT_TRUE(m.recent_rewarded.empty());
  EXPECT_TRUE(m.operator_reward_weights.empty());
  EXPECT_EQ(m.key_outcomes.at(5), (OutcomeCounts{1, 0, 0}));
  // The pair of a step is counted under one combined key, next to the step's own key.
  EXPECT_EQ(m.key_outcomes.at(learning_pair_key(1, 2)), (OutcomeCounts{1, 0, 0}));
  EXPECT_EQ(m.operator_outcomes.at(kLocalKey), (OutcomeCounts{1, 0, 0}));
  EXPECT_EQ(m.event_tallies.state_visits, 1u);
  EXPECT_EQ(m.event_tallies.step_rewards, 1u);
  // This tally counts keys that gained a reward, so it stays 0 although one step reward event was
  // recorded.
  EXPECT_EQ(m.event_tallies.rewarded_keys, 0u);
}

TEST(LearningEvents, CandidateOutcomeWeights) {
  struct Row {
    std::uint8_t kind, extra;
    bool accepted;
    std::int32_t reward, penalty;
  };
  // The weight depends on kind, extra and acceptance together. Rejected kinds 1 and 3 cost 1,
  // while rejected kind 4 with extra 2 costs 6. Among the accepted rows, kind 2 earns 3 and kind 5
  // with extra 1 earns 12.
  const Row rows[] = {{1, 0, false, 0, 1}, {5, 1, true, 12, 0}, {2, 0, true, 3, 0}, {4, 2, false, 0, 6}, {3, 0, false, 0, 1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << int(r.kind) << " " << int(r.extra) << " " << r.accepted);
    LearningModel m;
    LearningEvents ev;
    ev.push_back(CandidateOutcome{kKickKey, 77, r.accepted, r.extra, r.kind});
    learning_record_event(m, std::move(ev));
    // The table is read only when a weight is expected, since at() throws for a key that was never
    // stored.
    EXPECT_EQ(r.reward ? m.reward_weights.at(77) : 0, r.reward);
    EXPECT_EQ(r.penalty ? m.penalty_weights.at(77) : 0, r.penalty);
    // The operator receives the same weight as the key, on the same side.
    EXPECT_EQ(r.reward ? m.operator_reward_weights.at(kKickKey) : m.operator_penalty_weights.at(kKickKey),
              r.reward ? r.reward : r.penalty);
    EXPECT_EQ(m.rejected_outcomes, r.accepted ? 0u : 1u);
    EXPECT_EQ(m.event_tallies.outcomes_by_kind[r.kind], 1u);
    EXPECT_EQ(r.accepted ? m.recent_rewarded : m.recent_penalized, (std::vector<std::uint64_t>{77}));
  }
}

TEST(LearningEvents, OutcomeWithoutOperatorAndKindZero) {
  LearningModel m;
  LearningEvents ev;
  // Without an operator the key still learns, but nothing is added to the operator tables.
  learning_events_push_outcome(ev, 9, 3, std::nullopt, true);
  // Kind 0 counts the operator as seen and gives no weight, even though the outcome is accepted.
  learning_events_push_outcome(ev, 10, 0, kSeedKey, true);
  learning_record_event(m, std::move(ev));
  EXPECT_TRUE(m.operator_reward_weights.empty());
  EXPECT_EQ(m.operator_outcomes.at(kSeedKey), (OutcomeCounts{1, 0, 0}));
  EXPECT_EQ(m.reward_weights.at(9), 3);
  EXPECT_FALSE(m.reward_weights.contains(10));
  EXPECT_EQ(m.context_key_outcomes.at(ContextKey{LearningSource::commit, KeyRole::identity, 9}).rewarded, 1u);
}

TEST(LearningEvents, RejectedMoveListWithPartner) {
  LearningModel m;
  LearningEvents ev;
  // Grade 0 marks the list as rejected. The list's own state key, 40, goes to the recent list,
  // while the keys inside the moves gain weights.
  learning_events_push_keys(ev, 40, {ListedMove{1, 2, std::nullopt, kLocalKey}}, 0);
  learning_events_push_keys(ev, 41, {}, 1);  // empty: nothing appended
  ASSERT_EQ(ev.size(), 1u);
  learning_record_event(m, std::move(ev));
  EXPECT_EQ(m.penalty_weights.at(1), 3);
  // The partner of a move gets 1, against 3 for the move's own key and 3 for the combined pair
  // key.
  EXPECT_EQ(m.penalty_weights.at(2), 1);
  EXPECT_EQ(m.penalty_weights.at(learning_pair_key(1, 2)), 3);
  // The operator is charged once per move, 3 here, not the sum of the three key penalties.
  EXPECT_EQ(m.operator_penalty_weights.at(kLocalKey), 3);
  EXPECT_EQ(m.recent_penalized, (std::vector<std::uint64_t>{40}));
  // The three keys are 1, 2 and their pair key.
  EXPECT_EQ(m.event_tallies.penalized_keys, 3u);
  EXPECT_EQ(m.event_tallies.listed_moves, 1u);
  EXPECT_EQ(m.event_tallies.lists_rejected, 1u);
  EXPECT_EQ(m.context_key_outcomes.at(ContextKey{LearningSource::move_list, KeyRole::listed, 2}).penalized, 1u);
}

TEST(LearningEvents, ImprovedMoveListRewards) {
  LearningModel m;
  LearningEvents ev;
  learning_events_push_keys(ev, std::nullopt, {ListedMove{1, 2, 3, kKickKey}, ListedMove{4, std::nullopt, std::nullopt, kKickKey}}, 2);
  learning_record_event(m, std::move(ev));
  EXPECT_EQ(m.reward_weights.at(1), 3);
  EXPECT_EQ(m.reward_weights.at(2), 1);
  EXPECT_EQ(m.reward_weights.at(3), 3);
  EXPECT_EQ(m.reward_weights.at(learning_pair_key(1, 2)), 3);
  // Two moves by the same operator add 3 each.
  EXPECT_EQ(m.operator_reward_weights.at(kKickKey), 6);
  // The list came without a state key, so there is nothing to remember as recent.
  EXPECT_TRUE(m.recent_rewarded.empty());
  // The five keys are 1, 2, 3, the pair of 1 and 2, and 4.
  EXPECT_EQ(m.event_tallies.rewarded_keys, 5u);
  EXPECT_EQ(m.event_tallies.lists_accepted, 1u);
  // An improved list counts as accepted too, so both tallies rise.
  EXPECT_EQ(m.event_tallies.lists_improved, 1u);
}

TEST(LearningEvents, StepEventsAndMoveOutcomes) {
  LearningModel m;
  LearningEvents ev;
  ev.push_back(StepReward{6, StepPair{1, 2}, kLocalKey, 4});
  ev.push_back(StepPenalty{7, std::nullopt, kKickKey, 1});
  ev.push_back(MoveOutcome{50, kGuidedKey, true});
  ev.push_back(MoveOutcome{51, kGuidedKey, false});
  learning_events_push_state(ev, 8, 0);
  learning_record_event(m, std::move(ev));
  EXPECT_EQ(m.reward_weights.at(6), 4);
  EXPECT_EQ(m.reward_weights.at(learning_pair_key(1, 2)), 4);
  EXPECT_EQ(m.operator_reward_weights.at(kLocalKey), 4);
  EXPECT_EQ(m.penalty_weights.at(7), 3);
  EXPECT_EQ(m.operator_penalty_weights.at(kKickKey), 3);
  EXPECT_EQ(m.reward_weights.at(50), 3);
  EXPECT_EQ(m.penalty_weights.at(51), 1);
  EXPECT_FALSE(m.key_outcomes.contains(50));  // move outcomes count only in context
  // Grade 0 rewards a state, whereas for a move list the same number means rejected. The two
  // scales must not be mixed.
  EXPECT_EQ(m.reward_weights.at(8), 3);
  // Keys 50 and 51 gained weights from move outcomes but appear in neither recent list; the order
  // is the order of the events.
  EXPECT_EQ(m.recent_rewarded, (std::vector<std::uint64_t>{6, 8}));
  EXPECT_EQ(m.recent_penalized, (std::vector<std::uint64_t>{7}));
  EXPECT_EQ(m.event_tallies.rewarded_keys, 3u);
  EXPECT_EQ(m.event_tallies.penalized_keys, 1u);
}

TEST(LearningEvents, ThrottledBatchesOneInSixteen) {
  LearningModel m;
  throttle(m);
  for (int call = 1; call <= 16; ++call) {
    LearningEvents ev;
    learning_events_push_outcome(ev, 100 + call, 5, std::nullopt, true);
    learning_record_event(m, std::move(ev));
    // The counter rises on skipped batches too, since it decides which batch gets through.
    EXPECT_EQ(m.throttled_batches, static_cast<std::uint64_t>(call));
    EXPECT_EQ(m.reward_weights.size(), call < 16 ? 0u : 1u);
  }
  // Skipped batches are dropped, not kept for later: after 16 calls the table holds the key of the
  // 16th batch, 100 + 16, and none of the earlier ones.
  EXPECT_TRUE(m.reward_weights.contains(116));
}

TEST(LearningEvents, ForgetStateMarksRevisits) {
  LearningModel m;
  // Sets up the per-run deltas, which have to exist before the weight changes they are to record.
  learning_run_tables_reset(m);
  learning_forget_state(m, 3);
  LearningEvents ev;
  ev.push_back(Revisit{3});
  learning_record_event(m, std::move(ev));
  // One point comes from learning_forget_state and one from the Revisit event. The run deltas
  // mirror both.
  EXPECT_EQ(m.revisit_weights.at(3), 2);
  EXPECT_EQ(m.run_deltas->revisit_deltas.at(3), 2);
  EXPECT_EQ(m.event_tallies.revisits, 2u);
  LearningModel t;
  throttle(t);
  const LearningModel before = t;
  learning_forget_state(t, 3);
  // While throttled, forgetting a state changes nothing at all, not even the count of throttled
  // batches.
  EXPECT_EQ(t, before);
}

}  // namespace
}  // namespace refined_engine
