// File: nesting_refined/src/sheet_search.cpp
//
// The sheet search: pattern identity, the wrapped native calls, states rebuilt from sheets, the
// native fill of a residual and the entry that rebuilds the whole layout from the advised
// constructions.
#include "nesting_refined/sheet_search.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>

#include "nesting_core/nesting_error.hpp"
#include "nesting_refined/state.hpp"
#include "remembered.hpp"
#include "sheet_search_internal.hpp"

namespace nesting_refined {

using nesting_core::Placement;
using nesting_core::SheetLayout;
using nesting_core::SolveResultWire;

using namespace sheet_detail;

// The names are indexed by the numeric value of the counter, so their order has to follow the
// enumeration. A name inserted in the wrong place relabels the counters after it, and a name left
// out at the end still compiles and yields an empty string.
std::string_view sheet_counter_name(SheetCounter c) {
  static constexpr std::array<std::string_view, kSheetCounterCount> names = {
      "native_knapsack_calls", "native_knapsack_nodes", "native_geometry_candidates", "native_pattern_cache_hits",
      "native_sheet_exchanges", "native_subproblem_errors", "native_block_library_builds",
      "recombination_preserved_sheets", "native_learning_edge_order_changes", "native_learning_move_order_changes",
      "native_svc_steps", "native_obstacle_multi_calls", "native_obstacle_multi_complete",
      "native_obstacle_multi_improved", "native_obstacle_calls", "native_obstacle_complete",
      "native_obstacle_improved", "native_prefix_calls", "native_prefix_complete", "native_prefix_improved",
      "native_global_tree_calls", "native_callback_candidates", "native_callback_forwarded",
      "native_callback_product_wins", "native_svc_incomplete", "native_pricing_transitions",
      "native_escape_candidates", "native_repair_attempts", "native_repair_complete", "native_repair_improved",
      "native_recombination_improved", "native_relink_steps", "native_relink_improved", "native_budget_rejections",
      "native_source_constructions", "native_source_ssk_calls", "native_source_ssk_requested_width",
      "native_source_ssk_completed_width", "native_duplicate_subproblems_skipped"};
  return names[static_cast<std::size_t>(c)];
}

// Takes one unit if the limit allows it, without a lock. With a limit of 2 the first two calls
// succeed; the third returns false and leaves the count at 2.
bool CountedLimit::take() {
  std::uint64_t c = count.load();
  do {
    // The test for the largest value comes first because c + 1 would wrap to 0 there and pass the
    // comparison. A failed exchange reloads `c`, so the limit is tested again against the current
    // count.
    if (c == kU64Max || c + 1 > limit) return false;
  } while (!count.compare_exchange_weak(c, c + 1));
  return true;
}

void RefinedSheetSearchProblem::raise_to(SheetCounter c, std::uint64_t v) {
  auto& a = counters[static_cast<std::size_t>(c)];
  std::uint64_t cur = a.load();
  // Raises the counter to `v` and never lowers it. A failed exchange refreshes `cur`, and the loop
  // ends as soon as another thread has stored an equal or larger value.
  while (cur < v && !a.compare_exchange_weak(cur, v)) {
  }
}

// ---- pattern identity ------------------------------------------------------------------------

std::uint64_t sheet_search_pattern_key(std::span<const Placement> placements) {
  // The key depends on part types, positions, sizes and rotation, not on the order of the
  // placements or on the part instance ids. Two sheets that differ only in which copy of a type
  // lies where share a key. Pointers are sorted so that the placements are neither copied nor
  // reordered for the caller.
  std::vector<const Placement*> t;
  t.reserve(placements.size());
  for (const auto& p : placements) t.push_back(&p);
  auto less = [](const Placement* a, const Placement* b) {
    return std::tie(a->part_type_id, a->x, a->y, a->width, a->height, a->rotated) <
           std::tie(b->part_type_id, b->x, b->y, b->width, b->height, b->rotated);
  };
  sort_small(t, less);
  SipHash13 h(0, 0);
  // The comparison above covers exactly the fields hashed below. A field hashed but not compared
  // could make the key depend on the order in which the placements arrived.
  h.write_u64(t.size());
  for (const Placement* p : t) {
    h.write_text(p->part_type_id);
    h.write_u64(p->x);
    h.write_u64(p->y);
    h.write_u64(p->width);
    h.write_u64(p->height);
    h.write_u8(p->rotated ? 1 : 0);
  }
  return h.finish();
}

// Sorting makes the list independent of sheet order, and equal patterns keep their duplicates. Two
// layouts therefore compare equal here exactly when they hold the same keys equally often.
std::vector<std::uint64_t> layout_pattern_keys(std::span<const SheetLayout> sheets) {
  std::vector<std::uint64_t> keys;
  keys.reserve(sheets.size());
  for (const auto& s : sheets) keys.push_back(sheet_search_pattern_key(s.placements));
  sort_small(keys, std::less<>{});
  return keys;
}

std::shared_ptr<const ResultPatternKeys> result_pattern_keys(const ResultHandle& result) {
  // A null handle gives a null answer, which callers have to test before they read either list.
  if (!result) return nullptr;
  return remembered_for<32>(result, [](const SolveResultWire& r) {
    auto keys = std::make_shared<ResultPatternKeys>();
    keys->by_sheet.reserve(r.sheets.size());
    for (const auto& s : r.sheets) keys->by_sheet.push_back(sheet_search_pattern_key(s.placements));
    // Two views of the same keys: by_sheet answers "which key has sheet i", while sorted serves
    // comparison and binary search. The copy is taken before sorting so that by_sheet keeps its
    // sheet order.
    keys->sorted = keys->by_sheet;
    sort_small(keys->sorted, std::less<>{});
    return std::shared_ptr<const ResultPatternKeys>(std::move(keys));
  });
}

// Hashes the sorted pattern keys, so neither the order of the sheets nor the state's prices or
// program affects the result. A state without sheets hashes a single 0, the same input as a result
// with an empty sheet list.
std::uint64_t fingerprint_sheet_search_state(const RefinedSheetSearchState& state) {
  SipHash13 h(0, 0);
  if (!state.sheets) {
    h.write_u64(0);
    return h.finish();
  }
  const auto memo = result_pattern_keys(state.sheets);
  const auto& keys = memo->sorted;
  h.write_u64(keys.size());
  for (std::uint64_t k : keys) h.write_u64(k);
  return h.finish();
}

// Charges `n` units to one pool and to the total, or charges nothing. Both tests and both updates
// happen under one lock, so concurrent callers cannot overdraw either figure. A pool with 3 units
// left refuses a request for 4 and keeps its 3.
bool take_native_work(RefinedSheetSearchProblem& p, std::size_t pool, std::uint64_t n) {
  if (pool >= p.pools.size()) return false;
  std::lock_guard lock(p.budget_mutex);
  // The saturating sum keeps a huge `n` from wrapping around and slipping under the limit.
  if (p.pools[pool] < n || sat_add(p.work_used, n) > p.work_limit) return false;
  p.pools[pool] -= n;
  p.work_used += n;
  return true;
}

void record_native_failure(RefinedSheetSearchProblem& p, std::string text) {
  p.add(SheetCounter::native_subproblem_errors);
  std::lock_guard lock(p.error_mutex);
  // Each failure overwrites the text of the one before. finish_rect_sheet_search reads it under
  // the same mutex.
  p.last_native_error = std::move(text);
}

// Looks for prices learned for the same set of sheet patterns, and falls back to the program
// carried by the state. A null `removed` accepts any program; otherwise the removed sheets must
// match exactly. Programs built by native_sheet_fill hold that list sorted, so pass it sorted.
std::optional<std::pair<FillProgram, PriceHandle>> price_memory_lookup(const RefinedSheetSearchProblem& p,
                                                                      const RefinedSheetSearchState& s,
                                                                      const std::vector<std::uint64_t>* removed) {
  const auto memo = result_pattern_keys(s.sheets);
  const std::vector<std::uint64_t> none;
  const auto& key = memo ? memo->sorted : none;
  std::lock_guard lock(p.price_mutex);
  // Walks from the back, where price_memory_store appends, so the most recent matching entry wins.
  for (auto it = p.price_memory.rbegin(); it != p.price_memory.rend(); ++it) {
    if (it->patterns != key) continue;
    if (removed && it->program.removed != *removed) continue;
    return std::pair{it->program, it->prices};
  }
  // Reached when the memory holds no match. The state's program has to pass the same test on the
  // removed sheets.
  if (s.program && (!removed || s.program->removed == *removed)) return std::pair{*s.program, s.prices};
  return std::nullopt;
}

void price_memory_store(RefinedSheetSearchProblem& p, std::span<const SheetLayout> sheets, const FillProgram& program,
                        const PriceList& prices) {
  // The keys are computed before the lock is taken, so hashing a large layout does not hold up
  // other users of the price memory.
  auto keys = layout_pattern_keys(sheets);
  std::lock_guard lock(p.price_mutex);
  // An entry with the same patterns and program is dropped first. The new prices replace it and
  // move to the back, which makes them the newest for the lookup.
  std::erase_if(p.price_memory, [&](const auto& e) { return e.patterns == keys && e.program == program; });
  // Keeps the memory at 128 entries at most by dropping the oldest before the append.
  if (p.price_memory.size() > 127) p.price_memory.pop_front();
  p.price_memory.push_back({std::move(keys), program, std::make_shared<const PriceList>(prices)});
}

// Returns the next sheet that has an unknown pattern and holds at least one of the listed
// instances. `position` is the caller's cursor and moves past each sheet looked at, the returned
// one included. If sheet 0 has a known key and sheet 1 fits, a call from 0 returns 1 and leaves
// the cursor at 2. At the end it returns nothing.
std::optional<std::uint64_t> next_untried_sheet(std::span<const SheetLayout> sheets, std::uint64_t& position,
                                                const std::unordered_set<std::uint64_t>& keys,
                                                const std::unordered_set<std::string>& instances,
                                                const std::vector<std::uint64_t>* sheet_keys) {
  while (position < sheets.size()) {
    const std::uint64_t at = position++;
    const auto& s = sheets[at];
    // Keys supplied by the caller must be in sheet order, as by_sheet is; the sorted list would
    // attach keys to the wrong sheets.
    const std::uint64_t key = sheet_keys ? (*sheet_keys)[at] : sheet_search_pattern_key(s.placements);
    if (keys.contains(key)) continue;
    for (const auto& pl : s.placements)
      if (instances.contains(pl.part_instance_id)) return at;
  }
  return std::nullopt;
}

// True as soon as one wanted placement has no equal anywhere in the layout. An empty request
// returns false, and two equal wanted placements can both be satisfied by the same one.
bool placement_missing_from_layout(std::span<const SheetLayout> layout, std::span<const Placement> placements) {
  for (const auto& want : placements) {
    bool found = false;
    for (const auto& s : layout) {
      for (const auto& p : s.placements)
        if (p == want) {
          found = true;
          break;
        }
      if (found) break;
    }
    if (!found) return true;
  }
  return false;
}

// ---- native calls ----------------------------------------------------------------------------

std::expected<void, NativeError> check_knapsack_instance(std::int64_t bw, std::int64_t bh,
                                                         std::span<const NativeKnapsackItem> items) {
  std::int64_t area = 0;
  // The separate test of the width is needed because two negative sides give a positive area: -2
  // by -3 would otherwise pass as 6.
  if (__builtin_mul_overflow(bw, bh, &area) || area <= 0 || bw <= 0) return std::unexpected("knapsack bin overflow");
  if (items.empty()) return std::unexpected("empty knapsack instance");
  std::int64_t total_area = 0;
  std::int32_t total_copies = 0;
  for (const auto& it : items) {
    // The profit must be finite and above zero. A price of 0.0, which native_sheet_fill enters for
    // a type without a price, is therefore refused here and does not reach the native search.
    if (it.width <= 0 || it.height <= 0 || it.copies <= 0 || !std::isfinite(it.profit) || !(it.profit > 0.0))
      return std::unexpected("invalid knapsack item");
    std::int64_t a = 0;
    // Multiplies width, height and copies one step at a time and adds the product to the running
    // total, stopping at the first overflow. An instance passes only if its whole area fits in 64
    // signed bits.
    if (__builtin_mul_overflow(it.width, it.height, &a) || __builtin_mul_overflow(a, std::int64_t{it.copies}, &a) ||
        __builtin_add_overflow(total_area, a, &total_area))
      return std::unexpected("knapsack area overflow");
    // The copies are summed in 32 bits, so many items with valid counts can still be refused
    // together.
    if (__builtin_add_overflow(total_copies, it.copies, &total_copies))
      return std::unexpected("knapsack copy count overflow");
  }
  return {};
}

std::string native_last_error_text() {
  const char* t = tpg_rect_last_error();
  if (!t) return {};
  // Invalid UTF-8 sequences become U+FFFD so the text is safe to show and store.
  const std::string_view in(t);
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size();) {
    const auto c = static_cast<unsigned char>(in[i]);
    // The lead byte gives the sequence length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and
    // 11110xxx is 4. Anything else, such as a stray continuation byte, gives 0 and is replaced.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // A sequence cut off by the end of the text is refused before its continuation bytes are read.
    bool ok = len != 0 && i + len <= in.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(in[i + k]) & 0xC0) == 0x80;
    // Lead bytes C0 and C1 could only encode characters that fit in one byte, which UTF-8 forbids.
    if (ok && len == 2) ok = c >= 0xC2;
    if (ok && len == 3) {
      const auto c1 = static_cast<unsigned char>(in[i + 1]);
      // After E0 a second byte below A0 would be an overlong form; after ED one from A0 upwards
      // would encode a surrogate. Neither is valid UTF-8.
      ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);
    }
    if (ok && len == 4) {
      const auto c1 = static_cast<unsigned char>(in[i + 1]);
      // Refuses overlong four-byte forms and code points above U+10FFFF.
      ok = c <= 0xF4 && !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
    }
    if (ok) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      // Moves on by one byte, not by the assumed length, so that valid text after a bad lead byte
      // survives: E2 followed by the letter A becomes one replacement character and then A.
      ++i;
    }
  }
  return out;
}

