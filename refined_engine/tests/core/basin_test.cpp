// Basin memory and gain history.
#include <gtest/gtest.h>

#include "refined_engine/core.hpp"

namespace refined_engine {
namespace {

// Tests two bounded memories that drop their oldest entry when full. The basin memory reports
// whether an identity is new, and the gain history grades a gain against those stored before it.
// An evicted identity counts as new when it comes back.
TEST(BasinMemory, OldestLeavesFirst) {
  BasinMemory m = engine_new_identity_fifo(1);
  EXPECT_TRUE(basin_memory_insert(m, 5));
  EXPECT_TRUE(basin_memory_insert(m, 7));
  EXPECT_EQ(m.order.size(), 1u);
  EXPECT_EQ(m.order.front(), 7u);
  EXPECT_TRUE(basin_memory_insert(m, 5));
}

TEST(BasinMemory, RepeatsAreNotNewAndCapacityZeroIsOne) {
  BasinMemory m = engine_new_identity_fifo(0);
  EXPECT_EQ(m.capacity, 1u);
  EXPECT_TRUE(basin_memory_insert(m, 3));
  EXPECT_FALSE(basin_memory_insert(m, 3));
  EXPECT_EQ(m.members.size(), 1u);

  BasinMemory three = engine_new_identity_fifo(3);
  for (std::uint64_t id : {1, 2, 3}) EXPECT_TRUE(basin_memory_insert(three, id));
  EXPECT_FALSE(basin_memory_insert(three, 1));  // does not refresh its age
  EXPECT_TRUE(basin_memory_insert(three, 4));   // evicts 1
  // 1 is new again after its eviction and pushes out 2, which leaves 3, 4, 1.
  EXPECT_TRUE(basin_memory_insert(three, 1));
  EXPECT_EQ(three.order, (RingQueue<std::uint64_t>{3, 4, 1}));
  EXPECT_EQ(three.members.size(), 3u);
}

TEST(GainHistory, GradesAgainstEarlierGains) {
  GainHistory h;
  // Even 60, larger than the five gains before it, is graded small: five earlier gains are too few
  // to grade against, six are enough.
  for (std::int64_t g : {10, 20, 30, 40, 50, 60}) EXPECT_EQ(engine_classify_gain(h, true, g), GainGrade::small);
  struct Row {
    std::int64_t gain;
    GainGrade grade;
  };
  for (const Row& r : {Row{50, GainGrade::large}, Row{30, GainGrade::medium}, Row{29, GainGrade::small}}) {
    SCOPED_TRACE(r.gain);
    // Grading also stores the gain, so each row works on a copy and is judged against the same six
    // values.
    GainHistory copy = h;
    EXPECT_EQ(engine_classify_gain(copy, true, r.gain), r.grade);
    EXPECT_EQ(copy.gains.size(), 7u);
    EXPECT_EQ(copy.gains.back(), r.gain);
  }
}

TEST(GainHistory, IgnoresNonImprovementsAndStaysAt64) {
  GainHistory h;
  // Zero, negative and unflagged gains are graded small and not stored, so they cannot lower later
  // comparisons.
  EXPECT_EQ(engine_classify_gain(h, true, 0), GainGrade::small);
  EXPECT_EQ(engine_classify_gain(h, true, -4), GainGrade::small);
  EXPECT_EQ(engine_classify_gain(h, false, 100), GainGrade::small);
  EXPECT_TRUE(h.gains.empty());
  for (std::int64_t g = 1; g <= 70; ++g) engine_classify_gain(h, true, g);
  EXPECT_EQ(h.gains.size(), 64u);
  // 70 gains in 64 places push out 1 to 6.
  EXPECT_EQ(h.gains.front(), 7);
  EXPECT_EQ(h.gains.back(), 70);
}

}  // namespace
}  // namespace refined_engine
