// File: refined_engine/driver/phases.hpp
//
// The run loop and its phases: the local phase (cheap steps per population entry, ranked with
// learned priorities), the operator phase of a stalled run (planned operator families, partner
// operators, a stage-3 batch), and the restart from the elite archive.
#pragma once

#include <algorithm>
#include <bit>
#include <vector>

#include "refined_engine/driver/batch.hpp"
#include "refined_engine/driver/outcomes.hpp"

namespace refined_engine {

// Adapter id stamped on the operator phase's families. Planning, booking and sampling must use the
// same id, since together with the family it forms the key under which the statistics are kept.
inline constexpr std::uint16_t kEngineListId = 0xE7A7;

// Band value of a batch: threshold of the run's band level (one level higher for stage 3).
template <class P>
std::optional<std::uint64_t> engine_band_value(const EngineRun<P>& run, bool operator_phase) {
  // There is no value when band admission is off or the thresholds are not available yet; callers
  // pass the empty value on to the batch.
  if (!run.config.band_admission) return std::nullopt;
  const auto t = band_thresholds(run.budget);
  if (!t) return std::nullopt;
  std::uint64_t level = run.budget.admission.level;
  // The raised level stays a level byte: 255, no level, raises to 0 and gives the batch limit 0.
  if (operator_phase) level = std::min<std::uint64_t>(static_cast<std::uint8_t>(level + 1), 4);
  return static_cast<std::uint64_t>(band_limit(*t, level));
}

// The pending move list of a kick from `from`: none unless the kick moved and reported its moves;
// under `pending_keys_sourced` it names the state and geometry the moves started from.
template <class P>
std::optional<MoveList> engine_pending_keys(PerturbOutcome& po, const EngineEntry<P>& from) {
  if (!po.succeeded || !po.moves) return std::nullopt;
  // Takes the moves out of the kick's result, so it is meant to be called once per kick.
  MoveList ml{std::nullopt, std::move(*po.moves), 0};
  if constexpr (P::policies.pending_keys_sourced) {
    // A kick that names its own starting point wins; otherwise the moves are taken to start from
    // the entry.
    ml.state = po.source_state.value_or(from.state_id);
    ml.geometry = po.source_geometry.value_or(from.geometry_id);
  }
  return ml;
}

// ---------------------------------------------------------------------------------------------
// Local phase.

// Counts one priority lookup into the empty and settled counters.
inline void count_lookup(EngineStats& stats, const PriorityRecord& r) {
  // A priority of zero counts as empty only if the record has weight. A record with neither adds
  // to no counter.
  if (r.priority == 0 && r.weight != 0) stats.learning_lookups_empty += 1;
  if (r.priority != 0 && r.samples >= r.min_samples) stats.learning_lookups_settled += 1;
}

// Ranks a move list in place by base score, best-key bonus and learned priorities. `key_of` gives
// the learned key of a move, `bonus_of` the key tested against the best keys for the bonus and
// `pair_of` a pair key whose learned priority counts as much as the element's; the learned score
// is the base plus `element_times` × (element + pair priority) plus the operator's priority.
template <class M, class KeyOf, class BonusOf, class PairOf>
void rank_moves_keyed(std::vector<ScoredMove<M>>& moves, KeyOf key_of, BonusOf bonus_of, PairOf pair_of,
                      const BestKeys& best, const LearningModel* model, LearningSource source, KeyRole role,
                      std::int64_t bonus, int element_times, EngineStats& stats,
                      std::uint64_t& order_changes, MoveRankScratch& w) {
  using Rec = MoveRankScratch::Rec;
  // Without a model, or with one that has nothing significant for this source, the priorities stay
  // zero and the order follows the base score alone.
  const bool learned = model != nullptr && model->is_significant(source);
  const std::size_t n = moves.size();
  // The working lists are cleared but keep their storage, so ranking many short lists does not
  // allocate each time.
  w.keys.clear();
  w.bonus_keys.clear();
  w.pair_keys.clear();
  // All keys are worked out once before sorting. They are stored by original index, as are the
  // priorities, so the moves themselves must not be reordered until the ranking is complete.
  for (const auto& m : moves) {
    w.keys.push_back(key_of(m));
    w.bonus_keys.push_back(bonus_of(m, w.keys.back()));
    w.pair_keys.push_back(pair_of(m));
  }
  w.element.assign(n, 0);
  w.pair.assign(n, 0);
  w.op.assign(n, 0);
  if (learned) {
    // The lookups run even for a list with a single move, because they feed the lookup counters;
    // the early return for short lists therefore comes only after this loop.
    for (std::size_t i = 0; i < n; ++i) {
      if (w.keys[i]) {
        const auto r = learning_element_priority(*model, source, role, *w.keys[i]);
        count_lookup(stats, r);
        w.element[i] = r.priority;
      }
      if (w.pair_keys[i]) {
        const auto r = learning_element_priority(*model, source, KeyRole::pair, *w.pair_keys[i]);
        count_lookup(stats, r);
        w.pair[i] = r.priority;
      }
      const auto r = learning_operator_priority(*model, source, moves[i].key);
      count_lookup(stats, r);
      w.op[i] = r.priority;
    }
  }
  if (n < 2) return;
  w.adjusted.clear();
  for (std::size_t i = 0; i < n; ++i) {
    std::int64_t base = moves[i].score;
    // The bonus belongs to the base score, so it takes effect with and without learning.
    if (!best.keys.empty() && w.bonus_keys[i] && best.keys.contains(*w.bonus_keys[i])) base = sat_add(base, bonus);
    std::int64_t adj = base;
    // The additions are repeated instead of multiplied so that each one saturates. With score 100,
    // bonus 192, element_times 2 and priorities 10 for the element, 5 for the pair and 3 for the
    // operator, the base is 292 and the learned score 292 + 20 + 10 + 3 = 325.
    if (learned) {
      if (w.keys[i])
        for (int t = 0; t < element_times; ++t) adj = sat_add(adj, w.element[i]);
      if (w.pair_keys[i])
        for (int t = 0; t < element_times; ++t) adj = sat_add(adj, w.pair[i]);
      adj = sat_add(adj, w.op[i]);
    }
    w.adjusted.push_back(Rec{i, base, adj, moves[i].key});
  }
  // Higher values come first, then the larger operator key, then the earlier position.
  auto by = [](auto field) {
    return [field](const Rec& a, const Rec& b) {
      if (field(a) != field(b)) return field(a) > field(b);
      if (a.key != b.key) return a.key > b.key;
      return a.index < b.index;
    };
  };
  // A second list sorted by base score serves only to tell whether learning changed the order; the
  // moves follow the adjusted list.
  if (learned) w.base.assign(w.adjusted.begin(), w.adjusted.end());
  // The index is the last key, so these orders are total and a plain sort is stable.
  std::sort(w.adjusted.begin(), w.adjusted.end(), by([](const Rec& r) { return r.adjusted; }));
  if (learned) {
    std::sort(w.base.begin(), w.base.end(), by([](const Rec& r) { return r.base; }));
    // One differing place is enough, so a call adds at most one to order_changes.
    for (std::size_t i = 0; i < n; ++i)
      if (w.base[i].index != w.adjusted[i].index) {
        order_changes += 1;
        break;
      }
  }
  // Move every move to its ranked place by following the permutation's cycles.
  w.slot.resize(n);
  // Entry i of slot is the place where the move now at i belongs. For ranked indices 2, 0, 1 the
  // slots are 1, 2, 0: swapping places 0 and 1 and then 0 and 2 turns A, B, C into C, A, B. Each
  // swap settles one move, so the work is linear and no second move list is needed.
  for (std::size_t r = 0; r < n; ++r) w.slot[w.adjusted[r].index] = r;
  for (std::size_t i = 0; i < n; ++i)
    while (w.slot[i] != i) {
      const std::size_t j = w.slot[i];
      std::swap(moves[i], moves[j]);
      std::swap(w.slot[i], w.slot[j]);
    }
}

// The same with the learned key as the bonus key and no pair key.
template <class M, class KeyOf>
void rank_moves(std::vector<ScoredMove<M>>& moves, KeyOf key_of, const BestKeys& best,
                const LearningModel* model, LearningSource source, KeyRole role,
                std::int64_t bonus, int element_times, EngineStats& stats,
                std::uint64_t& order_changes, MoveRankScratch& w) {
  // The bonus function returns the learned key it is given, and the empty pair key makes the pair
  // terms vanish.
  rank_moves_keyed(
      moves, key_of, [](const auto&, const std::optional<std::uint64_t>& k) { return k; },
      [](const auto&) { return std::optional<std::uint64_t>{}; }, best, model, source, role, bonus, element_times,
      stats, order_changes, w);
}

// The same with working lists of its own.
template <class M, class KeyOf>
void rank_moves(std::vector<ScoredMove<M>>& moves, KeyOf key_of, const BestKeys& best,
                const LearningModel* model, LearningSource source, KeyRole role,
                std::int64_t bonus, int element_times, EngineStats& stats,
                std::uint64_t& order_changes) {
  MoveRankScratch w;
  rank_moves(moves, key_of, best, model, source, role, bonus, element_times, stats, order_changes, w);
}

// Steps per entry of the local phase: the configured count, or its share when enabled.
inline std::uint64_t engine_local_step_count(const EngineConfig& cfg) {
  // A configured budget of zero still gives one step.
  std::uint64_t s = std::max<std::uint64_t>(1, cfg.iteration_budget);
  if (cfg.guided_count_scaling) {
    const std::uint64_t pp = std::clamp<std::uint64_t>(cfg.guided_ppm, 1, 1000000);
    // At the full million the divisor below would be zero, so that share keeps the whole count.
    if (pp <= 999999) {
      // The product is formed in 128 bits so that a large budget cannot overflow. For a budget of
      // 21 and 250000 ppm this is (20 * 250000 + 999999) / 750000 = 7 steps. The result never
      // exceeds the unscaled count.
      const u128 q = (u128{s - 1} * pp + 999999) / (1000000 - pp);
      s = q == 0 ? 1 : static_cast<std::uint64_t>(std::min<u128>(q, s));
    }
  }
  return s;
}

// The local phase over every population entry; appends the stage-1 candidates.
template <RefinedProblem P>
void engine_local_phase(const P& p, EngineRun<P>& run, std::vector<EngineCandidate<P>>& out) {
  using State = typename P::State;
  const EngineConfig& cfg = run.config;
  LearningModel* learning = run.learning_or_null();
  // Counts as stalled from half the stagnation limit on, so the steps grow stronger before the
  // operator phase is due. A limit of 10 gives 5; limits below 4 give 1.
  const bool stalled = run.stall_iterations >= std::max<std::uint64_t>(1, cfg.stagnation_limit / 2);
  const std::uint64_t kick = std::max<std::uint64_t>(1, cfg.restart_moves);
  const std::uint64_t s0 = cfg.iteration_budget;
  // The factor sets how far the kick strength rises over the steps of an entry: wider for budgets
  // of 13 steps or more, and one wider when stalled.
  const std::uint64_t m = s0 < 13 ? (stalled ? 3 : 2) : (stalled ? 5 : 4);
  const std::uint64_t span = sat_mul(kick, m);
  // Declared outside the loop so that their storage is reused for each entry.
  std::vector<OperatorKey> family_keys, raw_keys;
  std::vector<ScoredMove<EdgeMoveOf<P>>> edges;
  std::vector<ScoredMove<typename P::Move>> moves;
  for (std::size_t i = 0; i < run.population.size(); ++i) {
    // Returns with whatever earlier entries have appended; the caller still processes that partial
    // list.
    if (engine_run_must_stop(run.clock, cfg, run.stats)) return;
    // A reference into the population, so the population must not be changed while the entry is
    // being worked on.
    const EngineEntry<P>& entry = run.population[i];
    raw_keys.clear();
    family_keys.clear();
    problem_local_family_keys(p, entry.state, raw_keys);
    // Drops duplicate families but keeps the order of first appearance.
    for (auto k : raw_keys)
      if (std::find(family_keys.begin(), family_keys.end(), k) == family_keys.end()) family_keys.push_back(k);
    if (family_keys.empty()) family_keys.push_back(kGuidedKey);
    // One random draw per entry, shared by the records of all its steps. The number and order of
    // draws decide every later random choice, so moving this line changes the results of a seeded
    // run.
    const StepRecord step_rec{run.run_index, run.iteration, i, run.stall_iterations, 1, run.rng.next()};
    const auto t0 = EngineClock::now();
    // Marks where this entry's candidates begin, those of the guided step included, for the band
    // inheritance at the end.
    const std::size_t first_new = out.size();
    const std::uint64_t s = engine_local_step_count(cfg);
    // The guided step goes first and reports how much of the step budget it used up.
    const GuidedStepOutcome g = engine_guided_step(p, run, out, 1, stalled, s);
    const std::uint64_t u = g.steps_used;
    // With the step share on, the local steps take the shared count; a problem whose guided
    // operators take the whole guided budget gets the unshared budget instead.
    const std::uint64_t shared = P::policies.guided_operators_whole_budget ? std::max<std::uint64_t>(1, s0) : s;
    // Without the step share the local steps get what the guided step left: 12 steps with 5 used
    // leave 7. The comparison prevents an unsigned underflow when it used more.
    const std::uint64_t r = cfg.guided_count_scaling ? shared : (s > u ? s - u : 0);
    if (r > 0) {
      edges.clear();
      problem_edge_candidates(p, entry.state, edges);
      // Edges are ranked by learned priority, with a bonus of 96 for keys of the best state. Only
      // the first key_depth edges survive, so the ranking also decides which edges are tried at
      // all.
      rank_moves(
          edges, [&](const auto& em) { return std::optional<std::uint64_t>(problem_edge_hint_key(p, em.move)); },
          run.best_keys, learning, LearningSource::move, KeyRole::element, 96, 1, run.stats,
          run.stats.learning_order_changes_edge, run.rank_scratch);
      if (edges.size() > cfg.key_depth) edges.resize(static_cast<std::size_t>(cfg.key_depth));
      // Counted after the cut, so only edges that can still be used are included.
      if (!run.best_keys.keys.empty())
        for (const auto& em : edges)
          if (run.best_keys.keys.contains(problem_edge_hint_key(p, em.move))) run.stats.best_key_hits_edge += 1;
      const OperatorKeyList selected =
          operator_budget_select_families(run.budget.ledger, family_keys, r, stalled);
      if constexpr (HasGuidedOperators<P>) {
        // One call for the entry: the hook makes any number of candidates for the chosen keys.
        GuidedRequest<typename P::Evaluation> rq;
        rq.state_id = entry.state_id;
        rq.geometry_id = entry.geometry_id;
        rq.evaluation = entry.evaluation;
        rq.budget = r;
        rq.expansion_base = kick;
        rq.stalled = stalled;
        // Only a view of the selected keys, which is why the list is a local that outlives the
        // call.
        rq.keys = std::span<const OperatorKey>(selected.data(), selected.size());
        rq.list_width = cfg.moves_per_step;
        rq.learning = learning;
        rq.element_keys = &run.best_keys.keys;
        rq.step = step_rec;
        // The copied step record carries the whole remaining budget, since a single call stands
        // for all the steps.
        rq.step.budget = r;
        const std::size_t before = out.size();
        p.guided_operators(entry.state, rq, out);
        run.stats.guided_operator_calls += 1;
        run.stats.guided_operator_candidates += out.size() - before;
        // Completes what the hook may have left out. The source state is always set, while
        // geometry and origin are filled in only if missing, so a hook can supply its own.
        for (std::size_t j = before; j < out.size(); ++j) {
          EngineCandidate<P>& c = out[j];
          c.source_state_id = entry.state_id;
          if (!c.source_geometry_id) c.source_geometry_id = entry.geometry_id;
          if (!c.origin) {
            CandidateOrigin<typename P::Evaluation> o;
            o.parent_evaluation = entry.evaluation;
            o.raw_evaluation = p.evaluate(c.state);
            o.sequence = j - before;
            o.operator_key = kGuidedKey;
            o.origin_code = 6;
            c.origin = std::move(o);
          }
          // The event announcing a new candidate has code 0; events 1 and 2 follow when it is
          // settled.
          push_outcome_event(c.events, c.origin, p.state_fingerprint(c.state), true, 0, 0);
        }
      } else
      for (std::uint64_t k = 0; k < r; ++k) {
        // Slots beyond the selected families fall back to the guided key.
        const OperatorKey key = k < selected.size() ? selected[static_cast<std::size_t>(k)] : kGuidedKey;
        const ScoredMove<EdgeMoveOf<P>>* edge = nullptr;
        // Guided slots cycle through the ranked edges: with three edges, slots 0 to 4 use edges 0,
        // 1, 2, 0 and 1. Other families get no edge, and so neither reward nor penalty for one.
        if (key == kGuidedKey && !edges.empty()) edge = &edges[static_cast<std::size_t>(k % edges.size())];
        State work = entry.state;
        LearningEvents events;
        // The number continues after the steps the guided operator took, so strengths and sequence
        // numbers do not start over. With the step share on it counts from zero.
        const std::uint64_t t = cfg.guided_count_scaling ? k : k + u;
        // The step's budget: the strength of the kick that stands in when the step changes nothing.
        const bool kicks = key == kRandomKey || (t + run.iteration) % 4 == 3;
        std::uint64_t strength;
        // The ramp divides by s0 - 1, so budgets of zero or one need the branch of their own.
        if (s0 >= 2) {
          // Strength rises evenly from 1 to span + 1. With s0 = 9, kick 2 and no stall, span is 4,
          // so step 4 gets 4 * 4 / 8 + 1 = 3, then 1 more from t % 3, and another 2 if it is a
          // kicking step.
          strength = sat_add<std::uint64_t>(sat_mul(t, span) / (s0 - 1), 1);
          if (s0 > 8) strength = sat_add(strength, t % 3);
          if (kicks) strength = sat_add(strength, kick);
        } else {
          strength = kicks ? sat_add<std::uint64_t>(kick, 1) : 1;
        }
        StepRecord rec = step_rec;
        rec.budget = strength;
        bool applied = false;
        std::optional<MoveList> keyed;
        OperatorKey step_key = key;  // the key the candidate is accounted to
        if constexpr (HasLocalStep<P>) {
          // The random key never asks for a local step and so always ends in the perturbation
          // below.
          if (key != kRandomKey) applied = p.local_step(work, key, rec, run.rng);
        } else if (key != kRandomKey) {
          moves.clear();
          p.neighbourhood_step(work, key, edge ? &edge->move : nullptr, moves, rec);
          const auto context_key = [&](const auto& mv) { return problem_move_context_key(p, mv.move); };
          // The best-key bonus normally looks at the learned key; under entry_moves_then_step it
          // looks at the move's incumbent key instead.
          const auto bonus_key = [&](const auto& mv, const std::optional<std::uint64_t>& learned_key) {
            if constexpr (P::policies.entry_moves_then_step) return problem_move_incumbent_key(p, mv.move);
            else return learned_key;
          };
          const auto pair_key = [&](const auto& mv) { return problem_move_pair_key(p, mv.move); };
          // Here a best key is worth 192, and element and pair priorities count twice.
          rank_moves_keyed(moves, context_key, bonus_key, pair_key, run.best_keys, learning,
                           LearningSource::step, KeyRole::move, 192, 2, run.stats,
                           run.stats.learning_order_changes_moves, run.rank_scratch);
          // Only the top of the ranking is tried. If each of these moves is refused, the step
          // falls through to the perturbation.
          const std::size_t tried = std::min<std::size_t>(moves.size(), cfg.moves_per_step);
          if (!run.best_keys.keys.empty())
            for (std::size_t j = 0; j < tried; ++j)
              if (auto bk = bonus_key(moves[j], context_key(moves[j])); bk && run.best_keys.keys.contains(*bk))
                run.stats.best_key_hits_moves += 1;
          // Takes the first move that can be applied, not the best outcome among them: a refused
          // move passes to the next one, an applied one ends the loop.
          for (std::size_t j = 0; j < tried; ++j) {
            // Decides which operator the learning event credits: the move's own key under these
            // two policies, otherwise the key of the step.
            const OperatorKey mk = problem_move_operator_key(
                p, moves[j].move,
                P::policies.steps_take_move_keys || P::policies.entry_moves_then_step ? moves[j].key : key);
            const auto ck = problem_move_context_key(p, moves[j].move);
            // Must be read before apply_move, which changes the working state in place.
            const auto before = p.evaluate(work);
            if (!p.apply_move(work, moves[j].move)) {
              if constexpr (!P::policies.refused_moves_uncounted) {
                run.stats.moves_unchanged += 1;
                run.stats.moves_unchanged_total += 1;
              }
              // A refused move is reported as a failure of its key, but only under the policies
              // where the step's key is the one accounted to.
              if (ck && !P::policies.steps_take_move_keys && !P::policies.entry_moves_then_step)
                events.emplace_back(MoveOutcome{*ck, mk, false});
              continue;
            }
            run.stats.moves_applied += 1;
            if constexpr (P::policies.steps_take_move_keys) step_key = mk;
            const auto after = p.evaluate(work);
            if constexpr (P::policies.entry_moves_then_step) {
              // Better and worse are asked separately, so an equal evaluation can be reported as
              // neither. A move without a context key is sent with key 0 and has_value() false,
              // which keeps it apart from a real key 0.
              const bool better = p.evaluation_order(after, before);
              const bool worse = !better && p.evaluation_order(before, after);
              events.emplace_back(MoveOutcome{ck.value_or(0), mk, better, ck.has_value(), !better && !worse,
                                              pair_key(moves[j])});
            } else if constexpr (P::policies.move_outcomes_graded) {
              const bool better = p.evaluation_order(after, before);
              const bool worse = !better && p.evaluation_order(before, after);
              events.emplace_back(MoveOutcome{ck.value_or(0), mk, better, ck.has_value(), !better && !worse});
            } else if (ck) {
              // Without graded outcomes an equal result counts as not better, and moves without a
              // key are not reported.
              events.emplace_back(MoveOutcome{*ck, mk, p.evaluation_order(after, before)});
            }
            applied = true;
            break;
          }
        }
        // Under `entry_moves_then_step` every slot takes its randomized step after its move, and
        // the candidate is the stage's: Random, or Kick once the run stagnates.
        if constexpr (P::policies.entry_moves_then_step) {
          applied = false;
          step_key = stalled ? kKickKey : kRandomKey;
        }
        if (!applied) {
          // Acts on the working state. That is still the entry when no move was applied, but
          // already the moved state under entry_moves_then_step.
          PerturbOutcome po = problem_perturb_at(p, work, strength, run.rng, rec);
          run.stats.moves_applied = sat_add(run.stats.moves_applied, po.applied);
          run.stats.moves_unchanged = sat_add(run.stats.moves_unchanged, po.unchanged);
          keyed = engine_pending_keys<P>(po, entry);
          // A kicked step is the kick's: Kick in a late pass, Random otherwise, with the step's id.
          if constexpr (P::policies.steps_take_move_keys && !P::policies.entry_moves_then_step)
            step_key = OperatorKey{(stalled ? kKickKey : kRandomKey).family, key.adapter_id};
        }
        const auto ev = p.evaluate(work);
        if (edge != nullptr) {
          const std::uint64_t ek = problem_edge_hint_key(p, edge->move);
          // The edge is judged by the final state of the step, whichever path produced it. Only a
          // strict improvement over the entry is rewarded; a tie is a penalty.
          if (p.evaluation_order(ev, entry.evaluation))
            events.emplace_back(StepReward{ek, std::nullopt, step_key, 1});
          else
            events.emplace_back(StepPenalty{ek, std::nullopt, step_key, 0});
        }
        const std::uint64_t sid = p.state_fingerprint(work);
        CandidateOrigin<typename P::Evaluation> o;
        o.parent_evaluation = entry.evaluation;
        o.raw_evaluation = ev;
        o.sequence = t;
        o.operator_key = step_key;
        // Code 6 marks local-phase candidates. engine_resolve_outcomes leaves the operator kind
        // tables alone for this code.
        o.origin_code = 6;
        if constexpr (P::policies.step_candidates_paired) o.pairing = CandidatePairing{entry.geometry_id, 0, 0};
        std::optional<CandidateOrigin<typename P::Evaluation>> oo(std::move(o));
        // Uses the origin, so it has to come before the origin is moved into the candidate.
        push_outcome_event(events, oo, sid, true, 0, 0);
        EngineCandidate<P> c{};
        c.state = std::move(work);
        c.source_state_id = entry.state_id;
        c.source_geometry_id = entry.geometry_id;
        c.origin = std::move(oo);
        c.keyed_event = std::move(keyed);
        c.events = std::move(events);
        out.push_back(std::move(c));
      }
    }
    // Lets the entry pass its band debts on to all the candidates made from it, the guided ones
    // included. A null pointer stands for an entry without a recorded origin.
    if (cfg.band_admission) {
      auto it = run.entry_stats.find(entry.state_id);
      engine_inherit_band_admission(p, std::span(out).subspan(first_new),
                                    it == run.entry_stats.end() ? nullptr : &it->second);
    }
    run.stats.local_phase_nanos += elapsed_ns(t0);
  }
}

// ---------------------------------------------------------------------------------------------
// Operator phase.

// Whether the problem has a partner operator at all (`geometry_repack`); without one the partner
// probe's answer is no, even when answers are otherwise not read.
template <class P>
concept HasPartnerOperator = requires(const P& p, const typename P::State& s, const EngineEntry<P>& partner,
                                      const OperatorRequest<typename P::Evaluation>& rq,
                                      std::vector<EngineCandidate<P>>& out) {
  { p.geometry_repack(s, partner, rq, out) } -> std::same_as<bool>;
};

// Strength of entry i of n in the operator phase, with kick = max(1, kick base).
inline std::uint64_t engine_operator_strength(std::uint64_t i, std::uint64_t n, std::uint64_t kick) {
  // A single entry has no position to scale by, and the division below would be by zero.
  if (n < 2) return sat_add<std::uint64_t>(kick, 1);
  const std::uint64_t span = sat_mul<std::uint64_t>(kick, n < 13 ? 3 : 5);
  // Grows with the entry's rank. With kick 2 and five entries, span is 6, so the first entry gets
  // 1 + 2 = 3, the middle one 12 / 4 + 1 + 2 = 6 and the last 7 + 2 = 9: worse entries are
  // disturbed more.
  std::uint64_t s = sat_add<std::uint64_t>(sat_mul<std::uint64_t>(i, span) / (n - 1), 1);
  if (n > 8) s = sat_add<std::uint64_t>(s, i % 3);
  return sat_add(s, kick);
}

// Tries to get a stalled run moving. For each entry it plans a budget over the available operator
// families, runs them and books what each produced and cost. The collected candidates then pass
// through one stage-3 batch, are settled and tabu-filtered, and compete with the old population
// for its places. The caller judges success by comparing run.best before and after.
template <RefinedProblem P>
void engine_operator_phase(const P& p, EngineRun<P>& run) {
  const EngineConfig& cfg = run.config;
  // An early stop must still archive the population and reseed the tabu set.
  auto finish = [&] {
    elite_insert_many(run.elite, p, run.population);
    engine_seed_tabu_set(run.tabu, run.tabu_capacity, run.best.state_id, run.population);
  };
  if (engine_run_must_stop(run.clock, cfg, run.stats)) {
    finish();
    return;
  }
  const auto t_phase = EngineClock::now();
  run.stats.operator_phases += 1;
  if constexpr (P::policies.escapes_count_iterations) run.stats.iterations += 1;
  std::vector<EngineCandidate<P>> cands;
  // Only a guess to save reallocations, capped at 65536 so that a huge configuration does not
  // claim memory up front.
  cands.reserve(static_cast<std::size_t>(
      std::min<std::uint64_t>(sat_mul<std::uint64_t>(cfg.iteration_budget, run.population.size()), 1 << 16)));
  const std::uint64_t stall = run.stall_iterations;
  // Each failed phase raises the level, up to the configured cap, and with it the strength and the
  // use of samples in planning.
  const std::uint64_t level = std::min(cfg.escape_level_cap, run.stall_phases);
  const std::uint64_t kick = std::max<std::uint64_t>(1, cfg.restart_moves);
  const std::uint64_t n = run.population.size();
  std::optional<std::uint64_t> escalation;  // none at level 0, 2 at level 1, 4 above
  if (level == 1) escalation = 2;
  if (level >= 2) escalation = 4;
  // Read once, so every operator request of this phase reports the same archive size.
  const std::uint64_t elite_count = run.elite.entries.size();
  const std::uint64_t elite_geoms = elite_count_distinct_geometries(run.elite.entries);
  // Books under the family with the list's adapter id, the same key the planner is given, so later
  // plans see these results.
  auto book = [&](OperatorKey f, std::uint64_t c, bool failed, u128 t) {
    operator_stats_record(run.budget.stats, OperatorKey{f.family, kEngineListId}, c, failed, t);
  };
  auto op_request = [&](const EngineEntry<P>& e, const EngineEntry<P>& partner, std::uint64_t count,
                        std::uint64_t strength) {
    OperatorRequest<typename P::Evaluation> rq;
    rq.parent_state_id = e.state_id;
    rq.parent_geometry_id = e.geometry_id;
    rq.partner_state_id = partner.state_id;
    rq.partner_geometry_id = partner.geometry_id;
    rq.best_state_id = run.best.state_id;
    rq.best_geometry_id = run.best.geometry_id;
    rq.count = count;
    rq.strength = strength;
    rq.stall_iterations = stall;
    rq.iteration = run.iteration;
    rq.elite_size = elite_count;
    rq.elite_distinct_geometries = elite_geoms;
    rq.parent_evaluation = e.evaluation;
    rq.partner_evaluation = partner.evaluation;
    rq.best_evaluation = run.best.evaluation;
    return rq;
  };
  for (std::size_t i = 0; i < run.population.size(); ++i) {
    if (engine_run_must_stop(run.clock, cfg, run.stats)) break;
    // A copy: operators append candidates while the entry is read.
    const EngineEntry<P> entry = run.population[i];
    // Despite its name this is the entry's random draw. The partner choices for the probe, Random
    // and Kick mix it with different values, so each gets a seed of its own from a single draw.
    const std::uint64_t out = run.rng.next();
    const std::size_t first_new = cands.size();
    const std::uint64_t s = engine_operator_strength(i, n, kick);
    // The base strength grows with the escape level: strength 6 at level 2 gives 18. It is also
    // the strength of the emergency kick at the end.
    const std::uint64_t b = sat_mul(s, sat_add<std::uint64_t>(level, 1));
    std::vector<OperatorKey> families;
    const bool has_elite = !run.elite.entries.empty();
    // Partner operators need an archive to draw from, so they are offered only when it holds
    // entries.
    if (cfg.random_pairing != 0 && has_elite) families.push_back(kRandomKey);
    // A probe value of 2 means the repack operator has not been tried, 1 that it may be planned
    // and 0 that it is off. The trial asks for zero candidates and throws away its list, so it
    // only settles whether the Kick family joins. Without a partner the value goes to 0 as well.
    if (has_elite && run.repack_probe == 2) {
      const EngineEntry<P>* partner =
          engine_pick_elite_partner(run.elite, p, entry, out ^ 0xC6BC279692B5C323ULL, run.budget);
      if (partner == nullptr) {
        run.repack_probe = 0;
      } else {
        std::vector<EngineCandidate<P>> probe;
        const bool ok =
            problem_geometry_repack(p, entry.state, *partner, op_request(entry, *partner, 0, kick), probe);
        run.repack_probe = ok || (HasPartnerOperator<P> &&
                                  (P::policies.operator_answers_ignored || P::policies.pair_answers_unread))
                               ? 1
                               : 0;
      }
    }
    // Local and Guided are always in the list, so the planner never gets an empty one.
    families.push_back(kLocalKey);
    if (cfg.exact_family) families.push_back(kExactKey);
    families.push_back(kGuidedKey);
    if (cfg.guided_steps && cfg.guided_mode >= 1 && cfg.guided_mode <= 3) families.push_back(kSeedKey);
    if (has_elite && run.repack_probe == 1) families.push_back(kKickKey);
    // The planner's keys must match those used by book and sample, or it would find no history for
    // them.
    for (auto& f : families) f.adapter_id = kEngineListId;
    PlanRequest req;
    req.slots = std::max<std::uint64_t>(1, cfg.iteration_budget);
    req.move_count = s;
    req.base_moves = b;
    req.bonus_count = stall;
    req.class_by_score = cfg.budget_plan_flag != 0;
    // Distance samples steer the plan only after at least one failed phase; before that the scale
    // of 1 is just a filler.
    req.use_samples = escalation.has_value();
    req.sample_scale = escalation.value_or(1);
    req.cap_ppm = cfg.plan_ppm;
    const std::vector<PlanEntry> plan = operator_budget_plan_iteration(run.budget.stats, families, req);
    const std::uint64_t gen_random = i ^ out;
    const std::uint64_t gen_kick = std::rotl(static_cast<std::uint64_t>(i), 17) ^ out;
    auto sample = [&](OperatorKey f, const EngineCandidate<P>& c, std::uint64_t size,
                      std::optional<std::uint64_t> estimate) {
      // Records how far a candidate really got from its entry for the requested size. If the
      // problem gives no distance, nothing is counted, so the totals and operator_samples stay in
      // step.
      const auto d = problem_learning_distance(p, entry.state, c.state);
      if (!d) return;
      operator_budget_record_sample(run.budget.stats, OperatorKey{f.family, kEngineListId}, size, *d);
      run.stats.operator_distance_total = sat_add(run.stats.operator_distance_total, *d);
      if (estimate) run.stats.operator_estimate_total = sat_add(run.stats.operator_estimate_total, *estimate);
      run.stats.operator_samples += 1;
    };
    // Builds one candidate by kicking a copy of the entry. The origin always names the Kick
    // operator, whichever family the caller books it under. The fingerprint and the event are made
    // before the state is moved into the candidate.
    auto kick_candidate = [&](std::uint64_t strength, std::uint64_t seq) {
      typename P::State work = entry.state;
      const StepRecord rec{run.run_index, run.iteration, i, stall, 1, 0, strength};
      PerturbOutcome po = problem_kick_at(p, work, strength, run.rng, rec);
      run.stats.moves_applied = sat_add(run.stats.moves_applied, po.applied);
      run.stats.moves_unchanged = sat_add(run.stats.moves_unchanged, po.unchanged);
      const auto ev = p.evaluate(work);
      const std::uint64_t sid = p.state_fingerprint(work);
      EngineCandidate<P> c{};
      c.source_geometry_id = entry.geometry_id;
      c.source_state_id = entry.state_id;
      CandidateOrigin<typename P::Evaluation> o;
      o.parent_evaluation = entry.evaluation;
      o.raw_evaluation = ev;
      o.step_count = strength;
      o.sequence = seq;
      o.operator_key = kKickKey;
      // Unlike code 6 of the local steps, this code lets the candidate count in the kind tables
      // when it is settled.
      o.origin_code = 1;
      if constexpr (P::policies.step_candidates_paired) o.pairing = CandidatePairing{entry.geometry_id, 0, 0};
      c.origin = std::move(o);
      c.keyed_event = engine_pending_keys<P>(po, entry);
      push_outcome_event(c.events, c.origin, sid, true, 0, 0);
      c.state = std::move(work);
      return c;
    };
    for (const PlanEntry& item : plan) {
      // Checked between plan items, so an operator that has started is allowed to finish.
      if (engine_run_must_stop(run.clock, cfg, run.stats)) break;
      const std::uint64_t budget = item.slots;
      const std::uint64_t size = item.moves;
      switch (item.op.tag()) {
        case OperatorFamilyTag::Seed: {
          const std::size_t before = cands.size();
          const GuidedStepOutcome g = engine_guided_step(p, run, cands, 3, true, budget);
          if (g.present) book(kSeedKey, g.steps_used, g.fallback != 0, g.nanos);
          for (std::size_t j = before; j < cands.size(); ++j) sample(kSeedKey, cands[j], size, item.target);
          // If the guided step had to fall back and left slots open, kicks fill them. With a
          // budget of 6 and 2 used, four kicks get sequence numbers 2 to 5 and strengths of size
          // plus 0, 1, 2 and 0. They are booked as a failed Guided run, separate from the Seed
          // entry above.
          if (g.fallback && g.steps_used < budget) {
            const auto t0 = EngineClock::now();
            std::uint64_t made = 0;
            for (std::uint64_t k = 0; k < budget - g.steps_used; ++k) {
              cands.push_back(kick_candidate(sat_add(size, k % 3), k + g.steps_used));
              sample(kGuidedKey, cands.back(), sat_add(size, k % 3), item.target);
              ++made;
            }
            book(kGuidedKey, made, true, elapsed_ns(t0));
          }
          break;
        }
        // In this phase the Guided family consists of kicks alone, one per slot, with the strength
        // varying over three neighbouring values.
        case OperatorFamilyTag::Guided: {
          const auto t0 = EngineClock::now();
          for (std::uint64_t k = 0; k < budget; ++k) {
            cands.push_back(kick_candidate(sat_add(size, k % 3), k));
            sample(kGuidedKey, cands.back(), sat_add(size, k % 3), item.target);
          }
          book(kGuidedKey, budget, false, elapsed_ns(t0));
          break;
        }
        case OperatorFamilyTag::Local:
        case OperatorFamilyTag::Exact: {
          const bool exact = item.op.tag() == OperatorFamilyTag::Exact;
          // An Exact item is run only under this phase's own adapter id; Local items are not
          // tested for it.
          if (exact && item.op.adapter_id != kEngineListId) break;
          RepairRequest<typename P::Evaluation> rq;
          rq.entry_state_id = entry.state_id;
          rq.entry_geometry_id = entry.geometry_id;
          rq.best_state_id = run.best.state_id;
          rq.best_geometry_id = run.best.geometry_id;
          rq.count = budget;
          rq.size = size;
          if (exact) {
            // The longer the stall, the more work an exact repair may spend, up to four times the
            // base. A stall of 25 at a limit of 10 gives factor 3, so a unit of 100 and a budget
            // of 4 allow 1200.
            const std::uint64_t stall_factor =
                std::min<std::uint64_t>(stall / std::max<std::uint64_t>(1, cfg.stagnation_limit), 3) + 1;
            rq.work_limit = sat_mul(sat_mul(std::max<std::uint64_t>(1, cfg.exact_budget_unit),
                                            std::max<std::uint64_t>(1, budget)),
                                    stall_factor);
          }
          rq.stall_iterations = stall;
          rq.iteration = run.iteration;
          rq.entry_evaluation = entry.evaluation;
          rq.best_evaluation = run.best.evaluation;
          rq.exact = exact ? 1 : 0;
          const OperatorKey fam = exact ? kExactKey : kLocalKey;
          const std::size_t before = cands.size();
          const auto t0 = EngineClock::now();
          // The operator is called in every case; the policy only overrides a negative answer.
          const bool ok = problem_repair(p, entry.state, rq, cands) || P::policies.operator_answers_ignored;
          const u128 took = elapsed_ns(t0);
          run.stats.repair_step_nanos += took;
          if (ok) {
            run.stats.repair_step_successes += 1;
            // An operator may append more than was asked for. The surplus is cut off before
            // learning, sampling and booking, so all three see the same candidates.
            if (cands.size() - before > budget) cands.resize(before + static_cast<std::size_t>(budget));
            engine_learn_after_repair(p, std::span(cands).subspan(before), entry, size, fam.family);
            for (std::size_t j = before; j < cands.size(); ++j) sample(fam, cands[j], size, item.target);
            run.stats.repair_step_candidates += cands.size() - before;
            book(fam, cands.size() - before, false, took);
          } else {
            book(fam, 0, true, took);
          }
          break;
        }
        case OperatorFamilyTag::Random: {
          // The pairing setting caps the candidates made with one partner, even if the plan grants
          // more slots.
          const std::uint64_t mm = std::min(cfg.random_pairing, budget);
          const EngineEntry<P>* partner =
              mm == 0 ? nullptr : engine_pick_elite_partner(run.elite, p, entry, gen_random, run.budget);
          // A missing partner is booked as a failure with no time spent, so the planner learns
          // that the family yields nothing here.
          if (partner == nullptr) {
            book(kRandomKey, 0, true, 0);
            break;
          }
          const EngineEntry<P> partner_copy = *partner;
          const std::size_t before = cands.size();
          const auto t0 = EngineClock::now();
          const bool ok = problem_geometry_step(p, entry.state, partner_copy,
                                                op_request(entry, partner_copy, mm, size), cands, run.rng) ||
                          P::policies.operator_answers_ignored;
          const u128 took = elapsed_ns(t0);
          run.stats.geometry_step_nanos += took;
          // Statistics for this pair of geometries, kept besides those of the family. The
          // application and its time count whether or not the step succeeds.
          OperatorStats& pair =
              operator_budget_update_entry(run.budget.stats, entry.geometry_id, partner_copy.geometry_id);
          pair.applications += 1;
          pair.elapsed_ns += took;
          if (ok) {
            run.stats.geometry_step_successes += 1;
            if (cands.size() - before > mm) cands.resize(before + static_cast<std::size_t>(mm));
            const std::uint64_t kept = cands.size() - before;
            engine_learn_after_operator(p, std::span(cands).subspan(before), entry,
                                        partner_copy.geometry_id, size, kRandomKey.family);
            for (std::size_t j = before; j < cands.size(); ++j) sample(kRandomKey, cands[j], size, item.target);
            run.stats.geometry_step_candidates += kept;
            pair.produced += kept;
            book(kRandomKey, kept, false, took);
          } else {
            pair.failures += 1;
            book(kRandomKey, 0, true, took);
          }
          break;
        }
        case OperatorFamilyTag::Kick: {
          const EngineEntry<P>* partner =
              budget == 0 ? nullptr : engine_pick_elite_partner(run.elite, p, entry, gen_kick, run.budget);
          if (partner == nullptr) {
            book(kKickKey, 0, true, 0);
            break;
          }
          const EngineEntry<P> partner_copy = *partner;
          const std::size_t before = cands.size();
          const auto t0 = EngineClock::now();
          const bool ok = problem_geometry_repack(p, entry.state, partner_copy,
                                            op_request(entry, partner_copy, budget, size), cands) ||
                          P::policies.operator_answers_ignored || P::policies.pair_answers_unread;
          const u128 took = elapsed_ns(t0);
          if (ok) {
            if (cands.size() - before > budget) cands.resize(before + static_cast<std::size_t>(budget));
            engine_learn_after_operator(p, std::span(cands).subspan(before), entry,
                                        partner_copy.geometry_id, size, kKickKey.family);
            for (std::size_t j = before; j < cands.size(); ++j) sample(kKickKey, cands[j], size, item.target);
            book(kKickKey, cands.size() - before, false, took);
          } else {
            // One refusal switches the family off, so the following entries are planned without
            // it.
            run.repack_probe = 0;
            book(kKickKey, 0, true, took);
          }
          break;
        }
        case OperatorFamilyTag::Adapter: break;  // the family list holds none
      }
    }
    // An entry that got no candidate from its plan still gets one kick at the base strength,
    // unless the run is stopping. It is booked as a failure because the plan produced nothing.
    if (cands.size() == first_new && !engine_run_must_stop(run.clock, cfg, run.stats)) {
      const auto t0 = EngineClock::now();
      cands.push_back(kick_candidate(b, 0));
      sample(kGuidedKey, cands.back(), b, std::nullopt);
      book(kGuidedKey, 1, true, elapsed_ns(t0));
    }
    if (cfg.band_admission) {
      auto it = run.entry_stats.find(entry.state_id);
      engine_inherit_band_admission(p, std::span(cands).subspan(first_new),
                                    it == run.entry_stats.end() ? nullptr : &it->second);
    }
  }
  // Phase end.
  std::vector<EngineCandidate<P>> results = engine_candidate_batch(
      p, run, std::move(cands), BatchArgs{3, cfg.later_batch_size, engine_band_value(run, true)});
  // Copied out before settlement, which may drop candidates and moves the survivors around. Ties
  // go to the earlier candidate, since only a strictly better one replaces it.
  std::optional<EngineCandidate<P>> best_result;
  if (!results.empty()) {
    std::size_t bi = 0;
    auto be = p.evaluate(results[0].state);
    for (std::size_t j = 1; j < results.size(); ++j) {
      auto e = p.evaluate(results[j].state);
      if (compare_rect_engine_candidates(p, e, be) < 0) {
        bi = j;
        be = e;
      }
    }
    best_result = results[bi];
  }
  engine_resolve_outcomes(p, run, results, 3);
  // If every result is tabu the filter is ignored and all of them compete, so the phase does not
  // end empty-handed. Rejections are counted only when something passed.
  std::vector<EngineCandidate<P>> admitted = engine_filter_tabu_candidates(p, results, run.tabu.set);
  if (!admitted.empty()) {
    run.stats.operator_rejected += results.size() - admitted.size();
  } else {
    admitted = std::move(results);
  }
  AdmissionResult<P> res = engine_band_admission(p, run, std::move(admitted), 3);
  run.population = std::move(res.population);
  run.entry_stats = std::move(res.entry_stats);
  run.stats.operator_phase_nanos += elapsed_ns(t_phase);
  elite_insert_many(run.elite, p, run.population);
  // Learns from the single best result of the batch. This comes before the tabu set is reseeded,
  // because the seeding reads run.best.
  if (best_result) engine_learn_after_batch(run, p, std::vector<EngineCandidate<P>>{std::move(*best_result)});
  engine_seed_tabu_set(run.tabu, run.tabu_capacity, run.best.state_id, run.population);
}

// ---------------------------------------------------------------------------------------------
// Restart from the elite archive.

template <RefinedProblem P>
void engine_restart(const P& p, EngineRun<P>& run) {
  const EngineConfig& cfg = run.config;
  // If no restart is possible only the failed-phase count goes back, so the loop asks again after
  // another full series of failures.
  if (run.elite.entries.empty() || engine_run_must_stop(run.clock, cfg, run.stats)) {
    run.stall_phases = 0;
    return;
  }
  run.stats.restarts += 1;
  // One step size for every slot of the escape scale: 3 moves with a level cap of 4 give 15, the
  // multiplier an entry gets in the operator phase at the highest level.
  const std::uint64_t strength =
      sat_mul(std::max<std::uint64_t>(1, cfg.restart_moves), sat_add<std::uint64_t>(cfg.escape_level_cap, 1));
  std::vector<EngineEntry<P>> pop;
  // The best entry is carried over unchanged, so a restart cannot lose it. Its id goes into the
  // set first, which also keeps kicked copies of it out.
  pop.push_back(run.best);
  IdentitySet ids;
  ids.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(cfg.population_size, 1 << 16) + 1));
  ids.insert(run.best.state_id);
  std::vector<EngineEntry<P>> sources;
  for (const EngineEntry<P>* e : elite_diversity_order(run.elite, p)) sources.push_back(*e);
  // Allows about two rounds through the sources and at least four tries: three sources give 6.
  // Duplicates use up attempts too, so the loop ends even if the kicks keep producing known
  // states.
  const std::uint64_t attempts_max = std::max<std::uint64_t>(4, 2 * sources.size());
  std::uint64_t attempts = 0;
  std::size_t cursor = 0;
  while (pop.size() < cfg.population_size && attempts < attempts_max &&
         !engine_run_must_stop(run.clock, cfg, run.stats)) {
    // The sources are used in turn, in diversity order, so the new population draws on the whole
    // archive and not just its head.
    const EngineEntry<P>& src = sources[cursor];
    cursor = (cursor + 1) % sources.size();
    (void)run.rng.next();
    typename P::State work = src.state;
    PerturbOutcome po = problem_kick(p, work, strength, run.rng);
    run.stats.moves_applied = sat_add(run.stats.moves_applied, po.applied);
    run.stats.moves_unchanged = sat_add(run.stats.moves_unchanged, po.unchanged);
    EngineEntry<P> e = engine_candidate_identity(p, std::move(work), cfg.key_depth, pop.size());
    // A state that is already present is dropped, so the population may stay smaller than
    // configured.
    if (ids.insert(e.state_id).second) pop.push_back(std::move(e));
    ++attempts;
  }
  // With the best entry alone there is nothing to sort or to compare.
  if (pop.size() >= 2) {
    sort_entries(p, pop);
    // A kick can beat the best by chance. Everything derived from the best has to follow: the
    // archive, its element keys and the learning events.
    if (p.evaluation_order(pop.front().evaluation, run.best.evaluation)) {
      run.best = pop.front();
      run.stats.best_updates += 1;
      elite_insert_one(run.elite, p, run.best);
      engine_state_element_keys(p, run.best.state, run.best_keys);
      if (cfg.learning)
        record_best_events(p, run, run.best.state,
                           std::optional<CandidateOrigin<typename P::Evaluation>>{});
    }
  }
  run.population = std::move(pop);
  run.entry_stats = {};  // a new map, with keys of its own
  // The new entries have no origins, so no pending admission could be released any more.
  run.budget.admission.pending.clear();
  // Both counters start over, which gives the new population the full patience before the next
  // operator phase.
  run.stall_iterations = 0;
  run.stall_phases = 0;
}

