// The box runner: its command lines, the certificate poll and its ranking, real runs of the
// built box executable (every certificate checked by the box result check), failures of a
// stand-in solver, and the run directory that goes whatever the outcome.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "../../../platform/tests/storage_support/scoped_env.hpp"
#include "../storage/box_fixture.hpp"
#include "nesting_service/external/box_runtime.hpp"
#include "nesting_service/external/process_control.hpp"
#include "packing_box/external.hpp"
#include "packing_box/validate.hpp"
#include "runner_fixture.hpp"

namespace ex = nesting_service::external;
namespace st = nesting_service::storage;
namespace fs = std::filesystem;
using namespace packing_box;
using box_fixture::box_order;

namespace {

// Two container types, two box types, an entrance and partial-base support.
BoxProject mixed_order() {
  BoxProject p = box_order("mixed", 12);
  p.entrance = EntranceFace::x_max;
  // The 60 comes back in the support text checked further down as "at least 60%".
  p.support = {SupportMode::partial_base, 60};
  p.items.push_back(BoxItem{"cube", "Cube", {250, 250, 250}, 6, 500, {BoxOrientation::xyz}});
  // With this second container type the runner is expected to choose variable-sized-bin-packing;
  // the orders with one container type get bin-packing-with-leftovers.
  p.containers.push_back(ContainerType{"long", {1200, 800, 900}, 2, 800000, 1000000});
  return p;
}

// Builds a manifest whose only runtime is "box", with the digest the caller passes. A test can so
// make any executable the accepted one, which the embedded manifest would not allow.
std::string box_manifest_text(const std::string& sha256) {
  return R"({"schema_version":1,"product":"nesting_packing","target":"linux-x64","runtimes":{)"
         R"("box":{"filename":"treepacker_box","upstream_commit":"b0x","sha256":")" +
         sha256 + R"("}}})";
}

class BoxRunnerTest : public runner_test::RunnerTest {
 protected:
  void TearDown() override {
    // Every run removes its directory: the work directory ends empty.
    if (fs::exists(work_)) {
      // ADD_FAILURE does not end the function, so every leftover entry is reported and the
      // directory is still removed below.
      for (const auto& entry : fs::directory_iterator(work_)) ADD_FAILURE() << entry.path() << " was left behind";
    }
    // Must come after the scan above, which would otherwise find nothing to report. A directory
    // that was never created is not an error for remove_all.
    fs::remove_all(work_);
    runner_test::RunnerTest::TearDown();
  }
  st::TreePackerRuntime runtime(const fs::path& exe) const { return {exe, work_, {}}; }
  std::atomic<bool> cancel_{false};
};

// Compares argument lists only; no process starts and the three paths need not exist.
TEST_F(BoxRunnerTest, CommandLinesFollowTheOrderAndTheMode) {
  const fs::path i = "/w/items.csv", b = "/w/bins.csv", c = "/w/certificate.csv";
  const BoxProject one = box_order("one");
  // The whole vector is compared, so an added, dropped or moved flag fails here. The limit of 0
  // leaves no trace in the list.
  EXPECT_EQ(ex::treepacker_box_arguments(one, ex::BoxRunMode::standard, 0, i, b, c),
            (std::vector<std::string>{
                "--items", "/w/items.csv", "--bins", "/w/bins.csv", "--objective", "bin-packing-with-leftovers",
                "--certificate", "/w/certificate.csv", "--verbosity-level", "0", "--memory-limit", "1024",
                "--optimization-mode", "not-anytime", "--not-anytime-tree-search-queue-size", "256",
                "--not-anytime-sequential-single-knapsack-subproblem-tree-search-queue-size", "256",
                "--not-anytime-sequential-value-correction-number-of-iterations", "16",
                "--not-anytime-tree-search-maximal-spaces-queue-size", "32",
                "--not-anytime-sequential-single-knapsack-subproblem-tree-search-maximal-spaces-queue-size", "256",
                "--use-tree-search", "true"}));
  const auto anytime = ex::treepacker_box_arguments(mixed_order(), ex::BoxRunMode::anytime, 3, i, b, c);
  // Elements 0 to 3 are the --items and --bins flags with their paths, so the objective pair sits
  // at 4 and 5.
  EXPECT_EQ(std::vector<std::string>(anytime.begin() + 4, anytime.begin() + 6),
            (std::vector<std::string>{"--objective", "variable-sized-bin-packing"}));
  // Anytime mode ends with its mode and limit in place of the search sizes; the limit 3 appears as
  // the text "3".
  EXPECT_EQ(std::vector<std::string>(anytime.end() - 4, anytime.end()),
            (std::vector<std::string>{"--optimization-mode", "anytime", "--time-limit", "3"}));
  // A profile run takes no time limit on its command line, whatever the limit.
  const auto strong = ex::treepacker_box_arguments(mixed_order(), ex::BoxRunMode::strong, 9, i, b, c);
  EXPECT_EQ(std::find(strong.begin(), strong.end(), "--time-limit"), strong.end());
  EXPECT_EQ(std::find(strong.begin(), strong.end(), "--use-tree-search"), strong.end());
  // Flags and values alternate, so the offsets 1, 3 and 5 from the end pick the last three values:
  // 32, 128 and 1024 in command-line order.
  EXPECT_EQ(strong[strong.size() - 1], "1024");
  EXPECT_EQ(strong[strong.size() - 3], "128");
  EXPECT_EQ(strong[strong.size() - 5], "32");
}

