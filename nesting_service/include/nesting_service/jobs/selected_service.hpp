// File: nesting_service/jobs/selected_service.hpp
//
// Selected-algorithm jobs: exactly one chosen algorithm (a rectangle decoder, the polygon or box
// baseline, or the family's external TreePacker executable) for a saved order of any workspace,
// as jobs on the job-service frame (threads
// "selected-solver-<i>", at most 4, a queue of 32 waiting jobs, event channels of 128), and the
// SVG drawing of a stored result.
//
//   auto service = jobs::selected_service_start(db, workers, config);        // once, at set-up
//   auto snapshot = jobs::selected_service_submit(**service, request);       // "submit_selected_job"
//   auto run = jobs::selected_service_get_result(**service, id);             // "get_selected_result"
//   auto svg = jobs::export_selected_svg_document(**service, id);            // "export_selected_svg"
//
// A job publishes exactly two events: "started" and then "completed", "cancelled" or "failed".
// Finished jobs leave memory once their final state is stored; they are answered from storage.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nesting_service/jobs/frame.hpp"
#include "nesting_service/jobs/time_limits.hpp"
#include "nesting_service/storage/runtime_configuration.hpp"
#include "nesting_service/wire/requests.hpp"
#include "packing_box/decoder.hpp"

namespace nesting_core {
struct NestingProjectWire;
}
namespace nesting_irregular {
struct IrregularNestingProject;
}

namespace nesting_service::jobs {

using wire::SelectedAlgorithm;
using wire::SelectedRun;
using wire::SelectedSolveRequest;

inline constexpr std::size_t kSelectedQueueCapacity = 32;
inline constexpr std::size_t kSelectedEventCapacity = 128;
inline constexpr std::size_t kSelectedMaxWorkers = 4;
inline constexpr std::size_t kSelectedWorkerStack = 2u * 1024u * 1024u;

inline constexpr std::string_view kUnsupportedAlgorithm = "Algorithm does not support this problem family";
inline constexpr std::string_view kTreePackerUnavailableForFamily = "TreePacker is unavailable for this family";
inline constexpr std::string_view kTreePackerUnavailable = "TreePacker unavailable";
inline constexpr std::string_view kQueueUnavailable = kSolverQueueUnavailable;
inline constexpr std::string_view kSolverCancelled = "Solver cancelled";
inline constexpr std::string_view kSolverPanicked = "Selected solver panicked";
inline constexpr std::string_view kResultNotReady = "Result is not ready";

// What the selected worker does otherwise than the frame's default: its running mark is stored
// before its event, and its stop reason is stored at once, holding no lock of the job.
inline constexpr WorkerRules kSelectedWorkerRules{.save_before_event = true,
                                                  .stop_reason = StopReasonWriting::at_once};

// The selected service's frame: rows in selected_jobs (the rectangle family stands for a job of
// any family), a cancel stored before its event, a failed final save shown failed with the result
// kept, and a stored job left unfinished by an earlier process failed.
inline constexpr FrameRules kSelectedFrameRules{.family = ProjectFamily::rectangles,
                                                .selected = true,
                                                .thread_prefix = "selected-solver-",
                                                .max_workers = kSelectedMaxWorkers,
                                                .stack_bytes = kSelectedWorkerStack,
                                                .queue_capacity = kSelectedQueueCapacity,
                                                .event_capacity = kSelectedEventCapacity,
                                                .start_failure = "selected solver worker should start",
                                                .cancel_message = "Cancellation requested",
                                                .cancel_saving = CancelSaving::save_then_publish,
                                                .final_save_failure = FinalSaveFailure::keep_result,
                                                .orphan_error = "Selected solver interrupted by service restart",
                                                .worker = kSelectedWorkerRules};

// jobs::SelectedServiceConfig: what the set-up found for the selected-algorithm service.
struct SelectedServiceConfig {
  std::filesystem::path work_dir;                                 // data directory / "selected-solvers"
  std::optional<storage::TreePackerRuntime> box_runtime;          // a copy of the box service's
  std::optional<storage::TreePackerRuntime> polygon_runtime;      // a copy of the polygon service's
  std::optional<std::filesystem::path> rectangle_executable;      // as resolution returned it
};

using SelectedJobEntry = JobEntry<SelectedRun>;

// jobs::SelectedJobMessage: one waiting job.
struct SelectedJobMessage {
  std::string project_id;
  std::uint64_t time_limit_seconds = 0;  // 0: no limit
  std::uint64_t seed = 0;
  ProjectFamily family = ProjectFamily::rectangles;
  wire::SolveProfile profile = wire::SolveProfile::quick;
  SelectedAlgorithm algorithm = SelectedAlgorithm::maxrects_bssf;
  platform::JsonValue project;  // the order in its family's format
  std::shared_ptr<SelectedJobEntry> entry;
  // A rectangle order as the submission loaded and checked it, so the run does not read it again
  // from `project` (a million parts take well over a second, which no cancel reaches); none: it
  // is read from `project`.
  std::shared_ptr<const nesting_core::NestingProjectWire> rectangle_order;
};

using SelectedFrame = JobFrame<SelectedRun, SelectedJobMessage>;

// jobs::SelectedJobService: created once by the set-up; destroying it closes its queue.
struct SelectedJobService {
  std::shared_ptr<SelectedFrame> frame;
  SelectedServiceConfig config;
  // The manifest the rectangle executable is verified against; none: the process's own.
  std::optional<storage::RuntimeManifest> manifest;

