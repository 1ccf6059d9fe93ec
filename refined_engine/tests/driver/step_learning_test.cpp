// What a run's steps teach the model and count, under the problem's policies and by default:
// move outcomes in three ways and without keys, the source a kick's pending keys name, the
// escape iteration's place in the iteration counter, the repair counters, and the escape batch's
// limit for every admission level byte.
#include <gtest/gtest.h>

#include <variant>

#include "toy_problem.hpp"

namespace step_learning {

using refined_engine::EngineCandidate;
using refined_engine::MoveOutcome;
using refined_engine::OperatorFamilyTag;
using refined_engine::OperatorKey;
using State = toy::PermutationProblem::State;

// The problems below use 5 for the family a step runs under and 2 or 3 for the operator a move
// names, so an outcome booked under the wrong one is noticed.
constexpr OperatorKey adapter_key(std::uint16_t id) { return OperatorKey::of(OperatorFamilyTag::Adapter, id); }

// The ascending order has no inversions, so swapping its first two positions can only make it
// worse.
State sorted_state(std::size_t n) {
  State s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<std::uint16_t>(i);
  return s;
}

// Every step offers the one swap of positions 0 and 1 under Adapter 2; `flat` makes every state
// evaluate alike, `keyed` gives the swap an element key.
template <bool Graded>
struct SwapSteps : toy::PermutationProblem {
  // Both variants take the moves' keys and differ in the grading alone, so a difference in what
  // they teach comes from that policy.
  static constexpr refined_engine::EnginePolicies policies{
      .steps_take_move_keys = true,
      .move_outcomes_graded = Graded,
  };
  bool keyed = true;
  bool flat = false;
  // This hides the base's member without being virtual. It works because the engine functions are
  // called with the derived type as their template argument.
  toy::Eval evaluate(const State& s) const { return flat ? toy::Eval{7} : toy::PermutationProblem::evaluate(s); }
  void local_family_keys(std::vector<OperatorKey>& out) const { out.push_back(adapter_key(5)); }
  void neighbourhood_step(const State&, OperatorKey, const toy::Swap*,
                          std::vector<refined_engine::ScoredMove<toy::Swap>>& out,
                          const refined_engine::StepRecord&) const {
    out.push_back({toy::Swap{0, 1}, 0, adapter_key(2)});
  }
  // A missing value stands for a move without a key. For the swap of 0 and 1 the base's key is 1,
  // which the test checks.
  std::optional<std::uint64_t> move_context_key(const toy::Swap& m) const {
    if (!keyed) return std::nullopt;
    return toy::PermutationProblem::move_context_key(m);
  }
  // Passes the move's own operator through, so outcomes are expected under Adapter 2 and not under
  // the family key 5.
  OperatorKey move_operator_key(const toy::Swap&, OperatorKey own) const { return own; }
};

// Runs the setup and the local phase only, for a population of one state, and returns the
// candidates with the events they carry. Learning is switched off, so what a step would teach is
// read from these events and not from the model.
template <class P>
std::vector<EngineCandidate<P>> local_candidates(const P& p, const State& start) {
  auto cfg = toy::base_config();
  cfg.learning = false;
  auto run = refined_engine::engine_run_setup(p, {start}, refined_engine::engine_normalize_config(cfg), 0,
                                              refined_engine::EngineClock::now(), 777, nullptr);
  std::vector<EngineCandidate<P>> out;
  refined_engine::engine_local_phase(p, run, out);
  return out;
}

template <class P>
std::vector<MoveOutcome> move_outcomes(const std::vector<EngineCandidate<P>>& cands) {
  std::vector<MoveOutcome> out;
  for (const auto& c : cands)
    for (const auto& e : c.events)
      if (const auto* m = std::get_if<MoveOutcome>(&e)) out.push_back(*m);
  return out;
}

// Six rows cross the three results of a move with having a key or not. The swap takes the reversed
// state from 15 inversions to 14, the sorted one from 0 to 1, and the flat problem stays at 7.
TEST(StepLearning, AppliedMovesTeachThreeWaysWithOrWithoutAKey) {
  struct Row {
    const char* name;
    State start;
    bool flat, keyed;
    // Expected outcome under the policy, then by default (absent: no move outcome at all).
    bool positive, neutral;
    // No value means that no outcome is expected at all, which differs from an expected failure.
    std::optional<bool> default_positive;
  };
  const Row rows[] = {
      {"better", toy::reversed(6), false, true, true, false, true},
      {"worse", sorted_state(6), false, true, false, false, false},
      {"equal", toy::reversed(6), true, true, false, true, false},  // by default an equal move fails
      {"better, keyless", toy::reversed(6), false, false, true, false, std::nullopt},
      {"worse, keyless", sorted_state(6), false, false, false, false, std::nullopt},
      {"equal, keyless", toy::reversed(6), true, false, false, true, std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SwapSteps<true> graded;
    SwapSteps<false> plain;
    graded.flat = plain.flat = r.flat;
    graded.keyed = plain.keyed = r.keyed;
    const auto a = local_candidates(graded, r.start);
    const auto b = local_candidates(plain, r.start);
    ASSERT_FALSE(a.empty());
    // The policy changes what is taught, not what the steps produce, so both variants must yield
    // equally many candidates.
    ASSERT_EQ(a.size(), b.size());
    // One outcome per step: the step's first applied move.
    const auto ga = move_outcomes(a);
    // Applying the same swap again would undo it and turn the result round, so only the first move
    // has the direction given in the row.
    ASSERT_EQ(ga.size(), a.size());
    for (const MoveOutcome& m : ga) {
      EXPECT_EQ(m.keyed, r.keyed);
      // The key is meaningful only when the outcome says it has one, so it is not checked for
      // keyless moves.
      if (r.keyed) EXPECT_EQ(m.move_key, 1u);  // positions 0 and 1
      EXPECT_EQ(m.op, adapter_key(2));
      EXPECT_EQ(m.positive, r.positive);
      EXPECT_EQ(m.neutral, r.neutral);
    }
    const auto gb = move_outcomes(b);
    // By default a keyless move teaches nothing. The loop below is then empty, which is what makes
    // reading default_positive inside it valid.
    ASSERT_EQ(gb.size(), r.default_positive ? b.size() : 0u);
    for (const MoveOutcome& m : gb) {
      EXPECT_TRUE(m.keyed);
      // Without grading the neutral mark is not used, and an equal move shows up as a plain
      // failure.
      EXPECT_FALSE(m.neutral);
      EXPECT_EQ(m.positive, *r.default_positive);
    }
  }
}

// Steps whose moves never apply, so every step kicks; `named` kicks say where they started.
template <bool Sourced>
struct KickedSteps : toy::PermutationProblem {
  static constexpr refined_engine::EnginePolicies policies{.pending_keys_sourced = Sourced};
  bool named = false;
  void local_family_keys(std::vector<OperatorKey>& out) const { out.push_back(adapter_key(5)); }
  // Leaves the list of moves empty, so the step has nothing to apply and falls back to the kick.
  void neighbourhood_step(const State&, OperatorKey, const toy::Swap*,
                          std::vector<refined_engine::ScoredMove<toy::Swap>>&,
                          const refined_engine::StepRecord&) const {}
  refined_engine::PerturbOutcome perturb(State& s, std::uint64_t strength, refined_engine::Xorshift64Star& rng) const {
    auto out = toy::PermutationProblem::perturb(s, strength, rng);
    // The source is named only for a kick that succeeded, and on top of what the base returned, so
    // the kick's own keys stay as they were.
    if (named && out.succeeded) {
      // State and geometry get different values, so a mix-up of the two fields would show.
      out.source_state = 0x5151;
      out.source_geometry = 0x6262;
    }
    return out;
  }
};

// The four rows cross the policy with a problem that names a source or does not. The policy
// decides first: without it a named source is ignored. With it the problem's source wins, and the
// entry the step started from fills in when none is named.
TEST(StepLearning, KickKeysNameTheStateTheyStartedFrom) {
  struct Row {
    const char* name;
    bool sourced, named;
  };
  for (const Row& r : {Row{"default", false, false}, Row{"from the entry", true, false},
                       Row{"from the problem", true, true}, Row{"named, unread", false, true}}) {
    SCOPED_TRACE(r.name);
    // Generic, because the policy is a template argument and the two variants are different types.
    // The branch at the end turns the row's flag into the type.
    auto check = [&](const auto& p) {
      const State start = toy::reversed(6);
      const auto cands = local_candidates(p, start);
      ASSERT_FALSE(cands.empty());
      std::size_t listed = 0;
      for (const auto& c : cands) {
        // Not every candidate has to carry pending keys. The count checked after the loop makes
        // sure that the expectations were reached at least once.
        if (!c.keyed_event) continue;
        ++listed;
        EXPECT_FALSE(c.keyed_event->moves.empty());
        if (!r.sourced) {
          EXPECT_FALSE(c.keyed_event->state);
          EXPECT_FALSE(c.keyed_event->geometry);
        } else if (r.named) {
          EXPECT_EQ(c.keyed_event->state, std::optional<std::uint64_t>(0x5151));
          EXPECT_EQ(c.keyed_event->geometry, std::optional<std::uint64_t>(0x6262));
        } else {
          EXPECT_EQ(c.keyed_event->state, std::optional<std::uint64_t>(p.state_fingerprint(start)));
          EXPECT_EQ(c.keyed_event->geometry, std::optional<std::uint64_t>(c.source_geometry_id));
          // Ties the candidate's own source identity to the start state, so the line before cannot
          // pass with two equally wrong values.
          EXPECT_EQ(c.keyed_event->geometry, std::optional<std::uint64_t>(p.geometry_fingerprint(start, 2)));
        }
      }
      EXPECT_GT(listed, 0u);
    };
    if (r.sourced) {
      KickedSteps<true> p;
      p.named = r.named;
      check(p);
    } else {
      KickedSteps<false> p;
      p.named = r.named;
      check(p);
    }
  }
}

// The source a kick names ends in the model: outcome resolution remembers it with the list.
TEST(StepLearning, NamedSourceReachesTheModelThroughTheEscape) {
  auto remembered = [](const auto& p) {
    auto cfg = toy::base_config();
    // The model is under test here, so learning has to be on, unlike in the local phase helpers.
    cfg.learning = true;
    auto run = refined_engine::engine_run_setup(p, {toy::reversed(6), toy::scrambled(6, 3)},
                                                refined_engine::engine_normalize_config(cfg), 0,
                                                refined_engine::EngineClock::now(), 777, nullptr);
    refined_engine::engine_operator_phase(p, run);
    const auto& m = run.learning;
    auto in = [](const std::vector<std::uint64_t>& v) { return std::find(v.begin(), v.end(), 0x5151u) != v.end(); };
    // Whether the kick ends up rewarded or penalized depends on its result, which is not the point
    // here, so both lists are searched.
    return in(m.recent_rewarded) || in(m.recent_penalized);
  };
  KickedSteps<true> sourced;
  KickedSteps<false> plain;
  // Both problems name their source; only the policy differs, so its absence in the second model
  // is due to the policy.
  sourced.named = plain.named = true;
  EXPECT_TRUE(remembered(sourced));
  EXPECT_FALSE(remembered(plain));
}

// Steps whose every move is refused (a swap of a position with itself), so each step kicks;
// `refusals` counts the refusals the problem answered.
template <bool Uncounted>
struct RefusedSteps : toy::PermutationProblem {
  static constexpr refined_engine::EnginePolicies policies{.refused_moves_uncounted = Uncounted};
  // Mutable because apply_move is const. It counts over the whole life of the problem object,
  // setup included.
  mutable std::uint64_t refusals = 0;
  void local_family_keys(std::vector<OperatorKey>& out) const { out.push_back(adapter_key(5)); }
  void neighbourhood_step(const State&, OperatorKey, const toy::Swap*,
                          std::vector<refined_engine::ScoredMove<toy::Swap>>& out,
                          const refined_engine::StepRecord&) const {
    // Two refused moves under different operators, so that a step meets more than one refusal
    // before it kicks.
    out.push_back({toy::Swap{0, 0}, 0, adapter_key(2)});
    out.push_back({toy::Swap{1, 1}, 0, adapter_key(3)});
  }
  // Forwards to the base and only watches the answer, so the engine sees the same refusals under
  // both policies.
  bool apply_move(State& s, const toy::Swap& m) const {
    const bool applied = toy::PermutationProblem::apply_move(s, m);
    if (!applied) ++refusals;
    return applied;
  }
};

// Returns the run's stats with the three move counters reduced to what the local phase added. The
// other fields keep the run's totals and should not be read as differences.
template <class P>
refined_engine::EngineStats local_phase_stats(const P& p, std::size_t& candidates) {
  auto cfg = toy::base_config();
  cfg.learning = false;
  auto run = refined_engine::engine_run_setup(p, {toy::reversed(6)}, refined_engine::engine_normalize_config(cfg), 0,
                                              refined_engine::EngineClock::now(), 777, nullptr);
  // Taken after the setup, so moves counted there are left out of the result.
  const refined_engine::EngineStats before = run.stats;
  std::vector<EngineCandidate<P>> out;
  refined_engine::engine_local_phase(p, run, out);
  candidates = out.size();
  refined_engine::EngineStats d = run.stats;
  d.moves_applied -= before.moves_applied;
  d.moves_unchanged -= before.moves_unchanged;
  d.moves_unchanged_total -= before.moves_unchanged_total;
  return d;
}

// A refused move is skipped: under the policy only the kicks reach the move counters, by default
// each refusal also counts as an unchanged move.
TEST(StepLearning, RefusedMovesCountOnlyByDefault) {
  RefusedSteps<true> quiet;
  RefusedSteps<false> counted;
  std::size_t nq = 0, nc = 0;
  const auto q = local_phase_stats(quiet, nq);
  const auto c = local_phase_stats(counted, nc);
  ASSERT_GT(nq, 0u);
  ASSERT_EQ(nq, nc);
  ASSERT_GT(quiet.refusals, 0u);
  // Equal refusals and equal candidate counts show that both runs took the same path. Without
  // that, the sums below would compare different work.
  ASSERT_EQ(quiet.refusals, counted.refusals);
  // Same seed, same kicks: the runs differ by the refusals alone.
  EXPECT_EQ(q.moves_applied, c.moves_applied);
  EXPECT_GT(q.moves_applied, 0u);
  // The counters cover the local phase and the refusals cover the whole object, so this equality
  // also depends on the setup refusing no move.
  EXPECT_EQ(c.moves_unchanged, q.moves_unchanged + counted.refusals);
  EXPECT_EQ(c.moves_unchanged_total, q.moves_unchanged_total + counted.refusals);
  // With refusals uncounted the total of unchanged moves is zero, so the kicks themselves changed
  // the state they started from.
  EXPECT_EQ(q.moves_unchanged_total, 0u);
}

// Differs from the toy problem in two points: whether an escape counts as an iteration, and a
// repair that can be made to fail.
template <bool Counted>
struct Escapes : toy::PermutationProblem {
  static constexpr refined_engine::EnginePolicies policies{.escapes_count_iterations = Counted};
  bool repair_fails = false;
  bool repair(const State& s, const refined_engine::RepairRequest<toy::Eval>& rq,
              std::vector<EngineCandidate<Escapes>>& out) const {
    // Fails before adding anything to the list, so the produced count has to stay at 0.
    if (repair_fails) return false;
    std::vector<EngineCandidate<toy::PermutationProblem>> made;
    const bool ok = toy::PermutationProblem::repair(s, rq, made);
    for (auto& c : made) {
      // The base fills candidates of its own type, which cannot be stored in this list. Only the
      // state is moved into a new candidate; the other fields keep their defaults.
      EngineCandidate<Escapes> e{};
      e.state = std::move(c.state);
      out.push_back(std::move(e));
    }
    return ok;
  }
};

TEST(StepLearning, EscapeCountsAsAnIterationAndCountsItsRepairs) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "repair fails" : "repair succeeds");
    // The problem is taken by value, so each call can set repair_fails on its own copy, and the
    // copy lives as long as the run that uses it.
    auto escape = [&](auto p) {
      p.repair_fails = fails;
      auto cfg = toy::base_config();
      auto run = refined_engine::engine_run_setup(p, {toy::reversed(6), toy::scrambled(6, 3)},
                                                  refined_engine::engine_normalize_config(cfg), 0,
                                                  refined_engine::EngineClock::now(), 777, nullptr);
      // Read after the setup, so the returned difference is what the operator phase added.
      const std::uint64_t before = run.stats.iterations;
      refined_engine::engine_operator_phase(p, run);
      EXPECT_EQ(run.stats.operator_phases, 1u);
      // The repair counters agree with what the operator statistics booked for Local and Exact.
      const auto& kinds = run.budget.stats.by_kind;
      std::uint64_t applied = 0, failed = 0, produced = 0;
      refined_engine::u128 took = 0;
      for (const auto family : {OperatorFamilyTag::Local, OperatorFamilyTag::Exact}) {
        const auto it = kinds.find(OperatorKey::of(family, refined_engine::kEngineListId));
        // A family that was not used has no record, which counts as zero and is no error.
        if (it == kinds.end()) continue;
        applied += it->second.applications;
        failed += it->second.failures;
        produced += it->second.produced;
        took += it->second.elapsed_ns;
      }
      // Without at least one repair the comparisons below could pass as 0 equals 0.
      EXPECT_GT(applied, 0u);
      // Failures are part of the applications: with failing repairs both numbers are equal, and
      // the successes come to 0.
      EXPECT_EQ(run.stats.repair_step_successes, applied - failed);
      EXPECT_EQ(run.stats.repair_step_candidates, produced);
      // Compared inside EXPECT_TRUE, so the check does not depend on how the test library prints a
      // 128-bit number.
      EXPECT_TRUE(run.stats.repair_step_nanos == took);
      if (fails) {
        EXPECT_EQ(failed, applied);
        EXPECT_EQ(run.stats.repair_step_candidates, 0u);
      } else {
        EXPECT_GT(run.stats.repair_step_candidates, 0u);
      }
      return run.stats.iterations - before;
    };
    EXPECT_EQ(escape(Escapes<false>{}), 0u);
    EXPECT_EQ(escape(Escapes<true>{}), 1u);
  }
}

