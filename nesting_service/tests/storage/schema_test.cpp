// Schema, migration, constraints and the connection rules.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <set>

#include "storage_fixture.hpp"

// Exercises the schema on real database files: which tables and indexes exist, how an older file
// is upgraded, what the constraints refuse, and how the connection handles transactions, bindings,
// poisoning and paths. Tests built on the fixture arrange rows with exec and count them with
// scalar, and both take the database lock themselves, so a test that locks directly ends that
// scope before calling them. The last tests start the sqlite3 shell as a child process, which
// needs environ, to read a file from outside this process.
extern char** environ;

namespace storage_test {
namespace {

// Gathers column 0 of each row into a set, so row order has no effect on the comparison. It
// returns a value, so it can only use EXPECT checks; the ASSERT macros need a void function.
std::set<std::string> schema_names(st::DatabaseHandle& db, st::SqlLiteral type_query) {
  std::set<std::string> names;
  auto locked = db.lock();
  EXPECT_TRUE(locked.has_value());
  auto stmt = locked->connection().prepare(type_query);
  EXPECT_TRUE(stmt.has_value());
  while (true) {
    auto row = stmt->step();
    EXPECT_TRUE(row.has_value());
    // A failed step ends the loop just as the end of the rows does; text(0) is read only when a
    // row is present.
    if (!row || !*row) break;
    names.insert(stmt->text(0).value());
  }
  return names;
}

using SchemaTest = StorageTest;

TEST_F(SchemaTest, ElevenTablesAndSixIndexes) {
  const std::set<std::string> tables = {"selected_jobs", "projects", "remnants", "jobs",
                                        "irregular_projects", "box_projects", "box_jobs", "irregular_jobs",
                                        "remnant_allocations", "project_metadata", "run_contexts"};
  const std::set<std::string> indexes = {"selected_jobs_project_idx", "jobs_project_id_idx",
                                         "box_jobs_project_id_idx", "irregular_jobs_project_id_idx",
                                         "active_job_remnant_allocation_idx", "run_contexts_project"};
  // The NOT LIKE filter drops SQLite's own entries, such as sqlite_sequence and the automatic
  // indexes behind primary keys, leaving the declared names.
  EXPECT_EQ(schema_names(db(), "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'"),
            tables);
  EXPECT_EQ(schema_names(db(), "SELECT name FROM sqlite_master WHERE type='index' AND name NOT LIKE 'sqlite_%'"),
            indexes);
  // SQLite keeps this setting per connection, not in the file, so reading 1 shows that enforcement
  // is on for this handle. The orphan tests below depend on it.
  EXPECT_EQ(scalar("PRAGMA foreign_keys"), 1);
}

// SetUp has already created the schema once, so these calls are the second and third runs. The
// stored project must survive them, and grain_direction must still appear exactly once.
TEST_F(SchemaTest, SchemaTwiceChangesNothing) {
  exec("INSERT INTO projects(id, project_json, updated_at_ms) VALUES(?1, ?2, ?3)", "p", "{}", 5);
  ASSERT_TRUE(st::create_schema(db()).has_value());
  ASSERT_TRUE(st::create_schema(db()).has_value());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM projects"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM pragma_table_info('remnants') WHERE name='grain_direction'"), 1);
}

