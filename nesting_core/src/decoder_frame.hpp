// The decoding loop shared by the three decoders; each decoder supplies a policy:
//
//   struct Policy {
//     using Sheet = ...;      // derives from OpenSheet, holds the free-space state
//     using Candidate = ...;  // has sheet_index, w, h, rotated
//     static constexpr std::string_view name;
//     void open(Sheet&, std::size_t stock_index, const StockSheetType&, UsableSize, kerf);
//     // The best candidate of one sheet, hint included.
//     SearchResult<Candidate> search(project, const Sheet&, const ProgramItem&);
//     // The best candidate over all open sheets as if the item had no hint (from the policy's
//     // own index of their free space).
//     SearchResult<Candidate> search_all(project, const std::vector<Sheet>&, const ProgramItem&);
//     static auto key(const Candidate&);  // ordered tuple, smaller is better
//     std::pair<u64, u64> place(Sheet&, const Candidate&, kerf);  // absolute x, y
//     u64 floor;  // no later item fits free space narrower than this on either side
//   };
//
// A hint gives every candidate of one sheet (the preferred sheet, or the sheets holding the
// partner) a better class than all others, and all other sheets one class: so those few sheets
// are searched first with the hint, and only when none of them takes the part does the policy's
// unhinted search over every sheet decide. This is exactly the best key over all sheets.
#pragma once

#include <algorithm>
#include <concepts>
#include <functional>
#include <span>
#include <string_view>
#include <limits>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "nesting_core/budget.hpp"
#include "nesting_core/decoders.hpp"
#include "nesting_core/stock.hpp"
#include "nesting_core/validate.hpp"
#include "platform/saturating.hpp"

namespace nesting_core::detail {

template <class P>
concept DecoderPolicy =
    std::derived_from<typename P::Sheet, OpenSheet> &&
    requires(P& p, const NestingProjectWire& project, typename P::Sheet& sheet,
             const ProgramItem& item, const typename P::Candidate& c, const StockSheetType& stock,
             UsableSize usable, std::uint64_t kerf) {
      { P::name } -> std::convertible_to<std::string_view>;
      p.open(sheet, std::size_t{0}, stock, usable, kerf);
      { p.search(project, std::as_const(sheet), item) } -> std::same_as<SearchResult<typename P::Candidate>>;
      { p.search_all(project, std::declval<const std::vector<typename P::Sheet>&>(), item) }
          -> std::same_as<SearchResult<typename P::Candidate>>;
      P::key(c) < P::key(c);
      { p.place(sheet, c, kerf) } -> std::same_as<std::pair<std::uint64_t, std::uint64_t>>;
      p.floor = std::uint64_t{0};
    };

// The footprint w + kerf × h + kerf of an orientation, or Overflow "padding part {id} …".
inline std::expected<std::pair<std::uint64_t, std::uint64_t>, NestingError> padded_footprint(
    const PartOrientation& o, std::uint64_t kerf, const std::string& part_instance_id) {
  std::uint64_t pw = 0, ph = 0;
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
  std::string_view id;
  std::size_t index;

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
    if (stock.available_quantity && opened[t] >= *stock.available_quantity) continue;
    const auto usable = usable_size(stock);
    if (!usable) continue;
    std::uint64_t wk = 0, hk = 0;
    if (__builtin_add_overflow(usable->width, kerf, &wk)) {
      return std::unexpected(NestingError::overflow("expanding stock " + stock.id + " width"));
    }
    if (__builtin_add_overflow(usable->height, kerf, &hk)) {
      return std::unexpected(NestingError::overflow("expanding stock " + stock.id + " height"));
    }
    bool fits = false;
    for (const auto& o : part_orientations_on_stock(item.instance, stock, item.orientation)) {
      std::uint64_t pw = 0, ph = 0;
      if (!__builtin_add_overflow(o.width, kerf, &pw) && !__builtin_add_overflow(o.height, kerf, &ph) &&
          pw <= wk && ph <= hk) {
        fits = true;
      }
    }
    if (!fits) continue;
    const std::uint64_t area = platform::sat_mul(stock.width, stock.height);
    const StockChoice choice{position[t], stock.cost_micros != 0 ? stock.cost_micros : area, area,
                             stock.id, t};
    if (!best || choice.key() < best->key()) best = choice;
  }
  if (!best) return std::unexpected(NestingError::unplaceable(item.instance.part_instance_id));
  return best->index;
}

