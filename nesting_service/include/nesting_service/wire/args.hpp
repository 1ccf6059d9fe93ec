// File: nesting_service/wire/args.hpp
//
// Reading command arguments into records before a command body runs. The arguments arrive as
// one parsed JSON object keyed by camelCase names; each argument is read from its member by the
// record layer's value-tree reader (records by name or as arrays, integers by width,
// enumerations as a text or a one-key object with null), and the first argument that cannot be
// read fails the command with one text:
//   "command <command> missing required key <key>"              (absent, or no object)
//   "command <command> expected a value for key <key> but the IPC call used a bytes payload"
//   "invalid args `<key>` for command `<command>`: <reader's message>"   (present, refused)
//
//   auto args = wire::parse_command_arguments(body);              // bounded size and depth
//   wire::CommandArguments in{&*args};
//   auto goal = wire::read_waste_optimization_argument(in);      // for "submit_job"
//   if (!goal) return goal.error().message();
//
// Seeds: the page holds numbers as doubles, so a seed it must send back unchanged is accepted
// only up to 2^53 - 1 (`SeedCodec`); every seed the services store and reply then survives the
// round trip through the page exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nesting_geometry/import.hpp"
#include "nesting_core/model/job_result.hpp"
#include "nesting_core/model/project.hpp"
#include "nesting_service/wire/enums.hpp"
#include "nesting_service/wire/remnant.hpp"
#include "platform/json.hpp"
#include "platform/json_error.hpp"
#include "platform/json_reader.hpp"
#include "platform/json_value.hpp"
#include "platform/json_writer.hpp"

namespace nesting_service::wire {

using nesting_core::MachineConfig;
using nesting_core::Margins;
using nesting_core::PartType;
using nesting_core::StockSheetType;
using nesting_core::WasteOptimization;
using platform::JsonError;
using platform::JsonResult;
using platform::JsonValue;

// The largest shape document an import takes, in bytes.
inline constexpr std::size_t kMaxImportDocumentBytes = nesting_geometry::ImportLimits{}.max_document_bytes;
// The largest argument text a command accepts, the one cap of the shell's bodies too: a shape
// document at the import limit as the page escapes it inside a JSON string (a control character
// becomes "\u00XX", six bytes), with 64 KiB for the other arguments: 50,397,184 bytes. Orders
// keep their own 2 MiB bound.
inline constexpr std::size_t kMaxCommandArgumentBytes = 6 * kMaxImportDocumentBytes + std::size_t{64} * 1024;

// Parses the argument text of one command, refusing texts above kMaxCommandArgumentBytes and
// values nested 128 or more levels deep.
[[nodiscard]] JsonResult<JsonValue> parse_command_arguments(std::string_view text);

// nesting_service::wire::CommandArguments: the arguments of one command as the shell hands them
// over; `json` is null when the call carried a raw byte body instead of JSON.
struct CommandArguments {
  const JsonValue* json = nullptr;
};

// nesting_service::wire::ArgumentError: why one argument could not be read.
struct ArgumentError {
  enum class Kind : std::uint8_t {
    bytes_payload,  // the call carried raw bytes
    missing_key,    // no member of that key (or the arguments are not an object)
    unreadable,     // the member's value was refused by its reader
  };
  Kind kind = Kind::unreadable;
  std::string command;
  std::string key;
  JsonError reader_error;  // for `unreadable`

