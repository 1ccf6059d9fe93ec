// Child processes for real: pipes drained while the child runs, bounded writes, deadlines, stop
// tests, helpers killed with their group, and no child left behind by any test.
#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/child_processes.hpp"
#include "platform/testing/sanitizer.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::ChildProcess;
using platform::ChildStream;
using platform::ProcessCommand;
using platform::ProcessErrc;
using platform::WaitEnd;

namespace {

using Clock = std::chrono::steady_clock;

class ProcessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { platform::testing::adopt_orphans(); }

  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("process-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    auto left = platform::testing::leftover_children();
    EXPECT_TRUE(left.empty()) << left.size() << " child process(es) outlived the test, first pid "
                              << (left.empty() ? 0 : left.front().pid);
    fs::remove_all(dir_);
  }

  static ProcessCommand fake(std::vector<std::string> steps) {
    ProcessCommand c;
    c.program = BRIVANE_FAKE_CHILD;
    c.args = std::move(steps);
    c.stdout_stream = ChildStream::pipe();
    c.stderr_stream = ChildStream::pipe();
    return c;
  }

  static std::string read_file(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // Runs to the end with a generous deadline and collects the output.
  static platform::SupervisionOutcome run(ChildProcess& child) {
    auto end = platform::supervise(child, {.deadline = Clock::now() + 10s});
    EXPECT_TRUE(end.has_value()) << end.error().message();
    EXPECT_TRUE(child.collect(Clock::now() + 5s).has_value());
    return end.value_or(platform::SupervisionOutcome{});
  }

  fs::path dir_;
};

TEST_F(ProcessTest, CapturesBothStreamsAndTheExitStatus) {
  struct Row {
    const char* name;
    std::vector<std::string> steps;
    std::string out, err, status;
  };
  const Row rows[] = {
      {"success", {"out:hello", "err:note"}, "hello", "note", "exit code: 0"},
      {"exit code", {"out:partial", "err:broke\n", "exit:3"}, "partial", "broke\n", "exit code: 3"},
      {"signal", {"signal:9"}, "", "", "signal: 9"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto child = ChildProcess::start(fake(row.steps));
    ASSERT_TRUE(child.has_value()) << child.error().message();
    auto end = run(*child);
    EXPECT_EQ(end.end, WaitEnd::Done);
    EXPECT_EQ(end.status.text(), row.status);
    EXPECT_EQ(end.status.success(), row.status == "exit code: 0");
    EXPECT_EQ(child->stdout_text(), row.out);
    EXPECT_EQ(child->stderr_text(), row.err);
  }
}

TEST_F(ProcessTest, OutputLargerThanAPipeIsDrainedWhileTheChildRuns) {
  // Far more than a pipe holds, on both streams: a reader that waited for the end would hang.
  auto child = ChildProcess::start(fake({"outbytes:3000000", "errbytes:2000000"}));
  ASSERT_TRUE(child.has_value());
  const auto started = Clock::now();
  auto end = run(*child);
  EXPECT_EQ(end.end, WaitEnd::Done);
  EXPECT_TRUE(end.status.success());
  EXPECT_LT(Clock::now() - started, 5s);
  EXPECT_EQ(child->stdout_text().size(), 3000000u);
  EXPECT_EQ(child->stderr_text().size(), 2000000u);
}

TEST_F(ProcessTest, InputIsWrittenWhileTheEchoIsRead) {
  // The child echoes as it reads, so the write only finishes if output is drained meanwhile.
  std::string input;
  for (int i = 0; input.size() < 4u * 1024u * 1024u; ++i) input += std::to_string(i) + ",";
  auto cmd = fake({"cat"});
  cmd.stdin_stream = ChildStream::pipe();
  auto child = ChildProcess::start(cmd);
  ASSERT_TRUE(child.has_value());
  auto written = child->write_input(input, {.deadline = Clock::now() + 10s});
  ASSERT_TRUE(written.has_value()) << written.error().message();
  EXPECT_EQ(*written, WaitEnd::Done);
  child->close_input();
  run(*child);
  EXPECT_EQ(child->stdout_text(), input);
}

TEST_F(ProcessTest, AWriteToAChildThatNeverReadsEndsAtTheDeadline) {
  auto cmd = fake({"sleep:20000"});
  cmd.stdin_stream = ChildStream::pipe();
  auto child = ChildProcess::start(cmd);
  ASSERT_TRUE(child.has_value());
  const auto started = Clock::now();
  auto written = child->write_input(std::string(2u * 1024u * 1024u, 'r'), {.deadline = started + 300ms});
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(*written, WaitEnd::DeadlineReached);
  EXPECT_LT(Clock::now() - started, 2s);
  // The same wait also gives way to the stop test.
  std::atomic<bool> stop{true};
  auto stopped = child->write_input(std::string(1024u * 1024u, 'r'), {.stop = [&] { return stop.load(); }});
  ASSERT_TRUE(stopped.has_value());
  EXPECT_EQ(*stopped, WaitEnd::Stopped);
  // Destroying the handle kills and reaps the child (the fixture checks the process table).
}

TEST_F(ProcessTest, AWriteToAChildThatHasGoneFailsWithoutEndingThisProcess) {
  auto cmd = fake({"exit:0"});
  cmd.stdin_stream = ChildStream::pipe();
  auto child = ChildProcess::start(cmd);
  ASSERT_TRUE(child.has_value());
  while (true) {
    auto st = child->try_wait();
    ASSERT_TRUE(st.has_value());
    if (*st) break;
    std::this_thread::sleep_for(5ms);
  }
  auto written = child->write_input(std::string(1024u * 1024u, 'r'), {.deadline = Clock::now() + 5s});
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, ProcessErrc::Write);
  EXPECT_EQ(written.error().code, EPIPE);
  EXPECT_EQ(written.error().message(), std::strerror(EPIPE));
  // SIGPIPE was not left pending on this thread either.
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

// Supervision stops a child at the look where its stop test fires, or at the look where its
// deadline has passed. Both are counted from the first look that finds the child's output: the
// stop test fires at its third such look, and the clock, still before that output, runs a second
// on for each reading after it, the deadline three seconds on. The child would end by itself only
// after 20 s, with "Done", so no wait here decides the outcome.
TEST_F(ProcessTest, SupervisionStopsAtTheStopTestAndAtTheDeadline) {
  struct Row {
    const char* name;
    bool use_stop;
    WaitEnd end;
    bool deadline_passed;
  };
  const Row rows[] = {
      {"stop test", true, WaitEnd::Stopped, false},
      {"deadline", false, WaitEnd::DeadlineReached, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto child = ChildProcess::start(fake({"out:started", "sleep:20000"}));
    ASSERT_TRUE(child.has_value());
    const platform::SteadyTime epoch{};
    int looks = 0;     // stop tests, once the output is there
    int readings = 0;  // clock readings, once the output is there
    int cycles = 0;
    int cycles_after_end = 0;
    bool ended = false;
    const auto started = [&] { return child->stdout_text() == "started"; };
    platform::SupervisionOptions opts;
    opts.clock = [&] { return started() ? epoch + std::chrono::seconds(++readings) : epoch; };
    if (row.use_stop) {
      opts.deadline = epoch + 24h;
      opts.stop = [&] { return started() && ++looks == 3; };
    } else {
      opts.deadline = epoch + 3s;
    }
    opts.on_cycle = [&] {
      ++cycles;
      if (ended) ++cycles_after_end;
    };
    auto end = platform::supervise(*child, opts);
    ended = true;
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->end, row.end);
    EXPECT_EQ(end->deadline_passed, row.deadline_passed);
    EXPECT_TRUE(end->status.signalled);
    if (row.use_stop) {
      EXPECT_EQ(looks, 3);  // stopped at the look that fired, asked no more
    } else {
      EXPECT_EQ(readings, 4);  // the third look past the deadline, one more reading for the outcome
    }
    EXPECT_GE(cycles, 4);  // polled while it ran, and once more after it was stopped
    EXPECT_EQ(child->status()->text(), "signal: 9");
    EXPECT_EQ(child->stdout_text(), "started");
  }
}

// A deadline read on a given clock passes at the look that clock says, not by the machine's time:
// each reading here is one second later than the one before, the deadline three seconds on.
TEST_F(ProcessTest, SupervisionReadsTheDeadlineOnTheGivenClock) {
  auto child = ChildProcess::start(fake({"out:started", "sleep:20000"}));
  ASSERT_TRUE(child.has_value());
  const platform::SteadyTime epoch{};
  int readings = 0;
  int cycles = 0;
  platform::SupervisionOptions opts;
  opts.deadline = epoch + 3s;
  opts.clock = [&] { return epoch + std::chrono::seconds(++readings); };
  opts.on_cycle = [&] { ++cycles; };
  auto end = platform::supervise(*child, opts);
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->end, WaitEnd::DeadlineReached);
  EXPECT_TRUE(end->deadline_passed);
  EXPECT_TRUE(end->status.signalled);
  // Three looks, the third past the deadline, and one more reading for the outcome; a cycle
  // before each look and one after the stop.
  EXPECT_EQ(readings, 4);
  EXPECT_EQ(cycles, 4);
}

TEST_F(ProcessTest, HelpersOfAChildEndWithIt) {
  // Stopped: the helper (which keeps the pipes open) is killed with the child's group.
  {
    auto child = ChildProcess::start(fake({"helper:30000", "sleep:30000"}));
    ASSERT_TRUE(child.has_value());
    auto end = platform::supervise(*child, {.deadline = Clock::now() + 200ms});
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->end, WaitEnd::DeadlineReached);
  }
  // Ended by itself with a helper still running: collecting does not wait for the helper.
  {
    auto child = ChildProcess::start(fake({"helper:30000", "out:done"}));
    ASSERT_TRUE(child.has_value());
    const auto started = Clock::now();
    auto end = run(*child);
    EXPECT_EQ(end.end, WaitEnd::Done);
    EXPECT_EQ(child->stdout_text(), "done");
    EXPECT_LT(Clock::now() - started, 3s);
  }
}

