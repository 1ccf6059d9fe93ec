// Solver threads run below the rest of the process: a thread that enters the solver priority reads
// it back from the system and keeps it, one already lower keeps its own, and the thread that
// started it keeps its own. A body handed to a kept thread runs there at the solver priority,
// gives back what it returns or throws, and leaves the caller's priority as it was; the tasks of a
// kept batch that run on kept threads are at the solver priority too. What a solve hands back
// runs on the thread waiting for it, in order, before the wait ends. The rest of the process asks
// for a short slice, which the threads it starts inherit and a solver thread gives up.
#include "platform/solver_priority.hpp"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/kept_threads.hpp"

namespace {

// The calling thread's nice value as the system reports it, read apart from the library.
int system_nice() {
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
  EXPECT_EQ(errno, 0);
  return nice;
}

// What a solver thread started from the calling thread reads: at least the solver's nice, and
// never below the caller's own (a process started under `nice` stays there).
int solver_floor() { return std::max(platform::kSolverNice, system_nice()); }

TEST(SolverPriority, AThreadThatEntersItReadsItBackAndKeepsIt) {
  const int caller = system_nice();
  const int floor = solver_floor();
  int entered = -100, again = -100, reported = -100;
  std::thread([&] {
    platform::enter_solver_priority();
    entered = system_nice();
    reported = platform::current_thread_nice();
    platform::enter_solver_priority();
    again = system_nice();
  }).join();
  EXPECT_EQ(entered, floor);
  EXPECT_EQ(reported, entered);
  EXPECT_EQ(again, entered);
  EXPECT_EQ(system_nice(), caller);  // the nice value is the thread's, not the process's
  EXPECT_EQ(platform::current_thread_nice(), caller);
}

TEST(SolverPriority, AThreadAlreadyLowerKeepsItsOwn) {
  int kept = -100;
  std::thread([&] {
    const int lower = std::min(19, solver_floor() + 3);
    ASSERT_EQ(::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), lower), 0);
    platform::enter_solver_priority();
    kept = system_nice();
    EXPECT_EQ(kept, lower);
  }).join();
  EXPECT_GT(kept, platform::kSolverNice);
}

TEST(SolverPriority, ABodyHandedToAKeptThreadSolvesThereAndTheCallerKeepsItsOwn) {
  const int caller = system_nice();
  const int floor = solver_floor();
  std::thread::id ran_on;
  int nice = -100;
  platform::CallerErrands errands;
  platform::run_at_solver_priority(
      [&] {
        ran_on = std::this_thread::get_id();
        nice = system_nice();
      },
      errands);
  EXPECT_NE(ran_on, std::this_thread::get_id());
  EXPECT_EQ(nice, floor);
  EXPECT_EQ(system_nice(), caller);

  const int value = platform::solve_at_solver_priority([&] { return system_nice() * 2 + 1; }, errands);
  EXPECT_EQ(value, floor * 2 + 1);
  EXPECT_THROW(platform::run_at_solver_priority([] { throw std::runtime_error("solver fault"); }, errands),
               std::runtime_error);
  EXPECT_THROW((void)platform::solve_at_solver_priority([]() -> int { throw std::logic_error("fault"); }, errands),
               std::logic_error);
  EXPECT_EQ(system_nice(), caller);
}

TEST(SolverPriority, TheTasksOfAKeptBatchOnKeptThreadsRunAtIt) {
  const int caller = system_nice();
  std::mutex m;
  std::vector<int> seen(4, -100);
  platform::run_kept_batch(seen.size(), [&](std::size_t i) {
    const int nice = system_nice();
    std::lock_guard lock(m);
    seen[i] = nice;
  });
  for (std::size_t i = 0; i + 1 < seen.size(); ++i) EXPECT_EQ(seen[i], solver_floor()) << i;
  EXPECT_EQ(seen.back(), caller);  // the last task runs on the caller
}

TEST(SolverPriority, WhatASolveHandsBackRunsOnItsWaitingCallerInOrderBeforeTheCallReturns) {
  const int caller = system_nice();
  const std::thread::id caller_id = std::this_thread::get_id();
  platform::CallerErrands errands;
  EXPECT_FALSE(errands.post([] {}));  // no solve waits yet
  std::vector<int> order;  // touched by the caller alone, as each errand runs there
  std::vector<std::thread::id> ran_on;
  std::vector<int> errand_nice;
  std::vector<bool> posted;
  const int value = platform::solve_at_solver_priority(
      [&] {
        for (int i = 0; i < 3; ++i)
          posted.push_back(errands.post([&, i] {
            order.push_back(i);
            ran_on.push_back(std::this_thread::get_id());
            errand_nice.push_back(system_nice());
          }));
        // From a thread the solve starts, too, as a search's own threads report.
        std::thread([&] { posted.push_back(errands.post([&] { order.push_back(3); })); }).join();
        return system_nice();
      },
      errands);
  EXPECT_EQ(value, solver_floor());
  EXPECT_EQ(posted, std::vector<bool>(4, true));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(ran_on, std::vector<std::thread::id>(3, caller_id));
  EXPECT_EQ(errand_nice, std::vector<int>(3, caller));
  EXPECT_FALSE(errands.post([] {}));  // the solve has returned: the poster runs it itself

  // A solve that throws still leaves nothing queued behind it, and the errands are used again.
  bool ran = false;
  EXPECT_THROW(platform::run_at_solver_priority(
                   [&] {
                     EXPECT_TRUE(errands.post([&] { ran = true; }));
                     throw std::runtime_error("solver fault");
                   },
                   errands),
               std::runtime_error);
  EXPECT_TRUE(ran);
  EXPECT_FALSE(errands.post([] {}));

  // An errand that throws is dropped; the ones after it still run, and the solve's value returns.
  ran = false;
  const int after_throw = platform::solve_at_solver_priority(
      [&] {
        EXPECT_TRUE(errands.post([] { throw std::runtime_error("errand fault"); }));
        EXPECT_TRUE(errands.post([&] { ran = true; }));
        return 7;
      },
      errands);
  EXPECT_EQ(after_throw, 7);
  EXPECT_TRUE(ran);
}

TEST(SolverPriority, TheProcessesThreadsAskForAShortSliceThatSolverThreadsGiveUp) {
  std::chrono::nanoseconds own{}, inherited{}, solver{}, solver_child{};
  std::thread([&] {
    platform::enter_responsive_slice();
    own = platform::current_thread_slice();
    std::thread([&] { inherited = platform::current_thread_slice(); }).join();
    std::thread([&] {
      platform::enter_solver_priority();
      solver = platform::current_thread_slice();
      std::thread([&] { solver_child = platform::current_thread_slice(); }).join();
    }).join();
  }).join();
  if (own == std::chrono::nanoseconds::zero()) GTEST_SKIP() << "this system reports no slice per thread";
  const int policy = ::sched_getscheduler(0);
  if (policy != SCHED_OTHER && policy != SCHED_BATCH) GTEST_SKIP() << "the tests run under a policy without slices";
  EXPECT_EQ(own, platform::kResponsiveSlice);
  EXPECT_EQ(inherited, platform::kResponsiveSlice);
  EXPECT_GT(solver, std::chrono::nanoseconds(platform::kResponsiveSlice));  // the system's default
  EXPECT_EQ(solver_child, solver);
}

}  // namespace
