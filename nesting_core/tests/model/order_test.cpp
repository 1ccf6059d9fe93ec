// Reading and writing of the rectangle order: part types and grain, stock sheet types and
// margins, machine settings, the order document and its header check.
#include "support.hpp"

namespace model_test {
namespace {

using namespace nesting_core;

// The four keys a part can't do without, held without braces so that a row can close the object at
// once or append more keys after them. The remaining five of the nine fields have defaults.
const std::string kPart4 = R"("id":"a","width":1,"height":2,"quantity":3)";
// What a part read from the required keys alone is written back as. The leading = belongs to the
// tables' notation and marks a row that succeeds; it is no JSON, so code that embeds this text
// must drop it first. Optional fields come back as null, the label as empty text, and the keys
// stand in field order.
const std::string kPartW = R"(={"id":"a","material_id":null,"label":"","width":1,"height":2,"quantity":3,"rotation_allowed":false,"grain_direction":"none","order_id":null})";

// The expected text of the same part with only the grain changed. Its other values repeat those of
// kPartW, so a change to the four required values or to a default has to be made in both.
std::string part_with(const std::string& grain) {
  return R"(={"id":"a","material_id":null,"label":"","width":1,"height":2,"quantity":3,"rotation_allowed":false,"grain_direction":")" +
         grain + R"(","order_id":null})";
}

