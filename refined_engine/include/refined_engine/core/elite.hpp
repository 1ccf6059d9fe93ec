// File: refined_engine/core/elite.hpp
// Coarse keys of elite entries: each descriptor number of an entry placed on an eight-level
// scale between the smallest and largest value seen in the run, and the L1 distance of keys.
// The descriptor comes from the problem through a callable `describe(entry, out)` that appends
// the entry's signed 64-bit numbers to an empty list (nothing: no descriptor).
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace refined_engine {

// refined_engine::EliteKeyBounds
// The key bounds of an elite archive; they only ever widen during a run.
struct EliteKeyBounds {
  std::optional<std::size_t> key_dimension;
  std::vector<std::int64_t> key_min;
  std::vector<std::int64_t> key_max;
  friend bool operator==(const EliteKeyBounds&, const EliteKeyBounds&) = default;
};

using EliteKey = std::vector<std::uint64_t>;
using EliteDescriptor = std::vector<std::int64_t>;

template <class D, class Entry>
concept EliteDescriber = requires(D& describe, const Entry& entry, EliteDescriptor& out) {
  describe(entry, out);
};

// The three operations on an already computed descriptor.
void elite_bounds_observe_descriptor(EliteKeyBounds& bounds, std::span<const std::int64_t> d);
[[nodiscard]] std::optional<EliteKey> elite_key_from_descriptor(const EliteKeyBounds& bounds,
                                                               std::span<const std::int64_t> d);
[[nodiscard]] std::optional<std::uint64_t> elite_key_distance(const std::optional<EliteKey>& a,
                                                             const std::optional<EliteKey>& b);

template <class Entry, EliteDescriber<Entry> D>
void elite_bounds_observe(EliteKeyBounds& bounds, D&& describe, const Entry& entry) {
  EliteDescriptor d;
  describe(entry, d);
  elite_bounds_observe_descriptor(bounds, d);
}

template <class Entry, EliteDescriber<Entry> D>
[[nodiscard]] std::optional<EliteKey> elite_state_key_vector(const EliteKeyBounds& bounds, D&& describe,
                                                            const Entry& entry) {
  EliteDescriptor d;
  describe(entry, d);
  return elite_key_from_descriptor(bounds, d);
}

template <class Entry, EliteDescriber<Entry> D>
[[nodiscard]] std::optional<std::uint64_t> elite_state_distance(const EliteKeyBounds& bounds, D&& describe,
                                                               const Entry& a, const Entry& b) {
  auto ka = elite_state_key_vector(bounds, describe, a);
  if (!ka) return std::nullopt;
  auto kb = elite_state_key_vector(bounds, describe, b);
  if (!kb) return std::nullopt;
  return elite_key_distance(ka, kb);
}

}  // namespace refined_engine
