// File: refined_engine/driver/outcomes.hpp
//
// Settling a batch (outcome resolution: operator tables, history, band releases, learning
// events, the deterioration band rule) and rebuilding the population from the current entries
// and a stage's candidates (band admission).
#pragma once

#include <vector>

#include "refined_engine/driver/run.hpp"

namespace refined_engine {

// The guided statistics of one resolved outcome; the window is halved as a group when full.
inline void count_guided_outcome(GuidedStats& g, bool improved, bool beat_reference) {
  // The counter is raised before the test, so the outcome that fills the window is part of what
  // gets halved. The totals improved_total and beat_total are left alone here and keep the whole
  // run's counts.
  constexpr std::uint64_t kWindow = 256;
  g.window_outcomes += 1;
  if (improved) {
    g.improved_total += 1;
    g.window_improved += 1;
  }
  if (beat_reference) {
    g.beat_total += 1;
    g.window_beat += 1;
  }
  if (g.window_outcomes >= kWindow) guided_stats_halve_window(g);
}

// The predicted gain of a move record (its fourth word) against the step's outcome (s) and the
// final outcome (f): how often a record predicts, predicts a gain, and agrees with each outcome.
inline void count_predicted_gain(EngineStats& stats, const GuidanceRecord& record, bool s, bool f) {
  // The word is read as signed, so a value with its top bit set is a predicted loss. Zero means no
  // prediction, and such a record leaves all the counters untouched.
  const auto gain = static_cast<std::int64_t>(record.g[3]);
  if (gain == 0) return;
  const bool positive = gain > 0;
  // A predicted loss agrees with an outcome that did not improve. For example, gain -5 with s
  // false and f true counts as agree_step, disagree_final and predicted_non_positive_improved.
  stats.predicted_moves += 1;
  stats.predicted_positive += positive ? 1 : 0;
  (positive == s ? stats.predicted_agree_step : stats.predicted_disagree_step) += 1;
  (positive == f ? stats.predicted_agree_final : stats.predicted_disagree_final) += 1;
  if (positive && !f) stats.predicted_positive_not_improved += 1;
  if (!positive && f) stats.predicted_non_positive_improved += 1;
}

// Settles every candidate of the batch in place; the batch keeps the candidates that stay.
template <RefinedProblem P>
void engine_resolve_outcomes(const P& p, EngineRun<P>& run, std::vector<EngineCandidate<P>>& batch,
                             std::uint8_t stage) {
  const EngineConfig& cfg = run.config;
  LearningModel* learning = run.learning_or_null();
  GainHistory* window = learning != nullptr ? &run.improvement_window : nullptr;
  OperatorBudget& budget = run.budget;
  BandAdmission& band = budget.admission;
  // Read before the loop pushes new gains into the history and not asked for again per candidate.
  const auto thresholds = band_thresholds(budget);
  // Runs parallel to the batch. A place left at 0 is removed by the compaction at the end, so
  // dropping a candidate takes no erase inside the loop.
  std::vector<char> keep(batch.size(), 0);
  for (std::size_t i = 0; i < batch.size(); ++i) {
    EngineCandidate<P>& c = batch[i];
    // Status 2 leaves before any accounting: the candidate is dropped, and its pending events and
    // keyed moves go with it instead of reaching the learning model.
    if (c.status == 2) continue;
    const auto final_eval = p.evaluate(c.state);
    const std::uint64_t sid = p.state_fingerprint(c.state);
    const std::uint64_t gid = p.geometry_fingerprint(c.state, cfg.key_depth);
    bool final_better = false;
    // A status other than 0 is still settled in full below, but the candidate does not stay. The
    // band rule can only turn a 1 into a 0, never the reverse.
    keep[i] = c.status == 0 ? 1 : 0;
    // Without an origin there is no parent to compare with, so operator accounting, events and the
    // band rule are skipped. Only the keyed moves and the event feed below still apply.
    if (c.origin) {
      auto& o = *c.origin;
      // Two comparisons against the same parent: the evaluation the operator delivered, and the
      // evaluation of the state as it stands now. The operator is credited for each of them
      // separately.
      const bool raw_better = p.evaluation_order(o.raw_evaluation, o.parent_evaluation);
      final_better = p.evaluation_order(final_eval, o.parent_evaluation);
      const bool beat_ref = o.inherited_reference && p.evaluation_order(final_eval, *o.inherited_reference);
      const CandidateView view = candidate_view(c);
      OutcomeView outcome{final_better, beat_ref, c.source_geometry_id, c.source_state_id, sid, gid};
      operator_ledger_record_outcome(budget.ledger, o.operator_key, raw_better, final_better);
      if (!P::policies.outcome_counts_need_guidance || c.guidance)
        count_guided_outcome(run.stats.operator_block, final_better, beat_ref);
      // The kind tables, and for partner-made (Random-kind) candidates the pair record.
      if (o.origin_code != 6) operator_stats_count_outcome(budget.stats, view, outcome);
      // Only real improvements over the parent enter the history, and only when the problem can
      // express the gain as a number.
      if (final_better)
        if (auto d = problem_band_delta(p, final_eval, o.parent_evaluation))
          operator_history_push(budget.history, *d);
      // Beating the inherited reference releases the admission that was granted on credit. The
      // band comes from the ancestor if known, then from the candidate itself, then from the
      // current level. This has to run before the inherited fields are reset further down.
      if (beat_ref) {
        const std::uint8_t b = o.inherited_band ? *o.inherited_band : o.band ? *o.band : band.level;
        band_admission_release(band, b, o.inherited_admission);
      }
      // Grade 0 covers no learning, no measurable gain and a gain of zero or less. Any other gain
      // is classified against the run's improvement window.
      auto grade = [&](const typename P::Evaluation& x) -> std::uint8_t {
        if (window == nullptr) return 0;
        const auto d = problem_band_delta(p, x, o.parent_evaluation);
        if (!d || *d <= 0) return 0;
        return static_cast<std::uint8_t>(engine_classify_gain(*window, true, *d));
      };
      // One candidate can send both events: code 1 for the operator's raw result and code 2 for
      // the settled one. A candidate that became better only through the batch sends just the
      // second.
      if (raw_better) push_outcome_event(c.events, c.origin, sid, true, grade(o.raw_evaluation), 1);
      if (final_better) push_outcome_event(c.events, c.origin, sid, true, grade(final_eval), 2);
      if (c.guidance) count_predicted_gain(run.stats, *c.guidance, raw_better, final_better);
      engine_emit_candidate_event(p, cfg, c.origin, c.guidance, run.run_index, run.iteration,
                                  c.source_state_id, sid, gid, final_eval, 0, c.status, 0, stage);
      // The debt is paid, so the reference, admission and band are forgotten. If they stayed, a
      // descendant could inherit them and release the same admission again.
      if (beat_ref) {
        o.inherited_reference.reset();
        o.inherited_admission.reset();
        o.inherited_band.reset();
        o.inheritance_depth = 0;
      }
      if (cfg.band_admission) {
        auto clear = [&] {
          o.band.reset();
          o.promoted.reset();
        };
        // A result that is as good as its parent needs no band. The test asks whether the parent
        // is strictly better, so ties land here and also lose any earlier admission.
        if (!p.evaluation_order(o.parent_evaluation, final_eval)) {
          clear();
          o.admission.reset();
        } else {
          // The arguments are swapped compared with the gain above, which makes this the size of
          // the loss against the parent.
          const auto d = problem_band_delta(p, o.parent_evaluation, final_eval);
          if (o.band && o.promoted && thresholds && d && *d <= band_limit(*thresholds, *o.band)) {
            // keeps its band and flag
          } else {
            band.threshold_ppm = cfg.outcome_ppm;
            // With no measurable loss or no thresholds the band marks are removed, but keep[i] is
            // not touched, so the candidate stays if its status allowed it and no rejection is
            // counted.
            if (!d || !thresholds) {
              clear();
            } else {
              // The level is widened to 64 bits so that adding one cannot wrap a byte. Stage 3
              // tolerates one level more than the run's current level, up to 4.
              std::uint64_t level = band.level;
              if (stage == 3) level = std::min<std::uint64_t>(level + 1, 4);
              if (*d <= band_limit(*thresholds, level)) {
                o.band = static_cast<std::uint8_t>(level);
                o.promoted = false;
              } else {
                // The loss is over the limit, so exactly one higher level is tried. Past level 4,
                // or over that limit too, the candidate is rejected and leaves the batch.
                level += 1;
                if (level > 4 || *d > band_limit(*thresholds, level)) {
                  clear();
                  run.stats.band_rejections += 1;
                  keep[i] = 0;
                } else {
                  // Of the losses that fit only the next level, every eighth is let through as
                  // promoted. With level 2 and a loss inside limit 3, a counter going from 15 to
                  // 16 gives band 3 with the promoted flag, while 16 to 17 is rejected. The
                  // counter lives in the run's budget and carries on across batches.
                  band.sampling_counter = sat_add<std::uint64_t>(band.sampling_counter, 1);
                  if (band.sampling_counter % 8 == 0) {
                    o.band = static_cast<std::uint8_t>(level);
                    o.promoted = true;
                  } else {
                    clear();
                    run.stats.band_rejections += 1;
                    keep[i] = 0;
                  }
                }
              }
            }
          }
        }
      }
    }
    // The list is moved out and reset, so the moves of one kick are reported once even if the
    // candidate goes on to a later stage.
    if (c.keyed_event) {
      MoveList ml = std::move(*c.keyed_event);
      c.keyed_event.reset();
      // Kind 2 is an improvement over the parent, 1 a change without improvement or without an
      // origin, and 0 no change of state or geometry. The unchanged test comes first and so
      // outranks the others.
      std::uint8_t kind = 2;
      if (sid == c.source_state_id || (c.source_geometry_id && *c.source_geometry_id == gid))
        kind = 0;
      else if (!c.origin || !final_better)
        kind = 1;
      learning_events_push_keys(c.events, ml.state, std::move(ml.moves), kind);
    }
    // The events are handed over and the list emptied, which keeps a later settlement of the same
    // candidate from feeding them twice.
    if (learning != nullptr && (!c.events.empty() || P::policies.learning_feeds_empty_lists)) {
      LearningEvents events = std::move(c.events);
      c.events.clear();
      learning_record_event(*learning, std::move(events));
    }
  }
  // Compacts in place and keeps the order of the survivors. The index test avoids moving an
  // element onto itself.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < batch.size(); ++i)
    if (keep[i]) {
      if (kept != i) batch[kept] = std::move(batch[i]);
      ++kept;
    }
  batch.resize(kept);
}

// refined_engine::AdmissionRecord: one place of the population being rebuilt.
template <class P>
struct AdmissionRecord {
  // Empty for a place whose entry has no recorded parentage; such a place is not treated as an
  // entrant.
  std::optional<CandidateOrigin<typename P::Evaluation>> origin;
  EngineEntry<P> entry;
  std::uint64_t source_state_id = 0;
  // Comes only from a selected candidate; re-injected archive entries have none.
  std::optional<GuidanceRecord> guidance;
};

// refined_engine::AdmissionResult: the new population and entry map.
template <class P>
struct AdmissionResult {
  std::vector<EngineEntry<P>> population;
  // Keyed by state_id. An entry without an origin has no key here, and a later lookup then yields
  // nothing.
  IdentityMap<CandidateOrigin<typename P::Evaluation>> entry_stats;
};

// Rebuilds the population from the current entries and a stage's candidates.
template <RefinedProblem P>
AdmissionResult<P> engine_band_admission(const P& p, EngineRun<P>& run,
                                         std::vector<EngineCandidate<P>> stage_cands,
                                         std::uint8_t stage) {
  const EngineConfig& cfg = run.config;
  LearningModel* learning = run.learning_or_null();
  const std::uint64_t capacity = cfg.population_size;
  // The identities before the rebuild. They separate survivors from entrants, both for the dropped
  // list and for the admission accounting in step 8.
  IdentitySet pop_ids;
  for (const auto& e : run.population) pop_ids.insert(e.state_id);
  auto lookup = [&](std::uint64_t id) -> std::optional<CandidateOrigin<typename P::Evaluation>> {
    auto it = run.entry_stats.find(id);
    // Returns a copy, so the result can be moved into a record while the run's map stays intact.
    if (it == run.entry_stats.end()) return std::nullopt;
    return it->second;
  };
  // 1. Combined list: the population as candidates, then the stage's candidates.
  std::vector<EngineCandidate<P>> combined;
  combined.reserve(run.population.size() + stage_cands.size());
  // States are copied, not moved, because run.population stays in place until the caller assigns
  // the result.
  for (const auto& e : run.population) {
    EngineCandidate<P> c{};
    c.source_geometry_id = e.geometry_id;
    c.origin = lookup(e.state_id);
    c.state = e.state;
    c.source_state_id = e.state_id;
    combined.push_back(std::move(c));
  }
  for (auto& c : stage_cands) combined.push_back(std::move(c));
  stage_cands.clear();
  // 2. Candidates with an origin that are not population entries.
  std::vector<std::pair<std::uint64_t, CandidateOrigin<typename P::Evaluation>>> dropped;
  // Collected now because selection takes the combined list by move. Whether a candidate was
  // really dropped is known only in step 7.
  for (const auto& c : combined)
    if (c.origin) {
      const std::uint64_t id = p.state_fingerprint(c.state);
      if (!pop_ids.contains(id)) dropped.emplace_back(id, *c.origin);
    }
  // 3. Selection without basin memory.
  const auto ts = EngineClock::now();
  // The move limit holds for the run loop's admission (stage 2), not for the iteration's.
  const CommitMoveLimit limit{P::policies.commit_move_limit && stage == 2, cfg.guided_ppm};
  std::vector<EngineCandidate<P>> chosen = engine_select_candidates(
      p, std::move(combined), capacity, cfg.key_depth, nullptr, run.tabu, learning, run.stats, limit);
  run.stats.selection_call_nanos += elapsed_ns(ts);
  const auto t1 = EngineClock::now();
  // 4, 5. Admission records in entry order.
  std::vector<AdmissionRecord<P>> recs;
  recs.reserve(chosen.size() + 1);
  for (auto& c : chosen) {
    // The identity is computed anew from the state, which is moved into the entry; the other
    // fields of the candidate are moved out afterwards.
    EngineEntry<P> e = engine_candidate_identity(p, std::move(c.state), cfg.key_depth, 0);
    recs.push_back(AdmissionRecord<P>{std::move(c.origin), std::move(e), c.source_state_id,
                                      std::move(c.guidance)});
  }
  // Puts the best entry first, and the stable sort leaves ties in selection order. The victim
  // search below depends on the worst entries being at the back, so the sort is repeated after
  // each insertion.
  auto sort_recs = [&] {
    std::stable_sort(recs.begin(), recs.end(), [&](const auto& a, const auto& b) {
      return cmp_rect_engine_entries(p, a.entry, b.entry) < 0;
    });
  };
  sort_recs();
  // 6. Elite re-injection.
  const std::uint64_t k = std::min(cfg.diversity_slots, capacity);
  if (k >= 1 && !run.elite.entries.empty()) {
    std::vector<EngineEntry<P>> l;
    for (const EngineEntry<P>* e : elite_diversity_order(run.elite, p)) l.push_back(*e);
    // If the best record beats the head of the archive order, it takes the first slot. It is
    // already present and will not be inserted, but its id lands in in_i, which shields it from
    // eviction.
    if (!recs.empty() &&
        (l.empty() || p.evaluation_order(recs.front().entry.evaluation, l.front().evaluation)))
      l.insert(l.begin(), recs.front().entry);
    std::vector<EngineEntry<P>> taken;
    IdentitySet in_i;
    // Under this policy the k places go to different geometries, so a second state of a geometry
    // already taken is passed over. Otherwise only the state ids must differ.
    if constexpr (P::policies.reinjection_distinct_geometries) {
      IdentitySet geometries;
      for (auto& e : l) {
        if (taken.size() >= k) break;
        if (!geometries.insert(e.geometry_id).second) continue;
        in_i.insert(e.state_id);
        taken.push_back(std::move(e));
      }
    } else {
      for (auto& e : l) {
        if (taken.size() >= k) break;
        if (in_i.insert(e.state_id).second) taken.push_back(std::move(e));
      }
    }
    for (auto& s : taken) {
      // An archive entry that is already present needs no insertion, yet its id stays in in_i and
      // protects it.
      const bool exists = std::any_of(recs.begin(), recs.end(), [&](const auto& r) {
        return r.entry.state_id == s.state_id;
      });
      if (exists) continue;
      AdmissionRecord<P> rec{lookup(s.state_id), s, s.state_id, std::nullopt};
      if (recs.size() < capacity) {
        recs.push_back(std::move(rec));
      } else {
        // At capacity the worst unprotected record makes room. The first pass also spares
        // band-admitted records, the second gives up that protection. Ids in in_i are never
        // evicted, and if nothing else is left the archive entry is skipped.
        std::optional<std::size_t> victim;
        for (std::size_t j = recs.size(); j-- > 0;) {
          const auto& r = recs[j];
          const bool admitted = r.origin && r.origin->band_admitted();
          if (!in_i.contains(r.entry.state_id) && !admitted) {
            victim = j;
            break;
          }
        }
        if (!victim)
          for (std::size_t j = recs.size(); j-- > 0;)
            if (!in_i.contains(recs[j].entry.state_id)) {
              victim = j;
              break;
            }
        if (!victim) continue;
        recs[*victim] = std::move(rec);
      }
      run.stats.elite_reinjections += 1;
      sort_recs();
    }
  }
  // 7. Dropped candidates that did not make it.
  IdentitySet n_ids;
  for (const auto& r : recs) n_ids.insert(r.entry.state_id);
  if (learning != nullptr) {
    LearningEvents events;
    // Reported as not admitted (false), the counterpart of the true sent for entrants in step 8.
    // Records evicted by the re-injection count as dropped too.
    for (const auto& [id, o] : dropped)
      if (!n_ids.contains(id))
        push_outcome_event(events, std::optional<CandidateOrigin<typename P::Evaluation>>(o), id,
                           false, 0, 4);
    if (!events.empty() || P::policies.learning_feeds_empty_lists) learning_record_event(*learning, std::move(events));
  }
  // 8. New population and entry map.
  AdmissionResult<P> res;
  LearningEvents pending_events;
  BandAdmission& band = run.budget.admission;
  for (auto& r : recs) {
    // An entrant has an origin and was not in the previous population. Survivors skip the
    // accounting, so they are not counted again in each rebuild.
    if (r.origin && !pop_ids.contains(r.entry.state_id)) {
      auto& o = *r.origin;
      // An admission id is drawn once per origin. The code reads both band and promoted here, so
      // band_admitted() must imply that both are set.
      if (!o.admission && o.band_admitted()) {
        auto id = band_admission_admit(band, *o.band);
        // Leaves by exception before the caller has replaced the population.
        if (!id) throw EngineFatalError(id.error().message());
        run.stats.band_admissions += 1;
        run.stats.operator_block.admitted_total += 1;
        run.stats.operator_block.window_admitted += 1;
        if (r.guidance && r.guidance->mark) run.stats.operator_block.window_marked_admitted += 1;
        run.stats.band_promotions += *o.promoted ? 1 : 0;
        o.admission = *id;
      }
      // The admission record keeps no source geometry; a partner-made entrant's is its pairing's.
      const std::optional<std::uint64_t> source =
          o.pairing ? std::optional<std::uint64_t>(o.pairing->source_geometry_id) : std::nullopt;
      operator_budget_apply_outcome(run.budget, candidate_view(source, r.origin));
      run.stats.entrants += 1;
      push_outcome_event(pending_events, r.origin, p.state_fingerprint(r.entry.state), true, 0, 4);
      engine_emit_candidate_event(p, cfg, r.origin, r.guidance, run.run_index, run.iteration,
                                  r.source_state_id, r.entry.state_id, r.entry.geometry_id,
                                  r.entry.evaluation, 1, 0, 1, stage);
    }
    // Stored after the admission above, so the map carries the new admission id, and before the
    // entry is moved away.
    if (r.origin) res.entry_stats[r.entry.state_id] = *r.origin;
    res.population.push_back(std::move(r.entry));
  }
  // 9. Order of the new population.
  if (learning != nullptr) {
    // The entrants' events are recorded before the ordering below asks the model for visit counts.
    if (!pending_events.empty() || P::policies.learning_feeds_empty_lists)
      learning_record_event(*learning, std::move(pending_events));
    if (learning_has_kind(*learning, 3) && !res.population.empty()) {
      std::vector<std::uint64_t> before;
      for (const auto& e : res.population) before.push_back(e.state_id);
      // Entries with equal evaluation are ordered by how often their geometry was visited, rarer
      // first; the usual entry order settles what is left.
      std::stable_sort(res.population.begin(), res.population.end(),
                       [&](const auto& a, const auto& b) {
                         if (auto c = compare_rect_engine_candidates(p, a.evaluation, b.evaluation);
                             c != 0)
                           return c < 0;
                         const auto va = learning_visit_count(*learning, a.geometry_id);
                         const auto vb = learning_visit_count(*learning, b.geometry_id);
                         if (va != vb) return va < vb;
                         return cmp_rect_engine_entries(p, a, b) < 0;
                       });
      // Compares with the order before the sort and counts at most one change per rebuild.
      for (std::size_t i = 0; i < before.size(); ++i)
        if (before[i] != res.population[i].state_id) {
          run.stats.learning_order_changes += 1;
          break;
        }
    } else {
      sort_entries(p, res.population);
    }
  } else {
    sort_entries(p, res.population);
  }
  // 10. Cut.
  if (res.population.size() > capacity) res.population.resize(static_cast<std::size_t>(capacity));
  // 11. Pending identities no entry refers to any more.
  IdentitySet live;
  // An admission is still needed while an entry holds it or a descendant inherited it. All other
  // pending ids are erased below, or they would wait for a release that can no longer come.
  for (const auto& [id, o] : res.entry_stats) {
    if (o.admission) live.insert(*o.admission);
    if (o.inherited_admission) live.insert(*o.inherited_admission);
  }
  std::erase_if(band.pending, [&](std::uint64_t id) { return !live.contains(id); });
  run.stats.population_updates += 1;
  run.stats.population_update_nanos += elapsed_ns(t1);
  return res;
}

}  // namespace refined_engine
