#include "treepacker/rectangle/blocks.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <unordered_set>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// The pairing screen's wider lanes, chosen at run time (GCC and Clang on x86-64).
#if defined(__x86_64__) && defined(__GNUC__)
#define BRIVANE_PAIRS_AVX2 1
#include <immintrin.h>
#endif

namespace treepacker::rectangle {

namespace {

std::atomic<bool> wide_pair_screen{true};

struct BlockKey {
  Length x;
  Length y;
  std::vector<std::pair<ItemTypeId, std::int32_t>> counts;
  bool operator==(const BlockKey&) const = default;
};

// A key's fields without its own copy of the counts, to look keys up by.
struct BlockKeyView {
  Length x;
  Length y;
  const std::pair<ItemTypeId, std::int32_t>* counts;
  std::size_t n;
};

BlockKeyView view_of(const Block& b) { return {b.x, b.y, b.item_counts.data(), b.item_counts.size()}; }

struct BlockKeyHash {
  using is_transparent = void;
  std::size_t operator()(const BlockKey& k) const { return (*this)({k.x, k.y, k.counts.data(), k.counts.size()}); }
  std::size_t operator()(const BlockKeyView& k) const {
    std::uint64_t h = 1469598103934665603ULL;
    auto mix = [&](std::uint64_t v) {
      h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    };
    mix(static_cast<std::uint64_t>(k.x));
    mix(static_cast<std::uint64_t>(k.y));
    // A type and its count in one step: only the set's buckets depend on the hash.
    for (std::size_t i = 0; i < k.n; ++i) {
      mix(static_cast<std::uint64_t>(static_cast<std::uint32_t>(k.counts[i].first)) << 32 |
          static_cast<std::uint32_t>(k.counts[i].second));
    }
    return static_cast<std::size_t>(h);
  }
};

struct BlockKeyEqual {
  using is_transparent = void;
  static bool same(const BlockKey& a, const BlockKeyView& b) {
    return a.x == b.x && a.y == b.y && a.counts.size() == b.n && std::equal(a.counts.begin(), a.counts.end(), b.counts);
  }
  bool operator()(const BlockKey& a, const BlockKey& b) const { return a == b; }
  bool operator()(const BlockKey& a, const BlockKeyView& b) const { return same(a, b); }
  bool operator()(const BlockKeyView& a, const BlockKey& b) const { return same(b, a); }
};

double density(const Block& b) { return b.profit / static_cast<double>(b.x * b.y); }

// What the candidates are ordered by, taken once per block.
struct Rank {
  bool single;
  double density;
  std::int32_t count;
};

Rank rank_of(const Block& b) { return {b.number_of_items == 1, density(b), b.number_of_items}; }

// Worst first: multi-item blocks before single-item ones, then lower density, then more items.
bool worse(const Rank& a, const Rank& b) {
  if (a.single != b.single) return !a.single;
  if (a.density != b.density) return a.density < b.density;
  return a.count > b.count;
}

class UsageCalculator {
 public:
  UsageCalculator(const Instance& instance, BinTypeId bin_type_id)
      : instance_(instance),
        bin_type_id_(bin_type_id),
        bin_(instance.bin_type(bin_type_id)),
        prefix_(resource_prefix_sums(instance, bin_type_id)) {}

  std::vector<double> usage(const std::vector<std::pair<ItemTypeId, std::int32_t>>& counts) const {
    std::vector<double> u(bin_.resources.size(), 0.0);
    for (const auto& [t, n] : counts) {
      for (ResourceId r : instance_.item_type(t).resource_ids[static_cast<std::size_t>(bin_type_id_)]) {
        const auto& row = bin_.resources[static_cast<std::size_t>(r)].consumptions;
        if (static_cast<std::size_t>(t) >= row.size() || row[static_cast<std::size_t>(t)].empty()) {
          continue;
        }
        const auto& cons = row[static_cast<std::size_t>(t)];
        const auto& pre = prefix_[static_cast<std::size_t>(t)][static_cast<std::size_t>(r)];
        auto len = static_cast<std::int64_t>(cons.size());
        std::int64_t k = std::min<std::int64_t>(n, len);
        u[static_cast<std::size_t>(r)] += pre[static_cast<std::size_t>(k)];
        if (n > len) u[static_cast<std::size_t>(r)] += static_cast<double>(n - len) * cons.back();
      }
    }
    return u;
  }

