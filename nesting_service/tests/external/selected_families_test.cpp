// Selected-algorithm jobs of polygon and box orders on a real database with the polygon and box
// solvers built here: each row run to its stored result and drawing, cancelled, held to a time
// limit and failing, and the baseline program of a box order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "../../../platform/tests/storage_support/scoped_env.hpp"
#include "../storage/box_fixture.hpp"
#include "../storage/irregular_fixture.hpp"
#include "../storage/limit_cut_fixture.hpp"
#include "nesting_irregular/working_set.hpp"
#include "../storage/records_fixture.hpp"
#include "nesting_service/jobs/selected_service.hpp"
#include "nesting_service/storage/box_rows.hpp"
#include "nesting_service/storage/database.hpp"
#include "nesting_service/storage/irregular_rows.hpp"
#include "nesting_service/storage/run_contexts.hpp"
#include "nesting_service/storage/selected_jobs.hpp"
#include "packing_box/decoder.hpp"
#include "nesting_irregular/formats.hpp"
#include "packing_box/formats.hpp"
#include "packing_box/memory.hpp"
#include "packing_box/random_factory.hpp"
#include "packing_box/validate.hpp"
#include "platform/json.hpp"
#include "runner_fixture.hpp"

namespace jobs = nesting_service::jobs;
namespace wire = nesting_service::wire;
namespace st = nesting_service::storage;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using wire::JobStatus;
using wire::ProjectFamily;
using wire::SelectedAlgorithm;

namespace {

// 800 boxes of 40 kinds in two container types: the built solver's strong profile works on it
// for far longer than any test waits, and writes its first certificate early.
packing_box::BoxProject long_box_order() {
  packing_box::RandomOptions o;
  o.seed = 3;
  o.item_count = 800;
  o.container = {2400, 2400, 2400};
  o.scenario = packing_box::RandomScenario::mixed;
  o.type_count = 40;
  auto order = packing_box::build_random_box_project(o);
  EXPECT_TRUE(order.has_value()) << (order ? "" : order.error().message());
  packing_box::BoxProject p = order.value_or(packing_box::BoxProject{});
  p.id = "long-boxes";
  p.containers.push_back(packing_box::ContainerType{"half", {1200, 1200, 2400}, 20, 400000, 100000000});
  for (auto& c : p.containers) c.quantity = 20;
  return p;
}

class SelectedFamiliesTest : public runner_test::RunnerTest {
 protected:
  void SetUp() override {
    runner_test::RunnerTest::SetUp();
    auto db = st::open_database(dir_ / "nesting.db");
    ASSERT_TRUE(db.has_value()) << db.error().message();
    db_.emplace(std::move(*db));
    ASSERT_TRUE(st::create_schema(*db_).has_value());
    polygons_ = storage_test::polygon_order("poly-order");
    ASSERT_TRUE(st::save_irregular_project_row(*db_, polygons_, 1).has_value());
    boxes_ = box_fixture::box_order("box-order", 6);
    boxes_.items.push_back(packing_box::BoxItem{"cube", "Cube", {250, 250, 250}, 4, 500, {packing_box::BoxOrientation::xyz}});
    ASSERT_TRUE(st::save_box_project_row(*db_, boxes_, 1).has_value());
    ASSERT_TRUE(st::save_box_project_row(*db_, long_box_order(), 1).has_value());
    box_work_ = dir_ / "box-comparisons";
    box_exe_ = fs::path(TREEPACKER_BOX_EXE);
    polygon_work_ = dir_ / "treepacker-jobs";
    polygon_exe_ = fs::path(TREEPACKER_IRREGULAR_EXE);
  }
  void TearDown() override {
    if (service_) service_->frame->close_and_join();
    service_.reset();
    // Every box run removes its own directory.
    for (const auto& work : {box_work_, polygon_work_}) {
      if (!fs::exists(work)) continue;
      for (const auto& entry : fs::directory_iterator(work)) ADD_FAILURE() << entry.path() << " was left behind";
    }
    runner_test::RunnerTest::TearDown();
  }

  void start(bool with_solvers = true, std::function<Clock::time_point()> clock = {}) {
    nesting_service::jobs::SelectedServiceConfig config;
    config.work_dir = work_;
    if (with_solvers) {
      config.box_runtime = st::TreePackerRuntime{box_exe_, box_work_, {}};
      config.polygon_runtime = st::TreePackerRuntime{polygon_exe_, polygon_work_, {}};
    }
    // A test that gives its own job clock keeps it; the others read the limits' clock.
    if (!clock) clock = [this] { return limits_now(); };
    auto s = jobs::selected_service_start(*db_, 1, config, std::nullopt, std::move(clock));
    ASSERT_TRUE(s.has_value()) << s.error();
    service_ = *s;
  }

  // Starts the service on a job clock that runs an hour ahead from its `reading`-th reading on: a
  // limit read before then passes there, whatever the machine's speed.
  // The job's clock stands still and from its `reading`-th reading on stands 10 ms short of a
  // `limit` past where it stood: past the decode's deadline, which keeps at least 25 ms of any
  // limit for storing, yet within the job's own, so the job ends within its limit.
  void start_with_limit_passing_at(std::uint64_t reading, std::chrono::seconds limit) {
    auto readings = std::make_shared<std::atomic<std::uint64_t>>(0);
    const Clock::time_point started{1000h};
    start(true, [readings, reading, started, limit] {
      return started + (++*readings >= reading ? limit - 10ms : Clock::duration::zero());
    });
  }

  // The end of a "baseline" job of `family` on `project` whose decode a cancel reaches under way:
  // the job's clock holds its hundredth reading, well into the decode, until the cancel has landed.
  wire::JobSnapshot cancelled_under_way(ProjectFamily family, const std::string& project) {
    auto held = std::make_shared<runner_test::HeldClock>(100);
    start(true, runner_test::HeldClock::of(held));
    const std::string id =
        submit(request(family, SelectedAlgorithm::baseline, project, wire::SolveProfile::quick, 3600));
    const bool under_way = held->wait_reached();
    const auto cancelled = jobs::selected_service_cancel(*service_, id);
    held->release();
    EXPECT_TRUE(under_way) << "the decode did not get under way";
    EXPECT_TRUE(cancelled.has_value()) << (cancelled ? "" : cancelled.error().message());
    return wait_finished(id);
  }

