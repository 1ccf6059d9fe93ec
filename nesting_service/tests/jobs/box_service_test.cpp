// The box job service over a real database: with the box core's baseline solver, with a stub
// solver (chosen by the job's seed) for the outcomes a real solve rarely shows, and with the
// built box executable for the comparison. Submission refusals, the bounded queue and pruning,
// cancel in each phase, stop reasons, results and the orphan rule.
#include "nesting_service/jobs/box_service.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "gate.hpp"
#include "limit_clock.hpp"
#include "../../../platform/tests/storage_support/scoped_env.hpp"
#include "../storage/box_fixture.hpp"
#include "../storage/limit_cut_fixture.hpp"
#include "../storage/records_fixture.hpp"
#include "../storage/storage_fixture.hpp"
#include "nesting_service/storage/box_rows.hpp"
#include "nesting_service/storage/run_contexts.hpp"
#include "packing_box/memory.hpp"
#include "packing_box/result_size.hpp"
#include "packing_box/validate.hpp"
#include "platform/solver_priority.hpp"
#include "platform/testing/counted_clock.hpp"
#include "platform/write_log.hpp"

namespace {

namespace jobs = nesting_service::jobs;
namespace st = nesting_service::storage;
namespace fs = std::filesystem;
namespace wire = nesting_service::wire;
using platform::RecvStatus;
using wire::JobEventKind;
using wire::JobStatus;
using Clock = std::chrono::steady_clock;

// The nice value of thread `tid` of this process as the system reports it.
int nice_of(pid_t tid) {
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  EXPECT_EQ(errno, 0);
  return nice;
}

// The id of this process's thread named `name`, or 0.
pid_t thread_named(const std::string& name) {
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) return static_cast<pid_t>(std::stol(task.path().filename().string()));
  }
  return 0;
}

// The stub's behaviour, by seed.
enum Seed : std::uint64_t {
  kBaseline = 1,    // the baseline solver's output
  kWaitForGate = 2,  // waits for the gate, then the baseline's output
  kSearchError = 3,
  kThrow = 4,
  kTimeLimit = 5,  // an output that says its time limit was reached
  kEndAtLimit = 6,  // moves the clock of limits to where its row of `limit_ends_` ends it, and says
                    // what the row says of its limit
  kCountedClock = 7,  // the baseline solver reading its limit on the counting clock
};

using jobs_test::Gate;

// The clock of the kCountedClock solves: held, it passes their deadline at the test's chosen look.
using BoxDecodeClock = platform::testing::CountedClock<struct BoxDecodeClockTag>;

