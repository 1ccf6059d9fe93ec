// Result choice and the construction measures.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "nesting_core/decode.hpp"
#include "nesting_core/free_rects.hpp"
#include "nesting_refined/measures.hpp"
#include "../support.hpp"

namespace nr = nesting_refined;
using nr::test::part;
using nr::test::project;
using nr::test::stock;

// Checks how the best of several decoded layouts is chosen and how the construction measures treat
// ordinary, empty and overflowing input. The choice tests decode real orders, then alter copies of
// the results to force ties, worse results and invalid ones. One of them repeats the choice with a
// plain loop that measures the waste of every result, as a reference for the version that measures
// it only on ties. The measure tests use literal inputs whose results can be worked out by hand.
TEST(ResultChoice, LaterOfEqualResultsAndValidityFirst) {
  const auto order = project({stock("S", 100, 100)}, {part("A", 30, 30, 4)});
  const auto r = *nesting_core::decode_rectangle_layout(order, 0);
  ASSERT_TRUE(r.validation.valid);
  const nesting_core::WasteOptimization waste;
  // An empty list has no best result, so the return value is an empty optional.
  EXPECT_FALSE(nr::best_rect_result_by_objective({}, order, waste));
  const std::vector<nesting_core::SolveResultWire> equal = {r, r};
  EXPECT_EQ(nr::best_rect_result_by_objective(equal, order, waste)->first, 1u);
  auto invalid = r;
  invalid.validation.valid = false;
  // The invalid copy reports one more placed part yet loses from either position, so neither the
  // higher count nor the later place makes up for lost validity.
  invalid.metrics.placed_part_count += 1;
  EXPECT_EQ(nr::best_rect_result_by_objective(std::vector{r, invalid}, order, waste)->first, 0u);
  EXPECT_EQ(nr::best_rect_result_by_objective(std::vector{invalid, r}, order, waste)->first, 1u);
  EXPECT_EQ(nr::best_rect_result_by_objective(std::vector{invalid, r}, order, waste)->second.valid, 1);
}

// The choice that measures the waste only on ties of the leading words picks what measuring every
// result picks, and hands out the chosen result's own waste.
TEST(ResultChoice, WasteMeasuredOnlyOnTiesGivesTheSameChoice) {
  const nesting_core::WasteOptimization waste{};
  for (std::uint64_t seed : {3u, 8u, 21u, 40u}) {
    SCOPED_TRACE(seed);
    // Odd seeds get two stock types and even seeds one: 3 and 21 give two, 8 and 40 give one.
    const auto order = nr::test::random_order({.seed = seed, .part_count = 40, .stock_types = static_cast<std::uint32_t>(1 + seed % 2)});
    std::vector<nesting_core::SolveResultWire> decoded;
    for (std::uint8_t mode = 0; mode < 3; ++mode)
      if (auto r = nesting_core::decode_rectangle_layout(order, mode)) decoded.push_back(std::move(*r));
    // The lists below use front and back, which are undefined on an empty vector, so the test has
    // to stop here.
    ASSERT_FALSE(decoded.empty());
    // Lists with ties, a worse copy first and last, and an invalid one.
    auto worse = decoded.front();
    // Only the metrics change; the sheets are still those of the first result, so both have the
    // same waste.
    worse.metrics.used_sheet_count += 1;
    auto invalid = decoded.back();
    invalid.validation.valid = false;
    std::vector<std::vector<nesting_core::SolveResultWire>> lists = {decoded, {decoded.back(), decoded.front()}};
    lists.push_back(decoded);
    lists.back().insert(lists.back().begin(), worse);
    lists.back().push_back(invalid);
    // The two equal results sit between worse ones, so the expected choice is index 2, the later
    // of the tie, and neither simply the first nor the last entry.
    lists.push_back({worse, decoded.front(), decoded.front(), worse});
    for (const auto& list : lists) {
      std::optional<std::pair<std::size_t, nr::LayoutObjective>> eager;
      for (std::size_t i = 0; i < list.size(); ++i) {
        const auto o = nr::objective_from_layout(
            list[i], nesting_core::compute_reusable_waste_metrics(order, list[i].sheets, waste.minimum_reusable_width,
                                                                  waste.minimum_reusable_height));
        // A result replaces the current one unless the current one is strictly better, which makes
        // the last of several equal results win.
        if (!eager || !nr::rect_evaluation_is_better(eager->second, o)) eager = std::pair{i, o};
      }
      const auto lazy = nr::best_rect_result_with_waste(list, order, waste);
      ASSERT_TRUE(lazy);
      EXPECT_EQ(lazy->index, eager->first);
      EXPECT_EQ(lazy->objective.words, eager->second.words);
      EXPECT_EQ(lazy->objective.valid, eager->second.valid);
      // Measured again from the chosen sheets, because a choice that keeps a running waste could
      // return the one of a result it had already discarded.
      const auto own = nesting_core::compute_reusable_waste_metrics(
          order, list[lazy->index].sheets, waste.minimum_reusable_width, waste.minimum_reusable_height);
      EXPECT_EQ(lazy->waste.largest_reusable_rect_area, own.largest_reusable_rect_area);
      EXPECT_EQ(lazy->waste.reusable_area_score, own.reusable_area_score);
      EXPECT_EQ(lazy->waste.fragmented_waste_area, own.fragmented_waste_area);
    }
  }
}

