// The entry of the refined polygon solver: path choice, problem construction, the certified
// start, warm start, the engine search over the local problem, and the labelled outcome.
#include "nesting_refined_irregular/solver.hpp"

#include <algorithm>

#include "nesting_irregular/treepacker.hpp"
#include "nesting_irregular/working_set.hpp"
#include "nesting_refined_irregular/native/solve_path.hpp"
#include "platform/saturating.hpp"
#include "refined_engine/driver/profile_ladder.hpp"
#include "refined_engine/driver/progress_carry.hpp"
#include "refined_engine/engine.hpp"
#include "solve_errors.hpp"

namespace nesting_refined_irregular {

IrregularSolvePath choose_irregular_path(const IrregularNestingProject& project,
                                         const nesting_irregular::PreparedIrregularProject* prepared) {
  if (!nesting_irregular::check_treepacker_subset(project)) return IrregularSolvePath::Local;
  if (!nesting_irregular::write_treepacker_irregular_instance(project, prepared)) return IrregularSolvePath::Local;
  const std::uint64_t n = nesting_irregular::irregular_part_copy_count(project);
  if (n == 0 || n >= (std::uint64_t{1} << 31)) return IrregularSolvePath::Local;
  return IrregularSolvePath::Native;
}

namespace {

std::chrono::nanoseconds external_time(RefinedProfile p) {
  switch (p) {
    case RefinedProfile::quick: return std::chrono::milliseconds(250);
    case RefinedProfile::standard: return std::chrono::milliseconds(500);
    case RefinedProfile::strong: return std::chrono::seconds(1);
  }
  return std::chrono::milliseconds(250);
}

// The warm start's score: the metrics of its result, the waste figures and contacts of its analysis.
IrregularStateScore warm_score(const IrregularSolveResult& r, const IrregularPackingAnalysis& a) {
  return score_of_layout(IrregularDecodedLayout{a, r, {}, {}});
}

std::expected<IrregularRefinedOutput, IrregularRefinedError> solve_local(
    IrregularNestingProject project, RefinedProfile profile, std::uint64_t seed, const platform::Stop& stop,
    ProgressSink progress, const IrregularSolveResult* warm_start, const IrregularPackingAnalysis* warm_start_analysis,
    std::shared_ptr<const ExternalSolver> external_solver, const IrregularSolveOptions& options) {
  const std::uint64_t n = nesting_irregular::irregular_part_copy_count(project);
  const auto budget = time_budget(stop);
  const std::string project_id = project.id;
  auto built = build_irregular_refined_problem(std::move(project), stop.cancel, std::move(progress), budget,
                                               quick_limit(profile, n), warm_start, false,
                                               BuildOptions{options.clock, options.key_source, options.prepared, options.construction_decodes});
  if (!built) return std::unexpected(solve_error(built.error()));
  IrregularRefinedProblem& problem = **built;
  problem.external_solver = std::move(external_solver);
  problem.external_solver_time = external_time(profile);
  problem.observer_time_slice = external_time(profile);

  IrregularRefinedOutput out;
  out.time_budget = budget;
  const std::string p = std::string(profile_name(profile));
  const IrregularProblemState s0 = problem.initial_irregular_state();
  const IrregularStateScore e0 = problem.irregular_state_score(s0);

  if (problem.irregular_state_target_reached(s0)) {
    // The incumbent: the initial layout, or the selected baseline's where that ranks better.
    IncumbentSnapshot r = problem.read_irregular_incumbent();
    out.best_state = std::move(r.state);
    out.best_evaluation = r.score;
    out.refined_layout = std::move(r.layout);
    out.refined_layout.result.decoder = "refined_irregular_" + p + "_certified+" + out.refined_layout.result.decoder;
    out.target_reached = true;
    out.target_met_during_search = true;
    out.external_seed_used = problem.external_seed_used();
    out.search_statistics = problem.irregular_progress_snapshot();
    out.initial_layout = problem.take_initial_layout();
    return out;
  }

  std::vector<IrregularProblemState> seeds{s0};
  if (problem.selected_baseline) seeds.push_back(*problem.selected_baseline);
  bool warm_added = false;
  if (warm_start && warm_start_analysis && warm_start->validation.valid && warm_start->project_id == project_id &&
      warm_start->metrics.placed_part_count == warm_start->metrics.requested_part_count) {
    const IrregularStateScore ws = warm_score(*warm_start, *warm_start_analysis);
    if (!e0.valid || irregular_evaluation_is_better(ws, e0)) {
      if (auto w = problem.materialize_irregular_state(*warm_start); w && !(*w == s0)) {
        seeds.push_back(std::move(*w));
        warm_added = true;
      }
    }
  }

  const bool first_target = problem.primary_certified_at_evaluation() != 0;
  const bool external = problem.external_solver && *problem.external_solver;
  const auto cfg = irregular_engine_config({.profile = profile,
                                            .instance_count = n,
                                            .first_target_met = first_target,
                                            .seed = seed,
                                            .stop = problem.stop(),
                                            .exact_family = external});
  auto run_cfg = cfg;
  if (options.batch_workers > 1) {
    problem.add_decoder_workspaces(options.batch_workers);
    run_cfg.parallel_mode = 2;
    run_cfg.worker_limit = options.batch_workers;
    run_cfg.batch_worker_limit = options.batch_workers;
  }
  // A stop or a deadline that fell before the search leaves it nothing to evaluate, and setting up
  // the engine over the seeds of a large order takes most of a second: it is not started.
  if (!problem.stop_requested() && !problem.deadline_passed()) {
    auto outcome = refined_engine::engine_run_seeds(problem, seeds, run_cfg);
    if (!outcome) {
      // A run that overran its evaluation limit still found layouts; the incumbent keeps them.
      const bool recoverable =
          outcome.error().kind == refined_engine::EngineErrorKind::LocalSearchEvaluationLimitExceeded &&
          problem.read_irregular_incumbent().score.valid;
      if (!recoverable) return std::unexpected(engine_error(outcome.error().kind));
      problem.count_overrun();
    } else {
      out.engine_report = std::move(outcome->stats);
    }
  }

  IncumbentSnapshot r = problem.read_irregular_incumbent();
  // A partial layout (a shortage of stock, or a first decode cut short) is a result: the best of
  // what fits, with its unplaced parts listed. Every layout the problem keeps comes from a decode
  // or a conversion, each of which checked it and keeps one that does not validate only when its
  // errors are the parts it leaves out, so only the empty seed needs the check.
  const bool checked_partial = r.layout.result.decoder != kEmptySeedDecoder;
  if (!r.layout.result.validation.valid && !checked_partial &&
      !nesting_irregular::check_irregular_result(problem.project, r.layout.result, &problem.prepared).short_of_parts_only) {
    if (problem.stop_requested()) return std::unexpected(solve_error(IrregularSolveError::cancelled()));
    return std::unexpected(solve_error(IrregularSolveError{IrregularSolveErrorKind::NoValidatedLayout,
                                                           "the best layout of the search does not validate"}));
  }
  out.first_layout_cut_by_deadline = problem.initial_cut_by_deadline() && r.state == s0;
  out.best_state = std::move(r.state);
  out.best_evaluation = r.score;
  out.refined_layout = std::move(r.layout);
  out.refined_layout.result.decoder = "refined_irregular_" + p + "+" + out.refined_layout.result.decoder;
  out.search_statistics = problem.irregular_progress_snapshot();
  out.budget_exhausted = problem.deadline && problem.now() >= *problem.deadline;
  const auto& stops = out.engine_report.stops_by_reason;
  const bool counters =
      stops[refined_engine::stop_reason_counter_index(refined_engine::EngineStopReason::EvaluationBudget)] != 0 ||
      stops[refined_engine::stop_reason_counter_index(refined_engine::EngineStopReason::IterationLimit)] != 0;
  out.evaluation_cap_reached =
      problem.search_budget_exhausted() || (profile == RefinedProfile::quick && first_target && counters);
  out.target_reached = problem.irregular_state_target_reached(out.best_state);
  out.target_met_during_search = problem.primary_certified_at_evaluation() != 0;
  out.external_seed_used = problem.external_seed_used() || warm_added || problem.external_solver_produced();
  // Improvements that spent more than their allowance leave the outcome standing (every state in
  // it was evaluated); they are counted beside the overruns the problem saw itself.
  out.evaluation_overruns = platform::sat_add<std::uint64_t>(problem.overruns(), out.engine_report.improve_overruns);
  // The last use of the problem: its initial layout is moved out, not copied.
  out.initial_layout = problem.take_initial_layout();
  return out;
}

// The progress counters of one solve across its runs (the profiles of the ladder, a native run
// and the local run that takes over from it), so the solve's reports only grow.
using ProgressCarry =
    refined_engine::ProgressCarry<nesting_irregular::IrregularSearchDiagnostics,
                                  &nesting_irregular::IrregularSearchDiagnostics::decoder_evaluations,
                                  &nesting_irregular::IrregularSearchDiagnostics::feasible_evaluations>;

// One profile's solve.
std::expected<IrregularRefinedOutput, IrregularRefinedError> solve_profile(
    IrregularNestingProject project, RefinedProfile profile, std::uint64_t seed, const platform::Stop& stop,
    ProgressCarry& carry, const IrregularSolveResult* warm_start, const IrregularPackingAnalysis* warm_start_analysis,
    std::shared_ptr<const ExternalSolver> external_solver, const IrregularSolveOptions& options) {
  ProgressSink progress = carry.sink();
  try {
    const auto* prepared = options.prepared.get();
    const IrregularSolvePath path = options.path ? *options.path : choose_irregular_path(project, prepared);
    // A native path asked for on an order it cannot carry runs locally.
    switch (path == IrregularSolvePath::Native ? choose_irregular_path(project, prepared) : path) {
      case IrregularSolvePath::Local:
        return solve_local(std::move(project), profile, seed, stop, std::move(progress), warm_start,
                           warm_start_analysis, std::move(external_solver), options);
      case IrregularSolvePath::Native: {
        auto instance = patch_treepacker_spacing(project, prepared);
        if (!instance)
          return solve_local(std::move(project), profile, seed, stop, std::move(progress), warm_start,
                             warm_start_analysis, std::move(external_solver), options);
        // A stop already asked for or a deadline already passed ends the solve before any native
        // work, with the stop's text or the limit's, as the local path ends it.
        if (auto stopped = IrregularSolveError::of_stop(stop.cancel_first()))
          return std::unexpected(solve_error(std::move(*stopped)));
        IrregularNestingProject kept = project;
        auto native = solve_native_path(std::move(project), *instance, profile, seed, stop, progress, warm_start,
                                        options);
        // A native construction that found no complete layout leaves the order to the local path, whose
        // baseline places it whole where the stock allows, and else gives the best partial layout: an
        // order the decoder can nest never ends a solve without a layout.
        if (!native && native.error().kind == IrregularRefinedErrorKind::Solve &&
            native.error().solve.kind == IrregularSolveErrorKind::NoValidatedLayout && !stop.cancelled()) {
          carry.end_run(nullptr);
          return solve_local(std::move(kept), profile, seed, stop, std::move(progress), warm_start,
                             warm_start_analysis, std::move(external_solver), options);
        }
        return native;
      }
    }
  } catch (...) {
    // A broken invariant fails this solve alone; the process hosts other jobs. The exception's own
    // text is a library's, never shown to a user.
    return std::unexpected(
        solve_error(IrregularSolveError{IrregularSolveErrorKind::NoValidatedLayout, "the search stopped on a fault"}));
  }
  return std::unexpected(solve_error(IrregularSolveError::cancelled()));
}

}  // namespace

std::expected<IrregularRefinedOutput, IrregularRefinedError> solve_refined_irregular(
    IrregularNestingProject project, RefinedProfile profile, std::uint64_t seed,
    std::shared_ptr<const platform::CancelFlag> stop, ProgressSink progress,
    const IrregularSolveResult* warm_start, const IrregularPackingAnalysis* warm_start_analysis,
    std::optional<Instant> deadline, std::shared_ptr<const ExternalSolver> external_solver,
    IrregularSolveOptions options) {
  // An order whose part copies alone need more memory than the solvers allow is refused first:
  // even listing its part instances would exhaust the machine. Neither path builds lattice
  // patterns (the native instance leaves them to a call that asks), so none is counted; the local
  // moves build contact lists for two convex outlines too.
  if (auto refusal = nesting_irregular::irregular_working_set_refusal(project, nesting_irregular::IrregularLatticeBuild::none,
                                                                      nesting_irregular::IrregularLocalMoves::run);
      !refusal.empty())
    return std::unexpected(solve_error(IrregularSolveError{IrregularSolveErrorKind::Refused, std::move(refusal)}));
  // The order is prepared once for every profile run (a large outline's triangulation takes
  // seconds), under the stop flag and the deadline; a warm start is returned even when the
  // solve is stopped, so its preparation runs whole. An order that cannot be prepared, or a solve
  // stopped before it starts, is left to each run, which ends it as its path says.
  // The one place the solve's flag and deadline become its stop, on the options' clock.
  const platform::Stop solve_stop{std::move(stop), deadline, options.clock};
  if (!options.prepared && (warm_start || !nesting_irregular::check_decode_stop(solve_stop))) {
    auto prepared = nesting_irregular::prepare_irregular_project(project, warm_start ? nullptr : &solve_stop);
    if (!prepared && prepared.error().kind == nesting_irregular::IrregularGeometryErrorKind::Stopped)
      return std::unexpected(solve_error(prepared.error().past_deadline ? IrregularSolveError::time_limit()
                                                                        : IrregularSolveError::cancelled()));
    if (prepared)
      options.prepared = std::make_shared<const nesting_irregular::PreparedIrregularProject>(std::move(*prepared));
  }
  // Every run's problem starts from the same decodes of the order: they are made once.
  if (!options.construction_decodes) options.construction_decodes = std::make_shared<ConstructionDecodes>();
  // A larger profile first runs the smaller ones with the same seed and keeps the best, so more
  // effort never gives a worse layout; the result carries the requested profile's label.
  const auto rank = static_cast<std::uint8_t>(profile);
  ProgressCarry carry(std::move(progress));
  auto run = [&](std::uint8_t r) {
    const bool last = r == rank;
    auto out = solve_profile(last ? std::move(project) : project, static_cast<RefinedProfile>(r), seed, solve_stop,
                             carry, warm_start, warm_start_analysis, external_solver, options);
    carry.end_run(out ? &out->search_statistics : nullptr);
    return out;
  };
  auto better = [](const IrregularRefinedOutput& a, const IrregularRefinedOutput& b) {
    return irregular_evaluation_is_better(a.best_evaluation, b.best_evaluation);
  };
  auto stopped = [&] { return solve_stop.requested(); };
  auto out = refined_engine::run_profile_ladder(rank, run, better, stopped);
  if (out) {
    relabel_irregular_profile(out->refined_layout.result.decoder, profile);
    // The outcome's counters are the whole solve's, as its last report was.
    carry.write_totals(out->search_statistics);
  }
  return out;
}

void relabel_irregular_profile(std::string& label, RefinedProfile profile) {
  static constexpr std::string_view kHead = "refined_irregular_";
  if (!label.starts_with(kHead)) return;
  for (auto p : {RefinedProfile::quick, RefinedProfile::standard, RefinedProfile::strong}) {
    const std::string_view name = profile_name(p);
    const std::string_view rest = std::string_view(label).substr(kHead.size());
    if (rest.starts_with(name) && rest.size() > name.size() && (rest[name.size()] == '+' || rest[name.size()] == '_')) {
      label.replace(kHead.size(), name.size(), profile_name(profile));
      return;
    }
  }
}

}  // namespace nesting_refined_irregular
