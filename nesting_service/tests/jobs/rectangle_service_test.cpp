// The rectangle job service with a stub solver (chosen by the job's seed) over a real database:
// submission checks, the worker's outcomes and stop reasons, events, results and reservations.
#include "nesting_service/jobs/rectangle_service.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <semaphore>
#include <stdexcept>
#include <thread>

#include "gate.hpp"
#include "limit_clock.hpp"
#include "../storage/records_fixture.hpp"
#include "../storage/storage_fixture.hpp"
#include "nesting_core/model/formats.hpp"
#include "nesting_core/result_size.hpp"
#include "nesting_service/storage/job_rows.hpp"
#include "nesting_service/storage/project_rows.hpp"
#include "nesting_service/storage/remnants.hpp"

namespace {

namespace jobs = nesting_service::jobs;
namespace st = nesting_service::storage;
namespace wire = nesting_service::wire;
using platform::RecvStatus;
using wire::JobEventKind;
using wire::JobStatus;

// The stub's behaviour, by seed.
enum Seed : std::uint64_t {
  kComplete = 1,
  kWaitForCancel = 2,  // waits for the gate, then returns an output marked cancelled if asked to
  kSearchError = 3,
  kCancelledBeforeStart = 4,
  kThrow = 5,
  kOverrun = 6,  // returns after its one-second deadline
  kLarge = 7,    // a refined layout of 2,000 placements, some 300 KB stored
  kEndAtLimit = 8,  // moves the held clock of limits to where its row of `limit_ends_` ends it, and says
                    // whether its limit cut it, as the row does
  kFirstLayout = 9,  // a layout of `first_layout_` (placed of two parts, what the limit did)
};

using jobs_test::Gate;

// An output whose refined layout has one sheet per remnant stock type of the order.
jobs::RectangleSolveOutput stub_output(const nesting_core::NestingProjectWire& project) {
  // A stock type without a source remnant adds no sheet, so an order of p1 alone gets only what
  // `storage_test::layout` gives, while one with remnant r1 gets one more sheet that names r1.
  // That sheet is what the reservation test later finds as one consumed unit.
  jobs::RectangleSolveOutput out;
  out.refined = storage_test::layout(project.id);
  for (const auto& s : project.stock) {
    if (!s.source_remnant_id) continue;
    nesting_core::SheetLayout sheet;
    // Taken before the push, so the index is the sheet's own place in the list.
    sheet.sheet_index = out.refined.sheets.size();
    sheet.stock_type_id = s.id;
    sheet.source_remnant_id = s.source_remnant_id;
    out.refined.sheets.push_back(sheet);
  }
  // Copied once the remnant sheets are in. A caller that changes `refined` afterwards has to copy
  // it again if the baselines are to agree with it, as the kFirstLayout case does.
  out.baseline = out.refined;
  out.baselines = {out.refined};
  // Unlike the last progress report's 9 and 4, so a test can tell counts taken from the output
  // (30) from counts left by progress (9).
  out.decoder_evaluations = 30;
  out.feasible_evaluations = 12;
  return out;
}

// Runs one service with a single worker over the test's database, with project p1 stored and the
// stub as its solver. The stub runs on the worker's thread and shares the fixture's members with
// the test: `go_` holds a solve before its first progress, `gate_` holds a kWaitForCancel solve in
// its middle, and `limit_ends_` is both the service's clock and what a kEndAtLimit solve moves.
// Whatever steers a solve has to be set before its job is submitted.
class RectangleServiceTest : public storage_test::StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    // Every request built by `request` names p1, so it has to be stored before a test submits one.
    ASSERT_TRUE(st::save_rectangle_project_row(db(), storage_test::rect_project("p1"), 1).has_value());
    // The clock reads the steady clock until `expect_each` begins a row, so the other tests'
    // limits run in real time.
    auto started = jobs::rectangle_service_start(db(), 1, nullptr, stub(), {}, limit_ends_.clock());
    ASSERT_TRUE(started.has_value()) << started.error();
    service_ = std::move(*started);
  }
  // Frees a solve parked at either the gate or the semaphore before joining, since the join would
  // otherwise wait for it without end. The 32 permits cover solves still held by a test that
  // stopped early and stay within the semaphore's 64. The join has to come before the fixture is
  // destroyed: `service_` is declared first and so goes last, after the gate, semaphore and clock
  // that the stub reaches through `this`.
  void TearDown() override {
    gate_.release();
    go_.release(32);
    service_->frame->close_and_join();
  }

  // The returned function captures the fixture, so any service given it must be joined while the
  // fixture lives. The admission test gives a second service its own stub, which works on the same
  // gate and flags.
  jobs::RectangleSolver stub() {
    return [this](nesting_core::NestingProjectWire project,
                  const jobs::RectangleSolveRequest& request) -> jobs::RectangleSolveResult {
      const std::uint64_t seed = request.seed;
      placed_part_cost_ = request.extras.placed_part_cost;
      // Comes before the first progress report, so a held job reports nothing until a watch is
      // there to hear it.
      if (hold_) go_.acquire();
      // The second report is the one that counts at the end: a job that fails without an output
      // keeps 9 decoder evaluations.
      request.progress({5, 2});
      request.progress({9, 4});
      switch (seed) {
        case kWaitForCancel: {
          gate_.wait();
          auto out = stub_output(project);
          // Read after the gate has opened, so a cancel made while the solve waited is seen.
          // Without one the flag is false and the job completes, which the admission test relies
          // on.
          out.cancelled = request.stop.cancel->load();
          return out;
        }
        case kSearchError: return std::unexpected(jobs::SolveFailure::failure("Refined search failed: EmptySeeds"));
        case kCancelledBeforeStart: return std::unexpected(jobs::SolveFailure::cancellation(jobs::kSolveCancelledText));
        // Leaves the solver as an exception and not as an error value, so it is the worker that
        // has to catch it and end the job.
        case kThrow: throw std::logic_error("invariant broken");
        // Needs a job with a time limit, since the optional deadline is dereferenced. After the
        // sleep it breaks out to the plain output at the end.
        case kOverrun: std::this_thread::sleep_until(*request.stop.deadline + std::chrono::milliseconds(50)); break;
        case kEndAtLimit: {
          // For a 10 s limit and a 250 ms reserve the solve's deadline is kStart + 9.75 s. A row
          // one nanosecond before it holds the clock at 9.749999999 s, and a row an hour past the
          // job's deadline holds it at kStart + 3610 s. The clock stays there while the worker
          // judges the end.
          limit_ends_.end_solve(*request.stop.deadline);
          auto out = stub_output(project);
          out.cut_by_limit = limit_ends_.row().cut_by_limit;
          return out;
        }
        case kFirstLayout: {
          auto out = stub_output(project);
          // Binds by position, so the names have to keep the order of FirstLayout's fields; two
          // swapped flags would still compile.
          const auto [cut_by_limit, first_layout_cut, placed] = first_layout_;
          out.refined.metrics.requested_part_count = 2;
          out.refined.metrics.placed_part_count = placed;
          // With one of two parts placed this adds "part#2"; with both placed it adds none, so
          // placed and unplaced always come to the two requested.
          for (std::uint64_t i = placed; i < 2; ++i) out.refined.unplaced_part_ids.push_back("part#" + std::to_string(i + 1));
          // `stub_output` copied the layout before the counts and unplaced parts were set, so the
          // baselines are copied anew.
          out.baseline = out.refined;
          out.baselines = {out.refined};
          out.cut_by_limit = cut_by_limit;
          out.first_layout_cut = first_layout_cut;
          return out;
        }
        case kLarge: {
          auto out = stub_output(project);
          nesting_core::SheetLayout sheet;
          sheet.stock_type_id = "sheet";
          // Each placement carries a 33-character id three times over, about 200,000 characters in
          // all. That is far above the 50,000 bytes the refusing test allows one value. Only the
          // refined layout grows; the baselines stay small.
          for (int i = 0; i < 2000; ++i) {
            nesting_core::Placement p;
            p.part_instance_id = "a-long-part-type-id-of-this-order#" + std::to_string(i + 1);
            p.part_type_id = "a-long-part-type-id-of-this-order";
            p.label = p.part_type_id;
            sheet.placements.push_back(p);
          }
          out.refined.sheets.push_back(std::move(sheet));
          return out;
        }
        // kComplete has no case of its own: it ends here and returns the plain output.
        default: break;
      }
      return stub_output(project);
    };
  }

  // The time limit is left at its default, which the first test reads back from the run context as
  // 0 seconds. Tests that need a limit, or another project, set it on the returned request.
  jobs::RectangleSubmitRequest request(std::uint64_t seed, std::vector<std::string> remnants = {}) {
    jobs::RectangleSubmitRequest r;
    r.project_id = "p1";
    r.profile = wire::SolveProfile::quick;
    r.seed = seed;
    r.remnant_ids = std::move(remnants);
    return r;
  }

  // Submits and follows the job to its end; the events after the unheard "queued".
  // The solve waits until the watch has begun, so the watch sees the progress and the end.
  std::pair<wire::JobSnapshot, std::vector<wire::JobEvent>> run(const jobs::RectangleSubmitRequest& r) {
    // Set before the submission, because the idle worker may take the job at once. It stays set
    // for the rest of the test, so each later solve needs a permit too, and each call of `run`
    // gives one.
    hold_ = true;
    auto submitted = jobs::rectangle_service_submit(*service_, r);
    // A fatal assertion can't be used in a function that returns a value, so a refusal is recorded
    // here and empty results are returned. Callers that read `events.back()` therefore check for
    // an empty list first.
    EXPECT_TRUE(submitted.has_value()) << (submitted ? "" : submitted.error().message());
    if (!submitted) return {};
    // The snapshot is the one submission gave, so its status is still queued after the job has
    // ended; tests ask the service again for the final state.
    return {*submitted, follow(submitted->id, true)};
  }
  // Collects events until the job's channel closes. With `let_go` it also frees one held solve,
  // and only after the watch has begun.
  std::vector<wire::JobEvent> follow(const std::string& id, bool let_go = false) {
    std::vector<wire::JobEvent> events;
    auto watch = jobs::rectangle_service_watch(*service_, id);
    EXPECT_TRUE(watch.has_value());
    // Done before the check of the watch, so that a failed watch doesn't leave the worker parked
    // at the semaphore.
    if (let_go) go_.release();
    if (!watch) return events;
    for (;;) {
      // The ten seconds bound the wait for each event, not the whole job. A timeout fails the
      // expectation below and returns what has come so far, so a stuck job can't hang the test
      // here.
      auto got = watch->events.recv_for(std::chrono::seconds(10));
      if (got.status != RecvStatus::value) {
        EXPECT_EQ(got.status, RecvStatus::closed);
        return events;
      }
      events.push_back(*got.value);
    }
  }

  // The outer optional is for the cell, the inner for a NULL in it, and both become nullopt. A
  // test that expects nullopt thus can't tell a missing run context from one without a reason.
  std::optional<std::string> stop_reason(const std::string& id) {
    return first_cell<std::optional<std::string>>(st::Sql("SELECT stop_reason FROM run_contexts WHERE job_id=?1"), id)
        .value_or(std::nullopt);
  }

  // The assertion ends only this helper; the calling test goes on after a failed save.
  void save_remnant(const std::string& id, std::uint64_t width, std::uint32_t quantity) {
    wire::Remnant r;
    r.id = id;
    r.material_id = "birch";
    r.width = width;
    r.height = 400;
    r.quantity = quantity;
    ASSERT_TRUE(jobs::rectangle_service_save_remnant(*service_, r).has_value());
  }

  std::shared_ptr<jobs::RectangleJobService> service_;
  // Atomic because the worker writes it and the test reads it. The least possible value stands
  // until a solve has recorded a cost.
  std::atomic<std::chrono::nanoseconds> placed_part_cost_{std::chrono::nanoseconds::min()};  // the last solve's
  Gate gate_;
  std::atomic<bool> hold_{false};
  // Keeps its permits, so a release that comes before the worker reaches the semaphore is not
  // lost.
  std::counting_semaphore<64> go_{0};
  jobs_test::LimitedSolveEnds limit_ends_;
  // The defaults describe a whole layout that no limit touched.
  struct FirstLayout {
    bool cut_by_limit = false;
    bool first_layout_cut = false;
    std::uint64_t placed = 2;
  };
  FirstLayout first_layout_;  // the kFirstLayout solve's, set before its job is submitted
};

