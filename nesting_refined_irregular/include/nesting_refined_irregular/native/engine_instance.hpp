// File: nesting_refined_irregular/native/engine_instance.hpp
//
// The search engine over the native-geometry problem: a thin binding of the native problem's
// operations to the hooks of the one engine template, the engine step that turns selected
// operator keys into candidates (queued construction states and proposed native moves), and the
// run over the seed states. The engine template is instantiated in engine_instance.cpp only.
//
//   NativeEngineProblem engine{problem};
//   auto report = run_native_engine(problem, seeds, config);   // best state: the incumbent
//
// Every step where this problem differs from the generic driver is one hook, listed here, or
// one switch of its `policies` record below (the engine's EnginePolicies describes each):
//   evaluation carried by the state   evaluate (the state's score block)
//   identity / basin                  state_fingerprint (native_state_identity) /
//                                     geometry_fingerprint (sorted sheet keys)
//   target test without evaluation    target_test
//   guided phase: native construction guided_operators (native_construction_parallel_step)
//   guided key lists                  local_family_keys (native_problem_guided_lists)
//   Local / Exact                     repair (native_operator_search_moves)
//   Random / Kick and the probe       geometry_step / geometry_repack (partner-sheet operators)
//   restart and move candidates       kick (native_operator_improve_incumbent)
//   improvement                       improve_state (native_problem_improve_state)
//   commit keys                       commit_keys (layout reward, sheets, layout identity,
//                                     utilisation as the novelty base)
//   operator distance                 learning_distance (native_problem_state_distance)
//   tier rule distance                band_delta (the polygon problem's)
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <vector>

#include "nesting_refined_irregular/native/native_moves.hpp"
#include "nesting_refined_irregular/native/native_operators.hpp"
#include "refined_engine/core/config.hpp"
#include "refined_engine/core/stats.hpp"
#include "refined_engine/driver/candidate.hpp"
#include "refined_engine/driver/problem.hpp"

namespace nesting_refined_irregular {

// nesting_refined_irregular::NativeEngineProblem: the native problem as the engine sees it.
class NativeEngineProblem {
 public:
  using State = NativeState;
  using Evaluation = IrregularStateScore;
  using Move = NativeMove;
  using Candidate = refined_engine::EngineCandidate<NativeEngineProblem>;
  // The switches it changes (each is described where the engine's EnginePolicies defines it);
  // all but the four marked "native" are the local instance's too.
  static constexpr refined_engine::EnginePolicies policies{
      .sequential_runs = true,
      .run_results_by_run_index = true,  // native
      .migration_band_by_rank = true,    // native
      .band_keeps_best_by_rank = true,
      .element_keys_accumulate = true,
      .guided_operators_whole_budget = true,
      .move_outcomes_graded = true,
      .refused_moves_uncounted = true,
      .step_candidates_paired = true,
      .operator_answers_ignored = true,  // native
      .escapes_count_iterations = true,
      .outcome_counts_need_guidance = true,  // native
      .current_counts_need_guidance = true,
      .commit_move_limit = true,
      .recency_bonus_signed = true,
      .learning_feeds_empty_lists = true,
      .elite_representatives_after_core = true,
  };

  explicit NativeEngineProblem(const NativeIrregularProblem& p) : problem(p) {}
  const NativeIrregularProblem& problem;

