// Supervision of external TreePacker runs on the platform process layer.
#include "nesting_service/external/process_control.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <system_error>

#include "platform/utf8.hpp"

namespace nesting_service::external {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

std::expected<void, std::string> supervise_treepacker_process(const ExternalRun& run,
                                                              const std::function<void()>& poll,
                                                              const std::function<bool()>& has_result) {
  const auto cancelled = [&] { return run.cancel != nullptr && run.cancel->load(std::memory_order_relaxed); };
  if (cancelled()) return std::unexpected(std::string(kStoppedBeforeResult));
  if (run.deadline && Clock::now() >= *run.deadline) return std::unexpected(std::string(kStoppedBeforeResult));

  auto child = run.executable != nullptr ? platform::ChildProcess::start(*run.executable, run.command)
                                         : platform::ChildProcess::start(run.command);
  if (!child) return std::unexpected(std::string(kStartFailedPrefix) + child.error().message());

  auto end = platform::supervise(*child, {.deadline = run.deadline,
                                          .stop = cancelled,
                                          .interval = kCertificatePollInterval,
                                          .on_cycle = poll});
  if (!end) return std::unexpected(std::string(kPollingFailedPrefix) + end.error().message());
  if (end->end == platform::WaitEnd::Done) {
    if (!end->status.success()) return std::unexpected(std::string(kSolverFailedPrefix) + end->status.text());
    if (!has_result()) return std::unexpected(std::string(kFinishedWithoutResult));
    return {};
  }
  if (end->deadline_passed && run.time_limit_reached != nullptr) *run.time_limit_reached = true;
  if (!has_result()) return std::unexpected(std::string(kStoppedBeforeResult));
  return {};
}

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
  out.flush();
  if (!out) return std::unexpected(std::error_code(errno ? errno : EIO, std::generic_category()).message());
  return {};
}

std::optional<std::string> read_certificate_text(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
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
  if (!platform::is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace nesting_service::external
