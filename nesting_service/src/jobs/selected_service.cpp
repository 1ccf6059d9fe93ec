// Selected-algorithm jobs on the job-service frame: submission, the run of one job, SVG export.
#include "nesting_service/jobs/selected_service.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>

#include "nesting_core/budget.hpp"
#include "nesting_core/decode.hpp"
#include "nesting_core/free_rects.hpp"
#include "nesting_core/instances.hpp"
#include "nesting_core/model/formats.hpp"
#include "nesting_core/result_size.hpp"
#include "nesting_core/svg.hpp"
#include "nesting_core/validate.hpp"
#include "nesting_irregular/formats.hpp"
#include "nesting_irregular/prepared.hpp"
#include "nesting_service/external/rectangle_runtime.hpp"
#include "nesting_service/jobs/storable_results.hpp"
#include "nesting_service/storage/admission.hpp"
#include "nesting_service/storage/box_rows.hpp"
#include "nesting_service/storage/irregular_rows.hpp"
#include "nesting_service/storage/job_texts.hpp"
#include "nesting_service/storage/project_rows.hpp"
#include "nesting_service/storage/run_contexts.hpp"
#include "nesting_service/storage/selected_jobs.hpp"
#include "packing_box/formats.hpp"
#include "packing_box/validate.hpp"
#include "platform/json.hpp"
#include "platform/look.hpp"
#include "platform/json_enum.hpp"
#include "platform/json_size.hpp"
#include "selected_families.hpp"

namespace nesting_service::jobs {

namespace {

using Clock = std::chrono::steady_clock;

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i > 0 ? "; " : "") + parts[i];
  return out;
}

JobStore<SelectedRun> selected_store() {
  return {[](const SelectedRun& run) { return wire::write_selected_run_json(run); },
          [](const DatabaseHandle& db, const std::string& id) -> StorageResult<std::optional<StoredJob<SelectedRun>>> {
            auto row = storage::load_selected_job(db, id);
            if (!row) return std::unexpected(row.error());
            if (!*row) return std::nullopt;
            return StoredJob<SelectedRun>{std::move((*row)->snapshot), std::move((*row)->run)};
          },
          {},
          [](const DatabaseHandle& db, const std::string& id) {
            return storage::load_job_row_snapshot(db, ProjectFamily::rectangles, true, id);
          }};
}

std::optional<std::uint8_t> decoder_mode(SelectedAlgorithm algorithm) {
  switch (algorithm) {
    case SelectedAlgorithm::maxrects_bssf: return 0;
    case SelectedAlgorithm::skyline_bottom_left: return 1;
    case SelectedAlgorithm::guillotine_bssf: return 2;
    case SelectedAlgorithm::tree_packer:
    case SelectedAlgorithm::baseline: return std::nullopt;
  }
  return std::nullopt;
}

bool names_regular_file(const std::optional<std::filesystem::path>& path) {
  if (!path) return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(*path, ec);
}

// Nothing when `value` reads as a `T`, else the reader's error. Its array member `key`, when it has
// one, is set aside and read one element at a time as an `E` (a sheet's placements, a plan's
// cuts), so no second copy of a large sheet is made to be read; `cancelled` is asked once per few
// thousand of them, and once it says so the rest is not read.
template <class T, class E>
std::optional<std::string> read_in_parts(platform::JsonValue& value, const char* key,
                                         const std::function<bool()>& cancelled) {
  platform::JsonValue parts;
  if (value.is_object()) {
    if (auto it = value.find(key); it != value.end() && it->is_array()) {
      parts = std::move(*it);
      *it = platform::JsonValue::array();
    }
  }
  std::optional<std::string> error;
  if (auto read = platform::read_json_value<T>(value); !read) error = read.error().message();
  std::size_t read_parts = 0;
  for (const platform::JsonValue& part : parts) {
    if (error || (platform::look_due(++read_parts) && cancelled())) break;
    if (auto read = platform::read_json_value<E>(part); !read) error = std::string(key) + ": " + read.error().message();
  }
  if (!parts.is_null()) value[key] = std::move(parts);
  return error;
}

