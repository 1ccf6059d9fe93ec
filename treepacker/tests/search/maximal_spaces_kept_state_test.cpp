// The maximal-spaces scheme keeps state from one call to the next. Its length tables: it adds the
// item types again only from the first one whose copies changed, in an order of its own, and
// skips copies that reach nothing new; whatever nodes come in whatever order, its tables must be
// the ones built anew from the node's copies. The placed sides of a node whose children are
// being completed: a child starts from them, and children of several nodes asked for in any
// order, with other completions between them, must complete as the plain scans complete them.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "treepacker/rectangle/blocks.hpp"
#include "treepacker/rectangle/branching_scheme_maximal_spaces.hpp"

using namespace treepacker::rectangle;
using MsScheme = BranchingSchemeMaximalSpaces;

namespace {

struct TablesCase {
  const char* name;
  Length bin_x;
  Length bin_y;
  int types;
  Length largest_side;
  std::int32_t most_copies;
  int steps;
};

Instance tables_order(const TablesCase& tc, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  InstanceBuilder ib;
  ib.set_objective(treepacker::Objective::Knapsack);
  ib.add_bin_type(tc.bin_x, tc.bin_y);
  for (int j = 0; j < tc.types; ++j) {
    // A few tiny parts with many copies fill every length early, so that later copies reach
    // nothing new; the rest spread over the sides.
    const bool tiny = rng() % 5 == 0;
    const Length side = tiny ? 2 + static_cast<Length>(rng() % 4) : tc.largest_side;
    const auto id = ib.add_item_type(1 + static_cast<Length>(rng() % side), 1 + static_cast<Length>(rng() % side),
                                     rng() % 3 == 0);
    ib.set_item_type_copies(id, tiny ? tc.most_copies : 1 + static_cast<std::int32_t>(rng() % tc.most_copies));
  }
  return ib.build();
}

void expect_same_axis(const MsScheme::LengthTables::Axis& kept, const MsScheme::LengthTables::Axis& fresh) {
  EXPECT_EQ(kept.every_length, fresh.every_length);
  EXPECT_EQ(kept.sums, fresh.sums);
  ASSERT_EQ(kept.dense.size(), fresh.dense.size());
  for (std::size_t l = 0; l < fresh.dense.size(); ++l) ASSERT_EQ(kept.dense[l], fresh.dense[l]) << "length " << l;
}

}  // namespace

