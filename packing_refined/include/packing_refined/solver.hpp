// File: packing_refined/solver.hpp
//
// The refined box solver: checks the order and its memory estimate, decodes a baseline, returns
// at once when the baseline is provably optimal, otherwise gathers starting programs and runs
// the box engine once per profile stage (quick, then standard, then strong, up to the profile
// asked for). Returns the baseline and the best packing found ("brivane_refined_box").
//
//   auto out = run_refined_box_packing(order, SolveProfile::strong, seed, cancel, progress, 30s);
//   if (!out) fail(out.error());   // the validator's texts, the memory message, a decoder text
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "packing_box/model.hpp"
#include "packing_refined/context.hpp"
#include "platform/stop.hpp"

namespace packing_refined {

using packing_box::PackingOutput;
using packing_box::SolveProfile;

// The evaluation capacity of a profile: 96 (48 with 21 or more copies), 160 or 512, within the
// memory bound (allowance − base) / (copies × 512), and at least 1.
[[nodiscard]] std::uint64_t box_profile_capacity(SolveProfile profile, std::uint64_t copies, std::uint64_t allowance,
                                                 std::uint64_t base);

// Every fault of the solve (a broken invariant) is returned as this text; nothing ends the process.
inline constexpr const char* kBoxSolveFaultText = "Packing worker panicked";

// The time limit counts from the solve's start on `clock` (the job's stop clock), on which every
// deadline of the solve is read. The baseline is the job's first decode: a limit or a cancel that
// cuts it short ends the solve at once with what it placed (refined the same packing relabelled,
// `time_limit_reached` or `cancelled` set, `budget_exhausted` set); cut before it placed a box,
// the solve fails with the decoder's text ("Packing interrupted", or the limit's text).
[[nodiscard]] std::expected<PackingOutput, std::string> run_refined_box_packing(
    packing_box::BoxProject project, SolveProfile profile, std::uint64_t seed,
    std::shared_ptr<const platform::CancelFlag> cancel, ProgressCallback progress,
    std::optional<std::chrono::nanoseconds> time_limit, platform::StopClockSource clock = &platform::StopClock::now);

}  // namespace packing_refined
