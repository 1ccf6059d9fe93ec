// File: nesting_irregular/formats.hpp
//
// The named JSON conversions of the polygon order, layout result, analysis, TreePacker run and
// job result: the generic record layer (platform/json.hpp) over the field tables of model/.
// Only the conversions the formats use are named here: the order travels as stored text and as a
// value (input copies of calculations); a layout as text inside job results and as a value inside
// selected runs; an analysis and a TreePacker run are read from text only; a job result is text
// only (the stored row and the reply to the page are the same bytes).
//
//   auto order = nesting_irregular::read_irregular_project_json(row);
//   if (!order) return order.error().message();  // "missing field `parts` at line 1 column 412"
//   std::string stored = nesting_irregular::write_irregular_project_json(*order);
//   platform::JsonValue copy = nesting_irregular::irregular_project_to_json_value(*order);  // keys sorted
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "nesting_irregular/model/job_result.hpp"
#include "nesting_irregular/model/order.hpp"
#include "nesting_irregular/model/result.hpp"
#include "platform/json_error.hpp"
#include "platform/json_reader.hpp"
#include "platform/json_value.hpp"
#include "platform/json_writer.hpp"

namespace nesting_irregular {

using platform::JsonError;
using platform::JsonResult;
using platform::JsonValue;

// --- Order ---------------------------------------------------------------------------------------
// `limits` bounds outside text (platform::kMaxOutsideDocumentBytes for order files).
[[nodiscard]] JsonResult<IrregularNestingProject> read_irregular_project_json(std::string_view text,
                                                                              platform::JsonReadLimits limits = {});
[[nodiscard]] JsonResult<IrregularNestingProject> read_irregular_project_value(JsonValue value);
[[nodiscard]] JsonValue irregular_project_to_json_value(const IrregularNestingProject& order);
void write_irregular_project_json(std::string& out, const IrregularNestingProject& order);
[[nodiscard]] std::string write_irregular_project_json(const IrregularNestingProject& order);

// One stored order row that could not be read: its id and the reading error (with position).
struct UnreadableProjectRow {
  std::string id;
  JsonError error;
  bool operator==(const UnreadableProjectRow&) const = default;
};
// The orders of a listing, in row order, with every row that could not be read reported beside
// them instead of ending the listing: one bad row never hides the others.
struct IrregularProjectListing {
  std::vector<IrregularNestingProject> projects;
  std::vector<UnreadableProjectRow> unreadable;
};
struct StoredProjectRow {
  std::string id;
  std::string project_json;
};
[[nodiscard]] IrregularProjectListing read_irregular_project_rows(const std::vector<StoredProjectRow>& rows);

// --- Layout result -------------------------------------------------------------------------------
[[nodiscard]] JsonResult<IrregularSolveResult> read_irregular_solve_result_json(std::string_view text);
[[nodiscard]] JsonResult<IrregularSolveResult> read_irregular_solve_result_value(JsonValue value);
[[nodiscard]] JsonValue irregular_solve_result_to_json_value(const IrregularSolveResult& result);
// Writes the member `key` ("baseline", "refined", "result") of the enclosing object.
void write_irregular_solve_result_json_field(platform::JsonWriter& writer, std::string_view key,
                                             const IrregularSolveResult& result);

// --- Packing analysis (read from text only) --------------------------------------------------------
[[nodiscard]] JsonResult<IrregularPackingAnalysis> read_irregular_packing_analysis_json(std::string_view text);
[[nodiscard]] JsonValue irregular_packing_analysis_to_json_value(const IrregularPackingAnalysis& analysis);
// Writes the member `key` ("baseline_analysis", "refined_analysis", "analysis").
void write_irregular_packing_analysis(platform::JsonWriter& writer, std::string_view key,
                                      const IrregularPackingAnalysis& analysis);

// --- External TreePacker run (read from text only) -------------------------------------------------
// Null reads as no run.
[[nodiscard]] JsonResult<std::optional<IrregularTreePackerRun>> read_irregular_tree_packer_run_json(
    std::string_view text);
[[nodiscard]] JsonValue irregular_tree_packer_run_to_json_value(const IrregularTreePackerRun& run);

// --- Job result (text only) ------------------------------------------------------------------------
[[nodiscard]] JsonResult<IrregularSolveJobResult> read_irregular_solve_job_result_json(std::string_view text);
void write_irregular_solve_job_result_json(std::string& out, const IrregularSolveJobResult& result);
[[nodiscard]] std::string write_irregular_solve_job_result_json(const IrregularSolveJobResult& result);
// The stored form: its records in their array form, which the reader above reads back to an
// equal result.
[[nodiscard]] std::string write_irregular_solve_job_result_stored_json(const IrregularSolveJobResult& result);

}  // namespace nesting_irregular
