// The rectangle order as it arrives from outside: read with the outside-document bound, checked
// by the project validator, and, when it is valid and small, decoded by each decoder. A text that
// reads must write back to the same record; a decoded layout must pass the layout validator.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz_support.hpp"
#include "json_mutator.hpp"
#include "nesting_core/decode.hpp"
#include "nesting_core/model/formats.hpp"
#include "nesting_core/validate.hpp"
#include "platform/fnv1a.hpp"
#include "platform/json_reader.hpp"

namespace {

using namespace nesting_core;
using brivane_fuzz::require;
using brivane_fuzz::Stages;

// Bounds of the decode step, so that one input stays near a millisecond under the sanitizers.
constexpr std::uint64_t kMaxDecodedInstances = 32;
constexpr std::size_t kMaxDecodedStockTypes = 8;

enum Stage : std::size_t { kInput, kRead, kValid, kDecoded };

// With BRIVANE_FUZZ_LAYOUT_SEEDS naming a folder, each decoded layout is written there with its
// order, in the input form of the layout validator's target: that is how its seeds are made.
void keep_layout_seed(const NestingProjectWire& order, const SolveResultWire& layout) {
  const char* folder = std::getenv("BRIVANE_FUZZ_LAYOUT_SEEDS");
  if (folder == nullptr) return;
  const std::string text = write_nesting_project_json(order) + "\n---\n" + write_solve_result_json(layout);
  const std::uint64_t hash = platform::fnv1a(text);  // a stable file name
  std::ofstream(std::string(folder) + "/" + layout.decoder + "_" + std::to_string(hash % 1000000007) + ".txt",
                std::ios::binary)
      << text;
}

// True when the decoder gave a layout (then checked).
bool check_decode(const NestingProjectWire& order, std::uint8_t mode) {
  const DecodeResult layout = decode_rectangle_layout(order, mode);
  if (!layout) {
    // Running out of stock or arithmetic room is an answer; refusing a valid order or handing
    // the validator a layout it rejects is a fault of the decoder.
    require(layout.error().kind != NestingErrorKind::InvalidProject, "decoder refused a valid order",
            layout.error().message());
    if (layout.error().kind == NestingErrorKind::InvalidLayout) {
      // The decoders place without regard to guillotine cutting; the validator refuses what they
      // give a machine that needs it. Any other rule broken is the decoder's fault.
      const auto& messages = layout.error().messages;
      require(order.machine.require_guillotine && messages.size() == 1 &&
                  messages.front() == "machine requires a guillotine-feasible layout",
              "decoder built an invalid layout", layout.error().message());
    }
    return false;
  }
  require(layout->validation.valid, "decoded layout carries a failed validation");
  const ValidationReport again = validate_rectangle_layout(order, *layout);
  require(again.valid, "layout validator refuses a decoded layout",
          again.errors.empty() ? std::string_view{} : std::string_view(again.errors.front()));
  auto back = read_solve_result_json(write_solve_result_json(*layout));
  require(back.has_value() && *back == *layout, "decoded layout does not survive its text");
  keep_layout_seed(order, *layout);
  return true;
}

}  // namespace

BRIVANE_FUZZ_JSON_MUTATOR("")

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Stages& s = Stages::get();
  s.name(kInput, "input");
  s.name(kRead, "read");
  s.name(kValid, "valid");
  s.name(kDecoded, "decoded");
  Stages::print_at_exit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Stages::get().reach(kInput);
  auto order = read_nesting_project_json(brivane_fuzz::as_text(data, size), {platform::kMaxOutsideDocumentBytes});
  if (!order) {
    require(!order.error().message().empty(), "refusal without a message");
    return 0;
  }
  Stages::get().reach(kRead);
  brivane_fuzz::require_order_round_trips(
      *order, [](const auto& o) { return write_nesting_project_json(o); },
      [](std::string_view t) { return read_nesting_project_json(t); }, [](const auto& o) { return nesting_project_to_json_value(o); },
      [](platform::JsonValue v) { return read_nesting_project_value(std::move(v)); });

  const ValidationReport report = validate_rectangle_project(*order);
  require(report.valid == report.errors.empty(), "validation verdict disagrees with its messages");
  if (!report.valid) {
    // An invalid order is refused by the decoder as such, never decoded.
    if (total_part_instances(*order) <= kMaxDecodedInstances && order->stock.size() <= kMaxDecodedStockTypes) {
      const DecodeResult refused = decode_rectangle_layout(*order, 0);
      require(!refused.has_value() && refused.error().kind == NestingErrorKind::InvalidProject,
              "decoder accepted an invalid order", report.errors.front());
    }
    return 0;
  }
  Stages::get().reach(kValid);
  brivane_fuzz::keep_deep_input(data, size);
  if (total_part_instances(*order) > kMaxDecodedInstances || order->stock.size() > kMaxDecodedStockTypes) return 0;
  // One decoder per input, chosen by its length, so that each input costs one decode.
  if (check_decode(*order, static_cast<std::uint8_t>(size % 3))) Stages::get().reach(kDecoded);
  return 0;
}
