// Canonical sheets, the score order of native candidates and the move size between states.
#include "nesting_refined_irregular/native/state.hpp"

#include <algorithm>
#include <unordered_map>

#include "platform/saturating.hpp"

namespace nesting_refined_irregular {

NativeSheetKey native_sheet_key(const IrregularSheetLayout& sheet) {
  NativeSheetKey key;
  key.stock_type_id = sheet.stock_type_id;
  key.width = sheet.width;
  key.height = sheet.height;
  key.items.reserve(sheet.placements.size());
  for (const auto& p : sheet.placements)
    key.items.push_back(NativeSheetKeyItem{p.part_type_id, p.orientation_id, p.translation.x, p.translation.y});
  std::sort(key.items.begin(), key.items.end());
  return key;
}

std::vector<NativeSheetKey> native_sheet_keys_in_order(const SheetList& sheets) {
  std::vector<NativeSheetKey> keys;
  keys.reserve(sheets.size());
  for (const auto& s : sheets) keys.push_back(native_sheet_key(s));
  return keys;
}

std::vector<NativeSheetKey> sorted_native_sheet_keys(const SheetList& sheets) {
  auto keys = native_sheet_keys_in_order(sheets);
  std::sort(keys.begin(), keys.end());
  return keys;
}

void feed_native_sheet_key(platform::SipHash13& h, const NativeSheetKey& key) {
  h.write_text(key.stock_type_id);
  h.write_u64(key.width);
  h.write_u64(key.height);
  h.write_u64(key.items.size());
  for (const auto& item : key.items) {
    h.write_text(item.part_type_id);
    h.write_u8(static_cast<std::uint8_t>(item.orientation_id));
    h.write_u8(static_cast<std::uint8_t>(item.orientation_id >> 8));
    h.write_u64(static_cast<std::uint64_t>(item.x));
    h.write_u64(static_cast<std::uint64_t>(item.y));
  }
}

std::uint64_t hash_native_state_item(const NativeStateItem& item, std::uint64_t k0, std::uint64_t k1) {
  platform::SipHash13 h(k0, k1);
  feed_native_sheet_key(h, item);
  return h.finish();
}

std::strong_ordering compare_native_candidate_keys(const IrregularStateScore& a, const IrregularStateScore& b) {
  // Greater means a is better: "more" fields compare a against b, "less" fields b against a.
  if (auto c = a.valid <=> b.valid; c != 0) return c;
  if (auto c = a.placed_part_count <=> b.placed_part_count; c != 0) return c;
  if (auto c = b.material_cost_micros <=> a.material_cost_micros; c != 0) return c;
  if (auto c = b.used_sheet_count <=> a.used_sheet_count; c != 0) return c;
  if (auto c = a.utilization_ppm <=> b.utilization_ppm; c != 0) return c;
  if (auto c = b.waste_area_twice <=> a.waste_area_twice; c != 0) return c;
  if (auto c = a.largest_reusable_rect_area_twice <=> b.largest_reusable_rect_area_twice; c != 0) return c;
  if (auto c = a.reusable_area_score_twice <=> b.reusable_area_score_twice; c != 0) return c;
  if (auto c = b.fragmented_waste_area_twice <=> a.fragmented_waste_area_twice; c != 0) return c;
  if (auto c = b.occupied_extent_area_twice <=> a.occupied_extent_area_twice; c != 0) return c;
  if (auto c = a.contact_length <=> b.contact_length; c != 0) return c;
  return b.estimated_contour_length <=> a.estimated_contour_length;
}

namespace {
struct ItemHash {
  std::uint64_t k0, k1;
  std::size_t operator()(const NativeStateItem& item) const {
    return static_cast<std::size_t>(hash_native_state_item(item, k0, k1));
  }
};
}  // namespace

std::uint64_t native_sheet_key_move_size(const std::vector<NativeSheetKey>& current,
                                         const std::vector<NativeSheetKey>& candidate) {
  // The map only counts; no result depends on its order, so fixed keys serve as well as random.
  std::unordered_map<NativeStateItem, std::uint64_t, ItemHash> counts(candidate.size() + current.size(),
                                                                      ItemHash{0x6e61746976650001ULL, 0x6b65797300000002ULL});
  for (const auto& item : candidate) ++counts[item];
  std::uint64_t size = 0;
  for (const auto& item : current) {
    auto [it, inserted] = counts.try_emplace(item, 0);
    if (!inserted && it->second > 0) {
      --it->second;
    } else {
      size = platform::sat_add<std::uint64_t>(size, item.items.size());
    }
  }
  for (const auto& [item, c] : counts)
    if (c > 0) size = platform::sat_add<std::uint64_t>(size, platform::sat_mul<std::uint64_t>(c, item.items.size()));
  return size;
}

std::uint64_t native_state_move_size(const NativeState& current, const NativeState& candidate) {
  const SheetList empty;
  const SheetList& a = current.layout ? current.layout->result.sheets : empty;
  const SheetList& b = candidate.layout ? candidate.layout->result.sheets : empty;
  return native_sheet_key_move_size(native_sheet_keys_in_order(a), native_sheet_keys_in_order(b));
}

}  // namespace nesting_refined_irregular
