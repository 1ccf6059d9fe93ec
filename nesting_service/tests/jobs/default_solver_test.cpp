// The job worker's default rectangle solve is the refined solver, with its label, its progress
// reports and its cancellation text.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "nesting_service/jobs/rectangle_solver.hpp"

namespace jobs = nesting_service::jobs;

namespace {

nesting_core::NestingProjectWire small_order() {
  nesting_core::NestingProjectWire p;
  p.id = "order-1";
  nesting_core::StockSheetType s;
  s.id = "S";
  s.width = 1000;
  s.height = 800;
  p.stock.push_back(s);
  for (int i = 0; i < 3; ++i) {
    nesting_core::PartType t;
    t.id = "P" + std::to_string(i);
    t.width = 200 + 50 * i;
    t.height = 150 + 40 * i;
    t.quantity = 4;
    t.rotation_allowed = true;
    p.parts.push_back(t);
  }
  return p;
}

}  // namespace

TEST(DefaultRectangleSolver, RunsTheRefinedSolver) {
  std::mutex m;
  std::vector<jobs::RectangleProgress> reports;
  jobs::RectangleSolveOptions o;
  o.physical_geometry = true;  // as the worker runs it
  o.progress = [&](const jobs::RectangleProgress& p) {
    std::lock_guard lock(m);
    reports.push_back(p);
  };
  auto out = jobs::default_rectangle_solver()(small_order(), nesting_core::SolveProfile::standard, 3, o);
  ASSERT_TRUE(out.has_value()) << out.error().text;
  EXPECT_EQ(out->refined.decoder.rfind("refined_standard+", 0), 0u);
  EXPECT_TRUE(out->refined.validation.valid);
  EXPECT_GE(out->decoder_evaluations, 1u);
  ASSERT_GE(reports.size(), 2u);
  EXPECT_FALSE(out->cancelled);
  // Every report the job turns into an event counts the solve's decoder evaluations so far, the
  // baselines among them, and the last one is what the job ends with.
  for (const auto& r : reports) EXPECT_GE(r.decoder_evaluations, 1u);
  EXPECT_EQ(reports.back().decoder_evaluations, out->decoder_evaluations);
  EXPECT_EQ(reports.back().feasible_evaluations, out->feasible_evaluations);
}

TEST(DefaultRectangleSolver, CancelBeforeTheStartGivesTheCancellationText) {
  jobs::RectangleSolveOptions o;
  o.cancel = std::make_shared<std::atomic<bool>>(true);
  auto out = jobs::default_rectangle_solver()(small_order(), nesting_core::SolveProfile::quick, 3, o);
  ASSERT_FALSE(out.has_value());
  EXPECT_TRUE(out.error().cancelled_before_start);
  EXPECT_EQ(out.error().text, jobs::kSolveCancelledText);
}
