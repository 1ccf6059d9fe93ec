// Rectangle job rows and the older stored result form.
#include "nesting_service/storage/job_rows.hpp"

#include "nesting_service/storage/project_rows.hpp"
#include "records_fixture.hpp"
#include "storage_fixture.hpp"

namespace storage_test {
namespace {

// Checks that a rectangle job row keeps its snapshot and its result as separate parts through
// saves and loads, and what a load makes of older or damaged stored text. Each test starts with
// the projects p and q in place. Jobs are saved through st::save_rectangle_job and read back with
// st::load_rectangle_job, while plain SQL looks at single columns or puts text straight into them.
class JobRowsTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    // A job needs the row of its project before it can be saved, as JobOfMissingProjectIsRefused
    // shows, so both projects are stored first.
    ASSERT_TRUE(st::save_rectangle_project_row(db(), rect_project("p"), 1));
    ASSERT_TRUE(st::save_rectangle_project_row(db(), rect_project("q"), 1));
  }
};

TEST_F(JobRowsTest, SaveWithoutResultKeepsTheStoredOne) {
  // The outer level tells whether the read worked and the inner one whether there is a row, so an
  // unknown id is a success without a value and not an error.
  auto none = st::load_rectangle_job(db(), "j");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  auto s = snapshot("j", "p", wire::JobStatus::running);
  auto result = job_result("p");
  ASSERT_TRUE(st::save_rectangle_job(db(), s, &result, 10));
  s.status = wire::JobStatus::completed;
  s.result_available = true;
  // Passing nullptr means "no new result" and not "clear the result": the snapshot and the time 11
  // replace what was stored at 10, and the result from the first save stays.
  ASSERT_TRUE(st::save_rectangle_job(db(), s, nullptr, 11));
  auto row = st::load_rectangle_job(db(), "j");
  ASSERT_TRUE(row.has_value() && row->has_value()) << (row ? "" : row.error().message());
  EXPECT_EQ((*row)->snapshot, s);
  ASSERT_TRUE((*row)->result.has_value());
  EXPECT_EQ(*(*row)->result, result);
  EXPECT_EQ(scalar("SELECT updated_at_ms FROM jobs WHERE id='j'"), 11);

  // An update never moves the row to another project.
  auto moved = snapshot("j", "q");
  ASSERT_TRUE(st::save_rectangle_job(db(), moved, nullptr, 12));
  EXPECT_EQ(text_scalar("SELECT project_id FROM jobs WHERE id='j'"), "p");
}

