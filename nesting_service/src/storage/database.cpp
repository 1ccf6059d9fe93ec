// SQLite connection, statements, transactions and the shared, poison-aware handle.
#include "nesting_service/storage/database.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

namespace nesting_service::storage {

namespace {

// Statement binds and reads values and turns SQLite failures into StorageError values, Connection
// opens the file and prepares statements, and Transaction rolls back unless its commit succeeded.
// DatabaseHandle shares one connection behind a mutex, and callers reach it through lock(). An
// exception that unwinds through a LockedConnection marks the handle poisoned, and later lock()
// calls fail. The text limit and the count of job row deletions sit in atomics beside the
// connection, so they can be read without waiting for the mutex.
StorageError db_error(sqlite3* db) { return StorageError::database(sqlite3_errmsg(db)); }

std::string column_label(int column) { return "column " + std::to_string(column); }

}  // namespace

// ---- Statement ----

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

// SQLite keeps the message of its latest failed call per connection, so ask for it before making
// another call there.
StorageError Statement::error() const { return db_error(db_); }

StorageResult<void> Statement::bind_one(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the view may die right after this call.
  if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK) {
    return std::unexpected(error());
  }
  return {};
}

StorageResult<void> Statement::bind_one(int index, BorrowedText text) {
  // SQLITE_STATIC makes no copy: the caller must keep the bytes alive and unchanged until the
  // parameter is bound anew or the statement is finalized.
  if (sqlite3_bind_text64(stmt_, index, text.text.data(), text.text.size(), SQLITE_STATIC, SQLITE_UTF8) !=
      SQLITE_OK) {
    return std::unexpected(error());
  }
  return {};
}

StorageResult<void> Statement::bind_one(int index, std::nullopt_t) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) return std::unexpected(error());
  return {};
}

StorageResult<void> Statement::bind_int64(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return std::unexpected(error());
  return {};
}

StorageResult<void> Statement::bind_u64(int index, std::uint64_t value) {
  // 9223372036854775807 is the largest value that passes; one more would turn negative in the cast
  // below.
  if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::unexpected(StorageError::database("integer " + std::to_string(value) +
                                                  " does not fit a signed 64-bit parameter"));
  }
  return bind_int64(index, static_cast<std::int64_t>(value));
}

StorageResult<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(error());
}

// Steps to the end and drops any rows, since a statement has finished its work only when SQLite
// reports it done.
StorageResult<void> Statement::run() {
  for (;;) {
    auto r = step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return {};
  }
}

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

StorageResult<std::string> Statement::text(int column) const {
  // SQLite would convert a number to text on request; the type check refuses that, and NULL too,
  // which optional_text handles before it calls here.
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) {
    return std::unexpected(StorageError::database(column_label(column) + " is not text"));
  }
  // The text is fetched before its length, so that the byte count belongs to the UTF-8 form. Using
  // that count keeps embedded zero bytes.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  int n = sqlite3_column_bytes(stmt_, column);
  return std::string(p == nullptr ? "" : p, static_cast<std::size_t>(n));
}

StorageResult<std::optional<std::string>> Statement::optional_text(int column) const {
  if (is_null(column)) return std::optional<std::string>();
  auto t = text(column);
  if (!t) return std::unexpected(t.error());
  return std::optional<std::string>(std::move(*t));
}

StorageResult<std::int64_t> Statement::int64(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) {
    return std::unexpected(StorageError::database(column_label(column) + " is not an integer"));
  }
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

StorageResult<std::optional<std::int64_t>> Statement::optional_int64(int column) const {
  if (is_null(column)) return std::optional<std::int64_t>();
  auto v = int64(column);
  if (!v) return std::unexpected(v.error());
  return std::optional<std::int64_t>(*v);
}

StorageResult<std::uint64_t> Statement::uint64(int column) const {
  auto v = int64(column);
  if (!v) return std::unexpected(v.error());
  // Without this check a stored -1 would come back as 18446744073709551615.
  if (*v < 0) {
    return std::unexpected(StorageError::database(column_label(column) + " value " + std::to_string(*v) +
                                                  " is out of range"));
  }
  return static_cast<std::uint64_t>(*v);
}

StorageResult<std::uint32_t> Statement::uint32(int column) const {
  auto v = int64(column);
  if (!v) return std::unexpected(v.error());
  // 4294967295 passes; 4294967296 is refused, where the cast would make it 0.
  if (*v < 0 || *v > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) {
    return std::unexpected(StorageError::database(column_label(column) + " value " + std::to_string(*v) +
                                                  " is out of range"));
  }
  return static_cast<std::uint32_t>(*v);
}

// ---- Connection ----

Connection::~Connection() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

