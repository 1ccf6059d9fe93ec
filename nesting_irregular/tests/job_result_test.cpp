// The TreePacker run record and the polygon job result (read from text only), the golden job
// result and order files, round trips through both writers, and the positions of stored-row
// errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.hpp"

namespace irregular_test {
namespace {

using namespace nesting_irregular;

// Replaces the first occurrence of `from` in a copy of `text`. A `from` that does not occur is
// reported through a non-fatal EXPECT and the text comes back unchanged, so the caller's remaining
// rows still run. An empty `to` cuts a member out, and "{" as `from` hits the outermost brace,
// which puts a new member at the front of the object.
std::string with_defaults(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Calls give equal layouts apart from `decoder`, so the tests can compare read results with a
// fresh sample. The figures need not agree with one another, as nothing here validates them; the
// values are picked for what they ask of the writers and readers.
IrregularSolveResult sample_layout(std::string decoder) {
  IrregularSolveResult r;
  r.project_id = "order-7";
  r.decoder = std::move(decoder);
  IrregularSheetLayout sheet;
  sheet.sheet_index = 0;
  sheet.stock_instance_index = 1;
  sheet.stock_type_id = "S1";
  sheet.material_id = "steel";
  sheet.width = 1200;
  sheet.height = 800;
  // The label holds quotes that must be escaped in the text, and the x offset is negative. The
  // second placement has no label, which covers the optional member's other state.
  sheet.placements.push_back({"bracket#1", "bracket", 0, 2, {-40, 125}, "customer \"A\""});
  sheet.placements.push_back({"bracket#2", "bracket", 0, 0, {300, 0}, std::nullopt});
  r.sheets.push_back(sheet);
  r.unplaced_part_ids = {"plate#1"};
  // In member order: 3 copies requested, 2 placed, 1 sheet used. The doubled areas start out
  // consistent: 2 * 1200 * 800 = 1920000 purchased, less 45000 placed, leaves 1875000 waste, and
  // 45000 / 1920000 is 23437 parts per million, rounded down. The next line then replaces the
  // purchased area alone.
  r.metrics = {3, 2, 1, 1920000, 45000, 1875000, 250000, 23437, 880, 2};
  r.metrics.purchased_area_twice = u128{1} << 70;  // beyond 64 bits on purpose
  r.validation = {false, {"part instance plate#1 is reported as unplaced"}};
  return r;
}

// Holds one sheet with its optional members set and one with them empty, so both forms go through
// the writers. The default-constructed analysis used elsewhere in these tests covers the empty
// lists.
IrregularPackingAnalysis sample_analysis() {
  IrregularPackingAnalysis a;
  a.sheets.push_back({0, "S1", BoundingBox{-40, 0, 500, 300}, 2, 23437, std::string("bracket#1")});
  a.sheets.push_back({1, "S1", std::nullopt, 0, 0, std::nullopt});
  a.parts.push_back({"bracket#1", 0, 0, 2, {-40, 125, 160, 300}});
  a.contacts.push_back({"bracket#1", "bracket#2", 0, 4, 120});
  a.weak_sheet_indices = {1};
  a.waste.reusable_area_score_twice = u128{12};
  // 2^65 + 1 is 36893488147419103233. It does not fit in 64 bits, and its lowest bit would be lost
  // in a double, which keeps 53 significant bits, so only an exact 128-bit path brings it back
  // unchanged.
  a.waste.largest_reusable_rect_area_twice = (u128{1} << 65) + 1;
  a.waste.largest_reusable_rect_area_upper_bound_twice = (u128{1} << 65) + 1;
  a.waste.largest_reusable_rect_certified = true;
  a.waste.largest_reusable_rect_width = 700;
  a.waste.largest_reusable_rect_height = 500;
  a.waste.largest_reusable_rect_sheet_index = 0;
  a.waste.largest_reusable_rect_x = -15;
  a.waste.largest_reusable_rect_y = 300;
  a.waste.sheets_with_reusable_area = 1;
  a.waste.fragmented_waste_area_twice = 300;
  a.waste.occupied_extent_area_twice = 324000;
  a.waste.minimum_reusable_width = 100;
  a.waste.minimum_reusable_height = 50;
  return a;
}

// The value that the golden file job_result.json records. A change to any member here, or in the
// two sample functions it calls, changes the written text, and the golden test then fails until
// the file matches again.
IrregularSolveJobResult sample_job_result() {
  IrregularSolveJobResult j;
  j.project_id = "order-7";
  j.profile = SolveProfile::standard;
  // 2^53 - 1, the end of the range in which a double holds each integer exactly.
  j.seed = 9007199254740991;
  j.baseline = sample_layout("irregular_contact_v1");
  j.refined = sample_layout("refined_standard+irregular_contact_v1");
  // Makes the two layouts differ in a list as well as in the decoder name, so a reader or writer
  // that mixed up baseline and refined would fail the equality checks.
  j.refined.unplaced_part_ids.clear();
  j.baseline_analysis = sample_analysis();
  j.refined_analysis = IrregularPackingAnalysis{};
  // The last counter is 2^64 - 1, the largest unsigned 64-bit value; reading it through a signed
  // or floating type would change it.
  j.baseline_diagnostics = {2, 1, 40, 31, 5, 88, 12, 30, 7, 3, 9, 1, 2, 1000, 2000, 3000, 18446744073709551615u};
  j.refined_diagnostics = {3, 1, 41, 32, 6, 89, 13, 31, 8, 4, 10, 0, 0, 0, 0, 0, 0};
  j.candidate_states = 17;
  j.local_search_evaluations = 960;
  j.refined_runtime_ms = 1234;
  // The run is filled in out of member order and copied into the optional below, so assignments to
  // `run` after that copy would not reach the job result.
  IrregularTreePackerRun run;
  run.time_limit_reached = true;
  run.objective = "bin-packing";
  run.integer_grid_guard_units = 2;
  run.requested_time_limit_ms = 29001;
  run.result = sample_layout("treepacker_irregular");
  run.analysis = sample_analysis();
  run.runtime_ms = 30017;
  run.time_limit_seconds = 30;
  run.snapped_coordinate_count = 18446744073709551615u;
  run.maximum_snap_delta_microunits = 500001;
  j.tree_packer = run;
  j.tree_packer_error = std::nullopt;
  j.search_status = IrregularSearchStatus::certified_primary_and_waste;
  j.search_diagnostics.native_geometry_enabled = true;
  j.search_diagnostics.native_direction_mask = 4294967295u;
  j.search_diagnostics.decode_requests = 960;
  j.search_diagnostics.collision_ns = 123456789012;
  j.search_diagnostics.wall_time_budget_ms = 30000;
  j.search_diagnostics.external_seed_used = true;
  j.cancelled = false;
  return j;
}

// Writing is checked before reading, so a changed format stops at the first assertion with the
// written text in the message. Reading is then checked by value, and writing the read value again
// shows that nothing was lost on the way.
TEST(IrregularJobResult, GoldenFileRewritesByteForByte) {
  const std::string golden = read_data_file("job_result.json");
  const std::string expected = write_irregular_solve_job_result_json(sample_job_result());
  // The file ends with a newline that the writer does not emit, hence the one added here and in
  // the last check.
  ASSERT_EQ(expected + "\n", golden) << "written:\n" << expected;
  auto read = read_irregular_solve_job_result_json(golden);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, sample_job_result());
  EXPECT_EQ(write_irregular_solve_job_result_json(*read) + "\n", golden);
}

// A large layout held as the baseline and in the result is written once and copied: the text
// is the one both layouts written in full give, and reads back.
TEST(IrregularJobResult, ALargeLayoutHeldTwiceWritesTheSameText) {
  IrregularSolveJobResult j = sample_job_result();
  // Numbering starts at plate#2 because the sample layout already lists plate#1; the loop ends
  // with plate#301. Placements need no distinct ids, as the layout is only written and read here,
  // so one placement is repeated.
  for (int i = 0; i < 300; ++i) {
    j.baseline.unplaced_part_ids.push_back("plate#" + std::to_string(i + 2));
    j.baseline.validation.errors.push_back("part instance plate#" + std::to_string(i + 2) + " is reported as unplaced");
    j.baseline.sheets[0].placements.push_back(j.baseline.sheets[0].placements[1]);
  }
  // The assignment below overwrites the refined decoder name, so it is kept and put back. The two
  // layouts then agree in everything but that name, and a copied text that carried the baseline's
  // name along would differ from the one written in full.
  const std::string decoder = j.refined.decoder;
  j.refined = j.baseline;
  j.refined.decoder = decoder;
  const std::string text = write_irregular_solve_job_result_json(j);
  EXPECT_EQ(text, platform::to_json_text(j));  // written without copying
  // The appending overload must leave what the string already holds. The one byte in front also
  // shifts the positions in the buffer, so a copy of the layout taken at offsets counted from an
  // empty string would come out wrong.
  std::string appended = "x";
  write_irregular_solve_job_result_json(appended, j);
  EXPECT_EQ(appended, "x" + text);
  auto back = read_irregular_solve_job_result_json(text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, j);
}

// Each row gives a name, an input and the expected outcome: text after "=" is what the accepted
// value is written as, anything else is the error message without its position. The inputs are
// built from pieces so that a row shows only the member it is about.
TEST(IrregularJobResult, Members) {
  const std::string full = write_irregular_solve_job_result_json(sample_job_result());
  const std::string layout = platform::to_json_text(sample_layout("d"));
  const std::string analysis = platform::to_json_text(IrregularPackingAnalysis{});
  const std::string diagnostics = platform::to_json_text(IrregularDecodeDiagnostics{});
  // Twelve of the seventeen members, namely those that have no default. Leaving out one of them is
  // an error, while the other five are filled in.
  const std::string required = R"({"project_id":"p","profile":"quick","seed":5,"baseline":)" + layout +
                               R"(,"refined":)" + layout + R"(,"baseline_analysis":)" + analysis +
                               R"(,"refined_analysis":)" + analysis + R"(,"baseline_diagnostics":)" + diagnostics +
                               R"(,"refined_diagnostics":)" + diagnostics +
                               R"(,"candidate_states":1,"local_search_evaluations":2,"cancelled":true})";
  // The writer emits the filled-in members too, in declaration order, and `cancelled` is last.
  // That is why they are inserted in front of it and not appended.
  const std::string required_out =
      "=" + with_defaults(required, R"(,"cancelled":true})",
                          R"(,"refined_runtime_ms":0,"tree_packer":null,"tree_packer_error":null,"search_status":"best_known","search_diagnostics":)" +
                              platform::to_json_text(IrregularSearchDiagnostics{}) + R"(,"cancelled":true})");
  // Edits a fresh copy of `required`, so rows do not affect one another. `from` has to occur in
  // it: on a miss, find gives npos and std::string::replace throws std::out_of_range, which ends
  // the whole test.
  const auto swap = [&](const std::string& from, const std::string& to) {
    std::string s = required;
    return s.replace(s.find(from), from.size(), to);
  };
  // In the array form, the reported length is the index of the first missing element that has no
  // default. Eleven elements leave indexes 11 to 15 to their defaults and fail at `cancelled`, so
  // the message says 16; three elements fail at once at `baseline`, index 3. The row without seed
  // and flag cuts the seed at an offset found in `required`; that offset still holds because the
  // flag removed first lies behind it.
  check_rows<IrregularSolveJobResult>({
      {"every member", full, "=" + full, "-"},
      {"members in another order",
       R"({"cancelled":true,"local_search_evaluations":2,"candidate_states":1,"refined_diagnostics":)" + diagnostics +
           R"(,"baseline_diagnostics":)" + diagnostics + R"(,"refined_analysis":)" + analysis +
           R"(,"baseline_analysis":)" + analysis + R"(,"refined":)" + layout + R"(,"baseline":)" + layout +
           R"(,"seed":5,"profile":"quick","project_id":"p","unknown":[{"nested":[[]]}]})",
       required_out, "-"},
      {"the five defaulted and optional members missing", required, required_out, "-"},
      {"null refined layout", swap(R"(,"refined":)" + layout, R"(,"refined":null)"),
       "invalid type: null, expected struct IrregularSolveResult", "-"},
      {"null run", swap(R"(,"cancelled")", R"(,"tree_packer":null,"cancelled")"), required_out, "-"},
      {"null run error", swap(R"(,"cancelled")", R"(,"tree_packer_error":null,"cancelled")"), required_out, "-"},
      {"no cancelled flag", swap(R"(,"cancelled":true)", ""), "missing field `cancelled`", "-"},
      {"neither seed nor cancelled flag", swap(R"(,"cancelled":true)", "").replace(required.find(R"("seed":5,)"), 9, ""),
       "missing field `seed`", "-"},
      {"certified status", swap(R"(,"cancelled")", R"(,"search_status":"certified_primary_and_waste","cancelled")"),
       with_defaults(required_out, R"("best_known")", R"("certified_primary_and_waste")"), "-"},
      {"unknown status", swap(R"(,"cancelled")", R"(,"search_status":"certified","cancelled")"),
       "unknown variant `certified`, expected `best_known` or `certified_primary_and_waste`", "-"},
      {"profile in capitals", swap(R"("quick")", R"("Quick")"),
       "unknown variant `Quick`, expected one of `quick`, `standard`, `strong`", "-"},
      {"profile as a one-key object", swap(R"("quick")", R"({"quick":null})"), required_out, "-"},
      {"whitespace after the document", required + " \n\t", required_out, "-"},
      {"a second document after it", required + "{}", "trailing characters", "-"},
      {"seed twice", swap(R"("seed":5)", R"("seed":5,"seed":6)"), "duplicate field `seed`", "-"},
      {"negative seed", swap(R"("seed":5)", R"("seed":-5)"), "invalid value: integer `-5`, expected u64", "-"},
      {"array form of eleven",
       R"(["p","quick",5,)" + layout + "," + layout + "," + analysis + "," + analysis + "," + diagnostics + "," +
           diagnostics + ",1,2]",
       "invalid length 16, expected struct IrregularSolveJobResult with 17 elements", "-"},
      {"array form of seventeen",
       R"(["p","quick",5,)" + layout + "," + layout + "," + analysis + "," + analysis + "," + diagnostics + "," +
           diagnostics + ",1,2,0,null,null,\"best_known\"," + platform::to_json_text(IrregularSearchDiagnostics{}) + ",true]",
       required_out, "-"},
      {"array form of three", R"(["p","quick",5])",
       "invalid length 3, expected struct IrregularSolveJobResult with 17 elements", "-"},
      {"empty text", "", "EOF while parsing a value", "-"},
  });
}

// The run is read as an optional, so a bare null is a valid document that means no run. The same
// reader must still tell null from texts that merely begin like it.
TEST(IrregularTreePackerRun, Members) {
  const std::string layout = platform::to_json_text(sample_layout("treepacker_irregular"));
  const std::string analysis = platform::to_json_text(IrregularPackingAnalysis{});
  const std::string required = R"({"result":)" + layout + R"(,"analysis":)" + analysis +
                               R"(,"runtime_ms":7,"time_limit_seconds":0,"snapped_coordinate_count":3,"maximum_snap_delta_microunits":9})";
  // The four defaulted members come first in declaration order, so the expected text is their
  // defaults followed by `required` without its opening brace.
  const std::string out = R"(={"time_limit_reached":false,"objective":"","integer_grid_guard_units":0,"requested_time_limit_ms":0,)" +
                          required.substr(1);
  // The empty array reports length 4, not 0: the first four elements have defaults, and `result`
  // at index 4 is the first that must be present. With both `result` and `runtime_ms` missing, the
  // one declared first is named.
  check_rows<std::optional<IrregularTreePackerRun>>({
      {"null is no run", " null", "=null", "-"},
      {"the six required members", required, out, "-"},
      {"neither result nor runtime", with_defaults(with_defaults(required, R"("result":)" + layout + ",", ""), R"("runtime_ms":7,)", ""),
       "missing field `result`", "-"},
      {"no snap delta", with_defaults(required, R"(,"maximum_snap_delta_microunits":9)", ""),
       "missing field `maximum_snap_delta_microunits`", "-"},
      {"empty array", "[]", "invalid length 4, expected struct IrregularTreePackerRun with 10 elements", "-"},
      {"array form of five", R"([true,"o",2,5,)" + layout + "]",
       "invalid length 5, expected struct IrregularTreePackerRun with 10 elements", "-"},
      {"array form of ten", R"([false,"",0,0,)" + layout + "," + analysis + ",7,0,3,9]", out, "-"},
      {"null objective", with_defaults(required, "{", R"({"objective":null,)"), "invalid type: null, expected a string", "-"},
      {"flag as a number", with_defaults(required, "{", R"({"time_limit_reached":1,)"),
       "invalid type: integer `1`, expected a boolean", "-"},
      {"negative snap count", with_defaults(required, R"("snapped_coordinate_count":3)", R"("snapped_coordinate_count":-3)"),
       "invalid value: integer `-3`, expected usize", "-"},
      {"largest snap count", with_defaults(required, R"("snapped_coordinate_count":3)", R"("snapped_coordinate_count":18446744073709551615)"),
       with_defaults(out, R"("snapped_coordinate_count":3)", R"("snapped_coordinate_count":18446744073709551615)"), "-"},
      {"unknown member", with_defaults(required, "{", R"({"stdout":"...",)"), out, "-"},
      {"misspelt null", "nul", "EOF while parsing a value", "-"},
      {"misspelt null in the middle", "nulx", "expected ident", "-"},
  });
}

// Takes the same records through the direct text writer and through the JSON value tree. The two
// order their keys differently, so the comparisons are made on the values read back and, for the
// tree, on fragments of its sorted text.
TEST(IrregularRecords, RoundTripsThroughBothWriters) {
  const IrregularSolveJobResult job = sample_job_result();
  // Layout: text and value.
  auto layout_text = read_irregular_solve_result_json(platform::to_json_text(job.baseline));
  ASSERT_TRUE(layout_text) << layout_text.error().message();
  EXPECT_EQ(*layout_text, job.baseline);
  auto layout_value = read_irregular_solve_result_value(irregular_solve_result_to_json_value(job.baseline));
  ASSERT_TRUE(layout_value) << layout_value.error().message();
  EXPECT_EQ(*layout_value, job.baseline);
  // A value written as text lists its keys sorted, and the text reader reads it back.
  const std::string sorted = platform::json_value_text(irregular_solve_result_to_json_value(job.baseline));
  // rfind with start position 0 can match only at the beginning, which makes this a prefix check.
  EXPECT_EQ(sorted.rfind(R"({"decoder":)", 0), 0u) << sorted;
  // Areas are quoted because they can exceed 64 bits; 1180591620717411303424 is the 2^70 set in
  // the sample. Lengths, costs and counts stay plain numbers.
  EXPECT_NE(sorted.find(R"("metrics":{"estimated_contour_length":880,"material_cost_micros":250000,"pierce_count":2,)"
                        R"("placed_part_area_twice":"45000","placed_part_count":2,"purchased_area_twice":"1180591620717411303424",)"),
            std::string::npos)
      << sorted;
  auto sorted_back = read_irregular_solve_result_json(sorted);
  ASSERT_TRUE(sorted_back) << sorted_back.error().message();
  EXPECT_EQ(*sorted_back, job.baseline);
  // The TreePacker run as a value: its analysis in sorted key order, areas still texts.
  const std::string run_value = platform::json_value_text(irregular_tree_packer_run_to_json_value(*job.tree_packer));
  EXPECT_NE(run_value.find(R"("analysis":{"contacts":[{"left_part_instance_id":"bracket#1","projected_contact_length":120,)"
                           R"("right_part_instance_id":"bracket#2","separation":4,"sheet_index":0}],"parts":[{"bounds":{"max_x":160,"max_y":300,"min_x":-40,"min_y":125},)"),
            std::string::npos)
      << run_value;
  EXPECT_NE(run_value.find(R"("waste":{"fragmented_waste_area_twice":"300","largest_reusable_rect_area_twice":"36893488147419103233",)"),
            std::string::npos);
  auto run_back = read_irregular_tree_packer_run_json(run_value);
  // The reader returns a result that holds an optional: the first test asks whether the text was
  // read, the second whether it held a run. The message repeats the distinction, because error()
  // may only be asked for when reading failed.
  ASSERT_TRUE(run_back && *run_back) << (run_back ? "no run" : run_back.error().message());
  EXPECT_EQ(**run_back, *job.tree_packer);
  // The analysis as a value: sheet entries with their null members kept.
  const std::string analysis_value = platform::json_value_text(irregular_packing_analysis_to_json_value(job.baseline_analysis));
  EXPECT_NE(analysis_value.find(R"({"occupied_bounds":null,"opener_part_instance_id":null,"placed_part_count":0,"sheet_index":1,)"),
            std::string::npos)
      << analysis_value;
  auto analysis_back = read_irregular_packing_analysis_json(analysis_value);
  ASSERT_TRUE(analysis_back);
  EXPECT_EQ(*analysis_back, job.baseline_analysis);
  // Members written inside an enclosing object by name.
  std::string out;
  // The writer puts its output into `out`, and the two field functions supply only a name and a
  // value, so the enclosing object has to be opened before them and closed after them. Comparing
  // with the separately written texts shows that nesting changes no byte.
  platform::JsonWriter w(out);
  w.begin_object();
  write_irregular_solve_result_json_field(w, "result", job.refined);
  write_irregular_packing_analysis(w, "analysis", job.refined_analysis);
  w.end_object();
  EXPECT_EQ(out, R"({"result":)" + platform::to_json_text(job.refined) + R"(,"analysis":)" +
                     platform::to_json_text(job.refined_analysis) + "}");
}

TEST(IrregularJobResult, StoredRowErrorsCarryTheirColumn) {
  // The row is written on a single line, so a column is a byte offset plus one and can be computed
  // from string sizes.
  const std::string row = write_irregular_solve_job_result_json(sample_job_result());
  // A missing member is reported at the closing brace, the row's last byte.
  std::string without_cancelled = row;
  // 18 is the length of the text searched for, leading comma included. The closing brace stays as
  // the last byte, so its column equals the size of the shortened row.
  without_cancelled.replace(without_cancelled.find(R"(,"cancelled":false)"), 18, "");
  auto missing = read_irregular_solve_job_result_json(without_cancelled);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "missing field `cancelled` at line 1 column " + std::to_string(without_cancelled.size()));
  // A second document: at its first byte.
  auto trailing = read_irregular_solve_job_result_json(row + "{}");
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().message(), "trailing characters at line 1 column " + std::to_string(row.size() + 1));
  // A fault deep inside: at the end of the faulty value, counted on its own line.
  std::string bad_area = row;
  const std::string area = R"("fragmented_waste_area_twice":"300")";
  const auto at = bad_area.find(area);
  bad_area.replace(at, area.size(), R"("fragmented_waste_area_twice":"3x0")");
  bad_area.insert(0, "\n\n");
  auto digit = read_irregular_solve_job_result_json(bad_area);
  ASSERT_FALSE(digit);
  // `at` counts from zero, so adding the member's length gives the one-based column of its last
  // byte, the closing quote of the faulty value.
  EXPECT_EQ(digit.error().message(),
            "invalid digit found in string at line 3 column " + std::to_string(at + area.size()));
}

}  // namespace
}  // namespace irregular_test
