// File: nesting_refined_irregular/problem.hpp
//
// The polygon problem of the refined polygon solver, local-geometry path: the prepared order,
// the initial layout, the evaluation of states (decode under budgets, filled once per canonical
// key and cached), the table of materialised layouts, the incumbent, the counters and stop
// conditions, and the engine's hook operations as member functions.
//
//   auto problem = build_irregular_refined_problem(project, stop, progress, budget, std::nullopt,
//                                                  nullptr, false, {});
//   auto ev = (*problem)->evaluate_irregular_state((*problem)->initial_irregular_state());
//
// The engine keeps only score blocks per entry; layouts stay in the problem's tables.
//
// How the generic engine's steps reach this problem (every one through a hook the engine
// already has; nothing of the engine is copied):
//   state identity             state_fingerprint: the fingerprint of the cache key
//   basin identity             geometry_fingerprint: layout hash, else an order-prefix fold
//   target test                target_test (of the state given) + stop_at_target default
//   improvement                improve_state: phase 0 nothing, 2 and 3 60 ms, 4 100 ms, else 30 ms
//   guided hints               edge_candidates / edge_hint_key (EdgeMove = GuidedHint)
//   guided proposals           local_family_keys, neighbourhood_step, move_context_key
//   adapter kick               perturb (random relocations, rebuilds, swaps, orientation turns)
//   Kick operator and probe    geometry_repack: chained sheet crossover
//   Random operator            geometry_step: sheet crossover from the own layout, order fallback
//   Local / Exact operators    repair: the weak-sheet operator (exact flag, exact budget)
//   tier rule distance         band_delta
//   operator distance          learning_distance
//   runs one after another     sequential_runs
//   move accounting            move_operator_key (with steps_take_move_keys)
//   candidate selection        commit_keys (from selection_measures)
//   single steps               the class's `policies` record
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "nesting_irregular/decoder.hpp"
#include "nesting_irregular/prepared.hpp"
#include "nesting_refined_irregular/records.hpp"
#include "platform/stop.hpp"
#include "refined_engine/driver/candidate.hpp"
#include "refined_engine/driver/problem.hpp"

namespace nesting_refined_irregular {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;
// The clock of every deadline and time box; tests install one that stands still.
using ClockSource = Instant (*)();
// The source of the state tables' hash keys; tests install a fixed one.
using KeySource = std::uint64_t (*)();
using ProgressSink = std::shared_ptr<const std::function<void(const nesting_irregular::IrregularSearchDiagnostics&)>>;

// The external solver: (project, seconds, nanoseconds, stop flag) to a result or an error text.
using ExternalSolver = std::function<std::expected<IrregularSolveResult, std::string>(
    const IrregularNestingProject&, std::uint64_t, std::uint32_t, const platform::CancelFlag&)>;

// nesting_refined_irregular::GuidedHint: a hint of the guided lists (tag 0 to 4).
struct GuidedHint {
  std::uint64_t tag = 0;
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  std::int64_t priority = 0;
  refined_engine::OperatorKey op{};
  friend bool operator==(const GuidedHint&, const GuidedHint&) = default;
};

// nesting_refined_irregular::GuidedMoveProposal: a move with its priority and operator key.
struct GuidedMoveProposal {
  LocalMove move;
  std::int64_t priority = 0;
  refined_engine::OperatorKey op{};
  friend bool operator==(const GuidedMoveProposal&, const GuidedMoveProposal&) = default;
};

// One decoder workspace: the candidate geometry cache under its own lock.
struct DecoderWorkspace {
  std::mutex mutex;
  nesting_irregular::CandidateGeometryCache cache;
};

// The incumbent snapshot handed to the solve when a path ends.
struct IncumbentSnapshot {
  IrregularProblemState state;
  IrregularStateScore score;
  IrregularDecodedLayout layout;
};

class IrregularRefinedProblem;

// nesting_refined_irregular::ConstructionDecodes: what a problem's construction computes from the
// order alone (the reused result's decoded form, the first layout's decode, the selected
// baseline's decode, and the decoder workspace those decodes leave filled), kept for the next
// construction over the same order, preparation and reused result in one solve: the profile runs
// of a ladder and a local path that takes over from a native one. A decode is kept only when it
// ran to its end; one cut short by the stop or the deadline holds what the clock allowed, so the
// next construction decodes again, as does one that starts with a stop pending.
class ConstructionDecodes {
 public:
  using Decode = std::expected<nesting_irregular::IrregularDecodeOutput, nesting_irregular::IrregularDecodeError>;
  // The decodes of one construction.
  struct Decodes {
    std::optional<Decode> first;  // none where the reused result stood in for the first decode
    Decode selected;
  };