// Nothing when a layout's value reads back as a layout, else the reader's error. Its sheets and
// cut plans, and their placements and cuts, are read one at a time, so the check never holds a
// second copy of a large layout. Once `cancelled` says so the check ends, its answer void.
std::optional<std::string> read_back_error(platform::JsonValue& solution, const std::function<bool()>& cancelled) {
  if (!solution.is_object()) return "not an object";
  std::optional<std::string> error;
  auto each = [&]<class T, class E>(std::type_identity<T>, std::type_identity<E>, const char* key, const char* parts) {
    auto it = solution.find(key);
    if (it == solution.end() || !it->is_array()) return platform::JsonValue{};
    platform::JsonValue items = std::move(*it);
    *it = platform::JsonValue::array();
    for (platform::JsonValue& item : items) {
      if (error) break;
      if (auto read = read_in_parts<T, E>(item, parts, cancelled)) error = std::string(key) + ": " + *read;
    }
    return items;
  };
  platform::JsonValue sheets = each(std::type_identity<nesting_core::SheetLayout>{},
                                    std::type_identity<nesting_core::Placement>{}, "sheets", "placements");
  platform::JsonValue plans = each(std::type_identity<nesting_core::SheetCutPlan>{},
                                   std::type_identity<nesting_core::GuillotineCut>{}, "cut_plans", "cuts");
  if (!error) {
    if (auto rest = nesting_core::read_solve_result_value(solution); !rest) error = rest.error().message();
  }
  if (!sheets.is_null()) solution["sheets"] = std::move(sheets);
  if (!plans.is_null()) solution["cut_plans"] = std::move(plans);
  return error;
}

// One decoder over the order under the job's stop: the layout placed by the deadline when it
// comes first (noted on the run), "Solver cancelled" when the cancel does, and the limit's text
// when the deadline came before a part was placed.
std::expected<nesting_core::SolveResultWire, std::string> decode_selected_rectangle(
    const nesting_core::NestingProjectWire& project, std::uint8_t mode, const platform::Stop& stop, SelectedRun& run) {
  auto handle = std::make_shared<nesting_core::DecodeBudgetHandle>();
  // The frame's cancel flag outlives the run, so the handle follows it without owning it.
  handle->cancel = stop.cancel;
  bool before_first_part = false;
  // The deadline is read on the stop's clock, the job's clock of limits.
  struct RestoreClock {
    nesting_core::DecodeClockSource previous;
    ~RestoreClock() { nesting_core::replace_decode_clock(previous); }
  } restore_clock{nesting_core::replace_decode_clock(stop.clock)};
  // The deadline leaves time to store a layout of this order with every part unplaced; each part
  // placed costs more to check and store, and takes that from the decode's time.
  const nesting_core::DecodePlacedCostScope placed_cost{kSelectedRectanglePlacedPartCost};
  auto decoded = nesting_core::decode_under_budget(handle, stop.deadline, [&] {
    auto by_deadline = nesting_core::decode_rectangle_layout_by_deadline(project, mode);
    before_first_part = by_deadline.before_first_part;
    return std::move(by_deadline.layout);
  });
  if (!decoded) {
    if (stop.cancelled()) return std::unexpected(std::string(kSolverCancelled));
    if (before_first_part) return std::unexpected(std::string(nesting_core::kTimeLimitTooShortText));
    return std::unexpected(decoded.error().message());
  }
  // This decode leaves parts unplaced only when its deadline cut it short.
  run.time_limit_reached = !decoded->unplaced_part_ids.empty();
  run.remark = first_layout_cut_remark(run.time_limit_reached, decoded->metrics.placed_part_count,
                                       decoded->metrics.requested_part_count, CopyNoun::parts);
  return std::move(*decoded);
}

