// File: refined_engine/tests/driver/toy_problem.hpp
//
// A small problem for the engine: a permutation of 0..n-1, judged by its inversions (fewer is
// better; 0 is sorted). It implements every hook so that each engine phase has work to do, and
// counts its evaluations atomically, since runs and batch workers call it concurrently.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/fnv1a.hpp"
#include "refined_engine/engine.hpp"

namespace toy {

using refined_engine::EngineCandidate;
using refined_engine::EngineEntry;
using refined_engine::OperatorKey;
using refined_engine::ScoredMove;

struct Eval {
  std::uint64_t inversions = 0;
  friend bool operator==(const Eval&, const Eval&) = default;
};

struct Swap {
  std::uint32_t i = 0;
  std::uint32_t j = 0;
};

// refined_engine test problem: permutations ordered by their inversion count.
struct PermutationProblem {
  using State = std::vector<std::uint16_t>;
  using Evaluation = Eval;
  using Move = Swap;
  using EdgeMove = Swap;
  // Every engine default; a variant that changes a switch declares its own record.
  static constexpr refined_engine::EnginePolicies policies{};

  std::size_t n = 8;
  bool stop_at_target_switch = false;
  std::uint64_t target_inversions = 0;
  bool throw_in_batches = false;  // makes improve_state fail inside candidate batches
  std::shared_ptr<platform::CancelFlag> raise_flag;  // set by the improvement numbered raise_after
  std::uint64_t raise_after = 0;
  mutable std::atomic<std::uint64_t> improvements{0};
  std::uint64_t overspend = 0;  // evaluations an improvement reports beyond what it spent
  const std::map<State, std::vector<std::int64_t>>* descriptors = nullptr;  // fixed descriptors
  const std::map<State, std::vector<std::uint64_t>>* keys = nullptr;       // fixed element keys
  mutable std::atomic<std::uint64_t> evaluations{0};
  mutable std::atomic<std::uint64_t> target_checks{0};
  mutable std::atomic<std::uint64_t> incumbent{~std::uint64_t{0}};

  static std::uint64_t fnv(const State& s, std::size_t len) {
    std::uint64_t h = platform::kFnv1aOffset;
    for (std::size_t i = 0; i < len && i < s.size(); ++i) h = platform::fnv1a_fold_word(h, s[i]);
    return h;
  }
  static std::uint64_t count_inversions(const State& s) {
    std::uint64_t c = 0;
    for (std::size_t a = 0; a < s.size(); ++a)
      for (std::size_t b = a + 1; b < s.size(); ++b) c += s[a] > s[b] ? 1 : 0;
    return c;
  }

  Eval evaluate(const State& s) const {
    evaluations.fetch_add(1, std::memory_order_relaxed);
    Eval e{count_inversions(s)};
    std::uint64_t cur = incumbent.load(std::memory_order_relaxed);
    while (e.inversions < cur && !incumbent.compare_exchange_weak(cur, e.inversions)) {
    }
    return e;
  }
  bool evaluation_order(const Eval& a, const Eval& b) const { return a.inversions < b.inversions; }
  std::optional<std::int64_t> band_delta(const Eval& a, const Eval& b) const {
    return static_cast<std::int64_t>(b.inversions) - static_cast<std::int64_t>(a.inversions);
  }
  std::uint64_t state_fingerprint(const State& s) const { return fnv(s, s.size()); }
  // The layout identity folds the first k "sheets" of four positions.
  std::uint64_t geometry_fingerprint(const State& s, std::uint64_t k) const {
    return fnv(s, static_cast<std::size_t>(std::max<std::uint64_t>(k, 1)) * 4) ^ 0x5bd1e995ULL;
  }
  std::uint64_t instance_fingerprint() const { return 0x84222325CBF29CE4ULL ^ n; }
  bool stop_at_target() const { return stop_at_target_switch; }
  void count_target_check() const { target_checks.fetch_add(1, std::memory_order_relaxed); }
  bool target_reached() const {
    return stop_at_target_switch && incumbent.load(std::memory_order_relaxed) <= target_inversions;
  }

