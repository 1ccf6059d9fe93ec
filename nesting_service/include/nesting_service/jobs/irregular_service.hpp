// File: nesting_service/jobs/irregular_service.hpp
//
// The polygon job service: "refined" polygon calculations as jobs on the job-service frame
// (threads "irregular-nesting-solver-<i>", an unbounded queue, event channels of 256), their
// submission, the worker that looks for a stored layout that still validates, runs the solve
// and stores its outcome, and the project and result operations of the command layer.
//
// For the command layer (every call runs on the caller's thread and returns at once):
//   auto service = jobs::irregular_service_start(db, workers, runtime, solver);   // once, at set-up
//   auto snapshot = jobs::irregular_service_submit(**service, {id, profile, seed, 0});
//   auto watch = jobs::irregular_service_watch(**service, job_id);   // snapshot + later events
//   jobs::irregular_service_cancel / _get_job / _subscribe / _get_result / _get_project / ...
// Errors are ServiceError values; service_error_display() gives the text to show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "nesting_irregular/model/job_result.hpp"
#include "nesting_irregular/model/order.hpp"
#include "nesting_service/jobs/frame.hpp"
#include "nesting_service/jobs/time_limits.hpp"
#include "nesting_service/jobs/irregular_solver.hpp"
#include "nesting_service/storage/admission.hpp"
#include "nesting_service/storage/runtime_configuration.hpp"

namespace nesting_service::jobs {

// The polygon service's frame: a cancel's failed save is dropped, and so is a failed final save,
// the job ending as it would, answered from memory, so a layout found is never lost to it. Its
// workers keep the default rules.
inline constexpr FrameRules kIrregularFrameRules{.family = ProjectFamily::polygons,
                                                 .thread_prefix = "irregular-nesting-solver-",
                                                 .start_failure = "dedicated irregular nesting worker should start",
                                                 .cancel_saving = CancelSaving::publish_then_ignore,
                                                 .final_save_failure = FinalSaveFailure::drop_and_keep};

// jobs::IrregularSubmitRequest: what "submit_irregular_job" asks for.
struct IrregularSubmitRequest {
  std::string project_id;
  wire::SolveProfile profile = wire::SolveProfile::quick;
  std::uint64_t seed = 0;
  std::uint64_t time_limit_seconds = 0;  // 0: no time limit
};

using IrregularJobEntry = JobEntry<IrregularSolveJobResult>;

// jobs::QueuedIrregularJob: one message of the polygon queue.
struct QueuedIrregularJob {
  IrregularNestingProject project;  // as loaded at submission
  std::optional<storage::AdmissionPermit> permit;
  std::shared_ptr<IrregularJobEntry> entry;
  std::uint64_t time_limit_seconds = 0;  // 0: no time limit
};

using IrregularFrame = JobFrame<IrregularSolveJobResult, QueuedIrregularJob>;

// jobs::IrregularTreePackerTaskFactory: builds a job's side task from the worker's runtime copy,
// the job's slot, its seed and its profile (the external runner's binding).
using IrregularTreePackerTaskFactory = std::function<IrregularTreePackerTask(
    const storage::TreePackerRuntime& runtime, std::shared_ptr<TreePackerSlot> slot, std::uint64_t seed,
    nesting_irregular::SolveProfile profile)>;

// Orders with at least this many part instances are offered the TreePacker side task.
inline constexpr std::size_t kTreePackerSideTaskInstances = 25;
// Stored results tried as the incumbent, most recently written first.
inline constexpr std::int64_t kIncumbentCandidates = 16;

// jobs::IrregularServiceOptions: what the set-up decides besides the database and the workers.
struct IrregularServiceOptions {
  std::optional<storage::TreePackerRuntime> tree_packer_runtime;  // the verified polygon executable
  IrregularSolver solver = baseline_irregular_solver();
  // None: no side task is ever offered, whatever the runtime.
  IrregularTreePackerTaskFactory tree_packer_task;
  std::optional<storage::AdmissionHandle> admission;  // the application has none
  // The monotonic clock of the jobs' time limits; none: std::chrono::steady_clock.
  std::function<std::chrono::steady_clock::time_point()> clock;
};

// jobs::IrregularJobService: created once by the set-up; destroying it closes its queue (the
// application never does; its workers live as long as the process).
struct IrregularJobService {
  std::optional<storage::AdmissionHandle> admission;
  std::shared_ptr<IrregularFrame> frame;
  std::optional<storage::TreePackerRuntime> tree_packer_runtime;

