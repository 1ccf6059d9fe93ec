#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <thread>

#include "nesting_core/budget.hpp"
#include "nesting_core/decode.hpp"
#include "nesting_core/decoders.hpp"
#include "nesting_core/instances.hpp"
#include "nesting_core/metrics.hpp"
#include "nesting_core/validate.hpp"
#include "support.hpp"

namespace nesting_core {
namespace {

using test::part;
using test::stock;

ProgramItem item(const NestingProjectWire& p, std::size_t index, OrientationMode mode = OrientationMode::Free,
                 PlacementHint hint = {}) {
  return ProgramItem{expand_rectangle_part_instances(p).at(index), std::move(hint), mode};
}

using Decoder = DecodeResult (*)(const NestingProjectWire&, std::vector<ProgramItem>, StockOrderView);
struct Named {
  const char* name;
  Decoder decode;
};
const Named kDecoders[] = {{"maxrects_bssf", decode_maxrects_bssf},
                           {"skyline_bottom_left", decode_skyline_bottom_left},
                           {"guillotine_bssf", decode_guillotine_bssf}};

TEST(MaxRects, FirstPartGoesToTheTopLeftCornerAndLeavesOneFreeRectangle) {
  std::vector<FreeRect> free = {{5, 7, 100, 50}};
  std::vector<FreeRect> scratch;
  maxrects_place(free, scratch, 5, 7, 40, 50);
  EXPECT_EQ(free, (std::vector<FreeRect>{{45, 7, 60, 50}}));
  auto s = stock("S", 110, 60);
  s.margins = {5, 5, 7, 3};
  const auto p = test::project({s}, {part("A", 40, 50)});
  const auto r = decode_maxrects_bssf(p, {item(p, 0)}, std::nullopt);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->decoder, "maxrects_bssf");
  EXPECT_EQ(r->sheets[0].placements[0].x, 5u);
  EXPECT_EQ(r->sheets[0].placements[0].y, 7u);
  EXPECT_TRUE(r->validation.valid);
}

TEST(MaxRects, PruningKeepsOnlyMaximalAndDistinctRectangles) {
  std::vector<FreeRect> free = {{0, 0, 100, 50}};
  std::vector<FreeRect> scratch;
  maxrects_place(free, scratch, 0, 0, 30, 20);
  EXPECT_EQ(free, (std::vector<FreeRect>{{0, 20, 100, 30}, {30, 0, 70, 50}}));
  maxrects_place(free, scratch, 30, 0, 30, 20);
  EXPECT_EQ(free, (std::vector<FreeRect>{{0, 20, 100, 30}, {60, 0, 40, 50}}));
  for (std::size_t i = 0; i < free.size(); ++i) {
    for (std::size_t j = 0; j < free.size(); ++j) {
      if (i == j) continue;
      const auto& a = free[i];
      const auto& b = free[j];
      EXPECT_FALSE(a.x >= b.x && a.y >= b.y && a.x + a.width <= b.x + b.width && a.y + a.height <= b.y + b.height);
    }
  }
}

TEST(MaxRects, KerfWidenedSpaceLetsAPartEndOnTheUsableEdge) {
  auto p = test::project({stock("S", 100, 40)}, {part("A", 100, 10, 2)}, 3);
  const auto r = decode_rectangle_layout(p, 0);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->sheets.size(), 1u);
  EXPECT_EQ(r->sheets[0].placements[1].y, 13u);  // exactly one kerf below the first
}

TEST(MaxRects, PartThatFitsOnlyTurnedStaysOnTheOpenSheet) {
  const auto p = test::project({stock("S", 100, 50)}, {part("A", 100, 30), part("B", 15, 30, 1, true)});
  const auto r = decode_maxrects_bssf(p, {item(p, 0), item(p, 1)}, std::nullopt);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->sheets.size(), 1u);
  const auto& b = r->sheets[0].placements[1];
  EXPECT_TRUE(b.rotated);
  EXPECT_EQ(b.width, 30u);
  EXPECT_EQ(b.y, 30u);
}

TEST(MaxRects, PreferredPositionBeatsATighterFit) {
  // After A (60 × 30) the free rectangles are (0, 30, 200, 20) and (60, 0, 140, 50); B 50 × 20
  // fits the first one exactly in height, but its hint names the corner of the second.
  const auto p = test::project({stock("S", 200, 50)}, {part("A", 60, 30), part("B", 50, 20)});
  auto r = decode_maxrects_bssf(p, {item(p, 0), item(p, 1)}, std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->sheets[0].placements[1].x, 0u);
  EXPECT_EQ(r->sheets[0].placements[1].y, 30u);
  r = decode_maxrects_bssf(p, {item(p, 0), item(p, 1, OrientationMode::Free, PlacementHint::preferred_position(0, 60, 0))},
                           std::nullopt);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->sheets[0].placements[1].x, 60u);
  EXPECT_EQ(r->sheets[0].placements[1].y, 0u);
}

// A opens sheet 0 and leaves a 100 × 40 strip; D does not fit there and opens sheet 1, leaving
// 100 × 50. B (40 × 40) fits the strip of sheet 0 tightest; a hint naming a position on sheet 1
// that no corner meets (class 1 there, class 2 on sheet 0) still takes it to sheet 1.
TEST(MaxRects, PreferredPositionKeepsThePartOnTheNamedSheet) {
  const auto p = test::project({stock("S", 100, 100)}, {part("A", 100, 60), part("D", 100, 50), part("B", 40, 40)});
  auto decode = [&](PlacementHint hint) {
    return decode_maxrects_bssf(p, {item(p, 0), item(p, 1), item(p, 2, OrientationMode::Free, std::move(hint))},
                                std::nullopt);
  };
  auto r = decode({});
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->sheets.size(), 2u);
  ASSERT_EQ(r->sheets[0].placements.size(), 2u);
  EXPECT_EQ(r->sheets[0].placements[1].part_instance_id, "B#1");
  r = decode(PlacementHint::preferred_position(1, 7, 7));
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->sheets[1].placements.size(), 2u);
  EXPECT_EQ(r->sheets[1].placements[1].part_instance_id, "B#1");
  EXPECT_EQ(r->sheets[1].placements[1].y, 50u);
}

