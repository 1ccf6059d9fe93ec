// A rectangle job over HTTP: submit, its events on the page's stream in order, the result,
// and watches of unknown and finished jobs.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "../support/shell_fixture.hpp"
#include "../support/stream.hpp"
#include "nesting_service/storage/run_contexts.hpp"
#include "platform/thread_start.hpp"

namespace desktop_test {
namespace {

using namespace std::chrono_literals;

class JobsTest : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    ok("save_project", R"({"project":)" + read_text(test_data("orders/small.json")) + "}");
  }
  std::string submit(const std::string& extra = {}) {
    auto snapshot = nlohmann::json::parse(ok(
        "submit_job", R"({"projectId":"p1","profile":"quick","seed":7,"remnantIds":[],)"
                      R"("wasteOptimization":{"objective":"minimum_material","minimum_reusable_width":0,"minimum_reusable_height":0})" +
                          extra + "}"));
    EXPECT_EQ(snapshot["status"], "queued");
    return snapshot["id"].get<std::string>();
  }
  std::string wait_finished(const std::string& id) { return wait_job_finished("get_job", id, 400); }
};

TEST_F(JobsTest, ASubmittedJobRunsToCompletedAndItsEventsArriveInOrder) {
  Stream stream(shell_->port(), "watch-1", page_headers(), *shell_->channels());
  const std::string id = submit(R"(,"timeLimitSeconds":null)");
  const auto watched = nlohmann::json::parse(ok("watch_job", R"({"id":")" + id + R"(","onEvent":"__CHANNEL__:watch-1"})"));
  EXPECT_EQ(watched["id"], id);
  stream.thread.join();
  const auto events = stream.events();
  ASSERT_FALSE(events.empty()) << stream.text;
  EXPECT_NE(stream.text.find("event: end\ndata: null\n\n"), std::string::npos);
  expect_rising_sequences(events);
  EXPECT_EQ(events.back()["kind"], "completed");
  EXPECT_EQ(events.back()["status"], "completed");
  EXPECT_EQ(events.back()["job_id"], id);
  // Progress carries the solve's counts as they rise, the baselines among the decoder
  // evaluations from the first report, and ends on the counts the job completes with.
  const nlohmann::json* last_progress = nullptr;
  for (const auto& e : events) {
    if (e["kind"] != "progress") continue;
    EXPECT_GE(e["decoder_evaluations"].get<std::uint64_t>(), 1u) << e.dump();
    EXPECT_EQ(e["message"], std::to_string(e["decoder_evaluations"].get<std::uint64_t>()) + " decoder evaluations");
    last_progress = &e;
  }
  // The solve's last report comes just before "completed", so a watch that saw more than the
  // end saw it.
  if (events.size() >= 2) {
    ASSERT_NE(last_progress, nullptr) << stream.text;
    EXPECT_EQ((*last_progress)["decoder_evaluations"], events.back()["decoder_evaluations"]);
    EXPECT_EQ((*last_progress)["feasible_evaluations"], events.back()["feasible_evaluations"]);
  }
  EXPECT_EQ(wait_finished(id), "completed");
  const auto result = nlohmann::json::parse(ok("get_result", R"({"id":")" + id + R"("})"));
  EXPECT_TRUE(result.is_object());
  EXPECT_EQ(failure("cancel_job", R"({"id":")" + id + R"("})"), "job is already finished: " + id);

  // A watch of the finished job answers its snapshot and ends its stream at once.
  Stream again(shell_->port(), "watch-2", page_headers(), *shell_->channels());
  EXPECT_EQ(nlohmann::json::parse(ok("watch_job", R"({"id":")" + id + R"(","onEvent":"watch-2"})"))["status"],
            "completed");
  again.thread.join();
  EXPECT_EQ(again.text, "event: end\ndata: null\n\n");

  // A run shows up in the history with its input.
  const auto history = nlohmann::json::parse(ok("run_history", R"({"family":"rectangles","query":{}})"));
  EXPECT_EQ(history["total"], 1);
  const auto context = nlohmann::json::parse(ok("run_context", R"({"family":"rectangles","id":")" + id + R"("})"));
  EXPECT_EQ(context["family"], "rectangles");
  EXPECT_EQ(context["algorithm"], "refined");
}

