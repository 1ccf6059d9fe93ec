// The one place children are created.
//
// A started program never hangs directly off this process. Each start makes a small keeper
// (no exec: it runs the code below and nothing else) that starts the program itself and stays
// its parent:
// - the keeper is a child subreaper, so every descendant of the program that is orphaned, a
//   helper started in a session of its own included, becomes the keeper's child instead of
//   init's; when the program ends or is stopped, the keeper kills whatever descendants are left
//   and reaps them, and only then ends itself, with the program's own status;
// - the keeper gets SIGTERM when the thread that started it dies (with the whole process, after
//   kill -9 too) and does that same clean-up; the program gets SIGKILL when the keeper dies.
// So no descendant of a started program outlives its handle or this process.
//
// The keeper is not a copy of this process: a fork would copy the page tables of every solver's
// memory while the address space is locked against every other thread's page faults, and leave
// each page copy-on-write for as long as the program runs. It shares this process's memory
// instead, on a stack of its own, and starts the program the way vfork does. So the keeper (and
// the program until its exec) runs only the code below, through raw system calls that report
// their error in their result: it shares the starting thread's thread-local block, errno
// included, and may take no lock of the library's. It reads the start's data, prepared before,
// only until the program runs, and nothing of this process afterwards.
#include "spawn.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

extern char** environ;

// The keeper's code runs beside the starting thread, in its memory and with its thread-local
// block, and goes on after that thread has ended: no sanitizer may keep per-thread state for
// it, and no stack guard may read the guard value from that block.
#if defined(__has_attribute)
#if __has_attribute(disable_sanitizer_instrumentation)
// The compiler's own calls go too: a sanitizer's before a call that does not return, and a
// library copy for a loop (the sanitizers' copies read the thread's state).
#define KEEPER_CODE                                                                              \
  __attribute__((disable_sanitizer_instrumentation, no_sanitize("address", "thread", "undefined"), \
                 no_builtin, no_stack_protector))
#endif
#endif
#ifndef KEEPER_CODE
#define KEEPER_CODE \
  __attribute__((no_sanitize_address, no_sanitize_thread, no_sanitize_undefined, no_stack_protector))
#endif

namespace platform::detail {

namespace {

// The keeper's stack, and within it the program's until its exec. The keeper's deepest frame
// (the /proc listing) takes about 9 KiB.
constexpr std::size_t kProgramStackBytes = 64 * 1024;
constexpr std::size_t kKeeperStackBytes = 256 * 1024;
constexpr std::size_t kKeeperGuardBytes = 64 * 1024;

// A signal in the kernel's signal set, one word of _NSIG bits.
KEEPER_CODE constexpr unsigned long signal_bit(int sig) { return 1UL << (sig - 1); }

}  // namespace
}  // namespace platform::detail

// The C library's clone under its own name: a thread sanitizer takes every call of `clone` for a
// fork and gives the child a thread state of its own, which a child sharing this memory must not
// have. It writes errno only when the call fails.
extern "C" int __clone(int (*fn)(void*), void* stack, int flags, void* arg, ...);

namespace platform::detail {
namespace {

std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    std::string_view name = entry.substr(0, eq);
    bool replaced = std::any_of(extra.begin(), extra.end(), [&](const auto& kv) { return kv.first == name; });
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
  return env;
}

// ---- raw system calls for the keeper and the program before its exec ----

// The result, or -errno: errno is the starting thread's, which the keeper shares.
KEEPER_CODE long sys(long n, long a = 0, long b = 0, long c = 0, long d = 0) {
#if defined(__x86_64__)
  register long r10 __asm__("r10") = d;
  long ret;
  __asm__ volatile("syscall" : "=a"(ret) : "a"(n), "D"(a), "S"(b), "d"(c), "r"(r10) : "rcx", "r11", "memory");
  return ret;
#elif defined(__aarch64__)
  register long x8 __asm__("x8") = n;
  register long x0 __asm__("x0") = a;
  register long x1 __asm__("x1") = b;
  register long x2 __asm__("x2") = c;
  register long x3 __asm__("x3") = d;
  __asm__ volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3) : "memory");
  return x0;
