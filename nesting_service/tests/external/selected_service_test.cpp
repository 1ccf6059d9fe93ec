// Selected-algorithm jobs on a real database: a decoder job from submission to its SVG, the
// TreePacker job with the stand-in executable, cancellation, refusals and the full queue.
#include "nesting_service/jobs/selected_service.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <tuple>

#include "../../../platform/tests/storage_support/scoped_env.hpp"
#include "../storage/records_fixture.hpp"
#include "nesting_service/storage/database.hpp"
#include "nesting_service/storage/project_rows.hpp"
#include "nesting_service/storage/run_contexts.hpp"
#include "nesting_service/storage/selected_jobs.hpp"
#include "nesting_core/metrics.hpp"
#include "nesting_core/model/formats.hpp"
#include "nesting_core/validate.hpp"
#include "platform/json.hpp"
#include "platform/json_enum.hpp"
#include "platform/process.hpp"
#include "runner_fixture.hpp"

namespace jobs = nesting_service::jobs;
namespace wire = nesting_service::wire;
namespace st = nesting_service::storage;
using namespace std::chrono_literals;
using EnvVar = platform_test::ScopedEnv;
using Clock = std::chrono::steady_clock;

namespace {

class SelectedServiceTest : public runner_test::RunnerTest {
 protected:
  void SetUp() override {
    runner_test::RunnerTest::SetUp();
    auto db = st::open_database(dir_ / "nesting.db");
    ASSERT_TRUE(db.has_value()) << db.error().message();
    db_.emplace(std::move(*db));
    ASSERT_TRUE(st::create_schema(*db_).has_value());
    project_ = runner_test::simple_project();
    project_.parts[0].label = R"(Shelf <A> & "B")";
    ASSERT_TRUE(st::save_rectangle_project_row(*db_, project_, 1).has_value());
  }
  void TearDown() override {
    if (service_) service_->frame->close_and_join();
    service_.reset();
    runner_test::RunnerTest::TearDown();
  }

  void start(bool with_executable = true, std::size_t workers = 1, std::function<Clock::time_point()> clock = {}) {
    nesting_service::jobs::SelectedServiceConfig config;
    config.work_dir = work_;
    if (with_executable) config.rectangle_executable = exe_;
    auto s = jobs::selected_service_start(*db_, workers, config, *manifest_, std::move(clock));
    ASSERT_TRUE(s.has_value()) << s.error();
    service_ = *s;
  }

  wire::SelectedSolveRequest request(wire::SelectedAlgorithm algorithm, std::uint64_t limit = 0) {
    wire::SelectedSolveRequest r;
    r.family = wire::ProjectFamily::rectangles;
    r.algorithm = algorithm;
    r.project_id = project_.id;
    r.profile = wire::SolveProfile::standard;
    r.seed = 7;
    r.time_limit_seconds = limit;
    return r;
  }

  // Waits for the job to reach a finished status.
  wire::JobSnapshot wait_finished(const std::string& id) {
    const auto until = Clock::now() + 15s;
    for (;;) {
      auto s = jobs::selected_service_get_job(*service_, id);
      EXPECT_TRUE(s.has_value());
      if (!s || wire::is_terminal(s->status) || Clock::now() > until) return s.value_or(wire::JobSnapshot{});
      std::this_thread::sleep_for(10ms);
    }
  }

  static std::vector<wire::JobEventKind> kinds_until_closed(jobs::JobEventReceiver& rx) {
    std::vector<wire::JobEventKind> kinds;
    for (;;) {
      auto got = rx.recv_for(15s);
      if (got.status != platform::RecvStatus::value) return kinds;
      kinds.push_back(got.value->kind);
    }
  }

  std::string stop_reason(const std::string& id) { return storage_test::stored_stop_reason(*db_, id); }

  // An order of `copies` small parts of three kinds: a decoder takes seconds over 60,000.
  nesting_core::NestingProjectWire many_parts_order(std::uint32_t copies) {
    nesting_core::NestingProjectWire p = runner_test::simple_project();
    p.id = "many-parts";
    p.stock[0].width = 3000;
    p.stock[0].height = 1500;
    p.parts.resize(1);
    p.parts[0].width = 37;
    p.parts[0].height = 23;
    p.parts[0].quantity = copies / 2;
    for (auto [id, w, h, q] : {std::tuple{"Q", 91u, 13u, copies / 4}, std::tuple{"R", 19u, 53u, copies - copies / 2 - copies / 4}}) {
      auto part = p.parts[0];
      part.id = id;
      part.width = w;
      part.height = h;
      part.quantity = q;
      p.parts.push_back(part);
    }
    return p;
  }

