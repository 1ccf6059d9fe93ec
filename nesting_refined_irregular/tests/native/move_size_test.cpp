// The sheet-key distance between layouts, computed from owned keys and from the layouts' own
// sheets, against a plain pairwise matching of sheet keys, on random layouts with repeated,
// permuted and near-equal sheets (one placement moved, turned or of another type or stock).
#include <gtest/gtest.h>

#include <random>

#include "native_support.hpp"
#include "platform/saturating.hpp"

namespace {

using namespace native_test;

// Each current key takes the first unmatched equal candidate key; unmatched keys on either side
// add their item counts.
std::uint64_t pairwise_move_size(const std::vector<NativeSheetKey>& current, const std::vector<NativeSheetKey>& candidate) {
  std::vector<bool> used(candidate.size(), false);
  std::uint64_t size = 0;
  for (const auto& key : current) {
    bool matched = false;
    for (std::size_t j = 0; j < candidate.size() && !matched; ++j) {
      if (!used[j] && candidate[j] == key) used[j] = matched = true;
    }
    if (!matched) size = platform::sat_add<std::uint64_t>(size, key.items.size());
  }
  for (std::size_t j = 0; j < candidate.size(); ++j)
    if (!used[j]) size = platform::sat_add<std::uint64_t>(size, candidate[j].items.size());
  return size;
}

IrregularSheetLayout random_sheet(std::mt19937_64& rng, std::size_t k) {
  IrregularSheetLayout s;
  s.sheet_index = k;
  s.stock_type_id = rng() % 5 == 0 ? "T" : "S";
  s.width = 100 + rng() % 2;
  s.height = 50;
  const std::size_t n = rng() % 6;
  for (std::size_t i = 0; i < n; ++i) {
    PolygonPlacement p;
    p.part_type_id = std::string(1, static_cast<char>('A' + rng() % 3));
    p.part_instance_id = p.part_type_id + "#" + std::to_string(k * 10 + i);
    p.sheet_index = k;
    p.orientation_id = static_cast<std::uint16_t>(rng() % 2);
    p.translation = {static_cast<std::int64_t>(rng() % 3), static_cast<std::int64_t>(rng() % 2)};
    s.placements.push_back(std::move(p));
  }
  return s;
}

NativeState state_of(SheetList sheets) {
  auto layout = std::make_shared<IrregularDecodedLayout>();
  layout->result.sheets = std::move(sheets);
  NativeState st;
  st.layout = std::move(layout);
  return st;
}

TEST(NativeMoveSize, SortedMergeAgreesWithPairwiseMatching) {
  std::mt19937_64 rng(33);
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    SheetList a, b;
    const std::size_t na = rng() % 9, nb = rng() % 9;
    for (std::size_t k = 0; k < na; ++k) a.push_back(random_sheet(rng, k));
    // The candidate reuses some current sheets (placements in another order, other instance
    // ids), sometimes with one placement changed, and adds fresh ones.
    for (std::size_t k = 0; k < nb; ++k) {
      if (!a.empty() && rng() % 3 != 0) {
        IrregularSheetLayout s = a[rng() % a.size()];
        std::shuffle(s.placements.begin(), s.placements.end(), rng);
        for (auto& p : s.placements) p.part_instance_id += "'";
        if (!s.placements.empty() && rng() % 4 == 0) {
          auto& p = s.placements[rng() % s.placements.size()];
          switch (rng() % 4) {
            case 0: p.translation.x += 1; break;
            case 1: p.orientation_id ^= 1; break;
            case 2: p.part_type_id = "Z"; break;
            default: s.stock_type_id += "x"; break;
          }
        }
        b.push_back(std::move(s));
      } else {
        b.push_back(random_sheet(rng, k));
      }
    }
    std::shuffle(b.begin(), b.end(), rng);
    const auto ka = native_sheet_keys_in_order(a), kb = native_sheet_keys_in_order(b);
    const std::uint64_t expected = pairwise_move_size(ka, kb);
    EXPECT_EQ(native_sheet_key_move_size(ka, kb), expected);
    EXPECT_EQ(native_sheet_key_move_size(kb, ka), expected);
    EXPECT_EQ(native_state_move_size(state_of(a), state_of(b)), expected);
    EXPECT_EQ(native_state_move_size(state_of(b), state_of(a)), expected);
    EXPECT_EQ(native_state_move_size(state_of(a), state_of(a)), 0u);
  }
  // A state without a layout counts as no sheets.
  SheetList one{random_sheet(rng, 0)};
  one[0].placements.resize(1);
  EXPECT_EQ(native_state_move_size(NativeState{}, state_of(one)), 1u);
}

}  // namespace
