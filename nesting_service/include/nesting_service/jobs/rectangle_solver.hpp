// File: nesting_service/jobs/rectangle_solver.hpp
//
// The rectangle solve as the rectangle job worker sees it: the job slot (solver_slot.hpp) with the
// order, and as extras the waste goal, the native geometry runtime and two switches, giving an
// output or a failure. The service holds a `RectangleSolver`, given when it starts: the
// application binds the refined solver (desktop/solvers.hpp), tests give a stub or the baseline
// stand-in.
//
//   jobs::RectangleSolver solver = jobs::baseline_rectangle_solver();
//   auto out = solver(project, {SolveProfile::quick, seed, {cancel, deadline}, progress, extras});
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>
#include <vector>

#include "nesting_core/model/job_result.hpp"
#include "nesting_core/model/project.hpp"
#include "nesting_core/model/result.hpp"
#include "nesting_service/jobs/solver_slot.hpp"

namespace nesting_service::jobs {

// jobs::NativeGeometryRuntime: the shared handle of the external rectangle executable that the
// refined solver may run for sub-searches; defined by the external runners. The job service
// passes it through without looking inside.
struct NativeGeometryRuntime;

// jobs::RectangleProgress: what the solver reports during the search.
struct RectangleProgress {
  std::uint64_t decoder_evaluations = 0;
  std::uint64_t feasible_evaluations = 0;
};

// jobs::RectangleSolveExtras: what only a rectangle solve is given.
struct RectangleSolveExtras {
  nesting_core::WasteOptimization waste_optimization;
  std::shared_ptr<const NativeGeometryRuntime> native_geometry_runtime;  // may be null
  bool physical_geometry = true;  // the job worker always turns both switches on
  bool stop_at_target = true;
  // What each part placed in a layout the solve keeps costs the job to check and store beyond
  // what the deadline already leaves for the order (time_limits.hpp): the solve's decodes stop
  // that much earlier for each part they place. Zero: none.
  std::chrono::nanoseconds placed_part_cost{0};
};

// jobs::RectangleSolveOutput: the layouts and figures a solve hands back.
struct RectangleSolveOutput {
  std::vector<nesting_core::SolveResultWire> baselines;  // decoder order
  nesting_core::SolveResultWire baseline;
  nesting_core::SolveResultWire refined;
  std::uint64_t decoder_evaluations = 0;
  std::uint64_t feasible_evaluations = 0;
  nesting_core::AdapterDiagnostics adapter_diagnostics;
  std::vector<nesting_core::ExternalOracleEvidence> external_oracle_evidence;
  nesting_core::NestingOptimalityCertificate optimality;
  nesting_core::WasteOptimization waste_optimization;
  nesting_core::ReusableWasteMetrics baseline_reusable_waste;
  nesting_core::ReusableWasteMetrics refined_reusable_waste;
  bool cancelled = false;  // the cancel flag was set when the solve ended
  bool cut_by_limit = false;      // the time limit shortened the solve (see the refined solver's outcome)
  bool first_layout_cut = false;  // the first decode left parts unplaced at its deadline
};

// The text of the cancelled kind of failure: the solve was cancelled before it started.
inline constexpr std::string_view kSolveCancelledText = "nesting solve was cancelled before it started";

using RectangleSolveRequest = SolveRequest<RectangleProgress, RectangleSolveExtras>;
using RectangleSolveResult = std::expected<RectangleSolveOutput, SolveFailure>;
using RectangleSolver = SolverSlot<nesting_core::NestingProjectWire, RectangleSolveRequest, RectangleSolveOutput>;

// A stand-in without any search: the three decoders, the best of their
// layouts (fewest unplaced parts, then lowest material cost, then fewest sheets, then decoder
// order) as both baseline and refined layout, one progress report per decoder.
[[nodiscard]] RectangleSolver baseline_rectangle_solver();

}  // namespace nesting_service::jobs
