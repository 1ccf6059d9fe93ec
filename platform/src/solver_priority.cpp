// File: platform/src/solver_priority.cpp
#include "platform/solver_priority.hpp"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>

namespace platform {
namespace {

// On Linux PRIO_PROCESS with a thread id names that one thread.
id_t calling_thread_id() { return static_cast<id_t>(::syscall(SYS_gettid)); }

// The system's scheduling attributes of a thread, its first (48-byte) layout; the C library has
// no wrapper for the two calls that take it.
struct SchedulingAttributes {
  std::uint32_t size = sizeof(SchedulingAttributes);
  std::uint32_t policy = 0;
  std::uint64_t flags = 0;
  std::int32_t nice = 0;
  std::uint32_t priority = 0;
  std::uint64_t runtime = 0;  // for the normal and batch policies: the slice, in nanoseconds
  std::uint64_t deadline = 0;
  std::uint64_t period = 0;
};
static_assert(sizeof(SchedulingAttributes) == 48);
constexpr std::uint64_t kResetOnFork = 0x01;

bool read_attributes(SchedulingAttributes& a) {
  return ::syscall(SYS_sched_getattr, 0, &a, static_cast<unsigned>(sizeof a), 0u) == 0;
}

constexpr std::uint64_t kResponsiveNanoseconds =
    static_cast<std::uint64_t>(std::chrono::nanoseconds(kResponsiveSlice).count());

// Sets the calling thread's slice to `nanoseconds` (0: the system's default), keeping its policy
// and nice value; unless `only_from` is given and the slice is another.
void set_slice(std::uint64_t nanoseconds, std::optional<std::uint64_t> only_from = std::nullopt) {
  SchedulingAttributes a;
  if (!read_attributes(a) || (a.policy != SCHED_OTHER && a.policy != SCHED_BATCH)) return;
  if (a.runtime == nanoseconds || (only_from && a.runtime != *only_from)) return;
  a.size = sizeof a;
  a.flags &= kResetOnFork;  // the only flag of the ones reported that setting takes back as it was
  a.runtime = nanoseconds;
  (void)::syscall(SYS_sched_setattr, 0, &a, 0u);
}

}  // namespace

int current_thread_nice() noexcept {
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, calling_thread_id());
  // -1 is a nice value too; only errno tells a failure, and then the thread counts as unchanged.
  return nice == -1 && errno != 0 ? 0 : nice;
}

void enter_solver_priority() noexcept {
  // A thread started by a solver thread has the default already and is left as it is.
  set_slice(0, kResponsiveNanoseconds);
  if (current_thread_nice() >= kSolverNice) return;
  (void)::setpriority(PRIO_PROCESS, calling_thread_id(), kSolverNice);
}

void enter_responsive_slice() noexcept {
  set_slice(kResponsiveNanoseconds);
}

std::chrono::nanoseconds current_thread_slice() noexcept {
  SchedulingAttributes a;
  if (!read_attributes(a)) return {};
  return std::chrono::nanoseconds(static_cast<std::int64_t>(a.runtime));
}

}  // namespace platform
