// File: platform/sha256.hpp
// SHA-256 digests (OpenSSL EVP) of byte ranges and of open files, as lower-case hex.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// platform::SystemError
// An operating-system failure: the errno value, rendered by the system's own text.
struct SystemError {
  int code = 0;
  [[nodiscard]] std::string message() const;
};

using Sha256Digest = std::array<std::uint8_t, 32>;

// platform::Sha256
// Incremental digest; feed bytes with update(), read once with finish().
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const std::byte> bytes);
  void update(std::string_view text);
  [[nodiscard]] Sha256Digest finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// 64 lower-case hexadecimal digits.
[[nodiscard]] std::string to_hex(const Sha256Digest& digest);

[[nodiscard]] std::string sha256_hex(std::string_view bytes);

// Block size of file digests: the whole file is read through one 64 KiB buffer.
inline constexpr std::size_t kSha256FileBlock = 65536;

// Digest of everything readable from `fd`, from its current offset to the end.
// The descriptor stays open; the offset is left at the end.
[[nodiscard]] std::expected<std::string, SystemError> sha256_hex_of_fd(int fd);

}  // namespace platform
