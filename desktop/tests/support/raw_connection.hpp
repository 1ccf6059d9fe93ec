// A raw connection to the shell that sends a request in pieces, as a slow or hostile client
// would, and reads what comes back.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace desktop_test {

class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  ~RawConnection() { close(); }
  [[nodiscard]] bool connected() const { return connected_; }
  // A read or a send that waits longer fails: a test's guard against a reply that never comes
  // and a peer that stops reading.
  void give_up_after(std::chrono::seconds limit) {
    timeval t{.tv_sec = static_cast<time_t>(limit.count()), .tv_usec = 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
  }
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // What arrives until it holds `mark` `times` times, one after another (or until the
  // connection ends).
  std::string read_until(std::string_view mark, std::size_t times = 1) {
    std::string text;
    char buffer[4096];
    std::size_t from = 0;  // where the next of them is looked for
    for (std::size_t found = 0; found < times;) {
      const auto at = text.find(mark, from);
      if (at != std::string::npos) {
        ++found;
        from = at + mark.size();
        continue;
      }
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }
  // What arrives up to the end of the reply's head (or until the connection ends).
  std::string read_reply_head() { return read_until("\r\n\r\n"); }
  // One whole reply whose body has a Content-Length: its head and body.
  std::string read_reply() {
    std::string text = read_reply_head();
    const auto end = text.find("\r\n\r\n");
    if (end == std::string::npos) return text;
    std::size_t length = 0;
    if (const auto at = text.find("\r\nContent-Length: "); at != std::string::npos && at < end) {
      length = std::stoul(text.substr(at + 18));
    }
    char buffer[4096];
    while (text.size() < end + 4 + length) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }
  // Everything that arrives until the server ends the connection (or the read gives up).
  std::string read_until_closed() {
    std::string text;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      ended_ = n == 0 || errno == ECONNRESET;
      return text;
    }
  }
  // Whether the last read_until_closed saw the server end the connection (not a read given up).
  [[nodiscard]] bool ended() const { return ended_; }
  // What arrives until `count` bytes have come (or the connection ends): their number.
  std::size_t read_count(std::size_t count) {
    std::size_t got = 0;
    char buffer[4096];
    while (got < count) {
      const ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, count - got), 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    return got;
  }
  // Closes the sending side only: the server reads the end, and may still write.
  void shut_sending() { ::shutdown(fd_, SHUT_WR); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool ended_ = false;
};

}  // namespace desktop_test
