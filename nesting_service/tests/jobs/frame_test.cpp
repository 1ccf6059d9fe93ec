// The job-service frame with a stub body over real rectangle job rows: events in order, cancel,
// queue room, faults at the thread boundary, failed final saves, eviction and stored answers.
#include "nesting_service/jobs/frame.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <condition_variable>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gate.hpp"
#include "../storage/records_fixture.hpp"
#include "../storage/storage_fixture.hpp"
#include "nesting_core/model/formats.hpp"
#include "nesting_service/jobs/box_service.hpp"
#include "nesting_service/jobs/selected_service.hpp"
#include "nesting_service/storage/deletion.hpp"
#include "nesting_service/storage/job_rows.hpp"
#include "nesting_service/storage/project_rows.hpp"
#include "nesting_service/storage/run_contexts.hpp"
#include "platform/named_thread.hpp"
#include "platform/thread_start.hpp"

namespace {

namespace jobs = nesting_service::jobs;
namespace st = nesting_service::storage;
namespace wire = nesting_service::wire;
using nesting_core::SolveJobResult;
using platform::RecvStatus;
using wire::JobEventKind;
using wire::JobStatus;

// What the stub body does with one message; `helpers` runs the frame's worker helpers, holding
// before and after the stop reason.
enum class Act { complete, wait_then_complete, cancel_aware, throw_error, race, helpers, solve_reports };

struct Message {
  std::shared_ptr<jobs::JobEntry<SolveJobResult>> entry;
  Act act = Act::complete;
  bool end_with_result = true;  // helpers: the end stores a result
};
using Frame = jobs::JobFrame<SolveJobResult, Message>;

using jobs_test::Gate;

class FrameTest : public storage_test::StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    ASSERT_TRUE(st::save_rectangle_project_row(db(), storage_test::rect_project("p1"), 1).has_value());
  }
  void TearDown() override {
    gate_.release();
    after_reason_gate_.release();
    encode_gate_.release();
    save_gate_.release();
    if (frame_) frame_->close_and_join();
  }

  jobs::FrameConfig config(std::size_t workers = 1, std::size_t room = 0) {
    jobs::FrameConfig c;
    c.family = wire::ProjectFamily::rectangles;
    c.thread_prefix = "test-solver-";
    c.worker_count = workers;
    c.queue_capacity = room;
    c.start_failure = "test worker should start";
    return c;
  }

  jobs::JobStore<SolveJobResult> store() {
    return {[this](const SolveJobResult& r) {
              if (hold_encoding_.exchange(false)) encoding_opened_by_test_ = encode_gate_.wait_at_most(std::chrono::seconds(60));
              return nesting_core::write_solve_job_result_json(r);
            },
            [](const st::DatabaseHandle& db, const std::string& id)
                -> st::StorageResult<std::optional<jobs::StoredJob<SolveJobResult>>> {
              auto row = st::load_rectangle_job(db, id);
              if (!row) return std::unexpected(row.error());
              if (!*row) return std::nullopt;
              return jobs::StoredJob<SolveJobResult>{std::move((*row)->snapshot), std::move((*row)->result)};
            },
            [this](const st::DatabaseHandle& db, wire::ProjectFamily family, const wire::JobSnapshot& s,
                   const std::string* r) -> st::StorageResult<void> {
              last_saved_family_ = family;
              if (auto watched = watched_; watched && watched->id() == s.id) {
                std::lock_guard lock(saves_mutex_);
                saves_.push_back({s.status, s.decoder_evaluations, watched->next_event_sequence() - 1,
                                  platform::current_thread_name()});
                saves_cv_.notify_all();
              }
              if (r != nullptr && hold_result_save_.exchange(false)) {
                // The result's insert: the one connection is held for all of it.
                auto held = db.lock();
                if (held) save_opened_by_test_ = save_gate_.wait_at_most(std::chrono::seconds(20));
              }
              if (fail_all_saves_ || (r != nullptr && fail_result_saves_)) return std::unexpected(st::StorageError::database("disk full"));
              return st::save_job_row_text(db, wire::ProjectFamily::rectangles, false, s, r, 5);
            }};
  }

  // The stub body: running, two progress events, then the outcome the message asks for.
  Frame::Body body() {
    return [this](Frame& frame, Message& m) {
      auto& e = *m.entry;
      {
        std::lock_guard lock(names_mutex_);
        thread_names_.push_back(platform::current_thread_name());
      }
      if (m.act == Act::helpers) {
        run_helpers(frame, m);
        return;
      }
      if (m.act == Act::solve_reports) {
        (void)frame.mark_running(e, "quick solve started");
        const int solved = frame.solve(e, [&] {
          frame.report_progress(e, 10, 1, "10 decoder evaluations");
          {
            std::unique_lock lock(saves_mutex_);
            const bool seen = saves_cv_.wait_for(lock, std::chrono::seconds(60), [&] {
              return std::any_of(saves_.begin(), saves_.end(), [](const SeenSave& v) { return v.decoder_evaluations == 10; });
            });
            EXPECT_TRUE(seen) << "the first report's save";
          }
          // The worker is kept busy with an errand of the test's own while the reports of 20, 30
          // and 40 come from a thread of the solve's own, as a search's threads report: the first
          // of them hands one save to it, which the other two find pending.
          std::promise<void> go;
          std::shared_future<void> gone = go.get_future().share();
          EXPECT_TRUE(e.errands.post([gone] { (void)gone.wait_for(std::chrono::seconds(60)); }));
          std::thread([&] {
            for (std::uint64_t n : {20u, 30u, 40u}) frame.report_progress(e, n, 2, std::to_string(n) + " decoder evaluations");
          }).join();
          go.set_value();
          return 1;
        });
        frame.finish(e, storage_test::job_result("p1"), true,
                     [solved](wire::JobSnapshot& s) {
                       s.status = JobStatus::completed;
                       s.result_available = solved == 1;
                     },
                     JobEventKind::completed, "solve completed");
        return;
      }
      if (e.cancel_requested()) {
        frame.finish(e, std::nullopt, true, [](wire::JobSnapshot& s) { s.status = JobStatus::cancelled; },
                     JobEventKind::cancelled, "solve cancelled");
        return;
      }
      {
        auto held = e.snapshot.lock();
        held->status = JobStatus::running;
        e.publish_locked(*held, JobEventKind::started, "quick solve started");
        (void)frame.persist_locked(e, *held);
      }
      if (m.act == Act::wait_then_complete || m.act == Act::cancel_aware) gate_.wait();
      if (m.act == Act::throw_error) throw std::runtime_error("stub solver broke");
      for (std::uint64_t n : {10u, 20u}) {
        auto held = e.snapshot.lock();
        held->decoder_evaluations = n;
        e.publish_locked(*held, JobEventKind::progress, std::to_string(n) + " decoder evaluations");
        (void)frame.persist_locked(e, *held);
      }
      SolveJobResult result = storage_test::job_result("p1");
      if (m.act == Act::race) race_start_.arrive_and_wait();  // the test cancels at this moment
      if (m.act == Act::cancel_aware && e.cancel_requested()) {
        frame.finish(e, result, true,
                     [](wire::JobSnapshot& s) {
                       s.status = JobStatus::cancelled;
                       s.result_available = true;
                     },
                     JobEventKind::cancelled, "solve cancelled");
        return;
      }
      frame.finish(e, result, true,
                   [](wire::JobSnapshot& s) {
                     s.status = JobStatus::completed;
                     s.result_available = true;
                   },
                   JobEventKind::completed, "solve completed");
    };
  }

  // A body written with the frame's worker helpers alone.
  void run_helpers(Frame& frame, Message& m) {
    auto& e = *m.entry;
    if (!frame.mark_running(e, "quick solve started")) {
      frame.finish(e, std::nullopt, false, [](wire::JobSnapshot& s) { s.status = JobStatus::cancelled; },
                   JobEventKind::cancelled, "solve cancelled");
      return;
    }
    frame.report_progress(e, 10, 1, "10 decoder evaluations");
    gate_.wait();
    frame.record_stop_reason(e, st::StopReason::profile_finished);
    after_reason_gate_.wait();
    std::optional<SolveJobResult> result;
    if (m.end_with_result) result = storage_test::job_result("p1");
    frame.finish_deciding(e, std::move(result), m.end_with_result,
                          [&e](wire::JobSnapshot& s, std::optional<SolveJobResult>& slot) {
                            const bool cancelled = e.cancel_requested();
                            s.status = cancelled ? JobStatus::cancelled : JobStatus::completed;
                            s.result_available = slot.has_value();
                            return Frame::Decision{cancelled ? JobEventKind::cancelled : JobEventKind::completed,
                                                   "solve ended"};
                          });
  }

  Frame& start(jobs::FrameConfig c) {
    auto f = Frame::start(db(), std::move(c), store(), body());
    EXPECT_TRUE(f.has_value()) << f.error();
    frame_ = *f;
    return *frame_;
  }

  // Stores a new job row and enters it into the map, as a submission does.
  std::shared_ptr<jobs::JobEntry<SolveJobResult>> submit_entry(const std::string& id) {
    auto snapshot = storage_test::snapshot(id, "p1");
    snapshot.decoder_evaluations = 0;
    snapshot.feasible_evaluations = 0;
    auto stored = st::insert_job_with_run_context(db(), wire::ProjectFamily::rectangles, false, snapshot,
                                                  platform::JsonValue::object(), "refined", 0);
    EXPECT_TRUE(stored.has_value()) << (stored ? "" : stored.error().message());
    auto entry = frame_->make_entry(snapshot);
    frame_->insert(entry);
    entry->publish(JobEventKind::queued, "solve queued");
    return entry;
  }

  void enqueue(const std::shared_ptr<jobs::JobEntry<SolveJobResult>>& entry, Act act) {
    Message m{entry, act};
    ASSERT_EQ(frame_->enqueue(m), platform::OfferOutcome::accepted);
  }

  // Every event until the channel closes.
  static std::vector<wire::JobEvent> drain(jobs::JobEventReceiver& rx) {
    std::vector<wire::JobEvent> events;
    for (;;) {
      auto got = rx.recv_for(std::chrono::seconds(10));
      if (got.status != RecvStatus::value) {
        EXPECT_EQ(got.status, RecvStatus::closed);
        return events;
      }
      events.push_back(*got.value);
    }
  }

  // Events until the first terminal one (an entry kept in memory never closes its channel).
  static std::vector<wire::JobEvent> drain_until_terminal(jobs::JobEventReceiver& rx) {
    std::vector<wire::JobEvent> events;
    while (events.empty() || !wire::is_terminal(events.back().status)) {
      auto got = rx.recv_for(std::chrono::seconds(10));
      if (got.status != RecvStatus::value) {
        ADD_FAILURE() << "no terminal event";
        return events;
      }
      events.push_back(*got.value);
    }
    return events;
  }

  std::optional<wire::JobSnapshot> stored_snapshot(const std::string& id) {
    auto row = st::load_rectangle_job(db(), id);
    EXPECT_TRUE(row.has_value());
    if (!row || !*row) return std::nullopt;
    return (*row)->snapshot;
  }

  std::shared_ptr<Frame> frame_;
  Gate gate_;
  std::atomic<bool> fail_result_saves_{false};
  std::atomic<bool> fail_all_saves_{false};
  // The next result's writing waits at this gate.
  std::atomic<bool> hold_encoding_{false};
  Gate encode_gate_;
  std::atomic<bool> encoding_opened_by_test_{false};
  // The next save of a result holds the connection at this gate, as a large insert does.
  std::atomic<bool> hold_result_save_{false};
  Gate save_gate_;
  std::atomic<bool> save_opened_by_test_{false};
  std::barrier<> race_start_{2};
  std::atomic<wire::ProjectFamily> last_saved_family_{wire::ProjectFamily::rectangles};
  std::mutex names_mutex_;
  std::vector<std::string> thread_names_;
  // The saves of the job under watch: its status and decoder count, and how many of its events
  // had been sent by then.
  struct SeenSave {
    JobStatus status;
    std::uint64_t decoder_evaluations;
    std::uint64_t events_sent;
    std::string thread;  // the name of the thread that saved
  };
  std::shared_ptr<jobs::JobEntry<SolveJobResult>> watched_;
  std::mutex saves_mutex_;
  std::condition_variable saves_cv_;  // a save of the watched job was seen
  std::vector<SeenSave> saves_;
  Gate after_reason_gate_;
};