  // Whether decodes of a construction with (or without) a first decode are kept.
  bool has(bool with_first) const;
  // A copy of those decodes, with `cache` set to the workspace as they left it; none when none are kept.
  std::optional<Decodes> find(bool with_first, nesting_irregular::CandidateGeometryCache& cache) const;
  // Keeps a construction's decodes and the workspace they left when each decode ran to its end
  // and none of that kind are kept yet.
  void keep(bool with_first, const Decodes& decodes, const nesting_irregular::CandidateGeometryCache& cache);
  // The reused result's decoded form (none: it does not convert), kept once per result.
  std::optional<std::optional<IrregularDecodedLayout>> find_converted(const IrregularSolveResult* reused) const;
  void keep_converted(const IrregularSolveResult* reused, const std::optional<IrregularDecodedLayout>& converted);

  // How many first-layout and selected-baseline decodes the constructions ran themselves.
  void count_decodes(bool first, bool selected) {
    if (first) first_decodes_.fetch_add(1);
    if (selected) selected_decodes_.fetch_add(1);
  }
  std::uint64_t first_layout_decodes() const { return first_decodes_.load(); }
  std::uint64_t selected_baseline_decodes() const { return selected_decodes_.load(); }

 private:
  struct Kept {
    Decodes decodes;
    nesting_irregular::CandidateGeometryCache cache;
  };
  mutable std::mutex mutex_;
  std::optional<Kept> with_first_, without_first_;
  const IrregularSolveResult* converted_of_ = nullptr;
  std::optional<std::optional<IrregularDecodedLayout>> converted_;
  std::atomic<std::uint64_t> first_decodes_{0}, selected_decodes_{0};
};

// The decoder budgets of a refined construction, by the order's copies and oriented outline
// vertices: its search's (1500/256 for fewer than 9 copies of at most 2,048 oriented vertices,
// 4000/750 below 25 copies, 8000/1500 from 25) and its first decode's (the search's below 25
// copies, 128/0 from 25).
struct DecodeBudgets {
  std::uint64_t candidates = 0;
  std::uint64_t intersections = 0;
};
struct RefinedDecodeBudgets {
  DecodeBudgets search;
  DecodeBudgets first;
};
RefinedDecodeBudgets refined_decode_budgets(const IrregularNestingProject& project);

struct BuildOptions {
  ClockSource clock = &Clock::now;
  KeySource key_source = nullptr;  // none: random keys
  // The order's prepared geometry when the caller has it; none: the build prepares the order,
  // asking the stop flag and the deadline as it goes.
  std::shared_ptr<const nesting_irregular::PreparedIrregularProject> prepared;
  // One solve's construction decodes, shared by every problem it builds; none: the build decodes
  // for itself and keeps nothing.
  std::shared_ptr<ConstructionDecodes> decodes;
};

// Builds the problem: prepares the order, takes the reused result or decodes the baseline
// (the empty seed when allowed and nothing can be placed), derives the budgets and the sheet
// target, seeds the cache and the incumbent and reports one progress snapshot.
std::expected<std::unique_ptr<IrregularRefinedProblem>, IrregularSolveError> build_irregular_refined_problem(
    IrregularNestingProject project, std::shared_ptr<const platform::CancelFlag> stop_flag, ProgressSink progress,
    std::optional<std::chrono::nanoseconds> remaining_time, std::optional<std::uint64_t> waste_polish_budget,
    const IrregularSolveResult* reused_result, bool allow_empty_seed, BuildOptions options);

// The decoded form of a finished result: its analysis (the result is validated first), the
// decode order it realises (placed instances in sheet order, orientation lists rotated to the
// placed orientation), the result marked valid and zero decode counters. A partial layout (its
// only errors the parts it leaves out) keeps its report, and its order ends with those parts.
// `checked`: the caller has just set the result's validation from the validator, which is then
// not run again.
std::expected<IrregularDecodedLayout, IrregularSolveError> irregular_result_to_decoded_layout(
    const IrregularNestingProject& project, const nesting_irregular::PreparedIrregularProject& prepared,
    const IrregularSolveResult& result, bool checked = false);

// The empty seed: nothing placed, every instance unplaced, an identity decode order, under this
// decoder name; the only layout a problem keeps whose report is not its check's.
inline constexpr std::string_view kEmptySeedDecoder = "refined_native_empty_seed";
std::expected<IrregularDecodedLayout, IrregularSolveError> irregular_problem_seed_output(
    const IrregularNestingProject& project, const nesting_irregular::PreparedIrregularProject& prepared);

// The evaluation cache's capacity for n instances (16 to 10,000 entries within 64 MiB).
std::uint64_t irregular_cache_capacity(std::uint64_t n);
// The materialised table's limit for n instances (4 to 128 entries within 64 MiB).
std::uint64_t materialised_table_limit(std::uint64_t n);

// nesting_refined_irregular::IrregularRefinedProblem
class IrregularRefinedProblem {
 public:
  using State = IrregularProblemState;
  using Evaluation = IrregularStateScore;
  using Move = LocalMove;
  using EdgeMove = GuidedHint;
  // How this instance's engine steps differ from the engine's defaults (each switch is described
  // where the engine's EnginePolicies defines it).
  static constexpr refined_engine::EnginePolicies policies{
      // Runs one after another on the calling thread (the solve configures no parallel runs).
      .sequential_runs = true,
      .migration_by_evaluation = true,
      .band_keeps_best_by_rank = true,
      .element_keys_accumulate = true,
      // Every band entry gets the full candidates-per-state count of adapter steps.
      .guided_operators_whole_budget = true,
      .steps_take_move_keys = true,
      // Keyless moves teach through their operator.
      .move_outcomes_graded = true,
      .refused_moves_uncounted = true,
      .step_candidates_paired = true,
      .pending_keys_sourced = true,
      .pair_answers_unread = true,
      .partner_origins_first_id = true,
      .escapes_count_iterations = true,
      .current_counts_need_guidance = true,
      .commit_move_limit = true,
      .recency_bonus_signed = true,
      // A throttled model counts every call, so skipping empty lists would move which batches
      // learn.
      .learning_feeds_empty_lists = true,
      .elite_representatives_after_core = true,
      .reinjection_distinct_geometries = true,
  };

