// The polygon TreePacker runner and the built treepacker_irregular executable: the instance with
// its grid guard, the command line, the certificate refresh and its ranking, real runs over
// generated orders (every certificate the executable writes checked by the polygon result
// validator), orders at the edges of the checks (spacings far wider than the sheet), the refusal
// of a rewritten copy, failures of a stand-in solver and of the executable itself, the side
// task's slot, and the run directory that goes whatever the outcome.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

#include "../../../platform/tests/storage_support/scoped_env.hpp"
#include "../storage/irregular_fixture.hpp"
#include "nesting_irregular/decoder.hpp"
#include "nesting_irregular/formats.hpp"
#include "nesting_irregular/prepared.hpp"
#include "nesting_irregular/random_factory.hpp"
#include "nesting_service/external/irregular_runtime.hpp"
#include "nesting_service/external/process_control.hpp"
#include "nesting_service/jobs/irregular_solver.hpp"
#include "platform/process.hpp"
#include "platform/testing/child_processes.hpp"
#include "platform/testing/watched_run.hpp"
#include "runner_fixture.hpp"

namespace ex = nesting_service::external;
namespace st = nesting_service::storage;
namespace jobs = nesting_service::jobs;
namespace ni = nesting_irregular;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using storage_test::polygon_order;

namespace {

// Builds a runtime manifest whose one entry expects the given SHA-256. The runner compares the
// executable with that hash before it starts it, so a test that wants the fake solver to run
// passes the fake's own hash. Otherwise the run would end at the hash check and never reach the
// failure under test.
std::string irregular_manifest_text(const std::string& sha256) {
  return R"({"schema_version":1,"product":"nesting_packing","target":"linux-x64","runtimes":{)"
         R"("irregular":{"filename":"treepacker_irregular","upstream_commit":"p0ly","sha256":")" +
         sha256 + R"("}}})";
}

// A generated order of the given preset and size.
ni::IrregularNestingProject generated(ni::RandomFactoryPreset preset, std::uint64_t seed, std::uint64_t types,
                                      std::uint32_t quantity) {
  // Minimum and maximum quantity are set alike, so the number of instances is known in advance: 5
  // types of 5 each give 25.
  ni::IrregularRandomOptions o;
  o.preset = preset;
  o.seed = seed;
  o.part_type_count = types;
  o.quantity_min = quantity;
  o.quantity_max = quantity;
  auto order = ni::generate_random_irregular_project(o);
  EXPECT_TRUE(order.has_value()) << (order ? "" : order.error().message());
  // A function that returns a value cannot use ASSERT, so a failed generation is recorded above
  // and the caller goes on with an empty order.
  return order ? *order : ni::IrregularNestingProject{};
}

// Added to the length of unplaced_part_ids, this has to give the number of expanded instances. The
// tests use that sum to notice a part that was lost or counted twice.
std::size_t placed_count(const ni::IrregularSolveResult& r) {
  std::size_t n = 0;
  for (const auto& sheet : r.sheets) n += sheet.placements.size();
  return n;
}

// Adds a cancel flag and one check for all runner tests: after each of them the work directory has
// to be gone, whether its runs succeeded, failed or were refused.
class IrregularRunnerTest : public runner_test::RunnerTest {
 protected:
  void TearDown() override {
    // Every run removes its directory, and the work directory with the last one.
    EXPECT_FALSE(fs::exists(work_)) << "the work directory was left behind";
    // Removed only after the check, which would otherwise find nothing to report.
    fs::remove_all(work_);
    runner_test::RunnerTest::TearDown();
  }
  std::atomic<bool> cancel_{false};
};

TEST_F(IrregularRunnerTest, ACancelledRunFailsAndCreatesNothing) {
  // Set before the call, so the run is cancelled from its start. The check in TearDown covers the
  // second half of the test's name.
  cancel_ = true;
  auto run = ex::run_treepacker_irregular(TREEPACKER_IRREGULAR_EXE, work_, polygon_order("c"),
                                          ni::SolveProfile::quick, 1, cancel_, std::nullopt);
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().kind, ex::TreePackerErrorKind::cancelled);
  EXPECT_EQ(run.error().message(), "TreePacker run was cancelled");
}

// The order is prepared under the deadline before anything of the run is made: a run whose
// deadline has passed ends with the stop's text, not with a failure of a later step (here, a work
// directory that cannot be made). Large outlines took seconds there, past any limit.
TEST_F(IrregularRunnerTest, ARunPastItsDeadlineEndsBeforeItPreparesTheOrder) {
  { std::ofstream(dir_ / "file") << "x"; }
  // The path leads through a regular file, so no directory can be made below it. Without a
  // deadline such a path gives the working directory error, as the test of solver failures shows.
  // Getting the stop's text here proves that the deadline is looked at first.
  auto late = ex::run_treepacker_irregular(TREEPACKER_IRREGULAR_EXE, dir_ / "file" / "work", polygon_order("c"),
                                           ni::SolveProfile::quick, 1, cancel_, Clock::now() - std::chrono::seconds(1));
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().message(), "TreePacker is unavailable: Stopped before a valid native result was available.");
}

