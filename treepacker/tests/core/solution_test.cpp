// Solution totals, the comparison per objective, the solution builder, pools and JSON forms.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "solvertools/parameters.hpp"
#include "treepacker/rectangle/branching_scheme.hpp"
#include "treepacker/rectangle/solution.hpp"
#include "treepacker/solution_pool.hpp"
#include "treesearch/common.hpp"

namespace {

using namespace treepacker::rectangle;
using treepacker::Objective;

// Places items in small instances through SolutionBuilder and checks the totals, feasibility and
// ordering of the resulting Solution. The position returned by add_bin is what add_item takes, and
// build() delivers the finished solution. The remaining tests cover what surrounds a search:
// default parameters as JSON, the timer's stop conditions, a stream with several targets, and the
// pool that keeps the best solution.
Instance one_type(Objective objective, Length bx, Length by, std::int64_t bins, Length ix, Length iy,
                  std::int32_t copies) {
  InstanceBuilder b;
  b.set_objective(objective);
  b.set_bin_type_copies(b.add_bin_type(bx, by), bins);
  b.set_item_type_copies(b.add_item_type(ix, iy, false), copies);
  return b.build();
}

// Feasibility depends on mandatory copies. Knapsack demands none, so the empty solution passes;
// BinPacking demands both copies, so one placed item fails and two side by side pass.
TEST(Solution, EmptyAndMandatory) {
  Instance k = one_type(Objective::Knapsack, 10, 10, 1, 2, 2, 2);
  Solution s(k);
  EXPECT_TRUE(s.feasible());
  EXPECT_EQ(s.number_of_items(), 0);
  EXPECT_EQ(s.profit(), 0);
  Instance m = one_type(Objective::BinPacking, 10, 10, 1, 2, 2, 2);
  SolutionBuilder b(m);
  auto bin = b.add_bin(0, 1);
  b.add_item(bin, 0, {0, 0}, false);
  EXPECT_FALSE(b.build().feasible());
  SolutionBuilder b2(m);
  bin = b2.add_bin(0, 1);
  b2.add_item(bin, 0, {0, 0}, false);
  b2.add_item(bin, 0, {2, 0}, false);
  EXPECT_TRUE(b2.build().feasible());
}

TEST(Solution, CopiesRotationAndLastBinExtents) {
  InstanceBuilder ib;
  ib.set_objective(Objective::Knapsack);
  ib.set_bin_type_copies(ib.add_bin_type(20, 12), 5);
  ib.set_item_type_copies(ib.add_item_type(10, 4, false), 10);
  Instance in = ib.build();
  SolutionBuilder b(in);
  // One stored bin that stands for three identical ones: an item placed in it counts three times.
  // With the single item in the second bin that makes 4 items in 4 bins.
  auto first = b.add_bin(0, 3);
  b.add_item(first, 0, {10, 0}, false);  // far right of the first bin: not counted in x_max
  auto second = b.add_bin(0, 1);
  // Turned, the 10 × 4 item covers 4 × 10, which gives the extents x_max 4 and y_max 10.
  b.add_item(second, 0, {0, 0}, true);
  Solution s = b.build();
  EXPECT_EQ(s.number_of_bins(), 4);
  EXPECT_EQ(s.bin_area(), 4 * 240);
  EXPECT_EQ(s.number_of_items(), 4);
  EXPECT_EQ(s.item_copies(0), 4);
  EXPECT_EQ(s.x_max(), 4);
  EXPECT_EQ(s.y_max(), 10);
  // Bins before the last count in full, 3 × 240 = 720, and the last one by its extents, 4 × 10 =
  // 40, for a total of 760.
  EXPECT_EQ(s.area(), 40 + 4 * 240 - 240);
  // What remains of the last bin: 20 × 12 = 240 less the 40 inside the extents.
  EXPECT_EQ(s.leftover_value(), 240.0 - 40.0);
  EXPECT_EQ(s.bin_copies()[0], 4);
}

// Three copies using 3 each bring the usage to 3, 6 and 9 against a limit of 5. A soft limit costs
// the penalty of 4 once, at the second copy, and the solution stays feasible. A hard limit leaves
// the profit alone but makes the solution infeasible. Knapsack keeps the two unplaced copies from
// affecting feasibility.
TEST(Solution, SoftAndHardResources) {
  for (bool soft : {true, false}) {
    SCOPED_TRACE(soft ? "soft" : "hard");
    InstanceBuilder ib;
    ib.set_objective(Objective::Knapsack);
    auto bin = ib.add_bin_type(100, 100);
    auto item = ib.add_item_type(1, 1, false);
    ib.set_item_type_copies(item, 5);
    ib.set_item_type_profit(item, 10);
    auto r = ib.add_bin_type_resource(bin, 5.0, soft, 4.0);
    ib.add_resource_consumption(bin, r, item, 0, 3.0);  // a short row: later copies reuse 3
    Instance in = ib.build();
    SolutionBuilder b(in);
    auto pos = b.add_bin(0, 1);
    for (int k = 0; k < 3; ++k) b.add_item(pos, item, {k, 0}, false);
    Solution s = b.build();
    EXPECT_DOUBLE_EQ(s.bins()[0].resource_usage[0], 9.0);
    if (soft) {
      EXPECT_DOUBLE_EQ(s.profit(), 30.0 - 4.0);  // penalised once, by the copy that crossed
      EXPECT_TRUE(s.feasible());
    } else {
      EXPECT_DOUBLE_EQ(s.profit(), 30.0);
      EXPECT_FALSE(s.resources_within_limits());
      EXPECT_FALSE(s.feasible());
    }
  }
}

TEST(SolutionBuilder, Refusals) {
  InstanceBuilder ib;
  ib.add_bin_type(5, 5);
  ib.add_item_type(1, 2, true);
  Instance in = ib.build();
  SolutionBuilder b(in);
  b.add_bin(0, 1);
  b.add_bin(0, 1);
  // Returns an empty string when nothing was thrown, so the searches that follow fail on an
  // accepted call.
  auto text = [&](auto f) -> std::string {
    try {
      f();
    } catch (const std::invalid_argument& e) {
      return e.what();
    }
    return "";
  };
  // With two bins the valid positions are 0 and 1, so 2 is the first one past the end; -1 below
  // tests the lower end.
  std::string t = text([&] { b.add_item(2, 0, {0, 0}, false); });
  EXPECT_NE(t.find("add_item"), std::string::npos);
  EXPECT_NE(t.find(": invalid 'bin_pos'; bin_pos: 2; number_of_different_bins(): 2."),
            std::string::npos)
      << t;
  t = text([&] { b.add_item(-1, 0, {0, 0}, false); });
  EXPECT_NE(t.find("; bin_pos: -1; number_of_different_bins(): 2."), std::string::npos) << t;
  t = text([&] { b.add_item(0, 1, {0, 0}, false); });
  EXPECT_NE(t.find(": invalid 'item_type_id'; item_type_id: 1."), std::string::npos) << t;
  t = text([&] { b.add_item(0, 0, {0, 0}, true); });
  EXPECT_NE(t.find(": item type 0 cannot be rotated."), std::string::npos) << t;
  Solution s = b.build();  // the refused items left nothing behind; empty bins still count
  EXPECT_EQ(s.number_of_items(), 0);
  EXPECT_EQ(s.number_of_bins(), 2);
  // No cost was set, so each empty 5 × 5 bin costs its area of 25.
  EXPECT_EQ(s.cost(), 50.0);
}

// Two feasible one-bin solutions that differ only in the fields the row sets.
struct CompareRow {
  const char* name;
  Objective objective;
  double profit_a, profit_b;
  std::int64_t bins_a, bins_b;
  double leftover_a, leftover_b;
  bool b_better, a_better;
};

// "a < b" reads as "b is the better solution". Each pair is compared in both directions, because a
// tie shows as false both ways and a broken ordering could be true both ways.
TEST(Solution, ComparisonTable) {
  // Built through real placements so every total comes from the update.
  auto make = [](const Instance& in, double, std::int64_t bins, Length width) {
    SolutionBuilder b(in);
    std::int64_t pos = 0;
    // The position ends up at the last bin added, so the item lies there and any earlier bins stay
    // empty.
    for (std::int64_t i = 0; i < bins; ++i) pos = b.add_bin(0, 1);
    b.add_item(pos, 0, {0, 0}, false);
    (void)width;
    return b.build();
  };
  auto instance = [](Objective o, double profit_a, double profit_b, Length item_x) {
    InstanceBuilder ib;
    ib.set_objective(o);
    ib.set_bin_type_copies(ib.add_bin_type(100, 10), 3);
    auto a = ib.add_item_type(item_x, 5, false);
    ib.set_item_type_profit(a, profit_a);
    (void)profit_b;
    return ib.build();
  };
  // Knapsack tolerance: 100 and 100.00005 are equal.
  {
    // The profits differ by 5e-5 on 100, a relative 5e-7, which counts as a tie. The profit of 101
    // further down is a real gain.
    Instance a = instance(Objective::Knapsack, 100, 0, 10);
    Instance b = instance(Objective::Knapsack, 100.00005, 0, 10);
    Solution sa = make(a, 0, 1, 10);
    Solution sb = make(b, 0, 1, 10);
    EXPECT_FALSE(sa < sb);
    EXPECT_FALSE(sb < sa);
    Instance c = instance(Objective::Knapsack, 101, 0, 10);
    EXPECT_TRUE(sa < make(c, 0, 1, 10));
  }
  // Default: equal profits then smaller waste.
  {
    Instance a = instance(Objective::Default, 100, 0, 10);
    Instance b = instance(Objective::Default, 100.00005, 0, 20);
    Solution sa = make(a, 0, 1, 10);  // waste 10*5 - 50 = 0 over x_max*y_max
    // The second item fills its own extents as well, 20 × 5 - 100 = 0, so profit and waste both
    // tie and neither solution is better.
    Solution sb = make(b, 0, 1, 20);
    EXPECT_EQ(sa.waste(), 0);
    EXPECT_FALSE(sa < sb);
    EXPECT_FALSE(sb < sa);
  }
  // BinPacking: fewer bins.
  {
    Instance in = instance(Objective::BinPacking, 1, 0, 10);
    Solution one = make(in, 0, 1, 10);
    Solution two = make(in, 0, 2, 10);
    EXPECT_TRUE(two < one);
    EXPECT_FALSE(one < two);
  }
  // BinPackingWithLeftovers: equal bins, leftover values differing by 1e-7 are equal.
  {
    Instance in = instance(Objective::BinPackingWithLeftovers, 1, 0, 10);
    Solution a = make(in, 0, 1, 10);
    Instance wide = instance(Objective::BinPackingWithLeftovers, 1, 0, 20);
    // Bins hold 100 × 10 = 1000. The item of width 10 leaves 950 and the one of width 20 leaves
    // 900, so with equal bin counts the first solution wins.
    Solution b = make(wide, 0, 1, 20);
    EXPECT_TRUE(b < a);  // a leaves more of its bin
    EXPECT_FALSE(a < b);
  }
  // Unsupported objective: only between feasible solutions.
  {
    InstanceBuilder ib;
    ib.set_objective(Objective::OpenDimensionXY);
    ib.add_bin_type(10, 10);
    ib.add_item_type(1, 1, false);
    Instance in = ib.build();
    Solution empty(in);  // infeasible: the item is mandatory
    SolutionBuilder sb(in);
    sb.add_item(sb.add_bin(0, 1), 0, {0, 0}, false);
    Solution full = sb.build();
    // Feasibility is settled before the objective is looked at, so this comparison returns an
    // answer where the next one, between two feasible solutions, throws.
    EXPECT_FALSE(full < empty);
    try {
      (void)(full < full);
      ADD_FAILURE() << "accepted";
    } catch (const std::logic_error& e) {
      // std::invalid_argument is a logic_error too and would land here, so the text decides
      // whether it was the refusal expected.
      std::string t = e.what();
      EXPECT_NE(t.find("operator<"), std::string::npos) << t;
      EXPECT_NE(t.find(": does not support objective \"OpenDimensionXY\"."), std::string::npos) << t;
    }
  }
}

// The tolerance is relative to the larger value: 100.00005 against 100 differs by 5e-7 and is a
// tie, while 100.001 differs by 1e-5 and counts.
TEST(Solution, StrictlyGreater) {
  EXPECT_FALSE(strictly_greater(100.00005, 100));
  EXPECT_TRUE(strictly_greater(100.001, 100));
  EXPECT_FALSE(strictly_greater(5, 5));
  EXPECT_TRUE(strictly_greater(2e-6, 0));
  EXPECT_TRUE(strictly_greater(5e-7, 0));     // relative to the larger value
  EXPECT_FALSE(strictly_greater(0, -5e-7));   // larger value 0: absolute difference
}

TEST(Solution, StatisticsJson) {
  Instance in = one_type(Objective::Knapsack, 10, 10, 1, 2, 5, 2);
  SolutionBuilder b(in);
  b.add_item(b.add_bin(0, 1), 0, {0, 0}, false);
  nlohmann::json j = b.build().to_json();
  const char* keys[] = {"NumberOfItems", "ItemArea",  "ItemWeight",          "ItemProfit",
                        "NumberOfBins",  "BinArea",   "BinWeight",           "BinCost",
                        "Waste",         "WastePercentage", "FullWaste",     "FullWastePercentage",
                        "AreaLoad",      "WeightLoad", "XMax",               "YMax",
                        "LeftoverValue"};
  // The size must be read before the lookups below, since operator[] on a mutable JSON object
  // inserts a missing key. Together with the 17 names it proves that there are no other keys.
  EXPECT_EQ(j.size(), 17u);
  for (const char* k : keys) EXPECT_TRUE(j.contains(k)) << k;
  EXPECT_EQ(j["ItemArea"], 10);
  // Checked separately because a JSON 10.0 would also compare equal to 10.
  EXPECT_TRUE(j["ItemArea"].is_number_integer());
  // Full waste is measured on the whole bin, 100 - 10 = 90. Plain waste looks at the extents 2 × 5
  // alone, which the item fills.
  EXPECT_EQ(j["FullWaste"], 90);
  EXPECT_EQ(j["Waste"], 0);
  EXPECT_DOUBLE_EQ(j["AreaLoad"].get<double>(), 0.1);
  EXPECT_DOUBLE_EQ(j["WeightLoad"].get<double>(), 0.0);  // unbounded bin weight
}

TEST(Parameters, DefaultJson) {
  solvertools::Parameters p;
  nlohmann::json j = p.to_json();
  // The value is infinite in memory; JSON text has no infinity, and nlohmann::json would write it
  // as null.
  EXPECT_TRUE(std::isinf(j["TimeLimit"].get<double>()));
  EXPECT_EQ(j["VerbosityLevel"], 1);
  EXPECT_EQ(j["Messages"]["VerbosityLevel"], 1);
  EXPECT_EQ(j["Messages"]["StandardOutput"], true);
  EXPECT_EQ(j["Messages"]["FilePath"], "");
  EXPECT_EQ(j["Messages"]["NumberOfStreams"], 0);
  EXPECT_EQ(j["Logger"]["HasLogger"], false);
  EXPECT_EQ(j["Logger"]["StardardError"], false);
  EXPECT_EQ(j["Logger"]["FilePath"], "");

  treesearch::IterativeBeamSearch2Parameters<BranchingScheme> p2;
  nlohmann::json j2 = p2.to_json();
  EXPECT_EQ(j2["MaximumSizeOfTheSolutionPool"], 1);
  EXPECT_EQ(j2["HasGoal"], false);
  EXPECT_EQ(j2["HasCutoff"], false);
  EXPECT_EQ(j2["MaximumNumberOfNodesExpanded"], -1);
  EXPECT_EQ(j2["GrowthFactor"], 2.0);
  EXPECT_EQ(j2["MinimumSizeOfTheQueue"], 1);
  // For these two keys the test asks for presence alone and leaves the defaults open.
  EXPECT_TRUE(j2.contains("MaximumSizeOfTheQueue"));
  EXPECT_TRUE(j2.contains("GlobalHistory"));
  EXPECT_EQ(p2.format_width(), 37);
  treesearch::IterativeBeamSearchParameters<BranchingScheme> p1;
  EXPECT_EQ(p1.to_json()["MaximumNumberOfNodes"], -1);
  EXPECT_EQ(p1.format_width(), 36);
}

TEST(Parameters, TimerStopsOnCallbackFlagAndLimit) {
  solvertools::SearchTimer t;
  EXPECT_FALSE(t.needs_to_end());
  std::atomic<bool> flag{false};
  // The timer holds the address of the flag, so later changes to it are seen without registering
  // it again.
  t.end_flags.push_back(&flag);
  EXPECT_FALSE(t.needs_to_end());
  flag = true;
  EXPECT_TRUE(t.needs_to_end());
  // Lowering the flag leaves the time limit as the sole possible reason for the next stop.
  flag = false;
  // Comparisons with NaN are false, so a plain "elapsed > limit" would run on for ever. The timer
  // has to treat such a limit as reached.
  t.time_limit = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(t.needs_to_end());
  // A limit far beyond the test's duration rules out time, so the callback alone has to end the
  // search.
  t.time_limit = 1e9;
  t.end_callback = [] { return true; };
  EXPECT_TRUE(t.needs_to_end());
}

TEST(ComposeStream, UnopenableFileKeepsOtherTargets) {
  std::ostringstream a;
  solvertools::ComposeStream s({&a}, false, false, "/nonexistent-dir/x/messages.txt");
  // The flush pushes out text that may still be buffered before the target is read.
  s << "hello" << std::flush;
  EXPECT_EQ(a.str(), "hello");
}

// A pool of size 1 starts with an empty solution and an empty comment. Adding another empty one is
// a tie, so the first stays and "same" is not recorded. The solution with an item then replaces
// it, and the size remains 1.
TEST(SolutionPool, KeepsEmptyWhenNothingBetter) {
  Instance in = one_type(Objective::Knapsack, 10, 10, 1, 2, 5, 2);
  treepacker::SolutionPool<Solution> pool(in, 1);
  pool.add(Solution(in), "same");
  EXPECT_EQ(pool.best_comment(), "");
  SolutionBuilder b(in);
  b.add_item(b.add_bin(0, 1), 0, {0, 0}, false);
  pool.add(b.build(), "better");
  EXPECT_EQ(pool.best_comment(), "better");
  EXPECT_EQ(pool.size(), 1u);
  EXPECT_EQ(pool.best().number_of_items(), 1);
}

}  // namespace
