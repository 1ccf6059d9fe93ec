// Box project and job rows over the shared per-family row bodies.
#include "nesting_service/storage/box_rows.hpp"

#include "packing_box/formats.hpp"
#include "platform/wall_clock.hpp"
#include "row_access.hpp"

namespace nesting_service::storage {

namespace {
// Box projects and job results become JSON here and go to the shared row bodies under
// ProjectFamily::boxes; loading hands those bodies a decoder for the stored text. The list of
// recent jobs runs its own statement under the database lock instead.
auto read_box(const std::string& text) { return packing_box::read_box_project_json(text); }
}  // namespace

StorageResult<void> save_box_project_row(const DatabaseHandle& db, const packing_box::BoxProject& project,
                                         std::uint64_t updated_at_ms) {
  const std::string json = packing_box::write_box_project_json(project);
  return detail::save_project_document(db, ProjectFamily::boxes, project.id, json, updated_at_ms);
}

StorageResult<std::optional<packing_box::BoxProject>> load_box_project(const DatabaseHandle& db, const std::string& id) {
  return detail::load_project_document<packing_box::BoxProject>(db, ProjectFamily::boxes, id, read_box);
}

StorageResult<std::vector<packing_box::BoxProject>> list_box_project_rows(const DatabaseHandle& db) {
  return detail::list_project_documents<packing_box::BoxProject>(db, ProjectFamily::boxes, read_box);
}

StorageResult<void> save_box_job(const DatabaseHandle& db, const wire::JobSnapshot& snapshot,
                                 const packing_box::BoxJobResult* result) {
  const std::string snapshot_json = wire::write_job_snapshot_json(snapshot);
  std::optional<std::string> result_json;
  // A null result leaves the optional empty, which save_job_texts can tell apart from a result
  // with empty text.
  if (result != nullptr) result_json = packing_box::write_box_job_result_stored_json(*result);
  // The time is read from the clock at this call, whereas save_box_project_row takes it from its
  // caller.
  return detail::save_job_texts(db, ProjectFamily::boxes, snapshot.id, snapshot.project_id, snapshot_json,
                                result_json, platform::now_unix_ms());
}

StorageResult<std::optional<BoxJobRow>> load_box_job(const DatabaseHandle& db, const std::string& id) {
  return detail::load_job_row<BoxJobRow>(db, ProjectFamily::boxes, id, [](const std::string& text) {
    return packing_box::read_box_job_result_json(text);
  });
}

StorageResult<std::vector<wire::JobSnapshot>> list_recent_box_jobs(const DatabaseHandle& db,
                                                                   const std::string& project_id) {
  auto locked = db.lock();
  if (!locked) return std::unexpected(locked.error());
  // The id settles the order of jobs with equal times, so the cut at 32 is repeatable: of 40 jobs,
  // the 8 that sort last are left out.
  auto st = locked->connection().prepare(
      "SELECT snapshot_json FROM box_jobs WHERE project_id = ?1 ORDER BY updated_at_ms DESC, id DESC LIMIT 32");
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind(project_id); !b) return std::unexpected(b.error());
  // Rows are decoded with the lock held; the statement, declared after it, is finalized before the
  // lock is released.
  return detail::read_snapshot_rows(*st);
}

}  // namespace nesting_service::storage
