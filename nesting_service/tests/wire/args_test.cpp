// Command-argument reading: the failure texts, the reading rules of the rectangle records and
// enumerations, the seed bound and the bounded parse.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "nesting_service/wire/args.hpp"
#include "platform/json.hpp"
#include "reading_outcome.hpp"

namespace wire = nesting_service::wire;

namespace {

using wire_test::outcome;
using wire_test::tree;

// Runs JSON inputs through the argument readers and compares the outcome, "ok" or a refusal, with
// the exact text expected. A table pairs type-erased readers with inputs, and one loop parses and
// reads them. The tests after it cover what that text cannot show: the values read, the command
// and key named around a refusal, null and absent optional arguments, and the limits on size,
// depth and seed. Since messages are compared whole, a change in wording or in the order of checks
// fails a row.
struct Row {
  const char* name;
  std::function<std::string(platform::JsonValue)> read;
  const char* input;
  const char* expected;  // "ok" or the reader's message
};

// Hides the value type T, deduced from the reader's address, so that readers of different records
// fit one table column. The value itself is reduced to text by outcome(), so an "ok" row says that
// the input was accepted, not what was read from it.
template <class T>
std::function<std::string(platform::JsonValue)> reader(wire::ValueReader<T> fn) {
  return [fn](platform::JsonValue v) { return outcome(fn(std::move(v))); };
}

// A record may come as an object or as an array in member order. Too many elements are refused as
// such; too few are reported with the position where a required member was missing, so
// ["reusable_remnant"] gives length 1. An unknown member of the object form is ignored here,
// unlike in the box records.
const auto kGoal = reader(&wire::read_waste_optimization_value);
// An enumeration is accepted as a string or as an object with one key whose value is null. No key
// and two keys get the same refusal, and the spelling is case-sensitive. The message joins two
// variants with "or" and lists three or more after "one of".
const auto kObjective = reader(&wire::read_waste_objective_value);
// Members are read in key order, not in the order of the text: with width "w" and height "h" both
// wrong, the message quotes "h". Missing members are looked for after the present ones were read,
// so a bad width is reported before an absent height. In the array form, ["a"] gives length 3, not
// 1: the two positions after the id have defaults, and width at index 3 is the first that cannot
// be left out.
const auto kPart = reader(&wire::read_part_type_value);
// Null and absent are different things. Null is accepted where the value is optional, as in
// available_quantity or a part's material_id, but refused where a member merely has a default, as
// in cost_micros or a part's label.
const auto kStock = reader(&wire::read_stock_sheet_type_value);
const auto kStockList = reader(&wire::read_stock_sheet_type_list_value);
// A refusal inside an element surfaces as the element's own message, with no index: the second
// part of the faulty list yields just the missing width.
const auto kPartList = reader(&wire::read_part_type_list_value);
// Every margin has a default, so {} and [] are both complete inputs; a fifth array element is
// still refused.
const auto kMargins = reader(&wire::read_margins_value);
const auto kMachine = reader(&wire::read_machine_config_value);
const auto kGrain = reader(&wire::read_grain_direction);
const auto kAlgorithm = reader(&wire::read_selected_algorithm_value);
const auto kSeed = reader(&wire::read_seed_value);
// Reads an optional value: null is accepted and means that no entrance was given.
const auto kEntrance = reader(&wire::json_value_to_box_entrance);
const auto kOrientation = reader(&wire::json_value_to_box_orientation);
const auto kScenario = reader(&wire::read_random_scenario_value);
const auto kFormat = reader(&wire::read_geometry_import_format_value);
const auto kPreset = reader(&wire::read_random_factory_preset_value);
const auto kProfile = reader(&wire::read_solve_profile_value);
const auto kFamily = reader(&wire::read_project_family_value);
const auto kProblemFamily = reader(&wire::value_deserialize_problem_family);
const auto kMode = reader(&wire::json_value_to_geometry_mode);

TEST(CommandArgumentReaders, Rules) {
  // Integer rows sit on both sides of a limit: 4294967295 is the largest u32 and passes,
  // 4294967296 is refused as an invalid value. A number written with a fraction, such as 100.0, is
  // refused as an invalid type although it is whole. The last row fixes that refused text is
  // repeated in the message without escaping, so whoever displays the message has to treat it as
  // plain text.
  const Row rows[] = {
      {"goal object", kGoal, R"({"objective":"reusable_remnant","minimum_reusable_width":0,"minimum_reusable_height":0})", "ok"},
      {"goal array", kGoal, R"(["reusable_remnant",0,0])", "ok"},
      {"goal array of four", kGoal, R"(["reusable_remnant",0,0,1])", "invalid length 4, expected fewer elements in array"},
      {"goal array of one", kGoal, R"(["reusable_remnant"])",
       "invalid length 1, expected struct WasteOptimization with 3 elements"},
      {"goal without height", kGoal, R"({"objective":"minimum_material","minimum_reusable_width":0})",
       "missing field `minimum_reusable_height`"},
      {"goal with an unknown member", kGoal,
       R"({"objective":"minimum_material","minimum_reusable_width":0,"minimum_reusable_height":1,"x":[]})", "ok"},
      {"goal as text", kGoal, R"("minimum_material")", "invalid type: string \"minimum_material\", expected struct WasteOptimization"},
      {"objective as one-key object", kObjective, R"({"minimum_material":null})", "ok"},
      {"objective as empty object", kObjective, R"({})", "invalid value: map, expected map with a single key"},
      {"objective with two keys", kObjective, R"({"minimum_material":null,"reusable_remnant":null})",
       "invalid value: map, expected map with a single key"},
      {"objective object with a value", kObjective, R"({"minimum_material":true})", "invalid type: boolean `true`, expected unit"},
      {"objective capital letter", kObjective, R"("Minimum_material")",
       "unknown variant `Minimum_material`, expected `minimum_material` or `reusable_remnant`"},
      {"objective number", kObjective, "3", "invalid type: integer `3`, expected string or map"},
      {"objective list", kObjective, "[]", "invalid type: sequence, expected string or map"},
      {"part of four members", kPart, R"({"id":"a","width":1,"height":2,"quantity":3})", "ok"},
      {"part quantity above u32", kPart, R"({"id":"a","width":1,"height":2,"quantity":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {"part quantity negative", kPart, R"({"id":"a","width":1,"height":2,"quantity":-1})",
       "invalid value: integer `-1`, expected u32"},
      {"part largest quantity", kPart, R"({"id":"a","width":1,"height":2,"quantity":4294967295})", "ok"},
      {"part width with fraction", kPart, R"({"id":"a","width":100.0,"height":2,"quantity":3})",
       "invalid type: floating point `100.0`, expected u64"},
      {"part width as text", kPart, R"({"id":"a","width":"100","height":2,"quantity":3})",
       "invalid type: string \"100\", expected u64"},
      {"part width and height texts", kPart, R"({"id":"a","width":"w","height":"h","quantity":3})",
       "invalid type: string \"h\", expected u64"},
      {"part text width and no height", kPart, R"({"id":"a","width":"w","quantity":3})",
       "invalid type: string \"w\", expected u64"},
      {"part array of its id", kPart, R"(["a"])", "invalid length 3, expected struct PartType with 9 elements"},
      {"part null label", kPart, R"({"id":"a","width":1,"height":2,"quantity":3,"label":null})",
       "invalid type: null, expected a string"},
      {"part null rotation", kPart, R"({"id":"a","width":1,"height":2,"quantity":3,"rotation_allowed":null})",
       "invalid type: null, expected a boolean"},
      {"part null material", kPart, R"({"id":"a","width":1,"height":2,"quantity":3,"material_id":null})", "ok"},
      {"part grain in other form", kPart, R"({"id":"a","width":1,"height":2,"quantity":3,"grain_direction":"along-width"})",
       "unknown variant `along-width`, expected one of `none`, `along_width`, `along_height`"},
      {"part as number", kPart, "7", "invalid type: integer `7`, expected struct PartType"},
      {"stock unlimited", kStock, R"({"id":"s","width":1,"height":2,"available_quantity":null})", "ok"},
      {"stock null cost", kStock, R"({"id":"s","width":1,"height":2,"cost_micros":null})",
       "invalid type: null, expected u64"},
      {"stock margins of five", kStock, R"({"id":"s","width":1,"height":2,"margins":[1,2,3,4,5]})",
       "invalid length 5, expected fewer elements in array"},
      {"stock list as object", kStockList, R"({"id":"s"})", "invalid type: map, expected a sequence"},
      {"stock list empty", kStockList, "[]", "ok"},
      {"part list with a faulty element", kPartList, R"([{"id":"a","width":1,"height":1,"quantity":1},{"id":"b"}])",
       "missing field `width`"},
      {"margins empty object", kMargins, "{}", "ok"},
      {"margins empty array", kMargins, "[]", "ok"},
      {"machine empty object", kMachine, "{}", "ok"},
      {"machine array of five", kMachine, "[false,false,null,0,1]", "invalid length 5, expected fewer elements in array"},
      {"grain in capitals", kGrain, R"("Along_width")",
       "unknown variant `Along_width`, expected one of `none`, `along_width`, `along_height`"},
      {"grain object", kGrain, R"({"along_height":null})", "ok"},
      {"selected algorithm refined", kAlgorithm, R"("refined")",
       "unknown variant `refined`, expected one of `tree_packer`, `baseline`, `maxrects_bssf`, `skyline_bottom_left`, "
       "`guillotine_bssf`"},
      {"selected algorithm object", kAlgorithm, R"({"guillotine_bssf":null})", "ok"},
      {"profile unknown", kProfile, R"("fast")", "unknown variant `fast`, expected one of `quick`, `standard`, `strong`"},
      {"family unknown", kFamily, R"("sheets")",
       "unknown variant `sheets`, expected one of `rectangles`, `polygons`, `boxes`"},
      {"problem family of boxes", kProblemFamily, R"("box_stacks_3d")", "ok"},
      {"problem family outside the four", kProblemFamily, R"("sheet_3d")",
       "unknown variant `sheet_3d`, expected one of `sheet_2d`, `linear_1d`, `box_3d`, `box_stacks_3d`"},
      {"problem family as number", kProblemFamily, "2", "invalid type: integer `2`, expected string or map"},
      {"geometry mode object", kMode, R"({"irregular":null})", "ok"},
      {"geometry mode object with a value", kMode, R"({"irregular":1})", "invalid type: integer `1`, expected unit"},
      {"geometry mode two keys", kMode, R"({"irregular":null,"rectangular":null})",
       "invalid value: map, expected map with a single key"},
      {"geometry mode capital letter", kMode, R"("Irregular")",
       "unknown variant `Irregular`, expected `rectangular` or `irregular`"},
      {"largest seed", kSeed, "9007199254740991", "ok"},
      {"seed above the bound", kSeed, "9007199254740992",
       "invalid value: integer `9007199254740992`, expected a seed of at most 9007199254740991"},
      {"largest u64 as seed", kSeed, "18446744073709551615",
       "invalid value: integer `18446744073709551615`, expected a seed of at most 9007199254740991"},
      {"negative seed", kSeed, "-1", "invalid value: integer `-1`, expected u64"},
      {"seed with fraction", kSeed, "1.0", "invalid type: floating point `1.0`, expected u64"},
      {"entrance null", kEntrance, "null", "ok"},
      {"entrance unknown", kEntrance, R"("z_max")",
       "unknown variant `z_max`, expected one of `x_max`, `x_min`, `y_max`, `y_min`"},
      {"orientation object", kOrientation, R"({"yxz":null})", "ok"},
      {"orientation in capitals", kOrientation, R"("XYZ")",
       "unknown variant `XYZ`, expected one of `xyz`, `yxz`, `zyx`, `yzx`, `xzy`, `zxy`"},
      {"scenario unknown", kScenario, R"("parcels")",
       "unknown variant `parcels`, expected one of `legacy`, `mixed`, `repeated`, `small_parcels`"},
      {"format unknown", kFormat, R"("svg")", "unknown variant `svg`, expected `svg_polygon` or `dxf_lw_polyline`"},
      {"format object", kFormat, R"({"dxf_lw_polyline":null})", "ok"},
      {"preset capital letter", kPreset, R"("Large")", "unknown variant `Large`, expected one of `small`, `medium`, `large`"},
      {"echoed text stays plain", kGrain, R"("<img src=x onerror=alert(1)>")",
       "unknown variant `<img src=x onerror=alert(1)>`, expected one of `none`, `along_width`, `along_height`"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The input is parsed anew for each row, as the reader takes over the tree it is given.
    EXPECT_EQ(row.read(tree(row.input)), row.expected);
  }
}

TEST(CommandArgumentReaders, ValuesThatWereRead) {
  auto goal = wire::read_waste_optimization_value(tree(R"(["reusable_remnant",0,0])"));
  ASSERT_TRUE(goal);
  EXPECT_EQ(*goal, (wire::WasteOptimization{wire::WasteObjective::reusable_remnant, 0, 0}));

  auto part = wire::read_part_type_value(tree(R"({"id":"a","width":1,"height":2,"quantity":3})"));
  ASSERT_TRUE(part);
  // Pins the defaults of the members left out: no material, an empty label, no rotation, no grain.
  // Turning rotation on by default would change how parts sent without that member are read.
  EXPECT_EQ(*part, (wire::PartType{"a", std::nullopt, "", 1, 2, 3, false, wire::GrainDirection::none, std::nullopt}));

  auto stock = wire::read_stock_sheet_type_value(tree(R"({"id":"s","width":1,"height":2,"margins":[4,5]})"));
  ASSERT_TRUE(stock);
  EXPECT_FALSE(stock->available_quantity);
  // A short array fills from the front and leaves the rest at their defaults: [4,5] becomes 4, 5,
  // 0, 0. This works because the trailing members are not required.
  EXPECT_EQ(stock->margins, (wire::Margins{4, 5, 0, 0}));

  auto machine = wire::read_machine_config_value(tree(R"({"cut_speed_units_per_minute":null})"));
  ASSERT_TRUE(machine);
  // An explicit null for the cut speed must read the same as leaving it out.
  EXPECT_EQ(*machine, wire::MachineConfig{});
  EXPECT_EQ(*wire::read_margins_value(tree("[]")), wire::Margins{});
  // The dereference takes off the reader's outcome, so what is tested as false is the empty
  // optional inside it, not a refusal.
  EXPECT_FALSE(*wire::json_value_to_box_entrance(tree("null")));
  EXPECT_EQ(*wire::value_deserialize_problem_family(tree(R"("linear_1d")")), wire::ProblemFamily::linear_1d);
  EXPECT_EQ(*wire::json_value_to_geometry_mode(tree(R"({"rectangular":null})")), wire::GeometryMode::rectangular);
  EXPECT_EQ(*wire::json_value_to_box_orientation(tree(R"({"yxz":null})")), wire::BoxOrientation::yxz);
}

TEST(CommandArguments, FailureTexts) {
  const auto args = tree(R"({"wasteOptimization":{"objective":"minimum_material","minimum_reusable_width":1},"seed":5})");
  // Holds a pointer to the parsed tree, so args has to outlive every read made through it.
  const wire::CommandArguments in{&args};

  // This wrapper supplies the command and key names itself; the message shows which ones. The
  // reader's own text follows unchanged after the colon.
  auto fault = wire::read_waste_optimization_argument(in);
  ASSERT_FALSE(fault);
  EXPECT_EQ(fault.error().message(),
            "invalid args `wasteOptimization` for command `submit_job`: missing field `minimum_reusable_height`");

  // The key is looked up before the reader runs, so an absent key gives its own message, without
  // the "invalid args" prefix, whatever reader is passed.
  auto missing = wire::read_command_argument<std::uint64_t>("submit_job", "timeLimit", in, &wire::read_seed_value);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "command submit_job missing required key timeLimit");

  const auto array_args = tree(R"([{"objective":"minimum_material"}])");
  // An array has no keys, so the argument counts as missing even though a goal stands inside it.
  // The kind is compared here rather than the text, which lets a caller tell the cases apart
  // without parsing messages.
  auto not_object = wire::read_waste_optimization_argument({&array_args});
  ASSERT_FALSE(not_object);
  EXPECT_EQ(not_object.error().kind, wire::ArgumentError::Kind::missing_key);

  // A null pointer stands for a call whose payload was bytes instead of JSON. It must be handled
  // before any key lookup, since there is no tree to look in.
  auto bytes = wire::read_waste_optimization_argument({nullptr});
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().message(),
            "command submit_job expected a value for key wasteOptimization but the IPC call used a bytes payload");

