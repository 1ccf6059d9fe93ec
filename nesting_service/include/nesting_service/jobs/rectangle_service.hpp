// File: nesting_service/jobs/rectangle_service.hpp
//
// The rectangle job service: "refined" rectangle calculations as jobs on the job-service frame
// (threads "nesting-solver-<i>", an unbounded queue, event channels of 256), their submission
// with the stock generated from selected inventory remnants, the worker that runs the solve and
// stores its outcome, and the result and inventory operations of the command layer.
//
// For the command layer (every call runs on the caller's thread and returns at once):
//   auto service = jobs::rectangle_service_start(db, workers, native_runtime, solver);  // once, at set-up
//   auto snapshot = jobs::rectangle_service_submit(**service, request);           // "submit_job"
//   auto watch = jobs::rectangle_service_watch(**service, id);                   // "watch_job":
//       // reply with watch->snapshot, then forward watch->events until `closed` (the channel
//       // closes after the terminal event; `lagged` reports events lost by a slow reader)
//   jobs::rectangle_service_cancel / _get_job / _subscribe / _get_result / ...
// Errors are ServiceError values; service_error_display() gives the text to show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nesting_core/model/job_result.hpp"
#include "nesting_core/model/project.hpp"
#include "nesting_service/jobs/frame.hpp"
#include "nesting_service/jobs/time_limits.hpp"
#include "nesting_service/jobs/rectangle_solver.hpp"
#include "nesting_service/storage/admission.hpp"
#include "nesting_service/wire/remnant.hpp"

namespace nesting_service::jobs {

using nesting_core::NestingProjectWire;
using nesting_core::SolveJobResult;

// The rectangle service's frame: the defaults, its workers' rules among them.
inline constexpr FrameRules kRectangleFrameRules{.family = ProjectFamily::rectangles,
                                                 .thread_prefix = "nesting-solver-",
                                                 .start_failure = "dedicated nesting solver worker should start",
                                                 .cancel_saving = CancelSaving::publish_then_report};

// jobs::RectangleSubmitRequest: what "submit_job" asks for.
struct RectangleSubmitRequest {
  std::string project_id;
  wire::SolveProfile profile = wire::SolveProfile::quick;
  std::uint64_t seed = 0;
  std::vector<std::string> remnant_ids;  // in the user's order
  nesting_core::WasteOptimization waste_optimization;
  std::uint64_t time_limit_seconds = 0;  // 0: no time limit
};

using RectangleJobEntry = JobEntry<SolveJobResult>;

// jobs::QueuedRectangleJob: one message of the rectangle queue.
struct QueuedRectangleJob {
  NestingProjectWire project;  // as validated, with the remnant stock appended
  std::optional<storage::AdmissionPermit> permit;
  std::shared_ptr<RectangleJobEntry> entry;
  std::uint64_t time_limit_seconds = 0;
  std::shared_ptr<const NativeGeometryRuntime> native_geometry_runtime;
};

using RectangleFrame = JobFrame<SolveJobResult, QueuedRectangleJob>;

// jobs::RectangleJobService: created once by the set-up; destroying it closes its queue (the
// application never does; its workers live as long as the process).
struct RectangleJobService {
  std::optional<storage::AdmissionHandle> admission;  // the application has none
  std::shared_ptr<RectangleFrame> frame;
  std::shared_ptr<const NativeGeometryRuntime> native_geometry_runtime;

  RectangleJobService() = default;
  RectangleJobService(const RectangleJobService&) = delete;
  RectangleJobService& operator=(const RectangleJobService&) = delete;
  ~RectangleJobService() {
    if (frame) frame->close_queue();
  }
  [[nodiscard]] std::size_t worker_count() const { return frame->worker_count(); }
};

// Starts max(1, worker_count) threads "nesting-solver-<i>" that run `solver`. The error is
// "dedicated nesting solver worker should start" with the system's reason. `clock` is the
// monotonic clock of the jobs' time limits (none: std::chrono::steady_clock).
[[nodiscard]] std::expected<std::shared_ptr<RectangleJobService>, std::string> rectangle_service_start(
    DatabaseHandle db, std::size_t worker_count, std::shared_ptr<const NativeGeometryRuntime> native_geometry_runtime,
    RectangleSolver solver, std::optional<storage::AdmissionHandle> admission = {},
    std::function<std::chrono::steady_clock::time_point()> clock = {});

// The set-up's starter of the rectangle service with this solver; it receives the native geometry
// runtime that the set-up prepared (null when it could not).
[[nodiscard]] ServiceStarter<RectangleJobService, std::shared_ptr<const NativeGeometryRuntime>>
rectangle_service_starter(RectangleSolver solver = baseline_rectangle_solver());

// Checks, stores and queues one calculation; the snapshot returned is "queued".
[[nodiscard]] ServiceResult<JobSnapshot> rectangle_service_submit(RectangleJobService& service,
                                                                  const RectangleSubmitRequest& request);

[[nodiscard]] ServiceResult<JobSnapshot> rectangle_service_cancel(RectangleJobService& service, const std::string& id);
[[nodiscard]] ServiceResult<JobSnapshot> rectangle_service_get_job(RectangleJobService& service, const std::string& id);
// A receiver of the job's events from now on; for a finished job it is closed at once.
[[nodiscard]] ServiceResult<JobEventReceiver> rectangle_service_subscribe(RectangleJobService& service,
                                                                          const std::string& id);
// The snapshot and a receiver of every later event, with no event falling between the two.
[[nodiscard]] ServiceResult<JobWatch> rectangle_service_watch(RectangleJobService& service, const std::string& id);
[[nodiscard]] ServiceResult<std::optional<SolveJobResult>> rectangle_service_get_result(RectangleJobService& service,
                                                                                       const std::string& id);
// Reserves (true) or releases (false) the remnants that the completed job's layout uses.
[[nodiscard]] ServiceResult<SolveJobResult> rectangle_service_set_inventory_reservation(RectangleJobService& service,
                                                                                       const std::string& id,
                                                                                       bool reserve);
[[nodiscard]] ServiceResult<std::vector<wire::Remnant>> rectangle_service_list_remnants(RectangleJobService& service);
[[nodiscard]] ServiceResult<void> rectangle_service_save_project(RectangleJobService& service,
                                                                 const NestingProjectWire& project);
[[nodiscard]] ServiceResult<void> rectangle_service_save_remnant(RectangleJobService& service,
                                                                 const wire::Remnant& remnant);

// The job result of a solve output: the output's layouts and figures, the snapshot's profile
// and seed, and one consumed-remnant entry per source remnant of the refined layout's sheets.
[[nodiscard]] SolveJobResult rectangle_job_result(RectangleSolveOutput output, const JobSnapshot& snapshot);

}  // namespace nesting_service::jobs