TEST(Guillotine, SplitsAcrossTheLongerLeftover) {
  struct Row {
    const char* name;
    FreeRect f;
    std::uint64_t pw, ph;
    std::vector<FreeRect> expected;
  };
  const std::vector<Row> rows = {
      {"wider leftover: cut across the width", {10, 20, 100, 50}, 30, 20, {{40, 20, 70, 20}, {10, 40, 100, 30}}},
      {"higher leftover: cut across the height", {10, 20, 100, 80}, 60, 20, {{70, 20, 40, 80}, {10, 40, 60, 60}}},
      {"equal leftovers cut across the height", {0, 0, 100, 100}, 50, 50, {{50, 0, 50, 100}, {0, 50, 50, 50}}},
      {"exact fill leaves nothing", {0, 0, 40, 40}, 40, 40, {}},
      {"full width leaves the piece below", {0, 0, 40, 90}, 40, 40, {{0, 40, 40, 50}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<FreeRect> free = {{1, 1, 1, 1}, row.f};
    guillotine_place(free, 1, row.pw, row.ph);
    std::vector<FreeRect> expected = {{1, 1, 1, 1}};
    expected.insert(expected.end(), row.expected.begin(), row.expected.end());
    EXPECT_EQ(free, expected);
  }
}

TEST(Skyline, ThreePartsWorkedExample) {
  const auto p = test::project({stock("S", 300, 1000)}, {part("A", 100, 50), part("B", 100, 30), part("C", 200, 10)});
  const auto r = decode_skyline_bottom_left(p, {item(p, 0), item(p, 1), item(p, 2)}, std::nullopt);
  ASSERT_TRUE(r) << r.error().message();
  const auto& ps = r->sheets.at(0).placements;
  ASSERT_EQ(ps.size(), 3u);
  using XY = std::pair<std::uint64_t, std::uint64_t>;
  EXPECT_EQ(XY(ps[0].x, ps[0].y), XY(0, 0));
  EXPECT_EQ(XY(ps[1].x, ps[1].y), XY(100, 0));
  EXPECT_EQ(XY(ps[2].x, ps[2].y), XY(100, 30));
  std::vector<SkylineSegment> sky = {{0, 0, 300}};
  skyline_place(sky, 0, 0, 0, 100, 50);
  skyline_place(sky, 1, 100, 0, 100, 30);
  EXPECT_EQ(sky, (std::vector<SkylineSegment>{{0, 50, 100}, {100, 30, 100}, {200, 0, 100}}));
  skyline_place(sky, 1, 100, 30, 200, 10);
  EXPECT_EQ(sky, (std::vector<SkylineSegment>{{0, 50, 100}, {100, 40, 200}}));
}

TEST(Skyline, PlacementShortensAndMergesSegments) {
  std::vector<SkylineSegment> sky = {{0, 10, 50}, {50, 20, 50}, {100, 5, 100}};
  skyline_place(sky, 0, 0, 10, 120, 10);  // covers the first two fully, shortens the third
  EXPECT_EQ(sky, (std::vector<SkylineSegment>{{0, 20, 120}, {120, 5, 80}}));
  std::vector<SkylineSegment> merge = {{0, 30, 40}, {40, 10, 60}};
  skyline_place(merge, 1, 40, 10, 60, 20);
  EXPECT_EQ(merge, (std::vector<SkylineSegment>{{0, 30, 100}}));
}

TEST(Skyline, ExactRegionFitsAndKerfSeparatesNeighbours) {
  auto s = stock("S", 120, 70);
  s.margins = {10, 10, 10, 10};
  auto fits = decode_rectangle_layout(test::project({s}, {part("A", 100, 50)}), 1);
  ASSERT_TRUE(fits) << fits.error().message();
  EXPECT_EQ(fits->sheets[0].placements[0].x, 10u);
  auto kerfed = decode_rectangle_layout(test::project({stock("S", 100, 30)}, {part("A", 40, 30, 2)}, 4), 1);
  ASSERT_TRUE(kerfed) << kerfed.error().message();
  ASSERT_EQ(kerfed->sheets.size(), 1u);
  EXPECT_EQ(kerfed->sheets[0].placements[1].x, 44u);
}

TEST(Frame, StockChoiceFollowsStockOrderElseCostThenArea) {
  auto cheap = stock("cheap", 100, 100, 10);
  auto dear = stock("dear", 100, 100, 99);
  auto free_small = stock("free-small", 50, 50, 0);
  auto free_big = stock("free-big", 100, 100, 0);
  struct Row {
    const char* name;
    std::vector<StockSheetType> stock;
    std::optional<std::vector<std::size_t>> order;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"cheapest without order", {dear, cheap}, std::nullopt, "cheap"},
      {"first listed in the order, even dearer", {cheap, dear}, std::vector<std::size_t>{1, 0}, "dear"},
      {"free stock ranked by area", {free_big, cheap, free_small}, std::nullopt, "cheap"},
      {"a free stock ranks by its area, here above a cost of 99", {free_small, dear}, std::nullopt, "dear"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto p = test::project(row.stock, {part("A", 10, 10)});
    for (const auto& d : kDecoders) {
      SCOPED_TRACE(d.name);
      StockOrderView view;
      if (row.order) view = std::span<const std::size_t>(*row.order);
      const auto r = d.decode(p, {item(p, 0)}, view);
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->sheets[0].stock_type_id, row.expected);
    }
  }
}

TEST(Frame, AvailableQuantityOneOpensExactlyOneSheet) {
  auto one = stock("one", 10, 10, 1);
  one.available_quantity = 1;
  auto other = stock("other", 10, 10, 5);
  for (const auto& d : kDecoders) {
    SCOPED_TRACE(d.name);
    auto p = test::project({one, other}, {part("A", 10, 10, 2)});
    auto r = d.decode(p, {item(p, 0), item(p, 1)}, std::nullopt);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->sheets[0].stock_type_id, "one");
    EXPECT_EQ(r->sheets[1].stock_type_id, "other");
    EXPECT_EQ(r->sheets[1].stock_instance_index, 0u);
    p.stock.pop_back();
    r = d.decode(p, {item(p, 0), item(p, 1)}, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "part A#2 cannot be placed on available stock");
  }
}

