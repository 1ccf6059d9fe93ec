// A bottom-left scheme takes the nodes the schemes that ended before it on its thread left: its
// searches must find what a scheme on a fresh thread (which takes none) finds, whatever the
// instances those earlier schemes searched.
#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <tuple>
#include <vector>

#include "../support/noting_bottom_left.hpp"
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

Found search(const Instance& in, std::int16_t guide, std::int32_t direction, std::int64_t queue) {
  BranchingScheme::Parameters sp;
  sp.guide_id = guide;
  sp.direction = direction;
  sp.group_mode = 1;
  BranchingScheme bottom_left(in, sp);
  std::vector<std::int64_t> seen;
  NotingScheme scheme{&bottom_left, &seen};
  treesearch::IterativeBeamSearch2Parameters<NotingScheme> p;
  p.verbosity_level = 0;
  p.record_json = false;
  p.maximum_size_of_the_queue = queue;
  const auto out = treesearch::iterative_beam_search_2(scheme, p);
  std::vector<std::int64_t> layout;
  const Solution best = bottom_left.to_solution(out.solution_pool.best());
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
