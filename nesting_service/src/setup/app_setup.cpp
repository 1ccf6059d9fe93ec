// The set-up step: data directory, database, recovery, runtimes, services.
#include "nesting_service/setup/app_setup.hpp"

#include <system_error>
#include <thread>

#include "nesting_service/storage/recovery.hpp"
#include "platform/data_dir.hpp"
#include "platform/dir_lock.hpp"
#include "platform/file_tree.hpp"
#include "platform/wall_clock.hpp"

namespace nesting_service::setup {

namespace fs = std::filesystem;
using storage::TreePackerKind;

namespace {

// A verified runtime of `kind`, or none; every reason is dropped.
std::optional<TreePackerRuntime> polygon_or_box_runtime(TreePackerKind kind, const AppSetupOptions& options,
                                                        const fs::path& work_dir, bool require_regular_file,
                                                        std::vector<std::string>& warnings) {
  auto resolved = storage::resolve_treepacker_runtime(kind, options.resource_dir ? options.resource_dir() : std::nullopt);
  if (!resolved) {
    if (resolved.error().kind == storage::RuntimeResolveError::Kind::named_refused)
      warnings.push_back(std::move(resolved.error().text));
    return std::nullopt;
  }
  std::error_code ec;
  if (require_regular_file && !fs::is_regular_file(*resolved, ec)) return std::nullopt;
  fs::path canonical = fs::canonical(*resolved, ec);
  if (ec) return std::nullopt;
  auto verified = storage::check_treepacker_runtime(kind, canonical);
  if (!verified) return std::nullopt;
  return TreePackerRuntime{std::move(canonical), work_dir, std::move(*verified)};
}

}  // namespace

std::expected<std::shared_ptr<AppState>, std::string> app_setup(AppSetupOptions options) {
  // 1. Data directory.
  fs::path data_dir;
  if (options.data_dir) {
    data_dir = *options.data_dir;
  } else {
    auto resolved = platform::application_data_dir();
    if (!resolved) return std::unexpected(resolved.error().message());
    data_dir = *resolved;
  }
  // Projects and results are the user's own: nobody else may read the directory.
  if (auto made = platform::create_private_directories(data_dir); !made) return std::unexpected(made.error());
  // One process owns the directory: a second one must not recover (rewrite) the first's running
  // jobs nor clear its run directories. The lock goes with the process, however it ends.
  auto lock = platform::DirectoryLock::acquire(data_dir, kLockFileName);
  if (!lock) return std::unexpected(lock.error().message());
  // Run directories of external solvers that an earlier process left (it was killed during a
  // run): nothing can still be using them now.
  for (std::string_view work : {kPolygonWorkDir, kBoxWorkDir, kNativeWorkDir, kSelectedWorkDir}) {
    (void)platform::remove_child_tree(data_dir, work);
  }

  // 2. Database; 4. recovery, before anything else can reach it.
  auto db = storage::open_database(data_dir / kDatabaseFileName);
  if (!db) return std::unexpected(db.error().message());
  if (auto schema = storage::create_schema(*db); !schema) return std::unexpected(schema.error().message());
  const std::size_t processors =
      options.processors.value_or(static_cast<std::size_t>(std::thread::hardware_concurrency()));
  const std::size_t workers = setup_worker_count(processors);
  if (auto recovered = storage::recover_interrupted_jobs(*db, platform::now_unix_ms()); !recovered) {
    return std::unexpected(recovered.error().message());
  }

  auto state = std::make_shared<AppState>(AppState{.database = *db});
  state->data_dir_lock = std::make_shared<platform::DirectoryLock>(std::move(*lock));
  state->data_dir = data_dir;
  state->worker_count = workers;

  // 6-8. External executables: polygon, box, rectangle.
  state->polygon_runtime = polygon_or_box_runtime(TreePackerKind::irregular, options, data_dir / kPolygonWorkDir,
                                                  true, state->warnings);
  state->box_runtime =
      polygon_or_box_runtime(TreePackerKind::box, options, data_dir / kBoxWorkDir, false, state->warnings);
  std::shared_ptr<const jobs::NativeGeometryRuntime> native;
  std::optional<fs::path> rectangle_executable;
  if (auto resolved = storage::resolve_treepacker_runtime(
          TreePackerKind::rectangle, options.resource_dir ? options.resource_dir() : std::nullopt)) {
    rectangle_executable = *resolved;
    if (options.starters.native_geometry) native = options.starters.native_geometry(*resolved, data_dir / kNativeWorkDir);
  } else if (resolved.error().kind == storage::RuntimeResolveError::Kind::named_refused) {
    state->warnings.push_back(std::move(resolved.error().text));
  }
  state->native_geometry_available = native != nullptr;

  // 9. The selected-algorithm configuration.
  state->selected_config = {data_dir / kSelectedWorkDir, state->box_runtime, state->polygon_runtime,
                            rectangle_executable};

  // 10. The services, in order, each with its own reference to the database.
  auto& starters = options.starters;
  if (starters.selected) {
    auto s = starters.selected(*db, workers, state->selected_config);
    if (!s) return std::unexpected(s.error());
    state->selected_service = std::move(*s);
  }
  if (starters.box) {
    auto s = starters.box(*db, workers, state->box_runtime);
    if (!s) return std::unexpected(s.error());
    state->box_service = std::move(*s);
  }
  if (starters.rectangle) {
    auto s = starters.rectangle(*db, workers, native);
    if (!s) return std::unexpected(s.error());
    state->rectangle_service = std::move(*s);
  }
  if (starters.polygon) {
    auto s = starters.polygon(*db, workers, state->polygon_runtime);
    if (!s) return std::unexpected(s.error());
    state->polygon_service = std::move(*s);
  }
  return state;
}

}  // namespace nesting_service::setup
