// File: platform/testing/resident_peak.hpp
//
// The peak resident memory of a process, read from /proc, and its reset. getrusage's ru_maxrss
// cannot be reset and keeps the highest peak any earlier test of the program reached, so a test
// of what one step takes resets the peak first and reads it after.
//
//   ASSERT_TRUE(platform::testing::reset_resident_peak());
//   const auto before = platform::testing::resident_peak_bytes();
//   ... the step ...
//   EXPECT_LT(platform::testing::resident_peak_bytes() - before, limit);
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace platform::testing {

// The peak resident memory of `pid` (this process by default) in bytes since it started or its
// last reset; 0 when /proc does not say.
inline std::uint64_t resident_peak_bytes(pid_t pid = ::getpid()) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// Sets this process's peak to its present resident size; false when the system refuses.
inline bool reset_resident_peak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace platform::testing
