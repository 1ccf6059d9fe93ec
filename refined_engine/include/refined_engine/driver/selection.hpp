// File: refined_engine/driver/selection.hpp
//
// Candidate selection: from a list of evaluated candidates keep at most k, dropping repeated
// states and dominated ones, and fill the places from five rankings with fixed quotas; plus the
// run's tabu set (admission test and seeding).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/saturating.hpp"
#include "refined_engine/core/identity_hash.hpp"
#include "refined_engine/driver/candidate.hpp"
#include "refined_engine/driver/support.hpp"

namespace refined_engine {

// refined_engine::TabuSet: state identities a run has seen, with their first-entry order.
struct TabuSet {
  IdentitySet set;
  std::deque<std::uint64_t> order;

  // Inserts an identity; true when it was new (then it is also queued).
  bool insert(std::uint64_t id) {
    if (!set.insert(id).second) return false;
    order.push_back(id);
    return true;
  }
  bool contains(std::uint64_t id) const { return set.contains(id); }
};

// Remembers the best identity and the new population's identities, evicting the oldest.
template <class P>
void engine_seed_tabu_set(TabuSet& tabu, std::uint64_t capacity, std::uint64_t best_id,
                          const std::vector<EngineEntry<P>>& population) {
  tabu.insert(best_id);
  for (const auto& e : population) tabu.insert(e.state_id);
  while (tabu.set.size() > capacity && !tabu.order.empty()) {
    tabu.set.erase(tabu.order.front());
    tabu.order.pop_front();
  }
}

// refined_engine::SelectionItem: the working record of one candidate in a selection.
template <class P>
struct SelectionItem {
  EngineCandidate<P> candidate;
  EngineEntry<P> entry;
  std::int64_t zero = 0;  // the first of the problem's commit measures (0 by default)
  std::int64_t length_measure = 0;
  std::int64_t negative_area = 0;
  std::uint64_t area_measure = 0;
  std::uint64_t group = 0;  // dominance group beside the geometry identity
  std::int64_t score = 0;
  std::int64_t visit_count = 0;
  std::uint64_t recent_priority = 0;
  bool new_basin = true;
  bool seen = false;
  bool rank_last = false;
};

// Learned score of a candidate: recent priority less the basin visits, plus 28 outside the basin.
// Saturates, since a priority past the signed range or a huge visit count must not wrap the rank.
constexpr std::int64_t selection_learned_score(std::uint64_t recent_priority, std::int64_t visit_count,
                                               bool in_basin) {
  constexpr auto top = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const auto priority = static_cast<std::int64_t>(recent_priority > top ? top : recent_priority);
  return platform::sat_add(platform::sat_sub(priority, visit_count), std::int64_t{in_basin ? 0 : 28});
}

// The same with the recent priority as the signed value the learning model gives (a state it
// penalised recently has a negative priority and so scores lower).
constexpr std::int64_t selection_learned_score_signed(std::int64_t recent_priority, std::int64_t visit_count,
                                                      bool in_basin) {
  return platform::sat_add(platform::sat_sub(recent_priority, visit_count), std::int64_t{in_basin ? 0 : 28});
}

// Selection order (base order of the rankings): three-way, less when x comes first.
template <RefinedProblem P>
std::weak_ordering cmp_rect_entries_then_flags(const P& p, const SelectionItem<P>& x,
                                               const SelectionItem<P>& y) {
  if (auto c = compare_rect_engine_candidates(p, x.entry.evaluation, y.entry.evaluation); c != 0)
    return c;
  if (x.seen != y.seen) return x.seen ? std::weak_ordering::greater : std::weak_ordering::less;
  if (x.zero != y.zero) return x.zero <=> y.zero;
  if (x.length_measure != y.length_measure) return y.length_measure <=> x.length_measure;
  if (x.negative_area != y.negative_area) return x.negative_area <=> y.negative_area;
  if (x.new_basin != y.new_basin)
    return x.new_basin ? std::weak_ordering::less : std::weak_ordering::greater;
  if (x.score != y.score) return y.score <=> x.score;
  if (x.visit_count != y.visit_count) return x.visit_count <=> y.visit_count;
  if (x.recent_priority != y.recent_priority)
    return static_cast<std::int64_t>(y.recent_priority) <=>
           static_cast<std::int64_t>(x.recent_priority);
  if (x.entry.origin != y.entry.origin) return x.entry.origin <=> y.entry.origin;
  if (x.entry.geometry_id != y.entry.geometry_id) return x.entry.geometry_id <=> y.entry.geometry_id;
  return x.entry.state_id <=> y.entry.state_id;
}

// The indices 0..n-1 sorted stably by a three-way comparator on the items they refer to.
template <class Cmp>
std::vector<std::size_t> engine_sort_selection_indices(Cmp cmp, std::size_t n) {
  std::vector<std::size_t> idx(n);
  for (std::size_t i = 0; i < n; ++i) idx[i] = i;
  std::stable_sort(idx.begin(), idx.end(),
                   [&](std::size_t a, std::size_t b) { return cmp(a, b) < 0; });
  return idx;
}

// Quotas of the five rankings for k places.
inline std::array<std::uint64_t, 5> engine_selection_quotas(std::uint64_t k) {
  std::array<std::uint64_t, 5> q{};
  if (k == 0) return q;
  if (k == 1) q = {1, 0, 0, 0, 0};
  else if (k == 2) q = {1, 0, 0, 1, 0};
  else if (k == 3) q = {1, 1, 0, 1, 0};
  else if (k == 4) q = {1, 1, 1, 1, 0};
  else q = {1, 1, 1, 1, 1};
  std::uint64_t rest = k - (q[0] + q[1] + q[2] + q[3] + q[4]);
  static constexpr std::array<int, 7> cycle{0, 0, 1, 2, 0, 3, 4};
  // Whole cycles at once, then the partial one, so a huge k costs nothing.
  const std::uint64_t whole = rest / cycle.size();
  q[0] += 3 * whole;
  q[1] += whole;
  q[2] += whole;
  q[3] += whole;
  q[4] += whole;
  for (std::uint64_t i = 0; i < rest % cycle.size(); ++i) ++q[static_cast<std::size_t>(cycle[i])];
  return q;
}

// refined_engine::CommitMoveLimit: the commit's limit on candidates that carry a move record
// (`guidance`): at most ceil(k × share / 1,000,000) of k places, a share of 0 counted as 1;
// a share of 1,000,000 or more, or a switch that is off, sets no limit.
struct CommitMoveLimit {
  bool on = false;
  std::uint32_t share = 1'000'000;
};

// The move limit for k places, absent when there is none.
inline std::optional<std::uint64_t> engine_commit_move_limit(CommitMoveLimit l, std::uint64_t k) {
  if (!l.on || k == 0) return std::nullopt;
  const std::uint64_t share = l.share == 0 ? 1 : l.share;
  if (share >= 1'000'000) return std::nullopt;
  const unsigned __int128 q = (static_cast<unsigned __int128>(k) * share + 999'999) / 1'000'000;
  return std::clamp<std::uint64_t>(static_cast<std::uint64_t>(q), 1, k);
}

// Admission test of one item into a selection. `moved` counts the picked items that carry a
// move record; with a limit, such an item is refused once the count has reached it.
template <class P>
bool engine_candidate_tabu_check(const std::vector<SelectionItem<P>>& items, std::size_t index,
                                 bool require_new_basin, bool check_geometry, bool reject_seen,
                                 std::vector<std::size_t>& selection,
                                 IdentitySet& s_ids, IdentitySet& g_ids, std::uint64_t* moved = nullptr,
                                 std::optional<std::uint64_t> move_limit = std::nullopt) {
  const SelectionItem<P>& it = items.at(index);
  if (s_ids.contains(it.entry.state_id)) return false;
  if (reject_seen && it.seen) return false;
  if (require_new_basin && !it.new_basin) return false;
  if (check_geometry && g_ids.contains(it.entry.geometry_id)) return false;
  if (moved != nullptr && it.candidate.guidance) {
    if (move_limit && *moved >= *move_limit) return false;
    ++*moved;
  }
  s_ids.insert(it.entry.state_id);
  g_ids.insert(it.entry.geometry_id);
  selection.push_back(index);
  return true;
}

// Chooses at most k candidates; returns them in base order (with a move limit and room for
// every survivor, the candidates past the limit move behind the others).
template <RefinedProblem P>
std::vector<EngineCandidate<P>> engine_select_candidates(
    const P& p, std::vector<EngineCandidate<P>> list, std::uint64_t k, std::uint64_t key_depth,
    BasinMemory* basins, const TabuSet& tabu, LearningModel* learning, EngineStats& stats,
    CommitMoveLimit limit = {}) {
  std::vector<EngineCandidate<P>> chosen;
  if (k == 0 || list.empty()) return chosen;
  const auto started = EngineClock::now();
  const bool any_moves =
      std::any_of(list.begin(), list.end(), [](const EngineCandidate<P>& c) { return c.guidance.has_value(); });
  const std::optional<std::uint64_t> move_limit = engine_commit_move_limit(limit, k);
  std::uint64_t moved = 0;
  IdentitySet a_ids, b_ids;
  a_ids.reserve(list.size());
  b_ids.reserve(list.size());
  std::vector<SelectionItem<P>> items;
  items.reserve(list.size());
  const bool kind2 = learning != nullptr && learning_has_kind(*learning, 2);
  for (std::size_t pos = 0; pos < list.size(); ++pos) {
    EngineCandidate<P>& c = list[pos];
    EngineEntry<P> entry = engine_candidate_identity(p, c.state, key_depth, pos);
    if (!a_ids.insert(entry.state_id).second) {
      ++stats.duplicate_states;
      ++stats.duplicate_states_total;
      continue;
    }
    SelectionItem<P> it{std::move(c), std::move(entry)};
    const bool in_basin = basins != nullptr && basin_memory_contains(*basins, it.entry.geometry_id);
    it.new_basin = !in_basin;
    if (b_ids.insert(it.entry.geometry_id).second && in_basin) {
      ++stats.basin_revisits;
      if (learning != nullptr) learning_forget_state(*learning, it.entry.geometry_id);
    }
    it.seen = tabu.contains(it.entry.state_id);
    if (it.seen) ++stats.tabu_hits;
    const CommitKeys keys = problem_commit_keys(p, it.candidate.state, it.entry.evaluation);
    it.length_measure = keys.length;
    it.area_measure = keys.area;
    it.group = keys.group;
    it.negative_area = -static_cast<std::int64_t>(keys.area);
    it.zero = keys.first;
    it.rank_last = keys.rank_last;
    if (kind2) {
      it.visit_count = learning_visit_count(*learning, it.entry.geometry_id);
      const auto w = learning_recent_words(*learning, 2, it.entry.state_id);
      it.recent_priority = w[0];
      if (w[0] == 0 && w[1] != 0) ++stats.learning_lookups_empty;
      if (w[0] != 0 && w[2] >= w[3]) ++stats.learning_lookups_settled;
      if (w[0] != 0 || it.visit_count != 0) ++stats.learning_lookups_used;
    }
    const std::int64_t learned =
        P::policies.recency_bonus_signed
            ? selection_learned_score_signed(static_cast<std::int64_t>(it.recent_priority), it.visit_count, in_basin)
            : selection_learned_score(it.recent_priority, it.visit_count, in_basin);
    it.score = platform::sat_add(learned, keys.novelty_base);
    items.push_back(std::move(it));
  }
  auto base_less = [&](const SelectionItem<P>& x, const SelectionItem<P>& y) {
    return cmp_rect_entries_then_flags(p, x, y) < 0;
  };
  if (items.size() >= 2) std::stable_sort(items.begin(), items.end(), base_less);

  // Dominance within (geometry identity, group) groups.
  auto dominates = [&](const SelectionItem<P>& o, const SelectionItem<P>& n) {
    const auto ev = compare_rect_engine_candidates(p, o.entry.evaluation, n.entry.evaluation);
    if (ev > 0 || o.zero > n.zero || o.length_measure < n.length_measure || o.score < n.score ||
        o.negative_area > n.negative_area)
      return false;
    return ev < 0 || o.zero < n.zero || o.length_measure > n.length_measure ||
           o.score > n.score || o.negative_area < n.negative_area;
  };
  struct GroupKey {
    std::uint64_t g, a;
    bool operator==(const GroupKey&) const = default;
  };
  struct GroupHash {
    std::uint64_t k0 = platform::fresh_hash_key();
    std::uint64_t k1 = platform::fresh_hash_key();
    std::size_t operator()(const GroupKey& k) const {
      return static_cast<std::size_t>(hash_two_words_sip13(k0, k1, k.g, k.a));
    }
  };
  std::unordered_map<GroupKey, std::vector<std::size_t>, GroupHash> groups;
  std::vector<char> alive(items.size(), 0);
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto& members = groups[GroupKey{items[i].entry.geometry_id, items[i].group}];
    bool dropped = false;
    for (std::size_t m : members)
      if (alive[m] && dominates(items[m], items[i])) {
        dropped = true;
        break;
      }
    if (dropped) continue;
    for (std::size_t m : members)
      if (alive[m] && dominates(items[i], items[m])) alive[m] = 0;
    alive[i] = 1;
    members.push_back(i);
  }
  std::vector<SelectionItem<P>> surv;
  surv.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i)
    if (alive[i]) surv.push_back(std::move(items[i]));

