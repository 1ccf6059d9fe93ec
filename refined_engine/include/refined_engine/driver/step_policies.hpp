// File: refined_engine/driver/step_policies.hpp
//
// Policies with which a problem changes single engine steps (each detected with `requires` on a
// static constexpr member of the problem; every default is the engine's behaviour without it):
//
//   element_keys_accumulate          the run's element-key set gathers the keys of every state
//                                    that became the run's best (default: keeps the keys they
//                                    all share)
//   band_keeps_best_by_rank          the finish adds the best to the population and keeps it
//                                    only when it ranks among the population size (default: the
//                                    best always stays, the worst gives way)
//   steps_take_move_keys             a local step is accounted to the key of the move it applied
//                                    (the problem's `move_operator_key` of the move's own key),
//                                    or to the kick's family when it kicked; a refused move leaves
//                                    no learning event (default: the step's key throughout, and a
//                                    refused move counts as a failed one)
//   step_candidates_paired           candidates of the local phase and the operator phase's kicks
//                                    name their source geometry in their pairing (default: none)
//   pair_answers_unread              the recombination probe decides on the partner alone and the
//                                    Kick family's answer is not read, while the Local, Exact and
//                                    Random answers still count (default: the probe's and Kick's
//                                    answers decide whether Kick is offered again;
//                                    `operator_answers_ignored` leaves every answer unread)
//   partner_origins_first_id         origins the engine makes after a partner operator carry the
//                                    Adapter key with id 0, as after a repair (default: id 1)
//   elite_representatives_after_core the elite's representative of a key is the best entry of that
//                                    key outside the kept core (default: the first entry of that
//                                    key, which may be a core entry)
//   reinjection_distinct_geometries  elite picks for the population differ in geometry (default:
//                                    in state)
//   migration_by_evaluation          the cooperative restart ranks runs by their best evaluation
//                                    alone, in run order among equals (default: fewer evaluations
//                                    spent first among equals)
//   run_results_by_run_index         runs on worker threads hand their results back in run order,
//                                    so ties between runs go to the lower run index whatever the
//                                    worker count (default: bucket by bucket)
//   recency_bonus_signed             selection adds the learned recency priority as the signed
//                                    value it is, so a recently penalised state loses novelty
//                                    (default: the priority word read unsigned, saturating)
//   learning_feeds_empty_lists       outcome resolution, band admission and selection hand their
//                                    event lists to the learning model even when empty, so a
//                                    throttled model counts every call (default: empty lists are
//                                    not handed on)
//   commit_move_limit                the run loop's commit and its stage-2 band admission let at
//                                    most the move share of the places go to candidates that
//                                    carry a move record (`guidance`); the others come first
//                                    (default: no limit)
//   outcome_counts_need_guidance     the guided outcome counters of outcome resolution count only
//                                    candidates that carry a guidance record (default: every
//                                    candidate with an origin)
//   migration_band_by_rank           a re-seeded run's band is the donor's band with the donor's
//                                    best appended when missing, sorted and cut, so the best keeps
//                                    a place only by rank (default: cut first, then the best
//                                    always takes a place)
//   move_outcomes_graded             every applied move of a local step teaches the model: better,
//                                    equal or worse, under its element key when it has one, else
//                                    its operator alone (default: only keyed moves, better or not)
//   pending_keys_sourced             a kick's pending move list names the state and geometry its
//                                    moves started from: the problem's (`PerturbOutcome`), else
//                                    the kicked entry's (default: no source)
//   escapes_count_iterations         the escape iteration counts in the run's iteration counter,
//                                    as a pass does (default: passes only)
//   current_counts_need_guidance     a candidate that becomes the current entry counts in the
//                                    became-current counters only when it carries a guidance
//                                    record, and in the marked window counter too when that
//                                    record is marked (default: every adopted candidate, no
//                                    marked count)
#pragma once

#include <cstdint>

#include "refined_engine/driver/problem.hpp"

namespace refined_engine {

template <class P>
inline constexpr bool element_keys_accumulate = requires { requires P::element_keys_accumulate; };
template <class P>
inline constexpr bool band_keeps_best_by_rank = requires { requires P::band_keeps_best_by_rank; };
template <class P>
inline constexpr bool steps_take_move_keys = requires { requires P::steps_take_move_keys; };
template <class P>
inline constexpr bool step_candidates_paired = requires { requires P::step_candidates_paired; };
template <class P>
inline constexpr bool pair_answers_unread = requires { requires P::pair_answers_unread; };
template <class P>
inline constexpr bool partner_origins_first_id = requires { requires P::partner_origins_first_id; };
template <class P>
inline constexpr bool elite_representatives_after_core =
    requires { requires P::elite_representatives_after_core; };
template <class P>
inline constexpr bool reinjection_distinct_geometries =
    requires { requires P::reinjection_distinct_geometries; };
template <class P>
inline constexpr bool migration_by_evaluation = requires { requires P::migration_by_evaluation; };
template <class P>
inline constexpr bool run_results_by_run_index = requires { requires P::run_results_by_run_index; };
template <class P>
inline constexpr bool recency_bonus_signed = requires { requires P::recency_bonus_signed; };
template <class P>
inline constexpr bool learning_feeds_empty_lists = requires { requires P::learning_feeds_empty_lists; };
template <class P>
inline constexpr bool commit_move_limit = requires { requires P::commit_move_limit; };
template <class P>
inline constexpr bool outcome_counts_need_guidance =
    requires { requires P::outcome_counts_need_guidance; };
template <class P>
inline constexpr bool migration_band_by_rank = requires { requires P::migration_band_by_rank; };
template <class P>
inline constexpr bool move_outcomes_graded = requires { requires P::move_outcomes_graded; };
template <class P>
inline constexpr bool pending_keys_sourced = requires { requires P::pending_keys_sourced; };
template <class P>
inline constexpr bool escapes_count_iterations = requires { requires P::escapes_count_iterations; };
template <class P>
inline constexpr bool current_counts_need_guidance = requires { requires P::current_counts_need_guidance; };

}  // namespace refined_engine
