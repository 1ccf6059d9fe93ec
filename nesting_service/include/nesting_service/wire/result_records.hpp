// File: nesting_service/wire/result_records.hpp
//
// The shared result records and their conventions: the outcome of the independent result check
// (`ValidationReport` of rectangle and polygon results, `Validation` of box results, which refuses
// unknown keys), the header enumerations, the optimality certificate, the external oracle
// evidence, the readers of the enumerations that open or tag order and result records, and the
// member writers the result and reply writers share. The rectangle records themselves live with
// the rectangle model; their writers are the record layer's over their field tables.
//
//   std::string out; platform::JsonWriter w(out);
//   w.begin_object(); wire::write_doubled_area_field(w, "waste_area_twice", area); w.end_object();
//   auto v = wire::read_validation_json(R"({"valid":true,"errors":[],"note":1})");
//   // v.error().message() == "unknown field `note`, expected `valid` or `errors` at line 1 column 33"
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "nesting_core/model/formats.hpp"
#include "nesting_core/model/job_result.hpp"
#include "nesting_core/model/result.hpp"
#include "nesting_service/wire/enums.hpp"
#include "platform/int128.hpp"
#include "platform/json_error.hpp"
#include "platform/json_reader.hpp"
#include "platform/json_record.hpp"
#include "platform/json_value.hpp"
#include "platform/json_writer.hpp"

namespace nesting_service::wire {

using nesting_core::AdapterDiagnostics;
using nesting_core::ExternalOracleEvidence;
using nesting_core::ExternalProof;
using nesting_core::NestingOptimalityCertificate;
using nesting_core::PrimaryObjectiveLowerBound;
using nesting_core::ReusableWasteMetrics;
using nesting_core::ValidationReport;
// The evidence rows call the residual oracle's kind by this name too.
using ExternalOracleKind = nesting_core::ResidualOracleKind;

// Validation: the result check of a box result; as `ValidationReport`, but unknown keys refused
// (the box model's record).
using packing_box::Validation;

[[nodiscard]] platform::JsonResult<Validation> read_validation_json(std::string_view text);
[[nodiscard]] platform::JsonResult<Validation> read_validation_value(platform::JsonValue value);
// Writes the member `validation` of the enclosing box result.
void write_validation_field(platform::JsonWriter& writer, const Validation& validation);

// --- Enumeration readers (text or one-key object, unless said otherwise) ----------------------

// From a parsed document: `value_deserialize_problem_family` and `json_value_to_geometry_mode`
// (nesting_service/wire/args.hpp), which the command arguments use too.
[[nodiscard]] platform::JsonResult<ProblemFamily> read_problem_family_json(std::string_view text);
[[nodiscard]] platform::JsonResult<GeometryMode> read_geometry_mode_json(std::string_view text);
[[nodiscard]] platform::JsonResult<OptimalityPolicy> read_optimality_policy_json(std::string_view text);
[[nodiscard]] platform::JsonResult<IrregularSearchStatus> read_irregular_search_status_json(std::string_view text);
[[nodiscard]] platform::JsonResult<ExternalOracleKind> read_external_oracle_kind_json(std::string_view text);
[[nodiscard]] platform::JsonResult<BoxOrientation> read_box_orientation_json(std::string_view text);
[[nodiscard]] platform::JsonResult<RandomFactoryPreset> read_random_factory_preset_json(std::string_view text);
// The `kind` of a normalisation warning: a plain JSON string only.
[[nodiscard]] platform::JsonResult<NormalizationWarningKind> read_normalization_warning_kind_json(std::string_view text);
[[nodiscard]] platform::JsonResult<NormalizationWarningKind> read_normalization_warning_kind_value(
    platform::JsonValue value);

// --- Certificate and evidence ------------------------------------------------------------------

[[nodiscard]] platform::JsonResult<PrimaryObjectiveLowerBound> read_primary_lower_bound_json(std::string_view text);
[[nodiscard]] platform::JsonResult<ExternalOracleEvidence> read_external_oracle_evidence_json(std::string_view text);
// An optional proof: the literal null gives none.
[[nodiscard]] platform::JsonResult<std::optional<ExternalProof>> read_external_proof_json(std::string_view text);

// --- Member writers shared by the result and reply writers -------------------------------------
// Each appends one member (the key, a colon, the value) to the object being written.

// A doubled polygon area (128 bits) as a JSON string of its decimal digits.
void write_doubled_area_field(platform::JsonWriter& writer, std::string_view key, platform::u128 area);
// The member `adapter_diagnostics` of a rectangle job result, its 85 keys in stored order.
void write_adapter_diagnostics_json(platform::JsonWriter& writer, const AdapterDiagnostics& diagnostics);
// A grain direction as its text.
void write_grain_direction_field(platform::JsonWriter& writer, GrainDirection grain);
// A stored JSON value, objects with their keys in ascending byte order at every depth.
void write_json_value_field(platform::JsonWriter& writer, std::string_view key, const platform::JsonValue& value);

}  // namespace nesting_service::wire