class BoxServiceTest : public storage_test::StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    ASSERT_TRUE(st::save_box_project_row(db(), box_fixture::box_order("b1", 4), 1).has_value());
    start(1, std::nullopt);
  }
  void TearDown() override {
    gate_.release();
    if (service_) service_->frame->close_and_join();
    env_.reset();
  }
  void start(std::size_t workers, std::optional<st::TreePackerRuntime> runtime) {
    if (service_) service_->frame->close_and_join();
    // The clock of time limits moves only by the test's step, at each reading.
    auto clock = [this] {
      const auto at = clock_ns_.fetch_add(clock_step_ns_.load());
      return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(at));
    };
    auto started = jobs::box_service_start(db(), workers, std::move(runtime), stub(), clock);
    ASSERT_TRUE(started.has_value()) << started.error();
    service_ = std::move(*started);
  }

  jobs::RefinedBoxSolver stub() {
    return [this](jobs::BoxProject project,
                  const jobs::BoxSolveRequest& request) -> std::expected<jobs::PackingOutput, jobs::SolveFailure> {
      const std::uint64_t seed = request.seed;
      EXPECT_FALSE(request.extras.final_run);
      seen_limit_ = request.extras.time_limit;
      switch (seed) {
        case kWaitForGate:
          solve_nice_ = nice_of(static_cast<pid_t>(::syscall(SYS_gettid)));
          gate_.wait();
          break;
        case kSearchError: return std::unexpected(jobs::SolveFailure::failure("Refined packing error: EmptySeeds"));
        case kThrow: throw std::logic_error("invariant broken");
        default: break;
      }
      if (seed == kCountedClock) {
        jobs::BoxSolveRequest counted = request;
        counted.stop.clock = &BoxDecodeClock::now;
        // The deadline on the counted clock too: the request's is an instant of the steady clock.
        counted.stop.deadline = BoxDecodeClock::deadline();
        return jobs::baseline_box_solver()(std::move(project), counted);
      }
      auto out = jobs::baseline_box_solver()(std::move(project), request);
      if (out && seed == kTimeLimit) out->time_limit_reached = true;
      if (out && seed == kEndAtLimit) {
        // The solve's deadline counts from its start, the clock's reading as it began.
        const Clock::time_point began{std::chrono::nanoseconds(clock_ns_.load())};
        clock_ns_ = limit_ends_.end_solve(began + *request.extras.time_limit).time_since_epoch().count();
        out->time_limit_reached = limit_ends_.row().cut_by_limit;
      }
      return out;
    };
  }

  jobs::BoxSubmitRequest request(std::uint64_t seed, bool compare = false, std::uint64_t limit = 0) {
    return {"b1", wire::SolveProfile::quick, seed, compare, limit};
  }
  wire::JobSnapshot submit(const jobs::BoxSubmitRequest& r) {
    auto submitted = jobs::box_service_submit(*service_, r);
    EXPECT_TRUE(submitted.has_value()) << (submitted ? "" : submitted.error().message());
    return submitted ? *submitted : wire::JobSnapshot{};
  }
  // Every event of the job from now on, up to its end.
  std::vector<wire::JobEvent> follow(jobs::JobEventReceiver& events) {
    std::vector<wire::JobEvent> out;
    for (;;) {
      auto got = events.recv_for(std::chrono::seconds(30));
      if (got.status != RecvStatus::value) {
        EXPECT_EQ(got.status, RecvStatus::closed);
        return out;
      }
      out.push_back(*got.value);
      if (wire::is_terminal(got.value->status)) return out;
    }
  }
  wire::JobSnapshot wait_finished(const std::string& id) {
    for (int i = 0; i < 1200; ++i) {
      auto s = jobs::box_service_get_job(*service_, id);
      EXPECT_TRUE(s.has_value());
      if (!s || wire::is_terminal(s->status)) return s ? *s : wire::JobSnapshot{};
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ADD_FAILURE() << id << " did not finish";
    return {};
  }
  std::optional<std::string> stop_reason(const std::string& id) {
    return first_cell<std::optional<std::string>>(st::Sql("SELECT stop_reason FROM run_contexts WHERE job_id=?1"), id)
        .value_or(std::nullopt);
  }
  std::optional<jobs::BoxJobResult> result_of(const std::string& id) {
    auto r = jobs::box_service_get_result(*service_, id);
    EXPECT_TRUE(r.has_value());
    return r ? *r : std::nullopt;
  }

  std::shared_ptr<jobs::BoxJobService> service_;
  Gate gate_;
  // A variable a test sets for the service's children: cleared once the service is joined.
  std::optional<platform_test::ScopedEnv> env_;
  std::optional<std::chrono::nanoseconds> seen_limit_;
  std::atomic<int> solve_nice_{-100};
  std::atomic<std::int64_t> clock_ns_{1'000'000'000};
  std::atomic<std::int64_t> clock_step_ns_{0};
  jobs_test::LimitedSolveEnds limit_ends_;  // its rows; the fixture's own clock is the service's
};

std::vector<std::pair<JobEventKind, std::string>> kinds(const std::vector<wire::JobEvent>& events) {
  std::vector<std::pair<JobEventKind, std::string>> out;
  for (const auto& e : events) out.emplace_back(e.kind, e.message);
  return out;
}

TEST_F(BoxServiceTest, ACompletedJobIsStoredWithItsResultStopReasonAndEvents) {
  // The worker is held by a first job until the watch below has subscribed.
  auto held = submit(request(kWaitForGate));
  auto snapshot = submit(request(kBaseline, false, 60));
  EXPECT_TRUE(snapshot.id.starts_with("box-" + std::to_string(::getpid()) + "-")) << snapshot.id;
  EXPECT_TRUE(held.id.ends_with("-1")) << held.id;
  EXPECT_TRUE(snapshot.id.ends_with("-2")) << snapshot.id;
  EXPECT_EQ(snapshot.status, JobStatus::queued);
  EXPECT_EQ(snapshot.waste_optimization.minimum_reusable_width, 200u);
  EXPECT_EQ(snapshot.waste_optimization.minimum_reusable_height, 200u);
  EXPECT_FALSE(snapshot.started_at_ms.has_value());
  auto watch = jobs::box_service_watch(*service_, snapshot.id);
  ASSERT_TRUE(watch.has_value());
  gate_.release();
  const auto events = follow(watch->events);
  EXPECT_EQ(kinds(events), (std::vector<std::pair<JobEventKind, std::string>>{
                               {JobEventKind::started, "Preparing 3D packing"},
                               {JobEventKind::progress, "Searching valid supported arrangements"},
                               {JobEventKind::completed, "Packing complete"}}));
  // "queued" went out as 1 before anyone listened.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().sequence, 2u);
  for (std::size_t i = 1; i < events.size(); ++i) EXPECT_EQ(events[i].sequence, events[i - 1].sequence + 1);
  // The solve gets the limit less what storing keeps (the clock stood still meanwhile).
  EXPECT_EQ(seen_limit_, std::chrono::seconds(60) - std::chrono::milliseconds(250));

  auto got = wait_finished(snapshot.id);
  EXPECT_EQ(got.status, JobStatus::completed);
  EXPECT_TRUE(got.result_available);
  EXPECT_EQ(got.decoder_evaluations, 1u);
  EXPECT_EQ(got.feasible_evaluations, 1u);
  EXPECT_TRUE(got.started_at_ms && got.finished_at_ms);
  EXPECT_EQ(stop_reason(snapshot.id), "profile_finished");
  auto result = result_of(snapshot.id);
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->output.cancelled);
  EXPECT_FALSE(result->tree_packer.has_value());
  EXPECT_FALSE(result->tree_packer_error.has_value());
  EXPECT_TRUE(result->output.refined.validation.valid);
  EXPECT_EQ(result->output.refined.metrics.packed_items, 4u);
  auto row = st::load_box_job(db(), snapshot.id);
  ASSERT_TRUE(row.has_value() && row->has_value());
  EXPECT_EQ((*row)->snapshot, got);
  EXPECT_EQ((*row)->result, result);
  auto context = st::load_run_context(db(), wire::ProjectFamily::boxes, snapshot.id);
  ASSERT_TRUE(context.has_value() && context->has_value());
  EXPECT_EQ((*context)->algorithm, "refined");
  EXPECT_EQ((*context)->time_limit_seconds, 60u);
}

