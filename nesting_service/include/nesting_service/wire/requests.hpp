// File: nesting_service/wire/requests.hpp
//
// The request records of the library and history commands, as the command layer reads them
// from their arguments (`query`, `change`): every member may be left out and takes its default,
// unknown members are skipped, a member given twice in text is refused.
//
//   auto q = wire::read_project_query_value(member);   // {"search":"oak","limit":10}
#pragma once

#include <type_traits>

#include "nesting_service/storage/project_metadata.hpp"
#include "nesting_service/storage/run_history.hpp"
#include "platform/json_error.hpp"
#include "platform/json_record.hpp"
#include "platform/json_value.hpp"

namespace nesting_service::storage {

constexpr auto json_record(std::type_identity<ProjectQuery>) {
  using platform::field;
  using platform::kDefault;
  using Q = ProjectQuery;
  return platform::record<Q>("ProjectQuery", field("search", &Q::search, kDefault),
                             field("archived", &Q::archived, kDefault), field("sort", &Q::sort, kDefault),
                             field("offset", &Q::offset, kDefault), field("limit", &Q::limit, kDefault));
}

constexpr auto json_record(std::type_identity<RunQuery>) {
  using platform::field;
  using platform::kDefault;
  using Q = RunQuery;
  return platform::record<Q>("RunQuery", field("project_id", &Q::project_id, kDefault),
                             field("job_id", &Q::job_id, kDefault), field("active_only", &Q::active_only, kDefault),
                             field("offset", &Q::offset, kDefault), field("limit", &Q::limit, kDefault));
}

constexpr auto json_record(std::type_identity<ProjectMetadataChange>) {
  using platform::field;
  using platform::kDefault;
  using C = ProjectMetadataChange;
  return platform::record<C>("ProjectMetadataChange", field("name", &C::name, kDefault),
                             field("archived", &C::archived, kDefault));
}

}  // namespace nesting_service::storage

namespace nesting_service::wire {

using storage::ProjectMetadataChange;
using storage::ProjectQuery;
using storage::RunQuery;

[[nodiscard]] platform::JsonResult<ProjectQuery> read_project_query_value(platform::JsonValue value);
[[nodiscard]] platform::JsonResult<RunQuery> read_run_query_value(platform::JsonValue value);
[[nodiscard]] platform::JsonResult<ProjectMetadataChange> read_project_metadata_change_value(platform::JsonValue value);

}  // namespace nesting_service::wire
