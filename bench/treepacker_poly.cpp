// Polygon tree search on the random polygon generator's presets: nodes expanded per second of
// one candidate search from the root (beam 16), and the bins of the best layout of that search
// and of one value-correction pass.
#include <benchmark/benchmark.h>

#include <string>

#include "nesting_irregular/random_factory.hpp"
#include "nesting_irregular/treepacker.hpp"
#include "treepacker_geometry/poly_native.h"

namespace {

// Generates and serialises a project; a failure in either step gives an empty string, which the
// callers pass on to tpg_poly_new_session and then check its result for null.
std::string instance_text(nesting_irregular::RandomFactoryPreset preset) {
  nesting_irregular::IrregularRandomOptions options;
  options.preset = preset;
  auto project = nesting_irregular::generate_random_irregular_project(options);
  if (!project) return {};
  // Indexing needs at least one stock entry in the generated project. The cost has to be set
  // before the next call, which writes the project as it then stands.
  project->stock[0].cost_micros = 1000;
  auto instance = nesting_irregular::write_treepacker_irregular_instance(*project);
  if (!instance) return {};
  return platform::json_value_text(*instance);
}

void candidate_search(benchmark::State& state, nesting_irregular::RandomFactoryPreset preset) {
  const std::string text = instance_text(preset);
  NativePolygonSession* session = tpg_poly_new_session(text.data(), text.size(), 0.01);
  if (session == nullptr) {
    // Reports the session error and returns before the timing loop is entered, so no counters are
    // set.
    state.SkipWithError(tpg_poly_last_error());
    return;
  }
  // The scheme is built on first use; build it before timing the searches.
  tpg_poly_free_node(tpg_poly_session_root(session, 0));
  // Nodes add up over the iterations because they become a rate; bins is overwritten and ends as
  // the last iteration's figure, not the smallest one.
  std::int64_t nodes = 0;
  std::int32_t bins = 0;
  for (auto _ : state) {
    // A new root is made and freed in each iteration, so both fall within the measured time.
    NativePolygonNode* root = tpg_poly_session_root(session, 0);
    NativePolygonSearchStats stats{};
    NativePolygonChildren* list =
        tpg_poly_candidate_search(root, 1 << 20, NativePolygonSearchRequest{16, 0, 1, 0.01}, nullptr, nullptr,
                                  &stats, 4);
    nodes += stats.nodes_expanded;
    bins = stats.best_bins;
    tpg_poly_free_children(list);
    tpg_poly_free_node(root);
  }
  // kIsRate divides the total by the measured time: 3 iterations of 5000 nodes in 0.5 s together
  // show 30000 per second.
  state.counters["nodes_per_second"] = benchmark::Counter(static_cast<double>(nodes), benchmark::Counter::kIsRate);
  state.counters["best_bins"] = bins;
  tpg_poly_free_session(session);
}

// Differs from candidate_search in that nothing is built ahead of the loop, so whatever the
// session sets up on first use is timed in the first iteration.
void sequential_search(benchmark::State& state, nesting_irregular::RandomFactoryPreset preset) {
  const std::string text = instance_text(preset);
  NativePolygonSession* session = tpg_poly_new_session(text.data(), text.size(), 0.01);
  if (session == nullptr) {
    state.SkipWithError(tpg_poly_last_error());
    return;
  }
  std::int64_t nodes = 0;
  std::int32_t bins = 0;
  for (auto _ : state) {
    NativePolygonSearchStats stats{};
    // Works on the session itself, so there is no root to create or free; the beam is 8 here
    // against 16 above.
    NativePolygonResult* result = tpg_poly_sequential_candidate_search(
        session, NativePolygonSearchRequest{8, 0, 1, 0.01}, nullptr, nullptr, &stats, 4, nullptr, 0);
    nodes += stats.nodes_expanded;
    bins = stats.best_bins;
    tpg_poly_free_result(result);
  }
  state.counters["nodes_per_second"] = benchmark::Counter(static_cast<double>(nodes), benchmark::Counter::kIsRate);
  state.counters["best_bins"] = bins;
  tpg_poly_free_session(session);
}

using nesting_irregular::RandomFactoryPreset;
BENCHMARK_CAPTURE(candidate_search, small, RandomFactoryPreset::small)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(candidate_search, medium, RandomFactoryPreset::medium)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(candidate_search, large, RandomFactoryPreset::large)->Unit(benchmark::kMillisecond);
// The sequential search runs on the small and medium presets only.
BENCHMARK_CAPTURE(sequential_search, small, RandomFactoryPreset::small)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(sequential_search, medium, RandomFactoryPreset::medium)->Unit(benchmark::kMillisecond);

}  // namespace
