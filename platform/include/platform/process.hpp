// File: platform/process.hpp
// Child processes: started with posix_spawn from an argv array (never through a shell), their
// standard streams sent to pipes, files or the null device, pipes drained while the child runs,
// a bounded input write, a deadline and a stop test polled while waiting, and kill and reap on
// every path.
//
// No descendant of a started program outlives it: when the program ends or is stopped, every
// process it started (a shell running `sleep`, a helper in a session of its own) is killed too,
// and all of them end when this process ends, even after kill -9.
//
//   platform::ProcessCommand cmd{.program = "/usr/bin/tool", .args = {"--flag"}};
//   cmd.stdin_stream = platform::ChildStream::pipe();
//   cmd.stdout_stream = platform::ChildStream::pipe();
//   auto child = platform::ChildProcess::start(cmd);
//   if (!child) return child.error().message();
//   child->write_input(request, {.deadline = limit});
//   child->close_input();
//   auto end = platform::supervise(*child, {.deadline = limit, .stop = [&] { return cancelled; }});
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

class VerifiedExecutable;

using SteadyTime = std::chrono::steady_clock::time_point;

// platform::ProcessErrc: the step of a child's life that failed.
enum class ProcessErrc {
  Start,         // the child could not be created or could not run the program
  Redirect,      // a file or the null device for a standard stream could not be opened
  Write,         // writing the child's standard input failed
  Poll,          // asking whether the child has ended failed
  Collect,       // reading the child's output failed
  OutputLimit,   // the child wrote more to a captured stream than the stream keeps
};

// platform::ProcessError
// `code` is the errno value where there is one; message() is the system's own text for it.
struct ProcessError {
  ProcessErrc kind = ProcessErrc::Start;
  int code = 0;
  std::string detail;  // the file of a failed redirection, the stream of an exceeded limit
  [[nodiscard]] std::string message() const;
};

// platform::ChildStream: where one standard stream of the child goes.
struct ChildStream {
  enum class Kind {
    Inherit,  // the parent's own stream
    Null,     // the null device
    Pipe,     // a pipe: fed by write_input() for input, captured for output
    File,     // a file: read for input; created or truncated (or appended to) for output
  };
  Kind kind = Kind::Null;
  std::filesystem::path path;
  bool append = false;

  static ChildStream inherit() { return {Kind::Inherit, {}, false}; }
  static ChildStream null() { return {Kind::Null, {}, false}; }
  static ChildStream pipe() { return {Kind::Pipe, {}, false}; }
  static ChildStream file(std::filesystem::path p, bool append = false) {
    return {Kind::File, std::move(p), append};
  }
};

// A captured stream keeps at most this many bytes unless the command says otherwise.
inline constexpr std::size_t kDefaultOutputLimit = 16u * 1024u * 1024u;

// platform::ProcessCommand: everything a child is started from.
struct ProcessCommand {
  // Run as given, never looked up in PATH; a relative path is taken relative to the caller's
  // working directory (not the child's).
  std::filesystem::path program;
  std::vector<std::string> args;  // argv[1..]; argv[0] is the program path
  std::optional<std::filesystem::path> working_dir;
  // Set in the child on top of the parent's environment (a name here replaces the parent's).
  std::vector<std::pair<std::string, std::string>> extra_env;
  ChildStream stdin_stream = ChildStream::null();
  ChildStream stdout_stream = ChildStream::null();
  ChildStream stderr_stream = ChildStream::null();
  // Bytes kept of each captured (piped) output stream.
  std::size_t stdout_limit = kDefaultOutputLimit;
  std::size_t stderr_limit = kDefaultOutputLimit;
  // A captured stream past its limit: true ends the wait with OutputLimit (the child is then
  // killed), false keeps the first bytes and discards the rest while the child goes on.
  bool stdout_limit_fails = false;
  bool stderr_limit_fails = false;
};

// platform::ExitStatus: how an ended child ended.
struct ExitStatus {
  bool signalled = false;
  int code = 0;    // the exit code, or the signal number when signalled
  [[nodiscard]] bool success() const { return !signalled && code == 0; }
  // "exit code: 3"; a code whose top bit is set as "exit code: 0x..." in lower-case hex;
  // "signal: 9" for a child ended by a signal.
  [[nodiscard]] std::string text() const;
};

// platform::WaitLimits: when a wait gives up. An absent deadline or stop test never fires.
struct WaitLimits {
  std::optional<SteadyTime> deadline;
  std::function<bool()> stop;
};

// How a bounded operation ended.
enum class WaitEnd {
  Done,             // the operation completed (all input written, the child ended)
  DeadlineReached,  // the deadline passed first
  Stopped,          // the stop test fired first
};

