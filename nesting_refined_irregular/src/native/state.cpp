// Canonical sheets, the score order of native candidates and the move size between states.
#include "nesting_refined_irregular/native/state.hpp"

#include <algorithm>
#include <span>
#include <string_view>

#include "platform/saturating.hpp"
#include "sheet_views.hpp"

namespace nesting_refined_irregular {

// Reduces sheets to keys that do not depend on listing order, hashes and ranks native states, and
// measures how far apart two layouts are. Placements are sorted inside each key and keys are
// sorted inside a wrapped list, so the same layout listed differently compares and hashes alike.
// Both move-size functions end in sorted_difference, one over owned keys and one over borrowed
// SheetViews, and that merge holds only if both sides are in ascending order.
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

// Key k belongs to sheets[k]; the sorted variant below gives up that match.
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
  // The count marks where this sheet's items end, so in a list of keys fed one after another items
  // cannot run over into the next sheet.
  h.write_u64(key.items.size());
  for (const auto& item : key.items) {
    h.write_text(item.part_type_id);
    // Low byte first on every machine: 0x0102 is fed as 0x02, then 0x01.
    h.write_u8(static_cast<std::uint8_t>(item.orientation_id));
    h.write_u8(static_cast<std::uint8_t>(item.orientation_id >> 8));
    // The cast keeps negative coordinates distinct, as -1 becomes the all-ones value.
    h.write_u64(static_cast<std::uint64_t>(item.x));
    h.write_u64(static_cast<std::uint64_t>(item.y));
  }
}

std::uint64_t hash_native_state_item(const NativeStateItem& item, std::uint64_t k0, std::uint64_t k1) {
  platform::SipHash13 h(k0, k1);
  feed_native_sheet_key(h, item);
  return h.finish();
}

// Sorts a copy and keeps duplicates: two equal sheets remain two entries.
std::vector<NativeStateItem> native_engine_state_wrap(std::span<const NativeStateItem> items) {
  std::vector<NativeStateItem> wrapped(items.begin(), items.end());
  std::sort(wrapped.begin(), wrapped.end());
  return wrapped;
}

// Hashes the list in the order given, so lists must be wrapped first for reordered ones to meet.
std::size_t NativeItemListHash::operator()(const std::vector<NativeStateItem>& items) const {
  platform::SipHash13 h(k0, k1);
  h.write_u64(items.size());
  for (const auto& item : items) feed_native_sheet_key(h, item);
  return static_cast<std::size_t>(h.finish());
}

// True only the first time a set of sheets is seen; the same items in another order give false.
bool remember_native_item_list(NativeItemListSet& seen, std::span<const NativeStateItem> items) {
  return seen.insert(native_engine_state_wrap(items)).second;
}

std::strong_ordering compare_native_candidate_keys(const IrregularStateScore& a, const IrregularStateScore& b) {
  // Greater means a is better: "more" fields compare a against b, "less" fields b against a.
  if (auto c = a.valid <=> b.valid; c != 0) return c;
  // A later field counts only when all earlier ones tie: among valid scores, 10 parts at cost 500
  // beat 9 parts at cost 100.
  if (auto c = a.placed_part_count <=> b.placed_part_count; c != 0) return c;
  // Operands are swapped because lower cost wins: for a at 300 and b at 500, 500 against 300 gives
  // greater, so a is better.
  if (auto c = b.material_cost_micros <=> a.material_cost_micros; c != 0) return c;
  if (auto c = b.used_sheet_count <=> a.used_sheet_count; c != 0) return c;
  if (auto c = a.utilization_ppm <=> b.utilization_ppm; c != 0) return c;
  if (auto c = b.waste_area_twice <=> a.waste_area_twice; c != 0) return c;
  if (auto c = a.largest_reusable_rect_area_twice <=> b.largest_reusable_rect_area_twice; c != 0) return c;
  if (auto c = a.reusable_area_score_twice <=> b.reusable_area_score_twice; c != 0) return c;
  if (auto c = b.fragmented_waste_area_twice <=> a.fragmented_waste_area_twice; c != 0) return c;
  if (auto c = b.occupied_extent_area_twice <=> a.occupied_extent_area_twice; c != 0) return c;
  if (auto c = a.contact_length <=> b.contact_length; c != 0) return c;
  // Equal here means a tie in rank, not that the two layouts are the same.
  return b.estimated_contour_length <=> a.estimated_contour_length;
}

