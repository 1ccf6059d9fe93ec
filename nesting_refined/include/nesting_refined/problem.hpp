// File: nesting_refined/problem.hpp
//
// The rectangle layout problem that the search engine runs over: the prepared order (part
// instances, type groups, lower bound, switches) and the shared bookkeeping of one solve
// (evaluation cache, sheet-metrics cache, incumbent, counters, stop conditions, progress), with
// the engine's hook operations as member functions.
//
//   auto problem = nesting_refined::build_rect_layout_problem(project, cancel, progress, true, true, waste);
//   auto outcome = refined_engine::engine_run_seeds(**problem, starting_states, config);
//
// The engine keeps only objectives (`LayoutObjective`) per entry; decoded layouts stay in the
// problem's cache and incumbent, so populations and archives never keep layouts alive.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "nesting_core/budget.hpp"
#include "nesting_core/decoders.hpp"
#include "nesting_core/instances.hpp"
#include "nesting_core/model.hpp"
#include "nesting_core/model/job_result.hpp"
#include "nesting_core/nesting_error.hpp"
#include "nesting_refined/edges.hpp"
#include "nesting_refined/evaluation.hpp"
#include "nesting_refined/moves.hpp"
#include "nesting_refined/state.hpp"
#include "platform/int128.hpp"
#include "platform/stop.hpp"
#include "refined_engine/driver/candidate.hpp"
#include "refined_engine/driver/problem.hpp"

namespace nesting_refined {

using platform::u128;
using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;
using ClockSource = Instant (*)();

// nesting_refined::LayoutProgressCounters: the five progress counters, in their order.
struct LayoutProgressCounters {
  std::uint64_t adopted_layouts = 0;
  std::uint64_t evaluation_requests = 0;
  std::uint64_t cache_hits = 0;
  std::uint64_t decoder_evaluations = 0;
  std::uint64_t feasible_evaluations = 0;
  friend bool operator==(const LayoutProgressCounters&, const LayoutProgressCounters&) = default;
};
using ProgressCallback = std::function<void(const LayoutProgressCounters&)>;
using ProgressHandle = std::shared_ptr<const ProgressCallback>;

// nesting_refined::Diag: the problem's diagnostics counters, in the order of the job result's
// adapter diagnostics.
enum class Diag : std::size_t {
  construction_candidates, suffix_construction_candidates, physical_moves_attempted,
  physical_moves_validated, weak_sheet_edges, sheet_opening_edges, gap_pressure_edges,
  contact_pair_edges, gap_fit_edges, sheet_ejection_edges, cut_alignment_edges, stock_choice_edges,
  fallback_edges, guided_move_batches, guided_moves_generated, fallback_moves_generated,
  targeted_moves_generated, screened_moves_rejected, shortlisted_moves, local_search_rounds,
  local_search_moves_considered, local_search_full_decodes, local_search_cache_reuses,
  local_search_improving_moves, local_search_accepted_improvements, perturb_moves_applied,
  perturb_moves_rejected, repair_candidates_generated, repair_beam_states, exact_residual_candidates,
  sheet_elimination_improvements, recombination_candidates_generated, recombination_preserved_sheets,
  recombination_preserved_contacts, external_oracle_requests, external_oracle_candidates,
  external_oracle_rejections, packing_analysis_builds, search_target_checks,
  primary_objective_certificates,
  count_
};
inline constexpr std::size_t kDiagCount = static_cast<std::size_t>(Diag::count_);

class RefinedLayoutProblem;

// nesting_refined::EdgeCandidateEntry: a part worth moving, found without a packing analysis,
// with the reason (weak sheet, sheet opening, gap pressure) and its priority (higher first).
struct EdgeCandidateEntry {
  std::uint64_t part = 0;
  WeakSheetReason kind = WeakSheetReason::Weak;
  std::int64_t priority = 0;
  friend bool operator==(const EdgeCandidateEntry&, const EdgeCandidateEntry&) = default;
};

// nesting_refined::NativeRepairHook: an outside repair of a whole layout, given the problem, a
// time budget and a stop flag; a decoded result or the text of its failure.
using NativeRepairHook = std::function<std::expected<nesting_core::SolveResultWire, std::string>(
    const RefinedLayoutProblem&, std::chrono::nanoseconds, const platform::CancelFlag&)>;

// The evaluation cache's entry limit for `n` instances and a per-entry estimate of
// `per_entry` × n bytes (256 for evaluations, 512 for adoptions) within 64 MiB.
std::uint64_t rect_cache_limit(std::uint64_t n, std::uint64_t per_entry);

// Builds the problem (validates the order, expands and groups the instances, computes the lower
// bound); `stop_at_target` selects the certified-primary-objective policy. `stop` (when given) is
// asked once per few thousand instances; once it says stop the build gives the decoder's stop
// error (nesting_core::is_decoder_stopped_error), nothing built.
std::expected<std::unique_ptr<RefinedLayoutProblem>, nesting_core::NestingError> build_rect_layout_problem(
    nesting_core::NestingProjectWire project, std::shared_ptr<const platform::CancelFlag> cancel,
    ProgressHandle progress, bool physical_moves_enabled, bool stop_at_target, nesting_core::WasteOptimization waste,
    const std::function<bool()>& stop = {});

// nesting_refined::RefinedLayoutProblem
class RefinedLayoutProblem {
 public:
  using State = RefinedLayoutState;
  using Evaluation = LayoutObjective;
  using Move = RefinedLayoutMove;
  using EdgeMove = RectEdgeHint;
  // A run's elite archive holds at most 1024 entries, whatever the configuration asks.
  static constexpr refined_engine::EnginePolicies policies{.elite_capacity_capped = true};

