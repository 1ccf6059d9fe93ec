// File: nesting_service/setup/app_setup.hpp
//
// The set-up step at start: the data directory, the database "nesting.db" (schema, migration,
// recovery of jobs the previous process left unfinished), the external TreePacker executables,
// the job services, and the `AppState` that every command handler receives.
//
// For the desktop shell (once, on the window thread, when the event loop is ready):
//   auto state = setup::app_setup();               // or with options (tests, other data dirs)
//   if (!state) { fatal(state.error()); }          // one text; nothing was started
//   register_app_state(*state);                     // the command layer reads its services
// The application never destroys the state: closing the window ends the process, and jobs still
// unfinished are failed by the next start.
//
// Services that live in other parts of the library are started through `ServiceStarters`; a
// starter left empty leaves that service absent (null) in the state.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nesting_service/jobs/rectangle_service.hpp"
#include "nesting_service/jobs/rectangle_solver.hpp"
#include "nesting_service/jobs/selected_service.hpp"
#include "nesting_service/storage/database.hpp"
#include "nesting_service/storage/runtime_configuration.hpp"
#include "platform/dir_lock.hpp"

namespace nesting_service::jobs {
// The other job services, defined with their own code.
struct BoxJobService;
struct IrregularJobService;
}  // namespace nesting_service::jobs

namespace nesting_service::setup {

using storage::TreePackerRuntime;

// Work directories directly under the data directory (composed here, created by their runners).
inline constexpr std::string_view kPolygonWorkDir = "treepacker-jobs";
inline constexpr std::string_view kBoxWorkDir = "box-comparisons";
inline constexpr std::string_view kNativeWorkDir = "refined-native";
inline constexpr std::string_view kSelectedWorkDir = "selected-solvers";
inline constexpr std::string_view kDatabaseFileName = "nesting.db";
// The file whose exclusive lock makes a process the data directory's one owner.
inline constexpr std::string_view kLockFileName = "brivane.lock";

// setup::AppState: what every command handler receives. The four services first, in the order
// of the application's state; then what the set-up found, for the commands that read storage
// directly and for the health reply.
struct AppState {
  std::shared_ptr<jobs::SelectedJobService> selected_service;
  std::shared_ptr<jobs::BoxJobService> box_service;
  std::shared_ptr<jobs::RectangleJobService> rectangle_service;
  std::shared_ptr<jobs::IrregularJobService> polygon_service;

  storage::DatabaseHandle database;
  std::filesystem::path data_dir;
  std::size_t worker_count = 1;  // handed to every service (box and selected use at most 4)
  jobs::SelectedServiceConfig selected_config;
  std::optional<TreePackerRuntime> polygon_runtime;
  std::optional<TreePackerRuntime> box_runtime;
  bool native_geometry_available = false;  // the rectangle service holds a native geometry runtime
  std::shared_ptr<platform::DirectoryLock> data_dir_lock;  // held for the life of the state
  // What the user must be told at start: an executable named by the environment that was
  // refused (its family then runs without one).
  std::vector<std::string> warnings;
};

// setup::ServiceStarters: how the job services are started, each family's with its solver bound
// (`<family>_service_starter(solver, extras...)`), in the order of the state.
struct ServiceStarters {
  jobs::ServiceStarter<jobs::SelectedJobService, const jobs::SelectedServiceConfig&> selected;
  jobs::ServiceStarter<jobs::BoxJobService, std::optional<TreePackerRuntime>> box;
  // Without a bound solver, rectangle jobs get the decoder baseline.
  jobs::ServiceStarter<jobs::RectangleJobService, std::shared_ptr<const jobs::NativeGeometryRuntime>> rectangle =
      jobs::rectangle_service_starter();
  jobs::ServiceStarter<jobs::IrregularJobService, std::optional<TreePackerRuntime>> polygon;
  // Builds the rectangle service's native geometry runtime from the resolved executable and the
  // "refined-native" work directory; null when it cannot.
  std::function<std::shared_ptr<const jobs::NativeGeometryRuntime>(const std::filesystem::path& executable,
                                                                   const std::filesystem::path& work_dir)>
      native_geometry;
};

// setup::AppSetupOptions
struct AppSetupOptions {
  // The data directory; none: the per-user application data directory.
  std::optional<std::filesystem::path> data_dir;
  // The resource directory, asked for once per executable kind; none: not known.
  std::function<std::optional<std::filesystem::path>()> resource_dir;
  // The processor count; none: what the system reports.
  std::optional<std::size_t> processors;
  ServiceStarters starters;
};

// max(1, processors - 1): a reported 0, 1 or 2 gives 1.
[[nodiscard]] constexpr std::size_t setup_worker_count(std::size_t processors) {
  return processors > 2 ? processors - 1 : 1;
}

// Runs the set-up. Fails only for the data directory, the database and recovery (the storage
// error's text), or when a service cannot start its threads; a missing or mismatching TreePacker
// executable leaves that family without it.
[[nodiscard]] std::expected<std::shared_ptr<AppState>, std::string> app_setup(AppSetupOptions options = {});

}  // namespace nesting_service::setup
