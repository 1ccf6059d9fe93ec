// The JSON forms of the box records: what the readers accept and refuse, byte-exact writer
// goldens, and round trips through text and value trees.
#include <gtest/gtest.h>

#include <string>

#include "fixture.hpp"
#include "packing_box/formats.hpp"
#include "platform/json_value.hpp"

namespace box_test {
namespace {

// Compact text with its keys in the order the project writer uses, so a project built from it can
// be compared with the writer's output byte for byte. `item_with` also edits it by searching for
// its keys.
constexpr std::string_view kItem =
    R"({"id":"a","label":"A","dimensions":{"x":400,"y":300,"z":200},"quantity":2,"weight_grams":1000,"orientations":["xyz"]})";
// Held to the same compact form and key order as the item, since it lands unchanged in the golden
// text.
constexpr std::string_view kContainer =
    R"({"id":"c","dimensions":{"x":1000,"y":1000,"z":1000},"quantity":1,"cost_micros":5,"max_weight_grams":100000})";

// `extra` is pasted straight after the id, so it has to bring its own leading comma. That is also
// where the writer puts `entrance` and `support`, which lets the same helper build input for the
// readers and expected output for the writer.
std::string order_text(std::string_view extra = "", std::string_view item = kItem) {
  return std::string(R"({"schema_version":1,"problem_family":"box_3d","unit":"mm","id":"p1")") + std::string(extra) +
         R"(,"items":[)" + std::string(item) + R"(],"containers":[)" + std::string(kContainer) + "]}";
}

// Pins two layouts of one project: the text writer keeps a fixed member order, while the value
// tree prints its keys in alphabetical order.
TEST(BoxProjectJson, GoldenTextAndValueOrder) {
  auto p = read_box_project_json(order_text());
  ASSERT_TRUE(p.has_value()) << p.error().message();
  EXPECT_FALSE(p->entrance.has_value());
  // The text has no `support` key, so this shows that the reader falls back to the
  // default-constructed policy.
  EXPECT_EQ(p->support, SupportPolicy{});
  EXPECT_EQ(write_box_project_json(*p), order_text());
  // Keys are sorted at each level here: `containers` comes before `id`, and `cost_micros` before
  // `dimensions`. The array elements keep their own order.
  EXPECT_EQ(platform::json_value_text(box_project_to_json_value(*p)),
            R"({"containers":[{"cost_micros":5,"dimensions":{"x":1000,"y":1000,"z":1000},"id":"c","max_weight_grams":100000,"quantity":1}],)"
            R"("id":"p1","items":[{"dimensions":{"x":400,"y":300,"z":200},"id":"a","label":"A","orientations":["xyz"],"quantity":2,"weight_grams":1000}],)"
            R"("problem_family":"box_3d","schema_version":1,"unit":"mm"})");
  // Both members now differ from their defaults, so both keys must appear, between `id` and
  // `items`.
  p->entrance = EntranceFace::y_min;
  p->support = SupportPolicy{SupportMode::partial_base, 70};
  EXPECT_EQ(write_box_project_json(*p),
            order_text(R"(,"entrance":"y_min","support":{"mode":"partial_base","minimum_area_percent":70})"));
  // Sorting puts `minimum_area_percent` ahead of `mode`, the reverse of the text writer's order.
  EXPECT_EQ(platform::json_value_text(box_project_to_json_value(*p)).find(R"("support":{"minimum_area_percent":70,"mode":"partial_base"})") !=
                std::string::npos,
            true);
}

// Runs each text through the text reader and, where possible, through the value reader, and
// requires the same verdict from both. The rows fix the limits of reading: types, widths, key
// names and array lengths are checked, but a foreign family, another schema number, an empty
// orientation list or a 30 percent support still reads.
TEST(BoxProjectJson, ReaderTable) {
  struct Row {
    const char* name;
    std::string text;
    // The expected verdict for both readers. The wording of a refusal is not compared here, just
    // printed when a row fails.
    bool reads;
  };
  // Dimensions may be given as a bare array in x, y, z order; the next text drops the third value
  // and must be refused.
  const std::string dims_array_item =
      R"({"id":"a","label":"A","dimensions":[400,300,200],"quantity":2,"weight_grams":1000,"orientations":["xyz"]})";
  const std::string two_dims =
      R"({"id":"a","label":"A","dimensions":[400,300],"quantity":2,"weight_grams":1000,"orientations":["xyz"]})";
  // Returns `kItem` with the value of one key swapped for raw JSON text, which may be of the wrong
  // type. For `quantity` and `-1`, the `2` after the colon is cut out and `-1` put in its place.
  // The key must exist in `kItem`, because the result of the search is not checked.
  auto item_with = [](std::string_view key, std::string_view value) {
    std::string s(kItem);
    const std::string from = "\"" + std::string(key) + "\":";
    const auto at = s.find(from) + from.size();
    // A plain number or string ends at the next comma or closing brace.
    auto end = s.find_first_of(",}", at);
    // An array or object has commas of its own, so its end is the first closing bracket, plus one
    // to take the bracket in. This holds because the lists and objects in `kItem` are not nested.
    if (s[at] == '[' || s[at] == '{') end = s.find_first_of("]}", at) + 1;
    return s.substr(0, at) + std::string(value) + s.substr(end);
  };
  // Several rows sit right at a limit: 4294967296 is one more than 32 bits hold and is refused as
  // a schema version, 18446744073709551615 is the largest 64-bit quantity and reads, and 256 is
  // one too many for the percent. `1e3` is a whole number in value but is refused for its
  // notation.
  const Row rows[] = {
      {"plain", order_text(), true},
      {"entrance null", order_text(R"(,"entrance":null)"), true},
      {"entrance object", order_text(R"(,"entrance":{"x_max":null})"), true},
      {"entrance object with value", order_text(R"(,"entrance":{"x_max":1})"), false},
      {"entrance empty object", order_text(R"(,"entrance":{})"), false},
      {"entrance two keys", order_text(R"(,"entrance":{"x_max":null,"y_max":null})"), false},
      {"support null", order_text(R"(,"support":null)"), false},
      {"support full with percent", order_text(R"(,"support":{"mode":"full_base","minimum_area_percent":80})"), true},
      {"support partial missing percent", order_text(R"(,"support":{"mode":"partial_base"})"), false},
      {"support partial extra", order_text(R"(,"support":{"mode":"partial_base","minimum_area_percent":80,"note":1})"), false},
      {"support percent first", order_text(R"(,"support":{"minimum_area_percent":80,"mode":"partial_base"})"), true},
      {"support capital", order_text(R"(,"support":{"mode":"Partial_base","minimum_area_percent":80})"), false},
      {"support mode number", order_text(R"(,"support":{"mode":2})"), false},
      {"support 256", order_text(R"(,"support":{"mode":"partial_base","minimum_area_percent":256})"), false},
      {"support -1", order_text(R"(,"support":{"mode":"partial_base","minimum_area_percent":-1})"), false},
      {"support 80.5", order_text(R"(,"support":{"mode":"partial_base","minimum_area_percent":80.5})"), false},
      {"support 30 reads", order_text(R"(,"support":{"mode":"partial_base","minimum_area_percent":30})"), true},
      {"support array partial", order_text(R"(,"support":["partial_base",75])"), true},
      {"support array none", order_text(R"(,"support":["none"])"), true},
      {"support array none extra", order_text(R"(,"support":["none",1])"), false},
      {"support text", order_text(R"(,"support":"full_base")"), false},
      {"support mode twice", order_text(R"(,"support":{"mode":"none","mode":"none"})"), false},
      {"unknown key", order_text(R"(,"comment":"x")"), false},
      {"capital Unit", order_text(R"(,"Unit":"mm")"), false},
      {"key twice", order_text(R"(,"id":"again")"), false},
      {"no unit", R"({"schema_version":1,"problem_family":"box_3d","id":"p","items":[],"containers":[]})", false},
      {"no schema", R"({"problem_family":"box_3d","unit":"mm","id":"p","items":[],"containers":[]})", false},
      {"no items", R"({"schema_version":1,"problem_family":"box_3d","unit":"mm","id":"p","containers":[]})", false},
      {"sheet family reads", R"({"schema_version":2,"problem_family":"sheet_2d","unit":"in","id":"p","items":[],"containers":[]})", true},
      {"schema too wide", R"({"schema_version":4294967296,"problem_family":"box_3d","unit":"mm","id":"p","items":[],"containers":[]})", false},
      {"quantity max", order_text("", item_with("quantity", "18446744073709551615")), true},
      {"quantity -1", order_text("", item_with("quantity", "-1")), false},
      {"quantity 1.5", order_text("", item_with("quantity", "1.5")), false},
      {"quantity 1e3", order_text("", item_with("quantity", "1e3")), false},
      {"quantity text", order_text("", item_with("quantity", "\"4\"")), false},
      {"orientation XYZ", order_text("", item_with("orientations", R"(["XYZ"])")), false},
      {"orientation xy", order_text("", item_with("orientations", R"(["xy"])")), false},
      {"orientation twice", order_text("", item_with("orientations", R"(["xyz","xyz"])")), true},
      {"orientation empty", order_text("", item_with("orientations", "[]")), true},
      {"item unknown key", order_text("", R"({"id":"a","label":"A","x":1,"dimensions":[1,1,1],"quantity":2,"weight_grams":1,"orientations":[]})"), false},
      {"dimensions unknown key", order_text("", item_with("dimensions", R"({"x":1,"y":1,"z":1,"w":1})")), false},
      {"dimensions array", order_text("", dims_array_item), true},
      {"dimensions two", order_text("", two_dims), false},
      {"array form", R"([1,"box_3d","mm","p",null,{"mode":"none"},[],[]])", true},
      {"array form short", R"([1,"box_3d","mm","p",null,{"mode":"none"},[]])", false},
      {"trailing text", order_text() + " x", false},
      {"trailing white space", order_text() + " \n\t\r", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto text = read_box_project_json(row.text);
    // The reader's message is fetched just for a refused text, since a successful read has no
    // error to ask for.
    EXPECT_EQ(text.has_value(), row.reads) << (text ? std::string() : text.error().message());
    // The value reader applies the same rules (a repeated key cannot exist in a value tree).
    auto tree = platform::parse_json_value(row.text);
    // The row's name decides this: a name containing "twice" gets the text pass alone, and that
    // covers `orientation twice` as well. Texts that do not parse as JSON stop here too.
    if (!tree || std::string_view(row.name).find("twice") != std::string_view::npos) continue;
    auto value = read_box_project_value(std::move(*tree));
    EXPECT_EQ(value.has_value(), row.reads) << (value ? std::string() : value.error().message());
    // Agreement on the verdict is not enough: when both readers accept, they must also build equal
    // projects.
    if (text && value) EXPECT_EQ(*text, *value);
  }
}

// Spelling out a default leaves no trace in the written text, and the alternative spellings of
// support and orientation end up as the same values as the usual ones.
TEST(BoxProjectJson, DefaultsAreWrittenWithoutTheirKeys) {
  // The percent is accepted beside `full_base` but not kept: the text written back equals the
  // plain order, with neither key in it.
  auto p = read_box_project_json(order_text(R"(,"entrance":null,"support":{"mode":"full_base","minimum_area_percent":80})"));
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(write_box_project_json(*p), order_text());
  // In the array form the mode comes first and the percent second.
  auto q = read_box_project_json(order_text(R"(,"support":["partial_base",75])"));
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(q->support, (SupportPolicy{SupportMode::partial_base, 75}));
  // An orientation may be a string or an object whose one key holds null, and both kinds can share
  // a list. Order and repeats are kept, so `xyz` comes back twice.
  auto orient = read_box_project_json(order_text("", R"({"id":"a","label":"A","dimensions":[4,3,2],"quantity":1,"weight_grams":1,"orientations":[{"yxz":null},"xyz","xyz"]})"));
  ASSERT_TRUE(orient.has_value());
  EXPECT_EQ(orient->items[0].orientations,
            (std::vector<BoxOrientation>{BoxOrientation::yxz, BoxOrientation::xyz, BoxOrientation::xyz}));
}

// Fixes the exact wording of refusals, and with it the order of the checks: where a text has more
// than one fault, the message shows which one is found first.
TEST(BoxProjectJson, SupportReaderMessages) {
  struct Row {
    const char* name;
    const char* json;
    const char* message;
  };
  // The mode is judged before the other members, so `Full_base` is reported although the percent
  // beside it is a string. In the array form the length counts what follows the mode, hence
  // `["partial_base"]` is reported as length 0. An empty array is treated like an object without a
  // mode.
  const Row rows[] = {
      {"partial no percent", R"({"mode":"partial_base"})", "missing field `minimum_area_percent`"},
      {"partial extra", R"({"mode":"partial_base","note":1,"minimum_area_percent":80})",
       "unknown field `note`, expected `minimum_area_percent`"},
      {"percent too large", R"({"mode":"partial_base","minimum_area_percent":300})",
       "invalid value: integer `300`, expected u8"},
      {"capital tag before faulty members", R"({"mode":"Full_base","minimum_area_percent":"x"})",
       "unknown variant `Full_base`, expected one of `full_base`, `none`, `partial_base`"},
      {"array partial alone", R"(["partial_base"])",
       "invalid length 0, expected struct variant SupportPolicy::PartialBase with 1 element"},
      {"text", R"("full_base")", "invalid type: string \"full_base\", expected internally tagged enum SupportPolicy"},
      {"no mode", R"({"minimum_area_percent":80})", "missing field `mode`"},
      {"empty array", R"([])", "missing field `mode`"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The parse result is dereferenced unchecked, so each row has to be well-formed JSON, however
    // wrong it is as a policy.
    auto value = read_support_policy_value(*platform::parse_json_value(row.json));
    // An assertion rather than an expectation, because the next line asks for an error that exists
    // just after a refusal. A failure here ends the whole test, including the rows still to come.
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(value.error().message(), row.message);
    auto text = read_support_policy_json(row.json);
    ASSERT_FALSE(text.has_value());
    // The text reader is compared through `reason()`, where the value reader used `message()`; the
    // wording itself must be the same.
    EXPECT_EQ(text.error().reason(), row.message);
  }
}

// A hand-filled result with one of two requested boxes packed. The figures are literals, not
// computed from a project: one 400 x 300 x 200 box is 24000000, which leaves 976000000 of
// 1000000000 unused and gives 24000 parts per million.
BoxResult sample_result(bool with_entrance) {
  BoxResult r;
  r.schema_version = 1;
  r.problem_family = "box_3d";
  r.project_id = "p1";
  r.algorithm = "extreme_points";
  r.complete = false;
  r.containers.push_back(PackedContainer{"c", 0, {Placement{{"a", 0}, BoxOrientation::yzx, {0, 300, 0}}}});
  r.unplaced.push_back({"a", 1});
  // With an entrance the free volume is a present zero, not an empty optional. This lets the tests
  // tell "zero" from "absent", which a writer testing for a nonzero value would mix up.
  r.metrics = PackingMetrics{1, 2, 1, 5, 24000000, 1000000000, 976000000, 800000000,
                             with_entrance ? std::optional<std::uint64_t>(0) : std::nullopt, 24000000, 1000, 24000};
  r.validation = Validation{true, {}};
  return r;
}

// Checks the writer against a literal text, then reads the result back both from text and from a
// value tree.
TEST(BoxResultJson, GoldenAndRoundTrips) {
  const BoxResult r = sample_result(false);
  // The metrics carry no `entrance_free_volume` key, because the sample was made without an
  // entrance.
  const std::string golden =
      R"({"schema_version":1,"problem_family":"box_3d","project_id":"p1","algorithm":"extreme_points","complete":false,)"
      R"("containers":[{"container_id":"c","copy_index":0,"placements":[{"item":{"item_id":"a","copy_index":0},"orientation":"yzx","origin":{"x":0,"y":300,"z":0}}]}],)"
      R"("unplaced":[{"item_id":"a","copy_index":1}],)"
      R"("metrics":{"packed_items":1,"requested_items":2,"used_containers":1,"cost_micros":5,"packed_volume":24000000,"container_volume":1000000000,"unused_volume":976000000,"guaranteed_free_volume":800000000,"occupied_extent_volume":24000000,"packed_weight_grams":1000,"utilization_ppm":24000},)"
      R"("validation":{"valid":true,"errors":[]}})";
  EXPECT_EQ(write_box_result_json(r), golden);
  auto back = read_box_result_json(golden);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, r);
  auto from_value = read_box_result_value(box_result_to_json_value(r));
  ASSERT_TRUE(from_value.has_value());
  EXPECT_EQ(*from_value, r);
  // The first 40 characters are enough to show the sorted keys: they end right after `"complete"`,
  // whereas the text writer opens with `schema_version`.
  EXPECT_EQ(platform::json_value_text(box_result_to_json_value(r)).substr(0, 40), R"({"algorithm":"extreme_points","complete")");
  const BoxResult e = sample_result(true);
  // A present zero is written, and its place is directly after `guaranteed_free_volume`.
  EXPECT_NE(write_box_result_json(e).find(R"("guaranteed_free_volume":800000000,"entrance_free_volume":0,)"),
            std::string::npos);
  auto eback = read_box_result_json(write_box_result_json(e));
  ASSERT_TRUE(eback.has_value());
  EXPECT_EQ(*eback, e);
}

// Each row is the golden text with one edit, or a positional array. Unlike the project table, this
// one goes through the text reader alone.
TEST(BoxResultJson, ReaderTable) {
  const std::string good = write_box_result_json(sample_result(false));
  // Replaces the first match. A `from` that no longer occurs makes `std::string::replace` throw,
  // so a change to the golden text cannot quietly turn a row back into the unedited text.
  auto replace = [&](std::string_view from, std::string_view to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  struct Row {
    const char* name;
    std::string text;
    bool reads;
  };
  // `"copy_index":1}` matches the unplaced box, as the other copy indexes are 0. The `metrics
  // null` row measures the whole member, from its key up to the comma before `validation`. A null
  // entrance volume reads, but it still counts as the key's one appearance, so a second one is
  // refused.
  const Row rows[] = {
      {"golden", good, true},
      {"no validation", replace(R"(,"validation":{"valid":true,"errors":[]})", ""), false},
      {"extra member", replace(R"("complete":false,)", R"("complete":false,"note":1,)"), false},
      {"metrics null", replace(good.substr(good.find(R"("metrics":)"), good.find(R"(,"validation")") - good.find(R"("metrics":)")), R"("metrics":null)"), false},
      {"schema 2", replace(R"("schema_version":1)", R"("schema_version":2)"), true},
      {"sheet family", replace(R"("box_3d")", R"("sheet_2d")"), true},
      {"schema too wide", replace(R"("schema_version":1)", R"("schema_version":4294967296)"), false},
      {"copy -1", replace(R"("copy_index":1})", R"("copy_index":-1})"), false},
      {"copy 1.5", replace(R"("copy_index":1})", R"("copy_index":1.5})"), false},
      {"bad orientation", replace(R"("yzx")", R"("YZX")"), false},
      {"entrance null", replace(R"("guaranteed_free_volume":800000000,)", R"("guaranteed_free_volume":800000000,"entrance_free_volume":null,)"), true},
      {"metrics extra key", replace(R"("utilization_ppm":24000})", R"("utilization_ppm":24000,"x":1})"), false},
      {"metrics missing", replace(R"(,"utilization_ppm":24000)", ""), false},
      {"metrics text number", replace(R"("packed_volume":24000000)", R"("packed_volume":"5")"), false},
      {"metrics 3.0", replace(R"("packed_items":1,)", R"("packed_items":3.0,)"), false},
      {"metrics max", replace(R"("packed_volume":24000000)", R"("packed_volume":18446744073709551615)"), true},
      {"entrance twice after null", replace(R"("guaranteed_free_volume":800000000,)", R"("guaranteed_free_volume":800000000,"entrance_free_volume":null,"entrance_free_volume":1,)"), false},
      {"positional", R"([1,"box_3d","p","x",true,[],[],[1,2,1,5,10,20,10,0,null,10,7,500000],[true,[]]])", true},
      {"positional eight", R"([1,"box_3d","p","x",true,[],[],[1,2,1,5,10,20,10,0,null,10,7,500000]])", false},
      {"metrics positional short", R"([1,"box_3d","p","x",true,[],[],[1,2,1,5,10,20,10,0,null,10,7],[true,[]]])", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = read_box_result_json(row.text);
    EXPECT_EQ(r.has_value(), row.reads) << (r ? std::string() : r.error().message());
  }
  // Index 17, counted from zero, is the row named `positional`. A row inserted above it shifts the
  // index, and this check would then read another text.
  auto positional = read_box_result_json(rows[17].text);
  ASSERT_TRUE(positional.has_value());
  // In the positional metrics the null holds the ninth place. It cannot be dropped, since the row
  // with eleven values is refused.
  EXPECT_FALSE(positional->metrics.entrance_free_volume.has_value());
  EXPECT_EQ(positional->metrics.utilization_ppm, 500000u);
}

// Both results are for project `p1` while the project itself is `order-1`. The round trips below
// still succeed, so reading does not match the ids against each other.
PackingOutput sample_output() {
  PackingOutput o;
  o.project = two_box_order();
  o.baseline = sample_result(true);
  o.refined = sample_result(true);
  o.profile = SolveProfile::standard;
  o.seed = 7;
  // The progress, seed and run time are repeated as literals in the positional text and in the
  // text edits of the tests below, so they have to change together.
  o.progress = {3, 2, 1};
  o.runtime_ms = 12;
  // Set to true to differ from the flags written as false. `search` and `time_limit_reached` stay
  // at their defaults, which the tests rely on when they remove those keys.
  o.primary_objective_certified = true;
  return o;
}

// Writes a job, then cuts its text down to see which members may be missing when it is read again.
TEST(BoxJobResultJson, OptionalMembersAndGolden) {
  BoxJobResult job{sample_output(), std::nullopt, std::nullopt};
  const std::string text = write_box_job_result_json(job);
  // Empty optionals are written as null rather than left out, and they close the text.
  EXPECT_TRUE(text.ends_with(R"(,"tree_packer":null,"tree_packer_error":null})"));
  // Diagnostics at their defaults are written in full. The two closing braces at the end show that
  // `search` is the last member of the output, which the cut further down depends on.
  EXPECT_NE(text.find(
                R"("search":{"native_calls":0,"native_modes":[0,0,0,0,0,0],"native_max_width":0,"native_expanded_nodes":0,"native_children":0,"native_support_rejections":0,"native_candidates":0,"native_improvements":0,"native_errors":[],"native_runtime_ms":0,"recombined_layouts":0,"completed_profile_stages":0,"stage_metrics":[],"operator_family_evaluations":{},"iterations":0,"kicks":0,"repair_calls":0,"recombination_calls":0,"learning_order_changes":0,"learning_key_entries":0,"distinct_layouts":0,"seed_decodes":0,"local_decodes":0}})"),
            std::string::npos);
  auto back = read_box_job_result_json(text);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, job);

  // Without `search` and `time_limit_reached`, with an unknown key: defaults, and the key is gone.
  std::string out = text.substr(std::string_view(R"({"output":)").size());
  // With the wrapper key and the two trailing members gone, the output object is left on its own,
  // closing brace included.
  out = out.substr(0, out.find(R"(,"tree_packer":null)"));
  std::string trimmed = out;
  // The flag gives way to an unknown key whose value is nested, so the reader has to skip a whole
  // subtree and not just a single token.
  trimmed.replace(trimmed.find(R"("time_limit_reached":false,)"), std::string_view(R"("time_limit_reached":false,)").size(), R"("extra":{"a":[1]},)");
  // Cutting at `search` also takes away the object's own closing brace, which is put back here.
  trimmed = trimmed.substr(0, trimmed.find(R"(,"search":)")) + "}";
  auto output = read_packing_output_json(trimmed);
  ASSERT_TRUE(output.has_value()) << output.error().message();
  EXPECT_EQ(*output, job.output);
  auto only = read_box_job_result_json(R"({"output":)" + trimmed + "}");
  ASSERT_TRUE(only.has_value());
  // Writing restores what was trimmed: the defaults and the two nulls come back, and the unknown
  // key does not.
  EXPECT_EQ(write_box_job_result_json(*only), text);
  // `output` itself has no default, unlike the two members beside it.
  EXPECT_FALSE(read_box_job_result_json(R"({"tree_packer":null})").has_value());
  // The certified flag is required, although `time_limit_reached`, also a flag, may be missing.
  std::string no_cert = trimmed;
  no_cert.replace(no_cert.find(R"(,"primary_objective_certified":true)"), std::string_view(R"(,"primary_objective_certified":true)").size(), "");
  EXPECT_FALSE(read_packing_output_json(no_cert).has_value());
  std::string quick = trimmed;
  // 10 is the length of `"standard"` with its quotes. The lengths given to `replace` in these
  // edits must match the text searched for.
  quick.replace(quick.find(R"("standard")"), 10, R"("Quick")");
  EXPECT_FALSE(read_packing_output_json(quick).has_value());
  std::string fraction = trimmed;
  fraction.replace(fraction.find(R"("runtime_ms":12)"), 15, R"("runtime_ms":12.5)");
  EXPECT_FALSE(read_packing_output_json(fraction).has_value());
}

// Covers the smaller records inside an output, where unknown keys are skipped but lengths and
// nested metrics stay strict, and then the output written as an array.
TEST(BoxJobResultJson, ProgressDiagnosticsAndPositionalForms) {
  // All three counters are required; the next line shows that an extra key does no harm.
  EXPECT_FALSE(read_packing_progress_json(R"({"decoder_evaluations":1,"feasible_evaluations":1})").has_value());
  EXPECT_TRUE(read_packing_progress_json(R"({"decoder_evaluations":1,"feasible_evaluations":1,"cache_hits":0,"x":2})").has_value());
  // The list must hold exactly six entries: five and seven are both refused.
  EXPECT_FALSE(read_packing_search_diagnostics_json(R"({"native_modes":[0,0,0,0,0]})").has_value());
  EXPECT_FALSE(read_packing_search_diagnostics_json(R"({"native_modes":[0,0,0,0,0,0,0]})").has_value());
  // Null does not stand for an empty list, nor, in the next check, for default diagnostics.
  EXPECT_FALSE(read_packing_search_diagnostics_json(R"({"stage_metrics":null})").has_value());
  EXPECT_FALSE(read_packing_search_diagnostics_json("null").has_value());
  auto skipped = read_packing_search_diagnostics_json(R"({"other":{"deep":[{}]},"kicks":4})");
  ASSERT_TRUE(skipped.has_value());
  EXPECT_EQ(skipped->kicks, 4u);
  // The extra `x` sits inside a metrics record, which refuses unknown keys even though the
  // diagnostics around it skip them. The absent entrance volume is not the cause, as that key is
  // optional.
  EXPECT_FALSE(read_packing_search_diagnostics_json(
                   R"({"stage_metrics":[{"packed_items":1,"requested_items":2,"used_containers":1,"cost_micros":5,"packed_volume":10,"container_volume":20,"unused_volume":10,"guaranteed_free_volume":0,"occupied_extent_volume":10,"packed_weight_grams":7,"utilization_ppm":500000,"x":1}]})")
                   .has_value());
  PackingSearchDiagnostics d;
  // Given out of order on purpose. The text must list the names by character code, which puts
  // capitals first, so `lower` comes last.
  d.operator_family_evaluations = {{"Seed", 2}, {"Guided", 1}, {"Exact", 5}, {"Adapter(3)", 4}, {"lower", 9}};
  d.native_errors = {"say \"hi\" \\ now"};
  std::string text;
  platform::JsonWriter w(text);
  // The function writes a key together with its value, so it needs an open object around it.
  w.begin_object();
  write_packing_search_diagnostics_json(w, d);
  w.end_object();
  // The raw string has its own delimiter because `Adapter(3)"` contains the pair of characters
  // that would end a plain one.
  EXPECT_NE(text.find(R"x("operator_family_evaluations":{"Adapter(3)":4,"Exact":5,"Guided":1,"Seed":2,"lower":9})x"),
            std::string::npos);
  EXPECT_NE(text.find(R"("native_errors":["say \"hi\" \\ now"])"), std::string::npos);
  // Drops the ten characters of `{"search":` and the final brace, eleven in all, to leave the bare
  // diagnostics object.
  auto back = read_packing_search_diagnostics_json(text.substr(10, text.size() - 11));
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, d);

  // A positional output: thirteen values read with the default diagnostics, twelve do not.
  const PackingOutput o = sample_output();
  // Twelve values, left unclosed so that the thirteenth can be added. The project and results keep
  // their keyed form inside the array, and the numbers repeat those of `sample_output`.
  std::string pos = "[" + write_box_project_json(o.project) + "," + write_box_result_json(o.baseline) + "," +
                    write_box_result_json(o.refined) + R"(,"standard",7,[3,2,1],0,0,12,false,false,false)";
  EXPECT_FALSE(read_packing_output_json(pos + "]").has_value());
  // The last value is the certified flag, required here just as it is in the keyed form.
  auto thirteen = read_packing_output_json(pos + ",true]");
  ASSERT_TRUE(thirteen.has_value()) << thirteen.error().message();
  EXPECT_EQ(*thirteen, o);
}

// Covers a record that may be null as a whole, with some members that have defaults and others
// that do not.
TEST(BoxExternalRunJson, DefaultsUnknownKeysAndArrays) {
  const std::string result = write_box_result_json(sample_result(false));
  // Two layers are at work: the read succeeds, and the optional inside it is empty. Null is a
  // valid "no run", not an error.
  EXPECT_FALSE(read_box_external_run_json("null")->has_value());
  // Leaves out `time_limit_reached`, `native_objective` and `optimization_mode`, and adds an
  // unknown key with a nested value.
  const std::string base = R"({"result":)" + result +
                           R"(,"runtime_ms":5,"time_limit_seconds":60,"upstream_commit":"u","executable_sha256":"e","certificate_sha256":"","support_semantics":"s","extra":[1,{"a":2}]})";
  auto run = read_box_external_run_json(base);
  ASSERT_TRUE(run.has_value()) << run.error().message();
  // The check before this one covers the read, this one the run itself; both must hold before the
  // double dereference below.
  ASSERT_TRUE(run->has_value());
  EXPECT_FALSE((*run)->time_limit_reached);
  EXPECT_EQ((*run)->native_objective, "");
  // The writer fills in the three missing members with their defaults and drops `extra`.
  EXPECT_EQ(write_box_external_run_json(**run),
            R"({"result":)" + result +
                R"(,"runtime_ms":5,"time_limit_seconds":60,"time_limit_reached":false,"upstream_commit":"u","executable_sha256":"e","certificate_sha256":"","support_semantics":"s","native_objective":"","optimization_mode":""})");
  std::string twice = base;
  // Skipping unknown keys does not extend to repeats: a known key given twice is refused, even
  // with equal values.
  twice.replace(twice.find(R"("runtime_ms":5)"), 14, R"("runtime_ms":5,"runtime_ms":5)");
  EXPECT_FALSE(read_box_external_run_json(twice).has_value());
  std::string no_semantics = base;
  // `support_semantics` has no default, unlike the two strings that follow it in the written text.
  no_semantics.replace(no_semantics.find(R"(,"support_semantics":"s")"), 24, "");
  EXPECT_FALSE(read_box_external_run_json(no_semantics).has_value());
  // The first eight members in order. Here `time_limit_reached` must be given, as it stands
  // between other values; just the last two can be left off.
  const std::string arr8 = "[" + result + R"(,5,60,false,"u","e","c","s")";
  EXPECT_TRUE(read_box_external_run_json(arr8 + "]").has_value());
  EXPECT_TRUE(read_box_external_run_json(arr8 + R"(,"o","m"])").has_value());
  // Eleven values are one too many, and the three in the next check are too few.
  EXPECT_FALSE(read_box_external_run_json(arr8 + R"(,"o","m","x"])").has_value());
  EXPECT_FALSE(read_box_external_run_json("[" + result + ",5,60]").has_value());
  // The result nested in the run's value tree has the same form as a result on its own, so the
  // ordinary result reader takes it.
  auto tree = read_box_result_value(box_external_run_to_json_value(**run)["result"]);
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ(*tree, sample_result(false));
}

}  // namespace
}  // namespace box_test
