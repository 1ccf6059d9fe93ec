// File: platform/file_tree.hpp
// Removal of a directory tree that a child process could have written into: it works through
// directory descriptors, so a symbolic link inside is removed as a link and never followed, and
// nothing outside the given parent directory can be reached.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "platform/sha256.hpp"  // platform::SystemError

namespace platform {

// Removes the entry `name` of the directory `parent` with everything below it. `name` must be
// one path component (no "/", not "." or ".."; EINVAL otherwise); `parent` itself must not be a
// symbolic link (ELOOP). A missing entry is no error.
[[nodiscard]] std::expected<void, SystemError> remove_child_tree(const std::filesystem::path& parent,
                                                                 std::string_view name);

}  // namespace platform
