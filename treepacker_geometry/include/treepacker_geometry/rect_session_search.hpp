// File: treepacker_geometry/rect_session_search.hpp
//
// One native search request turned into tree-search runs on a rectangle instance: the
// maximal-spaces run, single bottom-left scheme runs, and portfolios of (guide, direction) pairs
// run one after another or on up to four threads; everything the caller reads back is
// accumulated in a context.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "treepacker/rectangle/instance.hpp"
#include "treepacker/rectangle/solution.hpp"
#include "treepacker_geometry/rect_native.h"

namespace treepacker_geometry {

using treepacker::rectangle::Instance;
using treepacker::rectangle::Solution;

inline constexpr std::size_t kMaxCandidates = 256;
// What the nodes of one tree search (maximal-spaces or bottom-left) may hold (`nodes_memory` of its
// scheme): past it the search ends with what it found and counts as having spent its budget.
// Orders of a few hundred parts stay far below it; a sheet of 10,000 parts reaches it under the
// widest queues.
inline constexpr std::uint64_t kTreeSearchNodeMemory = std::uint64_t{256} << 20;

struct RectSearchContext {
  explicit RectSearchContext(const Instance& instance) : best(instance) {}
  Solution best;
  std::vector<Solution> candidates;
  std::int64_t nodes = 0;
  std::int64_t width_started = 0;
  std::int64_t width_completed = 0;
  std::int64_t block_library_size = 0;
  bool complete = false;
  bool budget_spent = false;
  bool stopped = false;
  std::int32_t algorithm_mask = 0;
  std::int32_t direction_mask = 0;
  std::int32_t guide_mask = 0;
};

// 3 stopped, 2 budget spent, 1 complete, else 0.
std::int32_t context_status(const RectSearchContext& context);

void rectangle_session_search(const Instance& instance, const NativeSearchRequest& request,
                              NativeStopCallback stop, void* user_data, RectSearchContext& context,
                              const Solution* fixed_solution);
void run_maximal_spaces_search(const Instance& instance, const NativeSearchRequest& request,
                               NativeStopCallback stop, void* user_data,
                               RectSearchContext& context);
void run_scheme_search(const Instance& instance, const NativeSearchRequest& request,
                       std::int32_t direction, std::int32_t guide, NativeStopCallback stop,
                       void* user_data, RectSearchContext& context, const Solution* fixed_solution);
void run_scheme_portfolio(const Instance& instance, const NativeSearchRequest& request,
                          const std::vector<std::int32_t>& directions,
                          const std::vector<std::int16_t>& guides, NativeStopCallback stop,
                          void* user_data, RectSearchContext& context,
                          const Solution* fixed_solution);
std::vector<std::int32_t> knapsack_directions(const Instance& instance, double threshold);
double growth_factor_for(const NativeSearchRequest& request, std::int64_t maximum_queue_size);

}  // namespace treepacker_geometry
