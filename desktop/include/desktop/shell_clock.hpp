// File: desktop/shell_clock.hpp
//
// The clock the shell reads its connection deadlines from, and its one way of waiting on
// sockets: every wait of the shell ends when a descriptor is ready or the clock reaches the
// wait's deadline. Tests give the shell a clock of their own, which moves only when they say.
//
//   pollfd fds[] = {{sock, POLLIN, 0}, {stop, POLLIN, 0}};
//   const int ready = clock.wait(fds, clock.now() + std::chrono::seconds(5));  // 0: the time came
#pragma once

#include <poll.h>

#include <chrono>
#include <memory>
#include <span>

namespace desktop {

// desktop::ShellClock
class ShellClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~ShellClock() = default;
  [[nodiscard]] virtual time_point now() const = 0;
  // poll(2) over `fds` until one is ready or the clock reaches `until` (time_point::max(): no
  // deadline): the number of ready descriptors with their `revents` set, 0 once `until` has
  // come, -1 on an error of the system.
  virtual int wait(std::span<pollfd> fds, time_point until) const = 0;
};

// The steady clock, waiting in poll's own time-out.
[[nodiscard]] std::shared_ptr<const ShellClock> steady_shell_clock();

}  // namespace desktop
