// File: nesting_refined/src/sheet_search_internal.hpp
//
// Small helpers shared by the sheet-search sources: saturating arithmetic, the short-list sort
// every ordering of the search uses, deadline tests and the searches' common native request.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "nesting_refined/orderings.hpp"
#include "nesting_refined/sheet_search.hpp"
#include "platform/saturating.hpp"

namespace nesting_refined::sheet_detail {

inline constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
inline constexpr std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return platform::sat_add(a, b); }
inline constexpr std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) { return platform::sat_mul(a, b); }

// Insertion sort for short lists (the usual case), the library sort otherwise; both give the
// same result because every order used with it is total.
template <class T, class Less>
void sort_small(std::vector<T>& v, Less less) {
  if (v.size() <= 20) {
    for (std::size_t i = 1; i < v.size(); ++i)
      for (std::size_t j = i; j > 0 && less(v[j], v[j - 1]); --j) std::swap(v[j], v[j - 1]);
  } else {
    std::sort(v.begin(), v.end(), less);
  }
}

struct ResultDeleter {
  void operator()(NativeRectResult* r) const { tpg_rect_free_result(r); }
};
using OwnedResult = std::unique_ptr<NativeRectResult, ResultDeleter>;
std::expected<std::vector<NativePlacement>, NativeError> copy_patterns(const NativeRectResult* r);
inline bool queue_in_range(std::int64_t q) { return q >= 1 && q <= 65536; }

inline bool passed(const std::optional<Instant>& d) { return d && Clock::now() >= *d; }

// The layout problem's stops and the search's own deadline (not the caller's stop flag, which
// the native callback polls).
inline bool fill_stop(const RefinedSheetSearchProblem& p) {
  const auto& lp = p.layout_problem;
  return passed(lp.deadline) || lp.stop().cancelled() || passed(p.deadline);
}

// The tree-search request of the re-pack searches: queue Q twice, width schedule 2 from Q = 65,
// block limit 10000.
inline NativeSearchRequest repack_request(std::int32_t mode, std::int32_t direction, std::int32_t guide,
                                          std::uint64_t queue) {
  NativeSearchRequest r{};
  r.mode = mode;
  r.direction = direction;
  r.guide = guide;
  r.queue_size = static_cast<std::int64_t>(std::min<std::uint64_t>(queue, std::numeric_limits<std::int64_t>::max()));
  r.maximal_spaces_queue_size = r.queue_size;
  r.node_budget = 0;
  r.width_schedule = queue >= 65 ? 2 : 0;
  r.block_limit = 10000;
  return r;
}

inline bool better(const RefinedSheetSearchState& a, const RefinedSheetSearchState& b) {
  return rect_evaluation_is_better(a.evaluation, b.evaluation);
}

// The stock type of a single-stock order (the sheet search runs only for those).
inline const nesting_core::StockSheetType* single_stock(const RefinedSheetSearchProblem& p) {
  const auto& st = p.layout_problem.project.stock;
  return st.empty() ? nullptr : &st.front();
}

// Sheets allowed in total: the stock's available quantity, else the order's part instances.
inline std::uint64_t stock_limit(const RefinedSheetSearchProblem& p) {
  const auto* s = single_stock(p);
  if (s && s->available_quantity) return *s->available_quantity;
  return p.layout_problem.n();
}

inline std::uint64_t pool_value(const RefinedSheetSearchProblem& p, std::size_t pool) {
  std::lock_guard lock(p.budget_mutex);
  return p.pools[pool];
}

}  // namespace nesting_refined::sheet_detail
