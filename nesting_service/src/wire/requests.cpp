// Readers of the library and history requests, over their field tables.
#include "nesting_service/wire/requests.hpp"

#include "platform/json.hpp"

namespace nesting_service::wire {

// Reads the solve, query and metadata-change requests from parsed JSON through the generic record
// reader; each function consumes its value and returns either the request or the reader's error,
// leaving checks across fields to its callers.
platform::JsonResult<SelectedSolveRequest> read_selected_solve_request_value(platform::JsonValue value) {
  return platform::read_json_value<SelectedSolveRequest>(std::move(value));
}
platform::JsonResult<ProjectQuery> read_project_query_value(platform::JsonValue value) {
  return platform::read_json_value<ProjectQuery>(std::move(value));
}
platform::JsonResult<RunQuery> read_run_query_value(platform::JsonValue value) {
  return platform::read_json_value<RunQuery>(std::move(value));
}
platform::JsonResult<ProjectMetadataChange> read_project_metadata_change_value(platform::JsonValue value) {
  return platform::read_json_value<ProjectMetadataChange>(std::move(value));
}

}  // namespace nesting_service::wire
