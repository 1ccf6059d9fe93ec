// The box problem: evaluation, incumbent, distinct layouts and the engine hooks.
#include "packing_refined/problem.hpp"

#include "packing_refined/physical.hpp"

#include <algorithm>
#include <limits>

namespace packing_refined {

using refined_engine::OperatorKey;
using refined_engine::ScoredMove;

namespace {

constexpr std::uint64_t kPhysicalMoveKey = 0x15e8a3188e616012ULL;
constexpr OperatorKey adapter(std::uint16_t id) { return OperatorKey::of(refined_engine::OperatorFamilyTag::Adapter, id); }
constexpr OperatorKey kGuidedMovesKey = OperatorKey::of(refined_engine::OperatorFamilyTag::Guided, 4);

// Both parts count: the same layout under two different programs gives two identities, and so does
// one program with two layouts.
std::uint64_t candidate_identity(std::uint64_t program_fp, std::uint64_t layout_fp) {
  Fnv64 h;
  h.u64(program_fp);
  h.u64(layout_fp);
  return h.h;
}

}  // namespace

// The leading byte separates the kinds of keys hashed in this file: 1 for a copy, 2 for a move, 3
// for an orientation gene, 4 for a pair of neighbours in the sequence. Without it, equal numbers
// of different kinds would share a key.
std::uint64_t box_copy_key(std::uint64_t c) {
  Fnv64 h;
  h.byte(1);
  h.u64(c);
  return h.h;
}

// Twice the ratio of the longest to the shortest side, rounded down and capped at 8. A cube gives
// 2, sides 30, 20 and 10 give 6, and a ratio of 4 or more gives 8. A zero side throws before the
// division.
std::uint64_t aspect_class(const BoxItem& item) {
  const auto& d = item.dimensions;
  const std::uint64_t lo = std::min({d.x, d.y, d.z}), hi = std::max({d.x, d.y, d.z});
  if (lo == 0) throw BoxSolveFault("box type with a zero side: " + item.id);
  return std::min<std::uint64_t>((2 * hi) / lo, 8);
}

// Maps a move to a class rather than to its exact operands, so similar moves share a key: copies
// enter through their aspect class, target positions through the quarter of the sequence. The
// physical move has no operands and gets a fixed key.
std::uint64_t box_move_key(const BoxSearchContext& ctx, const PackingMove& m) {
  if (m.kind == PackingMoveKind::Physical) return kPhysicalMoveKey;
  std::uint16_t k = 0;
  std::uint64_t f = 0, g = 0;
  std::uint8_t a = 0;
  switch (m.kind) {
    case PackingMoveKind::SwapCopies: {
      const std::uint64_t c1 = aspect_class(ctx.copy_item(m.a)), c2 = aspect_class(ctx.copy_item(m.b));
      k = 1;
      // Ordering the two classes gives a swap the same key whichever copy is named first.
      f = std::min(c1, c2);
      g = std::max(c1, c2);
      break;
    }
    case PackingMoveKind::SetOrientation: {
      const BoxItem& item = ctx.copy_item(m.a);
      if (m.b >= item.orientations.size()) throw BoxSolveFault("orientation gene beyond the allowed list");
      const auto s = packing_box::rotated(item.dimensions, item.orientations[m.b]);
      k = 2;
      f = aspect_class(item);
      // g counts how many of the rotated x and y sides are shorter than z, and a tells whether x
      // is shorter than y. Rotated sides 10, 20, 30 give g = 2 and a = 1.
      g = (s.x < s.z ? 1 : 0) + (s.y < s.z ? 1 : 0);
      a = s.x < s.y ? 1 : 0;
      break;
    }
    case PackingMoveKind::SwapContainerTypes:
      k = 5;
      f = std::min(m.a, m.b);
      g = std::max(m.a, m.b);
      break;
    case PackingMoveKind::SetRule:
      k = 3;
      g = m.rule;
      break;
    case PackingMoveKind::Relocate: {
      k = m.with_rule ? 4 : 1;
      f = aspect_class(ctx.copy_item(m.a));
      const std::uint64_t n = std::max<std::uint64_t>(1, ctx.copy_count());
      // The quarter of the sequence the copy moves to: target 7 of 10 gives 28 / 10 = 2. The
      // product is taken in 128 bits so that it cannot overflow.
      g = static_cast<std::uint64_t>((static_cast<unsigned __int128>(m.b) * 4) / n);
      // Without a rule, k is 1 as for a swap; the 6 keeps the two apart, since a swap leaves a at
      // 0.
      a = m.with_rule ? m.rule : 6;
      break;
    }
    case PackingMoveKind::Physical: break;
  }
  Fnv64 h;
  h.byte(2);
  h.u16(k);
  h.u64(f);
  h.u64(g);
  return (h.h ^ a) * kMixPrime;
}

bool box_target_reached(const BoxSearchContext& ctx, const BoxResult& r) {
  // The certification test of the baseline: the validation flag takes no part in it.
  return r.complete && !ctx.project.containers.empty() && r.metrics.used_containers == 1 &&
         r.metrics.cost_micros == ctx.min_container_cost && r.metrics.unused_volume == 0;
}

BoxSearchProblem::BoxSearchProblem(const BoxSearchContext& c) : ctx(c) {}

std::uint64_t BoxSearchProblem::state_fingerprint(const State& s) const {
  // A state without a layout (only ever the engine's default) is hashed as it stands.
  const std::uint64_t program = s.result ? fingerprint_packing_program(ctx.table, s.program)
                                         : fingerprint_canonical_program(s.program);
  // apply_move compares these fingerprints to tell whether a move changed anything, so a new
  // program counts as a change even when it decodes to the same layout.
  return candidate_identity(program, geometry_fingerprint(s, 0));
}

bool BoxSearchProblem::physical_test() const {
  return box_work_remains(ctx) &&
         physical_count.load(std::memory_order_relaxed) < physical_limit.load(std::memory_order_relaxed);
}

// Returns the number of earlier calls with this key, so the first call gets 0. native_repack turns
// that number into the search width. The lock makes reading and counting one step, so two threads
// never get the same number for a key.
std::uint64_t BoxSearchProblem::next_native_attempt(std::uint64_t key) const {
  std::lock_guard lock(attempts_mutex_);
  return native_repack_attempts_[key]++;
}

packing_box::PackingSearchDiagnostics BoxSearchProblem::diagnostics_snapshot() const {
  std::lock_guard lock(diagnostics_mutex_);
  return search_diagnostics_;
}

// ---- evaluation and incumbent ----------------------------------------------------------------------

std::optional<BoxSearchState> BoxSearchProblem::evaluate_packing_program(PackingProgram program) const {
  // The program is decoded before it is moved into the state. The state shares the result object
  // that the decoder returned, and is_known_packing_program later compares exactly that pointer.
  SharedBoxResult r = decode_packing_program_cached(ctx, program);
  if (!r) return std::nullopt;
  return record_box_incumbent(BoxSearchState{std::move(program), std::move(r)});
}

// Counts the layout and offers it as the new best, then returns the state it was given, not the
// incumbent, so callers can pass the result on even when it is no improvement. A state without a
// result is neither counted nor recorded.
BoxSearchState BoxSearchProblem::record_box_incumbent(BoxSearchState state) const {
  if (!state.result) return state;
  const std::uint64_t fp = state.result->layout_fingerprint();
  {
    std::lock_guard lock(layouts_mutex_);
    distinct_layouts_.insert(fp);
  }
  const BoxObjective o = box_result_objective(*state.result);
  std::lock_guard lock(best_mutex_);
  const BoxObjective cur = best_.result ? box_result_objective(*best_.result) : kInvalidObjective;
  // Only a strictly better objective replaces the incumbent, so among equals the one recorded
  // first stays.
  if (!best_.result || box_result_is_better(o, cur)) best_ = state;
  return state;
}

// True only when the cache holds this very result object for the state's program. Comparing
// pointers instead of contents is what exposes layouts from native_repack: they carry the program
// of their base state but a result of their own. Steps that edit the program ask here first,
// because for such a state the program does not describe the layout.
bool BoxSearchProblem::is_known_packing_program(const BoxSearchState& state) const {
  if (!state.result) return false;
  SharedBoxResult stored = find_cached_evaluation(ctx, canonical_packing_program(ctx.table, state.program));
  return stored && stored.get() == state.result.get();
}

// Picks up results that reached the evaluation cache without passing through record_box_incumbent.
// The scan runs under the cache lock, and the winner is recorded only after that lock is released,
// so the cache and incumbent locks are not held together here.
void BoxSearchProblem::promote_best_cached_evaluation() const {
  std::optional<BoxSearchState> winner;
  {
    std::lock_guard lock(ctx.cache_mutex);
    const PackingProgram* best_program = nullptr;
    const SharedBoxResult* best_result = nullptr;
    BoxObjective best_o{};
    for (const auto& [program, result] : ctx.evaluation_cache) {
      const BoxObjective o = box_result_objective(*result);
      // Equal objectives: the smaller program, so the scan order never decides.
      if (best_program == nullptr || box_result_is_better(o, best_o) ||
          (!box_result_is_better(best_o, o) && packing_program_less(program, *best_program))) {
        best_program = &program;
        best_result = &result;
        best_o = o;
      }
    }
    // Copied while the lock is still held, because both pointers refer to entries of the cache.
    if (best_program != nullptr) winner = BoxSearchState{*best_program, *best_result};
  }
  if (winner) (void)record_box_incumbent(std::move(*winner));
}

BoxSearchState BoxSearchProblem::best_state() const {
  std::lock_guard lock(best_mutex_);
  return best_;
}

std::uint64_t BoxSearchProblem::distinct_layout_count() const {
  std::lock_guard lock(layouts_mutex_);
  return distinct_layouts_.size();
}

// Has a side effect: once no work is left it raises engine_stop, which other users of the flag
// will see.
bool BoxSearchProblem::work_remains() const {
  if (box_work_remains(ctx)) return true;
  engine_stop->store(true, std::memory_order_relaxed);
  return false;
}

// ---- hooks -------------------------------------------------------------------------------------------

bool BoxSearchProblem::target_reached() const {
  // Tests a copy of the incumbent, so best_mutex_ is not held during the check.
  const BoxSearchState best = best_state();
  if (best.result && box_target_reached(ctx, *best.result)) return true;
  // No work left (cancelled, past the deadline, budget spent) ends the run as well; the stop
  // flag is raised too, so later runs stop at their set-up.
  return !work_remains();
}

refined_engine::ImproveOutcome<BoxSearchState> BoxSearchProblem::improve_state(
    const State& s, const refined_engine::ImproveLimits& lim, const refined_engine::ImproveContext& c) const {
  refined_engine::ImproveOutcome<BoxSearchState> out{s};
  // A layout that does not come from its program is returned unchanged, with zero evaluations,
  // since the improvement works on the program alone.
  if (!is_known_packing_program(s)) return out;
  ImproveSettings settings{lim.remaining_evaluations, lim.budget};
  ImproveCall call{c.iteration, c.position, c.phase};
  ImprovementReport rep = improve_packing_program(ctx, s.program, settings, call);
  // improve_packing_program hands back one program, so better results it left in the cache would
  // otherwise miss the incumbent.
  promote_best_cached_evaluation();
  out.evaluations = rep.evaluations;
  out.accepted_improvements = rep.improving_passes;
  out.rejected_candidates = rep.rejected;
  for (const auto& [kind, n] : rep.by_kind) out.stats.adapter_counts[kind] += n;
  // The final program is evaluated even when it is the state's own (a cache hit, counted as one).
  if (auto better = evaluate_packing_program(std::move(rep.program));
      better && box_result_is_better(evaluate(*better), evaluate(s)))
    out.state = std::move(*better);
  return out;
}

// Describes a program by its parts: one key for each orientation gene with its index and one for
// each ordered pair of neighbours in the sequence. The gene keys are built with the same bytes as
// in move_incumbent_key, so the two must be changed together.
void BoxSearchProblem::element_keys(const State& s, std::vector<std::uint64_t>& out) const {
  if (!is_known_packing_program(s)) return;
  const PackingProgram& p = s.program;
  for (std::size_t i = 0; i < p.orientation_genes.size(); ++i) {
    Fnv64 h;
    h.byte(3);
    h.u64(i);
    h.u64(p.orientation_genes[i]);
    out.push_back(h.h);
  }
  // Written as k + 1 < size so that an empty sequence does not wrap the unsigned bound.
  for (std::size_t k = 0; k + 1 < p.sequence.size(); ++k) {
    Fnv64 h;
    h.byte(4);
    h.u64(2);
    h.u64(p.sequence[k]);
    h.u64(p.sequence[k + 1]);
    out.push_back(h.h);
  }
}

// Turns a result and its objective into signed sort fields. A missing or invalid result is ranked
// last with length 0; a missing one also gets the largest possible first field, while an invalid
// one keeps its unplaced count.
refined_engine::CommitKeys box_commit_fields(const BoxResult* r, const BoxObjective& e) {
  constexpr auto top = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // Clamped to the signed maximum, so a large unsigned value cannot turn negative and the negation
  // further down cannot overflow.
  auto word = [top](std::uint64_t v) { return static_cast<std::int64_t>(std::min(v, top)); };
  refined_engine::CommitKeys m;
  m.rank_last = r == nullptr || !r->validation.valid;
  m.first = r == nullptr ? std::numeric_limits<std::int64_t>::max() : word(r->unplaced.size());
  m.length = m.rank_last ? 0 : word(e[5]);
  // Ranked by its negation: the used containers, fewest first.
  m.area = static_cast<std::uint64_t>(word(e[3]));
  // The layout fingerprint is the geometry identity itself, so the group needs no second key.
  m.group = 0;
  m.novelty_base = -word(e[6]);
  return m;
}

// The order of the values is part of the descriptor, as they are appended without labels. A state
// without a result adds nothing.
void BoxSearchProblem::elite_descriptor(const State& s, std::vector<std::int64_t>& out) const {
  if (!s.result) return;
  const auto& m = s.result->metrics;
  auto word = [](std::uint64_t v) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::int64_t>::max()));
  };
  out.push_back(word(m.packed_items));
  out.push_back(word(m.used_containers));
  out.push_back(word(box_free_volume(*s.result)));
  out.push_back(word(m.occupied_extent_volume));
}