// What the rectangle algorithm produced: the run, or the error text of the job.
std::expected<SelectedRun, std::string> run_rectangle_algorithm(const SelectedJobService& service,
                                                               SelectedJobMessage& message,
                                                               const platform::Stop& stop) {
  // The message's order moves into the run: it is the run's stored copy.
  platform::JsonValue order = std::move(message.project);
  std::shared_ptr<const nesting_core::NestingProjectWire> project = std::move(message.rectangle_order);
  if (!project) {
    auto read = nesting_core::read_nesting_project_value(order);
    if (!read) return std::unexpected(read.error().message());
    project = std::make_shared<const nesting_core::NestingProjectWire>(std::move(*read));
  }

  SelectedRun run = selected_detail::run_header(message);
  run.project = std::move(order);
  nesting_core::SolveResultWire layout;
  if (auto mode = decoder_mode(message.algorithm)) {
    auto decoded = decode_selected_rectangle(*project, *mode, stop, run);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    layout = std::move(*decoded);
    run.decoder_evaluations = 1;
  } else if (message.algorithm == SelectedAlgorithm::tree_packer) {
    const auto& executable = service.config.rectangle_executable;
    if (!executable) return std::unexpected(std::string(kTreePackerUnavailable));
    auto out = service.manifest
                   ? external::run_treepacker_rectangle_with(*service.manifest, *project, *executable,
                                                             service.config.work_dir, message.profile, *stop.cancel,
                                                             stop.deadline)
                   : external::run_treepacker_rectangle(*project, *executable, service.config.work_dir,
                                                        message.profile, *stop.cancel, stop.deadline);
    if (!out) return std::unexpected(out.error());
    layout = std::move(out->layout);
    run.external = std::move(out->external);
    run.decoder_evaluations = 0;
  } else {
    return std::unexpected(std::string(kUnsupportedAlgorithm));
  }
  // The waste figures come from the layout at hand, which then goes as soon as it is encoded, and
  // the order with it: on a large order each is as large as the order.
  platform::JsonValue analysis = platform::JsonValue::object();
  analysis["waste"] = platform::to_json_value(nesting_core::compute_reusable_waste_metrics(*project, layout.sheets, 0, 0));
  run.analysis = std::move(analysis);
  project.reset();
  // Encoding a million placements and reading them back take seconds: a cancel meanwhile ends the
  // run with nothing, as during the decode.
  const std::function<bool()> cancelled = [&stop] { return stop.cancelled(); };
  auto solution = nesting_core::solve_result_to_json_value_until(std::move(layout), cancelled);
  if (!solution) return std::unexpected(std::string(kSolverCancelled));
  run.solution = std::move(*solution);
  auto error = read_back_error(run.solution, cancelled);
  if (cancelled()) return std::unexpected(std::string(kSolverCancelled));
  if (error) throw std::runtime_error("stored solution does not read back: " + *error);
  return run;
}

// What one algorithm produced: the run, or the error text of the job.
std::expected<SelectedRun, std::string> run_algorithm(const SelectedJobService& service, SelectedJobMessage& message,
                                                     const platform::Stop& stop) {
  if (stop.cancelled()) {
    message.rectangle_order.reset();  // not held until the job's end
    return std::unexpected(std::string(kSolverCancelled));
  }
  switch (message.family) {
    case ProjectFamily::rectangles: return run_rectangle_algorithm(service, message, stop);
    case ProjectFamily::polygons: return selected_detail::run_polygon_algorithm(service, message, stop);
    case ProjectFamily::boxes: return selected_detail::run_box_algorithm(service, message, stop);
  }
  return std::unexpected(std::string(kUnsupportedAlgorithm));
}

// Whether the run says its time limit cut it: a decode cut short, or an external run's record
// (an object) whose "time_limit_reached" is true.
bool run_cut_by_limit(const SelectedRun& run) {
  if (run.time_limit_reached) return true;
  if (!run.external || !run.external->is_object()) return false;
  auto it = run.external->find("time_limit_reached");
  return it != run.external->end() && it->is_boolean() && it->get<bool>();
}

bool solution_is_valid(const SelectedRun& run) {
  if (!run.solution.is_object()) return false;
  auto v = run.solution.find("validation");
  if (v == run.solution.end() || !v->is_object()) return false;
  auto valid = v->find("valid");
  return valid != v->end() && valid->is_boolean() && valid->get<bool>();
}

JobEventKind final_kind(JobStatus status) {
  switch (status) {
    case JobStatus::completed: return JobEventKind::completed;
    case JobStatus::cancelled: return JobEventKind::cancelled;
    default: return JobEventKind::failed;
  }
}