  std::optional<st::DatabaseHandle> db_;
  std::atomic<std::int64_t> clock_readings_{0};
  nesting_core::NestingProjectWire project_;
  std::shared_ptr<jobs::SelectedJobService> service_;
};

TEST_F(SelectedServiceTest, ADecoderJobFromSubmissionToItsDrawing) {
  EnvVar mode("FAKE_TREEPACKER_MODE", "pack,sleep:600");
  start();
  // A TreePacker job holds the one worker, so the decoder job can be followed from its start.
  auto blocker = jobs::selected_service_submit(*service_, request(wire::SelectedAlgorithm::tree_packer));
  ASSERT_TRUE(blocker.has_value()) << blocker.error().message();
  auto submitted = jobs::selected_service_submit(*service_, request(wire::SelectedAlgorithm::maxrects_bssf));
  ASSERT_TRUE(submitted.has_value()) << submitted.error().message();
  EXPECT_EQ(submitted->status, wire::JobStatus::queued);
  EXPECT_TRUE(submitted->id.starts_with("selected-" + std::to_string(::getpid()) + "-"));
  EXPECT_EQ(submitted->waste_optimization.minimum_reusable_width, 200u);
  auto rx = jobs::selected_service_subscribe(*service_, submitted->id);
  ASSERT_TRUE(rx.has_value());
  EXPECT_EQ(kinds_until_closed(*rx), (std::vector<wire::JobEventKind>{wire::JobEventKind::started,
                                                                       wire::JobEventKind::completed}));

  auto done = wait_finished(submitted->id);
  EXPECT_EQ(done.status, wire::JobStatus::completed);
  EXPECT_EQ(done.decoder_evaluations, 1u);
  EXPECT_EQ(done.feasible_evaluations, 1u);
  EXPECT_TRUE(done.result_available);
  auto run = jobs::selected_service_get_result(*service_, submitted->id);
  ASSERT_TRUE(run.has_value());
  ASSERT_TRUE(run->has_value());
  const platform::JsonValue tree = platform::to_json_value(**run);
  EXPECT_EQ(tree.size(), 10u);
  for (const char* key : {"family", "profile", "seed", "algorithm", "project", "solution", "analysis", "runtime_ms",
                          "decoder_evaluations", "external"}) {
    EXPECT_TRUE(tree.contains(key)) << key;
  }
  EXPECT_EQ(tree["algorithm"], "maxrects_bssf");
  EXPECT_EQ(tree["seed"], 7);
  EXPECT_TRUE(tree["external"].is_null());
  EXPECT_EQ(tree["analysis"]["waste"]["minimum_reusable_width"], 0);
  EXPECT_EQ(tree["solution"]["decoder"], "maxrects_bssf");

  auto svg = jobs::export_selected_svg_document(*service_, submitted->id);
  ASSERT_TRUE(svg.has_value()) << svg.error();
  EXPECT_NE(svg->find("Shelf &lt;A&gt; &amp; &quot;B&quot;"), std::string::npos);
  EXPECT_EQ(svg->find("Shelf <A>"), std::string::npos);
  // Well-formed: the XML checker reads it from its standard input.
  platform::ProcessCommand check{.program = "/usr/bin/xmllint", .args = {"--noout", "-"}};
  check.stdin_stream = platform::ChildStream::pipe();
  check.stderr_stream = platform::ChildStream::pipe();
  auto xmllint = platform::ChildProcess::start(check);
  ASSERT_TRUE(xmllint.has_value()) << xmllint.error().message();
  ASSERT_TRUE(xmllint->write_input(*svg, {.deadline = Clock::now() + 10s}).has_value());
  xmllint->close_input();
  auto ended = platform::supervise(*xmllint, {.deadline = Clock::now() + 10s});
  ASSERT_TRUE(ended.has_value());
  ASSERT_TRUE(xmllint->collect(Clock::now() + 5s).has_value());
  EXPECT_TRUE(ended->status.success()) << xmllint->stderr_text();

  auto tree_packer = wait_finished(blocker->id);
  EXPECT_EQ(tree_packer.status, wire::JobStatus::completed);
  EXPECT_EQ(tree_packer.decoder_evaluations, 0u);
  auto tp_run = jobs::selected_service_get_result(*service_, blocker->id);
  ASSERT_TRUE(tp_run.has_value() && tp_run->has_value());
  EXPECT_EQ((**tp_run).external->at("engine"), "treepacker_rectangle");
  // Both jobs are finished and stored, so neither stays in memory; they are answered from storage.
  EXPECT_EQ(service_->frame->jobs_in_memory(), 0u);
  auto context = st::load_run_context(*db_, wire::ProjectFamily::rectangles, blocker->id);
  ASSERT_TRUE(context.has_value() && context->has_value());
  EXPECT_EQ((**context).algorithm, "tree_packer");
}

TEST_F(SelectedServiceTest, TheDeadlineOfATreePackerJobIsItsStopReason) {
  EnvVar mode("FAKE_TREEPACKER_MODE", "pack,sleep:30000");
  start();
  auto submitted = jobs::selected_service_submit(*service_, request(wire::SelectedAlgorithm::tree_packer, 1));
  ASSERT_TRUE(submitted.has_value());
  auto done = wait_finished(submitted->id);
  EXPECT_EQ(done.status, wire::JobStatus::completed);
  auto run = jobs::selected_service_get_result(*service_, submitted->id);
  ASSERT_TRUE(run.has_value() && run->has_value());
  EXPECT_EQ((**run).external->at("time_limit_reached"), true);
  // Cut by its limit: which of the two depends on whether storing ended before the job's own
  // deadline, which the machine decides; never a profile that came to its end.
  EXPECT_THAT(stop_reason(submitted->id), testing::AnyOf("time_limit", "finished_after_limit"));
}

TEST_F(SelectedServiceTest, TheLimitCountsFromTheJobsStartAndKeepsAReserveForWhatFollowsTheSolve) {
  EnvVar mode("FAKE_TREEPACKER_MODE", "pack");
  // Each reading of the clock of limits runs 7 ms further ahead of the monotonic clock; the job's
  // start is the first reading. Counted from there, less the reserve, the run's deadline lies at
  // most the limit less the reserve and that one step after the executable's start.
  start(true, 1, [this] { return Clock::now() + 7ms * clock_readings_.fetch_add(1); });
  for (const auto& [seconds, reserve] : {std::pair{1u, 25ms}, std::pair{2u, 50ms}}) {
    SCOPED_TRACE(seconds);
    clock_readings_ = 1;
    auto submitted = jobs::selected_service_submit(*service_, request(wire::SelectedAlgorithm::tree_packer, seconds));
    ASSERT_TRUE(submitted.has_value());
    EXPECT_EQ(wait_finished(submitted->id).status, wire::JobStatus::completed);
    auto run = jobs::selected_service_get_result(*service_, submitted->id);
    ASSERT_TRUE(run.has_value() && run->has_value());
    const double given = (**run).external->at("time_limit_seconds").get<double>();
    const double most = std::chrono::duration<double>(std::chrono::seconds(seconds) - reserve + 7ms).count();
    EXPECT_LE(given, most + 1e-9);
    EXPECT_GT(given, most / 2);
    // The job's record keeps the limit it was asked for.
    auto context = st::load_run_context(*db_, wire::ProjectFamily::rectangles, submitted->id);
    ASSERT_TRUE(context.has_value() && context->has_value());
    EXPECT_EQ((**context).time_limit_seconds, seconds);
  }
}

// A decoder job whose deadline has passed before its first part ends failed with the limit's text
// and the stop reason "failed", without a result. The decoder reads the deadline on the job's
// clock, which runs an hour ahead after the two readings of the job's start (its start and its
// deadline), so the deadline of a one-second limit has passed at the decode's first look.
TEST_F(SelectedServiceTest, ADecoderJobPastItsDeadlineBeforeItsFirstPartFails) {
  start(true, 1, [this] { return Clock::now() + (clock_readings_.fetch_add(1) >= 2 ? 1h : 0h); });
  for (auto algorithm : {wire::SelectedAlgorithm::maxrects_bssf, wire::SelectedAlgorithm::skyline_bottom_left,
                         wire::SelectedAlgorithm::guillotine_bssf}) {
    SCOPED_TRACE(platform::enum_text(algorithm));
    clock_readings_ = 0;  // the jobs run one after the other
    auto submitted = jobs::selected_service_submit(*service_, request(algorithm, 1));
    ASSERT_TRUE(submitted.has_value()) << submitted.error().message();
    const auto done = wait_finished(submitted->id);
    EXPECT_EQ(done.status, wire::JobStatus::failed);
    EXPECT_EQ(done.error, "the time limit was too short to find a first layout");
    EXPECT_FALSE(done.result_available);
    EXPECT_EQ(stop_reason(submitted->id), "failed");
  }
}

// A decoder job's stop reason follows from where its run ended against its own deadline (its
// start plus the limit) and its decode's (earlier by the order's reserve), on the job's clock of
// limits: it stands still for the job's start and its first 200 readings (the decode reads it once
// a part), then jumps to where the row ends the run, which cuts the decode short there.
TEST_F(SelectedServiceTest, ADecoderJobsStopReasonComparesItsEndWithItsOwnDeadlineAndItsDecodes) {
  const auto order = many_parts_order(2000);
  ASSERT_TRUE(st::save_rectangle_project_row(*db_, order, 1).has_value());
  const Clock::time_point t0{std::chrono::hours(1000)};
  std::atomic<std::int64_t> jump_ns{0};
  start(true, 1, [this, t0, &jump_ns] {
    return t0 + std::chrono::nanoseconds(clock_readings_.fetch_add(1) >= 200 ? jump_ns.load() : 0);
  });
  struct Row {
    const char* name;
    const nesting_core::NestingProjectWire* order;
    std::chrono::nanoseconds jump;  // from the job's start; its limit is a second, its decode's 975 ms
    const char* reason;
    bool cut;  // the decode was cut: the completed job's remark says after how many parts
  };
  const Row rows[] = {
      {"a small order, decoded within its limit", &project_, std::chrono::hours(1), "profile_finished", false},
      {"cut by its decode's deadline, ends within its limit", &order, 990ms, "time_limit", true},
      {"cut, ends at its limit", &order, 1s, "finished_after_limit", true},
      {"cut, ends an hour past its limit", &order, std::chrono::hours(1), "finished_after_limit", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    clock_readings_ = 0;  // the jobs run one after the other
    jump_ns = row.jump.count();
    auto r = request(wire::SelectedAlgorithm::maxrects_bssf, 1);
    r.project_id = row.order->id;
    auto submitted = jobs::selected_service_submit(*service_, r);
    ASSERT_TRUE(submitted.has_value()) << submitted.error().message();
    const auto done = wait_finished(submitted->id);
    EXPECT_EQ(done.status, wire::JobStatus::completed);
    EXPECT_EQ(stop_reason(submitted->id), row.reason);
    EXPECT_EQ(done.error, std::nullopt);
    auto run = jobs::selected_service_get_result(*service_, submitted->id);
    ASSERT_TRUE(run.has_value() && run->has_value());
    auto layout = nesting_core::read_solve_result_value((**run).solution);
    ASSERT_TRUE(layout.has_value());
    const auto& metrics = layout->metrics;
    EXPECT_EQ(metrics.placed_part_count < metrics.requested_part_count, row.cut);
    EXPECT_EQ(done.remark, row.cut ? std::optional<std::string>("the time limit ended the first layout after " +
                                                                std::to_string(metrics.placed_part_count) + " of 2000 parts")
                                   : std::nullopt);
  }
  service_->frame->close_and_join();  // before the clock's jump goes
  service_.reset();
}

// A cancel that comes while a decoder works through a large order ends the job cancelled without
// a layout: the decode stops instead of running to its end. The decoder reads the deadline of the
// job's (never reached) limit on the job's clock once per part, and that clock holds it at its
// hundredth reading, well into the 60,000 parts, until the cancel has landed.
TEST_F(SelectedServiceTest, ACancelStopsADecoderUnderWay) {
  const auto order = many_parts_order(60000);
  ASSERT_TRUE(st::save_rectangle_project_row(*db_, order, 1).has_value());
  auto held = std::make_shared<runner_test::HeldClock>(100);
  start(true, 1, runner_test::HeldClock::of(held));
  auto r = request(wire::SelectedAlgorithm::maxrects_bssf, 3600);
  r.project_id = order.id;
  auto submitted = jobs::selected_service_submit(*service_, r);
  ASSERT_TRUE(submitted.has_value()) << submitted.error().message();
  const bool under_way = held->wait_reached();
  const auto cancelled = jobs::selected_service_cancel(*service_, submitted->id);
  held->release();
  ASSERT_TRUE(under_way) << "the decode did not get under way";
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error().message();
  const auto done = wait_finished(submitted->id);
  EXPECT_EQ(done.status, wire::JobStatus::cancelled);
  EXPECT_EQ(done.error, "Solver cancelled");
  EXPECT_FALSE(done.result_available);
  EXPECT_FALSE(jobs::selected_service_get_result(*service_, submitted->id)->has_value());
  EXPECT_EQ(stop_reason(submitted->id), "user_stop");
}

TEST_F(SelectedServiceTest, CancelWhileQueuedAndWhileRunning) {
  EnvVar mode("FAKE_TREEPACKER_MODE", "sleep:30000");
  start();
  auto running = jobs::selected_service_submit(*service_, request(wire::SelectedAlgorithm::tree_packer));
  auto queued = jobs::selected_service_submit(*service_, request(wire::SelectedAlgorithm::guillotine_bssf));
  ASSERT_TRUE(running.has_value() && queued.has_value());
  auto rx = jobs::selected_service_subscribe(*service_, queued->id);
  ASSERT_TRUE(rx.has_value());
  auto c = jobs::selected_service_cancel(*service_, queued->id);
  ASSERT_TRUE(c.has_value()) << c.error().message();
  EXPECT_EQ(c->status, wire::JobStatus::cancel_requested);
  while (jobs::selected_service_get_job(*service_, running->id)->status != wire::JobStatus::running) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(jobs::selected_service_cancel(*service_, running->id).has_value());
  auto stopped = wait_finished(running->id);
  EXPECT_EQ(stopped.status, wire::JobStatus::cancelled);
  // "running" is set just before the run's own cancel check, so a cancel can land before that
  // check ("Solver cancelled"), before the process starts, or while it runs (then with the empty
  // error log after it).
  const std::string error = stopped.error.value_or("");
  EXPECT_TRUE(error == "Solver cancelled" ||
              error.starts_with("Stopped before a valid native result was available."))
      << error;
  auto cancelled = wait_finished(queued->id);
  EXPECT_EQ(cancelled.status, wire::JobStatus::cancelled);
  EXPECT_EQ(cancelled.error, "Solver cancelled");
  EXPECT_FALSE(jobs::selected_service_get_result(*service_, queued->id)->has_value());
  EXPECT_EQ(kinds_until_closed(*rx),
            (std::vector<wire::JobEventKind>{wire::JobEventKind::cancel_requested, wire::JobEventKind::started,
                                             wire::JobEventKind::cancelled}));
  auto again = jobs::selected_service_cancel(*service_, queued->id);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "job is already finished: " + queued->id);
  auto svg = jobs::export_selected_svg_document(*service_, queued->id);
  EXPECT_EQ(svg.error(), "Result is not ready");
  EXPECT_EQ(jobs::export_selected_svg_document(*service_, "selected-none").error(), "job not found: selected-none");
}

// The database refuses the row once it would carry a result: the job shows failed with the
// persistence text, but this process still has its result to show and draw.
TEST_F(SelectedServiceTest, AFailedFinalSaveFailsTheJobButKeepsItsResultInMemory) {
  start();
  {
    auto locked = db_->lock();
    ASSERT_TRUE(locked->connection()
                    .execute_batch("CREATE TRIGGER refuse_results BEFORE UPDATE ON selected_jobs "
                                   "WHEN NEW.result_json IS NOT NULL BEGIN SELECT RAISE(ABORT, 'disk full'); END;")
                    .has_value());
  }
  auto submitted = jobs::selected_service_submit(*service_, request(wire::SelectedAlgorithm::maxrects_bssf));
  ASSERT_TRUE(submitted.has_value()) << submitted.error().message();
  // A quick decoder may be done before the watch begins: then its snapshot is already the end,
  // and no further event comes; otherwise the last event is the failed end.
  auto watch = jobs::selected_service_watch(*service_, submitted->id);
  ASSERT_TRUE(watch.has_value());
  if (!wire::is_terminal(watch->snapshot.status)) {
    std::vector<wire::JobEvent> events;
    while (events.empty() || !wire::is_terminal(events.back().status)) {
      auto got = watch->events.recv_for(15s);
      ASSERT_EQ(got.status, platform::RecvStatus::value);
      events.push_back(*got.value);
    }
    EXPECT_EQ(events.back().kind, wire::JobEventKind::failed);
    EXPECT_EQ(events.back().status, wire::JobStatus::failed);
    EXPECT_EQ(events.back().message, "Selected algorithm finished");
  }

  auto shown = jobs::selected_service_get_job(*service_, submitted->id);
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->status, wire::JobStatus::failed);
  ASSERT_TRUE(shown->error.has_value());
  EXPECT_TRUE(shown->error->starts_with("Result persistence failed: ")) << *shown->error;
  EXPECT_NE(shown->error->find("disk full"), std::string::npos) << *shown->error;
  EXPECT_TRUE(shown->result_available);
  auto run = jobs::selected_service_get_result(*service_, submitted->id);
  ASSERT_TRUE(run.has_value());
  ASSERT_TRUE(run->has_value());
  EXPECT_EQ((**run).algorithm, wire::SelectedAlgorithm::maxrects_bssf);
  EXPECT_TRUE(jobs::export_selected_svg_document(*service_, submitted->id).has_value());
  // The row keeps what the last good save wrote: the running job without a result.
  auto locked = db_->lock();
  auto st = locked->connection().prepare("SELECT snapshot_json, result_json IS NULL FROM selected_jobs WHERE id=?1");
  ASSERT_TRUE(st.has_value());
  ASSERT_TRUE(st->bind(submitted->id).has_value());
  auto row = st->step();
  ASSERT_TRUE(row.has_value() && *row);
  auto cells = st->row<std::string, std::int64_t>();
  ASSERT_TRUE(cells.has_value());
  EXPECT_NE(std::get<0>(*cells).find(R"("status":"running")"), std::string::npos) << std::get<0>(*cells);
  EXPECT_EQ(std::get<1>(*cells), 1);
}

