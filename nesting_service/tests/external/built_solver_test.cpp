// The rectangle runner over the TreePacker executable built by this project, as the application
// finds it: verified against the embedded manifest, started as a real child process, its
// certificates read back into layouts that the layout validator accepts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "nesting_core/validate.hpp"
#include "nesting_service/external/rectangle_runtime.hpp"
#include "nesting_service/storage/runtime_configuration.hpp"
#include "platform/sha256.hpp"
#include "platform/testing/sanitizer.hpp"
#include "runner_fixture.hpp"

#ifdef TREEPACKER_RECTANGLE_EXE

namespace ex = nesting_service::external;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nesting_core::SolveProfile;

namespace {

using runner_test::part_type;
using runner_test::stock_type;

// `types` part types of varied sizes (a fixed sequence), `copies` each, on two sheet sizes.
nesting_core::NestingProjectWire mixed_order(std::size_t types, std::uint32_t copies) {
  // Gives the same order on every run and platform, since all values come from a fixed seed and
  // integer arithmetic.
  nesting_core::NestingProjectWire p;
  p.id = "mixed";
  p.kerf = 2;
  p.stock = {stock_type("large", std::nullopt, 2440, 1220, std::nullopt, 3000000),
             stock_type("small", std::nullopt, 1200, 800, std::nullopt, 1000000)};
  std::uint64_t x = 12345;
  for (std::size_t i = 0; i < types; ++i) {
    // A linear congruential step; the unsigned product wraps modulo 2^64, which is defined
    // behaviour and part of the sequence.
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    // Widths run from 80 to 599 and heights below from 60 to 399, so each part fits even the 1200
    // x 800 sheet. The shifts drop the low bits, which repeat with short periods in such a
    // generator.
    const std::uint64_t w = 80 + (x >> 33) % 520;
    const std::uint64_t h = 60 + (x >> 13) % 340;
    p.parts.push_back(part_type("t" + std::to_string(i), std::nullopt, w, h, copies, i % 3 != 0));
  }
  return p;
}

// Counts placements, not sheets, so a fully placed order gives types times copies.
std::size_t placed(const nesting_core::SolveResultWire& layout) {
  std::size_t n = 0;
  for (const auto& s : layout.sheets) n += s.placements.size();
  return n;
}

// Each test gets its own work directory and cancel flag, and ends with a check that no solver
// process is still there.
class BuiltSolverTest : public ::testing::Test {
 protected:
  // Runs once, ahead of the first test, so it is in effect before any solver starts.
  static void SetUpTestSuite() { platform::testing::adopt_orphans(); }
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    work_ = std::filesystem::temp_directory_path() /
            ("brivane-built-solver-" + std::to_string(::getpid()) + "-" + info->name());
    // Only removes what an earlier run left. The directory is not created here, which the last
    // test relies on when it checks that nothing was started.
    std::filesystem::remove_all(work_);
  }
  void TearDown() override {
    // Checked with EXPECT, so the work directory is removed even when a process is left.
    auto left = platform::testing::leftover_children();
    EXPECT_TRUE(left.empty()) << left.size() << " solver process(es) outlived the test";
    std::filesystem::remove_all(work_);
  }
  // The deadline is a point in time on the steady clock, not a duration; without one, only the
  // solver's own end or cancel_ stops the run.
  std::expected<ex::RectangleRunOutput, std::string> run(const nesting_core::NestingProjectWire& project,
                                                         SolveProfile profile = SolveProfile::quick,
                                                         std::optional<Clock::time_point> deadline = {}) {
    return ex::run_treepacker_rectangle(project, exe_, work_, profile, cancel_, deadline);
  }
  // The layout the runner returned passes the validator on its own, against the order.
  static void expect_valid(const nesting_core::NestingProjectWire& project, const nesting_core::SolveResultWire& layout) {
    EXPECT_TRUE(layout.validation.valid);
    const auto report = nesting_core::validate_rectangle_layout(project, layout);
    // The message guards against an empty error list, on which front() would be undefined.
    EXPECT_TRUE(report.valid) << (report.errors.empty() ? "" : report.errors.front());
  }

