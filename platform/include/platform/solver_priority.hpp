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
//   std::jthread worker([&] { platform::enter_solver_priority(); search(); });
#pragma once

namespace platform {

// The nice value of solver and search threads; the rest of the process keeps its own (0 by
// default). At 10 a busy solver thread weighs about a tenth of a thread at 0.
inline constexpr int kSolverNice = 10;

// Raises the calling thread's nice value to `kSolverNice`; a thread already there or above keeps
// its own. A refusal by the system leaves the thread as it was: a priority is a preference, and a
// solve goes on without it.
void enter_solver_priority() noexcept;

// The calling thread's nice value.
[[nodiscard]] int current_thread_nice() noexcept;

}  // namespace platform