TEST_F(FrameTest, SubscriberSeesEveryEventInOrderThenTheChannelClosesAndTheStoredRowAnswers) {
  auto& frame = start(config());
  auto entry = submit_entry("job-1-1");
  auto watch = frame.watch("job-1-1");
  ASSERT_TRUE(watch.has_value());
  EXPECT_EQ(watch->snapshot.status, JobStatus::queued);
  enqueue(entry, Act::complete);

  auto events = drain(watch->events);
  ASSERT_EQ(events.size(), 4u);
  const JobEventKind kinds[] = {JobEventKind::started, JobEventKind::progress, JobEventKind::progress,
                                JobEventKind::completed};
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].kind, kinds[i]);
    EXPECT_EQ(events[i].sequence, i + 2) << "the unheard queued event consumed sequence 1";
    EXPECT_EQ(events[i].job_id, "job-1-1");
  }
  EXPECT_EQ(events[0].status, JobStatus::running);
  EXPECT_EQ(events[2].decoder_evaluations, 20u);
  EXPECT_EQ(events[3].status, JobStatus::completed);
  EXPECT_EQ(events[3].message, "solve completed");

  EXPECT_EQ(frame.find("job-1-1"), nullptr) << "finished entries leave memory once stored";
  auto stored = stored_snapshot("job-1-1");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, JobStatus::completed);
  EXPECT_TRUE(stored->finished_at_ms.has_value());
  auto got = frame.get_job("job-1-1");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->status, JobStatus::completed);
  auto result = frame.get_result("job-1-1");
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ((*result)->project_id, "p1");

  // A watch of the finished job ends at once.
  auto late = frame.watch("job-1-1");
  ASSERT_TRUE(late.has_value());
  EXPECT_EQ(late->snapshot.status, JobStatus::completed);
  EXPECT_EQ(late->events.recv().status, RecvStatus::closed);
  auto cancel = frame.cancel("job-1-1");
  ASSERT_FALSE(cancel.has_value());
  EXPECT_EQ(cancel.error().message(), "job is already finished: job-1-1");
}

