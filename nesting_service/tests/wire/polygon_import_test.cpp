// The shape-import records of command arguments and the review reply.
#include "nesting_service/wire/polygon_import.hpp"

#include <gtest/gtest.h>

#include "reading_outcome.hpp"

namespace nesting_service::wire {
namespace {

using wire_test::outcome;
using wire_test::tree;
namespace ng = nesting_geometry;

const std::string kRecord =
    R"({"geometry_version":1,"format":"svg_polygon","coordinate_scale":{"numerator":254,"denominator":10},)"
    R"("source_unit":"mm","svg_view_box":{"min_x":-50,"min_y":0,"width":100,"height":50},)"
    R"("source_identifiers":["a","b"],"polygon_warnings":[{"source_id":"a","warnings":[)"
    R"({"kind":"closing_vertex_removed"},{"kind":"duplicate_adjacent_vertices_removed","count":2},)"
    R"({"kind":"collinear_vertices_removed","count":1},{"kind":"winding_reversed"},)"
    R"({"kind":"origin_translated","translation":{"x":-5,"y":7}}]},{"source_id":"b","warnings":[]}]})";

TEST(ImportRecordReaders, FullRecordReadsAndWritesBackInOrder) {
  const auto r = read_geometry_import_record_value(tree(kRecord));
  ASSERT_TRUE(r.has_value()) << r.error().reason();
  EXPECT_EQ(r->geometry_version, 1u);
  EXPECT_EQ(r->format, ng::GeometryImportFormat::SvgPolygon);
  EXPECT_EQ(r->coordinate_scale, (ng::CoordinateScale{254, 10}));
  EXPECT_EQ(r->source_unit, std::optional<std::string>("mm"));
  EXPECT_EQ(r->svg_view_box, (ng::SvgViewBox{-50, 0, 100, 50}));
  EXPECT_EQ(r->source_identifiers, (std::vector<std::string>{"a", "b"}));
  using W = ng::NormalizationWarning;
  ASSERT_EQ(r->polygon_warnings.size(), 2u);
  EXPECT_EQ(r->polygon_warnings[0].warnings,
            (std::vector<W>{W::closing_vertex_removed(), W::duplicate_adjacent_vertices_removed(2),
                            W::collinear_vertices_removed(1), W::winding_reversed(), W::origin_translated({-5, 7})}));
  EXPECT_EQ(r->polygon_warnings[1], (ng::ImportedPolygonWarnings{"b", {}}));
  EXPECT_EQ(geometry_import_record_json(*r), kRecord);
  const auto list = read_geometry_import_record_list_value(tree("[" + kRecord + "," + kRecord + "]"));
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->size(), 2u);
}

TEST(ImportRecordReaders, RecordShapes) {
  const std::string seven = R"([1,"dxf_lw_polyline",[1,2],null,null,["a"],[["a",[]]]])";
  struct Row {
    const char* name;
    std::string json;
    std::string outcome;
  };
  const std::vector<Row> rows = {
      {"array of seven", seven, "ok"},
      {"without unit and view box",
       R"({"geometry_version":1,"format":"svg_polygon","coordinate_scale":[1,1],"source_identifiers":[],"polygon_warnings":[]})",
       "ok"},
      {"first five", R"([1,"dxf_lw_polyline",[1,2],null,null])",
       "invalid length 5, expected struct GeometryImportRecord with 7 elements"},
      {"first three", R"([1,"dxf_lw_polyline",[1,2]])", "invalid length 5, expected struct GeometryImportRecord with 7 elements"},
      {"first two", R"([1,"dxf_lw_polyline"])", "invalid length 2, expected struct GeometryImportRecord with 7 elements"},
      {"six", R"([1,"dxf_lw_polyline",[1,2],null,null,["a"]])", "invalid length 6, expected struct GeometryImportRecord with 7 elements"},
      {"eight", R"([1,"dxf_lw_polyline",[1,2],null,null,["a"],[],0])", "invalid length 8, expected fewer elements in array"},
      {"empty object", "{}", "missing field `geometry_version`"},
      {"version too wide", R"([4294967296,"svg_polygon",[1,1],null,null,[],[]])",
       "invalid value: integer `4294967296`, expected u32"},
      {"format svg", R"([1,"svg",[1,1],null,null,[],[]])", "unknown variant `svg`, expected `svg_polygon` or `dxf_lw_polyline`"},
      {"format as one-key object", R"([1,{"dxf_lw_polyline":null},[1,1],null,null,[],[]])", "ok"},
      {"identifier a number", R"([1,"svg_polygon",[1,1],null,null,["a",5],[]])", "invalid type: integer `5`, expected a string"},
      {"both lists faulty: polygon_warnings sorts first",
       R"({"geometry_version":1,"format":"svg_polygon","coordinate_scale":[1,1],"source_identifiers":[5],"polygon_warnings":[7]})",
       "invalid type: integer `7`, expected struct ImportedPolygonWarnings"},
      {"record as text", R"("x")", "invalid type: string \"x\", expected struct GeometryImportRecord"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(outcome(read_geometry_import_record_value(tree(r.json))), r.outcome);
  }
  EXPECT_EQ(outcome(read_geometry_import_record_list_value(tree("{}"))), "invalid type: map, expected a sequence");
  EXPECT_EQ(outcome(read_geometry_import_record_list_value(tree("[5]"))),
            "invalid type: integer `5`, expected struct GeometryImportRecord");
}

TEST(ImportRecordReaders, ScaleAndViewBox) {
  struct Row {
    const char* name;
    std::string json;
    std::string outcome;
  };
  const std::vector<Row> scales = {
      {"zero denominator reads", R"({"numerator":1,"denominator":0})", "ok"},
      {"negative denominator", R"({"numerator":1,"denominator":-1})", "invalid value: integer `-1`, expected u64"},
      {"array of two", "[3,4]", "ok"},
      {"array of three", "[3,4,5]", "invalid length 3, expected fewer elements in array"},
      {"array of one", "[3]", "invalid length 1, expected struct CoordinateScale with 2 elements"},
      {"fraction", R"({"numerator":1.5,"denominator":1})", "invalid type: floating point `1.5`, expected u64"},
  };
  for (const auto& r : scales) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(outcome(read_coordinate_scale_value(tree(r.json))), r.outcome);
  }
  EXPECT_EQ(*read_coordinate_scale_value(tree("[3,4]")), (ng::CoordinateScale{3, 4}));
  const std::vector<Row> boxes = {
      {"negative min", R"({"min_x":-50,"min_y":0,"width":1,"height":1})", "ok"},
      {"negative width", R"({"min_x":0,"min_y":0,"width":-1,"height":1})", "invalid value: integer `-1`, expected u64"},
      {"missing height", R"({"min_x":0,"min_y":0,"width":1})", "missing field `height`"},
      {"null", "null", "ok"},
      {"array of four", "[1,2,3,4]", "ok"},
      {"array of three", "[1,2,3]", "invalid length 3, expected struct SvgViewBox with 4 elements"},
      {"min beyond 64 bits", R"({"min_x":9223372036854775808,"min_y":0,"width":1,"height":1})",
       "invalid value: integer `9223372036854775808`, expected i64"},
  };
  for (const auto& r : boxes) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(outcome(read_svg_view_box_value(tree(r.json))), r.outcome);
  }
  const auto none = read_svg_view_box_value(tree("null"));
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  const auto box = read_svg_view_box_value(tree("[1,2,3,4]"));
  ASSERT_TRUE(box.has_value() && box->has_value());
  EXPECT_EQ(**box, (ng::SvgViewBox{1, 2, 3, 4}));
}

