// File: packing_box/formats.hpp
//
// The JSON conversions of the box records (packing_box/model.hpp): from text and from a value
// tree, to compact text and to a value tree. The readers stop at the first fault and return the
// record layer's error; the writers cannot fail.
//
//   auto order = packing_box::read_box_project_json(R"({"schema_version":1,...})");
//   std::string text = packing_box::write_box_project_json(*order);   // no entrance, no support
//   platform::JsonValue tree = packing_box::box_project_to_json_value(*order);  // keys sorted
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "packing_box/model.hpp"
#include "platform/json_error.hpp"
#include "platform/json_reader.hpp"
#include "platform/json_value.hpp"
#include "platform/json_writer.hpp"

namespace packing_box {

using platform::JsonResult;
using platform::JsonValue;

// --- Order -------------------------------------------------------------------------------------
// Only white space may follow the record in text; `limits` bounds outside text.
[[nodiscard]] JsonResult<BoxProject> read_box_project_json(std::string_view text, platform::JsonReadLimits limits = {});
[[nodiscard]] JsonResult<BoxProject> read_box_project_value(JsonValue value);
[[nodiscard]] std::string write_box_project_json(const BoxProject& project);
void write_box_project_json(platform::JsonWriter& writer, const BoxProject& project);
[[nodiscard]] JsonValue box_project_to_json_value(const BoxProject& project);

[[nodiscard]] JsonResult<SupportPolicy> read_support_policy_json(std::string_view text);
[[nodiscard]] JsonResult<SupportPolicy> read_support_policy_value(JsonValue value);
[[nodiscard]] JsonResult<Dimensions> read_dimensions_value(JsonValue value);
[[nodiscard]] JsonResult<BoxItem> read_box_item_value(JsonValue value);
[[nodiscard]] JsonResult<std::vector<BoxItem>> read_box_item_list_value(JsonValue value);
[[nodiscard]] JsonResult<ContainerType> read_container_type_value(JsonValue value);
[[nodiscard]] JsonResult<std::vector<ContainerType>> read_container_type_list_value(JsonValue value);
[[nodiscard]] JsonResult<std::vector<BoxOrientation>> read_box_orientation_list_value(JsonValue value);
[[nodiscard]] JsonResult<BoxOrientation> json_value_to_box_orientation(JsonValue value);
[[nodiscard]] JsonResult<BoxOrientation> json_read_box_orientation(std::string_view text);
// An optional entrance face: null gives none.
[[nodiscard]] JsonResult<std::optional<EntranceFace>> json_value_to_box_entrance(JsonValue value);
[[nodiscard]] JsonResult<std::optional<EntranceFace>> json_read_box_entrance(std::string_view text);

// --- Result ------------------------------------------------------------------------------------
[[nodiscard]] JsonResult<BoxResult> read_box_result_json(std::string_view text);
[[nodiscard]] JsonResult<BoxResult> read_box_result_value(JsonValue value);
// Appends the member `key` (baseline, refined, result) with the result to the object being written.
void json_write_box_result(platform::JsonWriter& writer, std::string_view key, const BoxResult& result);
[[nodiscard]] std::string write_box_result_json(const BoxResult& result);
[[nodiscard]] JsonValue box_result_to_json_value(const BoxResult& result);

[[nodiscard]] JsonResult<PackingMetrics> read_packing_metrics_json(std::string_view text);
[[nodiscard]] JsonResult<PackingMetrics> read_packing_metrics_value(JsonValue value);
void json_write_packing_metrics(platform::JsonWriter& writer, const PackingMetrics& metrics);
// Puts the member `metrics` into the object value `object`.
void write_packing_metrics_value(JsonValue& object, const PackingMetrics& metrics);

// --- Job output --------------------------------------------------------------------------------
[[nodiscard]] JsonResult<BoxJobResult> read_box_job_result_json(std::string_view text);
[[nodiscard]] std::string write_box_job_result_json(const BoxJobResult& result);
// The stored form: its records in their array form, which read_box_job_result_json reads back
// to an equal result.
[[nodiscard]] std::string write_box_job_result_stored_json(const BoxJobResult& result);
[[nodiscard]] JsonResult<PackingOutput> read_packing_output_json(std::string_view text);
[[nodiscard]] JsonResult<PackingProgress> read_packing_progress_json(std::string_view text);
[[nodiscard]] JsonResult<PackingSearchDiagnostics> read_packing_search_diagnostics_json(std::string_view text);
// Appends the member `search`.
void write_packing_search_diagnostics_json(platform::JsonWriter& writer, const PackingSearchDiagnostics& search);

// --- External run ------------------------------------------------------------------------------
// The literal null gives none.
[[nodiscard]] JsonResult<std::optional<BoxExternalRun>> read_box_external_run_json(std::string_view text);
[[nodiscard]] std::string write_box_external_run_json(const BoxExternalRun& run);
[[nodiscard]] JsonValue box_external_run_to_json_value(const BoxExternalRun& run);

}  // namespace packing_box
