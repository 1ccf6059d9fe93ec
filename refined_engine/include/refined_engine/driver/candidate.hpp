// File: refined_engine/driver/candidate.hpp
//
// The candidate record that every generating step appends and every batch evaluates, its origin
// record (how it came about, which band admission it holds), the guided step's record and the
// candidate event sent to a progress observer.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "refined_engine/driver/problem.hpp"

namespace refined_engine {

// refined_engine::GuidanceRecord: what a guided step would note about a candidate it made.
struct GuidanceRecord {
  std::uint64_t g[8]{};
  std::uint32_t word32 = 0;
  std::uint8_t word8 = 0;
  bool mark = false;
};

// refined_engine::CandidatePairing: the source and elite partner of a partner-made candidate.
struct CandidatePairing {
  std::uint64_t source_geometry_id = 0;
  std::uint8_t flag = 0;
  std::uint64_t partner_geometry_id = 0;
};

// refined_engine::CandidateOrigin: how a candidate came about and which admission it holds.
template <class E>
struct CandidateOrigin {
  std::optional<CandidatePairing> pairing;
  std::optional<std::uint64_t> admission;
  std::optional<std::uint64_t> inherited_admission;
  E parent_evaluation{};
  E raw_evaluation{};
  std::optional<E> inherited_reference;
  std::uint64_t step_count = 0;
  std::uint64_t sequence = 0;
  OperatorKey operator_key{};
  std::uint16_t origin_code = 0;
  std::uint16_t origin_id = 0;
  std::optional<std::uint8_t> band;
  std::optional<std::uint8_t> inherited_band;
  std::optional<bool> promoted;
  std::uint8_t inheritance_depth = 0;

  bool band_admitted() const { return band.has_value() && promoted.has_value(); }
};

// The learning value of a candidate: operator key, origin code and its id packed into 64 bits;
// 7 for a candidate without origin.
template <class E>
std::uint64_t candidate_key_word(const std::optional<CandidateOrigin<E>>& o) {
  if (!o) return 7;
  return std::uint64_t{o->operator_key.family} | (std::uint64_t{o->operator_key.adapter_id} << 16) |
         (std::uint64_t{o->origin_code} << 32) | (std::uint64_t{o->origin_id} << 48);
}

// The kind key of the statistics tables: the origin code (with its id), absent for code 6.
template <class E>
std::optional<OperatorKey> candidate_kind_key(const CandidateOrigin<E>& o) {
  if (o.origin_code == 6) return std::nullopt;
  return OperatorKey{o.origin_code, o.origin_id};
}

// refined_engine::EngineCandidate: a proposal, and after a batch its evaluated form.
template <class P>
struct EngineCandidate {
  std::optional<std::uint64_t> source_geometry_id;
  std::optional<CandidateOrigin<typename P::Evaluation>> origin;
  std::optional<MoveList> keyed_event;
  typename P::State state;
  std::vector<LearningEvent> events;
  std::optional<GuidanceRecord> guidance;
  std::uint64_t source_state_id = 0;
  std::uint8_t status = 0;  // 0 evaluated, 1 retired by a staged step, 2 copy of a step's best
};

// refined_engine::GuidedRequest: what the batch guided hook gets for one population entry: the
// entry, the keys family selection chose for it, and the guided budget its guided step left.
template <class E>
struct GuidedRequest {
  std::uint64_t state_id = 0;
  std::uint64_t geometry_id = 0;
  E evaluation{};
  std::uint64_t budget = 0;          // remaining guided budget of this entry
  std::uint64_t expansion_base = 0;  // the configuration's restart moves
  bool stalled = false;
  std::span<const OperatorKey> keys;
  std::uint64_t list_width = 1;  // the configuration's moves per step
  const LearningModel* learning = nullptr;
  const std::set<std::uint64_t>* element_keys = nullptr;  // the run's best element keys
  StepRecord step{};
};

// A problem that makes an entry's guided candidates in one call (`guided_operators`: appends any
// number of candidates for the selected keys) instead of one local step per key.
template <class P>
concept HasGuidedOperators =
    requires(const P& p, const typename P::State& s, const GuidedRequest<typename P::Evaluation>& rq,
             std::vector<EngineCandidate<P>>& out) { p.guided_operators(s, rq, out); };

// Builds and emits a candidate event (nothing without an origin or an observer).
template <RefinedProblem P>
void engine_emit_candidate_event(const P& p, const EngineConfig& cfg,
                                 const std::optional<CandidateOrigin<typename P::Evaluation>>& o,
                                 const std::optional<GuidanceRecord>& guidance,
                                 std::uint64_t run_index, std::uint64_t iteration,
                                 std::uint64_t source_state_id, std::uint64_t state_id,
                                 std::uint64_t geometry_id, const typename P::Evaluation& given,
                                 std::uint8_t a, std::uint8_t b, std::uint8_t c,
                                 std::uint8_t stage) {
  if (!o || !cfg.observer) return;
  CandidateEvent ev;
  ev.admission = o->admission;
  ev.inherited_admission = o->inherited_admission;
  if (o->pairing) ev.pairing = o->pairing->source_geometry_id;
  ev.run_index = run_index;
  ev.iteration = iteration;
  ev.sequence = o->sequence;
  ev.step_count = o->step_count;
  ev.source_state_id = source_state_id;
  if constexpr (requires { p.evaluation_words(given); }) {
    ev.evaluation_words = p.evaluation_words(given);
    ev.has_evaluation = true;
  }
  ev.state_fingerprint = state_id;
  ev.geometry_fingerprint = geometry_id;
  ev.operator_key = o->operator_key;
  ev.kind = candidate_kind_key(*o);
  ev.key_word = candidate_key_word(o);
  ev.stage = a;
  ev.second_code = b;
  ev.better_than_start = p.evaluation_order(o->raw_evaluation, o->parent_evaluation);
  ev.better_than_reference = p.evaluation_order(given, o->parent_evaluation);
  ev.first_flag = stage;
  ev.closing_flag = c;
  (void)guidance;  // guided steps make no candidates, so there is never a guidance record
  engine_emit_candidate_events(cfg.observer, ev);
}

}  // namespace refined_engine
