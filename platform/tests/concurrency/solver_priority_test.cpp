// Solver threads run below the rest of the process: a thread that enters the solver priority reads
// it back from the system and keeps it, one already lower keeps its own, and the thread that
// started it keeps its own. A body handed to a kept thread runs there at the solver priority,
// gives back what it returns or throws, and leaves the caller's priority as it was; the tasks of a
// kept batch that run on kept threads are at the solver priority too.
#include "platform/solver_priority.hpp"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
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
  platform::run_at_solver_priority([&] {
    ran_on = std::this_thread::get_id();
    nice = system_nice();
  });
  EXPECT_NE(ran_on, std::this_thread::get_id());
  EXPECT_EQ(nice, floor);
  EXPECT_EQ(system_nice(), caller);

  const int value = platform::solve_at_solver_priority([&] { return system_nice() * 2 + 1; });
  EXPECT_EQ(value, floor * 2 + 1);
  EXPECT_THROW(platform::run_at_solver_priority([] { throw std::runtime_error("solver fault"); }), std::runtime_error);
  EXPECT_THROW((void)platform::solve_at_solver_priority([]() -> int { throw std::logic_error("fault"); }),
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

}  // namespace
