// The polygon workspace's commands over HTTP: orders saved, read and listed with their defaults
// and refusals, shape documents reviewed, random orders, and polygon jobs from submission to
// their result and their events on the page's stream.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../support/shell_fixture.hpp"
#include "nesting_service/storage/irregular_rows.hpp"
#include "../support/stream.hpp"

namespace desktop_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace jobs = nesting_service::jobs;
namespace ni = nesting_irregular;

// Drives the polygon commands from saved order to finished job, mostly through the fixture's
// server. Tests that must act while a job is running first swap in a service whose solver blocks
// on a Hold; the test then submits, watches or cancels, and releases the hold to let the solve go
// on. Events are read from a Stream opened before the watch command names its channel, and its
// thread is joined before its text is examined. Teardown releases the holds before joining the
// service's workers, otherwise a blocked solve could keep the join waiting. One test starts bare
// servers with its own handler instead.
class PolygonCommandsTest : public ShellFixture {
 protected:
  // A generated order under `id`, as the page holds it.
  json order(const std::string& id, const std::string& options = R"({"seed":5,"part_type_count":3})") {
    // The server's own generator builds the order, so it is valid without a fixture file; the same
    // options give the same shapes, and only the id is replaced.
    auto generated = json::parse(ok("generate_irregular_random_project", R"({"options":)" + options + "}"));
    generated["id"] = id;
    return generated;
  }
  // The extra text is pasted behind the project member, so it must begin with a comma, as in
  // ,"create":true.
  json save(const json& project, const std::string& extra = {}) {
    return json::parse(ok("save_irregular_project", R"({"project":)" + project.dump() + extra + "}"));
  }
  std::string submit(const std::string& project_id, const std::string& extra = {}) {
    auto snapshot = json::parse(
        ok("submit_irregular_job", R"({"projectId":")" + project_id + R"(","profile":"quick","seed":7)" + extra + "}"));
    // The submit reply is the snapshot taken at submission, so it says queued even if a worker
    // starts the job right after.
    EXPECT_EQ(snapshot["status"], "queued");
    return snapshot["id"].get<std::string>();
  }
  // A gate shared by the test and the solver thread. Both flags are guarded by m and only ever go
  // from false to true, so a release that comes before the solve begins is not lost.
  struct Hold {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    bool entered = false;  // the solve has begun waiting
    void release() {
      {
        std::lock_guard lock(m);
        // Setting the flag again does no harm, which matters because teardown releases holds that
        // a test may have released already.
        open = true;
      }
      cv.notify_all();
    }
    // Waits until the job is inside its solve; the limit only ends a hang.
    bool wait_entered() {
      // Returns false when the time runs out, so the caller must assert the result before relying
      // on the solve being under way.
      std::unique_lock lock(m);
      return cv.wait_for(lock, 180s, [&] { return entered; });
    }
  };
  // Puts a polygon service in the state whose solve waits until the hold is released (then runs
  // the decoder baseline) or the job is cancelled (then stops as cancelled).
  std::shared_ptr<Hold> use_waiting_solver(bool stop_on_cancel = true) {
    // The solver captures this pointer by value, so the gate lives as long as either the solver or
    // the fixture needs it.
    auto hold = std::make_shared<Hold>();
    jobs::IrregularServiceOptions options;
    options.solver = [hold, stop_on_cancel, baseline = jobs::baseline_irregular_solver()](
                         ni::IrregularNestingProject order,
                         const jobs::IrregularSolveRequest& request) -> jobs::IrregularSolveOutcome {
      // The flag is shared with whoever cancels the job, so it is read afresh on every turn of the
      // loop below.
      const auto& cancel = request.stop.cancel;
      {
        // A cancel does not signal the condition variable, so the loop wakes every 5 ms to look at
        // the flag; a release wakes it directly.
        std::unique_lock lock(hold->m);
        // Set under the lock and announced before waiting, so a test in wait_entered knows that a
        // worker has taken the job.
        hold->entered = true;
        hold->cv.notify_all();
        while (!hold->open && !(stop_on_cancel && cancel->load())) hold->cv.wait_for(lock, 5ms);
      }
      // Checked after the wait for both modes: when stop_on_cancel is false, a cancel made during
      // the hold takes effect only here, once the hold is released.
      if (cancel->load()) return std::unexpected(jobs::SolveFailure::cancellation(jobs::kIrregularSolveCancelledText));
      // The lock has gone out of scope by now, so the real solve does not run while holding the
      // gate's mutex.
      return baseline(std::move(order), request);
    };
    // The new service uses the same database, so orders saved before the swap can be submitted to
    // it.
    auto service = jobs::irregular_service_start(state_->database, 1, std::move(options));
    EXPECT_TRUE(service.has_value());
    waiting_ = std::move(*service);
    // The pointer is exchanged under the state's own change lock because the server's threads may
    // be reading it while commands are handled.
    std::unique_lock changing(state_change_);
    // The replaced service is kept in previous_ rather than dropped here, so it is not destroyed
    // while the change lock is held.
    previous_ = std::exchange(state_->irregular, waiting_);
    holds_.push_back(hold);
    return hold;
  }
  void TearDown() override {
    // This must come before the join: a solver that ignores cancels leaves its wait only through a
    // release.
    for (auto& hold : holds_) hold->release();
    // Tests that never swapped the service have nothing to join here; for the others the workers
    // end before the base fixture is taken down.
    if (waiting_) waiting_->frame->close_and_join();
    ShellFixture::TearDown();
  }
  // waiting_ is the service now in the state and the one teardown joins; previous_ only keeps the
  // original alive.
  std::shared_ptr<jobs::IrregularJobService> waiting_, previous_;
  // Every hold handed out is listed here, so a test that drops the returned pointer or stops at a
  // failed assertion still has its solver released.
  std::vector<std::shared_ptr<Hold>> holds_;

