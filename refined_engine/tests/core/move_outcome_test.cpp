// Move outcomes in three ways (better, equal, worse), with or without an element key of the move.
#include <gtest/gtest.h>

#include "refined_engine/core.hpp"

namespace refined_engine {
namespace {

TEST(MoveOutcomes, BetterEqualOrWorseWithAndWithoutAKey) {
  constexpr std::uint64_t kKey = 0x7100000000000004ULL;
  const OperatorKey op = OperatorKey::of(OperatorFamilyTag::Adapter, 1);
  struct Row {
    bool keyed, positive, neutral;
    OutcomeCounts key_counts, op_counts;
    std::int32_t reward, penalty;
  };
  const Row rows[] = {
      {true, true, false, {1, 1, 0}, {1, 1, 0}, 3, 0},
      {true, false, false, {1, 0, 1}, {1, 0, 1}, 0, 1},
      {true, false, true, {1, 0, 0}, {1, 0, 0}, 0, 0},
      {false, true, false, {}, {1, 1, 0}, 0, 0},
      {false, false, false, {}, {1, 0, 1}, 0, 0},
      {false, false, true, {}, {1, 0, 0}, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "keyed " << r.keyed << " positive " << r.positive << " neutral "
                                    << r.neutral);
    LearningModel m;
    LearningEvents ev;
    // A keyless move names no key; whatever stands in the key field must not be learned.
    ev.push_back(MoveOutcome{kKey, op, r.positive, r.keyed, r.neutral});
    learning_record_event(m, std::move(ev));
    const ContextKey ck{LearningSource::move, KeyRole::move, kKey};
    if (r.keyed) {
      EXPECT_EQ(m.context_key_outcomes.at(ck), r.key_counts);
    } else {
      EXPECT_TRUE(m.context_key_outcomes.empty());
    }
    EXPECT_EQ(m.context_operator_outcomes.at(SourceOperatorKey{LearningSource::move, op}), r.op_counts);
    EXPECT_EQ(m.context_operator_outcomes.size(), 1u);  // the move's own source, never the step's
    EXPECT_EQ(m.reward_weights.contains(kKey) ? m.reward_weights.at(kKey) : 0, r.reward);
    EXPECT_EQ(m.penalty_weights.contains(kKey) ? m.penalty_weights.at(kKey) : 0, r.penalty);
    EXPECT_EQ(m.reward_weights.size() + m.penalty_weights.size(), r.reward + r.penalty > 0 ? 1u : 0u);
    // Move outcomes stay out of the plain outcome tables, the recent lists and the tallies.
    EXPECT_TRUE(m.key_outcomes.empty());
    EXPECT_TRUE(m.operator_outcomes.empty());
    EXPECT_TRUE(m.operator_reward_weights.empty());
    EXPECT_TRUE(m.recent_rewarded.empty());
    EXPECT_TRUE(m.recent_penalized.empty());
    EXPECT_EQ(m.event_tallies, EventTallies{});
  }
}

// The default record is the keyed two-way outcome: an unmarked worse-or-equal move is penalised.
TEST(MoveOutcomes, DefaultRecordIsKeyedAndTwoWay) {
  LearningModel m;
  LearningEvents ev;
  ev.push_back(MoveOutcome{61, kGuidedKey, false});
  learning_record_event(m, std::move(ev));
  EXPECT_EQ(m.penalty_weights.at(61), 1);
  EXPECT_EQ(m.context_key_outcomes.at(ContextKey{LearningSource::move, KeyRole::move, 61}), (OutcomeCounts{1, 0, 1}));
}

}  // namespace
}  // namespace refined_engine