TEST(IrregularRunner, TheGridGuardWidensBothSpacings) {
  ni::IrregularNestingProject order = generated(ni::RandomFactoryPreset::small, 7, 5, 5);  // 25 instances
  order.kerf = 3;
  order.item_item_clearance = 5;
  order.item_boundary_clearance = 4;
  ASSERT_EQ(ni::treepacker_spacing_applicable(order), 2u);
  // The guard of 2 goes in full between items and by half at the sheet's edge: 5 becomes 7 and 4
  // becomes 5. The kerf of 3 is not added on top of the larger clearance. The guard is also noted
  // in source_order, and the executable refuses a value there that exceeds the spacings.
  auto guarded = ex::treepacker_irregular_instance(order);
  ASSERT_TRUE(guarded.has_value()) << guarded.error().message();
  EXPECT_EQ(guarded->guard, 2u);
  EXPECT_EQ(guarded->document["parameters"]["item_item_minimum_spacing"], 7);
  EXPECT_EQ(guarded->document["bin_types"][0]["item_bin_minimum_spacing"], 5);
  EXPECT_EQ(guarded->document["source_order"]["integer_grid_guard_units"], 2);

  // 24 instances: no guard, the adapter's document with only the source order added.
  ni::IrregularNestingProject fewer = order;
  // One instance fewer than the order above, so the two orders pin the guard's threshold from both
  // sides.
  fewer.parts[0].quantity -= 1;
  ASSERT_EQ(ni::treepacker_spacing_applicable(fewer), 0u);
  auto plain = ex::treepacker_irregular_instance(fewer);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->guard, 0u);
  EXPECT_EQ(plain->document["source_order"]["integer_grid_guard_units"], 0);
  EXPECT_EQ(plain->document["source_order"]["minimum_reusable_width"], fewer.minimum_reusable_width);
  // With the added block erased, the rest has to equal the adapter's document. This catches any
  // other field that changes although no guard is due.
  plain->document.erase("source_order");
  EXPECT_EQ(plain->document, *ni::write_treepacker_irregular_instance(fewer));

  // The adapter's refusal is its own text.
  ni::IrregularNestingProject two_stocks = order;
  two_stocks.stock.push_back(two_stocks.stock[0]);
  two_stocks.stock[1].id = "second";
  auto refused = ex::treepacker_irregular_instance(two_stocks);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "unsupported TreePacker subset: exactly one stock type is required by the first converter");
}

TEST(IrregularRunner, TheCommandLineFollowsTheOrderOfItsArguments) {
  // The whole list is compared, so positions count as well as values. The test of the solver's
  // paths relies on this when it takes the input path from the second argument.
  EXPECT_EQ(ex::treepacker_irregular_arguments("/w/input.json", "/w/output.json", "/w/certificate.json", 42,
                                               ni::SolveProfile::quick),
            (std::vector<std::string>{"--input", "/w/input.json", "--output", "/w/output.json", "--certificate",
                                      "/w/certificate.json", "--seed", "42", "--verbosity-level", "0",
                                      "--optimization-mode", "not-anytime", "--not-anytime-tree-search-queue-size",
                                      "64",
                                      "--not-anytime-sequential-single-knapsack-subproblem-tree-search-queue-size",
                                      "64", "--not-anytime-sequential-value-correction-number-of-iterations", "4"}));
  const auto strong = ex::treepacker_irregular_arguments("/i", "/o", "/c", 0, ni::SolveProfile::strong);
  // Index 13 is the first queue size: six pairs of option and value fill 0 to 11, and the option's
  // name is at 12. The last argument is the number of iterations. From quick to strong they rise
  // from 64 to 1024 and from 4 to 32.
  EXPECT_EQ(strong[13], "1024");
  EXPECT_EQ(strong.back(), "32");
}

// The kind decides the wording. Unavailable and JSON errors get a fixed prefix, an I/O error joins
// the failed step with the system's detail, and an adapter error passes through unchanged.
TEST(IrregularErrors, TextsFollowTheirKinds) {
  EXPECT_EQ(ex::TreePackerError::unavailable("x").message(), "TreePacker is unavailable: x");
  EXPECT_EQ(ex::TreePackerError::io("input write failed", "No space left on device").message(),
            "TreePacker input write failed: No space left on device");
  EXPECT_EQ((ex::TreePackerError{ex::TreePackerErrorKind::json, "bad", {}}).message(),
            "TreePacker JSON serialization failed: bad");
  EXPECT_EQ((ex::TreePackerError{ex::TreePackerErrorKind::adapter, "unsupported TreePacker subset: y", {}}).message(),
            "unsupported TreePacker subset: y");
}

