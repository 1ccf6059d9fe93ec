// The refined solver end to end: labels, baselines, validation of the result, profiles, limits.
#include <gtest/gtest.h>

#include "nesting_core/validate.hpp"
#include "nesting_refined/solver.hpp"
#include "../support.hpp"

namespace nr = nesting_refined;
using nr::SolveProfile;

TEST(RefinedSolver, SmallOrderIsSolvedAndLabelled) {
  auto p = nr::test::random_order({.seed = 3, .part_count = 20});
  auto out = nr::solve_refined_rectangles(p, SolveProfile::quick, 7, {});
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_TRUE(out->refined.validation.valid);
  EXPECT_TRUE(out->refined.decoder.starts_with("refined_quick+"));
  EXPECT_TRUE(nesting_core::validate_rectangle_layout(p, out->refined).valid);
}
