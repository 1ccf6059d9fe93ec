// The layout problem's build, its evaluation with cache and incumbent, adoption of layouts
// decoded elsewhere, the target test and the snapshots the solver reads after the search.
#include "nesting_refined/problem.hpp"

#include <algorithm>
#include <bit>

#include "nesting_core/budget.hpp"
#include "nesting_core/cut_plan.hpp"
#include "nesting_core/decode.hpp"
#include "nesting_core/free_rects.hpp"
#include "nesting_core/lower_bound.hpp"
#include "nesting_core/metrics.hpp"
#include "nesting_core/stock.hpp"
#include "nesting_core/validate.hpp"
#include "nesting_refined/orderings.hpp"
#include "platform/fnv1a.hpp"
#include "platform/look.hpp"
#include "platform/saturating.hpp"

namespace nesting_refined {

using nesting_core::NestingError;
using nesting_core::SolveResultWire;

namespace {

inline std::uint64_t rotl(std::uint64_t v, int k) { return std::rotl(v, k); }

}  // namespace

// Instances that agree in type id, width, height and material share one key, so the key stands for
// a kind of part and not for one instance. The sides are rotated by different amounts, so that 300
// by 200 and 200 by 300 of one type do not give the same key.
std::uint64_t rect_part_key(const nesting_core::RectPartInstance& inst) {
  std::uint64_t h = platform::fnv1a(inst.part_type_id);
  h ^= rotl(inst.width, 13) ^ rotl(inst.height, 31);
  if (inst.material_id) h = platform::fnv1a_continue(h, *inst.material_id);
  return h;
}

// The key is the same for both orders of the pair, because the smaller key takes one rotation and
// the larger one the other. A caller that must tell (a, b) from (b, a) cannot use it.
std::uint64_t rect_part_pair_key(std::uint64_t k1, std::uint64_t k2, std::uint8_t f, std::uint64_t c) {
  std::uint64_t m = 0;
  // countl_zero(0) is 64, which would make the exponent -1, so a length of 0 keeps m at 0.
  if (c != 0) {
    const int e = 63 - std::countl_zero(c);
    // The length is reduced to its highest bit position and its leading eight bits, so close
    // lengths share a key. For c = 1000, e is 9 and 1000 >> 2 is 250, giving m = 2554; 1001 to
    // 1003 give the same. Below 256 nothing is shifted out and each length stays distinct.
    m = (static_cast<std::uint64_t>(e) << 8) | ((c >> std::max(e - 7, 0)) & 0xff);
  }
  return rotl(std::min(k1, k2), 11) ^ (std::uint64_t{f} << 53) ^ rotl(std::max(k1, k2), 37) ^ (m << 47);
}

// Returns true only if the order really changed. Moving 9 behind 4 in 4, 7, 9 gives 4, 9, 7 and
// true, while moving 7 behind 4 leaves the list as it was and gives false. A part or partner that
// is not in the list leaves it untouched.
bool relocate_part_next_to(std::vector<std::uint64_t>& order, std::uint64_t part, std::uint64_t partner,
                           bool before) {
  if (part == partner) return false;
  auto it = std::find(order.begin(), order.end(), part);
  if (it == order.end() || std::find(order.begin(), order.end(), partner) == order.end()) return false;
  const std::size_t from = static_cast<std::size_t>(it - order.begin());
  std::vector<std::uint64_t> old = order;
  order.erase(it);
  // The partner is searched again because the erase may have shifted it and invalidated iterators.
  // Its presence was checked above and it differs from the part, so it is found, and pit + 1 is at
  // most the end.
  auto pit = std::find(order.begin(), order.end(), partner);
  order.insert(before ? pit : pit + 1, part);
  (void)from;
  return order != old;
}

// ---- build -----------------------------------------------------------------------------------

std::expected<std::unique_ptr<RefinedLayoutProblem>, NestingError> build_rect_layout_problem(
    nesting_core::NestingProjectWire project, std::shared_ptr<const platform::CancelFlag> cancel,
    ProgressHandle progress, bool physical_moves_enabled, bool stop_at_target, nesting_core::WasteOptimization waste,
    const std::function<bool()>& stop) {
  // Everything after this reads the project as a valid one. An invalid project gives back its
  // whole list of errors before any instance is expanded.
  nesting_core::ValidationReport report = nesting_core::validate_rectangle_project(project);
  if (!report.valid) return std::unexpected(NestingError::invalid_project(std::move(report.errors)));
  const auto stopped = [] { return std::unexpected(nesting_core::decoder_stopped_error()); };
  // Each instance is expanded, grouped and indexed: a million take a second or more.
  const auto looked = [&stop](std::size_t i) { return platform::look_due(i) && stop && stop(); };
  // The problem is owned here from the start, so each early return below, whether for a stop or an
  // error, frees what has been built so far.
  std::unique_ptr<RefinedLayoutProblem> p(new RefinedLayoutProblem());
  auto expanded = nesting_core::expand_rectangle_part_instances_looking(project, stop);
  if (!expanded) return stopped();
  p->instances = std::move(*expanded);
  const std::size_t n = p->instances.size();
  {
    // The map's keys are views into the type ids held by p->instances, so that vector must not be
    // changed while the map lives. The enclosing block ends the map before later steps run.
    std::unordered_map<std::string_view, std::uint64_t> group_of;
    group_of.reserve(project.parts.size());
    p->instance_type_group.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (looked(i)) return stopped();
      // Groups are numbered by the first appearance of their type id, and each lists its instances
      // in ascending index. Ids A, B, A give the groups {0, 2} and {1} and instance_type_group 0,
      // 1, 0. canonical_state_if_renumbered hands out indices in this order.
      auto [it, fresh] = group_of.try_emplace(p->instances[i].part_type_id, p->type_groups.size());
      if (fresh) p->type_groups.emplace_back();
      p->type_groups[it->second].push_back(i);
      p->instance_type_group[i] = it->second;
    }
  }
  // Without a bound there is no stock a part could lie on, which is reported as an invalid
  // project. The bound is computed while the local `project` still holds its data.
  auto bound = nesting_core::compute_primary_lower_bound(project);
  if (!bound) return std::unexpected(NestingError::invalid_project({"project has no stock with positive usable area"}));
  p->primary_lower_bound = *bound;
  p->instance_index_by_id.reserve(n);
  p->part_keys.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (looked(i)) return stopped();
    // emplace keeps the first index should an instance id occur twice. part_keys is filled in step
    // with the instances, so an instance index also addresses its key.
    p->instance_index_by_id.emplace(p->instances[i].part_instance_id, i);
    p->part_keys.push_back(rect_part_key(p->instances[i]));
  }
  // The move comes after the last step that reads the parameter `project`; code added below this
  // line has to read p->project instead.
  p->project = std::move(project);
  p->waste_optimization = waste;
  p->physical_moves_enabled = physical_moves_enabled;
  p->optimality_policy = rect_optimality_policy(stop_at_target);
  p->cancel = std::move(cancel);
  p->progress = std::move(progress);
  p->decode_handle_ = std::make_shared<nesting_core::DecodeBudgetHandle>();
  // Taken from p->cancel because the parameter `cancel` has been moved from. Decodes then watch
  // the same flag as the rest of the solve.
  p->decode_handle_->cancel = p->cancel;
  // The hash functions carry a key made for this problem, so the order of entries can differ from
  // one problem to the next. The code here looks up, inserts and clears, and does not depend on
  // iteration order; it should stay that way if layouts are to be repeatable.
  p->cache_ = decltype(p->cache_)(64, StateHash{random_table_key()});
  p->sheet_cache_ = decltype(p->sheet_cache_)(64, SheetHash{random_table_key()});
  return p;
}

