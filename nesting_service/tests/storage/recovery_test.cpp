// Restart recovery of queued, running and cancel-requested jobs.
#include "nesting_service/storage/recovery.hpp"

#include "nesting_service/storage/job_rows.hpp"
#include "nesting_service/storage/run_history.hpp"
#include "family_jobs_fixture.hpp"

namespace storage_test {
namespace {

using st::ProjectFamily;

// Checks that st::recover_interrupted_jobs turns jobs left queued, running or cancel-requested
// into failed ones with a finish time and a fixed error text, and that finished jobs stay
// untouched. Tests plant jobs with add_job or by SQL, run the recovery at the time kNow, and read
// the rows back from the table of each family. The run context of a recovered job gets its own
// stop reason. Rows whose snapshot cannot be read are covered as well, along with a second run,
// which must find nothing more to do.
class RecoveryTest : public FamilyJobsTest {
 protected:
  // The statement must take the id as ?1. A missing or unreadable snapshot is recorded as a
  // failure but does not stop the test: an empty snapshot is returned, and the caller's checks go
  // on with it.
  wire::JobSnapshot stored(st::SqlLiteral select, const std::string& id) {
    auto text = text_scalar(select, id);
    EXPECT_TRUE(text.has_value());
    auto s = wire::read_job_snapshot_json(text.value_or(""));
    EXPECT_TRUE(s.has_value());
    return s.value_or(wire::JobSnapshot{});
  }
};

// Differs from the times the test jobs carry, such as 100, 150 and 160, so a finish time of 5000
// can only come from the recovery.
constexpr std::uint64_t kNow = 5000;

TEST_F(RecoveryTest, RunningJobKeepsItsResult) {
  auto s = snapshot("job-1", "p", wire::JobStatus::running);
  s.started_at_ms = 150;
  s.finished_at_ms = 160;  // replaced
  s.result_available = true;
  s.error = "older text";
  add_job(ProjectFamily::rectangles, false, s);
  auto result = job_result("p");
  // Saves the result at the time 170, so that the checks below can show that recovery keeps both
  // the result and this time.
  ASSERT_TRUE(st::save_rectangle_job(db(), s, &result, 170));

  auto report = st::recover_interrupted_jobs(db(), kNow);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  EXPECT_EQ(*report, (st::RecoveryReport{1, 0}));

  auto row = st::load_rectangle_job(db(), "job-1");
  ASSERT_TRUE(row.has_value() && row->has_value());
  // Only three fields change, and the rest of the snapshot, such as the start time and
  // result_available, has to come through the rewrite as it was.
  auto expected = s;
  expected.status = wire::JobStatus::failed;
  expected.finished_at_ms = kNow;
  expected.error = "Calculation interrupted by service restart. Any saved result was retained.";
  EXPECT_EQ((*row)->snapshot, expected);
  EXPECT_EQ((*row)->result, result);
  // kNow goes into the snapshot's finish time but not into the row's update time, which stays at
  // 170.
  EXPECT_EQ(scalar("SELECT updated_at_ms FROM jobs WHERE id='job-1'"), 170);
  EXPECT_EQ(text_scalar("SELECT stop_reason FROM run_contexts WHERE job_id='job-1'"), "service_restart");

  // The job is stored as failed by now and no longer counts as interrupted, so a repeated run
  // cannot move its finish time.
  auto second = st::recover_interrupted_jobs(db(), kNow + 1);
  EXPECT_EQ(*second, (st::RecoveryReport{0, 0}));
}

TEST_F(RecoveryTest, EveryTableAndOnlyUnfinishedJobs) {
  add_job(ProjectFamily::polygons, false, snapshot("poly", "p", wire::JobStatus::queued));
  add_job(ProjectFamily::boxes, false, snapshot("box", "p", wire::JobStatus::running));
  // The flag true puts this box job into selected_jobs instead of box_jobs, so together with the
  // rectangle job bare the test reaches four job tables.
  add_job(ProjectFamily::boxes, true, snapshot("sel", "p", wire::JobStatus::cancel_requested));
  // This job ended before the restart with its own time and text; it is compared as a whole below,
  // since recovery must not put its own in their place.
  auto failed = snapshot("failed", "p", wire::JobStatus::failed);
  failed.finished_at_ms = 44;
  failed.error = "own text";
  add_job(ProjectFamily::rectangles, false, failed);
  add_job(ProjectFamily::rectangles, false, snapshot("done", "p", wire::JobStatus::completed));
  add_job(ProjectFamily::rectangles, false, snapshot("stopped", "p", wire::JobStatus::cancelled));
  // No run context: still rewritten.
  exec("INSERT INTO jobs(id,project_id,snapshot_json,updated_at_ms) VALUES('bare','p',?1,1)",
       wire::write_job_snapshot_json(snapshot("bare", "p", wire::JobStatus::running)));

  auto report = st::recover_interrupted_jobs(db(), kNow);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  // These are poly, box, sel and bare; the three jobs that had already ended are not counted.
  EXPECT_EQ(report->recovered, 4u);
  struct Row {
    st::SqlLiteral select;
    const char* id;
  };
  const Row recovered[] = {{"SELECT snapshot_json FROM irregular_jobs WHERE id=?1", "poly"},
                           {"SELECT snapshot_json FROM box_jobs WHERE id=?1", "box"},
                           {"SELECT snapshot_json FROM selected_jobs WHERE id=?1", "sel"},
                           {"SELECT snapshot_json FROM jobs WHERE id=?1", "bare"}};
  for (const auto& row : recovered) {
    SCOPED_TRACE(row.id);
    auto s = stored(row.select, row.id);
    EXPECT_EQ(s.status, wire::JobStatus::failed);
    EXPECT_EQ(s.finished_at_ms, kNow);
    EXPECT_EQ(s.error, std::string(st::kRestartRecoveryError));
  }
  EXPECT_EQ(stored("SELECT snapshot_json FROM jobs WHERE id=?1", "failed"), failed);
  EXPECT_EQ(stored("SELECT snapshot_json FROM jobs WHERE id=?1", "done").status, wire::JobStatus::completed);
  EXPECT_EQ(stored("SELECT snapshot_json FROM jobs WHERE id=?1", "stopped").status, wire::JobStatus::cancelled);
  // Three and not four, because bare has no run context and recovery does not create one for it.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM run_contexts WHERE stop_reason='service_restart'"), 3);
}

TEST_F(RecoveryTest, UnreadableSnapshotDoesNotStopTheOthers) {
  add_job(ProjectFamily::rectangles, false, snapshot("good", "p", wire::JobStatus::running));
  add_job(ProjectFamily::rectangles, false, snapshot("broken", "p", wire::JobStatus::queued));
  // JSON with an interrupted status that the snapshot reader refuses (seed is text).
  exec("UPDATE jobs SET snapshot_json='{\"id\":\"broken\",\"status\":\"queued\",\"seed\":\"x\",\"keep\":[1]}' "
       "WHERE id='broken'");
  // Not JSON at all: its status cannot be known, so it is left as it is.
  exec("INSERT INTO jobs(id,project_id,snapshot_json,updated_at_ms) VALUES('garbage','p','{not json',1)");

  auto report = st::recover_interrupted_jobs(db(), kNow);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  // The first number counts jobs rewritten from their own snapshot, here good. The second counts
  // those whose snapshot was refused and built anew, here broken. The row garbage appears in
  // neither.
  EXPECT_EQ(*report, (st::RecoveryReport{1, 1}));
  EXPECT_EQ(stored("SELECT snapshot_json FROM jobs WHERE id=?1", "good").status, wire::JobStatus::failed);
  // Stored readable again, from the row's columns, so history pages can list it.
  auto broken = stored("SELECT snapshot_json FROM jobs WHERE id=?1", "broken");
  EXPECT_EQ(broken.id, "broken");
  // The planted text holds no project id, so p can only have come from the row's own column.
  EXPECT_EQ(broken.project_id, "p");
  EXPECT_EQ(broken.status, wire::JobStatus::failed);
  EXPECT_EQ(broken.finished_at_ms, kNow);
  EXPECT_EQ(broken.error, std::string(st::kRestartRecoveryError));
  auto history = st::load_run_history_page(db(), ProjectFamily::rectangles, {});
  ASSERT_TRUE(history.has_value()) << history.error().message();
  EXPECT_EQ(history->unreadable, 1u) << "only the row that is not JSON at all";
  // These are good and broken; garbage adds to the unreadable count but does not fail the page.
  EXPECT_EQ(history->items.size(), 2u);
  EXPECT_EQ(text_scalar("SELECT stop_reason FROM run_contexts WHERE job_id='broken'"), "service_restart");
  EXPECT_EQ(text_scalar("SELECT snapshot_json FROM jobs WHERE id='garbage'"), "{not json");
  // broken now reads as a failed job and garbage is passed over again without being counted, so
  // nothing is left to recover.
  EXPECT_EQ(*st::recover_interrupted_jobs(db(), kNow), (st::RecoveryReport{0, 0}));
}

TEST_F(RecoveryTest, PoisonedLock) {
  poison();
  // A lock that cannot be taken must be reported as an error, since a report of zero jobs would
  // look like a restart with nothing to recover.
  EXPECT_EQ(st::recover_interrupted_jobs(db(), kNow).error().message(), "database lock was poisoned");
}

}  // namespace
}  // namespace storage_test
