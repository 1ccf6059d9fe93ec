// Project deletion in one transaction, children before parents.
#include "nesting_service/storage/deletion.hpp"

#include "nesting_service/storage/remnants.hpp"
#include "nesting_service/wire/job_records.hpp"
#include "row_access.hpp"

namespace nesting_service::storage {

namespace {

using detail::failure;

}  // namespace

// The lock and one transaction cover the whole deletion, with its checks ahead of its deletes. The
// project must exist, its jobs, both the family's own and the selected ones, must have ended, and
// a rectangle project may hold no reserved remnants. Any early return leaves the transaction to
// its destructor, which rolls back, so a refusal or a failure part way removes no rows.
// job_row_exists stands apart and reports a missing job as an error.
ServiceResult<void> delete_project_with_jobs(const DatabaseHandle& db, ProjectFamily family,
                                             const std::string& project_id) {
  const FamilyTables t = family_tables(family);
  auto locked = db.lock();
  if (!locked) return std::unexpected(failure(locked.error()));
  Connection& c = locked->connection();
  auto tx = c.begin();
  if (!tx) return std::unexpected(failure(tx.error()));

  auto exists = detail::project_row_exists(c, family, project_id);
  if (!exists) return std::unexpected(failure(exists.error()));
  if (!*exists) return std::unexpected(ServiceError::project_not_found(project_id));

  {
    // Both halves use ?1, so the project id is bound once. selected_jobs holds several families,
    // hence its extra family condition. The surrounding block finalizes this statement before the
    // deletes start.
    auto st = c.prepare("SELECT snapshot_json FROM " + t.job_table +
                        " WHERE project_id=?1 UNION ALL SELECT snapshot_json FROM selected_jobs "
                        "WHERE project_id=?1 AND family=?2");
    if (!st) return std::unexpected(failure(st.error()));
    if (auto b = st->bind(project_id, t.family_text); !b) return std::unexpected(failure(b.error()));
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(failure(row.error()));
      if (!*row) break;
      auto text = st->text(0);
      if (!text) return std::unexpected(failure(text.error()));
      auto snapshot = wire::read_job_snapshot_json(*text);
      // A snapshot that cannot be read stops the deletion, because its job might still be running.
      if (!snapshot) return std::unexpected(failure(detail::json_failure(snapshot.error())));
      if (!wire::is_terminal(snapshot->status)) {
        return std::unexpected(ServiceError::with_id(ServiceErrc::ProjectHasUnfinishedJobs, project_id));
      }
    }
  }

  if (family == ProjectFamily::rectangles) {
    auto reserved = project_has_reserved_remnants(c, project_id);
    if (!reserved) return std::unexpected(failure(reserved.error()));
    if (*reserved) return std::unexpected(ServiceError::with_id(ServiceErrc::ProjectHasReservedRemnants, project_id));
    // Allocations are tied to the project through their job ids, so they go while the rows in jobs
    // still exist; afterwards the inner SELECT would find none.
    if (auto r = c.execute("DELETE FROM remnant_allocations WHERE job_id IN (SELECT id FROM jobs WHERE project_id=?1)",
                           project_id);
        !r) {
      return std::unexpected(failure(r.error()));
    }
  }

  // From here on job rows may go: a job service that holds one of them in memory asks the
  // database again.
  locked->note_job_row_deletion();
  if (auto r = c.execute("DELETE FROM selected_jobs WHERE family=?1 AND project_id=?2", t.family_text, project_id);
      !r) {
    return std::unexpected(failure(r.error()));
  }
  if (auto r = c.execute("DELETE FROM " + t.job_table + " WHERE project_id=?1", project_id); !r) {
    return std::unexpected(failure(r.error()));
  }
  if (auto r = c.execute("DELETE FROM run_contexts WHERE family=?1 AND project_id=?2", t.family_text, project_id); !r) {
    return std::unexpected(failure(r.error()));
  }
  if (auto r = c.execute("DELETE FROM project_metadata WHERE family=?1 AND project_id=?2", t.family_text, project_id);
      !r) {
    return std::unexpected(failure(r.error()));
  }
  // The project row goes last, after the rows that name it by project_id.
  if (auto r = c.execute("DELETE FROM " + t.project_table + " WHERE id=?1", project_id); !r) {
    return std::unexpected(failure(r.error()));
  }
  if (auto r = tx->commit(); !r) return std::unexpected(failure(r.error()));
  return {};
}

ServiceResult<void> job_row_exists(const DatabaseHandle& db, ProjectFamily family, bool selected,
                                   const std::string& job_id) {
  auto locked = db.lock();
  if (!locked) return std::unexpected(failure(locked.error()));
  // A table name cannot be a bound parameter, so it is joined into the text, while the job id is
  // bound. With `selected` set, `family` plays no part.
  const Sql sql = selected ? Sql("SELECT EXISTS(SELECT 1 FROM selected_jobs WHERE id=?1)")
                           : "SELECT EXISTS(SELECT 1 FROM " + family_tables(family).job_table + " WHERE id=?1)";
  auto exists = detail::select_exists(locked->connection(), sql, job_id);
  if (!exists) return std::unexpected(failure(exists.error()));
  if (!*exists) return std::unexpected(ServiceError::job_not_found(job_id));
  return {};
}

}  // namespace nesting_service::storage
