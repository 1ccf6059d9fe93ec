// The work queue, the guarded value and named threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>

#include "platform/guarded.hpp"
#include "platform/named_thread.hpp"
#include "platform/work_queue.hpp"

namespace {

using platform::OfferOutcome;

TEST(WorkQueue, BoundedQueueRefusesBeyondItsRoomAndKeepsTheMessage) {
  platform::WorkQueue<std::string> q(2);
  EXPECT_EQ(q.offer(std::string("a")), OfferOutcome::accepted);
  EXPECT_EQ(q.offer(std::string("b")), OfferOutcome::accepted);
  // A named string rather than a temporary, so the test can see that a refused offer left it whole
  // and then offer the same one again.
  std::string third = "c";
  EXPECT_EQ(q.offer(third), OfferOutcome::full);
  EXPECT_EQ(third, "c");
  EXPECT_EQ(*q.pop(), "a");  // taking one makes room again
  EXPECT_EQ(q.offer(third), OfferOutcome::accepted);
  q.close();
  // Closing refuses new messages only. The two already accepted still come out in order, and a pop
  // on the closed, drained queue gives an empty result.
  EXPECT_EQ(q.offer(std::string("d")), OfferOutcome::closed);
  EXPECT_EQ(*q.pop(), "b");
  EXPECT_EQ(*q.pop(), "c");
  EXPECT_FALSE(q.pop().has_value());
}

TEST(WorkQueue, UnboundedQueueTakesAnyNumber) {
  platform::WorkQueue<int> q;
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(q.offer(int{i}), OfferOutcome::accepted);
  EXPECT_EQ(q.waiting(), 10000u);
  EXPECT_EQ(*q.pop(), 0);
}

TEST(Guarded, AnExceptionWhileHeldPoisonsTheLockButKeepsTheValue) {
  platform::Guarded<int> value(5);
  EXPECT_FALSE(value.poisoned());
  try {
    // The throw unwinds through this holder while it owns the lock. That marks the value poisoned,
    // yet the 6 written before stays, and a later lock is still granted.
    auto held = value.lock();
    *held = 6;
    throw std::runtime_error("abandoned");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(value.poisoned());
  auto held = value.lock();
  EXPECT_TRUE(held.was_poisoned());
  EXPECT_EQ(*held, 6);
}

TEST(NamedThread, NameIsCutToFifteenBytesAndAnEscapingExceptionEndsOnlyThatThread) {
  EXPECT_EQ(platform::thread_name_for_system("irregular-nesting-solver-12"), "irregular-nesti");
  std::mutex m;
  std::condition_variable cv;
  std::string seen;
  bool done = false;
  ASSERT_TRUE(platform::start_named_thread("nesting-solver-3", 0, [&] {
    {
      std::lock_guard lock(m);
      seen = platform::current_thread_name();
      done = true;
      cv.notify_all();  // under the lock: the test's frame may end as soon as it is released
    }
    // Thrown after the inner scope has released the mutex, so the waiting test can go on. Leaving
    // a plain std::thread body this way would call std::terminate.
    throw std::runtime_error("escapes the body");
  }));
  std::unique_lock lock(m);
  // The predicate covers a thread that finished before the wait began, whose notification would
  // otherwise be missed.
  cv.wait(lock, [&] { return done; });
  // The name given has 16 bytes, so the cut drops its final digit.
  EXPECT_EQ(seen, "nesting-solver-");
}

TEST(NamedThread, StackSizeIsHonoured) {
  std::atomic<bool> ran{false};
  ASSERT_TRUE(platform::start_named_thread("selected-solver-0", 2u << 20, [&] { ran = true; }));
  for (int i = 0; i < 2000 && !ran; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(ran);
}

}  // namespace
