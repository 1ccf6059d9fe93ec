// File: refined_engine/core/basin.hpp
// Two bounded memories of a run: the basin memory of recently reached basin identities, and
// the gain history that grades a new improvement gain as small, medium or large.
#pragma once

#include <cstdint>
#include "refined_engine/core/identity_hash.hpp"
#include "refined_engine/core/learning.hpp"
#include "refined_engine/core/ring.hpp"

namespace refined_engine {

// refined_engine::BasinMemory
// Identities in insertion order (oldest first) and as a set (its own keys); at most `capacity`.
struct BasinMemory {
  RingQueue<std::uint64_t> order;
  FlatHashMap<std::uint64_t, std::uint8_t, IdentityHash> members;  // used as a set
  std::uint64_t capacity = 1;
};

// refined_engine::GainHistory
// The last 64 improvement gains, oldest first.
struct GainHistory {
  static constexpr std::size_t kCapacity = 64;
  RingQueue<std::int64_t> gains;
};

// refined_engine::GainGrade
enum class GainGrade : std::uint8_t { small = 0, medium = 1, large = 2 };

[[nodiscard]] BasinMemory engine_new_identity_fifo(std::uint64_t capacity);
// True when the identity was new (it is then remembered, the oldest leaving beyond capacity).
bool basin_memory_insert(BasinMemory& memory, std::uint64_t identity);
// Grades a gain against the gains before it; a positive gain of an improvement joins the history.
GainGrade engine_classify_gain(GainHistory& history, bool improved, std::int64_t gain);

}  // namespace refined_engine
