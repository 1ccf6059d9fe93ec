// File: nesting_core/metrics.hpp
//
// The sixteen SolveMetrics of a rectangle layout, exact to the unit (the layout validator
// recomputes and compares them).
#pragma once

#include <span>
#include <vector>

#include "nesting_core/model.hpp"

namespace nesting_core {

// The metrics of `sheets` with their cut plans, paired by position (one plan per sheet expected).
SolveMetrics compute_solve_metrics(const NestingProjectWire& project, std::span<const SheetLayout> sheets,
                                   std::span<const SheetCutPlan> cut_plans);

// One cut plan per sheet whose stock type the order knows, in sheet order (the plans that the
// result assembly stores and the layout validator recomputes).
std::vector<SheetCutPlan> compute_cut_plans(const NestingProjectWire& project,
                                            std::span<const SheetLayout> sheets);

// `compute_solve_metrics` over the sheets and the plans of `compute_cut_plans`.
SolveMetrics compute_cut_plans_and_metrics(const NestingProjectWire& project,
                                           std::span<const SheetLayout> sheets);

}  // namespace nesting_core