  RefinedLayoutProblem(const RefinedLayoutProblem&) = delete;
  RefinedLayoutProblem& operator=(const RefinedLayoutProblem&) = delete;

  // ---- prepared order (read-only after the build) ----
  nesting_core::NestingProjectWire project;
  std::vector<nesting_core::RectPartInstance> instances;
  std::vector<std::vector<std::uint64_t>> type_groups;
  std::vector<std::uint64_t> instance_type_group;
  // Keys view the ids of `instances`, which never change once the problem is built.
  std::unordered_map<std::string_view, std::uint64_t> instance_index_by_id;
  // A layout's part instance id as an index into `instances`; none for an id this order lacks.
  [[nodiscard]] std::optional<std::uint64_t> instance_index_of(const std::string& id) const {
    if (auto it = instance_index_by_id.find(id); it != instance_index_by_id.end()) return it->second;
    return std::nullopt;
  }
  std::vector<std::uint64_t> part_keys;  // `rect_part_key` per instance
  nesting_core::PrimaryObjectiveLowerBound primary_lower_bound;
  nesting_core::WasteOptimization waste_optimization;
  bool physical_moves_enabled = false;
  nesting_core::OptimalityPolicy optimality_policy = nesting_core::OptimalityPolicy::budget_only;

  // ---- stop conditions and solver-installed slots ----
  std::optional<Instant> deadline;
  // The clock of the deadline tests and time boxes. Tests install one of their own (a clock that
  // stands still keeps every box open), so a search bounded by its budgets takes the same steps
  // whatever the machine's load.
  ClockSource clock = &Clock::now;
  Instant now() const { return clock(); }
  std::shared_ptr<const platform::CancelFlag> cancel;
  // The cancel flag (lent: the problem outlives every check) and the deadline on the problem's
  // clock: the one place the problem's limits become a stop.
  platform::Stop stop() const { return platform::Stop::borrowing(cancel, deadline, clock); }
  std::chrono::nanoseconds time_allowance{0};  // per-profile native repair allowance
  std::shared_ptr<const void> job_context;
  ProgressHandle progress;
  std::shared_ptr<const NativeRepairHook> native_repair_hook;  // the budget is `time_allowance`

  std::size_t n() const { return instances.size(); }