// In these tables the text after the input is the expected result: the written form if it starts
// with =, otherwise an error message. A second expected text appears where reading from a value
// tree ends differently from reading the text directly. For example, a repeated order_id is
// refused in text, while a tree holds one value per key, so the later "o" wins over the earlier
// null.
TEST(PartType, ReadingTable) {
  // Defaults are for absent keys. An explicit null is good only for the optional material_id and
  // order_id; label, rotation_allowed and grain_direction refuse it though they may be left out.
  // In the array form, missing trailing values take their defaults until a required one is
  // reached, and the reported length is the index of that one: ["a"] passes material_id and label
  // by default and fails at width, index 3, hence "invalid length 3". Six values reach quantity,
  // the last required field, and are enough.
  check_rows({
      row<PartType>("only the required keys", "{" + kPart4 + "}", kPartW),
      row<PartType>("label null refused", "{" + kPart4 + R"(,"label":null})", "invalid type: null, expected a string"),
      row<PartType>("rotation_allowed null refused", "{" + kPart4 + R"(,"rotation_allowed":null})",
                    "invalid type: null, expected a boolean"),
      row<PartType>("grain_direction null refused", "{" + kPart4 + R"(,"grain_direction":null})", "expected value",
                    "invalid type: null, expected string or map"),
      row<PartType>("material_id and order_id null give none", "{" + kPart4 + R"(,"material_id":null,"order_id":null})", kPartW),
      row<PartType>("lacking id and width names id", R"({"height":2,"quantity":3})", "missing field `id`"),
      row<PartType>("lacking width, height and quantity names width", R"({"id":"a"})", "missing field `width`"),
      row<PartType>("lacking only quantity", R"({"id":"a","width":1,"height":2})", "missing field `quantity`"),
      row<PartType>("empty array", "[]", "invalid length 0, expected struct PartType with 9 elements"),
      row<PartType>("array of an identifier only", R"(["a"])", "invalid length 3, expected struct PartType with 9 elements"),
      row<PartType>("array up to width", R"(["a",null,"L",5])", "invalid length 4, expected struct PartType with 9 elements"),
      row<PartType>("array up to height", R"(["a",null,"L",5,6])", "invalid length 5, expected struct PartType with 9 elements"),
      row<PartType>("array up to quantity", R"(["a",null,"L",5,6,7])",
                    R"(={"id":"a","material_id":null,"label":"L","width":5,"height":6,"quantity":7,"rotation_allowed":false,"grain_direction":"none","order_id":null})"),
      row<PartType>("array of nine values", R"(["a","m","L",5,6,7,true,"along_height","o"])",
                    R"(={"id":"a","material_id":"m","label":"L","width":5,"height":6,"quantity":7,"rotation_allowed":true,"grain_direction":"along_height","order_id":"o"})"),
      row<PartType>("array of ten values", R"(["a","m","L",5,6,7,true,"none","o",1])", "trailing characters",
                    "invalid length 10, expected fewer elements in array"),
      row<PartType>("largest quantity", R"({"id":"a","width":1,"height":2,"quantity":4294967295})",
                    R"(={"id":"a","material_id":null,"label":"","width":1,"height":2,"quantity":4294967295,"rotation_allowed":false,"grain_direction":"none","order_id":null})"),
      row<PartType>("quantity beyond 32 bits", R"({"id":"a","width":1,"height":2,"quantity":4294967296})",
                    "invalid value: integer `4294967296`, expected u32"),
      row<PartType>("negative quantity", R"({"id":"a","width":1,"height":2,"quantity":-1})",
                    "invalid value: integer `-1`, expected u32"),
      row<PartType>("largest width", R"({"id":"a","width":18446744073709551615,"height":2,"quantity":3})",
                    R"(={"id":"a","material_id":null,"label":"","width":18446744073709551615,"height":2,"quantity":3,"rotation_allowed":false,"grain_direction":"none","order_id":null})"),
      row<PartType>("width with a fraction", R"({"id":"a","width":2.0,"height":2,"quantity":3})",
                    "invalid type: floating point `2.0`, expected u64"),
      row<PartType>("zero sizes are left to the validator", R"({"id":"a","width":0,"height":2,"quantity":0})",
                    R"(={"id":"a","material_id":null,"label":"","width":0,"height":2,"quantity":0,"rotation_allowed":false,"grain_direction":"none","order_id":null})"),
      row<PartType>("grain as text", "{" + kPart4 + R"(,"grain_direction":"along_width"})", part_with("along_width")),
      row<PartType>("grain as a one-key object", "{" + kPart4 + R"(,"grain_direction":{"along_width":null}})",
                    part_with("along_width")),
      row<PartType>("grain object with a value", "{" + kPart4 + R"(,"grain_direction":{"along_width":0}})",
                    "invalid type: integer `0`, expected unit"),
      row<PartType>("grain object with two keys", "{" + kPart4 + R"(,"grain_direction":{"none":null,"along_width":null}})",
                    "expected value", "invalid value: map, expected map with a single key"),
      row<PartType>("empty grain object", "{" + kPart4 + R"(,"grain_direction":{}})", "expected value",
                    "invalid value: map, expected map with a single key"),
      row<PartType>("grain with a capital letter", "{" + kPart4 + R"(,"grain_direction":"Along_width"})",
                    "unknown variant `Along_width`, expected one of `none`, `along_width`, `along_height`"),
      row<PartType>("unknown grain key in an object", "{" + kPart4 + R"(,"grain_direction":{"diagonal":5}})",
                    "unknown variant `diagonal`, expected one of `none`, `along_width`, `along_height`"),
      row<PartType>("grain as a number", "{" + kPart4 + R"(,"grain_direction":1})", "expected value",
                    "invalid type: integer `1`, expected string or map"),
      row<PartType>("order_id twice, first null", "{" + kPart4 + R"(,"order_id":null,"order_id":"o"})",
                    "duplicate field `order_id`",
                    R"(={"id":"a","material_id":null,"label":"","width":1,"height":2,"quantity":3,"rotation_allowed":false,"grain_direction":"none","order_id":"o"})"),
      row<PartType>("key of no field skipped", "{" + kPart4 + R"(,"cost_micros":{"x":[1,2]}})", kPartW),
  });
}