// ---- small services --------------------------------------------------------------------------

void RefinedLayoutProblem::add_diag(Diag d, std::uint64_t v) const {
  auto& c = diag_[static_cast<std::size_t>(d)];
  std::uint64_t cur = c.load();
  // A plain fetch_add would wrap at the top, so the saturated sum is written by compare and
  // exchange. A failed exchange reloads `cur` with the present value, and the sum is formed again
  // from that.
  while (!c.compare_exchange_weak(cur, platform::sat_add(cur, v))) {
  }
}

bool RefinedLayoutProblem::rect_problem_should_stop() const {
  return stop().deadline_first() != platform::StopCause::none;
}

// Adds a step's own time box to the solve's stop. With a local deadline of Instant::max(), which
// local_deadline returns when there is no time limit, the clock comparison does not end the step.
bool RefinedLayoutProblem::rect_geometry_should_stop(Instant local_deadline) const {
  return rect_problem_should_stop() || now() >= local_deadline;
}

Instant RefinedLayoutProblem::local_deadline(std::chrono::nanoseconds box) const {
  // Without a time limit no reading of the clock may change the work: equal orders and seeds
  // give equal layouts on any machine, so the attempt counts alone bound the step.
  if (!deadline) return Instant::max();
  // A box does not reach past the solve's own deadline: with 2 seconds left, a box of 5 seconds
  // ends after 2.
  return std::min(now() + std::chrono::duration_cast<Clock::duration>(box), *deadline);
}

LayoutProgressCounters RefinedLayoutProblem::progress_counters() const {
  // The counters are loaded one after another without a lock, so while other threads evaluate, the
  // five numbers may belong to slightly different moments.
  return {adopted_layouts_.load(), evaluation_requests_.load(), cache_hits_.load(), decoder_evaluations_.load(),
          feasible_evaluations_.load()};
}

void RefinedLayoutProblem::report_progress() const {
  // Both the handle and the function it leads to may be empty, and either one means that nobody
  // listens.
  if (progress && *progress) (*progress)(progress_counters());
}

// Shares a fixed budget of 67108864 among entries whose weight grows with the number of parts,
// then keeps the count between 16 and 32768. For per_entry = 256, 1000 parts give 262 entries, one
// part gives 32768, and a million parts give the floor of 16. No parts count as one.
std::uint64_t rect_cache_limit(std::uint64_t n, std::uint64_t per_entry) {
  const std::uint64_t n1 = std::max<std::uint64_t>(n, 1);
  const std::uint64_t divisor = platform::sat_mul(per_entry, n1);
  const std::uint64_t q = divisor > 67108864ULL ? 0 : 67108864ULL / divisor;
  return std::min<std::uint64_t>(std::max<std::uint64_t>(q, 16), 32768);
}

std::uint64_t RefinedLayoutProblem::cache_size() const {
  std::lock_guard lock(cache_mutex_);
  return cache_.size();
}

void RefinedLayoutProblem::insert_cache(const State& key, const RectLayoutEvaluation& eval, std::uint64_t limit) const {
  std::lock_guard lock(cache_mutex_);
  // A full cache is emptied as a whole instead of evicting single entries. The size is tested
  // before the insert, so the cache holds at most `limit` entries afterwards for a limit of one or
  // more. Layouts still held elsewhere through their shared pointers survive the clear.
  if (cache_.size() >= limit) cache_.clear();
  // Two threads may have evaluated the same state at once; the later result replaces the earlier
  // one.
  cache_.insert_or_assign(key, eval);
}

std::vector<std::uint64_t> RefinedLayoutProblem::rect_default_stock_order() const {
  return default_stock_order(project.stock);
}

namespace {

// The decoder mode a result's label names (maxrects unless it names another).
std::uint8_t decoder_of_label(const SolveResultWire& r) {
  auto ends = [&](std::string_view suffix) { return r.decoder.ends_with(suffix); };
  return ends(nesting_core::kSkylineDecoderName) ? 1 : ends(nesting_core::kGuillotineDecoderName) ? 2 : 0;
}

}  // namespace

// Takes just the turns and the decoder from the result. The positions are dropped: the order is
// the neutral one and there are no directives, so decoding this state may give another layout than
// `r`. Placements with unknown ids are skipped, and parts that were not placed stay unrotated.
RefinedLayoutState RefinedLayoutProblem::rect_layout_state_from_result(const SolveResultWire& r) const {
  State s;
  s.order = neutral_part_order(instances);
  s.rotated.assign(n(), 0);
  for (const auto& sheet : r.sheets)
    for (const auto& pl : sheet.placements)
      if (auto part = instance_index_of(pl.part_instance_id)) s.rotated[*part] = pl.rotated ? 1 : 0;
  s.stock_order = rect_default_stock_order();
  s.directives.assign(n(), PlacementDirective::none());
  s.decoder = decoder_of_label(r);
  return s;
}

// States that differ only in which instance of a type stands where are brought to one form, so
// they can share a cache entry. Walking the order, the k-th instance met of a type receives the
// k-th index of its group. With groups {0, 2} and {1}, the order 2, 1, 0 becomes 0, 1, 2, and the
// decisions of instance 2 move to index 0.
std::optional<RefinedLayoutState> RefinedLayoutProblem::canonical_state_if_renumbered(const State& s) const {
  const std::size_t count = n();
  // A physical layout names its instances by id and is not renumbered. A state with lists of the
  // wrong length is refused too, as the loops below index all three by part; callers then go on
  // with the state as given, and the decode reports what is wrong.
  if (s.physical_layout || s.order.size() != count || s.rotated.size() != count || s.directives.size() != count)
    return std::nullopt;
  // The buffers are kept per thread to spare an allocation on each evaluation. They still hold the
  // previous call's data on entry, so each is reset with assign before it is read.
  thread_local std::vector<std::uint64_t> canon;
  thread_local std::vector<std::uint32_t> given;
  canon.assign(count, ~std::uint64_t{0});
  given.assign(type_groups.size(), 0);
  State out;
  out.order.resize(count);
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint64_t p = s.order[k];
    // The value ~0 marks a part that has no new index yet. Anything else found here means that the
    // order repeats a part, and such a state has no canonical form. The range test must come
    // first, as it protects the read of canon[p].
    if (p >= count || canon[p] != ~std::uint64_t{0}) return std::nullopt;
    const std::uint64_t g = instance_type_group[p];
    if (given[g] >= type_groups[g].size()) return std::nullopt;
    // canon maps the old index to the new one; given[g] counts how many of the group have been
    // handed out.
    canon[p] = type_groups[g][given[g]++];
    out.order[k] = canon[p];
  }
  // The decisions by new index are written in their order, from the instance that took each
  // index (the last one, should two take the same), instead of filled with defaults and then
  // overwritten out of order.
  thread_local std::vector<std::uint64_t> taken_by;
  taken_by.assign(count, ~std::uint64_t{0});
  for (std::size_t p = 0; p < count; ++p) {
    if (canon[p] == ~std::uint64_t{0}) return std::nullopt;
    taken_by[canon[p]] = p;
  }
  out.rotated.reserve(count);
  out.directives.reserve(count);
  for (std::size_t c = 0; c < count; ++c) {
    const std::uint64_t p = taken_by[c];
    if (p == ~std::uint64_t{0}) {
      out.rotated.push_back(0);
      out.directives.emplace_back();
      continue;
    }
    out.rotated.push_back(s.rotated[p]);
    PlacementDirective& d = out.directives.emplace_back(s.directives[p]);
    // The partner is stored as an old index and has to follow the renumbering, or the directive
    // would point at another part. A partner out of range stays as it is, and the decode gives no
    // hint for it.
    if (d.tag == DirectiveTag::Adjacent && d.partner < count) d.partner = canon[d.partner];
  }
  out.decoder = s.decoder;
  out.stock_order = s.stock_order;
  return out;
}

