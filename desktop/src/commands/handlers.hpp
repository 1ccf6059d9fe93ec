// The handlers of the command table and the helpers they share (private to the command layer).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "desktop/arguments.hpp"
#include "desktop/dispatcher.hpp"
#include "nesting_service/storage/service_error.hpp"

namespace desktop::commands {

// Ends the handler with the failure of an argument (or of the state) that could not be read.
#define BRIVANE_ARGUMENT(var, expr)                               \
  auto var = (expr);                                              \
  if (!var) return std::unexpected(::desktop::commands::failure_text(var.error()))

inline std::string failure_text(const ArgumentError& error) { return error.message(); }
inline std::string failure_text(const std::string& text) { return text; }

// The application state, or the state-not-managed text.
[[nodiscard]] std::expected<const CommandState*, std::string> state_of(const CommandArguments& args,
                                                                       const CommandContext& context);

// The text of a service error, unchanged.
[[nodiscard]] inline std::string service_error_message(const nesting_service::storage::ServiceError& error) {
  return nesting_service::storage::service_error_display(error);
}

// The get, cancel, result and watch commands of every job family are job_commands.hpp's.

// Library and projects.
Reply health(const CommandArguments&, const CommandContext&);
Reply list_projects(const CommandArguments&, const CommandContext&);
Reply get_project(const CommandArguments&, const CommandContext&);
Reply save_project(const CommandArguments&, const CommandContext&);
Reply delete_saved_project(const CommandArguments&, const CommandContext&);
Reply project_page(const CommandArguments&, const CommandContext&);
Reply project_metadata(const CommandArguments&, const CommandContext&);
Reply update_project_metadata(const CommandArguments&, const CommandContext&);
// History.
Reply run_history(const CommandArguments&, const CommandContext&);
Reply run_context(const CommandArguments&, const CommandContext&);
// Rectangle jobs and inventory.
Reply submit_job(const CommandArguments&, const CommandContext&);
Reply reserve_inventory(const CommandArguments&, const CommandContext&);
Reply release_inventory(const CommandArguments&, const CommandContext&);
Reply list_remnants(const CommandArguments&, const CommandContext&);
Reply save_remnant(const CommandArguments&, const CommandContext&);
// Selected-algorithm jobs.
Reply submit_selected_job(const CommandArguments&, const CommandContext&);
Reply list_selected_jobs(const CommandArguments&, const CommandContext&);
Reply export_selected_svg(const CommandArguments&, const CommandContext&);
// Box projects and jobs.
Reply list_box_projects(const CommandArguments&, const CommandContext&);
Reply get_box_project(const CommandArguments&, const CommandContext&);
Reply save_box_project(const CommandArguments&, const CommandContext&);
Reply generate_box_random_project(const CommandArguments&, const CommandContext&);
Reply submit_box_job(const CommandArguments&, const CommandContext&);
Reply export_box_svg(const CommandArguments&, const CommandContext&);
Reply list_box_jobs(const CommandArguments&, const CommandContext&);
// Polygon orders, shape import review, random orders and polygon jobs.
Reply get_irregular_project(const CommandArguments&, const CommandContext&);
Reply save_irregular_project(const CommandArguments&, const CommandContext&);
Reply list_irregular_projects(const CommandArguments&, const CommandContext&);
Reply review_irregular_import(const CommandArguments&, const CommandContext&);
Reply generate_irregular_random_project(const CommandArguments&, const CommandContext&);
Reply submit_irregular_job(const CommandArguments&, const CommandContext&);

}  // namespace desktop::commands

namespace desktop::commands {

// A service or storage outcome as a reply outcome: the error becomes its text.
template <class T>
[[nodiscard]] nesting_service::wire::Outcome<T> outcome(nesting_service::storage::ServiceResult<T> result) {
  if (!result) return std::unexpected(service_error_message(result.error()));
  return std::move(*result);
}
template <class T>
[[nodiscard]] nesting_service::wire::Outcome<T> outcome(nesting_service::storage::StorageResult<T> result) {
  if (!result) return std::unexpected(service_error_message(nesting_service::storage::ServiceError::from_storage(result.error())));
  return std::move(*result);
}

// The reply of a command that succeeds without a value.
inline Reply null_reply() { return std::string("null"); }

}  // namespace desktop::commands
