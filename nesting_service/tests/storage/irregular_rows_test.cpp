// Polygon project and job rows: upserts in place, kept results, listings that report unreadable
// rows beside the others, creation that never overwrites, and the recent results of a project.
#include "nesting_service/storage/irregular_rows.hpp"

#include "irregular_fixture.hpp"
#include "records_fixture.hpp"
#include "storage_fixture.hpp"

namespace storage_test {
namespace {

// Tests polygon projects and jobs stored as JSON text, with listings reduced to their ids here so
// that order can be compared in one step. The callers pass the time of every save, so ages are
// exact without changing rows afterwards. A project listing sets unreadable rows apart and still
// succeeds, whereas loading such a row by itself fails. The job tests start from stored projects
// "p" and "q" and build their results by decoding the order of the project.
std::vector<std::string> ids(const std::vector<ni::IrregularNestingProject>& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(p.id);
  return out;
}

using IrregularProjectRowsTest = StorageTest;

TEST_F(IrregularProjectRowsTest, SaveLoadListAndReplaceInPlace) {
  auto none = st::load_irregular_project(db(), "never");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  EXPECT_TRUE(st::list_irregular_project_rows(db())->projects.empty());

  // All three share time 5 and are stored as B, a, A. The list gives A, B, a, so ties follow the
  // byte order of the ids, capitals first, and not the order of insertion.
  for (const char* id : {"B", "a", "A"}) ASSERT_TRUE(st::save_irregular_project_row(db(), polygon_order(id), 5));
  ASSERT_TRUE(st::save_irregular_project_row(db(), polygon_order("old"), 1));
  EXPECT_EQ(ids(st::list_irregular_project_rows(db())->projects), (std::vector<std::string>{"A", "B", "a", "old"}));

  // A save of an existing id replaces its order in place and moves it to the head; its jobs stay.
  exec("INSERT INTO irregular_jobs(id,project_id,snapshot_json,updated_at_ms) VALUES('j','old','{}',1)");
  // Two part types with one copy each, against three with two copies before, so a save that
  // changed nothing would be noticed.
  auto changed = polygon_order("old", 2, 1, 99);
  ASSERT_TRUE(st::save_irregular_project_row(db(), changed, 6));
  EXPECT_EQ(ids(st::list_irregular_project_rows(db())->projects), (std::vector<std::string>{"old", "A", "B", "a"}));
  auto loaded = st::load_irregular_project(db(), "old");
  ASSERT_TRUE(loaded.has_value() && loaded->has_value());
  EXPECT_EQ(**loaded, changed);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM irregular_projects"), 4);
  // Deleting and reinserting the project row would put the job that refers to it at risk; an
  // update in place leaves it alone.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM irregular_jobs WHERE project_id='old'"), 1);
  auto text = text_scalar("SELECT project_json FROM irregular_projects WHERE id='old'");
  ASSERT_TRUE(text.has_value());
  // The column holds exactly what the writer produces, with nothing added around it.
  EXPECT_EQ(*text, ni::write_irregular_project_json(changed));
}

TEST_F(IrregularProjectRowsTest, CreationNeverReplacesAStoredOrder) {
  // Same id but different seeds and sizes, so an overwrite would show when the order is loaded.
  auto first = polygon_order("p", 3, 2, 1);
  auto second = polygon_order("p", 2, 1, 2);
  auto created = st::create_irregular_project_row(db(), first, 3);
  ASSERT_TRUE(created.has_value());
  EXPECT_TRUE(*created);
  // An id already in use is no error: the call succeeds and its value false says that nothing was
  // created. The time stays 3, not 4, so the existing row is not touched at all.
  created = st::create_irregular_project_row(db(), second, 4);
  ASSERT_TRUE(created.has_value());
  EXPECT_FALSE(*created);
  EXPECT_EQ(**st::load_irregular_project(db(), "p"), first);
  EXPECT_EQ(scalar("SELECT updated_at_ms FROM irregular_projects WHERE id='p'"), 3);
}

TEST_F(IrregularProjectRowsTest, AnUnreadableRowFailsItsLoadAndIsListedBesideTheOthers) {
  ASSERT_TRUE(st::save_irregular_project_row(db(), polygon_order("fine"), 1));
  // The header's texts are checked by the validator; the reader refuses only what no order holds.
  std::string circular = ni::write_irregular_project_json(polygon_order("x"));
  // The 11 characters are the word's nine letters and its two quotes. The text remains well-formed
  // JSON, so it is the value that gets refused and not the syntax.
  circular.replace(circular.find("\"irregular\""), 11, "\"circular\"");
  struct Row {
    const char* name;
    std::string json;
  };
  const Row rows[] = {{"damaged", "{\"id\":"}, {"geometry mode circular", circular}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Replacing lets both cases use the id "x". Time 2 puts the damaged row ahead of "fine", so
    // the listing must carry on past it to reach the readable one.
    exec("INSERT OR REPLACE INTO irregular_projects VALUES('x', ?1, 2)", row.json);
    auto load = st::load_irregular_project(db(), "x");
    ASSERT_FALSE(load.has_value());
    EXPECT_TRUE(load.error().message().starts_with("serialization error: ")) << load.error().message();
    auto list = st::list_irregular_project_rows(db());
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(ids(list->projects), std::vector<std::string>{"fine"});
    ASSERT_EQ(list->unreadable.size(), 1u);
    EXPECT_EQ(list->unreadable[0].id, "x");
  }
  poison();
  // A lock failure fails the listing as a whole; it is not reported as an unreadable row.
  EXPECT_EQ(st::list_irregular_project_rows(db()).error().kind, st::StorageErrc::LockPoisoned);
}

class IrregularJobRowsTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    order_ = polygon_order("p");
    ASSERT_TRUE(st::save_irregular_project_row(db(), order_, 1));
    // A second project, needed for a job that names another owner and for results that must stay
    // out of the list of "p".
    ASSERT_TRUE(st::save_irregular_project_row(db(), polygon_order("q"), 1));
  }
  ni::IrregularNestingProject order_;
};

