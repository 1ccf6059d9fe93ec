// Candidate batches: duplicates, limits, worker buckets and result order, staged steps.
#include <gtest/gtest.h>

#include "toy_problem.hpp"

namespace {

using refined_engine::BatchArgs;
using refined_engine::EngineStopReason;
using refined_engine::engine_candidate_batch;
using State = toy::PermutationProblem::State;

std::vector<refined_engine::EngineCandidate<toy::PermutationProblem>> distinct(
    const toy::PermutationProblem& p, std::size_t count) {
  std::vector<refined_engine::EngineCandidate<toy::PermutationProblem>> out;
  for (std::size_t k = 1; k <= count; ++k) out.push_back(toy::candidate(p, toy::with_inversions(8, k)));
  return out;
}

TEST(CandidateBatch, EmptyListChangesNothing) {
  toy::PermutationProblem p;
  auto run = toy::make_run(p, toy::base_config(), {toy::reversed(8)});
  const auto rng = run.rng.state;
  const auto stats = run.stats;
  EXPECT_TRUE(engine_candidate_batch(p, run, {}, BatchArgs{1, 4, {}}).empty());
  EXPECT_EQ(run.rng.state, rng);
  EXPECT_EQ(run.stats, stats);
}

TEST(CandidateBatch, DuplicatesAreDroppedBeforeAnyWork) {
  toy::PermutationProblem p;
  auto run = toy::make_run(p, toy::base_config(), {toy::reversed(8)});
  std::vector<refined_engine::EngineCandidate<toy::PermutationProblem>> list;
  for (int k = 0; k < 4; ++k) list.push_back(toy::candidate(p, toy::with_inversions(8, 5)));
  const auto before = run.stats.duplicate_states;
  auto out = engine_candidate_batch(p, run, std::move(list), BatchArgs{1, 4, {}});
  EXPECT_EQ(out.size(), 1u);
  EXPECT_EQ(run.stats.duplicate_states - before, 3u);
  EXPECT_EQ(run.stats.candidate_evaluations, 1u);
}

TEST(CandidateBatch, CandidateLimitCutsThenStopsOnce) {
  toy::PermutationProblem p;
  auto cfg = toy::base_config();
  cfg.candidate_limit = 10;
  auto run = toy::make_run(p, cfg, {toy::reversed(8)});
  run.stats.candidate_evaluations = 7;
  auto out = engine_candidate_batch(p, run, distinct(p, 5), BatchArgs{1, 0, {}});
  ASSERT_EQ(out.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(out[k].state, toy::with_inversions(8, k + 1));
  EXPECT_EQ(run.stats.candidate_evaluations, 10u);
  EXPECT_EQ(run.clock.stopped, 0);
  for (int k = 0; k < 2; ++k) {
    EXPECT_TRUE(engine_candidate_batch(p, run, distinct(p, 5), BatchArgs{1, 4, {}}).empty());
  }
  EXPECT_EQ(run.clock.stopped, 1);
  EXPECT_EQ(run.stats.stop_count, 1u);
  EXPECT_EQ(run.stats.stops_by_reason[refined_engine::stop_reason_counter_index(
                EngineStopReason::IterationLimit)],
            1u);
}

// The candidate limit counts evaluated candidates, never iterations, and a batch never tests the
// iteration limit: a run past both iteration counts still evaluates while its candidates stay
// below the candidate limit.
TEST(CandidateBatch, CandidateLimitIgnoresTheIterationCount) {
  toy::PermutationProblem p;
  auto cfg = toy::base_config();
  cfg.candidate_limit = 3;
  cfg.iteration_limit = 2;
  auto run = toy::make_run(p, cfg, {toy::reversed(8)});
  run.stats.iterations = 5;
  auto out = engine_candidate_batch(p, run, distinct(p, 5), BatchArgs{1, 0, {}});
  EXPECT_EQ(out.size(), 3u);
  EXPECT_EQ(run.stats.candidate_evaluations, 3u);
  EXPECT_EQ(run.clock.stopped, 0);
}

TEST(CandidateBatch, EvaluationBudgetSpreadsTheRest) {
  toy::PermutationProblem p;
  auto cfg = toy::base_config();
  cfg.evaluation_budget = 100;
  auto run = toy::make_run(p, cfg, {toy::reversed(8)});
  run.stats.evaluations = {98, 0, 0};
  auto out = engine_candidate_batch(p, run, distinct(p, 5), BatchArgs{1, 4, {}});
  // Two candidates kept, allowance max(1, 2 / 2) = 1 each: the toy spends exactly its budget.
  EXPECT_EQ(out.size(), 2u);
  EXPECT_EQ(refined_engine::evaluations_spent(run.stats), 100u);
  EXPECT_EQ(run.stats.improve_overruns, 0u);
}

TEST(CandidateBatch, WorkersReturnResultsInBatchOrder) {
  for (std::uint64_t workers : {1ULL, 2ULL, 3ULL}) {
    SCOPED_TRACE(workers);
    toy::PermutationProblem p;
    auto cfg = toy::base_config();
    cfg.parallel_mode = 2;
    cfg.worker_limit = workers;
    auto run = toy::make_run(p, cfg, {toy::reversed(8)});
    // Effort 0: the toy improves nothing, so every state comes back as given.
    auto out = engine_candidate_batch(p, run, distinct(p, 5), BatchArgs{1, 0, {}});
    ASSERT_EQ(out.size(), 5u);
    for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(out[k].state, toy::with_inversions(8, k + 1));
    EXPECT_EQ(run.stats.parallel_batches, workers >= 2 ? 1u : 0u);
    EXPECT_EQ(run.stats.parallel_candidates, workers >= 2 ? 5u : 0u);
  }
}

TEST(CandidateBatch, ReachedTargetEndsTheWorkersBucket) {
  // Position 2 holds the sorted permutation; on two workers position 4 (same bucket) is not
  // evaluated; on one worker the batch returns positions 0, 1, 2.
  for (std::uint64_t workers : {1ULL, 2ULL}) {
    SCOPED_TRACE(workers);
    toy::PermutationProblem p;
    p.stop_at_target_switch = true;
    auto cfg = toy::base_config();
    cfg.parallel_mode = 2;
    cfg.worker_limit = workers;
    auto run = toy::make_run(p, cfg, {toy::reversed(8)});
    std::vector<refined_engine::EngineCandidate<toy::PermutationProblem>> list;
    const std::size_t inv[] = {3, 4, 0, 5, 6};
    for (std::size_t k : inv)
      list.push_back(toy::candidate(p, k == 0 ? toy::with_inversions(8, 0) : toy::with_inversions(8, k)));
    auto out = engine_candidate_batch(p, run, std::move(list), BatchArgs{1, 0, {}});
    std::vector<std::uint64_t> got;
    for (const auto& c : out) got.push_back(toy::PermutationProblem::count_inversions(c.state));
    // The target is the problem's incumbent, which the other bucket may see at once: position 3
    // is evaluated unless the other worker saw the target first.
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(std::vector<std::uint64_t>(got.begin(), got.begin() + 3),
              (std::vector<std::uint64_t>{3, 4, 0}));
    if (workers == 1) {
      EXPECT_EQ(got.size(), 3u);
    }
    EXPECT_EQ(std::count(got.begin(), got.end(), 6u), 0);
  }
}

TEST(CandidateBatch, StagedStepsRetireTheWeakerHalf) {
  toy::PermutationProblem p;
  auto cfg = toy::base_config();
  cfg.staged_batches = true;
  cfg.batch_stages = 3;
  cfg.batch_keep_ppm = 500000;
  auto run = toy::make_run(p, cfg, {toy::reversed(8)});
  std::vector<refined_engine::EngineCandidate<toy::PermutationProblem>> list;
  for (std::size_t k = 0; k < 6; ++k) list.push_back(toy::candidate(p, toy::scrambled(8, 100 + k)));
  auto out = engine_candidate_batch(p, run, std::move(list), BatchArgs{1, 10, {}});
  // Step 0 keeps 3 of 6, step 1 keeps 2 of 3, step 2 returns its 2; two best copies.
  std::size_t copies = 0, retired = 0, live = 0;
  for (const auto& c : out) (c.status == 2 ? copies : c.status == 1 ? retired : live) += 1;
  EXPECT_EQ(copies, 2u);
  EXPECT_EQ(retired, 4u);
  EXPECT_EQ(live, 2u);
  EXPECT_EQ(run.stats.staged_steps, 3u);
  EXPECT_EQ(run.stats.staged_retired, 4u);
  EXPECT_EQ(run.stats.candidate_evaluations, 6u);  // later steps do not count a candidate again
  EXPECT_EQ(out[0].status, 2);
  EXPECT_TRUE(out[0].events.empty());
}

TEST(CandidateBatch, StagedBatchStoppedAtStepOne) {
  toy::PermutationProblem p;
  auto cfg = toy::base_config();
  cfg.staged_batches = true;
  cfg.batch_stages = 3;
  cfg.batch_keep_ppm = 500000;
  p.raise_flag = std::make_shared<platform::CancelFlag>(false);
  p.raise_after = 6;  // the flag rises with the last improvement of step 0
  cfg.stop_flag = p.raise_flag;
  auto run = toy::make_run(p, cfg, {toy::reversed(8)});
  std::vector<refined_engine::EngineCandidate<toy::PermutationProblem>> list;
  for (std::size_t k = 0; k < 6; ++k) list.push_back(toy::candidate(p, toy::scrambled(8, 200 + k)));
  auto out = engine_candidate_batch(p, run, std::move(list), BatchArgs{1, 10, {}});
  // The step-0 best copy, its three retired candidates, then the three survivors unevaluated.
  std::vector<int> statuses;
  for (const auto& c : out) statuses.push_back(c.status);
  EXPECT_EQ(statuses, (std::vector<int>{2, 1, 1, 1, 0, 0, 0}));
  EXPECT_EQ(run.stats.staged_steps, 1u);
  EXPECT_EQ(run.clock.stopped, 1);
}

TEST(CandidateBatch, StageBudgetsFollowTheCoreSplit) {
  struct Row {
    std::uint64_t e, b;
    std::vector<std::uint64_t> want;
  };
  const Row rows[] = {{10, 3, {3, 3, 4}}, {6, 3, {2, 2, 2}}, {3, 3, {1, 1, 1}}, {2, 3, {}}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.e);
    EXPECT_EQ(refined_engine::engine_split_stage_budget(r.e, r.b), r.want);
  }
}

}  // namespace
