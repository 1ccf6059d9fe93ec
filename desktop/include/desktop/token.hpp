// File: desktop/token.hpp
// The per-process secret that every request to the shell must carry: 256 random bits as
// lower-case hex, compared in constant time.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace desktop {

// desktop::SessionToken
class SessionToken {
 public:
  // 32 bytes from the operating system's generator; throws when it cannot deliver them.
  static SessionToken generate();
  // A fixed token (tests and benchmarks that pin one).
  static SessionToken from_text(std::string text) { return SessionToken(std::move(text)); }

  [[nodiscard]] const std::string& text() const { return text_; }
  // Constant-time for candidates of the token's length.
  [[nodiscard]] bool matches(std::string_view candidate) const;

 private:
  explicit SessionToken(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// desktop::QueryToken: the `token` parameter of a request target's query, read as the entry
// reads it. Parameters are parted by '&' and by ';'; a name is percent-decoded before it is
// compared, and the value is the whole rest of its parameter, percent-decoded once.
struct QueryToken {
  std::size_t count = 0;  // parameters named "token"
  // The value of the one `token` parameter; none when there are none or several, or when its
  // percent-encoding is broken.
  std::optional<std::string> value;
};
[[nodiscard]] QueryToken read_query_token(std::string_view target);

}  // namespace desktop
