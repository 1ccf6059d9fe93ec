// Polygon project and job rows over the shared per-family row bodies.
#include "nesting_service/storage/irregular_rows.hpp"

#include "row_access.hpp"

namespace nesting_service::storage {

namespace ni = nesting_irregular;

namespace {
// Polygon projects, snapshots and results become JSON here and are saved through the shared row
// bodies under ProjectFamily::polygons; loading gives those bodies a decoder. Both listings and
// the insert that keeps an existing row run their own SQL under the database lock. The project
// listing gathers raw text first and decodes it later, while the result listing decodes as it
// steps through the rows.
auto read_order(const std::string& text) { return ni::read_irregular_project_json(text); }
}  // namespace

StorageResult<std::optional<ni::IrregularNestingProject>> load_irregular_project(const DatabaseHandle& db,
                                                                                 const std::string& project_id) {
  return detail::load_project_document<ni::IrregularNestingProject>(db, ProjectFamily::polygons, project_id,
                                                                    read_order);
}

StorageResult<ni::IrregularProjectListing> list_irregular_project_rows(const DatabaseHandle& db) {
  std::vector<ni::StoredProjectRow> rows;
  {
    auto locked = db.lock();
    if (!locked) return std::unexpected(locked.error());
    // The id orders projects saved in the same millisecond, so the listing does not shift between
    // calls.
    auto st = locked->connection().prepare(
        "SELECT id, project_json FROM irregular_projects ORDER BY updated_at_ms DESC, id ASC");
    if (!st) return std::unexpected(st.error());
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      auto cells = st->row<std::string, std::string>();
      if (!cells) return std::unexpected(cells.error());
      // The strings are moved out of the cells, which spares a second copy of large orders while
      // the lock is held.
      rows.push_back({std::move(std::get<0>(*cells)), std::move(std::get<1>(*cells))});
    }
  }
  // Decoded after the lock is released: whole orders may be large, and nothing else needs it.
  return ni::read_irregular_project_rows(rows);
}

StorageResult<void> save_irregular_project_row(const DatabaseHandle& db, const ni::IrregularNestingProject& project,
                                               std::uint64_t saved_at_ms) {
  const std::string json = ni::write_irregular_project_json(project);
  return detail::save_project_document(db, ProjectFamily::polygons, project.id, json, saved_at_ms);
}

// Inserts a new project and leaves a stored one with the same id untouched: true means inserted,
// false means the id was taken, and errors are left for database failures.
StorageResult<bool> create_irregular_project_row(const DatabaseHandle& db, const ni::IrregularNestingProject& project,
                                                 std::uint64_t saved_at_ms) {
  // Encoded before the lock is taken, so that a large order does not hold up other users of the
  // connection.
  const std::string json = ni::write_irregular_project_json(project);
  auto locked = db.lock();
  if (!locked) return std::unexpected(locked.error());
  Connection& c = locked->connection();
  auto r = c.execute(
      "INSERT INTO irregular_projects(id, project_json, updated_at_ms) VALUES(?1, ?2, ?3) "
      "ON CONFLICT(id) DO NOTHING",
      project.id, json, saved_at_ms);
  if (!r) return std::unexpected(r.error());
  // The count belongs to the connection's latest change, so it must be read under the same lock as
  // the insert. It is 1 for a new row and 0 when the conflict clause skipped it.
  return c.changes() == 1;
}

StorageResult<std::optional<IrregularJobRow>> load_irregular_job(const DatabaseHandle& db, const std::string& job_id) {
  return detail::load_job_row<IrregularJobRow>(db, ProjectFamily::polygons, job_id, [](const std::string& text) {
    return ni::read_irregular_solve_job_result_json(text);
  });
}

StorageResult<void> save_irregular_job(const DatabaseHandle& db, const wire::JobSnapshot& snapshot,
                                       const ni::IrregularSolveJobResult* result, std::uint64_t written_at_ms) {
  const std::string snapshot_json = wire::write_job_snapshot_json(snapshot);
  std::optional<std::string> result_json;
  // Without a result the optional stays empty, and the snapshot is saved with no result text.
  if (result != nullptr) result_json = ni::write_irregular_solve_job_result_stored_json(*result);
  return detail::save_job_texts(db, ProjectFamily::polygons, snapshot.id, snapshot.project_id, snapshot_json,
                                result_json, written_at_ms);
}

StorageResult<std::vector<ni::IrregularSolveJobResult>> list_recent_irregular_results(const DatabaseHandle& db,
                                                                                      const std::string& project_id,
                                                                                      std::int64_t limit) {
  auto locked = db.lock();
  if (!locked) return std::unexpected(locked.error());
  // Jobs without a result are filtered out in SQL, so they use up none of the limit. A damaged
  // result does: with a limit of 5 and one unreadable row among them, at most 4 come back.
  auto st = locked->connection().prepare(
      "SELECT result_json FROM irregular_jobs WHERE project_id = ?1 AND result_json IS NOT NULL "
      "ORDER BY updated_at_ms DESC LIMIT ?2");
  if (!st) return std::unexpected(st.error());
  // SQLite reads a negative LIMIT as no limit at all, and 0 gives an empty list.
  if (auto b = st->bind(project_id, limit); !b) return std::unexpected(b.error());
  std::vector<ni::IrregularSolveJobResult> out;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto text = st->text(0);
    // A column that is not text ends the listing with an error, unlike text that fails to decode.
    if (!text) return std::unexpected(text.error());
    // A damaged result is no candidate; the others still are.
    if (auto result = ni::read_irregular_solve_job_result_json(*text)) out.push_back(std::move(*result));
  }
  return out;
}

}  // namespace nesting_service::storage
