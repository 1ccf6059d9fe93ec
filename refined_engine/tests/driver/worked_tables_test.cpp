// Worked figures the native polygon instance relies on, checked on the generic engine it runs:
// the seed of run 1, the quotas of seven places, the marks of a staged batch and the rounds at
// which a run ends a learning round.
#include <gtest/gtest.h>

#include "toy_problem.hpp"

namespace {

TEST(WorkedTables, RunSeedsOfTheGoldenBase) {
  constexpr std::uint64_t golden = 0x9E3779B97F4A7C15ULL;
  EXPECT_EQ(refined_engine::engine_run_seed(golden, 0), golden);  // the XOR gives 0
  EXPECT_EQ(refined_engine::engine_run_seed(golden, 1), 0xA2598ACB81DE843FULL);
}

TEST(WorkedTables, SevenPlacesGiveThreeToTheBaseRanking) {
  EXPECT_EQ(refined_engine::engine_selection_quotas(7), (std::array<std::uint64_t, 5>{3, 1, 1, 1, 1}));
}

TEST(WorkedTables, StagedBatchOfFourKeepsTwo) {
  toy::PermutationProblem p;
  auto cfg = toy::base_config();
  cfg.staged_batches = true;
  cfg.batch_stages = 2;
  cfg.batch_keep_ppm = 500000;
  auto run = toy::make_run(p, cfg, {toy::reversed(8)});
  std::vector<refined_engine::EngineCandidate<toy::PermutationProblem>> list;
  for (std::size_t k = 0; k < 4; ++k) list.push_back(toy::candidate(p, toy::scrambled(8, 300 + k)));
  auto out = refined_engine::engine_candidate_batch(p, run, std::move(list), refined_engine::BatchArgs{1, 10, {}});
  // The stage-0 best copy, the two pruned results, then the two results of stage 1.
  std::vector<int> marks;
  for (const auto& c : out) marks.push_back(c.status);
  EXPECT_EQ(marks, (std::vector<int>{2, 1, 1, 0, 0}));
}

TEST(WorkedTables, LearningRoundsEndEveryFourthIteration) {
  toy::PermutationProblem p;
  p.n = 10;
  auto cfg = toy::base_config();
  cfg.learning = true;
  cfg.iterations_per_run = 20;
  cfg.escapes_per_restart = 0;
  auto run = toy::make_run(p, cfg, {toy::scrambled(10, 5)});
  const std::uint64_t before = run.learning.rounds;
  // Rounds of 8: the loop is entered with the targets 8, 16 and 20.
  for (std::uint64_t target : {8u, 16u, 20u}) refined_engine::engine_run_loop(run, p, target);
  EXPECT_EQ(run.iteration, 20u);
  EXPECT_EQ(run.learning.rounds - before, 5u);  // iterations 0, 4, 8, 12 and 16
}

}  // namespace
