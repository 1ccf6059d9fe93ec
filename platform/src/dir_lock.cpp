// Directory ownership by an exclusive flock, and directories made for their user alone.
#include "platform/dir_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

namespace platform {

std::string DirectoryLockError::message() const {
  if (held_elsewhere) {
    std::string text = "the data directory " + directory.string() + " is in use by another Brivane process";
    if (owner > 0) text += " (pid " + std::to_string(owner) + ")";
    return text + "; only one may use it at a time";
  }
  return "the data directory " + directory.string() + " cannot be locked: " + std::strerror(code);
}

namespace {

// Reads the decimal pid at the start of the lock file: "4321\n" gives 4321, stopping at the
// newline. An empty or unreadable file, or one that starts with no digit, gives 0, which the
// message treats as owner unknown.
pid_t read_owner(int fd) {
  char buf[32] = {};
  const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return 0;
  long pid = 0;
  for (ssize_t i = 0; i < n && buf[i] >= '0' && buf[i] <= '9'; ++i) {
    pid = pid * 10 + (buf[i] - '0');
    if (pid > 1L << 30) return 0;
  }
  return static_cast<pid_t>(pid);
}

}  // namespace

// The flock, not the file's existence, marks ownership: the kernel drops it when the descriptor
// closes, even after a crash, so a leftover file blocks nobody. O_CLOEXEC keeps an executed child
// from holding the lock on.
std::expected<DirectoryLock, DirectoryLockError> DirectoryLock::acquire(const std::filesystem::path& directory,
                                                                        std::string_view name) {
  const auto path = directory / std::string(name);
  // No symbolic link is followed: the lock is this directory's own file.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(DirectoryLockError{false, errno, directory, 0});
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Saved first, since reading the owner and closing the descriptor can both change errno.
    const int err = errno;
    DirectoryLockError e{err == EWOULDBLOCK, err, directory, 0};
    if (e.held_elsewhere) e.owner = read_owner(fd);
    ::close(fd);
    return std::unexpected(e);
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  // Written only once the lock is held, so a refused process never erases the holder's pid. The
  // pid serves the message alone; failing to write it does not fail the acquisition.
  if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, pid.data(), pid.size(), 0);
  return DirectoryLock(fd);
}

DirectoryLock::DirectoryLock(DirectoryLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

DirectoryLock& DirectoryLock::operator=(DirectoryLock&& other) noexcept {
  if (this != &other) {
    // Closing gives up the lock held so far before the other one is taken over.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

DirectoryLock::~DirectoryLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::string> create_private_directories(const std::filesystem::path& dir) {
  // The components that do not exist yet, outermost first.
  std::vector<std::filesystem::path> missing;
  std::error_code ec;
  for (auto p = dir; !p.empty(); p = p.parent_path()) {
    // symlink_status does not follow links, so a dangling link counts as existing and ends the
    // climb.
    if (std::filesystem::exists(std::filesystem::symlink_status(p, ec))) break;
    missing.push_back(p);
    // The root is its own parent; without this the loop would not end.
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST is accepted because another process may create the same directory after the check
    // above.
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(std::string(std::strerror(errno)));
  }
  // Catches a plain file at `dir`, which sets no error code, hence ENOTDIR.
  if (!std::filesystem::is_directory(dir, ec)) {
    return std::unexpected(ec ? ec.message() : std::string(std::strerror(ENOTDIR)));
  }
  return {};
}

}  // namespace platform