namespace {

// The multiset difference of two key lists, both in ascending key order: one merge pass, each
// key that finds no equal partner adding its item count.
template <class AB, class BA, class SA, class SB>
std::uint64_t sorted_difference(std::size_t na, std::size_t nb, AB a_before_b, BA b_before_a, SA size_a, SB size_b) {
  std::uint64_t size = 0;
  std::size_t i = 0, j = 0;
  while (i < na && j < nb) {
    if (a_before_b(i, j)) {
      size = platform::sat_add<std::uint64_t>(size, size_a(i++));
    } else if (b_before_a(j, i)) {
      size = platform::sat_add<std::uint64_t>(size, size_b(j++));
    } else {
      // Equal keys cancel one for one, so repeats count. Take K, K, L against K, M with 4, 2 and 3
      // items for K, L and M: the first K pair cancels, the second K adds 4, L adds 2 and M adds
      // 3, giving 9.
      ++i;
      ++j;
    }
  }
  // At most one of the two tails still holds keys here.
  for (; i < na; ++i) size = platform::sat_add<std::uint64_t>(size, size_a(i));
  for (; j < nb; ++j) size = platform::sat_add<std::uint64_t>(size, size_b(j));
  return size;
}

}  // namespace

// The inputs may be in any order. A changed sheet counts in full on both sides: shifting one part
// on a sheet of 8 gives 16.
std::uint64_t native_sheet_key_move_size(const std::vector<NativeSheetKey>& current,
                                         const std::vector<NativeSheetKey>& candidate) {
  // Both lists in key order (indices, so the keys are not copied), then one merge pass.
  std::vector<std::uint32_t> a(current.size()), b(candidate.size());
  for (std::size_t k = 0; k < a.size(); ++k) a[k] = static_cast<std::uint32_t>(k);
  for (std::size_t k = 0; k < b.size(); ++k) b[k] = static_cast<std::uint32_t>(k);
  std::sort(a.begin(), a.end(), [&](std::uint32_t x, std::uint32_t y) { return current[x] < current[y]; });
  std::sort(b.begin(), b.end(), [&](std::uint32_t x, std::uint32_t y) { return candidate[x] < candidate[y]; });
  auto a_before_b = [&](std::size_t i, std::size_t j) { return current[a[i]] < candidate[b[j]]; };
  auto b_before_a = [&](std::size_t j, std::size_t i) { return candidate[b[j]] < current[a[i]]; };
  auto size_a = [&](std::size_t i) -> std::uint64_t { return current[a[i]].items.size(); };
  auto size_b = [&](std::size_t j) -> std::uint64_t { return candidate[b[j]].items.size(); };
  return sorted_difference(a.size(), b.size(), a_before_b,
                           b_before_a,
                           size_a,
                           size_b);
}

// The same measure taken straight from the layouts. A state without a layout counts as empty, so
// against 20 placements the size is 20, and two such states give 0.
std::uint64_t native_state_move_size(const NativeState& current, const NativeState& candidate) {
  const SheetList empty;
  const SheetList& a = current.layout ? current.layout->result.sheets : empty;
  const SheetList& b = candidate.layout ? candidate.layout->result.sheets : empty;
  // Borrowed, sorted views instead of owned keys: no text is copied and nothing is hashed.
  thread_local native_detail::SheetViews va, vb;
  // Both builds must come before any comparison, since the thread's buffers still describe the
  // previous call's layouts. Two views are needed because the merge reads both at once.
  va.build(a);
  vb.build(b);
  // The merge counts in sorted rank, while compare and the size lookups take positions in the
  // original list; order translates between them.
  auto a_before_b = [&](std::size_t i, std::size_t j) { return va.compare(va.order[i], vb, vb.order[j]) < 0; };
  auto b_before_a = [&](std::size_t j, std::size_t i) { return vb.compare(vb.order[j], va, va.order[i]) < 0; };
  auto size_a = [&](std::size_t i) -> std::uint64_t { return a[va.order[i]].placements.size(); };
  auto size_b = [&](std::size_t j) -> std::uint64_t { return b[vb.order[j]].placements.size(); };
  return sorted_difference(va.order.size(), vb.order.size(), a_before_b,
                           b_before_a,
                           size_a,
                           size_b);
}

}  // namespace nesting_refined_irregular
