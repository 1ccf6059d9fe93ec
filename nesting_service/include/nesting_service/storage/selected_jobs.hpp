// File: nesting_service/storage/selected_jobs.hpp
// Rows of selected-algorithm jobs: the family, the latest snapshot and, once the algorithm ran,
// its SelectedRun. The row is first written with its run context (insert_job_with_run_context);
// every later change goes through save_selected_job, which never erases a stored run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nesting_service/storage/database.hpp"
#include "nesting_service/storage/family_tables.hpp"
#include "nesting_service/wire/job_records.hpp"

namespace nesting_service::storage {

// The most snapshots list_recent_selected_jobs returns.
inline constexpr std::int64_t kRecentSelectedJobs = 32;

// nesting_service::storage::SelectedJobRow
struct SelectedJobRow {
  ProjectFamily family = ProjectFamily::rectangles;
  wire::JobSnapshot snapshot;
  std::optional<wire::SelectedRun> run;  // none while result_json is NULL
};

// None when no row has this id; Serialization when the family, snapshot or run does not read.
[[nodiscard]] StorageResult<std::optional<SelectedJobRow>> load_selected_job(const DatabaseHandle& db,
                                                                             const std::string& job_id);

// Upserts the row; `run` null keeps a stored run. The family's project must still exist
// (InvalidData "project not found: <id>"); an existing row keeps its family and project id.
[[nodiscard]] StorageResult<void> save_selected_job(const DatabaseHandle& db, ProjectFamily family,
                                                    const wire::JobSnapshot& snapshot, const wire::SelectedRun* run);
// The same with the run already written as its stored text (`run_json` null keeps a stored run).
[[nodiscard]] StorageResult<void> save_selected_job_text(const DatabaseHandle& db, ProjectFamily family,
                                                         const wire::JobSnapshot& snapshot, const std::string* run_json,
                                                         std::uint64_t written_at_ms);

// The newest 32 snapshots of the family's project, by save time, then id, both descending.
[[nodiscard]] StorageResult<std::vector<wire::JobSnapshot>> list_recent_selected_jobs(const DatabaseHandle& db,
                                                                                      ProjectFamily family,
                                                                                      const std::string& project_id);

}  // namespace nesting_service::storage
