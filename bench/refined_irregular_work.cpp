// Fixed work of the refined polygon solver: solves of the polygon benchmark's orders on a clock
// that stands still and with fixed table keys, so every time box stays open and a solve ends on
// its evaluation budgets and iteration limits alone, doing the same work on any machine. Each
// benchmark prints one fingerprint of the layout and of the counters of that work (decodes,
// cache hits, engine evaluations and iterations, native calls): a faster build of the same
// searches must print the same value, beside the sheets and placed parts of the layout and of the
// solve's first layout. Orders by their index in the polygon benchmark
// (bench_polygon_orders), on the path the solve chooses and on the local path.
//
//   build/bench/bench_refined_irregular_work [--benchmark_filter=quick]
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "nesting_refined_irregular/solver.hpp"
#include "polygon_orders.hpp"

namespace {

namespace nri = nesting_refined_irregular;
using bench::Fingerprint;

nri::Instant still_clock() { return nri::Instant{} + std::chrono::hours(1000); }
std::uint64_t fixed_keys() { return 0x1234567890abcdefULL; }

void add_statistics(Fingerprint& f, const nri::IrregularRefinedOutput& out) {
  const auto& d = out.search_statistics;
  for (const std::uint64_t v :
       {d.decode_requests, d.decoder_evaluations, d.feasible_evaluations, d.state_cache_entries, d.state_cache_hits,
        d.equivalent_state_collapses, d.exact_collision_queries, d.exact_collision_pairs, d.native_geometry_candidates,
        d.native_guided_batches, d.native_work_used, d.native_tree_calls, d.native_sequential_calls,
        d.native_search_nodes, d.primary_certified_at_evaluation})
    f.add(v);
  const auto& e = out.engine_report;
  f.add(e.iterations);
  for (const auto v : e.evaluations) f.add(v);
  f.add(out.best_evaluation.used_sheet_count);
  f.add(out.best_evaluation.utilization_ppm);
  f.add(static_cast<std::uint64_t>(out.best_evaluation.waste_area_twice));
}

void solve(benchmark::State& state, const std::string& name, std::size_t index, nri::RefinedProfile profile,
           bool local) {
  const auto order = bench_polygon::make_order(index);
  if (!order) {
    state.SkipWithError("no order");
    return;
  }
  nri::IrregularSolveOptions options{&still_clock, &fixed_keys};
  if (local) options.path = nri::IrregularSolvePath::Local;
  Fingerprint f;
  std::uint64_t decodes = 0;
  std::string label;
  std::string sheets;
  double wall_ms = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto out = nri::solve_refined_irregular(order->project, profile, 2026, nullptr, nullptr, nullptr, nullptr,
                                            std::nullopt, nullptr, options);
    wall_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!out) {
      state.SkipWithError(out.error().message().c_str());
      return;
    }
    bench_polygon::add_layout(f, out->refined_layout.result);
    add_statistics(f, *out);
    decodes = out->search_statistics.decoder_evaluations;
    label = out->refined_layout.result.decoder;
    const auto& first = out->initial_layout.result.metrics;
    const auto& final = out->refined_layout.result.metrics;
    sheets = "sheets " + std::to_string(final.used_sheet_count) + " placed " + std::to_string(final.placed_part_count) +
             " (first layout " + std::to_string(first.used_sheet_count) + " and " +
             std::to_string(first.placed_part_count) + ")";
  }
  state.counters["wall_ms"] = wall_ms / static_cast<double>(state.iterations());
  state.counters["decodes"] = static_cast<double>(decodes);
  std::printf("%s fingerprint %016llx decodes %llu %s %s\n", name.c_str(), static_cast<unsigned long long>(f.h),
              static_cast<unsigned long long>(decodes), label.c_str(), sheets.c_str());
  std::fflush(stdout);
}

void register_all() {
  struct Case {
    std::size_t order;
    nri::RefinedProfile profile;
  };
  // Orders of 10, 24, 40, 60 and 100 parts (convex and concave, one and two stock types), quick,
  // and the smallest also standard; then the two orders of 80 parts, the slowest quick solves
  // of the polygon benchmark's orders of <= 100 parts, and the next slowest on the native path,
  // of 40 parts.
  const Case cases[] = {{0, nri::RefinedProfile::quick},  {1, nri::RefinedProfile::quick},
                        {2, nri::RefinedProfile::quick},  {3, nri::RefinedProfile::quick},
                        {5, nri::RefinedProfile::quick},  {0, nri::RefinedProfile::standard},
                        {4, nri::RefinedProfile::quick},  {13, nri::RefinedProfile::quick},
                        {11, nri::RefinedProfile::quick}};
  for (const auto& c : cases)
    for (const bool local : {false, true}) {
      const std::string name = "refined_irregular_work/o" + std::to_string(c.order) + "/" +
                               std::string(nri::profile_name(c.profile)) + (local ? "/local" : "/chosen");
      benchmark::RegisterBenchmark(name.c_str(), [name, c, local](benchmark::State& s) { solve(s, name, c.order, c.profile, local); })
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
    }
}

const int registered = (register_all(), 0);

}  // namespace