// ---------------------------------------------------------------------------------------------
// The run loop.

// Runs iterations until the iteration cap (or the run's end); the progress stays in the run.
template <RefinedProblem P>
void engine_run_loop(EngineRun<P>& run, const P& p, std::uint64_t cap) {
  const EngineConfig cfg = run.config;  // the loop's clone
  // The cap lets a caller run the loop in slices; since the iteration number stays in the run, the
  // next call goes on where this one ended.
  const std::uint64_t limit = std::min(cfg.iterations_per_run, cap);
  // Moves the counter to its final value, so a further call finds nothing left to do.
  auto end_run = [&] { run.iteration = cfg.iterations_per_run; };
  // Counts the stop and closes the run when the best state meets the target. It is asked at the
  // start of a round, after stage 1 and after the rebuild, so that no further work is spent once
  // the target is reached.
  auto target = [&] {
    if (!engine_target_test(p, run.best.state)) return false;
    engine_count_stop(run.clock, run.stats, EngineStopReason::TargetReached);
    end_run();
    return true;
  };
  while (run.iteration < limit) {
    if (target()) return;
    if (engine_check_stop(run.clock, cfg, run.stats)) {
      end_run();
      return;
    }
    run.stats.iterations += 1;
    // A learning round closes on every fourth iteration, beginning with iteration 0.
    if (run.iteration % 4 == 0 && cfg.learning) learning_end_round(run.learning);
    // The best evaluation before any work of this round, kept as a copy because run.best can
    // change during both stages.
    const typename P::Evaluation snapshot = run.best.evaluation;
    std::vector<EngineCandidate<P>> stage1;
    engine_local_phase(p, run, stage1);
    std::vector<EngineCandidate<P>> b1 = engine_candidate_batch(
        p, run, std::move(stage1), BatchArgs{1, cfg.first_batch_size, engine_band_value(run, false)});
    // Learning sees the full batch, so it has to come before settlement, which empties the event
    // lists and removes candidates.
    engine_learn_after_batch(run, p, b1);
    engine_resolve_outcomes(p, run, b1, 1);
    if (target()) return;
    const auto ts = EngineClock::now();
    // This selection uses the basin memory, unlike the one inside engine_band_admission.
    std::vector<EngineCandidate<P>> selected = engine_select_candidates(
        p, std::move(b1), cfg.population_size, cfg.key_depth, &run.basins, run.tabu,
        run.learning_or_null(), run.stats, CommitMoveLimit{P::policies.commit_move_limit, cfg.guided_ppm});
    run.stats.selection_call_nanos += elapsed_ns(ts);
    std::vector<EngineCandidate<P>> stage2;
    stage2.reserve(selected.size());
    // Stage 2 works on copies, so the originals can still compete later. Their events are cleared
    // because stage 1 has already dealt with them.
    for (const auto& c : selected) {
      EngineCandidate<P> n = c;
      n.events.clear();
      stage2.push_back(std::move(n));
    }
    std::vector<EngineCandidate<P>> b2 = engine_candidate_batch(
        p, run, std::move(stage2), BatchArgs{2, cfg.later_batch_size, engine_band_value(run, false)});
    engine_learn_after_batch(run, p, b2);
    engine_resolve_outcomes(p, run, b2, 2);
    // The stage-1 picks join after settlement, so they are not settled a second time. If stage 2
    // made a candidate worse, its earlier version can still win the place.
    for (auto& c : selected) b2.push_back(std::move(c));
    AdmissionResult<P> res = engine_band_admission(p, run, std::move(b2), 2);
    run.population = std::move(res.population);
    run.entry_stats = std::move(res.entry_stats);
    elite_insert_many(run.elite, p, run.population);
    // Progress means a better best evaluation; changes elsewhere in the population do not end a
    // stall.
    const bool improved = p.evaluation_order(run.best.evaluation, snapshot);
    if (improved) {
      run.stall_phases = 0;
      run.stall_iterations = 0;
    } else {
      run.stall_iterations += 1;
    }
    engine_seed_tabu_set(run.tabu, run.tabu_capacity, run.best.state_id, run.population);
    if (target()) return;
    // The operator phase belongs to the same iteration and runs after the population has been
    // rebuilt.
    if (!improved && run.stall_iterations >= cfg.stagnation_limit) {
      const typename P::Evaluation before = run.best.evaluation;
      engine_operator_phase(p, run);
      // Reset whatever the outcome, so another full stretch of stagnation must pass before the
      // next phase.
      run.stall_iterations = 0;
      if (p.evaluation_order(run.best.evaluation, before)) {
        run.stall_phases = 0;
      } else {
        // Counts failed phases in a row, since any improvement sets it back to zero. With
        // escapes_per_restart at 3 the third failure in a row triggers the restart; a setting of 0
        // turns restarts off.
        run.stall_phases += 1;
        run.stats.failed_operator_phases += 1;
        if (cfg.escapes_per_restart != 0 && run.stall_phases >= cfg.escapes_per_restart)
          engine_restart(p, run);
      }
    }
    run.iteration += 1;
  }
}

}  // namespace refined_engine
