// File: nesting_refined_irregular/native/native_records.hpp
//
// The identities and keys of native states and sheets, and the move of the native problem
// (`NativeMove`, six kinds) with its learning identity. The state and the canonical sheet form
// they are computed from are those of native/state.hpp.
//
//   auto keys = sorted_native_sheet_keys(state.layout->result.sheets);
//   std::uint64_t id = native_state_identity(state);           // same on every run and thread
//   if (compare_native_candidate_keys(a.evaluation, b.evaluation) > 0) ...  // a is better
//
// Identities and keys are SipHash-1-3 with both keys zero over a fixed byte feed (texts as their
// bytes and 0xFF, integers little-endian, lists prefixed by their length) and carry their kind in
// the top byte, so they agree across runs and threads and never depend on a layout's sheet order.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "nesting_refined_irregular/native/bridge.hpp"
#include "nesting_refined_irregular/native/state.hpp"
#include "nesting_refined_irregular/records.hpp"

namespace nesting_refined_irregular {

// Top-byte tags of the native identities and keys.
inline constexpr std::uint64_t kNativeTagShift = 56;
inline constexpr std::uint64_t kNativeLowMask = 0x00FFFFFFFFFFFFFFULL;
inline constexpr std::uint8_t kTagSchemeKey = 0xC1;        // also ClearSheet
inline constexpr std::uint8_t kTagNodeInfo = 0xC2;         // node and sequential entry
inline constexpr std::uint8_t kTagClearSheetChecked = 0xC3;
inline constexpr std::uint8_t kTagRepackSheet = 0xC4;
inline constexpr std::uint8_t kTagRepackSheetPair = 0xC5;
inline constexpr std::uint8_t kTagSplitSheet = 0xC6;
inline constexpr std::uint8_t kTagSequential = 0xC7;
inline constexpr std::uint8_t kTagSheetContent = 0xD1;
inline constexpr std::uint8_t kTagSheetKey = 0xD2;

constexpr std::uint64_t tag_native_key(std::uint8_t tag, std::uint64_t digest) {
  return (digest & kNativeLowMask) | (std::uint64_t{tag} << kNativeTagShift);
}

// --- Identities and keys ------------------------------------------------------------------

// fingerprint_native_engine_state: SipHash-1-3 (zero keys) over the number of keys and each
// key's feed, low 56 bits (top byte 0). Callers pass sorted keys.
std::uint64_t fingerprint_native_engine_state(std::span<const NativeSheetKey> keys);
// The fingerprint of a layout's sorted sheet keys.
std::uint64_t fingerprint_native_sheets(const SheetList& sheets);

// native_sheet_content_key: which part types a sheet holds and how many of each, tagged 0xD1.
std::uint64_t native_sheet_content_key(std::span<const PolygonPlacement> placements);
// The element key of one sheet's canonical form alone (no count fed), tagged 0xD2.
std::uint64_t native_sheet_key_element(const NativeSheetKey& key);

inline bool native_score_better(const IrregularStateScore& a, const IrregularStateScore& b) {
  return compare_native_candidate_keys(a, b) > 0;
}

// A shared empty element-key list (states built without keys of their own).
std::shared_ptr<const std::vector<std::uint64_t>> empty_native_element_keys();

// native_state_identity: the fingerprint of the layout's sorted sheet keys, XOR the node depth
// (sign-extended) rotated left by 37, XOR scheme key × 0x9E3779B97F4A7C15 (wrapping).
std::uint64_t native_state_identity(const NativeState& state);
std::uint64_t native_state_identity_of(std::uint64_t sheet_fingerprint, std::int32_t depth, std::uint32_t scheme_key);

// --- Moves --------------------------------------------------------------------------------------

// nesting_refined_irregular::NativeMove: six kinds, in this order.
struct NativeFromNodeMove {
  NativeNode node;
};
struct NativeClearSheetMove {
  std::uint64_t sheet = 0;
  std::uint32_t scheme_key = 0;
  friend bool operator==(const NativeClearSheetMove&, const NativeClearSheetMove&) = default;
};
struct NativeRepackSheetMove {
  std::uint64_t sheet = 0;
  std::uint32_t scheme_key = 0;
  friend bool operator==(const NativeRepackSheetMove&, const NativeRepackSheetMove&) = default;
};
struct NativeRepackSheetPairMove {
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  std::uint32_t scheme_key = 0;
  friend bool operator==(const NativeRepackSheetPairMove&, const NativeRepackSheetPairMove&) = default;
};
struct NativeClearSheetCheckedMove {
  std::uint64_t sheet = 0;
  std::uint32_t scheme_key = 0;
  friend bool operator==(const NativeClearSheetCheckedMove&, const NativeClearSheetCheckedMove&) = default;
};

struct NativeMove {
  using Sequential = NativeSequentialMove;
  using FromNode = NativeFromNodeMove;
  using ClearSheet = NativeClearSheetMove;
  using RepackSheet = NativeRepackSheetMove;
  using RepackSheetPair = NativeRepackSheetPairMove;
  using ClearSheetChecked = NativeClearSheetCheckedMove;
  std::variant<Sequential, FromNode, ClearSheet, RepackSheet, RepackSheetPair, ClearSheetChecked> value;

  std::size_t kind() const { return value.index(); }
};

// The learning identity of a move, tagged by kind in its top byte. The packed forms (sheet index
// << 8 | scheme key, a pair as first << 24 | second << 8 | key) are used only while every field
// fits its slot; a field outside it gives the hashed form under the same tag, so an identity never
// carries another kind's tag and two different moves never share a packed value.
std::uint64_t native_move_identity(const NativeMove& move);

}  // namespace nesting_refined_irregular