// Parts must come as a sequence, even when there are none: an object or null is refused, an empty
// array gives an empty list.
TEST(PartType, ListReadingTable) {
  using Parts = std::vector<PartType>;
  // One list may mix parts written as objects with parts written as arrays. The expected text of
  // the mixed row is put together from kPartW, whose first character is cut off by substr(1) so
  // that the only = stands before the bracket.
  check_rows({
      row<Parts>("parts as an object", "{}", "invalid type: map, expected a sequence"),
      row<Parts>("parts as null", "null", "invalid type: null, expected a sequence"),
      row<Parts>("empty parts", "[]", "=[]"),
      row<Parts>("element of the wrong kind", "[" + std::string("{") + kPart4 + "},5]",
                 "invalid type: integer `5`, expected struct PartType"),
      row<Parts>("object and array elements", "[{" + kPart4 + R"(},["b",null,"",4,5,6]])",
                 "=[" + kPartW.substr(1) +
                     R"(,{"id":"b","material_id":null,"label":"","width":4,"height":5,"quantity":6,"rotation_allowed":false,"grain_direction":"none","order_id":null}])"),
  });
}

// Covers the value tree, whose keys come out in alphabetical order rather than in the field order
// of the direct writer, and checks that nothing is lost on the way there and back.
TEST(PartType, ValueTreeKeysAreSorted) {
  // Every field differs from its default and the values of like type differ from each other, so a
  // field that is dropped or swapped with a neighbour shows up in the text or in the comparison
  // below.
  PartType p{"a", "m", "L", 5, 6, 7, true, GrainDirection::along_height, "o"};
  const JsonValue tree = platform::to_json_value(p);
  EXPECT_EQ(platform::json_value_text(tree),
            R"({"grain_direction":"along_height","height":6,"id":"a","label":"L","material_id":"m","order_id":"o","quantity":7,"rotation_allowed":true,"width":5})");
  auto back = platform::read_json_value<PartType>(tree);
  // The result must hold a part before it is dereferenced; ASSERT stops the test here where EXPECT
  // would go on.
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, p);
}

// Stock has three required keys, id, width and height. All else here is a default, including four
// zero margins, which are written out in full even when the input never mentions them.
const std::string kStockW = R"(={"id":"s","material_id":null,"width":10,"height":5,"available_quantity":null,"cost_micros":0,"margins":{"left":0,"right":0,"top":0,"bottom":0},"grain_direction":"none","source_remnant_id":null})";

// The default sheet with other margins. The caller passes the whole margins object with its keys
// in the order left, right, top, bottom, because the result is compared as text.
std::string stock_with_margins(const std::string& margins) {
  return R"(={"id":"s","material_id":null,"width":10,"height":5,"available_quantity":null,"cost_micros":0,"margins":)" +
         margins + R"(,"grain_direction":"none","source_remnant_id":null})";
}

