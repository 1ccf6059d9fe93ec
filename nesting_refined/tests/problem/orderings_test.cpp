// Table tests of the layout problem's orderings: parts by area, stock types by price, fingerprint
// keys and placements by area. Fixtures hold more than 16 equal elements (small ranges of the
// library sort happen to be stable), texts with bytes from 0x80 up, and areas that overflow.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <limits>
#include <string>
#include <vector>

#include "nesting_core/decode.hpp"
#include "nesting_core/instances.hpp"
#include "nesting_refined/orderings.hpp"
#include "../support.hpp"

namespace nr = nesting_refined;
using nr::test::part;
using nr::test::project;
using nr::test::stock;

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::vector<std::string> ids_in(const std::vector<nesting_core::RectPartInstance>& inst,
                                const std::vector<std::uint64_t>& order) {
  std::vector<std::string> out;
  for (std::uint64_t i : order) out.push_back(inst[i].part_instance_id);
  return out;
}

struct PartCase {
  const char* name;
  std::vector<nesting_core::PartType> parts;
  std::vector<std::string> expected;  // instance ids, first to last
};

}  // namespace

TEST(Orderings, PartsByAreaDescending) {
  const PartCase cases[] = {
      {"longer side breaks an area tie", {part("Q", 15, 20), part("W", 30, 10)}, {"W#1", "Q#1"}},
      {"a turned twin ties on sizes, the type id decides", {part("T", 20, 15), part("S", 15, 20)}, {"S#1", "T#1"}},
      {"shorter side after longer side", {part("N", 40, 5), part("M", 40, 10)}, {"M#1", "N#1"}},
      {"copies by instance id as text", {part("A", 5, 5, 11)},
       {"A#1", "A#10", "A#11", "A#2", "A#3", "A#4", "A#5", "A#6", "A#7", "A#8", "A#9"}},
      {"bytes from 0x80 sort after ASCII", {part("\xc3\xa9", 5, 5), part("z", 5, 5)}, {"z#1", "\xc3\xa9#1"}},
      {"a prefix first", {part("AB", 5, 5), part("A", 5, 5)}, {"A#1", "AB#1"}},
      {"saturated areas tie and fall to the sides",
       {part("S", std::uint64_t{1} << 40, std::uint64_t{1} << 40), part("L", std::uint64_t{1} << 41, std::uint64_t{1} << 40),
        part("small", 1000, 1000)},
       {"L#1", "S#1", "small#1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto inst = nesting_core::expand_rectangle_part_instances(project({stock("S", 10, 10)}, c.parts));
    EXPECT_EQ(ids_in(inst, nr::neutral_part_order(inst)), c.expected);
  }
}

TEST(Orderings, PartsByAreaIsTotalOverManyEqualParts) {
  // 40 equal squares of four types: whatever the input order, the ids alone decide.
  auto p = project({stock("S", 10, 10)}, {part("B", 5, 5, 10), part("A", 5, 5, 10), part("\xc3\xa9", 5, 5, 10),
                                          part("A#1", 5, 5, 10)});
  auto inst = nesting_core::expand_rectangle_part_instances(p);
  const auto ids = ids_in(inst, nr::neutral_part_order(inst));
  std::reverse(inst.begin(), inst.end());
  EXPECT_EQ(ids_in(inst, nr::neutral_part_order(inst)), ids);
  ASSERT_EQ(ids.size(), 40u);
  EXPECT_EQ(ids[0], "A#1");
  EXPECT_EQ(ids[1], "A#10");
  EXPECT_EQ(ids[10], "A#1#1");  // type "A" before type "A#1" (a prefix first)
  EXPECT_EQ(ids[39], "\xc3\xa9#9");
  // The decoders' baseline order is the same ordering.
  const auto items = nesting_core::prepare_rectangle_decode_order(p);
  for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].instance.part_instance_id, ids[i]);
}

