// The brivane executable runs polygon calculations: its set-up starts the polygon job service,
// health counts its workers, and a generated order saved and submitted completes with a result.
#include <gtest/gtest.h>
#include <httplib.h>

#include <regex>
#include <thread>

#include "../support/child_process.hpp"
#include "../support/shell_fixture.hpp"

namespace desktop_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

TEST(PolygonStart, AServedApplicationRunsAPolygonJobToItsResult) {
  TempDir dir;
  const fs::path data = dir.path() / "data";
  ChildProcess app(BRIVANE_APP_PATH, {"--serve"},
                   {{"BRIVANE_DATA_DIR", data.string()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
  const auto entry = app.read_line(15s);
  ASSERT_TRUE(entry.has_value());
  std::smatch m;
  const std::regex line(R"(.*http://127\.0\.0\.1:([0-9]+)/\?token=([0-9a-f]{32,}).*)");
  ASSERT_TRUE(std::regex_match(*entry, m, line)) << *entry;
  httplib::Client client("127.0.0.1", std::stoi(m[1]));
  client.set_read_timeout(30, 0);
  const httplib::Headers headers{{"X-Brivane-Token", m[2].str()}};
  auto call = [&](const std::string& command, const std::string& body) {
    auto res = client.Post(("/api/invoke/" + command).c_str(), headers, body, "application/json");
    EXPECT_TRUE(res);
    if (!res) return json();
    EXPECT_EQ(res->status, 200) << command << " -> " << res->body;
    return json::parse(res->body, nullptr, false);
  };

  const auto health = call("health", "{}");
  EXPECT_GE(health["irregular_solver_workers"].get<std::uint64_t>(), 1u) << health.dump();
  const auto order = call("generate_irregular_random_project", R"({"options":{"seed":8}})");
  ASSERT_TRUE(order.is_object());
  call("save_irregular_project", json{{"project", order}, {"create", true}}.dump());
  const auto job = call("submit_irregular_job", json{{"projectId", order["id"]}, {"profile", "quick"}, {"seed", 2}}.dump());
  ASSERT_TRUE(job.contains("id")) << job.dump();
  const std::string id = job["id"].get<std::string>();
  std::string status;
  for (int i = 0; i < 600 && status != "completed" && status != "failed" && status != "cancelled"; ++i) {
    if (i > 0) std::this_thread::sleep_for(50ms);
    status = call("get_irregular_job", json{{"id", id}}.dump())["status"].get<std::string>();
  }
  EXPECT_EQ(status, "completed");
  const auto result = call("get_irregular_result", json{{"id", id}}.dump());
  EXPECT_EQ(result["project_id"], order["id"]);
  EXPECT_TRUE(result["refined"]["unplaced_part_ids"].empty()) << result["refined"].dump();
  EXPECT_EQ(result["cancelled"], false);
}

}  // namespace
}  // namespace desktop_test
