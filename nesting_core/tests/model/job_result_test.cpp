// Reading and writing of the rectangle job result and the records it carries: waste goal and
// reusable-offcut figures, consumed remnants, search diagnostics, oracle evidence, optimality.
#include "support.hpp"

namespace model_test {
namespace {

using namespace nesting_core;

// In the tables below, an expected text that begins with '=' is the document written back after a
// successful read; any other is the error message.
template <class T>
Row text_row(const char* name, std::string input, std::string text) {
  return row<T>(name, std::move(input), std::move(text), "-");
}

// Metrics and validation are given as arrays, by position, with the nine metrics that have no
// default. The header keys and cut plans are left out and take their defaults.
std::string minimal_layout() {
  return R"({"project_id":"p","decoder":"maxrects_bssf","sheets":[],"metrics":[0,0,0,0,0,0,0,0,0],"validation":[true,[]]})";
}

// The nine required keys of a job result, each optionally replaced or left out.
std::string job(const std::string& extra = "", const char* leave_out = nullptr) {
  const std::string l = minimal_layout();
  // A list of pairs keeps the keys in a fixed order, and the layout is repeated as a baseline, as
  // the chosen baseline and as refined.
  const std::vector<std::pair<const char*, std::string>> keys = {
      {"project_id", "\"p\""}, {"profile", "\"quick\""}, {"seed", "7"}, {"baselines", "[" + l + "]"},
      {"baseline", l}, {"refined", l}, {"decoder_evaluations", "10"}, {"feasible_evaluations", "9"},
      {"cancelled", "false"}};
  std::string out = "{";
  for (const auto& [k, v] : keys) {
    // The conversion to std::string makes this a comparison of characters; comparing the two
    // pointers would compare addresses.
    if (leave_out && std::string(k) == leave_out) continue;
    out += "\"" + std::string(k) + "\":" + v + ",";
  }
  // The extra text goes last and brings no comma of its own. To replace a key, a caller leaves it
  // out and gives it again here: leaving out refined and adding "refined":null gives eight regular
  // keys, then the null.
  out += extra;
  // Without extra text the last key leaves a comma behind, which JSON does not allow. The string
  // begins with '{', so back() always has a character.
  if (out.back() == ',') out.pop_back();
  return out + "}";
}

// A document with nothing but the nine required keys must read, with the other eight fields at the
// defaults of their types.
TEST(SolveJobResult, RequiredKeysOnlyTakeTheDefaults) {
  auto r = read_solve_job_result_json(job());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->external_oracle_evidence.empty());
  EXPECT_TRUE(r->consumed_remnants.empty());
  EXPECT_FALSE(r->inventory_reserved);
  EXPECT_EQ(r->adapter_diagnostics, AdapterDiagnostics{});
  // The default policy is the certified one, not budget_only, so an absent certificate does not
  // mean that the search was told to use up its budget.
  EXPECT_EQ(r->optimality.policy, OptimalityPolicy::certified_primary_objective);
  EXPECT_EQ(r->optimality, NestingOptimalityCertificate{});
  EXPECT_EQ(r->waste_optimization.objective, WasteObjective::minimum_material);
  // A waste goal missing as a whole gets sides of 200, whereas a goal that is present must name
  // both sides, as the table below shows.
  EXPECT_EQ(r->waste_optimization.minimum_reusable_width, 200u);
  EXPECT_EQ(r->waste_optimization.minimum_reusable_height, 200u);
  EXPECT_EQ(r->baseline_reusable_waste, ReusableWasteMetrics{});
  EXPECT_FALSE(r->refined_reusable_waste.largest_reusable_rect_sheet_index.has_value());
  EXPECT_EQ(r->baselines.size(), 1u);
  // Written back with every key, then read back equal.
  const std::string text = write_solve_job_result_json(*r);
  // These are the last two keys of the full text, so the closing brace is part of the match.
  EXPECT_NE(text.find(R"("consumed_remnants":[],"inventory_reserved":false})"), std::string::npos);
  EXPECT_NE(text.find(R"(,"external_oracle_evidence":[],"optimality":{"full_objective_certified":false,)"), std::string::npos);
  auto back = read_solve_job_result_json(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *r);
}

TEST(SolveJobResult, ReadingTable) {
  using J = SolveJobResult;
  const std::string l = minimal_layout();
  // Six values: diagnostics, evidence, certificate, waste goal and the waste figures of both
  // layouts. They continue the eight values of head8, so the cancelled flag comes fifteenth.
  const std::string defaults7 = R"({},[],{"policy":"budget_only","primary_lower_bound":[false,0,0,0,0],"primary_objective_certified":false,"search_terminated_early":false},[ "minimum_material",1,2],[0,0,0,0,null,0,0,0,0,0,0],[0,0,0,0,null,0,0,0,0,0,0])";
  // Left without its closing bracket, so that a row can end the array here or add further values.
  const std::string head8 = R"(["p","strong",1,[],)" + l + "," + l + ",3,2";
  // Absent and null are different: a field with a default may be missing, but null is refused
  // where the type is not optional. In an array that ends early, fields with defaults are filled
  // in and the error gives the position of the first field without one. Eight values thus report
  // length 14, since the next six have defaults and cancelled, at position 14 counted from 0, does
  // not. Seven values stop at feasible_evaluations, at position 7. Values beyond the seventeenth
  // count as trailing characters.
  check_rows({
      text_row<J>("without refined", job("", "refined"), "missing field `refined`"),
      text_row<J>("refined null", job(R"("refined":null)", "refined"), "invalid type: null, expected struct SolveResultWire"),
      text_row<J>("without cancelled", job("", "cancelled"), "missing field `cancelled`"),
      text_row<J>("first missing key in declaration order", R"({"cancelled":true})", "missing field `project_id`"),
      text_row<J>("waste goal lacking a side", job(R"("waste_optimization":{"objective":"minimum_material","minimum_reusable_width":5})"),
               "missing field `minimum_reusable_height`"),
      text_row<J>("inventory_reserved null", job(R"("inventory_reserved":null)"), "invalid type: null, expected a boolean"),
      text_row<J>("adapter_diagnostics null", job(R"("adapter_diagnostics":null)"),
               "invalid type: null, expected struct AdapterDiagnostics"),
      text_row<J>("optimality null", job(R"("optimality":null)"), "invalid type: null, expected struct NestingOptimalityCertificate"),
      text_row<J>("profile with another case", job(R"("profile":"Quick")", "profile"),
               "unknown variant `Quick`, expected one of `quick`, `standard`, `strong`"),
      text_row<J>("objective with a capital letter",
               job(R"("waste_optimization":{"objective":"Minimum_material","minimum_reusable_width":1,"minimum_reusable_height":2})"),
               "unknown variant `Minimum_material`, expected `minimum_material` or `reusable_remnant`"),
      text_row<J>("a baseline with a wrong header refuses the job result",
               job(R"("baselines":[{"schema_version":1,"project_id":"p","decoder":"d","sheets":[],"metrics":[0,0,0,0,0,0,0,0,0],"validation":[true,[]]}])", "baselines"),
               "unsupported result schema version 1; expected 2"),
      text_row<J>("refined key twice", job(R"("refined":)" + l), "duplicate field `refined`"),
      text_row<J>("unknown key skipped", job(R"("legacy":{"a":[1,2]})"), text_outcome<J>(job())),
      text_row<J>("array of seven values", R"(["p","strong",1,[],)" + l + "," + l + ",3]",
               "invalid length 7, expected struct SolveJobResult with 17 elements"),
      text_row<J>("array of eight values", head8 + "]", "invalid length 14, expected struct SolveJobResult with 17 elements"),
      text_row<J>("array of fourteen values", head8 + "," + defaults7.substr(0, defaults7.rfind(",[0,0,0,0,null")) + "]",
               "invalid length 14, expected struct SolveJobResult with 17 elements"),
      text_row<J>("array of eighteen values", head8 + "," + defaults7 + ",true,[],false,0]", "trailing characters"),
  });
  // An array of fifteen values reads with no remnants and not reserved.
  auto fifteen = read_solve_job_result_json(head8 + "," + defaults7 + ",true]");
  // After cancelled, the two remaining fields have defaults, so an array may stop here: 8 + 6 + 1
  // = 15 values.
  ASSERT_TRUE(fifteen) << fifteen.error().message();
  EXPECT_TRUE(fifteen->cancelled);
  EXPECT_TRUE(fifteen->consumed_remnants.empty());
  EXPECT_FALSE(fifteen->inventory_reserved);
  // This and the next check show that the values came from the array, since the defaults would be
  // the certified policy and 200.
  EXPECT_EQ(fifteen->optimality.policy, OptimalityPolicy::budget_only);
  EXPECT_EQ(fifteen->waste_optimization.minimum_reusable_height, 2u);
  auto seventeen = read_solve_job_result_json(head8 + "," + defaults7 + R"(,true,[["r",4294967295]],true])");
  ASSERT_TRUE(seventeen) << seventeen.error().message();
  // The nested remnant is an array too, and its quantity is the largest one that 32 bits hold.
  EXPECT_EQ(seventeen->consumed_remnants, (std::vector<ConsumedRemnant>{{"r", 4294967295u}}));
  EXPECT_TRUE(seventeen->inventory_reserved);
}

TEST(SolveJobResult, SmallRecordsTable) {
  // A quantity of 4294967295 is read and 4294967296 is refused. A number outside the range is an
  // invalid value, not an invalid type, and the message names the expected width. A plain
  // enumeration value may also be given as an object with one key and null, but it is written back
  // as a simple text. In these two records no field has a default, so a short array reports its
  // own length.
  check_rows({
      text_row<ConsumedRemnant>("largest quantity", R"({"remnant_id":"r","quantity":4294967295})",
                                R"(={"remnant_id":"r","quantity":4294967295})"),
      text_row<ConsumedRemnant>("quantity beyond 32 bits", R"({"remnant_id":"r","quantity":4294967296})",
                                "invalid value: integer `4294967296`, expected u32"),
      text_row<ConsumedRemnant>("negative quantity", R"({"remnant_id":"r","quantity":-2})", "invalid value: integer `-2`, expected u32"),
      text_row<ConsumedRemnant>("array of one value", R"(["r"])", "invalid length 1, expected struct ConsumedRemnant with 2 elements"),
      text_row<WasteOptimization>("objective as a one-key object",
                                  R"({"objective":{"reusable_remnant":null},"minimum_reusable_width":1,"minimum_reusable_height":2})",
                                  R"(={"objective":"reusable_remnant","minimum_reusable_width":1,"minimum_reusable_height":2})"),
      text_row<WasteOptimization>("array of two values", R"(["reusable_remnant",1])",
                                  "invalid length 2, expected struct WasteOptimization with 3 elements"),
      text_row<WasteOptimization>("empty object", "{}", "missing field `objective`"),
  });
}

// The eight required keys without braces, so that a row can add the optional ones after them.
const std::string kWaste8 = R"("reusable_area_score":1,"largest_reusable_rect_area":2,"largest_reusable_rect_width":3,"largest_reusable_rect_height":4,"sheets_with_reusable_area":5,"fragmented_waste_area":6,"minimum_reusable_width":7,"minimum_reusable_height":8)";
// The result for rows that leave the position out: the sheet index is written as null, x and y as
// 0, in their declared places between height and sheet count.
const std::string kWasteW = R"(={"reusable_area_score":1,"largest_reusable_rect_area":2,"largest_reusable_rect_width":3,"largest_reusable_rect_height":4,"largest_reusable_rect_sheet_index":null,"largest_reusable_rect_x":0,"largest_reusable_rect_y":0,"sheets_with_reusable_area":5,"fragmented_waste_area":6,"minimum_reusable_width":7,"minimum_reusable_height":8})";

TEST(ReusableWasteMetrics, ReadingTable) {
  using W = ReusableWasteMetrics;
  // The sheet index is optional and takes null; x may be missing but refuses null. The same three
  // fields, at positions 4 to 6 counted from 0, may be missing from the end of an array, so four
  // values report length 7, where the sheet count is required. Three values stop at the height, at
  // position 3, and ten at the last field, at position 10. The full array uses 9 and 8 for x and
  // y, so that a swap of the two would show.
  check_rows({
      text_row<W>("without position and sheet", "{" + kWaste8 + "}", kWasteW),
      text_row<W>("sheet index null", "{" + kWaste8 + R"(,"largest_reusable_rect_sheet_index":null})", kWasteW),
      text_row<W>("x null refused", "{" + kWaste8 + R"(,"largest_reusable_rect_x":null})", "invalid type: null, expected u64"),
      text_row<W>("without the minimum height", R"({"reusable_area_score":1,"largest_reusable_rect_area":2,"largest_reusable_rect_width":3,"largest_reusable_rect_height":4,"sheets_with_reusable_area":5,"fragmented_waste_area":6,"minimum_reusable_width":7})",
                  "missing field `minimum_reusable_height`"),
      text_row<W>("without the score", R"({"largest_reusable_rect_area":2})", "missing field `reusable_area_score`"),
      text_row<W>("array of eleven values", "[1,2,3,4,0,9,8,5,6,7,8]",
                  R"(={"reusable_area_score":1,"largest_reusable_rect_area":2,"largest_reusable_rect_width":3,"largest_reusable_rect_height":4,"largest_reusable_rect_sheet_index":0,"largest_reusable_rect_x":9,"largest_reusable_rect_y":8,"sheets_with_reusable_area":5,"fragmented_waste_area":6,"minimum_reusable_width":7,"minimum_reusable_height":8})"),
      text_row<W>("array of seven values", "[1,2,3,4,null,0,0]", "invalid length 7, expected struct ReusableWasteMetrics with 11 elements"),
      text_row<W>("array of four values", "[1,2,3,4]", "invalid length 7, expected struct ReusableWasteMetrics with 11 elements"),
      text_row<W>("array of three values", "[1,2,3]", "invalid length 3, expected struct ReusableWasteMetrics with 11 elements"),
      text_row<W>("array of ten values", "[1,2,3,4,null,0,0,5,6,7]", "invalid length 10, expected struct ReusableWasteMetrics with 11 elements"),
      text_row<W>("array of twelve values", "[1,2,3,4,null,0,0,5,6,7,8,9]", "trailing characters"),
  });
}

TEST(AdapterDiagnostics, ReadingTable) {
  using D = AdapterDiagnostics;
  // The text of a default record is what the rows for an empty object, an empty array and an
  // unknown key expect, as every field has a default.
  const std::string zero = platform::to_json_text(AdapterDiagnostics{});
  std::string eighty_five = "[";
  // The sixth value is the flag; each other value is its place counted from 1. A field read from
  // the wrong place would therefore hold a number that gives the shift away.
  for (int i = 0; i < 85; ++i) eighty_five += (i ? "," : "") + std::string(i == 5 ? "true" : std::to_string(i + 1));
  eighty_five += "]";
  // The type of a refused number depends on how it is written: -1 is an integer outside the range,
  // while 1.0 is a floating point number even though it is whole. 18446744073709551616 is 2^64,
  // one more than 64 bits hold, so it is treated as floating point and the message shows it
  // rounded. A repeated key is an error, not a case of the last one winning. The last row cuts off
  // the closing bracket and adds an eighty-sixth value.
  check_rows({
      text_row<D>("empty object", "{}", "=" + zero),
      text_row<D>("empty array", "[]", "=" + zero),
      text_row<D>("unknown key", R"({"retired_counter":[1,{}]})", "=" + zero),
      text_row<D>("counter twice", R"({"native_knapsack_calls":1,"native_knapsack_calls":2})", "duplicate field `native_knapsack_calls`"),
      text_row<D>("flag as a number", R"({"native_geometry_enabled":1})", "invalid type: integer `1`, expected a boolean"),
      text_row<D>("counter null", R"({"fallback_edges":null})", "invalid type: null, expected u64"),
      text_row<D>("counter negative", R"({"fallback_edges":-1})", "invalid value: integer `-1`, expected u64"),
      text_row<D>("counter with a fraction", R"({"fallback_edges":1.0})", "invalid type: floating point `1.0`, expected u64"),
      text_row<D>("counter as a text", R"({"fallback_edges":"1"})", "invalid type: string \"1\", expected u64"),
      text_row<D>("counter beyond 64 bits", R"({"fallback_edges":18446744073709551616})",
                  "invalid type: floating point `18446744073709552000.0`, expected u64"),
      text_row<D>("null in place of the record", "null", "invalid type: null, expected struct AdapterDiagnostics"),
      text_row<D>("array of eighty-six values", eighty_five.substr(0, eighty_five.size() - 1) + ",0]", "trailing characters"),
  });
  // The array may stop after any field because each has a default. The first six are set here and
  // the seventh, native_geometry_candidates, stays 0.
  auto six = read_adapter_diagnostics_json("[1,2,3,4,5,true]");
  ASSERT_TRUE(six);
  EXPECT_EQ(six->native_source_constructions, 1u);
  EXPECT_EQ(six->native_duplicate_subproblems_skipped, 5u);
  EXPECT_TRUE(six->native_geometry_enabled);
  EXPECT_EQ(six->native_geometry_candidates, 0u);
  auto all = read_adapter_diagnostics_json(eighty_five);
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_EQ(all->native_source_constructions, 1u);
  // The seventh value shows that counting goes on correctly behind the flag, and the last one that
  // no field in between was skipped.
  EXPECT_EQ(all->native_geometry_candidates, 7u);
  EXPECT_EQ(all->primary_objective_certificates, 85u);
  auto max = read_adapter_diagnostics_json(R"({"native_work_limit":18446744073709551615})");
  ASSERT_TRUE(max);
  // The largest accepted value, one below the number refused in the table.
  EXPECT_EQ(max->native_work_limit, 18446744073709551615u);
  // Written with every key in declaration order: the object form of the same values reads equal.
  auto again = read_adapter_diagnostics_json(platform::to_json_text(*all));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *all);
}