  Evaluation evaluate(const State& s) const { return s.evaluation; }
  bool evaluation_order(const Evaluation& a, const Evaluation& b) const { return irregular_evaluation_is_better(a, b); }
  std::optional<std::int64_t> band_delta(const Evaluation& a, const Evaluation& b) const {
    return problem.local->band_delta(a, b);
  }
  std::uint64_t state_fingerprint(const State& s) const { return native_state_identity(s); }
  std::uint64_t geometry_fingerprint(const State& s, std::uint64_t) const;
  std::uint64_t instance_fingerprint() const { return problem.local->instance_fingerprint(); }
  bool target_reached() const { return problem.local->target_reached(); }
  bool target_test(const State& s) const;
  refined_engine::ImproveOutcome<State> improve_state(const State& s, const refined_engine::ImproveLimits& lim,
                                                      const refined_engine::ImproveContext& ctx) const;
  void element_keys(const State& s, std::vector<std::uint64_t>& out) const;
  void elite_descriptor(const State& s, std::vector<std::int64_t>& out) const;
  refined_engine::CommitKeys commit_keys(const State& s, const Evaluation& e) const;
  void local_family_keys(const State& s, std::vector<refined_engine::OperatorKey>& out) const;
  // The guided phase makes its candidates in guided_operators; no neighbourhood moves.
  void neighbourhood_step(const State&, refined_engine::OperatorKey, const refined_engine::NoEdgeMove*,
                          std::vector<refined_engine::ScoredMove<Move>>&, const refined_engine::StepRecord&) const {}
  bool apply_move(State& s, const Move& m) const { return apply_native_move(problem, s, m); }
  refined_engine::PerturbOutcome perturb(State& s, std::uint64_t strength, refined_engine::Xorshift64Star& rng) const {
    return kick(s, strength, rng);
  }
  refined_engine::PerturbOutcome kick(State& s, std::uint64_t strength, refined_engine::Xorshift64Star& rng) const;
  std::optional<std::uint64_t> learning_distance(const State& a, const State& b) const {
    return native_problem_state_distance(a, b);
  }
  bool repair(const State& s, const refined_engine::RepairRequest<Evaluation>& rq, std::vector<Candidate>& out) const;
  bool geometry_step(const State& s, const refined_engine::EngineEntry<NativeEngineProblem>& partner,
                     const refined_engine::OperatorRequest<Evaluation>& rq, std::vector<Candidate>& out) const;
  bool geometry_repack(const State& s, const refined_engine::EngineEntry<NativeEngineProblem>& partner,
                       const refined_engine::OperatorRequest<Evaluation>& rq, std::vector<Candidate>& out) const;
  // The engine step of a band entry: queued construction states, then one proposed move per
  // selected key (the first call of run 0 runs the native construction).
  void guided_operators(const State& member, const refined_engine::GuidedRequest<Evaluation>& rq,
                        std::vector<Candidate>& out) const;
};

static_assert(refined_engine::RefinedProblem<NativeEngineProblem>);
static_assert(refined_engine::HasStateTargetTest<NativeEngineProblem>);
static_assert(refined_engine::HasGuidedOperators<NativeEngineProblem>);

// ---- the engine step's rules (pure; the step applies them in this order) ----

// How many queued states a member may take: k, or k - floor(k/2) when the plan holds any key
// other than the queue's own (Adapter 212).
std::uint64_t native_queue_take(std::uint64_t k, bool other_keys);
// The first slot of the operator loop.
std::uint64_t native_operator_start(std::uint64_t run_index, std::uint64_t iteration, std::uint64_t appended,
                                    std::uint64_t keys);
// Which ranked proposal a slot applies: a rotating pick in iteration 0 and on every third slot,
// else the best.
std::size_t native_proposal_choice(std::size_t proposals, std::uint64_t slot, std::uint64_t run_index,
                                   std::uint64_t iteration);
// Ranks sheet elements (scope 0) or proposals (scope 1) in place: base score plus the best-key
// bonus (96 / 192) plus the learned priorities, then the key, then the position.
void rank_native_elements(std::vector<NativeElement>& elements, const refined_engine::LearningModel* model,
                          const std::set<std::uint64_t>* best_keys);
void rank_native_proposals(std::vector<NativeMoveProposal>& proposals, const refined_engine::LearningModel* model,
                           const std::set<std::uint64_t>* best_keys);
// The outcome an applied move teaches: better when the new score block is better than the
// member's, equal when every field of the two blocks is equal, else worse.
refined_engine::MoveOutcome native_move_outcome(std::uint64_t move_identity, refined_engine::OperatorKey key,
                                                const IrregularStateScore& next, const IrregularStateScore& member);

// Runs the engine over the seed states (one or two); the best state stays in the polygon
// problem's incumbent.
std::expected<refined_engine::EngineStats, refined_engine::EngineError> run_native_engine(
    const NativeIrregularProblem& problem, const std::vector<NativeState>& seeds, const refined_engine::EngineConfig& config);

}  // namespace nesting_refined_irregular
