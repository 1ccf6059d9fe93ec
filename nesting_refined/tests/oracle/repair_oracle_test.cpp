// The repair hook's outside help: the native repair (once per solve, evidence row, candidate
// 105) and the residual oracles of a deep call, whose first state takes a reserved place.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../../../platform/tests/storage_support/scoped_env.hpp"
#include "../layout_support.hpp"
#include "../support.hpp"
#include "nesting_core/decode.hpp"
#include "nesting_refined/problem.hpp"
#include "platform/testing/child_processes.hpp"

namespace fs = std::filesystem;
namespace nr = nesting_refined;
using EnvVar = platform_test::ScopedEnv;
using Candidates = std::vector<refined_engine::EngineCandidate<nr::RefinedLayoutProblem>>;

namespace {

// A 50 × 100 part alone on sheet 0, six 20 × 20 parts on sheet 1. Guillotine cuts keep the
// geometric repair moves out of the way.
nesting_core::NestingProjectWire two_sheet_order() {
  // The one A becomes instance 0 and the six B parts instances 1 to 6. Together they cover 5000 +
  // 6 x 400 = 7400 of the 10,000 on a sheet, so by area the second sheet can be saved.
  auto o = nr::test::project({nr::test::stock("S", 100, 100)},
                             {nr::test::part("A", 50, 100, 1), nr::test::part("B", 20, 20, 6, true)});
  o.machine.require_guillotine = true;
  return o;
}

// Members are initialised in the order of declaration: the problem is built from the order, and
// the state from the problem. Moving one of them up would read a member that is not yet set.
struct TwoSheets {
  nesting_core::NestingProjectWire order = two_sheet_order();
  std::unique_ptr<nr::RefinedLayoutProblem> p = nr::test::make_problem(order);
  nr::RefinedLayoutState state = nr::test::two_sheet_state(*p);
};

// Builds a request for `count` candidates. The non-zero `exact` makes the call a deep one; the
// last test sets it to 0 to get an ordinary call.
refined_engine::RepairRequest<nr::LayoutObjective> deep(std::uint64_t count) {
  refined_engine::RepairRequest<nr::LayoutObjective> rq;
  rq.count = count;
  rq.size = 1;
  rq.exact = 1;
  rq.work_limit = 1;
  return rq;
}

}  // namespace

TEST(RepairOutsideHelp, NativeRepairRunsOnceAndLeavesEvidence) {
  // With both oracles unset, the evidence rows and counters below can come only from the native
  // repair.
  EnvVar a("BRIVANE_TREEPACKER_ORACLE", std::nullopt), b("BRIVANE_CPSAT_ORACLE", std::nullopt);
  TwoSheets f;
  // The hook's budget depends on there being time to spend; with 500 ms allowed it must be given
  // at least 100 ms.
  f.p->time_allowance = std::chrono::milliseconds(500);
  int calls = 0;
  const auto order = f.order;
  // The hook holds `calls` and `order` by reference. Both live to the end of the test, past the
  // last repair call.
  f.p->native_repair_hook = std::make_shared<const nr::NativeRepairHook>(
      [&](const nr::RefinedLayoutProblem&, std::chrono::nanoseconds budget,
          const platform::CancelFlag&) -> std::expected<nesting_core::SolveResultWire, std::string> {
        ++calls;
        EXPECT_GE(budget, std::chrono::milliseconds(100));
        return *nesting_core::decode_rectangle_layout(order, 0);
      });
  Candidates out;
  ASSERT_TRUE(f.p->repair(f.state, deep(3), out));
  ASSERT_FALSE(out.empty());
  // The native candidate comes first in the output. Its adapter id, 105, is the same one that
  // marks the oracle's state in the last test.
  EXPECT_EQ(out.front().origin->operator_key.adapter_id, 105);
  EXPECT_EQ(calls, 1);
  // A second deep call, and an ordinary one, skip it.
  Candidates again;
  f.p->repair(f.state, deep(3), again);
  EXPECT_EQ(calls, 1);
  const auto rows = f.p->rect_problem_oracle_evidence_snapshot();
  // Still a single row after the second deep call, so skipping the native repair leaves no trace
  // of its own.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].oracle, "core_scheduled_native_repair");
  EXPECT_EQ(rows[0].imported_candidates, 1u);
  EXPECT_EQ(rows[0].rejected_candidates, 0u);
  EXPECT_FALSE(rows[0].error);
  EXPECT_EQ(f.p->diag(nr::Diag::external_oracle_requests), 1u);
  EXPECT_EQ(f.p->diag(nr::Diag::external_oracle_candidates), 1u);
}