TEST(Frame, InvalidProjectAndOverflowErrors) {
  auto bad = test::project({stock("S", 10, 10)}, {part("A", 20, 20)});
  const auto r = decode_rectangle_layout(bad, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid project: part A cannot fit any available stock sheet");
  const std::uint64_t max = ~std::uint64_t{0};
  auto wide = test::project({stock("S", max, 10)}, {part("A", 5, 5)}, 2);
  for (std::uint8_t mode : {0, 1, 2}) {
    SCOPED_TRACE(int(mode));
    const auto o = decode_rectangle_layout(wide, mode);
    ASSERT_FALSE(o);
    EXPECT_EQ(o.error().message(), "integer overflow while expanding stock S width");
  }
}

TEST(Frame, StopFlagAndPastDeadlineStopOnTheFirstItem) {
  const auto p = test::project({stock("S", 100, 100)}, {part("A", 10, 10, 3)});
  const std::string stopped = "invalid packing program: decoder stopped before completion";
  auto handle = std::make_shared<DecodeBudgetHandle>();
  handle->request_stop();
  {
    auto scope = push_decode_budget_scope(handle);
    for (std::uint8_t mode : {0, 1, 2}) {
      const auto r = decode_rectangle_layout(p, mode);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), stopped);
    }
    pop_decode_budget_scope(scope);
    EXPECT_FALSE(scope.armed());
  }
  EXPECT_TRUE(decode_rectangle_layout(p, 0).has_value());  // the scope is gone
  const auto previous = replace_decode_deadline(DecodeClock::now() - std::chrono::seconds(1));
  EXPECT_EQ(decode_rectangle_layout(p, 1).error().message(), stopped);
  replace_decode_deadline(previous);
  // Nested: the outer flag stops an inner decode; the helper restores the deadline.
  auto outer = std::make_shared<DecodeBudgetHandle>();
  auto inner = std::make_shared<DecodeBudgetHandle>();
  auto scope = push_decode_budget_scope(outer);
  outer->request_stop();
  const auto nested = decode_under_budget(inner, DecodeClock::now() + std::chrono::hours(1),
                                          [&] { return decode_rectangle_layout(p, 2); });
  EXPECT_EQ(nested.error().message(), stopped);
  pop_decode_budget_scope(scope);
  EXPECT_EQ(replace_decode_deadline(std::nullopt), std::nullopt);
  // A flag set from another thread is seen by the next check.
  auto remote = std::make_shared<DecodeBudgetHandle>();
  auto remote_scope = push_decode_budget_scope(remote);
  std::thread([&] { remote->request_stop(); }).join();
  EXPECT_FALSE(check_decode_budget());
}

// The deadline of work that has placed parts comes earlier by their cost, never before the
// clock's first instant, whatever the counts; a scope sets the thread's cost and gives the
// previous one back however it ends.
TEST(Frame, PlacedPartsTakeTheirCostOffADeadline) {
  using namespace std::chrono_literals;
  const DecodeInstant at = DecodeInstant{} + 1h;
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::optional<DecodeInstant> deadline;
    std::uint64_t placed;
    std::chrono::nanoseconds cost;
    std::optional<DecodeInstant> expected;
  } const cases[] = {
      {std::nullopt, 10, 1s, std::nullopt},  // no deadline, none after the parts
      {at, 0, 1s, at},
      {at, 10, 0ns, at},
      {at, 10, -1ns, at},  // a cost below zero takes nothing
      {at, 10, 1s, at - 10s},
      {at, 3600, 1s, DecodeInstant{}},
      {at, 3601, 1s, DecodeInstant{} - 1s},  // the clock's instants before its epoch count too
      {at, max, 1s, DecodeInstant::min()},
      {at, 2, std::chrono::nanoseconds::max(), DecodeInstant::min()},
      {DecodeInstant::min(), 1, 1ns, DecodeInstant::min()},
      {DecodeInstant::max(), std::uint64_t{1} << 63, 1ns, DecodeInstant{} - 1ns},  // more than a signed count holds
      {DecodeInstant::max(), max, 1ns, DecodeInstant::min()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.placed) + " parts at " + std::to_string(c.cost.count()) + " ns");
    EXPECT_EQ(deadline_before_placed(c.deadline, c.placed, c.cost), c.expected);
  }
  {
    const DecodePlacedCostScope outer{5ns};
    {
      const DecodePlacedCostScope inner{7ns};
      EXPECT_EQ(replace_decode_placed_cost(7ns), 7ns);
    }
    EXPECT_EQ(replace_decode_placed_cost(5ns), 5ns);
  }
  EXPECT_EQ(replace_decode_placed_cost(0ns), 0ns);
}

// A clock for the budget that reads before any deadline for `g_clock_readings_left` readings and
// past every deadline after them, so a decode is cut after a known number of budget checks.
thread_local int g_clock_readings_left = 0;
// Stopped at the clock's `g_past_readings_before_stop + 1`-th reading past the deadline: a cancel
// that comes after the deadline's cut, while the cut-short layout is closed.
thread_local DecodeBudgetHandle* g_stop_at_deadline = nullptr;
thread_local int g_past_readings_before_stop = 0;
thread_local int g_past_readings = 0;
DecodeInstant counting_clock() {
  if (g_clock_readings_left-- > 0) return DecodeInstant::min();
  if (g_stop_at_deadline && g_past_readings++ >= g_past_readings_before_stop) g_stop_at_deadline->request_stop();
  return DecodeInstant::max();
}

