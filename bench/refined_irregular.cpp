// The refined polygon solver on the generator's presets and a few concave orders, each with every
// profile and a fixed seed, under a 10 s deadline as a job with that limit would have, on both
// paths side by side (local geometry, and native geometry where the order allows it); and four
// parts of 4,000-vertex outlines (convex, and combs) under 2 s and 10 s deadlines, and of
// 15,000-vertex combs under 10 s, whose geometry once ran seconds past them. Counters: sheets
// and utilisation of the decoder baseline and of the refined layout, the area bound on the
// sheets, decoder evaluations, engine evaluations and iterations, native tree-search calls, the
// wall time of a solve and how far it ended past its deadline, and whether the layout came from
// the native path.
#include <benchmark/benchmark.h>

#include <chrono>

#include "../nesting_irregular/tests/core_fixture.hpp"
#include "../nesting_refined_irregular/tests/support.hpp"
#include "nesting_irregular/random_factory.hpp"
#include "nesting_refined_irregular/solver.hpp"

namespace {

namespace nri = nesting_refined_irregular;
using refined_irregular_test::concave_order;

nri::IrregularNestingProject generated(nesting_irregular::RandomFactoryPreset preset, std::uint64_t seed,
                                       std::optional<std::uint8_t> concave = std::nullopt) {
  nesting_irregular::IrregularRandomOptions o;
  o.preset = preset;
  o.seed = seed;
  o.concave_percent = concave;
  return *nesting_irregular::generate_random_irregular_project(o);
}

// Four copies of one outline in every quarter turn, on a sheet that holds them all.
nri::IrregularNestingProject large_outlines(std::vector<nesting_irregular::Point> outline, std::uint64_t side) {
  return core_test::project_with({core_test::stock("S", side, side)},
                                 {core_test::part("A", std::move(outline), 4, {0, 90000, 180000, 270000})});
}

void solve(benchmark::State& state, const nri::IrregularNestingProject& order, nri::RefinedProfile profile,
           nri::IrregularSolvePath path, int limit_s) {
  nri::IrregularSolveOptions options;
  options.path = path;
  std::optional<nri::IrregularRefinedOutput> last;
  double wall_ms = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto out = nri::solve_refined_irregular(order, profile, 17, nullptr, nullptr, nullptr, nullptr,
                                            nri::Clock::now() + std::chrono::seconds(limit_s), nullptr, options);
    wall_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!out) {
      state.SkipWithError(out.error().message().c_str());
      return;
    }
    last = std::move(*out);
  }
  const auto& base = last->initial_layout.result.metrics;
  const auto& best = last->best_evaluation;
  // The area bound from a problem built under the same limit (a large outline's untimed decode
  // would outlast the bench).
  auto problem = nri::build_irregular_refined_problem(order, nullptr, nullptr, std::chrono::seconds(limit_s),
                                                      std::nullopt, nullptr, false, {});
  state.counters["base_sheets"] = static_cast<double>(base.used_sheet_count);
  state.counters["ref_sheets"] = static_cast<double>(best.used_sheet_count);
  state.counters["lb_sheets"] = problem && (*problem)->sheet_lower_bound ? static_cast<double>(*(*problem)->sheet_lower_bound) : 0;
  state.counters["base_util_ppm"] = static_cast<double>(base.utilization_ppm);
  state.counters["ref_util_ppm"] = static_cast<double>(best.utilization_ppm);
  state.counters["parts"] = static_cast<double>(base.requested_part_count);
  state.counters["decodes"] = static_cast<double>(last->search_statistics.decoder_evaluations);
  const auto& st = last->engine_report;
  state.counters["engine_evals"] = static_cast<double>(st.evaluations[0] + st.evaluations[1] + st.evaluations[2]);
  state.counters["iters"] = static_cast<double>(st.iterations);
  const auto& diag = last->search_statistics;
  state.counters["native_calls"] = static_cast<double>(diag.native_tree_calls + diag.native_sequential_calls);
  state.counters["wall_ms"] = wall_ms / static_cast<double>(state.iterations());
  state.counters["past_limit_ms"] = std::max(0.0, wall_ms / static_cast<double>(state.iterations()) - 1000.0 * limit_s);
  // 1 when the layout came from the native path, 0 when a native solve handed the order to the local one.
  const std::string& label = last->refined_layout.result.decoder;
  state.counters["native_layout"] = label.ends_with("+treepacker_native_geometry") ? 1 : 0;
}

void register_all() {
  struct Named {
    const char* name;
    nri::IrregularNestingProject order;
    int limit_s = 10;
  };
  const Named orders[] = {
      {"preset_small", generated(nesting_irregular::RandomFactoryPreset::small, 1)},
      {"preset_medium", generated(nesting_irregular::RandomFactoryPreset::medium, 2)},
      {"preset_large", generated(nesting_irregular::RandomFactoryPreset::large, 3)},
      {"concave_fixture", concave_order()},
      {"concave_small", generated(nesting_irregular::RandomFactoryPreset::small, 4, 80)},
      {"concave_medium", generated(nesting_irregular::RandomFactoryPreset::medium, 5, 80)},
      {"convex_4000_outlines_2s", large_outlines(core_test::round_outline(4000, 10000000, 10000000, 10000000), 100000000), 2},
      {"convex_4000_outlines_10s", large_outlines(core_test::round_outline(4000, 10000000, 10000000, 10000000), 100000000), 10},
      {"comb_4000_outlines_2s", large_outlines(core_test::comb(1000), 20000), 2},
      {"comb_4000_outlines_10s", large_outlines(core_test::comb(1000), 20000), 10},
      {"comb_15000_outlines_10s", large_outlines(core_test::comb(3750), 75000), 10},
  };
  for (const auto& o : orders) {
    // The path choice prepares the order (seconds for a large outline): once per order.
    const bool native = nri::choose_irregular_path(o.order) == nri::IrregularSolvePath::Native;
    for (auto profile : {nri::RefinedProfile::quick, nri::RefinedProfile::standard, nri::RefinedProfile::strong})
      for (auto path : {nri::IrregularSolvePath::Local, nri::IrregularSolvePath::Native}) {
        if (path == nri::IrregularSolvePath::Native && !native) continue;
        const char* path_name = path == nri::IrregularSolvePath::Native ? "/native" : "/local";
        benchmark::RegisterBenchmark((std::string("refined_irregular/") + o.name + "/" +
                                      std::string(nri::profile_name(profile)) + path_name)
                                         .c_str(),
                                     [order = o.order, profile, path, limit = o.limit_s](benchmark::State& s) {
                                       solve(s, order, profile, path, limit);
                                     })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
      }
  }
}

const int registered = (register_all(), 0);

}  // namespace