RefinedLayoutState RefinedLayoutProblem::canonical_state(const State& s) const {
  auto renumbered = canonical_state_if_renumbered(s);
  // A state that cannot be renumbered counts as its own canonical form and is returned as a copy.
  return renumbered ? std::move(*renumbered) : s;
}

// ---- decode ----------------------------------------------------------------------------------

namespace {

// Cut plans per sheet, metrics and validation of `r`'s sheets, asking `stop` (none: never) before
// each sheet and inside each; false unless every stock type is known, or once it says stop.
bool measure_sheets(const nesting_core::NestingProjectWire& project, SolveResultWire& r,
                    const std::function<bool()>* stop) {
  const std::function<bool()> never;
  const std::function<bool()>& look = stop != nullptr ? *stop : never;
  for (const auto& sheet : r.sheets)
    if (nesting_core::find_stock_type(project, sheet.stock_type_id) == nullptr) return false;
  // The steps build on each other: the metrics read the cut plans, and the validation reads the
  // result with both in place. After a false return `r` may be partly updated and should be
  // dropped.
  auto plans = nesting_core::compute_cut_plans_until(project, r.sheets, look);
  if (!plans) return false;
  r.cut_plans = std::move(*plans);
  auto metrics = nesting_core::compute_solve_metrics_until(project, r.sheets, r.cut_plans, look);
  if (!metrics) return false;
  r.metrics = *metrics;
  auto report = nesting_core::validate_rectangle_layout_of_own_plans_until(project, r, look);
  if (!report) return false;
  r.validation = std::move(*report);
  // True says that the measuring was finished, not that the layout is valid; callers have to read
  // r.validation.valid as well.
  return true;
}

}  // namespace

// Gives none for an unknown stock type, an invalid layout and a stop alike. A caller that must
// tell a stop from a bad layout has to ask its stop again afterwards.
std::optional<SolveResultWire> rect_result_from_physical_layout(const nesting_core::NestingProjectWire& project,
                                                                std::vector<nesting_core::SheetLayout> sheets,
                                                                const std::function<bool()>* stop) {
  SolveResultWire r;
  r.project_id = project.id;
  r.decoder = "physical_geometry";
  r.sheets = std::move(sheets);
  if (!measure_sheets(project, r, stop) || !r.validation.valid) return std::nullopt;
  return r;
}

nesting_core::DecodeResult RefinedLayoutProblem::validate_rect_layout_state(const State& s) const {
  {
    std::lock_guard lock(cache_mutex_);
    // Only an entry with a layout is used. A cached failure holds no error text, so it is decoded
    // again here to produce the errors. The lock covers the lookup alone, so that a long decode
    // does not hold up other threads.
    if (auto it = cache_.find(s); it != cache_.end() && it->second.layout) return *it->second.layout;
  }
  // A physical state is measured as it lies. Its order, rotations and directives are not decoded,
  // so their lengths are not checked on this path either.
  if (s.physical_layout) {
    const StopTest stop = stop_test();
    auto r = rect_result_from_physical_layout(project, *s.physical_layout, &stop);
    if (r) return std::move(*r);
    // A check cut short is a stop, which is never cached as the state's evaluation.
    if (rect_problem_should_stop()) return std::unexpected(nesting_core::decoder_stopped_error());
    return std::unexpected(NestingError::invalid_program({"invalid physical layout"}));
  }
  const std::size_t count = n();
  std::vector<std::string> errors;
  if (s.order.size() != count)
    errors.push_back("state order contains " + std::to_string(s.order.size()) + " parts, expected " +
                     std::to_string(count));
  if (s.rotated.size() != count)
    errors.push_back("state rotation vector contains " + std::to_string(s.rotated.size()) +
                     " entries, expected " + std::to_string(count));
  if (s.directives.size() != count)
    errors.push_back("state placement directive vector contains " + std::to_string(s.directives.size()) +
                     " entries, expected " + std::to_string(count));
  // All faults are gathered before returning. With three parts, the order 0, 0, 5 reports a
  // repeated 0, an invalid 5 and the omitted 1 and 2. The range test comes before the lookup in
  // `seen`, which has just `count` entries.
  std::vector<std::uint8_t> seen(count, 0);
  for (std::uint64_t e : s.order) {
    if (e >= count) {
      errors.push_back("state references invalid part index " + std::to_string(e));
    } else if (seen[e]) {
      errors.push_back("state repeats part index " + std::to_string(e));
    } else {
      seen[e] = 1;
    }
  }
  for (std::size_t i = 0; i < count; ++i)
    if (!seen[i]) errors.push_back("state omits part index " + std::to_string(i));
  // From here on the order is a permutation of the instances and the other lists have one entry
  // per part. The loops below index by part without further tests and rely on this return.
  if (!errors.empty()) return std::unexpected(NestingError::invalid_program(std::move(errors)));

  std::vector<nesting_core::ProgramEntry> program;
  program.reserve(count);
  for (std::uint64_t e : s.order)
    program.push_back({instances[e], s.rotated[e] ? nesting_core::OrientationMode::Rotated
                                                  : nesting_core::OrientationMode::Upright});
  // Hints are keyed by the instance id, while directives are stored by instance index. A directive
  // of None adds no entry, so the decoder sees hints just for parts that have a wish.
  nesting_core::PlacementHintMap hints;
  for (std::size_t i = 0; i < count; ++i) {
    const PlacementDirective& d = s.directives[i];
    switch (d.tag) {
      case DirectiveTag::None: break;
      case DirectiveTag::PreferredSheet:
        hints.emplace(instances[i].part_instance_id, nesting_core::PlacementHint::preferred_sheet(d.sheet));
        break;
      case DirectiveTag::PreferredPosition:
        hints.emplace(instances[i].part_instance_id,
                      nesting_core::PlacementHint::preferred_position(d.sheet, d.x, d.y));
        break;
      case DirectiveTag::Adjacent:
        // A partner index that names no instance drops the hint, and the part is placed without a
        // preference. The side is cast as a plain number, so the values a directive stores must
        // match those of nesting_core::AdjacencySide.
        if (d.partner < count)
          hints.emplace(instances[i].part_instance_id,
                        nesting_core::PlacementHint::adjacent(instances[d.partner].part_instance_id,
                                                              static_cast<nesting_core::AdjacencySide>(d.side)));
        break;
    }
  }
  std::vector<std::size_t> stock_order(s.stock_order.begin(), s.stock_order.end());
  // The handle carries the problem's cancel flag, and the deadline is passed beside it. A decode
  // cut short comes back as a stopped error, which evaluate_rect_layout_state keeps out of the
  // cache.
  return nesting_core::decode_under_budget(decode_handle_, deadline, [&]() -> nesting_core::DecodeResult {
    return nesting_core::decode_rectangle_program(project, s.decoder, program, stock_order, hints);
  });
}

nesting_core::ReusableWasteMetrics RefinedLayoutProblem::score_rect_layout(const SolveResultWire& layout) const {
  // Without a stop the scoring runs through all sheets, so the optional holds a value and may be
  // dereferenced.
  return *score_rect_layout_unless(layout, nullptr);
}