void run_selected_job(SelectedJobService& service, SelectedFrame& frame, SelectedJobMessage& message) {
  SelectedJobEntry& entry = *message.entry;
  // The limit counts from the job's start, as for every family.
  const auto job_started = frame.steady_now();
  frame.mark_running(entry, "Running selected algorithm only");
  const auto started = Clock::now();
  const JobDeadlines deadlines = job_deadlines(message.time_limit_seconds, job_started, frame.steady_now(),
                                               instance_count(message.project), message.family, true);
  // The job's stop: its cancel flag (always present; lent, as the entry outlives the run) and its
  // solve's deadline on the job's clock of limits.
  const auto stop =
      platform::Stop::borrowing(entry.cancel_flag(), deadlines.solve, &selected_detail::JobClockScope::now);
  std::expected<SelectedRun, std::string> outcome = std::unexpected(std::string(kSolverPanicked));
  try {
    outcome = frame.solve(entry, [&] {
      // On the thread that solves, whose reads of the stop's clock it answers.
      const selected_detail::JobClockScope job_clock(frame);
      return run_algorithm(service, message, stop);
    });
  } catch (...) {
    outcome = std::unexpected(std::string(kSolverPanicked));
  }
  const bool cancelled = entry.cancel_requested();
  const auto ended = frame.steady_now();
  if (!outcome) {
    frame.record_stop_reason(entry, solve_stop_reason({cancelled, false}, deadlines, ended));
    const std::string text = outcome.error();
    const JobStatus status = cancelled ? JobStatus::cancelled : JobStatus::failed;
    frame.finish(entry, std::nullopt, false,
                 [&](JobSnapshot& s) {
                   s.status = status;
                   s.error = text;
                 },
                 final_kind(status), "Selected algorithm finished");
    return;
  }
  SelectedRun run = std::move(*outcome);
  run.runtime_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
  frame.record_stop_reason(entry, solve_stop_reason({cancelled, true, run_cut_by_limit(run)}, deadlines, ended));
  const std::uint64_t decoder_evaluations = run.decoder_evaluations;
  const std::uint64_t feasible = solution_is_valid(run) ? 1 : 0;
  if (cancelled) {
    frame.finish_cancelled(entry, std::move(run), decoder_evaluations, feasible, "Selected algorithm finished");
    return;
  }
  // A completed job's remark is its word on the layout, when it has one.
  std::optional<std::string> remark = run.remark;
  frame.finish_completed(entry, std::move(run), decoder_evaluations, feasible, "Selected algorithm finished",
                         std::move(remark));
}

// A checked order: its JSON value, and a rectangle order as loaded.
struct SelectedOrder {
  platform::JsonValue value;
  std::shared_ptr<const nesting_core::NestingProjectWire> rectangles;
};

// The checked order, unless the largest run the request can store of it would not fit one stored
// value: counted from the order once it is checked and converted, before anything is stored.
template <class Project>
ServiceResult<SelectedOrder> storable_order(const DatabaseHandle& db, SelectedAlgorithm algorithm,
                                            const Project& project, SelectedOrder order) {
  if (auto storable = require_storable_result(db, project, [&] { return selected_run_bound(algorithm, project, order.value); });
      !storable) {
    return std::unexpected(storable.error());
  }
  return order;
}

// Loads and checks the request's order: the family's row (a missing one is ProjectNotFound), its
// validator, for rectangle TreePacker runs the executable's support; then its JSON value, and the
// count of the largest run it can store.
ServiceResult<SelectedOrder> load_selected_project(const DatabaseHandle& db, const SelectedSolveRequest& request) {
  auto invalid = [](std::vector<std::string> errors) { return std::unexpected(ServiceError::invalid_project(std::move(errors))); };
  switch (request.family) {
    case ProjectFamily::rectangles: {
      auto loaded = storage::load_rectangle_project(db, request.project_id);
      if (!loaded) return std::unexpected(ServiceError::from_storage(loaded.error()));
      if (!*loaded) return std::unexpected(ServiceError::project_not_found(request.project_id));
      const nesting_core::NestingProjectWire& project = **loaded;
      if (auto report = nesting_core::validate_rectangle_project(project); !report.valid) return invalid(report.errors);
      if (request.algorithm == SelectedAlgorithm::tree_packer) {
        if (auto refusal = external::check_treepacker_rectangle_support(project)) return invalid({*refusal});
      }
      auto checked = std::make_shared<const nesting_core::NestingProjectWire>(std::move(**loaded));
      return storable_order(db, request.algorithm, *checked,
                            SelectedOrder{nesting_core::nesting_project_to_json_value(*checked), checked});
    }
    case ProjectFamily::polygons: {
      auto loaded = storage::load_irregular_project(db, request.project_id);
      if (!loaded) return std::unexpected(ServiceError::from_storage(loaded.error()));
      if (!*loaded) return std::unexpected(ServiceError::project_not_found(request.project_id));
      if (auto report = nesting_irregular::validate_irregular_project(**loaded); !report.valid) {
        return invalid(report.errors);
      }
      return storable_order(db, request.algorithm, **loaded,
                            SelectedOrder{nesting_irregular::irregular_project_to_json_value(**loaded), nullptr});
    }
    case ProjectFamily::boxes: {
      auto loaded = storage::load_box_project(db, request.project_id);
      if (!loaded) return std::unexpected(ServiceError::from_storage(loaded.error()));
      if (!*loaded) return std::unexpected(ServiceError::project_not_found(request.project_id));
      if (auto report = packing_box::validate_box_project(**loaded); !report.valid) return invalid(report.errors);
      return storable_order(db, request.algorithm, **loaded,
                            SelectedOrder{packing_box::box_project_to_json_value(**loaded), nullptr});
    }
  }
  return std::unexpected(ServiceError::project_not_found(request.project_id));
}

