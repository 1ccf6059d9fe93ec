// The steady clock of the shell's connection deadlines.
#include "desktop/shell_clock.hpp"

#include <cerrno>
#include <climits>

namespace desktop {

namespace {

class SteadyShellClock final : public ShellClock {
 public:
  [[nodiscard]] time_point now() const override { return std::chrono::steady_clock::now(); }

  int wait(std::span<pollfd> fds, time_point until) const override {
    for (;;) {
      int timeout_ms = -1;
      if (until != time_point::max()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) return 0;
        // Rounded up, so a wait never ends before its deadline; a poll that returns early by the
        // system's rounding waits again.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
        timeout_ms = left > INT_MAX ? INT_MAX : static_cast<int>(left);
      }
      const int ready = ::poll(fds.data(), fds.size(), timeout_ms);
      if (ready < 0 && errno == EINTR) continue;
      if (ready != 0) return ready;
    }
  }
};

}  // namespace

std::shared_ptr<const ShellClock> steady_shell_clock() {
  static const auto clock = std::make_shared<const SteadyShellClock>();
  return clock;
}

}  // namespace desktop