  std::string wait_finished(const std::string& id) { return wait_job_finished("get_irregular_job", id, 800); }
};

TEST_F(PolygonCommandsTest, AnOrderWithOnlyItsRequiredKeysIsStoredWithTheDefaultsAndRepliedAsDecoded) {
  const json full = order("p1");
  json required;
  // Copies just the seven required keys; everything checked below must therefore have been filled
  // in by the server.
  for (const char* key : {"schema_version", "problem_family", "geometry_mode", "geometry_version", "id", "stock", "parts"}) {
    required[key] = full[key];
  }
  const json saved = save(required);
  EXPECT_EQ(saved["unit"], "mm");
  for (const char* key : {"kerf", "item_item_clearance", "item_boundary_clearance", "minimum_reusable_width",
                          "minimum_reusable_height"}) {
    EXPECT_EQ(saved[key], 0) << key;
  }
  EXPECT_EQ(saved["machine"], json::parse(R"({"require_guillotine":false,"allow_common_line":false,)"
                                          R"("cut_speed_units_per_minute":null,"pierce_time_ms":0})"));
  EXPECT_EQ(saved["imports"], json::array());
  EXPECT_TRUE(saved["random_factory"].is_null());
  std::vector<std::string> keys;
  // Plain json sorts its keys, so the written order can only be seen through ordered_json.
  const auto in_order = nlohmann::ordered_json::parse(ok("get_irregular_project", R"({"id":"p1"})"));
  for (auto it = in_order.begin(); it != in_order.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "problem_family", "geometry_mode", "geometry_version", "id",
                                            "unit", "kerf", "item_item_clearance", "item_boundary_clearance",
                                            "minimum_reusable_width", "minimum_reusable_height", "machine", "imports",
                                            "random_factory", "stock", "parts"}));
  // The two calls may run in either order. That is harmless, as the same order is already stored
  // and saving it again yields the same text.
  EXPECT_EQ(ok("get_irregular_project", R"({"id":"p1"})"), ok("save_irregular_project", R"({"project":)" + required.dump() + "}"));
  EXPECT_EQ(json::parse(ok("get_irregular_project", R"({"id":"p1"})")), saved);

  // A second save of the same id replaces the order: one row, the newer order, listed first.
  json changed = full;
  changed["kerf"] = 2;
  save(changed);
  save(order("p0"));
  // p1 is saved again after p0 so that it is the newest; a list ordered by first save or by id
  // would put p0 first.
  save(changed);
  const auto listed = json::parse(ok("list_irregular_projects", "{}"));
  // Three saves of p1 and one of p0 leave two rows.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["id"], "p1");
  EXPECT_EQ(listed[0]["kerf"], 2);
  EXPECT_EQ(listed[1]["id"], "p0");
  EXPECT_EQ(failure("get_irregular_project", R"({"id":"nope"})"), "project not found: nope");
}