std::expected<OwnedSession, NativeError> open_knapsack_session(std::int64_t bw, std::int64_t bh,
                                                               std::int64_t copies,
                                                               std::span<const NativeKnapsackItem> items,
                                                               std::int32_t objective) {
  // The instance is checked first, so the native library is not called with an empty list, sizes
  // that are not positive or sums that overflow.
  if (auto c = check_knapsack_instance(bw, bh, items); !c) return std::unexpected(std::move(c.error()));
  if (copies <= 0) return std::unexpected("native search requires positive bin copies");
  // The native count is 32 bits wide. Larger requests are cut to its maximum instead of being
  // truncated to an arbitrary or negative number.
  const auto n32 = static_cast<std::int32_t>(std::min<std::int64_t>(copies, std::numeric_limits<std::int32_t>::max()));
  OwnedSession s(tpg_rect_new_one_sheet_session(bw, bh, items.data(), items.size(), objective, n32));
  if (!s) return std::unexpected(native_last_error_text());
  return s;
}

std::expected<OwnedSession, NativeError> open_single_bin_session(std::int64_t bw, std::int64_t bh,
                                                                 std::span<const NativeKnapsackItem> items,
                                                                 std::int32_t objective) {
  if (auto c = check_knapsack_instance(bw, bh, items); !c) return std::unexpected(std::move(c.error()));
  // Same checks as open_knapsack_session, but the bin count is fixed at 1 and so needs no test or
  // clamp.
  OwnedSession s(tpg_rect_new_one_sheet_session(bw, bh, items.data(), items.size(), objective, 1));
  if (!s) return std::unexpected(native_last_error_text());
  return s;
}

std::expected<std::vector<std::vector<NativePlacement>>, NativeError> copy_native_candidates(
    const NativeRectResult* result) {
  const std::uint64_t n = tpg_rect_result_candidate_count(result);
  // The count comes from the native side, so it is checked before it sizes the allocation below.
  if (n > 256) return std::unexpected("native candidate pool exceeded its declared bound");
  std::vector<std::vector<NativePlacement>> out;
  out.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t len = tpg_rect_candidate_length(result, i);
    // Each candidate is sized by its own reported length, and the same length is passed to the
    // copy so that it knows the room available. One failed copy discards the whole list.
    std::vector<NativePlacement> buf(len, NativePlacement{});
    if (tpg_rect_copy_candidate(result, i, buf.data(), len) != 0) return std::unexpected(native_last_error_text());
    out.push_back(std::move(buf));
  }
  return out;
}

