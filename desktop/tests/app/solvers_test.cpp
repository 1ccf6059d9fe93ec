// The refined solvers as the application binds them to the job services: the job's cancel reaches
// the solve, and an uncancelled solve returns the refined layout beside its baseline.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../../nesting_service/tests/storage/limit_cut_fixture.hpp"
#include "../../../nesting_service/tests/storage/records_fixture.hpp"
#include "desktop/solvers.hpp"
#include "nesting_service/jobs/box_service.hpp"
#include "nesting_service/jobs/irregular_service.hpp"
#include "nesting_service/jobs/rectangle_service.hpp"
#include "nesting_service/storage/box_rows.hpp"
#include "nesting_service/storage/database.hpp"
#include "nesting_service/storage/irregular_rows.hpp"
#include "nesting_service/storage/project_rows.hpp"
#include "nesting_irregular/metrics.hpp"
#include "nesting_irregular/prepared.hpp"
#include "nesting_irregular/random_factory.hpp"
#include "nesting_irregular/working_set.hpp"
#include "nesting_refined_irregular/solver.hpp"
#include "packing_box/decoder.hpp"
#include "packing_box/random_factory.hpp"
#include "packing_box/validate.hpp"
#include "packing_refined/seeds.hpp"
#include "platform/testing/counted_clock.hpp"

namespace {

packing_box::BoxProject generated_order(std::uint64_t count) {
  packing_box::RandomOptions options;
  options.seed = 7;
  options.item_count = count;
  options.container = {1200, 1000, 1000};
  options.scenario = packing_box::RandomScenario::mixed;
  auto project = packing_box::build_random_box_project(options);
  EXPECT_TRUE(project.has_value());
  return *project;
}

TEST(RefinedBoxSolver, RunsTheRefinedSolveAndItsLayoutChecks) {
  const auto solver = desktop::refined_box_solver();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  const auto out = solver(generated_order(12), {nesting_core::SolveProfile::quick, 3, {cancel, std::nullopt}, {},
                                                {std::chrono::seconds(20), false}});
  ASSERT_TRUE(out.has_value()) << out.error().text;
  EXPECT_TRUE(out->refined.validation.valid);
  EXPECT_FALSE(out->cancelled);
  EXPECT_EQ(out->seed, 3u);
}

TEST(RefinedBoxSolver, AJobCancelReachesTheSolveUnderWay) {
  const auto solver = desktop::refined_box_solver();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  std::jthread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel->store(true);
  });
  // Strong on a larger order without a time limit runs far longer than the cancel takes to come.
  const auto out = solver(generated_order(200), {nesting_core::SolveProfile::strong, 3, {cancel, std::nullopt}, {},
                                                 {std::nullopt, false}});
  canceller.join();
  if (out.has_value()) {
    EXPECT_TRUE(out->cancelled);
    EXPECT_TRUE(out->budget_exhausted);
  } else {
    EXPECT_EQ(out.error().text, "Packing interrupted");
  }
}

// The clock a box job's solve reads its limit on: held, it passes the limit at a chosen look.
using BoxJobClock = platform::testing::CountedClock<struct BoxJobClockTag>;

// A clock for a solve's stop that holds its reading `at` until the test lets it go, so a cancel
// lands while a decode is under way, between two of its looks; at every reading it gives the
// instant the box job's clock stands at, so no limit set on that clock ever passes on it.
struct HeldStopClock {
  static inline std::mutex m;
  static inline std::condition_variable cv;
  static inline std::uint64_t readings = 0, at = 0;
  static inline bool reached = false, released = false;
  static platform::StopInstant now() {
    std::unique_lock lock(m);
    if (++readings == at) {
      reached = true;
      cv.notify_all();
      cv.wait_for(lock, std::chrono::minutes(3), [] { return released; });
    }
    return BoxJobClock::armed();
  }
  static void hold_at(std::uint64_t reading) {
    std::lock_guard lock(m);
    readings = 0;
    at = reading;
    reached = released = false;
  }
  static bool wait_reached() {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::minutes(3), [] { return reached; });
  }
  static void release() {
    {
      std::lock_guard lock(m);
      released = true;
    }
    cv.notify_all();
  }
};

