// File: nesting_service/wire/replies.hpp
//
// The command layer's replies: every command answers with one compact JSON text written from
// the record it got back (members in declaration order, absent values as null, stored JSON
// values with sorted keys), or with the error text it got instead, unchanged.
//
//   wire::Reply r = wire::respond(std::expected<wire::JobSnapshot, std::string>(snapshot));
//   // r.value() is the snapshot's JSON text; an error outcome stays the reply's error text
//   wire::Reply page = wire::respond_project_page(storage_page_or_error_text);
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "nesting_core/model/job_result.hpp"
#include "nesting_core/model/project.hpp"
#include "nesting_service/storage/project_metadata.hpp"
#include "nesting_service/wire/job_records.hpp"
#include "nesting_service/wire/remnant.hpp"
#include "platform/json_record.hpp"
#include "platform/json_writer.hpp"

namespace nesting_service::storage {

// The project library entry and page as the command layer writes them.
constexpr auto json_record(std::type_identity<ProjectLibraryEntry>) {
  using platform::field;
  using E = ProjectLibraryEntry;
  return platform::record<E>("ProjectLibraryEntry", field("id", &E::id), field("name", &E::name),
                             field("updated_at_ms", &E::updated_at_ms), field("part_count", &E::part_count),
                             field("type_count", &E::type_count), field("archived", &E::archived));
}
constexpr auto json_record(std::type_identity<ProjectLibraryPage>) {
  using platform::field;
  using P = ProjectLibraryPage;
  return platform::record<P>("ProjectLibraryPage", field("items", &P::items), field("total", &P::total));
}

}  // namespace nesting_service::storage

namespace nesting_service::wire {

using nesting_core::NestingProjectWire;
using nesting_core::SolveJobResult;
using storage::ProjectLibraryEntry;
using storage::ProjectLibraryPage;

// A command's reply: its JSON body, or the error text the page receives as the rejection.
using Reply = std::expected<std::string, std::string>;

// What a command produced: its record, or an error text (a service's rendered error, or the
// command's own text such as "result is not available for job <id>").
template <class T>
using Outcome = std::expected<T, std::string>;

// --- Record writers of the replies -------------------------------------------------------------

void write_job_record_json_cmd(platform::JsonWriter& writer, const JobSnapshot& snapshot);
void write_project_summary_json(platform::JsonWriter& writer, const ProjectLibraryEntry& entry);
void write_project_library_page_json(platform::JsonWriter& writer, const ProjectLibraryPage& page);
void write_remnant_json(platform::JsonWriter& writer, const Remnant& remnant);
// The rectangle layout result (header always 2, "sheet_2d", "rectangular") and one stock sheet
// type, as they nest in the replies.
void write_solve_result_wire_json(platform::JsonWriter& writer, const nesting_core::SolveResultWire& result);
void write_stock_sheet_type_json(platform::JsonWriter& writer, const nesting_core::StockSheetType& stock);

// --- Member writers of the replies ---------------------------------------------------------------
// Each appends one member (the key, a colon, the value) to the object being written.

void json_write_str_field(platform::JsonWriter& writer, std::string_view key, std::string_view text);
// The member `profile` with its text.
void json_write_profile_field_cmd(platform::JsonWriter& writer, SolveProfile profile);
// The member `family` with its text.
void json_write_family_field(platform::JsonWriter& writer, ProjectFamily family);

// --- Replies -------------------------------------------------------------------------------------
// Each writes the record (or the list of records, as a JSON array) into a new text; an error
// outcome becomes the reply's error unchanged. The writers cannot fail on these records.

[[nodiscard]] Reply respond_job(Outcome<JobSnapshot> outcome);
[[nodiscard]] Reply respond_jobs(Outcome<std::vector<JobSnapshot>> outcome);
[[nodiscard]] Reply respond_run_history(Outcome<RunHistoryPage> outcome);
// "run_context": null when the run was stored without an input copy.
[[nodiscard]] Reply respond_run_context(Outcome<std::optional<RunContext>> outcome);
[[nodiscard]] Reply respond_selected_run(Outcome<SelectedRun> outcome);
// "get_result", "reserve_inventory" and "release_inventory".
[[nodiscard]] Reply respond_rectangle_job_result(Outcome<SolveJobResult> outcome);
// "get_project", "save_project" (header always 2, "sheet_2d", "rectangular").
[[nodiscard]] Reply respond_project(Outcome<NestingProjectWire> outcome);
[[nodiscard]] Reply respond_projects(Outcome<std::vector<NestingProjectWire>> outcome);
[[nodiscard]] Reply respond_project_page(Outcome<ProjectLibraryPage> outcome);
// "project_metadata", "update_project_metadata".
[[nodiscard]] Reply respond_project_summary(Outcome<ProjectLibraryEntry> outcome);
[[nodiscard]] Reply respond_remnant(Outcome<Remnant> outcome);
[[nodiscard]] Reply respond_remnants(Outcome<std::vector<Remnant>> outcome);

}  // namespace nesting_service::wire
