// The identity tables of a run hash under keys of their own: SipHash-1-3 of the identity's
// eight bytes, two fresh keys per table, kept by copies and by the flat map's rehashing.
#include <gtest/gtest.h>

#include <string>

#include "refined_engine/core.hpp"

namespace refined_engine {
namespace {

std::string le64(std::uint64_t v) {
  std::string s;
  for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
  return s;
}

bool same_keys(const IdentityHash& a, const IdentityHash& b) { return a.k0 == b.k0 && a.k1 == b.k1; }

TEST(IdentityHash, SipHashOfTheIdentityUnderTheTablesKeys) {
  const IdentityHash h{0x0706050403020100ULL, 0x0F0E0D0C0B0A0908ULL};
  for (const std::uint64_t id : {0ULL, 1ULL, 0x8000000000000000ULL, 0x0123456789ABCDEFULL}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(h(id), platform::siphash13(le64(id), h.k0, h.k1));
  }
  EXPECT_EQ(hash_two_words_sip13(3, 4, 5, 6), platform::siphash13(le64(5) + le64(6), 3, 4));
  EXPECT_NE(hash_two_words_sip13(3, 4, 5, 6), hash_two_words_sip13(3, 4, 6, 5));
}

TEST(IdentityHash, EveryTableDrawsKeysOfItsOwn) {
  const IdentitySet a, b;
  EXPECT_FALSE(same_keys(a.hash_function(), b.hash_function()));
  const IdentitySet copy = a;
  EXPECT_TRUE(same_keys(copy.hash_function(), a.hash_function()));
  // The run's memories: the basin memory, the band admission's pending set (also after a take,
  // which leaves a default admission behind).
  const BasinMemory m1 = engine_new_identity_fifo(4);
  const BasinMemory m2 = engine_new_identity_fifo(4);
  EXPECT_FALSE(same_keys(m1.members.hash_function(), m2.members.hash_function()));
  BandAdmission admission;
  const IdentityHash before = admission.pending.hash_function();
  (void)band_admission_take_stats(admission);
  EXPECT_FALSE(same_keys(admission.pending.hash_function(), before));
}

// A hash that counts its calls through a pointer: a map that made its own default hash
// instead of using the one it holds would not count (or would fail on the null pointer).
struct CountingHash {
  int* calls = nullptr;
  std::size_t operator()(std::uint64_t k) const {
    ++*calls;
    return static_cast<std::size_t>(k * 0x9E3779B97F4A7C15ULL);
  }
};

TEST(FlatHashMap, UsesTheHashItHoldsAndKeepsItAcrossGrowth) {
  int calls = 0;
  FlatHashMap<std::uint64_t, int, CountingHash> m(CountingHash{&calls});
  for (std::uint64_t k = 0; k < 100; ++k) m[k] = static_cast<int>(k);  // grows several times
  EXPECT_GE(calls, 100);
  const int after_inserts = calls;
  for (std::uint64_t k = 0; k < 100; ++k) ASSERT_EQ(m.at(k), static_cast<int>(k));
  EXPECT_EQ(m.erase(7), 1u);
  EXPECT_FALSE(m.contains(7));
  EXPECT_GT(calls, after_inserts);
  const auto copy = m;
  EXPECT_EQ(copy.hash_function().calls, &calls);
  EXPECT_TRUE(copy == m);
}

}  // namespace
}  // namespace refined_engine