TEST_F(BoxRunnerTest, ACancelledRunCreatesNothing) {
  // Set before the call, so the runner has to look at the flag before it creates the work
  // directory; the last expectation of this test depends on that order.
  cancel_ = true;
  auto run = ex::run_treepacker_box(runtime(TREEPACKER_BOX_EXE), mixed_order(), ex::BoxRunMode::anytime, 1, cancel_);
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error(), "External comparison cancelled");
  EXPECT_FALSE(fs::exists(work_));
}

// Real runs, one per mode family: anytime with a limit of one second, and a profile run with limit
// 0. Each result is checked again here instead of relying on the validation it carries.
TEST_F(BoxRunnerTest, TheBuiltExecutablePacksAndEveryCertificateItWritesPassesTheResultCheck) {
  struct Case {
    const char* name;
    BoxProject order;
    ex::BoxRunMode mode;
    std::uint64_t limit;
    const char* objective;
    const char* optimization;
  };
  BoxProject floor_only = box_order("floor", 5);
  floor_only.support = {SupportMode::full_base, 0};
  const Case cases[] = {
      {"anytime, two container types", mixed_order(), ex::BoxRunMode::anytime, 1, "variable-sized-bin-packing",
       "anytime / automatic portfolio"},
      {"quick profile, one container type", floor_only, ex::BoxRunMode::quick, 0, "bin-packing-with-leftovers",
       "not-anytime / profile work budget"},
  };
  // The embedded manifest is what this overload of the runner is expected to verify against, so
  // the digest and commit reported by a run are compared with its "box" record.
  const auto& manifest = st::parse_runtime_manifest();
  ASSERT_TRUE(manifest.has_value()) << manifest.error();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = ex::run_treepacker_box(runtime(TREEPACKER_BOX_EXE), c.order, c.mode, c.limit, cancel_);
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_EQ(run->result.algorithm, "treepacker_box");
    // Equality alone would also hold for two failing reports; the next line is the one that
    // demands a valid result.
    EXPECT_EQ(run->result.validation, validate_box_result(c.order, run->result, true));
    EXPECT_TRUE(validate_box_result(c.order, run->result, false).valid);
    // Requires at least one packed box, so an empty layout does not pass.
    EXPECT_GT(run->result.metrics.packed_items, 0u);
    EXPECT_EQ(run->native_objective, c.objective);
    EXPECT_EQ(run->optimization_mode, c.optimization);
    EXPECT_EQ(run->time_limit_seconds, c.limit);
    EXPECT_EQ(run->executable_sha256, manifest->find("box")->sha256);
    EXPECT_EQ(run->upstream_commit, manifest->find("box")->upstream_commit);
    // A SHA-256 digest has 256 bits, four to a hex digit, which gives 64 digits; the next line
    // admits lower-case ones only.
    EXPECT_EQ(run->certificate_sha256.size(), 64u);
    EXPECT_EQ(run->certificate_sha256.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(run->support_semantics, ex::box_support_semantics(c.order));
  }
  // find returns npos when the text is absent, so NE means the sentence is contained. The
  // percentage comes from the support rule of mixed_order.
  EXPECT_NE(ex::box_support_semantics(mixed_order())
                .find("Selected rule: Partial-base support (at least 60% + center inside support polygon). Support"),
            std::string::npos);
}

