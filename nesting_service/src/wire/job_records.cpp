// The named conversions of the job records, instantiated once over their field tables.
#include "nesting_service/wire/job_records.hpp"

#include "platform/json.hpp"

namespace nesting_service::wire {

// Gives the job, run context, selected run and history page records plain named functions over the
// generic JSON templates, so that callers such as the storage code can convert them to and from
// text. Readers return errors as results, and writers come as a text form, a writer form or both.
std::string write_job_snapshot_json(const JobSnapshot& snapshot) { return platform::to_json_text(snapshot); }
// Appends to the caller's writer instead of making a new string, for a snapshot nested in a larger
// document; the caller must have placed the writer where a value may stand.
void write_job_snapshot_json(platform::JsonWriter& writer, const JobSnapshot& snapshot) {
  platform::write_json(writer, snapshot);
}
JsonResult<JobSnapshot> read_job_snapshot_json(std::string_view text) { return platform::read_json<JobSnapshot>(text); }
// Takes JSON that is already parsed and consumes it, which saves a second parse when the snapshot
// is part of a larger value.
JsonResult<JobSnapshot> read_job_snapshot_value(JsonValue value) {
  return platform::read_json_value<JobSnapshot>(std::move(value));
}

std::string write_run_context_json(const RunContext& context) { return platform::to_json_text(context); }
void write_run_context_json(platform::JsonWriter& writer, const RunContext& context) {
  platform::write_json(writer, context);
}
JsonResult<RunContext> read_run_context_json(std::string_view text) { return platform::read_json<RunContext>(text); }

std::string write_selected_run_json(const SelectedRun& run) { return platform::to_json_text(run); }
void write_selected_run_json(platform::JsonWriter& writer, const SelectedRun& run) { platform::write_json(writer, run); }
JsonResult<SelectedRun> read_selected_run_json(std::string_view text) { return platform::read_json<SelectedRun>(text); }

void write_run_history_page_json(platform::JsonWriter& writer, const RunHistoryPage& page) {
  platform::write_json(writer, page);
}

}  // namespace nesting_service::wire
