// File: nesting_refined/src/sheet_search_operators.cpp
//
// The operators of the sheet search: transplants of a partner's sheet pattern (relink and
// recombination), the re-solves of the worst sheets (Local and Exact calls), the sheet actions
// that the guided steps and the expansion run, and their learning keys.
#include <algorithm>
#include <cstring>
#include <map>

#include "nesting_refined/sheet_search.hpp"
#include "nesting_refined/state.hpp"
#include "sheet_search_internal.hpp"

namespace nesting_refined {

using nesting_core::Placement;
using nesting_core::SheetLayout;
using namespace sheet_detail;

namespace {

constexpr OperatorKey adapter(std::uint16_t id) { return OperatorKey::of(OperatorFamilyTag::Adapter, id); }
constexpr OperatorKey kRelinkKey = adapter(223);

// Same sheets: the same count and, sheet by sheet, the same stock and placements.
bool same_sheets(const RefinedSheetSearchState& a, const RefinedSheetSearchState& b) {
  // Two states that both lack a sheet list count as the same; one with a list and one without do
  // not.
  if (!a.sheets || !b.sheets) return a.sheets == b.sheets;
  const auto& x = a.sheets->sheets;
  const auto& y = b.sheets->sheets;
  if (x.size() != y.size()) return false;
  // The comparison goes by position: the same sheets in another order count as different, and so
  // does a sheet whose parts sit in another order in its list.
  for (std::size_t i = 0; i < x.size(); ++i)
    if (x[i].stock_type_id != y[i].stock_type_id || x[i].source_remnant_id != y[i].source_remnant_id ||
        x[i].placements != y[i].placements)
      return false;
  return true;
}

std::size_t sheet_count(const RefinedSheetSearchState& s) { return s.sheets ? s.sheets->sheets.size() : 0; }

// 0 better, 1 equal, 2 worse than `current`.
std::uint8_t outcome_class(const RefinedSheetSearchState& result, const RefinedSheetSearchState& current) {
  if (better(result, current)) return 0;
  if (better(current, result)) return 2;
  return 1;
}

// The bounds are exclusive at the top. With middle_bound 17, a breadth of 4 gives small, 5 and 16
// give middle, and 17 gives large.
std::uint64_t breadth_choice(std::uint64_t breadth, std::uint64_t small, std::uint64_t middle, std::uint64_t large,
                             std::uint64_t middle_bound) {
  if (breadth < 5) return small;
  if (breadth < middle_bound) return middle;
  return large;
}

}  // namespace

// ---- transplants ----------------------------------------------------------------------------

std::optional<RefinedSheetSearchState> transplant_sheet_pattern(RefinedSheetSearchProblem& p,
                                                                const RefinedSheetSearchState& target,
                                                                const SheetLayout& donor,
                                                                const std::unordered_set<std::uint64_t>& protected_keys) {
  // The donor sheet is placed into the target under the target's own part instance ids. Some
  // target sheets are removed to supply those ids, the donor copy and the other sheets are kept,
  // and native_sheet_fill completes the layout. Up to two choices of removed sheets are tried and
  // the better result is returned.
  if (donor.placements.empty() || !target.sheets) return std::nullopt;
  const auto& sheets = target.sheets->sheets;
  // The donor's part types in text order, the copies of each still to cover, and each target
  // sheet's copies of each, counted once for every round of the cover.
  std::map<std::string, std::size_t> type_index;
  // The first pass only collects the distinct types; the numbers follow once the map is complete,
  // so they follow text order and not donor order. A donor with parts B, A, B gives A index 0 and
  // B index 1, and need becomes {1, 2}.
  for (const auto& pl : donor.placements) type_index.emplace(pl.part_type_id, 0);
  std::size_t types = 0;
  for (auto& [type, index] : type_index) index = types++;
  std::vector<std::uint64_t> need(types, 0);
  for (const auto& pl : donor.placements) ++need[type_index.find(pl.part_type_id)->second];

  // The fewest target sheets that together hold the donor's part types, greedily.
  std::vector<bool> in_cover(sheets.size(), false);
  std::vector<bool> blocked(sheets.size(), false);
  const auto target_keys = result_pattern_keys(target.sheets);
  if (!protected_keys.empty())
    for (std::size_t i = 0; i < sheets.size(); ++i) blocked[i] = protected_keys.contains(target_keys->by_sheet[i]);
  // One flat table, a row of `types` counters per target sheet. Rows of blocked sheets stay zero,
  // and the cover loop skips those sheets as well.
  std::vector<std::uint64_t> have(sheets.size() * types, 0);
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    if (blocked[i]) continue;
    for (const auto& pl : sheets[i].placements)
      if (auto it = type_index.find(pl.part_type_id); it != type_index.end()) ++have[i * types + it->second];
  }
  std::vector<std::uint64_t> cover;
  auto needs_left = [&] { return std::any_of(need.begin(), need.end(), [](std::uint64_t n) { return n > 0; }); };
  // Each round takes the sheet that covers most of what is still needed; ties go to the sheet with
  // fewer placements, then to the lower index. With need {2, 1} and sheets holding {1, 0}, {2, 0}
  // and {0, 1}, the overlaps are 1, 2, 1, so sheet 1 goes first and sheet 2 follows. A winner has
  // a positive overlap, so need shrinks every round and the loop ends.
  while (needs_left()) {
    std::optional<std::size_t> winner;
    std::uint64_t best_overlap = 0;
    for (std::size_t i = 0; i < sheets.size(); ++i) {
      if (in_cover[i] || blocked[i]) continue;
      std::uint64_t overlap = 0;
      for (std::size_t k = 0; k < types; ++k) overlap += std::min(need[k], have[i * types + k]);
      if (overlap == 0) continue;
      if (!winner || overlap > best_overlap ||
          (overlap == best_overlap && sheets[i].placements.size() < sheets[*winner].placements.size())) {
        winner = i;
        best_overlap = overlap;
      }
    }
    // The unprotected sheets together hold too few copies of some donor type, so the pattern
    // cannot be built from the target's parts.
    if (!winner) return std::nullopt;
    in_cover[*winner] = true;
    cover.push_back(*winner);
    for (std::size_t k = 0; k < types; ++k) need[k] -= std::min(need[k], have[*winner * types + k]);
  }
  // Sheets were added in the order they won. Ascending order is needed for the comparison with
  // `holders` and for the binary search that picks the kept sheets.
  std::sort(cover.begin(), cover.end());

