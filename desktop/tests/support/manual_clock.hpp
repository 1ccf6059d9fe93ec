// A shell clock that moves only when a test moves it, and tells the test when the shell has
// nothing left to do but wait: the tests of connection times run without sleeping or timing.
#pragma once

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <vector>

#include "desktop/shell_clock.hpp"

namespace desktop_test {

class ManualShellClock final : public desktop::ShellClock {
 public:
  [[nodiscard]] time_point now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  // Waits without a time-out of the system: a move of the clock wakes the wait to look again.
  int wait(std::span<pollfd> fds, time_point until) const override {
    const int bell = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (bell < 0) return -1;
    std::vector<pollfd> all(fds.begin(), fds.end());
    all.push_back({bell, POLLIN, 0});
    std::list<Waiter>::iterator me;
    {
      std::lock_guard lock(mutex_);
      if (fail_from_ != 0 && fds.size() >= fail_from_) {
        fail_from_ = 0;
        ::close(bell);
        errno = EINVAL;
        return -1;
      }
      if (now_ >= until) {
        ::close(bell);
        return 0;
      }
      me = waiters_.insert(waiters_.end(), Waiter{bell, all});
      changed_.notify_all();
    }
    int result = 0;
    for (;;) {
      for (auto& p : all) p.revents = 0;
      const int ready = ::poll(all.data(), all.size(), -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) {
        result = -1;
        break;
      }
      const bool rung = all.back().revents != 0;
      if (rung) {
        std::uint64_t n = 0;
        [[maybe_unused]] const auto r = ::read(bell, &n, sizeof n);
      }
      const int others = ready - (rung ? 1 : 0);
      if (others > 0) {
        for (std::size_t i = 0; i < fds.size(); ++i) fds[i].revents = all[i].revents;
        result = others;
        break;
      }
      std::lock_guard lock(mutex_);
      if (now_ >= until) {
        result = 0;
        break;
      }
      changed_.notify_all();  // looked at the new time and waits on: quiet again
    }
    {
      std::lock_guard lock(mutex_);
      waiters_.erase(me);
      changed_.notify_all();
    }
    ::close(bell);
    return result;
  }

  // Moves the clock on and wakes every wait.
  void advance(std::chrono::steady_clock::duration by) {
    std::lock_guard lock(mutex_);
    now_ += by;
    for (const auto& w : waiters_) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const auto r = ::write(w.bell, &one, sizeof one);
    }
  }

  // The next wait that watches at least `descriptors` fails as poll(2) fails on an error of the
  // system (the gate watches more than any serving thread).
  void fail_next_wait_of(std::size_t descriptors) {
    std::lock_guard lock(mutex_);
    fail_from_ = descriptors;
  }

  // Blocks until exactly `count` waits are waiting with none of their descriptors ready (the
  // shell has read all that was sent and acted on the clock); false when that does not happen
  // within a minute, a guard against a test that would hang, not a measure.
  bool settle(std::size_t count) const {
    std::unique_lock lock(mutex_);
    const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    // A wait with something ready wakes, and leaves or waits again, which notifies.
    return changed_.wait_until(lock, guard, [&] {
      return waiters_.size() == count && std::all_of(waiters_.begin(), waiters_.end(), quiet);
    });
  }

 private:
  struct Waiter {
    int bell;
    std::vector<pollfd> fds;  // the wait's descriptors and its bell
  };
  static bool quiet(const Waiter& w) {
    std::vector<pollfd> fds = w.fds;
    for (auto& p : fds) p.revents = 0;
    return ::poll(fds.data(), fds.size(), 0) == 0;
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  time_point now_{std::chrono::hours(1)};
  mutable std::size_t fail_from_ = 0;  // 0: no wait fails
  mutable std::list<Waiter> waiters_;
};

}  // namespace desktop_test
