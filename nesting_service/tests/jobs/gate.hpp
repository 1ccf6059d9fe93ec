// A gate a stub solver or body waits at until the test opens it; the test can wait until a
// given number of waiters have arrived, so it acts while they are held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace jobs_test {

struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  int arrived = 0;
  void wait() {
    std::unique_lock lock(m);
    ++arrived;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
  }
  // As wait, but gives up after `limit` and says whether the gate was opened: a test that must
  // open the gate while its holder waits then fails instead of hanging when it cannot.
  bool wait_at_most(std::chrono::seconds limit) {
    std::unique_lock lock(m);
    ++arrived;
    cv.notify_all();
    return cv.wait_for(lock, limit, [&] { return open; });
  }
  void await_arrival(int n = 1) {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return arrived >= n; });
  }
  void await_arrivals(int n) { await_arrival(n); }
  void release() {
    std::lock_guard lock(m);
    open = true;
    cv.notify_all();
  }
  // Closed again, with no arrivals counted.
  void reset() {
    std::lock_guard lock(m);
    open = false;
    arrived = 0;
  }
};

}  // namespace jobs_test