StorageResult<Connection> Connection::open(const std::filesystem::path& path) {
  // A relative name would depend on the working directory, and URI names would let the text of
  // the path choose open options: only plain absolute paths are opened.
  if (!path.is_absolute()) {
    return std::unexpected(StorageError::database("database path is not absolute: " + path.string()));
  }
  // The file is made for the user alone (SQLite would make it readable by everyone), and an
  // older one is narrowed to that; its journal files take the same mode from it.
  if (const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600); fd >= 0) {
    struct stat st {};
    // The mode is read and changed through the open descriptor, so both concern the same file. For
    // 0644, the mask 077 leaves 044, which is not zero, and the file becomes 0600.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) (void)::fchmod(fd, 0600);
    ::close(fd);
  }
  // The descriptor is closed by now: closing one drops the process's POSIX locks on that file,
  // including those SQLite would hold after its own open.
  sqlite3* db = nullptr;
  // NOMUTEX leaves out SQLite's lock on the connection, so threads that share it depend on the
  // mutex in DatabaseHandle.
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and must be closed; the
    // message is copied out first. Closing a null handle does nothing.
    StorageError e = StorageError::database(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    return std::unexpected(e);
  }
  sqlite3_extended_result_codes(db, 1);
  // A lock held by another connection is waited for up to 5 seconds before the call fails as busy.
  sqlite3_busy_timeout(db, 5000);
  return Connection(db);
}

StorageResult<Statement> Connection::prepare(const Sql& sql) {
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  const std::string& text = sql.text();
  if (sqlite3_prepare_v2(db_, text.c_str(), static_cast<int>(text.size()), &stmt, &tail) != SQLITE_OK) {
    return std::unexpected(db_error(db_));
  }
  // Text with nothing but blanks or comments compiles without an error and gives no statement.
  if (stmt == nullptr) return std::unexpected(StorageError::database("empty statement"));
  return Statement(db_, stmt);
}

StorageResult<void> Connection::execute_batch(SqlLiteral sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    StorageError e = StorageError::database(message != nullptr ? message : sqlite3_errmsg(db_));
    sqlite3_free(message);
    return std::unexpected(e);
  }
  return {};
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

std::uint64_t Connection::text_limit() const {
  // A limit of -1 asks for the current value and changes nothing.
  return static_cast<std::uint64_t>(std::max(0, sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, -1)));
}

std::uint64_t Connection::set_text_limit(std::uint64_t bytes) {
  // SQLite takes an int, so a request for 3000000000 bytes is passed as 2147483647. SQLite may
  // lower it further to its built-in maximum, which is why the limit in force is read back.
  const auto asked = static_cast<int>(std::min<std::uint64_t>(bytes, std::numeric_limits<int>::max()));
  (void)sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, asked);
  return text_limit();
}

bool Connection::autocommit() const { return sqlite3_get_autocommit(db_) != 0; }

StorageResult<Transaction> Connection::begin() {
  // IMMEDIATE takes the write lock at the start, so what the transaction reads cannot be changed
  // by another writer before it writes.
  if (auto r = execute_batch("BEGIN IMMEDIATE"); !r) return std::unexpected(r.error());
  return Transaction(this);
}

// ---- Transaction ----

Transaction::~Transaction() {
  // Some errors make SQLite roll back by itself; autocommit is then on again and a second ROLLBACK
  // would fail.
  if (connection_ != nullptr && !connection_->autocommit()) {
    (void)connection_->execute_batch("ROLLBACK");
  }
}

StorageResult<void> Transaction::commit() {
  auto r = connection_->execute_batch("COMMIT");
  // After a failed commit the pointer stays, and the destructor still rolls back.
  if (r) connection_ = nullptr;
  return r;
}

// ---- DatabaseHandle ----

struct DatabaseHandle::Shared {
  explicit Shared(Connection c) : connection(std::move(c)) {}
  std::mutex mutex;
  // Read and set with the mutex held, so it needs no atomic.
  bool poisoned = false;
  Connection connection;
  std::atomic<std::uint64_t> job_row_deletions{0};
  std::atomic<std::uint64_t> text_limit{0};
};

DatabaseHandle::DatabaseHandle(Connection connection)
    : shared_(std::make_shared<Shared>(std::move(connection))) {
  shared_->text_limit.store(shared_->connection.text_limit());
}

StorageResult<LockedConnection> DatabaseHandle::lock() const {
  std::unique_lock<std::mutex> guard(shared_->mutex);
  if (shared_->poisoned) return std::unexpected(StorageError::lock_poisoned());
  return LockedConnection(std::move(guard), &shared_->poisoned, &shared_->connection, &shared_->job_row_deletions);
}

std::uint64_t DatabaseHandle::job_row_deletions() const {
  return shared_->job_row_deletions.load(std::memory_order_acquire);
}

std::uint64_t DatabaseHandle::text_limit() const { return shared_->text_limit.load(std::memory_order_acquire); }

StorageResult<std::uint64_t> DatabaseHandle::set_text_limit(std::uint64_t bytes) const {
  auto locked = lock();
  if (!locked) return std::unexpected(locked.error());
  const std::uint64_t limit = locked->connection().set_text_limit(bytes);
  // Stored before the lock goes, so that two setters cannot leave the copy and the connection with
  // different limits.
  shared_->text_limit.store(limit, std::memory_order_release);
  return limit;
}

LockedConnection::~LockedConnection() {
  // Comparing with a stored count, not with zero, allows for exceptions already in flight. An
  // ordinary early return with an error does not poison the handle.
  if (lock_.owns_lock() && std::uncaught_exceptions() > uncaught_) *poisoned_ = true;
}

StorageResult<DatabaseHandle> open_database(const std::filesystem::path& path) {
  auto c = Connection::open(path);
  if (!c) return std::unexpected(c.error());
  return DatabaseHandle(std::move(*c));
}

}  // namespace nesting_service::storage
