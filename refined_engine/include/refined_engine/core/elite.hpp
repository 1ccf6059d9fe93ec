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
// The level 0..7 of value v in component i (bounds set, i below the dimension).
[[nodiscard]] std::uint64_t elite_key_level(const EliteKeyBounds& bounds, std::size_t i, std::int64_t v);
// The distance of two descriptors' keys without building the keys; absent when either has none.
[[nodiscard]] std::optional<std::uint64_t> elite_descriptor_distance(const EliteKeyBounds& bounds,
                                                                    std::span<const std::int64_t> a,
                                                                    std::span<const std::int64_t> b);
[[nodiscard]] std::optional<EliteKey> elite_key_from_descriptor(const EliteKeyBounds& bounds,
                                                               std::span<const std::int64_t> d);
[[nodiscard]] std::optional<std::uint64_t> elite_key_distance(const std::optional<EliteKey>& a,
                                                             const std::optional<EliteKey>& b);

// Descriptor buffers reused per thread, so observing entries and scoring partners do not
// allocate per entry once the buffers have grown to the descriptor length.
struct EliteScratch {
  EliteDescriptor first;
  EliteDescriptor second;
};
inline EliteScratch& elite_scratch() {
  thread_local EliteScratch scratch;
  return scratch;
}

template <class Entry, EliteDescriber<Entry> D>
void elite_bounds_observe(EliteKeyBounds& bounds, D&& describe, const Entry& entry) {
  EliteDescriptor& d = elite_scratch().first;
  d.clear();
  describe(entry, d);
  elite_bounds_observe_descriptor(bounds, d);
}

template <class Entry, EliteDescriber<Entry> D>
[[nodiscard]] std::optional<EliteKey> elite_state_key_vector(const EliteKeyBounds& bounds, D&& describe,
                                                            const Entry& entry) {
  EliteDescriptor& d = elite_scratch().first;
  d.clear();
  describe(entry, d);
  return elite_key_from_descriptor(bounds, d);
}

template <class Entry, EliteDescriber<Entry> D>
[[nodiscard]] std::optional<std::uint64_t> elite_state_distance(const EliteKeyBounds& bounds, D&& describe,
                                                               const Entry& a, const Entry& b) {
  EliteScratch& scratch = elite_scratch();
  scratch.first.clear();
  describe(a, scratch.first);
  if (!bounds.key_dimension || scratch.first.size() != *bounds.key_dimension) return std::nullopt;
  scratch.second.clear();
  describe(b, scratch.second);
  return elite_descriptor_distance(bounds, scratch.first, scratch.second);
}

}  // namespace refined_engine
