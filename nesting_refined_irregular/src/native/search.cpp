// The native searches every move stands on (filled in step by step; until then each answers
// with its "nothing" value).
#include "nesting_refined_irregular/native/search.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "nesting_irregular/treepacker.hpp"
#include "platform/saturating.hpp"

namespace nesting_refined_irregular {

bool native_stop_requested(const NativeIrregularProblem& problem) {
  if (problem.deadline() && problem.now() >= *problem.deadline()) return true;
  if (problem.stop_flag() && problem.stop_flag()->load(std::memory_order_relaxed)) return true;
  return problem.native_deadline && problem.now() >= *problem.native_deadline;
}

bool reserve_native_budget(const NativeIrregularProblem& problem, std::uint8_t kind) {
  const NativeWorkBudget& b = problem.budget;
  if (kind == 0) {
    // Checked and claimed in one locked step.
    std::lock_guard lock(b.mutex);
    if (b.used0 >= b.limit0) return false;
    ++b.used0;
    return true;
  }
  std::atomic<std::uint64_t>& used = kind == 1 ? b.used1 : b.used2;
  const std::uint64_t limit = kind == 1 ? b.limit1 : b.limit2;
  std::uint64_t current = used.load();
  do {
    if (current == ~std::uint64_t{0} || current + 1 > limit) return false;
  } while (!used.compare_exchange_weak(current, current + 1));
  return true;
}

NativeSearchTotals merged_native_search_totals(NativeSearchTotals t, const NativeSearchStats& s) {
  t.total0 += static_cast<std::uint64_t>(s.nodes_expanded);
  t.maximum1 = std::max(t.maximum1, static_cast<std::uint64_t>(s.queue_size));
  t.maximum2 = std::max(t.maximum2, static_cast<std::uint64_t>(s.completed_queue_size));
  t.total3 += static_cast<std::uint64_t>(s.searches);
  t.total4 += static_cast<std::uint64_t>(s.iterations);
  if (s.stop_reason != 0) t.stop_code = s.stop_reason;
  t.flag_words[0] |= s.directions_used;
  t.flag_words[1] |= s.guides_used;
  return t;
}

void merge_native_search_stats(const NativeIrregularProblem& problem, const NativeSearchStats& stats) {
  std::lock_guard lock(problem.search_totals.mutex);
  problem.search_totals.value = merged_native_search_totals(problem.search_totals.value, stats);
}

std::optional<std::string> json_value_to_text(const platform::JsonValue& value) {
  try {
    std::string text;
    text.reserve(128);
    text += platform::json_value_text(value);
    return text;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<IrregularSolveResult> native_layout_from_placements(const IrregularNestingProject& project,
                                                                  std::int32_t bin_count,
                                                                  const std::vector<NativePolygonPlacement>& placements) {
  using platform::JsonValue;
  std::vector<JsonValue> bins(bin_count > 0 ? static_cast<std::size_t>(bin_count) : 0);
  for (auto& b : bins) {
    b = JsonValue::object();
    b["copies"] = 1;
    b["id"] = 0;
    b["items"] = JsonValue::array();
  }
  for (const auto& p : placements) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.angle)) return std::nullopt;
    if (p.bin < 0 || p.bin >= bin_count) return std::nullopt;
    JsonValue item = JsonValue::object();
    item["angle"] = p.angle;
    item["id"] = static_cast<std::int64_t>(p.item_type_id);
    item["mirror"] = p.mirror != 0;
    item["x"] = p.x;
    item["y"] = p.y;
    bins[static_cast<std::size_t>(p.bin)]["items"].push_back(std::move(item));
  }
  JsonValue certificate = JsonValue::object();
  certificate["bins"] = JsonValue::array();
  for (auto& b : bins) certificate["bins"].push_back(std::move(b));
  auto read = nesting_irregular::read_treepacker_irregular_certificate(project, certificate);
  if (!read) return std::nullopt;
  return std::move(read->result);
}

std::uint64_t sequential_cache_weight(
    const std::unordered_map<NativeSequentialCacheKey, SequentialSearchOutcome, NativeSequentialCacheKeyHash>& cache) {
  std::uint64_t w = 0;
  for (const auto& [key, outcome] : cache)
    for (const auto& c : outcome.candidates) w = platform::sat_add<std::uint64_t>(w, c.layout.metrics.placed_part_count);
  return w;
}

bool native_document_has_fixed_items(const platform::JsonValue& document) {
  if (!document.is_object()) return false;
  auto bins = document.find("bin_types");
  if (bins == document.end() || !bins->is_array()) return false;
  for (const auto& b : *bins) {
    if (!b.is_object()) continue;
    auto fixed = b.find("fixed_items");
    if (fixed != b.end() && fixed->is_array() && !fixed->empty()) return true;
  }
  return false;
}

NativeSearchPath choose_native_search_path(bool fixed_items, bool prices_given, bool portfolio_bit0) {
  if (fixed_items) return NativeSearchPath::tree;
  if (prices_given) return NativeSearchPath::sequential;
  return portfolio_bit0 ? NativeSearchPath::tree : NativeSearchPath::sequential;
}

std::optional<NativeState> native_state_from_layout(const NativeIrregularProblem&, IrregularSolveResult) {
  return std::nullopt;
}
std::optional<NativeState> native_state_from_node(const NativeIrregularProblem&, const NativeNode&) {
  return std::nullopt;
}
std::optional<NativeState> native_state_from_sequential_entry(const NativeIrregularProblem&, NativeSequentialEntry) {
  return std::nullopt;
}
SequentialSearchOutcome run_native_sequential_search(const NativeIrregularProblem&, const IrregularNestingProject&,
                                                     platform::JsonValue, std::uint64_t, std::uint32_t, std::uint8_t,
                                                     const std::vector<double>&) {
  return {};
}
std::optional<std::set<std::string>> select_free_sheet_placements(const IrregularDecodedLayout&, std::uint64_t,
                                                                  std::uint32_t) {
  return std::nullopt;
}
std::optional<NativeState> solve_native_sheet_subproblem(const NativeIrregularProblem&, const IrregularDecodedLayout&,
                                                         const std::vector<std::uint64_t>&, std::uint32_t,
                                                         std::uint8_t) {
  return std::nullopt;
}
std::optional<NativeSubproblemDocument> native_subproblem_document(const NativeIrregularProblem&,
                                                                   const IrregularDecodedLayout&,
                                                                   const std::vector<std::uint64_t>&, std::uint32_t) {
  return std::nullopt;
}
std::optional<NativeState> complete_native_candidate(const NativeIrregularProblem&, const NativeState&, SheetList,
                                                     std::uint64_t, std::uint32_t, std::uint8_t,
                                                     const std::optional<NativeSequentialMove>&) {
  return std::nullopt;
}
void remember_sequential_follow_up(const NativeIrregularProblem&, const NativeState&, NativeSequentialMove) {}
std::optional<NativeSequentialMove> find_sequential_follow_up(const NativeIrregularProblem&, const SheetList&) {
  return std::nullopt;
}

}  // namespace nesting_refined_irregular
