// File: packing_refined/problem.hpp
//
// The box problem the generic search engine runs over: evaluated states (a packing program with
// its shared decoded layout), the incumbent and the distinct layouts, and the engine's hook
// operations as member functions. States are made evaluated: every hook that makes a program
// decodes it through the context's cache, so the engine's `evaluate` only reads the words.
//
//   BoxSearchProblem problem(ctx);
//   auto report = run_box_engine(problem, population, box_engine_config(seed, {problem.engine_stop, deadline}, b, {}));
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "packing_refined/context.hpp"
#include "packing_refined/operators.hpp"
#include "refined_engine/driver/candidate.hpp"
#include "refined_engine/driver/problem.hpp"

namespace packing_refined {

// packing_refined::BoxSearchState: a program (canonical) and its shared decoded layout; a state
// without a layout is never made by the solver but evaluates as the worst objective.
struct BoxSearchState {
  PackingProgram program;
  SharedBoxResult result;
};

// packing_refined::BoxGuidance: one entry of the guided copy list.
struct BoxGuidance {
  std::uint64_t copy = 0;
};

// Adapter operator ids of the box problem.
inline constexpr std::uint16_t kRecombinedLayoutsId = 7;

// The element key of a copy (tag byte 1).
[[nodiscard]] std::uint64_t box_copy_key(std::uint64_t c);
// min(2 × longest side ÷ shortest side, 8).
[[nodiscard]] std::uint64_t aspect_class(const BoxItem& item);
[[nodiscard]] std::uint64_t box_move_key(const BoxSearchContext& ctx, const PackingMove& m);
// The selection fields of a candidate's layout (none: not decoded, ranked as invalid). Values
// past the signed range are clamped, so no wrapping turns a poor layout into a strong one.
[[nodiscard]] refined_engine::CommitKeys box_commit_fields(const BoxResult* r, const BoxObjective& e);
// Complete, one container of the cheapest type, no unused volume (valid or not).
[[nodiscard]] bool box_target_reached(const BoxSearchContext& ctx, const BoxResult& r);

// packing_refined::BoxSearchProblem
class BoxSearchProblem {
 public:
  using State = BoxSearchState;
  using Evaluation = BoxObjective;
  using Move = PackingMove;
  using EdgeMove = BoxGuidance;
  // How this instance's engine steps differ from the engine's defaults (each switch is described
  // where the engine's EnginePolicies defines it).
  static constexpr refined_engine::EnginePolicies policies{
      // Runs share the decode budget first come, first served: they go one after another.
      .sequential_runs = true,
      .run_results_by_run_index = true,
      .migration_band_by_rank = true,
      .band_keeps_best_by_rank = true,
      // The entry slots take the whole candidates-per-entry count beside the guided share.
      .guided_operators_whole_budget = true,
      .entry_moves_then_step = true,
      // Entry and Guided candidates name their entry's layout as their origin.
      .step_candidates_paired = true,
      .pending_keys_sourced = true,
      // The physical, Local and recombination answers are not read, while the partner probe
      // answers no, as the box problem has no partner operator.
      .operator_answers_ignored = true,
      // The guidance record here is the candidate's prediction record.
      .outcome_counts_need_guidance = true,
      .current_counts_need_guidance = true,
      .commit_move_limit = true,
      .recency_bonus_signed = true,
      .learning_feeds_empty_lists = true,
  };

  explicit BoxSearchProblem(const BoxSearchContext& ctx);
  BoxSearchProblem(const BoxSearchProblem&) = delete;
  BoxSearchProblem& operator=(const BoxSearchProblem&) = delete;

  const BoxSearchContext& ctx;

  // ---- evaluation and incumbent (any thread) ----
  std::optional<BoxSearchState> evaluate_packing_program(PackingProgram program) const;
  BoxSearchState record_box_incumbent(BoxSearchState state) const;
  bool is_known_packing_program(const BoxSearchState& state) const;
  void promote_best_cached_evaluation() const;
  // The incumbent: program and shared layout.
  BoxSearchState best_state() const;
  std::uint64_t distinct_layout_count() const;
  // The flag the engine runs stop on; set when a hook finds no work left (cancel, deadline,
  // spent budget), so that the later runs of a stage stop at their set-up.
  std::shared_ptr<platform::CancelFlag> engine_stop = std::make_shared<platform::CancelFlag>(false);
  bool work_remains() const;

  // ---- physical layer (native re-packs of chosen containers) ----
  // Node expansions all native searches of a stage may spend, and those spent; physical moves
  // started so far (its value before each increment drives that move's choices).
  mutable std::atomic<std::uint64_t> physical_limit{0};
  mutable std::atomic<std::uint64_t> physical_count{0};
  mutable std::atomic<std::uint64_t> physical_attempts{0};
  // The physical test: work remains and the expansion limit is not reached.
  bool physical_test() const;
  // Native searches started per sub-problem key; a repeated sub-problem is searched wider.
  std::uint64_t next_native_attempt(std::uint64_t key) const;
  // The native counters and error texts of the solve, under their own lock.
  template <class Fn>
  void with_diagnostics(Fn&& fn) const {
    std::lock_guard lock(diagnostics_mutex_);
    fn(search_diagnostics_);
  }
  packing_box::PackingSearchDiagnostics diagnostics_snapshot() const;

