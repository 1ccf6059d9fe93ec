// File: nesting_service/jobs/frame.hpp
//
// The one frame of every job service (rectangle, polygon, box, selected algorithm): the job map
// of shared entries (snapshot, latest result, cancel flag, event channel, event sequence), the
// worker queue (bounded or not), the named worker threads, and the operations every service
// offers the command layer: cancel, get, subscribe, watch and get result. A service supplies its
// storage (save and load of its job rows), its configuration (thread names, capacities, texts)
// and the body that a worker runs for one queued message.
//
// Rules every user of the frame relies on:
//  - Lock order: job map, then an entry's snapshot, then its result, then the database. The map
//    lock is held only to insert, look up, evict or prune.
//  - A snapshot change, its event and the row written for it happen under the snapshot lock (the
//    event before or after the row, as the service's configuration orders them), so events reach
//    subscribers in sequence order, each showing the status that produced it, and a save never
//    writes a state older than one already written.
//  - A job's result is written as text before its snapshot lock is taken: writing a large result
//    takes seconds, and a reader of its result (read under that lock) then waits only for the
//    row's insert, never for the writing. A reader of its state waits for neither: it reads the
//    copy that the job's last event or the last holder of its lock left (SnapshotCell), and a
//    job held in memory knows its row is stored without asking the database until an operation
//    that may delete job rows begins (require_row).
//  - The stop reason is stored beside the writing of the result and before the job's end.
//  - An entry stays in the map until its final state is stored; then it is evicted and its
//    channel closed, so a watcher's receiver reports `closed` after the terminal event. Jobs not
//    in memory are answered from the database.
//  - Every exception that escapes a body is caught at the thread boundary: the job becomes
//    "failed" with a text and the worker takes the next message.
//
//   auto frame = jobs::JobFrame<MyResult, MyMessage>::start(db, config, store, body);
//   auto entry = (*frame)->make_entry(snapshot);          // after the job row is stored
//   (*frame)->insert(entry);
//   (*frame)->publish(*entry, wire::JobEventKind::queued, "solve queued");
//   (*frame)->enqueue(message);                            // message.entry == entry
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "nesting_service/storage/database.hpp"
#include "nesting_service/storage/deletion.hpp"
#include "nesting_service/storage/job_texts.hpp"
#include "nesting_service/storage/run_contexts.hpp"
#include "nesting_service/storage/service_error.hpp"
#include "nesting_service/wire/job_event.hpp"
#include "nesting_service/wire/job_records.hpp"
#include "platform/broadcast.hpp"
#include "platform/guarded.hpp"
#include "platform/heap.hpp"
#include "platform/json_value.hpp"
#include "platform/kept_threads.hpp"
#include "platform/named_thread.hpp"
#include "platform/thread_start.hpp"
#include "platform/stop.hpp"
#include "platform/wall_clock.hpp"
#include "platform/work_queue.hpp"

