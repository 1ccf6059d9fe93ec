// A job row stored before jobs had a remark, in each of the four job tables.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "box_fixture.hpp"
#include "irregular_fixture.hpp"
#include "nesting_service/storage/box_rows.hpp"
#include "nesting_service/storage/irregular_rows.hpp"
#include "nesting_service/storage/job_rows.hpp"
#include "nesting_service/storage/project_rows.hpp"
#include "nesting_service/storage/selected_jobs.hpp"
#include "records_fixture.hpp"
#include "storage_fixture.hpp"

namespace storage_test {
namespace {

// Saves one completed job in each of the four job tables, cuts the remark key out of the stored
// JSON with SQL, and reads the row back through the matching loader. Set-up first stores a
// rectangle, a box and a polygon project under the id "p", the project that the job snapshots
// name. A table of save and load callables lets one loop treat the differently typed families
// alike. The snapshot that comes back must equal the one saved.
class StoredRemarkTest : public StorageTest {
 protected:
  // A failed ASSERT here ends the set-up, and gtest then skips the test body, so no job is saved
  // against a missing project.
  void SetUp() override {
    StorageTest::SetUp();
    ASSERT_TRUE(st::save_rectangle_project_row(db(), rect_project("p"), 1));
    ASSERT_TRUE(st::save_box_project_row(db(), box_order_, 1));
    ASSERT_TRUE(st::save_irregular_project_row(db(), polygon_order_, 1));
  }
  const packing_box::BoxProject box_order_ = box_fixture::box_order("p", 4);
  const ni::IrregularNestingProject polygon_order_ = polygon_order("p");
};

// A completed job whose snapshot lacks the key reads with no remark, as it was stored otherwise;
// a polygon job of then kept its remark in its error, which reads as stored (the page reads it as
// the remark).
TEST_F(StoredRemarkTest, AJobStoredWithoutARemarkReadsWithNone) {
  using Load = std::function<std::optional<wire::JobSnapshot>(const st::DatabaseHandle&, const std::string&)>;
  using Save = std::function<bool(const st::DatabaseHandle&, const wire::JobSnapshot&)>;
  // Flattens the loaders' two layers: a failed load is reported here with its message, while a row
  // that was not found just gives nullopt and is caught by the ASSERT in the loop.
  const auto loaded = [](const auto& row) -> std::optional<wire::JobSnapshot> {
    EXPECT_TRUE(row.has_value()) << (row ? "" : row.error().message());
    if (!row || !row->has_value()) return std::nullopt;
    return (*row)->snapshot;
  };
  const nesting_core::SolveJobResult rectangle_result = job_result("p");
  const packing_box::BoxJobResult box_result = box_fixture::box_job_result(box_order_);
  const ni::IrregularSolveJobResult polygon_job_result = polygon_result(polygon_order_, "older");
  const struct {
    const char* name;
    st::SqlLiteral table;
    std::optional<std::string> error;
    Save save;
    Load load;
  } rows[] = {
      {"rectangles", "jobs", std::nullopt,
       [&](const st::DatabaseHandle& db, const wire::JobSnapshot& s) {
         return st::save_rectangle_job(db, s, &rectangle_result, 1).has_value();
       },
       [&](const st::DatabaseHandle& db, const std::string& id) { return loaded(st::load_rectangle_job(db, id)); }},
      {"boxes", "box_jobs", std::nullopt,
       [&](const st::DatabaseHandle& db, const wire::JobSnapshot& s) {
         return st::save_box_job(db, s, &box_result).has_value();
       },
       [&](const st::DatabaseHandle& db, const std::string& id) { return loaded(st::load_box_job(db, id)); }},
      {"polygons, the remark in the error", "irregular_jobs", "the time limit ended the first layout after 2 of 3 parts",
       [&](const st::DatabaseHandle& db, const wire::JobSnapshot& s) {
         return st::save_irregular_job(db, s, &polygon_job_result, 1).has_value();
       },
       [&](const st::DatabaseHandle& db, const std::string& id) { return loaded(st::load_irregular_job(db, id)); }},
      {"selected", "selected_jobs", std::nullopt,
       [](const st::DatabaseHandle& db, const wire::JobSnapshot& s) {
         // No result is passed, yet the snapshot says one is available; the final comparison
         // therefore also shows that the flag is read as stored.
         return st::save_selected_job(db, wire::ProjectFamily::rectangles, s, nullptr).has_value();
       },
       [&](const st::DatabaseHandle& db, const std::string& id) { return loaded(st::load_selected_job(db, id)); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    wire::JobSnapshot old = snapshot(std::string("old-") + row.table.c_str(), "p", wire::JobStatus::completed);
    old.result_available = true;
    old.error = row.error;
    ASSERT_TRUE(row.save(db(), old));
    exec("UPDATE " + row.table + " SET snapshot_json=json_remove(snapshot_json,'$.remark') WHERE id=?1", old.id);
    // instr gives 0 when the word occurs nowhere in the JSON. Without this check a renamed key
    // would turn json_remove into a no-op and the test would prove nothing. The error texts above
    // must not contain the word either.
    EXPECT_EQ(scalar("SELECT instr(snapshot_json,'remark') FROM " + row.table + " WHERE id=?1", old.id), 0);
    const auto got = row.load(db(), old.id);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->remark, std::nullopt);
    EXPECT_EQ(got->error, row.error);
    // Covers the fields not named above, so removing one key may not disturb another.
    EXPECT_EQ(*got, old);
  }
}

}  // namespace
}  // namespace storage_test
