// The command-argument readers: the argument text of a command is parsed with its bounds, then
// every member is offered to every argument reader, as a command body would read it. Whatever
// a reader accepts must read back equal from the value tree it writes.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "fuzz_support.hpp"
#include "json_mutator.hpp"
#include "nesting_service/wire/args.hpp"
#include "nesting_service/wire/requests.hpp"
#include "platform/json.hpp"

namespace {

namespace wire = nesting_service::wire;
using brivane_fuzz::require;
using brivane_fuzz::Stages;
using platform::JsonValue;

// Indexes into the Stages counters. kArgumentRead is counted once per input, however many members
// or readers succeed, so its share stays comparable with the others.
enum Stage : std::size_t { kInput, kParsed, kObject, kArgumentRead };

// The readers a command body applies to its members.
constexpr auto kReaders = std::make_tuple(
    &wire::read_waste_optimization_value, &wire::read_waste_objective_value, &wire::read_margins_value,
    &wire::read_machine_config_value, &wire::read_part_type_value, &wire::read_stock_sheet_type_value,
    &wire::read_part_type_list_value, &wire::read_stock_sheet_type_list_value, &wire::read_grain_direction,
    &wire::value_deserialize_problem_family, &wire::json_value_to_geometry_mode, &wire::read_remnant_value,
    &wire::read_solve_profile_value, &wire::read_project_family_value, &wire::read_selected_algorithm_value,
    &wire::read_random_scenario_value, &wire::read_random_factory_preset_value,
    &wire::read_geometry_import_format_value, &wire::json_value_to_box_entrance,
    &wire::json_value_to_box_orientation, &wire::read_seed_value, &wire::read_selected_solve_request_value,
    &wire::read_project_query_value, &wire::read_run_query_value, &wire::read_project_metadata_change_value);

// Decides how much offer can check: for a type that fails this test, a successful read is only
// counted and a refusal only checked for its message.
template <class T>
concept WritableRecord = platform::JsonCodable<T>;

// Reads `value` with `reader`; a value read is written as a tree and must read back equal.
template <class T>
bool offer(const JsonValue& value, platform::JsonResult<T> (*reader)(JsonValue)) {
  // The reader takes its JsonValue by value, so it works on a copy and the same member can be
  // offered unchanged to the next reader.
  auto read = reader(value);
  if (!read) {
    require(!read.error().message().empty(), "refusal without a message");
    return false;
  }
  if constexpr (WritableRecord<T>) {
    const std::string text = platform::to_json_text(*read);
    // Two ways back are tested: the tree goes through the same reader, the text through
    // platform::read_json, and both must give the same record.
    auto back = reader(platform::to_json_value(*read));
    require(back.has_value(), "record read does not read back from its tree",
            back ? std::string_view{} : std::string_view(back.error().message()));
    // Written texts are compared first because T need not have an equality operator; where it has
    // one, the values are compared below as well.
    require(platform::to_json_text(*back) == text, "record read reads back different from its tree", text);
    auto from_text = platform::read_json<T>(text);
    require(from_text.has_value(), "record read does not read back from its text", text);
    require(platform::to_json_text(*from_text) == text, "record read reads back different from its text", text);
    if constexpr (std::equality_comparable<T>) {
      require(*back == *read && *from_text == *read, "record read reads back different");
    }
  }
  return true;
}

}  // namespace

BRIVANE_FUZZ_JSON_MUTATOR("")

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Stages& s = Stages::get();
  s.name(kInput, "input");
  s.name(kParsed, "parsed");
  s.name(kObject, "object");
  s.name(kArgumentRead, "argument read");
  Stages::print_at_exit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Stages::get().reach(kInput);
  auto arguments = wire::parse_command_arguments(brivane_fuzz::as_text(data, size));
  if (!arguments) return 0;
  Stages::get().reach(kParsed);
  // Holds a pointer to the parsed value, so `arguments` must outlive every read made through `in`.
  const wire::CommandArguments in{&*arguments};

  // The named argument of "submit_job" and its failure text.
  auto goal = wire::read_waste_optimization_argument(in);
  // The named reads run before the object check below, so whatever kind of value was parsed
  // reaches them, and a refusal must carry a text in each case.
  if (!goal) require(!goal.error().message().empty(), "argument refusal without a message");
  auto project = wire::read_command_argument<nesting_core::NestingProjectWire>("save_project", "project", in);
  if (!project) require(!project.error().message().empty(), "argument refusal without a message");
  auto seed = wire::read_optional_command_argument<std::uint64_t>("submit_job", "seed", in, &wire::read_seed_value);
  // The first test is false when the read failed, the second when it succeeded without a seed;
  // only a seed that is present is held to kMaxSeed.
  if (seed && *seed) require(**seed <= wire::kMaxSeed, "seed above the bound accepted");

  if (!arguments->is_object()) return 0;
  Stages::get().reach(kObject);
  bool any = false;
  for (const auto& [key, value] : arguments->items()) {
    require(wire::find_argument(*arguments, key) != nullptr, "member not found by its key", key);
    // offer stands left of ||, so each reader runs even after one has succeeded. With `any` on the
    // left, the first success would short-circuit and leave the other readers untried for the rest
    // of the document.
    std::apply([&](auto... reader) { ((any = offer(value, reader) || any), ...); }, kReaders);
  }
  // Done after the loop, so an input takes one slot among the deep inputs even when several of its
  // members were read.
  if (any) {
    Stages::get().reach(kArgumentRead);
    brivane_fuzz::keep_deep_input(data, size);
  }
  return 0;
}