TEST(ExternalOracleEvidence, ReadingTable) {
  using Evidence = std::vector<ExternalOracleEvidence>;
  // The keys without a default, again without braces, so that rows can add a proof.
  const std::string four = R"("oracle":"treepacker","kind":"tree_packer","imported_candidates":2,"rejected_candidates":1)";
  const std::string w = R"(=[{"oracle":"treepacker","kind":"tree_packer","imported_candidates":2,"rejected_candidates":1,"proof":null,"error":null}])";
  // In an object, proof and error may be missing and read as null; in an array both places must be
  // filled, so four values report length 4 and five report length 5. The proof itself is more
  // lenient: an array with just a status reads, and its two bounds become null. The oracle name is
  // free text while the kind is a fixed set, so "treepacker" is fine as a name and refused as a
  // kind. A failed call is an ordinary entry with an error text and zero counts.
  check_rows({
      text_row<Evidence>("four keys", "[{" + four + "}]", w),
      text_row<Evidence>("proof null", "[{" + four + R"(,"proof":null}])", w),
      text_row<Evidence>("array of four values", R"([["treepacker","tree_packer",2,1]])",
                         "invalid length 4, expected struct ExternalOracleEvidence with 6 elements"),
      text_row<Evidence>("array of five values", R"([["treepacker","tree_packer",2,1,null]])",
                         "invalid length 5, expected struct ExternalOracleEvidence with 6 elements"),
      text_row<Evidence>("array of six values", R"([["treepacker","tree_packer",2,1,null,null]])", w),
      text_row<Evidence>("array of seven values", R"([["treepacker","tree_packer",2,1,null,null,0]])", "trailing characters"),
      text_row<Evidence>("oracle name as kind", R"([{"oracle":"treepacker","kind":"treepacker","imported_candidates":0,"rejected_candidates":0}])",
                         "unknown variant `treepacker`, expected `tree_packer` or `cp_sat_no_overlap2d`"),
      text_row<Evidence>("proof with status only", "[{" + four + R"(,"proof":{"status":"feasible"}}])",
                         R"(=[{"oracle":"treepacker","kind":"tree_packer","imported_candidates":2,"rejected_candidates":1,"proof":{"status":"feasible","lower_bound_sheets":null,"best_bound_cost_micros":null},"error":null}])"),
      text_row<Evidence>("proof as an array of one value", "[{" + four + R"(,"proof":["ok"]}])",
                         R"(=[{"oracle":"treepacker","kind":"tree_packer","imported_candidates":2,"rejected_candidates":1,"proof":{"status":"ok","lower_bound_sheets":null,"best_bound_cost_micros":null},"error":null}])"),
      text_row<Evidence>("proof without status", "[{" + four + R"(,"proof":{}}])", "missing field `status`"),
      text_row<Evidence>("proof of the wrong kind", "[{" + four + R"(,"proof":3}])", "invalid type: integer `3`, expected struct ExternalProof"),
      text_row<Evidence>("failed call", R"([{"oracle":"cp_sat_no_overlap_2d","kind":"cp_sat_no_overlap2d","imported_candidates":0,"rejected_candidates":0,"proof":null,"error":"oracle exceeded the 5000 ms protocol limit"}])",
                         R"(=[{"oracle":"cp_sat_no_overlap_2d","kind":"cp_sat_no_overlap2d","imported_candidates":0,"rejected_candidates":0,"proof":null,"error":"oracle exceeded the 5000 ms protocol limit"}])"),
      text_row<Evidence>("missing kind", R"([{"oracle":"treepacker","imported_candidates":0,"rejected_candidates":0}])", "missing field `kind`"),
      text_row<Evidence>("empty list", "[]", "=[]"),
      text_row<Evidence>("object in place of the list", "{}", "invalid type: map, expected a sequence"),
  });
}

