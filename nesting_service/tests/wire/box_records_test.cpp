// The box workspace's command arguments and replies: the readers' refusals with their exact
// messages, the failure text of the command, and the members of the box replies.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "nesting_service/wire/box_records.hpp"
#include "packing_box/formats.hpp"
#include "reading_outcome.hpp"

namespace wire = nesting_service::wire;

namespace {

using wire_test::outcome;
using wire_test::tree;

// Checks both directions of the box commands: JSON arguments going in and JSON replies coming out.
// Inputs run through type-erased readers in a table, where the exact refusal text is compared.
// Further tests read whole command arguments, which adds the command and key to a refusal, and
// build replies from records to fix member order, omitted members and the passing on of errors.
// The two sides differ in strictness and form: arguments may be arrays or objects, while the box
// records are written as objects.
struct Row {
  const char* name;
  std::function<std::string(platform::JsonValue)> read;
  const char* input;
  const char* expected;
};

template <class T>
std::function<std::string(platform::JsonValue)> reader(wire::ValueReader<T> fn) {
  return [fn](platform::JsonValue v) { return outcome(fn(std::move(v))); };
}

// Unknown members are refused here, and the message lists the known ones, so adding a field to the
// record changes this text.
const auto kContainer = reader(&wire::read_container_type_value);
const auto kItem = reader(&wire::read_box_item_value);
// Members are visited in key order, so with a bad x and an unknown a the message is about a,
// although x comes first in the text.
const auto kDims = reader(&wire::read_dimensions_value);
// Checks shape and spelling, not meaning: an empty list and a repeated orientation both pass this
// reader.
const auto kOrients = reader(&wire::read_box_orientation_list_value);
// The mode is settled first and decides how the rest is read. "Full_base" is therefore refused for
// its spelling before the bad percent beside it is looked at. Under full_base and none other
// members are ignored, under partial_base an unknown one is refused. In the array form the mode is
// the first element and is taken off before counting, which is why ["partial_base"] reports length
// 0.
const auto kSupport = reader(&wire::read_support_policy_value);
const auto kEntrance = reader(&wire::json_value_to_box_entrance);
const auto kAlgorithm = reader(&wire::read_selected_algorithm_value);
const auto kScenario = reader(&wire::read_random_scenario_value);

TEST(BoxArgumentReaders, Table) {
  // The percent is refused at 300 because a u8 ends at 255, not because it is more than a hundred;
  // 80.0 fails earlier, by its type.
  const Row rows[] = {
      {"container with note", kContainer,
       R"({"id":"c","dimensions":[1,1,1],"quantity":1,"cost_micros":1,"max_weight_grams":1,"note":1})",
       "unknown field `note`, expected one of `id`, `dimensions`, `quantity`, `cost_micros`, `max_weight_grams`"},
      {"item of five", kItem, R"(["a","A",[1,1,1],1,1])", "invalid length 5, expected struct BoxItem with 6 elements"},
      {"dims array", kDims, "[1,2,3]", "ok"},
      {"dims four", kDims, "[1,2,3,4]", "invalid length 4, expected fewer elements in array"},
      {"dims w", kDims, R"({"x":1,"y":2,"z":3,"w":4})", "unknown field `w`, expected one of `x`, `y`, `z`"},
      {"dims missing", kDims, R"({"y":2,"x":1})", "missing field `z`"},
      {"unknown sorts first", kDims, R"({"x":"a","a":1,"y":2,"z":3})", "unknown field `a`, expected one of `x`, `y`, `z`"},
      {"orientations empty", kOrients, "[]", "ok"},
      {"orientations twice", kOrients, R"(["xyz","xyz"])", "ok"},
      {"orientation object", kOrients, R"([{"yxz":null}])", "ok"},
      {"orientation XYZ", kOrients, R"(["XYZ"])",
       "unknown variant `XYZ`, expected one of `xyz`, `yxz`, `zyx`, `yzx`, `xzy`, `zxy`"},
      {"partial 80", kSupport, R"({"mode":"partial_base","minimum_area_percent":80})", "ok"},
      {"partial 300", kSupport, R"({"mode":"partial_base","minimum_area_percent":300})",
       "invalid value: integer `300`, expected u8"},
      {"partial 80.0", kSupport, R"({"mode":"partial_base","minimum_area_percent":80.0})",
       "invalid type: floating point `80.0`, expected u8"},
      {"partial missing", kSupport, R"({"mode":"partial_base"})", "missing field `minimum_area_percent`"},
      {"partial note", kSupport, R"({"mode":"partial_base","minimum_area_percent":80,"note":1})",
       "unknown field `note`, expected `minimum_area_percent`"},
      {"Full_base", kSupport, R"({"mode":"Full_base","minimum_area_percent":"x"})",
       "unknown variant `Full_base`, expected one of `full_base`, `none`, `partial_base`"},
      {"full with members", kSupport, R"({"mode":"full_base","a":[1]})", "ok"},
      {"none with percent", kSupport, R"({"mode":"none","minimum_area_percent":80})", "ok"},
      {"array partial", kSupport, R"(["partial_base",80])", "ok"},
      {"array none", kSupport, R"(["none"])", "ok"},
      {"array partial alone", kSupport, R"(["partial_base"])",
       "invalid length 0, expected struct variant SupportPolicy::PartialBase with 1 element"},
      {"support text", kSupport, R"("full_base")",
       "invalid type: string \"full_base\", expected internally tagged enum SupportPolicy"},
      {"mode object", kSupport, R"({"mode":{"none":null}})", "invalid type: map, expected a string"},
      {"entrance null", kEntrance, "null", "ok"},
      {"entrance z_max", kEntrance, R"("z_max")", "unknown variant `z_max`, expected one of `x_max`, `x_min`, `y_max`, `y_min`"},
      {"algorithm refined", kAlgorithm, R"("refined")",
       "unknown variant `refined`, expected one of `tree_packer`, `baseline`, `maxrects_bssf`, `skyline_bottom_left`, "
       "`guillotine_bssf`"},
      {"scenario", kScenario, R"({"small_parcels":null})", "ok"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.read(tree(row.input)), row.expected);
  }
}

TEST(BoxArgumentReaders, CommandFailureText) {
  const auto args = tree(R"({"project":{"schema_version":1,"problem_family":"box_3d","unit":"mm","id":"p","items":[],"containers":[],"x":1}})");
  // The project leaves out entrance and support without complaint, so x is the one fault the
  // message can name.
  auto r = wire::read_box_project_argument(wire::CommandArguments{&args});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "invalid args `project` for command `save_box_project`: unknown field `x`, expected one of `schema_version`, "
            "`problem_family`, `unit`, `id`, `entrance`, `support`, `items`, `containers`");
  const auto none = tree("{}");
  auto missing = wire::read_random_options_argument(wire::CommandArguments{&none});
  ASSERT_FALSE(missing.has_value());
  // A missing key is named alone; only a present value that is refused carries the prefix.
  EXPECT_EQ(missing.error().message(), "command generate_box_random_project missing required key options");
  const auto opts = tree(R"({"options":{"seed":1,"item_count":3,"container":{"x":100,"y":100,"z":100},"entrance":null}})");
  auto o = wire::read_random_options_argument(wire::CommandArguments{&opts});
  ASSERT_TRUE(o.has_value());
  // The options name no scenario, so this fixes the default that is used then.
  EXPECT_EQ(o->scenario, packing_box::RandomScenario::legacy);
}

