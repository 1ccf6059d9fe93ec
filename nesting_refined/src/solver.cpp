// The entry of the refined rectangle solver: baselines, path choice, the engine search over the
// layout problem and the assembly of the outcome from the best validated layout.
#include "nesting_refined/solver.hpp"

#include <algorithm>
#include <tuple>
#include <type_traits>
#include <unordered_set>

#include "nesting_core/budget.hpp"
#include "nesting_core/decode.hpp"
#include "nesting_core/instances.hpp"
#include "nesting_core/lower_bound.hpp"
#include "nesting_core/metrics.hpp"
#include "nesting_core/validate.hpp"
#include "nesting_refined/measures.hpp"
#include "nesting_refined/sheet_engine.hpp"
#include "platform/json_enum.hpp"
#include "refined_engine/driver/profile_ladder.hpp"
#include "refined_engine/driver/progress_carry.hpp"
#include "refined_engine/engine.hpp"

namespace nesting_refined {

using nesting_core::NestingError;
using nesting_core::SolveResultWire;

std::string_view profile_name(SolveProfile p) { return platform::enum_text(p); }

std::string RefinedSolveError::message() const {
  switch (kind) {
    case RefinedSolveErrorKind::Nesting: return nesting_core::fmt_nesting_error(nesting);
    case RefinedSolveErrorKind::Cancelled: return "nesting solve was cancelled before it started";
    case RefinedSolveErrorKind::Search: return "refined search failed: " + std::string(engine.message());
    case RefinedSolveErrorKind::TimeLimit: return std::string(nesting_core::kTimeLimitTooShortText);
  }
  return "refined search failed";
}

std::chrono::nanoseconds profile_time_allowance(SolveProfile p) {
  switch (p) {
    case SolveProfile::quick: return std::chrono::milliseconds(250);
    case SolveProfile::standard: return std::chrono::milliseconds(500);
    case SolveProfile::strong: return std::chrono::seconds(1);
  }
  return std::chrono::milliseconds(250);
}

bool sheet_search_available() { return true; }

// ---- path choice -----------------------------------------------------------------------------

std::optional<SheetSearchRequest> sheet_search_request(const nesting_core::NestingProjectWire& project) {
  if (project.stock.size() != 1 || project.machine.require_guillotine || project.parts.empty()) return std::nullopt;
  const auto& stock = project.stock.front();
  const std::uint64_t kerf = project.kerf;
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  SheetSearchRequest req;
  for (const auto& part : project.parts) {
    if (part.material_id && (!stock.material_id || *stock.material_id != *part.material_id)) return std::nullopt;
    using nesting_core::GrainDirection;
    const bool grain_free = part.grain_direction == GrainDirection::none || stock.grain_direction == GrainDirection::none;
    const bool upright = grain_free || part.grain_direction == stock.grain_direction;
    const bool turned = part.rotation_allowed &&
                        (grain_free || nesting_core::turned(part.grain_direction) == stock.grain_direction);
    if (!upright && !turned) return std::nullopt;
    if (part.width > kMax - kerf || part.height > kMax - kerf || part.quantity < 1) return std::nullopt;
    if (part.quantity > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
    const bool only_turned = !upright;
    const std::int64_t w = static_cast<std::int64_t>((only_turned ? part.height : part.width) + kerf);
    const std::int64_t h = static_cast<std::int64_t>((only_turned ? part.width : part.height) + kerf);
    req.items.push_back({w, h, static_cast<std::int32_t>(part.quantity), (upright && turned) ? 0 : 1});
    req.turned.push_back(only_turned ? 1 : 0);
  }
  const auto& m = stock.margins;
  std::uint64_t lr = 0, tb = 0;
  if (__builtin_add_overflow(m.left, m.right, &lr) || __builtin_add_overflow(m.top, m.bottom, &tb) ||
      lr > stock.width || tb > stock.height)
    return std::nullopt;
  const std::uint64_t bw = stock.width - lr, bh = stock.height - tb;
  if (bw > kMax - kerf || bh > kMax - kerf) return std::nullopt;
  req.bin_width = static_cast<std::int64_t>(bw + kerf);
  req.bin_height = static_cast<std::int64_t>(bh + kerf);
  return req;
}

// ---- configuration ---------------------------------------------------------------------------

refined_engine::EngineConfig refined_engine_config(SolveProfile profile, std::uint64_t n, bool physical,
                                                   std::uint64_t seed, const platform::Stop& stop) {
  const int k = static_cast<int>(profile);
  auto pick = [&](std::uint64_t q, std::uint64_t s, std::uint64_t g) { return k == 0 ? q : k == 1 ? s : g; };
  refined_engine::EngineConfig c;
  c.candidate_limit = pick(48, 240, 960);
  c.evaluation_budget = pick(192, 960, 3840);
  c.parallel_mode = 0;
  c.time_allowance = engine_time_left(stop.deadline);
  c.run_count = pick(1, 3, 6);
  c.iterations_per_run = pick(n > 12 ? 8 : 6, 20, 40);
  c.stagnation_limit = pick(3, 5, 8);
  c.population_size = pick(2, 3, 4);
  c.diversity_slots = 1;
  c.iteration_budget = pick(3, 4, 6);
  c.moves_per_step = physical ? 1 : pick(4, 5, 6);
  c.key_depth = pick(12, 16, 24);
  c.pass_entry_limit = 1;
  c.first_batch_size = pick(n > 12 ? 3 : 1, 4, 6);
  c.later_batch_size = pick(n > 12 ? 8 : 2, 12, 18);
  c.restart_moves = pick(2, 3, 4);
  c.escape_level_cap = 4;
  c.escapes_per_restart = 3;
  c.batch_fraction = 0.0;
  c.round_iterations = 8;
  c.jitter = 1;
  c.learning_capacity = 65536;
  c.basin_capacity = 4096;
  c.operator_stats_capacity = 4096;
  c.elite_capacity = 64;
  c.stop_flag = stop.cancel;
  c.seed = seed;
  c.outcome_ppm = 200000;
  c.guided_ppm = 250000;
  c.batch_keep_ppm = 500000;
  c.plan_ppm = 500000;
  c.learning = true;
  c.band_admission = true;
  c.guided_count_scaling = true;
  c.diversify_runs = k != 0;
  c.learning_sharing = 1;
  c.guided_steps = false;
  c.guided_mode = 2;
  c.guided_step_factor = 8;
  c.guided_budget_floor = 0;
  c.guided_count_limit = 0;
  c.guided_width_limit = 0;
  c.random_pairing = pick(2, 3, 4);
  c.exact_budget_unit = 16;
  c.batch_stages = 3;
  c.staged_batches = false;
  c.guided_summary_period = 8;
  c.guided_batch_filter = false;
  c.guided_learning_summary = false;
  c.budget_plan_flag = 1;
  c.exact_family = false;
  c.driver_counts = {1, 1, 512, 2048};
  c.driver_value = 0;
  c.driver_flag = 1;
  return c;
}

// ---- the solve -------------------------------------------------------------------------------

std::optional<BaselineDecodes::Set> BaselineDecodes::find() const {
  std::lock_guard lock(mutex_);
  return kept_;
}

void BaselineDecodes::keep(const Set& set) {
  std::lock_guard lock(mutex_);
  if (!kept_) kept_ = set;
}

namespace {

// The best baseline by the objective order, the later decoder's on a full tie; never called
// without a baseline.
BestRectResult choose_baseline(const nesting_core::NestingProjectWire& project, const std::vector<SolveResultWire>& b,
                               const nesting_core::WasteOptimization& w) {
  return best_rect_result_with_waste(b, project, w).value();
}

// A layout whose cut plans, measures and validation were made from its sheets just as a rebuild
// would make them again (a decoder's, or the problem's own validated one) is taken in as it is;
// on a large order each of them costs as much as the decode. Either way the take-in looks at the
// problem's stop as it goes and gives none once it says stop: it costs a good part of a decode.
std::optional<RefinedLayoutState> take_in(const RefinedLayoutProblem& problem, SolveResultWire r,
                                          const nesting_core::ReusableWasteMetrics* waste = nullptr) {
  if (r.validation.valid && r.unplaced_part_ids.empty() && !problem.project.stock.empty()) {
    const RefinedLayoutProblem::StopTest stop = problem.stop_test();
    return problem.adopt_rect_layout_result(std::move(r), waste, &stop);
  }
  return problem.rebuild_rect_result_for_problem(std::move(r));
}

// Whether a layout can become a state of the problem at all: one with parts unplaced never does
// (`rebuild_rect_result_for_problem` gives none), so it is not copied to find that out.
bool may_take_in(const SolveResultWire& r) { return r.unplaced_part_ids.empty(); }

// The solve's cancel flag and deadline on its clock (the steady clock when none is given): the
// one place the options become a stop. Once its deadline has passed, what is left is to return
// the best layout at hand, so nothing is measured twice and no other baseline is taken in.
platform::Stop solve_stop(const RefinedSolveOptions& options) {
  return {options.cancel, options.deadline, options.clock ? options.clock : &Clock::now};
}

// The deadline of what follows the layouts `kept`: `deadline` (the solve's when none is given),
// less what each part they placed costs the caller (RefinedSolveOptions::placed_part_cost).
std::optional<Instant> deadline_after(const RefinedSolveOptions& options, const std::vector<SolveResultWire>& kept,
                                      std::optional<Instant> deadline) {
  std::uint64_t placed = 0;
  for (const SolveResultWire& layout : kept) platform::sat_add_to(placed, layout.metrics.placed_part_count);
  return nesting_core::deadline_before_placed(deadline, placed, options.placed_part_cost);
}
std::optional<Instant> deadline_after(const RefinedSolveOptions& options, const std::vector<SolveResultWire>& kept) {
  return deadline_after(options, kept, options.deadline);
}

// A baseline of an order whose stock runs out: the decoder leaves out the copies of each part type
// that found no sheet from the first such copy on, the rest reported unplaced, with the whole
// order's measures and check (nesting_core::decode_rectangle_layout_short_of_stock). Its decode
// stops at `deadline` (none: it runs to its end); with `keep_placed` the deadline leaves what it
// placed by then, as the first decoder's does, otherwise nothing.
nesting_core::ShortStockDecode decode_short_stock_baseline(
    const nesting_core::NestingProjectWire& project, std::uint8_t mode,
    const std::shared_ptr<nesting_core::DecodeBudgetHandle>& handle, BaselineDecodes* counter,
    std::optional<Instant> deadline, bool keep_placed) {
  if (counter) counter->count_decode();
  nesting_core::ShortStockDecode out;
  out.layout = nesting_core::decode_under_budget(handle, deadline, [&]() -> nesting_core::DecodeResult {
    auto decoded = nesting_core::decode_rectangle_layout_short_of_stock(
        project, mode, keep_placed ? nesting_core::DeadlineStop::keep_placed : nesting_core::DeadlineStop::discard);
    out.cut = decoded.cut;
    out.before_first_part = decoded.before_first_part;
    return std::move(decoded.layout);
  });
  // A decode the deadline stopped without a layout was cut too; a stop flag's never is.
  if (!out.layout && nesting_core::is_decoder_stopped_error(out.layout.error()))
    out.cut = !(handle && handle->stop_requested());
  return out;
}

// The progress a solve reports: the layout problem's counters, with the baselines counted among
// the decoder evaluations as the outcome counts them, so a job's count rises to its final value
// instead of jumping there at the end.
// A layout taken over from a geometry move is validated like a decoded one and counts among the
// feasible ones, so it counts as an evaluation too: feasible never exceeds evaluations.
LayoutProgressCounters with_baselines(LayoutProgressCounters c, std::size_t baselines) {
  c.decoder_evaluations =
      platform::sat_add(platform::sat_add<std::uint64_t>(baselines, c.decoder_evaluations), c.adopted_layouts);
  return c;
}
ProgressHandle progress_with_baselines(const ProgressHandle& progress, std::size_t baselines) {
  if (!progress || !*progress) return progress;
  return std::make_shared<const ProgressCallback>(
      [progress, baselines](const LayoutProgressCounters& c) { (*progress)(with_baselines(c, baselines)); });
}

// The closing figures of either path: target, stop, optimality, counters, one progress report.
void finish_outcome(RefinedSolveOutcome& out, const RefinedLayoutProblem& problem, const RefinedSolveOptions& options,
                    std::vector<SolveResultWire> baselines) {
  out.oracle_evidence = problem.rect_problem_oracle_evidence_snapshot();
  out.target_met = problem.rect_layout_incumbent_meets_target();
  const auto& stops = out.search_stats.stops_by_reason;
  const bool stopped_by_flag = stops[refined_engine::stop_reason_counter_index(refined_engine::EngineStopReason::StopFlag)] != 0;
  out.cancelled = solve_stop(options).cancelled() || stopped_by_flag;
  // The limit cut the search, or what followed it, when a run of the engine stopped on its
  // deadline or the problem's deadline has passed by now: its steps refuse what they would do
  // past it.
  const bool stopped_by_deadline =
      stops[refined_engine::stop_reason_counter_index(refined_engine::EngineStopReason::Deadline)] != 0 ||
      problem.stop().deadline_passed();
  out.cut_by_limit = !out.cancelled && (out.cut_by_limit || stopped_by_deadline);
  out.optimality = problem.rect_problem_optimality_summary(out.cancelled);
  const LayoutProgressCounters counters = problem.progress_counters();
  const LayoutProgressCounters reported = with_baselines(counters, baselines.size());
  out.decoder_evaluations = reported.decoder_evaluations;
  out.feasible_evaluations = reported.feasible_evaluations;
  if (options.progress && *options.progress) (*options.progress)(reported);
  out.baselines = std::move(baselines);
}

// The native counters of a sheet search into the diagnostics, each under its own name (the
// preserved sheets add to the recombination's count).
void add_sheet_counters(nesting_core::AdapterDiagnostics& d, const SheetSearchReport& r) {
  constexpr auto rec = nesting_core::json_record(std::type_identity<nesting_core::AdapterDiagnostics>{});
  for (std::size_t i = 0; i < kSheetCounterCount; ++i) {
    const auto c = static_cast<SheetCounter>(i);
    const std::string_view name = sheet_counter_name(c);
    std::apply(
        [&](const auto&... f) {
          (([&] {
             if constexpr (std::is_same_v<typename std::decay_t<decltype(f)>::member_type, std::uint64_t>)
               if (f.name == name) d.*(f.member) = platform::sat_add(d.*(f.member), r.value(c));
           }()),
           ...);
        },
        rec.fields);
  }
  d.native_knapsack_call_limit = r.work_limit;
  d.native_work_limit = r.work_limit;
  d.native_work_used = r.work_used;
  d.native_geometry_enabled = true;
}

// The outcome of a solve that ends on its chosen baseline without building the layout problem:
// labelled and measured as either path labels and measures it, certified by the problem's own
// rules as if taken in as its first layout; the problem's counters are zero. None when the order
// has no bound, so that the problem's build names the error.
std::optional<RefinedSolveOutcome> baseline_outcome(const nesting_core::NestingProjectWire& project,
                                                    SolveProfile profile, std::uint64_t seed,
                                                    const RefinedSolveOptions& options,
                                                    std::vector<SolveResultWire>& baselines,
                                                    const BestRectResult& choice, bool sheet_path, bool cut_by_limit) {
  auto bound = nesting_core::compute_primary_lower_bound(project);
  if (!bound) return std::nullopt;
  const SolveResultWire& chosen = baselines[choice.index];
  RefinedSolveOutcome out;
  out.profile = profile;
  out.seed = seed;
  out.waste_optimization = options.waste_optimization;
  out.final_objective = objective_from_layout(chosen, choice.waste);
  out.refined_reusable_waste = choice.waste;
  out.baseline_reusable_waste = choice.waste;
  out.baseline = chosen;
  out.refined = chosen;
  out.refined.decoder = "refined_" + std::string(profile_name(profile)) + "+" +
                        (sheet_path ? std::string("treepacker_native_geometry") : std::move(out.refined.decoder));

  // Only a layout the problem could take over certifies: a valid one with every part placed.
  const bool taken = chosen.validation.valid && chosen.unplaced_part_ids.empty() && !project.stock.empty();
  const bool at_bound = taken && rect_layout_meets_primary_bound(*bound, chosen);
  const auto policy = rect_optimality_policy(options.stop_at_target);
  out.target_met = at_bound && policy == nesting_core::OptimalityPolicy::certified_primary_objective &&
                   rect_layout_meets_full_target(project, chosen, u128{out.final_objective.words[kLargestReusableRectArea]});
  out.cancelled = solve_stop(options).cancelled();
  out.cut_by_limit = cut_by_limit && !out.cancelled;
  out.optimality.primary_lower_bound = *bound;
  out.optimality.policy = policy;
  out.optimality.full_objective_certified = out.target_met;
  out.optimality.primary_objective_certified = at_bound;
  out.optimality.search_terminated_early = out.cancelled;
  if (at_bound) out.optimality.first_certified_adapter_evaluation = 1;

  out.diagnostics.primary_objective_certificates = at_bound ? 1 : 0;
  if (sheet_path) add_sheet_counters(out.diagnostics, SheetSearchReport{});
  out.sheet_search = sheet_path;
  const LayoutProgressCounters reported = with_baselines({}, baselines.size());
  out.decoder_evaluations = reported.decoder_evaluations;
  out.feasible_evaluations = reported.feasible_evaluations;
  if (options.progress && *options.progress) (*options.progress)(reported);
  out.baselines = std::move(baselines);
  return out;
}

// The end of a solve whose problem could not be built: one whose stop came while it was built or
// while the baselines were taken in ends on its chosen baseline, as one past its deadline before
// the problem would; any other failure of the build is the solve's.
std::expected<RefinedSolveOutcome, RefinedSolveError> problem_not_ready(
    const nesting_core::NestingProjectWire& project, SolveProfile profile, std::uint64_t seed,
    const RefinedSolveOptions& options, std::vector<SolveResultWire>& baselines, const BestRectResult& choice,
    bool sheet_path, NestingError error) {
  if (nesting_core::is_decoder_stopped_error(error) && solve_stop(options).requested()) {
    if (auto out = baseline_outcome(project, profile, seed, options, baselines, choice, sheet_path, true))
      return std::move(*out);
  }
  return std::unexpected(RefinedSolveError{RefinedSolveErrorKind::Nesting, std::move(error), {}});
}

std::expected<RefinedSolveOutcome, RefinedSolveError> solve_by_sheet_search(
    const nesting_core::NestingProjectWire& project, SolveProfile profile, std::uint64_t seed,
    const RefinedSolveOptions& options, std::vector<SolveResultWire> baselines, const BestRectResult& choice,
    const SheetSearchRequest& request) {
  const std::size_t chosen = choice.index;
  const platform::Stop stop = solve_stop(options);
  const std::function<bool()> stopped = [&stop] { return stop.requested(); };
  auto built = build_rect_layout_problem(project, stop.cancel, progress_with_baselines(options.progress, baselines.size()),
                                         true, options.stop_at_target, options.waste_optimization, stopped);
  if (!built) return problem_not_ready(project, profile, seed, options, baselines, choice, true, std::move(built.error()));
  RefinedLayoutProblem& problem = **built;
  problem.deadline = options.deadline;
  problem.clock = options.clock;
  // Every baseline is offered first, so the problem's incumbent is the best validated one. A stop
  // before the chosen one is in leaves no search to prepare: the chosen baseline is the result.
  std::optional<RefinedLayoutState> chosen_state;
  const auto offer_start = Clock::now();
  std::size_t offered = 0;
  for (std::size_t i = 0; i < baselines.size() && !stop.requested(); ++i) {
    ++offered;
    if (!may_take_in(baselines[i])) continue;
    if (auto st = take_in(problem, baselines[i], i == chosen ? &choice.waste : nullptr)) {
      (void)problem.evaluate_rect_layout_state(*st);
      if (i == chosen) chosen_state = std::move(*st);
    }
  }
  if (stop.requested() && !chosen_state)
    return problem_not_ready(project, profile, seed, options, baselines, choice, true, nesting_core::decoder_stopped_error());
  // The search's own steps each handle a whole layout, as taking one in does; it ends that many
  // steps before the solve's deadline, so that the step under way when it ends and the closing
  // work still fit (on small orders this is a few milliseconds).
  platform::Stop search = stop;
  Clock::duration per_layout{};
  if (search.deadline && offered > 0) {
    constexpr int kClosingSteps = 3;
    per_layout = (Clock::now() - offer_start) / static_cast<std::int64_t>(offered);
    *search.deadline -= kClosingSteps * per_layout;
  }
  // A search without time for one step of its own would only spend the closing steps' time.
  const bool no_time = stop.requested() || (search.deadline && search.clock() + per_layout >= *search.deadline);
  std::expected<SheetSearchReport, NativeError> report = SheetSearchReport{};
  const bool searching = !no_time || !chosen_state;
  if (searching)
    report = run_rect_sheet_search(problem, request.items, request.turned, request.bin_width, request.bin_height,
                                   static_cast<std::uint8_t>(profile), seed, search.deadline, search.cancel);
  if (!report)
    return std::unexpected(RefinedSolveError{RefinedSolveErrorKind::Nesting,
                                             NestingError::invalid_project({std::move(report.error())}), {}});

  RefinedSolveOutcome out;
  out.profile = profile;
  out.seed = seed;
  out.waste_optimization = options.waste_optimization;
  // The search's deadline, earlier than the solve's, kept it from beginning or stopped it.
  out.cut_by_limit = !searching || search.deadline_passed();
  auto best = problem.rect_problem_best_validated();
  if (!best) throw refined_engine::EngineFatalError("validated baseline retained");
  SolveResultWire final = std::move(best->layout);
  // A solve that ended on its deadline before the search returns the chosen baseline as it was
  // taken in: its state and measures are at hand.
  // The waste depends on the sheets alone, and the problem measured it when it evaluated them.
  const bool chosen_sheets = final.sheets == baselines[chosen].sheets;
  auto final_waste = chosen_sheets ? choice.waste : best->waste;
  const bool kept_choice = no_time && chosen_state && chosen_sheets;
  auto state = kept_choice ? std::move(chosen_state) : take_in(problem, final, &final_waste);
  if (!state && !stop.requested()) throw refined_engine::EngineFatalError("validated result retained");
  // The stop cut the final take-in: the chosen baseline's state is the result's when the sheets
  // are its, and the result has none otherwise.
  if (!state && chosen_sheets && chosen_state) state = std::move(chosen_state);
  // The figures a take-in gives the result, from the result itself: a cache entry may be gone.
  out.final_objective = objective_from_layout(final, problem.score_rect_layout(final, final_waste));
  if (state) out.final_state = std::move(*state);
  final.decoder = "refined_" + std::string(profile_name(profile)) + "+treepacker_native_geometry";
  out.refined_reusable_waste = std::move(final_waste);
  out.refined = std::move(final);
  out.baseline = baselines[chosen];
  out.baseline_reusable_waste = choice.waste;
  out.diagnostics = problem.rect_problem_statistics_snapshot();
  add_sheet_counters(out.diagnostics, *report);
  if (report->engine_stats) {
    out.search_stats = std::move(*report->engine_stats);
    out.searched = true;
  }
  out.sheet_search = true;
  out.sheet_fallback = report->fallback;
  finish_outcome(out, problem, options, std::move(baselines));
  return out;
}

// One profile's solve.
std::expected<RefinedSolveOutcome, RefinedSolveError> solve_profile(nesting_core::NestingProjectWire project,
                                                                    SolveProfile profile, std::uint64_t seed,
                                                                    const RefinedSolveOptions& options) {
  const std::uint64_t n = nesting_core::total_part_instances(project);
  const platform::Stop stop = solve_stop(options);
  auto handle = std::make_shared<nesting_core::DecodeBudgetHandle>();
  handle->cancel = stop.cancel;

  // Baselines. They depend on the order alone, so an earlier run of the same solve may have
  // decoded them already; a run that starts with a stop pending decodes as it would alone.
  std::vector<SolveResultWire> baselines;
  std::optional<NestingError> last_error, first_error;
  bool short_stock = false;
  BaselineDecodes* shared = options.baseline_decodes.get();
  // A run whose deadline had passed before it began has no time for a first layout.
  if (stop.deadline_passed()) {
    return std::unexpected(RefinedSolveError{
        stop.cancelled() ? RefinedSolveErrorKind::Cancelled : RefinedSolveErrorKind::TimeLimit, {}, {}});
  }
  std::optional<BaselineDecodes::Set> kept;
  if (shared && !stop.cancelled()) kept = shared->find();
  // How long decoding the baselines kept took.
  Clock::duration decode_time{};
  if (kept) {
    baselines = std::move(kept->baselines);
    last_error = std::move(kept->last_error);
    first_error = std::move(kept->first_error);
    short_stock = kept->short_stock;
    decode_time = kept->decode_time;
  }
  bool stopped = false;  // a decoder of this run was stopped or skipped
  // The limit skipped a later decoder or cut a decode; the first decode left parts unplaced at its
  // deadline.
  bool cut = false;
  bool first_cut = false;
  // The first decoder was cut by the deadline before it placed a part: no layout was found in time.
  bool first_cut_empty = false;
  // The later decoders end early enough for what follows them: choosing, taking in and returning
  // the best layout cost about as long as the first decode on a large order (nothing on a small one).
  std::optional<Instant> later_deadline = stop.deadline;
  for (std::uint8_t mode = 0; !kept && mode < 3; ++mode) {
    if (stop.cancelled()) {
      stopped = true;
      if (!baselines.empty()) break;
      return std::unexpected(RefinedSolveError{RefinedSolveErrorKind::Cancelled, {}, {}});
    }
    const auto started = Clock::now();
    const std::optional<Instant> decode_deadline =
        deadline_after(options, baselines, mode == 0 ? stop.deadline : later_deadline);
    if (mode > 0 && decode_deadline && stop.clock() >= *decode_deadline) {
      // Its first budget check would stop it, but only after the order's setup.
      last_error = nesting_core::decoder_stopped_error();
      stopped = true;
      cut = true;
      continue;
    }
    if (shared) shared->count_decode();
    // The first decoder stops at the deadline with what it placed by then, which is then the
    // solve's baseline.
    // Each decoder places under the caller's cost of a placed part, before a deadline that what
    // the baselines kept so far placed has brought forward.
    const nesting_core::DecodePlacedCostScope placed_cost{options.placed_part_cost};
    auto r = nesting_core::decode_under_budget(handle, decode_deadline, [&]() -> nesting_core::DecodeResult {
      if (mode > 0) return nesting_core::decode_rectangle_layout(project, mode);
      auto first = nesting_core::decode_rectangle_layout_by_deadline(project, mode);
      first_cut_empty = first.before_first_part;
      return std::move(first.layout);
    });
    const Clock::duration took = Clock::now() - started;
    if (mode == 0 && later_deadline) *later_deadline -= took;
    // Only the deadline leaves parts of the first decode unplaced (a stock that runs out fails it).
    if (mode == 0 && r && !r->unplaced_part_ids.empty()) stopped = cut = first_cut = true;
    if (!r) {
      const bool decode_stopped = nesting_core::is_decoder_stopped_error(r.error());
      stopped = stopped || decode_stopped;
      cut = cut || (decode_stopped && !stop.cancelled());
      short_stock = short_stock || r.error().kind == nesting_core::NestingErrorKind::Unplaceable;
      if (mode == 0) first_error = r.error();
      last_error = std::move(r.error());
      continue;
    }
    // Every decoder runs, also with physical geometry, unless the limit stops it: the solve keeps
    // the best of those that ran, so without a limit a refined result is never worse than a
    // decoder the user could have chosen instead.
    baselines.push_back(std::move(*r));
    decode_time += took;
  }
  if (baselines.empty() && last_error && nesting_core::is_decoder_stopped_error(*last_error) && first_error && !nesting_core::is_decoder_stopped_error(*first_error) &&
      !stop.cancelled()) {
    // The time limit stopped the later decoders and the first one failed on its own: that
    // failure is the answer, as running the first decoder again would give it again.
    last_error = std::move(first_error);
  }
  if (!kept && baselines.empty() && short_stock && !stop.cancelled()) {
    // The stock cannot hold every part: the best that fits, with the rest reported unplaced. The
    // first decoder's decode runs to the solve's deadline and keeps what it placed by then, as the
    // first decoder does above; the later ones' end by the deadline of the later decoders,
    // brought forward by what the layouts kept so far placed, and do not begin once it has passed.
    for (std::uint8_t mode = 0; mode < 3; ++mode) {
      const std::optional<Instant> deadline =
          deadline_after(options, baselines, mode == 0 ? stop.deadline : later_deadline);
      if (mode > 0 && deadline && stop.clock() >= *deadline) {
        stopped = cut = true;
        continue;
      }
      const auto started = Clock::now();
      const nesting_core::DecodePlacedCostScope placed_cost{options.placed_part_cost};
      auto decoded = decode_short_stock_baseline(project, mode, handle, shared, deadline, mode == 0);
      stopped = stopped || decoded.cut;
      cut = cut || decoded.cut;
      if (mode == 0 && decoded.cut) {
        first_cut = decoded.layout.has_value();
        first_cut_empty = decoded.before_first_part;
      }
      if (decoded.layout) {
        baselines.push_back(std::move(*decoded.layout));
        decode_time += Clock::now() - started;
      }
    }
  }
  // A cancel that came during the short stock's decodes may have stopped one of them.
  stopped = stopped || stop.cancelled();
  if (baselines.empty()) {
    if (stop.cancelled()) return std::unexpected(RefinedSolveError{RefinedSolveErrorKind::Cancelled, {}, {}});
    if (first_cut_empty) return std::unexpected(RefinedSolveError{RefinedSolveErrorKind::TimeLimit, {}, {}});
    if (last_error) return std::unexpected(RefinedSolveError{RefinedSolveErrorKind::Nesting, std::move(*last_error), {}});
    return std::unexpected(
        RefinedSolveError{RefinedSolveErrorKind::Nesting, NestingError::invalid_project({"no decoder baseline"}), {}});
  }
  const BestRectResult choice =
      kept && kept->choice ? *kept->choice : choose_baseline(project, baselines, options.waste_optimization);
  if (shared && !kept && !stopped)
    shared->keep(BaselineDecodes::Set{baselines, last_error, first_error, short_stock, choice, decode_time});
  const std::size_t chosen = choice.index;
  // What follows the baselines ends earlier by what the parts they placed cost the caller.
  RefinedSolveOptions after = options;
  after.deadline = deadline_after(options, baselines);
  const platform::Stop after_stop = solve_stop(after);

  // Path choice: an order with one stock type whose parts all qualify takes the sheet search,
  // which improves on a validated baseline (short stock has none and takes the engine path).
  const bool validated = std::any_of(baselines.begin(), baselines.end(),
                                     [](const SolveResultWire& b) { return b.validation.valid; });
  std::optional<SheetSearchRequest> request;
  if (options.physical_geometry && validated && sheet_search_available()) request = sheet_search_request(project);
  // With the time up or the solve cancelled no search step could run, so the chosen baseline is
  // the result; building the problem and its states would only cost seconds on a large order.
  // Taking a baseline into the problem costs a good part of what decoding it did (the sheet search
  // takes the best in once more, and either path its result), so a search that has not the time
  // decoding its baselines took before what follows them must begin would only be cut before its
  // first step.
  std::optional<Instant> take_in_by = deadline_after(options, baselines);
  if (take_in_by) *take_in_by -= decode_time;
  // What the limit did so far stands beside what it does to the path (a cancel aside); only a
  // search that a baseline could begin is one the limit kept from beginning.
  const auto limited = [&](std::expected<RefinedSolveOutcome, RefinedSolveError> out) {
    if (out) {
      out->cut_by_limit = !out->cancelled && (out->cut_by_limit || cut);
      out->first_layout_cut = first_cut;
    }
    return out;
  };
  if (after_stop.requested() || (take_in_by && after_stop.clock() >= *take_in_by)) {
    const bool searchable = std::any_of(baselines.begin(), baselines.end(), may_take_in);
    if (auto out = baseline_outcome(project, profile, seed, options, baselines, choice, request.has_value(), searchable))
      return limited(std::move(*out));
  }
  if (request) return limited(solve_by_sheet_search(project, profile, seed, after, std::move(baselines), choice, *request));

  // Engine path.
  const std::function<bool()> after_stopped = [&after_stop] { return after_stop.requested(); };
  auto built = build_rect_layout_problem(project, stop.cancel, progress_with_baselines(options.progress, baselines.size()),
                                         options.physical_geometry, options.stop_at_target, options.waste_optimization,
                                         after_stopped);
  if (!built)
    return limited(problem_not_ready(project, profile, seed, after, baselines, choice, false, std::move(built.error())));
  RefinedLayoutProblem& problem = **built;
  problem.deadline = after.deadline;
  problem.clock = options.clock;
  problem.job_context = options.job_context;
  problem.time_allowance = profile_time_allowance(profile);
  problem.native_repair_hook = options.native_repair_hook;

  // A stop before every baseline is in leaves no search to run: the chosen baseline is the result.
  std::vector<RefinedLayoutState> starts;
  for (std::size_t i = 0; i < baselines.size(); ++i) {
    if (after_stop.requested()) break;
    if (!may_take_in(baselines[i])) continue;
    auto s = take_in(problem, baselines[i], i == chosen ? &choice.waste : nullptr);
    if (!s) continue;
    if (std::find(starts.begin(), starts.end(), *s) == starts.end()) starts.push_back(std::move(*s));
  }
  if (after_stop.requested())
    return limited(
        problem_not_ready(project, profile, seed, after, baselines, choice, false, nesting_core::decoder_stopped_error()));

  RefinedSolveOutcome out;
  out.profile = profile;
  out.seed = seed;
  out.waste_optimization = options.waste_optimization;
  if (!starts.empty()) {
    const auto cfg = refined_engine_config(profile, n, options.physical_geometry, seed, after_stop);
    auto outcome = refined_engine::engine_run_seeds(problem, starts, cfg);
    if (!outcome) return std::unexpected(RefinedSolveError{RefinedSolveErrorKind::Search, {}, outcome.error()});
    out.search_stats = std::move(outcome->stats);
    out.searched = true;
  }

  // The best validated layout with the waste the problem measured when it evaluated it; the chosen
  // baseline (a short stock's, with parts unplaced) when the problem holds none.
  auto best = problem.rect_problem_best_validated();
  SolveResultWire final = best ? std::move(best->layout) : baselines[chosen];
  const bool chosen_sheets = final.sheets == baselines[chosen].sheets;
  out.refined_reusable_waste = chosen_sheets || !best ? choice.waste : best->waste;
  // A layout with parts unplaced, or a stop that cuts the final take-in, leaves the result no state.
  if (auto s = may_take_in(final) ? take_in(problem, final, &out.refined_reusable_waste) : std::nullopt)
    out.final_state = std::move(*s);
  out.final_objective = objective_from_layout(final, out.refined_reusable_waste);
  final.decoder = "refined_" + std::string(profile_name(profile)) + "+" + final.decoder;
  out.refined = std::move(final);
  out.baseline = baselines[chosen];
  out.baseline_reusable_waste = choice.waste;
  out.diagnostics = problem.rect_problem_statistics_snapshot();
  finish_outcome(out, problem, options, std::move(baselines));
  return limited(std::move(out));
}

}  // namespace

std::expected<RefinedSolveOutcome, RefinedSolveError> solve_refined_rectangles(
    nesting_core::NestingProjectWire project, SolveProfile profile, std::uint64_t seed,
    const RefinedSolveOptions& options) {
  // A larger profile first runs the smaller ones with the same seed and keeps the best, so more
  // effort never gives a worse layout; the result carries the requested profile and its label.
  const auto rank = static_cast<std::uint8_t>(profile);
  // Each run's progress counters continue from where the previous run ended, so the reports of
  // the whole solve only grow.
  using Counters = LayoutProgressCounters;
  const refined_engine::ProgressCarry<Counters, &Counters::adopted_layouts, &Counters::evaluation_requests,
                                      &Counters::cache_hits, &Counters::decoder_evaluations,
                                      &Counters::feasible_evaluations>
      carry(options.progress);
  RefinedSolveOptions rung = options;
  rung.progress = carry.sink();
  // Every run starts from the same baselines of the order: they are decoded once.
  if (!rung.baseline_decodes) rung.baseline_decodes = std::make_shared<BaselineDecodes>();
  // A later run that starts near the deadline may skip decoders; the solve still reports the
  // fullest set of baselines any of its runs decoded (the kept layout ranks no worse than them).
  struct Baselines {
    std::vector<SolveResultWire> all;
    SolveResultWire chosen;
    nesting_core::ReusableWasteMetrics waste;
  } fullest;
  // Once a stop is seen it stands for the rest of the ladder, so a run that saw it is the last.
  bool ended = false;
  // A run's baselines bring the deadline of the runs after it forward as they do its own search's.
  platform::Stop stop = solve_stop(options);
  auto stopped = [&] { return ended = ended || stop.requested(); };
  bool solved = false;  // an earlier run gave an outcome
  // The limit shortened a run, failed one before its first layout, or kept one from beginning.
  bool cut_by_limit = false;
  std::uint8_t runs = 0;
  auto run = [&](std::uint8_t r) {
    auto out = solve_profile(r == rank ? std::move(project) : project, static_cast<SolveProfile>(r), seed, rung);
    runs = static_cast<std::uint8_t>(r + 1);
    cut_by_limit = cut_by_limit || (out ? out->cut_by_limit : out.error().kind == RefinedSolveErrorKind::TimeLimit);
    // A run's closing figures are those of its last report, and stand for it when no one listens.
    Counters closing;
    if (out) {
      closing.decoder_evaluations = out->decoder_evaluations;
      closing.feasible_evaluations = out->feasible_evaluations;
    }
    carry.end_run(out ? &closing : nullptr);
    if (out) stop.deadline = deadline_after(options, out->baselines);
    // The outcome of the only run that gives one, with no run after it, is the solve's: it is
    // compared with no other, so its baselines need no second copy (on a large order a copy of
    // a layout costs a second).
    if (out && rank > 0 && out->baselines.size() > fullest.all.size() && (solved || (r < rank && !stopped())))
      fullest = {out->baselines, out->baseline, out->baseline_reusable_waste};
    solved = solved || out.has_value();
    return out;
  };
  auto better = [](const RefinedSolveOutcome& a, const RefinedSolveOutcome& b) {
    return rect_evaluation_is_better(a.final_objective, b.final_objective);
  };
  auto out = refined_engine::run_profile_ladder(rank, run, better, stopped);
  if (out && out->profile != profile) {
    const std::string head = "refined_" + std::string(profile_name(out->profile));
    if (out->refined.decoder.starts_with(head))
      out->refined.decoder.replace(0, head.size(), "refined_" + std::string(profile_name(profile)));
    out->profile = profile;
  }
  if (out && out->baselines.size() < fullest.all.size()) {
    out->baselines = std::move(fullest.all);
    out->baseline = std::move(fullest.chosen);
    out->baseline_reusable_waste = fullest.waste;
  }
  // What the limit did is told for the whole solve; whether the first decode was cut, by the run
  // whose layout it is.
  if (out) {
    const bool skipped = runs <= rank && !stop.cancelled();
    out->cut_by_limit = !out->cancelled && (cut_by_limit || skipped);
  }
  // The outcome's counters are the whole solve's, as its last report was.
  if (out) {
    Counters totals;
    carry.write_totals(totals);
    out->decoder_evaluations = totals.decoder_evaluations;
    out->feasible_evaluations = totals.feasible_evaluations;
  }
  return out;
}

}  // namespace nesting_refined
