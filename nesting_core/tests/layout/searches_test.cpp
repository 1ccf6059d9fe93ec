// The per-sheet searches on hand-built sheets: key order, orientation ties and hints.
#include <gtest/gtest.h>

#include "nesting_core/decoders.hpp"
#include "support.hpp"

namespace nesting_core {
namespace {

// Builds a part directly, without expanding a project. The searches work on the size, grain and
// rotation given here, and the fixed id X#1 shows up in the overflow message checked below.
RectPartInstance instance(std::uint64_t w, std::uint64_t h, bool rotate = false) {
  RectPartInstance i;
  i.part_instance_id = "X#1";
  i.part_type_id = "X";
  i.width = w;
  i.height = h;
  i.rotation_allowed = rotate;
  return i;
}

// The order of the rectangles matters, because tests identify the winner by its index in this
// list.
FreeRectSheet free_sheet(std::vector<FreeRect> rects, std::string stock_id = "S") {
  FreeRectSheet s;
  s.layout.sheet_index = 0;
  s.layout.stock_type_id = std::move(stock_id);
  s.free_rects = std::move(rects);
  return s;
}

// Each row but the last puts the winner second, so a search that just keeps the first fit fails.
// In the first row the leftovers are 5 and 30 against 2 and 80: the shorter one decides, even
// though the other is much larger.
TEST(FreeRectSearch, KeyOrderShortThenLongThenAreaThenYThenX) {
  const auto p = test::project({test::stock("S", 1000, 1000)}, {test::part("X", 10, 10)});
  struct Row {
    const char* name;
    std::vector<FreeRect> rects;
    std::size_t expected;
    // Only the area row changes this. For a square part, equal short and long leftovers also mean
    // equal areas, so a 10 × 20 part is needed: both rectangles leave 2 and 30, but 880 - 200 =
    // 680 loses to 600 - 200 = 400.
    std::uint64_t h = 10;  // the part is 10 × h
  };
  const std::vector<Row> rows = {
      {"short leftover", {{0, 0, 15, 40}, {0, 0, 12, 90}}, 1},
      {"long leftover on equal short", {{0, 0, 12, 40}, {0, 0, 12, 30}}, 1},
      {"area leftover on equal short and long", {{0, 0, 40, 22}, {0, 0, 12, 50}}, 1, 20},
      {"y on equal leftovers", {{0, 50, 12, 30}, {0, 40, 12, 30}}, 1},
      {"x on equal leftovers and y", {{9, 40, 12, 30}, {8, 40, 12, 30}}, 1},
      {"complete tie keeps the first", {{8, 40, 12, 30}, {8, 40, 12, 30}}, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto c = find_best_free_rect_bssf(p, 0, free_sheet(row.rects), instance(10, row.h), OrientationMode::Free, {});
    // The outer test says the search did not fail, the inner one that it found a position.
    ASSERT_TRUE(c && *c);
    EXPECT_EQ((*c)->free_rect_index, row.expected);
  }
}

TEST(FreeRectSearch, UprightWinsACompleteTieAndPaddingOverflowFails) {
  const auto p = test::project({test::stock("S", 1000, 1000)}, {test::part("X", 10, 20, 1, true)});
  // A 30 × 30 rectangle gives both orientations the same leftovers.
  const auto c = find_best_free_rect_bssf(p, 0, free_sheet({{0, 0, 30, 30}}), instance(10, 20, true),
                                          OrientationMode::Free, {});
  ASSERT_TRUE(c && *c);
  EXPECT_FALSE((*c)->rotated);
  auto big = p;
  // The kerf pads the part: 2^64 - 4 plus 10 does not fit in 64 bits. That must come back as an
  // error, not as a part that merely fits nowhere.
  big.kerf = 10;
  const auto overflow = find_best_free_rect_bssf(big, 0, free_sheet({{0, 0, 30, 30}}),
                                                 instance(~std::uint64_t{0} - 3, 20), OrientationMode::Free, {});
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error().message(), "integer overflow while padding part X#1 width");
  // Not fitting is an ordinary outcome: the call succeeds and holds no candidate.
  const auto none = find_best_free_rect_bssf(p, 0, free_sheet({{0, 0, 5, 5}}), instance(10, 20), OrientationMode::Free, {});
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

// Segments are given as x, y and width, from left to right. In the tests here their widths add up
// to W.
SkylineSheet skyline_sheet(std::vector<SkylineSegment> segments, std::uint64_t W, std::uint64_t H,
                           std::string stock_id = "S") {
  SkylineSheet s;
  s.layout.sheet_index = 0;
  s.layout.stock_type_id = std::move(stock_id);
  s.skyline = std::move(segments);
  s.W = W;
  s.H = H;
  return s;
}

TEST(SkylineSearch, LowestTopEdgeAndHintClassFirst) {
  const auto p = test::project({test::stock("S", 1000, 1000)}, {test::part("X", 10, 10)});
  // A part 200 wide rests on the highest segment below it. At x = 0 that is 50, for a top edge of
  // 60; at x = 100 it is 30, for a top edge of 40. At x = 200 it would end at 400, past the width
  // of 300.
  const auto sheet = skyline_sheet({{0, 50, 100}, {100, 30, 100}, {200, 0, 100}}, 300, 1000);
  auto c = find_best_skyline_position(p, 0, sheet, instance(200, 10), OrientationMode::Free, {});
  ASSERT_TRUE(c && *c);
  EXPECT_EQ((*c)->x, 100u);
  EXPECT_EQ((*c)->y, 30u);
  EXPECT_EQ((*c)->top_edge, 40u);
  // A hint met exactly beats a lower top edge.
  c = find_best_skyline_position(p, 0, sheet, instance(200, 10), OrientationMode::Free,
                                 PlacementHint::preferred_position(0, 0, 50));
  ASSERT_TRUE(c && *c);
  EXPECT_EQ((*c)->x, 0u);
  // Class 0 is the hinted spot at (0, 50). Its top edge of 60 would lose to 40 if the hint class
  // were not compared first.
  EXPECT_EQ((*c)->hint_class, 0u);
  // Past the right end there is no position.
  c = find_best_skyline_position(p, 0, sheet, instance(301, 1), OrientationMode::Free, {});
  ASSERT_TRUE(c);
  EXPECT_FALSE(*c);
}

TEST(SkylineDecoder, EqualKeysGoToTheEarlierSheet) {
  // Two sheets opened by 60-wide parts; a 40 × 10 part then fits both at the same key.
  const auto p = test::project({test::stock("S", 100, 100)}, {test::part("A", 100, 60, 2), test::part("B", 40, 10)});
  std::vector<ProgramItem> items;
  for (const auto& inst : expand_rectangle_part_instances(p)) items.push_back({inst, {}, OrientationMode::Free});
  const auto r = decode_skyline_bottom_left(p, std::move(items), std::nullopt);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->sheets.size(), 2u);
  // The second placement on sheet 0 is B, which shows that the tie did not go to the later sheet.
  EXPECT_EQ(r->sheets[0].placements.size(), 2u);
  EXPECT_EQ(r->sheets[0].placements[1].part_instance_id, "B#1");
  EXPECT_EQ(r->sheets[0].placements[1].y, 60u);
}

// Both searches find the sheet's stock type by its id: the grain of "T" (none) lets an
// along-height part lie upright, the grain of "S" (along width) would not; an unknown id offers
// no position.
TEST(Searches, StockTypeIsTheOneTheSheetNames) {
  auto s = test::stock("S", 1000, 1000);
  s.grain_direction = GrainDirection::along_width;
  // S is listed first, so a search that took the first stock type instead of looking up the id
  // would fail the T row.
  const auto p = test::project({s, test::stock("T", 1000, 1000)}, {test::part("X", 10, 20)});
  // Rotation stays off, so the part can only lie upright and the sheet's grain alone decides
  // between T and S.
  RectPartInstance grained = instance(10, 20);
  grained.grain_direction = GrainDirection::along_height;
  struct Row {
    const char* stock_id;
    bool found;
  };
  for (const Row row : {Row{"T", true}, Row{"S", false}, Row{"missing", false}}) {
    SCOPED_TRACE(row.stock_id);
    const auto f = find_best_free_rect_bssf(p, 0, free_sheet({{0, 0, 100, 100}}, row.stock_id), grained,
                                            OrientationMode::Free, {});
    // An unknown stock id is no error either: the search succeeds without a position, just as it
    // does for a grain that does not match.
    ASSERT_TRUE(f);
    EXPECT_EQ(f->has_value(), row.found);
    // The skyline is flat and as large as the free rectangle above, so both searches face the same
    // empty 100 × 100 sheet and must agree.
    const auto k = find_best_skyline_position(p, 0, skyline_sheet({{0, 0, 100}}, 100, 100, row.stock_id), grained,
                                              OrientationMode::Free, {});
    ASSERT_TRUE(k);
    EXPECT_EQ(k->has_value(), row.found);
  }
}

}  // namespace
}  // namespace nesting_core