TEST_F(PolygonCommandsTest, SaveRefusalsAndCreationThatNeverReplacesAStoredOrder) {
  json wrong_mode = order("r1");
  // "rectangular" is a mode the decoder can read, so the refusal comes from checking the project.
  // "circular" below fails while the argument is being read and gets the other prefix.
  wrong_mode["geometry_mode"] = "rectangular";
  const std::string refused = failure("save_irregular_project", R"({"project":)" + wrong_mode.dump() + "}");
  EXPECT_TRUE(refused.starts_with("invalid project: ")) << refused;
  EXPECT_NE(refused.find("irregular nesting requires geometry_mode irregular"), std::string::npos) << refused;
  json circular = order("r1");
  circular["geometry_mode"] = "circular";
  EXPECT_TRUE(failure("save_irregular_project", R"({"project":)" + circular.dump() + "}")
                  .starts_with("invalid args `project` for command `save_irregular_project`: "));
  // Neither refused save stored anything under the id.
  EXPECT_EQ(failure("get_irregular_project", R"({"id":"r1"})"), "project not found: r1");

  // An import under an id already stored is refused unless the page chose to replace it.
  const json first = order("taken");
  // Another seed and part count make this order differ from the first, so the reads below can tell
  // which of the two is stored.
  json second = order("taken", R"({"seed":9,"part_type_count":2})");
  save(first, R"(,"create":true)");
  // The read that follows shows that the refused creation left the first order untouched.
  EXPECT_EQ(failure("save_irregular_project", R"({"project":)" + second.dump() + R"(,"create":true})"),
            "invalid project: project taken already exists");
  EXPECT_EQ(json::parse(ok("get_irregular_project", R"({"id":"taken"})")), first);
  // With create false the same body is accepted and replaces the stored order.
  save(second, R"(,"create":false)");
  EXPECT_EQ(json::parse(ok("get_irregular_project", R"({"id":"taken"})")), second);
}

TEST_F(PolygonCommandsTest, AnIdLongerThanANameIsSavedNamedAndStarted) {
  const std::string id(150, 'L');
  save(order(id));
  const auto named = json::parse(ok("update_project_metadata", R"({"family":"polygons","id":")" + id +
                                                                   R"(","change":{"name":")" + id + R"("}})"));
  // The name is the project's own 150-character id, so it is cut to 120 instead of being refused
  // for its length.
  EXPECT_EQ(named["name"], std::string(120, 'L'));
  const auto archived = json::parse(
      ok("update_project_metadata", R"({"family":"polygons","id":")" + id + R"(","change":{"archived":true}})"));
  EXPECT_TRUE(archived["archived"].get<bool>());
  // The job is submitted by the full id, so the shortened name does not affect the lookup, and
  // neither does the archived flag.
  EXPECT_EQ(wait_finished(submit(id)), "completed");
}

