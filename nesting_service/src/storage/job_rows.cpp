// Rectangle job rows, including the older stored result form (a bare layout).
#include "nesting_service/storage/job_rows.hpp"

#include "nesting_core/model/formats.hpp"
#include "row_access.hpp"

namespace nesting_service::storage {

// Stores rectangle jobs as two JSON texts in one row, a snapshot and an optional result. A load
// tries the full result form first and, if that does not read, takes the text as a bare layout and
// builds a full result around it with the snapshot's fields. A save goes through the shared
// upsert, while the inventory flag update rewrites the result of an existing row on a connection
// its caller already holds.
nesting_core::SolveJobResult job_result_from_layout(nesting_core::SolveResultWire layout,
                                                    const wire::JobSnapshot& snapshot) {
  // Every other field keeps its default: zero counters, the default certificate and waste goal.
  nesting_core::SolveJobResult r;
  r.project_id = layout.project_id;
  r.profile = snapshot.profile;
  r.seed = snapshot.seed;
  r.baselines.push_back(layout);
  r.baseline = layout;
  // The move has to come last, because the two lines above still copy from layout.
  r.refined = std::move(layout);
  r.decoder_evaluations = snapshot.decoder_evaluations;
  r.feasible_evaluations = snapshot.feasible_evaluations;
  r.cancelled = snapshot.status == wire::JobStatus::cancelled;
  r.inventory_reserved = false;
  return r;
}

StorageResult<std::optional<RectangleJobRow>> load_rectangle_job(const DatabaseHandle& db,
                                                                 const std::string& job_id) {
  auto texts = detail::load_job_texts(db, ProjectFamily::rectangles, job_id);
  if (!texts) return std::unexpected(texts.error());
  // An unknown id is a success that holds no row, so callers must check for it apart from errors.
  if (!*texts) return std::optional<RectangleJobRow>();
  auto snapshot = wire::read_job_snapshot_json((*texts)->snapshot_json);
  if (!snapshot) return std::unexpected(detail::json_failure(snapshot.error()));
  RectangleJobRow row{std::move(*snapshot), std::nullopt};
  if (const auto& result_json = (*texts)->result_json) {
    auto result = nesting_core::read_solve_job_result_json(*result_json);
    if (result) {
      row.result = std::move(*result);
    } else {
      auto layout = nesting_core::read_solve_result_json(*result_json);
      // When neither form reads, the error reported is the one from the full form, not from the
      // layout attempt.
      if (!layout) return std::unexpected(detail::json_failure(result.error()));
      row.result = job_result_from_layout(std::move(*layout), row.snapshot);
    }
  }
  return std::optional<RectangleJobRow>(std::move(row));
}

StorageResult<void> save_rectangle_job(const DatabaseHandle& db, const wire::JobSnapshot& snapshot,
                                       const nesting_core::SolveJobResult* result, std::uint64_t written_at_ms) {
  const std::string snapshot_json = wire::write_job_snapshot_json(snapshot);
  std::optional<std::string> result_json;
  // With a null result the text stays unset, and the upsert then keeps the result already stored
  // instead of clearing it.
  if (result != nullptr) result_json = nesting_core::write_solve_job_result_stored_json(*result);
  return detail::save_job_texts(db, ProjectFamily::rectangles, snapshot.id, snapshot.project_id, snapshot_json,
                                result_json, written_at_ms);
}

StorageResult<void> update_job_result_inventory_flag(Connection& connection, const wire::JobSnapshot& snapshot,
                                                     const std::string& result_json, std::uint64_t written_at_ms) {
  auto r = connection.execute("UPDATE jobs SET result_json = ?1, updated_at_ms = ?2 WHERE id = ?3", result_json,
                              written_at_ms, snapshot.id);
  if (!r) return r;
  // An UPDATE that matches no row still succeeds in SQL, so only the change count reveals a
  // missing job. The error makes rewrite_inventory return before its commit.
  if (connection.changes() != 1) {
    return std::unexpected(
        StorageError::invalid_data("job " + snapshot.id + " disappeared while updating its inventory reservation"));
  }
  return {};
}

}  // namespace nesting_service::storage
