// Rectangle tree search: nodes per second of the bottom-left and maximal-spaces schemes at
// several queue sizes and block limits, and one-sheet knapsack searches of 20, 50 and 200 items
// with the value found beside the area bound (profit = area, so the bound is the sheet area).
#include <benchmark/benchmark.h>

#include <random>

#include "treepacker/rectangle/blocks.hpp"
#include "treepacker/rectangle/branching_scheme.hpp"
#include "treepacker/rectangle/branching_scheme_maximal_spaces.hpp"
#include "treepacker_geometry/rect_native.h"
#include "treesearch/iterative_beam_search.hpp"
#include "treesearch/iterative_beam_search_2.hpp"

namespace {

using namespace treepacker::rectangle;

// Item copies with sides 50..400 on a 2500 x 1250 sheet, profit = area; fixed seed.
std::vector<NativeKnapsackItem> items_for(int copies_total) {
  // The constant seed gives the same list for the same copies_total, so separate benchmarks see
  // equal items. The standard fixes the engine's output but not the distribution's mapping, so
  // sizes can differ between standard libraries.
  std::mt19937_64 rng(2024);
  std::uniform_int_distribution<int> side(50, 400);
  std::vector<NativeKnapsackItem> out;
  int left = copies_total;
  while (left > 0) {
    // Clips the last type so that the copies add up to exactly copies_total: with 2 left and a
    // draw of 4, c is 2. The draw order of count, width, height decides all later items, so
    // reordering these lines changes the instance.
    int c = std::min(left, std::uniform_int_distribution<int>(1, 4)(rng));
    std::int64_t w = side(rng);
    std::int64_t h = side(rng);
    // Profit is per copy, not per type: a 100 x 200 item has 20000 however many copies it has. The
    // bound in BM_KnapsackSearch relies on profit being area.
    out.push_back(NativeKnapsackItem{w, h, c, 0, static_cast<double>(w * h)});
    left -= c;
  }
  return out;
}

// Puts the items of items_for into a builder with a single bin type; the id returned for each item
// type is what the copies and profit are attached to.
Instance instance_for(int copies_total) {
  InstanceBuilder b;
  b.set_objective(treepacker::Objective::Knapsack);
  b.add_bin_type(2500, 1250);
  for (const auto& it : items_for(copies_total)) {
    auto id = b.add_item_type(it.width, it.height, false);
    b.set_item_type_copies(id, it.copies);
    b.set_item_type_profit(id, it.profit);
  }
  return b.build();
}

void BM_BottomLeftNodes(benchmark::State& state) {
  Instance in = instance_for(50);
  std::int64_t nodes = 0;
  for (auto _ : state) {
    BranchingScheme::Parameters sp;
    sp.guide_id = 4;
    sp.group_mode = 1;
    // Built inside the loop, so the node rate includes the cost of setting up the scheme; the
    // instance is built once outside.
    BranchingScheme scheme(in, sp);
    treesearch::IterativeBeamSearch2Parameters<BranchingScheme> p;
    p.verbosity_level = 0;
    // Queue limit and growth factor follow the same argument: Arg(16) sets a limit of 16 and a
    // factor of 16.0.
    p.maximum_size_of_the_queue = state.range(0);
    p.growth_factor = static_cast<double>(state.range(0));
    p.global_history = false;
    auto out = treesearch::iterative_beam_search_2(scheme, p);
    // Counts nodes generated, while BM_MaximalSpacesNodes adds up number_of_nodes, so the two
    // rates come from different fields.
    nodes += out.number_of_nodes_generated;
    // Keeps the compiler from dropping a result that nothing else reads.
    benchmark::DoNotOptimize(out.solution_pool.best());
  }
  state.counters["nodes/s"] = benchmark::Counter(static_cast<double>(nodes), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BottomLeftNodes)->Arg(1)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond);

void BM_MaximalSpacesNodes(benchmark::State& state) {
  Instance in = instance_for(50);
  // The libraries and tables are made once before timing, so the rate covers the scheme and the
  // search; BM_BlockLibrary times library building by itself.
  const auto libraries = build_blocks(in, static_cast<std::int32_t>(state.range(1)));
  const auto tables = BranchingSchemeMaximalSpaces::reduced_length_tables(in);
  std::int64_t nodes = 0;
  for (auto _ : state) {
    BranchingSchemeMaximalSpaces scheme(
        in, libraries, tables,
        BranchingSchemeMaximalSpaces::Parameters::from_values(BranchingSchemeMaximalSpaces::kDefaultWeights));
    treesearch::IterativeBeamSearchParameters<BranchingSchemeMaximalSpaces> p;
    p.verbosity_level = 0;
    p.maximum_size_of_the_queue = state.range(0);
    p.growth_factor = static_cast<double>(state.range(0));
    auto out = treesearch::iterative_beam_search(scheme, p);
    nodes += out.number_of_nodes;
    benchmark::DoNotOptimize(out.solution_pool.best());
  }
  state.counters["nodes/s"] = benchmark::Counter(static_cast<double>(nodes), benchmark::Counter::kIsRate);
}
// Each pair is queue size, then block limit. Queue 16 runs at both limits and limit 1000 at two
// queue sizes, so either effect can be read with the other held still.
BENCHMARK(BM_MaximalSpacesNodes)
    ->Args({1, 100})
    ->Args({16, 100})
    ->Args({16, 1000})
    ->Args({64, 1000})
    ->Unit(benchmark::kMillisecond);

void BM_BlockLibrary(benchmark::State& state) {
  Instance in = instance_for(50);
  for (auto _ : state) {
    // Bin type 0 is the only one that instance_for adds.
    auto lib = build_bin_type_blocks(in, 0, static_cast<std::int32_t>(state.range(0)));
    benchmark::DoNotOptimize(lib.size());
  }
}
BENCHMARK(BM_BlockLibrary)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

// Through the entry point with the objective-dependent portfolio, as the sheet search calls it.
void BM_KnapsackSearch(benchmark::State& state) {
  // The list is kept for the whole benchmark because the placements found are valued through it
  // after each search.
  auto items = items_for(static_cast<int>(state.range(0)));
  NativeRectSession* session = tpg_rect_new_one_sheet_session(2500, 1250, items.data(), items.size(), 0, 1);
  NativeSearchRequest r{};
  r.mode = 0;
  r.queue_size = 64;
  r.maximal_spaces_queue_size = 64;
  r.width_schedule = 1;
  r.block_limit = 1000;
  double value = 0;
  for (auto _ : state) {
    NativeSearchStats stats{};
    NativeRectResult* res = tpg_rect_knapsack_search(session, &r, nullptr, nullptr, &stats);
    // The count sizes the buffer before the copy, and both calls must come before the result is
    // freed.
    std::vector<NativePlacement> p(tpg_rect_result_count(res));
    tpg_rect_copy_patterns(res, p.data(), p.size());
    // Starts from zero in each iteration, so the counter shows the last search and not a sum over
    // searches.
    value = 0;
    // Adds one copy's profit per placement, which requires item_type to be a position in items.
    for (const auto& q : p) value += items[static_cast<std::size_t>(q.item_type)].profit;
    tpg_rect_free_result(res);
  }
  double item_area = 0;
  for (const auto& it : items) item_area += it.profit * it.copies;
  // Neither the sheet nor the stock of items can be exceeded: items of 1000000 in total give a
  // bound of 1000000, while items of 10000000 are capped at the sheet's 3125000.
  const double bound = std::min(2500.0 * 1250.0, item_area);
  state.counters["value"] = value;
  state.counters["bound"] = bound;
  state.counters["value/bound"] = value / bound;
  tpg_rect_free_session(session);
}
BENCHMARK(BM_KnapsackSearch)->Arg(20)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace
