// Golden layouts of the three decoders: fixed orders, fixed part and stock orders, and the
// FNV-1a digest of every placed rectangle. A change in any ordering or tie-break of a decoder
// (or of the order preparation) changes a digest here.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "nesting_core/decode.hpp"
#include "support.hpp"

namespace nesting_core {
namespace {

struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
};

// Many parts of few distinct sizes (more than 16 of equal size, so an unstable sort of a
// tie would show), rotation on some types, two or three stock types with and without cost.
NestingProjectWire golden_order(std::uint64_t seed) {
  Rng r{seed * 0x9E3779B97F4A7C15ULL + 1};
  std::vector<StockSheetType> st = {test::stock("S-A", 600, 400, 0), test::stock("S-B", 500, 500, 240000)};
  if (seed % 2 == 1) st.push_back(test::stock("S\xc3\xa9", 400, 300, 0));
  std::vector<PartType> parts;
  for (int t = 0; t < 5; ++t) {
    const std::uint64_t w = 20 + 10 * (r.next() % 6), h = 20 + 10 * (r.next() % 5);
    // Drawn one by one: the order of draws inside one argument list differs between compilers.
    const bool rotation = r.next() % 2 != 0;
    const std::uint32_t quantity = t == 0 ? 18 : static_cast<std::uint32_t>(2 + r.next() % 4);
    parts.push_back(test::part("P#" + std::to_string(10 - t), w, h, quantity, rotation));
  }
  parts.push_back(test::part("P#2", 30, 20, 3, true));  // same size as others, a different id
  auto p = test::project(std::move(st), std::move(parts), seed % 3);
  return p;
}

struct Golden {
  std::uint64_t seed;
  std::uint8_t decoder;
  std::uint64_t baseline;  // the baseline order
  std::uint64_t shuffled;  // a seeded permutation of the instances and a reversed stock order
};

const Golden kGolden[] = {
    {1, 0, 0xe20ad53bf1a63a49ULL, 0xad74b0ad3a4dbb6eULL},
    {1, 1, 0x11e8207774b6c177ULL, 0x6bf9d3b0fe856798ULL},
    {1, 2, 0xcd60c0eaebc84e45ULL, 0x8073c40135c0ce15ULL},
    {2, 0, 0xc81f7e3f682f0db7ULL, 0xff99952e08727e20ULL},
    {2, 1, 0x53424f85240ee34dULL, 0xc29501fa51ecf7abULL},
    {2, 2, 0x8fb47d577c827335ULL, 0x01d40abbbc43aafdULL},
    {3, 0, 0xcb666ca9329b680bULL, 0x95368989c501a752ULL},
    {3, 1, 0xe901c87e8c24de94ULL, 0x30f4ae577a099fc2ULL},
    {3, 2, 0xe64be634da15bb12ULL, 0x56d5a2b6cd9b9c48ULL},
    {4, 0, 0x46cbe1468097f8dcULL, 0xb415c36de5b17556ULL},
    {4, 1, 0x2d9bbf33cceefe91ULL, 0x16d34e21c405298eULL},
    {4, 2, 0x10f0268aeea0c0a3ULL, 0x8089e2768ef044c6ULL},
};

TEST(GoldenLayouts, DecodersGiveThePinnedLayouts) {
  for (const auto& g : kGolden) {
    SCOPED_TRACE("seed " + std::to_string(g.seed) + " decoder " + std::to_string(g.decoder));
    const auto p = golden_order(g.seed);
    const auto base = decode_rectangle_layout(p, g.decoder);
    ASSERT_TRUE(base.has_value());
    EXPECT_EQ(test::layout_digest(*base), g.baseline);

    const auto inst = expand_rectangle_part_instances(p);
    std::vector<ProgramEntry> program;
    for (const auto& i : inst) program.push_back({i, OrientationMode::Free});
    Rng r{g.seed + 77};
    for (std::size_t i = program.size(); i > 1; --i) std::swap(program[i - 1], program[r.next() % i]);
    std::vector<std::size_t> stock_order(p.stock.size());
    std::iota(stock_order.rbegin(), stock_order.rend(), std::size_t{0});
    const auto shuffled = decode_rectangle_program(p, g.decoder, program, stock_order, {});
    ASSERT_TRUE(shuffled.has_value());
    EXPECT_EQ(test::layout_digest(*shuffled), g.shuffled);
    // The same inputs give the same layout again.
    EXPECT_EQ(test::layout_digest(*decode_rectangle_program(p, g.decoder, program, stock_order, {})), g.shuffled);
  }
}

}  // namespace
}  // namespace nesting_core
