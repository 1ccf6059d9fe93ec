// Project deletion and the job-existence test.
#include "nesting_service/storage/deletion.hpp"

#include "family_jobs_fixture.hpp"

namespace storage_test {
namespace {

using st::ProjectFamily;

// Tests the deletion of a project together with its jobs, and the lookup of a single job row. All
// three families hold a project "p", so deleting one shows whether rows of another family under
// the same id are touched. Ordinary jobs live in a table of their family, selected jobs in one
// shared table with a family column. The tests store jobs in a chosen status, delete, and count
// what is left; unfinished jobs or reserved remnants must make the deletion refuse.
class DeletionTest : public FamilyJobsTest {
 protected:
  // Hides the base overload and ties the job to project "p". A failed insert is reported inside
  // the helper and does not stop the calling test.
  void add_job(ProjectFamily family, bool selected, const std::string& id, wire::JobStatus status) {
    FamilyJobsTest::add_job(family, selected, snapshot(id, "p", status));
  }
  void add_metadata(const char* family) {
    exec("INSERT INTO project_metadata(family,project_id,name) VALUES(?1,'p','n')", family);
  }
  // Counts only the tables shared by the families. An ordinary job adds 1 here through its run
  // context, a selected job adds 2: its own row and its context.
  std::int64_t rows_of(const char* family) {
    return scalar("SELECT (SELECT COUNT(*) FROM selected_jobs WHERE family=?1) + "
                  "(SELECT COUNT(*) FROM run_contexts WHERE family=?1) + "
                  "(SELECT COUNT(*) FROM project_metadata WHERE family=?1)",
                  family);
  }
};

TEST_F(DeletionTest, PolygonAndBoxProjectsGoWithEverythingOfTheirFamily) {
  struct Row {
    ProjectFamily family;
    const char* text;
    st::SqlLiteral project_count;
    st::SqlLiteral job_count;
  };
  const Row rows[] = {
      {ProjectFamily::polygons, "polygons", "SELECT COUNT(*) FROM irregular_projects",
       "SELECT COUNT(*) FROM irregular_jobs"},
      {ProjectFamily::boxes, "boxes", "SELECT COUNT(*) FROM box_projects", "SELECT COUNT(*) FROM box_jobs"},
  };
  // These rectangle rows are bystanders: one selected job, one context and one metadata row, the 3
  // still expected after both deletions.
  add_job(ProjectFamily::rectangles, true, "sel-rect", wire::JobStatus::completed);
  add_metadata("rectangles");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    add_job(row.family, false, std::string("job-") + row.text, wire::JobStatus::completed);
    add_job(row.family, true, std::string("sel-") + row.text, wire::JobStatus::failed);
    add_metadata(row.text);
    ASSERT_EQ(rows_of(row.text), 4);  // selected job, two run contexts, metadata
    auto r = st::delete_project_with_jobs(db(), row.family, "p");
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(scalar(row.project_count), 0);
    EXPECT_EQ(scalar(row.job_count), 0);
    EXPECT_EQ(rows_of(row.text), 0);
    // The first call removed the project row itself, so a repeat reports an unknown project
    // instead of succeeding with nothing to do.
    auto again = st::delete_project_with_jobs(db(), row.family, "p");
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message(), "project not found: p");
  }
  // The rectangle project of the same id keeps its selected job, context and metadata.
  EXPECT_EQ(rows_of("rectangles"), 3);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM projects"), 1);
}

