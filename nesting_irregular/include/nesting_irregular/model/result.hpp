// File: nesting_irregular/model/result.hpp
//
// The records of a polygon nesting layout and of its analysis, each with its field table on the
// record layer: placements, sheets, the layout's figures (doubled areas as decimal texts), the
// validation report, and the packing analysis with its sheet and part entries, contacts and
// waste figures. Reading checks kinds and presence only; the result validator checks meaning.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "nesting_core/model/enums.hpp"
#include "nesting_core/model/result.hpp"
#include "nesting_irregular/model/point.hpp"
#include "platform/int128.hpp"
#include "platform/json_record.hpp"

namespace nesting_irregular {

using nesting_core::GeometryMode;
using nesting_core::ProblemFamily;
using nesting_core::ValidationReport;
using platform::u128;

// A count or index, named "usize" in refusals; a doubled area carried as decimal text.
using platform::U128TextCodec;
using platform::UsizeCodec;

// PolygonPlacement: one part instance placed on a sheet: its oriented outline moved by
// `translation`.
struct PolygonPlacement {
  std::string part_instance_id;  // part type id, "#", copy number from 1
  std::string part_type_id;
  std::uint64_t sheet_index = 0;
  std::uint16_t orientation_id = 0;
  Point translation;
  std::optional<std::string> order_id;
  bool operator==(const PolygonPlacement&) const = default;
};
constexpr auto json_record(std::type_identity<PolygonPlacement>) {
  using platform::field;
  using platform::kDefault;
  return platform::record<PolygonPlacement>("PolygonPlacement",
      field("part_instance_id", &PolygonPlacement::part_instance_id),
      field("part_type_id", &PolygonPlacement::part_type_id),
      field<UsizeCodec>("sheet_index", &PolygonPlacement::sheet_index),
      field("orientation_id", &PolygonPlacement::orientation_id),
      field("translation", &PolygonPlacement::translation),
      field("order_id", &PolygonPlacement::order_id, kDefault));
}

// IrregularSheetLayout: one used sheet with the parts placed on it.
struct IrregularSheetLayout {
  std::uint64_t sheet_index = 0;
  std::uint32_t stock_instance_index = 0;
  std::string stock_type_id;
  std::optional<std::string> material_id;
  std::optional<std::string> source_remnant_id;  // none: purchased stock
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::vector<PolygonPlacement> placements;
  bool operator==(const IrregularSheetLayout&) const = default;
};
constexpr auto json_record(std::type_identity<IrregularSheetLayout>) {
  using platform::field;
  using platform::kDefault;
  using S = IrregularSheetLayout;
  return platform::record<S>("IrregularSheetLayout",
      field<UsizeCodec>("sheet_index", &S::sheet_index),
      field("stock_instance_index", &S::stock_instance_index),
      field("stock_type_id", &S::stock_type_id),
      field("material_id", &S::material_id, kDefault),
      field("source_remnant_id", &S::source_remnant_id, kDefault),
      field("width", &S::width),
      field("height", &S::height),
      field("placements", &S::placements));
}

// IrregularSolveMetrics: the figures of a polygon layout; areas doubled, which keeps the area of
// an integer polygon an integer.
struct IrregularSolveMetrics {
  std::uint64_t requested_part_count = 0;
  std::uint64_t placed_part_count = 0;
  std::uint64_t used_sheet_count = 0;
  u128 purchased_area_twice = 0;
  u128 placed_part_area_twice = 0;
  u128 waste_area_twice = 0;
  std::uint64_t material_cost_micros = 0;
  std::uint64_t utilization_ppm = 0;
  std::uint64_t estimated_contour_length = 0;
  std::uint64_t pierce_count = 0;
  bool operator==(const IrregularSolveMetrics&) const = default;
};
constexpr auto json_record(std::type_identity<IrregularSolveMetrics>) {
  using platform::field;
  using platform::kDefault;
  using M = IrregularSolveMetrics;
  return platform::record<M>("IrregularSolveMetrics",
      field<UsizeCodec>("requested_part_count", &M::requested_part_count),
      field<UsizeCodec>("placed_part_count", &M::placed_part_count),
      field<UsizeCodec>("used_sheet_count", &M::used_sheet_count),
      field<U128TextCodec>("purchased_area_twice", &M::purchased_area_twice),
      field<U128TextCodec>("placed_part_area_twice", &M::placed_part_area_twice),
      field<U128TextCodec>("waste_area_twice", &M::waste_area_twice),
      field("material_cost_micros", &M::material_cost_micros),
      field("utilization_ppm", &M::utilization_ppm),
      field("estimated_contour_length", &M::estimated_contour_length, kDefault),
      field<UsizeCodec>("pierce_count", &M::pierce_count, kDefault));
}

// IrregularSolveResult: one polygon layout, with the header of the order it was computed for.
struct IrregularSolveResult {
  std::uint32_t schema_version = 2;
  ProblemFamily problem_family = ProblemFamily::sheet_2d;
  GeometryMode geometry_mode = GeometryMode::irregular;
  std::uint32_t geometry_version = 1;
  std::string project_id;
  std::string decoder;
  std::vector<IrregularSheetLayout> sheets;
  std::vector<std::string> unplaced_part_ids;
  IrregularSolveMetrics metrics;
  ValidationReport validation;
  bool operator==(const IrregularSolveResult&) const = default;
};
constexpr auto json_record(std::type_identity<IrregularSolveResult>) {
  using platform::field;
  using platform::kDefault;
  using R = IrregularSolveResult;
  return platform::record<R>("IrregularSolveResult",
      field("schema_version", &R::schema_version),
      field("problem_family", &R::problem_family),
      field("geometry_mode", &R::geometry_mode),
      field("geometry_version", &R::geometry_version),
      field("project_id", &R::project_id),
      field("decoder", &R::decoder),
      field<platform::RepeatedTextCodec<std::vector<IrregularSheetLayout>>>("sheets", &R::sheets),
      field<platform::RepeatedTextCodec<std::vector<std::string>>>("unplaced_part_ids", &R::unplaced_part_ids,
                                                                   kDefault),
      field("metrics", &R::metrics),
      field<platform::RepeatedTextCodec<ValidationReport>>("validation", &R::validation));
}

// --- Packing analysis ----------------------------------------------------------------------------

// The boxes of the analysis are the geometry library's BoundingBox (point.hpp gives its table).

// IrregularSheetAnalysis: the summary of one sheet. Its two optional members still take their
// element in the array form (null for none).
struct IrregularSheetAnalysis {
  std::uint64_t sheet_index = 0;
  std::string stock_type_id;
  std::optional<BoundingBox> occupied_bounds;
  std::uint64_t placed_part_count = 0;
  std::uint64_t utilization_ppm = 0;
  std::optional<std::string> opener_part_instance_id;
  bool operator==(const IrregularSheetAnalysis&) const = default;
};
constexpr auto json_record(std::type_identity<IrregularSheetAnalysis>) {
  using platform::field;
  using platform::kElementRequired;
  using S = IrregularSheetAnalysis;
  return platform::record<S>("IrregularSheetAnalysis",
      field<UsizeCodec>("sheet_index", &S::sheet_index),
      field("stock_type_id", &S::stock_type_id),
      field("occupied_bounds", &S::occupied_bounds, kElementRequired),
      field<UsizeCodec>("placed_part_count", &S::placed_part_count),
      field("utilization_ppm", &S::utilization_ppm),
      field("opener_part_instance_id", &S::opener_part_instance_id, kElementRequired));
}

// IrregularPartAnalysis: where one placed part instance lies.
struct IrregularPartAnalysis {
  std::string part_instance_id;
  std::uint64_t part_type_index = 0;  // position in the order's part list
  std::uint64_t sheet_index = 0;
  std::uint16_t orientation_id = 0;
  BoundingBox bounds;
  bool operator==(const IrregularPartAnalysis&) const = default;
};
constexpr auto json_record(std::type_identity<IrregularPartAnalysis>) {
  using platform::field;
  using P = IrregularPartAnalysis;
  return platform::record<P>("IrregularPartAnalysis",
      field("part_instance_id", &P::part_instance_id),
      field<UsizeCodec>("part_type_index", &P::part_type_index),
      field<UsizeCodec>("sheet_index", &P::sheet_index),
      field("orientation_id", &P::orientation_id),
      field("bounds", &P::bounds));
}

// PolygonContact: two placed parts on one sheet whose boxes face each other at the part spacing.
struct PolygonContact {
  std::string left_part_instance_id;
  std::string right_part_instance_id;
  std::uint64_t sheet_index = 0;
  std::uint64_t separation = 0;
  std::uint64_t projected_contact_length = 0;
  bool operator==(const PolygonContact&) const = default;
};
constexpr auto json_record(std::type_identity<PolygonContact>) {
  using platform::field;
  using C = PolygonContact;
  return platform::record<C>("PolygonContact",
      field("left_part_instance_id", &C::left_part_instance_id),
      field("right_part_instance_id", &C::right_part_instance_id),
      field<UsizeCodec>("sheet_index", &C::sheet_index),
      field("separation", &C::separation),
      field("projected_contact_length", &C::projected_contact_length));
}

// IrregularWasteMetrics: the waste figures of a layout; the value-initialised record is the one
// an analysis without waste figures reads as.
struct IrregularWasteMetrics {
  u128 reusable_area_score_twice = 0;
  u128 largest_reusable_rect_area_twice = 0;
  u128 largest_reusable_rect_area_upper_bound_twice = 0;
  bool largest_reusable_rect_certified = false;
  std::uint64_t largest_reusable_rect_width = 0;
  std::uint64_t largest_reusable_rect_height = 0;
  std::optional<std::uint64_t> largest_reusable_rect_sheet_index;  // none: no reusable rectangle
  std::int64_t largest_reusable_rect_x = 0;
  std::int64_t largest_reusable_rect_y = 0;
  std::uint64_t sheets_with_reusable_area = 0;
  u128 fragmented_waste_area_twice = 0;
  u128 occupied_extent_area_twice = 0;
  std::uint64_t minimum_reusable_width = 0;
  std::uint64_t minimum_reusable_height = 0;
  bool operator==(const IrregularWasteMetrics&) const = default;
};
constexpr auto json_record(std::type_identity<IrregularWasteMetrics>) {
  using platform::field;
  using platform::kDefault;
  using W = IrregularWasteMetrics;
  using OptionalIndex = platform::OptionalCodec<std::uint64_t, UsizeCodec>;
  return platform::record<W>("IrregularWasteMetrics",
      field<U128TextCodec>("reusable_area_score_twice", &W::reusable_area_score_twice),
      field<U128TextCodec>("largest_reusable_rect_area_twice", &W::largest_reusable_rect_area_twice),
      field<U128TextCodec>("largest_reusable_rect_area_upper_bound_twice",
                           &W::largest_reusable_rect_area_upper_bound_twice, kDefault),
      field("largest_reusable_rect_certified", &W::largest_reusable_rect_certified, kDefault),
      field("largest_reusable_rect_width", &W::largest_reusable_rect_width),
      field("largest_reusable_rect_height", &W::largest_reusable_rect_height),
      field<OptionalIndex>("largest_reusable_rect_sheet_index", &W::largest_reusable_rect_sheet_index, kDefault),
      field("largest_reusable_rect_x", &W::largest_reusable_rect_x, kDefault),
      field("largest_reusable_rect_y", &W::largest_reusable_rect_y, kDefault),
      field<UsizeCodec>("sheets_with_reusable_area", &W::sheets_with_reusable_area),
      field<U128TextCodec>("fragmented_waste_area_twice", &W::fragmented_waste_area_twice),
      field<U128TextCodec>("occupied_extent_area_twice", &W::occupied_extent_area_twice),
      field("minimum_reusable_width", &W::minimum_reusable_width),
      field("minimum_reusable_height", &W::minimum_reusable_height));
}

// IrregularPackingAnalysis: the analysis of one validated polygon layout.
struct IrregularPackingAnalysis {
  std::vector<IrregularSheetAnalysis> sheets;
  std::vector<IrregularPartAnalysis> parts;
  std::vector<PolygonContact> contacts;
  std::vector<std::uint64_t> weak_sheet_indices;
  IrregularWasteMetrics waste;
  bool operator==(const IrregularPackingAnalysis&) const = default;
};
constexpr auto json_record(std::type_identity<IrregularPackingAnalysis>) {
  using platform::field;
  using platform::kDefault;
  using A = IrregularPackingAnalysis;
  return platform::record<A>("IrregularPackingAnalysis",
      field("sheets", &A::sheets),
      field("parts", &A::parts),
      field("contacts", &A::contacts),
      field<platform::ListCodec<std::uint64_t, UsizeCodec>>("weak_sheet_indices", &A::weak_sheet_indices),
      field("waste", &A::waste, kDefault));
}

}  // namespace nesting_irregular