void BoxSearchProblem::local_family_keys(const State& s, std::vector<OperatorKey>& out) const {
  // A layout the physical layer made is offered the physical move and recombination only.
  if (!is_known_packing_program(s)) {
    if (physical_test()) out.push_back(adapter(6));
    out.push_back(refined_engine::kRandomKey);
    return;
  }
  out.push_back(refined_engine::kGuidedKey);
  out.push_back(adapter(2));
  out.push_back(adapter(1));
  out.push_back(adapter(3));
  out.push_back(refined_engine::kRandomKey);
  // Swapping container types needs at least two of them.
  if (ctx.project.containers.size() >= 2) out.push_back(adapter(5));
  if (physical_test()) out.push_back(adapter(6));
}

// Lists up to 12 box copies from the back of the layout: last container first, and within it the
// last placement first. The weights fall from 100 to 89. With 5 boxes in the last container and 20
// in the one before, all 5 are taken and then the last 7 of the other.
std::vector<std::pair<std::uint64_t, std::int64_t>> BoxSearchProblem::guided_copy_list(const State& s) const {
  std::vector<std::pair<std::uint64_t, std::int64_t>> list;
  if (!s.result) return list;
  for (std::size_t k = s.result->containers.size(); k-- > 0 && list.size() < 12;) {
    const auto& placements = s.result->containers[k].placements;
    for (std::size_t j = placements.size(); j-- > 0 && list.size() < 12;)
      list.emplace_back(ctx.copy_number(placements[j].item), 100 - static_cast<std::int64_t>(list.size()));
  }
  return list;
}

