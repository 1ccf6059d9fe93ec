// Decode entry points: baseline order, stock order and program checks, mode selection.
#include "nesting_core/decode.hpp"

#include <algorithm>
#include <functional>
#include <numeric>
#include <string_view>
#include <unordered_set>

#include "nesting_core/budget.hpp"
#include "nesting_core/validate.hpp"
#include "platform/saturating.hpp"

namespace nesting_core {
namespace {

// Every mode other than 0 and 1 falls to the guillotine decoder; `mode_name` must keep the same
// mapping. An absent `stock_order` is what the entry points without a program pass.
DecodeResult run_mode(const NestingProjectWire& project, std::uint8_t mode, std::vector<ProgramItem> items,
                      StockOrderView stock_order, DeadlineStop at_deadline = DeadlineStop::discard,
                      ShortOfStock* short_of_stock = nullptr) {
  switch (mode) {
    case 0: return decode_maxrects_bssf(project, std::move(items), stock_order, at_deadline, short_of_stock);
    case 1: return decode_skyline_bottom_left(project, std::move(items), stock_order, at_deadline, short_of_stock);
    default: return decode_guillotine_bssf(project, std::move(items), stock_order, at_deadline, short_of_stock);
  }
}

// Needed where a layout is assembled without running a decoder, so that it still carries the name
// of the mode asked for.
std::string_view mode_name(std::uint8_t mode) {
  switch (mode) {
    case 0: return kMaxRectsDecoderName;
    case 1: return kSkylineDecoderName;
    default: return kGuillotineDecoderName;
  }
}

// An order beyond the instance limit is refused before anything expands it.
std::optional<NestingError> refuse_oversized(const NestingProjectWire& project) {
  if (total_part_instances(project) <= kMaxRectanglePartInstances) return std::nullopt;
  return NestingError::invalid_project(validate_rectangle_project(project).errors);
}

// The items of the decode order, looking with `look` (none: never) as it goes; nothing at the
// first look that says stop. The instances are sorted by their positions with looks between
// runs and merges (`platform::sort_looking`). Equal instances keep their expansion order (the
// position breaks the tie), so this is the order one stable sort of the instances gives.
std::optional<std::vector<ProgramItem>> prepare_decode_order(const NestingProjectWire& project,
                                                             const std::function<bool()>& look) {
  auto expanded = expand_rectangle_part_instances_looking(project, look);
  if (!expanded) return std::nullopt;
  std::vector<RectPartInstance>& instances = *expanded;
  const std::size_t n = instances.size();
  // An empty `look` counts as "go on", which is what the variant without a budget relies on.
  auto stop = [&] { return look && look(); };
  // Asks the comparison both ways to detect a tie, then falls back to the position. If instances 2
  // and 5 compare equal, 2 comes first. No two positions are equivalent, so the result does not
  // hinge on the sort being stable.
  auto before = [&](std::size_t a, std::size_t b) {
    if (compare_rect_parts_by_area_desc(instances[a], instances[b])) return true;
    if (compare_rect_parts_by_area_desc(instances[b], instances[a])) return false;
    return a < b;
  };
  // Positions are sorted instead of the instances, which hold several strings; each instance is
  // then moved just once, into its item. `merged` is the sort's scratch space.
  std::vector<std::size_t> order(n), merged;
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (!platform::sort_looking(order, merged, before, stop)) return std::nullopt;
  std::vector<ProgramItem> items;
  items.reserve(n);
  for (const std::size_t k : order) {
    if (platform::look_due(items.size()) && stop()) return std::nullopt;
    // Moving out is sound because `order` is a permutation: each position occurs once, and
    // `instances` is not read again at that position.
    items.push_back(ProgramItem{std::move(instances[k]), PlacementHint::none(), OrientationMode::Free});
  }
  return items;
}

}  // namespace

// Dereferenced without a test because an empty `look` cannot ask for a stop.
std::vector<ProgramItem> prepare_rectangle_decode_order(const NestingProjectWire& project) {
  return *prepare_decode_order(project, {});
}

// Same order as `prepare_rectangle_decode_order`, but the thread's budget can end the work early
// with an error.
std::expected<std::vector<ProgramItem>, NestingError> prepare_rectangle_decode_order_under_budget(
    const NestingProjectWire& project) {
  // The look can only return a bool, so the error is kept here. Once set it stays set, and later
  // looks keep saying stop. An empty `items` therefore implies that `stopped` holds the error
  // dereferenced below.
  std::optional<NestingError> stopped;
  auto items = prepare_decode_order(project, [&] {
    auto budget = check_decode_budget();
    if (!budget) stopped = std::move(budget.error());
    return stopped.has_value();
  });
  if (!items) return std::unexpected(std::move(*stopped));
  return std::move(*items);
}

// Accepts exactly the permutations of 0 to `stock_count` − 1, and collects every fault instead of
// ending at the first. For a count of 3, the order 0, 0, 5 has the right length but yields four
// messages: index 0 repeated, index 5 invalid, indices 1 and 2 omitted.
std::expected<void, NestingError> validate_stock_order(std::size_t stock_count,
                                                       std::span<const std::size_t> stock_order) {
  std::vector<std::string> messages;
  if (stock_order.size() != stock_count) {
    messages.push_back("stock order contains " + std::to_string(stock_order.size()) + " entries, expected " +
                       std::to_string(stock_count));
  }
  std::vector<std::uint8_t> seen(stock_count, 0);
  for (const std::size_t i : stock_order) {
    // The range test must come first, as `seen` has only `stock_count` elements.
    if (i >= stock_count) {
      messages.push_back("stock order references invalid index " + std::to_string(i));
    } else if (seen[i]) {
      messages.push_back("stock order repeats index " + std::to_string(i));
    } else {
      seen[i] = 1;
    }
  }
  for (std::size_t i = 0; i < stock_count; ++i) {
    if (!seen[i]) messages.push_back("stock order omits index " + std::to_string(i));
  }
  if (!messages.empty()) return std::unexpected(NestingError::invalid_program(std::move(messages)));
  return {};
}

// Checks that the entries name each instance of the project exactly once and respect the rotation
// flag, then turns them into items in entry order. All messages are gathered before anything is
// refused.
std::expected<std::vector<ProgramItem>, NestingError> validate_packing_program(
    const NestingProjectWire& project, std::span<const ProgramEntry> entries, const PlacementHintMap& hints) {
  const std::vector<RectPartInstance> instances = expand_rectangle_part_instances(project);
  // Holds views into the strings of `instances`, which must stay alive and unchanged while the set
  // is used.
  std::unordered_set<std::string_view> known;
  known.reserve(instances.size());
  for (const auto& inst : instances) known.insert(inst.part_instance_id);
  std::vector<std::string> messages;
  // A matching count alone proves little: for instances A and B, the entries A, A pass here and
  // are caught below as a duplicate A and a missing B.
  if (entries.size() != instances.size()) {
    messages.push_back("program contains " + std::to_string(entries.size()) + " parts, expected " +
                       std::to_string(instances.size()));
  }
  std::unordered_set<std::string_view> met;
  met.reserve(entries.size());
  for (const auto& entry : entries) {
    const std::string& id = entry.instance.part_instance_id;
    if (!known.contains(id)) messages.push_back("unknown part instance " + id);
    if (!met.insert(id).second) messages.push_back("duplicate part instance " + id);
    if (entry.orientation == OrientationMode::Rotated && !entry.instance.rotation_allowed) {
      messages.push_back("part instance " + id + " cannot be rotated");
    }
  }
  // Instance order, so the messages are reproducible.
  for (const auto& inst : instances) {
    if (!met.contains(inst.part_instance_id)) messages.push_back("missing part instance " + inst.part_instance_id);
  }
  if (!messages.empty()) return std::unexpected(NestingError::invalid_program(std::move(messages)));
  std::vector<ProgramItem> items;
  items.reserve(entries.size());
  for (const auto& entry : entries) {
    const auto hint = hints.find(entry.instance.part_instance_id);
    // A hint is optional per part; hints whose id matches no entry are not looked at.
    items.push_back(ProgramItem{entry.instance, hint == hints.end() ? PlacementHint::none() : hint->second,
                                entry.orientation});
  }
  return items;
}

DecodeResult decode_rectangle_layout(const NestingProjectWire& project, std::uint8_t mode) {
  if (auto refused = refuse_oversized(project)) return std::unexpected(std::move(*refused));
  auto items = prepare_rectangle_decode_order_under_budget(project);
  if (!items) return std::unexpected(std::move(items.error()));
  return run_mode(project, mode, std::move(*items), std::nullopt);
}

// Differs from `decode_rectangle_layout` once the deadline passes: the decoder is run with `keep`,
// and a deadline met while still preparing the order yields a layout with everything unplaced
// instead of an error.
DecodeResult decode_rectangle_layout_to_deadline(const NestingProjectWire& project, std::uint8_t mode) {
  if (auto refused = refuse_oversized(project)) return std::unexpected(std::move(*refused));
  auto items = prepare_rectangle_decode_order_under_budget(project);
  if (items) return run_mode(project, mode, std::move(*items), std::nullopt, DeadlineStop::keep);
  // The error does not say why preparation stopped, so the budget is asked again. A cancel is
  // reported ahead of a deadline, so it leaves here as an error.
  if (decode_budget_stop() != platform::StopCause::deadline) return std::unexpected(std::move(items.error()));
  // The deadline came before the first part: nothing is placed, every instance is unplaced. A
  // cancel still ends the decode while that layout is made.
  if (ValidationReport report = validate_rectangle_project(project); !report.valid)
    return std::unexpected(NestingError::invalid_project(std::move(report.errors)));
  // The ids alone, in expansion order: a whole instance holds four more texts.
  std::vector<std::string> unplaced;
  // The count was bounded by `refuse_oversized`, so this reservation and the loops below stay
  // within the instance limit.
  unplaced.reserve(static_cast<std::size_t>(total_part_instances(project)));
  for (const PartType& part : project.parts) {
    // Instance numbers start at 1: a quantity of 3 gives the ids for 1, 2 and 3, and a quantity of
    // 0 gives none.
    for (std::uint64_t n = 1; n <= part.quantity; ++n) {
      // Only a cancel is tested for. The deadline has already passed, so stopping on any cause
      // would end this loop at its first look.
      if (platform::look_due(unplaced.size()) && decode_budget_stop() == platform::StopCause::cancel)
        return std::unexpected(decoder_stopped_error());
      unplaced.push_back(part_instance_id(part.id, n));
    }
  }
  return assemble_cut_short_layout(project, mode_name(mode), {}, std::move(unplaced));
}

// Reports a deadline that came too early through `before_first_part`, leaving the error in
// `layout`, where `decode_rectangle_layout_to_deadline` would build an unplaced layout.
DeadlineDecode decode_rectangle_layout_by_deadline(const NestingProjectWire& project, std::uint8_t mode) {
  DeadlineDecode out;
  if (auto refused = refuse_oversized(project)) {
    out.layout = std::unexpected(std::move(*refused));
    return out;
  }
  auto items = prepare_rectangle_decode_order_under_budget(project);
  out.layout = items ? run_mode(project, mode, std::move(*items), std::nullopt, DeadlineStop::keep_placed)
                     : DecodeResult(std::unexpected(std::move(items.error())));
  // Only the budget stops this decode with nothing placed; the flags are looked at first, so a
  // cancel is never taken for the deadline.
  out.before_first_part = !out.layout && is_decoder_stopped_error(out.layout.error()) &&
                          decode_budget_stop() == platform::StopCause::deadline;
  return out;
}

// Like `decode_rectangle_layout_by_deadline`, but the caller chooses what happens at the deadline,
// and the decoder also fills in a `ShortOfStock`.
ShortStockDecode decode_rectangle_layout_short_of_stock(const NestingProjectWire& project, std::uint8_t mode,
                                                       DeadlineStop at_deadline) {
  ShortStockDecode out;
  if (auto refused = refuse_oversized(project)) {
    out.layout = std::unexpected(std::move(*refused));
    return out;
  }
  auto items = prepare_rectangle_decode_order_under_budget(project);
  // Stays at its defaults when preparation fails, as no decoder runs then; `out.cut` takes that
  // default.
  ShortOfStock told;
  out.layout = items ? run_mode(project, mode, std::move(*items), std::nullopt, at_deadline, &told)
                     : DecodeResult(std::unexpected(std::move(items.error())));
  out.cut = told.cut;
  // As for the first decode: the flags are looked at first, so a cancel is never taken for the
  // deadline.
  out.before_first_part = at_deadline == DeadlineStop::keep_placed && !out.layout &&
                          is_decoder_stopped_error(out.layout.error()) &&
                          decode_budget_stop() == platform::StopCause::deadline;
  return out;
}

// Unlike the other entry points, it takes order, hints and orientations from the caller and hands
// the stock order on. A deadline is handled by the default of `run_mode`, `discard`.
DecodeResult decode_rectangle_program(const NestingProjectWire& project, std::uint8_t mode,
                                      std::span<const ProgramEntry> entries,
                                      std::span<const std::size_t> stock_order,
                                      const PlacementHintMap& hints) {
  if (auto ok = validate_stock_order(project.stock.size(), stock_order); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // Must precede `validate_packing_program`, which expands every instance of the project.
  if (auto refused = refuse_oversized(project)) return std::unexpected(std::move(*refused));
  auto items = validate_packing_program(project, entries, hints);
  if (!items) return std::unexpected(std::move(items.error()));
  return run_mode(project, mode, std::move(*items), stock_order);
}

}  // namespace nesting_core
