// Policies of an instance whose runs, selection and learning differ from the engine's defaults:
// worker runs handed back in run order, the recency priority taken as signed, every event list
// handed to the learning model, guided outcome counts only for candidates with guidance, and a
// migrated band that keeps the donor's best only by rank.
#include <gtest/gtest.h>

#include "toy_problem.hpp"

namespace {

using refined_engine::EngineCandidate;
using refined_engine::EngineRun;
using refined_engine::LearningModel;
using refined_engine::LearningSource;
using State = toy::PermutationProblem::State;

struct RunOrdered : toy::PermutationProblem {
  static constexpr bool run_results_by_run_index = true;
};
struct SignedRecency : toy::PermutationProblem {
  static constexpr bool recency_bonus_signed = true;
};
struct FeedsEveryList : toy::PermutationProblem {
  static constexpr bool learning_feeds_empty_lists = true;
};
struct CountsNeedGuidance : toy::PermutationProblem {
  static constexpr bool outcome_counts_need_guidance = true;
};
struct MigratesByRank : toy::PermutationProblem {
  static constexpr bool migration_band_by_rank = true;
};

template <class P>
EngineRun<P> run_of(const P& p, refined_engine::EngineConfig cfg, const std::vector<State>& states) {
  return refined_engine::engine_run_setup(p, states, refined_engine::engine_normalize_config(cfg), 0,
                                          refined_engine::EngineClock::now(), 777, nullptr);
}

template <class P>
EngineCandidate<P> candidate_of(const P& p, State s, std::optional<std::uint64_t> parent) {
  EngineCandidate<P> c{};
  c.source_state_id = 1;
  if (parent) {
    refined_engine::CandidateOrigin<toy::Eval> o;
    o.parent_evaluation = toy::Eval{*parent};
    o.raw_evaluation = p.evaluate(s);
    o.operator_key = refined_engine::kGuidedKey;
    o.origin_code = 6;
    c.origin = o;
  }
  c.state = std::move(s);
  return c;
}

// Four runs on two threads, where runs 1 and 2 tie with different states: by default the bucket
// order (0, 2, 1, 3) gives the tie to run 2; in run order it goes to run 1, as on one thread.
TEST(InstancePolicies, WorkerRunsComeBackInRunOrder) {
  auto config = [] {
    auto cfg = toy::base_config();
    cfg.run_count = 4;
    cfg.iterations_per_run = 2;
    cfg.seed = 7;
    cfg.population_size = 2;
    cfg.first_batch_size = 1;
    cfg.later_batch_size = 1;
    cfg.worker_limit = 2;
    return cfg;
  };
  const std::vector<State> starts{toy::reversed(10)};
  std::vector<refined_engine::EngineEntry<toy::PermutationProblem>> alone;
  {
    toy::PermutationProblem p;
    p.n = 10;
    const auto n = refined_engine::engine_normalize_config(config());
    for (std::uint64_t i = 0; i < 4; ++i) {
      auto run = refined_engine::engine_run_setup(p, starts, n, i, refined_engine::EngineClock::now(),
                                                  refined_engine::engine_run_seed(n.seed, i), nullptr);
      refined_engine::engine_run_loop(run, p, n.iterations_per_run);
      alone.push_back(refined_engine::engine_run_finish(std::move(run), p).best);
    }
  }
  ASSERT_EQ(alone[1].evaluation, alone[2].evaluation);
  ASSERT_NE(alone[1].state, alone[2].state);
  ASSERT_GT(alone[0].evaluation.inversions, alone[1].evaluation.inversions);
  ASSERT_GT(alone[3].evaluation.inversions, alone[1].evaluation.inversions);
  for (std::uint8_t mode : {std::uint8_t{0}, std::uint8_t{1}}) {
    SCOPED_TRACE(static_cast<int>(mode));
    RunOrdered ordered;
    ordered.n = 10;
    toy::PermutationProblem plain;
    plain.n = 10;
    auto cfg = config();
    cfg.parallel_mode = mode;
    auto a = refined_engine::engine_run_seeds(ordered, starts, cfg);
    auto b = refined_engine::engine_run_seeds(plain, starts, cfg);
    ASSERT_TRUE(a.has_value());
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(a->best.state, alone[1].state);
    EXPECT_EQ(b->best.state, alone[mode == 0 ? 1 : 2].state);
  }
}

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
  list.push_back(candidate_of(p, penalised, std::nullopt));
  list.push_back(candidate_of(p, other, std::nullopt));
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
  EngineRun<P> run = run_of(p, cfg, {toy::reversed(6)});
  run.learning.significant_sources = 0;
  run.learning.role_baselines[0] = refined_engine::OutcomeCounts{8192, 8192, 0};
  EXPECT_TRUE(refined_engine::learning_is_throttled(run.learning));
  const std::uint64_t before = run.learning.throttled_batches;
  std::vector<EngineCandidate<P>> batch;
  for (std::uint16_t k = 0; k < 3; ++k) {
    State s{0, 1, 2, 3, 4, 5};
    std::swap(s[k], s[k + 1]);
    batch.push_back(candidate_of(p, s, std::nullopt));  // no origin, no events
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
  EngineRun<P> run = run_of(p, cfg, {toy::reversed(8)});
  const std::uint64_t before = run.stats.operator_block.window_outcomes;
  std::vector<EngineCandidate<P>> batch;
  batch.push_back(candidate_of(p, toy::with_inversions(8, 2), 6));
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
  EngineRun<P> donor = run_of(p, cfg, {toy::reversed(6)});
  donor.population.clear();
  for (std::uint16_t i = 0; i < 4; ++i) {
    State s{0, 1, 2, 3, 4, 5};
    std::swap(s[i], s[i + 1]);  // one inversion each
    donor.population.push_back(refined_engine::engine_candidate_identity(p, s, cfg.key_depth, i));
  }
  donor.best = refined_engine::engine_candidate_identity(p, State{0, 1, 2, 3, 5, 4}, cfg.key_depth, 9);
  EngineRun<P> target = run_of(p, cfg, {toy::reversed(6)});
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

}  // namespace