TEST_F(PolygonCommandsTest, ReviewOfSvgAndDxfDocumentsAndItsRefusals) {
  const std::string svg = R"(<svg xmlns='http://www.w3.org/2000/svg'><polygon id='a' points='10,10 110,10 110,60 10,60'/></svg>)";
  json request = {{"format", "svg_polygon"}, {"content", svg}, {"coordinate_scale", {{"numerator", 1}, {"denominator", 1}}}};
  const auto review = nlohmann::ordered_json::parse(ok("review_irregular_import", json{{"request", request}}.dump()));
  ASSERT_TRUE(review.is_object());
  // Parsing as ordered_json makes begin() the first key written, not the first in the alphabet.
  EXPECT_EQ(review.begin().key(), "record");
  ASSERT_EQ(review["contours"].size(), 1u);
  const auto& contour = review["contours"][0];
  std::vector<std::string> keys;
  for (auto it = contour.begin(); it != contour.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"source_id", "outer", "source_translation", "warnings"}));
  EXPECT_TRUE(contour["warnings"].is_array());
  // The rectangle's four points come back as four; no closing point is repeated.
  EXPECT_EQ(contour["outer"].size(), 4u);
  EXPECT_EQ(review["record"]["format"], "svg_polygon");

  // DXF text is pairs of a group code line and a value line. Here 90 gives three vertices, 70 with
  // value 1 closes the polyline, and the 10 and 20 pairs give (0,0), (100,0) and (100,50).
  const std::string dxf =
      "0\nSECTION\n2\nENTITIES\n0\nLWPOLYLINE\n5\n2F\n8\n0\n90\n3\n70\n1\n10\n0\n20\n0\n10\n100\n20\n0\n10\n100\n20\n50\n"
      "0\nENDSEC\n0\nEOF\n";
  // The scale is a fraction, so 2 over 1 doubles the lengths; the check below concerns only the
  // number of points.
  json dxf_request = {{"format", "dxf_lw_polyline"}, {"content", dxf},
                      {"coordinate_scale", {{"numerator", 2}, {"denominator", 1}}}};
  const auto dxf_review = json::parse(ok("review_irregular_import", json{{"request", dxf_request}}.dump()));
  ASSERT_EQ(dxf_review["contours"].size(), 1u);
  EXPECT_EQ(dxf_review["contours"][0]["outer"].size(), 3u);

  // Zero can be read as a numerator and is refused by the review itself, while -1 already fails as
  // an argument and gets the "invalid args" prefix.
  request["coordinate_scale"]["numerator"] = 0;
  EXPECT_EQ(failure("review_irregular_import", json{{"request", request}}.dump()), "coordinate scale must be positive");
  request["coordinate_scale"]["numerator"] = -1;
  EXPECT_TRUE(failure("review_irregular_import", json{{"request", request}}.dump())
                  .starts_with("invalid args `request` for command `review_irregular_import`: "));
  // The scale is made valid again so that the unknown format is the only fault left.
  request["coordinate_scale"]["numerator"] = 1;
  request["format"] = "png";
  EXPECT_TRUE(failure("review_irregular_import", json{{"request", request}}.dump()).starts_with("invalid args `request`"));
}