  // Greedy adjacent swaps, one evaluation each, within the call's budget.
  refined_engine::ImproveOutcome<State> improve_state(const State& s,
                                                      const refined_engine::ImproveLimits& lim,
                                                      const refined_engine::ImproveContext& ctx) const {
    refined_engine::ImproveOutcome<State> out{s};
    if (ctx.phase == 0) return out;
    if (raise_flag && improvements.fetch_add(1) + 1 == raise_after) raise_flag->store(true);
    if (throw_in_batches && ctx.phase >= 1 && ctx.phase <= 3) throw std::runtime_error("toy hook failed");
    std::uint64_t spent = 0;
    bool changed = true;
    while (changed && spent < lim.budget) {
      changed = false;
      for (std::size_t i = 0; i + 1 < out.state.size() && spent < lim.budget; ++i) {
        ++spent;
        if (out.state[i] > out.state[i + 1]) {
          std::swap(out.state[i], out.state[i + 1]);
          changed = true;
          ++out.accepted_improvements;
        }
      }
    }
    out.evaluations = spent + overspend;
    out.rejected_candidates = 1;
    return out;
  }
  void element_keys(const State& s, std::vector<std::uint64_t>& out) const {
    if (keys != nullptr) {
      if (auto it = keys->find(s); it != keys->end()) out = it->second;
      return;
    }
    for (std::size_t i = 0; i < s.size(); ++i)
      if (s[i] == i) out.push_back((std::uint64_t{i} << 16) | s[i]);
  }
  void elite_descriptor(const State& s, std::vector<std::int64_t>& out) const {
    if (descriptors != nullptr) {
      if (auto it = descriptors->find(s); it != descriptors->end()) out = it->second;
      return;
    }
    out.push_back(static_cast<std::int64_t>(count_inversions(s)));
    out.push_back(s.empty() ? 0 : s[0]);
    std::int64_t fixed = 0;
    for (std::size_t i = 0; i < s.size(); ++i) fixed += s[i] == i ? 1 : 0;
    out.push_back(fixed);
  }
  std::pair<std::int64_t, std::uint64_t> selection_measures(const Eval& e) const {
    return {0, static_cast<std::uint64_t>(n * n) - e.inversions};
  }
  void edge_candidates(const State& s, std::vector<ScoredMove<Swap>>& out) const {
    for (std::uint32_t i = 0; i + 1 < s.size(); ++i)
      if (s[i] > s[i + 1]) out.push_back({Swap{i, i + 1}, 1, refined_engine::kGuidedKey});
  }
  void neighbourhood_step(const State& s, OperatorKey, const Swap* edge,
                          std::vector<ScoredMove<Swap>>& out,
                          const refined_engine::StepRecord& rec) const {
    if (edge != nullptr) out.push_back({*edge, 10, refined_engine::kGuidedKey});
    const std::size_t m = s.size();
    if (m < 2) return;
    // A few swaps chosen from the step's draw, scored by their inversion gain.
    std::uint64_t x = rec.draw | 1;
    for (int k = 0; k < 4; ++k) {
      x = refined_engine::Xorshift64Star::step(x);
      const auto i = static_cast<std::uint32_t>(x % m);
      const auto j = static_cast<std::uint32_t>((x >> 20) % m);
      if (i == j) continue;
      const auto a = std::min(i, j), b = std::max(i, j);
      out.push_back({Swap{a, b}, s[a] > s[b] ? 5 : -5, refined_engine::kLocalKey});
    }
  }
  bool apply_move(State& s, const Swap& m) const {
    if (m.i == m.j || m.i >= s.size() || m.j >= s.size()) return false;
    std::swap(s[m.i], s[m.j]);
    return true;
  }
  std::uint64_t edge_hint_key(const Swap& m) const { return (std::uint64_t{m.i} << 16) | m.j; }
  std::optional<std::uint64_t> move_context_key(const Swap& m) const {
    if (m.i == m.j) return std::nullopt;
    return (std::uint64_t{m.i} << 32) | m.j;
  }
  refined_engine::PerturbOutcome perturb(State& s, std::uint64_t strength,
                                         refined_engine::Xorshift64Star& rng) const {
    refined_engine::PerturbOutcome out;
    if (s.size() < 2) return out;
    std::vector<refined_engine::ListedMove> moves;
    for (std::uint64_t k = 0; k < strength; ++k) {
      const std::uint64_t d = rng.next();
      const auto i = static_cast<std::size_t>(d % s.size());
      const auto j = static_cast<std::size_t>((d >> 32) % s.size());
      if (i == j) {
        ++out.unchanged;
        continue;
      }
      std::swap(s[i], s[j]);
      ++out.applied;
      moves.push_back(refined_engine::ListedMove{i, j, std::nullopt, refined_engine::kKickKey});
    }
    out.succeeded = out.applied > 0;
    if (!moves.empty()) out.moves = std::move(moves);
    return out;
  }
  // Repair: moves the first misplaced value to its place, `count` times on successive copies.
  bool repair(const State& s, const refined_engine::RepairRequest<Eval>& rq,
              std::vector<EngineCandidate<PermutationProblem>>& out) const {
    State w = s;
    std::uint64_t made = 0;
    for (std::uint64_t k = 0; k < rq.count; ++k) {
      std::size_t pos = 0;
      while (pos < w.size() && w[pos] == pos) ++pos;
      if (pos == w.size()) break;
      auto target = std::find(w.begin() + static_cast<std::ptrdiff_t>(pos), w.end(),
                              static_cast<std::uint16_t>(pos));
      std::iter_swap(w.begin() + static_cast<std::ptrdiff_t>(pos), target);
      EngineCandidate<PermutationProblem> c{};
      c.state = w;
      out.push_back(std::move(c));
      ++made;
    }
    return made > 0;
  }
  // Geometry step: the state's first half with the rest in the partner's order.
  bool geometry_step(const State& s, const EngineEntry<PermutationProblem>& partner,
                     const refined_engine::OperatorRequest<Eval>& rq,
                     std::vector<EngineCandidate<PermutationProblem>>& out) const {
    if (rq.count == 0) return false;
    for (std::uint64_t k = 0; k < rq.count; ++k) {
      const std::size_t cut = (s.size() / 2 + k) % (s.size() + 1);
      State c(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(cut));
      for (auto v : partner.state)
        if (std::find(c.begin(), c.end(), v) == c.end()) c.push_back(v);
      EngineCandidate<PermutationProblem> cand{};
      cand.state = std::move(c);
      out.push_back(std::move(cand));
    }
    return true;
  }
  // Geometry repack: takes one value to the partner's position of it; count 0 probes.
  bool geometry_repack(const State& s, const EngineEntry<PermutationProblem>& partner,
                       const refined_engine::OperatorRequest<Eval>& rq,
                       std::vector<EngineCandidate<PermutationProblem>>& out) const {
    if (partner.state == s) return false;
    for (std::uint64_t k = 0; k < rq.count && k < s.size(); ++k) {
      State c = s;
      const auto v = partner.state[k];
      auto it = std::find(c.begin(), c.end(), v);
      std::iter_swap(it, c.begin() + static_cast<std::ptrdiff_t>(k));
      EngineCandidate<PermutationProblem> cand{};
      cand.state = std::move(c);
      out.push_back(std::move(cand));
    }
    return true;
  }
  std::optional<std::uint64_t> learning_distance(const State& a, const State& b) const {
    std::uint64_t d = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) d += a[i] != b[i] ? 1 : 0;
    return d;
  }
};