  const auto family_args = tree(R"({"family":"Boxes"})");
  // No reader is passed, so the one belonging to ProjectFamily is used; its variant list appears
  // in the message.
  auto family = wire::read_command_argument<wire::ProjectFamily>("run_history", "family", {&family_args});
  ASSERT_FALSE(family);
  EXPECT_EQ(family.error().message(),
            "invalid args `family` for command `run_history`: unknown variant `Boxes`, expected one of `rectangles`, "
            "`polygons`, `boxes`");

  // The same arguments that failed for the goal still yield the seed: arguments are read one by
  // one, and a fault in one does not spoil another.
  auto seed = wire::read_command_argument<std::uint64_t>("submit_job", "seed", in, &wire::read_seed_value);
  ASSERT_TRUE(seed);
  EXPECT_EQ(*seed, 5u);
}

TEST(CommandArguments, OptionalArguments) {
  const auto args = tree(R"({"timeLimitSeconds":null,"other":-2})");
  const wire::CommandArguments in{&args};
  // Success with an empty optional is the result for null as well as for an absent key, so a
  // caller cannot tell the two apart. The outer ASSERT checks the outcome, the inner EXPECT the
  // optional.
  auto null_value = wire::read_optional_command_argument<std::uint64_t>("submit_job", "timeLimitSeconds", in,
                                                                        &wire::read_seed_value);
  ASSERT_TRUE(null_value);
  EXPECT_FALSE(*null_value);
  auto absent = wire::read_optional_command_argument<std::uint64_t>("submit_job", "absent", in, &wire::read_seed_value);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
  // Optional does not mean lenient: a value that is present but wrong is refused with the same
  // text as for a required argument, not treated as absent.
  auto faulty = wire::read_optional_command_argument<std::uint64_t>("submit_job", "other", in, &wire::read_seed_value);
  ASSERT_FALSE(faulty);
  EXPECT_EQ(faulty.error().message(), "invalid args `other` for command `submit_job`: invalid value: integer `-2`, expected u64");
  const auto not_object = tree("7");
  // A payload that is no object has no keys, so an optional argument is merely absent, where the
  // required form above reports a missing key.
  auto from_number = wire::read_optional_command_argument<std::uint64_t>("submit_job", "timeLimitSeconds",
                                                                         {&not_object}, &wire::read_seed_value);
  ASSERT_TRUE(from_number);
  EXPECT_FALSE(*from_number);
}