// The solve runs at the solver priority; the job's worker thread, which stores the result and
// publishes the events after it, keeps the process's own.
TEST_F(BoxServiceTest, TheSolveRunsBelowTheJobWorker) {
  const int own = nice_of(static_cast<pid_t>(::syscall(SYS_gettid)));
  auto held = submit(request(kWaitForGate));
  gate_.await_arrival();
  const pid_t worker = thread_named("box-packing-0");
  ASSERT_NE(worker, 0);
  EXPECT_EQ(nice_of(worker), own);
  EXPECT_EQ(solve_nice_.load(), std::max(platform::kSolverNice, own));
  gate_.release();
  EXPECT_EQ(wait_finished(held.id).status, JobStatus::completed);
  EXPECT_EQ(nice_of(worker), own);
}

TEST_F(BoxServiceTest, OutcomesOfTheSolveEndTheJobWithTheirStatusStopReasonAndEvent) {
  gate_.release();
  struct Case {
    const char* name;
    Seed seed;
    JobStatus status;
    const char* reason;
    JobEventKind kind;
    const char* message;
    std::optional<std::string> error;
    bool result;
  };
  const Case cases[] = {
      {"solver error", kSearchError, JobStatus::failed, "failed", JobEventKind::failed, "Packing stopped",
       "Refined packing error: EmptySeeds", false},
      {"solver fault", kThrow, JobStatus::failed, "failed", JobEventKind::failed, "Packing stopped",
       "Packing worker panicked", false},
      {"time limit reached", kTimeLimit, JobStatus::completed, "time_limit", JobEventKind::completed,
       "Packing complete", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto snapshot = submit(request(c.seed));
    auto got = wait_finished(snapshot.id);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.error, c.error);
    EXPECT_EQ(got.result_available, c.result);
    EXPECT_EQ(stop_reason(snapshot.id), c.reason);
    EXPECT_EQ(result_of(snapshot.id).has_value(), c.result);
  }
  // A job without a time limit runs without one.
  auto unlimited = submit(request(kBaseline));
  wait_finished(unlimited.id);
  EXPECT_FALSE(seen_limit_.has_value());
}

