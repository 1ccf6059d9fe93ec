// The bound of a refined polygon job's stored result, from the order's counts and texts.
#include "nesting_irregular/result_size.hpp"

#include <algorithm>

#include "platform/json_size.hpp"

namespace nesting_irregular {

namespace {

using platform::add_json_copies;
using platform::decimal_digits;
using platform::json_string_bound;
using platform::kJsonNumberBound;
using platform::sat_add;

std::uint64_t optional_text_bound(const std::optional<std::string>& text) {
  return text ? json_string_bound(*text) : 4;
}

// The most a checking error naming one copy takes beyond the copy's id, its comma included.
constexpr std::uint64_t kCopyErrorText = 48;
// What one layout and its analysis hold beside their sheets and copies: header, labels,
// metrics, validity, waste figures.
constexpr std::uint64_t kLayoutFixed = 8192;
// What the result holds beside its layouts: counters, diagnostics, the external run's figures.
constexpr std::uint64_t kResultFixed = std::uint64_t{1} << 20;

}  // namespace

std::uint64_t stored_job_result_bound(const IrregularNestingProject& project) {
  std::uint64_t copies = 0;
  for (const auto& p : project.parts) copies = sat_add<std::uint64_t>(copies, p.quantity);
  std::uint64_t sheets = 0;
  bool unlimited = false;
  std::uint64_t per_sheet = 0;
  std::uint64_t longest_instance = 0;
  for (const auto& p : project.parts) {
    longest_instance = std::max(longest_instance, json_string_bound(p.id) + 1 + decimal_digits(p.quantity));
  }
  for (const auto& s : project.stock) {
    if (s.available_quantity) sheets = sat_add<std::uint64_t>(sheets, *s.available_quantity);
    else unlimited = true;
    // The sheet of the layout [index, instance, stock id, material, remnant, width, height, []]
    // and of the analysis [index, stock id, [bounds], placed, utilisation, opener], a weak
    // sheet's index, with their commas.
    const std::uint64_t layout_sheet = json_string_bound(s.id) + optional_text_bound(s.material_id) +
                                       optional_text_bound(s.source_remnant_id) + 7 * kJsonNumberBound + 16;
    const std::uint64_t analysis_sheet = json_string_bound(s.id) + longest_instance + 8 * kJsonNumberBound + 24;
    per_sheet = std::max(per_sheet, layout_sheet + analysis_sheet);
  }
  if (unlimited || sheets > copies) sheets = copies;
  const std::uint64_t counter = decimal_digits(copies);

  std::uint64_t layout = kLayoutFixed + json_string_bound(project.id);
  for (const auto& s : project.stock) layout = sat_add(layout, json_string_bound(s.id) + 128);  // its checking errors
  add_json_copies(layout, sheets, per_sheet);
  for (const auto& p : project.parts) {
    const std::uint64_t id = json_string_bound(p.id);
    const std::uint64_t instance = id + 1 + decimal_digits(p.quantity);  // "{id}#{copy}"
    // [instance, type, sheet, orientation, [x, y], order] with its comma; in the analysis
    // [instance, type, sheet, orientation, [four bounds]] and its contacts
    // [left, right, sheet, separation, length].
    const std::uint64_t placement = instance + id + counter + 5 + 2 * kJsonNumberBound + 3 +
                                    optional_text_bound(p.order_id) + 8;
    const std::uint64_t analysed = instance + 2 * counter + 5 + 4 * kJsonNumberBound + 5 + 7;
    const std::uint64_t contacts = kContactsPerCopy * (2 * longest_instance + counter + 2 * kJsonNumberBound + 7);
    const std::uint64_t placed = placement + analysed + contacts;
    const std::uint64_t unplaced = instance + 1 + 2 * (instance + kCopyErrorText);
    add_json_copies(layout, p.quantity, std::max(placed, unplaced));
  }
  std::uint64_t total = kResultFixed + json_string_bound(project.id);
  add_json_copies(total, kJobResultLayouts, layout);
  return total;
}

}  // namespace nesting_irregular
