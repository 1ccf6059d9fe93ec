// File: nesting_core/model/formats.hpp
//
// The named JSON conversions of the rectangle order, layout result and job result documents.
// Each is the generic record layer (platform/json.hpp) over the records' field tables; nested
// records and lists need no functions of their own: read them with platform::read_json<T>,
// platform::read_json_at<T> or platform::read_json_value<T>, write them with
// platform::write_member / platform::to_json_value.
//
//   auto order = nesting_core::read_nesting_project_json(text, {platform::kMaxOutsideDocumentBytes});
//   if (!order) return order.error().message();   // e.g. "missing field `parts` at line 1 column 40"
//   std::string stored = nesting_core::write_nesting_project_json(*order);
#pragma once

#include <string>
#include <functional>
#include <optional>
#include <string_view>

#include "nesting_core/model/job_result.hpp"
#include "nesting_core/model/project.hpp"
#include "nesting_core/model/result.hpp"
#include "platform/json_error.hpp"
#include "platform/json_reader.hpp"
#include "platform/json_value.hpp"
#include "platform/json_writer.hpp"

namespace nesting_core {

using platform::JsonError;
using platform::JsonResult;
using platform::JsonValue;

// --- Order document (header checked with the kind "project") ----------------------------------
[[nodiscard]] JsonResult<NestingProjectWire> read_nesting_project_json(std::string_view text,
                                                                       platform::JsonReadLimits limits = {});
[[nodiscard]] JsonResult<NestingProjectWire> read_nesting_project_value(JsonValue value);
[[nodiscard]] std::string write_nesting_project_json(const NestingProjectWire& order);
[[nodiscard]] JsonValue nesting_project_to_json_value(const NestingProjectWire& order);

[[nodiscard]] JsonResult<MachineConfig> read_machine_config_json(std::string_view text);
[[nodiscard]] JsonResult<MachineConfig> read_machine_config_value(JsonValue value);
void write_machine_config_json(std::string& out, const MachineConfig& machine);
[[nodiscard]] JsonValue machine_config_to_json_value(const MachineConfig& machine);

// --- Layout result document (header checked with the kind "result") ---------------------------
[[nodiscard]] JsonResult<SolveResultWire> read_solve_result_json(std::string_view text);
// Reads a layout result at the cursor of an enclosing reader.
[[nodiscard]] platform::JsonStatus read_solve_result_json(platform::JsonReader& reader, SolveResultWire& out);
[[nodiscard]] JsonResult<SolveResultWire> read_solve_result_value(JsonValue value);
void write_solve_result_json(platform::JsonWriter& writer, const SolveResultWire& result);
[[nodiscard]] std::string write_solve_result_json(const SolveResultWire& result);
[[nodiscard]] JsonValue solve_result_to_json_value(const SolveResultWire& result);
// The same value, made from a layout it takes over, asking `stop` once per few thousand
// placements, cuts and texts of its lists: none once it says stop. A million placements take
// seconds to encode, and a cancel must not wait for them.
[[nodiscard]] std::optional<JsonValue> solve_result_to_json_value_until(SolveResultWire result,
                                                                        const std::function<bool()>& stop);

// --- Validation report -------------------------------------------------------------------------
[[nodiscard]] JsonResult<ValidationReport> read_validation_report_json(std::string_view text);
[[nodiscard]] JsonResult<ValidationReport> value_deserialize_validation_report(JsonValue value);
void write_validation_report_json(platform::JsonWriter& writer, const ValidationReport& report);
// Writes the member `validation` of the enclosing object.
void json_write_validation_field(platform::JsonWriter& writer, const ValidationReport& report);
[[nodiscard]] JsonValue validation_report_to_json_value(const ValidationReport& report);

// --- Job result (text only) ----------------------------------------------------------------------
[[nodiscard]] JsonResult<SolveJobResult> read_solve_job_result_json(std::string_view text);
[[nodiscard]] std::string write_solve_job_result_json(const SolveJobResult& result);
// The stored form of a job result: its records in their array form (a third of the text for a
// large layout), which read_solve_job_result_json reads back to an equal result.
[[nodiscard]] std::string write_solve_job_result_stored_json(const SolveJobResult& result);

[[nodiscard]] JsonResult<WasteOptimization> read_waste_optimization_json(std::string_view text);
// Writes the member `waste_optimization` of the enclosing object (also used by job snapshots).
void write_waste_optimization_json(platform::JsonWriter& writer, const WasteOptimization& goal);

[[nodiscard]] JsonResult<ReusableWasteMetrics> read_reusable_waste_metrics_json(std::string_view text);
// Writes the member `key` of the enclosing object with the record as its value.
void write_reusable_waste_json(platform::JsonWriter& writer, std::string_view key,
                               const ReusableWasteMetrics& metrics);
[[nodiscard]] JsonValue reusable_waste_metrics_to_json_value(const ReusableWasteMetrics& metrics);

[[nodiscard]] JsonResult<AdapterDiagnostics> read_adapter_diagnostics_json(std::string_view text);
// Writes the member `adapter_diagnostics` of the enclosing object.
void json_write_adapter_diagnostics_field(platform::JsonWriter& writer, const AdapterDiagnostics& diagnostics);

[[nodiscard]] JsonResult<std::vector<ExternalOracleEvidence>> deserialize_external_oracle_evidence(std::string_view text);
// Writes the member `external_oracle_evidence` of the enclosing object.
void write_external_oracle_evidence_json(platform::JsonWriter& writer,
                                         const std::vector<ExternalOracleEvidence>& evidence);

[[nodiscard]] JsonResult<NestingOptimalityCertificate> read_optimality_certificate_json(std::string_view text);
// Writes the member `optimality` of the enclosing object.
void write_optimality_json(platform::JsonWriter& writer, const NestingOptimalityCertificate& certificate);

}  // namespace nesting_core