// The baseline solver's one decode is its job's first: a limit that cuts it short after k of the
// order's n boxes keeps the boxes placed by then, and the job completes with them, the stop reason
// "time_limit" and the remark of how far its first layout came (its error none); a limit that
// passes before the first box fails the job with the limit's text; one that never passes leaves
// a whole layout and no remark. The solve reads its limit on a clock that counts its readings
// (the solve's start the first, each later one a look of the decode), held, so nothing here
// depends on time; the rows' readings are found from solves of the same order.
TEST_F(BoxServiceTest, ALimitThatCutsTheDecodeShortKeepsWhatItPlacedAndSaysSo) {
  gate_.release();
  const packing_box::BoxProject order = box_fixture::box_order("b1", 4);
  const std::uint64_t n = packing_box::total_box_copies(order);
  const auto placed_at = [&](std::uint64_t r) -> std::uint64_t {
    BoxDecodeClock::arm_held(r);
    jobs::BoxSolveRequest counted{wire::SolveProfile::quick, 1, {}, {}, {std::chrono::seconds(60), false}};
    counted.stop.clock = &BoxDecodeClock::now;
    auto out = jobs::baseline_box_solver()(order, counted);
    return out ? out->refined.metrics.packed_items : 0;
  };
  // The first reading is the solve's start, from which its limit counts.
  const auto rows = storage_test::limit_cut_rows(n, placed_at, 2);
  ASSERT_FALSE(rows.empty());
  for (const auto& row : rows) {
    SCOPED_TRACE("k = " + std::to_string(row.k));
    BoxDecodeClock::arm_held(row.fires_at);
    auto job = submit(request(kCountedClock, false, 60));
    const auto got = wait_finished(job.id);
    storage_test::expect_limit_cut_job(got, stop_reason(job.id).value_or(""), row, n, "boxes");
    if (row.k == 0) continue;
    auto stored = st::load_box_job(db(), job.id);
    ASSERT_TRUE(stored.has_value() && stored->has_value());
    EXPECT_EQ((*stored)->snapshot, got);
    auto result = result_of(job.id);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ((*stored)->result, result);
    const packing_box::BoxResult& kept = result->output.refined;
    EXPECT_TRUE(kept.validation.valid) << packing_box::join_errors(kept.validation.errors);
    EXPECT_EQ(kept.complete, row.k == n);
    EXPECT_EQ(kept.metrics.packed_items, row.k);
    EXPECT_EQ(kept.unplaced.size(), n - row.k);
    EXPECT_EQ(result->output.baseline, kept);
    EXPECT_EQ(result->output.time_limit_reached, row.k != n);
  }
}

