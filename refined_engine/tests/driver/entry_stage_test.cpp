// The local phase's slots under `entry_moves_then_step` against the default: a move and then a
// randomized step in every slot, the candidate accounted to Random or Kick, and the applied move
// taught better, equal or worse under its own mapped key with the pair key of an exchange.
#include <gtest/gtest.h>

#include <atomic>
#include <variant>

#include "toy_problem.hpp"

namespace {

using refined_engine::EngineCandidate;
using refined_engine::MoveOutcome;
using refined_engine::OperatorFamilyTag;
using refined_engine::OperatorKey;
using State = toy::PermutationProblem::State;

constexpr OperatorKey adapter(std::uint16_t id) { return OperatorKey::of(OperatorFamilyTag::Adapter, id); }

// Every slot is Guided and is offered the exchange of the first two values, which always applies.
template <bool Policy>
struct EntrySlots : toy::PermutationProblem {
  static constexpr refined_engine::EnginePolicies policies{.entry_moves_then_step = Policy};
  mutable std::atomic<std::uint64_t> perturbs{0};
  void local_family_keys(std::vector<OperatorKey>& out) const { out.push_back(refined_engine::kGuidedKey); }
  void neighbourhood_step(const State&, OperatorKey, const toy::Swap*,
                          std::vector<refined_engine::ScoredMove<toy::Swap>>& out,
                          const refined_engine::StepRecord&) const {
    out.push_back({toy::Swap{0, 1}, 0, refined_engine::kGuidedKey});
  }
  OperatorKey move_operator_key(const toy::Swap&, OperatorKey own) const {
    return own == refined_engine::kGuidedKey ? adapter(1) : own;
  }
  std::optional<std::pair<std::uint64_t, std::uint64_t>> move_element_keys(const toy::Swap& m) const {
    return std::pair<std::uint64_t, std::uint64_t>{100 + m.i, 100 + m.j};
  }
  refined_engine::PerturbOutcome perturb(State& s, std::uint64_t strength, refined_engine::Xorshift64Star& rng) const {
    perturbs.fetch_add(1);
    return toy::PermutationProblem::perturb(s, strength, rng);
  }
};

template <class P>
std::vector<EngineCandidate<P>> slots_of(const P& p, const State& start, std::uint64_t stall) {
  auto cfg = toy::base_config();
  cfg.learning = false;
  auto run = refined_engine::engine_run_setup(p, {start}, refined_engine::engine_normalize_config(cfg), 0,
                                              refined_engine::EngineClock::now(), 777, nullptr);
  run.stall_iterations = stall;
  p.perturbs = 0;
  std::vector<EngineCandidate<P>> out;
  refined_engine::engine_local_phase(p, run, out);
  return out;
}

template <class P>
std::vector<MoveOutcome> outcomes(const EngineCandidate<P>& c) {
  std::vector<MoveOutcome> out;
  for (const auto& e : c.events)
    if (const auto* m = std::get_if<MoveOutcome>(&e)) out.push_back(*m);
  return out;
}

TEST(EntryStage, EverySlotMovesThenStepsUnderThePolicy) {
  const EntrySlots<false> plain;
  const EntrySlots<true> entry;
  const auto a = slots_of(plain, toy::reversed(6), 0);
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(plain.perturbs.load(), 0u);  // the applied move is the slot's whole step
  for (const auto& c : a) {
    ASSERT_TRUE(c.origin);
    EXPECT_EQ(c.origin->operator_key, refined_engine::kGuidedKey);
    const auto m = outcomes(c);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_FALSE(m[0].pair_key);
  }
  struct Row {
    const char* name;
    State start;
    std::uint64_t stall;
    OperatorKey key;
    bool better;
  };
  const Row rows[] = {
      {"reversed start, not stagnating", toy::reversed(6), 0, refined_engine::kRandomKey, true},
      {"sorted start, stagnating", State{0, 1, 2, 3, 4, 5}, 50, refined_engine::kKickKey, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const auto b = slots_of(entry, r.start, r.stall);
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(entry.perturbs.load(), b.size());  // one step after the move in every slot
    for (const auto& c : b) {
      ASSERT_TRUE(c.origin);
      EXPECT_EQ(c.origin->operator_key.family, r.key.family);
      const auto m = outcomes(c);
      ASSERT_EQ(m.size(), 1u);
      EXPECT_EQ(m[0].op, adapter(1));  // the Guided move under its mapped key
      EXPECT_EQ(m[0].positive, r.better);
      EXPECT_FALSE(m[0].neutral);
      ASSERT_TRUE(m[0].pair_key);
      EXPECT_EQ(*m[0].pair_key, refined_engine::learning_move_pair_key(100, 101));
    }
  }
}

// The pair key of an exchange is taught where move ranking looks it up.
TEST(EntryStage, ExchangePairKeysAreLearnedInThePairTable) {
  refined_engine::LearningModel m;
  const std::uint64_t pair = refined_engine::learning_move_pair_key(7, 9);
  refined_engine::LearningEvents ev;
  for (int i = 0; i < 3; ++i) ev.push_back(MoveOutcome{1, adapter(1), true, true, false, pair});
  ev.push_back(MoveOutcome{1, adapter(1), false, true, true, pair});
  refined_engine::learning_record_event(m, std::move(ev));
  const auto it = m.context_key_outcomes.find(
      refined_engine::ContextKey{refined_engine::LearningSource::step, refined_engine::KeyRole::pair, pair});
  ASSERT_NE(it, m.context_key_outcomes.end());
  EXPECT_EQ(it->second, (refined_engine::OutcomeCounts{4, 3, 0}));  // seen, rewarded, penalised
  EXPECT_EQ(pair, ((7ULL << 17) | (7ULL >> 47)) ^ 9ULL);
}

}  // namespace

namespace {

// A partner operator that draws from the generator it is handed.
struct DrawingPartner : toy::PermutationProblem {
  mutable const refined_engine::Xorshift64Star* handed = nullptr;
  mutable std::uint64_t draws = 0;
  bool geometry_step(const State& s, const refined_engine::EngineEntry<DrawingPartner>& partner,
                     const refined_engine::OperatorRequest<toy::Eval>& rq,
                     std::vector<EngineCandidate<DrawingPartner>>& out, refined_engine::Xorshift64Star& rng) const {
    handed = &rng;
    (void)rng.next();
    ++draws;
    for (std::uint64_t k = 0; k < rq.count; ++k) {
      EngineCandidate<DrawingPartner> c{};
      c.state = k % 2 == 0 ? s : partner.state;
      out.push_back(std::move(c));
    }
    return rq.count > 0;
  }
};

TEST(PartnerOperators, RecombinationDrawsFromTheRunsGenerator) {
  DrawingPartner p;
  auto cfg = refined_engine::engine_normalize_config(toy::base_config());
  auto run = refined_engine::engine_run_setup(p, {toy::scrambled(8, 2), toy::scrambled(8, 3)}, cfg, 0,
                                              refined_engine::EngineClock::now(), 777, nullptr);
  ASSERT_FALSE(run.elite.entries.empty());
  refined_engine::engine_operator_phase(p, run);
  EXPECT_GT(p.draws, 0u);
  EXPECT_EQ(p.handed, &run.rng);
}

}  // namespace
