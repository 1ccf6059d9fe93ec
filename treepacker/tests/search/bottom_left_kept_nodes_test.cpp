// A bottom-left scheme takes the nodes the schemes that ended before it on its thread left: its
// searches must find what a scheme on a fresh thread (which takes none) finds, whatever the
// instances those earlier schemes searched.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>

#include <random>
#include <thread>
#include <tuple>
#include <vector>

#include "../support/noting_bottom_left.hpp"
#include "platform/testing/sanitizer.hpp"
#include "treepacker/rectangle/branching_scheme.hpp"
#include "treesearch/iterative_beam_search_2.hpp"

namespace {

using namespace treepacker::rectangle;
using treepacker::Objective;

Instance kept_nodes_instance(std::uint64_t seed, Objective objective) {
  std::mt19937_64 rng(seed);
  return test::random_instance(rng, objective, {30, 60, 20, 50, 12});
}

using NotingScheme = test::NotingBottomLeft;

// Counts, best node and its layout, and the nodes met, of one search.
using Found = std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::vector<std::int64_t>,
                         std::vector<std::int64_t>>;

// How a search of `search` lets fronts go: with `depth_histories` it keeps a history per depth,
// as the sheet fills' searches do, not one for the whole search; with `hold` its expanded nodes
// are held by the scheme's wrapper until it ends. What it tells: the nodes of the best node's
// chain (the best included) and those whose fronts were let go.
struct Release {
  bool depth_histories = false;
  bool hold = false;
  std::int64_t chain = 0;
  std::int64_t released = 0;
};

Found search(const Instance& in, std::int16_t guide, std::int32_t direction, std::int64_t queue,
             Release* release = nullptr) {
  BranchingScheme::Parameters sp;
  sp.guide_id = guide;
  sp.direction = direction;
  sp.group_mode = 1;
  BranchingScheme bottom_left(in, sp);
  std::vector<std::int64_t> seen;
  std::vector<BranchingScheme::NodePtr> held;
  NotingScheme scheme{&bottom_left, &seen, release != nullptr && release->hold ? &held : nullptr};
  treesearch::IterativeBeamSearch2Parameters<NotingScheme> p;
  p.verbosity_level = 0;
  p.record_json = false;
  p.maximum_size_of_the_queue = queue;
  if (release != nullptr) p.global_history = !release->depth_histories;
  const auto out = treesearch::iterative_beam_search_2(scheme, p);
  std::vector<std::int64_t> layout;
  const Solution best = bottom_left.to_solution(out.solution_pool.best());
  if (release != nullptr) {
    for (const BranchingScheme::Node* m = out.solution_pool.best().get(); m != nullptr; m = m->parent.get()) {
      ++release->chain;
      release->released += m->front_released ? 1 : 0;
    }
  }
  for (const SolutionBin& bin : best.bins()) {
    layout.push_back(-1);
    for (const SolutionItem& item : bin.items) {
      for (std::int64_t v : {std::int64_t{item.item_type_id}, item.bl_corner.x, item.bl_corner.y,
                             std::int64_t{item.rotate}}) {
        layout.push_back(v);
      }
    }
  }
  return {out.number_of_nodes_generated, out.number_of_nodes_added, out.number_of_nodes_expanded,
          out.solution_pool.best()->id, layout, seen};
}

template <class F>
void on_fresh_thread(F&& f) {
  std::thread t(std::forward<F>(f));
  t.join();
}

template <class F>
auto on_fresh_thread_result(F&& f) {
  decltype(f()) out;
  on_fresh_thread([&] { out = f(); });
  return out;
}

TEST(BranchingScheme, SchemeOnAThreadOfEndedSchemesSearchesAlikeAFreshOne) {
  struct Case {
    Objective objective;
    std::int16_t guide;
    std::int32_t direction;
    std::int64_t queue;
  };
  const Case cases[] = {
      {Objective::Knapsack, 4, 0, 64},
      {Objective::Knapsack, 5, 1, 32},
      {Objective::BinPackingWithLeftovers, 0, 0, 16},
      {Objective::BinPackingWithLeftovers, 1, 2, 64},
      {Objective::BinPacking, 2, 1, 16},
  };
  for (std::uint64_t round = 0; round < 4; ++round) {
    for (std::size_t c = 0; c < std::size(cases); ++c) {
      SCOPED_TRACE(testing::Message() << "round " << round << " case " << c);
      const Case& k = cases[c];
      const Instance in = kept_nodes_instance(1000 + 10 * round + c, k.objective);
      Found fresh;
      on_fresh_thread([&] { fresh = search(in, k.guide, k.direction, k.queue); });
      Found after;
      on_fresh_thread([&] {
        // Earlier schemes on other instances (more and fewer item types, other frames).
        for (std::size_t e = 0; e < std::size(cases); ++e) {
          const Case& o = cases[(c + e + 1) % std::size(cases)];
          (void)search(kept_nodes_instance(2000 + 10 * round + e, o.objective), o.guide, o.direction, o.queue);
        }
        after = search(in, k.guide, k.direction, k.queue);
      });
      EXPECT_EQ(after, fresh);
    }
  }
}

// An expanded node that only its children (and the scheme) hold lets its front go (a sheet's
// chain of ancestors is one node per part): a beam search with a history per depth lets most of
// its best node's chain go and finds what it finds when every expanded node is held; a layout
// is still written from a chain of such nodes; and such a node asked for its children again is
// refused rather than expanded from a front it no longer has.
TEST(BranchingScheme, ExpandedNodesOnlyTheirChildrenHoldLetTheirFrontsGo) {
  const Objective objectives[] = {Objective::Knapsack, Objective::BinPackingWithLeftovers, Objective::BinPacking};
  int long_chains = 0;
  for (std::uint64_t seed = 0; seed < 8; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    const Instance in = kept_nodes_instance(5000 + seed, objectives[seed % std::size(objectives)]);
    const auto guide = static_cast<std::int16_t>(seed % 6);
    const auto direction = static_cast<std::int32_t>(seed % 3);
    Release let_go{true, false};
    Release held{true, true};
    const Found found = on_fresh_thread_result([&] { return search(in, guide, direction, 32, &let_go); });
    const Found found_held = on_fresh_thread_result([&] { return search(in, guide, direction, 32, &held); });
    EXPECT_EQ(found, found_held);
    EXPECT_EQ(held.released, 0);
    // (A best node of the bin-packing objectives is a whole layout, which these may not find.)
    if (let_go.chain >= 4) {
      ++long_chains;
      EXPECT_GE(2 * let_go.released, let_go.chain) << let_go.released << " of " << let_go.chain;
    }

    // One child after another, the first each time: every ancestor of the last node expanded
    // lets its front go, and the layout is the one of the same path with every node held.
    BranchingScheme::Parameters sp;
    sp.guide_id = guide;
    sp.direction = direction;
    BranchingScheme walked(in, sp);
    BranchingScheme kept(in, sp);
    BranchingScheme::NodePtr node = walked.root();
    std::vector<BranchingScheme::NodePtr> path{kept.root()};
    for (;;) {
      const std::vector<BranchingScheme::NodePtr> kids = walked.children(node);
      const std::vector<BranchingScheme::NodePtr> kept_kids = kept.children(path.back());
      ASSERT_EQ(kids.size(), kept_kids.size());
      if (kids.empty()) break;
      node = kids[0];
      path.push_back(kept_kids[0]);
    }
    ASSERT_GE(path.size(), 4U);
    EXPECT_FALSE(node->front_released);
    std::size_t depth = 0;
    for (const BranchingScheme::Node* m = node->parent.get(); m != nullptr; m = m->parent.get(), ++depth) {
      EXPECT_TRUE(m->front_released) << depth;
      EXPECT_EQ(m->front.capacity(), 0U) << depth;
    }
    for (const BranchingScheme::NodePtr& m : path) EXPECT_FALSE(m->front_released);
    EXPECT_EQ(walked.to_solution(node).bins().size(), kept.to_solution(path.back()).bins().size());
    const auto items = [](const Solution& s) {
      std::vector<std::tuple<ItemTypeId, Length, Length, bool>> out;
      for (const SolutionBin& bin : s.bins()) {
        for (const SolutionItem& item : bin.items) {
          out.emplace_back(item.item_type_id, item.bl_corner.x, item.bl_corner.y, item.rotate);
        }
      }
      return out;
    };
    EXPECT_EQ(items(walked.to_solution(node)), items(kept.to_solution(path.back())));

    // The same layout as fixed items: the root's chain keeps only their placements.
    const Solution fixed = walked.to_solution(node);
    BranchingScheme::Parameters fixed_sp = sp;
    fixed_sp.fixed_solution = &fixed;
    BranchingScheme replay(in, fixed_sp);
    const BranchingScheme::NodePtr fixed_root = replay.root();
    EXPECT_FALSE(fixed_root->front.empty());
    std::size_t chain = 0;
    for (const BranchingScheme::Node* m = fixed_root->parent.get(); m != nullptr; m = m->parent.get(), ++chain) {
      EXPECT_TRUE(m->front_released) << chain;
      EXPECT_EQ(m->front.capacity(), 0U) << chain;
    }
    EXPECT_GE(chain, path.size() - 2);
    auto replayed = items(replay.to_solution(fixed_root));
    auto given = items(fixed);
    std::sort(replayed.begin(), replayed.end());
    std::sort(given.begin(), given.end());
    EXPECT_EQ(replayed, given);
    const BranchingScheme::NodePtr released_node = node->parent->parent;
    EXPECT_THROW(walked.children(released_node), std::logic_error);
    EXPECT_THROW(walked.insertions(released_node), std::logic_error);
  }
  EXPECT_GE(long_chains, 3);
}

// What a scheme's nodes hold (`nodes_memory`) is what the heap holds for them once a search with
// a history per depth has run (the scheme, on a fresh thread, takes no nodes over); the next
// scheme on the thread starts with what the first left it; and a search ended on the reading
// stops within that memory with a layout.
TEST(BranchingScheme, NodesMemoryFollowsWhatTheNodesHoldAndEndsASearchWithALayout) {
  if (platform::testing::kUnderAddressSanitizer || platform::testing::kUnderThreadSanitizer)
    GTEST_SKIP() << "a sanitizer's allocator counts its heap its own way";
  InstanceBuilder ib;
  ib.set_objective(Objective::Knapsack);
  ib.add_bin_type(1000, 1000);
  std::mt19937_64 rng(11);
  for (int j = 0; j < 12; ++j) {
    const ItemTypeId id = ib.add_item_type(20 + static_cast<Length>(rng() % 100),
                                           20 + static_cast<Length>(rng() % 100), j % 3 == 0);
    ib.set_item_type_copies(id, 30);
  }
  const Instance in = ib.build();
  treesearch::IterativeBeamSearch2Parameters<BranchingScheme> p;
  p.verbosity_level = 0;
  p.record_json = false;
  p.maximum_size_of_the_solution_pool = 1;
  p.minimum_size_of_the_queue = 1;
  p.maximum_size_of_the_queue = 64;
  p.growth_factor = 2;
  p.maximum_number_of_nodes_expanded = 20000;
  p.global_history = false;
  BranchingScheme::Parameters sp;
  sp.guide_id = 4;
  on_fresh_thread([&] {
    const std::size_t heap_at_start = mallinfo2().uordblks;
    std::uint64_t whole_memory = 0;
    std::int64_t whole_expanded = 0;
    {
    BranchingScheme whole(in, sp);
    const std::size_t heap_before = mallinfo2().uordblks;
    std::uint64_t read = 0;  // the most the search read while it ran
    p.timer.end_callback = [&] {
      read = std::max(read, whole.nodes_memory());
      return false;
    };
    const auto all = treesearch::iterative_beam_search_2(whole, p);
    // What the search itself held (queues, histories) is given back by now: what is left is
    // the scheme's nodes, their lists and the lists of them.
    const double held = static_cast<double>(mallinfo2().uordblks - heap_before);
    ASSERT_GT(all.number_of_nodes_expanded, 1000);
    EXPECT_GT(read, 0U);
    EXPECT_GT(static_cast<double>(whole.nodes_memory()), 0.7 * held);
    EXPECT_LT(static_cast<double>(whole.nodes_memory()), 1.3 * held);
    whole_memory = whole.nodes_memory();
    whole_expanded = all.number_of_nodes_expanded;
    }
    // What the ended scheme (and the search's output) left on the heap: the nodes it keeps for
    // the next scheme on the thread.
    const double left = static_cast<double>(mallinfo2().uordblks - heap_at_start);

    // Ended once the nodes hold a tenth of what the whole search's did more than they held
    // to begin with.
    BranchingScheme cut(in, sp);
    ASSERT_GT(left, 0.0);
    EXPECT_GT(static_cast<double>(cut.nodes_memory()), 0.7 * left);
    EXPECT_LT(static_cast<double>(cut.nodes_memory()), 1.3 * left);
    const std::uint64_t budget = cut.nodes_memory() + whole_memory / 10;
    bool over = false;
    p.timer.end_callback = [&] { return over = over || cut.nodes_memory() > budget; };
    const auto ended = treesearch::iterative_beam_search_2(cut, p);
    EXPECT_TRUE(over);
    EXPECT_LT(ended.number_of_nodes_expanded, whole_expanded);
    const Solution s = cut.to_solution(ended.solution_pool.best());
    EXPECT_GT(s.number_of_items(), 0);
    EXPECT_TRUE(s.feasible());
  });
}

// A child of the last call passed by reference into the list that call returned: the call
// reuses that list's slots, the one holding its parent among them, and must still expand the
// node it was given, as a scheme handing out whole children does.
TEST(BranchingScheme, ScreenedChildrenOfAChildInTheLastListExpandsThatChild) {
  const Objective objectives[] = {Objective::Knapsack, Objective::BinPackingWithLeftovers, Objective::BinPacking};
  for (std::uint64_t seed = 0; seed < 6; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    const Instance in = kept_nodes_instance(3000 + seed, objectives[seed % std::size(objectives)]);
    BranchingScheme::Parameters sp;
    sp.guide_id = static_cast<std::int16_t>(seed % 6);
    sp.direction = static_cast<std::int32_t>(seed % 2);
    BranchingScheme whole(in, sp);
    BranchingScheme screened(in, sp);
    std::mt19937_64 rng(seed);
    BranchingScheme::NodePtr node_w = whole.root();
    const std::vector<BranchingScheme::NodePtr>* kids_s = &screened.screened_children(screened.root());
    std::size_t depth = 0;
    for (;;) {
      const std::vector<BranchingScheme::NodePtr> kids_w = whole.children(node_w);
      ASSERT_EQ(kids_s->size(), kids_w.size());
      if (kids_w.empty()) break;
      const std::size_t next = rng() % kids_w.size();
      const BranchingScheme::Node* parent = (*kids_s)[next].get();
      // Only the list holds it: nothing but the call itself keeps it alive.
      ASSERT_EQ((*kids_s)[next].use_count(), 1);
      node_w = kids_w[next];
      kids_s = &screened.screened_children((*kids_s)[next]);
      ++depth;
      ASSERT_EQ(kids_s->size(), whole.children(node_w).size());
      const std::vector<BranchingScheme::NodePtr> expected = whole.children(node_w);
      for (std::size_t c = 0; c < kids_s->size(); ++c) {
        SCOPED_TRACE(c);
        screened.keep_screened_child((*kids_s)[c]);
        const BranchingScheme::Node& s = *(*kids_s)[c];
        const BranchingScheme::Node& w = *expected[c];
        EXPECT_EQ(s.parent.get(), parent);
        EXPECT_EQ(s.parent->number_of_items, node_w->number_of_items);
        EXPECT_EQ(s.item_type_id, w.item_type_id);
        EXPECT_EQ(s.x, w.x);
        EXPECT_EQ(s.y, w.y);
        EXPECT_EQ(s.profit, w.profit);
        EXPECT_EQ(s.waste, w.waste);
        EXPECT_EQ(s.guide, w.guide);
        EXPECT_EQ(s.item_copies, w.item_copies);
        ASSERT_EQ(s.front.size(), w.front.size());
        for (std::size_t i = 0; i < w.front.size(); ++i) {
          EXPECT_EQ(s.front[i].xe, w.front[i].xe);
          EXPECT_EQ(s.front[i].ys, w.front[i].ys);
        }
      }
    }
    EXPECT_GT(depth, 2U);
  }
}

}  // namespace
