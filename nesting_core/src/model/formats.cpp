// The named conversions of the rectangle documents, instantiated once over the field tables.
#include "nesting_core/model/formats.hpp"

#include "../looker.hpp"
#include "nesting_core/instances.hpp"
#include "platform/json.hpp"

namespace nesting_core {

// The caller chooses the read limits here, unlike the other text readers below, which leave them
// to the JSON layer.
JsonResult<NestingProjectWire> read_nesting_project_json(std::string_view text, platform::JsonReadLimits limits) {
  return platform::read_json<NestingProjectWire>(text, limits);
}
// Takes the value by value and moves it on, so a caller that is done with its document can move it
// in and avoid a copy.
JsonResult<NestingProjectWire> read_nesting_project_value(JsonValue value) {
  return platform::read_json_value<NestingProjectWire>(std::move(value));
}
std::string write_nesting_project_json(const NestingProjectWire& order) { return platform::to_json_text(order); }
JsonValue nesting_project_to_json_value(const NestingProjectWire& order) { return platform::to_json_value(order); }

JsonResult<MachineConfig> read_machine_config_json(std::string_view text) {
  return platform::read_json<MachineConfig>(text);
}
JsonResult<MachineConfig> read_machine_config_value(JsonValue value) {
  return platform::read_json_value<MachineConfig>(std::move(value));
}
void write_machine_config_json(std::string& out, const MachineConfig& machine) { platform::write_json(out, machine); }
JsonValue machine_config_to_json_value(const MachineConfig& machine) { return platform::to_json_value(machine); }

JsonResult<SolveResultWire> read_solve_result_json(std::string_view text) {
  return platform::read_json<SolveResultWire>(text);
}
// Reads from a reader the caller already holds, so a result can be taken from inside a larger
// document; the outcome comes back as a status and the data through `out`.
platform::JsonStatus read_solve_result_json(platform::JsonReader& reader, SolveResultWire& out) {
  return platform::read_json_at(reader, out);
}
JsonResult<SolveResultWire> read_solve_result_value(JsonValue value) {
  return platform::read_json_value<SolveResultWire>(std::move(value));
}
void write_solve_result_json(platform::JsonWriter& writer, const SolveResultWire& result) {
  platform::write_json(writer, result);
}
std::string write_solve_result_json(const SolveResultWire& result) { return platform::to_json_text(result); }
JsonValue solve_result_to_json_value(const SolveResultWire& result) { return platform::to_json_value(result); }

// Takes the result by value because its lists are moved out below; the caller's own object is
// untouched unless it was moved in. Returns nothing once `stop` says so, and the partly built
// value is discarded.
std::optional<JsonValue> solve_result_to_json_value_until(SolveResultWire result, const std::function<bool()>& stop) {
  // The long lists are set aside, the rest encoded at once, and each list then appended an
  // element at a time: the same value as the whole layout's.
  std::vector<std::vector<Placement>> placements(result.sheets.size());
  // The sheet itself stays in place with its list taken, so index i in `placements` still matches
  // index i in the encoded "sheets" array. The cut lists follow the same rule.
  for (std::size_t i = 0; i < result.sheets.size(); ++i) placements[i] = std::move(result.sheets[i].placements);
  std::vector<std::vector<GuillotineCut>> cuts(result.cut_plans.size());
  for (std::size_t i = 0; i < result.cut_plans.size(); ++i) cuts[i] = std::move(result.cut_plans[i].cuts);
  std::vector<std::string> unplaced = std::move(result.unplaced_part_ids);
  std::vector<std::string> errors = std::move(result.validation.errors);
  // A moved-from vector is valid but its content is unspecified, so both lists are cleared to make
  // sure they are encoded as empty.
  result.unplaced_part_ids.clear();
  result.validation.errors.clear();
  // With the long lists gone this step is short, and it fixes the shape and keys that the lists
  // are then filled into.
  JsonValue value = platform::to_json_value(result);
  detail::Looker look(&stop);
  // Puts one list back under its key, encoding an element at a time; false means the stop was
  // heard and the value is incomplete.
  auto fill = [&](JsonValue& object, const char* key, const auto& items) {
    if (items.empty()) return true;  // encoded with the rest
    JsonValue& list = object[key] = JsonValue::array();
    // Works on the array's own storage so that room for all the elements is reserved once, before
    // the appends.
    auto& elements = list.get_ref<JsonValue::array_t&>();
    elements.reserve(items.size());
    for (const auto& item : items) {
      // Asked before the element is encoded, so the work of each element is counted against the
      // looker shared by all the lists.
      if (look.spent(1)) return false;
      elements.push_back(platform::to_json_value(item));
    }
    return true;
  };
  // Relies on the encoded sheets standing in the same order as `result.sheets`; a result with no
  // sheets never enters the loop.
  for (std::size_t i = 0; i < placements.size(); ++i)
    if (!fill(value["sheets"][i], "placements", placements[i])) return std::nullopt;
  for (std::size_t i = 0; i < cuts.size(); ++i)
    if (!fill(value["cut_plans"][i], "cuts", cuts[i])) return std::nullopt;
  // The `||` keeps the order: once the unplaced list is stopped, the errors are not started.
  if (!fill(value, "unplaced_part_ids", unplaced) || !fill(value["validation"], "errors", errors)) return std::nullopt;
  return value;
}

JsonResult<ValidationReport> read_validation_report_json(std::string_view text) {
  return platform::read_json<ValidationReport>(text);
}
JsonResult<ValidationReport> value_deserialize_validation_report(JsonValue value) {
  return platform::read_json_value<ValidationReport>(std::move(value));
}
void write_validation_report_json(platform::JsonWriter& writer, const ValidationReport& report) {
  platform::write_json(writer, report);
}
// Writes a key together with its value, so the writer must be inside an open object;
// `write_validation_report_json` writes the bare report instead.
void json_write_validation_field(platform::JsonWriter& writer, const ValidationReport& report) {
  platform::write_member(writer, "validation", report);
}
JsonValue validation_report_to_json_value(const ValidationReport& report) { return platform::to_json_value(report); }

// The counterpart of `write_solve_job_result_stored_json`: both name `baselines` as the list
// referred to, and the two must keep naming the same one. The baselines have to come before the
// reference in the text, since an index can only be resolved among those already read.
JsonResult<SolveJobResult> read_solve_job_result_json(std::string_view text) {
  // The stored form names the chosen baseline by its index among the baselines read before it.
  return platform::read_json_referring(text, &SolveJobResult::baselines);
}
std::string write_solve_job_result_json(const SolveJobResult& result) {
  return platform::to_json_text_reusing(result);
}
// Writes the array form, in which the chosen baseline is an index into `baselines` and not a
// second copy of the layout. Reordering the baselines in stored text would make that index point
// to another one.
std::string write_solve_job_result_stored_json(const SolveJobResult& result) {
  return platform::to_json_array_text_referring(result, &SolveJobResult::baselines);
}

JsonResult<WasteOptimization> read_waste_optimization_json(std::string_view text) {
  return platform::read_json<WasteOptimization>(text);
}
// The key is fixed here while the reader above takes the bare value, so the text of this member
// has to be taken out of its object before it is read back.
void write_waste_optimization_json(platform::JsonWriter& writer, const WasteOptimization& goal) {
  platform::write_member(writer, "waste_optimization", goal);
}

JsonResult<ReusableWasteMetrics> read_reusable_waste_metrics_json(std::string_view text) {
  return platform::read_json<ReusableWasteMetrics>(text);
}
// The key is the caller's, so one object can hold several of these metrics under different names.
void write_reusable_waste_json(platform::JsonWriter& writer, std::string_view key, const ReusableWasteMetrics& metrics) {
  platform::write_member(writer, key, metrics);
}
JsonValue reusable_waste_metrics_to_json_value(const ReusableWasteMetrics& metrics) {
  return platform::to_json_value(metrics);
}

JsonResult<AdapterDiagnostics> read_adapter_diagnostics_json(std::string_view text) {
  return platform::read_json<AdapterDiagnostics>(text);
}
void json_write_adapter_diagnostics_field(platform::JsonWriter& writer, const AdapterDiagnostics& diagnostics) {
  platform::write_member(writer, "adapter_diagnostics", diagnostics);
}

JsonResult<std::vector<ExternalOracleEvidence>> deserialize_external_oracle_evidence(std::string_view text) {
  return platform::read_json<std::vector<ExternalOracleEvidence>>(text);
}
// The whole list goes under one key, and an empty list is still passed on to the writer here.
void write_external_oracle_evidence_json(platform::JsonWriter& writer,
                                         const std::vector<ExternalOracleEvidence>& evidence) {
  platform::write_member(writer, "external_oracle_evidence", evidence);
}

JsonResult<NestingOptimalityCertificate> read_optimality_certificate_json(std::string_view text) {
  return platform::read_json<NestingOptimalityCertificate>(text);
}
// Writes a member of an object the caller has opened; `read_optimality_certificate_json` expects
// the certificate alone, without this key.
void write_optimality_json(platform::JsonWriter& writer, const NestingOptimalityCertificate& certificate) {
  platform::write_member(writer, "optimality", certificate);
}

}  // namespace nesting_core
