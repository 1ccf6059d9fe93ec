// Golden texts of the rectangle documents: every record written in declaration order, and in
// sorted key order through a value tree; round trips through both forms.
#include <thread>

#include "support.hpp"

namespace model_test {
namespace {

using namespace nesting_core;

// Takes one order through both forms: text to record and back to the same text, then record to
// value tree and back to an equal record.
TEST(Golden, OrderTextAndValueForms) {
  const std::string golden = read_data_file("order_full.json");
  ASSERT_FALSE(golden.empty());
  auto order = read_nesting_project_json(golden);
  ASSERT_TRUE(order) << order.error().message();
  // The label holds a quote, a backslash, a two-byte UTF-8 letter and a line feed, so it covers
  // escaping in both directions.
  EXPECT_EQ(order->parts[0].label, "Door \"left\" \\ \xc3\xa9\n");
  EXPECT_EQ(order->stock[1].source_remnant_id, std::optional<std::string>("rem-7"));
  // The comparison is byte for byte, so spacing and key order in the data file have to be those of
  // the writer.
  EXPECT_EQ(write_nesting_project_json(*order), golden);
  const JsonValue tree = nesting_project_to_json_value(*order);
  // The tree gives its keys sorted, hence a second golden file for the same order.
  EXPECT_EQ(platform::json_value_text(tree), read_data_file("order_full.sorted.json"));
  auto back = read_nesting_project_value(tree);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, *order);
  // Readers find keys by name, so the sorted text must give the same record as the text in
  // declaration order.
  auto from_sorted = read_nesting_project_json(read_data_file("order_full.sorted.json"));
  ASSERT_TRUE(from_sorted);
  EXPECT_EQ(*from_sorted, *order);
}

TEST(Golden, LayoutTextAndValueForms) {
  const std::string golden = read_data_file("layout_full.json");
  auto layout = read_solve_result_json(golden);
  ASSERT_TRUE(layout) << layout.error().message();
  // This is the largest 32-bit value, and the cut time below is the largest 64-bit one. A reader
  // or tree that passed the latter through a double would round it to 2^64 and lose it.
  EXPECT_EQ(layout->sheets[1].stock_instance_index, 4294967295u);
  EXPECT_EQ(layout->metrics.estimated_cut_time_ms, 18446744073709551615u);
  EXPECT_EQ(write_solve_result_json(*layout), golden);
  const JsonValue tree = solve_result_to_json_value(*layout);
  EXPECT_EQ(platform::json_value_text(tree), read_data_file("layout_full.sorted.json"));
  auto back = read_solve_result_value(tree);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, *layout);
  auto from_sorted = read_solve_result_json(read_data_file("layout_full.sorted.json"));
  ASSERT_TRUE(from_sorted);
  EXPECT_EQ(*from_sorted, *layout);
}

// Unlike the two tests above, this one covers the text form alone; the job result is not taken
// through a value tree here.
TEST(Golden, JobResultText) {
  const std::string golden = read_data_file("job_result_full.json");
  auto result = read_solve_job_result_json(golden);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->adapter_diagnostics.native_source_constructions, 1000u);
  EXPECT_TRUE(result->adapter_diagnostics.native_geometry_enabled);
  EXPECT_EQ(result->adapter_diagnostics.primary_objective_certificates, 1u);
  // The second evidence entry records an oracle call that failed: its error is kept as plain text
  // within a job result that still reads.
  EXPECT_EQ(result->external_oracle_evidence[1].error,
            std::optional<std::string>("oracle exceeded the 5000 ms protocol limit"));
  EXPECT_EQ(result->optimality.first_certified_adapter_evaluation, std::optional<std::uint64_t>(77));
  EXPECT_EQ(write_solve_job_result_json(*result), golden);
}

