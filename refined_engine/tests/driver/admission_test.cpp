// Outcome resolution (band rule, status handling) and band admission of candidates.
#include <gtest/gtest.h>

#include <array>

#include "toy_problem.hpp"

namespace {

using refined_engine::engine_band_admission;
using refined_engine::engine_resolve_outcomes;
using ToyRun = refined_engine::EngineRun<toy::PermutationProblem>;

// A run with band thresholds (5, 10, 20, 40) and band level 1.
ToyRun banded_run(const toy::PermutationProblem& p, bool band_switch) {
  auto cfg = toy::base_config();
  cfg.band_admission = band_switch;
  ToyRun run = toy::make_run(p, cfg, {toy::reversed(8)});
  auto& h = run.budget.history;
  // The thresholds are set by hand and marked valid, so the band rule works from known numbers
  // without any recorded history.
  h.quartiles_valid = true;
  h.q25 = 5;
  h.q50 = 10;
  h.q75 = 20;
  h.q90 = 40;
  // At stage 1 a candidate is therefore measured against q25 = 5 first and against q50 = 10 if
  // that refuses it.
  run.budget.admission.level = 1;
  return run;
}

// [7, 6, 4, 0, 1, 2, 3, 5] has 17 inversions: 7 worse than a parent of 10.
toy::PermutationProblem::State seventeen() { return {7, 6, 4, 0, 1, 2, 3, 5}; }

TEST(ResolveOutcomes, BandRuleOfTheWorkedExample) {
  struct Row {
    const char* name;
    std::uint8_t stage;
    std::uint64_t counter_before;
    bool kept;
    std::optional<std::uint8_t> band;
    std::optional<bool> promoted;
  };
  const Row rows[] = {
      // Refused band 1 (7 > 5), tried for band 2 (7 <= 10): only the 8th promotion admits.
      {"counter turns to 1: removed", 1, 0, false, {}, {}},
      {"counter turns to 8: promoted", 1, 7, true, 2, true},
      // At stage 3 the rule starts one level higher and admits directly.
      {"stage 3 starts at band 2", 3, 0, true, 2, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    toy::PermutationProblem p;
    // Each row needs a new run, since resolving changes the sampling counter and the statistics.
    ToyRun run = banded_run(p, true);
    // The counter is raised before it is tested: from 0 it becomes 1 and refuses, from 7 it
    // becomes 8 and admits.
    run.budget.admission.sampling_counter = r.counter_before;
    std::vector<refined_engine::EngineCandidate<toy::PermutationProblem>> batch;
    batch.push_back(toy::candidate(p, seventeen(), 10));
    engine_resolve_outcomes(p, run, batch, r.stage);
    // A fatal check, because the lines below read batch[0], which does not exist in the row where
    // the candidate is removed.
    ASSERT_EQ(batch.size(), r.kept ? 1u : 0u);
    EXPECT_EQ(run.stats.band_rejections, r.kept ? 0u : 1u);
    if (r.kept) {
      EXPECT_EQ(batch[0].origin->band, r.band);
      EXPECT_EQ(batch[0].origin->promoted, r.promoted);
    }
    // Holds for removed and kept candidates alike: resolving copies the configured outcome
    // threshold into the admission state.
    EXPECT_EQ(run.budget.admission.threshold_ppm, run.config.outcome_ppm);
  }
}

TEST(ResolveOutcomes, BandSwitchOffRemovesNothingForBeingWorse) {
  toy::PermutationProblem p;
  ToyRun run = banded_run(p, false);
  std::vector<refined_engine::EngineCandidate<toy::PermutationProblem>> batch;
  // The same candidate, 17 against 10 at stage 1 with an untouched counter, is removed when the
  // band switch is on.
  batch.push_back(toy::candidate(p, seventeen(), 10));
  engine_resolve_outcomes(p, run, batch, 1);
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_FALSE(batch[0].origin->band.has_value());
  EXPECT_EQ(run.stats.band_rejections, 0u);
}

TEST(ResolveOutcomes, EqualToParentLosesItsBandButStays) {
  toy::PermutationProblem p;
  ToyRun run = banded_run(p, true);
  // A parent value of 17 equals the candidate's own 17 inversions, so it is worse by nothing and
  // needs no band.
  auto c = toy::candidate(p, seventeen(), 17);
  // Band, promotion mark and admission identity are filled in as if left from an earlier
  // resolution; all three have to be cleared together.
  c.origin->band = 1;
  c.origin->promoted = false;
  c.origin->admission = 42;
  std::vector<refined_engine::EngineCandidate<toy::PermutationProblem>> batch{c};
  engine_resolve_outcomes(p, run, batch, 1);
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_FALSE(batch[0].origin->band.has_value());
  EXPECT_FALSE(batch[0].origin->promoted.has_value());
  EXPECT_FALSE(batch[0].origin->admission.has_value());
}

TEST(ResolveOutcomes, StatusDecidesResolutionAndKeeping) {
  toy::PermutationProblem p;
  ToyRun run = banded_run(p, false);
  std::vector<refined_engine::EngineCandidate<toy::PermutationProblem>> batch;
  for (std::uint8_t status : {0, 1, 2}) {
    // The inversions are 2, 3 and 4, all better than the parent's 6, so the status alone decides
    // what happens.
    batch.push_back(toy::candidate(p, toy::with_inversions(8, 2 + status), 6));
    batch.back().status = status;
  }
  // A copy of the totals, because the run may already hold outcomes; the check below counts just
  // what this call adds.
  const auto ledger_before = run.budget.ledger.totals;
  engine_resolve_outcomes(p, run, batch, 1);
  ASSERT_EQ(batch.size(), 1u);  // status 1 resolved but not kept, status 2 neither
  EXPECT_EQ(batch[0].status, 0);
  std::uint64_t outcomes = 0;
  for (const auto& [k, e] : run.budget.ledger.totals) outcomes += e.outcomes;
  // Subtracting after the full sum keeps the unsigned value from going below zero.
  for (const auto& [k, e] : ledger_before) outcomes -= e.outcomes;
  // One outcome each for status 0 and status 1; status 2 adds none.
  EXPECT_EQ(outcomes, 2u);
}

TEST(ResolveOutcomes, WithoutLearningTheEventsStay) {
  toy::PermutationProblem p;
  ToyRun run = banded_run(p, false);
  std::vector<refined_engine::EngineCandidate<toy::PermutationProblem>> batch;
  batch.push_back(toy::candidate(p, toy::with_inversions(8, 2), 6));  // raw and final better
  engine_resolve_outcomes(p, run, batch, 1);
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(batch[0].events.size(), 2u);  // raw and final outcome events
  // The candidate improved from 6 to 2, yet no gain enters the window in this configuration.
  EXPECT_TRUE(run.improvement_window.gains.empty());
}

TEST(BandAdmission, EmptyCandidateListLetsTheEntriesCompeteAlone) {
  toy::PermutationProblem p;
  ToyRun run = banded_run(p, true);
  run.budget.admission.pending.insert(99);  // held by no entry: released at the end
  const auto before = run.population;
  auto res = engine_band_admission(p, run, {}, 2);
  ASSERT_EQ(res.population.size(), before.size());
  // Identities are compared position by position, so the order has to survive as well as the
  // members.
  for (std::size_t i = 0; i < before.size(); ++i)
    EXPECT_EQ(res.population[i].state_id, before[i].state_id);
  EXPECT_EQ(run.stats.entrants, 0u);
  EXPECT_EQ(run.stats.band_admissions, 0u);
  // Identity 99 was pending without an owner, so clearing it here shows that unheld identities do
  // not pile up.
  EXPECT_TRUE(run.budget.admission.pending.empty());
  // The update is counted even though no candidate entered.
  EXPECT_EQ(run.stats.population_updates, 1u);
}

TEST(BandAdmission, BandAdmittedEntrantGetsOneIdentity) {
  toy::PermutationProblem p;
  ToyRun run = banded_run(p, true);
  auto c = toy::candidate(p, toy::with_inversions(8, 3), 5);
  // The band is set directly because engine_resolve_outcomes, which would assign it, is not called
  // here.
  c.origin->band = 2;
  c.origin->promoted = true;
  std::vector<refined_engine::EngineCandidate<toy::PermutationProblem>> cands{c};
  auto res = engine_band_admission(p, run, std::move(cands), 2);
  EXPECT_EQ(run.stats.entrants, 1u);
  EXPECT_EQ(run.stats.band_admissions, 1u);
  EXPECT_EQ(run.stats.band_promotions, 1u);
  // Entry statistics are keyed by the fingerprint of the state, so a freshly built equal
  // permutation finds the entry.
  const auto id = p.state_fingerprint(toy::with_inversions(8, 3));
  ASSERT_TRUE(res.entry_stats.contains(id));
  const auto admission = res.entry_stats.at(id).admission;
  ASSERT_TRUE(admission.has_value());
  // The identity stays pending because an entry still holds it.
  EXPECT_TRUE(run.budget.admission.pending.contains(*admission));
  // Admitted again as a population entry, it is not counted a second time.
  run.population = res.population;
  // Admission returns its result without installing it, so the caller has to store both population
  // and entry statistics before the next call. Without the statistics the entry would lose the
  // identity checked below.
  run.entry_stats = res.entry_stats;
  auto again = engine_band_admission(p, run, {}, 2);
  EXPECT_EQ(run.stats.band_admissions, 1u);
  EXPECT_EQ(again.entry_stats.at(id).admission, admission);
}

// A move record's predicted gain (its fourth word) is compared with the step's and the final
// outcome; a record without a prediction counts nothing.
TEST(ResolveOutcomes, PredictedGainCounters) {
  struct Row {
    const char* name;
    std::int64_t gain;
    bool improves;
    std::array<std::uint64_t, 8> want;  // moves, positive, agree/disagree step, agree/disagree final, +not, -improved
  };
  // A predicted gain of 5 that turns out worse disagrees with the step and the final outcome and
  // also counts as positive but not improved. A predicted loss of 2 that improves disagrees twice
  // as well, but lands in the last counter. A gain of 0 counts as no prediction.
  const Row rows[] = {
      {"gain predicted, improved", 5, true, {1, 1, 1, 0, 1, 0, 0, 0}},
      {"gain predicted, worse", 5, false, {1, 1, 0, 1, 0, 1, 1, 0}},
      {"loss predicted, improved", -2, true, {1, 0, 0, 1, 0, 1, 0, 1}},
      {"no prediction", 0, true, {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    toy::PermutationProblem p;
    // With the band switch off the worse candidate is not removed by the band rule, so its row
    // depends on the prediction alone.
    ToyRun run = banded_run(p, false);
    std::vector<refined_engine::EngineCandidate<toy::PermutationProblem>> batch;
    // Against a parent of 10, 3 inversions improve and 17 are worse.
    batch.push_back(toy::candidate(p, r.improves ? toy::with_inversions(8, 3) : seventeen(), 10));
    refined_engine::GuidanceRecord record;
    // The word is unsigned, so -2 is stored as 2^64 - 2 and has to be read back as a signed number
    // to count as a loss.
    record.g[3] = static_cast<std::uint64_t>(r.gain);
    batch[0].guidance = record;
    engine_resolve_outcomes(p, run, batch, 1);
    const auto& st = run.stats;
    // The order of the counters here must match the order of want; a swapped pair would compare
    // the wrong figures.
    EXPECT_EQ((std::array<std::uint64_t, 8>{st.predicted_moves, st.predicted_positive, st.predicted_agree_step,
                                            st.predicted_disagree_step, st.predicted_agree_final,
                                            st.predicted_disagree_final, st.predicted_positive_not_improved,
                                            st.predicted_non_positive_improved}),
              r.want);
  }
}

// An admission of a candidate whose move record carries the mark counts in the marked window.
TEST(BandAdmission, MarkedMoveRecordCountsInTheMarkedWindow) {
  for (const bool mark : {false, true}) {
    SCOPED_TRACE(mark);
    toy::PermutationProblem p;
    ToyRun run = banded_run(p, true);
    auto c = toy::candidate(p, toy::with_inversions(8, 3), 5);
    c.origin->band = 2;
    c.origin->promoted = true;
    // The record must exist before its mark can be set through the pointer syntax on the next
    // line.
    c.guidance = refined_engine::GuidanceRecord{};
    c.guidance->mark = mark;
    std::vector<refined_engine::EngineCandidate<toy::PermutationProblem>> cands{c};
    (void)engine_band_admission(p, run, std::move(cands), 2);
    // The general window counts the admission with or without the mark, so the marked window holds
    // a subset of it.
    EXPECT_EQ(run.stats.operator_block.window_admitted, 1u);
    EXPECT_EQ(run.stats.operator_block.window_marked_admitted, mark ? 1u : 0u);
  }
}

TEST(BandAdmission, PopulationIsCutToCapacityInEntryOrder) {
  toy::PermutationProblem p;
  ToyRun run = banded_run(p, false);
  std::vector<refined_engine::EngineCandidate<toy::PermutationProblem>> cands;
  // Six distinct candidates with 1 to 6 inversions, all better than their parent's 7, compete for
  // the places.
  for (std::size_t k = 1; k <= 6; ++k) cands.push_back(toy::candidate(p, toy::with_inversions(8, k), 7));
  auto res = engine_band_admission(p, run, std::move(cands), 2);
  ASSERT_EQ(res.population.size(), run.config.population_size);
  for (std::size_t i = 1; i < res.population.size(); ++i)
    EXPECT_LE(res.population[i - 1].evaluation.inversions, res.population[i].evaluation.inversions);
  // The best candidate has to survive the cut and come first; order alone would also hold if the
  // wrong end had been dropped.
  EXPECT_EQ(res.population[0].evaluation.inversions, 1u);
}

}  // namespace