std::expected<std::vector<NativePlacement>, NativeError> sheet_detail::copy_patterns(const NativeRectResult* r) {
  // The result is one flat list over all bins; a record's `bin` field tells which sheet it belongs
  // to, and native_sheet_fill groups by it.
  const std::uint64_t count = tpg_rect_result_count(r);
  std::vector<NativePlacement> buf(count, NativePlacement{});
  if (tpg_rect_copy_patterns(r, buf.data(), count) != 0) return std::unexpected(native_last_error_text());
  return buf;
}

namespace {

std::expected<SequentialSearchOutcome, NativeError> sequential(std::int64_t bw, std::int64_t bh, std::int64_t copies,
                                                               std::span<const NativeKnapsackItem> items,
                                                               const SequentialSearchPlan& plan,
                                                               std::optional<Instant> request_deadline,
                                                               const RefinedSheetSearchProblem& problem,
                                                               std::int32_t from_profits) {
  if (auto c = check_knapsack_instance(bw, bh, items); !c) return std::unexpected(std::move(c.error()));
  // An opening search is optional, but once given, both its queue sizes have to pass the same
  // range test as those of the main search.
  const bool bad_open = plan.opening_search && (!queue_in_range(plan.opening_search->queue_size) ||
                                                !queue_in_range(plan.opening_search->maximal_spaces_queue_size));
  if (copies <= 0 || plan.iterations == 0 || !queue_in_range(plan.search.queue_size) ||
      !queue_in_range(plan.search.maximal_spaces_queue_size) || bad_open)
    return std::unexpected("invalid sequential search request");
  NativeSvcRequest req{};
  req.search = plan.search;
  req.iterations = plan.iterations;
  // Without an opening search, the main search fills this field and the opening count is 0, so the
  // request does not carry an unset search.
  req.opening_search = plan.opening_search.value_or(plan.search);
  req.opening_count = plan.opening_search ? plan.opening_count : 0;
  SequentialSearchOutcome out;
  // The callback receives bare pointers to the problem and to this function's own deadline
  // argument. Both outlive the native call because it returns before the function does; `scope`
  // must not be kept beyond that.
  KnapsackStopScope scope{&problem, &request_deadline};
  const auto n32 = static_cast<std::int32_t>(std::min<std::int64_t>(copies, std::numeric_limits<std::int32_t>::max()));
  OwnedResult r(tpg_rect_sequential_svc(bw, bh, n32, items.data(), items.size(), &req, from_profits,
                                        &knapsack_stop_requested, &scope, &out.stats));
  if (!r) return std::unexpected(native_last_error_text());
  auto pats = copy_patterns(r.get());
  if (!pats) return std::unexpected(std::move(pats.error()));
  out.patterns = std::move(*pats);
  if (out.stats.feedback_status != 0) {
    SvcFeedback fb;
    // There is one value per native item, in the order of `items`. The caller has to map them back
    // to part types through the list it built the items from.
    fb.values.assign(items.size(), 0.0);
    // A negative record count is treated as 0 before it becomes a size, since the conversion would
    // otherwise turn it into a huge allocation.
    fb.records.assign(static_cast<std::size_t>(std::max(out.stats.feedback_records, 0)), NativePlacement{});
    if (tpg_rect_copy_svc_feedback(r.get(), fb.values.data(), fb.values.size(), fb.records.data(),
                                   fb.records.size()) != 0)
      return std::unexpected(native_last_error_text());
    // Any status other than 0 brings feedback, but only status 2 marks it complete.
    // native_sheet_fill refuses to tie incomplete feedback to the new layout.
    fb.complete = out.stats.feedback_status == 2;
    out.feedback = std::move(fb);
  }
  auto cands = copy_native_candidates(r.get());
  if (!cands) return std::unexpected(std::move(cands.error()));
  out.candidates = std::move(*cands);
  return out;
}

}  // namespace

std::expected<KnapsackSearchOutcome, NativeError> run_knapsack_tree_search_on_session(
    NativeRectSession* session, const NativeSearchRequest& request, std::optional<Instant> request_deadline,
    const RefinedSheetSearchProblem& problem) {
  // The cast turns a negative guide into a large unsigned number, so one comparison refuses both
  // ends of the range: -1 becomes 4294967295.
  if (!queue_in_range(request.queue_size) || static_cast<std::uint32_t>(request.guide) > 9)
    return std::unexpected("invalid knapsack search request");
  if (request.mode == 1 && request.block_limit == 0)
    return std::unexpected("maximal-spaces search requires a block limit");
  KnapsackSearchOutcome out;
  // The session is borrowed and stays open for the caller. The scope points at this call's
  // arguments and serves only for the duration of the native search.
  KnapsackStopScope scope{&problem, &request_deadline};
  OwnedResult r(tpg_rect_knapsack_search(session, &request, &knapsack_stop_requested, &scope, &out.stats));
  if (!r) return std::unexpected(native_last_error_text());
  auto pats = copy_patterns(r.get());
  if (!pats) return std::unexpected(std::move(pats.error()));
  out.patterns = std::move(*pats);
  auto cands = copy_native_candidates(r.get());
  if (!cands) return std::unexpected(std::move(cands.error()));
  out.candidates = std::move(*cands);
  return out;
}

// The session is freed on every path, the refused requests included.
std::expected<KnapsackSearchOutcome, NativeError> run_knapsack_tree_search(const NativeSearchRequest& request,
                                                                          std::optional<Instant> request_deadline,
                                                                          const RefinedSheetSearchProblem& problem,
                                                                          OwnedSession session) {
  return run_knapsack_tree_search_on_session(session.get(), request, request_deadline, problem);
}

std::expected<SequentialSearchOutcome, NativeError> run_sequential_search(
    std::int64_t bw, std::int64_t bh, std::int64_t copies, std::span<const NativeKnapsackItem> items,
    const SequentialSearchPlan& plan, std::optional<Instant> request_deadline, const RefinedSheetSearchProblem& problem) {
  // The final 0 means the search does not start from given profits;
  // run_sequential_search_from_profits passes 1 and is otherwise identical.
  return sequential(bw, bh, copies, items, plan, request_deadline, problem, 0);
}

std::expected<SequentialSearchOutcome, NativeError> run_sequential_search_from_profits(
    std::int64_t bw, std::int64_t bh, std::int64_t copies, std::span<const NativeKnapsackItem> items,
    const SequentialSearchPlan& plan, std::optional<Instant> request_deadline, const RefinedSheetSearchProblem& problem) {
  return sequential(bw, bh, copies, items, plan, request_deadline, problem, 1);
}

std::optional<PortfolioFlags> portfolio_flags_from_answer(std::uint32_t v) {
  // Answers outside 1 to 7 carry no usable flags, and native_portfolio_flags turns them into an
  // error.
  if (v < 1 || v > 7) return std::nullopt;
  // Within 1 to 7, `v > 3` is the same as testing the bit of value 4. An answer of 5 sets the
  // first and third flags and leaves the second clear.
  return PortfolioFlags{(v & 1) != 0, (v & 2) != 0, v > 3};
}

// Takes ownership of the session and closes it as soon as the answer is read. The caller cannot go
// on searching with it and has to open another.
std::expected<PortfolioFlags, NativeError> native_portfolio_flags(OwnedSession session) {
  const std::uint32_t v = tpg_rect_leftovers_portfolio_flags(session.get());
  session.reset();
  auto f = portfolio_flags_from_answer(v);
  if (!f) return std::unexpected(native_last_error_text());
  return *f;
}