void BoxSearchProblem::edge_candidates(const State& s, std::vector<ScoredMove<BoxGuidance>>& out) const {
  for (const auto& [copy, weight] : guided_copy_list(s))
    out.push_back(ScoredMove<BoxGuidance>{BoxGuidance{copy}, weight, refined_engine::kGuidedKey});
}

// Without usable guidance the moves come from next_packing_move; with it, the guided copy is
// offered up to four new places in the sequence. A key that is not an adapter key is treated as
// kind 4, whose moves are credited to kGuidedMovesKey.
std::vector<ScoredMove<PackingMove>> BoxSearchProblem::box_moves(const PackingProgram& program, OperatorKey key,
                                                                 const BoxGuidance* guidance,
                                                                 std::uint64_t iteration) const {
  if (key == adapter(6)) {
    std::vector<ScoredMove<PackingMove>> physical;
    if (physical_count.load(std::memory_order_relaxed) < physical_limit.load(std::memory_order_relaxed))
      physical.push_back({PackingMove::physical(), 100, adapter(6)});
    return physical;
  }
  const std::uint16_t c = key.is_adapter() ? key.adapter_id : 4;
  const OperatorKey credit = c == 4 ? kGuidedMovesKey : adapter(c);
  std::vector<ScoredMove<PackingMove>> out;
  if (guidance != nullptr && guidance->copy < ctx.copy_count()) {
    const std::uint64_t n = program.sequence.size();
    auto it = std::find(program.sequence.begin(), program.sequence.end(), guidance->copy);
    if (it == program.sequence.end()) throw BoxSolveFault("guidance copy missing from the sequence");
    const std::uint64_t q = static_cast<std::uint64_t>(it - program.sequence.begin());
    const std::uint64_t last = n - 1;  // n >= 1: the copy is in the sequence
    // For n = 10 and a copy at q = 4 the anchors are 0, 2, 5, 7, 9, 3 and 5. The neighbouring
    // places are clamped at both ends of the sequence.
    const std::array<std::uint64_t, 7> anchors = {0, n / 4, n / 2, (3 * n) / 4, last, q == 0 ? 0 : q - 1,
                                                  std::min(q + 1, last)};
    const std::uint8_t r = program.rule;
    // Maps the current rule into 9 to 11, for example 4 to 4 % 3 + 9 = 10. The first and third
    // tries carry this rule, the others the current one, and only kind 4 marks it as part of the
    // move.
    const std::uint8_t upper = static_cast<std::uint8_t>(r % 3 + 9);
    for (std::uint64_t t = 0; t < 4; ++t) {
      // The iteration shifts the starting anchor: iteration 0 tries anchors 0 to 3, iteration 5
      // tries 5, 6, 0 and 1. An anchor at the copy's own position is skipped, so fewer than four
      // moves may result.
      const std::uint64_t a = anchors[(iteration % 7 + t) % 7];
      if (a == q) continue;
      out.push_back({PackingMove::relocate(guidance->copy, a, c == 4, t % 2 == 0 ? upper : r), 100, credit});
    }
    return out;
  }
  for (const PackingMove& m : next_packing_move(ctx, program, c)) out.push_back({m, 100, credit});
  return out;
}

