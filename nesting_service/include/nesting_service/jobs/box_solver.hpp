// File: nesting_service/jobs/box_solver.hpp
//
// The box solve as the box job worker sees it: the job slot (solver_slot.hpp) with the job's own
// copy of the order, and as extras the time limit and the final flag, giving the packing output or
// a failure. The service holds a `RefinedBoxSolver`, given when it starts: the application binds
// the refined box solver (desktop/solvers.hpp), tests give a stub or the baseline stand-in.
//
//   jobs::RefinedBoxSolver solver = jobs::baseline_box_solver();
//   auto out = solver(order, {SolveProfile::quick, seed, {cancel}, progress, {time_limit, false}});
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "nesting_service/jobs/solver_slot.hpp"
#include "packing_box/model.hpp"

namespace nesting_service::jobs {

using packing_box::BoxProject;
using packing_box::PackingOutput;
using packing_box::PackingProgress;

// The solver's progress callback: callable from any of the solver's threads.
using BoxProgressCallback = std::function<void(const PackingProgress&)>;

// jobs::BoxSolveExtras: what only a box calculation is given: the time limit, which the solve
// counts from its own start (none: no deadline; what the job's limit leaves the solve,
// solve_allowance in time_limits.hpp), and the final flag (the worker always passes false). The
// request's stop carries the job's cancel flag only.
struct BoxSolveExtras {
  std::optional<std::chrono::nanoseconds> time_limit;
  bool final_run = false;
};

// jobs::RefinedBoxSolver: one refined box calculation, called once per job on its worker thread
// with the job's own copy of the order and the slot's request. It returns the output (also when
// the cancel flag or the time limit ended the search) or the failure the job fails with.
using BoxSolveRequest = SolveRequest<PackingProgress, BoxSolveExtras>;
using RefinedBoxSolver = SolverSlot<BoxProject, BoxSolveRequest, PackingOutput>;

// The extreme-point decode of the order's identity program as the output of a calculation
// (baseline and refined are that one packing). It checks the order and its memory estimate, as
// every box route does; it reports its one decode as progress.
[[nodiscard]] RefinedBoxSolver baseline_box_solver();

}  // namespace nesting_service::jobs
