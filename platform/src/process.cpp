// Supervised child processes: pipes drained while the child runs, bounded input, kill and reap.
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/verified_exec.hpp"
#include "spawn.hpp"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// Resetting to -1 makes a second close do nothing; otherwise it could close an unrelated file that
// has since been given the same number.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Both ends close-on-exec, so a child started meanwhile by another thread inherits neither;
// the spawn moves the child's end into place (which clears the flag there only).
bool make_pipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0; }

// `read_ready` reads until the pipe would block, and `write_input` must not hang on a full one;
// both rely on this flag.
void set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Milliseconds until `deadline`, capped at `cap`; 0 when it has passed.
int remaining_ms(std::optional<SteadyTime> deadline, int cap) {
  // With no deadline each round lasts the full cap. With a cap of 100, 250 ms left gives 100 and
  // 30 ms left gives 30.
  if (!deadline) return cap;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  // The cast drops fractions, so a deadline less than a millisecond away already gives 0.
  if (left <= 0) return 0;
  return left < cap ? static_cast<int>(left) : cap;
}

// A missing deadline never passes.
bool passed(std::optional<SteadyTime> deadline) { return deadline && Clock::now() >= *deadline; }

// A write to a pipe whose reader is gone raises SIGPIPE, which would end this process. The
// signal is blocked on this thread for the write, and one it raised is taken off again.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    // A SIGPIPE already pending before the guard is not ours, so it is noted here and the
    // destructor leaves it in place.
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &block, &old_);
  }
  ~SigpipeGuard() {
    if (raised_ && !was_pending_) {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGPIPE);
      timespec zero{0, 0};
      // The zero timeout takes the signal without waiting for one. This has to come before the old
      // mask is restored, since unblocking would deliver a signal still pending.
      while (::sigtimedwait(&set, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  void raised() { raised_ = true; }

 private:
  sigset_t old_{};
  bool was_pending_ = false;
  bool raised_ = false;
};

ExitStatus status_of(int wstatus) {
  if (WIFSIGNALED(wstatus)) return ExitStatus{true, WTERMSIG(wstatus)};
  return ExitStatus{false, WEXITSTATUS(wstatus)};
}

}  // namespace

std::string ProcessError::message() const {
  switch (kind) {
    case ProcessErrc::Write:
      // Code 0 marks a write that took no bytes without failing, so there is no errno to describe.
      if (code == 0) return "failed to write whole buffer";
      return std::strerror(code);
    case ProcessErrc::OutputLimit:
      return detail + " exceeded its limit of captured bytes";
    case ProcessErrc::Redirect:
      return detail + ": " + std::strerror(code);
    case ProcessErrc::Start:
    case ProcessErrc::Poll:
    case ProcessErrc::Collect:
      return std::strerror(code);
  }
  return {};
}

std::string ExitStatus::text() const {
  if (signalled) return "signal: " + std::to_string(code);
  // A negative code is shown as its unsigned bit pattern: -1 becomes "exit code: 0xffffffff".
  if (code < 0) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(code));
    return std::string("exit code: 0x") + buf;
  }
  return "exit code: " + std::to_string(code);
}

std::expected<ChildProcess, ProcessError> ChildProcess::start(const ProcessCommand& command) {
  return start_impl(nullptr, command);
}

std::expected<ChildProcess, ProcessError> ChildProcess::start(const VerifiedExecutable& executable,
                                                              const ProcessCommand& command) {
  return start_impl(&executable, command);
}

