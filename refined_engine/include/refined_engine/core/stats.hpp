// File: refined_engine/core/stats.hpp
// The counting records of the engine (EngineStats of a run, a batch and an engine call;
// BatchStats of one evaluation; GuidedStats, the block that guided-step sizing reads), each
// declared from one field list, with their merges, run reports, priors and step sizing.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>

#include "refined_engine/core/config.hpp"
#include "refined_engine/core/fields.hpp"
#include "refined_engine/core/learning.hpp"
#include "refined_engine/core/operator_budget.hpp"
#include "refined_engine/core/operator_stats.hpp"

namespace refined_engine {

using PriorCounters = std::array<std::uint64_t, 16>;
using FlagCounters = std::array<std::uint64_t, 4>;

#define REFINED_ENGINE_GUIDED_STATS_FIELDS(X)             \
  X(PriorCounters, guided_prior) \
  X(u128, step_report_total)                             \
  X(u128, guided_elapsed_ns)                             \
  X(std::uint64_t, guided_steps)                         \
  X(std::uint64_t, productive_steps)                     \
  X(std::uint64_t, flagged_steps)                        \
  X(std::uint64_t, steps_outcome_0_3)                    \
  X(std::uint64_t, steps_outcome_4)                      \
  X(std::uint64_t, steps_outcome_6)                      \
  X(std::uint64_t, steps_outcome_5)                      \
  X(std::uint64_t, productive_work_steps)                \
  X(FlagCounters, report_flag_counts) \
  X(std::uint64_t, report_flag_count)                    \
  X(std::uint64_t, report_counter_1)                     \
  X(std::uint64_t, report_counter_2)                     \
  X(std::uint64_t, report_counter_3)                     \
  X(std::uint64_t, report_counter_4)                     \
  X(std::uint64_t, report_counter_5)                     \
  X(std::uint64_t, step_candidates)                      \
  X(std::uint64_t, evaluated)                            \
  X(std::uint64_t, admitted_total)                       \
  X(std::uint64_t, learned_total)                        \
  X(std::uint64_t, improved_total)                       \
  X(std::uint64_t, beat_total)                           \
  X(std::uint64_t, report_counter_6)                     \
  X(std::uint64_t, secondary_report_total)               \
  X(std::uint64_t, marked_evaluated)                     \
  X(std::uint64_t, summary_snapshots)                    \
  X(std::uint64_t, summary_skips)                        \
  X(std::uint64_t, conditional_beat_total)               \
  X(std::uint64_t, marked_beat_total)                    \
  X(std::uint64_t, window_outcomes)                      \
  X(std::uint64_t, window_improved)                      \
  X(std::uint64_t, window_beat)                          \
  X(std::uint64_t, window_admitted)                      \
  X(std::uint64_t, window_learned)                       \
  X(std::uint64_t, window_marked_outcomes)               \
  X(std::uint64_t, window_marked_beat)                   \
  X(std::uint64_t, window_marked_admitted)               \
  X(std::uint64_t, window_marked_learned)                \
  X(std::uint64_t, first_samples)                        \
  X(std::uint64_t, first_successes)                      \
  X(std::uint64_t, second_samples)                       \
  X(std::uint64_t, second_successes)                     \
  X(u128, batch_work_total)

// refined_engine::GuidedStats
// The operator statistics block of EngineStats. The last five fields are filled from the
// batch records (two sample/success pairs and a work total) and read by the periodic snapshot.
struct GuidedStats {
  REFINED_ENGINE_RECORD(GuidedStats, REFINED_ENGINE_GUIDED_STATS_FIELDS)
};

// The window counters, which the driver halves as a group when its window fills.
void guided_stats_halve_window(GuidedStats& stats);

#define REFINED_ENGINE_BATCH_COUNTER_FIELDS(X) \
  X(std::uint64_t, first_samples)              \
  X(std::uint64_t, first_successes)            \
  X(std::uint64_t, second_samples)             \
  X(std::uint64_t, second_successes)           \
  X(std::uint64_t, third_samples)              \
  X(std::uint64_t, third_successes)            \
  X(std::uint64_t, work_units)                 \
  X(std::uint64_t, work_extra)

// refined_engine::BatchCounters
// The four counter pairs of a batch record; the first two are (samples, successes) pairs that
// the periodic snapshot compares, the last one sums into the operator block's work total.
struct BatchCounters {
  REFINED_ENGINE_RECORD(BatchCounters, REFINED_ENGINE_BATCH_COUNTER_FIELDS)
};

using AdapterCounts = std::map<std::uint16_t, std::uint64_t>;
using AdapterTotals = std::map<std::uint16_t, u128>;

// The fields a batch record shares with EngineStats (same names in both field lists).
#define REFINED_ENGINE_BATCH_STATS_FIELDS(X) \
  X(MaxReported, max_reported)               \
  X(BatchCounters, batch_counters)           \
  X(AdapterCounts, adapter_counts)           \
  X(AdapterCounts, adapter_hits)             \
  X(AdapterTotals, adapter_ns)

// refined_engine::BatchStats
// The record one candidate evaluation (or a problem's improvement step) reports.
struct BatchStats {
  REFINED_ENGINE_RECORD(BatchStats, REFINED_ENGINE_BATCH_STATS_FIELDS)
};

// Index of a stop reason in `EngineStats::stops_by_reason`, whose order (TargetReached,
// StopFlag, Deadline, IterationLimit, EvaluationBudget) differs from EngineStopReason.
[[nodiscard]] constexpr std::size_t stop_reason_counter_index(EngineStopReason reason) {
  switch (reason) {
    case EngineStopReason::TargetReached: return 0;
    case EngineStopReason::StopFlag: return 1;
    case EngineStopReason::Deadline: return 2;
    case EngineStopReason::IterationLimit: return 3;
    case EngineStopReason::EvaluationBudget: return 4;
  }
  return 4;
}

// Evaluation counters of `EngineStats::evaluations`, by the evaluation kind the driver reports.
inline constexpr std::size_t kFirstKindEvaluations = 0;   // kinds 0 and 1 (setup, stage 1)
inline constexpr std::size_t kLaterKindEvaluations = 1;   // kinds 2 and 3 (stages 2 and 3)
inline constexpr std::size_t kFinishKindEvaluations = 2;  // kind 4 and the final improvement
[[nodiscard]] constexpr std::size_t evaluation_counter_index(std::uint8_t kind) {
  return kind <= 1 ? kFirstKindEvaluations : kind <= 3 ? kLaterKindEvaluations : kFinishKindEvaluations;
}

using U64Array2 = std::array<std::uint64_t, 2>;
using U64Array3 = std::array<std::uint64_t, 3>;
using U64Array5 = std::array<std::uint64_t, 5>;
using LedgerReport = ReportMap<OperatorKey, LedgerEntry>;
using KindReport = ReportMap<OperatorKey, OperatorStats>;
using KindClassReport = ReportMap<KindClassKey, OperatorStats>;

// The field list of EngineStats, in its groups. Where the driver's own names differ: the
// stop counters `run_endings`/`*_endings`/`target_hits` are `stop_count` and `stops_by_reason`,
// `setup/loop/finish_evaluations` are `evaluations`, `gate_passes` is `gate_acquisitions`,
// `gate_*_nanos` are `gate_*_ns`, `runs` is `runs_finished`, `instance_fingerprint` is
// `first_set`, and `snapshots_taken`/`snapshots_declined` are the operator block's
// `summary_snapshots`/`summary_skips`.
#define REFINED_ENGINE_ENGINE_STATS_FIELDS(X)        \
  /* 1, 2 */                                         \
  X(MaxReported, max_reported)                       \
  X(GuidedStats, operator_block)                     \
  /* 3: time totals */                               \
  X(u128, gate_wait_ns)                              \
  X(u128, gate_hold_ns)                              \
  X(u128, setup_nanos)                               \
  X(u128, stage1_nanos)                              \
  X(u128, loop_stage_nanos)                          \
  X(u128, finish_nanos)                              \
  X(u128, guided_step_nanos)                         \
  X(u128, local_phase_nanos)                         \
  X(u128, operator_phase_nanos)                      \
  X(u128, parallel_overhead_nanos)                   \
  X(u128, population_update_nanos)                   \
  X(u128, selection_call_nanos)                      \
  X(u128, commit_busy_nanos)                         \
  X(u128, geometry_step_nanos)                       \
  X(u128, repair_step_nanos)                         \
  /* 4: event counters */                            \
  X(std::uint64_t, gate_acquisitions)                \
  X(std::uint64_t, gate_releases)                    \
  X(std::uint64_t, batches)                          \
  X(std::uint64_t, guided_steps)                     \
  X(std::uint64_t, gate_candidates)                  \
  X(std::uint64_t, empty_plans)                      \
  X(std::uint64_t, parallel_batches)                 \
  X(std::uint64_t, parallel_candidates)              \
  X(std::uint64_t, snapshot_batches)                 \
  X(std::uint64_t, snapshot_candidates)              \
  X(std::uint64_t, staged_steps)                     \
  X(std::uint64_t, staged_retired)                   \
  X(std::uint64_t, band_admissions)                  \
  X(std::uint64_t, band_promotions)                  \
  X(std::uint64_t, band_rejections)                  \
  X(std::uint64_t, basin_revisits)                   \
  X(std::uint64_t, basins)                           \
  X(std::uint64_t, basins_entered)                   \
  X(std::uint64_t, best_key_count)                   \
  X(std::uint64_t, best_key_hits_edge)               \
  X(std::uint64_t, best_key_hits_moves)              \
  X(std::uint64_t, best_key_updates)                 \
  X(std::uint64_t, best_run_kick_base)               \
  X(std::uint64_t, best_run_learning_enabled)        \
  X(std::uint64_t, best_run_local_steps)             \
  X(std::uint64_t, best_run_population_size)         \
  X(std::uint64_t, best_run_stall_limit)             \
  X(std::uint64_t, best_updates)                     \
  X(std::uint64_t, candidate_evaluations)            \
  X(std::uint64_t, committed_new_candidates)         \
  X(std::uint64_t, predicted_moves)                  \
  X(std::uint64_t, predicted_positive)               \
  X(std::uint64_t, predicted_agree_step)             \
  X(std::uint64_t, predicted_disagree_step)          \
  X(std::uint64_t, predicted_agree_final)            \
  X(std::uint64_t, predicted_disagree_final)         \
  X(std::uint64_t, predicted_positive_not_improved)  \
  X(std::uint64_t, predicted_non_positive_improved)  \
  X(std::uint64_t, duplicate_states)                 \
  X(std::uint64_t, duplicate_states_total)           \
  X(std::uint64_t, elite_geometries)                 \
  X(std::uint64_t, elite_keys)                       \
  X(std::uint64_t, elite_reinjections)               \
  X(std::uint64_t, elite_size)                       \
  X(std::uint64_t, entrants)                         \
  X(std::uint64_t, failed_operator_phases)           \
  X(std::uint64_t, geometry_step_candidates)         \
  X(std::uint64_t, geometry_step_successes)          \
  X(std::uint64_t, repair_step_candidates)           \
  X(std::uint64_t, repair_step_successes)            \
  X(std::uint64_t, guided_candidates_added)          \
  X(std::uint64_t, guided_fallbacks)                 \
  X(std::uint64_t, guided_operator_calls)            \
  X(std::uint64_t, guided_operator_candidates)       \
  X(std::uint64_t, improve_calls)                    \
  X(U64Array2, improve_counters)                     \
  X(std::uint64_t, improve_overruns)                 \
  X(std::uint64_t, learning_lookups_empty)           \
  X(std::uint64_t, learning_lookups_settled)         \
  X(std::uint64_t, learning_lookups_used)            \
  X(std::uint64_t, learning_merges)                  \
  X(std::uint64_t, learning_order_changes)           \
  X(std::uint64_t, learning_order_changes_edge)      \
  X(std::uint64_t, learning_order_changes_moves)     \
  X(std::uint64_t, learning_shares)                  \
  X(std::uint64_t, moves_applied)                    \
  X(std::uint64_t, moves_unchanged)                  \
  X(std::uint64_t, moves_unchanged_total)            \
  X(std::uint64_t, operator_distance_total)          \
  X(std::uint64_t, operator_estimate_total)          \
  X(std::uint64_t, operator_phases)                  \
  X(std::uint64_t, operator_rejected)                \
  X(std::uint64_t, operator_samples)                 \
  X(std::uint64_t, population_updates)               \
  X(std::uint64_t, restarts)                         \
  X(std::uint64_t, run_reseeds)                      \
  X(std::uint64_t, tabu_hits)                        \
  /* 5: kept from its first setter */                \
  X(FirstSet, first_set)                             \
  /* 6: stop and work counters */                    \
  X(std::uint64_t, stop_count)                       \
  X(U64Array5, stops_by_reason)                      \
  X(std::uint64_t, iterations)                       \
  X(U64Array3, evaluations)                          \
  X(std::uint64_t, runs_finished)                    \
  /* 7: batch counters */                           \
  X(BatchCounters, batch_counters)                   \
  /* 8: per-adapter maps */                          \
  X(AdapterCounts, adapter_counts)                   \
  X(AdapterCounts, adapter_hits)                     \
  X(AdapterTotals, adapter_ns)                       \
  /* 9: learning figures */                          \
  X(EventTallies, learning_tallies)                  \
  X(std::uint64_t, learning_rejected_outcomes)       \
  X(std::uint64_t, learning_key_entries)             \
  X(std::uint64_t, learning_key_entries_supported)   \
  X(std::uint64_t, learning_operator_entries)        \
  X(std::uint64_t, learning_operator_entries_supported) \
  /* 10: operator report */                          \
  X(LedgerReport, report_ledger)                     \
  X(KindReport, report_by_kind)                      \
  X(KindClassReport, report_by_kind_class)           \
  X(std::uint64_t, report_level_changes)             \
  X(std::uint64_t, report_releases)

// refined_engine::EngineStats
// The counting record of a run, a batch and an engine call, merged upward. Zero it with `{}`.
struct EngineStats {
  REFINED_ENGINE_RECORD(EngineStats, REFINED_ENGINE_ENGINE_STATS_FIELDS)
};

// Adds the source (consumed) into the target.
void engine_stats_merge(EngineStats& target, EngineStats&& source);
// Adds one evaluation's record into the statistics.
void engine_stats_add_batch(EngineStats& stats, const BatchStats& batch);
// Adds the learning figures of the run's model (tallies, rejected outcomes, table sizes).
void engine_count_run_entries(EngineStats& stats, const LearningModel& model);
// Adds the operator report of the run's budget (ledger, cumulative tables, admission figures).
void engine_collect_run_report(EngineStats& stats, const OperatorBudget& budget);
// Adds the event tallies of a retired model only.
void engine_add_run_totals(EngineStats& stats, const LearningModel& model);
// The periodic statistics snapshot of candidate batches and guided steps; the snapshot taken
// lands in `buffer`. Returns true when a snapshot was taken.
bool engine_periodic_stats_snapshot(GuidedStats& buffer, const EngineConfig& config,
                                    std::uint64_t counter, GuidedStats& block);

// refined_engine::KindCounters
// The small counter record of engine_count_kind.
struct KindCounters {
  std::array<std::uint64_t, 8> by_kind = {};  // kinds 1, 2, 3, 4, 6 and 7 are used
  std::map<std::uint16_t, std::uint64_t> kind7_by_id;
  friend bool operator==(const KindCounters&, const KindCounters&) = default;
};
void engine_count_kind(KindCounters& counters, std::uint8_t kind, std::uint16_t id);
[[nodiscard]] std::uint64_t engine_scaled_step_budget(std::uint64_t a, std::uint64_t n, std::uint64_t c,
                                                      std::uint64_t level, bool extend);

// --- guided statistics and step sizing ------------------------------------------------------

// refined_engine::GuidedStepSize
struct GuidedStepSize {
  std::uint64_t count = 0;
  std::uint64_t budget = 0;
  std::uint64_t width = 0;
  friend bool operator==(const GuidedStepSize&, const GuidedStepSize&) = default;
};

// refined_engine::GuidedStepReport
// The driver's report of one guided step.
struct GuidedStepReport {
  u128 total = 0;
  std::uint64_t report_counter_1 = 0;
  std::array<std::uint8_t, 4> flags = {};
  std::uint8_t fifth_flag = 0;
  std::uint64_t report_counter_2 = 0;
  std::uint64_t report_counter_3 = 0;
  std::uint64_t report_counter_4 = 0;
  std::uint64_t report_counter_5 = 0;
  std::uint64_t marked_count = 0;
  std::uint64_t report_counter_6 = 0;
  std::uint64_t secondary_count = 0;
};

[[nodiscard]] PriorCounters engine_scale_prior_stats(const PriorCounters& priors);
[[nodiscard]] GuidedStats operator_stats_snapshot(const GuidedStats& stats);
[[nodiscard]] GuidedStepSize guided_step_size_from_stats(const EngineConfig& config, const GuidedStats& stats,
                                                         std::uint8_t mode, std::uint64_t requested);
void engine_add_step_timing(GuidedStats& stats, std::uint8_t code, const GuidedStepReport& report,
                            std::uint64_t count, bool flag, std::uint64_t seconds, std::uint32_t nanos);
// Calls the observer once with the event; nothing without an observer.
void engine_emit_candidate_events(const ObserverHandle& observer, const CandidateEvent& event);

}  // namespace refined_engine
