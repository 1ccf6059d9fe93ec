// The sheet search bound to the search engine: its hooks, its settings per profile and the entry
// that prepares the search, runs the engine over it and finishes it.
#include "nesting_refined/sheet_engine.hpp"

#include <algorithm>
#include <thread>
#include <unordered_map>

#include "platform/saturating.hpp"

namespace nesting_refined {

namespace re = refined_engine;
using platform::sat_add;

// ---- settings --------------------------------------------------------------------------------

std::optional<re::EngineDuration> engine_time_left(std::optional<Instant> deadline) {
  // A missing deadline stays missing instead of turning into a zero allowance.
  if (!deadline) return std::nullopt;
  // The time left is measured once, at this call, and not refreshed later.
  // run_prepared_sheet_search therefore builds the configuration directly before it starts the
  // engine; building it earlier would hand the engine time that preparation has already spent.
  return re::engine_duration(std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline - Clock::now()));
}

// Every setting that depends on the profile goes through `pick`, which returns its first, second
// or third argument for profile 0, 1, and 2 or above. Profile 7, for example, is treated as 2 and
// gets an evaluation budget of 3840. Settings without `pick` are the same for all profiles, apart
// from those taken from the arguments.
re::EngineConfig sheet_engine_config(std::uint8_t profile, std::uint64_t part_instances, std::uint64_t processors,
                                     std::uint64_t seed, const platform::Stop& stop) {
  const int k = std::min<int>(profile, 2);
  auto pick = [&](std::uint64_t q, std::uint64_t s, std::uint64_t g) { return k == 0 ? q : k == 1 ? s : g; };
  re::EngineConfig c;
  // Limits and stop. The run set stops on evaluated candidates, not on iterations.
  c.candidate_limit = pick(48, 240, 960);
  // In each profile this is four times the candidate limit: 4 * 48 = 192, 4 * 240 = 960 and 4 *
  // 960 = 3840. Keep the two lines in step when changing one.
  c.evaluation_budget = pick(192, 960, 3840);
  c.priors.reset();
  c.time_allowance = engine_time_left(stop.deadline);
  c.stop_flag = stop.cancel;
  c.observer = nullptr;
  c.seed = seed;
  // Runs: on threads, each run's batches on its own thread; cooperative rounds of four
  // iterations share what the runs learned.
  c.parallel_mode = 1;
  // The worker count stays between 1 and 4: a processor count of 0 gives 1, and 16 processors give
  // 4.
  c.worker_limit = std::min<std::uint64_t>(std::max<std::uint64_t>(processors, 1), 4);
  c.run_count = pick(1, 3, 6);
  // Only the lowest profile looks at the order size: 13 part instances get 8 iterations per run,
  // 12 get 6. The other two profiles ignore it.
  c.iterations_per_run = pick(part_instances > 12 ? 8 : 6, 20, 40);
  c.stagnation_limit = pick(3, 5, 8);
  c.population_size = pick(2, 3, 4);
  c.learning_sharing = 1;
  c.round_iterations = 4;
  c.diversify_runs = false;  // runs differ only in their seeds
  c.jitter = 1;
  // Iteration shape.
  c.diversity_slots = 1;
  c.iteration_budget = pick(3, 4, 6);
  c.moves_per_step = 1;
  c.key_depth = pick(12, 16, 24);
  c.pass_entry_limit = 1;
  c.first_batch_size = 1;
  c.later_batch_size = 1;
  c.batch_stages = 3;
  c.restart_moves = pick(2, 3, 4);
  c.escape_level_cap = 4;
  c.escapes_per_restart = 3;
  c.batch_fraction = 0.0;  // no timed finishing improvement
  c.staged_batches = false;
  c.exact_budget_unit = 16;
  c.random_pairing = pick(2, 3, 4);
  // Guided-step sizing.
  c.guided_step_factor = 8;
  c.guided_summary_period = 8;
  c.guided_budget_floor = 0;
  c.guided_count_limit = 0;
  c.guided_width_limit = 0;
  c.guided_candidate_cap = 0;
  c.guided_steps = false;  // no Seed family
  c.guided_mode = 2;
  c.guided_count_scaling = true;
  c.guided_batch_filter = false;
  c.guided_learning_summary = false;
  // Capacities.
  c.basin_capacity = 4096;
  c.learning_capacity = 65536;
  c.operator_stats_capacity = 4096;
  c.elite_capacity = 64;
  // Switches and shares.
  c.learning = true;
  c.band_admission = true;
  c.exact_family = true;
  c.budget_plan_flag = 1;
  c.batch_keep_ppm = 500000;
  c.outcome_ppm = 200000;
  c.guided_ppm = 250000;
  c.plan_ppm = 500000;
  c.driver_counts = {1, 1, 512, 2048};
  c.driver_value = 0;
  c.driver_flag = 1;
  return c;
}

