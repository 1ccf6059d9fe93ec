// Table tests of the layout problem's orderings: parts by area, stock types by price, fingerprint
// keys and placements by area. Fixtures hold more than 16 equal elements (small ranges of the
// library sort happen to be stable), texts with bytes from 0x80 up, and areas that overflow.
#include <gtest/gtest.h>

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