TEST_F(BoxServiceTest, CancelWhileQueuedAndWhileRunning) {
  auto running = submit(request(kWaitForGate, true));
  gate_.await_arrival();
  auto queued = submit(request(kBaseline));
  auto queued_events = jobs::box_service_subscribe(*service_, queued.id);
  ASSERT_TRUE(queued_events.has_value());
  // A queued job has no result yet: that is no error.
  EXPECT_FALSE(result_of(queued.id).has_value());
  auto cancelled = jobs::box_service_cancel(*service_, queued.id);
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_EQ(cancelled->status, JobStatus::cancel_requested);

  auto running_events = jobs::box_service_subscribe(*service_, running.id);
  ASSERT_TRUE(running_events.has_value());
  // Cancelling twice asks twice.
  ASSERT_TRUE(jobs::box_service_cancel(*service_, running.id).has_value());
  ASSERT_TRUE(jobs::box_service_cancel(*service_, running.id).has_value());
  gate_.release();

  EXPECT_EQ(kinds(follow(*running_events)), (std::vector<std::pair<JobEventKind, std::string>>{
                                               {JobEventKind::cancel_requested, "Cancellation requested"},
                                               {JobEventKind::cancel_requested, "Cancellation requested"},
                                               {JobEventKind::progress, "Searching valid supported arrangements"},
                                               {JobEventKind::cancelled, "Stopped; best available packing retained"}}));
  auto ran = wait_finished(running.id);
  EXPECT_EQ(ran.status, JobStatus::cancelled);
  EXPECT_TRUE(ran.result_available);
  EXPECT_EQ(stop_reason(running.id), "user_stop");
  auto result = result_of(running.id);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->output.cancelled);
  // No comparison after a cancel, although one was asked for.
  EXPECT_FALSE(result->tree_packer.has_value());
  EXPECT_FALSE(result->tree_packer_error.has_value());

  EXPECT_EQ(kinds(follow(*queued_events)), (std::vector<std::pair<JobEventKind, std::string>>{
                                              {JobEventKind::cancel_requested, "Cancellation requested"},
                                              {JobEventKind::cancelled, "Cancelled before packing"}}));
  auto waited = wait_finished(queued.id);
  EXPECT_EQ(waited.status, JobStatus::cancelled);
  EXPECT_FALSE(waited.started_at_ms.has_value());
  EXPECT_TRUE(waited.finished_at_ms.has_value());
  EXPECT_FALSE(waited.result_available);
  EXPECT_EQ(stop_reason(queued.id), std::nullopt);
  EXPECT_FALSE(result_of(queued.id).has_value());

  EXPECT_EQ(jobs::box_service_cancel(*service_, running.id).error().message(), "job is already finished: " + running.id);
  EXPECT_EQ(jobs::box_service_cancel(*service_, "box-0").error().message(), "job not found: box-0");
}

// An order is refused before anything is stored when the largest result it can have, counted
// from its boxes, would not fit one stored value.
TEST_F(BoxServiceTest, AnOrderWhoseResultCouldNotBeStoredIsRefusedByItsCount) {
  gate_.release();
  const auto order = box_fixture::box_order("b1", 4);
  const std::uint64_t bound = packing_box::stored_job_result_bound(order);
  ASSERT_EQ(db().set_text_limit(bound - 1), bound - 1);
  auto refused = jobs::box_service_submit(*service_, request(kBaseline));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "invalid project: total box quantity " +
                                           std::to_string(packing_box::total_box_copies(order)) + ": a result of up to " +
                                           std::to_string(bound) + " bytes to store, more than the " +
                                           std::to_string(bound - 1) + " bytes one stored result may hold");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM box_jobs"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM run_contexts"), 0);
  ASSERT_EQ(db().set_text_limit(bound), bound);
  auto submitted = submit(request(kBaseline));
  EXPECT_EQ(wait_finished(submitted.id).status, wire::JobStatus::completed);
}

TEST_F(BoxServiceTest, SubmissionRefusalsAndTheProjectOperations) {
  gate_.release();
  EXPECT_EQ(jobs::box_service_submit(*service_, {"nope", wire::SolveProfile::quick, 1, false, 0}).error().message(),
            "project not found: nope");
  EXPECT_EQ(jobs::box_service_submit(*service_, request(kBaseline, false, 86401)).error().message(),
            "invalid project: Time limit must be between 0 and 86400 seconds.");
  // Neither refusal took a number: the first job is "-1".
  auto first = submit(request(kBaseline, false, 86400));
  EXPECT_TRUE(first.id.ends_with("-1")) << first.id;
  wait_finished(first.id);

  auto invalid = box_fixture::box_order("bad");
  invalid.problem_family = "sheet_2d";
  auto refused = jobs::box_service_save_project(*service_, invalid);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message().starts_with("invalid project: ")) << refused.error().message();
  EXPECT_FALSE(st::load_box_project(db(), "bad")->has_value());
  ASSERT_TRUE(jobs::box_service_save_project(*service_, box_fixture::box_order("b2")).has_value());
  auto projects = jobs::box_service_list_projects(*service_);
  ASSERT_TRUE(projects.has_value());
  ASSERT_EQ(projects->size(), 2u);
  EXPECT_EQ((*projects)[0].id, "b2");

  EXPECT_EQ(jobs::box_service_list_jobs(*service_, "nope").error().message(), "project not found: nope");
  EXPECT_TRUE(jobs::box_service_list_jobs(*service_, "b2")->empty());
  auto listed = jobs::box_service_list_jobs(*service_, "b1");
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].status, JobStatus::completed);
}