// Opens the three streams, spawns, then hands the parent's pipe ends to the new object. A null
// `executable` means the program is started from `command.program` alone. On each failure path
// what was opened so far is closed before the error is returned.
std::expected<ChildProcess, ProcessError> ChildProcess::start_impl(const VerifiedExecutable* executable,
                                                                   const ProcessCommand& command) {
  // Parent ends and child ends of each stream; the child ends are closed once it has started.
  int parent_end[3] = {-1, -1, -1};
  int child_end[3] = {-1, -1, -1};
  // Usable at any stage: slots not opened yet, or already closed, hold -1 and are skipped.
  auto cleanup = [&] {
    for (int i = 0; i < 3; ++i) {
      close_fd(parent_end[i]);
      close_fd(child_end[i]);
    }
  };
  // The index is the standard descriptor number, so `i == 0` below means input, seen from the
  // child.
  const ChildStream* streams[3] = {&command.stdin_stream, &command.stdout_stream, &command.stderr_stream};
  for (int i = 0; i < 3; ++i) {
    const ChildStream& s = *streams[i];
    switch (s.kind) {
      case ChildStream::Kind::Inherit:
        break;
      case ChildStream::Kind::Null: {
        child_end[i] = ::open("/dev/null", (i == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
        if (child_end[i] < 0) {
          // Saved first, because the closes in `cleanup` may change errno.
          int err = errno;
          cleanup();
          return std::unexpected(ProcessError{ProcessErrc::Redirect, err, "/dev/null"});
        }
        break;
      }
      case ChildStream::Kind::File: {
        // An output file is created when missing; an existing one is emptied unless `append` is
        // set.
        int flags = i == 0 ? O_RDONLY : (O_WRONLY | O_CREAT | (s.append ? O_APPEND : O_TRUNC));
        child_end[i] = ::open(s.path.c_str(), flags | O_CLOEXEC, 0644);
        if (child_end[i] < 0) {
          int err = errno;
          cleanup();
          return std::unexpected(ProcessError{ProcessErrc::Redirect, err, s.path.string()});
        }
        break;
      }
      case ChildStream::Kind::Pipe: {
        int fds[2];
        if (!make_pipe(fds)) {
          int err = errno;
          cleanup();
          return std::unexpected(ProcessError{ProcessErrc::Start, err, {}});
        }
        // Input: the child reads fds[0]; output: the child writes fds[1].
        child_end[i] = i == 0 ? fds[0] : fds[1];
        parent_end[i] = i == 0 ? fds[1] : fds[0];
        // Only the parent's end is changed. The two ends of a pipe carry separate flags, so the
        // child still gets an ordinary blocking stream.
        set_nonblocking(parent_end[i]);
        break;
      }
    }
  }

  detail::SpawnRequest request;
  request.program = command.program;
  // -1 stands for no verified descriptor; with one, argv[0] is the verified path rather than
  // `command.program`.
  request.exec_fd = executable != nullptr ? executable->fd() : -1;
  request.argv0 = executable != nullptr ? executable->path().string() : command.program.string();
  request.args = command.args;
  request.stdin_fd = child_end[0];
  request.stdout_fd = child_end[1];
  request.stderr_fd = child_end[2];
  request.working_dir = command.working_dir;
  request.extra_env = command.extra_env;
  auto pid = detail::spawn(request);
  // Needed after a successful spawn too: while this process holds the write end of an output pipe,
  // reading it never reports the end, and `collect` would go on waiting.
  for (int i = 0; i < 3; ++i) close_fd(child_end[i]);
  if (!pid) {
    cleanup();
    return std::unexpected(ProcessError{ProcessErrc::Start, pid.error(), {}});
  }

  ChildProcess child;
  // From here the object owns the process and the pipe ends, and its destructor kills and reaps
  // what is still running.
  child.pid_ = *pid;
  child.stdin_fd_ = parent_end[0];
  child.out_.fd = parent_end[1];
  child.out_.limit = command.stdout_limit;
  child.err_.fd = parent_end[2];
  child.err_.limit = command.stderr_limit;
  child.out_.limit_fails = command.stdout_limit_fails;
  child.err_.limit_fails = command.stderr_limit_fails;
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(std::exchange(other.reaped_, false)),
      status_(std::exchange(other.status_, std::nullopt)),
      stdin_fd_(std::exchange(other.stdin_fd_, -1)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)) {
  // Each descriptor must have one owner; left set, the moved-from object's destructor would close
  // the pipes now used here.
  other.out_.fd = -1;
  other.err_.fd = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child held so far is killed and reaped before its fields are overwritten, so an
    // assignment can block until that child is gone.
    release();
    pid_ = std::exchange(other.pid_, -1);
    reaped_ = std::exchange(other.reaped_, false);
    status_ = std::exchange(other.status_, std::nullopt);
    stdin_fd_ = std::exchange(other.stdin_fd_, -1);
    out_ = std::move(other.out_);
    err_ = std::move(other.err_);
    other.out_.fd = -1;
    other.err_.fd = -1;
  }
  return *this;
}

ChildProcess::~ChildProcess() { release(); }

// Leaves no process and no zombie behind: a child not yet reaped is killed and then waited for, so
// destroying a running child blocks until its end. The captured text is not touched.
void ChildProcess::release() {
  close_all();
  if (pid_ > 0 && !reaped_) {
    kill();
    wait();
  }
  pid_ = -1;
}

void ChildProcess::close_all() {
  close_fd(stdin_fd_);
  close_fd(out_.fd);
  close_fd(err_.fd);
}

void ChildProcess::close_input() { close_fd(stdin_fd_); }

// Only sends the signal and returns; the end is collected by `wait` or `try_wait`.
void ChildProcess::kill() {
  // The pid is the keeper's, reserved until it is reaped here, so the signal cannot reach a
  // stranger. The keeper kills the program and every descendant, then ends.
  if (pid_ <= 0 || reaped_) return;
  ::kill(pid_, SIGTERM);
}

// Blocks until the child ends. The status is kept, so later calls return the same one without
// reaping again.
ExitStatus ChildProcess::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return ExitStatus{};
  int wstatus = 0;
  const pid_t r = detail::reap_keeper(pid_, &wstatus);
  // Set even when reaping failed, so that `kill` and `release` never signal this pid again; the
  // status is then reported as ended by SIGKILL.
  reaped_ = true;
  status_ = r == pid_ ? status_of(wstatus) : ExitStatus{true, SIGKILL};
  return *status_;
}

