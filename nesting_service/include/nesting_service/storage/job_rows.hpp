// File: nesting_service/storage/job_rows.hpp
// Rectangle job rows: the job's snapshot and, once it has one, its result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "nesting_core/model/job_result.hpp"
#include "nesting_service/storage/database.hpp"
#include "nesting_service/wire/job_records.hpp"

namespace nesting_service::storage {

// nesting_service::storage::RectangleJobRow
struct RectangleJobRow {
  wire::JobSnapshot snapshot;
  std::optional<nesting_core::SolveJobResult> result;  // none while result_json is NULL
};

// None when no row has this id. A stored bare layout (the older result form) is read as a
// SolveJobResult built from it and the snapshot; the row itself is not rewritten.
[[nodiscard]] StorageResult<std::optional<RectangleJobRow>> load_rectangle_job(const DatabaseHandle& db,
                                                                               const std::string& job_id);

// Upserts the row. Without a result (nullptr) a stored result is kept; the row's project_id
// is never changed by an update.
[[nodiscard]] StorageResult<void> save_rectangle_job(const DatabaseHandle& db, const wire::JobSnapshot& snapshot,
                                                     const nesting_core::SolveJobResult* result,
                                                     std::uint64_t written_at_ms);

// Rewrites the stored result inside the caller's locked transaction; a missing row is
// InvalidData "job <id> disappeared while updating its inventory reservation".
[[nodiscard]] StorageResult<void> update_job_result_inventory_flag(Connection& connection,
                                                                   const wire::JobSnapshot& snapshot,
                                                                   const std::string& result_json,
                                                                   std::uint64_t written_at_ms);

// The SolveJobResult that stands for an older stored layout of the job in `snapshot`.
[[nodiscard]] nesting_core::SolveJobResult job_result_from_layout(nesting_core::SolveResultWire layout,
                                                                  const wire::JobSnapshot& snapshot);

}  // namespace nesting_service::storage