TEST(MaximalSpacesTables, KeptTablesMatchThePlainBuildOverAnyWalk) {
  const TablesCase cases[] = {
      {"short sheet", 300, 200, 12, 60, 5, 60},
      {"many types", 1200, 900, 90, 150, 4, 60},
      {"many copies of few types", 500, 500, 4, 40, 40, 60},
      {"long dense axis marked every few types", 200000, 300, 100, 5000, 3, 25},
      {"one long sparse axis", 3000000, 400, 10, 900000, 3, 25},
      {"one type", 100, 100, 1, 30, 9, 20},
  };
  std::size_t compared = 0, changed_tables = 0;
  for (const TablesCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE(seed);
      const Instance in = tables_order(tc, seed);
      const auto libs = build_blocks(in, 10);
      MsScheme scheme(in, libs, MsScheme::reduced_length_tables(in),
                      MsScheme::Parameters::from_values(MsScheme::kDefaultWeights));
      std::mt19937_64 walk(seed * 977);
      const auto types = static_cast<std::size_t>(in.number_of_item_types());
      std::vector<std::int32_t> placed(types, 0);
      std::vector<std::int32_t> previous;
      MsScheme::LengthTables last = MsScheme::plain_tables_for(in, placed);
      for (int step = 0; step < tc.steps; ++step) {
        SCOPED_TRACE(step);
        const auto move = walk() % 8;
        if (move == 0) {
          // The same node again.
        } else if (move == 1 && !previous.empty()) {
          std::swap(placed, previous);  // back to a node seen before (a sibling's parent)
        } else if (move == 2) {
          for (std::size_t j = 0; j < types; ++j)
            placed[j] = static_cast<std::int32_t>(walk() % (in.item_type(static_cast<ItemTypeId>(j)).copies + 1));
        } else {
          previous = placed;
          // One placement more, or one taken back: a few copies of one or two types.
          for (int t = 0, n = 1 + static_cast<int>(walk() % 2); t < n; ++t) {
            const auto j = static_cast<std::size_t>(walk() % types);
            const std::int32_t copies = in.item_type(static_cast<ItemTypeId>(j)).copies;
            const auto by = 1 + static_cast<std::int32_t>(walk() % 3);
            placed[j] = walk() % 4 == 0 ? std::max(0, placed[j] - by) : std::min(copies, placed[j] + by);
          }
        }
        const MsScheme::LengthTables fresh = MsScheme::plain_tables_for(in, placed);
        const MsScheme::LengthTables& kept = scheme.tables_for(placed);
        {
          SCOPED_TRACE("x");
          expect_same_axis(kept.x, fresh.x);
        }
        {
          SCOPED_TRACE("y");
          expect_same_axis(kept.y, fresh.y);
        }
        if (fresh.x.dense != last.x.dense || fresh.y.dense != last.y.dense || fresh.x.sums != last.x.sums) ++changed_tables;
        last = fresh;
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 500u);
  EXPECT_GT(changed_tables, 150u);  // the walks changed the tables often, not just the copies
}

namespace {

Instance kept_sides_order(std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  InstanceBuilder ib;
  ib.set_objective(treepacker::Objective::Knapsack);
  ib.add_bin_type(150 + static_cast<Length>(rng() % 300), 100 + static_cast<Length>(rng() % 200));
  for (int j = 0, types = 6 + static_cast<int>(rng() % 14); j < types; ++j) {
    const Length unit = rng() % 3 == 0 ? 40 : 12;
    const auto id = ib.add_item_type(3 + static_cast<Length>(rng() % unit), 3 + static_cast<Length>(rng() % unit),
                                     rng() % 4 == 0);
    ib.set_item_type_copies(id, 1 + static_cast<std::int32_t>(rng() % 5));
  }
  return ib.build();
}

}  // namespace

TEST(MaximalSpacesKeptSides, InterleavedChildrenCompleteAsThePlainScans) {
  std::size_t compared = 0, deep = 0;
  for (std::uint64_t seed = 1; seed <= 16; ++seed) {
    SCOPED_TRACE(seed);
    const Instance in = kept_sides_order(seed);
    const auto libs = build_blocks(in, 150);
    const auto params = MsScheme::Parameters::from_values(MsScheme::kDefaultWeights);
    MsScheme fast(in, libs, MsScheme::reduced_length_tables(in), params);
    MsScheme plain(in, libs, MsScheme::reduced_length_tables(in), params);
    plain.set_plain_completions(true);
    std::mt19937_64 pick(seed * 131);
    // Open nodes of both trees, side by side; children are asked of random ones.
    std::vector<std::pair<MsScheme::NodePtr, MsScheme::NodePtr>> open{{fast.root(), plain.root()}};
    const auto root_fast = open[0].first;
    const auto root_plain = open[0].second;
    for (int call = 0; call < 160 && !open.empty(); ++call) {
      SCOPED_TRACE(call);
      if (pick() % 23 == 0) {
        // A completion of another node between two children (the root's, done afresh).
        const Solution a = fast.to_solution(root_fast);
        const Solution b = plain.to_solution(root_plain);
        EXPECT_EQ(a.number_of_items(), b.number_of_items());
        EXPECT_EQ(a.profit(), b.profit());
      }
      const std::size_t at = static_cast<std::size_t>(pick() % open.size());
      auto [pf, pp] = open[at];
      auto cf = fast.next_child(pf);
      auto cp = plain.next_child(pp);
      ASSERT_EQ(cf == nullptr, cp == nullptr);
      if (!cf) {
        open.erase(open.begin() + static_cast<std::ptrdiff_t>(at));
        continue;
      }
      ASSERT_EQ(cf->completion.size(), cp->completion.size());
      for (std::size_t k = 0; k < cf->completion.size(); ++k) {
        EXPECT_EQ(cf->completion[k].block_id, cp->completion[k].block_id) << "step " << k;
        EXPECT_EQ(cf->completion[k].x, cp->completion[k].x) << "step " << k;
        EXPECT_EQ(cf->completion[k].y, cp->completion[k].y) << "step " << k;
      }
      EXPECT_EQ(cf->completion_profit, cp->completion_profit);
      ++compared;
      if (cf->insertions.size() >= 3) ++deep;
      if (open.size() < 6 && pick() % 3 == 0) open.emplace_back(cf, cp);
    }
  }
  EXPECT_GT(compared, 1000u);
  EXPECT_GT(deep, 100u);  // children of nodes with several blocks placed, whose sides were kept
}
