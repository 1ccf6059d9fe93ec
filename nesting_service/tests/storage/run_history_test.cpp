// The calculation history pages.
#include "nesting_service/storage/run_history.hpp"

#include "nesting_service/storage/project_rows.hpp"
#include "nesting_service/storage/run_contexts.hpp"
#include "records_fixture.hpp"
#include "storage_fixture.hpp"

namespace storage_test {
namespace {

using st::ProjectFamily;

// Checks the pages of past calculations, which merge the ordinary and the selected jobs of one
// family into a single list, latest submission first. Filters narrow the list before it is
// counted, and offset and limit then cut out the page, so the total can exceed the number of
// items. Algorithm, time limit and stop reason come from the run context; jobs without one fall
// back on their stored result. The fixture adds jobs either with a context or as bare rows, and
// compares pages by their ids.
class HistoryTest : public StorageTest {
 protected:
  // The id p is used for a rectangle and a box project alike, so a page that told families apart
  // by project alone would mix them up.
  void SetUp() override {
    StorageTest::SetUp();
    ASSERT_TRUE(st::save_rectangle_project_row(db(), rect_project("p"), 1));
    ASSERT_TRUE(st::save_rectangle_project_row(db(), rect_project("q"), 1));
    exec("INSERT INTO box_projects VALUES('p','{}',1)");
  }
  // A failed assertion in here ends only this helper; the calling test goes on with the job
  // missing.
  void add_job(ProjectFamily family, bool selected, const std::string& id, const std::string& project,
               wire::JobStatus status, std::uint64_t submitted, const char* algorithm = "refined") {
    auto r = st::insert_job_with_run_context(db(), family, selected, snapshot(id, project, status, submitted),
                                             platform::JsonValue::object(), algorithm, 15);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }
  // A job stored without a run context, as older versions did.
  void add_bare(st::SqlLiteral insert, const std::string& id, wire::JobStatus status, std::uint64_t submitted,
                std::optional<std::string> result) {
    // Binds id, snapshot and result as ?1, ?2 and ?3, so each statement passed in must use them in
    // that order.
    exec(insert, id, wire::write_job_snapshot_json(snapshot(id, "p", status, submitted)), result);
  }
  // A failed load is recorded and gives an empty page, so tests that expect an error call
  // load_run_history_page directly.
  wire::RunHistoryPage page(ProjectFamily family, st::RunQuery query = {}) {
    auto p = st::load_run_history_page(db(), family, query);
    EXPECT_TRUE(p.has_value()) << p.error().message();
    return p.value_or(wire::RunHistoryPage{});
  }
  // Keeps the order of the page, so comparing with a list checks the sorting as well.
  static std::vector<std::string> ids(const wire::RunHistoryPage& p) {
    std::vector<std::string> out;
    for (const auto& e : p.items) out.push_back(e.snapshot.id);
    return out;
  }
};

TEST_F(HistoryTest, RefinedAndSelectedInterleavedByFamily) {
  add_job(ProjectFamily::rectangles, false, "job-a", "p", wire::JobStatus::completed, 10);
  add_job(ProjectFamily::rectangles, true, "selected-b", "p", wire::JobStatus::completed, 20, "baseline");
  add_job(ProjectFamily::rectangles, false, "job-c", "q", wire::JobStatus::running, 30);
  // Has the same submission time as job-c. The tie is settled by descending id, which puts job-d
  // first although both rows would otherwise rank equal.
  add_job(ProjectFamily::rectangles, false, "job-d", "p", wire::JobStatus::queued, 30);
  add_job(ProjectFamily::boxes, true, "selected-box", "p", wire::JobStatus::completed, 25);
  add_job(ProjectFamily::boxes, false, "box-1", "p", wire::JobStatus::completed, 26);

  auto all = page(ProjectFamily::rectangles);
  EXPECT_EQ(ids(all), (std::vector<std::string>{"job-d", "job-c", "selected-b", "job-a"}));
  // The two box jobs are not counted.
  EXPECT_EQ(all.total, 4u);
  // Index 2 is selected-b, submitted at 20, after the two jobs submitted at 30.
  EXPECT_EQ(all.items[2].algorithm, "baseline");
  EXPECT_EQ(all.items[2].time_limit_seconds, 15u);
  EXPECT_TRUE(all.items[2].input_available);
  EXPECT_EQ(ids(page(ProjectFamily::boxes)), (std::vector<std::string>{"box-1", "selected-box"}));

  struct Row {
    const char* name;
    // The fields are filled by position: project, job, active only, offset, limit.
    st::RunQuery query;
    std::vector<std::string> expected;
  };
  // Project and job must both match when both are given, so p with job-c finds nothing because
  // job-c belongs to q. Active only keeps the queued and the running job and drops the completed
  // ones.
  const Row rows[] = {
      {"project", {"p", std::nullopt}, {"job-d", "selected-b", "job-a"}},
      {"job", {std::nullopt, "job-c"}, {"job-c"}},
      {"both must match", {"p", "job-c"}, {}},
      {"both match", {"q", "job-c"}, {"job-c"}},
      {"active only", {std::nullopt, std::nullopt, true}, {"job-d", "job-c"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto p = page(ProjectFamily::rectangles, row.query);
    EXPECT_EQ(ids(p), row.expected);
    // The total follows the filter, not the size of the whole family.
    EXPECT_EQ(p.total, row.expected.size());
  }
}

TEST_F(HistoryTest, StopReasonsStoredOrDerived) {
  add_job(ProjectFamily::rectangles, false, "c", "p", wire::JobStatus::completed, 1);
  add_job(ProjectFamily::rectangles, false, "x", "p", wire::JobStatus::cancelled, 2);
  add_job(ProjectFamily::rectangles, false, "f", "p", wire::JobStatus::failed, 3);
  add_job(ProjectFamily::rectangles, false, "r", "p", wire::JobStatus::running, 4);
  add_job(ProjectFamily::rectangles, false, "t", "p", wire::JobStatus::completed, 5);
  st::set_run_stop_reason(db(), "t", st::StopReason::finished_after_limit);
  auto p = page(ProjectFamily::rectangles);
  ASSERT_EQ(p.items.size(), 5u);
  std::vector<std::optional<std::string>> reasons;
  for (const auto& e : p.items) reasons.push_back(e.stop_reason);
  // The page runs from the latest job to the earliest: t, r, f, x, c. The stored reason of t beats
  // the one its completed status would give. The others are derived: running has none, failed
  // gives failed, cancelled gives user_stop and completed gives profile_finished.
  EXPECT_EQ(reasons, (std::vector<std::optional<std::string>>{"finished_after_limit", std::nullopt, "failed",
                                                              "user_stop", "profile_finished"}));
}

TEST_F(HistoryTest, JobsWithoutRunContext) {
  add_bare("INSERT INTO box_jobs(id,project_id,snapshot_json,result_json,updated_at_ms) VALUES(?1,'p',?2,?3,1)",
           "box-old", wire::JobStatus::completed, 3, R"({"output":{"project":{"id":"p"}}})");
  add_bare("INSERT INTO selected_jobs VALUES(?1,'boxes','p',?2,?3,1)", "selected-named", wire::JobStatus::completed,
           2, R"({"algorithm":"baseline","project":[]})");
  add_bare("INSERT INTO selected_jobs VALUES(?1,'boxes','p',?2,?3,1)", "selected-none", wire::JobStatus::completed, 1,
           std::nullopt);
  add_bare("INSERT INTO selected_jobs VALUES(?1,'boxes','p',?2,?3,1)", "selected-damaged", wire::JobStatus::failed, 0,
           "{damaged");
  auto p = page(ProjectFamily::boxes);
  ASSERT_EQ(ids(p), (std::vector<std::string>{"box-old", "selected-named", "selected-none", "selected-damaged"}));
  struct Expect {
    const char* algorithm;
    bool input;
  };
  // A box job counts as refined, and its output project makes the input available. A selected job
  // takes the algorithm named in its result; its project is an array here and does not count as
  // input. With no result, or one that cannot be read, the algorithm is tree_packer and the page
  // still loads.
  const Expect expected[] = {{"refined", true}, {"baseline", false}, {"tree_packer", false}, {"tree_packer", false}};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(p.items[i].algorithm, expected[i].algorithm);
    EXPECT_EQ(p.items[i].input_available, expected[i].input);
    EXPECT_FALSE(p.items[i].time_limit_seconds.has_value());
    // Holds for the failed job too: without a run context no reason is derived from the status.
    EXPECT_FALSE(p.items[i].stop_reason.has_value());
  }
}

TEST_F(HistoryTest, LimitsAndOrderOfEqualTimes) {
  for (int i = 0; i < 120; ++i) {
    char id[16];
    // Three digits keep the text order equal to the number order; unpadded, job-99 would sort
    // above job-119.
    std::snprintf(id, sizeof id, "job-%03d", i);
    add_job(ProjectFamily::rectangles, false, id, "p", wire::JobStatus::completed, 7);
  }
  struct Row {
    std::optional<std::uint64_t> limit;
    std::size_t items;
  };
  // A limit of 0 is raised to 1, 1000 is cut to 100, and no limit means 25.
  const Row rows[] = {{0, 1}, {1000, 100}, {std::nullopt, 25}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.items);
    auto p = page(ProjectFamily::rectangles, {std::nullopt, std::nullopt, false, 0, row.limit});
    EXPECT_EQ(p.items.size(), row.items);
    EXPECT_EQ(p.total, 120u);
    EXPECT_EQ(p.items.front().snapshot.id, "job-119");  // equal times: descending id
  }
  // Skipping 118 of 120 jobs leaves two, fewer than the limit of 5.
  auto tail = page(ProjectFamily::rectangles, {std::nullopt, std::nullopt, false, 118, 5});
  EXPECT_EQ(ids(tail), (std::vector<std::string>{"job-001", "job-000"}));
}

TEST_F(HistoryTest, ARowWhoseSnapshotDoesNotReadIsSkippedAndCounted) {
  add_job(ProjectFamily::rectangles, false, "a", "p", wire::JobStatus::completed, 1);
  add_job(ProjectFamily::rectangles, false, "b", "p", wire::JobStatus::completed, 2);
  // The text is valid JSON but lacks the other snapshot fields, so the row cannot be read as a
  // job.
  exec("UPDATE jobs SET snapshot_json='{\"status\":\"failed\"}' WHERE id='b'");
  auto p = st::load_run_history_page(db(), ProjectFamily::rectangles, {});
  ASSERT_TRUE(p.has_value()) << p.error().message();
  EXPECT_EQ(ids(*p), std::vector<std::string>{"a"});
  EXPECT_EQ(p->unreadable, 1u);
  // The skipped row stays in the total: one item plus one unreadable makes 2.
  EXPECT_EQ(p->total, 2u);
}

TEST_F(HistoryTest, UnreadableRecordsFailThePage) {
  add_job(ProjectFamily::rectangles, false, "j", "p", wire::JobStatus::completed, 1);
  // A damaged context fails the whole page, whereas a damaged snapshot costs only its own row.
  exec("UPDATE run_contexts SET context_json='{\"family\":\"nope\"}'");
  auto bad = st::load_run_history_page(db(), ProjectFamily::rectangles, {});
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().message().starts_with("serialization error: ")) << bad.error().message();
  poison();
  EXPECT_EQ(st::load_run_history_page(db(), ProjectFamily::rectangles, {}).error().message(),
            "database lock was poisoned");
}

}  // namespace
}  // namespace storage_test
