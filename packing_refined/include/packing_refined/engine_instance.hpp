// File: packing_refined/engine_instance.hpp
//
// The box instance of the generic search engine: the configuration of every profile stage and
// the one call of `engine_run_seeds` over the box problem (kept in one translation unit), with
// the run report the solver sums into its diagnostics.
//
//   auto cfg = box_engine_config(seed + stage, {problem.engine_stop, search_deadline}, remaining, carried);
//   auto report = run_box_engine(problem, population, cfg);   // or "Refined packing error: …"
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "packing_refined/problem.hpp"
#include "platform/stop.hpp"
#include "refined_engine/core/config.hpp"
#include "refined_engine/driver/problem.hpp"

namespace packing_refined {

// packing_refined::BoxEngineReport: what one engine run hands back to the solver.
struct BoxEngineReport {
  std::vector<BoxSearchState> final_states;
  BoxSearchState best;
  std::uint64_t iterations = 0;
  std::uint64_t kicks = 0;
  std::uint64_t repair_calls = 0;
  std::uint64_t recombination_calls = 0;
  std::uint64_t learning_order_changes = 0;
  std::uint64_t learning_key_entries = 0;
  std::map<std::string, std::uint64_t> family_evaluations;
  std::uint64_t candidate_states = 0;
  std::uint64_t local_search_evaluations = 0;
  std::optional<refined_engine::EnginePriors> carried;
  refined_engine::EngineStats stats;  // the merged statistics of the call's runs
};

// One stage's configuration: the fixed box settings, the seed, the stage's stop (its flag becomes
// the engine's stop flag; the time left until its deadline, read once on its clock and zero once
// passed, the engine's time allowance; no deadline, none) and the limits 2 × remaining and
// 4 × remaining.
[[nodiscard]] refined_engine::EngineConfig box_engine_config(std::uint64_t seed, const platform::Stop& stop,
                                                             std::uint64_t remaining,
                                                             std::optional<refined_engine::EnginePriors> carried);

// packing_refined::BoxEngineError: an engine error's kind, which callers branch on, and its
// text: "EmptySeeds", "UnsupportedLocalSearchEvaluationLimit", "LocalSearchEvaluationLimitExceeded".
struct BoxEngineError {
  refined_engine::EngineErrorKind kind = refined_engine::EngineErrorKind::EmptySeeds;
  std::string text;
};

[[nodiscard]] std::expected<BoxEngineReport, BoxEngineError> run_box_engine(const BoxSearchProblem& problem,
                                                                        const std::vector<BoxSearchState>& population,
                                                                        const refined_engine::EngineConfig& config);

// The family name of an operator key in the diagnostics: "Seed" … "Exact", "Adapter(n)".
[[nodiscard]] std::string box_family_name(refined_engine::OperatorKey key);

// The solve's failure text for an engine error of `run_box_engine` (its debug text).
[[nodiscard]] inline std::string refined_packing_error_text(const BoxEngineError& engine_error) {
  return "Refined packing error: " + engine_error.text;
}

}  // namespace packing_refined