TEST(RepairOutsideHelp, AFailingNativeRepairIsARowWithItsText) {
  EnvVar a("BRIVANE_TREEPACKER_ORACLE", std::nullopt), b("BRIVANE_CPSAT_ORACLE", std::nullopt);
  TwoSheets f;
  f.p->time_allowance = std::chrono::milliseconds(500);
  f.p->native_repair_hook = std::make_shared<const nr::NativeRepairHook>(
      [](const nr::RefinedLayoutProblem&, std::chrono::nanoseconds,
         const platform::CancelFlag&) -> std::expected<nesting_core::SolveResultWire, std::string> {
        return std::unexpected(std::string("no native search here"));
      });
  Candidates out;
  EXPECT_TRUE(f.p->repair(f.state, deep(2), out));  // sheet elimination still runs
  // The candidates found by other means must not carry the id of the failed native repair.
  for (const auto& c : out) EXPECT_NE(c.origin->operator_key.adapter_id, 105);
  const auto rows = f.p->rect_problem_oracle_evidence_snapshot();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].error, "no native search here");
  EXPECT_EQ(rows[0].imported_candidates, 0u);
  EXPECT_EQ(f.p->diag(nr::Diag::external_oracle_candidates), 0u);
  // A native repair that fails outright counts as neither a candidate nor a rejection; its text in
  // the row is what remains of it.
  EXPECT_EQ(f.p->diag(nr::Diag::external_oracle_rejections), 0u);
}

TEST(RepairOutsideHelp, AnOracleStateTakesTheReservedPlace) {
  const fs::path dir = fs::temp_directory_path() / ("repair-oracle-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path script = dir / "answer";
  // First line the mode, then the answer, as the fake oracle expects. The ids translate to 1 to 6
  // for the B parts and 0 for A#1. The stream closes at the end of the statement, before the
  // oracle reads the file.
  std::ofstream(script, std::ios::binary)
      << "answer\n"
      << R"({"candidates":[{"order_part_ids":["B#1","B#2","B#3","B#4","B#5","B#6","A#1"],)"
      << R"("preferred_sheet_by_part":{"B#1":0}}]})";
  {
    // The block ends the settings and the problem before the check for leftover processes and the
    // removal of the directory.
    EnvVar a("BRIVANE_TREEPACKER_ORACLE", BRIVANE_FAKE_ORACLE), b("BRIVANE_TREEPACKER_ORACLE_SCRIPT", script.string());
    EnvVar c("BRIVANE_CPSAT_ORACLE", std::nullopt);
    TwoSheets f;
    Candidates out;
    ASSERT_TRUE(f.p->repair(f.state, deep(1), out));
    // One place asked for: the oracle's state takes it, no repair state is evaluated.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].origin->operator_key.adapter_id, 105);
    EXPECT_EQ(out[0].state.order, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 0}));
    // Directives are indexed by instance, so the hint for B#1 is found at 1 although B#1 stands
    // first in the order.
    EXPECT_EQ(out[0].state.directives[1], nr::PlacementDirective::preferred_sheet(0));
    const auto rows = f.p->rect_problem_oracle_evidence_snapshot();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].oracle, "treepacker");
    EXPECT_EQ(rows[0].imported_candidates, 1u);
    EXPECT_EQ(f.p->diag(nr::Diag::external_oracle_requests), 1u);
    EXPECT_EQ(f.p->diag(nr::Diag::external_oracle_candidates), 1u);
    // An ordinary call never consults the oracles.
    Candidates plain;
    auto rq = deep(2);
    // Turns the deep request into an ordinary one. The row count below stays at the 1 left by the
    // first call.
    rq.exact = 0;
    EXPECT_TRUE(f.p->repair(f.state, rq, plain));
    EXPECT_EQ(f.p->rect_problem_oracle_evidence_snapshot().size(), 1u);
  }
  EXPECT_TRUE(platform::testing::leftover_children().empty());
  fs::remove_all(dir);
}
