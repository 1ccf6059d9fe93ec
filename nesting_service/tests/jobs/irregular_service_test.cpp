// The polygon job service over a real database, with the decoder-baseline solver and a stub
// around it (chosen by the job's seed): submission checks, events, stop reasons, the reuse of a
// stored layout that still validates, the TreePacker side task, results across a restart, and
// cancels racing the final save.
#include "nesting_service/jobs/irregular_service.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <condition_variable>
#include <mutex>
#include <semaphore>
#include <sqlite3.h>
#include <thread>

#include "../../../nesting_geometry/tests/outlines.hpp"
#include "../../../platform/tests/storage_support/scoped_env.hpp"
#include "gate.hpp"
#include "limit_clock.hpp"
#include "../storage/irregular_fixture.hpp"
#include "../storage/limit_cut_fixture.hpp"
#include "../storage/records_fixture.hpp"
#include "../storage/storage_fixture.hpp"
#include "nesting_irregular/metrics.hpp"
#include "nesting_irregular/result_size.hpp"
#include "nesting_irregular/treepacker.hpp"
#include "nesting_irregular/working_set.hpp"
#include "nesting_service/jobs/irregular_treepacker_task.hpp"
#include "nesting_service/storage/irregular_rows.hpp"
#include "nesting_service/storage/recovery.hpp"
#include "nesting_service/storage/run_contexts.hpp"
#include "platform/testing/counted_clock.hpp"
#include "platform/testing/resident_peak.hpp"

namespace {

namespace jobs = nesting_service::jobs;
namespace st = nesting_service::storage;
namespace wire = nesting_service::wire;
namespace ni = nesting_irregular;
namespace fs = std::filesystem;
using platform::RecvStatus;
using storage_test::polygon_order;
using storage_test::polygon_result;
using wire::JobEventKind;
using wire::JobStatus;

// The stub's behaviour, by seed.
enum Seed : std::uint64_t {
  kBaseline = 1,
  kWaitForCancel = 2,  // waits for the gate; then the cancelled kind when the flag is set
  kFail = 3,
  kSideTask = 4,  // runs the side task when offered one
  kOverrun = 5,   // returns 50 ms after its deadline
  kWaitThenBaseline = 6,  // waits for the gate, then the baseline whatever the flag
  kEndAtLimit = 7,        // moves the held clock of limits to where its row of `limit_ends_` ends it,
                          // and says what the row says of its limit
  kCountedLimit = 8,   // the baseline under the job's deadline on the counted clock, without the incumbent
};

// The clock of the kCountedLimit solves: it passes their deadline at the fixture's chosen reading.
using ServiceLimitClock = platform::testing::CountedClock<struct ServiceLimitClockTag>;

// The side task's allowance: far past the work of a quick run on the test orders, which ends by
// itself, so no machine's speed or load decides how the run ends (a second was too short for the
// first certificate under load).
constexpr std::chrono::seconds kSideTaskAllowance{600};

using jobs_test::Gate;

class IrregularServiceTest : public storage_test::StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    order_ = polygon_order("p1");
    ASSERT_TRUE(st::save_irregular_project_row(db(), order_, 1).has_value());
    ASSERT_TRUE(st::save_irregular_project_row(db(), polygon_order("busy", 1, 1), 1).has_value());
    start();
  }
  void TearDown() override {
    gate_.release();
    if (service_) service_->frame->close_and_join();
  }
  // `real`, when given, binds the side task instead of the recording stand-in.
  void start(std::optional<st::TreePackerRuntime> runtime = std::nullopt, jobs::IrregularTreePackerTaskFactory real = {}) {
    if (service_) service_->frame->close_and_join();
    jobs::IrregularServiceOptions options;
    options.solver = stub();
    options.tree_packer_runtime = std::move(runtime);
    options.clock = limit_ends_.clock();
    if (real) {
      options.tree_packer_task = std::move(real);
      auto started = jobs::irregular_service_start(db(), 1, std::move(options));
      ASSERT_TRUE(started.has_value()) << started.error();
      service_ = std::move(*started);
      return;
    }
    options.tree_packer_task = [this](const st::TreePackerRuntime&, std::shared_ptr<jobs::TreePackerSlot> slot,
                                      std::uint64_t seed, ni::SolveProfile) -> jobs::IrregularTreePackerTask {
      ++tasks_built_;
      return [slot, seed](const ni::IrregularNestingProject&, std::chrono::nanoseconds,
                          const std::shared_ptr<const platform::CancelFlag>&)
                 -> std::expected<ni::IrregularSolveResult, std::string> {
        std::lock_guard lock(slot->mutex);
        slot->error = "treepacker exited with status " + std::to_string(seed);
        return std::unexpected(*slot->error);
      };
    };
    auto started = jobs::irregular_service_start(db(), 1, std::move(options));
    ASSERT_TRUE(started.has_value()) << started.error();
    service_ = std::move(*started);
  }

  jobs::IrregularSolver stub() {
    return [this, baseline = jobs::baseline_irregular_solver()](
               ni::IrregularNestingProject order, const jobs::IrregularSolveRequest& request) -> jobs::IrregularSolveOutcome {
      const std::uint64_t seed = request.seed;
      const auto& task = request.extras.tree_packer;
      const jobs::IrregularIncumbent* incumbent = request.extras.incumbent;
      // The side task takes the job's own flag, as the request holds it.
      const auto& cancel = request.stop.cancel;
      offered_task_ = task != nullptr;
      incumbent_seen_ = incumbent != nullptr;
      switch (seed) {
        case kWaitForCancel:
          gate_.wait();
          if (cancel->load()) return std::unexpected(jobs::SolveFailure::cancellation(jobs::kIrregularSolveCancelledText));
          break;
        case kWaitThenBaseline: gate_.wait(); break;
        case kFail:
          if (wait_in_fail_) gate_.wait();
          return std::unexpected(jobs::SolveFailure::failure("irregular search found no validated layout: none"));
        case kSideTask:
          if (task) (void)(*task)(order, kSideTaskAllowance, cancel);
          break;
        case kOverrun: std::this_thread::sleep_until(*request.stop.deadline + std::chrono::milliseconds(50)); break;
        case kEndAtLimit: {
          limit_ends_.end_solve(*request.stop.deadline);
          auto out = baseline(std::move(order), {request.profile, seed, {}, request.progress, {incumbent, nullptr}});
          if (out) out->time_limit_reached = limit_ends_.row().cut_by_limit;
          return out;
        }
        case kCountedLimit: {
          ServiceLimitClock::arm(limit_fires_at_);
          const platform::Stop counted{cancel, request.stop.deadline, &ServiceLimitClock::now};
          return baseline(std::move(order), {request.profile, seed, counted, request.progress, {}});
        }
        default: break;
      }
      return baseline(std::move(order), {request.profile, seed, {}, request.progress, {incumbent, nullptr}});
    };
  }

  std::vector<wire::JobEvent> follow(const std::string& id) {
    std::vector<wire::JobEvent> events;
    auto watch = jobs::irregular_service_watch(*service_, id);
    EXPECT_TRUE(watch.has_value());
    if (!watch) return events;
    for (;;) {
      auto got = watch->events.recv_for(std::chrono::seconds(20));
      if (got.status != RecvStatus::value) {
        EXPECT_EQ(got.status, RecvStatus::closed);
        return events;
      }
      events.push_back(*got.value);
    }
  }
  // Submits a job of another project that waits at the gate, so the worker is busy (and its
  // result is no incumbent of "p1"); the caller releases it.
  wire::JobSnapshot occupy_worker() {
    auto busy = jobs::irregular_service_submit(*service_, {"busy", ni::SolveProfile::quick, kWaitThenBaseline, 0});
    EXPECT_TRUE(busy.has_value());
    gate_.await_arrival();
    return *busy;
  }
  wire::JobSnapshot wait_finished(const std::string& id) {
    for (int i = 0; i < 2000; ++i) {
      auto s = jobs::irregular_service_get_job(*service_, id);
      if (s && wire::is_terminal(s->status)) return *s;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "job " << id << " never finished";
    return {};
  }
  std::optional<std::string> stop_reason(const std::string& id) {
    return first_cell<std::optional<std::string>>(st::Sql("SELECT stop_reason FROM run_contexts WHERE job_id=?1"), id)
        .value_or(std::nullopt);
  }
  void store_result(const std::string& job_id, const ni::IrregularSolveJobResult& result, std::uint64_t at) {
    ASSERT_TRUE(st::save_irregular_job(db(), storage_test::snapshot(job_id, result.project_id, JobStatus::completed),
                                       &result, at));
  }

  ni::IrregularNestingProject order_;
  std::shared_ptr<jobs::IrregularJobService> service_;
  Gate gate_;
  std::atomic<bool> offered_task_{false};
  std::atomic<bool> incumbent_seen_{false};
  std::atomic<int> tasks_built_{0};
  bool wait_in_fail_ = false;
  jobs_test::LimitedSolveEnds limit_ends_;
  std::uint64_t limit_fires_at_ = 0;  // the reading at which a kCountedLimit solve's deadline passes
};