namespace {

// The flags first, then one clock read for every deadline: the native searches ask this once
// per expanded node, and a clock read costs more than the rest of the test. The clock is the
// layout problem's, on which the solve's deadlines are set (a test's clock as well).
bool stop_requested_by(const RefinedSheetSearchProblem& p, const std::optional<Instant>* request_deadline) {
  const platform::Stop layout = p.layout_problem.stop();
  const platform::Stop search = p.search_stop();
  // Cancellation is answered before the clock is touched, and the call below without any deadline
  // returns without reading it at all.
  if (layout.cancelled() || search.cancelled()) return true;
  // Two things can be absent here: the pointer, when the caller has no request deadline, and the
  // value it points to, when the request carries none.
  const bool timed = layout.deadline || search.deadline || (request_deadline && *request_deadline);
  if (!timed) return false;
  const Instant now = p.layout_problem.now();
  // A deadline counts as passed at the very instant it names, not just after it.
  const auto past = [now](const std::optional<Instant>& d) { return d && now >= *d; };
  return past(layout.deadline) || past(search.deadline) || (request_deadline && past(*request_deadline));
}

}  // namespace

extern "C" std::uint8_t knapsack_stop_requested(void* user) {
  const auto* scope = static_cast<const KnapsackStopScope*>(user);
  // Without a scope or a problem there is nothing to test, so the answer is 0 and the search goes
  // on.
  if (!scope || !scope->problem) return 0;
  return stop_requested_by(*scope->problem, scope->request_deadline) ? 1 : 0;
}

// For callers outside a native call: the same test without a request deadline.
bool sheet_search_stop_requested(const RefinedSheetSearchProblem& p) { return stop_requested_by(p, nullptr); }

// ---- states from sheets ----------------------------------------------------------------------

std::size_t SheetListHash::operator()(const std::vector<SheetLayout>& s) const {
  // A table hash only: the state cache is looked up and cleared, never walked, so no order
  // depends on it. Each sheet's table hash (size, stock and rectangles), mixed in sheet order;
  // the equality test reads the rest, the part instances included.
  std::uint64_t h = 0x5EE7CAC4EULL ^ s.size();
  const SheetHash sheet_hash{};
  for (const auto& sheet : s) {
    h = (h ^ sheet_hash(sheet)) * 0x9E3779B97F4A7C15ULL;
    h ^= h >> 29;
  }
  return static_cast<std::size_t>(h);
}

// Turns a list of sheets into a full search state, from the cache if these sheets were seen
// before, otherwise by validating, pinning and scoring them. It returns nothing if the search has
// to stop, if the sheets are not a valid layout, or if some part is left out. The prices are
// attached as given and the program is left empty for the caller to set.
std::optional<RefinedSheetSearchState> sheet_search_state_from_sheets(RefinedSheetSearchProblem& p,
                                                                      std::vector<SheetLayout> sheets,
                                                                      const PriceList& prices) {
  // The sheets are renumbered by position before the cache is consulted. Lists that come out of
  // different removals then carry the same numbering when the cache hashes, compares and stores
  // them.
  for (std::size_t j = 0; j < sheets.size(); ++j) {
    sheets[j].sheet_index = j;
    sheets[j].stock_instance_index = static_cast<std::uint32_t>(j);
  }
  {
    std::lock_guard lock(p.sheet_cache_mutex);
    if (auto it = p.sheet_state_cache.find(sheets); it != p.sheet_state_cache.end()) {
      RefinedSheetSearchState s = it->second;
      // The cache answers for the geometry alone. Prices belong to the present caller and replace
      // the cached ones; the program is cleared because it would describe a different subproblem.
      s.prices = std::make_shared<const PriceList>(prices);
      s.program.reset();
      p.add(SheetCounter::native_pattern_cache_hits);
      return s;
    }
  }
  // Validating and scoring a large layout takes as long as a decode: once the search is over,
  // a state it would no longer use is not built (none, nothing cached).
  if (sheet_search_stop_requested(p)) return std::nullopt;
  const auto& lp = p.layout_problem;
  // Validation and pinning receive this test too, so a stop can also end them part of the way
  // through.
  const RefinedLayoutProblem::StopTest stop = [&p] { return sheet_search_stop_requested(p); };
  auto result = rect_result_from_physical_layout(lp.project, sheets, &stop);
  if (!result) return std::nullopt;
  if (sheet_search_stop_requested(p)) return std::nullopt;
  std::size_t placed = 0;
  for (const auto& s : result->sheets) placed += s.placements.size();
  // A search state must place all part instances. A layout with 99 of 100 parts is refused here
  // even if its geometry is valid.
  if (placed != lp.n()) return std::nullopt;
  for (const auto& s : result->sheets)
    for (const auto& pl : s.placements)
      if (!lp.instance_index_by_id.contains(pl.part_instance_id)) return std::nullopt;
  // The state pinned to these very sheets (the layout attached as its physical layout), so its
  // evaluation is that of the sheets and not of a fresh decode; the state shares the result the
  // layout problem keeps.
  ResultHandle kept;
  // The validated result is moved into the layout problem and comes back through `kept`, so
  // `result` must not be read after this line.
  auto pinned = lp.adopt_rect_layout_result(std::move(*result), nullptr, &stop, &kept);
  if (!pinned) return std::nullopt;
  RefinedSheetSearchState state;
  state.layout = std::move(*pinned);
  state.evaluation = lp.evaluate_rect_layout_state(state.layout).objective;
  state.sheets = std::move(kept);
  state.prices = std::make_shared<const PriceList>(prices);
  // Counts states that were really built; a cache hit has its own counter and returns earlier.
  p.add(SheetCounter::native_geometry_candidates);
  {
    std::lock_guard lock(p.sheet_cache_mutex);
    // The cache is emptied as a whole once it holds 128 states, then the new one is inserted. The
    // lock is not held while a state is built, so two threads may build the same one; the later
    // insert replaces the earlier.
    if (p.sheet_state_cache.size() >= 128) p.sheet_state_cache.clear();
    p.sheet_state_cache.insert_or_assign(std::move(sheets), state);
  }
  return state;
}

// Gives a native record the identity of a real part: it takes a waiting placement of that type
// from the pool, keeps its ids and overwrites its size, rotation and position. The placement has
// left the pool even if a later test fails, so the caller must drop the whole pattern on an empty
// answer and work on a copy of the pool.
std::optional<Placement> placement_from_native(const RefinedSheetSearchProblem& p, const NativePlacement& rec,
                                               std::span<const std::uint64_t> order, PlacementPool& pool) {
  if (rec.item_type < 0 || static_cast<std::size_t>(rec.item_type) >= order.size()) return std::nullopt;
  // The native item number counts only the types that were sent. With `order` = {0, 3}, item type
  // 1 stands for part type 3.
  const std::uint64_t t = order[static_cast<std::size_t>(rec.item_type)];
  if (t >= pool.size() || pool[t].empty()) return std::nullopt;
  Placement out = std::move(pool[t].back());
  pool[t].pop_back();
  const auto& parts = p.layout_problem.project.parts;
  if (t >= parts.size()) return std::nullopt;
  const bool stored = t < p.stored_rotated.size() && p.stored_rotated[t] != 0;
  // A type stored turned is already rotated before the native side sees it, so two turns cancel:
  // stored turned and turned again by the search gives an unrotated part.
  const bool rotated = (rec.rotated != 0) != stored;
  out.width = rotated ? parts[t].height : parts[t].width;
  out.height = rotated ? parts[t].width : parts[t].height;
  out.rotated = rotated;
  if (rec.x < 0 || rec.y < 0 || p.layout_problem.project.stock.empty()) return std::nullopt;
  // Native coordinates start at 0 inside the margins. The margins are added here, so x = 0 with a
  // left margin of 10 becomes 10; a sum that overflows voids the record.
  const auto& m = p.layout_problem.project.stock.front().margins;
  if (__builtin_add_overflow(static_cast<std::uint64_t>(rec.x), m.left, &out.x) ||
      __builtin_add_overflow(static_cast<std::uint64_t>(rec.y), m.top, &out.y))
    return std::nullopt;
  return out;
}

// ---- the native sheet fill -------------------------------------------------------------------