// A large layout held as a baseline, as the chosen baseline and in the result is written once
// and copied: the text is the one each layout written in full gives, and reads back.
TEST(Golden, ALargeLayoutHeldThreeTimesWritesTheSameText) {
  auto result = read_solve_job_result_json(read_data_file("job_result_full.json"));
  ASSERT_TRUE(result) << result.error().message();
  // The reference stays valid because the baselines vector itself is not resized below, only the
  // lists inside its first layout.
  SolveResultWire& layout = result->baselines[0];
  for (int i = 0; i < 300; ++i) {
    // Numbering starts at 2, so the loop adds door#2 to door#301, with a matching error for each.
    layout.unplaced_part_ids.push_back("door#" + std::to_string(i + 2));
    layout.validation.errors.push_back("part instance door#" + std::to_string(i + 2) + " is missing");
  }
  // push_back may take an element of the same vector; the standard library keeps that valid even
  // when the storage grows.
  for (int i = 0; i < 100; ++i) layout.sheets[0].placements.push_back(layout.sheets[0].placements[0]);
  // Both copies are taken after the layout has grown, so that the three are equally large and
  // start out equal.
  result->baseline = layout;
  result->refined = layout;
  // The refined layout now differs from the baselines in its decoder name, so repeating the
  // baseline's text for it would give a wrong document.
  result->refined.decoder = "refined_quick+maxrects_bssf";
  const std::string text = write_solve_job_result_json(*result);
  EXPECT_EQ(text, platform::to_json_text(*result));  // written without copying
  std::string layout_text;
  platform::write_json(layout_text, layout);
  // Keeps the layout well above the length from which texts are kept; with a short layout the
  // comparison above would say little about copied text.
  EXPECT_GT(layout_text.size(), 3 * platform::JsonTextReuse::kShortestKept);
  // The closing quote in the searched key keeps it from matching "baselines", so this finds the
  // chosen baseline, whose text must equal the layout written alone.
  EXPECT_NE(text.find(R"("baseline":)" + layout_text), std::string::npos);
  auto back = read_solve_job_result_json(text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, *result);
}

TEST(Golden, MinimalDocumentsAreWrittenWithEveryKey) {
  auto order = read_nesting_project_json(R"({"id":"p","stock":[{"id":"s","width":10,"height":5}],"parts":[{"id":"a","width":1,"height":2,"quantity":3}]})");
  ASSERT_TRUE(order) << order.error().message();
  // Fields missing from the input are written with their defaults: an absent optional as null,
  // never dropped, and an absent label as an empty text. The three header keys appear although the
  // input had none.
  EXPECT_EQ(write_nesting_project_json(*order),
            R"({"schema_version":2,"problem_family":"sheet_2d","geometry_mode":"rectangular","id":"p","unit":"mm","kerf":0,)"
            R"("machine":{"require_guillotine":false,"allow_common_line":false,"cut_speed_units_per_minute":null,"pierce_time_ms":0},)"
            R"("stock":[{"id":"s","material_id":null,"width":10,"height":5,"available_quantity":null,"cost_micros":0,)"
            R"("margins":{"left":0,"right":0,"top":0,"bottom":0},"grain_direction":"none","source_remnant_id":null}],)"
            R"("parts":[{"id":"a","material_id":null,"label":"","width":1,"height":2,"quantity":3,"rotation_allowed":false,)"
            R"("grain_direction":"none","order_id":null}]})");
  // Sorting applies at every level, so the keys inside machine, margins, parts and stock change
  // places as well.
  EXPECT_EQ(platform::json_value_text(nesting_project_to_json_value(*order)),
            R"({"geometry_mode":"rectangular","id":"p","kerf":0,)"
            R"("machine":{"allow_common_line":false,"cut_speed_units_per_minute":null,"pierce_time_ms":0,"require_guillotine":false},)"
            R"("parts":[{"grain_direction":"none","height":2,"id":"a","label":"","material_id":null,"order_id":null,"quantity":3,)"
            R"("rotation_allowed":false,"width":1}],"problem_family":"sheet_2d","schema_version":2,)"
            R"("stock":[{"available_quantity":null,"cost_micros":0,"grain_direction":"none","height":5,"id":"s",)"
            R"("margins":{"bottom":0,"left":0,"right":0,"top":0},"material_id":null,"source_remnant_id":null,"width":10}],"unit":"mm"})");

  // These nine figures are the ones given in the input; the other seven, from estimated_cut_length
  // to estimated_cut_time_ms, are filled with 0 when the layout is read.
  const std::string metrics = R"({"requested_part_count":0,"placed_part_count":0,"used_sheet_count":0,"purchased_area":0,)"
                              R"("placed_part_area":0,"waste_area":0,"material_cost_micros":0,"utilization_ppm":0,"estimated_part_perimeter":0})";
  auto layout = read_solve_result_json(R"({"project_id":"","decoder":"","sheets":[],"metrics":)" + metrics +
                                       R"(,"validation":{"valid":true,"errors":[]}})");
  ASSERT_TRUE(layout) << layout.error().message();
  EXPECT_EQ(write_solve_result_json(*layout),
            R"({"schema_version":2,"problem_family":"sheet_2d","geometry_mode":"rectangular","project_id":"","decoder":"",)"
            R"("sheets":[],"unplaced_part_ids":[],"metrics":{"requested_part_count":0,"placed_part_count":0,"used_sheet_count":0,)"
            R"("purchased_area":0,"placed_part_area":0,"waste_area":0,"material_cost_micros":0,"utilization_ppm":0,)"
            R"("estimated_part_perimeter":0,"estimated_cut_length":0,"common_line_length":0,"pierce_count":0,)"
            R"("guillotine_sheet_count":0,"used_remnant_count":0,"purchased_sheet_count":0,"estimated_cut_time_ms":0},)"
            R"("cut_plans":[],"validation":{"valid":true,"errors":[]}})");
  // The beginning is enough to show the sorting: cut_plans moves to the front, and
  // common_line_length becomes the first metric.
  EXPECT_TRUE(platform::json_value_text(solve_result_to_json_value(*layout))
                  .starts_with(R"({"cut_plans":[],"decoder":"","geometry_mode":"rectangular","metrics":{"common_line_length":0,)"));
}

