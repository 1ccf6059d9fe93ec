// A project "p" in each of the three families, and jobs stored with their run contexts.
#pragma once

#include "nesting_service/storage/project_rows.hpp"
#include "nesting_service/storage/run_contexts.hpp"
#include "records_fixture.hpp"
#include "storage_fixture.hpp"

namespace storage_test {

class FamilyJobsTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    ASSERT_TRUE(st::save_rectangle_project_row(db(), rect_project("p"), 1));
    exec("INSERT INTO box_projects VALUES('p','{}',1)");
    exec("INSERT INTO irregular_projects VALUES('p','{}',1)");
  }
  void add_job(st::ProjectFamily family, bool selected, const wire::JobSnapshot& s) {
    auto r = st::insert_job_with_run_context(db(), family, selected, s, platform::JsonValue::object(), "refined", 0);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }
};

}  // namespace storage_test
