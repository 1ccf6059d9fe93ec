#pragma once
// SipHash over a byte stream fed in pieces. The round counts are template arguments so that
// SipHash-2-4 (whose published vectors check the core) and SipHash-1-3 (the stable fingerprint
// of layouts, with zero keys) share one implementation.
//
// Multi-byte integers are fed little-endian; a text is fed as its bytes followed by one 0xFF
// byte, so that two adjacent texts cannot run into each other ("ab","c" differs from "a","bc").

#include <bit>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string_view>

namespace platform {

template <int CRounds, int DRounds>
class SipHasher {
 public:
  constexpr SipHasher(std::uint64_t k0 = 0, std::uint64_t k1 = 0) noexcept
      : v0_(k0 ^ 0x736f6d6570736575ULL),
        v1_(k1 ^ 0x646f72616e646f6dULL),
        v2_(k0 ^ 0x6c7967656e657261ULL),
        v3_(k1 ^ 0x7465646279746573ULL) {}

  constexpr void write(const unsigned char* p, std::size_t len) noexcept {
    length_ += len;
    std::size_t i = 0;
    // Finish a partial word first, then take whole words, then keep the rest as the tail.
    while (ntail_ != 0 && i < len) push_byte(p[i++]);
    for (; i + 8 <= len; i += 8) {
      std::uint64_t m = 0;
      for (int b = 0; b < 8; ++b) m |= std::uint64_t{p[i + b]} << (8 * b);
      absorb(m);
    }
    while (i < len) push_byte(p[i++]);
  }
  void write(const void* data, std::size_t len) noexcept {
    write(static_cast<const unsigned char*>(data), len);
  }
  constexpr void write_bytes(std::string_view s) noexcept {
    for (const char c : s) {
      ++length_;
      push_byte(static_cast<unsigned char>(c));
    }
  }
  constexpr void write_u8(std::uint8_t v) noexcept {
    ++length_;
    push_byte(v);
  }
  constexpr void write_u32(std::uint32_t v) noexcept {
    for (int b = 0; b < 4; ++b) write_u8(static_cast<std::uint8_t>(v >> (8 * b)));
  }
  constexpr void write_u64(std::uint64_t v) noexcept {
    if (ntail_ == 0) {
      length_ += 8;
      absorb(v);
      return;
    }
    for (int b = 0; b < 8; ++b) write_u8(static_cast<std::uint8_t>(v >> (8 * b)));
  }
  // The text's bytes, then one 0xFF byte.
  constexpr void write_text(std::string_view s) noexcept {
    write_bytes(s);
    write_u8(0xFF);
  }

  // The hash of everything written so far; the hasher itself is left unchanged.
  [[nodiscard]] constexpr std::uint64_t finish() const noexcept {
    SipHasher s = *this;
    const std::uint64_t b = ((length_ & 0xffULL) << 56) | s.tail_;
    s.v3_ ^= b;
    for (int r = 0; r < CRounds; ++r) s.round();
    s.v0_ ^= b;
    s.v2_ ^= 0xffULL;
    for (int r = 0; r < DRounds; ++r) s.round();
    return s.v0_ ^ s.v1_ ^ s.v2_ ^ s.v3_;
  }

 private:
  constexpr void round() noexcept {
    v0_ += v1_;
    v1_ = std::rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = std::rotl(v0_, 32);
    v2_ += v3_;
    v3_ = std::rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = std::rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = std::rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = std::rotl(v2_, 32);
  }
  constexpr void absorb(std::uint64_t m) noexcept {
    v3_ ^= m;
    for (int r = 0; r < CRounds; ++r) round();
    v0_ ^= m;
  }
  constexpr void push_byte(unsigned char c) noexcept {
    tail_ |= std::uint64_t{c} << (8 * ntail_);
    if (++ntail_ == 8) {
      absorb(tail_);
      tail_ = 0;
      ntail_ = 0;
    }
  }

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;
  unsigned ntail_ = 0;
  std::uint64_t length_ = 0;
};

using SipHash13 = SipHasher<1, 3>;
using SipHash24 = SipHasher<2, 4>;

// One-shot forms over a whole byte string.
template <int C, int D>
[[nodiscard]] constexpr std::uint64_t siphash(std::string_view bytes, std::uint64_t k0 = 0,
                                              std::uint64_t k1 = 0) noexcept {
  SipHasher<C, D> h(k0, k1);
  h.write_bytes(bytes);
  return h.finish();
}
[[nodiscard]] constexpr std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0 = 0,
                                                std::uint64_t k1 = 0) noexcept {
  return siphash<1, 3>(bytes, k0, k1);
}
[[nodiscard]] constexpr std::uint64_t siphash24(std::string_view bytes, std::uint64_t k0 = 0,
                                                std::uint64_t k1 = 0) noexcept {
  return siphash<2, 4>(bytes, k0, k1);
}

// A fresh key for a keyed table hash: one device read per thread, then a splitmix step per key,
// so the tables of one run hash apart without a system call each.
[[nodiscard]] inline std::uint64_t fresh_hash_key() {
  thread_local std::uint64_t state = (std::uint64_t{std::random_device{}()} << 32) | std::random_device{}();
  state += 0x9E3779B97F4A7C15ULL;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

}  // namespace platform
