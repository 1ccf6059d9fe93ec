// The maximal-spaces scheme can complete the children of an expanded node on helper schemes, one
// thread each. A child's completion depends only on the child, and its id is handed out as if
// the children had been made one after another, so a search with helpers must make the same
// tree as one without, whichever nodes' children it shares: the same children with the same ids and completions, the same nodes
// counted, the same best layout, also when a node budget ends the search inside a node's
// children.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "treepacker/rectangle/blocks.hpp"
#include "treepacker/rectangle/branching_scheme_maximal_spaces.hpp"
#include "treesearch/iterative_beam_search.hpp"

using namespace treepacker::rectangle;
using MsScheme = BranchingSchemeMaximalSpaces;

namespace {

struct HelpersCase {
  const char* name;
  Length bin_min;     // sheet sides from bin_min to 2 × bin_min
  Length part_max;    // part sides from 3 to part_max
  int types;
  std::int32_t most_copies;
  bool soft_resource;  // a soft capacity some children pass (a penalty in their profit)
};

Instance helpers_order(const HelpersCase& hc, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  InstanceBuilder ib;
  ib.set_objective(treepacker::Objective::Knapsack);
  const Length bx = hc.bin_min + static_cast<Length>(rng() % static_cast<std::uint64_t>(hc.bin_min));
  const Length by = hc.bin_min + static_cast<Length>(rng() % static_cast<std::uint64_t>(hc.bin_min));
  const auto bin = ib.add_bin_type(bx, by);
  const ResourceId resource = hc.soft_resource ? ib.add_bin_type_resource(bin, 40, true, 3) : -1;
  for (int j = 0; j < hc.types; ++j) {
    const auto id = ib.add_item_type(3 + static_cast<Length>(rng() % static_cast<std::uint64_t>(hc.part_max - 2)),
                                     3 + static_cast<Length>(rng() % static_cast<std::uint64_t>(hc.part_max - 2)),
                                     rng() % 3 == 0);
    const auto copies = 1 + static_cast<std::int32_t>(rng() % static_cast<std::uint64_t>(hc.most_copies));
    ib.set_item_type_copies(id, copies);
    for (std::int32_t c = 0; resource != -1 && c < copies; ++c)
      ib.add_resource_consumption(bin, resource, id, c, static_cast<double>(rng() % 4));
  }
  return ib.build();
}

constexpr HelpersCase kCases[] = {
    {"small parts on a large sheet", 400, 40, 14, 12, false},
    {"few large parts", 120, 70, 6, 3, false},
    {"many types of one copy", 200, 50, 30, 1, false},
    {"a soft resource", 250, 45, 10, 6, true},
};

std::unique_ptr<MsScheme> scheme_for(const Instance& in, const std::vector<BlockLibrary>& libs) {
  return std::make_unique<MsScheme>(in, libs, MsScheme::reduced_length_tables(in),
                                    MsScheme::Parameters::from_values(MsScheme::kDefaultWeights));
}

void give_helpers(MsScheme& scheme, const Instance& in, const std::vector<BlockLibrary>& libs, int count) {
  std::vector<std::unique_ptr<MsScheme>> helpers;
  for (int h = 0; h < count; ++h) helpers.push_back(scheme_for(in, libs));
  scheme.set_helpers(std::move(helpers));
}

void expect_same_node(const MsScheme::Node& a, const MsScheme::Node& b) {
  EXPECT_EQ(a.id, b.id);
  ASSERT_EQ(a.insertions.size(), b.insertions.size());
  for (std::size_t k = 0; k < a.insertions.size(); ++k) {
    EXPECT_EQ(a.insertions[k].block_id, b.insertions[k].block_id);
    EXPECT_EQ(a.insertions[k].x, b.insertions[k].x);
    EXPECT_EQ(a.insertions[k].y, b.insertions[k].y);
  }
  ASSERT_EQ(a.completion.size(), b.completion.size());
  for (std::size_t k = 0; k < a.completion.size(); ++k) {
    EXPECT_EQ(a.completion[k].block_id, b.completion[k].block_id) << "step " << k;
    EXPECT_EQ(a.completion[k].x, b.completion[k].x) << "step " << k;
    EXPECT_EQ(a.completion[k].y, b.completion[k].y) << "step " << k;
  }
  EXPECT_EQ(a.profit, b.profit);
  EXPECT_EQ(a.completion_profit, b.completion_profit);
  EXPECT_EQ(a.item_copies, b.item_copies);
  EXPECT_EQ(a.candidate_blocks, b.candidate_blocks);
  EXPECT_EQ(a.spaces.size(), b.spaces.size());
}

// Down a few levels: every child of a prepared node (some asked for past the prepared ones)
// against the same child made alone; the next node followed differs from level to level.
void walk_alike(MsScheme& alone, MsScheme& together, std::uint64_t seed, std::size_t& compared) {
  std::mt19937_64 walk(seed * 31);
  MsScheme::NodePtr a = alone.root();
  MsScheme::NodePtr b = together.root();
  for (int depth = 0; depth < 6 && a && b; ++depth) {
    SCOPED_TRACE(depth);
    together.prepare_children(b, 2 + static_cast<std::int64_t>(walk() % 12));
    const std::size_t follow = walk() % 5;
    MsScheme::NodePtr next_a, next_b;
    for (std::size_t i = 0;; ++i) {
      MsScheme::NodePtr ca = alone.next_child(a);
      MsScheme::NodePtr cb = together.next_child(b);
      ASSERT_EQ(ca == nullptr, cb == nullptr);
      ASSERT_EQ(alone.children_exhausted(a), together.children_exhausted(b));
      if (!ca) break;
      SCOPED_TRACE(i);
      expect_same_node(*ca, *cb);
      ++compared;
      if (i == follow || !next_a) {
        next_a = ca;
        next_b = cb;
      }
    }
    a = next_a;
    b = next_b;
  }
}

// A beam search growing twice as wide each time up to 16, with one history for all depths.
treesearch::IterativeBeamSearchParameters<MsScheme> growing_search() {
  treesearch::IterativeBeamSearchParameters<MsScheme> p;
  p.verbosity_level = 0;
  p.maximum_size_of_the_solution_pool = 1;
  p.minimum_size_of_the_queue = 1;
  p.maximum_size_of_the_queue = 16;
  p.growth_factor = 2;
  p.global_history = true;
  return p;
}

}  // namespace

