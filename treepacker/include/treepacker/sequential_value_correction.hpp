// File: treepacker/sequential_value_correction.hpp
//
// Bin-by-bin construction where each bin is a knapsack subproblem over the item types' current
// prices; after each construction the prices are corrected from the bin area each item type took
// (its share of the waste included) and from the copies left out, so hard items gain weight.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "solvertools/parameters.hpp"
#include "treepacker/objective.hpp"
#include "treepacker/solution_pool.hpp"

namespace treepacker {

// Builds whole solutions one bin pattern at a time and restarts with corrected prices until a stop
// rule or the timer ends it. The parameter class holds the limits and optional starting prices,
// the traits hide how one family measures areas and copies types, and the function template runs
// the loop. Within an iteration, the partial solution, the area charged to each item type and the
// count of placed fixed items advance together, and the stock lambdas read them. Prices alone
// carry over to the next iteration, while finished solutions gather in the output pool.
template <class Solution>
class SequentialValueCorrectionParameters : public solvertools::Parameters {
 public:
  // -1 means no limit; 0 leaves the loop before anything is constructed.
  std::int64_t maximum_number_of_iterations = -1;
  std::vector<double> initial_prices;
  // Receives the construction, the prices after correction and whether the construction was
  // completed; the flag is false when the timer cut it short.
  std::function<void(const Solution&, const std::vector<double>&, bool)> iteration_callback;
  // Read only for the BinPacking objective, where values below 2 act as 2.
  std::int64_t stop_number_of_bins = 2;
};

// The bin area a pattern leaves free, as the share rule spreads it: truncated toward zero to a
// whole number, whatever the family's areas are.
[[nodiscard]] inline double svc_free_area(double bin_area, double item_area) {
  // For example, a bin area of 100 and an item area of 40.5 give 59, not 59.5.
  return static_cast<double>(static_cast<std::int64_t>(bin_area - item_area));
}

// What the search needs of one family's records. The primary template is the rectangle family;
// another family specialises it (its areas, sub-instance copies, bin appending and price rules).
template <class Instance, class InstanceBuilder, class Solution>
struct SequentialValueCorrectionTraits {
  // An instance without item types returns at once, before any iteration.
  static constexpr bool returns_without_item_types = true;
  static double item_area(const Instance& instance, std::int32_t j) {
    const auto& it = instance.item_type(j);
    return static_cast<double>(it.x * it.y);
  }
  static double bin_area(const Instance& instance, std::int32_t o) {
    const auto& bt = instance.bin_type(o);
    return static_cast<double>(bt.x * bt.y);
  }
  static std::int64_t fixed_copies(const Instance& instance, std::int32_t j) {
    return instance.item_type(j).fixed_copies;
  }
  static void start_subproblem(InstanceBuilder& builder, const Instance& instance, Objective objective) {
    builder.set_objective(objective);
    builder.set_unloading_constraint(instance.unloading_constraint());
    builder.set_leftover_mode(instance.leftover_mode());
  }
  static auto copy_bin_type(InstanceBuilder& builder, const Instance& instance, std::int32_t o) {
    return builder.add_bin_type_from(instance, o);
  }
  static auto copy_item_type(InstanceBuilder& builder, const Instance& instance, std::int32_t j) {
    return builder.add_item_type_from(instance, j);
  }
  // The maps go from sub-instance ids to ids of the target's instance; the overload without maps
  // is for instances whose ids already agree.
  static void append(Solution& target, const Solution& source, std::int64_t bin_pos, std::int64_t copies,
                     const std::vector<std::int32_t>& bin_map, const std::vector<std::int32_t>& item_map) {
    target.append(source, bin_pos, copies, bin_map, item_map);
  }
  static void append(Solution& target, const Solution& source, std::int64_t bin_pos, std::int64_t copies) {
    target.append(source, bin_pos, copies);
  }
  // A knapsack price from the consumed share x and the copies packed: an item type of which
  // nothing was packed is divided as if one copy was, so its price rises strongly yet stays finite.
  static double knapsack_price(double old_price, double x, std::int32_t packed) {
    // With an old price of 10 and x = 300, three packed copies give 0.5 * 300 / 3 + 5 = 55, while
    // zero packed copies give 150 + 5 = 155.
    return 0.5 * x / static_cast<double>(std::max<std::int32_t>(packed, 1)) + 0.5 * old_price;
  }
};

// Each iteration starts an empty solution and repeatedly solves a one-bin knapsack, repeats the
// chosen pattern as often as bins and items allow, and charges the used area to the item types.
// `solve_subproblem` must return a pool whose best solution refers to the sub-instance it was
// given. Only the Knapsack and BinPacking objectives have an early stop; the others run until the
// iteration limit or the timer.
template <class Instance, class InstanceBuilder, class Solution,
          class Traits = SequentialValueCorrectionTraits<Instance, InstanceBuilder, Solution>>
SequentialValueCorrectionOutput<Solution> sequential_value_correction(
    const Instance& instance,
    const std::function<SolutionPool<Solution>(const Instance&)>& solve_subproblem,
    const SequentialValueCorrectionParameters<Solution>& parameters) {
  // Taken here because inside the lambda that throws, the macro would name the lambda instead of
  // this function.
  const char* sig = __PRETTY_FUNCTION__;
  SequentialValueCorrectionOutput<Solution> output(instance);
  const std::int32_t n = instance.number_of_item_types();
  if (n == 0 && Traits::returns_without_item_types) return output;
  const Objective objective = instance.objective();

  std::vector<double> prices(static_cast<std::size_t>(n));
  for (std::int32_t j = 0; j < n; ++j) {
    const auto& it = instance.item_type(j);
    // The exponent above 1 favours large items per unit of area: one item of area 400 is worth
    // about 728, four of area 100 together about 634.
    prices[static_cast<std::size_t>(j)] =
        objective == Objective::Knapsack ? it.profit : std::pow(Traits::item_area(instance, j), 1.1);
  }
  // Given prices replace the defaults entirely, so there must be one per item type, each finite
  // and above zero.
  if (!parameters.initial_prices.empty()) {
    if (parameters.initial_prices.size() != static_cast<std::size_t>(n)) {
      throw std::invalid_argument("invalid SVC initial price count");
    }
    for (double p : parameters.initial_prices) {
      if (!std::isfinite(p) || !(p > 0)) throw std::invalid_argument("invalid SVC initial price");
    }
    prices = parameters.initial_prices;
  }

  const std::int32_t m = instance.number_of_bin_types();
  double largest_bin_area = 0;
  for (std::int32_t o = 0; o < m; ++o) {
    largest_bin_area = std::max(largest_bin_area, Traits::bin_area(instance, o));
  }
  std::vector<std::int32_t> type_order(static_cast<std::size_t>(m));
  std::iota(type_order.begin(), type_order.end(), 0);
  // A knapsack fills its smallest bins first; the stable sort keeps id order among equal areas.
  // Other objectives keep plain id order.
  if (objective == Objective::Knapsack) {
    std::stable_sort(type_order.begin(), type_order.end(), [&](std::int32_t a, std::int32_t b) {
      return Traits::bin_area(instance, a) < Traits::bin_area(instance, b);
    });
  }
  std::vector<std::int32_t> bin_type_sequence;
  for (std::int32_t o : type_order) {
    // One entry per bin copy, so the number of bins already used is the index of the next bin's
    // type.
    for (std::int64_t c = 0; c < instance.bin_type(o).copies; ++c) bin_type_sequence.push_back(o);
  }
  const auto total_bins = static_cast<std::int64_t>(instance.number_of_bins());

  // fix[o][j]: fixed items of item type j in bin type o.
  std::vector<std::vector<std::int64_t>> fix(static_cast<std::size_t>(m),
                                             std::vector<std::int64_t>(static_cast<std::size_t>(n), 0));
  for (std::int32_t o = 0; o < m; ++o) {
    for (const auto& f : instance.bin_type(o).fixed_items) {
      ++fix[static_cast<std::size_t>(o)][static_cast<std::size_t>(f.item_type_id)];
    }
  }

  for (std::int64_t iteration = 0;; ++iteration) {
    if (parameters.maximum_number_of_iterations != -1 &&
        iteration == parameters.maximum_number_of_iterations) {
      break;
    }
    Solution s(instance);
    std::vector<double> usage(static_cast<std::size_t>(n), 0.0);
    std::vector<std::int64_t> fixed_used(static_cast<std::size_t>(n), 0);
    // One remembered pattern per bin type. The variable-sized objective can reuse it in later
    // steps of the same iteration, since prices do not change until the construction is over.
    std::vector<Solution> candidates(static_cast<std::size_t>(m), Solution(instance));
    std::vector<double> candidate_profit(static_cast<std::size_t>(m), 0.0);

    // Copies not yet packed, without those still reserved as fixed items of unused bins. With 10
    // copies, 2 of them fixed, and one bin holding 1 fixed and 3 free copies, this is 10 - 2 + 1 -
    // 4 = 5.
    auto free_left = [&](std::int32_t j) {
      const auto& it = instance.item_type(j);
      return static_cast<std::int64_t>(it.copies) - Traits::fixed_copies(instance, j) +
             fixed_used[static_cast<std::size_t>(j)] - s.item_copies(j);
    };
    // A new bin of type o brings its own fixed copies, so they are added to the free stock.
    auto avail = [&](std::int32_t j, std::int32_t o) {
      return free_left(j) + fix[static_cast<std::size_t>(o)][static_cast<std::size_t>(j)];
    };
    // How often the pattern can be used now. Its fixed items do not draw on the free stock and are
    // deducted first. With 5 bin copies left and 7 free copies of an item the pattern takes twice,
    // the result is min(5, 7 / 2) = 3.
    auto repetitions = [&](const Solution& pattern, std::int32_t o) {
      std::int64_t v = instance.bin_type(o).copies - s.bin_copies()[static_cast<std::size_t>(o)];
      for (std::int32_t j = 0; j < n; ++j) {
        std::int64_t d = pattern.item_copies(j) - fix[static_cast<std::size_t>(o)][static_cast<std::size_t>(j)];
        if (d > 0) v = std::min(v, free_left(j) / d);
      }
      return v;
    };
    auto logic_error = [&](std::int64_t v) {
      throw std::logic_error(std::string(sig) + "; number_of_copies: " + std::to_string(v) + ".");
    };
    // Must run while `s` and `fixed_used` still describe the finished or interrupted construction,
    // because the leftover charge comes from `free_left`. After an interruption the prices matter
    // only to the callback, so without one the work is skipped.
    auto update_prices = [&](bool completed) {
      if (!completed && !parameters.iteration_callback) return;
      for (std::int32_t i = 0; i < n; ++i) {
        const auto& it = instance.item_type(i);
        // Each unpacked copy is charged as if it had consumed 100 of the largest bins, which
        // outweighs ordinary waste and pushes the type's price up for the next construction.
        usage[static_cast<std::size_t>(i)] +=
            static_cast<double>(free_left(i)) * largest_bin_area * 100;
        if (objective == Objective::Knapsack) {
          // Scales the profit by the area consumed relative to the item's own area. With profit
          // 30, area 600 and a usage of 1400 over two packed copies, x is 70, or 35 per copy;
          // without waste it would be 60, giving back the profit of 30.
          const double x = it.profit / Traits::item_area(instance, i) * usage[static_cast<std::size_t>(i)];
          prices[static_cast<std::size_t>(i)] =
              Traits::knapsack_price(prices[static_cast<std::size_t>(i)], x, s.item_copies(i));
        } else {
          // Averages the area consumed per demanded copy with the old price, which damps swings
          // between iterations.
          const double x = usage[static_cast<std::size_t>(i)];
          const double b = static_cast<double>(it.copies);
          prices[static_cast<std::size_t>(i)] = 0.5 * x / b + 0.5 * prices[static_cast<std::size_t>(i)];
        }
      }
      if (parameters.iteration_callback) parameters.iteration_callback(s, prices, completed);
    };
    // Returns the best solution by value, so it outlives the temporary pool.
    auto solve = [&](const Instance& sub) { return solve_subproblem(sub).best(); };

    bool ended = false;
    for (;;) {
      if (parameters.timer.needs_to_end()) {
        update_prices(false);
        ended = true;
        break;
      }
      if (s.number_of_items() == instance.number_of_items() ||
          s.number_of_bins() >= total_bins) {
        break;
      }
      std::vector<std::int32_t> list;
      if (objective == Objective::VariableSizedBinPacking) {
        // Minimum bin copies come first: while a type is below its minimum, only the smallest such
        // type is tried. Afterwards every type with copies left competes.
        std::int32_t pick = -1;
        for (std::int32_t o = 0; o < m; ++o) {
          if (s.bin_copies()[static_cast<std::size_t>(o)] >= instance.bin_type(o).copies_min) continue;
          if (pick == -1 || Traits::bin_area(instance, o) < Traits::bin_area(instance, pick)) {
            pick = o;
          }
        }
        if (pick != -1) {
          list.push_back(pick);
        } else {
          for (std::int32_t o = 0; o < m; ++o) {
            if (s.bin_copies()[static_cast<std::size_t>(o)] != instance.bin_type(o).copies) list.push_back(o);
          }
        }
      } else {
        list.push_back(bin_type_sequence[static_cast<std::size_t>(s.number_of_bins())]);
      }

      for (std::int32_t o : list) {
        auto& cand = candidates[static_cast<std::size_t>(o)];
        // A remembered pattern is solved again only once the remaining stock no longer covers it;
        // its stored profit is still in current prices.
        if (objective == Objective::VariableSizedBinPacking && cand.number_of_bins() > 0) {
          bool fits = true;
          for (std::int32_t j = 0; j < n; ++j) {
            if (avail(j, o) < cand.item_copies(j)) fits = false;
          }
          if (fits) continue;
        }
        InstanceBuilder kb;
        Traits::start_subproblem(kb, instance, Objective::Knapsack);
        auto kbin = Traits::copy_bin_type(kb, instance, o);
        kb.set_bin_type_copies_min(kbin, 0);
        kb.set_bin_type_copies(kbin, 1);
        std::vector<std::int32_t> sub_to_item;
        for (std::int32_t j = 0; j < n; ++j) {
          std::int64_t a = avail(j, o);
          // Exhausted item types are left out, so sub-instance ids can differ from the original
          // ones; `sub_to_item` records the way back.
          if (a <= 0) continue;
          auto id = Traits::copy_item_type(kb, instance, j);
          kb.set_item_type_profit(id, prices[static_cast<std::size_t>(j)]);
          kb.set_item_type_copies(id, static_cast<std::int32_t>(a));
          sub_to_item.push_back(j);
        }
        Instance knapsack = kb.build();
        Solution k = solve(knapsack);
        // A result that arrives after the time limit is dropped, as the subproblem may have been
        // cut short.
        if (parameters.timer.needs_to_end()) {
          update_prices(false);
          ended = true;
          break;
        }
        // An empty pattern gets profit 0, so it cannot be chosen below.
        if (k.number_of_bins() == 0) {
          cand = Solution(instance);
          candidate_profit[static_cast<std::size_t>(o)] = 0;
          continue;
        }
        std::vector<std::int32_t> sub_bin_map = {o};
        // Rebuilds the pattern against the full instance, because candidates and output patterns
        // outlive the sub-instance `k` refers to.
        Solution carried(instance);
        Traits::append(carried, k, 0, 1, sub_bin_map, sub_to_item);
        std::int64_t v = repetitions(carried, o);
        if (v < 1) logic_error(v);
        // When repeating this pattern would pack everything left, the bin is solved again for the
        // best leftover, with the same item types and prices.
        if (objective == Objective::BinPackingWithLeftovers &&
            k.number_of_items() * v + s.number_of_items() == instance.number_of_items()) {
          InstanceBuilder lb;
          Traits::start_subproblem(lb, instance, Objective::BinPackingWithLeftovers);
          auto lbin = Traits::copy_bin_type(lb, instance, o);
          lb.set_bin_type_copies_min(lbin, 0);
          lb.set_bin_type_copies(lbin, 1);
          for (std::int32_t j : sub_to_item) {
            auto id = Traits::copy_item_type(lb, instance, j);
            lb.set_item_type_profit(id, prices[static_cast<std::size_t>(j)]);
            // Splits the free stock evenly over the v repetitions: 6 free copies and v = 2 allow 3
            // per bin, plus the bin's fixed ones.
            lb.set_item_type_copies(id, static_cast<std::int32_t>(
                fix[static_cast<std::size_t>(o)][static_cast<std::size_t>(j)] + free_left(j) / v));
          }
          Instance leftover = lb.build();
          Solution bl = solve(leftover);
          if (parameters.timer.needs_to_end()) {
            update_prices(false);
            ended = true;
            break;
          }
          // Both sub-instances add the same types in the same order, so ids carry over unmapped.
          // The leftover solution replaces `k` unless `k` is strictly better, so ties go to the
          // leftover solution.
          Solution k_in_leftover(leftover);
          if (k.number_of_bins() > 0) Traits::append(k_in_leftover, k, 0, 1);
          if (!(bl < k_in_leftover) && bl.number_of_bins() > 0) {
            k = bl;
            carried = Solution(instance);
            Traits::append(carried, k, 0, 1, sub_bin_map, sub_to_item);
          }
        }
        cand = carried;
        candidate_profit[static_cast<std::size_t>(o)] = k.profit();
        output.patterns.push_back(carried);
        // Any type that can finish the packing yields a complete solution for the pool, even if
        // another type wins the ratio comparison below.
        if (objective == Objective::VariableSizedBinPacking &&
            k.number_of_items() * v + s.number_of_items() == instance.number_of_items()) {
          Solution full = s;
          Traits::append(full, carried, 0, v);
          output.solution_pool.add(full, "iteration " + std::to_string(iteration));
        }
      }
      if (ended) break;

      std::int32_t best_o = -1;
      double best_ratio = 0;
      for (std::int32_t o : list) {
        // Price value per unit of bin cost: 900 at cost 3 beats 1000 at cost 4. The strict
        // comparison keeps the earlier type on a tie.
        double ratio = candidate_profit[static_cast<std::size_t>(o)] / instance.bin_type(o).cost;
        if (ratio > 0 && (best_o == -1 || ratio > best_ratio)) {
          best_o = o;
          best_ratio = ratio;
        }
      }
      // No useful pattern exists. The variable-sized construction stops here; the others add an
      // empty bin, which moves the sequence on to its next bin.
      if (best_o == -1) {
        if (objective == Objective::VariableSizedBinPacking) break;
        s.add_bin(list.front(), 1);
        continue;
      }
      const Solution& cand = candidates[static_cast<std::size_t>(best_o)];
      // Counted afresh, since a remembered pattern may date from a step with more stock.
      std::int64_t v = repetitions(cand, best_o);
      if (v < 1) logic_error(v);
      const auto& bt = instance.bin_type(best_o);
      double area = 0;
      for (std::int32_t j = 0; j < n; ++j)
        area += static_cast<double>(cand.item_copies(j)) * Traits::item_area(instance, j);
      const double waste = svc_free_area(Traits::bin_area(instance, best_o), area);
      for (std::int32_t j = 0; j < n; ++j) {
        double aj = Traits::item_area(instance, j) * static_cast<double>(cand.item_copies(j));
        // Skipping absent types also avoids 0 / 0 when the pattern holds no items.
        if (aj == 0) continue;
        // Waste is shared in proportion to area: with a bin of 5000 filled to 4000, items covering
        // 600 are charged 600 / 4000 * 1000 + 600 = 750, times the repetitions.
        usage[static_cast<std::size_t>(j)] += (aj / area * waste + aj) * static_cast<double>(v);
      }
      // Has to go with the append that follows: the packed counts then include these fixed copies,
      // and `free_left` would otherwise subtract them twice.
      for (const auto& f : bt.fixed_items) fixed_used[static_cast<std::size_t>(f.item_type_id)] += v;
      Traits::append(s, cand, 0, v);
    }
    // An interrupted construction is not added to the pool.
    if (ended) break;
    output.solution_pool.add(s, "iteration " + std::to_string(iteration));
    // The stop tests look at the best solution of all iterations so far, not just the latest.
    const Solution& best = output.solution_pool.best();
    if (objective == Objective::Knapsack && best.number_of_items() == instance.number_of_items()) break;
    if (objective == Objective::BinPacking && best.number_of_items() == instance.number_of_items() &&
        best.number_of_bins() <= std::max<std::int64_t>(2, parameters.stop_number_of_bins)) {
      break;
    }
    // Reached only if the search goes on, so an iteration that meets a stop test neither corrects
    // prices, calls the callback nor raises the iteration count.
    update_prices(true);
    output.number_of_iterations = iteration + 1;
  }
  return output;
}

}  // namespace treepacker
