// The connection threads: every queued connection finds a thread of its own up to the limit,
// however late the threads woken for earlier ones take theirs.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "desktop/connection_threads.hpp"
#include "platform/thread_start.hpp"

namespace desktop {
namespace {

// Holds the threads that pass it until it opens; counts those it holds.
class Gate {
 public:
  void pass() {
    std::unique_lock lock(mutex_);
    ++held_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    --held_;
  }
  void wait_held(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return held_ >= n; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t held_ = 0;
  bool open_ = false;
};

// Connections that hold their threads until the test lets them go, as event streams do.
class Connections {
 public:
  void run(Gate& release) {
    {
      std::lock_guard lock(mutex_);
      ++running_;
      changed_.notify_all();
    }
    release.pass();
    std::lock_guard lock(mutex_);
    --running_;
    ++done_;
  }
  void wait_running(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return running_ >= n; });
  }
  std::size_t done() {
    std::lock_guard lock(mutex_);
    return done_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t running_ = 0;
  std::size_t done_ = 0;
};

// A woken worker took its connection only once it held the lock, so it still counted as idle
// and a burst of connections behind it got no threads: they waited behind event streams that
// held every thread there was.
TEST(ConnectionThreadsTest, EveryQueuedConnectionGetsItsOwnThreadWhileAWokenWorkerIsHeld) {
  struct Row {
    const char* name;
    std::size_t keep;
    std::size_t limit;
    std::size_t connections;
    std::size_t threads;  // made once every connection is queued
  };
  const Row rows[] = {
      {"a burst behind one woken worker", 1, 64, 12, 12},
      {"more kept than queued", 16, 64, 5, 5},
      {"a burst beyond the limit", 1, 4, 9, 4},
      {"a limit of one", 0, 1, 3, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Gate woken;    // holds every worker right after its wait ends
    Gate release;  // holds every connection in its work
    Connections connections;
    {
      ConnectionThreads pool(row.keep, row.limit, [&] { woken.pass(); });
      // Opened before the pool ends, whatever the assertions found.
      struct OpenAtEnd {
        Gate& a;
        Gate& b;
        ~OpenAtEnd() {
          a.open();
          b.open();
        }
      } open_at_end{woken, release};

      ASSERT_TRUE(pool.enqueue([&] { connections.run(release); }));
      woken.wait_held(1);  // its thread is woken for it and has not taken it yet
      for (std::size_t i = 1; i < row.connections; ++i) ASSERT_TRUE(pool.enqueue([&] { connections.run(release); }));
      ASSERT_EQ(pool.threads(), row.threads);

      // Each thread then takes a connection of its own and keeps it.
      woken.open();
      connections.wait_running(row.threads);
      EXPECT_EQ(pool.threads(), row.threads);
      release.open();
      pool.shutdown();
      EXPECT_EQ(pool.threads(), 0u);
    }
    EXPECT_EQ(connections.done(), row.connections);
  }
}

// A connection whose thread cannot be started is given back with the cause, never run later;
// the threads already made serve on, and the next connection gets a thread of its own.
TEST(ConnectionThreadsTest, AConnectionWithoutAThreadIsGivenBackAndTheNextGetsOne) {
  constexpr std::size_t kLimit = 4;
  for (std::size_t k = 1; k <= kLimit; ++k) {
    SCOPED_TRACE(k);
    Gate release;
    Connections connections;
    bool refused_ran = false;
    {
      ConnectionThreads pool(0, kLimit);
      struct OpenAtEnd {
        Gate& gate;
        ~OpenAtEnd() { gate.open(); }
      } open_at_end{release};
      for (std::size_t i = 1; i < k; ++i) ASSERT_TRUE(pool.enqueue([&] { connections.run(release); }));
      connections.wait_running(k - 1);  // each holds its thread: the next needs a new one
      platform::refuse_thread_start(1);
      const auto refused = pool.enqueue([&] { refused_ran = true; });
      platform::refuse_thread_start(0);
      ASSERT_FALSE(refused.has_value());
      EXPECT_EQ(refused.error(), "could not start a thread: Resource temporarily unavailable");
      EXPECT_EQ(pool.threads(), k - 1);
      ASSERT_TRUE(pool.enqueue([&] { connections.run(release); }));
      EXPECT_EQ(pool.threads(), k);
      connections.wait_running(k);
      release.open();
      pool.shutdown();
    }
    EXPECT_EQ(connections.done(), k);
    EXPECT_FALSE(refused_ran);
  }
}

}  // namespace
}  // namespace desktop
