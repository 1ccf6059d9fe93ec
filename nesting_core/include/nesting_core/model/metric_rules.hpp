// File: nesting_core/model/metric_rules.hpp
//
// Rules of the layout metrics that every producer must apply alike (the decoders' metrics and the
// layout validator's recomputation), kept beside the record they define.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "nesting_core/model/result.hpp"
#include "platform/saturating.hpp"

namespace nesting_core {

// Utilisation in parts per million: placed × 1,000,000 ÷ purchased, rounded down, with the product
// taken exactly in 128 bits (a 64-bit product that stops at its largest value would make a fully
// used 10^7 × 10^7 sheet 184,467 ppm); 0 when nothing was purchased.
constexpr std::uint64_t utilization_ppm(std::uint64_t placed_part_area, std::uint64_t purchased_area) {
  return platform::sat_mul_div(placed_part_area, 1'000'000, purchased_area);
}

// The cut plan whose `sheet_index` is the sheet's, or null: plans are found by index, not by
// their position in the list.
inline const SheetCutPlan* find_cut_plan(std::span<const SheetCutPlan> plans, std::size_t sheet_index) {
  for (const auto& plan : plans) {
    if (plan.sheet_index == sheet_index) return &plan;
  }
  return nullptr;
}

// Pierces of one sheet: for a guillotine-feasible plan its number of cuts, at least 1 when the
// sheet holds a part; otherwise one per part contour; a sheet without plan adds nothing.
constexpr std::uint64_t sheet_pierce_count(std::uint64_t placement_count, const SheetCutPlan* plan) {
  if (plan == nullptr) return 0;
  if (plan->guillotine_feasible) {
    const std::uint64_t cuts = plan->cuts.size();
    return cuts > 0 ? cuts : (placement_count > 0 ? 1 : 0);
  }
  return placement_count;
}

}  // namespace nesting_core
