// Rectangle project rows.
#include "nesting_service/storage/project_rows.hpp"

#include <thread>

#include "nesting_core/model/formats.hpp"
#include "records_fixture.hpp"
#include "storage_fixture.hpp"

namespace storage_test {
namespace {

// Checks that rectangle projects are kept as one JSON document for each id and are listed by
// newest save time, then by id. Projects are made by rect_project, saved through
// st::save_rectangle_project_row and read back singly or as a list. Plain SQL inspects the stored
// text, adds a job that depends on a project, and plants documents that the reader refuses. The
// last test lets several threads use the same database handle at once.
std::vector<std::string> ids(const std::vector<nesting_core::NestingProjectWire>& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(p.id);
  return out;
}

using ProjectRowsTest = StorageTest;

TEST_F(ProjectRowsTest, SaveLoadAndList) {
  auto none = st::load_rectangle_project(db(), "never");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  EXPECT_TRUE(st::list_rectangle_projects(db())->empty());

  ASSERT_TRUE(st::save_rectangle_project_row(db(), rect_project("B"), 5));
  ASSERT_TRUE(st::save_rectangle_project_row(db(), rect_project("a"), 5));
  ASSERT_TRUE(st::save_rectangle_project_row(db(), rect_project("A"), 5));
  ASSERT_TRUE(st::save_rectangle_project_row(db(), rect_project("old"), 1));
  // Three projects share the time 5 and are ordered by id byte by byte, capitals first: A, B, a.
  // The project old has the time 1 and comes last.
  EXPECT_EQ(ids(*st::list_rectangle_projects(db())), (std::vector<std::string>{"A", "B", "a", "old"}));

  // A save of an existing id replaces its document in place and moves it to the head.
  ASSERT_TRUE(st::save_rectangle_project_row(db(), rect_project("old", 9), 6));
  EXPECT_EQ(ids(*st::list_rectangle_projects(db())), (std::vector<std::string>{"old", "A", "B", "a"}));
  auto loaded = st::load_rectangle_project(db(), "old");
  ASSERT_TRUE(loaded.has_value() && loaded->has_value());
  EXPECT_EQ(**loaded, rect_project("old", 9));
  // Four ids were saved in five calls, so the count shows that the second save of old added no
  // row.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM projects"), 4);

  auto text = text_scalar("SELECT project_json FROM projects WHERE id='old'");
  ASSERT_TRUE(text.has_value());
  // This compares raw text, so it fixes the order of the leading keys as well as their values.
  EXPECT_TRUE(text->starts_with(R"({"schema_version":2,"problem_family":"sheet_2d","geometry_mode":"rectangular","id":"old")"))
      << *text;
}

TEST_F(ProjectRowsTest, JobsSurviveAProjectResave) {
  ASSERT_TRUE(st::save_rectangle_project_row(db(), rect_project("p"), 1));
  exec("INSERT INTO jobs(id,project_id,snapshot_json,updated_at_ms) VALUES('j','p','{}',1)");
  // A save that deletes the project row and inserts it again, as INSERT OR REPLACE does, could
  // take along jobs tied to it by a foreign key. The job count of 1 guards against such a change.
  ASSERT_TRUE(st::save_rectangle_project_row(db(), rect_project("p", 3), 2));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM jobs WHERE project_id='p'"), 1);
}

TEST_F(ProjectRowsTest, UnreadableRowsFailLoadAndList) {
  struct Row {
    const char* name;
    std::string json;
  };
  std::string good = nesting_core::write_nesting_project_json(rect_project("x"));
  std::string version3 = good;
  // 18 is the length of the searched text, 16 for the quoted key and 2 for the colon and digit, so
  // only the version changes. If the writer put the key differently, find would miss and replace
  // would throw.
  version3.replace(version3.find("\"schema_version\":2"), 18, "\"schema_version\":3");
  const Row rows[] = {{"damaged", "{\"id\":"}, {"schema version 3", version3}};
  ASSERT_TRUE(st::save_rectangle_project_row(db(), rect_project("fine"), 1));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Both rounds use the id x, so the second has to replace the row left by the first.
    exec("INSERT OR REPLACE INTO projects VALUES('x', ?1, 2)", row.json);
    auto load = st::load_rectangle_project(db(), "x");
    ASSERT_FALSE(load.has_value());
    EXPECT_TRUE(load.error().message().starts_with("serialization error: ")) << load.error().message();
    // One unreadable row fails the whole list, while another project can still be loaded by its
    // own id.
    auto list = st::list_rectangle_projects(db());
    ASSERT_FALSE(list.has_value());
    EXPECT_TRUE(list.error().message().starts_with("serialization error: "));
    EXPECT_TRUE(st::load_rectangle_project(db(), "fine").has_value());
  }
}

TEST_F(ProjectRowsTest, SaveTimeBeyondSignedRangeIsRefused) {
  // SQLite stores signed 64-bit integers, so this time does not fit. It must be refused, as a
  // plain conversion would store -1 and sort the project behind all others.
  auto r = st::save_rectangle_project_row(db(), rect_project("p"), UINT64_MAX);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, st::StorageErrc::Database);
  poison();
  EXPECT_EQ(st::load_rectangle_project(db(), "p").error().kind, st::StorageErrc::LockPoisoned);
}

}  // namespace
}  // namespace storage_test

namespace storage_test {
namespace {

TEST_F(ProjectRowsTest, ThreadsShareTheOneConnection) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The ids run from t0-0 to t3-24 and no two threads share one, so no save replaces another and
    // 4 times 25 gives the 100 projects expected at the end.
    threads.emplace_back([this, t] {
      for (int i = 0; i < 25; ++i) {
        auto id = "t" + std::to_string(t) + "-" + std::to_string(i);
        EXPECT_TRUE(st::save_rectangle_project_row(db(), rect_project(id), static_cast<std::uint64_t>(i)));
        EXPECT_TRUE(st::load_rectangle_project(db(), id).value().has_value());
      }
    });
  }
  // Joining comes before the count, so that all saves are done, and before the vector goes away,
  // because destroying a thread that is still joinable ends the program.
  for (auto& th : threads) th.join();
  EXPECT_EQ(st::list_rectangle_projects(db())->size(), 100u);
}

}  // namespace
}  // namespace storage_test
