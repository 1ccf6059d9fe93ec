// What a time limit did to a refined solve, told beside its layout: whether the limit shortened it
// (a later decoder skipped, a decode cut, the search kept from beginning or stopped), and apart
// from that whether its first decode was cut; and a stop that comes while the problem is built, a
// baseline taken in, the search run or its result taken in still gives the best complete layout.
// The limits pass on clocks that stand still until a chosen reading or instant, so nothing here
// depends on the machine's speed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../support.hpp"
#include "nesting_core/budget.hpp"
#include "nesting_refined/measures.hpp"
#include "nesting_refined/solver.hpp"
#include "platform/testing/counted_clock.hpp"

namespace {

namespace nr = nesting_refined;
namespace t = nr::test;
using nesting_core::NestingProjectWire;
using nesting_core::SolveProfile;
using namespace std::chrono_literals;

using LimitClock = platform::testing::CountedClock<struct RefinedLimitTag>;

// The instant both a solve and its decodes read in the rows timed in minutes: the steady clock's
// when the row begins, so that what the solve measures on the steady clock itself (a decode's own
// time) stays beside it.
nr::Instant g_limit_frozen;
nr::Instant limit_frozen_clock() { return g_limit_frozen; }

// One part type of 50 copies that one sheet holds; two stock types take the engine path.
NestingProjectWire limit_fifty_parts(std::uint32_t stock_types) {
  std::vector<nesting_core::StockSheetType> stock{t::stock("S", 1000, 1000, 1'000'000)};
  if (stock_types > 1) stock.push_back(t::stock("T", 900, 900, 2'000'000));
  return t::project(std::move(stock), {t::part("P", 4, 3, 50, true)});
}

// One sheet for two large parts: every decoder fails on the second, and each decoder's decode of
// the short stock keeps one of them with the three small parts.
NestingProjectWire limit_short_stock() {
  auto order = t::project({t::stock("S", 100, 100)}, {t::part("A", 90, 90, 2), t::part("C", 5, 5, 3)});
  order.stock[0].available_quantity = 1;
  return order;
}

// A small order the search improves on: one stock type takes the sheet search, two the engine.
NestingProjectWire limit_searched_order(std::uint32_t stock_types) {
  return stock_types == 1 ? t::random_order({.seed = 3, .part_count = 12})
                          : t::random_order({.seed = 9, .part_count = 12, .stock_types = 2});
}

// A solve on the counted clock, held still, whose deadline passes at its `fires_at`-th reading
// (0: never); the decodes read the steady clock, an hour before that deadline.
std::expected<nr::RefinedSolveOutcome, nr::RefinedSolveError> solve_on_counted_clock(const NestingProjectWire& order,
                                                                                     SolveProfile profile,
                                                                                     std::uint64_t fires_at) {
  LimitClock::arm_held(fires_at);
  nr::RefinedSolveOptions o;
  o.clock = &LimitClock::now;
  o.deadline = LimitClock::deadline();
  return nr::solve_refined_rectangles(order, profile, 5, o);
}

// The first reading at which the deadline passes inside the search: before it the solve ends on
// its chosen baseline, never searched.
std::uint64_t first_reading_in_search(const NestingProjectWire& order) {
  for (std::uint64_t k = 1; k < 10'000; ++k) {
    auto out = solve_on_counted_clock(order, SolveProfile::quick, k);
    if (out && out->searched) return k;
  }
  ADD_FAILURE() << "no reading falls in the search";
  return 0;
}

// The solve's outcome with the deadline passing halfway through the search's readings.
std::expected<nr::RefinedSolveOutcome, nr::RefinedSolveError> stopped_inside_the_search(std::uint32_t stock_types) {
  const auto order = limit_searched_order(stock_types);
  const std::uint64_t first = first_reading_in_search(order);
  auto whole = solve_on_counted_clock(order, SolveProfile::quick, 0);
  EXPECT_TRUE(whole.has_value());
  const std::uint64_t readings = LimitClock::readings.load();
  EXPECT_GT(readings, first + 8);  // the search reads its clock as it goes
  return solve_on_counted_clock(order, SolveProfile::quick, first + (readings - first) / 2);
}

// A strong solve whose limit passes just after its first run, the quick one, ended: the runs
// after it never begin, and its outcome is the quick run's, which the limit did not touch.
std::expected<nr::RefinedSolveOutcome, nr::RefinedSolveError> strong_after_its_quick_run() {
  const auto order = limit_searched_order(2);
  auto quick = solve_on_counted_clock(order, SolveProfile::quick, 0);
  EXPECT_TRUE(quick.has_value());
  EXPECT_FALSE(quick && quick->cut_by_limit);
  const std::uint64_t readings = LimitClock::readings.load();
  auto strong = solve_on_counted_clock(order, SolveProfile::strong, readings + 1);
  EXPECT_TRUE(strong.has_value());
  if (quick && strong) {
    EXPECT_EQ(strong->refined.sheets, quick->refined.sheets);
  }
  return strong;
}

// A solve on the counted clock whose deadline passes at the first reading that leaves it a layout:
// the one it takes before its second decoder (a short stock's, before its second decode of the
// copies that fit). Its decodes read the steady clock, an hour before that deadline, so only the
// solve's own clock can skip the later ones.
std::expected<nr::RefinedSolveOutcome, nr::RefinedSolveError> limit_after_the_first_decode(
    const NestingProjectWire& order) {
  for (std::uint64_t k = 1; k < 100; ++k) {
    auto out = solve_on_counted_clock(order, SolveProfile::quick, k);
    if (out) return out;
  }
  ADD_FAILURE() << "no reading leaves a layout";
  return std::unexpected(nr::RefinedSolveError{nr::RefinedSolveErrorKind::TimeLimit, {}, {}});
}

// A solve on the frozen clock (its decodes too) with `time_left` before its deadline and each part
// a kept layout placed costing its caller `cost`: the later decoders and the search find what the
// layouts kept so far placed taken off their deadlines.
std::expected<nr::RefinedSolveOutcome, nr::RefinedSolveError> solve_on_frozen_clock(const NestingProjectWire& order,
                                                                                    std::chrono::minutes time_left,
                                                                                    std::chrono::minutes cost) {
  g_limit_frozen = nr::Clock::now();
  const auto previous = nesting_core::replace_decode_clock(&limit_frozen_clock);
  auto o = t::still_options();
  o.clock = &limit_frozen_clock;
  o.deadline = g_limit_frozen + time_left;
  o.placed_part_cost = cost;
  auto out = nr::solve_refined_rectangles(order, SolveProfile::quick, 1, o);
  nesting_core::replace_decode_clock(previous);
  return out;
}

// A layout whose only faults are the parts it lists unplaced: every other copy is placed, and the
// check names each unplaced one, as missing and as reported unplaced, and nothing else.
void expect_whole_but_unplaced(const nesting_core::SolveResultWire& layout) {
  EXPECT_EQ(layout.metrics.placed_part_count + layout.unplaced_part_ids.size(), layout.metrics.requested_part_count);
  EXPECT_EQ(layout.validation.valid, layout.unplaced_part_ids.empty());
  std::vector<std::string> expected;
  for (const std::string& id : layout.unplaced_part_ids) {
    expected.push_back("part instance " + id + " is missing");
    expected.push_back("part instance " + id + " is reported as unplaced");
  }
  std::vector<std::string> errors = layout.validation.errors;
  std::sort(expected.begin(), expected.end());
  std::sort(errors.begin(), errors.end());
  EXPECT_EQ(errors, expected);
}

TEST(RefinedSolveLimit, WhatTheLimitDidIsToldBesideTheLayout) {
  struct Row {
    const char* name;
    std::expected<nr::RefinedSolveOutcome, nr::RefinedSolveError> (*solve)();
    bool cut_by_limit;
    bool first_layout_cut;
    std::size_t baselines;
    bool searched;
    std::size_t unplaced;
  };
  const Row rows[] = {
      {"no limit",
       [] { return nr::solve_refined_rectangles(limit_searched_order(2), SolveProfile::quick, 5, t::still_options()); },
       false, false, 3, true, 0},
      // The first decode placed all 50 parts in the 50 minutes they cost: nothing is left for the
      // later decoders, nor for the search.
      {"later decoders skipped", [] { return solve_on_frozen_clock(limit_fifty_parts(2), 50min, 1min); }, true, false, 1,
       false, 0},
      // The three decoders take all 150 minutes: the search could not take its baselines in.
      {"the search not begun", [] { return solve_on_frozen_clock(limit_fifty_parts(2), 150min, 1min); }, true, false, 3,
       false, 0},
      {"later decoders skipped on the solve's clock", [] { return limit_after_the_first_decode(limit_fifty_parts(2)); },
       true, false, 1, false, 0},
      {"a short stock's later decodes skipped on the solve's clock",
       [] { return limit_after_the_first_decode(limit_short_stock()); }, true, false, 1, false, 1},
      {"the search stopped by its deadline, sheet search", [] { return stopped_inside_the_search(1); }, true, false, 3,
       true, 0},
      {"the search stopped by its deadline, engine", [] { return stopped_inside_the_search(2); }, true, false, 3, true,
       0},
      {"strong, the runs after quick never begun", [] { return strong_after_its_quick_run(); }, true, false, 3, true, 0},
      // 40 minutes pay for 40 of the 50 parts.
      {"a first decode cut", [] { return solve_on_frozen_clock(limit_fifty_parts(2), 40min, 1min); }, true, true, 1, false,
       10},
      // The decoders fail on the stock after one part; the first decoder's decode of the short
      // stock keeps four in its 5 minutes, which leaves the later ones one minute for their one part.
      {"a short stock whose later decodes the limit stopped", [] { return solve_on_frozen_clock(limit_short_stock(), 5min, 1min); },
       true, false, 1, false, 1},
      // Its 3 minutes pay for three of the four copies that fit: the limit cuts the first
      // decoder's decode of the short stock, which keeps them.
      {"a short stock's first decode cut", [] { return solve_on_frozen_clock(limit_short_stock(), 3min, 1min); }, true,
       true, 1, false, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto out = row.solve();
    ASSERT_TRUE(out.has_value()) << out.error().message();
    EXPECT_EQ(out->cut_by_limit, row.cut_by_limit);
    EXPECT_EQ(out->first_layout_cut, row.first_layout_cut);
    EXPECT_EQ(out->baselines.size(), row.baselines);
    EXPECT_EQ(out->searched, row.searched);
    EXPECT_EQ(out->refined.unplaced_part_ids.size(), row.unplaced);
    EXPECT_FALSE(out->cancelled);
    expect_whole_but_unplaced(out->refined);
  }
}

// 5,000 copies of a square, more than a step handles between two looks, so every step after the
// baselines looks inside itself: one stock type takes the sheet search, two the engine path.
NestingProjectWire limit_squares(std::uint32_t stock_types) {
  std::vector<nesting_core::StockSheetType> stock{t::stock("S", 1000, 1000, 1'000'000)};
  if (stock_types > 1) stock.push_back(t::stock("T", 900, 900, 2'000'000));
  return t::project(std::move(stock), {t::part("P", 10, 10, 5000)});
}

// How many more looks a solve may take once its limit has passed: those of its closing checks
// (the step that saw it, the path, the outcome), never another step's.
constexpr std::uint64_t kClosingLooks = 8;

// The limit passing at any look after the baselines, on either path (while the problem is built,
// the baselines are taken in, the search runs, its result is taken in): the solve returns the best
// complete layout at once, and says its limit cut it. The baselines are decoded once and shared.
TEST(RefinedSolveLimit, ALimitAtAnyLookAfterTheBaselinesReturnsTheBestCompleteLayout) {
  for (const std::uint32_t stock_types : {1u, 2u}) {
    SCOPED_TRACE(stock_types == 1 ? "sheet search" : "engine");
    const auto order = limit_squares(stock_types);
    nr::RefinedSolveOptions o;
    o.clock = &LimitClock::now;
    o.baseline_decodes = std::make_shared<nr::BaselineDecodes>();
    LimitClock::arm_held(0);
    o.deadline = LimitClock::deadline();
    // The first solve decodes the baselines (the later decoders read the clock before they begin)
    // and keeps them; the looks are those of a solve that finds them kept, as every one below does.
    ASSERT_TRUE(nr::solve_refined_rectangles(order, SolveProfile::quick, 1, o).has_value());
    LimitClock::arm_held(0);
    ASSERT_TRUE(nr::solve_refined_rectangles(order, SolveProfile::quick, 1, o).has_value());
    const std::uint64_t looks = LimitClock::readings.load();
    ASSERT_GT(looks, 40u);
    // Every look up to the search and into it, then a few spread over it, and the last ones.
    std::vector<std::uint64_t> at;
    for (std::uint64_t k = 2; k <= 24; ++k) at.push_back(k);
    for (std::uint64_t k = 25; k + 2 < looks; k += (looks - 27) / 3 + 1) at.push_back(k);
    at.insert(at.end(), {looks - 1, looks});
    for (const std::uint64_t k : at) {
      SCOPED_TRACE("limit at look " + std::to_string(k));
      LimitClock::arm_held(k);
      const auto out = nr::solve_refined_rectangles(order, SolveProfile::quick, 1, o);
      ASSERT_TRUE(out.has_value()) << out.error().message();
      EXPECT_LE(LimitClock::readings.load() - k, kClosingLooks);
      EXPECT_TRUE(out->cut_by_limit);
      EXPECT_FALSE(out->first_layout_cut);
      EXPECT_TRUE(out->refined.validation.valid);
      EXPECT_EQ(out->refined.metrics.placed_part_count, 5000u);
      const auto best = nr::best_rect_result_by_objective(out->baselines, order, o.waste_optimization);
      ASSERT_TRUE(best);
      EXPECT_FALSE(nr::rect_evaluation_is_better(best->second, out->final_objective));
    }
  }
}

// A cancel at any look of the solve of a short stock, its decodes of the copies that fit among
// them, ends it there: cancelled without a layout until the first decoder's decode of the short
// stock gave one, and with the layout at hand after it; never told as the limit's. The decodes
// read the counted clock too, so every budget check is a look.
TEST(RefinedSolveLimit, ACancelInsideAShortStocksDecodesEndsTheSolveThere) {
  const auto order = limit_short_stock();
  const auto flag = std::make_shared<platform::CancelFlag>(false);
  nr::RefinedSolveOptions o;
  o.clock = &LimitClock::now;
  o.cancel = flag;
  const auto previous = nesting_core::replace_decode_clock(&LimitClock::now);
  auto solve = [&](std::uint64_t k) {
    LimitClock::arm_cancel(k, *flag);
    o.deadline = LimitClock::deadline();
    o.baseline_decodes = std::make_shared<nr::BaselineDecodes>();
    return nr::solve_refined_rectangles(order, SolveProfile::quick, 1, o);
  };
  const auto whole = solve(0);
  const std::uint64_t looks = LimitClock::readings.load();
  ASSERT_TRUE(whole.has_value()) << whole.error().message();
  ASSERT_EQ(whole->baselines.size(), 3u);
  // The three decoders fail on the whole order; each then decodes its copies that fit.
  constexpr std::uint64_t kWholeOrderDecodes = 3;
  bool cancelled_in_first_decodes = false, kept_the_first_layout = false;
  // The last look, the solve's closing test of its deadline, comes after it last read its flag.
  for (std::uint64_t k = 1; k < looks; ++k) {
    SCOPED_TRACE("cancel at look " + std::to_string(k));
    const auto out = solve(k);
    EXPECT_LE(LimitClock::readings.load() - k, kClosingLooks);
    if (!out) {
      EXPECT_EQ(out.error().kind, nr::RefinedSolveErrorKind::Cancelled);
      cancelled_in_first_decodes = cancelled_in_first_decodes || o.baseline_decodes->decodes() > kWholeOrderDecodes;
      continue;
    }
    EXPECT_TRUE(out->cancelled);
    EXPECT_FALSE(out->cut_by_limit);
    EXPECT_FALSE(out->first_layout_cut);
    expect_whole_but_unplaced(out->refined);
    kept_the_first_layout = kept_the_first_layout || out->baselines.size() == 1;
  }
  nesting_core::replace_decode_clock(previous);
  EXPECT_TRUE(cancelled_in_first_decodes);
  EXPECT_TRUE(kept_the_first_layout);
}

}  // namespace
