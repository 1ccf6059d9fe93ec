// The box order as it arrives from outside: read with the outside-document bound, written back
// to the same record through text and value tree, checked by the order check and, when valid and
// small, decoded with the extreme-point decoder, whose packing must pass the result check again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "json_mutator.hpp"
#include "packing_box/decoder.hpp"
#include "packing_box/external.hpp"
#include "packing_box/formats.hpp"
#include "packing_box/memory.hpp"
#include "packing_box/validate.hpp"

namespace {

using namespace packing_box;
using brivane_fuzz::require;
using brivane_fuzz::Stages;

// Bounds of the decode step, so that one input stays near a millisecond under the sanitizers.
constexpr std::uint64_t kMaxDecodedCopies = 24;

enum Stage : std::size_t { kInput, kRead, kValid, kDecoded };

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
  auto order = read_box_project_json(brivane_fuzz::as_text(data, size), {platform::kMaxOutsideDocumentBytes});
  if (!order) {
    require(!order.error().message().empty(), "refusal without a message");
    return 0;
  }
  Stages::get().reach(kRead);
  brivane_fuzz::require_order_round_trips(
      *order, [](const auto& o) { return write_box_project_json(o); },
      [](std::string_view t) { return read_box_project_json(t); }, [](const auto& o) { return box_project_to_json_value(o); },
      [](platform::JsonValue v) { return read_box_project_value(std::move(v)); });
  const Validation v = validate_box_project(*order);
  require(v.valid == v.errors.empty(), "validation verdict disagrees with its texts");
  if (!v.valid) return 0;
  Stages::get().reach(kValid);
  brivane_fuzz::keep_deep_input(data, size);
  const auto files = write_treepacker_box_csv(*order);
  require(files.has_value() || packing_memory_estimate(*order) > 268435456, "valid order not written for the solver");
  if (total_box_copies(*order) > kMaxDecodedCopies || order->items.size() > 8) return 0;
  PackingProgram program = identity_packing_program(*order);
  program.rule = static_cast<std::uint8_t>(size % 12);
  for (std::size_t i = 0; i < program.orientation_genes.size(); ++i) program.orientation_genes[i] = (size >> i) & 7;
  auto packed = decode_packing_program(*order, program, PackingStop{});
  require(packed.has_value(), "decoder refused a valid order", packed ? std::string() : packed.error().message());
  require(packed->validation.valid, "decoded packing carries a failed check");
  const Validation again = validate_box_result(*order, *packed, true);
  require(again.valid, "result check refuses a decoded packing", again.errors.empty() ? "" : again.errors.front());
  auto back = read_box_result_json(write_box_result_json(*packed));
  require(back.has_value() && *back == *packed, "decoded packing does not survive its text");
  Stages::get().reach(kDecoded);
  return 0;
}
