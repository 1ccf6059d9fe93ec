// File: nesting_service/storage/database.hpp
// The SQLite connection of the process: one connection behind one mutex with a poisoned flag.
//
// SQL text is only ever built from string literals and fixed table names (SqlLiteral is
// consteval), so no outside text can reach a statement except as a bound parameter.
//
//   auto locked = handle.lock();                      // LockPoisoned after an abandoned operation
//   if (!locked) return std::unexpected(locked.error());
//   auto st = locked->connection().prepare("SELECT project_json FROM projects WHERE id = ?1");
//   if (!st) return std::unexpected(st.error());
//   if (auto b = st->bind(id); !b) return std::unexpected(b.error());
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "nesting_service/storage/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace nesting_service::storage {

// nesting_service::storage::SqlLiteral
// A piece of SQL that is a compile-time constant: a literal or a fixed table name.
class SqlLiteral {
 public:
  consteval SqlLiteral(const char* text) : text_(text) {}
  [[nodiscard]] constexpr const char* c_str() const { return text_; }

 private:
  const char* text_;
};

// nesting_service::storage::Sql
// A statement text joined from SqlLiteral pieces only.
class Sql {
 public:
  Sql(SqlLiteral first) : text_(first.c_str()) {}
  Sql& operator+=(SqlLiteral more) {
    text_ += more.c_str();
    return *this;
  }
  Sql& operator+=(const Sql& more) {
    text_ += more.text_;
    return *this;
  }
  [[nodiscard]] const std::string& text() const { return text_; }

 private:
  std::string text_;
};

inline Sql operator+(Sql left, SqlLiteral right) { return left += right; }
inline Sql operator+(Sql left, const Sql& right) { return left += right; }
inline Sql operator+(SqlLiteral left, SqlLiteral right) { return Sql(left) += right; }
inline Sql operator+(SqlLiteral left, const Sql& right) { return Sql(left) += right; }

// nesting_service::storage::BorrowedText
// A text bound without a copy: the caller keeps it alive until the statement has run, as
// Connection::execute does. For a large result, whose copy would be made under the database lock.
struct BorrowedText {
  std::string_view text;
};

// nesting_service::storage::Statement
// A prepared statement with numbered parameters (?1, ?2, ...). Finalised on destruction.
class Statement {
 public:
  Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) { other.stmt_ = nullptr; }
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binds parameters ?1, ?2, ... in order. Texts as TEXT, absent optionals as NULL, integers as
  // signed 64-bit; an unsigned value above the largest signed one is refused with Database.
  template <class... Args>
  StorageResult<void> bind(const Args&... args) {
    int index = 0;
    StorageResult<void> result;
    ((result = result ? bind_one(++index, args) : result), ...);
    return result;
  }

  StorageResult<void> bind_one(int index, std::string_view text);
  StorageResult<void> bind_one(int index, const std::string& text) { return bind_one(index, std::string_view(text)); }
  StorageResult<void> bind_one(int index, const char* text) { return bind_one(index, std::string_view(text)); }
  StorageResult<void> bind_one(int index, BorrowedText text);
  StorageResult<void> bind_one(int index, std::nullopt_t);
  StorageResult<void> bind_one(int index, bool value) { return bind_int64(index, value ? 1 : 0); }
  template <class T>
    requires std::is_integral_v<T> && (!std::is_same_v<T, bool>)
  StorageResult<void> bind_one(int index, T value) {
    if constexpr (std::is_unsigned_v<T>) return bind_u64(index, static_cast<std::uint64_t>(value));
    else return bind_int64(index, static_cast<std::int64_t>(value));
  }
  template <class T>
  StorageResult<void> bind_one(int index, const std::optional<T>& value) {
    if (!value) return bind_one(index, std::nullopt);
    return bind_one(index, *value);
  }

  // Advances: true when a row is available, false when the statement is done.
  StorageResult<bool> step();
  // Runs to completion, ignoring any rows.
  StorageResult<void> run();

  [[nodiscard]] bool is_null(int column) const;
  StorageResult<std::string> text(int column) const;                    // TEXT only
  StorageResult<std::optional<std::string>> optional_text(int column) const;  // TEXT or NULL
  StorageResult<std::int64_t> int64(int column) const;                  // INTEGER only
  StorageResult<std::optional<std::int64_t>> optional_int64(int column) const;
  StorageResult<std::uint64_t> uint64(int column) const;                // non-negative INTEGER
  StorageResult<std::uint32_t> uint32(int column) const;                // INTEGER in 0..2^32-1

  // Reads columns 0, 1, ... as the given types (std::string, std::optional<std::string>,
  // std::int64_t, std::optional<std::int64_t>, std::uint64_t, std::uint32_t); the first
  // column that does not fit fails the row.
  template <class... Ts>
  StorageResult<std::tuple<Ts...>> row() const {
    return row_from<Ts...>(std::index_sequence_for<Ts...>{});
  }

 private:
  template <class T>
  StorageResult<T> column(int index) const {
    if constexpr (std::is_same_v<T, std::string>) return text(index);
    else if constexpr (std::is_same_v<T, std::optional<std::string>>) return optional_text(index);
    else if constexpr (std::is_same_v<T, std::int64_t>) return int64(index);
    else if constexpr (std::is_same_v<T, std::optional<std::int64_t>>) return optional_int64(index);
    else if constexpr (std::is_same_v<T, std::uint64_t>) return uint64(index);
    else {
      static_assert(std::is_same_v<T, std::uint32_t>, "unsupported column type");
      return uint32(index);
    }
  }
  template <class... Ts, std::size_t... I>
  StorageResult<std::tuple<Ts...>> row_from(std::index_sequence<I...>) const {
    std::tuple<StorageResult<Ts>...> cells{column<Ts>(static_cast<int>(I))...};
    std::optional<StorageError> failure;
    ((failure = failure ? failure : (std::get<I>(cells) ? std::nullopt : std::optional(std::get<I>(cells).error()))),
     ...);
    if (failure) return std::unexpected(std::move(*failure));
    return std::tuple<Ts...>{std::move(*std::get<I>(cells))...};
  }

  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  StorageResult<void> bind_int64(int index, std::int64_t value);
  StorageResult<void> bind_u64(int index, std::uint64_t value);
  StorageError error() const;

  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

