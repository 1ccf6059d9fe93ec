// The buffer reclaimer: a handed-over buffer is freed on the reclaimer's own thread, and its
// destruction frees what is queued and joins that thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/reclaimer.hpp"

namespace {

// An element that records the thread that destroys it.
struct Tracked {
  std::atomic<int>* destroyed = nullptr;
  std::atomic<bool>* on_caller = nullptr;
  std::thread::id caller;
  char pad[240] = {};
  ~Tracked() {
    if (!destroyed) return;
    destroyed->fetch_add(1);
    if (std::this_thread::get_id() == caller) on_caller->store(true);
  }
};

std::vector<Tracked> tracked(std::size_t n, std::atomic<int>& destroyed, std::atomic<bool>& on_caller) {
  std::vector<Tracked> v(n);
  for (auto& t : v) {
    t.destroyed = &destroyed;
    t.on_caller = &on_caller;
    t.caller = std::this_thread::get_id();
  }
  return v;
}

TEST(BufferReclaimer, FreesHandedOverBuffersOnItsOwnThreadAndJoinsAtShutdown) {
  constexpr std::size_t kElements = platform::BufferReclaimer::kSmallBytes / sizeof(Tracked) + 1;
  std::atomic<int> destroyed{0};
  std::atomic<bool> on_caller{false};
  {
    platform::BufferReclaimer reclaimer;
    for (int i = 0; i < 3; ++i) {
      auto buffer = tracked(kElements, destroyed, on_caller);
      reclaimer.hand_over(buffer);
      EXPECT_EQ(buffer.capacity(), 0u);  // the reclaimer owns it now
    }
    // Nothing handed over is freed on the caller's thread.
    EXPECT_FALSE(on_caller.load());
  }
  // The destructor returned only after the thread freed every buffer.
  EXPECT_EQ(destroyed.load(), static_cast<int>(3 * kElements));
  EXPECT_FALSE(on_caller.load());
}

TEST(BufferReclaimer, CountsWhatItsThreadFreedAndFreesSmallBuffersAtOnce) {
  constexpr std::size_t kElements = platform::BufferReclaimer::kSmallBytes / sizeof(Tracked) + 1;
  std::atomic<int> destroyed{0};
  std::atomic<bool> on_caller{false};
  platform::BufferReclaimer reclaimer;
  reclaimer.hand_over(tracked(4, destroyed, on_caller));
  // Small: freed on the caller's thread, before the call returns, and not counted.
  EXPECT_EQ(destroyed.load(), 4);
  EXPECT_TRUE(on_caller.load());
  EXPECT_EQ(reclaimer.handed_over(), 0u);
  EXPECT_EQ(reclaimer.released(), 0u);
  on_caller = false;
  std::vector<Tracked> empty;
  reclaimer.hand_over(empty);
  reclaimer.hand_over(tracked(kElements, destroyed, on_caller));
  reclaimer.hand_over(tracked(kElements, destroyed, on_caller));
  EXPECT_EQ(reclaimer.handed_over(), 2u);
  while (reclaimer.released() < 2) std::this_thread::yield();
  EXPECT_EQ(destroyed.load(), static_cast<int>(4 + 2 * kElements));
  EXPECT_FALSE(on_caller.load());
}

}  // namespace
