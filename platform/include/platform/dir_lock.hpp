// File: platform/dir_lock.hpp
// One owner per directory: an exclusive advisory lock on a file inside it, held for as long as
// the lock object lives (and released by the kernel when the owning process ends, however it
// ends). The owner's pid is written into the file, so a refused second owner can name the first.
//
//   auto lock = platform::DirectoryLock::acquire(data_dir, "brivane.lock");
//   if (!lock) return lock.error().message();  // "... is in use by another Brivane process (pid 41)"
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// platform::DirectoryLockError
struct DirectoryLockError {
  bool held_elsewhere = false;  // another owner holds it; else the lock file failed (`code`)
  int code = 0;
  std::filesystem::path directory;
  pid_t owner = 0;  // the other owner's pid when its file names one
  [[nodiscard]] std::string message() const;
};

// platform::DirectoryLock: move-only; unlocks and closes when destroyed.
class DirectoryLock {
 public:
  // Creates `name` in `directory` (for the user alone) when missing and locks it without waiting.
  [[nodiscard]] static std::expected<DirectoryLock, DirectoryLockError> acquire(
      const std::filesystem::path& directory, std::string_view name);

  DirectoryLock(DirectoryLock&& other) noexcept;
  DirectoryLock& operator=(DirectoryLock&& other) noexcept;
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  ~DirectoryLock();

 private:
  explicit DirectoryLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Creates `dir` and its missing parents; the directories made here (the last one included) are
// readable, writable and searchable by the user alone. An existing `dir` keeps its mode.
[[nodiscard]] std::expected<void, std::string> create_private_directories(const std::filesystem::path& dir);

}  // namespace platform
