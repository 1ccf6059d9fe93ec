// The shell's listener: reads heads (and the bodies they plan) without a thread per connection.
#include "desktop/connection_gate.hpp"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

#include "platform/saturating.hpp"

namespace desktop {

namespace {

// What one connection may give in one turn, so that one fast body does not hold up the others.
constexpr std::size_t kReadTurnBytes = std::size_t{1} << 20;
constexpr std::size_t kScratchBytes = std::size_t{64} * 1024;
// What the system takes of a reply ahead of its client: a reply is written only as fast as its
// client takes it, and its deadline holds for all of it but this much, wherever the system's own
// buffers would grow to.
constexpr int kSendBufferBytes = 256 * 1024;
// How long accepting rests when the process has no descriptor left for a new connection.
constexpr auto kAcceptRest = std::chrono::milliseconds(100);
constexpr std::string_view kHeadTooLarge =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
constexpr std::string_view kHeadUnreadable = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

void end_connection(int fd) {
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

}  // namespace

ShellClock::time_point body_deadline(const ConnectionTimes& times, ShellClock::time_point head_at,
                                     std::uint64_t received) {
  // A second more for every `body_least_rate` bytes received, at most a year, so that the sum
  // stays in range.
  constexpr std::uint64_t kMostMs = std::uint64_t{365} * 24 * 3600 * 1000;
  const std::uint64_t earned_ms =
      times.body_least_rate == 0
          ? 0
          : std::min(kMostMs, platform::sat_mul<std::uint64_t>(received, 1000) / times.body_least_rate);
  return head_at + times.body + std::chrono::milliseconds(static_cast<std::int64_t>(earned_ms));
}

std::size_t HeadSearch::length(std::string_view bytes) {
  std::size_t at = std::min(from_, bytes.size());
  for (;;) {
    const auto lf = bytes.find('\n', at);
    if (lf == std::string_view::npos) {
      looked_at_ += bytes.size() - at;
      from_ = bytes.size();
      return std::string_view::npos;
    }
    looked_at_ += lf + 1 - at;
    // A line ended by LF alone (an empty one too) ends the head: it is refused, not waited on.
    if (lf == line_ || bytes[lf - 1] != '\r') return lf + 1;
    // The head ends at its first blank line after the request line.
    if (lf - 1 == line_ && !request_line_) return lf + 1;
    request_line_ = false;
    line_ = lf + 1;
    at = lf + 1;
  }
}

std::size_t request_head_length(std::string_view bytes) { return HeadSearch{}.length(bytes); }

struct ConnectionGate::Held {
  int fd = -1;
  std::string bytes;
  std::size_t requests_left = 0;
  ShellClock::time_point since{};  // accepted, or taken back
  ShellClock::time_point first_byte{};  // of the request being read; set while `bytes` holds any
  std::size_t head_length = 0;  // 0 while the head is not whole
  HeadSearch search;  // of the head's end, going on where the last read left it
  ShellClock::time_point head_at{};
  std::uint64_t body_wanted = 0;
  bool closing = false;  // drained until it ends; `first_byte` is its last byte's time
  std::string unsent;  // of its last answer, what the system has not yet taken (closing only)
  bool sent_all = false;  // its client has closed its sending side: only `unsent` is left to do
  std::optional<ShellClock::time_point> answer_until;  // of its last answer
};

ConnectionGate::ConnectionGate(int listener, GateOptions options, std::shared_ptr<const ShellClock> clock,
                               int stop_fd, BodyPlan plan, HandOn hand_on)
    : listener_(listener),
      options_(options),
      clock_(std::move(clock)),
      stop_fd_(stop_fd),
      wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      plan_(std::move(plan)),
      hand_on_(std::move(hand_on)),
      scratch_(kScratchBytes) {
  // A connection reset between the poll and its accept must not block the gate.
  const int flags = ::fcntl(listener_, F_GETFL);
  if (flags >= 0) ::fcntl(listener_, F_SETFL, flags | O_NONBLOCK);
}

ConnectionGate::~ConnectionGate() {
  for (auto& held : held_) close_held(held);
  for (auto& c : inbox_) end_connection(c.fd);
  if (wake_fd_ >= 0) ::close(wake_fd_);
  ::close(listener_);
}

void ConnectionGate::run() {
  std::vector<pollfd> fds;
  for (;;) {
    const auto now = clock_->now();
    take_inbox(now);
    auto earliest = ShellClock::time_point::max();
    for (auto& held : held_) {
      auto due = deadline(held);
      if (due > now || !end_at_deadline(held, now, due)) earliest = std::min(earliest, due);
    }
    std::erase_if(held_, [](const Held& held) { return held.fd < 0; });
    const bool accepting = now >= accept_paused_until_;
    if (!accepting) earliest = std::min(earliest, accept_paused_until_);

    fds.clear();
    fds.push_back({stop_fd_, POLLIN, 0});
    fds.push_back({wake_fd_, POLLIN, 0});
    fds.push_back({accepting ? listener_ : -1, POLLIN, 0});  // a negative descriptor is left out
    const std::size_t first_held = fds.size();
    for (const auto& held : held_) {
      const short wanted = held.sent_all ? POLLOUT : held.unsent.empty() ? POLLIN : POLLIN | POLLOUT;
      fds.push_back({held.fd, wanted, 0});
    }
    if (clock_->wait(fds, earliest) < 0) {
      // The system could not wait on so many (or had no memory for it): the connection held
      // longest gives way, as it does when the gate is full, and the gate goes on.
      poll_failed();
      continue;
    }
    if (fds[0].revents != 0) break;
    if (fds[1].revents != 0) {
      std::uint64_t rung = 0;
      [[maybe_unused]] const auto n = ::read(wake_fd_, &rung, sizeof rung);
    }
    const auto at = clock_->now();
    for (std::size_t i = 0; i < held_.size(); ++i) {
      Held& held = held_[i];
      const short ready = fds[first_held + i].revents;
      if ((ready & POLLOUT) != 0 && !write_answer(held)) continue;
      if (held.sent_all) {
        if ((ready & (POLLERR | POLLHUP)) != 0) close_held(held);
      } else if ((ready & ~POLLOUT) != 0) {
        read_from(held, at);
      }
    }
    std::erase_if(held_, [](const Held& held) { return held.fd < 0; });
    if (fds[2].revents != 0) accept_all(at);
  }
  std::vector<HeldConnection> left;
  {
    std::lock_guard lock(inbox_mutex_);
    ended_ = true;
    left.swap(inbox_);
  }
  for (auto& c : left) end_connection(c.fd);
  for (auto& held : held_) close_held(held);
  held_.clear();
}

void ConnectionGate::take_back(HeldConnection connection) {
  {
    std::lock_guard lock(inbox_mutex_);
    if (!ended_) {
      inbox_.push_back(std::move(connection));
      const std::uint64_t one = 1;
      [[maybe_unused]] const auto n = ::write(wake_fd_, &one, sizeof one);
      return;
    }
  }
  end_connection(connection.fd);
}

void ConnectionGate::take_inbox(ShellClock::time_point now) {
  std::vector<HeldConnection> taken;
  {
    std::lock_guard lock(inbox_mutex_);
    taken.swap(inbox_);
  }
  for (auto& c : taken) hold(std::move(c), now);
}

void ConnectionGate::accept_all(ShellClock::time_point now) {
  // A bounded batch per turn: the held connections are read between batches.
  for (int i = 0; i < 64; ++i) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        accept_paused_until_ = now + kAcceptRest;
      }
      return;
    }
    // A reply's head and body go out at once instead of waiting for the client's delayed
    // acknowledgement.
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBufferBytes, sizeof kSendBufferBytes);
    hold(HeldConnection{.fd = fd, .bytes = {}, .requests_left = options_.requests_per_connection}, now);
  }
}