  const std::filesystem::path exe_ = TREEPACKER_RECTANGLE_EXE;
  std::filesystem::path work_;
  std::atomic<bool> cancel_{false};
};

TEST_F(BuiltSolverTest, TheEmbeddedManifestCarriesTheDigestOfTheBuiltSolver) {
  const auto& manifest = nesting_service::storage::parse_runtime_manifest();
  ASSERT_TRUE(manifest.has_value()) << manifest.error();
  const auto* record = manifest->find("rectangle");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->filename, exe_.filename().string());
  // The digest is computed from the file on disk, so a solver rebuilt without its manifest fails
  // here.
  EXPECT_EQ(record->sha256, platform::sha256_hex(runner_test::read_file(exe_)));

  // A copy with one byte changed is refused before it starts.
  const auto dir = work_.parent_path() / (work_.filename().string() + "-copy");
  std::filesystem::create_directories(dir);
  // Keeps the recorded file name, so the contents are the only difference from the accepted
  // executable.
  const auto copy = dir / record->filename;
  std::string bytes = runner_test::read_file(exe_);
  // Flips the lowest bit of the middle byte. The size stays the same, so only a check of the
  // contents can notice.
  bytes[bytes.size() / 2] ^= 0x01;
  { std::ofstream(copy, std::ios::binary) << bytes; }
  // Grants the execute right, so that a missing permission cannot be the reason for the refusal.
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  auto refused = ex::run_treepacker_rectangle(runner_test::simple_project(), copy, work_, SolveProfile::quick, cancel_,
                                              std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "TreePacker rectangle executable does not match the trusted linux-x64 SHA-256.");
  std::filesystem::remove_all(dir);
}

TEST_F(BuiltSolverTest, OneAndSeveralSheetTypesArePlacedWhole) {
  const auto one = runner_test::simple_project();
  auto single = run(one);
  ASSERT_TRUE(single.has_value()) << single.error();
  expect_valid(one, single->layout);
  EXPECT_TRUE(single->layout.unplaced_part_ids.empty());
  EXPECT_EQ(placed(single->layout), 3u);
  EXPECT_EQ(single->layout.sheets.size(), 1u);
  EXPECT_EQ(single->external["executable_sha256"], platform::sha256_hex(runner_test::read_file(exe_)));
  EXPECT_EQ(single->external["engine"], "treepacker_rectangle");
  EXPECT_EQ(single->external["time_limit_reached"], false);
  // The run's directory stays with what was exchanged with the solver.
  std::vector<std::filesystem::path> dirs;
  for (const auto& e : std::filesystem::directory_iterator(work_)) dirs.push_back(e.path());
  // ASSERT, because dirs[0] is used below; one run leaves exactly one directory.
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_TRUE(dirs[0].filename().string().starts_with("rectangle-"));
  // The number in the file name is the index into certificate_sha256: the kept file is the one
  // whose digest was reported.
  EXPECT_EQ(platform::sha256_hex(runner_test::read_file(dirs[0] / "certificate-0.csv")),
            single->external["certificate_sha256"][0].get<std::string>());
  for (const char* name : {"items-0.csv", "bins-0.csv", "error-0.log"}) {
    EXPECT_TRUE(std::filesystem::exists(dirs[0] / name)) << name;
  }

  const auto several = mixed_order(12, 3);
  auto mixed = run(several);
  ASSERT_TRUE(mixed.has_value()) << mixed.error();
  expect_valid(several, mixed->layout);
  EXPECT_TRUE(mixed->layout.unplaced_part_ids.empty());
  // 12 part types with 3 copies each.
  EXPECT_EQ(placed(mixed->layout), 36u);
  std::set<std::string> kinds;
  for (const auto& s : mixed->layout.sheets) kinds.insert(s.stock_type_id);
  // Each count is 0 or 1, so the sum equals the set's size only if no other id is present: large
  // and small give 2 = 2, large and a foreign id 1 against 2.
  EXPECT_TRUE(kinds.size() >= 1 && (kinds.count("large") + kinds.count("small")) == kinds.size());
}

