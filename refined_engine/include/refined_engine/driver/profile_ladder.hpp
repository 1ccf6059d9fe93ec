// File: refined_engine/driver/profile_ladder.hpp
//
// Profiles that only improve: a larger profile first runs every smaller one with the same seed,
// then its own search, and keeps the best result under the family's objective order. So for the
// same order and seed a larger profile never ranks below a smaller one that finished.
// The runs' progress reports go on from one run to the next through `ProgressCarry`
// (progress_carry.hpp).
//
//   auto out = refined_engine::run_profile_ladder(rank, [&](std::uint8_t r) { return solve(r); },
//                                                 [&](const auto& a, const auto& b) { return better(a, b); });
#pragma once

#include <cstdint>
#include <utility>

namespace refined_engine {

// `run(r)` solves with the profile of rank r (0 the smallest) and returns an expected result;
// `better(a, b)` holds when a ranks strictly above b. Runs go from rank 0 up to `rank`; a tie
// goes to the larger profile. A run that fails leaves the best earlier result standing; when
// every run fails, the last failure is returned. `stopped()` ends the ladder before a further run
// once a result exists (a cancel or a passed deadline would only fail that run).
template <class Run, class Better, class Stopped>
auto run_profile_ladder(std::uint8_t rank, Run&& run, Better&& better, Stopped&& stopped) -> decltype(run(rank)) {
  auto best = run(std::uint8_t{0});
  for (std::uint8_t r = 1; r <= rank; ++r) {
    if (best && stopped()) break;
    auto next = run(r);
    if (!next) {
      if (!best) best = std::move(next);
      continue;
    }
    if (!best || !better(*best, *next)) best = std::move(next);
  }
  return best;
}

}  // namespace refined_engine