// Whether the family's external solver can run now; the rectangle executable must still be a file.
bool tree_packer_available(const SelectedServiceConfig& config, ProjectFamily family) {
  switch (family) {
    case ProjectFamily::rectangles: return names_regular_file(config.rectangle_executable);
    case ProjectFamily::polygons: return config.polygon_runtime.has_value();
    case ProjectFamily::boxes: return config.box_runtime.has_value();
  }
  return false;
}

}  // namespace

std::uint64_t selected_run_bound(SelectedAlgorithm algorithm, const nesting_core::NestingProjectWire& project,
                                 const platform::JsonValue& order) {
  std::uint64_t layouts = nesting_core::layout_text_bound(project, platform::RecordForm::objects);
  if (algorithm == SelectedAlgorithm::tree_packer) {
    // The record names the certificate of each material group it ran: at most one group per part
    // type, and one for the parts of no material.
    constexpr std::uint64_t kDigest = 64 + 3;  // its hex digits, quotes and comma
    platform::add_json_copies(layouts, platform::sat_add<std::uint64_t>(project.parts.size(), 1), kDigest);
  }
  return selected_detail::run_bound(algorithm, order, layouts);
}

bool selected_family_accepts(ProjectFamily family, SelectedAlgorithm algorithm) {
  switch (family) {
    case ProjectFamily::rectangles: return algorithm != SelectedAlgorithm::baseline;
    case ProjectFamily::polygons:
    case ProjectFamily::boxes:
      return algorithm == SelectedAlgorithm::tree_packer || algorithm == SelectedAlgorithm::baseline;
  }
  return false;
}

std::expected<std::shared_ptr<SelectedJobService>, std::string> selected_service_start(
    DatabaseHandle db, std::size_t worker_count, const SelectedServiceConfig& config,
    std::optional<storage::RuntimeManifest> manifest, std::function<std::chrono::steady_clock::time_point()> clock) {
  auto service = std::make_shared<SelectedJobService>();
  service->config = config;
  service->manifest = std::move(manifest);
  FrameConfig frame_config{kSelectedFrameRules, worker_count, std::move(clock)};
  // The body holds the service weakly: the service owns the frame, not the other way round.
  std::weak_ptr<SelectedJobService> weak = service;
  auto body = [weak](SelectedFrame& frame, SelectedJobMessage& message) {
    auto owner = weak.lock();
    if (!owner) throw std::runtime_error("selected service is gone");
    run_selected_job(*owner, frame, message);
  };
  auto frame = SelectedFrame::start(std::move(db), std::move(frame_config), selected_store(), std::move(body));
  if (!frame) return std::unexpected(frame.error());
  service->frame = std::move(*frame);
  return service;
}

ServiceStarter<SelectedJobService, const SelectedServiceConfig&> selected_service_starter() {
  return [](DatabaseHandle db, std::size_t worker_count, const SelectedServiceConfig& config) {
    return selected_service_start(std::move(db), worker_count, config);
  };
}