TEST(Golden, DefaultJobResultRecordsAreWrittenInFull) {
  std::string out;
  // The writer appends to the string. Each helper below adds a key with its value, so they need
  // the object opened here around them.
  platform::JsonWriter w(out);
  w.begin_object();
  // The key is passed in because a job result carries this record twice, for the baseline and for
  // the refined layout.
  write_reusable_waste_json(w, "baseline_reusable_waste", ReusableWasteMetrics{});
  write_waste_optimization_json(w, WasteOptimization{});
  write_optimality_json(w, NestingOptimalityCertificate{});
  write_external_oracle_evidence_json(w, {});
  json_write_validation_field(w, ValidationReport{true, {}});
  w.end_object();
  EXPECT_EQ(out,
            R"({"baseline_reusable_waste":{"reusable_area_score":0,"largest_reusable_rect_area":0,"largest_reusable_rect_width":0,)"
            R"("largest_reusable_rect_height":0,"largest_reusable_rect_sheet_index":null,"largest_reusable_rect_x":0,)"
            R"("largest_reusable_rect_y":0,"sheets_with_reusable_area":0,"fragmented_waste_area":0,"minimum_reusable_width":0,)"
            R"("minimum_reusable_height":0},"waste_optimization":{"objective":"minimum_material","minimum_reusable_width":200,)"
            R"("minimum_reusable_height":200},"optimality":{"full_objective_certified":false,"policy":"certified_primary_objective",)"
            R"("primary_lower_bound":{"certifiable":false,"required_part_area":0,"material_cost_micros":0,"used_sheet_count":0,)"
            R"("cost_granularity_micros":0},"primary_objective_certified":false,"search_terminated_early":false,)"
            R"("first_certified_adapter_evaluation":null},"external_oracle_evidence":[],"validation":{"valid":true,"errors":[]}})");
  // The default waste figures read back equal; their value tree sorts the keys.
  const auto w_text = platform::to_json_text(ReusableWasteMetrics{});
  auto back = read_reusable_waste_metrics_json(w_text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, ReusableWasteMetrics{});
  const std::string sorted = platform::json_value_text(reusable_waste_metrics_to_json_value(ReusableWasteMetrics{}));
  EXPECT_TRUE(sorted.starts_with(R"({"fragmented_waste_area":0,)"));
  EXPECT_TRUE(sorted.ends_with(R"(,"sheets_with_reusable_area":0})"));
  auto from_sorted = read_reusable_waste_metrics_json(sorted);
  ASSERT_TRUE(from_sorted);
  EXPECT_EQ(*from_sorted, ReusableWasteMetrics{});
}