TEST_F(SelectedServiceTest, SubmissionRefusals) {
  start(false);
  auto guillotine = project_;
  guillotine.id = "guillotine";
  guillotine.machine.require_guillotine = true;
  ASSERT_TRUE(st::save_rectangle_project_row(*db_, guillotine, 2).has_value());
  struct Row {
    const char* name;
    wire::SelectedSolveRequest request;
    std::string error;
  };
  auto with = [&](wire::SelectedAlgorithm a, auto change) {
    auto r = request(a);
    change(r);
    return r;
  };
  const Row rows[] = {
      {"time limit first", with(wire::SelectedAlgorithm::baseline, [](auto& r) { r.time_limit_seconds = 86401; }),
       "invalid project: Time limit must be between 0 and 86400 seconds."},
      {"baseline for rectangles", with(wire::SelectedAlgorithm::baseline, [](auto& r) { r.project_id = "missing"; }),
       "invalid project: Algorithm does not support this problem family"},
      {"decoder for boxes", with(wire::SelectedAlgorithm::maxrects_bssf, [](auto& r) { r.family = wire::ProjectFamily::boxes; }),
       "invalid project: Algorithm does not support this problem family"},
      {"unknown project", with(wire::SelectedAlgorithm::maxrects_bssf, [](auto& r) { r.project_id = "missing"; }),
       "project not found: missing"},
      {"outside the executable's support", with(wire::SelectedAlgorithm::tree_packer, [](auto& r) { r.project_id = "guillotine"; }),
       "invalid project: TreePacker rectangle does not certify guillotine cuts; select Guillotine BSSF or Refined."},
      {"no executable", request(wire::SelectedAlgorithm::tree_packer),
       "invalid project: TreePacker is unavailable for this family"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = jobs::selected_service_submit(*service_, row.request);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), row.error);
  }
  EXPECT_TRUE(jobs::selected_service_submit(*service_, request(wire::SelectedAlgorithm::skyline_bottom_left, 86400)).has_value());
}