// Scores each sheet by itself and merges the figures, because a move often changes few sheets and
// the others can then come from the sheet cache. The areas and counts are summed; of the
// rectangles just the best one is kept.
std::optional<nesting_core::ReusableWasteMetrics> RefinedLayoutProblem::score_rect_layout_unless(
    const SolveResultWire& layout, const StopTest* stop) const {
  // The lock is held for the whole scoring. It keeps another thread from clearing the cache while
  // `m` refers to one of its entries.
  std::lock_guard lock(sheet_mutex_);
  std::uint64_t sum = 0, with_area = 0;
  std::optional<nesting_core::ReusableWasteMetrics> best;
  for (const auto& sheet : layout.sheets) {
    // Scorings run one after another; on a large order each takes as long as a decode, so a
    // caller whose time is up must not wait for the ones queued before it.
    if (stop != nullptr && (*stop)()) return std::nullopt;
    auto it = sheet_cache_.find(sheet);
    if (it == sheet_cache_.end()) {
      auto m = nesting_core::compute_reusable_waste_metrics(project, std::span(&sheet, 1),
                                                            waste_optimization.minimum_reusable_width,
                                                            waste_optimization.minimum_reusable_height);
      // The clear has to come before the emplace, whose iterator is used below. `best` is a copy
      // and not a reference into the cache, so it outlives a clear made for a later sheet.
      if (sheet_cache_.size() >= 256) sheet_cache_.clear();
      it = sheet_cache_.emplace(sheet, m).first;
    }
    const auto& m = it->second;
    sum = platform::sat_add(sum, m.reusable_area_score);
    with_area = platform::sat_add(with_area, m.sheets_with_reusable_area);
    // Between rectangles of equal area the one with the longer short side wins: 30 by 20 beats 60
    // by 10. If that is equal too, the earlier sheet keeps its place.
    const std::uint64_t shorter = std::min(m.largest_reusable_rect_width, m.largest_reusable_rect_height);
    const std::uint64_t best_area = best ? best->largest_reusable_rect_area : 0;
    const std::uint64_t best_shorter =
        best ? std::min(best->largest_reusable_rect_width, best->largest_reusable_rect_height) : 0;
    // A sheet whose largest rectangle has no area and no sides beats nothing, so `best` stays
    // empty when no sheet has a reusable rectangle, and the output keeps its default fields.
    if (m.largest_reusable_rect_area > best_area ||
        (m.largest_reusable_rect_area == best_area && shorter > best_shorter))
      best = m;
  }
  nesting_core::ReusableWasteMetrics out;
  out.reusable_area_score = sum;
  if (best) {
    out.largest_reusable_rect_area = best->largest_reusable_rect_area;
    out.largest_reusable_rect_width = best->largest_reusable_rect_width;
    out.largest_reusable_rect_height = best->largest_reusable_rect_height;
    out.largest_reusable_rect_x = best->largest_reusable_rect_x;
    out.largest_reusable_rect_y = best->largest_reusable_rect_y;
    out.largest_reusable_rect_sheet_index = best->largest_reusable_rect_sheet_index;
  }
  out.sheets_with_reusable_area = with_area;
  // Waste that lies in no reusable rectangle: with a waste of 1000 and a reusable area of 700, 300
  // is fragmented. The difference stops at 0 should the reusable sum exceed the waste.
  out.fragmented_waste_area = platform::sat_sub(layout.metrics.waste_area, sum);
  out.minimum_reusable_width = waste_optimization.minimum_reusable_width;
  out.minimum_reusable_height = waste_optimization.minimum_reusable_height;
  return out;
}

// For a caller that has already measured the whole layout. It touches neither the sheet cache nor
// its lock, so it does not wait for other scorings.
nesting_core::ReusableWasteMetrics RefinedLayoutProblem::score_rect_layout(
    const SolveResultWire& layout, const nesting_core::ReusableWasteMetrics& whole) const {
  // Per sheet or over the whole layout, the best rectangles and their sums are the same; only the
  // fragmented waste is taken from the layout's own waste, as the per-sheet figures take it.
  nesting_core::ReusableWasteMetrics out = whole;
  out.fragmented_waste_area = platform::sat_sub(layout.metrics.waste_area, whole.reusable_area_score);
  out.minimum_reusable_width = waste_optimization.minimum_reusable_width;
  out.minimum_reusable_height = waste_optimization.minimum_reusable_height;
  return out;
}

// ---- evaluation ------------------------------------------------------------------------------

bool RefinedLayoutProblem::meets_primary_bound(const SolveResultWire& r) const {
  return rect_layout_meets_primary_bound(primary_lower_bound, r);
}

void RefinedLayoutProblem::certify(const SolveResultWire& r, std::uint64_t base) const {
  // Only a valid layout at the bound certifies, and exactly one thread records the first one.
  if (!r.validation.valid || !meets_primary_bound(r)) return;
  bool expected = false;
  if (primary_objective_certified_.compare_exchange_strong(expected, true)) {
    // Zero stands for "none yet" in the summary, so `base` must be at least 1. Both callers add 1
    // to the count they pass.
    first_certified_evaluation_.store(base);
    add_diag(Diag::primary_objective_certificates);
  }
}

// A state goes through the cache, the stop test, the decode and the scoring, then is offered as
// incumbent and cached. An empty evaluation, without layout or unplaceable part, is what a stop
// returns, so callers must not read it as proof that the state is infeasible.
RectLayoutEvaluation RefinedLayoutProblem::evaluate_rect_layout_state(const State& state) const {
  const std::optional<State> renumbered = canonical_state_if_renumbered(state);
  // `key` may refer into `renumbered`, which therefore has to live to the end of the function.
  // Lookup, decode and insert all use this one key, so the cached layout names the instances by
  // their canonical indices.
  const State& key = renumbered ? *renumbered : state;
  evaluation_requests_.fetch_add(1);
  {
    std::lock_guard lock(cache_mutex_);
    if (auto it = cache_.find(key); it != cache_.end()) {
      cache_hits_.fetch_add(1);
      return it->second;
    }
  }
  // The stop is asked after the lookup, so known states are still answered once the time is up;
  // just new decodes are refused.
  if (rect_problem_should_stop()) return RectLayoutEvaluation{};
  const std::uint64_t v = decoder_evaluations_.fetch_add(1);
  RectLayoutEvaluation eval;
  // No lock is held during the decode. Two threads that miss on the same state both decode it, and
  // both decodes are counted.
  auto decoded = validate_rect_layout_state(key);
  if (!decoded) {
    // A decode cut short by the deadline or a cancel is a stop: nothing is cached.
    if (nesting_core::is_decoder_stopped_error(decoded.error())) return RectLayoutEvaluation{};
    // A part that fits nowhere is remembered in the evaluation. The failure is cached like a
    // success, so the same state is not decoded a second time by this method.
    if (decoded.error().kind == nesting_core::NestingErrorKind::Unplaceable)
      if (auto part = instance_index_of(decoded.error().subject)) eval.unplaceable_part = *part;
  } else {
    feasible_evaluations_.fetch_add(1);
    auto layout = std::make_shared<const SolveResultWire>(std::move(*decoded));
    // The number recorded is the count of adoptions and decodes so far, including this one: with 3
    // adopted layouts and v = 10 it is 14.
    certify(*layout, platform::sat_add(adopted_layouts_.load(), v + 1));
    eval.waste = score_rect_layout(*layout);
    // The objective is built from the waste figures, so the scoring has to come first.
    eval.objective = objective_from_layout(*layout, *eval.waste);
    eval.layout = layout;
    // The cell starts empty and is shared by the copies of this evaluation, including the cached
    // one, so an analysis built through one copy is there for the others.
    eval.analysis = std::make_shared<AnalysisCell>();
    offer_rect_incumbent(eval.objective, layout, *eval.waste);
  }
  insert_cache(key, eval, cache_limit(256));
  // Reports after the first decode and then after each 25th: v is counted from zero, so v = 24 is
  // the 25th.
  if (v == 0 || (v + 1) % 25 == 0) report_progress();
  return eval;
}

