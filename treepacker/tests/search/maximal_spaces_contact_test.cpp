// A greedy completion finds the edges touching its chosen space from the placed blocks' sides,
// kept in buckets by coordinate; the node's own scan reads every placed block. Both must find the
// same frame edges and the same segments on every side, with the same coordinate ranges, whatever
// the tolerance (none, the usual ones, one wider than the space).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "treepacker/rectangle/blocks.hpp"
#include "treepacker/rectangle/branching_scheme_maximal_spaces.hpp"

using namespace treepacker::rectangle;

namespace {

struct ContactCase {
  const char* name;
  Length bin_x;
  Length bin_y;
  Length largest_side;
  int placed;
};

Instance contact_case_order(const ContactCase& tc, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  InstanceBuilder ib;
  ib.set_objective(treepacker::Objective::Knapsack);
  ib.add_bin_type(tc.bin_x, tc.bin_y);
  for (int j = 0; j < 8; ++j) {
    const auto id = ib.add_item_type(1 + static_cast<Length>(rng() % tc.largest_side),
                                     1 + static_cast<Length>(rng() % tc.largest_side), rng() % 2 == 0);
    ib.set_item_type_copies(id, 1 + static_cast<std::int32_t>(rng() % 3));
  }
  return ib.build();
}

}  // namespace

TEST(MaximalSpacesContact, BucketedSidesFindTheScansSegments) {
  using MsScheme = BranchingSchemeMaximalSpaces;
  const ContactCase cases[] = {
      {"small sheet, large parts", 120, 80, 40, 12},
      {"large sheet, small parts", 2000, 1500, 60, 80},
      {"sheet narrower than 32", 20, 700, 9, 30},
      {"sides across many buckets", 5000, 300, 900, 40},
  };
  const double tolerances[] = {0.0, 0.0139, 0.0366, 0.25, 3.0};
  std::size_t compared = 0, found = 0;
  for (const ContactCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE(seed);
      const Instance in = contact_case_order(tc, seed);
      const auto libs = build_blocks(in, 40);
      MsScheme scheme(in, libs, MsScheme::reduced_length_tables(in),
                      MsScheme::Parameters::from_values(MsScheme::kDefaultWeights));
      const Length ex = scheme.effective_x(), ey = scheme.effective_y();
      const BlockLibrary& lib = scheme.library();
      std::mt19937_64 rng(seed * 7919);
      std::vector<MsScheme::Insertion> placed;
      for (int k = 0; k < tc.placed; ++k) {
        const auto id = static_cast<std::int32_t>(rng() % lib.size());
        const Block& b = lib[static_cast<std::size_t>(id)];
        if (b.x > ex || b.y > ey) continue;
        placed.push_back({id, static_cast<Length>(rng() % static_cast<std::uint64_t>(ex - b.x + 1)),
                          static_cast<Length>(rng() % static_cast<std::uint64_t>(ey - b.y + 1))});
      }
      ASSERT_FALSE(placed.empty());
      // A coordinate near a placed block's side (or the frame's), so that sides touch often.
      auto near_side = [&](bool along_x, Length extent) {
        const MsScheme::Insertion& i = placed[rng() % placed.size()];
        const Block& b = lib[static_cast<std::size_t>(i.block_id)];
        const Length base = along_x ? i.x : i.y;
        const Length side = along_x ? b.x : b.y;
        Length c = rng() % 5 == 0 ? 0 : base + (rng() % 2 == 0 ? side : 0);
        c += static_cast<Length>(rng() % 7) - 3;
        return std::clamp<Length>(c, 0, extent - 1);
      };
      for (int q = 0; q < 150; ++q) {
        SCOPED_TRACE(q);
        MsScheme::MaximalSpace s;
        s.x = near_side(true, ex);
        s.y = near_side(false, ey);
        s.w = 1 + static_cast<Length>(rng() % static_cast<std::uint64_t>(ex - s.x));
        s.h = 1 + static_cast<Length>(rng() % static_cast<std::uint64_t>(ey - s.y));
        // Often a far side on a placed side too.
        if (rng() % 2 == 0) s.w = std::clamp<Length>(near_side(true, ex) - s.x, 1, ex - s.x);
        if (rng() % 2 == 0) s.h = std::clamp<Length>(near_side(false, ey) - s.y, 1, ey - s.y);
        for (const double tolerance : tolerances) {
          SCOPED_TRACE(tolerance);
          auto [bucketed, scanned] = scheme.contacts_both_ways(placed, s, tolerance);
          EXPECT_EQ(bucketed.edges, scanned.edges);
          for (std::size_t k = 0; k < 4; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(bucketed.lowest[k], scanned.lowest[k]);
            EXPECT_EQ(bucketed.highest[k], scanned.highest[k]);
            // The ratios only sum a side's segments, so the buckets may find them in another order.
            std::sort(bucketed.segments[k].begin(), bucketed.segments[k].end());
            std::sort(scanned.segments[k].begin(), scanned.segments[k].end());
            EXPECT_EQ(bucketed.segments[k], scanned.segments[k]);
            found += scanned.segments[k].size();
          }
          ++compared;
        }
      }
    }
  }
  EXPECT_EQ(compared, 4u * 4u * 150u * 5u);
  EXPECT_GT(found, 5000u);  // the spaces met placed sides often, on every kind of sheet
}
