// Engine statistics: merges from the one field list, batch records, run reports, snapshots.
#include <gtest/gtest.h>

#include "refined_engine/core.hpp"

namespace refined_engine {
namespace {

// Sets every field of a record from the field list to a distinct non-zero value.
struct Filler {
  // Counting starts at one because a zero field would look the same as one that a merge had
  // missed.
  std::uint64_t next = 1;
  void operator()(std::uint64_t& v) { v = next++; }
  // The running number goes into the upper word, so an operation that handled just 64 bits would
  // lose it: next = 3 gives 3 * 2^64 + 5.
  void operator()(u128& v) { v = (static_cast<u128>(next++) << 64) | 5; }
  template <class T, std::size_t N>
  void operator()(std::array<T, N>& a) {
    for (auto& v : a) (*this)(v);
  }
  // The value is negative, so a merge that took an unset maximum for 0 would give 0 here and not
  // the source's value.
  void operator()(MaxReported& m) { m.value = -static_cast<std::int64_t>(next++); }
  void operator()(FirstSet& f) { f.value = next++; }
  template <class V>
  void operator()(std::map<std::uint16_t, V>& m) {
    (*this)(m[static_cast<std::uint16_t>(next % 7)]);
  }
  // A report map gets a single entry under the default key, then its totals take further numbers,
  // so the totals need not be the sum of the entries.
  template <class K, class V>
  void operator()(ReportMap<K, V>& r) {
    (*this)(r.entries[K{}]);
    (*this)(r.totals);
  }
  // The constraint keeps this generic overload for field records. Each field goes back to the same
  // object, so nested records and arrays continue one running count.
  template <FieldRecord R>
  void operator()(R& r) {
    for_each_field(r, [this](auto& v) { (*this)(v); });
  }
};

EngineStats filled(std::uint64_t start) {
  EngineStats s;
  Filler f{start};
  f(s);
  return s;
}

TEST(EngineStats, MergeIntoFreshGivesAnEqualRecord) {
  const EngineStats src = filled(1);
  EngineStats target;
  // The merge empties its source, so it gets a copy and src stays intact as the reference.
  EngineStats moved = src;
  // Against a default record each sum is 0 + x and the unset maximum and first value give way to
  // the source, so a field left out of the merge shows up as a difference.
  engine_stats_merge(target, std::move(moved));
  EXPECT_EQ(target, src);
  EXPECT_EQ(moved, EngineStats{});  // consumed
}

TEST(EngineStats, MergeAddsEveryCounter) {
  const EngineStats a = filled(1);
  EngineStats twice = a;
  EngineStats copy = a;
  engine_stats_merge(twice, std::move(copy));
  EXPECT_EQ(twice.iterations, 2 * a.iterations);
  EXPECT_TRUE(twice.gate_wait_ns == 2 * a.gate_wait_ns);
  EXPECT_EQ(twice.operator_block.window_marked_learned, 2 * a.operator_block.window_marked_learned);
  EXPECT_EQ(twice.learning_tallies.outcomes_by_kind[5], 2 * a.learning_tallies.outcomes_by_kind[5]);
  EXPECT_EQ(twice.first_set, a.first_set);       // kept from its first setter
  EXPECT_EQ(twice.max_reported, a.max_reported);  // max of equal values
}

TEST(EngineStats, MaxReportedAndFirstSet) {
  struct Row {
    std::optional<std::int64_t> target, source, expected;
  };
  // An unset side loses to any value, even a negative one: unset against -7 gives -7, and 4
  // against unset stays 4.
  for (const Row& r : {Row{-5, -3, -3}, Row{std::nullopt, -7, -7}, Row{4, std::nullopt, 4}, Row{9, 2, 9}}) {
    EngineStats t, s;
    t.max_reported.value = r.target;
    s.max_reported.value = r.source;
    engine_stats_merge(t, std::move(s));
    EXPECT_EQ(t.max_reported.value, r.expected);
  }
  EngineStats t, s;
  s.first_set.value = 9;
  engine_stats_merge(t, std::move(s));
  EXPECT_EQ(t.first_set.value, 9u);
  EngineStats u;
  u.first_set.value = 9;
  // Replaces the 9 taken from s with a smaller number, so a merge that kept the maximum or the
  // newest value would end at 9 and not 4.
  t.first_set.value = 4;
  engine_stats_merge(t, std::move(u));
  EXPECT_EQ(t.first_set.value, 4u);
}

TEST(EngineStats, MergeWrapsAndCarries) {
  EngineStats t, s;
  // Plain counters wrap modulo 2^64: (2^64 - 1) + 2 leaves 1.
  t.batches = kU64Max;
  s.batches = 2;
  // The nanosecond sums are 128 bits wide and carry instead: (2^64 - 1) + 1 gives exactly 2^64.
  t.gate_hold_ns = static_cast<u128>(kU64Max);
  s.gate_hold_ns = 1;
  engine_stats_merge(t, std::move(s));
  EXPECT_EQ(t.batches, 1u);
  EXPECT_TRUE(t.gate_hold_ns == static_cast<u128>(1) << 64);
}

TEST(EngineStats, AddBatch) {
  EngineStats s;
  BatchStats b;
  b.max_reported.value = -2;
  // The values are positional: 40 is first_samples, 30 is second_successes and 7 feeds
  // batch_work_total. Reordering the members of BatchCounters changes what this row means.
  b.batch_counters = BatchCounters{40, 10, 50, 30, 7, 1, 3, 4};
  b.adapter_counts[3] = 2;
  b.adapter_ns[3] = 100;
  engine_stats_add_batch(s, b);
  // Adding a batch leaves it unchanged, unlike a merge, so the second call doubles the sums (40 +
  // 40 = 80) while the maximum stays at -2.
  engine_stats_add_batch(s, b);
  EXPECT_EQ(s.max_reported.value, -2);
  EXPECT_EQ(s.batch_counters, (BatchCounters{80, 20, 100, 60, 14, 2, 6, 8}));
  // The batch counters also feed operator_block, so both places have to grow by the same amounts.
  EXPECT_EQ(s.operator_block.first_samples, 80u);
  EXPECT_EQ(s.operator_block.second_successes, 60u);
  EXPECT_TRUE(s.operator_block.batch_work_total == 14);
  EXPECT_EQ(s.adapter_counts.at(3), 4u);
  EXPECT_TRUE(s.adapter_ns.at(3) == 200);
}

TEST(EngineStats, AddBatchMissesNoField) {
  BatchStats b;
  // With no field left at zero, one add into an empty record must reproduce each group, and a
  // skipped group would still be empty.
  Filler{3}(b);
  EngineStats s;
  engine_stats_add_batch(s, b);
  EXPECT_EQ(s.max_reported, b.max_reported);
  EXPECT_EQ(s.batch_counters, b.batch_counters);
  EXPECT_EQ(s.adapter_counts, b.adapter_counts);
  EXPECT_EQ(s.adapter_hits, b.adapter_hits);
  EXPECT_EQ(s.adapter_ns, b.adapter_ns);
  EXPECT_EQ(s.operator_block.second_samples, b.batch_counters.second_samples);
}

TEST(EngineStats, LearningFigures) {
  LearningModel m;
  // The two key entries differ just in their second number, 2 against 3, and exactly one of them
  // counts as supported, so the boundary lies between them.
  m.key_outcomes[1] = OutcomeCounts{9, 2, 1};
  m.key_outcomes[2] = OutcomeCounts{9, 3, 1};
  // Here the third number separates the supported entry from the other one, 6 against 5.
  m.operator_outcomes[kLocalKey] = OutcomeCounts{20, 6, 6};
  m.operator_outcomes[kKickKey] = OutcomeCounts{20, 6, 5};
  m.event_tallies.listed_moves = 5;
  m.rejected_outcomes = 3;
  EngineStats s;
  engine_count_run_entries(s, m);
  EXPECT_EQ(s.learning_key_entries, 2u);
  EXPECT_EQ(s.learning_key_entries_supported, 1u);
  EXPECT_EQ(s.learning_operator_entries, 2u);
  EXPECT_EQ(s.learning_operator_entries_supported, 1u);
  EXPECT_EQ(s.learning_tallies.listed_moves, 5u);
  EXPECT_EQ(s.learning_rejected_outcomes, 3u);
  // This adds the event tallies of the same model once more, 5 + 5 = 10, but leaves the rejected
  // outcomes at 3.
  engine_add_run_totals(s, m);
  EXPECT_EQ(s.learning_tallies.listed_moves, 10u);
  EXPECT_EQ(s.learning_rejected_outcomes, 3u);
}

TEST(EngineStats, RunReportWithTotals) {
  OperatorBudget b = operator_budget_new(4);
  operator_ledger_record_outcome(b.ledger, kLocalKey, true, false);
  operator_ledger_record_outcome(b.ledger, kKickKey, true, true);
  operator_stats_record(b.stats, kLocalKey, 3, false, 7);
  b.admission.level_changes = 2;
  b.admission.releases = 5;
  EngineStats s;
  engine_collect_run_report(s, b);
  EXPECT_EQ(s.report_ledger.entries.size(), 2u);
  EXPECT_EQ(s.report_ledger.totals.improved, 2u);
  EXPECT_EQ(s.report_ledger.totals.beat_reference, 1u);
  EXPECT_EQ(s.report_by_kind.entries.at(kLocalKey).produced, 3u);
  EXPECT_EQ(s.report_level_changes, 2u);
  EXPECT_EQ(s.report_releases, 5u);
  // Merging the report with its own copy adds entries key by key as well as the totals: two
  // outcomes become 4, and the one kick outcome becomes 2.
  EngineStats sum = s;
  EngineStats copy = s;
  engine_stats_merge(sum, std::move(copy));
  EXPECT_EQ(sum.report_ledger.totals.outcomes, 4u);
  EXPECT_EQ(sum.report_ledger.entries.at(kKickKey).outcomes, 2u);
}

TEST(EngineStats, PeriodicSnapshot) {
  EngineConfig c;
  c.guided_learning_summary = true;
  c.guided_summary_period = 8;
  GuidedStats block, buffer;
  std::vector<std::uint64_t> taken;
  // Iteration 0 counts as a multiple of the period, so 20 iterations at period 8 give three
  // snapshots.
  for (std::uint64_t i = 0; i < 20; ++i) {
    if (engine_periodic_stats_snapshot(buffer, c, i, block)) taken.push_back(i);
  }
  EXPECT_EQ(taken, (std::vector<std::uint64_t>{0, 8, 16}));
  EXPECT_EQ(block.summary_snapshots, 3u);
  // The buffer includes the snapshot that filled it; raising the count after the copy would leave
  // 2 here.
  EXPECT_EQ(buffer.summary_snapshots, 3u);
  // Period 0 must not reach a modulo by zero. It takes a snapshot even at 7, which is no multiple
  // of the earlier period.
  c.guided_summary_period = 0;
  EXPECT_TRUE(engine_periodic_stats_snapshot(buffer, c, 7, block));
  // The switch has priority over the period: even iteration 0 gives nothing.
  c.guided_learning_summary = false;
  EXPECT_FALSE(engine_periodic_stats_snapshot(buffer, c, 0, block));

  c.guided_learning_summary = true;
  GuidedStats b2;
  // 8 of 32 and 10 of 40 are both 0.25.
  b2.first_samples = 32;
  b2.first_successes = 8;
  b2.second_samples = 40;
  b2.second_successes = 10;  // equal rates: skip
  engine_periodic_stats_snapshot(buffer, c, 0, b2);
  EXPECT_EQ(b2.summary_skips, 1u);
  // 9 of 40 is 0.225, below 0.25, so the skip count does not move.
  b2.second_successes = 9;
  engine_periodic_stats_snapshot(buffer, c, 0, b2);
  EXPECT_EQ(b2.summary_skips, 1u);
  b2.second_successes = 10;
  // 8 of 31 is about 0.258, again above the second rate of 0.25, and the count stays at 1.
  b2.first_samples = 31;
  engine_periodic_stats_snapshot(buffer, c, 0, b2);
  EXPECT_EQ(b2.summary_skips, 1u);
}

TEST(EngineStats, CountKindAndScaledBudget) {
  KindCounters k;
  // Kinds 0 and 5 leave their by_kind slots at zero. Kind 7 comes twice and is also counted under
  // the id passed in, 9.
  for (std::uint8_t kind : {0, 1, 2, 3, 4, 5, 6, 7, 7}) engine_count_kind(k, kind, 9);
  EXPECT_EQ(k.by_kind, (std::array<std::uint64_t, 8>{0, 1, 1, 1, 1, 0, 1, 2}));
  EXPECT_EQ(k.kind7_by_id.at(9), 2u);

  // n = 4 (< 13): f = level + 2 = 3, g = max(2 × 3, 2 + 1) = 6, l = 6 × 6 / 3 + 1 = 13.
  EXPECT_EQ(engine_scaled_step_budget(6, 4, 2, 1, false), 13u);
  // The last argument is the sole difference from the call before and raises the result from 13 to
  // 15.
  EXPECT_EQ(engine_scaled_step_budget(6, 4, 2, 1, true), 15u);
  // n = 20: f = 1 | 4 = 5, g = max(10, 5) = 10, l = 7 × 10 / 19 + 1 = 4, + 7 mod 3 = 5.
  EXPECT_EQ(engine_scaled_step_budget(7, 20, 2, 1, false), 5u);
  // The formula divides by n - 1, so n = 1 and n = 0 need fixed answers of their own, here 2 and
  // 1.
  EXPECT_EQ(engine_scaled_step_budget(5, 1, 0, 0, true), 2u);
  EXPECT_EQ(engine_scaled_step_budget(5, 0, 4, 0, false), 1u);
  // Huge inputs saturate at the largest 64-bit value; a wrapped product would turn into a small
  // budget.
  EXPECT_EQ(engine_scaled_step_budget(kU64Max, 2, kU64Max, 3, true), kU64Max);
}

}  // namespace
}  // namespace refined_engine
