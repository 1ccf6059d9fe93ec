// File: nesting_service/jobs/box_service.hpp
//
// The box job service: "refined" box packing calculations as jobs on the job-service frame
// (threads "box-packing-<i>", at most four; a bounded queue of 32; event channels of 128), their
// submission, the worker that runs the refined box solver, optionally compares its packing with
// the external TreePacker box executable and stores the outcome, and the box project operations.
//
// The refined solver is given to the service as a function (`RefinedBoxSolver`, box_solver.hpp),
// so the service does not depend on which solver library provides it; `baseline_box_solver()` is
// the extreme-point baseline of the box core in that shape.
//
//   auto service = jobs::box_service_start(db, workers, box_runtime, solver);      // at set-up
//   auto snapshot = jobs::box_service_submit(**service, {"order-1", profile, 7, true, 0});
//   auto watch = jobs::box_service_watch(**service, snapshot->id);  // snapshot + later events
//   jobs::box_service_cancel / _get_job / _list_jobs / _get_result / _save_project / ...
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nesting_service/jobs/box_solver.hpp"
#include "nesting_service/jobs/frame.hpp"
#include "nesting_service/jobs/time_limits.hpp"
#include "nesting_service/storage/runtime_configuration.hpp"
#include "packing_box/model.hpp"

namespace nesting_service::jobs {

using packing_box::BoxJobResult;

inline constexpr std::size_t kBoxQueueCapacity = 32;
inline constexpr std::size_t kBoxEventCapacity = 128;
inline constexpr std::size_t kBoxMaxWorkers = 4;
// A submission that finds this many jobs in memory first drops the finished ones.
inline constexpr std::size_t kBoxPruneThreshold = 64;
inline constexpr std::string_view kBoxQueueUnavailable = "Packing queue unavailable";
inline constexpr std::string_view kBoxInterrupted = "Packing interrupted by service restart";
inline constexpr std::string_view kBoxWorkerPanicked = "Packing worker panicked";
inline constexpr std::string_view kBoxTreePackerUnavailable = "TreePacker box is not available on this installation";
inline constexpr std::string_view kBoxPersistenceError = "packing persistence error: ";

// What the box worker does otherwise than the frame's default: its saves come before their
// events and report a failure, a job cancelled while it waited is never marked running, progress
// is announced only, and the stop reason is stored under the entry's lock before the comparison,
// then rewritten to the user's stop by a cancel during it.
inline constexpr WorkerRules kBoxWorkerRules{.save_before_event = true,
                                             .report_failed_saves = true,
                                             .start_refused_after_cancel = true,
                                             .store_progress = false,
                                             .stop_reason = StopReasonWriting::under_lock,
                                             .late_cancel_rewrites_stop_reason = true};

// The box service's frame: a cancel is stored before its event, a failed final save is reported
// and the job kept in memory, and a stored job left unfinished by an earlier process is failed.
inline constexpr FrameRules kBoxFrameRules{.family = ProjectFamily::boxes,
                                           .thread_prefix = "box-packing-",
                                           .max_workers = kBoxMaxWorkers,
                                           .queue_capacity = kBoxQueueCapacity,
                                           .event_capacity = kBoxEventCapacity,
                                           .start_failure = "packing worker should start",
                                           .cancel_message = "Cancellation requested",
                                           .cancel_saving = CancelSaving::save_then_publish,
                                           .final_save_failure = FinalSaveFailure::report_and_keep,
                                           .orphan_error = kBoxInterrupted,
                                           .persistence_error_prefix = kBoxPersistenceError,
                                           .worker = kBoxWorkerRules};

// jobs::BoxSubmitRequest: what "submit_box_job" asks for.
struct BoxSubmitRequest {
  std::string project_id;
  wire::SolveProfile profile = wire::SolveProfile::quick;
  std::uint64_t seed = 0;
  bool compare_tree_packer = false;
  std::uint64_t time_limit_seconds = 0;  // 0: no time limit
};

using BoxJobEntry = JobEntry<BoxJobResult>;

// jobs::QueuedBoxJob: one message of the box queue.
struct QueuedBoxJob {
  BoxProject project;  // as loaded at submission
  std::uint64_t time_limit_seconds = 0;
  bool compare_tree_packer = false;
  std::shared_ptr<BoxJobEntry> entry;
};

using BoxFrame = JobFrame<BoxJobResult, QueuedBoxJob>;

// jobs::BoxJobService: created once by the set-up; destroying it closes its queue (the
// application never does; its workers live as long as the process).
struct BoxJobService {
  std::shared_ptr<BoxFrame> frame;
  bool tree_packer_available = false;

  BoxJobService() = default;
  BoxJobService(const BoxJobService&) = delete;
  BoxJobService& operator=(const BoxJobService&) = delete;
  ~BoxJobService() {
    if (frame) frame->close_queue();
  }
  [[nodiscard]] std::size_t worker_count() const { return frame->worker_count(); }
};

// Starts 1 (n = 0) or min(n, 4) threads "box-packing-<i>", each with its own copy of the box
// runtime. The error is "packing worker should start" with the system's reason.
[[nodiscard]] std::expected<std::shared_ptr<BoxJobService>, std::string> box_service_start(
    DatabaseHandle db, std::size_t worker_count, std::optional<storage::TreePackerRuntime> runtime,
    RefinedBoxSolver solver, std::function<std::chrono::steady_clock::time_point()> clock = {});

// The set-up's starter of the box service with this solver; it receives the verified box
// runtime, if any.
[[nodiscard]] ServiceStarter<BoxJobService, std::optional<storage::TreePackerRuntime>> box_service_starter(
    RefinedBoxSolver solver = baseline_box_solver());

// Validates and stores the order (InvalidProject with every problem).
[[nodiscard]] ServiceResult<void> box_service_save_project(BoxJobService& service, const BoxProject& project);
[[nodiscard]] ServiceResult<std::vector<BoxProject>> box_service_list_projects(BoxJobService& service);
// Stores and queues one calculation; the snapshot returned is "queued".
[[nodiscard]] ServiceResult<JobSnapshot> box_service_submit(BoxJobService& service, const BoxSubmitRequest& request);
[[nodiscard]] ServiceResult<JobSnapshot> box_service_cancel(BoxJobService& service, const std::string& id);
[[nodiscard]] ServiceResult<JobSnapshot> box_service_get_job(BoxJobService& service, const std::string& id);
// The project's 32 newest jobs, each as get_job answers it.
[[nodiscard]] ServiceResult<std::vector<JobSnapshot>> box_service_list_jobs(BoxJobService& service,
                                                                           const std::string& project_id);
[[nodiscard]] ServiceResult<JobEventReceiver> box_service_subscribe(BoxJobService& service, const std::string& id);
// The snapshot and a receiver of every later event, with no event falling between the two.
[[nodiscard]] ServiceResult<JobWatch> box_service_watch(BoxJobService& service, const std::string& id);
// The job's result; none while it has none.
[[nodiscard]] ServiceResult<std::optional<BoxJobResult>> box_service_get_result(BoxJobService& service,
                                                                               const std::string& id);

// The comparison's time limit: 2 × p + 1 seconds for profile index p (quick 0, standard 1, strong 2).
[[nodiscard]] std::uint64_t box_comparison_seconds(wire::SolveProfile profile);

}  // namespace nesting_service::jobs
