// File: nesting_refined_irregular/solve_settings.hpp
//
// What the solve entry and the native path it calls share: the profiles, the engine
// configuration of both paths, the quick profile's limit, the spacing-patched TreePacker
// instance, the options and the output record. The entry (solver.hpp) and the native files
// include this header; nothing here includes the entry, so includes run one way.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "nesting_core/model/enums.hpp"
#include "nesting_refined_irregular/problem.hpp"
#include "platform/json_enum.hpp"
#include "platform/json_value.hpp"
#include "refined_engine/core/config.hpp"
#include "refined_engine/core/stats.hpp"

namespace nesting_refined_irregular {

using RefinedProfile = nesting_core::SolveProfile;
// The profile's text, from the one table of the shared profile enum.
inline std::string_view profile_name(RefinedProfile profile) { return platform::enum_text(profile); }

// The path a solve takes (`choose_irregular_path` in solver.hpp decides it).
enum class IrregularSolvePath : std::uint8_t { Local = 0, Native = 1 };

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
  // The refined layout is the order's first layout, whose decode the deadline cut short: it holds
  // the copies placed by then and lists the others unplaced.
  bool first_layout_cut_by_deadline = false;
};

// Options that tests and the bench set; a solve from the job body takes the defaults.
struct IrregularSolveOptions {
  ClockSource clock = &Clock::now;
  KeySource key_source = nullptr;
  std::uint64_t batch_workers = 1;  // above 1: candidate batches evaluated on that many threads
  std::optional<IrregularSolvePath> path;  // a path the caller insists on (tests, the bench)
  // The order's prepared geometry, when the caller has it: the solve entry prepares the order once
  // and hands it to the path choice, the spacing patch and the problem build of every profile run.
  std::shared_ptr<const nesting_irregular::PreparedIrregularProject> prepared;
  // The construction decodes of the order, shared by the problems of every profile run and of
  // both paths; the solve entry makes them when none are given (tests give them to count decodes).
  std::shared_ptr<ConstructionDecodes> construction_decodes;
  // The native searches' byte budget (tests); none: the share of this process's allowance.
  std::optional<std::uint64_t> search_memory_budget;
};

// nesting_refined_irregular::IrregularEngineRequest: what a solve's engine configuration depends
// on, each named where the configuration is asked for.
struct IrregularEngineRequest {
  RefinedProfile profile = RefinedProfile::standard;
  std::uint64_t instance_count = 0;  // the order's part instances
  // The problem had already certified its sheet target when the engine is configured (read by
  // the quick profile only).
  bool first_target_met = false;
  std::uint64_t seed = 0;
  // The solve's stop: its cancel becomes the engine's stop flag, and the time left until its
  // deadline, read on its clock, the engine's time allowance.
  platform::Stop stop;
  // Sets the engine's `exact_family`. The local solve asks for it when an external solver is
  // given, the only thing that family adds on that path: without it the solver handed in would
  // never be called.
  bool exact_family = false;
  // The native path's columns where the two paths differ.
  IrregularSolvePath path = IrregularSolvePath::Local;
};

// The engine configuration of a profile for the request's part instances.
refined_engine::EngineConfig irregular_engine_config(const IrregularEngineRequest& request);

// The time from now, on the stop's clock, until its deadline (zero once it has passed); none
// without a deadline.
std::optional<std::chrono::nanoseconds> time_budget(const platform::Stop& stop);

// The waste-polish budget of the quick profile (none for the others).
std::optional<std::uint64_t> quick_limit(RefinedProfile profile, std::uint64_t n);

// The TreePacker irregular instance of the order with its spacings widened where the integer
// grid needs it (item spacing max(kerf, item clearance) + 2, the first bin type's boundary
// spacing + 1); none when the instance cannot be written.
std::optional<platform::JsonValue> patch_treepacker_spacing(
    const IrregularNestingProject& project, const nesting_irregular::PreparedIrregularProject* prepared = nullptr);

}  // namespace nesting_refined_irregular
