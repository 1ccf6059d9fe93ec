// File: refined_engine/core/band_admission.hpp
// Adaptive admission control of a run: candidates are admitted band by band with fresh
// identities, and the admission level (0..4) follows the recent success of the bands.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>

#include "refined_engine/core/fields.hpp"
#include "refined_engine/core/identity_hash.hpp"
#include "refined_engine/core/types.hpp"

namespace refined_engine {

#define REFINED_ENGINE_BAND_BUCKET_FIELDS(X) \
  X(std::uint64_t, admitted)                 \
  X(std::uint64_t, improved)                 \
  X(std::uint64_t, screened)                 \
  X(std::uint64_t, learned)

// refined_engine::BandBucket
// Counts of one band; all four are halved together.
struct BandBucket {
  REFINED_ENGINE_RECORD(BandBucket, REFINED_ENGINE_BAND_BUCKET_FIELDS)
};

inline constexpr std::size_t kBandCount = 5;
inline constexpr std::uint32_t kDefaultBandThresholdPpm = 200000;
inline constexpr std::uint8_t kDefaultBandLevel = 2;

// refined_engine::BandAdmissionStats
// What a take hands back.
struct BandAdmissionStats {
  std::array<BandBucket, kBandCount> buckets = {};
  std::uint64_t level_changes = 0;
  std::uint64_t releases = 0;
  std::uint8_t level = kDefaultBandLevel;
  friend bool operator==(const BandAdmissionStats&, const BandAdmissionStats&) = default;
};

// refined_engine::BandAdmission
struct BandAdmission {
  IdentitySet pending;
  std::uint64_t next_identity = 1;
  std::uint64_t sampling_counter = 0;
  std::array<BandBucket, kBandCount> buckets = {};
  std::uint64_t level_changes = 0;
  std::uint64_t releases = 0;
  std::uint32_t threshold_ppm = kDefaultBandThresholdPpm;
  std::uint8_t level = kDefaultBandLevel;
};

// The bucket of band b (bands above 4 count in bucket 4).
[[nodiscard]] constexpr std::size_t band_bucket_index(std::uint64_t band) {
  return band > 4 ? 4 : static_cast<std::size_t>(band);
}

// min(n, s) × 1,000,000 / n, the product saturating; 0 when n is 0.
[[nodiscard]] std::uint64_t band_success_rate(std::uint64_t admitted, std::uint64_t improved);

// Admits one candidate of band b and returns its identity, or the error
// "band admission identity exhausted" when the identity to hand out is the last one.
[[nodiscard]] std::expected<std::uint64_t, EngineCoreError> band_admission_admit(BandAdmission& admission,
                                                                                 std::uint8_t band);
// Applies the level rule once with threshold T (promotion at ≥ T, demotion below T / 2).
void band_admission_adjust_level(BandAdmission& admission, std::uint32_t threshold_ppm);
// Settles a successful candidate; nothing happens for an absent or non-pending identity.
void band_admission_release(BandAdmission& admission, std::uint8_t band,
                            std::optional<std::uint64_t> identity);
// Hands back the statistics and resets the admission state (identities continue).
[[nodiscard]] BandAdmissionStats band_admission_take_stats(BandAdmission& admission);

}  // namespace refined_engine
