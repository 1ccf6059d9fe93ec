// File: nesting_service/wire/job_records.hpp
//
// The job records every job service shares: the job snapshot, the run context (the input copy
// of one calculation), the stored run of a selected-algorithm job and the calculation history
// page, each with its field table for the JSON record layer.
//
//   std::string text = wire::write_job_snapshot_json(snapshot);   // stored and replied alike
//   auto back = wire::read_job_snapshot_json(text);              // JsonError with line/column
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "nesting_core/model/job_result.hpp"
#include "nesting_service/wire/enums.hpp"
#include "platform/json_error.hpp"
#include "platform/json_reader.hpp"
#include "platform/json_record.hpp"
#include "platform/json_value.hpp"
#include "platform/json_writer.hpp"

namespace nesting_service::wire {

using nesting_core::WasteOptimization;
using platform::JsonError;
using platform::JsonResult;
using platform::JsonValue;

// JobSnapshot: the state of one job of any service; a copy handed out under the job's lock.
struct JobSnapshot {
  std::string id;
  std::string project_id;
  JobStatus status = JobStatus::queued;
  SolveProfile profile = SolveProfile::quick;
  std::uint64_t seed = 0;
  WasteOptimization waste_optimization;  // polygon, box and selected jobs keep the default goal
  std::vector<std::string> remnant_ids;
  std::uint64_t submitted_at_ms = 0;
  std::optional<std::uint64_t> started_at_ms;
  std::optional<std::uint64_t> finished_at_ms;
  std::uint64_t decoder_evaluations = 0;
  std::uint64_t feasible_evaluations = 0;
  bool result_available = false;
  std::optional<std::string> error;  // a failed job's cause; none for a completed one
  // A completed job's word on its result (a first layout the time limit cut short); none for
  // every other job, and for a job stored before jobs had it.
  std::optional<std::string> remark;

  bool operator==(const JobSnapshot&) const = default;
};
constexpr auto json_record(std::type_identity<JobSnapshot>) {
  using platform::field;
  using platform::kDefault;
  using platform::kElementRequired;
  using S = JobSnapshot;
  return platform::record<S>("JobSnapshot", field("id", &S::id), field("project_id", &S::project_id),
                             field("status", &S::status), field("profile", &S::profile), field("seed", &S::seed),
                             field("waste_optimization", &S::waste_optimization, kDefault),
                             field("remnant_ids", &S::remnant_ids, kDefault),
                             field("submitted_at_ms", &S::submitted_at_ms),
                             field("started_at_ms", &S::started_at_ms, kElementRequired),
                             field("finished_at_ms", &S::finished_at_ms, kElementRequired),
                             field("decoder_evaluations", &S::decoder_evaluations),
                             field("feasible_evaluations", &S::feasible_evaluations),
                             field("result_available", &S::result_available),
                             field("error", &S::error, kElementRequired),
                             field("remark", &S::remark, kDefault));
}

// The algorithm text of the run contexts of the three refined job services.
inline constexpr std::string_view kRefinedAlgorithm = "refined";

// RunContext: the input copy of one calculation, stored beside its job.
struct RunContext {
  ProjectFamily family = ProjectFamily::rectangles;
  JsonValue project;      // the family's order as a value tree (object keys sorted)
  std::string algorithm;  // "refined", or the selected algorithm's text
  std::optional<std::uint64_t> time_limit_seconds;  // 0: no clock limit