// Cut at the deadline after every possible number of budget checks, the decode that keeps its
// layout returns the sheets of the whole decode up to that point (each sheet's placements a prefix
// of the whole decode's), lists every other instance unplaced (in decode order once parts are
// placed), and measures and
// validates it as any layout of the order: the only errors are those instances, missing and
// reported unplaced. The plain decode gives the stop error at the same points, and a stop flag
// ends the keeping decode with that error too.
TEST(Frame, ADecodeCutAtTheDeadlineKeepsWhatItPlaced) {
  auto p = test::project({stock("S", 100, 80)}, {part("A", 30, 20, 9, true), part("B", 50, 45, 4), part("C", 12, 70, 5, true)}, 2);
  const std::string stopped = "invalid packing program: decoder stopped before completion";
  const std::size_t total = total_part_instances(p);
  for (std::uint8_t mode : {0, 1, 2}) {
    SCOPED_TRACE(int(mode));
    const auto whole = decode_rectangle_layout(p, mode);
    ASSERT_TRUE(whole.has_value()) << whole.error().message();
    ASSERT_TRUE(whole->validation.valid);
    // Decode order: the whole decode's placements by sheet do not give it, the prepared items do.
    std::vector<std::string> order;
    for (const ProgramItem& it : prepare_rectangle_decode_order(p)) order.push_back(it.instance.part_instance_id);
    const auto previous_clock = replace_decode_clock(&counting_clock);
    std::size_t last_placed = 0;
    bool cut_inside = false;
    for (int readings = 0;; ++readings) {
      SCOPED_TRACE(readings);
      g_clock_readings_left = readings;
      const auto plain = decode_under_budget(nullptr, DecodeClock::now() + std::chrono::hours(1),
                                             [&] { return decode_rectangle_layout(p, mode); });
      g_clock_readings_left = readings;
      const auto kept = decode_under_budget(nullptr, DecodeClock::now() + std::chrono::hours(1),
                                            [&] { return decode_rectangle_layout_to_deadline(p, mode); });
      ASSERT_TRUE(kept.has_value()) << kept.error().message();
      if (plain) {
        EXPECT_EQ(*kept, *plain);
        EXPECT_EQ(*kept, *whole);
        break;
      }
      EXPECT_EQ(plain.error().message(), stopped);
      std::size_t placed = 0;
      ASSERT_LE(kept->sheets.size(), whole->sheets.size());
      for (std::size_t s = 0; s < kept->sheets.size(); ++s) {
        const auto& got = kept->sheets[s].placements;
        const auto& all = whole->sheets[s].placements;
        ASSERT_LE(got.size(), all.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin()));
        placed += got.size();
      }
      ASSERT_EQ(placed + kept->unplaced_part_ids.size(), total);
      // Cut while the order was prepared, the instances come in the order's own order.
      std::vector<std::string> rest(order.begin() + static_cast<std::ptrdiff_t>(placed), order.end());
      std::vector<std::string> listed = kept->unplaced_part_ids;
      if (placed == 0) {
        std::sort(rest.begin(), rest.end());
        std::sort(listed.begin(), listed.end());
      }
      EXPECT_EQ(listed, rest);
      EXPECT_GE(placed, last_placed);
      last_placed = placed;
      cut_inside = cut_inside || (placed > 0 && placed < total);
      EXPECT_EQ(kept->decoder, whole->decoder);
      EXPECT_EQ(kept->cut_plans, compute_cut_plans(p, kept->sheets));
      EXPECT_EQ(kept->metrics, compute_solve_metrics(p, kept->sheets, kept->cut_plans));
      EXPECT_EQ(kept->metrics.placed_part_count, placed);
      EXPECT_EQ(kept->validation, validate_rectangle_layout(p, *kept));
      std::vector<std::string> expected;
      for (const auto& id : kept->unplaced_part_ids) expected.push_back("part instance " + id + " is missing");
      for (const auto& id : kept->unplaced_part_ids) expected.push_back("part instance " + id + " is reported as unplaced");
      std::vector<std::string> errors = kept->validation.errors;
      std::sort(errors.begin(), errors.end());
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(errors, expected);
      ASSERT_LT(readings, 1000);
    }
    EXPECT_TRUE(cut_inside);
    // A stop flag is a cancel: no layout, whatever the entry.
    auto handle = std::make_shared<DecodeBudgetHandle>();
    g_clock_readings_left = 3;
    handle->request_stop();
    const auto cancelled = decode_under_budget(handle, DecodeClock::now() + std::chrono::hours(1),
                                               [&] { return decode_rectangle_layout_to_deadline(p, mode); });
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().message(), stopped);
    // So is a cancel that comes once the deadline has cut the decode, at any of the looks made
    // while its layout is closed (its cut plans, each sheet's check, the parts left out); one
    // that comes after the last of them leaves the layout whole.
    for (const int readings : {0, 6}) {
      SCOPED_TRACE(readings);
      const auto close = [&](int past_before_stop) {
        auto late = std::make_shared<DecodeBudgetHandle>();
        g_clock_readings_left = readings;
        g_past_readings = 0;
        g_past_readings_before_stop = past_before_stop;
        g_stop_at_deadline = late.get();
        auto r = decode_under_budget(late, DecodeClock::now() + std::chrono::hours(1),
                                     [&] { return decode_rectangle_layout_to_deadline(p, mode); });
        g_stop_at_deadline = nullptr;
        return r;
      };
      const auto whole_close = close(1 << 20);
      ASSERT_TRUE(whole_close.has_value());
      const int looks = g_past_readings;
      ASSERT_GE(looks, 3);
      // The flag set at a reading is seen at the next look; the first reading past is the cut.
      for (int k = 0; k + 1 < looks; ++k) {
        const auto closing = close(k);
        ASSERT_FALSE(closing) << k;
        EXPECT_EQ(closing.error().message(), stopped);
      }
      const auto after = close(looks - 1);
      ASSERT_TRUE(after.has_value());
      EXPECT_EQ(*after, *whole_close);
    }
    replace_decode_clock(previous_clock);
  }
}

