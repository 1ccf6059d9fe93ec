// The bound of a refined rectangle job's stored result, from the order's counts and texts.
#include "nesting_core/result_size.hpp"

#include <algorithm>

#include "platform/json_size.hpp"

namespace nesting_core {

namespace {

using platform::add_json_copies;
using platform::decimal_digits;
using platform::json_string_bound;
using platform::sat_add;

// An optional text as written: the string, or null.
std::uint64_t optional_text_bound(const std::optional<std::string>& text) {
  return text ? json_string_bound(*text) : 4;
}

// The most a checking error naming one part instance takes beyond the instance's id
// ("part instance ", " is reported as unplaced"), its comma included.
constexpr std::uint64_t kInstanceErrorText = 48;
// What one layout holds beside its sheets and parts: header, labels, metrics, validity.
constexpr std::uint64_t kLayoutFixed = 4096;
// What the result holds beside its layouts: counters, diagnostics, certificate, waste figures,
// and the evidence of the residual oracles a search may consult.
constexpr std::uint64_t kResultFixed = std::uint64_t{1} << 20;

}  // namespace

std::uint64_t stored_job_result_bound(const NestingProjectWire& project) {
  std::uint64_t widest = 0;
  std::uint64_t sheets = 0;  // at most one per part instance, and no more than the stock has
  bool unlimited = false;
  std::uint64_t per_sheet = 0;
  std::uint64_t per_stock = 0;
  std::uint64_t remnants = 0;
  for (const auto& s : project.stock) {
    widest = std::max({widest, s.width, s.height});
    if (s.available_quantity) sheets = sat_add<std::uint64_t>(sheets, *s.available_quantity);
    else unlimited = true;
    // [index, instance, stock id, material, remnant, width, height, []] and its cut plan's
    // [index, feasible, [], length, length], with their commas.
    const std::uint64_t texts = json_string_bound(s.id) + optional_text_bound(s.material_id) +
                                optional_text_bound(s.source_remnant_id);
    per_sheet = std::max(per_sheet, texts + 7 * platform::kJsonNumberBound + 32);
    // A stock's own checking errors ("stock {id} uses {n} sheets but only {m} ...").
    per_stock = sat_add(per_stock, json_string_bound(s.id) + 128);
    remnants = sat_add(remnants, optional_text_bound(s.source_remnant_id) + 2 * platform::kJsonNumberBound);
  }
  std::uint64_t instances = 0;
  for (const auto& p : project.parts) {
    widest = std::max({widest, p.width, p.height});
    instances = sat_add<std::uint64_t>(instances, p.quantity);
  }
  if (unlimited || sheets > instances) sheets = instances;
  const std::uint64_t coordinate = decimal_digits(widest);
  const std::uint64_t counter = decimal_digits(instances);

  std::uint64_t layout = sat_add(kLayoutFixed + json_string_bound(project.id), per_stock);
  add_json_copies(layout, sheets, per_sheet);
  for (const auto& p : project.parts) {
    const std::uint64_t id = json_string_bound(p.id);
    const std::uint64_t instance = id + 1 + decimal_digits(p.quantity);  // "{id}#{copy}"
    const std::uint64_t label = std::max(id, json_string_bound(p.label));
    // [instance, type, label, x, y, width, height, rotated, order], its comma, and its cut
    // [sequence, depth, "horizontal", position, start, end] with its comma.
    const std::uint64_t placed = instance + id + label + 4 * coordinate + 5 + optional_text_bound(p.order_id) + 11 +
                                 2 * counter + 12 + 3 * coordinate + 8;
    // Its id among the unplaced and its two checking errors.
    const std::uint64_t unplaced = instance + 1 + 2 * (instance + kInstanceErrorText);
    add_json_copies(layout, p.quantity, std::max(placed, unplaced));
  }
  std::uint64_t total = sat_add(kResultFixed + json_string_bound(project.id), remnants);
  add_json_copies(total, kJobResultLayouts, layout);
  return total;
}

}  // namespace nesting_core
