// Layout states: a candidate layout, a complete node or a sequential solution turned into a
// NativeState (metrics, materialisation, feasibility, evaluation), memoised per problem. The
// cache locks are held only for a look-up or an insertion, never while a state is computed.
#include <algorithm>

#include "nesting_irregular/metrics.hpp"
#include "nesting_refined_irregular/native/search.hpp"

namespace nesting_refined_irregular {

namespace {

// Materialisation, feasibility and evaluation of a finished layout; counts one native layout.
struct MaterialisedLayout {
  IrregularSearchState state;
  IrregularStateScore score;
  LayoutHandle layout;
};
// Runs the problem's own checks in order and gives nothing as soon as one refuses. The native
// layout count goes up after the last step, so refused layouts are not counted.
std::optional<MaterialisedLayout> materialise(const NativeIrregularProblem& problem, const IrregularSolveResult& r) {
  auto state = problem.local->materialize_irregular_state(r);
  if (!state) return std::nullopt;
  auto layout = problem.local->feasible_layout_of_state(*state);
  if (!layout) return std::nullopt;
  IrregularStateScore score = problem.local->evaluate_irregular_state(*state)->score;
  problem.native_layout_count.fetch_add(1);
  return MaterialisedLayout{std::move(*state), score, std::move(*layout)};
}

std::shared_ptr<const std::vector<std::uint64_t>> no_element_keys() {
  return std::make_shared<const std::vector<std::uint64_t>>();
}

}  // namespace

// The candidate is taken by value because its metrics are overwritten below. Callers may pass
// figures that do not match the sheets, as the sheets alone decide the result.
std::optional<NativeState> native_state_from_layout(const NativeIrregularProblem& problem,
                                                    IrregularSolveResult candidate) {
  {
    std::lock_guard lock(problem.layout_cache.mutex);
    auto& cache = problem.layout_cache.value;
    if (!cache.empty()) {
      // Sheets are the whole key, so two candidates that differ just in their metrics share one
      // entry.
      auto hit = cache.find(candidate.sheets);
      if (hit != cache.end()) return hit->second;
    }
  }
  auto metrics = nesting_irregular::compute_irregular_metrics(problem.project(), candidate.sheets, &problem.local->prepared);
  if (!metrics) return std::nullopt;
  candidate.metrics = *metrics;
  auto m = materialise(problem, candidate);
  if (!m) return std::nullopt;
  auto root = native_session_root_node(*problem.session, 0);
  if (!root) return std::nullopt;
  // A bare layout has no search path, so the session's root node stands in for it and the element
  // keys stay empty.
  NativeState state{std::move(m->state), m->score, std::move(*root), std::move(m->layout), no_element_keys()};
  {
    std::lock_guard lock(problem.layout_cache.mutex);
    auto& cache = problem.layout_cache.value;
    // A full cache is emptied as a whole before the insertion, which keeps it at 128 entries or
    // fewer. Two threads may both miss and compute the same state; the later insertion then
    // replaces the earlier one.
    if (cache.size() >= 128) cache.clear();
    cache.insert_or_assign(state.layout->result.sheets, state);
  }
  return state;
}

std::optional<NativeState> native_state_from_node(const NativeIrregularProblem& problem, const NativeNode& node) {
  // The negative test comes before the cast, since a depth of -1 would turn into a huge unsigned
  // number. Partial nodes are refused here, before any tracing.
  if (node.depth() < 0 || static_cast<std::uint64_t>(node.depth()) != problem.instance_count) return std::nullopt;
  auto trace = trace_native_node(node);
  if (!trace) return std::nullopt;
  // The scheme key is part of the cache key, so one trace reached under two schemes gives two
  // entries.
  NativeCandidateCacheKey key{static_cast<std::uint32_t>(node.scheme_key), std::move(*trace)};
  {
    std::lock_guard lock(problem.candidate_cache.mutex);
    auto hit = problem.candidate_cache.value.find(key);
    if (hit != problem.candidate_cache.value.end()) return hit->second;
  }
  auto keys = std::make_shared<std::vector<std::uint64_t>>();
  keys->reserve(key.trace.size());
  // One hash per trace record, in path order. This has to read the trace before the cache key is
  // moved into the map at the end.
  for (const auto& record : key.trace) keys->push_back(hash_native_node_info(record, node.scheme_key));
  auto placements = export_native_node_placements(node);
  if (!placements) return std::nullopt;
  auto layout = native_layout_from_placements(problem.project(), node.bins(), *placements);
  if (!layout) return std::nullopt;
  auto m = materialise(problem, *layout);
  if (!m) return std::nullopt;
  NativeState state{std::move(m->state), m->score, node, std::move(m->layout), std::move(keys)};
  {
    std::lock_guard lock(problem.candidate_cache.mutex);
    auto& cache = problem.candidate_cache.value;
    if (cache.size() >= 32) cache.clear();
    cache.insert_or_assign(std::move(key), state);
  }
  return state;
}

std::optional<NativeState> native_state_from_sequential_entry(const NativeIrregularProblem& problem,
                                                              NativeSequentialEntry entry) {
  // An entry that places too few or too many instances is no complete solution and is dropped
  // before any layout work.
  if (entry.placements.size() != problem.instance_count) return std::nullopt;
  auto layout = native_layout_from_placements(problem.project(), entry.bin_count, entry.placements);
  if (!layout) return std::nullopt;
  auto m = materialise(problem, *layout);
  if (!m) return std::nullopt;
  auto root = native_session_root_node(*problem.session, 0);
  if (!root) return std::nullopt;
  // One element: the iteration count with the byte 0xC2 set on top. Five iterations give
  // 0xC200000000000005.
  auto keys = std::make_shared<const std::vector<std::uint64_t>>(
      1, static_cast<std::uint64_t>(entry.stats.iterations) | (std::uint64_t{0xC2} << 56));
  return NativeState{std::move(m->state), m->score, std::move(*root), std::move(m->layout), std::move(keys)};
}

}  // namespace nesting_refined_irregular
