// The open-addressing map of the learning tables, against std::map as a reference.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "refined_engine/core/flat_map.hpp"
#include "refined_engine/core/learning.hpp"

namespace refined_engine {
namespace {

using Map = FlatHashMap<std::uint64_t, std::int32_t, LearningKeyHash>;

// A hash that sends every key to few slots, so probing, wrap-around and backward shifts happen.
struct Clumping {
  // The possible hash values are 6, 11 and 16, so keys with the same remainder modulo 3 always
  // collide.
  std::size_t operator()(std::uint64_t k) const noexcept { return static_cast<std::size_t>(k % 3) * 5 + 6; }
};
using Clumped = FlatHashMap<std::uint64_t, std::int32_t, Clumping>;

// Checks both directions: each entry of the map must be in the reference, and each reference key
// must be found by lookup. The count of visited entries exposes an iterator that skips or repeats
// slots even when size() is right.
template <class M>
void expect_same(const M& m, const std::map<std::uint64_t, std::int32_t>& ref) {
  ASSERT_EQ(m.size(), ref.size());
  std::size_t seen = 0;
  for (const auto& [k, v] : m) {
    ++seen;
    auto it = ref.find(k);
    ASSERT_NE(it, ref.end());
    EXPECT_EQ(v, it->second);
  }
  EXPECT_EQ(seen, ref.size());
  for (const auto& [k, v] : ref) EXPECT_EQ(m.at(k), v);
}

template <class M>
void random_operations(std::uint64_t key_range) {
  // The fixed seed gives the same sequence of operations on each run, so a failure can be
  // repeated.
  std::mt19937_64 rng(11);
  M m;
  std::map<std::uint64_t, std::int32_t> ref;
  for (int step = 0; step < 20000; ++step) {
    const std::uint64_t k = rng() % key_range;
    switch (rng() % 4) {
      case 0:
      case 1: {
        const auto v = static_cast<std::int32_t>(rng() % 1000);
        m[k] = v;
        ref[k] = v;
        break;
      }
      // Comparing the number of removed entries covers erasing a key that is absent, where both
      // maps must return 0.
      case 2: EXPECT_EQ(m.erase(k), ref.erase(k)); break;
      default: EXPECT_EQ(m.contains(k), ref.contains(k)); break;
    }
    if (step % 5000 == 4999) {
      // The cut comes from the same range as the stored values, 0 to 999, so a bulk erase may
      // remove anything from no entries to nearly all of them.
      const std::int32_t cut = static_cast<std::int32_t>(rng() % 1000);
      erase_if(m, [&](const auto& e) { return e.second < cut; });
      std::erase_if(ref, [&](const auto& e) { return e.second < cut; });
      expect_same(m, ref);
    }
  }
  expect_same(m, ref);
}

TEST(FlatHashMap, MatchesAnOrderedMap) { random_operations<Map>(5000); }
// A range of 300 keys puts 100 possible keys on each of the three hash values.
TEST(FlatHashMap, MatchesAnOrderedMapUnderCollisions) { random_operations<Clumped>(300); }

TEST(FlatHashMap, EqualityIgnoresOrderAndFindsMissing) {
  Map a{{1, 2}, {3, 4}};
  Map b;
  // Inserted in the opposite order to a, so the equality below cannot depend on the order of
  // insertion.
  b[3] = 4;
  b[1] = 2;
  EXPECT_TRUE(a == b);
  b[1] = 5;
  EXPECT_FALSE(a == b);
  EXPECT_EQ(a.find(99), a.end());
  EXPECT_THROW((void)a.at(99), std::out_of_range);
  const Map empty;
  EXPECT_FALSE(empty.contains(0));
  EXPECT_EQ(empty.begin(), empty.end());
  EXPECT_TRUE(a.emplace(7, 1));
  // Unlike operator[] with an assignment, emplace leaves an existing value alone and reports
  // false.
  EXPECT_FALSE(a.emplace(7, 2));
  EXPECT_EQ(a.at(7), 1);
}

}  // namespace
}  // namespace refined_engine