// An order whose largest run could not be stored is refused for every rectangle algorithm, before
// a job row or a run context is written; at its count it is taken, run and stored. Its ids and
// labels are long and escaped, and three materials make the TreePacker run name three
// certificates.
TEST_F(SelectedServiceTest, AnOrderWhoseRunCouldNotBeStoredIsRefusedByItsCount) {
  EnvVar mode("FAKE_TREEPACKER_MODE", "pack");
  std::string id;
  while (id.size() < 400) id += std::string("\"\\\x03\n") + "\xC5\xBE\xE2\x82\xAC";
  std::string label;
  while (label.size() < 400) label += std::string("\"\\\t<&") + "\xF0\x9F\x98\x80";
  nesting_core::NestingProjectWire order = project_;
  order.id = "counted";
  order.stock.clear();
  order.parts.clear();
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i);
    order.stock.push_back(runner_test::stock_type("S", id + "material" + n, 1000, 600, 2, 5000000));
    order.stock.back().id = id + "stock" + n;
    order.parts.push_back(runner_test::part_type(id + n, id + "material" + n, 300, 200, 5, true));
    order.parts.back().label = label + n;
    order.parts.back().order_id = id;
  }
  ASSERT_TRUE(st::save_rectangle_project_row(*db_, order, 1).has_value());
  // The order as the service loads it (a byte outside UTF-8 is stored as U+FFFD).
  auto loaded = st::load_rectangle_project(*db_, order.id);
  ASSERT_TRUE(loaded.has_value() && loaded->has_value());
  const platform::JsonValue value = nesting_core::nesting_project_to_json_value(**loaded);
  start();
  const wire::SelectedAlgorithm algorithms[] = {wire::SelectedAlgorithm::maxrects_bssf,
                                                wire::SelectedAlgorithm::skyline_bottom_left,
                                                wire::SelectedAlgorithm::guillotine_bssf,
                                                wire::SelectedAlgorithm::tree_packer};
  auto counted = [&](wire::SelectedAlgorithm a) {
    auto r = request(a);
    r.project_id = order.id;
    return r;
  };
  for (const auto algorithm : algorithms) {
    SCOPED_TRACE(platform::enum_text(algorithm));
    const std::uint64_t bound = jobs::selected_run_bound(algorithm, **loaded, value);
    ASSERT_EQ(db_->set_text_limit(bound - 1), bound - 1);
    auto refused = jobs::selected_service_submit(*service_, counted(algorithm));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "invalid project: part instances 15: a result of up to " +
                                             std::to_string(bound) + " bytes to store, more than the " +
                                             std::to_string(bound - 1) + " bytes one stored result may hold");
    EXPECT_EQ(storage_test::stored_integer(*db_, "SELECT COUNT(*) FROM selected_jobs"), 0);
    EXPECT_EQ(storage_test::stored_integer(*db_, "SELECT COUNT(*) FROM run_contexts"), 0);
  }
  for (const auto algorithm : algorithms) {
    SCOPED_TRACE(platform::enum_text(algorithm));
    const std::uint64_t bound = jobs::selected_run_bound(algorithm, **loaded, value);
    ASSERT_EQ(db_->set_text_limit(bound), bound);
    auto submitted = jobs::selected_service_submit(*service_, counted(algorithm));
    ASSERT_TRUE(submitted.has_value()) << submitted.error().message();
    const auto done = wait_finished(submitted->id);
    EXPECT_EQ(done.status, wire::JobStatus::completed) << done.error.value_or("");
    auto run = jobs::selected_service_get_result(*service_, submitted->id);
    ASSERT_TRUE(run.has_value() && run->has_value());
    EXPECT_EQ((**run).external.has_value(), algorithm == wire::SelectedAlgorithm::tree_packer);
    const std::int64_t stored =
        storage_test::stored_integer(*db_, "SELECT MAX(length(CAST(result_json AS BLOB))) FROM selected_jobs");
    EXPECT_GT(stored, 0);
    EXPECT_LE(static_cast<std::uint64_t>(stored), bound);
  }
  auto certificates = jobs::selected_service_list_jobs(*service_, wire::ProjectFamily::rectangles, order.id);
  ASSERT_TRUE(certificates.has_value());
  const auto tree_packer = jobs::selected_service_get_result(*service_, certificates->front().id);
  ASSERT_TRUE(tree_packer.has_value() && tree_packer->has_value());
  EXPECT_EQ((**tree_packer).external->at("certificate_sha256").size(), 3u);
}

