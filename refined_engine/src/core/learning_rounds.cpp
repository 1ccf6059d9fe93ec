// Learning rounds (weights fade to three quarters) and the entry limit of the key tables.
#include <algorithm>
#include <tuple>

#include "refined_engine/core/learning.hpp"

namespace refined_engine {
namespace {

template <class Map>
void decay_weights(Map& map) {
  for (auto& [key, v] : map) v = static_cast<std::int32_t>(3 * static_cast<std::int64_t>(v) / 4);
  using std::erase_if;
  erase_if(map, [](const auto& entry) { return entry.second == 0; });
}

bool kept(const std::vector<std::uint64_t>& sorted_keep, std::uint64_t key) {
  return std::binary_search(sorted_keep.begin(), sorted_keep.end(), key);
}

template <class Map>
void retain(Map& map, const std::vector<std::uint64_t>& sorted_keep) {
  using std::erase_if;
  erase_if(map, [&](const auto& entry) { return !kept(sorted_keep, entry.first); });
}

void prune_learning_keys(LearningModel& m, std::uint64_t limit) {
  struct Rank {
    std::int64_t support;
    std::uint64_t outcomes;
    std::uint64_t key;
  };
  const auto weight = [](const KeyWeights& w, std::uint64_t k) -> std::int64_t {
    auto it = w.find(k);
    return it == w.end() ? 0 : it->second;
  };
  // Every key of the three maps once: a key is taken from the first map that holds it.
  std::vector<Rank> ranks;
  ranks.reserve(m.key_outcomes.size() + m.reward_weights.size() + m.penalty_weights.size());
  for (const auto& [k, counts] : m.key_outcomes) {
    ranks.push_back(Rank{weight(m.reward_weights, k) + weight(m.penalty_weights, k), counts.decided(), k});
  }
  for (const auto& [k, w] : m.reward_weights) {
    if (!m.key_outcomes.contains(k)) ranks.push_back(Rank{w + weight(m.penalty_weights, k), 0, k});
  }
  for (const auto& [k, w] : m.penalty_weights) {
    if (!m.key_outcomes.contains(k) && !m.reward_weights.contains(k)) ranks.push_back(Rank{w, 0, k});
  }
  const std::size_t keep = static_cast<std::size_t>(learning_keep_count(limit, ranks.size()));
  // Support weight, larger first; outcome count, larger first; key, smaller first.
  const auto better = [](const Rank& a, const Rank& b) {
    return std::tie(b.support, b.outcomes, a.key) < std::tie(a.support, a.outcomes, b.key);
  };
  std::nth_element(ranks.begin(), ranks.begin() + static_cast<std::ptrdiff_t>(keep), ranks.end(), better);
  // The dropped keys are the (usually much shorter) tail: erase them by key.
  for (std::size_t i = keep; i < ranks.size(); ++i) {
    const std::uint64_t k = ranks[i].key;
    m.key_outcomes.erase(k);
    m.reward_weights.erase(k);
    m.penalty_weights.erase(k);
  }
  // After the erasure the kept keys are exactly those still in one of the three ranked maps; a
  // key in none of them (only in a context, a recent list or the run's deltas) goes too.
  const auto gone = [&](std::uint64_t k) {
    return !m.key_outcomes.contains(k) && !m.reward_weights.contains(k) && !m.penalty_weights.contains(k);
  };
  erase_if(m.context_key_outcomes, [&](const auto& e) { return gone(e.first.key); });
  if (m.run_deltas) {
    // A delta can outlive its weight (weights stop at 512 and fade to 0 first).
    erase_if(m.run_deltas->reward_deltas, [&](const auto& e) { return gone(e.first); });
    erase_if(m.run_deltas->penalty_deltas, [&](const auto& e) { return gone(e.first); });
  }
  std::erase_if(m.recent_rewarded, gone);
  std::erase_if(m.recent_penalized, gone);
  learning_refresh_significant_sources(m);
}

void prune_revisits(LearningModel& m, std::uint64_t limit) {
  std::vector<std::pair<std::int32_t, std::uint64_t>> ranks;
  ranks.reserve(m.revisit_weights.size());
  for (const auto& [k, w] : m.revisit_weights) ranks.emplace_back(w, k);
  const std::size_t keep = static_cast<std::size_t>(learning_keep_count(limit, ranks.size()));
  const auto better = [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  };
  std::nth_element(ranks.begin(), ranks.begin() + static_cast<std::ptrdiff_t>(keep), ranks.end(), better);
  std::vector<std::uint64_t> keep_keys;
  keep_keys.reserve(keep);
  for (std::size_t i = 0; i < keep; ++i) keep_keys.push_back(ranks[i].second);
  std::sort(keep_keys.begin(), keep_keys.end());
  retain(m.revisit_weights, keep_keys);
  if (m.run_deltas) retain(m.run_deltas->revisit_deltas, keep_keys);
}

}  // namespace

std::uint64_t learning_effective_entry_limit(const LearningModel& model) {
  return model.entry_limit.value_or(LearningModel::kDefaultEntryLimit);
}

std::uint64_t learning_keep_count(std::uint64_t limit, std::uint64_t ranked) {
  return std::min(std::max<std::uint64_t>(limit - limit / 4, 1), ranked);
}

void learning_end_round(LearningModel& m) {
  if (m.run_deltas) {
    decay_weights(m.run_deltas->reward_deltas);
    decay_weights(m.run_deltas->penalty_deltas);
    decay_weights(m.run_deltas->revisit_deltas);
    decay_weights(m.run_deltas->operator_reward_deltas);
    decay_weights(m.run_deltas->operator_penalty_deltas);
  }
  decay_weights(m.reward_weights);
  decay_weights(m.penalty_weights);
  decay_weights(m.revisit_weights);
  decay_weights(m.operator_reward_weights);
  decay_weights(m.operator_penalty_weights);
  m.rounds += 1;
  if (m.rounds % 4 == 0) learning_refresh_significant_sources(m);
  learning_enforce_entry_limit(m);
}

void learning_enforce_entry_limit(LearningModel& m) {
  const std::uint64_t limit = learning_effective_entry_limit(m);
  if (m.key_outcomes.size() > limit || m.reward_weights.size() > limit || m.penalty_weights.size() > limit) {
    prune_learning_keys(m, limit);
  }
  if (m.revisit_weights.size() > limit) prune_revisits(m, limit);
}

}  // namespace refined_engine