  IrregularRefinedProblem(const IrregularRefinedProblem&) = delete;
  IrregularRefinedProblem& operator=(const IrregularRefinedProblem&) = delete;

  // ---- order and geometry (read-only after the build) ----
  IrregularNestingProject project;
  nesting_irregular::PreparedIrregularProject prepared;
  std::vector<std::unique_ptr<DecoderWorkspace>> workspaces;  // the first is the local-geometry cache
  std::vector<std::uint64_t> instance_part_types;
  std::vector<std::vector<std::uint64_t>> instances_by_part_type;
  std::vector<std::string> instance_ids;
  std::unordered_map<std::string, std::uint64_t> instance_index;
  std::uint64_t candidate_budget = 0;
  std::uint64_t intersection_budget = 0;
  std::uint64_t order_fingerprint = 0;

  // ---- limits and stop ----
  std::optional<Instant> deadline;
  ClockSource clock = &Clock::now;
  std::shared_ptr<const platform::CancelFlag> stop_flag;
  std::optional<std::uint64_t> sheet_lower_bound;
  std::optional<std::uint64_t> evaluation_limit;
  std::optional<std::uint64_t> waste_polish_evaluation_budget;

  // ---- initial layout ----
  LayoutHandle initial_layout;
  std::optional<std::uint64_t> initial_materialisation;
  // The selected baseline algorithm's layout, materialised, when it is better than the initial one.
  std::optional<IrregularProblemState> selected_baseline;

  // ---- solver-installed slots ----
  std::shared_ptr<const ExternalSolver> external_solver;
  std::chrono::nanoseconds external_solver_time{0};
  ProgressSink observer;
  std::chrono::nanoseconds observer_time_slice{0};

