// File: nesting_refined/src/sheet_search_repack.cpp
//
// Re-packs of one sheet (or a few) that keep most of it in place: the fixed-prefix search
// behind a clean vertical line, the defected-bin and multi-bin searches around the parts that
// stay, and a state rebuilt with one sheet replaced by a stored pattern.
#include <algorithm>
#include <map>
#include <tuple>

#include "nesting_core/free_rects.hpp"
#include "nesting_refined/sheet_search.hpp"
#include "nesting_refined/state.hpp"
#include "sheet_search_internal.hpp"

namespace nesting_refined {

using nesting_core::Placement;
using nesting_core::SheetLayout;
using namespace sheet_detail;

// ---- the fixed prefix ------------------------------------------------------------------------

namespace {

// right is the exclusive end of the part including its kerf, measured from the left margin like
// record.x. The clean-line test needs it beside the record it belongs to.
struct PrefixRecord {
  NativePlacement record;
  std::int64_t right = 0;
};

// The first native item position that holds part type `t`.
std::optional<std::size_t> native_position(std::span<const std::uint64_t> order, std::uint64_t t) {
  // The position found here becomes the item_type of a native record, so the order passed in has
  // to be the one the session's items were built from.
  for (std::size_t j = 0; j < order.size(); ++j)
    if (order[j] == t) return j;
  return std::nullopt;
}

// Types beyond the end of stored_rotated count as not turned, so a short or empty table is
// accepted.
bool stored_turned(const RefinedSheetSearchProblem& p, std::uint64_t t) {
  return t < p.stored_rotated.size() && p.stored_rotated[t] != 0;
}

}  // namespace

// Finds the rightmost vertical line that cuts through no part or its kerf, and returns the parts
// wholly left of it as native records. With kerf 3 and parts at x 0 (width 100), 103 (width 50)
// and 156, the right ends of the first two are 103 and 156. The line at 156 is clean, so those two
// form the prefix and the third stays free.
std::optional<std::vector<NativePlacement>> sheet_fixed_prefix(const RefinedSheetSearchProblem& p,
                                                               std::span<const Placement> placements,
                                                               std::span<const std::uint64_t> native_order) {
  const auto* stock = single_stock(p);
  if (!stock || p.part_type_index.empty()) return std::nullopt;
  const std::uint64_t kerf = p.layout_problem.project.kerf;
  std::vector<PrefixRecord> recs;
  recs.reserve(placements.size());
  for (const auto& pl : placements) {
    auto it = p.part_type_index.find(pl.part_type_id);
    // One part that cannot be expressed as a native record drops the whole prefix. Skipping it
    // would let a line pass as clean while that part crosses it.
    if (it == p.part_type_index.end()) return std::nullopt;
    auto j = native_position(native_order, it->second);
    // item_type is a signed 32-bit field, so a position above 0x7FFFFFFF would not survive the
    // cast below.
    if (!j || *j > 0x7FFFFFFFu) return std::nullopt;
    // The coordinates are unsigned, so a part lying inside the margin would wrap to a huge value
    // in the subtraction.
    if (pl.x < stock->margins.left || pl.y < stock->margins.top) return std::nullopt;
    const std::uint64_t x = pl.x - stock->margins.left, y = pl.y - stock->margins.top;
    std::uint64_t wk = 0, right = 0;
    // The right end has to fit both the unsigned sum and the signed 64-bit field it is stored in;
    // otherwise the comparisons with a line would be meaningless.
    if (__builtin_add_overflow(pl.width, kerf, &wk) || __builtin_add_overflow(x, wk, &right) ||
        right > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    PrefixRecord r;
    r.record.bin = 0;
    r.record.item_type = static_cast<std::int32_t>(*j);
    r.record.x = static_cast<std::int64_t>(x);
    r.record.y = static_cast<std::int64_t>(y);
    // The native flag is relative to the orientation the type is stored in. A rotated part of a
    // type stored turned gives 0, and an unrotated part of that type gives 1.
    r.record.rotated = pl.rotated != stored_turned(p, it->second) ? 1 : 0;
    r.right = static_cast<std::int64_t>(right);
    recs.push_back(r);
  }
  // Left edges of parts are the candidate lines. An edge at 0 is left out because nothing can lie
  // to the left of it.
  std::vector<std::int64_t> lines;
  for (const auto& r : recs)
    if (r.record.x >= 1) lines.push_back(r.record.x);
  std::sort(lines.begin(), lines.end());
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  // Going from right to left makes the first clean line the one that keeps the largest prefix and
  // frees the fewest parts.
  for (auto X = lines.rbegin(); X != lines.rend(); ++X) {
    // Both comparisons are strict, so a part that starts on the line or whose kerf ends exactly on
    // it does not block it.
    const bool clean = std::none_of(recs.begin(), recs.end(), [&](const PrefixRecord& r) {
      return r.record.x < *X && *X < r.right;
    });
    if (!clean) continue;
    std::vector<NativePlacement> prefix;
    for (const auto& r : recs)
      if (r.right <= *X) prefix.push_back(r.record);
    // A prefix holding every part would leave the search nothing to move, so the scan then goes on
    // to the next line on the left.
    if (prefix.size() < recs.size()) {
      // Nothing left of the line is no prefix at all: a search without fixed parts has nothing
      // to keep, so it is neither run nor charged.
      if (prefix.empty()) return std::nullopt;
      return prefix;
    }
  }
  return std::nullopt;
}

namespace {

// Identifies a fixed part by type position, place and orientation. The defaulted comparison makes
// it usable as a map key, and the bin is left out because callers accept bin 0 only.
struct FixedKey {
  std::int32_t item = 0;
  std::int64_t x = 0, y = 0;
  std::int32_t rotated = 0;
  auto operator<=>(const FixedKey&) const = default;
};

// Any nonzero rotation flag becomes 1, so records from the native side and records built here
// compare equal.
FixedKey fixed_key(const NativePlacement& r) { return {r.item_type, r.x, r.y, r.rotated != 0 ? 1 : 0}; }

// Tells whether every part has been handed out. The searches use it to refuse a pattern that
// leaves a part of the sheet unplaced.
bool pool_empty(const PlacementPool& pool) {
  return std::all_of(pool.begin(), pool.end(), [](const auto& v) { return v.empty(); });
}

// Candidate patterns in native order, then the search's own pattern.
template <class F>
void for_each_pattern(const KnapsackSearchOutcome& out, F&& f) {
  // The callback runs once per pattern, so a return inside it drops that pattern and the next one
  // is still tried.
  for (const auto& c : out.candidates) f(c);
  f(out.patterns);
}

}  // namespace

// Keeps the prefix in place and lets the native search move the other parts. The caller owns the
// session and must have opened it with items in native_order, and pool must hold the sheet's parts
// by type. The result is the best complete re-pack, which may be no better than state, so callers
// have to compare.
std::optional<RefinedSheetSearchState> fixed_prefix_sheet_search(RefinedSheetSearchProblem& p,
                                                                 const RefinedSheetSearchState& state,
                                                                 std::uint64_t sheet_index, NativeRectSession* session,
                                                                 std::span<const std::uint64_t> native_order,
                                                                 const PlacementPool& pool,
                                                                 std::optional<Instant> request_deadline) {
  if (!state.sheets || sheet_index >= state.sheets->sheets.size() || !state.prices) return std::nullopt;
  const SheetLayout& sheet = state.sheets->sheets[sheet_index];
  const std::size_t n = sheet.placements.size();
  auto prefix = sheet_fixed_prefix(p, sheet.placements, native_order);
  if (!prefix || prefix->empty()) return std::nullopt;
  const std::size_t f = prefix->size();
  // At most 8 parts may be free: with 12 parts on the sheet, a prefix of 3 leaves 9 and is
  // refused, while a prefix of 4 leaves 8 and is searched.
  if ((f >= n ? 0 : n - f) > 8) return std::nullopt;
  // The limits are drawn on only after the checks above, so a sheet without a usable prefix uses
  // up none of them.
  if (!p.prefix_limit.take()) return std::nullopt;
  if (!take_native_work(p, 2, 1)) return std::nullopt;
  p.add(SheetCounter::native_prefix_calls);
  const NativeSearchRequest req = repack_request(0, 0, 0, p.queue_size);
  if (!queue_in_range(req.queue_size)) {
    record_native_failure(p, "invalid fixed-prefix tree search request");
    return std::nullopt;
  }
  NativeSearchStats stats{};
  // The scope holds the address of request_deadline, so both must stay alive until the native call
  // returns.
  KnapsackStopScope scope{&p, &request_deadline};
  OwnedResult r(tpg_rect_fixed_prefix_search(session, &req, prefix->data(), f, &knapsack_stop_requested, &scope,
                                             &stats));
  if (!r) {
    record_native_failure(p, native_last_error_text());
    return std::nullopt;
  }
  KnapsackSearchOutcome out;
  out.stats = stats;
  // Patterns and candidates are copied into out before r.reset() gives the native result back;
  // nothing below may read from r.
  auto pats = copy_patterns(r.get());
  if (!pats) {
    record_native_failure(p, std::move(pats.error()));
    return std::nullopt;
  }
  out.patterns = std::move(*pats);
  auto cands = copy_native_candidates(r.get());
  if (!cands) {
    record_native_failure(p, std::move(cands.error()));
    return std::nullopt;
  }
  out.candidates = std::move(*cands);
  r.reset();
  p.add(SheetCounter::native_knapsack_calls);
  // A negative node count is raised to 0 first, since the cast would turn -1 into
  // 18446744073709551615 and ruin the counter.
  p.add(SheetCounter::native_knapsack_nodes, static_cast<std::uint64_t>(std::max<std::int64_t>(stats.nodes, 0)));
  p.add(SheetCounter::native_callback_candidates, out.candidates.size());

  // The placements the fixed records stand for, found by position and orientation.
  const auto* stock = single_stock(p);
  if (!stock) return std::nullopt;
  const std::uint64_t left = stock->margins.left, top = stock->margins.top;
  std::map<FixedKey, Placement> fixed;
  // Works on a copy of the pool. Once the loop has taken the fixed parts out, it holds just the
  // parts the search was free to move.
  PlacementPool free_pool = pool;
  for (const auto& rec : *prefix) {
    if (rec.item_type < 0 || static_cast<std::size_t>(rec.item_type) >= native_order.size()) return std::nullopt;
    const std::uint64_t t = native_order[static_cast<std::size_t>(rec.item_type)];
    if (t >= free_pool.size() || free_pool[t].empty()) return std::nullopt;
    auto& v = free_pool[t];
    // Looks up the original part behind a record with the same margin and orientation rules as
    // sheet_fixed_prefix. Testing pl.x >= left before subtracting keeps the unsigned difference
    // from wrapping.
    auto it = std::find_if(v.begin(), v.end(), [&](const Placement& pl) {
      return pl.x >= left && pl.x - left == static_cast<std::uint64_t>(rec.x) && pl.y >= top &&
             pl.y - top == static_cast<std::uint64_t>(rec.y) &&
             (pl.rotated != stored_turned(p, t)) == (rec.rotated != 0);
    });
    if (it == v.end()) return std::nullopt;
    fixed.insert_or_assign(fixed_key(rec), *it);
    // Removing the match keeps the part from being handed out a second time as a free one.
    v.erase(it);
  }

  std::optional<RefinedSheetSearchState> best;
  for_each_pattern(out, [&](const std::vector<NativePlacement>& pattern) {
    // Only a pattern that places all n parts can replace the sheet; a partial one would lose
    // parts.
    if (pattern.size() != n) return;
    // Both the fixed map and the free pool are used up while a pattern is decoded, so each pattern
    // starts from its own copies.
    auto map = fixed;
    PlacementPool work = free_pool;
    SheetLayout fresh = sheet;
    fresh.placements.clear();
    for (const auto& rec : pattern) {
      if (rec.bin != 0) return;
      // A record matching a fixed key gets its original Placement back. Erasing the key means a
      // second record with the same key is decoded as a free part instead.
      if (auto it = map.find(fixed_key(rec)); it != map.end()) {
        fresh.placements.push_back(std::move(it->second));
        map.erase(it);
        continue;
      }
      auto pl = placement_from_native(p, rec, native_order, work);
      if (!pl) return;
      fresh.placements.push_back(std::move(*pl));
    }
    // A fixed key left over means the pattern moved or dropped a part that had to stay, and a
    // filled pool means a free part was not placed. Either one rejects the pattern.
    if (!map.empty() || !pool_empty(work)) return;
    auto sheets = state.sheets->sheets;
    sheets[sheet_index] = std::move(fresh);
    // The whole layout is rebuilt and evaluated with the prices of the input state, so the results
    // can be compared with each other and with state.
    auto s = sheet_search_state_from_sheets(p, std::move(sheets), *state.prices);
    if (!s) return;
    s->program = state.program;
    if (!best || better(*s, *best)) best = std::move(*s);
  });
  if (!best) return std::nullopt;
  // Complete counts searches that gave at least one full, accepted re-pack; improved counts those
  // whose best also beats the input state.
  p.add(SheetCounter::native_prefix_complete);
  if (better(*best, state)) p.add(SheetCounter::native_prefix_improved);
  return best;
}

// ---- defected-bin and multi-bin searches -----------------------------------------------------

std::optional<std::vector<std::uint64_t>> select_defect_removals(const RefinedLayoutProblem& layout,
                                                                 const SheetLayout& sheet, std::uint64_t limit) {
  // Picks the parts to lift off a sheet, those nearest its largest reusable free rectangle first,
  // so that the re-pack works around the space worth enlarging. Returns indexes into
  // sheet.placements in ascending order.
  const auto& w = layout.waste_optimization;
  const auto m = nesting_core::compute_reusable_waste_metrics(layout.project, std::span<const SheetLayout>(&sheet, 1),
                                                              w.minimum_reusable_width, w.minimum_reusable_height);
  // Without a reusable rectangle there is nothing to measure distances from, so no selection is
  // made.
  if (!m.largest_reusable_rect_sheet_index) return std::nullopt;
  const std::uint64_t rx = m.largest_reusable_rect_x, ry = m.largest_reusable_rect_y;
  std::uint64_t rx2 = 0, ry2 = 0;
  if (__builtin_add_overflow(rx, m.largest_reusable_rect_width, &rx2) ||
      __builtin_add_overflow(ry, m.largest_reusable_rect_height, &ry2))
    return std::nullopt;
  struct RemovalKey {
    std::uint64_t distance, boundary, area, index;
  };
  // Length shared by two half-open intervals: 0 to 50 and 30 to 80 share 20, and intervals that
  // merely touch share 0.
  auto overlap = [](std::uint64_t a0, std::uint64_t a1, std::uint64_t b0, std::uint64_t b1) -> std::uint64_t {
    const std::uint64_t lo = std::max(a0, b0), hi = std::min(a1, b1);
    return hi > lo ? hi - lo : 0;
  };
  // Distance between two intervals on one axis: 0 to 100 against one starting at 103 gives 3.
  // Touching or overlapping intervals give 0.
  auto gap = [](std::uint64_t a0, std::uint64_t a1, std::uint64_t r0, std::uint64_t r1) -> std::uint64_t {
    if (r0 >= a1) return r0 - a1;
    if (a0 >= r1) return a0 - r1;
    return 0;
  };
  std::vector<RemovalKey> keys;
  keys.reserve(sheet.placements.size());
  for (std::size_t i = 0; i < sheet.placements.size(); ++i) {
    const auto& pl = sheet.placements[i];
    const std::uint64_t x2 = sat_add(pl.x, pl.width), y2 = sat_add(pl.y, pl.height);
    std::uint64_t boundary = 0;
    // The shared edge length counts only when the edges meet exactly; a part 3 units away gets
    // boundary 0. Left and right contact is tested before top and bottom.
    if (rx2 == pl.x || rx == x2) {
      boundary = overlap(pl.y, y2, ry, ry2);
    } else if (ry2 == pl.y || ry == y2) {
      boundary = overlap(pl.x, x2, rx, rx2);
    }
    // The distance is the sum of the gaps on both axes, so a part 3 away across and 4 away down
    // ranks at 7. Saturating sums and products keep huge sizes from wrapping to small keys.
    keys.push_back({sat_add(gap(pl.x, x2, rx, rx2), gap(pl.y, y2, ry, ry2)), boundary, sat_mul(pl.width, pl.height), i});
  }
  if (keys.size() != 1)
    sort_small(keys, [](const RemovalKey& a, const RemovalKey& b) {
      // Swapping a and b in the two middle places reverses their order: nearest first, then
      // longest contact, then largest area, and finally the lower index, which makes the order
      // unambiguous.
      return std::tuple(a.distance, b.boundary, b.area, a.index) < std::tuple(b.distance, a.boundary, a.area, b.index);
    });
  const std::uint64_t n = near_free_rect_selection_count(sheet.placements.size(), limit);
  std::vector<std::uint64_t> out;
  for (std::uint64_t i = 0; i < n; ++i) out.push_back(keys[i].index);
  // split_sheet looks indexes up with a binary search, so they must leave here in ascending order
  // and not in rank order.
  std::sort(out.begin(), out.end());
  return out;
}

// Returns true to the first caller for a combination of sheet patterns and number, and false to
// later ones. Keys come from the placements and not the sheet index, so the same pattern at
// another index counts as already tried. The order of indexes is part of the key.
bool claim_sheet_search_key(RefinedSheetSearchProblem& p, std::span<const SheetLayout> sheets,
                            std::span<const std::uint64_t> indexes, std::uint64_t number) {
  std::vector<std::uint64_t> keys;
  keys.reserve(indexes.size());
  for (auto i : indexes) {
    if (i >= sheets.size()) return false;
    keys.push_back(sheet_search_pattern_key(sheets[i].placements));
  }
  std::lock_guard lock(p.tried_sheet_mutex);
  // Lookup and insertion are one step under the lock, so two threads cannot both claim the same
  // subproblem.
  if (!p.tried_sheet_keys.emplace(std::move(keys), number).second) {
    p.add(SheetCounter::native_duplicate_subproblems_skipped);
    return false;
  }
  return true;
}

bool kept_placements_present(std::span<const Placement> kept, std::span<const SheetLayout> sheets,
                             std::uint64_t sheet_index) {
  // With nothing kept there is nothing to verify, so even an index out of range passes. Otherwise
  // each kept part must be found by full equality on that very sheet.
  if (kept.empty()) return true;
  if (sheet_index >= sheets.size() || sheets[sheet_index].placements.empty()) return false;
  const auto& have = sheets[sheet_index].placements;
  return std::all_of(kept.begin(), kept.end(),
                     [&](const Placement& k) { return std::find(have.begin(), have.end(), k) != have.end(); });
}

std::expected<OwnedSession, NativeError> open_defected_bin_session(std::int64_t bw, std::int64_t bh,
                                                                   std::span<const NativeKnapsackItem> items,
                                                                   std::span<const NativeDefect> defects) {
  if (auto c = check_knapsack_instance(bw, bh, items); !c) return std::unexpected(std::move(c.error()));
  // This session exists to pack around parts that stay, so an empty defect list is an error and
  // not a plain search.
  if (defects.empty()) return std::unexpected("defected native search requires preserved geometry");
  OwnedSession s(tpg_rect_new_defected_session(bw, bh, items.data(), items.size(), defects.data(), defects.size()));
  // A null session is turned into an error carrying the native message, so a caller that gets a
  // value holds a usable session.
  if (!s) return std::unexpected(native_last_error_text());
  return s;
}

std::expected<OwnedSession, NativeError> open_multi_bin_session(std::int64_t bw, std::int64_t bh, std::int32_t bins,
                                                                std::span<const NativeKnapsackItem> items,
                                                                std::span<const NativeBinDefect> defects) {
  if (auto c = check_knapsack_instance(bw, bh, items); !c) return std::unexpected(std::move(c.error()));
  const bool bad_defect = std::any_of(defects.begin(), defects.end(), [&](const NativeBinDefect& d) {
    // The unsigned comparison catches negative bins as well: -1 becomes 4294967295, which is not
    // below bins. A negative bins is caught by the bins < 2 test.
    return static_cast<std::uint32_t>(d.bin) >= static_cast<std::uint32_t>(bins);
  });
  if (bins < 2 || defects.empty() || bad_defect)
    return std::unexpected("defected-bin search requires valid bins and preserved geometry");
  OwnedSession s(
      tpg_rect_new_multi_bin_session(bw, bh, bins, items.data(), items.size(), defects.data(), defects.size()));
  if (!s) return std::unexpected(native_last_error_text());
  return s;
}

namespace {

// The parts of the listed sheets split into removed (pooled by part type) and kept (as defects
// of their bin and as a kept list per sheet).
struct DefectSplit {
  // The caller sizes pool to the number of part types before the first split_sheet call. kept
  // gains one list per call, so kept[j] belongs to bin j when sheets are split in bin order.
  PlacementPool pool;
  std::vector<std::vector<Placement>> kept;
  std::vector<NativeBinDefect> defects;
  std::uint64_t removed = 0;
};

// Sorts one sheet's parts into out; removal must be ascending. A false return can leave out partly
// filled, so the caller has to abandon the whole split.
bool split_sheet(const RefinedSheetSearchProblem& p, const SheetLayout& sheet, std::span<const std::uint64_t> removal,
                 std::int32_t bin, DefectSplit& out) {
  const auto* stock = single_stock(p);
  if (!stock || p.part_type_index.empty()) return false;
  const std::uint64_t kerf = p.layout_problem.project.kerf;
  std::vector<Placement> kept;
  for (std::size_t i = 0; i < sheet.placements.size(); ++i) {
    const auto& pl = sheet.placements[i];
    auto it = p.part_type_index.find(pl.part_type_id);
    if (it == p.part_type_index.end() || it->second >= out.pool.size()) return false;
    if (std::binary_search(removal.begin(), removal.end(), i)) {
      out.pool[it->second].push_back(pl);
      ++out.removed;
      continue;
    }
    if (pl.x < stock->margins.left || pl.y < stock->margins.top) return false;
    constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const std::uint64_t x = pl.x - stock->margins.left, y = pl.y - stock->margins.top;
    std::uint64_t w = 0, h = 0;
    // The kept part blocks its own size plus one kerf to the right and below, so width 100 with
    // kerf 3 blocks 103. This leaves room for the cut before the next part.
    if (__builtin_add_overflow(pl.width, kerf, &w) || __builtin_add_overflow(pl.height, kerf, &h) || w > kMax ||
        h > kMax || x > kMax || y > kMax)
      return false;
    out.defects.push_back({bin, 0, static_cast<std::int64_t>(x), static_cast<std::int64_t>(y),
                           static_cast<std::int64_t>(w), static_cast<std::int64_t>(h)});
    kept.push_back(pl);
  }
  // The list is added even when it is empty; otherwise later sheets would shift against their bin
  // numbers.
  out.kept.push_back(std::move(kept));
  return true;
}

// Native items of the removed parts: present types ascending, priced by the state.
void removal_items(const RefinedSheetSearchProblem& p, const PlacementPool& pool, const PriceList& prices,
                   std::vector<std::uint64_t>& order, std::vector<NativeKnapsackItem>& items) {
  // order and items grow together, so native item i stands for part type order[i]. Pool sizes 0,
  // 2, 1 give order 1, 2 with 2 and 1 copies.
  for (std::size_t t = 0; t < pool.size(); ++t) {
    if (pool[t].empty()) continue;
    order.push_back(t);
    const auto& it = p.items[t];
    // A type past the end of the price list is offered at price 0.0 instead of being left out,
    // since its parts must still be placed.
    items.push_back({it.width, it.height, static_cast<std::int32_t>(pool[t].size()), it.oriented,
                     t < prices.size() ? prices[t] : 0.0});
  }
}

// The tree search of a defected session (freed here), counted; a failure is recorded.
std::optional<KnapsackSearchOutcome> defected_tree_search(RefinedSheetSearchProblem& p, OwnedSession session,
                                                          std::int32_t direction,
                                                          std::optional<Instant> request_deadline) {
  auto out = run_knapsack_tree_search_on_session(session.get(), repack_request(0, direction, 0, p.queue_size),
                                                 request_deadline, p);
  // The session is freed before the result is examined, so the failure path releases it too.
  session.reset();
  if (!out) {
    record_native_failure(p, std::move(out.error()));
    return std::nullopt;
  }
  p.add(SheetCounter::native_knapsack_calls);
  p.add(SheetCounter::native_knapsack_nodes, static_cast<std::uint64_t>(std::max<std::int64_t>(out->stats.nodes, 0)));
  p.add(SheetCounter::native_callback_candidates, out->candidates.size());
  return std::move(*out);
}

}  // namespace

// Lifts a few parts off one sheet, treats the others as obstacles and searches for new places for
// the lifted ones. The best complete result is returned even if it does not beat state; the caller
// decides.
std::optional<RefinedSheetSearchState> defected_bin_sheet_search(RefinedSheetSearchProblem& p,
                                                                 const RefinedSheetSearchState& state,
                                                                 std::uint64_t sheet_index,
                                                                 std::uint64_t removal_limit,
                                                                 std::optional<Instant> request_deadline,
                                                                 std::uint8_t work_pool) {
  if (!state.sheets || !state.prices || sheet_index >= state.sheets->sheets.size()) return std::nullopt;
  const auto& sheets = state.sheets->sheets;
  const SheetLayout& sheet = sheets[sheet_index];
  // One part has to stay as an obstacle while another moves, so fewer than two parts cannot be
  // searched.
  if (sheet.placements.size() < 2 || sheet_search_stop_requested(p)) return std::nullopt;
  auto removal = select_defect_removals(p.layout_problem, sheet, std::min<std::uint64_t>(removal_limit, 8));
  if (!removal) return std::nullopt;
  const std::uint64_t r = removal->size();
  const std::uint64_t idx[] = {sheet_index};
  // The claim comes before the limit, so a repeat of the same pattern and removal count uses up no
  // obstacle search.
  if (!claim_sheet_search_key(p, sheets, idx, r)) return std::nullopt;
  if (!p.obstacle_limit.take()) return std::nullopt;
  DefectSplit split;
  split.pool.resize(p.items.size());
  if (!split_sheet(p, sheet, *removal, 0, split)) return std::nullopt;
  std::vector<NativeDefect> defects;
  // The one-bin session takes defects without a bin number, so the bin recorded by split_sheet,
  // here 0, is dropped.
  for (const auto& d : split.defects) defects.push_back({d.x, d.y, d.width, d.height});
  std::vector<std::uint64_t> order;
  std::vector<NativeKnapsackItem> items;
  removal_items(p, split.pool, *state.prices, order, items);
  auto session = open_defected_bin_session(p.bin_width, p.bin_height, items, defects);
  if (!session) {
    record_native_failure(p, std::move(session.error()));
    return std::nullopt;
  }
  // Work is taken after the session has opened, so a refused instance does not use any up.
  if (!take_native_work(p, work_pool, 1)) return std::nullopt;
  p.add(SheetCounter::native_obstacle_calls);
  if (work_pool == 3) p.add(SheetCounter::native_repair_attempts);
  auto out = defected_tree_search(p, std::move(*session), 0, request_deadline);
  if (!out) return std::nullopt;

  const auto& kept = split.kept.front();
  std::optional<RefinedSheetSearchState> best;
  for_each_pattern(*out, [&](const std::vector<NativePlacement>& pattern) {
    // The pattern lists only lifted parts, so a complete one has r records and not the sheet's
    // full part count.
    if (pattern.size() != r) return;
    PlacementPool work = split.pool;
    SheetLayout fresh = sheet;
    // The kept parts go back as they were, and the decoded ones are appended to them.
    fresh.placements = kept;
    for (const auto& rec : pattern) {
      if (rec.bin != 0) return;
      auto pl = placement_from_native(p, rec, order, work);
      if (!pl) return;
      fresh.placements.push_back(std::move(*pl));
    }
    if (!pool_empty(work)) return;
    auto list = sheets;
    list[sheet_index] = std::move(fresh);
    auto s = sheet_search_state_from_sheets(p, std::move(list), *state.prices);
    if (!s) return;
    s->program = state.program;
    // Checks the rebuilt layout, not the one passed in: a result in which a kept part is no longer
    // on this sheet unchanged is dropped.
    if (!kept_placements_present(kept, s->sheets->sheets, sheet_index)) return;
    if (!best || better(*s, *best)) best = std::move(*s);
  });
  if (!best) return std::nullopt;
  p.add(SheetCounter::native_obstacle_complete);
  if (better(*best, state)) p.add(SheetCounter::native_obstacle_improved);
  return best;
}

// Does the same across several sheets at once, so a lifted part may move to another listed sheet.
// Bin j is the sheet listed[j] throughout, both for obstacles and for the records that come back.
std::optional<RefinedSheetSearchState> multi_bin_defected_search(RefinedSheetSearchProblem& p,
                                                                 const RefinedSheetSearchState& state,
                                                                 std::span<const std::uint64_t> listed,
                                                                 std::uint64_t removal_budget,
                                                                 std::optional<Instant> request_deadline,
                                                                 std::uint8_t work_pool) {
  const std::uint64_t k = listed.size();
  if (k < 2 || !state.sheets || !state.prices || sheet_search_stop_requested(p)) return std::nullopt;
  const auto& sheets = state.sheets->sheets;
  for (auto i : listed)
    if (i >= sheets.size()) return std::nullopt;
  if (k > 2147483647u) return std::nullopt;
  const std::uint64_t m = std::max(k, removal_budget);
  // The budget is at least one part per sheet and is divided rounding up: budget 5 over 2 sheets
  // allows 3 each, and budget 2 over 3 sheets is raised to 3 and allows 1 each.
  const std::uint64_t per_sheet = std::max<std::uint64_t>(m / k + (m % k != 0 ? 1 : 0), 1);
  DefectSplit split;
  split.pool.resize(p.items.size());
  for (std::size_t j = 0; j < listed.size(); ++j) {
    const SheetLayout& sheet = sheets[listed[j]];
    std::vector<std::uint64_t> removal;
    // A sheet with a single part skips the selection, so its part stays as an obstacle and the
    // sheet only offers room.
    if (sheet.placements.size() != 1) {
      auto sel = select_defect_removals(p.layout_problem, sheet, per_sheet);
      if (!sel) return std::nullopt;
      removal = std::move(*sel);
    }
    if (!split_sheet(p, sheet, removal, static_cast<std::int32_t>(j), split)) return std::nullopt;
  }
  const std::uint64_t r = split.removed;
  // Rounding up can lift more parts than the budget, for example up to 9 for budget 7 over 3
  // sheets, so the real total is checked against 8 here.
  if (r < 1 || r > 8 || split.defects.empty()) return std::nullopt;
  if (!claim_sheet_search_key(p, sheets, listed, per_sheet)) return std::nullopt;
  if (!p.obstacle_multi_limit.take()) return std::nullopt;
  std::vector<std::uint64_t> order;
  std::vector<NativeKnapsackItem> items;
  removal_items(p, split.pool, *state.prices, order, items);
  auto session = open_multi_bin_session(p.bin_width, p.bin_height, static_cast<std::int32_t>(k), items, split.defects);
  if (!session) {
    record_native_failure(p, std::move(session.error()));
    return std::nullopt;
  }
  if (!take_native_work(p, work_pool, 1)) return std::nullopt;
  p.add(SheetCounter::native_obstacle_multi_calls);
  p.add(SheetCounter::native_repair_attempts);
  auto out = defected_tree_search(p, std::move(*session), 2, request_deadline);
  if (!out) return std::nullopt;

  // Marks the sheets to be replaced, so that the rebuilt list can leave out their old versions.
  std::vector<bool> is_listed(sheets.size(), false);
  for (auto i : listed) is_listed[i] = true;
  std::optional<RefinedSheetSearchState> best;
  for_each_pattern(*out, [&](const std::vector<NativePlacement>& pattern) {
    if (pattern.size() != r) return;
    PlacementPool work = split.pool;
    std::vector<SheetLayout> fresh;
    fresh.reserve(k);
    for (std::size_t j = 0; j < k; ++j) {
      // Each new sheet starts as a copy of the old one to retain its other fields; just the
      // placements are replaced.
      fresh.push_back(sheets[listed[j]]);
      fresh.back().placements = split.kept[j];
    }
    for (const auto& rec : pattern) {
      // The bin is used as an index into fresh below, so a negative or too large one rejects the
      // pattern.
      if (rec.bin < 0 || static_cast<std::uint64_t>(rec.bin) >= k) return;
      auto pl = placement_from_native(p, rec, order, work);
      if (!pl) return;
      fresh[static_cast<std::size_t>(rec.bin)].placements.push_back(std::move(*pl));
    }
    if (!pool_empty(work)) return;
    std::vector<SheetLayout> list;
    // Untouched sheets come first in their old order, then the re-packed ones. With sheets 0 to 3
    // and 1 and 3 listed, the list holds 0, 2, 1, 3. A re-packed sheet left without parts is
    // dropped, which is how a sheet is saved.
    for (std::size_t i = 0; i < sheets.size(); ++i)
      if (!is_listed[i]) list.push_back(sheets[i]);
    for (auto& s : fresh)
      if (!s.placements.empty()) list.push_back(std::move(s));
    auto s = sheet_search_state_from_sheets(p, std::move(list), *state.prices);
    if (!s) return;
    s->program = state.program;
    // Sheet positions have shifted by now, so the kept parts are checked against the whole layout
    // and not at a fixed index.
    for (const auto& kept : split.kept)
      if (placement_missing_from_layout(s->sheets->sheets, kept)) return;
    if (!best || better(*s, *best)) best = std::move(*s);
  });
  if (!best) return std::nullopt;
  p.add(SheetCounter::native_obstacle_multi_complete);
  p.add(SheetCounter::native_repair_complete);
  if (better(*best, state)) {
    p.add(SheetCounter::native_obstacle_multi_improved);
    p.add(SheetCounter::native_repair_improved);
  }
  return best;
}

// ---- one sheet replaced by a stored pattern --------------------------------------------------

std::optional<RefinedSheetSearchState> state_with_cached_sheet(RefinedSheetSearchProblem& p, const PlacementPool& pools,
                                                               const SheetLayout& chosen, std::uint64_t position,
                                                               const RefinedSheetSearchState& state,
                                                               std::span<const Placement> stored) {
  // Applies the geometry of a stored pattern to the parts this sheet really holds. The stored
  // parts serve only as a template of type, place, size and orientation.
  if (!state.sheets || !state.prices) return std::nullopt;
  PlacementPool work = pools;
  SheetLayout fresh = chosen;
  fresh.placements.clear();
  for (const auto& sp : stored) {
    auto it = p.part_type_index.find(sp.part_type_id);
    if (it == p.part_type_index.end() || it->second >= work.size() || work[it->second].empty()) return std::nullopt;
    // Any part of the same type will do, so the last one is taken. It keeps its remaining fields
    // and receives the stored position, size and rotation.
    Placement pl = std::move(work[it->second].back());
    work[it->second].pop_back();
    pl.x = sp.x;
    pl.y = sp.y;
    pl.width = sp.width;
    pl.height = sp.height;
    pl.rotated = sp.rotated;
    fresh.placements.push_back(std::move(pl));
  }
  // The stored pattern must use up the sheet's parts exactly; a missing part already returned
  // above, and a surplus one ends here.
  if (!pool_empty(work)) return std::nullopt;
  auto sheets = state.sheets->sheets;
  if (position < sheets.size()) sheets[position] = std::move(fresh);
  auto s = sheet_search_state_from_sheets(p, std::move(sheets), *state.prices);
  if (!s) return std::nullopt;
  s->program = state.program;
  // The input state is returned when the rebuilt one is not better, so a value does not by itself
  // mean an improvement.
  if (better(*s, state)) return s;
  return state;
}

}  // namespace nesting_refined
