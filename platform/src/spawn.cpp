// posix_spawn behind one routine, shared by plain and verified launches.
#include "spawn.hpp"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace platform::detail {

namespace {

// Owns the spawn attribute and file action objects for one call.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attr{};
  bool actions_ok = false;
  bool attr_ok = false;
  SpawnSetup() {
    actions_ok = ::posix_spawn_file_actions_init(&actions) == 0;
    attr_ok = ::posix_spawnattr_init(&attr) == 0;
  }
  ~SpawnSetup() {
    if (actions_ok) ::posix_spawn_file_actions_destroy(&actions);
    if (attr_ok) ::posix_spawnattr_destroy(&attr);
  }
};

std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    std::string_view name = entry.substr(0, eq);
    bool replaced = std::any_of(extra.begin(), extra.end(), [&](const auto& kv) { return kv.first == name; });
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
  return env;
}

}  // namespace

std::expected<pid_t, int> spawn(const SpawnRequest& request) {
  SpawnSetup setup;
  if (!setup.actions_ok || !setup.attr_ok) return std::unexpected(ENOMEM);

  // Every source descriptor is first copied above all descriptors involved, then moved into
  // place, so no placement can overwrite a source that a later one still needs.
  const int sources[3] = {request.stdin_fd, request.stdout_fd, request.stderr_fd};
  int top = std::max({2, request.exec_fd, sources[0], sources[1], sources[2]});
  int rc = 0;
  int staged[3] = {-1, -1, -1};
  int exec_slot = -1;
  if (request.exec_fd >= 0) {
    exec_slot = ++top;
    rc = ::posix_spawn_file_actions_adddup2(&setup.actions, request.exec_fd, exec_slot);
  }
  for (int i = 0; i < 3 && rc == 0; ++i) {
    if (sources[i] < 0) continue;
    staged[i] = ++top;
    rc = ::posix_spawn_file_actions_adddup2(&setup.actions, sources[i], staged[i]);
  }
  for (int i = 0; i < 3 && rc == 0; ++i) {
    if (staged[i] < 0) continue;
    rc = ::posix_spawn_file_actions_adddup2(&setup.actions, staged[i], i);
    if (rc == 0) rc = ::posix_spawn_file_actions_addclose(&setup.actions, staged[i]);
  }
  std::string cwd;
  if (rc == 0 && request.working_dir) {
    cwd = request.working_dir->string();
    rc = ::posix_spawn_file_actions_addchdir_np(&setup.actions, cwd.c_str());
  }
  if (rc != 0) return std::unexpected(rc);

  // A group of its own, so stopping the child stops what it started; no blocked or ignored
  // signals inherited from the thread that launches it.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, sig);
  rc = ::posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc == 0) rc = ::posix_spawnattr_setpgroup(&setup.attr, 0);
  if (rc == 0) rc = ::posix_spawnattr_setsigmask(&setup.attr, &none);
  if (rc == 0) rc = ::posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  if (rc != 0) return std::unexpected(rc);

  // The program path is resolved here: a relative one would otherwise be looked up in the
  // child's new working directory.
  std::string path;
  if (exec_slot >= 0) {
    // Executing /proc/self/fd/N is what fexecve(N) does: the open file runs, whatever its path
    // now names. The descriptor stays open in the child, where an interpreter reads a script.
    path = "/proc/self/fd/" + std::to_string(exec_slot);
  } else {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(request.program, ec);
    if (ec) return std::unexpected(ec.value());
    path = absolute.string();
  }

  std::string argv0 = request.argv0;
  std::vector<std::string> args(request.args);
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(argv0.data());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = child_environment(request.extra_env);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  rc = ::posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
  if (rc != 0) return std::unexpected(rc);
  return pid;
}

}  // namespace platform::detail
