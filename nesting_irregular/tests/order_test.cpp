// The polygon order records on both reading paths: the order itself, part types with their
// tagged geometry, orientations and points, import records with their normalisation warnings,
// and the random generator's settings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.hpp"

namespace irregular_test {
namespace {

using namespace nesting_irregular;

// Bare members without braces or a trailing comma, ready to be pasted into objects. The strings
// below are built from this one at namespace scope, where initialisation follows the order in the
// file; moving one above a string it uses would read that string before it is constructed.
const std::string kHeader =
    R"("schema_version":2,"problem_family":"sheet_2d","geometry_mode":"irregular","geometry_version":1)";
// What the writer puts out for members an input may omit, in declaration order from unit to
// random_factory. It fits between the id and the stock. A changed default has to be entered here,
// or the expected outputs built from it no longer match.
const std::string kDefaults =
    R"("unit":"mm","kerf":0,"item_item_clearance":0,"item_boundary_clearance":0,"minimum_reusable_width":0,)"
    R"("minimum_reusable_height":0,"machine":{"require_guillotine":false,"allow_common_line":false,)"
    R"("cut_speed_units_per_minute":null,"pierce_time_ms":0},"imports":[],"random_factory":null)";
// Beside the header, the id and both lists are required, but the lists may be empty.
const std::string kMinimal = "{" + kHeader + R"(,"id":"o","stock":[],"parts":[]})";
// The leading equals sign marks the rest as the record written back; an expected text without it
// is an error message. The output is longer than the input because omitted members are written
// with their defaults.
const std::string kMinimalOut = "={" + kHeader + R"(,"id":"o",)" + kDefaults + R"(,"stock":[],"parts":[]})";

// The members given must include stock and parts, which have no default, and must not end in a
// comma. Header and id are already there, so giving them again would make a duplicate key.
std::string order_with(const std::string& members) { return "{" + kHeader + R"(,"id":"o",)" + members + "}"; }

// A row holds a name, the input and the expected result. With one result both readers must agree;
// with two, the first is for the text reader and the second for the value reader. They part on
// repeated keys: the text reader refuses the second kerf, while the value tree has kept the last
// one, so kerf 2 is written back. That row cuts kDefaults at item_item_clearance to leave out the
// unit and the zero kerf.
TEST(IrregularOrder, Members) {
  // Of several missing members the first in declaration order is reported. In array form the
  // length in the error is the index of the first member with neither a value nor a default: five
  // values end at the id, indexes 5 to 13 take defaults, and stock at index 14 is missing, hence
  // 14 and not 5. Fifteen values lack only the parts, hence 15. The header's values are not
  // compared with this format, so a record that reads without error may still be of another one.
  check_rows<IrregularNestingProject>({
      {"only the required members", kMinimal, kMinimalOut},
      {"any order, unknown members not written back",
       R"({"parts":[],"name":"x","notes":{"a":[1,{"b":null}]},"id":"o","geometry_version":1,"stock":[],)"
       R"("geometry_mode":"irregular","problem_family":"sheet_2d","schema_version":2})",
       kMinimalOut},
      {"kerf twice", order_with(R"("kerf":1,"kerf":2,"stock":[],"parts":[])"), "duplicate field `kerf`",
       "={" + kHeader + R"(,"id":"o","unit":"mm","kerf":2,)" + kDefaults.substr(kDefaults.find("\"item_item")) +
           R"(,"stock":[],"parts":[]})"},
      {"random_factory null is absent", order_with(R"("random_factory":null,"stock":[],"parts":[])"), kMinimalOut},
      {"unit null", order_with(R"("unit":null,"stock":[],"parts":[])"), "invalid type: null, expected a string"},
      {"machine null", order_with(R"("machine":null,"stock":[],"parts":[])"),
       "invalid type: null, expected struct MachineConfig"},
      {"neither stock nor parts", "{" + kHeader + R"(,"id":"o"})", "missing field `stock`"},
      {"stock but no id", "{" + kHeader + R"(,"stock":[]})", "missing field `id`"},
      {"header missing first", R"({"problem_family":"sheet_2d"})", "missing field `schema_version`"},
      {"array form up to the id", R"([2,"sheet_2d","irregular",1,"order-1"])",
       "invalid length 14, expected struct IrregularNestingProject with 16 elements"},
      {"array form with lists in the unit's place", R"([2,"sheet_2d","irregular",1,"order-1",[],[]])",
       "invalid type: sequence, expected a string"},
      {"array form before the header ends", R"([2,"sheet_2d"])",
       "invalid length 2, expected struct IrregularNestingProject with 16 elements"},
      {"array form of 15", R"([2,"sheet_2d","irregular",1,"o","mm",0,0,0,0,0,{},[],null,[]])",
       "invalid length 15, expected struct IrregularNestingProject with 16 elements"},
      {"array form of 16", R"([2,"sheet_2d","irregular",1,"o","mm",0,0,0,0,0,{},[],null,[],[]])", kMinimalOut},
      {"array form of 17", R"([2,"sheet_2d","irregular",1,"o","mm",0,0,0,0,0,{},[],null,[],[],0])",
       "trailing characters", "invalid length 17, expected fewer elements in array"},
      {"geometry version beyond u32",
       R"({"schema_version":2,"problem_family":"sheet_2d","geometry_mode":"irregular","geometry_version":4294967296,"id":"o","stock":[],"parts":[]})",
       "invalid value: integer `4294967296`, expected u32"},
      {"negative kerf", order_with(R"("kerf":-1,"stock":[],"parts":[])"),
       "invalid value: integer `-1`, expected u64"},
      {"fractional kerf", order_with(R"("kerf":1.5,"stock":[],"parts":[])"),
       "invalid type: floating point `1.5`, expected u64"},
      {"unknown problem family",
       R"({"schema_version":2,"problem_family":"sheet_3d","geometry_mode":"irregular","geometry_version":1,"id":"o","stock":[],"parts":[]})",
       "unknown variant `sheet_3d`, expected one of `sheet_2d`, `linear_1d`, `box_3d`, `box_stacks_3d`"},
      {"geometry mode in capitals",
       R"({"schema_version":2,"problem_family":"sheet_2d","geometry_mode":"Irregular","geometry_version":1,"id":"o","stock":[],"parts":[]})",
       "unknown variant `Irregular`, expected `rectangular` or `irregular`"},
      {"geometry mode as a one-key object",
       R"({"schema_version":2,"problem_family":"sheet_2d","geometry_mode":{"irregular":null},"geometry_version":1,"id":"o","stock":[],"parts":[]})",
       kMinimalOut},
      {"another format's header is read as it is",
       R"({"schema_version":3,"problem_family":"box_3d","geometry_mode":"rectangular","geometry_version":7,"id":"o","stock":[],"parts":[]})",
       R"(={"schema_version":3,"problem_family":"box_3d","geometry_mode":"rectangular","geometry_version":7,"id":"o",)" +
           kDefaults + R"(,"stock":[],"parts":[]})"},
      {"stock entry without width", order_with(R"("stock":[{"id":"s","height":5}],"parts":[])"),
       "missing field `width`"},
      {"parts as an object", order_with(R"("stock":[],"parts":{})"), "invalid type: map, expected a sequence"},
      {"a part that is a number", order_with(R"("stock":[],"parts":[5])"),
       "invalid type: integer `5`, expected struct IrregularPartType"},
      {"imports not an array", order_with(R"("imports":"x","stock":[],"parts":[])"),
       "invalid type: string \"x\", expected a sequence"},
      {"not a record", "7", "invalid type: integer `7`, expected struct IrregularNestingProject"},
  });
}

// Written compactly and in the writer's member order, so the same text serves as input and as
// expected output.
const std::string kRect = R"({"kind":"rectangle","width":10,"height":5})";
// The arguments are pasted in as JSON text, so a label needing escapes must arrive escaped.
// Material, grain and order id are fixed at their defaults; a row expecting another value there
// spells out its whole output.
std::string part_out(const std::string& label, const std::string& geometry, const std::string& orientations,
                     const std::string& quantity) {
  return R"(={"id":"a","material_id":null,"label":")" + label + R"(","geometry":)" + geometry +
         R"(,"allowed_orientations":)" + orientations + R"(,"quantity":)" + quantity +
         R"(,"grain_direction":"none","order_id":null})";
}
// The additional members follow the quantity and must begin with a comma. Repeating a member
// already present makes a duplicate key, which is why the row for the u32 limit first cuts out the
// 13 characters of the built-in quantity.
std::string part_with(const std::string& geometry, const std::string& more = {}) {
  return R"({"id":"a","geometry":)" + geometry + R"(,"allowed_orientations":[],"quantity":1)" + more + "}";
}

// Null is accepted for the material and order id, which are optional, but not for the label, whose
// default is an empty string and applies only when the key is absent. For a null grain direction
// the two readers word the error differently.
TEST(IrregularPartTypes, Members) {
  // The array form has 8 places. The id alone gives length 3, because material and label may be
  // absent and the geometry at index 3 may not; six values are enough, since grain and order id at
  // the end have defaults. Where two members are faulty, the first one read is reported: the text
  // reader meets quantity first in the document, the value reader meets allowed_orientations first
  // by key.
  check_rows<IrregularPartType>({
      {"only the required members", R"({"id":"a","geometry":)" + kRect + R"(,"allowed_orientations":[],"quantity":0})",
       part_out("", kRect, "[]", "0")},
      {"null material and order", part_with(kRect, R"(,"material_id":null,"order_id":null)"),
       part_out("", kRect, "[]", "1")},
      {"neither geometry nor quantity", R"({"id":"a","allowed_orientations":[]})", "missing field `geometry`"},
      {"no orientations", R"({"id":"a","geometry":)" + kRect + R"(,"quantity":1})",
       "missing field `allowed_orientations`"},
      {"null label", part_with(kRect, R"(,"label":null)"), "invalid type: null, expected a string"},
      {"null grain", part_with(kRect, R"(,"grain_direction":null)"), "expected value",
       "invalid type: null, expected string or map"},
      {"array form of the id alone", R"(["a"])", "invalid length 3, expected struct IrregularPartType with 8 elements"},
      {"array form of six", R"(["a",null,"L",)" + kRect + R"(,[],2])", part_out("L", kRect, "[]", "2")},
      {"array form of five", R"(["a",null,"L",)" + kRect + R"(,[]])",
       "invalid length 5, expected struct IrregularPartType with 8 elements"},
      {"array form of nine", R"(["a",null,"L",)" + kRect + R"(,[],2,"none",null,0])", "trailing characters",
       "invalid length 9, expected fewer elements in array"},
      {"grain as a one-key object", part_with(kRect, R"(,"grain_direction":{"along_width":null})"),
       R"(={"id":"a","material_id":null,"label":"","geometry":)" + kRect +
           R"(,"allowed_orientations":[],"quantity":1,"grain_direction":"along_width","order_id":null})"},
      {"id twice", R"({"id":"b","id":"a","geometry":)" + kRect + R"(,"allowed_orientations":[],"quantity":1})",
       "duplicate field `id`", part_out("", kRect, "[]", "1")},
      {"quantity at the u32 limit", part_with(kRect, R"(,"quantity":4294967295)").replace(
                                         part_with(kRect, R"(,"quantity":4294967295)").find(R"("quantity":1,)"), 13, ""),
       part_out("", kRect, "[]", "4294967295")},
      {"quantity beyond u32", R"({"id":"a","geometry":)" + kRect + R"(,"allowed_orientations":[],"quantity":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {"faulty quantity and orientations: text in document order, value in key order",
       R"({"id":"a","geometry":)" + kRect + R"(,"quantity":-1,"allowed_orientations":7})",
       "invalid value: integer `-1`, expected u32", "invalid type: integer `7`, expected a sequence"},
      {"array form whose id is a number", "[7]", "invalid type: integer `7`, expected a string"},
      {"not a record", "7", "invalid type: integer `7`, expected struct IrregularPartType"},
  });
}

// The kind decides which members are read, wherever it stands in the object. It is settled before
// the others are judged, so an unknown kind is reported even when a faulty outer comes earlier.
// Members of the other shape count as unknown and are skipped. With the kind given twice, the
// value reader sees only the last, polygon, and so misses the outer ring.
TEST(IrregularPartTypes, Geometry) {
  // Points as objects, x before y, which is also how the writer puts them out; the array form is
  // tried in other rows.
  const std::string square = R"([{"x":0,"y":0},{"x":10,"y":0},{"x":0,"y":10}])";
  const std::string square_out = R"([{"x":0,"y":0},{"x":10,"y":0},{"x":0,"y":10}])";
  // Lengths in the array errors do not count the tag: a rectangle with one number has length 1,
  // with three numbers length 3. Holes may be absent in both forms and are written as an empty
  // list. Rings are taken as given: two vertices, or a hole that returns to its first vertex, read
  // without error, so code after the reader cannot rely on a usable outline. The largest width is
  // 2 to the power 64, less 1.
  check_rows<IrregularPartType>({
      {"tag last", part_with(R"({"height":5,"width":10,"kind":"rectangle"})"), part_out("", kRect, "[]", "1")},
      {"no tag", part_with(R"({"width":10,"height":5})"), "missing field `kind`"},
      {"unknown tag", part_with(R"({"kind":"circle","radius":5})"),
       "unknown variant `circle`, expected `rectangle` or `polygon`"},
      {"tag in capitals", part_with(R"({"kind":"Rectangle","width":10,"height":5})"),
       "unknown variant `Rectangle`, expected `rectangle` or `polygon`"},
      {"tag that is no string", part_with(R"({"kind":1,"width":10,"height":5})"),
       "invalid type: integer `1`, expected variant identifier"},
      {"tag twice", part_with(R"({"kind":"rectangle","kind":"polygon","width":10,"height":5})"),
       "duplicate field `kind`", "missing field `outer`"},
      {"a member of the other case is ignored", part_with(R"({"kind":"rectangle","width":10,"height":5,"outer":[]})"),
       part_out("", kRect, "[]", "1")},
      {"width twice", part_with(R"({"kind":"rectangle","width":1,"width":10,"height":5})"),
       "duplicate field `width`", part_out("", kRect, "[]", "1")},
      {"no height", part_with(R"({"kind":"rectangle","width":10})"), "missing field `height`"},
      {"neither width nor height", part_with(R"({"kind":"rectangle"})"), "missing field `width`"},
      {"polygon without holes", part_with(R"({"kind":"polygon","outer":)" + square + "}"),
       part_out("", R"({"kind":"polygon","outer":)" + square_out + R"(,"holes":[]})", "[]", "1")},
      {"polygon with a hole and a two-vertex ring, read as given",
       part_with(R"({"kind":"polygon","outer":[[0,0],[5,5]],"holes":[[[1,1],[2,1],[1,1]]]})"),
       part_out("",
                R"({"kind":"polygon","outer":[{"x":0,"y":0},{"x":5,"y":5}],"holes":[[{"x":1,"y":1},{"x":2,"y":1},{"x":1,"y":1}]]})",
                "[]", "1")},
      {"polygon without outer", part_with(R"({"kind":"polygon","holes":[]})"), "missing field `outer`"},
      {"outer as an object", part_with(R"({"kind":"polygon","outer":{}})"), "invalid type: map, expected a sequence"},
      {"faulty outer and holes: text in document order, value in key order",
       part_with(R"({"kind":"polygon","outer":5,"holes":6})"), "invalid type: integer `5`, expected a sequence",
       "invalid type: integer `6`, expected a sequence"},
      {"unknown tag before a faulty outer", part_with(R"({"outer":5,"kind":"star"})"),
       "unknown variant `star`, expected `rectangle` or `polygon`"},
      {"negative width", part_with(R"({"kind":"rectangle","width":-1,"height":5})"),
       "invalid value: integer `-1`, expected u64"},
      {"fractional width", part_with(R"({"kind":"rectangle","width":2.5,"height":5})"),
       "invalid type: floating point `2.5`, expected u64"},
      {"largest width", part_with(R"({"kind":"rectangle","width":18446744073709551615,"height":5})"),
       part_out("", R"({"kind":"rectangle","width":18446744073709551615,"height":5})", "[]", "1")},
      {"geometry as text", part_with(R"("rectangle")"),
       "invalid type: string \"rectangle\", expected internally tagged enum PartGeometry"},
      {"geometry array", part_with(R"(["rectangle",10,5])"), part_out("", kRect, "[]", "1")},
      {"geometry array short", part_with(R"(["rectangle",10])"),
       "invalid length 1, expected struct variant PartGeometry::Rectangle with 2 elements"},
      {"geometry array long", part_with(R"(["rectangle",10,5,1])"), "invalid length 3, expected 2 elements in sequence"},
      {"empty geometry array", part_with("[]"), "missing field `kind`"},
      {"polygon array without outline", part_with(R"(["polygon"])"),
       "invalid length 0, expected struct variant PartGeometry::Polygon with 2 elements"},
      {"polygon array", part_with(R"(["polygon",[[0,0],[100,0],[0,50]]])"),
       part_out("", R"({"kind":"polygon","outer":[{"x":0,"y":0},{"x":100,"y":0},{"x":0,"y":50}],"holes":[]})", "[]",
                "1")},
  });
}

// Both kinds of small record are tried inside a part, because that is how they are stored. Their
// ranges come from the integer types alone: u16 for orientation ids, i32 for angles, i64 for
// coordinates.
TEST(IrregularPartTypes, OrientationsAndPoints) {
  // A ring of a single point is enough here, since the reader sets no least number of vertices.
  const auto ring = [](const std::string& point) {
    return part_with(R"({"kind":"polygon","outer":[)" + point + "]}");
  };
  // Expects the point as an object, also where the input gave it as an array.
  const auto ring_out = [](const std::string& point) {
    return part_out("", R"({"kind":"polygon","outer":[)" + point + R"(],"holes":[]})", "[]", "1");
  };
  // Unlike part_with, leaves the orientation list to the caller, who passes the whole JSON value
  // and so can also pass something that is no list.
  const auto turned = [](const std::string& orientations) {
    return R"({"id":"a","geometry":)" + kRect + R"(,"allowed_orientations":)" + orientations + R"(,"quantity":1})";
  };
  // Object and array entries may be mixed in one list, and a repeated orientation id is kept, so a
  // lookup by id cannot assume a single match. The integer limits are tried one step outside:
  // 65536 for u16, 2147483648 and -2147483649 for i32. A point array that is too long gives the
  // same error on both paths, as it lies inside a tagged geometry; an untagged record at the top,
  // such as a part, ends in trailing characters for the text reader.
  check_rows<IrregularPartType>({
      {"orientation angles of any value, ids repeated", turned(R"([{"id":1,"angle_mdeg":-90000},[1,45000],{"angle_mdeg":2147483647,"id":2,"note":0}])"),
       part_out("", kRect, R"([{"id":1,"angle_mdeg":-90000},{"id":1,"angle_mdeg":45000},{"id":2,"angle_mdeg":2147483647}])", "1")},
      {"orientation id beyond u16", turned(R"([{"id":65536,"angle_mdeg":0}])"),
       "invalid value: integer `65536`, expected u16"},
      {"angle above i32", turned(R"([{"id":1,"angle_mdeg":2147483648}])"),
       "invalid value: integer `2147483648`, expected i32"},
      {"angle below i32", turned(R"([{"id":1,"angle_mdeg":-2147483649}])"),
       "invalid value: integer `-2147483649`, expected i32"},
      {"orientation without angle", turned(R"([{"id":1}])"), "missing field `angle_mdeg`"},
      {"orientation without either", turned(R"([{}])"), "missing field `id`"},
      {"orientation array short", turned("[[1]]"), "invalid length 1, expected struct OrientationSpec with 2 elements"},
      {"orientation list as text", turned(R"("all")"), "invalid type: string \"all\", expected a sequence"},
      {"point without x", ring(R"({"y":1})"), "missing field `x`"},
      {"point array short", ring("[5]"), "invalid length 1, expected struct Point with 2 elements"},
      {"point array long inside a ring", ring("[1,2,3]"), "invalid length 3, expected 2 elements in sequence"},
      {"point with an extra member", ring(R"({"x":1,"y":2,"z":3})"), ring_out(R"({"x":1,"y":2})")},
      {"point x twice", ring(R"({"x":1,"x":2,"y":3})"), "duplicate field `x`", ring_out(R"({"x":2,"y":3})")},
      {"smallest coordinate", ring("[-9223372036854775808,0]"), ring_out(R"({"x":-9223372036854775808,"y":0})")},
      {"coordinate beyond i64", ring("[9223372036854775808,0]"),
       "invalid value: integer `9223372036854775808`, expected i64"},
  });
}

// A missing source unit or view box is read as absent and written as null, while the identifiers
// and the warnings must be given even when empty.
TEST(ImportRecords, Members) {
  // Lacks the two required lists on purpose, so that rows can leave them out or supply faulty
  // ones.
  const std::string base =
      R"("geometry_version":1,"format":"svg_polygon","coordinate_scale":{"numerator":1,"denominator":1})";
  // Stops after the scale with a comma; each row that uses it adds the remaining members and the
  // closing brace.
  const std::string out_of = R"(={"geometry_version":1,"format":"svg_polygon","coordinate_scale":{"numerator":1,"denominator":1},)";
  // Three array values give length 5: source unit and view box at indexes 3 and 4 may be absent,
  // the identifiers at index 5 may not. Two values lack the scale and give 2. Rows with a faulty
  // format or scale can leave out the rest, because a bad value is reported as soon as it is read,
  // before missing members are looked for at the end. A zero numerator is accepted, so a scale is
  // not checked for use here.
  check_rows<GeometryImportRecord>({
      {"optional members missing", "{" + base + R"(,"source_identifiers":["p1"],"polygon_warnings":[]})",
       out_of + R"("source_unit":null,"svg_view_box":null,"source_identifiers":["p1"],"polygon_warnings":[]})"},
      {"every member, unknown ones skipped at every level",
       R"({"x":1,"geometry_version":1,"format":"dxf_lw_polyline","coordinate_scale":{"denominator":3,"numerator":0,"x":[]},)"
       R"("source_unit":"in","svg_view_box":{"min_x":-5,"min_y":-7,"width":10,"height":20,"unit":"px"},"source_identifiers":[],"polygon_warnings":[]})",
       R"(={"geometry_version":1,"format":"dxf_lw_polyline","coordinate_scale":{"numerator":0,"denominator":3},"source_unit":"in",)"
       R"("svg_view_box":{"min_x":-5,"min_y":-7,"width":10,"height":20},"source_identifiers":[],"polygon_warnings":[]})"},
      {"neither identifiers nor warnings", "{" + base + "}", "missing field `source_identifiers`"},
      {"neither format nor scale", R"({"geometry_version":1,"source_identifiers":[],"polygon_warnings":[]})",
       "missing field `format`"},
      {"array form of seven", R"([1,"svg_polygon",[1,1],null,null,["p1"],[]])",
       out_of + R"("source_unit":null,"svg_view_box":null,"source_identifiers":["p1"],"polygon_warnings":[]})"},
      {"array form of three", R"([1,"svg_polygon",[1,1]])",
       "invalid length 5, expected struct GeometryImportRecord with 7 elements"},
      {"array form of two", R"([1,"svg_polygon"])", "invalid length 2, expected struct GeometryImportRecord with 7 elements"},
      {"array form of six", R"([1,"svg_polygon",[1,1],null,null,[]])",
       "invalid length 6, expected struct GeometryImportRecord with 7 elements"},
      {"format as a one-key object",
       R"({"geometry_version":1,"format":{"dxf_lw_polyline":null},"coordinate_scale":[1,1],"source_identifiers":[],"polygon_warnings":[]})",
       R"(={"geometry_version":1,"format":"dxf_lw_polyline","coordinate_scale":{"numerator":1,"denominator":1},)"
       R"("source_unit":null,"svg_view_box":null,"source_identifiers":[],"polygon_warnings":[]})"},
      {"format in capitals", R"({"format":"DXF_LW_POLYLINE"})",
       "unknown variant `DXF_LW_POLYLINE`, expected `svg_polygon` or `dxf_lw_polyline`"},
      {"version beyond u32", R"([4294967296,"svg_polygon",[1,1],null,null,[],[]])",
       "invalid value: integer `4294967296`, expected u32"},
      {"largest version", R"([4294967295,"svg_polygon",[1,1],null,null,[],[]])",
       R"(={"geometry_version":4294967295,"format":"svg_polygon","coordinate_scale":{"numerator":1,"denominator":1},)"
       R"("source_unit":null,"svg_view_box":null,"source_identifiers":[],"polygon_warnings":[]})"},
      {"negative view box width", "{" + base + R"(,"svg_view_box":[0,0,-1,1]})",
       "invalid value: integer `-1`, expected u64"},
      {"short view box", "{" + base + R"(,"svg_view_box":[0,0,1]})",
       "invalid length 3, expected struct SvgViewBox with 4 elements"},
      {"short scale", R"({"coordinate_scale":[1]})", "invalid length 1, expected struct CoordinateScale with 2 elements"},
      {"negative numerator", R"({"coordinate_scale":{"numerator":-2,"denominator":1}})",
       "invalid value: integer `-2`, expected u64"},
      {"identifier that is no text", "{" + base + R"(,"source_identifiers":[1],"polygon_warnings":[]})",
       "invalid type: integer `1`, expected a string"},
  });
}

// Pastes its argument between the list's brackets, so it may hold several warnings separated by
// commas, or a value that is no warning at all.
std::string warned(const std::string& warning) { return R"({"source_id":"a","warnings":[)" + warning + "]}"; }
// The expected counterpart; the equals sign asks for written output instead of an error.
std::string warned_out(const std::string& warning) { return R"(={"source_id":"a","warnings":[)" + warning + "]}"; }

// Warnings are tagged records like the part geometry, but some kinds carry no payload. For those,
// an additional member in an object is ignored, while an additional element in an array is an
// error, since a place in an array has no name to skip it by.
TEST(NormalizationWarnings, Members) {
  // The tail of the unknown-variant message, listing the tags in the order of the kinds; a new
  // kind has to be added here.
  const std::string kinds =
      "one of `closing_vertex_removed`, `duplicate_adjacent_vertices_removed`, `collinear_vertices_removed`, "
      "`winding_reversed`, `origin_translated`";
  // As with geometry arrays, the length leaves out the tag: a kind followed by 4 and 5 has length
  // 2 where 1 is expected. A count of 2.0 is refused although it is whole, because it is written
  // as a floating point number. With the kind given twice, the value reader takes the last. The
  // entry around the warnings is not tagged, so an entry array with a third element ends
  // differently on the two paths, unlike a translation with three coordinates.
  check_rows<ImportedPolygonWarnings>({
      {"every kind", warned(R"({"kind":"closing_vertex_removed"},{"kind":"duplicate_adjacent_vertices_removed","count":3},)"
                            R"({"kind":"collinear_vertices_removed","count":1},{"kind":"winding_reversed"},)"
                            R"({"kind":"origin_translated","translation":{"x":-40,"y":0}})"),
       warned_out(R"({"kind":"closing_vertex_removed"},{"kind":"duplicate_adjacent_vertices_removed","count":3},)"
                  R"({"kind":"collinear_vertices_removed","count":1},{"kind":"winding_reversed"},)"
                  R"({"kind":"origin_translated","translation":{"x":-40,"y":0}})")},
      {"tag after the count", warned(R"({"count":2,"kind":"collinear_vertices_removed"})"),
       warned_out(R"({"kind":"collinear_vertices_removed","count":2})")},
      {"a count beside a kind without payload", warned(R"({"kind":"winding_reversed","count":5})"),
       warned_out(R"({"kind":"winding_reversed"})")},
      {"no count", warned(R"({"kind":"duplicate_adjacent_vertices_removed"})"), "missing field `count`"},
      {"no kind", warned(R"({"count":1})"), "missing field `kind`"},
      {"kind in capitals", warned(R"({"kind":"Winding_Reversed"})"), "unknown variant `Winding_Reversed`, expected " + kinds},
      {"kind with a blank", warned(R"({"kind":"winding reversed"})"), "unknown variant `winding reversed`, expected " + kinds},
      {"kind that is a number", warned(R"({"kind":3})"), "invalid type: integer `3`, expected variant identifier"},
      {"bare text", warned(R"("winding_reversed")"),
       "invalid type: string \"winding_reversed\", expected internally tagged enum NormalizationWarning"},
      {"bare number", warned("5"), "invalid type: integer `5`, expected internally tagged enum NormalizationWarning"},
      {"bare boolean", warned("true"), "invalid type: boolean `true`, expected internally tagged enum NormalizationWarning"},
      {"bare null", warned("null"), "invalid type: null, expected internally tagged enum NormalizationWarning"},
      {"count array", warned(R"(["duplicate_adjacent_vertices_removed",4])"),
       warned_out(R"({"kind":"duplicate_adjacent_vertices_removed","count":4})")},
      {"count array long", warned(R"(["collinear_vertices_removed",4,5])"),
       "invalid length 2, expected 1 element in sequence"},
      {"count array short", warned(R"(["collinear_vertices_removed"])"),
       "invalid length 0, expected struct variant NormalizationWarning::CollinearVerticesRemoved with 1 element"},
      {"translation array short", warned(R"(["origin_translated"])"),
       "invalid length 0, expected struct variant NormalizationWarning::OriginTranslated with 1 element"},
      {"payload after a kind without payload", warned(R"(["winding_reversed",null])"),
       "invalid length 1, expected 0 elements in sequence"},
      {"empty array", warned("[]"), "missing field `kind`"},
      {"negative count", warned(R"({"kind":"collinear_vertices_removed","count":-1})"),
       "invalid value: integer `-1`, expected usize"},
      {"fractional count", warned(R"({"kind":"collinear_vertices_removed","count":2.0})"),
       "invalid type: floating point `2.0`, expected usize"},
      {"kind twice", warned(R"({"kind":"winding_reversed","kind":"closing_vertex_removed"})"), "duplicate field `kind`",
       warned_out(R"({"kind":"closing_vertex_removed"})")},
      {"translation as an array", warned(R"(["origin_translated",[-3,4]])"),
       warned_out(R"({"kind":"origin_translated","translation":{"x":-3,"y":4}})")},
      {"translation with three coordinates", warned(R"({"kind":"origin_translated","translation":[1,2,3]})"),
       "invalid length 3, expected 2 elements in sequence"},
      {"entry with members reversed", R"({"warnings":[],"source_id":"a"})", R"(={"source_id":"a","warnings":[]})"},
      {"source id that is a number", R"({"source_id":7,"warnings":[]})", "invalid type: integer `7`, expected a string"},
      {"empty entry", "{}", "missing field `source_id`"},
      {"entry without warnings", R"({"source_id":"a"})", "missing field `warnings`"},
      {"entry array short", R"(["a"])", "invalid length 1, expected struct ImportedPolygonWarnings with 2 elements"},
      {"entry array long", R"(["a",[],1])", "trailing characters", "invalid length 3, expected fewer elements in array"},
      {"entry that is text", R"("a")", "invalid type: string \"a\", expected struct ImportedPolygonWarnings"},
      {"warnings as an object", R"({"source_id":"a","warnings":{}})", "invalid type: map, expected a sequence"},
  });
}

// The tags are stored in files and written down separately from the library's names. Comparing
// them one by one catches a kind renamed or moved on one side only, which would otherwise store a
// warning under the wrong tag.
TEST(NormalizationWarnings, TagsAreTheGeometryLibraryKindNames) {
  for (std::size_t i = 0; i < nesting_geometry::kNormalizationWarningKindCount; ++i) {
    // The same index serves as enum value and as place in the tag table, so the enumerators must
    // count up from 0 without gaps and the table must keep their order.
    const auto kind = static_cast<NormalizationWarningKind>(i);
    EXPECT_EQ(warning_json::Tags::tags[i], nesting_geometry::normalization_warning_kind_name(kind));
  }
}

// No member has a default here, so leaving out any one is an error, and the array form needs all 8
// values.
TEST(RandomFactory, Members) {
  // Compact and in declaration order, so it serves as input, as expected output and as the pattern
  // that the rows vary.
  const std::string base =
      R"({"preset":"medium","seed":20260904,"part_type_count":12,"quantity_min":3,"quantity_max":7,)"
      R"("concave_percent":45,"minimum_part_size":100,"maximum_part_size":330})";
  const std::string out = "=" + base;
  // Replaces the first occurrence of a fragment. The fragment must be in the base text: otherwise
  // find returns npos and replace throws. To remove a member, its comma has to go too: the one
  // after the seed, but the one before the maximum size, which stands last.
  const auto with = [&](const std::string& from, const std::string& to) {
    std::string s = base;
    // The result is returned by value, so the reference that replace gives back is copied before
    // the local string goes away.
    return s.replace(s.find(from), from.size(), to);
  };
  // Only types are checked, not sense: a concave share of 150 fits u8 and is kept, 300 does not
  // fit and is refused, and a least quantity of 9 above the greatest of 7 is read and written
  // back. The preset may be a text or an object with one key whose value is null; it is written
  // back as text. An empty object or one with two keys is refused on both paths, with different
  // messages.
  check_rows<IrregularRandomFactoryMetadata>({
      {"declaration order", base, out},
      {"another order, an extra member",
       R"({"maximum_part_size":330,"stock_width":9,"minimum_part_size":100,"concave_percent":45,"quantity_max":7,)"
       R"("quantity_min":3,"part_type_count":12,"seed":20260904,"preset":"medium"})",
       out},
      {"no seed", with(R"("seed":20260904,)", ""), "missing field `seed`"},
      {"empty object", "{}", "missing field `preset`"},
      {"no maximum size", with(R"(,"maximum_part_size":330)", ""), "missing field `maximum_part_size`"},
      {"concave share beyond u8", with(R"("concave_percent":45)", R"("concave_percent":300)"),
       "invalid value: integer `300`, expected u8"},
      {"concave share above 100", with(R"("concave_percent":45)", R"("concave_percent":150)"),
       "=" + with(R"("concave_percent":45)", R"("concave_percent":150)")},
      {"quantity beyond u32", with(R"("quantity_min":3)", R"("quantity_min":4294967296)"),
       "invalid value: integer `4294967296`, expected u32"},
      {"minimum above maximum", with(R"("quantity_min":3)", R"("quantity_min":9)"),
       "=" + with(R"("quantity_min":3)", R"("quantity_min":9)")},
      {"null size", with(R"("minimum_part_size":100)", R"("minimum_part_size":null)"),
       "invalid type: null, expected u64"},
      {"negative seed", with(R"("seed":20260904)", R"("seed":-1)"), "invalid value: integer `-1`, expected u64"},
      {"negative part type count", with(R"("part_type_count":12)", R"("part_type_count":-1)"),
       "invalid value: integer `-1`, expected usize"},
      {"preset in capitals", with(R"("medium")", R"("Medium")"),
       "unknown variant `Medium`, expected one of `small`, `medium`, `large`"},
      {"preset as a one-key object", with(R"("medium")", R"({"large":null})"), "=" + with(R"("medium")", R"("large")")},
      {"preset object with a value", with(R"("medium")", R"({"large":0})"), "invalid type: integer `0`, expected unit"},
      {"preset as an empty object", with(R"("medium")", "{}"), "expected value",
       "invalid value: map, expected map with a single key"},
      {"preset object of two", with(R"("medium")", R"({"small":null,"large":null})"), "expected value",
       "invalid value: map, expected map with a single key"},
      {"preset as a number", with(R"("medium")", "2"), "expected value", "invalid type: integer `2`, expected string or map"},
      {"array form", R"(["small",7,4,1,3,30,60,180])",
       R"(={"preset":"small","seed":7,"part_type_count":4,"quantity_min":1,"quantity_max":3,"concave_percent":30,"minimum_part_size":60,"maximum_part_size":180})"},
      {"array form of seven", R"(["small",7,4,1,3,30,60])",
       "invalid length 7, expected struct IrregularRandomFactoryMetadata with 8 elements"},
      {"array form of nine", R"(["small",7,4,1,3,30,60,180,0])", "trailing characters",
       "invalid length 9, expected fewer elements in array"},
      {"not a record", "true", "invalid type: boolean `true`, expected struct IrregularRandomFactoryMetadata"},
  });
  // As the order's member: null and a missing key mean no settings; both are written as null.
  auto order = read_irregular_project_json(order_with(R"("random_factory":)" + base + R"(,"stock":[],"parts":[])"));
  // Ends the test on a failed read, so that the lines below do not reach into an order that is not
  // there.
  ASSERT_TRUE(order) << order.error().message();
  ASSERT_TRUE(order->random_factory);
  EXPECT_EQ(order->random_factory->seed, 20260904u);
  // Inside an order the settings are written as an object in declaration order, beginning with the
  // preset.
  EXPECT_NE(write_irregular_project_json(*order).find(R"("random_factory":{"preset":"medium",)"), std::string::npos);
}

}  // namespace
}  // namespace irregular_test
