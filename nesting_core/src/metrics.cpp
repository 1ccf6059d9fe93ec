// Layout metrics.
#include "nesting_core/metrics.hpp"

#include <algorithm>

#include "looker.hpp"
#include "nesting_core/cut_plan.hpp"
#include "nesting_core/model/metric_rules.hpp"
#include "nesting_core/stock.hpp"
#include "platform/saturating.hpp"

namespace nesting_core {

using platform::sat_add;
using platform::sat_add_to;
using platform::sat_mul;
using platform::sat_sub;

namespace {

// The metrics, looking at `look` once per few thousand placements; once it says stop they mean
// nothing.
SolveMetrics metrics(const NestingProjectWire& project, std::span<const SheetLayout> sheets,
                     std::span<const SheetCutPlan> cut_plans, detail::Looker& look) {
  SolveMetrics m;
  for (const auto& part : project.parts) m.requested_part_count += part.quantity;
  m.used_sheet_count = sheets.size();
  for (const auto& sheet : sheets) {
    m.placed_part_count += sheet.placements.size();
    // The area comes from the dimensions recorded in the sheet itself, so it counts even when the
    // stock type below is not found; such a sheet adds no cost.
    sat_add_to(m.purchased_area, sat_mul(sheet.width, sheet.height));
    for (const auto& p : sheet.placements) {
      // Leaves with half-filled totals; `compute_solve_metrics_until` then sees `look.stopped()`
      // and discards them.
      if (look.spent(1)) return m;
      sat_add_to(m.placed_part_area, sat_mul(p.width, p.height));
      sat_add_to(m.estimated_part_perimeter, sat_mul(std::uint64_t{2}, sat_add(p.width, p.height)));
    }
    if (const StockSheetType* stock = find_stock_type(project, sheet.stock_type_id)) {
      sat_add_to(m.material_cost_micros, stock->cost_micros);
    }
    if (sheet.source_remnant_id) ++m.used_remnant_count;
  }
  m.waste_area = sat_sub(m.purchased_area, m.placed_part_area);
  m.utilization_ppm = utilization_ppm(m.placed_part_area, m.purchased_area);
  // Without permission for common-line cutting the length stays at zero, and the estimated cut
  // length is then the full perimeter.
  if (project.machine.allow_common_line && !cut_plans.empty()) {
    for (const auto& plan : cut_plans) sat_add_to(m.common_line_length, plan.common_line_length);
  }
  m.estimated_cut_length = sat_sub(m.estimated_part_perimeter, m.common_line_length);
  // A sheet's plan is the first one naming its sheet_index, wherever it stands in the list
  // (found in a sorted index rather than by a scan per sheet).
  std::vector<std::pair<std::uint64_t, std::size_t>> by_index;
  by_index.reserve(cut_plans.size());
  for (std::size_t i = 0; i < cut_plans.size(); ++i) by_index.emplace_back(cut_plans[i].sheet_index, i);
  // Pairs sort by sheet index and then by position, which puts the earliest plan first among
  // duplicates. Plans with indexes 3, 1, 3 become (1,1), (3,0), (3,2).
  std::sort(by_index.begin(), by_index.end());
  for (const auto& sheet : sheets) {
    // Position 0 is the smallest possible second member, so the search lands on the first pair
    // with this sheet index, or on a later index when the sheet has no plan. The check below tells
    // the two apart.
    const auto it = std::lower_bound(by_index.begin(), by_index.end(), std::pair(sheet.sheet_index, std::size_t{0}));
    const SheetCutPlan* plan =
        it != by_index.end() && it->first == sheet.sheet_index ? &cut_plans[it->second] : nullptr;
    // A sheet without a plan still goes into the pierce count, with a null plan.
    sat_add_to(m.pierce_count, sheet_pierce_count(sheet.placements.size(), plan));
  }
  for (const auto& plan : cut_plans) m.guillotine_sheet_count += plan.guillotine_feasible ? 1 : 0;
  m.purchased_sheet_count = sat_sub(m.used_sheet_count, m.used_remnant_count);
  const auto speed = project.machine.cut_speed_units_per_minute;
  // With no speed, or a speed of zero, the division is skipped and the time keeps its default,
  // pierces included.
  if (speed && *speed != 0) {
    // Units per minute become milliseconds by the factor 60000, multiplied in 128 bits before
    // dividing so that little is lost to rounding. A cut of 3000 at speed 12000 takes 15000 ms,
    // and 4 pierces of 500 ms bring it to 17000.
    const platform::u128 time = platform::u128{m.estimated_cut_length} * 60000 / *speed +
                                platform::u128{m.pierce_count} * project.machine.pierce_time_ms;
    m.estimated_cut_time_ms = platform::sat_u64(time);
  }
  return m;
}

}  // namespace

// Runs the same calculation as the stoppable form, with a looker that has no stop to ask, so the
// totals are complete.
SolveMetrics compute_solve_metrics(const NestingProjectWire& project, std::span<const SheetLayout> sheets,
                                   std::span<const SheetCutPlan> cut_plans) {
  detail::Looker never;
  return metrics(project, sheets, cut_plans, never);
}

std::optional<SolveMetrics> compute_solve_metrics_until(const NestingProjectWire& project,
                                                        std::span<const SheetLayout> sheets,
                                                        std::span<const SheetCutPlan> cut_plans,
                                                        const std::function<bool()>& stop) {
  detail::Looker look(&stop);
  SolveMetrics m = metrics(project, sheets, cut_plans, look);
  // Checked after the calculation because a stopped run returns an ordinary-looking value; the
  // looker is what remembers that it was cut short.
  if (look.stopped()) return std::nullopt;
  return m;
}

std::vector<SheetCutPlan> compute_cut_plans(const NestingProjectWire& project,
                                            std::span<const SheetLayout> sheets) {
  return *compute_cut_plans_until(project, sheets, {});
}

// The stop is asked before each sheet and also handed to the planner, so a single large sheet can
// be abandoned midway. Plans finished before a stop are dropped, not returned.
std::optional<std::vector<SheetCutPlan>> compute_cut_plans_until(const NestingProjectWire& project,
                                                                 std::span<const SheetLayout> sheets,
                                                                 const std::function<bool()>& stop) {
  std::vector<SheetCutPlan> plans;
  plans.reserve(sheets.size());
  for (const auto& sheet : sheets) {
    if (stop && stop()) return std::nullopt;
    // A sheet of unknown stock has no margins to plan with and gets no plan. The list can
    // therefore be shorter than `sheets`, so match plans to sheets by `sheet_index`, not by
    // position.
    if (const StockSheetType* stock = find_stock_type(project, sheet.stock_type_id)) {
      auto plan = plan_sheet_cuts_until(sheet, stock->margins, project.kerf, stop);
      if (!plan) return std::nullopt;
      plans.push_back(std::move(*plan));
    }
  }
  return plans;
}

SolveMetrics compute_cut_plans_and_metrics(const NestingProjectWire& project,
                                           std::span<const SheetLayout> sheets) {
  // Plans come first because common line length, pierces and the guillotine count are read from
  // them.
  const auto plans = compute_cut_plans(project, sheets);
  return compute_solve_metrics(project, sheets, plans);
}

}  // namespace nesting_core
