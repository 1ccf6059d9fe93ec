// File: packing_box_native/driver.hpp
//
// The native box tree search driver: runs one tree search over a box order through the flat
// entry points, owns the search loop (batches, node budget, stop), answers the native side's
// insertion check with the application's base-support test, and turns every complete layout into
// a validated `BoxResult` ("native_box_tree") for the caller's consumer.
//
//   auto summary = run_native_box_tree_search(order, {.width = 8, .mode = 0, .max_bins = 4,
//                                             .node_budget = 1000}, stop, [&](BoxResult r) { ... });
#pragma once

#include <cstdint>
#include <functional>

#include "packing_box/error.hpp"
#include "packing_box/model.hpp"
#include "packing_box/stop.hpp"

namespace packing_box {

// packing_box::NativeBoxSearchSettings: what the caller chooses; passed to the native side.
struct NativeBoxSearchSettings {
  std::uint64_t width = 1;
  std::int32_t mode = 0;  // 0..5
  std::uint64_t max_bins = 1;
  std::uint64_t node_budget = 0;
  // Also hand out the layout that packs the most volume at the deepest level the search reaches
  // when no layout there is complete (not every box fits), with the boxes it leaves out unplaced.
  bool offer_deepest_incomplete = false;
  // The work the expansions may do, in face tests (`box_native_examined_count`); 0: no limit.
  // Once it is spent every further insertion is refused and the search ends as on a stop.
  std::uint64_t work_budget = 0;
};

// packing_box::NativeBoxSearchSummary: the counts of a search that did not fail.
struct NativeBoxSearchSummary {
  std::uint64_t expanded_nodes = 0;
  std::uint64_t generated_children = 0;
  std::uint64_t support_rejections = 0;   // refusals for support alone; refusals on a stop are not counted
  std::uint64_t accepted_candidates = 0;
  bool stopped = false;
  // Complete layouts that failed the independent result check: skipped, and the search goes on.
  std::uint64_t rejected_candidates = 0;
  // The work the expansions did, in face tests.
  std::uint64_t examined = 0;
  bool operator==(const NativeBoxSearchSummary&) const = default;
};

using NativeBoxConsumer = std::function<void(BoxResult)>;

[[nodiscard]] PackingResult<NativeBoxSearchSummary> run_native_box_tree_search(
    const BoxProject& project, const NativeBoxSearchSettings& settings, const PackingStop& stop,
    const NativeBoxConsumer& consumer);

}  // namespace packing_box