TEST(Orderings, StockTypesByPriceThenAreaThenId) {
  struct Case {
    const char* name;
    std::vector<nesting_core::StockSheetType> stock;
    std::vector<std::uint64_t> expected;
  };
  const Case cases[] = {
      {"a type without cost competes by its area", {stock("A", 10, 5), stock("B", 100, 100, 40)}, {1, 0}},
      {"area 400 between costs 300 and 500", {stock("c500", 1, 1, 500), stock("area400", 20, 20), stock("c300", 1, 1, 300)},
       {2, 1, 0}},
      {"equal price: the smaller area", {stock("X", 10, 10, 7), stock("Y", 2, 2, 7)}, {1, 0}},
      {"equal price and area: a prefix first, then bytes", {stock("B", 2, 2, 9), stock("AB", 2, 2, 9), stock("A", 2, 2, 9)},
       {2, 1, 0}},
      {"bytes from 0x80 after ASCII", {stock("\xc3\xa9", 2, 2, 9), stock("z", 2, 2, 9)}, {1, 0}},
      {"an overflowing area without cost comes last", {stock("huge", kMax, 2), stock("dear", 1, 1, kMax - 1)}, {1, 0}},
      {"one type", {stock("only", 5, 5)}, {0}},
      {"none", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nr::default_stock_order(c.stock), c.expected);
  }
  // Twenty types equal on every key keep their list order.
  std::vector<nesting_core::StockSheetType> same(20, stock("S", 3, 3, 11));
  std::vector<std::uint64_t> identity(20);
  for (std::uint64_t i = 0; i < 20; ++i) identity[i] = i;
  EXPECT_EQ(nr::default_stock_order(same), identity);
}

TEST(Orderings, FingerprintKeysCoverTheWholeKey) {
  std::vector<nr::FingerprintPlacementKey> keys = {
      {"AB", 0, 0, 1, 1}, {"A", 9, 9, 9, 9}, {"A", 9, 9, 9, 8}, {"A", 9, 8, 9, 9}, {"\xc3\xa9", 0, 0, 0, 0},
      {"A", 8, 9, 9, 9},  {"B", 0, 0, 0, 0}, {"A", 9, 9, 8, 9}};
  nr::sort_fingerprint_placements(keys);
  const std::vector<std::string_view> types = {"A", "A", "A", "A", "A", "AB", "B", "\xc3\xa9"};
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(keys[i].part_type_id, types[i]) << i;
  EXPECT_EQ(keys[0].x, 8u);
  EXPECT_EQ(keys[1].y, 8u);
  EXPECT_EQ(keys[2].width, 8u);
  EXPECT_EQ(keys[3].height, 8u);
  EXPECT_EQ(keys[4].height, 9u);
}

TEST(Orderings, PlacementsByExactAreaDescendingAndStable) {
  auto pl = [](std::string id, std::uint64_t w, std::uint64_t h) {
    nesting_core::Placement p;
    p.part_instance_id = std::move(id);
    p.width = w;
    p.height = h;
    return p;
  };
  std::vector<nesting_core::Placement> v;
  for (int i = 0; i < 20; ++i) v.push_back(pl("eq" + std::to_string(i), i % 2 ? 20 : 30, i % 2 ? 30 : 20));
  v.push_back(pl("big", kMax, 3));    // 128-bit area: larger than kMax × 2
  v.push_back(pl("big2", kMax, 2));
  v.push_back(pl("tiny", 1, 1));
  nr::sort_placements_by_area_desc(v);
  EXPECT_EQ(v[0].part_instance_id, "big");
  EXPECT_EQ(v[1].part_instance_id, "big2");
  for (int i = 0; i < 20; ++i) EXPECT_EQ(v[2 + i].part_instance_id, "eq" + std::to_string(i));  // removal order kept
  EXPECT_EQ(v.back().part_instance_id, "tiny");
}

TEST(Orderings, TextOrderIsBytewiseUnsigned) {
  EXPECT_TRUE(nr::text_less("P#10", "P#2"));
  EXPECT_TRUE(nr::text_less("A", "AB"));
  EXPECT_FALSE(nr::text_less("AB", "A"));
  EXPECT_TRUE(nr::text_less("z", "\xc3\xa9"));
  EXPECT_TRUE(nr::text_less(std::string_view("a\0", 2), "a\x01"));
  EXPECT_FALSE(nr::text_less("same", "same"));
}

namespace {

nesting_core::SheetLayout sheet_with(std::uint64_t w, std::uint64_t h, std::vector<std::pair<std::uint64_t, std::uint64_t>> parts) {
  nesting_core::SheetLayout s;
  s.width = w;
  s.height = h;
  for (const auto& [pw, ph] : parts) {
    nesting_core::Placement p;
    p.width = pw;
    p.height = ph;
    s.placements.push_back(p);
  }
  return s;
}

}  // namespace

