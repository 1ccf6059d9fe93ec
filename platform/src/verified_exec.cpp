// Open, copy into a sealed memory file while hashing, launch the copy: a verified file cannot be
// swapped or rewritten before it runs.
#include "platform/verified_exec.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/sha256.hpp"
#include "spawn.hpp"

namespace platform {

// Only Open, Read and Spawn put code through strerror as an errno value. The other two kinds
// ignore it, so open() can store ELOOP under NotRegularFile without it showing in the text.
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

namespace {

// memfd_create's MFD_EXEC (older kernels refuse the flag; their memory files are executable).
#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif

int create_memory_file() {
  int fd = ::memfd_create("brivane-verified", MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_EXEC);
  // EINVAL is how a kernel rejects a flag it does not know, so only that error earns a second try;
  // others, such as running out of descriptors, reach the caller with errno intact.
  if (fd < 0 && errno == EINVAL) fd = ::memfd_create("brivane-verified", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  return fd;
}

// write may take fewer bytes than offered, so the loop moves on by what was taken: with 10 bytes
// and a write of 6, data advances by 6 and 4 remain. On false, errno holds the reason.
bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, and the caller would otherwise report a stale one.
      if (n == 0) errno = EIO;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::expected<VerifiedExecutable, VerifiedExecError> VerifiedExecutable::open(
    const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO must not hang; it is refused below as not a regular file.
  int src = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (src < 0) {
    int err = errno;
    // O_NOFOLLOW makes a symbolic link as the last path component fail with ELOOP, so a link is
    // refused like any other non-regular file.
    if (err == ELOOP) return std::unexpected(VerifiedExecError{VerifiedExecErrc::NotRegularFile, path, err});
    return std::unexpected(VerifiedExecError{VerifiedExecErrc::Open, path, err});
  }
  // err is taken by value before either close runs, so they cannot overwrite the errno being
  // reported. A copy of -1 means the memory file does not exist yet.
  auto fail = [&](VerifiedExecErrc kind, int err, int copy) {
    ::close(src);
    if (copy >= 0) ::close(copy);
    return std::unexpected(VerifiedExecError{kind, path, err});
  };
  struct stat st {};
  if (::fstat(src, &st) != 0) return fail(VerifiedExecErrc::Read, errno, -1);
  if (!S_ISREG(st.st_mode)) return fail(VerifiedExecErrc::NotRegularFile, 0, -1);
  int flags = ::fcntl(src, F_GETFL);
  if (flags >= 0) ::fcntl(src, F_SETFL, flags & ~O_NONBLOCK);

  // The file may be rewritten while it is read; the copy holds exactly the bytes hashed, and
  // nothing done to the file afterwards reaches it.
  int copy = create_memory_file();
  if (copy < 0) return fail(VerifiedExecErrc::Read, errno, -1);
  Sha256 digest;
  std::vector<char> buffer(kSha256FileBlock);
  for (;;) {
    ssize_t n = ::read(src, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(VerifiedExecErrc::Read, errno, copy);
    if (n == 0) break;
    // Digest and copy get the same n bytes from the same buffer, also after a short read, so the
    // hash describes the copy whatever happens to the source.
    digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    if (!write_all(copy, buffer.data(), static_cast<std::size_t>(n))) return fail(VerifiedExecErrc::Read, errno, copy);
  }
  ::close(src);
  // fail captures src by reference; with -1 a later failure cannot close a descriptor number that
  // another thread has since been given.
  src = -1;
  // The mask keeps the permission bits and drops setuid, setgid and sticky: 04755 becomes 0755.
  if (::fchmod(copy, st.st_mode & 0777) != 0) return fail(VerifiedExecErrc::Read, errno, copy);
  // Sealing has to follow the last write, since writes fail from here on. The seals belong to the
  // file, not to this descriptor, and F_SEAL_SEAL fixes the set.
  if (::fcntl(copy, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
    return fail(VerifiedExecErrc::Read, errno, copy);
  }
  return VerifiedExecutable(path, copy, to_hex(digest.finish()));
}

VerifiedExecutable::VerifiedExecutable(VerifiedExecutable&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), sha256_(std::move(other.sha256_)) {
  // Each descriptor has one owner; -1 tells the destructor of the moved-from object to close
  // nothing.
  other.fd_ = -1;
}

VerifiedExecutable& VerifiedExecutable::operator=(VerifiedExecutable&& other) noexcept {
  // Without this check a self-move would close the descriptor the object goes on holding.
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
  detail::SpawnRequest request;
  // The sealed copy is what gets passed for execution; the original path serves only as argv[0]
  // and in error messages.
  request.exec_fd = fd_;
  request.argv0 = path_.string();
  request.args.assign(args.begin(), args.end());
  request.stdin_fd = options.stdin_fd;
  request.stdout_fd = options.stdout_fd;
  request.stderr_fd = options.stderr_fd;
  request.working_dir = options.working_dir;
  request.extra_env = options.extra_env;
  auto pid = detail::spawn(request);
  if (!pid) return std::unexpected(VerifiedExecError{VerifiedExecErrc::Spawn, path_, pid.error()});
  return *pid;
}

std::expected<VerifiedExecutable, VerifiedExecError> open_verified_executable(
    const std::filesystem::path& path, std::string_view expected_sha256) {
  auto exe = VerifiedExecutable::open(path);
  if (!exe) return std::unexpected(exe.error());
  // This compares text, so expected_sha256 must be spelled as to_hex writes it; the same digest in
  // another letter case is a mismatch. On a mismatch, exe's destructor closes the copy.
  if (exe->sha256() != expected_sha256) {
    return std::unexpected(VerifiedExecError{VerifiedExecErrc::DigestMismatch, path, 0});
  }
  return exe;
}

}  // namespace platform