std::shared_ptr<const nesting_core::RectPackingAnalysis> RefinedLayoutProblem::rect_evaluation_layout_analysis(
    const State& state, const RectLayoutEvaluation& eval) const {
  if (!eval.layout || !eval.analysis) return nullptr;
  // Runs once per cell, however many threads and copies share it; threads that arrive meanwhile
  // wait for the result. The build is counted in the diagnostics even when the stop cuts it, and
  // it is not tried again.
  std::call_once(eval.analysis->once, [&] {
    add_diag(Diag::packing_analysis_builds);
    std::vector<std::size_t> order(state.order.begin(), state.order.end());
    // On a large layout the analysis takes seconds; one the solve's stop cuts stays absent, as
    // the stop does, and the moves that asked for it do without.
    const StopTest stop = stop_test();
    if (auto analysis = nesting_core::rectangle_insertion_analysis_until(project, *eval.layout, order, stop))
      eval.analysis->analysis = std::make_shared<const nesting_core::RectPackingAnalysis>(std::move(*analysis));
  });
  return eval.analysis->analysis;
}

std::shared_ptr<const nesting_core::RectPackingAnalysis> RefinedLayoutProblem::rect_state_layout_analysis(
    const State& state) const {
  // A state that is not in the cache is decoded first, so asking for the analysis can cost a full
  // evaluation.
  return rect_evaluation_layout_analysis(state, evaluate_rect_layout_state(state));
}

std::optional<RefinedLayoutState> RefinedLayoutProblem::adopt_rect_layout_result(
    SolveResultWire r, const nesting_core::ReusableWasteMetrics* whole, const StopTest* stop,
    std::shared_ptr<const SolveResultWire>* kept) const {
  // The state of the layout as it lies: its placements in order, each pinned where it is, with its
  // turn (rect_layout_state_from_result's, without the neutral order it would replace). A stop
  // that says stop while the placements are read gives none.
  // A layout refused for what it holds counts as an adoption; one the stop cut is not counted, so a
  // take-in the deadline cut adds nothing to the job's evaluations.
  const auto refused = [this] {
    adopted_layouts_.fetch_add(1);
    return std::nullopt;
  };
  State s;
  s.rotated.assign(n(), 0);
  s.stock_order = rect_default_stock_order();
  s.directives.assign(n(), PlacementDirective::none());
  s.decoder = decoder_of_label(r);
  platform::Looker look(stop);
  for (const auto& sheet : r.sheets) {
    for (const auto& pl : sheet.placements) {
      if (look.spent(1)) return std::nullopt;
      const auto part = instance_index_of(pl.part_instance_id);
      if (!part) return refused();
      // The order is built by appending, so parts stand in the sequence in which the sheets list
      // them.
      s.order.push_back(*part);
      s.rotated[*part] = pl.rotated ? 1 : 0;
      s.directives[*part] = PlacementDirective::preferred_position(sheet.sheet_index, 0, pl.x, pl.y);
    }
  }
  // Unknown ids have been refused above, so this compares the number of placements with the number
  // of instances. An incomplete layout is not adopted.
  if (s.order.size() != n()) return refused();
  // Figures supplied by the caller skip the scoring per sheet, and with it the stop. An empty
  // value can therefore mean just one thing, that the stop cut the scoring, and the return below
  // leaves the counter alone.
  const auto waste = whole ? std::optional(score_rect_layout(r, *whole)) : score_rect_layout_unless(r, stop);
  if (!waste) return std::nullopt;
  // The stop is not asked again from here on, so a layout counted as adopted is also offered and
  // cached.
  const std::uint64_t a = adopted_layouts_.fetch_add(1);
  // Certified only once the layout is taken over, and only when it is valid.
  certify(r, platform::sat_add(decoder_evaluations_.load(), a + 1));
  feasible_evaluations_.fetch_add(1);
  RectLayoutEvaluation eval;
  eval.objective = objective_from_layout(r, *waste);
  eval.waste = waste;
  // `r` is moved from here. The certificate and the objective read it and so must come before.
  eval.layout = std::make_shared<const SolveResultWire>(std::move(r));
  // The state's sheets are the result's own, shared rather than copied.
  s.physical_layout = PhysicalLayoutHandle(eval.layout, &eval.layout->sheets);
  eval.analysis = std::make_shared<AnalysisCell>();
  // The pointer is copied and not moved, because the cache entry and `kept` need it afterwards.
  offer_rect_incumbent(eval.objective, eval.layout, *waste);
  // Stored under `s` as it is. Physical states are not renumbered, so evaluate_rect_layout_state
  // looks this one up by the same key and finds it without measuring the layout again.
  insert_cache(s, eval, cache_limit(512));
  if (a == 0 || (a + 1) % 25 == 0) report_progress();
  if (kept != nullptr) *kept = eval.layout;
  return s;
}

// Figures that came with the result are not relied on: cut plans, metrics and validation are
// computed anew against this problem's project, and the layout is adopted only if that validation
// passes.
std::optional<RefinedLayoutState> RefinedLayoutProblem::rebuild_rect_result_for_problem(SolveResultWire r) const {
  // An incomplete layout gives none whatever its measures; on a large order they cost seconds,
  // and a stop ends them with none.
  if (project.stock.empty() || !r.unplaced_part_ids.empty()) return std::nullopt;
  const StopTest stop = stop_test();
  if (!measure_sheets(project, r, &stop)) return std::nullopt;
  if (!r.validation.valid || !r.unplaced_part_ids.empty()) return std::nullopt;
  return adopt_rect_layout_result(std::move(r), nullptr, &stop);
}

// ---- incumbent and target --------------------------------------------------------------------

void RefinedLayoutProblem::offer_rect_incumbent(const LayoutObjective& objective,
                                                std::shared_ptr<const SolveResultWire> layout,
                                                const nesting_core::ReusableWasteMetrics& waste) const {
  std::lock_guard lock(incumbent_mutex_);
  // The incumbent may be a layout that failed validation, for nothing here tests for it. Each
  // reader checks objective.valid before using it.
  if (!incumbent_ || rect_evaluation_is_better(objective, incumbent_->objective))
    incumbent_.emplace(Incumbent{objective, std::move(layout), waste});
}

std::optional<SolveResultWire> RefinedLayoutProblem::rect_problem_best_validated_result() const {
  std::lock_guard lock(incumbent_mutex_);
  // Only a layout that passed validation is ever handed out as the result.
  if (!incumbent_ || incumbent_->objective.valid == 0) return std::nullopt;
  // The result is copied while the lock is held, so the caller owns it and a later incumbent does
  // not change it.
  return *incumbent_->layout;
}

// Hands out layout and waste under one lock, so the two belong to the same incumbent. Two separate
// calls could straddle a change of incumbent.
std::optional<RefinedLayoutProblem::ValidatedIncumbent> RefinedLayoutProblem::rect_problem_best_validated() const {
  std::lock_guard lock(incumbent_mutex_);
  if (!incumbent_ || incumbent_->objective.valid == 0) return std::nullopt;
  return ValidatedIncumbent{*incumbent_->layout, incumbent_->waste};
}

