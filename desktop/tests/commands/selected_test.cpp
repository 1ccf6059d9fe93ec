// Selected-algorithm jobs over HTTP: a decoder job from submission to its drawing, the built
// tree-search executable on an order with two sheet types, cancellation of a running job, and
// the service's refusals as the page receives them.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "../../../platform/tests/storage_support/scoped_env.hpp"
#include "../support/shell_fixture.hpp"
#include "../support/stream.hpp"
#include "nesting_service/jobs/selected_service.hpp"
#include "nesting_service/storage/runtime_configuration.hpp"
#include "platform/sha256.hpp"

namespace desktop_test {
namespace {

using namespace std::chrono_literals;
namespace jobs = nesting_service::jobs;
namespace st = nesting_service::storage;

// The manifest of this product that trusts `exe` as its rectangle solver.
st::RuntimeManifest manifest_trusting(const fs::path& exe) {
  auto m = st::parse_runtime_manifest_text(
      R"({"schema_version":1,"product":"nesting_packing","target":"linux-x64","runtimes":{)"
      R"("rectangle":{"filename":"treepacker_rectangle","upstream_commit":"local","sha256":")" +
      platform::sha256_hex(read_text(exe)) + R"("}}})");
  EXPECT_TRUE(m.has_value()) << m.error();
  return m.value_or(st::RuntimeManifest{});
}

class SelectedCommandsTest : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    ok("save_project", R"({"project":)" + read_text(test_data("orders/small.json")) + "}");
    ok("save_project", R"({"project":)" + read_text(test_data("orders/two_sheets.json")) + "}");
  }
  void TearDown() override {
    if (state_ && state_->selected) state_->selected->frame->close_and_join();
    ShellFixture::TearDown();
  }

  // The service with the built solver, trusted by the process's own manifest; or with `exe`
  // and a manifest made for it.
  void start_selected(std::optional<fs::path> exe = std::nullopt) {
    nesting_service::jobs::SelectedServiceConfig config;
    config.work_dir = dir_.path() / "selected-solvers";
    std::optional<st::RuntimeManifest> manifest;
    if (exe) {
      config.rectangle_executable = *exe;
      manifest = manifest_trusting(*exe);
    } else {
      config.rectangle_executable = fs::path(TREEPACKER_RECTANGLE_EXE);
    }
    auto service = jobs::selected_service_start(state_->database, 1, config, manifest);
    ASSERT_TRUE(service.has_value()) << service.error();
    std::unique_lock changing(state_change_);
    state_->selected = *service;
    state_->tree_packer_rectangle = config.rectangle_executable;
  }

  static std::string request(const std::string& algorithm, const std::string& project = "p1",
                             const std::string& extra = {}) {
    return R"({"request":{"family":"rectangles","algorithm":")" + algorithm + R"(","project_id":")" + project +
           R"(","profile":"quick","seed":3)" + extra + "}}";
  }
  std::string submit(const std::string& algorithm, const std::string& project = "p1") {
    auto snapshot = nlohmann::json::parse(ok("submit_selected_job", request(algorithm, project)));
    EXPECT_EQ(snapshot["status"], "queued");
    return snapshot["id"].get<std::string>();
  }
  static std::string by_id(const std::string& id) { return R"({"id":")" + id + R"("})"; }
  nlohmann::json wait_finished(const std::string& id) {
    for (int i = 0; i < 600; ++i) {
      auto s = nlohmann::json::parse(ok("get_selected_job", by_id(id)));
      const auto status = s["status"].get<std::string>();
      if (status == "completed" || status == "cancelled" || status == "failed") return s;
      std::this_thread::sleep_for(25ms);
    }
    return {};
  }
};

