// File: packing_box/compaction.hpp
//
// Entrance compaction: the boxes of every packed container slide, stack by stack, away from the
// entrance toward the back wall, then sideways toward one side wall, without lifting or turning
// anything. An order without an entrance is left as it is.
//
//   if (auto s = compact_box_layout(order, containers, stop); !s) return s.error();
//   auto compacted = compact_box_result(order, result, stop);   // re-assembled and re-validated
#pragma once

#include <vector>

#include "packing_box/error.hpp"
#include "packing_box/model.hpp"
#include "packing_box/stop.hpp"

namespace packing_box {

// In place; fails only with "Packing interrupted". The containers and their boxes must belong to
// the order (an unknown container or box type throws: callers never pass one).
[[nodiscard]] PackingResult<void> compact_box_layout(const BoxProject& project,
                                                     std::vector<PackedContainer>& containers,
                                                     const PackingStop& stop);

// The result checked, compacted and assembled again; its checks read `stop` as the compaction
// does, so a stop fails it with "Packing interrupted" as well.
[[nodiscard]] PackingResult<BoxResult> compact_box_result(const BoxProject& project, const BoxResult& result,
                                                          const PackingStop& stop);

}  // namespace packing_box
