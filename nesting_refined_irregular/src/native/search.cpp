// The sequential search: one tree or sequential value-correction search on a small instance,
// its result cache and the work budgets, with the stop test and the search totals.
#include "nesting_refined_irregular/native/search.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "nesting_irregular/treepacker.hpp"
#include "platform/saturating.hpp"

namespace nesting_refined_irregular {

// Runs one native search over a small JSON instance and turns its raw placement lists into
// distinct layouts. run_native_sequential_search is the way in: it builds a session from the
// instance text, picks the tree or the sequential path, asks the cache, claims a unit of work,
// searches, then filters and converts the results. The cache, budgets, totals and counters live on
// the shared problem, guarded by mutexes or atomics. The cache is asked before a unit is claimed,
// so a hit spends no work. The stop test here is an inclusive comparison: reaching the native
// deadline exactly counts as stopped.
bool native_stop_requested(const NativeIrregularProblem& problem) {
  // The solve's deadline before its flag, as every native stop test orders them.
  if (problem.local->stop().deadline_first() != platform::StopCause::none) return true;
  return problem.native_deadline && problem.now() >= *problem.native_deadline;
}

// True means one unit is spent; nothing here gives it back, even if the search then fails. A kind
// that is neither candidate search nor sheet repack draws on the transplant budget.
bool reserve_native_budget(const NativeIrregularProblem& problem, std::uint8_t kind) {
  const NativeWorkBudget& b = problem.budget;
  if (kind == kCandidateSearchWork) {
    // Checked and claimed in one locked step.
    std::lock_guard lock(b.mutex);
    // With a limit of 3, calls that find 0, 1 or 2 used pass and the fourth is refused; a limit of
    // 0 refuses the first.
    if (b.candidate_search_used >= b.candidate_search_limit) return false;
    ++b.candidate_search_used;
    return true;
  }
  const bool repack = kind == kSheetRepackWork;
  std::atomic<std::uint64_t>& used = repack ? b.sheet_repack_used : b.transplant_used;
  const std::uint64_t limit = repack ? b.sheet_repack_limit : b.transplant_limit;
  std::uint64_t current = used.load();
  do {
    // The all-ones test comes first because adding 1 there would wrap to 0 and pass the limit. A
    // failed exchange reloads current, so each retry tests the limit again and two threads cannot
    // both take the last unit.
    if (current == ~std::uint64_t{0} || current + 1 > limit) return false;
  } while (!used.compare_exchange_weak(current, current + 1));
  return true;
}

// The rule beside each field of NativeSearchTotals, field by field.
NativeSearchTotals merged_native_search_totals(NativeSearchTotals t, const NativeSearchStats& s) {
  t.nodes_expanded += static_cast<std::uint64_t>(s.nodes_expanded);
  // Queue sizes keep the peak instead of a sum: 100 followed by 40 stays 100.
  t.max_queue_size = std::max(t.max_queue_size, static_cast<std::uint64_t>(s.queue_size));
  t.max_completed_queue_size = std::max(t.max_completed_queue_size, static_cast<std::uint64_t>(s.completed_queue_size));
  t.searches += static_cast<std::uint64_t>(s.searches);
  t.iterations += static_cast<std::uint64_t>(s.iterations);
  // A search that reports 0 leaves an earlier nonzero reason in place.
  if (s.stop_reason != 0) t.stop_reason = s.stop_reason;
  t.directions_used |= s.directions_used;
  t.guides_used |= s.guides_used;
  return t;
}

void merge_native_search_stats(const NativeIrregularProblem& problem, const NativeSearchStats& stats) {
  // The lock spans both the read and the write back, so two searches that end together cannot lose
  // one another's counts.
  std::lock_guard lock(problem.search_totals.mutex);
  problem.search_totals.value = merged_native_search_totals(problem.search_totals.value, stats);
}

// Any exception, a failed allocation included, becomes an empty optional, which the caller can
// test without unwinding.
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

// Writes the placements as a certificate and lets the certificate reader make the result. Every
// index below bin_count gets a bin entry, also one that holds no placement. With a bin_count of
// zero or less there are no bins, so any placement fails the range test.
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
    // JSON numbers cannot express NaN or infinity, so such a placement ends the conversion before
    // the document is built.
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

// Takes no lock, so the caller must hold the cache mutex. Outcomes without candidates weigh 0;
// only the caller's limit on the number of entries bounds those.
std::uint64_t sequential_cache_weight(
    const std::unordered_map<NativeSequentialCacheKey, SequentialSearchOutcome, NativeSequentialCacheKeyHash>& cache) {
  std::uint64_t w = 0;
  for (const auto& [key, outcome] : cache)
    for (const auto& c : outcome.candidates) w = platform::sat_add<std::uint64_t>(w, c.layout.metrics.placed_part_count);
  return w;
}

// A missing or wrongly typed member reads as no fixed items, not as an error.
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

// The order of the tests is the precedence. Fixed items with prices give the tree, prices with the
// bit set give sequential, and the bit decides only when neither is present.
NativeSearchPath choose_native_search_path(bool fixed_items, bool prices_given, bool portfolio_bit0) {
  if (fixed_items) return NativeSearchPath::tree;
  if (prices_given) return NativeSearchPath::sequential;
  return portfolio_bit0 ? NativeSearchPath::tree : NativeSearchPath::sequential;
}

namespace {

// One search's complete solutions (each a placement list) and its statistics.
struct NativeSearchOutput {
  std::vector<std::vector<NativePolygonPlacement>> entries;
  NativeSearchStats stats{};
};

// Counts copies, not part types: quantities 3 and 5 give 8.
std::uint64_t part_instance_count(const IrregularNestingProject& project) {
  std::uint64_t n = 0;
  for (const auto& part : project.parts) n = platform::sat_add<std::uint64_t>(n, part.quantity);
  return n;
}

// A plain cast of 3000000000 would come out negative; here it becomes 2147483647.
std::int32_t as_bin_count(std::uint64_t v) {
  return static_cast<std::int32_t>(std::min<std::uint64_t>(v, 0x7fffffffULL));
}

// The tree path: one candidate search below the root of the scheme; of the children, last
// first, those that place every item, exported.
NativeResult<NativeSearchOutput> search_native_node_children(const NativeIrregularProblem& problem,
                                                             const NativeSession& session, std::uint32_t scheme_key,
                                                             std::uint64_t bin_limit, std::uint64_t n) {
  auto root = native_session_root_node(session, static_cast<std::int32_t>(scheme_key));
  if (!root) return std::unexpected(root.error());
  if (native_stop_requested(problem)) return std::unexpected(NativeBridgeError{"stopped"});
  NativeSearchOutput out;
  const auto request = native_request(static_cast<std::int64_t>(problem.native_search_settings[0]), 0, 1, 0.0);
  auto children = native_candidate_search(*root, as_bin_count(bin_limit), request, native_problem_stop(problem),
                                          out.stats, 32, root->scheme_key);
  if (!children) return std::unexpected(children.error());
  for (auto it = children->rbegin(); it != children->rend(); ++it) {
    // Depth is compared with the number of copies, so with 12 copies a child at depth 11 is
    // skipped. Negative depths go first, since the unsigned cast would turn them into huge counts.
    if (it->depth() < 0 || static_cast<std::uint64_t>(it->depth()) != n) continue;
    auto placements = export_native_node_placements(*it);
    // One failed export turns the whole call into an error and drops the entries gathered so far.
    if (!placements) return std::unexpected(placements.error());
    out.entries.push_back(std::move(*placements));
  }
  return out;
}

}  // namespace

SequentialSearchOutcome run_native_sequential_search(const NativeIrregularProblem& problem,
                                                     const IrregularNestingProject& project,
                                                     platform::JsonValue instance, std::uint64_t bin_limit,
                                                     std::uint32_t scheme_key, std::uint8_t work_kind,
                                                     const std::vector<double>& prices) {
  auto text = json_value_to_text(instance);
  if (!text) return {};
  // Must be read before the document is released below; the path choice and the stopped-build
  // lookup both need it.
  const bool fixed = native_document_has_fixed_items(instance);
  instance = platform::JsonValue();  // released here: only the text is searched
  const bool priced = !prices.empty();
  auto cached = [&](const NativeSequentialCacheKey& key) -> std::optional<SequentialSearchOutcome> {
    std::lock_guard lock(problem.sequential_cache.mutex);
    auto hit = problem.sequential_cache.value.find(key);
    if (hit == problem.sequential_cache.value.end()) return std::nullopt;
    problem.sequential_cache_hits.fetch_add(1);
    // The outcome is copied while the lock is held, because another thread may clear the cache
    // right after.
    return hit->second;
  };
  auto session = native_polygon_instance_with_stop(*text, 0.0, native_problem_stop(problem));
  if (!session) {
    // A build the stop ended still lets an earlier outcome answer. Its key holds the path, which the
    // session's flags decide; of the two paths' keys only one can have been kept for this text.
    if (session.error().kind != NativeBridgeErrorKind::Stopped) return {};
    const auto tree_key = static_cast<std::int32_t>(scheme_key);
    for (const std::int32_t k : {tree_key, std::int32_t{-1}}) {
      // Leaves out keys the path choice could not have produced. For scheme key 3 with neither
      // fixed items nor prices, 3 and then -1 are tried; with prices alone only -1, with fixed
      // items only 3.
      if ((k == -1 && fixed) || (k != -1 && priced && !fixed)) continue;
      if (auto hit = cached(NativeSequentialCacheKey{*text, bin_limit, k, prices})) return std::move(*hit);
    }
    return {};
  }
  use_native_memory_account(**session, problem.memory_account);
  auto flags = native_polygon_portfolio_flags(**session);
  if (!flags) return {};
  const NativeSearchPath path = choose_native_search_path(fixed, priced, flags->bit0);

  // The sequential search is not given the scheme key, so its entries store -1 and calls that
  // differ only in that key share one result.
  NativeSequentialCacheKey key{std::move(*text), bin_limit,
                               path == NativeSearchPath::tree ? static_cast<std::int32_t>(scheme_key) : -1, prices};
  // Placed before the stop test, so a kept result still answers after a stop.
  if (auto hit = cached(key)) return std::move(*hit);
  if (native_stop_requested(problem)) return {};
  // A candidate search's check and claim are one locked step inside the reservation.
  if (!reserve_native_budget(problem, work_kind)) return {};
  const std::uint64_t n = part_instance_count(project);

  SequentialSearchOutcome outcome;
  NativeResult<NativeSearchOutput> output = std::unexpected(NativeBridgeError{});
  try {
    if (path == NativeSearchPath::tree) {
      output = search_native_node_children(problem, **session, scheme_key, bin_limit, n);
    } else {
      problem.sequential_searches.fetch_add(1);
      const auto& st = problem.native_search_settings;
      const std::uint64_t queue = priced ? st[4] : (flags->bit1 ? st[2] : st[4]);
      // Priced searches run one iteration whatever the flags say; two need bit2 and no prices.
      const std::int64_t iterations = (!priced && flags->bit2) ? 2 : 1;
      auto result = native_sequential_candidate_search(
          **session, native_request(static_cast<std::int64_t>(queue), 0, iterations, 0.0), problem, prices);
      if (!result) {
        output = std::unexpected(result.error());
      } else {
        NativeSearchOutput out;
        out.stats = result->stats;
        // These values are returned even when every candidate is dropped below; on the tree path
        // they stay at their default.
        outcome.values = std::move(result->values);
        for (auto it = result->candidates.rbegin(); it != result->candidates.rend(); ++it)
          out.entries.push_back(std::move(it->placements));
        output = std::move(out);
      }
    }
  } catch (...) {
    output = std::unexpected(NativeBridgeError{"native search failed"});
  }
  if (!output) {
    problem.native_search_failures.fetch_add(1);
    problem.local->count_native_evaluation(false);
    return {};
  }
  // Merged before the filter, so the totals include searches whose candidates are all rejected.
  merge_native_search_stats(problem, output->stats);

  std::vector<SheetList> seen;  // a handful per call: a list beats a hashed set here
  for (auto& placements : output->entries) {
    if (placements.size() != n) continue;
    std::vector<std::uint64_t> used;
    used.reserve(placements.size());
    // A negative bin is left out of the used list, but the conversion below then refuses the whole
    // placement list.
    for (const auto& p : placements)
      if (p.bin >= 0) used.push_back(static_cast<std::uint64_t>(p.bin));
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    // The highest index plus one, not the number of distinct bins: used bins 0 and 2 give 3, and
    // it is 3 that must fit the limit.
    const std::uint64_t bins = used.empty() ? 0 : used.back() + 1;
    if (bins > bin_limit) continue;
    auto layout = native_layout_from_placements(project, static_cast<std::int32_t>(bins), placements);
    if (!layout || layout->sheets.size() != used.size()) continue;
    // Entries arrive in reverse search order, so of two with equal sheets the one the search
    // listed later is kept.
    if (std::find(seen.begin(), seen.end(), layout->sheets) != seen.end()) continue;
    seen.push_back(layout->sheets);
    outcome.candidates.push_back(NativeSequentialCandidate{std::move(*layout), std::move(used)});
  }
  problem.local->count_native_evaluation(!outcome.candidates.empty());

  // A result cut short is not kept, since later calls with the same key would take it for the full
  // answer.
  if (output->stats.stop_reason == 0 && !native_stop_requested(problem)) {
    std::uint64_t w = 0;
    for (const auto& c : outcome.candidates) w = platform::sat_add<std::uint64_t>(w, c.layout.metrics.placed_part_count);
    // An outcome heavier than the whole allowance is returned but not stored, and so does not push
    // out the others.
    if (w <= 65536) {
      std::lock_guard lock(problem.sequential_cache.mutex);
      auto& cache = problem.sequential_cache.value;
      // The cache is emptied as a whole, not entry by entry. With 60000 parts held, a new 5000
      // fits at 65000, while 6000 would make 66000 and clears it first; so does a 65th entry.
      if (cache.size() > 63 || platform::sat_add<std::uint64_t>(sequential_cache_weight(cache), w) > 65536) cache.clear();
      // Another thread may have stored the same key since the lookup, hence the assign. The
      // outcome is copied because it is still returned.
      cache.insert_or_assign(std::move(key), outcome);
    }
  }
  return outcome;
}

}  // namespace nesting_refined_irregular
