// File: packing_refined/physical.hpp
//
// The physical layer of the box problem: it works on layouts instead of programs. The native
// re-pack hands the copies of released containers (and the unplaced ones) to the native box tree
// search as a smaller order and joins each complete solution to the kept containers; the
// physical move re-packs the least-filled container with one or two others; the container
// recombination builds a child layout from whole containers of two parents.
//
//   auto moved = apply_physical_move(problem, state);          // none: refused or nothing found
//   auto repacked = native_repack(problem, state, kept, 2, variant);
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "packing_refined/problem.hpp"

namespace packing_refined {

// The work test that, when it passes, also takes one evaluation from the shared bound.
[[nodiscard]] bool reserve_native_evaluation(const BoxSearchContext& ctx);

// Re-packs every copy the kept containers do not hold into at most `container_limit` (+1 when
// the volume or weight bound asks for it) containers; `variant` picks the allocation rule, the
// rotation of the container types and the native search variant.
[[nodiscard]] std::optional<BoxSearchState> native_repack(const BoxSearchProblem& problem, const BoxSearchState& base,
                                                          const std::vector<packing_box::PackedContainer>& kept,
                                                          std::uint64_t container_limit, std::uint64_t variant);

// The allocation of `L` containers over the sub-problem's container types (in their order, each
// at most its quantity): rule 0 fills them in order, rule 1 starts from the released mix when
// that is at most L, rules 2 and 3 deal them out in turn.
[[nodiscard]] std::vector<std::uint64_t> allocate_repack_containers(const std::vector<std::uint64_t>& quantities,
                                                                    const std::vector<std::uint64_t>& released,
                                                                    std::uint64_t L, std::uint64_t rule);

// Width 2^min(searches before, 8) and the expansion budget min(R, max(width × copies, 1)), or R
// when the product overflows.
struct NativeSearchSize {
  std::uint64_t width = 1;
  std::uint64_t budget = 0;
};
[[nodiscard]] NativeSearchSize native_search_size(std::uint64_t searches_before, std::uint64_t copies,
                                                  std::uint64_t remaining);

// Fill of a packed container in parts per million of its type's volume.
[[nodiscard]] std::uint64_t container_fill_ppm(const BoxSearchContext& ctx, const BoxResult& r, std::size_t index);
void order_containers_by_fill(const BoxSearchContext& ctx, const BoxResult& r, std::vector<std::size_t>& indices);

// (packed volume, cost) of a packed container, and the order by volume per cost (higher first,
// then larger volume).
[[nodiscard]] std::pair<std::uint64_t, std::uint64_t> packed_container_volume_and_cost(
    const BoxProject& project, const packing_box::PackedContainer& c);
[[nodiscard]] bool cmp_packed_containers_by_volume_per_cost(std::pair<std::uint64_t, std::uint64_t> a,
                                                            std::pair<std::uint64_t, std::uint64_t> b);

// The containers the physical move with attempt value `a` selects among `n` in fill order, and
// the container count it hands on.
struct PhysicalSelection {
  std::vector<std::size_t> positions;  // positions in the fill order
  std::uint64_t container_count = 0;
};
[[nodiscard]] PhysicalSelection physical_move_selection(std::uint64_t a, std::size_t n);

[[nodiscard]] std::optional<BoxSearchState> apply_physical_move(const BoxSearchProblem& problem,
                                                                const BoxSearchState& state);

// Child layouts from whole containers of the two parents (attempt r takes them in turn first),
// completed by a native re-pack when copies are left over; at most `attempts` children.
[[nodiscard]] std::vector<BoxSearchState> physical_recombine(const BoxSearchProblem& problem, const BoxSearchState& s,
                                                             const BoxSearchState& t, std::uint64_t attempts);

}  // namespace packing_refined