// A review, and health, are no commands of the one-at-a-time line: each runs while another
// command is still being handled, so a slow document never holds the page up, and health
// answers while a command waits for the database.
TEST(CommandsApart, RunBesideACommandThatHoldsTheLine) {
  // Both names are tried below against list_projects, which is not among them and so occupies the
  // line.
  const std::vector<std::string> apart = {"review_irregular_import", "health"};
  for (const auto& name : apart) EXPECT_TRUE(desktop::command_runs_apart(name)) << name;
  for (const char* other : {"save_irregular_project", "submit_irregular_job", "list_projects", "get_job",
                            "no_such_command"}) {
    EXPECT_FALSE(desktop::command_runs_apart(other)) << other;
  }
  // Each name gets a fresh server and fresh flags, so an answer from one round cannot satisfy the
  // next.
  for (const auto& name : apart) {
    desktop::ShellOptions options;
    options.assets = &desktop::embedded_asset_table();
    auto shell = desktop::ShellServer::start(std::move(options));
    ASSERT_TRUE(shell.has_value()) << shell.error();
    std::mutex m;
    std::condition_variable cv;
    // Both flags are guarded by m and form a handshake: list_projects sets holding and waits for
    // answered, and the other command does the reverse.
    bool holding = false;
    bool answered = false;
    (*shell)->open_commands(
        [&](const desktop::CommandCall& call) -> desktop::CommandAnswer {
          std::unique_lock lock(m);
          if (call.name == "list_projects") {
            // Holds the line until the other command has been answered (or gives up).
            holding = true;
            cv.notify_all();
            // Waiting gives up the mutex, which lets the other handler in. If that command were
            // queued behind this one, answered would stay false for the whole 20 seconds and the
            // reply would be "false".
            const bool done = cv.wait_for(lock, 20s, [&] { return answered; });
            return std::expected<std::string, std::string>(done ? "true" : "false");
          }
          // Waits until list_projects is inside its handler, so the two overlap even when this
          // request arrives first.
          cv.wait_for(lock, 20s, [&] { return holding; });
          answered = true;
          cv.notify_all();
          return std::expected<std::string, std::string>("null");
        },
        desktop::command_runs_apart);
    // Both requests carry the token of the server started in this round.
    const httplib::Headers headers{{"X-Brivane-Token", (*shell)->token().text()}};
    std::string held;
    // Post blocks until the reply arrives, so the held command needs a thread and a client of its
    // own.
    std::thread holder([&] {
      httplib::Client c("127.0.0.1", (*shell)->port());
      // Longer than the handler's 20 second wait, so a failed handshake still arrives as the reply
      // "false" and not as a read timeout.
      c.set_read_timeout(30, 0);
      if (auto res = c.Post("/api/invoke/list_projects", headers, "{}", "application/json")) held = res->body;
    });
    httplib::Client c("127.0.0.1", (*shell)->port());
    c.set_read_timeout(30, 0);
    auto res = c.Post("/api/invoke/" + name, headers, "{}", "application/json");
    // Joined before anything is checked: the thread writes held, and a failed assertion must not
    // leave the scope with the thread still joinable.
    holder.join();
    ASSERT_TRUE(res) << name;
    EXPECT_EQ(res->status, 200) << name;
    EXPECT_EQ(held, "true") << name;
    (*shell)->stop();
  }
}

// Past the shell's size limit the import's own limit still holds where a caller reaches the
// command directly; a document at the limit passes it and fails only as no SVG.
TEST_F(PolygonCommandsTest, ImportDocumentsAtAndAboveTheLimitReachTheReviewThroughTheServer) {
  // A 50 MB body takes the server seconds to read and parse, and on a loaded machine longer than
  // the fixture's 20 s wait (no answer came then): the replies are what is checked, so the waits
  // only guard against a server that never answers.
  client_->set_read_timeout(600, 0);
  // Sending the body gets the same long limit as waiting for the reply, since either can be slow
  // at this size.
  client_->set_write_timeout(600, 0);
  const auto body = [](const std::string& content) {
    return json{{"request", {{"format", "svg_polygon"}, {"content", content},
                             {"coordinate_scale", {{"numerator", 1}, {"denominator", 1}}}}}}
        .dump();
  };
  // At the limit, in the form that escapes longest ("\u0001" for every byte, six times its
  // size): the body passes the server and the document the size check.
  const std::string at = body(std::string(8388608, '\x01'));
  // Confirms that the escaping took place: 8388608 bytes at six characters each are 50331648, and
  // the request's other text makes the body longer still.
  ASSERT_GT(at.size(), 6u * 8388608u);
  // The command must still fail, as the content is not SVG; what counts is that the message speaks
  // of SVG and not of size.
  const std::string passed = failure("review_irregular_import", at);
  EXPECT_EQ(passed.find("bytes; limit is"), std::string::npos) << passed;
  EXPECT_NE(passed.find("SVG"), std::string::npos) << passed;
  // One byte above it: the import's own refusal.
  EXPECT_EQ(failure("review_irregular_import", body(std::string(8388609, ' '))),
            "geometry document has 8388609 bytes; limit is 8388608");
}

