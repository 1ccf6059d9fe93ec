// File: refined_engine/core/wide.hpp
// The platform's 128-bit integers and saturating arithmetic, brought into the engine's namespace.
#pragma once

#include <cstdint>
#include <limits>

#include "platform/int128.hpp"
#include "platform/saturating.hpp"

namespace refined_engine {

using platform::i128;
using platform::kU128Max;
using platform::sat_add;
using platform::sat_mul;
using platform::sat_mul_div;
using platform::sat_sub;
using platform::sat_u64;
using platform::u128;

inline constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

}  // namespace refined_engine