// A box job bound to the application's refined solver whose limit or cancel cuts its first decode
// short keeps what that decode placed: the limit ends the job "completed" with the stop reason
// "time_limit", a cancel "cancelled" with "user_stop", each with the incomplete layout stored and
// valid. The solve reads its limit on a clock the test gives it through the job's request: one
// that passes the limit at a chosen reading (the solve's start is the first, each later one a look
// of the decode), and one that holds a reading until the cancel has landed.
TEST(RefinedBoxSolver, AJobWhoseFirstDecodeIsCutShortKeepsItsLayout) {
  namespace jobs = nesting_service::jobs;
  namespace st = nesting_service::storage;
  namespace wire = nesting_service::wire;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("brivane-box-first-decode-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  {
    auto db = st::open_database(dir / "nesting.db");
    ASSERT_TRUE(db.has_value()) << db.error().message();
    ASSERT_TRUE(st::create_schema(*db).has_value());
    packing_box::BoxProject order = generated_order(300);
    order.id = "boxes";
    order.entrance.reset();  // no compaction: every look of the decode is one of its placements
    ASSERT_TRUE(st::save_box_project_row(*db, order, 1).has_value());
    auto looks_of_first_decode = [&] {
      (void)packing_box::decode_packing_program(order, packing_refined::build_refined_box_seeds(order).front(),
                                                BoxJobClock::stop_at_look(0), packing_box::AtStop::keep_placed);
      return BoxJobClock::readings.load();
    };
    const std::uint64_t looks = looks_of_first_decode();
    ASSERT_GE(looks, 100u);
    std::atomic<bool> holding{false};
    const jobs::RefinedBoxSolver solver = [&holding](jobs::BoxProject project, const jobs::BoxSolveRequest& request) {
      jobs::BoxSolveRequest on_test_clock = request;
      on_test_clock.stop.clock = holding ? &HeldStopClock::now : &BoxJobClock::now;
      // The deadline on the test's clock too: the request's own is read on the steady clock, which
      // the held clock's instants do not follow.
      on_test_clock.stop.deadline = BoxJobClock::deadline();
      return desktop::refined_box_solver()(std::move(project), on_test_clock);
    };
    auto service = jobs::box_service_start(*db, 1, std::nullopt, solver);
    ASSERT_TRUE(service.has_value()) << service.error();
    auto finished = [&](const std::string& id) {
      for (;;) {
        auto s = jobs::box_service_get_job(**service, id);
        if (!s || wire::is_terminal(s->status)) return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    };
    auto kept_layout = [&](const std::string& id) {
      auto row = st::load_box_job(*db, id);
      EXPECT_TRUE(row.has_value() && row->has_value() && (**row).result.has_value());
      if (!row || !*row || !(**row).result) return packing_box::PackingOutput{};
      const packing_box::PackingOutput& out = (**row).result->output;
      EXPECT_TRUE(out.baseline.validation.valid) << packing_box::join_errors(out.baseline.validation.errors);
      EXPECT_EQ(packing_box::validate_box_result(order, out.baseline, true), out.baseline.validation);
      EXPECT_FALSE(out.baseline.complete);
      EXPECT_GT(out.baseline.metrics.packed_items, 0u);
      EXPECT_EQ(out.baseline.metrics.packed_items + out.baseline.unplaced.size(), 300u);
      EXPECT_EQ(out.refined.containers, out.baseline.containers);
      EXPECT_EQ(out.refined.unplaced, out.baseline.unplaced);
      EXPECT_EQ(out.refined.algorithm, "brivane_refined_box");
      return out;
    };
    jobs::BoxSubmitRequest r{"boxes", wire::SolveProfile::quick, 5, false, 60};

    // The limit passes at the decode's look looks / 2 (the solve's start takes the first reading).
    BoxJobClock::arm_held(looks / 2 + 1);
    auto limited = jobs::box_service_submit(**service, r);
    ASSERT_TRUE(limited.has_value()) << limited.error().message();
    auto done = finished(limited->id);
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->status, wire::JobStatus::completed) << done->error.value_or("");
    EXPECT_TRUE(done->result_available);
    EXPECT_EQ(storage_test::stored_stop_reason(*db, limited->id), "time_limit");
    const packing_box::PackingOutput by_limit = kept_layout(limited->id);
    EXPECT_TRUE(by_limit.time_limit_reached);
    EXPECT_FALSE(by_limit.cancelled);

    // Held at the same look, the cancel is seen at the next one, where the limit above passed.
    holding = true;
    HeldStopClock::hold_at(looks / 2);
    auto cancelled = jobs::box_service_submit(**service, r);
    ASSERT_TRUE(cancelled.has_value()) << cancelled.error().message();
    const bool under_way = HeldStopClock::wait_reached();
    const auto cancel = jobs::box_service_cancel(**service, cancelled->id);
    HeldStopClock::release();
    ASSERT_TRUE(under_way) << "the decode did not get under way";
    ASSERT_TRUE(cancel.has_value()) << cancel.error().message();
    done = finished(cancelled->id);
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->status, wire::JobStatus::cancelled);
    EXPECT_FALSE(done->error.has_value());
    EXPECT_TRUE(done->result_available);
    EXPECT_EQ(storage_test::stored_stop_reason(*db, cancelled->id), "user_stop");
    const packing_box::PackingOutput by_cancel = kept_layout(cancelled->id);
    EXPECT_TRUE(by_cancel.cancelled);
    EXPECT_FALSE(by_cancel.time_limit_reached);
    // Both were cut at the same look of the same decode.
    EXPECT_EQ(by_cancel.baseline, by_limit.baseline);
    (*service)->frame->close_and_join();
  }
  std::filesystem::remove_all(dir);
}

