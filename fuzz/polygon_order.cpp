// The polygon order as it arrives in a stored row: read from text in one pass with the
// outside-document bound. A text that reads must write back to the same order, through the text
// writer and through the value tree (whose sorted text the text reader reads back too); and where
// the same text parses into a value tree, the value reader must give the same order.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "json_mutator.hpp"
#include "nesting_irregular/formats.hpp"
#include "platform/json_reader.hpp"
#include "platform/json_value.hpp"

namespace {

using namespace nesting_irregular;
using brivane_fuzz::require;
using brivane_fuzz::Stages;

enum Stage : std::size_t { kInput, kRead, kWithGeometry, kWithImports };

}  // namespace

BRIVANE_FUZZ_JSON_MUTATOR("")

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Stages& s = Stages::get();
  s.name(kInput, "input");
  s.name(kRead, "read");
  s.name(kWithGeometry, "with polygon parts");
  s.name(kWithImports, "with import warnings");
  Stages::print_at_exit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Stages::get().reach(kInput);
  const std::string_view input = brivane_fuzz::as_text(data, size);
  auto order = read_irregular_project_json(input, {platform::kMaxOutsideDocumentBytes});
  if (!order) {
    require(!order.error().message().empty(), "refusal without a message");
    require(order.error().has_position() || order.error().code == platform::JsonErrc::document_too_large,
            "text refusal without a position", order.error().message());
    return 0;
  }
  Stages::get().reach(kRead);
  for (const IrregularPartType& part : order->parts) {
    if (std::holds_alternative<PolygonGeometry>(part.geometry)) {
      Stages::get().reach(kWithGeometry);
      break;
    }
  }
  for (const GeometryImportRecord& record : order->imports) {
    if (!record.polygon_warnings.empty()) {
      Stages::get().reach(kWithImports);
      break;
    }
  }
  const std::string text = write_irregular_project_json(*order);
  auto reread = read_irregular_project_json(text);
  require(reread.has_value() && *reread == *order, "order does not survive its own text", text);
  const platform::JsonValue tree = irregular_project_to_json_value(*order);
  auto from_tree = read_irregular_project_value(tree);
  require(from_tree.has_value() && *from_tree == *order, "order does not survive its value tree", text);
  const std::string sorted = platform::json_value_text(tree);
  auto from_sorted = read_irregular_project_json(sorted);
  require(from_sorted.has_value() && *from_sorted == *order, "order does not survive its sorted text", sorted);
  // The input itself read by the other path: a tree keeps the last of repeated keys, which the
  // text reader would have refused, so an order read from text reads the same from its tree.
  if (auto parsed = platform::parse_json_value(input)) {
    auto by_value = read_irregular_project_value(std::move(*parsed));
    require(by_value.has_value() && *by_value == *order, "text and value readers disagree",
            by_value ? std::string_view(text) : std::string_view(by_value.error().message()));
  }
  return 0;
}