  // The unprotected sheets that hold one of the donor's own part instances.
  std::unordered_set<std::string> donor_ids;
  for (const auto& pl : donor.placements) donor_ids.insert(pl.part_instance_id);
  std::vector<std::uint64_t> holders;
  std::uint64_t cursor = 0;
  while (auto at = next_untried_sheet(sheets, cursor, protected_keys, donor_ids, &target_keys->by_sheet))
    holders.push_back(*at);

  std::vector<std::vector<std::uint64_t>> variants{cover};
  // A second variant is only worth a fill when it removes other sheets than the cover does.
  if (!holders.empty() && holders != cover) variants.push_back(std::move(holders));

  std::optional<RefinedSheetSearchState> best;
  std::uint64_t kept_length = 0;
  for (const auto& variant : variants) {
    // The removed sheets' part instances, handed to the donor copy smallest id first.
    std::map<std::string, std::vector<std::string>> ids;
    for (auto i : variant)
      for (const auto& pl : sheets[i].placements) ids[pl.part_type_id].push_back(pl.part_instance_id);
    // Descending order lets pop_back hand out the smallest id cheaply. The order is that of text,
    // so "p10" is handed out before "p2".
    for (auto& [type, list] : ids) std::sort(list.begin(), list.end(), std::greater<>{});
    SheetLayout copy = donor;
    bool ok = true;
    // The copy keeps the donor's geometry but takes its instance ids from the removed sheets, so
    // no id is also on a kept sheet. The cover always has enough copies of each type, because its
    // loop ran until need was zero; the holders may run short, and that variant is then dropped.
    for (auto& pl : copy.placements) {
      auto it = ids.find(pl.part_type_id);
      if (it == ids.end() || it->second.empty()) {
        ok = false;
        break;
      }
      pl.part_instance_id = std::move(it->second.back());
      it->second.pop_back();
    }
    if (!ok) continue;
    // The donor copy comes first, then the untouched target sheets in their old order. With five
    // sheets and variant {1, 3} the list is copy, 0, 2, 4, which makes a length of 4. Ids of the
    // removed sheets that the copy did not use are on none of these sheets and are left to the
    // fill.
    std::vector<SheetLayout> kept{std::move(copy)};
    for (std::size_t i = 0; i < sheets.size(); ++i)
      if (!std::binary_search(variant.begin(), variant.end(), i)) kept.push_back(sheets[i]);
    // The size has to be read here, since `kept` is moved into the request below.
    const std::uint64_t length = kept.size();
    SheetFillRequest rq;
    rq.removed = variant;
    rq.kept_sheets = std::move(kept);
    rq.strategy = SourceKind::WideSequentialKnapsack;
    rq.source_allowed = true;
    rq.deadline = p.deadline;
    rq.extra_sheet = true;
    rq.repair = true;
    auto s = native_sheet_fill(p, target, rq);
    if (!s) continue;
    // On a tie the earlier variant stays, so the cover wins over the holders.
    if (!best || better(*s, *best)) {
      best = std::move(*s);
      kept_length = length;
    }
  }
  if (!best) return std::nullopt;
  // The counters describe only the returned variant. The result is returned even when it is not
  // better than the target, so callers must compare it themselves if that matters.
  p.add(SheetCounter::preserved_sheets, kept_length);
  if (better(*best, target)) p.add(SheetCounter::native_recombination_improved);
  return best;
}

namespace {

bool partner_gates_open(const RefinedSheetSearchProblem& p, const SheetPartnerCall& call) {
  return call.quota != 0 && p.sheet_operators_enabled && pool_value(p, 3) != 0;
}

// Relink and recombination candidates share one operator key; the family tag passed in is what
// tells them apart, Kick for relink and Random for recombination.
SheetCandidate partner_candidate(RefinedSheetSearchState s, OperatorFamilyTag family, std::uint64_t step) {
  SheetCandidate c;
  c.state = std::move(s);
  c.key = kRelinkKey;
  c.family_key = OperatorKey::of(family);
  c.step = step;
  return c;
}

}  // namespace

// Moves `current` towards the partner one sheet at a time. Each transplant starts from the result
// of the one before, and every intermediate state becomes a candidate. Patterns already matched
// are protected so that a later step does not take them apart again.
bool sheet_relink_operator(RefinedSheetSearchProblem& p, const RefinedSheetSearchState& current,
                           const RefinedSheetSearchState& partner, const SheetPartnerCall& call,
                           std::vector<SheetCandidate>& out) {
  if (!partner_gates_open(p, call) || !partner.sheets) return true;
  RefinedSheetSearchState working = current;
  std::unordered_set<std::uint64_t> protected_keys;
  std::map<std::uint64_t, std::uint64_t> seen;
  // The quota counts candidates added by this call only: with 3 entries already in `out` and a
  // quota of 2, the loop stops at 5.
  const std::uint64_t limit = sat_add(out.size(), call.quota);
  std::uint64_t made = 0;
  const auto partner_keys = result_pattern_keys(partner.sheets);
  for (std::size_t k = 0; k < partner.sheets->sheets.size(); ++k) {
    const auto& sheet = partner.sheets->sheets[k];
    if (fill_stop(p)) break;
    if (made >= call.step || out.size() >= limit) break;
    const std::uint64_t m = partner_keys->by_sheet[k];
    // L is how often the partner has shown this pattern so far, j how often the working state
    // holds it. If the partner has it twice and the working state once, the first occurrence (L 1,
    // j 1) is only protected, while the second (L 2, j 1) needs a transplant.
    const std::uint64_t L = ++seen[m];
    std::uint64_t j = 0;
    // The keys are read anew for each partner sheet because a successful transplant replaces the
    // working state.
    if (const auto keys = result_pattern_keys(working.sheets))
      j = static_cast<std::uint64_t>(std::count(keys->by_sheet.begin(), keys->by_sheet.end(), m));
    if (j >= L) {
      protected_keys.insert(m);
      continue;
    }
    auto s = transplant_sheet_pattern(p, working, sheet, protected_keys);
    if (!s) continue;
    p.add(SheetCounter::native_relink_steps);
    if (better(*s, working)) p.add(SheetCounter::native_relink_improved);
    // The step is taken even when the result is worse, since the aim is to approach the partner.
    // The copy must be made before `s` is moved into the candidate.
    working = *s;
    protected_keys.insert(m);
    out.push_back(partner_candidate(std::move(*s), OperatorFamilyTag::Kick, call.step));
    ++made;
  }
  return true;
}

