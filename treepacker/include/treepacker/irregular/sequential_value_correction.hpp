// File: treepacker/irregular/sequential_value_correction.hpp
//
// Bin-by-bin value correction over polygon instances: the family's records for the shared
// search, the subproblem solver that runs the prefix beam search under several guides and
// directions, and the whole search on a session's instance.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "treepacker/irregular/prefix_scheme.hpp"
#include "treepacker/irregular/solution.hpp"
#include "treepacker/sequential_value_correction.hpp"
#include "treepacker/solution_pool.hpp"

namespace treepacker {

template <>
struct SequentialValueCorrectionTraits<irregular::Instance, irregular::InstanceBuilder, irregular::Solution> {
  using Instance = irregular::Instance;
  using InstanceBuilder = irregular::InstanceBuilder;
  using Solution = irregular::Solution;
  // Without item types the iterations still run: each offers its (empty) solution and reports
  // to the callback like any other.
  static constexpr bool returns_without_item_types = false;
  static double item_area(const Instance& instance, std::int32_t j) { return instance.item_type(j).area; }
  static double bin_area(const Instance& instance, std::int32_t o) { return instance.bin_type(o).area; }
  static std::int64_t fixed_copies(const Instance& instance, std::int32_t j) {
    return instance.item_type(j).number_of_fixed_copies;
  }
  static void start_subproblem(InstanceBuilder& builder, const Instance& instance, Objective objective) {
    builder.set_objective(objective);
    builder.parameters() = instance.parameters();
  }
  static auto copy_bin_type(InstanceBuilder& builder, const Instance& instance, std::int32_t o) {
    return builder.copy_bin_type(instance, o);
  }
  static auto copy_item_type(InstanceBuilder& builder, const Instance& instance, std::int32_t j) {
    return builder.copy_item_type(instance, j);
  }
  static void append(Solution& target, const Solution& source, std::int64_t bin_pos, std::int64_t copies,
                     const std::vector<std::int32_t>& bin_map, const std::vector<std::int32_t>& item_map) {
    target.append_bin(source, bin_pos, copies, bin_map, item_map);
  }
  static void append(Solution& target, const Solution& source, std::int64_t bin_pos, std::int64_t copies) {
    target.append_bin(source, bin_pos, copies, {}, {});
  }
  // An item type of which nothing was packed keeps its price instead of an infinite one.
  static double knapsack_price(double old_price, double x, std::int32_t packed) {
    const double v = x / static_cast<double>(packed);
    if (!std::isfinite(v)) return old_price;
    return old_price * 0.5 + v * 0.5;
  }
};

namespace irregular {

using SvcParameters = SequentialValueCorrectionParameters<Solution>;
using SvcOutput = SequentialValueCorrectionOutput<Solution>;

// The best solution of one knapsack (or leftover) subproblem, over 8 or 16 prefix searches that
// run in parallel unless a node budget makes them share one count.
SolutionPool<Solution> polygon_svc_subproblem(const Instance& subproblem, SearchState& state);

SvcOutput run_sequential_value_correction(const Instance& instance,
                                          const std::function<SolutionPool<Solution>(const Instance&)>& subproblem,
                                          const SvcParameters& parameters);

}  // namespace irregular
}  // namespace treepacker
