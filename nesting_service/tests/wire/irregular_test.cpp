// The polygon records of command arguments (read from the parsed argument tree) and of the
// replies that carry polygon orders, import reviews and job results.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "nesting_service/storage/error.hpp"
#include "nesting_service/wire/irregular.hpp"
#include "platform/json.hpp"

namespace wire = nesting_service::wire;

namespace {

// PartGeometry is written through its codec and a JsonWriter, other types through to_json_text.
// The `if constexpr` drops the unused branch at compile time, so to_json_text need not accept a
// PartGeometry.
template <class T>
std::string written(const T& v) {
  if constexpr (std::is_same_v<T, wire::PartGeometry>) {
    std::string out;
    platform::JsonWriter w(out);
    nesting_irregular::PartGeometryCodec::write(w, v);
    return out;
  } else {
    return platform::to_json_text(v);
  }
}
// Folds a result into one string, so a table row can expect either a success or a refusal. A
// success is marked with "=" before the rewritten JSON; a refusal is its bare reason, without a
// position.
template <class T>
std::string outcome(wire::JsonResult<T> r) {
  return r ? "=" + written(*r) : r.error().reason();
}
// Parses the text into a value tree and moves the tree into the reader. Text that is not JSON
// gives "unparsable", which keeps a broken test input apart from a refusal by the reader.
template <class T>
std::string read(wire::JsonResult<T> (*reader)(wire::JsonValue), const std::string& text) {
  auto tree = platform::parse_json_value(text);
  if (!tree) return "unparsable";
  return outcome(reader(std::move(*tree)));
}

// A std::string rather than a literal pointer, so that the rows below can join it to raw literals
// with +.
const std::string kRect = R"({"kind":"rectangle","width":10,"height":5})";
// The expected outcome of a part with id "a", including the leading "=" that outcome adds. The
// members a row leaves out appear with their defaults: null material and order, grain "none".
std::string part_out(const std::string& label, const std::string& geometry) {
  return R"(={"id":"a","material_id":null,"label":")" + label + R"(","geometry":)" + geometry +
         R"(,"allowed_orientations":[],"quantity":1,"grain_direction":"none","order_id":null})";
}

TEST(IrregularArguments, PartRecords) {
  struct Row {
    const char* name;
    std::string input;
    std::string expected;
  };
  // In the array form a missing tail is filled with defaults up to the first required member, and
  // the refusal reports that member's index. So ["a"] gives length 3, not 1: material_id and label
  // default, geometry at index 3 cannot. Five values stop at quantity, index 5; six are enough. An
  // array that is too long reports its real length, 9.
  const std::vector<Row> parts = {
      {"only the required members", R"({"id":"a","geometry":)" + kRect + R"(,"allowed_orientations":[],"quantity":1})",
       part_out("", kRect)},
      {"array of six", R"(["a",null,"",)" + kRect + R"(,[],1])", part_out("", kRect)},
      {"array of five", R"(["a",null,"",)" + kRect + R"(,[]])",
       "invalid length 5, expected struct IrregularPartType with 8 elements"},
      {"array of the id alone", R"(["a"])", "invalid length 3, expected struct IrregularPartType with 8 elements"},
      {"array of nine", R"(["a",null,"",)" + kRect + R"(,[],1,"none",null,9])",
       "invalid length 9, expected fewer elements in array"},
      {"null label", R"({"id":"a","label":null,"geometry":)" + kRect + R"(,"allowed_orientations":[],"quantity":1})",
       "invalid type: null, expected a string"},
      {"null material", R"({"id":"a","material_id":null,"geometry":)" + kRect + R"(,"allowed_orientations":[],"quantity":1})",
       part_out("", kRect)},
      {"faulty quantity and orientations: the key sorting first",
       R"({"id":"a","geometry":)" + kRect + R"(,"quantity":-1,"allowed_orientations":5})",
       "invalid type: integer `5`, expected a sequence"},
      {"empty object", "{}", "missing field `id`"},
  };
  for (const Row& row : parts) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(read(wire::read_irregular_part_type_value, row.input), row.expected);
  }
  // The tag is settled before the other members, so an unknown kind wins over a faulty outer. In
  // the array form the tag is the first element and is not counted: ["rectangle",1] has length 1.
  // Among the remaining members the tree's key order decides which fault is reported, hence holes
  // before outer. Integers must be written as integers: 300.0 is refused even though its value is
  // whole.
  const std::vector<Row> geometries = {
      {"polygon without holes", R"({"kind":"polygon","outer":[[0,0],[1,0],[0,1]]})", ""},
      {"tag in capitals", R"({"kind":"Polygon","outer":[]})", "unknown variant `Polygon`, expected `rectangle` or `polygon`"},
      {"no tag", R"({"outer":[]})", "missing field `kind`"},
      {"numeric tag", R"({"kind":1})", "invalid type: integer `1`, expected variant identifier"},
      {"text", R"("rectangle")", "invalid type: string \"rectangle\", expected internally tagged enum PartGeometry"},
      {"rectangle array of one", R"(["rectangle",1])",
       "invalid length 1, expected struct variant PartGeometry::Rectangle with 2 elements"},
      {"rectangle array of three", R"(["rectangle",1,2,3])", "invalid length 3, expected 2 elements in sequence"},
      {"empty array", "[]", "missing field `kind`"},
      {"negative width", R"({"kind":"rectangle","width":-1,"height":2})", "invalid value: integer `-1`, expected u64"},
      {"fractional width", R"({"kind":"rectangle","width":300.0,"height":2})",
       "invalid type: floating point `300.0`, expected u64"},
      {"an extra member", R"({"kind":"rectangle","width":1,"height":2,"note":"x"})", ""},
      {"point of three", R"({"kind":"polygon","outer":[[1,2,3]]})", "invalid length 3, expected 2 elements in sequence"},
      {"point of one", R"({"kind":"polygon","outer":[[1]]})", "invalid length 1, expected struct Point with 2 elements"},
      {"x beyond i64", R"({"kind":"polygon","outer":[{"x":9223372036854775808,"y":0}]})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"point with a z", R"({"kind":"polygon","outer":[{"x":1,"y":2,"z":3}]})", ""},
      {"outer as an object", R"({"kind":"polygon","outer":{}})", "invalid type: map, expected a sequence"},
      {"faulty holes and outer: holes sorts first", R"({"kind":"polygon","outer":5,"holes":6})",
       "invalid type: integer `6`, expected a sequence"},
      {"unknown tag and a faulty outer", R"({"kind":"hexagon","outer":5})",
       "unknown variant `hexagon`, expected `rectangle` or `polygon`"},
  };
  // An empty expectation: the geometry reads (its text is checked below or by the formats' tests).
  for (const Row& row : geometries) {
    SCOPED_TRACE(row.name);
    const std::string got = read(wire::read_part_geometry_value, row.input);
    if (row.expected.empty()) {
      // A refusal text has no leading "=", so its presence alone shows that the geometry was read;
      // the streamed text names the refusal otherwise.
      EXPECT_EQ(got.substr(0, 1), "=") << got;
    } else {
      EXPECT_EQ(got, row.expected);
    }
  }
  // Points may arrive as pairs but are written as objects, and an absent holes member is written
  // as an empty list.
  EXPECT_EQ(read(wire::read_part_geometry_value, R"({"kind":"polygon","outer":[[0,0],[1,0],[0,1]]})"),
            R"(={"kind":"polygon","outer":[{"x":0,"y":0},{"x":1,"y":0},{"x":0,"y":1}],"holes":[]})");
  EXPECT_EQ(read(wire::read_point_value, "[1,2,3]"), "invalid length 3, expected 2 elements in sequence");
  EXPECT_EQ(read(wire::read_point_list_value, "{}"), "invalid type: map, expected a sequence");
  // An empty hole and a hole of a single point both read: the list reader checks the form of the
  // values, not whether a ring encloses an area.
  EXPECT_EQ(read(wire::read_hole_list_value, "[[[1,2]],[]]"), R"(=[[{"x":1,"y":2}],[]])");
  // 65536 is one above the largest u16, so the id is refused instead of wrapping to 0.
  EXPECT_EQ(read(wire::read_orientation_spec_list_value, R"([{"id":65536,"angle_mdeg":0}])"),
            "invalid value: integer `65536`, expected u16");
  // The angle is signed, so a negative value must survive the trip.
  EXPECT_EQ(read(wire::read_orientation_spec_list_value, R"([{"id":1,"angle_mdeg":-90000}])"),
            R"(=[{"id":1,"angle_mdeg":-90000}])");
  // null means that there is no metadata and reads as such, while an empty object counts as
  // metadata and is refused for its first missing member.
  EXPECT_EQ(read(wire::read_random_factory_metadata_value, "null"), "=null");
  EXPECT_EQ(read(wire::read_random_factory_metadata_value, "{}"), "missing field `preset`");
  // 256 is one above the u8 range; the refusal names the integer type, not a percentage limit.
  EXPECT_EQ(read(wire::read_random_factory_metadata_value,
                 R"({"preset":"small","seed":1,"part_type_count":1,"quantity_min":1,"quantity_max":1,"concave_percent":256,"minimum_part_size":1,"maximum_part_size":2})"),
            "invalid value: integer `256`, expected u8");
  // An enumeration value may also come as an object whose single key is the text and whose value
  // is null. It is written back as the plain text.
  EXPECT_EQ(read(wire::read_random_factory_preset_value, R"({"large":null})"), R"(="large")");
  EXPECT_EQ(read(wire::read_random_factory_preset_value, R"("Large")"),
            "unknown variant `Large`, expected one of `small`, `medium`, `large`");
}

// A template, not yet JSON: SEED stands unquoted where save_outcome puts the number. The search is
// case-sensitive, so the "seed" key before it does not match.
const std::string kOrder =
    R"({"schema_version":2,"problem_family":"sheet_2d","geometry_mode":"irregular","geometry_version":1,"id":"o","stock":[],"parts":[],)"
    R"("random_factory":{"preset":"small","seed":SEED,"part_type_count":1,"quantity_min":1,"quantity_max":2,"concave_percent":5,"minimum_part_size":1,"maximum_part_size":2}})";

// Puts the seed into the order, wraps the order as the `project` argument and reads it as the save
// command would. Returns the seed that was read, or the full refusal message.
std::string save_outcome(const std::string& seed) {
  std::string order = kOrder;
  order.replace(order.find("SEED"), 4, seed);
  auto args = wire::parse_command_arguments(R"({"project":)" + order + "}");
  if (!args) return "unparsable";
  // CommandArguments takes a pointer to the parsed tree, so args has to stay alive while the
  // argument is read.
  auto read = wire::read_irregular_project_argument(wire::CommandArguments{&*args});
  // Dereferencing random_factory relies on the order template, which supplies that member.
  return read ? "seed " + std::to_string(read->random_factory->seed) : read.error().message();
}

// 9007199254740991 is 2^53 - 1, the largest integer a JavaScript number holds without sharing its
// value with a neighbour: 2^53 + 1 would round to 2^53. The next seed up still fits u64, so it
// needs a limit and a message of its own; -1 fails earlier, at the u64 check.
TEST(IrregularArguments, SavedOrderKeepsItsSeedExactForThePage) {
  EXPECT_EQ(save_outcome("9007199254740991"), "seed 9007199254740991");
  EXPECT_EQ(save_outcome("9007199254740992"),
            "invalid args `project` for command `save_irregular_project`: invalid value: integer `9007199254740992`, "
            "expected a seed of at most 9007199254740991");
  EXPECT_EQ(save_outcome("-1"),
            "invalid args `project` for command `save_irregular_project`: invalid value: integer `-1`, expected u64");
  // A null tree stands for a payload that carried no JSON arguments, and is refused by kind before
  // any member is looked up.
  auto none = wire::read_irregular_project_argument(wire::CommandArguments{nullptr});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, wire::ArgumentError::Kind::bytes_payload);
}