TEST_F(SelectedCommandsTest, ADecoderJobFromSubmissionToItsDrawing) {
  start_selected();
  Stream stream(shell_->port(), "sel-1", page_headers(), *shell_->channels());
  const std::string id = submit("maxrects_bssf");
  EXPECT_TRUE(id.starts_with("selected-")) << id;
  const auto watched =
      nlohmann::json::parse(ok("watch_selected_job", R"({"id":")" + id + R"(","onEvent":"__CHANNEL__:sel-1"})"));
  EXPECT_EQ(watched["id"], id);
  stream.thread.join();
  if (watched["status"] == "completed") {
    // A small decoder job can finish before the watch arrives on a busy machine: the snapshot
    // is the answer and the stream ends at once, with no event.
    EXPECT_EQ(stream.text, "event: end\ndata: null\n\n");
  } else {
    const auto events = stream.events();
    std::vector<std::string> kinds;
    for (const auto& e : events) kinds.push_back(e["kind"].get<std::string>());
    // A watch may come after "started" was published; whatever arrives is in order and ends
    // with the terminal event.
    ASSERT_FALSE(kinds.empty()) << watched.dump() << "\n" << stream.text;
    EXPECT_EQ(kinds.back(), "completed");
    EXPECT_LE(kinds.size(), 2u);
    if (kinds.size() == 2) {
      EXPECT_EQ(kinds.front(), "started");
    }
    EXPECT_NE(stream.text.find("event: end\ndata: null\n\n"), std::string::npos);
  }

  const auto done = wait_finished(id);
  EXPECT_EQ(done["status"], "completed");
  EXPECT_EQ(done["decoder_evaluations"], 1);
  EXPECT_EQ(done["result_available"], true);

  // The result record: the ten keys in their order.
  const auto result = nlohmann::ordered_json::parse(ok("get_selected_result", by_id(id)));
  std::vector<std::string> keys;
  for (const auto& [k, v] : result.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"family", "profile", "seed", "algorithm", "project", "solution", "analysis",
                                            "runtime_ms", "decoder_evaluations", "external"}));
  EXPECT_EQ(result["algorithm"], "maxrects_bssf");
  EXPECT_EQ(result["seed"], 3);
  EXPECT_EQ(result["project"]["id"], "p1");
  EXPECT_TRUE(result["external"].is_null());
  EXPECT_EQ(result["solution"]["validation"]["valid"], true);

  // The drawing is one JSON string holding the SVG document.
  const auto svg = nlohmann::json::parse(ok("export_selected_svg", by_id(id)));
  ASSERT_TRUE(svg.is_string());
  EXPECT_NE(svg.get<std::string>().find("<svg"), std::string::npos);
  EXPECT_NE(svg.get<std::string>().find("</svg>"), std::string::npos);

  // Lists: this project's job; nothing for an unknown project or another family.
  const auto listed = nlohmann::json::parse(ok("list_selected_jobs", R"({"family":"rectangles","projectId":"p1"})"));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], id);
  EXPECT_EQ(ok("list_selected_jobs", R"({"family":"rectangles","projectId":"nowhere"})"), "[]");
  EXPECT_EQ(ok("list_selected_jobs", R"({"family":"boxes","projectId":"p1"})"), "[]");

  // A finished job: its watch ends the stream at once, its cancel is refused.
  Stream again(shell_->port(), "sel-2", page_headers(), *shell_->channels());
  EXPECT_EQ(nlohmann::json::parse(ok("watch_selected_job", R"({"id":")" + id + R"(","onEvent":"sel-2"})"))["status"],
            "completed");
  again.thread.join();
  EXPECT_EQ(again.text, "event: end\ndata: null\n\n");
  EXPECT_EQ(failure("cancel_selected_job", by_id(id)), "job is already finished: " + id);

  // The run appears in the calculation history with its input and algorithm.
  const auto context = nlohmann::json::parse(ok("run_context", R"({"family":"rectangles","id":")" + id + R"("})"));
  EXPECT_EQ(context["algorithm"], "maxrects_bssf");
}

