// Per-user data directory following the XDG base directory rules.
#include "platform/data_dir.hpp"

#include "platform/dir_lock.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace platform {

std::string DataDirError::message() const {
  switch (kind) {
    case DataDirErrc::NoHome:
      return "the application data directory cannot be resolved: no home directory";
    case DataDirErrc::NotAbsolute:
      return "the application data directory must be an absolute path: " + detail;
    case DataDirErrc::CreateFailed:
      return "the application data directory cannot be created: " + detail;
  }
  return {};
}

namespace {

const char* non_empty_env(const char* name) {
  // An empty variable counts as unset, so callers fall through to their next source. The pointer
  // refers to the environment itself, so it stays usable after the `name` string is gone.
  const char* v = std::getenv(name);
  return (v != nullptr && *v != '\0') ? v : nullptr;
}

}  // namespace

// Sources are tried in order: the override variable, XDG_DATA_HOME, HOME, then the password
// database. The override is taken as the whole path, with no application name added; a HOME of
// /home/u gives /home/u/.local/share plus that name. Nothing is created here.
std::expected<std::filesystem::path, DataDirError> application_data_dir() {
  if (const char* over = non_empty_env(std::string(kDataDirEnv).c_str())) {
    std::filesystem::path p(over);
    if (!p.is_absolute()) return std::unexpected(DataDirError{DataDirErrc::NotAbsolute, over});
    return p;
  }
  // XDG: a relative XDG_DATA_HOME is invalid and ignored.
  if (const char* xdg = non_empty_env("XDG_DATA_HOME")) {
    std::filesystem::path p(xdg);
    if (p.is_absolute()) return p / kApplicationDirName;
  }
  std::filesystem::path home;
  if (const char* h = non_empty_env("HOME")) {
    home = h;
  } else if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    home = pw->pw_dir;
  }
  // A relative HOME ends here as NoHome: the password entry is consulted only when HOME is unset
  // or empty.
  if (home.empty() || !home.is_absolute()) return std::unexpected(DataDirError{DataDirErrc::NoHome, {}});
  return home / ".local" / "share" / kApplicationDirName;
}

std::expected<std::filesystem::path, DataDirError> ensure_application_data_dir() {
  auto dir = application_data_dir();
  if (!dir) return dir;
  // Directories that already exist are accepted with the mode they have; only missing ones are
  // made.
  if (auto made = create_private_directories(*dir); !made) {
    return std::unexpected(DataDirError{DataDirErrc::CreateFailed, made.error()});
  }
  return dir;
}

}  // namespace platform
