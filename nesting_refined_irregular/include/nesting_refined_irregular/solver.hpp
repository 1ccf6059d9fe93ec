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
#include <optional>
#include <string_view>

#include "nesting_refined_irregular/problem.hpp"
#include "platform/json_value.hpp"
#include "refined_engine/core/config.hpp"
#include "refined_engine/core/stats.hpp"

namespace nesting_refined_irregular {

enum class RefinedProfile : std::uint8_t { quick = 0, standard = 1, strong = 2 };
std::string_view profile_name(RefinedProfile profile);

// The path a solve takes: native geometry for orders the TreePacker instance carries exactly
// (the subset check accepts them, the instance can be written, 1 to 2^31 - 1 part instances),
// local geometry otherwise.
enum class IrregularSolvePath : std::uint8_t { Local = 0, Native = 1 };
IrregularSolvePath choose_irregular_path(const IrregularNestingProject& project);

// nesting_refined_irregular::IrregularRefinedOutput: the success value of a solve.
struct IrregularRefinedOutput {
  IrregularDecodedLayout initial_layout;
  IrregularDecodedLayout refined_layout;
  IrregularProblemState best_state;
  refined_engine::EngineStats engine_report;
  std::optional<std::chrono::nanoseconds> time_budget;
  IrregularStateScore best_evaluation;
  nesting_irregular::IrregularSearchDiagnostics search_statistics;
  bool budget_exhausted = false;
  bool evaluation_cap_reached = false;
  bool target_reached = false;
  bool target_met_during_search = false;
  bool external_seed_used = false;
  std::uint64_t evaluation_overruns = 0;  // improvements past their allowance, runs recovered from one
};

// Options that tests and the bench set; a solve from the job body takes the defaults.
struct IrregularSolveOptions {
  ClockSource clock = &Clock::now;
  KeySource key_source = nullptr;
  std::uint64_t batch_workers = 1;  // above 1: candidate batches evaluated on that many threads
  std::optional<IrregularSolvePath> path;  // a path the caller insists on (tests, the bench)
};

// The engine configuration of a profile for n part instances; `first_target_met`: the problem
// had already certified its sheet target when the engine is configured (quick profile only);
// `exact_family`: the Exact family runs (the solve sets it when an external solver is given, the
// only thing that family adds on this path).
refined_engine::EngineConfig irregular_engine_config(RefinedProfile profile, std::uint64_t n, bool first_target_met,
                                                     std::uint64_t seed, std::optional<Instant> deadline,
                                                     StopFlag stop, ClockSource clock = &Clock::now,
                                                     bool exact_family = false);

// The waste-polish budget of the quick profile (none for the others).
std::optional<std::uint64_t> quick_limit(RefinedProfile profile, std::uint64_t n);

// The TreePacker irregular instance of the order with its spacings widened where the integer
// grid needs it (item spacing max(kerf, item clearance) + 2, the first bin type's boundary
// spacing + 1); none when the instance cannot be written.
std::optional<platform::JsonValue> patch_treepacker_spacing(const IrregularNestingProject& project);

// A result label "refined_irregular_{profile}…" with its profile's name replaced by `profile`'s
// (a larger profile that kept a smaller one's layout); other labels stay as they are.
void relabel_irregular_profile(std::string& label, RefinedProfile profile);

// `solve_refined_irregular`: a larger profile runs the smaller ones first with the same seed and
// returns the best of them under the objective order.
std::expected<IrregularRefinedOutput, IrregularRefinedError> solve_refined_irregular(
    IrregularNestingProject project, RefinedProfile profile, std::uint64_t seed, StopFlag stop, ProgressSink progress,
    const IrregularSolveResult* warm_start, const IrregularPackingAnalysis* warm_start_analysis,
    std::optional<Instant> deadline, std::shared_ptr<const ExternalSolver> external_solver,
    IrregularSolveOptions options = {});

}  // namespace nesting_refined_irregular
