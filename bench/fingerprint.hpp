// The fingerprint the fixed-work benches print: FNV-1a over the bytes of every value added, so a
// faster build of the same searches prints the same value.
#pragma once

#include <cstdint>

#include "platform/fnv1a.hpp"

namespace bench {

struct Fingerprint : platform::Fnv1aWriter {
  void add(std::uint64_t v) { u64(v); }
};

}  // namespace bench
