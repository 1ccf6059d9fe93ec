/*
 * Checks the layout metrics against totals worked by hand. Some tests go through
 * compute_cut_plans_and_metrics, which derives the cut plans from the sheets; others hand a ready
 * SheetCutPlan to compute_solve_metrics, so that pierces and common line come from that plan
 * whatever the geometry says. Small layouts are compared as whole SolveMetrics values, so a change
 * in one field fails the test. The remaining tests read single fields to pin down rounding,
 * saturation and the pairing of plans with sheets.
 */
#include <gtest/gtest.h>

#include "nesting_core/metrics.hpp"
#include "support.hpp"

namespace nesting_core {
namespace {

using test::placed;

TEST(Metrics, EmptyLayoutCountsOnlyRequestedParts) {
  auto p = test::project({test::stock("S", 10, 10, 5)}, {test::part("A", 1, 1, 3), test::part("B", 1, 1, 4)});
  // Speed and pierce time are set on purpose: without a sheet there is nothing to charge them for,
  // so only the request of 3 + 4 = 7 parts may differ from a default SolveMetrics.
  p.machine.cut_speed_units_per_minute = 100;
  p.machine.pierce_time_ms = 7;
  EXPECT_EQ(compute_cut_plans_and_metrics(p, {}), (SolveMetrics{.requested_part_count = 7}));
}

TEST(Metrics, WorkedFormulas) {
  struct Row {
    const char* name;
    bool common_line;
    std::optional<std::uint64_t> speed;
    std::uint64_t pierce_ms;
    SolveMetrics expected;
  };
  // Two sheets: one with two touching 10 × 20 parts (feasible, one cut), a remnant with one.
  auto s = test::stock("S", 100, 50, 1000);
  auto rem = test::stock("R", 30, 30, 0);
  rem.material_id = "m";
  // The source id makes this sheet count as a used remnant and not as a purchased sheet, though
  // its 900 units still enter purchased_area.
  rem.source_remnant_id = "r-1";
  auto p = test::project({s, rem}, {test::part("A", 10, 20, 3)});
  std::vector<SheetLayout> sheets = {
      test::sheet_of(s, 0, {placed("A#1", 0, 0, 10, 20), placed("A#2", 10, 0, 10, 20)}),
      test::sheet_of(rem, 1, {placed("A#3", 0, 0, 10, 20)})};
  // Areas are 100 × 50 + 30 × 30 = 5900 and 3 × 200 = 600, and 600 / 5900 gives 101694 ppm with
  // the fraction dropped. Each part has a perimeter of 60, so three give 180. The pierces are one
  // per sheet here.
  SolveMetrics base{.requested_part_count = 3,
                    .placed_part_count = 3,
                    .used_sheet_count = 2,
                    .purchased_area = 5900,
                    .placed_part_area = 600,
                    .waste_area = 5300,
                    .material_cost_micros = 1000,
                    .utilization_ppm = 101694,
                    .estimated_part_perimeter = 180,
                    .estimated_cut_length = 180,
                    .common_line_length = 0,
                    .pierce_count = 2,
                    .guillotine_sheet_count = 2,
                    .used_remnant_count = 1,
                    .purchased_sheet_count = 1,
                    .estimated_cut_time_ms = 0};
  auto with = [&](auto f) {
    SolveMetrics m = base;
    f(m);
    return m;
  };
  const std::vector<Row> rows = {
      {"no speed", false, std::nullopt, 50, base},
      {"speed zero", false, 0, 50, base},
      {"common line allowed", true, std::nullopt, 0, with([](SolveMetrics& m) {
         // The two touching parts share the edge at x = 10, which is 20 long, so the cut length
         // falls from 180 to 160. The perimeter itself stays 180.
         m.common_line_length = 20;
         m.estimated_cut_length = 160;
       })},
      {"speed and pierces", true, 7, 3, with([](SolveMetrics& m) {
         m.common_line_length = 20;
         m.estimated_cut_length = 160;
         // The cutting part is 9,600,000 / 7 = 1,371,428 ms, rounded down before the 6 ms for two
         // pierces are added.
         m.estimated_cut_time_ms = 160 * 60000 / 7 + 2 * 3;
       })},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows share one project, so each pass must set all three machine fields or a value would
    // carry over from the row before.
    p.machine.allow_common_line = row.common_line;
    p.machine.cut_speed_units_per_minute = row.speed;
    p.machine.pierce_time_ms = row.pierce_ms;
    EXPECT_EQ(compute_cut_plans_and_metrics(p, sheets), row.expected);
  }
}

TEST(Metrics, RoundingAndSaturation) {
  auto s = test::stock("S", 3, 1);
  auto p = test::project({s}, {test::part("A", 1, 1)});
  // One unit of three is 333,333.3 ppm, which rounds down.
  EXPECT_EQ(compute_cut_plans_and_metrics(p, std::vector{test::sheet_of(s, 0, {placed("A#1", 0, 0, 1, 1)})}).utilization_ppm,
            333333u);
  p.machine.cut_speed_units_per_minute = 7;
  SheetCutPlan plan;  // infeasible plan: one pierce per part; here no part
  const std::vector<SheetLayout> none;
  SolveMetrics m = compute_solve_metrics(p, none, std::vector{plan});
  EXPECT_EQ(m.estimated_cut_time_ms, 0u);
  // Cut length 1 at 7 units per minute.
  auto big = test::stock("B", ~std::uint64_t{0}, 1);
  // The placement is 2^63 wide, so its perimeter of 2 × (2^63 + 1) passes 64 bits and must stop at
  // the maximum instead of wrapping to 2. The size comes from the placement, since the project's
  // part is only 1 × 1.
  std::vector<SheetLayout> sheets = {test::sheet_of(big, 0, {placed("A#1", 0, 0, std::uint64_t{1} << 63, 1)})};
  m = compute_cut_plans_and_metrics(test::project({big}, {test::part("A", 1, 1)}), sheets);
  EXPECT_EQ(m.estimated_part_perimeter, ~std::uint64_t{0});
  // This area is exact and not saturated: (2^64 - 1) × 1 is the largest value that fits.
  EXPECT_EQ(m.purchased_area, ~std::uint64_t{0});
  EXPECT_EQ(m.pierce_count, 1u);
}

TEST(Metrics, CutTimeOfOneUnitAtSevenPerMinute) {
  auto s = test::stock("S", 10, 10);
  auto p = test::project({s}, {test::part("A", 1, 1)});
  p.machine.cut_speed_units_per_minute = 7;
  p.machine.allow_common_line = true;
  // A perimeter of 4 less a common line of 3 leaves a cut length of 1.
  SheetCutPlan plan{.sheet_index = 0, .guillotine_feasible = false, .cuts = {}, .guillotine_cut_length = 0,
                    .common_line_length = 3};
  std::vector<SheetLayout> sheets = {test::sheet_of(s, 0, {placed("A#1", 0, 0, 1, 1)})};
  // With no pierce time the result is the cutting time alone: 60000 / 7 = 8571.4, rounded down to
  // 8571.
  p.machine.pierce_time_ms = 0;
  const auto m = compute_solve_metrics(p, sheets, std::vector{plan});
  EXPECT_EQ(m.estimated_cut_length, 1u);
  EXPECT_EQ(m.estimated_cut_time_ms, 8571u);
}


TEST(Metrics, FullLargeSheetIsAMillionPpm) {
  // 10^7 x 10^7 fully used: the 128-bit product keeps 1,000,000 ppm (a stopped 64-bit product gave 184,467).
  auto s = test::stock("S", 10'000'000, 10'000'000);
  auto p = test::project({s}, {test::part("A", 10'000'000, 10'000'000)});
  // The used area is 10^14, and times 10^6 that is 10^20, beyond the 1.8 × 10^19 that 64 bits
  // hold.
  std::vector<SheetLayout> sheets = {test::sheet_of(s, 0, {placed("A#1", 0, 0, 10'000'000, 10'000'000)})};
  EXPECT_EQ(compute_cut_plans_and_metrics(p, sheets).utilization_ppm, 1'000'000u);
}

TEST(Metrics, PiercesTakeEachSheetsPlanBySheetIndex) {
  auto s = test::stock("S", 100, 100);
  auto p = test::project({s}, {test::part("A", 10, 10, 6)});
  std::vector<SheetLayout> sheets = {
      test::sheet_of(s, 0, {placed("A#1", 0, 0, 10, 10)}),
      test::sheet_of(s, 1, {placed("A#2", 0, 0, 10, 10), placed("A#3", 20, 0, 10, 10),
                            placed("A#4", 40, 0, 10, 10), placed("A#5", 60, 0, 10, 10),
                            placed("A#6", 80, 0, 10, 10)})};
  // Sheet 1's plan (infeasible: five pierces) listed before sheet 0's (feasible, no cut: one pierce).
  const std::vector<SheetCutPlan> plans = {
      SheetCutPlan{.sheet_index = 1, .guillotine_feasible = false},
      SheetCutPlan{.sheet_index = 0, .guillotine_feasible = true}};
  // Five pierces for sheet 1 and one for sheet 0 give 6. Pairing plans with sheets by position
  // would give 2: one part under the infeasible plan and one pierce for the feasible one.
  EXPECT_EQ(compute_solve_metrics(p, sheets, plans).pierce_count, 6u);
  // A sheet that no plan names adds nothing.
  EXPECT_EQ(compute_solve_metrics(p, sheets, std::vector{plans[0]}).pierce_count, 5u);
}

}  // namespace
}  // namespace nesting_core