TEST_F(RectangleServiceTest, ACompletedJobIsStoredWithResultAndStopReasonAndEveryEventArrivesInOrder) {
  auto [snapshot, events] = run(request(kComplete));
  EXPECT_EQ(snapshot.status, JobStatus::queued);
  EXPECT_TRUE(snapshot.id.starts_with("job-"));
  // The number counts the ids this service has made, and each test starts a service of its own.
  EXPECT_TRUE(snapshot.id.ends_with("-1")) << snapshot.id;
  EXPECT_TRUE(snapshot.remnant_ids.empty());

  // The watch may begin before or after the worker took the job; the tail is always the same.
  ASSERT_GE(events.size(), 3u);
  const std::vector<std::pair<JobEventKind, std::string>> tail = {{JobEventKind::progress, "5 decoder evaluations"},
                                                                  {JobEventKind::progress, "9 decoder evaluations"},
                                                                  {JobEventKind::completed, "solve completed"}};
  for (std::size_t i = 0; i < tail.size(); ++i) {
    // Counts from the end: with four events the tail starts at index 1, with three at index 0.
    const auto& e = events[events.size() - tail.size() + i];
    EXPECT_EQ(e.kind, tail[i].first);
    EXPECT_EQ(e.message, tail[i].second);
  }
  // Neighbouring numbers show that no event was lost or doubled between the watch's start and the
  // end.
  for (std::size_t i = 1; i < events.size(); ++i) EXPECT_EQ(events[i].sequence, events[i - 1].sequence + 1);
  // A fourth event is there only if the watch began before the worker took the job, so its text
  // can't be required on each run.
  if (events.size() == 4) {
    EXPECT_EQ(events[0].message, "quick solve started");
  }

  auto got = jobs::rectangle_service_get_job(*service_, snapshot.id);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->status, JobStatus::completed);
  EXPECT_TRUE(got->result_available);
  EXPECT_EQ(got->decoder_evaluations, 30u);
  EXPECT_TRUE(got->started_at_ms && got->finished_at_ms);
  EXPECT_EQ(service_->frame->jobs_in_memory(), 0u) << "answered from its stored row";
  auto result = jobs::rectangle_service_get_result(*service_, snapshot.id);
  ASSERT_TRUE(result.has_value() && result->has_value());
  EXPECT_EQ((*result)->feasible_evaluations, 12u);
  EXPECT_FALSE((*result)->inventory_reserved);
  EXPECT_EQ(stop_reason(snapshot.id), "profile_finished");
  auto context = st::load_run_context(db(), wire::ProjectFamily::rectangles, snapshot.id);
  ASSERT_TRUE(context.has_value() && context->has_value());
  EXPECT_EQ((*context)->algorithm, "refined");
  EXPECT_EQ((*context)->time_limit_seconds, 0u);
}