// ---- identities ------------------------------------------------------------------------------

void sheet_search_element_keys(const RefinedSheetSearchState& s, std::vector<std::uint64_t>& out) {
  // This return also protects the dereference of `keys` below, because result_pattern_keys answers
  // null for a state without sheets.
  if (!s.sheets) return;
  // Keys are appended and `out` is not cleared. All composition keys come first, then all pattern
  // keys, both in sheet order, so a state with three sheets adds six entries.
  for (const auto& sh : s.sheets->sheets) out.push_back(sheet_composition_key(sh.placements));
  const auto keys = result_pattern_keys(s.sheets);
  out.insert(out.end(), keys->by_sheet.begin(), keys->by_sheet.end());
}

// Counts the placements on those sheets of `a` that find no equal pattern in `b`, pairing each
// sheet of `b` at most once. If `a` has keys 7, 7, 9 with 4, 4 and 6 placements and `b` has 7 and
// 9, the second 7 stays unpaired and the distance is 4. The measure is not symmetric: swapping the
// two states in this example gives 0.
std::uint64_t sheet_search_state_distance(const RefinedSheetSearchState& a, const RefinedSheetSearchState& b) {
  if (!a.sheets) return 0;
  const auto b_keys = result_pattern_keys(b.sheets);
  // `kept` may be bound to this empty list, so it has to live as long as `kept`. With no sheets in
  // `b`, every sheet of `a` counts as unmatched.
  const std::vector<std::uint64_t> none;
  const std::vector<std::uint64_t>& kept = b_keys ? b_keys->sorted : none;
  // One mark per entry of `kept`, so two equal sheets in `a` cannot both claim a single copy in
  // `b`.
  std::vector<char> used(kept.size(), 0);
  std::uint64_t sum = 0;
  const auto a_keys = result_pattern_keys(a.sheets);
  for (std::size_t k = 0; k < a.sheets->sheets.size(); ++k) {
    const auto& sh = a.sheets->sheets[k];
    // by_sheet follows the order of the sheets, so index k names the same sheet in both; the
    // sorted list would not serve here.
    const std::uint64_t key = a_keys->by_sheet[k];
    // `kept` is sorted: the first unused copy of the key, if any.
    auto it = std::lower_bound(kept.begin(), kept.end(), key);
    bool matched = false;
    for (; it != kept.end() && *it == key; ++it) {
      const std::size_t i = static_cast<std::size_t>(it - kept.begin());
      if (!used[i]) {
        used[i] = 1;
        matched = true;
        break;
      }
    }
    if (!matched) sum = sat_add<std::uint64_t>(sum, sh.placements.size());
  }
  return sum;
}

std::pair<std::int64_t, std::uint64_t> sheet_selection_measures(const LayoutObjective& e) {
  return rect_selection_measures(e);
}

// ---- hooks -----------------------------------------------------------------------------------

namespace {

// Kind 2 is a step result: value 1 becomes a reward, any other value a penalty. All remaining
// kinds become a move outcome whose last field is true exactly when the value is 0.
re::LearningEvent engine_event(const SheetLearningEvent& e) {
  if (e.kind == 2) {
    if (e.value == 1) return re::StepReward{e.key, std::nullopt, e.op, 1};
    return re::StepPenalty{e.key, std::nullopt, e.op, 0};
  }
  return re::MoveOutcome{e.key, e.op, e.value == 0};
}

// The engine's candidate of a sheet operator's: the operator's key becomes the move key of the
// origin, which the engine completes with the family and the parentage.
void append_candidates(std::vector<SheetCandidate>& made, const LayoutObjective& parent,
                       std::vector<SheetEngineProblem::Candidate>& out) {
  for (auto& c : made) {
    SheetEngineProblem::Candidate e{};
    re::CandidateOrigin<LayoutObjective> o;
    o.parent_evaluation = parent;
    // The evaluation is copied out here, and the events are read below, before the state is moved
    // into the engine's candidate.
    o.raw_evaluation = c.state.evaluation;
    o.operator_key = c.key;
    o.step_count = c.step;
    o.origin_code = 6;
    e.origin = std::move(o);
    for (const auto& ev : c.events) e.events.push_back(engine_event(ev));
    e.state = std::move(c.state);
    out.push_back(std::move(e));
  }
  // The states in `made` have been moved from, so the list is emptied rather than left holding
  // spent entries.
  made.clear();
}

}  // namespace

