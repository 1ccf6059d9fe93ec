// File: nesting_service/storage/box_rows.hpp
// Box project rows and box job rows with their stored result (`BoxJobResult`). Unlike the
// service-facing operations these return a StorageError directly.
//
//   storage::save_box_project_row(db, order, platform::now_unix_ms());
//   auto row = storage::load_box_job(db, "box-4242-1700000000000-1");   // none: no such row
//   auto recent = storage::list_recent_box_jobs(db, order.id);           // 32 newest saves
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nesting_service/storage/database.hpp"
#include "nesting_service/wire/job_records.hpp"
#include "packing_box/model.hpp"

namespace nesting_service::storage {

// How many snapshots list_recent_box_jobs gives at most.
inline constexpr std::size_t kRecentBoxJobs = 32;

// nesting_service::storage::BoxJobRow
struct BoxJobRow {
  wire::JobSnapshot snapshot;
  std::optional<packing_box::BoxJobResult> result;  // none while result_json is NULL
};

[[nodiscard]] StorageResult<void> save_box_project_row(const DatabaseHandle& db, const packing_box::BoxProject& project,
                                                       std::uint64_t updated_at_ms);
// None when no row has this id; the stored text is read after the lock is released.
[[nodiscard]] StorageResult<std::optional<packing_box::BoxProject>> load_box_project(const DatabaseHandle& db,
                                                                                     const std::string& id);
// Most recently updated first, equal times by id ascending; one unreadable row fails the list.
[[nodiscard]] StorageResult<std::vector<packing_box::BoxProject>> list_box_project_rows(const DatabaseHandle& db);

// Upserts the row with the current wall clock as updated_at_ms. Without a result (nullptr) a
// stored result is kept.
[[nodiscard]] StorageResult<void> save_box_job(const DatabaseHandle& db, const wire::JobSnapshot& snapshot,
                                               const packing_box::BoxJobResult* result);
[[nodiscard]] StorageResult<std::optional<BoxJobRow>> load_box_job(const DatabaseHandle& db, const std::string& id);
// The snapshots of the project's 32 most recently saved jobs, newest first, equal times by id
// descending.
[[nodiscard]] StorageResult<std::vector<wire::JobSnapshot>> list_recent_box_jobs(const DatabaseHandle& db,
                                                                                 const std::string& project_id);

}  // namespace nesting_service::storage
