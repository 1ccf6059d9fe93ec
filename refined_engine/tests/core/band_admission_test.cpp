// Band admission: identities, the level rule, releases and take.
#include <gtest/gtest.h>

#include "refined_engine/core.hpp"

namespace refined_engine {
namespace {

// Drives band admission through its whole cycle: adjusting the level from bucket counts, handing
// out identities, releasing them, and taking the statistics. The helper builds a bucket with fixed
// screened and learned counts, so halving can be seen in all four fields. Most tests set the
// level, threshold or buckets directly to sit right at a limit. Where a test is not about levels,
// it picks counts or a threshold that keep the level out of the way.
BandBucket bucket(std::uint64_t admitted, std::uint64_t improved) {
  BandBucket b;
  b.admitted = admitted;
  b.improved = improved;
  b.screened = 6;
  b.learned = 10;
  return b;
}

TEST(BandAdmission, PromotionFromLevelZero) {
  BandAdmission a;
  a.level = 0;
  // From level 0 the next bucket, 1, decides on promotion. 2 of 8 is 250000 ppm, above the
  // threshold of 200000.
  a.buckets[1] = bucket(8, 2);
  band_admission_adjust_level(a, 200000);
  EXPECT_EQ(a.level, 1);
  EXPECT_EQ(a.level_changes, 1u);
  EXPECT_EQ(a.buckets[1].admitted, 4u);
  EXPECT_EQ(a.buckets[1].improved, 1u);
  EXPECT_EQ(a.buckets[1].screened, 3u);
  EXPECT_EQ(a.buckets[1].learned, 5u);
}

TEST(BandAdmission, DemotionHalvesTheBucketsConsidered) {
  BandAdmission a;
  a.level = 2;
  a.buckets[0] = bucket(5, 1);
  a.buckets[1] = bucket(4, 0);
  a.buckets[2] = bucket(0, 0);
  a.buckets[3] = bucket(7, 0);  // 7 admissions: no promotion whatever its successes
  a.buckets[4] = bucket(40, 0);
  // Buckets 0 to 3 together hold 16 admissions and 1 success, or 62500 ppm. That is under half the
  // threshold, 100000, so the level drops.
  band_admission_adjust_level(a, 200000);
  EXPECT_EQ(a.level, 1);
  // Halving rounds down: 5 becomes 2, and the 7 in bucket 3 becomes 3.
  EXPECT_EQ(a.buckets[0].admitted, 2u);
  EXPECT_EQ(a.buckets[3].admitted, 3u);
  // Bucket 4 lies beyond the next level, so it takes no part in the decision and is not halved.
  EXPECT_EQ(a.buckets[4].admitted, 40u);
}

TEST(BandAdmission, ThresholdBoundaries) {
  struct Row {
    const char* name;
    std::uint8_t level;
    std::array<BandBucket, 5> buckets;
    std::uint32_t threshold;
    std::uint8_t expected;
  };
  // Promotion looks at the bucket one above the level and demotion at the sum up to that bucket.
  // The two level 4 rows differ by one admission, 16 against 15, and only 16 is enough to demote.
  // In the "below half" row, 3 of 20 is 150000 ppm against a half of 200000.
  const Row rows[] = {
      // rate 250000 == threshold: promotes
      {"equal promotes", 1, {bucket(0, 0), bucket(0, 0), bucket(8, 2), bucket(0, 0), bucket(0, 0)}, 250000, 2},
      // summed rate 100000 == threshold / 2: no demotion
      {"half does not demote", 1, {bucket(10, 1), bucket(10, 3), bucket(0, 0), bucket(0, 0), bucket(0, 0)}, 400000, 1},
      {"below half demotes", 1, {bucket(10, 1), bucket(10, 2), bucket(0, 0), bucket(0, 0), bucket(0, 0)}, 400000, 0},
      {"level 4 sums all", 4, {bucket(4, 0), bucket(4, 0), bucket(4, 0), bucket(2, 0), bucket(2, 0)}, 200000, 3},
      {"level 4 too few", 4, {bucket(4, 0), bucket(4, 0), bucket(4, 0), bucket(2, 0), bucket(1, 0)}, 200000, 4},
      {"more successes than admissions", 0, {bucket(0, 0), bucket(8, 20), bucket(0, 0), bucket(0, 0), bucket(0, 0)}, 1000000, 1},
      {"level 0 never demotes", 0, {bucket(30, 0), bucket(0, 0), bucket(0, 0), bucket(0, 0), bucket(0, 0)}, 200000, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    BandAdmission a;
    a.level = r.level;
    a.buckets = r.buckets;
    band_admission_adjust_level(a, r.threshold);
    EXPECT_EQ(a.level, r.expected);
  }
  // A rate is capped at 1000000 even when successes outnumber admissions.
  EXPECT_EQ(band_success_rate(8, 20), 1000000u);
}

TEST(BandAdmission, AdmitHandsOutIdentitiesAndHalvesAt64) {
  BandAdmission a;
  a.threshold_ppm = 600000;  // bucket 3 at ~49% neither promotes nor demotes
  a.buckets[3].admitted = 63;
  a.buckets[3].improved = 31;
  a.buckets[3].learned = 9;
  auto id = band_admission_admit(a, 7);  // band above 4 counts in bucket 4
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(*id, 1u);
  EXPECT_EQ(a.buckets[4].admitted, 1u);
  // The 64th admission of bucket 3 triggers the halving: 64 to 32, 31 to 15, and 9 to 4. The
  // identity is 2 because the counter is shared by all bands.
  id = band_admission_admit(a, 3);
  EXPECT_EQ(*id, 2u);
  EXPECT_EQ(a.buckets[3].admitted, 32u);
  EXPECT_EQ(a.buckets[3].improved, 15u);
  EXPECT_EQ(a.buckets[3].learned, 4u);
  EXPECT_EQ(a.level, 2);
  EXPECT_EQ(a.pending.size(), 2u);
  EXPECT_EQ(a.next_identity, 3u);
}

TEST(BandAdmission, ExhaustedIdentityIsAnErrorValue) {
  BandAdmission a;
  // One identity is left. It is handed out, the counter then reaches kU64Max, and the next call
  // fails without moving it, so the counter does not wrap to old identities.
  a.next_identity = kU64Max - 1;
  EXPECT_TRUE(band_admission_admit(a, 0).has_value());
  auto last = band_admission_admit(a, 0);
  ASSERT_FALSE(last.has_value());
  EXPECT_EQ(last.error().message(), "band admission identity exhausted");
  EXPECT_EQ(a.next_identity, kU64Max);
}

TEST(BandAdmission, ReleaseOnlyPendingIdentities) {
  BandAdmission a;
  a.threshold_ppm = 1000000;
  const std::uint64_t id = *band_admission_admit(a, 1);
  const BandAdmission before = a;
  band_admission_release(a, 1, std::nullopt);
  // Neither a missing identity nor one that is not pending may change any count.
  band_admission_release(a, 1, id + 100);
  EXPECT_EQ(a.releases, before.releases);
  EXPECT_EQ(a.buckets, before.buckets);
  // The success goes to the band given at release, 9 and so bucket 4, not to band 1 where the
  // identity was admitted.
  band_admission_release(a, 9, id);
  EXPECT_EQ(a.releases, 1u);
  EXPECT_EQ(a.buckets[4].improved, 1u);
  EXPECT_TRUE(a.pending.empty());
  band_admission_release(a, 9, id);  // already released
  EXPECT_EQ(a.releases, 1u);
}

TEST(BandAdmission, TakeResetsButIdentitiesContinue) {
  OperatorBudget budget = operator_budget_new(4);
  // A reference into the budget, so the checks after the take see the reset state.
  BandAdmission& a = budget.admission;
  a.threshold_ppm = 1000000;
  a.level = 3;
  (void)band_admission_admit(a, 0);
  (void)band_admission_admit(a, 0);
  a.sampling_counter = 8;
  for (std::int64_t d = 1; d <= 10; ++d) operator_history_push(budget.history, d);
  // Makes sure the quartiles were valid beforehand; otherwise the check after the take would prove
  // nothing.
  ASSERT_TRUE(budget.history.quartiles_valid);
  const BandAdmissionStats s = band_admission_take(budget);
  EXPECT_EQ(s.level, 3);
  EXPECT_EQ(s.buckets[0].admitted, 2u);
  EXPECT_TRUE(a.pending.empty());
  EXPECT_EQ(a.level, 2);
  EXPECT_EQ(a.threshold_ppm, 200000u);
  EXPECT_EQ(a.sampling_counter, 0u);
  EXPECT_FALSE(budget.history.quartiles_valid);
  EXPECT_TRUE(budget.history.deltas.empty());
  // Two identities were handed out before the take. Going on with 3 means a late release of an old
  // one cannot match a new admission.
  EXPECT_EQ(*band_admission_admit(a, 0), 3u);
}

}  // namespace
}  // namespace refined_engine