// Cut at the deadline after every possible number of budget checks, the decode for a caller that
// fails without a placed part gives the keeping decode's layout once a part is placed, and before
// that (also while the order is prepared) the stop error with `before_first_part` set. A stop
// flag, even with the deadline passed, leaves it clear: a cancel is never taken for the limit.
TEST(Frame, ADecodeCutBeforeItsFirstPartSaysSo) {
  auto p = test::project({stock("S", 100, 80)}, {part("A", 30, 20, 9, true), part("B", 50, 45, 4)}, 2);
  const std::string stopped = "invalid packing program: decoder stopped before completion";
  const auto previous_clock = replace_decode_clock(&counting_clock);
  for (std::uint8_t mode : {0, 1, 2}) {
    SCOPED_TRACE(int(mode));
    bool cut_before = false;
    bool cut_after = false;
    for (int readings = 0;; ++readings) {
      SCOPED_TRACE(readings);
      ASSERT_LT(readings, 1000);
      g_clock_readings_left = readings;
      const auto kept = decode_under_budget(nullptr, DecodeClock::now() + std::chrono::hours(1),
                                            [&] { return decode_rectangle_layout_to_deadline(p, mode); });
      ASSERT_TRUE(kept.has_value());
      g_clock_readings_left = readings;
      DeadlineDecode first;
      (void)decode_under_budget(nullptr, DecodeClock::now() + std::chrono::hours(1), [&] {
        first = decode_rectangle_layout_by_deadline(p, mode);
        return first.layout;
      });
      if (kept->metrics.placed_part_count == 0) {
        ASSERT_FALSE(first.layout.has_value());
        EXPECT_EQ(first.layout.error().message(), stopped);
        EXPECT_TRUE(first.before_first_part);
        cut_before = true;
        continue;
      }
      ASSERT_TRUE(first.layout.has_value()) << first.layout.error().message();
      EXPECT_EQ(*first.layout, *kept);
      EXPECT_FALSE(first.before_first_part);
      if (kept->unplaced_part_ids.empty()) break;
      cut_after = true;
    }
    EXPECT_TRUE(cut_before);
    EXPECT_TRUE(cut_after);
    // A flag set before the decode, and one set after the deadline has passed.
    for (const int readings : {5, 0}) {
      auto handle = std::make_shared<DecodeBudgetHandle>();
      auto scope = push_decode_budget_scope(handle);
      handle->request_stop();
      g_clock_readings_left = readings;
      const auto previous = replace_decode_deadline(DecodeClock::now() + std::chrono::hours(1));
      const DeadlineDecode cancelled = decode_rectangle_layout_by_deadline(p, mode);
      replace_decode_deadline(previous);
      pop_decode_budget_scope(scope);
      ASSERT_FALSE(cancelled.layout.has_value());
      EXPECT_EQ(cancelled.layout.error().message(), stopped);
      EXPECT_FALSE(cancelled.before_first_part);
    }
  }
  // An order whose stock holds none of its parts fails as the plain decode does, not for the limit.
  auto small = test::project({stock("S", 10, 10)}, {part("A", 30, 20, 2, true)}, 0);
  const DeadlineDecode unplaceable = decode_rectangle_layout_by_deadline(small, 0);
  ASSERT_FALSE(unplaceable.layout.has_value());
  EXPECT_EQ(unplaceable.layout.error(), decode_rectangle_layout(small, 0).error());
  EXPECT_FALSE(unplaceable.before_first_part);
  replace_decode_clock(previous_clock);
}

// A short stock's layout as decoding again with one copy fewer at a time gives it: the decoder over
// the order with one copy fewer of the type it could not place, until the rest fits, the copies
// dropped listed unplaced by type, measured and checked against the whole order.
SolveResultWire one_copy_at_a_time(const NestingProjectWire& p, std::uint8_t mode) {
  auto reduced = p;
  while (true) {
    auto r = decode_rectangle_layout(reduced, mode);
    if (r) {
      for (const PartType& part : p.parts) {
        std::uint64_t kept = 0;
        for (const PartType& left : reduced.parts)
          if (left.id == part.id) kept = left.quantity;
        for (std::uint64_t c = kept + 1; c <= part.quantity; ++c) r->unplaced_part_ids.push_back(part_instance_id(part.id, c));
      }
      r->metrics = compute_solve_metrics(p, r->sheets, r->cut_plans);
      r->validation = validate_rectangle_layout(p, *r);
      return std::move(*r);
    }
    EXPECT_EQ(r.error().kind, NestingErrorKind::Unplaceable);
    const auto failed = split_part_instance_id(r.error().subject);
    if (!failed) return {};
    auto type = std::find_if(reduced.parts.begin(), reduced.parts.end(),
                             [&](const PartType& t) { return t.id == failed->part_type_id; });
    if (type == reduced.parts.end()) return {};
    if (--type->quantity == 0) reduced.parts.erase(type);
    if (reduced.parts.empty()) return {};
  }
}

