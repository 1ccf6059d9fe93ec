// Pinned layouts of the maximal-spaces tree search on larger fixed instances (tens of item
// copies, a defect, oriented and turnable items): the digest of the placed items and the node
// count. Speed-ups of the scheme must leave both alone.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "platform/fnv1a.hpp"
#include "treepacker/rectangle/blocks.hpp"
#include "treepacker/rectangle/branching_scheme_maximal_spaces.hpp"
#include "treesearch/iterative_beam_search.hpp"

namespace {

using namespace treepacker::rectangle;
using treepacker::Objective;
using MsScheme = BranchingSchemeMaximalSpaces;

// Each item property comes from one generator, drawn per type in the order width, height,
// orientation, copies. Adding, removing or reordering a single draw changes the items after it,
// and with them the pinned digests and node counts below.
Instance fixed_instance(std::uint64_t seed, int types, bool defect) {
  std::mt19937_64 rng(seed);
  InstanceBuilder b;
  b.set_objective(Objective::Knapsack);
  const auto bin = b.add_bin_type(2000, 1000);
  if (defect) b.add_defect(bin, 700, 300, 120, 90);
  std::uniform_int_distribution<int> side(40, 520);
  for (int t = 0; t < types; ++t) {
    const Length w = side(rng);
    const Length h = side(rng);
    const auto id = b.add_item_type(w, h, std::uniform_int_distribution<int>(0, 3)(rng) == 0);
    b.set_item_type_copies(id, std::uniform_int_distribution<int>(1, 9)(rng));
    // The exponent makes large items worth more per unit of area, so that profit does not simply
    // follow the area covered: a 100 by 100 item earns about 2.5 per unit, a 200 by 200 one about
    // 2.9.
    b.set_item_type_profit(id, std::pow(static_cast<double>(w * h), 1.1));
  }
  return b.build();
}

// Folds type, corner and turn of the placed items into one word, bin by bin in the solution's own
// order. The fold depends on that order, so the same layout listed in another sequence gives
// another digest.
std::uint64_t digest(const Solution& s) {
  std::uint64_t h = platform::kFnv1aOffset;
  for (const auto& bin : s.bins())
    for (const auto& it : bin.items) {
      h = platform::fnv1a_fold_word(h, static_cast<std::uint64_t>(it.item_type_id));
      h = platform::fnv1a_fold_word(h, static_cast<std::uint64_t>(it.bl_corner.x));
      h = platform::fnv1a_fold_word(h, static_cast<std::uint64_t>(it.bl_corner.y));
      h = platform::fnv1a_fold_word(h, it.rotate ? 1 : 0);
    }
  return h;
}

TEST(MaximalSpacesPinned, FixedInstancesGiveThePinnedLayouts) {
  struct Case {
    std::uint64_t seed;
    int types;
    bool defect;
    std::int64_t queue;
    std::uint64_t layout;
    std::int64_t nodes;
  };
  const Case cases[] = {
      {1, 12, false, 16, 0x15beb2c2edf76937ULL, 933},
      {2, 20, true, 16, 0x83bee95df768e88fULL, 1526},
      {3, 30, false, 8, 0x5297d5e688774e09ULL, 508},
      {4, 8, true, 64, 0x17425d13ca409aabULL, 4001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seed);
    const Instance in = fixed_instance(c.seed, c.types, c.defect);
    auto libs = build_blocks(in, 1024);
    MsScheme s(in, libs, MsScheme::reduced_length_tables(in), MsScheme::Parameters::from_values(MsScheme::kDefaultWeights));
    treesearch::IterativeBeamSearchParameters<MsScheme> p;
    p.verbosity_level = 0;
    p.maximum_size_of_the_queue = c.queue;
    // The fourth case counts 4001 nodes, one past this limit, so it pins where the limit cuts the
    // search; the other three stay well below it, at 508 to 1526 nodes.
    p.maximum_number_of_nodes = 4000;
    auto out = treesearch::iterative_beam_search(s, p);
    const Solution sol = s.to_solution(out.solution_pool.best());
    EXPECT_EQ(digest(sol), c.layout);
    EXPECT_EQ(out.number_of_nodes, c.nodes);
  }
}

// Greedy completions drop a candidate block once the copies it needs are gone or it would make
// the bin too heavy: every layout found keeps both, from the root's completion on, with light
// items (no weight drop), heavy ones (every block tested for weight) and a mix.
TEST(MaximalSpacesPinned, CompletionsKeepCopiesAndWeight) {
  // A bin covers 1500 * 900 = 1,350,000 units of area. At 1e-4 even a full bin weighs at most 135,
  // well under the maximum of 400, while at 1e-3 it could weigh 1350, so there the maximum can
  // bind before the area does.
  for (double per_area : {0.0, 1e-4, 1e-3}) {
    for (std::uint64_t seed : {5u, 6u}) {
      SCOPED_TRACE(::testing::Message() << "weight per area " << per_area << " seed " << seed);
      std::mt19937_64 rng(seed);
      InstanceBuilder b;
      b.set_objective(Objective::Knapsack);
      const auto bin = b.add_bin_type(1500, 900);
      const double maximum = 400.0;
      b.set_bin_type_maximum_weight(bin, maximum);
      std::uniform_int_distribution<int> side(30, 300);
      std::vector<double> weights;
      for (int t = 0; t < 25; ++t) {
        const Length w = side(rng);
        const Length h = side(rng);
        const auto id = b.add_item_type(w, h, t % 4 == 0);
        b.set_item_type_copies(id, std::uniform_int_distribution<int>(1, 6)(rng));
        b.set_item_type_profit(id, static_cast<double>(w * h));
        // With seed 6 the odd types weigh a tenth of what their area gives, which makes the mix;
        // the condition groups as (seed == 6 && t % 2).
        weights.push_back(per_area * static_cast<double>(w * h) * (seed == 6 && t % 2 ? 0.1 : 1.0));
        b.set_item_type_weight(id, weights.back());
      }
      const Instance in = b.build();
      auto libs = build_blocks(in, 1024);
      MsScheme s(in, libs, MsScheme::reduced_length_tables(in),
                 MsScheme::Parameters::from_values(MsScheme::kDefaultWeights));
      // Adds the weight up from the test's own list and not from a total kept by the solution, so
      // that a wrong total cannot hide an overload.
      auto check = [&](const Solution& sol) {
        double weight = 0;
        for (ItemTypeId j = 0; j < in.number_of_item_types(); ++j) {
          EXPECT_LE(sol.item_copies(j), in.item_type(j).copies) << "item type " << j;
          weight += weights[static_cast<std::size_t>(j)] * sol.item_copies(j);
        }
        EXPECT_LE(weight, maximum * (1 + 1e-9));
        EXPECT_TRUE(sol.feasible());
        EXPECT_GT(sol.number_of_items(), 0);
      };
      // The root has no block placed yet, so the items in this solution come from its greedy
      // completion, before any search has run.
      check(s.to_solution(s.root()));
      treesearch::IterativeBeamSearchParameters<MsScheme> p;
      p.verbosity_level = 0;
      p.maximum_size_of_the_queue = 8;
      p.maximum_number_of_nodes = 600;
      auto out = treesearch::iterative_beam_search(s, p);
      check(s.to_solution(out.solution_pool.best()));
    }
  }
}

}  // namespace