namespace {

// Serves to choose a lock stripe, not to identify a subproblem: the outcome memory compares the
// whole key. A collision merely makes two unrelated fills wait for each other.
std::uint64_t fill_key_hash(const FillSearchKey& k) {
  SipHash13 h(0, 0);
  h.write_u64(k.counts.size());
  for (auto c : k.counts) h.write_u32(c);
  h.write_u64(k.price_bits.size());
  for (auto b : k.price_bits) h.write_u64(b);
  h.write_u64(k.bin_copies);
  h.write_u8(k.state_prices ? 1 : 0);
  h.write_u64(k.strategy);
  h.write_u64(static_cast<std::uint64_t>(k.queue_size));
  h.write_u64(static_cast<std::uint64_t>(k.ms_queue_size));
  h.write_u64(static_cast<std::uint64_t>(k.node_budget));
  h.write_u32(static_cast<std::uint32_t>(k.width_schedule));
  h.write_u64(static_cast<std::uint64_t>(k.block_limit));
  return h.finish();
}

bool same_record(const NativePlacement& a, const NativePlacement& b) {
  return a.bin == b.bin && a.item_type == b.item_type && a.x == b.x && a.y == b.y && a.rotated == b.rotated;
}

}  // namespace

// Decides whether a native outcome may answer later calls. A status of 2 or more or a requested
// stop rules it out, because a search cut short says little about the subproblem. Feedback prices
// face the same test as in native_sheet_fill, and only the first `present` values are read.
bool fill_outcome_memorable(const FillOutcome& outcome, std::size_t present, bool stop_requested) {
  if (outcome.status >= 2 || stop_requested) return false;
  if (outcome.feedback)
    for (std::size_t k = 0; k < outcome.feedback->values.size() && k < present; ++k) {
      const double v = outcome.feedback->values[k];
      if (!std::isfinite(v) || !(v > 0.0)) return false;
    }
  return true;
}

