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
#include "nesting_core/model/header.hpp"
#include "platform/json_record.hpp"

namespace nesting_core {

// Placement: one part instance placed on a sheet; (x, y) is its top-left corner.
struct Placement {
  std::string part_instance_id;  // part type id, "#", copy number from 1
  std::string part_type_id;
  // A part type with an empty label has its copies labelled with its `id`, so this text can equal
  // `part_type_id`.
  std::string label;
  std::uint64_t x = 0;
  // y grows downwards from the top edge, so a placement at (10, 20) with width 300 and height 200
  // ends at x = 310 and y = 220.
  std::uint64_t y = 0;
  std::uint64_t width = 0;   // extent along x as placed
  std::uint64_t height = 0;  // extent along y as placed
  // Records the turn only; `width` and `height` already include it. A 300 × 200 part turned a
  // quarter is stored as width 200, height 300, and swapping them again would give the wrong
  // rectangle.
  bool rotated = false;
  std::optional<std::string> order_id;

  bool operator==(const Placement&) const = default;
};
// The overload is chosen by its tag argument and found by argument-dependent lookup through the
// record type, so it has to stay in the record's own namespace.
constexpr auto json_record(std::type_identity<Placement>) {
  using platform::field;
  using platform::kDefault;
  // Keys are paired with members by hand: a new member joins the defaulted `==` at once but
  // reaches the JSON only when listed here. An entry marked `kDefault` may be absent, and the
  // member then keeps its initial value.
  return platform::record<Placement>("Placement",
      field("part_instance_id", &Placement::part_instance_id),
      field("part_type_id", &Placement::part_type_id),
      field("label", &Placement::label),
      field("x", &Placement::x),
      field("y", &Placement::y),
      field("width", &Placement::width),
      field("height", &Placement::height),
      field("rotated", &Placement::rotated),
      field("order_id", &Placement::order_id, kDefault));
}


// SheetLayout: one used stock sheet with its placements.
struct SheetLayout {
  // This value, not the position in `sheets`, links a sheet to its cut plan: `find_cut_plan`
  // compares it with `SheetCutPlan::sheet_index` and returns the first match, so a second plan
  // with the same index would be ignored.
  std::size_t sheet_index = 0;
  std::uint32_t stock_instance_index = 0;
  std::string stock_type_id;
  std::optional<std::string> material_id;
  std::optional<std::string> source_remnant_id;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::vector<Placement> placements;

  // Compares the placements in order, so two layouts with the same parts listed in a different
  // sequence are unequal.
  bool operator==(const SheetLayout&) const = default;
};
constexpr auto json_record(std::type_identity<SheetLayout>) {
  using platform::field;
  using platform::kDefault;
  // `sheet_index` names its codec because it is a `std::size_t`, whose width and underlying type
  // depend on the platform, unlike the fixed-width integers beside it.
  return platform::record<SheetLayout>("SheetLayout",
      field<platform::UsizeCodec>("sheet_index", &SheetLayout::sheet_index),
      field("stock_instance_index", &SheetLayout::stock_instance_index),
      field("stock_type_id", &SheetLayout::stock_type_id),
      field("material_id", &SheetLayout::material_id, kDefault),
      field("source_remnant_id", &SheetLayout::source_remnant_id, kDefault),
      field("width", &SheetLayout::width),
      field("height", &SheetLayout::height),
      field("placements", &SheetLayout::placements));
}


// SolveMetrics: the sixteen figures of a layout.
struct SolveMetrics {
  std::uint64_t requested_part_count = 0;
  std::uint64_t placed_part_count = 0;
  std::uint64_t used_sheet_count = 0;
  std::uint64_t purchased_area = 0;
  std::uint64_t placed_part_area = 0;
  std::uint64_t waste_area = 0;
  std::uint64_t material_cost_micros = 0;
  // Rounded down by the function of the same name: 2 placed of 3 purchased gives 666,666, and a
  // purchased area of 0 gives 0.
  std::uint64_t utilization_ppm = 0;
  std::uint64_t estimated_part_perimeter = 0;
  std::uint64_t estimated_cut_length = 0;
  std::uint64_t common_line_length = 0;
  // `sheet_pierce_count` gives one sheet's share: a feasible plan with 3 cuts counts 3, a feasible
  // plan without cuts on an occupied sheet counts 1, an infeasible plan with 5 placements counts
  // 5.
  std::uint64_t pierce_count = 0;
  std::uint64_t guillotine_sheet_count = 0;
  std::uint64_t used_remnant_count = 0;
  std::uint64_t purchased_sheet_count = 0;
  std::uint64_t estimated_cut_time_ms = 0;