  std::vector<std::size_t> picked;
  if (k < surv.size()) {
    const auto quotas = engine_selection_quotas(k);
    const std::size_t n = surv.size();
    auto base = [&](std::size_t a, std::size_t b) -> std::weak_ordering {
      return cmp_rect_entries_then_flags(p, surv[a], surv[b]);
    };
    // A candidate marked `rank_last` trails in every ranking of its own field.
    auto last = [&](std::size_t a, std::size_t b) -> std::weak_ordering {
      if (surv[a].rank_last != surv[b].rank_last)
        return surv[a].rank_last ? std::weak_ordering::greater : std::weak_ordering::less;
      return std::weak_ordering::equivalent;
    };
    std::array<std::vector<std::size_t>, 5> rank;
    rank[0] = engine_sort_selection_indices(base, n);
    rank[1] = engine_sort_selection_indices(
        [&](std::size_t a, std::size_t b) -> std::weak_ordering {
          if (auto c = last(a, b); c != 0) return c;
          if (surv[a].zero != surv[b].zero) return surv[a].zero <=> surv[b].zero;
          return base(a, b);
        },
        n);
    rank[2] = engine_sort_selection_indices(
        [&](std::size_t a, std::size_t b) -> std::weak_ordering {
          if (auto c = last(a, b); c != 0) return c;
          if (surv[a].length_measure != surv[b].length_measure)
            return surv[b].length_measure <=> surv[a].length_measure;
          return base(a, b);
        },
        n);
    rank[3] = engine_sort_selection_indices(
        [&](std::size_t a, std::size_t b) -> std::weak_ordering {
          if (auto c = last(a, b); c != 0) return c;
          if (surv[a].new_basin != surv[b].new_basin)
            return surv[a].new_basin ? std::weak_ordering::less : std::weak_ordering::greater;
          return base(a, b);
        },
        n);
    rank[4] = engine_sort_selection_indices(
        [&](std::size_t a, std::size_t b) -> std::weak_ordering {
          if (auto c = last(a, b); c != 0) return c;
          if (surv[a].score != surv[b].score) return surv[b].score <=> surv[a].score;
          return base(a, b);
        },
        n);
    const std::size_t cap = std::max<std::size_t>(static_cast<std::size_t>(std::min<std::uint64_t>(k, n)), 4);
    IdentitySet s_ids, g_ids;
    s_ids.reserve(cap);
    g_ids.reserve(cap);
    for (int pass = 0; pass < 2 && picked.size() < k; ++pass) {
      const bool reject_seen = pass == 0;
      for (int r = 0; r < 5 && picked.size() < k; ++r) {
        if (quotas[static_cast<std::size_t>(r)] == 0) continue;
        std::uint64_t accepted = 0;
        for (std::size_t idx : rank[static_cast<std::size_t>(r)]) {
          if (accepted >= quotas[static_cast<std::size_t>(r)] || picked.size() >= k) break;
          if (engine_candidate_tabu_check(surv, idx, r == 3, r == 3, reject_seen, picked, s_ids,
                                          g_ids, &moved, move_limit))
            ++accepted;
        }
      }
    }
    for (std::size_t idx : rank[0]) {
      if (picked.size() >= k) break;
      engine_candidate_tabu_check(surv, idx, false, false, false, picked, s_ids, g_ids, &moved, move_limit);
    }
    // Indices into the survivors are in base order already; sorting them restores it.
    std::stable_sort(picked.begin(), picked.end());
    if (picked.size() > k) picked.resize(static_cast<std::size_t>(k));
  } else if (move_limit) {
    // Room for all: the candidates with a move record past the limit go behind the others.
    std::vector<std::size_t> deferred;
    for (std::size_t i = 0; i < surv.size(); ++i) {
      if (surv[i].candidate.guidance && moved >= *move_limit) {
        deferred.push_back(i);
        continue;
      }
      if (surv[i].candidate.guidance) ++moved;
      picked.push_back(i);
    }
    picked.insert(picked.end(), deferred.begin(), deferred.end());
  } else {
    picked.resize(surv.size());
    for (std::size_t i = 0; i < surv.size(); ++i) picked[i] = i;
  }
  for (std::size_t i : picked)
    if (surv[i].candidate.guidance) ++stats.committed_new_candidates;
  if (any_moves) stats.commit_busy_nanos += elapsed_ns(started);

  if (learning != nullptr) {
    LearningEvents events;
    for (std::size_t i : picked)
      if (surv[i].candidate.origin)
        push_outcome_event(events, surv[i].candidate.origin, surv[i].entry.state_id, true, 0, 3);
    if (!events.empty() || P::policies.learning_feeds_empty_lists) learning_record_event(*learning, std::move(events));
  }
  if (basins != nullptr)
    for (std::size_t i : picked)
      if (basin_memory_insert(*basins, surv[i].entry.geometry_id)) ++stats.basins_entered;
  chosen.reserve(picked.size());
  for (std::size_t i : picked) chosen.push_back(std::move(surv[i].candidate));
  return chosen;
}

}  // namespace refined_engine