// Unlike the relink, each transplant here starts from the unchanged `current`, so the candidates
// are independent of each other and no pattern is protected. Partner sheets whose pattern
// `current` already has are passed over, and the rest are tried by falling placed area.
bool sheet_recombination_operator(RefinedSheetSearchProblem& p, const RefinedSheetSearchState& current,
                                  const RefinedSheetSearchState& partner, const SheetPartnerCall& call,
                                  std::vector<SheetCandidate>& out) {
  if (!partner_gates_open(p, call) || !partner.sheets) return true;
  std::unordered_set<std::uint64_t> have;
  if (const auto keys = result_pattern_keys(current.sheets)) have.insert(keys->by_sheet.begin(), keys->by_sheet.end());
  std::vector<std::pair<std::uint64_t, const SheetLayout*>> listed;
  const auto partner_keys = result_pattern_keys(partner.sheets);
  const auto& partner_sheets = partner.sheets->sheets;
  for (std::size_t i = 0; i < partner_sheets.size(); ++i) {
    const auto& s = partner_sheets[i];
    if (sheet_count(current) != 0 && have.contains(partner_keys->by_sheet[i])) continue;
    // The list points into the partner's own sheets instead of copying the layouts, so the
    // partner's sheet list must stay unchanged until the loop below is done.
    listed.emplace_back(sheet_placed_area(s), &s);
  }
  // A stable sort keeps sheets of equal area in the partner's order, which makes the choice under
  // a small quota repeatable.
  std::stable_sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::uint64_t attempts = call.quota;
  const std::unordered_set<std::uint64_t> none;
  for (const auto& [area, sheet] : listed) {
    if (attempts == 0) break;
    // The quota is spent per attempt, so a transplant that yields nothing uses it up too.
    --attempts;
    if (auto s = transplant_sheet_pattern(p, current, *sheet, none))
      out.push_back(partner_candidate(std::move(*s), OperatorFamilyTag::Random, call.step));
  }
  return true;
}

// ---- keys -----------------------------------------------------------------------------------

std::uint64_t sheet_action_key(OperatorKey key, SourceKind kind, bool program, std::uint64_t plan_value,
                               std::uint64_t sheet_count) {
  SipHash13 h(0, 0);
  h.write_u64(key.family);
  if (key.is_adapter()) {
    // The id is split into bytes by hand, low byte first, so the hash does not depend on the byte
    // order of the machine.
    const std::uint8_t id[2] = {static_cast<std::uint8_t>(key.adapter_id & 0xFF),
                                static_cast<std::uint8_t>(key.adapter_id >> 8)};
    h.write(id, 2);
  }
  h.write_u64(static_cast<std::uint64_t>(kind));
  h.write_u8(program ? 1 : 0);
  h.write_u64(plan_value);
  // Counts from 4 upwards share one key, so what is learnt for 4 sheets also applies to 7, while
  // 1, 2 and 3 remain separate.
  h.write_u64(std::min<std::uint64_t>(sheet_count, 4));
  // The top byte is replaced by a fixed tag and 56 bits of the hash remain. The composition keys
  // below use 0xD1 there, so the two sorts of key can never be equal.
  return (h.finish() & 0x00FFFFFFFFFFFFFFull) | 0xD200000000000000ull;
}

std::uint64_t sheet_composition_key(std::span<const Placement> placements) {
  // Only the number of copies per part type counts. Positions and instance ids are left out, and
  // the map makes the result independent of placement order, so two sheets with the same mix of
  // parts get the same key.
  std::map<std::string, std::uint64_t> counts;  // bytewise text order
  for (const auto& pl : placements) ++counts[pl.part_type_id];
  SipHash13 h(0, 0);
  h.write_u64(counts.size());
  for (const auto& [text, count] : counts) {
    h.write_text(text);
    h.write_u64(count);
  }
  return (h.finish() & 0x00FFFFFFFFFFFFFFull) | 0xD100000000000000ull;
}

// ---- residual advice and claims -------------------------------------------------------------

