// The one place children are created.
//
// A started program never hangs directly off this process. Each start forks a small keeper
// (no exec: it runs the code below and nothing else) that forks the program itself and stays
// its parent:
// - the keeper is a child subreaper, so every descendant of the program that is orphaned, a
//   helper started in a session of its own included, becomes the keeper's child instead of
//   init's; when the program ends or is stopped, the keeper kills whatever descendants are left
//   and reaps them, and only then ends itself, with the program's own status;
// - the keeper gets SIGTERM when the thread that started it dies (with the whole process, after
//   kill -9 too) and does that same clean-up; the program gets SIGKILL when the keeper dies.
// So no descendant of a started program outlives its handle or this process.
//
// Between fork and exec only async-signal-safe work is done, through raw system calls, on data
// prepared before the fork.
#include "spawn.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

extern char** environ;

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

// ---- raw system calls, safe after a fork of a threaded process ----

long sys(long n, long a = 0, long b = 0, long c = 0, long d = 0) { return ::syscall(n, a, b, c, d); }

void sys_close(int fd) { sys(SYS_close, fd); }

[[noreturn]] void sys_exit(int code) {
  for (;;) sys(SYS_exit_group, code);
}

bool write_all_raw(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    long n = sys(SYS_write, fd, reinterpret_cast<long>(p), static_cast<long>(size));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads up to `size` bytes until the end of the stream; the count read.
std::size_t read_full_raw(int fd, void* data, std::size_t size) {
  char* p = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < size) {
    long n = sys(SYS_read, fd, reinterpret_cast<long>(p + done), static_cast<long>(size - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

void sleep_raw_ms(long ms) {
  timespec ts{0, ms * 1000000L};
  sys(SYS_nanosleep, reinterpret_cast<long>(&ts), 0);
}

long parse_long(const char* s, const char* end, const char** stop) {
  long v = 0;
  while (s < end && *s >= '0' && *s <= '9') v = v * 10 + (*s++ - '0');
  *stop = s;
  return v;
}

}  // namespace

// "pid (comm) state ppid ...": the command may hold spaces and parentheses.
long ppid_of_stat(const char* text, std::size_t size) {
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
int kill_own_children(pid_t self) {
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
void kill_all_descendants(pid_t self) {
  for (;;) {
    kill_own_children(self);
    int status = 0;
    long r;
    while ((r = sys(SYS_wait4, -1, reinterpret_cast<long>(&status), WNOHANG, 0)) > 0) {
    }
    if (r < 0 && errno == ECHILD) return;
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

// The program's side of the fork: its streams, working directory and signals, then exec.
[[noreturn]] void fail_start(int report_fd, int err) {
  write_all_raw(report_fd, &err, sizeof err);
  sys_exit(127);
}

[[noreturn]] void become_program(const PreparedStart& s, pid_t keeper, int report_fd) {
  auto fail = [report_fd](int err) { fail_start(report_fd, err); };
  if (sys(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
  if (static_cast<pid_t>(sys(SYS_getppid)) != keeper) sys_exit(127);
  // Copy every source above all descriptors involved first, then into place, so no placement
  // overwrites a source a later one still needs.
  if (s.exec_fd >= 0 && sys(SYS_dup3, s.exec_fd, s.exec_slot, 0) < 0) fail(errno);
  for (int i = 0; i < 3; ++i) {
    if (s.sources[i] >= 0 && sys(SYS_dup3, s.sources[i], s.staged[i], 0) < 0) fail(errno);
  }
  for (int i = 0; i < 3; ++i) {
    if (s.staged[i] < 0) continue;
    if (sys(SYS_dup3, s.staged[i], i, 0) < 0) fail(errno);
    sys_close(s.staged[i]);
  }
  if (s.cwd != nullptr && sys(SYS_chdir, reinterpret_cast<long>(s.cwd)) != 0) fail(errno);
  sigset_t none;
  sigemptyset(&none);
  sys(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&none), 0, _NSIG / 8);
  sys(SYS_execve, reinterpret_cast<long>(s.path), reinterpret_cast<long>(s.argv), reinterpret_cast<long>(s.envp));
  fail_start(report_fd, errno);
}

// The keeper: starts the program, waits for it or for a stop, kills what is left, ends with the
// program's status.
[[noreturn]] void run_keeper(const PreparedStart& s, pid_t parent, int report_fd) {
  // Told when the starting thread (or the whole process) dies; SIGTERM stays blocked and is
  // taken by the wait below.
  if (sys(SYS_prctl, PR_SET_PDEATHSIG, SIGTERM) != 0 || static_cast<pid_t>(sys(SYS_getppid)) != parent) {
    sys_exit(127);
  }
  const pid_t self = static_cast<pid_t>(sys(SYS_getpid));
  sys(SYS_setpgid, 0, 0);
  sys(SYS_prctl, PR_SET_CHILD_SUBREAPER, 1);
  // Handlers of the parent mean nothing here (set through the kernel's own call: a library's
  // wrapper may take locks some other thread of the parent held at the fork).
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

  StartReport report;
  {
    long pid = sys(SYS_clone, SIGCHLD, 0, 0, 0);
    if (pid == 0) {
      sys_close(s.exec_pipe[0]);
      sys_close(report_fd);
      become_program(s, self, s.exec_pipe[1]);
    }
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

  sigset_t wake;
  sigemptyset(&wake);
  for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&wake, sig);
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
    if (program_ended || (r < 0 && errno == ECHILD)) break;
    timespec beat{1, 0};
    siginfo_t info{};
    long sig = sys(SYS_rt_sigtimedwait, reinterpret_cast<long>(&wake), reinterpret_cast<long>(&info),
                   reinterpret_cast<long>(&beat), _NSIG / 8);
    if (sig == SIGTERM || sig == SIGINT || sig == SIGHUP) break;
  }
  kill_all_descendants(self);

  if (!program_ended || WIFSIGNALED(program_status)) {
    // Ended by a signal (ours when stopped): end by the same one, without a core file.
    const int sig = program_ended ? WTERMSIG(program_status) : SIGKILL;
    rlimit none{0, 0};
    sys(SYS_setrlimit, RLIMIT_CORE, reinterpret_cast<long>(&none));
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sys(SYS_kill, self, sig);
    sys(SYS_rt_sigprocmask, SIG_UNBLOCK, reinterpret_cast<long>(&only), 0, _NSIG / 8);
    sys_exit(128 + sig);
  }
  sys_exit(WEXITSTATUS(program_status));
}

std::mutex g_live_mutex;
std::set<pid_t>& live_keepers() {
  static std::set<pid_t> keepers;
  return keepers;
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

  // Every signal blocked across the fork: no handler of this process may run in the keeper.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t parent = ::getpid();
  // The registry is held across the fork so a concurrent stop_all sees every keeper.
  std::unique_lock live(g_live_mutex);
  long keeper = sys(SYS_clone, SIGCHLD, 0, 0, 0);
  if (keeper == 0) {
    sys_close(report_pipe[0]);
    run_keeper(s, parent, report_pipe[1]);
  }
  const int fork_error = keeper < 0 ? errno : 0;
  if (keeper > 0) live_keepers().insert(static_cast<pid_t>(keeper));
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
  StartReport report;
  const std::size_t got = read_full_raw(report_pipe[0], &report, sizeof report);
  ::close(report_pipe[0]);
  if (got != sizeof report || report.error != 0) {
    int status = 0;
    while (::waitpid(static_cast<pid_t>(keeper), &status, 0) < 0 && errno == EINTR) {
    }
    forget_keeper(static_cast<pid_t>(keeper));
    return std::unexpected(got != sizeof report ? ECHILD : report.error);
  }
  return static_cast<pid_t>(keeper);
}

void forget_keeper(pid_t keeper) {
  std::lock_guard lock(g_live_mutex);
  live_keepers().erase(keeper);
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
    keepers.assign(detail::live_keepers().begin(), detail::live_keepers().end());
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