  // ---- evaluation (any thread) ----
  RectLayoutEvaluation evaluate_rect_layout_state(const State& state) const;
  // The analysis of an evaluation's layout, built once; none without a layout, or when the
  // problem's stop cut its build.
  std::shared_ptr<const nesting_core::RectPackingAnalysis> rect_evaluation_layout_analysis(
      const State& state, const RectLayoutEvaluation& eval) const;
  std::shared_ptr<const nesting_core::RectPackingAnalysis> rect_state_layout_analysis(const State& state) const;
  // The decoded layout of a state, or the error that stopped it (no counters, no cache insert).
  nesting_core::DecodeResult validate_rect_layout_state(const State& state) const;
  // The reusable-waste figures of a whole layout through the sheet-metrics cache.
  nesting_core::ReusableWasteMetrics score_rect_layout(const nesting_core::SolveResultWire& layout) const;
  // The same figures from the layout's whole-layout waste metrics, when they are at hand.
  nesting_core::ReusableWasteMetrics score_rect_layout(const nesting_core::SolveResultWire& layout,
                                                       const nesting_core::ReusableWasteMetrics& whole) const;
  // The figures, or none once `stop` (when given) answers true, tested before every sheet.
  using StopTest = std::function<bool()>;
  // The problem's stop test as the checks of a layout take it (its own, and those of the moves
  // that build a layout): a check it stops gives none, and the move that asked is stopped.
  StopTest stop_test() const {
    return [this] { return rect_problem_should_stop(); };
  }
  std::optional<nesting_core::ReusableWasteMetrics> score_rect_layout_unless(const nesting_core::SolveResultWire& layout,
                                                                             const StopTest* stop) const;
  // Takes over a layout decoded elsewhere: the pinned state, or none. `whole` is its waste
  // metrics when the caller has measured them already (on a large order they cost a decode);
  // otherwise they are measured. A `stop` (when given) is asked once per few thousand placements
  // read and before each sheet measured, and once it answers true the call gives none and is not
  // counted among the adopted layouts (one refused for what it holds is). `kept`,
  // when given, receives the adopted result as the problem keeps it, for a caller that needs it too.
  std::optional<State> adopt_rect_layout_result(nesting_core::SolveResultWire result,
                                                const nesting_core::ReusableWasteMetrics* whole = nullptr,
                                                const StopTest* stop = nullptr,
                                                std::shared_ptr<const nesting_core::SolveResultWire>* kept = nullptr) const;
  // Recomputes cut plans, metrics and validation, then adopts; none when invalid or incomplete,
  // or once the problem's stop says stop.
  std::optional<State> rebuild_rect_result_for_problem(nesting_core::SolveResultWire result) const;
  // The cache key of a state: interchangeable instances renumbered in order of appearance.
  State canonical_state(const State& state) const;
  // The neutral state of a decoded layout (area order, its turns, default stock order).
  State rect_layout_state_from_result(const nesting_core::SolveResultWire& result) const;
  std::vector<std::uint64_t> rect_default_stock_order() const;

  // ---- incumbent and services ----
  // Offers a layout with its objective and the reusable-waste figures its evaluation measured.
  void offer_rect_incumbent(const LayoutObjective& objective, std::shared_ptr<const nesting_core::SolveResultWire> layout,
                            const nesting_core::ReusableWasteMetrics& waste) const;
  std::optional<nesting_core::SolveResultWire> rect_problem_best_validated_result() const;
  // nesting_refined::ValidatedIncumbent: the best validated layout with the figures it was offered
  // with, the whole layout's (per sheet or over the whole layout they are the same), so a caller
  // need not measure the layout again.
  struct ValidatedIncumbent {
    nesting_core::SolveResultWire layout;
    nesting_core::ReusableWasteMetrics waste;
  };
  std::optional<ValidatedIncumbent> rect_problem_best_validated() const;
  bool rect_layout_incumbent_meets_target() const;
  nesting_core::NestingOptimalityCertificate rect_problem_optimality_summary(bool search_terminated_early) const;
  nesting_core::AdapterDiagnostics rect_problem_statistics_snapshot() const;
  LayoutProgressCounters progress_counters() const;
  // The deadline first, then the cancel.
  bool rect_problem_should_stop() const;
  // The stop test of geometry routines: the problem's stop or the local deadline.
  bool rect_geometry_should_stop(Instant local_deadline) const;
  // The local deadline of a step that may take `box`: now plus the box, no later than the
  // problem's deadline; never, when the problem has no deadline.
  Instant local_deadline(std::chrono::nanoseconds box) const;
  std::uint64_t diag(Diag d) const { return diag_[static_cast<std::size_t>(d)].load(); }
  void add_diag(Diag d, std::uint64_t v = 1) const;
  std::uint64_t cache_size() const;

