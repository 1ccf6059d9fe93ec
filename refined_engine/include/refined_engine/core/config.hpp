// File: refined_engine/core/config.hpp
// The configuration of one engine call (a set of runs over one problem), its normalisation
// at entry and its diversification per run and round of a cooperative run set.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "platform/stop.hpp"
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

// The time left before a deadline as an allowance; a deadline already passed allows nothing.
[[nodiscard]] inline EngineDuration engine_duration(std::chrono::nanoseconds left) {
  const std::int64_t ns = std::max<std::int64_t>(0, left.count());
  return EngineDuration{static_cast<std::uint64_t>(ns / 1'000'000'000), static_cast<std::uint32_t>(ns % 1'000'000'000)};
}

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

using ObserverHandle = std::shared_ptr<const EngineObserver>;

// refined_engine::EngineConfig
// One engine call's configuration; engine_normalize_config is applied once at entry, and every
// reader sees the normalised values ("raised to 1": normalisation turns 0 into 1). Counts are
// plain numbers unless a unit is named. Each field says what it bounds and who reads it; an
// instance's configuration comments only why it picks its value.
struct EngineConfig {
  // ---- Limits, stop and identity of the run set ----
  // Two limits, one meaning each, both stopping with reason IterationLimit.
  std::optional<std::uint64_t> iteration_limit;  // a run's iterations (the stop test)
  // Candidates a run's batches evaluated (the stop test); batches are cut to what it leaves.
  std::optional<std::uint64_t> candidate_limit;
  // Problem evaluations of a run (its three evaluation counters summed): the stop test (reason
  // EvaluationBudget), and the allowance of every improvement (setup, batches, finish).
  std::optional<std::uint64_t> evaluation_budget;
  // Time from the start of the engine call on the monotonic clock (the stop test, reason
  // Deadline); a caller with an absolute deadline passes what remains, 0 once it has passed.
  std::optional<EngineDuration> time_allowance;
  // The owner's cancel flag, shared (the stop test, reason StopFlag).
  std::shared_ptr<const platform::CancelFlag> stop_flag;
  std::uint64_t seed = 0;   // base seed: every run's seed and diversification key derive from it
  ObserverHandle observer;  // candidate events of admission and outcome resolution, shared
  // Statistics of an earlier solve, copied into every run's operator budget, operator statistics
  // and guided statistics at setup.
  std::optional<EnginePriors> priors;

  // ---- Run set and parallelism (the run over seeds, and batches) ----
  std::uint64_t run_count = 1;  // seeded runs of the call (raised to 1)
  // 0: runs and batches on the calling thread; 1: runs on up to min(run_count, worker_limit)
  // threads; 2: runs in turn, a batch on up to worker_limit threads; 3: runs as in 1, each batch
  // on up to batch_worker_limit threads. A problem with `policies.sequential_runs` keeps its runs
  // on the calling thread in every mode.
  std::uint8_t parallel_mode = 0;
  std::uint64_t worker_limit = 1;        // thread limit of modes 1, 2 and 3 (taken as at least 1)
  std::uint64_t batch_worker_limit = 1;  // thread limit of each batch in mode 3 (at least 1)
  // 0: independent runs; 1: with two runs or more and `learning` or `diversify_runs`, rounds
  // sharing one learning model; 2: with two runs or more and `learning`, relay (each run starts
  // from the model the previous one ended with). Otherwise independent.
  std::uint8_t learning_sharing = 0;
  std::uint64_t round_iterations = 1;  // iterations of one cooperative round (raised to 1)
  // Cooperative runs derive their configurations per run and round (engine_diversify_run_config),
  // and the weakest quarter is re-seeded from the leading run after each round.
  bool diversify_runs = false;
  // Half-width of the random offsets diversification adds to population_size, iteration_budget
  // and restart_moves; 0: none.
  std::uint64_t jitter = 0;

  // ---- Iteration shape ----
  // Iterations of one run: the end of its loop (raised to 1); also sizes the run's tabu set.
  std::uint64_t iterations_per_run = 1;
  // Entries of a run's population (its band): setup keeps, admission and selection fill, and
  // the finish and a restart rebuild at most this many (raised to 1).
  std::uint64_t population_size = 1;
  // Places of the population that band admission fills with elite picks; at most
  // population_size - 1 after normalisation, 0: none.
  std::uint64_t diversity_slots = 0;
  // Steps per population entry: the local phase's step count (before the guided share) and
  // the slots of the operator phase's plan (the operator budget per iteration); also sizes the
  // tabu set (raised to 1).
  std::uint64_t iteration_budget = 1;
  // Iterations without improvement before the operator phase; the local phase counts a run as
  // stalled from half of it, and the Exact family's work grows with whole multiples of it
  // (raised to 1).
  std::uint64_t stagnation_limit = 1;
  // Cap on the escape level (the run's failed operator phases since it last improved), which
  // raises the operator phase's kick strength; the restart kicks at the cap.
  std::uint64_t escape_level_cap = 0;
  // Failed operator phases in a row after which a run restarts its population from the elite
  // archive (when it holds entries); 0: never.
  std::uint64_t escapes_per_restart = 0;
  // Kick strength unit: the base strength of the local and operator phases' kicks, and the
  // restart's moves per level, restart_moves × (escape_level_cap + 1) in all (raised to 1).
  std::uint64_t restart_moves = 1;
  // Leading elements of a state (sheets, or an order prefix: the problem decides) that the
  // geometry fingerprint folds into an entry's second identity, and the cap on the edge-move
  // list of a local step (raised to 1).
  std::uint64_t key_depth = 1;
  // Improvement effort (`ImproveLimits::budget`) of each initial state at setup and of stage-1
  // batch candidates; 0: setup does not improve.
  std::uint64_t first_batch_size = 0;
  // Improvement effort of stage-2 and stage-3 batch candidates and of the finish, which also
  // hand a quarter of it on as the second budget (raised to 1).
  std::uint64_t later_batch_size = 1;
  bool staged_batches = false;   // a stage-1 batch may be evaluated in stages (batch_stages)
  std::uint64_t batch_stages = 2;  // stages of a staged batch (below 3: 2)
  // Fraction handed to every improvement as `ImproveLimits::share_ppm` (× 1,000,000); negative
  // or NaN: 0.
  double batch_fraction = 0.0;
  // Work unit of the Exact family's repair: its work limit is the unit × the family's planned
  // count × (min(stall iterations / stagnation_limit, 3) + 1) (raised to 1).
  std::uint64_t exact_budget_unit = 1;
  // Count handed to one Random family call (an elite partner operator), at most its planned
  // count; 0 removes the Random family.
  std::uint64_t random_pairing = 0;

