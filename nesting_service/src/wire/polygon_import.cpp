// File: nesting_service/src/wire/polygon_import.cpp
//
// The shape-import records of command arguments and replies, read and written through the field
// tables the polygon order keeps for the geometry library's records.
#include "nesting_service/wire/polygon_import.hpp"

#include <optional>
#include <utility>

#include "nesting_irregular/model/order.hpp"
#include "nesting_service/wire/args.hpp"
#include "platform/json_record.hpp"

namespace nesting_service::wire {
namespace {

namespace ng = nesting_geometry;

// Reads and writes the records of shape import. Each reader names a target type, and read_as runs
// the codec for it, by default platform::JsonCodec of that type. Review and record replies take
// the opposite path, through platform::to_json_text.
template <class T, class Codec = platform::JsonCodec<T>>
JsonResult<T> read_as(JsonValue value) {
  // The codec fills an existing object, so T must be default constructible; a partly filled out is
  // dropped when the codec fails.
  T out{};
  if (auto s = Codec::read_value(std::move(value), out); !s) return std::unexpected(std::move(s.error()));
  return out;
}

}  // namespace

namespace ng = nesting_geometry;

// Forwards to the reader in args, so both names accept exactly the same formats.
JsonResult<ng::GeometryImportFormat> read_import_format_value(JsonValue value) {
  return read_geometry_import_format_value(std::move(value));
}

JsonResult<ng::CoordinateScale> read_coordinate_scale_value(JsonValue value) {
  return read_as<ng::CoordinateScale>(std::move(value));
}

// Success may hold an empty optional, so callers must check for the view box itself after checking
// the result.
JsonResult<std::optional<ng::SvgViewBox>> read_svg_view_box_value(JsonValue value) {
  return read_as<std::optional<ng::SvgViewBox>>(std::move(value));
}

// The one reader here that overrides the default codec; dropping the second template argument
// would switch the list to the general vector codec.
JsonResult<std::vector<ng::NormalizationWarning>> read_normalization_warning_list_value(JsonValue value) {
  return read_as<std::vector<ng::NormalizationWarning>, ng::NormalizationWarningListCodec>(std::move(value));
}

JsonResult<std::vector<ng::ImportedPolygonWarnings>> read_imported_polygon_warnings_list_value(JsonValue value) {
  return read_as<std::vector<ng::ImportedPolygonWarnings>>(std::move(value));
}

JsonResult<ng::GeometryImportRecord> read_geometry_import_record_value(JsonValue value) {
  return read_as<ng::GeometryImportRecord>(std::move(value));
}

JsonResult<std::vector<ng::GeometryImportRecord>> read_geometry_import_record_list_value(JsonValue value) {
  return read_as<std::vector<ng::GeometryImportRecord>>(std::move(value));
}

JsonResult<ng::GeometryImportReviewRequest> read_geometry_import_review_request_value(JsonValue value) {
  return read_as<ng::GeometryImportReviewRequest>(std::move(value));
}

std::string geometry_import_review_json(const ng::GeometryImportReview& review) {
  return platform::to_json_text(review);
}

std::string geometry_import_record_json(const ng::GeometryImportRecord& record) {
  return platform::to_json_text(record);
}

}  // namespace nesting_service::wire