TEST_F(BoxServiceTest, WorkerCountsAreClampedToOneToFour) {
  for (auto [asked, got] : {std::pair<std::size_t, std::size_t>{0, 1}, {3, 3}, {12, 4}}) {
    SCOPED_TRACE(asked);
    start(asked, std::nullopt);
    EXPECT_EQ(service_->worker_count(), got);
    EXPECT_FALSE(service_->tree_packer_available);
  }
}

TEST_F(BoxServiceTest, AFullQueueRefusesAndFinishedJobsArePrunedAtSixtyFour) {
  auto running = submit(request(kWaitForGate));
  gate_.await_arrival();
  for (int i = 0; i < 32; ++i) submit(request(kBaseline));
  std::vector<std::string> refused;
  for (int i = 0; i < 31; ++i) {
    auto r = jobs::box_service_submit(*service_, request(kBaseline));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "solver queue is full; retry after a job finishes");
  }
  // 1 running, 32 queued and 31 refused (failed, kept) make 64 entries.
  EXPECT_EQ(service_->frame->jobs_in_memory(), 64u);
  auto listed = jobs::box_service_list_jobs(*service_, "b1");
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 32u);
  EXPECT_EQ(listed->front().status, JobStatus::failed);
  EXPECT_EQ(listed->front().error, "Packing queue unavailable");
  const std::string evicted = listed->front().id;

  // The next submission drops the 31 finished entries first; it is refused and kept itself.
  ASSERT_FALSE(jobs::box_service_submit(*service_, request(kBaseline)).has_value());
  EXPECT_EQ(service_->frame->jobs_in_memory(), 34u);
  auto from_storage = jobs::box_service_get_job(*service_, evicted);
  ASSERT_TRUE(from_storage.has_value());
  EXPECT_EQ(from_storage->status, JobStatus::failed);
  EXPECT_EQ(from_storage->error, "Packing queue unavailable");
  gate_.release();
  EXPECT_EQ(wait_finished(running.id).status, JobStatus::completed);
}

TEST_F(BoxServiceTest, TheLimitCountsFromTheJobsStartAndKeepsAReserveForWhatFollowsTheSolve) {
  using namespace std::chrono_literals;
  // Half of max(5% of the limit, 50 ms), at most 250 ms: a solve that ends at its deadline leaves
  // the job that much to store its end and still end within 5% (or 50 ms) of its limit.
  const std::pair<std::chrono::nanoseconds, std::chrono::nanoseconds> reserves[] = {
      {1s, 25ms}, {2s, 50ms}, {4s, 100ms}, {10s, 250ms}, {86400s, 250ms}};
  for (const auto& [limit, reserve] : reserves) EXPECT_EQ(jobs::storing_reserve(limit), reserve) << limit.count();
  EXPECT_EQ(jobs::solve_allowance(1s, {}, std::chrono::steady_clock::time_point(2s)), 0ns);

  // Each reading of the clock moves it 7 ms: the job's start is one reading, the solve's start the
  // next, so the solve gets the limit less the reserve and the 7 ms that went to starting it.
  gate_.release();
  clock_step_ns_ = 7'000'000;
  for (const auto& [seconds, reserve] : {std::pair{1u, 25ms}, std::pair{2u, 50ms}}) {
    SCOPED_TRACE(seconds);
    seen_limit_.reset();
    auto job = submit(request(kBaseline, false, seconds));
    EXPECT_EQ(wait_finished(job.id).status, JobStatus::completed);
    EXPECT_EQ(seen_limit_, std::chrono::seconds(seconds) - reserve - 7ms);
  }
}

// The reason a limited job is stored with follows from where its solve ended against its own
// deadline (its start plus the limit) and its solve's (earlier by the order's reserve), on the
// job's clock of limits, which stands still but where the solve moves it, and from what the
// solve says of its limit.
TEST_F(BoxServiceTest, ALimitedJobsStopReasonComparesItsEndWithItsOwnDeadlineAndItsSolves) {
  gate_.release();
  limit_ends_.expect_each(true, [&] {
    clock_ns_ = limit_ends_.kStart.time_since_epoch().count();
    auto job = submit(request(kEndAtLimit, false, limit_ends_.kLimit.count()));
    EXPECT_EQ(wait_finished(job.id).status, JobStatus::completed);
    return job.id;
  }, [&](const std::string& id) { return stop_reason(id); });
}