TEST(SchemaMigration, OldRemnantsGainGrainDirectionAndMissingTablesAppear) {
  TempDir dir;
  auto path = dir.path() / "old.db";
  {
    // The block ends the lock and then the handle before the loop opens the same path again.
    auto h = st::open_database(path);
    ASSERT_TRUE(h.has_value());
    auto locked = h->lock();
    ASSERT_TRUE(locked->connection()
                    .execute_batch(
                        "CREATE TABLE remnants (id TEXT PRIMARY KEY, material_id TEXT NOT NULL, width INTEGER NOT "
                        "NULL, height INTEGER NOT NULL, quantity INTEGER NOT NULL, metadata_json TEXT NOT NULL, "
                        "updated_at_ms INTEGER NOT NULL);"
                        "INSERT INTO remnants VALUES('r1','steel',10,20,3,'{}',7);")
                    .has_value());
  }
  // The first pass upgrades the old file; the second meets a file that is already upgraded and
  // must give the same result.
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    auto h = st::open_database(path);
    ASSERT_TRUE(h.has_value());
    auto s = st::create_schema(*h);
    ASSERT_TRUE(s.has_value()) << s.error().message();
    auto locked = h->lock();
    auto stmt = locked->connection().prepare(
        "SELECT grain_direction, width, (SELECT COUNT(*) FROM pragma_table_info('remnants')), "
        "(SELECT COUNT(*) FROM sqlite_master WHERE name IN ('project_metadata','run_contexts','run_contexts_project')) "
        "FROM remnants WHERE id='r1'");
    ASSERT_TRUE(stmt.has_value());
    ASSERT_TRUE(stmt->step().value());
    // Row r1 was written before the column existed, so "none" is the value the upgrade gives to
    // old rows.
    EXPECT_EQ(stmt->text(0).value(), "none");
    EXPECT_EQ(stmt->int64(1).value(), 10);
    // The old table had 7 columns, and grain_direction makes 8. The 3 below counts two tables and
    // one index that the old file lacked.
    EXPECT_EQ(stmt->int64(2).value(), 8);
    EXPECT_EQ(stmt->int64(3).value(), 3);
  }
}

TEST_F(SchemaTest, ForeignKeysRefuseOrphans) {
  struct Row {
    const char* name;
    st::SqlLiteral sql;
  };
  const Row refused[] = {
      {"jobs", "INSERT INTO jobs(id,project_id,snapshot_json,updated_at_ms) VALUES('j','none','{}',1)"},
      {"irregular_jobs",
       "INSERT INTO irregular_jobs(id,project_id,snapshot_json,updated_at_ms) VALUES('j','none','{}',1)"},
      {"box_jobs", "INSERT INTO box_jobs(id,project_id,snapshot_json,updated_at_ms) VALUES('j','none','{}',1)"},
      {"allocation without job",
       "INSERT INTO remnant_allocations(job_id,remnant_id,quantity,allocated_at_ms) VALUES('none','r',1,1)"},
  };
  // The remnant exists, so in the last refused row the job is the only missing parent.
  exec("INSERT INTO remnants VALUES('r','m',1,1,5,'none','{}',1)");
  for (const auto& row : refused) {
    SCOPED_TRACE(row.name);
    // Locked anew in each pass, so the lock is released before the exec calls after the loop.
    auto locked = db().lock();
    auto r = locked->connection().execute(row.sql);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message().starts_with("database error: ")) << r.error().message();
  }
  exec("INSERT INTO projects VALUES('p','{}',1)");
  exec("INSERT INTO jobs(id,project_id,snapshot_json,updated_at_ms) VALUES('j','p','{}',1)");
  {
    auto locked = db().lock();
    // The mirror case: job j now exists and the remnant is the missing parent.
    auto r = locked->connection().execute(
        "INSERT INTO remnant_allocations(job_id,remnant_id,quantity,allocated_at_ms) VALUES('j','missing',1,1)");
    EXPECT_FALSE(r.has_value());
  }
  // The tables without foreign keys take any project id.
  exec("INSERT INTO selected_jobs VALUES('s','boxes','nowhere','{}',NULL,1)");
  exec("INSERT INTO run_contexts VALUES('s','boxes','nowhere','{}',NULL)");
  exec("INSERT INTO project_metadata(family,project_id) VALUES('boxes','nowhere')");
}

