// Real documents, as drawing programs and CAD exports write them, imported end to end.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "nesting_geometry/import.hpp"

namespace nesting_geometry {
namespace {

// Reads in binary so that line endings reach the importer as the bytes on disk. A function that
// returns a value cannot use a fatal gtest assertion, so a file that fails to open is recorded
// under its name and the caller carries on with an empty string.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(BRIVANE_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

using W = NormalizationWarning;

TEST(ImportFixtures, LayeredA4DrawingInMillimetres) {
  // A scale of {10, 1} gives ten target units per source millimetre, so expected points are tenths
  // of a millimetre: the 100 by 50 plate becomes 1000 by 500.
  const auto review = import_polygon_document({GeometryImportFormat::SvgPolygon, fixture("drawing_a4_layers.svg"), {10, 1}});
  ASSERT_TRUE(review.has_value()) << review.error().message();
  const auto& rec = review->record;
  EXPECT_EQ(rec.source_unit, std::optional<std::string>("mm"));
  EXPECT_EQ(rec.svg_view_box, (SvgViewBox{0, 0, 210, 297}));
  // The clip path's polygon is neither read nor counted.
  EXPECT_EQ(rec.source_identifiers, (std::vector<std::string>{"plate", "bracket"}));
  ASSERT_EQ(review->contours.size(), 2u);
  const auto& plate = review->contours[0];
  EXPECT_EQ(plate.outer, (std::vector<Point>{{0, 0}, {1000, 0}, {1000, 500}, {0, 500}}));
  // The translation is in target units because normalisation runs after scaling. The plate's
  // lowest corner at (10, 20) scales to (100, 200), and the shift is its negative.
  EXPECT_EQ(plate.source_translation, (Point{-100, -200}));
  EXPECT_EQ(plate.warnings, (std::vector<W>{W::closing_vertex_removed(), W::origin_translated({-100, -200})}));
  // Group translate(10,20) around rotate(90) around the L-shaped bracket.
  const auto& bracket = review->contours[1];
  // The inner rotation must apply first. It maps (x, y) to (-y, x), so a 40 by 30 shape spans x
  // from -30 to 0; translate(10,20) then puts the lowest corner at (-20, 20), hence the shift
  // (200, -200) after scaling. In the opposite order the corner would be (-50, 10).
  EXPECT_EQ(bracket.outer, (std::vector<Point>{{0, 0}, {300, 0}, {300, 400}, {200, 400}, {200, 100}, {0, 100}}));
  EXPECT_EQ(bracket.source_translation, (Point{200, -200}));
  EXPECT_EQ(bracket.warnings, (std::vector<W>{W::origin_translated({200, -200})}));
  EXPECT_EQ(rec.polygon_warnings[1], (ImportedPolygonWarnings{"bracket", bracket.warnings}));
}

TEST(ImportFixtures, ExportInInchesWithGroupTransforms) {
  // 127/5 is 25.4 as an exact fraction, which keeps the arithmetic in integers: 20 * 127 / 5 = 508
  // with no remainder.
  const auto review = import_polygon_document({GeometryImportFormat::SvgPolygon, fixture("export_inches.svg"), {127, 5}});
  ASSERT_TRUE(review.has_value()) << review.error().message();
  EXPECT_EQ(review->record.source_unit, std::optional<std::string>("in"));
  EXPECT_EQ(review->record.svg_view_box, (SvgViewBox{0, 0, 400, 200}));
  EXPECT_EQ(review->record.coordinate_scale, (CoordinateScale{127, 5}));
  // The symbol's polygon, the polyline and the use element are not read.
  EXPECT_EQ(review->record.source_identifiers, (std::vector<std::string>{"svg-polygon-1", "hex"}));
  ASSERT_EQ(review->contours.size(), 2u);
  EXPECT_EQ(review->contours[0].outer,
            (std::vector<Point>{{0, 0}, {1016, 0}, {1016, 1016}, {508, 1016}, {508, 508}, {0, 508}}));
  EXPECT_EQ(review->contours[0].warnings, (std::vector<W>{W::origin_translated({-508, -508})}));
  // Normalisation moves the bounding box to the origin, not a vertex. The hexagon's first point is
  // therefore (0, 508), and no vertex lies at (0, 0).
  EXPECT_EQ(review->contours[1].outer,
            (std::vector<Point>{{0, 508}, {254, 0}, {762, 0}, {1016, 508}, {762, 1016}, {254, 1016}}));
  EXPECT_EQ(review->contours[1].source_translation, (Point{-2794, 0}));
  // At a scale that does not divide the hexagon's coordinates the import stops there.
  const auto inexact = import_polygon_document({GeometryImportFormat::SvgPolygon, fixture("export_inches.svg"), {1, 3}});
  ASSERT_FALSE(inexact.has_value());
  EXPECT_EQ(inexact.error().message(), "coordinate 20 does not map exactly to the target integer unit");
}

TEST(ImportFixtures, CadExportSkipsOtherEntitiesAndReadsBlockPolylines) {
  const auto review = import_polygon_document({GeometryImportFormat::DxfLwPolyline, fixture("cad_export_mm.dxf"), {1, 1}});
  ASSERT_TRUE(review.has_value()) << review.error().message();
  const auto& rec = review->record;
  EXPECT_EQ(rec.format, GeometryImportFormat::DxfLwPolyline);
  EXPECT_EQ(rec.source_unit, std::optional<std::string>("mm"));
  EXPECT_EQ(rec.svg_view_box, std::nullopt);
  EXPECT_EQ(rec.source_identifiers, (std::vector<std::string>{"dxf:0:21", "dxf:CUT:32", "dxf:CUT:35"}));
  ASSERT_EQ(review->contours.size(), 3u);
  EXPECT_EQ(review->contours[0].outer, (std::vector<Point>{{0, 0}, {10, 0}, {5, 8}}));
  // An outline whose bounding box already starts at the origin gets no translation warning, not
  // one with a zero shift.
  EXPECT_EQ(review->contours[0].warnings, std::vector<W>{});
  EXPECT_EQ(review->contours[1].outer, (std::vector<Point>{{0, 0}, {120, 0}, {120, 80}, {0, 80}}));
  EXPECT_EQ(review->contours[2].outer,
            (std::vector<Point>{{0, 0}, {100, 0}, {100, 60}, {60, 60}, {60, 30}, {0, 30}}));
  // Warnings are compared as an ordered list: removal of the closing vertex comes before the
  // translation.
  EXPECT_EQ(review->contours[2].warnings, (std::vector<W>{W::closing_vertex_removed(), W::origin_translated({-150, 0})}));
}

TEST(ImportFixtures, HandWrittenDxfWithoutHeader) {
  const auto review =
      import_polygon_document({GeometryImportFormat::DxfLwPolyline, fixture("no_header_two_polylines.dxf"), {2, 1}});
  ASSERT_TRUE(review.has_value()) << review.error().message();
  // Without a stated unit the record holds no value; the importer does not fall back to
  // millimetres.
  EXPECT_EQ(review->record.source_unit, std::nullopt);
  // The polyline number in the last part runs on through the document. It is 2 for the second
  // outline even though the middle part has changed.
  EXPECT_EQ(review->record.source_identifiers,
            (std::vector<std::string>{"dxf:OUTER:polyline-1", "dxf:unassigned:polyline-2"}));
  EXPECT_EQ(review->contours[0].outer, (std::vector<Point>{{0, 0}, {200, 0}, {200, 80}, {0, 80}}));
  EXPECT_EQ(review->contours[0].warnings, (std::vector<W>{W::collinear_vertices_removed(1)}));
  EXPECT_EQ(review->contours[1].outer, (std::vector<Point>{{0, 0}, {20, 0}, {10, 20}}));
  EXPECT_EQ(review->contours[1].warnings, (std::vector<W>{W::origin_translated({-20, -20})}));
}

}  // namespace
}  // namespace nesting_geometry