 private:
  const Instance& instance_;
  BinTypeId bin_type_id_;
  const BinType& bin_;
  std::vector<std::vector<std::vector<double>>> prefix_;
};


// The library blocks' fields a pairing reads, in columns of their own, and the test eight
// pairings at a time of whether one may pass the pairing's tests. It passes every pairing that
// fits one way (by the room the extracted block leaves), is of another kind, keeps within the
// weight and, with the candidates full, may reach the worst candidate's density; the last test
// is taken as profit against density × area with a margin far above the rounding of the
// division the full test makes. With sides below 2^31 the sides are exact as 32-bit integers
// and as doubles, the weights are exact as doubles, and an area is rounded as the full test
// rounds it.
//
// Without a weight limit the test runs on 32-bit lanes, four per SSE vector (eight where the
// processor has wider ones), twice the doubles': the sides compared as integers (as floats
// below 2^24, where they are exact), the density test in floats that passes wherever the full
// test does. The profits are rounded up, the threshold lies below 1 - 2^-20 of the worst density,
// and the float area is at most five roundings (2^-24 each) above the exact one, so a pairing
// of density at least the worst one's (less the 2^-52 of the full test's division) always
// passes. That holds while every value is a normal float, which bounds the profits and the
// density it runs with; outside them the doubles' test runs.
class PairColumns {
 public:
  // Most pairings that pass the tests above hold too many copies of a type, which the full test
  // drops whichever way the pairing is made. For the first 64 item types, per library block the
  // types it holds at least one, two and three copies of (levels 0 to 2), as bits: with the
  // types the extracted block leaves at most none, one and two copies of, a type in both sets
  // of one level is held too often. The lanes the tests pass are screened by these.
  static constexpr Length kFloatExact = Length{1} << 24;
  static constexpr int kTypeBits = 64;
  static constexpr int kLevels = 3;
  using CopyLevels = std::array<std::uint64_t, kLevels>;

  static bool exact_for(Length bin_x, Length bin_y) {
    constexpr Length kMost = Length{1} << 31;
    return bin_x > 0 && bin_y > 0 && bin_x < kMost && bin_y < kMost;
  }
  void push(Length x, Length y, double weight, double profit, std::int32_t kind,
            const std::vector<std::pair<ItemTypeId, std::int32_t>>& counts) {
    CopyLevels held{};
    for (const auto& [t, c] : counts)
      if (t < kTypeBits)
        for (std::int32_t l = 0; l < std::min<std::int32_t>(c, kLevels); ++l)
          held[static_cast<std::size_t>(l)] |= std::uint64_t{1} << t;
    held_.push_back(held);
    x_.push_back(static_cast<double>(x));
    y_.push_back(static_cast<double>(y));
    weight_.push_back(weight);
    profit_.push_back(profit);
    kind_.push_back(static_cast<double>(kind));
    xi_.push_back(static_cast<std::int32_t>(x));
    yi_.push_back(static_cast<std::int32_t>(y));
    kindi_.push_back(kind);
    xf_.push_back(static_cast<float>(x));
    yf_.push_back(static_cast<float>(y));
    // A profit out of the float range is never read as a float (the doubles' test runs).
    profit_up_.push_back(profit_in_range(profit) ? float_up(profit) : 0.0F);
    floats_ok_ = floats_ok_ && profit_in_range(profit);
  }
  // What the test reads of the extracted block and the bin.
  struct Pairing {
    double bx, by, room_x, room_y, profit, weight, kind, maximum_weight;
    bool any_kind;    // a block of no kind pairs with every kind
    bool any_weight;  // no weight limit: every pairing keeps within it
    std::int32_t room_xi, room_yi, kindi;
    float bxf, byf, profit_up;
    bool floats_ok;  // the block's own profit lets the float test run
    // Sides below 2^24, exact as floats: the sides compare as floats, and the integer columns
    // are not read.
    bool float_sides;
    float room_xf, room_yf;
    CopyLevels left;  // per level l, the types the extracted block leaves at most l copies of
  };
  // `left`: per item type, the copies the extracted block (of counts `counts`) leaves.
  static Pairing pairing(Length bin_x, Length bin_y, Length bx, Length by, double profit, double weight,
                         std::int32_t kind, double maximum_weight,
                         const std::vector<std::pair<ItemTypeId, std::int32_t>>& counts,
                         const std::vector<std::int32_t>& left) {
    // Only the types of the extracted block leave fewer copies than there are: a library block
    // holds no more copies of any other type than there are.
    CopyLevels few{};
    for (const auto& [t, c] : counts)
      if (t < kTypeBits)
        for (std::int32_t l = std::max(left[static_cast<std::size_t>(t)], 0); l < kLevels; ++l)
          few[static_cast<std::size_t>(l)] |= std::uint64_t{1} << t;
    return {static_cast<double>(bx),
            static_cast<double>(by),
            static_cast<double>(bin_x - bx),
            static_cast<double>(bin_y - by),
            profit,
            weight,
            static_cast<double>(kind),
            maximum_weight,
            kind < 0,
            maximum_weight == std::numeric_limits<double>::infinity(),
            static_cast<std::int32_t>(bin_x - bx),
            static_cast<std::int32_t>(bin_y - by),
            kind,
            static_cast<float>(bx),
            static_cast<float>(by),
            profit_in_range(profit) ? float_up(profit) : 0.0F,
            profit_in_range(profit),
            bin_x < kFloatExact && bin_y < kFloatExact,
            static_cast<float>(bin_x - bx),
            static_cast<float>(bin_y - by),
            few};
  }
  // The first group of eight library blocks from `at` (a multiple of eight) up to `end` (also
  // one) with a block that may pass, from the state of the candidates (full, the worst one
  // single-item, its density), with those blocks as bits in `open`; `end` when none may.
  std::size_t next_open(const Pairing& p, std::size_t at, std::size_t end, bool full, bool single,
                        double worst_density, unsigned& open) const {
    if (full && single) return end;  // no pairing enters then
    // A pairing enters with a density of at least the worst one's, so its profit is at least
    // that density times its area less the rounding; the threshold's margin lies far below.
    const bool dense = full && worst_density > 0;
    const double least = worst_density * (1.0 - 1e-12);
#if defined(__SSE2__)
    if (p.any_weight) {
      if (!dense) {
        if (p.any_kind) return scan_floats<false, false>(p, at, end, 0.0F, open);
        return scan_floats<false, true>(p, at, end, 0.0F, open);
      }
      // Below 2^60 and above 2^-100, an area (below 2^63) times it is a normal float. Taken
      // from 1 - 2^-19 of the density, the nearest float lies below 1 - 2^-20 of it.
      const double low = worst_density * (1.0 - 0x1p-19);
      if (floats_ok_ && p.floats_ok && low >= 0x1p-100 && low <= 0x1p60) {
        const auto least_down = static_cast<float>(low);
#if defined(BRIVANE_PAIRS_AVX2)
        if (avx2()) {
          if (p.float_sides) {
            if (p.any_kind) return scan_floats_avx2<false, true>(p, at, end, least_down, open);
            return scan_floats_avx2<true, true>(p, at, end, least_down, open);
          }
          if (p.any_kind) return scan_floats_avx2<false, false>(p, at, end, least_down, open);
          return scan_floats_avx2<true, false>(p, at, end, least_down, open);
        }
#endif
        if (p.any_kind) return scan_floats<true, false>(p, at, end, least_down, open);
        return scan_floats<true, true>(p, at, end, least_down, open);
      }
    }
#endif
    if (dense) {
      if (p.any_kind && p.any_weight) return scan<true, false, false>(p, at, end, least, open);
      return scan<true, true, true>(p, at, end, least, open);
    }
    if (p.any_kind && p.any_weight) return scan<false, false, false>(p, at, end, least, open);
    return scan<false, true, true>(p, at, end, least, open);
  }