TEST_F(RectangleServiceTest, SubmissionRefusalsCarryTheirExactTexts) {
  save_remnant("r1", 600, 1);
  // Saving accepts a width of 0; the remnant is refused only when an order selects it, which is
  // the last refusal below.
  save_remnant("thin", 0, 1);
  auto colliding = storage_test::rect_project("p2");
  // This is the id that submission generates for the stock made from remnant r1, so p2 clashes as
  // soon as r1 is selected.
  colliding.stock[0].id = "remnant:r1";
  ASSERT_TRUE(st::save_rectangle_project_row(db(), colliding, 1).has_value());
  struct Row {
    const char* name;
    std::string project;
    std::vector<std::string> remnants;
    std::uint64_t limit;
    std::string text;
  };
  // The rows also fix the order of the checks. The first has both a bad limit and a missing
  // project, and the limit is named. The second has the largest limit allowed, 86400, and so gets
  // as far as the project. "gone" selected twice is reported as missing, not as a double, so
  // existence is checked first for it.
  const Row rows[] = {
      {"time limit first", "missing", {}, 86401, "invalid project: Time limit must be between 0 and 86400 seconds."},
      {"unknown project", "missing", {}, 86400, "project not found: missing"},
      {"twice", "p1", {"r1", "r1"}, 0, "invalid project: remnant r1 was selected more than once"},
      {"unknown twice", "p1", {"gone", "gone"}, 0, "invalid project: selected remnant does not exist: gone"},
      {"collision", "p2", {"r1"}, 0,
       "invalid project: generated remnant stock id collides with project stock: remnant:r1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = request(kComplete, row.remnants);
    r.project_id = row.project;
    r.time_limit_seconds = row.limit;
    auto refused = jobs::rectangle_service_submit(*service_, r);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(st::service_error_display(refused.error()), row.text);
  }
  auto invalid = jobs::rectangle_service_submit(*service_, request(kComplete, {"thin"}));
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().kind, st::ServiceErrc::InvalidProject);
  EXPECT_FALSE(invalid.error().texts.empty());
  EXPECT_EQ(first_cell<std::int64_t>(st::Sql("SELECT COUNT(*) FROM jobs")), 0) << "refusals leave nothing behind";
}

