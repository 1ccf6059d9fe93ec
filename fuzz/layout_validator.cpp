// The layout validator: an order and a layout result as they come back from outside (a runner's
// output, a stored result). The input is the order's text, a line "---", then the layout's text.
// Both are read; the validator judges the layout against the order. Its verdict must agree with
// its messages, must not depend on the layout's own claim of validity, and must refuse a layout
// of an invalid order.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.hpp"
#include "json_mutator.hpp"
#include "nesting_core/model/formats.hpp"
#include "nesting_core/validate.hpp"
#include "platform/json_reader.hpp"

namespace {

using namespace nesting_core;
using brivane_fuzz::require;
using brivane_fuzz::Stages;

constexpr std::string_view kSeparator = "\n---\n";
constexpr std::uint64_t kMaxCheckedInstances = 10000;

enum Stage : std::size_t { kInput, kSplit, kOrderRead, kLayoutRead, kValidated, kAccepted };

}  // namespace

BRIVANE_FUZZ_JSON_MUTATOR(kSeparator)

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Stages& s = Stages::get();
  s.name(kInput, "input");
  s.name(kSplit, "split");
  s.name(kOrderRead, "order read");
  s.name(kLayoutRead, "layout read");
  s.name(kValidated, "validated");
  s.name(kAccepted, "accepted");
  Stages::print_at_exit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Stages::get().reach(kInput);
  const std::string_view text = brivane_fuzz::as_text(data, size);
  const std::size_t cut = text.find(kSeparator);
  if (cut == std::string_view::npos) return 0;
  Stages::get().reach(kSplit);
  auto order = read_nesting_project_json(text.substr(0, cut), {platform::kMaxOutsideDocumentBytes});
  if (!order) return 0;
  Stages::get().reach(kOrderRead);
  // Orders of many instances cost the validator one flag each; past the limit they are refused
  // without expanding, which stays in.
  const std::uint64_t instances = total_part_instances(*order);
  if (instances > kMaxCheckedInstances && instances <= kMaxRectanglePartInstances) return 0;
  auto layout = read_solve_result_json(text.substr(cut + kSeparator.size()));
  if (!layout) return 0;
  Stages::get().reach(kLayoutRead);
  brivane_fuzz::keep_deep_input(data, size);

  const ValidationReport report = validate_rectangle_layout(*order, *layout);
  Stages::get().reach(kValidated);
  require(report.valid == report.errors.empty(), "validation verdict disagrees with its messages");
  for (const std::string& message : report.errors) require(!message.empty(), "empty validation message");

  // The layout's own claim is not evidence: flipping it changes nothing.
  SolveResultWire flipped = *layout;
  flipped.validation.valid = !flipped.validation.valid;
  flipped.validation.errors.clear();
  require(validate_rectangle_layout(*order, flipped) == report, "verdict depends on the layout's own claim");


  const ValidationReport project = validate_rectangle_project(*order);
  if (!project.valid) {
    require(!report.valid, "layout accepted for an invalid order");
    return 0;
  }
  if (report.valid) Stages::get().reach(kAccepted);
  return 0;
}