TEST(ImportRecordReaders, Warnings) {
  struct Row {
    const char* name;
    std::string json;
    std::string outcome;
  };
  const std::vector<Row> rows = {
      {"winding with a stray count", R"([{"kind":"winding_reversed","count":5}])", "ok"},
      {"tag alone in an array", R"([["winding_reversed"]])", "ok"},
      {"tag and surplus", R"([["winding_reversed",5]])", "invalid length 1, expected 0 elements in sequence"},
      {"collinear without count", R"([{"kind":"collinear_vertices_removed"}])", "missing field `count`"},
      {"collinear negative count", R"([{"kind":"collinear_vertices_removed","count":-2}])",
       "invalid value: integer `-2`, expected usize"},
      {"collinear array", R"([["collinear_vertices_removed",2]])", "ok"},
      {"collinear tag alone", R"([["collinear_vertices_removed"]])",
       "invalid length 0, expected struct variant NormalizationWarning::CollinearVerticesRemoved with 1 element"},
      {"collinear two numbers", R"([["collinear_vertices_removed",2,3]])", "invalid length 2, expected 1 element in sequence"},
      {"translation object", R"([{"kind":"origin_translated","translation":{"x":1,"y":-2}}])", "ok"},
      {"translation of three", R"([{"kind":"origin_translated","translation":[1,2,3]}])",
       "invalid length 3, expected 2 elements in sequence"},
      {"unknown kind", R"([{"kind":"closing_vertex"}])",
       "unknown variant `closing_vertex`, expected one of `closing_vertex_removed`, `duplicate_adjacent_vertices_removed`, "
       "`collinear_vertices_removed`, `winding_reversed`, `origin_translated`"},
      {"kind not a text", R"([{"kind":3}])", "invalid type: integer `3`, expected variant identifier"},
      {"warning as text", R"(["winding_reversed"])",
       "invalid type: string \"winding_reversed\", expected internally tagged enum NormalizationWarning"},
      {"empty array warning", "[[]]", "missing field `kind`"},
      {"no kind", R"([{"count":1}])", "missing field `kind`"},
      {"empty list", "[]", "ok"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(outcome(read_normalization_warning_list_value(tree(r.json))), r.outcome);
  }
  const auto w = read_normalization_warning_list_value(tree(R"([["origin_translated",[3,4]],{"kind":"winding_reversed","count":5}])"));
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(*w, (std::vector<ng::NormalizationWarning>{ng::NormalizationWarning::origin_translated({3, 4}),
                                                       ng::NormalizationWarning::winding_reversed()}));
  EXPECT_EQ(outcome(read_imported_polygon_warnings_list_value(tree(R"([["a"]])"))),
            "invalid length 1, expected struct ImportedPolygonWarnings with 2 elements");
}

TEST(ImportReviewRequest, ReadsFormatContentAndScale) {
  const auto r = read_geometry_import_review_request_value(
      tree(R"({"format":"dxf_lw_polyline","content":"  0\nEOF\n ","coordinate_scale":{"numerator":0,"denominator":1}})"));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->format, ng::GeometryImportFormat::DxfLwPolyline);
  EXPECT_EQ(r->content, "  0\nEOF\n ");
  EXPECT_EQ(r->coordinate_scale, (ng::CoordinateScale{0, 1}));
  EXPECT_EQ(outcome(read_geometry_import_review_request_value(tree(R"({"format":"svg_polygon","content":""})"))),
            "missing field `coordinate_scale`");
  EXPECT_EQ(outcome(read_import_format_value(tree(R"("svg")"))), "unknown variant `svg`, expected `svg_polygon` or `dxf_lw_polyline`");
}

