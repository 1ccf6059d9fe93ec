// The rectangle runner with the stand-in executable: files and command lines per material group,
// the deadline, failures and their texts, the verified copy that runs even when the file changes,
// the run directories that stay with their files, and no process left behind, with two runs at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "nesting_service/external/process_control.hpp"
#include "nesting_service/external/rectangle_runtime.hpp"
#include "runner_fixture.hpp"
#include "../../../platform/tests/storage_support/scoped_env.hpp"

namespace ex = nesting_service::external;
using namespace std::chrono_literals;
using runner_test::fs::path;
using EnvVar = platform_test::ScopedEnv;
using Clock = std::chrono::steady_clock;

namespace {

// Stock for materials A and B and one without material; parts of B, A (two) and none.
nesting_core::NestingProjectWire material_project() {
  nesting_core::NestingProjectWire p;
  p.id = "materials";
  p.kerf = 3;
  using runner_test::stock_type;
  using runner_test::part_type;
  p.stock = {stock_type("SA", "A", 1000, 600, 3, 7), stock_type("SB", "B", 500, 500, 1, 0), stock_type("SN", std::nullopt, 800, 400, std::nullopt, 0)};
  p.stock[0].margins = {10, 5, 0, 0};
  p.parts = {part_type("pB", "B", 100, 100, 1, true), part_type("pA", "A", 200, 100, 2, false), part_type("pN", std::nullopt, 50, 50, 1, true)};
  return p;
}

class RectangleRunnerTest : public runner_test::RunnerTest {
 protected:
  std::expected<ex::RectangleRunOutput, std::string> run(const nesting_core::NestingProjectWire& project,
                                                         std::optional<Clock::time_point> deadline = {},
                                                         nesting_core::SolveProfile profile = nesting_core::SolveProfile::standard) {
    return ex::run_treepacker_rectangle_with(manifest_, project, exe_, work_, profile, cancel_, deadline);
  }
  std::atomic<bool> cancel_{false};
};

TEST_F(RectangleRunnerTest, MaterialGroupsGetTheirOwnFilesAndStock) {
  const path log = dir_ / "log.txt";
  EnvVar mode("FAKE_TREEPACKER_MODE", "record,pack"), logv("FAKE_TREEPACKER_LOG", log.string());
  auto out = run(material_project());
  ASSERT_TRUE(out.has_value()) << out.error();
  const std::string text = runner_test::read_file(log);

  // Three groups: A (0), B (1), no material (2); each block records one process.
  std::vector<std::string> blocks;
  for (std::size_t at = 0; (at = text.find("ARGS ", at)) != std::string::npos; ++at) blocks.push_back(text.substr(at, text.find("END\n", at) - at));
  ASSERT_EQ(blocks.size(), 3u) << text;
  const std::string run_dir = blocks[0].substr(blocks[0].find("CWD ") + 4, blocks[0].find('\n', blocks[0].find("CWD ")) - blocks[0].find("CWD ") - 4);
  EXPECT_EQ(path(run_dir).parent_path(), runner_test::fs::canonical(work_));
  EXPECT_TRUE(path(run_dir).filename().string().starts_with("rectangle-" + std::to_string(::getpid()) + "-"));
  const std::string tuning =
      " --verbosity-level 0 --optimization-mode not-anytime --not-anytime-tree-search-queue-size 256"
      " --not-anytime-sequential-single-knapsack-subproblem-tree-search-queue-size 256"
      " --not-anytime-sequential-value-correction-number-of-iterations 16"
      " --not-anytime-tree-search-maximal-spaces-queue-size 32"
      " --not-anytime-sequential-single-knapsack-subproblem-tree-search-maximal-spaces-queue-size 256\n";
  auto args = [&](int g, const char* objective) {
    const std::string n = std::to_string(g);
    return "ARGS --items " + run_dir + "/items-" + n + ".csv --bins " + run_dir + "/bins-" + n + ".csv --objective " +
           objective + " --certificate " + run_dir + "/certificate-" + n + ".csv" + tuning + "CWD " + run_dir + "\n";
  };
  EXPECT_EQ(blocks[0], args(0, "bin-packing-with-leftovers") +
                           "ITEMS\nWIDTH,HEIGHT,COPIES,ORIENTED\n203,103,1,1\n203,103,1,1\n"
                           "BINS\nWIDTH,HEIGHT,COPIES,COST\n988,603,3,7\n");
  EXPECT_EQ(blocks[1], args(1, "bin-packing-with-leftovers") +
                           "ITEMS\nWIDTH,HEIGHT,COPIES,ORIENTED\n103,103,1,0\n"
                           "BINS\nWIDTH,HEIGHT,COPIES,COST\n503,503,1,0\n");
  // A used one of its 3 sheets, B its only one; unlimited stock counts the order's 4 instances.
  EXPECT_EQ(blocks[2], args(2, "variable-sized-bin-packing") +
                           "ITEMS\nWIDTH,HEIGHT,COPIES,ORIENTED\n53,53,1,0\n"
                           "BINS\nWIDTH,HEIGHT,COPIES,COST\n988,603,2,7\n803,403,4,0\n");

  const auto& layout = out->layout;
  EXPECT_TRUE(layout.validation.valid);
  EXPECT_TRUE(layout.unplaced_part_ids.empty());
  ASSERT_EQ(layout.sheets.size(), 3u);
  EXPECT_EQ(layout.sheets[0].stock_type_id, "SA");
  EXPECT_EQ(layout.sheets[1].stock_type_id, "SB");
  EXPECT_EQ(layout.sheets[2].stock_type_id, "SA");
  EXPECT_EQ(layout.sheets[2].sheet_index, 2u);
  EXPECT_EQ(layout.sheets[2].stock_instance_index, 1u);
  EXPECT_EQ(layout.sheets[0].placements[0].x, 10u);  // the left margin added

  const auto& rec = out->external;
  EXPECT_EQ(rec["certificate_sha256"].size(), 3u);
  EXPECT_EQ(rec["engine"], "treepacker_rectangle");
  EXPECT_EQ(rec["executable_sha256"], platform::sha256_hex(runner_test::read_file(exe_)));
  EXPECT_EQ(rec["material_partitioning"], "specific materials first, remaining stock for unspecified parts");
  EXPECT_EQ(rec["runtime_target"], "linux-x64");
  EXPECT_EQ(rec["upstream_commit"], "c0ffee");
  EXPECT_EQ(rec["time_limit_reached"], false);
  EXPECT_TRUE(rec["time_limit_seconds"].is_null());
  EXPECT_TRUE(rec["runtime_ms"].is_number_unsigned());
  EXPECT_EQ(platform::json_value_text(rec).substr(0, 22), R"({"certificate_sha256":)");
}

TEST_F(RectangleRunnerTest, TheDeadlineStopsTheSolverAndKeepsItsCertificate) {
  EnvVar mode("FAKE_TREEPACKER_MODE", "pack,sleep:30000");
  const auto started = Clock::now();
  auto out = run(runner_test::simple_project(), started + 700ms);
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_LT(Clock::now() - started, 3s);
  EXPECT_EQ(out->external["time_limit_reached"], true);
  EXPECT_NEAR(out->external["time_limit_seconds"].get<double>(), 0.7, 0.05);
  EXPECT_TRUE(out->layout.unplaced_part_ids.empty());
}

TEST_F(RectangleRunnerTest, FailuresAndTheirTexts) {
  struct Row {
    const char* name;
    std::string mode;
    std::string error;
  };
  const Row rows[] = {
      {"exit 2 after a certificate", "pack,stderr:tool broke,exit:2", "Native solver failed: exit code: 2 tool broke"},
      {"exit 0 without certificate", "exit:0", "Native solver finished without a valid result. "},
      {"garbage certificate", "garbage", "Native solver finished without a valid result. "},
      {"oversized certificate", "huge", "Native solver finished without a valid result. "},
      {"one item placed twice", "twice", "Native solver finished without a valid result. "},
      {"a long error log", "stderr:" + std::string(700, 'e') + ",exit:1",
       "Native solver failed: exit code: 1 " + std::string(600, 'e')},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EnvVar mode("FAKE_TREEPACKER_MODE", row.mode);
    auto out = run(runner_test::simple_project());
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), row.error);
  }
  // A failed run keeps its inputs and its error log like any other.
  const auto dirs = run_directories();
  ASSERT_EQ(dirs.size(), std::size(rows));
  for (const auto& dir : dirs) {
    SCOPED_TRACE(dir.string());
    const auto files = files_in(dir);
    for (const char* name : {"bins-0.csv", "error-0.log", "items-0.csv"}) {
      EXPECT_NE(std::find(files.begin(), files.end(), name), files.end()) << name;
    }
  }
  bool found_long_log = false;
  for (const auto& dir : dirs) found_long_log |= runner_test::read_file(dir / "error-0.log") == std::string(700, 'e');
  EXPECT_TRUE(found_long_log);
}

