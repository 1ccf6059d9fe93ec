// Remnant rows, availability and the reservation transactions.
#include "nesting_service/storage/remnants.hpp"

#include "nesting_core/model/formats.hpp"
#include "nesting_service/storage/job_rows.hpp"
#include "row_access.hpp"

namespace nesting_service::storage {

// Keeps stock remnants and the allocations that jobs hold on them. What is available is never
// stored: it is computed as a remnant's quantity minus its allocations without a release time.
// Reserving adds allocations and releasing stamps them, and both go through one routine that also
// rewrites the job's stored result in the same transaction, so that its flag and the allocations
// change together.
StorageResult<std::vector<wire::Remnant>> list_remnants_with_availability(const DatabaseHandle& db) {
  auto locked = db.lock();
  if (!locked) return std::unexpected(locked.error());
  // A remnant of 10 with an open allocation of 3 and a released one of 4 has 7 available. Without
  // allocations the left join gives a NULL sum, which COALESCE turns into 0. Remnants with nothing
  // left are not listed.
  auto st = locked->connection().prepare(
      "SELECT r.id, r.material_id, r.width, r.height, "
      "r.quantity - COALESCE(SUM(CASE WHEN a.released_at_ms IS NULL THEN a.quantity ELSE 0 END), 0) "
      "AS available_quantity, r.grain_direction, r.metadata_json "
      "FROM remnants r LEFT JOIN remnant_allocations a ON a.remnant_id = r.id "
      "GROUP BY r.id, r.material_id, r.width, r.height, r.quantity, r.grain_direction, r.metadata_json "
      "HAVING available_quantity > 0 ORDER BY r.material_id ASC, r.id ASC");
  if (!st) return std::unexpected(st.error());
  std::vector<wire::Remnant> out;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    // The types follow the column order of the select, so the two must change together.
    auto cells =
        st->row<std::string, std::string, std::uint64_t, std::uint64_t, std::uint32_t, std::string, std::string>();
    if (!cells) return std::unexpected(cells.error());
    auto& [id, material, width, height, available, grain, metadata] = *cells;
    auto direction = platform::enum_from_text<wire::GrainDirection>(grain);
    // One unknown grain text fails the whole list; the error names the remnant.
    if (!direction) {
      return std::unexpected(StorageError::invalid_data("unknown grain direction " + grain + " for remnant " + id));
    }
    auto value = platform::parse_json_value(metadata);
    if (!value) return std::unexpected(detail::json_failure(value.error()));
    out.push_back(wire::Remnant{std::move(id), std::move(material), width, height, available, *direction,
                                std::move(*value)});
  }
  return out;
}

StorageResult<void> save_remnant_row(const DatabaseHandle& db, const wire::Remnant& remnant,
                                     std::uint64_t saved_at_ms) {
  const std::string metadata = platform::json_value_text(remnant.metadata);
  auto locked = db.lock();
  if (!locked) return std::unexpected(locked.error());
  // Saving an existing id replaces its total quantity and leaves its allocations alone. The list
  // above puts the available amount in the same field, so a listed remnant is not the same value
  // as the saved one.
  return locked->connection().execute(
      "INSERT INTO remnants(id, material_id, width, height, quantity, grain_direction, metadata_json, updated_at_ms) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT(id) DO UPDATE SET material_id = excluded.material_id, "
      "width = excluded.width, height = excluded.height, quantity = excluded.quantity, "
      "grain_direction = excluded.grain_direction, metadata_json = excluded.metadata_json, "
      "updated_at_ms = excluded.updated_at_ms",
      remnant.id, remnant.material_id, remnant.width, remnant.height, remnant.quantity,
      platform::enum_text(remnant.grain_direction), metadata, saved_at_ms);
}

