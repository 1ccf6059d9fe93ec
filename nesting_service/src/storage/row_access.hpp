// Shared bodies of the per-family row operations: one locked statement, rows read as text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nesting_service/storage/database.hpp"
#include "nesting_service/storage/family_tables.hpp"
#include "nesting_service/storage/service_error.hpp"
#include "nesting_service/wire/job_records.hpp"
#include "platform/json_error.hpp"

namespace nesting_service::storage::detail {

// A storage error as the services report it.
inline ServiceError failure(StorageError e) { return ServiceError::from_storage(std::move(e)); }

inline StorageError json_failure(const platform::JsonError& e) { return StorageError::serialization(e.message()); }

// Runs a select and returns the first column of its first row; none when there is no row or
// that cell is NULL.
template <class... Args>
StorageResult<std::optional<std::string>> select_first_optional_text(Connection& c, const Sql& sql,
                                                                     const Args&... args) {
  auto st = c.prepare(sql);
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind(args...); !b) return std::unexpected(b.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>();
  return st->optional_text(0);
}

template <class... Args>
StorageResult<std::optional<std::string>> select_first_optional_text(Connection& c, SqlLiteral sql,
                                                                     const Args&... args) {
  return select_first_optional_text(c, Sql(sql), args...);
}

// "SELECT EXISTS(...)" with bound parameters, read as a truth value.
template <class... Args>
StorageResult<bool> select_exists(Connection& c, const Sql& sql, const Args&... args) {
  auto st = c.prepare(sql);
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind(args...); !b) return std::unexpected(b.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(StorageError::database("EXISTS returned no row"));
  auto v = st->int64(0);
  if (!v) return std::unexpected(v.error());
  return *v != 0;
}

template <class... Args>
StorageResult<bool> select_exists(Connection& c, SqlLiteral sql, const Args&... args) {
  return select_exists(c, Sql(sql), args...);
}

inline StorageResult<bool> project_row_exists(Connection& c, ProjectFamily family, const std::string& id) {
  return select_exists(c, "SELECT EXISTS(SELECT 1 FROM " + family_tables(family).project_table + " WHERE id=?1)", id);
}

// Loads one project document; decoded after the lock is released.
template <class T, class Read>
StorageResult<std::optional<T>> load_project_document(const DatabaseHandle& db, ProjectFamily family,
                                                      const std::string& id, Read read) {
  std::optional<std::string> text;
  {
    auto locked = db.lock();
    if (!locked) return std::unexpected(locked.error());
    auto t = select_first_optional_text(locked->connection(),
                                        "SELECT project_json FROM " + family_tables(family).project_table + " WHERE id = ?1",
                                        id);
    if (!t) return std::unexpected(t.error());
    text = std::move(*t);
  }
  if (!text) return std::optional<T>();
  auto project = read(*text);
  if (!project) return std::unexpected(json_failure(project.error()));
  return std::optional<T>(std::move(*project));
}

// Steps a bound statement to its end, decoding the text of its first column in every row; all
// or nothing.
template <class T, class Read>
StorageResult<std::vector<T>> read_text_rows(Statement& st, Read read) {
  std::vector<T> out;
  for (;;) {
    auto row = st.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto text = st.text(0);
    if (!text) return std::unexpected(text.error());
    auto value = read(*text);
    if (!value) return std::unexpected(json_failure(value.error()));
    out.push_back(std::move(*value));
  }
  return out;
}

// The job snapshots a bound statement's first column holds.
inline StorageResult<std::vector<wire::JobSnapshot>> read_snapshot_rows(Statement& st) {
  return read_text_rows<wire::JobSnapshot>(st, [](const std::string& text) { return wire::read_job_snapshot_json(text); });
}

// Lists every project document, newest save first; decoded under the lock, all or nothing.
template <class T, class Read>
StorageResult<std::vector<T>> list_project_documents(const DatabaseHandle& db, ProjectFamily family, Read read) {
  auto locked = db.lock();
  if (!locked) return std::unexpected(locked.error());
  auto st = locked->connection().prepare("SELECT project_json FROM " + family_tables(family).project_table +
                                         " ORDER BY updated_at_ms DESC, id ASC");
  if (!st) return std::unexpected(st.error());
  return read_text_rows<T>(*st, read);
}

// Upserts one project document (already written as text) in place.
inline StorageResult<void> save_project_document(const DatabaseHandle& db, ProjectFamily family,
                                                 const std::string& id, const std::string& json,
                                                 std::uint64_t saved_at_ms) {
  auto locked = db.lock();
  if (!locked) return std::unexpected(locked.error());
  return locked->connection().execute(
      "INSERT INTO " + family_tables(family).project_table +
          "(id, project_json, updated_at_ms) VALUES(?1, ?2, ?3) "
          "ON CONFLICT(id) DO UPDATE SET project_json = excluded.project_json, updated_at_ms = excluded.updated_at_ms",
      id, json, saved_at_ms);
}

}  // namespace nesting_service::storage::detail

