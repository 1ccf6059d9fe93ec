// File: desktop/connection_gate.hpp
//
// The shell's listener and the one thread that reads what its connections send before a request
// can be served: it accepts, reads each request's head (and the body a head asks it to wait for)
// without blocking on any one connection, and hands a connection to the serving threads only
// once that much is in. A slow or silent client therefore never holds a serving thread: it holds
// a place here until its time runs out, and then it is closed.
//
//   - a connection that has sent nothing of its next request is closed after the idle time;
//   - a head must be whole within the head time counted from its first byte;
//   - a body the gate waits for may take the body time, and a second more for every
//     least-rate bytes that have come (body_deadline);
//   - a connection whose client has not yet taken all of its last answer when one of these times
//     passes stays until that answer's own deadline (the body rule, counted over the answer),
//     and is reset then if its client still has not;
//   - a head the shell cannot read whole (the plan says so) is answered 400 at once, before
//     anything after it is read as a request;
//   - a connection whose last answer said "Connection: close" (a serving thread's, or the gate's
//     own 431 to a head too large or 400 to one it cannot read) is closed for writing and
//     drained: what its client still sends (the rest of a refused body or head) is read and
//     dropped, so that the client can finish sending and read the answer, until the client
//     closes, sends nothing for the idle time, or the body time has passed;
//   - an answer the gate gives itself (or is given to write) goes out as its client takes it,
//     while the connection is drained and within the same times: behind an earlier answer still
//     in the system's buffers (pipelined requests), it waits for room there instead of being
//     lost, and the connection is closed for writing once all of it is out.
//
//   desktop::ConnectionGate gate(listener, options, clock, stop_fd, plan, hand_on);
//   auto thread = platform::start_thread([&] { gate.run(); });  // until stop_fd becomes readable
//   gate.take_back(std::move(served));        // a kept-open connection after its request
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/shell_clock.hpp"

namespace desktop {

// desktop::ConnectionTimes: the times of a connection that sends its request.
struct ConnectionTimes {
  std::chrono::milliseconds idle{5000};  // nothing of the next request sent
  std::chrono::milliseconds head{10000};  // from a head's first byte to its blank line
  std::chrono::milliseconds body{10000};  // a body's time before its least rate counts
  std::uint64_t body_least_rate = 64 * 1024;  // bytes per second; 0: the body time alone
};

// When a body whose head was whole at `head_at` must be in, `received` of its bytes having come.
[[nodiscard]] ShellClock::time_point body_deadline(const ConnectionTimes& times, ShellClock::time_point head_at,
                                                   std::uint64_t received);

// desktop::HeadSearch: finds the end of a request head while its bytes come in, looking at each
// byte once however the head is split, so that a client dripping a long head costs the one gate
// thread no more than its bytes.
class HeadSearch {
 public:
  // The length of the request head at the start of `bytes` (its blank line included), or npos
  // while its end has not come. A line ended by LF alone, the request line too, ends the head
  // where it ends: no head with one is read, so it is refused as soon as that line is in.
  // `bytes` holds what the earlier calls were given, and more.
  [[nodiscard]] std::size_t length(std::string_view bytes);
  // How many bytes the search has looked at so far.
  [[nodiscard]] std::uint64_t looked_at() const { return looked_at_; }

