// The bound of a refined polygon job's stored result, from the order's counts and texts.
#include "nesting_irregular/result_size.hpp"

#include <algorithm>

#include "nesting_core/result_size.hpp"
#include "nesting_irregular/model/result.hpp"
#include "platform/json_size.hpp"

namespace nesting_irregular {

namespace {

using platform::add_json_copies;
using platform::decimal_digits;
using platform::json_string_bound;
using platform::kJsonNumberBound;
using platform::sat_add;

// The most a checking error naming one copy takes beyond the copy's id, its comma included.
constexpr std::uint64_t kCopyErrorText = 40;
// What one layout and its analysis hold beside their sheets and copies: header, labels,
// metrics, validity, waste figures.
constexpr std::uint64_t kLayoutFixed = 8192;
// What the result holds beside its layouts: counters, diagnostics, the external run's figures.
constexpr std::uint64_t kResultFixed = std::uint64_t{1} << 20;

}  // namespace

std::uint64_t layout_text_bound(const IrregularNestingProject& project, platform::RecordForm form) {
  using platform::json_record_keys;
  std::uint64_t copies = 0;
  std::uint64_t longest_instance = 0;
  for (const auto& p : project.parts) {
    copies = sat_add<std::uint64_t>(copies, p.quantity);
    longest_instance = std::max(longest_instance, json_string_bound(p.id) + 1 + decimal_digits(p.quantity));
  }
  const nesting_core::StockSheetCounts stock = nesting_core::count_stock_sheets(project.stock, copies);
  const std::uint64_t counter = decimal_digits(copies);
  // A placed copy's box lies on its sheet (a sign allowed).
  const std::uint64_t coordinate = decimal_digits(stock.side) + 1;

  // The layout's sheet [index, instance, stock id, material, remnant, width, height, [...]], the
  // analysis's [index, stock id, [four bounds], placed, utilisation, opener] and a weak sheet's
  // index, each with its comma (and, as objects, their keys).
  const std::uint64_t per_sheet = counter + decimal_digits(stock.copies) + stock.texts + 2 * coordinate + 2 + 8 +
                                  counter + stock.texts + 4 * coordinate + 5 + counter + 7 + longest_instance + 7 +
                                  counter + 1 + json_record_keys<IrregularSheetLayout>(form) +
                                  json_record_keys<IrregularSheetAnalysis>(form);
  // Every sheet holds a placed copy: its cost is counted with the copies', or with the stock's
  // sheets when these are fewer, whichever is less.
  std::uint64_t with_parts = 0;
  std::uint64_t with_stock = 0;
  add_json_copies(with_stock, stock.sheets, per_sheet);
  const std::uint64_t types = decimal_digits(project.parts.size());
  for (const auto& p : project.parts) {
    const std::uint64_t id = json_string_bound(p.id);
    const std::uint64_t instance = id + 1 + decimal_digits(p.quantity);  // "{id}#{copy}"
    // [instance, type, sheet, orientation, [x, y], order] with its comma; in the analysis
    // [instance, type, sheet, orientation, [four bounds]] and its contacts
    // [left, right, sheet, separation, length].
    const std::uint64_t placement = instance + id + counter + 5 + 2 * kJsonNumberBound + 3 +
                                    platform::json_optional_string_bound(p.order_id) + 7 +
                                    json_record_keys<PolygonPlacement>(form);
    const std::uint64_t analysed =
        instance + types + counter + 5 + 4 * coordinate + 5 + 6 + json_record_keys<IrregularPartAnalysis>(form);
    const std::uint64_t contacts = kContactsPerCopy * (2 * longest_instance + counter + kJsonNumberBound + coordinate +
                                                       6 + json_record_keys<PolygonContact>(form));
    const std::uint64_t placed = placement + analysed + contacts;
    const std::uint64_t unplaced = instance + 1 + 2 * (instance + kCopyErrorText);
    add_json_copies(with_parts, p.quantity, std::max(placed + per_sheet, unplaced));
    add_json_copies(with_stock, p.quantity, std::max(placed, unplaced));
  }
  const std::uint64_t fixed = kLayoutFixed + json_string_bound(project.id) +
                              json_record_keys<IrregularSolveResult>(form) +
                              json_record_keys<IrregularPackingAnalysis>(form);
  return sat_add(sat_add(fixed, stock.errors), std::min(with_parts, with_stock));
}

std::uint64_t stored_job_result_bound(const IrregularNestingProject& project) {
  std::uint64_t total = kResultFixed + json_string_bound(project.id);
  add_json_copies(total, kJobResultLayouts, layout_text_bound(project, platform::RecordForm::arrays));
  return total;
}

}  // namespace nesting_irregular
