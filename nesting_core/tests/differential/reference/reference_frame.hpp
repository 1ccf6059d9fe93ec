// The decoding loop shared by the three decoders; each decoder supplies a policy:
//
//   struct Policy {
//     using Sheet = ...;      // derives from OpenSheet, holds the free-space state
//     using Candidate = ...;  // has w, h, rotated
//     static constexpr std::string_view name;
//     void open(Sheet&, const StockSheetType&, UsableSize, kerf);
//     SearchResult<Candidate> search(project, const Sheet&, const ProgramItem&);
//     static auto key(const Candidate&);  // ordered tuple, smaller is better
//     std::pair<u64, u64> place(Sheet&, const Candidate&, kerf);  // absolute x, y
//   };
#pragma once

#include <concepts>
#include <limits>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "nesting_core/budget.hpp"
#include "reference.hpp"
#include "nesting_core/decoders.hpp"
#include "nesting_core/stock.hpp"
#include "nesting_core/validate.hpp"
#include "platform/saturating.hpp"

namespace nesting_core::reference::detail {

// Places parts one at a time in the given order and leaves all knowledge of free space to a policy
// type. For each item the loop asks the policy for a position on every open sheet, takes the
// smallest key, and opens a new sheet only when none has room. The winner goes to place, which
// updates that sheet's free space and returns the coordinates to record. A search has three
// outcomes: an error ends the decode, an empty result means no room on that sheet, and a candidate
// is a position.
template <class P>
concept DecoderPolicy =
    std::derived_from<typename P::Sheet, OpenSheet> &&
    requires(P& p, const NestingProjectWire& project, typename P::Sheet& sheet,
             const ProgramItem& item, const typename P::Candidate& c, const StockSheetType& stock,
             UsableSize usable, std::uint64_t kerf) {
      { P::name } -> std::convertible_to<std::string_view>;
      p.open(sheet, stock, usable, kerf);
      { p.search(project, std::as_const(sheet), item) } -> std::same_as<SearchResult<typename P::Candidate>>;
      P::key(c) < P::key(c);
      { p.place(sheet, c, kerf) } -> std::same_as<std::pair<std::uint64_t, std::uint64_t>>;
    };

// The footprint w + kerf × h + kerf of an orientation, or Overflow "padding part {id} …".
inline std::expected<std::pair<std::uint64_t, std::uint64_t>, NestingError> padded_footprint(
    const PartOrientation& o, std::uint64_t kerf, const std::string& part_instance_id) {
  std::uint64_t pw = 0, ph = 0;
  // The builtin returns true when the sum wraps, so a huge part becomes an error instead of a tiny
  // footprint that would fit anywhere.
  if (__builtin_add_overflow(o.width, kerf, &pw)) {
    return std::unexpected(NestingError::overflow("padding part " + part_instance_id + " width"));
  }
  if (__builtin_add_overflow(o.height, kerf, &ph)) {
    return std::unexpected(NestingError::overflow("padding part " + part_instance_id + " height"));
  }
  return std::pair(pw, ph);
}

// The stock choice of a new sheet: position in the stock order, cost (area for a free stock),
// area, id, index; ascending.
struct StockChoice {
  std::size_t position;
  std::uint64_t cost;
  std::uint64_t area;
  // A view into the project's stock id, so a choice must not outlive the project.
  std::string_view id;
  std::size_t index;

