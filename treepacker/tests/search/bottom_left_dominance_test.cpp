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

// Generated fronts of one bin: few distinct heights and right ends, so that bands often start
// at the same height, fronts are often equal, equal but for one length, or equal as functions
// with a band split in two.
std::vector<DomScheme::FrontSegment> generated_front(std::mt19937_64& rng, Length width, Length height) {
  std::vector<DomScheme::FrontSegment> front;
  const int bands = rng() % 4 == 0 ? 1 : 1 + static_cast<int>(rng() % 7);
  Length ys = 0;
  for (int i = 0; i < bands; ++i) {
    const Length xe = static_cast<Length>(rng() % 5) * width / 4;
    const Length extra = rng() % 3 == 0 ? static_cast<Length>(rng() % 3) * width / 8 : 0;
    // The last band ends at the bin's top, or past it now and then.
    Length ye = ys + 1 + static_cast<Length>(rng() % 4) * height / 6;
    if (i + 1 == bands) ye = std::max(ye, rng() % 5 == 0 ? height + height / 3 : height);
    front.push_back(DomScheme::FrontSegment{0, 0, xe, xe + extra, ys, ye});
    ys = ye;
  }
  return front;
}

// A bin of the given sides and one small item type: the nodes of these tests get their fronts
// set by hand, so only the bin matters.
Instance front_instance(Objective objective, Length bx, Length by) {
  InstanceBuilder ib;
  ib.set_objective(objective);
  ib.set_bin_type_copies(ib.add_bin_type(bx, by), 2);
  ib.set_item_type_copies(ib.add_item_type(5, 5, false), 3);
  return ib.build();
}

std::vector<DomScheme::FrontSegment> varied_front(std::mt19937_64& rng, std::vector<DomScheme::FrontSegment> f) {
  auto& band = f[rng() % f.size()];
  switch (rng() % 5) {
    case 0: break;  // the same front
    case 1: band.xe_dominance += 1; break;
    case 2: band.xe = std::max<Length>(0, band.xe - 1); break;
    case 3: {
      // The same function, one band in two.
      if (band.ye - band.ys < 2) break;
      auto upper = band;
      band.ye = upper.ys = band.ys + (band.ye - band.ys) / 2;
      f.insert(f.begin() + (&band - f.data()) + 1, upper);
      break;
    }
    default: band.xe_dominance = std::max(band.xe, band.xe_dominance - 1); break;
  }
  return f;
}