nesting_irregular::IrregularNestingProject small_polygon_order() {
  nesting_irregular::IrregularRandomOptions options;
  options.preset = nesting_irregular::RandomFactoryPreset::small;
  options.seed = 11;
  auto project = nesting_irregular::generate_random_irregular_project(options);
  EXPECT_TRUE(project.has_value());
  return *project;
}

TEST(RefinedIrregularSolver, GivesTheBaselineAndTheRefinedLayoutWithTheirFigures) {
  const auto solver = desktop::refined_irregular_solver();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  std::uint64_t reports = 0;
  const nesting_service::jobs::IrregularProgress progress = [&](const auto&) { ++reports; };
  const auto out = solver(small_polygon_order(),
                          {nesting_core::SolveProfile::quick, 5,
                           {cancel, std::chrono::steady_clock::now() + std::chrono::seconds(30)}, progress, {}});
  ASSERT_TRUE(out.has_value()) << out.error().text;
  EXPECT_EQ(out->refined.decoder.rfind("refined_irregular_quick", 0), 0u) << out->refined.decoder;
  EXPECT_TRUE(out->refined.unplaced_part_ids.empty());
  EXPECT_LE(out->refined.sheets.size(), out->baseline.sheets.size());
  EXPECT_FALSE(out->cancelled);
  EXPECT_GT(reports, 0u);
  EXPECT_TRUE(out->wall_time_budget.has_value());
}

TEST(RefinedIrregularSolver, ACancelBeforeTheStartIsTheCancelledFailure) {
  const auto solver = desktop::refined_irregular_solver();
  auto cancel = std::make_shared<std::atomic<bool>>(true);
  const auto out = solver(small_polygon_order(), {nesting_core::SolveProfile::strong, 5, {cancel, std::nullopt}, {}, {}});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().kind, nesting_service::jobs::SolveFailureKind::cancelled);
  EXPECT_EQ(out.error().text, "irregular solve cancelled");
}