bool RefinedLayoutProblem::rect_layout_incumbent_meets_target() const {
  // Under the other policy the search runs on its budget alone, so the target counts as not met,
  // whatever the incumbent looks like.
  if (optimality_policy != nesting_core::OptimalityPolicy::certified_primary_objective) return false;
  std::lock_guard lock(incumbent_mutex_);
  if (!incumbent_ || incumbent_->objective.valid == 0 || !primary_lower_bound.certifiable) return false;
  const SolveResultWire& r = *incumbent_->layout;
  // The primary bound settles cost and sheet count; the second test asks whether the free area is
  // gathered in one rectangle. Both read the incumbent, so the lock taken above must last until
  // they return.
  return meets_primary_bound(r) &&
         rect_layout_meets_full_target(project, r, u128{incumbent_->objective.words[kLargestReusableRectArea]});
}

nesting_core::NestingOptimalityCertificate RefinedLayoutProblem::rect_problem_optimality_summary(
    bool search_terminated_early) const {
  nesting_core::NestingOptimalityCertificate c;
  const std::uint64_t first = first_certified_evaluation_.load();
  // Zero means that no layout has been certified, and the field then stays unset.
  if (first != 0) c.first_certified_adapter_evaluation = first;
  c.primary_lower_bound = primary_lower_bound;
  // This is tested on the incumbent of the moment, while primary_objective_certified below is a
  // flag that stays set once a valid layout has reached the bound.
  c.full_objective_certified = rect_layout_incumbent_meets_target();
  c.policy = optimality_policy;
  c.primary_objective_certified = primary_objective_certified_.load();
  c.search_terminated_early = search_terminated_early;
  return c;
}

nesting_core::AdapterDiagnostics RefinedLayoutProblem::rect_problem_statistics_snapshot() const {
  nesting_core::AdapterDiagnostics d;
  // The addresses stand in the order of the Diag enumerators, since entry i receives counter i.
  // The assertion below checks their number, not their order, so a new counter has to go to the
  // same position in both lists.
  std::uint64_t* fields[] = {
      &d.construction_candidates, &d.suffix_construction_candidates, &d.physical_moves_attempted,
      &d.physical_moves_validated, &d.weak_sheet_edges, &d.sheet_opening_edges, &d.gap_pressure_edges,
      &d.contact_pair_edges, &d.gap_fit_edges, &d.sheet_ejection_edges, &d.cut_alignment_edges,
      &d.stock_choice_edges, &d.fallback_edges, &d.guided_move_batches, &d.guided_moves_generated,
      &d.fallback_moves_generated, &d.targeted_moves_generated, &d.screened_moves_rejected,
      &d.shortlisted_moves, &d.local_search_rounds, &d.local_search_moves_considered,
      &d.local_search_full_decodes, &d.local_search_cache_reuses, &d.local_search_improving_moves,
      &d.local_search_accepted_improvements, &d.perturb_moves_applied, &d.perturb_moves_rejected,
      &d.repair_candidates_generated, &d.repair_beam_states, &d.exact_residual_candidates,
      &d.sheet_elimination_improvements, &d.recombination_candidates_generated,
      &d.recombination_preserved_sheets, &d.recombination_preserved_contacts, &d.external_oracle_requests,
      &d.external_oracle_candidates, &d.external_oracle_rejections, &d.packing_analysis_builds,
      &d.search_target_checks, &d.primary_objective_certificates};
  static_assert(std::size(fields) == kDiagCount);
  for (std::size_t i = 0; i < kDiagCount; ++i) *fields[i] = diag_[i].load();
  d.native_geometry_enabled = false;
  return d;
}

// Adds up the sheets' areas inside their margins, in 128 bits, since one product alone can pass 64
// bits. A sheet 1000 wide with margins of 10 on both sides counts with a width of 980.
u128 usable_area_of_sheets(const nesting_core::NestingProjectWire& project,
                           std::span<const nesting_core::SheetLayout> sheets) {
  u128 sum = 0;
  for (const auto& sheet : sheets) {
    const auto* stock = nesting_core::find_stock_type(project, sheet.stock_type_id);
    // A sheet of unknown stock type adds nothing and does not fail the sum.
    if (stock == nullptr) continue;
    std::uint64_t lr = 0, tb = 0;
    // The builtin returns true when the sum of two margins overflows. Such a sheet, or one whose
    // margins exceed its side, is left out, which also keeps the subtractions below from wrapping.
    if (__builtin_add_overflow(stock->margins.left, stock->margins.right, &lr) ||
        __builtin_add_overflow(stock->margins.top, stock->margins.bottom, &tb) || lr > stock->width ||
        tb > stock->height)
      continue;
    sum += u128{stock->width - lr} * u128{stock->height - tb};
  }
  return sum;
}

nesting_core::OptimalityPolicy rect_optimality_policy(bool stop_at_target) {
  return stop_at_target ? nesting_core::OptimalityPolicy::certified_primary_objective
                        : nesting_core::OptimalityPolicy::budget_only;
}

bool rect_layout_meets_primary_bound(const nesting_core::PrimaryObjectiveLowerBound& bound, const SolveResultWire& r) {
  // A bound that is not certifiable is not met by any layout. Cost and sheet count are compared
  // for equality and not with "at most".
  return bound.certifiable && r.metrics.placed_part_count == r.metrics.requested_part_count &&
         r.metrics.material_cost_micros == bound.material_cost_micros &&
         r.metrics.used_sheet_count == bound.used_sheet_count;
}

bool rect_layout_meets_full_target(const nesting_core::NestingProjectWire& project, const SolveResultWire& r,
                                   u128 largest_reusable) {
  const u128 usable = usable_area_of_sheets(project, r.sheets);
  const u128 placed = r.metrics.placed_part_area;
  // The target asks that all usable area left over lie in one reusable rectangle: with 1000000
  // usable and 700000 placed it must cover at least 300000. If more is placed than is usable,
  // nothing is asked of it.
  return largest_reusable >= (usable > placed ? usable - placed : 0);
}

// ---- fingerprints and learning keys ----------------------------------------------------------

std::uint64_t RefinedLayoutProblem::geometry_fingerprint(const State& s, std::uint64_t sheet_limit) const {
  // A limit of 0 is read as 1, so at least one sheet, or one part of an undecodable state, enters
  // the fingerprint.
  const std::uint64_t limit = std::max<std::uint64_t>(sheet_limit, 1);
  // The fingerprint describes the decoded layout, so a state missing from the cache is decoded
  // here.
  RectLayoutEvaluation eval = evaluate_rect_layout_state(s);
  std::uint64_t H;
  if (eval.layout) {
    H = 0x517cc1b727220a95ULL;
    const auto& sheets = eval.layout->sheets;
    std::vector<std::uint64_t> keys;
    std::vector<FingerprintPlacementKey> places;
    for (std::size_t si = 0; si < sheets.size() && si < limit; ++si) {
      const auto& sheet = sheets[si];
      keys.clear();
      places.clear();
      std::uint64_t area = 0;
      for (const auto& pl : sheet.placements) {
        if (auto part = instance_index_of(pl.part_instance_id)) keys.push_back(part_keys[*part]);
        area = platform::sat_add(area, platform::sat_mul(pl.width, pl.height));
        places.push_back({pl.part_type_id, pl.x, pl.y, pl.width, pl.height});
      }
      // The fold below rotates before each xor and so depends on the sequence. Sorting makes the
      // result independent of the order in which the sheet lists its parts.
      std::sort(keys.begin(), keys.end());
      const std::uint64_t sheet_area = std::max<std::uint64_t>(platform::sat_mul(sheet.width, sheet.height), 1);
      // Filling is measured in fortieths, rounded down: 750000 placed on a sheet of 1000000 gives
      // 30. The sheet area is at least 1, so a sheet without area does not divide by zero.
      const std::uint64_t fill = platform::sat_mul(area, std::uint64_t{40}) / sheet_area;
      std::uint64_t v = rotl(sheet.width, 13) ^ rotl(sheet.height, 31) ^ fill;
      for (std::uint64_t k : keys) v = rotl(v, 9) ^ k;
      // The type id decides just the sequence here; the words folded in are the position and the
      // size. Each of the four is rotated differently, so that exchanging x and y, for instance,
      // changes the result.
      sort_fingerprint_placements(places);
      for (const auto& t : places)
        v = rotl(v, 7) ^ rotl(t.height, 47) ^ rotl(t.y, 19) ^ rotl(t.width, 31) ^ rotl(t.x, 3);
      // Sheets are folded in their order, so the same sheets in another sequence give another
      // fingerprint.
      H = rotl(H, 11) ^ v;
    }
    // The full number of sheets enters, so layouts that agree up to the limit but differ in sheet
    // count are still told apart.
    H ^= rotl(static_cast<std::uint64_t>(sheets.size()), 41);
  } else if (s.order.empty()) {
    H = 0xae833e48d8ddf56aULL;
  } else {
    // Without a layout the fingerprint falls back to the keys of the first parts in the order; the
    // limit counts parts here instead of sheets.
    H = 0x517cc1b727220a95ULL;
    // An undecodable state may name instances that do not exist: those entries are skipped.
    for (std::size_t i = 0; i < s.order.size() && i < limit; ++i)
      if (s.order[i] < n()) H = part_keys[s.order[i]] ^ rotl(H, 7);
    // The complement keeps this fold apart from the same value reached without it.
    H = ~H;
  }
  return H ^ (std::uint64_t{s.decoder} << 53);
}