TEST_F(IrregularServiceTest, ACompletedJobIsStoredWithItsValidatedResultAndItsEventsInOrder) {
  auto submitted = jobs::irregular_service_submit(*service_, {"p1", ni::SolveProfile::standard, kBaseline, 0});
  ASSERT_TRUE(submitted.has_value()) << submitted.error().message();
  EXPECT_TRUE(submitted->id.starts_with("irregular-job-")) << submitted->id;
  EXPECT_TRUE(submitted->id.ends_with("-1")) << submitted->id;
  EXPECT_EQ(submitted->status, JobStatus::queued);
  EXPECT_TRUE(submitted->remnant_ids.empty());
  EXPECT_EQ(submitted->waste_optimization, nesting_core::WasteOptimization{});
  EXPECT_EQ(submitted->waste_optimization.minimum_reusable_width, 200u);

  const auto snapshot = wait_finished(submitted->id);
  EXPECT_EQ(snapshot.status, JobStatus::completed);
  EXPECT_TRUE(snapshot.result_available);
  EXPECT_TRUE(snapshot.started_at_ms.has_value());
  EXPECT_EQ(snapshot.decoder_evaluations, 1u);
  EXPECT_EQ(stop_reason(submitted->id), "profile_finished");

  auto result = jobs::irregular_service_get_result(*service_, submitted->id);
  ASSERT_TRUE(result.has_value() && result->has_value());
  const auto& r = **result;
  EXPECT_EQ(r.project_id, "p1");
  EXPECT_EQ(r.profile, ni::SolveProfile::standard);
  EXPECT_EQ(r.seed, kBaseline);
  EXPECT_FALSE(r.cancelled);
  EXPECT_EQ(r.tree_packer, std::nullopt);
  EXPECT_EQ(r.tree_packer_error, std::nullopt);
  EXPECT_TRUE(ni::validate_irregular_result(order_, r.refined).valid);
  EXPECT_TRUE(r.refined.unplaced_part_ids.empty());
  // The row holds what memory held, and the run context the order as submitted.
  auto row = st::load_irregular_job(db(), submitted->id);
  ASSERT_TRUE(row.has_value() && row->has_value());
  EXPECT_EQ((*row)->snapshot, snapshot);
  EXPECT_EQ((*row)->result, **result);
  auto context = st::load_run_context(db(), wire::ProjectFamily::polygons, submitted->id);
  ASSERT_TRUE(context.has_value() && context->has_value());
  EXPECT_EQ((*context)->algorithm, "refined");
  EXPECT_EQ((*context)->project, ni::irregular_project_to_json_value(order_));
  EXPECT_EQ((*context)->family, wire::ProjectFamily::polygons);
}

// Sixty parts on two 800 × 500 sheets: the job completes with the best partial layout, its
// unplaced parts listed in the stored result and its only errors theirs.
TEST_F(IrregularServiceTest, AShortageOfStockCompletesWithThePartialLayoutAndItsUnplacedParts) {
  const auto order = storage_test::short_of_stock_order("short");
  ASSERT_TRUE(st::save_irregular_project_row(db(), order, 1).has_value());
  auto submitted = jobs::irregular_service_submit(*service_, {"short", ni::SolveProfile::quick, kBaseline, 0});
  ASSERT_TRUE(submitted.has_value()) << submitted.error().message();
  const auto snapshot = wait_finished(submitted->id);
  EXPECT_EQ(snapshot.status, JobStatus::completed) << snapshot.error.value_or("");
  auto result = jobs::irregular_service_get_result(*service_, submitted->id);
  ASSERT_TRUE(result.has_value() && result->has_value());
  const auto& refined = (**result).refined;
  ASSERT_FALSE(refined.unplaced_part_ids.empty());
  EXPECT_LE(refined.sheets.size(), 2u);
  EXPECT_EQ(refined.metrics.requested_part_count, 60u);
  EXPECT_EQ(refined.metrics.placed_part_count + refined.unplaced_part_ids.size(), 60u);
  const auto check = ni::check_irregular_result(order, refined);
  EXPECT_TRUE(check.short_of_parts_only);
  EXPECT_EQ(refined.validation.errors, check.report.errors);
}

// A decoder-baseline job whose limit passed before its decode placed a copy ends failed with the
// limit's text and the stop reason "failed", without a result. The jobs' clock runs an hour behind
// the decoder's, so a one-second limit has passed when the decode starts.
TEST_F(IrregularServiceTest, AJobWhoseLimitPassedBeforeItsFirstCopyFails) {
  service_->frame->close_and_join();
  jobs::IrregularServiceOptions options;
  options.solver = jobs::baseline_irregular_solver();
  options.clock = [] { return std::chrono::steady_clock::now() - std::chrono::hours(1); };
  auto started = jobs::irregular_service_start(db(), 1, std::move(options));
  ASSERT_TRUE(started.has_value()) << started.error();
  service_ = std::move(*started);
  auto submitted = jobs::irregular_service_submit(*service_, {"p1", ni::SolveProfile::quick, kBaseline, 1});
  ASSERT_TRUE(submitted.has_value()) << submitted.error().message();
  const auto snapshot = wait_finished(submitted->id);
  EXPECT_EQ(snapshot.status, JobStatus::failed);
  EXPECT_EQ(snapshot.error, "the time limit was too short to find a first layout");
  EXPECT_FALSE(snapshot.result_available);
  EXPECT_EQ(stop_reason(submitted->id), "failed");
}

