// The polygon order as it arrives from outside: read with the outside-document bound, checked by
// the order validator and, when it is valid and small, decoded from its baseline order. A valid
// order is never refused as invalid, and a decoded layout must pass the result validator.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "json_mutator.hpp"
#include "nesting_irregular/decoder.hpp"
#include "nesting_irregular/formats.hpp"
#include "platform/json_reader.hpp"

namespace {

using namespace nesting_irregular;
using brivane_fuzz::require;
using brivane_fuzz::Stages;

// Bounds of the decode step, so that one input stays near a millisecond under the sanitizers.
constexpr std::uint64_t kMaxDecodedInstances = 12;
constexpr std::size_t kMaxDecodedStockTypes = 4;
constexpr std::size_t kMaxVertices = 24;

enum Stage : std::size_t { kInput, kRead, kValid, kDecoded };

bool small_enough(const IrregularNestingProject& order) {
  std::uint64_t instances = 0;
  for (const auto& part : order.parts) {
    instances += part.quantity;
    if (const auto* poly = std::get_if<PolygonGeometry>(&part.geometry); poly && poly->outer.size() > kMaxVertices) {
      return false;
    }
  }
  return instances <= kMaxDecodedInstances && order.stock.size() <= kMaxDecodedStockTypes;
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
  auto order = read_irregular_project_json(brivane_fuzz::as_text(data, size), {platform::kMaxOutsideDocumentBytes});
  if (!order) return 0;
  Stages::get().reach(kRead);
  const ValidationReport report = validate_irregular_project(*order);
  require(report.valid == report.errors.empty(), "validation verdict disagrees with its messages");
  auto prepared = prepare_irregular_project(*order);
  require(prepared.has_value() || !report.valid ||
              prepared.error().kind != IrregularGeometryErrorKind::InvalidProject,
          "preparation refused a valid order");
  if (!report.valid || !small_enough(*order)) return 0;
  Stages::get().reach(kValid);
  brivane_fuzz::keep_deep_input(data, size);
  auto out = decode_irregular_baseline(*order, 64, 32, {});
  if (!out) {
    // Figures (such as a huge sheet cost) that overflow are an answer; any other invalid layout
    // is the decoder's fault.
    const auto& e = out.error();
    const bool figures_overflow = e.kind == IrregularDecodeErrorKind::InvalidLayout && e.messages.size() == 1 &&
                                  e.messages.front().starts_with("irregular metric overflow while ");
    require(figures_overflow || (e.kind != IrregularDecodeErrorKind::InvalidLayout &&
                                 e.kind != IrregularDecodeErrorKind::InvalidProgram),
            "decoder failed on a valid order", e.message());
    return 0;
  }
  Stages::get().reach(kDecoded);
  // Running out of stock leaves a partial layout, whose only errors are the parts it leaves out.
  const IrregularResultCheck again = check_irregular_result(*order, out->result);
  require(again.report.valid || again.short_of_parts_only, "result validator refuses a decoded layout",
          again.report.errors.empty() ? std::string_view{} : std::string_view(again.report.errors.front()));
  require(again.report.valid == out->result.unplaced_part_ids.empty(), "a decoded layout hides its unplaced parts");
  return 0;
}
