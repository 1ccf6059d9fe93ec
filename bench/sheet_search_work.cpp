// Where the sheet search's work goes on the single-stock orders of bench_refined_solver (same
// orders, seed and 10 s limit): engine iterations, candidate evaluations, adopted layouts, stop
// reasons, native calls and nodes, work units used against the limit, budget rejections, and
// the wall time of the solve.
#include <benchmark/benchmark.h>

#include "../nesting_refined/tests/support.hpp"
#include "refined_solves.hpp"
#include "nesting_refined/solver.hpp"

namespace {

namespace nr = nesting_refined;

// Solves one order through the shared loop and turns the outcome into counters. Apart from
// wall_ms, which is averaged over the iterations, the figures come from the last solve alone.
void solve(benchmark::State& state, std::uint32_t parts, nr::SolveProfile profile) {
  // With the stock type count fixed at 1 this is the seed formula of the refined-solver bench, so
  // 100 parts give seed 1701 in both and the two benches' figures can be set side by side. Change
  // both together.
  const auto order = nr::test::random_order(
      {.seed = 1000 + parts * 7 + 1, .part_count = parts, .stock_types = 1, .rotation = true, .kerf = 2, .margin = 5});
  // A failed solve leaves last empty and has already marked the state as skipped, so no counters
  // are set for it.
  const auto solves = bench_refined::solve_each_iteration(state, order, profile, true);
  if (!solves.last) return;
  const auto& last = solves.last;
  const double wall_ms = solves.wall_ms;
  const auto& s = last->search_stats;
  const auto& d = last->diagnostics;
  auto& c = state.counters;
  c["wall_ms"] = wall_ms / static_cast<double>(state.iterations());
  c["sheets"] = static_cast<double>(last->refined.metrics.used_sheet_count);
  c["base_sheets"] = static_cast<double>(last->baseline.metrics.used_sheet_count);
  c["iterations"] = static_cast<double>(s.iterations);
  c["cand_evals"] = static_cast<double>(s.candidate_evaluations);
  c["evals"] = static_cast<double>(s.evaluations[0] + s.evaluations[1] + s.evaluations[2]);
  c["adopted"] = static_cast<double>(last->feasible_evaluations);
  // Raw positions in the array that the refined-solver bench indexes through EngineStopReason;
  // they have to keep step with the order of that enum.
  c["stop_deadline"] = static_cast<double>(s.stops_by_reason[2]);
  c["stop_iter"] = static_cast<double>(s.stops_by_reason[3]);
  c["stop_evals"] = static_cast<double>(s.stops_by_reason[4]);
  c["knap_calls"] = static_cast<double>(d.native_knapsack_calls);
  c["knap_nodes"] = static_cast<double>(d.native_knapsack_nodes);
  c["work_used"] = static_cast<double>(d.native_work_used);
  c["work_limit"] = static_cast<double>(d.native_work_limit);
  c["rejected"] = static_cast<double>(d.native_budget_rejections);
  // Nanoseconds to milliseconds: 2,500,000 becomes 2.5.
  c["improve_ms"] = static_cast<double>(s.local_phase_nanos) / 1e6;
  c["guided_ms"] = static_cast<double>(s.guided_step_nanos) / 1e6;
  c["setup_ms"] = static_cast<double>(s.setup_nanos) / 1e6;
  c["loop_ms"] = static_cast<double>(s.loop_stage_nanos) / 1e6;
  state.SetLabel(std::string(nr::profile_name(profile)) + (last->sheet_search ? " sheet path" : " engine path"));
}

void register_all() {
  for (std::uint32_t parts : {100u, 200u, 500u})
    for (auto profile : {nr::SolveProfile::quick, nr::SolveProfile::standard, nr::SolveProfile::strong}) {
      const std::string name = "SheetSearchWork/parts:" + std::to_string(parts) + "/" + std::string(nr::profile_name(profile));
      // The lambda captures by value because it runs after register_all has returned and its loop
      // variables are gone.
      benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) { solve(s, parts, profile); })
          ->Iterations(1)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
}

// The comma expression runs the registration during static initialisation, before the benchmark
// run starts, and yields 0 for the constant.
const int registered = (register_all(), 0);

}  // namespace
