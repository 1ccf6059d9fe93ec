// The brivane executable runs polygon calculations: its set-up starts the polygon job service,
// health counts its workers, and a generated order saved and submitted completes with a result.
#include <gtest/gtest.h>
#include <httplib.h>

#include <regex>
#include <thread>

#include "../support/served_app.hpp"

namespace desktop_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

TEST(PolygonStart, AServedApplicationRunsAPolygonJobToItsResult) {
  ServedApp served;
  ASSERT_TRUE(served.start());
  // Sends a command and returns its reply. A status other than 200 is recorded without ending the
  // test, because gtest's fatal assertions cannot be used in a lambda that returns a value.
  auto call = [&](const std::string& command, const std::string& body) {
    auto [status, reply] = served.send(command, body);
    EXPECT_EQ(status, 200) << command << " -> " << reply.dump();
    return reply;
  };

  const auto health = call("health", "{}");
  EXPECT_GE(health["irregular_solver_workers"].get<std::uint64_t>(), 1u) << health.dump();
  const auto order = call("generate_irregular_random_project", R"({"options":{"seed":8}})");
  ASSERT_TRUE(order.is_object());
  // The order must be stored before the job is submitted, since the submission names it by id
  // alone.
  call("save_irregular_project", json{{"project", order}, {"create", true}}.dump());
  const auto job = call("submit_irregular_job", json{{"projectId", order["id"]}, {"profile", "quick"}, {"seed", 2}}.dump());
  ASSERT_TRUE(job.contains("id")) << job.dump();
  const std::string id = job["id"].get<std::string>();
  std::string status;
  // Reads the status at most 600 times with 50 ms between reads, so the pauses add up to about 30
  // s. The first read comes without a pause. Failed and cancelled end the loop too, so a job that
  // went wrong shows at once in the check below.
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