TEST_F(FrameTest, ZeroWorkersStartOneThreadNumberedZero) {
  auto& frame = start(config(0));
  EXPECT_EQ(frame.worker_count(), 1u);
  auto entry = submit_entry("job-1-1");
  auto rx = entry->subscribe();
  enqueue(entry, Act::complete);
  drain(rx);
  std::lock_guard lock(names_mutex_);
  ASSERT_EQ(thread_names_.size(), 1u);
  EXPECT_EQ(thread_names_[0], "test-solver-0");
}

// A worker whose thread cannot be started ends the service's start with the cause, once the
// workers started before it have ended; a later start serves jobs.
TEST_F(FrameTest, AWorkerThatCannotStartEndsTheStartWithItsCauseAndALaterStartServes) {
  constexpr std::size_t kWorkers = 3;
  for (std::size_t k = 1; k <= kWorkers; ++k) {
    SCOPED_TRACE(k);
    const std::size_t before = platform::thread_starts();
    platform::refuse_thread_start(k);
    auto refused = Frame::start(db(), config(kWorkers), store(), body());
    platform::refuse_thread_start(0);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "test worker should start: could not start a thread: Resource temporarily unavailable");
    EXPECT_EQ(platform::thread_starts() - before, k);  // none tried after the refused one
  }
  auto& frame = start(config(kWorkers));
  auto entry = submit_entry("job-1-1");
  auto rx = entry->subscribe();
  enqueue(entry, Act::complete);
  const auto events = drain(rx);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, JobEventKind::completed);
  EXPECT_EQ(frame.get_job("job-1-1")->status, JobStatus::completed);
}

// The stop reason written beside the result is written at once when no thread can be started
// for it, and the job ends as it would.
TEST_F(FrameTest, AStopReasonWithoutAThreadOfItsOwnIsWrittenAtOnce) {
  auto& frame = start(config());
  auto entry = submit_entry("job-1-1");
  auto rx = entry->subscribe();
  Message m{entry, Act::helpers, true};
  ASSERT_EQ(frame.enqueue(m), platform::OfferOutcome::accepted);
  gate_.await_arrival();
  const std::size_t before = platform::thread_starts();
  platform::refuse_thread_start(1);
  gate_.release();
  after_reason_gate_.await_arrival();
  platform::refuse_thread_start(0);
  EXPECT_EQ(platform::thread_starts() - before, 1u);  // the write's, refused
  EXPECT_EQ(text_scalar(st::Sql("SELECT stop_reason FROM run_contexts WHERE job_id=?1"), "job-1-1"),
            "profile_finished");
  after_reason_gate_.release();
  const auto events = drain(rx);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, JobEventKind::completed);
}

TEST_F(FrameTest, UnknownIdsAreNotFoundForEveryOperation) {
  auto& frame = start(config());
  EXPECT_EQ(frame.cancel("nope").error().message(), "job not found: nope");
  EXPECT_EQ(frame.get_job("nope").error().message(), "job not found: nope");
  EXPECT_EQ(frame.subscribe("nope").error().message(), "job not found: nope");
  EXPECT_EQ(frame.get_result("nope").error().message(), "job not found: nope");
}

TEST_F(FrameTest, CancelOfARunningJobMarksItRequestedTwiceThenTheJobEndsCancelledWithItsResult) {
  auto& frame = start(config());
  auto entry = submit_entry("job-1-1");
  auto rx = entry->subscribe();
  enqueue(entry, Act::cancel_aware);
  gate_.await_arrivals(1);

  auto first = frame.cancel("job-1-1");
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_EQ(first->status, JobStatus::cancel_requested);
  EXPECT_TRUE(entry->cancel_requested());
  EXPECT_EQ(stored_snapshot("job-1-1")->status, JobStatus::cancel_requested);
  ASSERT_TRUE(frame.cancel("job-1-1").has_value());
  gate_.release();

  auto events = drain(rx);
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events[1].kind, JobEventKind::cancel_requested);
  EXPECT_EQ(events[1].message, "cancellation requested");
  EXPECT_EQ(events[2].kind, JobEventKind::cancel_requested);
  EXPECT_EQ(events[2].sequence, events[1].sequence + 1);
  EXPECT_EQ(events.back().kind, JobEventKind::cancelled);
  for (std::size_t i = 1; i < events.size(); ++i) EXPECT_EQ(events[i].sequence, events[i - 1].sequence + 1);
  auto stored = stored_snapshot("job-1-1");
  EXPECT_EQ(stored->status, JobStatus::cancelled);
  EXPECT_TRUE(stored->result_available);
}

