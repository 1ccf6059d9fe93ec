// Selected-algorithm job rows: load, save (never erasing a stored run), the recent list.
#include "nesting_service/storage/selected_jobs.hpp"

#include <gtest/gtest.h>

#include "nesting_service/storage/project_rows.hpp"
#include "records_fixture.hpp"
#include "storage_fixture.hpp"

namespace {

namespace st = nesting_service::storage;
namespace wire = nesting_service::wire;
using storage_test::snapshot;
using wire::ProjectFamily;

// Checks how selected job rows are saved, loaded and listed. A save takes a family, a snapshot and
// an optional run, and needs the project to exist in that family, so the fixture stores rectangle
// project p1 before each test. A load has two layers: the outer result tells whether reading
// worked, the inner optional whether a row was found. Rows with damaged text or chosen timestamps
// are written with plain SQL through exec.
wire::SelectedRun run_of(std::uint64_t runtime_ms) {
  wire::SelectedRun run;
  run.family = ProjectFamily::rectangles;
  run.profile = wire::SolveProfile::quick;
  run.seed = 3;
  run.algorithm = wire::SelectedAlgorithm::maxrects_bssf;
  run.project = platform::JsonValue::object();
  run.solution = platform::JsonValue{{"sheets", platform::JsonValue::array()}};
  run.runtime_ms = runtime_ms;
  run.decoder_evaluations = 1;
  return run;
}

class SelectedJobsTest : public storage_test::StorageTest {
 protected:
  // The base SetUp must come first, because db() dereferences a handle that is empty until then.
  void SetUp() override {
    StorageTest::SetUp();
    ASSERT_TRUE(st::save_rectangle_project_row(db(), storage_test::rect_project("p1"), 1).has_value());
  }
};

TEST_F(SelectedJobsTest, AnIdWithoutARowLoadsAsNone) {
  auto loaded = st::load_selected_job(db(), "selected-1-1-1");
  // A missing row is a successful load with an empty optional, not an error.
  ASSERT_TRUE(loaded.has_value());
  EXPECT_FALSE(loaded->has_value());
}

TEST_F(SelectedJobsTest, ASaveWithoutARunKeepsTheStoredRunAndTheFirstFamily) {
  const auto s = snapshot("sel-1", "p1", wire::JobStatus::running);
  // The null run pointer means that there is no run to store; the load below then finds the run
  // empty.
  ASSERT_TRUE(st::save_selected_job(db(), ProjectFamily::rectangles, s, nullptr).has_value());
  auto first = st::load_selected_job(db(), "sel-1");
  ASSERT_TRUE(first.has_value() && first->has_value());
  EXPECT_FALSE((*first)->run.has_value());

  const auto run = run_of(12);
  auto done = snapshot("sel-1", "p1", wire::JobStatus::completed);
  ASSERT_TRUE(st::save_selected_job(db(), ProjectFamily::rectangles, done, &run).has_value());
  // Saving under polygons looks for the project among the irregular ones. Without this row the
  // next save would be refused, as the boxes save is in the following test.
  exec("INSERT INTO irregular_projects(id,project_json,updated_at_ms) VALUES('p1','{}',1)");
  auto later = snapshot("sel-1", "p1", wire::JobStatus::failed);
  // This save changes three things at once: a new status, another family and no run. Only the
  // status may reach the row; the family stays rectangles and the run with runtime 12 stays
  // stored.
  ASSERT_TRUE(st::save_selected_job(db(), ProjectFamily::polygons, later, nullptr).has_value());

  auto loaded = st::load_selected_job(db(), "sel-1");
  ASSERT_TRUE(loaded.has_value() && loaded->has_value());
  EXPECT_EQ((*loaded)->family, ProjectFamily::rectangles) << "the row keeps the family of its first insert";
  EXPECT_EQ((*loaded)->snapshot.status, wire::JobStatus::failed);
  ASSERT_TRUE((*loaded)->run.has_value());
  EXPECT_EQ(*(*loaded)->run, run);
  EXPECT_FALSE((*loaded)->run->analysis.has_value());
  EXPECT_FALSE((*loaded)->run->external.has_value());
}

TEST_F(SelectedJobsTest, SavingForAFamilyWithoutTheProjectFailsAndLeavesTheRow) {
  ASSERT_TRUE(st::save_selected_job(db(), ProjectFamily::rectangles, snapshot("sel-1", "p1"), nullptr).has_value());
  // p1 exists only as a rectangle project, so the save is refused before the row changes: its
  // status still reads queued, not failed.
  auto refused = st::save_selected_job(db(), ProjectFamily::boxes, snapshot("sel-1", "p1", wire::JobStatus::failed),
                                       nullptr);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "invalid stored data: project not found: p1");
  EXPECT_EQ((*st::load_selected_job(db(), "sel-1"))->snapshot.status, wire::JobStatus::queued);
}

