// File: treepacker_geometry/rect_svc_bridge.hpp
//
// The sequential value correction driven from the native entry point: each single-bin knapsack
// subproblem is a session search, the stop check and node budget are shared by all of them, and
// the iteration hook records placement feedback and candidate patterns.
#pragma once

#include <cstdint>
#include <vector>

#include "treepacker/rectangle/instance.hpp"
#include "treepacker/rectangle/solution.hpp"
#include "treepacker/solution_pool.hpp"
#include "treepacker_geometry/rect_native.h"

namespace treepacker_geometry {

using treepacker::rectangle::Instance;
using treepacker::rectangle::Solution;

// Records of a solution, one per item copy; `bin` is the bin type id in multi-bin sessions,
// else the running bin position (each copy of a bin its own position).
std::vector<NativePlacement> native_placements(const Solution& solution, bool multi_bin);

// Advice flags for a leftovers instance: 1 tree search, 2 sequential knapsack, 4 value correction.
std::uint32_t leftovers_portfolio_flags(const Instance& instance);

struct SvcContext {
  NativeSvcRequest request{};
  NativeStopCallback stop = nullptr;
  void* user_data = nullptr;
  std::int64_t subproblems = 0;
  std::int64_t opening_subproblems = 0;
  std::int64_t nodes = 0;
  std::int64_t width_started = 0;
  std::int64_t width_completed = 0;
  std::int64_t block_library_total = 0;
  std::int32_t algorithm_mask = 0;
  std::int32_t direction_mask = 0;
  std::int32_t guide_mask = 0;
  bool stopped = false;
  bool budget_spent = false;
};

struct SvcFeedback {
  std::vector<std::vector<NativePlacement>> candidates;
  std::vector<NativePlacement> feedback_records;
  std::vector<double> feedback_values;
  std::int32_t feedback_status = 0;
};

struct SvcRun {
  explicit SvcRun(const Instance& instance) : best(instance) {}
  Solution best;
  std::int64_t iterations = 0;
  SvcContext context;
  SvcFeedback feedback;
};

// The knapsack subproblem solver of one correction.
treepacker::SolutionPool<Solution> rectangle_svc_knapsack_subproblem(SvcContext& context,
                                                                     const Instance& subproblem);

SvcRun run_sequential_svc(const Instance& instance, const NativeSvcRequest& request,
                          const std::vector<double>& initial_prices, NativeStopCallback stop,
                          void* user_data);

}  // namespace treepacker_geometry
