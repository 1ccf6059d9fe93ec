// Supervision of external TreePacker runs on the platform process layer.
#include "nesting_service/external/process_control.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <system_error>

#include "platform/utf8.hpp"

namespace nesting_service::external {

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Shared by all run directories of this process. Each attempt takes a fresh number, so two runs
// with the same prefix and stem still get different names. Relaxed order is enough, since nothing
// else is published through the counter.
std::atomic<std::uint64_t> g_run_directory_number{1};

// Making a run directory and removing another (which may take the emptied work directory with
// it) take turns.
std::mutex g_run_directories_mutex;

}  // namespace

// The returned run points at the executable and at the flag instead of owning them, so the caller
// must keep both alive until supervision ends. The stop is copied: changing the caller's stop
// afterwards does not move this run's deadline.
ExternalRun external_run(SupervisedCommand command, const platform::VerifiedExecutable& executable,
                         const platform::Stop& stop, bool& time_limit_reached) {
  ExternalRun run;
  run.command.program = std::move(command.program);
  run.command.args = std::move(command.args);
  if (command.working_dir) run.command.working_dir = std::move(*command.working_dir);
  run.command.stdin_stream = platform::ChildStream::null();
  run.command.stdout_stream = std::move(command.stdout_stream);
  run.command.stderr_stream = std::move(command.stderr_stream);
  run.executable = &executable;
  run.stop = stop;
  run.time_limit_reached = &time_limit_reached;
  return run;
}

// The text is remembered before take sees it, so each change is offered once, even if take refuses
// it. An unreadable file leaves last_text alone and is tried again at the next poll. With
// last_text still empty, an empty file counts as unchanged.
void poll_certificate(const fs::path& path, std::string& last_text, const std::function<void(const std::string&)>& take) {
  auto text = read_certificate_text(path);
  if (!text || *text == last_text) return;
  last_text = std::move(*text);
  take(last_text);
}

// Running out of names has no system reason of its own, so the system's text for an existing file
// stands in.
std::string RunDirectoryError::system_text() const {
  if (step == Step::no_unique_name) return std::error_code(EEXIST, std::generic_category()).message();
  return reason;
}

std::expected<RunDirectory, RunDirectoryError> RunDirectory::create(const fs::path& work_dir, std::string_view prefix,
                                                                    std::string_view stem, RunDirectoryEnd end) {
  using Step = RunDirectoryError::Step;
  // Held across making the work directory and the run directory in it. Otherwise another run's
  // destructor could remove the still empty work directory between the two steps.
  std::lock_guard lock(g_run_directories_mutex);
  std::error_code ec;
  fs::create_directories(work_dir, ec);
  if (ec) return std::unexpected(RunDirectoryError{Step::work_directory_creation, ec.message()});
  // Resolved after creation, because canonical needs an existing path. The removal later compares
  // the run directory's parent with this form.
  fs::path canonical_work = fs::canonical(work_dir, ec);
  if (ec) return std::unexpected(RunDirectoryError{Step::work_directory_resolution, ec.message()});
  const std::string head = std::string(prefix) + std::string(stem) + "-";
  for (int attempt = 0; attempt < kRunDirectoryAttempts; ++attempt) {
    fs::path path = canonical_work / (head + std::to_string(g_run_directory_number.fetch_add(1, std::memory_order_relaxed)));
    // An existing directory gives false without an error, any other existing entry gives
    // file_exists; both lead to the next number. With stem "42-1000" and number 7, the name is the
    // prefix followed by "42-1000-7".
    if (fs::create_directory(path, ec) && !ec) {
      return RunDirectory(std::move(canonical_work), std::move(path), std::string(prefix), end);
    }
    if (ec && ec != std::errc::file_exists) {
      return std::unexpected(RunDirectoryError{Step::run_directory_creation, ec.message()});
    }
    ec.clear();  // taken: the next number
  }
  return std::unexpected(RunDirectoryError{Step::no_unique_name, {}});
}

// The source's path is emptied explicitly, because the destructor takes an empty path to mean
// nothing is owned. Otherwise the moved-from object could delete the directory while the new owner
// still uses it.
RunDirectory::RunDirectory(RunDirectory&& other) noexcept
    : work_(std::move(other.work_)), path_(std::exchange(other.path_, {})), prefix_(std::move(other.prefix_)),
      end_(other.end_) {}

// The run directory has to go first, since the work directory can be removed only once it is
// empty. Errors end in ec and are dropped, so a failed removal leaves files behind but throws
// nothing from here.
RunDirectory::~RunDirectory() {
  if (path_.empty() || end_ == RunDirectoryEnd::keep) return;
  std::lock_guard lock(g_run_directories_mutex);
  remove_run_directory(path_, work_, prefix_);
  std::error_code ec;
  if (end_ == RunDirectoryEnd::remove_with_empty_work_dir) fs::remove(work_, ec);  // only when empty
}

