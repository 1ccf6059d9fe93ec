// File: refined_engine/core/identity_hash.hpp
// Hash tables of 64-bit identities under keys of their own: every table draws two fresh keys
// when it is made, so no hash value is reproducible and nothing may depend on one. The engine
// asks these tables about membership only; every list it takes from them is ordered again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "platform/siphash.hpp"

namespace refined_engine {

// refined_engine::IdentityHash: SipHash-1-3 of one identity (8 bytes, little-endian) under the
// table's keys. A default-made hash draws fresh keys; a copied table keeps the keys it had.
struct IdentityHash {
  std::uint64_t k0 = platform::fresh_hash_key();
  std::uint64_t k1 = platform::fresh_hash_key();
  std::size_t operator()(std::uint64_t identity) const noexcept {
    platform::SipHash13 h(k0, k1);
    h.write_u64(identity);
    return static_cast<std::size_t>(h.finish());
  }
};

// SipHash-1-3 under a table's keys over two words in order (`hash_two_words_sip13`).
[[nodiscard]] inline std::uint64_t hash_two_words_sip13(std::uint64_t k0, std::uint64_t k1, std::uint64_t first,
                                                        std::uint64_t second) noexcept {
  platform::SipHash13 h(k0, k1);
  h.write_u64(first);
  h.write_u64(second);
  return h.finish();
}

// refined_engine::IdentitySet: a set of state, geometry or admission identities.
using IdentitySet = std::unordered_set<std::uint64_t, IdentityHash>;

// refined_engine::IdentityMap: a map keyed by an identity.
template <class V>
using IdentityMap = std::unordered_map<std::uint64_t, V, IdentityHash>;

}  // namespace refined_engine