TEST_F(RectangleRunnerTest, TheRunDirectoryKeepsInputsCertificatesAndLogs) {
  EnvVar mode("FAKE_TREEPACKER_MODE", "pack,stderr:packed fine");
  auto out = run(material_project());
  ASSERT_TRUE(out.has_value()) << out.error();
  const auto dirs = run_directories();
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_EQ(files_in(dirs[0]), (std::vector<std::string>{"bins-0.csv", "bins-1.csv", "bins-2.csv", "certificate-0.csv",
                                                          "certificate-1.csv", "certificate-2.csv", "error-0.log",
                                                          "error-1.log", "error-2.log", "items-0.csv", "items-1.csv",
                                                          "items-2.csv"}));
  EXPECT_EQ(runner_test::read_file(dirs[0] / "items-1.csv"), "WIDTH,HEIGHT,COPIES,ORIENTED\n103,103,1,0\n");
  EXPECT_EQ(runner_test::read_file(dirs[0] / "error-2.log"), "packed fine");
  EXPECT_EQ(platform::sha256_hex(runner_test::read_file(dirs[0] / "certificate-0.csv")),
            out->external["certificate_sha256"][0].get<std::string>());
  // A cancelled run leaves its (empty) directory too; each run has its own.
  cancel_ = true;
  EXPECT_FALSE(run(material_project()).has_value());
  const auto after = run_directories();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_TRUE(files_in(after[0] == dirs[0] ? after[1] : after[0]).empty());
}