 private:
  // Of the lanes `bits` of the group at `at`, those that hold no type too often.
  [[gnu::always_inline]] unsigned held_apart(const Pairing& p, std::size_t at, unsigned bits) const {
    for (unsigned rest = bits; rest != 0; rest &= rest - 1) {
      const int l = std::countr_zero(rest);
      const CopyLevels& h = held_[at + static_cast<std::size_t>(l)];
      if (((h[0] & p.left[0]) | (h[1] & p.left[1]) | (h[2] & p.left[2])) != 0) bits &= ~(1U << l);
    }
    return bits;
  }
  // Profits the float test takes: their rounded-up floats and the sums of two stay finite (a tiny
  // one may be subnormal, which the margin covers).
  static bool profit_in_range(double profit) { return std::abs(profit) <= 0x1p100; }
  // The least float not below `v`.
  static float float_up(double v) {
    float f = static_cast<float>(v);
    if (static_cast<double>(f) < v) f = std::nextafter(f, std::numeric_limits<float>::infinity());
    return f;
  }

#if defined(__SSE2__)
  // Of the blocks at [k, k + 4), those that may pass, as bits, with no weight limit.
  template <bool kDense, bool kKind>
  [[gnu::always_inline]] unsigned four_floats(const Pairing& p, std::size_t k, float least) const {
    const __m128i ax = _mm_loadu_si128(reinterpret_cast<const __m128i*>(xi_.data() + k));
    const __m128i ay = _mm_loadu_si128(reinterpret_cast<const __m128i*>(yi_.data() + k));
    // Side by side it fits only in the width left, stacked only in the height left.
    __m128 side = _mm_castsi128_ps(_mm_cmpgt_epi32(ax, _mm_set1_epi32(p.room_xi)));
    __m128 stacked = _mm_castsi128_ps(_mm_cmpgt_epi32(ay, _mm_set1_epi32(p.room_yi)));
    __m128 shut;  // lanes that pass neither way
    if constexpr (kDense) {
      const __m128 fx = _mm_loadu_ps(xf_.data() + k), fy = _mm_loadu_ps(yf_.data() + k);
      const __m128 bx = _mm_set1_ps(p.bxf), by = _mm_set1_ps(p.byf), low = _mm_set1_ps(least);
      const __m128 profit = _mm_add_ps(_mm_loadu_ps(profit_up_.data() + k), _mm_set1_ps(p.profit_up));
      const __m128 side_area = _mm_mul_ps(_mm_add_ps(fx, bx), _mm_max_ps(fy, by));
      const __m128 stacked_area = _mm_mul_ps(_mm_max_ps(fx, bx), _mm_add_ps(fy, by));
      // Lanes that fail a way: too large for it, or below the density.
      side = _mm_or_ps(side, _mm_cmpnge_ps(profit, _mm_mul_ps(side_area, low)));
      stacked = _mm_or_ps(stacked, _mm_cmpnge_ps(profit, _mm_mul_ps(stacked_area, low)));
    }
    shut = _mm_and_ps(side, stacked);
    if constexpr (kKind) {
      const __m128i same = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(kindi_.data() + k)),
                                           _mm_set1_epi32(p.kindi));
      shut = _mm_or_ps(shut, _mm_castsi128_ps(same));
    }
    return static_cast<unsigned>(_mm_movemask_ps(shut)) ^ 0xFU;
  }
#if defined(BRIVANE_PAIRS_AVX2)
  // The dense test of scan_floats on eight lanes per vector where the processor has them: the
  // same operations lane by lane (no fused ones), so the same bits.
  static bool avx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has && wide_pair_screen.load(std::memory_order_relaxed);
  }
  // With kFloatSides the sides compare as floats: fewer columns to stream through.
  template <bool kKind, bool kFloatSides>
  [[gnu::target("avx2")]] std::size_t scan_floats_avx2(const Pairing& p, std::size_t at, std::size_t end, float least,
                                                        unsigned& open) const {
    const __m256i room_x = _mm256_set1_epi32(p.room_xi), room_y = _mm256_set1_epi32(p.room_yi);
    const __m256i kind = _mm256_set1_epi32(p.kindi);
    const __m256 room_xf = _mm256_set1_ps(p.room_xf), room_yf = _mm256_set1_ps(p.room_yf);
    const __m256 bx = _mm256_set1_ps(p.bxf), by = _mm256_set1_ps(p.byf), low = _mm256_set1_ps(least);
    const __m256 own_profit = _mm256_set1_ps(p.profit_up);
    for (; at < end; at += 8) {
      const __m256 fx = _mm256_loadu_ps(xf_.data() + at), fy = _mm256_loadu_ps(yf_.data() + at);
      const __m256 profit = _mm256_add_ps(_mm256_loadu_ps(profit_up_.data() + at), own_profit);
      const __m256 side_area = _mm256_mul_ps(_mm256_add_ps(fx, bx), _mm256_max_ps(fy, by));
      const __m256 stacked_area = _mm256_mul_ps(_mm256_max_ps(fx, bx), _mm256_add_ps(fy, by));
      __m256 wide, tall;  // lanes too wide to go side by side, too tall to go stacked
      if constexpr (kFloatSides) {
        wide = _mm256_cmp_ps(fx, room_xf, _CMP_GT_OQ);
        tall = _mm256_cmp_ps(fy, room_yf, _CMP_GT_OQ);
      } else {
        const __m256i ax = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xi_.data() + at));
        const __m256i ay = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(yi_.data() + at));
        wide = _mm256_castsi256_ps(_mm256_cmpgt_epi32(ax, room_x));
        tall = _mm256_castsi256_ps(_mm256_cmpgt_epi32(ay, room_y));
      }
      const __m256 side = _mm256_or_ps(wide, _mm256_cmp_ps(profit, _mm256_mul_ps(side_area, low), _CMP_NGE_UQ));
      const __m256 stacked = _mm256_or_ps(tall, _mm256_cmp_ps(profit, _mm256_mul_ps(stacked_area, low), _CMP_NGE_UQ));
      __m256 shut = _mm256_and_ps(side, stacked);
      if constexpr (kKind) {
        const __m256i same =
            _mm256_cmpeq_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(kindi_.data() + at)), kind);
        shut = _mm256_or_ps(shut, _mm256_castsi256_ps(same));
      }
      const unsigned bits = held_apart(p, at, static_cast<unsigned>(_mm256_movemask_ps(shut)) ^ 0xFFU);
      if (bits != 0) {
        open = bits;
        return at;
      }
    }
    return end;
  }