// platform::ChildProcess
// A started child. Move-only; destroying it while the child runs kills it (and every descendant)
// and reaps it, so no path leaves a child behind.
class ChildProcess {
 public:
  [[nodiscard]] static std::expected<ChildProcess, ProcessError> start(const ProcessCommand& command);
  // Starts the sealed copy held by `executable` (what was hashed is what runs); the command's
  // `program` is ignored and argv[0] is the executable's path.
  [[nodiscard]] static std::expected<ChildProcess, ProcessError> start(
      const VerifiedExecutable& executable, const ProcessCommand& command);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] bool has_input() const { return stdin_fd_ >= 0; }

  // Writes all of `bytes` to the child's input pipe, draining its output pipes meanwhile, until
  // written, the deadline passes or the stop test fires. A pipe that accepts no bytes, a child
  // that closed its input or a missing input pipe is a Write error.
  [[nodiscard]] std::expected<WaitEnd, ProcessError> write_input(std::string_view bytes,
                                                                 const WaitLimits& limits = {});
  void close_input();

  // Non-blocking: the child's status once it has ended (it is reaped then), else nothing.
  [[nodiscard]] std::expected<std::optional<ExitStatus>, ProcessError> try_wait();
  // Waits up to `timeout`, reading whatever the output pipes deliver meanwhile.
  [[nodiscard]] std::expected<void, ProcessError> pump(std::chrono::milliseconds timeout);
  // Kills the child and every descendant it has; a child that has ended already is left as it is.
  void kill();
  // Blocks until the child has ended and is reaped; kills nothing.
  ExitStatus wait();
  // After the end: reads the output pipes to their ends. A child has ended only once every
  // descendant is gone, so no helper left behind keeps a pipe open; waits at most until
  // `deadline`.
  [[nodiscard]] std::expected<void, ProcessError> collect(std::optional<SteadyTime> deadline = {});

  [[nodiscard]] std::optional<ExitStatus> status() const { return status_; }
  [[nodiscard]] const std::string& stdout_text() const { return out_.text; }
  [[nodiscard]] const std::string& stderr_text() const { return err_.text; }
  [[nodiscard]] bool stdout_truncated() const { return out_.truncated; }
  [[nodiscard]] bool stderr_truncated() const { return err_.truncated; }

 private:
  struct Capture {
    int fd = -1;
    std::size_t limit = 0;
    std::string text;
    bool truncated = false;
    bool limit_fails = false;
  };

  ChildProcess() = default;
  static std::expected<ChildProcess, ProcessError> start_impl(const VerifiedExecutable* executable,
                                                              const ProcessCommand& command);
  // One poll round over the open pipes (and the input pipe when `want_input`); reads what is
  // ready. Returns whether the input pipe is writable.
  std::expected<bool, ProcessError> poll_round(int timeout_ms, bool want_input);
  std::expected<void, ProcessError> read_ready(Capture& capture);
  void close_all();
  void release();

  pid_t pid_ = -1;
  bool reaped_ = false;
  std::optional<ExitStatus> status_;
  int stdin_fd_ = -1;
  Capture out_;
  Capture err_;
};

// platform::SupervisionOptions: the polled loop that watches a running child.
struct SupervisionOptions {
  std::optional<SteadyTime> deadline;
  std::function<bool()> stop;
  // The wait between two checks; output pipes are drained during it.
  std::chrono::milliseconds interval{20};
  // Called at the start of every cycle, and once more after the child has ended (exited or
  // stopped): the place to read a file the child rewrites while it runs.
  std::function<void()> on_cycle;
  // The clock the deadline is read on; none: std::chrono::steady_clock (tests give their own).
  std::function<SteadyTime()> clock;
};

// platform::SupervisionOutcome
struct SupervisionOutcome {
  WaitEnd end = WaitEnd::Done;  // Done: the child exited by itself
  ExitStatus status;
  // The deadline had passed when the child was stopped (also when the stop test fired after it).
  bool deadline_passed = false;
};

// Stops every child still running (every descendant of each goes with it) and waits up to
// `limit` for them to end; the number still running then. For the end of the process, on a
// termination signal.
std::size_t stop_all_children(std::chrono::milliseconds limit);

// Cycle: on_cycle, ask whether the child ended; if not, stop it when the stop test fires or the
// deadline has passed, else wait one interval and go again. A stopped child is killed and reaped
// before the last on_cycle. A failed poll kills and reaps the child and returns the Poll error.
[[nodiscard]] std::expected<SupervisionOutcome, ProcessError> supervise(ChildProcess& child,
                                                                        const SupervisionOptions& options);

}  // namespace platform