  // ---- engine hooks ----
  LayoutObjective evaluate(const State& s) const { return evaluate_rect_layout_state(s).objective; }
  bool evaluation_order(const LayoutObjective& a, const LayoutObjective& b) const {
    return rect_evaluation_is_better(a, b);
  }
  std::optional<std::int64_t> band_delta(const LayoutObjective& a, const LayoutObjective& b) const {
    return rect_evaluation_band_delta(a, b);
  }
  std::uint64_t state_fingerprint(const State& s) const { return fingerprint_rect_layout_state(s); }
  std::uint64_t geometry_fingerprint(const State& s, std::uint64_t sheet_limit) const;
  std::uint64_t instance_fingerprint() const;
  bool target_reached() const { return rect_layout_incumbent_meets_target(); }
  bool stop_at_target() const {
    return optimality_policy == nesting_core::OptimalityPolicy::certified_primary_objective;
  }
  void count_target_check() const { add_diag(Diag::search_target_checks); }
  refined_engine::ImproveOutcome<State> improve_state(const State& s, const refined_engine::ImproveLimits& lim,
                                                      const refined_engine::ImproveContext& ctx) const;
  void element_keys(const State& s, std::vector<std::uint64_t>& out) const;
  void elite_descriptor(const State& s, std::vector<std::int64_t>& out) const;
  std::pair<std::int64_t, std::uint64_t> selection_measures(const LayoutObjective& e) const;
  void edge_candidates(const State& s, std::vector<refined_engine::ScoredMove<RectEdgeHint>>& out) const;
  std::uint64_t edge_hint_key(const RectEdgeHint& hint) const;
  void neighbourhood_step(const State& s, refined_engine::OperatorKey key, const RectEdgeHint* hint,
                          std::vector<refined_engine::ScoredMove<Move>>& out,
                          const refined_engine::StepRecord& step) const;
  std::optional<std::uint64_t> move_context_key(const Move& m) const;
  bool apply_move(State& s, const Move& m) const { return apply_rect_layout_move(s, m); }
  // Repair: appends up to `rq.count` new evaluated candidates (native repair, geometric repair,
  // sheet elimination with the residual oracles, or re-insertion of the weakest sheet's parts).
  bool repair(const State& s, const refined_engine::RepairRequest<LayoutObjective>& rq,
              std::vector<refined_engine::EngineCandidate<RefinedLayoutProblem>>& out) const;
  refined_engine::PerturbOutcome perturb(State& s, std::uint64_t strength,
                                         refined_engine::Xorshift64Star& rng) const;
  std::optional<std::uint64_t> learning_distance(const State& a, const State& b) const;
  // Geometry repack: whole sheets of an elite partner's layout, the displaced parts put back
  // at corner positions; also answers the engine's applicability probe (count 0).
  bool geometry_repack(const State& s, const refined_engine::EngineEntry<RefinedLayoutProblem>& partner,
                       const refined_engine::OperatorRequest<LayoutObjective>& rq,
                       std::vector<refined_engine::EngineCandidate<RefinedLayoutProblem>>& out) const;
  // The operator keys of the local phase: the geometry adapters first where physical moves apply.
  void local_family_keys(std::vector<refined_engine::OperatorKey>& out) const;
  // A guided geometry move is accounted to the adapter of its action.
  refined_engine::OperatorKey move_operator_key(const Move& m, refined_engine::OperatorKey step) const;
  // Partner recombination: sheet inheritance on decoded layouts, order crossover otherwise.
  bool geometry_step(const State& s, const refined_engine::EngineEntry<RefinedLayoutProblem>& partner,
                     const refined_engine::OperatorRequest<LayoutObjective>& rq,
                     std::vector<refined_engine::EngineCandidate<RefinedLayoutProblem>>& out) const;

