// Box project rows and box job rows with their stored result.
#include "nesting_service/storage/box_rows.hpp"

#include "box_fixture.hpp"
#include "packing_box/formats.hpp"
#include "records_fixture.hpp"
#include "storage_fixture.hpp"

namespace storage_test {
namespace {

using box_fixture::box_job_result;
using box_fixture::box_order;

// Tests box projects and box jobs kept as JSON text in database rows, using both the storage
// functions and direct SQL. Project "b" is saved at time 5 before each test, because a job row is
// refused unless its project exists. The tests save, often overwrite a column to set an age or
// cause damage, then load or list and compare. A missing row is a successful load holding an empty
// optional, while unreadable text is an error, which is why results are unwrapped in two steps.
class BoxRowsTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    ASSERT_TRUE(st::save_box_project_row(db(), box_order("b"), 5));
  }
};

TEST_F(BoxRowsTest, ProjectsRoundTripAndListNewestFirstThenById) {
  auto missing = st::load_box_project(db(), "nope");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());

  auto order = box_order("a");
  // box_order leaves these two members unset, so they are filled here to make the round trip cover
  // them.
  order.entrance = packing_box::EntranceFace::y_min;
  order.support = {packing_box::SupportMode::partial_base, 70};
  ASSERT_TRUE(st::save_box_project_row(db(), order, 5));  // same millisecond as "b"
  ASSERT_TRUE(st::save_box_project_row(db(), box_order("z"), 9));
  auto loaded = st::load_box_project(db(), "a");
  ASSERT_TRUE(loaded.has_value() && loaded->has_value());
  EXPECT_EQ(**loaded, order);

  auto list = st::list_box_project_rows(db());
  ASSERT_TRUE(list.has_value()) << list.error().message();
  std::vector<std::string> ids;
  for (const auto& p : *list) ids.push_back(p.id);
  // "z" leads with time 9. "a" and "b" tie at 5 and follow in ascending id, although "b" was
  // stored first.
  EXPECT_EQ(ids, (std::vector<std::string>{"z", "a", "b"}));

  // A second save replaces the row in place.
  order.items[0].quantity = 3;
  // The count stays at 3 because the save under an existing id updates that row, even with a later
  // time.
  ASSERT_TRUE(st::save_box_project_row(db(), order, 10));
  EXPECT_EQ((*st::load_box_project(db(), "a"))->items[0].quantity, 3u);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM box_projects"), 3);

  // One unreadable row fails the whole list and its own load.
  exec("UPDATE box_projects SET project_json='{\"id\":1}' WHERE id='b'");
  auto broken = st::list_box_project_rows(db());
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind, st::StorageErrc::Serialization);
  EXPECT_FALSE(st::load_box_project(db(), "b").has_value());
  // Trailing text after the record is refused too.
  exec("UPDATE box_projects SET project_json=project_json || ' x' WHERE id='z'");
  // The record before the added text is intact, so a reader that stopped after the first JSON
  // value would wrongly accept this row.
  auto trailing = st::load_box_project(db(), "z");
  ASSERT_FALSE(trailing.has_value());
  EXPECT_EQ(trailing.error().kind, st::StorageErrc::Serialization);
}

TEST_F(BoxRowsTest, JobSaveWithoutResultKeepsTheStoredResultAndAdvancesTheTime) {
  auto none = st::load_box_job(db(), "box-1");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  auto s = snapshot("box-1", "b", wire::JobStatus::running);
  // A null result on a new row stores none, and the load then gives an empty optional rather than
  // a default result.
  ASSERT_TRUE(st::save_box_job(db(), s, nullptr));
  auto bare = st::load_box_job(db(), "box-1");
  ASSERT_TRUE(bare.has_value() && bare->has_value());
  EXPECT_EQ((*bare)->snapshot, s);
  EXPECT_FALSE((*bare)->result.has_value());

  const auto result = box_job_result(box_order("b"));
  ASSERT_TRUE(st::save_box_job(db(), s, &result));
  // save_box_job takes no time argument, and two saves in a row can share a millisecond. Ageing
  // the row to 1 makes the advance of the next save certain to show.
  exec("UPDATE box_jobs SET updated_at_ms=1 WHERE id='box-1'");
  s.status = wire::JobStatus::completed;
  s.result_available = true;
  // Null means "leave the stored result alone", not "clear it". A status change can thus be saved
  // without having the result at hand, while the snapshot is replaced in full.
  ASSERT_TRUE(st::save_box_job(db(), s, nullptr));
  auto row = st::load_box_job(db(), "box-1");
  ASSERT_TRUE(row.has_value() && row->has_value()) << (row ? "" : row.error().message());
  EXPECT_EQ((*row)->snapshot, s);
  ASSERT_TRUE((*row)->result.has_value());
  EXPECT_EQ(*(*row)->result, result);
  EXPECT_GT(scalar("SELECT updated_at_ms FROM box_jobs WHERE id='box-1'"), 1);

  // The stored text holds the records in their array form, in the fixed member order (the
  // output, its order first), an absent comparison written as null.
  const auto text = text_scalar("SELECT result_json FROM box_jobs WHERE id='box-1'");
  ASSERT_TRUE(text.has_value());
  // The three opening brackets are the job result, its output and the order. The order then begins
  // with schema version 1, its family, unit and id.
  EXPECT_TRUE(text->starts_with(R"([[[1,"box_3d","mm","b",)")) << *text;
  // The two closing nulls stand for the comparison and its error text, which keep their places in
  // the array even when absent.
  EXPECT_TRUE(text->ends_with(R"(]],null,null])")) << *text;

  // A job of a project that has no row is refused by the foreign key.
  auto orphan = st::save_box_job(db(), snapshot("box-2", "missing"), nullptr);
  ASSERT_FALSE(orphan.has_value());
  EXPECT_EQ(orphan.error().kind, st::StorageErrc::Database);
}

