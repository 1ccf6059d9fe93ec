// File: platform/src/solver_priority.cpp
#include "platform/solver_priority.hpp"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

// On Linux PRIO_PROCESS with a thread id names that one thread.
id_t calling_thread_id() { return static_cast<id_t>(::syscall(SYS_gettid)); }

}  // namespace

int current_thread_nice() noexcept {
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, calling_thread_id());
  // -1 is a nice value too; only errno tells a failure, and then the thread counts as unchanged.
  return nice == -1 && errno != 0 ? 0 : nice;
}

void enter_solver_priority() noexcept {
  if (current_thread_nice() >= kSolverNice) return;
  (void)::setpriority(PRIO_PROCESS, calling_thread_id(), kSolverNice);
}

}  // namespace platform