void BoxSearchProblem::neighbourhood_step(const State& s, OperatorKey key, const BoxGuidance* guidance,
                                          std::vector<ScoredMove<Move>>& out,
                                          const refined_engine::StepRecord& step) const {
  for (auto& m : box_moves(s.program, key, guidance, step.iteration)) out.push_back(std::move(m));
}

// Replaces s only on success; on false the state is untouched, because program moves are applied
// to a copy. The evaluated result has still been offered as incumbent, even when the fingerprints
// match and the move counts as no change.
bool BoxSearchProblem::apply_move(State& s, const Move& m) const {
  std::optional<BoxSearchState> next;
  if (m.kind == PackingMoveKind::Physical) {
    next = apply_physical_move(*this, s);
  } else {
    PackingProgram q = s.program;
    if (!apply_packing_move(ctx, q, m)) return false;
    next = evaluate_packing_program(std::move(q));
  }
  if (!next || state_fingerprint(s) == state_fingerprint(*next)) return false;
  s = std::move(*next);
  return true;
}

// Credits a guided move to the operator that matches its kind, so its success counts for that
// operator too. Moves found under other keys keep their key.
OperatorKey BoxSearchProblem::move_operator_key(const Move& m, OperatorKey key) const {
  if (key.tag() != refined_engine::OperatorFamilyTag::Guided) return key;
  switch (m.kind) {
    case PackingMoveKind::SwapCopies: return adapter(1);
    case PackingMoveKind::SetOrientation: return adapter(2);
    case PackingMoveKind::SwapContainerTypes: return adapter(5);
    case PackingMoveKind::SetRule: return adapter(3);
    case PackingMoveKind::Relocate:
      return m.with_rule ? OperatorKey::of(refined_engine::OperatorFamilyTag::Guided, 1) : adapter(1);
    case PackingMoveKind::Physical: return adapter(6);
  }
  return key;
}