// Orders short of stock: copies numbered past 9 (whose ids sort apart from their numbers, "A#10"
// before "A#9"), types that keep some copies and types that keep none, turns, a kerf, a second
// stock type.
std::vector<std::pair<const char*, NestingProjectWire>> short_stock_orders() {
  auto one_type = test::project({stock("S", 100, 100)}, {part("A", 30, 20, 25)}, 0);
  one_type.stock[0].available_quantity = 1;
  auto three_types = test::project(
      {stock("S", 200, 150)}, {part("A", 90, 70, 12), part("B", 40, 30, 30, true), part("C", 15, 10, 120, true)}, 2);
  three_types.stock[0].available_quantity = 2;
  auto two_stocks = test::project({stock("S", 100, 100, 1'000'000), stock("T", 150, 60, 700'000)},
                                  {part("A", 50, 50, 11), part("B", 60, 20, 23, true), part("C", 7, 7, 105),
                                   part("D", 140, 10, 3)},
                                  1);
  two_stocks.stock[0].available_quantity = 1;
  two_stocks.stock[1].available_quantity = 2;
  return {{"one type", one_type}, {"three types, a kerf", three_types}, {"two stock types", two_stocks}};
}

// Leaving out a type's copies from the first one no stock takes gives, in one decode, the layout
// that decoding again with one copy fewer at a time ends with, on every decoder; an order its
// stock holds decodes as it always does.
TEST(Frame, AShortStocksDecodeGivesTheLayoutOfDroppingOneCopyAtATime) {
  for (const auto& [name, p] : short_stock_orders()) {
    SCOPED_TRACE(name);
    for (std::uint8_t mode : {0, 1, 2}) {
      SCOPED_TRACE(int(mode));
      ASSERT_FALSE(decode_rectangle_layout(p, mode).has_value());
      const SolveResultWire reference = one_copy_at_a_time(p, mode);
      ASSERT_FALSE(reference.unplaced_part_ids.empty());
      for (const DeadlineStop at : {DeadlineStop::discard, DeadlineStop::keep_placed}) {
        const ShortStockDecode decoded = decode_rectangle_layout_short_of_stock(p, mode, at);
        ASSERT_TRUE(decoded.layout.has_value()) << decoded.layout.error().message();
        EXPECT_EQ(*decoded.layout, reference);
        EXPECT_FALSE(decoded.cut);
        EXPECT_FALSE(decoded.before_first_part);
      }
    }
  }
  const auto held = test::project({stock("S", 100, 80)}, {part("A", 30, 20, 9, true), part("B", 50, 45, 4)}, 2);
  for (std::uint8_t mode : {0, 1, 2}) {
    const ShortStockDecode decoded = decode_rectangle_layout_short_of_stock(held, mode, DeadlineStop::discard);
    ASSERT_TRUE(decoded.layout.has_value());
    EXPECT_EQ(*decoded.layout, *decode_rectangle_layout(held, mode));
  }
}

// Cut at the deadline after every possible number of budget checks, a short stock's decode that
// keeps what it placed says it was cut and lists every other copy unplaced, the only faults its
// check finds; before its first part it gives the stop error and says so; one that discards gives
// the stop error at the same points and while its layout is closed.
TEST(Frame, AShortStocksDecodeCutAtTheDeadlineKeepsWhatItPlaced) {
  const std::string stopped = "invalid packing program: decoder stopped before completion";
  const auto previous_clock = replace_decode_clock(&counting_clock);
  for (const auto& [name, p] : short_stock_orders()) {
    SCOPED_TRACE(name);
    const std::size_t total = total_part_instances(p);
    for (std::uint8_t mode : {0, 1, 2}) {
      SCOPED_TRACE(int(mode));
      const SolveResultWire whole = one_copy_at_a_time(p, mode);
      bool cut_before = false, cut_inside = false;
      std::uint64_t last_placed = 0;
      for (int readings = 0;; ++readings) {
        SCOPED_TRACE(readings);
        ASSERT_LT(readings, 2000);
        const auto decode = [&](DeadlineStop at) {
          g_clock_readings_left = readings;
          ShortStockDecode decoded;
          (void)decode_under_budget(nullptr, DecodeClock::now() + std::chrono::hours(1), [&] {
            decoded = decode_rectangle_layout_short_of_stock(p, mode, at);
            return decoded.layout;
          });
          return decoded;
        };
        const ShortStockDecode kept = decode(DeadlineStop::keep_placed);
        const ShortStockDecode plain = decode(DeadlineStop::discard);
        if (!kept.layout) {
          EXPECT_EQ(kept.layout.error().message(), stopped);
          EXPECT_TRUE(kept.before_first_part);
          ASSERT_FALSE(plain.layout.has_value());
          cut_before = true;
          continue;
        }
        EXPECT_FALSE(kept.before_first_part);
        if (!kept.cut) {
          // Every part placed: only the discarding decode stops while its layout is closed.
          EXPECT_EQ(*kept.layout, whole);
          if (!plain.layout) continue;
          EXPECT_EQ(*plain.layout, whole);
          break;
        }
        ASSERT_FALSE(plain.layout.has_value());
        EXPECT_EQ(plain.layout.error().message(), stopped);
        const SolveResultWire& layout = *kept.layout;
        const std::uint64_t placed = layout.metrics.placed_part_count;
        EXPECT_EQ(placed + layout.unplaced_part_ids.size(), total);
        EXPECT_GE(placed, last_placed);
        last_placed = placed;
        cut_inside = true;
        std::vector<std::string> expected, errors = layout.validation.errors;
        for (const auto& id : layout.unplaced_part_ids) {
          expected.push_back("part instance " + id + " is missing");
          expected.push_back("part instance " + id + " is reported as unplaced");
        }
        std::sort(errors.begin(), errors.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(errors, expected);
      }
      EXPECT_TRUE(cut_before);
      EXPECT_TRUE(cut_inside);
    }
  }
  replace_decode_clock(previous_clock);
}

// A stop requested from another thread while a long decode runs ends it with the stop error,
// wherever the decode then is (placing parts, planning cuts or validating).
TEST(Frame, StopRequestedDuringALongDecodeEndsIt) {
  const auto p = test::project({stock("S", 3000, 1500)}, {part("A", 37, 23, 40000, true), part("B", 91, 13, 20000, true)}, 2);
  const std::string stopped = "invalid packing program: decoder stopped before completion";
  for (std::uint8_t mode : {0, 1, 2}) {
    SCOPED_TRACE(int(mode));
    auto handle = std::make_shared<DecodeBudgetHandle>();
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      handle->request_stop();
    });
    const auto r = decode_under_budget(handle, std::nullopt, [&] { return decode_rectangle_layout(p, mode); });
    stopper.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), stopped);
  }
}