TEST_F(BoxRunnerTest, FailuresOfTheSolverAreItsSupervisionTexts) {
  auto manifest = st::parse_runtime_manifest_text(box_manifest_text(platform::sha256_hex(runner_test::read_file(exe_))));
  ASSERT_TRUE(manifest.has_value()) << manifest.error();
  struct Case {
    const char* mode;
    const char* expected;
  };
  const Case cases[] = {{"exit:2", "Native solver failed: exit code: 2"},
                        {"exit:0", "Native solver finished without a valid result."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // Declared inside the loop body, so each case has its own setting and none is held after the
    // loop.
    platform_test::ScopedEnv mode("FAKE_TREEPACKER_MODE", c.mode);
    auto run = ex::run_treepacker_box_with(manifest, runtime(exe_), mixed_order(), ex::BoxRunMode::quick, 0, cancel_);
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error(), c.expected);
  }
  // The built executable is not the one this manifest trusts.
  auto refused = ex::run_treepacker_box_with(manifest, runtime(TREEPACKER_BOX_EXE), mixed_order(),
                                             ex::BoxRunMode::quick, 0, cancel_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "TreePacker box executable does not match the trusted linux-x64 SHA-256.");
  // An invalid order is refused before anything starts, with the check's own text.
  BoxProject invalid = mixed_order();
  // The unit is the only change to an otherwise usable order. The message names schema, kind and
  // unit together, whichever of them is wrong.
  invalid.unit = "cm";
  auto bad = ex::run_treepacker_box_with(manifest, runtime(exe_), invalid, ex::BoxRunMode::quick, 0, cancel_);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "Only schema 1 / box_3d / mm is supported");
}

// Calls the poll directly on certificates written by hand, without a solver process. The context
// keeps the best result and the last text between calls, so the order of the writes in a test
// matters.
class BoxPollTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's directory.
    dir_ = fs::temp_directory_path() / ("brivane-box-poll-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    order_ = box_order("poll", 2);
    // The rows made by item() all say XYZ with 400 x 300 x 200, so that is the one orientation the
    // order has to allow.
    order_.items[0].orientations = {BoxOrientation::xyz};
    // Appended after the container of box_order, so its index is 1 and bin(1, ...) selects it. It
    // costs 10 against 1000000 for index 0, which lets the ranking be seen in cost_micros.
    order_.containers.push_back(ContainerType{"cheap", {1000, 1000, 1000}, 1, 10, 1000000});
    context_.certificate_path = dir_ / "certificate.csv";
    // 1 << 20 is 1 MiB, far above any text written here until the last step lowers it.
    context_.byte_allowance = 1 << 20;
    // The context holds a pointer, not a copy, so order_ has to outlive it; as the earlier member
    // it is destroyed later.
    context_.project = &order_;
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Replaces the whole file. The temporary stream closes at the end of the statement, so a poll
  // that follows reads the complete text.
  void write(const std::string& rows) {
    std::ofstream(context_.certificate_path, std::ios::trunc) << "TYPE,ID,COPIES,BIN,X,Y,Z,LX,LY,LZ,ROTATION\n" << rows;
  }
  // type is the index of the container in the order; group is the BIN number by which item rows
  // name their container. The trailing comma leaves ROTATION empty.
  static std::string bin(int type, int group) {
    return "BIN," + std::to_string(type) + ",1," + std::to_string(group) + ",0,0,0,1000,1000,1000,\n";
  }
  // A row always places one copy of box type 0. Its group must match that of a bin row.
  static std::string item(int group, int x, int y, int z) {
    return "ITEM,0,1," + std::to_string(group) + "," + std::to_string(x) + "," + std::to_string(y) + "," +
           std::to_string(z) + ",400,300,200,XYZ\n";
  }
  fs::path dir_;
  BoxProject order_;
  ex::BoxPollContext context_;
};

