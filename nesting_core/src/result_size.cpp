// The bound of a refined rectangle job's stored result, from the order's counts and texts.
#include "nesting_core/result_size.hpp"

#include <algorithm>

#include "nesting_core/model/result.hpp"
#include "platform/json_size.hpp"

namespace nesting_core {

namespace {

using platform::add_json_copies;
using platform::decimal_digits;
using platform::json_string_bound;
using platform::sat_add;
using platform::sat_mul;

// The most a checking error naming one part instance takes beyond the instance's id
// ("part instance ", " is reported as unplaced"), its comma included.
constexpr std::uint64_t kInstanceErrorText = 40;
// What one layout holds beside its sheets and parts: header, labels, metrics, validity.
constexpr std::uint64_t kLayoutFixed = 4096;
// What the result holds beside its layouts: counters, diagnostics, certificate, waste figures,
// and the evidence of the residual oracles a search may consult.
constexpr std::uint64_t kResultFixed = std::uint64_t{1} << 20;

}  // namespace

StockSheetCounts count_stock_sheets(const std::vector<StockSheetType>& stock, std::uint64_t pieces) {
  StockSheetCounts c;
  bool unlimited = false;
  for (const auto& s : stock) {
    c.side = std::max({c.side, s.width, s.height});
    if (s.available_quantity) {
      c.sheets = sat_add<std::uint64_t>(c.sheets, *s.available_quantity);
      c.copies = std::max<std::uint64_t>(c.copies, *s.available_quantity);
    } else {
      unlimited = true;
    }
    c.texts = std::max(c.texts, json_string_bound(s.id) + platform::json_optional_string_bound(s.material_id) +
                                    platform::json_optional_string_bound(s.source_remnant_id));
    c.errors = sat_add(c.errors, json_string_bound(s.id) + 128);
  }
  if (unlimited || c.sheets > pieces) c.sheets = pieces;
  if (unlimited || c.copies > pieces) c.copies = pieces;
  return c;
}

std::uint64_t layout_text_bound(const NestingProjectWire& project, platform::RecordForm form) {
  using platform::json_record_keys;
  std::uint64_t instances = 0;
  std::uint64_t part_side = 0;  // a placement's width and height: a side of its part
  for (const auto& p : project.parts) {
    instances = sat_add<std::uint64_t>(instances, p.quantity);
    part_side = std::max({part_side, p.width, p.height});
  }
  const StockSheetCounts stock = count_stock_sheets(project.stock, instances);
  const std::uint64_t coordinate = decimal_digits(std::max(stock.side, part_side));  // a placement lies on its sheet
  const std::uint64_t side = decimal_digits(part_side);
  const std::uint64_t counter = decimal_digits(instances);
  // A sheet's cut length or common line: fewer cuts than parts, none longer than the sheet.
  const std::uint64_t length = decimal_digits(sat_mul(instances, stock.side));

  // A sheet [index, instance, stock id, material, remnant, width, height, [...]] and its cut plan
  // [index, feasible, [...], cut length, common line], each with its comma (and, as objects, their
  // keys).
  const std::uint64_t per_sheet = counter + decimal_digits(stock.copies) + stock.texts + 2 * coordinate + 2 + 8 +
                                  counter + 5 + 2 + 2 * length + 6 + json_record_keys<SheetLayout>(form) +
                                  json_record_keys<SheetCutPlan>(form);
  // A sheet of k parts has at most k - 1 cuts (each cut parts two nonempty sets), so a layout has
  // at most one cut or one sheet per placed part: a sheet is counted in place of a cut, or with
  // the stock's sheets when these are fewer, whichever is less.
  // [sequence, depth, "horizontal", position, start, end] with its comma.
  const std::uint64_t cut = 2 * counter + 12 + 3 * coordinate + 7 + json_record_keys<GuillotineCut>(form);
  std::uint64_t with_parts = 0;
  std::uint64_t with_stock = 0;
  add_json_copies(with_stock, stock.sheets, per_sheet);
  for (const auto& p : project.parts) {
    const std::uint64_t id = json_string_bound(p.id);
    const std::uint64_t instance = id + 1 + decimal_digits(p.quantity);  // "{id}#{copy}"
    const std::uint64_t label = std::max(id, json_string_bound(p.label));
    // [instance, type, label, x, y, width, height, rotated, order] with its comma.
    const std::uint64_t placement = instance + id + label + 2 * coordinate + 2 * side + 5 +
                                    platform::json_optional_string_bound(p.order_id) + 10 +
                                    json_record_keys<Placement>(form);
    // Its id among the unplaced and its two checking errors.
    const std::uint64_t unplaced = instance + 1 + 2 * (instance + kInstanceErrorText);
    add_json_copies(with_parts, p.quantity, std::max(placement + std::max(cut, per_sheet), unplaced));
    add_json_copies(with_stock, p.quantity, std::max(placement + cut, unplaced));
  }
  return sat_add(sat_add(kLayoutFixed + json_string_bound(project.id) + json_record_keys<SolveResultWire>(form),
                         stock.errors),
                 std::min(with_parts, with_stock));
}

std::uint64_t stored_job_result_bound(const NestingProjectWire& project) {
  std::uint64_t remnants = 0;
  for (const auto& s : project.stock) {
    remnants =
        sat_add(remnants, platform::json_optional_string_bound(s.source_remnant_id) + 2 * platform::kJsonNumberBound);
  }
  std::uint64_t total = sat_add(kResultFixed + json_string_bound(project.id), remnants);
  add_json_copies(total, kJobResultLayouts, layout_text_bound(project, platform::RecordForm::arrays));
  return total;
}

}  // namespace nesting_core