TEST_F(RectangleRunnerTest, CancelBeforeStartAndAGroupWithoutStock) {
  cancel_ = true;
  auto cancelled = run(runner_test::simple_project());
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error(), "Stopped before a valid native result was available.");
  cancel_ = false;
  // The one sheet of material A goes to the A parts; the parts without material find no stock
  // left and stay unplaced, while the A sheet is kept.
  EnvVar mode("FAKE_TREEPACKER_MODE", "pack");
  auto p = material_project();
  p.stock = {p.stock[0]};
  p.stock[0].available_quantity = 1;
  p.parts = {p.parts[1], p.parts[2]};
  auto out = run(p);
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(out->layout.sheets.size(), 1u);
  EXPECT_EQ(out->layout.unplaced_part_ids, std::vector<std::string>{"pN#1"});
  EXPECT_FALSE(out->layout.validation.valid);
  EXPECT_EQ(out->external["certificate_sha256"].size(), 1u);
}

TEST_F(RectangleRunnerTest, ACancelDuringALaterGroupKeepsTheEarlierSheets) {
  // The cancel comes once the second group's process has recorded itself, so the first group has
  // surely finished however slowly this build runs; a bound keeps a broken run from hanging.
  const path log = dir_ / "log.txt";
  EnvVar g0("FAKE_TREEPACKER_MODE_0", "pack"), g1("FAKE_TREEPACKER_MODE_1", "record,sleep:30000"),
      logv("FAKE_TREEPACKER_LOG", log.string());
  std::jthread canceller([&] {
    const auto give_up = Clock::now() + 20s;
    while (runner_test::read_file(log).find("END\n") == std::string::npos && Clock::now() < give_up) {
      std::this_thread::sleep_for(10ms);
    }
    cancel_ = true;
  });
  auto out = run(material_project());
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(out->layout.sheets.size(), 1u);
  EXPECT_EQ(out->layout.unplaced_part_ids, (std::vector<std::string>{"pB#1", "pN#1"}));
  EXPECT_EQ(out->external["certificate_sha256"].size(), 1u);
}

TEST_F(RectangleRunnerTest, AFileChangedAfterItsCheckNeverRuns) {
  // Rewritten in place by the first group's own process: the later groups still run the copy
  // that was verified (a script at the path would leave a marker and write no certificate).
  EnvVar g0("FAKE_TREEPACKER_MODE_0", "pack,rewrite:" + exe_.string()), g("FAKE_TREEPACKER_MODE", "pack");
  auto out = run(material_project());
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(out->layout.sheets.size(), 3u);
  EXPECT_FALSE(runner_test::fs::exists(exe_.string() + ".ran"));
  EXPECT_TRUE(runner_test::read_file(exe_).starts_with("#!/bin/sh"));
  // Changed before the run: refused by the check, nothing started.
  auto again = run(material_project());
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "TreePacker rectangle executable does not match the trusted linux-x64 SHA-256.");
  EXPECT_FALSE(runner_test::fs::exists(exe_.string() + ".ran"));
}

TEST_F(RectangleRunnerTest, TwoRunsAtOnceKeepTheirOwnDirectoriesAndLeaveNoProcess) {
  EnvVar mode("FAKE_TREEPACKER_MODE", "pack,sleep:300");
  std::expected<ex::RectangleRunOutput, std::string> a, b;
  {
    std::jthread first([&] { a = run(runner_test::simple_project()); });
    std::jthread second([&] { b = run(material_project()); });
  }
  ASSERT_TRUE(a.has_value()) << a.error();
  ASSERT_TRUE(b.has_value()) << b.error();
  EXPECT_EQ(a->layout.metrics.placed_part_count, 3u);
  EXPECT_EQ(b->layout.metrics.placed_part_count, 4u);
  const auto dirs = run_directories();
  ASSERT_EQ(dirs.size(), 2u);
  EXPECT_EQ(files_in(dirs[0]).size() + files_in(dirs[1]).size(), 4u + 12u);
  // The fixture checks that no process is left.
}

