// Metric rules of the layout record: utilisation with an exact product, pierces per sheet found
// by the sheet's index.
#include "support.hpp"

namespace model_test {
namespace {

using namespace nesting_core;

TEST(MetricRules, UtilizationUsesAnExactProduct) {
  struct Case {
    std::uint64_t placed, purchased, ppm;
  };
  const Case cases[] = {
      {100'000'000'000'000u, 100'000'000'000'000u, 1'000'000},  // a fully used 10^7 x 10^7 sheet
      {0, 0, 0},
      {5, 0, 0},
      {1, 3, 333'333},
      {18446744073709551615u, 18446744073709551615u, 1'000'000},
      {2, 1, 2'000'000},
      {18446744073709551615u, 1, 18446744073709551615u},  // the quotient stops at the largest value
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.placed);
    EXPECT_EQ(utilization_ppm(c.placed, c.purchased), c.ppm);
  }
}

TEST(MetricRules, PiercesFollowThePlanOfTheSameSheetIndex) {
  SheetCutPlan feasible_two_cuts{4, true, {GuillotineCut{1, 0, CutAxis::vertical, 5, 0, 9}, GuillotineCut{2, 1, CutAxis::horizontal, 3, 0, 5}}, 14, 0};
  SheetCutPlan feasible_no_cut{7, true, {}, 0, 0};
  SheetCutPlan infeasible{9, false, {}, 0, 0};
  // Plans listed in another order than the sheets.
  const std::vector<SheetCutPlan> plans = {infeasible, feasible_no_cut, feasible_two_cuts};
  EXPECT_EQ(find_cut_plan(plans, 4), &plans[2]);
  EXPECT_EQ(find_cut_plan(plans, 9), &plans[0]);
  EXPECT_EQ(find_cut_plan(plans, 5), nullptr);
  EXPECT_EQ(sheet_pierce_count(3, find_cut_plan(plans, 4)), 2u);
  EXPECT_EQ(sheet_pierce_count(1, find_cut_plan(plans, 7)), 1u);  // one part, no cut: one pierce
  EXPECT_EQ(sheet_pierce_count(0, find_cut_plan(plans, 7)), 0u);
  EXPECT_EQ(sheet_pierce_count(5, find_cut_plan(plans, 9)), 5u);  // cut along every part contour
  EXPECT_EQ(sheet_pierce_count(5, find_cut_plan(plans, 5)), 0u);  // no plan for the sheet
}

}  // namespace
}  // namespace model_test
