// Command-argument reading: the failure text, the bounded parse, the seed bound and the named
// readers, each the record layer's value-tree reader over its field or text table.
#include "nesting_service/wire/args.hpp"

#include "platform/json.hpp"

namespace nesting_service::wire {

// Turns the JSON arguments of a command into typed values and words the failures. Text is first
// parsed under a byte limit, then a key is looked up in the resulting object, and the member found
// is handed to one of the value readers. Seeds take a stricter path than plain integers, because
// SeedCodec adds an upper bound to the integer codec. Lookup failures carry the command and key
// names, which the message text repeats to the caller.
JsonResult<JsonValue> parse_command_arguments(std::string_view text) {
  return platform::parse_json_value(text, platform::JsonReadLimits{kMaxCommandArgumentBytes});
}

// Only the unreadable kind leaves the switch and uses reader_error; the other two kinds are
// complete without it, so their errors need no reader detail.
std::string ArgumentError::message() const {
  switch (kind) {
    case Kind::bytes_payload:
      return "command " + command + " expected a value for key " + key + " but the IPC call used a bytes payload";
    case Kind::missing_key: return "command " + command + " missing required key " + key;
    case Kind::unreadable: break;
  }
  return "invalid args `" + key + "` for command `" + command + "`: " + reader_error.reason();
}

// Returns null both for a value that is not an object and for an object without the key. A
// non-null result points into arguments, so it is usable only while that value lives and the
// member is not removed.
const JsonValue* find_argument(const JsonValue& arguments, std::string_view key) {
  if (!arguments.is_object()) return nullptr;
  const auto& members = arguments.get_ref<const JsonValue::object_t&>();
  const auto it = members.find(std::string(key));
  return it == members.end() ? nullptr : &it->second;
}

// Has three outcomes: an error when the call carried no JSON, a successful null pointer when the
// key is absent, and a pointer to the member otherwise. The caller must check the pointer as well
// as the result, since absence is not treated as a failure here.
ArgumentResult<const JsonValue*> locate_argument(std::string_view command, std::string_view key,
                                                 CommandArguments arguments) {
  if (arguments.json == nullptr) return std::unexpected(argument_error(ArgumentError::Kind::bytes_payload, command, key));
  return find_argument(*arguments.json, key);
}

ArgumentError argument_error(ArgumentError::Kind kind, std::string_view command, std::string_view key,
                             JsonError reader_error) {
  return ArgumentError{kind, std::string(command), std::string(key), std::move(reader_error)};
}

namespace {

// The bound is inclusive: kMaxSeed passes and kMaxSeed + 1 is refused. On refusal out keeps its
// previous value, since it is assigned only after the check.
platform::JsonStatus bound_seed(std::uint64_t value, std::uint64_t& out) {
  if (value > kMaxSeed) {
    return std::unexpected(JsonError::invalid_value(platform::describe_found_u64(value), SeedCodec::expected));
  }
  out = value;
  return {};
}

}  // namespace

platform::JsonStatus SeedCodec::read(platform::JsonReader& reader, std::uint64_t& out) {
  // Read into a local first, so that a number which parses but exceeds the bound never reaches
  // out.
  std::uint64_t value = 0;
  if (auto s = platform::IntegerCodec<std::uint64_t>::read(reader, value); !s) return s;
  // bound_seed knows nothing of the reader, so its error is given the reader's position here; an
  // error from the integer codec is passed on as it came.
  if (auto s = bound_seed(value, out); !s) return std::unexpected(reader.positioned(std::move(s.error())));
  return {};
}

// Applies the same bound as read() to an already parsed value. There is no reader at this point,
// so the error is returned without a position.
platform::JsonStatus SeedCodec::read_value(JsonValue&& value, std::uint64_t& out) {
  std::uint64_t v = 0;
  if (auto s = platform::IntegerCodec<std::uint64_t>::read_value(std::move(value), v); !s) return s;
  return bound_seed(v, out);
}

JsonResult<std::uint64_t> read_seed_value(JsonValue value) {
  std::uint64_t out = 0;
  if (auto s = SeedCodec::read_value(std::move(value), out); !s) return std::unexpected(std::move(s.error()));
  return out;
}

// Like the readers after it, this fixes the generic value reader to one type, giving a plain
// function whose address can be passed on, as read_waste_optimization_argument does. The value is
// taken by value and moved from, so a caller that still needs its JSON must pass a copy.
JsonResult<WasteOptimization> read_waste_optimization_value(JsonValue value) {
  return platform::read_json_value<WasteOptimization>(std::move(value));
}
JsonResult<WasteObjective> read_waste_objective_value(JsonValue value) {
  return platform::read_json_value<WasteObjective>(std::move(value));
}
JsonResult<Margins> read_margins_value(JsonValue value) { return platform::read_json_value<Margins>(std::move(value)); }
JsonResult<MachineConfig> read_machine_config_value(JsonValue value) {
  return platform::read_json_value<MachineConfig>(std::move(value));
}
JsonResult<PartType> read_part_type_value(JsonValue value) {
  return platform::read_json_value<PartType>(std::move(value));
}
JsonResult<StockSheetType> read_stock_sheet_type_value(JsonValue value) {
  return platform::read_json_value<StockSheetType>(std::move(value));
}
JsonResult<std::vector<PartType>> read_part_type_list_value(JsonValue value) {
  return platform::read_json_value<std::vector<PartType>>(std::move(value));
}
JsonResult<std::vector<StockSheetType>> read_stock_sheet_type_list_value(JsonValue value) {
  return platform::read_json_value<std::vector<StockSheetType>>(std::move(value));
}
JsonResult<GrainDirection> read_grain_direction(JsonValue value) {
  return platform::read_json_value<GrainDirection>(std::move(value));
}
JsonResult<ProblemFamily> value_deserialize_problem_family(JsonValue value) {
  return platform::read_json_value<ProblemFamily>(std::move(value));
}
JsonResult<GeometryMode> json_value_to_geometry_mode(JsonValue value) {
  return platform::read_json_value<GeometryMode>(std::move(value));
}
JsonResult<Remnant> read_remnant_value(JsonValue value) { return platform::read_json_value<Remnant>(std::move(value)); }

JsonResult<SolveProfile> read_solve_profile_value(JsonValue value) {
  return platform::read_json_value<SolveProfile>(std::move(value));
}
JsonResult<ProjectFamily> read_project_family_value(JsonValue value) {
  return platform::read_json_value<ProjectFamily>(std::move(value));
}
JsonResult<SelectedAlgorithm> read_selected_algorithm_value(JsonValue value) {
  return platform::read_json_value<SelectedAlgorithm>(std::move(value));
}
JsonResult<RandomScenario> read_random_scenario_value(JsonValue value) {
  return platform::read_json_value<RandomScenario>(std::move(value));
}
JsonResult<RandomFactoryPreset> read_random_factory_preset_value(JsonValue value) {
  return platform::read_json_value<RandomFactoryPreset>(std::move(value));
}
JsonResult<GeometryImportFormat> read_geometry_import_format_value(JsonValue value) {
  return platform::read_json_value<GeometryImportFormat>(std::move(value));
}
// The optional sits inside the result, so a successful read that yields no face stays distinct
// from a failed read.
JsonResult<std::optional<EntranceFace>> json_value_to_box_entrance(JsonValue value) {
  return platform::read_json_value<std::optional<EntranceFace>>(std::move(value));
}
JsonResult<BoxOrientation> json_value_to_box_orientation(JsonValue value) {
  return platform::read_json_value<BoxOrientation>(std::move(value));
}

// The names given here are those that ArgumentError::message() prints, for instance "invalid args
// `wasteOptimization` for command `submit_job`: " followed by the reader's reason. They must match
// the command and key that callers really use.
ArgumentResult<WasteOptimization> read_waste_optimization_argument(CommandArguments arguments) {
  return read_command_argument<WasteOptimization>("submit_job", "wasteOptimization", arguments,
                                                  &read_waste_optimization_value);
}

}  // namespace nesting_service::wire
