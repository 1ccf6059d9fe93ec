// File: packing_box/decoder.hpp
//
// The extreme-point decoder: packs the copies of a box order in the order a `PackingProgram`
// gives, each at the best extreme point of an open container under the program's rule, opens
// container types in the program's order, compacts toward the back wall and returns a validated
// result ("extreme_points"). Deterministic and reentrant: the order and the program are only
// read, all working state is local, so several threads may decode programs of one order at once.
//
//   PackingProgram program = identity_packing_program(order);
//   auto result = decode_packing_program(order, program, PackingStop{});
//   auto first = decode_packing_program(order, program, job_stop, AtStop::keep_placed);  // a job's first
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "packing_box/error.hpp"
#include "packing_box/model.hpp"
#include "packing_box/stop.hpp"
#include "packing_box/support.hpp"

namespace packing_box {

// packing_box::PackingProgram: the genome of a box packing. `sequence` holds copy numbers
// (positions in `expand_box_item_copies`), `orientation_genes` one gene per copy number,
// `container_order` container type indexes; `rule` 0..11 = score mode (rule % 3), rank position
// ((rule % 6) / 3: 0 first key word, 1 last) and container choice (rule / 6: 0 best, 1 first fit).
struct PackingProgram {
  std::vector<std::uint64_t> sequence;
  std::vector<std::uint64_t> orientation_genes;
  std::vector<std::uint64_t> container_order;
  std::uint8_t rule = 0;
  bool operator==(const PackingProgram&) const = default;
};

// Every requested copy: box types in order, copies 0 .. quantity - 1.
[[nodiscard]] std::vector<ItemRef> expand_box_item_copies(const BoxProject& project);
[[nodiscard]] PackingProgram identity_packing_program(const BoxProject& project);
[[nodiscard]] bool is_index_permutation(std::span<const std::uint64_t> list, std::uint64_t n);

// A stop, read before and after every copy, inside every attempt, in the compaction and in the
// closing result check, fails the decode with "Packing interrupted".
[[nodiscard]] PackingResult<BoxResult> decode_packing_program(const BoxProject& project, const PackingProgram& program,
                                                              const PackingStop& stop);

// What a decode gives when its stop comes before its end: nothing ("Packing interrupted",
// `fail`: a search's decodes, which the search drops), or the layout as the stop found it
// (`keep_placed`: a job's first decode, whose minutes of work on a large order would otherwise
// give the job nothing). The stop is read where `fail` reads it, and kept layouts are these:
//  - a stop among the placements: the boxes placed by then where they were placed, the copy under
//    way and every later one unplaced beside those that fit nowhere, not compacted;
//  - a stop during the compaction: the layout as placed, not compacted;
//  - a stop before any box was placed keeps nothing: "Packing interrupted" for a cancel, and for a
//    deadline the limit's text (nesting_core::kTimeLimitTooShortText), as in every family.
// The closing check of a kept layout runs to its end without the stop: it is bounded by the
// layout's size, and a layout is only kept checked.
enum class AtStop : std::uint8_t { fail = 0, keep_placed = 1 };

// packing_box::PackingDecode: a decode's result and, under `keep_placed`, what cut it short
// (none: it ran to its end, compaction included).
struct PackingDecode {
  BoxResult result;
  platform::StopCause cut_short = platform::StopCause::none;
};

[[nodiscard]] PackingResult<PackingDecode> decode_packing_program(const BoxProject& project,
                                                                  const PackingProgram& program,
                                                                  const PackingStop& stop, AtStop at_stop);

// packing_box::PlacementAttempt: one copy tried in one open container; smaller keys are better.
struct PlacementAttempt {
  bool placed = false;
  std::array<std::uint64_t, 7> key{};
  Dimensions origin;
  BoxOrientation orientation = BoxOrientation::xyz;
};

// packing_box::OpenContainer: the decoder's working record of one opened container copy, in
// coordinates where the entrance lies at the high end of x (x faces) or y (y faces).
struct OpenContainer {
  std::size_t type_index = 0;
  std::uint64_t copy_index = 0;
  std::vector<Placement> placements;
  std::vector<SpaceBox> boxes;
  std::vector<std::array<std::uint64_t, 3>> points;  // ascending, no repeats
  std::uint64_t weight = 0;
  std::uint64_t used_volume = 0;
  std::array<std::uint64_t, 3> load{};  // largest x1, y1, z1
  // Attempt memo, one slot per (box type, start orientation), valid while `memo_stamp` matches.
  std::vector<std::pair<std::uint64_t, PlacementAttempt>> memo;
  std::uint64_t memo_stamp = 1;
};

// One copy of box type `item_index` with gene `gene` tried in `container` (X, Y, Z its extents).
// Changes nothing but the memo; an attempt cut short by a stop is not remembered.
[[nodiscard]] PlacementAttempt find_extreme_point_placement(std::size_t item_index, const BoxItem& item,
                                                            std::uint64_t gene, OpenContainer& container,
                                                            const Dimensions& size, std::uint8_t rule,
                                                            std::optional<EntranceFace> entrance,
                                                            const SupportPolicy& support, const PackingStop& stop,
                                                            SupportScratch& scratch);

}  // namespace packing_box
