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

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `text` with each "%XY" turned into its byte, once; none when a '%' is not followed by two hex
// digits. '+' stays '+': a token never holds one, so no reading of it can make a token.
std::optional<std::string> percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_digit(text[i + 1]);
    const int low = hex_digit(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

}  // namespace

QueryToken read_query_token(std::string_view target) {
  QueryToken found;
  const auto question = target.find('?');
  if (question == std::string_view::npos) return found;
  std::string_view query = target.substr(question + 1);
  std::optional<std::string> value;
  for (;;) {
    const auto separator = query.find_first_of("&;");
    const std::string_view part = query.substr(0, separator);
    const auto equals = part.find('=');
    const std::string_view raw_name = part.substr(0, equals);
    const auto name = percent_decoded(raw_name);
    if ((name ? std::string_view(*name) : raw_name) == "token") {
      ++found.count;
      value = percent_decoded(equals == std::string_view::npos ? std::string_view{} : part.substr(equals + 1));
    }
    if (separator == std::string_view::npos) break;
    query.remove_prefix(separator + 1);
  }
  if (found.count == 1) found.value = std::move(value);
  return found;
}

}  // namespace desktop
