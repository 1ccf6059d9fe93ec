// What a refined solve's caller pays for each part a kept layout placed: the baseline decodes
// place under that cost, and what each kept baseline placed comes off the deadline of what follows
// it, on a still clock so that every count is exact.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "../support.hpp"
#include "nesting_core/budget.hpp"
#include "nesting_refined/solver.hpp"

namespace {

namespace nr = nesting_refined;
using nesting_core::SolveProfile;
using namespace std::chrono_literals;

// The instant both the solve and its decodes read: the steady clock's when the test begins, so
// that what the solve measures on the steady clock itself (a decode's own time) stays beside it.
nr::Instant g_frozen;
nr::Instant placed_cost_frozen_clock() { return g_frozen; }

// One part type of `parts` copies that one sheet holds; two stock types take the engine path,
// one the sheet search.
nesting_core::NestingProjectWire placed_cost_order(std::uint32_t parts, std::uint32_t stock_types) {
  namespace t = nr::test;
  std::vector<nesting_core::StockSheetType> stock{t::stock("S", 1000, 1000, 1'000'000)};
  if (stock_types > 1) stock.push_back(t::stock("T", 900, 900, 2'000'000));
  return t::project(std::move(stock), {t::part("P", 4, 3, parts, true)});
}

// Costs and times in minutes: what the solve measures on the steady clock between two decodes
// (microseconds, at most seconds on a loaded machine) then never moves a count.
TEST(RefinedPlacedCost, EachKeptBaselinesPartsComeOffTheDeadlineOfWhatFollows) {
  constexpr std::uint32_t kParts = 50;
  struct Case {
    const char* name;
    std::chrono::minutes time_left;  // from the still clock's instant to the deadline
    std::chrono::minutes cost;       // of each part a kept layout placed
    std::uint64_t first_placed;      // by the first decoder (0: the solve fails on the limit's text)
    std::size_t baselines;           // kept
    bool searched;                   // time was left for a search after the baselines
  } const cases[] = {
      {"no cost: every decoder and the search", 60min, 0min, kParts, 3, true},
      {"the first decoder cut after as many parts as the time left pays for", 40min, 1min, 40, 1, false},
      {"one part paid for", 1min, 1min, 1, 1, false},
      {"the first part is placed whatever it costs", 1min, 2min, 1, 1, false},
      {"the later decoders find what the first placed taken off", 60min, 1min, kParts, 1, true},
      {"two kept, the third cut", 120min, 1min, kParts, 2, true},
      {"three kept, time left for the search", 160min, 1min, kParts, 3, true},
      {"three kept that take all the time left: no search", 150min, 1min, kParts, 3, false},
      {"a deadline at the start: the limit's failure", 0min, 1min, 0, 0, false},
  };
  g_frozen = nr::Clock::now();
  const auto previous_clock = nesting_core::replace_decode_clock(&placed_cost_frozen_clock);
  struct RestoreClock {
    nesting_core::DecodeClockSource previous;
    ~RestoreClock() { nesting_core::replace_decode_clock(previous); }
  } restore{previous_clock};
  for (const std::uint32_t stock_types : {1u, 2u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", stock types " + std::to_string(stock_types));
      const auto order = placed_cost_order(kParts, stock_types);
      auto o = nr::test::still_options();
      o.clock = &placed_cost_frozen_clock;
      o.deadline = g_frozen + c.time_left;
      o.placed_part_cost = c.cost;
      auto out = nr::solve_refined_rectangles(order, SolveProfile::quick, 1, o);
      if (c.first_placed == 0) {
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error().kind, nr::RefinedSolveErrorKind::TimeLimit);
        continue;
      }
      ASSERT_TRUE(out.has_value()) << out.error().message();
      ASSERT_EQ(out->baselines.size(), c.baselines);
      EXPECT_EQ(out->baselines[0].metrics.placed_part_count, c.first_placed);
      EXPECT_EQ(out->baselines[0].unplaced_part_ids.size(), kParts - c.first_placed);
      // The check names each part left out, so only a whole layout passes it.
      for (const auto& b : out->baselines) EXPECT_EQ(b.validation.valid, b.unplaced_part_ids.empty());
      EXPECT_EQ(out->refined.metrics.placed_part_count, c.first_placed);
      // A search takes the baselines into its problem, each counted as an evaluation beside them.
      EXPECT_EQ(out->decoder_evaluations > out->baselines.size(), c.searched);
    }
  }
  // The thread's own cost is left as it was: none.
  EXPECT_EQ(nesting_core::replace_decode_placed_cost(0ns), 0ns);
}

}  // namespace