// A stop is known by its mark: every way a budget ends a decode (a set flag, a passed deadline,
// a decode skipped under a set flag) gives the marked error with the stop's text, and an
// InvalidProgram that only reads the same is no stop.
TEST(Frame, AStopIsKnownByItsMarkNotByItsText) {
  const auto p = test::project({stock("S", 100, 100)}, {part("A", 10, 10, 3)});
  const std::string text = "invalid packing program: decoder stopped before completion";
  auto set = std::make_shared<DecodeBudgetHandle>();
  set->request_stop();
  struct Case {
    const char* name;
    std::function<DecodeResult()> decode;
  };
  const Case cases[] = {
      {"flag on the stack",
       [&] {
         auto scope = push_decode_budget_scope(set);
         auto r = decode_rectangle_layout(p, 0);
         pop_decode_budget_scope(scope);
         return r;
       }},
      {"skipped under a set flag", [&] { return decode_under_budget(set, std::nullopt, [&] { return decode_rectangle_layout(p, 1); }); }},
      {"deadline passed",
       [&] {
         return decode_under_budget(nullptr, DecodeClock::now() - std::chrono::seconds(1),
                                    [&] { return decode_rectangle_layout(p, 2); });
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = c.decode();
    ASSERT_FALSE(r);
    EXPECT_TRUE(is_decoder_stopped_error(r.error()));
    EXPECT_EQ(r.error().kind, NestingErrorKind::InvalidProgram);
    EXPECT_EQ(r.error().message(), text);
  }
  const NestingError look_alike = NestingError::invalid_program({std::string(kDecoderStoppedMessage)});
  EXPECT_EQ(look_alike.message(), text);
  EXPECT_FALSE(is_decoder_stopped_error(look_alike));
  EXPECT_FALSE(is_decoder_stopped_error(NestingError::invalid_program({"state omits part index 0"})));
  EXPECT_TRUE(decode_rectangle_layout(p, 0).has_value());
}

TEST(Frame, HintClasses) {
  SheetLayout s;
  s.sheet_index = 3;
  s.placements.push_back(test::placed("T#1", 50, 50, 20, 10));
  struct Row {
    const char* name;
    PlacementHint hint;
    std::uint64_t x, y, w, h;
    std::uint8_t expected;
  };
  using H = PlacementHint;
  const std::vector<Row> rows = {
      {"none", H::none(), 0, 0, 1, 1, 0},
      {"preferred sheet met", H::preferred_sheet(3), 0, 0, 1, 1, 0},
      {"preferred sheet missed", H::preferred_sheet(2), 0, 0, 1, 1, 1},
      {"position met", H::preferred_position(3, 4, 5), 4, 5, 1, 1, 0},
      {"position on the sheet missed", H::preferred_position(3, 4, 5), 4, 6, 1, 1, 1},
      {"position elsewhere", H::preferred_position(1, 4, 5), 4, 5, 1, 1, 2},
      {"partner absent", H::adjacent("X#1", AdjacencySide::Left), 0, 0, 1, 1, 2},
      {"left within kerf", H::adjacent("T#1", AdjacencySide::Left), 38, 45, 10, 10, 0},
      {"left too far", H::adjacent("T#1", AdjacencySide::Left), 37, 45, 10, 10, 1},
      {"left without y overlap", H::adjacent("T#1", AdjacencySide::Left), 40, 40, 10, 10, 1},
      {"right touching", H::adjacent("T#1", AdjacencySide::Right), 70, 55, 5, 5, 0},
      {"top", H::adjacent("T#1", AdjacencySide::Top), 60, 30, 5, 20, 0},
      {"bottom", H::adjacent("T#1", AdjacencySide::Bottom), 60, 62, 5, 5, 0},
      {"bottom overlapping the partner is within the kerf too", H::adjacent("T#1", AdjacencySide::Bottom), 60, 58, 5, 5, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(placement_hint_class(row.hint, s, row.x, row.y, row.w, row.h, 2), row.expected);
  }
}

TEST(EntryPoints, BaselineOrderAndChecks) {
  const auto p = test::project({stock("S", 100, 100)}, {part("Q", 2, 2), part("P", 4, 1, 10)});
  const auto items = prepare_rectangle_decode_order(p);
  ASSERT_EQ(items.size(), 11u);
  EXPECT_EQ(items[0].instance.part_instance_id, "P#1");
  EXPECT_EQ(items[1].instance.part_instance_id, "P#10");  // ids compare as text
  EXPECT_EQ(items[10].instance.part_instance_id, "Q#1");

  auto stock_messages = [](std::size_t count, std::vector<std::size_t> order) {
    const auto r = validate_stock_order(count, order);
    return r ? std::vector<std::string>{} : r.error().messages;
  };
  EXPECT_EQ(stock_messages(2, {0, 0}), (std::vector<std::string>{"stock order repeats index 0", "stock order omits index 1"}));
  EXPECT_EQ(stock_messages(2, {0, 5}),
            (std::vector<std::string>{"stock order references invalid index 5", "stock order omits index 1"}));
  EXPECT_EQ(stock_messages(2, {1}), (std::vector<std::string>{"stock order contains 1 entries, expected 2",
                                                              "stock order omits index 0"}));
  EXPECT_EQ(stock_messages(2, {1, 0}), std::vector<std::string>{});

  const auto two = test::project({stock("S", 100, 100)}, {part("P", 5, 5, 2)});
  const auto inst = expand_rectangle_part_instances(two);
  std::vector<ProgramEntry> program(3, ProgramEntry{inst[0], OrientationMode::Rotated});
  const auto checked = validate_packing_program(two, program, {});
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().messages,
            (std::vector<std::string>{"program contains 3 parts, expected 2", "part instance P#1 cannot be rotated",
                                      "duplicate part instance P#1", "part instance P#1 cannot be rotated",
                                      "duplicate part instance P#1", "part instance P#1 cannot be rotated",
                                      "missing part instance P#2"}));
  // A stock order failure is returned before the program is looked at.
  const std::vector<std::size_t> bad_order = {3};
  const auto r = decode_rectangle_program(two, 0, program, bad_order, {});
  EXPECT_EQ(r.error().message(),
            "invalid packing program: stock order references invalid index 3; stock order omits index 0");
  // A program with a hint map decodes.
  std::vector<ProgramEntry> ok = {{inst[1], OrientationMode::Upright}, {inst[0], OrientationMode::Free}};
  PlacementHintMap hints = {{"P#1", PlacementHint::preferred_position(0, 50, 0)}};
  const std::vector<std::size_t> order = {0};
  for (std::uint8_t mode : {0, 1, 7}) {
    const auto d = decode_rectangle_program(two, mode, ok, order, hints);
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_EQ(d->sheets[0].placements[0].part_instance_id, "P#2");
    EXPECT_EQ(d->decoder, mode == 0 ? "maxrects_bssf" : mode == 1 ? "skyline_bottom_left" : "guillotine_bssf");
  }
}

// Each row's parts tie on every earlier key, so the first instance shows the key that decides.
TEST(EntryPoints, BaselineOrderKeyByKey) {
  const std::uint64_t big = std::uint64_t{1} << 63;
  struct Row {
    const char* name;
    std::vector<PartType> parts;
    const char* first;
  };
  const std::vector<Row> rows = {
      {"larger area first", {part("A", 3, 3), part("B", 4, 2)}, "A#1"},
      {"equal area: longer side first (4 x 1 before 2 x 2)", {part("A", 2, 2), part("B", 4, 1)}, "B#1"},
      {"saturated area, equal longer side: longer shorter side first",
       {part("A", big, 4), part("B", 8, big)}, "B#1"},
      {"equal sizes: part type id, a proper prefix first", {part("PA", 2, 3), part("P", 3, 2)}, "P#1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto items = prepare_rectangle_decode_order(test::project({stock("S", 10, 10)}, row.parts));
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items[0].instance.part_instance_id, row.first);
    EXPECT_EQ(items[0].orientation, OrientationMode::Free);
    EXPECT_EQ(items[0].hint, PlacementHint::none());
  }
}

// The baseline order of an order of several sort runs is the one stable sort of its instances
// gives (copy numbers compare as text across runs); under a budget that says stop, the
// preparation ends with the stop error before it has placed anything, as the decode does.
TEST(EntryPoints, BaselineOrderOverManyRunsAndItsLooksAtTheBudget) {
  std::vector<PartType> parts;
  for (int t = 0; t < 40; ++t) parts.push_back(part("T" + std::to_string(t % 7 == 0 ? 99 - t : t), 3 + t % 5, 2 + t % 3, 700, t % 2 == 0));
  const auto p = test::project({stock("S", 100, 100)}, parts);
  auto instances = expand_rectangle_part_instances(p);
  std::stable_sort(instances.begin(), instances.end(), compare_rect_parts_by_area_desc);
  const auto items = prepare_rectangle_decode_order(p);
  ASSERT_EQ(items.size(), instances.size());
  for (std::size_t k = 0; k < items.size(); ++k) ASSERT_EQ(items[k].instance, instances[k]) << k;
  const auto budgeted = prepare_rectangle_decode_order_under_budget(p);
  ASSERT_TRUE(budgeted);
  EXPECT_EQ(budgeted->size(), items.size());

  auto handle = std::make_shared<DecodeBudgetHandle>();
  auto scope = push_decode_budget_scope(handle);
  handle->request_stop();
  const auto stopped = prepare_rectangle_decode_order_under_budget(p);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), "invalid packing program: decoder stopped before completion");
  pop_decode_budget_scope(scope);
  const auto previous = replace_decode_deadline(DecodeClock::now() - std::chrono::seconds(1));
  EXPECT_FALSE(prepare_rectangle_decode_order_under_budget(p));
  replace_decode_deadline(previous);
}

