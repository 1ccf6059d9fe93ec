// Learning model: update primitives and learned priorities.
#include <gtest/gtest.h>

#include "refined_engine/core.hpp"

namespace refined_engine {
namespace {

// Rewards and penalties become clamped weights, counted outcomes become rates, and a priority
// joins the two by scaling a key's weight by how far its rate lies from the baseline. Counting an
// outcome for one key also adds to the baseline of its source and role, so tests lay down a
// neutral baseline first and then add evidence for the key under test. Run deltas are an optional
// second record of the same additions and exist once a reset has created them. Later tests cover
// throttling by significance and deep copies of the model.
constexpr auto kStep = LearningSource::step;
constexpr auto kElement = KeyRole::element;

// A baseline of n decided outcomes of (step, element) at rate 0 (half rewarded), on other keys.
void baseline(LearningModel& m, std::uint64_t n, std::uint64_t first_key = 1000) {
  for (std::uint64_t i = 0; i < n; ++i) {
    // Even steps are rewarded, so the rate is exactly 0 just for even n; n = 3 would give two
    // rewards to one penalty. Keys run from first_key to first_key + n - 1, and a tested key must
    // lie outside that range or it gains outcomes of its own.
    if (i % 2 == 0) {
      learning_count_context_rewarded(m, kStep, kElement, first_key + i);
    } else {
      learning_count_context_penalized(m, kStep, kElement, first_key + i);
    }
  }
}

// Keys 1 to 33 overfill the list by one, so key 1 drops out at the front. The repeated 20 must
// neither move to the back nor push key 2 out.
TEST(LearningModel, RecentListsHold32DistinctKeys) {
  LearningModel m;
  LearningEvents ev;
  for (std::uint64_t k = 1; k <= 33; ++k) ev.push_back(StepReward{k, std::nullopt, kLocalKey, 0});
  ev.push_back(StepReward{20, std::nullopt, kLocalKey, 0});  // already listed: unchanged
  learning_record_event(m, std::move(ev));
  ASSERT_EQ(m.recent_rewarded.size(), 32u);
  EXPECT_EQ(m.recent_rewarded.front(), 2u);
  EXPECT_EQ(m.recent_rewarded.back(), 33u);
}

// A weight is clamped to 0..512 while its delta keeps the raw sum: 200 rewards of 3 leave 512 and
// 600.
TEST(LearningModel, WeightsStayWithinBoundsDeltasDoNot) {
  LearningModel m;
  // The reset creates run_deltas; without it the dereferences below would read an empty optional.
  learning_run_tables_reset(m);
  for (int i = 0; i < 200; ++i) learning_add_reward(m, 7, 3);
  learning_add_penalty(m, 7, 5);
  EXPECT_EQ(m.reward_weights.at(7), 512);
  EXPECT_EQ(m.penalty_weights.at(7), 5);
  EXPECT_EQ(m.run_deltas->reward_deltas.at(7), 600);
  // The weight would become -40 and is held at 0, yet the key stays in the table, since at(8) must
  // find it.
  learning_add_reward(m, 8, -40);
  EXPECT_EQ(m.reward_weights.at(8), 0);
  EXPECT_EQ(m.run_deltas->reward_deltas.at(8), -40);
  // The second call adds the largest 32-bit value to 512, a sum that does not fit in 32 bits and
  // still has to clamp to 512.
  learning_weight_add(m.reward_weights, 9, std::numeric_limits<std::int32_t>::max());
  learning_weight_add(m.reward_weights, 9, std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(m.reward_weights.at(9), 512);
  LearningModel no_deltas;
  learning_add_operator_penalty(no_deltas, kKickKey, 9);
  EXPECT_EQ(no_deltas.operator_penalty_weights.at(kKickKey), 9);
  EXPECT_FALSE(no_deltas.run_deltas.has_value());
}

// The rate is (rewarded - penalized) × 1000000 / (rewarded + penalized), so {9, 3, 1} gives 2 / 4
// = 500000. The leading 9 has no influence, and zero decided outcomes give 0 instead of a division
// by zero.
TEST(LearningModel, RateOfCounts) {
  EXPECT_EQ(learning_rate_ppm(OutcomeCounts{0, 0, 0}), 0);
  EXPECT_EQ(learning_rate_ppm(OutcomeCounts{9, 3, 1}), 500000);
  EXPECT_EQ(learning_rate_ppm(OutcomeCounts{9, 1, 3}), -500000);
  // The product 6 × 10^18 still fits in a signed 64-bit value, whose limit is about 9.22 × 10^18,
  // so this row stays exact.
  EXPECT_EQ(learning_rate_ppm(OutcomeCounts{0, 9'000'000'000'000, 3'000'000'000'000}), 500000);
  // An overflowing product divides the largest signed value instead.
  EXPECT_EQ(learning_rate_ppm(OutcomeCounts{0, kU64Max / 2, 0}), 1);
}

TEST(LearningModel, ElementPriorityWorkedExample) {
  LearningModel m;
  baseline(m, 16);
  learning_add_reward(m, 5, 10);
  for (int i = 0; i < 3; ++i) learning_count_context_rewarded(m, kStep, kElement, 5);
  // 3 decided outcomes: not enough.
  EXPECT_EQ(learning_element_priority(m, kStep, kElement, 5).priority, 0);
  learning_count_context_rewarded(m, kStep, kElement, 5);
  // The four rewards for key 5 also entered the baseline, making it 12 rewarded to 8 penalized: 4
  // / 20 = 200000. The key's own rate is 1000000, and the divisor 12 is its 4 samples plus a
  // constant 8.
  const PriorityRecord p = learning_element_priority(m, kStep, kElement, 5);
  // Baseline now 20 decided at rate 200000: advantage 800000; (10 × 4 / 12) × 0.8 = 2.
  EXPECT_EQ(p.weight, 10);
  EXPECT_EQ(p.samples, 4u);
  EXPECT_EQ(p.min_samples, 4u);
  EXPECT_EQ(p.baseline_samples, 20u);
  EXPECT_EQ(p.advantage_ppm, 800000);
  EXPECT_EQ(p.priority, 2);
  EXPECT_TRUE(m.is_significant(kStep));
}

// The rows follow w × n / (n + c) × |advantage|, truncated. The result is 0 when n is below m, the
// baseline has under 16 decided outcomes, the advantage is not beyond 25000, or weight and
// advantage differ in sign.
TEST(LearningModel, PriorityFormulaTable) {
  const OutcomeCounts base16{16, 8, 8};
  const OutcomeCounts base15{15, 8, 7};
  struct Row {
    const char* name;
    std::int64_t w;
    // Passed apart from the context counts, so a row can pair a small sample size with a finely
    // tuned rate such as 50002 / 2000000 = 25001.
    std::uint64_t n;
    OutcomeCounts ctx;
    OutcomeCounts base;
    std::uint64_t m, c;
    std::int64_t expected;
  };
  // Contexts with a chosen rate: rewarded r, penalized p over n = r + p.
  const Row rows[] = {
      {"no advantage", 10, 4, {4, 4, 0}, {16, 16, 0}, 4, 8, 0},
      {"full advantage", 10, 4, {4, 4, 0}, base16, 4, 8, 3},
      {"three samples", 10, 3, {3, 3, 0}, base16, 4, 8, 0},
      {"baseline of 15", 10, 4, {4, 4, 0}, base15, 4, 8, 0},
      {"25000 is not enough", 60, 16, {80, 41, 39}, base16, 4, 8, 0},   // rate exactly 25000
      {"25001 with 40", 60, 16, {2000000, 1025001, 974999}, base16, 4, 8, 1},
      {"25001 with 39", 39, 24, {2000000, 1025001, 974999}, base16, 4, 0, 0},
      {"negative weight, positive advantage", -10, 4, {4, 4, 0}, base16, 4, 8, 0},
      {"negative weight, negative advantage", -10, 4, {4, 0, 4}, base16, 4, 8, -3},
      {"operator shrink", 24, 24, {24, 24, 0}, base16, 12, 24, 12},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(learning_priority_record(r.w, r.n, &r.ctx, &r.base, r.m, r.c).priority, r.expected);
  }
}

// Operators need 12 decided outcomes where elements need 4. The kick key supplies an even 8 to 8
// baseline, so the local key's unbroken rewards stand out against it.
TEST(LearningModel, OperatorAndRecentPriorities) {
  LearningModel m;
  for (int i = 0; i < 16; ++i) {
    if (i % 2) {
      learning_count_context_operator_rewarded(m, kStep, kKickKey);
    } else {
      learning_count_context_operator_penalized(m, kStep, kKickKey);
    }
  }
  learning_add_operator_reward(m, kLocalKey, 24);
  for (int i = 0; i < 11; ++i) learning_count_context_operator_rewarded(m, kStep, kLocalKey);
  EXPECT_EQ(learning_operator_priority(m, kStep, kLocalKey).priority, 0);  // 11 < 12
  learning_count_context_operator_rewarded(m, kStep, kLocalKey);
  const PriorityRecord p = learning_operator_priority(m, kStep, kLocalKey);
  EXPECT_EQ(p.samples, 12u);
  EXPECT_EQ(p.min_samples, 12u);
  EXPECT_GT(p.priority, 0);

  LearningModel r;
  for (std::uint64_t k = 1; k <= 32; ++k) r.recent_rewarded.push_back(k);
  // A key scores its 1-based position in the rewarded list minus its position in the penalized
  // list: 32 - 1 = 31 for key 32, and 0 - 2 = -2 for key 99.
  r.recent_penalized = {32, 99};
  EXPECT_EQ(learning_recent_priority(r, LearningSource::commit, 32).weight, 31);
  EXPECT_EQ(learning_recent_priority(r, LearningSource::commit, 99).weight, -2);
  EXPECT_EQ(learning_recent_priority(r, LearningSource::commit, 500).weight, 0);
}

TEST(LearningModel, ThrottleAndRefresh) {
  LearningModel m;
  EXPECT_FALSE(learning_is_throttled(m));
  // 8192 decided outcomes in the state source, none significant anywhere.
  for (std::uint64_t i = 0; i < 8192; ++i) {
    // A fresh key per outcome leaves each key with one sample, too few to become significant
    // however large the total grows.
    if (i % 2 == 0) {
      learning_count_context_rewarded(m, LearningSource::state, KeyRole::identity, i);
    } else {
      learning_count_context_penalized(m, LearningSource::state, KeyRole::identity, i);
    }
  }
  EXPECT_TRUE(learning_is_throttled(m));
  m.mark_significant(LearningSource::state);
  EXPECT_TRUE(learning_is_throttled(m));  // state does not count
  m.mark_significant(LearningSource::commit);
  EXPECT_FALSE(learning_is_throttled(m));
  // A refresh rebuilds the marks from the counts, so both marks set by hand vanish and throttling
  // returns.
  learning_refresh_significant_sources(m);
  EXPECT_EQ(m.significant_sources, 0);
  EXPECT_TRUE(learning_is_throttled(m));
}

TEST(LearningModel, CloneIsDeep) {
  LearningModel m;
  // Creating the deltas before the copy makes the test cover the optional tables as well as the
  // weights.
  learning_run_tables_reset(m);
  learning_add_reward(m, 3, 4);
  m.recent_rewarded = {5, 6};
  LearningModel c = clone_learning_model(m);
  EXPECT_EQ(c, m);
  learning_add_reward(c, 3, 4);
  EXPECT_EQ(m.reward_weights.at(3), 4);
  EXPECT_EQ(m.run_deltas->reward_deltas.at(3), 4);
  learning_run_tables_reset(c);
  EXPECT_TRUE(c.run_deltas->reward_deltas.empty());
}

}  // namespace
}  // namespace refined_engine
