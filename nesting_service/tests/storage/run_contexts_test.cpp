// Job rows with their run contexts, stop reasons and the rebuilt contexts.
#include "nesting_service/storage/run_contexts.hpp"

#include "nesting_service/storage/project_rows.hpp"
#include "records_fixture.hpp"
#include "storage_fixture.hpp"

namespace storage_test {
namespace {

using st::ProjectFamily;

// Checks that a job row and its run context, which records family, project, algorithm and time
// limit, are stored together or not at all. The stop reason is written later as a change to one
// column of the context row. Loading returns the stored context for the asked family; where there
// is none, it is rebuilt from the result of a selected or box job if that holds enough. The
// fixture supplies a rectangle project p and a box project b, which the inserted jobs refer to.
class RunContextTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    ASSERT_TRUE(st::save_rectangle_project_row(db(), rect_project("p"), 1));
    exec("INSERT INTO box_projects VALUES('b','{}',1)");
  }
  // The project passed along has its keys out of order at two levels, so that the stored text
  // shows how they are sorted.
  st::ServiceResult<void> insert(ProjectFamily family, bool selected, const wire::JobSnapshot& s,
                                 const char* algorithm = "refined", std::uint64_t limit = 30) {
    return st::insert_job_with_run_context(db(), family, selected, s,
                                           *platform::parse_json_value(R"({"z":1,"a":{"y":2,"b":3}})"), algorithm,
                                           limit);
  }
};

TEST_F(RunContextTest, InsertStoresBothRows) {
  ASSERT_TRUE(insert(ProjectFamily::rectangles, false, snapshot("job-1", "p")));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM jobs WHERE id='job-1' AND result_json IS NULL AND updated_at_ms=100"), 1);
  // Keys inside the project are sorted at each level, while the outer fields keep a fixed order:
  // family, project, algorithm, time limit.
  EXPECT_EQ(text_scalar("SELECT context_json FROM run_contexts WHERE job_id='job-1'"),
            R"({"family":"rectangles","project":{"a":{"b":3,"y":2},"z":1},"algorithm":"refined","time_limit_seconds":30})");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM run_contexts WHERE job_id='job-1' AND stop_reason IS NULL AND "
                   "family='rectangles' AND project_id='p'"),
            1);

  // The selected flag decides the table: a selected box job goes to selected_jobs with its family
  // in a column, and box_jobs stays empty.
  ASSERT_TRUE(insert(ProjectFamily::boxes, true, snapshot("selected-1", "b"), "tree_packer"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM selected_jobs WHERE id='selected-1' AND family='boxes'"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM box_jobs"), 0);
}

