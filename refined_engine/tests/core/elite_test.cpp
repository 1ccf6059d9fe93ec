// Elite keys and distance over a toy descriptor.
#include <gtest/gtest.h>

#include <limits>

#include "refined_engine/core.hpp"

namespace refined_engine {
namespace {

// A toy elite entry: the descriptor is stored with it.
struct ToyEntry {
  EliteDescriptor numbers;
};
// Appends to out without clearing it, and an entry with no numbers adds nothing.
const auto describe = [](const ToyEntry& e, EliteDescriptor& out) { out.insert(out.end(), e.numbers.begin(), e.numbers.end()); };

TEST(EliteKeys, LevelsBetweenBounds) {
  EliteKeyBounds b;
  elite_bounds_observe(b, describe, ToyEntry{{0}});
  elite_bounds_observe(b, describe, ToyEntry{{10}});
  struct Row {
    std::int64_t value;
    std::uint64_t level;
  };
  // A level is (value - min) * 7 / (max - min), rounded down, after clamping the value to the
  // bounds. With bounds 0 and 10, 5 gives 35 / 10 = 3 and 9 gives 63 / 10 = 6, while -3 and 12
  // land on the end levels 0 and 7.
  for (const Row& r : {Row{-3, 0}, Row{0, 0}, Row{5, 3}, Row{9, 6}, Row{10, 7}, Row{12, 7}}) {
    SCOPED_TRACE(r.value);
    EXPECT_EQ(elite_state_key_vector(b, describe, ToyEntry{{r.value}}), (EliteKey{r.level}));
  }
}

TEST(EliteKeys, DimensionFixedByTheFirstNonEmptyDescriptor) {
  EliteKeyBounds b;
  // Until a dimension is fixed there is no distance, even between identical entries.
  EXPECT_FALSE(elite_state_distance(b, describe, ToyEntry{{1, 2}}, ToyEntry{{1, 2}}).has_value());
  elite_bounds_observe(b, describe, ToyEntry{{}});
  EXPECT_FALSE(b.key_dimension.has_value());
  elite_bounds_observe(b, describe, ToyEntry{{4, 4}});
  EXPECT_EQ(b.key_dimension, 2u);
  elite_bounds_observe(b, describe, ToyEntry{{-100, 100, 3}});  // other length: ignored
  EXPECT_EQ(b.key_min, (std::vector<std::int64_t>{4, 4}));
  EXPECT_FALSE(elite_state_key_vector(b, describe, ToyEntry{{1, 2, 3}}).has_value());
  EXPECT_FALSE(elite_state_key_vector(b, describe, ToyEntry{{}}).has_value());
  // Equal bounds give level 0 whatever the value.
  EXPECT_EQ(elite_state_key_vector(b, describe, ToyEntry{{-9, 90}}), (EliteKey{0, 0}));
}

// The span here is 2^64 - 1, too large for a signed 64-bit value, and multiplying an offset by 7
// needs still more bits. The value 0 sits just past the middle, at about 3.5, and gives 3. The
// value hi - 1 must round down to 6, which needs exact arithmetic.
TEST(EliteKeys, ExtremeBoundsScaleWithoutOverflow) {
  constexpr std::int64_t lo = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t hi = std::numeric_limits<std::int64_t>::max();
  EliteKeyBounds b;
  elite_bounds_observe(b, describe, ToyEntry{{lo}});
  elite_bounds_observe(b, describe, ToyEntry{{hi}});
  EXPECT_EQ(elite_state_key_vector(b, describe, ToyEntry{{lo}}), (EliteKey{0}));
  EXPECT_EQ(elite_state_key_vector(b, describe, ToyEntry{{hi}}), (EliteKey{7}));
  EXPECT_EQ(elite_state_key_vector(b, describe, ToyEntry{{0}}), (EliteKey{3}));
  EXPECT_EQ(elite_state_key_vector(b, describe, ToyEntry{{hi - 1}}), (EliteKey{6}));
}

TEST(EliteKeys, DistanceIsSymmetricAndBoundsOnlyWiden) {
  EliteKeyBounds b;
  const ToyEntry a{{0, 0, 0}}, c{{7, 7, 7}}, mid{{3, 5, 7}};
  for (const ToyEntry* e : {&a, &c, &mid}) elite_bounds_observe(b, describe, *e);
  EXPECT_EQ(elite_state_distance(b, describe, a, a), 0u);
  // Distance is the sum of the level differences per position. With bounds 0 to 7 the levels equal
  // the values, so this is 7 + 7 + 7, and the distance from a to mid is 3 + 5 + 7 = 15.
  EXPECT_EQ(elite_state_distance(b, describe, a, c), 21u);
  EXPECT_EQ(elite_state_distance(b, describe, mid, a), elite_state_distance(b, describe, a, mid));
  EXPECT_EQ(elite_state_distance(b, describe, a, mid), 15u);
  // An entry that later leaves the pool still counts in the bounds.
  elite_bounds_observe(b, describe, ToyEntry{{14, 0, 0}});
  EXPECT_EQ(b.key_max[0], 14);
  // Widening the first bound to 14 moves the same entry from level 7 to 49 / 14 = 3. Keys computed
  // before a bound changes cannot be compared with keys computed after it.
  EXPECT_EQ(elite_state_key_vector(b, describe, c), (EliteKey{3, 7, 7}));
  EXPECT_FALSE(elite_state_distance(b, describe, a, ToyEntry{{1}}).has_value());
}

}  // namespace
}  // namespace refined_engine
