// Policies of an instance whose selection, learning and migration differ from the engine's
// defaults: the recency priority taken as signed, every event list handed to the learning model,
// guided outcome counts only for candidates with guidance, and a migrated band that keeps the
// donor's best only by rank. (Worker runs in run order: seeds_test.cpp.)
#include <gtest/gtest.h>

#include <array>

#include "toy_problem.hpp"

namespace {

using refined_engine::EngineCandidate;
using refined_engine::EngineRun;
using refined_engine::LearningModel;
using refined_engine::LearningSource;
using State = toy::PermutationProblem::State;

struct SignedRecency : toy::PermutationProblem {
  static constexpr refined_engine::EnginePolicies policies{.recency_bonus_signed = true};
};
struct FeedsEveryList : toy::PermutationProblem {
  static constexpr refined_engine::EnginePolicies policies{.learning_feeds_empty_lists = true};
};
struct CountsNeedGuidance : toy::PermutationProblem {
  static constexpr refined_engine::EnginePolicies policies{.outcome_counts_need_guidance = true};
};
struct MigratesByRank : toy::PermutationProblem {
  static constexpr refined_engine::EnginePolicies policies{.migration_band_by_rank = true};
};
struct CurrentCountsNeedGuidance : toy::PermutationProblem {
  static constexpr refined_engine::EnginePolicies policies{.current_counts_need_guidance = true};
};

// A model that has recently penalised `id`, with enough evidence that its recency priority for
// selection lookups is negative.
LearningModel penalising(std::uint64_t id) {
  LearningModel m;
  m.mark_significant(LearningSource::commit);
  for (std::uint64_t k = 0; k < 19; ++k) m.recent_penalized.push_back(1000 + k);
  m.recent_penalized.push_back(id);  // position 20
  m.context_key_outcomes[refined_engine::ContextKey{LearningSource::commit, refined_engine::KeyRole::identity, id}] =
      refined_engine::OutcomeCounts{40, 0, 40};
  m.role_baselines[refined_engine::role_baseline_index(LearningSource::commit, refined_engine::KeyRole::identity)] =
      refined_engine::OutcomeCounts{20, 10, 10};
  return m;
}

// Two equal candidates, the first recently penalised: read unsigned its negative priority puts it
// on top of the novelty key; signed it falls behind the other.
template <class P>
State selected_of_two(const P& p) {
  const State penalised{1, 0, 2, 3}, other{0, 2, 1, 3};
  LearningModel m = penalising(p.state_fingerprint(penalised));
  EXPECT_LT(refined_engine::learning_recent_priority(m, LearningSource::commit, p.state_fingerprint(penalised)).priority,
            0);
  std::vector<EngineCandidate<P>> list;
  list.push_back(toy::candidate(p, penalised, std::nullopt));
  list.push_back(toy::candidate(p, other, std::nullopt));
  refined_engine::TabuSet tabu;
  refined_engine::EngineStats stats{};
  auto out = refined_engine::engine_select_candidates(p, std::move(list), 1, 2, nullptr, tabu, &m, stats);
  EXPECT_EQ(out.size(), 1u);
  return out.empty() ? State{} : out[0].state;
}

TEST(InstancePolicies, RecentlyPenalisedStateLosesNoveltyWhenSigned) {
  toy::PermutationProblem plain;
  SignedRecency signed_recency;
  plain.n = signed_recency.n = 4;
  EXPECT_EQ(selected_of_two(plain), (State{1, 0, 2, 3}));
  EXPECT_EQ(selected_of_two(signed_recency), (State{0, 2, 1, 3}));
  EXPECT_EQ(refined_engine::selection_learned_score_signed(-8, 2, false), 18);
}

// A throttled model counts every list it is handed; by default empty lists never reach it.
template <class P>
std::pair<std::uint64_t, std::uint64_t> throttled_calls(const P& p) {
  auto cfg = toy::base_config();
  cfg.learning = true;
  EngineRun<P> run = toy::make_run(p, cfg, {toy::reversed(6)});
  run.learning.significant_sources = 0;
  run.learning.role_baselines[0] = refined_engine::OutcomeCounts{8192, 8192, 0};
  EXPECT_TRUE(refined_engine::learning_is_throttled(run.learning));
  const std::uint64_t before = run.learning.throttled_batches;
  std::vector<EngineCandidate<P>> batch;
  for (std::uint16_t k = 0; k < 3; ++k) {
    State s{0, 1, 2, 3, 4, 5};
    std::swap(s[k], s[k + 1]);
    batch.push_back(toy::candidate(p, s, std::nullopt));  // no origin, no events
  }
  refined_engine::engine_resolve_outcomes(p, run, batch, 1);
  const std::uint64_t resolved = run.learning.throttled_batches - before;
  const std::uint64_t mid = run.learning.throttled_batches;
  (void)refined_engine::engine_band_admission(p, run, {}, 2);  // selection, rejected, kept: all empty
  return {resolved, run.learning.throttled_batches - mid};
}

TEST(InstancePolicies, EveryEventListReachesTheLearningModel) {
  toy::PermutationProblem plain;
  FeedsEveryList feeds;
  EXPECT_EQ(throttled_calls(plain), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
  EXPECT_EQ(throttled_calls(feeds), (std::pair<std::uint64_t, std::uint64_t>{3, 3}));
}

// An origin without guidance is counted in the guided outcome window only by default.
template <class P>
std::uint64_t guided_window_after_one(const P& p) {
  auto cfg = toy::base_config();
  EngineRun<P> run = toy::make_run(p, cfg, {toy::reversed(8)});
  const std::uint64_t before = run.stats.operator_block.window_outcomes;
  std::vector<EngineCandidate<P>> batch;
  batch.push_back(toy::candidate(p, toy::with_inversions(8, 2), 6));
  refined_engine::engine_resolve_outcomes(p, run, batch, 1);
  EXPECT_EQ(batch.size(), 1u);
  return run.stats.operator_block.window_outcomes - before;
}

TEST(InstancePolicies, GuidedOutcomeCountsNeedGuidance) {
  toy::PermutationProblem plain;
  CountsNeedGuidance strict;
  EXPECT_EQ(guided_window_after_one(plain), 1u);
  EXPECT_EQ(guided_window_after_one(strict), 0u);
}

// The donor's band is full of entries as good as its best and earlier in entry order: by default
// the re-seeded band still makes room for the best; by rank the best does not get a place.
template <class P>
bool migrated_band_holds_best(const P& p) {
  auto cfg = toy::base_config();
  cfg.population_size = 4;
  cfg.jitter = 0;
  EngineRun<P> donor = toy::make_run(p, cfg, {toy::reversed(6)});
  donor.population.clear();
  for (std::uint16_t i = 0; i < 4; ++i) {
    State s{0, 1, 2, 3, 4, 5};
    std::swap(s[i], s[i + 1]);  // one inversion each
    donor.population.push_back(refined_engine::engine_candidate_identity(p, s, cfg.key_depth, i));
  }
  donor.best = refined_engine::engine_candidate_identity(p, State{0, 1, 2, 3, 5, 4}, cfg.key_depth, 9);
  EngineRun<P> target = toy::make_run(p, cfg, {toy::reversed(6)});
  target.run_index = 1;
  refined_engine::engine_reseed_run(p, target, donor, 1, true);
  EXPECT_EQ(target.population.size(), 4u);
  EXPECT_EQ(target.best.state_id, donor.best.state_id);
  return std::any_of(target.population.begin(), target.population.end(),
                     [&](const auto& e) { return e.state_id == donor.best.state_id; });
}

TEST(InstancePolicies, MigratedBandKeepsTheBestOnlyByRank) {
  toy::PermutationProblem plain;
  MigratesByRank ranked;
  plain.n = ranked.n = 6;
  EXPECT_TRUE(migrated_band_holds_best(plain));
  EXPECT_FALSE(migrated_band_holds_best(ranked));
}

// Three candidates, each better than the last, become the current entry in turn: one without
// guidance, one with an unmarked and one with a marked guidance record. By default all three
// count as became-current and none as marked; with the policy only the two with guidance count,
// and the marked one also in the marked window.
template <class P>
std::array<std::uint64_t, 3> became_current_counts(const P& p) {
  auto cfg = toy::base_config();
  EngineRun<P> run = toy::make_run(p, cfg, {toy::reversed(8)});
  const auto& block = run.stats.operator_block;
  const std::array<std::uint64_t, 3> before{block.learned_total, block.window_learned, block.window_marked_learned};
  std::vector<EngineCandidate<P>> batch;
  for (std::size_t k : {6u, 3u, 1u}) batch.push_back(toy::candidate(p, toy::with_inversions(8, k), 6));
  batch[1].guidance = refined_engine::GuidanceRecord{};
  batch[2].guidance = refined_engine::GuidanceRecord{};
  batch[2].guidance->mark = true;
  refined_engine::engine_learn_after_batch(run, p, batch);
  EXPECT_EQ(run.best.state, batch[2].state) << "every candidate of the batch was better than the one before";
  return {block.learned_total - before[0], block.window_learned - before[1], block.window_marked_learned - before[2]};
}

TEST(InstancePolicies, BecameCurrentCountsNeedGuidance) {
  toy::PermutationProblem plain;
  CurrentCountsNeedGuidance strict;
  EXPECT_EQ(became_current_counts(plain), (std::array<std::uint64_t, 3>{3, 3, 0}));
  EXPECT_EQ(became_current_counts(strict), (std::array<std::uint64_t, 3>{2, 2, 1}));
}

}  // namespace