// The deadline, passed at a chosen reading of the solve's clock, cuts the first layout after k of
// the order's copies: the job completes with that layout, says so in its remark (stored with it,
// its error none) and in its last event, and stops for its time limit; cut before its first copy,
// the job fails with the limit's text as before. A layout the limit did not cut says nothing.
TEST_F(IrregularServiceTest, AFirstLayoutTheLimitCutsCompletesSayingSoWithTheLimitsStopReason) {
  const std::uint64_t n = ni::irregular_part_copy_count(order_);
  const auto placed_at = [&](std::uint64_t r) -> std::uint64_t {
    ServiceLimitClock::arm(r);
    const platform::Stop counted{nullptr, std::chrono::steady_clock::now() + std::chrono::hours(1), &ServiceLimitClock::now};
    auto out = jobs::baseline_irregular_solver()(order_, {ni::SolveProfile::quick, 1, counted, {}, {}});
    return out ? out->refined.metrics.placed_part_count : 0;
  };
  const auto rows = storage_test::limit_cut_rows(n, placed_at);
  ASSERT_FALSE(rows.empty());
  for (const auto& row : rows) {
    SCOPED_TRACE("k = " + std::to_string(row.k));
    limit_fires_at_ = row.fires_at;
    auto job = jobs::irregular_service_submit(*service_, {"p1", ni::SolveProfile::quick, kCountedLimit, 600});
    ASSERT_TRUE(job.has_value()) << job.error().message();
    const auto events = follow(job->id);
    const auto snapshot = wait_finished(job->id);
    storage_test::expect_limit_cut_job(snapshot, stop_reason(job->id).value_or(""), row, n);
    if (row.k == 0) continue;
    auto result = jobs::irregular_service_get_result(*service_, job->id);
    ASSERT_TRUE(result.has_value() && result->has_value());
    EXPECT_EQ((**result).refined.metrics.placed_part_count, row.k);
    // The last event says it too, after the time the job took; the stored row keeps the text.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, JobEventKind::completed);
    if (snapshot.remark) {
      EXPECT_TRUE(events.back().message.ends_with("; " + *snapshot.remark)) << events.back().message;
    } else {
      EXPECT_EQ(events.back().message.find("time limit"), std::string::npos) << events.back().message;
    }
    auto stored = st::load_irregular_job(db(), job->id);
    ASSERT_TRUE(stored.has_value() && stored->has_value());
    EXPECT_EQ((*stored)->snapshot, snapshot);
  }
}

// An order is refused before anything is stored when the largest result it can have, counted
// from its copies, would not fit one stored value.
TEST_F(IrregularServiceTest, AnOrderWhoseResultCouldNotBeStoredIsRefusedByItsCount) {
  const std::uint64_t bound = ni::stored_job_result_bound(order_);
  ASSERT_EQ(db().set_text_limit(bound - 1), bound - 1);
  auto refused = jobs::irregular_service_submit(*service_, {"p1", ni::SolveProfile::quick, kBaseline, 0});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "invalid project: total part quantity " +
                                           std::to_string(ni::irregular_part_copy_count(order_)) +
                                           ": a result of up to " + std::to_string(bound) + " bytes to store, more than the " +
                                           std::to_string(bound - 1) + " bytes one stored result may hold");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM irregular_jobs"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM run_contexts"), 0);
  ASSERT_EQ(db().set_text_limit(bound), bound);
  auto submitted = jobs::irregular_service_submit(*service_, {"p1", ni::SolveProfile::quick, kBaseline, 0});
  ASSERT_TRUE(submitted.has_value()) << submitted.error().message();
  EXPECT_EQ(wait_finished(submitted->id).status, JobStatus::completed);
}

// A sheet of 10^9 × 10^9 units, each side the largest the order checks accept, available
// 2^32 - 1 times: the job ends with a validated layout of every part.
TEST_F(IrregularServiceTest, AnOrderOnTheLargestAcceptedSheetCompletesWithAValidLayout) {
  auto huge = polygon_order("huge");
  huge.stock.resize(1);
  huge.stock[0].width = 1000000000;
  huge.stock[0].height = 1000000000;
  huge.stock[0].available_quantity = 4294967295u;
  ASSERT_TRUE(ni::validate_irregular_project(huge).valid);
  ASSERT_TRUE(st::save_irregular_project_row(db(), huge, 1).has_value());
  auto submitted = jobs::irregular_service_submit(*service_, {"huge", ni::SolveProfile::quick, kBaseline, 0});
  ASSERT_TRUE(submitted.has_value()) << submitted.error().message();
  const auto snapshot = wait_finished(submitted->id);
  ASSERT_EQ(snapshot.status, JobStatus::completed) << snapshot.error.value_or("");
  auto result = jobs::irregular_service_get_result(*service_, submitted->id);
  ASSERT_TRUE(result.has_value() && result->has_value());
  EXPECT_TRUE(ni::validate_irregular_result(huge, (*result)->refined).valid);
  EXPECT_TRUE((*result)->refined.unplaced_part_ids.empty());
  EXPECT_EQ((*result)->refined.metrics.used_sheet_count, 1u);
}

// The working-set estimate refuses an order of 2^32 - 1 copies before the decoder lists them.
TEST(BaselineIrregularSolver, RefusesAnOrderPastTheWorkingSetAllowance) {
  auto order = polygon_order("b", 1, 1);
  order.parts[0].quantity = 4294967295u;
  auto out = jobs::baseline_irregular_solver()(order, {ni::SolveProfile::quick, 1, {}, {}, {}});
  ASSERT_FALSE(out.has_value());
  EXPECT_NE(out.error().kind, jobs::SolveFailureKind::cancelled);
  EXPECT_EQ(out.error().text, "part " + order.parts[0].id +
                                  " quantity 4294967295 needs an estimated " +
                                  std::to_string((4294967295ull * (2048 + 8 * order.parts[0].id.size()) + (1u << 20) - 1) >> 20) +
                                  " MiB working set; the polygon solvers allow 1024 MiB");
}