TEST_F(IrregularRunnerTest, TheBuiltExecutableNestsGeneratedOrdersIntoValidatedLayouts) {
  struct Case {
    const char* name;
    ni::IrregularNestingProject order;
    ni::SolveProfile profile;
    std::uint64_t seconds;  // the deadline, 0 for none
    bool complete;
  };
  // 5 types of 5 make 25 instances, so this order gets the grid guard too. The check after the
  // loop confirms it, so the case cannot lose its guard unnoticed.
  ni::IrregularNestingProject free_stock = generated(ni::RandomFactoryPreset::small, 5, 5, 5);
  free_stock.stock[0].cost_micros = 0;  // written as the bin's area: the reader refuses 0
  free_stock.stock[0].margins = {10, 20, 5, 15};
  free_stock.kerf = 2;
  free_stock.item_item_clearance = 3;
  free_stock.item_boundary_clearance = 4;
  ni::IrregularNestingProject one_sheet = generated(ni::RandomFactoryPreset::small, 9, 6, 4);
  one_sheet.stock[0].available_quantity = 1;  // not everything fits: the rest stays unplaced
  // The larger orders run under a deadline: the run ends with the best certificate taken by then.
  const Case cases[] = {
      {"small preset", generated(ni::RandomFactoryPreset::small, 3, 4, 2), ni::SolveProfile::quick, 0, true},
      {"medium preset, 30 instances", generated(ni::RandomFactoryPreset::medium, 4, 6, 5), ni::SolveProfile::quick, 4,
       true},
      {"free stock, margins, clearances, guard", free_stock, ni::SolveProfile::standard, 4, true},
      {"one sheet only", one_sheet, ni::SolveProfile::quick, 4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Clock::time_point> deadline;
    // Taken just before each run, so the time spent on earlier cases does not count against this
    // one.
    if (c.seconds != 0) deadline = Clock::now() + std::chrono::seconds(c.seconds);
    auto run = ex::run_treepacker_irregular(TREEPACKER_IRREGULAR_EXE, work_, c.order, c.profile, 42, cancel_, deadline);
    ASSERT_TRUE(run.has_value()) << run.error().message();
    // The layout is analysed again from the order and has to match the analysis the run returned,
    // so the figures are known to belong to this layout and not to another candidate.
    auto analysis = ni::analyze_irregular_result(c.order, run->result);
    ASSERT_TRUE(analysis.has_value()) << analysis.error().message();
    EXPECT_EQ(*analysis, run->analysis);
    const std::size_t all = ni::expand_irregular_part_instances(c.order).size();
    EXPECT_EQ(placed_count(run->result) + run->result.unplaced_part_ids.size(), all);
    if (c.complete) {
      EXPECT_TRUE(run->result.unplaced_part_ids.empty());
    } else {
      // How many parts get placed depends on how far the search came by the deadline, so only the
      // sheet limit and a layout that is not empty are fixed here.
      EXPECT_EQ(run->result.sheets.size(), 1u);
      EXPECT_GT(placed_count(run->result), 0u);
    }
    EXPECT_EQ(run->objective, "bin-packing-with-leftovers");
    EXPECT_EQ(run->integer_grid_guard_units, ni::treepacker_spacing_applicable(c.order));
    // Some time passes between setting the deadline and measuring what is left, so 4 seconds may
    // show as 3001 to 4000 ms. The 1000 is added on the left because the values are unsigned:
    // without a deadline, taking it from 0 on the right would wrap round.
    EXPECT_LE(run->requested_time_limit_ms, c.seconds * 1000);
    EXPECT_GT(run->requested_time_limit_ms + 1000, c.seconds * 1000);
    // Whole seconds are rounded up: with 3990 ms left the run still records 4.
    EXPECT_EQ(run->time_limit_seconds, c.seconds);
    if (c.seconds == 0) EXPECT_FALSE(run->time_limit_reached);
    EXPECT_FALSE(fs::exists(work_));
  }
  EXPECT_EQ(ni::treepacker_spacing_applicable(free_stock), 2u);
}

// The polygon workspace's example order: three L profiles on 800 × 500 sheets with margins of 10,
// four sheets available.
ni::IrregularNestingProject workspace_example() {
  // The L profile fills a box of 180 x 150 and may turn in steps of 90 degrees. Margins of 10
  // leave 780 x 480 of the sheet, before the boundary clearance of 5 on each side. The tests below
  // change a few values of this order and depend on these numbers.
  auto order = ni::read_irregular_project_json(
      R"({"schema_version":2,"problem_family":"sheet_2d","geometry_mode":"irregular","geometry_version":1,)"
      R"("id":"sample-irregular-order","unit":"mm","kerf":2,"item_item_clearance":2,"item_boundary_clearance":5,)"
      R"("stock":[{"id":"polygon-sheet","material_id":null,"width":800,"height":500,"available_quantity":4,)"
      R"("cost_micros":1000000,"margins":{"left":10,"right":10,"top":10,"bottom":10},"grain_direction":"none",)"
      R"("source_remnant_id":null}],"parts":[{"id":"l-profile","material_id":null,"label":"L profile",)"
      R"("geometry":{"kind":"polygon","outer":[{"x":0,"y":0},{"x":180,"y":0},{"x":180,"y":50},{"x":70,"y":50},)"
      R"({"x":70,"y":150},{"x":0,"y":150}],"holes":[]},"allowed_orientations":[{"id":0,"angle_mdeg":0},)"
      R"({"id":1,"angle_mdeg":90000},{"id":2,"angle_mdeg":180000},{"id":3,"angle_mdeg":270000}],"quantity":3,)"
      R"("grain_direction":"none","order_id":null}]})");
  EXPECT_TRUE(order.has_value());
  return order ? *order : ni::IrregularNestingProject{};
}

// A kerf far wider than the sheet leaves one part per sheet. The tree search cannot take such a
// spacing: the run ends with the contact decoder's layout, not with a failed solver.
TEST_F(IrregularRunnerTest, AKerfWiderThanTheSheetEndsWithTheDecodersLayout) {
  auto order = workspace_example();
  order.kerf = 100000;
  ASSERT_TRUE(ni::validate_irregular_project(order).valid);
  auto run = ex::run_treepacker_irregular(TREEPACKER_IRREGULAR_EXE, work_, order, ni::SolveProfile::quick, 42, cancel_,
                                          std::nullopt);
  ASSERT_TRUE(run.has_value()) << run.error().message();
  EXPECT_TRUE(run->result.validation.valid);
  // Decodes the same order directly to get the layout that the run should end with. It has to be
  // complete, because a layout that leaves a part out could not have become a certificate.
  auto baseline = ni::decode_irregular_baseline(order, ni::kSelectedBaselineCandidateBudget,
                                                ni::kSelectedBaselineIntersectionBudget, {});
  ASSERT_TRUE(baseline.has_value());
  ASSERT_TRUE(baseline->result.unplaced_part_ids.empty());
  EXPECT_TRUE(run->result.unplaced_part_ids.empty());
  ASSERT_EQ(run->result.sheets.size(), 3u);
  for (std::size_t s = 0; s < 3; ++s) {
    ASSERT_EQ(run->result.sheets[s].placements.size(), 1u);
    // Equal placements show that the layout is the decoder's own. The number of sheets alone would
    // fit other layouts too.
    EXPECT_EQ(run->result.sheets[s].placements, baseline->result.sheets[s].placements);
  }
}

// Orders at the edges of what the checks accept, spacings up to the largest accepted and far
// beyond the sheets among them: each run ends with a validated layout of every part.
TEST_F(IrregularRunnerTest, OrdersAtTheEdgesOfTheChecksEndWithALayout) {
  struct Case {
    const char* name;
    ni::IrregularNestingProject order;
    std::uint64_t sheets;  // the sheets the layout uses
  };
  std::vector<Case> cases;
  // Each case changes a copy of this order and names the number of sheets its geometry leads to,
  // for three parts unless the quantity is changed.
  const auto example = workspace_example();
  {
    auto o = example;
    o.kerf = 1000000000;  // the largest accepted
    cases.push_back({"the largest kerf", o, 3});
  }
  {
    auto o = example;
    // With the kerf at 0 the spacing comes from the clearance alone, so a limit that holds for
    // only one of the two fields would show.
    o.kerf = 0;
    o.item_item_clearance = 1000000000;
    cases.push_back({"the largest item-item clearance", o, 3});
  }
  {
    // Two unit squares in opposite corners are 10^9 apart on each axis.
    auto o = example;
    o.kerf = 1000000000;
    o.stock[0].width = o.stock[0].height = 1000000000;
    o.stock[0].margins = {};
    // Measured straight across the diagonal, two such squares are about 1.41 x 10^9 apart, more
    // than the kerf, so a pair can share a sheet. The third part opens the second sheet, hence 2
    // where the cases above need 3.
    o.parts[0].geometry = ni::PolygonGeometry{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {}};
    cases.push_back({"sheets and a kerf of the largest side", o, 2});
  }
  {
    // 25 slanted parts: the grid guard widens the spacings further.
    auto o = example;
    o.kerf = 100000;
    o.parts[0].geometry = ni::PolygonGeometry{{{0, 0}, {100, 0}, {0, 60}}, {}};
    o.parts[0].quantity = 25;
    // At one part to a sheet, the example's four sheets could not hold 25 parts, so the limit is
    // lifted.
    o.stock[0].available_quantity.reset();
    EXPECT_EQ(ni::treepacker_spacing_applicable(o), 2u);
    cases.push_back({"a guarded order with a kerf wider than the sheet", o, 25});
  }
  {
    // 780 × 480 usable, less 2 × 165: a strip of 450 × 150, the part's height exactly.
    auto o = example;
    // All three parts can still share one sheet. With the middle one turned by 180 degrees, two
    // profiles interlock in a width of 70 + 2 + 110 + 70 = 252, and the third ends at 252 + 2 +
    // 180 = 434, within the 450.
    o.item_boundary_clearance = 165;
    cases.push_back({"a boundary clearance the part just fits in", o, 1});
  }
  {
    auto o = example;
    // The part fills the usable 780 x 480 completely, so any boundary clearance would make it too
    // large. Each of the two parts takes a whole sheet.
    o.item_boundary_clearance = 0;
    o.parts[0].geometry = ni::PolygonGeometry{{{0, 0}, {780, 0}, {780, 480}, {0, 480}}, {}};
    o.parts[0].quantity = 2;
    cases.push_back({"parts as large as the usable sheet", o, 2});
  }
  {
    auto o = example;
    // The long side of 760 fits into 780 - 2 x 5 = 770. Being only 3 high, the four triangles have
    // ample room above one another on one sheet.
    o.parts[0].geometry = ni::PolygonGeometry{{{0, 0}, {760, 0}, {0, 3}}, {}};
    o.parts[0].quantity = 4;
    cases.push_back({"thin slanted triangles", o, 1});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ni::validate_irregular_project(c.order).valid);
    auto run = ex::run_treepacker_irregular(TREEPACKER_IRREGULAR_EXE, work_, c.order, ni::SolveProfile::quick, 42,
                                            cancel_, std::nullopt);
    if (!run) {
      // Records the failure and moves on, so one bad order does not hide the outcome of the
      // others, and the checks below do not read a run that is not there.
      ADD_FAILURE() << run.error().message();
      continue;
    }
    EXPECT_TRUE(run->result.validation.valid);
    EXPECT_TRUE(run->result.unplaced_part_ids.empty());
    EXPECT_EQ(placed_count(run->result), ni::expand_irregular_part_instances(c.order).size());
    EXPECT_EQ(run->result.sheets.size(), c.sheets);
  }
}