// Covers the parts in their instance order, the id and size of each stock sheet, and the kerf.
// Stock costs and margins do not enter, so projects that differ in those alone share the
// fingerprint.
std::uint64_t RefinedLayoutProblem::instance_fingerprint() const {
  std::uint64_t h = platform::kFnv1aOffset;
  for (std::uint64_t k : part_keys) h = platform::fnv1a_fold_word(h, k);
  for (const auto& st : project.stock) {
    h = platform::fnv1a_continue(h, st.id);
    h = platform::fnv1a_fold_word(h, rotl(st.width, 13) ^ rotl(st.height, 31));
  }
  return h ^ (project.kerf << 1);
}

// Each kind of edge puts its own digit into the topmost four bits, from 1 for kind 0 up to 6 for
// the default. Parts enter by their key and not by their index, so what is learned on one part
// applies to others of its kind. An index out of range counts as key 0.
std::uint64_t RefinedLayoutProblem::edge_hint_key(const RectEdgeHint& e) const {
  const std::uint64_t pk = e.first < n() ? part_keys[e.first] : 0;
  const std::uint64_t pk2 = e.second < n() ? part_keys[e.second] : 0;
  switch (e.kind) {
    // The mask clears the topmost four bits, so adding the digit cannot carry. The pair key makes
    // the hint the same whichever of the two parts is named first, as it does for kind 3.
    case 0: return (rect_part_pair_key(pk, pk2, e.sub_kind & 1, 0) & 0x0fffffffffffffffULL) + 0x1000000000000000ULL;
    case 1:
      return (((std::uint64_t{e.value1} << 32) | (std::uint64_t{e.value2} << 16) | e.sub_kind) ^
              (pk & 0x000fffffffffffffULL)) | 0x2000000000000000ULL;
    case 2: return (pk & 0x0fffffffffffffffULL) | 0x3000000000000000ULL;
    case 3: return (rect_part_pair_key(pk, pk2, e.sub_kind & 1, 0) & 0x0fffffffffffffffULL) + 0x4000000000000000ULL;
    case 4: {
      std::uint64_t w = 0, h = 0, c = 0;
      // For this kind `second` is an index into the stock, not a part. The sheet enters by its
      // size and cost; an index outside the stock leaves all three at 0.
      if (e.second < project.stock.size()) {
        w = project.stock[e.second].width;
        h = project.stock[e.second].height;
        c = project.stock[e.second].cost_micros;
      }
      return (rotl(w, 19) ^ rotl(h, 37) ^ rotl(c, 7) ^ (pk & 0x0000ffffffffffffULL)) | 0x5000000000000000ULL;
    }
    default:
      return ((pk & 0x00ffffffffffffffULL) ^ ((std::uint64_t{e.sub_kind} + 1) << 52)) | 0x6000000000000000ULL;
  }
}

// Gives each kind of move that has a context its own marker in the high bits. Moves that act on
// parts mostly use the part keys, so that the same move on an equal part finds the same key.
std::optional<std::uint64_t> RefinedLayoutProblem::move_context_key(const Move& m) const {
  auto pk = [&](std::uint64_t i) { return i < n() ? part_keys[i] : 0; };
  return std::visit(
      [&](const auto& x) -> std::optional<std::uint64_t> {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, move::Swap> || std::is_same_v<T, move::Relocate> ||
                      std::is_same_v<T, move::RelocateBlock> || std::is_same_v<T, move::Reverse>) {
          // These moves only rearrange the order and have no context to learn from, so callers
          // must expect an empty result.
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, move::ToggleRotation>) {
          // Unlike the moves further down, this one is keyed by the instance index, so equal parts
          // are kept apart.
          return x.part | 0x6000000000000000ULL;
        } else if constexpr (std::is_same_v<T, move::ChangeDecoder>) {
          return std::uint64_t{x.decoder} | 0x7800000000000000ULL;
        } else if constexpr (std::is_same_v<T, move::SwapStockPreference>) {
          return (x.left << 28) | x.right | 0x7c00000000000000ULL;
        } else if constexpr (std::is_same_v<T, move::PlaceAdjacent>) {
          // Part and partner are rotated by different amounts, so placing A next to B is a
          // different context from placing B next to A.
          return rotl(pk(x.part), 9) ^ (0x8100000000000000ULL | static_cast<std::uint64_t>(x.side)) ^
                 rotl(pk(x.partner), 31);
        } else if constexpr (std::is_same_v<T, move::TargetGap>) {
          return pk(x.part) ^ 0x8200000000000000ULL ^ (std::uint64_t{x.rotated} << 47);
        } else if constexpr (std::is_same_v<T, move::EjectFromSheet>) {
          return pk(x.part) ^ 0x8300000000000000ULL;
        } else if constexpr (std::is_same_v<T, move::AlignCut>) {
          // Aligning is symmetric: the pair key gives the same value with part and partner
          // exchanged.
          return rect_part_pair_key(pk(x.part), pk(x.partner), static_cast<std::uint8_t>(x.axis) & 1, 0) ^
                 0x8400000000000000ULL;
        } else if constexpr (std::is_same_v<T, move::RelocateContactBlock>) {
          return rotl(pk(x.anchor), 11) ^ 0x8500000000000000ULL ^ rotl(pk(x.partner), 37);
        } else if constexpr (std::is_same_v<T, move::EjectionChain>) {
          return rotl(pk(x.first), 13) ^ 0x8600000000000000ULL ^ rotl(pk(x.second), 41);
        } else if constexpr (std::is_same_v<T, move::ClearDirective>) {
          return pk(x.part) ^ 0x8700000000000000ULL;
        } else {
          // The remaining move wraps an action, which is visited in turn. The first four kinds are
          // told apart by marker and axis alone; an insert adds the key of its part, and the last
          // branch folds in the suffix and the chosen settings.
          return std::visit(
              [&](const auto& a) -> std::uint64_t {
                using A = std::decay_t<decltype(a)>;
                if constexpr (std::is_same_v<A, action::Compact>) return a.axis | 0x9100000000000000ULL;
                else if constexpr (std::is_same_v<A, action::FreeStrip>) return a.axis | 0x9200000000000000ULL;
                else if constexpr (std::is_same_v<A, action::Repack>) return a.axis | 0x9300000000000000ULL;
                else if constexpr (std::is_same_v<A, action::Evacuate>) return a.axis | 0x9400000000000000ULL;
                else if constexpr (std::is_same_v<A, action::Insert>)
                  return (a.axis | 0x9500000000000000ULL) ^ rotl(pk(a.part), 7);
                else
                  return rotl(a.suffix, 8) ^ rotl(a.choice.beam_width, 24) ^
                         (std::uint64_t{a.choice.patterns} << 16) ^ a.choice.axis ^
                         (std::uint64_t{a.choice.reduce_sheets} << 32) ^ 0x9600000000000000ULL;
              },
              x.action);
        }
      },
      m);
}