namespace nesting_service::jobs {

using storage::DatabaseHandle;
using storage::ServiceError;
using storage::ServiceResult;
using storage::StorageError;
using storage::StorageResult;
using wire::JobEvent;
using wire::JobEventKind;
using wire::JobSnapshot;
using wire::JobStatus;
using wire::ProjectFamily;

// The receiving end a subscriber gets: every event published after it subscribed, in order.
using JobEventReceiver = platform::BroadcastReceiver<JobEvent>;

// Text of a job failed because the body ended abnormally.
inline constexpr std::string_view kWorkerFaultPrefix = "Calculation stopped by an internal error: ";
// Text of a job whose result could not be stored.
inline constexpr std::string_view kResultPersistencePrefix = "Result persistence failed: ";
// Error of a job the worker queue refused at its submission.
inline constexpr std::string_view kSolverQueueUnavailable = "Solver queue unavailable";

// jobs::CancelSaving: how cancel orders its event and its row, and what a failed save does.
enum class CancelSaving {
  publish_then_report,  // event first, then the row; a failed save is returned (rectangles)
  publish_then_ignore,  // event first, then the row; a failed save is dropped (polygons)
  save_then_publish,    // the row first; a failed save is returned and no event goes out (boxes, selected)
};

// jobs::FinalSaveFailure: what a failed save of a job's final state does.
enum class FinalSaveFailure {
  // A job with a result: the result is dropped and the job stored as failed with the
  // persistence text, which its event carries (rectangles).
  drop_result,
  // Any job: it shows failed with the persistence text but keeps its result and its
  // result_available in memory; the event keeps its message, and nothing more is stored, so the
  // row keeps what the last good save wrote (selected-algorithm jobs).
  keep_result,
  // Any job: the failure is written to standard error after `persistence_error_prefix`, and the
  // job keeps its final state and result in memory, where it is answered from (boxes).
  report_and_keep,
  // Any job: the failure is dropped, and the job keeps its final state and result in memory,
  // where it is answered from (polygons).
  drop_and_keep,
};

// jobs::StopReasonWriting: when record_stop_reason writes, and under which lock.
enum class StopReasonWriting {
  // On a thread of its own, under the snapshot lock, beside the writing of the result; the job's
  // end waits for it before its row is stored (rectangles, polygons).
  beside_result,
  // At once, under the snapshot lock, where a cancel set by then makes it the user's stop: the
  // reason is stored before what follows the solve (the box comparison) begins (boxes).
  under_lock,
  // At once, holding no lock of the job (selected-algorithm jobs).
  at_once,
};

// jobs::WorkerRules: how the frame's worker helpers (mark_running, report_progress,
// record_stop_reason and the job's end) order a job's steps where the services differ. Every
// helper sends its event under the snapshot lock. The defaults are the rectangle and polygon
// workers'; each other service spells out what it changes.
struct WorkerRules {
  // mark_running and report_progress store the row before the event goes out (boxes, selected);
  // otherwise the event goes first.
  bool save_before_event = false;
  // A failed save of mark_running or report_progress is written to standard error after
  // `persistence_error_prefix` (boxes); otherwise it is left to the final save.
  bool report_failed_saves = false;
  // mark_running leaves a job whose cancel is set, as read under the snapshot lock, as it is and
  // says so (boxes); otherwise every job is marked running.
  bool start_refused_after_cancel = false;
  // report_progress stores the counters it announces; when clear they reach the row with the
  // next save (boxes).
  bool store_progress = true;
  StopReasonWriting stop_reason = StopReasonWriting::beside_result;
  // A job that ends cancelled with its result after its stop reason was recorded as another reason
  // has the stored one rewritten to "user_stop" under the locks of its end, so the reason agrees
  // with the status and the result's flag (boxes: a cancel during the comparison).
  bool late_cancel_rewrites_stop_reason = false;
};

// jobs::FrameRules: what differs between the services and stays fixed: each service declares
// its one constant record beside its worker rules (the defaults are the rectangle service's).
struct FrameRules {
  ProjectFamily family = ProjectFamily::rectangles;  // the family's job table holds the rows
  bool selected = false;                             // rows live in selected_jobs instead
  std::string_view thread_prefix;                    // "nesting-solver-", followed by 0, 1, ...
  std::size_t max_workers = 0;                       // threads at most; 0: as many as asked
  std::size_t stack_bytes = 0;                       // 0: the system's default
  std::size_t queue_capacity = 0;                    // waiting messages; 0: unbounded
  std::size_t event_capacity = 256;                  // events kept per subscriber
  std::string_view start_failure;                    // error when a thread cannot start
  std::string_view cancel_message = "cancellation requested";
  CancelSaving cancel_saving = CancelSaving::publish_then_report;
  FinalSaveFailure final_save_failure = FinalSaveFailure::drop_result;
  // When set, get_job of a stored unfinished job that is not in memory stores it as failed with
  // this text (box and selected jobs); otherwise such a row is returned as stored.
  std::optional<std::string_view> orphan_error;
  // The line a failed save writes to standard error before the storage text (report_and_keep).
  std::string_view persistence_error_prefix;
  WorkerRules worker;
};

// jobs::FrameConfig: a service's rules and what its start is given.
struct FrameConfig : FrameRules {
  std::size_t worker_count = 1;  // threads started (0 is taken as 1, and at most `max_workers`)
  // The monotonic clock of the job's time limit; none: std::chrono::steady_clock (tests give
  // their own, so the order of events shows where the limit goes).
  std::function<std::chrono::steady_clock::time_point()> clock;
  // Run by a worker after each job, once the job's message and entry are let go; none:
  // platform::return_freed_memory, so the memory a job freed goes back to the system whichever
  // worker ran it (tests give their own, to see when it runs).
  std::function<void()> after_job;
};

// jobs::ServiceStarter: how the set-up starts a job service: given the database, the worker
// count and what the set-up found for the service (a family's runtime, the selected solvers'
// configuration), it gives the running service or the text of why its threads did not start.
// Each service's `<family>_service_starter(solver, extras...)` binds its solver and extras.
template <class Service, class Found>
using ServiceStarter = std::function<std::expected<std::shared_ptr<Service>, std::string>(
    DatabaseHandle, std::size_t worker_count, Found)>;

// jobs::StoredJob: a job row as the family's storage reads it back.
template <class Result>
struct StoredJob {
  JobSnapshot snapshot;
  std::optional<Result> result;
  std::optional<ProjectFamily> family;  // the row's own family (selected jobs); none: the service's
};

// jobs::JobStore: the family's job rows. `encode` writes a result as its stored text (the frame
// calls it outside every lock of the job, except when the body changed the result under it);
// `load` gives none for an id without a row; `save` upserts the row from the snapshot and that
// text (null keeps a stored result), by default with save_job_row_text (tests give their own).
template <class Result>
struct JobStore {
  std::function<std::string(const Result&)> encode;
  std::function<StorageResult<std::optional<StoredJob<Result>>>(const DatabaseHandle&, const std::string&)> load;
  std::function<StorageResult<void>(const DatabaseHandle&, ProjectFamily, const JobSnapshot&, const std::string*)> save;
  // The stored snapshot alone, for readers of a job's state (a stored result can be hundreds of
  // megabytes); none: `load` is used.
  std::function<StorageResult<std::optional<JobSnapshot>>(const DatabaseHandle&, const std::string&)> load_snapshot;
};

// jobs::SnapshotCell: a job's snapshot behind its lock, and the copy that readers see. A holder
// of the lock changes the snapshot and stores its row and publishes its event, in the order its
// service keeps, before it lets go; the copy is replaced when an event goes out (just before it,
// so a subscriber that reads the job on an event sees at least that state) and when the lock is
// let go. A reader of the copy never waits for a row being written; a job's end, stored before
// its event, is never shown before its row holds it (nor a "completed" whose save failed and
// turned it "failed").
class SnapshotCell {
 public:
  // Exclusive access to the snapshot; on release the copy takes the state the holder leaves.
  class Held {
   public:
    Held(Held&& other) noexcept : cell_(std::exchange(other.cell_, nullptr)), lock_(std::move(other.lock_)) {}
    Held& operator=(Held&&) = delete;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
      if (cell_ != nullptr) cell_->show(cell_->value_);
    }
    JobSnapshot& operator*() { return cell_->value_; }
    JobSnapshot* operator->() { return &cell_->value_; }
    const JobSnapshot& operator*() const { return cell_->value_; }
    const JobSnapshot* operator->() const { return &cell_->value_; }

   private:
    friend class SnapshotCell;
    explicit Held(SnapshotCell& cell) : cell_(&cell), lock_(cell.mutex_) {}
    SnapshotCell* cell_;
    std::unique_lock<std::mutex> lock_;
  };

  explicit SnapshotCell(JobSnapshot initial) : value_(initial), published_(std::move(initial)) {}
  SnapshotCell(const SnapshotCell&) = delete;
  SnapshotCell& operator=(const SnapshotCell&) = delete;