TEST(Orderings, DoublesInTotalOrder) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> v = {nan, 0.5, -0.0, inf, -nan, 0.0, -inf, -2.0, 1e-300};
  std::vector<double> expected = {-nan, -inf, -2.0, -0.0, 0.0, 1e-300, 0.5, inf, nan};
  std::stable_sort(v.begin(), v.end(), nr::f64_total_less);
  for (std::size_t i = 0; i < v.size(); ++i)
    EXPECT_EQ(std::bit_cast<std::uint64_t>(v[i]), std::bit_cast<std::uint64_t>(expected[i])) << i;
  EXPECT_TRUE(nr::f64_total_less(-0.0, 0.0));
  EXPECT_FALSE(nr::f64_total_less(0.0, -0.0));
  EXPECT_FALSE(nr::f64_total_less(nan, nan));
}

TEST(Orderings, SheetsByFreeAreaAndWasteShare) {
  // Free areas 7500 (100 × 100 holding 2500) before 6400 (an empty 80 × 80); equal free areas
  // keep their index order, also across more than 16 sheets; an overfull sheet has 0.
  std::vector<nesting_core::SheetLayout> sheets = {sheet_with(80, 80, {}), sheet_with(100, 100, {{50, 50}}),
                                                   sheet_with(10, 10, {{20, 20}})};
  for (int i = 0; i < 18; ++i) sheets.push_back(sheet_with(10, 10, {{5, 10}}));
  const auto order = nr::stable_sort_sheets_by_free_area_desc(sheets);
  EXPECT_EQ(order[0], 1u);
  EXPECT_EQ(order[1], 0u);
  for (int i = 0; i < 18; ++i) EXPECT_EQ(order[2 + i], 3u + i);
  EXPECT_EQ(order.back(), 2u);
  EXPECT_EQ(nr::sheet_free_area(sheets[2]), 0u);
  // Areas beyond 64 bits saturate, the placed area too: a sheet full beyond 64 bits has no free
  // area (a placed area taken modulo 2^64 would show it nearly empty and rank it first).
  EXPECT_EQ(nr::sheet_free_area(sheet_with(kMax, 2, {})), kMax);
  EXPECT_EQ(nr::sheet_placed_area(sheet_with(1, 1, {{kMax, 2}})), kMax);
  const auto full = sheet_with(kMax, 4, {{kMax, 2}, {kMax, 2}});
  EXPECT_EQ(nr::sheet_free_area(full), 0u);
  const std::vector<nesting_core::SheetLayout> two = {full, sheet_with(10, 10, {{5, 5}})};
  EXPECT_EQ(nr::stable_sort_sheets_by_free_area_desc(two), (std::vector<std::uint64_t>{1, 0}));

  struct Case {
    nesting_core::SheetLayout sheet;
    std::int64_t share;
  };
  const std::uint64_t big = std::uint64_t{1} << 63;
  const Case cases[] = {
      {sheet_with(10, 10, {{75, 1}}), 8},  {sheet_with(10, 10, {{70, 1}}), 9},
      {sheet_with(10, 10, {{76, 1}}), 7},  {sheet_with(10, 10, {{78, 1}}), 7},
      {sheet_with(10, 10, {}), 32},        {sheet_with(10, 10, {{10, 10}}), 0},
      {sheet_with(10, 10, {{20, 20}}), 0},  // overfull: no wrap to a huge share
      {sheet_with(0, 10, {}), 0},           // no area: no division by zero
      {sheet_with(kMax, kMax, {{kMax, kMax / 2}}), 16},  // areas beyond 64 bits stay exact
      {sheet_with(big, 4, {{big, 1}}), 24},  // the area wraps to 0 modulo 2^64, but not here
  };
  for (const auto& c : cases) EXPECT_EQ(nr::sheet_waste_share_32nds(c.sheet), c.share);
}

