// File: platform/int128.hpp
//
// 128-bit integers for exact products (areas, orientation tests, utilisation) and their decimal
// text, the form in which 128-bit quantities travel in JSON.
//
//   u128 area = u128{w} * h;
//   std::string s = platform::to_decimal(area);
//   auto back = platform::parse_u128_decimal(s);  // std::expected<u128, DecimalError>
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace platform {

using u128 = unsigned __int128;
using i128 = __int128;

inline constexpr u128 kU128Max = ~u128{0};
inline constexpr i128 kI128Max = static_cast<i128>(kU128Max >> 1);
inline constexpr i128 kI128Min = -kI128Max - 1;

// Decimal digits of `value`, no sign, no leading zeros ("0" for zero).
inline std::string to_decimal(u128 value) {
  char buf[40];
  char* p = buf + sizeof buf;
  do {
    *--p = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  } while (value != 0);
  return std::string(p, buf + sizeof buf);
}

// Decimal digits of `value`, with a minus sign when negative.
inline std::string to_decimal(i128 value) {
  if (value >= 0) return to_decimal(static_cast<u128>(value));
  // Negate in unsigned arithmetic so that the smallest value does not overflow.
  return "-" + to_decimal(u128{0} - static_cast<u128>(value));
}

// platform::DecimalError: why a text is not an unsigned 128-bit decimal.
enum class DecimalError { empty, invalid_digit, too_large };

inline std::string_view message(DecimalError e) {
  switch (e) {
    case DecimalError::empty: return "cannot parse integer from empty string";
    case DecimalError::invalid_digit: return "invalid digit found in string";
    case DecimalError::too_large: return "number too large to fit in target type";
  }
  return {};
}

// Reads an unsigned decimal: an optional leading "+", then digits only (leading zeros accepted).
inline std::expected<u128, DecimalError> parse_u128_decimal(std::string_view text) {
  if (text.empty()) return std::unexpected(DecimalError::empty);
  if (text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty()) return std::unexpected(DecimalError::invalid_digit);
  }
  u128 value = 0;
  bool overflow = false;
  for (char c : text) {
    if (c < '0' || c > '9') return std::unexpected(DecimalError::invalid_digit);
    const auto digit = static_cast<unsigned>(c - '0');
    if (value > (kU128Max - digit) / 10) overflow = true;
    if (!overflow) value = value * 10 + digit;
  }
  if (overflow) return std::unexpected(DecimalError::too_large);
  return value;
}

}  // namespace platform
