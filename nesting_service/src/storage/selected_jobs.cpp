// Selected-algorithm job rows.
#include "nesting_service/storage/selected_jobs.hpp"

#include "platform/json_enum.hpp"
#include "platform/wall_clock.hpp"
#include "row_access.hpp"

namespace nesting_service::storage {

namespace {

// Keeps selected-algorithm jobs as rows keyed by job id, with the snapshot and the optional run
// held as JSON text. Saving serializes the records, confirms under the database lock that the
// project row exists, then inserts or updates the job row. Loading goes the other way: it fetches
// the text columns, then parses family, snapshot and run in turn and stops at the first failure.
// The recent list returns snapshots alone, filtered by family and project.
StorageResult<ProjectFamily> read_family(const std::string& text) {
  if (auto family = platform::enum_from_text<ProjectFamily>(text)) return *family;
  return std::unexpected(StorageError::serialization("unknown variant `" + text +
                                                     "`, expected one of `rectangles`, `polygons`, `boxes`"));
}

}  // namespace

StorageResult<std::optional<SelectedJobRow>> load_selected_job(const DatabaseHandle& db, const std::string& job_id) {
  std::string family_text;
  std::string snapshot_text;
  // Stays empty when result_json is NULL, so a job saved without a run loads with out.run unset
  // instead of failing to parse.
  std::optional<std::string> run_text;
  {
    // The lock is held to the end of this block only. The columns are moved into the outer strings
    // so that the JSON parsing below runs without keeping other users of the database waiting.
    auto locked = db.lock();
    if (!locked) return std::unexpected(locked.error());
    auto st = locked->connection().prepare("SELECT family,snapshot_json,result_json FROM selected_jobs WHERE id=?1");
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind(job_id); !b) return std::unexpected(b.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    // An unknown id is a successful result with no row in it, so callers must test both the result
    // and the optional inside.
    if (!*row) return std::nullopt;
    auto cells = st->row<std::string, std::string, std::optional<std::string>>();
    if (!cells) return std::unexpected(cells.error());
    std::tie(family_text, snapshot_text, run_text) = std::move(*cells);
  }
  SelectedJobRow out;
  auto family = read_family(family_text);
  if (!family) return std::unexpected(family.error());
  out.family = *family;
  auto snapshot = wire::read_job_snapshot_json(snapshot_text);
  if (!snapshot) return std::unexpected(detail::json_failure(snapshot.error()));
  out.snapshot = std::move(*snapshot);
  if (run_text) {
    auto run = wire::read_selected_run_json(*run_text);
    if (!run) return std::unexpected(detail::json_failure(run.error()));
    out.run = std::move(*run);
  }
  return out;
}

StorageResult<void> save_selected_job(const DatabaseHandle& db, ProjectFamily family, const wire::JobSnapshot& snapshot,
                                      const wire::SelectedRun* run) {
  std::optional<std::string> run_text;
  if (run != nullptr) run_text = wire::write_selected_run_json(*run);
  // A null text pointer stands for "no run given", which leaves a run stored earlier in place.
  return save_selected_job_text(db, family, snapshot, run_text ? &*run_text : nullptr, platform::now_unix_ms());
}

StorageResult<void> save_selected_job_text(const DatabaseHandle& db, ProjectFamily family,
                                           const wire::JobSnapshot& snapshot, const std::string* run_json,
                                           std::uint64_t written_at_ms) {
  const std::string snapshot_text = wire::write_job_snapshot_json(snapshot);
  std::optional<BorrowedText> run_text;
  if (run_json != nullptr) run_text = BorrowedText{*run_json};
  auto locked = db.lock();
  if (!locked) return std::unexpected(locked.error());
  Connection& c = locked->connection();
  // The check and the write share one lock scope, so no other holder of this lock can remove the
  // project between them.
  auto exists = detail::project_row_exists(c, family, snapshot.project_id);
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return std::unexpected(StorageError::invalid_data("project not found: " + snapshot.project_id));
  // On an existing id the stored family and project_id are kept, and COALESCE keeps the old
  // result_json when the new one is NULL. Saving a job with a run and then again with a null run
  // therefore refreshes snapshot and time but does not lose the run.
  return c.execute(
      "INSERT INTO selected_jobs(id,family,project_id,snapshot_json,result_json,updated_at_ms) "
      "VALUES(?1,?2,?3,?4,?5,?6) ON CONFLICT(id) DO UPDATE SET snapshot_json=excluded.snapshot_json,"
      "result_json=COALESCE(excluded.result_json,selected_jobs.result_json),updated_at_ms=excluded.updated_at_ms",
      snapshot.id, family_tables(family).family_text, snapshot.project_id, snapshot_text, run_text, written_at_ms);
}

StorageResult<std::vector<wire::JobSnapshot>> list_recent_selected_jobs(const DatabaseHandle& db, ProjectFamily family,
                                                                        const std::string& project_id) {
  auto locked = db.lock();
  if (!locked) return std::unexpected(locked.error());
  // Rows written in the same millisecond are ordered by id, descending, so that ties do not change
  // the order or the cut-off between calls.
  auto st = locked->connection().prepare(
      "SELECT snapshot_json FROM selected_jobs WHERE family=?1 AND project_id=?2 "
      "ORDER BY updated_at_ms DESC,id DESC LIMIT ?3");
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind(family_tables(family).family_text, project_id, kRecentSelectedJobs); !b) {
    return std::unexpected(b.error());
  }
  return detail::read_snapshot_rows(*st);
}

}  // namespace nesting_service::storage