TEST_F(FrameTest, AJobCancelledWhileQueuedEndsCancelledWithoutRunning) {
  auto& frame = start(config());
  auto blocker = submit_entry("job-1-1");
  enqueue(blocker, Act::wait_then_complete);
  gate_.await_arrivals(1);
  auto queued = submit_entry("job-1-2");
  auto rx = queued->subscribe();
  enqueue(queued, Act::complete);
  auto cancelled = frame.cancel("job-1-2");
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_EQ(cancelled->status, JobStatus::cancel_requested);
  gate_.release();
  auto events = drain(rx);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, JobEventKind::cancel_requested);
  EXPECT_EQ(events[1].kind, JobEventKind::cancelled);
  EXPECT_EQ(stored_snapshot("job-1-2")->status, JobStatus::cancelled);
  EXPECT_FALSE(stored_snapshot("job-1-2")->started_at_ms.has_value());
}

TEST_F(FrameTest, ABoundedQueueRefusesOnceItsRoomIsTaken) {
  auto& frame = start(config(1, 2));
  auto running = submit_entry("job-1-1");
  enqueue(running, Act::wait_then_complete);
  gate_.await_arrivals(1);  // taken by the worker: no longer waiting
  enqueue(submit_entry("job-1-2"), Act::complete);
  enqueue(submit_entry("job-1-3"), Act::complete);
  Message fourth{submit_entry("job-1-4"), Act::complete};
  EXPECT_EQ(frame.enqueue(fourth), platform::OfferOutcome::full);
  EXPECT_NE(fourth.entry, nullptr) << "a refused message stays with the caller";
}

TEST_F(FrameTest, AnExceptionInTheBodyFailsTheJobAndTheWorkerTakesTheNextOne) {
  auto& frame = start(config(1));
  auto broken = submit_entry("job-1-1");
  auto next = submit_entry("job-1-2");
  auto rx_broken = broken->subscribe();
  auto rx_next = next->subscribe();
  gate_.release();
  enqueue(broken, Act::throw_error);
  enqueue(next, Act::complete);

  auto events = drain(rx_broken);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, JobEventKind::failed);
  EXPECT_EQ(events.back().message, "Calculation stopped by an internal error: stub solver broke");
  auto stored = stored_snapshot("job-1-1");
  EXPECT_EQ(stored->status, JobStatus::failed);
  EXPECT_EQ(stored->error, "Calculation stopped by an internal error: stub solver broke");
  EXPECT_EQ(first_cell<std::string>(st::Sql("SELECT stop_reason FROM run_contexts WHERE job_id=?1"), "job-1-1"), "failed");

  EXPECT_EQ(drain(rx_next).back().kind, JobEventKind::completed);
  EXPECT_EQ(frame.get_job("job-1-2")->status, JobStatus::completed);
}

// After each job, an ended one and one whose body threw alike, the worker runs its after-job
// step (by default the one that gives freed memory back to the system) once the job is let go:
// its message and entry, and so its result, are freed by then.
TEST_F(FrameTest, AfterEachJobTheWorkerLetsTheJobGoBeforeItsAfterJobStep) {
  std::mutex m;
  std::condition_variable ran;
  std::vector<std::weak_ptr<jobs::JobEntry<SolveJobResult>>> watched;
  std::vector<bool> let_go;
  auto c = config(1);
  c.after_job = [&] {
    std::lock_guard lock(m);
    let_go.push_back(watched.at(let_go.size()).expired());
    ran.notify_all();
  };
  start(c);
  auto ended = submit_entry("job-1-1");
  auto broken = submit_entry("job-1-2");
  {
    std::lock_guard lock(m);
    watched = {ended, broken};
  }
  enqueue(ended, Act::wait_then_complete);
  enqueue(broken, Act::throw_error);
  ended.reset();
  broken.reset();
  gate_.release();
  std::unique_lock lock(m);
  ASSERT_TRUE(ran.wait_for(lock, std::chrono::seconds(30), [&] { return let_go.size() == 2; }));
  EXPECT_EQ(let_go, (std::vector<bool>{true, true}));
}

TEST_F(FrameTest, AFailedFinalSaveFailsTheJobInsteadOfShowingItCompleted) {
  auto& frame = start(config());
  auto entry = submit_entry("job-1-1");
  auto rx = entry->subscribe();
  fail_result_saves_ = true;
  enqueue(entry, Act::complete);
  auto events = drain(rx);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, JobEventKind::failed);
  EXPECT_EQ(events.back().message, "Result persistence failed: database error: disk full");
  auto got = frame.get_job("job-1-1");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->status, JobStatus::failed);
  EXPECT_FALSE(got->result_available);
  EXPECT_EQ(stored_snapshot("job-1-1")->status, JobStatus::failed);
  EXPECT_FALSE(frame.get_result("job-1-1")->has_value());
}

TEST_F(FrameTest, AFailedFinalSaveCanKeepTheResultInMemory) {
  auto c = config();
  c.final_save_failure = jobs::FinalSaveFailure::keep_result;
  auto& frame = start(c);
  auto entry = submit_entry("job-1-1");
  auto rx = entry->subscribe();
  fail_result_saves_ = true;
  enqueue(entry, Act::complete);
  auto events = drain_until_terminal(rx);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, JobEventKind::failed);
  EXPECT_EQ(events.back().status, JobStatus::failed);
  EXPECT_EQ(events.back().message, "solve completed");
  auto got = frame.get_job("job-1-1");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->status, JobStatus::failed);
  EXPECT_EQ(got->error, "Result persistence failed: database error: disk full");
  EXPECT_TRUE(got->result_available);
  EXPECT_TRUE(frame.get_result("job-1-1")->has_value());
  EXPECT_EQ(stored_snapshot("job-1-1")->status, JobStatus::running);  // the last good save
}