// An order is refused before anything is stored when the largest result it can have, counted
// from its part instances, would not fit one stored value; at that size it is taken and stored.
TEST_F(RectangleServiceTest, AnOrderWhoseResultCouldNotBeStoredIsRefusedByItsCount) {
  const std::uint64_t bound = nesting_core::stored_job_result_bound(storage_test::rect_project("p1"));
  // One byte below the bound is the largest limit that must still refuse. The returned value is
  // compared because the database may set a limit other than the one asked for.
  ASSERT_EQ(db().set_text_limit(bound - 1), bound - 1);
  auto refused = jobs::rectangle_service_submit(*service_, request(kComplete));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(st::service_error_display(refused.error()),
            "invalid project: part instances 2: a result of up to " + std::to_string(bound) +
                " bytes to store, more than the " + std::to_string(bound - 1) + " bytes one stored result may hold");
  EXPECT_EQ(first_cell<std::int64_t>(st::Sql("SELECT COUNT(*) FROM jobs")), 0);
  EXPECT_EQ(first_cell<std::int64_t>(st::Sql("SELECT COUNT(*) FROM run_contexts")), 0);

  ASSERT_EQ(db().set_text_limit(bound), bound);
  auto [snapshot, events] = run(request(kComplete));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, JobEventKind::completed);
  EXPECT_GT(first_cell<std::int64_t>(st::Sql("SELECT length(result_json) FROM jobs WHERE id=?1"), snapshot.id), 0);
}

