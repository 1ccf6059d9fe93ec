// File: nesting_refined_irregular/native/construction.hpp
//
// The native construction: complete layouts found by the tree search once per solve, from a
// synchronous sequential search, one background sequential search thread and a pool of 2 or 8
// tree-search workers (one scheme key each), all joined before it returns. The states are
// ordered best first, repeated layouts removed, and queued for the engine step.
//
// Worker reports are processed in spawn order (by worker index), not in arrival order, and the
// sources are taken in a fixed order (synchronous, pool, background), so equal seeds give equal
// queues whatever the thread timing.
//
//   run_native_construction(problem);
//   auto queued = take_pending_native_states(problem, 4);
#pragma once

#include <cstdint>
#include <vector>

#include "nesting_refined_irregular/native/problem.hpp"

namespace nesting_refined_irregular {

// Runs the construction (the caller claims `construction_started`); every thread it started has
// ended when it returns.
void run_native_construction(const NativeIrregularProblem& problem);
// Receives the pool's reports (waiting up to 25 ms for one when `wait`), joins finished workers;
// once every worker is joined, turns the reports into states in worker order.
std::vector<NativeState> drain_native_worker_pool(const NativeIrregularProblem& problem, bool wait);
// Joins the background thread when it has finished (or at once with `force`) and turns its
// solutions into states, registering a follow-up per state when the order is small enough.
std::vector<NativeState> collect_background_construction(const NativeIrregularProblem& problem, bool force);

// Pops up to `count` states from the front of the queue.
std::vector<NativeState> take_pending_native_states(const NativeIrregularProblem& problem, std::size_t count);

// Sorts best first (stable) and keeps the first state of each distinct sheet list.
void order_and_dedup_native_states(std::vector<NativeState>& states);

}  // namespace nesting_refined_irregular
