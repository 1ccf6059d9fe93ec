// Write transactions take the write lock at once: a second connection waits for the first
// instead of failing on its first write with "database is locked".
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "nesting_service/storage/project_rows.hpp"
#include "nesting_service/storage/run_contexts.hpp"
#include "records_fixture.hpp"
#include "storage_fixture.hpp"

namespace storage_test {
namespace {

TEST_F(StorageTest, ASecondConnectionWaitsForAWriterInsteadOfFailing) {
  ASSERT_TRUE(st::save_rectangle_project_row(db(), rect_project("p"), 1).has_value());
  auto other = st::open_database(db_path_);
  ASSERT_TRUE(other.has_value());

  std::atomic<bool> holding{false};
  std::thread writer([&] {
    auto locked = other->lock();
    ASSERT_TRUE(locked.has_value());
    auto tx = locked->connection().begin();
    ASSERT_TRUE(tx.has_value()) << tx.error().message();
    ASSERT_TRUE(locked->connection().execute("UPDATE projects SET updated_at_ms=2").has_value());
    holding = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(tx->commit().has_value());
  });
  while (!holding) std::this_thread::yield();
  // Reads the project row, then writes two rows: with a deferred transaction the write would be
  // refused at once, since waiting could deadlock against the holder.
  auto stored = st::insert_job_with_run_context(db(), st::ProjectFamily::rectangles, false, snapshot("j", "p"),
                                                platform::JsonValue::object(), "refined", 0);
  writer.join();
  EXPECT_TRUE(stored.has_value()) << stored.error().message();
}

}  // namespace
}  // namespace storage_test