TEST_F(PolygonCommandsTest, ASecondCancelOfAJobStillStoppingIsAnsweredAndAnnouncedAgain) {
  save(order("p1"));
  // With false the solver ignores the cancel flag while held, so the job stays in cancel_requested
  // long enough for a second cancel.
  auto hold = use_waiting_solver(false);
  const std::string id = submit("p1");
  Stream stream(shell_->port(), "pc", page_headers(), *shell_->channels());
  // The watch starts before either cancel, so both announcements reach this stream.
  ok("watch_irregular_job", R"({"id":")" + id + R"(","onEvent":"pc"})");
  // A cancel that came before the worker took the job up would end it at once, and the second
  // cancel would find it finished: both land while the solve runs on.
  ASSERT_TRUE(hold->wait_entered()) << "the job's solve did not begin";
  EXPECT_EQ(json::parse(ok("cancel_irregular_job", R"({"id":")" + id + R"("})"))["status"], "cancel_requested");
  EXPECT_EQ(json::parse(ok("cancel_irregular_job", R"({"id":")" + id + R"("})"))["status"], "cancel_requested");
  // The solver now leaves its wait, finds the cancel flag set and reports a cancellation; the
  // job's end also closes the stream, which lets the join return.
  hold->release();
  stream.thread.join();
  int requested = 0;
  for (const auto& e : stream.events()) requested += e["kind"] == "cancel_requested" ? 1 : 0;
  // Two announcements show that the second cancel was published again and not only answered.
  EXPECT_EQ(requested, 2) << stream.text;
  EXPECT_EQ(stream.events().back()["kind"], "cancelled") << stream.text;
  EXPECT_EQ(wait_finished(id), "cancelled");
}

TEST_F(PolygonCommandsTest, RandomOrdersFollowTheirOptionsAndRefuseWhatTheyCannotRead) {
  // Empty options give the complete default order, which the next request is compared with.
  const auto small = json::parse(ok("generate_irregular_random_project", R"({"options":{}})"));
  ASSERT_TRUE(small["random_factory"].is_object()) << small.dump();
  EXPECT_EQ(small["random_factory"]["preset"], "small");
  EXPECT_EQ(small["random_factory"]["seed"], 20260904);
  // A null stock_width counts as not given and an unknown key is ignored, so the result equals the
  // default order.
  EXPECT_EQ(json::parse(ok("generate_irregular_random_project", R"({"options":{"stock_width":null,"ignored":1}})")),
            small);
  // Equal options and seed give the same text, byte for byte.
  EXPECT_EQ(ok("generate_irregular_random_project", R"({"options":{"preset":"medium","seed":3}})"),
            ok("generate_irregular_random_project", R"({"options":{"preset":"medium","seed":3}})"));
  // 255 is still read and yields an order, while 256 is refused in the list below.
  EXPECT_EQ(json::parse(ok("generate_irregular_random_project", R"({"options":{"concave_percent":255}})"))["id"].is_string(),
            true);
  // Null is not accepted everywhere: stock_width may be null, but preset and seed may not. The
  // other rows are out of range, negative, fractional or an unknown preset.
  for (const char* options : {R"({"preset":null})", R"({"seed":null})", R"({"concave_percent":256})",
                              R"({"quantity_min":-1})", R"({"stock_width":1.5})", R"({"preset":"huge"})"}) {
    EXPECT_TRUE(failure("generate_irregular_random_project", std::string(R"({"options":)") + options + "}")
                    .starts_with("invalid args `options` for command `generate_irregular_random_project`: "))
        << options;
  }
}

