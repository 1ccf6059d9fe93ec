// Composition of the search diagnostics on the sheet-search path.
#include "support.hpp"

namespace model_test {
namespace {

using namespace nesting_core;

TEST(AdapterDiagnostics, SheetSearchPathComposition) {
  AdapterDiagnostics snapshot;  // the layout problem's counters; its native ones are 0
  snapshot.construction_candidates = 11;
  snapshot.repair_candidates_generated = 12;
  snapshot.recombination_candidates_generated = 13;
  snapshot.recombination_preserved_sheets = 18446744073709551610u;
  snapshot.primary_objective_certificates = 1;
  SheetSearchDiagnostics sheet;
  sheet.counters.native_source_constructions = 1;
  sheet.counters.native_relink_improved = 2;
  sheet.counters.native_budget_rejections = 3;
  sheet.counters.native_frontier_layers = 99;  // never filled by a rectangle search
  sheet.counters.native_work_limit = 98;       // the allowance below wins
  sheet.counters.construction_candidates = 97; // not a native counter: ignored
  sheet.preserved_sheets = 10;
  sheet.native_work_allowance = 500;
  sheet.native_work_granted = 400;
  sheet.engine_guided_batches = 6;
  sheet.engine_repair_candidates = 7;
  sheet.engine_recombination_candidates = 8;

  const AdapterDiagnostics d = sheet_search_adapter_diagnostics(snapshot, sheet);
  EXPECT_TRUE(d.native_geometry_enabled);
  EXPECT_EQ(d.native_source_constructions, 1u);
  EXPECT_EQ(d.native_relink_improved, 2u);
  EXPECT_EQ(d.native_budget_rejections, 3u);
  EXPECT_EQ(d.native_frontier_layers, 0u);
  EXPECT_EQ(d.native_frontier_peak, 0u);
  EXPECT_EQ(d.native_knapsack_call_limit, 500u);
  EXPECT_EQ(d.native_work_limit, 500u);
  EXPECT_EQ(d.native_work_used, 400u);
  EXPECT_EQ(d.native_guided_batches, 6u);
  EXPECT_EQ(d.repair_candidates_generated, 7u);
  EXPECT_EQ(d.recombination_candidates_generated, 8u);
  EXPECT_EQ(d.recombination_preserved_sheets, 18446744073709551615u);  // the sum stops at the largest value
  EXPECT_EQ(d.construction_candidates, 11u);
  EXPECT_EQ(d.primary_objective_certificates, 1u);
}

}  // namespace
}  // namespace model_test