// A result the store refuses (here one value's limit, lowered while the job runs) fails the job
// with the store's text; its row keeps the failed state and no result, nothing of it half-written.
TEST_F(RectangleServiceTest, AResultTheStoreRefusesFailsTheJobAndLeavesNoResultInItsRow) {
  // Holds the solve so that the limit can be lowered after the job has been stored and before its
  // result is. Submission itself runs under the usual limit and is not what refuses.
  hold_ = true;
  auto submitted = jobs::rectangle_service_submit(*service_, request(kLarge));
  ASSERT_TRUE(submitted.has_value());
  ASSERT_TRUE(db().set_text_limit(50'000).has_value());
  const auto events = follow(submitted->id, true);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, JobEventKind::failed);
  EXPECT_EQ(events.back().message, "Result persistence failed: database error: string or blob too big");
  auto got = jobs::rectangle_service_get_job(*service_, submitted->id);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->status, JobStatus::failed);
  EXPECT_FALSE(got->result_available);
  EXPECT_EQ(first_cell<std::int64_t>(st::Sql("SELECT result_json IS NULL FROM jobs WHERE id=?1"), submitted->id), 1);
  auto result = jobs::rectangle_service_get_result(*service_, submitted->id);
  ASSERT_TRUE(result.has_value());
  // The outer value says the look-up worked, the inner one that there is no result to give.
  EXPECT_FALSE(result->has_value());
  auto row = st::load_rectangle_job(db(), submitted->id);
  ASSERT_TRUE(row.has_value() && row->has_value());
  EXPECT_EQ((*row)->snapshot.status, JobStatus::failed);
  EXPECT_FALSE((*row)->result.has_value());
}

TEST_F(RectangleServiceTest, IdsAreDistinctAndAStoredIdIsNeverReused) {
  auto first = jobs::rectangle_service_submit(*service_, request(kComplete));
  auto second = jobs::rectangle_service_submit(*service_, request(kComplete));
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->id, second->id);
  EXPECT_TRUE(second->id.ends_with("-2"));

  // The two submissions used numbers 1 and 2, so the next candidate is "fixed-3". This row takes
  // it, and the search has to go on to 4.
  exec("INSERT INTO jobs(id,project_id,snapshot_json,updated_at_ms) VALUES('fixed-3','p1','{}',1)");
  auto id = service_->frame->unique_job_id([](std::uint64_t, std::uint64_t n) { return "fixed-" + std::to_string(n); });
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(*id, "fixed-4") << "number 3 was taken by a stored row";
  follow(first->id);
  follow(second->id);
}

// A job the closed queue refuses would never run: it ends failed, stays in memory and in its
// row, and the project shows it among its jobs.
TEST_F(RectangleServiceTest, AJobTheQueueRefusesFailsAndStaysVisible) {
  service_->frame->close_queue();
  auto refused = jobs::rectangle_service_submit(*service_, request(kComplete));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(st::service_error_display(refused.error()), "solver queue is closed");
  // The refusal carries no job id, so it is read from the table, where this job is the only row.
  const auto id = text_scalar("SELECT id FROM jobs");
  ASSERT_TRUE(id.has_value());
  auto shown = jobs::rectangle_service_get_job(*service_, *id);
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->status, JobStatus::failed);
  EXPECT_EQ(shown->error, "Solver queue unavailable");
  EXPECT_TRUE(shown->finished_at_ms.has_value());
  // Unlike a completed job, which leaves memory once stored, this one can still be found there.
  ASSERT_NE(service_->frame->find(*id), nullptr);
  auto row = st::load_rectangle_job(db(), *id);
  ASSERT_TRUE(row.has_value() && row->has_value());
  EXPECT_EQ((*row)->snapshot, *shown);
}

TEST_F(RectangleServiceTest, AJobCancelledWhileQueuedEndsCancelledWithoutAStopReason) {
  auto running = jobs::rectangle_service_submit(*service_, request(kWaitForCancel));
  ASSERT_TRUE(running.has_value());
  // Once the first solve stands at the gate the only worker is busy, so the second job is sure to
  // be still queued when it is cancelled.
  gate_.await_arrival();
  auto queued = jobs::rectangle_service_submit(*service_, request(kComplete));
  ASSERT_TRUE(queued.has_value());
  // Begun before the cancel, or the cancel_requested event would not be among those compared
  // below.
  auto watch = jobs::rectangle_service_watch(*service_, queued->id);
  ASSERT_TRUE(watch.has_value());
  auto cancelled = jobs::rectangle_service_cancel(*service_, queued->id);
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_EQ(cancelled->status, JobStatus::cancel_requested);
  EXPECT_EQ(jobs::rectangle_service_get_result(*service_, queued->id)->has_value(), false);
  gate_.release();
  std::vector<JobEventKind> kinds;
  for (auto got = watch->events.recv(); got.status == RecvStatus::value; got = watch->events.recv()) {
    kinds.push_back(got.value->kind);
  }
  EXPECT_EQ(kinds, (std::vector{JobEventKind::cancel_requested, JobEventKind::cancelled}));
  auto stored = jobs::rectangle_service_get_job(*service_, queued->id);
  EXPECT_EQ(stored->status, JobStatus::cancelled);
  EXPECT_EQ(stored->decoder_evaluations, 0u);
  // The worker never began its solve, so it has no start time, and the stub's progress is missing
  // from the events too.
  EXPECT_FALSE(stored->started_at_ms.has_value());
  EXPECT_EQ(stop_reason(queued->id), std::nullopt);
  follow(running->id);
}