TEST(StockSheetType, ReadingTable) {
  // The required keys without braces, so that rows can append to them as the part rows do.
  const std::string s3 = R"("id":"s","width":10,"height":5)";
  // For available_quantity null and 0 are different values: null sets no limit, 0 is kept as a
  // count. Margins have no required member, so {} and [] both mean four zeros and [5] sets left
  // alone. In the array form width stands at index 2, so ["s"] fails with length 2 and
  // ["s",null,10] with length 3 for want of the height. Limits are those of the field types:
  // 4294967295 fits the 32-bit quantity and 4294967296 doesn't.
  check_rows({
      row<StockSheetType>("only the required keys", "{" + s3 + "}", kStockW),
      row<StockSheetType>("available_quantity null is unlimited", "{" + s3 + R"(,"available_quantity":null})", kStockW),
      row<StockSheetType>("available_quantity 0 is read", "{" + s3 + R"(,"available_quantity":0})",
                          R"(={"id":"s","material_id":null,"width":10,"height":5,"available_quantity":0,"cost_micros":0,"margins":{"left":0,"right":0,"top":0,"bottom":0},"grain_direction":"none","source_remnant_id":null})"),
      row<StockSheetType>("largest available_quantity", "{" + s3 + R"(,"available_quantity":4294967295})",
                          R"(={"id":"s","material_id":null,"width":10,"height":5,"available_quantity":4294967295,"cost_micros":0,"margins":{"left":0,"right":0,"top":0,"bottom":0},"grain_direction":"none","source_remnant_id":null})"),
      row<StockSheetType>("available_quantity beyond 32 bits", "{" + s3 + R"(,"available_quantity":4294967296})",
                          "invalid value: integer `4294967296`, expected u32"),
      row<StockSheetType>("negative available_quantity", "{" + s3 + R"(,"available_quantity":-1})",
                          "invalid value: integer `-1`, expected u32"),
      row<StockSheetType>("cost_micros null refused", "{" + s3 + R"(,"cost_micros":null})", "invalid type: null, expected u64"),
      row<StockSheetType>("margins null refused", "{" + s3 + R"(,"margins":null})",
                          "invalid type: null, expected struct Margins"),
      row<StockSheetType>("grain null refused", "{" + s3 + R"(,"grain_direction":null})", "expected value",
                          "invalid type: null, expected string or map"),
      row<StockSheetType>("margins as an empty object", "{" + s3 + R"(,"margins":{}})", kStockW),
      row<StockSheetType>("margins as an empty array", "{" + s3 + R"(,"margins":[]})", kStockW),
      row<StockSheetType>("margins as one number", "{" + s3 + R"(,"margins":[5]})",
                          stock_with_margins(R"({"left":5,"right":0,"top":0,"bottom":0})")),
      row<StockSheetType>("margins with only top", "{" + s3 + R"(,"margins":{"top":3}})",
                          stock_with_margins(R"({"left":0,"right":0,"top":3,"bottom":0})")),
      row<StockSheetType>("margins of five numbers", "{" + s3 + R"(,"margins":[1,2,3,4,5]})", "trailing characters",
                          "invalid length 5, expected fewer elements in array"),
      row<StockSheetType>("empty array", "[]", "invalid length 0, expected struct StockSheetType with 9 elements"),
      row<StockSheetType>("array of an identifier", R"(["s"])", "invalid length 2, expected struct StockSheetType with 9 elements"),
      row<StockSheetType>("array up to width", R"(["s",null,10])", "invalid length 3, expected struct StockSheetType with 9 elements"),
      row<StockSheetType>("array up to height", R"(["s",null,10,5])", kStockW),
      row<StockSheetType>("array of nine values", R"(["s","m",10,5,2,7,[1,2,3,4],"along_width","r"])",
                          R"(={"id":"s","material_id":"m","width":10,"height":5,"available_quantity":2,"cost_micros":7,"margins":{"left":1,"right":2,"top":3,"bottom":4},"grain_direction":"along_width","source_remnant_id":"r"})"),
      row<StockSheetType>("array of ten values", R"(["s","m",10,5,2,7,[],"none","r",0])", "trailing characters",
                          "invalid length 10, expected fewer elements in array"),
      row<StockSheetType>("material_id twice, first null", "{" + s3 + R"(,"material_id":null,"material_id":"m"})",
                          "duplicate field `material_id`",
                          R"(={"id":"s","material_id":"m","width":10,"height":5,"available_quantity":null,"cost_micros":0,"margins":{"left":0,"right":0,"top":0,"bottom":0},"grain_direction":"none","source_remnant_id":null})"),
      row<StockSheetType>("key of no field skipped", "{" + s3 + R"(,"label":"x"})", kStockW),
  });
  using Stock = std::vector<StockSheetType>;
  // The list of stock follows the same rule as the list of parts: an object is refused even if it
  // would pass as the start of a single sheet.
  check_rows({
      row<Stock>("stock as an object", R"({"id":"s"})", "invalid type: map, expected a sequence"),
      row<Stock>("empty stock", "[]", "=[]"),
  });
}