// The decoder builds no lattice patterns and runs none of the refined solve's local moves, so
// neither the lattice build nor the local moves' contact lists of two convex outlines are
// counted for it: 17 copies of a 4,000-vertex comb, which the tree search would be refused under
// 8 GiB, and four copies of a convex 15,000-vertex outline with a kerf, whose list of two copies
// (1.8 billion translations) the refined solve is refused for, pass the estimate and reach the
// decode (under a deadline already past, which fails it at once with the limit's text).
TEST(BaselineIrregularSolver, CountsNoLatticeBuildNorTheLocalMovesLists) {
  const platform_test::ScopedEnv allowance(ni::kIrregularMemoryVariable, "8192");
  struct Case {
    const char* name;
    std::vector<ni::Point> outline;
    std::uint32_t copies;
    std::uint64_t side, kerf;
    ni::IrregularLatticeBuild lattice;
    ni::IrregularLocalMoves moves;  // what the other solver builds, which the decoder does not
    std::string needs;
  };
  const Case cases[] = {
      {"comb 4,000 x 17", nesting_geometry::test_outlines::comb(1000), 17, 20000, 0, ni::IrregularLatticeBuild::built,
       ni::IrregularLocalMoves::none, " outline vertices 4000 needs an estimated 35401 MiB working set"},
      {"convex 15,000 x 4 with a kerf",
       nesting_geometry::test_outlines::round_outline(15000, 400000000, 400000000, 400000000), 4, 1000000000, 1,
       ni::IrregularLatticeBuild::none, ni::IrregularLocalMoves::run,
       " outline vertices 15000 needs an estimated 54938 MiB working set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto order = polygon_order("b", 1, 1);
    order.stock.resize(1);
    order.stock[0].width = c.side;
    order.stock[0].height = c.side;
    order.parts[0].geometry = ni::PolygonGeometry{c.outline, {}};
    order.parts[0].quantity = c.copies;
    order.parts[0].allowed_orientations = {{0, 0}, {1, 90000}, {2, 180000}, {3, 270000}};
    order.kerf = c.kerf;
    order.item_item_clearance = 0;
    ASSERT_TRUE(ni::validate_irregular_project(order).valid);
    ASSERT_EQ(ni::irregular_working_set_refusal(order, c.lattice, c.moves),
              "part " + order.parts[0].id + c.needs + "; the polygon solvers allow 8192 MiB");
    auto out = jobs::baseline_irregular_solver()(
        order, {ni::SolveProfile::quick, 1, {nullptr, std::chrono::steady_clock::now()}, {}, {}});
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().text, "the time limit was too short to find a first layout");
  }
}

TEST_F(IrregularServiceTest, AnOrderPastTheWorkingSetIsRefusedWithoutMakingItsCopies) {
  // The order is saved again with the largest quantity: its copies would take terabytes, so
  // neither the count of the side task nor the check of a layout stored before may make them.
  struct Row {
    const char* name;
    bool stored_layout;
  };
  for (const Row row : {Row{"no stored layout", false}, Row{"a layout stored for the order as it was", true}}) {
    SCOPED_TRACE(row.name);
    auto huge = polygon_order(row.stored_layout ? "huge-with-layout" : "huge", 1, 1);
    ASSERT_TRUE(st::save_irregular_project_row(db(), huge, 1));
    if (row.stored_layout) store_result("earlier-" + huge.id, polygon_result(huge, "earlier"), 5);
    huge.parts[0].quantity = 4294967295u;
    ASSERT_TRUE(st::save_irregular_project_row(db(), huge, 2));
    incumbent_seen_ = true;
    // The peak since now: an earlier test's higher peak would hide this job's.
    ASSERT_TRUE(platform::testing::reset_resident_peak());
    const std::uint64_t resident_before = platform::testing::resident_peak_bytes();
    auto job = jobs::irregular_service_submit(*service_, {huge.id, ni::SolveProfile::quick, kBaseline, 10});
    ASSERT_TRUE(job.has_value());
    const auto snapshot = wait_finished(job->id);
    EXPECT_EQ(snapshot.status, JobStatus::failed);
    const std::string& id = huge.parts[0].id;
    EXPECT_EQ(snapshot.error, "part " + id + " quantity 4294967295 needs an estimated " +
                                  std::to_string((4294967295ull * (2048 + 8 * id.size()) + (1u << 20) - 1) >> 20) +
                                  " MiB working set; the polygon solvers allow 1024 MiB");
    EXPECT_FALSE(incumbent_seen_.load());
    EXPECT_EQ(stop_reason(job->id), "failed");
    // Nothing near the size of the copies was ever allocated (a few hundred bytes each). The
    // peak may read below the first reading: the worker gives what an earlier job freed back to
    // the system after each job, and the reset's peak is the resident size it found.
    const std::uint64_t peak = platform::testing::resident_peak_bytes();
    EXPECT_LT(peak > resident_before ? peak - resident_before : 0, std::uint64_t{256} << 20);
  }
}

TEST_F(IrregularServiceTest, AWatchSeesStartPreparationProgressAndCompletionInSequence) {
  occupy_worker();
  auto submitted = jobs::irregular_service_submit(*service_, {"p1", ni::SolveProfile::quick, kBaseline, 0});
  ASSERT_TRUE(submitted.has_value());
  auto watch = jobs::irregular_service_watch(*service_, submitted->id);
  ASSERT_TRUE(watch.has_value());
  gate_.release();
  std::vector<wire::JobEvent> events;
  for (auto got = watch->events.recv_for(std::chrono::seconds(20)); got.status == RecvStatus::value;
       got = watch->events.recv_for(std::chrono::seconds(20))) {
    events.push_back(*got.value);
  }
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].kind, JobEventKind::started);
  EXPECT_EQ(events[0].message, "quick irregular solve started");
  EXPECT_EQ(events[0].status, JobStatus::running);
  EXPECT_EQ(events[1].kind, JobEventKind::progress);
  EXPECT_EQ(events[1].message, "preparing canonical orientations and deterministic baseline");
  EXPECT_EQ(events[2].kind, JobEventKind::progress);
  EXPECT_TRUE(events[2].message.starts_with("1 decoded states, ")) << events[2].message;
  EXPECT_EQ(events[3].kind, JobEventKind::completed);
  EXPECT_TRUE(events[3].message.starts_with("irregular solve completed in ")) << events[3].message;
  EXPECT_TRUE(events[3].message.ends_with(" ms")) << events[3].message;
  for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].sequence, i + 2);
}

TEST_F(IrregularServiceTest, SubmissionRefusalsCarryTheirTextsAndTheTimeLimitIsCheckedFirst) {
  auto refused = jobs::irregular_service_submit(*service_, {"never-saved", ni::SolveProfile::quick, kBaseline, 86401});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(st::service_error_display(refused.error()),
            "invalid project: Time limit must be between 0 and 86400 seconds.");
  auto missing = jobs::irregular_service_submit(*service_, {"never-saved", ni::SolveProfile::quick, kBaseline, 0});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(st::service_error_display(missing.error()), "project not found: never-saved");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM irregular_jobs"), 0);
  auto longest = jobs::irregular_service_submit(*service_, {"p1", ni::SolveProfile::quick, kBaseline, 86400});
  ASSERT_TRUE(longest.has_value());
  EXPECT_EQ(wait_finished(longest->id).status, JobStatus::completed);
  EXPECT_EQ(stop_reason(longest->id), "profile_finished");
}

// A job the closed queue refuses would never run: it ends failed, stays in memory and in its
// row, and the project shows it among its jobs.
TEST_F(IrregularServiceTest, AJobTheQueueRefusesFailsAndStaysVisible) {
  service_->frame->close_queue();
  auto refused = jobs::irregular_service_submit(*service_, {"p1", ni::SolveProfile::quick, kBaseline, 0});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(st::service_error_display(refused.error()), "solver queue is closed");
  const auto id = text_scalar("SELECT id FROM irregular_jobs");
  ASSERT_TRUE(id.has_value());
  auto shown = jobs::irregular_service_get_job(*service_, *id);
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->status, JobStatus::failed);
  EXPECT_EQ(shown->error, "Solver queue unavailable");
  EXPECT_TRUE(shown->finished_at_ms.has_value());
  ASSERT_NE(service_->frame->find(*id), nullptr);
  auto row = st::load_irregular_job(db(), *id);
  ASSERT_TRUE(row.has_value() && row->has_value());
  EXPECT_EQ((*row)->snapshot, *shown);
}

