// File: platform/wall_clock.hpp
// Wall-clock milliseconds since 1970-01-01 UTC for every `_at_ms` value: 0 when the clock reads
// earlier than that instant.
#pragma once

#include <chrono>
#include <cstdint>

namespace platform {

[[nodiscard]] inline std::uint64_t now_unix_ms() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace platform