// Takes the named sheets out of a layout and has the native search place their parts again beside
// the kept sheets. Each pattern that places every missing part becomes a state; the best is
// returned, and all go to `candidates_out` if it is given. An empty result covers a stop, a
// used-up limit, a native failure and a fill without a complete pattern. The given state is not
// changed.
std::optional<RefinedSheetSearchState> native_sheet_fill(RefinedSheetSearchProblem& p,
                                                         const RefinedSheetSearchState& state,
                                                         const SheetFillRequest& rq,
                                                         std::vector<RefinedSheetSearchState>* candidates_out) {
  const auto& lp = p.layout_problem;
  // 1. Stops; an empty removal is "nothing to re-solve".
  if (passed(lp.deadline) || lp.stop().cancelled() || rq.removed.empty() || passed(p.deadline))
    return std::nullopt;
  // Counted after the stop tests but before all others, so an attempt refused further down still
  // counts as one.
  if (rq.repair) p.add(SheetCounter::native_repair_attempts);
  if (!state.sheets || lp.project.stock.empty()) return std::nullopt;
  const auto& sheets = state.sheets->sheets;
  auto is_removed = [&](std::size_t i) {
    return std::find(rq.removed.begin(), rq.removed.end(), i) != rq.removed.end();
  };

  // 2. Kept sheets and their instances.
  std::vector<SheetLayout> kept;
  // Sheets supplied by the caller replace the remainder of the layout. What has to be placed
  // follows from the instance ids on them, not from the removed indices.
  if (rq.kept_sheets) {
    kept = *rq.kept_sheets;
  } else {
    for (std::size_t i = 0; i < sheets.size(); ++i)
      if (!is_removed(i)) kept.push_back(sheets[i]);
  }
  std::unordered_set<std::string> kept_ids;
  for (const auto& s : kept)
    for (const auto& pl : s.placements) kept_ids.insert(pl.part_instance_id);

  // 3. Residual pools per part type.
  PlacementPool pools(p.items.size());
  std::uint64_t residual = 0;
  for (const auto& s : sheets)
    for (const auto& pl : s.placements) {
      // A part is missing when no kept sheet holds its instance. Its old placement goes into the
      // pool whole, and placement_from_native later reuses its identity.
      if (kept_ids.contains(pl.part_instance_id)) continue;
      auto it = p.part_type_index.find(pl.part_type_id);
      if (it == p.part_type_index.end() || it->second >= pools.size()) return std::nullopt;
      pools[it->second].push_back(pl);
      ++residual;
    }
  // 4. Nothing left to place: the kept sheets are the layout.
  if (residual == 0) return sheet_search_state_from_sheets(p, std::move(kept), p.item_profits);

  // 5. Bin copies.
  const auto& stock = lp.project.stock.front();
  // Without a stock quantity, the number of part instances is the cap: a layout with no empty
  // sheet cannot use more.
  const std::uint64_t allowed = stock.available_quantity ? *stock.available_quantity : lp.n();
  std::int64_t bins = 0;
  if (rq.fixed_copies) {
    if (rq.bin_copies > allowed) return std::nullopt;
    // The requested copies count the whole layout, kept sheets included: 5 copies with 3 sheets
    // kept leave 2 bins to fill.
    bins = static_cast<std::int64_t>(rq.bin_copies) - static_cast<std::int64_t>(kept.size());
  } else {
    const std::uint64_t want = sheets.size() + (rq.extra_sheet ? 1 : 0);
    // With 6 sheets of which 4 are kept, 2 bins are filled, or 3 with an extra sheet. If the stock
    // holds just 6 sheets, the extra one is cut off again and 2 remain.
    bins = static_cast<std::int64_t>(std::min(allowed, want)) - static_cast<std::int64_t>(kept.size());
  }
  // Parts are still waiting at this point, so without a free bin there is no solution.
  if (bins <= 0) return std::nullopt;
  const auto B = static_cast<std::uint64_t>(bins);

  // 6. The program of this subproblem.
  FillProgram program;
  // The program identifies the subproblem: how many parts of each type are missing, which sheets
  // were removed, which patterns stay and how many bins there are. Learned prices are valid only
  // for an equal program, so a field left out would let them leak into another subproblem.
  program.residual.reserve(pools.size());
  for (const auto& pool : pools) program.residual.push_back(static_cast<std::uint32_t>(pool.size()));
  program.removed = rq.removed;
  // Sorted so that naming the removed sheets in another order still yields an equal program.
  sort_small(program.removed, std::less<>{});
  if (rq.kept_sheets) {
    for (const auto& s : kept) program.kept_patterns.push_back(sheet_search_pattern_key(s.placements));
  } else {
    const auto keys = result_pattern_keys(state.sheets);
    for (std::size_t i = 0; i < sheets.size(); ++i)
      if (!is_removed(i)) program.kept_patterns.push_back(keys->by_sheet[i]);
  }
  program.bin_copies = B;

  // 7. Prices.
  const bool state_prices = rq.use_state_prices && state.program && *state.program == program && state.prices;
  const PriceList& prices = state_prices ? *state.prices : p.item_profits;

  // 8. Native items over the present types.
  std::vector<std::uint64_t> present;
  std::vector<NativeKnapsackItem> items;
  for (std::size_t t = 0; t < pools.size(); ++t) {
    if (pools[t].empty()) continue;
    // `present` and `items` grow together, so native item k is part type present[k]. Both the
    // placements and the feedback prices are mapped back through it.
    present.push_back(t);
    const auto& it = p.items[t];
    items.push_back({it.width, it.height, static_cast<std::int32_t>(pools[t].size()), it.oriented,
                     t < prices.size() ? prices[t] : 0.0});
  }

  // 9. Shape of the fill.
  const bool all = rq.removed.size() == sheets.size();
  // A full fill rebuilds the whole layout: all sheets are removed, nothing is kept by the caller,
  // and it is not a repair.
  const bool full = all && !rq.repair && !rq.kept_sheets;
  const bool source = full && rq.source_allowed;
  bool exempt = false;
  if (source) {
    exempt = true;
  } else if (rq.repair && rq.strategy == SourceKind::TreeSearch && rq.removed.size() < 3 && rq.source_allowed) {
    if (all && residual >= 9) return std::nullopt;
    exempt = !all;
  } else if (residual > 8) {
    return std::nullopt;
  }

  // 10. The request of the strategy.
  NativeSearchRequest req{};
  req.guide = 4;
  req.block_limit = static_cast<std::int64_t>(p.block_limit);
  std::int64_t iterations = 1;
  const auto& ss = p.search_sizes;
  switch (rq.strategy) {
    case SourceKind::SequentialKnapsack: req.queue_size = 64; req.maximal_spaces_queue_size = 64; break;
    case SourceKind::WideSequentialKnapsack:
      req.queue_size = static_cast<std::int64_t>(ss.wide_first);
      req.maximal_spaces_queue_size = static_cast<std::int64_t>(ss.wide_second);
      break;
    case SourceKind::TreeSearch:
      req.queue_size = static_cast<std::int64_t>(ss.tree_first);
      req.maximal_spaces_queue_size = static_cast<std::int64_t>(ss.tree_second);
      // The wider schedule is set only for tree searches with a queue of 65 or more. LocalRepair
      // uses the same queue sizes but leaves the schedule at 0.
      req.width_schedule = ss.tree_first >= 65 ? 2 : 0;
      break;
    case SourceKind::ValueCorrection:
      req.queue_size = static_cast<std::int64_t>(ss.svc_first);
      req.maximal_spaces_queue_size = static_cast<std::int64_t>(ss.svc_second);
      // Prices taken from the state get a single round. A start from item profits gets the
      // profile's number of rounds, and at least one even if that number is 0.
      iterations = state_prices ? 1 : static_cast<std::int64_t>(std::max<std::uint64_t>(p.svc_rounds, 1));
      break;
    case SourceKind::LocalRepair:
      req.queue_size = static_cast<std::int64_t>(ss.tree_first);
      req.maximal_spaces_queue_size = static_cast<std::int64_t>(ss.tree_second);
      break;
  }
  // Splits the strategies in two: TreeSearch opens a session and searches once, while all others,
  // LocalRepair included, go through the sequential search.
  const bool tree = rq.strategy == SourceKind::TreeSearch;

  // 11. Key and stripe: equal subproblems wait for each other and then share one outcome.
  FillSearchKey key;
  // The removed and kept sheets are left out on purpose of the key: equal residual counts, prices,
  // bins and settings ask the native side the same question, whichever layout they come from. The
  // deadline is not in the key either.
  key.counts = program.residual;
  // Prices are compared by their bits, so the slightest difference makes a separate subproblem.
  // The list covers all types, including those with nothing left to place.
  for (double v : prices) key.price_bits.push_back(std::bit_cast<std::uint64_t>(v));
  key.bin_copies = B;
  key.state_prices = state_prices;
  key.strategy = static_cast<std::uint8_t>(rq.strategy);
  key.queue_size = req.queue_size;
  key.ms_queue_size = req.maximal_spaces_queue_size;
  key.node_budget = req.node_budget;
  key.width_schedule = req.width_schedule;
  key.block_limit = req.block_limit;
  // Held until the function returns. A second thread with the same key waits here and then finds
  // the outcome in the memory instead of repeating the search.
  std::lock_guard stripe(p.inflight_locks[fill_key_hash(key) % p.inflight_locks.size()]);

  // 12. The outcome memory.
  std::shared_ptr<const FillOutcome> outcome;
  {
    std::lock_guard lock(p.outcome_mutex);
    for (std::size_t i = 0; i < p.outcome_memory.size(); ++i)
      if (p.outcome_memory[i].first == key) {
        // A hit is moved to the back. Eviction takes from the front, so the entries dropped first
        // are those unused for longest.
        auto entry = std::move(p.outcome_memory[i]);
        p.outcome_memory.erase(p.outcome_memory.begin() + static_cast<std::ptrdiff_t>(i));
        outcome = entry.second;
        p.outcome_memory.push_back(std::move(entry));
        break;
      }
  }
  // Marks a full rebuild from plain item profits by one of the planned strategies. Such a fill
  // draws on the pool that prepare_rect_sheet_search enlarges to fit the construction plan.
  const bool source_construction = !rq.kept_sheets && !rq.repair && rq.source_allowed && !state_prices && full &&
                                   rq.strategy != SourceKind::LocalRepair;
  if (outcome) {
    p.add(SheetCounter::native_pattern_cache_hits);
  } else {
    // 13. Limits and work units.
    auto reject = [&] {
      p.add(SheetCounter::native_budget_rejections);
      return std::nullopt;
    };
    if (!exempt && !p.refill_limit.take()) return reject();
    // A tree search costs one unit. Others cost bins plus one, times the rounds for a value
    // correction without state prices: 4 bins and 3 rounds cost 15 units, but 5 with state prices.
    // The construction plan in prepare_rect_sheet_search reckons by the same rule, so change both
    // together.
    const std::uint64_t units =
        tree ? 1
             : sat_mul(sat_add(B, 1), rq.strategy == SourceKind::ValueCorrection && !state_prices ? p.svc_rounds : 1);
    // The pool numbers are positions in the list set by prepare_rect_sheet_search: 1 for source
    // constructions, 3 for repairs, 4 for fills with an extra sheet and 0 for the rest. A repair
    // with an extra sheet draws on pool 3, because that test comes first.
    std::size_t pool = 0;
    if (source_construction) {
      pool = 1;
    } else if (rq.repair) {
      pool = 3;
    } else if (rq.extra_sheet) {
      pool = 4;
    }
    if (full && !source_construction && !p.fill_limit.take()) return reject();
    // The units are charged last, so a fill turned away by one of the count limits uses up no
    // work.
    if (!take_native_work(p, pool, units)) return reject();

    // 14. The native search.
    auto fresh = std::make_shared<FillOutcome>();
    if (tree) {
      p.add(SheetCounter::native_global_tree_calls);
      auto session = open_knapsack_session(p.bin_width, p.bin_height, static_cast<std::int64_t>(B), items, 1);
      // A failure is recorded and ends this fill only; the search goes on, and the text is used if
      // no native call succeeds at all.
      if (!session) {
        record_native_failure(p, std::move(session.error()));
        return std::nullopt;
      }
      auto r = run_knapsack_tree_search(req, rq.deadline, p, std::move(*session));
      if (!r) {
        record_native_failure(p, std::move(r.error()));
        return std::nullopt;
      }
      fresh->pattern = std::move(r->patterns);
      fresh->candidates = std::move(r->candidates);
      fresh->calls = 1;
      // Negative statistics become 0 here, because the conversion to unsigned would turn them into
      // enormous counts.
      fresh->nodes = static_cast<std::uint64_t>(std::max<std::int64_t>(r->stats.nodes, 0));
      fresh->block_library = r->stats.block_library_size;
      fresh->status = r->stats.status;
    } else {
      p.add(SheetCounter::native_svc_steps);
      SequentialSearchPlan plan;
      plan.search = req;
      plan.iterations = iterations;
      // The two entry points differ in whether the prices of the items are taken as the starting
      // profits. State prices need the first, or what was learned would be ignored.
      auto r = state_prices ? run_sequential_search_from_profits(p.bin_width, p.bin_height, bins, items, plan,
                                                                 rq.deadline, p)
                            : run_sequential_search(p.bin_width, p.bin_height, bins, items, plan, rq.deadline, p);
      if (!r) {
        record_native_failure(p, std::move(r.error()));
        return std::nullopt;
      }
      fresh->pattern = std::move(r->patterns);
      fresh->candidates = std::move(r->candidates);
      fresh->feedback = std::move(r->feedback);
      fresh->calls = static_cast<std::uint64_t>(std::max<std::int64_t>(r->stats.subproblems, 0));
      fresh->nodes = static_cast<std::uint64_t>(std::max<std::int64_t>(r->stats.nodes, 0));
      fresh->block_library = r->stats.block_library_total;
      fresh->status = r->stats.status;
      if (source_construction &&
          (rq.strategy == SourceKind::SequentialKnapsack || rq.strategy == SourceKind::WideSequentialKnapsack)) {
        p.add(SheetCounter::native_source_ssk_calls);
        // These two counters hold the greatest width seen, not a sum, so they are raised instead
        // of added to.
        p.raise_to(SheetCounter::native_source_ssk_requested_width, static_cast<std::uint64_t>(req.queue_size));
        p.raise_to(SheetCounter::native_source_ssk_completed_width,
                   static_cast<std::uint64_t>(std::max<std::int64_t>(r->stats.width_completed, 0)));
      }
    }
    // 15. Bookkeeping of a fresh outcome. Feedback prices are checked before the outcome is
    // remembered, so the memory never answers with an outcome that can only be refused.
    if (source_construction) p.add(SheetCounter::native_source_constructions);
    p.add(SheetCounter::native_knapsack_calls, fresh->calls);
    p.add(SheetCounter::native_knapsack_nodes, fresh->nodes);
    if (fresh->block_library != 0) p.add(SheetCounter::native_block_library_builds);
    // The stop is tested again after the native search: a stop that came during it may have cut
    // the result short, and remembering that would repeat the poor answer.
    if (fill_outcome_memorable(*fresh, present.size(), sheet_search_stop_requested(p))) {
      std::lock_guard lock(p.outcome_mutex);
      // Keeps at most 256 outcomes. The outcome itself is shared between the memory and this call,
      // not duplicated.
      if (p.outcome_memory.size() > 255) p.outcome_memory.pop_front();
      p.outcome_memory.emplace_back(key, fresh);
    }
    outcome = std::move(fresh);
  }

  // 16. Use the outcome.
  PriceList new_prices = prices;
  if (outcome->feedback)
    for (std::size_t k = 0; k < outcome->feedback->values.size() && k < present.size(); ++k) {
      const double v = outcome->feedback->values[k];
      if (!std::isfinite(v) || !(v > 0.0)) return std::nullopt;
      new_prices[present[k]] = v;
    }
  // The learned prices belong to the returned pattern only if the feedback is complete, the
  // pattern places everything, and both lists agree record by record in the same order.
  bool consistent = outcome->feedback && outcome->feedback->complete && outcome->pattern.size() == residual &&
                    outcome->feedback->records.size() == outcome->pattern.size();
  for (std::size_t i = 0; consistent && i < outcome->pattern.size(); ++i)
    consistent = same_record(outcome->feedback->records[i], outcome->pattern[i]);
  // Changed prices that do not belong to the new pattern are stored under the layout the fill
  // started from, for another attempt on it. Consistent ones are stored further down, under the
  // new layout.
  if (!tree && new_prices != prices && !consistent) {
    price_memory_store(p, sheets, program, new_prices);
    p.add(SheetCounter::native_pricing_transitions);
  }
  if (outcome->pattern.size() != residual) {
    if (!tree) p.add(SheetCounter::native_svc_incomplete);
    // An incomplete main pattern is not yet a failure: the fill goes on if at least one candidate
    // places all the missing parts.
    const bool any = std::any_of(outcome->candidates.begin(), outcome->candidates.end(),
                                 [&](const auto& c) { return c.size() == residual; });
    if (!any) return std::nullopt;
  }
  if (sheets.empty()) return std::nullopt;
  // New sheets are blank copies of the first sheet; a remnant's identity stays with its one sheet.
  SheetLayout blank = sheets.front();
  blank.placements.clear();
  blank.source_remnant_id.reset();
  if (tree) p.add(SheetCounter::native_callback_candidates, outcome->candidates.size());

  // 17. Every complete pattern becomes a state; the first of equal ones stays best.
  std::optional<RefinedSheetSearchState> best;
  std::optional<LayoutObjective> own_evaluation;
  std::optional<RefinedSheetSearchState> remembered;
  // `own` marks the main pattern of the outcome. It alone may receive the learned prices and a
  // program, and it is the yardstick for the candidates of a tree search.
  auto use = [&](const std::vector<NativePlacement>& pattern, bool own) {
    if (pattern.size() != residual) return;
    // Each pattern draws from a fresh copy, because placement_from_native uses up the pool.
    PlacementPool pool = pools;
    std::vector<std::pair<std::int32_t, Placement>> placed;
    placed.reserve(pattern.size());
    for (const auto& rec : pattern) {
      auto pl = placement_from_native(p, rec, present, pool);
      if (!pl) return;
      placed.emplace_back(rec.bin, std::move(*pl));
    }
    for (const auto& v : pool)
      if (!v.empty()) return;
    // Groups the records by bin while keeping the native order within each bin.
    std::stable_sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<SheetLayout> out = kept;
    for (std::size_t i = 0; i < placed.size(); ++i) {
      // A new sheet starts wherever the bin number changes. Bins 0, 0, 2 give two sheets, so
      // unused bin numbers leave no empty sheet behind.
      if (i == 0 || placed[i].first != placed[i - 1].first) out.push_back(blank);
      out.back().placements.push_back(std::move(placed[i].second));
    }
    // Both sizes are read before `out` is moved into the call below.
    const std::size_t kept_count = kept.size();
    const std::size_t total = out.size();
    auto s = sheet_search_state_from_sheets(p, std::move(out), own && consistent ? new_prices : prices);
    if (!s) return;
    if (own && !tree && consistent) {
      FillProgram prog = program;
      // In the new layout the filled sheets follow the kept ones, so 4 kept of 6 in total gives
      // {4, 5}. Removing those sheets again produces an equal program, which is what lets a later
      // fill take up these prices.
      prog.removed.clear();
      for (std::size_t i = kept_count; i < total; ++i) prog.removed.push_back(i);
      s->program = std::move(prog);
      remembered = *s;
    }
    if (own && tree) own_evaluation = s->evaluation;
    // Copied before the state may be moved into `best`, so the list also contains the state that
    // is returned.
    if (candidates_out) candidates_out->push_back(*s);
    if (!best || rect_evaluation_is_better(s->evaluation, best->evaluation)) best = std::move(*s);
  };
  use(outcome->pattern, true);
  for (const auto& c : outcome->candidates) use(c, false);

  // 18. The best state.
  if (!best) return std::nullopt;
  // Stored under the patterns of the new layout, where price_memory_lookup will find them from any
  // state with the same sheets, even one whose own program was cleared by the cache.
  if (remembered && remembered->program) price_memory_store(p, remembered->sheets->sheets, *remembered->program, new_prices);
  // Counts the tree searches in which a candidate beat the main pattern. It needs the main pattern
  // to have become a state, otherwise there is nothing to compare with.
  if (tree && own_evaluation && rect_evaluation_is_better(best->evaluation, *own_evaluation))
    p.add(SheetCounter::native_callback_product_wins);
  if (best->sheets->sheets.size() > sheets.size()) p.add(SheetCounter::native_escape_candidates);
  if (rq.repair) {
    p.add(SheetCounter::native_repair_complete);
    if (rect_evaluation_is_better(best->evaluation, state.evaluation)) p.add(SheetCounter::native_repair_improved);
  }
  return best;
}