std::optional<PortfolioFlags> residual_portfolio_flags(RefinedSheetSearchProblem& p, const RefinedSheetSearchState& state,
                                                       std::span<const std::uint64_t> chosen, bool one_more_bin,
                                                       SheetBinMode mode, std::uint64_t target_sheets) {
  // Asks which solvers suit the smaller problem that arises when the chosen sheets are emptied:
  // their parts, to be packed into the bins the other sheets leave free. The chosen indexes must
  // be distinct, because the parts of a repeated index would be counted twice.
  if (chosen.empty() || sheet_search_stop_requested(p) || !state.sheets || !state.prices) return std::nullopt;
  const auto& sheets = state.sheets->sheets;
  const std::uint64_t n = sheets.size();
  // This also keeps the unsigned subtraction for `others` from wrapping.
  if (n < chosen.size()) return std::nullopt;
  for (auto i : chosen)
    if (i >= n) return std::nullopt;
  // d is the sheet count allowed for the whole layout. With 6 sheets, 2 of them chosen, one more
  // bin and a stock limit of 10, d is 7, others is 4 and 3 bins remain. In Fixed mode with a
  // target of 5 only 1 bin remains.
  const std::uint64_t d = mode == SheetBinMode::Fixed
                              ? target_sheets
                              : std::min<std::uint64_t>(stock_limit(p), n + (one_more_bin ? 1 : 0));
  const std::uint64_t others = n - chosen.size();
  if (d <= others) return std::nullopt;
  const std::uint64_t bins = d - others;
  std::vector<std::uint32_t> counts(p.items.size(), 0);
  for (auto i : chosen)
    for (const auto& pl : sheets[i].placements) {
      auto it = p.part_type_index.find(pl.part_type_id);
      if (it == p.part_type_index.end() || it->second >= counts.size()) continue;
      // The count is handed to the solver as a signed 32-bit number, so a type that would pass its
      // maximum ends the request instead of overflowing.
      if (counts[it->second] >= 2147483647u) return std::nullopt;
      ++counts[it->second];
    }
  // The memo is keyed by copies per part type and bin count, not by sheet indexes, so different
  // choices of sheets that hold the same parts share one answer.
  auto key = std::pair{counts, bins};
  {
    std::lock_guard lock(p.residual_flags_mutex);
    if (auto it = p.residual_flags_memo.find(key); it != p.residual_flags_memo.end()) return it->second;
  }
  std::vector<NativeKnapsackItem> items;
  const PriceList& prices = *state.prices;
  for (std::size_t t = 0; t < counts.size(); ++t) {
    if (counts[t] == 0) continue;
    const auto& it = p.items[t];
    items.push_back({it.width, it.height, static_cast<std::int32_t>(counts[t]), it.oriented,
                     t < prices.size() ? prices[t] : 0.0});
  }
  // The clamp keeps the unsigned bin count within the signed type the session takes.
  const auto copies = static_cast<std::int64_t>(std::min<std::uint64_t>(bins, std::numeric_limits<std::int64_t>::max()));
  auto session = open_knapsack_session(p.bin_width, p.bin_height, copies, items, 1);
  if (!session) {
    // A failure is recorded but not stored in the memo, so a later call with the same parts asks
    // again.
    record_native_failure(p, std::move(session.error()));
    return std::nullopt;
  }
  auto flags = native_portfolio_flags(std::move(*session));
  if (!flags) {
    record_native_failure(p, std::move(flags.error()));
    return std::nullopt;
  }
  // The lock is not held while the session runs, so that other threads are not kept waiting. Two
  // threads may therefore work out the same key, and the later one simply overwrites the entry.
  std::lock_guard lock(p.residual_flags_mutex);
  p.residual_flags_memo.insert_or_assign(std::move(key), *flags);
  return *flags;
}

bool sheet_action_claimable(const RefinedSheetSearchProblem& p, const RefinedSheetSearchState& state,
                            std::span<const std::uint64_t> chosen) {
  // A look ahead only: it tells whether an obstacle search on one or two sheets is still within
  // its limit and has not been tried yet. Nothing is reserved, so the answer can change before the
  // search starts.
  if (chosen.empty() || chosen.size() > 2 || !state.sheets) return false;
  const CountedLimit& lim = chosen.size() == 1 ? p.obstacle_limit : p.obstacle_multi_limit;
  if (lim.count.load() >= lim.limit) return false;
  std::vector<std::uint64_t> idx(chosen.begin(), chosen.end());
  std::sort(idx.begin(), idx.end());
  const auto& sheets = state.sheets->sheets;
  for (auto i : idx)
    if (i >= sheets.size()) return false;
  // r is the search size that forms part of the tried key. At breadth 10 the base is 4: a sheet of
  // 3 parts gives min(2, 4) = 2, one of 9 parts gives 4, and a pair gives half the base rounded
  // up, 2. An empty sheet gets 0, since n - 1 would wrap.
  const std::uint64_t base = breadth_choice(p.operator_breadth, 2, 4, 8, 17);
  std::uint64_t r = 0;
  if (idx.size() == 1) {
    const std::uint64_t n = sheets[idx[0]].placements.size();
    r = n == 0 ? 0 : std::min<std::uint64_t>(n - 1, base);
  } else {
    const std::uint64_t b = std::max<std::uint64_t>(base, 2);
    r = b / 2 + b % 2;
  }
  const auto memo = result_pattern_keys(state.sheets);
  std::vector<std::uint64_t> keys;
  for (auto i : idx) keys.push_back(memo->by_sheet[i]);
  std::lock_guard lock(p.tried_sheet_mutex);
  // Sheets are remembered by pattern and not by index, so the same pattern at another position
  // counts as tried; the same sheets with another r count as new.
  return !p.tried_sheet_keys.contains(std::pair{keys, r});
}

// ---- the Local and Exact operator -----------------------------------------------------------

