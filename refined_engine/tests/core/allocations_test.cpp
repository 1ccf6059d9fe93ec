// The run's bounded memories, event recording and elite distances run for every candidate: once
// their storage has grown they must not allocate per item. This program counts its allocations.
#include <gtest/gtest.h>

#include "platform/testing/allocation_counter.hpp"


#include "refined_engine/core.hpp"


namespace refined_engine {
namespace {

using platform::testing::allocations_of;

// Checks the ring queue's order, growth and kept storage, then uses allocation counts to show that
// warmed-up structures stop allocating. The later tests share one pattern: run the same work first
// so that storage grows, then measure a repeat and expect zero. Their closing checks on sizes and
// totals prove that the measured calls did real work.
TEST(RingQueue, OldestFirstAcrossWrapAndGrowth) {
  RingQueue<int> q;
  for (int i = 1; i <= 3; ++i) q.push_back(i);
  q.pop_front();
  for (int i = 4; i <= 6; ++i) q.push_back(i);  // wraps in 4 slots, then grows to 8
  EXPECT_EQ(q, (RingQueue<int>{2, 3, 4, 5, 6}));
  EXPECT_EQ(q.front(), 2);
  EXPECT_EQ(q.back(), 6);
  EXPECT_EQ(q[3], 5);
  EXPECT_EQ(q.capacity(), 8u);
  // Same leading values but one fewer, so equality has to look at the size as well.
  EXPECT_FALSE(q == (RingQueue<int>{2, 3, 4, 5}));
  q.clear();
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(q.capacity(), 8u);  // storage kept
  q.push_back(9);
  EXPECT_EQ(q, (RingQueue<int>{9}));
  // The counter sees the first growth, so the zero counts below are measured, not assumed.
  EXPECT_EQ(allocations_of([] {
              RingQueue<int> r;
              r.push_back(1);
              platform::testing::keep(&r.front());
            }),
            1);
}

TEST(Allocations, BoundedMemoriesSteadyState) {
  BasinMemory basins = engine_new_identity_fifo(100);
  GainHistory gains;
  OutcomeHistory history;
  OperatorStatsTables tables;
  const auto feed = [&](std::uint64_t from, std::uint64_t to) {
    for (std::uint64_t i = from; i < to; ++i) {
      // Multiplying by an odd constant is one-to-one in 64 bits, so each i yields a new identity.
      // Once the memory is full, every insert therefore evicts one.
      basin_memory_insert(basins, i * 0x9E3779B97F4A7C15ULL);
      // The + 1 keeps the gain above zero; a gain of zero would not be stored and the history
      // would not fill.
      engine_classify_gain(gains, true, static_cast<std::int64_t>(i % 97 + 1));
      operator_history_push(history, static_cast<std::int64_t>(i % 89 + 1));
      operator_budget_record_sample(tables, kLocalKey, 2, i);
    }
  };
  feed(0, 1000);  // every memory full and its storage grown
  // Continues at 1000 rather than starting over, so the identities are new and the measured rounds
  // include evictions.
  EXPECT_EQ(allocations_of([&] { feed(1000, 5000); }), 0);
  EXPECT_EQ(basins.order.size(), 100u);
  EXPECT_EQ(gains.gains.size(), 64u);
  EXPECT_EQ(history.deltas.size(), 256u);
  // The samples were recorded with 2 moves, which belongs to class 1, hence the 1 in the key.
  EXPECT_EQ(tables.samples.at(KindClassKey{kLocalKey, 1}).values.size(), 64u);
}

TEST(Allocations, RecordingKnownKeys) {
  LearningModel model;
  learning_run_tables_reset(model);
  const auto batch = [] {
    LearningEvents ev;
    // Room for all eight events below, so the vector does not regrow while a batch is built.
    ev.reserve(8);
    learning_events_push_outcome(ev, 11, 1, kLocalKey, true);
    learning_events_push_outcome(ev, 12, 4, kKickKey, false);
    learning_events_push_state(ev, 13, 4);
    ev.push_back(StepReward{14, StepPair{15, 16}, kGuidedKey, 1});
    ev.push_back(StepPenalty{17, std::nullopt, kLocalKey, 3});
    ev.push_back(MoveOutcome{18, kKickKey, true});
    ev.push_back(MoveList{19, {ListedMove{20, 21, 22, kLocalKey}}, 2});
    ev.push_back(Revisit{13});
    return ev;
  };
  for (int i = 0; i < 3; ++i) learning_record_event(model, batch());  // every key known
  for (int i = 0; i < 20; ++i) {
    // The batch is built outside the measured call because its own vectors allocate; only the
    // recording is counted.
    LearningEvents ev = batch();
    EXPECT_EQ(allocations_of([&] { learning_record_event(model, std::move(ev)); }), 0);
  }
  // One outcome of kind 1 per batch: 3 warm-up rounds and 20 measured ones.
  EXPECT_EQ(model.event_tallies.outcomes_by_kind[1], 23u);
}

TEST(Allocations, EliteKeysAndDistances) {
  struct Entry {
    std::array<std::int64_t, 4> numbers;
  };
  const auto describe = [](const Entry& e, EliteDescriptor& out) {
    out.insert(out.end(), e.numbers.begin(), e.numbers.end());
  };
  EliteKeyBounds bounds;
  const Entry a{{0, 10, -5, 3}}, b{{70, 0, 5, 3}}, c{{35, 5, 0, 9}};
  // The observed ranges become 0 to 70, 0 to 10, -5 to 5 and 3 to 9. Each number is then placed on
  // a scale from 0 to 7 within its range, rounded down, so 35 of 70 gives 3.
  for (const Entry* e : {&a, &b, &c}) elite_bounds_observe(bounds, describe, *e);
  (void)elite_state_distance(bounds, describe, a, b);  // the scratch buffers grow once per thread
  std::uint64_t total = 0;
  EXPECT_EQ(allocations_of([&] {
              for (int i = 0; i < 100; ++i) {
                // c already lies within the bounds, so observing it again does not shift the scale
                // and the distance stays 17.
                elite_bounds_observe(bounds, describe, c);
                // A missing distance would add 0 and leave the total short of 1700.
                total += elite_state_distance(bounds, describe, a, c).value_or(0);
              }
            }),
            0);
  // a = (0, 7, 0, 0), c = (3, 3, 3, 7): distance 3 + 4 + 3 + 7.
  EXPECT_EQ(total, 100u * 17);
  EXPECT_EQ(elite_state_distance(bounds, describe, a, b), 7u + 7 + 7 + 0);
  EXPECT_EQ(elite_state_distance(bounds, describe, b, a), elite_state_distance(bounds, describe, a, b));
  EXPECT_EQ(elite_state_key_vector(bounds, describe, c), (EliteKey{3, 3, 3, 7}));
}

}  // namespace
}  // namespace refined_engine