// ---- the entry -------------------------------------------------------------------------------

std::vector<SourceConstruction> build_construction_plan(const PortfolioFlags& f, const SearchSizes& s) {
  // The order of the entries is the order of the plan. With the first kind allowed, a wide size of
  // 256 and tree search allowed, the plan is sequential at 64, wide at 256, then tree.
  std::vector<SourceConstruction> plan;
  if (f.sequential_single_knapsack) {
    plan.push_back({SourceKind::SequentialKnapsack, 64});
    // At a wide size of 64 or less this entry would bring no width beyond the one before it, so it
    // is left out.
    if (s.wide_first > 64) plan.push_back({SourceKind::WideSequentialKnapsack, s.wide_first});
    if (f.tree_search) plan.push_back({SourceKind::TreeSearch, s.tree_first});
  } else {
    if (f.tree_search) plan.push_back({SourceKind::TreeSearch, s.tree_first});
    // Value correction enters the plan only when the single-knapsack kind is not allowed.
    if (f.sequential_value_correction) plan.push_back({SourceKind::ValueCorrection, s.svc_first});
  }
  return plan;
}

SheetSearchProfile sheet_search_profile(std::uint8_t profile) {
  static constexpr std::array<SheetSearchProfile, 3> table = {{
      {4, 1024, 3, 2, 64, 4, 1},
      {16, 4096, 10, 4, 256, 16, 3},
      {64, 10000, 30, 4, 1024, 32, 6},
  }};
  // The index is clamped, so profiles above 2 use the last row.
  return table[std::min<std::size_t>(profile, 2)];
}