TEST_F(SelectedCommandsTest, TheBuiltTreePackerNestsAnOrderWithTwoSheetTypes) {
  start_selected();
  EXPECT_NE(ok("health", "{}").find(R"("tree_packer_rectangle_available":true)"), std::string::npos);
  const std::string id = submit("tree_packer", "two-sheets");
  const auto done = wait_finished(id);
  ASSERT_EQ(done["status"], "completed") << done.dump();
  EXPECT_EQ(done["feasible_evaluations"], 1);
  const auto result = nlohmann::json::parse(ok("get_selected_result", by_id(id)));
  EXPECT_EQ(result["algorithm"], "tree_packer");
  EXPECT_EQ(result["solution"]["validation"]["valid"], true) << result["solution"]["validation"].dump();
  std::uint64_t placed = 0;
  for (const auto& sheet : result["solution"]["sheets"]) placed += sheet["placements"].size();
  EXPECT_EQ(placed, 17u);
  EXPECT_TRUE(result["solution"]["unplaced_part_ids"].empty()) << result["solution"]["unplaced_part_ids"].dump();
  ASSERT_TRUE(result["external"].is_object());
  EXPECT_EQ(result["external"]["time_limit_reached"], false);
  // Labels reach the drawing escaped.
  const auto svg = nlohmann::json::parse(ok("export_selected_svg", by_id(id))).get<std::string>();
  EXPECT_NE(svg.find("Shelf &lt;A&gt; &amp; &quot;B&quot;"), std::string::npos);
  EXPECT_EQ(svg.find("<A>"), std::string::npos);
  // The run's directory stays in the data directory with what went to the solver and back.
  const fs::path work = dir_.path() / "selected-solvers";
  std::vector<fs::path> runs;
  for (const auto& entry : fs::directory_iterator(work)) runs.push_back(entry.path());
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(runs[0].filename().string().starts_with("rectangle-"));
  for (const char* name : {"items-0.csv", "bins-0.csv", "certificate-0.csv", "error-0.log"}) {
    EXPECT_TRUE(fs::exists(runs[0] / name)) << name;
  }
}

