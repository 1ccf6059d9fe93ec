// The command layer's replies: golden texts of the reply records, lists, null and error outcomes.
#include <gtest/gtest.h>

#include <string>

#include "nesting_service/wire/replies.hpp"
#include "nesting_service/wire/result_records.hpp"
#include "platform/json.hpp"

namespace wire = nesting_service::wire;

namespace {

template <class T>
wire::Outcome<T> ok(T value) {
  return wire::Outcome<T>(std::move(value));
}
template <class T>
wire::Outcome<T> failed(std::string text) {
  return wire::Outcome<T>(std::unexpect, std::move(text));
}

wire::JobSnapshot snapshot() {
  wire::JobSnapshot s;
  s.id = "selected-1";
  s.project_id = "p";
  s.submitted_at_ms = 10;
  return s;
}

constexpr const char* kSnapshot =
    R"({"id":"selected-1","project_id":"p","status":"queued","profile":"quick","seed":0,"waste_optimization":)"
    R"({"objective":"minimum_material","minimum_reusable_width":200,"minimum_reusable_height":200},"remnant_ids":[],)"
    R"("submitted_at_ms":10,"started_at_ms":null,"finished_at_ms":null,"decoder_evaluations":0,)"
    R"("feasible_evaluations":0,"result_available":false,"error":null,"remark":null})";

TEST(Replies, ErrorTextsPassUnchanged) {
  const std::string text = "result is not available for job job-1-1";
  EXPECT_EQ(wire::respond_job(failed<wire::JobSnapshot>(text)).error(), text);
  EXPECT_EQ(wire::respond_rectangle_job_result(failed<wire::SolveJobResult>("Result is not ready")).error(),
            "Result is not ready");
  EXPECT_EQ(wire::respond_run_context(failed<std::optional<wire::RunContext>>("database error: x")).error(),
            "database error: x");
}

TEST(Replies, JobsAndLists) {
  EXPECT_EQ(*wire::respond_job(ok(snapshot())), kSnapshot);
  EXPECT_EQ(*wire::respond_jobs(ok(std::vector<wire::JobSnapshot>{})), "[]");
  EXPECT_EQ(*wire::respond_jobs(ok(std::vector<wire::JobSnapshot>{snapshot(), snapshot()})),
            std::string("[") + kSnapshot + "," + kSnapshot + "]");
  EXPECT_EQ(*wire::respond_remnants(ok(std::vector<wire::Remnant>{})), "[]");
}

TEST(Replies, RunContextIsNullWithoutInputAndSortedWithIt) {
  EXPECT_EQ(*wire::respond_run_context(ok(std::optional<wire::RunContext>())), "null");
  wire::RunContext c;
  c.family = wire::ProjectFamily::rectangles;
  c.project = *platform::parse_json_value(
      R"({"schema_version":2,"problem_family":"sheet_2d","geometry_mode":"rectangular","id":"p","unit":"mm"})");
  c.algorithm = "refined";
  c.time_limit_seconds = 0;
  EXPECT_EQ(*wire::respond_run_context(ok(std::optional<wire::RunContext>(c))),
            R"({"family":"rectangles","project":{"geometry_mode":"rectangular","id":"p","problem_family":"sheet_2d",)"
            R"("schema_version":2,"unit":"mm"},"algorithm":"refined","time_limit_seconds":0})");
}

TEST(Replies, RectangleProjectAlwaysCarriesTheConstantHeader) {
  wire::NestingProjectWire p;
  p.id = "p";
  p.stock.push_back({"s1", std::nullopt, 100, 50, std::nullopt, 0, {}, wire::GrainDirection::none, std::nullopt});
  p.stock.push_back({"s2", "oak", 100, 50, 0, 7, {1, 2, 3, 4}, wire::GrainDirection::along_width, "r1"});
  EXPECT_EQ(*wire::respond_project(ok(p)),
            R"({"schema_version":2,"problem_family":"sheet_2d","geometry_mode":"rectangular","id":"p","unit":"mm",)"
            R"("kerf":0,"machine":{"require_guillotine":false,"allow_common_line":false,"cut_speed_units_per_minute":null,)"
            R"("pierce_time_ms":0},"stock":[{"id":"s1","material_id":null,"width":100,"height":50,"available_quantity":null,)"
            R"("cost_micros":0,"margins":{"left":0,"right":0,"top":0,"bottom":0},"grain_direction":"none",)"
            R"("source_remnant_id":null},{"id":"s2","material_id":"oak","width":100,"height":50,"available_quantity":0,)"
            R"("cost_micros":7,"margins":{"left":1,"right":2,"top":3,"bottom":4},"grain_direction":"along_width",)"
            R"("source_remnant_id":"r1"}],"parts":[]})");
  // The list writes each project with the same constant header.
  const std::string one = *wire::respond_project(ok(p));
  EXPECT_EQ(*wire::respond_projects(ok(std::vector<wire::NestingProjectWire>{p, p})), "[" + one + "," + one + "]");
  EXPECT_EQ(*wire::respond_projects(ok(std::vector<wire::NestingProjectWire>{})), "[]");
}

TEST(Replies, RectangleJobResultWritesTheEvidenceKindAsItsText) {
  wire::SolveJobResult r;
  r.project_id = "p";
  r.external_oracle_evidence.push_back(
      {"cp_sat_no_overlap_2d", wire::ExternalOracleKind::cp_sat_no_overlap2d, 0, 0, std::nullopt, "boom"});
  const std::string text = *wire::respond_rectangle_job_result(ok(r));
  EXPECT_EQ(text, nesting_core::write_solve_job_result_json(r));
  EXPECT_NE(text.find(R"({"oracle":"cp_sat_no_overlap_2d","kind":"cp_sat_no_overlap2d","imported_candidates":0,)"
                      R"("rejected_candidates":0,"proof":null,"error":"boom"})"),
            std::string::npos);
  EXPECT_EQ(text.rfind(R"({"project_id":"p","profile":"quick","seed":0,"baselines":[],"baseline":{"schema_version":2,)", 0),
            0u);
}

TEST(Replies, MemberWritersAndNestedRecords) {
  std::string out;
  platform::JsonWriter w(out);
  w.begin_object();
  wire::json_write_str_field(w, "algorithm", "refined \"x\"");
  wire::json_write_profile_field_cmd(w, wire::SolveProfile::strong);
  wire::json_write_family_field(w, wire::ProjectFamily::polygons);
  w.key("stock");
  wire::write_stock_sheet_type_json(
      w, {"s", std::nullopt, 10, 20, std::nullopt, 5, {}, wire::GrainDirection::along_height, std::nullopt});
  w.key("result");
  nesting_core::SolveResultWire result;
  result.project_id = "p";
  result.decoder = "skyline";
  result.validation = {true, {}};
  wire::write_solve_result_wire_json(w, result);
  w.end_object();
  EXPECT_EQ(out, std::string(R"({"algorithm":"refined \"x\"","profile":"strong","family":"polygons","stock":{"id":"s",)") +
                     R"("material_id":null,"width":10,"height":20,"available_quantity":null,"cost_micros":5,)"
                     R"("margins":{"left":0,"right":0,"top":0,"bottom":0},"grain_direction":"along_height",)"
                     R"("source_remnant_id":null},"result":)" +
                     nesting_core::write_solve_result_json(result) + "}");
  EXPECT_EQ(nesting_core::write_solve_result_json(result).rfind(
                R"({"schema_version":2,"problem_family":"sheet_2d","geometry_mode":"rectangular","project_id":"p",)"
                R"("decoder":"skyline","sheets":[],"unplaced_part_ids":[],"metrics":{)",
                0),
            0u);
}

TEST(Replies, ProjectLibrary) {
  wire::ProjectLibraryEntry e{"p1", "Kitchen \"A\"", 1700000000000, 12, 3, true};
  EXPECT_EQ(*wire::respond_project_summary(ok(e)),
            R"({"id":"p1","name":"Kitchen \"A\"","updated_at_ms":1700000000000,"part_count":12,"type_count":3,"archived":true})");
  wire::ProjectLibraryPage page;
  page.items = {e};
  page.total = 40;
  EXPECT_EQ(*wire::respond_project_page(ok(page)),
            R"({"items":[{"id":"p1","name":"Kitchen \"A\"","updated_at_ms":1700000000000,"part_count":12,"type_count":3,)"
            R"("archived":true}],"total":40})");
}