TEST(ConstructionMeasures, PartWeightsAreClampedAndNeverNaN) {
  const std::vector<nesting_core::PartType> parts = {part("A", 1, 1), part("B", 1, 1), part("C", 1, 1),
                                                     part("D", 1, 1)};
  // Without statistics each part type gets the neutral weight 1.
  EXPECT_EQ(nr::lookup_rect_part_values_by_id(parts, {}), (std::vector<double>{1, 1, 1, 1}));
  const std::map<std::string, nr::PartTypeStatistic> stats = {
      {"A", {20.0, 2}}, {"B", {0.5, 0}}, {"C", {std::numeric_limits<double>::quiet_NaN(), 3}}};
  const auto w = nr::lookup_rect_part_values_by_id(parts, stats);
  // A would be 20 / 2 = 10 and is cut to 8. B has a count of 0, C a NaN value and D no entry;
  // these three fall back to 1.
  EXPECT_EQ(w, (std::vector<double>{8.0, 1.0, 1.0, 1.0}));
  for (double v : w) EXPECT_FALSE(std::isnan(v));
  // Inside the limits the plain quotient comes back: 6 / 2 = 3.
  EXPECT_EQ(nr::lookup_rect_part_values_by_id(parts, {{"A", {6.0, 2}}})[0], 3.0);
}

TEST(ConstructionMeasures, PaddedAreaProfileHeightAndFinishedBeamEntry) {
  // The padding is added once to each dimension before the quantity is applied: 12 * 22 * 3 = 792
  // for A and 7 * 7 = 49 for B, 841 together.
  EXPECT_EQ(nr::total_padded_part_area(std::vector{part("A", 10, 20, 3), part("B", 5, 5, 1)}, 2), platform::u128{12 * 22 * 3 + 49});
  EXPECT_EQ(nr::total_padded_part_area({}, 7), platform::u128{0});
  const std::uint64_t big = std::numeric_limits<std::uint64_t>::max();
  // Padding the width already leaves 64 bits, so there is no result.
  EXPECT_FALSE(nr::total_padded_part_area(std::vector{part("A", big, 1, 1)}, 1));
  // Both padded sides are exactly 2^64 - 1 and their product still fits into 128 bits; a quantity
  // of 2 no longer does.
  EXPECT_TRUE(nr::total_padded_part_area(std::vector{part("A", big - 1, big - 1, 1)}, 1));
  EXPECT_FALSE(nr::total_padded_part_area(std::vector{part("A", big - 1, big - 1, 2)}, 1));

  const std::vector<nr::SkylineSegment> profile = {{0, 10, 5}, {10, 20, 9}, {20, 30, 2}};
  EXPECT_EQ(nr::max_profile_height_over_span(profile, 10, 20), 9u);
  // The span 5..25 touches all three segments with heights 5, 9 and 2, so the highest, 9, counts
  // even though the outer ones are covered only in part.
  EXPECT_EQ(nr::max_profile_height_over_span(profile, 5, 25), 9u);
  EXPECT_EQ(nr::max_profile_height_over_span(profile, 20, 30), 2u);  // touching 10..20 ends at 20
  // No segment reaches beyond 30, and a span without any segment gives no height instead of 0.
  EXPECT_FALSE(nr::max_profile_height_over_span(profile, 30, 40));

  const std::vector<nr::SkylineSegment> low = {{0, 10, 3}}, high = {{0, 10, 7}};
  const std::vector<nr::FinishedBeamEntryView> entries = {{2, low}, {1, high}, {1, low}, {1, low}};
  // Entry 0 loses on its larger first value, entry 1 on height 7 against 3. Entries 2 and 3 are
  // equal and the earlier one wins, unlike the choice among results above, where the later one
  // does.
  EXPECT_EQ(nr::best_finished_beam_entry(entries), (nr::FinishedBeamChoice{2, 1, 3}));
  EXPECT_FALSE(nr::best_finished_beam_entry({}));
  // An entry with an empty profile still takes part and counts as height 0.
  const std::vector<nr::FinishedBeamEntryView> flat = {{0, {}}};
  EXPECT_EQ(nr::best_finished_beam_entry(flat), (nr::FinishedBeamChoice{0, 0, 0}));
}
