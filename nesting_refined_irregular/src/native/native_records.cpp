// Identities and keys of native states, sheets and moves. Every value here is computed from the
// layout's sheets alone (no evaluation) and is the same on every run and thread.
#include "nesting_refined_irregular/native/native_records.hpp"

#include <algorithm>
#include <bit>
#include <string_view>

#include "platform/siphash.hpp"
#include "sheet_views.hpp"

namespace nesting_refined_irregular {

std::uint64_t fingerprint_native_engine_state(std::span<const NativeSheetKey> keys) {
  platform::SipHash13 h(0, 0);
  h.write_u64(keys.size());
  for (const auto& k : keys) feed_native_sheet_key(h, k);
  return h.finish() & kNativeLowMask;
}

// The fingerprint of the sorted sheet keys without building them: borrowed item views sorted in
// reused buffers, the sheets ordered by the key order, then the same byte feed.
std::uint64_t fingerprint_native_sheets(const SheetList& sheets) {
  thread_local native_detail::SheetViews views;
  views.build(sheets);
  // The feed is assembled in a reused buffer and hashed in one pass (whole words, not bytes).
  thread_local std::string feed;
  feed.clear();
  auto put_u64 = [&](std::uint64_t v) {
    char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<char>(v >> (8 * i));
    feed.append(b, 8);
  };
  auto put_text = [&](std::string_view t) {
    feed.append(t);
    feed.push_back(static_cast<char>(0xFF));
  };
  put_u64(sheets.size());
  for (const std::uint32_t k : views.order) {
    const auto& s = sheets[k];
    put_text(s.stock_type_id);
    put_u64(s.width);
    put_u64(s.height);
    const auto r = views.range(k);
    put_u64(r.size());
    for (const auto& item : r) {
      put_text(item.type);
      feed.push_back(static_cast<char>(item.orientation & 0xFF));
      feed.push_back(static_cast<char>(item.orientation >> 8));
      put_u64(static_cast<std::uint64_t>(item.x));
      put_u64(static_cast<std::uint64_t>(item.y));
    }
  }
  platform::SipHash13 h(0, 0);
  h.write(feed.data(), feed.size());
  return h.finish() & kNativeLowMask;
}

std::uint64_t native_sheet_content_key(std::span<const PolygonPlacement> placements) {
  // (type, count) pairs sorted by text then count; one sheet holds few types, so a small sorted
  // vector of views is cheaper than a map.
  thread_local std::vector<std::pair<std::string_view, std::uint64_t>> pairs;
  pairs.clear();
  for (const auto& p : placements) {
    const std::string_view t = p.part_type_id;
    auto it = std::find_if(pairs.begin(), pairs.end(), [&](const auto& e) { return e.first == t; });
    if (it == pairs.end())
      pairs.emplace_back(t, 1);
    else
      ++it->second;
  }
  std::sort(pairs.begin(), pairs.end());
  platform::SipHash13 h(0, 0);
  h.write_u64(pairs.size());
  for (const auto& [t, n] : pairs) {
    h.write_text(t);
    h.write_u64(n);
  }
  return tag_native_key(kTagSheetContent, h.finish());
}

std::uint64_t native_sheet_key_element(const NativeSheetKey& key) {
  platform::SipHash13 h(0, 0);
  feed_native_sheet_key(h, key);
  return tag_native_key(kTagSheetKey, h.finish());
}

std::shared_ptr<const std::vector<std::uint64_t>> empty_native_element_keys() {
  static const auto empty = std::make_shared<const std::vector<std::uint64_t>>();
  return empty;
}

std::uint64_t native_state_identity_of(std::uint64_t sheet_fingerprint, std::int32_t depth, std::uint32_t scheme_key) {
  const auto d = static_cast<std::uint64_t>(static_cast<std::int64_t>(depth));
  return sheet_fingerprint ^ std::rotl(d, 37) ^ (std::uint64_t{scheme_key} * 0x9E3779B97F4A7C15ULL);
}

std::uint64_t native_state_identity(const NativeState& state) {
  static const SheetList kNoSheets;
  const SheetList& sheets = state.layout ? state.layout->result.sheets : kNoSheets;
  return native_state_identity_of(fingerprint_native_sheets(sheets), state.node.info.number_of_items,
                                  static_cast<std::uint32_t>(state.node.scheme_key));
}

namespace {
// The hashed form of a move whose fields do not fit the packed slots: the kind and every field,
// under the kind's own tag.
std::uint64_t hashed_move_identity(std::uint8_t tag, std::uint64_t a, std::uint64_t b, std::uint32_t key) {
  platform::SipHash13 h(0, 0);
  h.write_u8(tag);
  h.write_u64(a);
  h.write_u64(b);
  h.write_u32(key);
  return tag_native_key(tag, h.finish());
}

std::uint64_t single_sheet_identity(std::uint8_t tag, std::uint64_t sheet, std::uint32_t key) {
  // sheet << 8 | key stays within the low 56 bits while the sheet fits 48 bits and the key 8.
  if (sheet < (std::uint64_t{1} << 48) && key < 256)
    return (std::uint64_t{tag} << kNativeTagShift) | (sheet << 8) | key;
  return hashed_move_identity(tag, sheet, 0, key);
}
}  // namespace

std::uint64_t native_move_identity(const NativeMove& move) {
  struct Visitor {
    std::uint64_t operator()(const NativeSequentialMove& m) const {
      platform::SipHash13 h(0, 0);
      h.write_u64(m.instance_text.size());
      h.write_bytes(m.instance_text);
      return tag_native_key(kTagSequential, h.finish());
    }
    std::uint64_t operator()(const NativeFromNodeMove& m) const {
      return hash_native_node_info(m.node.info, m.node.scheme_key);
    }
    std::uint64_t operator()(const NativeClearSheetMove& m) const {
      return single_sheet_identity(kTagSchemeKey, m.sheet, m.scheme_key);
    }
    std::uint64_t operator()(const NativeRepackSheetMove& m) const {
      return single_sheet_identity(kTagRepackSheet, m.sheet, m.scheme_key);
    }
    std::uint64_t operator()(const NativeRepackSheetPairMove& m) const {
      // first << 24 | second << 8 | key: first in 32 bits, second in 16, key in 8.
      if (m.first < (std::uint64_t{1} << 32) && m.second < (std::uint64_t{1} << 16) && m.scheme_key < 256)
        return (std::uint64_t{kTagRepackSheetPair} << kNativeTagShift) | (m.first << 24) | (m.second << 8) |
               m.scheme_key;
      return hashed_move_identity(kTagRepackSheetPair, m.first, m.second, m.scheme_key);
    }
    std::uint64_t operator()(const NativeClearSheetCheckedMove& m) const {
      return single_sheet_identity(kTagClearSheetChecked, m.sheet, m.scheme_key);
    }
  };
  return std::visit(Visitor{}, move.value);
}

}  // namespace nesting_refined_irregular
