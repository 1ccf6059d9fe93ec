// Stop tests, batch gate, stage budget split and move-list hand-over.
#include <gtest/gtest.h>

#include <numeric>
#include <random>

#include "refined_engine/core.hpp"

namespace refined_engine {
namespace {

// Slot of a reason in stops_by_reason. Going through the mapping function keeps the checks
// independent of the numeric values of the enum.
std::size_t idx(EngineStopReason r) { return stop_reason_counter_index(r); }

TEST(StopTest, FlagWinsOverDeadlineAndCountsOnce) {
  EngineConfig c;
  auto flag = std::make_shared<platform::CancelFlag>(true);
  c.stop_flag = flag;
  // A zero allowance is used up at once, so flag and deadline both hold at the first check and the
  // order of the tests decides which one is counted.
  c.time_allowance = EngineDuration{0, 0};
  RunClock clock;
  EngineStats s;
  EXPECT_TRUE(engine_check_stop(clock, c, s));
  // The clock remembers the stop: a repeated check still answers true but adds nothing to the
  // counters.
  EXPECT_TRUE(engine_check_stop(clock, c, s));
  EXPECT_EQ(s.stop_count, 1u);
  EXPECT_EQ(s.stops_by_reason[idx(EngineStopReason::StopFlag)], 1u);
  EXPECT_EQ(s.stops_by_reason[idx(EngineStopReason::Deadline)], 0u);
}

TEST(StopTest, ReasonCountersAreMappedExplicitly) {
  // The positions are written out as literals, so a changed mapping fails here and does not
  // quietly credit stops to another reason.
  EXPECT_EQ(idx(EngineStopReason::TargetReached), 0u);
  EXPECT_EQ(idx(EngineStopReason::StopFlag), 1u);
  EXPECT_EQ(idx(EngineStopReason::Deadline), 2u);
  EXPECT_EQ(idx(EngineStopReason::IterationLimit), 3u);
  EXPECT_EQ(idx(EngineStopReason::EvaluationBudget), 4u);
}

TEST(StopTest, ElapsedEqualToAllowanceStops) {
  EngineConfig c;
  RunClock clock;
  // Moving the start back five seconds puts the elapsed time at the allowance without waiting.
  clock.start = EngineClock::now() - std::chrono::seconds(5);
  c.time_allowance = EngineDuration{5, 0};
  EngineStats s;
  EXPECT_TRUE(engine_check_stop(clock, c, s));
  EXPECT_EQ(s.stops_by_reason[idx(EngineStopReason::Deadline)], 1u);
  // A new clock has hardly any elapsed time, so an hour's allowance is not reached and nothing is
  // counted.
  RunClock fresh;
  c.time_allowance = EngineDuration{3600, 0};
  EngineStats t;
  EXPECT_FALSE(engine_check_stop(fresh, c, t));
  EXPECT_EQ(t.stop_count, 0u);
}

TEST(StopTest, BudgetZeroStopsAtOnceAndIterationLimitOnlyInTheLoop) {
  EngineConfig c;
  // Zero evaluations spent already meet a budget of zero.
  c.evaluation_budget = 0;
  RunClock clock;
  EngineStats s;
  EXPECT_TRUE(engine_check_stop_batch(clock, c, s));
  EXPECT_EQ(s.stops_by_reason[idx(EngineStopReason::EvaluationBudget)], 1u);

  EngineConfig it;
  it.iteration_limit = 3;
  EngineStats u;
  u.iterations = 3;
  RunClock c2;
  // The batch check ignores the iteration limit although 3 of 3 iterations are done. It must also
  // leave the clock unlatched, or the loop check below would answer true without counting its
  // reason.
  EXPECT_FALSE(engine_check_stop_batch(c2, it, u));
  EXPECT_TRUE(engine_check_stop(c2, it, u));
  EXPECT_EQ(u.stops_by_reason[idx(EngineStopReason::IterationLimit)], 1u);

  EngineConfig b;
  b.evaluation_budget = 10;
  EngineStats e;
  // The budget is compared with the sum over all three kinds: 3 + 3 + 3 = 9 is below 10, and
  // raising one slot to 4 reaches it.
  e.evaluations = {3, 3, 3};
  RunClock c3;
  EXPECT_FALSE(engine_check_stop(c3, b, e));
  e.evaluations[2] = 4;
  EXPECT_TRUE(engine_check_stop(c3, b, e));
}

TEST(StopTest, TargetReachedUsesTheSameLatch) {
  RunClock clock;
  EngineStats s;
  engine_count_stop(clock, s, EngineStopReason::TargetReached);
  engine_count_stop(clock, s, EngineStopReason::TargetReached);
  EngineConfig c;
  // The zero budget would be a stop reason of its own, but the clock is already latched, so the
  // first reason stays the one on record.
  c.evaluation_budget = 0;
  EXPECT_TRUE(engine_check_stop(clock, c, s));
  EXPECT_EQ(s.stop_count, 1u);
  EXPECT_EQ(s.stops_by_reason[idx(EngineStopReason::TargetReached)], 1u);
  EXPECT_EQ(s.stops_by_reason[idx(EngineStopReason::EvaluationBudget)], 0u);
}

TEST(BatchGate, LocksAndReleases) {
  {
    BatchGateLock lock = engine_lock_batch_gate();
    EXPECT_TRUE(lock.guard.owns_lock());
  }
  // The first lock ended with its block; had it kept the gate, this call could not get it.
  BatchGateLock again = engine_lock_batch_gate();
  EXPECT_TRUE(again.guard.owns_lock());
}

TEST(StageSplit, WorkedExamples) {
  struct Row {
    std::uint64_t total, stages;
    std::vector<std::uint64_t> expected;
  };
  // For one or two stages the total is halved with the odd unit first: 5 gives 3 and 2. From three
  // stages on, the early stages get equal shares and the last takes the rest: 20 over 4 gives 3,
  // 3, 3 and 11. A total smaller than the stage count gives an empty list.
  const Row rows[] = {
      {10, 4, {2, 2, 2, 4}}, {5, 2, {3, 2}},   {3, 4, {}},           {0, 0, {}},
      {10, 3, {3, 3, 4}},    {20, 4, {3, 3, 3, 11}}, {4, 4, {1, 1, 1, 1}}, {5, 1, {3, 2}},
      {1, 1, {1}},  // a single unit cannot fill two stages: the one stage takes it all
      {2, 1, {1, 1}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.total << " over " << r.stages);
    EXPECT_EQ(engine_split_stage_budget(r.total, r.stages), r.expected);
  }
}

TEST(StageSplit, PartsSumToTheTotal) {
  // The fixed seed makes the random cases the same in each run, so a failure can be repeated.
  std::mt19937_64 rng(7);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> cases = {
      {kU64Max, 1}, {kU64Max, 2}, {kU64Max, 3}, {kU64Max, 63}, {kU64Max, 64}, {kU64Max, 65}, {kU64Max, 200},
      {1, 1},       {2, 1},       {2, 2},       {1000, 999},  {1u << 20, 100}, {0, 1}, {0, 3}};
  for (int i = 0; i < 300; ++i) {
    const std::uint64_t stages = 1 + rng() % 150;
    // A third of the totals span the full 64-bit range; the others start at the stage count, so
    // they are large enough to be split.
    const std::uint64_t total = (i % 3 == 0) ? rng() : stages + rng() % 100000;
    cases.emplace_back(total, stages);
  }
  for (auto [total, stages] : cases) {
    SCOPED_TRACE(testing::Message() << total << " over " << stages);
    const auto parts = engine_split_stage_budget(total, stages);
    if (total < stages) {
      EXPECT_TRUE(parts.empty());
      continue;
    }
    // Every list that is not empty sums to the total; stages 1 and 2 give two stages when the
    // total allows two, one stage otherwise.
    const std::uint64_t want = total < 2 ? 1 : std::max<std::uint64_t>(stages, 2);
    ASSERT_EQ(parts.size(), want);
    // Summing in 128 bits matters for totals near 2^64, where parts that add up to too much could
    // wrap round to the right value.
    const u128 sum = std::accumulate(parts.begin(), parts.end(), u128{0});
    EXPECT_TRUE(sum == total);
    for (auto p : parts) EXPECT_GE(p, 1u);
    // Two stages are left out because their odd unit goes to the first part, as in 3 and 2.
    if (stages >= 3) {
      // The last stage takes the bulk.
      EXPECT_GE(parts.back(), parts.front());
    }
  }
}

TEST(MoveList, TakeFollowsTheBuilderState) {
  using Builder = MoveListBuilder<int, std::uint64_t>;
  Builder empty;
  // This state suppresses the hand-over even though moves are stored.
  empty.state = Builder::State::MarkedEmpty;
  empty.moves = {1, 2};
  EXPECT_FALSE(engine_take_move_list(empty, 5, kLocalKey).has_value());
  EXPECT_EQ(empty.moves.size(), 2u);  // storage kept

  Builder b;
  // A first take finds nothing to hand over, but it stores the data and key of this call for the
  // list built next.
  EXPECT_FALSE(engine_take_move_list(b, 5, kLocalKey).has_value());
  EXPECT_EQ(b.state, Builder::State::Set);
  EXPECT_EQ(b.data, 5);
  b.moves = {7, 8, 9};
  auto taken = engine_take_move_list(b, 6, kKickKey);
  ASSERT_TRUE(taken.has_value());
  // The list comes back with the data and key stored by the earlier take, 5 and the local key, not
  // with the 6 and the kick key passed now.
  EXPECT_EQ(taken->data, 5);
  EXPECT_EQ(taken->key, kLocalKey);
  EXPECT_EQ(taken->moves, (std::vector<std::uint64_t>{7, 8, 9}));
  EXPECT_TRUE(b.moves.empty());
  // Zero capacity shows that the storage left with the taken list and was not copied.
  EXPECT_EQ(b.moves.capacity(), 0u);
}

}  // namespace
}  // namespace refined_engine
