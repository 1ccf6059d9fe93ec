// The job worker's default rectangle solve is the refined solver, with its label, its progress
// reports and its cancellation text.
#include <gtest/gtest.h>

#include <atomic>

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
  std::uint64_t reports = 0;
  jobs::RectangleSolveOptions o;
  o.progress = [&](const jobs::RectangleProgress&) { ++reports; };
  auto out = jobs::default_rectangle_solver()(small_order(), nesting_core::SolveProfile::standard, 3, o);
  ASSERT_TRUE(out.has_value()) << out.error().text;
  EXPECT_EQ(out->refined.decoder.rfind("refined_standard+", 0), 0u);
  EXPECT_TRUE(out->refined.validation.valid);
  EXPECT_GE(out->decoder_evaluations, 1u);
  EXPECT_GE(reports, 1u);
  EXPECT_FALSE(out->cancelled);
}

TEST(DefaultRectangleSolver, CancelBeforeTheStartGivesTheCancellationText) {
  jobs::RectangleSolveOptions o;
  o.cancel = std::make_shared<std::atomic<bool>>(true);
  auto out = jobs::default_rectangle_solver()(small_order(), nesting_core::SolveProfile::quick, 3, o);
  ASSERT_FALSE(out.has_value());
  EXPECT_TRUE(out.error().cancelled_before_start);
  EXPECT_EQ(out.error().text, jobs::kSolveCancelledText);
}
