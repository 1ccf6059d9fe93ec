// State identities, sheet keys and move identities: order-free, instance-free, stable byte feeds
// and tags that never collide.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <set>

#include "native_problem_support.hpp"

namespace {

using namespace native_problem_test;

std::string le64(std::uint64_t v) {
  std::string s;
  for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
  return s;
}

TEST(NativeRecords, FingerprintOfNoSheetsFeedsTheZeroCount) {
  const std::uint64_t expected = platform::siphash13(le64(0)) & 0x00FFFFFFFFFFFFFFULL;
  EXPECT_EQ(fingerprint_native_engine_state({}), expected);
  EXPECT_EQ(fingerprint_native_sheets({}), expected);
  // Identity of a state without sheets: depth and scheme key fold in as specified.
  const auto s = hand_state({}, 5, 3);
  EXPECT_EQ(native_state_identity(s), expected ^ std::rotl(std::uint64_t{5}, 37) ^ (3 * 0x9E3779B97F4A7C15ULL));
  const auto negative = hand_state({}, -1, 0);
  EXPECT_EQ(native_state_identity(negative), expected ^ ~std::uint64_t{0});  // sign-extended, rotated: all ones
}

TEST(NativeRecords, FingerprintIgnoresSheetOrderInstanceIdsAndIndices) {
  const auto a = sheet_with(0, {placed("A#1", "A", 0, 0), placed("B#1", "B", 10, 0, 1)});
  const auto b = sheet_with(1, {placed("A#2", "A", 20, 20)});
  // The same layout with the sheets swapped, other instance ids and other indices.
  auto b2 = sheet_with(0, {placed("A#1", "A", 20, 20)});
  auto a2 = sheet_with(7, {placed("B#9", "B", 10, 0, 1), placed("A#5", "A", 0, 0)});
  a2.stock_instance_index = 4;
  a2.material_id = "steel";
  const SheetList one{a, b};
  const SheetList two{b2, a2};
  EXPECT_EQ(fingerprint_native_sheets(one), fingerprint_native_sheets(two));
  EXPECT_EQ(fingerprint_native_sheets(one) >> 56, 0u);
  EXPECT_EQ(native_state_identity(hand_state(one, 3, 8)), native_state_identity(hand_state(two, 3, 8)));
  EXPECT_NE(native_state_identity(hand_state(one, 3, 8)), native_state_identity(hand_state(two, 4, 8)));
  EXPECT_NE(native_state_identity(hand_state(one, 3, 8)), native_state_identity(hand_state(two, 3, 0)));
  // A moved part is another layout.
  auto moved = two;
  moved[0].placements[0].translation.x += 1;
  EXPECT_NE(fingerprint_native_sheets(one), fingerprint_native_sheets(moved));
  // So is another stock type or size.
  auto other_stock = two;
  other_stock[1].stock_type_id = "S2";
  EXPECT_NE(fingerprint_native_sheets(one), fingerprint_native_sheets(other_stock));
}

TEST(NativeRecords, LayoutFingerprintEqualsTheFingerprintOfItsSortedKeys) {
  // Sheets that tie on stock, size and a common item prefix, texts that are prefixes of each
  // other, negative coordinates and orientations above one byte: the borrowed fast path must
  // order and feed exactly as the keys do.
  const SheetList sheets = {
      sheet_with(0, {placed("B#1", "B", 5, -3, 300), placed("A#1", "A", 0, 0)}),
      sheet_with(1, {placed("A#2", "A", 0, 0)}),
      sheet_with(2, {placed("AB#1", "AB", -7, 2), placed("A#3", "A", 0, 0), placed("A#4", "A", 0, -1)}),
      sheet_with(3, {}, "S", 100, 50),
      sheet_with(4, {placed("B#2", "B", 5, -3, 44)}, "R"),
      sheet_with(5, {placed("A#5", "A", 0, 0), placed("B#3", "B", 5, -3, 300)}),
  };
  for (std::size_t rotate = 0; rotate < sheets.size(); ++rotate) {
    SCOPED_TRACE(rotate);
    SheetList turned = sheets;
    std::rotate(turned.begin(), turned.begin() + static_cast<std::ptrdiff_t>(rotate), turned.end());
    EXPECT_EQ(fingerprint_native_sheets(turned), fingerprint_native_engine_state(sorted_native_sheet_keys(turned)));
    EXPECT_EQ(fingerprint_native_sheets(turned), fingerprint_native_sheets(sheets));
  }
}

TEST(NativeRecords, ContentKeyCountsTypesNotPositions) {
  const auto a = sheet_with(0, {placed("A#1", "A", 0, 0), placed("B#1", "B", 10, 0), placed("A#2", "A", 30, 0)});
  const auto b = sheet_with(3, {placed("B#4", "B", 50, 50), placed("A#7", "A", 5, 5), placed("A#8", "A", 0, 9)});
  EXPECT_EQ(native_sheet_content_key(a.placements), native_sheet_content_key(b.placements));
  EXPECT_NE(native_sheet_key(a), native_sheet_key(b));
  EXPECT_NE(native_sheet_key_element(native_sheet_key(a)), native_sheet_key_element(native_sheet_key(b)));
  // The byte feed: pair count, then per pair (sorted by text) the text, 0xFF and the count.
  const std::string feed = le64(2) + "A" + '\xFF' + le64(2) + "B" + '\xFF' + le64(1);
  EXPECT_EQ(native_sheet_content_key(a.placements), (platform::siphash13(feed) & 0x00FFFFFFFFFFFFFFULL) | (0xD1ULL << 56));
  EXPECT_EQ(native_sheet_content_key({}), (platform::siphash13(le64(0)) & 0x00FFFFFFFFFFFFFFULL) | (0xD1ULL << 56));
  // A different count is a different key; "AB" alone differs from "A" and "B".
  const auto c = sheet_with(0, {placed("A#1", "A", 0, 0), placed("B#1", "B", 10, 0)});
  const auto d = sheet_with(0, {placed("AB#1", "AB", 0, 0)});
  EXPECT_NE(native_sheet_content_key(a.placements), native_sheet_content_key(c.placements));
  EXPECT_NE(native_sheet_content_key(c.placements), native_sheet_content_key(d.placements));
  EXPECT_EQ(native_sheet_key_element(native_sheet_key(a)) >> 56, 0xD2u);
}

TEST(NativeRecords, MoveIdentitiesPackTheirFields) {
  struct Case {
    NativeMove move;
    std::uint64_t expected;
  };
  const std::vector<Case> cases = {
      {{NativeMove::ClearSheet{3, 21}}, 0xC1ULL << 56 | 3 << 8 | 21},
      {{NativeMove::RepackSheet{3, 21}}, 0xC4ULL << 56 | 3 << 8 | 21},
      {{NativeMove::ClearSheetChecked{3, 21}}, 0xC3ULL << 56 | 3 << 8 | 21},
      {{NativeMove::RepackSheetPair{2, 5, 8}}, 0xC5ULL << 56 | 2 << 24 | 5 << 8 | 8},
      {{NativeMove::ClearSheet{(1ULL << 48) - 1, 255}}, 0xC1ULL << 56 | ((1ULL << 48) - 1) << 8 | 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.move.kind());
    EXPECT_EQ(native_move_identity(c.move), c.expected);
  }
  // Sequential: the instance text's length and bytes.
  NativeMove seq{NativeMove::Sequential{{1}, "{\"a\":1}", {1.5}, 3, 2}};
  EXPECT_EQ(native_move_identity(seq),
            (platform::siphash13(le64(7) + "{\"a\":1}") & 0x00FFFFFFFFFFFFFFULL) | (0xC7ULL << 56));
  NativeNode node;
  node.info.number_of_items = 4;
  node.scheme_key = 9;
  EXPECT_EQ(native_move_identity(NativeMove{NativeMove::FromNode{node}}), hash_native_node_info(node.info, 9));
}

TEST(NativeRecords, MoveIdentityFieldsOutsideTheirSlotsKeepTheTagAndDoNotCollide) {
  // Unmasked, each pair below would share one packed value, and the sheet beyond 48 bits would
  // overwrite the tag (ClearSheet would read as a node key).
  const std::vector<std::pair<NativeMove, NativeMove>> pairs = {
      {{NativeMove::ClearSheet{1, 256}}, {NativeMove::ClearSheet{2, 0}}},
      {{NativeMove::RepackSheet{0, 512}}, {NativeMove::RepackSheet{2, 0}}},
      {{NativeMove::RepackSheetPair{0, 1ULL << 16, 0}}, {NativeMove::RepackSheetPair{1, 0, 0}}},
      {{NativeMove::RepackSheetPair{1ULL << 32, 0, 0}}, {NativeMove::ClearSheet{1ULL << 48, 0}}},
      {{NativeMove::ClearSheetChecked{1ULL << 48, 0}}, {NativeMove::ClearSheetChecked{0, 0}}},
      {{NativeMove::RepackSheetPair{3, 4, 300}}, {NativeMove::RepackSheetPair{3, 5, 44}}},
  };
  const std::uint64_t tags[] = {0xC1, 0xC3, 0xC4, 0xC5};
  for (const auto& [a, b] : pairs) {
    SCOPED_TRACE(a.kind());
    const auto ia = native_move_identity(a);
    const auto ib = native_move_identity(b);
    EXPECT_NE(ia, ib);
    for (const auto* m : {&a, &b}) {
      const std::uint64_t tag = native_move_identity(*m) >> 56;
      const std::uint64_t want = m->kind() == 2 ? 0xC1 : m->kind() == 3 ? 0xC4 : m->kind() == 4 ? 0xC5 : 0xC3;
      EXPECT_EQ(tag, want);
      EXPECT_NE(std::find(std::begin(tags), std::end(tags), tag), std::end(tags));
    }
  }
  // Identities are the same on every call (no per-run keys).
  EXPECT_EQ(native_move_identity(NativeMove{NativeMove::ClearSheet{1, 256}}),
            native_move_identity(NativeMove{NativeMove::ClearSheet{1, 256}}));
}

TEST(NativeRecords, DistanceWeighsUnmatchedSheetsByPlacements) {
  const auto a = sheet_with(0, {placed("A#1", "A", 0, 0), placed("A#2", "A", 10, 0)});
  const auto b = sheet_with(1, {placed("A#3", "A", 20, 20)});
  const auto c = sheet_with(1, {placed("A#3", "A", 20, 21), placed("A#4", "A", 50, 50), placed("A#5", "A", 0, 60)});
  EXPECT_EQ(native_problem_state_distance(hand_state({a, b}), hand_state({b, a})), 0u);
  EXPECT_EQ(native_problem_state_distance(hand_state({a, b}), hand_state({a, c})), 1u + 3u);
  EXPECT_EQ(native_problem_state_distance(hand_state({a, a}), hand_state({a})), 2u);
}

// The byte stream of one item, written out by hand: text + 0xFF, the two values, the entry
// count, then per entry its text + 0xFF, the small value (2 bytes) and the two values.
std::string item_stream(const NativeStateItem& item) {
  std::string s = item.stock_type_id + '\xFF' + le64(item.width) + le64(item.height) + le64(item.items.size());
  for (const auto& e : item.items) {
    s += e.part_type_id + '\xFF';
    s.push_back(static_cast<char>(e.orientation_id & 0xFF));
    s.push_back(static_cast<char>(e.orientation_id >> 8));
    s += le64(static_cast<std::uint64_t>(e.x)) + le64(static_cast<std::uint64_t>(e.y));
  }
  return s;
}

SheetList item_list_sheets() {
  return {sheet_with(0, {placed("B#1", "B", 5, -3, 300), placed("A#1", "A", 0, 0)}),
          sheet_with(1, {placed("A#2", "A", 0, 0)}),
          sheet_with(2, {}, "R", 40, 50)};
}

TEST(NativeItemLists, AListIsRememberedOnceWhateverTheOrderOfItsItems) {
  const SheetList sheets = item_list_sheets();
  auto items = native_sheet_keys_in_order(sheets);
  NativeItemListSet seen;
  EXPECT_TRUE(remember_native_item_list(seen, items));
  // What is stored is the list as the engine state wraps it: sorted, the input left as it was.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(*seen.begin(), sorted_native_sheet_keys(sheets));
  EXPECT_EQ(items, native_sheet_keys_in_order(sheets));
  std::reverse(items.begin(), items.end());
  EXPECT_FALSE(remember_native_item_list(seen, items));
  EXPECT_EQ(seen.size(), 1u);

  struct Case {
    const char* name;
    std::function<void(std::vector<NativeStateItem>&)> change;
  };
  const Case cases[] = {
      {"one entry's small value", [](auto& l) { l[2].items[1].orientation_id = 301; }},
      {"one entry's position", [](auto& l) { l[1].items[0].y += 1; }},
      {"an item's second value", [](auto& l) { l[0].height += 1; }},
      {"one item twice", [](auto& l) { l.push_back(l[0]); }},
      {"one item fewer", [](auto& l) { l.pop_back(); }},
      {"no items", [](auto& l) { l.clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto changed = items;
    c.change(changed);
    const std::size_t before = seen.size();
    EXPECT_TRUE(remember_native_item_list(seen, changed));
    EXPECT_EQ(seen.size(), before + 1);
    EXPECT_FALSE(remember_native_item_list(seen, changed));
    EXPECT_EQ(seen.size(), before + 1);
  }
}

TEST(NativeItemLists, HashedUnderTheSetsOwnKeysOverTheCountAndEachItem) {
  const auto wrapped = native_engine_state_wrap(native_sheet_keys_in_order(item_list_sheets()));
  std::string stream = le64(wrapped.size());
  for (const auto& item : wrapped) stream += item_stream(item);
  const NativeItemListSet one, two;
  const auto h1 = one.hash_function();
  const auto h2 = two.hash_function();
  // Every table draws keys of its own.
  EXPECT_FALSE(h1.k0 == h2.k0 && h1.k1 == h2.k1);
  EXPECT_EQ(h1(wrapped), platform::siphash13(stream, h1.k0, h1.k1));
  EXPECT_EQ(h2(wrapped), platform::siphash13(stream, h2.k0, h2.k1));
  // Under zero keys the same stream is the state fingerprint (before its top byte is cleared).
  const NativeItemListHash zero{0, 0};
  EXPECT_EQ(zero(wrapped) & kNativeLowMask, fingerprint_native_engine_state(wrapped));
}

}  // namespace
