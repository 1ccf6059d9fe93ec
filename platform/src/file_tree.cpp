// Descriptor-relative tree removal: no path is resolved twice, no link is followed.
#include "platform/file_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace platform {

namespace {

// Returns 0 or an errno value. A directory is emptied through its own descriptor by recursion, so
// each nesting level holds one descriptor open until its closedir.
int remove_at(int dirfd, const char* name) {
  struct stat st {};
  // An entry that is already gone counts as removed, here and at both unlinkat calls.
  if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
  if (S_ISDIR(st.st_mode)) {
    int fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      // errno is saved before close(), which may change it. After a successful fdopendir the
      // stream owns fd, and closedir releases it.
      int err = errno;
      ::close(fd);
      return err;
    }
    // Names are read first: removing entries while reading the directory may skip some.
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) {
      std::string_view n(e->d_name);
      if (n != "." && n != "..") names.emplace_back(n);
    }
    int err = 0;
    for (const auto& n : names) {
      // Only the first error is kept; the remaining siblings are still tried.
      if (int e = remove_at(::dirfd(dir), n.c_str()); e != 0 && err == 0) err = e;
    }
    ::closedir(dir);
    if (err != 0) return err;
    if (::unlinkat(dirfd, name, AT_REMOVEDIR) != 0) return errno == ENOENT ? 0 : errno;
    return 0;
  }
  if (::unlinkat(dirfd, name, 0) != 0) return errno == ENOENT ? 0 : errno;
  return 0;
}

}  // namespace

std::expected<void, SystemError> remove_child_tree(const std::filesystem::path& parent, std::string_view name) {
  // name must be a single path component, so "a/b" and ".." give EINVAL before anything is opened.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) {
    return std::unexpected(SystemError{EINVAL});
  }
  int dirfd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirfd < 0) return std::unexpected(SystemError{errno});
  int err = remove_at(dirfd, std::string(name).c_str());
  ::close(dirfd);
  if (err != 0) return std::unexpected(SystemError{err});
  return {};
}

}  // namespace platform
