// Reading and writing of the rectangle layout result: placements, sheets, metrics, cut plans,
// the validation report and the result document with its header check.
#include "support.hpp"

namespace model_test {
namespace {

using namespace nesting_core;

// The eight required placement fields, kept without the surrounding braces so that a row can close
// the object at once or append another key first, as in "{" + kPl8 + ",\"order_id\":null}". A row
// that appends a key has to supply the leading comma itself.
const std::string kPl8 = R"("part_instance_id":"a#1","part_type_id":"a","label":"A","x":1,"y":2,"width":3,"height":4,"rotated":false)";
// Expected outcome shared by several rows. The leading "=" marks a successful read and the rest is
// the record written back as JSON. An order_id that was absent in the input still comes out as an
// explicit null, so absent and null inputs end in the same text.
const std::string kPlW = R"(={"part_instance_id":"a#1","part_type_id":"a","label":"A","x":1,"y":2,"width":3,"height":4,"rotated":false,"order_id":null})";

// A placement is accepted as an object with keys in any order or as an array in declaration order.
// Only order_id may be left out, so eight array values are enough, while seven stop at the missing
// rotated at position 7 and give "invalid length 7".
TEST(Placement, ReadingTable) {
  // An expected text without "=" is the exact error message. A fourth argument gives the outcome
  // through a parsed JSON tree where it differs from reading the text directly. With ten array
  // values the text reader takes nine and then meets trailing characters, while the tree knows its
  // size and reports length 10. Rows such as {"x":-1} can be incomplete because a bad value is
  // reported as soon as it is met, before missing keys are looked for.
  check_rows({
      row<Placement>("order_id absent", "{" + kPl8 + "}", kPlW),
      row<Placement>("order_id null", "{" + kPl8 + R"(,"order_id":null})", kPlW),
      row<Placement>("keys in another order", R"({"y":2,"x":1,"rotated":false,"height":4,"width":3,"label":"A","part_type_id":"a","part_instance_id":"a#1"})", kPlW),
      row<Placement>("array of eight values", R"(["a#1","a","A",1,2,3,4,false])", kPlW),
      row<Placement>("array of nine values", R"(["a#1","a","A",1,2,3,4,true,"o"])",
                     R"(={"part_instance_id":"a#1","part_type_id":"a","label":"A","x":1,"y":2,"width":3,"height":4,"rotated":true,"order_id":"o"})"),
      row<Placement>("array of seven values", R"(["a#1","a","A",1,2,3,4])",
                     "invalid length 7, expected struct Placement with 9 elements"),
      row<Placement>("array of ten values", R"(["a#1","a","A",1,2,3,4,true,"o",0])", "trailing characters",
                     "invalid length 10, expected fewer elements in array"),
      row<Placement>("x negative", R"({"x":-1})", "invalid value: integer `-1`, expected u64"),
      row<Placement>("x with a fraction", R"({"x":10.0})", "invalid type: floating point `10.0`, expected u64"),
      row<Placement>("x with an exponent", R"({"x":1e2})", "invalid type: floating point `100.0`, expected u64"),
      row<Placement>("rotated as a number", R"({"rotated":1})",
                     "invalid type: integer `1`, expected a boolean"),
      row<Placement>("rotated as a text", R"({"rotated":"true"})", "invalid type: string \"true\", expected a boolean"),
      row<Placement>("label null", R"({"label":null})", "invalid type: null, expected a string"),
      row<Placement>("empty label kept", R"({"part_instance_id":"a#1","part_type_id":"a","label":"","x":1,"y":2,"width":3,"height":4,"rotated":false})",
                     R"(={"part_instance_id":"a#1","part_type_id":"a","label":"","x":1,"y":2,"width":3,"height":4,"rotated":false,"order_id":null})"),
      row<Placement>("missing keys in declaration order", R"({"rotated":true,"label":"A"})", "missing field `part_instance_id`"),
      row<Placement>("unknown key skipped", "{" + kPl8 + R"(,"orientation_id":{"deep":[[1]]}})", kPlW),
  });
}

// Expected text for a sheet whose material_id and source_remnant_id are unset; both are written as
// null rather than dropped. The inputs that leave the two keys out and the array that passes null
// for them must both arrive here.
const std::string kSheetW = R"(={"sheet_index":0,"stock_instance_index":1,"stock_type_id":"s","material_id":null,"source_remnant_id":null,"width":10,"height":5,"placements":[]})";

// The length in an array error is the position of the first value that is missing and has no
// default, not the size of the input. [0,1,"s"] has three values, but positions 3 and 4 are the
// optional texts and are filled with null, so reading fails at width, position 5, and reports
// "invalid length 5". With two values it fails at stock_type_id, position 2.
TEST(SheetLayout, ReadingTable) {
  // The index limits differ: sheet_index takes the full 64-bit range, while stock_instance_index
  // ends at 4294967295, so 4294967296 is refused as u32. In the row with material_id twice, the
  // text reader rejects the second key even though the first value was null; the tree has already
  // kept the last value, "m", and reads normally.
  check_rows({
      row<SheetLayout>("optional texts absent", R"({"sheet_index":0,"stock_instance_index":1,"stock_type_id":"s","width":10,"height":5,"placements":[]})", kSheetW),
      row<SheetLayout>("array of eight values", R"([0,1,"s",null,null,10,5,[]])", kSheetW),
      row<SheetLayout>("array of three values", R"([0,1,"s"])", "invalid length 5, expected struct SheetLayout with 8 elements"),
      row<SheetLayout>("array of five values", R"([0,1,"s",null,null])", "invalid length 5, expected struct SheetLayout with 8 elements"),
      row<SheetLayout>("array of two values", R"([0,1])", "invalid length 2, expected struct SheetLayout with 8 elements"),
      row<SheetLayout>("array of six values", R"([0,1,"s",null,null,10])", "invalid length 6, expected struct SheetLayout with 8 elements"),
      row<SheetLayout>("array of seven values", R"([0,1,"s",null,null,10,5])", "invalid length 7, expected struct SheetLayout with 8 elements"),
      row<SheetLayout>("array of nine values", R"([0,1,"s",null,null,10,5,[],0])", "trailing characters",
                       "invalid length 9, expected fewer elements in array"),
      row<SheetLayout>("largest indices", R"([18446744073709551615,4294967295,"s","m","r",10,5,[]])",
                       R"(={"sheet_index":18446744073709551615,"stock_instance_index":4294967295,"stock_type_id":"s","material_id":"m","source_remnant_id":"r","width":10,"height":5,"placements":[]})"),
      row<SheetLayout>("stock instance beyond 32 bits", R"([0,4294967296,"s",null,null,10,5,[]])",
                       "invalid value: integer `4294967296`, expected u32"),
      row<SheetLayout>("negative sheet index names usize", R"([-1,0,"s",null,null,10,5,[]])",
                       "invalid value: integer `-1`, expected usize"),
      row<SheetLayout>("placements null", R"([0,1,"s",null,null,10,5,null])", "invalid type: null, expected a sequence"),
      row<SheetLayout>("stock_type_id null", R"([0,1,null,null,null,10,5,[]])", "invalid type: null, expected a string"),
      row<SheetLayout>("placement of the wrong kind", R"([0,1,"s",null,null,10,5,["p"]])",
                       "invalid type: string \"p\", expected struct Placement"),
      row<SheetLayout>("material_id twice, first null",
                       R"({"material_id":null,"material_id":"m","sheet_index":0,"stock_instance_index":1,"stock_type_id":"s","width":10,"height":5,"placements":[]})",
                       "duplicate field `material_id`",
                       R"(={"sheet_index":0,"stock_instance_index":1,"stock_type_id":"s","material_id":"m","source_remnant_id":null,"width":10,"height":5,"placements":[]})"),
  });
  using Sheets = std::vector<SheetLayout>;
  // One bad element fails the whole list: the valid first sheet is not returned as a partial
  // result. The error names the record type expected at that element, not the list.
  check_rows({row<Sheets>("a number as an element refuses the list", R"([[0,1,"s",null,null,10,5,[]],3])",
                          "invalid type: integer `3`, expected struct SheetLayout")});
}

// The nine required metrics with the distinct values 1 to 9, so that a swapped pair of fields
// would show in the written text. It has no braces because rows append further keys to it and
// layout_text embeds it in a larger document.
const std::string kM9 = R"("requested_part_count":1,"placed_part_count":2,"used_sheet_count":3,"purchased_area":4,"placed_part_area":5,"waste_area":6,"material_cost_micros":7,"utilization_ppm":8,"estimated_part_perimeter":9)";
// Expected text after reading just the nine required metrics: the remaining seven are filled with
// 0 and still written out. The leading "=" belongs to the table notation and has to be cut off
// before this text is nested in another expected document.
const std::string kM9W = "={" + kM9 + R"(,"estimated_cut_length":0,"common_line_length":0,"pierce_count":0,"guillotine_sheet_count":0,"used_remnant_count":0,"purchased_sheet_count":0,"estimated_cut_time_ms":0})";

// Nine metrics are required and the last seven default to 0 when absent, yet a null for one of
// them is an error rather than a request for the default. Integers must fit 64 bits:
// 18446744073709551616 is one too large, is parsed as a floating point number and is then refused
// by type, which is why the message shows a rounded value.
TEST(SolveMetrics, ReadingTable) {
  std::string all_max = "[";
  std::string all_max_w = "={";
  // The order here must be the declaration order of the metrics, because the array input is
  // matched by position and the expected object is compared as text. A new metric has to be added
  // at its declared place, and the loop bound of 16 raised with it.
  const char* keys[] = {"requested_part_count", "placed_part_count", "used_sheet_count", "purchased_area", "placed_part_area",
                        "waste_area", "material_cost_micros", "utilization_ppm", "estimated_part_perimeter",
                        "estimated_cut_length", "common_line_length", "pierce_count", "guillotine_sheet_count",
                        "used_remnant_count", "purchased_sheet_count", "estimated_cut_time_ms"};
  // Builds the input array and the expected object side by side, with the largest unsigned 64-bit
  // value in all sixteen places. The separator is empty for i = 0 and a comma afterwards. One
  // operand is wrapped in std::string because two character pointers cannot be joined with +.
  for (int i = 0; i < 16; ++i) {
    all_max += (i ? "," : "") + std::string("18446744073709551615");
    all_max_w += (i ? ",\"" : "\"") + std::string(keys[i]) + "\":18446744073709551615";
  }
  all_max += "]";
  all_max_w += "}";
  check_rows({
      row<SolveMetrics>("the first nine keys", "{" + kM9 + "}", kM9W),
      row<SolveMetrics>("empty object", "{}", "missing field `requested_part_count`"),
      row<SolveMetrics>("missing perimeter", R"({"requested_part_count":1,"placed_part_count":2,"used_sheet_count":3,"purchased_area":4,"placed_part_area":5,"waste_area":6,"material_cost_micros":7,"utilization_ppm":8,"estimated_cut_length":0,"common_line_length":0,"pierce_count":0,"guillotine_sheet_count":0,"used_remnant_count":0,"purchased_sheet_count":0,"estimated_cut_time_ms":0})",
                        "missing field `estimated_part_perimeter`"),
      row<SolveMetrics>("cut time null", "{" + kM9 + R"(,"estimated_cut_time_ms":null})", "invalid type: null, expected u64"),
      row<SolveMetrics>("array of nine", "[1,2,3,4,5,6,7,8,9]", kM9W),
      row<SolveMetrics>("array of sixteen at the largest value", all_max, all_max_w),
      row<SolveMetrics>("array of eight", "[1,2,3,4,5,6,7,8]", "invalid length 8, expected struct SolveMetrics with 16 elements"),
      row<SolveMetrics>("array of seventeen", "[1,2,3,4,5,6,7,8,9,0,0,0,0,0,0,0,0]", "trailing characters",
                        "invalid length 17, expected fewer elements in array"),
      row<SolveMetrics>("unknown key ignored", "{" + kM9 + R"(,"sheet_count":[null,{"a":1}]})", kM9W),
      row<SolveMetrics>("one of the last seven given twice", "{" + kM9 + R"(,"pierce_count":1,"pierce_count":2})",
                        "duplicate field `pierce_count`", "={" + kM9 + R"(,"estimated_cut_length":0,"common_line_length":0,"pierce_count":2,"guillotine_sheet_count":0,"used_remnant_count":0,"purchased_sheet_count":0,"estimated_cut_time_ms":0})"),
      row<SolveMetrics>("a text as a metric", R"({"waste_area":"6"})", "invalid type: string \"6\", expected u64"),
      row<SolveMetrics>("a boolean as a metric", R"({"waste_area":true})", "invalid type: boolean `true`, expected u64"),
      row<SolveMetrics>("beyond 64 bits", R"({"waste_area":18446744073709551616})",
                        "invalid type: floating point `18446744073709552000.0`, expected u64"),
      row<SolveMetrics>("not a record", "true", "invalid type: boolean `true`, expected struct SolveMetrics"),
  });
}

// Cuts are read inside their plan, and both levels accept the object and the array form. The cut
// [1,0,"vertical",40,0,90] becomes sequence 1, depth 0, axis vertical, position 40 and a span from
// 0 to 90. A bad cut fails the whole plan with a message about the cut record.
TEST(CutPlans, ReadingTable) {
  // Serves as input and, with "=" in front, as expected output. That works because its keys are
  // already in the order the writer uses and no field is left to a default.
  const std::string plan0 = R"({"sheet_index":0,"guillotine_feasible":false,"cuts":[],"guillotine_cut_length":0,"common_line_length":0})";
  // The axis can be a plain text or an object with exactly one key whose value is null. Zero or
  // two keys are refused, and the names are case-sensitive. In the last row the text reader stops
  // at the second depth key; the tree has merged the two into one and so goes on to the first
  // required field that is absent, sequence.
  check_rows({
      row<SheetCutPlan>("infeasible plan without cuts", plan0, "=" + plan0),
      row<SheetCutPlan>("cuts null", R"({"sheet_index":0,"guillotine_feasible":true,"cuts":null,"guillotine_cut_length":0,"common_line_length":0})",
                        "invalid type: null, expected a sequence"),
      row<SheetCutPlan>("cut as an array", R"([0,true,[[1,0,"vertical",40,0,90]],90,0])",
                        R"(={"sheet_index":0,"guillotine_feasible":true,"cuts":[{"sequence":1,"depth":0,"axis":"vertical","position":40,"span_start":0,"span_end":90}],"guillotine_cut_length":90,"common_line_length":0})"),
      row<SheetCutPlan>("axis as a one-key object", R"([0,true,[[1,0,{"horizontal":null},40,0,90]],90,0])",
                        R"(={"sheet_index":0,"guillotine_feasible":true,"cuts":[{"sequence":1,"depth":0,"axis":"horizontal","position":40,"span_start":0,"span_end":90}],"guillotine_cut_length":90,"common_line_length":0})"),
      row<SheetCutPlan>("axis object with a value", R"([0,true,[[1,0,{"horizontal":1},40,0,90]],90,0])",
                        "invalid type: integer `1`, expected unit"),
      row<SheetCutPlan>("axis object with both texts", R"([0,true,[[1,0,{"horizontal":null,"vertical":null},40,0,90]],90,0])",
                        "expected value", "invalid value: map, expected map with a single key"),
      row<SheetCutPlan>("empty axis object", R"([0,true,[[1,0,{},40,0,90]],90,0])", "expected value",
                        "invalid value: map, expected map with a single key"),
      row<SheetCutPlan>("axis with a capital letter", R"([0,true,[[1,0,"Horizontal",40,0,90]],90,0])",
                        "unknown variant `Horizontal`, expected `vertical` or `horizontal`"),
      row<SheetCutPlan>("plan of four values", "[0,true,[],0]", "invalid length 4, expected struct SheetCutPlan with 5 elements"),
      row<SheetCutPlan>("plan of six values", "[0,true,[],0,0,0]", "trailing characters",
                        "invalid length 6, expected fewer elements in array"),
      row<SheetCutPlan>("cut of five values", R"([0,true,[[1,0,"vertical",40,0]],90,0])",
                        "invalid length 5, expected struct GuillotineCut with 6 elements"),
      row<SheetCutPlan>("cut of the wrong kind", "[0,true,[7],90,0]", "invalid type: integer `7`, expected struct GuillotineCut"),
      row<SheetCutPlan>("missing keys in declaration order", R"({"cuts":[],"common_line_length":0})", "missing field `sheet_index`"),
      row<SheetCutPlan>("unknown key beside every field", R"({"sheet_index":0,"guillotine_feasible":false,"cuts":[],"guillotine_cut_length":0,"common_line_length":0,"extra":"x"})",
                        "=" + plan0),
      row<SheetCutPlan>("feasible given as a number", R"({"guillotine_feasible":0})", "invalid type: integer `0`, expected a boolean"),
      row<SheetCutPlan>("cut key given twice", R"([0,true,[{"depth":0,"depth":1}],0,0])", "duplicate field `depth`",
                        "missing field `sequence`"),
  });
  using Plans = std::vector<SheetCutPlan>;
  // An empty list of plans is a valid value and not a missing one.
  check_rows({row<Plans>("empty list", "[]", "=[]"),
              row<Plans>("plan of the wrong kind", R"(["x"])", "invalid type: string \"x\", expected struct SheetCutPlan")});
}

// Both fields are required, and when both are absent the one declared first, valid, is reported.
// With valid given twice, the tree reading ends with the later value, false, while the text
// reading refuses the duplicate.
TEST(ValidationReport, ReadingAndWriting) {
  check_rows({
      row<ValidationReport>("passed check", R"({"valid":true,"errors":[]})", R"(={"valid":true,"errors":[]})"),
      row<ValidationReport>("failed check as an array", R"([false,["a","b"]])", R"(={"valid":false,"errors":["a","b"]})"),
      row<ValidationReport>("errors missing", R"({"valid":true})", "missing field `errors`"),
      row<ValidationReport>("valid missing", R"({"errors":[]})", "missing field `valid`"),
      row<ValidationReport>("empty object", "{}", "missing field `valid`"),
      row<ValidationReport>("one-element array", "[true]", "invalid length 1, expected struct ValidationReport with 2 elements"),
      row<ValidationReport>("three-element array", "[true,[],1]", "trailing characters",
                            "invalid length 3, expected fewer elements in array"),
      row<ValidationReport>("unknown key skipped", R"({"valid":true,"errors":[],"note":1})", R"(={"valid":true,"errors":[]})"),
      row<ValidationReport>("valid twice", R"({"valid":true,"valid":false,"errors":[]})", "duplicate field `valid`",
                            R"(={"valid":false,"errors":[]})"),
  });
  // The value tree sorts its keys, so errors comes before valid here, although the text written in
  // the rows above puts valid first. Comparing output of the two writers as raw text would
  // therefore fail even for equal reports.
  EXPECT_EQ(platform::json_value_text(validation_report_to_json_value({false, {"x"}})), R"({"errors":["x"],"valid":false})");
}

// Builds a layout document with just the required keys. The header text is pasted directly before
// project_id and must be empty or end with a comma; the rest text follows validation and must be
// empty or begin with one. Otherwise the result is malformed JSON and a row would test the parser
// instead of the field it is meant for.
std::string layout_text(const std::string& header, const std::string& rest = "") {
  return "{" + header + R"("project_id":"p","decoder":"maxrects_bssf","sheets":[],"metrics":{)" + kM9 +
         R"(},"validation":{"valid":true,"errors":[]})" + rest + "}";
}

// The header is checked after the whole record has been read, so schema version 1 without metrics
// reports the missing metrics. Then version, problem_family and geometry_mode are checked in that
// order, and the first mismatch is the one reported. "irregular" is a known mode, so it reads and
// fails the header check, while "circular" already fails as an unknown variant.
TEST(SolveResult, ReadingAndHeaderTable) {
  using L = SolveResultWire;
  // Result of reading the required keys alone: the three header fields take the values that pass
  // the check, and the two optional lists become empty. substr(1) removes the "=" of kM9W, which
  // may stand only at the very start of an expected text.
  const std::string w = R"(={"schema_version":2,"problem_family":"sheet_2d","geometry_mode":"rectangular","project_id":"p","decoder":"maxrects_bssf","sheets":[],"unplaced_part_ids":[],"metrics":)" +
                        kM9W.substr(1) + R"(,"cut_plans":[],"validation":{"valid":true,"errors":[]}})";
  const std::string m9 = "{" + kM9 + "}";
  const std::string v = R"({"valid":true,"errors":[]})";
  // Array lengths again name the first position without a default. An empty array skips the three
  // header fields and fails at project_id, position 3; six values skip unplaced_part_ids and fail
  // at metrics, position 7. In the nested-defect row the two readings meet different errors first:
  // the text has sheets before metrics, while the sorted tree visits metrics before sheets.
  check_rows({
      row<L>("required keys only", layout_text(""), w),
      row<L>("schema version 1", layout_text(R"("schema_version":1,)"), "unsupported result schema version 1; expected 2"),
      row<L>("schema version 1 without metrics reports the metrics",
             R"({"schema_version":1,"project_id":"p","decoder":"d","sheets":[],"validation":{"valid":true,"errors":[]}})",
             "missing field `metrics`"),
      row<L>("version and family wrong", layout_text(R"("schema_version":3,"problem_family":"box_3d",)"),
             "unsupported result schema version 3; expected 2"),
      row<L>("family and mode wrong", layout_text(R"("problem_family":"box_3d","geometry_mode":"irregular",)"),
             "rectangular result requires problem_family sheet_2d"),
      row<L>("mode irregular", layout_text(R"("geometry_mode":"irregular",)"), "rectangular result requires geometry_mode rectangular"),
      row<L>("mode circular", layout_text(R"("geometry_mode":"circular",)"),
             "unknown variant `circular`, expected `rectangular` or `irregular`"),
      row<L>("cut_plans null", layout_text("", R"(,"cut_plans":null)"), "invalid type: null, expected a sequence"),
      row<L>("unplaced_part_ids null", layout_text("", R"(,"unplaced_part_ids":null)"), "invalid type: null, expected a sequence"),
      row<L>("schema_version null", layout_text(R"("schema_version":null,)"), "invalid type: null, expected u32"),
      row<L>("sheets twice", layout_text(R"("sheets":[],)"), "duplicate field `sheets`", w),
      row<L>("unknown key skipped", layout_text(R"("solver":{"any":[1,"x",null]},)"), w),
      row<L>("missing key order", R"({"sheets":[]})", "missing field `project_id`"),
      row<L>("array of ten values", R"([2,"sheet_2d","rectangular","p","maxrects_bssf",[],[],)" + m9 + "," + "[]," + v + "]", w),
      row<L>("array of eight values", R"([2,"sheet_2d","rectangular","p","maxrects_bssf",[],[],)" + m9 + "]",
             "invalid length 9, expected struct SolveResultWire with 10 elements"),
      row<L>("array of six values", R"([2,"sheet_2d","rectangular","p","maxrects_bssf",[]])",
             "invalid length 7, expected struct SolveResultWire with 10 elements"),
      row<L>("empty array", "[]", "invalid length 3, expected struct SolveResultWire with 10 elements"),
      row<L>("array of five values", R"([2,"sheet_2d","rectangular","p","maxrects_bssf"])",
             "invalid length 5, expected struct SolveResultWire with 10 elements"),
      row<L>("array of eleven values", R"([2,"sheet_2d","rectangular","p","maxrects_bssf",[],[],)" + m9 + "," + "[]," + v + ",0]",
             "trailing characters", "invalid length 11, expected fewer elements in array"),
      row<L>("a defect in a nested record wins over the header",
             R"({"schema_version":9,"project_id":"p","decoder":"d","sheets":[{"sheet_index":0}],"metrics":{},"validation":{}})",
             "missing field `stock_instance_index`", "missing field `requested_part_count`"),
      row<L>("an invalid layout is read like any other",
             R"({"project_id":"","decoder":"","sheets":[],"metrics":)" + m9 + R"(,"validation":{"valid":false,"errors":["x"]}})",
             R"(={"schema_version":2,"problem_family":"sheet_2d","geometry_mode":"rectangular","project_id":"","decoder":"","sheets":[],"unplaced_part_ids":[],"metrics":)" +
                 kM9W.substr(1) + R"(,"cut_plans":[],"validation":{"valid":false,"errors":["x"]}})"),
  });
}

// Text to record, record to tree and tree back to record must lose nothing. The assertions on
// reading are fatal because the lines after them dereference the result.
TEST(SolveResult, ValueTreeKeyOrderAndRoundTrip) {
  auto layout = read_solve_result_json(read_data_file("layout_full.json"));
  ASSERT_TRUE(layout);
  auto tree = solve_result_to_json_value(*layout);
  std::vector<std::string> keys;
  for (const auto& [k, v] : tree.items()) keys.push_back(k);
  // The top-level keys come out alphabetically, not in the declaration order that starts with
  // schema_version in written text.
  EXPECT_EQ(keys, (std::vector<std::string>{"cut_plans", "decoder", "geometry_mode", "metrics", "problem_family",
                                            "project_id", "schema_version", "sheets", "unplaced_part_ids", "validation"}));
  // The index has to stay an unsigned integer in the tree; a signed or floating number could not
  // carry the full range that the sheet reader accepts.
  EXPECT_TRUE(tree["sheets"][0]["sheet_index"].is_number_unsigned());
  // The second sheet has no material, which must appear as a null entry and not as a missing key.
  EXPECT_TRUE(tree["sheets"][1]["material_id"].is_null());
  // The tree is handed over by move and must not be used afterwards, so all checks on it come
  // before this call. The comparison below is against the record read from text, which ties both
  // readers to the same result.
  auto back = read_solve_result_value(std::move(tree));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *layout);
  // The value reader checks the header of a converted layout as well.
  auto wrong = solve_result_to_json_value(*layout);
  // A single changed field on an otherwise complete tree, so the refusal can come from the header
  // check alone.
  wrong["schema_version"] = 5;
  auto refused = read_solve_result_value(std::move(wrong));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "unsupported result schema version 5; expected 2");
}

// Checks that a layout can be read as one part of a larger document: the reader overload taking a
// cursor consumes exactly one object and leaves what follows to the caller.
TEST(SolveResult, ReadAtTheCursorOfAnEnclosingReader) {
  const std::string text = "[" + read_data_file("layout_full.json") + "]";
  platform::JsonReader r(text);
  // The order of calls matters: peek looks at the bracket without consuming it, enter steps into
  // the array, and next_element then has to confirm that an element follows before it is read.
  ASSERT_EQ(r.peek(), '[');
  ASSERT_TRUE(r.enter());
  // This flag belongs to the loop over the enclosing array and is passed to both next_element
  // calls, so that the first element is expected without a comma before it.
  bool first = true;
  ASSERT_TRUE(r.next_element(first).value());
  SolveResultWire layout;
  ASSERT_TRUE(read_solve_result_json(r, layout));
  EXPECT_EQ(layout.sheets.size(), 2u);
  // False means the closing bracket was found. This holds only if the layout read stopped right
  // behind its own closing brace; reading too little or too much would make this call or finish
  // below fail.
  EXPECT_FALSE(r.next_element(first).value());
  EXPECT_TRUE(r.finish());
}

}  // namespace
}  // namespace model_test
