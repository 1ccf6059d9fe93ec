// File: nesting_service/storage/irregular_rows.hpp
// Polygon project and job rows: load, list and save orders; load and save jobs (a save without
// a result keeps the stored one); the recent stored results of a project, newest first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nesting_irregular/formats.hpp"
#include "nesting_irregular/model/job_result.hpp"
#include "nesting_irregular/model/order.hpp"
#include "nesting_service/storage/database.hpp"
#include "nesting_service/wire/job_records.hpp"

namespace nesting_service::storage {

// None when no row has this id; Serialization when the stored text is refused by the reader.
[[nodiscard]] StorageResult<std::optional<nesting_irregular::IrregularNestingProject>> load_irregular_project(
    const DatabaseHandle& db, const std::string& project_id);

// Every stored order, newest save first (equal times in ascending id order). A row whose text
// cannot be read is reported beside the others with its id, so one bad row hides none.
[[nodiscard]] StorageResult<nesting_irregular::IrregularProjectListing> list_irregular_project_rows(
    const DatabaseHandle& db);

// Stores whatever it is given (validation is the caller's), replacing a row of the same id in
// place so the jobs that reference it stay valid.
[[nodiscard]] StorageResult<void> save_irregular_project_row(const DatabaseHandle& db,
                                                             const nesting_irregular::IrregularNestingProject& project,
                                                             std::uint64_t saved_at_ms);

// Stores a new order only: false, with nothing written, when a row of its id exists already. The
// check and the insert are one statement, so two creations of one id never both succeed.
[[nodiscard]] StorageResult<bool> create_irregular_project_row(const DatabaseHandle& db,
                                                               const nesting_irregular::IrregularNestingProject& project,
                                                               std::uint64_t saved_at_ms);

// nesting_service::storage::IrregularJobRow
struct IrregularJobRow {
  wire::JobSnapshot snapshot;
  std::optional<nesting_irregular::IrregularSolveJobResult> result;  // none while result_json is NULL
};

// None when no row has this id; Serialization when the snapshot or the result cannot be read.
[[nodiscard]] StorageResult<std::optional<IrregularJobRow>> load_irregular_job(const DatabaseHandle& db,
                                                                               const std::string& job_id);

// Upserts the row. Without a result (nullptr) a stored result is kept; the row's project_id is
// never changed by an update.
[[nodiscard]] StorageResult<void> save_irregular_job(const DatabaseHandle& db, const wire::JobSnapshot& snapshot,
                                                     const nesting_irregular::IrregularSolveJobResult* result,
                                                     std::uint64_t written_at_ms);

// At most `limit` readable stored results of the project's polygon jobs, the most recently written
// row first; unreadable results are skipped.
[[nodiscard]] StorageResult<std::vector<nesting_irregular::IrregularSolveJobResult>> list_recent_irregular_results(
    const DatabaseHandle& db, const std::string& project_id, std::int64_t limit);

}  // namespace nesting_service::storage
