// The single-step policies and selection hooks a problem may set, each against its default:
// element keys gathered or intersected, the finish's band, step keys following the applied move
// or the kick, pairings of step candidates, unread pair answers, partner origins' id, elite
// representatives after the core, and geometry-distinct reinjection; and the record that holds
// the switches.
#include <gtest/gtest.h>

#include <map>
#include <variant>

#include "toy_problem.hpp"

namespace {

using refined_engine::EngineCandidate;
using refined_engine::EngineEntry;
using refined_engine::OperatorKey;
using refined_engine::OperatorFamilyTag;
using State = toy::PermutationProblem::State;

constexpr OperatorKey adapter(std::uint16_t id) { return OperatorKey::of(OperatorFamilyTag::Adapter, id); }

// The record takes a switch by its name, in the record's order; a misspelt or misordered switch
// is not a record (and so does not compile in an instance).
template <class R>
concept TakesSwitches = requires { R{.sequential_runs = true, .recency_bonus_signed = true}; };
template <class R>
concept TakesMisspelt = requires { R{.sequentail_runs = true}; };
template <class R>
concept TakesMisordered = requires { R{.recency_bonus_signed = true, .sequential_runs = true}; };
static_assert(TakesSwitches<refined_engine::EnginePolicies>);
static_assert(!TakesMisspelt<refined_engine::EnginePolicies>);
#if !defined(__clang__)
// g++ refuses designators out of the record's order; clang takes them with a warning.
static_assert(!TakesMisordered<refined_engine::EnginePolicies>);
#endif

// A switch left out keeps the engine's default, and the default record is the toy problem's.
TEST(StepPolicies, UnnamedSwitchesKeepTheirDefaults) {
  constexpr refined_engine::EnginePolicies named{.sequential_runs = true, .recency_bonus_signed = true};
  refined_engine::EnginePolicies expected;
  expected.sequential_runs = true;
  expected.recency_bonus_signed = true;
  EXPECT_EQ(named, expected);
  EXPECT_FALSE(named.run_results_by_run_index);
  EXPECT_FALSE(named.reinjection_distinct_geometries);
  EXPECT_EQ(toy::PermutationProblem::policies, refined_engine::EnginePolicies{});
}

struct Accumulating : toy::PermutationProblem {
  static constexpr refined_engine::EnginePolicies policies{.element_keys_accumulate = true};
};

TEST(StepPolicies, ElementKeysIntersectOrGather) {
  const State a{0, 1, 2}, b{2, 1, 0}, none{1, 2, 0};
  const std::map<State, std::vector<std::uint64_t>> keys{{a, {1, 2}}, {b, {3, 2}}, {none, {}}};
  toy::PermutationProblem plain;
  Accumulating gather;
  plain.keys = &keys;
  gather.keys = &keys;
  refined_engine::BestKeys x, y;
  for (const State& s : {a, b, none}) {
    refined_engine::engine_state_element_keys(plain, s, x);
    refined_engine::engine_state_element_keys(gather, s, y);
  }
  EXPECT_EQ(x.keys, (std::set<std::uint64_t>{2}));
  EXPECT_EQ(y.keys, (std::set<std::uint64_t>{1, 2, 3}));
  // A state without keys leaves the set and its count alone.
  EXPECT_EQ(x.updates, 2u);
  EXPECT_EQ(y.updates, 2u);
}

struct RankedBand : toy::PermutationProblem {
  static constexpr refined_engine::EnginePolicies policies{.band_keeps_best_by_rank = true};
};

// Four band entries as good as the best and earlier in entry order: by default the best still
// takes a place (the worst gives way); by rank it does not get one.
template <class P>
refined_engine::EngineRunResult<P> finish_with_full_band(const P& p) {
  auto cfg = toy::base_config();
  cfg.stop_flag = std::make_shared<platform::CancelFlag>(true);  // no final improvement
  auto run = refined_engine::engine_run_setup(p, {toy::reversed(6)}, refined_engine::engine_normalize_config(cfg), 0,
                                              refined_engine::EngineClock::now(), 777, nullptr);
  run.population.clear();
  for (std::uint16_t i = 0; i < 4; ++i) {
    State s{0, 1, 2, 3, 4, 5};
    std::swap(s[i], s[i + 1]);  // one inversion each
    run.population.push_back(refined_engine::engine_candidate_identity(p, s, cfg.key_depth, i));
  }
  run.best = refined_engine::engine_candidate_identity(p, State{0, 1, 2, 3, 5, 4}, cfg.key_depth, 9);
  return refined_engine::engine_run_finish(std::move(run), p);
}

TEST(StepPolicies, FinishKeepsTheBestInTheBandByDefaultOrByRank) {
  toy::PermutationProblem plain;
  RankedBand ranked;
  const auto a = finish_with_full_band(plain);
  const auto b = finish_with_full_band(ranked);
  auto holds_best = [](const auto& r) {
    return std::any_of(r.population.begin(), r.population.end(),
                       [&](const auto& e) { return e.state_id == r.best.state_id; });
  };
  ASSERT_EQ(a.population.size(), 4u);
  ASSERT_EQ(b.population.size(), 4u);
  EXPECT_TRUE(holds_best(a));
  EXPECT_FALSE(holds_best(b));
  EXPECT_EQ(b.best.state_id, a.best.state_id);  // the run's best is returned either way
}

// Steps under one Adapter key; each offers a refused move first and, when `applies`, a move of its
// own key Adapter 2 that applies.
template <bool Policy>
struct KeyedSteps : toy::PermutationProblem {
  static constexpr refined_engine::EnginePolicies policies{
      .steps_take_move_keys = Policy,
      .step_candidates_paired = Policy,
  };
  bool applies = true;
  void local_family_keys(std::vector<OperatorKey>& out) const { out.push_back(adapter(5)); }
  void neighbourhood_step(const State&, OperatorKey, const toy::Swap*,
                          std::vector<refined_engine::ScoredMove<toy::Swap>>& out,
                          const refined_engine::StepRecord&) const {
    out.push_back({toy::Swap{0, 99}, 1000, adapter(7)});  // out of range: refused
    if (applies) out.push_back({toy::Swap{0, 1}, 0, adapter(2)});
  }
  OperatorKey move_operator_key(const toy::Swap&, OperatorKey own) const { return own; }
};

template <class P>
std::vector<EngineCandidate<P>> local_phase(const P& p, std::uint64_t stall) {
  auto cfg = toy::base_config();
  cfg.learning = false;
  auto run = refined_engine::engine_run_setup(p, {toy::reversed(6)}, refined_engine::engine_normalize_config(cfg), 0,
                                              refined_engine::EngineClock::now(), 777, nullptr);
  run.stall_iterations = stall;
  std::vector<EngineCandidate<P>> out;
  refined_engine::engine_local_phase(p, run, out);
  return out;
}

template <class P>
std::size_t refused_events(const std::vector<EngineCandidate<P>>& cands) {
  std::size_t n = 0;
  for (const auto& c : cands)
    for (const auto& e : c.events)
      if (const auto* m = std::get_if<refined_engine::MoveOutcome>(&e); m && m->move_key == 99) ++n;  // Swap{0, 99}
  return n;
}

TEST(StepPolicies, StepKeysFollowTheAppliedMoveOrTheKick) {
  const KeyedSteps<false> plain;
  const KeyedSteps<true> keyed;
  const auto a = local_phase(plain, 0);
  const auto b = local_phase(keyed, 0);
  ASSERT_FALSE(a.empty());
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(a[i].origin && b[i].origin);
    EXPECT_NE(a[i].origin->operator_key, adapter(2));  // the step's own key
    EXPECT_EQ(b[i].origin->operator_key, adapter(2));  // the applied move's key
    EXPECT_FALSE(a[i].origin->pairing);
    ASSERT_TRUE(b[i].origin->pairing);
    EXPECT_EQ(b[i].origin->pairing->source_geometry_id, *b[i].source_geometry_id);
    EXPECT_EQ(b[i].origin->pairing->flag, 0);
  }
  // A refused move is a failed move by default and leaves no event under the policy.
  EXPECT_GT(refused_events(a), 0u);
  EXPECT_EQ(refused_events(b), 0u);