#endif
  template <bool kDense, bool kKind>
  std::size_t scan_floats(const Pairing& p, std::size_t at, std::size_t end, float least, unsigned& open) const {
    for (; at < end; at += 8) {
      const unsigned bits =
          held_apart(p, at, four_floats<kDense, kKind>(p, at, least) | (four_floats<kDense, kKind>(p, at + 4, least) << 4));
      if (bits != 0) {
        open = bits;
        return at;
      }
    }
    return end;
  }
#endif

  // Of the blocks at [k, k + 2), those that may pass, as bits (the tests read the kind and the
  // weight only with kKind and kWeight).
  template <bool kDense, bool kKind, bool kWeight>
  [[gnu::always_inline]] unsigned two(const Pairing& p, std::size_t k, double least) const {
#if defined(__SSE2__)
    const __m128d ax = _mm_loadu_pd(x_.data() + k), ay = _mm_loadu_pd(y_.data() + k);
    // Side by side it fits only in the width left, stacked only in the height left.
    __m128d side = _mm_cmple_pd(ax, _mm_set1_pd(p.room_x));
    __m128d stacked = _mm_cmple_pd(ay, _mm_set1_pd(p.room_y));
    if constexpr (kDense) {
      const __m128d bx = _mm_set1_pd(p.bx), by = _mm_set1_pd(p.by), low = _mm_set1_pd(least);
      const __m128d profit = _mm_add_pd(_mm_loadu_pd(profit_.data() + k), _mm_set1_pd(p.profit));
      const __m128d side_area = _mm_mul_pd(_mm_add_pd(ax, bx), _mm_max_pd(ay, by));
      const __m128d stacked_area = _mm_mul_pd(_mm_max_pd(ax, bx), _mm_add_pd(ay, by));
      side = _mm_and_pd(side, _mm_cmpge_pd(profit, _mm_mul_pd(side_area, low)));
      stacked = _mm_and_pd(stacked, _mm_cmpge_pd(profit, _mm_mul_pd(stacked_area, low)));
    }
    __m128d open = _mm_or_pd(side, stacked);
    if constexpr (kKind)
      if (!p.any_kind) open = _mm_and_pd(open, _mm_cmpneq_pd(_mm_loadu_pd(kind_.data() + k), _mm_set1_pd(p.kind)));
    if constexpr (kWeight)
      if (!p.any_weight)
        open = _mm_and_pd(open, _mm_cmpngt_pd(_mm_add_pd(_mm_loadu_pd(weight_.data() + k), _mm_set1_pd(p.weight)),
                                              _mm_set1_pd(p.maximum_weight)));
    return static_cast<unsigned>(_mm_movemask_pd(open));
#else
    unsigned bits = 0;
    for (std::size_t l = 0; l < 2; ++l) {
      const double ax = x_[k + l], ay = y_[k + l];
      bool side = ax <= p.room_x, stacked = ay <= p.room_y;
      if constexpr (kDense) {
        const double profit = profit_[k + l] + p.profit;
        side = side && profit >= (ax + p.bx) * std::max(ay, p.by) * least;
        stacked = stacked && profit >= std::max(ax, p.bx) * (ay + p.by) * least;
      }
      bool open = side || stacked;
      if constexpr (kKind) open = open && (p.any_kind || kind_[k + l] != p.kind);
      if constexpr (kWeight) open = open && (p.any_weight || !(weight_[k + l] + p.weight > p.maximum_weight));
      bits |= static_cast<unsigned>(open) << l;
    }
    return bits;
#endif
  }
  template <bool kDense, bool kKind, bool kWeight>
  std::size_t scan(const Pairing& p, std::size_t at, std::size_t end, double least, unsigned& open) const {
    for (; at < end; at += 8) {
      unsigned bits = 0;
      for (std::size_t l = 0; l < 8; l += 2) bits |= two<kDense, kKind, kWeight>(p, at + l, least) << l;
      bits = held_apart(p, at, bits);
      if (bits != 0) {
        open = bits;
        return at;
      }
    }
    return end;
  }

  std::vector<double> x_, y_, weight_, profit_, kind_;
  std::vector<std::int32_t> xi_, yi_, kindi_;
  std::vector<float> xf_, yf_, profit_up_;
  std::vector<CopyLevels> held_;
  bool floats_ok_ = true;  // every profit pushed lets the float test run
};
}  // namespace