// Where the stock is short of a whole layout and the tree search cannot take the spacing, the
// solver still ends as finished: the decoder's layout leaves a part out, which no certificate
// may, so the run has no layout to show.
TEST_F(IrregularRunnerTest, AKerfWiderThanTheSheetShortOfSheetsEndsWithoutALayout) {
  auto order = workspace_example();
  order.kerf = 100000;
  order.parts[0].quantity = 5;  // one per sheet, four sheets
  // Too little stock is no fault of the order: validation passes, and the shortage shows only in
  // the outcome of the run.
  ASSERT_TRUE(ni::validate_irregular_project(order).valid);
  auto run = ex::run_treepacker_irregular(TREEPACKER_IRREGULAR_EXE, work_, order, ni::SolveProfile::quick, 42, cancel_,
                                          std::nullopt);
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().message(), "TreePacker is unavailable: Native solver finished without a valid result.");
}

TEST_F(IrregularRunnerTest, ADeadlineIsRecordedAndARewrittenCopyIsRefused) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(60000);
  auto run = ex::run_treepacker_irregular(TREEPACKER_IRREGULAR_EXE, work_, polygon_order("d"),
                                          ni::SolveProfile::quick, 1, cancel_, deadline);
  ASSERT_TRUE(run.has_value()) << run.error().message();
  // The time left is measured shortly after the deadline was set, so it lies just under 60000 ms,
  // while the rounded seconds still say 60.
  EXPECT_GT(run->requested_time_limit_ms, 59000u);
  EXPECT_LE(run->requested_time_limit_ms, 60000u);
  EXPECT_EQ(run->time_limit_seconds, 60u);

  // The same bytes elsewhere run; one byte more is refused before anything starts.
  const fs::path copy = dir_ / "treepacker_irregular";
  fs::copy_file(TREEPACKER_IRREGULAR_EXE, copy);
  auto same = ex::run_treepacker_irregular(copy, work_, polygon_order("d"), ni::SolveProfile::quick, 1, cancel_,
                                           std::nullopt);
  EXPECT_TRUE(same.has_value()) << same.error().message();
  { std::ofstream(copy, std::ios::binary | std::ios::app) << '\0'; }
  // The block around the stream closes it, so the added byte is on disk before the file is hashed.
  // As the copy differs in nothing else, the refusal shows that the hash covers the file to its
  // last byte.
  auto refused = ex::run_treepacker_irregular(copy, work_, polygon_order("d"), ni::SolveProfile::quick, 1, cancel_,
                                              std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "TreePacker is unavailable: TreePacker irregular executable does not match the trusted linux-x64 SHA-256.");
}

