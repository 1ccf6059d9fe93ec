// File: platform/write_log.hpp
//
// A log of every version a program writes to a file it replaces as it goes. A reader of the file
// sees only the versions that outlive its reads, so a test that must see each one names a log in
// the environment and the program appends each text to it as it writes it; without the variable
// nothing is logged. Each entry is the text's byte count in decimal, a newline, the text and a
// newline, so texts of any content follow each other unambiguously.
//
//   if (!platform::append_to_write_log(platform::kCertificateLogVariable, text)) throw ...;
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

namespace platform {

// The variable the solver executables read: the path of the log of their certificates.
inline constexpr const char* kCertificateLogVariable = "BRIVANE_CERTIFICATE_LOG";

// Appends `text` to the log the environment variable `variable` names; true when it names none
// or the entry was written whole.
inline bool append_to_write_log(const char* variable, std::string_view text) {
  const char* path = std::getenv(variable);
  if (path == nullptr || *path == '\0') return true;
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::string entry = std::to_string(text.size());
  entry += '\n';
  entry.append(text);
  entry += '\n';
  std::string_view rest = entry;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return ::close(fd) == 0;
}

}  // namespace platform