TEST(StockSheetType, ValueTreeKeysAreSorted) {
  // Margins are given in field order, so left is 1, right 2, top 3 and bottom 4. The four distinct
  // numbers reveal any mix-up between the sides.
  StockSheetType s{"s", "m", 10, 5, 2, 7, {1, 2, 3, 4}, GrainDirection::along_width, "r"};
  const JsonValue tree = platform::to_json_value(s);
  // Sorting goes down into nested objects too: the margins come out as bottom, left, right, top,
  // with the values 4, 1, 2, 3.
  EXPECT_EQ(platform::json_value_text(tree),
            R"({"available_quantity":2,"cost_micros":7,"grain_direction":"along_width","height":5,"id":"s",)"
            R"("margins":{"bottom":4,"left":1,"right":2,"top":3},"material_id":"m","source_remnant_id":"r","width":10})");
  // Reading goes by key, so the sorted order must not matter: the sheet has to come back equal,
  // margins included.
  auto back = platform::read_json_value<StockSheetType>(tree);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);
}

// Settings of a machine of which nothing was said. No field is required, so this is also what an
// order without a machine key ends up with.
const std::string kMachineW = R"(={"require_guillotine":false,"allow_common_line":false,"cut_speed_units_per_minute":null,"pierce_time_ms":0})";

TEST(MachineConfig, ReadingTable) {
  // An empty object and an empty array are both complete settings, while null in place of the
  // whole object is refused. Inside it, the cutting speed is optional and takes null as none; the
  // pierce time has the default 0 but is no optional value, so null is an error there.
  check_rows({
      row<MachineConfig>("empty object", "{}", kMachineW),
      row<MachineConfig>("empty array", "[]", kMachineW),
      row<MachineConfig>("array holding only true", "[true]",
                         R"(={"require_guillotine":true,"allow_common_line":false,"cut_speed_units_per_minute":null,"pierce_time_ms":0})"),
      row<MachineConfig>("array of five values", "[true,true,1,2,3]", "trailing characters",
                         "invalid length 5, expected fewer elements in array"),
      row<MachineConfig>("null refused", "null", "invalid type: null, expected struct MachineConfig"),
      row<MachineConfig>("speed null is none", R"({"cut_speed_units_per_minute":null})", kMachineW),
      row<MachineConfig>("pierce time null refused", R"({"pierce_time_ms":null})", "invalid type: null, expected u64"),
      row<MachineConfig>("unknown key skipped", R"({"laser":{"power":[1]}})", kMachineW),
  });
  // Writes through the tree, so the keys are sorted here as well: allow_common_line comes first
  // although require_guillotine is the first field.
  EXPECT_EQ(platform::json_value_text(machine_config_to_json_value(MachineConfig{true, false, 60, 5})),
            R"({"allow_common_line":false,"cut_speed_units_per_minute":60,"pierce_time_ms":5,"require_guillotine":true})");
}

// The two lists an order must always name, even if empty. Together with id they are all that is
// required; rows put their own keys before these and close the brace after them.
const std::string kSP = R"("stock":[],"parts":[])";
// The order read from id and two empty lists. The defaults form a header that passes the check
// (version 2, sheet_2d, rectangular), so a document without any header keys is accepted.
const std::string kOrderW = R"(={"schema_version":2,"problem_family":"sheet_2d","geometry_mode":"rectangular","id":"p","unit":"mm","kerf":0,"machine":{"require_guillotine":false,"allow_common_line":false,"cut_speed_units_per_minute":null,"pierce_time_ms":0},"stock":[],"parts":[]})";