void ConnectionGate::hold(HeldConnection connection, ShellClock::time_point now) {
  const auto since = std::min(now, connection.answered_at.value_or(now));
  Held held{.fd = connection.fd,
            .bytes = std::move(connection.bytes),
            .requests_left = connection.requests_left,
            .since = since,
            .first_byte = since,
            .closing = connection.closing,
            .answer_until = connection.answer_until};
  if (held.closing) {
    held.bytes.clear();
    held.unsent = std::move(connection.answer);
    if (!held.unsent.empty() && !write_answer(held)) return;
  }
  if (!held.bytes.empty() && !look_at(held, now)) return;
  // Full: the connection held longest gives way; a request that completes at once is never it.
  if (held_.size() >= std::max<std::size_t>(options_.max_held, 1)) drop_longest_held();
  held_.push_back(std::move(held));
}

bool ConnectionGate::read_from(Held& held, ShellClock::time_point now) {
  std::size_t turn = 0;
  while (turn < kReadTurnBytes) {
    const ssize_t n = ::recv(held.fd, scratch_.data(), scratch_.size(), MSG_DONTWAIT);
    if (n > 0 && held.closing) {
      held.first_byte = now;
      turn += static_cast<std::size_t>(n);
      continue;
    }
    if (n > 0) {
      if (held.bytes.empty()) held.first_byte = now;
      held.bytes.append(scratch_.data(), static_cast<std::size_t>(n));
      turn += static_cast<std::size_t>(n);
      if (!look_at(held, now)) return false;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n == 0 && !held.unsent.empty()) {
      // The client has said all it will say and may still read its answer.
      held.sent_all = true;
      return true;
    }
    close_held(held);  // the client has gone, or its connection failed
    return false;
  }
  return true;
}