// The same order with a second stock type: outside what the native path carries, so it runs locally.
nesting_irregular::IrregularNestingProject small_local_polygon_order() {
  auto project = small_polygon_order();
  auto other = project.stock.front();
  other.id += "-wide";
  other.width += 100;
  other.cost_micros += 1;
  project.stock.push_back(std::move(other));
  return project;
}

// Submits `order` as a refined job of `profile` under a limit of `limit_s` seconds (0: none) to a
// polygon job service over a fresh database, bound to the application's refined solver, and hands
// `body` the service and the job's id; the directory goes afterwards.
// `solver`: the application's refined solver, or a test's binding around it.
template <class Body>
void run_refined_polygon_job(const nesting_irregular::IrregularNestingProject& order, const std::string& name,
                             nesting_core::SolveProfile profile, std::uint64_t limit_s, Body body,
                             nesting_service::jobs::IrregularSolver solver = desktop::refined_irregular_solver()) {
  namespace jobs = nesting_service::jobs;
  namespace st = nesting_service::storage;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("brivane-polygon-" + name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  {
    auto db = st::open_database(dir / "nesting.db");
    ASSERT_TRUE(db.has_value()) << db.error().message();
    ASSERT_TRUE(st::create_schema(*db).has_value());
    ASSERT_TRUE(st::save_irregular_project_row(*db, order, 1).has_value());
    jobs::IrregularServiceOptions options;
    options.solver = std::move(solver);
    auto service = jobs::irregular_service_start(*db, 1, std::move(options));
    ASSERT_TRUE(service.has_value()) << service.error();
    auto job = jobs::irregular_service_submit(**service, {order.id, profile, 5, limit_s});
    ASSERT_TRUE(job.has_value()) << job.error().message();
    body(**service, job->id);
    (*service)->frame->close_and_join();
  }
  std::filesystem::remove_all(dir);
}

// A job's progress events, in order, from the job's own counters: they only grow, however the
// solve reaches them (native tree searches, the decodes of the local path, the profile runs a
// larger profile climbs through), and never count more feasible evaluations than evaluations.
TEST(RefinedIrregularSolver, AJobsProgressEventsCarryGrowingCountersNeverMoreFeasibleThanEvaluated) {
  namespace nri = nesting_refined_irregular;
  const struct {
    const char* name;
    nesting_irregular::IrregularNestingProject order;
    nri::IrregularSolvePath path;
    nesting_core::SolveProfile profile;
    std::uint64_t limit_s;
  } cases[] = {
      {"one stock type: the native path", small_polygon_order(), nri::IrregularSolvePath::Native,
       nesting_core::SolveProfile::quick, 0},
      // The limit only bounds the test's length: the quick run ends long before it, so the
      // standard run (at least) follows it.
      {"two stock types, strong: the local path through the profiles", small_local_polygon_order(),
       nri::IrregularSolvePath::Local, nesting_core::SolveProfile::strong, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(nri::choose_irregular_path(c.order), c.path);
    run_refined_polygon_job(c.order, "progress", c.profile, c.limit_s, [](auto& service, const std::string& id) {
      auto watch = nesting_service::jobs::irregular_service_watch(service, id);
      ASSERT_TRUE(watch.has_value());
      std::vector<std::uint64_t> progress;
      nesting_service::wire::JobEventKind last = nesting_service::wire::JobEventKind::queued;
      for (;;) {
        auto got = watch->events.recv_for(std::chrono::seconds(120));
        if (got.status != platform::RecvStatus::value) break;
        EXPECT_LE(got.value->feasible_evaluations, got.value->decoder_evaluations) << got.value->sequence;
        if (got.value->kind == nesting_service::wire::JobEventKind::progress) {
          progress.push_back(got.value->decoder_evaluations);
        }
        last = got.value->kind;
      }
      EXPECT_EQ(last, nesting_service::wire::JobEventKind::completed);
      EXPECT_TRUE(std::ranges::is_sorted(progress));
      // Beyond the service's first event and the solve's first report, the counters moved at
      // least twice while the solver worked.
      std::vector<std::uint64_t> distinct = progress;
      distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
      EXPECT_GE(distinct.size(), 4u) << testing::PrintToString(progress);
    });
  }
}

using JobLimitClock = platform::testing::CountedClock<struct JobLimitClockTag>;

// The application's refined polygon solver, reading its stop's deadline on the counted clock,
// which passes it from the `fires_at`-th reading of each solve on (0: never).
nesting_service::jobs::IrregularSolver counted_refined_solver(std::uint64_t fires_at) {
  return [inner = desktop::refined_irregular_solver(), fires_at](nesting_service::jobs::IrregularNestingProject order,
                                                                 const nesting_service::jobs::IrregularSolveRequest& request) {
    JobLimitClock::arm(fires_at);
    auto counted = request;
    counted.stop.clock = &JobLimitClock::now;
    return inner(std::move(order), counted);
  };
}

// A refined polygon job whose limit passes while its first layout is decoded, after k of the
// order's copies (on the native and the local path): the job completes with that layout, says
// so in its remark and its last event, and stops for its time limit; cut before its first copy, it
// fails with the limit's text as before. The limit passes at a chosen reading of the solve's
// clock, found from solves of the same order, so no machine's speed decides where.
TEST(RefinedIrregularSolver, AJobWhoseLimitCutsItsFirstLayoutCompletesSayingSo) {
  namespace jobs = nesting_service::jobs;
  const struct {
    const char* name;
    nesting_irregular::IrregularNestingProject order;
  } orders[] = {{"native", small_polygon_order()}, {"local", small_local_polygon_order()}};
  for (const auto& o : orders) {
    SCOPED_TRACE(o.name);
    const std::uint64_t n = nesting_irregular::irregular_part_copy_count(o.order);
    const jobs::IrregularProgress quiet = [](const nesting_irregular::IrregularSearchDiagnostics&) {};
    const auto placed_at = [&](std::uint64_t r) -> std::uint64_t {
      auto cancel = std::make_shared<std::atomic<bool>>(false);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
      auto out = counted_refined_solver(r)(o.order, {nesting_core::SolveProfile::quick, 5, {cancel, deadline}, quiet, {}});
      return out ? out->refined.metrics.placed_part_count : 0;
    };
    const auto rows = storage_test::limit_cut_rows(n, placed_at);
    ASSERT_FALSE(rows.empty());
    for (const auto& row : rows) {
      // A job whose limit never passes runs a whole search, as the other tests here do.
      if (row.k == n) continue;
      SCOPED_TRACE("k = " + std::to_string(row.k));
      run_refined_polygon_job(
          o.order, "first-layout", nesting_core::SolveProfile::quick, 600,
          [&](auto& service, const std::string& id) {
            auto watch = jobs::irregular_service_watch(service, id);
            ASSERT_TRUE(watch.has_value());
            std::string last_message;
            for (;;) {
              auto got = watch->events.recv_for(std::chrono::seconds(120));
              if (got.status != platform::RecvStatus::value) break;
              last_message = got.value->message;
            }
            auto done = jobs::irregular_service_get_job(service, id);
            ASSERT_TRUE(done.has_value());
            storage_test::expect_limit_cut_job(*done, storage_test::stored_stop_reason(service.frame->database(), id),
                                               row, n);
            if (row.k == 0) return;
            if (done->remark) {
              EXPECT_TRUE(last_message.ends_with("; " + *done->remark)) << last_message;
            }
            auto result = jobs::irregular_service_get_result(service, id);
            ASSERT_TRUE(result.has_value() && result->has_value());
            const auto& refined = (*result)->refined;
            EXPECT_EQ(refined.metrics.placed_part_count, row.k);
            EXPECT_EQ(refined.unplaced_part_ids.size(), n - row.k);
          },
          counted_refined_solver(row.fires_at));
    }
  }
}

// A sheet of 10^9 × 10^9 units, each side the largest the order checks accept, available
// 2^32 - 1 times: a refined job runs it to a validated layout of every part.
TEST(RefinedIrregularSolver, AJobOnTheLargestAcceptedSheetEndsWithAValidLayout) {
  auto order = small_polygon_order();
  order.stock.resize(1);
  order.stock[0].width = 1000000000;
  order.stock[0].height = 1000000000;
  order.stock[0].available_quantity = 4294967295u;
  ASSERT_TRUE(nesting_irregular::validate_irregular_project(order).valid);
  run_refined_polygon_job(order, "huge", nesting_core::SolveProfile::quick, 0, [&](auto& service, const std::string& id) {
    auto watch = nesting_service::jobs::irregular_service_watch(service, id);
    ASSERT_TRUE(watch.has_value());
    nesting_service::wire::JobEventKind last = nesting_service::wire::JobEventKind::queued;
    std::string message;
    for (;;) {
      auto got = watch->events.recv_for(std::chrono::seconds(120));
      if (got.status != platform::RecvStatus::value) break;
      last = got.value->kind;
      message = got.value->message;
    }
    ASSERT_EQ(last, nesting_service::wire::JobEventKind::completed) << message;
    auto result = nesting_service::jobs::irregular_service_get_result(service, id);
    ASSERT_TRUE(result.has_value() && result->has_value());
    const auto& r = (*result)->refined;
    EXPECT_EQ(r.decoder.rfind("refined_irregular_quick", 0), 0u) << r.decoder;
    EXPECT_TRUE(nesting_irregular::validate_irregular_result(order, r).valid);
    EXPECT_TRUE(r.unplaced_part_ids.empty());
  });
}

nesting_core::NestingProjectWire small_rectangle_order() {
  nesting_core::NestingProjectWire p;
  p.id = "order-1";
  nesting_core::StockSheetType s;
  s.id = "S";
  s.width = 1000;
  s.height = 800;
  p.stock.push_back(s);
  for (int i = 0; i < 3; ++i) {
    nesting_core::PartType t;
    t.id = "P" + std::to_string(i);
    t.width = 200 + 50 * i;
    t.height = 150 + 40 * i;
    t.quantity = 4;
    t.rotation_allowed = true;
    p.parts.push_back(t);
  }
  return p;
}

TEST(RefinedRectangleSolver, RunsTheRefinedSolveWithItsLabelAndProgressReports) {
  namespace jobs = nesting_service::jobs;
  std::mutex m;
  std::vector<jobs::RectangleProgress> reports;
  jobs::RectangleSolveRequest o;
  o.profile = nesting_core::SolveProfile::standard;
  o.seed = 3;
  o.extras.physical_geometry = true;  // as the worker runs it
  o.progress = [&](const jobs::RectangleProgress& p) {
    std::lock_guard lock(m);
    reports.push_back(p);
  };
  auto out = desktop::refined_rectangle_solver()(small_rectangle_order(), o);
  ASSERT_TRUE(out.has_value()) << out.error().text;
  EXPECT_EQ(out->refined.decoder.rfind("refined_standard+", 0), 0u);
  EXPECT_TRUE(out->refined.validation.valid);
  EXPECT_GE(out->decoder_evaluations, 1u);
  ASSERT_GE(reports.size(), 2u);
  EXPECT_FALSE(out->cancelled);
  // Every report the job turns into an event counts the solve's decoder evaluations so far, the
  // baselines among them, and the last one is what the job ends with.
  for (const auto& r : reports) EXPECT_GE(r.decoder_evaluations, 1u);
  EXPECT_EQ(reports.back().decoder_evaluations, out->decoder_evaluations);
  EXPECT_EQ(reports.back().feasible_evaluations, out->feasible_evaluations);
}

TEST(RefinedRectangleSolver, CancelBeforeTheStartGivesTheCancellationText) {
  namespace jobs = nesting_service::jobs;
  jobs::RectangleSolveRequest o;
  o.seed = 3;
  o.stop.cancel = std::make_shared<std::atomic<bool>>(true);
  auto out = desktop::refined_rectangle_solver()(small_rectangle_order(), o);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().kind, jobs::SolveFailureKind::cancelled);
  EXPECT_EQ(out.error().text, jobs::kSolveCancelledText);
}

TEST(RefinedRectangleSolver, ReturnsAValidatedLayoutAndMapsItsCancellation) {
  namespace jobs = nesting_service::jobs;
  auto solver = desktop::refined_rectangle_solver();
  const auto cancel = std::make_shared<std::atomic<bool>>(false);
  jobs::RectangleSolveRequest options;
  options.seed = 7;
  options.stop.cancel = cancel;
  std::atomic<int> reports{0};
  options.progress = [&](const jobs::RectangleProgress&) { ++reports; };
  options.stop.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto out = solver(storage_test::rect_project("p1", 6), options);
  ASSERT_TRUE(out.has_value()) << out.error().text;
  EXPECT_TRUE(out->refined.validation.valid);
  EXPECT_TRUE(out->refined.unplaced_part_ids.empty());
  EXPECT_FALSE(out->baselines.empty());
  EXPECT_GE(out->decoder_evaluations, out->baselines.size());
  EXPECT_FALSE(out->cancelled);
  cancel->store(true);
  auto cancelled = solver(storage_test::rect_project("p1"), options);
  if (!cancelled) {
    EXPECT_EQ(cancelled.error().kind, jobs::SolveFailureKind::cancelled);
    EXPECT_EQ(cancelled.error().text, "nesting solve was cancelled before it started");
  } else {
    EXPECT_TRUE(cancelled->cancelled);
  }
}

// A refined rectangle solve whose deadline has passed before it begins has no time for a first
// layout: it fails at once with the limit's text, which is no cancellation; a cancel still is.
TEST(RefinedRectangleSolver, ADeadlinePassedBeforeTheStartFailsWithTheLimitsText) {
  namespace jobs = nesting_service::jobs;
  jobs::RectangleSolveRequest o;
  o.profile = nesting_core::SolveProfile::standard;
  o.seed = 3;
  o.extras.physical_geometry = true;
  o.stop.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  std::atomic<int> reports{0};
  o.progress = [&](const jobs::RectangleProgress&) { ++reports; };
  auto out = desktop::refined_rectangle_solver()(small_rectangle_order(), o);
  ASSERT_FALSE(out.has_value());
  EXPECT_NE(out.error().kind, jobs::SolveFailureKind::cancelled);
  EXPECT_EQ(out.error().text, "the time limit was too short to find a first layout");
  EXPECT_EQ(reports.load(), 0);
  // A cancel is still a cancel, whatever the deadline.
  o.stop.cancel = std::make_shared<std::atomic<bool>>(true);
  o.profile = nesting_core::SolveProfile::quick;
  auto cancelled = desktop::refined_rectangle_solver()(small_rectangle_order(), o);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().kind, jobs::SolveFailureKind::cancelled);
  EXPECT_EQ(cancelled.error().text, jobs::kSolveCancelledText);
}

