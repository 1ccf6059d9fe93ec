// The polygon result records: layout, metrics with their doubled areas as decimal texts, the
// packing analysis with contacts and waste figures, the diagnostics, the TreePacker run record
// and the job result. Records that are read from text only are checked on that path alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.hpp"

namespace irregular_test {
namespace {

using namespace nesting_irregular;

// Replaces the first `from` in `text` with `to` (the test fails if it is absent).
std::string with(std::string text, const std::string& from, const std::string& to) {
  // The text came in by value, so the caller's constant stays as it was and calls can be nested to
  // make several edits. Only the first match changes, so a pattern that occurs more than once must
  // carry enough of its surroundings to hit the right place.
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // The failed expectation above does not stop the function, and replace would throw for a
  // position of npos. A missing pattern therefore returns the text unchanged with the failure
  // already recorded.
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The figures agree with each other: 200 - 120 = 80 of waste, and 120 / 200 is 600000 parts per
// million. The rows below change one area and leave the rest, so reading must not cross-check
// them. The constants of this file are built from one another during static initialization, which
// runs from top to bottom, so each must stay below the ones it uses.
const std::string kMetrics =
    R"({"requested_part_count":3,"placed_part_count":3,"used_sheet_count":1,"purchased_area_twice":"200",)"
    R"("placed_part_area_twice":"120","waste_area_twice":"80","material_cost_micros":0,"utilization_ppm":600000})";
// What is written after reading the eight members: the two optional ones appear at the end with
// the value 0. The closing brace in the pattern ties the edit to the end of the record.
const std::string kMetricsOut = with(kMetrics, "600000}", R"(600000,"estimated_contour_length":0,"pierce_count":0})");

// Areas travel as decimal texts because they may exceed 64 bits. Reading normalizes them: a
// leading plus and leading zeros are accepted but are not written back, while blanks, signs below
// zero, fractions and exponents are refused.
TEST(IrregularMetrics, Members) {
  // The quotes are part of the pattern, so the caller supplies a whole JSON value and can put a
  // bare number where a text is expected.
  const auto area = [](const std::string& text) { return with(kMetrics, R"("200")", text); };
  // An expectation that starts with "=" is the text written back after a successful read;
  // otherwise it is the error message. The area limit is 2^128 - 1, which passes, while one more
  // fails as too large. An array of eight is complete because members nine and ten have defaults,
  // but an array of six lacks the required member at index 6. The duplicate row has two outcomes:
  // an error on one reading path, and the later value, 2, on the other.
  check_rows<IrregularSolveMetrics>({
      {"the eight required members", kMetrics, "=" + kMetricsOut},
      {"no waste area", with(kMetrics, R"("waste_area_twice":"80",)", ""), "missing field `waste_area_twice`"},
      {"two missing: the earlier named",
       with(with(kMetrics, R"("placed_part_count":3,)", ""), R"("material_cost_micros":0,)", ""),
       "missing field `placed_part_count`"},
      {"area as a number", area("2000000"), "invalid type: integer `2000000`, expected a string"},
      {"area with a plus", area(R"("+2000000")"), "=" + with(kMetricsOut, R"("200")", R"("2000000")")},
      {"area with leading zeros", area(R"("0002000000")"), "=" + with(kMetricsOut, R"("200")", R"("2000000")")},
      {"empty area", area(R"("")"), "cannot parse integer from empty string"},
      {"negative area", area(R"("-5")"), "invalid digit found in string"},
      {"area with a blank", area(R"(" 5")"), "invalid digit found in string"},
      {"area with a fraction", area(R"("5.0")"), "invalid digit found in string"},
      {"area with an exponent", area(R"("1e6")"), "invalid digit found in string"},
      {"lone plus", area(R"("+")"), "invalid digit found in string"},
      {"largest area", area(R"("340282366920938463463374607431768211455")"),
       "=" + with(kMetricsOut, R"("200")", R"("340282366920938463463374607431768211455")")},
      {"area beyond 128 bits", area(R"("340282366920938463463374607431768211456")"),
       "number too large to fit in target type"},
      {"area beyond 64 bits", area(R"("18446744073709551616")"),
       "=" + with(kMetricsOut, R"("200")", R"("18446744073709551616")")},
      {"array form of eight", R"([3,3,1,"200","120","80",0,600000])", "=" + kMetricsOut},
      {"array form of six", R"([3,3,1,"200","120","80"])",
       "invalid length 6, expected struct IrregularSolveMetrics with 10 elements"},
      {"pierce count twice", with(kMetrics, "600000}", R"(600000,"pierce_count":1,"pierce_count":2})"),
       "duplicate field `pierce_count`", "=" + with(kMetricsOut, R"("pierce_count":0)", R"("pierce_count":2)")},
      {"negative pierce count", with(kMetrics, "600000}", R"(600000,"pierce_count":-1})"),
       "invalid value: integer `-1`, expected usize"},
      {"fractional utilisation", with(kMetrics, "600000", "1.5"), "invalid type: floating point `1.5`, expected u64"},
      {"unknown members of any value", with(kMetrics, "{", R"({"x":{"y":[1,[2]]},)"), "=" + kMetricsOut},
  });
}

const std::string kValidation = R"({"valid":true,"errors":[]})";
// The order id is left out so that its default is exercised, and x is negative because a
// translation is signed.
const std::string kPlacement =
    R"({"part_instance_id":"a#1","part_type_id":"a","sheet_index":0,"orientation_id":0,"translation":{"x":-5,"y":7}})";
// The pattern "}}" closes the translation and then the placement, so the new member lands after
// the translation and inside the placement. An absent order id is written as an explicit null.
const std::string kPlacementOut = with(kPlacement, "}}", R"(},"order_id":null})");
// Material and source remnant are left out here. The placement is embedded word for word, which
// lets the tests below find and replace it inside the finished result.
const std::string kSheet =
    R"({"sheet_index":0,"stock_instance_index":0,"stock_type_id":"S","width":100,"height":50,"placements":[)" +
    kPlacement + "]}";
// The two absent ids come back as nulls between the stock type and the width. This is the writer's
// member order, and since whole texts are compared, it matters here although it does not matter on
// input.
const std::string kSheetOut =
    R"({"sheet_index":0,"stock_instance_index":0,"stock_type_id":"S","material_id":null,"source_remnant_id":null,)"
    R"("width":100,"height":50,"placements":[)" + kPlacementOut + "]}";
const std::string kHead =
    R"("schema_version":2,"problem_family":"sheet_2d","geometry_mode":"irregular","geometry_version":1,"project_id":"o","decoder":"irregular_contact_v1")";
// The list of unplaced parts is missing on purpose; the output constant below shows it as an empty
// list between the sheets and the metrics.
const std::string kResult = "{" + kHead + R"(,"sheets":[)" + kSheet + R"(],"metrics":)" + kMetrics +
                            R"(,"validation":)" + kValidation + "}";
const std::string kResultOut = "{" + kHead + R"(,"sheets":[)" + kSheetOut + R"(],"unplaced_part_ids":[],"metrics":)" +
                               kMetricsOut + R"(,"validation":)" + kValidation + "}";

// The record is read without judging its content: a schema version of 3 and a geometry mode of
// "rectangular" survive unchanged. What is refused is a wrong type, a number out of range or a
// missing required member, and when several are missing, the earliest in member order is named.
TEST(IrregularResult, Members) {
  // Swaps the whole sheet for another JSON value. Edits are made on kSheet first and the outcome
  // is put in here, so a pattern such as "sheet_index":0, meets the sheet's own member before the
  // one in its placement.
  const auto sheet = [](const std::string& s) { return with(kResult, kSheet, s); };
  const auto placement = [](const std::string& p) { return with(kResult, kPlacement, p); };
  // The length in an array error is the index of the first required element not found, with
  // defaulted ones skipped. Seven elements fill indices 0 to 6, index 7 (unplaced parts) has a
  // default, and the metrics at index 8 are missing, hence "invalid length 8". In the same way a
  // sheet of three elements skips its two optional ids and fails at the width, index 5. A default
  // covers absence, not null: unplaced parts given as null are refused, while a null material is
  // fine because that member is nullable.
  check_rows<IrregularSolveResult>({
      {"without unplaced parts", kResult, "=" + kResultOut},
      {"no metrics", with(kResult, R"(,"metrics":)" + kMetrics, ""), "missing field `metrics`"},
      {"neither project id nor metrics",
       with(with(kResult, R"(,"metrics":)" + kMetrics, ""), R"("project_id":"o",)", ""), "missing field `project_id`"},
      {"another header is read as it is",
       with(with(kResult, R"("schema_version":2)", R"("schema_version":3)"), R"("irregular")", R"("rectangular")"),
       "=" + with(with(kResultOut, R"("schema_version":2)", R"("schema_version":3)"), R"("irregular")", R"("rectangular")")},
      {"null decoder", with(kResult, R"("irregular_contact_v1")", "null"), "invalid type: null, expected a string"},
      {"array form of seven", R"([2,"sheet_2d","irregular",1,"o","d",[]])",
       "invalid length 8, expected struct IrregularSolveResult with 10 elements"},
      {"array form of nine", R"([2,"sheet_2d","irregular",1,"o","d",[],[],)" + kMetrics + "]",
       "invalid length 9, expected struct IrregularSolveResult with 10 elements"},
      {"array form of ten", R"([2,"sheet_2d","irregular",1,"o","d",[],["a#1"],)" + kMetrics + "," + kValidation + "]",
       R"(={"schema_version":2,"problem_family":"sheet_2d","geometry_mode":"irregular","geometry_version":1,"project_id":"o",)"
       R"("decoder":"d","sheets":[],"unplaced_part_ids":["a#1"],"metrics":)" + kMetricsOut + R"(,"validation":)" + kValidation + "}"},
      {"sheet with a null material", sheet(with(kSheet, R"("width")", R"("material_id":null,"width")")), "=" + kResultOut},
      {"sheet array of three", sheet(R"([0,0,"S"])"), "invalid length 5, expected struct IrregularSheetLayout with 8 elements"},
      {"sheet array of eight", sheet(R"([0,0,"S",null,"R1",100,50,[]])"),
       "=" + with(kResultOut, kSheetOut,
                  R"({"sheet_index":0,"stock_instance_index":0,"stock_type_id":"S","material_id":null,"source_remnant_id":"R1","width":100,"height":50,"placements":[]})")},
      {"sheet index twice", sheet(with(kSheet, R"("sheet_index":0,)", R"("sheet_index":0,"sheet_index":1,)")),
       "duplicate field `sheet_index`", "=" + with(kResultOut, R"({"sheet_index":0)", R"({"sheet_index":1)")},
      {"negative sheet index", sheet(with(kSheet, R"("sheet_index":0)", R"("sheet_index":-1)")),
       "invalid value: integer `-1`, expected usize"},
      {"fractional sheet width", sheet(with(kSheet, R"("width":100)", R"("width":1.5)")),
       "invalid type: floating point `1.5`, expected u64"},
      {"placement array of five", placement(R"(["a#1","a",0,0,{"x":-5,"y":7}])"), "=" + kResultOut},
      {"placement with a nested unknown member", placement(with(kPlacement, "{", R"({"extra":{"a":[{"b":1}]},)")),
       "=" + kResultOut},
      {"orientation beyond u16", placement(with(kPlacement, R"("orientation_id":0)", R"("orientation_id":65536)")),
       "invalid value: integer `65536`, expected u16"},
      {"largest orientation", placement(with(kPlacement, R"("orientation_id":0)", R"("orientation_id":65535)")),
       "=" + with(kResultOut, R"("orientation_id":0)", R"("orientation_id":65535)")},
      {"translation with three coordinates", placement(with(kPlacement, R"({"x":-5,"y":7})", "[1,2,3]")),
       "trailing characters", "invalid length 3, expected fewer elements in array"},
      {"placement without translation", placement(with(kPlacement, R"(,"translation":{"x":-5,"y":7})", "")),
       "missing field `translation`"},
      {"unplaced parts as null", with(kResult, R"("sheets")", R"("unplaced_part_ids":null,"sheets")"),
       "invalid type: null, expected a sequence"},
      {"not a record", R"("r")", "invalid type: string \"r\", expected struct IrregularSolveResult"},
  });
}

// Only the nine members without a default. The areas are texts, while widths, heights and counts
// are plain numbers.
const std::string kWasteRequired =
    R"({"reusable_area_score_twice":"10","largest_reusable_rect_area_twice":"8","largest_reusable_rect_width":4,)"
    R"("largest_reusable_rect_height":1,"sheets_with_reusable_area":1,"fragmented_waste_area_twice":"2",)"
    R"("occupied_extent_area_twice":"30","minimum_reusable_width":1,"minimum_reusable_height":1})";
// Five members are added on output: an upper bound of "0", a certified flag of false, a null sheet
// index and a corner at 0, 0. They are written in their fixed places among the others, not at the
// end.
const std::string kWasteOut =
    R"({"reusable_area_score_twice":"10","largest_reusable_rect_area_twice":"8","largest_reusable_rect_area_upper_bound_twice":"0",)"
    R"("largest_reusable_rect_certified":false,"largest_reusable_rect_width":4,"largest_reusable_rect_height":1,)"
    R"("largest_reusable_rect_sheet_index":null,"largest_reusable_rect_x":0,"largest_reusable_rect_y":0,)"
    R"("sheets_with_reusable_area":1,"fragmented_waste_area_twice":"2","occupied_extent_area_twice":"30",)"
    R"("minimum_reusable_width":1,"minimum_reusable_height":1})";
// The waste record with each member at its default, including the nine that are required when a
// waste object is given. The analysis test expects it when the whole waste member is absent.
const std::string kDefaultWaste =
    R"({"reusable_area_score_twice":"0","largest_reusable_rect_area_twice":"0","largest_reusable_rect_area_upper_bound_twice":"0",)"
    R"("largest_reusable_rect_certified":false,"largest_reusable_rect_width":0,"largest_reusable_rect_height":0,)"
    R"("largest_reusable_rect_sheet_index":null,"largest_reusable_rect_x":0,"largest_reusable_rect_y":0,)"
    R"("sheets_with_reusable_area":0,"fragmented_waste_area_twice":"0","occupied_extent_area_twice":"0",)"
    R"("minimum_reusable_width":0,"minimum_reusable_height":0})";

// The signedness differs between neighbours: the corner of the rectangle may be negative, but its
// width may not. Likewise the sheet index may be null while the certified flag may not, although
// both can be left out.
TEST(IrregularWaste, Members) {
  // The "-" at the end of each row stands where a second outcome could be: this record is read
  // from text only. Two elements report length 4, because indices 2 and 3 (upper bound and flag)
  // have defaults and the width at index 4 does not. Thirteen elements lack just the last required
  // one, index 13. The area 36893488147419103232 is 2^65, so it would not fit in 64 bits.
  check_rows<IrregularWasteMetrics>({
      {"the nine required members", kWasteRequired, "=" + kWasteOut, "-"},
      {"null sheet index", with(kWasteRequired, "{", R"({"largest_reusable_rect_sheet_index":null,)"), "=" + kWasteOut, "-"},
      {"sheet index 2", with(kWasteRequired, "{", R"({"largest_reusable_rect_sheet_index":2,)"),
       "=" + with(kWasteOut, R"("largest_reusable_rect_sheet_index":null)", R"("largest_reusable_rect_sheet_index":2)"), "-"},
      {"negative corner", with(kWasteRequired, "{", R"({"largest_reusable_rect_x":-15,)"),
       "=" + with(kWasteOut, R"("largest_reusable_rect_x":0)", R"("largest_reusable_rect_x":-15)"), "-"},
      {"fractional corner", with(kWasteRequired, "{", R"({"largest_reusable_rect_x":1.5,)"),
       "invalid type: floating point `1.5`, expected i64", "-"},
      {"negative width", with(kWasteRequired, R"("largest_reusable_rect_width":4)", R"("largest_reusable_rect_width":-15)"),
       "invalid value: integer `-15`, expected u64", "-"},
      {"negative sheet count", with(kWasteRequired, R"("sheets_with_reusable_area":1)", R"("sheets_with_reusable_area":-1)"),
       "invalid value: integer `-1`, expected usize", "-"},
      {"area as a number", with(kWasteRequired, R"("2")", "300"), "invalid type: integer `300`, expected a string", "-"},
      {"area beyond 64 bits", with(kWasteRequired, R"("2")", R"("36893488147419103232")"),
       "=" + with(kWasteOut, R"("2")", R"("36893488147419103232")"), "-"},
      {"array form of thirteen", R"(["1","2","3",true,4,5,null,6,7,8,"9","10",11])",
       "invalid length 13, expected struct IrregularWasteMetrics with 14 elements", "-"},
      {"array form of two", R"(["1","2"])", "invalid length 4, expected struct IrregularWasteMetrics with 14 elements", "-"},
      {"array form of fourteen", R"(["1","2","3",true,4,5,null,-6,7,8,"9","10",11,12])",
       R"(={"reusable_area_score_twice":"1","largest_reusable_rect_area_twice":"2","largest_reusable_rect_area_upper_bound_twice":"3",)"
       R"("largest_reusable_rect_certified":true,"largest_reusable_rect_width":4,"largest_reusable_rect_height":5,)"
       R"("largest_reusable_rect_sheet_index":null,"largest_reusable_rect_x":-6,"largest_reusable_rect_y":7,)"
       R"("sheets_with_reusable_area":8,"fragmented_waste_area_twice":"9","occupied_extent_area_twice":"10",)"
       R"("minimum_reusable_width":11,"minimum_reusable_height":12})",
       "-"},
      {"first and last required missing",
       with(with(kWasteRequired, R"("reusable_area_score_twice":"10",)", ""), R"(,"minimum_reusable_height":1)", ""),
       "missing field `reusable_area_score_twice`", "-"},
      {"null certified flag", with(kWasteRequired, "{", R"({"largest_reusable_rect_certified":null,)"),
       "invalid type: null, expected a boolean", "-"},
  });
}

const std::string kContact =
    R"({"left_part_instance_id":"a#1","right_part_instance_id":"b#1","sheet_index":0,"separation":4,"projected_contact_length":120})";
// The box is the same as in the part analysis below, so a pattern of its coordinates alone would
// match here first when it is applied to the whole analysis.
const std::string kSheetAnalysis =
    R"({"sheet_index":0,"stock_type_id":"S1","occupied_bounds":{"min_x":-3,"min_y":0,"max_x":10,"max_y":5},)"
    R"("placed_part_count":1,"utilization_ppm":5000,"opener_part_instance_id":"a#1"})";
const std::string kPartAnalysis =
    R"({"part_instance_id":"a#1","part_type_index":0,"sheet_index":0,"orientation_id":1,"bounds":{"min_x":-3,"min_y":0,"max_x":10,"max_y":5}})";
// It holds the waste in its full written form and leaves out no optional member, so the input
// equals the expected output. Rows can therefore apply one edit to this text for both sides.
const std::string kAnalysis = R"({"sheets":[)" + kSheetAnalysis + R"(],"parts":[)" + kPartAnalysis +
                              R"(],"contacts":[)" + kContact + R"(],"weak_sheet_indices":[0],"waste":)" + kWasteOut + "}";

TEST(IrregularAnalysis, Members) {
  // Leaving out the waste must give the default record, not an error, both in the object form and
  // in an array of four elements.
  const std::string empty_out = R"(={"sheets":[],"parts":[],"contacts":[],"weak_sheet_indices":[],"waste":)" + kDefaultWaste + "}";
  // These three helpers replace one nested record by its exact text, so the row's edit is made on
  // the small record first and cannot hit a similar member elsewhere in the analysis.
  const auto sheet = [&](const std::string& s) { return with(kAnalysis, kSheetAnalysis, s); };
  const auto part = [&](const std::string& p) { return with(kAnalysis, kPartAnalysis, p); };
  const auto contact = [&](const std::string& c) { return with(kAnalysis, kContact, c); };
  // The written form of a sheet that has neither bounds nor an opener. It serves as input too,
  // which shows that explicit nulls and absent members end up the same.
  const std::string bare_sheet =
      R"({"sheet_index":0,"stock_type_id":"S1","occupied_bounds":null,"placed_part_count":0,"utilization_ppm":0,"opener_part_instance_id":null})";
  // A nullable member may be absent from an object but not from an array: a sheet analysis of five
  // elements fails at index 5, the opener, though the object form without it is accepted. The i64
  // limits pass unchanged. One below the minimum is no longer an integer to the reader but a
  // floating point number, so the message shows a rounded value. The expected text for the limits
  // ends its pattern in "}}" because only the part's box is followed by the end of its record; the
  // sheet's equal box comes earlier.
  check_rows<IrregularPackingAnalysis>({
      {"every member", kAnalysis, "=" + kAnalysis, "-"},
      {"four lists, no waste", R"({"sheets":[],"parts":[],"contacts":[],"weak_sheet_indices":[]})", empty_out, "-"},
      {"array form of four", "[[],[],[],[]]", empty_out, "-"},
      {"array form of three", "[[],[],[]]", "invalid length 3, expected struct IrregularPackingAnalysis with 5 elements", "-"},
      {"sheets twice", with(kAnalysis, R"({"sheets":)", R"({"sheets":[],"sheets":)"), "duplicate field `sheets`", "-"},
      {"sheet without bounds and opener",
       sheet(R"({"sheet_index":0,"stock_type_id":"S1","placed_part_count":0,"utilization_ppm":0})"),
       "=" + with(kAnalysis, kSheetAnalysis, bare_sheet), "-"},
      {"sheet with both null", sheet(bare_sheet), "=" + with(kAnalysis, kSheetAnalysis, bare_sheet), "-"},
      {"sheet array of six", sheet(R"([0,"S1",null,0,0,null])"), "=" + with(kAnalysis, kSheetAnalysis, bare_sheet), "-"},
      {"sheet array of five", sheet(R"([0,"S1",null,0,0])"),
       "invalid length 5, expected struct IrregularSheetAnalysis with 6 elements", "-"},
      {"sheet without utilisation", sheet(with(kSheetAnalysis, R"("utilization_ppm":5000,)", "")),
       "missing field `utilization_ppm`", "-"},
      {"empty bounds", sheet(with(kSheetAnalysis, R"({"min_x":-3,"min_y":0,"max_x":10,"max_y":5})", "{}")),
       "missing field `min_x`", "-"},
      {"part without bounds", part(with(kPartAnalysis, R"(,"bounds":{"min_x":-3,"min_y":0,"max_x":10,"max_y":5})", "")),
       "missing field `bounds`", "-"},
      {"part without orientation and bounds",
       part(with(with(kPartAnalysis, R"(,"bounds":{"min_x":-3,"min_y":0,"max_x":10,"max_y":5})", ""), R"(,"orientation_id":1)", "")),
       "missing field `orientation_id`", "-"},
      {"largest orientation", part(with(kPartAnalysis, R"("orientation_id":1)", R"("orientation_id":65535)")),
       "=" + with(kAnalysis, R"("orientation_id":1)", R"("orientation_id":65535)"), "-"},
      {"orientation beyond u16", part(with(kPartAnalysis, R"("orientation_id":1)", R"("orientation_id":70000)")),
       "invalid value: integer `70000`, expected u16", "-"},
      {"box at the i64 limits",
       part(with(kPartAnalysis, R"("min_x":-3,"min_y":0)", R"("min_x":-9223372036854775808,"min_y":9223372036854775807)")),
       "=" + with(kAnalysis, R"("min_x":-3,"min_y":0,"max_x":10,"max_y":5}})",
                  R"("min_x":-9223372036854775808,"min_y":9223372036854775807,"max_x":10,"max_y":5}})"), "-"},
      {"box beyond i64", part(with(kPartAnalysis, R"("min_x":-3)", R"("min_x":-9223372036854775809)")),
       "invalid type: floating point `-9223372036854776000.0`, expected i64", "-"},
      {"box with an extra key", part(with(kPartAnalysis, R"({"min_x":-3)", R"({"width":13,"min_x":-3)")), "=" + kAnalysis, "-"},
      {"box with min_x twice", part(with(kPartAnalysis, R"({"min_x":-3)", R"({"min_x":1,"min_x":-3)")),
       "duplicate field `min_x`", "-"},
      {"fractional box corner", part(with(kPartAnalysis, R"("min_x":-3)", R"("min_x":1.5)")),
       "invalid type: floating point `1.5`, expected i64", "-"},
      {"weak sheets", with(kAnalysis, R"("weak_sheet_indices":[0])", R"("weak_sheet_indices":[1,3])"),
       "=" + with(kAnalysis, R"("weak_sheet_indices":[0])", R"("weak_sheet_indices":[1,3])"), "-"},
      {"weak sheet as text", with(kAnalysis, R"("weak_sheet_indices":[0])", R"("weak_sheet_indices":["1"])"),
       "invalid type: string \"1\", expected usize", "-"},
      {"negative weak sheet", with(kAnalysis, R"("weak_sheet_indices":[0])", R"("weak_sheet_indices":[-1])"),
       "invalid value: integer `-1`, expected usize", "-"},
      {"contact array", contact(R"(["a#1","b#1",0,4,120])"), "=" + kAnalysis, "-"},
      {"contact array of four", contact(R"(["a#1","b#1",0,4])"),
       "invalid length 4, expected struct PolygonContact with 5 elements", "-"},
      {"contact with the sheet first",
       contact(R"({"sheet_index":0,"left_part_instance_id":"a#1","right_part_instance_id":"b#1","separation":4,"projected_contact_length":120})"),
       "=" + kAnalysis, "-"},
      {"contact without separation", contact(with(kContact, R"("separation":4,)", "")), "missing field `separation`", "-"},
      {"contact whose identifier is a number", contact(with(kContact, R"("a#1")", "1")),
       "invalid type: integer `1`, expected a string", "-"},
      {"contact with an extra key", contact(with(kContact, "{", R"({"z":[{}],)")), "=" + kAnalysis, "-"},
      {"negative separation", contact(with(kContact, R"("separation":4)", R"("separation":-4)")),
       "invalid value: integer `-4`, expected u64", "-"},
      {"contacts as an object", with(kAnalysis, R"("contacts":[)" + kContact + "]", R"("contacts":{})"),
       "invalid type: map, expected a sequence", "-"},
      {"contact that is a number", with(kAnalysis, kContact, "3"), "invalid type: integer `3`, expected struct PolygonContact", "-"},
  });
}

// Gives the complete expectation for a list of leading values in member order. Members past the
// end of the list are expected as 0, so a row names just the values that its input sets.
std::string decode_out(const std::vector<std::uint64_t>& v) {
  // The order here is the order in which the members are written, and it also gives each array
  // element its meaning. The 17 in the loop below must match the length of this table.
  static const char* names[] = {"parts_placed", "sheets_opened", "raw_candidate_poses", "deduplicated_candidate_poses",
                                "bounds_rejects", "broad_phase_pairs", "exact_collision_queries", "exact_collision_pairs",
                                "feasible_candidate_poses", "nfp_cache_hits", "nfp_cache_misses", "contact_cache_hits",
                                "contact_cache_misses", "candidate_generation_ns", "containment_ns", "collision_ns",
                                "scoring_ns"};
  std::string s = "={";
  for (std::size_t i = 0; i < 17; ++i) {
    // The comma goes before each member but the first. The bounds check on v is what allows a
    // short list: for 11 values, members 12 to 17 become 0.
    s += (i ? ",\"" : "\"") + std::string(names[i]) + "\":" + std::to_string(i < v.size() ? v[i] : 0);
  }
  return s + "}";
}

// The durations and the contact cache counts are optional, as is the count of exact collision
// pairs in the middle of the record. Optional members are still checked when present: a duplicate
// or a fraction is refused.
TEST(IrregularDecodeDiagnostics, Members) {
  // Each value is the member's position counted from 1, so a value stored in the wrong member
  // would show. The missing 8 belongs to exact_collision_pairs, which has a default.
  const std::string required =
      R"({"parts_placed":1,"sheets_opened":2,"raw_candidate_poses":3,"deduplicated_candidate_poses":4,"bounds_rejects":5,)"
      R"("broad_phase_pairs":6,"exact_collision_queries":7,"feasible_candidate_poses":9,"nfp_cache_hits":10,"nfp_cache_misses":11})";
  // The 0 in eighth place is that default; the array of eleven supplies the member and so expects
  // 8. Seven elements fill indices 0 to 6, index 7 is defaulted, and index 8 is the first required
  // one missing, hence length 8. Three elements fail at once at index 3.
  check_rows<IrregularDecodeDiagnostics>({
      {"the ten required members", required, decode_out({1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11}), "-"},
      {"no cache misses", with(required, R"(,"nfp_cache_misses":11)", ""), "missing field `nfp_cache_misses`", "-"},
      {"two missing: the earlier named", with(with(required, R"("sheets_opened":2,)", ""), R"("nfp_cache_hits":10,)", ""),
       "missing field `sheets_opened`", "-"},
      {"duration twice", with(required, "{", R"({"collision_ns":1,"collision_ns":2,)"), "duplicate field `collision_ns`", "-"},
      {"unknown member", with(required, "{", R"({"total_ns":{"a":[1]},)"), decode_out({1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11}), "-"},
      {"array form of eleven", "[1,2,3,4,5,6,7,8,9,10,11]", decode_out({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}), "-"},
      {"array form of seven", "[1,2,3,4,5,6,7]", "invalid length 8, expected struct IrregularDecodeDiagnostics with 17 elements", "-"},
      {"array form of three", "[1,2,3]", "invalid length 3, expected struct IrregularDecodeDiagnostics with 17 elements", "-"},
      {"largest duration", with(required, "{", R"({"scoring_ns":18446744073709551615,)"),
       with(decode_out({1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11}), R"("scoring_ns":0)", R"("scoring_ns":18446744073709551615)"), "-"},
      {"count as text", with(required, R"("parts_placed":1)", R"("parts_placed":"1")"),
       "invalid type: string \"1\", expected usize", "-"},
      {"null count", with(required, R"("parts_placed":1)", R"("parts_placed":null)"), "invalid type: null, expected usize", "-"},
      {"negative count", with(required, R"("parts_placed":1)", R"("parts_placed":-1)"),
       "invalid value: integer `-1`, expected usize", "-"},
      {"fractional duration", with(required, "{", R"({"containment_ns":1.5,)"),
       "invalid type: floating point `1.5`, expected u64", "-"},
  });
}

// The index in this table is the identity of a member for the helpers below: it selects the name,
// decides between flag and number, and is also the test value. Inserting or moving a name shifts
// the flag ranges and the index lists in the test.
const char* const kSearchNames[43] = {
    "native_geometry_enabled", "native_geometry_candidates", "native_guided_batches", "native_frontier_layers",
    "native_frontier_peak", "native_work_used", "native_work_limit", "native_tree_calls", "native_sequential_calls",
    "native_search_nodes", "native_search_errors", "native_residual_cache_hits", "native_width_started",
    "native_width_completed", "native_direction_mask", "native_guide_mask", "decode_requests", "decoder_evaluations",
    "feasible_evaluations", "state_cache_entries", "state_cache_hits", "equivalent_state_collapses",
    "inner_fit_cache_entries", "nfp_cache_entries", "nfp_cache_hits", "nfp_cache_misses", "contact_cache_entries",
    "contact_cache_hits", "contact_cache_misses", "geometry_cache_shards", "primary_certified_at_evaluation",
    "waste_polish_evaluation_budget", "exact_collision_queries", "exact_collision_pairs", "candidate_generation_ns",
    "containment_ns", "collision_ns", "scoring_ns", "wall_time_budget_ms", "search_budget_exhausted",
    "waste_polish_budget_exhausted", "primary_objective_certified", "external_seed_used"};
// The booleans are the first member and the last four, indices 39 to 42. The others are numbers.
bool is_flag(std::size_t i) { return i == 0 || i >= 39; }

// The diagnostics with the given fields set (others 0 or false), as an object or an array of the
// first `array_length` fields.
std::string search_text(std::vector<std::size_t> present, std::size_t array_length = 0) {
  // Numbers take their own index as value, so index 16 gives "decode_requests":16 and two swapped
  // members could not go unnoticed. Flags are set to true, which differs from their default.
  std::string s;
  // A nonzero length selects the array form and `present` is then ignored, since an array cannot
  // skip members: it holds indices 0 up to the length.
  if (array_length != 0) {
    s = "[";
    for (std::size_t i = 0; i < array_length; ++i) s += (i ? "," : "") + std::string(is_flag(i) ? "true" : std::to_string(i));
    return s + "]";
  }
  s = "{";
  for (std::size_t k = 0; k < present.size(); ++k) {
    const std::size_t i = present[k];
    // The comma depends on the position k in the list, not on the member index i, because the list
    // may start with any member.
    s += (k ? ",\"" : "\"") + std::string(kSearchNames[i]) + "\":" + (is_flag(i) ? "true" : std::to_string(i));
  }
  return s + "}";
}
// The counterpart of search_text for the written side. It walks the whole table, so the order of
// `present` has no effect, and members not listed appear as 0 or false.
std::string search_out(const std::vector<std::size_t>& present) {
  std::string s = "={";
  for (std::size_t i = 0; i < 43; ++i) {
    const bool set = std::find(present.begin(), present.end(), i) != present.end();
    s += (i ? ",\"" : "\"") + std::string(kSearchNames[i]) + "\":" +
         (is_flag(i) ? (set ? "true" : "false") : std::to_string(set ? i : 0));
  }
  return s + "}";
}

TEST(IrregularSearchDiagnostics, Members) {
  // Fourteen members have no default. They are scattered through the record, with gaps such as 2
  // to 15 and 26 to 31, so the rows can test defaults between required members as well as after
  // them.
  const std::vector<std::size_t> required = {0, 1, 16, 17, 18, 19, 20, 22, 23, 24, 25, 32, 38, 39};
  std::vector<std::size_t> first40;
  // Forty elements are enough for the array form, since index 39 is the last required member; the
  // three flags after it default to false.
  for (std::size_t i = 0; i < 40; ++i) first40.push_back(i);
  std::vector<std::size_t> without_misses = required;
  // Erases by value, not by position: 25 is the index of nfp_cache_misses in the table of names.
  std::erase(without_misses, 25);
  std::vector<std::size_t> without_two = required;
  // Removes decode_requests (16) and wall_time_budget_ms (38). The error must name the first of
  // them in member order.
  std::erase(without_two, 16);
  std::erase(without_two, 38);
  // The array [true,5] reports length 16: indices 2 to 15 have defaults, and decode_requests at
  // index 16 is the first required element missing. The masks are 32 bits wide, so 4294967295
  // passes and 4294967296 does not, whereas the time budget takes the full 64-bit range. A
  // repeated member is refused even when both values are equal, as with the scoring time.
  check_rows<IrregularSearchDiagnostics>({
      {"the fourteen required members", search_text(required), search_out(required), "-"},
      {"no cache misses", search_text(without_misses), "missing field `nfp_cache_misses`", "-"},
      {"two missing: the earlier named", search_text(without_two), "missing field `decode_requests`", "-"},
      {"array form of two", "[true,5]", "invalid length 16, expected struct IrregularSearchDiagnostics with 45 elements", "-"},
      {"array form of forty", search_text({}, 40), search_out(first40), "-"},
      {"scoring time twice", with(search_text(required), "{", R"({"scoring_ns":1,"scoring_ns":1,)"),
       "duplicate field `scoring_ns`", "-"},
      {"unknown member", with(search_text(required), "{", R"({"x":[[{"y":1}]],)"), search_out(required), "-"},
      {"largest mask", with(search_text(required), "{", R"({"native_direction_mask":4294967295,)"),
       with(search_out(required), R"("native_direction_mask":0)", R"("native_direction_mask":4294967295)"), "-"},
      {"mask beyond u32", with(search_text(required), "{", R"({"native_direction_mask":4294967296,)"),
       "invalid value: integer `4294967296`, expected u32", "-"},
      {"largest budget", with(search_text(required), R"("wall_time_budget_ms":38)", R"("wall_time_budget_ms":18446744073709551615)"),
       with(search_out(required), R"("wall_time_budget_ms":38)", R"("wall_time_budget_ms":18446744073709551615)"), "-"},
      {"flag as a number", with(search_text(required), R"("search_budget_exhausted":true)", R"("search_budget_exhausted":0)"),
       "invalid type: integer `0`, expected a boolean", "-"},
      {"count as text", with(search_text(required), R"("decode_requests":16)", R"("decode_requests":"16")"),
       "invalid type: string \"16\", expected usize", "-"},
      {"null count", with(search_text(required), R"("decode_requests":16)", R"("decode_requests":null)"),
       "invalid type: null, expected usize", "-"},
      {"fractional count", with(search_text(required), R"("decode_requests":16)", R"("decode_requests":1.5)"),
       "invalid type: floating point `1.5`, expected usize", "-"},
  });
}

}  // namespace
}  // namespace irregular_test