TEST(CommandArguments, ParseIsBounded) {
  auto ok = wire::parse_command_arguments(R"({"id":"p1"})");
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)["id"], "p1");

  // The string alone fills the limit, and the 14 characters around it push the document over. The
  // JSON is well formed, so size is the sole ground for refusal.
  std::string large = R"({"content":")" + std::string(wire::kMaxCommandArgumentBytes, 'x') + "\"}";
  auto too_large = wire::parse_command_arguments(large);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().code, platform::JsonErrc::document_too_large);

  // The brackets balance, so the text is valid JSON and fails for its depth of 200 alone. A
  // nesting limit keeps a small input from using up the stack of a recursive parser.
  std::string deep = std::string(200, '[') + std::string(200, ']');
  auto too_deep = wire::parse_command_arguments(deep);
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().code, platform::JsonErrc::recursion_limit_exceeded);
}

// Repeats the seed bound for a value read straight from text rather than from a parsed tree; both
// paths must give the same wording.
TEST(SeedCodec, BoundsAFieldReadFromText) {
  platform::JsonReader r("9007199254740992");
  std::uint64_t seed = 0;
  auto s = wire::SeedCodec::read(r, seed);
  ASSERT_FALSE(s);
  // reason() is compared because it holds the bare message; the position in the text is checked
  // separately on the next line.
  EXPECT_EQ(s.error().reason(), "invalid value: integer `9007199254740992`, expected a seed of at most 9007199254740991");
  EXPECT_TRUE(s.error().has_position());
  platform::JsonReader ok("9007199254740991");
  ASSERT_TRUE(wire::SeedCodec::read(ok, seed));
  EXPECT_EQ(seed, wire::kMaxSeed);
  // The bound is the last integer the page's doubles keep apart from its successor.
  EXPECT_EQ(static_cast<std::uint64_t>(static_cast<double>(wire::kMaxSeed)), wire::kMaxSeed);
  // 9007199254740992 and 9007199254740993 both become 9007199254740992 as doubles. A seed from
  // there on could come back from the page as a different number, and the run could not be
  // repeated.
  EXPECT_EQ(static_cast<double>(wire::kMaxSeed + 1), static_cast<double>(wire::kMaxSeed + 2));
}

}  // namespace