TEST_F(RectangleServiceTest, ACancelDuringTheSolveKeepsItsResultAndStopsWithUserStop) {
  auto job = jobs::rectangle_service_submit(*service_, request(kWaitForCancel));
  ASSERT_TRUE(job.has_value());
  gate_.await_arrival();
  ASSERT_TRUE(jobs::rectangle_service_cancel(*service_, job->id).has_value());
  auto watch = jobs::rectangle_service_watch(*service_, job->id);
  ASSERT_TRUE(watch.has_value());
  // The cancel came before the watch, so it shows in the watch's snapshot; the channel then brings
  // what follows.
  EXPECT_EQ(watch->snapshot.status, JobStatus::cancel_requested);
  gate_.release();
  std::optional<wire::JobEvent> last;
  for (auto got = watch->events.recv(); got.status == RecvStatus::value; got = watch->events.recv()) last = got.value;
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->kind, JobEventKind::cancelled);
  auto stored = jobs::rectangle_service_get_job(*service_, job->id);
  EXPECT_EQ(stored->status, JobStatus::cancelled);
  // A solve that returns an output marked cancelled keeps that output, counts included. The job
  // still isn't completed, so its remnants can't be reserved.
  EXPECT_TRUE(stored->result_available);
  EXPECT_EQ(stored->decoder_evaluations, 30u);
  EXPECT_EQ(stop_reason(job->id), "user_stop");
  EXPECT_EQ(st::service_error_display(
                jobs::rectangle_service_set_inventory_reservation(*service_, job->id, true).error()),
            "job is not completed: " + job->id);
  EXPECT_EQ(st::service_error_display(jobs::rectangle_service_cancel(*service_, job->id).error()),
            "job is already finished: " + job->id);
}

TEST_F(RectangleServiceTest, SolverOutcomesEndTheJobWithTheirStatusTextAndStopReason) {
  struct Row {
    const char* name;
    std::uint64_t seed;
    JobStatus status;
    std::optional<std::string> error;
    std::uint64_t decoder_evaluations;
    std::string reason;
  };
  // The 9 is the stub's last progress report, kept when the solve fails or throws. The
  // cancellation error sets the count back to 0 and leaves no error text, yet its stop reason is
  // stored as "failed", unlike the "user_stop" of a cancel during a solve.
  const Row rows[] = {
      {"search error keeps the last progress", kSearchError, JobStatus::failed,
       "Refined search failed: EmptySeeds", 9, "failed"},
      {"cancellation error resets the counts", kCancelledBeforeStart, JobStatus::cancelled, std::nullopt, 0,
       "failed"},
      {"a thrown exception fails the job at the thread boundary", kThrow, JobStatus::failed,
       "Calculation stopped by an internal error: invariant broken", 9, "failed"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto [snapshot, events] = run(request(row.seed));
    ASSERT_FALSE(events.empty());
    auto got = jobs::rectangle_service_get_job(*service_, snapshot.id);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->status, row.status);
    EXPECT_EQ(got->error, row.error);
    EXPECT_EQ(got->decoder_evaluations, row.decoder_evaluations);
    EXPECT_FALSE(got->result_available);
    EXPECT_EQ(stop_reason(snapshot.id), row.reason);
    if (row.error) {
      EXPECT_EQ(events.back().message, *row.error);
    }
  }
  // The single worker survived the exception.
  auto [after, events] = run(request(kComplete));
  EXPECT_EQ(jobs::rectangle_service_get_job(*service_, after.id)->status, JobStatus::completed);
}

TEST_F(RectangleServiceTest, ASolveReturningAfterItsDeadlineCompletesWithFinishedAfterLimit) {
  auto r = request(kOverrun);
  r.time_limit_seconds = 1;
  auto [snapshot, events] = run(r);
  EXPECT_EQ(jobs::rectangle_service_get_job(*service_, snapshot.id)->status, JobStatus::completed);
  EXPECT_EQ(stop_reason(snapshot.id), "finished_after_limit");
}

// The reason a limited job is stored with follows from where its solve ended against its own
// deadline (its start plus the limit) and its solve's (earlier by the order's reserve), on the
// job's clock of limits, which stands still but where the solve moves it.
TEST_F(RectangleServiceTest, ALimitedJobsStopReasonComparesItsEndWithItsOwnDeadlineAndItsSolves) {
  // The stub can say that its limit cut it, so `says_cut` is true and no row is skipped.
  limit_ends_.expect_each(true, [&] {
    auto r = request(kEndAtLimit);
    // Has to be the clock's own limit, because `end_solve` and the check of the solve's deadline
    // both count from kStart + kLimit.
    r.time_limit_seconds = limit_ends_.kLimit.count();
    auto [snapshot, events] = run(r);
    EXPECT_EQ(jobs::rectangle_service_get_job(*service_, snapshot.id)->status, JobStatus::completed);
    return snapshot.id;
  }, [&](const std::string& id) { return stop_reason(id); });
}

