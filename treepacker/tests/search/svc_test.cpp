// The sequential value correction over a plain bottom-left subproblem solver.
#include <gtest/gtest.h>

#include <cmath>

#include "../support/placement_check.hpp"
#include "treepacker/rectangle/branching_scheme.hpp"
#include "treepacker/sequential_value_correction.hpp"
#include "treesearch/iterative_beam_search_2.hpp"

namespace {

using namespace treepacker::rectangle;
using treepacker::Objective;
using Pool = treepacker::SolutionPool<Solution>;
using Params = treepacker::SequentialValueCorrectionParameters<Solution>;

// The subproblem solver handed to the correction: it searches the sub-instance with a small beam,
// turns the best node into a solution and returns it in a pool of its own. The guide follows the
// subproblem's objective, which need not be that of the outer instance.
Pool solve_with_beam(const Instance& sub) {
  BranchingScheme::Parameters sp;
  sp.group_mode = 1;
  sp.guide_id = sub.objective() == Objective::Knapsack ? 4 : 0;
  BranchingScheme scheme(sub, sp);
  treesearch::IterativeBeamSearch2Parameters<BranchingScheme> p;
  p.verbosity_level = 0;
  p.maximum_size_of_the_queue = 8;
  auto out = treesearch::iterative_beam_search_2(scheme, p);
  Pool pool(sub, 1);
  pool.add(scheme.to_solution(out.solution_pool.best()), "beam");
  return pool;
}

auto run(const Instance& in, const Params& p) {
  std::function<Pool(const Instance&)> solver = solve_with_beam;
  return treepacker::sequential_value_correction<Instance, InstanceBuilder, Solution>(in, solver, p);
}

// Five 5x5 and three 3x7 items cover 5*25 + 3*21 = 188 against 100 per bin, so a full packing
// needs at least two bins.
Instance leftovers(std::int64_t bins) {
  InstanceBuilder b;
  b.set_objective(Objective::BinPackingWithLeftovers);
  b.set_bin_type_copies(b.add_bin_type(10, 10), bins);
  b.set_item_type_copies(b.add_item_type(5, 5, false), 5);
  b.set_item_type_copies(b.add_item_type(3, 7, false), 3);
  return b.build();
}

TEST(SequentialValueCorrection, NoItemTypesReturnsAtOnce) {
  InstanceBuilder b;
  b.add_bin_type(10, 10);
  Instance in = b.build();
  Params p;
  p.maximum_number_of_iterations = 3;
  auto out = run(in, p);
  EXPECT_EQ(out.number_of_iterations, 0);
  EXPECT_EQ(out.solution_pool.best().number_of_bins(), 0);
}

// The instance has two item types, so one price is a wrong count, and two prices with a zero among
// them are a wrong value.
TEST(SequentialValueCorrection, InitialPricesAreChecked) {
  Instance in = leftovers(4);
  Params p;
  p.maximum_number_of_iterations = 1;
  p.initial_prices = {1.0};
  try {
    run(in, p);
    // Reached only when run returns normally; an exception of another type leaves the try block
    // and fails the test as well.
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "invalid SVC initial price count");
  }
  p.initial_prices = {1.0, 0.0};
  try {
    run(in, p);
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "invalid SVC initial price");
  }
  // The vector still holds the zero price rejected above, so it is cleared; no prices and no
  // iterations then give an empty solution, not an error.
  p.maximum_number_of_iterations = 0;
  p.initial_prices.clear();
  EXPECT_EQ(run(in, p).solution_pool.best().number_of_bins(), 0);
}

TEST(SequentialValueCorrection, PacksEveryItemSoundly) {
  Instance in = leftovers(6);
  Params p;
  p.maximum_number_of_iterations = 3;
  int calls = 0;
  p.iteration_callback = [&](const Solution&, const std::vector<double>& prices, bool completed) {
    ++calls;
    EXPECT_TRUE(completed);
    EXPECT_EQ(prices.size(), 2u);
  };
  auto out = run(in, p);
  const Solution& best = out.solution_pool.best();
  EXPECT_TRUE(best.feasible());
  EXPECT_EQ(best.number_of_items(), in.number_of_items());
  // Ties the hook to the reported count: an iteration without a call, or a call too many, shows
  // here.
  EXPECT_EQ(calls, out.number_of_iterations);
  EXPECT_FALSE(out.patterns.empty());
  std::vector<placement_check::ItemSpec> specs;
  for (const auto& it : in.item_types()) specs.push_back({it.x, it.y, it.oriented, it.copies});
  std::vector<placement_check::Placed> placed;
  // Equal bins are stored once with a number of copies, while the checker wants single bins.
  // Entries with 2 and 1 copies take positions 0, 1 and 2, and the items of the first are placed
  // twice.
  std::int32_t pos = 0;
  for (const auto& bin : best.bins()) {
    for (std::int64_t c = 0; c < bin.copies; ++c, ++pos) {
      for (const auto& it : bin.items) placed.push_back({pos, it.item_type_id, it.bl_corner.x, it.bl_corner.y, it.rotate});
    }
  }
  EXPECT_EQ(placement_check::check(10, 10, specs, placed), "");
}

// Four small items fill the bin for a profit of 400 while the big one brings 1, so a price formula
// that divides by the packed count would divide by zero.
TEST(SequentialValueCorrection, KnapsackPriceOfAnUnpackedTypeStaysFinite) {
  // The big item never fits beside the others' better value: its packed count is 0.
  InstanceBuilder b;
  b.set_objective(Objective::Knapsack);
  b.add_bin_type(10, 10);
  auto small = b.add_item_type(5, 5, false);
  b.set_item_type_copies(small, 4);
  b.set_item_type_profit(small, 100);
  auto big = b.add_item_type(10, 10, false);
  b.set_item_type_profit(big, 1);
  Instance in = b.build();
  Params p;
  p.maximum_number_of_iterations = 3;
  std::vector<std::vector<double>> seen;
  p.iteration_callback = [&](const Solution&, const std::vector<double>& prices, bool) {
    seen.push_back(prices);
  };
  run(in, p);
  // Without a recorded price vector the loops below would pass without checking anything.
  ASSERT_FALSE(seen.empty());
  for (const auto& prices : seen) {
    for (double v : prices) EXPECT_TRUE(std::isfinite(v)) << v;
  }
}

TEST(SequentialValueCorrection, StopCallsTheHookUncompleted) {
  Instance in = leftovers(6);
  Params p;
  p.maximum_number_of_iterations = 5;
  p.timer.end_callback = [] { return true; };
  // Starts as true, so the final check holds only if the hook really ran and reported false.
  bool completed_seen = true;
  int calls = 0;
  p.iteration_callback = [&](const Solution&, const std::vector<double>&, bool completed) {
    ++calls;
    completed_seen = completed;
  };
  auto out = run(in, p);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(completed_seen);
  EXPECT_EQ(out.number_of_iterations, 0);
}

}  // namespace
