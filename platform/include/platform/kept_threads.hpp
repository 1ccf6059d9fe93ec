// File: platform/kept_threads.hpp
//
// Runs a batch of tasks at once on threads that are kept from one batch to the next. A search
// that fans out into a few parallel tasks many times per solve would otherwise start and end a
// thread per task, and each new thread builds its allocator arena afresh (page faults) and trims
// it at its end. Every task of a batch starts at once, as with a thread each: a kept thread that
// is idle takes a task, and a new one is started only when none is idle. Kept threads run only
// solver work and run it at the solver priority (solver_priority.hpp).
//
//   platform::run_kept_batch(tasks.size(), [&](std::size_t i) { run(tasks[i]); });
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>

namespace platform {

// Work that a solve's threads hand back to the thread that waits for the solve
// (`run_at_solver_priority` below), for what must not run at the solver priority: a save that
// holds the database's one lock, which every command waits for, would hold it while the solver
// thread waits behind the other solver threads for a core.
class CallerErrands {
 public:
  CallerErrands() = default;
  CallerErrands(const CallerErrands&) = delete;
  CallerErrands& operator=(const CallerErrands&) = delete;

  // Queues `errand` for the waiting caller, which runs the errands in the order given before the
  // solve's call returns, and gives true. Gives false, queueing nothing, while no caller waits (no
  // solve runs, or it runs on the caller's own thread): the poster then runs it itself. An errand
  // must not throw (one that does is dropped).
  bool post(std::function<void()> errand);

 private:
  friend void run_at_solver_priority(const std::function<void()>& body, CallerErrands& errands);
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  bool waiting_ = false;  // a caller waits for its solve and runs what is queued
  bool done_ = false;     // its solve has returned
};

// Runs body(0) … body(count − 1) at once: all but the last on kept threads, the last on the
// calling thread, and returns when every one has returned. `body` must not throw. When a thread
// cannot be started (through `start_thread`, thread_start.hpp), no further one is tried: the
// tasks left without one run on the calling thread, in order, beside the ones started, so every
// task runs once whatever the system allows.
void run_kept_batch(std::size_t count, const std::function<void(std::size_t)>& body);

// Runs `main` on the calling thread with helper(0) … helper(helpers − 1) on kept threads beside
// it, for work that `main` hands out as it goes and can also do alone. Once `main` has returned
// (or thrown), `release` is called, which must make every helper return; then the helpers are
// waited for and what `main` threw is thrown. A helper whose thread cannot be started is left
// out. Returns how many helpers ran. `helper` and `release` must not throw.
std::size_t run_with_kept_helpers(std::size_t helpers, const std::function<void(std::size_t)>& helper,
                                  const std::function<void()>& main, const std::function<void()>& release);

// Runs `body` on a kept thread, at the solver priority, and returns (or throws) what it does once
// it has: a thread that must keep its own priority solves this way (a job worker, whose storing
// and events come after). When no thread can be started, `body` runs on the calling thread.
// Thread-local state the caller set does not reach `body`. While it waits, the caller runs what
// the solve posts to `errands`.
void run_at_solver_priority(const std::function<void()>& body, CallerErrands& errands);

// What `solve()` returns, run as `run_at_solver_priority` runs a body.
//
//   auto outcome = platform::solve_at_solver_priority([&] { return solver(order, request); }, errands);
template <class Solve>
std::invoke_result_t<Solve&> solve_at_solver_priority(Solve&& solve, CallerErrands& errands) {
  std::optional<std::invoke_result_t<Solve&>> out;
  run_at_solver_priority([&] { out.emplace(solve()); }, errands);
  return std::move(*out);
}

// The cores the calling thread may run on (its processor affinity, which a user can narrow with
// taskset or a container with its cpuset), at least 1: threads past these only wait.
[[nodiscard]] std::size_t usable_cores();

// How many kept threads exist (idle or busy).
[[nodiscard]] std::size_t kept_thread_count();

}  // namespace platform
