// Elite keys: bounds of the descriptor numbers, eight-level keys and their L1 distance.
#include "refined_engine/core/elite.hpp"

#include <algorithm>

#include "refined_engine/core/wide.hpp"

namespace refined_engine {

// The first non-empty descriptor fixes the dimension and sets both bounds; later ones of another
// length are ignored. After that the bounds only widen.
void elite_bounds_observe_descriptor(EliteKeyBounds& bounds, std::span<const std::int64_t> d) {
  if (d.empty()) return;
  if (!bounds.key_dimension) {
    bounds.key_dimension = d.size();
    bounds.key_min.assign(d.begin(), d.end());
    bounds.key_max.assign(d.begin(), d.end());
    return;
  }
  if (d.size() != *bounds.key_dimension) return;
  for (std::size_t i = 0; i < d.size(); ++i) {
    bounds.key_min[i] = std::min(bounds.key_min[i], d[i]);
    bounds.key_max[i] = std::max(bounds.key_max[i], d[i]);
  }
}

namespace {

bool has_key(const EliteKeyBounds& bounds, std::span<const std::int64_t> d) {
  return bounds.key_dimension && d.size() == *bounds.key_dimension;
}

}  // namespace

// Maps the observed range to levels 0 to 7 with truncation: bounds 10 and 24 put 17 at 49 / 14 =
// 3, and only the maximum or more reaches 7. Values outside the bounds are clamped, and a constant
// dimension gives 0. The 128-bit type holds a difference of 64-bit values times 7.
std::uint64_t elite_key_level(const EliteKeyBounds& bounds, std::size_t i, std::int64_t v) {
  const i128 lo = bounds.key_min[i];
  const i128 hi = bounds.key_max[i];
  if (lo == hi) return 0;
  const i128 q = (static_cast<i128>(v) - lo) * 7 / (hi - lo);
  return static_cast<std::uint64_t>(std::clamp<i128>(q, 0, 7));
}

// A key is only as current as the bounds: once they widen, the same descriptor can give another
// key, so keys built under different bounds do not compare well.
std::optional<EliteKey> elite_key_from_descriptor(const EliteKeyBounds& bounds, std::span<const std::int64_t> d) {
  if (!has_key(bounds, d)) return std::nullopt;
  EliteKey key(d.size(), 0);
  for (std::size_t i = 0; i < d.size(); ++i) key[i] = elite_key_level(bounds, i, d[i]);
  return key;
}

// Levels both descriptors under the present bounds, whereas elite_key_distance takes finished
// keys.
std::optional<std::uint64_t> elite_descriptor_distance(const EliteKeyBounds& bounds, std::span<const std::int64_t> a,
                                                       std::span<const std::int64_t> b) {
  if (!has_key(bounds, a) || !has_key(bounds, b)) return std::nullopt;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::uint64_t la = elite_key_level(bounds, i, a[i]);
    const std::uint64_t lb = elite_key_level(bounds, i, b[i]);
    sum += la > lb ? la - lb : lb - la;
  }
  return sum;
}

// A missing key gives no distance rather than 0. Keys of unequal length are compared over the
// shorter length only.
std::optional<std::uint64_t> elite_key_distance(const std::optional<EliteKey>& a, const std::optional<EliteKey>& b) {
  if (!a || !b) return std::nullopt;
  std::uint64_t sum = 0;
  const std::size_t n = std::min(a->size(), b->size());
  for (std::size_t i = 0; i < n; ++i) sum += (*a)[i] > (*b)[i] ? (*a)[i] - (*b)[i] : (*b)[i] - (*a)[i];
  return sum;
}

}  // namespace refined_engine