// A million-part result took seconds to write while it held its job's lock: a get of the job,
// and every command queued behind that get, waited for the writing.
TEST_F(FrameTest, AResultBeingWrittenHoldsNoReaderOfItsJobNorAnotherJobsSave) {
  auto& frame = start(config());
  auto entry = submit_entry("job-1-1");
  auto other = submit_entry("job-1-2");
  auto watch = frame.watch("job-1-1");
  ASSERT_TRUE(watch.has_value());
  hold_encoding_ = true;
  enqueue(entry, Act::complete);
  encode_gate_.await_arrival();

  // While the result is written the job shows what its row holds: running, without a result.
  auto got = frame.get_job("job-1-1");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->status, JobStatus::running);
  EXPECT_FALSE(got->result_available);
  EXPECT_EQ(stored_snapshot("job-1-1")->status, JobStatus::running);
  auto result = frame.get_result("job-1-1");
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->has_value());
  EXPECT_TRUE(frame.watch("job-1-1").has_value());
  // Another job saves and is read meanwhile.
  other->snapshot.lock()->decoder_evaluations = 7;
  ASSERT_TRUE(frame.persist(*other).has_value());
  EXPECT_EQ(stored_snapshot("job-1-2")->decoder_evaluations, 7u);
  EXPECT_EQ(frame.get_job("job-1-2")->status, JobStatus::queued);

  encode_gate_.release();
  auto events = drain(watch->events);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, JobEventKind::completed);
  EXPECT_TRUE(encoding_opened_by_test_.load()) << "the reads above waited for the result's writing";
  EXPECT_EQ(stored_snapshot("job-1-1")->status, JobStatus::completed);
  auto stored = frame.get_result("job-1-1");
  ASSERT_TRUE(stored.has_value());
  ASSERT_TRUE(stored->has_value());
  EXPECT_EQ((*stored)->project_id, "p1");
}

// A million-part result's row took seconds to insert while the connection and its job's lock
// were held: a get of the job waited for both, asking the database whether its row existed and
// then for its snapshot. A job in memory answers at once with what its row and events already
// hold: running during the insert, then its end, and never a "completed" whose save failed.
TEST_F(FrameTest, AResultBeingStoredHoldsNoGetOfItsJob) {
  struct Case {
    bool save_fails;
    JobStatus end;
  };
  for (const Case c : {Case{false, JobStatus::completed}, Case{true, JobStatus::failed}}) {
    SCOPED_TRACE(c.save_fails ? "failed save" : "stored");
    if (frame_) frame_->close_and_join();
    save_gate_.reset();
    auto& frame = start(config());
    const std::string id = c.save_fails ? "job-2-1" : "job-1-1";
    auto entry = submit_entry(id);
    // Its row is known once asked for.
    ASSERT_EQ(frame.get_job(id)->status, JobStatus::queued);
    auto rx = entry->subscribe();
    fail_result_saves_ = c.save_fails;
    hold_result_save_ = true;
    enqueue(entry, Act::complete);
    save_gate_.await_arrival();

    auto got = frame.get_job(id);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->status, JobStatus::running);
    EXPECT_FALSE(got->result_available);
    EXPECT_EQ(got->decoder_evaluations, 20u);
    save_gate_.release();

    auto events = drain_until_terminal(rx);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().status, c.end);
    EXPECT_TRUE(save_opened_by_test_.load()) << "the get above waited for the insert";
    // Once the end is out, a get shows it (from memory or from the row).
    auto ended = frame.get_job(id);
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->status, c.end);
    EXPECT_EQ(stored_snapshot(id)->status, c.end);
    fail_result_saves_ = false;
  }
}

// A job still held in memory whose project (and with it its row) was deleted is not found by
// any operation, as one answered from the database would be.
TEST_F(FrameTest, AJobHeldInMemoryWhoseRowWasDeletedIsNotFound) {
  auto& frame = start(config());
  auto entry = submit_entry("job-1-1");
  {
    auto held = entry->snapshot.lock();
    held->status = JobStatus::failed;
    ASSERT_TRUE(frame.persist_locked(*entry, *held).has_value());
  }
  ASSERT_EQ(frame.get_job("job-1-1")->status, JobStatus::failed);  // known stored from here on
  ASSERT_NE(frame.find("job-1-1"), nullptr);
  ASSERT_TRUE(st::delete_project_with_jobs(db(), wire::ProjectFamily::rectangles, "p1").has_value());
  ASSERT_NE(frame.find("job-1-1"), nullptr);
  EXPECT_EQ(frame.get_job("job-1-1").error().message(), "job not found: job-1-1");
  EXPECT_EQ(frame.cancel("job-1-1").error().message(), "job not found: job-1-1");
  EXPECT_EQ(frame.get_result("job-1-1").error().message(), "job not found: job-1-1");
  EXPECT_EQ(frame.watch("job-1-1").error().message(), "job not found: job-1-1");
}