void RefinedLayoutProblem::element_keys(const State& s, std::vector<std::uint64_t>& out) const {
  auto pk = [&](std::uint64_t i) { return i < n() ? part_keys[i] : 0; };
  // With an analysis the state is described by the contacts and the contents of its sheets. The
  // keys are appended to `out`, which is not cleared here, so the caller decides whether it starts
  // empty.
  if (auto analysis = rect_state_layout_analysis(s)) {
    for (const auto& c : analysis->contacts)
      out.push_back((rect_part_pair_key(pk(c.first), pk(c.second), c.axis, c.contact_length) &
                     0x0fffffffffffffffULL) | 0x2000000000000000ULL);
    std::vector<std::uint64_t> keys;
    for (const auto& sh : analysis->sheets) {
      // The free area is rounded down to steps of 25000, so small differences do not change the
      // key: 60000 is two steps and gives 1024 before the marker is mixed in.
      std::uint64_t h = ((sh.free_area / 25000) * 512) ^ 0x2100000000000000ULL;
      keys.clear();
      for (const auto& part : analysis->parts)
        if (part.sheet_index && *part.sheet_index == sh.sheet_index) keys.push_back(pk(part.instance_index));
      // Sorted because the fold depends on the sequence; the key then says which kinds of part lie
      // on the sheet, not how they are arranged.
      std::sort(keys.begin(), keys.end());
      for (std::uint64_t k : keys) h = rotl(h, 5) ^ k;
      out.push_back(h);
    }
  } else {
    // Without an analysis, neighbours in the order stand in for contacts. Writing the test as i +
    // 1 < size avoids the wrap that size - 1 would give on an empty order.
    for (std::size_t i = 0; i + 1 < s.order.size(); ++i)
      out.push_back(((pk(s.order[i]) & 0xfffffffULL) << 28) | (pk(s.order[i + 1]) & 0xfffffffULL) |
                    0x2000000000000000ULL);
  }
  for (std::size_t i = 0; i < s.rotated.size(); ++i)
    if (s.rotated[i]) out.push_back(i | 0x3000000000000000ULL);
  out.push_back(std::uint64_t{s.decoder} + 0x3800000000000000ULL);
  // Each pair of neighbours is taken in its order, so stock 1 before 2 gives another key than 2
  // before 1.
  for (std::size_t i = 0; i + 1 < s.stock_order.size(); ++i)
    out.push_back((s.stock_order[i] << 20) | s.stock_order[i + 1] | 0x3c00000000000000ULL);
  for (std::size_t j = 0; j < s.directives.size(); ++j)
    if (s.directives[j].tag != DirectiveTag::None)
      out.push_back(((pk(j) & 0x00ffffffffffffffULL) ^ rotl(directive_word(s.directives[j]), 17)) |
                    0x3d00000000000000ULL);
}

// Appends five numbers, or nothing at all if the state has no layout. A caller that collects
// several states has to compare the sizes to notice a missing one.
void RefinedLayoutProblem::elite_descriptor(const State& s, std::vector<std::int64_t>& out) const {
  RectLayoutEvaluation eval = evaluate_rect_layout_state(s);
  if (!eval.layout) return;
  // Values past the signed range are held at its maximum, since a plain cast could turn a large
  // cost negative.
  auto cap = [](std::uint64_t v) {
    constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(std::min(v, kMax));
  };
  const auto& m = eval.layout->metrics;
  const auto w = eval.waste ? *eval.waste : score_rect_layout(*eval.layout);
  out.push_back(cap(m.used_sheet_count));
  // Parts per million become whole percent: 873456 gives 87.
  out.push_back(cap(m.utilization_ppm / 10000));
  out.push_back(cap(m.material_cost_micros));
  out.push_back(cap(w.largest_reusable_rect_width));
  out.push_back(cap(w.largest_reusable_rect_height));
}

// Utilisation and sheet count, as the commit order and its utilisation ranking rank candidates.
std::pair<std::int64_t, std::uint64_t> RefinedLayoutProblem::selection_measures(const LayoutObjective& e) const {
  return rect_selection_measures(e);
}

// Two decoded states are compared by where their parts lie, others by their decisions. The two
// counts have different meanings, and an empty result says that the states cannot be compared.
std::optional<std::uint64_t> RefinedLayoutProblem::learning_distance(const State& a, const State& b) const {
  RectLayoutEvaluation ea = evaluate_rect_layout_state(a);
  RectLayoutEvaluation eb = evaluate_rect_layout_state(b);
  if (ea.layout && eb.layout) {
    struct Where {
      const std::string* stock;
      std::uint64_t sheet, x, y, w, h;
    };
    // The keys and the stock pointers refer into the layout of `b`, which `eb` keeps alive until
    // the function returns.
    std::unordered_map<std::string_view, Where> where;
    for (const auto& sh : eb.layout->sheets)
      for (const auto& pl : sh.placements)
        where.emplace(pl.part_instance_id, Where{&sh.stock_type_id, sh.sheet_index, pl.x, pl.y, pl.width, pl.height});
    std::uint64_t d = 0;
    for (const auto& sh : ea.layout->sheets)
      for (const auto& pl : sh.placements) {
        // Counts the placements of `a` that `b` does not have in the same place, on the same sheet
        // and stock, with the same size. An instance placed only in `b` adds nothing, so
        // exchanging the states can change the distance.
        auto it = where.find(pl.part_instance_id);
        if (it == where.end() || *it->second.stock != sh.stock_type_id || it->second.sheet != sh.sheet_index ||
            it->second.x != pl.x || it->second.y != pl.y || it->second.w != pl.width || it->second.h != pl.height)
          ++d;
      }
    return d;
  }
  // The loops below walk both states by one index, so lists of different length are refused.
  if (a.order.size() != b.order.size() || a.rotated.size() != b.rotated.size() ||
      a.stock_order.size() != b.stock_order.size() || a.directives.size() != b.directives.size())
    return std::nullopt;
  std::uint64_t d = 0;
  // Each position that differs adds 1: two parts exchanged in the order count as 2, and another
  // decoder counts as 1.
  for (std::size_t i = 0; i < a.order.size(); ++i) d += a.order[i] != b.order[i];
  for (std::size_t i = 0; i < a.rotated.size(); ++i) d += a.rotated[i] != b.rotated[i];
  d += a.decoder != b.decoder;
  for (std::size_t i = 0; i < a.stock_order.size(); ++i) d += a.stock_order[i] != b.stock_order[i];
  for (std::size_t i = 0; i < a.directives.size(); ++i) d += !(a.directives[i] == b.directives[i]);
  return d;
}

}  // namespace nesting_refined
