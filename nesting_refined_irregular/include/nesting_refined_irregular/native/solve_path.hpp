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

// The engine configuration of the native path: the profile's table with the Exact family on.
refined_engine::EngineConfig native_engine_config(RefinedProfile profile, std::uint64_t n, std::uint64_t seed,
                                                  std::optional<Instant> deadline,
                                                  std::shared_ptr<const platform::CancelFlag> stop, ClockSource clock);

std::expected<IrregularRefinedOutput, IrregularRefinedError> solve_native_path(
    IrregularNestingProject project, const platform::JsonValue& instance, RefinedProfile profile, std::uint64_t seed,
    std::shared_ptr<const platform::CancelFlag> stop, ProgressSink progress, const IrregularSolveResult* warm_start,
    std::optional<Instant> deadline, const IrregularSolveOptions& options);

}  // namespace nesting_refined_irregular