TEST_F(IrregularRunnerTest, FailuresOfTheSolverAreUnavailableWithTheSupervisionText) {
  // Built from the fake solver's current bytes, so the hash check passes and the errors below come
  // from what the solver does.
  auto manifest = st::parse_runtime_manifest_text(irregular_manifest_text(platform::sha256_hex(runner_test::read_file(exe_))));
  ASSERT_TRUE(manifest.has_value()) << manifest.error();
  struct Case {
    const char* mode;
    const char* expected;
  };
  // A non-zero exit is reported with its code. An exit code of 0 is not enough for success: unless
  // a valid certificate was taken, the run ends without a result, and the text is the same whether
  // the fake merely exits or leaves garbage.
  const Case cases[] = {
      {"exit:2", "TreePacker is unavailable: Native solver failed: exit code: 2"},
      {"exit:0", "TreePacker is unavailable: Native solver finished without a valid result."},
      {"garbage", "TreePacker is unavailable: Native solver finished without a valid result."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // The fake takes its behaviour from this variable, which the child process inherits. The
    // object lives for one round of the loop, so each case sets its own mode.
    platform_test::ScopedEnv mode("FAKE_TREEPACKER_MODE", c.mode);
    auto run = ex::run_treepacker_irregular_with(manifest, exe_, work_, polygon_order("f"), ni::SolveProfile::quick, 1,
                                                 cancel_, std::nullopt);
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().message(), c.expected);
    EXPECT_FALSE(fs::exists(work_));
  }
  // A work directory that cannot be made.
  { std::ofstream(dir_ / "file") << "x"; }
  // This failure arises in the runner and not in the solver, so it has the io kind and names the
  // step. Only the start of the text is compared, because the rest is the system's message.
  auto io = ex::run_treepacker_irregular_with(manifest, exe_, dir_ / "file" / "work", polygon_order("f"),
                                              ni::SolveProfile::quick, 1, cancel_, std::nullopt);
  ASSERT_FALSE(io.has_value());
  EXPECT_EQ(io.error().kind, ex::TreePackerErrorKind::io);
  EXPECT_TRUE(io.error().message().starts_with("TreePacker working directory creation failed: ")) << io.error().message();
}

TEST_F(IrregularRunnerTest, TheSolverGetsAbsolutePathsInsideItsOwnRunDirectory) {
  auto manifest = st::parse_runtime_manifest_text(irregular_manifest_text(platform::sha256_hex(runner_test::read_file(exe_))));
  ASSERT_TRUE(manifest.has_value());
  const fs::path log = dir_ / "solver.log";
  // The fake logs its arguments and working directory and then exits without a certificate. Both
  // runs are therefore expected to fail; only the log matters.
  platform_test::ScopedEnv mode("FAKE_TREEPACKER_MODE", "record,exit:0");
  platform_test::ScopedEnv log_env("FAKE_TREEPACKER_LOG", log.string());
  for (int i = 0; i < 2; ++i) {
    auto run = ex::run_treepacker_irregular_with(*manifest, exe_, work_, polygon_order("a"), ni::SolveProfile::standard,
                                                 77, cancel_, std::nullopt);
    ASSERT_FALSE(run.has_value());
  }
  const std::string text = runner_test::read_file(log);
  std::vector<std::string> args_lines, cwd_lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("ARGS ")) args_lines.push_back(line.substr(5));
    if (line.starts_with("CWD ")) cwd_lines.push_back(line.substr(4));
  }
  ASSERT_EQ(args_lines.size(), 2u);
  std::vector<std::string> run_names;
  for (std::size_t i = 0; i < args_lines.size(); ++i) {
    std::istringstream words(args_lines[i]);
    // Splits at white space, which gives the right list only while no path contains a space.
    std::vector<std::string> args{std::istream_iterator<std::string>(words), {}};
    ASSERT_GE(args.size(), 10u);
    const fs::path input = args[1];
    const fs::path run_dir = input.parent_path();
    // The run directory is gone by now, so its path can only be compared as text. canonical()
    // needs a path that exists, so it is applied to dir_; it resolves links in the temporary path
    // so that both sides are spelled alike.
    EXPECT_EQ(run_dir.parent_path(), fs::canonical(dir_) / "work");
    run_names.push_back(run_dir.filename().string());
    EXPECT_TRUE(std::regex_match(run_names.back(), std::regex("run-[0-9]+-[0-9]+"))) << run_names.back();
    // The expected list is rebuilt from the logged input path. This proves that all three files
    // belong to the same run directory and that the seed 77 and the profile reach the solver.
    EXPECT_EQ(args, ex::treepacker_irregular_arguments(input, run_dir / "output.json", run_dir / "certificate.json", 77,
                                                       ni::SolveProfile::standard));
    // The child keeps the caller's working directory: every path it gets is absolute.
    EXPECT_EQ(cwd_lines[i], fs::current_path().string());
  }
  // The counter goes on from run to run.
  const auto counter = [](const std::string& name) { return std::stoull(name.substr(name.rfind('-') + 1)); };
  // The digits after the last dash are compared as numbers, so run-50-10 counts as later than
  // run-50-9; as text it would sort before it.
  EXPECT_GT(counter(run_names[1]), counter(run_names[0]));
}

