// File: refined_engine/core/types.hpp
// Vocabulary shared by every table of the search engine: operator families and keys, the
// run generator, the error type of the core and the largest-remainder share-out.
#pragma once

#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "refined_engine/core/wide.hpp"

namespace refined_engine {

// refined_engine::OperatorFamilyTag
// The fixed tag numbers of the operator families; Adapter carries a problem-supplied id.
enum class OperatorFamilyTag : std::uint16_t {
  Seed = 0,
  Guided = 1,
  Local = 2,
  Random = 3,
  Kick = 4,
  Exact = 5,
  Adapter = 6,
};

// refined_engine::OperatorFamily
// A family tag with its payload (the adapter id, meaningful only for Adapter).
struct OperatorFamily {
  OperatorFamilyTag tag = OperatorFamilyTag::Seed;
  std::uint16_t adapter_id = 0;
};

// Debug name of a family: "Seed" ... "Exact", "Adapter(7)".
[[nodiscard]] std::string operator_family_name(OperatorFamily family);

// refined_engine::OperatorKey
// Names one operator in every statistics, budget and learning table. For the tags 0 to 5 the
// adapter half is ignored by equality and ordering.
struct OperatorKey {
  std::uint16_t family = 0;
  std::uint16_t adapter_id = 0;

  [[nodiscard]] static constexpr OperatorKey of(OperatorFamilyTag tag, std::uint16_t id = 0) {
    return OperatorKey{static_cast<std::uint16_t>(tag), id};
  }
  [[nodiscard]] constexpr OperatorFamilyTag tag() const {
    return static_cast<OperatorFamilyTag>(family);
  }
  [[nodiscard]] constexpr bool is_adapter() const {
    return family == static_cast<std::uint16_t>(OperatorFamilyTag::Adapter);
  }
  // The id as it takes part in comparisons (0 for non-adapter keys).
  [[nodiscard]] constexpr std::uint16_t effective_id() const { return is_adapter() ? adapter_id : 0; }

  friend constexpr bool operator==(OperatorKey a, OperatorKey b) {
    return a.family == b.family && a.effective_id() == b.effective_id();
  }
  friend constexpr std::strong_ordering operator<=>(OperatorKey a, OperatorKey b) {
    if (auto c = a.family <=> b.family; c != 0) return c;
    return a.effective_id() <=> b.effective_id();
  }
};

inline constexpr OperatorKey kSeedKey = OperatorKey::of(OperatorFamilyTag::Seed);
inline constexpr OperatorKey kGuidedKey = OperatorKey::of(OperatorFamilyTag::Guided);
inline constexpr OperatorKey kLocalKey = OperatorKey::of(OperatorFamilyTag::Local);
inline constexpr OperatorKey kRandomKey = OperatorKey::of(OperatorFamilyTag::Random);
inline constexpr OperatorKey kKickKey = OperatorKey::of(OperatorFamilyTag::Kick);
inline constexpr OperatorKey kExactKey = OperatorKey::of(OperatorFamilyTag::Exact);

using OperatorKeyList = std::vector<OperatorKey>;

// refined_engine::EngineCoreErrc
// The failures of the core; a run that meets one ends with it as its error value.
enum class EngineCoreErrc : std::uint8_t {
  BandAdmissionIdentityExhausted,
};

// refined_engine::EngineCoreError
struct EngineCoreError {
  EngineCoreErrc code = EngineCoreErrc::BandAdmissionIdentityExhausted;
  [[nodiscard]] std::string message() const;
  friend bool operator==(const EngineCoreError&, const EngineCoreError&) = default;
};

// refined_engine::Xorshift64Star
// The engine's generator; a zero state is replaced so the generator never sticks at 0.
struct Xorshift64Star {
  static constexpr std::uint64_t kZeroReplacement = 0x9E3779B97F4A7C15ULL;
  static constexpr std::uint64_t kMultiplier = 0x2545F4914F6CDD1DULL;

  std::uint64_t state = kZeroReplacement;

  constexpr explicit Xorshift64Star(std::uint64_t seed = kZeroReplacement)
      : state(seed == 0 ? kZeroReplacement : seed) {}

  // One state step; returns the raw new state.
  [[nodiscard]] static constexpr std::uint64_t step(std::uint64_t x) {
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    return x;
  }
  constexpr std::uint64_t advance() { return state = step(state); }
  // One draw: the new state times the multiplier, wrapping.
  constexpr std::uint64_t next() { return advance() * kMultiplier; }
};

// Proportional share-out by largest remainder: each party gets weight × total / sum, and the
// units still missing go one each by decreasing remainder, ties to the lower index. A sum below
// `min_sum` counts as `min_sum`. Adds into `out` (same length as `weights`).
void apportion_largest_remainder(std::span<const std::uint64_t> weights, std::uint64_t total,
                                 std::span<std::uint64_t> out, std::uint64_t min_sum = 1);

// Rate in parts per million: x × 1,000,000 / y with the product saturating; 0 when y is 0.
[[nodiscard]] std::uint64_t rate_ppm(std::uint64_t x, std::uint64_t y);

}  // namespace refined_engine