// A completed job's remark says that the limit cut its first layout, after how many parts, and
// only then: not for a layout short of stock or a whole one, nor for one short of stock whose
// search the limit cut, which is stored as the limit's all the same. Its error stays none, and the
// row holds both as memory does.
TEST_F(RectangleServiceTest, AFirstLayoutTheLimitCutIsTheCompletedJobsRemark) {
  const struct {
    const char* name;
    bool cut_by_limit;
    bool first_layout_cut;
    std::uint64_t placed;
    std::optional<std::string> remark;
    const char* stop_reason;
  } rows[] = {
      {"cut after one part", true, true, 1, "the time limit ended the first layout after 1 of 2 parts", "time_limit"},
      {"short of stock, its search cut", true, false, 1, std::nullopt, "time_limit"},
      {"short of stock", false, false, 1, std::nullopt, "profile_finished"},
      {"whole", false, false, 2, std::nullopt, "profile_finished"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Set before `run` submits the job, as the worker reads it during the solve.
    first_layout_ = FirstLayout{row.cut_by_limit, row.first_layout_cut, row.placed};
    auto r = request(kFirstLayout);
    // Far longer than the stub takes, so the remark and the reason come from the flags it returns
    // and not from time running out.
    r.time_limit_seconds = 60;
    auto [snapshot, events] = run(r);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, JobEventKind::completed);
    EXPECT_EQ(events.back().message, "solve completed");
    auto got = jobs::rectangle_service_get_job(*service_, snapshot.id);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->status, JobStatus::completed);
    EXPECT_EQ(got->error, std::nullopt);
    EXPECT_EQ(got->remark, row.remark);
    auto stored = st::load_rectangle_job(db(), snapshot.id);
    ASSERT_TRUE(stored.has_value() && stored->has_value());
    EXPECT_EQ((*stored)->snapshot, *got);
    EXPECT_EQ((*stored)->result->refined.metrics.placed_part_count, row.placed);
    EXPECT_EQ(stop_reason(snapshot.id), row.stop_reason);
  }
}

// The solve of a limited job places under the cost of a placed part that what follows its solve
// measured, beside the order's reserve its deadline already keeps.
TEST_F(RectangleServiceTest, ALimitedJobsSolveIsGivenTheCostOfEachPartItPlaces) {
  auto r = request(kComplete);
  r.time_limit_seconds = 30;
  auto [snapshot, events] = run(r);
  EXPECT_EQ(jobs::rectangle_service_get_job(*service_, snapshot.id)->status, JobStatus::completed);
  EXPECT_EQ(placed_part_cost_.load(), jobs::kRectanglePlacedPartCost);
}

TEST_F(RectangleServiceTest, RemnantsAreReservedReleasedAndRefusedWhenNoLongerSufficient) {
  save_remnant("r1", 600, 1);
  auto [a, events_a] = run(request(kComplete, {"r1"}));
  auto [b, events_b] = run(request(kComplete, {"r1"}));  // r1 is still available: nothing reserved yet
  auto result = jobs::rectangle_service_get_result(*service_, a.id);
  ASSERT_TRUE(result.has_value() && result->has_value());
  // The stub lays one sheet for the remnant's stock type, hence one unit of r1 used.
  ASSERT_EQ((*result)->consumed_remnants.size(), 1u);
  EXPECT_EQ((*result)->consumed_remnants[0].remnant_id, "r1");
  EXPECT_EQ((*result)->consumed_remnants[0].quantity, 1u);
  EXPECT_EQ(a.remnant_ids, std::vector<std::string>{"r1"});

  auto reserved = jobs::rectangle_service_set_inventory_reservation(*service_, a.id, true);
  ASSERT_TRUE(reserved.has_value()) << reserved.error().message();
  EXPECT_TRUE(reserved->inventory_reserved);
  EXPECT_TRUE(jobs::rectangle_service_list_remnants(*service_)->empty());
  EXPECT_EQ(st::service_error_display(jobs::rectangle_service_set_inventory_reservation(*service_, a.id, true).error()),
            "job inventory is already reserved: " + a.id);
  // Job b was solved while r1 was free, but stock is counted again when it is reserved: a took the
  // single unit, so 0 are left for the 1 that b needs.
  auto short_stock = jobs::rectangle_service_set_inventory_reservation(*service_, b.id, true);
  ASSERT_FALSE(short_stock.has_value());
  EXPECT_EQ(st::service_error_display(short_stock.error()),
            "invalid stored data: remnant r1 has 0 units available, 1 required");
  // A remnant with no units left is treated by submission as one that doesn't exist.
  auto refused = jobs::rectangle_service_submit(*service_, request(kComplete, {"r1"}));
  EXPECT_EQ(st::service_error_display(refused.error()), "invalid project: selected remnant does not exist: r1");

  ASSERT_TRUE(jobs::rectangle_service_set_inventory_reservation(*service_, a.id, false).has_value());
  EXPECT_EQ(jobs::rectangle_service_list_remnants(*service_)->size(), 1u);
  EXPECT_EQ(st::service_error_display(jobs::rectangle_service_set_inventory_reservation(*service_, a.id, false).error()),
            "job inventory is not reserved: " + a.id);
  EXPECT_FALSE((*jobs::rectangle_service_get_result(*service_, a.id))->inventory_reserved);
}