TEST(NestingOptimalityCertificate, ReadingTable) {
  using C = NestingOptimalityCertificate;
  // A complete lower bound with a different number in each field, so that mixed-up fields would
  // show in the text written back.
  const std::string lb = R"({"certifiable":true,"required_part_area":1,"material_cost_micros":2,"used_sheet_count":3,"cost_granularity_micros":4})";
  // An object may leave out full_objective_certified and first_certified_adapter_evaluation, which
  // become false and null; an array needs all six values, so five are refused. With several
  // required keys missing, the first in declaration order is named: here policy, since the field
  // before it has a default. A bad value is reported while it is being read, before missing keys
  // are looked for, so the last row names the unknown policy although other keys are absent. The
  // lower bound has no defaults, in either form.
  check_rows({
      text_row<C>("four required keys", R"({"policy":"budget_only","primary_lower_bound":)" + lb +
                                            R"(,"primary_objective_certified":true,"search_terminated_early":false})",
                  R"(={"full_objective_certified":false,"policy":"budget_only","primary_lower_bound":{"certifiable":true,"required_part_area":1,"material_cost_micros":2,"used_sheet_count":3,"cost_granularity_micros":4},"primary_objective_certified":true,"search_terminated_early":false,"first_certified_adapter_evaluation":null})"),
      text_row<C>("missing keys in precedence order", R"({"primary_objective_certified":true})", "missing field `policy`"),
      text_row<C>("lower bound without granularity",
                  R"({"policy":"budget_only","primary_lower_bound":{"certifiable":true,"required_part_area":1,"material_cost_micros":2,"used_sheet_count":3},"primary_objective_certified":true,"search_terminated_early":false})",
                  "missing field `cost_granularity_micros`"),
      text_row<C>("array without the evaluation", R"([false,"budget_only",[true,1,2,3,4],true,false])",
                  "invalid length 5, expected struct NestingOptimalityCertificate with 6 elements"),
      text_row<C>("short lower bound array", R"([false,"budget_only",[true,1,2,3],true,false,null])",
                  "invalid length 4, expected struct PrimaryObjectiveLowerBound with 5 elements"),
      text_row<C>("unknown policy", R"({"policy":"always"})",
                  "unknown variant `always`, expected `budget_only` or `certified_primary_objective`"),
  });
}

}  // namespace
}  // namespace model_test

namespace model_test {
namespace {

TEST(SolveJobResult, ConsumedRemnantsOfTheRefinedLayout) {
  nesting_core::SolveResultWire layout;
  // "-" stands for a sheet without a remnant, as the empty text is itself an id to be counted.
  for (const char* remnant : {"rem-b", "", "rem-a", "rem-b", "-", "rem-B"}) {
    nesting_core::SheetLayout s;
    s.sheet_index = layout.sheets.size();
    if (std::string(remnant) != "-") s.source_remnant_id = remnant;
    layout.sheets.push_back(s);
  }
  // Sheets of the same remnant are added up and the list is ordered by id, byte by byte: the empty
  // id comes first and the capital B before the small letters. Six sheets, less the one without a
  // remnant, give 1 + 1 + 1 + 2 = 5.
  EXPECT_EQ(nesting_core::consumed_remnants_of(layout),
            (std::vector<nesting_core::ConsumedRemnant>{{"", 1}, {"rem-B", 1}, {"rem-a", 1}, {"rem-b", 2}}));
  // A layout without sheets gives an empty list, not an error.
  EXPECT_TRUE(nesting_core::consumed_remnants_of(nesting_core::SolveResultWire{}).empty());
}

}  // namespace
}  // namespace model_test