TEST(BoxReplies, MembersAndOmissions) {
  packing_box::BoxProject p;
  p.schema_version = 1;
  p.problem_family = "box_3d";
  p.unit = "mm";
  p.id = "p";
  // Lists the six orientations in an order of its own, which the reply must keep.
  p.items = {packing_box::BoxItem{"a", "A", {1, 2, 3}, 1, 1,
                                  {packing_box::BoxOrientation::xyz, packing_box::BoxOrientation::yxz,
                                   packing_box::BoxOrientation::zyx, packing_box::BoxOrientation::yzx,
                                   packing_box::BoxOrientation::xzy, packing_box::BoxOrientation::zxy}}};
  // Entrance and support are left out while they hold their defaults, but the empty containers
  // list is written as []. The whole string is compared, so member order is fixed too.
  EXPECT_EQ(*wire::respond_box_project(p),
            R"({"schema_version":1,"problem_family":"box_3d","unit":"mm","id":"p","items":[{"id":"a","label":"A","dimensions":{"x":1,"y":2,"z":3},"quantity":1,"weight_grams":1,"orientations":["xyz","yxz","zyx","yzx","xzy","zxy"]}],"containers":[]})");
  p.entrance = packing_box::EntranceFace::y_min;
  p.support = {packing_box::SupportMode::partial_base, 70};
  // Once set, both members appear between id and items, not at the end.
  EXPECT_NE(wire::respond_box_project(p)->find(
                R"("id":"p","entrance":"y_min","support":{"mode":"partial_base","minimum_area_percent":70},"items")"),
            std::string::npos);
  p.support = {packing_box::SupportMode::none, 0};
  // None differs from the default policy and so has to be written; its percent means nothing and
  // is dropped.
  EXPECT_NE(wire::respond_box_project(p)->find(R"("support":{"mode":"none"})"), std::string::npos);
  EXPECT_EQ(*wire::respond_box_projects(std::vector<packing_box::BoxProject>{}), "[]");

  packing_box::BoxJobResult job;
  job.output.project = p;
  // Given as kick, Seed but expected as Seed, kick: names are ordered by byte value, where
  // capitals come before small letters.
  job.output.search.operator_family_evaluations = {{"kick", 1}, {"Seed", 2}};
  const std::string reply = *wire::respond_box_job_result(job);
  EXPECT_NE(reply.find(R"("operator_family_evaluations":{"Seed":2,"kick":1})"), std::string::npos);
  EXPECT_NE(reply.find(R"("native_modes":[0,0,0,0,0,0])"), std::string::npos);
  EXPECT_NE(reply.find(R"("unplaced":[])"), std::string::npos);
  // The volume has not been computed here, and the member is absent rather than null or zero.
  EXPECT_EQ(reply.find("entrance_free_volume"), std::string::npos);
  // Unlike the volume, an absent tree packer result is written as null, and so is its error; these
  // two members close the reply.
  EXPECT_TRUE(reply.ends_with(R"("tree_packer":null,"tree_packer_error":null})"));
  job.output.baseline.metrics.entrance_free_volume = 0;
  // Zero is a real measurement and must be written. A test for a non-zero value in the writer
  // would lose it.
  EXPECT_NE(wire::respond_box_job_result(job)->find(R"("entrance_free_volume":0,)"), std::string::npos);
  // An error outcome is the reply's error, unchanged.
  EXPECT_EQ(wire::respond_box_project(std::unexpected("project not found: p")).error(), "project not found: p");
  EXPECT_EQ(wire::respond_box_projects(std::unexpected("database error: x")).error(), "database error: x");
  EXPECT_EQ(wire::respond_box_job_result(std::unexpected("Packing result is not ready")).error(),
            "Packing result is not ready");
}

}  // namespace