// The value returned is the one stored with the state when it was built; the result of the layout
// call is discarded. Code that changes a state's layout must therefore set its evaluation too, as
// kick does by replacing the whole state.
LayoutObjective SheetEngineProblem::evaluate(const State& s) const {
  (void)layout().evaluate_rect_layout_state(s.layout);
  return s.evaluation;
}

re::ImproveOutcome<SheetEngineProblem::State> SheetEngineProblem::improve_state(const State& s,
                                                                                const re::ImproveLimits& lim,
                                                                                const re::ImproveContext& ctx) const {
  re::ImproveOutcome<State> out;
  // Only the loop's batches (phases 1 and 2) and the finish (phase 4) re-pack; the family of
  // the step names the caller.
  OperatorFamilyTag family = OperatorFamilyTag::Seed;
  if (ctx.phase == 1) family = OperatorFamilyTag::Guided;
  if (ctx.phase == 2) family = OperatorFamilyTag::Local;
  if (ctx.phase == 4) family = OperatorFamilyTag::Kick;
  SheetImproveBudget budget;
  budget.limited = lim.remaining_evaluations.has_value();
  // The 0 put in for a missing limit has no meaning of its own; `limited` tells a true zero apart
  // from no limit.
  budget.evaluations_left = lim.remaining_evaluations.value_or(0);
  // With a limit, the work is capped by what is left: a budget of 10 with 3 evaluations remaining
  // gives 3. Without one, the budget is taken as it is.
  budget.work_budget = budget.limited ? std::min(lim.budget, budget.evaluations_left) : lim.budget;
  // The state comes back unchanged with the counts at their defaults, so the native step is not
  // entered when there is nothing to spend.
  if (family == OperatorFamilyTag::Seed || budget.work_budget == 0) {
    out.state = s;
    return out;
  }
  SheetImproveReport r = sheet_search_native_knapsack_step(*p_, s, budget, {ctx.iteration, family});
  out.state = std::move(r.state);
  // The engine receives the number of candidates the step reports as the evaluations used, not the
  // work budget that was offered.
  out.evaluations = r.candidates;
  out.accepted_improvements = r.improvements;
  out.rejected_candidates = r.fruitless_candidates;
  return out;
}

void SheetEngineProblem::local_family_keys(const State& s, std::vector<re::OperatorKey>& out) const {
  const auto keys = sheet_guided_operator_list(*p_, s);
  out.insert(out.end(), keys.begin(), keys.end());
}

void SheetEngineProblem::guided_operators(const State& s, const re::GuidedRequest<Evaluation>& rq,
                                          std::vector<Candidate>& out) const {
  std::vector<std::uint64_t> best_keys;
  // A request without element keys leaves the list empty, and the step runs with no known keys of
  // the best state.
  if (rq.element_keys) best_keys.assign(rq.element_keys->begin(), rq.element_keys->end());
  SheetCallRecord rec;
  rec.run_index = rq.step.run_index;
  rec.iteration = rq.step.iteration;
  rec.position = rq.step.entry_index;
  rec.counter = 0;
  rec.random = rq.step.draw;
  rec.stage = 1;
  std::vector<SheetCandidate> made;
  sheet_guided_step(*p_, s, rq.budget, rq.keys, rq.learning, best_keys, made, rec);
  append_candidates(made, rq.evaluation, out);
}

re::PerturbOutcome SheetEngineProblem::kick(State& s, std::uint64_t strength, re::Xorshift64Star& rng) const {
  SheetCallRecord rec;
  // The generator's state is recorded before the expansion is called, so the record holds the
  // value the kick started from.
  rec.random = rng.state;
  rec.stage = 3;
  ExpansionOutcome e = sheet_search_expand_candidates(*p_, s, strength, rng.state, rec);
  re::PerturbOutcome out;
  out.succeeded = e.changed;
  if (e.changed) {
    // `s` is replaced only when the expansion reports a change; otherwise the caller keeps its
    // state and the outcome counts one unchanged attempt.
    s = std::move(e.state);
    out.applied = 1;
  } else {
    out.unchanged = 1;
  }
  return out;
}

