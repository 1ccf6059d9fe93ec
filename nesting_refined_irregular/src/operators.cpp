// The operators of the local polygon problem: the two sheet crossovers with contact placement
// and the weak-sheet operator with its one call of the external solver.
#include <algorithm>

#include "nesting_refined_irregular/geometry.hpp"
#include "nesting_refined_irregular/problem.hpp"

namespace nesting_refined_irregular {

using refined_engine::OperatorFamilyTag;
using refined_engine::OperatorKey;
using Candidate = refined_engine::EngineCandidate<IrregularRefinedProblem>;

// Wraps a child state with its parent's ids and evaluation, so that gain can be judged against the
// parent. The operators in this file all build their candidates here.
refined_engine::EngineCandidate<IrregularRefinedProblem> IrregularRefinedProblem::make_candidate(
    State child, OperatorKey key, OperatorFamilyTag family, std::uint64_t parent_state_id,
    std::uint64_t parent_geometry_id, const Evaluation& parent_evaluation, std::uint64_t step_count) const {
  Candidate c{};
  c.source_state_id = parent_state_id;
  c.source_geometry_id = parent_geometry_id;
  refined_engine::CandidateOrigin<Evaluation> o;
  o.parent_evaluation = parent_evaluation;
  // The child is evaluated here, so each candidate costs an evaluation. It must happen before the
  // state is moved into the candidate below.
  o.raw_evaluation = evaluate(child);
  o.step_count = step_count;
  o.operator_key = key;
  o.origin_code = static_cast<std::uint16_t>(family);
  o.origin_id = key.adapter_id;
  c.origin = o;
  c.state = std::move(child);
  return c;
}

// Crosses sheets of the partner into this layout one after another. Each accepted child is the
// base of the next, so later candidates also build on the sheets taken before. True is returned
// even when nothing was added.
bool IrregularRefinedProblem::local_operator_contact_moves(
    const State& s, const refined_engine::EngineEntry<IrregularRefinedProblem>& partner,
    const refined_engine::OperatorRequest<Evaluation>& rq, std::vector<Candidate>& out) const {
  const std::uint64_t cap = rq.count;
  if (cap == 0) return true;
  auto own = evaluate_irregular_state(s);
  auto other = evaluate_irregular_state(partner.state);
  if (!own->layout || !other->layout) return true;
  IrregularSolveResult base = own->layout->result;
  const auto& theirs = other->layout->result;
  // At least one round is allowed when strength is 0: with a cap of 6, 4 partner sheets and
  // strength 0 the count is 1; with strength 9 it is 4.
  const std::uint64_t iterations =
      std::min({cap, static_cast<std::uint64_t>(theirs.sheets.size()), std::max<std::uint64_t>(rq.strength, 1)});
  for (std::uint64_t i = 0; i < iterations; ++i) {
    if (deadline_passed() || stop_requested()) break;
    const Instant budget = local_deadline(std::chrono::milliseconds(40));
    std::optional<IrregularSolveResult> child;
    {
      DecoderWorkspace& ws = *workspaces.front();
      // The geometry cache is shared, so the build holds the workspace's mutex. The block ends
      // before the child is evaluated, since decoding a state locks a workspace as well.
      std::lock_guard lock(ws.mutex);
      child = build_sheet_crossover_child(*this, ws.cache, base, theirs.sheets[i], static_cast<std::uint8_t>(i % 2),
                                          budget);
    }
    // A child equal to the current base or to the partner brings nothing new and would only use up
    // a place in the output.
    if (!child || child->sheets == base.sheets || child->sheets == theirs.sheets) continue;
    auto state = materialize_irregular_state(*child, true);
    if (!state) continue;
    // The base advances only once the child has become a state; a failed round leaves it as it
    // was.
    base = std::move(*child);
    out.push_back(make_candidate(std::move(*state), OperatorKey::of(OperatorFamilyTag::Adapter, 5),
                                 OperatorFamilyTag::Kick, rq.parent_state_id, rq.parent_geometry_id,
                                 rq.parent_evaluation, rq.strength));
  }
  return true;
}

// Unlike the chained crossover above, each child starts from the unchanged own layout, so the
// candidates are independent. If none is produced, a crossover of the two decode orders stands in.
bool IrregularRefinedProblem::local_operator_contact_moves_b(
    const State& s, const refined_engine::EngineEntry<IrregularRefinedProblem>& partner,
    const refined_engine::OperatorRequest<Evaluation>& rq, std::vector<Candidate>& out) const {
  const std::uint64_t cap = rq.count;
  // One instance has no order to cross, so this reports failure without trying the fallback.
  if (cap == 0 || s.decode_order.instance_order.size() < 2) return false;
  auto own = evaluate_irregular_state(s);
  auto other = evaluate_irregular_state(partner.state);
  // Works on the decode orders alone, so it still serves when either state has no layout.
  const auto fallback = [&] {
    out.push_back(make_candidate(half_order_crossover(s, partner.state), OperatorKey::of(OperatorFamilyTag::Adapter, 5),
                                 OperatorFamilyTag::Random, rq.parent_state_id, rq.parent_geometry_id,
                                 rq.parent_evaluation, rq.strength));
    return true;
  };
  if (!own->layout || !other->layout) return fallback();
  const auto& mine = own->layout->result;
  const auto& theirs = other->layout->result;
  const std::uint64_t iterations = std::min<std::uint64_t>(theirs.sheets.size(), cap);
  for (std::uint64_t i = 0; i < iterations; ++i) {
    if (deadline_passed() || stop_requested()) break;
    const Instant budget = local_deadline(std::chrono::milliseconds(40));
    std::optional<IrregularSolveResult> child;
    {
      DecoderWorkspace& ws = *workspaces.front();
      std::lock_guard lock(ws.mutex);
      child = build_sheet_crossover_child(*this, ws.cache, mine, theirs.sheets[i], static_cast<std::uint8_t>(i % 2),
                                          budget);
    }
    if (!child) continue;
    auto state = materialize_irregular_state(*child, true);
    if (!state) continue;
    out.push_back(make_candidate(std::move(*state), OperatorKey::of(OperatorFamilyTag::Adapter, 5),
                                 OperatorFamilyTag::Random, rq.parent_state_id, rq.parent_geometry_id,
                                 rq.parent_evaluation, rq.strength));
  }
  if (!out.empty()) return true;
  return fallback();
}

// Tries up to three ways to improve on the first weak sheet: one call of the external solver,
// moving all its parts to other sheets, and decoding its parts earlier. They share the cap on
// candidates.
bool IrregularRefinedProblem::local_operator_weak_sheet_moves(const State& s,
                                                              const refined_engine::RepairRequest<Evaluation>& rq,
                                                              std::vector<Candidate>& out) const {
  const std::uint64_t cap = rq.count;
  if (cap == 0 || deadline_passed() || stop_requested()) return false;
  auto candidate = [&](State child, std::uint16_t id) {
    out.push_back(make_candidate(std::move(child), OperatorKey::of(OperatorFamilyTag::Adapter, id),
                                 OperatorFamilyTag::Local, rq.entry_state_id, rq.entry_geometry_id,
                                 rq.entry_evaluation, rq.size));
  };
  if (rq.exact == 1 && rq.work_limit != 0 && external_solver && *external_solver) {
    const Instant t = now();
    // The solver gets its own time allowance, cut to what the whole solve has left.
    Instant until = t + std::chrono::duration_cast<Clock::duration>(external_solver_time);
    if (deadline && *deadline < until) until = *deadline;
    // Clamped at zero, so a deadline already behind gives no negative time to split into seconds
    // below.
    const auto remaining = until > t ? until - t : Clock::duration::zero();
    // The exchange comes last on purpose: it marks the single call as used, and a visit with under
    // 100 ms left must not spend it.
    if (!deadline_passed() && !stop_requested() && remaining >= std::chrono::milliseconds(100) &&
        !external_called_.exchange(true)) {
      // Stands in when the problem has no stop flag. It is static because the solver takes a
      // reference that must stay valid during the call.
      static const platform::CancelFlag never{false};
      const platform::CancelFlag& stop = stop_flag ? *stop_flag : never;
      // Split into whole seconds and the rest: 2.5 s is passed as 2 and 500000000.
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(remaining).count();
      auto r = (*external_solver)(project, static_cast<std::uint64_t>(ns / 1000000000),
                                  static_cast<std::uint32_t>(ns % 1000000000), stop);
      if (r) {
        if (auto state = materialize_irregular_state(*r)) {
          external_produced_.store(true);
          candidate(std::move(*state), 105);
          if (out.size() >= cap) return true;
        }
      }
    }
  }
  auto ev = evaluate_irregular_state(s);
  if (!ev->layout || ev->layout->analysis.weak_sheet_indices.empty()) return false;
  const std::uint64_t w = ev->layout->analysis.weak_sheet_indices.front();
  const auto& sheets = ev->layout->result.sheets;
  auto weak = std::find_if(sheets.begin(), sheets.end(), [&](const IrregularSheetLayout& x) { return x.sheet_index == w; });
  if (weak == sheets.end()) return false;
  // One 100 ms allowance covers both modes. With no overall deadline it never expires, so the
  // clock cannot change the result.
  const Instant local = local_deadline(std::chrono::milliseconds(100));
  const auto stopped = [&] { return local_problem_deadline_passed(local); };
  // Emptying the sheet needs another sheet to move to, and is tried only for up to 12 placements.
  if (sheets.size() >= 2 && weak->placements.size() < 13) {
    for (std::uint8_t mode = 0; mode <= 1 && out.size() < cap; ++mode) {
      // All or nothing: moves go into a copy, which is dropped as soon as one part finds no new
      // sheet. The second mode starts afresh from the original state.
      State copy = s;
      bool whole = true;
      for (const auto& pl : weak->placements) {
        auto it = instance_index.find(pl.part_instance_id);
        if (it == instance_index.end()) {
          whole = false;
          break;
        }
        bool moved = false;
        // The first sheet that accepts the part wins, in sheet order. Skipping w here relies on a
        // sheet's index being its position in the list.
        for (std::uint64_t pos = 0; pos < sheets.size() && whole; ++pos) {
          if (pos == w) continue;
          if (stopped()) {
            whole = false;
            break;
          }
          if (apply_local_move(copy, LocalMove::of(LocalMoveKind::RelocatePart, it->second, pos, mode))) {
            // A stop that fell during the move voids the whole attempt, even though this part was
            // moved.
            if (stopped()) whole = false;
            moved = true;
            break;
          }
        }
        if (!moved) whole = false;
        if (!whole) break;
      }
      if (whole) candidate(std::move(copy), 3);
    }
  }
  if (n() <= 24) {
    // The test keeps the unsigned subtraction from wrapping. It limits attempts, not successes:
    // with a cap of 5 and 2 candidates present, 3 parts are tried even if some moves fail.
    std::uint64_t m = cap > out.size() ? cap - out.size() : 0;
    for (const auto& pl : weak->placements) {
      if (m == 0) break;
      --m;
      auto it = instance_index.find(pl.part_instance_id);
      if (it == instance_index.end()) continue;
      // A fresh copy for each part, so each candidate differs from the given state by a single
      // move.
      State copy = s;
      if (apply_local_move(copy, LocalMove::of(LocalMoveKind::MoveToFront, it->second))) candidate(std::move(copy), 3);
    }
  }
  return !out.empty();
}

}  // namespace nesting_refined_irregular