TEST_F(IrregularServiceTest, AJobCancelledWhileQueuedReusesTheNewestStoredLayoutThatStillValidates) {
  // Older: a valid layout; newer: one whose decoder label is ours to see; newest: a layout of a
  // different order, which no longer validates.
  store_result("old", polygon_result(order_, "older"), 10);
  store_result("new", polygon_result(order_, "newer"), 20);
  auto foreign = polygon_result(polygon_order("p1", 4, 3, 77), "stale");
  store_result("stale", foreign, 30);

  auto busy = occupy_worker();
  auto queued = jobs::irregular_service_submit(*service_, {"p1", ni::SolveProfile::strong, 42, 0});
  ASSERT_TRUE(queued.has_value());
  auto watch = jobs::irregular_service_watch(*service_, queued->id);
  ASSERT_TRUE(watch.has_value());
  auto cancelled = jobs::irregular_service_cancel(*service_, queued->id);
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_EQ(cancelled->status, JobStatus::cancel_requested);
  EXPECT_FALSE(jobs::irregular_service_get_result(*service_, queued->id)->has_value());
  gate_.release();
  std::vector<JobEventKind> kinds;
  for (auto got = watch->events.recv(); got.status == RecvStatus::value; got = watch->events.recv()) {
    kinds.push_back(got.value->kind);
  }
  EXPECT_EQ(kinds, (std::vector{JobEventKind::cancel_requested, JobEventKind::cancelled}));
  const auto snapshot = wait_finished(queued->id);
  EXPECT_EQ(snapshot.status, JobStatus::cancelled);
  EXPECT_TRUE(snapshot.result_available);
  EXPECT_EQ(snapshot.decoder_evaluations, 0u);
  EXPECT_EQ(snapshot.feasible_evaluations, 0u);
  EXPECT_FALSE(snapshot.started_at_ms.has_value());
  EXPECT_EQ(stop_reason(queued->id), std::nullopt);

  auto result = jobs::irregular_service_get_result(*service_, queued->id);
  ASSERT_TRUE(result.has_value() && result->has_value());
  const auto& r = **result;
  EXPECT_EQ(r.refined.decoder, "reused_validated_incumbent+newer");
  EXPECT_EQ(r.baseline.decoder, "newer");
  EXPECT_EQ(r.profile, ni::SolveProfile::strong);
  EXPECT_EQ(r.seed, 42u);
  EXPECT_TRUE(r.cancelled);
  EXPECT_EQ(r.candidate_states, 0u);
  EXPECT_EQ(r.refined_runtime_ms, 0u);
  EXPECT_EQ(r.baseline_diagnostics, ni::IrregularDecodeDiagnostics{});
  ni::IrregularSearchDiagnostics expected_search;
  expected_search.external_seed_used = true;
  EXPECT_EQ(r.search_diagnostics, expected_search);
  EXPECT_EQ(r.refined_analysis, *ni::analyze_irregular_result(order_, r.baseline));
  EXPECT_EQ(wait_finished(busy.id).status, JobStatus::completed);
}

TEST_F(IrregularServiceTest, WithNoStoredLayoutValidAmongTheSixteenNewestACancelledJobHasNoResult) {
  // The one valid layout is the 17th newest; the 16 newer ones belong to another order.
  store_result("valid", polygon_result(order_), 1);
  auto foreign = polygon_result(polygon_order("p1", 4, 3, 77));
  for (int i = 0; i < 16; ++i) store_result("stale-" + std::to_string(i), foreign, 10 + static_cast<std::uint64_t>(i));
  auto busy = occupy_worker();
  auto queued = jobs::irregular_service_submit(*service_, {"p1", ni::SolveProfile::quick, kBaseline, 0});
  ASSERT_TRUE(queued.has_value());
  ASSERT_TRUE(jobs::irregular_service_cancel(*service_, queued->id).has_value());
  gate_.release();
  const auto snapshot = wait_finished(queued->id);
  EXPECT_EQ(snapshot.status, JobStatus::cancelled);
  EXPECT_FALSE(snapshot.result_available);
  EXPECT_FALSE(jobs::irregular_service_get_result(*service_, queued->id)->has_value());
  wait_finished(busy.id);
}

TEST_F(IrregularServiceTest, SolverOutcomesEndTheJobWithTheirStatusTextAndStopReason) {
  store_result("earlier", polygon_result(order_, "earlier"), 5);
  struct Row {
    const char* name;
    std::uint64_t seed;
    bool cancel;
    JobStatus status;
    const char* stop;
    std::optional<std::string> error;
    bool result;
  };
  const Row rows[] = {
      {"cancelled during the solve", kWaitForCancel, true, JobStatus::cancelled, "user_stop", std::nullopt, true},
      {"failure with a cancel", kFail, true, JobStatus::failed, "user_stop",
       "irregular search found no validated layout: none", false},
      {"failure", kFail, false, JobStatus::failed, "failed", "irregular search found no validated layout: none", false},
      {"outcome after a cancel", kWaitThenBaseline, true, JobStatus::cancelled, "user_stop", std::nullopt, true},
  };
  wait_in_fail_ = true;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    gate_.reset();
    if (row.seed == kFail && !row.cancel) gate_.release();
    auto job = jobs::irregular_service_submit(*service_, {"p1", ni::SolveProfile::quick, row.seed, 0});
    ASSERT_TRUE(job.has_value());
    if (row.cancel) {
      gate_.await_arrival();
      ASSERT_TRUE(jobs::irregular_service_cancel(*service_, job->id).has_value());
      gate_.release();
    }
    const auto snapshot = wait_finished(job->id);
    EXPECT_EQ(snapshot.status, row.status);
    EXPECT_EQ(snapshot.error, row.error);
    EXPECT_EQ(snapshot.result_available, row.result);
    EXPECT_EQ(stop_reason(job->id), row.stop);
    EXPECT_TRUE(incumbent_seen_.load());
    auto result = jobs::irregular_service_get_result(*service_, job->id);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->has_value(), row.result);
    if (*result) EXPECT_TRUE((**result).cancelled);
  }
}

TEST_F(IrregularServiceTest, ASolveReturningAfterItsDeadlineRecordsFinishedAfterLimit) {
  auto job = jobs::irregular_service_submit(*service_, {"p1", ni::SolveProfile::quick, kOverrun, 1});
  ASSERT_TRUE(job.has_value());
  EXPECT_EQ(wait_finished(job->id).status, JobStatus::completed);
  EXPECT_EQ(stop_reason(job->id), "finished_after_limit");
}