// The reserve of a job's solve: the storing reserve alone for an order of no instances, as
// before orders were counted, and for an order whose result that reserve covers; beyond, what
// storing the order's result costs in its family, never more than nine tenths of the limit.
TEST(SolveAllowance, TheReserveLeavesTheSolveATenthOfTheLimitAtTheLeast) {
  using namespace std::chrono_literals;
  using std::chrono::nanoseconds;
  // Each family's own figure, and each family's largest order under 10 s keeps what storing it costs.
  using wire::ProjectFamily;
  EXPECT_EQ(jobs::storing_cost_per_instance(ProjectFamily::rectangles, false), jobs::kRectangleStoringCostPerInstance);
  EXPECT_EQ(jobs::storing_cost_per_instance(ProjectFamily::rectangles, true),
            jobs::kSelectedRectangleStoringCostPerInstance);
  for (const bool selected : {false, true}) {
    EXPECT_EQ(jobs::storing_cost_per_instance(ProjectFamily::polygons, selected), jobs::kPolygonStoringCostPerInstance);
    EXPECT_EQ(jobs::storing_cost_per_instance(ProjectFamily::boxes, selected), jobs::kBoxStoringCostPerInstance);
  }
  const auto at = std::chrono::steady_clock::time_point(1h);
  EXPECT_EQ(jobs::solve_allowance(10s, at, at, 1'000'000, ProjectFamily::rectangles, false),
            10s - 1'000'000 * jobs::kRectangleStoringCostPerInstance);
  EXPECT_EQ(jobs::solve_allowance(10s, at, at, 1'000'000, ProjectFamily::rectangles, true),
            10s - 1'000'000 * jobs::kSelectedRectangleStoringCostPerInstance);
  EXPECT_EQ(jobs::solve_allowance(10s, at, at, 480'000, ProjectFamily::polygons, false),
            10s - 480'000 * jobs::kPolygonStoringCostPerInstance);
  EXPECT_EQ(jobs::solve_allowance(10s, at, at, 25'600, ProjectFamily::boxes, false), 9750ms);
  for (const auto& [family, selected] :
       {std::pair{ProjectFamily::rectangles, false}, std::pair{ProjectFamily::rectangles, true},
        std::pair{ProjectFamily::polygons, false}, std::pair{ProjectFamily::boxes, false}}) {
    SCOPED_TRACE(static_cast<int>(family) * 2 + (selected ? 1 : 0));
    const nanoseconds per = jobs::storing_cost_per_instance(family, selected);
    ASSERT_GT(per, 0ns);
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // The instances whose cost a reserve of `r` covers.
    const auto covered = [&](nanoseconds r) { return static_cast<std::uint64_t>(r / per); };
    struct Case {
      nanoseconds limit;
      nanoseconds elapsed;  // from the job's start to the solve's
      std::uint64_t instances;
      nanoseconds allowance;
    };
    const Case cases[] = {
        {0s, 0s, 0, 0s},
        {100ms, 0s, 0, 75ms},   // max(5 ms, 50 ms) / 2
        {1s, 0s, 0, 975ms},     // max(50 ms, 50 ms) / 2
        {4s, 0s, 0, 3900ms},    // 200 ms / 2
        {10s, 0s, 0, 9750ms},   // 500 ms / 2
        {60s, 0s, 0, 59750ms},  // at most 250 ms
        {10s, 2s, 0, 7750ms},   // the time before the solve counts
        {1s, 2s, 0, 0s},        // never below zero
        {10s, 0s, 1, 9750ms},   // a small order keeps the storing reserve
        {10s, 0s, covered(250ms), 9750ms},
        {1s, 0s, covered(25ms), 975ms},
        {10s, 0s, covered(250ms) + 1, 10s - (static_cast<std::int64_t>(covered(250ms)) + 1) * per},
        {10s, 0s, covered(3s), 10s - static_cast<std::int64_t>(covered(3s)) * per},
        {10s, 1s, covered(3s), 9s - static_cast<std::int64_t>(covered(3s)) * per},
        {10s, 0s, covered(5s) + 1, 10s - (static_cast<std::int64_t>(covered(5s)) + 1) * per},
        {10s, 0s, covered(9s) + 1, 1s},  // the solve keeps a tenth of the limit at the least
        {10s, 0s, max, 1s},              // no count overflows it
        {10s, 600ms, max, 400ms},
        {10s, 6s, max, 0s},
        {100ms, 0s, max, 10ms},
        {0s, 0s, max, 0s},
    };
    const auto start = std::chrono::steady_clock::time_point(1h);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.limit.count()) + " ns, " + std::to_string(c.instances) + " instances");
      EXPECT_EQ(jobs::solve_allowance(c.limit, start, start + c.elapsed, c.instances, family, selected), c.allowance);
      if (c.instances == 0) EXPECT_EQ(jobs::solve_allowance(c.limit, start, start + c.elapsed), c.allowance);
    }
  }
}

// A job's two deadlines: its own, its start plus the limit, and its solve's, which keeps the
// order's reserve and what went before the solve; none without a limit.
TEST(SolveStopReason, AJobsEndIsJudgedAgainstItsOwnDeadlineAndItsSolves) {
  using namespace std::chrono_literals;
  using st::StopReason;
  using wire::ProjectFamily;
  const auto start = std::chrono::steady_clock::time_point(1h);
  const jobs::JobDeadlines none = jobs::job_deadlines(0, start, start + 1s, 1'000'000, ProjectFamily::rectangles, false);
  EXPECT_FALSE(none.job.has_value());
  EXPECT_FALSE(none.solve.has_value());
  const jobs::JobDeadlines small = jobs::job_deadlines(10, start, start + 1s, 0, ProjectFamily::boxes, false);
  EXPECT_EQ(small.job, start + 10s);
  EXPECT_EQ(small.solve, start + 9750ms);
  const jobs::JobDeadlines large =
      jobs::job_deadlines(5, start, start, 1'000'000, ProjectFamily::rectangles, false);
  EXPECT_EQ(large.job, start + 5s);
  EXPECT_EQ(large.solve, start + 5s - 1'000'000 * jobs::kRectangleStoringCostPerInstance);

  // The one-type million-part order under 5 s: its solve is cut at 1.5 s and its job ends well
  // within the limit.
  struct Row {
    const char* name;
    jobs::SolveEnd end;
    const jobs::JobDeadlines* deadlines;
    std::chrono::nanoseconds at;  // from the job's start
    StopReason reason;
  };
  const Row rows[] = {
      {"a cancel wins over a failure", {true, false, false}, &large, 6s, StopReason::user_stop},
      {"a cancel wins over the limit", {true, true, true}, &large, 6s, StopReason::user_stop},
      {"a failure wins over the limit", {false, false, true}, &large, 6s, StopReason::failed},
      {"no limit", {false, true, false}, &none, 100h, StopReason::profile_finished},
      {"no limit, yet the run says a limit cut it", {false, true, true}, &none, 100h, StopReason::time_limit},
      {"before the solve's deadline", {false, true, false}, &large, 1499ms, StopReason::profile_finished},
      {"cut, as it says, before the solve's deadline", {false, true, true}, &large, 1s, StopReason::time_limit},
      {"at the solve's deadline", {false, true, false}, &large, 1500ms, StopReason::time_limit},
      {"ended 2.94 s after its start", {false, true, false}, &large, 2940ms, StopReason::time_limit},
      {"just short of the job's deadline", {false, true, true}, &large, 5s - 1ns, StopReason::time_limit},
      {"at the job's deadline", {false, true, false}, &large, 5s, StopReason::finished_after_limit},
      {"past it, cut as it says", {false, true, true}, &large, 6s, StopReason::finished_after_limit},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(jobs::solve_stop_reason(row.end, *row.deadlines, start + row.at), row.reason);
  }
}

// Orders are counted from their quantities, saturating, in their model and in their JSON form.
TEST(SolveAllowance, InstancesAreCountedFromQuantities) {
  struct Part {
    std::uint64_t quantity;
  };
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(jobs::instance_count(std::vector<Part>{}), 0u);
  EXPECT_EQ(jobs::instance_count(std::vector<Part>{{3}, {0}, {1'000'000}}), 1'000'003u);
  EXPECT_EQ(jobs::instance_count(std::vector<Part>{{max - 1}, {5}}), max);
  struct Json {
    const char* text;
    std::uint64_t count;
  };
  for (const Json& c : {
           Json{R"({"parts":[{"id":"a","quantity":2},{"id":"b","quantity":3}],"stock":[{"available_quantity":9}]})", 5},
           Json{R"({"items":[{"quantity":25600}],"containers":[{"quantity":16}]})", 25600},
           Json{R"({"parts":[{"quantity":-1},{"quantity":"7"},{},5,{"quantity":1}]})", 1},
           Json{R"({"parts":[{"quantity":18446744073709551615},{"quantity":1}]})", max},
           Json{R"([{"quantity":4}])", 0},
           Json{R"({"parts":{"quantity":4}})", 0},
       }) {
    SCOPED_TRACE(c.text);
    auto order = platform::parse_json_value(c.text);
    ASSERT_TRUE(order.has_value());
    EXPECT_EQ(jobs::instance_count(*order), c.count);
  }
}

// An end that changes the result under the lock (a cancel read there) stores the changed one,
// not the text written before the lock.
TEST_F(FrameTest, AResultChangedByTheEndIsStoredAsChanged) {
  auto& frame = start(config());
  auto entry = submit_entry("job-1-1");
  SolveJobResult result = storage_test::job_result("p1");
  result.cancelled = false;
  frame.finish_deciding(*entry, result, true, [](wire::JobSnapshot& s, std::optional<SolveJobResult>& slot) {
    s.status = JobStatus::cancelled;
    s.result_available = true;
    slot->cancelled = true;
    return Frame::Decision{JobEventKind::cancelled, "solve cancelled", true};
  });
  auto row = st::load_rectangle_job(db(), "job-1-1");
  ASSERT_TRUE(row.has_value() && row->has_value() && (*row)->result.has_value());
  EXPECT_EQ((*row)->snapshot.status, JobStatus::cancelled);
  EXPECT_TRUE((*row)->result->cancelled);
}

// A job's point: its snapshot with the number of the last event published before it.
TEST_F(FrameTest, TheCurrentPointPairsTheSnapshotWithTheLastEventNumber) {
  auto& frame = start(config());
  auto entry = submit_entry("job-1-1");  // publishes "queued" as event 1
  auto point = frame.current_point("job-1-1");
  ASSERT_TRUE(point.has_value());
  EXPECT_EQ(point->last_sequence, 1u);
  EXPECT_EQ(point->snapshot.status, JobStatus::queued);
  entry->publish(JobEventKind::progress, "x");
  entry->publish(JobEventKind::progress, "y");
  EXPECT_EQ(frame.current_point("job-1-1")->last_sequence, 3u);
  EXPECT_FALSE(frame.current_point("job-9-9").has_value());
}

TEST_F(FrameTest, StoredUnfinishedJobsAreRepairedOnlyWhenTheServiceAsksForIt) {
  exec("INSERT INTO jobs(id,project_id,snapshot_json,updated_at_ms) VALUES(?1,'p1',?2,1)", "old-1",
       wire::write_job_snapshot_json(storage_test::snapshot("old-1", "p1", JobStatus::running)));
  {
    auto& frame = start(config());
    EXPECT_EQ(frame.get_job("old-1")->status, JobStatus::running);
    EXPECT_EQ(frame.subscribe("old-1").error().message(), "job not found: old-1");
    EXPECT_EQ(frame.cancel("old-1").error().message(), "job not found: old-1");
    frame_->close_and_join();
  }
  auto c = config();
  c.orphan_error = "Packing interrupted by service restart";
  auto& frame = start(c);
  auto repaired = frame.get_job("old-1");
  ASSERT_TRUE(repaired.has_value());
  EXPECT_EQ(repaired->status, JobStatus::failed);
  EXPECT_EQ(repaired->error, "Packing interrupted by service restart");
  EXPECT_EQ(stored_snapshot("old-1")->status, JobStatus::failed);
  EXPECT_EQ(frame.cancel("old-1").error().message(), "job is already finished: old-1");
}

TEST_F(FrameTest, AnEntryOfAnotherFamilyIsSavedWithItsOwnFamily) {
  auto& frame = start(config());
  auto entry = frame.make_entry(storage_test::snapshot("sel-1", "p1"), wire::ProjectFamily::boxes);
  EXPECT_EQ(entry->family(), wire::ProjectFamily::boxes);
  ASSERT_TRUE(frame.persist(*entry).has_value());
  EXPECT_EQ(last_saved_family_.load(), wire::ProjectFamily::boxes);
}

TEST_F(FrameTest, SaveThenPublishCancelSendsNoEventWhenTheSaveFails) {
  auto c = config();
  c.cancel_saving = jobs::CancelSaving::save_then_publish;
  c.cancel_message = "Cancellation requested";
  auto& frame = start(c);
  auto entry = submit_entry("job-1-1");
  auto rx = entry->subscribe();
  fail_all_saves_ = true;
  auto refused = frame.cancel("job-1-1");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, st::ServiceErrc::Storage);
  EXPECT_TRUE(entry->cancel_requested()) << "the flag stays set";
  EXPECT_EQ(rx.try_recv().status, RecvStatus::empty);
}