TEST_F(IrregularJobRowsTest, SaveWithoutResultKeepsTheStoredOneAndTheProject) {
  auto none = st::load_irregular_job(db(), "j");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  auto s = snapshot("j", "p", wire::JobStatus::running);
  auto result = polygon_result(order_);
  ASSERT_TRUE(st::save_irregular_job(db(), s, &result, 10));
  s.status = wire::JobStatus::completed;
  s.result_available = true;
  // The null result keeps the stored one, but the snapshot and the time are still updated, from 10
  // to 11.
  ASSERT_TRUE(st::save_irregular_job(db(), s, nullptr, 11));
  auto row = st::load_irregular_job(db(), "j");
  ASSERT_TRUE(row.has_value() && row->has_value()) << (row ? "" : row.error().message());
  EXPECT_EQ((*row)->snapshot, s);
  ASSERT_TRUE((*row)->result.has_value());
  EXPECT_EQ(*(*row)->result, result);
  EXPECT_EQ(scalar("SELECT updated_at_ms FROM irregular_jobs WHERE id='j'"), 11);

  // The snapshot now names "q", yet the row keeps "p": the owning project is set when the job is
  // first stored and later saves do not move it.
  ASSERT_TRUE(st::save_irregular_job(db(), snapshot("j", "q"), nullptr, 12));
  EXPECT_EQ(text_scalar("SELECT project_id FROM irregular_jobs WHERE id='j'"), "p");

  // A job of a project that was never stored is refused by the foreign key.
  EXPECT_EQ(st::save_irregular_job(db(), snapshot("k", "nowhere"), nullptr, 1).error().kind,
            st::StorageErrc::Database);
}

TEST_F(IrregularJobRowsTest, UnreadableSnapshotsAndResultsFailTheLoad) {
  ASSERT_TRUE(st::save_irregular_job(db(), snapshot("j", "p"), nullptr, 1));
  // Valid JSON with a number where the id text belongs, so the record is refused for its type.
  exec("UPDATE irregular_jobs SET result_json='{\"project_id\":1}' WHERE id='j'");
  auto load = st::load_irregular_job(db(), "j");
  ASSERT_FALSE(load.has_value());
  EXPECT_TRUE(load.error().message().starts_with("serialization error: ")) << load.error().message();
  // The bad result is cleared first, which leaves the snapshot as the only possible cause of this
  // failure.
  exec("UPDATE irregular_jobs SET result_json=NULL, snapshot_json='[' WHERE id='j'");
  EXPECT_TRUE(st::load_irregular_job(db(), "j").error().message().starts_with("serialization error: "));
  // With a good snapshot back and no result, the same row loads again, so the failures came from
  // the texts alone.
  exec("UPDATE irregular_jobs SET snapshot_json=?1 WHERE id='j'", wire::write_job_snapshot_json(snapshot("j", "p")));
  auto fine = st::load_irregular_job(db(), "j");
  ASSERT_TRUE(fine.has_value() && fine->has_value());
  EXPECT_FALSE((*fine)->result.has_value());
}

TEST_F(IrregularJobRowsTest, RecentResultsAreTheReadableOnesAmongTheNewestRows) {
  EXPECT_TRUE(st::list_recent_irregular_results(db(), "p", 16)->empty());
  const auto base = polygon_result(order_);
  // 20 results written at times 1..20; the one of time 18 is damaged.
  for (int i = 1; i <= 20; ++i) {
    auto r = base;
    // The seed carries the job's number, which lets the list below be checked by seeds alone.
    r.seed = static_cast<std::uint64_t>(i);
    ASSERT_TRUE(st::save_irregular_job(db(), snapshot("j" + std::to_string(i), "p"), &r, static_cast<std::uint64_t>(i)));
  }
  auto other = polygon_result(polygon_order("q"));
  ASSERT_TRUE(st::save_irregular_job(db(), snapshot("other", "q"), &other, 50));
  // This row is the newest of "p" but has no result. It must neither appear nor use up one of the
  // 16 places.
  ASSERT_TRUE(st::save_irregular_job(db(), snapshot("none", "p"), nullptr, 60));
  exec("UPDATE irregular_jobs SET result_json='{' WHERE id='j18'");

  auto recent = st::list_recent_irregular_results(db(), "p", 16);
  ASSERT_TRUE(recent.has_value());
  std::vector<std::uint64_t> seeds;
  for (const auto& r : *recent) seeds.push_back(r.seed);
  // The 16 newest rows with a result are 20 down to 5. Row 18 is damaged and is left out without
  // an older one taking its place, so 15 remain and 4 is not reached.
  EXPECT_EQ(seeds, (std::vector<std::uint64_t>{20, 19, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5}));
  // A limit of 2 is filled by 20 and 19, before the damaged row comes into play.
  EXPECT_EQ(st::list_recent_irregular_results(db(), "p", 2)->size(), 2u);
  EXPECT_TRUE(st::list_recent_irregular_results(db(), "nothing", 16)->empty());
}

}  // namespace
}  // namespace storage_test
