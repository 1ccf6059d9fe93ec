// File: packing_box/memory.hpp
//
// The memory allowance of box packing (BRIVANE_PACKING_MEMORY_MIB, 256 MiB when unset) and the
// estimate every packing route compares with it before any work. There is no fixed cap on the
// number of box copies.
//
//   auto allowance = packing_memory_allowance();            // bytes, or the variable's fault
//   auto limit = check_packing_memory_estimate(order);      // certificate byte allowance
#pragma once

#include <cstdint>

#include "packing_box/error.hpp"
#include "packing_box/model.hpp"

namespace packing_box {

inline constexpr std::uint64_t kMebibyte = 1048576;

// The allowance in bytes, read from the environment at every call.
[[nodiscard]] PackingResult<std::uint64_t> packing_memory_allowance();
// The allowance from a given variable text (none: unset).
[[nodiscard]] PackingResult<std::uint64_t> parse_packing_memory_allowance(const char* text);

// E: the sum over box types of quantity × (2048 + 8 × id length), saturating.
[[nodiscard]] std::uint64_t packing_memory_estimate(const BoxProject& project);
// T: the sum of the quantities, saturating.
[[nodiscard]] std::uint64_t total_box_copies(const BoxProject& project);
// Fails with the estimate message when the estimate exceeds `allowance`.
[[nodiscard]] PackingResult<void> check_estimate_against(const BoxProject& project, std::uint64_t allowance);
// Reads the allowance, runs the estimate check and gives min(allowance, 512 × T + 1024).
[[nodiscard]] PackingResult<std::uint64_t> check_packing_memory_estimate(const BoxProject& project);

}  // namespace packing_box
