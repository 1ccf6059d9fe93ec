// The layout validator on one sheet of 100 and 400 placements, and cut planning of a sheet of
// 200 parts that has no guillotine decomposition (a pinwheel among a grid).
#include <benchmark/benchmark.h>

#include "nesting_core/cut_plan.hpp"
#include "nesting_core/metrics.hpp"
#include "nesting_core/validate.hpp"

namespace {

using nesting_core::Placement;

// Builds the instance id from the type and copy number, as in G#1. Callers here number copies from
// 1.
Placement part_at(const std::string& type, std::size_t copy, std::uint64_t x, std::uint64_t y, std::uint64_t w,
                  std::uint64_t h) {
  Placement p;
  p.part_instance_id = type + "#" + std::to_string(copy);
  p.part_type_id = type;
  p.label = type;
  p.x = x;
  p.y = y;
  p.width = w;
  p.height = h;
  return p;
}

// A square grid of n equal parts on one sheet, with its order and a consistent result.
struct Fixture {
  nesting_core::NestingProjectWire project;
  nesting_core::SolveResultWire result;
};

// Fills project and result together so that they agree on ids, sizes and quantity. The side is the
// smallest whole number whose square reaches n: 10 for 100 parts, 20 for 400.
Fixture grid(std::size_t n) {
  Fixture f;
  std::size_t side = 1;
  while (side * side < n) ++side;
  const std::uint64_t cell = 50, kerf = 4;
  f.project.id = "bench";
  f.project.kerf = kerf;
  nesting_core::StockSheetType s;
  s.id = "board";
  // Each cell carries its own kerf, the last one included: ten cells make 540, and the last part
  // ends at 536.
  s.width = side * (cell + kerf);
  s.height = s.width;
  f.project.stock.push_back(s);
  nesting_core::PartType t;
  t.id = "G";
  t.width = cell;
  t.height = cell;
  t.quantity = static_cast<std::uint32_t>(n);
  f.project.parts.push_back(t);
  nesting_core::SheetLayout sheet;
  sheet.stock_type_id = s.id;
  sheet.width = s.width;
  sheet.height = s.height;
  for (std::size_t i = 0; i < n; ++i) {
    // Parts fill row by row. On a side of 10, index 37 is column 7, row 3, and lands at x 378, y
    // 162.
    sheet.placements.push_back(part_at("G", i + 1, (i % side) * (cell + kerf), (i / side) * (cell + kerf), cell, cell));
  }
  f.result.project_id = f.project.id;
  f.result.sheets.push_back(sheet);
  // The cut plans come before the metrics, which take them as input.
  f.result.cut_plans = nesting_core::compute_cut_plans(f.project, f.result.sheets);
  f.result.metrics = nesting_core::compute_solve_metrics(f.project, f.result.sheets, f.result.cut_plans);
  return f;
}

void BM_ValidateLayout(benchmark::State& state) {
  const Fixture f = grid(static_cast<std::size_t>(state.range(0)));
  bool valid = false;
  for (auto _ : state) {
    auto report = nesting_core::validate_rectangle_layout(f.project, f.result);
    valid = report.valid;
    benchmark::DoNotOptimize(report);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(valid ? "valid" : "INVALID");
}
BENCHMARK(BM_ValidateLayout)->Arg(100)->Arg(400)->Unit(benchmark::kMicrosecond);

void BM_PlanNonGuillotineSheet(benchmark::State& state) {
  nesting_core::SheetLayout sheet;
  sheet.width = 1000;
  sheet.height = 1000;
  // The five parts fill a 30 by 30 square with four arms around a centre. Each line that could
  // split it, at 10 or 20 in either direction, runs through one of the arms, so no straight cut
  // from edge to edge can separate them.
  const std::uint64_t s = 10;
  // The pinwheel in the top-left corner, then a grid filling up to 200 parts.
  sheet.placements = {part_at("W", 1, 0, 0, 2 * s, s), part_at("W", 2, 2 * s, 0, s, 2 * s),
                      part_at("W", 3, s, 2 * s, 2 * s, s), part_at("W", 4, 0, s, s, 2 * s),
                      part_at("W", 5, s, s, s, s)};
  for (std::size_t i = 0; sheet.placements.size() < 200; ++i) {
    const std::uint64_t gx = i % 14, gy = i / 14;
    // Only the first cell is skipped, because the pinwheel lies there. The remaining 195 parts use
    // indices 1 to 195, and the last one, at 780 by 780, ends at 830, inside the sheet.
    if (gx < 1 && gy < 1) continue;
    sheet.placements.push_back(part_at("G", i + 1, gx * 60, gy * 60, 50, 50));
  }
  bool feasible = true;
  for (auto _ : state) {
    auto plan = nesting_core::plan_sheet_cuts(sheet, {}, 2);
    feasible = plan.guillotine_feasible;
    benchmark::DoNotOptimize(plan);
  }
  state.SetItemsProcessed(state.iterations());
  // The capitals make it stand out if the planner ever finds a decomposition, since the row would
  // then no longer measure the case it is named for.
  state.SetLabel(feasible ? "FEASIBLE" : "not guillotine");
}
BENCHMARK(BM_PlanNonGuillotineSheet)->Unit(benchmark::kMicrosecond);

}  // namespace
