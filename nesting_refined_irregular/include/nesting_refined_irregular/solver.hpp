// File: nesting_refined_irregular/solver.hpp
//
// The entry of the "refined" polygon solver: the problem over the order, the engine search over
// it (local geometry), and the best validated layout it has seen, labelled with the profile.
//
//   auto out = nesting_refined_irregular::solve_refined_irregular(project, RefinedProfile::quick, 7,
//                                                                 stop, nullptr, nullptr, nullptr,
//                                                                 deadline, nullptr);
//   if (out) show(out->refined_layout.result);   // decoder "refined_irregular_quick+irregular_contact_v1"
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "nesting_refined_irregular/problem.hpp"
#include "nesting_refined_irregular/solve_settings.hpp"

namespace nesting_refined_irregular {

// The path a solve takes: native geometry for orders the TreePacker instance carries exactly
// (the subset check accepts them, the instance can be written, 1 to 2^31 - 1 part instances),
// local geometry otherwise.
// `prepared`: the order's prepared geometry when the caller has it.
IrregularSolvePath choose_irregular_path(const IrregularNestingProject& project,
                                         const nesting_irregular::PreparedIrregularProject* prepared = nullptr);

// A result label "refined_irregular_{profile}…" with its profile's name replaced by `profile`'s
// (a larger profile that kept a smaller one's layout); other labels stay as they are.
void relabel_irregular_profile(std::string& label, RefinedProfile profile);

// `solve_refined_irregular`: a larger profile runs the smaller ones first with the same seed and
// returns the best of them under the objective order.
std::expected<IrregularRefinedOutput, IrregularRefinedError> solve_refined_irregular(
    IrregularNestingProject project, RefinedProfile profile, std::uint64_t seed,
    std::shared_ptr<const platform::CancelFlag> stop, ProgressSink progress,
    const IrregularSolveResult* warm_start, const IrregularPackingAnalysis* warm_start_analysis,
    std::optional<Instant> deadline, std::shared_ptr<const ExternalSolver> external_solver,
    IrregularSolveOptions options = {});

}  // namespace nesting_refined_irregular