// A swap touches two copies and gives one key for each; the other kinds give none.
std::optional<std::pair<std::uint64_t, std::uint64_t>> BoxSearchProblem::move_element_keys(const Move& m) const {
  if (m.kind != PackingMoveKind::SwapCopies) return std::nullopt;
  return std::pair{box_copy_key(m.a), box_copy_key(m.b)};
}

// Equals the key element_keys produces for a program in which copy m.a already has gene m.b, so
// the move can be matched against the parts of known programs.
std::optional<std::uint64_t> BoxSearchProblem::move_incumbent_key(const Move& m) const {
  if (m.kind != PackingMoveKind::SetOrientation) return std::nullopt;
  Fnv64 h;
  h.byte(3);
  h.u64(m.a);
  h.u64(m.b);
  return h.h;
}

// Changes the program, decodes it and takes over the result without comparing objectives, so the
// state may get worse. The outcome reports either one unchanged or one applied step.
refined_engine::PerturbOutcome BoxSearchProblem::perturb_at(State& s, std::uint64_t strength,
                                                            refined_engine::Xorshift64Star& rng,
                                                            const refined_engine::StepRecord& rec) const {
  refined_engine::PerturbOutcome out;
  auto [program, changed] =
      perturb_packing_program(ctx, s.program, strength, rng.state, rec.iteration, rec.entry_index);
  if (!changed) {
    out.unchanged = 1;
    return out;
  }
  // A program that was not decoded leaves the state as it was: unchanged.
  std::optional<BoxSearchState> next = evaluate_packing_program(std::move(program));
  if (!next) {
    out.unchanged = 1;
    return out;
  }
  s = std::move(*next);
  out.succeeded = true;
  out.applied = 1;
  return out;
}

