// The umbrella header stands on its own.
#include "nesting_service/storage.hpp"

#include <gtest/gtest.h>

namespace {

// Looks up the table names of three project families and compares them, and both routes to the
// family's text, with fixed strings. EXPECT_STREQ is needed for the table names: both sides are
// char pointers, and EXPECT_EQ would compare addresses.
TEST(StorageUmbrella, FamilyTablesAreFixed) {
  namespace st = nesting_service::storage;
  struct Row {
    st::ProjectFamily family;
    const char *text, *projects, *jobs;
  };
  const Row rows[] = {{st::ProjectFamily::rectangles, "rectangles", "projects", "jobs"},
                      {st::ProjectFamily::polygons, "polygons", "irregular_projects", "irregular_jobs"},
                      {st::ProjectFamily::boxes, "boxes", "box_projects", "box_jobs"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto t = st::family_tables(row.family);
    EXPECT_EQ(t.family_text, row.text);
    EXPECT_STREQ(t.project_table.c_str(), row.projects);
    EXPECT_STREQ(t.job_table.c_str(), row.jobs);
    EXPECT_EQ(platform::enum_text(row.family), row.text);
  }
}

}  // namespace
