// Operator family names, the core's error texts and the largest-remainder share-out.
#include "refined_engine/core/types.hpp"

#include <algorithm>
#include <numeric>

namespace refined_engine {

std::string operator_family_name(OperatorFamily family) {
  switch (family.tag) {
    case OperatorFamilyTag::Seed: return "Seed";
    case OperatorFamilyTag::Guided: return "Guided";
    case OperatorFamilyTag::Local: return "Local";
    case OperatorFamilyTag::Random: return "Random";
    case OperatorFamilyTag::Kick: return "Kick";
    case OperatorFamilyTag::Exact: return "Exact";
    case OperatorFamilyTag::Adapter: return "Adapter(" + std::to_string(family.adapter_id) + ")";
  }
  return "Adapter(" + std::to_string(family.adapter_id) + ")";
}

std::string EngineCoreError::message() const {
  switch (code) {
    case EngineCoreErrc::BandAdmissionIdentityExhausted: return "band admission identity exhausted";
  }
  return "band admission identity exhausted";
}

void apportion_largest_remainder(std::span<const std::uint64_t> weights, std::uint64_t total,
                                 std::span<std::uint64_t> out, std::uint64_t min_sum) {
  const std::size_t n = weights.size();
  if (n == 0 || total == 0) return;
  u128 sum = 0;
  for (auto w : weights) sum += w;
  if (sum < min_sum) sum = min_sum;
  std::vector<u128> remainder(n);
  u128 handed = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const u128 product = static_cast<u128>(total) * weights[k];  // exact: both below 2^64
    const u128 share = product / sum;
    remainder[k] = product % sum;
    out[k] += static_cast<std::uint64_t>(share);
    handed += share;
  }
  std::uint64_t missing = total - static_cast<std::uint64_t>(handed);
  if (missing == 0) return;
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return remainder[a] > remainder[b]; });
  // One unit each in that order; further passes only when a sum raised to `min_sum` left more
  // units than parties, so the shares always add up to the total.
  while (missing > 0) {
    for (std::size_t k : order) {
      if (missing == 0) break;
      ++out[k];
      --missing;
    }
  }
}

std::uint64_t rate_ppm(std::uint64_t x, std::uint64_t y) {
  if (y == 0) return 0;
  return sat_mul(x, std::uint64_t{1'000'000}) / y;
}

}  // namespace refined_engine