TEST(NestingProject, ReadingAndHeaderTable) {
  using P = NestingProjectWire;
  // The header is checked once all fields have been read, and in a fixed order: version, family,
  // geometry. So a bad part type or an unknown family name is reported before a wrong version, and
  // version 3 hides a wrong family. In direct reading the header check comes before the look for
  // trailing text; a value tree needs the whole text parsed first, so there the trailing x at
  // column 53 is what gets reported. In the array form, four values fail with length 7, since
  // unit, kerf and machine have defaults and stock, at index 7, has none.
  check_rows({
      row<P>("only id, stock and parts", R"({"id":"p",)" + kSP + "}", kOrderW),
      row<P>("schema version 3", R"({"schema_version":3,"id":"p",)" + kSP + "}",
             "unsupported project schema version 3; expected 2"),
      row<P>("schema version 3 and another family give the version message only",
             R"({"schema_version":3,"problem_family":"box_3d","id":"p",)" + kSP + "}",
             "unsupported project schema version 3; expected 2"),
      row<P>("family linear_1d", R"({"problem_family":"linear_1d","id":"p",)" + kSP + "}",
             "rectangular project requires problem_family sheet_2d"),
      row<P>("family box_3d", R"({"problem_family":"box_3d","id":"p",)" + kSP + "}",
             "rectangular project requires problem_family sheet_2d"),
      row<P>("family box_stacks_3d and irregular give the family message",
             R"({"problem_family":"box_stacks_3d","geometry_mode":"irregular","id":"p",)" + kSP + "}",
             "rectangular project requires problem_family sheet_2d"),
      row<P>("geometry irregular", R"({"geometry_mode":"irregular","id":"p",)" + kSP + "}",
             "rectangular project requires geometry_mode rectangular"),
      row<P>("unknown family is refused by the enumeration",
             R"({"schema_version":3,"problem_family":"sheet_3d","id":"p",)" + kSP + "}",
             "unknown variant `sheet_3d`, expected one of `sheet_2d`, `linear_1d`, `box_3d`, `box_stacks_3d`"),
      row<P>("unknown geometry mode", R"({"geometry_mode":"Irregular","id":"p",)" + kSP + "}",
             "unknown variant `Irregular`, expected `rectangular` or `irregular`"),
      row<P>("family as a one-key object", R"({"problem_family":{"sheet_2d":null},"geometry_mode":{"rectangular":null},"id":"p",)" + kSP + "}",
             kOrderW),
      row<P>("schema version with a fraction", R"({"schema_version":2.0,"id":"p",)" + kSP + "}",
             "invalid type: floating point `2.0`, expected u32"),
      row<P>("negative schema version", R"({"schema_version":-2,"id":"p",)" + kSP + "}",
             "invalid value: integer `-2`, expected u32"),
      row<P>("schema version null", R"({"schema_version":null,"id":"p",)" + kSP + "}", "invalid type: null, expected u32"),
      row<P>("negative kerf", R"({"kerf":-1,"id":"p",)" + kSP + "}", "invalid value: integer `-1`, expected u64"),
      row<P>("machine null refused", R"({"machine":null,"id":"p",)" + kSP + "}",
             "invalid type: null, expected struct MachineConfig"),
      row<P>("machine as an empty object", R"({"machine":{},"id":"p",)" + kSP + "}", kOrderW),
      row<P>("unit null refused", R"({"unit":null,"id":"p",)" + kSP + "}", "invalid type: null, expected a string"),
      row<P>("any unit accepted", R"({"unit":"","id":"p",)" + kSP + "}",
             R"(={"schema_version":2,"problem_family":"sheet_2d","geometry_mode":"rectangular","id":"p","unit":"","kerf":0,"machine":{"require_guillotine":false,"allow_common_line":false,"cut_speed_units_per_minute":null,"pierce_time_ms":0},"stock":[],"parts":[]})"),
      row<P>("unknown keys at the top and in machine", R"({"note":[{}],"machine":{"x":1},"id":"p",)" + kSP + "}", kOrderW),
      row<P>("missing id first", R"({"parts":[]})", "missing field `id`"),
      row<P>("missing stock", R"({"id":"p","parts":[]})", "missing field `stock`"),
      row<P>("missing parts", R"({"id":"p","stock":[]})", "missing field `parts`"),
      row<P>("stock null refused", R"({"id":"p","stock":null,"parts":[]})", "invalid type: null, expected a sequence"),
      row<P>("a wrong header with trailing text reports the header", R"({"schema_version":1,"id":"p",)" + kSP + "} x",
             "unsupported project schema version 1; expected 2", "trailing characters at line 1 column 53"),
      row<P>("a wrong header with a bad part type reports the part type",
             R"({"schema_version":1,"id":"p","stock":[],"parts":[{"id":"a"}]})", "missing field `width`"),
      row<P>("array of the header only", R"([2,"sheet_2d","rectangular"])",
             "invalid length 3, expected struct NestingProjectWire with 9 elements"),
      row<P>("array stopping before stock", R"([2,"sheet_2d","rectangular","p"])",
             "invalid length 7, expected struct NestingProjectWire with 9 elements"),
      row<P>("array stopping before parts", R"([2,"sheet_2d","rectangular","p","mm",0,{},[]])",
             "invalid length 8, expected struct NestingProjectWire with 9 elements"),
      row<P>("array of nine values", R"([2,"sheet_2d","rectangular","p","mm",0,{},[],[]])", kOrderW),
      row<P>("array of nine values with a wrong header", R"([3,"sheet_2d","rectangular","p","mm",0,{},[],[]])",
             "unsupported project schema version 3; expected 2"),
  });
}