void set_wide_pair_screen(bool enabled) { wide_pair_screen.store(enabled, std::memory_order_relaxed); }

std::vector<std::vector<std::vector<double>>> resource_prefix_sums(const Instance& instance,
                                                                   BinTypeId bin_type_id) {
  const BinType& bin = instance.bin_type(bin_type_id);
  std::vector<std::vector<std::vector<double>>> out(
      static_cast<std::size_t>(instance.number_of_item_types()));
  for (ItemTypeId j = 0; j < instance.number_of_item_types(); ++j) {
    auto& per = out[static_cast<std::size_t>(j)];
    per.resize(bin.resources.size());
    for (std::size_t r = 0; r < bin.resources.size(); ++r) {
      const auto& table = bin.resources[r].consumptions;
      if (static_cast<std::size_t>(j) >= table.size() || table[static_cast<std::size_t>(j)].empty()) {
        per[r] = {0.0};
        continue;
      }
      const auto& row = table[static_cast<std::size_t>(j)];
      per[r].assign(row.size() + 1, 0.0);
      for (std::size_t k = 0; k < row.size(); ++k) per[r][k + 1] = per[r][k] + row[k];
    }
  }
  return out;
}

bool resources_within_capacity(const BinType& bin_type, const std::vector<double>& usage) {
  for (std::size_t r = 0; r < bin_type.resources.size() && r < usage.size(); ++r) {
    const Resource& res = bin_type.resources[r];
    if (!res.soft && usage[r] > res.capacity * 1.000000001) return false;
  }
  return true;
}

