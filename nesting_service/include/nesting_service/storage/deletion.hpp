// File: nesting_service/storage/deletion.hpp
// Deleting a project with everything that belongs to it, and the job-existence test.
#pragma once

#include <string>

#include "nesting_service/storage/family_tables.hpp"
#include "nesting_service/storage/service_error.hpp"

namespace nesting_service::storage {

// Deletes the project, its jobs (own family and selected), their run contexts, its metadata
// and, for rectangles, its jobs' released remnant allocations; all or nothing. Refuses an
// unknown project, one with a queued, running or cancel-requested job, and a rectangle project
// whose jobs hold active remnant allocations.
[[nodiscard]] ServiceResult<void> delete_project_with_jobs(const DatabaseHandle& db, ProjectFamily family,
                                                           const std::string& project_id);

// Success when the job row exists (in selected_jobs when `selected`, else the family's job
// table); JobNotFound otherwise.
[[nodiscard]] ServiceResult<void> job_row_exists(const DatabaseHandle& db, ProjectFamily family, bool selected,
                                                 const std::string& job_id);

}  // namespace nesting_service::storage
