// Engine statistics: merges, batch records, run reports and the periodic snapshot.
#include "refined_engine/core/stats.hpp"

#include <algorithm>

namespace refined_engine {

// Gathers counters from batches, learning models and operator budgets into one EngineStats, and
// holds two small helpers for snapshots and step budgets. The collecting functions add to what is
// there and leave models and budgets untouched, so passing the same one twice counts it twice. The
// merge is the exception: it resets its source, so repeating it adds nothing.
void engine_stats_merge(EngineStats& target, EngineStats&& source) {
  counters_add(target, source);
  source = EngineStats{};
}

void engine_stats_add_batch(EngineStats& stats, const BatchStats& batch) {
  // Every field of the batch record lands in the same-named field of the statistics.
#define REFINED_ENGINE_ADD_BATCH_FIELD(type, name) counters_add(stats.name, batch.name);
  // A field added to this list is summed without further code, but EngineStats needs a member of
  // the same name.
  REFINED_ENGINE_BATCH_STATS_FIELDS(REFINED_ENGINE_ADD_BATCH_FIELD)
#undef REFINED_ENGINE_ADD_BATCH_FIELD
  const BatchCounters& c = batch.batch_counters;
  GuidedStats& block = stats.operator_block;
  block.first_samples += c.first_samples;
  block.first_successes += c.first_successes;
  block.second_samples += c.second_samples;
  block.second_successes += c.second_successes;
  // Widened before the addition, so the sum is formed in 128 bits.
  block.batch_work_total += static_cast<u128>(c.work_units) + c.work_extra;
}

void engine_count_run_entries(EngineStats& stats, const LearningModel& model) {
  // engine_add_run_totals adds these same tallies, so calling both for one model counts them
  // twice.
  counters_add(stats.learning_tallies, model.event_tallies);
  stats.learning_rejected_outcomes += model.rejected_outcomes;
  stats.learning_key_entries += model.key_outcomes.size();
  for (const auto& [key, counts] : model.key_outcomes) {
    // A key counts as supported from 4 decided outcomes; an operator below needs 12.
    if (counts.decided() > 3) stats.learning_key_entries_supported += 1;
  }
  stats.learning_operator_entries += model.operator_outcomes.size();
  for (const auto& [op, counts] : model.operator_outcomes) {
    if (counts.decided() > 11) stats.learning_operator_entries_supported += 1;
  }
}

namespace {

template <class K, class V>
void add_report(ReportMap<K, V>& report, const std::map<K, V>& table) {
  for (const auto& [key, value] : table) {
    counters_add(report.entries[key], value);
    counters_add(report.totals, value);
  }
}

}  // namespace

void engine_collect_run_report(EngineStats& stats, const OperatorBudget& budget) {
  add_report(stats.report_ledger, budget.ledger.totals);
  add_report(stats.report_by_kind, budget.stats.by_kind);
  add_report(stats.report_by_kind_class, budget.stats.by_kind_class);
  stats.report_level_changes += budget.admission.level_changes;
  stats.report_releases += budget.admission.releases;
}

void engine_add_run_totals(EngineStats& stats, const LearningModel& model) {
  counters_add(stats.learning_tallies, model.event_tallies);
}

bool engine_periodic_stats_snapshot(GuidedStats& buffer, const EngineConfig& config, std::uint64_t counter,
                                    GuidedStats& block) {
  if (!config.guided_learning_summary) return false;
  // Counter 0 also takes a snapshot, and a period of 0 acts as 1, which avoids a modulo by zero.
  if (counter % std::max<std::uint64_t>(config.guided_summary_period, 1) != 0) return false;
  // Counted before the copy, so the buffer includes this snapshot. The skip below is counted after
  // it and is missing from this buffer.
  block.summary_snapshots += 1;
  buffer = operator_stats_snapshot(block);
  // Both sides need 32 samples before their rates are compared, which also rules out a zero
  // divisor. Equal rates count as a skip.
  if (buffer.first_samples >= 32 && buffer.second_samples >= 32) {
    const u128 first = static_cast<u128>(buffer.first_successes) * 1'000'000 / buffer.first_samples;
    const u128 second = static_cast<u128>(buffer.second_successes) * 1'000'000 / buffer.second_samples;
    if (second >= first) block.summary_skips += 1;
  }
  return true;
}

void engine_count_kind(KindCounters& counters, std::uint8_t kind, std::uint16_t id) {
  switch (kind) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 6: counters.by_kind[kind] += 1; break;
    case 7:
      counters.by_kind[7] += 1;
      // Kind 7 is counted twice on purpose of detail: once in its total and once under its id.
      counters.kind7_by_id[id] += 1;
      break;
    default: break;  // kinds 0 and 5 count nothing
  }
}

std::uint64_t engine_scaled_step_budget(std::uint64_t a, std::uint64_t n, std::uint64_t c, std::uint64_t level,
                                        bool extend) {
  const std::uint64_t cp = std::max<std::uint64_t>(c, 1);
  // Leaves early for n of 0 or 1, since n - 1 is a divisor below.
  if (n < 2) return extend ? sat_add(cp, std::uint64_t{1}) : 1;
  const bool small = n < 13;
  // From n = 13 on, levels 0 to 3 give factors 4 to 7, and level 4 gives 4 again.
  const std::uint64_t f = small ? sat_add(level, std::uint64_t{2}) : (level | 4U);
  const std::uint64_t g = std::max(sat_mul(cp, f), sat_add(cp, small ? std::uint64_t{1} : std::uint64_t{3}));
  // For a = 10, n = 5, c = 2 and level 1, g is 2 * 3 = 6 and l is 60 / 4 + 1 = 16; with extend the
  // result is 18.
  std::uint64_t l = sat_add(sat_mul(a, g) / (n - 1), std::uint64_t{1});
  if (n > 8) l = sat_add(l, a % 3);
  return extend ? sat_add(cp, l) : l;
}

}  // namespace refined_engine