class Transaction;

// nesting_service::storage::Connection
// One open SQLite connection. Not thread-safe by itself: reached through DatabaseHandle::lock().
class Connection {
 public:
  Connection(Connection&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Connection& operator=(Connection&&) = delete;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Opens (creating if needed) the file at an absolute path, read-write, without URI parsing,
  // extended result codes on, busy timeout 5000 ms.
  static StorageResult<Connection> open(const std::filesystem::path& path);

  StorageResult<Statement> prepare(const Sql& sql);
  StorageResult<Statement> prepare(SqlLiteral sql) { return prepare(Sql(sql)); }
  // Runs a fixed multi-statement batch.
  StorageResult<void> execute_batch(SqlLiteral sql);
  // Prepares and runs one statement with the given parameters.
  template <class... Args>
  StorageResult<void> execute(const Sql& sql, const Args&... args) {
    auto st = prepare(sql);
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind(args...); !b) return b;
    return st->run();
  }
  template <class... Args>
  StorageResult<void> execute(SqlLiteral sql, const Args&... args) {
    return execute(Sql(sql), args...);
  }
  // The longest text or blob one value may hold (the library's length limit, in bytes).
  [[nodiscard]] std::uint64_t text_limit() const;
  // Lowers that limit to `bytes` (it cannot be raised past the library's own); gives the limit in force.
  std::uint64_t set_text_limit(std::uint64_t bytes);
  // Rows changed by the last statement.
  [[nodiscard]] std::int64_t changes() const;
  [[nodiscard]] bool autocommit() const;
  // "BEGIN IMMEDIATE": every transaction here writes, so it takes the write lock at once and a
  // second process waits out the busy timeout instead of failing on its first write. The
  // returned transaction rolls back unless committed.
  StorageResult<Transaction> begin();

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

// nesting_service::storage::Transaction
// Ends with commit(); otherwise closed with "ROLLBACK" (its failure ignored) when still open.
class Transaction {
 public:
  Transaction(Transaction&& other) noexcept : connection_(other.connection_) { other.connection_ = nullptr; }
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  StorageResult<void> commit();

 private:
  friend class Connection;
  explicit Transaction(Connection* connection) : connection_(connection) {}
  Connection* connection_;
};

class DatabaseHandle;

// nesting_service::storage::LockedConnection
// Exclusive access to the connection for one storage operation. If an exception unwinds while
// it is held, the handle becomes poisoned for the rest of the process.
class LockedConnection {
 public:
  LockedConnection(LockedConnection&&) noexcept = default;
  LockedConnection& operator=(LockedConnection&&) = delete;
  ~LockedConnection();

  [[nodiscard]] Connection& connection() { return *connection_; }
  Connection* operator->() { return connection_; }
  // Announces, before its first DELETE, an operation that may delete job rows (see
  // DatabaseHandle::job_row_deletions); called with the connection held, so a count read
  // unchanged after a row was seen stored proves the row is still there.
  void note_job_row_deletion() { job_row_deletions_->fetch_add(1, std::memory_order_acq_rel); }

 private:
  friend class DatabaseHandle;
  LockedConnection(std::unique_lock<std::mutex> lock, bool* poisoned, Connection* connection,
                   std::atomic<std::uint64_t>* job_row_deletions)
      : lock_(std::move(lock)), poisoned_(poisoned), connection_(connection), job_row_deletions_(job_row_deletions),
        uncaught_(std::uncaught_exceptions()) {}

  std::unique_lock<std::mutex> lock_;
  bool* poisoned_;
  Connection* connection_;
  std::atomic<std::uint64_t>* job_row_deletions_;
  int uncaught_;
};

// nesting_service::storage::DatabaseHandle
// The shared connection, copied by reference counting; closed when the last copy goes.
class DatabaseHandle {
 public:
  explicit DatabaseHandle(Connection connection);

  // Locks the connection, or LockPoisoned (the lock released at once).
  StorageResult<LockedConnection> lock() const;
  // How many operations that may delete job rows have begun on this handle, read without the
  // connection: the job services answer whether a job they hold in memory has a row from it
  // instead of waiting for the connection behind a long write.
  [[nodiscard]] std::uint64_t job_row_deletions() const;
  // The longest text one stored value (a job's result) may hold, read without the connection:
  // submissions compare it with the largest result an order can have.
  [[nodiscard]] std::uint64_t text_limit() const;
  // Lowers the connection's limit (tests store what a smaller one refuses); gives the limit in force.
  StorageResult<std::uint64_t> set_text_limit(std::uint64_t bytes) const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// Opens "nesting.db" or any other file at `path` (absolute) as the process's handle.
StorageResult<DatabaseHandle> open_database(const std::filesystem::path& path);

// Creates every table and index (IF NOT EXISTS) and applies the grain-direction column migration.
StorageResult<void> create_schema(const DatabaseHandle& handle);

}  // namespace nesting_service::storage
