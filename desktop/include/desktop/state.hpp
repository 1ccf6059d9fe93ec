// File: desktop/state.hpp
// The application state the command handlers reach: the shared database, the job services
// the set-up started, and the facts the health command reports.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include <memory>

#include "nesting_service/jobs/box_service.hpp"
#include "nesting_service/jobs/irregular_service.hpp"
#include "nesting_service/jobs/rectangle_service.hpp"
#include "nesting_service/jobs/selected_service.hpp"
#include "nesting_service/setup/app_setup.hpp"
#include "nesting_service/storage/database.hpp"

namespace desktop {

// desktop::CommandState
struct CommandState {
  nesting_service::storage::DatabaseHandle database;
  // The running rectangle job service; null where a test leaves it out.
  std::shared_ptr<nesting_service::jobs::RectangleJobService> rectangle;
  // The running polygon job service; null where a test leaves it out.
  std::shared_ptr<nesting_service::jobs::IrregularJobService> irregular;
  // The running selected-algorithm service; null where a test leaves it out.
  std::shared_ptr<nesting_service::jobs::SelectedJobService> selected;
  // The running box job service; null where a test leaves it out.
  std::shared_ptr<nesting_service::jobs::BoxJobService> box;
  // What the set-up returned (kept alive with the services it started).
  std::shared_ptr<nesting_service::setup::AppState> app;
  std::filesystem::path data_dir;
  std::uint64_t solver_workers = 0;
  std::uint64_t irregular_solver_workers = 0;
  std::uint64_t box_solver_workers = 0;
  bool tree_packer_box_available = false;
  bool tree_packer_irregular_available = false;
  // The rectangle executable the selected-algorithm service holds; health asks the file system
  // about it on every call.
  std::optional<std::filesystem::path> tree_packer_rectangle;
};

}  // namespace desktop
