/*
 * Checks two SipHash variants against fixed values, then checks the incremental hasher against the
 * one-shot function. The tables come first in importance: the streaming tests take their expected
 * values from the one-shot siphash13, so they show agreement and not correctness by themselves.
 * Messages of consecutive byte values make a swapped, lost or repeated byte change the input.
 */
#include "platform/siphash.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

// The reference vectors of SipHash-2-4: key 00 01 … 0f, message 00 01 … (n − 1) for length n.
constexpr std::uint64_t kRefK0 = 0x0706050403020100ULL;
// Each key half is eight key bytes read little-endian, so 08 is the lowest byte here and 0f the
// highest.
constexpr std::uint64_t kRefK1 = 0x0f0e0d0c0b0a0908ULL;
struct RefVector {
  std::size_t length;
  std::uint64_t hash;
};
// Lengths 0 to 15 leave every remainder from 0 to 7 bytes after the 8-byte words, with no full
// word and with one. Length 63 is seven words and a remainder of 7.
constexpr RefVector kSip24Vectors[] = {
    {0, 0x726fdb47dd0e0e31ULL},  {1, 0x74f839c593dc67fdULL},  {2, 0x0d6c8009d9a94f5aULL},
    {3, 0x85676696d7fb7e2dULL},  {4, 0xcf2794e0277187b7ULL},  {5, 0x18765564cd99a68dULL},
    {6, 0xcbc9466e58fee3ceULL},  {7, 0xab0200f58b01d137ULL},  {8, 0x93f5f5799a932462ULL},
    {9, 0x9e0082df0ba9e4b0ULL},  {10, 0x7a5dbbc594ddb9f3ULL}, {11, 0xf4b32f46226bada7ULL},
    {12, 0x751e8fbc860ee5fbULL}, {13, 0x14ea5627c0843d90ULL}, {14, 0xf723ca908e7af2eeULL},
    {15, 0xa129ca6149be45e5ULL}, {63, 0x958a324ceb064572ULL},
};

std::string counting_bytes(std::size_t n) {
  std::string m;
  for (std::size_t i = 0; i < n; ++i) m.push_back(static_cast<char>(i));
  return m;
}

TEST(SipHash24, MatchesReferenceVectors) {
  for (const auto& v : kSip24Vectors)
    EXPECT_EQ(platform::siphash24(counting_bytes(v.length), kRefK0, kRefK1), v.hash) << v.length;
}

// SipHash-1-3 with zero keys, as the layout fingerprints use it; values computed with an
// independent implementation.
struct Sip13Vector {
  std::string_view bytes;
  std::uint64_t hash;
};
// Entries with zero bytes carry an explicit length, since a view built from the bare literal would
// end at the first zero. Lengths 7, 8 and 9 lie around the word size.
const Sip13Vector kSip13Vectors[] = {
    {"a", 0x407448d2b89b1813ULL},
    {"abc", 0xc03bc3a0042630f2ULL},
    {std::string_view("\x00\x01\x02\x03\x04\x05\x06", 7), 0x2f098ab0c751325aULL},
    {std::string_view("\x00\x01\x02\x03\x04\x05\x06\x07", 8), 0xead411e67ebe2eeaULL},
    {std::string_view("\xff\xff\xff\xff\xff\xff\xff\xff\xff", 9), 0xe271c8ef95f59694ULL},
    {"P#10\xc3\xa9", 0xe83c9479a849f0d5ULL},
};

TEST(SipHash13, MatchesCheckedValuesWithZeroKeys) {
  for (const auto& v : kSip13Vectors) EXPECT_EQ(platform::siphash13(v.bytes), v.hash) << v.bytes;
  EXPECT_EQ(platform::siphash13(counting_bytes(15)), 0xf30eb725bb91c9eaULL);
  EXPECT_EQ(platform::siphash13(counting_bytes(16)), 0x8972188433a5c5b7ULL);
  EXPECT_EQ(platform::siphash13(counting_bytes(64)), 0x75e05fd5bbc870c6ULL);
  static_assert(platform::siphash13("abc") == 0xc03bc3a0042630f2ULL);
}

// Feeding the stream in pieces of any size, or as integers, gives the hash of the whole stream.
TEST(SipHash13, PiecewiseWritesEqualOneShot) {
  const std::string whole = counting_bytes(64);
  const std::uint64_t expected = platform::siphash13(whole);
  // Steps run from below one 8-byte word to above two. With step 17 the 64 bytes arrive as 17, 17,
  // 17 and 13, the min cutting the last piece.
  for (std::size_t step = 1; step <= 17; ++step) {
    platform::SipHash13 h;
    for (std::size_t i = 0; i < whole.size(); i += step)
      h.write(whole.data() + i, std::min(step, whole.size() - i));
    EXPECT_EQ(h.finish(), expected) << step;
  }
  // Little-endian integers: 3 single bytes, a u32, a u64 and a u8 at odd offsets.
  platform::SipHash13 h;
  h.write_u8(0);
  h.write_u8(1);
  h.write_u8(2);
  // Lowest byte first, this adds 03 04 05 06 after the three single bytes. The u64 then starts at
  // offset 7 and so crosses a word boundary.
  h.write_u32(0x06050403U);
  h.write_u64(0x0e0d0c0b0a090807ULL);
  h.write_u8(0x0f);
  EXPECT_EQ(h.finish(), platform::siphash13(counting_bytes(16)));
  // finish() leaves the hasher unchanged.
  EXPECT_EQ(h.finish(), h.finish());
}

TEST(SipHash13, TextIsTerminatedSoNeighboursCannotMerge) {
  platform::SipHash13 a, b;
  a.write_text("ab");
  a.write_text("c");
  b.write_text("a");
  b.write_text("bc");
  EXPECT_NE(a.finish(), b.finish());
  // The literal is split because c is a hex digit and would otherwise be read as part of the
  // escape.
  EXPECT_EQ(a.finish(), platform::siphash13("ab\xff" "c\xff"));
}

TEST(SipHash24, KeysChangeTheHash) {
  EXPECT_NE(platform::siphash24("x", 1, 0), platform::siphash24("x", 0, 0));
  EXPECT_NE(platform::siphash13("x", 0, 1), platform::siphash13("x", 0, 0));
}

}  // namespace
