// File: nesting_core/model/result.hpp
//
// The records of a rectangle layout result: placements, sheet layouts, the sixteen metrics, cut
// plans, the validation report and the result document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nesting_core/model/enums.hpp"

namespace nesting_core {

// Placement: one part instance placed on a sheet; (x, y) is its top-left corner.
struct Placement {
  std::string part_instance_id;  // part type id, "#", copy number from 1
  std::string part_type_id;
  std::string label;
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  std::uint64_t width = 0;   // extent along x as placed
  std::uint64_t height = 0;  // extent along y as placed
  bool rotated = false;
  std::optional<std::string> order_id;

  bool operator==(const Placement&) const = default;
};

// SheetLayout: one used stock sheet with its placements.
struct SheetLayout {
  std::size_t sheet_index = 0;
  std::uint32_t stock_instance_index = 0;
  std::string stock_type_id;
  std::optional<std::string> material_id;
  std::optional<std::string> source_remnant_id;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::vector<Placement> placements;

  bool operator==(const SheetLayout&) const = default;
};

// SolveMetrics: the sixteen figures of a layout.
struct SolveMetrics {
  std::uint64_t requested_part_count = 0;
  std::uint64_t placed_part_count = 0;
  std::uint64_t used_sheet_count = 0;
  std::uint64_t purchased_area = 0;
  std::uint64_t placed_part_area = 0;
  std::uint64_t waste_area = 0;
  std::uint64_t material_cost_micros = 0;
  std::uint64_t utilization_ppm = 0;
  std::uint64_t estimated_part_perimeter = 0;
  std::uint64_t estimated_cut_length = 0;
  std::uint64_t common_line_length = 0;
  std::uint64_t pierce_count = 0;
  std::uint64_t guillotine_sheet_count = 0;
  std::uint64_t used_remnant_count = 0;
  std::uint64_t purchased_sheet_count = 0;
  std::uint64_t estimated_cut_time_ms = 0;

  bool operator==(const SolveMetrics&) const = default;
};

// GuillotineCut: one cut of a sheet's plan.
struct GuillotineCut {
  std::uint64_t sequence = 0;  // position in the plan, from 1
  std::uint64_t depth = 0;
  CutAxis axis = CutAxis::vertical;
  std::uint64_t position = 0;
  std::uint64_t span_start = 0;
  std::uint64_t span_end = 0;

  bool operator==(const GuillotineCut&) const = default;
};

// SheetCutPlan: the guillotine cut plan of one sheet.
struct SheetCutPlan {
  std::uint64_t sheet_index = 0;
  bool guillotine_feasible = false;
  std::vector<GuillotineCut> cuts;
  std::uint64_t guillotine_cut_length = 0;
  std::uint64_t common_line_length = 0;

  bool operator==(const SheetCutPlan&) const = default;
};

// ValidationReport: outcome of the independent check of a layout.
struct ValidationReport {
  bool valid = false;
  std::vector<std::string> errors;

  bool operator==(const ValidationReport&) const = default;
};

// SolveResultWire: a rectangle layout result (without its constant header).
struct SolveResultWire {
  std::string project_id;
  std::string decoder;
  std::vector<SheetLayout> sheets;
  std::vector<std::string> unplaced_part_ids;
  SolveMetrics metrics;
  std::vector<SheetCutPlan> cut_plans;
  ValidationReport validation;

  bool operator==(const SolveResultWire&) const = default;
};

}  // namespace nesting_core
