// File: platform/verified_exec.hpp
// Verify an executable and launch the very file that was verified.
//
// A path checked once and run later can be swapped in between, and even an open file can be
// rewritten in place. VerifiedExecutable opens the file once (symbolic links refused), copies it
// into a private memory file while hashing the bytes it copies, seals that copy against every
// write, and launches the sealed copy (exec of the open descriptor, as fexecve does), so what
// runs is byte for byte what was hashed.
//
//   auto exe = platform::open_verified_executable(path, expected_sha256);
//   if (!exe) return exe.error().message();
//   auto pid = exe->spawn(args, {.stdout_fd = out, .stderr_fd = err});
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// platform::VerifiedExecErrc
enum class VerifiedExecErrc {
  Open,            // the file cannot be opened (errno in `code`)
  NotRegularFile,  // a directory, a symbolic link or anything else that is not a plain file
  Read,            // metadata or contents cannot be read (errno in `code`)
  DigestMismatch,  // the opened file's digest is not the expected one
  Spawn,           // the child could not be created or could not execute the file (errno in `code`)
};

struct VerifiedExecError {
  VerifiedExecErrc kind = VerifiedExecErrc::Open;
  std::filesystem::path path;
  int code = 0;
  [[nodiscard]] std::string message() const;
};

// Standard streams, working directory and extra environment of a launched child; -1 keeps the
// parent's stream. Supervised runs go through platform::ChildProcess instead.
struct SpawnOptions {
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  std::optional<std::filesystem::path> working_dir;
  std::vector<std::pair<std::string, std::string>> extra_env;
};

// platform::VerifiedExecutable
// A sealed, hashed copy of an executable. Move-only; closes its descriptor when destroyed.
class VerifiedExecutable {
 public:
  // Opens `path` without following a final symbolic link, copies it into a sealed memory file
  // and hashes the copied bytes. The file's permission bits go with the copy.
  [[nodiscard]] static std::expected<VerifiedExecutable, VerifiedExecError> open(
      const std::filesystem::path& path);

  VerifiedExecutable(VerifiedExecutable&& other) noexcept;
  VerifiedExecutable& operator=(VerifiedExecutable&& other) noexcept;
  VerifiedExecutable(const VerifiedExecutable&) = delete;
  VerifiedExecutable& operator=(const VerifiedExecutable&) = delete;
  ~VerifiedExecutable();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // 64 lower-case hex digits of the SHA-256 of the sealed copy.
  [[nodiscard]] const std::string& sha256() const { return sha256_; }
  // The sealed copy (read-only for everyone: its seals refuse writes, growth and shrinking).
  [[nodiscard]] int fd() const { return fd_; }

  // Starts the sealed copy as a child process (its descendants end with it). `args` are
  // argv[1..]; argv[0] is the path. Returns the child's pid; the caller waits for it and reaps it.
  [[nodiscard]] std::expected<pid_t, VerifiedExecError> spawn(std::span<const std::string> args,
                                                             const SpawnOptions& options = {}) const;

 private:
  VerifiedExecutable(std::filesystem::path path, int fd, std::string sha256)
      : path_(std::move(path)), fd_(fd), sha256_(std::move(sha256)) {}

  std::filesystem::path path_;
  int fd_ = -1;
  std::string sha256_;
};

// Opens and hashes `path`; refuses it unless the digest equals `expected_sha256` byte for byte.
[[nodiscard]] std::expected<VerifiedExecutable, VerifiedExecError> open_verified_executable(
    const std::filesystem::path& path, std::string_view expected_sha256);

}  // namespace platform