TEST_F(BoxRowsTest, StoredResultsReadWithOrWithoutTheComparisonMembers) {
  ASSERT_TRUE(st::save_box_job(db(), snapshot("box-1", "b", wire::JobStatus::completed), nullptr));
  const auto result = box_job_result(box_order("b"));
  // This writer gives an object with named members, unlike the array form that saving stores, so
  // the cases below also show that the load accepts both forms.
  const std::string output = packing_box::write_box_job_result_json(result);
  // {"output":...,"tree_packer":null,...}: the output member alone, as an older writer left it.
  const std::string output_only = output.substr(0, output.find(R"(,"tree_packer":)")) + "}";
  struct Case {
    const char* name;
    std::string text;
    bool readable;
  };
  // The second case drops the opening brace of output_only and puts its own in front, which leaves
  // the output last behind an unknown member. Members must therefore be found by name. The third
  // case has both comparison members but no output, the one member that cannot be left out.
  const Case cases[] = {
      {"output only", output_only, true},
      {"reordered with an unknown member", R"({"extra":1,"tree_packer_error":"boom",)" + output_only.substr(1), true},
      {"no output", R"({"tree_packer":null,"tree_packer_error":null})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("UPDATE box_jobs SET result_json=?1 WHERE id='box-1'", c.text);
    auto row = st::load_box_job(db(), "box-1");
    if (!c.readable) {
      ASSERT_FALSE(row.has_value());
      EXPECT_EQ(row.error().kind, st::StorageErrc::Serialization);
      continue;
    }
    ASSERT_TRUE(row.has_value() && row->has_value()) << (row ? "" : row.error().message());
    ASSERT_TRUE((*row)->result.has_value());
    EXPECT_EQ((*row)->result->output, result.output);
    EXPECT_FALSE((*row)->result->tree_packer.has_value());
  }
  // The reordered case kept its comparison error.
  exec("UPDATE box_jobs SET result_json=?1 WHERE id='box-1'", cases[1].text);
  EXPECT_EQ((*st::load_box_job(db(), "box-1"))->result->tree_packer_error, "boom");
}

TEST_F(BoxRowsTest, RecentJobsAreTheLast32SavedNewestFirst) {
  ASSERT_TRUE(st::save_box_project_row(db(), box_order("other"), 5));
  // Job i has id 100 + i and time 1000 + i, apart from job 121. The newest 32 of the 40 are i = 8
  // to 39, which gives box-139 at the front and box-108 at the back.
  for (int i = 0; i < 40; ++i) {
    const std::string id = "box-" + std::to_string(100 + i);
    ASSERT_TRUE(st::save_box_job(db(), snapshot(id, "b"), nullptr));
    // Jobs 120 and 121 share a millisecond: descending id between them.
    const std::int64_t at = i == 21 ? 1000 + 20 : 1000 + i;
    // The save sets its own time, so it is overwritten afterwards to make the order predictable.
    exec("UPDATE box_jobs SET updated_at_ms=?1 WHERE id=?2", at, id);
  }
  // Its time is the current one, far later than the forty above, so it would head the list if jobs
  // of other projects were let in.
  ASSERT_TRUE(st::save_box_job(db(), snapshot("box-999", "other"), nullptr));
  auto recent = st::list_recent_box_jobs(db(), "b");
  ASSERT_TRUE(recent.has_value()) << recent.error().message();
  ASSERT_EQ(recent->size(), st::kRecentBoxJobs);
  std::vector<std::string> ids;
  for (const auto& s : *recent) ids.push_back(s.id);
  EXPECT_EQ(ids.front(), "box-139");
  EXPECT_EQ(ids.back(), "box-108");
  const auto at120 = std::find(ids.begin(), ids.end(), "box-120");
  ASSERT_NE(at120, ids.end());
  // Guards the step back to at120 - 1 below, which would leave the vector if box-120 came first.
  ASSERT_NE(at120, ids.begin());
  EXPECT_EQ(*(at120 - 1), "box-121");
  EXPECT_TRUE(st::list_recent_box_jobs(db(), "nobody")->empty());

  // An empty array is valid JSON but no snapshot. box-130 is among the newest 32, so it is read,
  // and it fails the whole list instead of being skipped.
  exec("UPDATE box_jobs SET snapshot_json='[]' WHERE id='box-130'");
  auto broken = st::list_recent_box_jobs(db(), "b");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind, st::StorageErrc::Serialization);
}

TEST_F(BoxRowsTest, APoisonedLockIsReported) {
  poison();
  // Tries a load, a save and a listing, since each must hand the lock failure back as an error
  // value.
  for (auto error : {st::load_box_project(db(), "b").error(), st::save_box_job(db(), snapshot("x", "b"), nullptr).error(),
                     st::list_recent_box_jobs(db(), "b").error()}) {
    EXPECT_EQ(error.message(), "database lock was poisoned");
  }
}

}  // namespace
}  // namespace storage_test