// The samples rule a pair out only where the walk does: against the plain walk above and the
// scheme's own walk on the same nodes without samples, in each frame, with and without the
// staircase, the axle rules of the sequential loading and the resources.
TEST(BranchingScheme, FrontSamplesRuleOutOnlyWhatTheWalkRulesOut) {
  std::mt19937_64 rng(5772);
  std::int64_t pairs = 0, dominated = 0, ruled_out = 0, walked_out = 0;
  for (int round = 0; round < 48; ++round) {
    SCOPED_TRACE(round);
    const bool axles = round % 6 == 5;
    // Narrow bins hold their right ends in a byte; wide ones are rounded.
    const Length bx = round % 3 == 0 ? 40 + static_cast<Length>(rng() % 200) : 1000 + static_cast<Length>(rng() % 100000);
    const Length by = 20 + static_cast<Length>(rng() % 3000);
    const Instance in = front_instance(
        axles ? Objective::SequentialOneDimensionalRectangleSubproblem : Objective::Knapsack, bx, by);
    DomScheme::Parameters sp;
    sp.direction = round % 3;
    sp.staircase = round % 4 >= 2;
    sp.guide_id = axles ? static_cast<std::int16_t>(8 + round % 2) : 0;
    DomScheme s(in, sp);
    std::vector<DomScheme::NodePtr> nodes;
    std::vector<DomScheme::NodePtr> unsampled;  // the same nodes, their samples ruling out nothing
    for (int k = 0; k < 60; ++k) {
      DomScheme::Node n;
      n.number_of_bins = rng() % 8 == 0 ? 2 : 1;
      n.direction = sp.direction == 2 ? static_cast<std::int32_t>(rng() % 2) : sp.direction;
      const Length w = n.direction == 0 ? bx : by;
      const Length h = n.direction == 0 ? by : bx;
      n.front = !nodes.empty() && rng() % 2 == 0 ? varied_front(rng, nodes[rng() % nodes.size()]->front)
                                                 : generated_front(rng, w, h);
      if (rng() % 10 == 0) n.resource_usage = {static_cast<double>(rng() % 3)};
      if (axles) {
        DomScheme::GroupState g;
        g.middle_axle_weight = static_cast<double>(rng() % 3);
        g.rear_axle_weight = static_cast<double>(rng() % 3);
        n.group_states = {g};
      }
      s.sample_front(n);
      DomScheme::Node plain = n;
      plain.front_low = DomScheme::FrontSamples{};
      plain.front_high = DomScheme::kAnySamples;
      nodes.push_back(std::make_shared<const DomScheme::Node>(std::move(n)));
      unsampled.push_back(std::make_shared<const DomScheme::Node>(std::move(plain)));
    }
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      for (std::size_t j = 0; j < nodes.size(); ++j) {
        const auto& a = nodes[i];
        const auto& b = nodes[j];
        const bool want = s.dominates(unsampled[i], unsampled[j]);
        if (!axles && a->resource_usage.empty() && b->resource_usage.empty()) {
          ASSERT_EQ(want, plain_front_dominance(*a, *b, sp.staircase)) << "nodes " << i << " and " << j;
        }
        ASSERT_EQ(s.dominates(a, b), want) << "nodes " << i << " and " << j;
        const auto both = s.dominates_both_ways(a, b);
        ASSERT_EQ(both.first, want) << "nodes " << i << " and " << j;
        ASSERT_EQ(both.second, s.dominates(unsampled[j], unsampled[i])) << "nodes " << i << " and " << j;
        ++pairs;
        dominated += want ? 1 : 0;
        if (a->number_of_bins == b->number_of_bins && !want) {
          (DomScheme::samples_allow(*a, *b) ? walked_out : ruled_out) += 1;
        }
      }
    }
  }
  // Both answers came up often, and the samples ruled out most pairs, not all.
  EXPECT_GT(pairs, 100000);
  EXPECT_GT(dominated, 10000);
  EXPECT_GT(ruled_out, 30000);
  EXPECT_GT(walked_out, 1000);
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

// The samples the scheme takes when it builds a front are those of the front as it ends up.
TEST(BranchingScheme, BuiltNodesCarryTheSamplesOfTheirFronts) {
  std::mt19937_64 rng(1414);
  std::int64_t nodes = 0;
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    const Instance in = dominance_instance(rng, round);
    DomScheme::Parameters sp;
    sp.direction = round % 3;
    sp.staircase = round % 4 == 3;
    DomScheme s(in, sp);
    const DominanceLevels levels = dominance_levels(s, rng, 5, 200);
    const auto expect_resampled_alike = [&](const DomScheme::Node& node) {
      DomScheme::Node copy = node;
      copy.front_low = DomScheme::FrontSamples{};
      copy.front_high = DomScheme::kAnySamples;
      s.sample_front(copy);
      ASSERT_EQ(copy.front_low, node.front_low) << "node " << node.id;
      ASSERT_EQ(copy.front_high, node.front_high) << "node " << node.id;
      ++nodes;
    };
    for (const auto& level : levels.by_depth) {
      for (const auto& node : level) {
        expect_resampled_alike(*node);
        if (::testing::Test::HasFatalFailure()) return;
        // Items put at any height beside the front, not only at a band's bottom: they split a
        // band in two, end near the bin's top or start near its bottom, where the item's
        // dominance end is carried to the bands above or below.
        if (node->number_of_bins <= 0 || node->front.empty()) continue;
        if (node->direction != 0) continue;  // the instance's frame only: its sizes are at hand
        const Instance& f = in;
        const BinType& b = f.bin_type(s.bin_type_id(node->number_of_bins - 1));
        for (int t = 0; t < 3; ++t) {
          const auto j = static_cast<ItemTypeId>(rng() % static_cast<std::uint64_t>(f.number_of_item_types()));
          if (node->item_copies[static_cast<std::size_t>(j)] >= f.item_type(j).copies) continue;
          const ItemType& it = f.item_type(j);
          if (it.y > b.y) continue;
          // Now and then right under the bin's top, where the item's band becomes the top one.
          const Length y = t == 0 ? b.y - it.y : static_cast<Length>(rng() % static_cast<std::uint64_t>(b.y - it.y + 1));
          Length x = 0;
          for (const auto& band : node->front) {
            if (band.ys < y + it.y && band.ye > y) x = std::max(x, band.xe);
          }
          if (x + it.x > b.x) continue;
          DomScheme::Insertion ins{j, false, 0, x, y, node->number_of_bins - 1};
          expect_resampled_alike(s.child_tmp(node, ins));
          if (::testing::Test::HasFatalFailure()) return;
        }
      }
    }
  }
  EXPECT_GT(nodes, 4000);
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

