// The refined solver end to end: labels, baselines, validation of the result, profiles, limits.
#include <gtest/gtest.h>

#include "nesting_core/validate.hpp"
#include "nesting_refined/measures.hpp"
#include "nesting_refined/solver.hpp"
#include "../support.hpp"

namespace nr = nesting_refined;
using nr::SolveProfile;

TEST(RefinedSolver, SmallOrderIsSolvedAndLabelled) {
  auto p = nr::test::random_order({.seed = 3, .part_count = 20});
  auto out = nr::solve_refined_rectangles(p, SolveProfile::quick, 7, nr::test::still_options());
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_TRUE(out->refined.validation.valid);
  EXPECT_TRUE(out->refined.decoder.starts_with("refined_quick+"));
  EXPECT_TRUE(nesting_core::validate_rectangle_layout(p, out->refined).valid);
}

// The three baselines of this order tie on cost and sheets, so the job's minimum reusable size
// decides which offcut counts as reusable, and with it which baseline is reported.
TEST(RefinedSolver, BaselineChoiceFollowsTheJobsReusableSize) {
  const auto p = nr::test::random_order({.seed = 4, .part_count = 10});
  const struct {
    std::uint64_t minimum;
    const char* decoder;
  } cases[] = {{1, "skyline_bottom_left"}, {200, "maxrects_bssf"}, {500, "guillotine_bssf"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.minimum);
    auto o = nr::test::still_options();
    o.physical_geometry = false;  // all three decoders run
    o.waste_optimization.minimum_reusable_width = c.minimum;
    o.waste_optimization.minimum_reusable_height = c.minimum;
    auto out = nr::solve_refined_rectangles(p, SolveProfile::quick, 5, o);
    ASSERT_TRUE(out.has_value()) << out.error().message();
    ASSERT_EQ(out->baselines.size(), 3u);
    EXPECT_EQ(out->baseline.decoder, c.decoder);
    const auto best = nr::best_rect_result_by_objective(out->baselines, p, o.waste_optimization);
    ASSERT_TRUE(best);
    EXPECT_EQ(out->baselines[best->first].decoder, out->baseline.decoder);
  }
}
