// Counts on the solver executables' command lines: an optional '+', then decimal digits.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace treepacker {

// The value, or nothing when the text is not such a count or does not fit 64 bits.
inline std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) {
  const std::size_t start = !text.empty() && text[0] == '+' ? 1 : 0;
  if (start == text.size()) return std::nullopt;
  std::uint64_t v = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9' || __builtin_mul_overflow(v, std::uint64_t{10}, &v) ||
        __builtin_add_overflow(v, static_cast<std::uint64_t>(c - '0'), &v))
      return std::nullopt;
  }
  return v;
}

}  // namespace treepacker