TEST_F(SchemaTest, OneActiveAllocationPerJobAndRemnant) {
  exec("INSERT INTO projects VALUES('p','{}',1)");
  exec("INSERT INTO jobs(id,project_id,snapshot_json,updated_at_ms) VALUES('j','p','{}',1)");
  exec("INSERT INTO remnants VALUES('r','m',1,1,5,'none','{}',1)");
  exec("INSERT INTO remnant_allocations(job_id,remnant_id,quantity,allocated_at_ms) VALUES('j','r',1,1)");
  {
    auto locked = db().lock();
    // Only allocated_at_ms differs from the stored row, so a later time does not make a second
    // active allocation acceptable.
    auto again = locked->connection().execute(
        "INSERT INTO remnant_allocations(job_id,remnant_id,quantity,allocated_at_ms) VALUES('j','r',1,2)");
    ASSERT_FALSE(again.has_value());
    auto zero = locked->connection().execute(
        "INSERT INTO remnant_allocations(job_id,remnant_id,quantity,allocated_at_ms) VALUES('j','r',0,2)");
    ASSERT_FALSE(zero.has_value());
  }
  // Setting released_at_ms takes the row out of the uniqueness rule, so the same job and remnant
  // can be paired again. The final count of 2 shows that the released row is kept as history.
  exec("UPDATE remnant_allocations SET released_at_ms=3");
  exec("INSERT INTO remnant_allocations(job_id,remnant_id,quantity,allocated_at_ms) VALUES('j','r',1,4)");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM remnant_allocations"), 2);
}

