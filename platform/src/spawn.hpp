// The one place children are created: posix_spawn with an argv array, streams placed by
// descriptor, a process group of its own, default signal handling.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::detail {

struct SpawnRequest {
  std::filesystem::path program;  // ignored when exec_fd is set
  int exec_fd = -1;               // an open executable file launched instead of `program`
  std::string argv0;
  std::vector<std::string> args;
  int stdin_fd = -1;  // -1 keeps the parent's stream
  int stdout_fd = -1;
  int stderr_fd = -1;
  std::optional<std::filesystem::path> working_dir;
  std::vector<std::pair<std::string, std::string>> extra_env;
};

// The child's pid, or the errno of the failed creation or exec.
[[nodiscard]] std::expected<pid_t, int> spawn(const SpawnRequest& request);

}  // namespace platform::detail
