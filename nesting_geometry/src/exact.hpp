// File: nesting_geometry/src/exact.hpp
//
// Exact integer helpers shared by the geometry sources: 128-bit differences and products that
// never overflow in the signed sense, the exact sign of a cross product over the full 64-bit
// range, checked 64-bit and 128-bit arithmetic, and the Unicode white-space set.
#pragma once

#include <cstdint>
#include <string_view>

#include "nesting_geometry/polygon.hpp"

namespace nesting_geometry::detail {

// Products and sums that may leave the 128-bit range wrap in unsigned arithmetic instead of
// overflowing: beyond the safe limit the answers need not be exact, but must stay defined.
inline i128 wrap_mul(i128 a, i128 b) { return static_cast<i128>(static_cast<u128>(a) * static_cast<u128>(b)); }
inline i128 wrap_add(i128 a, i128 b) { return static_cast<i128>(static_cast<u128>(a) + static_cast<u128>(b)); }
inline i128 wrap_sub(i128 a, i128 b) { return static_cast<i128>(static_cast<u128>(a) - static_cast<u128>(b)); }

// Magnitude of a 128-bit value whose magnitude fits (every difference of two 64-bit values).
inline u128 magnitude(i128 v) { return v < 0 ? u128{0} - static_cast<u128>(v) : static_cast<u128>(v); }

// Sign of a*b - c*d for |a|, |b|, |c|, |d| < 2^64, exact: each product's magnitude is below
// 2^128, so it is compared as sign and unsigned magnitude.
inline int sign_of_product_difference(i128 a, i128 b, i128 c, i128 d) {
  const int s1 = (a == 0 || b == 0) ? 0 : (((a < 0) != (b < 0)) ? -1 : 1);
  const int s2 = (c == 0 || d == 0) ? 0 : (((c < 0) != (d < 0)) ? -1 : 1);
  const u128 m1 = magnitude(a) * magnitude(b);
  const u128 m2 = magnitude(c) * magnitude(d);
  // compare s1*m1 with s2*m2
  if (s1 != s2) return s1 > s2 ? 1 : -1;
  if (s1 == 0) return 0;
  if (m1 == m2) return 0;
  const int larger = m1 > m2 ? 1 : -1;
  return s1 > 0 ? larger : -larger;
}

// Sign of cross(b - a, c - a), exact for every 64-bit coordinate.
inline int orientation(Point a, Point b, Point c) {
  const i128 ux = i128{b.x} - a.x, uy = i128{b.y} - a.y;
  const i128 vx = i128{c.x} - a.x, vy = i128{c.y} - a.y;
  return sign_of_product_difference(ux, vy, uy, vx);
}

// p lies in the closed bounding box of a-b.
inline bool in_box(Point a, Point b, Point p) {
  const auto lo_x = a.x < b.x ? a.x : b.x, hi_x = a.x < b.x ? b.x : a.x;
  const auto lo_y = a.y < b.y ? a.y : b.y, hi_y = a.y < b.y ? b.y : a.y;
  return p.x >= lo_x && p.x <= hi_x && p.y >= lo_y && p.y <= hi_y;
}

inline bool lex_less(Point a, Point b) { return a.x < b.x || (a.x == b.x && a.y < b.y); }

inline bool checked_add(std::int64_t a, std::int64_t b, std::int64_t& out) {
  return !__builtin_add_overflow(a, b, &out);
}
inline bool checked_sub(std::int64_t a, std::int64_t b, std::int64_t& out) {
  return !__builtin_sub_overflow(a, b, &out);
}
inline bool checked_mul128(i128 a, i128 b, i128& out) { return !__builtin_mul_overflow(a, b, &out); }
inline bool checked_add128(i128 a, i128 b, i128& out) { return !__builtin_add_overflow(a, b, &out); }
inline bool checked_sub128(i128 a, i128 b, i128& out) { return !__builtin_sub_overflow(a, b, &out); }

inline bool within_limit(std::int64_t v) { return v >= -kSafeCoordinateLimit && v <= kSafeCoordinateLimit; }

// A code point with the Unicode White_Space property.
inline bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Decodes the UTF-8 sequence at `text[i]` (a malformed byte reads as itself, one byte long).
inline char32_t decode_at(std::string_view text, std::size_t i, std::size_t& length) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  auto cont = [&](std::size_t k) -> int {
    if (i + k >= text.size()) return -1;
    const auto b = static_cast<unsigned char>(text[i + k]);
    return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
  };
  if (b0 < 0x80) { length = 1; return b0; }
  if ((b0 & 0xE0) == 0xC0) {
    const int c1 = cont(1);
    if (c1 >= 0) { length = 2; return (char32_t{b0 & 0x1Fu} << 6) | static_cast<char32_t>(c1); }
  } else if ((b0 & 0xF0) == 0xE0) {
    const int c1 = cont(1), c2 = c1 >= 0 ? cont(2) : -1;
    if (c2 >= 0) {
      length = 3;
      return (char32_t{b0 & 0x0Fu} << 12) | (static_cast<char32_t>(c1) << 6) | static_cast<char32_t>(c2);
    }
  } else if ((b0 & 0xF8) == 0xF0) {
    const int c1 = cont(1), c2 = c1 >= 0 ? cont(2) : -1, c3 = c2 >= 0 ? cont(3) : -1;
    if (c3 >= 0) {
      length = 4;
      return (char32_t{b0 & 0x07u} << 18) | (static_cast<char32_t>(c1) << 12) |
             (static_cast<char32_t>(c2) << 6) | static_cast<char32_t>(c3);
    }
  }
  length = 1;
  return 0xFFFD;
}

// Length in bytes of the white-space run that ends at `end` (scanning backwards).
inline std::size_t trailing_space_bytes(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // find the start of the last code point
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t len = 0;
    const char32_t c = decode_at(text, start, len);
    if (start + len != end || !is_unicode_space(c)) break;
    end = start;
  }
  return text.size() - end;
}

// `text` without Unicode white space at either end.
inline std::string_view trim_unicode(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t len = 0;
    const char32_t c = decode_at(text, begin, len);
    if (!is_unicode_space(c)) break;
    begin += len;
  }
  text.remove_prefix(begin);
  text.remove_suffix(trailing_space_bytes(text));
  return text;
}

}  // namespace nesting_geometry::detail