  [[nodiscard]] Held lock() { return Held(*this); }
  // The current snapshot, taken under its lock (waits for a holder that is storing a row).
  [[nodiscard]] JobSnapshot copy() { return *lock(); }
  // The snapshot as the last event or the last holder of the lock left it, without waiting for
  // the lock.
  [[nodiscard]] JobSnapshot published() const {
    std::lock_guard copy_lock(published_mutex_);
    return published_;
  }
  // Replaces the readers' copy with `held`, the snapshot as the caller holds it locked.
  void show(const JobSnapshot& held) noexcept {
    try {
      std::lock_guard copy_lock(published_mutex_);
      published_ = held;
    } catch (...) {
      // A copy that cannot be made leaves the previous one: readers see an older state.
    }
  }

 private:
  std::mutex mutex_;
  JobSnapshot value_;
  mutable std::mutex published_mutex_;
  JobSnapshot published_;
};

// jobs::JobEntry: the in-memory record of one job, shared by the job map, the queued message,
// the worker and the solver's progress callback.
template <class Result>
class JobEntry {
 public:
  JobEntry(JobSnapshot initial, ProjectFamily family, std::size_t event_capacity)
      : snapshot(std::move(initial)), id_(snapshot.copy().id), family_(family), events_(event_capacity) {}
  JobEntry(const JobEntry&) = delete;
  JobEntry& operator=(const JobEntry&) = delete;

  SnapshotCell snapshot;                            // the job's current state; the authority while in memory
  platform::Guarded<std::optional<Result>> result;  // the latest result; empty until one is stored
  // What the job's solve hands back to its worker, which waits for it at the job service's
  // priority (`JobFrame::solve`): the saves of its progress.
  platform::CallerErrands errands;
  // A progress save is handed to the worker and has not begun; read and set under the snapshot
  // lock. The save writes the job as it then stands, so reports made meanwhile need no save of
  // their own.
  bool progress_save_pending = false;

  [[nodiscard]] const std::string& id() const { return id_; }
  [[nodiscard]] ProjectFamily family() const { return family_; }
  // The shared cell that the solver watches; set once by cancel, never cleared.
  // The job's cancel flag, which the solver slot's stop carries.
  [[nodiscard]] const std::shared_ptr<platform::CancelFlag>& cancel_flag() const { return cancel_; }
  [[nodiscard]] bool cancel_requested() const { return platform::flag_set(cancel_.get()); }

  // Publishes one event built from `held`, the snapshot as the caller holds it locked.
  void publish_locked(const JobSnapshot& held, JobEventKind kind, std::string message) {
    snapshot.show(held);
    const std::uint64_t sequence = next_event_sequence_.fetch_add(1, std::memory_order_relaxed);
    (void)events_.send(
        wire::job_event_from_snapshot(held, kind, sequence, platform::now_unix_ms(), std::move(message)));
  }
  // Locks the snapshot and publishes.
  void publish(JobEventKind kind, std::string message) {
    auto held = snapshot.lock();
    publish_locked(*held, kind, std::move(message));
  }
  // Subscribes while the caller holds the snapshot lock, so no event falls between the two.
  [[nodiscard]] JobEventReceiver subscribe_locked() { return events_.subscribe(); }
  [[nodiscard]] JobEventReceiver subscribe() {
    auto held = snapshot.lock();
    return events_.subscribe();
  }
  [[nodiscard]] std::uint64_t next_event_sequence() const {
    return next_event_sequence_.load(std::memory_order_relaxed);
  }
  // Whether the job's final state reached its row; only such an entry may leave the map.
  void mark_final_stored() { final_stored_.store(true, std::memory_order_release); }
  [[nodiscard]] bool final_stored() const { return final_stored_.load(std::memory_order_acquire); }
  // Records that the job's row was stored while the handle's job_row_deletions() read `deletions`.
  void note_row_stored(std::uint64_t deletions) { row_stored_at_.store(deletions, std::memory_order_release); }
  // Whether the job's row is stored, known without the database: it was stored, and no operation
  // that may delete job rows has begun since (the count is still `deletions`).
  [[nodiscard]] bool row_known_stored(std::uint64_t deletions) const {
    return row_stored_at_.load(std::memory_order_acquire) == deletions;
  }
  // Receivers drain what they have and then report `closed`.
  void close_events() { events_.close(); }

 private:
  std::string id_;
  ProjectFamily family_;
  std::shared_ptr<platform::CancelFlag> cancel_ = std::make_shared<platform::CancelFlag>(false);
  platform::BroadcastSender<JobEvent> events_;
  std::atomic<std::uint64_t> next_event_sequence_{1};
  std::atomic<bool> final_stored_{false};
  std::atomic<std::uint64_t> row_stored_at_{std::numeric_limits<std::uint64_t>::max()};  // max: not known

 public:
  // The stop reason the worker recorded last (JobFrame::record_stop_reason); none before it
  // recorded one. Set and read by the job's worker alone.
  std::optional<storage::StopReason> recorded_stop_reason;
  // The stop reason's write while it runs beside the writing of the job's result
  // (JobFrame::record_stop_reason); set and awaited by the job's worker alone. Declared last, so
  // an entry that goes before its job's end waits for the write while the rest of it is alive.
  platform::Thread stop_reason_write;
};

// jobs::JobPoint: a job's snapshot and the sequence number of the last event published before it
// was taken (0 before the first event); every later event carries a higher number.
struct JobPoint {
  JobSnapshot snapshot;
  std::uint64_t last_sequence = 0;
};

// jobs::JobWatch: a snapshot and a receiver of every event after it (for "watch" commands).
struct JobWatch {
  JobSnapshot snapshot;
  JobEventReceiver events;
};

