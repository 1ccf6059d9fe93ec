// File: desktop/state.hpp
// The application state the command handlers reach: the shared database and the facts the
// health command reports.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "nesting_service/storage/database.hpp"

namespace desktop {

// desktop::CommandState
struct CommandState {
  nesting_service::storage::DatabaseHandle database;
  std::filesystem::path data_dir;
  std::uint64_t solver_workers = 0;
  std::uint64_t irregular_solver_workers = 0;
  std::uint64_t box_solver_workers = 0;
  bool tree_packer_box_available = false;
  bool tree_packer_irregular_available = false;
  // The verified rectangle executable; health asks the file system about it on every call.
  std::optional<std::filesystem::path> tree_packer_rectangle;
};

}  // namespace desktop