TEST(MaximalSpacesHelpers, PreparedChildrenMatchChildrenMadeOneByOne) {
  std::size_t compared = 0;
  for (const HelpersCase& hc : kCases) {
    SCOPED_TRACE(hc.name);
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE(seed);
      const Instance in = helpers_order(hc, seed);
      const auto libs = build_blocks(in, 200);
      auto alone = scheme_for(in, libs);
      auto together = scheme_for(in, libs);
      give_helpers(*together, in, libs, static_cast<int>(seed));
      together->set_sharing_threshold(std::chrono::nanoseconds(0));
      together->run_with_helpers([&] { walk_alike(*alone, *together, seed, compared); });
    }
  }
  EXPECT_GT(compared, 300U);
}

TEST(MaximalSpacesHelpers, SearchesWithHelpersMakeTheSameTree) {
  // Whole beam searches of growing width, with no budget and with node budgets that end them
  // inside a node's children, with one and with three helpers, sharing every node's children or
  // only long ones.
  std::size_t searches = 0, ended_by_budget = 0;
  for (const HelpersCase& hc : kCases) {
    SCOPED_TRACE(hc.name);
    for (std::uint64_t seed = 1; seed <= 2; ++seed) {
      SCOPED_TRACE(seed);
      const Instance in = helpers_order(hc, seed);
      const auto libs = build_blocks(in, 200);
      for (const std::int64_t budget : {std::int64_t{-1}, std::int64_t{37}, std::int64_t{250}}) {
        SCOPED_TRACE(budget);
        auto p = growing_search();
        p.maximum_number_of_nodes = budget;
        auto alone = scheme_for(in, libs);
        const auto plain = treesearch::iterative_beam_search(*alone, p);
        // Every node's children shared, and only those of nodes whose children take long.
        for (const auto& [helpers, share_from] :
             {std::pair{1, std::chrono::nanoseconds(0)}, std::pair{3, std::chrono::nanoseconds(0)},
              std::pair{3, std::chrono::nanoseconds(std::chrono::microseconds(20))}}) {
          SCOPED_TRACE(helpers);
          SCOPED_TRACE(share_from.count());
          auto together = scheme_for(in, libs);
          give_helpers(*together, in, libs, helpers);
          together->set_sharing_threshold(share_from);
          std::optional<treesearch::IterativeBeamSearchOutput<MsScheme>> searched;
          together->run_with_helpers([&] { searched.emplace(treesearch::iterative_beam_search(*together, p)); });
          const auto& out = *searched;
          EXPECT_EQ(out.number_of_nodes, plain.number_of_nodes);
          EXPECT_EQ(out.complete, plain.complete);
          EXPECT_EQ(out.maximum_size_of_the_queue, plain.maximum_size_of_the_queue);
          expect_same_node(*out.solution_pool.best(), *plain.solution_pool.best());
          const Solution sa = alone->to_solution(plain.solution_pool.best());
          const Solution sb = together->to_solution(out.solution_pool.best());
          EXPECT_EQ(sb.number_of_items(), sa.number_of_items());
          EXPECT_EQ(sb.profit(), sa.profit());
          ++searches;
        }
        if (budget != -1 && plain.number_of_nodes > budget) ++ended_by_budget;
      }
    }
  }
  EXPECT_EQ(searches, 72U);
  EXPECT_GT(ended_by_budget, 8U);
}

// What a scheme's nodes hold (`nodes_memory`) grows with the nodes a search makes and covers
// every child handed out, so that a search ended on it stops within its memory, with a layout.
TEST(MaximalSpacesHelpers, NodesMemoryFollowsTheNodesMadeAndEndsASearchWithALayout) {
  const Instance in = helpers_order(kCases[0], 1);
  const auto libs = build_blocks(in, 200);
  auto p = growing_search();

  auto whole = scheme_for(in, libs);
  std::uint64_t read = 0;  // the most the search read while it ran
  p.timer.end_callback = [&] {
    read = std::max(read, whole->nodes_memory());
    return false;
  };
  const auto all = treesearch::iterative_beam_search(*whole, p);
  ASSERT_GT(all.number_of_nodes, 100);
  // It only grows: what the search read last is at most what the scheme holds at the end.
  EXPECT_GT(read, 0U);
  EXPECT_GE(whole->nodes_memory(), read);

  // Ended once the nodes hold more than a tenth of what the whole search's did.
  auto cut = scheme_for(in, libs);
  const std::uint64_t budget = whole->nodes_memory() / 10;
  bool over = false;
  p.timer.end_callback = [&] { return over = over || cut->nodes_memory() > budget; };
  const auto ended = treesearch::iterative_beam_search(*cut, p);
  EXPECT_TRUE(over);
  EXPECT_LT(ended.number_of_nodes, all.number_of_nodes);
  const Solution s = cut->to_solution(ended.solution_pool.best());
  EXPECT_GT(s.number_of_items(), 0);
  EXPECT_TRUE(s.feasible());
}