  bool operator==(const RunContext&) const = default;
};
constexpr auto json_record(std::type_identity<RunContext>) {
  using platform::field;
  using platform::kElementRequired;
  using C = RunContext;
  return platform::record<C>("RunContext", field("family", &C::family), field("project", &C::project),
                             field("algorithm", &C::algorithm),
                             field("time_limit_seconds", &C::time_limit_seconds, kElementRequired));
}

// SelectedRun: the stored outcome of a selected-algorithm job; its payloads are value trees in
// their family's result forms, kept without interpretation.
struct SelectedRun {
  ProjectFamily family = ProjectFamily::rectangles;
  SolveProfile profile = SolveProfile::quick;
  std::uint64_t seed = 0;
  SelectedAlgorithm algorithm = SelectedAlgorithm::baseline;
  JsonValue project;
  JsonValue solution;
  std::optional<JsonValue> analysis;
  std::uint64_t runtime_ms = 0;
  std::uint64_t decoder_evaluations = 0;
  std::optional<JsonValue> external;  // the external run record of "tree_packer"
  // The job's deadline cut the run short (read for the stop reason, which stores it; not a
  // member of the stored record).
  bool time_limit_reached = false;
  // What the completed job says of its layout (its snapshot's `remark`): that the limit cut it short.
  // Not a member of the stored record either.
  std::optional<std::string> remark;

  bool operator==(const SelectedRun&) const = default;
};
constexpr auto json_record(std::type_identity<SelectedRun>) {
  using platform::field;
  using platform::kElementRequired;
  using R = SelectedRun;
  return platform::record<R>("SelectedRun", field("family", &R::family), field("profile", &R::profile),
                             field("seed", &R::seed), field("algorithm", &R::algorithm),
                             field("project", &R::project), field("solution", &R::solution),
                             field("analysis", &R::analysis, kElementRequired),
                             field("runtime_ms", &R::runtime_ms),
                             field("decoder_evaluations", &R::decoder_evaluations),
                             field("external", &R::external, kElementRequired));
}

// RunHistoryEntry: one calculation of the history page.
struct RunHistoryEntry {
  JobSnapshot snapshot;
  std::string algorithm;
  std::optional<std::uint64_t> time_limit_seconds;
  bool input_available = false;
  std::optional<std::string> stop_reason;  // null while the calculation is unfinished

  bool operator==(const RunHistoryEntry&) const = default;
};
constexpr auto json_record(std::type_identity<RunHistoryEntry>) {
  using platform::field;
  using platform::kElementRequired;
  using E = RunHistoryEntry;
  return platform::record<E>("RunHistoryEntry", field("snapshot", &E::snapshot), field("algorithm", &E::algorithm),
                             field("time_limit_seconds", &E::time_limit_seconds, kElementRequired),
                             field("input_available", &E::input_available),
                             field("stop_reason", &E::stop_reason, kElementRequired));
}

// RunHistoryPage: one page of the calculation history and the count of all matches.
struct RunHistoryPage {
  std::vector<RunHistoryEntry> items;
  std::uint64_t total = 0;
  // Rows of this page left out because their snapshot does not read; counted in `total`, not
  // written with the page.
  std::uint64_t unreadable = 0;

  bool operator==(const RunHistoryPage&) const = default;
};
constexpr auto json_record(std::type_identity<RunHistoryPage>) {
  using platform::field;
  using P = RunHistoryPage;
  return platform::record<P>("RunHistoryPage", field("items", &P::items), field("total", &P::total));
}

// --- Named conversions (the stored texts of `snapshot_json`, `context_json`, `result_json`) ----

[[nodiscard]] std::string write_job_snapshot_json(const JobSnapshot& snapshot);
void write_job_snapshot_json(platform::JsonWriter& writer, const JobSnapshot& snapshot);
[[nodiscard]] JsonResult<JobSnapshot> read_job_snapshot_json(std::string_view text);
[[nodiscard]] JsonResult<JobSnapshot> read_job_snapshot_value(JsonValue value);

[[nodiscard]] std::string write_run_context_json(const RunContext& context);
void write_run_context_json(platform::JsonWriter& writer, const RunContext& context);
[[nodiscard]] JsonResult<RunContext> read_run_context_json(std::string_view text);

[[nodiscard]] std::string write_selected_run_json(const SelectedRun& run);
void write_selected_run_json(platform::JsonWriter& writer, const SelectedRun& run);
[[nodiscard]] JsonResult<SelectedRun> read_selected_run_json(std::string_view text);

void write_run_history_page_json(platform::JsonWriter& writer, const RunHistoryPage& page);

}  // namespace nesting_service::wire
