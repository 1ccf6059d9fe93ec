// File: nesting_refined_irregular/native/solve_path.hpp
//
// The native-geometry path of the refined polygon solve: the spacing-patched instance, one
// native session, the native problem around the polygon problem, its seed states, the engine
// over them, and the labelled layout of the problem's incumbent with the native statistics.
// Once the session is open the path is committed: every failure is an error, the local path is
// not tried.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "nesting_refined_irregular/native/problem.hpp"
#include "nesting_refined_irregular/solve_settings.hpp"

namespace nesting_refined_irregular {

// The label of a native result.
std::string native_geometry_label(RefinedProfile profile);

// The native figures of the statistics record: layout count, targeted operations, work used
// and limits, search totals, searches, failures and cache hits.
void write_native_statistics(const NativeIrregularProblem& problem, nesting_irregular::IrregularSearchDiagnostics& out);

// The engine configuration of the native path: the profile's table with the Exact family on,
// stopped by `stop` (its cancel and its deadline, read on its clock).
refined_engine::EngineConfig native_engine_config(RefinedProfile profile, std::uint64_t n, std::uint64_t seed,
                                                  const platform::Stop& stop);

// The native path under the solve's stop: its cancel flag, and its deadline on its clock, which
// the problem's time boxes read too.
std::expected<IrregularRefinedOutput, IrregularRefinedError> solve_native_path(
    IrregularNestingProject project, const platform::JsonValue& instance, RefinedProfile profile, std::uint64_t seed,
    const platform::Stop& stop, ProgressSink progress, const IrregularSolveResult* warm_start,
    const IrregularSolveOptions& options);

}  // namespace nesting_refined_irregular
