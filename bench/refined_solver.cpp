// The refined rectangle solver on a fixed set of generated orders (10 to 500 parts, one and
// three stock types), each with every profile and a fixed seed. One benchmark per order and
// profile; its counters give the sheets and cost of the best baseline and of the refined
// result, the primary lower bound, decoder evaluations per second and the wall time of the
// solve, and for the single-stock orders (which take the sheet search) its native knapsack calls
// and pattern-cache hits. Each solve has a 10 s time limit, as a job with that limit would; the
// orders of several stock types (which take the engine path) are also solved without one, and so
// are the single-stock orders under quick and standard.
#include <benchmark/benchmark.h>

#include "../nesting_refined/tests/support.hpp"
#include "refined_solves.hpp"
#include "nesting_core/lower_bound.hpp"
#include "nesting_refined/solver.hpp"

namespace {

namespace nr = nesting_refined;

void solve(benchmark::State& state, std::uint32_t parts, std::uint32_t stock_types, nr::SolveProfile profile,
           bool timed) {
  const auto order = nr::test::random_order({.seed = 1000 + parts * 7 + stock_types,
                                             .part_count = parts,
                                             .stock_types = stock_types,
                                             .rotation = true,
                                             .kerf = 2,
                                             .margin = 5});
  const auto bound = nesting_core::compute_primary_lower_bound(order);
  const auto solves = bench_refined::solve_each_iteration(state, order, profile, timed);
  if (!solves.last) return;
  const auto& last = solves.last;
  const double wall_ms = solves.wall_ms, evals = solves.decoder_evaluations;
  const double n = static_cast<double>(state.iterations());
  state.counters["base_sheets"] = static_cast<double>(last->baseline.metrics.used_sheet_count);
  state.counters["base_cost"] = static_cast<double>(last->baseline.metrics.material_cost_micros);
  state.counters["ref_sheets"] = static_cast<double>(last->refined.metrics.used_sheet_count);
  state.counters["ref_cost"] = static_cast<double>(last->refined.metrics.material_cost_micros);
  state.counters["lb_sheets"] = bound ? static_cast<double>(bound->used_sheet_count) : 0;
  state.counters["lb_cost"] = bound ? static_cast<double>(bound->material_cost_micros) : 0;
  state.counters["evals_per_s"] = wall_ms > 0 ? evals / (wall_ms / 1000.0) : 0;
  state.counters["wall_ms"] = wall_ms / n;
  // Single-stock orders take the sheet search: its native work next to the sheets.
  state.counters["sheet_path"] = last->sheet_search ? 1 : 0;
  state.counters["knapsack_calls"] = static_cast<double>(last->diagnostics.native_knapsack_calls);
  state.counters["cache_hits"] = static_cast<double>(last->diagnostics.native_pattern_cache_hits);
  // The engine path's work: iterations, evaluations, what ended the runs, and the geometry moves.
  const auto& st = last->search_stats;
  state.counters["iters"] = static_cast<double>(st.iterations);
  state.counters["engine_evals"] = static_cast<double>(st.evaluations[0] + st.evaluations[1] + st.evaluations[2]);
  state.counters["cand_evals"] = static_cast<double>(st.candidate_evaluations);
  using Stop = refined_engine::EngineStopReason;
  auto stops = [&](Stop r) { return static_cast<double>(st.stops_by_reason[static_cast<std::size_t>(r)]); };
  state.counters["stop_deadline"] = stops(Stop::Deadline);
  state.counters["stop_iter"] = stops(Stop::IterationLimit);
  state.counters["stop_budget"] = stops(Stop::EvaluationBudget);
  // The stall escalation: operator phases (partner recombination, repack, repair, kicks) and
  // restarts, and the recombination children they made.
  state.counters["op_phases"] = static_cast<double>(st.operator_phases);
  state.counters["restarts"] = static_cast<double>(st.restarts);
  state.counters["recomb"] = static_cast<double>(last->diagnostics.recombination_candidates_generated);
  // The only roads to another stock type under physical geometry: stock-choice edges (which
  // offer cheaper sheets only) and the random moves of kicks.
  state.counters["stock_edges"] = static_cast<double>(last->diagnostics.stock_choice_edges);
  state.counters["kick_moves"] = static_cast<double>(last->diagnostics.perturb_moves_applied);
  state.counters["phys_tried"] = static_cast<double>(last->diagnostics.physical_moves_attempted);
  state.counters["phys_ok"] = static_cast<double>(last->diagnostics.physical_moves_validated);
  // Where the evaluation budget goes: the moves the local improvement listed (each one it tries
  // costs one evaluation, also when it changes nothing, as a refused geometry action does), those
  // that changed the state and were evaluated, and those accepted.
  const auto& dg = last->diagnostics;
  state.counters["ls_moves"] = static_cast<double>(dg.local_search_moves_considered);
  state.counters["ls_changed"] = static_cast<double>(dg.local_search_full_decodes + dg.local_search_cache_reuses);
  state.counters["ls_accepted"] = static_cast<double>(dg.local_search_accepted_improvements);
  state.SetLabel(std::string(nr::profile_name(profile)) + (last->refined.validation.valid ? " valid" : " INVALID"));
}

void register_all() {
  for (std::uint32_t parts : {10u, 25u, 50u, 100u, 200u, 500u})
    for (std::uint32_t types : {1u, 3u})
      for (auto profile : {nr::SolveProfile::quick, nr::SolveProfile::standard, nr::SolveProfile::strong}) {
        const std::string name = "RefinedSolve/parts:" + std::to_string(parts) + "/stock:" + std::to_string(types) +
                                 "/" + std::string(nr::profile_name(profile));
        benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) { solve(s, parts, types, profile, true); })
            ->Iterations(1)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        // Without a time limit the engine path ends on its budgets alone and repeats exactly
        // (its short time boxes apply only under a deadline), whatever the machine's load. The
        // sheet search of the single-stock orders then runs its whole search too: up to two
        // minutes under quick and standard, several under strong, which is left out.
        if (types > 1 || profile != nr::SolveProfile::strong)
          benchmark::RegisterBenchmark((name + "/untimed").c_str(),
                                       [=](benchmark::State& s) { solve(s, parts, types, profile, false); })
              ->Iterations(1)
              ->UseRealTime()
              ->Unit(benchmark::kMillisecond);
      }
}

const int registered = (register_all(), 0);

}  // namespace