TEST_F(PolygonCommandsTest, AJobRunsToCompletedAndItsEventsAndResultReachThePage) {
  save(order("p1"));
  // The service must be swapped before the submit, or the job would go to the original service and
  // run without waiting.
  auto hold = use_waiting_solver();
  Stream stream(shell_->port(), "poly-1", page_headers(), *shell_->channels());
  const std::string id = submit("p1", R"(,"timeLimitSeconds":null)");
  EXPECT_TRUE(id.starts_with("irregular-job-")) << id;
  // The channel is given here with the __CHANNEL__: prefix, and further down as the bare name;
  // both forms reach the stream.
  const auto watched = json::parse(ok("watch_irregular_job", R"({"id":")" + id + R"(","onEvent":"__CHANNEL__:poly-1"})"));
  EXPECT_EQ(watched["id"], id);
  // Released only after the watch has been answered, so the final report and the end cannot be
  // missed.
  hold->release();
  // The thread ends when the server closes the stream, so the text is complete and no longer being
  // written when it is read.
  stream.thread.join();
  const auto events = stream.events();
  ASSERT_FALSE(events.empty()) << stream.text;
  EXPECT_NE(stream.text.find("event: end\ndata: null\n\n"), std::string::npos);
  expect_rising_sequences(events);
  std::vector<std::string> kinds;
  for (const auto& e : events) kinds.push_back(e["kind"].get<std::string>());
  // The watch may begin after the start; the solve waits for it, so its report and the end arrive.
  ASSERT_GE(kinds.size(), 2u) << stream.text;
  // Only the last two events are fixed, because whether "started" is seen depends on when the
  // watch began.
  EXPECT_EQ(std::vector<std::string>(kinds.end() - 2, kinds.end()), (std::vector<std::string>{"progress", "completed"}))
      << stream.text;
  // The waiting solver hands over to the decoder baseline, whose report counts a single decoded
  // state.
  EXPECT_TRUE(events[events.size() - 2]["message"].get<std::string>().starts_with("1 decoded states, "));
  // Checked only if the watch was early enough to see the start.
  if (kinds.front() == "started") EXPECT_EQ(events[0]["message"], "quick irregular solve started");
  EXPECT_EQ(events.back()["job_id"], id);
  EXPECT_EQ(wait_finished(id), "completed");

  const std::string text = ok("get_irregular_result", R"({"id":")" + id + R"("})");
  const auto result = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (auto it = result.begin(); it != result.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"project_id", "profile", "seed", "baseline", "refined", "baseline_analysis",
                                            "refined_analysis", "baseline_diagnostics", "refined_diagnostics",
                                            "candidate_states", "local_search_evaluations", "refined_runtime_ms",
                                            "tree_packer", "tree_packer_error", "search_status", "search_diagnostics",
                                            "cancelled"}));
  // Both tree packer members are written as null, not left out, so the key list above stays the
  // same.
  EXPECT_TRUE(result["tree_packer"].is_null());
  EXPECT_TRUE(result["tree_packer_error"].is_null());
  EXPECT_EQ(result["project_id"], "p1");
  // Compared as raw text because this also pins "cancelled" as the last member written.
  EXPECT_TRUE(text.ends_with(R"("cancelled":false})")) << text.substr(text.size() - 40);
  EXPECT_EQ(failure("cancel_irregular_job", R"({"id":")" + id + R"("})"), "job is already finished: " + id);

  // A watch of the finished job answers its snapshot and ends its stream at once.
  Stream again(shell_->port(), "poly-2", page_headers(), *shell_->channels());
  EXPECT_EQ(json::parse(ok("watch_irregular_job", R"({"id":")" + id + R"(","onEvent":"poly-2"})"))["status"],
            "completed");
  again.thread.join();
  // Nothing but the end event is sent: the job's earlier events are not replayed to a late watch.
  EXPECT_EQ(again.text, "event: end\ndata: null\n\n");

  const auto history = json::parse(ok("run_history", R"({"family":"polygons","query":{}})"));
  EXPECT_EQ(history["total"], 1);
  const auto context = json::parse(ok("run_context", R"({"family":"polygons","id":")" + id + R"("})"));
  EXPECT_EQ(context["algorithm"], "refined");
}

