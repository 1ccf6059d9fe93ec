// Restart recovery of interrupted jobs.
#include "nesting_service/storage/recovery.hpp"

#include <vector>

#include "nesting_service/wire/job_records.hpp"
#include "row_access.hpp"

namespace nesting_service::storage {

namespace {

struct Interrupted {
  std::string id;
  std::string project_id;
  std::uint64_t updated_at_ms = 0;
  std::string snapshot_json;
};

// A text that is not JSON at all cannot be told apart from a finished job; the guard keeps
// json_extract from failing the whole query on it.
constexpr SqlLiteral kInterruptedWhere =
    " WHERE CASE WHEN json_valid(snapshot_json) THEN json_extract(snapshot_json,'$.status') END "
    "IN ('queued','running','cancel_requested')";

StorageResult<void> recover_table(Connection& c, SqlLiteral table, std::uint64_t now_ms, RecoveryReport& report) {
  std::vector<Interrupted> rows;
  {
    auto st = c.prepare("SELECT id, project_id, updated_at_ms, snapshot_json FROM " + table + kInterruptedWhere);
    if (!st) return std::unexpected(st.error());
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      auto cells = st->row<std::string, std::string, std::uint64_t, std::string>();
      if (!cells) return std::unexpected(cells.error());
      auto& [id, project_id, updated_at_ms, text] = *cells;
      rows.push_back({std::move(id), std::move(project_id), updated_at_ms, std::move(text)});
    }
  }
  for (const auto& row : rows) {
    auto snapshot = wire::read_job_snapshot_json(row.snapshot_json);
    if (snapshot) {
      report.recovered += 1;
    } else {
      // A snapshot that does not read would keep failing every page that lists it: store a
      // readable failed one built from the row's own columns instead.
      snapshot = wire::JobSnapshot{};
      snapshot->id = row.id;
      snapshot->project_id = row.project_id;
      snapshot->submitted_at_ms = row.updated_at_ms;
      report.unreadable += 1;
    }
    snapshot->status = wire::JobStatus::failed;
    snapshot->finished_at_ms = now_ms;
    snapshot->error = std::string(kRestartRecoveryError);
    auto r = c.execute("UPDATE " + table + " SET snapshot_json=?1 WHERE id=?2", wire::write_job_snapshot_json(*snapshot),
                       row.id);
    if (!r) return r;
    auto reason = c.execute("UPDATE run_contexts SET stop_reason='service_restart' WHERE job_id=?1", row.id);
    if (!reason) return reason;
  }
  return {};
}

}  // namespace

StorageResult<RecoveryReport> recover_interrupted_jobs(const DatabaseHandle& db, std::uint64_t now_ms) {
  auto locked = db.lock();
  if (!locked) return std::unexpected(locked.error());
  Connection& c = locked->connection();
  auto tx = c.begin();
  if (!tx) return std::unexpected(tx.error());
  RecoveryReport report;
  for (SqlLiteral table : {SqlLiteral("jobs"), SqlLiteral("irregular_jobs"), SqlLiteral("box_jobs"),
                           SqlLiteral("selected_jobs")}) {
    if (auto r = recover_table(c, table, now_ms, report); !r) return std::unexpected(r.error());
  }
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  return report;
}

}  // namespace nesting_service::storage