  // ---- moves and steps ----
  bool apply_rect_layout_move(State& s, const Move& m) const;
  std::int64_t rect_move_priority(const std::vector<std::uint64_t>& order, const Move& m) const;
  // Decoder, stock and order moves around the weakest parts, at most `limit`, without repeats.
  std::vector<Move> rect_fallback_moves(const State& s, std::size_t limit) const;
  std::vector<Move> rect_systematic_moves(const State& s, std::size_t limit) const {
    return rect_fallback_moves(s, limit);
  }
  // The parts of the weakest sheet (largest first), the blamed part, or the order's tail.
  std::vector<std::uint64_t> rect_weakest_sheet_parts(const State& s) const;
  // The parts of the weakest sheet, the openers of later sheets and the parts that border a
  // narrow gap or a narrow strip at the sheet's far edges, each (part, reason) once with its
  // highest priority; best first.
  std::vector<EdgeCandidateEntry> rect_edge_candidate_entries(const State& s) const;
  // Those entries as weak-sheet hints (reason as sub-kind, priority as value), for states
  // without analysis.
  std::vector<RectEdgeHint> rect_fallback_hints(const State& s) const;
  // Geometry moves per sheet and axis; empty unless physical moves are possible.
  std::vector<Move> rect_geometry_action_moves(const State& s, std::size_t limit) const;
  // The selected moves of the best 2 × `limit` edges of an analysed state.
  MoveSelection collect_edge_hint_moves(const State& s, const nesting_core::RectPackingAnalysis& analysis,
                                        std::uint64_t limit) const;
  // The residual-oracle evidence rows, in the order they were appended.
  std::vector<nesting_core::ExternalOracleEvidence> rect_problem_oracle_evidence_snapshot() const;
  void append_oracle_evidence(std::vector<nesting_core::ExternalOracleEvidence> rows) const;
  bool physical_moves_possible() const { return physical_moves_enabled && n() >= 7; }
  // The rebuild moves of the adapters 114 (whole layout) and 115 (last sheets) for one step.
  void rect_rebuild_step_moves(refined_engine::OperatorKey key, const refined_engine::StepRecord& step,
                               std::vector<refined_engine::ScoredMove<Move>>& out) const;
  // Physical moves possible and no guillotine cuts required.
  bool physical_geometry_allowed() const;

 private:
  friend std::expected<std::unique_ptr<RefinedLayoutProblem>, nesting_core::NestingError> build_rect_layout_problem(
      nesting_core::NestingProjectWire, std::shared_ptr<const platform::CancelFlag>, ProgressHandle, bool, bool,
      nesting_core::WasteOptimization, const std::function<bool()>&);
  RefinedLayoutProblem() = default;

  bool geometry_move(State& s, const GeometryAction& a) const;
  // The sheets of a child that takes over a partner's `sheet` whole: the own sheets that share
  // no part with it follow it, and the other parts of the own sheets go back, in the order they
  // were collected, each on the first sheet that takes it (along `axis`). None when a part fits
  // nowhere or the search or `limit` stops it first.
  std::optional<std::vector<nesting_core::SheetLayout>> inherit_sheet(std::span<const nesting_core::SheetLayout> own,
                                                                      const nesting_core::SheetLayout& sheet,
                                                                      std::uint8_t axis, Instant limit) const;
  // An operator's candidate: the child with its evaluation, keyed (Adapter, `operator_id`) with
  // the given origin, as the child of the request's parent.
  refined_engine::EngineCandidate<RefinedLayoutProblem> operator_candidate(
      State child, std::uint16_t operator_id, refined_engine::OperatorFamilyTag origin,
      const refined_engine::OperatorRequest<LayoutObjective>& rq) const;
  void append_candidate(State child, std::uint16_t operator_id, const refined_engine::OperatorRequest<LayoutObjective>& rq,
                        std::vector<refined_engine::EngineCandidate<RefinedLayoutProblem>>& out) const;
  void append_repair_candidate(State child, std::uint16_t operator_id,
                               const refined_engine::RepairRequest<LayoutObjective>& rq,
                               std::vector<refined_engine::EngineCandidate<RefinedLayoutProblem>>& out) const;
  void insert_cache(const State& key, const RectLayoutEvaluation& eval, std::uint64_t limit) const;
  // The cache key of a state when it differs from the state itself (none when the state is its
  // own key, as a physical layout always is).
  std::optional<State> canonical_state_if_renumbered(const State& state) const;
  void report_progress() const;
  void certify(const nesting_core::SolveResultWire& r, std::uint64_t base) const;
  bool meets_primary_bound(const nesting_core::SolveResultWire& r) const;
  std::uint64_t cache_limit(std::uint64_t per_entry) const { return rect_cache_limit(n(), per_entry); }

  std::shared_ptr<nesting_core::DecodeBudgetHandle> decode_handle_;

