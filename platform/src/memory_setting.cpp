// Memory allowances given in MiB and the machine's physical memory.
#include "platform/memory_setting.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "platform/utf8.hpp"

namespace platform {
namespace {

// The value of a run of decimal digits; none when it is empty, holds anything else or passes 64
// bits.
std::optional<std::uint64_t> decimal(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(value, std::uint64_t{10}, &value) ||
        __builtin_add_overflow(value, static_cast<std::uint64_t>(c - '0'), &value)) {
      return std::nullopt;
    }
  }
  return value;
}

// The limit of this process's cgroup (v2), none when it has none or the file is not there.
std::optional<std::uint64_t> cgroup_memory_limit() {
  const int fd = ::open("/sys/fs/cgroup/memory.max", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[64];
  std::size_t got = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
    if (got == sizeof buffer) break;
  }
  ::close(fd);
  return parse_cgroup_memory_max(std::string_view(buffer, got));
}

}  // namespace

std::expected<std::uint64_t, std::string> parse_mib_setting(std::string_view name, const char* text,
                                                             std::uint64_t unset) {
  if (text == nullptr) return unset;
  const std::string_view s(text);
  const auto fault = [&](const char* what) { return std::unexpected(std::string(name) + what); };
  if (!is_valid_utf8(s)) return fault(" is not valid text");
  std::string_view digits = s;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  const std::optional<std::uint64_t> value = decimal(digits);
  if (!value) return fault(" must be a positive integer");
  if (*value == 0 || *value >= (std::uint64_t{1} << 44)) return fault(" is outside the supported byte range");
  return *value << 20;
}

std::optional<std::uint64_t> parse_cgroup_memory_max(std::string_view content) {
  while (!content.empty() && (content.back() == '\n' || content.back() == ' ')) content.remove_suffix(1);
  // "max" (no limit), and a content that names no number, give none.
  const std::optional<std::uint64_t> value = decimal(content);
  if (value == 0) return std::nullopt;
  return value;
}

std::uint64_t physical_memory_bytes() {
  // A container's limit is what this process may use, however much the machine has.
  const std::optional<std::uint64_t> limit = cgroup_memory_limit();
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return limit.value_or(0);
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(pages), static_cast<std::uint64_t>(page), &bytes))
    bytes = UINT64_MAX;
  return limit ? std::min(bytes, *limit) : bytes;
}

}  // namespace platform