TEST(ImportReviewReply, KeysInOrder) {
  const auto review = ng::import_polygon_document(
      {ng::GeometryImportFormat::SvgPolygon,
       "<svg viewBox='0 0 100 50' width='100mm' height='50mm'><polygon id='p' points='5,5 15,5 15,15 5,15 5,5'/></svg>",
       {1, 1}});
  ASSERT_TRUE(review.has_value());
  EXPECT_EQ(geometry_import_review_json(*review),
            R"({"record":{"geometry_version":1,"format":"svg_polygon","coordinate_scale":{"numerator":1,"denominator":1},)"
            R"("source_unit":"mm","svg_view_box":{"min_x":0,"min_y":0,"width":100,"height":50},"source_identifiers":["p"],)"
            R"("polygon_warnings":[{"source_id":"p","warnings":[{"kind":"closing_vertex_removed"},)"
            R"({"kind":"origin_translated","translation":{"x":-5,"y":-5}}]}]},)"
            R"("contours":[{"source_id":"p","outer":[{"x":0,"y":0},{"x":10,"y":0},{"x":10,"y":10},{"x":0,"y":10}],)"
            R"("source_translation":{"x":-5,"y":-5},"warnings":[{"kind":"closing_vertex_removed"},)"
            R"({"kind":"origin_translated","translation":{"x":-5,"y":-5}}]}]})");
  const auto dxf = ng::import_polygon_document(
      {ng::GeometryImportFormat::DxfLwPolyline, "0\nLWPOLYLINE\n70\n1\n10\n0\n20\n0\n10\n4\n20\n0\n10\n0\n20\n3\n", {1, 1}});
  ASSERT_TRUE(dxf.has_value());
  const auto text = geometry_import_review_json(*dxf);
  EXPECT_NE(text.find(R"("source_unit":null,"svg_view_box":null,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("warnings":[]})"), std::string::npos) << text;
}

}  // namespace
}  // namespace nesting_service::wire
