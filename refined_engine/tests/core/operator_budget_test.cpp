// Operator budget state: history quantiles, statistics tables, samples, pairs, ledger, seeding.
#include <gtest/gtest.h>

#include "refined_engine/core.hpp"

namespace refined_engine {
namespace {

// Operator results are gathered at several levels: quantiles of improvements, statistics per kind
// and move class, elapsed samples, identity pairs and a ledger per operator. Recent records are
// halved when they fill up so that new results weigh more, while the cumulative ones keep growing.
// Applying a candidate updates the ledger, the statistics and the admission buckets together. A
// new run starts from priors that are scaled down and placed in the recent records alone.
TEST(OutcomeHistory, QuartilesAtTheEighthDeltaThenEverySixteenth) {
  OutcomeHistory h;
  operator_history_push(h, 0);
  operator_history_push(h, -3);
  EXPECT_TRUE(h.deltas.empty());
  for (std::int64_t d = 1; d <= 7; ++d) operator_history_push(h, d);
  EXPECT_FALSE(h.quartiles_valid);
  // With 1 to 8 stored, the quantiles are the second, fourth, sixth and seventh smallest values.
  // The earlier 0 and -3 were not stored, so this push is the eighth.
  operator_history_push(h, 8);
  ASSERT_TRUE(h.quartiles_valid);
  EXPECT_EQ((std::array<std::int64_t, 4>{h.q25, h.q50, h.q75, h.q90}), (std::array<std::int64_t, 4>{2, 4, 6, 7}));
  // Fifteen pushes leave the old quantiles in place. The next one recomputes them over 24 values,
  // 16 of which are 1000, and sets the push counter back to 0.
  for (int i = 0; i < 15; ++i) operator_history_push(h, 1000);
  EXPECT_EQ(h.q90, 7);
  operator_history_push(h, 1000);
  EXPECT_EQ(h.q90, 1000);
  EXPECT_EQ(h.pushes_since_update, 0u);
}

TEST(OutcomeHistory, RingHolds256) {
  OutcomeHistory h;
  for (std::int64_t d = 1; d <= 257; ++d) operator_history_push(h, d);
  EXPECT_EQ(h.deltas.size(), 256u);
  EXPECT_EQ(h.deltas.front(), 2);
}

TEST(MoveCountClass, Boundaries) {
  struct Row {
    std::uint64_t m;
    std::uint8_t c;
  };
  // The classes cover 0 to 1, 2 to 3, 4 to 7, and 8 upward, so each row sits on an edge of one of
  // these ranges.
  for (const Row& r : {Row{0, 0}, Row{1, 0}, Row{2, 1}, Row{3, 1}, Row{4, 2}, Row{7, 2}, Row{8, 3}, Row{kU64Max, 3}}) {
    SCOPED_TRACE(r.m);
    EXPECT_EQ(move_count_class(r.m), r.c);
  }
}

TEST(OperatorStats, RecentRecordDecaysCumulativeKeepsGrowing) {
  OperatorStatsTables t;
  // The failures fall on i = 0, 5, ..., 250, which makes 51 of them. The count stops at 255, one
  // short of the halving.
  for (int i = 0; i < 255; ++i) operator_stats_record(t, kLocalKey, 2, i % 5 == 0, 10);
  EXPECT_EQ(t.recent_by_kind[kLocalKey].applications, 255u);
  // The 256th application halves every recent field together, which keeps their ratios: 512
  // produced become 256, 2560 ns become 1280, and 51 failures truncate to 25.
  operator_stats_record(t, kLocalKey, 2, false, 10);
  const OperatorStats& recent = t.recent_by_kind[kLocalKey];
  EXPECT_EQ(recent.applications, 128u);
  EXPECT_EQ(recent.produced, 256u);
  EXPECT_TRUE(recent.elapsed_ns == 1280);
  EXPECT_EQ(recent.failures, 51u / 2);
  EXPECT_EQ(t.by_kind[kLocalKey].applications, 256u);
  operator_stats_record(t, OperatorKey::of(OperatorFamilyTag::Adapter, 3), 1, false, 1);
  EXPECT_EQ(t.by_kind.size(), 1u);  // adapter keys never enter
}

TEST(OperatorStats, SampleRingDropsOldest) {
  OperatorStatsTables t;
  // Samples are filed by move class rather than by move count, so a count of 5 lands in class 2.
  for (std::uint64_t s = 1; s <= 65; ++s) operator_budget_record_sample(t, kKickKey, 5, s);
  const SampleRing& ring = t.samples.at(KindClassKey{kKickKey, 2});
  EXPECT_EQ(ring.values.size(), 64u);
  EXPECT_EQ(ring.values.front(), 2u);
}

// Eviction follows the order of first insertion, not of last use. Looking up B again does not save
// it when D arrives.
TEST(OperatorStats, PairCapacityEvictsOldestInsertions) {
  OperatorStatsTables t;
  t.pair_capacity = 2;
  operator_budget_update_entry(t, 1, 1).outcomes = 1;  // A
  operator_budget_update_entry(t, 2, 2).outcomes = 2;  // B
  operator_budget_update_entry(t, 3, 3);              // C evicts A
  EXPECT_FALSE(t.pairs.contains(PairKey{1, 1}));
  EXPECT_EQ(operator_budget_update_entry(t, 2, 2).outcomes, 2u);  // B again: not re-queued
  operator_budget_update_entry(t, 4, 4);                         // D evicts B
  EXPECT_FALSE(t.pairs.contains(PairKey{2, 2}));
  EXPECT_TRUE(t.pairs.contains(PairKey{3, 3}));
  EXPECT_TRUE(t.pairs.contains(PairKey{4, 4}));
  OperatorStatsTables zero;
  zero.pair_capacity = 0;  // read as 4096
  for (std::uint64_t i = 0; i < 5000; ++i) operator_budget_update_entry(zero, i, i);
  EXPECT_EQ(zero.pairs.size(), 4096u);
}

TEST(OperatorStats, OutcomeCountsNoveltyAndPairs) {
  OperatorStats r;
  // The absent third value does not match the trailing 0, and 5 differs from 6, so this is the one
  // novel outcome of the three.
  operator_stats_record_outcome(r, OutcomeView{true, false, std::nullopt, 5, 6, 0});
  operator_stats_record_outcome(r, OutcomeView{false, true, 9, 5, 6, 9});   // same geometry as source
  operator_stats_record_outcome(r, OutcomeView{false, false, 9, 6, 6, 1});  // same state as recorded
  EXPECT_EQ(r.outcomes, 3u);
  EXPECT_EQ(r.improved, 1u);
  EXPECT_EQ(r.beat_reference, 1u);
  EXPECT_EQ(r.novel, 1u);

  OperatorStatsTables t;
  CandidateView c;
  c.kind = kRandomKey;
  c.move_count = 3;
  c.first_identity = 11;
  // The kind and class tables count this outcome even without a second identity, which is why they
  // end at 2 while the pair ends at 1. Three moves mean class 1.
  operator_stats_count_outcome(t, c, OutcomeView{true, true, 11, 1, 2, 3});
  EXPECT_TRUE(t.pairs.empty());  // only one identity
  c.second_identity = 12;
  operator_stats_count_outcome(t, c, OutcomeView{true, true, 11, 1, 2, 3});
  EXPECT_EQ(t.pairs.at(PairKey{11, 12}).outcomes, 1u);
  EXPECT_EQ(t.by_kind.at(kRandomKey).outcomes, 2u);
  EXPECT_EQ(t.recent_by_kind_class.at(KindClassKey{kRandomKey, 1}).improved, 2u);
}

TEST(OperatorLedger, OutcomesScreenedAndLearned) {
  OperatorBudget b = operator_budget_new(8);
  // The ledger halves its recent entry at 256 outcomes too: 128 of the 256 improved, and 64
  // remain.
  for (int i = 0; i < 256; ++i) operator_ledger_record_outcome(b.ledger, kGuidedKey, i % 2 == 0, false);
  EXPECT_EQ(b.ledger.totals[kGuidedKey].outcomes, 256u);
  EXPECT_EQ(b.ledger.recent[kGuidedKey].outcomes, 128u);
  EXPECT_EQ(b.ledger.recent[kGuidedKey].improved, 64u);

  CandidateView c;
  // The ledger is keyed by op and the statistics by kind, so an adapter can have its own ledger
  // entry while its results count toward the seed kind.
  c.op = OperatorKey::of(OperatorFamilyTag::Adapter, 4);
  c.kind = kSeedKey;
  c.move_count = 9;
  c.eligible = true;
  c.first_band = 2;
  operator_budget_apply_outcome(b, c);
  EXPECT_EQ(b.ledger.totals.at(c.op).screened, 1u);
  EXPECT_EQ(b.stats.by_kind_class.at(KindClassKey{kSeedKey, 3}).screened, 1u);
  EXPECT_EQ(b.admission.buckets[2].screened, 1u);

  // Band 6 is counted in bucket 4, so a band is not always used directly as the bucket index.
  c.second_band = 6;
  operator_budget_apply_batch(b, c);
  EXPECT_EQ(b.ledger.recent.at(c.op).learned, 1u);
  EXPECT_EQ(b.stats.recent_by_kind.at(kSeedKey).learned, 1u);
  EXPECT_EQ(b.admission.buckets[4].learned, 1u);
  // With these settings the bucket stays at 1, while the kind's learned count still rises to 2.
  c.eligible = false;
  c.learning_status = 2;
  operator_budget_apply_batch(b, c);
  EXPECT_EQ(b.admission.buckets[4].learned, 1u);
  EXPECT_EQ(b.stats.by_kind.at(kSeedKey).learned, 2u);
}

TEST(OperatorBudget, SeedingScalesPriors) {
  EnginePriors p;
  // Priors are scaled so that the first count is at most 64. Here 128 becomes 64 and the other
  // fields are halved with it; the kick entry already has 64 and passes unchanged.
  p.ledger[kLocalKey] = LedgerEntry{128, 40, 20, 0, 32};
  p.ledger[kKickKey] = LedgerEntry{64, 70, 1, 60, 2};
  OperatorStats s;
  s.applications = 256;
  s.produced = 100;
  // Scaling multiplies by 64 before dividing by 256. That product does not fit in 128 bits and is
  // held at the maximum, hence kU128Max / 256 rather than a quarter of it.
  s.elapsed_ns = kU128Max;
  p.by_kind[kExactKey] = s;
  OperatorBudget b = operator_budget_new(1);
  operator_budget_seed_run(b.ledger, p);
  operator_stats_seed_run(b.stats, p);
  EXPECT_EQ(b.ledger.recent.at(kLocalKey), (LedgerEntry{64, 20, 10, 0, 16}));
  EXPECT_EQ(b.ledger.recent.at(kKickKey), (LedgerEntry{64, 70, 1, 60, 2}));
  EXPECT_TRUE(b.ledger.totals.empty());
  const OperatorStats& r = b.stats.recent_by_kind.at(kExactKey);
  EXPECT_EQ(r.applications, 64u);
  EXPECT_EQ(r.produced, 25u);
  EXPECT_TRUE(r.elapsed_ns == kU128Max / 256);
  EXPECT_TRUE(b.stats.by_kind.empty());
}

}  // namespace
}  // namespace refined_engine
