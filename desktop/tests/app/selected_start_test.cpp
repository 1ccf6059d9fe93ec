// The brivane executable runs selected-algorithm jobs of polygon and box orders: a generated
// order of each family saved and submitted with "baseline" and "tree_packer" completes with a
// validated layout, its result record is read back, and "export_selected_svg" draws it.
#include <gtest/gtest.h>
#include <httplib.h>

#include <regex>
#include <thread>

#include "../support/served_app.hpp"

namespace desktop_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Drives one running application through the whole sequence, so later steps rest on what earlier
// ones left in it: the health flags decide which rows should run, and the two saved orders are
// what the jobs refer to. The rows run one after another, each polled to its end before its
// result, listing, history and drawing are compared with the id the submit returned. A row whose
// solver is reported unavailable is checked for its refusal instead.
TEST(SelectedStart, PolygonAndBoxOrdersRunAsSelectedJobsAndDraw) {
  ServedApp served;
  ASSERT_TRUE(served.start());
  auto send = [&](const std::string& command, const std::string& body) { return served.send(command, body); };
  // A status other than 200 is recorded as a failure but does not stop the test, and the reply is
  // returned all the same; callers that build on a reply assert its shape first.
  auto call = [&](const std::string& command, const std::string& body) {
    auto [status, reply] = send(command, body);
    EXPECT_EQ(status, 200) << command << " -> " << reply.dump();
    return reply;
  };

  const auto health = call("health", "{}");
  const auto polygon = call("generate_irregular_random_project", R"({"options":{"seed":8}})");
  ASSERT_TRUE(polygon.is_object());
  call("save_irregular_project", json{{"project", polygon}, {"create", true}}.dump());
  auto box = call("generate_box_random_project",
                  R"({"options":{"seed":4,"item_count":24,"container":{"x":1200,"y":1000,"z":1000},"scenario":"mixed"}})");
  ASSERT_TRUE(box.is_object());
  // The box solver packs geometry only; without a support rule its layout is a valid one.
  box["support"] = {{"mode", "none"}};
  // Jobs name their order by id alone, so the edited support rule takes effect only because it is
  // set before this save.
  call("save_box_project", json{{"project", box}}.dump());

  // Both solvers are built beside the application, which finds and verifies them at start.
  EXPECT_EQ(health["tree_packer_irregular_available"], true) << health.dump();
  // A false flag fails the test without ending it: the matching "tree_packer" row below then
  // expects the refusal.
  EXPECT_EQ(health["tree_packer_box_available"], true) << health.dump();
  struct Row {
    const char* family;
    const char* algorithm;
    json order;
    bool runs;
  };
  const Row rows[] = {
      {"polygons", "baseline", polygon, true},
      {"polygons", "tree_packer", polygon, health["tree_packer_irregular_available"] == true},
      {"boxes", "baseline", box, true},
      {"boxes", "tree_packer", box, health["tree_packer_box_available"] == true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.family) + " " + row.algorithm);
    const json request = {{"request",
                           {{"family", row.family},
                            {"algorithm", row.algorithm},
                            {"project_id", row.order["id"]},
                            {"profile", "quick"},
                            {"seed", 2},
                            {"time_limit_seconds", 20}}}};
    if (!row.runs) {
      auto [status, refused] = send("submit_selected_job", request.dump());
      EXPECT_EQ(status, 422);
      EXPECT_EQ(refused["error"], "invalid project: TreePacker is unavailable for this family");
      continue;
    }
    const auto job = call("submit_selected_job", request.dump());
    ASSERT_TRUE(job.contains("id")) << job.dump();
    const std::string id = job["id"].get<std::string>();
    EXPECT_TRUE(id.starts_with("selected-")) << id;
    json snapshot;
    // The first look comes at once and the other 1199 wait 50 ms each, about 60 s in all against
    // the job's 20 s limit. If they run out, the last unfinished snapshot fails the status check
    // below.
    for (int i = 0; i < 1200; ++i) {
      if (i > 0) std::this_thread::sleep_for(50ms);
      snapshot = call("get_selected_job", json{{"id", id}}.dump());
      const auto status = snapshot["status"].get<std::string>();
      if (status == "completed" || status == "failed" || status == "cancelled") break;
    }
    ASSERT_EQ(snapshot["status"], "completed") << snapshot.dump();
    EXPECT_EQ(snapshot["feasible_evaluations"], 1);

    const auto result = call("get_selected_result", json{{"id", id}}.dump());
    EXPECT_EQ(result["family"], row.family);
    EXPECT_EQ(result["algorithm"], row.algorithm);
    EXPECT_EQ(result["project"]["id"], row.order["id"]);
    EXPECT_EQ(result["solution"]["validation"]["valid"], true) << result["solution"]["validation"].dump();
    // Compares two booleans, so a "baseline" result that carries an "external" object fails too.
    EXPECT_EQ(result["external"].is_object(), std::string(row.algorithm) == "tree_packer");
    const auto listed = call("list_selected_jobs", json{{"family", row.family}, {"projectId", row.order["id"]}}.dump());
    ASSERT_TRUE(listed.is_array());
    // By the "tree_packer" row the same order already has its "baseline" job, so the newest job
    // has to come first here, and likewise in the history.
    EXPECT_EQ(listed[0]["id"], id);

    const auto history = call("run_history", json{{"family", row.family}, {"query", {{"project_id", row.order["id"]}}}}.dump());
    ASSERT_TRUE(history["items"].is_array() && !history["items"].empty()) << history.dump();
    EXPECT_EQ(history["items"][0]["snapshot"]["id"], id);
    EXPECT_EQ(history["items"][0]["algorithm"], row.algorithm);

    // The drawing arrives as a JSON string, so its type is asserted before the markup is searched.
    auto [svg_status, svg] = send("export_selected_svg", json{{"id", id}}.dump());
    ASSERT_EQ(svg_status, 200) << svg.dump();
    ASSERT_TRUE(svg.is_string());
    EXPECT_NE(svg.get<std::string>().find("<svg"), std::string::npos);
    EXPECT_NE(svg.get<std::string>().find("</svg>"), std::string::npos);
  }
}

}  // namespace
}  // namespace desktop_test