TEST(NestingProject, HeaderMessagesCarryNoPosition) {
  auto r = read_nesting_project_json("{\n\"schema_version\":7,\"id\":\"p\",\"stock\":[],\"parts\":[]}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "unsupported project schema version 7; expected 2");
  auto missing = read_nesting_project_json(R"({"id":"p","stock":[]})");
  ASSERT_FALSE(missing);
  // Errors found while reading do name their place. Column 21 is the closing brace of this text,
  // the point at which it is certain that parts will not follow.
  EXPECT_EQ(missing.error().message(), "missing field `parts` at line 1 column 21");
}

// Calls the header check directly, without any JSON, which allows values the tables above can't
// combine with the word "result".
TEST(NestingProject, HeaderCheckTable) {
  struct Case {
    std::uint32_t version;
    ProblemFamily family;
    GeometryMode mode;
    // The word put into the message, which lets one check serve both orders and results.
    const char* kind;
    const char* message;  // empty: accepted
  };
  // Rows with several faults pin down which one is named. The largest version with box_3d and
  // irregular gives the version message; the right version with linear_1d and irregular gives the
  // family message; geometry is named only when the other two are right. Version 0 shows that
  // older numbers are refused as well as newer ones.
  const Case cases[] = {
      {2, ProblemFamily::sheet_2d, GeometryMode::rectangular, "project", ""},
      {0, ProblemFamily::sheet_2d, GeometryMode::rectangular, "result", "unsupported result schema version 0; expected 2"},
      {4294967295u, ProblemFamily::box_3d, GeometryMode::irregular, "project",
       "unsupported project schema version 4294967295; expected 2"},
      {2, ProblemFamily::linear_1d, GeometryMode::irregular, "result", "rectangular result requires problem_family sheet_2d"},
      {2, ProblemFamily::sheet_2d, GeometryMode::irregular, "project", "rectangular project requires geometry_mode rectangular"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto r = check_rectangle_wire_header(c.version, c.family, c.mode, c.kind);
    // Success is mapped to empty text so that accepted and refused rows can share one comparison.
    EXPECT_EQ(r ? std::string() : r.error().message(), c.message);
  }
}

TEST(NestingProject, ValueTreeRoundTripAndOrderOfKeys) {
  // Uses the shortest arrays that are accepted, four values for a sheet and six for a part, so the
  // round trip also covers fields filled in by default.
  auto order = read_nesting_project_json(R"({"id":"p","stock":[["s",null,10,5]],"parts":[["a",null,"",1,2,3]]})");
  ASSERT_TRUE(order);
  // The tree is turned into text and parsed again below, so the order of keys is checked on what a
  // reader of that text would get.
  const std::string sorted = platform::json_value_text(nesting_project_to_json_value(*order));
  std::vector<std::string> top;
  auto tree = platform::parse_json_value(sorted);
  ASSERT_TRUE(tree);
  // Collects just the top-level keys, in the order in which the tree gives them.
  for (const auto& [k, v] : tree->items()) top.push_back(k);
  EXPECT_EQ(top, (std::vector<std::string>{"geometry_mode", "id", "kerf", "machine", "parts", "problem_family",
                                           "schema_version", "stock", "unit"}));
  // The tree is handed over to the reader here, so the keys have to be collected before this call.
  auto back = read_nesting_project_value(std::move(*tree));
  ASSERT_TRUE(back);
  // Equality of the whole order shows that neither sorting the keys nor spelling out the defaults
  // changed its meaning.
  EXPECT_EQ(*back, *order);
  // The value reader refuses too long arrays by their length and checks the header too.
  auto long_array = read_nesting_project_value(*platform::parse_json_value(R"([2,"sheet_2d","rectangular","p","mm",0,{},[],[],1])"));
  ASSERT_FALSE(long_array);
  // Read from text, a tenth value is met as "trailing characters"; a tree knows the length of its
  // array and can name it.
  EXPECT_EQ(long_array.error().message(), "invalid length 10, expected fewer elements in array");
  auto bad_header = read_nesting_project_value(*platform::parse_json_value(R"({"geometry_mode":"irregular","id":"p","stock":[],"parts":[]})"));
  ASSERT_FALSE(bad_header);
  EXPECT_EQ(bad_header.error().message(), "rectangular project requires geometry_mode rectangular");
}

TEST(NestingProject, OutsideOrdersAreBoundedTo2MiB) {
  // The padding alone is as long as the limit, so the braces and keys around it push the document
  // over. It sits under an unknown key, which is skipped, so size is the only reason to refuse
  // this order.
  std::string big = R"({"id":"p","stock":[],"parts":[],"pad":")" + std::string(platform::kMaxOutsideDocumentBytes, ' ') + "\"}";
  auto r = read_nesting_project_json(big, {platform::kMaxOutsideDocumentBytes});
  ASSERT_FALSE(r);
  // The code is compared rather than the message, so that the test shows the refusal is for size
  // and not for something found in the text.
  EXPECT_EQ(r.error().code, platform::JsonErrc::document_too_large);
  EXPECT_TRUE(read_nesting_project_json(big));  // stored orders are not cut off
}

}  // namespace
}  // namespace model_test

