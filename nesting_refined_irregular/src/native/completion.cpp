// The sequential completion: the part instances that the kept sheets do not hold (at most 64)
// are packed into new sheets by the native search and handed back their ids last in, first out;
// the item values the search ended with are remembered as a follow-up for the states involved.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "nesting_refined_irregular/geometry.hpp"
#include "nesting_refined_irregular/native/search.hpp"
#include "nesting_refined_irregular/solve_settings.hpp"

namespace nesting_refined_irregular {

namespace {

using Missing = std::map<std::string, std::vector<std::string>, std::less<>>;

// Counts ids, not types: two ids under one type and one under another give 3.
std::uint64_t count_mapped_instances(const Missing& m) {
  std::uint64_t n = 0;
  for (const auto& [type, ids] : m) n += ids.size();
  return n;
}

// The completion's sheets with their ids handed out from the end of each list, or none.
std::optional<SheetList> assign_ids(Missing missing, SheetList completion) {
  // missing came in by value, so each completion draws from the full lists. With ids p1 p2 for a
  // type, its first placement gets p2 and the second p1. A placement without an id left refuses
  // the completion.
  for (auto& sheet : completion)
    for (auto& p : sheet.placements) {
      auto it = missing.find(p.part_type_id);
      if (it == missing.end() || it->second.empty()) return std::nullopt;
      p.part_instance_id = std::move(it->second.back());
      it->second.pop_back();
    }
  // Ids left over mean that the completion does not place every missing part.
  if (count_mapped_instances(missing) != 0) return std::nullopt;
  return completion;
}

}  // namespace

std::optional<NativeState> complete_native_candidate(const NativeIrregularProblem& problem, const NativeState& state,
                                                     SheetList kept, std::uint64_t n, std::uint32_t scheme_key,
                                                     std::uint8_t work_kind,
                                                     const std::optional<NativeSequentialMove>& move) {
  if (native_stop_requested(problem) || !state.layout) return std::nullopt;
  // New sheets are written from the first stock type: only single-stock orders get here.
  if (problem.project().stock.size() != 1) return std::nullopt;
  // n limits all sheets, the kept ones included, so n - kept.size() below cannot wrap around.
  if (n < kept.size()) return std::nullopt;
  std::set<std::string, std::less<>> kept_ids;
  for (const auto& sheet : kept)
    for (const auto& p : sheet.placements)
      if (!kept_ids.insert(p.part_instance_id).second) return std::nullopt;
  Missing missing;
  for (const auto& sheet : state.sheets())
    for (const auto& p : sheet.placements)
      if (!kept_ids.contains(p.part_instance_id)) missing[p.part_type_id].push_back(p.part_instance_id);
  const std::uint64_t m = count_mapped_instances(missing);
  if (m > 64) return std::nullopt;

  std::vector<SheetList> completions;
  std::optional<NativeSequentialMove> follow_up;
  // With nothing missing, one empty completion still goes through the loop below, so the kept
  // sheets alone can become the result.
  if (m == 0) {
    completions.emplace_back();
  } else {
    if (n == kept.size()) return std::nullopt;
    // The subproblem holds only the missing types, with the missing ids as quantities, and the
    // sheets still allowed: n = 5 with 3 kept leaves 2.
    IrregularNestingProject copy = problem.project();
    std::erase_if(copy.parts, [&](const auto& part) { return !missing.contains(part.id); });
    for (auto& part : copy.parts) part.quantity = static_cast<std::uint32_t>(missing.at(part.id).size());
    copy.stock.front().available_quantity = static_cast<std::uint32_t>(std::min<std::uint64_t>(n - kept.size(), UINT32_MAX));
    auto doc = patch_treepacker_spacing(copy);
    if (!doc) return std::nullopt;
    auto text = json_value_to_text(*doc);
    if (!text) return std::nullopt;
    std::vector<double> prices;
    if (move) {
      // Prices count only for the exact instance text they were found with; another text refuses
      // the whole completion instead of searching without them.
      if (move->instance_text != *text) return std::nullopt;
      prices = move->prices;
    }
    auto outcome = run_native_sequential_search(problem, copy, std::move(*doc), n - kept.size(), scheme_key,
                                                work_kind, prices);
    if (!outcome.values.empty()) {
      follow_up = NativeSequentialMove{{}, *text, outcome.values, n, move ? move->generation + 1 : 1};
      const auto emptied = collect_sheets_without_parts(state.sheets(), kept_ids);
      std::uint64_t on_emptied = 0;
      for (std::uint64_t k : emptied) on_emptied += state.sheets()[k].placements.size();
      // The incoming state gets the follow-up only if all missing parts lie on the emptied sheets.
      // With 5 missing and 3 there, removing those sheets would leave a different subproblem.
      if (on_emptied == m) {
        NativeSequentialMove repeat = *follow_up;
        repeat.remove = emptied;
        remember_sequential_follow_up(problem, state, std::move(repeat));
      }
    }
    for (auto& c : outcome.candidates) completions.push_back(std::move(c.layout.sheets));
  }

  std::optional<NativeState> best;
  for (auto& completion : completions) {
    auto sheets = assign_ids(missing, std::move(completion));
    if (!sheets) continue;
    IrregularSolveResult result = state.layout->result;
    result.sheets = kept;
    for (auto& s : *sheets) result.sheets.push_back(std::move(s));
    // Kept sheets come first and new ones after them, so sheets and placements are renumbered from
    // 0 without gaps.
    for (std::uint64_t i = 0; i < result.sheets.size(); ++i) {
      result.sheets[i].sheet_index = i;
      result.sheets[i].stock_instance_index = static_cast<std::uint32_t>(i);
      for (auto& p : result.sheets[i].placements) p.sheet_index = i;
    }
    // A completion that rebuilds the starting layout is no progress.
    if (sheet_lists_equal(result.sheets, state.sheets())) continue;
    auto next = native_state_from_layout(problem, std::move(result));
    if (!next) continue;
    if (follow_up) {
      NativeSequentialMove repeat = *follow_up;
      // For the new state the follow-up removes the sheets just added: 3 kept out of 5 gives 3 and
      // 4.
      for (std::uint64_t i = kept.size(); i < next->sheets().size(); ++i) repeat.remove.push_back(i);
      remember_sequential_follow_up(problem, *next, std::move(repeat));
    }
    // Strictly greater, so the earlier completion wins a tie.
    if (!best || compare_native_candidate_keys(next->evaluation, best->evaluation) > 0) best = std::move(next);
  }
  return best;
}

// Stores the move under the state's sheet list. One price that is not finite and positive discards
// the whole move.
void remember_sequential_follow_up(const NativeIrregularProblem& problem, const NativeState& state,
                                   NativeSequentialMove move) {
  if (move.remove.empty() || move.prices.empty() || !state.layout) return;
  for (double p : move.prices)
    if (!std::isfinite(p) || !(p > 0.0)) return;
  std::lock_guard lock(problem.completion_contexts.mutex);
  auto& map = problem.completion_contexts.value;
  auto it = map.find(state.sheets());
  // For the same text only a higher generation replaces the entry; a different text always does.
  if (it != map.end() && it->second.instance_text == move.instance_text && it->second.generation >= move.generation)
    return;
  // The map is emptied once it holds 128 entries, so it never grows past that.
  if (map.size() > 127) map.clear();
  map.insert_or_assign(state.sheets(), std::move(move));
}

// Returns a copy made under the lock, which the caller can use after another thread has changed
// the map.
std::optional<NativeSequentialMove> find_sequential_follow_up(const NativeIrregularProblem& problem,
                                                              const SheetList& sheets) {
  std::lock_guard lock(problem.completion_contexts.mutex);
  auto it = problem.completion_contexts.value.find(sheets);
  if (it == problem.completion_contexts.value.end()) return std::nullopt;
  return it->second;
}

}  // namespace nesting_refined_irregular