refined_engine::PerturbOutcome BoxSearchProblem::perturb(State& s, std::uint64_t strength,
                                                         refined_engine::Xorshift64Star& rng) const {
  // With a default step record, repeated calls differ only through the state, the strength and the
  // generator.
  return perturb_at(s, strength, rng, refined_engine::StepRecord{});
}

void BoxSearchProblem::append_candidate(BoxSearchState child, OperatorKey key, const BoxObjective& parent,
                                        std::vector<refined_engine::EngineCandidate<BoxSearchProblem>>& out) const {
  refined_engine::EngineCandidate<BoxSearchProblem> c{};
  refined_engine::CandidateOrigin<BoxObjective> o;
  o.parent_evaluation = parent;
  // Must run before child is moved into the candidate.
  o.raw_evaluation = evaluate(child);
  o.operator_key = key;
  c.origin = std::move(o);
  c.state = std::move(child);
  out.push_back(std::move(c));
}

// Adds up to rq.count candidates and returns whether any was added. A physical result takes one of
// the places: with a count of 3 and one physical layout, two local proposals are requested.
// Proposals that cannot be evaluated are dropped without a replacement.
bool BoxSearchProblem::repair(const State& s, const refined_engine::RepairRequest<BoxObjective>& rq,
                              std::vector<refined_engine::EngineCandidate<BoxSearchProblem>>& out) const {
  const std::uint64_t w = rq.count;
  if (w == 0) return false;
  const std::size_t before = out.size();
  // The physical move's state comes first.
  if (auto moved = apply_physical_move(*this, s)) append_candidate(std::move(*moved), adapter(6), rq.entry_evaluation, out);
  // Local proposals are built from the program, so they need a state whose layout belongs to it.
  // Leaving here once the count is reached also keeps the next subtraction from wrapping.
  if (!is_known_packing_program(s) || out.size() - before >= w) return out.size() > before;
  for (PackingProgram& p : box_local_proposals(ctx, s.program, w - (out.size() - before), rq.size))
    if (auto st = evaluate_packing_program(std::move(p)))
      append_candidate(std::move(*st), refined_engine::kGuidedKey, rq.entry_evaluation, out);
  return out.size() > before;
}

bool BoxSearchProblem::geometry_step(const State& s, const refined_engine::EngineEntry<BoxSearchProblem>& partner,
                                     const refined_engine::OperatorRequest<BoxObjective>& rq,
                                     std::vector<refined_engine::EngineCandidate<BoxSearchProblem>>& out,
                                     refined_engine::Xorshift64Star& rng) const {
  const std::size_t before = out.size();
  for (BoxSearchState& child : physical_recombine(*this, s, partner.state, rq.count))
    append_candidate(std::move(child), adapter(kRecombinedLayoutsId), rq.parent_evaluation, out);
  // The crossover is only a fallback for when recombining containers gave nothing, and it needs
  // both parents to be described by their programs.
  if (out.size() > before || !is_known_packing_program(s) || !is_known_packing_program(partner.state)) {
    return out.size() > before;
  }
  // No child layout: the order crossover of the two programs, drawing from the run's generator.
  for (PackingProgram& p : recombine_packing_programs(ctx, s.program, partner.state.program, rq.count, rng.state))
    if (auto st = evaluate_packing_program(std::move(p)))
      append_candidate(std::move(*st), refined_engine::kGuidedKey, rq.parent_evaluation, out);
  return out.size() > before;
}

}  // namespace packing_refined
