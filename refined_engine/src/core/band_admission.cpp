// Band admission: identities for admitted candidates and the level rule over the bands.
#include "refined_engine/core/band_admission.hpp"

#include <algorithm>

namespace refined_engine {

// Improvements beyond the admitted count are capped, so the rate stays within 0 to 1,000,000: 3 of
// 8 gives 375,000.
std::uint64_t band_success_rate(std::uint64_t admitted, std::uint64_t improved) {
  if (admitted == 0) return 0;
  return sat_mul(std::min(admitted, improved), std::uint64_t{1'000'000}) / admitted;
}

// The returned identity stays pending until band_admission_release erases it. The level is
// retested here and not on a release, so an improvement affects the level at the next admission.
std::expected<std::uint64_t, EngineCoreError> band_admission_admit(BandAdmission& admission,
                                                                   std::uint8_t band) {
  const std::uint64_t id = admission.next_identity;
  // The last identity is never handed out: the run ends with this error instead.
  if (id == kU64Max) return std::unexpected(EngineCoreError{EngineCoreErrc::BandAdmissionIdentityExhausted});
  admission.pending.insert(id);
  admission.next_identity = id + 1;
  BandBucket& bucket = admission.buckets[band_bucket_index(band)];
  bucket.admitted += 1;
  if (bucket.admitted >= 64) counters_halve(bucket);
  band_admission_adjust_level(admission, admission.threshold_ppm);
  return id;
}

// Moves the level by at most one per call. Rising needs 8 admissions in the band above at the
// threshold or better; falling needs 16 across bands 0 to level + 1 and a rate under half the
// threshold. With 100,000 ppm, 1 of 8 raises the level, while it falls only under 50,000.
void band_admission_adjust_level(BandAdmission& admission, std::uint32_t threshold_ppm) {
  const std::uint8_t level = admission.level;
  if (level < 4) {
    BandBucket& above = admission.buckets[level + 1];
    if (above.admitted >= 8 && band_success_rate(above.admitted, above.improved) >= threshold_ppm) {
      admission.level = static_cast<std::uint8_t>(level + 1);
      admission.level_changes += 1;
      counters_halve(above);
      return;
    }
  }
  if (level >= 1) {
    const std::size_t last = std::min<std::size_t>(level + 1, 4);
    std::uint64_t admitted = 0;
    std::uint64_t improved = 0;
    for (std::size_t b = 0; b <= last; ++b) {
      admitted = sat_add(admitted, admission.buckets[b].admitted);
      improved = sat_add(improved, admission.buckets[b].improved);
    }
    if (admitted < 16) return;
    if (band_success_rate(admitted, improved) < threshold_ppm / 2) {
      admission.level = static_cast<std::uint8_t>(level - 1);
      admission.level_changes += 1;
      for (std::size_t b = 0; b <= last; ++b) counters_halve(admission.buckets[b]);
    }
  }
}

// Only a pending identity counts, so a missing, unknown or already released one changes nothing.
// Credit goes to the band passed in, which is not checked against the admitting band.
void band_admission_release(BandAdmission& admission, std::uint8_t band, std::optional<std::uint64_t> identity) {
  if (!identity || admission.pending.erase(*identity) == 0) return;
  admission.releases += 1;
  admission.buckets[band_bucket_index(band)].improved += 1;
}

BandAdmissionStats band_admission_take_stats(BandAdmission& admission) {
  BandAdmissionStats stats{admission.buckets, admission.level_changes, admission.releases, admission.level};
  // The identity counter outlives the reset, so identities are not reused and a late release from
  // before it finds nothing pending.
  const std::uint64_t next = admission.next_identity;
  admission = BandAdmission{};
  admission.next_identity = next;
  return stats;
}

}  // namespace refined_engine
