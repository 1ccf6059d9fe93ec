// File: nesting_service/storage/project_rows.hpp
// Rectangle project rows: load one, list all (newest save first), save (upsert in place).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nesting_core/model/project.hpp"
#include "nesting_service/storage/database.hpp"

namespace nesting_service::storage {

// None when no row has this id; Serialization when the stored text is refused by the reader.
[[nodiscard]] StorageResult<std::optional<nesting_core::NestingProjectWire>> load_rectangle_project(
    const DatabaseHandle& db, const std::string& project_id);

[[nodiscard]] StorageResult<std::vector<nesting_core::NestingProjectWire>> list_rectangle_projects(
    const DatabaseHandle& db);

// Stores whatever it is given (validation is the caller's); `saved_at_ms` is wall-clock time.
[[nodiscard]] StorageResult<void> save_rectangle_project_row(const DatabaseHandle& db,
                                                             const nesting_core::NestingProjectWire& project,
                                                             std::uint64_t saved_at_ms);

}  // namespace nesting_service::storage