TEST_F(RectangleRunnerTest, RefusalsBeforeAnythingStarts) {
  auto p = runner_test::simple_project();
  p.machine.require_guillotine = true;
  auto refused = run(p);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "TreePacker rectangle does not certify guillotine cuts; select Guillotine BSSF or Refined.");
  std::expected<nesting_service::storage::RuntimeManifest, std::string> broken = std::unexpected(std::string("manifest broke"));
  auto no_manifest = ex::run_treepacker_rectangle_with(broken, runner_test::simple_project(), exe_, work_,
                                                       nesting_core::SolveProfile::quick, cancel_, std::nullopt);
  ASSERT_FALSE(no_manifest.has_value());
  EXPECT_EQ(no_manifest.error(), "manifest broke");
  EXPECT_FALSE(runner_test::fs::exists(work_));
}

TEST_F(RectangleRunnerTest, TheSharedNativeRunner) {
  EnvVar mode("FAKE_TREEPACKER_MODE", "pack");
  auto runner = nesting_service::jobs::check_treepacker_runtime_with_geometry_in(manifest_, exe_, work_);
  ASSERT_NE(runner, nullptr);
  auto layout = (*runner)(runner_test::simple_project(), 10s, cancel_);
  ASSERT_TRUE(layout.has_value()) << layout.error();
  EXPECT_EQ(layout->decoder, "treepacker_rectangle");
  // The embedded manifest trusts no file here.
  EXPECT_EQ(nesting_service::jobs::check_treepacker_runtime_with_geometry(exe_, work_), nullptr);
  std::ofstream(exe_, std::ios::app) << "changed";
  EXPECT_EQ(nesting_service::jobs::check_treepacker_runtime_with_geometry_in(manifest_, exe_, work_), nullptr);
}

// The supervision alone, with the stand-in started by path.
class ProcessControlTest : public runner_test::RunnerTest {
 protected:
  ex::ExternalRun external(std::vector<std::string> args, path program = BRIVANE_FAKE_TREEPACKER) {
    ex::ExternalRun r;
    r.command.program = std::move(program);
    r.command.args = std::move(args);
    r.stop.cancel = platform::borrowed_flag(cancel_);
    r.time_limit_reached = &reached_;
    return r;
  }
  std::atomic<bool> cancel_{false};
  bool reached_ = false;
};

TEST_F(ProcessControlTest, NothingStartsWhenCancelledOrPastTheDeadline) {
  // A program that does not exist would fail to start: the texts show nothing was tried.
  auto r = external({}, dir_ / "missing");
  cancel_ = true;
  int polls = 0;
  auto a = ex::supervise_treepacker_process(r, [&] { ++polls; }, [] { return true; });
  EXPECT_EQ(a.error(), "Stopped before a valid native result was available.");
  cancel_ = false;
  r.stop.deadline = Clock::now() - 1ms;
  auto b = ex::supervise_treepacker_process(r, [&] { ++polls; }, [] { return true; });
  EXPECT_EQ(b.error(), "Stopped before a valid native result was available.");
  EXPECT_FALSE(reached_);
  EXPECT_EQ(polls, 0);
  r.stop.deadline.reset();
  auto c = ex::supervise_treepacker_process(r, [&] { ++polls; }, [] { return true; });
  EXPECT_EQ(c.error(), "Native process start failed: No such file or directory");
}

TEST_F(ProcessControlTest, EndsAndTheirOutcomes) {
  EnvVar mode("FAKE_TREEPACKER_MODE", "sleep:30000");
  bool kept = false;
  int polls = 0;
  auto r = external({"--items", (dir_ / "items-0.csv").string()});
  r.stop.deadline = Clock::now() + 200ms;
  auto stopped = ex::supervise_treepacker_process(r, [&] { ++polls; }, [&] { return kept; });
  EXPECT_EQ(stopped.error(), "Stopped before a valid native result was available.");
  EXPECT_TRUE(reached_);
  // At least the cycle before the deadline and the one after the end; how many more depends on
  // how busy the machine is.
  EXPECT_GE(polls, 2);
  kept = true;
  reached_ = false;
  r.stop.deadline.reset();
  // The poll runs on every cycle until the stop is seen, then once more after the child ended.
  polls = 0;
  auto by_cancel = ex::supervise_treepacker_process(r, [&] {
    if (++polls == 4) cancel_ = true;
  }, [&] { return kept; });
  EXPECT_TRUE(by_cancel.has_value());
  EXPECT_FALSE(reached_);
  EXPECT_EQ(polls, 5);
}

}  // namespace