// Whether `pid` still runs (a zombie counts as ended).
bool running(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Waits up to `limit` for `pid` to end.
bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  while (running(pid)) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The number after `prefix` in `text` ("escaped 123"), or 0.
pid_t number_after(const std::string& text, const std::string& prefix) {
  const auto at = text.find(prefix);
  return at == std::string::npos ? 0 : static_cast<pid_t>(std::atol(text.c_str() + at + prefix.size()));
}

TEST_F(ProcessTest, ADescendantInASessionOfItsOwnEndsWithTheChild) {
  struct Row {
    const char* name;
    std::vector<std::string> steps;
    WaitEnd end;
  };
  const Row rows[] = {
      {"stopped at the deadline", {"escape:30000", "sleep:30000"}, WaitEnd::DeadlineReached},
      {"ended by itself", {"escape:30000", "out:done"}, WaitEnd::Done},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto child = ChildProcess::start(fake(row.steps));
    ASSERT_TRUE(child.has_value());
    auto end = platform::supervise(*child, {.deadline = Clock::now() + 1s});
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->end, row.end);
    ASSERT_TRUE(child->collect(Clock::now() + 5s).has_value());
    const pid_t escaped = number_after(child->stderr_text(), "escaped ");
    ASSERT_GT(escaped, 0) << child->stderr_text();
    // Already gone when the supervision returns: nothing to wait for.
    EXPECT_FALSE(running(escaped)) << "the escaped descendant " << escaped << " outlived its supervision";
    if (running(escaped)) ::kill(escaped, SIGKILL);
  }
}

