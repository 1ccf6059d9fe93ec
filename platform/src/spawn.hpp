// The one place children are created: an argv array, streams placed by descriptor, default
// signal handling, and a keeper process that takes every descendant down with the program.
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

// The pid of the child that stands for the started program (its keeper: it ends with the
// program's status once the program and all its descendants are gone, and a SIGTERM to it stops
// them all), or the errno of the failed creation or exec.
[[nodiscard]] std::expected<pid_t, int> spawn(const SpawnRequest& request);

// Waits for a keeper's end, drops it from the set stop_all_children() signals (its stack given
// back while its pid is still reserved), then reaps it: waitpid's result, its status in `wstatus`.
// A keeper reaped elsewhere stays in the set; a later keeper given its pid replaces it.
pid_t reap_keeper(pid_t keeper, int* wstatus);

// The parent pid in the text of /proc/PID/stat, or -1.
long ppid_of_stat(const char* text, std::size_t size);

}  // namespace platform::detail