  mutable std::mutex cache_mutex_;
  mutable std::unordered_map<State, RectLayoutEvaluation, StateHash> cache_;
  mutable std::mutex sheet_mutex_;
  mutable std::unordered_map<nesting_core::SheetLayout, nesting_core::ReusableWasteMetrics, SheetHash> sheet_cache_;
  mutable std::mutex incumbent_mutex_;
  struct Incumbent {
    LayoutObjective objective;
    std::shared_ptr<const nesting_core::SolveResultWire> layout;
    nesting_core::ReusableWasteMetrics waste;
  };
  mutable std::optional<Incumbent> incumbent_;

  mutable std::atomic<std::uint64_t> adopted_layouts_{0};
  mutable std::atomic<std::uint64_t> evaluation_requests_{0};
  mutable std::atomic<std::uint64_t> cache_hits_{0};
  mutable std::atomic<std::uint64_t> decoder_evaluations_{0};
  mutable std::atomic<std::uint64_t> feasible_evaluations_{0};
  mutable std::array<std::atomic<std::uint64_t>, kDiagCount> diag_{};
  // Answers of sheet actions on layouts: the action, the layout it ran on, the validated result
  // (none when it was refused).
  struct GeometryMemo {
    GeometryAction action;
    std::shared_ptr<const nesting_core::SolveResultWire> input;
    std::shared_ptr<const nesting_core::SolveResultWire> output;
  };
  mutable std::mutex geometry_memo_mutex_;
  mutable std::unordered_map<std::uint64_t, GeometryMemo> geometry_memo_;
  mutable std::atomic<std::uint64_t> geometry_move_counter_{0};
  mutable std::atomic<bool> primary_objective_certified_{false};
  mutable std::atomic<bool> native_repair_used_{false};
  mutable std::mutex evidence_mutex_;
  mutable std::vector<nesting_core::ExternalOracleEvidence> oracle_evidence_;
  mutable std::atomic<std::uint64_t> first_certified_evaluation_{0};
};

static_assert(refined_engine::RefinedProblem<RefinedLayoutProblem>);

// `rect_result_from_physical_layout`: the validated result of finished sheets (decoder label
// "physical_geometry"), or none when a stock type is unknown or the layout is invalid, or once
// `stop` (when given) answers true: its cut plans, metrics and check ask it before each sheet and
// once per few thousand parts, since on a large sheet each takes a second or more.
std::optional<nesting_core::SolveResultWire> rect_result_from_physical_layout(
    const nesting_core::NestingProjectWire& project, std::vector<nesting_core::SheetLayout> sheets,
    const std::function<bool()>* stop = nullptr);

// `usable_area_of_sheets`: the usable stock area of the sheets (0 for an unknown stock type).
u128 usable_area_of_sheets(const nesting_core::NestingProjectWire& project,
                           std::span<const nesting_core::SheetLayout> sheets);

// The optimality policy of a solve that stops at its target or not.
nesting_core::OptimalityPolicy rect_optimality_policy(bool stop_at_target);

// Whether a layout places every part at the bound's material cost and sheet count (a bound that
// is not certifiable is met by none): such a layout, valid, certifies the primary objective.
bool rect_layout_meets_primary_bound(const nesting_core::PrimaryObjectiveLowerBound& bound,
                                     const nesting_core::SolveResultWire& r);

// Whether a layout at the bound also meets the full target: its largest reusable offcut
// (`largest_reusable`, the objective's word) covers all the usable area its parts leave free.
bool rect_layout_meets_full_target(const nesting_core::NestingProjectWire& project,
                                   const nesting_core::SolveResultWire& r, u128 largest_reusable);

// `rect_part_key`: FNV-1a 64 over the type id, XOR rotl(width, 13) XOR rotl(height, 31), then
// FNV-1a over the material id when present.
std::uint64_t rect_part_key(const nesting_core::RectPartInstance& instance);

// `rect_part_pair_key`: the symmetric key of two part keys with a flag and a magnitude.
std::uint64_t rect_part_pair_key(std::uint64_t k1, std::uint64_t k2, std::uint8_t flag, std::uint64_t magnitude);

// `relocate_part_next_to`: moves `part` right before (or after) `partner` in the order; true
// exactly when the order changed.
bool relocate_part_next_to(std::vector<std::uint64_t>& order, std::uint64_t part, std::uint64_t partner,
                           bool before);

}  // namespace nesting_refined