  // ---- engine hooks ----
  BoxObjective evaluate(const State& s) const { return s.result ? box_result_objective(*s.result) : kInvalidObjective; }
  bool evaluation_order(const BoxObjective& a, const BoxObjective& b) const { return box_result_is_better(a, b); }
  // The state's identity: its program's fingerprint and its layout's, hashed together (a layout
  // made by the physical layer keeps its parent's program).
  std::uint64_t state_fingerprint(const State& s) const;
  std::uint64_t geometry_fingerprint(const State& s, std::uint64_t) const {
    return s.result ? s.result->layout_fingerprint() : 0;
  }
  std::uint64_t instance_fingerprint() const { return ctx.project_fingerprint; }
  bool target_reached() const;
  refined_engine::ImproveOutcome<State> improve_state(const State& s, const refined_engine::ImproveLimits& lim,
                                                      const refined_engine::ImproveContext& c) const;
  void element_keys(const State& s, std::vector<std::uint64_t>& out) const;
  // The elite archive keys a layout's shape on four of its metrics: packed items, used
  // containers, free volume and occupied extent.
  void elite_descriptor(const State& s, std::vector<std::int64_t>& out) const;
  // The commit entry fields of a layout: unplaced copies (fewest first), free volume (most
  // first), used containers negated (fewest first), and the occupied extent taken off the
  // learned score; an invalid layout trails every valid one in each ranking.
  refined_engine::CommitKeys commit_keys(const State& s, const BoxObjective& e) const {
    return box_commit_fields(s.result.get(), e);
  }
  void local_family_keys(const State& s, std::vector<refined_engine::OperatorKey>& out) const;
  void edge_candidates(const State& s, std::vector<refined_engine::ScoredMove<BoxGuidance>>& out) const;
  std::uint64_t edge_hint_key(const BoxGuidance& g) const { return box_copy_key(g.copy); }
  void neighbourhood_step(const State& s, refined_engine::OperatorKey key, const BoxGuidance* guidance,
                          std::vector<refined_engine::ScoredMove<Move>>& out,
                          const refined_engine::StepRecord& step) const;
  std::optional<std::uint64_t> move_context_key(const Move& m) const { return box_move_key(ctx, m); }
  bool apply_move(State& s, const Move& m) const;
  // The engine key of a move: its own key, except that a Guided move is credited to the Adapter
  // operator of its kind (a relocation with rule stays Guided, with id 1).
  refined_engine::OperatorKey move_operator_key(const Move& m, refined_engine::OperatorKey key) const;
  // The copy keys of an exchange of two copies (first the copy `a`, then `b`); none for other moves.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> move_element_keys(const Move& m) const;
  // The element key an orientation move would give the state (tag byte 3); none for other moves.
  std::optional<std::uint64_t> move_incumbent_key(const Move& m) const;
  refined_engine::PerturbOutcome perturb(State& s, std::uint64_t strength, refined_engine::Xorshift64Star& rng) const;
  refined_engine::PerturbOutcome perturb_at(State& s, std::uint64_t strength, refined_engine::Xorshift64Star& rng,
                                            const refined_engine::StepRecord& rec) const;
  // Local and Exact: windows of the entrance order moved to the front (Local proposals).
  bool repair(const State& s, const refined_engine::RepairRequest<BoxObjective>& rq,
              std::vector<refined_engine::EngineCandidate<BoxSearchProblem>>& out) const;
  // Random: recombined layouts, else the order crossover of the state's and the partner's
  // programs, drawn from the run's generator.
  bool geometry_step(const State& s, const refined_engine::EngineEntry<BoxSearchProblem>& partner,
                     const refined_engine::OperatorRequest<BoxObjective>& rq,
                     std::vector<refined_engine::EngineCandidate<BoxSearchProblem>>& out,
                     refined_engine::Xorshift64Star& rng) const;
  std::optional<std::uint64_t> learning_distance(const State& a, const State& b) const {
    return packing_program_distance(ctx, a.program, b.program);
  }

  // The guided copy list: the last container's last placements first, at most 12.
  std::vector<std::pair<std::uint64_t, std::int64_t>> guided_copy_list(const State& s) const;
  // The box moves of one key (Guided relocations with guidance, else the operator's next move).
  std::vector<refined_engine::ScoredMove<Move>> box_moves(const PackingProgram& program, refined_engine::OperatorKey key,
                                                          const BoxGuidance* guidance, std::uint64_t iteration) const;

 private:
  void append_candidate(BoxSearchState child, refined_engine::OperatorKey key, const BoxObjective& parent,
                        std::vector<refined_engine::EngineCandidate<BoxSearchProblem>>& out) const;

  mutable std::mutex attempts_mutex_;
  mutable std::unordered_map<std::uint64_t, std::uint64_t> native_repack_attempts_;
  mutable std::mutex diagnostics_mutex_;
  mutable packing_box::PackingSearchDiagnostics search_diagnostics_;
  mutable std::mutex best_mutex_;
  mutable BoxSearchState best_;
  mutable std::mutex layouts_mutex_;
  mutable std::set<std::uint64_t> distinct_layouts_;
};

static_assert(refined_engine::RefinedProblem<BoxSearchProblem>);

}  // namespace packing_refined