  // Nothing applies: the step kicks and is the kick's, Random in an early pass, Kick in a late one,
  // keeping the step's id.
  for (const auto [stall, family] : {std::pair<std::uint64_t, OperatorFamilyTag>{0, OperatorFamilyTag::Random},
                                     {5, OperatorFamilyTag::Kick}}) {
    SCOPED_TRACE(stall);
    KeyedSteps<true> kicked;
    kicked.applies = false;
    KeyedSteps<false> kicked_plain;
    kicked_plain.applies = false;
    const auto c = local_phase(kicked, stall);
    const auto d = local_phase(kicked_plain, stall);
    ASSERT_FALSE(c.empty());
    for (const auto& x : c) {
      EXPECT_EQ(x.origin->operator_key.family, static_cast<std::uint16_t>(family));
      EXPECT_EQ(x.origin->operator_key.adapter_id, 5);
    }
    for (const auto& x : d) EXPECT_EQ(x.origin->operator_key, adapter(5));
  }
}

// A partner operator that never answers yes.
template <bool Policy>
struct SilentPartner : toy::PermutationProblem {
  static constexpr refined_engine::EnginePolicies policies{.pair_answers_unread = Policy};
  bool geometry_repack(const State&, const EngineEntry<SilentPartner>&,
                       const refined_engine::OperatorRequest<toy::Eval>&,
                       std::vector<EngineCandidate<SilentPartner>>&) const {
    return false;
  }
};

template <class P>
std::uint8_t probe_after_operator_phase(const P& p) {
  auto cfg = toy::base_config();
  auto run = refined_engine::engine_run_setup(p, {toy::reversed(6), toy::scrambled(6, 3)},
                                              refined_engine::engine_normalize_config(cfg), 0,
                                              refined_engine::EngineClock::now(), 777, nullptr);
  EXPECT_GE(run.elite.entries.size(), 2u);
  refined_engine::engine_operator_phase(p, run);
  return run.repack_probe;
}

