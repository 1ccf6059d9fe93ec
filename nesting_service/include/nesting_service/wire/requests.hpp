// File: nesting_service/wire/requests.hpp
//
// The request records of the library and history commands, as the command layer reads them
// from their arguments (`query`, `change`): every member may be left out and takes its default,
// unknown members are skipped, a member given twice in text is refused. And the request of a
// selected-algorithm job (`request`), which refuses unknown members.
//
//   auto q = wire::read_project_query_value(member);   // {"search":"oak","limit":10}
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "nesting_service/storage/project_metadata.hpp"
#include "nesting_service/storage/run_history.hpp"
#include "nesting_service/wire/args.hpp"
#include "nesting_service/wire/enums.hpp"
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

// SelectedSolveRequest: run one chosen algorithm (never "refined") for a saved project.
struct SelectedSolveRequest {
  std::uint64_t time_limit_seconds = 0;  // 0: the profile's own budget
  ProjectFamily family = ProjectFamily::rectangles;
  SelectedAlgorithm algorithm = SelectedAlgorithm::baseline;
  std::string project_id;
  SolveProfile profile = SolveProfile::quick;
  std::uint64_t seed = 0;  // at most kMaxSeed, so that the page can send it back unchanged

  bool operator==(const SelectedSolveRequest&) const = default;
};
constexpr auto json_record(std::type_identity<SelectedSolveRequest>) {
  using platform::field;
  using platform::kDefault;
  using R = SelectedSolveRequest;
  return platform::record<R>("SelectedSolveRequest", field("time_limit_seconds", &R::time_limit_seconds, kDefault),
                             field("family", &R::family), field("algorithm", &R::algorithm),
                             field("project_id", &R::project_id), field("profile", &R::profile),
                             field<SeedCodec>("seed", &R::seed))
      .deny_unknown_fields();
}

[[nodiscard]] platform::JsonResult<SelectedSolveRequest> read_selected_solve_request_value(platform::JsonValue value);

[[nodiscard]] platform::JsonResult<ProjectQuery> read_project_query_value(platform::JsonValue value);
[[nodiscard]] platform::JsonResult<RunQuery> read_run_query_value(platform::JsonValue value);
[[nodiscard]] platform::JsonResult<ProjectMetadataChange> read_project_metadata_change_value(platform::JsonValue value);

}  // namespace nesting_service::wire