TEST(IrregularReplies, RecordsAreWrittenWithEveryMember) {
  // Just the id is set, so the remaining values in the expected text pin down the record's
  // defaults.
  wire::IrregularNestingProject order;
  order.id = "o";
  const auto project = wire::respond_irregular_project(wire::Outcome<wire::IrregularNestingProject>(order));
  ASSERT_TRUE(project);
  // Every member in declaration order, defaults written out, absent ones as null.
  EXPECT_EQ(*project,
            R"({"schema_version":2,"problem_family":"sheet_2d","geometry_mode":"irregular","geometry_version":1,)"
            R"("id":"o","unit":"mm","kerf":0,"item_item_clearance":0,"item_boundary_clearance":0,)"
            R"("minimum_reusable_width":0,"minimum_reusable_height":0,"machine":{"require_guillotine":false,)"
            R"("allow_common_line":false,"cut_speed_units_per_minute":null,"pierce_time_ms":0},"imports":[],)"
            R"("random_factory":null,"stock":[],"parts":[]})");
  const auto list = wire::respond_irregular_projects(wire::Outcome<std::vector<wire::IrregularNestingProject>>({order}));
  ASSERT_TRUE(list);
  // The list reply is the single reply between brackets, so both must write a project the same way
  // and without spaces.
  EXPECT_EQ(*list, "[" + *project + "]");

  wire::GeometryImportReview review;
  review.record.coordinate_scale = {1, 1};
  review.record.source_identifiers = {"svg-polygon-1"};
  // The shift to the origin appears twice in the reply: as the contour's source_translation and
  // inside its origin_translated warning.
  review.contours.push_back({"svg-polygon-1", {{0, 0}, {10, 0}, {0, 10}}, {-5, -5},
                             {nesting_geometry::NormalizationWarning::origin_translated({-5, -5})}});
  const auto reviewed = wire::respond_geometry_import_review(wire::Outcome<wire::GeometryImportReview>(review));
  ASSERT_TRUE(reviewed);
  EXPECT_EQ(*reviewed,
            R"({"record":{"geometry_version":1,"format":"svg_polygon","coordinate_scale":{"numerator":1,"denominator":1},)"
            R"("source_unit":null,"svg_view_box":null,"source_identifiers":["svg-polygon-1"],"polygon_warnings":[]},)"
            R"("contours":[{"source_id":"svg-polygon-1","outer":[{"x":0,"y":0},{"x":10,"y":0},{"x":0,"y":10}],)"
            R"("source_translation":{"x":-5,"y":-5},"warnings":[{"kind":"origin_translated","translation":{"x":-5,"y":-5}}]}]})");

  wire::IrregularSolveJobResult job;
  job.project_id = "o";
  // 2^64 is the first value beyond u64, so a score cut down to 64 bits would show up as 0.
  job.baseline_analysis.waste.reusable_area_score_twice = platform::u128{1} << 64;
  job.refined_analysis.waste.reusable_area_score_twice = 12;
  const auto result = wire::respond_irregular_job_result(wire::Outcome<wire::IrregularSolveJobResult>(job));
  ASSERT_TRUE(result);
  // Every member, in declaration order, and the text reads back as the record it came from.
  std::vector<std::string> keys;
  // ordered_json keeps members in text order; the plain nlohmann::json type would sort them and
  // hide a change of order.
  const auto members = nlohmann::ordered_json::parse(*result);
  for (const auto& member : members.items()) keys.push_back(member.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"project_id", "profile", "seed", "baseline", "refined", "baseline_analysis",
                                            "refined_analysis", "baseline_diagnostics", "refined_diagnostics",
                                            "candidate_states", "local_search_evaluations", "refined_runtime_ms",
                                            "tree_packer", "tree_packer_error", "search_status", "search_diagnostics",
                                            "cancelled"}));
  auto back = nesting_irregular::read_irregular_solve_job_result_json(*result);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, job);
  // Scores of 128 bits are written as quoted decimal text, and the small score 12 is quoted as
  // well, so the form does not depend on the size.
  EXPECT_NE(result->find(R"("reusable_area_score_twice":"18446744073709551616")"), std::string::npos);
  EXPECT_NE(result->find(R"("reusable_area_score_twice":"12")"), std::string::npos);
  EXPECT_NE(result->find(R"("tree_packer":null,"tree_packer_error":null,"search_status":"best_known")"), std::string::npos);
  const std::string failure = "result is not available for job irregular-1";
  // A failed outcome passes through the responder unchanged: the caller gets the failure text
  // itself, without JSON around it.
  EXPECT_EQ(wire::respond_irregular_job_result(wire::Outcome<wire::IrregularSolveJobResult>(std::unexpect, failure)).error(),
            failure);
}

TEST(IrregularReplies, AStoredRowThatCannotBeReadIsASerializationErrorWithItsColumn) {
  wire::IrregularSolveJobResult job;
  job.project_id = "o";
  std::string row = nesting_irregular::write_irregular_solve_job_result_json(job);
  // The 18 characters are the member with its leading comma. As `cancelled` comes last, what
  // remains is still well-formed JSON.
  row.replace(row.find(R"(,"cancelled":false)"), 18, "");
  auto read = nesting_irregular::read_irregular_solve_job_result_json(row);
  ASSERT_FALSE(read);
  // A missing member is noticed at the closing brace. That is the last character of a text on one
  // line and columns count from 1, so the column equals the length of the row.
  EXPECT_EQ(nesting_service::storage::StorageError::serialization(read.error().message()).message(),
            "serialization error: missing field `cancelled` at line 1 column " + std::to_string(row.size()));
}

}  // namespace