  IrregularJobService() = default;
  IrregularJobService(const IrregularJobService&) = delete;
  IrregularJobService& operator=(const IrregularJobService&) = delete;
  ~IrregularJobService() {
    if (frame) frame->close_queue();
  }
  [[nodiscard]] std::size_t worker_count() const { return frame->worker_count(); }
};

// Starts max(1, worker_count) threads "irregular-nesting-solver-<i>". The error is
// "dedicated irregular nesting worker should start" with the system's reason.
[[nodiscard]] std::expected<std::shared_ptr<IrregularJobService>, std::string> irregular_service_start(
    DatabaseHandle db, std::size_t worker_count, IrregularServiceOptions options = {});

// The set-up's starter of the polygon service with this solver and, as the family's extra, its
// side-task binding; it receives the verified polygon runtime, if any.
[[nodiscard]] ServiceStarter<IrregularJobService, std::optional<storage::TreePackerRuntime>>
irregular_service_starter(IrregularSolver solver = baseline_irregular_solver(),
                          IrregularTreePackerTaskFactory tree_packer_task = {});

// Checks the time limit, loads the stored order, stores and queues the job; the snapshot
// returned is "queued". The order is not validated here: only validated orders are stored.
[[nodiscard]] ServiceResult<JobSnapshot> irregular_service_submit(IrregularJobService& service,
                                                                  const IrregularSubmitRequest& request);

[[nodiscard]] ServiceResult<JobSnapshot> irregular_service_cancel(IrregularJobService& service, const std::string& id);
[[nodiscard]] ServiceResult<JobSnapshot> irregular_service_get_job(IrregularJobService& service, const std::string& id);
[[nodiscard]] ServiceResult<JobEventReceiver> irregular_service_subscribe(IrregularJobService& service,
                                                                          const std::string& id);
[[nodiscard]] ServiceResult<JobWatch> irregular_service_watch(IrregularJobService& service, const std::string& id);
[[nodiscard]] ServiceResult<std::optional<IrregularSolveJobResult>> irregular_service_get_result(
    IrregularJobService& service, const std::string& id);
[[nodiscard]] ServiceResult<IrregularNestingProject> irregular_service_get_project(IrregularJobService& service,
                                                                                  const std::string& project_id);

// jobs::ProjectSaveMode: whether a save may replace a stored order of the same id.
enum class ProjectSaveMode {
  create_or_replace,  // the stored order of that id, if any, is replaced
  create_only,        // a stored order of that id refuses the save ("project <id> already exists")
};

// Validates the order (every problem of the report, in order, as InvalidProject) and stores it
// exactly as received.
[[nodiscard]] ServiceResult<void> irregular_service_save_project(
    IrregularJobService& service, const IrregularNestingProject& project,
    ProjectSaveMode mode = ProjectSaveMode::create_or_replace);

// The stored result of a cancelled job that an earlier layout stands in for: the incumbent's
// layout and fresh analysis as both layouts, `decoder` marked "reused_validated_incumbent+",
// every counter 0, no TreePacker run, "best_known", `external_seed_used` set, cancelled.
[[nodiscard]] IrregularSolveJobResult reuse_validated_incumbent(const IrregularSolveJobResult& incumbent,
                                                                wire::SolveProfile profile, std::uint64_t seed);

// The job result of a solve output (the TreePacker run and error from the job's slot).
[[nodiscard]] IrregularSolveJobResult irregular_job_result(IrregularSolveOutput output, wire::SolveProfile profile,
                                                           std::uint64_t seed, std::uint64_t refined_runtime_ms,
                                                           std::optional<IrregularTreePackerRun> tree_packer,
                                                           std::optional<std::string> tree_packer_error,
                                                           bool cancelled);

// The progress message of a search's counters.
[[nodiscard]] std::string irregular_progress_message(const IrregularSearchDiagnostics& d);
// What a completed job's message adds when native searches ended at their byte budget.
[[nodiscard]] std::string irregular_memory_budget_text(const IrregularSearchDiagnostics& d);

}  // namespace nesting_service::jobs
