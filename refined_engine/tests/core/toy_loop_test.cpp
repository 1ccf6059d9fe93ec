// The core's pieces composed the way a run loop uses them, over a toy problem (minimise the
// distance of an integer to a target). Equal seeds give equal records; other seeds differ.
#include <gtest/gtest.h>

#include "refined_engine/core.hpp"

namespace refined_engine {
namespace {

// Collects what one run writes to and returns it by value, so whole runs can be compared or merged
// afterwards. The loop in run_toy plans slots per operator, feeds each outcome to the budget, the
// ledger and the event list, and gives the events to the model once per iteration.
struct ToyRun {
  EngineStats stats;
  LearningModel model;
  OperatorBudget budget = operator_budget_new(16);
  BasinMemory basins = engine_new_identity_fifo(8);
  GainHistory gains;
  EliteKeyBounds elite;
};

// Distance to the target 1000, so 990 and 1010 both cost 10. The result is not negative, which the
// conversions to unsigned in run_toy rely on.
std::int64_t cost(std::int64_t x) { return x > 1000 ? x - 1000 : 1000 - x; }

ToyRun run_toy(std::uint64_t seed) {
  EngineConfig base;
  base.seed = seed;
  base.learning = true;
  base.jitter = 2;
  base.population_size = 4;
  const EngineConfig config = engine_diversify_run_config(engine_normalize_config(base), 0, 0, true);
  ToyRun run;
  // The limit has to be in place before the first event is recorded.
  run.model.entry_limit = config.learning_capacity;
  // Steps and bands come from this generator, seeded with the caller's seed and not with the one
  // in the diversified configuration.
  Xorshift64Star rng(seed);
  std::int64_t x = 0;
  RunClock clock;
  EngineConfig limited = config;
  // This limit sets the length of the run: iterations rises by one per pass, and the check stops
  // the loop at 120.
  limited.iteration_limit = 120;
  const auto describe = [](const std::int64_t& v, EliteDescriptor& out) { out.push_back(cost(v)); out.push_back(v % 7); };
  const OperatorKey families[] = {kLocalKey, kKickKey, kRandomKey};
  while (!engine_check_stop(clock, limited, run.stats)) {
    PlanRequest req;
    req.slots = 6;
    req.base_moves = 2;
    req.cap_ppm = config.plan_ppm;
    const auto plan = operator_budget_plan_iteration(run.budget.stats, families, req);
    // Plan and picks are both made before the slots run, from the statistics and ledger that
    // earlier iterations left behind.
    const auto picks = operator_budget_select_families(run.budget.ledger, families, 3, false);
    LearningEvents events;
    for (const PlanEntry& e : plan) {
      for (std::uint64_t s = 0; s < e.slots; ++s) {
        // With moves = 2 the remainder runs from 0 to 80 and the step from -20 to 60. The + 1
        // keeps the divisor above zero even for zero moves.
        const std::int64_t step = static_cast<std::int64_t>(rng.next() % (e.moves * 40 + 1)) - 20;
        const std::int64_t next = x + (e.op == kKickKey ? 3 * step : step);
        // The comparison is strict, so a step to equal cost is no improvement and leaves x where
        // it is.
        const bool improved = cost(next) < cost(x);
        // One application is recorded per slot, which is what the later check of 120 * 6 counts.
        operator_stats_record(run.budget.stats, e.op, 1, false, 100);
        operator_budget_record_sample(run.budget.stats, e.op, e.moves, static_cast<std::uint64_t>(cost(next)));
        CandidateView c;
        // The credited operator comes from the selected families, while kind keeps the planned
        // one; the two can differ.
        c.op = picks[s % picks.size()];
        c.kind = e.op;
        c.move_count = e.moves;
        c.eligible = true;
        // This is the second draw of the slot, after the step. Swapping the draws would change the
        // whole run for a given seed.
        c.first_band = static_cast<std::uint8_t>(rng.next() % 5);
        c.first_identity = static_cast<std::uint64_t>(x);
        c.second_identity = static_cast<std::uint64_t>(next);
        operator_budget_apply_outcome(run.budget, c);
        auto id = band_admission_admit(run.budget.admission, *c.first_band);
        EXPECT_TRUE(id.has_value());
        const OutcomeView o{improved, improved, c.first_identity, 0, static_cast<std::uint64_t>(next), 1};
        operator_stats_count_outcome(run.budget.stats, c, o);
        operator_ledger_record_outcome(run.budget.ledger, c.op, improved, improved);
        // Positive for a gain and negative for a loss: going from cost 50 to 40 pushes 10.
        operator_history_push(run.budget.history, cost(x) - cost(next));
        learning_events_push_outcome(events, static_cast<std::uint64_t>(next), 1, e.op, improved);
        events.push_back(MoveOutcome{static_cast<std::uint64_t>(step), e.op, improved});
        if (improved) {
          // Improving candidates give back the identity they were admitted under; the loop
          // releases none for the others.
          band_admission_release(run.budget.admission, *c.first_band, id ? std::optional<std::uint64_t>(*id) : std::nullopt);
          operator_budget_apply_batch(run.budget, c);
          const GainGrade g = engine_classify_gain(run.gains, true, cost(x) - cost(next));
          events.push_back(StepReward{static_cast<std::uint64_t>(next), std::nullopt, e.op, static_cast<std::uint8_t>(g)});
          if (!basin_memory_insert(run.basins, static_cast<std::uint64_t>(next))) {
            learning_forget_state(run.model, static_cast<std::uint64_t>(next));
          }
          elite_bounds_observe(run.elite, describe, next);
          // The position moves last, because the gain graded above is still measured from the old
          // x.
          x = next;
        }
      }
    }
    // The events of all slots go in as one record; the list is moved away and a new one is built
    // in the next pass.
    learning_record_event(run.model, std::move(events));
    run.stats.iterations += 1;
    run.stats.evaluations[kLaterKindEvaluations] += 6;
    // The counter has already been raised, so rounds end after iterations 4, 8 and so on, and the
    // last one falls on iteration 120.
    if (run.stats.iterations % 4 == 0) learning_end_round(run.model);
  }
  engine_count_run_entries(run.stats, run.model);
  engine_collect_run_report(run.stats, run.budget);
  return run;
}

TEST(ToyLoop, EqualSeedsGiveEqualRecords) {
  const ToyRun a = run_toy(77);
  const ToyRun b = run_toy(77);
  EXPECT_EQ(a.stats, b.stats);
  EXPECT_EQ(a.model, b.model);
  EXPECT_EQ(a.elite, b.elite);
  EXPECT_EQ(a.stats.iterations, 120u);
  EXPECT_EQ(a.stats.stop_count, 1u);
  EXPECT_EQ(a.stats.stops_by_reason[stop_reason_counter_index(EngineStopReason::IterationLimit)], 1u);
  EXPECT_GT(a.stats.report_by_kind.totals.applications, 0u);
  EXPECT_EQ(a.stats.report_by_kind.totals.applications, 120u * 6);
  EXPECT_GT(a.stats.learning_key_entries, 0u);
  // A neighbouring seed must lead to another model, or the equality above would also hold for a
  // run that ignored its seed.
  const ToyRun c = run_toy(78);
  EXPECT_FALSE(c.model == a.model);
}

TEST(ToyLoop, MergedRunsAddUp) {
  ToyRun a = run_toy(5);
  ToyRun b = run_toy(6);
  EngineStats total;
  // The sum is read before the merges, because they empty the records they are given.
  const std::uint64_t apps = a.stats.report_by_kind.totals.applications + b.stats.report_by_kind.totals.applications;
  engine_stats_merge(total, std::move(a.stats));
  engine_stats_merge(total, std::move(b.stats));
  EXPECT_EQ(total.iterations, 240u);
  EXPECT_EQ(total.stop_count, 2u);
  EXPECT_EQ(total.report_by_kind.totals.applications, apps);
  // Adding up the merged entries checks that entries and totals were merged consistently, not just
  // the totals.
  std::uint64_t by_entries = 0;
  for (const auto& [k, s] : total.report_by_kind.entries) by_entries += s.applications;
  EXPECT_EQ(by_entries, apps);
}

}  // namespace
}  // namespace refined_engine