std::uint64_t sheet_scaled_limit(std::uint8_t profile, std::uint64_t z) {
  // Treats an empty baseline as one sheet. Three sheets give 4 at profile 0, ten give 20 at
  // profile 1, and two give 12 at profile 2, where the floor exceeds 4 * 2.
  const std::uint64_t z1 = std::max<std::uint64_t>(z, 1);
  switch (profile) {
    case 0: return std::max<std::uint64_t>(z, 4);
    case 1: return std::max<std::uint64_t>(sat_mul(2, z1), 8);
    default: return std::max<std::uint64_t>(sat_mul(4, z1), 12);
  }
}

double sheet_item_profit(const SheetSearchItem& item) {
  // An exponent above 1 makes a large part worth more than small ones of the same total area: a 10
  // by 10 part gives about 158, two 10 by 5 parts about 148 together. Both sides become floating
  // point first, so the product cannot overflow an integer.
  return std::pow(static_cast<double>(item.width) * static_cast<double>(item.height), 1.1);
}

std::expected<PreparedSheetSearch, NativeError> prepare_rect_sheet_search(
    const RefinedLayoutProblem& layout, std::span<const SheetSearchItem> items,
    std::span<const std::uint8_t> stored_rotated, std::int64_t bin_width, std::int64_t bin_height, std::uint8_t profile,
    std::uint64_t seed, const platform::Stop& stop) {
  const std::uint8_t pi = std::min<std::uint8_t>(profile, 2);
  const auto prof = sheet_search_profile(pi);
  // The search improves on a validated layout and does not create a first one, so without a
  // baseline there is nothing to prepare.
  auto baseline = layout.rect_problem_best_validated_result();
  if (!baseline) return std::unexpected("sheet search requires a validated baseline");
  const std::uint64_t z = baseline->sheets.size();
  const std::uint64_t L = sheet_scaled_limit(pi, z);

  PreparedSheetSearch out;
  out.profile = pi;
  out.seed = seed;
  out.part_instances = layout.n();
  out.stop = stop;
  // Held through a pointer, so the problem keeps its address when the prepared search is returned
  // and moved, and it stays available for the report on every fallback below.
  out.problem = std::make_unique<RefinedSheetSearchProblem>(layout);
  RefinedSheetSearchProblem& p = *out.problem;
  for (const auto& it : items) p.item_profits.push_back(sheet_item_profit(it));
  p.deadline = stop.deadline;
  p.stop = stop.cancel;
  p.items = items;
  p.stored_rotated = stored_rotated;
  for (std::size_t i = 0; i < layout.project.parts.size(); ++i) p.part_type_index.emplace(layout.project.parts[i].id, i);
  p.bin_width = bin_width;
  p.bin_height = bin_height;
  p.construction_period = prof.period;
  p.svc_rounds = prof.svc_rounds;
  p.operator_breadth = prof.operator_breadth;
  p.block_limit = prof.block_limit;
  p.step_cache_capacity = prof.step_cache;
  p.step_attempts = prof.step_attempts;
  p.queue_size = prof.queue_size;
  p.search_sizes = {prof.queue_size, prof.queue_size / 8, prof.queue_size, prof.queue_size, 128, 16, prof.svc_rounds};
  // The order must match the pool numbers used by native_sheet_fill. At profile 1 with 10 baseline
  // sheets, L is 20 and the pools are 20, 12, 20, 20 and 4, which makes a total limit of 76.
  p.pools = {L, z + 2, L, L, 2u * pi + 2u};
  p.work_limit = 0;
  for (auto v : p.pools) p.work_limit = sat_add(p.work_limit, v);
  p.fill_limit.limit = 2u * pi + 2u;
  // At profile 0 this limit is 0, so each attempt to take from it is refused.
  p.exchange_limit.limit = pi;
  p.obstacle_limit.limit = L;
  p.prefix_limit.limit = pi == 2 ? 2 : 1;
  p.obstacle_multi_limit.limit = L;
  p.refill_limit.limit = pi + 2u;
  p.step_search_limit.limit = pi == 2 ? 4 : 2;
  p.step_limit.limit = prof.step_cache;

  std::vector<NativeKnapsackItem> native;
  native.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i)
    native.push_back({items[i].width, items[i].height, items[i].quantity, items[i].oriented, p.item_profits[i]});
  // There can be no more bins than parts, than sheets in stock or than a 32-bit count can hold.
  std::uint64_t copies = layout.n();
  if (!layout.project.stock.empty() && layout.project.stock.front().available_quantity)
    copies = std::min<std::uint64_t>(copies, *layout.project.stock.front().available_quantity);
  copies = std::min<std::uint64_t>(copies, static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()));

  // An instance the native side refuses leaves the validated baseline as the answer.
  auto session = open_knapsack_session(bin_width, bin_height, static_cast<std::int64_t>(copies), native, 1);
  if (!session) {
    out.fallback = std::move(session.error());
    return out;
  }
  auto flags = native_portfolio_flags(std::move(*session));
  if (!flags) {
    out.fallback = std::move(flags.error());
    return out;
  }
  const auto plan = build_construction_plan(*flags, p.search_sizes);
  // Adds up what the whole plan will be charged. With 10 copies and 3 rounds, a sequential entry
  // needs 11 units, a value correction 33 and a tree search 1.
  std::uint64_t k = 0;
  for (const auto& e : plan) {
    if (e.kind == SourceKind::TreeSearch) k = sat_add(k, 1);
    else if (e.kind == SourceKind::ValueCorrection) k = sat_add(k, sat_mul(copies + 1, p.svc_rounds));
    else k = sat_add(k, copies + 1);
  }
  {
    std::lock_guard lock(p.budget_mutex);
    if (k > p.pools[1]) {
      // Pool and total grow by the same amount, since take_native_work tests both. A pool of 12
      // and a need of 22 add 10 to each, and the other pools keep their full share.
      p.work_limit = sat_add(p.work_limit, k - p.pools[1]);
      p.pools[1] = k;
    }
  }
  p.portfolio_flags = *flags;

  // The first state: the validated baseline as the layout problem reproduces it.
  RefinedSheetSearchState start;
  auto rebuilt = layout.rebuild_rect_result_for_problem(*baseline);
  if (!rebuilt) {
    // A limit (deadline or cancel) that came while the baseline's measures were rebuilt is named
    // as the stop's own error, as a stopped decode names it, not as a failed rebuild.
    out.fallback = layout.rect_problem_should_stop() ? std::string(nesting_core::kDecoderStoppedMessage)
                                                     : "sheet search could not rebuild the validated baseline";
    return out;
  }
  start.layout = std::move(*rebuilt);
  start.evaluation = layout.evaluate_rect_layout_state(start.layout).objective;
  // The baseline is moved only here, after the rebuild has read it and its sheet count has been
  // taken.
  start.sheets = std::make_shared<const SolveResultWire>(std::move(*baseline));
  start.prices = std::make_shared<const PriceList>(p.item_profits);
  // This is the only place that adds a seed. Each fallback return above leaves the list empty, and
  // run_prepared_sheet_search then does not start the engine.
  out.seeds.push_back(std::move(start));
  return out;
}

// Collects the work figures and counters, then settles why the search found nothing, if it did. A
// fallback from preparation comes first, then an engine error, then the last native failure. An
// empty fallback means the search ran normally.
SheetSearchReport finish_rect_sheet_search(PreparedSheetSearch& prepared, std::optional<std::string> engine_error) {
  SheetSearchReport report;
  report.fallback = prepared.fallback;
  if (!prepared.problem) return report;
  RefinedSheetSearchProblem& p = *prepared.problem;
  {
    std::lock_guard lock(p.budget_mutex);
    report.work_limit = p.work_limit;
    report.work_used = p.work_used;
  }
  // The counters are copied before the fallback is examined, so a report with a fallback still
  // shows what was attempted.
  for (std::size_t i = 0; i < kSheetCounterCount; ++i) report.counters[i] = p.counters[i].load();
  if (report.fallback) return report;
  // A failed engine or a search whose every native call failed found nothing; the baseline the
  // layout problem holds stays the answer, and the text says why.
  if (engine_error) {
    report.fallback = std::move(engine_error);
  } else if (report.value(SheetCounter::native_knapsack_calls) == 0 &&
             report.value(SheetCounter::native_subproblem_errors) != 0) {
    std::lock_guard lock(p.error_mutex);
    report.fallback = p.last_native_error.value_or("native knapsack failed");
  }
  return report;
}

}  // namespace nesting_refined