// jobs::JobFrame: the shared state of one service and its workers. `Message` is the queued work;
// it must have a member `entry` (std::shared_ptr<JobEntry<Result>>) naming its job.
template <class Result, class Message>
class JobFrame : public std::enable_shared_from_this<JobFrame<Result, Message>> {
 public:
  using Entry = JobEntry<Result>;
  using EntryPtr = std::shared_ptr<Entry>;
  // The body of one queued job, run on a worker thread.
  using Body = std::function<void(JobFrame&, Message&)>;

  // Starts the workers. The error is the config's `start_failure` text and the cause of the start
  // that failed ("could not start a thread: ...").
  static std::expected<std::shared_ptr<JobFrame>, std::string> start(DatabaseHandle db, FrameConfig config,
                                                                     JobStore<Result> store, Body body) {
    if (config.worker_count == 0) config.worker_count = 1;
    if (config.max_workers != 0) config.worker_count = std::min(config.worker_count, config.max_workers);
    auto frame = std::shared_ptr<JobFrame>(new JobFrame(std::move(db), std::move(config), std::move(store),
                                                        std::move(body)));
    for (std::size_t i = 0; i < frame->config_.worker_count; ++i) {
      {
        std::lock_guard lock(frame->workers_mutex_);
        ++frame->live_workers_;
      }
      auto started = platform::start_named_thread(std::string(frame->config_.thread_prefix) + std::to_string(i),
                                                  frame->config_.stack_bytes,
                                                  [frame] { frame->worker_loop(); });
      if (!started) {
        // The workers already started end before the failure is told: none is left running.
        frame->worker_ended();
        frame->close_and_join();
        return std::unexpected(std::string(frame->config_.start_failure) + ": " + started.error());
      }
    }
    return frame;
  }

  JobFrame(const JobFrame&) = delete;
  JobFrame& operator=(const JobFrame&) = delete;

  [[nodiscard]] const DatabaseHandle& database() const { return db_; }
  [[nodiscard]] const FrameConfig& config() const { return config_; }
  [[nodiscard]] std::size_t worker_count() const { return config_.worker_count; }
  // The time on the clock of time limits.
  [[nodiscard]] std::chrono::steady_clock::time_point steady_now() const {
    return config_.clock ? config_.clock() : std::chrono::steady_clock::now();
  }

  // ---- submission ------------------------------------------------------------------------------

  // A fresh job id, the one way every service makes them: `make(ms, n)` joins the wall clock and
  // the service's next job number, counted from 1 (for example "job-<ms>-<n>"); a number whose id
  // already has a stored row (left by an earlier process whose clock read the same) is skipped,
  // so no stored job is ever overwritten.
  StorageResult<std::string> unique_job_id(const std::function<std::string(std::uint64_t, std::uint64_t)>& make) {
    for (;;) {
      std::string id = make(platform::now_unix_ms(), next_job_number_.fetch_add(1, std::memory_order_relaxed));
      auto exists = storage::job_row_exists(db_, config_.family, config_.selected, id);
      if (!exists && exists.error().kind == storage::ServiceErrc::JobNotFound) return id;
      if (!exists) return std::unexpected(exists.error().storage);
    }
  }

  [[nodiscard]] EntryPtr make_entry(JobSnapshot snapshot) const { return make_entry(std::move(snapshot), config_.family); }
  // An entry of another family than the service's (selected jobs serve every family); its rows
  // are saved with that family.
  [[nodiscard]] EntryPtr make_entry(JobSnapshot snapshot, ProjectFamily family) const {
    return std::make_shared<Entry>(std::move(snapshot), family, config_.event_capacity);
  }
  // The entry enters the map (replacing one of the same id) once its row is stored. With
  // `prune_at` set, a map that holds at least that many entries is first pruned of finished ones.
  void insert(EntryPtr entry, std::size_t prune_at = 0) {
    std::lock_guard lock(jobs_mutex_);
    if (prune_at != 0 && jobs_.size() >= prune_at) prune_finished_locked();
    jobs_[entry->id()] = std::move(entry);
  }
  // Remembers a job of this process before its row is stored: such a job is never taken for one
  // an earlier process left unfinished, even while it is not (or no longer) in the map.
  void note_own_job(const std::string& id) {
    std::lock_guard lock(own_mutex_);
    own_jobs_.insert(id);
  }
  [[nodiscard]] bool own_job(const std::string& id) const {
    std::lock_guard lock(own_mutex_);
    return own_jobs_.contains(id);
  }
  // Offers the message without waiting; a refused message stays with the caller.
  platform::OfferOutcome enqueue(Message& message) { return queue_.offer(message); }

  // jobs::JobFrame::Submission: what the submission of one job stores and announces.
  struct Submission {
    platform::JsonValue project;      // the order copy stored with the run context
    std::string algorithm;            // the run context's algorithm text
    std::uint64_t time_limit_seconds = 0;
    std::optional<std::string> queued_event;  // the "queued" event's message; none publishes none
    // The error of a job the queue refuses: it is stored failed with it and stays in memory, so
    // lists and snapshots show it (a job left "queued" would never run, yet hold its project).
    std::string refused_error = std::string(kSolverQueueUnavailable);
    std::size_t prune_at = 0;  // see insert
  };
  // The one submission sequence of every service, for `message.entry`'s job: the id is noted as
  // this process's own (so the orphan repair never takes it while it is not in the map), its row
  // and run context are stored (their error returned, nothing kept), it enters the map, announces
  // its queued event and is offered to the queue. A refusal gives QueueFull or QueueClosed, or the
  // storage error of the refused job's row.
  ServiceResult<JobSnapshot> submit(Message& message, Submission submission) {
    Entry& entry = *message.entry;
    JobSnapshot snapshot = entry.snapshot.copy();
    note_own_job(snapshot.id);
    const std::uint64_t deletions = db_.job_row_deletions();
    if (auto stored = storage::insert_job_with_run_context(db_, entry.family(), config_.selected, snapshot,
                                                           std::move(submission.project),
                                                           std::move(submission.algorithm),
                                                           submission.time_limit_seconds);
        !stored) {
      return std::unexpected(stored.error());
    }
    entry.note_row_stored(deletions);
    insert(message.entry, submission.prune_at);
    if (submission.queued_event) publish(entry, JobEventKind::queued, std::move(*submission.queued_event));
    const auto offered = enqueue(message);
    if (offered == platform::OfferOutcome::accepted) return snapshot;
    {
      auto held = entry.snapshot.lock();
      held->status = JobStatus::failed;
      held->finished_at_ms = platform::now_unix_ms();
      held->error = std::move(submission.refused_error);
      if (auto saved = persist_locked(entry, *held); !saved) {
        return std::unexpected(ServiceError::from_storage(saved.error()));
      }
      entry.mark_final_stored();
    }
    return std::unexpected(offered == platform::OfferOutcome::full ? ServiceError::queue_full()
                                                                   : ServiceError::queue_closed());
  }

