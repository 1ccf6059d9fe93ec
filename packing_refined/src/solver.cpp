// The solver entry: checks, baseline, early certification, starting phase and profile stages.
#include "packing_refined/solver.hpp"

#include <algorithm>

#include "packing_box/memory.hpp"
#include "packing_box/validate.hpp"
#include "packing_refined/engine_instance.hpp"
#include "packing_refined/problem.hpp"
#include "packing_refined/seeds.hpp"
#include "platform/saturating.hpp"

namespace packing_refined {

// Runs one packing job from a checked project to a finished output. A first decode gives the
// baseline, which is returned at once if it was cut short or cannot be improved. Otherwise it
// enters the evaluation cache, the starting phase adds more programs, and up to three engine
// stages search on from a shared population under rising evaluation limits. The refined result is
// then picked from the incumbent and the cache. Expected failures return as text, and exceptions
// are turned into text at the public entry.
std::uint64_t box_profile_capacity(SolveProfile profile, std::uint64_t copies, std::uint64_t allowance,
                                   std::uint64_t base) {
  std::uint64_t value = 512;
  if (profile == SolveProfile::quick) value = copies >= 21 ? 48 : 96;
  if (profile == SolveProfile::standard) value = 160;
  // An allowance below the base counts as nothing free instead of wrapping around.
  const std::uint64_t free = allowance > base ? allowance - base : 0;
  // With 10 copies and 512000 free, the bound is 512000 / 5120 = 100, so the standard value of 160
  // drops to 100 while a quick value of 96 stays. The inner max prevents a division by zero when
  // there are no copies.
  const std::uint64_t bound = free / std::max<std::uint64_t>(1, platform::sat_mul<std::uint64_t>(copies, 512));
  return std::max<std::uint64_t>(1, std::min(value, bound));
}

namespace {

using packing_box::PackingSearchDiagnostics;

std::uint64_t elapsed_ms(Instant start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  // Whole milliseconds, rounded down.
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// Adds one stage's counters to the run's totals, saturating instead of wrapping. Two of the totals
// live in out itself and not in its search diagnostics, which is why both are passed.
void add_report(PackingSearchDiagnostics& d, const BoxEngineReport& r, PackingOutput& out) {
  using platform::sat_add;
  d.iterations = sat_add(d.iterations, r.iterations);
  d.kicks = sat_add(d.kicks, r.kicks);
  d.repair_calls = sat_add(d.repair_calls, r.repair_calls);
  d.recombination_calls = sat_add(d.recombination_calls, r.recombination_calls);
  d.learning_order_changes = sat_add(d.learning_order_changes, r.learning_order_changes);
  d.learning_key_entries = sat_add(d.learning_key_entries, r.learning_key_entries);
  for (const auto& [name, n] : r.family_evaluations)
    d.operator_family_evaluations[name] = sat_add(d.operator_family_evaluations[name], n);
  out.candidate_states = sat_add(out.candidate_states, r.candidate_states);
  out.local_search_evaluations = sat_add(out.local_search_evaluations, r.local_search_evaluations);
}

// The order of the steps matters: validation and the memory checks come before anything is built,
// and the project is moved into the output only once the search is over.
std::expected<PackingOutput, std::string> solve(packing_box::BoxProject project, SolveProfile profile,
                                                std::uint64_t seed, std::shared_ptr<const platform::CancelFlag> cancel,
                                                ProgressCallback progress,
                                                std::optional<std::chrono::nanoseconds> time_limit,
                                                platform::StopClockSource clock) {
  if (const auto v = packing_box::validate_box_project(project); !v.valid) return std::unexpected(packing_box::join_errors(v.errors));
  const auto allowance = packing_box::packing_memory_allowance();
  if (!allowance) return std::unexpected(allowance.error().message());
  if (auto fits = packing_box::check_estimate_against(project, *allowance); !fits)
    return std::unexpected(fits.error().message());
  const std::uint64_t base = packing_box::packing_memory_estimate(project);
  const std::uint64_t copies = packing_box::total_box_copies(project);

  // The run's time is measured on the steady clock, its limit read on the given one.
  const Instant start = Clock::now();
  const Instant limit_start = clock();
  // K caps the whole run for the requested profile, while q is the quick capacity that sizes the
  // starting phase for all profiles.
  const std::uint64_t K = box_profile_capacity(profile, copies, *allowance, base);
  const std::uint64_t q = box_profile_capacity(SolveProfile::quick, copies, *allowance, base);
  std::optional<Instant> job_deadline;
  if (time_limit) {
    // Compares against the room left on the clock, so the addition below cannot pass its maximum.
    if (*time_limit > Instant::max() - limit_start) throw BoxSolveFault("deadline beyond the clock's range");
    job_deadline = limit_start + std::chrono::duration_cast<Clock::duration>(*time_limit);
  }
  auto passed = [clock](const std::optional<Instant>& d) { return d && clock() >= *d; };

  const BoxCopyTable table = build_box_copy_table(project);
  const std::vector<PackingProgram> fixed = build_refined_box_seeds(project, table);
  const packing_box::PackingStop stop{cancel, job_deadline, clock};
  // The job's first decode: a stop that cuts it keeps what it placed.
  auto decoded = packing_box::decode_packing_program(project, fixed.front(), stop, packing_box::AtStop::keep_placed);
  // A stop during this decode is not an error; it shows up in cut_short, with the partial layout
  // in the result.
  if (!decoded) return std::unexpected(decoded.error().message());
  const bool baseline_cut = decoded->cut_short != platform::StopCause::none;
  const bool baseline_cut_by_limit = decoded->cut_short == platform::StopCause::deadline;
  BoxResult baseline = std::move(decoded->result);

  PackingOutput out;
  out.profile = profile;
  out.seed = seed;
  auto is_cancelled = [&] { return stop.cancelled(); };

  std::uint64_t min_cost = 0;
  for (std::size_t i = 0; i < project.containers.size(); ++i)
    min_cost = i == 0 ? project.containers[i].cost_micros : std::min(min_cost, project.containers[i].cost_micros);
  // One container at the lowest listed cost that holds everything: a complete packing cannot use
  // fewer containers or cost less. This certifies the primary objective, but unused volume may
  // still be improved.
  const bool cheapest_single = !project.containers.empty() && baseline.validation.valid && baseline.complete &&
                               baseline.metrics.used_containers == 1 && baseline.metrics.cost_micros == min_cost;
  // A baseline that is provably optimal, or that the limit or a cancel cut short (no search can
  // follow it), is the whole output.
  if (baseline_cut || (cheapest_single && baseline.metrics.unused_volume == 0)) {
    // Decodes, complete layouts and cache hits, in the same order as the full run fills them
    // further down.
    out.progress = {1, baseline.complete ? 1u : 0u, 0};
    out.primary_objective_certified = cheapest_single;
    // Copied first, because the next line moves the baseline away.
    out.baseline = baseline;
    out.refined = std::move(baseline);
    out.refined.algorithm = "brivane_refined_box";
    out.project = std::move(project);
    out.search.distinct_layouts = 1;
    out.search.seed_decodes = 1;
    out.runtime_ms = elapsed_ms(start);
    out.cancelled = is_cancelled();
    // Requires a cut baseline, so a deadline that passes just after a full first decode is not
    // reported as having limited it.
    out.time_limit_reached = baseline_cut && passed(job_deadline);
    out.first_layout_cut = baseline_cut_by_limit;
    out.budget_exhausted = baseline_cut;
    return out;
  }

  auto ctx_holder = make_box_search_context(project, stop, K);
  BoxSearchContext& ctx = *ctx_holder;
  ctx.progress = std::move(progress);
  // The baseline was decoded before the context existed, so its complete layout is counted by
  // hand.
  ctx.feasible_evaluations.store(baseline.complete ? 1 : 0);
  // Stores the baseline under the program that the starting phase takes first, so that decode can
  // be reused. It also backs the lookup of tried.front() below when the starting phase found no
  // work left.
  seed_evaluation_cache(ctx, fixed.front(), share_box_result(baseline));
  ctx.stage_limit.store(std::min(K, q));
  set_stage_deadline(ctx, job_deadline);

  const std::vector<PackingProgram> tried = run_box_starting_phase(ctx, fixed, seed, q);
  // Read before the stages start, while the counter still covers just the starting phase.
  out.search.seed_decodes = ctx.decoder_evaluations.load();

  BoxSearchProblem problem(ctx);
  std::vector<BoxSearchState> population;
  {
    auto first = problem.evaluate_packing_program(tried.front());
    if (!first) throw BoxSolveFault("the first starting program has no cached decode");
    population.push_back(std::move(*first));
    // Starting programs without an evaluated state are skipped; only a missing first one is a
    // fault.
    for (std::size_t i = 1; i < tried.size(); ++i)
      if (auto st = problem.evaluate_packing_program(tried[i])) population.push_back(std::move(*st));
  }

  // Priors learned in one stage and handed to the next.
  std::optional<refined_engine::EnginePriors> carried;
  const SolveProfile stages[] = {SolveProfile::quick, SolveProfile::standard, SolveProfile::strong};
  // Runs the stages up to the requested profile, so standard runs quick and then standard. The
  // comparison relies on the enum values rising in this order.
  for (std::size_t s = 0; s < 3 && static_cast<int>(stages[s]) <= static_cast<int>(profile); ++s) {
    if (stop.requested()) break;
    const std::uint64_t cap = box_profile_capacity(stages[s], copies, *allowance, base);
    // Limits are totals for the run and not per stage: with 96 evaluations admitted and a limit of
    // 160, the second stage has 64 left.
    ctx.stage_limit.store(std::min(K, cap));
    set_stage_deadline(ctx, job_deadline);
    problem.physical_limit.store(platform::sat_mul<std::uint64_t>(16, ctx.stage_limit.load()));
    // Puts the incumbent into the population, so the stage can build on the best state known so
    // far.
    population.push_back(problem.best_state());
    if (passed(job_deadline)) ctx.deadline_reached.store(1);
    const std::optional<Instant> search_deadline = box_search_deadline(ctx);
    const std::uint64_t used = ctx.admitted.load();
    // A stage without budget is skipped, not treated as the end: a later stage has its own limit
    // and may still run. A skipped stage adds no metrics and does not count as completed.
    if (is_cancelled() || passed(search_deadline) || used >= ctx.admission_limit()) continue;
    // Guards the unsigned subtraction when admissions have already passed the stage limit.
    const std::uint64_t b = ctx.stage_limit.load() > used ? ctx.stage_limit.load() - used : 0;
    // The flag may still be raised from the stage before, which would stop this engine at once.
    problem.engine_stop->store(false);
    // The stage's engine stops on its own flag, which a hook raises when no work is left, and at
    // the search deadline.
    const platform::Stop engine_stop{problem.engine_stop, search_deadline, clock};
    // Each stage gets its own seed by adding its index.
    auto report = run_box_engine(problem, population, box_engine_config(seed + s, engine_stop, b, std::move(carried)));
    // A moved-from optional still counts as holding a value, so it is emptied here; otherwise a
    // failed stage would hand hollow priors to the next.
    carried.reset();
    if (!report) {
      // An overrun of the run's evaluation limit keeps what was found; the other errors end the solve.
      if (report.error().kind != refined_engine::EngineErrorKind::LocalSearchEvaluationLimitExceeded)
        return std::unexpected(refined_packing_error_text(report.error()));
    } else {
      add_report(out.search, *report, out);
      // Replaced only on success, so after a tolerated overrun the next stage continues from the
      // old population.
      population = std::move(report->final_states);
      population.push_back(std::move(report->best));
      carried = std::move(report->carried);
    }
    // Must come before best_state is read, so that the stage's metrics take better cached
    // evaluations into account.
    problem.promote_best_cached_evaluation();
    const BoxSearchState best = problem.best_state();
    out.search.stage_metrics.push_back(best.result->metrics);
    // A stage that ended through a cancel or the deadline is not counted as completed.
    if (!is_cancelled() && !passed(box_search_deadline(ctx))) out.search.completed_profile_stages += 1;
  }

  // The refined result: the incumbent, or a better cached evaluation; among equal objectives the
  // smaller canonical program.
  BoxSearchState chosen = problem.best_state();
  {
    // Held for the whole scan, since the loop walks the cache and keeps references into it.
    std::lock_guard lock(ctx.cache_mutex);
    BoxObjective co = box_result_objective(*chosen.result);
    PackingProgram cp = canonical_packing_program(ctx.table, chosen.program);
    for (const auto& [program, result] : ctx.evaluation_cache) {
      const BoxObjective o = box_result_objective(*result);
      // Takes an entry that is better, or equal with a smaller program. Programs as cache keys are
      // distinct, so the winner does not depend on the order in which the cache is walked.
      if (box_result_is_better(o, co) || (!box_result_is_better(co, o) && packing_program_less(program, cp))) {
        chosen = BoxSearchState{program, result};
        // The objective and program of the current choice must move together with it, or later
        // entries would be compared with an old one.
        co = o;
        cp = program;
      }
    }
  }
  BoxResult refined = *chosen.result;
  refined.algorithm = "brivane_refined_box";

  out.project = std::move(project);
  out.baseline = baseline;
  out.progress = {ctx.decoder_evaluations.load(), ctx.feasible_evaluations.load(), ctx.cache_hits.load()};
  out.runtime_ms = elapsed_ms(start);
  out.cancelled = is_cancelled();
  if (passed(job_deadline)) ctx.deadline_reached.store(1);
  out.time_limit_reached = ctx.deadline_reached.load() != 0;
  out.budget_exhausted = is_cancelled() || passed(box_search_deadline(ctx)) || ctx.admitted.load() >= ctx.admission_limit();
  // Reads the containers from out.project because project has been moved from. The empty check is
  // needed because min_cost stays 0 when there are no containers.
  out.primary_objective_certified = refined.validation.valid && refined.complete && refined.metrics.used_containers == 1 &&
                                    !out.project.containers.empty() && refined.metrics.cost_micros == min_cost;
  {
    // Copied field by field: assigning the whole snapshot would overwrite the stage totals, seed
    // decodes and stage metrics already collected in out.search.
    const packing_box::PackingSearchDiagnostics native = problem.diagnostics_snapshot();
    auto& d = out.search;
    d.native_calls = native.native_calls;
    d.native_modes = native.native_modes;
    d.native_max_width = native.native_max_width;
    d.native_expanded_nodes = native.native_expanded_nodes;
    d.native_children = native.native_children;
    d.native_support_rejections = native.native_support_rejections;
    d.native_candidates = native.native_candidates;
    d.native_improvements = native.native_improvements;
    d.native_errors = native.native_errors;
    d.native_runtime_ms = native.native_runtime_ms;
    d.recombined_layouts = native.recombined_layouts;
  }
  out.search.local_decodes = ctx.local_decodes.load();
  out.search.distinct_layouts = problem.distinct_layout_count();
  // Moved last, after the certification above has read it.
  out.refined = std::move(refined);
  return out;
}

}  // namespace

// Forwards to solve and keeps exceptions from leaving this function. Whatever is thrown, a
// BoxSolveFault or a standard exception such as a failed allocation, the caller gets the one fixed
// text and not the thrown message. Failures that solve returns itself, such as validation errors,
// keep their own text.
std::expected<PackingOutput, std::string> run_refined_box_packing(packing_box::BoxProject project, SolveProfile profile,
                                                                  std::uint64_t seed,
                                                                  std::shared_ptr<const platform::CancelFlag> cancel,
                                                                  ProgressCallback progress,
                                                                  std::optional<std::chrono::nanoseconds> time_limit,
                                                                  platform::StopClockSource clock) {
  // A broken invariant fails this one job with its text; it never ends the process.
  try {
    return solve(std::move(project), profile, seed, std::move(cancel), std::move(progress), time_limit, clock);
  } catch (...) {
    return std::unexpected(std::string(kBoxSolveFaultText));
  }
}

}  // namespace packing_refined
