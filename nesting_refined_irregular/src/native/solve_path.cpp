// The native-geometry path of the refined polygon solve.
#include "nesting_refined_irregular/native/solve_path.hpp"

#include <mutex>

#include "nesting_irregular/decoder.hpp"
#include "nesting_refined_irregular/native/engine_instance.hpp"
#include "nesting_refined_irregular/native/native_operators.hpp"
#include "platform/saturating.hpp"
#include "../solve_errors.hpp"

namespace nesting_refined_irregular {

namespace {

// The native geometry library refusing the order or failing on it: its text is the library's own,
// so the solve reports that no layout was found, which leaves the order to the local path.
IrregularRefinedError native_error() {
  return solve_error(IrregularSolveError{IrregularSolveErrorKind::NoValidatedLayout,
                                         "the native geometry could not take the order"});
}

// A session build the stop or the deadline ended: the solve ends as the stop says, never on the
// local path (which would build the same order again past the limit).
IrregularRefinedError stopped_error(const platform::Stop& stop) {
  if (stop.cancelled()) return solve_error(IrregularSolveError::cancelled());
  return solve_error(IrregularSolveError::time_limit());
}

}  // namespace

std::string native_geometry_label(RefinedProfile profile) {
  return "refined_irregular_" + std::string(profile_name(profile)) + "+treepacker_native_geometry";
}

refined_engine::EngineConfig native_engine_config(RefinedProfile profile, std::uint64_t n, std::uint64_t seed,
                                                  const platform::Stop& stop) {
  // The Exact family runs the native search moves, as the Local family does.
  return irregular_engine_config({.profile = profile,
                                  .instance_count = n,
                                  .seed = seed,
                                  .stop = stop,
                                  .exact_family = true,
                                  .path = IrregularSolvePath::Native});
}

void write_native_statistics(const NativeIrregularProblem& problem, nesting_irregular::IrregularSearchDiagnostics& out) {
  out.native_geometry_enabled = true;
  out.native_geometry_candidates = problem.native_layout_count.load();
  out.native_guided_batches = problem.targeted_operations.load();
  // The budget lock, then the totals lock; released in reverse order.
  std::lock_guard budget_lock(problem.budget.mutex);
  std::lock_guard totals_lock(problem.search_totals.mutex);
  const NativeWorkBudget& b = problem.budget;
  out.native_work_used = platform::sat_add(platform::sat_add(b.candidate_search_used, b.sheet_repack_used.load()),
                                           b.transplant_used.load());
  out.native_work_limit =
      platform::sat_add(platform::sat_add(b.candidate_search_limit, b.sheet_repack_limit), b.transplant_limit);
  const NativeSearchTotals& t = problem.search_totals.value;
  out.native_tree_calls = t.searches;
  out.native_sequential_calls = problem.sequential_searches.load();
  out.native_search_nodes = t.nodes_expanded;
  out.native_search_errors = problem.native_search_failures.load();
  out.native_residual_cache_hits = problem.sequential_cache_hits.load();
  out.native_width_started = t.max_queue_size;
  out.native_width_completed = t.max_completed_queue_size;
  out.native_direction_mask = t.directions_used;
  out.native_guide_mask = t.guides_used;
  if (problem.memory_account && problem.memory_account->stops() != 0) {
    out.native_search_memory_stops = problem.memory_account->stops();
    out.native_search_memory_budget = problem.search_memory_budget;
  }
}

std::expected<IrregularRefinedOutput, IrregularRefinedError> solve_native_path(
    IrregularNestingProject project, const platform::JsonValue& instance, RefinedProfile profile, std::uint64_t seed,
    const platform::Stop& stop, ProgressSink progress, const IrregularSolveResult* warm_start,
    const IrregularSolveOptions& options) {
  const std::string text = platform::json_value_text(instance);
  auto session = native_polygon_instance_with_stop(text, 0.05, native_decode_stop(stop));
  if (!session)
    return std::unexpected(session.error().kind == NativeBridgeErrorKind::Stopped ? stopped_error(stop) : native_error());
  auto flags = native_polygon_portfolio_flags(**session);
  if (!flags) return std::unexpected(native_error());
  {
    auto root = native_session_root_node(**session, 0);
    if (!root) return std::unexpected(native_error());
  }

  auto built = build_irregular_refined_problem(std::move(project), stop.cancel, progress, time_budget(stop),
                                               std::nullopt, warm_start, true,
                                               BuildOptions{stop.clock, options.key_source, options.prepared, options.construction_decodes});
  if (!built) return std::unexpected(solve_error(built.error()));
  const std::uint64_t n = (*built)->n();
  IrregularRefinedOutput out;
  out.time_budget = time_budget(stop);

  auto made = make_native_irregular_problem(std::move(*built), text, std::move(*session), *flags,
                                            static_cast<std::uint8_t>(profile), stop.deadline,
                                            options.search_memory_budget);
  if (!made) return std::unexpected(native_error());
  NativeIrregularProblem& problem = **made;
  const IrregularRefinedProblem& local = *problem.local;

  // A stop or a deadline that fell before the search leaves it nothing to evaluate: the engine
  // is not set up, and without a warm start (which the seeds make the incumbent where it ranks
  // better) no seed is either; evaluating a seed of a large order takes a good part of a second.
  const bool ended = local.stop_requested() || local.deadline_passed();
  std::expected<NativeSeeds, IrregularRefinedError> seeds = NativeSeeds{};
  if (ended && warm_start == nullptr)
    seeds->external_seed_used = local.external_seed_used();
  else
    seeds = native_seed_states(problem, warm_start);
  // A seed decode that the stop cut short ends the search before it starts, as a stop during the
  // search does: the solve ends below with the layout the problem holds.
  const bool seeds_stopped = !seeds && is_stop_error(seeds.error());
  if (seeds_stopped) seeds = NativeSeeds{.states = {}, .external_seed_used = local.external_seed_used()};
  if (!seeds) return std::unexpected(seeds.error());
  out.external_seed_used = seeds->external_seed_used;

  // The seeds' incumbent decides whether the engine runs; its layout (every copy of a large order)
  // is copied once, after the engine.
  if (!ended && !seeds_stopped && !local.irregular_state_target_reached(local.read_irregular_incumbent_state())) {
    auto cfg = native_engine_config(profile, n, seed, local.stop());
    auto report = run_native_engine(problem, seeds->states, cfg);
    if (!report)
      return std::unexpected(
          engine_error(report.error().kind));
    out.engine_report = std::move(*report);
  }
  IncumbentSnapshot r = local.read_irregular_incumbent();

  if (!r.score.valid || !r.layout.result.validation.valid) {
    // A partial layout (a shortage of stock, or a first decode cut short) is the result once the
    // stop or the deadline has come; before, the local path searches the order further.
    // Every layout the problem keeps but the empty seed comes from a decode or a conversion, each of
    // which checked it and keeps one that does not validate only when its errors are the parts it
    // leaves out: such a layout is partial without checking its every copy again.
    const bool checked_partial =
        !r.layout.result.validation.valid && r.layout.result.decoder != kEmptySeedDecoder;
    const bool partial =
        checked_partial ||
        nesting_irregular::check_irregular_result(local.project, r.layout.result, &local.prepared).short_of_parts_only;
    const bool ended = local.stop_requested() || (local.deadline && local.now() >= *local.deadline);
    if (!partial && local.stop_requested()) return std::unexpected(solve_error(IrregularSolveError::cancelled()));
    if (!partial || !ended)
      return std::unexpected(solve_error(IrregularSolveError{IrregularSolveErrorKind::NoValidatedLayout,
                                                             "the native construction exhausted its work or time limit"}));
  }
  out.first_layout_cut_by_deadline = local.initial_cut_by_deadline() && r.state == local.initial_irregular_state();
  out.best_state = std::move(r.state);
  out.best_evaluation = r.score;
  out.refined_layout = std::move(r.layout);
  out.refined_layout.result.decoder = native_geometry_label(profile);

  out.search_statistics = local.irregular_progress_snapshot();
  write_native_statistics(problem, out.search_statistics);
  const NativeBudgetFigures figures = problem.budget_figures();
  bool every_kind = true;
  for (std::uint8_t k = 0; k < 3; ++k) every_kind = every_kind && figures.left(k) == 0;
  out.budget_exhausted = problem.native_work_used.load() >= problem.native_work_limit || every_kind ||
                         (local.deadline && local.now() >= *local.deadline);
  if (progress && *progress) (*progress)(out.search_statistics);
  out.target_reached = local.irregular_state_target_reached(out.best_state);
  out.target_met_during_search = local.primary_certified_at_evaluation() != 0;
  out.evaluation_cap_reached = false;
  // The last use of the problem: its initial layout is moved out, not copied.
  out.initial_layout = problem.local->take_initial_layout();
  return out;
}

}  // namespace nesting_refined_irregular