void remove_run_directory(const fs::path& run_dir, const fs::path& canonical_work_dir, std::string_view prefix) {
  // Compared component by component, so "a/b/" and "a/b" name the same parent.
  if (!std::ranges::equal(run_dir.parent_path(), canonical_work_dir)) return;
  const std::string name = run_dir.filename().string();
  // A name equal to the bare prefix is refused as well; at least one more character must follow
  // it.
  if (name.size() <= prefix.size() || !name.starts_with(prefix)) return;
  std::error_code ec;
  // The status is that of the entry itself, not of a link's target, so a link that carries the
  // right name is left in place.
  const auto status = fs::symlink_status(run_dir, ec);
  if (ec || fs::is_symlink(status) || !fs::is_directory(status)) return;
  fs::remove_all(run_dir, ec);
}

// Returns success only when has_result holds. Results reach the caller through poll, which runs on
// the supervision cycles; this function never sees them.
std::expected<void, std::string> supervise_treepacker_process(const ExternalRun& run,
                                                              const std::function<void()>& poll,
                                                              const std::function<bool()>& has_result) {
  const platform::Stop& stop = run.stop;
  if (stop.requested()) return std::unexpected(std::string(kStoppedBeforeResult));

  auto child = run.executable != nullptr ? platform::ChildProcess::start(*run.executable, run.command)
                                         : platform::ChildProcess::start(run.command);
  if (!child) return std::unexpected(std::string(kStartFailedPrefix) + child.error().message());

  // The process layer reads the cancel through its stop test, the deadline on the stop's clock.
  auto end = platform::supervise(*child, {.deadline = stop.deadline,
                                          .stop = [&stop] { return stop.cancelled(); },
                                          .interval = kCertificatePollInterval,
                                          .on_cycle = poll,
                                          .clock = stop.clock});
  if (!end) return std::unexpected(std::string(kPollingFailedPrefix) + end.error().message());
  if (end->end == platform::WaitEnd::Done) {
    // A failed exit is an error even if poll has already kept a result. Only a run that was
    // stopped from outside may succeed without a clean exit.
    if (!end->status.success()) return std::unexpected(std::string(kSolverFailedPrefix) + end->status.text());
    if (!has_result()) return std::unexpected(std::string(kFinishedWithoutResult));
    return {};
  }
  // Set for a passed deadline but not for a cancel, so the record can tell the two apart. It is
  // set before the result test, so the caller sees it even when the run ends in an error.
  if (end->deadline_passed && run.time_limit_reached != nullptr) *run.time_limit_reached = true;
  if (!has_result()) return std::unexpected(std::string(kStoppedBeforeResult));
  return {};
}

// Appends to args and leaves what is there. For standard, the queue is 256 and the iterations 16;
// with maximal_spaces the two extra queues are 256 / 8 = 32 and 256. The starting values equal
// quick and serve for a value outside the enumerators.
void treepacker_tuning_flags(std::vector<std::string>& args, nesting_core::SolveProfile profile, bool maximal_spaces) {
  std::uint64_t queue = 64, iterations = 4;
  switch (profile) {
    case nesting_core::SolveProfile::quick: queue = 64; iterations = 4; break;
    case nesting_core::SolveProfile::standard: queue = 256; iterations = 16; break;
    case nesting_core::SolveProfile::strong: queue = 1024; iterations = 32; break;
  }
  args.insert(args.end(), {"--optimization-mode", "not-anytime", "--not-anytime-tree-search-queue-size",
                           std::to_string(queue),
                           "--not-anytime-sequential-single-knapsack-subproblem-tree-search-queue-size",
                           std::to_string(queue), "--not-anytime-sequential-value-correction-number-of-iterations",
                           std::to_string(iterations)});
  if (maximal_spaces) {
    args.insert(args.end(), {"--not-anytime-tree-search-maximal-spaces-queue-size", std::to_string(queue / 8),
                             "--not-anytime-sequential-single-knapsack-subproblem-tree-search-maximal-spaces-queue-size",
                             std::to_string(queue)});
  }
}

std::expected<void, std::string> write_text_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected(std::error_code(errno, std::generic_category()).message());
  out << text;
  // Flushed before the test, so that a failed write shows up here; the stream's destructor would
  // drop the error.
  out.flush();
  // A stream can fail without setting errno. EIO then stands in, as error 0 would read as success.
  if (!out) return std::unexpected(std::error_code(errno ? errno : EIO, std::generic_category()).message());
  return {};
}

std::optional<std::string> read_certificate_text(const std::filesystem::path& path) {
  // A link as the last path component makes the open fail, and O_NONBLOCK keeps a pipe under this
  // name from blocking the poll. O_CLOEXEC keeps the descriptor out of programs started meanwhile.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // Asks the open descriptor and not the path, so the checks apply to the very file that is read
  // below, even if the name is replaced in between.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) > kMaxCertificateBytes) {
    ::close(fd);
    return std::nullopt;
  }
  std::string text;
  text.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // A file that grows while it is read is taken no further than the cap.
    if (text.size() > kMaxCertificateBytes) {
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  // A text cut in the middle of a multi-byte character fails here. It counts as not yet readable,
  // so the next poll looks again.
  if (!platform::is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace nesting_service::external