// The stop reason is written alone: the context beside it (a copy of the whole order, about
// 100 MB for a million parts) and every other column keep their stored bytes.
TEST_F(RunContextTest, AStopReasonChangesNothingElseOfTheRecord) {
  platform::JsonValue order = platform::JsonValue::object();
  order["parts"] = platform::JsonValue::array();
  for (int i = 0; i < 2000; ++i) order["parts"].push_back({{"id", "part-" + std::to_string(i)}, {"quantity", i}});
  ASSERT_TRUE(st::insert_job_with_run_context(db(), ProjectFamily::rectangles, false, snapshot("job-1", "p"), order,
                                              "refined", 30));
  ASSERT_TRUE(insert(ProjectFamily::rectangles, false, snapshot("job-2", "p")));
  // Leaves out stop_reason, the column that is meant to change. The hex form compares the context
  // byte for byte, typeof would show text turned into a blob, and rowid would show a row that was
  // deleted and inserted again. A missing row gives an empty string.
  const auto record = [&](const std::string& id) {
    return text_scalar("SELECT quote(job_id)||'|'||quote(family)||'|'||quote(project_id)||'|'||hex(context_json)||'|'||"
                       "typeof(context_json)||'|'||rowid FROM run_contexts WHERE job_id=?1",
                       id)
        .value_or("");
  };
  const std::string before = record("job-1");
  const std::string other = record("job-2");
  // Guards the comparisons below: two empty strings would also be equal. Hex uses two characters a
  // byte, so this asks for a context of roughly 25,000 bytes or more.
  ASSERT_GT(before.size(), 50'000u);
  // The first round writes over NULL and the second replaces a reason already set; both must leave
  // the rest alone, as well as the row of job-2.
  for (st::StopReason reason : {st::StopReason::finished_after_limit, st::StopReason::user_stop}) {
    st::set_run_stop_reason(db(), "job-1", reason);
    EXPECT_EQ(record("job-1"), before);
    EXPECT_EQ(text_scalar("SELECT stop_reason FROM run_contexts WHERE job_id='job-1'"), platform::enum_text(reason));
    EXPECT_EQ(record("job-2"), other);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM run_contexts WHERE job_id='job-2' AND stop_reason IS NULL"), 1);
  }
}

TEST_F(RunContextTest, MissingProjectAndDuplicateIdStoreNothing) {
  // The project poly exists, but among the irregular ones. A rectangle job must not find it, so
  // the lookup goes by the family's own table.
  exec("INSERT INTO irregular_projects VALUES('poly','{}',1)");
  auto missing = insert(ProjectFamily::rectangles, false, snapshot("job-1", "poly"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "project not found: poly");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM run_contexts"), 0);

  ASSERT_TRUE(insert(ProjectFamily::rectangles, false, snapshot("job-1", "p"), "refined", 5));
  // Status, algorithm and limit all differ from the first insert, so an overwrite would show up
  // below as "other" and 9 instead of "refined" and 5.
  auto again = insert(ProjectFamily::rectangles, false, snapshot("job-1", "p", wire::JobStatus::failed), "other", 9);
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().message().starts_with("database error: "));
  auto ctx = st::load_run_context(db(), ProjectFamily::rectangles, "job-1");
  ASSERT_TRUE(ctx.has_value() && ctx->has_value());
  EXPECT_EQ((*ctx)->algorithm, "refined");
  EXPECT_EQ((*ctx)->time_limit_seconds, 5u);

  // A job row without its context would break the pairing: the context insert fails, both go.
  exec("INSERT INTO run_contexts(job_id,family,project_id,context_json) VALUES('job-2','rectangles','p','{}')");
  // The context planted above has no job row beside it, so the zero count below means that the job
  // insert was undone together with the failed context insert.
  ASSERT_FALSE(insert(ProjectFamily::rectangles, false, snapshot("job-2", "p")));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM jobs WHERE id='job-2'"), 0);
}

TEST_F(RunContextTest, StopReasons) {
  ASSERT_TRUE(insert(ProjectFamily::rectangles, false, snapshot("job-1", "p")));
  st::set_run_stop_reason(db(), "job-1", st::StopReason::profile_finished);
  // The last reason written wins; an earlier one does not block it.
  st::set_run_stop_reason(db(), "job-1", st::StopReason::user_stop);
  EXPECT_EQ(text_scalar("SELECT stop_reason FROM run_contexts WHERE job_id='job-1'"), "user_stop");
  // An unknown job is no error, and no context row is created for it.
  st::set_run_stop_reason(db(), "no-such-job", st::StopReason::failed);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM run_contexts"), 1);
  // Comes last because the database refuses further work from here on. Setting a stop reason has
  // no way to report this, so only the load shows the error.
  poison();
  st::set_run_stop_reason(db(), "job-1", st::StopReason::failed);  // silently nothing
  EXPECT_EQ(st::load_run_context(db(), ProjectFamily::rectangles, "job-1").error().message(),
            "database lock was poisoned");
}

TEST_F(RunContextTest, LoadFiltersByFamily) {
  ASSERT_TRUE(insert(ProjectFamily::rectangles, false, snapshot("job-1", "p")));
  // A context of another family counts as not found: the call succeeds with an empty optional.
  auto other = st::load_run_context(db(), ProjectFamily::polygons, "job-1");
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(other->has_value());
  // The row is found this time but its family is a number, so the load reports a storage error
  // instead of an empty optional.
  exec("UPDATE run_contexts SET context_json='{\"family\":1}'");
  EXPECT_EQ(st::load_run_context(db(), ProjectFamily::rectangles, "job-1").error().kind, st::ServiceErrc::Storage);
}

TEST_F(RunContextTest, RebuiltFromStoredResults) {
  struct Row {
    const char* name;
    ProjectFamily family;
    // Takes the result text as its only bound parameter; the job's id is s in each case.
    st::SqlLiteral insert;
    const char* result;
    // Empty means that the load succeeds but finds too little to rebuild a context.
    std::optional<wire::RunContext> expected;
  };
  const platform::JsonValue project = *platform::parse_json_value(R"({"id":"x"})");
  // A missing algorithm becomes tree_packer for a selected job and refined for a box job. A limit
  // of 60 is kept, while -1 and 1.5 are not whole non-negative seconds and give no limit, without
  // spoiling the rest. A project that is missing or is not an object leaves nothing to rebuild.
  const Row rows[] = {
      {"selected without algorithm", ProjectFamily::rectangles,
       "INSERT INTO selected_jobs VALUES('s','rectangles','p','{}',?1,1)",
       R"({"project":{"id":"x"},"external":{"time_limit_seconds":60}})",
       wire::RunContext{ProjectFamily::rectangles, project, "tree_packer", 60}},
      {"selected with algorithm, negative limit", ProjectFamily::rectangles,
       "INSERT INTO selected_jobs VALUES('s','rectangles','p','{}',?1,1)",
       R"({"project":{"id":"x"},"algorithm":"baseline","external":{"time_limit_seconds":-1}})",
       wire::RunContext{ProjectFamily::rectangles, project, "baseline", std::nullopt}},
      {"selected, fractional limit", ProjectFamily::rectangles,
       "INSERT INTO selected_jobs VALUES('s','rectangles','p','{}',?1,1)",
       R"({"project":{"id":"x"},"external":{"time_limit_seconds":1.5}})",
       wire::RunContext{ProjectFamily::rectangles, project, "tree_packer", std::nullopt}},
      {"selected, project not an object", ProjectFamily::rectangles,
       "INSERT INTO selected_jobs VALUES('s','rectangles','p','{}',?1,1)", R"({"project":[1]})", std::nullopt},
      {"box output project", ProjectFamily::boxes, "INSERT INTO box_jobs VALUES('s','b','{}',?1,1)",
       R"({"output":{"project":{"id":"x"}}})", wire::RunContext{ProjectFamily::boxes, project, "refined", std::nullopt}},
      {"box without output project", ProjectFamily::boxes, "INSERT INTO box_jobs VALUES('s','b','{}',?1,1)",
       R"({"output":{}})", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The cases share the id s, so a row left from the one before could answer in place of the new
    // one.
    exec("DELETE FROM selected_jobs");
    exec("DELETE FROM box_jobs");
    exec(row.insert, row.result);
    auto ctx = st::load_run_context(db(), row.family, "s");
    ASSERT_TRUE(ctx.has_value()) << ctx.error().message();
    EXPECT_EQ(*ctx, row.expected);
  }
  exec("DELETE FROM box_jobs");
  // A result that is not JSON is an error, unlike a readable one that merely lacks the project.
  exec("INSERT INTO box_jobs VALUES('s','b','{}','not json',1)");
  auto bad = st::load_run_context(db(), ProjectFamily::boxes, "s");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().message().starts_with("serialization error: "));
  // The box fallback is for boxes only.
  EXPECT_FALSE(st::load_run_context(db(), ProjectFamily::polygons, "s")->has_value());
}

}  // namespace
}  // namespace storage_test