namespace {

// Must run inside the caller's transaction: the check and the insert belong together, and earlier
// allocations of a failed reservation have to be undone with it.
StorageResult<void> allocate(Connection& c, const wire::JobSnapshot& snapshot,
                             const nesting_core::ConsumedRemnant& consumed, std::uint64_t at_ms) {
  auto st = c.prepare(
      "SELECT r.quantity - COALESCE(SUM(CASE WHEN a.released_at_ms IS NULL THEN a.quantity ELSE 0 END), 0) "
      "FROM remnants r LEFT JOIN remnant_allocations a ON a.remnant_id = r.id WHERE r.id = ?1 "
      "GROUP BY r.id, r.quantity");
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind(consumed.remnant_id); !b) return b;
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  // The GROUP BY makes a missing remnant return no row; an aggregate without it would return one
  // row of NULL.
  if (!*row) return std::unexpected(StorageError::invalid_data("remnant " + consumed.remnant_id + " no longer exists"));
  auto available = st->int64(0);
  if (!available) return std::unexpected(available.error());
  // Compared as signed numbers, because a remnant saved with a smaller quantity than its open
  // allocations has a negative amount available.
  if (*available < static_cast<std::int64_t>(consumed.quantity)) {
    return std::unexpected(StorageError::invalid_data("remnant " + consumed.remnant_id + " has " +
                                                      std::to_string(*available) + " units available, " +
                                                      std::to_string(consumed.quantity) + " required"));
  }
  // No release time is given here; release_job_remnants sets it later.
  return c.execute(
      "INSERT INTO remnant_allocations(job_id, remnant_id, quantity, allocated_at_ms) VALUES(?1, ?2, ?3, ?4)",
      snapshot.id, consumed.remnant_id, consumed.quantity, at_ms);
}

}  // namespace

namespace {

// Stores the result with its new inventory flag after `change` ran, in one transaction.
template <class Change>
StorageResult<nesting_core::SolveJobResult> rewrite_inventory(const DatabaseHandle& db,
                                                              const wire::JobSnapshot& snapshot,
                                                              const nesting_core::SolveJobResult& result,
                                                              bool reserved, std::uint64_t at_ms, Change change) {
  // Works on a copy, so the caller's result keeps its old flag if anything below fails.
  nesting_core::SolveJobResult stored = result;
  stored.inventory_reserved = reserved;
  // Written before the lock is taken, so a large result does not hold the database while it is
  // turned into text.
  const std::string json = nesting_core::write_solve_job_result_stored_json(stored);
  auto locked = db.lock();
  if (!locked) return std::unexpected(locked.error());
  Connection& c = locked->connection();
  auto tx = c.begin();
  if (!tx) return std::unexpected(tx.error());
  // Each failure from here returns before the commit, so neither the allocations nor the flag is
  // kept alone.
  if (auto r = change(c, stored); !r) return std::unexpected(r.error());
  if (auto r = update_job_result_inventory_flag(c, snapshot, json, at_ms); !r) return std::unexpected(r.error());
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  return stored;
}

}  // namespace

StorageResult<nesting_core::SolveJobResult> reserve_job_remnants(const DatabaseHandle& db,
                                                                 const wire::JobSnapshot& snapshot,
                                                                 const nesting_core::SolveJobResult& result,
                                                                 std::uint64_t at_ms) {
  return rewrite_inventory(db, snapshot, result, true, at_ms,
                           [&](Connection& c, const nesting_core::SolveJobResult& stored) -> StorageResult<void> {
                             // Each allocation sees the ones before it. If 5 units are available
                             // and two entries ask for 3 each of the same remnant, the second
                             // finds 2 and fails the whole reservation.
                             for (const auto& consumed : stored.consumed_remnants) {
                               if (auto r = allocate(c, snapshot, consumed, at_ms); !r) return r;
                             }
                             return {};
                           });
}

StorageResult<nesting_core::SolveJobResult> release_job_remnants(const DatabaseHandle& db,
                                                                 const wire::JobSnapshot& snapshot,
                                                                 const nesting_core::SolveJobResult& result,
                                                                 std::uint64_t at_ms) {
  return rewrite_inventory(db, snapshot, result, false, at_ms, [&](Connection& c, const nesting_core::SolveJobResult&) {
    // Only open allocations are stamped, so a second release keeps the first release time.
    // Matching none is no error here, but the job row itself must still exist for the flag update.
    return c.execute("UPDATE remnant_allocations SET released_at_ms = ?1 WHERE job_id = ?2 AND released_at_ms IS NULL",
                     at_ms, snapshot.id);
  });
}

// Runs on the caller's connection without locking, so it can be part of a larger step. Released
// allocations do not count, and only jobs in the jobs table are looked at.
StorageResult<bool> project_has_reserved_remnants(Connection& connection, const std::string& project_id) {
  return detail::select_exists(connection,
                               "SELECT EXISTS(SELECT 1 FROM remnant_allocations a JOIN jobs j ON j.id=a.job_id "
                               "WHERE j.project_id=?1 AND a.released_at_ms IS NULL)",
                               project_id);
}

}  // namespace nesting_service::storage
