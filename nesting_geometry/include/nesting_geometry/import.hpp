// File: nesting_geometry/import.hpp
//
// Shape import: polygon documents (SVG polygon elements, closed DXF LWPOLYLINE entities) read
// into integer polygons, scaled by an exact integer ratio, normalised, and described by the
// provenance record that a polygon order keeps in its `imports`.
//
//   auto review = import_polygon_document({GeometryImportFormat::SvgPolygon, text, {1, 1}});
//   if (!review) return fmt_geometry_import_error(review.error());
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nesting_geometry/normalization.hpp"
#include "nesting_geometry/polygon.hpp"

namespace nesting_geometry {

// nesting_geometry::GeometryImportFormat: which reader reads a document.
enum class GeometryImportFormat {
  SvgPolygon,     // "svg_polygon"
  DxfLwPolyline,  // "dxf_lw_polyline"
};

// "svg_polygon" or "dxf_lw_polyline".
std::string_view geometry_import_format_name(GeometryImportFormat format);

// nesting_geometry::CoordinateScale: document coordinate v becomes v * numerator / denominator.
struct CoordinateScale {
  std::uint64_t numerator = 1;
  std::uint64_t denominator = 1;

  bool operator==(const CoordinateScale&) const = default;
};

// nesting_geometry::SvgViewBox: the SVG root's view box, recorded only; width and height are
// positive (the reader refuses others), unsigned as the stored record keeps them.
struct SvgViewBox {
  std::int64_t min_x = 0;
  std::int64_t min_y = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;

  bool operator==(const SvgViewBox&) const = default;
};

// Largest view-box magnitude kept: every later save writes the record as JSON numbers, which
// the page reads as doubles, exact only up to 2^53 - 1.
inline constexpr std::int64_t kMaxViewBoxMagnitude = (std::int64_t{1} << 53) - 1;

// nesting_geometry::ImportLimits: the bounds every reader enforces.
struct ImportLimits {
  std::uint64_t max_document_bytes = 8388608;
  std::uint64_t max_polygons = 10000;
  std::uint64_t max_vertices_per_polygon = 100000;
  std::uint64_t max_total_vertices = 1000000;

  bool operator==(const ImportLimits&) const = default;
};

// nesting_geometry::GeometryImportReviewRequest: the argument of the import review.
struct GeometryImportReviewRequest {
  GeometryImportFormat format = GeometryImportFormat::SvgPolygon;
  std::string content;
  CoordinateScale coordinate_scale;

  bool operator==(const GeometryImportReviewRequest&) const = default;
};

// nesting_geometry::ParsedShapeDocument: what a reader returns, in document coordinates.
struct ParsedShapeDocument {
  std::optional<SvgViewBox> svg_view_box;
  std::vector<IntegerPolygon> polygons;
  std::vector<std::string> source_identifiers;
  std::optional<std::string> source_unit;

  bool operator==(const ParsedShapeDocument&) const = default;
};

// nesting_geometry::ScaledShapeImport: the document scaled and every polygon normalised.
struct ScaledShapeImport {
  std::optional<SvgViewBox> svg_view_box;
  std::vector<std::string> source_identifiers;
  std::optional<std::string> source_unit;
  std::vector<NormalizedPolygon> contours;
  CoordinateScale coordinate_scale;
  std::uint32_t geometry_version = 1;
  GeometryImportFormat format = GeometryImportFormat::SvgPolygon;

  bool operator==(const ScaledShapeImport&) const = default;
};

// nesting_geometry::ImportedPolygonWarnings: one polygon's normalisation warnings.
struct ImportedPolygonWarnings {
  std::string source_id;
  std::vector<NormalizationWarning> warnings;

  bool operator==(const ImportedPolygonWarnings&) const = default;
};

// nesting_geometry::GeometryImportRecord: the provenance of one import, kept in the order.
struct GeometryImportRecord {
  std::uint32_t geometry_version = 1;
  GeometryImportFormat format = GeometryImportFormat::SvgPolygon;
  CoordinateScale coordinate_scale;
  std::optional<std::string> source_unit;
  std::optional<SvgViewBox> svg_view_box;
  std::vector<std::string> source_identifiers;
  std::vector<ImportedPolygonWarnings> polygon_warnings;

  bool operator==(const GeometryImportRecord&) const = default;
};

// nesting_geometry::ImportedContour: one normalised polygon of the reply.
struct ImportedContour {
  std::string source_id;
  std::vector<Point> outer;
  Point source_translation;
  std::vector<NormalizationWarning> warnings;

  bool operator==(const ImportedContour&) const = default;
};

// nesting_geometry::GeometryImportReview: the reply of the import review.
struct GeometryImportReview {
  GeometryImportRecord record;
  std::vector<ImportedContour> contours;

