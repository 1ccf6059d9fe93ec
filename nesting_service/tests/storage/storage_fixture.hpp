// A fresh database file in a temporary directory per test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "nesting_service/storage/database.hpp"

namespace storage_test {

namespace fs = std::filesystem;
namespace st = nesting_service::storage;

// Gives each storage test its own directory and an open database with the schema in place. SetUp
// fills the handle, and the helpers then lock it for each call, run one statement and release it
// on return, so they are called with no lock held by the test. The scalar and text_scalar helpers
// both read through first_cell.
class TempDir {
 public:
  TempDir() {
    // There is test info only while a test runs, so a TempDir must be created inside a test or its
    // fixture.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = fs::temp_directory_path() /
            ("brivane-storage-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
    // Clears what an earlier run with the same process id and test name may have left.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_path_ = dir_.path() / "nesting.db";
    auto h = st::open_database(db_path_);
    ASSERT_TRUE(h.has_value()) << h.error().message();
    handle_.emplace(std::move(*h));
    auto s = st::create_schema(*handle_);
    ASSERT_TRUE(s.has_value()) << s.error().message();
  }

  st::DatabaseHandle& db() { return *handle_; }

  // Runs a fixed statement on the locked connection, for arranging and inspecting rows.
  template <class... Args>
  void exec(const st::Sql& sql, const Args&... args) {
    auto locked = db().lock();
    ASSERT_TRUE(locked.has_value());
    auto r = locked->connection().execute(sql, args...);
    // A failed ASSERT leaves only exec; the failure is recorded, but the calling test goes on.
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  template <class... Args>
  void exec(st::SqlLiteral sql, const Args&... args) { exec(st::Sql(sql), args...); }
  template <class... Args>
  std::int64_t scalar(st::SqlLiteral sql, const Args&... args) { return scalar(st::Sql(sql), args...); }
  template <class... Args>
  std::optional<std::string> text_scalar(st::SqlLiteral sql, const Args&... args) {
    return text_scalar(st::Sql(sql), args...);
  }

  // The first column of the first row, read as T; none without a row.
  template <class T, class... Args>
  std::optional<T> first_cell(const st::Sql& sql, const Args&... args) {
    auto locked = db().lock();
    EXPECT_TRUE(locked.has_value());
    auto stmt = locked->connection().prepare(sql);
    EXPECT_TRUE(stmt.has_value()) << stmt.error().message();
    EXPECT_TRUE(stmt->bind(args...).has_value());
    auto row = stmt->step();
    EXPECT_TRUE(row.has_value());
    if (!row || !*row) return std::nullopt;
    auto cell = stmt->row<T>();
    EXPECT_TRUE(cell.has_value()) << cell.error().message();
    if (!cell) return std::nullopt;
    // row<T>() yields a tuple even for a single column.
    return std::get<0>(std::move(*cell));
  }

  template <class... Args>
  std::int64_t scalar(const st::Sql& sql, const Args&... args) {
    auto v = first_cell<std::int64_t>(sql, args...);
    EXPECT_TRUE(v.has_value());
    // No row records a test failure and yields -1.
    return v.value_or(-1);
  }

  template <class... Args>
  std::optional<std::string> text_scalar(const st::Sql& sql, const Args&... args) {
    // first_cell returns an optional within an optional here. Flattening it makes a NULL cell and
    // a missing row both read as none.
    return first_cell<std::optional<std::string>>(sql, args...).value_or(std::nullopt);
  }

  // Marks the handle poisoned the way an abandoned operation does.
  void poison() {
    try {
      auto locked = db().lock();
      ASSERT_TRUE(locked.has_value());
      // The exception destroys locked during unwinding, and that is what marks the handle. Leaving
      // the block normally would not.
      throw std::runtime_error("abandoned");
    } catch (const std::runtime_error&) {
    }
  }

  // Members are destroyed in reverse order, so the handle goes before the directory that holds its
  // file is removed.
  TempDir dir_;
  fs::path db_path_;
  std::optional<st::DatabaseHandle> handle_;
};

}  // namespace storage_test