// Each step writes one certificate and polls once, and is judged against the best left by the
// steps before it. Moving a step changes what it proves.
TEST_F(BoxPollTest, TheBestCertificateIsKeptByTheRanking) {
  ex::poll_box_certificate(context_);  // no file yet
  EXPECT_FALSE(context_.best.has_value());
  // Both boxes in the dear container, the upper one floating: it reads, but its validation fails.
  write(bin(0, 0) + item(0, 0, 0, 0) + item(0, 500, 500, 500));
  ex::poll_box_certificate(context_);
  ASSERT_TRUE(context_.best.has_value());
  // An invalid result is still kept while there is nothing better to hold.
  EXPECT_FALSE(context_.best->first.validation.valid);
  // A later valid one replaces it.
  const std::string dear = bin(0, 0) + item(0, 0, 0, 0) + item(0, 400, 0, 0);
  write(dear);
  ex::poll_box_certificate(context_);
  ASSERT_TRUE(context_.best->first.validation.valid);
  // The box at x = 400 starts where the first one, 400 long, ends: they touch without overlapping,
  // and both stand on the floor.
  EXPECT_EQ(context_.best->first.metrics.cost_micros, 1000000u);
  // Fewer boxes never wins, however cheap; the same boxes in the cheaper container do.
  write(bin(1, 0) + item(0, 0, 0, 0));
  ex::poll_box_certificate(context_);
  // Still 2, so the certificate with one box in the container costing 10 did not replace the one
  // with two boxes costing 1000000.
  EXPECT_EQ(context_.best->first.metrics.packed_items, 2u);
  write(bin(1, 0) + item(0, 0, 0, 0) + item(0, 400, 0, 0));
  ex::poll_box_certificate(context_);
  EXPECT_EQ(context_.best->first.metrics.cost_micros, 10u);
  // The second half of best is the certificate text itself, equal to the file byte for byte with
  // its header.
  EXPECT_EQ(context_.best->second, runner_test::read_file(context_.certificate_path));
  // Two containers for the same boxes rank below one.
  write(bin(1, 0) + item(0, 0, 0, 0) + bin(0, 1) + item(1, 0, 0, 0));
  ex::poll_box_certificate(context_);
  EXPECT_EQ(context_.best->first.metrics.used_containers, 1u);
  // Texts that cannot be used, or that exceed the allowance, are set aside.
  write("garbage\n");
  ex::poll_box_certificate(context_);
  // The unusable text is remembered as the last one seen, while best stays as it was. write() puts
  // the header first, hence ends_with.
  EXPECT_TRUE(context_.last_text.ends_with("garbage\n"));
  EXPECT_EQ(context_.best->first.metrics.cost_micros, 10u);
  // Ten bytes is less than the header line alone, so whatever write() produces now exceeds the
  // allowance.
  context_.byte_allowance = 10;
  write(dear);
  ex::poll_box_certificate(context_);
  EXPECT_EQ(context_.best->first.metrics.cost_micros, 10u);
}

// Four directories, of which only the first meets every condition. Each of the others misses one:
// it lies outside work, is a symbolic link, or lacks the box- prefix.
TEST(BoxRunDirectory, OnlyARealRunDirectoryInsideTheWorkDirectoryIsRemoved) {
  const fs::path root = fs::temp_directory_path() / ("brivane-box-dirs-" + std::to_string(::getpid()));
  // Clears what an earlier process with the same id may have left.
  fs::remove_all(root);
  const fs::path work = root / "work", outside = root / "other";
  fs::create_directories(work / "box-1-2-3");
  fs::create_directories(outside / "box-4-5-6");
  fs::create_directories(root / "target");
  // The name and place are right, but the entry is a link to a directory outside work. Both the
  // link and its target have to survive.
  fs::create_directory_symlink(root / "target", work / "box-7-8-9");
  fs::create_directories(work / "rect-1");
  ex::remove_box_run_directory(work / "box-1-2-3", work);
  ex::remove_box_run_directory(outside / "box-4-5-6", work);
  ex::remove_box_run_directory(work / "box-7-8-9", work);
  ex::remove_box_run_directory(work / "rect-1", work);
  EXPECT_FALSE(fs::exists(work / "box-1-2-3"));
  EXPECT_TRUE(fs::exists(outside / "box-4-5-6"));
  // is_symlink looks at the link itself, whereas exists would follow it to the target.
  EXPECT_TRUE(fs::is_symlink(work / "box-7-8-9"));
  EXPECT_TRUE(fs::exists(root / "target"));
  EXPECT_TRUE(fs::exists(work / "rect-1"));
  fs::remove_all(root);
}

}  // namespace