// `placement_hint_class` for many candidates of one sheet: the partner is looked up once.
class HintClassifier {
 public:
  HintClassifier(const PlacementHint& hint, const SheetLayout& sheet);
  std::uint8_t operator()(std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h,
                          std::uint64_t kerf) const;

 private:
  const PlacementHint& hint_;
  std::uint64_t sheet_index_;
  const Placement* partner_ = nullptr;
};

// `assemble_rectangle_layout` for a decode: the budget is checked before each sheet's cut plan and
// before the validation as well. A decode that keeps its layout at the deadline has placed every
// part by then, so only a stop flag ends its assembly.
DecodeResult assemble_decoded_layout(const NestingProjectWire& project, std::string_view decoder,
                                     std::vector<SheetLayout> sheets, DeadlineStop at_deadline);

// The closing of a decode that left out the part types its stock ran short of: cut plans and
// metrics of its sheets, `unplaced` listed as unplaced and the validation of the whole order,
// which reports each of them; the stop error when the budget ends it as `at_deadline` says.
DecodeResult assemble_short_of_stock_layout(const NestingProjectWire& project, std::string_view decoder,
                                            std::vector<SheetLayout> sheets, std::vector<std::string> unplaced,
                                            DeadlineStop at_deadline);

// What a decode that leaves out the part types its stock runs short of keeps of them. In the
// baseline order one type's copies come together, in the bytewise order of their ids. When a copy
// finds no open sheet and no stock type, it and the rest of its type are left out, and the j
// copies of the type placed before it take the ids of the type's copies 1 … j in that order: the
// layout of the order with j copies of that type, as where a decode puts a part depends only on
// the sizes and rules of the parts before it. Its methods live in decoder_frame.cpp, out of the
// decode loop, so that the loop of every other decode stays as small (and as fast) as it was.
class ShortTypes {
 public:
  // Whether `item` is a copy of the type left out last (its other copies follow the one that
  // failed).
  bool left_out(const ProgramItem& item) const;
  // The item about to be searched, which begins a new run of copies when its type is another.
  void begin(const ProgramItem& item);
  // The run's item just placed, at `position` of sheet `sheet`.
  void placed(std::size_t sheet, std::size_t position);
  // Leaves out the run's type from its item now searched on: the run's placements (`layout_of`
  // gives a sheet's layout by its index) take the ids of copies 1 … j, j = their number, in
  // bytewise order (1, 10, 11, …, 2, …).
  void leave(const std::function<SheetLayout&(std::size_t)>& layout_of);
  bool any() const { return !left_.empty(); }
  // The copies the deadline left from item `from` on (those not left out), then those left out.
  void unplaced_from(const NestingProjectWire& project, std::vector<ProgramItem>& items, std::size_t from,
                     std::vector<std::string>& out);

 private:
  // The copies left out, j + 1 … quantity of each type left, by part type in the order's order.
  void left_copies(const NestingProjectWire& project, std::vector<std::string>& out);

  std::string run_type_;
  std::vector<std::pair<std::size_t, std::size_t>> run_;     // the run's placements: sheet, position
  std::vector<std::pair<std::string, std::uint64_t>> left_;  // each type left out, copies kept
};

// The first overflow a search of the open sheets meets for `item`: sheets are searched in
// opening order, and an orientation's footprint overflows the same way on every sheet of a stock
// type, so the stock types are tried in the order of their first sheet.
inline std::expected<void, NestingError> check_footprints(const NestingProjectWire& project,
                                                          std::span<const std::size_t> open_types,
                                                          const ProgramItem& item) {
  for (const std::size_t t : open_types) {
    for (const PartOrientation& o : part_orientations_on_stock(item.instance, project.stock[t], item.orientation)) {
      const auto padded = padded_footprint(o, project.kerf, item.instance.part_instance_id);
      if (!padded) return std::unexpected(padded.error());
    }
  }
  return {};
}

// The sheets on which a hint can be met, ascending: the preferred sheet, or every sheet holding
// a placement with the partner's id. Partners are found through the items sorted by id (built
// on the first `Adjacent` hint); an item's id is read where it lives now, in the item or, once
// placed, in its placement.
class HintSheets {
 public:
  explicit HintSheets(const std::vector<ProgramItem>& items)
      : items_(items), sheet_of_(items.size(), kUnplaced), position_of_(items.size(), 0) {}