TEST_F(BoxServiceTest, TheOrphanRuleFailsOnlyJobsNoWorkerOfThisProcessHolds) {
  gate_.release();
  // Left running by an earlier process.
  ASSERT_TRUE(st::save_box_job(db(), storage_test::snapshot("box-1-2-3", "b1", JobStatus::running), nullptr));
  auto orphan = jobs::box_service_get_job(*service_, "box-1-2-3");
  ASSERT_TRUE(orphan.has_value());
  EXPECT_EQ(orphan->status, JobStatus::failed);
  EXPECT_EQ(orphan->error, "Packing interrupted by service restart");
  EXPECT_TRUE(orphan->finished_at_ms.has_value());
  EXPECT_EQ((*st::load_box_job(db(), "box-1-2-3"))->snapshot, *orphan);
  EXPECT_EQ(stop_reason("box-1-2-3"), std::nullopt);

  // A job of this process whose final row could not be written: it stays in memory with its
  // end, pruning keeps it, and it is never taken for an orphan.
  exec("CREATE TRIGGER refuse_end BEFORE UPDATE ON box_jobs WHEN NEW.snapshot_json LIKE '%\"completed\"%' "
       "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  auto job = submit(request(kBaseline));
  auto ended = wait_finished(job.id);
  EXPECT_EQ(ended.status, JobStatus::completed);
  service_->frame->prune_finished();
  auto again = jobs::box_service_get_job(*service_, job.id);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->status, JobStatus::completed);
  EXPECT_TRUE(result_of(job.id).has_value());
  EXPECT_NE((*st::load_box_job(db(), job.id))->snapshot.status, JobStatus::failed);
  exec("DROP TRIGGER refuse_end");

  // A row of this process that is not (yet) in memory, as between its storing and its entry.
  service_->frame->note_own_job("box-own-1");
  ASSERT_TRUE(st::save_box_job(db(), storage_test::snapshot("box-own-1", "b1", JobStatus::queued), nullptr));
  EXPECT_EQ(jobs::box_service_get_job(*service_, "box-own-1")->status, JobStatus::queued);
}

TEST_F(BoxServiceTest, ACancelRacingTheEndAgreesWithTheStoredStatusReasonAndOutput) {
  gate_.release();
  int cancelled = 0, finished_first = 0;
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    auto job = submit(request(kBaseline));
    // Wait a little longer each round, so the cancel lands before, during and after the end.
    std::this_thread::sleep_for(std::chrono::microseconds(50 * i));
    auto asked = jobs::box_service_cancel(*service_, job.id);
    auto end = wait_finished(job.id);
    auto row = st::load_box_job(db(), job.id);
    ASSERT_TRUE(row.has_value() && row->has_value());
    EXPECT_EQ((*row)->snapshot, end) << "the stored row is the end the service shows";
    auto result = result_of(job.id);
    if (!asked) {
      EXPECT_EQ(asked.error().message(), "job is already finished: " + job.id);
      EXPECT_EQ(end.status, JobStatus::completed);
      ASSERT_TRUE(result.has_value());
      EXPECT_FALSE(result->output.cancelled);
      EXPECT_EQ(stop_reason(job.id), "profile_finished");
      ++finished_first;
      continue;
    }
    ++cancelled;
    EXPECT_EQ(end.status, JobStatus::cancelled);
    if (result) {
      EXPECT_TRUE(result->output.cancelled);
      EXPECT_EQ(stop_reason(job.id), "user_stop");
    } else {
      EXPECT_FALSE(end.started_at_ms.has_value());  // cancelled before packing
      EXPECT_EQ(stop_reason(job.id), std::nullopt);
    }
  }
  EXPECT_EQ(cancelled + finished_first, 40);
}

TEST_F(BoxServiceTest, AComparisonWithoutARuntimeIsAComparisonError) {
  submit(request(kWaitForGate));
  auto job = submit(request(kBaseline, true));
  auto events = jobs::box_service_subscribe(*service_, job.id);
  ASSERT_TRUE(events.has_value());
  gate_.release();
  auto got = wait_finished(job.id);
  EXPECT_EQ(got.status, JobStatus::completed);
  auto result = result_of(job.id);
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->tree_packer.has_value());
  EXPECT_EQ(result->tree_packer_error, "TreePacker box is not available on this installation");
  bool compared = false;
  for (const auto& e : follow(*events)) compared |= e.message == "Comparing the optional TreePacker box engine";
  EXPECT_TRUE(compared);
}

