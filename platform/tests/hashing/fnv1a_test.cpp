#include "platform/fnv1a.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace {

struct Vector {
  std::string_view text;
  std::uint64_t hash;
};

// Published FNV-1a 64 values.
constexpr Vector kVectors[] = {
    {std::string_view("", 0), 0xcbf29ce484222325ULL},
    {"a", 0xaf63dc4c8601ec8cULL},
    {"foobar", 0x85944171f73967e8ULL},
    {std::string_view("\0", 1), 0xaf63bd4c8601b7dfULL},
};

TEST(Fnv1a, MatchesPublishedValues) {
  for (const auto& v : kVectors) EXPECT_EQ(platform::fnv1a(v.text), v.hash) << v.text;
}

TEST(Fnv1a, HighBytesAreUnsigned) {
  // 0xff taken as a signed char would xor in 0xffff...ff and give another value.
  const std::uint64_t expected = (platform::kFnv1aOffset ^ 0xffULL) * platform::kFnv1aPrime;
  EXPECT_EQ(platform::fnv1a("\xff"), expected);
}

TEST(Fnv1a, ContinueEqualsWhole) {
  EXPECT_EQ(platform::fnv1a_continue(platform::fnv1a("foo"), "bar"), platform::fnv1a("foobar"));
  static_assert(platform::fnv1a("a") == 0xaf63dc4c8601ec8cULL);
}

// The writer is the byte-wise hash of the fields' little-endian bytes.
TEST(Fnv1a, WriterFeedsLittleEndianBytes) {
  platform::Fnv1aWriter w;
  w.byte(0x01);
  w.u16(0x0302);
  w.u32(0x07060504);
  w.u64(0x0f0e0d0c0b0a0908ULL);
  w.bytes("ab");
  EXPECT_EQ(w.h, platform::fnv1a(std::string_view("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f"
                                                   "ab",
                                                   17)));
  static_assert([] {
    platform::Fnv1aWriter x;
    x.byte('a');
    return x.h;
  }() == 0xaf63dc4c8601ec8cULL);
}

}  // namespace
