// SHA-256 through OpenSSL's EVP interface.
#include "platform/sha256.hpp"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace platform {

std::string SystemError::message() const { return std::strerror(code); }

struct Sha256::Impl {
  EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  impl_->ctx = EVP_MD_CTX_new();
  if (impl_->ctx == nullptr || EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr) != 1) {
    // A constructor that throws gets no destructor call, so the context is freed here; freeing a
    // null one does nothing.
    EVP_MD_CTX_free(impl_->ctx);
    impl_->ctx = nullptr;
    throw std::runtime_error("SHA-256 context could not be created");
  }
}

Sha256::~Sha256() {
  // `impl_` is null once the object has been moved from.
  if (impl_) EVP_MD_CTX_free(impl_->ctx);
}

// The moved-from object has no context left: it may be destroyed or assigned to, but not updated
// or finished.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&& other) noexcept {
  if (this != &other) {
    // `Impl` does not free its context itself, so replacing the pointer alone would leak it.
    if (impl_) EVP_MD_CTX_free(impl_->ctx);
    impl_ = std::move(other.impl_);
  }
  return *this;
}

void Sha256::update(std::span<const std::byte> bytes) {
  if (bytes.empty()) return;
  if (EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size()) != 1) {
    throw std::runtime_error("SHA-256 update failed");
  }
}

void Sha256::update(std::string_view text) { update(std::as_bytes(std::span(text.data(), text.size()))); }

// Closes the context, which nothing here starts again: one object gives one digest.
Sha256Digest Sha256::finish() {
  Sha256Digest out{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(impl_->ctx, out.data(), &len) != 1 || len != out.size()) {
    throw std::runtime_error("SHA-256 finish failed");
  }
  return out;
}

std::string to_hex(const Sha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(digest.size() * 2);
  for (std::uint8_t b : digest) {
    // High half first, so the byte 0xa5 becomes "a5".
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return to_hex(h.finish());
}

// Hashes from the descriptor's current offset, not from the file's start, to its end. The
// descriptor stays open and its offset moves.
std::expected<std::string, SystemError> sha256_hex_of_fd(int fd) {
  Sha256 h;
  std::vector<std::byte> buffer(kSha256FileBlock);
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(SystemError{errno});
    }
    if (n == 0) break;
    // A read may return less than a block, so only the `n` bytes it filled are hashed.
    h.update(std::span<const std::byte>(buffer.data(), static_cast<std::size_t>(n)));
  }
  return to_hex(h.finish());
}

}  // namespace platform