// The keys of a JSON object's text, in the order written.
std::vector<std::string> keys_in_order(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Every reply that carries a job's snapshot writes its fifteen keys in their order, the remark
// after the error (none for a job that no limit cut).
TEST_F(JobsTest, EverySnapshotReplyWritesTheRemarkAfterTheError) {
  const std::vector<std::string> keys = {"id", "project_id", "status", "profile", "seed", "waste_optimization",
                                         "remnant_ids", "submitted_at_ms", "started_at_ms", "finished_at_ms",
                                         "decoder_evaluations", "feasible_evaluations", "result_available", "error",
                                         "remark"};
  const auto submitted = nlohmann::ordered_json::parse(ok(
      "submit_job", R"({"projectId":"p1","profile":"quick","seed":7,"remnantIds":[],)"
                    R"("wasteOptimization":{"objective":"minimum_material","minimum_reusable_width":0,"minimum_reusable_height":0}})"));
  const std::string id = submitted["id"].get<std::string>();
  EXPECT_EQ(wait_finished(id), "completed");
  Stream stream(shell_->port(), "watch-keys", page_headers(), *shell_->channels());
  const auto watched = nlohmann::ordered_json::parse(ok("watch_job", R"({"id":")" + id + R"(","onEvent":"watch-keys"})"));
  stream.thread.join();
  const auto got = nlohmann::ordered_json::parse(ok("get_job", R"({"id":")" + id + R"("})"));
  const auto history = nlohmann::ordered_json::parse(ok("run_history", R"({"family":"rectangles","query":{}})"));
  ASSERT_EQ(history["items"].size(), 1u);
  const struct {
    const char* reply;
    const nlohmann::ordered_json& snapshot;
  } rows[] = {{"submit_job", submitted}, {"watch_job", watched}, {"get_job", got}, {"run_history", history["items"][0]["snapshot"]}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reply);
    EXPECT_EQ(keys_in_order(row.snapshot), keys);
    EXPECT_TRUE(row.snapshot["error"].is_null());
    EXPECT_TRUE(row.snapshot["remark"].is_null());
  }
}

TEST_F(JobsTest, ServiceFailuresAreTheServiceTexts) {
  EXPECT_EQ(failure("submit_job", R"({"timeLimitSeconds":86401,"projectId":"p1","profile":"quick","seed":1,"remnantIds":[],)"
                                  R"("wasteOptimization":{"objective":"minimum_material","minimum_reusable_width":0,"minimum_reusable_height":0}})"),
            "invalid project: Time limit must be between 0 and 86400 seconds.");
  EXPECT_EQ(failure("submit_job", R"({"projectId":"nope","profile":"quick","seed":1,"remnantIds":[],)"
                                  R"("wasteOptimization":{"objective":"minimum_material","minimum_reusable_width":0,"minimum_reusable_height":0}})"),
            "project not found: nope");
  for (const char* command : {"get_job", "cancel_job", "get_result", "reserve_inventory", "release_inventory"}) {
    EXPECT_EQ(failure(command, R"({"id":"selected-1"})"), "job not found: selected-1") << command;
  }
  Stream stream(shell_->port(), "w3", page_headers(), *shell_->channels());
  EXPECT_EQ(failure("watch_job", R"({"id":"job-0","onEvent":"w3"})"), "job not found: job-0");
  stream.thread.join();
  EXPECT_EQ(stream.text, "event: end\ndata: null\n\n");
}

// A watch whose forwarding task cannot be started fails with the cause and ends its page's stream;
// the job is untouched, and the next watch of it forwards its events.
TEST_F(JobsTest, AWatchWhoseTaskCannotStartFailsAloneAndTheNextWatchForwards) {
  // A job held queued in the service's memory, which no worker takes.
  auto& frame = *state_->rectangle->frame;
  nesting_service::wire::JobSnapshot snapshot;
  snapshot.id = "job-held";
  snapshot.project_id = "p1";
  snapshot.status = nesting_service::wire::JobStatus::queued;
  ASSERT_TRUE(nesting_service::storage::insert_job_with_run_context(state_->database, nesting_service::wire::ProjectFamily::rectangles,
                                                                    false, snapshot, platform::JsonValue::object(), "refined", 0));
  auto entry = frame.make_entry(snapshot);
  frame.insert(entry);

  Stream refused(shell_->port(), "watch-refused", page_headers(), *shell_->channels());
  platform::refuse_thread_start(1, "job-watch");
  EXPECT_EQ(failure("watch_job", R"({"id":"job-held","onEvent":"watch-refused"})"),
            "could not start a thread: Resource temporarily unavailable");
  EXPECT_EQ(platform::thread_start_refusal_left(), 0u);
  platform::refuse_thread_start(0);
  refused.thread.join();
  EXPECT_EQ(refused.text, "event: end\ndata: null\n\n");

  Stream forwarded(shell_->port(), "watch-ok", page_headers(), *shell_->channels());
  EXPECT_EQ(nlohmann::json::parse(ok("watch_job", R"({"id":"job-held","onEvent":"watch-ok"})"))["status"], "queued");
  entry->publish(nesting_service::wire::JobEventKind::progress, "still held");
  entry->close_events();  // the job's channel ends: so does the forwarding
  forwarded.thread.join();
  const auto events = forwarded.events();
  ASSERT_EQ(events.size(), 1u) << forwarded.text;
  EXPECT_EQ(events[0]["message"], "still held");
  EXPECT_EQ(events[0]["job_id"], "job-held");
}

}  // namespace
}  // namespace desktop_test