TEST_F(BuiltSolverTest, MaterialGroupsUseTheirOwnStock) {
  nesting_core::NestingProjectWire p;
  p.id = "materials";
  p.kerf = 3;
  p.stock = {stock_type("SA", "A", 1000, 600, 3, 7), stock_type("SB", "B", 500, 500, 1, 0),
             stock_type("SN", std::nullopt, 800, 400, std::nullopt, 0)};
  p.stock[0].margins = {10, 5, 0, 0};
  // The parts come in the order B, A, none, while the stock is listed A, B, none, so matching by
  // position would put them on the wrong sheets.
  p.parts = {part_type("pB", "B", 100, 100, 2, true), part_type("pA", "A", 200, 100, 5, false),
             part_type("pN", std::nullopt, 50, 50, 4, true)};
  auto out = run(p);
  ASSERT_TRUE(out.has_value()) << out.error();
  expect_valid(p, out->layout);
  EXPECT_TRUE(out->layout.unplaced_part_ids.empty());
  // 2 of pB, 5 of pA and 4 of pN.
  EXPECT_EQ(placed(out->layout), 11u);
  // One solver run, and so one certificate, for each of the two materials and one for the parts
  // without any.
  EXPECT_EQ(out->external["certificate_sha256"].size(), 3u);
  for (const auto& sheet : out->layout.sheets) {
    for (const auto& placement : sheet.placements) {
      if (placement.part_type_id == "pA") {
        EXPECT_EQ(sheet.stock_type_id, "SA");
      }
      if (placement.part_type_id == "pB") {
        EXPECT_EQ(sheet.stock_type_id, "SB");
      }
    }
  }
}

TEST_F(BuiltSolverTest, ADeadlineOrACancelStopsItAndTheLastCertificateIsTheResult) {
  // Large enough that the strong profile outlasts a fraction of a second on any machine.
  const auto big = mixed_order(60, 6);
  // Stretches the stop times and the allowed durations alike, so their proportion holds on slow
  // builds.
  constexpr int scale = platform::testing::kWallClockScale;
  const auto started = Clock::now();
  // Stops after 1.5 s and must be back within 5 s, both times the scale, which leaves 3.5 s to end
  // the process and read the certificate.
  auto timed = run(big, SolveProfile::strong, started + scale * 1500ms);
  const auto took = Clock::now() - started;
  ASSERT_TRUE(timed.has_value()) << timed.error();
  EXPECT_LT(took, scale * 5s);
  EXPECT_EQ(timed->external["time_limit_reached"], true);
  expect_valid(big, timed->layout);
  // The layout may be partial, but some certificate must have been taken over before the stop.
  EXPECT_GT(placed(timed->layout), 0u);

  // A jthread joins when it leaves scope, so the captured fixture is still alive even if an ASSERT
  // returns early.
  std::jthread canceller([this] {
    std::this_thread::sleep_for(platform::testing::kWallClockScale * 1500ms);
    // The flag stays set from here on, so the cancelled run has to be the last one in this test.
    cancel_ = true;
  });
  const auto again = Clock::now();
  auto cancelled = run(big, SolveProfile::strong);
  EXPECT_LT(Clock::now() - again, scale * 5s);
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error();
  expect_valid(big, cancelled->layout);
  // Tells a cancel from the deadline above, although both return a layout in the same way.
  EXPECT_EQ(cancelled->external["time_limit_reached"], false);
}

TEST_F(BuiltSolverTest, OrdersItCannotTakeAreRefusedBeforeItStarts) {
  auto guillotine = runner_test::simple_project();
  guillotine.machine.require_guillotine = true;
  auto refused = run(guillotine);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "TreePacker rectangle does not certify guillotine cuts; select Guillotine BSSF or Refined.");
  // Accepts a missing or an empty work directory. The exists test comes first because is_empty
  // throws for a path that does not exist.
  EXPECT_FALSE(std::filesystem::exists(work_) && !std::filesystem::is_empty(work_));
}

}  // namespace

#endif
