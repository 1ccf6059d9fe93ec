// File: packing_refined/seeds.hpp
//
// The starting programs of a refined box solve: the fixed hand-chosen programs (largest first,
// reversed, round-robin over box types, flattest orientation, every decoder rule), the
// container-order variants of an order with several container types, and the starting phase
// that tries them, then random programs, through the evaluation cache.
//
//   std::vector<PackingProgram> fixed = build_refined_box_seeds(order);   // 14 or 15
//   std::vector<PackingProgram> tried = run_box_starting_phase(ctx, fixed, seed, quick_capacity);
#pragma once

#include <cstdint>
#include <vector>

#include "packing_refined/context.hpp"

namespace packing_refined {

// The fixed starting programs, each in canonical form; the first is the baseline's program.
[[nodiscard]] std::vector<PackingProgram> build_refined_box_seeds(const BoxProject& project);
[[nodiscard]] std::vector<PackingProgram> build_refined_box_seeds(const BoxProject& project,
                                                                  const BoxCopyTable& table);

// Every permutation of `order` by recursive swaps; the first is the input itself.
[[nodiscard]] std::vector<std::vector<std::uint64_t>> enumerate_container_orders(std::vector<std::uint64_t> order);

// The fixed list extended by the container-order variants (unchanged with one container type).
[[nodiscard]] std::vector<PackingProgram> extend_with_container_orders(const BoxProject& project,
                                                                       const BoxCopyTable& table,
                                                                       std::vector<PackingProgram> fixed);

// The starting phase: the programs tried, in the order they were tried, each once. The stage
// limit of the context is what the caller set for the quick stage.
[[nodiscard]] std::vector<PackingProgram> run_box_starting_phase(const BoxSearchContext& ctx,
                                                                 const std::vector<PackingProgram>& fixed,
                                                                 std::uint64_t seed, std::uint64_t quick_capacity);

// The starting phase's generator: xorshift64*, a zero seed taken as 0x9E3779B97F4A7C15.
struct BoxSeedGenerator {
  std::uint64_t s;
  explicit BoxSeedGenerator(std::uint64_t seed) : s(seed == 0 ? 0x9E3779B97F4A7C15ULL : seed) {}
  std::uint64_t next() {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return s * 0x2545F4914F6CDD1DULL;
  }
  std::uint64_t below(std::uint64_t m) { return next() % m; }
};

}  // namespace packing_refined
