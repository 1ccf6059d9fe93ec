// The box job's refined solver as the application binds it: the job's bool cancel reaches the
// solver, and an uncancelled solve returns the refined result.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "desktop/solvers.hpp"
#include "packing_box/random_factory.hpp"

namespace {

packing_box::BoxProject generated_order(std::uint64_t count) {
  packing_box::RandomOptions options;
  options.seed = 7;
  options.item_count = count;
  options.container = {1200, 1000, 1000};
  options.scenario = packing_box::RandomScenario::mixed;
  auto project = packing_box::build_random_box_project(options);
  EXPECT_TRUE(project.has_value());
  return *project;
}

TEST(RefinedBoxSolver, RunsTheRefinedSolveAndItsLayoutChecks) {
  const auto solver = desktop::refined_box_solver();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  const auto out = solver(generated_order(12), nesting_core::SolveProfile::quick, 3, cancel, nullptr,
                          std::chrono::seconds(20), false);
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_TRUE(out->refined.validation.valid);
  EXPECT_FALSE(out->cancelled);
  EXPECT_EQ(out->seed, 3u);
}

TEST(RefinedBoxSolver, AJobCancelReachesTheSolveUnderWay) {
  const auto solver = desktop::refined_box_solver();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  std::jthread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel->store(true);
  });
  // Strong on a larger order without a time limit runs far longer than the cancel takes to come.
  const auto out = solver(generated_order(200), nesting_core::SolveProfile::strong, 3, cancel, nullptr,
                          std::nullopt, false);
  canceller.join();
  if (out.has_value()) {
    EXPECT_TRUE(out->cancelled);
    EXPECT_TRUE(out->budget_exhausted);
  } else {
    EXPECT_EQ(out.error(), "Packing interrupted");
  }
}

}  // namespace