  Instant now() const { return clock(); }
  std::size_t n() const { return instance_part_types.size(); }
  // The stop flag and the deadline, on the problem's clock: the one place the problem's limits
  // become a stop, which every decode, search and test of the problem reads. The flag is lent,
  // not shared: the problem outlives every use of its stop.
  platform::Stop stop() const { return platform::Stop::borrowing(stop_flag, deadline, clock); }
  bool stop_requested() const { return stop().cancelled(); }
  bool deadline_passed() const { return stop().deadline_passed(); }
  // The deadline test of the local operators: the problem's deadline, its stop flag, then the
  // local deadline. The local deadline of a run without a time limit is the end of time, which
  // no reading of the clock reaches, so the clock is not read for it (the contact search asks
  // before every point).
  bool local_problem_deadline_passed(Instant local_deadline) const {
    return deadline_passed() || stop_requested() || (local_deadline != Instant::max() && now() >= local_deadline);
  }
  // Whether a state's layout that leaves parts out ranks as the partial layout it is: only when the
  // order starts from one (a shortage of stock). Otherwise such a state is as bad as a failed decode,
  // as a complete layout of the order is known.
  bool partial_layouts_rank() const { return !initial_layout->result.validation.valid; }
  // Grows the decoder workspaces to `total`, each new one starting from a copy of the first's
  // caches, so that decodes on that many threads at once each find a workspace of their own in
  // the rotation instead of queueing for one. Only before the search starts (no decode running).
  void add_decoder_workspaces(std::size_t total);
  // now + box, no later than the problem's deadline; never, when the problem has no deadline.
  Instant local_deadline(std::chrono::nanoseconds box) const;

  // ---- evaluation (any thread) ----
  EvaluationHandle evaluate_irregular_state(const State& state) const;
  IrregularStateScore irregular_state_score(const State& state) const {
    return evaluate_irregular_state(state)->score;
  }
  // The state's layout; a decode the stop cut short gives the stop's error (Cancelled, or
  // TimeLimit for the deadline), any other state without a layout StateDecode.
  std::expected<LayoutHandle, IrregularSolveError> feasible_layout_of_state(const State& state) const;
  State irregular_cache_key(const State& state) const;
  State initial_irregular_state() const;
  bool irregular_state_target_reached(const State& state) const;
  bool layout_certifies_sheet_target(const IrregularDecodedLayout& layout) const;

  // ---- materialisation and incumbent ----
  // `checked`: as for irregular_result_to_decoded_layout.
  std::optional<State> materialize_irregular_state(const IrregularSolveResult& result, bool checked = false) const;
  void record_irregular_incumbent(State state, EvaluationHandle evaluation) const;
  IncumbentSnapshot read_irregular_incumbent() const;
  // The initial layout, moved out for the solve's outcome. Only a solve's last use of the problem
  // takes it: every layout handle of the problem that shares it is left empty. Copying a large
  // order's layout (every copy listed, its order and its report) took most of a second.
  IrregularDecodedLayout take_initial_layout();
  // The incumbent's state alone, without a copy of its layout.
  IrregularProblemState read_irregular_incumbent_state() const;

  // ---- counters and flags ----
  nesting_irregular::IrregularSearchDiagnostics irregular_progress_snapshot() const;
  std::uint64_t decoder_evaluations() const { return decoder_evaluations_.load(); }
  std::uint64_t decode_requests() const { return decode_requests_.load(); }
  std::uint64_t feasible_evaluations() const { return feasible_evaluations_.load(); }
  // A native tree search counts as an evaluation of its own, feasible when it gave a complete
  // layout. Reports add these counts to the decodes; the decode limits and budgets read the
  // decodes alone, so counting them changes no search.
  void count_native_evaluation(bool feasible) const;
  std::uint64_t native_evaluations() const { return native_evaluations_.load(); }
  std::uint64_t state_cache_hits() const { return state_cache_hits_.load(); }
  std::uint64_t equivalent_state_collapses() const { return equivalent_state_collapses_.load(); }
  std::uint64_t primary_certified_at_evaluation() const { return primary_certified_.load(); }
  bool search_budget_exhausted() const { return search_budget_exhausted_.load(std::memory_order_relaxed); }
  void set_search_budget_exhausted() const { search_budget_exhausted_.store(true, std::memory_order_relaxed); }
  // In single-target mode: whether the evaluations allowed after the target was first met are
  // spent; raises the exhausted flag when they are.
  bool post_target_allowance_used_up() const;
  bool external_seed_used() const { return external_seed_used_; }
  // Whether the initial layout is a construction decode that the deadline cut short: it holds the
  // copies placed by then and lists the others unplaced.
  bool initial_cut_by_deadline() const { return initial_cut_by_deadline_; }
  bool external_solver_called() const { return external_called_.load(); }
  bool external_solver_produced() const { return external_produced_.load(); }
  std::uint64_t next_materialisation() const { return next_materialisation_.load(); }
  std::size_t cache_size() const;
  std::size_t materialised_size() const;
  // Evaluation overruns the solve recovered from (a run whose evaluation went past its limit).
  void count_overrun() const { overruns_.fetch_add(1); }
  std::uint64_t overruns() const { return overruns_.load(); }