// A refined rectangle job whose limit passed before its solve began ends failed with the limit's
// text and the stop reason "failed", without a result. The jobs' clock runs an hour behind the solver's, so a one-second limit has passed at the start.
TEST(RefinedRectangleSolver, AJobWhoseLimitPassedBeforeItsSolveFails) {
  namespace jobs = nesting_service::jobs;
  namespace st = nesting_service::storage;
  namespace wire = nesting_service::wire;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("brivane-rectangle-limit-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  {
    auto db = st::open_database(dir / "nesting.db");
    ASSERT_TRUE(db.has_value()) << db.error().message();
    ASSERT_TRUE(st::create_schema(*db).has_value());
    ASSERT_TRUE(st::save_rectangle_project_row(*db, storage_test::rect_project("p1", 6), 1).has_value());
    auto service = jobs::rectangle_service_start(*db, 1, nullptr, desktop::refined_rectangle_solver(), {},
                                                 [] { return std::chrono::steady_clock::now() - std::chrono::hours(1); });
    ASSERT_TRUE(service.has_value()) << service.error();
    auto finished = [&](const std::string& id) {
      for (;;) {
        auto s = jobs::rectangle_service_get_job(**service, id);
        if (!s || wire::is_terminal(s->status)) return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    };
    jobs::RectangleSubmitRequest r;
    r.project_id = "p1";
    r.profile = wire::SolveProfile::quick;
    r.seed = 11;
    r.time_limit_seconds = 1;
    auto submitted = jobs::rectangle_service_submit(**service, r);
    ASSERT_TRUE(submitted.has_value()) << submitted.error().message();
    auto done = finished(submitted->id);
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->status, wire::JobStatus::failed);
    EXPECT_EQ(done->error, "the time limit was too short to find a first layout");
    EXPECT_FALSE(done->result_available);
    EXPECT_EQ(storage_test::stored_stop_reason(*db, submitted->id), "failed");
    (*service)->frame->close_and_join();
  }
  std::filesystem::remove_all(dir);
}

