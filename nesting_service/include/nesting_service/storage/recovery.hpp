// File: nesting_service/storage/recovery.hpp
// Restart recovery: jobs left queued, running or cancel-requested by the previous process
// become failed jobs, keeping any saved result, with the stop reason "service_restart".
#pragma once

#include <cstdint>

#include "nesting_service/storage/database.hpp"

namespace nesting_service::storage {

inline constexpr std::string_view kRestartRecoveryError =
    "Calculation interrupted by service restart. Any saved result was retained.";

// nesting_service::storage::RecoveryReport
struct RecoveryReport {
  std::uint64_t recovered = 0;   // snapshots rewritten as failed
  std::uint64_t unreadable = 0;  // interrupted rows whose snapshot does not read as a JobSnapshot:
                                 // replaced by a failed snapshot built from the row's columns
  friend bool operator==(const RecoveryReport&, const RecoveryReport&) = default;
};

// Runs over jobs, irregular_jobs, box_jobs and selected_jobs in one transaction.
// `now_ms`: the wall-clock time written as finished_at_ms.
[[nodiscard]] StorageResult<RecoveryReport> recover_interrupted_jobs(const DatabaseHandle& db, std::uint64_t now_ms);

}  // namespace nesting_service::storage