// A cancel racing the final save: whatever the interleaving, the stored row is the final one.
TEST_F(FrameTest, CancelRacingTheFinalSaveNeverOverwritesTheFinalRow) {
  // The rows are what matters here, not their durability: no waiting for the disk per write.
  exec("PRAGMA synchronous=OFF");
  auto& frame = start(config(1));
  gate_.release();
  constexpr int kRounds = 1000;
  int regressions = 0;
  int cancels_before_the_end = 0;
  for (int i = 0; i < kRounds; ++i) {
    const std::string id = "race-" + std::to_string(i);
    auto entry = submit_entry(id);
    auto rx = entry->subscribe();
    enqueue(entry, Act::race);
    race_start_.arrive_and_wait();  // the body is about to store its final state
    // Spread the cancels around that save.
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds((i % 8) * 10);
    while (std::chrono::steady_clock::now() < until) {
    }
    if (frame.cancel(id).has_value()) ++cancels_before_the_end;  // before, during or after the final save
    drain(rx);
    auto stored = stored_snapshot(id);
    ASSERT_TRUE(stored);
    if (!wire::is_terminal(stored->status)) ++regressions;
  }
  EXPECT_EQ(regressions, 0);
  RecordProperty("cancels_before_the_end", cancels_before_the_end);
}

}  // namespace

