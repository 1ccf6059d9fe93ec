// File: nesting_service/storage/run_history.hpp
// The calculation history of a workspace: refined and selected-algorithm jobs together,
// newest submission first, with algorithm, time limit, stop reason and input availability.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "nesting_service/storage/family_tables.hpp"
#include "nesting_service/storage/service_error.hpp"
#include "nesting_service/wire/job_records.hpp"

namespace nesting_service::storage {

// nesting_service::storage::RunQuery: the request of a history page; which calculations it shows.
struct RunQuery {
  std::optional<std::string> project_id;
  std::optional<std::string> job_id;
  bool active_only = false;  // only queued, running and cancel-requested jobs
  std::uint64_t offset = 0;
  std::optional<std::uint64_t> limit;  // 25 when absent, at most 100, 0 taken as 1

  friend bool operator==(const RunQuery&, const RunQuery&) = default;
};

[[nodiscard]] ServiceResult<wire::RunHistoryPage> load_run_history_page(const DatabaseHandle& db,
                                                                        ProjectFamily family,
                                                                        const RunQuery& query);

}  // namespace nesting_service::storage