  // ---- moves ----
  // Applies a move in place; false leaves the state exactly as it was.
  bool apply_local_move(State& s, const LocalMove& m) const;
  std::vector<LocalMove> propose_local_moves(const State& s) const;
  // Moves one placed instance to the best contact position on sheet `sheet` (axis 0 or 1).
  bool relocate_instance_by_contact(State& s, std::uint8_t axis, std::uint64_t instance, std::uint64_t sheet) const;
  // Rebuilds the layout from contact-pair blocks packed by a rectangle decoder (variant 0..8).
  bool construct_contact_pair_blocks(State& s, std::uint8_t variant) const;

  // ---- hooks (pure apart from the evaluation caches) ----
  std::uint64_t fingerprint_irregular_layout(const State& s, std::uint64_t depth) const;
  void local_problem_element_keys(const State& s, std::vector<std::uint64_t>& out) const;
  void irregular_problem_elite_descriptor(const State& s, std::vector<std::int64_t>& out) const;
  void local_problem_guided_lists(const State& s, std::vector<GuidedHint>& out) const;
  // The moves proposed for one operator key (a hint only for the Guided family).
  void local_problem_guided_lists_b(const State& s, std::uint16_t family, std::uint16_t id,
                                    const GuidedHint* hint, std::vector<GuidedMoveProposal>& out) const;
  void local_problem_small_order_proposals(const State& s, const GuidedHint* hint,
                                           std::vector<GuidedMoveProposal>& out) const;
  std::uint64_t local_problem_state_distance(const State& a, const State& b) const;
  refined_engine::ImproveOutcome<State> local_problem_improve_state(const State& s, std::uint64_t attempt_limit,
                                                                    std::optional<std::uint64_t> search_cap,
                                                                    std::uint8_t family) const;

  // ---- operators ----
  bool local_operator_contact_moves(const State& s, const refined_engine::EngineEntry<IrregularRefinedProblem>& partner,
                                    const refined_engine::OperatorRequest<Evaluation>& rq,
                                    std::vector<refined_engine::EngineCandidate<IrregularRefinedProblem>>& out) const;
  // Random: each partner sheet applied to the state's own layout (not chained, unlike Kick's
  // local_operator_contact_moves), falling back on an order crossover when nothing results.
  bool local_operator_contact_moves_b(const State& s,
                                      const refined_engine::EngineEntry<IrregularRefinedProblem>& partner,
                                      const refined_engine::OperatorRequest<Evaluation>& rq,
                                      std::vector<refined_engine::EngineCandidate<IrregularRefinedProblem>>& out) const;
  bool local_operator_weak_sheet_moves(const State& s, const refined_engine::RepairRequest<Evaluation>& rq,
                                       std::vector<refined_engine::EngineCandidate<IrregularRefinedProblem>>& out) const;