namespace nesting_service::storage::detail {

// The stored texts of one job row.
struct JobTexts {
  std::string snapshot_json;
  std::optional<std::string> result_json;
};

inline StorageResult<std::optional<JobTexts>> load_job_texts(const DatabaseHandle& db, ProjectFamily family,
                                                             const std::string& job_id) {
  auto locked = db.lock();
  if (!locked) return std::unexpected(locked.error());
  auto st = locked->connection().prepare("SELECT snapshot_json, result_json FROM " +
                                         family_tables(family).job_table + " WHERE id = ?1");
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind(job_id); !b) return std::unexpected(b.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<JobTexts>();
  auto snapshot = st->text(0);
  if (!snapshot) return std::unexpected(snapshot.error());
  auto result = st->optional_text(1);
  if (!result) return std::unexpected(result.error());
  return std::optional<JobTexts>(JobTexts{std::move(*snapshot), std::move(*result)});
}

// Loads one job row {snapshot, result}: the snapshot and, when stored, the result read by
// `read_result`; a damaged text of either is a serialization error.
template <class Row, class ReadResult>
StorageResult<std::optional<Row>> load_job_row(const DatabaseHandle& db, ProjectFamily family,
                                               const std::string& job_id, ReadResult read_result) {
  auto texts = load_job_texts(db, family, job_id);
  if (!texts) return std::unexpected(texts.error());
  if (!*texts) return std::optional<Row>();
  auto snapshot = wire::read_job_snapshot_json((*texts)->snapshot_json);
  if (!snapshot) return std::unexpected(json_failure(snapshot.error()));
  Row row{std::move(*snapshot), std::nullopt};
  if (const auto& result_json = (*texts)->result_json) {
    auto result = read_result(*result_json);
    if (!result) return std::unexpected(json_failure(result.error()));
    row.result = std::move(*result);
  }
  return std::optional<Row>(std::move(row));
}

// Upserts a job row; a save without a result keeps the stored one.
inline StorageResult<void> save_job_texts(const DatabaseHandle& db, ProjectFamily family, const std::string& id,
                                          const std::string& project_id, const std::string& snapshot_json,
                                          std::optional<std::string_view> result_json,
                                          std::uint64_t written_at_ms) {
  const SqlLiteral table = family_tables(family).job_table;
  std::optional<BorrowedText> result;
  if (result_json) result = BorrowedText{*result_json};
  auto locked = db.lock();
  if (!locked) return std::unexpected(locked.error());
  return locked->connection().execute(
      "INSERT INTO " + table +
          "(id, project_id, snapshot_json, result_json, updated_at_ms) VALUES(?1, ?2, ?3, ?4, ?5) "
          "ON CONFLICT(id) DO UPDATE SET snapshot_json = excluded.snapshot_json, "
          "result_json = COALESCE(excluded.result_json, " + table + ".result_json), "
          "updated_at_ms = excluded.updated_at_ms",
      id, project_id, snapshot_json, result, written_at_ms);
}

}  // namespace nesting_service::storage::detail
