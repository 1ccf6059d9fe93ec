// One query over the family's jobs, its selected jobs and their run contexts.
#include "nesting_service/storage/run_history.hpp"

#include "nesting_service/storage/run_contexts.hpp"
#include "row_access.hpp"

namespace nesting_service::storage {

namespace {

using detail::failure;

// Builds one page of a family's run history from its own job table and the shared selected_jobs,
// joined to the run contexts. load_run_history_page first counts the matches, then reads the
// requested slice, both from the same FROM and WHERE text and under one lock. A row with a context
// takes its algorithm, limit and stop reason from there; a row without one has its algorithm and
// input flag worked out from the result JSON. The helpers supply a stop reason where none was
// stored and test for nested project objects.
std::optional<std::string> reason_text(StopReason reason) { return std::string(platform::enum_text(reason)); }

// Gives the reason implied by a final status. A job still queued, running or being cancelled has
// none yet. With no default label, a compiler can warn when a new status is left out of the
// switch.
std::optional<std::string> derived_stop_reason(wire::JobStatus status) {
  switch (status) {
    case wire::JobStatus::completed: return reason_text(StopReason::profile_finished);
    case wire::JobStatus::cancelled: return reason_text(StopReason::user_stop);
    case wire::JobStatus::failed: return reason_text(StopReason::failed);
    case wire::JobStatus::queued:
    case wire::JobStatus::running:
    case wire::JobStatus::cancel_requested: return std::nullopt;
  }
  return std::nullopt;
}

// Both callers have already checked that v is an object.
bool has_object_member(const platform::JsonValue& v, const char* key) {
  auto it = v.find(key);
  return it != v.end() && it->is_object();
}

}  // namespace

ServiceResult<wire::RunHistoryPage> load_run_history_page(const DatabaseHandle& db, ProjectFamily family,
                                                          const RunQuery& query) {
  const FamilyTables t = family_tables(family);
  // json_valid guards json_extract: a text that is not JSON would otherwise fail the whole query.
  const Sql source = SqlLiteral("FROM (SELECT id,project_id,snapshot_json,result_json FROM ") + t.job_table +
                     " UNION ALL SELECT id,project_id,snapshot_json,result_json FROM selected_jobs WHERE family=?1) j "
                     "LEFT JOIN run_contexts c ON c.job_id=j.id\n"
                     "            WHERE (?2 IS NULL OR j.project_id=?2) AND (?3=0 OR "
                     "CASE WHEN json_valid(j.snapshot_json) THEN json_extract(j.snapshot_json,'$.status') END IN ('queued','running','cancel_requested')) AND "
                     "(?4 IS NULL OR j.id=?4)";
  const PageBounds bounds = page_bounds(query.limit, query.offset);

  auto locked = db.lock();
  if (!locked) return std::unexpected(failure(locked.error()));
  Connection& c = locked->connection();
  wire::RunHistoryPage page;
  {
    // The total counts every match regardless of limit and offset, and includes rows whose
    // snapshot later proves unreadable. With three matches on one page and one damaged snapshot,
    // total is 3, items holds 2 and unreadable is 1. The join cannot inflate it, because job_id is
    // unique in run_contexts.
    auto st = c.prepare(SqlLiteral("SELECT COUNT(*) ") + source);
    if (!st) return std::unexpected(failure(st.error()));
    // ?1 restricts only the selected_jobs half, since the other table already belongs to one
    // family. A NULL in ?2 or ?4, or 0 in ?3, switches that filter off. With the active filter on,
    // a snapshot that is not JSON gives a NULL status and so drops out of both count and page.
    if (auto b = st->bind(t.family_text, query.project_id, query.active_only, query.job_id); !b) {
      return std::unexpected(failure(b.error()));
    }
    // COUNT(*) without grouping yields exactly one row, so only an error needs checking, not the
    // absence of a row.
    auto row = st->step();
    if (!row) return std::unexpected(failure(row.error()));
    auto total = st->uint64(0);
    if (!total) return std::unexpected(failure(total.error()));
    page.total = *total;
  }
  // The id breaks ties between equal submission times, so consecutive pages neither repeat nor
  // skip such rows while the data stays the same. Snapshots that are not JSON sort as NULL, which
  // SQLite places last in descending order.
  auto st = c.prepare(SqlLiteral("SELECT j.snapshot_json,c.context_json,c.stop_reason,j.result_json ") + source +
                      " ORDER BY CASE WHEN json_valid(j.snapshot_json) THEN json_extract(j.snapshot_json,'$.submitted_at_ms') END "
                      "DESC,j.id DESC LIMIT ?5 OFFSET ?6");
  if (!st) return std::unexpected(failure(st.error()));
  if (auto b = st->bind(t.family_text, query.project_id, query.active_only, query.job_id, bounds.limit,
                        bounds.offset);
      !b) {
    return std::unexpected(failure(b.error()));
  }
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(failure(row.error()));
    if (!*row) break;
    // The types follow the order of the selected columns. Only the snapshot is mandatory: the left
    // join may find no context, and a job may have no stop reason or result.
    auto cells = st->row<std::string, std::optional<std::string>, std::optional<std::string>,
                         std::optional<std::string>>();
    if (!cells) return std::unexpected(failure(cells.error()));
    auto& [snapshot_text, context_text, stop_reason, result_text] = *cells;
    auto snapshot = wire::read_job_snapshot_json(snapshot_text);
    if (!snapshot) {
      // One damaged row must not take the whole history page with it.
      page.unreadable += 1;
      continue;
    }
    wire::RunHistoryEntry entry;
    if (context_text) {
      auto context = wire::read_run_context_json(*context_text);
      if (!context) return std::unexpected(failure(detail::json_failure(context.error())));
      entry.algorithm = std::move(context->algorithm);
      entry.time_limit_seconds = context->time_limit_seconds;
      entry.input_available = true;
      // A stored reason wins over the status. A completed job with NULL here reports
      // profile_finished, while a running one keeps no reason.
      entry.stop_reason = stop_reason ? std::move(stop_reason) : derived_stop_reason(snapshot->status);
    } else {
      platform::JsonValue result;  // null: no result, or one that is not JSON
      std::optional<std::string> stored_algorithm;
      if (result_text) {
        if (auto parsed = platform::parse_json_value(*result_text)) result = std::move(*parsed);
      }
      if (result.is_object()) {
        auto output = result.find("output");
        // The project may sit at the top of the result or under "output"; either is enough.
        entry.input_available = has_object_member(result, "project") ||
                                (output != result.end() && output->is_object() && has_object_member(*output, "project"));
        auto algorithm = result.find("algorithm");
        if (algorithm != result.end() && algorithm->is_string()) stored_algorithm = algorithm->get<std::string>();
      }
      // Without an algorithm in the result, the id prefix decides: an id such as "selected-7"
      // gives "tree_packer", others the refined algorithm.
      entry.algorithm = stored_algorithm ? std::move(*stored_algorithm)
                        : snapshot->id.starts_with("selected-") ? std::string("tree_packer")
                                                                : std::string(wire::kRefinedAlgorithm);
    }
    // Moved last, because the status and id are still read from the snapshot above.
    entry.snapshot = std::move(*snapshot);
    page.items.push_back(std::move(entry));
  }
  return page;
}

}  // namespace nesting_service::storage
