// The schema of "nesting.db" and its one column migration.
#include "nesting_service/storage/database.hpp"

namespace nesting_service::storage {

namespace {

// Creates the tables and indexes of the job database and adds the grain direction column to a
// remnants table that lacks it. create_schema runs the first batch, the column migration and the
// second batch in that order under one lock, stopping at the first error. It can be run on an
// existing database, because each CREATE skips what is already there and the migration looks for
// the column first. Each family has its own project and job tables, while selected_jobs serves
// them all and carries a family column instead of a foreign key.
constexpr SqlLiteral kFirstBatch =
    "PRAGMA foreign_keys = ON;"
    "CREATE TABLE IF NOT EXISTS selected_jobs ("
    "id TEXT PRIMARY KEY, family TEXT NOT NULL, project_id TEXT NOT NULL, snapshot_json TEXT NOT NULL, "
    "result_json TEXT, updated_at_ms INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS selected_jobs_project_idx ON selected_jobs(family, project_id, updated_at_ms);"
    "CREATE TABLE IF NOT EXISTS projects ("
    "id TEXT PRIMARY KEY, project_json TEXT NOT NULL, updated_at_ms INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS remnants ("
    "id TEXT PRIMARY KEY, material_id TEXT NOT NULL, width INTEGER NOT NULL, height INTEGER NOT NULL, "
    "quantity INTEGER NOT NULL, grain_direction TEXT NOT NULL DEFAULT 'none', metadata_json TEXT NOT NULL, "
    "updated_at_ms INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS jobs ("
    "id TEXT PRIMARY KEY, project_id TEXT NOT NULL, snapshot_json TEXT NOT NULL, result_json TEXT, "
    "updated_at_ms INTEGER NOT NULL, FOREIGN KEY(project_id) REFERENCES projects(id));"
    "CREATE INDEX IF NOT EXISTS jobs_project_id_idx ON jobs(project_id);"
    "CREATE TABLE IF NOT EXISTS irregular_projects ("
    "id TEXT PRIMARY KEY, project_json TEXT NOT NULL, updated_at_ms INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS box_projects ("
    "id TEXT PRIMARY KEY, project_json TEXT NOT NULL, updated_at_ms INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS box_jobs ("
    "id TEXT PRIMARY KEY, project_id TEXT NOT NULL, snapshot_json TEXT NOT NULL, result_json TEXT, "
    "updated_at_ms INTEGER NOT NULL, FOREIGN KEY(project_id) REFERENCES box_projects(id));"
    "CREATE INDEX IF NOT EXISTS box_jobs_project_id_idx ON box_jobs(project_id);"
    "CREATE TABLE IF NOT EXISTS irregular_jobs ("
    "id TEXT PRIMARY KEY, project_id TEXT NOT NULL, snapshot_json TEXT NOT NULL, result_json TEXT, "
    "updated_at_ms INTEGER NOT NULL, FOREIGN KEY(project_id) REFERENCES irregular_projects(id));"
    "CREATE INDEX IF NOT EXISTS irregular_jobs_project_id_idx ON irregular_jobs(project_id);"
    "CREATE TABLE IF NOT EXISTS remnant_allocations ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, job_id TEXT NOT NULL, remnant_id TEXT NOT NULL, "
    "quantity INTEGER NOT NULL CHECK(quantity > 0), allocated_at_ms INTEGER NOT NULL, released_at_ms INTEGER, "
    "FOREIGN KEY(job_id) REFERENCES jobs(id), FOREIGN KEY(remnant_id) REFERENCES remnants(id));"
    "CREATE UNIQUE INDEX IF NOT EXISTS active_job_remnant_allocation_idx "
    "ON remnant_allocations(job_id, remnant_id) WHERE released_at_ms IS NULL;";

// Project metadata is keyed by family and id together, so two families may use the same project
// id. A run context is keyed by job id alone, so a job has at most one; its stop_reason stays NULL
// until one is recorded.
constexpr SqlLiteral kSecondBatch =
    "CREATE TABLE IF NOT EXISTS project_metadata ("
    "family TEXT NOT NULL, project_id TEXT NOT NULL, name TEXT NOT NULL DEFAULT '', "
    "archived INTEGER NOT NULL DEFAULT 0, PRIMARY KEY(family, project_id));"
    "CREATE TABLE IF NOT EXISTS run_contexts ("
    "job_id TEXT PRIMARY KEY, family TEXT NOT NULL, project_id TEXT NOT NULL, context_json TEXT NOT NULL, "
    "stop_reason TEXT);"
    "CREATE INDEX IF NOT EXISTS run_contexts_project ON run_contexts(family, project_id);";

// Remnants stored before grain directions existed read as "none".
StorageResult<void> migrate_remnant_grain_direction(Connection& c) {
  // CREATE TABLE IF NOT EXISTS leaves an existing remnants table as it is, so its real columns
  // have to be read.
  auto st = c.prepare("PRAGMA table_info(remnants)");
  if (!st) return std::unexpected(st.error());
  bool present = false;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    // Column 0 of table_info is the position, column 1 the name.
    auto name = st->text(1);
    if (!name) return std::unexpected(name.error());
    if (*name == "grain_direction") present = true;
  }
  // SQLite rejects adding a column that already exists, so this return is what lets the migration
  // run at each start.
  if (present) return {};
  // SQLite accepts a new NOT NULL column only with a non-NULL default, which the existing rows
  // then take.
  return c.execute_batch("ALTER TABLE remnants ADD COLUMN grain_direction TEXT NOT NULL DEFAULT 'none'");
}

}  // namespace

StorageResult<void> create_schema(const DatabaseHandle& handle) {
  auto locked = handle.lock();
  if (!locked) return std::unexpected(locked.error());
  Connection& c = locked->connection();
  // Must come first, since the migration alters a table created here. SQLite keeps the
  // foreign_keys setting per connection, not in the database file, so this also turns it on for
  // the handle's connection. The partial unique index allows one unreleased allocation for each
  // job and remnant; released ones may repeat.
  if (auto r = c.execute_batch(kFirstBatch); !r) return r;
  if (auto r = migrate_remnant_grain_direction(c); !r) return r;
  return c.execute_batch(kSecondBatch);
}

}  // namespace nesting_service::storage
