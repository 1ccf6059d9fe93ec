// File: refined_engine/driver/policies.hpp
//
// The switches with which an engine instance changes single engine steps, as one record. Every
// problem declares its record with designated initialisers, naming only what it changes:
//
//   static constexpr refined_engine::EnginePolicies policies{
//       .sequential_runs = true,
//       .recency_bonus_signed = true,
//   };
//
// A misspelt switch does not compile, nor does a problem without a record (`RefinedProblem`
// asks for it); a switch left out keeps the default written here, which is the engine's
// behaviour without it. The initialisers follow the order of the fields below.
//
// Light on purpose (no includes): every instance header carries it.
#pragma once

namespace refined_engine {

// refined_engine::EnginePolicies: one field per switch; every default is false.
struct EnginePolicies {
  // ---- The run set ----

  // The runs go one after another, whatever the parallel mode: for a problem whose runs share
  // state used first come, first served (work budgets, memories of earlier searches), so equal
  // seeds give equal results at any worker limit (default: runs may use threads).
  bool sequential_runs = false;
  // Runs on worker threads hand their results back in run order, so ties between runs go to the
  // lower run index whatever the worker count (default: bucket by bucket).
  bool run_results_by_run_index = false;
  // The cooperative restart ranks runs by their best evaluation alone, in run order among equals
  // (default: fewer evaluations spent first among equals).
  bool migration_by_evaluation = false;
  // A re-seeded run's band is the donor's band with the donor's best appended when missing,
  // sorted and cut, so the best keeps a place only by rank (default: cut first, then the best
  // always takes a place).
  bool migration_band_by_rank = false;

  // ---- Run setup, best and finish ----

  // The finish adds the best to the population and keeps it only when it ranks among the
  // population size (default: the best always stays, the worst gives way).
  bool band_keeps_best_by_rank = false;
  // The run's element-key set gathers the keys of every state that became the run's best
  // (default: keeps the keys they all share).
  bool element_keys_accumulate = false;

  // ---- The local phase ----

  // The problem's guided operators take the configured step count whole (`iteration_budget`),
  // whatever the guided step used (default: the shared step count).
  bool guided_operators_whole_budget = false;
  // Every slot tries a move (unless its key is Random) and then takes a randomized step from the
  // result; the candidate is accounted to Random, or to Kick once the run stagnates; the applied
  // move teaches better, equal or worse under the operator key the problem gives the move's own
  // key (`move_operator_key`), with the pair key of an exchange of two elements
  // (`move_element_keys`); the best-key bonus tests the move's incumbent key
  // (`move_incumbent_key`) (default: a slot applies a move or, when none applies, perturbs).
  bool entry_moves_then_step = false;
  // A local step is accounted to the key of the move it applied (the problem's
  // `move_operator_key` of the move's own key), or to the kick's family when it kicked; a refused
  // move leaves no learning event (default: the step's key throughout, and a refused move counts
  // as a failed one).
  bool steps_take_move_keys = false;
  // Every applied move of a local step teaches the model: better, equal or worse, under its
  // element key when it has one, else its operator alone (default: only keyed moves, better or
  // not).
  bool move_outcomes_graded = false;
  // A move that a local step's problem refuses is skipped without a count; only applied moves and
  // the kick's own counters reach the move counters (default: a refused move counts as
  // unchanged).
  bool refused_moves_uncounted = false;
  // Candidates of the local phase and the operator phase's kicks name their source geometry in
  // their pairing (default: none).
  bool step_candidates_paired = false;
  // A kick's pending move list names the state and geometry its moves started from: the
  // problem's (`PerturbOutcome`), else the kicked entry's (default: no source).
  bool pending_keys_sourced = false;

  // ---- The operator phase ----

  // The success answer of repair and partner operators is not read: every call counts as an
  // application, none as a failure, and the repack probe only asks whether a partner exists
  // (default: the answers count).
  bool operator_answers_ignored = false;
  // The recombination probe decides on the partner alone and the Kick family's answer is not
  // read, while the Local, Exact and Random answers still count (default: the probe's and Kick's
  // answers decide whether Kick is offered again; `operator_answers_ignored` leaves every answer
  // unread).
  bool pair_answers_unread = false;
  // Origins the engine makes after a partner operator carry the Adapter key with id 0, as after
  // a repair (default: id 1).
  bool partner_origins_first_id = false;
  // The escape iteration counts in the run's iteration counter, as a pass does (default: passes
  // only).
  bool escapes_count_iterations = false;

  // ---- Outcomes, admission and selection ----

  // The guided outcome counters of outcome resolution count only candidates that carry a
  // guidance record (default: every candidate with an origin).
  bool outcome_counts_need_guidance = false;
  // A candidate that becomes the current entry counts in the became-current counters only when
  // it carries a guidance record, and in the marked window counter too when that record is
  // marked (default: every adopted candidate, no marked count).
  bool current_counts_need_guidance = false;
  // The run loop's commit and its stage-2 band admission let at most the move share
  // (`guided_ppm`) of the places go to candidates that carry a move record (`guidance`); the
  // others come first (default: no limit).
  bool commit_move_limit = false;
  // Selection adds the learned recency priority as the signed value it is, so a recently
  // penalised state loses novelty (default: the priority word read unsigned, saturating).
  bool recency_bonus_signed = false;
  // Outcome resolution, band admission and selection hand their event lists to the learning
  // model even when empty, so a throttled model counts every call (default: empty lists are not
  // handed on).
  bool learning_feeds_empty_lists = false;

  // ---- The elite archive ----

  // The archive's capacity is the configured one cut at 1024 (default: the configured capacity,
  // with storage reserved up front for at most 1024).
  bool elite_capacity_capped = false;
  // The elite's representative of a key is the best entry of that key outside the kept core
  // (default: the first entry of that key, which may be a core entry).
  bool elite_representatives_after_core = false;
  // Elite picks for the population differ in geometry (default: in state).
  bool reinjection_distinct_geometries = false;

  friend constexpr bool operator==(const EnginePolicies&, const EnginePolicies&) = default;
};

}  // namespace refined_engine