#else
#error "raw system calls are written for x86-64 and AArch64 only"
#endif
}

KEEPER_CODE void sys_close(int fd) { sys(SYS_close, fd); }

[[noreturn]] KEEPER_CODE void sys_exit(int code) {
  for (;;) sys(SYS_exit_group, code);
}

KEEPER_CODE bool write_all_raw(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    long n = sys(SYS_write, fd, reinterpret_cast<long>(p), static_cast<long>(size));
    if (n == -EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads up to `size` bytes until the end of the stream; the count read.
KEEPER_CODE std::size_t read_full_raw(int fd, void* data, std::size_t size) {
  char* p = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < size) {
    long n = sys(SYS_read, fd, reinterpret_cast<long>(p + done), static_cast<long>(size - done));
    if (n == -EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

KEEPER_CODE void sleep_raw_ms(long ms) {
  timespec ts{0, ms * 1000000L};
  sys(SYS_nanosleep, reinterpret_cast<long>(&ts), 0);
}

KEEPER_CODE long parse_long(const char* s, const char* end, const char** stop) {
  long v = 0;
  while (s < end && *s >= '0' && *s <= '9') v = v * 10 + (*s++ - '0');
  *stop = s;
  return v;
}

}  // namespace

// "pid (comm) state ppid ...": the command may hold spaces and parentheses.
KEEPER_CODE long ppid_of_stat(const char* text, std::size_t size) {
  const char* close = nullptr;
  for (std::size_t i = size; i > 0; --i) {
    if (text[i - 1] == ')') {
      close = text + i - 1;
      break;
    }
  }
  if (close == nullptr || close + 4 >= text + size) return -1;
  const char* p = close + 4;  // past ") S "
  const char* stop = nullptr;
  long ppid = parse_long(p, text + size, &stop);
  return stop == p ? -1 : ppid;
}

namespace {

struct LinuxDirent64 {
  unsigned long long ino;
  long long off;
  unsigned short reclen;
  unsigned char type;
  char name[1];
};

// Sends SIGKILL to every process whose parent is this one; the number signalled.
KEEPER_CODE int kill_own_children(pid_t self) {
  int fd = static_cast<int>(sys(SYS_openat, AT_FDCWD, reinterpret_cast<long>("/proc"), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd < 0) return 0;
  int signalled = 0;
  alignas(8) char buf[8192];
  for (;;) {
    long n = sys(SYS_getdents64, fd, reinterpret_cast<long>(buf), sizeof buf);
    if (n <= 0) break;
    for (long off = 0; off < n;) {
      auto* d = reinterpret_cast<LinuxDirent64*>(buf + off);
      off += d->reclen;
      const char* name = d->name;
      const char* end = name;
      while (*end != '\0') ++end;
      const char* stop = nullptr;
      long pid = parse_long(name, end, &stop);
      if (stop != end || pid <= 0 || pid == self) continue;
      char path[64] = "/proc/";
      std::size_t len = 6;
      for (const char* c = name; c < end && len < 50; ++c) path[len++] = *c;
      for (const char* c = "/stat"; *c != '\0'; ++c) path[len++] = *c;
      path[len] = '\0';
      int sfd = static_cast<int>(sys(SYS_openat, AT_FDCWD, reinterpret_cast<long>(path), O_RDONLY | O_CLOEXEC));
      if (sfd < 0) continue;
      char stat[512];
      std::size_t got = read_full_raw(sfd, stat, sizeof stat);
      sys_close(sfd);
      if (ppid_of_stat(stat, got) == self) {
        sys(SYS_kill, pid, SIGKILL);
        ++signalled;
      }
    }
  }
  sys_close(fd);
  return signalled;
}

// Kills and reaps every descendant: each round kills the children, whose own children are then
// handed to this subreaper, until none is left.
KEEPER_CODE void kill_all_descendants(pid_t self) {
  for (;;) {
    kill_own_children(self);
    int status = 0;
    long r;
    while ((r = sys(SYS_wait4, -1, reinterpret_cast<long>(&status), WNOHANG, 0)) > 0) {
    }
    if (r == -ECHILD) return;
    sleep_raw_ms(1);
  }
}

// What the keeper reports once the program runs (or could not be started).
struct StartReport {
  int error = 0;
  pid_t program = -1;
};

struct PreparedStart {
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* cwd = nullptr;
  int exec_fd = -1;
  int exec_slot = -1;
  int sources[3] = {-1, -1, -1};
  int staged[3] = {-1, -1, -1};
  int exec_pipe[2] = {-1, -1};  // the program's exec failure, to the keeper
};

// The program's side of the start: its streams, working directory and signals, then exec.
[[noreturn]] KEEPER_CODE void fail_start(int report_fd, long result) {
  const int err = static_cast<int>(-result);
  write_all_raw(report_fd, &err, sizeof err);
  sys_exit(127);
}

[[noreturn]] KEEPER_CODE void become_program(const PreparedStart& s, pid_t keeper, int report_fd) {
  long r = sys(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL);
  if (r != 0) fail_start(report_fd, r);
  if (static_cast<pid_t>(sys(SYS_getppid)) != keeper) sys_exit(127);
  // Copy every source above all descriptors involved first, then into place, so no placement
  // overwrites a source a later one still needs.
  if (s.exec_fd >= 0 && (r = sys(SYS_dup3, s.exec_fd, s.exec_slot, 0)) < 0) fail_start(report_fd, r);
  for (int i = 0; i < 3; ++i) {
    if (s.sources[i] >= 0 && (r = sys(SYS_dup3, s.sources[i], s.staged[i], 0)) < 0) fail_start(report_fd, r);
  }
  for (int i = 0; i < 3; ++i) {
    if (s.staged[i] < 0) continue;
    if ((r = sys(SYS_dup3, s.staged[i], i, 0)) < 0) fail_start(report_fd, r);
    sys_close(s.staged[i]);
  }
  if (s.cwd != nullptr && (r = sys(SYS_chdir, reinterpret_cast<long>(s.cwd))) != 0) fail_start(report_fd, r);
  const unsigned long none = 0;  // the kernel's signal set: one word of _NSIG bits
  sys(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&none), 0, _NSIG / 8);
  r = sys(SYS_execve, reinterpret_cast<long>(s.path), reinterpret_cast<long>(s.argv), reinterpret_cast<long>(s.envp));
  fail_start(report_fd, r);
}

// What the program's start reads, on the keeper's stack while the keeper waits for its exec.
struct ProgramStart {
  const PreparedStart* start;
  pid_t keeper;
};

[[noreturn]] KEEPER_CODE int program_entry(void* arg) {
  const auto* p = static_cast<const ProgramStart*>(arg);
  sys_close(p->start->exec_pipe[0]);
  become_program(*p->start, p->keeper, p->start->exec_pipe[1]);
}

// The keeper: starts the program, waits for it or for a stop, kills what is left, ends with the
// program's status.
[[noreturn]] KEEPER_CODE void run_keeper(const PreparedStart& s, pid_t parent, int report_fd) {
  // Told when the starting thread (or the whole process) dies; SIGTERM stays blocked and is
  // taken by the wait below.
  if (sys(SYS_prctl, PR_SET_PDEATHSIG, SIGTERM) != 0 || static_cast<pid_t>(sys(SYS_getppid)) != parent) {
    sys_exit(127);
  }
  const pid_t self = static_cast<pid_t>(sys(SYS_getpid));
  sys(SYS_setpgid, 0, 0);
  sys(SYS_prctl, PR_SET_CHILD_SUBREAPER, 1);
  // Handlers of the parent mean nothing here (set through the kernel's own call: the library's
  // wrapper may take a lock that another thread of the parent holds).
  struct KernelSigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
  };
  for (int sig = 1; sig < _NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    KernelSigaction dfl{SIG_DFL, 0, nullptr, 0};
    sys(SYS_rt_sigaction, sig, reinterpret_cast<long>(&dfl), 0, sizeof(unsigned long));
  }

  StartReport report{};
  {
    // As vfork does: the program runs in this memory, on the stack below, until its exec, while
    // the keeper waits.
    alignas(64) char program_stack[kProgramStackBytes];
    ProgramStart start{&s, self};
    long pid = __clone(program_entry, program_stack + sizeof program_stack, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
    sys_close(s.exec_pipe[1]);
    if (pid < 0) {
      report.error = errno;
    } else {
      // The end of the pipe without a word: the exec closed it, the program runs.
      int err = 0;
      if (read_full_raw(s.exec_pipe[0], &err, sizeof err) == sizeof err) report.error = err == 0 ? EIO : err;
      report.program = static_cast<pid_t>(pid);
    }
    sys_close(s.exec_pipe[0]);
  }
  // Nothing of the parent's stays open here: pipes must reach their end when the program ends.
  if (report_fd > 0) sys(SYS_close_range, 0, report_fd - 1, 0);
  sys(SYS_close_range, report_fd + 1, ~0U, 0);
  write_all_raw(report_fd, &report, sizeof report);
  sys_close(report_fd);
  if (report.error != 0) {
    kill_all_descendants(self);
    sys_exit(127);
  }

  const unsigned long wake = signal_bit(SIGCHLD) | signal_bit(SIGTERM) | signal_bit(SIGINT) | signal_bit(SIGHUP);
  int program_status = 0;
  bool program_ended = false;
  for (;;) {
    int status = 0;
    long r;
    while ((r = sys(SYS_wait4, -1, reinterpret_cast<long>(&status), WNOHANG, 0)) > 0) {
      if (r == report.program) {
        program_status = status;
        program_ended = true;
      }
    }
    if (program_ended || r == -ECHILD) break;
    timespec beat{1, 0};
    long sig = sys(SYS_rt_sigtimedwait, reinterpret_cast<long>(&wake), 0, reinterpret_cast<long>(&beat), _NSIG / 8);
    if (sig == SIGTERM || sig == SIGINT || sig == SIGHUP) break;
  }
  kill_all_descendants(self);

  if (!program_ended || WIFSIGNALED(program_status)) {
    // Ended by a signal (ours when stopped): end by the same one, without a core file.
    const int sig = program_ended ? WTERMSIG(program_status) : SIGKILL;
    rlimit none{0, 0};
    sys(SYS_setrlimit, RLIMIT_CORE, reinterpret_cast<long>(&none));
    const unsigned long only = signal_bit(sig);
    sys(SYS_kill, self, sig);
    sys(SYS_rt_sigprocmask, SIG_UNBLOCK, reinterpret_cast<long>(&only), 0, _NSIG / 8);
    sys_exit(128 + sig);
  }
  sys_exit(WEXITSTATUS(program_status));
}

// What the keeper reads at its start, on the starting thread's stack until the report comes.
struct KeeperStart {
  const PreparedStart* start;
  pid_t parent;
  int report_pipe[2];
};

[[noreturn]] KEEPER_CODE int keeper_entry(void* arg) {
  // Every signal, the library's own two included, which its mask call leaves open.
  const unsigned long all = ~0UL;
  sys(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&all), 0, _NSIG / 8);
  const auto* k = static_cast<const KeeperStart*>(arg);
  sys_close(k->report_pipe[0]);
  run_keeper(*k->start, k->parent, k->report_pipe[1]);
}

// A keeper's stack, above a guard that can be neither read nor written, so an overflow faults.
struct KeeperStack {
  void* base = nullptr;
  char* top() const { return static_cast<char*>(base) + kKeeperGuardBytes + kKeeperStackBytes; }
};

std::mutex g_live_mutex;
// The running keepers and their stacks, which are freed once the keeper has been reaped.
std::map<pid_t, KeeperStack>& live_keepers() {
  static std::map<pid_t, KeeperStack> keepers;
  return keepers;
}
constexpr std::size_t kSpareStacks = 8;
// Stacks of reaped keepers, kept for the next starts (under g_live_mutex). Its room is taken
// once, so giving a stack back never allocates.
std::vector<KeeperStack>& spare_stacks() {
  static std::vector<KeeperStack> spare = [] {
    std::vector<KeeperStack> v;
    v.reserve(kSpareStacks);
    return v;
  }();
  return spare;
}

std::expected<KeeperStack, int> take_stack() {
  {
    std::lock_guard lock(g_live_mutex);
    if (!spare_stacks().empty()) {
      const KeeperStack stack = spare_stacks().back();
      spare_stacks().pop_back();
      return stack;
    }
  }
  void* base = ::mmap(nullptr, kKeeperGuardBytes + kKeeperStackBytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (base == MAP_FAILED) return std::unexpected(errno);
  if (::mprotect(base, kKeeperGuardBytes, PROT_NONE) != 0) {
    const int err = errno;
    ::munmap(base, kKeeperGuardBytes + kKeeperStackBytes);
    return std::unexpected(err);
  }
  return KeeperStack{base};
}

// Under g_live_mutex. Only for a stack no keeper runs on any more.
void give_back_locked(KeeperStack stack) {
  if (spare_stacks().size() < kSpareStacks) {
    spare_stacks().push_back(stack);
  } else {
    ::munmap(stack.base, kKeeperGuardBytes + kKeeperStackBytes);
  }
}

}  // namespace

std::expected<pid_t, int> spawn(const SpawnRequest& request) {
  PreparedStart s;
  s.sources[0] = request.stdin_fd;
  s.sources[1] = request.stdout_fd;
  s.sources[2] = request.stderr_fd;
  // Both pipes exist before the slots are chosen, so no placement in the program lands on them.
  int report_pipe[2];
  if (::pipe2(report_pipe, O_CLOEXEC) != 0) return std::unexpected(errno);
  int exec_pipe[2];
  if (::pipe2(exec_pipe, O_CLOEXEC) != 0) {
    const int err = errno;
    ::close(report_pipe[0]);
    ::close(report_pipe[1]);
    return std::unexpected(err);
  }
  s.exec_pipe[0] = exec_pipe[0];
  s.exec_pipe[1] = exec_pipe[1];
  auto close_pipes = [&] {
    for (int fd : {report_pipe[0], report_pipe[1], exec_pipe[0], exec_pipe[1]}) {
      if (fd >= 0) ::close(fd);
    }
  };
  int top = std::max({2, request.exec_fd, s.sources[0], s.sources[1], s.sources[2], report_pipe[0],
                      report_pipe[1], exec_pipe[0], exec_pipe[1]});
  if (request.exec_fd >= 0) {
    s.exec_fd = request.exec_fd;
    s.exec_slot = ++top;
  }
  for (int i = 0; i < 3; ++i) {
    if (s.sources[i] >= 0) s.staged[i] = ++top;
  }
  std::string cwd;
  if (request.working_dir) {
    cwd = request.working_dir->string();
    s.cwd = cwd.c_str();
  }

  // The program path is resolved here: a relative one would otherwise be looked up in the
  // child's new working directory.
  std::string path;
  if (s.exec_slot >= 0) {
    // Executing /proc/self/fd/N is what fexecve(N) does: the open file runs, whatever its path
    // now names. The descriptor stays open in the child, where an interpreter reads a script.
    path = "/proc/self/fd/" + std::to_string(s.exec_slot);
  } else {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(request.program, ec);
    if (ec) {
      close_pipes();
      return std::unexpected(ec.value());
    }
    path = absolute.string();
  }
  s.path = path.c_str();

  std::string argv0 = request.argv0;
  std::vector<std::string> args(request.args);
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(argv0.data());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  s.argv = argv.data();
  std::vector<std::string> env = child_environment(request.extra_env);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  s.envp = envp.data();

  // The keeper's entry, made before the start: once the keeper runs on `s`, nothing here may
  // throw and unwind what it reads.
  auto entry = std::map<pid_t, KeeperStack>{{-1, KeeperStack{}}}.extract(-1);
  auto stack = take_stack();
  if (!stack) {
    close_pipes();
    return std::unexpected(stack.error());
  }
  entry.mapped() = *stack;
  KeeperStart start{&s, ::getpid(), {report_pipe[0], report_pipe[1]}};
  // Every signal blocked across the start: no handler of this process may run in the keeper.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  // The registry is held across the start so a concurrent stop_all sees every keeper.
  std::unique_lock live(g_live_mutex);
  const long keeper = __clone(keeper_entry, stack->top(), CLONE_VM | SIGCHLD, &start);
  const int fork_error = keeper < 0 ? errno : 0;
  if (keeper > 0) {
    // A keeper reaped elsewhere may have left this pid: it no longer runs on its stack.
    if (const auto known = live_keepers().find(static_cast<pid_t>(keeper)); known != live_keepers().end()) {
      give_back_locked(known->second);
      live_keepers().erase(known);
    }
    entry.key() = static_cast<pid_t>(keeper);
    live_keepers().insert(std::move(entry));
  } else {
    give_back_locked(*stack);
  }
  live.unlock();
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(report_pipe[1]);
  report_pipe[1] = -1;
  ::close(exec_pipe[0]);
  ::close(exec_pipe[1]);
  exec_pipe[0] = exec_pipe[1] = -1;
  if (keeper < 0) {
    close_pipes();
    return std::unexpected(fork_error);
  }
  // The keeper reads `start` and `s` until it reports, and nothing of them afterwards. Should it
  // die before, the program, still on the keeper's stack until its exec, holds this pipe open
  // until then (it closes on exec), so the stack is given back only once nothing runs on it.
  StartReport report;
  const std::size_t got = read_full_raw(report_pipe[0], &report, sizeof report);
  ::close(report_pipe[0]);
  if (got != sizeof report || report.error != 0) {
    int status = 0;
    (void)reap_keeper(static_cast<pid_t>(keeper), &status);
    return std::unexpected(got != sizeof report ? ECHILD : report.error);
  }
  return static_cast<pid_t>(keeper);
}

pid_t reap_keeper(pid_t keeper, int* wstatus) {
  // Its end is waited for first and it is reaped only after: until then no new keeper can be
  // given its pid, so the entry given back is its own.
  siginfo_t info{};
  int ended;
  do {
    ended = ::waitid(P_PID, static_cast<id_t>(keeper), &info, WEXITED | WNOWAIT);
  } while (ended < 0 && errno == EINTR);
  if (ended == 0) {
    std::lock_guard lock(g_live_mutex);
    const auto it = live_keepers().find(keeper);
    if (it != live_keepers().end()) {
      give_back_locked(it->second);
      live_keepers().erase(it);
    }
  }
  pid_t r;
  do {
    r = ::waitpid(keeper, wstatus, 0);
  } while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace platform::detail

namespace platform {

namespace {

// Whether `pid` has ended (gone, or a zombie waiting for its owner to reap it).
bool has_ended(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char text[512];
  const ssize_t n = ::read(fd, text, sizeof text);
  ::close(fd);
  if (n <= 0) return true;
  const std::string_view view(text, static_cast<std::size_t>(n));
  const auto close = view.rfind(')');
  return close == std::string_view::npos || close + 2 >= view.size() || view[close + 2] == 'Z' ||
         view[close + 2] == 'X';
}

bool is_own_child(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[512];
  const ssize_t n = ::read(fd, text, sizeof text);
  ::close(fd);
  return n > 0 && detail::ppid_of_stat(text, static_cast<std::size_t>(n)) == ::getpid();
}

}  // namespace

std::size_t stop_all_children(std::chrono::milliseconds limit) {
  std::vector<pid_t> keepers;
  {
    std::lock_guard lock(detail::g_live_mutex);
    for (const auto& [pid, stack] : detail::live_keepers()) keepers.push_back(pid);
  }
  // A handle reaped elsewhere leaves its pid here: only children of this process are signalled.
  std::erase_if(keepers, [](pid_t k) { return !is_own_child(k); });
  for (pid_t k : keepers) ::kill(k, SIGTERM);
  const auto until = std::chrono::steady_clock::now() + limit;
  std::size_t left = 0;
  for (;;) {
    left = static_cast<std::size_t>(std::count_if(keepers.begin(), keepers.end(), [](pid_t k) { return !has_ended(k); }));
    if (left == 0 || std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return left;
}

}  // namespace platform