  bool operator==(const SolveMetrics&) const = default;
};
constexpr auto json_record(std::type_identity<SolveMetrics>) {
  using platform::field;
  using platform::kDefault;
  // The first nine figures must be present; the last seven may be absent and then read as 0, so a
  // 0 there does not prove that the figure was computed.
  return platform::record<SolveMetrics>("SolveMetrics",
      field("requested_part_count", &SolveMetrics::requested_part_count),
      field("placed_part_count", &SolveMetrics::placed_part_count),
      field("used_sheet_count", &SolveMetrics::used_sheet_count),
      field("purchased_area", &SolveMetrics::purchased_area),
      field("placed_part_area", &SolveMetrics::placed_part_area),
      field("waste_area", &SolveMetrics::waste_area),
      field("material_cost_micros", &SolveMetrics::material_cost_micros),
      field("utilization_ppm", &SolveMetrics::utilization_ppm),
      field("estimated_part_perimeter", &SolveMetrics::estimated_part_perimeter),
      field("estimated_cut_length", &SolveMetrics::estimated_cut_length, kDefault),
      field("common_line_length", &SolveMetrics::common_line_length, kDefault),
      field("pierce_count", &SolveMetrics::pierce_count, kDefault),
      field("guillotine_sheet_count", &SolveMetrics::guillotine_sheet_count, kDefault),
      field("used_remnant_count", &SolveMetrics::used_remnant_count, kDefault),
      field("purchased_sheet_count", &SolveMetrics::purchased_sheet_count, kDefault),
      field("estimated_cut_time_ms", &SolveMetrics::estimated_cut_time_ms, kDefault));
}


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
constexpr auto json_record(std::type_identity<GuillotineCut>) {
  using platform::field;
  using platform::kDefault;
  return platform::record<GuillotineCut>("GuillotineCut",
      field("sequence", &GuillotineCut::sequence),
      field("depth", &GuillotineCut::depth),
      field("axis", &GuillotineCut::axis),
      field("position", &GuillotineCut::position),
      field("span_start", &GuillotineCut::span_start),
      field("span_end", &GuillotineCut::span_end));
}


// SheetCutPlan: the guillotine cut plan of one sheet.
struct SheetCutPlan {
  std::uint64_t sheet_index = 0;
  // Selects how pierces are counted: by `cuts` when true, by the sheet's placements when false.
  bool guillotine_feasible = false;
  // May be empty in a feasible plan; the pierce rule then still counts 1 if the sheet holds a
  // part.
  std::vector<GuillotineCut> cuts;
  std::uint64_t guillotine_cut_length = 0;
  std::uint64_t common_line_length = 0;

  bool operator==(const SheetCutPlan&) const = default;
};
constexpr auto json_record(std::type_identity<SheetCutPlan>) {
  using platform::field;
  using platform::kDefault;
  return platform::record<SheetCutPlan>("SheetCutPlan",
      field("sheet_index", &SheetCutPlan::sheet_index),
      field("guillotine_feasible", &SheetCutPlan::guillotine_feasible),
      field("cuts", &SheetCutPlan::cuts),
      field("guillotine_cut_length", &SheetCutPlan::guillotine_cut_length),
      field("common_line_length", &SheetCutPlan::common_line_length));
}


// ValidationReport: outcome of the independent check of a layout.
struct ValidationReport {
  // Starts false, so a report that nobody filled in does not pass as a valid layout.
  bool valid = false;
  std::vector<std::string> errors;

  bool operator==(const ValidationReport&) const = default;
};
constexpr auto json_record(std::type_identity<ValidationReport>) {
  using platform::field;
  using platform::kDefault;
  return platform::record<ValidationReport>("ValidationReport",
      field("valid", &ValidationReport::valid),
      field("errors", &ValidationReport::errors));
}


// SolveResultWire: a rectangle layout result (without its constant header).
struct SolveResultWire {
  std::string project_id;
  std::string decoder;
  std::vector<SheetLayout> sheets;
  std::vector<std::string> unplaced_part_ids;
  SolveMetrics metrics;
  // May be absent from the JSON and is then empty; `find_cut_plan` returns null for each sheet,
  // and the pierce rule adds 0.
  std::vector<SheetCutPlan> cut_plans;
  ValidationReport validation;

  bool operator==(const SolveResultWire&) const = default;
};

constexpr auto json_record(std::type_identity<SolveResultWire>) {
  using platform::field;
  using platform::kDefault;
  using H = RectangleWireHeader;
  // The three header keys are read into a separate `RectangleWireHeader`, so they take no part in
  // `==`. The check looks at that header alone and does not compare the metrics with the sheets;
  // the unary plus turns the captureless lambda into a plain function pointer.
  return platform::record<SolveResultWire, H>("SolveResultWire",
             field("schema_version", &H::schema_version, kDefault),
             field("problem_family", &H::problem_family, kDefault),
             field("geometry_mode", &H::geometry_mode, kDefault),
             field("project_id", &SolveResultWire::project_id),
             field("decoder", &SolveResultWire::decoder),
             field<platform::RepeatedTextCodec<std::vector<SheetLayout>>>("sheets", &SolveResultWire::sheets),
             field<platform::RepeatedTextCodec<std::vector<std::string>>>(
                 "unplaced_part_ids", &SolveResultWire::unplaced_part_ids, kDefault),
             field("metrics", &SolveResultWire::metrics),
             field<platform::RepeatedTextCodec<std::vector<SheetCutPlan>>>(
                 "cut_plans", &SolveResultWire::cut_plans, kDefault),
             field<platform::RepeatedTextCodec<ValidationReport>>("validation", &SolveResultWire::validation))
      .with_check(+[](const SolveResultWire&, const H& h) { return check_rectangle_wire_header(h, "result"); });
}

}  // namespace nesting_core