  // std::tie yields references to the members; compare the key while the StockChoice it came from
  // is still alive.
  auto key() const { return std::tie(position, cost, area, id, index); }
};

// The stock type for a new sheet that takes `item`, or Unplaceable / Overflow.
inline std::expected<std::size_t, NestingError> choose_stock(const NestingProjectWire& project,
                                                             const ProgramItem& item,
                                                             const std::vector<std::size_t>& position,
                                                             const std::vector<std::uint32_t>& opened) {
  const std::uint64_t kerf = project.kerf;
  std::optional<StockChoice> best;
  for (std::size_t t = 0; t < project.stock.size(); ++t) {
    const StockSheetType& stock = project.stock[t];
    // A type without a quantity is unlimited; one with quantity 2 drops out once two of its sheets
    // are open.
    if (stock.available_quantity && opened[t] >= *stock.available_quantity) continue;
    const auto usable = usable_size(stock);
    if (!usable) continue;
    std::uint64_t wk = 0, hk = 0;
    // Doing the addition here, with an error on wrap, is what lets a policy's open add the kerf to
    // the usable size of the chosen stock unchecked.
    if (__builtin_add_overflow(usable->width, kerf, &wk)) {
      return std::unexpected(NestingError::overflow("expanding stock " + stock.id + " width"));
    }
    if (__builtin_add_overflow(usable->height, kerf, &hk)) {
      return std::unexpected(NestingError::overflow("expanding stock " + stock.id + " height"));
    }
    bool fits = false;
    for (const auto& o : part_orientations_on_stock(item.instance, stock, item.orientation)) {
      std::uint64_t pw = 0, ph = 0;
      // Both sides carry one kerf, so a part as wide as the usable area still fits: with kerf 4, a
      // 100 wide part on 100 usable compares 104 with 104. An orientation whose padding wraps
      // counts as not fitting.
      if (!__builtin_add_overflow(o.width, kerf, &pw) && !__builtin_add_overflow(o.height, kerf, &ph) &&
          pw <= wk && ph <= hk) {
        fits = true;
      }
    }
    if (!fits) continue;
    // Saturates, so an enormous sheet sorts as the largest area instead of wrapping round to a
    // small one.
    const std::uint64_t area = platform::sat_mul(stock.width, stock.height);
    // A stock with cost 0 is ranked by its area, so 100 × 50 at no cost competes as 5000 against
    // the cost_micros of the others. The index comes last in the key, which leaves no two choices
    // equal.
    const StockChoice choice{position[t], stock.cost_micros != 0 ? stock.cost_micros : area, area,
                             stock.id, t};
    if (!best || choice.key() < best->key()) best = choice;
  }
  if (!best) return std::unexpected(NestingError::unplaceable(item.instance.part_instance_id));
  return best->index;
}

// Consumes the items: strings are moved out of each placed instance, also when a later item fails,
// so the vector must not be reused afterwards.
template <DecoderPolicy P>
DecodeResult run_decoder(P& policy, const NestingProjectWire& project, std::vector<ProgramItem>& items,
                         StockOrderView stock_order) {
  using Sheet = typename P::Sheet;
  using Candidate = typename P::Candidate;
  ValidationReport report = validate_rectangle_project(project);
  if (!report.valid) return std::unexpected(NestingError::invalid_project(std::move(report.errors)));

  const std::size_t stock_count = project.stock.size();
  // Without a stock order every position stays 0 and the cost decides first.
  std::vector<std::size_t> position(stock_count, 0);
  if (stock_order) {
    for (std::size_t j = 0; j < stock_order->size(); ++j) {
      const std::size_t t = (*stock_order)[j];
      // Entries beyond the stock list are ignored, and a type listed twice takes its later
      // position.
      if (t < stock_count) position[t] = j;
    }
  }
  std::vector<std::uint32_t> opened(stock_count, 0);
  std::vector<Sheet> sheets;

  for (ProgramItem& item : items) {
    // Asked once per item, before its searches; an exhausted budget ends the decode with an error
    // and no partial layout.
    if (auto budget = check_decode_budget(); !budget) return std::unexpected(std::move(budget.error()));
    std::optional<Candidate> best;
    std::size_t best_sheet = 0;
    for (std::size_t s = 0; s < sheets.size(); ++s) {
      auto found = policy.search(project, sheets[s], item);
      if (!found) return std::unexpected(std::move(found.error()));
      // The policy's key is compared across sheets here, so it has to contain the sheet index to
      // settle equal fits.
      if (*found && (!best || P::key(**found) < P::key(*best))) {
        best = **found;
        best_sheet = s;
      }
    }
    if (!best) {
      auto chosen = choose_stock(project, item, position, opened);
      if (!chosen) return std::unexpected(std::move(chosen.error()));
      const StockSheetType& stock = project.stock[*chosen];
      // This reference holds only until the next emplace_back, which may move the sheets; it is
      // used in this block alone.
      Sheet& sheet = sheets.emplace_back();
      sheet.layout.sheet_index = sheets.size() - 1;
      // Counts per stock type, while sheet_index counts over all sheets: opening types A, B, A
      // gives sheet indices 0, 1, 2 and instance indices 0, 0, 1.
      sheet.layout.stock_instance_index = opened[*chosen];
      if (opened[*chosen] != std::numeric_limits<std::uint32_t>::max()) ++opened[*chosen];
      // Must be set before the search below, which looks up the stock type by this id and finds no
      // position when the lookup fails.
      sheet.layout.stock_type_id = stock.id;
      sheet.layout.material_id = stock.material_id;
      sheet.layout.source_remnant_id = stock.source_remnant_id;
      sheet.layout.width = stock.width;
      sheet.layout.height = stock.height;
      // The dereference relies on choose_stock having skipped every type without a usable size.
      policy.open(sheet, stock, *usable_size(stock), project.kerf);
      auto found = policy.search(project, sheet, item);
      if (!found) return std::unexpected(std::move(found.error()));
      // choose_stock compares sizes only; the policy has the last word on whether the part goes on
      // the empty sheet.
      if (!*found) return std::unexpected(NestingError::unplaceable(item.instance.part_instance_id));
      best = **found;
      best_sheet = sheets.size() - 1;
    }
    Sheet& sheet = sheets[best_sheet];
    // Use the returned x and y, not the candidate's own, which may be relative to the usable area.
    const auto [x, y] = policy.place(sheet, *best, project.kerf);
    RectPartInstance& inst = item.instance;
    // The recorded size is the part's own, without kerf; the padding exists only in the free-space
    // state. The ids can be moved now because nothing after this point reports an error about the
    // item.
    sheet.layout.placements.push_back(Placement{
        .part_instance_id = std::move(inst.part_instance_id),
        .part_type_id = std::move(inst.part_type_id),
        .label = std::move(inst.label),
        .x = x,
        .y = y,
        .width = best->w,
        .height = best->h,
        .rotated = best->rotated,
        .order_id = std::move(inst.order_id),
    });
  }

  std::vector<SheetLayout> layouts;
  layouts.reserve(sheets.size());
  for (Sheet& s : sheets) layouts.push_back(std::move(s.layout));
  return reference::assemble_rectangle_layout(project, P::name, std::move(layouts));
}

}  // namespace nesting_core::reference::detail
