// The named conversions of the polygon layout, analysis, TreePacker run and job result,
// instantiated once over their field tables.
#include "nesting_irregular/formats.hpp"

#include "platform/json.hpp"

namespace nesting_irregular {

// Gives each result type its own plain functions for reading and writing JSON, each passing its
// argument to a platform template for that type. No function adds checks or changes values, so the
// format is decided by the platform code and the types' field tables.
JsonResult<IrregularSolveResult> read_irregular_solve_result_json(std::string_view text) {
  return platform::read_json<IrregularSolveResult>(text);
}
// The value is taken over and moved on, so a caller done with it can move it in.
JsonResult<IrregularSolveResult> read_irregular_solve_result_value(JsonValue value) {
  return platform::read_json_value<IrregularSolveResult>(std::move(value));
}
JsonValue irregular_solve_result_to_json_value(const IrregularSolveResult& result) {
  return platform::to_json_value(result);
}
void write_irregular_solve_result_json_field(platform::JsonWriter& writer, std::string_view key,
                                             const IrregularSolveResult& result) {
  platform::write_member(writer, key, result);
}

JsonResult<IrregularPackingAnalysis> read_irregular_packing_analysis_json(std::string_view text) {
  return platform::read_json<IrregularPackingAnalysis>(text);
}
JsonValue irregular_packing_analysis_to_json_value(const IrregularPackingAnalysis& analysis) {
  return platform::to_json_value(analysis);
}
void write_irregular_packing_analysis(platform::JsonWriter& writer, std::string_view key,
                                      const IrregularPackingAnalysis& analysis) {
  platform::write_member(writer, key, analysis);
}

// Reads an optional run, while the writer below takes a run that exists.
JsonResult<std::optional<IrregularTreePackerRun>> read_irregular_tree_packer_run_json(std::string_view text) {
  return platform::read_json<std::optional<IrregularTreePackerRun>>(text);
}
JsonValue irregular_tree_packer_run_to_json_value(const IrregularTreePackerRun& run) {
  return platform::to_json_value(run);
}

JsonResult<IrregularSolveJobResult> read_irregular_solve_job_result_json(std::string_view text) {
  return platform::read_json<IrregularSolveJobResult>(text);
}
void write_irregular_solve_job_result_json(std::string& out, const IrregularSolveJobResult& result) {
  // The reuse object is set up on out before writing and lives until the function returns.
  platform::JsonTextReuse reuse(out);
  platform::write_json(out, result);
}
std::string write_irregular_solve_job_result_json(const IrregularSolveJobResult& result) {
  return platform::to_json_text_reusing(result);
}
// Uses the array writer, unlike the function above. stored_job_result_bound assumes the array form
// as well, so the two must change together.
std::string write_irregular_solve_job_result_stored_json(const IrregularSolveJobResult& result) {
  return platform::to_json_array_text_reusing(result);
}

}  // namespace nesting_irregular