ServiceResult<JobSnapshot> selected_service_submit(SelectedJobService& service, SelectedSolveRequest request) {
  SelectedFrame& frame = *service.frame;
  const DatabaseHandle& db = frame.database();
  if (auto limit = storage::validate_time_limit_seconds(request.time_limit_seconds); !limit) {
    return std::unexpected(limit.error());
  }
  if (!selected_family_accepts(request.family, request.algorithm)) {
    return std::unexpected(ServiceError::invalid_project({std::string(kUnsupportedAlgorithm)}));
  }
  auto project_value = load_selected_project(db, request);
  if (!project_value) return std::unexpected(project_value.error());
  if (request.algorithm == SelectedAlgorithm::tree_packer && !tree_packer_available(service.config, request.family)) {
    return std::unexpected(ServiceError::invalid_project({std::string(kTreePackerUnavailableForFamily)}));
  }

  auto id = frame.unique_job_id([](std::uint64_t ms, std::uint64_t n) {
    return "selected-" + std::to_string(static_cast<std::uint32_t>(::getpid())) + "-" + std::to_string(ms) + "-" +
           std::to_string(n);
  });
  if (!id) return std::unexpected(ServiceError::from_storage(id.error()));
  JobSnapshot snapshot;
  snapshot.id = std::move(*id);
  snapshot.project_id = request.project_id;
  snapshot.status = JobStatus::queued;
  snapshot.profile = request.profile;
  snapshot.seed = request.seed;
  snapshot.submitted_at_ms = platform::now_unix_ms();
  // The entry carries the request's family: its rows are saved under it. No event announces the
  // job: its first is the run's "started".
  const std::uint64_t time_limit_seconds = request.time_limit_seconds;
  std::string algorithm(platform::enum_text(request.algorithm));
  SelectedJobMessage message{request.project_id, time_limit_seconds, request.seed, request.family,
                             request.profile, request.algorithm, project_value->value,
                             frame.make_entry(std::move(snapshot), request.family),
                             std::move(project_value->rectangles)};
  return frame.submit(message, {.project = std::move(project_value->value),
                                .algorithm = std::move(algorithm),
                                .time_limit_seconds = time_limit_seconds,
                                .refused_error = std::string(kQueueUnavailable)});
}

ServiceResult<JobSnapshot> selected_service_cancel(SelectedJobService& service, const std::string& id) {
  return service.frame->cancel(id);
}

ServiceResult<JobSnapshot> selected_service_get_job(SelectedJobService& service, const std::string& id) {
  return service.frame->get_job(id);
}

ServiceResult<std::vector<JobSnapshot>> selected_service_list_jobs(SelectedJobService& service, ProjectFamily family,
                                                                  const std::string& project_id) {
  auto recent = storage::list_recent_selected_jobs(service.frame->database(), family, project_id);
  if (!recent) return std::unexpected(ServiceError::from_storage(recent.error()));
  std::vector<JobSnapshot> out;
  out.reserve(recent->size());
  for (const auto& stored : *recent) {
    auto current = selected_service_get_job(service, stored.id);
    if (!current) return std::unexpected(current.error());
    out.push_back(std::move(*current));
  }
  return out;
}

ServiceResult<JobEventReceiver> selected_service_subscribe(SelectedJobService& service, const std::string& id) {
  return service.frame->subscribe(id);
}

ServiceResult<JobWatch> selected_service_watch(SelectedJobService& service, const std::string& id) {
  return service.frame->watch(id);
}

ServiceResult<std::optional<SelectedRun>> selected_service_get_result(SelectedJobService& service,
                                                                     const std::string& id) {
  return service.frame->get_result(id);
}

std::expected<std::string, std::string> export_selected_svg_document(SelectedJobService& service,
                                                                     const std::string& id) {
  auto result = selected_service_get_result(service, id);
  if (!result) return std::unexpected(result.error().message());
  if (!*result) return std::unexpected(std::string(kResultNotReady));
  const SelectedRun& run = **result;
  if (run.family == ProjectFamily::polygons) return selected_detail::polygon_run_svg(run);
  if (run.family == ProjectFamily::boxes) return selected_detail::box_run_svg(run);
  auto project = nesting_core::read_nesting_project_value(run.project);
  if (!project) return std::unexpected(project.error().message());
  auto layout = nesting_core::read_solve_result_value(run.solution);
  if (!layout) return std::unexpected(layout.error().message());
  auto report = nesting_core::validate_rectangle_layout(*project, *layout);
  if (!report.valid) return std::unexpected(join(report.errors));
  return nesting_core::render_rectangle_layout_svg(*project, *layout);
}

}  // namespace nesting_service::jobs