TEST_F(BoxServiceTest, TheComparisonRunsTheBuiltExecutableAndACancelDuringItEndsTheJobAsStopped) {
  EXPECT_EQ(jobs::box_comparison_seconds(wire::SolveProfile::quick), 1u);
  EXPECT_EQ(jobs::box_comparison_seconds(wire::SolveProfile::standard), 3u);
  EXPECT_EQ(jobs::box_comparison_seconds(wire::SolveProfile::strong), 5u);
  const fs::path work = dir_.path() / "box-comparisons";
  // The executable logs each certificate it writes. The log outlives the run directory, which goes
  // when the comparison ends, so a wait on it cannot miss the first certificate.
  // The variable is set and cleared with no service thread alive: the set-up's service is joined
  // first, and the tear-down joins this test's service before it clears the variable.
  const fs::path log = dir_.path() / "certificates.log";
  service_->frame->close_and_join();
  env_.emplace(platform::kCertificateLogVariable, log.string());
  const auto logged_bytes = [&] {
    std::error_code ec;
    const std::uintmax_t n = fs::file_size(log, ec);
    return ec ? std::uintmax_t{0} : n;
  };
  start(1, st::TreePackerRuntime{TREEPACKER_BOX_EXE, work, {}});
  EXPECT_TRUE(service_->tree_packer_available);

  // A cancel once the comparison has begun: status, stop reason and output flag agree. It comes
  // once the executable has written its first certificate, so the comparison is under way and has
  // a packing to keep. On a machine so loaded that the job ends before the cancel lands, the
  // cancel is refused as too late, and another job tries again.
  submit(request(kWaitForGate));
  auto standard = request(kBaseline, true);
  standard.profile = wire::SolveProfile::standard;
  std::string stopped_id;
  for (int attempt = 1;; ++attempt) {
    const std::uintmax_t before = logged_bytes();
    stopped_id = submit(standard).id;
    if (attempt == 1) gate_.release();
    for (int i = 0; i < 6000 && logged_bytes() == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(logged_bytes(), before);
    auto asked = jobs::box_service_cancel(*service_, stopped_id);
    if (asked) break;
    ASSERT_EQ(asked.error().kind, st::ServiceErrc::JobAlreadyFinished) << asked.error().message();
    ASSERT_LT(attempt, 5) << "every comparison ended before its cancel";
  }
  const auto end = wait_finished(stopped_id);
  EXPECT_EQ(end.status, JobStatus::cancelled);
  EXPECT_EQ(stop_reason(stopped_id), "user_stop");
  auto kept = result_of(stopped_id);
  ASSERT_TRUE(kept.has_value());
  EXPECT_TRUE(kept->output.cancelled);
  // Stopped by the cancel, the comparison keeps the certificate it had read.
  ASSERT_TRUE(kept->tree_packer.has_value()) << kept->tree_packer_error.value_or("");
  EXPECT_EQ(kept->tree_packer_error, std::nullopt);
  EXPECT_FALSE(kept->tree_packer->certificate_sha256.empty());

  // A comparison that runs to its end.
  auto job = submit(request(kBaseline, true));
  auto got = wait_finished(job.id);
  EXPECT_EQ(got.status, JobStatus::completed);
  EXPECT_EQ(stop_reason(job.id), "profile_finished");
  auto result = result_of(job.id);
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(result->tree_packer.has_value()) << result->tree_packer_error.value_or("");
  EXPECT_EQ(result->tree_packer->time_limit_seconds, 1u);
  EXPECT_EQ(result->tree_packer->optimization_mode, "anytime / tree search");
  const auto order = box_fixture::box_order("b1", 4);
  EXPECT_EQ(result->tree_packer->result.validation,
            packing_box::validate_box_result(order, result->tree_packer->result, true));
  EXPECT_FALSE(result->output.cancelled);
  // Every comparison removed its run directory.
  if (fs::exists(work)) EXPECT_TRUE(fs::is_empty(work));
}

}  // namespace
