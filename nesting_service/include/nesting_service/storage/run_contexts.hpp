// File: nesting_service/storage/run_contexts.hpp
// Run contexts: the input copy of every calculation, stored with its job row in one
// transaction, its stop reason, and reading it back (rebuilt from a stored result when absent).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <array>

#include "nesting_service/storage/family_tables.hpp"
#include "nesting_service/storage/service_error.hpp"
#include "nesting_service/wire/job_records.hpp"
#include "platform/json_enum.hpp"

namespace nesting_service::storage {

// nesting_service::storage::StopReason: why a calculation ended, as stored in run_contexts.
enum class StopReason {
  user_stop,             // the cancel flag was set when the run ended; wins over every other reason
  failed,                // the run ended with an error
  profile_finished,      // the run returned before any limit
  finished_after_limit,  // the run returned at or after its job's deadline (its start plus its limit)
  time_limit,            // the limit cut the run (it says so, or its solve's deadline passed) within the job's
  service_restart,       // the process ended while the job was unfinished
};
constexpr auto json_enum_texts(std::type_identity<StopReason>) {
  return std::array{platform::EnumText{StopReason::user_stop, "user_stop"},
                    platform::EnumText{StopReason::failed, "failed"},
                    platform::EnumText{StopReason::profile_finished, "profile_finished"},
                    platform::EnumText{StopReason::finished_after_limit, "finished_after_limit"},
                    platform::EnumText{StopReason::time_limit, "time_limit"},
                    platform::EnumText{StopReason::service_restart, "service_restart"}};
}

// Stores the job row (the family's job table, or selected_jobs when `selected`) and its run
// context, both or neither. ProjectNotFound when the family has no such project.
[[nodiscard]] ServiceResult<void> insert_job_with_run_context(const DatabaseHandle& db, ProjectFamily family,
                                                              bool selected, const wire::JobSnapshot& snapshot,
                                                              platform::JsonValue project, std::string algorithm,
                                                              std::uint64_t time_limit_seconds);

// Records why a run stopped; setting it again overwrites. Every failure is dropped.
void set_run_stop_reason(const DatabaseHandle& db, const std::string& job_id, StopReason reason);

// The stored run context, else one rebuilt from a selected job's or a box job's stored result.
[[nodiscard]] ServiceResult<std::optional<wire::RunContext>> load_run_context(const DatabaseHandle& db,
                                                                              ProjectFamily family,
                                                                              const std::string& job_id);

}  // namespace nesting_service::storage
