// Memory allowances given in MiB and the machine's physical memory.
#include "platform/memory_setting.hpp"

#include <unistd.h>

#include "platform/utf8.hpp"

namespace platform {

std::expected<std::uint64_t, std::string> parse_mib_setting(std::string_view name, const char* text,
                                                             std::uint64_t unset) {
  if (text == nullptr) return unset;
  const std::string_view s(text);
  const auto fault = [&](const char* what) { return std::unexpected(std::string(name) + what); };
  if (!is_valid_utf8(s)) return fault(" is not valid text");
  std::string_view digits = s;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return fault(" must be a positive integer");
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return fault(" must be a positive integer");
    if (__builtin_mul_overflow(value, std::uint64_t{10}, &value) ||
        __builtin_add_overflow(value, static_cast<std::uint64_t>(c - '0'), &value)) {
      return fault(" must be a positive integer");
    }
  }
  if (value == 0 || value >= (std::uint64_t{1} << 44)) return fault(" is outside the supported byte range");
  return value << 20;
}

std::uint64_t physical_memory_bytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return 0;
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(pages), static_cast<std::uint64_t>(page), &bytes))
    return UINT64_MAX;
  return bytes;
}

}  // namespace platform
