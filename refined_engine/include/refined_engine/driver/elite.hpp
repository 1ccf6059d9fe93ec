// File: refined_engine/driver/elite.hpp
//
// The elite archive of a run: a bounded pool of good, mutually different entries, kept in entry
// order, with coarse key vectors from the problem's elite descriptor; and the choice of an elite
// partner for the partner operators.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "refined_engine/core/identity_hash.hpp"
#include "refined_engine/driver/problem.hpp"

namespace refined_engine {

// refined_engine::EliteArchive: the elite pool of one run.
template <class P>
struct EliteArchive {
  EliteKeyBounds bounds;                 // set by the first non-empty descriptor
  std::vector<EngineEntry<P>> entries;  // entry order after every rebuild
  std::uint64_t capacity = 0;           // 0 disables the archive
  std::map<std::uint64_t, std::vector<std::uint64_t>> key_index;
  std::uint64_t distinct_keys = 0;

  static EliteArchive with_capacity(std::uint64_t c) {
    EliteArchive a;
    a.capacity = P::policies.elite_capacity_capped ? std::min<std::uint64_t>(c, 1024) : c;
    a.entries.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(a.capacity, 1024)));
    return a;
  }
};

// The problem's descriptor of an entry, as the core's key operations take it.
template <RefinedProblem P>
auto elite_describer(const P& p) {
  return [&p](const EngineEntry<P>& e, EliteDescriptor& out) { problem_elite_descriptor(p, e.state, out); };
}

template <RefinedProblem P>
void elite_register_descriptor_rect(EliteArchive<P>& a, const P& p, const EngineEntry<P>& e) {
  elite_bounds_observe(a.bounds, elite_describer(p), e);
}

template <RefinedProblem P>
std::optional<std::vector<std::uint64_t>> elite_key_vector_rect(const EliteArchive<P>& a,
                                                                const P& p,
                                                                const EngineEntry<P>& e) {
  return elite_state_key_vector(a.bounds, elite_describer(p), e);
}

template <RefinedProblem P>
std::optional<std::uint64_t> elite_state_distance_rect(const EliteArchive<P>& a, const P& p,
                                                       const EngineEntry<P>& x,
                                                       const EngineEntry<P>& y) {
  return elite_state_distance(a.bounds, elite_describer(p), x, y);
}

// Reorders, filters and cuts the entries; rebuilds the key index.
template <RefinedProblem P>
void elite_rebuild(EliteArchive<P>& a, const P& p) {
  stable_sort_elite_entries(p, a.entries);
  std::vector<EngineEntry<P>> filtered;
  filtered.reserve(a.entries.size());
  {
    IdentitySet seen;
    for (auto& e : a.entries)
      if (seen.insert(e.state_id).second) filtered.push_back(std::move(e));
  }
  const std::size_t cap = static_cast<std::size_t>(a.capacity);
  std::vector<char> taken(filtered.size(), 0);
  std::size_t count = 0;
  IdentitySet taken_ids;
  auto take = [&](std::size_t i) {
    taken[i] = 1;
    taken_ids.insert(filtered[i].state_id);
    ++count;
  };
  if (a.bounds.key_dimension) {
    const std::size_t quota = std::min(cap, std::max<std::size_t>(1, cap / 4));
    for (std::size_t i = 0; i < filtered.size() && i < quota; ++i) take(i);
    // Representatives: the first entry of every distinct key vector, already in entry order.
    std::set<std::vector<std::uint64_t>> keys_seen;
    std::vector<std::size_t> reps;
    // Under `elite_representatives_after_core` a key's representative is its best entry after
    // the core, so a key the core already holds can still bring a second entry.
    const std::size_t reps_from = P::policies.elite_representatives_after_core ? std::min(quota, filtered.size()) : 0;
    for (std::size_t i = reps_from; i < filtered.size(); ++i) {
      auto k = elite_key_vector_rect(a, p, filtered[i]);
      if (!k) continue;
      if (keys_seen.insert(*k).second) reps.push_back(i);
    }
    for (std::size_t i : reps) {
      if (count >= cap) break;
      if (taken_ids.contains(filtered[i].state_id)) continue;
      take(i);
    }
    for (std::size_t i = 0; i < filtered.size() && count < cap; ++i) {
      if (taken_ids.contains(filtered[i].state_id)) continue;
      take(i);
    }
  } else {
    IdentitySet geometries;
    for (std::size_t i = 0; i < filtered.size() && count < cap; ++i) {
      if (!geometries.insert(filtered[i].geometry_id).second) continue;
      take(i);
    }
    for (std::size_t i = 0; i < filtered.size() && count < cap; ++i) {
      if (taken[i]) continue;
      take(i);
    }
  }
  a.entries.clear();
  for (std::size_t i = 0; i < filtered.size(); ++i)
    if (taken[i]) a.entries.push_back(std::move(filtered[i]));
  // Indices were visited in entry order, so the kept list is already in entry order.
  a.key_index.clear();
  a.distinct_keys = 0;
  if (a.bounds.key_dimension) {
    std::set<std::vector<std::uint64_t>> distinct;
    for (const auto& e : a.entries) {
      if (auto k = elite_key_vector_rect(a, p, e)) {
        distinct.insert(*k);
        a.key_index[e.state_id] = std::move(*k);
      }
    }
    a.distinct_keys = distinct.size();
  }
}