namespace {

// The worker helpers keep each service's order of steps: where the running mark's row falls
// beside its event, whether progress is stored, and which stop reason a cancel leaves stored
// (the box service's comes before its comparison and turns into the user's stop when a cancel
// comes during it, and a cancel set by the time it is written wins).
TEST_F(FrameTest, TheWorkerHelpersKeepEachServicesOrderOfSteps) {
  enum class CancelAt { before_reason, after_reason };
  struct Case {
    const char* name;
    jobs::WorkerRules rules;
    CancelAt cancel_at;
    bool end_with_result;
    bool row_before_event;
    bool progress_stored;
    const char* stop_reason;
  };
  const Case cases[] = {
      {"rectangles and polygons, cancel after the reason", {}, CancelAt::after_reason, true, false, true,
       "profile_finished"},
      {"rectangles and polygons, cancel before the reason", {}, CancelAt::before_reason, false, false, true,
       "profile_finished"},
      {"boxes, cancel after the reason (the comparison)", jobs::kBoxWorkerRules, CancelAt::after_reason, true, true,
       false, "user_stop"},
      {"boxes, cancel after the reason of a run without result", jobs::kBoxWorkerRules, CancelAt::after_reason,
       false, true, false, "profile_finished"},
      {"boxes, cancel before the reason", jobs::kBoxWorkerRules, CancelAt::before_reason, false, true, false,
       "user_stop"},
      {"selected, cancel after the reason", jobs::kSelectedWorkerRules, CancelAt::after_reason, true, true, true,
       "profile_finished"},
  };
  int n = 0;
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    if (frame_) frame_->close_and_join();
    gate_.reset();
    after_reason_gate_.reset();
    {
      std::lock_guard lock(saves_mutex_);
      saves_.clear();
    }
    auto c = config();
    c.worker = row.rules;
    auto& frame = start(c);
    const std::string id = "job-9-" + std::to_string(++n);
    auto entry = submit_entry(id);
    watched_ = entry;
    auto rx = entry->subscribe();
    Message m{entry, Act::helpers, row.end_with_result};
    ASSERT_EQ(frame.enqueue(m), platform::OfferOutcome::accepted);

    gate_.await_arrival();
    if (row.cancel_at == CancelAt::before_reason) {
      ASSERT_TRUE(frame.cancel(id).has_value());
    }
    gate_.release();
    after_reason_gate_.await_arrival();
    if (row.cancel_at == CancelAt::after_reason) {
      ASSERT_TRUE(frame.cancel(id).has_value());
    }
    after_reason_gate_.release();
    auto events = drain(rx);

    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().kind, JobEventKind::started);
    EXPECT_EQ(events.back().kind, JobEventKind::cancelled);
    std::vector<SeenSave> saves;
    {
      std::lock_guard lock(saves_mutex_);
      saves = saves_;
    }
    ASSERT_FALSE(saves.empty());
    EXPECT_EQ(saves.front().status, JobStatus::running) << "the running mark is the job's first save";
    const std::uint64_t started = events.front().sequence;
    EXPECT_EQ(saves.front().events_sent, row.row_before_event ? started - 1 : started);
    int progress_saves = 0;
    for (const auto& save : saves) {
      progress_saves += save.status == JobStatus::running && save.decoder_evaluations == 10;
    }
    EXPECT_EQ(progress_saves, row.progress_stored ? 1 : 0);
    EXPECT_EQ(text_scalar(st::Sql("SELECT stop_reason FROM run_contexts WHERE job_id=?1"), id), row.stop_reason);
    EXPECT_EQ(stored_snapshot(id)->status, JobStatus::cancelled);
  }
  watched_.reset();
}

// A solver thread runs below the commands, so the saves of what it reports are made by the job's
// worker, which waits for the solve: each after its report's event, every one before the job's
// end, and the reports made while a save is pending are written by that save.
TEST_F(FrameTest, TheProgressASolveReportsIsSavedByItsWorkerBeforeTheJobEnds) {
  auto& frame = start(config());
  auto entry = submit_entry("job-errands");
  watched_ = entry;
  auto rx = entry->subscribe();
  Message m{entry, Act::solve_reports};
  ASSERT_EQ(frame.enqueue(m), platform::OfferOutcome::accepted);
  const auto events = drain(rx);
  watched_.reset();
  ASSERT_EQ(events.back().kind, JobEventKind::completed);
  std::vector<SeenSave> saves;
  {
    std::lock_guard lock(saves_mutex_);
    saves = saves_;
  }
  std::map<std::uint64_t, std::uint64_t> progress_event;  // decoder evaluations -> its event's number
  for (const auto& e : events)
    if (e.kind == JobEventKind::progress) progress_event[e.decoder_evaluations] = e.sequence;
  ASSERT_EQ(progress_event.size(), 4u);
  std::vector<std::uint64_t> written;
  for (const auto& save : saves) {
    EXPECT_EQ(save.thread, "test-solver-0") << save.decoder_evaluations;
    if (save.status != JobStatus::running || save.decoder_evaluations == 0) continue;
    ASSERT_TRUE(progress_event.contains(save.decoder_evaluations)) << save.decoder_evaluations;
    EXPECT_GE(save.events_sent, progress_event[save.decoder_evaluations]);
    if (!written.empty()) {
      EXPECT_GT(save.decoder_evaluations, written.back());
    }
    written.push_back(save.decoder_evaluations);
  }
  EXPECT_EQ(written, (std::vector<std::uint64_t>{10, 40}));
  ASSERT_FALSE(saves.empty());
  EXPECT_EQ(saves.back().status, JobStatus::completed);
  EXPECT_EQ(stored_snapshot("job-errands")->decoder_evaluations, 40u);
}

// A job cancelled while it waited is never marked running where the rules refuse that start.
TEST_F(FrameTest, ARefusedStartLeavesACancelledJobUnmarked) {
  const struct {
    const char* name;
    jobs::WorkerRules rules;
    bool started;
  } cases[] = {{"rectangles and polygons", {}, true}, {"boxes", jobs::kBoxWorkerRules, false}};
  int n = 0;
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    if (frame_) frame_->close_and_join();
    auto c = config();
    c.worker = row.rules;
    start(c);
    auto entry = submit_entry("job-8-" + std::to_string(++n));
    entry->cancel_flag()->store(true);
    EXPECT_EQ(frame_->mark_running(*entry, "quick solve started"), row.started);
    EXPECT_EQ(entry->snapshot.copy().status, row.started ? JobStatus::running : JobStatus::queued);
    EXPECT_EQ(entry->snapshot.copy().started_at_ms.has_value(), row.started);
  }
}

}  // namespace
