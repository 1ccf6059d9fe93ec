// File: nesting_service/wire/polygon_import.hpp
//
// The shape-import records of command arguments and replies: the import records a polygon order
// keeps (`imports` of "save_irregular_project"), the format and exact scale of a
// "review_irregular_import" request, and the review the command replies with. The readers check
// JSON shape, kinds and integer widths only (a zero scale, an unknown geometry version or a
// repeated source identifier are the order validator's and the import's concern); the records
// they give are the geometry library's own.
//
//   auto request = wire::read_geometry_import_review_request_value(std::move(arg));
//   auto review = nesting_geometry::import_polygon_document(*request);
//   std::string reply = wire::geometry_import_review_json(*review);
#pragma once

#include <string>
#include <vector>

#include "nesting_geometry/import.hpp"
#include "platform/json.hpp"

namespace nesting_service::wire {

using platform::JsonResult;
using platform::JsonValue;

// `format`: "svg_polygon" or "dxf_lw_polyline" (a text, or a one-key object with null).
[[nodiscard]] JsonResult<nesting_geometry::GeometryImportFormat> read_import_format_value(JsonValue value);
// {numerator, denominator} or [numerator, denominator], unsigned 64-bit; zero reads.
[[nodiscard]] JsonResult<nesting_geometry::CoordinateScale> read_coordinate_scale_value(JsonValue value);
// null gives none; otherwise {min_x, min_y, width, height} or its four-element array.
[[nodiscard]] JsonResult<std::optional<nesting_geometry::SvgViewBox>> read_svg_view_box_value(JsonValue value);
// A list of warnings tagged by "kind".
[[nodiscard]] JsonResult<std::vector<nesting_geometry::NormalizationWarning>> read_normalization_warning_list_value(
    JsonValue value);
// The member `polygon_warnings`.
[[nodiscard]] JsonResult<std::vector<nesting_geometry::ImportedPolygonWarnings>>
read_imported_polygon_warnings_list_value(JsonValue value);
// One import record, and the member `imports` of a polygon order.
[[nodiscard]] JsonResult<nesting_geometry::GeometryImportRecord> read_geometry_import_record_value(JsonValue value);
[[nodiscard]] JsonResult<std::vector<nesting_geometry::GeometryImportRecord>> read_geometry_import_record_list_value(
    JsonValue value);
// The `request` of "review_irregular_import": {format, content, coordinate_scale}; the content
// is taken exactly as sent.
[[nodiscard]] JsonResult<nesting_geometry::GeometryImportReviewRequest> read_geometry_import_review_request_value(
    JsonValue value);

// The review as the command replies: {"record":{...},"contours":[{"source_id","outer",
// "source_translation","warnings"}...]}, keys in that order, compact.
[[nodiscard]] std::string geometry_import_review_json(const nesting_geometry::GeometryImportReview& review);
// One import record as the order stores it (keys geometry_version, format, coordinate_scale,
// source_unit, svg_view_box, source_identifiers, polygon_warnings; absent values as null).
[[nodiscard]] std::string geometry_import_record_json(const nesting_geometry::GeometryImportRecord& record);

}  // namespace nesting_service::wire
