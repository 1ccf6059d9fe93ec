// File: nesting_geometry/src/import.cpp
//
// The shape import's entry: the number grammar, the readers' shared checks, exact scaling,
// normalisation and the provenance record.
#include "nesting_geometry/import.hpp"

#include "exact.hpp"
#include "import_detail.hpp"

namespace nesting_geometry {

std::string_view geometry_import_format_name(GeometryImportFormat format) {
  switch (format) {
    case GeometryImportFormat::SvgPolygon: return "svg_polygon";
    case GeometryImportFormat::DxfLwPolyline: return "dxf_lw_polyline";
  }
  // Reached only by a value that is none of the enumerators; the result is then an empty view.
  return {};
}

// The kind decides which fields count: `bytes` and `limit` are read only for an oversized
// document, `text` for the kinds that quote a detail.
std::string GeometryImportError::message() const {
  switch (kind) {
    case GeometryImportErrorKind::InvalidIntegerCoordinate: return "invalid integer coordinate: " + text;
    case GeometryImportErrorKind::InvalidSvg: return "invalid SVG polygon input: " + text;
    case GeometryImportErrorKind::InvalidDxf: return "invalid DXF polyline input: " + text;
    case GeometryImportErrorKind::DocumentTooLarge:
      return "geometry document has " + std::to_string(bytes) + " bytes; limit is " + std::to_string(limit);
    case GeometryImportErrorKind::ComplexityLimit: return "geometry complexity limit: " + text;
    case GeometryImportErrorKind::UnsupportedSvgTransform:
      return "SVG transforms are not supported by this import slice and must be flattened first";
    case GeometryImportErrorKind::InvalidCoordinateScale: return "coordinate scale must be positive";
    case GeometryImportErrorKind::InexactCoordinate:
      return "coordinate " + text + " does not map exactly to the target integer unit";
    case GeometryImportErrorKind::NormalizationFailed: return "polygon normalization failed: " + text;
  }
  return {};
}

std::string fmt_geometry_import_error(const GeometryImportError& error) { return error.message(); }

// Accepts an optional sign, at least one digit and an optional fraction made of zeros only: "12",
// "+12." and "-12.000" pass, "12.5" and "1e3" are refused. White space is not skipped, so the
// caller has to trim the token first.
std::expected<std::int64_t, GeometryImportError> parse_integer_coordinate(std::string_view token) {
  const auto refuse = [&] { return std::unexpected(GeometryImportError::invalid_integer_coordinate(std::string(token))); };
  std::string_view integer = token, fraction;
  if (const auto dot = token.find('.'); dot != std::string_view::npos) {
    integer = token.substr(0, dot);
    fraction = token.substr(dot + 1);
  }
  for (char c : fraction) {
    if (c != '0') return refuse();
  }
  bool negative = false;
  // One sign at most is taken off; in "+-5" the second sign then fails the digit test.
  if (!integer.empty() && (integer.front() == '+' || integer.front() == '-')) {
    negative = integer.front() == '-';
    integer.remove_prefix(1);
  }
  // Refuses "", "-" and ".0", which have no integer digits and would otherwise read as 0.
  if (integer.empty()) return refuse();
  // Accumulate the magnitude in unsigned arithmetic; the smallest value has no positive twin.
  const std::uint64_t bound = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  std::uint64_t magnitude = 0;
  for (char c : integer) {
    if (c < '0' || c > '9') return refuse();
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the magnitude never passes `bound`. After 922337203685477580 a
    // positive number may take the digit 7, since (bound - 7) / 10 equals that magnitude, but not
    // 8, where the quotient is one smaller.
    if (magnitude > (bound - digit) / 10) return refuse();
    magnitude = magnitude * 10 + digit;
  }
  if (!negative) return static_cast<std::int64_t>(magnitude);
  // Negated while still unsigned: a magnitude of 2^63 stays 2^63 and converts to INT64_MIN,
  // whereas negating it as a signed value would overflow. "-0" gives 0.
  return static_cast<std::int64_t>(std::uint64_t{0} - magnitude);
}

namespace detail {

// The size is compared first, so an oversized document is refused without being scanned. A
// document of exactly the limit passes. Three is the least number of vertices a polygon can have,
// hence the lower bound on both vertex limits.
std::optional<GeometryImportError> reader_preconditions(std::string_view content, const ImportLimits& limits) {
  if (content.size() > limits.max_document_bytes) {
    return GeometryImportError::document_too_large(content.size(), limits.max_document_bytes);
  }
  if (limits.max_polygons == 0 || limits.max_vertices_per_polygon < 3 || limits.max_total_vertices < 3) {
    return GeometryImportError::complexity_limit("limits cannot admit one simple polygon");
  }
  return std::nullopt;
}

// `read` counts the polygons already stored, so the call belongs before the next one is parsed.
std::optional<GeometryImportError> polygon_slot(std::uint64_t read, const ImportLimits& limits) {
  if (read >= limits.max_polygons) {
    return GeometryImportError::complexity_limit("more than " + std::to_string(limits.max_polygons) + " polygons");
  }
  return std::nullopt;
}

std::optional<GeometryImportError> add_total_vertices(std::uint64_t& total, std::uint64_t count,
                                                      const ImportLimits& limits) {
  // `total` is overwritten even when the call fails, so a caller has to give up on an error rather
  // than carry on with the sum. Reaching the limit exactly is allowed.
  if (__builtin_add_overflow(total, count, &total)) return GeometryImportError::complexity_limit("vertex count overflow");
  if (total > limits.max_total_vertices) {
    return GeometryImportError::complexity_limit("more than " + std::to_string(limits.max_total_vertices) +
                                                 " total vertices");
  }
  return std::nullopt;
}

// Leading zeros are accepted, a minus sign is not. `max` has to be at least 9, so that `max -
// digit` cannot wrap below zero for any digit.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text, std::uint64_t max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace detail

std::expected<NormalizedPolygon, GeometryImportError> scale_and_normalize_polygon(const IntegerPolygon& polygon,
                                                                                  CoordinateScale scale) {
  // Has to come before the mapping, which divides by the denominator; a zero numerator would
  // collapse every point onto the origin.
  if (scale.numerator == 0 || scale.denominator == 0) {
    return std::unexpected(GeometryImportError::invalid_coordinate_scale());
  }
  const i128 num = static_cast<i128>(scale.numerator);
  const i128 den = static_cast<i128>(scale.denominator);
  IntegerPolygon scaled{polygon.id, {}};
  scaled.points.reserve(polygon.points.size());
  auto map = [&](std::int64_t v, std::int64_t& out) -> std::optional<GeometryImportError> {
    const i128 p = i128{v} * num;  // |v| <= 2^63 and num < 2^64: the product fits
    // Nothing is rounded. With a scale of 254/10, the coordinate 5 maps to 1270 / 10 = 127, but 1
    // leaves the remainder 4 and is refused. A negative value leaves a negative remainder, which
    // the test against 0 also catches.
    if (p % den != 0) return GeometryImportError::inexact_coordinate(std::to_string(v));
    const i128 q = p / den;
    // The quotient can still exceed 64 bits when the scale enlarges. The error quotes the source
    // coordinate, not the scaled one.
    if (q < INT64_MIN || q > INT64_MAX) return GeometryImportError::invalid_integer_coordinate(std::to_string(v));
    out = static_cast<std::int64_t>(q);
    return std::nullopt;
  };
  for (const auto& pt : polygon.points) {
    Point s;
    if (auto e = map(pt.x, s.x)) return std::unexpected(std::move(*e));
    if (auto e = map(pt.y, s.y)) return std::unexpected(std::move(*e));
    scaled.points.push_back(s);
  }
  // Runs after scaling, so the safe limit and the translation recorded in the result apply to
  // target units.
  auto normalized = normalize_integer_polygon(scaled);
  if (!normalized) return std::unexpected(GeometryImportError::normalization_failed(normalized.error().message()));
  return std::move(*normalized);
}

std::expected<ScaledShapeImport, GeometryImportError> scale_imported_polygons(ParsedShapeDocument document,
                                                                              GeometryImportFormat format,
                                                                              CoordinateScale scale) {
  // Repeated here although each polygon checks it too: a document without polygons would otherwise
  // let a zero scale through into the result.
  if (scale.numerator == 0 || scale.denominator == 0) {
    return std::unexpected(GeometryImportError::invalid_coordinate_scale());
  }
  ScaledShapeImport out;
  out.contours.reserve(document.polygons.size());
  for (const auto& polygon : document.polygons) {
    auto normalized = scale_and_normalize_polygon(polygon, scale);
    // The first polygon that fails ends the whole import; no partial result is returned.
    if (!normalized) return std::unexpected(std::move(normalized.error()));
    out.contours.push_back(std::move(*normalized));
  }
  // Contours keep the document's order, so `source_identifiers` lines up with them as the reader
  // left it.
  out.svg_view_box = document.svg_view_box;
  out.source_identifiers = std::move(document.source_identifiers);
  out.source_unit = std::move(document.source_unit);
  out.coordinate_scale = scale;
  out.geometry_version = 1;
  out.format = format;
  return out;
}

// Copies everything and leaves `import` intact, so the caller can still move the contours out
// afterwards.
GeometryImportRecord build_import_record(const ScaledShapeImport& import) {
  GeometryImportRecord record;
  record.geometry_version = import.geometry_version;
  record.format = import.format;
  record.coordinate_scale = import.coordinate_scale;
  record.source_unit = import.source_unit;
  record.svg_view_box = import.svg_view_box;
  record.source_identifiers = import.source_identifiers;
  record.polygon_warnings.reserve(import.contours.size());
  for (const auto& contour : import.contours) {
    record.polygon_warnings.push_back({contour.polygon.id, contour.warnings});
  }
  return record;
}

// Runs the whole chain: read, scale and normalise, record, then contours. The first error from any
// stage is returned as it stands.
std::expected<GeometryImportReview, GeometryImportError> import_polygon_document(
    const GeometryImportReviewRequest& request) {
  const ImportLimits limits;
  // Every format other than DXF goes to the SVG reader, so a new enumerator needs its own branch
  // here.
  auto document = request.format == GeometryImportFormat::DxfLwPolyline
                      ? read_dxf_lwpolylines(request.content, limits)
                      : read_svg_polygons(request.content, limits);
  if (!document) return std::unexpected(std::move(document.error()));
  auto scaled = scale_imported_polygons(std::move(*document), request.format, request.coordinate_scale);
  if (!scaled) return std::unexpected(std::move(scaled.error()));
  GeometryImportReview review;
  // Must precede the loop below, which moves ids and warnings out of `scaled`; built later, the
  // record would hold moved-from strings.
  review.record = build_import_record(*scaled);
  review.contours.reserve(scaled->contours.size());
  for (auto& contour : scaled->contours) {
    review.contours.push_back({std::move(contour.polygon.id), std::move(contour.polygon.points), contour.translation,
                               std::move(contour.warnings)});
  }
  return review;
}

}  // namespace nesting_geometry
