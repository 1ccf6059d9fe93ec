// Job rows saved from results already written as text, for every job service.
#include "nesting_service/storage/job_texts.hpp"

#include "nesting_service/storage/selected_jobs.hpp"
#include "row_access.hpp"

namespace nesting_service::storage {

// Sends a job row either to the selected-job storage or to the job table of its family, as the
// selected flag says, and reads a snapshot back by the same choice. A row must be read with the
// flag it was saved with, or the lookup goes to another table. A separate size check turns a
// result that could outgrow the database's text limit into an error naming the count behind it.
StorageResult<void> save_job_row_text(const DatabaseHandle& db, ProjectFamily family, bool selected,
                                      const wire::JobSnapshot& snapshot, const std::string* result_json,
                                      std::uint64_t written_at_ms) {
  if (selected) return save_selected_job_text(db, family, snapshot, result_json, written_at_ms);
  std::optional<std::string_view> result_text;
  if (result_json != nullptr) result_text = *result_json;
  return detail::save_job_texts(db, family, snapshot.id, snapshot.project_id, wire::write_job_snapshot_json(snapshot),
                                result_text, written_at_ms);
}

ServiceResult<void> require_storable_result(const DatabaseHandle& db, std::string_view counted, std::uint64_t count,
                                            std::uint64_t bound) {
  const std::uint64_t limit = db.text_limit();
  // A bound equal to the limit still passes: with a limit of 1000 bytes, 1000 is accepted and 1001
  // refused.
  if (bound <= limit) return {};
  return std::unexpected(ServiceError::invalid_project(
      {std::string(counted) + " " + std::to_string(count) + ": a result of up to " + std::to_string(bound) +
       " bytes to store, more than the " + std::to_string(limit) + " bytes one stored result may hold"}));
}

StorageResult<std::optional<wire::JobSnapshot>> load_job_row_snapshot(const DatabaseHandle& db, ProjectFamily family,
                                                                     bool selected, const std::string& job_id) {
  // Filled under the lock but parsed after the inner block releases it, so decoding a long
  // snapshot does not hold the database.
  std::optional<std::string> text;
  {
    auto locked = db.lock();
    if (!locked) return std::unexpected(locked.error());
    // The explicit Sql on the first branch gives both branches one type.
    const Sql sql = selected ? Sql("SELECT snapshot_json FROM selected_jobs WHERE id=?1")
                             : "SELECT snapshot_json FROM " + family_tables(family).job_table + " WHERE id=?1";
    auto stored = detail::select_first_optional_text(locked->connection(), sql, job_id);
    if (!stored) return std::unexpected(stored.error());
    text = std::move(*stored);
  }
  if (!text) return std::optional<wire::JobSnapshot>();
  auto snapshot = wire::read_job_snapshot_json(*text);
  if (!snapshot) return std::unexpected(detail::json_failure(snapshot.error()));
  return std::optional<wire::JobSnapshot>(std::move(*snapshot));
}

}  // namespace nesting_service::storage