TEST_F(ProcessTest, ChildrenAndTheirDescendantsEndWhenTheStartingProcessIsKilled) {
  if (platform::testing::kUnderThreadSanitizer) GTEST_SKIP() << "fork of a threaded process under ThreadSanitizer";
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const pid_t starter = ::fork();
  ASSERT_GE(starter, 0);
  if (starter == 0) {
    ::close(fds[0]);
    auto cmd = fake({"pid", "escape:30000", "sleep:30000"});
    auto child = ChildProcess::start(cmd);
    if (!child) std::_Exit(2);
    for (int i = 0; i < 500 && child->stderr_text().find('\n') == std::string::npos; ++i) {
      (void)child->pump(10ms);
    }
    const std::string report = child->stdout_text() + child->stderr_text() + "keeper " +
                               std::to_string(child->pid()) + "\n";
    (void)!::write(fds[1], report.data(), report.size());
    ::close(fds[1]);
    for (;;) ::pause();
  }
  ::close(fds[1]);
  std::string report;
  char buf[256];
  while (report.find("keeper ") == std::string::npos || report.back() != '\n') {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    report.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  ::kill(starter, SIGKILL);
  int status = 0;
  ::waitpid(starter, &status, 0);
  const pid_t program = number_after(report, "pid ");
  const pid_t escaped = number_after(report, "escaped ");
  const pid_t keeper = number_after(report, "keeper ");
  ASSERT_GT(program, 0) << report;
  ASSERT_GT(escaped, 0) << report;
  for (pid_t pid : {program, escaped, keeper}) {
    SCOPED_TRACE(pid);
    EXPECT_TRUE(ends_within(pid, 5s)) << "a process outlived the process that started it";
    if (running(pid)) ::kill(pid, SIGKILL);
  }
  // This process adopted the orphaned keeper: reap it.
  if (keeper > 0) ::waitpid(keeper, &status, 0);
}

TEST_F(ProcessTest, StoppingAllChildrenEndsEveryRunningOne) {
  std::vector<ChildProcess> children;
  for (int i = 0; i < 3; ++i) {
    auto child = ChildProcess::start(fake({"escape:30000", "sleep:30000"}));
    ASSERT_TRUE(child.has_value());
    children.push_back(std::move(*child));
  }
  EXPECT_EQ(platform::stop_all_children(5s), 0u);
  for (auto& child : children) {
    auto st = child.try_wait();
    ASSERT_TRUE(st.has_value());
    ASSERT_TRUE(st->has_value()) << "a child still ran after all were stopped";
    EXPECT_EQ((*st)->text(), "signal: 9");
    ASSERT_TRUE(child.collect(Clock::now() + 5s).has_value());
    const pid_t escaped = number_after(child.stderr_text(), "escaped ");
    EXPECT_TRUE(escaped == 0 || !running(escaped));
  }
}

TEST_F(ProcessTest, DestroyingAHandleKillsAndReapsTheChild) {
  const auto started = Clock::now();
  {
    auto child = ChildProcess::start(fake({"sleep:30000"}));
    ASSERT_TRUE(child.has_value());
    ChildProcess moved = std::move(*child);
    EXPECT_GT(moved.pid(), 0);
  }
  EXPECT_TRUE(platform::testing::leftover_children(0ms).empty());
  EXPECT_LT(Clock::now() - started, 2s);
}

// While a started program runs, this process's memory stays its own: writing pages it had
// written before the start takes no fault, where a keeper that copied the process would leave
// every page to be copied at its next write. Counted on this thread alone.
TEST_F(ProcessTest, AStartedProgramLeavesThisProcesssMemoryUncopied) {
  constexpr std::size_t kPages = 4096;
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  void* mapped = ::mmap(nullptr, kPages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  (void)::madvise(mapped, kPages * page, MADV_NOHUGEPAGE);  // one fault per page, whatever the system's setting
  auto* bytes = static_cast<volatile char*>(mapped);
  for (std::size_t i = 0; i < kPages; ++i) bytes[i * page] = 1;
  const auto faults = [] {
    rusage use{};
    ::getrusage(RUSAGE_THREAD, &use);
    return use.ru_minflt + use.ru_majflt;
  };
  {
    auto child = ChildProcess::start(fake({"sleep:30000"}));
    ASSERT_TRUE(child.has_value());
    const long before = faults();
    for (std::size_t i = 0; i < kPages; ++i) bytes[i * page] = 2;
    const long taken = faults() - before;
    EXPECT_LT(taken, static_cast<long>(kPages / 8)) << taken << " faults writing " << kPages << " pages";
  }
  ::munmap(mapped, kPages * page);
}

TEST_F(ProcessTest, WorkingDirectoryEnvironmentAndFiles) {
  platform::testing::adopt_orphans();
  auto work = dir_ / "work";
  fs::create_directories(work);
  ::setenv("BRIVANE_PROCESS_TEST_INHERITED", "parent", 1);
  ::setenv("BRIVANE_PROCESS_TEST_REPLACED", "parent", 1);
  auto cmd = fake({"cwd", "env:BRIVANE_PROCESS_TEST_INHERITED", "env:BRIVANE_PROCESS_TEST_REPLACED",
                   "env:BRIVANE_PROCESS_TEST_ADDED", "err:to the log"});
  cmd.working_dir = work;
  cmd.extra_env = {{"BRIVANE_PROCESS_TEST_REPLACED", "child"}, {"BRIVANE_PROCESS_TEST_ADDED", "x=y"}};
  cmd.stdout_stream = ChildStream::file(dir_ / "out.txt");
  cmd.stderr_stream = ChildStream::file(dir_ / "err.log", true);
  std::ofstream(dir_ / "err.log") << "earlier\n";
  auto child = ChildProcess::start(cmd);
  ::unsetenv("BRIVANE_PROCESS_TEST_INHERITED");
  ::unsetenv("BRIVANE_PROCESS_TEST_REPLACED");
  ASSERT_TRUE(child.has_value()) << child.error().message();
  run(*child);
  EXPECT_EQ(read_file(dir_ / "out.txt"), fs::canonical(work).string() + "\nparent\nchild\nx=y\n");
  EXPECT_EQ(read_file(dir_ / "err.log"), "earlier\nto the log");
  EXPECT_TRUE(child->stdout_text().empty());
}

TEST_F(ProcessTest, InputFromAFileAndFromTheNullDevice) {
  std::ofstream(dir_ / "in.txt") << "file input";
  auto cmd = fake({"read", "echo"});
  cmd.stdin_stream = ChildStream::file(dir_ / "in.txt");
  auto child = ChildProcess::start(cmd);
  ASSERT_TRUE(child.has_value());
  EXPECT_FALSE(child->has_input());
  run(*child);
  EXPECT_EQ(child->stdout_text(), "file input");

  auto null_cmd = fake({"read", "echo", "out:end"});
  auto null_child = ChildProcess::start(null_cmd);  // standard input: the null device
  ASSERT_TRUE(null_child.has_value());
  run(*null_child);
  EXPECT_EQ(null_child->stdout_text(), "end");
}

TEST_F(ProcessTest, OutputPastItsLimit) {
  // Kept: the first bytes, the rest read and dropped, the child runs to its end.
  {
    auto cmd = fake({"outbytes:500000", "out:tail"});
    cmd.stdout_limit = 1000;
    auto child = ChildProcess::start(cmd);
    ASSERT_TRUE(child.has_value());
    auto end = run(*child);
    EXPECT_TRUE(end.status.success());
    EXPECT_EQ(child->stdout_text(), std::string(1000, 'x'));
    EXPECT_TRUE(child->stdout_truncated());
  }
  // Refused: the wait ends with the limit error and the child is killed.
  {
    auto cmd = fake({"outbytes:500000", "sleep:20000"});
    cmd.stdout_limit = 1000;
    cmd.stdout_limit_fails = true;
    auto child = ChildProcess::start(cmd);
    ASSERT_TRUE(child.has_value());
    const auto started = Clock::now();
    auto end = platform::supervise(*child, {.deadline = started + 20s});
    ASSERT_FALSE(end.has_value());
    EXPECT_EQ(end.error().kind, ProcessErrc::OutputLimit);
    EXPECT_EQ(end.error().message(), "standard output exceeded its limit of captured bytes");
    EXPECT_TRUE(child->status().has_value());
    EXPECT_LT(Clock::now() - started, 3s);
  }
}

TEST_F(ProcessTest, StartFailuresCarryTheSystemError) {
  struct Row {
    const char* name;
    ProcessCommand cmd;
    ProcessErrc kind;
    int code;
  };
  ProcessCommand missing = fake({});
  missing.program = dir_ / "no-such-program";
  ProcessCommand bad_dir = fake({});
  bad_dir.working_dir = dir_ / "no-such-dir";
  ProcessCommand bad_file = fake({});
  bad_file.stdout_stream = ChildStream::file(dir_ / "no-such-dir" / "out.txt");
  ProcessCommand not_exec = fake({});
  std::ofstream(dir_ / "plain") << "data\n";
  not_exec.program = dir_ / "plain";
  const Row rows[] = {
      {"missing program", missing, ProcessErrc::Start, ENOENT},
      {"missing working directory", bad_dir, ProcessErrc::Start, ENOENT},
      {"redirection into a missing directory", bad_file, ProcessErrc::Redirect, ENOENT},
      {"not executable", not_exec, ProcessErrc::Start, EACCES},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto child = ChildProcess::start(row.cmd);
    ASSERT_FALSE(child.has_value());
    EXPECT_EQ(child.error().kind, row.kind);
    EXPECT_EQ(child.error().code, row.code);
    EXPECT_NE(child.error().message().find(std::strerror(row.code)), std::string::npos);
  }
}

TEST_F(ProcessTest, ExitStatusTexts) {
  EXPECT_EQ((platform::ExitStatus{false, 0}).text(), "exit code: 0");
  EXPECT_EQ((platform::ExitStatus{false, 2}).text(), "exit code: 2");
  EXPECT_EQ((platform::ExitStatus{false, -1073741819}).text(), "exit code: 0xc0000005");
  EXPECT_EQ((platform::ExitStatus{true, 15}).text(), "signal: 15");
}

}  // namespace