TEST_F(SelectedCommandsTest, ARunningJobHasNoResultYetAndCanBeCancelled) {
  // The stand-in solver writes a certificate and then sleeps: the job runs until cancelled.
  const fs::path exe = dir_.path() / "treepacker_rectangle";
  fs::copy_file(BRIVANE_FAKE_TREEPACKER, exe);
  fs::permissions(exe, fs::perms::owner_all);
  platform_test::ScopedEnv mode("FAKE_TREEPACKER_MODE", "pack,sleep:20000");
  start_selected(exe);
  Stream stream(shell_->port(), "sel-3", page_headers(), *shell_->channels());
  const std::string id = submit("tree_packer");
  ok("watch_selected_job", R"({"id":")" + id + R"(","onEvent":"sel-3"})");
  for (int i = 0; i < 200; ++i) {
    if (nlohmann::json::parse(ok("get_selected_job", by_id(id)))["status"] == "running") break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(failure("get_selected_result", by_id(id)), "Result is not ready");
  EXPECT_EQ(failure("export_selected_svg", by_id(id)), "Result is not ready");
  const auto cancelled = nlohmann::json::parse(ok("cancel_selected_job", by_id(id)));
  EXPECT_EQ(cancelled["status"], "cancel_requested");
  const auto start = std::chrono::steady_clock::now();
  const auto done = wait_finished(id);
  EXPECT_EQ(done["status"], "cancelled") << done.dump();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  stream.thread.join();
  const auto events = stream.events();
  ASSERT_FALSE(events.empty()) << stream.text;
  EXPECT_EQ(events.back()["kind"], "cancelled");
  expect_rising_sequences(events);
}

TEST_F(SelectedCommandsTest, RefusalsAreTheServiceTextsAndCreateNoJob) {
  const fs::path exe = dir_.path() / "treepacker_rectangle";
  fs::copy_file(BRIVANE_FAKE_TREEPACKER, exe);
  fs::permissions(exe, fs::perms::owner_all);
  start_selected(exe);
  {
    // An order TreePacker does not certify.
    auto order = nlohmann::json::parse(read_text(test_data("orders/small.json")));
    order["id"] = "guillotine";
    order["machine"]["require_guillotine"] = true;
    ok("save_project", R"({"project":)" + order.dump() + "}");
  }
  struct Case {
    std::string body;
    std::string text;
  };
  const Case cases[] = {
      {request("maxrects_bssf", "p1", R"(,"time_limit_seconds":86401)"),
       "invalid project: Time limit must be between 0 and 86400 seconds."},
      {request("baseline", "nowhere"), "invalid project: Algorithm does not support this problem family"},
      {R"({"request":{"family":"polygons","algorithm":"maxrects_bssf","project_id":"p1","profile":"quick","seed":1}})",
       "invalid project: Algorithm does not support this problem family"},
      {request("maxrects_bssf", "nowhere"), "project not found: nowhere"},
      // No polygon or box order can be stored by this build.
      {R"({"request":{"family":"boxes","algorithm":"tree_packer","project_id":"p1","profile":"quick","seed":1}})",
       "project not found: p1"},
      {request("tree_packer", "guillotine"),
       "invalid project: TreePacker rectangle does not certify guillotine cuts; select Guillotine BSSF or Refined."},
  };
  for (const auto& c : cases) EXPECT_EQ(failure("submit_selected_job", c.body), c.text) << c.body;
  // The solver removed after start: the family's TreePacker is unavailable, and health says so.
  fs::remove(exe);
  EXPECT_EQ(failure("submit_selected_job", request("tree_packer")),
            "invalid project: TreePacker is unavailable for this family");
  EXPECT_NE(ok("health", "{}").find(R"("tree_packer_rectangle_available":false)"), std::string::npos);
  EXPECT_EQ(ok("list_selected_jobs", R"({"family":"rectangles","projectId":"p1"})"), "[]");

  // The array form in the declared order is the same request; other lengths are refused.
  const auto accepted = nlohmann::json::parse(
      ok("submit_selected_job", R"({"request":[0,"rectangles","skyline_bottom_left","p1","strong",5]})"));
  EXPECT_EQ(accepted["profile"], "strong");
  EXPECT_EQ(wait_finished(accepted["id"].get<std::string>())["status"], "completed");
  const std::string short_array =
      failure("submit_selected_job", R"({"request":[0,"rectangles","skyline_bottom_left","p1","strong"]})");
  EXPECT_NE(short_array.find("invalid length 5"), std::string::npos) << short_array;
  const std::string long_array =
      failure("submit_selected_job", R"({"request":[0,"rectangles","skyline_bottom_left","p1","strong",5,6]})");
  EXPECT_EQ(long_array,
            "invalid args `request` for command `submit_selected_job`: invalid length 7, expected fewer elements in array");

  for (const char* command : {"get_selected_job", "get_selected_result", "cancel_selected_job", "export_selected_svg"}) {
    EXPECT_EQ(failure(command, R"({"id":"selected-0"})"), "job not found: selected-0") << command;
  }
  Stream stream(shell_->port(), "sel-4", page_headers(), *shell_->channels());
  EXPECT_EQ(failure("watch_selected_job", R"({"id":"selected-0","onEvent":"sel-4"})"), "job not found: selected-0");
  stream.thread.join();
  EXPECT_EQ(stream.text, "event: end\ndata: null\n\n");
}

using NoSelectedServiceTest = ShellFixture;

TEST_F(NoSelectedServiceTest, CommandsSayTheServiceIsNotRunning) {
  EXPECT_EQ(failure("get_selected_job", R"({"id":"selected-1"})"), "the selected-algorithm job service is not running");
  EXPECT_EQ(failure("list_selected_jobs", R"({"family":"rectangles","projectId":"p1"})"),
            "the selected-algorithm job service is not running");
}

}  // namespace
}  // namespace desktop_test