TEST(Golden, DiagnosticsAreWrittenWithAll85Keys) {
  const std::string text = platform::to_json_text(AdapterDiagnostics{});
  std::size_t keys = 0;
  // Counts each quote followed by a colon, which ends a key. The default values are numbers and
  // false, so no text value can add to the count. The step past each match keeps it from being
  // found again.
  for (std::size_t i = 0; (i = text.find("\":", i)) != std::string::npos; ++i) ++keys;
  EXPECT_EQ(keys, 85u);
  EXPECT_TRUE(text.starts_with(R"({"native_source_constructions":0,"native_source_ssk_calls":0,)"));
  EXPECT_NE(text.find(R"("native_duplicate_subproblems_skipped":0,"native_geometry_enabled":false,)"), std::string::npos);
  EXPECT_TRUE(text.ends_with(R"(,"primary_objective_certificates":0})"));
}

}  // namespace
}  // namespace model_test

namespace model_test {
namespace {

// Every strict prefix of a document is incomplete JSON: refused with a positioned error.
TEST(Golden, EveryPrefixIsRefusedCleanly) {
  const std::string text = read_data_file("job_result_full.json");
  // Starts with the empty text and stops one byte short of the whole. The data file must therefore
  // end with its closing brace: after a trailing line feed, the longest prefix would already be a
  // complete document.
  for (std::size_t n = 0; n < text.size(); ++n) {
    auto r = nesting_core::read_solve_job_result_json(std::string_view(text).substr(0, n));
    ASSERT_FALSE(r) << n;
    ASSERT_TRUE(r.error().has_position()) << n << ": " << r.error().message();
  }
}

// Damaged documents never crash a reader; whatever reads is written back to an equal record.
TEST(Golden, DamagedDocumentsReadOrFailCleanly) {
  const std::string original = read_data_file("layout_full.json");
  // JSON's structural characters, a digit, a minus sign, a letter, and a byte that cannot occur in
  // valid UTF-8.
  const char replacements[] = {'"', '{', '}', '[', ']', ',', ':', '\\', '9', '-', 'n', '\xff'};
  std::size_t read_ok = 0;
  for (std::size_t i = 0; i < original.size(); ++i) {
    for (char c : replacements) {
      // A fresh copy for each replacement keeps the damage to one byte. Where the replacement
      // equals the original character the text is unchanged, as with '{' at the very start.
      std::string text = original;
      text[i] = c;
      auto r = nesting_core::read_solve_result_json(text);
      if (!r) {
        ASSERT_FALSE(r.error().message().empty());
        continue;
      }
      ++read_ok;
      // The damaged text may be unusual yet readable, so the records are compared after a rewrite,
      // not the texts.
      auto again = nesting_core::read_solve_result_json(nesting_core::write_solve_result_json(*r));
      ASSERT_TRUE(again) << i;
      ASSERT_EQ(*again, *r) << i;
      // Whatever the record reader accepts must also be valid JSON for the general parser, so the
      // two cannot disagree on syntax.
      auto tree = platform::parse_json_value(text);
      ASSERT_TRUE(tree) << i;
    }
  }
  // Shows that the branch with the round trip was really taken and that the loops did not merely
  // collect errors.
  EXPECT_GT(read_ok, 0u);
}

}  // namespace
}  // namespace model_test

namespace model_test {
namespace {

// Readers and writers share nothing: threads reading and writing at once get the same records.
TEST(Golden, ReadersRunOnManyThreadsAtOnce) {
  const std::string text = read_data_file("job_result_full.json");
  auto reference = nesting_core::read_solve_job_result_json(text);
  ASSERT_TRUE(reference);
  // One counter per thread, so no two threads write the same element and no lock is needed.
  std::vector<int> mismatches(4, 0);
  {
    // The inner block ends the threads' lifetime: a jthread joins in its destructor, so the
    // counters are read after the threads have finished.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      // The index is captured by value because the loop goes on changing it; the other names
      // outlive the threads.
      threads.emplace_back([&, t] {
        for (int i = 0; i < 50; ++i) {
          auto r = nesting_core::read_solve_job_result_json(text);
          // A failed read is tested first, so the record is not dereferenced then. A differing
          // record or a differing text counts as a mismatch too.
          if (!r || *r != *reference || nesting_core::write_solve_job_result_json(*r) != text) ++mismatches[t];
        }
      });
    }
  }
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace model_test