TEST_F(JobRowsTest, OlderLayoutFormReadsAsJobResult) {
  // Both rows store the same layout text, so the expected cancelled flag can only come from the
  // job's snapshot.
  struct Row {
    const char* name;
    wire::JobStatus status;
    bool cancelled;
  };
  const Row rows[] = {{"completed", wire::JobStatus::completed, false},
                      {"cancelled", wire::JobStatus::cancelled, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto s = snapshot(std::string("old-") + row.name, "p", row.status);
    ASSERT_TRUE(st::save_rectangle_job(db(), s, nullptr, 1));
    std::string bare = nesting_core::write_solve_result_json(layout("p"));
    // The row is first saved without a result and the bare layout is then written by SQL, so the
    // loader meets exactly this text in the column.
    exec("UPDATE jobs SET result_json=?1 WHERE id=?2", bare, s.id);
    auto loaded = st::load_rectangle_job(db(), s.id);
    ASSERT_TRUE(loaded.has_value() && loaded->has_value()) << (loaded ? "" : loaded.error().message());
    const auto& r = *(*loaded)->result;
    EXPECT_EQ(r.project_id, "p");
    // layout() sets no profile, seed or evaluation counts. The values expected here and below
    // (standard, 7, 11 and 5) are those of snapshot(), so the loader has to fill them in from the
    // job.
    EXPECT_EQ(r.profile, wire::SolveProfile::standard);
    EXPECT_EQ(r.seed, 7u);
    // The one stored layout takes three places in the result: the single entry of the baseline
    // list, the baseline and the refined layout.
    ASSERT_EQ(r.baselines.size(), 1u);
    EXPECT_EQ(r.baselines[0], layout("p"));
    EXPECT_EQ(r.baseline, layout("p"));
    EXPECT_EQ(r.refined, layout("p"));
    EXPECT_EQ(r.decoder_evaluations, 11u);
    EXPECT_EQ(r.feasible_evaluations, 5u);
    EXPECT_EQ(r.adapter_diagnostics, nesting_core::AdapterDiagnostics{});
    EXPECT_TRUE(r.external_oracle_evidence.empty());
    // Spelled out rather than compared with default-constructed records, so that a changed
    // default of a record cannot change the older form unnoticed.
    EXPECT_EQ(r.optimality.policy, nesting_core::OptimalityPolicy::certified_primary_objective);
    EXPECT_FALSE(r.optimality.full_objective_certified);
    EXPECT_FALSE(r.optimality.primary_objective_certified);
    EXPECT_FALSE(r.optimality.search_terminated_early);
    EXPECT_EQ(r.optimality.primary_lower_bound, (nesting_core::PrimaryObjectiveLowerBound{false, 0, 0, 0, 0}));
    EXPECT_FALSE(r.optimality.first_certified_adapter_evaluation.has_value());
    EXPECT_EQ(r.waste_optimization,
              (nesting_core::WasteOptimization{nesting_core::WasteObjective::minimum_material, 200, 200}));
    for (const auto* waste : {&r.baseline_reusable_waste, &r.refined_reusable_waste}) {
      EXPECT_EQ(waste->reusable_area_score, 0u);
      EXPECT_EQ(waste->largest_reusable_rect_area, 0u);
      EXPECT_EQ(waste->fragmented_waste_area, 0u);
      EXPECT_EQ(waste->sheets_with_reusable_area, 0u);
      EXPECT_FALSE(waste->largest_reusable_rect_sheet_index.has_value());
    }
    EXPECT_EQ(r.cancelled, row.cancelled);
    EXPECT_TRUE(r.consumed_remnants.empty());
    EXPECT_FALSE(r.inventory_reserved);
    // The stored text keeps its older form.
    EXPECT_EQ(text_scalar("SELECT result_json FROM jobs WHERE id=?1", s.id), bare);
  }
}

TEST_F(JobRowsTest, UnreadableResultFailsAndNullResultLoads) {
  ASSERT_TRUE(st::save_rectangle_job(db(), snapshot("j", "p"), nullptr, 1));
  // This is valid JSON but neither a job result nor a bare layout. The load then fails as a whole
  // instead of giving the snapshot with an empty result, which would look like a job that has
  // none.
  exec("UPDATE jobs SET result_json='{\"neither\":1}' WHERE id='j'");
  auto bad = st::load_rectangle_job(db(), "j");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().message().starts_with("serialization error: ")) << bad.error().message();
  // NULL is the normal state of a job without a result, so the same row loads again once the
  // damaged text is gone.
  exec("UPDATE jobs SET result_json=NULL WHERE id='j'");
  auto ok = st::load_rectangle_job(db(), "j");
  ASSERT_TRUE(ok.has_value() && ok->has_value());
  EXPECT_FALSE((*ok)->result.has_value());
  // An empty object parses as JSON but is refused as a snapshot, and without a snapshot the row
  // cannot be loaded even though its result is NULL.
  exec("UPDATE jobs SET snapshot_json='{}' WHERE id='j'");
  EXPECT_EQ(st::load_rectangle_job(db(), "j").error().kind, st::StorageErrc::Serialization);
}

TEST_F(JobRowsTest, JobOfMissingProjectIsRefused) {
  auto r = st::save_rectangle_job(db(), snapshot("j", "nowhere"), nullptr, 1);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message().starts_with("database error: "));
}

TEST_F(JobRowsTest, InventoryFlagUpdateNeedsTheRow) {
  // The function takes a connection and not the database handle, so the caller holds the lock for
  // the length of the call.
  auto locked = db().lock();
  // No row has the id ghost, so there is nothing to update. This has to come back as an error
  // naming the job, since a silent success would hide that the reservation was not recorded.
  auto r = st::update_job_result_inventory_flag(locked->connection(), snapshot("ghost", "p"), "{}", 3);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "invalid stored data: job ghost disappeared while updating its inventory reservation");
}

}  // namespace
}  // namespace storage_test