namespace model_test {
namespace {

// Malformed or deeply nested text must end in an ordinary error with its position, not in a stack
// overflow. Positions count from the start of the line in bytes.
TEST(NestingProject, HostileOutsideTextGivesCleanErrors) {
  using nesting_core::read_nesting_project_json;
  // Opening brackets that are never closed: each one is a level of nesting, so code that calls
  // itself once per level would go a million calls deep.
  const std::string open(1'000'000, '[');
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {"a million brackets under an unknown key", R"({"id":"p","stock":[],"parts":[],"x":)" + open,
       "EOF while parsing a list at line 1 column 1000036"},
      {"a million brackets as the parts", R"({"id":"p","stock":[],"parts":)" + open,
       "invalid type: sequence, expected a string at line 1 column 32"},
      {"a million brackets as the document", open, "invalid type: sequence, expected u32 at line 1 column 2"},
      {"invalid UTF-8 in a label", "{\"id\":\"p\",\"stock\":[],\"parts\":[{\"id\":\"a\",\"label\":\"\xc3\x28\",\"width\":1,\"height\":1,\"quantity\":1}]}",
       "invalid unicode code point at line 1 column 50"},
      {"lone surrogate in an identifier", R"({"id":"p\udfff","stock":[],"parts":[]})",
       "lone leading surrogate in hex escape at line 1 column 14"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Makes sure that each text is within the size limit, since otherwise the reader could refuse
    // it for its length and the expected message would never be reached.
    ASSERT_LE(c.text.size(), platform::kMaxOutsideDocumentBytes);
    auto r = read_nesting_project_json(c.text, {platform::kMaxOutsideDocumentBytes});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
    // The general parser has no field types to stop it early, so it has to cope with the brackets
    // itself. Here only the refusal is checked, as its message may differ from that of the order
    // reader.
    auto tree = platform::parse_json_value(c.text);
    EXPECT_FALSE(tree);
  }
}

}  // namespace
}  // namespace model_test