  // ---- what workers use ------------------------------------------------------------------------

  void publish(Entry& entry, JobEventKind kind, std::string message) { entry.publish(kind, std::move(message)); }

  // Stores `held` (the entry's snapshot, locked by the caller) with the entry's current result.
  // A result enters the slot at the job's end, where `finish` writes it before taking the lock;
  // a slot that holds one when a later save comes is written again here, under the caller's lock.
  StorageResult<void> persist_locked(Entry& entry, const JobSnapshot& held) {
    std::optional<std::string> text;
    {
      auto result = entry.result.lock();
      if (result->has_value()) text = store_.encode(**result);
    }
    return save_row(entry.family(), held, text ? &*text : nullptr);
  }
  // Stores fresh copies of the snapshot and the result, under the snapshot lock.
  StorageResult<void> persist(Entry& entry) {
    auto held = entry.snapshot.lock();
    return persist_locked(entry, *held);
  }

  // Ends a job: writes `result` as text, then under the snapshot lock replaces the result slot
  // (`result` none empties it when `replace_result`), lets `change` set the terminal snapshot,
  // stores it and publishes `kind`/`message`. When a result could not be stored the job ends
  // "failed" with "Result persistence failed: " and the storage text instead. Evicts the entry
  // once stored.
  void finish(Entry& entry, std::optional<Result> result, bool replace_result,
              const std::function<void(JobSnapshot&)>& change, JobEventKind kind, std::string message) {
    finish_deciding(entry, std::move(result), replace_result,
                    [&](JobSnapshot& s, std::optional<Result>&) {
                      change(s);
                      return Decision{kind, std::move(message)};
                    });
  }
  // jobs::JobFrame::Decision: the event that ends a job, as `decide` chose it.
  struct Decision {
    JobEventKind kind = JobEventKind::failed;
    std::string message;
    // Set when `decide` changed the result in the slot: its text is then written again, under
    // the lock (a body sets the result as it expects it to end, so this stays rare).
    bool result_changed = false;
  };
  // The event and the terminal state decided together, under the snapshot lock: `decide` sets
  // the snapshot, may adjust the result slot and returns the event to publish, so a flag it reads
  // (a cancel) agrees with the state stored and the event sent. The result is written as text
  // before the lock is taken.
  void finish_deciding(Entry& entry, std::optional<Result> result, bool replace_result,
                       const std::function<Decision(JobSnapshot&, std::optional<Result>&)>& decide) {
    std::optional<std::string> text;
    if (replace_result && result) text = store_.encode(*result);
    await_stop_reason(entry);
    bool stored = false;
    {
      auto held = entry.snapshot.lock();
      JobEventKind kind;
      std::string message;
      bool has_result = false;
      {
        auto slot = entry.result.lock();
        if (replace_result) *slot = std::move(result);
        auto decision = decide(*held, *slot);
        // A completed job has no error, and only a completed job says something of its result.
        if (held->status == JobStatus::completed) held->error.reset();
        else held->remark.reset();
        kind = decision.kind;
        message = std::move(decision.message);
        has_result = replace_result && slot->has_value();
        if (config_.worker.late_cancel_rewrites_stop_reason && has_result && held->status == JobStatus::cancelled &&
            entry.recorded_stop_reason && *entry.recorded_stop_reason != storage::StopReason::user_stop) {
          storage::set_run_stop_reason(db_, entry.id(), storage::StopReason::user_stop);
        }
        // A slot the body did not replace is stored as it stands, as every other save does.
        if (!replace_result || decision.result_changed) {
          text.reset();
          if (slot->has_value()) text = store_.encode(**slot);
        }
      }
      held->finished_at_ms = platform::now_unix_ms();
      auto saved = save_row(entry.family(), *held, text ? &*text : nullptr);
      if (!saved && config_.final_save_failure == FinalSaveFailure::report_and_keep) {
        report_persistence_failure(saved.error());
      } else if (!saved && config_.final_save_failure == FinalSaveFailure::drop_and_keep) {
        // Kept in memory as it ended; the row keeps what the last good save wrote.
      } else if (!saved && config_.final_save_failure == FinalSaveFailure::keep_result) {
        held->status = JobStatus::failed;
        held->error = std::string(kResultPersistencePrefix) + saved.error().message();
        held->remark.reset();
        kind = JobEventKind::failed;
      } else if (!saved && has_result) {
        *entry.result.lock() = std::nullopt;
        held->status = JobStatus::failed;
        held->result_available = false;
        held->error = std::string(kResultPersistencePrefix) + saved.error().message();
        held->remark.reset();
        kind = JobEventKind::failed;
        message = *held->error;
        saved = persist_locked(entry, *held);
      }
      stored = saved.has_value();
      if (stored) entry.mark_final_stored();
      entry.publish_locked(*held, kind, std::move(message));
    }
    if (stored) evict(entry);
  }