bool SheetEngineProblem::repair(const State& s, const re::RepairRequest<Evaluation>& rq,
                                std::vector<Candidate>& out) const {
  SheetOperatorCall call;
  call.quota = rq.count;
  call.step = rq.size;
  // The work limit is passed on only for an exact request; otherwise the hint is 0.
  call.search_limit_hint = rq.exact ? rq.work_limit : 0;
  call.exact = rq.exact != 0;
  std::vector<SheetCandidate> made;
  sheet_search_operator_step(*p_, s, call, made);
  append_candidates(made, rq.entry_evaluation, out);
  return true;  // the re-solve ran; making nothing is an outcome, not a failure
}

bool SheetEngineProblem::geometry_step(const State& s, const Entry& partner,
                                       const re::OperatorRequest<Evaluation>& rq, std::vector<Candidate>& out) const {
  std::vector<SheetCandidate> made;
  sheet_recombination_operator(*p_, s, partner.state, {rq.count, rq.strength}, made);
  // The new candidates are credited to the evaluation of the first parent. The partner contributes
  // its state but does not appear in the origin.
  append_candidates(made, rq.parent_evaluation, out);
  return true;
}

bool SheetEngineProblem::geometry_repack(const State& s, const Entry& partner,
                                         const re::OperatorRequest<Evaluation>& rq, std::vector<Candidate>& out) const {
  // A probe (count 0) asks whether relinking applies: it does whenever a partner exists.
  if (rq.count == 0) return true;
  std::vector<SheetCandidate> made;
  sheet_relink_operator(*p_, s, partner.state, {rq.count, rq.strength}, made);
  append_candidates(made, rq.parent_evaluation, out);
  return true;
}

// ---- the entry -------------------------------------------------------------------------------

std::expected<SheetSearchReport, NativeError> run_rect_sheet_search(
    const RefinedLayoutProblem& layout, std::span<const SheetSearchItem> items,
    std::span<const std::uint8_t> stored_rotated, std::int64_t bin_width, std::int64_t bin_height, std::uint8_t profile,
    std::uint64_t seed, std::optional<Instant> deadline, std::shared_ptr<const platform::CancelFlag> stop) {
  // The one place the entry's flag and deadline become the search's stop.
  auto prepared = prepare_rect_sheet_search(layout, items, stored_rotated, bin_width, bin_height, profile, seed,
                                            {std::move(stop), deadline});
  // A missing baseline is the one failure that ends the call with an error. A refused native
  // instance or a failed rebuild arrives as a fallback text inside a successful result.
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  // The standard library may report 0 when it cannot tell the number of processors, hence the
  // floor of 1.
  return run_prepared_sheet_search(*prepared, std::max<std::uint64_t>(std::thread::hardware_concurrency(), 1));
}

// Runs the engine only if preparation left no fallback, produced a seed and finished before the
// deadline. The finishing step runs in every case, so work figures and counters are reported even
// when the engine did not start.
SheetSearchReport run_prepared_sheet_search(PreparedSheetSearch& prepared, std::uint64_t processors) {
  std::optional<std::string> engine_error;
  std::optional<re::EngineStats> stats;
  // A search whose deadline passed while it was prepared has no time to start: on a large order
  // its first steps alone would take longer than the margin a deadline allows.
  const bool late = prepared.stop.deadline_passed();
  if (!prepared.fallback && !prepared.seeds.empty() && !late) {
    // `bound` works on the problem that `prepared` owns, so `prepared` has to stay alive until the
    // engine returns.
    SheetEngineProblem bound(*prepared.problem);
    const auto cfg =
        sheet_engine_config(prepared.profile, prepared.part_instances, processors, prepared.seed, prepared.stop);
    auto outcome = re::engine_run_seeds(bound, prepared.seeds, cfg);
    if (outcome) {
      stats = std::move(outcome->stats);
    } else {
      // An engine error is kept as text and handed to the finishing step, which turns it into the
      // report's fallback instead of failing the call.
      engine_error = std::string(outcome.error().message());
    }
  }
  SheetSearchReport report = finish_rect_sheet_search(prepared, std::move(engine_error));
  // The statistics are added last because finish_rect_sheet_search builds a new report and knows
  // nothing of the engine's statistics.
  if (stats) report.engine_stats = std::move(*stats);
  return report;
}

}  // namespace nesting_refined
