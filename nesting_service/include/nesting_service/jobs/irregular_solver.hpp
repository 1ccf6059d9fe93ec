// File: nesting_service/jobs/irregular_solver.hpp
//
// The polygon solve as the polygon job worker sees it: the job slot (solver_slot.hpp) with the
// job's copy of the order, and as extras the validated incumbent (a stored layout of the same
// project and its fresh analysis, lent for the call) and the TreePacker side task, giving both
// layouts with their figures or a failure. The service holds an `IrregularSolver`; the
// application wires the refined polygon solver in through it, tests give the decoder baseline
// or a stub.
//
//   jobs::IrregularSolver solver = jobs::baseline_irregular_solver();
//   auto out = solver(order, {SolveProfile::quick, seed, {cancel, std::nullopt}, progress, {}});
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "nesting_irregular/decoder.hpp"
#include "nesting_irregular/model/job_result.hpp"
#include "nesting_irregular/model/order.hpp"
#include "nesting_irregular/model/result.hpp"
#include "nesting_service/jobs/solver_slot.hpp"

namespace nesting_service::jobs {

using nesting_irregular::IrregularDecodeDiagnostics;
using nesting_irregular::IrregularNestingProject;
using nesting_irregular::IrregularPackingAnalysis;
using nesting_irregular::IrregularSearchDiagnostics;
using nesting_irregular::IrregularSearchStatus;
using nesting_irregular::IrregularSolveJobResult;
using nesting_irregular::IrregularSolveResult;
using nesting_irregular::IrregularTreePackerRun;

// jobs::IrregularIncumbent: an earlier layout of the project that still validates against the
// order as it now stands, with its fresh analysis. Both point into the worker's copy.
struct IrregularIncumbent {
  const IrregularSolveResult* result = nullptr;
  const IrregularPackingAnalysis* analysis = nullptr;
};

// jobs::TreePackerSlot: what the side task leaves for the job: its last run and its last error.
struct TreePackerSlot {
  std::mutex mutex;
  std::optional<IrregularTreePackerRun> run;
  std::optional<std::string> error;
};

// jobs::IrregularTreePackerTask: one run of the external polygon TreePacker on the order within
// `budget`, stopping early when `stop` is set; the layout read back from its certificate, or the
// failure's text. The task records both in the job's slot; it never fails the job.
using IrregularTreePackerTask = std::function<std::expected<IrregularSolveResult, std::string>(
    const IrregularNestingProject& order, std::chrono::nanoseconds budget,
    const std::shared_ptr<const platform::CancelFlag>& stop)>;

// jobs::IrregularSolveOutput: what a solve hands back.
struct IrregularSolveOutput {
  IrregularSolveResult baseline;
  IrregularSolveResult refined;
  IrregularPackingAnalysis baseline_analysis;
  IrregularPackingAnalysis refined_analysis;
  IrregularDecodeDiagnostics baseline_diagnostics;
  IrregularDecodeDiagnostics refined_diagnostics;
  std::uint64_t candidate_states = 0;
  std::map<std::string, std::uint64_t> local_search_evaluations;  // the worker stores the sum
  bool cancelled = false;  // the search stopped for the cancel flag
  // The deadline cut the refined layout's first decode short: the layout holds the copies placed
  // by then and lists the others unplaced (the job then stopped for its time limit).
  bool time_limit_reached = false;
  IrregularSearchStatus search_status = IrregularSearchStatus::best_known;
  IrregularSearchDiagnostics search_diagnostics;  // its wall_time_budget_ms is the worker's to set
  std::optional<std::chrono::nanoseconds> wall_time_budget;
};

// The text of the cancelled kind of failure.
inline constexpr std::string_view kIrregularSolveCancelledText = "irregular solve cancelled";

// jobs::IrregularSolveExtras: what only a polygon solve is given; both may be none.
struct IrregularSolveExtras {
  const IrregularIncumbent* incumbent = nullptr;
  std::shared_ptr<const IrregularTreePackerTask> tree_packer;
};

using IrregularSolveOutcome = std::expected<IrregularSolveOutput, SolveFailure>;
using IrregularProgress = std::function<void(const IrregularSearchDiagnostics&)>;
using IrregularSolveRequest = SolveRequest<IrregularSearchDiagnostics, IrregularSolveExtras>;
using IrregularSolver = SolverSlot<IrregularNestingProject, IrregularSolveRequest, IrregularSolveOutput>;

// Whether a polygon decode that keeps what it placed at its deadline was cut by that deadline
// before it placed any part: a layout cut short with nothing placed, or the deadline's own error
// (BudgetExceeded) from the steps before the decode. Such a decode found no layout in time, and
// its job fails with nesting_core::kTimeLimitTooShortText. A layout that places nothing because
// the stock holds no part is whole, not cut, and is no such decode; nor is a cancel.
[[nodiscard]] bool polygon_decode_cut_before_first_part(
    const std::expected<nesting_irregular::IrregularDecodeOutput, nesting_irregular::IrregularDecodeError>& decoded);

// A solver without any search: the contact decoder's deterministic baseline as both layouts,
// unless the incumbent is better (fewer unplaced parts, then fewer sheets, then lower material
// cost), which then is the refined layout. One progress report after the decode. The decode
// takes the cancel flag (a cancel ends the solve cancelled) and the deadline (reached, the layout
// placed by then, the rest unplaced; reached before the first part, the limit's failure unless
// the incumbent stands in).
[[nodiscard]] IrregularSolver baseline_irregular_solver();

}  // namespace nesting_service::jobs
