// The count of a polygon job's stored result holds for what its writers write: the refined job's
// stored row, and one layout with its analysis as value trees (a selected run's), for decoded
// layouts and for layouts that leave every copy out, whatever the ids hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_fixture.hpp"
#include "nesting_irregular/formats.hpp"
#include "nesting_irregular/metrics.hpp"
#include "nesting_irregular/result_size.hpp"
#include "platform/json.hpp"

namespace irregular_bound_test {

using namespace core_test;

// A refined job's result holding `layout` and `analysis` in each of their places, the refined and
// external ones under their own decoder names.
IrregularSolveJobResult holding(const IrregularSolveResult& layout, const IrregularPackingAnalysis& analysis) {
  IrregularSolveJobResult j;
  j.project_id = layout.project_id;
  j.baseline = layout;
  j.refined = layout;
  j.refined.decoder = "refined_strong+" + layout.decoder;
  j.baseline_analysis = analysis;
  j.refined_analysis = analysis;
  IrregularTreePackerRun run;
  run.objective = "knapsack";
  run.result = layout;
  run.result.decoder = "treepacker_irregular";
  run.analysis = analysis;
  j.tree_packer = std::move(run);
  return j;
}

// Three stock types of long escaped ids (one of a remnant), a sheet each, and parts of the same
// ids: more copies than the sheets take, so the decoder leaves some out.
IrregularNestingProject long_texts_order(const std::string& text) {
  std::vector<StockSheetType> sheets;
  for (int i = 0; i < 3; ++i) {
    StockSheetType s = stock(text + "stock" + std::to_string(i), 300 + 100 * i, 200);
    s.available_quantity = 1;
    s.material_id = text + "material";
    if (i == 2) s.source_remnant_id = text + "remnant";
    sheets.push_back(std::move(s));
  }
  IrregularPartType a = part(text, rect(100, 80), 40, {0, 90000});
  a.order_id = text;
  IrregularPartType b = part(text + "-b", {{0, 0}, {50, 0}, {0, 30}}, 30, {0, 180000});
  IrregularNestingProject p = project_with(std::move(sheets), {a, b});
  p.id = text + "order";
  return p;
}

TEST(IrregularStoredResultBound, HoldsForDecodedAndEmptyLayouts) {
  // 400 characters of quotes, backslashes, control characters, non-ASCII and bytes outside UTF-8.
  std::string odd;
  while (odd.size() < 400) odd += std::string("\"\\\x02\n\x1f") + "\xC5\xBE" + "\xE2\x82\xAC" + "\xF0\x9F\x98\x80" + "\xFE" + "ab";
  struct Row {
    const char* name;
    IrregularNestingProject project;
    bool short_of_stock;  // the decoder leaves copies out
  };
  const std::vector<Row> rows = {
      {"one small type on one sheet", project_with({stock("S", 1000, 600)}, {part("P", rect(20, 10), 300)}), false},
      {"a sheet a copy, sheets unlimited", project_with({stock("S", 1000, 1000)}, {part("big", rect(900, 900), 40)}), false},
      {"long escaped ids on many stock types, copies left out", long_texts_order(odd), true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::uint64_t bound = stored_job_result_bound(row.project);
    const std::uint64_t one_as_objects = layout_text_bound(row.project, platform::RecordForm::objects);
    auto nothing = nothing_placed(row.project);
    ASSERT_TRUE(nothing.has_value()) << nothing.error().message();
    EXPECT_TRUE(nothing->result.sheets.empty());
    std::vector<std::pair<IrregularSolveResult, IrregularPackingAnalysis>> layouts;
    layouts.emplace_back(std::move(nothing->result), std::move(nothing->analysis));
    auto decoded = decode_irregular_baseline(row.project, kSelectedBaselineCandidateBudget,
                                             kSelectedBaselineIntersectionBudget, {});
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    EXPECT_EQ(!decoded->result.unplaced_part_ids.empty(), row.short_of_stock);
    layouts.emplace_back(std::move(decoded->result), std::move(decoded->analysis));
    std::uint64_t largest_stored = 0;
    std::uint64_t largest_trees = 0;
    for (const auto& [layout, analysis] : layouts) {
      SCOPED_TRACE(layout.unplaced_part_ids.size());
      const std::string stored = write_irregular_solve_job_result_stored_json(holding(layout, analysis));
      EXPECT_LE(stored.size(), bound);
      const std::uint64_t trees = platform::json_value_text(irregular_solve_result_to_json_value(layout)).size() +
                                  platform::json_value_text(irregular_packing_analysis_to_json_value(analysis)).size();
      EXPECT_LE(trees, one_as_objects);
      largest_stored = std::max<std::uint64_t>(largest_stored, stored.size());
      largest_trees = std::max(largest_trees, trees);
    }
    // Not so loose that orders the store could hold are refused.
    EXPECT_LE(bound, 4 * largest_stored + (std::uint64_t{2} << 20));
    EXPECT_LE(one_as_objects, 4 * largest_trees + (std::uint64_t{1} << 20));
  }
}

}  // namespace irregular_bound_test