TEST_F(IrregularRunnerTest, TheSideTaskKeepsItsLastRunAndItsLastErrorApart) {
  auto fake_manifest =
      st::parse_runtime_manifest_text(irregular_manifest_text(platform::sha256_hex(runner_test::read_file(exe_))));
  ASSERT_TRUE(fake_manifest.has_value());
  // Both callbacks share this slot, so the test can see what the second, failing job leaves of the
  // first one's outcome.
  auto slot = std::make_shared<jobs::TreePackerSlot>();
  const ni::IrregularNestingProject order = polygon_order("s");

  ex::IrregularTreePackerCallback good{{TREEPACKER_IRREGULAR_EXE, work_, {}}, 5, ni::SolveProfile::quick, slot, {}};
  auto layout = ex::run_treepacker_irregular_job(good, order, std::chrono::seconds(60), cancel_);
  ASSERT_TRUE(layout.has_value()) << layout.error();
  {
    // The inner block ends the lock before the next job starts. That job has to put its error into
    // the same slot, and a mutex still held by this thread could block it for good.
    std::lock_guard lock(slot->mutex);
    ASSERT_TRUE(slot->run.has_value());
    EXPECT_EQ(slot->run->result, *layout);
    EXPECT_FALSE(slot->error.has_value());
    EXPECT_GT(slot->run->requested_time_limit_ms, 59000u);
  }

  platform_test::ScopedEnv mode("FAKE_TREEPACKER_MODE", "exit:3");
  // The fake comes with a manifest of its own hash, or the error would be about the hash and not
  // about exit code 3.
  ex::IrregularTreePackerCallback failing{{exe_, work_, {}}, 5, ni::SolveProfile::quick, slot, *fake_manifest};
  auto failed = ex::run_treepacker_irregular_job(failing, order, std::chrono::seconds(60), cancel_);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "TreePacker is unavailable: Native solver failed: exit code: 3");
  std::lock_guard lock(slot->mutex);
  // The slot holds the same text that the caller got. A failure fills error and leaves run alone,
  // so a stored run does not mean that the last job succeeded.
  EXPECT_EQ(slot->error, failed.error());
  ASSERT_TRUE(slot->run.has_value());  // the earlier run stays
  EXPECT_EQ(slot->run->result, *layout);
}

// ---- The certificate refresh -------------------------------------------------------------------

class IrregularRefreshTest : public ::testing::Test {
 protected:
  // Makes an order simple enough for certificates written by hand. The watch keeps a pointer to
  // order_, so the order has to stay in place for as long as the watch is used.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("brivane-irregular-refresh-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    // Two 100 x 50 rectangles on 1000 x 500 sheets, no margins or spacing: certificates are
    // written by hand here.
    order_ = polygon_order("r", 1, 2);
    // With the spacings, margins and reusable minimums at 0, positions can be worked out directly:
    // copies at x = 0 and x = 100 touch and are still valid.
    order_.kerf = order_.item_item_clearance = order_.item_boundary_clearance = 0;
    order_.minimum_reusable_width = order_.minimum_reusable_height = 0;
    order_.stock[0].width = 1000;
    order_.stock[0].height = 500;
    order_.stock[0].margins = {0, 0, 0, 0};
    order_.parts[0].geometry = ni::PolygonGeometry{{{0, 0}, {100, 0}, {100, 50}, {0, 50}}, {}};
    order_.parts[0].allowed_orientations = {ni::OrientationSpec{0, 0}};
    order_.parts[0].quantity = 2;
    ASSERT_TRUE(ni::validate_irregular_project(order_).valid);
    watch_.certificate_path = dir_ / "certificate.json";
    watch_.project = &order_;
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Replaces the whole file. The stream closes at the end of the statement, so the next refresh
  // finds the complete text.
  void write(const std::string& text) { std::ofstream(watch_.certificate_path, std::ios::trunc) << text; }
  // Two copies of part type 0 at the given x positions on one sheet (y 0), or on two sheets.
  static std::string two_copies(long x0, long x1, bool apart, long y1 = 0) {
    const std::string a = R"({"id":0,"angle":0,"x":)" + std::to_string(x0) + R"(,"y":0})";
    const std::string b = R"({"id":0,"angle":0,"x":)" + std::to_string(x1) + R"(,"y":)" + std::to_string(y1) + "}";
    if (apart) return R"({"bins":[{"id":0,"copies":1,"items":[)" + a + R"(]},{"id":0,"copies":1,"items":[)" + b + "]}]}";
    return R"({"bins":[{"id":0,"copies":1,"items":[)" + a + "," + b + "]}]}";
  }
  fs::path dir_;
  ni::IrregularNestingProject order_;
  ex::IrregularCertificateWatch watch_;
};

TEST_F(IrregularRefreshTest, TheBestCertificateIsKeptAndUnchangedBytesAreNotReadAgain) {
  ex::refresh_irregular_certificate(watch_);  // nothing written yet
  EXPECT_FALSE(watch_.candidate.has_value());
  EXPECT_TRUE(watch_.last_text.empty());
  write("not json");
  ex::refresh_irregular_certificate(watch_);
  EXPECT_FALSE(watch_.candidate.has_value());
  // Text that does not parse is remembered as well, so the same broken bytes need not be tried
  // again.
  EXPECT_EQ(watch_.last_text, "not json");

  write(two_copies(0, 400, true));  // two sheets
  ex::refresh_irregular_certificate(watch_);
  ASSERT_TRUE(watch_.candidate.has_value());
  EXPECT_EQ(watch_.candidate->result.sheets.size(), 2u);

  // Identical bytes are not taken again, even with nothing kept.
  watch_.candidate.reset();
  ex::refresh_irregular_certificate(watch_);
  // The candidate was dropped by hand to make the skipped read visible: had the bytes been read
  // again, the layout on two sheets would be back.
  EXPECT_FALSE(watch_.candidate.has_value());

  // The extra space changes the bytes but not the JSON, so the same layout is read once more.
  // Later steps use the same means to force a read.
  write(two_copies(0, 400, true) + " ");
  ex::refresh_irregular_certificate(watch_);
  ASSERT_TRUE(watch_.candidate.has_value());
  // A copy is needed, because a later refresh replaces the kept candidate and the ranking is then
  // asked about both.
  const ex::IrregularCertificateCandidate two_sheets = *watch_.candidate;

  // One sheet is cheaper: kept. Two sheets again afterwards: not kept.
  const long far = static_cast<long>(order_.stock[0].width) / 2;
  write(two_copies(0, far, false));
  ex::refresh_irregular_certificate(watch_);
  ASSERT_TRUE(watch_.candidate.has_value());
  EXPECT_EQ(watch_.candidate->result.sheets.size(), 1u);
  write(two_copies(0, 400, true) + "  ");
  ex::refresh_irregular_certificate(watch_);
  EXPECT_EQ(watch_.candidate->result.sheets.size(), 1u);
  EXPECT_TRUE(ex::irregular_candidate_is_better(*watch_.candidate, two_sheets));
  EXPECT_FALSE(ex::irregular_candidate_is_better(two_sheets, *watch_.candidate));
  // The ranking is strict: a candidate is not better than itself, so of two equal certificates the
  // first stays.
  EXPECT_FALSE(ex::irregular_candidate_is_better(*watch_.candidate, *watch_.candidate));

  // Above 16 MiB: never read.
  const auto before = watch_.last_text;
  // One byte over 16 MiB. The remembered text stays that of the last file read, which shows that
  // the size is checked before the content is taken.
  write(std::string(16u * 1024u * 1024u + 1u, ' '));
  ex::refresh_irregular_certificate(watch_);
  EXPECT_EQ(watch_.last_text, before);
}

