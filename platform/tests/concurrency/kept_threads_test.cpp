// Batches on kept threads: every task runs once and all of a batch at once, the threads of one
// batch serve the next, and batches from several callers at once all finish. Helpers beside a
// caller's work run at once with it, and all have returned once it returns, or throws.
#include "platform/kept_threads.hpp"

#include <sched.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "scoped_one_core.hpp"

namespace {

// Runs a batch whose tasks each wait until every task of the batch has begun: it ends only if
// they all run at once. Returns the threads that ran them, by task.
std::vector<std::thread::id> batch_that_needs_all_at_once(std::size_t count) {
  std::mutex m;
  std::condition_variable all_in;
  std::size_t arrived = 0;
  std::vector<std::thread::id> ran_on(count);
  std::vector<int> runs(count, 0);
  platform::run_kept_batch(count, [&](std::size_t i) {
    std::unique_lock lock(m);
    ran_on[i] = std::this_thread::get_id();
    ++runs[i];
    if (++arrived == count) all_in.notify_all();
    // A bound only so that a fault fails the test instead of hanging it.
    all_in.wait_for(lock, std::chrono::seconds(30), [&] { return arrived == count; });
  });
  EXPECT_EQ(arrived, count);
  for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i], 1) << i;
  return ran_on;
}

TEST(KeptThreads, ABatchRunsEveryTaskOnceAllAtOnceTheLastOnTheCaller) {
  for (std::size_t count : {1u, 2u, 7u}) {
    SCOPED_TRACE(count);
    const auto ran_on = batch_that_needs_all_at_once(count);
    EXPECT_EQ(ran_on.back(), std::this_thread::get_id());
    EXPECT_EQ(std::set<std::thread::id>(ran_on.begin(), ran_on.end()).size(), count);
  }
  platform::run_kept_batch(0, [](std::size_t) { ADD_FAILURE() << "an empty batch runs nothing"; });
}

TEST(KeptThreads, TheThreadsOfOneBatchServeTheNext) {
  const auto first = batch_that_needs_all_at_once(5);
  const std::size_t kept = platform::kept_thread_count();
  const std::set<std::thread::id> earlier(first.begin(), first.end() - 1);
  for (int round = 0; round < 20; ++round) {
    const auto again = batch_that_needs_all_at_once(5);
    for (std::size_t i = 0; i + 1 < again.size(); ++i) EXPECT_TRUE(earlier.count(again[i]) == 1) << round << " " << i;
  }
  EXPECT_EQ(platform::kept_thread_count(), kept);
}

TEST(KeptThreads, BatchesFromSeveralCallersAtOnceAllFinish) {
  constexpr int kCallers = 4, kBatches = 50, kTasks = 6;
  std::atomic<long> sum{0};
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c)
    callers.emplace_back([&] {
      for (int b = 0; b < kBatches; ++b)
        platform::run_kept_batch(kTasks, [&](std::size_t i) { sum += static_cast<long>(i) + 1; });
    });
  for (auto& t : callers) t.join();
  EXPECT_EQ(sum.load(), long{kCallers} * kBatches * (kTasks * (kTasks + 1) / 2));
}

TEST(KeptThreads, HelpersRunBesideTheCallerUntilReleased) {
  for (const bool main_throws : {false, true}) {
    SCOPED_TRACE(main_throws);
    constexpr std::size_t kHelpers = 3;
    std::mutex m;
    std::condition_variable changed;
    std::size_t started = 0, returned = 0;
    bool released = false;
    std::set<std::thread::id> threads;
    auto helper = [&](std::size_t) {
      std::unique_lock lock(m);
      threads.insert(std::this_thread::get_id());
      ++started;
      changed.notify_all();
      changed.wait_for(lock, std::chrono::seconds(30), [&] { return released; });
      EXPECT_TRUE(released);
      ++returned;
    };
    auto main = [&] {
      std::unique_lock lock(m);
      // Every helper runs while the caller's work does.
      EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return started == kHelpers; }));
      EXPECT_EQ(returned, 0U);
      if (main_throws) throw std::runtime_error("main failed");
    };
    auto release = [&] {
      std::lock_guard lock(m);
      released = true;
      changed.notify_all();
    };
    std::size_t ran = 0;
    try {
      ran = platform::run_with_kept_helpers(kHelpers, helper, main, release);
      EXPECT_FALSE(main_throws);
    } catch (const std::runtime_error& e) {
      EXPECT_TRUE(main_throws);
      EXPECT_STREQ(e.what(), "main failed");
      ran = kHelpers;
    }
    EXPECT_EQ(ran, kHelpers);
    std::lock_guard lock(m);
    EXPECT_EQ(returned, kHelpers);
    EXPECT_EQ(threads.size(), kHelpers);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0U);
  }
}

TEST(KeptThreads, UsableCoresFollowTheThreadsAffinity) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
  EXPECT_EQ(platform::usable_cores(), static_cast<std::size_t>(CPU_COUNT(&all)));
  std::size_t narrowed = 0;
  {
    const platform::test::ScopedOneCore one;
    ASSERT_TRUE(one.narrowed());
    narrowed = platform::usable_cores();
  }
  EXPECT_EQ(narrowed, 1U);
}

}  // namespace
