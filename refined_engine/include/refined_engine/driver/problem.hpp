// File: refined_engine/driver/problem.hpp
//
// The contract between the generic search engine and a problem: the hook operations a problem
// supplies (`RefinedProblem`), the records passed through them, the engine's search point
// `EngineEntry` with its total order, and the engine's result and error.
//
// A problem is a type P with the nested types State, Evaluation and Move (EdgeMove optional) and
// the hook member functions checked below. Every hook takes the problem shared (const): the problem guards
// its own caches and counters, since runs and batch workers call it from several threads.
// Optional hooks (detected with `requires`) and the problem's switch record `policies`
// (policies.hpp) let an instance change an engine step without a copy of the engine; their
// defaults are the behaviour of the rectangle layout instance.
#pragma once

#include <compare>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "refined_engine/driver/core_types.hpp"
#include "refined_engine/driver/policies.hpp"

namespace refined_engine {

// refined_engine::ScoredMove: a move offered by the problem with its score and operator key.
template <class M>
struct ScoredMove {
  M move;
  std::int64_t score = 0;
  OperatorKey key{};
};

// refined_engine::ImproveLimits: the limits record of `improve_state`.
struct ImproveLimits {
  std::optional<std::uint64_t> remaining_evaluations;  // evaluation allowance of this call
  std::optional<std::uint64_t> band_value;             // band value of a batch, absent elsewhere
  std::optional<std::uint64_t> spare_limit;            // never set by this engine; no instance reads it
  std::uint64_t budget = 0;                            // rounds of improvement this call may run
  std::uint64_t second_budget = 0;
  std::uint32_t share_ppm = 0;
};

// refined_engine::ImproveContext: the context record of `improve_state`.
struct ImproveContext {
  std::uint64_t run_index = 0;
  std::uint64_t iteration = 0;         // iteration (batches, finish) or 0 (setup)
  std::uint64_t position = 0;          // batch position or initial-state position
  std::uint64_t stall_iterations = 0;  // the run's non-improving iterations
  std::uint64_t draw = 0;              // generator output
  std::uint8_t phase = 0;              // 0 setup, 1..3 batch stages, 4 finish
};

// refined_engine::ImproveOutcome: what `improve_state` hands back.
template <class S>
struct ImproveOutcome {
  S state;
  std::uint64_t evaluations = 0;
  std::uint64_t accepted_improvements = 0;  // improvements the call adopted
  std::uint64_t rejected_candidates = 0;    // candidates it tried and did not adopt
  BatchStats stats{};
  std::vector<LearningEvent> events;
};

// refined_engine::PerturbOutcome: result of `perturb`, which changes the state in place.
struct PerturbOutcome {
  bool succeeded = false;
  std::optional<std::vector<ListedMove>> moves;  // move list for the candidate's keyed event
  std::uint64_t applied = 0;
  std::uint64_t unchanged = 0;
  // The state and geometry the moves started from, as the problem names them (policy
  // `pending_keys_sourced`; unset ones are filled from the entry the kick started from).
  std::optional<std::uint64_t> source_state;
  std::optional<std::uint64_t> source_geometry;
};

// refined_engine::StepRecord: handed to the neighbourhood hook for one population entry.
// `budget` is the step's own budget: the strength the engine kicks with when the step makes no
// change (it grows with the step's index, by (index mod 3) on long step lists).
struct StepRecord {
  std::uint64_t run_index = 0;
  std::uint64_t iteration = 0;
  std::uint64_t entry_index = 0;
  std::uint64_t stall_iterations = 0;
  std::uint8_t present = 1;
  std::uint64_t draw = 0;
  std::uint64_t budget = 0;
};

// refined_engine::RepairRequest: handed to `repair`.
template <class E>
struct RepairRequest {
  std::uint64_t entry_state_id = 0;
  std::uint64_t entry_geometry_id = 0;
  std::uint64_t best_state_id = 0;
  std::uint64_t best_geometry_id = 0;
  std::uint64_t count = 0;
  std::uint64_t size = 0;
  std::uint64_t work_limit = 0;
  std::uint64_t stall_iterations = 0;
  std::uint64_t iteration = 0;
  E entry_evaluation{};
  E best_evaluation{};
  std::uint8_t exact = 0;
};

// refined_engine::OperatorRequest: handed to the partner operators.
template <class E>
struct OperatorRequest {
  std::uint64_t parent_state_id = 0;
  std::uint64_t parent_geometry_id = 0;
  std::uint64_t partner_state_id = 0;
  std::uint64_t partner_geometry_id = 0;
  std::uint64_t best_state_id = 0;
  std::uint64_t best_geometry_id = 0;
  std::uint64_t count = 0;
  std::uint64_t strength = 0;
  std::uint64_t stall_iterations = 0;
  std::uint64_t iteration = 0;
  std::uint64_t elite_size = 0;
  std::uint64_t elite_distinct_geometries = 0;
  E parent_evaluation{};
  E partner_evaluation{};
  E best_evaluation{};
};

// refined_engine::NoEdgeMove: the edge-move type of a problem that offers no edge moves.
struct NoEdgeMove {};

template <class P>
struct edge_move_type {
  using type = NoEdgeMove;
};
template <class P>
  requires requires { typename P::EdgeMove; }
struct edge_move_type<P> {
  using type = typename P::EdgeMove;
};
// The problem's edge-move type, NoEdgeMove when it has none.
template <class P>
using EdgeMoveOf = typename edge_move_type<P>::type;

// refined_engine::RefinedProblem: the hook operations every problem supplies, and its switch
// record. The optional hooks below have engine defaults (a problem that lacks one gets
// "nothing", "no" or "absent"); the record has none, so that a problem says what it changes
// (`static constexpr EnginePolicies policies{};` when nothing) and one without it does not
// compile.
template <class P>
concept RefinedProblem =
    std::copyable<typename P::State> && std::default_initializable<typename P::State> &&
    std::copyable<typename P::Evaluation> && std::default_initializable<typename P::Evaluation> &&
    std::copyable<typename P::Move> &&
    requires { { P::policies } -> std::same_as<const EnginePolicies&>; } &&
    requires(const P& p, typename P::State& s, const typename P::State& cs,
             const typename P::Evaluation& e, const typename P::Move& m, const ImproveLimits& lim,
             const ImproveContext& ctx, std::vector<ScoredMove<typename P::Move>>& moves,
             const StepRecord& step, Xorshift64Star& rng) {
      { p.evaluate(cs) } -> std::same_as<typename P::Evaluation>;
      { p.evaluation_order(e, e) } -> std::same_as<bool>;  // true: first strictly better
      { p.state_fingerprint(cs) } -> std::same_as<std::uint64_t>;
      { p.geometry_fingerprint(cs, std::uint64_t{}) } -> std::same_as<std::uint64_t>;
      { p.target_reached() } -> std::same_as<bool>;
      { p.improve_state(cs, lim, ctx) } -> std::same_as<ImproveOutcome<typename P::State>>;
      p.neighbourhood_step(cs, OperatorKey{}, static_cast<const EdgeMoveOf<P>*>(nullptr), moves,
                           step);
      { p.apply_move(s, m) } -> std::same_as<bool>;
      { p.perturb(s, std::uint64_t{}, rng) } -> std::same_as<PerturbOutcome>;
    };

// ---------------------------------------------------------------------------------------------
// Optional hooks, each with its default.

// Distance of a to b for the band rule (how much b lost against a); absent: not comparable.
template <class P, class E>
std::optional<std::int64_t> problem_band_delta(const P& p, const E& a, const E& b) {
  if constexpr (requires { { p.band_delta(a, b) } -> std::same_as<std::optional<std::int64_t>>; })
    return p.band_delta(a, b);
  else
    return std::nullopt;
}

template <class P>
std::uint64_t problem_instance_fingerprint(const P& p) {
  if constexpr (requires { { p.instance_fingerprint() } -> std::same_as<std::uint64_t>; })
    return p.instance_fingerprint();
  else
    return 0;
}

template <class P, class S>
void problem_element_keys(const P& p, const S& s, std::vector<std::uint64_t>& out) {
  if constexpr (requires { p.element_keys(s, out); }) p.element_keys(s, out);
}

// Appends the elite descriptor; nothing appended means the state has none.
template <class P, class S>
void problem_elite_descriptor(const P& p, const S& s, std::vector<std::int64_t>& out) {
  if constexpr (requires { p.elite_descriptor(s, out); }) p.elite_descriptor(s, out);
}

// The length and area measures of candidate selection; default both 0.
template <class P, class E>
std::pair<std::int64_t, std::uint64_t> problem_selection_measures(const P& p, const E& e) {
  if constexpr (requires { { p.selection_measures(e) } -> std::same_as<std::pair<std::int64_t, std::uint64_t>>; })
    return p.selection_measures(e);
  else
    return {0, 0};
}

template <class P, class S>
void problem_edge_candidates(const P& p, const S& s, std::vector<ScoredMove<EdgeMoveOf<P>>>& out) {
  if constexpr (requires { p.edge_candidates(s, out); }) p.edge_candidates(s, out);
}

template <class P>
std::uint64_t problem_edge_hint_key(const P& p, const EdgeMoveOf<P>& em) {
  if constexpr (requires { { p.edge_hint_key(em) } -> std::same_as<std::uint64_t>; })
    return p.edge_hint_key(em);
  else
    return 0;
}

template <class P, class M>
std::optional<std::uint64_t> problem_move_context_key(const P& p, const M& m) {
  if constexpr (requires { { p.move_context_key(m) } -> std::same_as<std::optional<std::uint64_t>>; })
    return p.move_context_key(m);
  else
    return std::nullopt;
}

// The element keys of the two elements a move exchanges (`move_element_keys`); default: none.
template <class P, class M>
std::optional<std::pair<std::uint64_t, std::uint64_t>> problem_move_element_keys(const P& p, const M& m) {
  if constexpr (requires { { p.move_element_keys(m) } -> std::same_as<std::optional<std::pair<std::uint64_t, std::uint64_t>>>; })
    return p.move_element_keys(m);
  else
    return std::nullopt;
}

// The pair key learned for a move that exchanges two elements; none for other moves.
template <class P, class M>
std::optional<std::uint64_t> problem_move_pair_key(const P& p, const M& m) {
  if (const auto keys = problem_move_element_keys(p, m)) return learning_move_pair_key(keys->first, keys->second);
  return std::nullopt;
}

// The key a move is tested with against the best state's element keys (`move_incumbent_key`);
// default: its context key.
template <class P, class M>
std::optional<std::uint64_t> problem_move_incumbent_key(const P& p, const M& m) {
  if constexpr (requires { { p.move_incumbent_key(m) } -> std::same_as<std::optional<std::uint64_t>>; })
    return p.move_incumbent_key(m);
  else
    return problem_move_context_key(p, m);
}

// Repair (families Local and Exact): appends candidates; default: refuses.
template <class P, class S, class R, class C>
bool problem_repair(const P& p, const S& s, const R& rq, C& out) {
  if constexpr (requires { { p.repair(s, rq, out) } -> std::same_as<bool>; })
    return p.repair(s, rq, out);
  else
    return false;
}

// Partner operators with an elite entry; default: refuse (so Random and Kick make nothing).
// A problem whose operator draws random numbers takes the run's generator as a fifth argument.
template <class P, class S, class Entry, class R, class C>
bool problem_geometry_step(const P& p, const S& s, const Entry& partner, const R& rq, C& out,
                           Xorshift64Star& rng) {
  if constexpr (requires { { p.geometry_step(s, partner, rq, out, rng) } -> std::same_as<bool>; })
    return p.geometry_step(s, partner, rq, out, rng);
  else if constexpr (requires { { p.geometry_step(s, partner, rq, out) } -> std::same_as<bool>; })
    return p.geometry_step(s, partner, rq, out);
  else
    return false;
}
template <class P, class S, class Entry, class R, class C>
bool problem_geometry_repack(const P& p, const S& s, const Entry& partner, const R& rq, C& out) {
  if constexpr (requires { { p.geometry_repack(s, partner, rq, out) } -> std::same_as<bool>; })
    return p.geometry_repack(s, partner, rq, out);
  else
    return false;
}

template <class P, class S>
std::optional<std::uint64_t> problem_learning_distance(const P& p, const S& a, const S& b) {
  if constexpr (requires { { p.learning_distance(a, b) } -> std::same_as<std::optional<std::uint64_t>>; })
    return p.learning_distance(a, b);
  else
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Policy hooks and their defaults.

// The problem's stop-target switch; without it the target test always asks the incumbent.
template <class P>
bool problem_stop_at_target(const P& p) {
  if constexpr (requires { { p.stop_at_target() } -> std::convertible_to<bool>; }) {
    return p.stop_at_target();
  } else {
    return true;
  }
}

// Counts one target check in the problem's own counter, when it keeps one.
template <class P>
void problem_count_target_check(const P& p) {
  if constexpr (requires { p.count_target_check(); }) p.count_target_check();
}

// The keys the local phase offers to family selection for an entry's state (a problem may
// answer per state or once for all states); default: Guided, Random.
template <class P, class S>
void problem_local_family_keys(const P& p, const S& s, std::vector<OperatorKey>& out) {
  if constexpr (requires { p.local_family_keys(s, out); }) {
    p.local_family_keys(s, out);
  } else if constexpr (requires { p.local_family_keys(out); }) {
    p.local_family_keys(out);
  } else {
    out.push_back(kGuidedKey);
    out.push_back(kRandomKey);
  }
}

// The kick of the operator phase and of the restart: a problem that expands states instead of
// perturbing them supplies `kick`; default: `perturb`.
template <class P, class S>
PerturbOutcome problem_kick(const P& p, S& s, std::uint64_t strength, Xorshift64Star& rng) {
  if constexpr (requires { { p.kick(s, strength, rng) } -> std::same_as<PerturbOutcome>; })
    return p.kick(s, strength, rng);
  else
    return p.perturb(s, strength, rng);
}

// The perturbation of a step with its step record: a problem whose perturbation depends on where
// in the iteration it runs supplies `perturb_at`; default: `perturb`.
template <class P, class S>
PerturbOutcome problem_perturb_at(const P& p, S& s, std::uint64_t strength, Xorshift64Star& rng,
                                  const StepRecord& rec) {
  if constexpr (requires { { p.perturb_at(s, strength, rng, rec) } -> std::same_as<PerturbOutcome>; })
    return p.perturb_at(s, strength, rng, rec);
  else
    return p.perturb(s, strength, rng);
}

// The kick of the operator phase with its step record: `kick` when the problem has one, else the
// perturbation above.
template <class P, class S>
PerturbOutcome problem_kick_at(const P& p, S& s, std::uint64_t strength, Xorshift64Star& rng,
                               const StepRecord& rec) {
  if constexpr (requires { { p.kick(s, strength, rng) } -> std::same_as<PerturbOutcome>; })
    return p.kick(s, strength, rng);
  else
    return problem_perturb_at(p, s, strength, rng, rec);
}

// Whether a problem makes a local step's state itself (`local_step`: changes the working state,
// returns false to fall back on the engine's kick) instead of offering neighbourhood moves.
template <class P>
concept HasLocalStep = requires(const P& p, typename P::State& s, OperatorKey key,
                                const StepRecord& rec, Xorshift64Star& rng) {
  { p.local_step(s, key, rec, rng) } -> std::same_as<bool>;
};

// The key a tried neighbourhood move is accounted to; default: the step's key.
template <class P>
OperatorKey problem_move_operator_key(const P& p, const typename P::Move& m, OperatorKey step) {
  if constexpr (requires { { p.move_operator_key(m, step) } -> std::same_as<OperatorKey>; }) {
    return p.move_operator_key(m, step);
  } else {
    return step;
  }
}

// ---------------------------------------------------------------------------------------------
// Policy hooks of a problem whose states carry their evaluation (each defaults to the behaviour
// above, so a problem without them is unchanged).

// The target test of one state without an evaluation in front (`target_test`); a problem without
// it is asked through `target_reached` after its state was offered to the incumbent.
template <class P>
concept HasStateTargetTest = requires(const P& p, const typename P::State& s) {
  { p.target_test(s) } -> std::same_as<bool>;
};

// refined_engine::CommitKeys: the problem's keys of one candidate in candidate selection.
struct CommitKeys {
  std::int64_t length = 0;      // higher first
  std::uint64_t area = 0;       // ranked by its negation, lower first
  std::uint64_t group = 0;      // with the geometry identity: the dominance group
  std::int64_t novelty_base = 0;  // added to the learned novelty score
  std::int64_t first = 0;         // ranked before the others, lower first
  bool rank_last = false;         // behind every other candidate in each ranking of its own field
};

// The selection keys of a candidate (`commit_keys`, from the state and its evaluation); default:
// `selection_measures` with the area as the dominance group and no novelty base.
template <class P, class S, class E>
CommitKeys problem_commit_keys(const P& p, const S& s, const E& e) {
  if constexpr (requires { { p.commit_keys(s, e) } -> std::same_as<CommitKeys>; }) {
    return p.commit_keys(s, e);
  } else {
    const auto [len, area] = problem_selection_measures(p, e);
    return CommitKeys{len, area, area, 0};
  }
}

// ---------------------------------------------------------------------------------------------
// Engine records.

// refined_engine::EngineEntry: one search point (state, evaluation words, identities, origin).
template <class P>
struct EngineEntry {
  typename P::State state;
  typename P::Evaluation evaluation{};
  std::uint64_t state_id = 0;
  std::uint64_t geometry_id = 0;
  std::uint64_t origin = 0;
};

// refined_engine::EngineErrorKind: why `engine_run_seeds` gave no outcome.
enum class EngineErrorKind : std::uint8_t {
  EmptySeeds = 0,
  Unsupported = 1,
  LocalSearchEvaluationLimit = 2,
  LocalSearchEvaluationLimitExceeded = 3,
};

// refined_engine::EngineError: the error value of the engine.
struct EngineError {
  EngineErrorKind kind = EngineErrorKind::EmptySeeds;
  std::string_view message() const {
    switch (kind) {
      case EngineErrorKind::EmptySeeds: return "EmptySeeds";
      case EngineErrorKind::Unsupported: return "Unsupported";
      case EngineErrorKind::LocalSearchEvaluationLimit: return "LocalSearchEvaluationLimit";
      case EngineErrorKind::LocalSearchEvaluationLimitExceeded:
        return "LocalSearchEvaluationLimitExceeded";
    }
    return "EngineError";
  }
};

// refined_engine::EngineBest: the best run's best state and evaluation.
template <class P>
struct EngineBest {
  typename P::State state;
  typename P::Evaluation evaluation{};
};

// refined_engine::EngineOutcome: the success result of `engine_run_seeds`.
template <class P>
struct EngineOutcome {
  EngineStats stats{};
  EngineBest<P> best;
  std::vector<EngineEntry<P>> population;
};

// ---------------------------------------------------------------------------------------------
// Orders and small operations over entries.

// Evaluation order as a three-way result: less when a is better.
template <RefinedProblem P>
std::weak_ordering compare_rect_engine_candidates(const P& p, const typename P::Evaluation& a,
                                                  const typename P::Evaluation& b) {
  if (p.evaluation_order(a, b)) return std::weak_ordering::less;
  if (p.evaluation_order(b, a)) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

// Entry order: better evaluation, then smaller origin, then smaller state identity.
template <RefinedProblem P>
std::weak_ordering cmp_rect_engine_entries(const P& p, const EngineEntry<P>& x,
                                           const EngineEntry<P>& y) {
  if (auto c = compare_rect_engine_candidates(p, x.evaluation, y.evaluation); c != 0) return c;
  if (x.origin != y.origin) return x.origin <=> y.origin;
  return x.state_id <=> y.state_id;
}

// Stable sort of entries in entry order.
template <RefinedProblem P>
void sort_entries(const P& p, std::vector<EngineEntry<P>>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [&](const auto& a, const auto& b) {
    return cmp_rect_engine_entries(p, a, b) < 0;
  });
}

// The elite's order: the entry order, then the geometry identity, so which of two entries equal in
// every entry key survives the archive's duplicate drop does not depend on arrival order.
template <RefinedProblem P>
void stable_sort_elite_entries(const P& p, std::vector<EngineEntry<P>>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [&](const auto& a, const auto& b) {
    const auto c = cmp_rect_engine_entries(p, a, b);
    if (c != 0) return c < 0;
    return a.geometry_id < b.geometry_id;
  });
}

// Builds an entry from a state: evaluation words, both identities, origin.
template <RefinedProblem P>
EngineEntry<P> engine_candidate_identity(const P& p, typename P::State state, std::uint64_t k,
                                         std::uint64_t origin) {
  EngineEntry<P> e{std::move(state)};
  e.evaluation = p.evaluate(e.state);
  e.state_id = p.state_fingerprint(e.state);
  e.geometry_id = p.geometry_fingerprint(e.state, k);
  e.origin = origin;
  return e;
}

// The target test as the engine calls it: the evaluation offers the state to the incumbent (a
// problem with `target_test` answers for the state itself).
template <RefinedProblem P>
bool engine_target_test(const P& p, const typename P::State& s) {
  if constexpr (HasStateTargetTest<P>) {
    problem_count_target_check(p);
    return problem_stop_at_target(p) && p.target_test(s);
  }
  (void)p.evaluate(s);
  problem_count_target_check(p);
  if (!problem_stop_at_target(p)) return false;
  if (p.target_reached()) return true;
  (void)p.evaluate(s);
  return p.target_reached();
}

}  // namespace refined_engine