// The reason a limited job is stored with follows from where its solve ended against its own
// deadline (its start plus the limit) and its solve's (earlier by the order's reserve), on the
// job's clock of limits, which stands still but where the solve moves it.
TEST_F(IrregularServiceTest, ALimitedJobsStopReasonComparesItsEndWithItsOwnDeadlineAndItsSolves) {
  limit_ends_.expect_each(true, [&] {
    const std::uint64_t limit = limit_ends_.kLimit.count();
    auto job = jobs::irregular_service_submit(*service_, {"p1", ni::SolveProfile::quick, kEndAtLimit, limit});
    EXPECT_TRUE(job.has_value());
    if (!job) return std::string();
    EXPECT_EQ(wait_finished(job->id).status, JobStatus::completed);
    return job->id;
  }, [&](const std::string& id) { return stop_reason(id); });
}

TEST_F(IrregularServiceTest, TheSideTaskIsOfferedFromTwentyFiveInstancesWithARuntimeAndItsErrorIsKept) {
  ASSERT_TRUE(st::save_irregular_project_row(db(), polygon_order("p24", 4, 6), 1));  // 24 instances
  ASSERT_TRUE(st::save_irregular_project_row(db(), polygon_order("p25", 5, 5), 1));  // 25 instances
  struct Row {
    const char* name;
    const char* project;
    bool runtime;
    bool offered;
  };
  const Row rows[] = {{"24 instances", "p24", true, false},
                      {"25 instances", "p25", true, true},
                      {"25 instances without a runtime", "p25", false, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::optional<st::TreePackerRuntime> runtime;
    if (row.runtime) runtime = st::TreePackerRuntime{"/nowhere/treepacker_irregular", dir_.path(), {}};
    start(runtime);
    const int built = tasks_built_.load();
    auto job = jobs::irregular_service_submit(*service_, {row.project, ni::SolveProfile::quick, kSideTask, 0});
    ASSERT_TRUE(job.has_value());
    EXPECT_EQ(wait_finished(job->id).status, JobStatus::completed);
    EXPECT_EQ(offered_task_.load(), row.offered);
    EXPECT_EQ(tasks_built_.load() - built, row.offered ? 1 : 0);
    auto result = jobs::irregular_service_get_result(*service_, job->id);
    ASSERT_TRUE(result.has_value() && result->has_value());
    EXPECT_EQ((**result).tree_packer, std::nullopt);
    EXPECT_EQ((**result).tree_packer_error,
              row.offered ? std::optional<std::string>("treepacker exited with status 4") : std::nullopt);
  }
}

#ifdef TREEPACKER_IRREGULAR_EXE
TEST_F(IrregularServiceTest, TheRealSideTaskLeavesItsValidatedRunOrItsErrorWithTheJob) {
  const ni::IrregularNestingProject p25 = polygon_order("p25", 5, 5);
  ASSERT_TRUE(st::save_irregular_project_row(db(), p25, 1));
  const fs::path work = dir_.path() / "treepacker-jobs";
  // The built solver: its run is stored with the job, on the order's grid and validated.
  start(st::TreePackerRuntime{TREEPACKER_IRREGULAR_EXE, work, {}}, jobs::irregular_treepacker_task_factory());
  auto job = jobs::irregular_service_submit(*service_, {"p25", ni::SolveProfile::quick, kSideTask, 0});
  ASSERT_TRUE(job.has_value());
  EXPECT_EQ(wait_finished(job->id).status, JobStatus::completed);
  EXPECT_TRUE(offered_task_.load());
  auto result = jobs::irregular_service_get_result(*service_, job->id);
  ASSERT_TRUE(result.has_value() && result->has_value());
  const auto& run = (**result).tree_packer;
  ASSERT_TRUE(run.has_value()) << (**result).tree_packer_error.value_or("");
  EXPECT_EQ((**result).tree_packer_error, std::nullopt);
  EXPECT_TRUE(ni::validate_irregular_result(p25, run->result).valid);
  auto analysis = ni::analyze_irregular_result(p25, run->result);
  ASSERT_TRUE(analysis.has_value());
  EXPECT_EQ(*analysis, run->analysis);
  EXPECT_EQ(run->objective, "bin-packing-with-leftovers");
  EXPECT_EQ(run->integer_grid_guard_units, ni::treepacker_spacing_applicable(p25));
  // The run keeps the limit it was given, counted from its own start.
  const auto allowance_ms = std::chrono::duration_cast<std::chrono::milliseconds>(kSideTaskAllowance).count();
  EXPECT_LE(run->requested_time_limit_ms, static_cast<std::uint64_t>(allowance_ms));
  EXPECT_GT(run->requested_time_limit_ms, 0u);
  EXPECT_FALSE(fs::exists(work)) << "the run directory and the work directory go with the run";
  auto row = st::load_irregular_job(db(), job->id);
  ASSERT_TRUE(row.has_value() && row->has_value());
  EXPECT_EQ((*row)->result->tree_packer, run);

  // A rewritten copy is refused before it runs; its text is the job's TreePacker error.
  const fs::path copy = dir_.path() / "treepacker_irregular";
  fs::copy_file(TREEPACKER_IRREGULAR_EXE, copy);
  { std::ofstream(copy, std::ios::binary | std::ios::app) << '\0'; }
  start(st::TreePackerRuntime{copy, work, {}}, jobs::irregular_treepacker_task_factory());
  auto refused = jobs::irregular_service_submit(*service_, {"p25", ni::SolveProfile::quick, kSideTask, 0});
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(wait_finished(refused->id).status, JobStatus::completed);
  auto refused_result = jobs::irregular_service_get_result(*service_, refused->id);
  ASSERT_TRUE(refused_result.has_value() && refused_result->has_value());
  EXPECT_EQ((**refused_result).tree_packer, std::nullopt);
  EXPECT_EQ((**refused_result).tree_packer_error,
            "TreePacker is unavailable: TreePacker irregular executable does not match the trusted linux-x64 SHA-256.");
}
#endif

TEST_F(IrregularServiceTest, ResultsComeFromMemoryThenFromTheRowAfterARestartWhichFailsUnfinishedJobs) {
  auto done = jobs::irregular_service_submit(*service_, {"p1", ni::SolveProfile::quick, kBaseline, 0});
  ASSERT_TRUE(done.has_value());
  wait_finished(done->id);
  auto kept = **jobs::irregular_service_get_result(*service_, done->id);
  auto busy = occupy_worker();
  auto queued = jobs::irregular_service_submit(*service_, {"p1", ni::SolveProfile::quick, kBaseline, 0});
  ASSERT_TRUE(queued.has_value());
  EXPECT_FALSE(jobs::irregular_service_get_result(*service_, queued->id)->has_value());

  // The process "ends": its jobs stay as stored, and the next start's recovery fails them.
  auto old_service = std::move(service_);
  old_service->frame->close_queue();
  auto recovered = st::recover_interrupted_jobs(db(), 123);
  ASSERT_TRUE(recovered.has_value());
  EXPECT_GE(recovered->recovered, 2u);
  start();
  for (const auto& id : {busy.id, queued->id}) {
    auto s = jobs::irregular_service_get_job(*service_, id);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->status, JobStatus::failed);
    EXPECT_EQ(s->error, std::string(st::kRestartRecoveryError));
    EXPECT_EQ(st::service_error_display(jobs::irregular_service_cancel(*service_, id).error()),
              "job is already finished: " + id);
  }
  auto again = jobs::irregular_service_get_result(*service_, done->id);
  ASSERT_TRUE(again.has_value() && again->has_value());
  EXPECT_EQ(**again, kept);
  EXPECT_EQ(st::service_error_display(jobs::irregular_service_get_result(*service_, "irregular-job-0-0").error()),
            "job not found: irregular-job-0-0");
  // The first job of this process is numbered 1 again.
  auto first = jobs::irregular_service_submit(*service_, {"p1", ni::SolveProfile::quick, kBaseline, 0});
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->id.ends_with("-1") || first->id.ends_with("-2")) << first->id;
  wait_finished(first->id);
  gate_.release();
  old_service->frame->close_and_join();
}

