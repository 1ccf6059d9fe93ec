// File: nesting_service/src/wire/polygon_import.cpp
//
// The shape-import records on the record layer. The geometry library's records carry no field
// tables of their own, so each is mirrored here by a wire record with its table and converted.
#include "nesting_service/wire/polygon_import.hpp"

#include <array>
#include <string_view>
#include <type_traits>
#include <variant>

#include "nesting_service/wire/args.hpp"
#include "platform/json_tagged.hpp"

namespace nesting_service::wire {
namespace import_json {

namespace ng = nesting_geometry;

struct WirePoint {
  std::int64_t x = 0;
  std::int64_t y = 0;
};
constexpr auto json_record(std::type_identity<WirePoint>) {
  using platform::field;
  return platform::record<WirePoint>("Point", field("x", &WirePoint::x), field("y", &WirePoint::y));
}
using PointCodec = platform::InSequenceCodec<WirePoint>;

struct ClosingVertexRemoved {};
struct DuplicateAdjacentVerticesRemoved {
  std::uint64_t count = 0;
};
struct CollinearVerticesRemoved {
  std::uint64_t count = 0;
};
struct WindingReversed {};
struct OriginTranslated {
  WirePoint translation;
};
constexpr auto json_record(std::type_identity<ClosingVertexRemoved>) {
  return platform::record<ClosingVertexRemoved>("variant NormalizationWarning::ClosingVertexRemoved");
}
constexpr auto json_record(std::type_identity<DuplicateAdjacentVerticesRemoved>) {
  return platform::record<DuplicateAdjacentVerticesRemoved>(
      "variant NormalizationWarning::DuplicateAdjacentVerticesRemoved",
      platform::field("count", &DuplicateAdjacentVerticesRemoved::count));
}
constexpr auto json_record(std::type_identity<CollinearVerticesRemoved>) {
  return platform::record<CollinearVerticesRemoved>("variant NormalizationWarning::CollinearVerticesRemoved",
                                                    platform::field("count", &CollinearVerticesRemoved::count));
}
constexpr auto json_record(std::type_identity<WindingReversed>) {
  return platform::record<WindingReversed>("variant NormalizationWarning::WindingReversed");
}
constexpr auto json_record(std::type_identity<OriginTranslated>) {
  return platform::record<OriginTranslated>("variant NormalizationWarning::OriginTranslated",
                                            platform::field<PointCodec>("translation", &OriginTranslated::translation));
}

// One alternative per kind, in the kinds' order, so the variant index is the kind.
using WireWarning = std::variant<ClosingVertexRemoved, DuplicateAdjacentVerticesRemoved, CollinearVerticesRemoved,
                                 WindingReversed, OriginTranslated>;
struct WarningTags {
  static constexpr std::string_view name = "NormalizationWarning", tag = "kind";
  static constexpr std::array<std::string_view, 5> tags{"closing_vertex_removed", "duplicate_adjacent_vertices_removed",
                                                        "collinear_vertices_removed", "winding_reversed",
                                                        "origin_translated"};
};
using WarningCodec = platform::TaggedCodec<WireWarning, WarningTags>;
using WarningListCodec = platform::ListCodec<WireWarning, WarningCodec>;

struct WireScale {
  std::uint64_t numerator = 0;
  std::uint64_t denominator = 0;
};
constexpr auto json_record(std::type_identity<WireScale>) {
  using platform::field;
  return platform::record<WireScale>("CoordinateScale", field("numerator", &WireScale::numerator),
                                     field("denominator", &WireScale::denominator));
}

struct WireViewBox {
  std::int64_t min_x = 0;
  std::int64_t min_y = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};
constexpr auto json_record(std::type_identity<WireViewBox>) {
  using platform::field;
  return platform::record<WireViewBox>("SvgViewBox", field("min_x", &WireViewBox::min_x),
                                       field("min_y", &WireViewBox::min_y), field("width", &WireViewBox::width),
                                       field("height", &WireViewBox::height));
}

struct WirePolygonWarnings {
  std::string source_id;
  std::vector<WireWarning> warnings;
};
constexpr auto json_record(std::type_identity<WirePolygonWarnings>) {
  using platform::field;
  return platform::record<WirePolygonWarnings>("ImportedPolygonWarnings",
                                               field("source_id", &WirePolygonWarnings::source_id),
                                               field<WarningListCodec>("warnings", &WirePolygonWarnings::warnings));
}

struct WireRecord {
  std::uint32_t geometry_version = 0;
  GeometryImportFormat format = GeometryImportFormat::svg_polygon;
  WireScale coordinate_scale;
  std::optional<std::string> source_unit;
  std::optional<WireViewBox> svg_view_box;
  std::vector<std::string> source_identifiers;
  std::vector<WirePolygonWarnings> polygon_warnings;
};
constexpr auto json_record(std::type_identity<WireRecord>) {
  using platform::field;
  using platform::kDefault;
  return platform::record<WireRecord>("GeometryImportRecord",
                                      field("geometry_version", &WireRecord::geometry_version),
                                      field("format", &WireRecord::format),
                                      field("coordinate_scale", &WireRecord::coordinate_scale),
                                      field("source_unit", &WireRecord::source_unit, kDefault),
                                      field("svg_view_box", &WireRecord::svg_view_box, kDefault),
                                      field("source_identifiers", &WireRecord::source_identifiers),
                                      field("polygon_warnings", &WireRecord::polygon_warnings));
}

struct WireRequest {
  GeometryImportFormat format = GeometryImportFormat::svg_polygon;
  std::string content;
  WireScale coordinate_scale;
};
constexpr auto json_record(std::type_identity<WireRequest>) {
  using platform::field;
  return platform::record<WireRequest>("GeometryImportReviewRequest", field("format", &WireRequest::format),
                                       field("content", &WireRequest::content),
                                       field("coordinate_scale", &WireRequest::coordinate_scale));
}

struct WireContour {
  std::string source_id;
  std::vector<WirePoint> outer;
  WirePoint source_translation;
  std::vector<WireWarning> warnings;
};
constexpr auto json_record(std::type_identity<WireContour>) {
  using platform::field;
  return platform::record<WireContour>("ImportedContour", field("source_id", &WireContour::source_id),
                                       field("outer", &WireContour::outer),
                                       field("source_translation", &WireContour::source_translation),
                                       field<WarningListCodec>("warnings", &WireContour::warnings));
}

struct WireReview {
  WireRecord record;
  std::vector<WireContour> contours;
};
constexpr auto json_record(std::type_identity<WireReview>) {
  using platform::field;
  return platform::record<WireReview>("GeometryImportReview", field("record", &WireReview::record),
                                      field("contours", &WireReview::contours));
}

// --- Conversions ---------------------------------------------------------------------------

ng::ImportedPolygonWarnings from_wire(const WirePolygonWarnings& w);
WirePolygonWarnings to_wire(const ng::ImportedPolygonWarnings& w);
ng::GeometryImportRecord from_wire(const WireRecord& r);
WireRecord to_wire(const ng::GeometryImportRecord& r);
ng::NormalizationWarning from_wire(const WireWarning& w);
WireWarning to_wire(const ng::NormalizationWarning& w);

ng::GeometryImportFormat from_wire(GeometryImportFormat f) {
  return f == GeometryImportFormat::dxf_lw_polyline ? ng::GeometryImportFormat::DxfLwPolyline
                                                    : ng::GeometryImportFormat::SvgPolygon;
}
GeometryImportFormat to_wire(ng::GeometryImportFormat f) {
  return f == ng::GeometryImportFormat::DxfLwPolyline ? GeometryImportFormat::dxf_lw_polyline
                                                      : GeometryImportFormat::svg_polygon;
}
ng::Point from_wire(const WirePoint& p) { return {p.x, p.y}; }
WirePoint to_wire(const ng::Point& p) { return {p.x, p.y}; }
ng::CoordinateScale from_wire(const WireScale& s) { return {s.numerator, s.denominator}; }
WireScale to_wire(const ng::CoordinateScale& s) { return {s.numerator, s.denominator}; }
ng::SvgViewBox from_wire(const WireViewBox& v) { return {v.min_x, v.min_y, v.width, v.height}; }
WireViewBox to_wire(const ng::SvgViewBox& v) { return {v.min_x, v.min_y, v.width, v.height}; }

ng::NormalizationWarning from_wire(const WireWarning& w) {
  using NW = ng::NormalizationWarning;
  switch (w.index()) {
    case 0: return NW::closing_vertex_removed();
    case 1: return NW::duplicate_adjacent_vertices_removed(std::get<1>(w).count);
    case 2: return NW::collinear_vertices_removed(std::get<2>(w).count);
    case 3: return NW::winding_reversed();
    default: return NW::origin_translated(from_wire(std::get<4>(w).translation));
  }
}
WireWarning to_wire(const ng::NormalizationWarning& w) {
  using K = ng::NormalizationWarningKind;
  switch (w.kind) {
    case K::ClosingVertexRemoved: return ClosingVertexRemoved{};
    case K::DuplicateAdjacentVerticesRemoved: return DuplicateAdjacentVerticesRemoved{w.count};
    case K::CollinearVerticesRemoved: return CollinearVerticesRemoved{w.count};
    case K::WindingReversed: return WindingReversed{};
    case K::OriginTranslated: return OriginTranslated{to_wire(w.translation)};
  }
  return ClosingVertexRemoved{};
}

template <class To, class From>
std::vector<To> convert_all(const std::vector<From>& in) {
  std::vector<To> out;
  out.reserve(in.size());
  for (const auto& v : in) out.push_back(from_wire(v));
  return out;
}
template <class To, class From>
std::vector<To> convert_all_to_wire(const std::vector<From>& in) {
  std::vector<To> out;
  out.reserve(in.size());
  for (const auto& v : in) out.push_back(to_wire(v));
  return out;
}

ng::ImportedPolygonWarnings from_wire(const WirePolygonWarnings& w) {
  return {w.source_id, convert_all<ng::NormalizationWarning>(w.warnings)};
}
WirePolygonWarnings to_wire(const ng::ImportedPolygonWarnings& w) {
  return {w.source_id, convert_all_to_wire<WireWarning>(w.warnings)};
}

ng::GeometryImportRecord from_wire(const WireRecord& r) {
  ng::GeometryImportRecord out;
  out.geometry_version = r.geometry_version;
  out.format = from_wire(r.format);
  out.coordinate_scale = from_wire(r.coordinate_scale);
  out.source_unit = r.source_unit;
  if (r.svg_view_box) out.svg_view_box = from_wire(*r.svg_view_box);
  out.source_identifiers = r.source_identifiers;
  out.polygon_warnings = convert_all<ng::ImportedPolygonWarnings>(r.polygon_warnings);
  return out;
}
WireRecord to_wire(const ng::GeometryImportRecord& r) {
  WireRecord out;
  out.geometry_version = r.geometry_version;
  out.format = to_wire(r.format);
  out.coordinate_scale = to_wire(r.coordinate_scale);
  out.source_unit = r.source_unit;
  if (r.svg_view_box) out.svg_view_box = to_wire(*r.svg_view_box);
  out.source_identifiers = r.source_identifiers;
  out.polygon_warnings = convert_all_to_wire<WirePolygonWarnings>(r.polygon_warnings);
  return out;
}

template <class Wire, class Codec = platform::JsonCodec<Wire>>
JsonResult<Wire> read_as(JsonValue value) {
  Wire out{};
  if (auto s = Codec::read_value(std::move(value), out); !s) return std::unexpected(std::move(s.error()));
  return out;
}

}  // namespace import_json

namespace ng = nesting_geometry;
using namespace import_json;

JsonResult<ng::GeometryImportFormat> read_import_format_value(JsonValue value) {
  auto f = read_geometry_import_format_value(std::move(value));
  if (!f) return std::unexpected(std::move(f.error()));
  return from_wire(*f);
}

JsonResult<ng::CoordinateScale> read_coordinate_scale_value(JsonValue value) {
  auto s = read_as<WireScale>(std::move(value));
  if (!s) return std::unexpected(std::move(s.error()));
  return from_wire(*s);
}

JsonResult<std::optional<ng::SvgViewBox>> read_svg_view_box_value(JsonValue value) {
  auto v = read_as<std::optional<WireViewBox>>(std::move(value));
  if (!v) return std::unexpected(std::move(v.error()));
  if (!*v) return std::optional<ng::SvgViewBox>{};
  return std::optional<ng::SvgViewBox>{from_wire(**v)};
}

JsonResult<std::vector<ng::NormalizationWarning>> read_normalization_warning_list_value(JsonValue value) {
  auto list = read_as<std::vector<WireWarning>, WarningListCodec>(std::move(value));
  if (!list) return std::unexpected(std::move(list.error()));
  return convert_all<ng::NormalizationWarning>(*list);
}

JsonResult<std::vector<ng::ImportedPolygonWarnings>> read_imported_polygon_warnings_list_value(JsonValue value) {
  auto list = read_as<std::vector<WirePolygonWarnings>>(std::move(value));
  if (!list) return std::unexpected(std::move(list.error()));
  return convert_all<ng::ImportedPolygonWarnings>(*list);
}

JsonResult<ng::GeometryImportRecord> read_geometry_import_record_value(JsonValue value) {
  auto r = read_as<WireRecord>(std::move(value));
  if (!r) return std::unexpected(std::move(r.error()));
  return from_wire(*r);
}

JsonResult<std::vector<ng::GeometryImportRecord>> read_geometry_import_record_list_value(JsonValue value) {
  auto list = read_as<std::vector<WireRecord>>(std::move(value));
  if (!list) return std::unexpected(std::move(list.error()));
  return convert_all<ng::GeometryImportRecord>(*list);
}

JsonResult<ng::GeometryImportReviewRequest> read_geometry_import_review_request_value(JsonValue value) {
  auto r = read_as<WireRequest>(std::move(value));
  if (!r) return std::unexpected(std::move(r.error()));
  return ng::GeometryImportReviewRequest{from_wire(r->format), std::move(r->content), from_wire(r->coordinate_scale)};
}

std::string geometry_import_review_json(const ng::GeometryImportReview& review) {
  WireReview out;
  out.record = to_wire(review.record);
  out.contours.reserve(review.contours.size());
  for (const auto& c : review.contours) {
    out.contours.push_back({c.source_id, convert_all_to_wire<WirePoint>(c.outer), to_wire(c.source_translation),
                            convert_all_to_wire<WireWarning>(c.warnings)});
  }
  return platform::to_json_text(out);
}

std::string geometry_import_record_json(const ng::GeometryImportRecord& record) {
  return platform::to_json_text(to_wire(record));
}

}  // namespace nesting_service::wire
