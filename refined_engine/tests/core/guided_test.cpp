// Guided statistics: priors, weighted snapshots, step sizing and step reports.
#include <gtest/gtest.h>

#include "refined_engine/core.hpp"

namespace refined_engine {
namespace {

TEST(GuidedPriors, ScaledAtSetup) {
  PriorCounters p{};
  p[0] = 10;
  p[5] = 256;
  p[11] = 32;
  p[3] = 7;
  const PriorCounters s = engine_scale_prior_stats(p);
  // The largest tested counter, 256, comes down to 64 and the rest shrink in the same proportion,
  // rounded down: 32 gives 8, 10 gives 2 and 7 gives 1.
  EXPECT_EQ(s[5], 64u);
  EXPECT_EQ(s[11], 8u);
  EXPECT_EQ(s[0], 2u);
  EXPECT_EQ(s[3], 1u);
  PriorCounters small{};
  small[10] = 64;
  small[2] = 500;  // not one of the four tested counters
  // A tested maximum of 64 needs no scaling. The 500 at index 2 has no say in that decision, so
  // the array comes back unchanged.
  EXPECT_EQ(engine_scale_prior_stats(small), small);
}

TEST(GuidedSnapshot, PriorWeightFadesWithEvaluations) {
  struct Row {
    std::uint64_t evaluated, weight;
  };
  // The rows fit a weight of 64 that is halved once per full 256 evaluations: 700 holds two such
  // blocks and gives 16, 1600 holds six and gives 1, and from 1792, which is seven, the prior is
  // gone.
  for (const Row& r : {Row{0, 64}, Row{700, 16}, Row{1600, 1}, Row{1792, 0}, Row{100000, 0}}) {
    SCOPED_TRACE(r.evaluated);
    GuidedStats s;
    s.evaluated = r.evaluated;
    s.guided_prior[5] = 64;  // the largest prior equals 64: scaled to the weight exactly
    s.guided_prior[8] = 32;
    const GuidedStats snap = operator_stats_snapshot(s);
    // Prior 5 feeds both the total evaluations and the outcomes of the window, and prior 8 feeds
    // both admission counts. At weight 16 the 32 of prior 8 is scaled by 16 / 64 to 8, half the
    // weight.
    EXPECT_EQ(snap.evaluated, r.evaluated + r.weight);
    EXPECT_EQ(snap.window_outcomes, r.weight);
    EXPECT_EQ(snap.admitted_total, r.weight / 2);
    EXPECT_EQ(snap.window_admitted, r.weight / 2);
    // The snapshot has its priors cleared, because they are already mixed into the live counters
    // and would count twice if applied again.
    EXPECT_EQ(snap.guided_prior, PriorCounters{});
  }
}

TEST(GuidedSnapshot, EveryPriorLandsInItsFields) {
  GuidedStats s;
  // Each prior holds its index plus one, so an expected value of 6 below points to index 5. These
  // values are small enough to arrive unscaled.
  for (std::size_t k = 0; k < 16; ++k) s.guided_prior[k] = k + 1;
  const GuidedStats snap = operator_stats_snapshot(s);
  EXPECT_EQ(snap.guided_steps, 1u);
  EXPECT_EQ(snap.productive_steps, 2u);
  EXPECT_EQ(snap.flagged_steps, 3u);
  EXPECT_EQ(snap.steps_outcome_0_3, 4u);
  EXPECT_EQ(snap.steps_outcome_5, 5u);
  EXPECT_EQ(snap.evaluated, 6u);
  EXPECT_EQ(snap.window_improved, 7u);
  EXPECT_EQ(snap.beat_total, 8u);
  EXPECT_EQ(snap.window_admitted, 9u);
  EXPECT_EQ(snap.learned_total, 10u);
  EXPECT_EQ(snap.secondary_report_total, 11u);
  EXPECT_EQ(snap.window_marked_outcomes, 12u);
  EXPECT_EQ(snap.conditional_beat_total, 13u);
  EXPECT_EQ(snap.window_marked_beat, 14u);
  EXPECT_EQ(snap.summary_snapshots, 15u);
  EXPECT_EQ(snap.summary_skips, 16u);
  // No prior index feeds this counter, so it stays at its live value.
  EXPECT_EQ(snap.steps_outcome_4, 0u);
}

// Live statistics past the warm-up: 8 productive steps and a window of 64 outcomes.
GuidedStats warm(std::uint64_t admitted, std::uint64_t learned) {
  // Window and total counters get the same admissions but different bases, 64 outcomes against 200
  // evaluations, so the rate depends on which view is used.
  GuidedStats s;
  s.guided_steps = 8;
  s.evaluated = 200;
  s.window_outcomes = 64;
  s.window_admitted = admitted;
  s.window_learned = learned;
  s.admitted_total = admitted;
  s.learned_total = learned;
  return s;
}

// A count limit of 0 means no limit, not a limit of zero.
EngineConfig sizing_config(std::uint64_t factor = 8, std::uint64_t count_limit = 0) {
  EngineConfig c;
  c.guided_step_factor = factor;
  c.guided_count_limit = count_limit;
  return c;
}

TEST(GuidedStepSize, EmptyResults) {
  const EngineConfig c = sizing_config();
  // A request of 0 gives an empty size whatever the statistics say.
  EXPECT_EQ(guided_step_size_from_stats(c, warm(20, 0), 1, 0), GuidedStepSize{});
  EXPECT_EQ(guided_step_size_from_stats(c, warm(20, 0), 4, 5), GuidedStepSize{});
  GuidedStats failing = warm(20, 0);
  failing.guided_steps = 4;
  failing.steps_outcome_4 = 1;
  failing.steps_outcome_0_3 = 1;  // 2 of 4 steps: rate 500000
  EXPECT_EQ(guided_step_size_from_stats(c, failing, 1, 5), GuidedStepSize{});
  GuidedStats weak;
  weak.guided_steps = 8;
  weak.evaluated = 64;
  weak.admitted_total = 4;  // 62500
  EXPECT_EQ(guided_step_size_from_stats(c, weak, 1, 5), GuidedStepSize{});
}

TEST(GuidedStepSize, WarmUpKeepsTheRequest) {
  GuidedStats cold;
  cold.guided_steps = 3;
  cold.evaluated = 100;
  // The three values are count, budget and width. The requested 6 is kept and the budget is the
  // count times the factor, 6 * 8 = 48.
  EXPECT_EQ(guided_step_size_from_stats(sizing_config(), cold, 1, 6), (GuidedStepSize{6, 48, 6}));
}

TEST(GuidedStepSize, GrowShrinkAndLimits) {
  // Admission rate 312500 > 199999: grow.
  EXPECT_EQ(guided_step_size_from_stats(sizing_config(1), warm(20, 0), 2, 5).count, 6u);
  // Admission rate 93750 (above 74999, not above 199999): keep.
  EXPECT_EQ(guided_step_size_from_stats(sizing_config(1), warm(6, 0), 2, 5).count, 5u);
  // Total view with too few outcomes and nothing admitted nor learned: shrink.
  GuidedStats nothing;
  nothing.guided_steps = 8;
  nothing.evaluated = 40;
  // Shrinking halves the request and rounds up, so 5 becomes 3.
  EXPECT_EQ(guided_step_size_from_stats(sizing_config(1), nothing, 2, 5).count, 3u);
  // The limit is applied before the halving: 5 is cut to 4, then halved to 2. Halving first would
  // give 3, which already fits under the limit.
  EXPECT_EQ(guided_step_size_from_stats(sizing_config(1, 4), nothing, 2, 5).count, 2u);
  // Scaling mode 1 with a share below 1,000,000 keeps the count when it would grow.
  EngineConfig scaled = sizing_config(1);
  scaled.guided_count_scaling = true;
  scaled.guided_ppm = 500000;
  EXPECT_EQ(guided_step_size_from_stats(scaled, warm(20, 0), 1, 5).count, 5u);
  EXPECT_EQ(guided_step_size_from_stats(scaled, warm(20, 0), 2, 5).count, 6u);
}

// The limit must also hold after growth: a request of 5 under a limit of 5 would grow to 6. The
// three statistics cover the growing case, the keeping case and the warm-up.
TEST(GuidedStepSize, CountNeverExceedsTheCountLimit) {
  for (std::uint64_t limit : {1u, 2u, 5u, 6u, 9u}) {
    for (std::uint64_t a : {1u, 4u, 5u, 8u, 20u}) {
      SCOPED_TRACE(testing::Message() << "limit " << limit << " a " << a);
      for (const GuidedStats& s : {warm(20, 0), warm(6, 0), GuidedStats{}}) {
        const GuidedStepSize r = guided_step_size_from_stats(sizing_config(3, limit), s, 2, a);
        EXPECT_LE(r.count, limit);
        EXPECT_LE(r.width, r.count);
      }
    }
  }
}

TEST(GuidedStepSize, BudgetFloorFollowsAShrink) {
  EngineConfig c = sizing_config(1);
  c.guided_budget_floor = 100;
  GuidedStats nothing;
  nothing.guided_steps = 8;
  nothing.evaluated = 40;
  const GuidedStepSize r = guided_step_size_from_stats(c, nothing, 2, 8);
  EXPECT_EQ(r.count, 4u);
  // The budget floor shrinks in step with the count: 100 * 4 / 8 = 50, which beats the plain
  // budget of 4 * 1.
  EXPECT_EQ(r.budget, 50u);
  c.guided_step_factor = kU64Max;
  // The product 4 * kU64Max saturates. Wrapping around would give a slightly smaller number.
  EXPECT_EQ(guided_step_size_from_stats(c, nothing, 2, 8).budget, kU64Max);
  c.guided_width_limit = 3;
  // The width limit narrows the width to 3 while the count stays at 4.
  EXPECT_EQ(guided_step_size_from_stats(c, nothing, 2, 8).width, 3u);
}

TEST(GuidedStepSize, MarkedYieldComparisonShrinks) {
  GuidedStats s = warm(30, 0);
  s.window_outcomes = 100;
  s.window_marked_outcomes = 40;
  s.window_marked_admitted = 20;  // marked yield beats the unmarked one
  // Marked outcomes yield 20 of 40, the unmarked ones 10 of 60, so the request of 6 is halved.
  EXPECT_EQ(guided_step_size_from_stats(sizing_config(1), s, 2, 6).count, 3u);
  s.window_marked_admitted = 2;
  // Now marked outcomes yield 2 of 40 against 28 of 60. The shrink no longer applies, and the
  // overall rate of 30 in 100 is high enough to grow by one.
  EXPECT_EQ(guided_step_size_from_stats(sizing_config(1), s, 2, 6).count, 7u);
}

TEST(GuidedStepTiming, ReportsAndOutcomeCodes) {
  GuidedStats s;
  GuidedStepReport r;
  r.total = 11;
  r.report_counter_1 = 1;
  r.report_counter_3 = 0;
  r.flags = {1, 0, 1, 1};
  r.fifth_flag = 1;
  r.marked_count = 4;
  r.secondary_count = 2;
  // Reports the same step under each of the codes 0 to 6, so counters that ignore the code end at
  // 7 times their input. Candidates are passed for code 5 alone and the flag for code 2 alone. The
  // last two arguments are seconds and nanoseconds.
  for (std::uint8_t code = 0; code <= 6; ++code) engine_add_step_timing(s, code, r, code == 5 ? 3 : 0, code == 2, 1, 500);
  EXPECT_TRUE(s.guided_elapsed_ns == 7 * 1'000'000'500ULL);
  EXPECT_TRUE(s.step_report_total == 77);
  EXPECT_EQ(s.report_flag_counts, (FlagCounters{7, 0, 7, 7}));
  EXPECT_EQ(s.report_flag_count, 7u);
  EXPECT_EQ(s.marked_evaluated, 28u);
  EXPECT_EQ(s.secondary_report_total, 14u);
  EXPECT_EQ(s.step_candidates, 3u);
  EXPECT_EQ(s.productive_steps, 3u);
  EXPECT_EQ(s.productive_work_steps, 1u);
  EXPECT_EQ(s.flagged_steps, 1u);
  // Two of the seven codes share this counter, while codes 4, 5 and 6 each have their own.
  EXPECT_EQ(s.steps_outcome_0_3, 2u);
  EXPECT_EQ(s.steps_outcome_4, 1u);
  EXPECT_EQ(s.steps_outcome_5, 1u);
  EXPECT_EQ(s.steps_outcome_6, 1u);
}

TEST(CandidateEvents, ObserverCalledOnce) {
  struct Counter : EngineObserver {
    // The callback is const, so the recorded values have to be mutable. The stage starts at 9, so
    // the 1 expected below can come from the event alone.
    mutable int calls = 0;
    mutable std::uint8_t stage = 9;
    void on_candidate(const CandidateEvent& e) const override {
      ++calls;
      stage = e.stage;
    }
  };
  auto observer = std::make_shared<Counter>();
  CandidateEvent e;
  e.stage = 1;
  engine_emit_candidate_events(observer, e);
  // A null observer is allowed and means that nobody is told.
  engine_emit_candidate_events(nullptr, e);
  EXPECT_EQ(observer->calls, 1);
  EXPECT_EQ(observer->stage, 1);
}

}  // namespace
}  // namespace refined_engine