TEST_F(IrregularServiceTest, CancelRacingTheFinalSaveNeverLeavesTheRowUnfinished) {
  exec("PRAGMA synchronous=OFF");
  ni::IrregularNestingProject small = polygon_order("small", 1, 1);
  ASSERT_TRUE(st::save_irregular_project_row(db(), small, 1));
  constexpr int kRounds = 60;
  int regressions = 0;
  for (int i = 0; i < kRounds; ++i) {
    auto job = jobs::irregular_service_submit(*service_, {"small", ni::SolveProfile::quick, kBaseline, 0});
    ASSERT_TRUE(job.has_value());
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds((i % 12) * 150);
    while (std::chrono::steady_clock::now() < until) {
    }
    auto cancel = jobs::irregular_service_cancel(*service_, job->id);
    if (!cancel) {
      EXPECT_EQ(st::service_error_display(cancel.error()), "job is already finished: " + job->id);
    }
    const auto memory = wait_finished(job->id);
    auto row = st::load_irregular_job(db(), job->id);
    ASSERT_TRUE(row.has_value() && row->has_value());
    if (!wire::is_terminal((*row)->snapshot.status)) ++regressions;
    EXPECT_EQ((*row)->snapshot.status, memory.status);
    EXPECT_EQ((*row)->result.has_value(), memory.result_available);
  }
  EXPECT_EQ(regressions, 0);
}

TEST_F(IrregularServiceTest, AJobWhoseFinalSaveFindsTheDatabaseLockedKeepsItsResultInMemory) {
  // The service's connection gives up on a lock after 50 ms instead of 5 s.
  ASSERT_EQ(first_cell<std::int64_t>(st::Sql("PRAGMA busy_timeout = 50")), 50);
  auto job = jobs::irregular_service_submit(*service_, {"p1", ni::SolveProfile::quick, kWaitThenBaseline, 0});
  ASSERT_TRUE(job.has_value());
  gate_.await_arrival();
  auto events = jobs::irregular_service_subscribe(*service_, job->id);
  ASSERT_TRUE(events.has_value());

  // Another connection holds the database while the solve ends and the job is saved.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db_path_.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  gate_.release();
  std::optional<wire::JobEvent> last;
  while (!last || !wire::is_terminal(last->status)) {
    auto got = events->recv_for(std::chrono::seconds(20));
    ASSERT_EQ(got.status, RecvStatus::value);
    last = *got.value;
  }
  EXPECT_EQ(last->kind, JobEventKind::completed);
  EXPECT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);

  // The job is answered from memory as it ended; the row keeps the last state that was saved.
  auto shown = jobs::irregular_service_get_job(*service_, job->id);
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->status, JobStatus::completed);
  EXPECT_TRUE(shown->result_available);
  EXPECT_EQ(shown->error, std::nullopt);
  auto result = jobs::irregular_service_get_result(*service_, job->id);
  ASSERT_TRUE(result.has_value() && result->has_value());
  EXPECT_TRUE(ni::validate_irregular_result(order_, (*result)->refined).valid);
  EXPECT_TRUE((*result)->refined.unplaced_part_ids.empty());
  auto row = st::load_irregular_job(db(), job->id);
  ASSERT_TRUE(row.has_value() && row->has_value());
  EXPECT_EQ((*row)->snapshot.status, JobStatus::running);
  EXPECT_FALSE((*row)->result.has_value());
}

TEST_F(IrregularServiceTest, SavingValidatesEveryProblemAndCreationRefusesAStoredId) {
  auto bad = order_;
  bad.geometry_mode = ni::GeometryMode::rectangular;
  bad.parts.clear();
  auto refused = jobs::irregular_service_save_project(*service_, bad);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, st::ServiceErrc::InvalidProject);
  EXPECT_GE(refused.error().texts.size(), 2u);
  EXPECT_NE(st::service_error_display(refused.error()).find("irregular nesting requires geometry_mode irregular"),
            std::string::npos);
  EXPECT_EQ(**st::load_irregular_project(db(), "p1"), order_);

  auto other = polygon_order("p1", 2, 1, 5);
  auto taken = jobs::irregular_service_save_project(*service_, other, jobs::ProjectSaveMode::create_only);
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(st::service_error_display(taken.error()), "invalid project: project p1 already exists");
  EXPECT_EQ(**st::load_irregular_project(db(), "p1"), order_);
  ASSERT_TRUE(jobs::irregular_service_save_project(*service_, other).has_value());
  EXPECT_EQ(*jobs::irregular_service_get_project(*service_, "p1"), other);
  auto fresh = polygon_order("p2");
  ASSERT_TRUE(jobs::irregular_service_save_project(*service_, fresh, jobs::ProjectSaveMode::create_only).has_value());
  EXPECT_EQ(st::service_error_display(jobs::irregular_service_get_project(*service_, "p3").error()),
            "project not found: p3");
}

TEST(IrregularProgressMessage, NamesEveryCounterAndTheGeometryTimeToATenthOfAMillisecond) {
  ni::IrregularSearchDiagnostics d;
  d.decoder_evaluations = 12;
  d.exact_collision_queries = 30;
  d.exact_collision_pairs = 44;
  d.state_cache_hits = 3;
  d.decode_requests = 15;
  d.equivalent_state_collapses = 2;
  d.nfp_cache_hits = 7;
  d.nfp_cache_entries = 9;
  d.contact_cache_hits = 5;
  d.contact_cache_entries = 6;
  EXPECT_EQ(jobs::irregular_progress_message(d),
            "12 decoded states, 30 exact collision queries / 44 pairs, geometry 0.0 ms, state cache 3/15, "
            "2 equivalent states collapsed, NFP cache 7/9 entries, contact cache 5/6 entries");
  d.candidate_generation_ns = 1'000'000;
  d.containment_ns = 200'000;
  d.collision_ns = 34'000;
  d.scoring_ns = 567;
  EXPECT_NE(jobs::irregular_progress_message(d).find(", geometry 1.2 ms,"), std::string::npos);
  d.scoring_ns = UINT64_MAX;  // the sum saturates instead of wrapping to a small time
  EXPECT_NE(jobs::irregular_progress_message(d).find(", geometry 18446744073709.6 ms,"), std::string::npos);
}