  SelectedJobService() = default;
  SelectedJobService(const SelectedJobService&) = delete;
  SelectedJobService& operator=(const SelectedJobService&) = delete;
  ~SelectedJobService() {
    if (frame) frame->close_queue();
  }
  [[nodiscard]] std::size_t worker_count() const { return frame->worker_count(); }
};

// 1 worker for 0, else min(worker_count, 4). The error starts with "selected solver worker".
// `clock` is the monotonic clock of the jobs' time limits (none: std::chrono::steady_clock).
[[nodiscard]] std::expected<std::shared_ptr<SelectedJobService>, std::string> selected_service_start(
    DatabaseHandle db, std::size_t worker_count, const SelectedServiceConfig& config,
    std::optional<storage::RuntimeManifest> manifest = std::nullopt,
    std::function<std::chrono::steady_clock::time_point()> clock = {});

// The set-up's starter of this service (the process's trusted manifest). The shared rectangle
// runner's builder is check_treepacker_runtime_with_geometry (external/rectangle_runtime.hpp).
[[nodiscard]] ServiceStarter<SelectedJobService, const SelectedServiceConfig&> selected_service_starter();

// The program of the box baseline: the identity program with rule 3, the copies by box volume
// (largest first, stable), the container types by cost, then volume, then position.
[[nodiscard]] packing_box::PackingProgram box_baseline_program(const packing_box::BoxProject& project);

// The most bytes the stored run of a selected job running `algorithm` on `project` can take
// (saturating), counted before anything runs: the run's header, `order` (the order's value, which
// the run keeps whole), the family's layout as a value tree with its analysis, and for
// "tree_packer" the run's record, where the polygon and box runs keep their layout (and analysis)
// once more. The submission refuses an order whose count passes what one stored value may hold.
[[nodiscard]] std::uint64_t selected_run_bound(SelectedAlgorithm algorithm,
                                               const nesting_core::NestingProjectWire& project,
                                               const platform::JsonValue& order);
[[nodiscard]] std::uint64_t selected_run_bound(SelectedAlgorithm algorithm,
                                               const nesting_irregular::IrregularNestingProject& project,
                                               const platform::JsonValue& order);
[[nodiscard]] std::uint64_t selected_run_bound(SelectedAlgorithm algorithm, const packing_box::BoxProject& project,
                                               const platform::JsonValue& order);

// Whether `family` runs `algorithm` as a selected job.
[[nodiscard]] bool selected_family_accepts(ProjectFamily family, SelectedAlgorithm algorithm);

[[nodiscard]] ServiceResult<JobSnapshot> selected_service_submit(SelectedJobService& service,
                                                                 SelectedSolveRequest request);
[[nodiscard]] ServiceResult<JobSnapshot> selected_service_cancel(SelectedJobService& service, const std::string& id);
[[nodiscard]] ServiceResult<JobSnapshot> selected_service_get_job(SelectedJobService& service, const std::string& id);
// The 32 most recently updated jobs of the family's project, each as get_job answers it.
[[nodiscard]] ServiceResult<std::vector<JobSnapshot>> selected_service_list_jobs(SelectedJobService& service,
                                                                                ProjectFamily family,
                                                                                const std::string& project_id);
[[nodiscard]] ServiceResult<JobEventReceiver> selected_service_subscribe(SelectedJobService& service,
                                                                         const std::string& id);
[[nodiscard]] ServiceResult<JobWatch> selected_service_watch(SelectedJobService& service, const std::string& id);
[[nodiscard]] ServiceResult<std::optional<SelectedRun>> selected_service_get_result(SelectedJobService& service,
                                                                                   const std::string& id);

// The stored result drawn as SVG, checked against the order copy stored with it.
[[nodiscard]] std::expected<std::string, std::string> export_selected_svg_document(SelectedJobService& service,
                                                                                  const std::string& id);

}  // namespace nesting_service::jobs
