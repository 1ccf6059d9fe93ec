// The box commands through the real server: strict decoding of orders and Random Factory
// options, saving and listing, a box job with its comparison from submission to its result and
// SVG export, the watch, and the commands' own failure texts.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../support/shell_fixture.hpp"
#include "../support/stream.hpp"
#include "nesting_service/jobs/box_service.hpp"

namespace desktop_test {
namespace {

using namespace std::chrono_literals;

// Two box types, two container types, an entrance and partial-base support.
constexpr const char* kOrder =
    R"({"schema_version":1,"problem_family":"box_3d","unit":"mm","id":"b1","entrance":"x_max",)"
    R"("support":{"mode":"partial_base","minimum_area_percent":60},)"
    R"("items":[{"id":"a","label":"Carton","dimensions":{"x":400,"y":300,"z":200},"quantity":6,"weight_grams":1000,"orientations":["xyz","yxz"]},)"
    R"({"id":"c","label":"Cube","dimensions":{"x":250,"y":250,"z":250},"quantity":4,"weight_grams":500,"orientations":["xyz"]}],)"
    R"("containers":[{"id":"box","dimensions":{"x":1000,"y":1000,"z":1000},"quantity":1,"cost_micros":1000000,"max_weight_grams":1000000},)"
    R"({"id":"long","dimensions":{"x":1200,"y":800,"z":900},"quantity":2,"cost_micros":800000,"max_weight_grams":1000000}]})";

// Each test runs against its own box service, put into the state that the already started server
// reads. The service must be in place before the first box command and must be closed before the
// base fixture takes the state down.
class BoxCommandsTest : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    // Stays empty unless the build names the executable. The service starts either way, so the
    // tests below demand an external packing only under the same macro.
    std::optional<nesting_service::storage::TreePackerRuntime> runtime;
#ifdef TREEPACKER_BOX_EXE
    runtime = nesting_service::storage::TreePackerRuntime{TREEPACKER_BOX_EXE, dir_.path() / "box-comparisons", {}};
#endif
    // Two workers are asked for here, and the job test reads the same 2 back through the health
    // command.
    auto box = nesting_service::jobs::box_service_start(state_->database, 2, runtime,
                                                        nesting_service::jobs::baseline_box_solver());
    // A failed start must end SetUp here, because the lines below dereference the result.
    ASSERT_TRUE(box.has_value()) << box.error();
    // The server is running by now, so the service and the two values describing it change
    // together under the exclusive lock, which is held until SetUp returns.
    std::unique_lock writing(state_change_);
    state_->box = std::move(*box);
    // Read through the state, since the local pointer was moved from on the line above.
    state_->box_solver_workers = state_->box->worker_count();
    state_->tree_packer_box_available = state_->box->tree_packer_available;
  }
  // The test framework calls TearDown even after a fatal failure in SetUp, so both the state and
  // the service may be absent here. The service is closed first, while the database it was started
  // on still exists.
  void TearDown() override {
    if (state_ && state_->box) state_->box->frame->close_and_join();
    ShellFixture::TearDown();
  }
  std::string wait_finished(const std::string& id) { return wait_job_finished("get_box_job", id, 800); }
};

