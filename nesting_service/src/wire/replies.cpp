// The command layer's reply writers, each the record layer's writer over the record's table.
#include "nesting_service/wire/replies.hpp"

#include "nesting_core/model/formats.hpp"
#include "platform/json.hpp"
#include "respond.hpp"

namespace nesting_service::wire {

namespace {

using detail::respond_with;

}  // namespace

// Writes the command layer's records in two ways. The write functions append a value or a keyed
// field to a writer that the caller owns, and the respond functions turn a whole outcome into a
// reply. A failed outcome becomes the reply's error, and a successful one becomes JSON text.
void write_job_record_json_cmd(platform::JsonWriter& writer, const JobSnapshot& snapshot) {
  platform::write_json(writer, snapshot);
}
void write_project_summary_json(platform::JsonWriter& writer, const ProjectLibraryEntry& entry) {
  platform::write_json(writer, entry);
}
void write_project_library_page_json(platform::JsonWriter& writer, const ProjectLibraryPage& page) {
  platform::write_json(writer, page);
}
void write_remnant_json(platform::JsonWriter& writer, const Remnant& remnant) { platform::write_json(writer, remnant); }
void write_solve_result_wire_json(platform::JsonWriter& writer, const nesting_core::SolveResultWire& result) {
  platform::write_json(writer, result);
}
void write_stock_sheet_type_json(platform::JsonWriter& writer, const nesting_core::StockSheetType& stock) {
  platform::write_json(writer, stock);
}

// The key has to be written directly before its string, and the caller must already have an object
// open. The two field writers below fix their key names, while this one leaves the key, and
// avoiding duplicates, to the caller.
void json_write_str_field(platform::JsonWriter& writer, std::string_view key, std::string_view text) {
  writer.key(key);
  writer.string(text);
}
void json_write_profile_field_cmd(platform::JsonWriter& writer, SolveProfile profile) {
  platform::write_member(writer, "profile", profile);
}
void json_write_family_field(platform::JsonWriter& writer, ProjectFamily family) {
  platform::write_member(writer, "family", family);
}

// respond_with takes an rvalue, so the outcome is moved on; it then checks for an error before
// writing the value.
Reply respond_job(Outcome<JobSnapshot> outcome) { return respond_with(std::move(outcome)); }
Reply respond_jobs(Outcome<std::vector<JobSnapshot>> outcome) { return respond_with(std::move(outcome)); }
Reply respond_run_history(Outcome<RunHistoryPage> outcome) { return respond_with(std::move(outcome)); }
// A successful outcome may hold no context. That case still goes to the JSON writer and is not
// turned into an error.
Reply respond_run_context(Outcome<std::optional<RunContext>> outcome) { return respond_with(std::move(outcome)); }
Reply respond_selected_run(Outcome<SelectedRun> outcome) { return respond_with(std::move(outcome)); }
// Written out by hand because the result goes through nesting_core's own job result writer, which
// respond_with does not call; the error branch matches respond_with.
Reply respond_rectangle_job_result(Outcome<SolveJobResult> outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return nesting_core::write_solve_job_result_json(*outcome);
}
// A single project uses nesting_core's project writer, while the list below is written by the
// generic one, so a change to the project format should be checked against both replies.
Reply respond_project(Outcome<NestingProjectWire> outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return nesting_core::write_nesting_project_json(*outcome);
}
Reply respond_projects(Outcome<std::vector<NestingProjectWire>> outcome) { return respond_with(std::move(outcome)); }
Reply respond_project_page(Outcome<ProjectLibraryPage> outcome) { return respond_with(std::move(outcome)); }
Reply respond_project_summary(Outcome<ProjectLibraryEntry> outcome) { return respond_with(std::move(outcome)); }
Reply respond_remnant(Outcome<Remnant> outcome) { return respond_with(std::move(outcome)); }
Reply respond_remnants(Outcome<std::vector<Remnant>> outcome) { return respond_with(std::move(outcome)); }

}  // namespace nesting_service::wire
