// File: platform/data_dir.hpp
// The per-user application data directory: where "nesting.db" and the work directories live.
//
// $BRIVANE_DATA_DIR when set (tests point it at a temporary folder), else
// $XDG_DATA_HOME/brivane, else ~/.local/share/brivane.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// Environment variable that overrides the data directory.
inline constexpr std::string_view kDataDirEnv = "BRIVANE_DATA_DIR";
// Folder name under the XDG data home.
inline constexpr std::string_view kApplicationDirName = "brivane";

// platform::DataDirErrc
enum class DataDirErrc {
  NoHome,        // neither an override, an absolute XDG_DATA_HOME nor a home directory is known
  NotAbsolute,   // the override names a relative path
  CreateFailed,  // the directory cannot be created (system text in `detail`)
};

struct DataDirError {
  DataDirErrc kind = DataDirErrc::NoHome;
  std::string detail;
  [[nodiscard]] std::string message() const;
};

// Resolves the directory without touching the file system.
[[nodiscard]] std::expected<std::filesystem::path, DataDirError> application_data_dir();

// Resolves the directory and creates it with every missing parent (those made here for the
// user alone).
[[nodiscard]] std::expected<std::filesystem::path, DataDirError> ensure_application_data_dir();

}  // namespace platform
