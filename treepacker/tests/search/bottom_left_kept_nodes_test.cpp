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

}  // namespace
