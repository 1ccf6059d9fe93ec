// Golden results of the refined solver at "quick": fixed orders and seeds, each giving one
// exact layout (its FNV-1a digest), so a change of any ordering the search applies shows here.
// These runs leave the geometry moves out; every remaining stop is a count, and the layouts do not
// depend on the machine's speed.
#include <gtest/gtest.h>

#include <string>

#include "nesting_refined/solver.hpp"
#include "../support.hpp"

namespace nr = nesting_refined;
using nr::SolveProfile;
using nr::test::RandomOrder;

namespace {

// Parts that tie on area (600: 30 × 20, 20 × 30, 60 × 10, 15 × 40) and on every size key
// (24 × 25 against 25 × 24 with ids that sort differently as text and as numbers), more than 16
// copies of one size, stock types whose cost and area compete on one scale.
nesting_core::NestingProjectWire tie_order(std::uint64_t kerf) {
  using nr::test::part;
  using nr::test::stock;
  return nr::test::project({stock("S-B", 180, 180, 32000), stock("S-A", 200, 150, 0), stock("S\xc3\xa9", 160, 120, 0)},
                           {part("A", 30, 20, 18, true), part("B", 20, 30, 6), part("C", 60, 10, 5, true),
                            part("D", 15, 40, 7, true), part("P#10", 24, 25, 4, true), part("P#2", 25, 24, 4)},
                           kerf);
}

struct Golden {
  RandomOrder order;
  std::uint64_t seed;
  std::uint64_t layout;
};

const Golden kGolden[] = {
    {{.seed = 41, .part_count = 40}, 1, 0xe5bd415bfa18d381ULL},
    {{.seed = 41, .part_count = 40}, 2, 0xe5bd415bfa18d381ULL},
    {{.seed = 42, .part_count = 36, .stock_types = 2, .kerf = 2}, 7, 0x963034107a6d2c25ULL},
    {{.seed = 43, .part_count = 48, .rotation = false, .margin = 5}, 3, 0x9eaad4bead005665ULL},
    {{.seed = 44, .part_count = 30, .stock_types = 3}, 11, 0x1adf72f00190d12dULL},
    {{.seed = 45, .part_count = 60, .kerf = 3}, 5, 0x4174c8ed444aeaf4ULL},
};

}  // namespace

TEST(RefinedGolden, TiesOnEveryKeyGiveThePinnedLayouts) {
  struct Case {
    std::uint64_t kerf, seed, layout;
  };
  const Case cases[] = {{0, 1, 0x44dc40d5b475c608ULL}, {0, 9, 0x44dc40d5b475c608ULL}, {2, 4, 0xcf285d7d0495d3bbULL}};
  for (const auto& [kerf, seed, layout] : cases) {
    SCOPED_TRACE("kerf " + std::to_string(kerf) + ", seed " + std::to_string(seed));
    auto o = nr::test::still_options();
    o.physical_geometry = false;
    auto out = nr::solve_refined_rectangles(tie_order(kerf), SolveProfile::quick, seed, o);
    ASSERT_TRUE(out.has_value()) << out.error().message();
    EXPECT_TRUE(out->refined.validation.valid);
    EXPECT_EQ(nr::test::layout_digest(out->refined), layout);
  }
}

TEST(RefinedGolden, QuickProfileGivesThePinnedLayouts) {
  for (const auto& g : kGolden) {
    SCOPED_TRACE("order seed " + std::to_string(g.order.seed) + ", solve seed " + std::to_string(g.seed));
    const auto p = nr::test::random_order(g.order);
    auto o = nr::test::still_options();
    o.physical_geometry = false;
    auto out = nr::solve_refined_rectangles(p, SolveProfile::quick, g.seed, o);
    ASSERT_TRUE(out.has_value()) << out.error().message();
    EXPECT_TRUE(out->refined.validation.valid);
    EXPECT_EQ(nr::test::layout_digest(out->refined), g.layout);
  }
}
