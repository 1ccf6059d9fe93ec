// File: nesting_core/metrics.hpp
//
// The sixteen SolveMetrics of a rectangle layout, exact to the unit (the layout validator
// recomputes and compares them).
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "nesting_core/model.hpp"

namespace nesting_core {

// The metrics of `sheets` with their cut plans, paired by position (one plan per sheet expected).
SolveMetrics compute_solve_metrics(const NestingProjectWire& project, std::span<const SheetLayout> sheets,
                                   std::span<const SheetCutPlan> cut_plans);
// The same, asking `stop` once per few thousand placements: none once it says stop.
std::optional<SolveMetrics> compute_solve_metrics_until(const NestingProjectWire& project,
                                                        std::span<const SheetLayout> sheets,
                                                        std::span<const SheetCutPlan> cut_plans,
                                                        const std::function<bool()>& stop);

// One cut plan per sheet whose stock type the order knows, in sheet order (the plans that the
// result assembly stores and the layout validator recomputes).
std::vector<SheetCutPlan> compute_cut_plans(const NestingProjectWire& project,
                                            std::span<const SheetLayout> sheets);
// The same, asking `stop` before each sheet and inside each plan (`plan_sheet_cuts_until`):
// none once it says stop.
std::optional<std::vector<SheetCutPlan>> compute_cut_plans_until(const NestingProjectWire& project,
                                                                 std::span<const SheetLayout> sheets,
                                                                 const std::function<bool()>& stop);

// `compute_solve_metrics` over the sheets and the plans of `compute_cut_plans`.
SolveMetrics compute_cut_plans_and_metrics(const NestingProjectWire& project,
                                           std::span<const SheetLayout> sheets);

}  // namespace nesting_core