TEST_F(PolygonCommandsTest, JobRefusalsAreTheServiceTexts) {
  save(order("p1"));
  // The project exists, so the limit is the only fault: 86401 is one second past the largest
  // accepted value.
  EXPECT_EQ(failure("submit_irregular_job", R"({"timeLimitSeconds":86401,"projectId":"p1","profile":"quick","seed":1})"),
            "invalid project: Time limit must be between 0 and 86400 seconds.");
  EXPECT_EQ(failure("submit_irregular_job", R"({"projectId":"nope","profile":"quick","seed":1})"),
            "project not found: nope");
  // An unknown profile and a negative seed fail while the arguments are read, and the message
  // names the argument at fault.
  EXPECT_TRUE(failure("submit_irregular_job", R"({"projectId":"p1","profile":"fast","seed":1})").starts_with("invalid args `profile`"));
  EXPECT_TRUE(failure("submit_irregular_job", R"({"projectId":"p1","profile":"quick","seed":-1})").starts_with("invalid args `seed`"));
  // A key that is absent gets a different text from one whose value cannot be read.
  EXPECT_EQ(failure("submit_irregular_job", R"({"projectId":"p1","profile":"quick"})"),
            "command submit_irregular_job missing required key seed");
  for (const char* command : {"get_irregular_job", "cancel_irregular_job", "get_irregular_result"}) {
    EXPECT_EQ(failure(command, R"({"id":"irregular-job-0-0"})"), "job not found: irregular-job-0-0") << command;
  }
  // Both ends of the accepted range are submitted, 86400 here and 0 next.
  const std::string limited = submit("p1", R"(,"timeLimitSeconds":86400)");
  const std::string zero = submit("p1", R"(,"timeLimitSeconds":0)");
  EXPECT_EQ(wait_finished(limited), "completed");
  // A limit of 0 is accepted and does not cut the job short: it completes like the other.
  EXPECT_EQ(wait_finished(zero), "completed");
  Stream stream(shell_->port(), "pw", page_headers(), *shell_->channels());
  EXPECT_EQ(failure("watch_irregular_job", R"({"id":"irregular-job-0","onEvent":"pw"})"), "job not found: irregular-job-0");
  // The join returns only because the refused watch still ends its page's stream.
  stream.thread.join();
  EXPECT_EQ(stream.text, "event: end\ndata: null\n\n");
}

// With a solve that waits for the test: a result asked for too early, and cancels.
TEST_F(PolygonCommandsTest, AResultAskedForBeforeTheEndAndCancelsOfAWaitingJob) {
  save(order("p1"));
  // The returned hold is dropped on purpose: nothing releases it before teardown, so only the
  // cancel can end this solve.
  use_waiting_solver();
  const std::string id = submit("p1");
  // The solve cannot have finished, since it is either not begun or still waiting, so the refusal
  // does not depend on timing.
  EXPECT_EQ(failure("get_irregular_result", R"({"id":")" + id + R"("})"),
            "result is not available for irregular job " + id);
  const auto first = json::parse(ok("cancel_irregular_job", R"({"id":")" + id + R"("})"));
  EXPECT_EQ(first["status"], "cancel_requested");
  EXPECT_EQ(wait_finished(id), "cancelled");
  // Reads the row straight from the database to show that the cancelled state was stored and not
  // just held in memory.
  const auto row = nesting_service::storage::load_irregular_job(state_->database, id);
  // The outer value says that the read succeeded, the inner one that a row with this id exists;
  // both are needed before the row is used.
  ASSERT_TRUE(row.has_value() && row->has_value());
  EXPECT_EQ((*row)->snapshot.status, nesting_service::wire::JobStatus::cancelled);
  // A cancelled job has ended without a result, so the text is the same as for a job still
  // running.
  EXPECT_EQ(failure("get_irregular_result", R"({"id":")" + id + R"("})"),
            "result is not available for irregular job " + id);
  EXPECT_EQ(failure("cancel_irregular_job", R"({"id":")" + id + R"("})"), "job is already finished: " + id);
}

}  // namespace
}  // namespace desktop_test
