// File: platform/saturating.hpp
//
// Saturating arithmetic for metrics: sums and products stop at the largest value of their type
// instead of wrapping, differences stop at 0 (unsigned) or at the smallest value (signed).
//
//   std::uint64_t area = platform::sat_mul(w, h);
//   std::uint64_t waste = platform::sat_sub(purchased, placed);
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>

#include "platform/int128.hpp"

namespace platform {

template <std::integral T>
constexpr T sat_add(T a, T b) {
  T r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  if constexpr (std::is_signed_v<T>) {
    return b < 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
  } else {
    return std::numeric_limits<T>::max();
  }
}

template <std::integral T>
constexpr T sat_sub(T a, T b) {
  T r;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  if constexpr (std::is_signed_v<T>) {
    return b > 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
  } else {
    return T{0};
  }
}

template <std::integral T>
constexpr T sat_mul(T a, T b) {
  T r;
  if (!__builtin_mul_overflow(a, b, &r)) return r;
  if constexpr (std::is_signed_v<T>) {
    return ((a < 0) != (b < 0)) ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
  } else {
    return std::numeric_limits<T>::max();
  }
}

// The unsigned 64-bit value of `v`, or the largest one when `v` does not fit.
constexpr std::uint64_t sat_u64(u128 v) {
  return v > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                       : static_cast<std::uint64_t>(v);
}

// `v` rounded toward zero into 64 bits, clamped to the range; NaN gives 0.
constexpr std::int64_t sat_i64(double v) {
  if (!(v == v)) return 0;
  if (v >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (v < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// a × b ÷ d rounded down, the product taken exactly in 128 bits, the quotient clamped to 64 bits;
// 0 when d is 0.
constexpr std::uint64_t sat_mul_div(std::uint64_t a, std::uint64_t b, std::uint64_t d) {
  if (d == 0) return 0;
  return sat_u64(u128{a} * b / d);
}

// Adds `b` to `acc` in place, saturating.
template <std::integral T>
constexpr void sat_add_to(T& acc, T b) {
  acc = sat_add(acc, b);
}

}  // namespace platform