  // ---- engine hooks ----
  Evaluation evaluate(const State& s) const { return irregular_state_score(s); }
  bool evaluation_order(const Evaluation& a, const Evaluation& b) const { return irregular_evaluation_is_better(a, b); }
  std::optional<std::int64_t> band_delta(const Evaluation& a, const Evaluation& b) const {
    return irregular_band_delta(a, b);
  }
  std::uint64_t state_fingerprint(const State& s) const;
  std::uint64_t geometry_fingerprint(const State& s, std::uint64_t depth) const {
    return fingerprint_irregular_layout(s, depth);
  }
  std::uint64_t instance_fingerprint() const { return order_fingerprint; }
  // The three target tests in order on the state given (`target_test`, which the engine calls
  // for every state it tests); `target_reached` asks them of the incumbent.
  bool target_test(const State& s) const;
  bool target_reached() const;
  refined_engine::ImproveOutcome<State> improve_state(const State& s, const refined_engine::ImproveLimits& lim,
                                                      const refined_engine::ImproveContext& ctx) const;
  void element_keys(const State& s, std::vector<std::uint64_t>& out) const { local_problem_element_keys(s, out); }
  void elite_descriptor(const State& s, std::vector<std::int64_t>& out) const {
    irregular_problem_elite_descriptor(s, out);
  }
  void edge_candidates(const State& s, std::vector<refined_engine::ScoredMove<GuidedHint>>& out) const;
  std::uint64_t edge_hint_key(const GuidedHint& h) const;
  // The step keys, by the order's size (the same for every state).
  void local_family_keys(std::vector<refined_engine::OperatorKey>& out) const;
  void neighbourhood_step(const State& s, refined_engine::OperatorKey key, const GuidedHint* hint,
                          std::vector<refined_engine::ScoredMove<Move>>& out,
                          const refined_engine::StepRecord& step) const;
  std::optional<std::uint64_t> move_context_key(const Move& m) const;
  // The move's own key, or for a move offered under the Guided family the key of its kind.
  refined_engine::OperatorKey move_operator_key(const Move& m, refined_engine::OperatorKey own) const;
  // Candidate selection: the layout metric (largest reusable rectangle / 50000) and the sheet
  // count as its two measures, the coarse layout (prefix 4) beside the geometry for dominance
  // groups, and the utilisation under every score.
  std::pair<std::int64_t, std::uint64_t> selection_measures(const Evaluation& e) const;
  refined_engine::CommitKeys commit_keys(const State& s, const Evaluation& e) const;
  bool apply_move(State& s, const Move& m) const { return apply_local_move(s, m); }
  refined_engine::PerturbOutcome perturb(State& s, std::uint64_t strength, refined_engine::Xorshift64Star& rng) const;
  std::optional<std::uint64_t> learning_distance(const State& a, const State& b) const {
    return local_problem_state_distance(a, b);
  }
  bool repair(const State& s, const refined_engine::RepairRequest<Evaluation>& rq,
              std::vector<refined_engine::EngineCandidate<IrregularRefinedProblem>>& out) const {
    return local_operator_weak_sheet_moves(s, rq, out);
  }
  bool geometry_step(const State& s, const refined_engine::EngineEntry<IrregularRefinedProblem>& partner,
                     const refined_engine::OperatorRequest<Evaluation>& rq,
                     std::vector<refined_engine::EngineCandidate<IrregularRefinedProblem>>& out) const {
    return local_operator_contact_moves_b(s, partner, rq, out);
  }
  bool geometry_repack(const State& s, const refined_engine::EngineEntry<IrregularRefinedProblem>& partner,
                       const refined_engine::OperatorRequest<Evaluation>& rq,
                       std::vector<refined_engine::EngineCandidate<IrregularRefinedProblem>>& out) const {
    return local_operator_contact_moves(s, partner, rq, out);
  }

 private:
  // The initial layout's own, writable handle; `initial_layout` shares it.
  std::shared_ptr<IrregularDecodedLayout> initial_layout_owned_;
  friend std::expected<std::unique_ptr<IrregularRefinedProblem>, IrregularSolveError> build_irregular_refined_problem(
      IrregularNestingProject, std::shared_ptr<const platform::CancelFlag>, ProgressSink,
      std::optional<std::chrono::nanoseconds>, std::optional<std::uint64_t>, const IrregularSolveResult*, bool,
      BuildOptions);
  IrregularRefinedProblem() = default;

