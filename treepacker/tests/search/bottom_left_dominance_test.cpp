// The bottom-left node dominance against a plain walk over the two fronts, on nodes of random
// walks down random instances, in and out of the staircase mode: the scheme's early exits and
// its walk must give the same answer for every pair.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "treepacker/rectangle/branching_scheme.hpp"
#include "treesearch/common.hpp"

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

// Random small instances and the nodes of their first levels, every child kept: nodes of equal
// depth often hold the same items in other places, so the histories' classes have several nodes.
struct DominanceLevels {
  std::vector<std::vector<DomScheme::NodePtr>> by_depth;
};

DominanceLevels dominance_levels(DomScheme& s, std::mt19937_64& rng, std::size_t depth_limit,
                                 std::size_t per_level) {
  DominanceLevels out;
  std::vector<DomScheme::NodePtr> level{s.root()};
  for (std::size_t depth = 0; depth < depth_limit && !level.empty(); ++depth) {
    std::vector<DomScheme::NodePtr> next;
    for (const auto& node : level) {
      if (s.leaf(node)) continue;
      for (const auto& kid : s.children(node)) next.push_back(kid);
    }
    std::shuffle(next.begin(), next.end(), rng);
    if (next.size() > per_level) next.resize(per_level);
    out.by_depth.push_back(next);
    level = std::move(next);
  }
  return out;
}

Instance dominance_instance(std::mt19937_64& rng, int round) {
  InstanceBuilder ib;
  ib.set_objective(round % 2 == 0 ? Objective::Knapsack : Objective::BinPackingWithLeftovers);
  const Length bx = 20 + static_cast<Length>(rng() % 40), by = 15 + static_cast<Length>(rng() % 30);
  ib.set_bin_type_copies(ib.add_bin_type(bx, by), 1 + static_cast<std::int32_t>(rng() % 3));
  const int types = 2 + static_cast<int>(rng() % 4);
  for (int j = 0; j < types; ++j) {
    const Length x = 2 + static_cast<Length>(rng() % static_cast<std::uint64_t>(bx / 2));
    const Length y = 2 + static_cast<Length>(rng() % static_cast<std::uint64_t>(by / 2));
    ib.set_item_type_copies(ib.add_item_type(x, y, rng() % 3 == 0), 1 + static_cast<std::int32_t>(rng() % 4));
  }
  return ib.build();
}

TEST(BranchingScheme, DominanceBothWaysMatchesTwoSingleChecks) {
  std::mt19937_64 rng(1618);
  std::int64_t pairs = 0, one_way = 0, both_ways = 0, neither = 0;
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    const Instance in = dominance_instance(rng, round);
    DomScheme::Parameters sp;
    sp.direction = round % 3 == 2 ? 2 : 0;
    sp.staircase = round % 4 == 3;
    DomScheme s(in, sp);
    const DominanceLevels levels = dominance_levels(s, rng, 4, 120);
    for (const auto& nodes : levels.by_depth) {
      for (const auto& a : nodes) {
        for (const auto& b : nodes) {
          const bool ab = s.dominates(a, b);
          const bool ba = s.dominates(b, a);
          const auto both = s.dominates_both_ways(a, b);
          ASSERT_EQ(both.first, ab) << "nodes " << a->id << " and " << b->id;
          ASSERT_EQ(both.second, ba) << "nodes " << a->id << " and " << b->id;
          ++pairs;
          (ab && ba ? both_ways : (ab || ba ? one_way : neither)) += 1;
        }
      }
    }
  }
  EXPECT_GT(pairs, 10000);
  EXPECT_GT(one_way, 1000);
  EXPECT_GT(both_ways, 100);
  EXPECT_GT(neither, 1000);
}

// The scheme without its two-way check: the histories take the plain loops with it.
struct OneWayDominance {
  using NodePtr = DomScheme::NodePtr;
  using NodeHasher = DomScheme::NodeHasher;
  const DomScheme* scheme;
  bool dominates(const NodePtr& a, const NodePtr& b) const { return scheme->dominates(a, b); }
  bool operator()(const NodePtr& a, const NodePtr& b) const { return (*scheme)(a, b); }
};

std::vector<std::int64_t> queue_ids(const auto& queue) {
  std::vector<std::int64_t> ids;
  for (const auto& n : queue) ids.push_back(n->id);
  return ids;
}

TEST(BranchingScheme, HistoryWithBothWaysDominanceMatchesThePlainLoops) {
  std::mt19937_64 rng(4669);
  std::int64_t refused = 0, evicted = 0;
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    const Instance in = dominance_instance(rng, round);
    DomScheme::Parameters sp;
    sp.direction = 0;
    sp.staircase = round % 4 == 3;
    DomScheme s(in, sp);
    const OneWayDominance plain{&s};
    const DominanceLevels levels = dominance_levels(s, rng, 4, 400);
    // Full queues of a few sizes drop their last node, as the searches do.
    const std::size_t queue_size = std::size_t{8} << (round % 4);
    for (const auto& nodes : levels.by_depth) {
      treesearch::NodeQueue<DomScheme> fast_queue(treesearch::NodeQueueOrder<DomScheme>{&s});
      treesearch::NodeQueue<OneWayDominance> plain_queue(treesearch::NodeQueueOrder<OneWayDominance>{&plain});
      treesearch::NodeHistory<DomScheme> fast_history;
      treesearch::NodeHistory<OneWayDominance> plain_history;
      for (const auto& node : nodes) {
        const std::size_t before = plain_queue.size();
        const bool fast_added = treesearch::add_to_history_and_queue(s, fast_history, fast_queue, node);
        const bool plain_added = treesearch::add_to_history_and_queue(plain, plain_history, plain_queue, node);
        ASSERT_EQ(fast_added, plain_added) << "node " << node->id;
        if (!plain_added) ++refused;
        if (plain_added && plain_queue.size() <= before) ++evicted;
        if (plain_queue.size() > queue_size) {
          treesearch::remove_last(fast_history, fast_queue);
          treesearch::remove_last(plain_history, plain_queue);
        }
        ASSERT_EQ(queue_ids(fast_queue), queue_ids(plain_queue)) << "node " << node->id;
        // The node's class in the same order: later nodes meet its members in that order.
        const auto f = fast_history.find(node);
        const auto p = plain_history.find(node);
        ASSERT_EQ(f == fast_history.end(), p == plain_history.end());
        if (p != plain_history.end()) {
          ASSERT_EQ(queue_ids(f->second), queue_ids(p->second));
        }
      }
      ASSERT_EQ(fast_history.size(), plain_history.size());
    }
  }
  // Nodes were refused by their class and nodes of a class were dropped for a new one.
  EXPECT_GT(refused, 100);
  EXPECT_GT(evicted, 20);
}

}  // namespace