template <RefinedProblem P>
void elite_insert_one(EliteArchive<P>& a, const P& p, EngineEntry<P> e) {
  if (a.capacity == 0) return;
  elite_register_descriptor_rect(a, p, e);
  a.entries.push_back(std::move(e));
  elite_rebuild(a, p);
}

template <RefinedProblem P>
void elite_insert_many(EliteArchive<P>& a, const P& p, const std::vector<EngineEntry<P>>& es) {
  if (a.capacity == 0) return;
  for (const auto& e : es) {
    elite_register_descriptor_rect(a, p, e);
    a.entries.push_back(e);
  }
  elite_rebuild(a, p);
}

// References to the entries: one per distinct key vector first, then the rest, in order.
template <RefinedProblem P>
std::vector<const EngineEntry<P>*> elite_diversity_order(const EliteArchive<P>& a, const P& p) {
  std::vector<const EngineEntry<P>*> out;
  out.reserve(a.entries.size());
  if (!a.bounds.key_dimension) {
    for (const auto& e : a.entries) out.push_back(&e);
    return out;
  }
  std::set<std::vector<std::uint64_t>> seen;
  std::vector<char> used(a.entries.size(), 0);
  for (std::size_t i = 0; i < a.entries.size(); ++i) {
    auto k = elite_key_vector_rect(a, p, a.entries[i]);
    if (k && seen.insert(*k).second) {
      out.push_back(&a.entries[i]);
      used[i] = 1;
    }
  }
  for (std::size_t i = 0; i < a.entries.size(); ++i)
    if (!used[i]) out.push_back(&a.entries[i]);
  return out;
}

template <class P>
std::uint64_t elite_count_distinct_geometries(const std::vector<EngineEntry<P>>& es) {
  std::set<std::uint64_t> g;
  for (const auto& e : es) g.insert(e.geometry_id);
  return g.size();
}

// Chooses among the candidates by largest distance, then pair score, from a rotating start.
template <RefinedProblem P>
const EngineEntry<P>* engine_score_elite_partner(const EliteArchive<P>& a, const P& p,
                                                 const EngineEntry<P>& current, std::uint64_t draw,
                                                 std::vector<const EngineEntry<P>*> cands,
                                                 const OperatorBudget& budget) {
  const std::size_t n = cands.size();
  if (n == 0) return nullptr;
  auto values = [&](const EngineEntry<P>* c) {
    const std::uint64_t d = elite_state_distance_rect(a, p, current, *c).value_or(0);
    std::int64_t score = 16;
    auto it = budget.stats.pairs.find(PairKey{current.geometry_id, c->geometry_id});
    if (it != budget.stats.pairs.end()) score = operator_budget_pair_score(it->second);
    return std::pair{d, score};
  };
  const std::size_t start = static_cast<std::size_t>(draw % n);
  const EngineEntry<P>* best = cands[start];
  auto [bd, bs] = values(best);
  for (std::size_t i = 1; i < n; ++i) {
    const EngineEntry<P>* c = cands[(start + i) % n];
    auto [d, s] = values(c);
    if (d > bd || (d == bd && s > bs)) {
      best = c;
      bd = d;
      bs = s;
    }
  }
  return best;
}

// Filters the elite entries that are not the current solution and scores them.
template <RefinedProblem P>
const EngineEntry<P>* engine_pick_elite_partner(const EliteArchive<P>& a, const P& p,
                                                const EngineEntry<P>& current, std::uint64_t draw,
                                                const OperatorBudget& budget) {
  std::vector<const EngineEntry<P>*> cands;
  for (const auto& e : a.entries)
    if (e.state_id != current.state_id && e.geometry_id != current.geometry_id)
      cands.push_back(&e);
  if (cands.empty())
    for (const auto& e : a.entries)
      if (e.state_id != current.state_id) cands.push_back(&e);
  return engine_score_elite_partner(a, p, current, draw, std::move(cands), budget);
}

}  // namespace refined_engine
