// File: nesting_service/storage/job_texts.hpp
// A job row saved from a result already written as its stored text. The job services write a
// result before they take any lock of its job, so a large result holds no reader of the job
// longer than the row's insert.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "nesting_service/storage/database.hpp"
#include "nesting_service/storage/family_tables.hpp"
#include "nesting_service/storage/service_error.hpp"
#include "nesting_service/wire/job_records.hpp"

namespace nesting_service::storage {

// Upserts the job row from the snapshot and the result's text (null keeps a stored result), in
// the family's job table, or in selected_jobs when `selected` (whose project must still exist,
// as save_selected_job requires).
[[nodiscard]] StorageResult<void> save_job_row_text(const DatabaseHandle& db, ProjectFamily family, bool selected,
                                                    const wire::JobSnapshot& snapshot, const std::string* result_json,
                                                    std::uint64_t written_at_ms);

// The stored snapshot of a job row alone, read from the family's job table or from
// selected_jobs when `selected`; none for an id without a row. Its result text, stored after it
// in the row, is not read.
[[nodiscard]] StorageResult<std::optional<wire::JobSnapshot>> load_job_row_snapshot(const DatabaseHandle& db,
                                                                                   ProjectFamily family, bool selected,
                                                                                   const std::string& job_id);

// Refuses, at submission, an order whose result could not be stored: `bound`, the most bytes its
// result's stored text can take (counted from the order's `counted` field, `count`), against the
// longest text one stored value may hold. Gives InvalidProject with
// "{counted} {count}: a result of up to {bound} bytes to store, more than the {limit} bytes one
// stored result may hold".
[[nodiscard]] ServiceResult<void> require_storable_result(const DatabaseHandle& db, std::string_view counted,
                                                          std::uint64_t count, std::uint64_t bound);

}  // namespace nesting_service::storage