  // The missing-key or raw-bytes text alone, or
  // "invalid args `<key>` for command `<command>`: <reason>" for a refused value.
  [[nodiscard]] std::string message() const;
  bool operator==(const ArgumentError&) const = default;
};

template <class T>
using ArgumentResult = std::expected<T, ArgumentError>;

// A reader of one JSON value (consumed) into a `T`.
template <class T>
using ValueReader = JsonResult<T> (*)(JsonValue);

// The member `key` of the arguments, or null when absent or when the arguments are no object.
[[nodiscard]] const JsonValue* find_argument(const JsonValue& arguments, std::string_view key);

// The member `key` (null when absent), or the refusal of a raw byte body.
[[nodiscard]] ArgumentResult<const JsonValue*> locate_argument(std::string_view command, std::string_view key,
                                                              CommandArguments arguments);
[[nodiscard]] ArgumentError argument_error(ArgumentError::Kind kind, std::string_view command, std::string_view key,
                                           JsonError reader_error = {});

// Reads the required argument `key` of `command` with `reader`.
template <class T>
[[nodiscard]] ArgumentResult<T> read_command_argument(std::string_view command, std::string_view key,
                                                      CommandArguments arguments, ValueReader<T> reader) {
  auto member = locate_argument(command, key, arguments);
  if (!member) return std::unexpected(std::move(member.error()));
  if (*member == nullptr) return std::unexpected(argument_error(ArgumentError::Kind::missing_key, command, key));
  auto value = reader(**member);
  if (!value) return std::unexpected(argument_error(ArgumentError::Kind::unreadable, command, key, value.error()));
  return std::move(*value);
}

// The record layer's reader of `T` (a record, list or enumeration with a table).
template <platform::JsonCodable T>
[[nodiscard]] JsonResult<T> read_value_as(JsonValue value) {
  return platform::read_json_value<T>(std::move(value));
}

// Reads the required argument `key` of `command` with the record layer's reader of `T`.
template <platform::JsonCodable T>
[[nodiscard]] ArgumentResult<T> read_command_argument(std::string_view command, std::string_view key,
                                                      CommandArguments arguments) {
  return read_command_argument<T>(command, key, arguments, &read_value_as<T>);
}

// Reads an optional argument: absent, null, or arguments that are no object give none.
template <class T>
[[nodiscard]] ArgumentResult<std::optional<T>> read_optional_command_argument(std::string_view command,
                                                                              std::string_view key,
                                                                              CommandArguments arguments,
                                                                              ValueReader<T> reader) {
  auto member = locate_argument(command, key, arguments);
  if (!member) return std::unexpected(std::move(member.error()));
  if (*member == nullptr || (*member)->is_null()) return std::optional<T>();
  auto value = reader(**member);
  if (!value) return std::unexpected(argument_error(ArgumentError::Kind::unreadable, command, key, value.error()));
  return std::optional<T>(std::move(*value));
}

// --- Seeds ---------------------------------------------------------------------------------------

// The largest seed a command accepts: the largest integer a double holds exactly.
inline constexpr std::uint64_t kMaxSeed = (std::uint64_t{1} << 53) - 1;

// A seed: a JSON integer from 0 to kMaxSeed; a larger one is refused as an invalid value naming
// the bound. Written as plain digits. Use as `field<wire::SeedCodec>("seed", &R::seed)`.
struct SeedCodec {
  static constexpr std::string_view expected = "a seed of at most 9007199254740991";
  static platform::JsonStatus read(platform::JsonReader& reader, std::uint64_t& out);
  static platform::JsonStatus read_value(JsonValue&& value, std::uint64_t& out);
  static void write(platform::JsonWriter& writer, std::uint64_t value) { writer.u64(value); }
  static JsonValue to_value(std::uint64_t value) { return JsonValue(value); }
};
[[nodiscard]] JsonResult<std::uint64_t> read_seed_value(JsonValue value);

// --- Readers of the rectangle records and enumerations --------------------------------------
// Unknown members are skipped; absent members take their defaults or are refused, the first
// missing one in declaration order named; the first faulty member in ascending key order wins.

[[nodiscard]] JsonResult<WasteOptimization> read_waste_optimization_value(JsonValue value);
[[nodiscard]] JsonResult<WasteObjective> read_waste_objective_value(JsonValue value);
[[nodiscard]] JsonResult<Margins> read_margins_value(JsonValue value);
[[nodiscard]] JsonResult<MachineConfig> read_machine_config_value(JsonValue value);
[[nodiscard]] JsonResult<PartType> read_part_type_value(JsonValue value);
[[nodiscard]] JsonResult<StockSheetType> read_stock_sheet_type_value(JsonValue value);
[[nodiscard]] JsonResult<std::vector<PartType>> read_part_type_list_value(JsonValue value);
[[nodiscard]] JsonResult<std::vector<StockSheetType>> read_stock_sheet_type_list_value(JsonValue value);
[[nodiscard]] JsonResult<GrainDirection> read_grain_direction(JsonValue value);
// `problem_family` and `geometry_mode` of the rectangle and polygon projects; every text of the
// enumeration is read, whether it suits the order is its validator's concern.
[[nodiscard]] JsonResult<ProblemFamily> value_deserialize_problem_family(JsonValue value);
[[nodiscard]] JsonResult<GeometryMode> json_value_to_geometry_mode(JsonValue value);
[[nodiscard]] JsonResult<Remnant> read_remnant_value(JsonValue value);

// --- Readers of the other enumerations of command arguments ---------------------------------

[[nodiscard]] JsonResult<SolveProfile> read_solve_profile_value(JsonValue value);
[[nodiscard]] JsonResult<ProjectFamily> read_project_family_value(JsonValue value);
// The five selected algorithms; "refined" is refused as an unknown variant.
[[nodiscard]] JsonResult<SelectedAlgorithm> read_selected_algorithm_value(JsonValue value);
[[nodiscard]] JsonResult<RandomScenario> read_random_scenario_value(JsonValue value);
[[nodiscard]] JsonResult<RandomFactoryPreset> read_random_factory_preset_value(JsonValue value);
[[nodiscard]] JsonResult<GeometryImportFormat> read_geometry_import_format_value(JsonValue value);
// An optional entrance face: null gives none.
[[nodiscard]] JsonResult<std::optional<EntranceFace>> json_value_to_box_entrance(JsonValue value);
[[nodiscard]] JsonResult<BoxOrientation> json_value_to_box_orientation(JsonValue value);

// The argument `wasteOptimization` of "submit_job".
[[nodiscard]] ArgumentResult<WasteOptimization> read_waste_optimization_argument(CommandArguments arguments);

}  // namespace nesting_service::wire