// Tests for the end without blocking. An empty optional means still running; once ended, the
// stored status is returned on each call.
std::expected<std::optional<ExitStatus>, ProcessError> ChildProcess::try_wait() {
  if (status_) return status_;
  if (pid_ <= 0) return std::unexpected(ProcessError{ProcessErrc::Poll, ECHILD, {}});
  // The keeper ends only once the program and everything it left are gone.
  siginfo_t info{};
  int r;
  do {
    // WNOWAIT leaves the ended child reapable, so that `wait` below does the actual reaping and
    // records it. With WNOHANG a child still running gives success and leaves `si_pid` at the 0 it
    // was set to above.
    r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return std::unexpected(ProcessError{ProcessErrc::Poll, errno, {}});
  if (info.si_pid == 0) return std::optional<ExitStatus>{};
  return wait();
}

// Reads one output until it is empty for now or has ended; at its end the descriptor is closed and
// becomes -1, which takes the stream out of later polls. A blocking descriptor would hang here
// once its data was used up.
std::expected<void, ProcessError> ChildProcess::read_ready(Capture& capture) {
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(capture.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return {};
    if (n < 0) {
      int err = errno;
      close_fd(capture.fd);
      return std::unexpected(ProcessError{ProcessErrc::Collect, err, {}});
    }
    if (n == 0) {
      close_fd(capture.fd);
      return {};
    }
    // With a limit of 100 and 90 bytes held, a read of 30 keeps 10 and marks the capture
    // truncated. Output that exactly fills the limit is not truncated.
    std::size_t room = capture.limit > capture.text.size() ? capture.limit - capture.text.size() : 0;
    std::size_t take = static_cast<std::size_t>(n) < room ? static_cast<std::size_t>(n) : room;
    capture.text.append(buffer, take);
    if (take < static_cast<std::size_t>(n)) {
      capture.truncated = true;
      // Without `limit_fails` the loop goes on reading and discards the rest, so the child does
      // not stall on a full pipe.
      if (capture.limit_fails) {
        return std::unexpected(ProcessError{
            ProcessErrc::OutputLimit, 0, &capture == &out_ ? "standard output" : "standard error"});
      }
    }
  }
}

// Waits at most `timeout_ms` for any open stream and takes in what the outputs have. True means
// the input is worth a write; false covers a timeout, an interruption or only output having
// arrived.
std::expected<bool, ProcessError> ChildProcess::poll_round(int timeout_ms, bool want_input) {
  pollfd fds[3];
  int n = 0;
  int in_slot = -1, out_slot = -1, err_slot = -1;
  if (want_input && stdin_fd_ >= 0) {
    in_slot = n;
    fds[n++] = pollfd{stdin_fd_, POLLOUT, 0};
  }
  if (out_.fd >= 0) {
    out_slot = n;
    fds[n++] = pollfd{out_.fd, POLLIN, 0};
  }
  if (err_.fd >= 0) {
    err_slot = n;
    fds[n++] = pollfd{err_.fd, POLLIN, 0};
  }
  // With nothing left to poll the time is slept instead, or callers that loop until a deadline
  // would spin.
  if (n == 0) {
    if (timeout_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
    return false;
  }
  int r = ::poll(fds, static_cast<nfds_t>(n), timeout_ms);
  if (r < 0) {
    if (errno == EINTR) return false;
    return std::unexpected(ProcessError{ProcessErrc::Collect, errno, {}});
  }
  // Any event counts, not just POLLIN: a hang-up may come alone, and only the read that finds the
  // end closes the descriptor. Ignored, it would make each later poll return at once.
  if (out_slot >= 0 && fds[out_slot].revents != 0) {
    if (auto ok = read_ready(out_); !ok) return std::unexpected(ok.error());
  }
  if (err_slot >= 0 && fds[err_slot].revents != 0) {
    if (auto ok = read_ready(err_); !ok) return std::unexpected(ok.error());
  }
  // An error on the input also counts as ready, so that the write is tried and reports the cause.
  return in_slot >= 0 && fds[in_slot].revents != 0;
}

// Drains output for the whole timeout, even if the child ends or closes its streams sooner. A
// timeout under a millisecond returns without polling.
std::expected<void, ProcessError> ChildProcess::pump(std::chrono::milliseconds timeout) {
  const auto until = Clock::now() + timeout;
  for (;;) {
    int left = remaining_ms(until, 1 << 30);
    if (left <= 0) return {};
    if (auto r = poll_round(left, false); !r) return std::unexpected(r.error());
  }
}

// Reads the child's output between writes; otherwise a child blocked on a full output pipe would
// stop reading its input and both sides would wait forever. The input stays open afterwards, so
// `close_input` must follow for the child to see its end.
std::expected<WaitEnd, ProcessError> ChildProcess::write_input(std::string_view bytes, const WaitLimits& limits) {
  if (stdin_fd_ < 0) return std::unexpected(ProcessError{ProcessErrc::Write, EBADF, {}});
  SigpipeGuard guard;
  std::size_t done = 0;
  while (done < bytes.size()) {
    if (limits.stop && limits.stop()) return WaitEnd::Stopped;
    if (passed(limits.deadline)) return WaitEnd::DeadlineReached;
    // Short rounds, so the stop test is looked at while a child that does not read holds us.
    auto writable = poll_round(remaining_ms(limits.deadline, 10), true);
    if (!writable) return std::unexpected(writable.error());
    if (!*writable) continue;
    ssize_t n = ::write(stdin_fd_, bytes.data() + done, bytes.size() - done);
    // Readiness is only a hint: the pipe may still refuse the bytes, and the round is then
    // repeated along with its stop and deadline tests.
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n < 0) {
      int err = errno;
      // Tells the guard that this write raised a SIGPIPE for it to take off.
      if (err == EPIPE) guard.raised();
      return std::unexpected(ProcessError{ProcessErrc::Write, err, {}});
    }
    if (n == 0) return std::unexpected(ProcessError{ProcessErrc::Write, 0, {}});
    // A pipe may accept only part: if 60 of 100 bytes go in, the next write starts at offset 60.
    done += static_cast<std::size_t>(n);
  }
  return WaitEnd::Done;
}

// Reads what is left in the output pipes after the child has ended. One still running gives EBUSY,
// so `supervise`, `wait` or a finished `try_wait` comes first.
std::expected<void, ProcessError> ChildProcess::collect(std::optional<SteadyTime> deadline) {
  if (!status_) {
    auto st = try_wait();
    if (!st) return std::unexpected(st.error());
    if (!*st) return std::unexpected(ProcessError{ProcessErrc::Collect, EBUSY, {}});
  }
  while (out_.fd >= 0 || err_.fd >= 0) {
    if (passed(deadline)) {
      // Text captured before the deadline stays in the object, but nothing more can be read.
      close_all();
      return std::unexpected(ProcessError{ProcessErrc::Collect, ETIMEDOUT, {}});
    }
    if (auto r = poll_round(remaining_ms(deadline, 100), false); !r) return std::unexpected(r.error());
  }
  return {};
}

// Each turn reports a cycle, looks for the child's end, then for a stop or the deadline, and
// drains output for one interval. The interval is therefore about how late an end or a stop may be
// noticed. On return, with a status or an error, the child has been waited for.
std::expected<SupervisionOutcome, ProcessError> supervise(ChildProcess& child, const SupervisionOptions& options) {
  auto cycle = [&] {
    if (options.on_cycle) options.on_cycle();
  };
  auto deadline_passed = [&] {
    // A clock given in the options replaces the steady clock for this test only; `pump` still
    // measures real time.
    return options.deadline && (options.clock ? options.clock() : Clock::now()) >= *options.deadline;
  };
  auto stop_child = [&](SupervisionOutcome outcome) {
    // Taken before the kill, so time spent waiting for the child's end does not count. A stopped
    // run can also report a passed deadline.
    outcome.deadline_passed = deadline_passed();
    child.kill();
    child.close_input();
    outcome.status = child.wait();
    cycle();
    return outcome;
  };
  for (;;) {
    cycle();
    auto st = child.try_wait();
    if (!st) {
      child.kill();
      child.close_input();
      child.wait();
      return std::unexpected(st.error());
    }
    if (*st) {
      cycle();
      // Output still in the pipes is not read here; that is left to `collect`.
      return SupervisionOutcome{WaitEnd::Done, **st, false};
    }
    // Asked before the deadline, so when both apply the outcome is `Stopped`.
    if (options.stop && options.stop()) return stop_child(SupervisionOutcome{WaitEnd::Stopped, {}, false});
    if (deadline_passed()) return stop_child(SupervisionOutcome{WaitEnd::DeadlineReached, {}, false});
    if (auto r = child.pump(options.interval); !r) {
      // Output past its limit (or unreadable): the child is stopped, the error returned.
      child.kill();
      child.close_input();
      child.wait();
      return std::unexpected(r.error());
    }
  }
}

}  // namespace platform
