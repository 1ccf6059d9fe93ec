// File: platform/solver_priority.hpp
//
// The scheduling priority of solver and search threads: below the shell, the command layer and
// the job services, so that a command is answered at once while solves fill every core. Linux
// keeps a nice value per thread, which the threads a thread starts (and the programs it runs)
// inherit. Every place that starts a solver or search thread lowers it as its first step; a job
// worker, which must keep its own priority for what it does after the solve (storing the result
// holds the database's one lock that every command waits for), hands its solve to a kept thread
// instead (`run_at_solver_priority` in kept_threads.hpp): an unprivileged thread may raise its
// nice value but never lower it again.
//
//   auto worker = platform::start_thread([&] { platform::enter_solver_priority(); search(); });
//
// A lower weight alone does not let a command's thread run as soon as it wakes: the system lets a
// running thread finish its slice first (a few milliseconds), and a commit waits for the disk a
// dozen times, each time waking behind a solver thread's slice. The rest of the process therefore
// asks for a short slice (`enter_responsive_slice`, called first thing, so every thread started
// later inherits it), and a solver thread goes back to the system's default as it enters its
// priority.
#pragma once

#include <chrono>

namespace platform {

// The nice value of solver and search threads; the rest of the process keeps its own (0 by
// default). At 10 a busy solver thread weighs about a tenth of a thread at 0.
inline constexpr int kSolverNice = 10;

// The scheduling slice that the threads outside the solvers ask for: short enough that a thread
// woken by its request or by the disk runs within it.
inline constexpr std::chrono::microseconds kResponsiveSlice{100};

// Raises the calling thread's nice value to `kSolverNice` (a thread already there or above keeps
// its own) and gives up the short slice of `enter_responsive_slice` for the system's default. A refusal by the system leaves the thread as
// it was: a priority is a preference, and a solve goes on without it.
void enter_solver_priority() noexcept;

// Asks for `kResponsiveSlice` for the calling thread, which the threads and programs it starts
// inherit. A system that keeps no slice per thread (Linux before 6.12) ignores it, as it does a
// thread under a policy other than the normal or batch one.
void enter_responsive_slice() noexcept;

// The calling thread's slice as the system reports it; zero where it reports none.
[[nodiscard]] std::chrono::nanoseconds current_thread_slice() noexcept;

// The calling thread's nice value.
[[nodiscard]] int current_thread_nice() noexcept;

}  // namespace platform