  bool operator==(const GeometryImportReview&) const = default;
};

// nesting_geometry::GeometryImportErrorKind: the nine variants, in their fixed order.
enum class GeometryImportErrorKind {
  InvalidIntegerCoordinate,  // `text`: the token or the decimal source coordinate
  InvalidSvg,                // `text`
  InvalidDxf,                // `text`
  DocumentTooLarge,          // `bytes`, `limit`
  ComplexityLimit,           // `text`
  UnsupportedSvgTransform,   // no payload
  InvalidCoordinateScale,    // no payload
  InexactCoordinate,         // `text`: the decimal source coordinate
  NormalizationFailed,       // `text`: the normalisation error's text
};

// nesting_geometry::GeometryImportError: why an import failed; `message()` renders its text.
struct GeometryImportError {
  GeometryImportErrorKind kind = GeometryImportErrorKind::InvalidSvg;
  std::string text;
  std::uint64_t bytes = 0;
  std::uint64_t limit = 0;

  static GeometryImportError invalid_integer_coordinate(std::string token) {
    return {GeometryImportErrorKind::InvalidIntegerCoordinate, std::move(token)};
  }
  static GeometryImportError invalid_svg(std::string text) { return {GeometryImportErrorKind::InvalidSvg, std::move(text)}; }
  static GeometryImportError invalid_dxf(std::string text) { return {GeometryImportErrorKind::InvalidDxf, std::move(text)}; }
  static GeometryImportError document_too_large(std::uint64_t bytes, std::uint64_t limit) {
    return {GeometryImportErrorKind::DocumentTooLarge, {}, bytes, limit};
  }
  static GeometryImportError complexity_limit(std::string text) {
    return {GeometryImportErrorKind::ComplexityLimit, std::move(text)};
  }
  static GeometryImportError unsupported_svg_transform() { return {GeometryImportErrorKind::UnsupportedSvgTransform}; }
  static GeometryImportError invalid_coordinate_scale() { return {GeometryImportErrorKind::InvalidCoordinateScale}; }
  static GeometryImportError inexact_coordinate(std::string source) {
    return {GeometryImportErrorKind::InexactCoordinate, std::move(source)};
  }
  static GeometryImportError normalization_failed(std::string text) {
    return {GeometryImportErrorKind::NormalizationFailed, std::move(text)};
  }

  std::string message() const;

  bool operator==(const GeometryImportError&) const = default;
};

// The display text of an import error (the same as `error.message()`).
std::string fmt_geometry_import_error(const GeometryImportError& error);

// Reads, scales and normalises one document; the only entry of the command layer.
std::expected<GeometryImportReview, GeometryImportError> import_polygon_document(
    const GeometryImportReviewRequest& request);

// The readers; both begin with the shared preconditions and enforce `limits` while reading.
std::expected<ParsedShapeDocument, GeometryImportError> read_svg_polygons(std::string_view content,
                                                                          const ImportLimits& limits);
std::expected<ParsedShapeDocument, GeometryImportError> read_dxf_lwpolylines(std::string_view content,
                                                                             const ImportLimits& limits);

// Scales every polygon exactly and normalises it; the scale is checked first.
std::expected<ScaledShapeImport, GeometryImportError> scale_imported_polygons(ParsedShapeDocument document,
                                                                              GeometryImportFormat format,
                                                                              CoordinateScale scale);

// One polygon scaled and normalised. The scale must be non-zero (scale_imported_polygons
// checks it; a zero denominator here is refused the same way rather than divided by).
std::expected<NormalizedPolygon, GeometryImportError> scale_and_normalize_polygon(const IntegerPolygon& polygon,
                                                                                  CoordinateScale scale);

// The provenance record of a scaled import.
GeometryImportRecord build_import_record(const ScaledShapeImport& import);

// The one number grammar of the import: an optional sign, digits, and an optional fraction of
// zeros only ("12", "+7", "-0", "12.000", "12." read; "12.5", ".5", "1e3" do not).
std::expected<std::int64_t, GeometryImportError> parse_integer_coordinate(std::string_view token);

// nesting_geometry::AffineTransform: (x, y) maps to (a*x + c*y + e, b*x + d*y + f).
struct AffineTransform {
  i128 a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

  bool operator==(const AffineTransform&) const = default;
};

// left x right (right applied first), every product and sum checked.
std::expected<AffineTransform, GeometryImportError> multiply_transforms(const AffineTransform& left,
                                                                        const AffineTransform& right);

// The unit of an SVG `width` or `height` value, or nothing when it has none.
std::expected<std::optional<std::string>, GeometryImportError> parse_svg_measurement(std::string_view value);

}  // namespace nesting_geometry
