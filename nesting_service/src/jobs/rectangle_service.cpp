// The rectangle job service: submission, the worker body and the result and inventory operations.
#include "nesting_service/jobs/rectangle_service.hpp"

#include <chrono>
#include <map>
#include <set>

#include "nesting_core/model/formats.hpp"
#include "nesting_core/result_size.hpp"
#include "nesting_core/validate.hpp"
#include "nesting_service/jobs/storable_results.hpp"
#include "nesting_service/storage/job_rows.hpp"
#include "nesting_service/storage/job_texts.hpp"
#include "nesting_service/storage/project_rows.hpp"
#include "nesting_service/storage/remnants.hpp"
#include "nesting_service/storage/run_contexts.hpp"
#include "platform/json_enum.hpp"
#include "platform/saturating.hpp"

namespace nesting_service::jobs {

namespace {


// The members are filled by position: the writer of a result's stored text, the loader of a job
// with its result, one left empty, and the loader of the snapshot alone.
JobStore<SolveJobResult> rectangle_store() {
  return {[](const SolveJobResult& result) { return nesting_core::write_solve_job_result_stored_json(result); },
          [](const DatabaseHandle& db,
             const std::string& id) -> StorageResult<std::optional<StoredJob<SolveJobResult>>> {
            auto row = storage::load_rectangle_job(db, id);
            // A storage failure and an absent row are kept apart: the first is an error, the
            // second a successful answer holding nothing.
            if (!row) return std::unexpected(row.error());
            if (!*row) return std::nullopt;
            return StoredJob<SolveJobResult>{std::move((*row)->snapshot), std::move((*row)->result)};
          },
          {},
          [](const DatabaseHandle& db, const std::string& id) {
            return storage::load_job_row_snapshot(db, ProjectFamily::rectangles, false, id);
          }};
}

// Declared ahead because the worker body built in rectangle_service_start calls it, while its
// definition comes at the end.
void run_rectangle_job(RectangleFrame& frame, QueuedRectangleJob& job, const RectangleSolver& solver);

}  // namespace

// Takes the solver's output by value so the layouts can be moved, not copied. Everything read from
// the refined layout, its project id and its sheets, has to be read before that layout is moved
// near the end.
SolveJobResult rectangle_job_result(RectangleSolveOutput output, const JobSnapshot& snapshot) {
  SolveJobResult r;
  r.project_id = output.refined.project_id;
  r.profile = snapshot.profile;
  r.seed = snapshot.seed;
  r.decoder_evaluations = output.decoder_evaluations;
  r.feasible_evaluations = output.feasible_evaluations;
  r.adapter_diagnostics = output.adapter_diagnostics;
  r.external_oracle_evidence = std::move(output.external_oracle_evidence);
  r.optimality = output.optimality;
  r.waste_optimization = output.waste_optimization;
  r.baseline_reusable_waste = output.baseline_reusable_waste;
  r.refined_reusable_waste = output.refined_reusable_waste;
  r.cancelled = output.cancelled;
  // Solving reserves nothing; the flag changes only through
  // rectangle_service_set_inventory_reservation.
  r.inventory_reserved = false;
  std::map<std::string, std::uint32_t> used;  // ordered by remnant id, bytewise
  // Counts one per sheet cut from a remnant and skips sheets of ordinary stock. Sheets from "b",
  // "a", none and "b" give a with 1 and b with 2, in that order.
  for (const auto& sheet : output.refined.sheets) {
    if (sheet.source_remnant_id) {
      auto& n = used[*sheet.source_remnant_id];
      n = platform::sat_add<std::uint32_t>(n, 1);
    }
  }
  for (auto& [id, quantity] : used) r.consumed_remnants.push_back({id, quantity});
  r.baselines = std::move(output.baselines);
  r.baseline = std::move(output.baseline);
  r.refined = std::move(output.refined);
  return r;
}

std::expected<std::shared_ptr<RectangleJobService>, std::string> rectangle_service_start(
    DatabaseHandle db, std::size_t worker_count, std::shared_ptr<const NativeGeometryRuntime> native_geometry_runtime,
    RectangleSolver solver, std::optional<storage::AdmissionHandle> admission,
    std::function<std::chrono::steady_clock::time_point()> clock) {
  FrameConfig config{kRectangleFrameRules, worker_count, std::move(clock)};
  // The closure owns the solver and is handed to the frame, so the solver lives as long as the
  // body that calls it.
  auto body = [solver = std::move(solver)](RectangleFrame& frame, QueuedRectangleJob& job) {
    run_rectangle_job(frame, job, solver);
  };
  auto frame = RectangleFrame::start(std::move(db), std::move(config), rectangle_store(), std::move(body));
  if (!frame) return std::unexpected(frame.error());
  // The service is made only once the frame has started, and is returned with all its fields set,
  // so a caller cannot submit to a half-filled one.
  auto service = std::make_shared<RectangleJobService>();
  service->admission = std::move(admission);
  service->frame = std::move(*frame);
  service->native_geometry_runtime = std::move(native_geometry_runtime);
  return service;
}

ServiceStarter<RectangleJobService, std::shared_ptr<const NativeGeometryRuntime>> rectangle_service_starter(
    RectangleSolver solver) {
  // Each call passes a copy of the captured solver, so one starter can start several services.
  // Admission and clock are left to their default arguments.
  return [solver = std::move(solver)](DatabaseHandle db, std::size_t workers,
                                      std::shared_ptr<const NativeGeometryRuntime> native)
             -> std::expected<std::shared_ptr<RectangleJobService>, std::string> {
    return rectangle_service_start(std::move(db), workers, std::move(native), solver);
  };
}

// Turns a stored project and the selected remnants into a queued job. The remnants are added as
// stock to a local copy of the project, which the job then carries; the stored project is not
// changed. Every refusal happens before the frame is asked to queue anything.
ServiceResult<JobSnapshot> rectangle_service_submit(RectangleJobService& service,
                                                    const RectangleSubmitRequest& request) {
  RectangleFrame& frame = *service.frame;
  const DatabaseHandle& db = frame.database();
  if (auto limit = storage::validate_time_limit_seconds(request.time_limit_seconds); !limit) {
    return std::unexpected(limit.error());
  }
  auto loaded = storage::require_project(storage::load_rectangle_project(db, request.project_id), request.project_id);
  if (!loaded) return std::unexpected(loaded.error());
  NestingProjectWire project = std::move(*loaded);

  auto available = storage::list_remnants_with_availability(db);
  if (!available) return std::unexpected(ServiceError::from_storage(available.error()));
  // The map points into the loaded list, so that list must stay alive and unmodified while
  // remnants are being looked up.
  std::map<std::string, const wire::Remnant*> by_id;
  for (const auto& r : *available) by_id.emplace(r.id, &r);
  std::set<std::string> seen;
  for (const std::string& id : request.remnant_ids) {
    // Insertion reports false for an id already seen, so selecting "r1" twice is refused and its
    // quantity cannot enter the stock twice.
    if (!seen.insert(id).second) {
      return std::unexpected(ServiceError::invalid_project({"remnant " + id + " was selected more than once"}));
    }
    auto it = by_id.find(id);
    if (it == by_id.end()) {
      return std::unexpected(ServiceError::invalid_project({"selected remnant does not exist: " + id}));
    }
    // Remnant "r1" becomes stock "remnant:r1". If the project already has a sheet type of that id,
    // the submission is refused, since two types under one id could not be told apart.
    const std::string stock_id = "remnant:" + id;
    for (const auto& s : project.stock) {
      if (s.id == stock_id) {
        return std::unexpected(
            ServiceError::invalid_project({"generated remnant stock id collides with project stock: " + stock_id}));
      }
    }
    const wire::Remnant& remnant = *it->second;
    nesting_core::StockSheetType sheet;
    sheet.id = stock_id;
    sheet.material_id = remnant.material_id;
    sheet.width = remnant.width;
    sheet.height = remnant.height;
    sheet.available_quantity = remnant.quantity;
    // Cost is zero and margins are the defaults; size, quantity, material and grain come from the
    // remnant's row.
    sheet.cost_micros = 0;
    sheet.margins = {};
    sheet.grain_direction = remnant.grain_direction;
    // This is the link back to the inventory: rectangle_job_result counts the remnants used by
    // this field on the laid-out sheets.
    sheet.source_remnant_id = remnant.id;
    project.stock.push_back(std::move(sheet));
  }

  // A refused admission ends the submission here. If a later check fails, the permit goes out of
  // scope with this function instead of staying with a job.
  auto permit = admit_if_limited(service.admission, request.time_limit_seconds);
  if (!permit) return std::unexpected(permit.error());
  // Runs after the remnants were added, so the generated sheets are validated together with the
  // project's own stock.
  if (auto report = nesting_core::validate_rectangle_project(project); !report.valid) {
    return std::unexpected(ServiceError::invalid_project(report.errors));
  }
  // Checks the upper bound of the result's stored size now, so that a job whose result could not
  // be kept is refused before any solving.
  if (auto storable = require_storable_result(db, project, [&] { return nesting_core::stored_job_result_bound(project); });
      !storable) {
    return std::unexpected(storable.error());
  }

  // The two numbers keep ids apart: a time of 1700000000000 ms with 2 as the second number gives
  // "job-1700000000000-2".
  auto id = frame.unique_job_id(
      [](std::uint64_t ms, std::uint64_t n) { return "job-" + std::to_string(ms) + "-" + std::to_string(n); });
  if (!id) return std::unexpected(ServiceError::from_storage(id.error()));
  JobSnapshot snapshot;
  snapshot.id = *id;
  snapshot.project_id = project.id;
  snapshot.status = JobStatus::queued;
  snapshot.profile = request.profile;
  snapshot.seed = request.seed;
  snapshot.waste_optimization = request.waste_optimization;
  snapshot.remnant_ids = request.remnant_ids;
  snapshot.submitted_at_ms = platform::now_unix_ms();

  // Must come before the next statement, which moves the project into the job. The copy includes
  // the remnant stock, so what is handed over for storing matches what the worker solves.
  platform::JsonValue copy = nesting_core::nesting_project_to_json_value(project);
  // The permit travels inside the job, where the worker uses it to wait for a run slot.
  QueuedRectangleJob job{std::move(project), std::move(*permit), frame.make_entry(std::move(snapshot)),
                         request.time_limit_seconds, service.native_geometry_runtime};
  return frame.submit(job, {.project = std::move(copy),
                            .algorithm = std::string(wire::kRefinedAlgorithm),
                            .time_limit_seconds = request.time_limit_seconds,
                            .queued_event = "solve queued"});
}

ServiceResult<JobSnapshot> rectangle_service_cancel(RectangleJobService& service, const std::string& id) {
  return service.frame->cancel(id);
}

ServiceResult<JobSnapshot> rectangle_service_get_job(RectangleJobService& service, const std::string& id) {
  return service.frame->get_job(id);
}

ServiceResult<JobEventReceiver> rectangle_service_subscribe(RectangleJobService& service, const std::string& id) {
  return service.frame->subscribe(id);
}

ServiceResult<JobWatch> rectangle_service_watch(RectangleJobService& service, const std::string& id) {
  return service.frame->watch(id);
}

ServiceResult<std::optional<SolveJobResult>> rectangle_service_get_result(RectangleJobService& service,
                                                                         const std::string& id) {
  return service.frame->get_result(id);
}

// Reserves or releases the remnants a completed job used. A job the frame still holds is changed
// in storage and in memory; any other is loaded and changed in storage alone. Both paths share the
// same check and the same write.
ServiceResult<SolveJobResult> rectangle_service_set_inventory_reservation(RectangleJobService& service,
                                                                         const std::string& id, bool reserve) {
  RectangleFrame& frame = *service.frame;
  const DatabaseHandle& db = frame.database();
  // An unknown id gets its own error here, before the status is looked at.
  if (auto row = frame.require_row(id); !row) return std::unexpected(row.error());
  auto not_completed = [&] { return ServiceError::with_id(storage::ServiceErrc::JobNotCompleted, id); };
  // The request must change something: reserving twice and releasing what is not reserved are both
  // errors, so a repeated call cannot take or return the same quantity again.
  auto check = [&](const SolveJobResult& result) -> ServiceResult<void> {
    if (reserve && result.inventory_reserved) {
      return std::unexpected(ServiceError::with_id(storage::ServiceErrc::InventoryAlreadyReserved, id));
    }
    if (!reserve && !result.inventory_reserved) {
      return std::unexpected(ServiceError::with_id(storage::ServiceErrc::InventoryNotReserved, id));
    }
    return {};
  };
  auto apply = [&](const JobSnapshot& snapshot, const SolveJobResult& result) -> ServiceResult<SolveJobResult> {
    auto changed = reserve ? storage::reserve_job_remnants(db, snapshot, result, platform::now_unix_ms())
                           : storage::release_job_remnants(db, snapshot, result, platform::now_unix_ms());
    if (!changed) return std::unexpected(ServiceError::from_storage(changed.error()));
    return std::move(*changed);
  };

  if (auto entry = frame.find(id)) {
    // Working on a copy means the snapshot lock is not held during the storage write below.
    const JobSnapshot snapshot = entry->snapshot.copy();
    if (snapshot.status != JobStatus::completed) return std::unexpected(not_completed());
    // The result lock is held from the check to the assignment. Otherwise two calls could both see
    // the result as unreserved and both reserve it.
    auto slot = entry->result.lock();
    if (!slot->has_value()) return std::unexpected(not_completed());
    if (auto ok = check(**slot); !ok) return std::unexpected(ok.error());
    auto changed = apply(snapshot, **slot);
    // On failure the result in memory stays as it was; it is replaced only after storage accepted
    // the change, which keeps the two in step.
    if (!changed) return changed;
    *slot = *changed;
    return changed;
  }
  auto stored = frame.load(id);
  if (!stored) return std::unexpected(stored.error());
  // A completed status alone is not enough: without a stored result there is no list of remnants
  // to act on, and the job counts as not completed.
  if (stored->snapshot.status != JobStatus::completed || !stored->result) return std::unexpected(not_completed());
  if (auto ok = check(*stored->result); !ok) return std::unexpected(ok.error());
  return apply(stored->snapshot, *stored->result);
}

ServiceResult<std::vector<wire::Remnant>> rectangle_service_list_remnants(RectangleJobService& service) {
  return storage::to_service(storage::list_remnants_with_availability(service.frame->database()));
}

ServiceResult<void> rectangle_service_save_project(RectangleJobService& service, const NestingProjectWire& project) {
  // Refuses an invalid project before it is written. A submission validates again, because the
  // remnants selected there add stock this check has not seen.
  if (auto report = nesting_core::validate_rectangle_project(project); !report.valid) {
    return std::unexpected(ServiceError::invalid_project(report.errors));
  }
  return storage::to_service(
      storage::save_rectangle_project_row(service.frame->database(), project, platform::now_unix_ms()));
}

ServiceResult<void> rectangle_service_save_remnant(RectangleJobService& service, const wire::Remnant& remnant) {
  return storage::to_service(storage::save_remnant_row(service.frame->database(), remnant, platform::now_unix_ms()));
}

namespace {

// The result is empty when the job was cancelled before it had a layout, and both counts are then
// 0; a cancel that left a layout passes it on.
void finish_cancelled(RectangleFrame& frame, RectangleJobEntry& entry, std::optional<SolveJobResult> result,
                      std::uint64_t decoder_evaluations, std::uint64_t feasible_evaluations) {
  frame.finish_cancelled(entry, std::move(result), decoder_evaluations, feasible_evaluations, "solve cancelled");
}

// The worker's path for one job: wait for a slot, mark it running, solve, record why it stopped,
// then finish. Each way out makes exactly one finish call, as cancelled, failed or completed; a
// new early return needs one too, or the job would be left without an end.
void run_rectangle_job(RectangleFrame& frame, QueuedRectangleJob& job, const RectangleSolver& solver) {
  RectangleJobEntry& entry = *job.entry;
  // The wait is given the cancel flag, and the test that follows catches a cancel made while
  // queued or waiting. Such a job ends without ever being marked running.
  if (job.permit) storage::admission_wait_for_run_slot(*job.permit, *entry.cancel_flag());
  if (entry.cancel_requested()) {
    finish_cancelled(frame, entry, std::nullopt, 0, 0);
    return;
  }
  wire::SolveProfile profile;
  std::uint64_t seed = 0;
  nesting_core::WasteOptimization waste;
  {
    // The three values are read under one lock so they belong together. The block ends before
    // mark_running, which changes the same snapshot and would otherwise find the lock still held.
    auto held = entry.snapshot.lock();
    profile = held->profile;
    seed = held->seed;
    waste = held->waste_optimization;
  }
  // The limit counts from the job's start and keeps what storing its end takes.
  const auto job_started = frame.steady_now();
  frame.mark_running(entry, std::string(platform::enum_text(profile)) + " solve started");
  const JobDeadlines deadlines = job_deadlines(job.time_limit_seconds, job_started, job_started,
                                               instance_count(job.project.parts), ProjectFamily::rectangles, false);

  RectangleSolveRequest request;
  request.profile = profile;
  request.seed = seed;
  request.stop.cancel = entry.cancel_flag();
  // The solver sees only the solve deadline; the whole set is needed again below to work out the
  // stop reason.
  request.stop.deadline = deadlines.solve;
  // Safe from any solver thread: it takes the snapshot lock, as every change of the job does.
  request.progress = [entry_ptr = job.entry, &frame](const RectangleProgress& p) {
    frame.report_progress(*entry_ptr, p.decoder_evaluations, p.feasible_evaluations,
                          std::to_string(p.decoder_evaluations) + " decoder evaluations");
  };
  request.extras.waste_optimization = waste;
  request.extras.native_geometry_runtime = job.native_geometry_runtime;
  request.extras.physical_geometry = true;
  request.extras.stop_at_target = true;
  request.extras.placed_part_cost = kRectanglePlacedPartCost;

  RectangleSolveResult outcome = frame.solve(entry, [&] { return solver(job.project, request); });

  // A solve its limit shortened (a decoder skipped, a decode cut, the search kept from beginning
  // or stopped) stopped for the limit, whenever it returned; the user's stop still wins.
  const bool cut_by_limit = outcome && outcome->cut_by_limit;
  // Recorded for every outcome, failures included, and ahead of the finish calls.
  frame.record_stop_reason(entry, solve_stop_reason({entry.cancel_requested(), outcome.has_value(), cut_by_limit},
                                                    deadlines, frame.steady_now()));

  if (!outcome) {
    // A cancellation is reported by the solver as an error of its own kind; there is no layout to
    // keep, unlike a cancel flagged on a successful outcome further down.
    if (outcome.error().kind == SolveFailureKind::cancelled) {
      finish_cancelled(frame, entry, std::nullopt, 0, 0);
      return;
    }
    frame.finish_failed(entry, outcome.error().text);
    return;
  }
  // These figures and flags are read first because the outcome is moved into the result below.
  const std::uint64_t decoder_evaluations = outcome->decoder_evaluations;
  const std::uint64_t feasible_evaluations = outcome->feasible_evaluations;
  // Either sign is enough: the solver may have noticed the cancel itself, or the user may have
  // asked just after it returned. The layout found is kept with the cancelled job.
  const bool cancelled = outcome->cancelled || entry.cancel_requested();
  const bool first_layout_cut = outcome->first_layout_cut;
  // The published copy: the stop reason's write holds the snapshot lock meanwhile.
  SolveJobResult result = rectangle_job_result(std::move(*outcome), entry.snapshot.published());
  if (cancelled) {
    finish_cancelled(frame, entry, std::move(result), decoder_evaluations, feasible_evaluations);
    return;
  }
  // A first decode cut short leaves no time for a later decode or a search, so the layout the job
  // keeps is the one the limit cut, and the remark counts its parts.
  std::optional<std::string> remark =
      first_layout_cut_remark(first_layout_cut, result.refined.metrics.placed_part_count,
                              result.refined.metrics.requested_part_count, CopyNoun::parts);
  // The remark has been built by now, since it reads part counts from the result that is moved
  // here.
  frame.finish_completed(entry, std::move(result), decoder_evaluations, feasible_evaluations, "solve completed",
                         std::move(remark));
}

}  // namespace

}  // namespace nesting_service::jobs
