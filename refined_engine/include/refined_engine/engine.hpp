// File: refined_engine/engine.hpp
//
// The generic search engine: one template over a problem type that supplies the hook operations
// of `RefinedProblem` (driver/problem.hpp). Entry point:
//
//   auto outcome = refined_engine::engine_run_seeds(problem, starting_states, config);
//   if (outcome) use(outcome->best.state);        // else outcome.error().kind
//
// A problem binds itself with member functions and one switch record only; the engine never
// names a problem type. Required: evaluate, evaluation_order, state_fingerprint,
// geometry_fingerprint, target_reached, improve_state, neighbourhood_step, apply_move, perturb,
// and `policies`, the problem's `EnginePolicies` (driver/policies.hpp: one commented field per
// switch, each defaulting to the engine's behaviour). Optional, with engine defaults:
// band_delta, instance_fingerprint, element_keys, elite_descriptor, selection_measures,
// edge_candidates / edge_hint_key (and the EdgeMove type), move_context_key, repair,
// geometry_step, geometry_repack, learning_distance; policy hooks: stop_at_target,
// count_target_check, local_family_keys (per state or per problem), move_operator_key,
// local_step (a problem that makes its local steps itself; each step gets its budget in the
// StepRecord), guided_operators (a problem that makes an entry's guided candidates in one call,
// any number per selected key, instead of one local step per key), kick (a problem that expands
// states instead of perturbing them), evaluation_words (the words an observer sees); for a problem
// whose states carry their evaluation: target_test (a state's target test without an evaluation),
// commit_keys (its own selection keys, dominance group and novelty base).
//
// Two limits with one meaning each: `iteration_limit` counts a run's iterations,
// `candidate_limit` the candidates its batches evaluated.
//
// Stops (flag, deadline, budgets, target) are never errors. A broken invariant, or any failure
// on a worker thread, ends the call with `EngineFatalError` carrying its fixed text; a hook that
// throws on the calling thread passes its exception to the caller.
#pragma once

#include "refined_engine/driver/batch.hpp"
#include "refined_engine/driver/candidate.hpp"
#include "refined_engine/driver/elite.hpp"
#include "refined_engine/driver/outcomes.hpp"
#include "refined_engine/driver/phases.hpp"
#include "refined_engine/driver/problem.hpp"
#include "refined_engine/driver/run.hpp"
#include "refined_engine/driver/seeds.hpp"
#include "refined_engine/driver/selection.hpp"
#include "refined_engine/driver/support.hpp"
