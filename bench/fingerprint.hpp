// The fingerprint the fixed-work benches print: FNV-1a over the bytes of every value added, so a
// faster build of the same searches prints the same value.
#pragma once

#include <cstdint>

namespace bench {

struct Fingerprint {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  void add(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
      h ^= (v >> (8 * i)) & 0xFF;
      h *= 0x100000001b3ULL;
    }
  }
};

}  // namespace bench