  // ---- Capacities (entries) ----
  std::uint64_t basin_capacity = 1;           // a run's basin memory (raised to 1)
  std::uint64_t learning_capacity = 1;        // the learning model's key tables (raised to 1)
  std::uint64_t operator_stats_capacity = 1;  // the pair table of a run's operator statistics (raised to 1)
  // A run's elite archive; 0: no archive (capped at 1024 under `policies.elite_capacity_capped`).
  std::uint64_t elite_capacity = 0;

  // ---- Guided steps (the guided step, its sizing and the batch snapshot) ----
  bool guided_steps = false;  // enables guided steps and, with guided_mode 1 to 3, the Seed family
  // Where guided steps apply: 0 stage 1, 1 stage 3, 2 a stalled stage 1 and stage 3, 3 both
  // stages; other values none (and no Seed family).
  std::uint8_t guided_mode = 0;
  // Step share: the local phase's step count is the guided_ppm share of iteration_budget, not
  // what the guided step left of it, and a growing stage-1 guided step keeps its count.
  bool guided_count_scaling = false;
  // Batches take the guided statistics snapshot where guided_mode applies, and are then not
  // staged.
  bool guided_batch_filter = false;
  // Enables the periodic statistics snapshot of guided steps and batches, taken on every
  // guided_summary_period-th call (raised to 1).
  bool guided_learning_summary = false;
  std::uint64_t guided_summary_period = 1;
  std::uint64_t guided_step_factor = 1;     // evaluations per guided step (raised to 1)
  std::uint64_t guided_budget_floor = 0;    // least budget of a guided step, scaled with its count
  std::uint64_t guided_count_limit = 0;     // most guided steps; 0: none
  std::uint64_t guided_width_limit = 0;     // bound on a guided step's width; 0: none
  std::uint64_t guided_candidate_cap = 0;   // opaque: copied unchanged, read by no step

  // ---- Families and switches ----
  // Learning: runs record learning events, end a learning round every 4th iteration and hand
  // the model to batches, outcomes and selection.
  bool learning = false;
  bool band_admission = false;  // band admission of candidates (batches and outcome resolution)
  bool exact_family = false;    // adds the Exact family to the operator phase's families
  std::uint8_t budget_plan_flag = 0;  // the operator budget's plan: `class_by_score` when not 0

  // ---- Shares in parts per million, normalised to 1 ... 1,000,000 ----
  std::uint32_t batch_keep_ppm = 1'000'000;  // the share a staged batch keeps after each stage
  // The success rate outcome resolution aims at; it writes it into the band admission threshold.
  std::uint32_t outcome_ppm = 1'000'000;
  // The guided share: the local step count (guided_count_scaling), guided step sizing, and the
  // places of a commit open to candidates with a move record (`policies.commit_move_limit`).
  std::uint32_t guided_ppm = 1'000'000;
  std::uint32_t plan_ppm = 1'000'000;  // the cap share of the operator budget's iteration plan

  // ---- Driver parameters that the core only normalises ----
  // Moves tried at most per neighbourhood step of the local phase, and the list width handed to
  // a problem's guided operators (raised to 1).
  std::uint64_t moves_per_step = 1;
  // The run loop's bound on the list entries it processes in one pass (raised to 1). Opaque: no
  // step of this engine reads it yet; it is kept and normalised so that an instance's value is
  // carried.
  std::uint64_t pass_entry_limit = 1;
  // Opaque: four counts raised to 1, one count and one flag byte copied unchanged; no step of
  // this engine reads them.
  std::array<std::uint64_t, 4> driver_counts = {1, 1, 1, 1};
  std::uint64_t driver_value = 0;
  std::uint8_t driver_flag = 0;
};

// Whether the configuration's stop flag is set: the one place the engine reads its flag. Its
// time allowance runs from the engine call's start on the run's clock and is tested apart.
[[nodiscard]] inline bool engine_flag_set(const EngineConfig& config) { return platform::flag_set(config.stop_flag.get()); }

// Returns the normalised copy; the argument is not changed. Handles are shared, priors copied.
[[nodiscard]] EngineConfig engine_normalize_config(const EngineConfig& config);

// The normalised configuration of run `run` (from 0) in round `round` (0 at the start, the
// finished round's number for a re-derivation). `learning_allowed`: the base's learning flag.
[[nodiscard]] EngineConfig engine_diversify_run_config(const EngineConfig& base, std::uint64_t round,
                                                      std::uint64_t run, bool learning_allowed);

}  // namespace refined_engine