TEST(Replies, StoredValuesComeOutSortedWithTheirNumbers) {
  wire::Remnant r{"r1", "oak", 300, 200, 2, wire::GrainDirection::none,
                  *platform::parse_json_value(R"({"b":{"d":2.0,"c":1e300},"a":[-1,0.5]})")};
  EXPECT_EQ(*wire::respond_remnant(ok(r)),
            R"({"id":"r1","material_id":"oak","width":300,"height":200,"quantity":2,"grain_direction":"none",)"
            R"("metadata":{"a":[-1,0.5],"b":{"c":1e300,"d":2.0}}})");
}

TEST(Replies, SelectedRunPayloadsAsHeld) {
  wire::SelectedRun run;
  run.family = wire::ProjectFamily::boxes;
  run.algorithm = wire::SelectedAlgorithm::tree_packer;
  run.project = *platform::parse_json_value(R"({"id":"b","schema_version":1})");
  run.solution = *platform::parse_json_value(R"({"z":[],"a":true})");
  run.external = *platform::parse_json_value(R"({"time_limit_reached":true})");
  EXPECT_EQ(*wire::respond_selected_run(ok(run)),
            R"({"family":"boxes","profile":"quick","seed":0,"algorithm":"tree_packer","project":{"id":"b","schema_version":1},)"
            R"("solution":{"a":true,"z":[]},"analysis":null,"runtime_ms":0,"decoder_evaluations":0,)"
            R"("external":{"time_limit_reached":true}})");
}

}  // namespace