  // Marks the job running, announces `message` and stores the change, in the order the service's
  // rules give; a failed save is reported or left to the final one. Gives false, changing nothing,
  // for a job whose cancel is set when the service's rules refuse such a start.
  bool mark_running(Entry& entry, std::string message) {
    auto held = entry.snapshot.lock();
    if (config_.worker.start_refused_after_cancel && entry.cancel_requested()) return false;
    held->status = JobStatus::running;
    held->started_at_ms = platform::now_unix_ms();
    announce_and_save_locked(entry, *held, JobEventKind::started, std::move(message), true);
    return true;
  }
  // The solver's counters, announced with `message` (and stored, when the service's rules say);
  // safe from any solver thread, as it takes the snapshot lock like every change of the job.
  // A save that follows the event is handed to the job's worker while it waits for the solve
  // (`solve`): a solver thread runs below the commands, and holding the database's lock there
  // would keep them waiting while it waits for a core. The save writes the job as it is when it
  // runs, so a report made while one is pending is in it. (No service saves its progress before
  // the event.)
  void report_progress(Entry& entry, std::uint64_t decoder_evaluations, std::uint64_t feasible_evaluations,
                       std::string message) {
    auto held = entry.snapshot.lock();
    held->decoder_evaluations = decoder_evaluations;
    held->feasible_evaluations = feasible_evaluations;
    if (config_.worker.store_progress && !config_.worker.save_before_event) {
      entry.publish_locked(*held, JobEventKind::progress, std::move(message));
      if (entry.progress_save_pending) return;
      entry.progress_save_pending = entry.errands.post([this, &entry] {
        auto now_held = entry.snapshot.lock();
        entry.progress_save_pending = false;
        save_during_run_locked(entry, *now_held);
      });
      if (!entry.progress_save_pending) save_during_run_locked(entry, *held);
      return;
    }
    announce_and_save_locked(entry, *held, JobEventKind::progress, std::move(message), config_.worker.store_progress);
  }
  // Runs the job's solve at the solver priority while the worker does what it hands back.
  template <class Solve>
  std::invoke_result_t<Solve&> solve(Entry& entry, Solve&& run) {
    return platform::solve_at_solver_priority(std::forward<Solve>(run), entry.errands);
  }
  // Records why the run stopped, as the service's rules write it (StopReasonWriting), and gives
  // the reason recorded. Beside the result: the write rewrites the run context, a copy of the
  // whole order (about 100 MB for a million parts), so it runs beside the writing of the job's
  // result, under the snapshot lock so no change of the job interleaves; the job's end waits for
  // it before its row is stored, so the reason is stored before the end, as when it was written
  // in line.
  storage::StopReason record_stop_reason(Entry& entry, storage::StopReason reason) {
    switch (config_.worker.stop_reason) {
      case StopReasonWriting::beside_result: {
        await_stop_reason(entry);
        auto write = [db = db_, &entry, reason] {
          auto held = entry.snapshot.lock();
          storage::set_run_stop_reason(db, entry.id(), reason);
        };
        if (auto started = platform::start_thread(write)) {
          entry.stop_reason_write = std::move(*started);
        } else {
          write();  // no thread to run it beside: written now
        }
        break;
      }
      case StopReasonWriting::under_lock: {
        auto held = entry.snapshot.lock();
        if (entry.cancel_requested()) reason = storage::StopReason::user_stop;
        storage::set_run_stop_reason(db_, entry.id(), reason);
        break;
      }
      case StopReasonWriting::at_once: storage::set_run_stop_reason(db_, entry.id(), reason); break;
    }
    entry.recorded_stop_reason = reason;
    return reason;
  }
  // Waits for a stop reason's write still running (the worker, holding no lock of the job).
  static void await_stop_reason(Entry& entry) noexcept {
    // Failures of the write are dropped on its thread, as set_run_stop_reason drops its own.
    entry.stop_reason_write.join();
  }
  // Ends the job failed with `text` as its error and its event's message.
  void finish_failed(Entry& entry, const std::string& text) {
    finish(entry, std::nullopt, false,
           [&](JobSnapshot& s) {
             s.status = JobStatus::failed;
             s.error = text;
           },
           JobEventKind::failed, text);
  }
  // Ends the job cancelled with `result` (none empties the slot) and the counters given.
  void finish_cancelled(Entry& entry, std::optional<Result> result, std::uint64_t decoder_evaluations,
                        std::uint64_t feasible_evaluations, std::string message) {
    finish_counted(entry, std::move(result), JobStatus::cancelled, decoder_evaluations, feasible_evaluations,
                   JobEventKind::cancelled, std::move(message));
  }
  // Ends the job completed with its result and the counters given, and `remark`, the job's word
  // on its result (a first layout the time limit cut short), or none; its error is none.
  void finish_completed(Entry& entry, Result result, std::uint64_t decoder_evaluations,
                        std::uint64_t feasible_evaluations, std::string message,
                        std::optional<std::string> remark = std::nullopt) {
    finish_counted(entry, std::move(result), JobStatus::completed, decoder_evaluations, feasible_evaluations,
                   JobEventKind::completed, std::move(message), std::move(remark));
  }

  // The standard-error line of a failed save (report_and_keep services).
  void report_persistence_failure(const StorageError& error) const {
    const std::string_view prefix = config_.persistence_error_prefix;
    std::fprintf(stderr, "%.*s%s\n", static_cast<int>(prefix.size()), prefix.data(), error.message().c_str());
  }

  // Drops the entry from the map (if it is still the one under its id) and closes its channel.
  void evict(Entry& entry) {
    {
      std::lock_guard lock(jobs_mutex_);
      auto it = jobs_.find(entry.id());
      if (it != jobs_.end() && it->second.get() == &entry) jobs_.erase(it);
    }
    entry.close_events();
  }
  // Drops every finished entry whose final state is stored; live jobs stay, and so does a
  // finished one whose row could not be written, which memory alone still knows.
  void prune_finished() {
    std::lock_guard lock(jobs_mutex_);
    prune_finished_locked();
  }
  [[nodiscard]] EntryPtr find(const std::string& id) const {
    std::lock_guard lock(jobs_mutex_);
    auto it = jobs_.find(id);
    return it == jobs_.end() ? nullptr : it->second;
  }
  // The point a job in memory has reached, read under its snapshot lock, which every publisher
  // holds; none for a job no longer in memory.
  [[nodiscard]] std::optional<JobPoint> current_point(const std::string& id) const {
    EntryPtr entry = find(id);
    if (!entry) return std::nullopt;
    auto held = entry->snapshot.lock();
    return JobPoint{*held, entry->next_event_sequence() - 1};
  }
  [[nodiscard]] std::size_t jobs_in_memory() const {
    std::lock_guard lock(jobs_mutex_);
    return jobs_.size();
  }