void sheet_search_operator_step(RefinedSheetSearchProblem& p, const RefinedSheetSearchState& state,
                                const SheetOperatorCall& call, std::vector<SheetCandidate>& out) {
  // Runs several re-solves of the worst sheets, each starting from the same unchanged `state`: a
  // layout with one sheet fewer, the worst sheet with the last, obstacle searches on the chosen
  // sheets, and last a plain refill. Each stage checks the room left in `out`, so the earlier ones
  // have first call on the quota. The empty layout must leave early because n - 1 is used below.
  if (call.quota == 0 || !p.sheet_operators_enabled || pool_value(p, 3) == 0 || !state.sheets) return;
  const std::uint64_t limit = sat_add(out.size(), call.quota);
  const auto& sheets = state.sheets->sheets;
  const std::uint64_t n = sheets.size();
  if (n == 0) return;
  std::vector<std::pair<std::int64_t, std::uint64_t>> ranking;
  for (std::uint64_t i = 0; i < n; ++i) ranking.emplace_back(sheet_waste_share_32nds(sheets[i]), i);
  std::stable_sort(ranking.begin(), ranking.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::uint64_t w = breadth_choice(p.operator_breadth, 2, 3, 4, 17);
  // call.step can widen the choice beyond what the breadth gives, but never past the number of
  // sheets.
  w = std::min<std::uint64_t>(std::max(w, call.step), n);
  std::vector<std::uint64_t> S;
  for (std::uint64_t i = 0; i < w; ++i) S.push_back(ranking[i].second);
  // The last sheet always takes part, whatever its waste. If the three worst sheets are 4, 1 and 5
  // out of six, adding 5 again and removing duplicates leaves S = {1, 4, 5}.
  S.push_back(n - 1);
  std::sort(S.begin(), S.end());
  S.erase(std::unique(S.begin(), S.end()), S.end());
  const std::uint64_t L = std::max(call.search_limit_hint, call.step);

  auto emit = [&](RefinedSheetSearchState s, std::uint16_t id) {
    SheetCandidate c;
    c.state = std::move(s);
    c.key = adapter(id);
    c.step = call.step;
    out.push_back(std::move(c));
  };
  // Missing advice does not stop the refill; it falls back to the wide sequential knapsack.
  auto strategy_of = [](const std::optional<PortfolioFlags>& f) {
    return f && f->tree_search ? SourceKind::TreeSearch : SourceKind::WideSequentialKnapsack;
  };
  // `fixed` is the sheet count of the whole layout, not of the removed part: the callers pass n -
  // 1 or n. Without it the request keeps its default copy settings.
  auto refill = [&](std::vector<std::uint64_t> removed, SourceKind kind, bool source, std::optional<std::uint64_t> fixed) {
    SheetFillRequest rq;
    rq.removed = std::move(removed);
    rq.strategy = kind;
    rq.source_allowed = source;
    rq.deadline = p.deadline;
    rq.repair = true;
    if (fixed) {
      rq.fixed_copies = true;
      rq.bin_copies = *fixed;
    }
    return native_sheet_fill(p, state, rq);
  };

  // Sheet elimination: one sheet fewer, unless the lower bound already proves the layout.
  const auto& lb = p.layout_problem.primary_lower_bound;
  const auto& met = state.sheets->metrics;
  // The bound only counts as reached when it is certifiable, every requested part is placed, and
  // both material cost and sheet count match it. A cheap layout that leaves parts out is therefore
  // still worked on.
  const bool proven = lb.certifiable && met.placed_part_count == met.requested_part_count &&
                      met.material_cost_micros == lb.material_cost_micros && met.used_sheet_count == lb.used_sheet_count;
  if (n >= 2 && out.size() < limit && !proven) {
    // With n = 6 and three chosen sheets, the target of 5 leaves 5 - 3 = 2 bins for the parts of
    // three sheets. The result is emitted only if it really has fewer sheets.
    auto flags = residual_portfolio_flags(p, state, S, false, SheetBinMode::Fixed, n - 1);
    if (auto s = refill(S, strategy_of(flags), call.exact, n - 1); s && sheet_count(*s) < n) emit(std::move(*s), 225);
  }
  // The worst and the last sheet together.
  if (call.exact && out.size() < limit && n >= 3 && pool_value(p, 3) != 0 && p.exchange_limit.take()) {
    // If the worst sheet is also the last one, the pair shrinks to a single sheet and the refill
    // handles just that.
    std::vector<std::uint64_t> pair{ranking.front().second, n - 1};
    std::sort(pair.begin(), pair.end());
    pair.erase(std::unique(pair.begin(), pair.end()), pair.end());
    if (auto s = refill(pair, SourceKind::TreeSearch, true, n); s && !same_sheets(*s, state)) emit(std::move(*s), 230);
  }
  // The chosen sheets re-packed around their parts that stay, together and one by one.
  if (out.size() < limit && S.size() >= 2 && pool_value(p, 3) != 0)
    if (auto s = multi_bin_defected_search(p, state, S, L, p.deadline, 3); s && !same_sheets(*s, state))
      emit(std::move(*s), 229);
  std::uint64_t tried = 0;
  for (auto i : S) {
    // `tried` counts searches and not results, so sheets without a result use up the quota too.
    if (tried >= call.quota || out.size() >= limit) break;
    if (sheet_search_stop_requested(p) || pool_value(p, 3) == 0) break;
    ++tried;
    auto s = defected_bin_sheet_search(p, state, i, L, p.deadline, 3);
    if (!s) continue;
    // Completed and improved searches are counted before the test for unchanged sheets, so the
    // counters can exceed the number of candidates emitted.
    p.add(SheetCounter::native_repair_complete);
    if (better(*s, state)) p.add(SheetCounter::native_repair_improved);
    if (!same_sheets(*s, state)) emit(std::move(*s), 229);
  }
  // The chosen sheets re-solved within the sheets they use.
  if (out.size() < limit && pool_value(p, 3) != 0) {
    auto flags = residual_portfolio_flags(p, state, S, false, SheetBinMode::StockBounded, 0);
    if (auto s = refill(S, strategy_of(flags), call.exact, std::nullopt); s && !same_sheets(*s, state))
      emit(std::move(*s), 221);
  }
}

// ---- sheet actions --------------------------------------------------------------------------

void propose_sheet_actions(RefinedSheetSearchProblem& p, const RefinedSheetSearchState& state, OperatorKey key,
                           std::optional<std::uint64_t> hint, std::vector<SheetAction>& out,
                           const SheetCallRecord& record) {
  // Adds at most one action for the key. Small choices of up to 8 parts go to a native solver
  // picked by the advice; larger ones become a LocalRepair, and are chosen only while such a
  // search is claimable. Stage 3 draws on pool 4 and everything else on pool 0.
  if (pool_value(p, record.stage == 3 ? 4 : 0) == 0 || sheet_count(state) == 0) return;
  const auto& sheets = state.sheets->sheets;
  const std::uint64_t n = sheets.size();
  // Without a hint the starting sheet moves on with position and counter, so repeated calls do not
  // always begin at sheet 0.
  const std::uint64_t m = hint ? *hint % n : sat_add(record.position, record.counter) % n;
  const bool program = key == adapter(222);
  std::vector<std::uint64_t> chosen;
  if (program) {
    auto found = price_memory_lookup(p, state, nullptr);
    if (!found) return;
    chosen = found->first.removed;
    // The sheet indexes come from the price memory, so they are checked against this layout before
    // any of them is used.
    for (auto i : chosen)
      if (i >= n) return;
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
  } else if (key == adapter(221) && n >= 2) {
    // Looks for a pair of cyclic neighbours from m onwards and takes the first that is small
    // enough or still claimable. With n = 4 and m = 3 the first pair is sheets 3 and 0, stored as
    // {0, 3}. A layout with one sheet goes to the single-sheet branch instead.
    for (std::uint64_t step = 0; step < n && chosen.empty(); ++step) {
      const std::uint64_t k = (m + step) % n, k2 = (k + 1) % n;
      std::vector<std::uint64_t> pair{std::min(k, k2), std::max(k, k2)};
      if (sheets[k].placements.size() + sheets[k2].placements.size() < 9 || sheet_action_claimable(p, state, pair))
        chosen = std::move(pair);
    }
  } else {
    for (std::uint64_t step = 0; step < n && chosen.empty(); ++step) {
      const std::uint64_t k = (m + step) % n;
      const std::size_t count = sheets[k].placements.size();
      if (count == 0) continue;
      const std::uint64_t one[] = {k};
      if (count <= 8 || sheet_action_claimable(p, state, one)) chosen = {k};
    }
  }
  if (chosen.empty()) return;
  std::uint64_t total = 0;
  for (auto i : chosen) total += sheets[i].placements.size();
  SheetAction a;
  a.key = key;
  a.program = program;
  if (total <= 8) {
    auto flags = residual_portfolio_flags(p, state, chosen, record.stage == 3, SheetBinMode::StockBounded, 0);
    if (!flags) return;
    const auto& ss = p.search_sizes;
    // The order of these cases is the preference: a program action has a fixed solver, a single
    // sheet prefers the tree search, and a pair takes a sequential solver first and the tree only
    // if nothing else is advised.
    if (program) {
      a.kind = SourceKind::ValueCorrection;
      a.plan_value = ss.svc_first;
    } else if (chosen.size() == 1 && flags->tree_search) {
      a.kind = SourceKind::TreeSearch;
      a.plan_value = p.queue_size;
    } else if (flags->sequential_single_knapsack || flags->sequential_value_correction) {
      a.kind = SourceKind::WideSequentialKnapsack;
      a.plan_value = ss.wide_first;
    } else if (flags->tree_search) {
      a.kind = SourceKind::TreeSearch;
      a.plan_value = p.queue_size;
    } else {
      return;
    }
  } else {
    // A program action has no repair form, so it is dropped when its sheets hold more than 8
    // parts.
    if (program) return;
    a.kind = SourceKind::LocalRepair;
    a.plan_value = p.queue_size;
  }
  a.single_tree = a.kind == SourceKind::TreeSearch;
  // The key needs the number of sheets, so it must be formed before `chosen` is moved into the
  // action.
  a.learning_key = sheet_action_key(key, a.kind, a.program, a.plan_value, chosen.size());
  a.sheets = std::move(chosen);
  out.push_back(std::move(a));
}

std::optional<RefinedSheetSearchState> execute_sheet_action(RefinedSheetSearchProblem& p,
                                                            const RefinedSheetSearchState& state,
                                                            const SheetAction& action, bool stage) {
  // These are the same thresholds as in sheet_action_claimable: 2 below breadth 5, 4 up to 16, 8
  // above.
  const std::uint64_t r = p.operator_breadth < 5 ? 2 : p.operator_breadth <= 16 ? 4 : 8;
  const std::uint8_t pool = stage ? 4 : 0;
  const bool repair = action.kind == SourceKind::LocalRepair;
  if (action.sheets.size() >= 2) {
    p.add(SheetCounter::native_sheet_exchanges);
    if (repair) return multi_bin_defected_search(p, state, action.sheets, r, p.deadline, pool);
  } else if (repair) {
    if (action.sheets.empty()) return std::nullopt;
    return defected_bin_sheet_search(p, state, action.sheets.front(), r, p.deadline, pool);
  }
  // The fill works on a copy because a program action replaces the program and the prices, and the
  // caller's state has to keep its own.
  RefinedSheetSearchState clone = state;
  SheetFillRequest rq;
  if (action.program) {
    auto found = price_memory_lookup(p, state, &action.sheets);
    if (!found) return std::nullopt;
    clone.program = found->first;
    clone.prices = found->second;
    rq.fixed_copies = true;
    // The fixed count covers the whole layout: the patterns that are kept plus the bins for the
    // removed part. 4 kept patterns and 2 bins give 6.
    rq.bin_copies = sat_add(found->first.kept_patterns.size(), found->first.bin_copies);
  }
  rq.removed = action.sheets;
  rq.strategy = action.kind;
  rq.use_state_prices = action.program;
  rq.source_allowed = action.single_tree;
  rq.deadline = p.deadline;
  rq.extra_sheet = stage;
  return native_sheet_fill(p, clone, rq);
}

// Asking also records the pair, so a second call with the same two states returns false. Call it
// only when the result is going to be used. The pair is ordered: (a, b) and (b, a) are separate
// entries.
bool state_pair_is_new(RefinedSheetSearchProblem& p, const RefinedSheetSearchState& a,
                       const RefinedSheetSearchState& b) {
  const auto pair = std::pair{fingerprint_sheet_search_state(a), fingerprint_sheet_search_state(b)};
  std::lock_guard lock(p.tried_pairs_mutex);
  // The set is emptied once it holds 8192 pairs, which bounds its memory; pairs seen before that
  // count as new again.
  if (p.tried_state_pairs.size() > 8191) p.tried_state_pairs.clear();
  return p.tried_state_pairs.insert(pair).second;
}

// ---- guided lists, the guided step and the expansion ----------------------------------------

std::vector<OperatorKey> sheet_guided_operator_list(const RefinedSheetSearchProblem& p,
                                                    const RefinedSheetSearchState& state) {
  // Lists only the keys that propose_sheet_actions could find sheets for, using the same tests:
  // fewer than 9 parts, or an obstacle search that is still claimable. One fitting sheet or pair
  // is enough to list its key, hence the early breaks.
  std::vector<OperatorKey> keys;
  if (!state.sheets) return keys;
  const auto& sheets = state.sheets->sheets;
  const std::size_t n = sheets.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t c = sheets[i].placements.size();
    if (c == 0) continue;
    const std::uint64_t one[] = {i};
    if (c < 9 || sheet_action_claimable(p, state, one)) {
      keys.push_back(refined_engine::kGuidedKey);
      break;
    }
  }
  if (n > 1)
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t j = i + 1 == n ? 0 : i + 1;
      const std::uint64_t pair[] = {std::min(i, j), std::max(i, j)};
      if (sheets[i].placements.size() + sheets[j].placements.size() < 9 || sheet_action_claimable(p, state, pair)) {
        keys.push_back(adapter(221));
        break;
      }
    }
  if (auto found = price_memory_lookup(p, state, nullptr)) {
    std::uint64_t total = 0;
    bool valid = true;
    for (auto i : found->first.removed) {
      if (i >= n) {
        valid = false;
        break;
      }
      total += sheets[i].placements.size();
    }
    // Mirrors the program case of the proposal, which needs valid indexes and at most 8 parts.
    if (valid && total < 9) keys.push_back(adapter(222));
  }
  return keys;
}

