// The values of the bottom-left scheme's screened children (most take the shared values of
// their parent's bin) against the same child built whole one at a time by a twin scheme, over
// random walks down random instances: several bins and bin copies, defects, weights and trucks,
// resources, groups, every leftover mode, staircase or not, and every guide. Every value the
// search screens or orders a child by must be the same, bit for bit, and every value once the
// child is kept (the others may wait until then).
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>

#include "../support/trucks.hpp"
#include "treepacker/rectangle/branching_scheme.hpp"

namespace {

using namespace treepacker::rectangle;
using treepacker::LeftoverMode;
using treepacker::Objective;
using ValScheme = BranchingScheme;

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Which of the values a child may leave until kept the search's screen and queue order read:
// the waste and current area, and xe_max, ye_max and the leftover value.
struct ScreenReads {
  bool waste = true;
  bool reach = true;
};

ScreenReads screen_reads(Objective objective, std::int16_t guide_id) {
  const bool profit_only = objective == Objective::Knapsack || objective == Objective::Feasibility;
  ScreenReads r;
  r.waste = !(profit_only || objective == Objective::BinPackingWithLeftovers) || guide_id == 6;
  r.reach = !profit_only || guide_id == 2 || guide_id == 3 || guide_id == 6;
  return r;
}

// With `reads`, the values that wait (`areas_pending`) are compared only where the screen reads them.
void expect_same_values(const ValScheme::Node& s, const ValScheme::Node& w, ScreenReads reads = {}) {
  if (!s.areas_pending) reads = {};
  EXPECT_EQ(s.item_type_id, w.item_type_id);
  EXPECT_EQ(s.rotate, w.rotate);
  EXPECT_EQ(s.x, w.x);
  EXPECT_EQ(s.y, w.y);
  EXPECT_EQ(s.direction, w.direction);
  EXPECT_EQ(s.number_of_bins, w.number_of_bins);
  EXPECT_EQ(s.number_of_items, w.number_of_items);
  EXPECT_EQ(s.item_area, w.item_area);
  EXPECT_EQ(s.weighted_item_area, w.weighted_item_area);
  EXPECT_EQ(bits(s.weighted_profit), bits(w.weighted_profit));
  EXPECT_EQ(bits(s.shape_score), bits(w.shape_score));
  if (reads.waste) {
    EXPECT_EQ(s.current_area, w.current_area);
    EXPECT_EQ(s.waste, w.waste);
  }
  if (reads.reach) {
    EXPECT_EQ(bits(s.leftover_value), bits(w.leftover_value));
    EXPECT_EQ(s.xe_max, w.xe_max);
    EXPECT_EQ(s.ye_max, w.ye_max);
  }
  EXPECT_EQ(s.load_area, w.load_area);
  EXPECT_EQ(s.xs_max, w.xs_max);
  EXPECT_EQ(bits(s.profit), bits(w.profit));
  EXPECT_EQ(s.group_score, w.group_score);
  EXPECT_EQ(bits(s.middle_axle_overweight), bits(w.middle_axle_overweight));
  EXPECT_EQ(bits(s.rear_axle_overweight), bits(w.rear_axle_overweight));
  EXPECT_EQ(s.bin_item_copies, w.bin_item_copies);
  EXPECT_EQ(s.resource_usage, w.resource_usage);
  EXPECT_EQ(bits(s.guide), bits(w.guide));
}

struct Case {
  const char* name;
  Objective objective;
  LeftoverMode leftover;
  int weights;  // 0 none, 1 on some item types, 2 on all with a truck
  bool resources;
  bool defects;
  bool staircase;
  std::int32_t direction;
  std::int32_t group_mode;
  // Thin and tall item types together: fronts of many low bands that a tall item spans, up to
  // the bin's top, with a rest of a band below and above it or none.
  bool mixed_heights = false;
};

TEST(BranchingScheme, ScreenedChildValuesMatchChildrenBuiltWhole) {
  const Case cases[] = {
      {"knapsack", Objective::Knapsack, LeftoverMode::Area, 0, false, false, false, 0, 0},
      {"knapsack turned", Objective::Knapsack, LeftoverMode::Area, 0, false, false, false, 1, 1},
      {"default", Objective::Default, LeftoverMode::Area, 0, false, false, false, 2, 0},
      {"bin packing", Objective::BinPacking, LeftoverMode::X, 0, false, false, false, 0, 2},
      {"leftovers by length", Objective::BinPackingWithLeftovers, LeftoverMode::Y, 0, false, false, false, 2, 1},
      {"leftovers by area", Objective::BinPackingWithLeftovers, LeftoverMode::Area, 1, false, false, false, 0, 0},
      {"some weights", Objective::Knapsack, LeftoverMode::Area, 1, false, false, false, 2, 1},
      {"truck", Objective::SequentialOneDimensionalRectangleSubproblem, LeftoverMode::Area, 2, false, false, false, 0, 0},
      {"resources", Objective::Knapsack, LeftoverMode::Area, 0, true, false, false, 0, 0},
      {"defects", Objective::BinPackingWithLeftovers, LeftoverMode::Area, 0, false, true, false, 0, 2},
      {"staircase", Objective::BinPackingWithLeftovers, LeftoverMode::X, 0, false, false, true, 0, 0},
      {"staircase defects", Objective::Knapsack, LeftoverMode::Area, 1, false, true, true, 2, 1},
      {"thin and tall", Objective::Knapsack, LeftoverMode::Area, 0, false, false, false, 0, 0, true},
      {"thin and tall, bins", Objective::BinPackingWithLeftovers, LeftoverMode::X, 1, false, true, false, 2, 2, true},
      {"thin and tall, default", Objective::Default, LeftoverMode::Y, 0, false, false, false, 1, 1, true},
  };
  std::mt19937_64 rng(31337);
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    for (int round = 0; round < 14; ++round) {
      SCOPED_TRACE(round);
      InstanceBuilder ib;
      ib.set_objective(cs.objective);
      ib.set_leftover_mode(cs.leftover);
      const int bin_types = 1 + static_cast<int>(rng() % 2);
      std::vector<BinTypeId> bins;
      std::vector<ResourceId> resource_of;
      Length bx_min = 1000, by_min = 1000;
      for (int k = 0; k < bin_types; ++k) {
        const Length bx = 30 + static_cast<Length>(rng() % 70), by = 20 + static_cast<Length>(rng() % 50);
        bx_min = std::min(bx_min, bx);
        by_min = std::min(by_min, by);
        const BinTypeId bin = ib.add_bin_type(bx, by);
        ib.set_bin_type_copies(bin, 1 + static_cast<std::int32_t>(rng() % 3));
        if (cs.weights == 2) ib.set_bin_type_semi_trailer_truck_parameters(bin, test_trucks::small_truck());
        if (cs.defects && rng() % 2 == 0) {
          ib.add_defect(bin, static_cast<Length>(rng() % static_cast<std::uint64_t>(bx / 2)),
                        static_cast<Length>(rng() % static_cast<std::uint64_t>(by / 2)), 2 + static_cast<Length>(rng() % 6),
                        2 + static_cast<Length>(rng() % 6));
        }
        // Resources on one bin type only, so that children in the other keep the shared values.
        resource_of.push_back(cs.resources && k == 0 ? ib.add_bin_type_resource(bin, 6, true, 0.75) : -1);
        bins.push_back(bin);
      }
      const int types = 2 + static_cast<int>(rng() % 7);
      const int groups = 1 + static_cast<int>(rng() % 3);
      for (int j = 0; j < types; ++j) {
        const Length x = 2 + static_cast<Length>(rng() % static_cast<std::uint64_t>(bx_min / 2));
        Length y = 2 + static_cast<Length>(rng() % static_cast<std::uint64_t>(by_min / 2));
        if (cs.mixed_heights) {
          y = j % 2 == 0 ? 1 + static_cast<Length>(rng() % 3)
                         : by_min / 2 + static_cast<Length>(rng() % static_cast<std::uint64_t>(by_min / 2 + 1));
        }
        const ItemTypeId id = ib.add_item_type(x, y, rng() % 3 == 0);
        ib.set_item_type_copies(id, 1 + static_cast<std::int32_t>(rng() % 5));
        ib.set_item_type_profit(id, static_cast<double>(x * y) * (0.5 + static_cast<double>(rng() % 8) / 7.0));
        ib.set_item_type_group(id, static_cast<std::int32_t>(rng() % static_cast<std::uint64_t>(groups)));
        if (cs.weights == 2 || (cs.weights == 1 && rng() % 2 == 0)) {
          ib.set_item_type_weight(id, static_cast<double>(1 + rng() % 900));
        }
        for (std::size_t k = 0; k < bins.size(); ++k) {
          if (resource_of[k] >= 0) {
            ib.add_resource_consumption(bins[k], resource_of[k], id, 0, static_cast<double>(1 + rng() % 4));
          }
        }
      }
      const Instance in = ib.build();
      ValScheme::Parameters sp;
      sp.direction = cs.direction;
      sp.staircase = cs.staircase;
      sp.group_mode = cs.group_mode;
      sp.guide_id = static_cast<std::int16_t>(round % 10);
      ValScheme screened(in, sp);
      ValScheme whole(in, sp);
      const ScreenReads reads = screen_reads(cs.objective, sp.guide_id);
      std::vector<ValScheme::NodePtr> alive;
      std::vector<ValScheme::Node> wholes;
      for (int walk = 0; walk < 3; ++walk) {
        auto node = screened.root();
        while (!screened.leaf(node)) {
          const auto& kids = screened.screened_children(node);
          if (kids.empty()) break;
          wholes.clear();
          for (std::size_t c = 0; c < kids.size(); ++c) {
            SCOPED_TRACE(c);
            const ValScheme::Node& s = *kids[c];
            const std::int8_t new_bin = s.number_of_bins != node->number_of_bins ? s.new_bin : 0;
            EXPECT_EQ(new_bin, s.new_bin);
            const ValScheme::Insertion ins{s.item_type_id, s.rotate, s.new_bin, s.x, s.y, s.number_of_bins - 1};
            wholes.push_back(whole.child_tmp(node, ins));
            expect_same_values(s, wholes.back(), reads);
          }
          // Keep a random few alive, as a queue does, so that later children come in other nodes;
          // those kept carry every value.
          const auto keep = [&](std::size_t c) {
            SCOPED_TRACE(c);
            screened.keep_screened_child(kids[c]);
            EXPECT_FALSE(kids[c]->areas_pending);
            expect_same_values(*kids[c], wholes[c]);
          };
          const std::size_t next = rng() % kids.size();
          for (std::size_t c = 0; c < kids.size(); ++c) {
            if (c != next && rng() % 6 == 0) {
              keep(c);
              alive.push_back(kids[c]);
            }
          }
          if (alive.size() > 12) alive.erase(alive.begin(), alive.begin() + 6);
          keep(next);
          const ValScheme::NodePtr follow = kids[next];
          node = follow;
        }
      }
    }
  }
}

}  // namespace