// A rectangle job service bound to the application's refined solver: the job's progress events
// only grow and never count more feasible evaluations than evaluations.
TEST(RefinedRectangleSolver, AJobsProgressEventsCarryGrowingCountersNeverMoreFeasibleThanEvaluated) {
  namespace jobs = nesting_service::jobs;
  namespace st = nesting_service::storage;
  namespace wire = nesting_service::wire;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("brivane-rectangle-progress-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  {
    auto db = st::open_database(dir / "nesting.db");
    ASSERT_TRUE(db.has_value()) << db.error().message();
    ASSERT_TRUE(st::create_schema(*db).has_value());
    // Two stock types and a dozen parts: enough decodes and adopted layouts for several reports.
    nesting_core::NestingProjectWire order = storage_test::rect_project("mixed", 1);
    order.parts.clear();
    for (int i = 0; i < 4; ++i) {
      nesting_core::PartType t;
      t.id = "P" + std::to_string(i);
      t.width = 120 + 70 * i;
      t.height = 90 + 45 * i;
      t.quantity = 3;
      t.rotation_allowed = true;
      order.parts.push_back(t);
    }
    nesting_core::StockSheetType second = order.stock[0];
    second.id = "sheet-2";
    second.width = 700;
    second.height = 600;
    second.cost_micros = 2;
    order.stock.push_back(second);
    ASSERT_TRUE(st::save_rectangle_project_row(*db, order, 1).has_value());
    auto service = jobs::rectangle_service_start(*db, 1, nullptr, desktop::refined_rectangle_solver());
    ASSERT_TRUE(service.has_value()) << service.error();
    jobs::RectangleSubmitRequest r;
    r.project_id = "mixed";
    r.profile = wire::SolveProfile::standard;
    r.seed = 11;
    auto submitted = jobs::rectangle_service_submit(**service, r);
    ASSERT_TRUE(submitted.has_value()) << submitted.error().message();
    auto watch = jobs::rectangle_service_watch(**service, submitted->id);
    ASSERT_TRUE(watch.has_value());
    std::vector<std::uint64_t> progress;
    wire::JobEventKind last = wire::JobEventKind::queued;
    bool any = false;
    for (;;) {
      auto got = watch->events.recv_for(std::chrono::seconds(10));
      if (got.status != platform::RecvStatus::value) {
        EXPECT_EQ(got.status, platform::RecvStatus::closed);
        break;
      }
      any = true;
      EXPECT_LE(got.value->feasible_evaluations, got.value->decoder_evaluations) << got.value->sequence;
      if (got.value->kind == wire::JobEventKind::progress) progress.push_back(got.value->decoder_evaluations);
      last = got.value->kind;
    }
    ASSERT_GE(progress.size(), 2u);
    EXPECT_TRUE(std::ranges::is_sorted(progress));
    EXPECT_LT(progress.front(), progress.back());
    ASSERT_TRUE(any);
    EXPECT_EQ(last, wire::JobEventKind::completed);
    (*service)->frame->close_and_join();
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