TEST_F(SelectedJobsTest, UnreadableStoredTextsFailTheLoad) {
  // The snapshot is valid, so the capital R in the family is the only fault. Family names are
  // matched by exact case.
  exec("INSERT INTO selected_jobs(id,family,project_id,snapshot_json,updated_at_ms) VALUES('a','Rectangles','p1',?1,1)",
       wire::write_job_snapshot_json(snapshot("a", "p1")));
  auto family = st::load_selected_job(db(), "a");
  ASSERT_FALSE(family.has_value());
  EXPECT_EQ(family.error().message(),
            "serialization error: unknown variant `Rectangles`, expected one of `rectangles`, `polygons`, `boxes`");
  // Here the family and snapshot are readable and the stored run is incomplete. Its error fails
  // the whole load instead of returning the job without a run.
  exec("INSERT INTO selected_jobs(id,family,project_id,snapshot_json,result_json,updated_at_ms) "
       "VALUES('b','rectangles','p1',?1,'{\"family\":\"rectangles\"}',1)",
       wire::write_job_snapshot_json(snapshot("b", "p1")));
  auto run = st::load_selected_job(db(), "b");
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().kind, st::StorageErrc::Serialization);
  EXPECT_NE(run.error().message().find("missing field `profile`"), std::string::npos) << run.error().message();
}

TEST_F(SelectedJobsTest, TheRecentListHoldsTheNewest32OfTheFamilyAndProject) {
  // Rows 38 and 39 both get instant 19, rows 36 and 37 get 18, and so on. Newest first with ties
  // broken by greater id gives sel-39, sel-38, down to sel-08, since 40 rows less the 32 kept
  // drops sel-00 to sel-07.
  for (int i = 0; i < 40; ++i) {
    // Zero padding makes the ids sort as text in the order of their numbers.
    const std::string id = "sel-" + std::string(i < 10 ? "0" : "") + std::to_string(i);
    exec("INSERT INTO selected_jobs(id,family,project_id,snapshot_json,updated_at_ms) VALUES(?1,'rectangles','p1',?2,?3)",
         id, wire::write_job_snapshot_json(snapshot(id, "p1")), i / 2);  // pairs share an instant
  }
  // Instant 99 is later than every rectangle row, so this job would lead the list if the family
  // were ignored.
  exec("INSERT INTO selected_jobs(id,family,project_id,snapshot_json,updated_at_ms) VALUES('other','polygons','p1',?1,99)",
       wire::write_job_snapshot_json(snapshot("other", "p1")));
  auto list = st::list_recent_selected_jobs(db(), ProjectFamily::rectangles, "p1");
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 32u);
  EXPECT_EQ(list->front().id, "sel-39");
  EXPECT_EQ((*list)[1].id, "sel-38") << "same instant: greater id first";
  EXPECT_EQ(list->back().id, "sel-08");

  // sel-20 is among the 32 listed rows, and one unreadable snapshot fails the whole list rather
  // than being left out.
  exec("UPDATE selected_jobs SET snapshot_json='{' WHERE id='sel-20'");
  auto broken = st::list_recent_selected_jobs(db(), ProjectFamily::rectangles, "p1");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind, st::StorageErrc::Serialization);
}

}  // namespace
