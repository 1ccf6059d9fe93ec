/*
 * Adapts the refined rectangle, box and irregular solvers to the function types that the job
 * service calls. Each adapter takes the project by value, unpacks the request's stop, progress and
 * extras into the solver's own arguments, waits for the solve to return and turns its answer into
 * an output or a SolveFailure. Errors travel as std::expected values from the solver to the
 * caller. The adapters keep no state between calls: what a solve needs comes in with its project
 * and request.
 */
#include "desktop/solvers.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "nesting_refined/solver.hpp"
#include "nesting_refined_irregular/solver.hpp"
#include "packing_refined/solver.hpp"

namespace desktop {

namespace {

// Copies the request into the solver's options, runs the solve, then maps the error or the outcome
// field by field. The project is taken by value so that it can be moved into the solver without a
// copy.
nesting_service::jobs::RectangleSolveResult solve_refined_rectangle_job(
    nesting_core::NestingProjectWire project, const nesting_service::jobs::RectangleSolveRequest& request) {
  namespace jobs = nesting_service::jobs;
  nesting_refined::RefinedSolveOptions refined;
  refined.deadline = request.stop.deadline;
  refined.placed_part_cost = request.extras.placed_part_cost;
  refined.waste_optimization = request.extras.waste_optimization;
  refined.job_context = request.extras.native_geometry_runtime;
  refined.cancel = request.stop.cancel;
  if (request.progress) {
    // Without a callback in the request the pointer keeps its default. The lambda holds its own
    // copy of the callback, so it does not refer back to the request, and it passes on two
    // counters in a fixed order: decoder evaluations, then feasible ones.
    refined.progress = std::make_shared<const nesting_refined::ProgressCallback>(
        [report = request.progress](const nesting_refined::LayoutProgressCounters& c) {
          report({c.decoder_evaluations, c.feasible_evaluations});
        });
  }
  refined.physical_geometry = request.extras.physical_geometry;
  refined.stop_at_target = request.extras.stop_at_target;
  auto outcome =
      nesting_refined::solve_refined_rectangles(std::move(project), request.profile, request.seed, refined);
  if (!outcome) {
    const auto& e = outcome.error();
    // Cancellation gets its own kind of failure, so a caller can tell a stopped job from a broken
    // one. Nesting and TimeLimit leave the switch and share the general message below, as would a
    // kind added later without a case here.
    switch (e.kind) {
      case nesting_refined::RefinedSolveErrorKind::Cancelled:
        return std::unexpected(jobs::SolveFailure::cancellation(jobs::kSolveCancelledText));
      case nesting_refined::RefinedSolveErrorKind::Search:
        return std::unexpected(jobs::SolveFailure::failure("Refined search failed: " + std::string(e.engine.message())));
      case nesting_refined::RefinedSolveErrorKind::Nesting:
      case nesting_refined::RefinedSolveErrorKind::TimeLimit: break;
    }
    return std::unexpected(jobs::SolveFailure::failure(e.message()));
  }
  jobs::RectangleSolveOutput out;
  // The outcome is local and not read again as a whole, so the layouts are moved out of it. A
  // successful outcome can still carry cancelled, cut_by_limit or first_layout_cut, so these flags
  // must be handed on for the caller to know how the search ended.
  out.baselines = std::move(outcome->baselines);
  out.baseline = std::move(outcome->baseline);
  out.refined = std::move(outcome->refined);
  out.decoder_evaluations = outcome->decoder_evaluations;
  out.feasible_evaluations = outcome->feasible_evaluations;
  out.adapter_diagnostics = outcome->diagnostics;
  out.external_oracle_evidence = std::move(outcome->oracle_evidence);
  out.optimality = outcome->optimality;
  out.waste_optimization = outcome->waste_optimization;
  out.baseline_reusable_waste = outcome->baseline_reusable_waste;
  out.refined_reusable_waste = outcome->refined_reusable_waste;
  out.cancelled = outcome->cancelled;
  out.cut_by_limit = outcome->cut_by_limit;
  out.first_layout_cut = outcome->first_layout_cut;
  return out;
}

}  // namespace

nesting_service::jobs::RectangleSolver refined_rectangle_solver() { return &solve_refined_rectangle_job; }

nesting_service::jobs::RefinedBoxSolver refined_box_solver() {
  namespace jobs = nesting_service::jobs;
  // The box solver takes its limits as separate arguments: the cancel flag and the clock come from
  // the request's stop, the time limit from its extras. An error is moved into a plain failure
  // whatever its cause.
  return [](packing_box::BoxProject project,
            const jobs::BoxSolveRequest& request) -> std::expected<packing_box::PackingOutput, jobs::SolveFailure> {
    auto out = packing_refined::run_refined_box_packing(std::move(project), request.profile, request.seed,
                                                        request.stop.cancel, request.progress,
                                                        request.extras.time_limit, request.stop.clock);
    if (!out) return std::unexpected(jobs::SolveFailure::failure(std::move(out.error())));
    return std::move(*out);
  };
}

nesting_service::jobs::IrregularSolver refined_irregular_solver() {
  namespace jobs = nesting_service::jobs;
  namespace nri = nesting_refined_irregular;
  // Prepares the optional inputs first (progress sink, external solver, warm start), each staying
  // null when the request lacks it, and then makes a single call to the solver.
  return [](jobs::IrregularNestingProject order, const jobs::IrregularSolveRequest& request) -> jobs::IrregularSolveOutcome {
    const auto& cancel = request.stop.cancel;
    const jobs::IrregularIncumbent* incumbent = request.extras.incumbent;
    const auto& tree_packer = request.extras.tree_packer;
    nri::ProgressSink sink;
    if (request.progress) sink = std::make_shared<const jobs::IrregularProgress>(request.progress);
    std::shared_ptr<const nri::ExternalSolver> external;
    if (tree_packer) {
      // Wraps the tree packer in the signature that the solver expects. The lambda captures a copy
      // of the handle, not the reference into the request. The time arrives in two parts that are
      // added up: 2 seconds and 500000000 nanoseconds give a budget of 2.5 s.
      external = std::make_shared<const nri::ExternalSolver>(
          [tree_packer](const jobs::IrregularNestingProject& project, std::uint64_t seconds, std::uint32_t nanos,
                        const platform::CancelFlag& stop) -> std::expected<jobs::IrregularSolveResult, std::string> {
            // The flag is lent for the call, so the pointer owns nothing.
            const auto budget = std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos);
            return (*tree_packer)(project, budget, platform::borrowed_flag(stop));
          });
    }
    // Result and analysis come from the same incumbent, so without one both are null. The pointers
    // are borrowed, and what they point to must outlive the solve.
    const jobs::IrregularSolveResult* warm = incumbent ? incumbent->result : nullptr;
    const jobs::IrregularPackingAnalysis* warm_analysis = incumbent ? incumbent->analysis : nullptr;
    // The deadline is read on the clock of the job's stop.
    nri::IrregularSolveOptions options;
    options.clock = request.stop.clock;
    auto solved = nri::solve_refined_irregular(std::move(order), request.profile, request.seed, cancel, std::move(sink),
                                               warm, warm_analysis, request.stop.deadline, external, std::move(options));
    if (!solved) {
      const auto& e = solved.error();
      // Both levels must match: the inner solve kind is looked at only once the outer kind says
      // that the error came from the solve. Any other combination becomes an ordinary failure with
      // the solver's message.
      if (e.kind == nri::IrregularRefinedErrorKind::Solve && e.solve.kind == nri::IrregularSolveErrorKind::Cancelled) {
        return std::unexpected(jobs::SolveFailure::cancellation(jobs::kIrregularSolveCancelledText));
      }
      return std::unexpected(jobs::SolveFailure::failure(e.message()));
    }
    jobs::IrregularSolveOutput out;
    out.baseline = std::move(solved->initial_layout.result);
    out.baseline_analysis = std::move(solved->initial_layout.analysis);
    out.baseline_diagnostics = solved->initial_layout.diagnostics;
    out.refined = std::move(solved->refined_layout.result);
    out.refined_analysis = std::move(solved->refined_layout.analysis);
    out.refined_diagnostics = solved->refined_layout.diagnostics;
    const auto& stats = solved->engine_report;
    out.candidate_states = stats.candidate_evaluations;
    // The engine keeps these counts by index, and here each gets the name it is reported under.
    // The first kind is reported as "setup".
    out.local_search_evaluations = {{"finish", stats.evaluations[refined_engine::kFinishKindEvaluations]},
                                    {"later", stats.evaluations[refined_engine::kLaterKindEvaluations]},
                                    {"setup", stats.evaluations[refined_engine::kFirstKindEvaluations]}};
    // Read from the request's stop after the solve has returned, not from the solver's answer.
    out.cancelled = request.stop.cancelled();
    out.time_limit_reached = solved->first_layout_cut_by_deadline;
    out.search_status = nesting_irregular::IrregularSearchStatus::best_known;
    out.search_diagnostics = solved->search_statistics;
    out.wall_time_budget = solved->time_budget;
    return out;
  };
}

}  // namespace desktop
