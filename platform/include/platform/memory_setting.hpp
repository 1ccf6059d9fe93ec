// File: platform/memory_setting.hpp
//
// A memory allowance given in whole MiB through an environment variable, read the same way for
// every family that has one, and the machine's physical memory (or its container's limit).
//
//   auto bytes = parse_mib_setting("BRIVANE_PACKING_MEMORY_MIB", std::getenv(...), 256 << 20);
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The bytes `text` names in MiB (an optional '+', then decimal digits), `unset` when `text` is
// null, or the fault's text naming the variable: "{name} is not valid text", "{name} must be a
// positive integer" or "{name} is outside the supported byte range" (0, or 2^44 MiB and more).
std::expected<std::uint64_t, std::string> parse_mib_setting(std::string_view name, const char* text,
                                                             std::uint64_t unset);

// The limit, in bytes, that the content of a cgroup v2 memory.max file names (decimal digits and a
// line end); none for "max" (no limit), 0 or a content that names no number.
std::optional<std::uint64_t> parse_cgroup_memory_max(std::string_view content);

// The machine's physical memory in bytes, capped by the limit of this process's cgroup
// (/sys/fs/cgroup/memory.max) where one is set; 0 when neither tells.
std::uint64_t physical_memory_bytes();

}  // namespace platform