TEST_F(BoxCommandsTest, OrdersAreDecodedStrictlySavedValidatedAndListed) {
  // Starting from an empty list is what makes the exact count of two further down meaningful.
  EXPECT_EQ(ok("list_box_projects", "{}"), "[]");
  // Without support and with a null entrance: full base, no entrance, both left out of the reply.
  auto plain = nlohmann::json::parse(kOrder);
  plain.erase("support");
  plain["entrance"] = nullptr;
  plain["id"] = "plain";
  // The reply to a save is the order as it was decoded, so optional parts that were left out or
  // null can be checked on it directly.
  const auto saved = nlohmann::json::parse(ok("save_box_project", nlohmann::json{{"project", plain}}.dump()));
  EXPECT_FALSE(saved.contains("support"));
  EXPECT_FALSE(saved.contains("entrance"));
  const auto saved_full = nlohmann::json::parse(ok("save_box_project", std::string(R"({"project":)") + kOrder + "}"));
  EXPECT_EQ(saved_full["support"]["minimum_area_percent"], 60);
  // Both sides are parsed, so this compares content and not key order or spacing.
  EXPECT_EQ(nlohmann::json::parse(ok("get_box_project", R"({"id":"b1"})")), saved_full);
  const auto listed = nlohmann::json::parse(ok("list_box_projects", "{}"));
  ASSERT_EQ(listed.size(), 2u);
  // The order b1 was saved last and also has the lower id, so this check alone does not tell which
  // of the two decides the listing.
  EXPECT_EQ(listed[0]["id"], "b1");

  // A row applies one change to a valid order and gives the start of the expected failure. The
  // rest of the text is left open.
  struct Refusal {
    const char* name;
    std::function<void(nlohmann::json&)> change;
    const char* starts;
  };
  // The first six rows fail while the argument is decoded, and an unknown key deep inside an item
  // or container is still reported under `project`. A schema of -1 is an integer out of range,
  // hence "invalid value", while 1.5 is no integer at all, hence "invalid type". The last row
  // decodes well and is refused by validation, so its text begins differently.
  const Refusal refusals[] = {
      {"extra key", [](nlohmann::json& p) { p["colour"] = "red"; }, "invalid args `project` for command `save_box_project`: unknown field `colour`"},
      {"extra item key", [](nlohmann::json& p) { p["items"][0]["colour"] = 1; }, "invalid args `project` for command `save_box_project`: unknown field `colour`"},
      {"extra container key", [](nlohmann::json& p) { p["containers"][0]["colour"] = 1; }, "invalid args `project` for command `save_box_project`: unknown field `colour`"},
      {"extra dimension", [](nlohmann::json& p) { p["items"][0]["dimensions"]["w"] = 1; }, "invalid args `project` for command `save_box_project`: unknown field `w`"},
      {"negative schema", [](nlohmann::json& p) { p["schema_version"] = -1; }, "invalid args `project` for command `save_box_project`: invalid value"},
      {"fractional schema", [](nlohmann::json& p) { p["schema_version"] = 1.5; }, "invalid args `project` for command `save_box_project`: invalid type"},
      {"wrong family", [](nlohmann::json& p) { p["problem_family"] = "sheet_2d"; }, "invalid project: "},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    // Parsed afresh for each row so that changes do not add up. All rows share the id "refused",
    // so one lookup after the loop shows that none of them was stored.
    auto p = nlohmann::json::parse(kOrder);
    p["id"] = "refused";
    r.change(p);
    const std::string text = failure("save_box_project", nlohmann::json{{"project", p}}.dump());
    EXPECT_TRUE(text.starts_with(r.starts)) << text;
  }
  EXPECT_EQ(failure("get_box_project", R"({"id":"refused"})"), "project not found: refused");
  // The order as the array of its eight values.
  auto as_array = nlohmann::json::array();
  // Position alone tells the values apart in the array form, so the keys are spelled out in
  // decoding order. Iterating over the parsed object would give them alphabetically, with
  // containers first.
  for (const char* key : {"schema_version", "problem_family", "unit", "id", "entrance", "support", "items", "containers"}) {
    as_array.push_back(saved_full[key]);
  }
  // Index 3 is the id: schema_version, problem_family and unit take 0 to 2.
  as_array[3] = "b-array";
  EXPECT_EQ(nlohmann::json::parse(ok("save_box_project", nlohmann::json{{"project", as_array}}.dump()))["id"], "b-array");
  EXPECT_EQ(failure("save_box_project", "{}"), "command save_box_project missing required key project");
}