  struct Cell {
    std::mutex mutex;
    std::atomic<bool> filled{false};
    EvaluationHandle value;
  };
  // A key of the two state tables with its keyed hash, computed once when the key is made.
  struct TableKey {
    State state;
    std::uint64_t hash = 0;
  };
  // What a look-up compares with the keys: a state that is its own key, or the canonical key of
  // a state read through the state's lists (`order` the key's instance order, `source[j]` the
  // state's instance whose orientation list key instance j takes), with that key's keyed hash.
  // Nothing is copied to look a state up.
  struct KeyProbe {
    const State* state = nullptr;
    const std::vector<std::uint64_t>* order = nullptr;  // none: the state is its own key
    const std::vector<std::uint32_t>* source = nullptr;
    std::uint64_t hash = 0;
    bool collapsed = false;  // the key differs from the state
  };
  struct TableHash {
    using is_transparent = void;
    std::size_t operator()(const TableKey& k) const { return static_cast<std::size_t>(k.hash); }
    std::size_t operator()(const KeyProbe& k) const { return static_cast<std::size_t>(k.hash); }
  };
  struct TableEqual {
    using is_transparent = void;
    bool operator()(const TableKey& a, const TableKey& b) const { return a.hash == b.hash && a.state == b.state; }
    bool operator()(const KeyProbe& a, const TableKey& b) const;
    bool operator()(const TableKey& a, const KeyProbe& b) const { return (*this)(b, a); }
  };
  using StateTable = std::unordered_map<TableKey, std::shared_ptr<Cell>, TableHash, TableEqual>;
  using MaterialisedTable = std::unordered_map<TableKey, EvaluationHandle, TableHash, TableEqual>;
  // The probe of a state's cache key (irregular_cache_key without the copy), in buffers of the
  // calling thread that the next probe on that thread reuses.
  // `keyed`: the probe's keyed hash is wanted (a table look-up); without it the hash stays 0.
  KeyProbe cache_key_probe(const State& state, bool keyed = true) const;
  // The probe of a state as its own key.
  KeyProbe own_key_probe(const State& state, bool keyed = true) const;
  // The key a probe stands for, as a state.
  static State key_of_probe(const KeyProbe& probe);
  // report_due: the decode's number asks for a progress report, made once the cell is filled.
  EvaluationHandle compute_capped_irregular_evaluation(const State& key, bool& report_due) const;
  EvaluationHandle evaluation_of_layout(LayoutHandle layout) const;
  void report_progress() const;
  refined_engine::EngineCandidate<IrregularRefinedProblem> make_candidate(
      State child, refined_engine::OperatorKey key, refined_engine::OperatorFamilyTag family,
      std::uint64_t parent_state_id, std::uint64_t parent_geometry_id, const Evaluation& parent_evaluation,
      std::uint64_t step_count) const;

  // The candidate blocks of every part type, a function of the order alone: built by the first
  // rebuild that completes them and read by the later ones, under the first workspace's lock.
  struct BlockCandidates;
  mutable std::shared_ptr<const BlockCandidates> block_candidates_;
  StateKeyHash key_hash_;
  mutable std::mutex cache_mutex_;
  mutable StateTable cache_;
  mutable std::mutex materialised_mutex_;
  mutable MaterialisedTable materialised_;
  mutable std::mutex incumbent_mutex_;
  mutable State incumbent_state_;
  mutable EvaluationHandle incumbent_evaluation_;
  ProgressSink progress_;

  mutable std::atomic<std::uint64_t> workspace_cursor_{0};
  mutable std::atomic<std::uint64_t> next_materialisation_{1};
  mutable std::atomic<std::uint64_t> decode_requests_{1};
  mutable std::atomic<std::uint64_t> decoder_evaluations_{1};
  mutable std::atomic<std::uint64_t> feasible_evaluations_{0};
  mutable std::atomic<std::uint64_t> native_evaluations_{0};
  mutable std::atomic<std::uint64_t> native_feasible_{0};
  mutable std::atomic<std::uint64_t> state_cache_hits_{0};
  mutable std::atomic<std::uint64_t> equivalent_state_collapses_{0};
  mutable std::atomic<std::uint64_t> primary_certified_{0};
  mutable std::atomic<bool> search_budget_exhausted_{false};
  mutable std::atomic<std::uint64_t> overruns_{0};
  mutable std::atomic<bool> external_called_{false};
  mutable std::atomic<bool> external_produced_{false};
  // Decode counters summed over every decode.
  mutable std::array<std::atomic<std::uint64_t>, 10> decode_totals_{};
  bool external_seed_used_ = false;
  bool initial_cut_by_deadline_ = false;
};

static_assert(refined_engine::RefinedProblem<IrregularRefinedProblem>);

// The order crossover of two states: the first half of the state's order, then the partner's
// order without those entries; the second half's orientation lists come from the partner.
IrregularProblemState half_order_crossover(const IrregularProblemState& state, const IrregularProblemState& partner);

// Sheet list rules shared by the operators and the move application.
void retain_nonempty_sheet_layouts(SheetList& sheets);
// sheet_index := position, stock_instance_index := earlier sheets of the same stock type,
// each placement's sheet_index := its sheet's.
void renumber_result_sheets(SheetList& sheets);

}  // namespace nesting_refined_irregular
