// Iteration plan, family selection and record scores.
#include <gtest/gtest.h>

#include "refined_engine/core.hpp"

namespace refined_engine {
namespace {

// Recorded results are turned into scores, scores into family weights, and weights into an
// iteration plan that states how many slots and moves each chosen family gets. Families with too
// little evidence are served first; the rest share slots in proportion to weight, under a cap. The
// number of moves comes from a default rule, from class scores or from elapsed samples, depending
// on the request. Family selection is a second path that scores the ledger instead and advances a
// rotation counter kept there, so its results depend on earlier calls.
OperatorStats record(std::uint64_t applications, std::uint64_t produced, std::uint64_t outcomes,
                     std::uint64_t improved = 0, std::uint64_t beat = 0) {
  // Failures, learned, screened and novel keep their defaults, and a test that needs them sets
  // them on the returned record.
  OperatorStats r;
  r.applications = applications;
  r.produced = produced;
  r.outcomes = outcomes;
  r.improved = improved;
  r.beat_reference = beat;
  return r;
}

TEST(PairScore, WorkedExamples) {
  EXPECT_EQ(operator_budget_pair_score(record(0, 0, 10, 5, 2)), 17);
  EXPECT_EQ(operator_budget_pair_score(record(0, 0, 4)), -24);
  OperatorStats failing = record(100, 0, 0);
  failing.failures = 100;
  EXPECT_EQ(operator_budget_pair_score(failing), -48);
  OperatorStats rich;
  rich.outcomes = 1;
  rich.learned = 1;
  rich.screened = 1;
  rich.novel = 1;
  EXPECT_EQ(operator_budget_pair_score(rich), 72 + 144 + 28);
}

TEST(FamilyWeight, BaseAndPenalties) {
  std::map<OperatorKey, OperatorStats> t;
  // A family without a record gets an exploration bonus of 48 on top of its base: Exact has base
  // 64 and so weighs 112.
  EXPECT_EQ(operator_family_weight(t, kGuidedKey), 136);
  EXPECT_EQ(operator_family_weight(t, kExactKey), 112);
  // The base is 72. Producing nothing costs 72, and three applications are few enough to earn a
  // smaller bonus of 36.
  t[kLocalKey] = record(3, 0, 0);  // score 0, −72 + 36 + 72 = 36
  EXPECT_EQ(operator_family_weight(t, kLocalKey), 36);
  t[kKickKey] = record(10, 4, 0);  // −36, no bonus: 0 − 36 + 70 = 34
  EXPECT_EQ(operator_family_weight(t, kKickKey), 34);
  OperatorStats bad = record(100, 0, 10);
  bad.failures = 100;  // −48 − 24 − 72 + 64 → floored at 4
  // The sum is -80, and the floor of 4 keeps the weight positive, so a total over families cannot
  // fall to zero or below.
  t[kExactKey] = bad;
  EXPECT_EQ(operator_family_weight(t, kExactKey), 4);
}

TEST(LedgerScore, BaseAndFloor) {
  OperatorLedger l;
  EXPECT_EQ(operator_ledger_family_score(l, kRandomKey, false), 48);
  // The flag adds 30 to the base of 48.
  EXPECT_EQ(operator_ledger_family_score(l, kRandomKey, true), 78);
  EXPECT_EQ(operator_ledger_family_score(l, OperatorKey::of(OperatorFamilyTag::Adapter, 2), false), 70);
  l.recent[kSeedKey] = LedgerEntry{2, 2, 0, 0, 0};  // 24 + 24 + 12
  EXPECT_EQ(operator_ledger_family_score(l, kSeedKey, false), 60);
  // With nothing but the first count set to 10, the score falls back to the seed base of 24; the
  // extra 24 and 12 of the previous entry are gone.
  l.recent[kSeedKey] = LedgerEntry{10, 0, 0, 0, 0};
  EXPECT_EQ(operator_ledger_family_score(l, kSeedKey, false), 24);
  EXPECT_GE(operator_ledger_family_score(l, kSeedKey, false), 8);
}

TEST(MovesByClass, Table) {
  struct Row {
    std::uint8_t k;
    std::uint64_t x, moves;
  };
  // Class 0 gives one move whatever x is. Class 2 doubles x and holds it within 4 to 7, so 3 gives
  // 6 and 9 gives 7. Class 3 takes four times x, at least 8, and saturates at the largest value
  // instead of wrapping.
  for (const Row& r : {Row{0, 9, 1}, Row{1, 2, 2}, Row{1, 3, 3}, Row{2, 0, 4}, Row{2, 2, 4}, Row{2, 3, 6}, Row{2, 9, 7},
                       Row{3, 1, 8}, Row{3, 5, 20}, Row{3, kU64Max, kU64Max}}) {
    SCOPED_TRACE(testing::Message() << int(r.k) << " " << r.x);
    EXPECT_EQ(operator_moves_by_class(r.k, r.x), r.moves);
  }
}

TEST(SampleMedian, UpperMedian) {
  SampleRing ring;
  EXPECT_FALSE(sample_ring_median(ring).has_value());
  // Sorted, the values are 10, 20, 30, 40, and an even count takes the higher of the two middle
  // ones. An empty ring has no median, which differs from a median of 0.
  ring.values = {40, 10, 30, 20};
  EXPECT_EQ(sample_ring_median(ring), 30u);
}

// Tables in which each family has enough evidence to skip exploration, with a given weight.
OperatorStatsTables tables_with_weights(std::vector<std::pair<OperatorKey, std::uint64_t>> rows) {
  OperatorStatsTables t;
  for (auto [key, weight] : rows) {
    // 18 outcomes, so 18 × improved / 18 adds exactly `improved` to the bias.
    OperatorStats r = record(10, 10, 18);
    // The weight of an unknown family includes the bonus of 48, which a filled record no longer
    // gets. Subtracting it leaves the plain base, for example 120 - 48 = 72 for Local.
    const std::int64_t bias = operator_family_weight({}, key) - 48;
    // For a weight of 200 on Local this stores 200 - 72 = 128. The requested weight must exceed
    // the base: a smaller one would turn negative and wrap in the cast.
    r.improved = static_cast<std::uint64_t>(static_cast<std::int64_t>(weight) - bias);
    t.recent_by_kind[key] = r;
  }
  return t;
}

// All three families are unexplored, so they take one slot each in list order, not by weight:
// Guided weighs more than Local but comes second. Two slots leave none for Kick.
TEST(PlanIteration, ExplorationFirst) {
  OperatorStatsTables t;
  const OperatorKey fams[] = {kLocalKey, kGuidedKey, kKickKey};
  PlanRequest req;
  req.slots = 2;
  const auto plan = operator_budget_plan_iteration(t, fams, req);
  ASSERT_EQ(plan.size(), 2u);
  EXPECT_EQ(plan[0].op, kLocalKey);
  EXPECT_EQ(plan[1].op, kGuidedKey);
  EXPECT_EQ(plan[0].slots, 1u);
  EXPECT_TRUE(operator_budget_plan_iteration(t, {}, req).empty());
  req.slots = 0;
  EXPECT_TRUE(operator_budget_plan_iteration(t, fams, req).empty());
}

// Whole shares are handed out first and the leftover slot goes to the largest remainder. For 200 :
// 120, 10 × 200 / 320 is 6 and 10 × 120 / 320 is 3 with the larger remainder, so the split is 6
// and 4. Equal remainders in the second row favour Local.
TEST(PlanIteration, LargestRemainderShares) {
  struct Row {
    std::uint64_t w0, w1, s0, s1;
  };
  // The ratios 100 : 60 and 120 : 40, doubled (remainders 80 and 240; 80 and 80).
  for (const Row& r : {Row{200, 120, 6, 4}, Row{240, 80, 8, 2}}) {
    SCOPED_TRACE(r.w0);
    OperatorStatsTables t = tables_with_weights({{kLocalKey, r.w0}, {kKickKey, r.w1}});
    // Confirms that the built records really yield the intended weights; otherwise a wrong share
    // could come from the setup.
    ASSERT_EQ(operator_family_weight(t.recent_by_kind, kLocalKey), static_cast<std::int64_t>(r.w0));
    ASSERT_EQ(operator_family_weight(t.recent_by_kind, kKickKey), static_cast<std::int64_t>(r.w1));
    const OperatorKey fams[] = {kLocalKey, kKickKey};
    PlanRequest req;
    req.slots = 10;
    const auto plan = operator_budget_plan_iteration(t, fams, req);
    ASSERT_EQ(plan.size(), 2u);
    EXPECT_EQ(plan[0].slots, r.s0);
    EXPECT_EQ(plan[1].slots, r.s1);
  }
}

TEST(PlanIteration, CapRedistributesAndSlotsAlwaysSum) {
  OperatorStatsTables t = tables_with_weights({{kLocalKey, 400}, {kKickKey, 100}, {kSeedKey, 100}});
  const OperatorKey fams[] = {kLocalKey, kKickKey, kSeedKey};
  PlanRequest req;
  req.slots = 10;
  // Uncapped, Local would be due 10 × 400 / 600, more than 6 slots. The cap holds it at 5, and the
  // surplus passes to the other two.
  req.cap_ppm = 500000;  // cap max(5, 4) = 5
  auto plan = operator_budget_plan_iteration(t, fams, req);
  ASSERT_EQ(plan.size(), 3u);
  EXPECT_EQ(plan[0].slots, 5u);
  EXPECT_EQ(plan[1].slots + plan[2].slots, 5u);
  // The cap cannot drop below the slots divided by the families, rounded up, because smaller caps
  // could not place every slot: 3 × 4 covers 10, 3 × 3 does not.
  req.cap_ppm = 0;  // read as 1 ppm: the cap falls back to ⌈10 / 3⌉ = 4
  plan = operator_budget_plan_iteration(t, fams, req);
  EXPECT_EQ(plan[0].slots, 4u);
  // Slot sums over many shapes.
  for (std::uint64_t slots = 1; slots < 40; ++slots) {
    for (std::uint32_t cap : {0u, 1u, 300000u, 999999u, 1000000u}) {
      req.slots = slots;
      req.cap_ppm = cap;
      std::uint64_t sum = 0;
      for (const auto& e : operator_budget_plan_iteration(t, fams, req)) {
        // With one or two slots for three families, a family that gets nothing must be left out of
        // the plan, not listed with 0.
        EXPECT_GE(e.slots, 1u);
        sum += e.slots;
      }
      EXPECT_EQ(sum, slots);
    }
  }
}

TEST(PlanIteration, MoveRoutes) {
  OperatorStatsTables t = tables_with_weights({{kLocalKey, 100}, {kGuidedKey, 100}});
  // Five is the smallest count that passes the threshold: 5000000 / 18 = 277777, while four would
  // give 222222.
  t.recent_by_kind[kLocalKey].beat_reference = 5;  // ρ = 5 × 10^6 / 18 ≥ 250000
  const OperatorKey fams[] = {kLocalKey, kGuidedKey};
  PlanRequest req;
  req.slots = 4;
  req.base_moves = 3;
  req.bonus_count = 17;
  auto plan = operator_budget_plan_iteration(t, fams, req);
  ASSERT_EQ(plan.size(), 2u);
  // Both families get the base of 3 plus 2 from the bonus count; the further two moves go to Local
  // alone.
  EXPECT_EQ(plan[0].moves, 3u + 2 + 1 + 1);  // default route
  EXPECT_EQ(plan[1].moves, 3u + 2);          // Guided, ρ 0
  EXPECT_FALSE(plan[0].target.has_value());

  // Score route: class 2 scores best.
  t.recent_by_kind_class[KindClassKey{kLocalKey, 2}] = record(1, 1, 1, 1, 1);
  // From here the moves come from the chosen class: class 2 with base 3 gives 6, and class 0 gives
  // 1.
  req.class_by_score = true;
  plan = operator_budget_plan_iteration(t, fams, req);
  EXPECT_EQ(plan[0].moves, operator_moves_by_class(2, 3));
  EXPECT_EQ(plan[1].moves, operator_moves_by_class(0, 3));  // all 16: lowest class

  // Sample route: target = median × scale, nearest class median.
  req.use_samples = true;
  req.move_count = 2;  // class 1
  req.sample_scale = 2;
  // A move count of 2 files these samples under class 1, the class of the request, so their median
  // sets the target.
  for (std::uint64_t s : {10, 20, 30}) operator_budget_record_sample(t, kLocalKey, 2, s);  // median 20 → T 40
  operator_budget_record_sample(t, kLocalKey, 8, 41);  // class 3 median 41, nearest
  operator_budget_record_sample(t, kLocalKey, 0, 39);  // class 0 median 39, as near, same score: higher class wins
  plan = operator_budget_plan_iteration(t, fams, req);
  ASSERT_TRUE(plan[0].target.has_value());
  EXPECT_EQ(*plan[0].target, 40u);
  // This route passes the request's move count of 2, not the base of 3, so class 3 gives 4 × 2 = 8
  // moves.
  EXPECT_EQ(plan[0].moves, operator_moves_by_class(3, 2));
  EXPECT_FALSE(plan[1].target.has_value());  // Guided has no samples: score route
}

TEST(SelectFamilies, RotationAndProportions) {
  OperatorLedger l;
  const OperatorKey keys[] = {kSeedKey, kGuidedKey, kLocalKey, kRandomKey, kKickKey};
  // Fewer slots than keys means picking slot by slot. Most slots take the best score, and those
  // where rotation plus slot index is 3 mod 4 go to a key taken in turn, so weak families still
  // get tried.
  auto out = operator_budget_select_families(l, keys, 2, false);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], kKickKey);  // best base score 92
  EXPECT_EQ(out[1], kKickKey);
  // The counter advances by the number of slots, which makes the next call start at 2 and reach a
  // turn slot at index 1.
  EXPECT_EQ(l.rotation.load(), 2u);
  out = operator_budget_select_families(l, keys, 2, false);  // r = 2: slot 1 has (3 mod 4) = 3
  EXPECT_EQ(out[0], kKickKey);
  EXPECT_EQ(out[1], keys[0]);