static_assert(refined_engine::RefinedProblem<PermutationProblem>);

// A reversed permutation of n (the worst start) and a scrambled one from a seed.
inline PermutationProblem::State reversed(std::size_t n) {
  PermutationProblem::State s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<std::uint16_t>(n - 1 - i);
  return s;
}
// The permutation [k, 0, 1, ...] of n values: exactly k inversions (k < n).
inline PermutationProblem::State with_inversions(std::size_t n, std::size_t k) {
  PermutationProblem::State s;
  s.push_back(static_cast<std::uint16_t>(k));
  for (std::size_t v = 0; v < n; ++v)
    if (v != k) s.push_back(static_cast<std::uint16_t>(v));
  return s;
}
inline PermutationProblem::State scrambled(std::size_t n, std::uint64_t seed) {
  PermutationProblem::State s(n);
  std::iota(s.begin(), s.end(), std::uint16_t{0});
  refined_engine::Xorshift64Star r(seed);
  for (std::size_t i = n; i > 1; --i) std::swap(s[i - 1], s[r.next() % i]);
  return s;
}

// A configuration that exercises every phase quickly.
inline refined_engine::EngineConfig base_config() {
  refined_engine::EngineConfig c;
  c.run_count = 1;
  c.iterations_per_run = 20;
  c.population_size = 4;
  c.diversity_slots = 1;
  c.iteration_budget = 3;
  c.moves_per_step = 2;
  c.key_depth = 2;
  c.first_batch_size = 4;
  c.later_batch_size = 8;
  c.stagnation_limit = 2;
  c.escape_level_cap = 2;
  c.escapes_per_restart = 2;
  c.restart_moves = 2;
  c.round_iterations = 4;
  c.basin_capacity = 64;
  c.learning_capacity = 256;
  c.operator_stats_capacity = 64;
  c.elite_capacity = 8;
  c.random_pairing = 2;
  c.exact_budget_unit = 1;
  c.seed = 12345;
  return c;
}

// A run set up on the given states with the normalised configuration (of the toy problem or of
// a variant of it with policies of its own).
template <class P>
refined_engine::EngineRun<P> make_run(const P& p, const refined_engine::EngineConfig& cfg,
                                      const std::vector<PermutationProblem::State>& states) {
  return refined_engine::engine_run_setup(p, states, refined_engine::engine_normalize_config(cfg), 0,
                                          refined_engine::EngineClock::now(), 777, nullptr);
}

// A proposal candidate made from a state, with a local-phase origin whose parent is `parent`.
template <class P>
EngineCandidate<P> candidate(const P& p, PermutationProblem::State s, std::optional<std::uint64_t> parent = {}) {
  EngineCandidate<P> c{};
  c.source_state_id = 1;
  if (parent) {
    refined_engine::CandidateOrigin<Eval> o;
    o.parent_evaluation = Eval{*parent};
    o.raw_evaluation = p.evaluate(s);
    o.operator_key = refined_engine::kGuidedKey;
    o.origin_code = 6;
    c.origin = o;
  }
  c.state = std::move(s);
  return c;
}

}  // namespace toy