// The stage-3 batch takes the next level's limit; a level byte of 255 wraps to level 0, limit 0.
// The local phase's batch takes the level's own limit, the fourth above level 4.
TEST(StepLearning, BatchLimitForEveryLevelByte) {
  const toy::PermutationProblem p;
  auto cfg = toy::base_config();
  cfg.band_admission = true;
  auto run = toy::make_run(p, cfg, {toy::reversed(6)});
  // This has to run before the quartiles are filled in below. Band admission is on, yet there is
  // no limit while they are not valid.
  EXPECT_FALSE(refined_engine::engine_band_value(run, true));  // no quartiles yet
  auto& h = run.budget.history;
  h.quartiles_valid = true;
  // Four different values, so a result tells which quartile it came from.
  h.q25 = 10;
  h.q50 = 20;
  h.q75 = 30;
  h.q90 = 40;
  struct Row {
    std::uint8_t level;
    std::uint64_t escape, local;
  };
  // At level 3 the escape looks up level 4 and gets 40; at 4 and 5 it stays there. At 255 adding
  // one wraps the byte to 0, so the escape gets 0 while the local phase still gets 40.
  for (const Row& r : {Row{0, 10, 0}, Row{1, 20, 10}, Row{2, 30, 20}, Row{3, 40, 30}, Row{4, 40, 40},
                       Row{5, 40, 40}, Row{255, 0, 40}}) {
    // A byte would be printed as a character, hence the cast.
    SCOPED_TRACE(static_cast<int>(r.level));
    run.budget.admission.level = r.level;
    // A limit of 0 is a value and not the same as no limit, so the expected number is wrapped in
    // an optional.
    EXPECT_EQ(refined_engine::engine_band_value(run, true), std::optional<std::uint64_t>(r.escape));
    EXPECT_EQ(refined_engine::engine_band_value(run, false), std::optional<std::uint64_t>(r.local));
  }
}

}  // namespace step_learning