TEST(Orderings, GuardedCountsAndPositions) {
  EXPECT_EQ(nr::near_free_rect_selection_count(0, 5), 0u);  // no m − 1 underflow
  EXPECT_EQ(nr::near_free_rect_selection_count(1, 5), 0u);
  EXPECT_EQ(nr::near_free_rect_selection_count(6, 0), 1u);
  EXPECT_EQ(nr::near_free_rect_selection_count(6, 3), 3u);
  EXPECT_EQ(nr::near_free_rect_selection_count(6, 99), 5u);
  EXPECT_EQ(nr::cyclic_position(7, 0), std::nullopt);  // no modulo by zero
  EXPECT_EQ(nr::cyclic_position(7, 3), 1u);
  EXPECT_EQ(nr::cyclic_position(kMax, 1), 0u);
}

TEST(Orderings, TextsDescendingBytewise) {
  std::vector<std::string> ids = {"P#10", "P#2", "P#1", "A", "AB", "a10", "a9", "\xc3\xa9"};
  for (int i = 0; i < 12; ++i) ids.push_back("Q#" + std::to_string(i));
  nr::sort_texts_descending(ids);
  EXPECT_EQ(ids.front(), "\xc3\xa9");
  auto at = [&](const std::string& t) { return std::find(ids.begin(), ids.end(), t) - ids.begin(); };
  EXPECT_LT(at("P#2"), at("P#10"));
  EXPECT_LT(at("P#10"), at("P#1"));
  EXPECT_LT(at("AB"), at("A"));
  EXPECT_LT(at("a9"), at("a10"));
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end(), [](const auto& a, const auto& b) { return nr::text_less(b, a); }));
}

TEST(Orderings, IdsByRankMap) {
  // Ranks from an order: the first position of each id. Ids without a rank come after every
  // ranked id and keep their input order, also when there are more than 16 of them.
  const std::vector<std::uint64_t> order = {40, 7, 3, 7, kMax};
  const nr::RankMap rank = nr::rank_map_of(order);
  EXPECT_EQ(nr::rank_in(rank, 7), 1u);
  EXPECT_EQ(nr::rank_in(rank, kMax), 4u);
  EXPECT_EQ(nr::rank_in(rank, 5), kMax);
  std::vector<std::uint64_t> ids;
  for (std::uint64_t i = 100; i > 80; --i) ids.push_back(i);  // 20 unranked ids, descending
  ids.insert(ids.begin() + 5, {3, kMax, 40, 7});
  nr::stable_sort_ids_by_rank_map(rank, ids);
  std::vector<std::uint64_t> expected = {40, 7, 3, kMax};
  for (std::uint64_t i = 100; i > 80; --i) expected.push_back(i);
  EXPECT_EQ(ids, expected);
  // An id ranked last (position 2^64 − 1 is out of reach) still comes before an unranked one.
  EXPECT_TRUE(nr::compare_ids_by_rank_map(rank, kMax, 5));
  EXPECT_FALSE(nr::compare_ids_by_rank_map(rank, 5, 6));
  // With an empty map no id comes before another.
  const nr::RankMap none;
  EXPECT_FALSE(nr::compare_ids_by_rank_map(none, 1, 2));
  EXPECT_FALSE(nr::compare_ids_by_rank_map(none, 2, 1));
}

TEST(Orderings, PartsByAreaThenIndex) {
  // Instance areas: saturating (2^40 × 2^40 and 2^63 × 2 both count as 2^64 − 1, where modulo
  // 2^64 they would be 0), exact 2^63, and 20 equal parts, handed over in descending index.
  std::vector<nesting_core::RectPartInstance> inst(24);
  for (auto& p : inst) p.width = p.height = 7;
  inst[3] = {.width = std::uint64_t{1} << 40, .height = std::uint64_t{1} << 40};
  inst[1] = {.width = std::uint64_t{1} << 63, .height = 2};
  inst[2] = {.width = std::uint64_t{1} << 62, .height = 2};
  std::vector<std::uint64_t> parts;
  for (std::uint64_t i = 24; i-- > 0;) parts.push_back(i);
  nr::stable_sort_parts_by_area_then_index(inst, parts);
  std::vector<std::uint64_t> expected = {1, 3, 2, 0};
  for (std::uint64_t i = 4; i < 24; ++i) expected.push_back(i);
  EXPECT_EQ(parts, expected);
  std::vector<std::uint64_t> none;
  nr::stable_sort_parts_by_area_then_index(inst, none);
  EXPECT_TRUE(none.empty());
}