  // ---- the operations of the command layer ---------------------------------------------------

  // Sets the cancel flag of a queued, running or cancel-requested job and marks it
  // cancel_requested; a finished job (in memory or stored) gives JobAlreadyFinished.
  ServiceResult<JobSnapshot> cancel(const std::string& id) {
    if (auto row = require_row(id); !row) return std::unexpected(row.error());
    EntryPtr entry = find(id);
    if (!entry) {
      auto stored = get_job(id);
      if (!stored) return std::unexpected(stored.error());
      if (wire::is_terminal(stored->status)) return std::unexpected(already_finished(id));
      return std::unexpected(ServiceError::job_not_found(id));
    }
    auto held = entry->snapshot.lock();
    if (wire::is_terminal(held->status)) return std::unexpected(already_finished(id));
    entry->cancel_flag()->store(true, std::memory_order_relaxed);
    held->status = JobStatus::cancel_requested;
    switch (config_.cancel_saving) {
      case CancelSaving::publish_then_report: {
        entry->publish_locked(*held, JobEventKind::cancel_requested, std::string(config_.cancel_message));
        if (auto saved = persist_locked(*entry, *held); !saved) {
          return std::unexpected(ServiceError::from_storage(saved.error()));
        }
        break;
      }
      case CancelSaving::publish_then_ignore:
        entry->publish_locked(*held, JobEventKind::cancel_requested, std::string(config_.cancel_message));
        (void)persist_locked(*entry, *held);
        break;
      case CancelSaving::save_then_publish:
        if (auto saved = persist_locked(*entry, *held); !saved) {
          return std::unexpected(ServiceError::from_storage(saved.error()));
        }
        entry->publish_locked(*held, JobEventKind::cancel_requested, std::string(config_.cancel_message));
        break;
    }
    return *held;
  }

  // The in-memory snapshot as its last change left it (its row and event out), else the stored
  // one (an unfinished orphan repaired when configured). A job in memory is answered without
  // waiting for the database or for its snapshot lock, both held while a large result is stored.
  ServiceResult<JobSnapshot> get_job(const std::string& id) {
    if (auto row = require_row(id); !row) return std::unexpected(row.error());
    if (EntryPtr entry = find(id)) return entry->snapshot.published();
    auto stored = load_snapshot(id);
    if (!stored) return std::unexpected(stored.error());
    JobSnapshot& snapshot = stored->snapshot;
    if (config_.orphan_error && !wire::is_terminal(snapshot.status) && !own_job(id)) {
      snapshot.status = JobStatus::failed;
      snapshot.finished_at_ms = platform::now_unix_ms();
      snapshot.error = std::string(*config_.orphan_error);
      // No result text: the save keeps the stored one.
      auto saved = save_row(stored->family.value_or(config_.family), snapshot, nullptr);
      if (!saved) return std::unexpected(ServiceError::from_storage(saved.error()));
    }
    return std::move(snapshot);
  }

  // A receiver of the job's events from now on. A finished job no longer in memory gives a
  // receiver that is closed at once; an unfinished one not in memory gives JobNotFound.
  ServiceResult<JobEventReceiver> subscribe(const std::string& id) {
    auto watched = watch(id);
    if (!watched) return std::unexpected(watched.error());
    return std::move(watched->events);
  }

  // The snapshot and a receiver of every later event, taken together under the snapshot lock.
  ServiceResult<JobWatch> watch(const std::string& id) {
    if (auto row = require_row(id); !row) return std::unexpected(row.error());
    if (EntryPtr entry = find(id)) {
      auto held = entry->snapshot.lock();
      return JobWatch{*held, entry->subscribe_locked()};
    }
    auto stored = get_job(id);
    if (!stored) return std::unexpected(stored.error());
    if (!wire::is_terminal(stored->status)) return std::unexpected(ServiceError::job_not_found(id));
    return JobWatch{std::move(*stored), JobEventReceiver::closed_channel()};
  }

  // The in-memory result, else the stored one; none when the job has none (yet). Read under the
  // snapshot lock, so a result whose row is still being written is not shown before the row
  // holds it (nor one whose save failed and was dropped).
  ServiceResult<std::optional<Result>> get_result(const std::string& id) {
    if (auto row = require_row(id); !row) return std::unexpected(row.error());
    if (EntryPtr entry = find(id)) {
      auto held = entry->snapshot.lock();
      return *entry->result.lock();
    }
    auto stored = load(id);
    if (!stored) return std::unexpected(stored.error());
    return std::move(stored->result);
  }

  // The stored snapshot alone (the result text is neither read nor decoded), or JobNotFound.
  ServiceResult<StoredJob<Result>> load_snapshot(const std::string& id) {
    if (!store_.load_snapshot) return load(id);
    auto stored = store_.load_snapshot(db_, id);
    if (!stored) return std::unexpected(ServiceError::from_storage(stored.error()));
    if (!*stored) return std::unexpected(ServiceError::job_not_found(id));
    return StoredJob<Result>{std::move(**stored), std::nullopt, std::nullopt};
  }
  // The stored row, or JobNotFound.
  ServiceResult<StoredJob<Result>> load(const std::string& id) {
    auto stored = store_.load(db_, id);
    if (!stored) return std::unexpected(ServiceError::from_storage(stored.error()));
    if (!*stored) return std::unexpected(ServiceError::job_not_found(id));
    return std::move(**stored);
  }
  // The row check every job operation starts with: JobNotFound or the storage error. A job held
  // in memory whose row is known stored, with no job rows deleted since (project deletion is the
  // only operation that deletes them), is answered without the database, which gives the same
  // answer; otherwise the database is asked, and a row it finds is remembered.
  ServiceResult<void> require_row(const std::string& id) const {
    const std::uint64_t deletions = db_.job_row_deletions();
    EntryPtr entry = find(id);
    if (entry && entry->row_known_stored(deletions)) return {};
    auto exists = storage::job_row_exists(db_, config_.family, config_.selected, id);
    if (exists && entry) entry->note_row_stored(deletions);
    return exists;
  }