TEST(BaselineIrregularSolver, GivesTheDecoderBaselineAndKeepsItOverAWorseIncumbent) {
  auto solver = jobs::baseline_irregular_solver();
  const auto order = polygon_order("b", 3, 2);
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  int reports = 0;
  jobs::IrregularProgress progress = [&](const ni::IrregularSearchDiagnostics&) { ++reports; };
  jobs::IrregularSolveRequest request{ni::SolveProfile::quick, 1, {cancel, std::nullopt}, progress, {}};
  auto out = solver(order, request);
  ASSERT_TRUE(out.has_value()) << out.error().text;
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(out->refined, out->baseline);
  EXPECT_TRUE(ni::validate_irregular_result(order, out->refined).valid);
  EXPECT_FALSE(out->cancelled);
  EXPECT_FALSE(out->search_diagnostics.external_seed_used);

  // An incumbent with more unplaced parts is not taken.
  auto worse = out->baseline;
  worse.unplaced_part_ids.push_back("extra");
  worse.decoder = "worse";
  auto analysis = out->baseline_analysis;
  jobs::IrregularIncumbent lent{&worse, &analysis};
  jobs::IrregularSolveRequest with_lent = request;
  with_lent.extras.incumbent = &lent;
  auto with_worse = solver(order, with_lent);
  ASSERT_TRUE(with_worse.has_value());
  EXPECT_EQ(with_worse->refined, out->baseline);
  EXPECT_FALSE(with_worse->search_diagnostics.external_seed_used);

  cancel->store(true);
  auto stopped = solver(order, request);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind, jobs::SolveFailureKind::cancelled);
  EXPECT_EQ(stopped.error().text, "irregular solve cancelled");
}

// A deadline already past leaves the decode no time for a first part: the solve fails with the
// limit's text (no cancellation), unless an earlier layout that places parts stands in for it; a
// cancel is still a cancel.
TEST(BaselineIrregularSolver, APastDeadlineBeforeAnyCopyIsTheLimitsFailure) {
  const auto order = polygon_order("b", 3, 2);
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  const auto past = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  auto out = jobs::baseline_irregular_solver()(order, {ni::SolveProfile::quick, 1, {cancel, past}, {}, {}});
  ASSERT_FALSE(out.has_value());
  EXPECT_NE(out.error().kind, jobs::SolveFailureKind::cancelled);
  EXPECT_EQ(out.error().text, "the time limit was too short to find a first layout");

  const auto earlier = polygon_result(order);
  ASSERT_GT(earlier.refined.metrics.placed_part_count, 0u);
  const jobs::IrregularIncumbent incumbent{&earlier.refined, &earlier.refined_analysis};
  auto reused =
      jobs::baseline_irregular_solver()(order, {ni::SolveProfile::quick, 1, {cancel, past}, {}, {&incumbent, nullptr}});
  ASSERT_TRUE(reused.has_value()) << reused.error().text;
  EXPECT_EQ(reused->refined, earlier.refined);
  EXPECT_TRUE(reused->search_diagnostics.external_seed_used);

  cancel->store(true);
  auto cancelled = jobs::baseline_irregular_solver()(order, {ni::SolveProfile::quick, 1, {cancel, past}, {}, {}});
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().kind, jobs::SolveFailureKind::cancelled);
}

// A decode clock that stands still until its reads pass `jump_at`, then jumps an hour ahead.
struct JumpingDecodeClock {
  static inline std::uint64_t reads = 0;
  static inline std::uint64_t jump_at = 0;
  static std::chrono::steady_clock::time_point now() {
    const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1000);
    return ++reads > jump_at ? t0 + std::chrono::hours(1) : t0;
  }
};

// What fails a polygon decode for its limit: a layout cut short before its first part, or the
// deadline's error from before the decode; not a layout cut after a part, one that places nothing
// for want of stock, nor a cancel.
TEST(BaselineIrregularSolver, ADecodeCutBeforeItsFirstPartIsKnownByItsOutcome) {
  const auto order = polygon_order("d", 3, 2);
  using Clock = JumpingDecodeClock;
  const auto deadline = std::chrono::steady_clock::time_point{} + std::chrono::hours(1000) + std::chrono::minutes(1);
  const platform::Stop keep{nullptr, deadline, &Clock::now};
  bool before = false;
  bool after = false;
  for (std::uint64_t at = 0; at < 100000 && !after; ++at) {
    SCOPED_TRACE(at);
    Clock::reads = 0;
    Clock::jump_at = at;
    auto decoded = ni::decode_irregular_baseline(order, 20000, 4000, keep, ni::AtDeadline::keep_placed);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    if (!decoded->cut_short) break;  // whole
    const bool none = decoded->result.metrics.placed_part_count == 0;
    EXPECT_EQ(jobs::polygon_decode_cut_before_first_part(decoded), none);
    before = before || none;
    after = !none;
  }
  EXPECT_TRUE(before);
  EXPECT_TRUE(after);
  // Nothing placed is no cut by itself: a whole layout that places nothing (as one short of stock
  // would) stands; the same layout cut short does not.
  ni::IrregularDecodeOutput empty;
  empty.result.unplaced_part_ids = {"A#1", "A#2"};
  EXPECT_FALSE(jobs::polygon_decode_cut_before_first_part(empty));
  empty.cut_short = ni::IrregularDecodeError{};
  empty.cut_short->kind = ni::IrregularDecodeErrorKind::BudgetExceeded;
  EXPECT_TRUE(jobs::polygon_decode_cut_before_first_part(empty));
  // A whole layout short of stock, under a deadline an hour away, is no cut either.
  const auto short_of_stock = storage_test::short_of_stock_order("short");
  Clock::reads = 0;
  Clock::jump_at = UINT64_MAX;
  const auto partial = ni::decode_irregular_baseline(short_of_stock, 20000, 4000, keep, ni::AtDeadline::keep_placed);
  ASSERT_TRUE(partial.has_value());
  EXPECT_FALSE(partial->result.unplaced_part_ids.empty());
  EXPECT_FALSE(jobs::polygon_decode_cut_before_first_part(partial));
  ni::IrregularDecodeError past;
  past.kind = ni::IrregularDecodeErrorKind::BudgetExceeded;
  EXPECT_TRUE(jobs::polygon_decode_cut_before_first_part(std::unexpected(past)));
  ni::IrregularDecodeError cancelled;
  cancelled.kind = ni::IrregularDecodeErrorKind::Cancelled;
  EXPECT_FALSE(jobs::polygon_decode_cut_before_first_part(std::unexpected(cancelled)));
}

// A cancel that lands while the decode works ends the solve cancelled, with no layout: the
// decode does not run on to the order's end (which takes seconds on this order).
TEST(BaselineIrregularSolver, ACancelEndsTheDecodeUnderWay) {
  const auto order = storage_test::many_copies_order("large", 60);
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  std::optional<jobs::IrregularSolveOutcome> out;
  std::thread solve([&] {
    out = jobs::baseline_irregular_solver()(order, {ni::SolveProfile::quick, 1, {cancel, std::nullopt}, {}, {}});
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  cancel->store(true);
  solve.join();
  ASSERT_TRUE(out.has_value());
  ASSERT_FALSE(out->has_value());
  EXPECT_EQ(out->error().kind, jobs::SolveFailureKind::cancelled);
  EXPECT_EQ(out->error().text, "irregular solve cancelled");
}

}  // namespace
