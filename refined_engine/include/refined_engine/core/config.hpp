// File: refined_engine/core/config.hpp
// The configuration of one engine call (a set of runs over one problem), its normalisation
// at entry and its diversification per run and round of a cooperative run set.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "refined_engine/core/observer.hpp"
#include "refined_engine/core/operator_stats.hpp"
#include "refined_engine/core/types.hpp"

namespace refined_engine {

// refined_engine::EngineStopReason
// Why a run stopped.
enum class EngineStopReason : std::uint8_t {
  StopFlag = 0,
  TargetReached = 1,
  Deadline = 2,
  IterationLimit = 3,
  EvaluationBudget = 4,
};

// refined_engine::EngineDuration
// Whole seconds and nanoseconds below one second.
struct EngineDuration {
  std::uint64_t seconds = 0;
  std::uint32_t nanos = 0;
  friend constexpr bool operator==(const EngineDuration&, const EngineDuration&) = default;
  friend constexpr auto operator<=>(const EngineDuration&, const EngineDuration&) = default;
};

// refined_engine::EnginePriors
// Statistics carried into every run from an earlier solve. A configuration owns its priors.
struct EnginePriors {
  std::array<std::uint64_t, 16> guided = {};  // scaled into GuidedStats::guided_prior
  std::uint64_t extra_word = 0;
  std::map<OperatorKey, LedgerEntry> ledger;
  std::map<OperatorKey, OperatorStats> by_kind;
  std::map<KindClassKey, OperatorStats> by_kind_class;
  friend bool operator==(const EnginePriors&, const EnginePriors&) = default;
};

using StopFlag = std::shared_ptr<const std::atomic<bool>>;
using ObserverHandle = std::shared_ptr<const EngineObserver>;

// refined_engine::EngineConfig
// One engine call's configuration; engine_normalize_config is applied once at entry.
struct EngineConfig {
  // Limits, stop and identity of the run set. Two limits, one meaning each: `iteration_limit`
  // counts a run's iterations, `candidate_limit` the candidates its batches evaluated; both stop
  // with reason IterationLimit, and batches are cut to what the candidate limit leaves.
  std::optional<std::uint64_t> iteration_limit;
  std::optional<std::uint64_t> candidate_limit;
  std::optional<std::uint64_t> evaluation_budget;
  std::optional<EngineDuration> time_allowance;
  StopFlag stop_flag;
  std::uint64_t seed = 0;
  ObserverHandle observer;
  std::optional<EnginePriors> priors;

  // Run set and parallelism.
  std::uint64_t run_count = 1;
  std::uint8_t parallel_mode = 0;  // 0 to 3
  std::uint64_t worker_limit = 1;
  std::uint64_t batch_worker_limit = 1;
  std::uint8_t learning_sharing = 0;  // 0 independent, 1 cooperative rounds, 2 relay
  std::uint64_t round_iterations = 1;
  bool diversify_runs = false;
  std::uint64_t jitter = 0;

  // Iteration shape.
  std::uint64_t iterations_per_run = 1;
  std::uint64_t population_size = 1;
  std::uint64_t diversity_slots = 0;
  std::uint64_t iteration_budget = 1;
  std::uint64_t stagnation_limit = 1;
  std::uint64_t escape_level_cap = 0;
  std::uint64_t escapes_per_restart = 0;
  std::uint64_t restart_moves = 1;
  std::uint64_t key_depth = 1;
  std::uint64_t first_batch_size = 0;
  std::uint64_t later_batch_size = 1;
  bool staged_batches = false;
  std::uint64_t batch_stages = 2;
  double batch_fraction = 0.0;
  std::uint64_t exact_budget_unit = 1;
  std::uint64_t random_pairing = 0;

  // Capacities.
  std::uint64_t basin_capacity = 1;
  std::uint64_t learning_capacity = 1;
  std::uint64_t operator_stats_capacity = 1;
  std::uint64_t elite_capacity = 0;

  // Guided steps.
  bool guided_steps = false;
  std::uint8_t guided_mode = 0;
  bool guided_count_scaling = false;
  bool guided_batch_filter = false;
  bool guided_learning_summary = false;
  std::uint64_t guided_summary_period = 1;
  std::uint64_t guided_step_factor = 1;
  std::uint64_t guided_budget_floor = 0;
  std::uint64_t guided_count_limit = 0;
  std::uint64_t guided_width_limit = 0;
  std::uint64_t guided_candidate_cap = 0;

  // Families and switches.
  bool learning = false;
  bool band_admission = false;
  bool exact_family = false;
  std::uint8_t budget_plan_flag = 0;

  // Shares in parts per million, normalised to 1 ... 1,000,000.
  std::uint32_t batch_keep_ppm = 1'000'000;
  std::uint32_t outcome_ppm = 1'000'000;
  std::uint32_t guided_ppm = 1'000'000;
  std::uint32_t plan_ppm = 1'000'000;

  // Driver parameters that the core only normalises: six counts raised to at least 1 (the first
  // the moves applied at most per neighbourhood step, the second the loop's bound on the list
  // entries it processes in one pass), one count and one flag byte copied unchanged.
  std::uint64_t moves_per_step = 1;
  std::uint64_t pass_entry_limit = 1;
  std::array<std::uint64_t, 4> driver_counts = {1, 1, 1, 1};
  std::uint64_t driver_value = 0;
  std::uint8_t driver_flag = 0;
};

// Returns the normalised copy; the argument is not changed. Handles are shared, priors copied.
[[nodiscard]] EngineConfig engine_normalize_config(const EngineConfig& config);

// The normalised configuration of run `run` (from 0) in round `round` (0 at the start, the
// finished round's number for a re-derivation). `learning_allowed`: the base's learning flag.
[[nodiscard]] EngineConfig engine_diversify_run_config(const EngineConfig& base, std::uint64_t round,
                                                      std::uint64_t run, bool learning_allowed);

}  // namespace refined_engine