TEST_F(IrregularRefreshTest, OnEqualCountsCostAndSheetsTheLargerReusableRectangleWins) {
  // Both copies side by side at the lower left, or in opposite corners: the same sheet count and
  // cost; side by side leaves the larger free rectangle (1000 x 450 against 800 x 500).
  write(two_copies(0, 900, false, 450));
  ex::refresh_irregular_certificate(watch_);
  ASSERT_TRUE(watch_.candidate.has_value());
  const auto spread = *watch_.candidate;
  // Cleared so that the second layout is kept without being ranked against the first. The
  // comparisons below then judge the pair in both directions.
  watch_.candidate.reset();
  write(two_copies(0, 100, false));
  ex::refresh_irregular_certificate(watch_);
  ASSERT_TRUE(watch_.candidate.has_value());
  const auto packed = *watch_.candidate;
  // The sheet count and the cost have to be tied here; otherwise one of them could decide and the
  // rectangle would go untested.
  ASSERT_EQ(packed.result.metrics.used_sheet_count, spread.result.metrics.used_sheet_count);
  ASSERT_EQ(packed.result.metrics.material_cost_micros, spread.result.metrics.material_cost_micros);
  ASSERT_NE(packed.analysis.waste.largest_reusable_rect_area_twice, spread.analysis.waste.largest_reusable_rect_area_twice);
  EXPECT_GT(packed.analysis.waste.largest_reusable_rect_area_twice, spread.analysis.waste.largest_reusable_rect_area_twice);
  EXPECT_TRUE(ex::irregular_candidate_is_better(packed, spread));
  EXPECT_FALSE(ex::irregular_candidate_is_better(spread, packed));
  // All four equal: the kept one stays.
  write(two_copies(0, 100, false) + " ");
  ex::refresh_irregular_certificate(watch_);
  // Proves that the file was read, so the kept candidate is the outcome of the ranking and not of
  // a skipped read.
  EXPECT_EQ(watch_.last_text, two_copies(0, 100, false) + " ");
  EXPECT_EQ(watch_.candidate->result, packed.result);
}

// ---- The executable itself ---------------------------------------------------------------------

class TreePackerIrregularTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { platform::testing::adopt_orphans(); }
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("brivane-tpirr-" + std::to_string(::getpid()) + "-" + info->name());
    // A directory left by an earlier process with the same id and test name would bring old files
    // into this run.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  struct Run {
    platform::ExitStatus status;
    bool ended_by_itself = false;
    std::vector<std::string> certificates;  // every text written, in order
    std::string error;
  };
  // Runs the executable on `input` with the runner's command line and the certificate log asked for.
  Run run(const std::string& input, std::vector<std::string> extra = {}) {
    Run out;
    { std::ofstream(dir_ / "input.json", std::ios::binary) << input; }
    const fs::path certificate = dir_ / "certificate.json";
    // A test may call this several times in one directory, so the certificate of the run before
    // has to go first.
    fs::remove(certificate);
    platform::ProcessCommand command;
    command.program = TREEPACKER_IRREGULAR_EXE;
    command.args = ex::treepacker_irregular_arguments(dir_ / "input.json", dir_ / "output.json", certificate, 3,
                                                      ni::SolveProfile::quick);
    // Placed after the runner's own arguments, so an option given again takes the place of the
    // earlier value.
    command.args.insert(command.args.end(), extra.begin(), extra.end());
    command.stderr_stream = platform::ChildStream::file(dir_ / "stderr.txt");
    // Collects every text written to the certificate's path, since each write replaces the one
    // before and the file at the end would show only the last. The run is given 120 seconds.
    auto watched = platform::testing::run_logging_writes(command, certificate, std::chrono::seconds(120));
    EXPECT_TRUE(watched.has_value());
    if (!watched) return out;
    EXPECT_EQ(watched->log_error, "");
    out.certificates = std::move(watched->texts);
    out.status = watched->status;
    out.ended_by_itself = watched->ended_by_itself;
    out.error = runner_test::read_file(dir_ / "stderr.txt");
    return out;
  }
  fs::path dir_;
};

