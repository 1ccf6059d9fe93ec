// Generation and comparison of the shell's session token.
#include "desktop/token.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace desktop {

SessionToken SessionToken::generate() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("the random generator could not make a session token");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return SessionToken(std::move(text));
}

bool SessionToken::matches(std::string_view candidate) const {
  // The length is no secret (it is fixed); only the content is compared without early exit.
  if (candidate.size() != text_.size() || text_.empty()) return false;
  return CRYPTO_memcmp(candidate.data(), text_.data(), text_.size()) == 0;
}

}  // namespace desktop