  // The clock of the jobs' limits: the monotonic clock, run an hour ahead while `limits_far_` is
  // set or once a polygon solver run has written a certificate. A limit read first while it is
  // ahead lies an hour off and no work reaches it; a limit read first before a run's certificate
  // passes at the first look after it, whatever the machine's speed.
  Clock::time_point limits_now() const {
    bool ahead = limits_far_.load();
    std::error_code ec;
    for (fs::directory_iterator run(polygon_work_, ec), end; !ahead && !ec && run != end; run.increment(ec)) {
      ahead = fs::exists(run->path() / "certificate.json", ec);
    }
    return Clock::now() + (ahead ? 1h : 0h);
  }

  static wire::SelectedSolveRequest request(ProjectFamily family, SelectedAlgorithm algorithm, std::string project,
                                            wire::SolveProfile profile = wire::SolveProfile::quick,
                                            std::uint64_t limit = 0) {
    wire::SelectedSolveRequest r;
    r.family = family;
    r.algorithm = algorithm;
    r.project_id = std::move(project);
    r.profile = profile;
    r.seed = 5;
    r.time_limit_seconds = limit;
    return r;
  }
  std::string submit(const wire::SelectedSolveRequest& r) {
    auto s = jobs::selected_service_submit(*service_, r);
    EXPECT_TRUE(s.has_value()) << s.error().message();
    if (!s) return {};
    EXPECT_EQ(s->status, JobStatus::queued);
    return s->id;
  }
  // The polygon TreePacker job that holds the one worker until it is cancelled: strong on 48
  // parts is thousands of tree-search nodes, many seconds, with the decoder's layout written
  // first. (The box solver's work is bounded to well under a second on such orders.)
  std::string submit_blocker() {
    auto busy = storage_test::polygon_order("blocking-polygons", 12, 4, 5);
    EXPECT_TRUE(st::save_irregular_project_row(*db_, busy, 1).has_value());
    const std::string id =
        submit(request(ProjectFamily::polygons, SelectedAlgorithm::tree_packer, busy.id, wire::SolveProfile::strong));
    wait_status(id, JobStatus::running);
    return id;
  }
  void wait_status(const std::string& id, JobStatus status) {
    const auto until = Clock::now() + 30s;
    while (Clock::now() < until) {
      auto s = jobs::selected_service_get_job(*service_, id);
      if (s && s->status == status) return;
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << id << " never reached its status";
  }
  wire::JobSnapshot wait_finished(const std::string& id) {
    const auto until = Clock::now() + 120s;
    for (;;) {
      auto s = jobs::selected_service_get_job(*service_, id);
      EXPECT_TRUE(s.has_value());
      if (!s || wire::is_terminal(s->status) || Clock::now() > until) return s.value_or(wire::JobSnapshot{});
      std::this_thread::sleep_for(10ms);
    }
  }
  std::string stop_reason(const std::string& id) {
    auto locked = db_->lock();
    auto q = locked->connection().prepare("SELECT ifnull(stop_reason, '') FROM run_contexts WHERE job_id=?1");
    EXPECT_TRUE(q.has_value());
    if (!q) return "<no query>";
    EXPECT_TRUE(q->bind(id).has_value());
    auto row = q->step();
    if (!row || !*row) return "<no row>";
    auto cells = q->row<std::string>();
    return cells ? std::get<0>(*cells) : "<unreadable>";
  }
  // The stored row, read back as a later process would.
  st::SelectedJobRow stored(const std::string& id) {
    auto row = st::load_selected_job(*db_, id);
    EXPECT_TRUE(row.has_value() && row->has_value());
    return row && *row ? **row : st::SelectedJobRow{};
  }

  std::optional<st::DatabaseHandle> db_;
  nesting_irregular::IrregularNestingProject polygons_;
  packing_box::BoxProject boxes_;
  fs::path box_work_;
  fs::path box_exe_;
  fs::path polygon_work_;
  fs::path polygon_exe_;
  std::atomic<bool> limits_far_{false};
  std::shared_ptr<jobs::SelectedJobService> service_;
};

// A finished run of each row that runs here: its snapshot, its stored result and its drawing.
TEST_F(SelectedFamiliesTest, EachRowRunsToAStoredResultThatDraws) {
  start();
  struct Row {
    const char* name;
    ProjectFamily family;
    SelectedAlgorithm algorithm;
    std::string project;
    std::uint64_t decoder_evaluations;
    bool analysis;
    bool external;
  };
  const Row rows[] = {
      {"polygon baseline", ProjectFamily::polygons, SelectedAlgorithm::baseline, polygons_.id, 1, true, false},
      {"polygon tree_packer", ProjectFamily::polygons, SelectedAlgorithm::tree_packer, polygons_.id, 0, true, true},
      {"box baseline", ProjectFamily::boxes, SelectedAlgorithm::baseline, boxes_.id, 1, false, false},
      {"box tree_packer", ProjectFamily::boxes, SelectedAlgorithm::tree_packer, boxes_.id, 0, false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string id = submit(request(row.family, row.algorithm, row.project));
    auto rx = jobs::selected_service_subscribe(*service_, id);
    const auto done = wait_finished(id);
    ASSERT_EQ(done.status, JobStatus::completed) << done.error.value_or("");
    EXPECT_EQ(done.decoder_evaluations, row.decoder_evaluations);
    EXPECT_EQ(done.feasible_evaluations, 1u);
    EXPECT_TRUE(done.result_available);
    EXPECT_FALSE(done.error.has_value());
    EXPECT_EQ(stop_reason(id), "profile_finished");

    auto held = jobs::selected_service_get_result(*service_, id);
    ASSERT_TRUE(held.has_value() && held->has_value());
    const wire::SelectedRun& run = **held;
    EXPECT_EQ(run.family, row.family);
    EXPECT_EQ(run.algorithm, row.algorithm);
    EXPECT_EQ(run.seed, 5u);
    EXPECT_EQ(run.decoder_evaluations, row.decoder_evaluations);
    EXPECT_EQ(run.analysis.has_value(), row.analysis);
    EXPECT_EQ(run.external.has_value(), row.external);
    EXPECT_EQ(run.project["id"], row.project);
    EXPECT_EQ(run.solution["validation"]["valid"], true) << run.solution["validation"].dump();
    EXPECT_EQ(run.solution["project_id"], row.project);

    const auto row_back = stored(id);
    EXPECT_EQ(row_back.family, row.family);
    EXPECT_EQ(row_back.snapshot.status, JobStatus::completed);
    ASSERT_TRUE(row_back.run.has_value());
    EXPECT_EQ(*row_back.run, run);
    auto context = st::load_run_context(*db_, row.family, id);
    ASSERT_TRUE(context.has_value() && context->has_value());
    EXPECT_EQ((**context).algorithm, row.algorithm == SelectedAlgorithm::baseline ? "baseline" : "tree_packer");

    auto svg = jobs::export_selected_svg_document(*service_, id);
    ASSERT_TRUE(svg.has_value()) << svg.error();
    EXPECT_TRUE(svg->find("<svg") != std::string::npos) << svg->substr(0, 200);
  }
  // The polygon layout is the contact baseline of the stored copy; its analysis is the decoder's.
  auto polygon = jobs::selected_service_list_jobs(*service_, ProjectFamily::polygons, polygons_.id);
  ASSERT_TRUE(polygon.has_value());
  ASSERT_EQ(polygon->size(), 2u);
  const auto run = **jobs::selected_service_get_result(*service_, polygon->back().id);
  auto baseline = nesting_irregular::decode_irregular_baseline(polygons_, 20000, 4000, {});
  ASSERT_TRUE(baseline.has_value());
  EXPECT_EQ(run.solution, nesting_irregular::irregular_solve_result_to_json_value(baseline->result));
  EXPECT_EQ(*run.analysis, nesting_irregular::irregular_packing_analysis_to_json_value(baseline->analysis));
  EXPECT_EQ(run.solution["decoder"], baseline->result.decoder);

  // The polygon TreePacker run keeps its layout and analysis in its record too.
  const auto polygon_tree = **jobs::selected_service_get_result(*service_, polygon->front().id);
  ASSERT_EQ(polygon_tree.algorithm, SelectedAlgorithm::tree_packer);
  EXPECT_EQ(polygon_tree.external->at("result"), polygon_tree.solution);
  EXPECT_EQ(polygon_tree.external->at("analysis"), *polygon_tree.analysis);
  EXPECT_EQ(polygon_tree.external->at("time_limit_reached"), false);
  EXPECT_EQ(polygon_tree.external->at("requested_time_limit_ms"), 0);
  auto polygon_result = nesting_irregular::read_irregular_solve_result_value(polygon_tree.solution);
  ASSERT_TRUE(polygon_result.has_value()) << polygon_result.error().message();
  EXPECT_TRUE(polygon_result->unplaced_part_ids.empty());

  // The box TreePacker run keeps the certificate's layout twice: as the solution and in its record.
  auto box_jobs = jobs::selected_service_list_jobs(*service_, ProjectFamily::boxes, boxes_.id);
  ASSERT_TRUE(box_jobs.has_value());
  ASSERT_EQ(box_jobs->size(), 2u);
  const auto tree = **jobs::selected_service_get_result(*service_, box_jobs->front().id);
  ASSERT_EQ(tree.algorithm, SelectedAlgorithm::tree_packer);
  EXPECT_EQ(tree.external->at("result"), tree.solution);
  EXPECT_EQ(tree.external->at("time_limit_reached"), false);
  EXPECT_EQ(tree.external->at("time_limit_seconds"), 0);
  EXPECT_EQ(tree.external->at("optimization_mode"), "not-anytime / profile work budget");
  EXPECT_EQ(tree.solution["algorithm"], "treepacker_box");
  auto result = packing_box::read_box_result_value(tree.solution);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_TRUE(packing_box::validate_box_result(boxes_, *result, true).valid);
  const auto base = **jobs::selected_service_get_result(*service_, box_jobs->back().id);
  EXPECT_EQ(base.solution["algorithm"], "extreme_points");
  EXPECT_EQ(base.solution["complete"], true);
}

// Jobs cancelled while they wait end "cancelled" with no result; the running TreePacker job
// stops and keeps the best certificate it wrote, or ends without one.
TEST_F(SelectedFamiliesTest, CancelledJobsOfEveryRow) {
  start();
  const std::string blocker = submit_blocker();
  const std::string polygon = submit(request(ProjectFamily::polygons, SelectedAlgorithm::baseline, polygons_.id));
  const std::string box = submit(request(ProjectFamily::boxes, SelectedAlgorithm::baseline, boxes_.id));
  const std::string tree = submit(request(ProjectFamily::boxes, SelectedAlgorithm::tree_packer, boxes_.id));
  const std::string polygon_tree = submit(request(ProjectFamily::polygons, SelectedAlgorithm::tree_packer, polygons_.id));
  auto rx = jobs::selected_service_subscribe(*service_, polygon);
  ASSERT_TRUE(rx.has_value());
  for (const auto& id : {polygon, box, tree, polygon_tree}) {
    auto c = jobs::selected_service_cancel(*service_, id);
    ASSERT_TRUE(c.has_value()) << c.error().message();
    EXPECT_EQ(c->status, JobStatus::cancel_requested);
  }
  // Give the solver time to write its first certificates before it is stopped.
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(jobs::selected_service_cancel(*service_, blocker).has_value());
  const auto stopped = wait_finished(blocker);
  EXPECT_EQ(stopped.status, JobStatus::cancelled);
  EXPECT_EQ(stop_reason(blocker), "user_stop");
  if (stopped.result_available) {
    const auto run = **jobs::selected_service_get_result(*service_, blocker);
    EXPECT_EQ(run.external->at("time_limit_reached"), false);
    EXPECT_FALSE(stopped.error.has_value());
    EXPECT_TRUE(stored(blocker).run.has_value());
  } else {
    EXPECT_NE(stopped.error.value_or("").find("Stopped before a valid native result was available."), std::string::npos)
        << stopped.error.value_or("");
  }
  for (const auto& id : {polygon, box, tree, polygon_tree}) {
    SCOPED_TRACE(id);
    const auto done = wait_finished(id);
    EXPECT_EQ(done.status, JobStatus::cancelled);
    EXPECT_EQ(done.error, "Solver cancelled");
    EXPECT_FALSE(done.result_available);
    EXPECT_EQ(stop_reason(id), "user_stop");
    EXPECT_FALSE(jobs::selected_service_get_result(*service_, id)->has_value());
    EXPECT_EQ(jobs::export_selected_svg_document(*service_, id).error(), "Result is not ready");
    EXPECT_EQ(stored(id).snapshot.status, JobStatus::cancelled);
  }
  std::vector<wire::JobEventKind> kinds;
  for (;;) {
    auto got = rx->recv_for(5s);
    if (got.status != platform::RecvStatus::value) break;
    kinds.push_back(got.value->kind);
    if (wire::is_terminal(got.value->status)) break;
  }
  EXPECT_EQ(kinds, (std::vector<wire::JobEventKind>{wire::JobEventKind::cancel_requested, wire::JobEventKind::started,
                                                     wire::JobEventKind::cancelled}));
}

// A time limit stops the solvers at the deadline with the best certificate they wrote; the
// baselines of orders whose work fits the limit finish it. The clock of limits decides when a
// limit passes (see limits_now), not the machine's speed.
TEST_F(SelectedFamiliesTest, TheTimeLimitStopsTheSolverAndBaselinesWithinItFinish) {
  start();
  // The box solver's work is bounded: under a limit it never reaches, the run ends by itself.
  limits_far_ = true;
  const std::string tree = submit(
      request(ProjectFamily::boxes, SelectedAlgorithm::tree_packer, "long-boxes", wire::SolveProfile::strong, 600));
  const auto done = wait_finished(tree);
  ASSERT_EQ(done.status, JobStatus::completed) << done.error.value_or("");
  EXPECT_EQ(stop_reason(tree), "profile_finished");
  const auto run = **jobs::selected_service_get_result(*service_, tree);
  EXPECT_EQ(run.external->at("time_limit_reached"), false);
  EXPECT_EQ(run.external->at("time_limit_seconds"), 600);
  EXPECT_EQ(stored(tree).run, run);
  // The solver does not enforce base support, so a stored packing draws only when it passes that
  // check: the decoder's packing of the order (built supported) draws; the same packing with its
  // highest box that can rise lifted one unit off what carries it is refused with the check's errors.
  const packing_box::BoxProject order = long_box_order();
  ASSERT_NE(order.support.mode, packing_box::SupportMode::none);
  auto supported = packing_box::decode_packing_program(order, jobs::box_baseline_program(order), {});
  ASSERT_TRUE(supported.has_value()) << supported.error().message();
  ASSERT_TRUE(packing_box::validate_box_result(order, *supported, true).valid);
  // The highest box off the floor that can rise one unit inside its container.
  std::vector<std::pair<std::size_t, std::size_t>> raised;  // (container, placement), highest first
  for (std::size_t c = 0; c < supported->containers.size(); ++c) {
    for (std::size_t k = 0; k < supported->containers[c].placements.size(); ++k) {
      if (supported->containers[c].placements[k].origin.z > 0) raised.emplace_back(c, k);
    }
  }
  std::ranges::stable_sort(raised, std::greater<>{}, [&](const auto& ck) {
    return supported->containers[ck.first].placements[ck.second].origin.z;
  });
  std::optional<packing_box::BoxResult> lifted;
  packing_box::Validation refused;
  for (const auto& [c, k] : raised) {
    packing_box::BoxResult attempt = *supported;
    attempt.containers[c].placements[k].origin.z += 1;
    refused = packing_box::validate_box_result(order, attempt, true);
    if (refused.errors.size() == 1 && refused.errors[0].find("support") != std::string::npos) {
      lifted = std::move(attempt);
      break;
    }
  }
  ASSERT_TRUE(lifted.has_value());
  for (const auto& [id, packing] : {std::pair{std::string("selected-supported-1"), *supported},
                                    std::pair{std::string("selected-lifted-1"), *lifted}}) {
    wire::JobSnapshot snapshot;
    snapshot.id = id;
    snapshot.project_id = order.id;
    snapshot.status = JobStatus::completed;
    snapshot.result_available = true;
    wire::SelectedRun copy = run;
    copy.solution = packing_box::box_result_to_json_value(packing);
    ASSERT_TRUE(st::save_selected_job(*db_, ProjectFamily::boxes, snapshot, &copy).has_value());
  }
  auto drawn = jobs::export_selected_svg_document(*service_, "selected-supported-1");
  EXPECT_TRUE(drawn.has_value()) << drawn.error();
  auto not_drawn = jobs::export_selected_svg_document(*service_, "selected-lifted-1");
  ASSERT_FALSE(not_drawn.has_value());
  EXPECT_EQ(not_drawn.error(), packing_box::join_errors(refused.errors));

  // 96 parts keep the polygon solver busy for seconds under strong after its first certificate
  // (48 parts ended on their own in under two seconds on a quiet machine); the limit passes at
  // the first look after that certificate.
  limits_far_ = false;
  auto busy = storage_test::polygon_order("busy-polygons", 24, 4, 5);
  ASSERT_TRUE(st::save_irregular_project_row(*db_, busy, 1).has_value());
  const std::string polygon_tree =
      submit(request(ProjectFamily::polygons, SelectedAlgorithm::tree_packer, busy.id, wire::SolveProfile::strong, 600));
  const auto polygon_done = wait_finished(polygon_tree);
  ASSERT_EQ(polygon_done.status, JobStatus::completed) << polygon_done.error.value_or("");
  EXPECT_EQ(stop_reason(polygon_tree), "time_limit");
  const auto polygon_run = **jobs::selected_service_get_result(*service_, polygon_tree);
  EXPECT_EQ(polygon_run.external->at("time_limit_reached"), true);
  EXPECT_EQ(polygon_run.external->at("time_limit_seconds"), 600);
  EXPECT_EQ(stored(polygon_tree).run, polygon_run);
  EXPECT_TRUE(jobs::export_selected_svg_document(*service_, polygon_tree).has_value());

  limits_far_ = true;
  for (auto [family, project] : {std::pair{ProjectFamily::polygons, polygons_.id}, std::pair{ProjectFamily::boxes, boxes_.id}}) {
    const std::string id = submit(request(family, SelectedAlgorithm::baseline, project, wire::SolveProfile::quick, 1));
    const auto base = wait_finished(id);
    EXPECT_EQ(base.status, JobStatus::completed);
    EXPECT_EQ(stop_reason(id), "profile_finished");
  }
}

// A cancel stops the polygon solver under way; the job keeps the best layout it wrote. The run
// is strong (many seconds, as the blocker's), so the cancel comes while it works on any machine:
// a quick run ended within the second the test waited on a fast one.
TEST_F(SelectedFamiliesTest, ACancelStopsThePolygonSolverUnderWay) {
  auto busy = storage_test::polygon_order("busy-polygons", 12, 4, 5);
  ASSERT_TRUE(st::save_irregular_project_row(*db_, busy, 1).has_value());
  start();
  const std::string id =
      submit(request(ProjectFamily::polygons, SelectedAlgorithm::tree_packer, busy.id, wire::SolveProfile::strong));
  wait_status(id, JobStatus::running);
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(jobs::selected_service_cancel(*service_, id).has_value());
  const auto done = wait_finished(id);
  EXPECT_EQ(done.status, JobStatus::cancelled);
  EXPECT_EQ(stop_reason(id), "user_stop");
  if (done.result_available) {
    EXPECT_FALSE(done.error.has_value());
    const auto run = **jobs::selected_service_get_result(*service_, id);
    EXPECT_EQ(run.external->at("time_limit_reached"), false);
    EXPECT_EQ(stored(id).run, run);
  } else {
    EXPECT_NE(done.error.value_or("").find("Stopped before a valid native result was available."), std::string::npos)
        << done.error.value_or("");
  }
}

// A failure of the decoder or the runner is the job's error, stored with it.
TEST_F(SelectedFamiliesTest, FailuresOfTheDecodersAndTheRunner) {
  // Copies of the solvers that no longer match their trusted digests.
  box_exe_ = dir_ / "treepacker_box";
  fs::copy_file(TREEPACKER_BOX_EXE, box_exe_);
  std::ofstream(box_exe_, std::ios::app) << "tampered";
  polygon_exe_ = dir_ / "treepacker_irregular";
  fs::copy_file(TREEPACKER_IRREGULAR_EXE, polygon_exe_);
  std::ofstream(polygon_exe_, std::ios::app) << "tampered";
  start();
  // 800 boxes need more than a 1 MiB working set.
  platform_test::ScopedEnv memory("BRIVANE_PACKING_MEMORY_MIB", "1");
  struct Row {
    const char* name;
    wire::SelectedSolveRequest request;
    std::string error;
  };
  const Row rows[] = {
      {"box baseline over the allowance", request(ProjectFamily::boxes, SelectedAlgorithm::baseline, "long-boxes"),
       "Packing needs an estimated 2 MiB working set; configured allowance is 1 MiB. Increase "
       "BRIVANE_PACKING_MEMORY_MIB on a suitably sized machine. The order itself has no fixed box-count cap."},
      {"box solver refused", request(ProjectFamily::boxes, SelectedAlgorithm::tree_packer, boxes_.id),
       "TreePacker box executable does not match the trusted linux-x64 SHA-256."},
      {"polygon solver refused", request(ProjectFamily::polygons, SelectedAlgorithm::tree_packer, polygons_.id),
       "TreePacker is unavailable: TreePacker irregular executable does not match the trusted linux-x64 SHA-256."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string id = submit(row.request);
    const auto done = wait_finished(id);
    EXPECT_EQ(done.status, JobStatus::failed);
    EXPECT_EQ(done.error, row.error);
    EXPECT_FALSE(done.result_available);
    EXPECT_EQ(stop_reason(id), "failed");
    const auto back = stored(id);
    EXPECT_EQ(back.snapshot.error, row.error);
    EXPECT_FALSE(back.run.has_value());
  }
}

// Sixty parts on two sheets that hold at most twenty-four: the polygon baseline completes with
// the partial layout, its unplaced parts listed and its only errors theirs.
TEST_F(SelectedFamiliesTest, APolygonBaselineShortOfStockStoresThePartialLayout) {
  const auto order = storage_test::short_of_stock_order("short-polygons");
  ASSERT_TRUE(st::save_irregular_project_row(*db_, order, 1).has_value());
  start();
  const std::string id = submit(request(ProjectFamily::polygons, SelectedAlgorithm::baseline, order.id));
  const auto done = wait_finished(id);
  EXPECT_EQ(done.status, JobStatus::completed) << done.error.value_or("");
  ASSERT_TRUE(done.result_available);
  const auto run = **jobs::selected_service_get_result(*service_, id);
  auto layout = nesting_irregular::read_irregular_solve_result_value(run.solution);
  ASSERT_TRUE(layout.has_value());
  EXPECT_EQ(layout->sheets.size(), 2u);
  ASSERT_FALSE(layout->unplaced_part_ids.empty());
  EXPECT_GT(layout->metrics.placed_part_count, 0u);
  EXPECT_EQ(layout->metrics.placed_part_count + layout->unplaced_part_ids.size(), 60u);
  const auto check = nesting_irregular::check_irregular_result(order, *layout);
  EXPECT_TRUE(check.short_of_parts_only);
  EXPECT_EQ(layout->validation.errors, check.report.errors);
}

// The polygon baseline has no failure of its own for a valid order (its budgets bound the search
// instead), but it does hear a cancel while it decodes, and that is the text the job ends with.
// The decode reads the deadline of the job's (never reached) limit on the job's clock, which
// holds it at its hundredth reading until the cancel has landed.
TEST_F(SelectedFamiliesTest, ACancelReachesThePolygonDecodeUnderWay) {
  auto large = storage_test::polygon_order("large-polygons", 32, 12, 5);
  ASSERT_TRUE(st::save_irregular_project_row(*db_, large, 1).has_value());
  const auto done = cancelled_under_way(ProjectFamily::polygons, large.id);
  EXPECT_EQ(done.status, JobStatus::cancelled);
  EXPECT_EQ(done.error, "irregular decode cancelled");
  EXPECT_FALSE(done.result_available);
  EXPECT_EQ(stop_reason(done.id), "user_stop");
}

// The job's deadline ends the polygon baseline's decode: an order of 3,200 copies, cut short by
// its one-second limit, completes with the layout placed by then, its unplaced copies listed and
// its only errors theirs, and the stop reason says the limit ended it. The decode reads the
// deadline on the job's clock, which stands still until its kLimitPassesAt-th reading and from
// there on reads 990 ms after the job's start: the decode's deadline (the limit less the order's
// reserve, 975 ms) passes there, part of the way into the decode, whatever the machine's speed,
// while the job still ends within its limit.
TEST_F(SelectedFamiliesTest, TheTimeLimitCutsThePolygonBaselineShort) {
  constexpr std::uint64_t kLimitPassesAt = 400;
  auto large = storage_test::many_copies_order("larger-polygons", 100);
  ASSERT_TRUE(st::save_irregular_project_row(*db_, large, 1).has_value());
  start_with_limit_passing_at(kLimitPassesAt, 1s);
  const std::string id =
      submit(request(ProjectFamily::polygons, SelectedAlgorithm::baseline, large.id, wire::SolveProfile::quick, 1));
  const auto done = wait_finished(id);
  ASSERT_EQ(done.status, JobStatus::completed) << done.error.value_or("");
  ASSERT_TRUE(done.result_available);
  EXPECT_EQ(stop_reason(id), "time_limit");
  const auto run = **jobs::selected_service_get_result(*service_, id);
  auto layout = nesting_irregular::read_irregular_solve_result_value(run.solution);
  ASSERT_TRUE(layout.has_value());
  EXPECT_FALSE(layout->unplaced_part_ids.empty());
  EXPECT_GT(layout->metrics.placed_part_count, 0u);
  std::uint64_t copies = 0;
  for (const auto& part : large.parts) copies += part.quantity;
  EXPECT_EQ(layout->metrics.placed_part_count + layout->unplaced_part_ids.size(), copies);
  const auto check = nesting_irregular::check_irregular_result(large, *layout);
  EXPECT_TRUE(check.short_of_parts_only);
  EXPECT_EQ(layout->validation.errors, check.report.errors);
  EXPECT_EQ(stored(id).run->solution, run.solution);
}

using SelectedLimitClock = platform::testing::CountedClock<struct SelectedLimitClockTag>;

// The job's deadline, passed at a chosen reading of the job's clock, cuts the polygon baseline's
// decode after k of the order's copies: the job completes with that layout, says so in its remark
// (stored with it) and stops for its time limit; cut before its first copy, it fails with the
// limit's text as before. A layout the limit did not cut says nothing.
TEST_F(SelectedFamiliesTest, APolygonBaselineTheLimitCutsCompletesSayingSo) {
  start(true, [] { return SelectedLimitClock::now(); });
  const std::uint64_t n = nesting_irregular::irregular_part_copy_count(polygons_);
  struct Ended {
    wire::JobSnapshot snapshot;
    std::uint64_t placed = 0;
  };
  const auto run_at = [&](std::uint64_t r) {
    // Held, and once fired 100 ms short of the 600 s limit: past the decode's deadline, which
    // keeps the storing reserve (at least 250 ms), yet within the job's own, so the job ends within
    // its limit.
    SelectedLimitClock::arm_held(r, 600s - 100ms);
    Ended ended;
    const std::string id =
        submit(request(ProjectFamily::polygons, SelectedAlgorithm::baseline, polygons_.id, wire::SolveProfile::quick, 600));
    // The job's last event, not a poll, tells that it has ended: these jobs take milliseconds.
    auto watch = jobs::selected_service_watch(*service_, id);
    EXPECT_TRUE(watch.has_value());
    if (watch && !wire::is_terminal(watch->snapshot.status)) {
      for (;;) {
        auto got = watch->events.recv_for(120s);
        if (got.status != platform::RecvStatus::value || wire::is_terminal(got.value->status)) break;
      }
    }
    ended.snapshot = wait_finished(id);
    if (ended.snapshot.result_available) {
      auto layout = nesting_irregular::read_irregular_solve_result_value((**jobs::selected_service_get_result(*service_, id)).solution);
      EXPECT_TRUE(layout.has_value());
      if (layout) ended.placed = layout->metrics.placed_part_count;
    }
    return ended;
  };
  const auto placed_at = [&](std::uint64_t r) { return run_at(r).placed; };
  // The job reads its clock twice before its run, for its start and its deadline: a clock that
  // fires from the third reading on leaves the deadline where the limit puts it.
  constexpr std::uint64_t kFirstRunReading = 3;
  const auto rows = storage_test::limit_cut_rows(n, placed_at, kFirstRunReading);
  ASSERT_FALSE(rows.empty());
  for (const auto& row : rows) {
    SCOPED_TRACE("k = " + std::to_string(row.k));
    const Ended ended = run_at(row.fires_at);
    const auto& done = ended.snapshot;
    storage_test::expect_limit_cut_job(done, stop_reason(done.id), row, n);
    if (row.k == 0) continue;
    EXPECT_EQ(ended.placed, row.k);
    EXPECT_EQ(stored(done.id).snapshot, done);
  }
}

// A polygon or box "baseline" job whose limit passed before its decode placed a copy ends failed
// with the limit's text and the stop reason "failed", without a result; a polygon order short of
// stock, with no limit, still completes with its partial layout. The decode reads the deadline on
// the job's clock, which runs an hour ahead after the two readings of each job's start (its start
// and its deadline), so a one-second limit has passed at the decode's first look.
TEST_F(SelectedFamiliesTest, ABaselineWhoseLimitPassedBeforeItsFirstCopyFails) {
  const auto small = storage_test::short_of_stock_order("small-stock");
  ASSERT_TRUE(st::save_irregular_project_row(*db_, small, 1).has_value());
  auto readings = std::make_shared<std::atomic<std::uint64_t>>(0);
  start(true, [readings] { return Clock::now() + (++*readings > 2 ? 1h : 0h); });
  for (const auto& [family, project] : {std::pair{ProjectFamily::polygons, polygons_.id},
                                        std::pair{ProjectFamily::boxes, std::string("long-boxes")}}) {
    SCOPED_TRACE(project);
    *readings = 0;  // the jobs run one after the other
    const std::string id = submit(request(family, SelectedAlgorithm::baseline, project, wire::SolveProfile::quick, 1));
    const auto done = wait_finished(id);
    EXPECT_EQ(done.status, JobStatus::failed);
    EXPECT_EQ(done.error, "the time limit was too short to find a first layout");
    EXPECT_FALSE(done.result_available);
    EXPECT_EQ(stop_reason(id), "failed");
  }

  const std::string none = submit(request(ProjectFamily::polygons, SelectedAlgorithm::baseline, small.id));
  const auto whole = wait_finished(none);
  EXPECT_EQ(whole.status, JobStatus::completed) << whole.error.value_or("");
  EXPECT_TRUE(whole.result_available);
  EXPECT_EQ(stop_reason(none), "profile_finished");
  const auto run = **jobs::selected_service_get_result(*service_, none);
  auto layout = nesting_irregular::read_irregular_solve_result_value(run.solution);
  ASSERT_TRUE(layout.has_value());
  EXPECT_GT(layout->metrics.placed_part_count, 0u);
  EXPECT_EQ(layout->metrics.placed_part_count + layout->unplaced_part_ids.size(), 60u);
}

// The box "baseline" is its job's only decode, and what a limit or a cancel cuts short of it is
// kept: the boxes placed by then, the rest listed unplaced, checked valid. The limit ends the job
// "completed" with the stop reason "time_limit", a cancel "cancelled" with "user_stop" and the
// layout (a limit passed before the first box fails it: see the test above). The decode reads the
// deadline of the job's limit on the job's clock, which decides when it passes (or holds a
// reading until the cancel has landed), whatever the machine's speed.
TEST_F(SelectedFamiliesTest, ALimitOrACancelKeepsWhatTheBoxBaselinePlaced) {
  const packing_box::BoxProject order = long_box_order();
  const std::uint64_t copies = packing_box::total_box_copies(order);
  auto kept = [&](const std::string& id) {
    const auto run = **jobs::selected_service_get_result(*service_, id);
    auto layout = packing_box::read_box_result_value(run.solution);
    EXPECT_TRUE(layout.has_value());
    if (!layout) return;
    EXPECT_TRUE(layout->validation.valid) << packing_box::join_errors(layout->validation.errors);
    EXPECT_EQ(packing_box::validate_box_result(order, *layout, true), layout->validation);
    EXPECT_FALSE(layout->complete);
    EXPECT_GT(layout->metrics.packed_items, 0u);
    EXPECT_EQ(layout->metrics.packed_items + layout->unplaced.size(), copies);
    EXPECT_EQ(stored(id).run->solution, run.solution);
  };
  {
    SCOPED_TRACE("limit");
    start_with_limit_passing_at(400, 3600s);
    const std::string id =
        submit(request(ProjectFamily::boxes, SelectedAlgorithm::baseline, order.id, wire::SolveProfile::quick, 3600));
    const auto done = wait_finished(id);
    ASSERT_EQ(done.status, JobStatus::completed) << done.error.value_or("");
    EXPECT_TRUE(done.result_available);
    EXPECT_EQ(done.feasible_evaluations, 1u);
    EXPECT_EQ(stop_reason(id), "time_limit");
    EXPECT_EQ(done.error, std::nullopt);
    auto layout = packing_box::read_box_result_value((**jobs::selected_service_get_result(*service_, id)).solution);
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(done.remark, "the time limit ended the first layout after " + std::to_string(layout->metrics.packed_items) +
                               " of " + std::to_string(copies) + " boxes");
    EXPECT_EQ(stored(id).snapshot, done);
    kept(id);
    service_->frame->close_and_join();
  }
  {
    SCOPED_TRACE("cancel");
    const auto done = cancelled_under_way(ProjectFamily::boxes, order.id);
    EXPECT_EQ(done.status, JobStatus::cancelled);
    EXPECT_FALSE(done.error.has_value());
    EXPECT_FALSE(done.remark.has_value());
    ASSERT_TRUE(done.result_available);
    EXPECT_EQ(stop_reason(done.id), "user_stop");
    kept(done.id);
  }
}

TEST_F(SelectedFamiliesTest, SubmissionChecksOfPolygonAndBoxOrders) {
  start(false);
  auto invalid_box = boxes_;
  invalid_box.id = "bad-box";
  invalid_box.unit = "cm";
  ASSERT_TRUE(st::save_box_project_row(*db_, invalid_box, 1).has_value());
  struct Row {
    const char* name;
    wire::SelectedSolveRequest request;
    std::string error;
  };
  const Row rows[] = {
      {"unknown polygon order", request(ProjectFamily::polygons, SelectedAlgorithm::baseline, "missing"),
       "project not found: missing"},
      {"a polygon id is no box order", request(ProjectFamily::boxes, SelectedAlgorithm::baseline, polygons_.id),
       "project not found: " + polygons_.id},
      {"decoder for polygons", request(ProjectFamily::polygons, SelectedAlgorithm::skyline_bottom_left, polygons_.id),
       "invalid project: Algorithm does not support this problem family"},
      {"invalid box order", request(ProjectFamily::boxes, SelectedAlgorithm::tree_packer, "bad-box"),
       "invalid project: Only schema 1 / box_3d / mm is supported"},
      {"no box solver", request(ProjectFamily::boxes, SelectedAlgorithm::tree_packer, boxes_.id),
       "invalid project: TreePacker is unavailable for this family"},
      {"no polygon solver", request(ProjectFamily::polygons, SelectedAlgorithm::tree_packer, polygons_.id),
       "invalid project: TreePacker is unavailable for this family"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = jobs::selected_service_submit(*service_, row.request);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), row.error);
  }
  // Nothing was stored for a refused submission.
  auto listed = jobs::selected_service_list_jobs(*service_, ProjectFamily::boxes, boxes_.id);
  ASSERT_TRUE(listed.has_value());
  EXPECT_TRUE(listed->empty());
}

// An order whose largest run could not be stored is refused for every polygon and box algorithm,
// before a job row or a run context is written; at its count it is taken, run and stored.
TEST_F(SelectedFamiliesTest, AnOrderWhoseRunCouldNotBeStoredIsRefusedByItsCount) {
  start();
  // The orders as the service loads them.
  auto polygons = st::load_irregular_project(*db_, polygons_.id);
  ASSERT_TRUE(polygons.has_value() && polygons->has_value());
  auto boxes = st::load_box_project(*db_, boxes_.id);
  ASSERT_TRUE(boxes.has_value() && boxes->has_value());
  const platform::JsonValue polygon_value = nesting_irregular::irregular_project_to_json_value(**polygons);
  const platform::JsonValue box_value = packing_box::box_project_to_json_value(**boxes);
  struct Row {
    const char* name;
    ProjectFamily family;
    SelectedAlgorithm algorithm;
    std::string project;
    std::uint64_t bound;
    std::string counted;
  };
  const Row rows[] = {
      {"polygon baseline", ProjectFamily::polygons, SelectedAlgorithm::baseline, polygons_.id,
       jobs::selected_run_bound(SelectedAlgorithm::baseline, **polygons, polygon_value), "total part quantity 6"},
      {"polygon tree_packer", ProjectFamily::polygons, SelectedAlgorithm::tree_packer, polygons_.id,
       jobs::selected_run_bound(SelectedAlgorithm::tree_packer, **polygons, polygon_value), "total part quantity 6"},
      {"box baseline", ProjectFamily::boxes, SelectedAlgorithm::baseline, boxes_.id,
       jobs::selected_run_bound(SelectedAlgorithm::baseline, **boxes, box_value), "total box quantity 10"},
      {"box tree_packer", ProjectFamily::boxes, SelectedAlgorithm::tree_packer, boxes_.id,
       jobs::selected_run_bound(SelectedAlgorithm::tree_packer, **boxes, box_value), "total box quantity 10"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(db_->set_text_limit(row.bound - 1), row.bound - 1);
    auto refused = jobs::selected_service_submit(*service_, request(row.family, row.algorithm, row.project));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "invalid project: " + row.counted + ": a result of up to " +
                                             std::to_string(row.bound) + " bytes to store, more than the " +
                                             std::to_string(row.bound - 1) + " bytes one stored result may hold");
    EXPECT_EQ(storage_test::stored_integer(*db_, "SELECT COUNT(*) FROM selected_jobs"), 0);
    EXPECT_EQ(storage_test::stored_integer(*db_, "SELECT COUNT(*) FROM run_contexts"), 0);
  }
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(db_->set_text_limit(row.bound), row.bound);
    const std::string id = submit(request(row.family, row.algorithm, row.project));
    const auto done = wait_finished(id);
    EXPECT_EQ(done.status, JobStatus::completed) << done.error.value_or("");
    EXPECT_TRUE(stored(id).run.has_value());
  }
}

// Stored runs of an earlier process are drawn from the order copy and the solution stored with
// them, read by their own formats.
TEST_F(SelectedFamiliesTest, StoredRunsDrawFromTheirStoredCopies) {
  start(false);
  int n = 0;
  auto store = [&](ProjectFamily family, const std::string& project_id, platform::JsonValue project,
                   platform::JsonValue solution) {
    wire::JobSnapshot snapshot;
    snapshot.id = "selected-1-2-" + std::to_string(++n);
    snapshot.project_id = project_id;
    snapshot.status = JobStatus::completed;
    snapshot.result_available = true;
    wire::SelectedRun run;
    run.family = family;
    run.algorithm = SelectedAlgorithm::baseline;
    run.project = std::move(project);
    run.solution = std::move(solution);
    EXPECT_TRUE(st::save_selected_job(*db_, family, snapshot, &run).has_value());
    return snapshot.id;
  };
  const auto box_value = packing_box::box_project_to_json_value(boxes_);
  const auto box_layout = packing_box::box_result_to_json_value(box_fixture::decoded(boxes_));
  auto without_complete = box_layout;
  without_complete.erase("complete");
  // The same nine fields as an array, in their declared order.
  platform::JsonValue as_array = platform::JsonValue::array();
  for (const char* key : {"schema_version", "problem_family", "project_id", "algorithm", "complete", "containers",
                          "unplaced", "metrics", "validation"}) {
    as_array.push_back(box_layout.at(key));
  }
  // The first box moved up into the air: it reads, but fails the support check.
  auto floating = box_fixture::decoded(boxes_);
  floating.containers.at(0).placements.at(0).origin.z += 1;
  const auto floating_errors = packing_box::validate_box_result(boxes_, floating, true);
  ASSERT_FALSE(floating_errors.valid);
  // The polygon order copy without its first part type: the drawing cannot place those parts.
  auto decoded = nesting_irregular::decode_irregular_baseline(polygons_, 20000, 4000, {});
  ASSERT_TRUE(decoded.has_value());
  const auto polygon_layout = nesting_irregular::irregular_solve_result_to_json_value(decoded->result);
  auto missing_part = polygons_;
  missing_part.parts.erase(missing_part.parts.begin());

  const std::string box_ok = store(ProjectFamily::boxes, boxes_.id, box_value, box_layout);
  const std::string box_array = store(ProjectFamily::boxes, boxes_.id, box_value, as_array);
  const std::string box_incomplete = store(ProjectFamily::boxes, boxes_.id, box_value, without_complete);
  const std::string box_floating =
      store(ProjectFamily::boxes, boxes_.id, box_value, packing_box::box_result_to_json_value(floating));
  const std::string polygon_ok = store(ProjectFamily::polygons, polygons_.id,
                                       nesting_irregular::irregular_project_to_json_value(polygons_), polygon_layout);
  const std::string polygon_bad = store(ProjectFamily::polygons, polygons_.id,
                                        nesting_irregular::irregular_project_to_json_value(missing_part), polygon_layout);

  for (const auto& id : {box_ok, box_array, polygon_ok}) {
    SCOPED_TRACE(id);
    auto svg = jobs::export_selected_svg_document(*service_, id);
    ASSERT_TRUE(svg.has_value()) << svg.error();
    EXPECT_NE(svg->find("</svg>"), std::string::npos);
  }
  EXPECT_EQ(*jobs::export_selected_svg_document(*service_, box_ok), *jobs::export_selected_svg_document(*service_, box_array));
  auto incomplete = jobs::export_selected_svg_document(*service_, box_incomplete);
  ASSERT_FALSE(incomplete.has_value());
  EXPECT_NE(incomplete.error().find("complete"), std::string::npos) << incomplete.error();
  EXPECT_EQ(jobs::export_selected_svg_document(*service_, box_floating).error(),
            packing_box::join_errors(floating_errors.errors));
  auto unknown = jobs::export_selected_svg_document(*service_, polygon_bad);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_TRUE(unknown.error().starts_with("cannot render invalid result: ")) << unknown.error();
}

TEST(BoxBaselineProgram, CopiesByVolumeAndContainersByCostThenVolume) {
  packing_box::BoxProject p = box_fixture::box_order("program", 2);
  p.items = {packing_box::BoxItem{"small", "", {2, 2, 2}, 2, 1, {packing_box::BoxOrientation::xyz}},
             packing_box::BoxItem{"big", "", {3, 3, 3}, 1, 1, {packing_box::BoxOrientation::xyz}},
             packing_box::BoxItem{"also-small", "", {1, 2, 4}, 2, 1, {packing_box::BoxOrientation::xyz}}};
  p.containers = {packing_box::ContainerType{"dear", {10, 10, 10}, 1, 9, 100},
                  packing_box::ContainerType{"cheap-large", {10, 10, 20}, 1, 5, 100},
                  packing_box::ContainerType{"cheap-small", {10, 10, 10}, 1, 5, 100},
                  packing_box::ContainerType{"cheap-small-too", {10, 10, 10}, 1, 5, 100}};
  const auto program = jobs::box_baseline_program(p);
  // Copies 0 and 1 are "small", 2 is "big", 3 and 4 "also-small".
  EXPECT_EQ(program.sequence, (std::vector<std::uint64_t>{2, 0, 1, 3, 4}));
  EXPECT_EQ(program.container_order, (std::vector<std::uint64_t>{2, 3, 1, 0}));
  EXPECT_EQ(program.rule, 3);
  EXPECT_EQ(program.orientation_genes, packing_box::identity_packing_program(p).orientation_genes);
  // The decoder takes it as it is.
  auto decoded = packing_box::decode_packing_program(p, program, packing_box::PackingStop{});
  EXPECT_TRUE(decoded.has_value()) << (decoded ? "" : decoded.error().message());
}

}  // namespace
