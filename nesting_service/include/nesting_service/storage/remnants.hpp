// File: nesting_service/storage/remnants.hpp
// The remnant inventory and the reservations of rectangle jobs. A remnant is available as far
// as its quantity exceeds its unreleased allocations.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nesting_core/model/job_result.hpp"
#include "nesting_service/storage/database.hpp"
#include "nesting_service/wire/job_records.hpp"
#include "nesting_service/wire/remnant.hpp"

namespace nesting_service::storage {

// Remnants with an available quantity above 0, `quantity` being that available quantity;
// ordered by material, then id (byte order).
[[nodiscard]] StorageResult<std::vector<wire::Remnant>> list_remnants_with_availability(const DatabaseHandle& db);

// Upserts the remnant with its metadata as compact JSON.
[[nodiscard]] StorageResult<void> save_remnant_row(const DatabaseHandle& db, const wire::Remnant& remnant,
                                                   std::uint64_t saved_at_ms);

// Allocates every consumed remnant of the result and stores the result with
// `inventory_reserved` true, all or nothing; returns the result as stored.
[[nodiscard]] StorageResult<nesting_core::SolveJobResult> reserve_job_remnants(const DatabaseHandle& db,
                                                                               const wire::JobSnapshot& snapshot,
                                                                               const nesting_core::SolveJobResult& result,
                                                                               std::uint64_t at_ms);

// Releases the job's active allocations and stores the result with `inventory_reserved` false.
[[nodiscard]] StorageResult<nesting_core::SolveJobResult> release_job_remnants(const DatabaseHandle& db,
                                                                               const wire::JobSnapshot& snapshot,
                                                                               const nesting_core::SolveJobResult& result,
                                                                               std::uint64_t at_ms);

// True when any job of the rectangle project holds an active remnant allocation; runs on a
// connection its caller has locked.
[[nodiscard]] StorageResult<bool> project_has_reserved_remnants(Connection& connection,
                                                                const std::string& project_id);

}  // namespace nesting_service::storage