namespace {

// `base` is the waste plus the bonus for contents shared with the best state, `score` is `base`
// plus the learnt priorities. Keeping both shows whether learning changed the order.
struct SheetRankEntry {
  std::uint64_t position = 0;
  std::uint64_t composition = 0;
  std::int64_t score = 0;
  std::int64_t base = 0;
};

struct SourceEntry {
  RefinedSheetSearchState state;
  std::uint64_t learning_key = 0;
  SourceKind kind = SourceKind::TreeSearch;
};

}  // namespace

// Produces candidates from two sources under one quota: whole layouts built by the construction
// plan on a run's first iteration, then one sheet action per guided key. Waste ranking decides
// which sheet each Guided key starts from. States already paired with this one are dropped, and
// every candidate carries events that record how it turned out.
void sheet_guided_step(RefinedSheetSearchProblem& p, const RefinedSheetSearchState& state, std::uint64_t quota,
                       std::span<const OperatorKey> keys, const refined_engine::LearningModel* model,
                       std::span<const std::uint64_t> best_element_keys, std::vector<SheetCandidate>& out,
                       const SheetCallRecord& record) {
  if (!state.sheets) return;
  const auto& sheets = state.sheets->sheets;
  const std::size_t n = sheets.size();

  // 1. The sheets ranked by waste, refined by the best state's contents and what was learnt.
  std::vector<SheetRankEntry> ranking;
  ranking.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    SheetRankEntry e;
    e.position = i;
    e.composition = sheet_composition_key(sheets[i].placements);
    e.score = sheet_waste_share_32nds(sheets[i]);
    e.base = e.score;
    ranking.push_back(e);
  }
  if (n > 1) {
    const bool learning = model && model->is_significant(refined_engine::LearningSource::move);
    for (auto& e : ranking) {
      // best_element_keys must be in ascending order for the binary search. A hit adds 96, so a
      // waste score of 5 becomes 101.
      if (std::binary_search(best_element_keys.begin(), best_element_keys.end(), e.composition)) e.base += 96;
      e.score = e.base;
      if (learning)
        e.score = e.base +
                  refined_engine::learning_element_priority(*model, refined_engine::LearningSource::move,
                                                            refined_engine::KeyRole::move, e.composition)
                      .priority +
                  refined_engine::learning_operator_priority(*model, refined_engine::LearningSource::move,
                                                             refined_engine::kGuidedKey)
                      .priority;
    }
    // Every entry carries the Guided key, so the key tie-break never decides.
    auto by_base = ranking;
    // This second order exists only for the counter; the actions below use `ranking`.
    std::stable_sort(by_base.begin(), by_base.end(), [](const auto& a, const auto& b) { return a.base > b.base; });
    std::stable_sort(ranking.begin(), ranking.end(), [](const auto& a, const auto& b) { return a.score > b.score; });
    if (learning)
      for (std::size_t i = 0; i < n; ++i)
        if (by_base[i].position != ranking[i].position) {
          p.add(SheetCounter::native_learning_edge_order_changes);
          break;
        }
  }

  const std::size_t start = out.size();
  auto added = [&] { return static_cast<std::uint64_t>(out.size() - start); };

  // 2. Whole layouts from the construction plan on a run's first guided step, each kind once
  //    per search, the plan's entries shared out over the runs.
  if (record.iteration == 0 && quota > 0) {
    const auto plan = build_construction_plan(p.portfolio_flags, p.search_sizes);
    // At least 1, because the period is used as a divisor. With period 3, run 1 takes plan entries
    // 1, 4, 7 and so on.
    const std::uint64_t period = std::max<std::uint64_t>(p.construction_period, 1);
    std::vector<std::uint64_t> all(n);
    for (std::size_t i = 0; i < n; ++i) all[i] = i;
    const auto* stock = single_stock(p);
    const std::uint64_t parts = p.layout_problem.n();
    // One sheet per part is the most a layout can need, so the part count is the upper bound,
    // lowered to the available quantity when the single stock has one.
    const std::uint64_t copies =
        stock && stock->available_quantity ? std::min<std::uint64_t>(*stock->available_quantity, parts) : parts;
    std::vector<SourceEntry> entries;
    for (std::size_t e = 0; e < plan.size(); ++e) {
      if (e % period != record.run_index) continue;
      if (sheet_search_stop_requested(p)) continue;
      {
        std::lock_guard lock(p.construction_mutex);
        // The kind is claimed before the fill starts, so two runs cannot build it at the same
        // time. The claim stays even if the fill yields nothing.
        if (!p.construction_memo.insert(static_cast<std::uint8_t>(plan[e].kind)).second) continue;
      }
      SheetFillRequest rq;
      rq.removed = all;
      rq.strategy = plan[e].kind;
      rq.source_allowed = true;
      rq.deadline = p.deadline;
      rq.fixed_copies = true;
      rq.bin_copies = copies;
      std::vector<RefinedSheetSearchState> made;
      auto result = native_sheet_fill(p, state, rq, &made);
      // The returned state is used only when the fill collected none in `made`.
      if (made.empty() && result) made.push_back(std::move(*result));
      for (auto& s : made)
        entries.push_back({std::move(s),
                           sheet_action_key(adapter(224), plan[e].kind, false, plan[e].width, n), plan[e].kind});
    }
    // Best layouts come first, so a small quota cuts off the weaker ones.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const SourceEntry& a, const SourceEntry& b) { return better(a.state, b.state); });
    std::set<std::uint64_t> identities;
    for (auto& e : entries) {
      // Different kinds can arrive at the same layout; only the first is kept, before the quota
      // and the tried pairs are looked at.
      if (!identities.insert(fingerprint_sheet_search_state(e.state)).second) continue;
      if (added() >= quota) break;
      if (!state_pair_is_new(p, state, e.state)) continue;
      SheetCandidate c;
      c.key = adapter(224);
      // The outcome has to be taken here, while e.state is still intact; it is moved into the
      // candidate below.
      c.events.push_back({4, e.learning_key, adapter(224), outcome_class(e.state, state)});
      if (e.kind == SourceKind::TreeSearch) p.add(SheetCounter::native_callback_forwarded);
      c.state = std::move(e.state);
      out.push_back(std::move(c));
    }
  }

  // 3. One action per guided key.
  for (std::size_t j = 0; j < keys.size() && j < quota; ++j) {
    if (sheet_search_stop_requested(p) || added() >= quota) break;
    const OperatorKey key = keys[j];
    std::optional<SheetRankEntry> hint;
    // Only Guided keys get a hint: the ranked entry for their place in the key list, so that
    // successive keys begin at different sheets.
    if (key.tag() == OperatorFamilyTag::Guided)
      if (const auto at = cyclic_position(j, ranking.size())) hint = ranking[*at];
    SheetCallRecord rec = record;
    rec.position = j;
    std::vector<SheetAction> actions;
    propose_sheet_actions(p, state, key, hint ? std::optional<std::uint64_t>(hint->position) : std::nullopt, actions,
                          rec);
    if (actions.empty()) continue;
    auto result = execute_sheet_action(p, state, actions.front(), false);
    if (!result || !state_pair_is_new(p, state, *result)) continue;
    const std::uint8_t cls = outcome_class(*result, state);
    SheetCandidate c;
    c.key = key;
    c.events.push_back({4, actions.front().learning_key, key, cls});
    // The two events use opposite codes: in the first 0 means better, while this one, credited to
    // the contents of the hinted sheet, stores 1 for better and 0 otherwise.
    if (hint) c.events.push_back({2, hint->composition, key, static_cast<std::uint8_t>(cls == 0 ? 1 : 0)});
    c.state = std::move(*result);
    out.push_back(std::move(c));
  }
}