 private:
  std::size_t from_ = 0;  // where the next look begins
  std::size_t line_ = 0;  // where the line being looked at begins
  bool request_line_ = true;  // that line is the request line
  std::uint64_t looked_at_ = 0;
};

// HeadSearch's answer for `bytes` given whole.
[[nodiscard]] std::size_t request_head_length(std::string_view bytes);

// desktop::HeldConnection: a connection as the gate hands it on and takes it back.
struct HeldConnection {
  int fd = -1;
  std::string bytes;  // read and not yet served, from the start of a request
  std::size_t requests_left = 0;  // requests it may still make, this one included
  ShellClock::time_point head_at{};  // when the head at the start of `bytes` was whole
  bool closing = false;  // answered for the last time: only drained (`bytes` unused)
  // Of a closing connection not yet closed for writing: its last answer, which the gate writes
  // as the client takes it, and then closes the connection for writing.
  std::string answer;
  // When its last answer began its last write, from which a connection taken back counts its
  // idle time; none: when the gate takes it.
  std::optional<ShellClock::time_point> answered_at;
  // By when its client must have taken all of its last answer (none: no answer, or a stream):
  // what the system still holds of it past its other times keeps it until then, and it is
  // reset then.
  std::optional<ShellClock::time_point> answer_until;
};

// desktop::GateOptions
struct GateOptions {
  ConnectionTimes times;
  std::size_t max_head_bytes = 64 * 1024;  // a longer head is answered 431 and drained
  std::size_t max_held = 512;  // connections held at once; the one held longest gives way
  std::size_t requests_per_connection = 5;
};

// What the gate does with a whole head: answers it 400 and drains its connection when it cannot
// be read, else hands it on once `body` bytes after it have come (0: at once).
struct HeadPlan {
  bool readable = true;
  std::uint64_t body = 0;
};
using BodyPlan = std::function<HeadPlan(std::string_view head)>;
// Takes a connection whose head (and planned body) is in, to serve it on a thread.
using HandOn = std::function<void(HeldConnection)>;

// desktop::ConnectionGate
class ConnectionGate {
 public:
  // Takes the listening socket (closed with the gate). `stop_fd` stays readable once the shell
  // stops.
  ConnectionGate(int listener, GateOptions options, std::shared_ptr<const ShellClock> clock, int stop_fd,
                 BodyPlan plan, HandOn hand_on);
  ~ConnectionGate();
  ConnectionGate(const ConnectionGate&) = delete;
  ConnectionGate& operator=(const ConnectionGate&) = delete;

  // Accepts and reads until `stop_fd` is readable, then closes every connection it holds.
  void run();
  // A served connection kept open, with what was read beyond its request, or one to drain; from
  // any thread. Closed at once when the gate has ended.
  void take_back(HeldConnection connection);

 private:
  struct Held;
  void accept_all(ShellClock::time_point now);
  void hold(HeldConnection connection, ShellClock::time_point now);
  // Reads what `held` has sent; false when it is done here (handed on or closed).
  bool read_from(Held& held, ShellClock::time_point now);
  // Hands `held` on when its head and planned body are in, or answers a head too large or one
  // that cannot be read and turns `held` to draining; false when it is done here (handed on).
  bool look_at(Held& held, ShellClock::time_point now);
  // Turns `held` to draining, with `answer` its last answer, written as far as the system takes
  // it now.
  void answer_and_drain(Held& held, std::string answer, ShellClock::time_point now);
  // Writes what the system takes of `held`'s last answer, and closes `held` for writing once all
  // of it is out (closes it, when its client has closed its sending side). False when `held` has
  // been closed.
  bool write_answer(Held& held);
  [[nodiscard]] ShellClock::time_point deadline(const Held& held) const;
  // Ends `held`, whose time has passed: closed, or reset when its client has not taken all of its
  // last answer by that answer's own deadline. False when it stays, looked at again at `next`.
  bool end_at_deadline(Held& held, ShellClock::time_point now, ShellClock::time_point& next);
  void close_held(Held& held);
  // A wait of the system failed: ends the connection held longest.
  void poll_failed();
  // Ends the connection held longest (some are held).
  void drop_longest_held();
  void take_inbox(ShellClock::time_point now);

  const int listener_;
  const GateOptions options_;
  const std::shared_ptr<const ShellClock> clock_;
  const int stop_fd_;
  const int wake_fd_;
  const BodyPlan plan_;
  const HandOn hand_on_;
  std::vector<Held> held_;
  std::vector<char> scratch_;
  ShellClock::time_point accept_paused_until_{};

  std::mutex inbox_mutex_;
  std::vector<HeldConnection> inbox_;
  bool ended_ = false;
};

}  // namespace desktop
