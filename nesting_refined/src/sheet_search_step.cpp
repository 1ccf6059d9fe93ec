// File: nesting_refined/src/sheet_search_step.cpp
//
// The improvement step of the sheet search: one sheet, chosen by free area, re-packed by a
// defected-bin search, a fixed-prefix search and a few plain tree searches; tried keys and a
// cache of re-packed sheets keep it from repeating work.
#include <algorithm>
#include <bit>

#include "nesting_refined/sheet_search.hpp"
#include "nesting_refined/state.hpp"
#include "sheet_search_internal.hpp"

namespace nesting_refined {

using nesting_core::Placement;
using nesting_core::SheetLayout;
using namespace sheet_detail;

// The hash covers the five fields the step fills in. The price count is written before the prices,
// so the end of the list cannot be confused with the fields after it.
std::size_t StepKeyHash::operator()(const StepKey& k) const {
  SipHash13 h(0x57E9, 0x4B37);
  sip_write_sheets(h, k.sheets);
  h.write_u64(k.price_bits.size());
  for (auto b : k.price_bits) h.write_u64(b);
  h.write_u64(k.queue_size);
  h.write_u64(k.sheet);
  h.write_u64(k.work_budget);
  return static_cast<std::size_t>(h.finish());
}

// Both lists are preceded by their length, so counts and prices cannot run into each other.
std::size_t StepCacheKeyHash::operator()(const StepCacheKey& k) const {
  SipHash13 h(0xCAC4E, 0x57E9);
  h.write_u64(k.counts.size());
  for (auto c : k.counts) h.write_u32(c);
  h.write_u64(k.price_bits.size());
  for (auto b : k.price_bits) h.write_u64(b);
  h.write_u64(k.queue_size);
  h.write_u64(k.pattern);
  h.write_u64(k.work_budget);
  return static_cast<std::size_t>(h.finish());
}

namespace {

// Each pair is a direction and a guide, tried from left to right: the first plain search uses
// direction 0 with guide 2, the second direction 1 with guide 2.
constexpr std::int32_t kStrategies[4][2] = {{0, 2}, {1, 2}, {0, 3}, {1, 3}};

// The candidate and improvement counts stay at their defaults, so the caller sees a step that did
// no work.
SheetImproveReport unchanged(RefinedSheetSearchState state) {
  SheetImproveReport r;
  r.state = std::move(state);
  return r;
}

}  // namespace

// Tries the cache first, then the searches from the most constrained to the plain ones, and
// returns the best state found. The input state comes back when nothing beats it.
SheetImproveReport sheet_search_native_knapsack_step(RefinedSheetSearchProblem& p, RefinedSheetSearchState state,
                                                     const SheetImproveBudget& budget,
                                                     const SheetImproveContext& context) {
  // 1. Gate.
  const auto fam = context.family;
  if (budget.work_budget == 0 || (budget.limited && budget.evaluations_left == 0) ||
      (fam != OperatorFamilyTag::Guided && fam != OperatorFamilyTag::Local && fam != OperatorFamilyTag::Kick) ||
      fill_stop(p) || !state.sheets || state.sheets->sheets.empty() || !state.prices)
    return unchanged(std::move(state));
  // sheets, chosen and prices all refer into state, so state may be moved only on the way out; the
  // searches replace best, which is a copy.
  const auto& sheets = state.sheets->sheets;
  const std::size_t n = sheets.size();

  // 2. The sheet at place `counter` of the free-area order (largest first, stable).
  const std::vector<std::uint64_t> order = stable_sort_sheets_by_free_area_desc(sheets);
  // The gate has already turned away an empty sheet list, so n is at least 1 here.
  const std::size_t chosen_index = static_cast<std::size_t>(order[*cyclic_position(context.counter, n)]);
  const SheetLayout& chosen = sheets[chosen_index];

  // 3. A step already tried on this layout, prices, sheet and budget is not repeated.
  const PriceList& prices = *state.prices;
  {
    StepKey key;
    key.sheets = sheets;
    // Prices are compared by their bits, so any change, however small, makes a new key and allows
    // the step again.
    for (double v : prices) key.price_bits.push_back(std::bit_cast<std::uint64_t>(v));
    key.queue_size = p.queue_size;
    key.sheet = chosen_index;
    key.work_budget = budget.work_budget;
    std::lock_guard lock(p.tried_step_mutex);
    // The key is looked up and stored under one lock, so only one of two threads goes on. It is
    // stored before the work starts, so a step that fails later is not repeated either.
    if (p.tried_step_keys.contains(key)) return unchanged(std::move(state));
    // The set holds at most 128 keys and is then emptied completely, after which an old step may
    // run again.
    if (p.tried_step_keys.size() > 127) p.tried_step_keys.clear();
    p.tried_step_keys.insert(std::move(key));
  }

  // 4. The sheet's parts per type and the cache key of its re-pack.
  PlacementPool groups(p.items.size());
  for (const auto& pl : chosen.placements) {
    auto it = p.part_type_index.find(pl.part_type_id);
    if (it == p.part_type_index.end() || it->second >= groups.size()) return unchanged(std::move(state));
    groups[it->second].push_back(pl);
  }
  std::vector<std::uint64_t> present;
  StepCacheKey ckey;
  for (std::size_t t = 0; t < groups.size(); ++t) {
    // Absent types are recorded with count 0, so the place in the list identifies the type. Prices
    // are added for present types only, so a price change elsewhere does not spoil a cache hit.
    ckey.counts.push_back(static_cast<std::uint32_t>(groups[t].size()));
    if (groups[t].empty()) continue;
    present.push_back(t);
    ckey.price_bits.push_back(std::bit_cast<std::uint64_t>(t < prices.size() ? prices[t] : 0.0));
  }
  ckey.queue_size = p.queue_size;
  ckey.pattern = sheet_search_pattern_key(chosen.placements);
  ckey.work_budget = budget.work_budget;

  SheetImproveReport report;
  RefinedSheetSearchState best = state;
  // Returns a copy made under the lock, so the layout remains valid if another thread clears the
  // cache.
  auto cached = [&]() -> std::optional<SheetLayout> {
    std::lock_guard lock(p.step_cache_mutex);
    if (auto it = p.step_cache.find(ckey); it != p.step_cache.end()) return it->second;
    return std::nullopt;
  };
  // A stored re-pack of the same sheet: the rebuilt state, which keeps the input state unless it
  // is better (so a stored sheet never makes a state worse).
  auto use_cached = [&](const SheetLayout& stored) {
    if (auto s = state_with_cached_sheet(p, groups, chosen, chosen_index, state, stored.placements))
      best = std::move(*s);
    // A hit counts as one candidate even when it brings no improvement, so the report shows a
    // fruitless try.
    report.candidates = 1;
  };

  // 5. and 6. The cache, before and after the step lock.
  if (auto hit = cached()) {
    use_cached(*hit);
  } else {
    std::unique_lock step(p.step_lock);
    // Another thread may have stored this re-pack while this one waited for the step lock, so a
    // second look avoids repeating its searches.
    if (auto again = cached()) {
      use_cached(*again);
    } else {
      // 7. The step limit.
      if (!p.step_limit.take()) return unchanged(std::move(state));
      // 8. A one-bin session over the sheet's parts.
      std::vector<NativeKnapsackItem> items;
      for (auto t : present) {
        const auto& it = p.items[t];
        items.push_back({it.width, it.height, static_cast<std::int32_t>(groups[t].size()), it.oriented,
                         t < prices.size() ? prices[t] : 0.0});
      }
      // Item i of this session is part type present[i]. The prefix search and the plain searches
      // share the session, and both decode their records with present.
      auto session = open_single_bin_session(p.bin_width, p.bin_height, items, 1);
      if (!session) {
        record_native_failure(p, std::move(session.error()));
        return unchanged(std::move(state));
      }
      // A search that returned nothing is not counted as a candidate. Later searches start from
      // best, so they build on what earlier ones gained.
      auto offer = [&](std::optional<RefinedSheetSearchState> s) {
        if (!s) return;
        ++report.candidates;
        if (better(*s, best)) best = std::move(*s);
      };
      // 9. The defected-bin search.
      const bool defected_ran = chosen.placements.size() >= 2;
      if (defected_ran)
        offer(defected_bin_sheet_search(p, best, chosen_index, budget.work_budget, p.deadline, 2));
      // 10. The fixed-prefix search.
      bool prefix_ran = false;
      if (sheet_fixed_prefix(p, chosen.placements, present) &&
          !(budget.limited && report.candidates >= budget.evaluations_left)) {
        prefix_ran = true;
        offer(fixed_prefix_sheet_search(p, best, chosen_index, session->get(), present, groups, p.deadline));
      }
      // 11. Plain searches with the four direction and guide strategies.
      std::uint64_t attempts = p.step_attempts;
      if (prefix_ran && attempts > 0) --attempts;
      if (defected_ran && attempts > 0) --attempts;
      for (std::size_t k = 0;; ++k) {
        if (attempts == 0) break;
        --attempts;
        // Sheets with more than 8 parts get no plain search, since all of their parts would be
        // free at once.
        if (k >= 4 || chosen.placements.size() > 8 || fill_stop(p)) break;
        if (budget.limited && report.candidates >= budget.evaluations_left) break;
        if (!p.step_search_limit.take()) break;
        if (!take_native_work(p, 2, 1)) break;
        const NativeSearchRequest req = repack_request(2, kStrategies[k][0], kStrategies[k][1], p.queue_size);
        auto out = run_knapsack_tree_search_on_session(session->get(), req, p.deadline, p);
        if (!out) {
          record_native_failure(p, std::move(out.error()));
          // A failed strategy has used its attempt, and the loop goes on with the next one.
          continue;
        }
        p.add(SheetCounter::native_knapsack_calls);
        p.add(SheetCounter::native_knapsack_nodes,
              static_cast<std::uint64_t>(std::max<std::int64_t>(out->stats.nodes, 0)));
        if (out->patterns.size() != chosen.placements.size()) continue;
        PlacementPool work = groups;
        SheetLayout fresh = chosen;
        fresh.placements.clear();
        bool ok = true;
        for (const auto& rec : out->patterns) {
          auto pl = placement_from_native(p, rec, present, work);
          if (!pl) {
            ok = false;
            break;
          }
          fresh.placements.push_back(std::move(*pl));
        }
        // The right number of records is not enough: a part left in the pool means the pattern
        // does not match the sheet's parts.
        if (!ok || std::any_of(work.begin(), work.end(), [](const auto& v) { return !v.empty(); })) continue;
        auto list = best.sheets->sheets;
        list[chosen_index] = std::move(fresh);
        auto s = sheet_search_state_from_sheets(p, std::move(list), *best.prices);
        // Counted before the rebuild is checked, so a refused layout still uses up the evaluation
        // budget.
        ++report.candidates;
        if (s) {
          s->program = best.program;
          if (better(*s, best)) best = std::move(*s);
        }
      }
      // 12. Remember the re-packed sheet.
      if (best.sheets && chosen_index < best.sheets->sheets.size()) {
        std::lock_guard lock(p.step_cache_mutex);
        // A full cache is emptied rather than trimmed, and a capacity of 0 is treated as 1. The
        // sheet is stored even without an improvement, which spares the same searches next time.
        if (p.step_cache.size() >= std::max<std::uint64_t>(p.step_cache_capacity, 1)) p.step_cache.clear();
        p.step_cache.insert_or_assign(ckey, best.sheets->sheets[chosen_index]);
      }
    }
  }

  // 13. The report.
  if (better(best, state)) {
    // When no band difference can be given, an improvement is reported with a delta of 1.
    report.band_delta = rect_evaluation_band_delta(best.evaluation, state.evaluation).value_or(1);
    report.improvements = 1;
  } else if (report.candidates > 0) {
    report.fruitless_candidates = report.candidates;
  }
  report.state = std::move(best);
  return report;
}

}  // namespace nesting_refined