TEST(EntryPoints, OrderAboveTheInstanceLimitIsRefusedBeforeExpansion) {
  const auto p = test::project({stock("S", 100, 100)}, {part("P", 1, 1, 4'000'000'000u)});
  const auto r = decode_rectangle_layout(p, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid project: project has 4000000000 part instances, more than the limit of 1000000");
  const auto q = decode_rectangle_program(p, 1, {}, std::vector<std::size_t>{0}, {});
  EXPECT_EQ(q.error().kind, NestingErrorKind::InvalidProject);
}

// Random orders and programs through all three decoders: a valid layout or Unplaceable/Overflow,
// never an invalid layout; the same input twice gives the same result; the guillotine decoder's
// sheets are always guillotine-feasible.
TEST(DecoderProperties, RandomOrders) {
  std::mt19937_64 rng(77);
  auto pick = [&](std::uint64_t lo, std::uint64_t hi) {
    return std::uniform_int_distribution<std::uint64_t>(lo, hi)(rng);
  };
  int decoded = 0;
  for (int round = 0; round < 250; ++round) {
    NestingProjectWire p;
    p.id = "r" + std::to_string(round);
    p.kerf = pick(0, 3);
    const std::size_t stock_types = pick(1, 3);
    for (std::size_t i = 0; i < stock_types; ++i) {
      auto s = stock("S" + std::to_string(i), pick(40, 200), pick(40, 200), pick(0, 3) * 1000);
      s.margins = {pick(0, 5), pick(0, 5), pick(0, 5), pick(0, 5)};
      if (pick(0, 3) == 0) s.available_quantity = static_cast<std::uint32_t>(pick(1, 3));
      s.grain_direction = static_cast<GrainDirection>(pick(0, 2));
      if (pick(0, 4) == 0) s.material_id = "m";
      p.stock.push_back(s);
    }
    const std::size_t part_types = pick(1, 5);
    for (std::size_t i = 0; i < part_types; ++i) {
      auto t = part("P" + std::to_string(i), pick(1, 60), pick(1, 60), static_cast<std::uint32_t>(pick(1, 8)),
                    pick(0, 1) == 1);
      t.grain_direction = static_cast<GrainDirection>(pick(0, 2));
      if (pick(0, 6) == 0) t.material_id = "m";
      p.parts.push_back(t);
    }
    if (!validate_rectangle_project(p).valid) continue;
    auto instances = expand_rectangle_part_instances(p);
    std::shuffle(instances.begin(), instances.end(), rng);
    std::vector<ProgramEntry> program;
    PlacementHintMap hints;
    for (const auto& inst : instances) {
      auto mode = static_cast<OrientationMode>(pick(0, 2));
      if (mode == OrientationMode::Rotated && !inst.rotation_allowed) mode = OrientationMode::Free;
      program.push_back({inst, mode});
      switch (pick(0, 4)) {
        case 1: hints[inst.part_instance_id] = PlacementHint::preferred_sheet(pick(0, 2)); break;
        case 2: hints[inst.part_instance_id] = PlacementHint::preferred_position(pick(0, 1), pick(0, 50), pick(0, 50)); break;
        case 3:
          hints[inst.part_instance_id] = PlacementHint::adjacent(instances[pick(0, instances.size() - 1)].part_instance_id,
                                                                 static_cast<AdjacencySide>(pick(0, 3)));
          break;
        default: break;
      }
    }
    std::vector<std::size_t> order(stock_types);
    for (std::size_t i = 0; i < stock_types; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    for (std::uint8_t mode : {0, 1, 2}) {
      SCOPED_TRACE(testing::Message() << "round " << round << " mode " << int(mode));
      for (int baseline = 0; baseline < 2; ++baseline) {
        const auto r = baseline ? decode_rectangle_layout(p, mode) : decode_rectangle_program(p, mode, program, order, hints);
        const auto again = baseline ? decode_rectangle_layout(p, mode) : decode_rectangle_program(p, mode, program, order, hints);
        ASSERT_EQ(r.has_value(), again.has_value());
        if (!r) {
          EXPECT_TRUE(r.error().kind == NestingErrorKind::Unplaceable || r.error().kind == NestingErrorKind::Overflow)
              << r.error().message();
          EXPECT_EQ(r.error(), again.error());
          continue;
        }
        ++decoded;
        EXPECT_EQ(*r, *again);
        EXPECT_TRUE(validate_rectangle_layout(p, *r).valid);
        EXPECT_TRUE(r->unplaced_part_ids.empty());
        if (mode == 2) {
          for (const auto& plan : r->cut_plans) EXPECT_TRUE(plan.guillotine_feasible);
        }
      }
    }
  }
  EXPECT_GT(decoded, 300);
}

}  // namespace
}  // namespace nesting_core