// One class of many generated nodes, past the 64 nodes the both-ways insertion takes: the
// histories that keep the nodes' summaries refuse, drop and order the same nodes as the plain
// loops, in and out of the staircase mode.
TEST(BranchingScheme, HistoryOfOneLargeClassMatchesThePlainLoops) {
  std::mt19937_64 rng(3141);
  std::int64_t refused = 0, evicted = 0, past_64 = 0;
  for (int round = 0; round < 16; ++round) {
    SCOPED_TRACE(round);
    const Length bx = round % 2 == 0 ? 60 + static_cast<Length>(rng() % 100) : 5000 + static_cast<Length>(rng() % 5000);
    const Length by = 40 + static_cast<Length>(rng() % 400);
    const Instance in = front_instance(Objective::Knapsack, bx, by);
    DomScheme::Parameters sp;
    sp.direction = 0;
    sp.staircase = round % 4 >= 2;
    DomScheme s(in, sp);
    const OneWayDominance plain{&s};
    treesearch::NodeQueue<DomScheme> fast_queue(treesearch::NodeQueueOrder<DomScheme>{&s});
    treesearch::NodeQueue<OneWayDominance> plain_queue(treesearch::NodeQueueOrder<OneWayDominance>{&plain});
    treesearch::NodeHistory<DomScheme> fast_history;
    treesearch::NodeHistory<OneWayDominance> plain_history;
    std::vector<DomScheme::NodePtr> made;
    // Most nodes dominate none of the others, so that the class grows large.
    for (std::int64_t id = 0; id < 800; ++id) {
      DomScheme::Node n;
      n.id = id;
      n.guide = static_cast<double>(rng() % 50);
      n.number_of_bins = rng() % 16 == 0 ? 2 : 1;
      n.item_copies = {1};
      n.item_copies_hash = 7;
      if (!made.empty() && rng() % 8 == 0) {
        n.front = varied_front(rng, made[rng() % made.size()]->front);
      } else if (rng() % 16 == 0) {
        n.front = generated_front(rng, bx, by);
      } else {
        // Wide at the bottom and narrow above, or the other way: most pairs of such fronts cross.
        const Length v = static_cast<Length>(rng() % static_cast<std::uint64_t>(bx + 1));
        const Length split = by / 2 + static_cast<Length>(rng() % 3);
        n.front = {DomScheme::FrontSegment{0, 0, v, v, 0, split},
                   DomScheme::FrontSegment{0, 0, bx - v, bx - v, split, by}};
      }
      s.sample_front(n);
      made.push_back(std::make_shared<const DomScheme::Node>(std::move(n)));
      const auto& node = made.back();
      const std::size_t before = plain_queue.size();
      const bool fast_added = treesearch::add_to_history_and_queue(s, fast_history, fast_queue, node);
      const bool plain_added = treesearch::add_to_history_and_queue(plain, plain_history, plain_queue, node);
      ASSERT_EQ(fast_added, plain_added) << "node " << id;
      if (!plain_added) ++refused;
      if (plain_added && plain_queue.size() <= before) ++evicted;
      if (plain_queue.size() > 300) {
        treesearch::remove_last(fast_history, fast_queue);
        treesearch::remove_last(plain_history, plain_queue);
      }
      ASSERT_EQ(queue_ids(fast_queue), queue_ids(plain_queue)) << "node " << id;
      const auto f = fast_history.find(node);
      const auto p = plain_history.find(node);
      ASSERT_EQ(f == fast_history.end(), p == plain_history.end());
      if (p != plain_history.end()) {
        ASSERT_EQ(queue_ids(f->second), queue_ids(p->second));
        past_64 += p->second.size() > 65 ? 1 : 0;
      }
    }
  }
  // Many nodes met a class of more than 64 nodes.
  EXPECT_GT(past_64, 200);
  EXPECT_GT(refused, 100);
  EXPECT_GT(evicted, 20);
}

}  // namespace
