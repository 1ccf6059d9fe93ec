// Open-hash-fexecve on one descriptor, so a verified file cannot be swapped before it runs.
#include "platform/verified_exec.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/sha256.hpp"

extern char** environ;

namespace platform {

std::string VerifiedExecError::message() const {
  switch (kind) {
    case VerifiedExecErrc::Open:
      return "cannot open " + path.string() + ": " + std::strerror(code);
    case VerifiedExecErrc::NotRegularFile:
      return path.string() + " is not a regular file";
    case VerifiedExecErrc::Read:
      return "cannot read " + path.string() + ": " + std::strerror(code);
    case VerifiedExecErrc::DigestMismatch:
      return path.string() + " does not match its expected SHA-256";
    case VerifiedExecErrc::Spawn:
      return "cannot start " + path.string() + ": " + std::strerror(code);
  }
  return {};
}

std::expected<VerifiedExecutable, VerifiedExecError> VerifiedExecutable::open(
    const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO must not hang; it is refused below as not a regular file.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    int err = errno;
    if (err == ELOOP) return std::unexpected(VerifiedExecError{VerifiedExecErrc::NotRegularFile, path, err});
    return std::unexpected(VerifiedExecError{VerifiedExecErrc::Open, path, err});
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(VerifiedExecError{VerifiedExecErrc::Read, path, err});
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(VerifiedExecError{VerifiedExecErrc::NotRegularFile, path, 0});
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  auto digest = sha256_hex_of_fd(fd);
  if (!digest) {
    ::close(fd);
    return std::unexpected(VerifiedExecError{VerifiedExecErrc::Read, path, digest.error().code});
  }
  return VerifiedExecutable(path, fd, std::move(*digest));
}

VerifiedExecutable::VerifiedExecutable(VerifiedExecutable&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), sha256_(std::move(other.sha256_)) {
  other.fd_ = -1;
}

VerifiedExecutable& VerifiedExecutable::operator=(VerifiedExecutable&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    sha256_ = std::move(other.sha256_);
    other.fd_ = -1;
  }
  return *this;
}

VerifiedExecutable::~VerifiedExecutable() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<pid_t, VerifiedExecError> VerifiedExecutable::spawn(std::span<const std::string> args,
                                                                 const SpawnOptions& options) const {
  // Everything the child touches is prepared before fork: after it only async-signal-safe calls.
  std::string argv0 = path_.string();
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(argv0.data());
  std::vector<std::string> owned(args.begin(), args.end());
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string cwd = options.working_dir ? options.working_dir->string() : std::string();
  const bool change_dir = options.working_dir.has_value();

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    return std::unexpected(VerifiedExecError{VerifiedExecErrc::Spawn, path_, errno});
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return std::unexpected(VerifiedExecError{VerifiedExecErrc::Spawn, path_, err});
  }
  if (pid == 0) {
    auto fail = [&](int err) {
      ssize_t ignored = ::write(report[1], &err, sizeof err);
      (void)ignored;
      ::_exit(127);
    };
    if (options.stdin_fd >= 0 && ::dup2(options.stdin_fd, STDIN_FILENO) < 0) fail(errno);
    if (options.stdout_fd >= 0 && ::dup2(options.stdout_fd, STDOUT_FILENO) < 0) fail(errno);
    if (options.stderr_fd >= 0 && ::dup2(options.stderr_fd, STDERR_FILENO) < 0) fail(errno);
    if (change_dir && ::chdir(cwd.c_str()) != 0) fail(errno);
    // An interpreted file is reopened by its interpreter through /proc/self/fd, so the
    // descriptor has to survive the exec.
    if (::fcntl(fd_, F_SETFD, 0) != 0) fail(errno);
    ::fexecve(fd_, argv.data(), environ);
    fail(errno);
  }
  ::close(report[1]);
  int child_err = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &child_err, sizeof child_err);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof child_err)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(VerifiedExecError{VerifiedExecErrc::Spawn, path_, child_err});
  }
  return pid;
}

std::expected<VerifiedExecutable, VerifiedExecError> open_verified_executable(
    const std::filesystem::path& path, std::string_view expected_sha256) {
  auto exe = VerifiedExecutable::open(path);
  if (!exe) return std::unexpected(exe.error());
  if (exe->sha256() != expected_sha256) {
    return std::unexpected(VerifiedExecError{VerifiedExecErrc::DigestMismatch, path, 0});
  }
  return exe;
}

}  // namespace platform
