// A whole polygon order in its two stored forms (the project row in declaration order, the input
// copy of a calculation in sorted key order), and the order reader's guards: deep nesting,
// invalid UTF-8, outside text size, and a listing that keeps the readable rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.hpp"

namespace irregular_test {
namespace {

using namespace nesting_irregular;

// Builds a new order on every call, so a test may change its copy. Its values are repeated in
// order.json, order_sorted.json and the text fragments searched for below, which have to change
// together with it.
IrregularNestingProject sample_order() {
  IrregularNestingProject o;
  o.id = "order-7";
  o.unit = "mm";
  o.kerf = 2;
  o.item_item_clearance = 3;
  o.item_boundary_clearance = 4;
  o.minimum_reusable_width = 100;
  o.minimum_reusable_height = 50;
  o.machine.allow_common_line = true;
  o.machine.cut_speed_units_per_minute = 6000;
  o.machine.pierce_time_ms = 250;
  // Carries one warning of every kind, with and without payload, and an empty warning list for the
  // second polygon. The scale 254/10 is 25.4, the millimetres in an inch, kept as a ratio of
  // integers.
  GeometryImportRecord import;
  import.format = GeometryImportFormat::SvgPolygon;
  import.coordinate_scale = {254, 10};
  import.source_unit = "in";
  import.svg_view_box = SvgViewBox{-10, -20, 400, 300};
  import.source_identifiers = {"svg-polygon-1", "svg-polygon-2"};
  import.polygon_warnings.push_back(
      {"svg-polygon-1",
       {NormalizationWarning::closing_vertex_removed(), NormalizationWarning::duplicate_adjacent_vertices_removed(2),
        NormalizationWarning::collinear_vertices_removed(1), NormalizationWarning::winding_reversed(),
        NormalizationWarning::origin_translated({-40, 0})}});
  import.polygon_warnings.push_back({"svg-polygon-2", {}});
  o.imports.push_back(import);
  // Leaves the source unit, view box and warnings unset, so the null and empty forms are stored
  // beside the filled record above.
  GeometryImportRecord dxf;
  dxf.format = GeometryImportFormat::DxfLwPolyline;
  dxf.coordinate_scale = {1, 1};
  dxf.source_identifiers = {"dxf-1"};
  o.imports.push_back(dxf);
  // Filled by position: preset, seed, part type count, quantities 3 to 7, concave percent, sizes
  // 100 to 330. Swapping number fields in the struct could still compile and shift the values.
  o.random_factory = IrregularRandomFactoryMetadata{RandomFactoryPreset::medium, 20260904, 12, 3, 7, 45, 100, 330};
  nesting_core::StockSheetType stock;
  stock.id = "S1";
  stock.material_id = "steel";
  stock.width = 1200;
  stock.height = 800;
  stock.available_quantity = 4;
  stock.cost_micros = 125000;
  stock.margins = {5, 5, 10, 10};
  stock.grain_direction = GrainDirection::along_width;
  o.stock.push_back(stock);
  IrregularPartType bracket;
  bracket.id = "bracket";
  bracket.material_id = "steel";
  // The quotes and the newline cannot stand raw in a JSON string, so both writers have to escape
  // them.
  bracket.label = "Bracket \"L\"\n";
  // An L of 200 by 175 with arms 50 wide. The first vertex is not repeated at the end; the empty
  // second list is the holes.
  bracket.geometry = PolygonGeometry{{{0, 0}, {200, 0}, {200, 50}, {50, 50}, {50, 175}, {0, 175}}, {}};
  bracket.allowed_orientations = {{0, 0}, {1, 90000}, {2, 180000}, {3, 270000}};
  bracket.quantity = 2;
  bracket.order_id = "A-17";
  o.parts.push_back(bracket);
  // Material, label and order id stay unset and are stored as null, an empty string and null.
  IrregularPartType plate;
  plate.id = "plate";
  plate.geometry = RectangleGeometry{300, 200};
  plate.allowed_orientations = {{0, 0}};
  plate.quantity = 1;
  plate.grain_direction = GrainDirection::along_height;
  o.parts.push_back(plate);
  return o;
}

TEST(IrregularOrderFiles, StoredRowAndInputCopyRewriteByteForByte) {
  const std::string row = read_data_file("order.json");
  const std::string copy = read_data_file("order_sorted.json");
  // The data files end in a newline that the writers do not add.
  EXPECT_EQ(write_irregular_project_json(sample_order()) + "\n", row);
  EXPECT_EQ(platform::json_value_text(irregular_project_to_json_value(sample_order())) + "\n", copy);
  // Either text reads back to the same order, by the text reader and by the value reader.
  for (const std::string* text : {&row, &copy}) {
    auto from_text = read_irregular_project_json(*text);
    ASSERT_TRUE(from_text) << from_text.error().message();
    EXPECT_EQ(*from_text, sample_order());
    auto tree = platform::parse_json_value(*text);
    ASSERT_TRUE(tree);
    // The tree is moved into the reader and must not be used afterwards; each turn of the loop
    // parses its own.
    auto from_value = read_irregular_project_value(std::move(*tree));
    ASSERT_TRUE(from_value) << from_value.error().message();
    EXPECT_EQ(*from_value, sample_order());
  }
  // The sorted copy lists the order's members, and those of every nested object, by key.
  EXPECT_EQ(copy.rfind(R"({"geometry_mode":"irregular","geometry_version":1,"id":"order-7","imports":[)", 0), 0u);
  EXPECT_NE(copy.find(R"("stock":[{"available_quantity":4,"cost_micros":125000,"grain_direction":"along_width","height":800,"id":"S1",)"
                      R"("margins":{"bottom":10,"left":5,"right":5,"top":10},"material_id":"steel","source_remnant_id":null,"width":1200}],"unit":"mm"})"),
            std::string::npos);
  // Sorting puts height before kind, so a reader of this copy meets a geometry member before the
  // tag that says which shape it belongs to.
  EXPECT_NE(copy.find(R"({"allowed_orientations":[{"angle_mdeg":0,"id":0}],"geometry":{"height":200,"kind":"rectangle","width":300},)"
                      R"("grain_direction":"along_height","id":"plate","label":"","material_id":null,"order_id":null,"quantity":1})"),
            std::string::npos);
  EXPECT_NE(copy.find(R"({"kind":"origin_translated","translation":{"x":-40,"y":0}})"), std::string::npos);
  // In declaration order kind comes before count; sorted by key, count would come first.
  EXPECT_NE(row.find(R"({"source_id":"svg-polygon-1","warnings":[{"kind":"closing_vertex_removed"},)"
                     R"({"kind":"duplicate_adjacent_vertices_removed","count":2},{"kind":"collinear_vertices_removed","count":1},)"
                     R"({"kind":"winding_reversed"},{"kind":"origin_translated","translation":{"x":-40,"y":0}}]})"),
            std::string::npos);
}

// The extra text is pasted between two members, so it must be empty or end in a comma. The empty
// parts list stays last, where the tests below replace it.
std::string minimal_order(const std::string& extra) {
  return R"({"schema_version":2,"problem_family":"sheet_2d","geometry_mode":"irregular","geometry_version":1,"id":"o",)" +
         extra + R"("stock":[],"parts":[]})";
}

TEST(IrregularOrderGuards, DeepNestingIsSkippedOrRefusedWithoutRecursion) {
  // 10^6 levels under an unknown key: skipped, within the 2 MiB bound of outside texts.
  const std::size_t depth = 1'000'000;
  // Two million brackets and a short frame stay under 2 MiB, which is 2097152 bytes.
  const std::string skipped = minimal_order(R"("notes":)" + std::string(depth, '[') + std::string(depth, ']') + ",");
  ASSERT_LE(skipped.size(), platform::kMaxOutsideDocumentBytes);
  auto read = read_irregular_project_json(skipped, {platform::kMaxOutsideDocumentBytes});
  ASSERT_TRUE(read) << read.error().message();
  // Unclosed, it ends as an unfinished list.
  auto unclosed = read_irregular_project_json(R"({"id":"o","notes":)" + std::string(depth, '['));
  ASSERT_FALSE(unclosed);
  EXPECT_EQ(unclosed.error().reason(), "EOF while parsing a list");
  // Under a known member the nesting is refused at the first level that is not of its kind.
  auto deep_parts = read_irregular_project_json(
      R"({"parts":)" + std::string(depth, '[') + std::string(depth, ']') + "}");
  ASSERT_FALSE(deep_parts);
  // A list may stand for a record, so column 10 opens the parts, column 11 a part in array form,
  // and column 12 stands where its id, a string, belongs.
  EXPECT_EQ(deep_parts.error().message(), "invalid type: sequence, expected a string at line 1 column 12");
  // Inside a part's geometry, an unknown member is skipped however deep, too.
  auto deep_geometry = read_irregular_project_json(minimal_order("").replace(
      minimal_order("").find(R"("parts":[])"), 10,
      R"("parts":[{"id":"a","allowed_orientations":[],"quantity":1,"geometry":{"kind":"rectangle","width":1,"height":1,"x":)" +
          std::string(depth, '[') + std::string(depth, ']') + "}}]"));
  ASSERT_TRUE(deep_geometry) << deep_geometry.error().message();
  // A value tree is never built that deep: the parse refuses it.
  auto tree = platform::parse_json_value(skipped);
  ASSERT_FALSE(tree);
  EXPECT_EQ(tree.error().reason(), "recursion limit exceeded");
  // Outside text beyond 2 MiB is refused before reading.
  auto large = read_irregular_project_json(std::string(platform::kMaxOutsideDocumentBytes + 1, ' '),
                                           {platform::kMaxOutsideDocumentBytes});
  ASSERT_FALSE(large);
  // The text is nothing but blanks, so a size error rather than an end-of-input error shows that
  // the length is checked first.
  EXPECT_EQ(large.error().code, platform::JsonErrc::document_too_large);
}

TEST(IrregularOrderGuards, InvalidUtf8IsRefusedWhereItEntersAndNeverStored) {
  // C3 opens a two-byte sequence, but 28 is a plain parenthesis and cannot continue it. The
  // replaced 3 characters are the quoted id.
  const std::string bad = minimal_order("").replace(minimal_order("").find(R"("o")"), 3, "\"o\xC3\x28\"");
  auto read = read_irregular_project_json(bad);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(),
            "invalid unicode code point at line 1 column " + std::to_string(bad.find('\xC3') + 1));
  EXPECT_FALSE(platform::parse_json_value(bad));
  // An order built in memory with such bytes (not through a reader) is still stored readable.
  IrregularNestingProject order = sample_order();
  order.parts[0].label = "bad \xFF byte";
  auto back = read_irregular_project_json(write_irregular_project_json(order));
  ASSERT_TRUE(back) << back.error().message();
  // FF never occurs in UTF-8. The writer puts U+FFFD in its place, so one byte becomes the three
  // bytes EF BF BD.
  EXPECT_EQ(back->parts[0].label, "bad \xEF\xBF\xBD byte");
}

TEST(IrregularOrderGuards, ListingKeepsEveryReadableRowAndReportsTheOthers) {
  const std::string good = write_irregular_project_json(sample_order());
  // Forty characters end two letters into the problem family's value, inside an open string and
  // long before the id.
  const std::string broken = minimal_order("").substr(0, 40);
  const std::string no_parts = R"({"schema_version":2,"problem_family":"sheet_2d","geometry_mode":"irregular","geometry_version":1,"id":"x","stock":[]})";
  auto listing = read_irregular_project_rows({{"a", good}, {"b", broken}, {"c", good}, {"x", no_parts}});
  ASSERT_EQ(listing.projects.size(), 2u);
  EXPECT_EQ(listing.projects[1], sample_order());
  ASSERT_EQ(listing.unreadable.size(), 2u);
  // The id comes from the row's key, not from its text, so a row whose own id cannot be read can
  // still be named.
  EXPECT_EQ(listing.unreadable[0].id, "b");
  EXPECT_EQ(listing.unreadable[0].error.message(), "EOF while parsing a string at line 1 column 40");
  EXPECT_EQ(listing.unreadable[1].id, "x");
  // A missing member is only certain at the closing brace, hence the column of the last character.
  EXPECT_EQ(listing.unreadable[1].error.message(),
            "missing field `parts` at line 1 column " + std::to_string(no_parts.size()));
}

TEST(IrregularOrderGuards, SecondPassErrorsPointAtTheFaultyValue) {
  // The width stands before the kind, so it cannot be judged until the tag is found. The text
  // searched and the text changed are two equal temporaries, so the offset from one fits the
  // other; 10 is the length of the empty parts member.
  const std::string text = minimal_order("").replace(
      minimal_order("").find(R"("parts":[])"), 10,
      R"("parts":[{"id":"a","allowed_orientations":[],"quantity":1,"geometry":{"width":-1,"kind":"rectangle","height":2}}])");
  auto read = read_irregular_project_json(text);
  ASSERT_FALSE(read);
  // Columns count from 1 and point at the value's last character: the offset of the minus sign
  // plus 2.
  EXPECT_EQ(read.error().message(),
            "invalid value: integer `-1`, expected u64 at line 1 column " + std::to_string(text.find("-1") + 2));
  const std::string repeated = minimal_order("").replace(
      minimal_order("").find(R"("parts":[])"), 10,
      R"("parts":[{"id":"a","allowed_orientations":[],"quantity":1,"geometry":{"height":2,"kind":"rectangle","height":3}}])");
  auto twice = read_irregular_project_json(repeated);
  ASSERT_FALSE(twice);
  // The quoted key has 8 characters, so the column is that of its closing quote, at the second
  // height.
  EXPECT_EQ(twice.error().message(),
            "duplicate field `height` at line 1 column " + std::to_string(repeated.rfind(R"("height")") + 8));
}

}  // namespace
}  // namespace irregular_test
