#pragma once
// FNV-1a 64: the cheap, stable hash used for tie-breaks and identities that must not change
// between runs or builds.

#include <cstdint>
#include <string_view>

namespace platform {

inline constexpr std::uint64_t kFnv1aOffset = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t kFnv1aPrime = 0x100000001b3ULL;

// Continues a hash over the bytes of `s` (bytes are taken unsigned, so texts with bytes >= 0x80
// hash the same on every platform).
constexpr std::uint64_t fnv1a_continue(std::uint64_t h, std::string_view s) noexcept {
  for (const char c : s) {
    h ^= static_cast<unsigned char>(c);
    h *= kFnv1aPrime;
  }
  return h;
}

// Folds one whole 64-bit word in a single step (not byte-wise).
constexpr std::uint64_t fnv1a_fold_word(std::uint64_t h, std::uint64_t word) noexcept {
  return (h ^ word) * kFnv1aPrime;
}

constexpr std::uint64_t fnv1a(std::string_view s) noexcept { return fnv1a_continue(kFnv1aOffset, s); }

// platform::Fnv1aWriter: FNV-1a 64 fed field by field; integers enter as their little-endian
// bytes, so a value hashes the same on every platform.
struct Fnv1aWriter {
  std::uint64_t h = kFnv1aOffset;
  constexpr void byte(std::uint8_t b) noexcept { h = (h ^ b) * kFnv1aPrime; }
  constexpr void u16(std::uint16_t v) noexcept { little_endian(v, 2); }
  constexpr void u32(std::uint32_t v) noexcept { little_endian(v, 4); }
  constexpr void u64(std::uint64_t v) noexcept { little_endian(v, 8); }
  constexpr void bytes(std::string_view s) noexcept { h = fnv1a_continue(h, s); }

 private:
  constexpr void little_endian(std::uint64_t v, int n) noexcept {
    for (int i = 0; i < n; ++i) byte(static_cast<std::uint8_t>(v >> (8 * i)));
  }
};

}  // namespace platform