// Takes the pair action, widens it with randomly drawn sheets and runs it. On success `state` is
// replaced as well as returned; on failure `state` stays as it was and the answer carries it with
// false.
ExpansionOutcome sheet_search_expand_candidates(RefinedSheetSearchProblem& p, RefinedSheetSearchState& state,
                                                std::uint64_t breadth, std::uint64_t& random_state,
                                                const SheetCallRecord& record) {
  ExpansionOutcome answer{state, false};
  std::vector<SheetAction> actions;
  propose_sheet_actions(p, state, adapter(221), std::nullopt, actions, record);
  if (actions.empty()) return answer;
  SheetAction& a = actions.front();
  const std::uint64_t n = sheet_count(state);
  // Breadth 3 asks for 4 sheets, or for all of them if the layout has fewer. A proposal that
  // already has that many is not widened.
  const std::uint64_t want = std::min<std::uint64_t>(n, sat_add(breadth, 1));
  // A zero generator state would stay zero and draw the same position forever; it starts from
  // the engine's replacement value instead. The draws are bounded as well, and the positions
  // still missing after them follow in ascending order, so the widening always ends.
  std::uint64_t draws = sat_mul(64, sat_add(want, 1));
  while (a.sheets.size() < want) {
    std::uint64_t v = 0;
    if (n > 1) {
      if (draws == 0) {
        for (std::uint64_t i = 0; i < n && a.sheets.size() < want; ++i)
          if (std::find(a.sheets.begin(), a.sheets.end(), i) == a.sheets.end()) a.sheets.push_back(i);
        break;
      }
      --draws;
      if (random_state == 0) random_state = refined_engine::Xorshift64Star::kZeroReplacement;
      // The generator state belongs to the caller, so the sequence continues from one call to the
      // next.
      random_state = refined_engine::Xorshift64Star::step(random_state);
      v = (random_state * refined_engine::Xorshift64Star::kMultiplier) % n;
    }
    if (std::find(a.sheets.begin(), a.sheets.end(), v) == a.sheets.end()) a.sheets.push_back(v);
  }
  std::sort(a.sheets.begin(), a.sheets.end());
  // The number of sheets has changed since the proposal, so the key is formed again. The kind and
  // the plan value remain those picked for the first pair.
  a.learning_key = sheet_action_key(adapter(221), a.kind, a.program, a.plan_value, a.sheets.size());
  auto result = execute_sheet_action(p, state, a, record.stage == 3);
  if (!result) return answer;
  // Copied first and moved afterwards, so both the caller's state and the answer hold the new
  // layout.
  state = *result;
  return {std::move(*result), true};
}

}  // namespace nesting_refined