  void placed(std::size_t item, std::size_t sheet, std::size_t position) {
    sheet_of_[item] = static_cast<std::uint32_t>(sheet);
    position_of_[item] = static_cast<std::uint32_t>(position);
  }

  template <class Sheet>
  void sheets_for(const PlacementHint& hint, const std::vector<Sheet>& sheets, std::vector<std::size_t>& out) {
    out.clear();
    switch (hint.kind) {
      case PlacementHintKind::None: return;
      case PlacementHintKind::PreferredSheet:
      case PlacementHintKind::PreferredPosition:
        if (hint.sheet_index < sheets.size()) out.push_back(static_cast<std::size_t>(hint.sheet_index));
        return;
      case PlacementHintKind::Adjacent: break;
    }
    auto id_of = [&](std::uint32_t k) -> std::string_view {
      if (sheet_of_[k] == kUnplaced) return items_[k].instance.part_instance_id;
      return sheets[sheet_of_[k]].layout.placements[position_of_[k]].part_instance_id;
    };
    if (by_id_.size() != items_.size()) {
      by_id_.resize(items_.size());
      for (std::uint32_t k = 0; k < by_id_.size(); ++k) by_id_[k] = k;
      std::stable_sort(by_id_.begin(), by_id_.end(), [&](std::uint32_t a, std::uint32_t b) { return id_of(a) < id_of(b); });
    }
    const std::string_view partner = hint.partner_instance_id;
    auto it = std::lower_bound(by_id_.begin(), by_id_.end(), partner,
                               [&](std::uint32_t k, std::string_view v) { return id_of(k) < v; });
    for (; it != by_id_.end() && id_of(*it) == partner; ++it) {
      if (sheet_of_[*it] != kUnplaced) out.push_back(sheet_of_[*it]);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }

 private:
  static constexpr std::uint32_t kUnplaced = ~std::uint32_t{0};

  const std::vector<ProgramItem>& items_;
  std::vector<std::uint32_t> sheet_of_, position_of_, by_id_;
};

// With `short_of_stock` a copy that no open sheet and no stock type left can take is left out
// with the rest of its type (ShortTypes) instead of failing the decode, and the copies left out
// are listed unplaced after the loop.
template <DecoderPolicy P>
DecodeResult run_decoder(P& policy, const NestingProjectWire& project, std::vector<ProgramItem>& items,
                         StockOrderView stock_order, DeadlineStop at_deadline, ShortOfStock* short_of_stock = nullptr) {
  using Sheet = typename P::Sheet;
  using Candidate = typename P::Candidate;
  ValidationReport report = validate_rectangle_project(project);
  if (!report.valid) return std::unexpected(NestingError::invalid_project(std::move(report.errors)));

  const std::size_t stock_count = project.stock.size();
  std::vector<std::size_t> position(stock_count, 0);
  if (stock_order) {
    for (std::size_t j = 0; j < stock_order->size(); ++j) {
      const std::size_t t = (*stock_order)[j];
      if (t < stock_count) position[t] = j;
    }
  }
  std::vector<std::uint32_t> opened(stock_count, 0);
  std::vector<Sheet> sheets;
  std::vector<std::size_t> open_types;  // stock types with a sheet, in the order of their first
  HintSheets hint_sheets(items);
  std::vector<std::size_t> hinted;
  // floors[k]: the least shorter side (with the kerf) of items k … n − 1. Free space narrower on
  // either side can take none of them, so the policies need not index it.
  std::vector<std::uint64_t> floors(items.size() + 1, std::numeric_limits<std::uint64_t>::max());
  for (std::size_t k = items.size(); k-- > 0;) {
    const RectPartInstance& inst = items[k].instance;
    floors[k] = std::min(floors[k + 1], platform::sat_add(std::min(inst.width, inst.height), project.kerf));
  }

  // The sheets as they stand: after the loop, or when the deadline cuts it short.
  auto take_layouts = [&] {
    std::vector<SheetLayout> layouts;
    layouts.reserve(sheets.size());
    for (Sheet& s : sheets) layouts.push_back(std::move(s.layout));
    return layouts;
  };
  ShortTypes shorts;
  std::size_t passed_over = 0;  // copies of the types left out, the failed ones among them
  for (std::size_t k = 0; k < items.size(); ++k) {
    ProgramItem& item = items[k];
    if (short_of_stock && shorts.left_out(item)) {
      ++passed_over;
      continue;
    }
    const std::size_t placed = k - passed_over;
    if (const platform::StopCause stop = decode_budget_stop(placed); stop != platform::StopCause::none) {
      if (stop == platform::StopCause::deadline &&
          (at_deadline == DeadlineStop::keep || (at_deadline == DeadlineStop::keep_placed && placed > 0))) {
        std::vector<std::string> unplaced;
        if (short_of_stock) {
          shorts.unplaced_from(project, items, k, unplaced);
          short_of_stock->cut = true;
        } else {
          unplaced.reserve(items.size() - k);
          for (std::size_t j = k; j < items.size(); ++j) unplaced.push_back(std::move(items[j].instance.part_instance_id));
        }
        return assemble_cut_short_layout(project, P::name, take_layouts(), std::move(unplaced));
      }
      return std::unexpected(decoder_stopped_error());
    }
    if (short_of_stock) shorts.begin(item);
    if (auto fits = check_footprints(project, open_types, item); !fits) return std::unexpected(std::move(fits.error()));
    policy.floor = floors[k + 1];
    std::optional<Candidate> best;
    if (item.hint.kind != PlacementHintKind::None) {
      hint_sheets.sheets_for(item.hint, sheets, hinted);
      for (const std::size_t s : hinted) {
        auto found = policy.search(project, sheets[s], item);
        if (!found) return std::unexpected(std::move(found.error()));
        if (*found && (!best || P::key(**found) < P::key(*best))) best = **found;
      }
    }
    if (!best) {
      auto found = policy.search_all(project, std::as_const(sheets), item);
      if (!found) return std::unexpected(std::move(found.error()));
      best = *found;
    }
    if (!best) {
      auto chosen = choose_stock(project, item, position, opened);
      if (!chosen && short_of_stock && chosen.error().kind == NestingErrorKind::Unplaceable) {
        shorts.leave([&sheets](std::size_t s) -> SheetLayout& { return sheets[s].layout; });
        ++passed_over;
        continue;
      }
      if (!chosen) return std::unexpected(std::move(chosen.error()));
      const StockSheetType& stock = project.stock[*chosen];
      if (opened[*chosen] == 0) open_types.push_back(*chosen);
      Sheet& sheet = sheets.emplace_back();
      sheet.layout.sheet_index = sheets.size() - 1;
      sheet.layout.stock_instance_index = opened[*chosen];
      if (opened[*chosen] != std::numeric_limits<std::uint32_t>::max()) ++opened[*chosen];
      sheet.layout.stock_type_id = stock.id;
      sheet.layout.material_id = stock.material_id;
      sheet.layout.source_remnant_id = stock.source_remnant_id;
      sheet.layout.width = stock.width;
      sheet.layout.height = stock.height;
      policy.open(sheet, *chosen, stock, *usable_size(stock), project.kerf);
      auto found = policy.search(project, sheet, item);
      if (!found) return std::unexpected(std::move(found.error()));
      if (!*found) return std::unexpected(NestingError::unplaceable(item.instance.part_instance_id));
      best = **found;
    }
    const std::size_t best_sheet = static_cast<std::size_t>(best->sheet_index);
    Sheet& sheet = sheets[best_sheet];
    const auto [x, y] = policy.place(sheet, *best, project.kerf);
    RectPartInstance& inst = item.instance;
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
    hint_sheets.placed(k, best_sheet, sheet.layout.placements.size() - 1);
    if (short_of_stock) shorts.placed(best_sheet, sheet.layout.placements.size() - 1);
  }

  if (short_of_stock && shorts.any()) {
    std::vector<std::string> unplaced;
    shorts.unplaced_from(project, items, items.size(), unplaced);
    return assemble_short_of_stock_layout(project, P::name, take_layouts(), std::move(unplaced), at_deadline);
  }
  return assemble_decoded_layout(project, P::name, take_layouts(), at_deadline);
}

}  // namespace nesting_core::detail