TEST_F(TreePackerIrregularTest, EveryCertificateOfGeneratedOrdersPassesTheResultValidator) {
  struct Case {
    const char* name;
    ni::IrregularNestingProject order;
  };
  ni::IrregularNestingProject spaced = generated(ni::RandomFactoryPreset::medium, 21, 5, 5);
  spaced.kerf = 4;
  spaced.item_boundary_clearance = 6;
  const Case cases[] = {
      {"small", generated(ni::RandomFactoryPreset::small, 11, 4, 3)},
      {"medium", generated(ni::RandomFactoryPreset::medium, 12, 8, 4)},
      {"spaced, guarded", spaced},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto instance = ex::treepacker_irregular_instance(c.order);
    ASSERT_TRUE(instance.has_value()) << instance.error().message();
    // Small beams keep the run short; later arguments replace the profile's.
    const Run r = run(platform::json_value_text(instance->document),
                      {"--not-anytime-tree-search-queue-size", "4",
                       "--not-anytime-sequential-single-knapsack-subproblem-tree-search-queue-size", "4",
                       "--not-anytime-sequential-value-correction-number-of-iterations", "1"});
    EXPECT_TRUE(r.ended_by_itself);
    EXPECT_FALSE(r.status.signalled);
    EXPECT_EQ(r.status.code, 0) << r.error;
    // Has to hold before back() is called below, which is undefined on an empty list.
    ASSERT_FALSE(r.certificates.empty());
    const std::size_t all = ni::expand_irregular_part_instances(c.order).size();
    for (std::size_t i = 0; i < r.certificates.size(); ++i) {
      SCOPED_TRACE("certificate " + std::to_string(i));
      auto value = platform::parse_json_value(r.certificates[i]);
      ASSERT_TRUE(value.has_value());
      // Certificates are read against the order itself and not against the instance with its
      // widened spacings: the order's own spacings are what a layout has to keep.
      auto layout = ni::read_treepacker_irregular_certificate(c.order, *value);
      ASSERT_TRUE(layout.has_value()) << layout.error().message();
      auto analysis = ni::analyze_irregular_result(c.order, layout->result);
      EXPECT_TRUE(analysis.has_value()) << analysis.error().message();
      EXPECT_EQ(placed_count(layout->result) + layout->result.unplaced_part_ids.size(), all);
    }
    // The last one places every part.
    auto last = ni::read_treepacker_irregular_certificate(c.order, *platform::parse_json_value(r.certificates.back()));
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(placed_count(last->result), all);
    EXPECT_TRUE(fs::exists(dir_ / "output.json"));
  }
}

TEST_F(TreePackerIrregularTest, AStopRequestEndsTheRunAsFinishedWithItsLastCertificate) {
  const ni::IrregularNestingProject order = generated(ni::RandomFactoryPreset::medium, 4, 6, 5);
  auto instance = ex::treepacker_irregular_instance(order);
  ASSERT_TRUE(instance.has_value());
  { std::ofstream(dir_ / "input.json", std::ios::binary) << platform::json_value_text(instance->document); }
  const fs::path certificate = dir_ / "certificate.json";
  std::vector<std::string> args = ex::treepacker_irregular_arguments(dir_ / "input.json", dir_ / "output.json",
                                                                     certificate, 1, ni::SolveProfile::strong);
  // By convention the first argument names the program, and execv does not add it.
  args.insert(args.begin(), TREEPACKER_IRREGULAR_EXE);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  // execv finds the end of the list by this null pointer. The other entries point into the strings
  // of args, so args must not change from here on.
  argv.push_back(nullptr);
  // The parent looks for the certificate every millisecond, at most 30000 times, and then sends
  // the signal either way. A child that cannot start the program ends with 127, which the check
  // for exit code 0 reports.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // Asked to stop once it has written a layout (long before a strong run ends by itself).
  for (int i = 0; i < 30000 && !fs::exists(certificate); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // SIGTERM kills a process that does not handle it, and this check would then fail. A normal exit
  // shows that the executable took the signal as a request to finish.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Read only after waitpid has returned, so the program can no longer be rewriting the file.
  auto value = platform::parse_json_value(runner_test::read_file(certificate));
  ASSERT_TRUE(value.has_value());
  auto layout = ni::read_treepacker_irregular_certificate(order, *value);
  ASSERT_TRUE(layout.has_value()) << layout.error().message();
  EXPECT_TRUE(ni::analyze_irregular_result(order, layout->result).has_value());
}

// A failure of the program itself stays one: a certificate it cannot write ends it with exit code 1.
TEST_F(TreePackerIrregularTest, ACertificateThatCannotBeWrittenEndsWithExitCodeOne) {
  const auto instance = ex::treepacker_irregular_instance(polygon_order("w"));
  ASSERT_TRUE(instance.has_value());
  // The second --certificate replaces the runner's path and leads into a directory that does not
  // exist. The input itself is good, so the failure lies in the writing alone, and its exit code 1
  // stays distinct from the 2 that bad input gives.
  const Run r = run(platform::json_value_text(instance->document),
                    {"--certificate", (dir_ / "missing" / "certificate.json").string()});
  EXPECT_TRUE(r.ended_by_itself);
  EXPECT_FALSE(r.status.signalled);
  EXPECT_EQ(r.status.code, 1) << r.error;
  EXPECT_TRUE(r.error.starts_with("treepacker_irregular: cannot write ")) << r.error;
}

TEST_F(TreePackerIrregularTest, BadInputIsRefusedWithExitCodeTwo) {
  const auto instance = ex::treepacker_irregular_instance(polygon_order("b"));
  ASSERT_TRUE(instance.has_value());
  const std::string good = platform::json_value_text(instance->document);
  // Changes a copy of the good document, so source_order is the one thing wrong and the instance
  // stays usable for the next case.
  auto with_source = [&](platform::JsonValue source) {
    auto document = instance->document;
    document["source_order"] = std::move(source);
    return platform::json_value_text(document);
  };
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> extra;
  };
  // Two kinds of fault share exit code 2: input that cannot be used and options that are not
  // accepted. The option cases run on the good input, so only the option can be the cause. They
  // are appended to the runner's arguments, so "anytime" overrides the mode given there.
  const Case cases[] = {
      {"not json", "{", {}},
      {"no bin types", R"({"item_types":[]})", {}},
      {"source order not an object", with_source(7), {}},
      {"guard above the spacings", with_source({{"integer_grid_guard_units", 1000000}}), {}},
      {"unknown option", good, {"--colour", "red"}},
      {"anytime", good, {"--optimization-mode", "anytime"}},
      {"bad count", good, {"--not-anytime-tree-search-queue-size", "-4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Run r = run(c.input, c.extra);
    EXPECT_EQ(r.status.code, 2) << r.error;
    EXPECT_TRUE(r.error.starts_with("treepacker_irregular: ")) << r.error;
    // The refusal has to come before the first certificate, because the runner could take one
    // written earlier for a result.
    EXPECT_TRUE(r.certificates.empty());
  }
}

}  // namespace