TEST_F(BoxCommandsTest, TheRandomFactoryDecodesItsOptionsAndStoresNothing) {
  // Kept for the comparison with the array form below, which must give an equal project from the
  // same seed, count and container.
  const auto legacy = nlohmann::json::parse(
      ok("generate_box_random_project", R"({"options":{"seed":4,"item_count":5,"container":{"x":1200,"y":800,"z":1000}}})"));
  EXPECT_EQ(legacy["items"].size(), 5u);  // one type per box: the legacy scenario
  for (const char* scenario : {"mixed", "repeated", "small_parcels"}) {
    SCOPED_TRACE(scenario);
    const auto generated = nlohmann::json::parse(ok(
        "generate_box_random_project", std::string(R"({"options":{"seed":4,"item_count":40,"container":{"x":1200,"y":800,"z":1000},"scenario":")") +
                                           scenario + R"(","type_count":4,"entrance":"y_min"}})"));
    EXPECT_EQ(generated["entrance"], "y_min");
    // The type count is tested as an upper limit: 40 boxes may fall into fewer than four types,
    // but not into more.
    EXPECT_LE(generated["items"].size(), 4u);
  }
  // The options as an array of their first values, the rest taking their defaults.
  EXPECT_EQ(nlohmann::json::parse(ok("generate_box_random_project", R"({"options":[4,5,{"x":1200,"y":800,"z":1000}]})")),
            legacy);
  // Five generations have succeeded by now, and none of them left a project behind.
  EXPECT_EQ(ok("list_box_projects", "{}"), "[]");
  // The seed is 2^32, one above the largest unsigned 32-bit value, so it is refused in decoding
  // and not wrapped to 0.
  EXPECT_TRUE(failure("generate_box_random_project",
                      R"({"options":{"seed":4294967296,"item_count":5,"container":{"x":1200,"y":800,"z":1000}}})")
                  .starts_with("invalid args `options` for command `generate_box_random_project`: invalid value"));
  EXPECT_TRUE(failure("generate_box_random_project",
                      R"({"options":{"seed":1,"item_count":5,"container":{"x":1200,"y":800,"z":1000},"size":2}})")
                  .starts_with("invalid args `options` for command `generate_box_random_project`: unknown field `size`"));
  // A count of 0 is a well-formed number and passes decoding. The generator refuses it, so the
  // text has no "invalid args" prefix.
  EXPECT_EQ(failure("generate_box_random_project", R"({"options":{"seed":1,"item_count":0,"container":{"x":1200,"y":800,"z":1000}}})"),
            "Random Factory requires a positive exact integer box count and container dimensions of 100..20000 mm");
}

TEST_F(BoxCommandsTest, AJobWithItsComparisonRunsToItsResultAndExportsAsSvg) {
  ok("save_box_project", std::string(R"({"project":)") + kOrder + "}");
  // The stream is opened before the watch is requested and has the same channel id, so the events
  // have a reader from the start.
  Stream stream(shell_->port(), "box-watch", page_headers(), *shell_->channels());
  // A null time limit is accepted like a missing one: the second submission below leaves out both
  // the limit and the comparison flag.
  const auto submitted = nlohmann::json::parse(
      ok("submit_box_job", R"({"projectId":"b1","profile":"quick","seed":3,"compareTreePacker":true,"timeLimitSeconds":null})"));
  EXPECT_EQ(submitted["status"], "queued");
  const std::string id = submitted["id"];
  EXPECT_TRUE(id.starts_with("box-")) << id;
  ok("watch_box_job", R"({"id":")" + id + R"(","onEvent":"__CHANNEL__:box-watch"})");
  // The thread ends with the stream, so the events are read only after the last one has arrived.
  stream.thread.join();
  const auto events = stream.events();
  // The watch may begin at any point of the job; it always sees its end.
  if (!events.empty()) EXPECT_EQ(events.back()["kind"], "completed") << stream.text;
  // This is the firm check of the outcome, as the event list may be empty when the job ended
  // before the watch began.
  EXPECT_EQ(wait_finished(id), "completed");

  const auto result = nlohmann::json::parse(ok("get_box_result", R"({"id":")" + id + R"("})"));
  std::vector<std::string> keys;
  for (const auto& [key, value] : result.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"output", "tree_packer", "tree_packer_error"}));  // sorted by nlohmann too
  // Parsing sorts the keys, so the order in which the reply writes them can be checked only on the
  // raw text.
  const std::string raw = ok("get_box_result", R"({"id":")" + id + R"("})");
  EXPECT_TRUE(raw.starts_with(R"({"output":{"project":)")) << raw.substr(0, 60);
  EXPECT_NE(raw.find(R"("progress":{"decoder_evaluations":)"), std::string::npos);
#ifdef TREEPACKER_BOX_EXE
  ASSERT_TRUE(result["tree_packer"].is_object()) << result["tree_packer_error"];
  EXPECT_TRUE(result["tree_packer_error"].is_null());
  EXPECT_EQ(result["tree_packer"]["optimization_mode"], "anytime / automatic portfolio");