TEST_F(SchemaTest, TransactionRollsBackUnlessCommitted) {
  {
    auto locked = db().lock();
    // tx is declared after locked and so destroyed before it: the uncommitted insert is undone
    // while the lock is still held.
    auto tx = locked->connection().begin();
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(locked->connection().execute("INSERT INTO projects VALUES('a','{}',1)").has_value());
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM projects"), 0);
  {
    auto locked = db().lock();
    auto tx = locked->connection().begin();
    ASSERT_TRUE(locked->connection().execute("INSERT INTO projects VALUES('b','{}',1)").has_value());
    ASSERT_TRUE(tx->commit().has_value());
  }
  // The count is 1, not 2: row b was committed and row a left nothing behind.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM projects"), 1);
}

TEST_F(SchemaTest, BindingRules) {
  auto locked = db().lock();
  auto& c = locked->connection();
  // SQLite integers are signed 64-bit. This value is 2^63, one past the largest, and must be
  // refused rather than wrap to a negative number; 2^63 - 1 below is accepted.
  auto too_big = c.execute("INSERT INTO projects VALUES('x','{}',?1)", std::uint64_t{9223372036854775808ull});
  ASSERT_FALSE(too_big.has_value());
  EXPECT_TRUE(too_big.error().message().starts_with("database error: "));
  ASSERT_TRUE(c.execute("INSERT INTO projects VALUES('y','{}',?1)", std::uint64_t{9223372036854775807ull}));
  // An empty optional is bound as NULL, and optional_text gives it back as an empty optional
  // inside a successful result.
  std::optional<std::string> none;
  ASSERT_TRUE(c.execute("INSERT INTO selected_jobs VALUES('s','boxes','p','{}',?1,1)", none));
  auto stmt = c.prepare("SELECT result_json, updated_at_ms FROM selected_jobs");
  ASSERT_TRUE(stmt->step().value());
  EXPECT_FALSE(stmt->optional_text(0).value().has_value());
  // Column 1 holds an integer, and reading it as text is an error, not a silent conversion.
  auto wrong_type = stmt->text(1);
  ASSERT_FALSE(wrong_type.has_value());
  EXPECT_EQ(wrong_type.error().kind, st::StorageErrc::Database);
}

TEST_F(SchemaTest, PoisonedLockRefusesEveryOperation) {
  // After this, lock() itself returns the error, and create_schema reports the same kind instead
  // of touching the database.
  poison();
  auto locked = db().lock();
  ASSERT_FALSE(locked.has_value());
  EXPECT_EQ(locked.error().message(), "database lock was poisoned");
  EXPECT_EQ(st::create_schema(db()).error().kind, st::StorageErrc::LockPoisoned);
}

TEST(DatabaseOpen, OnlyAbsolutePathsAndNoUriNames) {
  TempDir dir;
  auto relative = st::open_database("nesting.db");
  ASSERT_FALSE(relative.has_value());
  EXPECT_TRUE(relative.error().message().starts_with("database error: "));
  // A name that looks like a URI query is an ordinary file name.
  auto odd = dir.path() / "file:x.db?mode=memory";
  auto h = st::open_database(odd);
  ASSERT_TRUE(h.has_value()) << h.error().message();
  ASSERT_TRUE(st::create_schema(*h).has_value());
  // The file must exist under the full name, question mark included. Had "mode=memory" been obeyed
  // as an option, no such file would appear.
  EXPECT_TRUE(fs::exists(odd));
  // Opening does not create missing parent directories.
  auto missing_dir = st::open_database(dir.path() / "no" / "such" / "dir.db");
  EXPECT_FALSE(missing_dir.has_value());
}

// What the `sqlite3` shell printed and how it ended.
struct ShellRun {
  int spawn_error = 0;  // posix_spawnp's error; 0 when the shell started
  // Stays -1 when the shell never started, and is also -1 when a signal ended it, so 0 means a
  // normal, successful exit.
  int exit_status = -1;
  std::string out;
};

// Runs `sqlite3 <db> <sql>` with an argv array.
ShellRun run_sqlite_shell(const fs::path& db, const std::string& sql) {
  ShellRun run;
  int out[2];
  if (::pipe(out) != 0) {
    run.spawn_error = errno;
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the write end of the pipe, and its copy of the read end is
  // closed.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  // argv needs writable char pointers, so the texts are copied into local strings that outlive the
  // spawn call.
  std::string prog = "sqlite3", dbs = db.string(), q = sql;
  char* argv[] = {prog.data(), dbs.data(), q.data(), nullptr};
  pid_t pid = 0;
  // posix_spawnp returns its error number directly instead of setting errno.
  run.spawn_error = ::posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (run.spawn_error != 0) {
    ::close(out[0]);
    return run;
  }
  // read reports end of file only when no write end is open, which is why the parent closed its
  // own above. Draining the pipe before waitpid keeps a child with much output from blocking on a
  // full pipe while the parent waits for it.
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) run.out.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The shell is a declared dependency (scripts/install-deps.sh): its absence fails the test, and
// so does a file it refuses, instead of skipping.
TEST_F(SchemaTest, SqliteShellReadsTheFile) {
  exec("INSERT INTO projects VALUES(?1,?2,?3)", "shell-project", "{\"id\":\"shell-project\"}", 42);
  std::ifstream file(db_path_, std::ios::binary);
  // The header is 15 characters and a zero byte. The expected string is given the length 16
  // because a plain literal would stop at that zero.
  std::string header(16, '\0');
  file.read(header.data(), 16);
  EXPECT_EQ(header, std::string("SQLite format 3\0", 16));
  // The fixture's handle is still open here, so the shell reads the file alongside a live
  // connection.
  auto run = run_sqlite_shell(
      db_path_, "SELECT id, updated_at_ms FROM projects; SELECT COUNT(*) FROM sqlite_master WHERE type='table';");
  ASSERT_EQ(run.spawn_error, 0) << "the sqlite3 shell cannot be started";
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, "shell-project|42\n12\n");  // 11 tables and sqlite_sequence
}

TEST(SqliteShell, RefusesAFileThatIsNotADatabase) {
  TempDir dir;
  auto path = dir.path() / "not.db";
  // The temporary stream is destroyed at the end of this statement, so the text is flushed to disk
  // before the shell starts.
  std::ofstream(path) << "this is not a database file, only text that is long enough to fill a page header";
  auto run = run_sqlite_shell(path, "SELECT COUNT(*) FROM sqlite_master;");
  ASSERT_EQ(run.spawn_error, 0) << "the sqlite3 shell cannot be started";
  // Shows that the exit status does report a bad file, which gives the zero expected in the test
  // above its meaning.
  EXPECT_NE(run.exit_status, 0);
}

}  // namespace
}  // namespace storage_test