TEST_F(DeletionTest, OnlyAFinishedSelectedJob) {
  // There is no ordinary job here, so the selected job has to be found and removed on its own.
  // Cancelled counts as finished.
  add_job(ProjectFamily::rectangles, true, "sel", wire::JobStatus::cancelled);
  ASSERT_TRUE(st::delete_project_with_jobs(db(), ProjectFamily::rectangles, "p"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM selected_jobs"), 0);
}

TEST_F(DeletionTest, UnfinishedJobsRefuse) {
  const wire::JobStatus unfinished[] = {wire::JobStatus::queued, wire::JobStatus::running,
                                        wire::JobStatus::cancel_requested};
  // This finished job stays through all rounds, so the selected job alone causes each refusal.
  // Both rows must survive it, which gives the sum of 2.
  add_job(ProjectFamily::rectangles, false, "done", wire::JobStatus::failed);
  int n = 0;
  for (auto status : unfinished) {
    SCOPED_TRACE(n);
    // Removes the selected job of the previous round so that only one unfinished status is tested
    // at a time.
    exec("DELETE FROM selected_jobs");
    add_job(ProjectFamily::rectangles, true, "sel-" + std::to_string(n++), status);
    auto r = st::delete_project_with_jobs(db(), ProjectFamily::rectangles, "p");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "Project p has unfinished jobs. Wait for completion or stop them before deleting.");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM jobs") + scalar("SELECT COUNT(*) FROM selected_jobs"), 2);
  }
  exec("DELETE FROM selected_jobs");
  // Only "done" is left, and it no longer blocks by status. Its status cannot be read from damaged
  // text, so the deletion must fail and keep the project.
  exec("UPDATE jobs SET snapshot_json='{bad'");
  auto bad = st::delete_project_with_jobs(db(), ProjectFamily::rectangles, "p");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().message().starts_with("serialization error: "));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM projects"), 1);
}

TEST_F(DeletionTest, ReservedRemnantsRefuseUntilReleased) {
  add_job(ProjectFamily::rectangles, false, "j", wire::JobStatus::completed);
  exec("INSERT INTO remnants VALUES('r','m',10,10,3,'none','{}',1)");
  // No release time is given, which makes this an open reservation even though the job itself is
  // completed.
  exec("INSERT INTO remnant_allocations(job_id,remnant_id,quantity,allocated_at_ms) VALUES('j','r',2,5)");
  auto r = st::delete_project_with_jobs(db(), ProjectFamily::rectangles, "p");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Project p has reserved remnants. Release the reservations before deleting.");
  // A release time ends the reservation while the allocation row remains. The deletion then
  // removes that row with the job.
  exec("UPDATE remnant_allocations SET released_at_ms=6");
  ASSERT_TRUE(st::delete_project_with_jobs(db(), ProjectFamily::rectangles, "p"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM remnant_allocations"), 0);
  // The remnant is stock and not part of the project: it stays, and its quantity of 3 is unchanged
  // by the deletion.
  EXPECT_EQ(scalar("SELECT quantity FROM remnants WHERE id='r'"), 3);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM jobs") + scalar("SELECT COUNT(*) FROM run_contexts"), 0);
}

TEST_F(DeletionTest, JobExistence) {
  add_job(ProjectFamily::boxes, true, "sel", wire::JobStatus::completed);
  // For a selected job the family is not compared: a box job is found while asking for rectangles.
  // Without the flag, the next lookup goes to the ordinary box jobs and misses it.
  EXPECT_TRUE(st::job_row_exists(db(), ProjectFamily::rectangles, true, "sel"));
  auto family = st::job_row_exists(db(), ProjectFamily::boxes, false, "sel");
  ASSERT_FALSE(family.has_value());
  EXPECT_EQ(family.error().message(), "job not found: sel");
  add_job(ProjectFamily::polygons, false, "poly", wire::JobStatus::completed);
  EXPECT_TRUE(st::job_row_exists(db(), ProjectFamily::polygons, false, "poly"));
  // For ordinary jobs the family does matter, as it chooses the table that is searched.
  EXPECT_FALSE(st::job_row_exists(db(), ProjectFamily::rectangles, false, "poly"));
  poison();
  EXPECT_EQ(st::job_row_exists(db(), ProjectFamily::polygons, false, "poly").error().message(),
            "database lock was poisoned");
}

}  // namespace
}  // namespace storage_test