  // ---- ending ----------------------------------------------------------------------------------

  // Refuses further messages; workers finish what is queued and end. The application never
  // closes its queues (its workers live as long as the process); services close theirs when
  // they are destroyed, so tests and benchmarks leave no thread behind.
  void close_queue() { queue_.close(); }
  // Closes the queue and waits until every worker has ended.
  void close_and_join() {
    close_queue();
    std::unique_lock lock(workers_mutex_);
    workers_done_.wait(lock, [&] { return live_workers_ == 0; });
  }

 private:
  JobFrame(DatabaseHandle db, FrameConfig config, JobStore<Result> store, Body body)
      : db_(std::move(db)), config_(std::move(config)), store_(std::move(store)), body_(std::move(body)),
        queue_(config_.queue_capacity) {}

  // Upserts a row with the store's save, by default the family's job table.
  StorageResult<void> save_row(ProjectFamily family, const JobSnapshot& snapshot, const std::string* result_json) {
    if (store_.save) return store_.save(db_, family, snapshot, result_json);
    return storage::save_job_row_text(db_, family, config_.selected, snapshot, result_json, platform::now_unix_ms());
  }

  // Publishes `kind`/`message` from `held` (the entry's snapshot, locked by the caller) and, when
  // `save`, stores it, in the order of the service's rules.
  void announce_and_save_locked(Entry& entry, const JobSnapshot& held, JobEventKind kind, std::string message,
                                bool save) {
    if (save && config_.worker.save_before_event) save_during_run_locked(entry, held);
    entry.publish_locked(held, kind, std::move(message));
    if (save && !config_.worker.save_before_event) save_during_run_locked(entry, held);
  }
  // A save while the job runs: a failure is reported when the service's rules say, and is
  // otherwise left to the final save.
  void save_during_run_locked(Entry& entry, const JobSnapshot& held) {
    auto saved = persist_locked(entry, held);
    if (!saved && config_.worker.report_failed_saves) report_persistence_failure(saved.error());
  }

  void finish_counted(Entry& entry, std::optional<Result> result, JobStatus status, std::uint64_t decoder_evaluations,
                      std::uint64_t feasible_evaluations, JobEventKind kind, std::string message,
                      std::optional<std::string> remark = std::nullopt) {
    const bool has_result = result.has_value();
    finish(entry, std::move(result), true,
           [&](JobSnapshot& s) {
             s.status = status;
             s.decoder_evaluations = decoder_evaluations;
             s.feasible_evaluations = feasible_evaluations;
             s.result_available = has_result;
             if (status == JobStatus::completed) s.remark = std::move(remark);
           },
           kind, std::move(message));
  }

  void prune_finished_locked() {
    std::erase_if(jobs_, [](auto& item) {
      if (!wire::is_terminal(item.second->snapshot.lock()->status) || !item.second->final_stored()) return false;
      item.second->close_events();
      return true;
    });
  }

  static ServiceError already_finished(std::string id) {
    return ServiceError::with_id(storage::ServiceErrc::JobAlreadyFinished, std::move(id));
  }

  void worker_loop() {
    for (;;) {
      {
        auto message = queue_.pop();
        if (!message) break;
        EntryPtr entry = message->entry;
        try {
          body_(*this, *message);
        } catch (const std::exception& e) {
          fail_after_fault(entry, e.what());
        } catch (...) {
          fail_after_fault(entry, "unknown exception");
        }
      }
      // The job's message and entry, and with them its order and result (unless a reader still
      // holds them), are freed by now: what the allocator keeps of them goes back to the system.
      after_job();
    }
    worker_ended();
  }

  void after_job() noexcept {
    if (!config_.after_job) {
      platform::return_freed_memory();
      return;
    }
    try {
      config_.after_job();
    } catch (...) {
      // A test's hook that fails changes nothing for the next job.
    }
  }

  // A body that ended abnormally leaves its job failed (unless it already ended) and the worker
  // goes on with the next message.
  void fail_after_fault(const EntryPtr& entry, const std::string& what) noexcept {
    if (!entry) return;
    try {
      await_stop_reason(*entry);
      if (wire::is_terminal(entry->snapshot.lock()->status)) return;
      storage::set_run_stop_reason(db_, entry->id(), storage::StopReason::failed);
      finish_failed(*entry, std::string(kWorkerFaultPrefix) + what);
    } catch (...) {
      // Nothing more can be done for this job; the worker itself must live on.
    }
  }

  void worker_ended() {
    std::lock_guard lock(workers_mutex_);
    --live_workers_;
    workers_done_.notify_all();
  }

  DatabaseHandle db_;
  FrameConfig config_;
  JobStore<Result> store_;
  Body body_;
  platform::WorkQueue<Message> queue_;
  mutable std::mutex jobs_mutex_;
  std::unordered_map<std::string, EntryPtr> jobs_;  // looked up by id only; never iterated into a result
  std::atomic<std::uint64_t> next_job_number_{1};
  mutable std::mutex own_mutex_;
  std::set<std::string> own_jobs_;  // ids of the jobs this process submitted (note_own_job)
  std::mutex workers_mutex_;
  std::condition_variable workers_done_;
  std::size_t live_workers_ = 0;
};

}  // namespace nesting_service::jobs
