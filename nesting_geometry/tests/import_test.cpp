// Shape import entry: the number grammar, exact scaling, limits, error texts, the record.
#include "nesting_geometry/import.hpp"

#include <gtest/gtest.h>

namespace nesting_geometry {
namespace {

// The attribute is single-quoted, so the points must not contain a single quote. The polygon has
// no id, and the document states neither a unit nor a view box.
std::string svg_with(const std::string& points) {
  return "<svg><polygon points='" + points + "'/></svg>";
}

TEST(ParseIntegerCoordinate, Grammar) {
  // Accepted tokens have an optional sign, at least one digit, and optionally a dot followed by
  // nothing but zeros. The smallest int64 is included because its magnitude, 9223372036854775808,
  // does not fit a positive int64, so parsing the digits first and negating afterwards would lose
  // it.
  const std::pair<const char*, std::int64_t> good[] = {
      {"12", 12}, {"+7", 7}, {"-0", 0}, {"0012", 12}, {"12.000", 12}, {"12.", 12}, {"-9223372036854775808", INT64_MIN},
      {"9223372036854775807", INT64_MAX}, {"-5.0", -5}};
  for (const auto& [token, value] : good) {
    SCOPED_TRACE(token);
    const auto v = parse_integer_coordinate(token);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, value);
  }
  // A dot needs a digit before it, which rules out ".5" and "-.0", and a fraction other than zero
  // is refused instead of rounded. Spaces are refused too, so a caller has to split and trim its
  // tokens first. The last token is a digit outside ASCII.
  const char* bad[] = {"12.5", ".5", "-.0", "1e3", "-", "1.0.0", "0x10", "9223372036854775808",
                       "-9223372036854775809", "", "+", " 1", "1 ", "++1", ".", "1,0", "٣"};
  for (const char* token : bad) {
    SCOPED_TRACE(token);
    const auto v = parse_integer_coordinate(token);
    ASSERT_FALSE(v.has_value());
    // The error carries the token unchanged, even when it is empty; the message then ends right
    // after the colon and space.
    EXPECT_EQ(v.error(), GeometryImportError::invalid_integer_coordinate(token));
    EXPECT_EQ(v.error().message(), std::string("invalid integer coordinate: ") + token);
  }
}

TEST(FmtGeometryImportError, EveryVariantsText) {
  // These texts are compared word for word here and in the import tests, so rewording one means
  // changing the expected strings in several places.
  const std::pair<GeometryImportError, const char*> rows[] = {
      {GeometryImportError::invalid_integer_coordinate("x"), "invalid integer coordinate: x"},
      {GeometryImportError::invalid_svg("why"), "invalid SVG polygon input: why"},
      {GeometryImportError::invalid_dxf("why"), "invalid DXF polyline input: why"},
      {GeometryImportError::document_too_large(8388609, 8388608), "geometry document has 8388609 bytes; limit is 8388608"},
      {GeometryImportError::complexity_limit("more than 10000 polygons"), "geometry complexity limit: more than 10000 polygons"},
      {GeometryImportError::unsupported_svg_transform(),
       "SVG transforms are not supported by this import slice and must be flattened first"},
      {GeometryImportError::invalid_coordinate_scale(), "coordinate scale must be positive"},
      {GeometryImportError::inexact_coordinate("-3"), "coordinate -3 does not map exactly to the target integer unit"},
      {GeometryImportError::normalization_failed("polygon must retain at least three vertices"),
       "polygon normalization failed: polygon must retain at least three vertices"},
  };
  for (const auto& [error, text] : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(fmt_geometry_import_error(error), text);
  }
}

TEST(ImportPolygonDocument, ScalingCases) {
  struct Row {
    const char* name;
    std::string points;
    CoordinateScale scale;
    // This field selects the branch in the loop: when it is set, the import has to fail with
    // exactly this text and outer is not looked at.
    std::string error;  // empty: imports
    std::vector<Point> outer;
  };
  // The division must come out even: 5 * 254 / 10 = 127 passes, while 1 * 254 leaves remainder 4.
  // Two rows separate the kinds of overflow. Twice the largest int64 does not fit the type and is
  // reported as an invalid coordinate, whereas 2000000000 fits and is refused later by
  // normalisation. In the huge exact scale, 2 * (2^64 - 1) exceeds 64 bits although the quotient
  // is just 2, so a plain 64-bit product would give a wrong result.
  const std::vector<Row> rows = {
      {"254/10 of 1 is inexact", "0,0 1,0 1,1", {254, 10}, "coordinate 1 does not map exactly to the target integer unit", {}},
      {"254/10 of 5 is 127", "0,0 5,0 5,5", {254, 10}, "", {{0, 0}, {127, 0}, {127, 127}}},
      {"1/2 of -3 is inexact", "-4,0 -3,0 -4,2", {1, 2}, "coordinate -3 does not map exactly to the target integer unit", {}},
      {"1/2 of -4 is -2", "-4,0 0,0 0,4", {1, 2}, "", {{0, 0}, {2, 0}, {2, 2}}},
      {"doubling the largest coordinate", "0,0 9223372036854775807,0 0,1", {2, 1},
       "invalid integer coordinate: 9223372036854775807", {}},
      {"huge exact scale", "0,0 2,0 2,2", {18446744073709551615ull, 18446744073709551615ull}, "", {{0, 0}, {2, 0}, {2, 2}}},
      {"beyond the safe limit after scaling", "0,0 1000000000,0 0,1", {2, 1},
       "polygon normalization failed: polygon coordinate 2000000000 exceeds the safe absolute limit 1000000000", {}},
      {"zero numerator", "0,0 1,0 1,1", {0, 1}, "coordinate scale must be positive", {}},
      {"zero denominator", "0,0 1,0 1,1", {1, 0}, "coordinate scale must be positive", {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const auto review = import_polygon_document({GeometryImportFormat::SvgPolygon, svg_with(r.points), r.scale});
    if (r.error.empty()) {
      ASSERT_TRUE(review.has_value()) << review.error().message();
      ASSERT_EQ(review->contours.size(), 1u);
      EXPECT_EQ(review->contours[0].outer, r.outer);
    } else {
      ASSERT_FALSE(review.has_value());
      EXPECT_EQ(review.error().message(), r.error);
    }
  }
}

TEST(ImportPolygonDocument, DocumentErrorsWinOverABadScale) {
  // Both the document and the scale are bad here. The reader's error is expected, which fixes the
  // order: the document is read before the scale is checked.
  const auto bad = import_polygon_document({GeometryImportFormat::SvgPolygon, "<svg></svg>", {0, 1}});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "invalid SVG polygon input: no polygon elements were found");
  const auto dxf = import_polygon_document({GeometryImportFormat::DxfLwPolyline, "0\nEOF\n", {0, 0}});
  ASSERT_FALSE(dxf.has_value());
  EXPECT_EQ(dxf.error().message(), "invalid DXF polyline input: no LWPOLYLINE entities were found");
}

TEST(ScaleAndNormalizePolygon, RefusesAZeroScaleBeforeDividing) {
  // Calling the scaling step directly shows that it checks the scale itself and does not depend on
  // the import entry having done so. A zero denominator would otherwise reach an integer division.
  const IntegerPolygon p{"p", {{0, 0}, {1, 0}, {1, 1}}};
  EXPECT_EQ(scale_and_normalize_polygon(p, {1, 0}).error(), GeometryImportError::invalid_coordinate_scale());
  EXPECT_EQ(scale_and_normalize_polygon(p, {0, 1}).error(), GeometryImportError::invalid_coordinate_scale());
  EXPECT_EQ(scale_and_normalize_polygon(p, {3, 1})->polygon.points, (std::vector<Point>{{0, 0}, {3, 0}, {3, 3}}));
}

TEST(ImportPolygonDocument, DocumentSizeLimit) {
  // One byte above 8 * 1024 * 1024. The content is blank, so a size error, and not one about
  // missing polygons, shows that the length is checked before any parsing, for both formats.
  std::string big(8388609, ' ');
  for (auto format : {GeometryImportFormat::SvgPolygon, GeometryImportFormat::DxfLwPolyline}) {
    const auto r = import_polygon_document({format, big, {1, 1}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "geometry document has 8388609 bytes; limit is 8388608");
  }
  // Exactly at the limit the document is read.
  std::string exact = svg_with("0,0 1,0 1,1");
  // Padding with spaces after the closing tag reaches the limit without changing the polygon. The
  // limit is inclusive, and trailing blanks are accepted.
  exact.resize(8388608, ' ');
  EXPECT_TRUE(import_polygon_document({GeometryImportFormat::SvgPolygon, exact, {1, 1}}).has_value());
}

TEST(Readers, LimitsThatAdmitNoPolygon) {
  // The smallest polygon needs one polygon slot and three vertices, so limits below that are
  // refused up front. The two empty documents give the same error, which shows that the limits are
  // checked before the content.
  ImportLimits limits;
  limits.max_polygons = 0;
  EXPECT_EQ(read_svg_polygons(svg_with("0,0 1,0 1,1"), limits).error().message(),
            "geometry complexity limit: limits cannot admit one simple polygon");
  // Starting again from the defaults leaves one bad limit at a time, so each refusal is caused by
  // the limit under test.
  limits = ImportLimits{};
  limits.max_vertices_per_polygon = 2;
  EXPECT_EQ(read_dxf_lwpolylines("", limits).error().message(),
            "geometry complexity limit: limits cannot admit one simple polygon");
  limits = ImportLimits{};
  limits.max_total_vertices = 2;
  EXPECT_EQ(read_svg_polygons("", limits).error().message(),
            "geometry complexity limit: limits cannot admit one simple polygon");
}

TEST(ImportPolygonDocument, PolygonAndVertexCountLimits) {
  std::string doc = "<svg>";
  // Triangles keep the total at 30000 vertices, far below the vertex limit, so the polygon count
  // alone decides.
  for (int i = 0; i < 10000; ++i) doc += "<polygon points='0,0 1,0 1,1'/>";
  EXPECT_TRUE(import_polygon_document({GeometryImportFormat::SvgPolygon, doc + "</svg>", {1, 1}}).has_value());
  const auto over = import_polygon_document(
      {GeometryImportFormat::SvgPolygon, doc + "<polygon points='0,0 1,0 1,1'/></svg>", {1, 1}});
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message(), "geometry complexity limit: more than 10000 polygons");

  // 1000000 vertices in all pass; one more polygon beyond them does not.
  std::string ring;
  // A zigzag of 100000 distinct points at heights 0 and 1. Its closing edge crosses the zigzag,
  // which does not matter because the reader is called directly and counts vertices without
  // judging the shape. Ten rings come to about 7.9 million bytes, below the document size limit.
  for (int i = 0; i < 100000; ++i) ring += std::to_string(i) + "," + std::to_string(i % 2) + " ";
  std::string total = "<svg>";
  for (int k = 0; k < 10; ++k) total += "<polygon points='" + ring + "'/>";
  const auto at_limit = read_svg_polygons(total + "</svg>", ImportLimits{});
  ASSERT_TRUE(at_limit.has_value());
  EXPECT_EQ(at_limit->polygons.size(), 10u);
  // The extra triangle takes the total from 1000000 to 1000003.
  const auto beyond = read_svg_polygons(total + "<polygon points='0,0 1,0 1,1'/></svg>", ImportLimits{});
  ASSERT_FALSE(beyond.has_value());
  EXPECT_EQ(beyond.error().message(), "geometry complexity limit: more than 1000000 total vertices");
}

TEST(ImportPolygonDocument, ReviewRecordAndContours) {
  // The first outline has a point halfway along a side and lies away from the origin, the second
  // needs no change, and the third repeats its first point, runs the other way round and reuses
  // the id of the first.
  const std::string doc =
      "<svg viewBox='0 0 100 50' width='100mm' height='50mm'>"
      "<polygon id='a' points='5,5 15,5 15,15 10,15 5,15'/>"
      "<polygon id='b' points='0,0 4,0 4,4'/>"
      "<polygon id='a' points='0,0 0,10 10,10 10,0 0,0'/></svg>";
  const auto review = import_polygon_document({GeometryImportFormat::SvgPolygon, doc, {2, 1}});
  ASSERT_TRUE(review.has_value()) << review.error().message();
  const auto& rec = review->record;
  EXPECT_EQ(rec.geometry_version, 1u);
  EXPECT_EQ(rec.format, GeometryImportFormat::SvgPolygon);
  EXPECT_EQ(rec.coordinate_scale, (CoordinateScale{2, 1}));
  EXPECT_EQ(rec.source_unit, std::optional<std::string>("mm"));
  // The view box stays in source units: it is still 100 by 50 although the coordinates were
  // doubled.
  EXPECT_EQ(rec.svg_view_box, (SvgViewBox{0, 0, 100, 50}));
  // Repeated ids are kept as they are, so an id cannot serve as a key. Identifiers, warnings and
  // contours correspond by position.
  EXPECT_EQ(rec.source_identifiers, (std::vector<std::string>{"a", "b", "a"}));
  ASSERT_EQ(rec.polygon_warnings.size(), 3u);
  // A polygon without warnings still gets an entry with an empty list; dropping it would shift the
  // positions of the later ones.
  EXPECT_EQ(rec.polygon_warnings[1], (ImportedPolygonWarnings{"b", {}}));
  EXPECT_EQ(rec.polygon_warnings[0].warnings,
            (std::vector<NormalizationWarning>{NormalizationWarning::collinear_vertices_removed(1),
                                               NormalizationWarning::origin_translated({-10, -10})}));
  ASSERT_EQ(review->contours.size(), 3u);
  EXPECT_EQ(review->contours[0].outer, (std::vector<Point>{{0, 0}, {20, 0}, {20, 20}, {0, 20}}));
  EXPECT_EQ(review->contours[0].source_translation, (Point{-10, -10}));
  EXPECT_EQ(review->contours[1].warnings, std::vector<NormalizationWarning>{});
  EXPECT_EQ(review->contours[2].source_id, "a");
  // Taken in order, the points (0,0), (0,10), (10,10), (10,0) enclose a negative signed area, so
  // the outline is reversed. It already touches the origin, so no translation is listed.
  EXPECT_EQ(review->contours[2].warnings,
            (std::vector<NormalizationWarning>{NormalizationWarning::closing_vertex_removed(),
                                               NormalizationWarning::winding_reversed()}));
}

TEST(ImportPolygonDocument, NormalisationRefusals) {
  // An id made up of a blank counts as empty. It is refused during normalisation, not by the SVG
  // reader, as the prefix of the message shows.
  const auto blank = import_polygon_document(
      {GeometryImportFormat::SvgPolygon, "<svg><polygon id=' ' points='0,0 1,0 1,1'/></svg>", {1, 1}});
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().message(), "polygon normalization failed: invalid polygon: polygon id must not be empty");
  // Codes 10 and 20 carry x and y, and 70 with value 1 marks the polyline as closed. The reader
  // passes on its two vertices, and normalisation refuses them.
  const auto two = import_polygon_document(
      {GeometryImportFormat::DxfLwPolyline, "0\nLWPOLYLINE\n70\n1\n10\n0\n20\n0\n10\n5\n20\n5\n", {1, 1}});
  ASSERT_FALSE(two.has_value());
  EXPECT_EQ(two.error().message(), "polygon normalization failed: polygon must retain at least three vertices");
}

}  // namespace
}  // namespace nesting_geometry
