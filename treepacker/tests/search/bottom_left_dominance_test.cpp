// The bottom-left node dominance against a plain walk over the two fronts, on nodes of random
// walks down random instances, in and out of the staircase mode: the scheme's early exits and
// its walk must give the same answer for every pair.
#include <gtest/gtest.h>

#include <random>

#include "treepacker/rectangle/branching_scheme.hpp"

namespace {

using namespace treepacker::rectangle;
using treepacker::Objective;
using DomScheme = BranchingScheme;

// Both fronts from the top down, index by index, as the rule reads.
bool plain_front_dominance(const DomScheme::Node& a, const DomScheme::Node& b, bool stair) {
  if (a.number_of_bins < b.number_of_bins) return true;
  if (a.number_of_bins > b.number_of_bins) return false;
  if (a.front.empty() || b.front.empty()) return a.front.empty() && b.front.empty();
  std::size_t i = a.front.size() - 1;
  std::size_t j = b.front.size() - 1;
  Length p = a.front[i].xe;
  Length q = b.front[j].xe_dominance;
  if (p > q) return false;
  for (;;) {
    if (i == 0 && j == 0) return true;
    bool move_a = false;
    bool move_b = false;
    if (a.front[i].ys == b.front[j].ys) {
      move_a = i > 0;
      move_b = j > 0;
    } else if (a.front[i].ys < b.front[j].ys) {
      move_b = true;
    } else {
      move_a = true;
    }
    if (move_a) {
      --i;
      p = stair ? std::max(p, a.front[i].xe_dominance) : a.front[i].xe_dominance;
    }
    if (move_b) {
      --j;
      q = stair ? std::max(q, b.front[j].xe_dominance) : b.front[j].xe_dominance;
    }
    if (p > q) return false;
  }
}

TEST(BranchingScheme, NodeDominanceMatchesThePlainFrontWalk) {
  std::mt19937_64 rng(2718);
  std::int64_t pairs = 0, dominated = 0, not_dominated = 0;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    InstanceBuilder ib;
    ib.set_objective(round % 2 == 0 ? Objective::Knapsack : Objective::BinPackingWithLeftovers);
    const Length bx = 30 + static_cast<Length>(rng() % 60), by = 20 + static_cast<Length>(rng() % 50);
    ib.set_bin_type_copies(ib.add_bin_type(bx, by), 1 + static_cast<std::int32_t>(rng() % 3));
    const int types = 2 + static_cast<int>(rng() % 6);
    for (int j = 0; j < types; ++j) {
      const Length x = 2 + static_cast<Length>(rng() % static_cast<std::uint64_t>(bx / 2));
      const Length y = 2 + static_cast<Length>(rng() % static_cast<std::uint64_t>(by / 2));
      ib.set_item_type_copies(ib.add_item_type(x, y, rng() % 3 == 0), 1 + static_cast<std::int32_t>(rng() % 4));
    }
    const Instance in = ib.build();
    DomScheme::Parameters sp;
    sp.direction = 0;
    sp.staircase = round % 4 >= 2;
    DomScheme s(in, sp);
    // Nodes of a few random walks, then every pair among those of equal depth.
    std::vector<std::vector<DomScheme::NodePtr>> by_depth;
    for (int walk = 0; walk < 6; ++walk) {
      auto node = s.root();
      for (std::size_t depth = 0; !s.leaf(node); ++depth) {
        const auto kids = s.children(node);
        if (kids.empty()) break;
        if (by_depth.size() <= depth) by_depth.resize(depth + 1);
        for (std::size_t c = 0; c < kids.size() && c < 6; ++c) by_depth[depth].push_back(kids[rng() % kids.size()]);
        node = kids[rng() % kids.size()];
      }
    }
    for (const auto& nodes : by_depth) {
      for (const auto& a : nodes) {
        for (const auto& b : nodes) {
          const bool want = plain_front_dominance(*a, *b, sp.staircase);
          ASSERT_EQ(s.dominates(a, b), want) << "nodes " << a->id << " and " << b->id;
          ++pairs;
          (want ? dominated : not_dominated) += 1;
        }
      }
    }
  }
  // Both answers came up many times, not only a node against itself.
  EXPECT_GT(pairs, 10000);
  EXPECT_GT(dominated, 1000);
  EXPECT_GT(not_dominated, 1000);
}

}  // namespace