BlockLibrary build_bin_type_blocks(const Instance& instance, BinTypeId bin_type_id,
                                   std::int32_t block_limit, const std::function<bool()>& stop) {
  const BinType& bin = instance.bin_type(bin_type_id);
  const UsageCalculator calc(instance, bin_type_id);
  const auto limit = static_cast<std::size_t>(std::max<std::int32_t>(block_limit, 0));
  // Candidates live here by index; evicted and extracted ones are released at once.
  std::vector<std::unique_ptr<Block>> storage;
  std::vector<Rank> ranks;  // by index in storage
  auto cmp = [&ranks](std::size_t a, std::size_t b) { return worse(ranks[a], ranks[b]); };
  std::multiset<std::size_t, decltype(cmp)> candidates(cmp);
  std::unordered_set<BlockKey, BlockKeyHash, BlockKeyEqual> keys;

  // The worst candidate, read by every pairing once the candidates are full: kept here so a
  // pairing reads two numbers instead of the set's first node and a division.
  struct Worst {
    bool full = false;
    bool single = false;
    double density = 0;
    std::int32_t count = 0;
  } worst;
  auto refresh_worst = [&] {
    worst.full = candidates.size() >= limit && !candidates.empty();
    if (!worst.full) return;
    const Rank& w = ranks[*candidates.begin()];
    worst.single = w.single;
    worst.density = w.density;
    worst.count = w.count;
  };

  // What evicted candidates held, taken again by the next ones: a build makes far more
  // candidates than it keeps, and each would otherwise allocate its block, its lists, its key
  // and its place in the set anew.
  std::vector<std::unique_ptr<Block>> spare_blocks;
  std::vector<typename decltype(keys)::node_type> spare_keys;
  std::vector<typename decltype(candidates)::node_type> spare_places;
  auto spare_block = [&]() {
    if (spare_blocks.empty()) return std::make_unique<Block>();
    std::unique_ptr<Block> b = std::move(spare_blocks.back());
    spare_blocks.pop_back();
    return b;
  };
  // The key of a block, in a spare key's storage when there is one.
  auto add_key = [&](Length x, Length y, const std::vector<std::pair<ItemTypeId, std::int32_t>>& counts) {
    if (spare_keys.empty()) {
      keys.insert(BlockKey{x, y, counts});
      return;
    }
    auto node = std::move(spare_keys.back());
    spare_keys.pop_back();
    node.value().x = x;
    node.value().y = y;
    node.value().counts.assign(counts.begin(), counts.end());
    keys.insert(std::move(node));
  };
  auto enter = [&](std::unique_ptr<Block> block) {
    ranks.push_back(rank_of(*block));
    storage.push_back(std::move(block));
    const std::size_t at = storage.size() - 1;
    if (spare_places.empty()) {
      candidates.insert(at);
    } else {
      // A multiset puts a value after its equals, by node as by value.
      auto node = std::move(spare_places.back());
      spare_places.pop_back();
      node.value() = at;
      candidates.insert(std::move(node));
    }
    if (candidates.size() > limit) {
      auto first = candidates.begin();
      std::size_t index = *first;
      if (auto it = keys.find(view_of(*storage[index])); it != keys.end()) spare_keys.push_back(keys.extract(it));
      spare_places.push_back(candidates.extract(first));
      spare_blocks.push_back(std::move(storage[index]));
    }
    refresh_worst();
  };

  for (ItemTypeId j = 0; j < instance.number_of_item_types(); ++j) {
    const ItemType& it = instance.item_type(j);
    if (it.copies <= 0) continue;
    for (int turn = 0; turn < (it.oriented ? 1 : 2); ++turn) {
      const bool rotate = turn == 1;
      const Length w = rotate ? it.y : it.x;
      const Length h = rotate ? it.x : it.y;
      const std::int64_t max_nx = std::min<std::int64_t>(bin.x / w, it.copies);
      for (std::int64_t nx = 1; nx <= max_nx; ++nx) {
        const std::int64_t max_ny = std::min<std::int64_t>(bin.y / h, it.copies / nx);
        for (std::int64_t ny = 1; ny <= max_ny; ++ny) {
          Block block;
          const auto c = static_cast<std::int32_t>(nx * ny);
          block.x = nx * w;
          block.y = ny * h;
          block.item_area = c * it.x * it.y;
          block.profit = c * it.profit;
          block.weight = c * it.weight;
          block.homogeneous = true;
          block.item_type_id = j;
          block.rotate = rotate;
          block.item_counts = {{j, c}};
          block.number_of_items = c;
          if (block.weight > bin.maximum_weight) continue;
          block.resource_usage = calc.usage(block.item_counts);
          if (!resources_within_capacity(bin, block.resource_usage)) continue;
          if (keys.count(view_of(block)) != 0) continue;
          add_key(block.x, block.y, block.item_counts);
          enter(std::make_unique<Block>(std::move(block)));
        }
      }
    }
  }

  BlockLibrary library;
  // What a pairing reads of each library block, side by side: the pairing loop visits every
  // library block for every extracted one, and most pairings stop at these fields.
  struct Summary {
    Length x;
    Length y;
    double weight;
    double profit;
    std::int32_t count;
    std::int32_t kind;  // item type * 2 + rotation for a homogeneous block, -1 otherwise
    // Its item counts, in `summary_counts`.
    std::uint32_t counts_begin;
    std::uint32_t counts_end;
  };
  std::vector<Summary> summaries;
  std::vector<std::pair<ItemTypeId, std::int32_t>> summary_counts;
  // Per item type, the copies left beside the extracted block's: a pairing holding more of a
  // type than that holds too many, whichever way it is made.
  std::vector<std::int32_t> copies_beside(static_cast<std::size_t>(instance.number_of_item_types()));
  for (ItemTypeId j = 0; j < instance.number_of_item_types(); ++j)
    copies_beside[static_cast<std::size_t>(j)] = instance.item_type(j).copies;
  summaries.reserve(limit);
  // The same fields as doubles, one column each, for the pairing prefilter.
  PairColumns columns;
  const bool prefilter = PairColumns::exact_for(bin.x, bin.y);
  const bool few_types = instance.number_of_item_types() <= 3;
  std::vector<std::pair<ItemTypeId, std::int32_t>> merged;
  refresh_worst();
  while (!candidates.empty() && library.size() < limit) {
    if (stop && stop()) break;
    auto last = std::prev(candidates.end());
    std::size_t index = *last;
    spare_places.push_back(candidates.extract(last));
    refresh_worst();
    Block b = std::move(*storage[index]);
    spare_blocks.push_back(std::move(storage[index]));
    if (few_types && b.item_area != b.x * b.y) continue;
    const std::int32_t b_kind = b.homogeneous ? b.item_type_id * 2 + (b.rotate ? 1 : 0) : -1;
    // A pairing fits side by side only with a block no wider than what b leaves of the bin's
    // width, and stacked only with one no lower than what it leaves of the height; one that
    // fits neither way is passed over at once.
    const Length room_x = bin.x - b.x;
    const Length room_y = bin.y - b.y;
    auto pair_with = [&](std::size_t ai) {
      const Summary& a = summaries[ai];
      if (a.x > room_x && a.y > room_y) return;
      if (b_kind >= 0 && a.kind == b_kind) return;
      const double weight = a.weight + b.weight;
      if (weight > bin.maximum_weight) return;
      // Most pairings that pass the density test hold too many copies of a type.
      for (std::uint32_t u = a.counts_begin; u < a.counts_end; ++u)
        if (summary_counts[u].second > copies_beside[static_cast<std::size_t>(summary_counts[u].first)]) return;
      for (int dir = 0; dir < 2; ++dir) {
        const bool side = dir == 0;
        Length x = side ? b.x + a.x : std::max(b.x, a.x);
        Length y = side ? std::max(b.y, a.y) : b.y + a.y;
        if (x > bin.x || y > bin.y) continue;
        double profit = a.profit + b.profit;
        std::int32_t count = a.count + b.number_of_items;
        if (worst.full) {
          if (worst.single) continue;
          double d = profit / static_cast<double>(x * y);
          if (!(d > worst.density || (d == worst.density && count < worst.count))) continue;
        }
        const Block& ab = library[ai];
        // Its counts as the summary keeps them, side by side with the other blocks'.
        const std::pair<ItemTypeId, std::int32_t>* const ac = summary_counts.data() + a.counts_begin;
        const std::size_t an = a.counts_end - a.counts_begin;
        merged.clear();
        std::size_t i = 0;
        std::size_t k = 0;
        while (i < b.item_counts.size() || k < an) {
          if (k == an || (i < b.item_counts.size() && b.item_counts[i].first < ac[k].first)) {
            merged.push_back(b.item_counts[i++]);
          } else if (i == b.item_counts.size() || ac[k].first < b.item_counts[i].first) {
            merged.push_back(ac[k++]);
          } else {
            merged.emplace_back(b.item_counts[i].first, b.item_counts[i].second + ac[k].second);
            ++i;
            ++k;
          }
        }
        bool over = false;
        for (const auto& [t, c] : merged) {
          if (c > instance.item_type(t).copies) over = true;
        }
        if (over) continue;
        if (keys.count(BlockKeyView{x, y, merged.data(), merged.size()}) != 0) continue;
        std::vector<double> usage = calc.usage(merged);
        if (!resources_within_capacity(bin, usage)) continue;
        add_key(x, y, merged);
        std::unique_ptr<Block> made = spare_block();
        Block& n = *made;
        n.x = x;
        n.y = y;
        n.item_area = ab.item_area + b.item_area;
        n.profit = profit;
        n.weight = weight;
        n.resource_usage = std::move(usage);
        n.homogeneous = false;
        n.item_type_id = -1;
        n.rotate = false;
        n.item_counts.assign(merged.begin(), merged.end());
        n.number_of_items = count;
        // b goes into the library at its end once its pairings are made.
        n.first = static_cast<std::int32_t>(library.size());
        n.second = static_cast<std::int32_t>(ai);
        n.beside = side;
        enter(std::move(made));
      }
    };
    // Most pairings fail the tests above. Eight at a time, the prefilter finds those that may
    // pass, from the state of the candidates when it reads them; a pairing it passes over fails
    // later as well (the worst candidate only gets better while they are full), so the pairings
    // tried in full, and in the same order, are the ones that could enter.
    for (const auto& [t, c] : b.item_counts) copies_beside[static_cast<std::size_t>(t)] -= c;
    const std::size_t n = summaries.size();
    std::size_t ai = 0;
    if (prefilter) {
      const PairColumns::Pairing with = PairColumns::pairing(bin.x, bin.y, b.x, b.y, b.profit, b.weight, b_kind,
                                                             bin.maximum_weight, b.item_counts, copies_beside);
      const std::size_t groups_end = n / 8 * 8;
      while (ai < groups_end) {
        unsigned open = 0;
        ai = columns.next_open(with, ai, groups_end, worst.full, worst.single, worst.density, open);
        if (ai == groups_end) break;
        for (; open != 0; open &= open - 1) pair_with(ai + static_cast<std::size_t>(std::countr_zero(open)));
        ai += 8;
      }
    }
    for (; ai < n; ++ai) pair_with(ai);
    for (const auto& [t, c] : b.item_counts) copies_beside[static_cast<std::size_t>(t)] += c;
    const auto counts_begin = static_cast<std::uint32_t>(summary_counts.size());
    summary_counts.insert(summary_counts.end(), b.item_counts.begin(), b.item_counts.end());
    summaries.push_back({b.x, b.y, b.weight, b.profit, b.number_of_items, b_kind, counts_begin,
                         static_cast<std::uint32_t>(summary_counts.size())});
    if (prefilter) columns.push(b.x, b.y, b.weight, b.profit, b_kind, b.item_counts);
    library.push_back(std::move(b));
  }
  return library;
}

std::vector<BlockLibrary> build_blocks(const Instance& instance, std::int32_t block_limit,
                                       const std::function<bool()>& stop) {
  std::vector<BlockLibrary> out;
  out.reserve(static_cast<std::size_t>(instance.number_of_bin_types()));
  for (BinTypeId i = 0; i < instance.number_of_bin_types(); ++i) {
    out.push_back(build_bin_type_blocks(instance, i, block_limit, stop));
  }
  return out;
}

}  // namespace treepacker::rectangle
