// Golden layouts of the three decoders: fixed orders, fixed part and stock orders, and the
// FNV-1a digest of every placed rectangle. A change in any ordering or tie-break of a decoder
// (or of the order preparation) changes a digest here.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "nesting_core/decode.hpp"
#include "platform/fnv1a.hpp"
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
    parts.push_back(test::part("P#" + std::to_string(10 - t), w, h, t == 0 ? 18 : 2 + r.next() % 4, r.next() % 2));
  }
  parts.push_back(test::part("P#2", 30, 20, 3, true));  // same size as others, a different id
  auto p = test::project(std::move(st), std::move(parts), seed % 3);
  return p;
}

std::uint64_t digest(const SolveResultWire& r) {
  std::string t;
  for (const auto& s : r.sheets) {
    t += s.stock_type_id + "|" + std::to_string(s.sheet_index) + "|";
    for (const auto& pl : s.placements)
      t += pl.part_instance_id + "@" + std::to_string(pl.x) + "," + std::to_string(pl.y) + "," +
           std::to_string(pl.width) + "x" + std::to_string(pl.height) + (pl.rotated ? "r;" : ";");
    t += "\n";
  }
  for (const auto& id : r.unplaced_part_ids) t += "!" + id;
  return platform::fnv1a(t);
}

struct Golden {
  std::uint64_t seed;
  std::uint8_t decoder;
  std::uint64_t baseline;  // the baseline order
  std::uint64_t shuffled;  // a seeded permutation of the instances and a reversed stock order
};

const Golden kGolden[] = {
    {1, 0, 0x4b514f2ca1f78ba2ULL, 0x0c6fcf8d477215c9ULL},
    {1, 1, 0x836bcde9cab12c66ULL, 0xf1d6810df7f748adULL},
    {1, 2, 0x756a8c8b844cb5beULL, 0xf9991664515c5babULL},
    {2, 0, 0x3d48111d4ddbe5ddULL, 0x9e48f140c72bb917ULL},
    {2, 1, 0x8eba939d66a7b0e0ULL, 0xa75df6843449bb18ULL},
    {2, 2, 0x4b68496dfcf8180aULL, 0x045dcd0eed6cd904ULL},
    {3, 0, 0xc71816ad809b19d9ULL, 0x3ab233a58bed99b3ULL},
    {3, 1, 0xb953c43f673281c0ULL, 0x63e78842ab546496ULL},
    {3, 2, 0x551e37a9968ae3faULL, 0x7e4b0a29c99274c1ULL},
    {4, 0, 0x7f7daa2cbd1203fbULL, 0x8b82e293f6069a16ULL},
    {4, 1, 0x6d85b56308fb1f77ULL, 0x5d2829971200aebaULL},
    {4, 2, 0xe9288992950086dcULL, 0xad063252cba430caULL},
};

TEST(GoldenLayouts, DecodersGiveThePinnedLayouts) {
  for (const auto& g : kGolden) {
    SCOPED_TRACE("seed " + std::to_string(g.seed) + " decoder " + std::to_string(g.decoder));
    const auto p = golden_order(g.seed);
    const auto base = decode_rectangle_layout(p, g.decoder);
    ASSERT_TRUE(base.has_value());
    EXPECT_EQ(digest(*base), g.baseline);

    const auto inst = expand_rectangle_part_instances(p);
    std::vector<ProgramEntry> program;
    for (const auto& i : inst) program.push_back({i, OrientationMode::Free});
    Rng r{g.seed + 77};
    for (std::size_t i = program.size(); i > 1; --i) std::swap(program[i - 1], program[r.next() % i]);
    std::vector<std::size_t> stock_order(p.stock.size());
    std::iota(stock_order.rbegin(), stock_order.rend(), std::size_t{0});
    const auto shuffled = decode_rectangle_program(p, g.decoder, program, stock_order, {});
    ASSERT_TRUE(shuffled.has_value());
    EXPECT_EQ(digest(*shuffled), g.shuffled);
    // The same inputs give the same layout again.
    EXPECT_EQ(digest(*decode_rectangle_program(p, g.decoder, program, stock_order, {})), g.shuffled);
  }
}

}  // namespace
}  // namespace nesting_core