TEST(StepPolicies, PairAnswersDecideTheKickFamilyOnlyByDefault) {
  // By default a refusing probe withdraws Kick; unread, a partner found is enough.
  EXPECT_EQ(probe_after_operator_phase(SilentPartner<false>{}), 0);
  EXPECT_EQ(probe_after_operator_phase(SilentPartner<true>{}), 1);
}

struct FirstId : toy::PermutationProblem {
  static constexpr refined_engine::EnginePolicies policies{.partner_origins_first_id = true};
};

TEST(StepPolicies, PartnerOriginsCarryIdOneOrZero) {
  auto check = [](const auto& p, std::uint16_t id) {
    using P = std::decay_t<decltype(p)>;
    EngineEntry<P> x = refined_engine::engine_candidate_identity(p, toy::reversed(5), 2, 0);
    std::vector<EngineCandidate<P>> cands(1);
    cands[0].state = toy::scrambled(5, 4);
    refined_engine::engine_learn_after_operator(p, std::span(cands), x, 77, 3, 3);
    ASSERT_TRUE(cands[0].origin);
    EXPECT_EQ(cands[0].origin->operator_key, adapter(id));
    EXPECT_EQ(cands[0].origin->pairing->partner_geometry_id, 77u);
  };
  check(toy::PermutationProblem{}, 1);
  check(FirstId{}, 0);
}

struct RepsAfterCore : toy::PermutationProblem {
  static constexpr refined_engine::EnginePolicies policies{.elite_representatives_after_core = true};
};

// Five entries in entry order e0..e4 with descriptor keys K1 K1 K1 K2 K3 in an archive of three
// (core 1): by default the keys' first entries (e0, e3, e4) stand; after the core, K1's
// representative is e1, which takes the last place before K3's e4.
TEST(StepPolicies, EliteRepresentativesFromAfterTheCore) {
  std::vector<State> states;
  for (std::size_t k = 0; k < 5; ++k) states.push_back(toy::with_inversions(8, k + 1));
  std::map<State, std::vector<std::int64_t>> d;
  const std::int64_t keys[5] = {0, 0, 0, 500, 1000};
  for (std::size_t k = 0; k < 5; ++k) d[states[k]] = {keys[k]};
  auto kept = [&](const auto& p) {
    using P = std::decay_t<decltype(p)>;
    auto a = refined_engine::EliteArchive<P>::with_capacity(3);
    std::vector<EngineEntry<P>> es;
    for (std::size_t k = 0; k < 5; ++k) es.push_back(refined_engine::engine_candidate_identity(p, states[k], 2, k));
    refined_engine::elite_insert_many(a, p, es);
    std::vector<std::uint64_t> out;
    for (const auto& e : a.entries) out.push_back(e.origin);
    return out;
  };
  toy::PermutationProblem plain;
  RepsAfterCore after;
  plain.descriptors = &d;
  after.descriptors = &d;
  EXPECT_EQ(kept(plain), (std::vector<std::uint64_t>{0, 3, 4}));
  EXPECT_EQ(kept(after), (std::vector<std::uint64_t>{0, 1, 3}));
}

struct DistinctGeometries : toy::PermutationProblem {
  static constexpr refined_engine::EnginePolicies policies{.reinjection_distinct_geometries = true};
};

// Two elite entries that differ only past the geometry prefix (same geometry, other states) and a
// worse band: by default both are reinjected; with distinct geometries only the first.
TEST(StepPolicies, ReinjectionByStateOrByGeometry) {
  auto reinjected = [](const auto& p) {
    using P = std::decay_t<decltype(p)>;
    auto cfg = toy::base_config();
    cfg.diversity_slots = 2;
    cfg.key_depth = 1;  // the geometry folds the first four positions
    cfg.learning = false;
    auto run = refined_engine::engine_run_setup(p, {toy::reversed(8)}, refined_engine::engine_normalize_config(cfg),
                                                0, refined_engine::EngineClock::now(), 777, nullptr);
    const State x1{0, 1, 2, 3, 4, 5, 7, 6}, x2{0, 1, 2, 3, 4, 6, 5, 7};
    auto e1 = refined_engine::engine_candidate_identity(p, x1, 1, 0);
    auto e2 = refined_engine::engine_candidate_identity(p, x2, 1, 1);
    EXPECT_EQ(e1.geometry_id, e2.geometry_id);
    run.elite = refined_engine::EliteArchive<P>::with_capacity(8);
    refined_engine::elite_insert_many(run.elite, p, {e1, e2});
    auto res = refined_engine::engine_band_admission(p, run, {}, 2);
    std::size_t n = 0;
    for (const auto& e : res.population) n += e.state_id == e1.state_id || e.state_id == e2.state_id ? 1 : 0;
    return n;
  };
  EXPECT_EQ(reinjected(toy::PermutationProblem{}), 2u);
  EXPECT_EQ(reinjected(DistinctGeometries{}), 1u);
}

}  // namespace