bool ConnectionGate::look_at(Held& held, ShellClock::time_point now) {
  if (held.head_length == 0) {
    const std::size_t length = held.search.length(held.bytes);
    if (length == std::string::npos && held.bytes.size() <= options_.max_head_bytes) return true;
    if (length == std::string::npos || length > options_.max_head_bytes) {
      answer_and_drain(held, std::string(kHeadTooLarge), now);
      return held.fd >= 0;
    }
    const HeadPlan plan = plan_ ? plan_(std::string_view(held.bytes).substr(0, length)) : HeadPlan{};
    if (!plan.readable) {
      answer_and_drain(held, std::string(kHeadUnreadable), now);
      return held.fd >= 0;
    }
    held.head_length = length;
    held.head_at = now;
    held.body_wanted = plan.body;
    if (held.body_wanted > 0) held.bytes.reserve(length + held.body_wanted);
  }
  if (held.bytes.size() - held.head_length < held.body_wanted) return true;
  hand_on_(HeldConnection{.fd = held.fd,
                          .bytes = std::move(held.bytes),
                          .requests_left = held.requests_left,
                          .head_at = held.head_at});
  held.fd = -1;
  return false;
}

void ConnectionGate::answer_and_drain(Held& held, std::string answer, ShellClock::time_point now) {
  held.closing = true;
  std::string().swap(held.bytes);
  held.since = now;
  held.first_byte = now;
  held.unsent = std::move(answer);
  write_answer(held);
}

bool ConnectionGate::write_answer(Held& held) {
  while (!held.unsent.empty()) {
    const ssize_t n = ::send(held.fd, held.unsent.data(), held.unsent.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      held.unsent.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The system still holds an earlier answer the client has not taken: the rest waits for room.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    close_held(held);  // the client has gone
    return false;
  }
  if (held.sent_all) {
    close_held(held);  // nothing more comes, and the system delivers what it holds
    return false;
  }
  // Closed for writing and drained as any last answer is: closing it with the rest of the
  // request unread would reset the connection, and the client might lose the answer.
  ::shutdown(held.fd, SHUT_WR);
  return true;
}

ShellClock::time_point ConnectionGate::deadline(const Held& held) const {
  if (held.closing) return std::min(held.since + options_.times.body, held.first_byte + options_.times.idle);
  if (held.head_length > 0) return body_deadline(options_.times, held.head_at, held.bytes.size() - held.head_length);
  if (held.bytes.empty()) return held.since + options_.times.idle;
  return held.first_byte + options_.times.head;
}

bool ConnectionGate::end_at_deadline(Held& held, ShellClock::time_point now, ShellClock::time_point& next) {
  int unsent = 0;
  if (held.answer_until && ::ioctl(held.fd, SIOCOUTQ, &unsent) == 0 && unsent > 0) {
    if (now < *held.answer_until) {
      next = *held.answer_until;
      return false;
    }
    const linger reset{.l_onoff = 1, .l_linger = 0};
    ::setsockopt(held.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  }
  close_held(held);
  return true;
}

void ConnectionGate::poll_failed() {
  if (held_.empty()) {
    // Nothing to give way: rest before the next wait rather than turn at once.
    std::this_thread::sleep_for(kAcceptRest);
    return;
  }
  drop_longest_held();
}

void ConnectionGate::drop_longest_held() {
  auto oldest =
      std::min_element(held_.begin(), held_.end(), [](const Held& a, const Held& b) { return a.since < b.since; });
  close_held(*oldest);
  held_.erase(oldest);
}

void ConnectionGate::close_held(Held& held) {
  if (held.fd < 0) return;
  end_connection(held.fd);
  held.fd = -1;
}

}  // namespace desktop
