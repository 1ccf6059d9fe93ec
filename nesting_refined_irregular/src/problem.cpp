// The polygon problem: construction, state evaluation with its cache, materialisation of finished
// layouts, the incumbent, the target tests and the progress snapshot.
#include "nesting_refined_irregular/problem.hpp"

#include <algorithm>
#include <random>

#include "nesting_core/instances.hpp"
#include "nesting_geometry/polygon.hpp"
#include "nesting_irregular/metrics.hpp"
#include "nesting_irregular/working_set.hpp"
#include "platform/fnv1a.hpp"
#include "platform/saturating.hpp"
#include "platform/siphash.hpp"

namespace nesting_refined_irregular {

using nesting_irregular::IrregularDecodeErrorKind;
using platform::sat_add;
using platform::sat_mul;

namespace {

IrregularDecodeOrder identity_order(const IrregularNestingProject& project,
                                    const nesting_irregular::PreparedIrregularProject& prepared,
                                    const std::vector<nesting_irregular::IrregularPartInstance>& instances) {
  IrregularDecodeOrder o;
  for (std::uint64_t i = 0; i < instances.size(); ++i) {
    o.instance_order.push_back(i);
    std::vector<std::uint16_t> ids;
    const auto t = instances[i].part_type_index;
    if (t < prepared.parts.size())
      for (const auto& po : prepared.parts[t].orientations) ids.push_back(po.orientation_id);
    o.orientation_orders.push_back(std::move(ids));
  }
  for (std::uint64_t j = 0; j < project.stock.size(); ++j) o.stock_order.push_back(j);
  return o;
}

// The order fingerprint: FNV-1a over the header, the project id and each part's id and quantity.
std::uint64_t fingerprint_order(const IrregularNestingProject& project) {
  std::uint64_t h = platform::fnv1a_fold_word(0x9e3779b97f4a7c15ULL, project.schema_version);
  h = platform::fnv1a_fold_word(h, project.geometry_version);
  h = platform::fnv1a_continue(h, project.id);
  for (const auto& part : project.parts)
    h = platform::fnv1a_fold_word(platform::fnv1a_continue(h, part.id), part.quantity);
  return h;
}

// The sheet target: ⌈doubled part area ÷ doubled usable area⌉ of the one stock type, or none.
std::optional<std::uint64_t> sheet_target(const IrregularNestingProject& project,
                                          const nesting_irregular::PreparedIrregularProject& prepared) {
  if (project.stock.size() != 1) return std::nullopt;
  const auto& s = project.stock.front();
  if (project.item_boundary_clearance > std::numeric_limits<std::uint64_t>::max() / 2) return std::nullopt;
  const std::uint64_t c = 2 * project.item_boundary_clearance;
  std::uint64_t lr = 0, tb = 0;
  if (__builtin_add_overflow(s.margins.left, s.margins.right, &lr) ||
      __builtin_add_overflow(s.margins.top, s.margins.bottom, &tb))
    return std::nullopt;
  if (lr > s.width || tb > s.height) return std::nullopt;
  std::uint64_t w = s.width - lr, h = s.height - tb;
  if (c > w || c > h) return std::nullopt;
  w -= c;
  h -= c;
  const u128 usable = u128{w} * u128{h} * 2;
  if (usable == 0 || usable > (u128{1} << 126)) return std::nullopt;
  u128 total = 0;
  for (std::size_t t = 0; t < project.parts.size() && t < prepared.parts.size(); ++t) {
    const auto& poly = prepared.parts[t].normalized.polygon;
    const u128 a = poly.points.size() < 3 ? 0 : nesting_geometry::absolute_area_twice(poly);
    const u128 q = project.parts[t].quantity;
    if (a != 0 && q > (~u128{0}) / a) return std::nullopt;
    if (total > ~u128{0} - a * q) return std::nullopt;
    total += a * q;
  }
  if (total == 0) return 0;
  if (total > ~u128{0} - (usable - 1)) return std::nullopt;
  const u128 bound = (total + usable - 1) / usable;
  if (bound > std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
  return static_cast<std::uint64_t>(bound);
}

bool decode_no_feasible_placement(const nesting_irregular::IrregularDecodeError& e) {
  return e.kind == IrregularDecodeErrorKind::NoFeasiblePlacement;
}

}  // namespace

std::uint64_t irregular_cache_capacity(std::uint64_t n) {
  n = std::max<std::uint64_t>(n, 1);
  const std::uint64_t s = sat_mul<std::uint64_t>(n, 512);
  const std::uint64_t q = s > 67108864 ? 0 : 67108864 / s;
  return std::clamp<std::uint64_t>(q, 16, 10000);
}

std::uint64_t materialised_table_limit(std::uint64_t n) {
  const std::uint64_t s = sat_mul<std::uint64_t>(std::max<std::uint64_t>(n, 1), 512);
  const std::uint64_t q = s <= 67108864 ? 67108864 / s : 0;
  return std::min<std::uint64_t>(std::max<std::uint64_t>(q, 4), 128);
}

std::expected<IrregularDecodedLayout, IrregularSolveError> irregular_result_to_decoded_layout(
    const IrregularNestingProject& project, const nesting_irregular::PreparedIrregularProject& prepared,
    const IrregularSolveResult& result, bool checked) {
  // The analysis of a result checked first (unless its maker has just checked it), built on the
  // problem's prepared geometry.
  // A partial layout (its only errors the parts it leaves out) converts too and keeps its report.
  std::optional<nesting_irregular::ValidationReport> partial;
  if (!checked || !result.validation.valid) {
    auto check = nesting_irregular::check_irregular_result(project, result, &prepared);
    if (!check.report.valid && !check.short_of_parts_only) {
      nesting_irregular::IrregularDecodeError e;
      e.kind = nesting_irregular::IrregularDecodeErrorKind::InvalidResult;
      e.messages = std::move(check.report.errors);
      return std::unexpected(IrregularSolveError::baseline(e.message()));
    }
    if (!check.report.valid) partial = std::move(check.report);
  }
  const auto instances = nesting_irregular::expand_irregular_part_instances(project);
  auto analysis = nesting_irregular::build_irregular_packing_analysis(project, prepared.parts, instances, result);
  if (!analysis) return std::unexpected(IrregularSolveError::baseline(analysis.error().message()));
  std::unordered_map<std::string, std::uint64_t> index;
  for (std::uint64_t i = 0; i < instances.size(); ++i) index[instances[i].instance_id] = i;
  IrregularDecodedLayout out;
  out.order = identity_order(project, prepared, instances);
  out.order.instance_order.clear();
  std::vector<std::uint8_t> placed(instances.size(), 0);
  for (const auto& sheet : result.sheets)
    for (const auto& pl : sheet.placements) {
      auto it = index.find(pl.part_instance_id);
      if (it == index.end()) continue;  // the analysis has checked every id
      out.order.instance_order.push_back(it->second);
      placed[it->second] = 1;
      auto& list = out.order.orientation_orders[it->second];
      auto pos = std::find(list.begin(), list.end(), pl.orientation_id);
      if (pos != list.end()) std::rotate(list.begin(), pos, list.end());
    }
  // The parts a partial layout leaves out come last, so its order is a whole order to decode.
  if (partial)
    for (std::uint64_t i = 0; i < instances.size(); ++i)
      if (!placed[i]) out.order.instance_order.push_back(i);
  out.result = result;
  out.result.validation = {};
  out.result.validation.valid = true;
  if (partial) out.result.validation = std::move(*partial);
  out.analysis = std::move(*analysis);
  return out;
}

std::expected<IrregularDecodedLayout, IrregularSolveError> irregular_problem_seed_output(
    const IrregularNestingProject& project, const nesting_irregular::PreparedIrregularProject& prepared) {
  const auto instances = nesting_irregular::expand_irregular_part_instances(project);
  IrregularDecodedLayout out;
  out.order = identity_order(project, prepared, instances);
  auto metrics = nesting_irregular::compute_irregular_metrics(project, {});
  if (!metrics) return std::unexpected(IrregularSolveError::baseline(metrics.error().message()));
  out.result = nesting_irregular::irregular_layout_header(project, kEmptySeedDecoder);
  auto& r = out.result;
  for (const auto& inst : instances) r.unplaced_part_ids.push_back(inst.instance_id);
  r.metrics = *metrics;
  r.validation.valid = false;
  r.validation.errors = {"Deterministic baseline found no complete placement; native construction is pending"};
  return out;
}

// ---- construction ----------------------------------------------------------------------------

namespace {

// A decode that ran to its end: its outcome depends on the order alone, not on when a stop came.
bool ran_whole(const ConstructionDecodes::Decode& d) {
  if (d) return !d->cut_short;
  return nesting_irregular::decode_stop_cause(d.error()) == platform::StopCause::none;
}

}  // namespace

bool ConstructionDecodes::has(bool with_first) const {
  std::lock_guard lock(mutex_);
  return (with_first ? with_first_ : without_first_).has_value();
}

std::optional<ConstructionDecodes::Decodes> ConstructionDecodes::find(
    bool with_first, nesting_irregular::CandidateGeometryCache& cache) const {
  std::lock_guard lock(mutex_);
  const auto& kept = with_first ? with_first_ : without_first_;
  if (!kept) return std::nullopt;
  cache = kept->cache;
  return kept->decodes;
}

void ConstructionDecodes::keep(bool with_first, const Decodes& decodes,
                               const nesting_irregular::CandidateGeometryCache& cache) {
  if ((decodes.first && !ran_whole(*decodes.first)) || !ran_whole(decodes.selected)) return;
  std::lock_guard lock(mutex_);
  auto& kept = with_first ? with_first_ : without_first_;
  if (!kept) kept = Kept{decodes, cache};
}

std::optional<std::optional<IrregularDecodedLayout>> ConstructionDecodes::find_converted(
    const IrregularSolveResult* reused) const {
  std::lock_guard lock(mutex_);
  if (!converted_ || converted_of_ != reused) return std::nullopt;
  return converted_;
}

void ConstructionDecodes::keep_converted(const IrregularSolveResult* reused,
                                         const std::optional<IrregularDecodedLayout>& converted) {
  std::lock_guard lock(mutex_);
  if (converted_) return;
  converted_of_ = reused;
  converted_ = converted;
}

RefinedDecodeBudgets refined_decode_budgets(const IrregularNestingProject& project) {
  std::uint64_t part_copies = 0, vertex_load = 0;
  for (const auto& part : project.parts) {
    part_copies = sat_add<std::uint64_t>(part_copies, part.quantity);
    std::uint64_t v = 4;
    if (const auto* poly = std::get_if<nesting_irregular::PolygonGeometry>(&part.geometry)) v = poly->outer.size();
    vertex_load = sat_add(vertex_load,
                          sat_mul(sat_mul<std::uint64_t>(v, part.allowed_orientations.size()), std::uint64_t{part.quantity}));
  }
  if (part_copies < 9 && vertex_load <= 2048) return {{1500, 256}, {1500, 256}};
  if (part_copies < 25) return {{4000, 750}, {4000, 750}};
  return {{8000, 1500}, {128, 0}};
}

std::expected<std::unique_ptr<IrregularRefinedProblem>, IrregularSolveError> build_irregular_refined_problem(
    IrregularNestingProject project, std::shared_ptr<const platform::CancelFlag> stop_flag, ProgressSink progress,
    std::optional<std::chrono::nanoseconds> remaining_time, std::optional<std::uint64_t> waste_polish_budget,
    const IrregularSolveResult* reused_result, bool allow_empty_seed, BuildOptions options) {
  const bool stopped = platform::flag_set(stop_flag.get());
  if (stopped && reused_result == nullptr) return std::unexpected(IrregularSolveError::cancelled());
  std::unique_ptr<IrregularRefinedProblem> p(new IrregularRefinedProblem());
  p->clock = options.clock;
  const KeySource keys = options.key_source ? options.key_source : &platform::fresh_hash_key;
  p->key_hash_ = StateKeyHash{keys(), keys()};
  p->cache_ = IrregularRefinedProblem::StateTable(16);
  p->materialised_ = IrregularRefinedProblem::MaterialisedTable(16);
  const Instant start = p->now();
  if (remaining_time) {
    const auto max_left = Instant::max() - start;
    if (*remaining_time <= max_left) p->deadline = start + std::chrono::duration_cast<Clock::duration>(*remaining_time);
  }
  p->stop_flag = std::move(stop_flag);

  const std::uint64_t part_copies = nesting_irregular::irregular_part_copy_count(project);
  const RefinedDecodeBudgets budgets = refined_decode_budgets(project);
  p->candidate_budget = budgets.search.candidates;
  p->intersection_budget = budgets.search.intersections;

  // A reused result is returned even when the solve is stopped, so its preparation runs whole.
  const platform::Stop preparation_stop = p->stop();
  auto prepared = options.prepared ? std::expected<nesting_irregular::PreparedIrregularProject,
                                                   nesting_irregular::IrregularGeometryError>(*options.prepared)
                                   : nesting_irregular::prepare_irregular_project(
                                         project, reused_result ? nullptr : &preparation_stop);
  if (!prepared && prepared.error().kind == nesting_irregular::IrregularGeometryErrorKind::Stopped)
    return std::unexpected(prepared.error().past_deadline ? IrregularSolveError::time_limit()
                                                          : IrregularSolveError::cancelled());
  if (!prepared) return std::unexpected(IrregularSolveError::baseline(prepared.error().message()));
  // The local moves ask this cache for the contact lists of two convex outlines too.
  auto cache = nesting_irregular::compute_inner_fit_bounds(project, *prepared, nullptr,
                                                           nesting_irregular::IrregularLocalMoves::run);
  if (!cache) return std::unexpected(IrregularSolveError::baseline(cache.error().message()));
  auto ws = std::make_unique<DecoderWorkspace>();
  ws->cache = std::move(*cache);

  ConstructionDecodes* shared = options.decodes.get();
  std::optional<IrregularDecodedLayout> converted;
  if (reused_result) {
    auto kept = shared ? shared->find_converted(reused_result) : std::nullopt;
    if (kept) {
      converted = std::move(*kept);
    } else {
      auto c = irregular_result_to_decoded_layout(project, *prepared, *reused_result);
      if (c) converted = std::move(*c);
      if (shared) shared->keep_converted(reused_result, converted);
    }
  }
  // The layout the selected "baseline" algorithm gives the order: the same decoder at that
  // algorithm's budgets, under the same stop flag and deadline, decoded after the first layout.
  // It is kept beside the initial layout, so that no refined result is worse, and stands in for
  // a first decode that fails.
  // Both construction decodes keep what they placed when the deadline falls, so a job cut short
  // returns at least that; a decode cut short before it placed anything gives nothing. A cancel
  // ends them with its error.
  const platform::Stop keep = p->stop();
  constexpr auto keep_placed = nesting_irregular::AtDeadline::keep_placed;
  const auto usable = [](const nesting_irregular::IrregularDecodeOutput& d) {
    return !d.cut_short || d.result.metrics.placed_part_count > 0;
  };
  const bool out_of_time = p->deadline && p->now() >= *p->deadline;
  const bool reused_first = converted && (part_copies >= 25 || stopped || out_of_time);
  // The decodes depend on the order alone: an earlier construction of the same solve may have
  // run them already, leaving the workspace as these would leave it.
  std::optional<ConstructionDecodes::Decodes> decodes;
  if (shared && shared->has(!reused_first) && !nesting_irregular::check_decode_stop(keep))
    decodes = shared->find(!reused_first, ws->cache);
  if (!decodes) {
    // A decode begun after the stop fell would place nothing, which no construction uses, and
    // listing, checking and analysing an empty layout of a large order takes seconds: it stands
    // as the stop's error instead, as does the baseline order (a sort of every copy) it needs.
    auto fallen = nesting_irregular::check_decode_stop(keep);
    auto baseline_order = fallen ? nesting_irregular::IrregularDecodeOrder{}
                                 : nesting_irregular::baseline_irregular_order(project, *prepared);
    // The order sorts every copy (most of a second on a large order): a cancel that fell
    // meanwhile ends the decodes before they list the copies again.
    if (!fallen && p->stop_requested()) fallen = nesting_irregular::check_decode_stop(keep);
    decodes.emplace();
    if (!reused_first) {
      if (fallen)
        decodes->first = std::unexpected(*fallen);
      else
        decodes->first = nesting_irregular::decode_irregular_order(project, *prepared, baseline_order,
                                                                   budgets.first.candidates, budgets.first.intersections,
                                                                   ws->cache, keep, keep_placed);
    }
    if (auto late = fallen ? fallen : nesting_irregular::check_decode_stop(keep))
      decodes->selected = std::unexpected(std::move(*late));
    else
      decodes->selected = nesting_irregular::decode_irregular_order(
          project, *prepared, baseline_order, nesting_irregular::kSelectedBaselineCandidateBudget,
          nesting_irregular::kSelectedBaselineIntersectionBudget, ws->cache, keep, keep_placed);
    if (shared) {
      shared->count_decodes(!reused_first, true);
      shared->keep(!reused_first, *decodes, ws->cache);
    }
  }
  // A stop that fell during the decodes cancels the construction as one before it does: what a
  // cut-short decode placed stands only for a deadline (a limit returns what was found by then),
  // and checking, indexing and keeping a partial layout of a large order takes seconds.
  if (!reused_result && p->stop_requested()) return std::unexpected(IrregularSolveError::cancelled());
  // A decode the deadline cut short, as opposed to one short of stock or a cancel's.
  const auto cut_by_deadline = [](const nesting_irregular::IrregularDecodeOutput& d) {
    return d.cut_short && d.cut_short->kind == IrregularDecodeErrorKind::BudgetExceeded;
  };
  std::optional<IrregularDecodedLayout> selected;
  bool selected_cut = false;
  if (auto& d = decodes->selected; d && usable(*d)) {
    selected_cut = cut_by_deadline(*d);
    selected = IrregularDecodedLayout{std::move(d->analysis), std::move(d->result), std::move(d->order), d->diagnostics};
  }
  std::optional<IrregularDecodedLayout> initial;
  bool reused = false;
  bool initial_cut = false;
  if (reused_first) {
    initial = std::move(converted);
    reused = true;
  } else {
    auto& decoded = *decodes->first;
    // A first decode that leaves parts out (a shortage of stock, or cut short) gives way as a failed
    // one did, and stands only where nothing better exists.
    std::optional<IrregularDecodedLayout> partial;
    bool partial_cut = false;
    if (decoded && !decoded->result.validation.valid) {
      const bool cut = decoded->cut_short.has_value();
      const bool stop = cut && decoded->cut_short->kind == IrregularDecodeErrorKind::Cancelled;
      partial_cut = cut_by_deadline(*decoded);
      if (usable(*decoded) && !(decoded->result.metrics.placed_part_count == 0 && allow_empty_seed))
        partial = IrregularDecodedLayout{std::move(decoded->analysis), std::move(decoded->result),
                                         std::move(decoded->order), decoded->diagnostics};
      if (!cut) {
        decoded = std::unexpected(nesting_irregular::IrregularDecodeError{IrregularDecodeErrorKind::NoFeasiblePlacement});
      } else {
        nesting_irregular::IrregularDecodeError e;
        e.kind = stop ? IrregularDecodeErrorKind::Cancelled : IrregularDecodeErrorKind::BudgetExceeded;
        decoded = std::unexpected(std::move(e));
      }
    }
    if (!decoded) {
      if (converted) {
        initial = std::move(converted);
        reused = true;
      } else if (selected && !(partial && irregular_evaluation_is_better(score_of_layout(*partial),
                                                                         score_of_layout(*selected)))) {
        initial = std::move(selected);
        initial_cut = selected_cut;
        selected.reset();
      } else if (partial) {
        initial = std::move(partial);
        initial_cut = partial_cut;
      } else if (allow_empty_seed && decode_no_feasible_placement(decoded.error())) {
        auto seed = irregular_problem_seed_output(project, *prepared);
        if (!seed) return std::unexpected(seed.error());
        initial = std::move(*seed);
      } else if (decoded.error().kind == IrregularDecodeErrorKind::BudgetExceeded) {
        return std::unexpected(IrregularSolveError::time_limit());
      } else {
        return std::unexpected(irregular_decode_error_to_solver_error(decoded.error()));
      }
    } else {
      IrregularDecodedLayout base{std::move(decoded->analysis), std::move(decoded->result), std::move(decoded->order),
                                  decoded->diagnostics};
      if (converted && irregular_evaluation_is_better(score_of_layout(*converted), score_of_layout(base))) {
        initial = std::move(converted);
        reused = true;
      } else {
        initial = std::move(base);
      }
    }
  }
  if (selected && !irregular_evaluation_is_better(score_of_layout(*selected), score_of_layout(*initial)))
    selected.reset();
  p->workspaces.push_back(std::move(ws));

  // The copies' ids and part types in expansion order, without listing the copies themselves
  // (their labels, orientation lists and order fields), which took a large order most of a second.
  p->instances_by_part_type.assign(project.parts.size(), {});
  p->instance_index.reserve(part_copies);
  p->instance_ids.reserve(part_copies);
  p->instance_part_types.reserve(part_copies);
  for (std::size_t t = 0; t < project.parts.size(); ++t) {
    auto& of_type = p->instances_by_part_type[t];
    of_type.reserve(project.parts[t].quantity);
    for (std::uint64_t n = 1; n <= project.parts[t].quantity; ++n) {
      const std::uint64_t i = p->instance_ids.size();
      std::string id = nesting_core::part_instance_id(project.parts[t].id, n);
      p->instance_index.insert_or_assign(id, i);
      p->instance_ids.push_back(std::move(id));
      p->instance_part_types.push_back(t);
      of_type.push_back(i);
    }
  }
  p->order_fingerprint = fingerprint_order(project);
  p->sheet_lower_bound = sheet_target(project, *prepared);
  p->project = std::move(project);
  p->prepared = std::move(*prepared);
  p->waste_polish_evaluation_budget = waste_polish_budget;
  p->external_seed_used_ = reused;
  p->initial_cut_by_deadline_ = initial_cut;

  const bool pinned = part_copies >= 25 || reused;
  const auto& d = initial->diagnostics;
  const std::uint64_t totals[10] = {d.exact_collision_queries, d.exact_collision_pairs, d.nfp_cache_hits,
                                    d.nfp_cache_misses, d.contact_cache_hits, d.contact_cache_misses,
                                    d.candidate_generation_ns, d.containment_ns, d.collision_ns, d.scoring_ns};
  for (int k = 0; k < 10; ++k) p->decode_totals_[k].store(totals[k]);
  if (initial->result.validation.valid) p->feasible_evaluations_.store(1);
  p->initial_layout_owned_ = std::make_shared<IrregularDecodedLayout>(std::move(*initial));
  p->initial_layout = p->initial_layout_owned_;
  if (pinned) p->initial_materialisation = 0;

  IrregularProblemState s0 = p->initial_irregular_state();
  EvaluationHandle ev = p->evaluation_of_layout(p->initial_layout);
  if (p->layout_certifies_sheet_target(*p->initial_layout)) {
    p->primary_certified_.store(1);
    if (waste_polish_budget) p->evaluation_limit = sat_add<std::uint64_t>(*waste_polish_budget, 7);
  }
  auto cell = std::make_shared<IrregularRefinedProblem::Cell>();
  cell->value = ev;
  cell->filled.store(true);
  const std::uint64_t h0 = hash_irregular_state_keyed(p->key_hash_.k0, p->key_hash_.k1, s0);
  p->cache_.emplace(IrregularRefinedProblem::TableKey{s0, h0}, std::move(cell));
  if (pinned) p->materialised_.emplace(IrregularRefinedProblem::TableKey{s0, h0}, ev);
  p->incumbent_state_ = std::move(s0);
  p->incumbent_evaluation_ = ev;
  if (selected) p->selected_baseline = p->materialize_irregular_state(selected->result, true);
  p->progress_ = std::move(progress);
  if (p->progress_ && *p->progress_) (*p->progress_)(p->irregular_progress_snapshot());
  return p;
}

// ---- states and evaluation -------------------------------------------------------------------

void IrregularRefinedProblem::add_decoder_workspaces(std::size_t total) {
  while (workspaces.size() < total) {
    auto ws = std::make_unique<DecoderWorkspace>();
    {
      std::lock_guard lock(workspaces.front()->mutex);
      ws->cache = workspaces.front()->cache;
    }
    workspaces.push_back(std::move(ws));
  }
}

Instant IrregularRefinedProblem::local_deadline(std::chrono::nanoseconds box) const {
  // Without a time limit no reading of the clock may change the work: equal orders and seeds
  // give equal layouts on any machine, so the attempt counts alone bound the step.
  if (!deadline) return Instant::max();
  const Instant t = now() + std::chrono::duration_cast<Clock::duration>(box);
  return deadline && *deadline < t ? *deadline : t;
}

IrregularProblemState IrregularRefinedProblem::initial_irregular_state() const {
  IrregularProblemState s;
  s.decode_order = initial_layout->order;
  if (initial_materialisation) {
    s.materialisation = *initial_materialisation;
    s.pinned_sheets = std::make_shared<const SheetList>(initial_layout->result.sheets);
  }
  return s;
}

namespace {

const std::vector<std::uint16_t> kNoOrientations;
constexpr std::uint32_t kNoSource = UINT32_MAX;

// The canonical key's orientation list of key instance j, read from the state's lists.
const std::vector<std::uint16_t>& probe_list(const IrregularProblemState& state, const std::vector<std::uint32_t>& source,
                                             std::size_t j) {
  return source[j] == kNoSource ? kNoOrientations : state.decode_order.orientation_orders[source[j]];
}

}  // namespace

IrregularRefinedProblem::KeyProbe IrregularRefinedProblem::own_key_probe(const State& state, bool keyed) const {
  KeyProbe probe;
  probe.state = &state;
  if (keyed) probe.hash = hash_irregular_state_keyed(key_hash_.k0, key_hash_.k1, state);
  return probe;
}

IrregularRefinedProblem::KeyProbe IrregularRefinedProblem::cache_key_probe(const State& state, bool keyed) const {
  if (state.pinned_sheets) return own_key_probe(state, keyed);
  if (state.materialisation) {
    const KeyProbe own = own_key_probe(state);
    std::lock_guard lock(materialised_mutex_);
    if (materialised_.contains(own)) return keyed ? own : own_key_probe(state, false);
  }
  const auto& order = state.decode_order;
  const std::size_t count = n();
  if (order.instance_order.size() != count || order.orientation_orders.size() != order.instance_order.size())
    return own_key_probe(state, keyed);
  thread_local std::vector<std::uint64_t> counters;
  thread_local std::vector<std::uint64_t> key_order;
  thread_local std::vector<std::uint32_t> source;
  counters.assign(instances_by_part_type.size(), 0);
  key_order.clear();
  source.assign(count, kNoSource);
  bool same = true;
  for (std::uint64_t i : order.instance_order) {
    if (i >= count) return own_key_probe(state, keyed);
    const std::uint64_t t = instance_part_types[i];
    if (t >= counters.size() || counters[t] >= instances_by_part_type[t].size()) return own_key_probe(state, keyed);
    const std::uint64_t j = instances_by_part_type[t][counters[t]++];
    key_order.push_back(j);
    source[j] = static_cast<std::uint32_t>(i);
    same = same && i == j;
  }
  KeyProbe probe;
  probe.state = &state;
  probe.order = &key_order;
  probe.source = &source;
  probe.collapsed = !same || state.materialisation.has_value();
  if (keyed) {
    // The stream of hash_irregular_state_keyed over the key this probe stands for.
    platform::SipHash13 h(key_hash_.k0, key_hash_.k1);
    h.write_u64(0);
    h.write_u64(0);
    h.write_u64(key_order.size());
    for (auto v : key_order) h.write_u64(v);
    h.write_u64(count);
    for (std::size_t j = 0; j < count; ++j) feed_orientation_list(h, probe_list(state, source, j));
    h.write_u64(order.stock_order.size());
    for (auto v : order.stock_order) h.write_u64(v);
    probe.hash = h.finish();
  }
  return probe;
}

IrregularProblemState IrregularRefinedProblem::key_of_probe(const KeyProbe& probe) {
  if (!probe.order) return *probe.state;
  State key;
  key.decode_order.instance_order = *probe.order;
  const std::size_t count = probe.source->size();
  key.decode_order.orientation_orders.resize(count);
  for (std::size_t j = 0; j < count; ++j)
    key.decode_order.orientation_orders[j] = probe_list(*probe.state, *probe.source, j);
  key.decode_order.stock_order = probe.state->decode_order.stock_order;
  return key;
}

bool IrregularRefinedProblem::TableEqual::operator()(const KeyProbe& a, const TableKey& b) const {
  if (a.hash != b.hash) return false;
  if (!a.order) return *a.state == b.state;
  const State& k = b.state;
  if (k.pinned_sheets || k.materialisation) return false;
  const auto& ko = k.decode_order;
  if (ko.instance_order != *a.order || ko.orientation_orders.size() != a.source->size()) return false;
  for (std::size_t j = 0; j < ko.orientation_orders.size(); ++j)
    if (ko.orientation_orders[j] != probe_list(*a.state, *a.source, j)) return false;
  return ko.stock_order == a.state->decode_order.stock_order;
}

IrregularProblemState IrregularRefinedProblem::irregular_cache_key(const State& state) const {
  return key_of_probe(cache_key_probe(state, false));
}

std::uint64_t IrregularRefinedProblem::state_fingerprint(const State& s) const {
  const KeyProbe probe = cache_key_probe(s, false);
  if (!probe.order) return hash_irregular_problem_state(s);
  // hash_irregular_problem_state of the key the probe stands for (no pinned sheets, no number).
  std::uint64_t h = platform::kFnv1aOffset;
  auto fold = [&](std::uint64_t w) { h = platform::fnv1a_fold_word(h, w); };
  fold(0);
  for (auto v : *probe.order) fold(v);
  fold(0xff);
  for (std::size_t j = 0; j < probe.source->size(); ++j) {
    for (auto id : probe_list(s, *probe.source, j)) fold(id);
    fold(0xfe);
  }
  for (auto v : s.decode_order.stock_order) fold(v);
  return h;
}

EvaluationHandle IrregularRefinedProblem::evaluation_of_layout(LayoutHandle layout) const {
  auto ev = std::make_shared<IrregularEvaluation>();
  ev->score = score_of_layout(*layout);
  ev->layout_fingerprint = irregular_layout_fingerprint(layout->result.sheets);
  ev->layout = std::move(layout);
  return ev;
}

EvaluationHandle IrregularRefinedProblem::evaluate_irregular_state(const State& state) const {
  decode_requests_.fetch_add(1);
  // Every key of the materialised table has pinned sheets, so only such a state can be found
  // there; it is then its own cache key, and one hash serves both tables.
  KeyProbe probe;
  if (state.pinned_sheets) {
    probe = own_key_probe(state);
    std::lock_guard lock(materialised_mutex_);
    if (auto it = materialised_.find(probe); it != materialised_.end()) return it->second;
  } else {
    probe = cache_key_probe(state);
  }
  if (probe.collapsed) equivalent_state_collapses_.fetch_add(1);
  std::shared_ptr<Cell> cell;
  bool hit = false;
  State key;
  {
    std::lock_guard lock(cache_mutex_);
    if (auto it = cache_.find(probe); it != cache_.end()) {
      cell = it->second;
      hit = true;
    } else {
      const std::uint64_t cap = irregular_cache_capacity(n());
      if (cache_.size() >= cap) {
        std::erase_if(cache_, [](const auto& kv) { return kv.second->filled.load(); });
        if (cache_.size() >= cap) cache_.clear();
      }
      cell = std::make_shared<Cell>();
      key = key_of_probe(probe);
      cache_.emplace(TableKey{key, probe.hash}, cell);
    }
  }
  if (hit) state_cache_hits_.fetch_add(1);
  // The progress sink runs after the cell lock is released: a sink that asks for an evaluation
  // (of this state or any other) must not find the cell held by its own caller.
  bool report_due = false;
  EvaluationHandle value;
  {
    std::lock_guard fill(cell->mutex);
    if (cell->filled.load()) return cell->value;
    // A cell found in the table whose filler has not begun yet is filled here, from this
    // state's key (the probe's buffers are still this look-up's).
    if (hit) key = key_of_probe(probe);
    if (!hit && !key.pinned_sheets && evaluation_limit && decoder_evaluations_.load() >= *evaluation_limit) {
      set_search_budget_exhausted();
      cell->value = worst_irregular_evaluation();
    } else {
      cell->value = compute_capped_irregular_evaluation(key, report_due);
    }
    cell->filled.store(true);
    value = cell->value;
  }
  if (report_due && progress_ && *progress_) report_progress();
  return value;
}

EvaluationHandle IrregularRefinedProblem::compute_capped_irregular_evaluation(const State& key,
                                                                              bool& report_due) const {
  // The deadline, then the flag, as every stop test of the problem reads them.
  if (const auto cause = stop().deadline_first(); cause != platform::StopCause::none)
    return stopped_irregular_evaluation(cause);
  if (key.pinned_sheets) {
    IrregularSolveResult r = initial_layout->result;
    r.sheets = *key.pinned_sheets;
    auto metrics = nesting_irregular::compute_irregular_metrics(project, r.sheets, &prepared);
    if (!metrics) return worst_irregular_evaluation();
    r.metrics = *metrics;
    // The unplaced list belongs to the pinned sheets, not to the layout the copy came from.
    r.unplaced_part_ids.clear();
    {
      std::vector<std::uint8_t> placed(n(), 0);
      for (const auto& sh : r.sheets)
        for (const auto& pl : sh.placements)
          if (auto it = instance_index.find(pl.part_instance_id); it != instance_index.end()) placed[it->second] = 1;
      for (std::uint64_t i = 0; i < n(); ++i)
        if (!placed[i]) r.unplaced_part_ids.push_back(instance_ids[i]);
    }
    if (!r.unplaced_part_ids.empty() && !partial_layouts_rank()) return worst_irregular_evaluation();
    auto layout = irregular_result_to_decoded_layout(project, prepared, r);
    if (!layout) return worst_irregular_evaluation();
    auto ev = evaluation_of_layout(std::make_shared<const IrregularDecodedLayout>(std::move(*layout)));
    record_irregular_incumbent(key, ev);
    return ev;
  }
  const std::uint64_t count = decoder_evaluations_.fetch_add(1) + 1;
  EvaluationHandle ev;
  if (stop_requested()) {
    ev = stopped_irregular_evaluation(platform::StopCause::cancel);
  } else {
    DecoderWorkspace& ws = *workspaces[workspace_cursor_.fetch_add(1) % workspaces.size()];
    std::expected<nesting_irregular::IrregularDecodeOutput, nesting_irregular::IrregularDecodeError> out;
    {
      std::lock_guard lock(ws.mutex);
      out = nesting_irregular::decode_irregular_order(project, prepared, key.decode_order, candidate_budget,
                                                      intersection_budget, ws.cache, stop());
    }
    if (!out) {
      // A decode error that is no stop gives the plain worst evaluation.
      ev = stopped_irregular_evaluation(nesting_irregular::decode_stop_cause(out.error()));
    } else if (!out->result.validation.valid && !partial_layouts_rank()) {
      ev = worst_irregular_evaluation();
    } else {
      if (out->result.validation.valid) feasible_evaluations_.fetch_add(1);
      const auto& d = out->diagnostics;
      const std::uint64_t add[10] = {d.exact_collision_queries, d.exact_collision_pairs, d.nfp_cache_hits,
                                     d.nfp_cache_misses, d.contact_cache_hits, d.contact_cache_misses,
                                     d.candidate_generation_ns, d.containment_ns, d.collision_ns, d.scoring_ns};
      for (int k = 0; k < 10; ++k) decode_totals_[k].fetch_add(add[k]);
      auto layout = std::make_shared<const IrregularDecodedLayout>(IrregularDecodedLayout{
          std::move(out->analysis), std::move(out->result), std::move(out->order), out->diagnostics});
      if (layout_certifies_sheet_target(*layout)) {
        std::uint64_t zero = 0;
        primary_certified_.compare_exchange_strong(zero, count);
      }
      ev = evaluation_of_layout(std::move(layout));
    }
  }
  record_irregular_incumbent(key, ev);
  report_due = count < 3 || count % 10 == 0;
  return ev;
}

void IrregularRefinedProblem::report_progress() const { (*progress_)(irregular_progress_snapshot()); }

void IrregularRefinedProblem::count_native_evaluation(bool feasible) const {
  // The evaluation is counted before its feasibility, and a snapshot reads them in the other
  // order, so no report shows more feasible evaluations than evaluations.
  const std::uint64_t count = native_evaluations_.fetch_add(1) + 1;
  if (feasible) native_feasible_.fetch_add(1);
  // Past the deadline or after a stop the search winds down; a report then only delays its end.
  if ((count < 3 || count % 10 == 0) && progress_ && *progress_ && !stop_requested() && !deadline_passed())
    report_progress();
}

std::expected<LayoutHandle, IrregularSolveError> IrregularRefinedProblem::feasible_layout_of_state(
    const State& state) const {
  auto ev = evaluate_irregular_state(state);
  if (ev->layout) return ev->layout;
  // A decode the stop cut short says nothing of the state: the error is the stop's.
  if (auto stopped = IrregularSolveError::of_stop(ev->stopped)) return std::unexpected(std::move(*stopped));
  return std::unexpected(IrregularSolveError{IrregularSolveErrorKind::StateDecode, "state is infeasible"});
}

bool IrregularRefinedProblem::layout_certifies_sheet_target(const IrregularDecodedLayout& layout) const {
  if (!sheet_lower_bound || project.stock.size() != 1) return false;
  const auto& stock = project.stock.front();
  const auto& m = layout.result.metrics;
  std::uint64_t cost = 0;
  if (__builtin_mul_overflow(m.used_sheet_count, stock.cost_micros, &cost)) return false;
  if (!layout.result.validation.valid || m.used_sheet_count != *sheet_lower_bound ||
      m.placed_part_count != m.requested_part_count || m.material_cost_micros != cost)
    return false;
  return std::all_of(layout.result.sheets.begin(), layout.result.sheets.end(),
                     [&](const IrregularSheetLayout& s) { return s.stock_type_id == stock.id; });
}

bool IrregularRefinedProblem::irregular_state_target_reached(const State& state) const {
  auto ev = evaluate_irregular_state(state);
  return ev->layout && layout_certifies_sheet_target(*ev->layout) && *sheet_lower_bound == 1 &&
         ev->layout->analysis.waste.largest_reusable_rect_certified;
}

bool IrregularRefinedProblem::target_test(const State& s) const {
  if (search_budget_exhausted()) return true;
  if (irregular_state_target_reached(s)) return true;
  return post_target_allowance_used_up();
}

bool IrregularRefinedProblem::target_reached() const {
  State s;
  {
    std::lock_guard lock(incumbent_mutex_);
    s = incumbent_state_;
  }
  return target_test(s);
}

bool IrregularRefinedProblem::post_target_allowance_used_up() const {
  const std::uint64_t first = primary_certified_.load();
  if (waste_polish_evaluation_budget && first != 0 &&
      decoder_evaluations_.load() >= sat_add(first, *waste_polish_evaluation_budget)) {
    set_search_budget_exhausted();
    return true;
  }
  return false;
}

// ---- materialisation and incumbent -----------------------------------------------------------

std::optional<IrregularProblemState> IrregularRefinedProblem::materialize_irregular_state(
    const IrregularSolveResult& result, bool checked) const {
  auto layout = irregular_result_to_decoded_layout(project, prepared, result, checked);
  if (!layout) return std::nullopt;
  auto handle = std::make_shared<const IrregularDecodedLayout>(std::move(*layout));
  State s;
  s.pinned_sheets = std::make_shared<const SheetList>(handle->result.sheets);
  s.materialisation = next_materialisation_.fetch_add(1);
  s.decode_order = handle->order;
  EvaluationHandle ev = evaluation_of_layout(std::move(handle));
  record_irregular_incumbent(s, ev);
  {
    std::lock_guard lock(materialised_mutex_);
    if (materialised_.size() >= materialised_table_limit(n())) materialised_.clear();
    materialised_.insert_or_assign(TableKey{s, hash_irregular_state_keyed(key_hash_.k0, key_hash_.k1, s)}, ev);
  }
  return s;
}

void IrregularRefinedProblem::record_irregular_incumbent(State state, EvaluationHandle evaluation) const {
  if (!evaluation || !evaluation->layout) return;
  std::lock_guard lock(incumbent_mutex_);
  if (irregular_evaluation_is_better(evaluation->score, incumbent_evaluation_->score)) {
    incumbent_state_ = std::move(state);
    incumbent_evaluation_ = std::move(evaluation);
  }
}

IncumbentSnapshot IrregularRefinedProblem::read_irregular_incumbent() const {
  std::lock_guard lock(incumbent_mutex_);
  return IncumbentSnapshot{incumbent_state_, incumbent_evaluation_->score, *incumbent_evaluation_->layout};
}

IrregularDecodedLayout IrregularRefinedProblem::take_initial_layout() {
  if (initial_layout_owned_ && initial_layout.get() == initial_layout_owned_.get())
    return std::move(*initial_layout_owned_);
  return *initial_layout;
}

IrregularProblemState IrregularRefinedProblem::read_irregular_incumbent_state() const {
  std::lock_guard lock(incumbent_mutex_);
  return incumbent_state_;
}

std::size_t IrregularRefinedProblem::cache_size() const {
  std::lock_guard lock(cache_mutex_);
  return cache_.size();
}

std::size_t IrregularRefinedProblem::materialised_size() const {
  std::lock_guard lock(materialised_mutex_);
  return materialised_.size();
}

nesting_irregular::IrregularSearchDiagnostics IrregularRefinedProblem::irregular_progress_snapshot() const {
  nesting_irregular::IrregularSearchDiagnostics d;
  d.decode_requests = decode_requests_.load();
  // Feasible counts first: each is counted after its evaluation, so none outruns the evaluations.
  d.feasible_evaluations = sat_add(feasible_evaluations_.load(), native_feasible_.load());
  d.decoder_evaluations = sat_add(decoder_evaluations_.load(), native_evaluations_.load());
  d.state_cache_entries = cache_size();
  d.state_cache_hits = state_cache_hits_.load();
  d.equivalent_state_collapses = equivalent_state_collapses_.load();
  for (const auto& ws : workspaces) {
    std::lock_guard lock(ws->mutex);
    d.inner_fit_cache_entries = std::max<std::uint64_t>(d.inner_fit_cache_entries, ws->cache.inner_fit.size());
    d.nfp_cache_entries = std::max<std::uint64_t>(d.nfp_cache_entries, ws->cache.no_fit_polygons.size());
    d.contact_cache_entries = std::max<std::uint64_t>(d.contact_cache_entries, ws->cache.contacts.size());
  }
  d.exact_collision_queries = decode_totals_[0].load();
  d.exact_collision_pairs = decode_totals_[1].load();
  d.nfp_cache_hits = decode_totals_[2].load();
  d.nfp_cache_misses = decode_totals_[3].load();
  d.contact_cache_hits = decode_totals_[4].load();
  d.contact_cache_misses = decode_totals_[5].load();
  d.candidate_generation_ns = decode_totals_[6].load();
  d.containment_ns = decode_totals_[7].load();
  d.collision_ns = decode_totals_[8].load();
  d.scoring_ns = decode_totals_[9].load();
  d.geometry_cache_shards = workspaces.size();
  d.primary_certified_at_evaluation = primary_certified_.load();
  d.waste_polish_evaluation_budget = waste_polish_evaluation_budget.value_or(0);
  return d;
}

}  // namespace nesting_refined_irregular