TEST_F(SelectedServiceTest, TheSetUpStarterStartsAtMostFourWorkers) {
  nesting_service::jobs::SelectedServiceConfig config;
  config.work_dir = work_;
  for (auto [asked, started] : {std::pair<std::size_t, std::size_t>{0, 1}, {2, 2}, {15, 4}}) {
    auto s = jobs::selected_service_starter()(*db_, asked, config);
    ASSERT_TRUE(s.has_value()) << s.error();
    EXPECT_EQ((*s)->worker_count(), started);
    EXPECT_FALSE((*s)->manifest.has_value());
    (*s)->frame->close_and_join();
  }
}

TEST_F(SelectedServiceTest, AFullQueueFailsTheJobAndKeepsItVisible) {
  EnvVar mode("FAKE_TREEPACKER_MODE", "sleep:30000");
  start();
  auto busy = jobs::selected_service_submit(*service_, request(wire::SelectedAlgorithm::tree_packer));
  ASSERT_TRUE(busy.has_value());
  while (jobs::selected_service_get_job(*service_, busy->id)->status != wire::JobStatus::running) {
    std::this_thread::sleep_for(10ms);
  }
  std::vector<std::string> waiting;
  for (std::size_t i = 0; i < jobs::kSelectedQueueCapacity; ++i) {
    auto s = jobs::selected_service_submit(*service_, request(wire::SelectedAlgorithm::maxrects_bssf));
    ASSERT_TRUE(s.has_value()) << i;
    waiting.push_back(s->id);
  }
  auto refused = jobs::selected_service_submit(*service_, request(wire::SelectedAlgorithm::maxrects_bssf));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "solver queue is full; retry after a job finishes");
  auto listed = jobs::selected_service_list_jobs(*service_, wire::ProjectFamily::rectangles, project_.id);
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->size(), 32u);
  std::vector<std::string> failed;
  for (const auto& s : *listed) {
    if (s.status == wire::JobStatus::failed && s.error == "Solver queue unavailable") failed.push_back(s.id);
  }
  ASSERT_EQ(failed.size(), 1u);
  // The refused job stays in memory beside the running and the 32 waiting ones, its row failed.
  EXPECT_EQ(service_->frame->jobs_in_memory(), 34u);
  auto kept = service_->frame->find(failed[0]);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->snapshot.copy().status, wire::JobStatus::failed);
  EXPECT_EQ((*st::load_selected_job(*db_, failed[0]))->snapshot.error, "Solver queue unavailable");
  ASSERT_TRUE(jobs::selected_service_cancel(*service_, busy->id).has_value());
  for (const auto& id : waiting) EXPECT_EQ(wait_finished(id).status, wire::JobStatus::completed);
}