TEST_F(RectangleServiceTest, WithAnAdmissionHandleSubmissionsAreAdmittedAndTheirPermitsReleased) {
  auto admission = std::make_shared<st::Admission>();
  admission->capacity = 1;
  admission->run_slots = 1;
  admission->per_key_limit = 1;
  // A second service on the same database, with room for one admitted job and a runtime cap of 60
  // seconds.
  auto started = jobs::rectangle_service_start(db(), 1, nullptr, stub(), st::AdmissionHandle{"k", admission, 60});
  ASSERT_TRUE(started.has_value());
  auto& admitted = **started;
  auto r = request(kWaitForCancel);
  r.time_limit_seconds = 61;
  EXPECT_EQ(st::service_error_display(jobs::rectangle_service_submit(admitted, r).error()),
            "invalid project: The online host allows an explicit runtime of at most 60 seconds.");
  // The cap applies to an explicit limit only: 61 is refused above, while 0, no limit, is
  // admitted.
  r.time_limit_seconds = 0;
  auto first = jobs::rectangle_service_submit(admitted, r);
  ASSERT_TRUE(first.has_value());
  auto refused = jobs::rectangle_service_submit(admitted, request(kComplete));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(st::service_error_display(refused.error()), "solver queue is full; retry after a job finishes");
  // One row, the first job's: the refusal came before anything was stored for the second.
  EXPECT_EQ(first_cell<std::int64_t>(st::Sql("SELECT COUNT(*) FROM jobs")), 1);
  gate_.release();
  auto admitted_now = [&] {
    std::lock_guard lock(admission->mutex);
    return admission->admitted;
  };
  // The permit comes back on the worker's thread some time after the gate opens, so the count is
  // polled, for at least two seconds before giving up.
  for (int i = 0; i < 2000 && admitted_now() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(jobs::rectangle_service_get_job(admitted, first->id)->status, JobStatus::completed);
  auto after = jobs::rectangle_service_submit(admitted, request(kComplete));
  EXPECT_TRUE(after.has_value()) << "the finished job gave its permit back";
  // TearDown closes only `service_`, so this one is joined here. The join also makes the last
  // count exact, since the job submitted above has ended by then.
  admitted.frame->close_and_join();
  EXPECT_EQ(admitted_now(), 0u);
}

TEST_F(RectangleServiceTest, SavingAProjectValidatesItFirst) {
  auto bad = storage_test::rect_project("bad");
  bad.parts[0].width = 0;
  auto refused = jobs::rectangle_service_save_project(*service_, bad);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, st::ServiceErrc::InvalidProject);
  // The load itself succeeds and finds no project, so the refused one was not stored.
  EXPECT_FALSE(st::load_rectangle_project(db(), "bad")->has_value());
  EXPECT_TRUE(jobs::rectangle_service_save_project(*service_, storage_test::rect_project("good")).has_value());
}

// The stand-in solver on real decoders: a valid layout, completed.
TEST(BaselineRectangleSolver, GivesTheBestDecoderLayoutAsBaselineAndRefined) {
  auto solver = jobs::baseline_rectangle_solver();
  const auto cancel = std::make_shared<std::atomic<bool>>(false);
  jobs::RectangleSolveRequest request{wire::SolveProfile::quick, 1, {cancel, std::nullopt}, {}, {}};
  int reports = 0;
  request.progress = [&](const jobs::RectangleProgress&) { ++reports; };
  auto out = solver(storage_test::rect_project("p1", 6), request);
  ASSERT_TRUE(out.has_value()) << out.error().text;
  EXPECT_EQ(out->baselines.size(), 3u);
  // One progress report for each of the three baselines.
  EXPECT_EQ(reports, 3);
  EXPECT_TRUE(out->refined.validation.valid);
  EXPECT_TRUE(out->refined.unplaced_part_ids.empty());
  EXPECT_EQ(out->refined, out->baseline);
  EXPECT_FALSE(out->cancelled);
  // The request shares this flag by pointer, so setting it reaches the next call. A solve
  // cancelled before it starts gives an error, not an output marked cancelled.
  cancel->store(true);
  auto cancelled = solver(storage_test::rect_project("p1"), request);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().kind, jobs::SolveFailureKind::cancelled);
  EXPECT_EQ(cancelled.error().text, "nesting solve was cancelled before it started");
}

}  // namespace
