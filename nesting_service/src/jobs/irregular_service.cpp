// The polygon job service: submission, the worker body and the project and result operations.
#include "nesting_service/jobs/irregular_service.hpp"

#include <chrono>
#include <cstdio>

#include "nesting_irregular/decoder.hpp"
#include "nesting_irregular/formats.hpp"
#include "nesting_irregular/prepared.hpp"
#include "nesting_irregular/result_size.hpp"
#include "nesting_irregular/working_set.hpp"
#include "nesting_service/jobs/storable_results.hpp"
#include "nesting_service/storage/irregular_rows.hpp"
#include "nesting_service/storage/job_texts.hpp"
#include "nesting_service/storage/run_contexts.hpp"
#include "platform/json_enum.hpp"
#include "platform/saturating.hpp"

namespace nesting_service::jobs {

namespace {

namespace ni = nesting_irregular;
using Clock = std::chrono::steady_clock;

// Tells the frame how polygon results are kept: one function writes a result to its stored JSON,
// one reads a whole job back, and the last reads just the snapshot of a polygon job. The third
// slot is left empty, as it is for the box jobs.
JobStore<IrregularSolveJobResult> irregular_store() {
  return {[](const IrregularSolveJobResult& result) { return ni::write_irregular_solve_job_result_stored_json(result); },
          [](const DatabaseHandle& db,
             const std::string& id) -> StorageResult<std::optional<StoredJob<IrregularSolveJobResult>>> {
            // Three outcomes must stay apart: a storage error is passed on, a missing row is an
            // empty optional and no error, and a found row gives up its snapshot and result by
            // move.
            auto row = storage::load_irregular_job(db, id);
            if (!row) return std::unexpected(row.error());
            if (!*row) return std::nullopt;
            return StoredJob<IrregularSolveJobResult>{std::move((*row)->snapshot), std::move((*row)->result)};
          },
          {},
          [](const DatabaseHandle& db, const std::string& id) {
            return storage::load_job_row_snapshot(db, ProjectFamily::polygons, false, id);
          }};
}

// What a job needs beyond its own data. The worker body holds one of these and hands it to each
// run by const reference, so the solver and the task factory may be called by several workers at
// once and a run must not change them.
struct WorkerSetup {
  IrregularSolver solver;
  IrregularTreePackerTaskFactory tree_packer_task;
  std::optional<storage::TreePackerRuntime> runtime;
};

// Declared ahead because the body built in irregular_service_start calls it, while its definition
// stands in the second unnamed namespace below, which is the same namespace within this source
// file.
void run_irregular_job(IrregularFrame& frame, QueuedIrregularJob& job, const WorkerSetup& setup);

// Drops the part of a millisecond: 1,999,999 ns gives 1. A zero or negative span gives 0, since a
// negative count cast to unsigned would turn into a huge number.
std::uint64_t whole_ms(std::chrono::nanoseconds d) {
  if (d.count() <= 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace

// The geometry time is the sum of four nanosecond counters, added with saturation so that a huge
// total stays at the maximum and does not wrap to a small one. For 1,200,000 + 300,000 + 0 +
// 100,000 ns the text reads "geometry 1.6 ms". Each cache is shown as hits, a slash, then requests
// for the state cache but entries for the other two, so only the first pair is a hit rate.
std::string irregular_progress_message(const IrregularSearchDiagnostics& d) {
  std::uint64_t ns = platform::sat_add(d.candidate_generation_ns, d.containment_ns);
  ns = platform::sat_add(ns, d.collision_ns);
  ns = platform::sat_add(ns, d.scoring_ns);
  char geometry[64];
  std::snprintf(geometry, sizeof geometry, "%.1f", static_cast<double>(ns) / 1'000'000.0);
  return std::to_string(d.decoder_evaluations) + " decoded states, " + std::to_string(d.exact_collision_queries) +
         " exact collision queries / " + std::to_string(d.exact_collision_pairs) + " pairs, geometry " + geometry +
         " ms, state cache " + std::to_string(d.state_cache_hits) + "/" + std::to_string(d.decode_requests) + ", " +
         std::to_string(d.equivalent_state_collapses) + " equivalent states collapsed, NFP cache " +
         std::to_string(d.nfp_cache_hits) + "/" + std::to_string(d.nfp_cache_entries) + " entries, contact cache " +
         std::to_string(d.contact_cache_hits) + "/" + std::to_string(d.contact_cache_entries) + " entries";
}

std::string irregular_memory_budget_text(const IrregularSearchDiagnostics& d) {
  // The shift by 20 turns bytes into whole MiB, rounding down: 268,435,456 becomes 256. The text
  // starts in lower case because the completion message appends it after "; ".
  return "the native searches reached their memory budget of " +
         std::to_string(d.native_search_memory_budget >> 20) + " MiB " + std::to_string(d.native_search_memory_stops) +
         (d.native_search_memory_stops == 1 ? " time" : " times") + " and kept what they had found";
}

// Builds the result of a run that was cancelled before it had a layout of its own. The earlier
// layout serves as both baseline and refined, so the two compare as equal, while profile and seed
// are those of the new job and not of the run that found the layout. Fields not set here, such as
// the evaluation counts and the runtime, keep their defaults, so work done by the earlier run is
// not claimed for this one.
IrregularSolveJobResult reuse_validated_incumbent(const IrregularSolveJobResult& incumbent,
                                                  wire::SolveProfile profile, std::uint64_t seed) {
  IrregularSolveJobResult r;
  r.project_id = incumbent.project_id;
  r.profile = profile;
  r.seed = seed;
  r.baseline = incumbent.refined;
  r.baseline_analysis = incumbent.refined_analysis;
  r.refined = incumbent.refined;
  // Marks where the layout came from and keeps the name of the decoder that made it: "x" becomes
  // "reused_validated_incumbent+x".
  r.refined.decoder = "reused_validated_incumbent+" + incumbent.refined.decoder;
  r.refined_analysis = incumbent.refined_analysis;
  r.search_status = ni::IrregularSearchStatus::best_known;
  r.search_diagnostics.external_seed_used = true;
  // Fixed to true because the worker comes here just on its cancel paths.
  r.cancelled = true;
  return r;
}

// Turns the solver's output into the record that is stored. The output is taken by value so its
// layouts and analyses can be moved out instead of copied.
IrregularSolveJobResult irregular_job_result(IrregularSolveOutput output, wire::SolveProfile profile,
                                             std::uint64_t seed, std::uint64_t refined_runtime_ms,
                                             std::optional<IrregularTreePackerRun> tree_packer,
                                             std::optional<std::string> tree_packer_error, bool cancelled) {
  IrregularSolveJobResult r;
  // Must come before the refined layout is moved out below, which would leave this id unspecified.
  r.project_id = output.refined.project_id;
  r.profile = profile;
  r.seed = seed;
  r.baseline = std::move(output.baseline);
  r.refined = std::move(output.refined);
  r.baseline_analysis = std::move(output.baseline_analysis);
  r.refined_analysis = std::move(output.refined_analysis);
  r.baseline_diagnostics = output.baseline_diagnostics;
  r.refined_diagnostics = output.refined_diagnostics;
  r.candidate_states = output.candidate_states;
  // The per-key counts are folded into one total and the keys are dropped; counts of 40 and 2 give
  // 42. The sum saturates, and an empty collection leaves the field as it was constructed.
  for (const auto& [key, count] : output.local_search_evaluations) {
    r.local_search_evaluations = platform::sat_add(r.local_search_evaluations, count);
  }
  r.refined_runtime_ms = refined_runtime_ms;
  r.tree_packer = std::move(tree_packer);
  r.tree_packer_error = std::move(tree_packer_error);
  r.search_status = output.search_status;
  r.search_diagnostics = output.search_diagnostics;
  // Has to follow the line that copies the diagnostics, which would overwrite it. A run without a
  // time budget is recorded as 0.
  r.search_diagnostics.wall_time_budget_ms = output.wall_time_budget ? whole_ms(*output.wall_time_budget) : 0;
  r.cancelled = cancelled;
  return r;
}

// Takes the options apart in steps: the clock goes to the frame, the solver and task factory to
// the worker body, the admission and runtime to the service. A frame that cannot start returns its
// error text and no service is made.
std::expected<std::shared_ptr<IrregularJobService>, std::string> irregular_service_start(
    DatabaseHandle db, std::size_t worker_count, IrregularServiceOptions options) {
  FrameConfig config{kIrregularFrameRules, worker_count, std::move(options.clock)};
  // Each worker reads its own copy of the runtime; the body owns this one for all of them.
  auto body = [setup = WorkerSetup{std::move(options.solver), std::move(options.tree_packer_task),
                                   options.tree_packer_runtime}](IrregularFrame& frame, QueuedIrregularJob& job) {
    run_irregular_job(frame, job, setup);
  };
  auto frame = IrregularFrame::start(std::move(db), std::move(config), irregular_store(), std::move(body));
  if (!frame) return std::unexpected(frame.error());
  auto service = std::make_shared<IrregularJobService>();
  service->admission = std::move(options.admission);
  service->frame = std::move(*frame);
  // This move is possible because the worker body above took a copy of the runtime; moving it
  // there would leave nothing for the service to hold.
  service->tree_packer_runtime = std::move(options.tree_packer_runtime);
  return service;
}

// Binds the solver and the task factory now and leaves database, worker count and runtime to the
// later call. Both are copied on each call, not moved, so the returned starter can be used more
// than once. The admission and clock options keep their defaults.
ServiceStarter<IrregularJobService, std::optional<storage::TreePackerRuntime>> irregular_service_starter(
    IrregularSolver solver, IrregularTreePackerTaskFactory tree_packer_task) {
  return [solver = std::move(solver), tree_packer_task = std::move(tree_packer_task)](
             DatabaseHandle db, std::size_t workers, std::optional<storage::TreePackerRuntime> runtime)
             -> std::expected<std::shared_ptr<IrregularJobService>, std::string> {
    IrregularServiceOptions options;
    options.tree_packer_runtime = std::move(runtime);
    options.solver = solver;
    options.tree_packer_task = tree_packer_task;
    return irregular_service_start(std::move(db), workers, std::move(options));
  };
}

// Checks run from the request to the stored project and then to the limits of storage, and the
// first refusal is returned before a job id or entry exists. The job is built from the project as
// loaded here, so saving the project again later does not change a queued job.
ServiceResult<JobSnapshot> irregular_service_submit(IrregularJobService& service,
                                                    const IrregularSubmitRequest& request) {
  IrregularFrame& frame = *service.frame;
  const DatabaseHandle& db = frame.database();
  if (auto limit = storage::validate_time_limit_seconds(request.time_limit_seconds); !limit) {
    return std::unexpected(limit.error());
  }
  auto loaded = storage::require_project(storage::load_irregular_project(db, request.project_id), request.project_id);
  if (!loaded) return std::unexpected(loaded.error());
  IrregularNestingProject project = std::move(*loaded);
  // An order whose copies the solvers refuse fails its job with their text; any other is
  // refused here when its result could not be stored.
  if (auto storable = require_storable_result(db, project, [&] { return ni::stored_job_result_bound(project); }); !storable) {
    return std::unexpected(storable.error());
  }

  // Asked for after the other checks, so a request they refuse takes no permit. The permit then
  // moves into the queued job, and the worker uses it to wait for its run slot.
  auto permit = admit_if_limited(service.admission, request.time_limit_seconds);
  if (!permit) return std::unexpected(permit.error());

  // The id joins a millisecond value and a number, for example "irregular-job-1700000000000-3".
  auto id = frame.unique_job_id([](std::uint64_t ms, std::uint64_t n) {
    return "irregular-job-" + std::to_string(ms) + "-" + std::to_string(n);
  });
  if (!id) return std::unexpected(ServiceError::from_storage(id.error()));
  JobSnapshot snapshot;
  snapshot.id = *id;
  snapshot.project_id = project.id;
  snapshot.status = JobStatus::queued;
  snapshot.profile = request.profile;
  snapshot.seed = request.seed;
  snapshot.waste_optimization = {};  // polygon jobs have no waste goal of their own
  snapshot.submitted_at_ms = platform::now_unix_ms();

  // The JSON copy must be made before the next statement moves the project into the job.
  platform::JsonValue copy = ni::irregular_project_to_json_value(project);
  QueuedIrregularJob job{std::move(project), std::move(*permit), frame.make_entry(std::move(snapshot)),
                         request.time_limit_seconds};
  return frame.submit(job, {.project = std::move(copy),
                            .algorithm = std::string(wire::kRefinedAlgorithm),
                            .time_limit_seconds = request.time_limit_seconds,
                            .queued_event = "solve queued"});
}

ServiceResult<JobSnapshot> irregular_service_cancel(IrregularJobService& service, const std::string& id) {
  return service.frame->cancel(id);
}

ServiceResult<JobSnapshot> irregular_service_get_job(IrregularJobService& service, const std::string& id) {
  return service.frame->get_job(id);
}

ServiceResult<JobEventReceiver> irregular_service_subscribe(IrregularJobService& service, const std::string& id) {
  return service.frame->subscribe(id);
}

ServiceResult<JobWatch> irregular_service_watch(IrregularJobService& service, const std::string& id) {
  return service.frame->watch(id);
}

ServiceResult<std::optional<IrregularSolveJobResult>> irregular_service_get_result(IrregularJobService& service,
                                                                                   const std::string& id) {
  return service.frame->get_result(id);
}

ServiceResult<IrregularNestingProject> irregular_service_get_project(IrregularJobService& service,
                                                                    const std::string& project_id) {
  return storage::require_project(storage::load_irregular_project(service.frame->database(), project_id), project_id);
}

// An invalid project is refused before the database is touched. In the replacing mode an existing
// row is no obstacle; in the other mode it is an error.
ServiceResult<void> irregular_service_save_project(IrregularJobService& service,
                                                   const IrregularNestingProject& project, ProjectSaveMode mode) {
  if (auto report = ni::validate_irregular_project(project); !report.valid) {
    return std::unexpected(ServiceError::invalid_project(report.errors));
  }
  const DatabaseHandle& db = service.frame->database();
  if (mode == ProjectSaveMode::create_or_replace) {
    return storage::to_service(storage::save_irregular_project_row(db, project, platform::now_unix_ms()));
  }
  // The outcome has two layers: an error means the storage failed, while a false value means that
  // the id is already taken, which the caller gets as an invalid project.
  auto created = storage::create_irregular_project_row(db, project, platform::now_unix_ms());
  if (!created) return std::unexpected(ServiceError::from_storage(created.error()));
  if (!*created) return std::unexpected(ServiceError::invalid_project({"project " + project.id + " already exists"}));
  return {};
}

namespace {

struct Incumbent {
  IrregularSolveJobResult result;  // its refined_analysis is the fresh one
};

// The most recently written stored result of the project whose refined layout still validates
// against the order as it now stands.
std::optional<Incumbent> find_incumbent(const DatabaseHandle& db, const IrregularNestingProject& order) {
  // Checking a layout expands the order's copies and builds no lattice nor any contact list; an
  // order refused for the working set of that (re-saved with a far larger quantity) has none
  // that may be made.
  if (!ni::irregular_working_set_refusals(order, ni::IrregularLatticeBuild::none, ni::IrregularLocalMoves::none).empty())
    return std::nullopt;
  // Past results are a help and not a condition, so a storage error here counts as having no
  // incumbent and the job goes on without one.
  auto stored = storage::list_recent_irregular_results(db, order.id, kIncumbentCandidates);
  if (!stored) return std::nullopt;
  for (auto& result : *stored) {
    auto analysis = ni::analyze_irregular_result(order, result.refined);
    // A layout may have been valid for an earlier form of the order, for instance before a
    // quantity was changed. Such a one is skipped and the next older result is tried.
    if (!analysis) continue;
    // The stored analysis belongs to the order as it was then, so it is replaced by the one just
    // made.
    result.refined_analysis = std::move(*analysis);
    return Incumbent{std::move(result)};
  }
  return std::nullopt;
}

// Ends a job as cancelled, with or without a layout. The counts come from the result when there is
// one, otherwise the caller's fallback and 0 feasible. They are read before the result is moved
// into the frame.
void finish_cancelled(IrregularFrame& frame, IrregularJobEntry& entry, std::optional<IrregularSolveJobResult> result,
                      std::uint64_t fallback_evaluations) {
  const bool has_result = result.has_value();
  const std::uint64_t decoder = has_result ? result->search_diagnostics.decoder_evaluations : fallback_evaluations;
  const std::uint64_t feasible = has_result ? result->search_diagnostics.feasible_evaluations : 0;
  frame.finish_cancelled(entry, std::move(result), decoder, feasible, std::string(kIrregularSolveCancelledText));
}

// Passes on the absence of an incumbent, so a job cancelled with nothing to reuse ends without a
// result.
std::optional<IrregularSolveJobResult> reused(const std::optional<Incumbent>& incumbent, wire::SolveProfile profile,
                                              std::uint64_t seed) {
  if (!incumbent) return std::nullopt;
  return reuse_validated_incumbent(incumbent->result, profile, seed);
}

// Runs one job on a worker thread: wait for a slot, look for an earlier layout, solve, record why
// it stopped, then end as cancelled, failed or completed. Each path ends with exactly one
// finishing call on the frame, and the stop reason is recorded before any ending that follows a
// solve.
void run_irregular_job(IrregularFrame& frame, QueuedIrregularJob& job, const WorkerSetup& setup) {
  IrregularJobEntry& entry = *job.entry;
  const DatabaseHandle& db = frame.database();
  // The cancel flag goes along so that a cancel can reach a job still waiting here. The wait comes
  // before the start time is taken, so it does not use up the job's time limit.
  if (job.permit) storage::admission_wait_for_run_slot(*job.permit, *entry.cancel_flag());
  wire::SolveProfile profile;
  std::uint64_t seed = 0;
  {
    // The lock is held just for these two reads; later calls such as the progress reports take the
    // same lock.
    auto held = entry.snapshot.lock();
    profile = held->profile;
    seed = held->seed;
  }
  const std::optional<Incumbent> incumbent = find_incumbent(db, job.project);
  // Tested after the search for an incumbent, so even a job cancelled while it waited can hand
  // back an earlier valid layout.
  if (entry.cancel_requested()) {
    finish_cancelled(frame, entry, reused(incumbent, profile, seed), 0);
    return;
  }
  // The limit counts from the job's start and keeps what storing its end takes.
  const auto started = frame.steady_now();
  frame.mark_running(entry, std::string(platform::enum_text(profile)) + " irregular solve started");
  // The same moment is given as the start of the job and of the solve, so the preparation below
  // comes out of the limit.
  const JobDeadlines deadlines = job_deadlines(job.time_limit_seconds, started, started,
                                               instance_count(job.project.parts), ProjectFamily::polygons, false);

  // Counted from the quantities: an order may ask for billions of copies, and the solver refuses
  // it by its working set before it makes any.
  const std::uint64_t instances = ni::irregular_part_copy_count(job.project);
  // Shared between this function and the side task, which leaves its run or its error here. The
  // slot is made even when no task is, and then both values simply stay empty.
  auto slot = std::make_shared<TreePackerSlot>();
  std::shared_ptr<const IrregularTreePackerTask> task;
  // The side task needs a runtime, a factory that is set and an order of at least the threshold
  // size. If one of these is lacking the task stays null and no error is noted, unlike the box
  // job, which reports a missing runtime when a comparison was asked for.
  if (setup.runtime && setup.tree_packer_task && instances >= kTreePackerSideTaskInstances) {
    task = std::make_shared<const IrregularTreePackerTask>(setup.tree_packer_task(*setup.runtime, slot, seed, profile));
  }
  frame.publish(entry, JobEventKind::progress, "preparing canonical orientations and deterministic baseline");

  // Safe from any solver thread: it takes the snapshot lock, as every change of the job does.
  IrregularProgress progress = [entry_ptr = job.entry, &frame](const IrregularSearchDiagnostics& d) {
    frame.report_progress(*entry_ptr, d.decoder_evaluations, d.feasible_evaluations, irregular_progress_message(d));
  };

  // Holds plain pointers into the incumbent, which is declared earlier in this function and not
  // changed, so they stay valid for the whole solve. Without an incumbent the request carries a
  // null pointer.
  IrregularIncumbent lent;
  if (incumbent) lent = {&incumbent->result.refined, &incumbent->result.refined_analysis};
  // Taken right before the solver call, so the stored runtime leaves out the slot wait, the
  // incumbent search and the set-up.
  const auto run_started = Clock::now();
  IrregularSolveRequest request{profile, seed, {entry.cancel_flag(), deadlines.solve}, std::move(progress),
                                {incumbent ? &lent : nullptr, std::move(task)}};
  // The project is moved into the solver, so job.project must not be read after this point. What
  // depends on it, such as the deadlines, the instance count and the incumbent, is worked out
  // above.
  IrregularSolveOutcome outcome =
      frame.solve(entry, [&] { return setup.solver(std::move(job.project), request); });
  const std::uint64_t refined_runtime_ms = whole_ms(Clock::now() - run_started);
  std::optional<IrregularTreePackerRun> tree_packer_run;
  std::optional<std::string> tree_packer_error;
  {
    // The side task may use another thread, hence the lock. Run and error are taken under one lock
    // so that they belong together, and the slot is left empty.
    std::lock_guard lock(slot->mutex);
    tree_packer_run = std::exchange(slot->run, std::nullopt);
    tree_packer_error = std::exchange(slot->error, std::nullopt);
  }

  // A layout the deadline cut short stopped for the limit, whenever the solve returned; the
  // user's stop still wins.
  const bool cut_by_limit = outcome && outcome->time_limit_reached;
  frame.record_stop_reason(entry, solve_stop_reason({entry.cancel_requested(), outcome.has_value(), cut_by_limit},
                                                    deadlines, frame.steady_now()));

  if (!outcome) {
    // Both signs are needed: the solver says it was cancelled and the user's flag is set. A solver
    // that fails for another reason ends the job as failed with its own text, even if a cancel
    // came in meanwhile.
    if (outcome.error().kind == SolveFailureKind::cancelled && entry.cancel_requested()) {
      finish_cancelled(frame, entry, reused(incumbent, profile, seed), 0);
      return;
    }
    frame.finish_failed(entry, outcome.error().text);
    return;
  }
  // A cancel that arrives after the solver has returned still counts, and the finished layout is
  // kept with the cancelled job. Read before the outcome is moved from in the next statement.
  const bool cancelled = outcome->cancelled || entry.cancel_requested();
  IrregularSolveJobResult result = irregular_job_result(std::move(*outcome), profile, seed, refined_runtime_ms,
                                                        std::move(tree_packer_run), std::move(tree_packer_error),
                                                        cancelled);
  if (cancelled) {
    finish_cancelled(frame, entry, std::move(result), 0);
    return;
  }
  // The counts, like the message and the remark below, are taken from the result before the last
  // call moves it away.
  const std::uint64_t decoder = result.search_diagnostics.decoder_evaluations;
  const std::uint64_t feasible = result.search_diagnostics.feasible_evaluations;
  std::string message = "irregular solve completed in " + std::to_string(whole_ms(Clock::now() - started)) + " ms";
  if (const auto& d = result.search_diagnostics; d.native_search_memory_stops != 0)
    message += "; " + irregular_memory_budget_text(d);
  // The job's remark says what the page shows beside the layout: that the limit cut it short
  // (the polygon output's cut is its first layout's). Its last event says it too.
  std::optional<std::string> remark =
      first_layout_cut_remark(cut_by_limit, result.refined.metrics.placed_part_count,
                              result.refined.metrics.requested_part_count, CopyNoun::parts);
  // Copied into the message first, since the next statement moves the remark into the frame.
  if (remark) message += "; " + *remark;
  frame.finish_completed(entry, std::move(result), decoder, feasible, message, std::move(remark));
}

}  // namespace

}  // namespace nesting_service::jobs
