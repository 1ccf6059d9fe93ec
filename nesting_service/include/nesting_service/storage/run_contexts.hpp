// File: nesting_service/storage/run_contexts.hpp
// Run contexts: the input copy of every calculation, stored with its job row in one
// transaction, its stop reason, and reading it back (rebuilt from a stored result when absent).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "nesting_service/storage/family_tables.hpp"
#include "nesting_service/storage/service_error.hpp"
#include "nesting_service/wire/job_records.hpp"

namespace nesting_service::storage {

// Stores the job row (the family's job table, or selected_jobs when `selected`) and its run
// context, both or neither. ProjectNotFound when the family has no such project.
[[nodiscard]] ServiceResult<void> insert_job_with_run_context(const DatabaseHandle& db, ProjectFamily family,
                                                              bool selected, const wire::JobSnapshot& snapshot,
                                                              platform::JsonValue project, std::string algorithm,
                                                              std::uint64_t time_limit_seconds);

// Records why a run stopped ("user_stop", "failed", "profile_finished", "finished_after_limit",
// "time_limit", "service_restart"); every failure is dropped.
void set_run_stop_reason(const DatabaseHandle& db, const std::string& job_id, std::string_view reason);

// The stored run context, else one rebuilt from a selected job's or a box job's stored result.
[[nodiscard]] ServiceResult<std::optional<wire::RunContext>> load_run_context(const DatabaseHandle& db,
                                                                              ProjectFamily family,
                                                                              const std::string& job_id);

}  // namespace nesting_service::storage