  const OperatorKey two[] = {kSeedKey, kGuidedKey};
  // Seed wins the last slot with the larger remainder, 72 against 32. The list groups equal keys
  // in the order they were passed.
  out = operator_budget_select_families(l, two, 5, false);
  ASSERT_EQ(out.size(), 5u);
  // One each, then 3 by 24 : 80 (shares 0 and 2, remainders 72 and 32): Seed 2, Guided 3.
  EXPECT_EQ(out, (OperatorKeyList{kSeedKey, kSeedKey, kGuidedKey, kGuidedKey, kGuidedKey}));
  EXPECT_TRUE(operator_budget_select_families(l, two, 0, false).empty());
  // Exactly the requested number of slots, every key listed at least once when slots ≥ keys.
  l.recent[kLocalKey] = LedgerEntry{10, 9, 9, 9, 9};
  // The range crosses from fewer slots than keys to more, so both ways of choosing must return the
  // exact size. The uneven ledger entry for Local must not crowd out another key.
  for (std::uint64_t slots = 1; slots <= 24; ++slots) {
    SCOPED_TRACE(slots);
    const auto got = operator_budget_select_families(l, keys, slots, true);
    ASSERT_EQ(got.size(), slots);
    if (slots >= 5) {
      for (OperatorKey k : keys) EXPECT_GE(std::count(got.begin(), got.end(), k), 1);
    }
  }
  // Without keys there is nothing to pick from, so the result is empty although three slots were
  // requested.
  EXPECT_TRUE(operator_budget_select_families(l, {}, 3, false).empty());
}

}  // namespace
}  // namespace refined_engine