#endif

  for (const char* algorithm : {"baseline", "refined"}) {
    SCOPED_TRACE(algorithm);
    // The reply is a JSON string holding the drawing, so it has to be parsed before its first
    // characters can be compared.
    const auto svg = nlohmann::json::parse(ok("export_box_svg", R"({"id":")" + id + R"(","algorithm":")" + algorithm + R"("})"));
    ASSERT_TRUE(svg.is_string());
    EXPECT_TRUE(svg.get<std::string>().starts_with("<svg") || svg.get<std::string>().starts_with("<?xml"));
  }
  // Algorithm names are matched with their case: "refined" was exported just above, "Refined" is
  // unknown.
  EXPECT_EQ(failure("export_box_svg", R"({"id":")" + id + R"(","algorithm":"Refined"})"), "Unknown packing algorithm");
  EXPECT_EQ(failure("cancel_box_job", R"({"id":")" + id + R"("})"), "job is already finished: " + id);
  const auto jobs = nlohmann::json::parse(ok("list_box_jobs", R"({"projectId":"b1"})"));
  // Exactly one job, because the second is submitted only after this check.
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0]["id"], id);
  EXPECT_EQ(jobs[0]["status"], "completed");

  // A job without a comparison: no external packing to export.
  const std::string plain = nlohmann::json::parse(ok("submit_box_job", R"({"projectId":"b1","profile":"quick","seed":4})"))["id"];
  EXPECT_EQ(wait_finished(plain), "completed");
  EXPECT_TRUE(nlohmann::json::parse(ok("get_box_result", R"({"id":")" + plain + R"("})"))["tree_packer"].is_null());
  // The name is a known one here, so the failure is about the absent packing and not about an
  // unknown algorithm.
  EXPECT_EQ(failure("export_box_svg", R"({"id":")" + plain + R"(","algorithm":"tree_packer"})"),
            "No validated external packing is available");
  // A finished job's watch answers its snapshot and ends the stream at once.
  Stream again(shell_->port(), "box-watch-2", page_headers(), *shell_->channels());
  // The channel is given by its bare id this time; the first watch used the prefixed form, and
  // both are accepted.
  EXPECT_EQ(nlohmann::json::parse(ok("watch_box_job", R"({"id":")" + plain + R"(","onEvent":"box-watch-2"})"))["status"],
            "completed");
  again.thread.join();
  // The snapshot came as the command's reply, so the stream carries no message, only its end.
  EXPECT_EQ(again.text, "event: end\ndata: null\n\n");

  const auto health = nlohmann::json::parse(ok("health", "{}"));
  EXPECT_EQ(health["box_solver_workers"], 2);
}

TEST_F(BoxCommandsTest, ArgumentAndServiceFailuresAreTheirTexts) {
  ok("save_box_project", std::string(R"({"project":)") + kOrder + "}");
  // Finding the text at position 0 means that the failure starts with it.
  EXPECT_EQ(failure("submit_box_job", R"({"projectId":"b1","profile":"quick","seed":1,"compareTreePacker":"yes"})")
                .rfind("invalid args `compareTreePacker` for command `submit_box_job`: invalid type", 0),
            0u);
  EXPECT_EQ(failure("submit_box_job", R"({"projectId":"b1","profile":"quick","seed":1,"timeLimitSeconds":-1})")
                .rfind("invalid args `timeLimitSeconds` for command `submit_box_job`", 0),
            0u);
  EXPECT_EQ(failure("submit_box_job", R"({"projectId":"b1","profile":"quick"})"),
            "command submit_box_job missing required key seed");
  // 86401 is one second over the limit. Unlike the -1 above it decodes as a valid number, and the
  // service refuses it afterwards.
  EXPECT_EQ(failure("submit_box_job", R"({"projectId":"b1","profile":"quick","seed":1,"timeLimitSeconds":86401})"),
            "invalid project: Time limit must be between 0 and 86400 seconds.");
  EXPECT_EQ(failure("submit_box_job", R"({"projectId":"nope","profile":"quick","seed":1})"), "project not found: nope");
  EXPECT_EQ(failure("list_box_jobs", R"({"projectId":"nope"})"), "project not found: nope");
  // A known project without jobs gives an empty list, an unknown one an error. It also shows that
  // the refused submissions above left no job behind.
  EXPECT_EQ(ok("list_box_jobs", R"({"projectId":"b1"})"), "[]");
  for (const char* command : {"get_box_job", "cancel_box_job", "get_box_result"}) {
    EXPECT_EQ(failure(command, R"({"id":"box-0"})"), "job not found: box-0") << command;
  }
  // Both the job and the algorithm are wrong, and the job is reported, so it is looked up first.
  EXPECT_EQ(failure("export_box_svg", R"({"id":"box-0","algorithm":"nope"})"), "job not found: box-0");
  Stream stream(shell_->port(), "w-box", page_headers(), *shell_->channels());
  EXPECT_EQ(failure("watch_box_job", R"({"id":"box-0","onEvent":"w-box"})"), "job not found: box-0");
  // The join returns only when the stream's thread has ended, so a refused watch that left its
  // stream open would hang the test here.
  stream.thread.join();
}

}  // namespace
}  // namespace desktop_test
