// The box job service: submission, the project operations and the worker body.
#include "nesting_service/jobs/box_service.hpp"

#include <unistd.h>

#include <exception>
#include <utility>

#include "nesting_service/external/box_runtime.hpp"
#include "nesting_service/jobs/storable_results.hpp"
#include "nesting_service/storage/admission.hpp"
#include "nesting_service/storage/box_rows.hpp"
#include "nesting_service/storage/job_texts.hpp"
#include "nesting_service/storage/run_contexts.hpp"
#include "packing_box/formats.hpp"
#include "packing_box/memory.hpp"
#include "packing_box/result_size.hpp"
#include "packing_box/validate.hpp"

namespace nesting_service::jobs {

namespace {

JobStore<BoxJobResult> box_store() {
  return {[](const BoxJobResult& result) { return packing_box::write_box_job_result_stored_json(result); },
          [](const DatabaseHandle& db, const std::string& id) -> StorageResult<std::optional<StoredJob<BoxJobResult>>> {
            auto row = storage::load_box_job(db, id);
            if (!row) return std::unexpected(row.error());
            if (!*row) return std::nullopt;
            return StoredJob<BoxJobResult>{std::move((*row)->snapshot), std::move((*row)->result)};
          },
          {},
          [](const DatabaseHandle& db, const std::string& id) {
            return storage::load_job_row_snapshot(db, ProjectFamily::boxes, false, id);
          }};
}

void run_box_job(BoxFrame& frame, QueuedBoxJob& job, const RefinedBoxSolver& solver,
                 const std::optional<storage::TreePackerRuntime>& runtime);

}  // namespace

std::uint64_t box_comparison_seconds(wire::SolveProfile profile) {
  switch (profile) {
    case wire::SolveProfile::quick: return 1;
    case wire::SolveProfile::standard: return 3;
    case wire::SolveProfile::strong: return 5;
  }
  return 1;
}

std::expected<std::shared_ptr<BoxJobService>, std::string> box_service_start(
    DatabaseHandle db, std::size_t worker_count, std::optional<storage::TreePackerRuntime> runtime,
    RefinedBoxSolver solver, std::function<std::chrono::steady_clock::time_point()> clock) {
  FrameConfig config{kBoxFrameRules, worker_count, std::move(clock)};
  const bool available = runtime.has_value();
  // Every worker runs with the one copy the body holds; the runtime is only read.
  auto body = [solver = std::move(solver), runtime = std::move(runtime)](BoxFrame& frame, QueuedBoxJob& job) {
    run_box_job(frame, job, solver, runtime);
  };
  auto frame = BoxFrame::start(std::move(db), std::move(config), box_store(), std::move(body));
  if (!frame) return std::unexpected(frame.error());
  auto service = std::make_shared<BoxJobService>();
  service->frame = std::move(*frame);
  service->tree_packer_available = available;
  return service;
}

ServiceStarter<BoxJobService, std::optional<storage::TreePackerRuntime>> box_service_starter(RefinedBoxSolver solver) {
  return [solver = std::move(solver)](DatabaseHandle db, std::size_t worker_count,
                                      std::optional<storage::TreePackerRuntime> runtime) {
    return box_service_start(std::move(db), worker_count, std::move(runtime), solver);
  };
}

ServiceResult<void> box_service_save_project(BoxJobService& service, const BoxProject& project) {
  const packing_box::Validation report = packing_box::validate_box_project(project);
  if (!report.valid) return std::unexpected(ServiceError::invalid_project(report.errors));
  return storage::to_service(storage::save_box_project_row(service.frame->database(), project, platform::now_unix_ms()));
}

ServiceResult<std::vector<BoxProject>> box_service_list_projects(BoxJobService& service) {
  return storage::to_service(storage::list_box_project_rows(service.frame->database()));
}

ServiceResult<JobSnapshot> box_service_submit(BoxJobService& service, const BoxSubmitRequest& request) {
  BoxFrame& frame = *service.frame;
  const DatabaseHandle& db = frame.database();
  if (auto limit = storage::validate_time_limit_seconds(request.time_limit_seconds); !limit) {
    return std::unexpected(limit.error());
  }
  auto loaded = storage::require_project(storage::load_box_project(db, request.project_id), request.project_id);
  if (!loaded) return std::unexpected(loaded.error());
  // An order past the packing memory allowance fails its job with the solver's text; any other
  // is refused here when its result could not be stored.
  if (auto storable = require_storable_result(db, *loaded, [&] { return packing_box::stored_job_result_bound(*loaded); }); !storable) {
    return std::unexpected(storable.error());
  }

  auto id = frame.unique_job_id([](std::uint64_t ms, std::uint64_t n) {
    return "box-" + std::to_string(::getpid()) + "-" + std::to_string(ms) + "-" + std::to_string(n);
  });
  if (!id) return std::unexpected(ServiceError::from_storage(id.error()));
  JobSnapshot snapshot;
  snapshot.id = std::move(*id);
  snapshot.project_id = request.project_id;
  snapshot.status = JobStatus::queued;
  snapshot.profile = request.profile;
  snapshot.seed = request.seed;
  snapshot.waste_optimization = {nesting_core::WasteObjective::minimum_material, 200, 200};
  snapshot.submitted_at_ms = platform::now_unix_ms();

  platform::JsonValue copy = packing_box::box_project_to_json_value(*loaded);
  QueuedBoxJob job{std::move(*loaded), request.time_limit_seconds, request.compare_tree_packer,
                   frame.make_entry(std::move(snapshot))};
  return frame.submit(job, {.project = std::move(copy),
                            .algorithm = std::string(wire::kRefinedAlgorithm),
                            .time_limit_seconds = request.time_limit_seconds,
                            .queued_event = "Packing queued",
                            .refused_error = std::string(kBoxQueueUnavailable),
                            .prune_at = kBoxPruneThreshold});
}

ServiceResult<JobSnapshot> box_service_cancel(BoxJobService& service, const std::string& id) {
  return service.frame->cancel(id);
}

ServiceResult<JobSnapshot> box_service_get_job(BoxJobService& service, const std::string& id) {
  return service.frame->get_job(id);
}

ServiceResult<std::vector<JobSnapshot>> box_service_list_jobs(BoxJobService& service, const std::string& project_id) {
  const DatabaseHandle& db = service.frame->database();
  if (auto project = storage::require_project(storage::load_box_project(db, project_id), project_id); !project) {
    return std::unexpected(project.error());
  }
  auto recent = storage::list_recent_box_jobs(db, project_id);
  if (!recent) return std::unexpected(ServiceError::from_storage(recent.error()));
  std::vector<JobSnapshot> out;
  out.reserve(recent->size());
  for (const auto& stored : *recent) {
    auto current = box_service_get_job(service, stored.id);
    if (!current) return std::unexpected(current.error());
    out.push_back(std::move(*current));
  }
  return out;
}

ServiceResult<JobEventReceiver> box_service_subscribe(BoxJobService& service, const std::string& id) {
  return service.frame->subscribe(id);
}

ServiceResult<JobWatch> box_service_watch(BoxJobService& service, const std::string& id) {
  return service.frame->watch(id);
}

ServiceResult<std::optional<BoxJobResult>> box_service_get_result(BoxJobService& service, const std::string& id) {
  return service.frame->get_result(id);
}

namespace {

void run_box_job(BoxFrame& frame, QueuedBoxJob& job, const RefinedBoxSolver& solver,
                 const std::optional<storage::TreePackerRuntime>& runtime) {
  BoxJobEntry& entry = *job.entry;
  wire::SolveProfile profile = wire::SolveProfile::quick;
  std::uint64_t seed = 0;
  // The limit counts from here: the saves and the set-up before the solve come out of it.
  const auto job_started = frame.steady_now();
  {
    auto held = entry.snapshot.lock();
    profile = held->profile;
    seed = held->seed;
  }
  // 2. A job cancelled while it waited ends here, without a stop reason or a result.
  if (!frame.mark_running(entry, "Preparing 3D packing")) {
    frame.finish(entry, std::nullopt, false, [](JobSnapshot& s) { s.status = JobStatus::cancelled; },
                 JobEventKind::cancelled, "Cancelled before packing");
    return;
  }

  // 3, 4. The solve, with progress from whichever solver thread reports it.
  BoxProgressCallback progress = [entry_ptr = job.entry, &frame](const PackingProgress& p) {
    frame.report_progress(*entry_ptr, p.decoder_evaluations, p.feasible_evaluations,
                          "Searching valid supported arrangements");
  };
  const auto solve_started = frame.steady_now();
  const JobDeadlines deadlines = job_deadlines(job.time_limit_seconds, job_started, solve_started,
                                               instance_count(job.project.items), ProjectFamily::boxes, false);
  std::optional<std::chrono::nanoseconds> time_limit;
  if (deadlines.solve) time_limit = *deadlines.solve - solve_started;
  const BoxSolveRequest request{profile, seed, {entry.cancel_flag(), std::nullopt}, std::move(progress),
                                {time_limit, false}};
  std::expected<PackingOutput, SolveFailure> outcome = std::unexpected(SolveFailure::failure(std::string(kBoxWorkerPanicked)));
  try {
    outcome = frame.solve(entry, [&] { return solver(job.project, request); });
  } catch (...) {
    outcome = std::unexpected(SolveFailure::failure(std::string(kBoxWorkerPanicked)));
  }

  // 5. Why the run stopped, as the solve left it, stored before the comparison (a cancel set by
  // then is the user's stop, read again under the snapshot lock).
  const bool cut_by_limit = outcome && outcome->time_limit_reached;
  frame.record_stop_reason(entry, solve_stop_reason({entry.cancel_requested(), outcome.has_value(), cut_by_limit},
                                                    deadlines, frame.steady_now()));

  // 6. The optional comparison with the external executable.
  std::optional<packing_box::BoxExternalRun> tree_packer;
  std::optional<std::string> tree_packer_error;
  const bool compared = job.compare_tree_packer && outcome && !entry.cancel_requested();
  if (compared) {
    frame.publish(entry, JobEventKind::progress, "Comparing the optional TreePacker box engine");
    if (!runtime) {
      tree_packer_error = std::string(kBoxTreePackerUnavailable);
    } else {
      auto run = frame.solve(entry, [&] {
        return external::run_treepacker_box(*runtime, job.project, external::BoxRunMode::anytime,
                                            box_comparison_seconds(profile), *entry.cancel_flag());
      });
      if (run) tree_packer = std::move(*run);
      else tree_packer_error = std::move(run.error());
    }
  }

  // 7. The end, decided with the cancel flag read under the snapshot lock.
  if (!outcome) {
    const std::string text = outcome.error().text;
    frame.finish_deciding(entry, std::nullopt, false, [&](JobSnapshot& s, std::optional<BoxJobResult>&) {
      if (entry.cancel_requested()) {
        s.status = JobStatus::cancelled;
        return BoxFrame::Decision{JobEventKind::cancelled, "Packing stopped"};
      }
      s.status = JobStatus::failed;
      s.error = text;
      return BoxFrame::Decision{JobEventKind::failed, "Packing stopped"};
    });
    return;
  }
  // What the completed job says of its layout: a first decode the limit cut, after how many boxes.
  // Taken out of the output, which is then what its stored record reads back as.
  const bool first_layout_cut = std::exchange(outcome->first_layout_cut, false);
  std::optional<std::string> remark =
      first_layout_cut_remark(first_layout_cut, outcome->refined.metrics.packed_items,
                              outcome->refined.metrics.requested_items, CopyNoun::boxes);
  BoxJobResult result{std::move(*outcome), std::move(tree_packer), std::move(tree_packer_error)};
  // The output's flag as the end is expected to find it, so the result written beforehand holds;
  // a cancel that comes meanwhile changes it under the lock.
  result.output.cancelled = entry.cancel_requested();
  frame.finish_deciding(entry, std::move(result), true, [&](JobSnapshot& s, std::optional<BoxJobResult>& slot) {
    const bool cancelled = entry.cancel_requested();
    PackingOutput& output = slot->output;
    s.decoder_evaluations = output.progress.decoder_evaluations;
    s.feasible_evaluations = output.progress.feasible_evaluations;
    s.result_available = true;
    const bool changed = output.cancelled != cancelled;
    output.cancelled = cancelled;
    if (!cancelled) {
      s.status = JobStatus::completed;
      s.remark = std::move(remark);
      return BoxFrame::Decision{JobEventKind::completed, "Packing complete", changed};
    }
    // A cancel that came after the solve (during the comparison) still ends the run as the
    // user's stop: the frame rewrites the stored reason, so it agrees with the status and the
    // output's flag.
    s.status = JobStatus::cancelled;
    return BoxFrame::Decision{JobEventKind::cancelled, "Stopped; best available packing retained", changed};
  });
}

}  // namespace

}  // namespace nesting_service::jobs