TEST_F(SelectedServiceTest, OnlyUnfinishedJobsOfAnEarlierProcessAreRepairedAsInterrupted) {
  EnvVar mode("FAKE_TREEPACKER_MODE", "sleep:30000");
  start();
  // Left running by an earlier process.
  wire::JobSnapshot left;
  left.id = "selected-1-2-3";
  left.project_id = project_.id;
  left.status = wire::JobStatus::running;
  ASSERT_TRUE(st::save_selected_job(*db_, wire::ProjectFamily::rectangles, left, nullptr).has_value());
  auto repaired = jobs::selected_service_get_job(*service_, left.id);
  ASSERT_TRUE(repaired.has_value());
  EXPECT_EQ(repaired->status, wire::JobStatus::failed);
  EXPECT_EQ(repaired->error, "Selected solver interrupted by service restart");
  EXPECT_TRUE(repaired->finished_at_ms.has_value());
  EXPECT_EQ((*st::load_selected_job(*db_, left.id))->snapshot, *repaired);

  // A job of this process whose row is stored but that is not in the map (as between the two
  // steps of its submission) is no orphan.
  auto busy = jobs::selected_service_submit(*service_, request(wire::SelectedAlgorithm::tree_packer));
  ASSERT_TRUE(busy.has_value());
  auto waiting = jobs::selected_service_submit(*service_, request(wire::SelectedAlgorithm::maxrects_bssf));
  ASSERT_TRUE(waiting.has_value());
  auto entry = service_->frame->find(waiting->id);
  ASSERT_NE(entry, nullptr);
  service_->frame->evict(*entry);
  ASSERT_EQ(service_->frame->find(waiting->id), nullptr);
  auto shown = jobs::selected_service_get_job(*service_, waiting->id);
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->status, wire::JobStatus::queued);
  EXPECT_EQ((*st::load_selected_job(*db_, waiting->id))->snapshot.status, wire::JobStatus::queued);
  ASSERT_TRUE(jobs::selected_service_cancel(*service_, busy->id).has_value());
  EXPECT_EQ(wait_finished(busy->id).status, wire::JobStatus::cancelled);
}

}  // namespace
