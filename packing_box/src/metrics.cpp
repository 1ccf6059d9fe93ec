// The packing metrics and the result assembly shared by every producer of box results.
#include "packing_box/metrics.hpp"

#include <algorithm>
#include <string>

#include "packing_box/validate.hpp"
#include "platform/int128.hpp"
#include "platform/saturating.hpp"

namespace packing_box {

using platform::sat_add;
using platform::sat_mul;
using platform::sat_sub;

// Matches each packed container and placement to the project by id and sums with saturating
// arithmetic. Containers or items with unknown ids are skipped, so the metrics alone do not prove
// a result valid.
PackingMetrics compute_packing_metrics(const BoxProject& project, const std::vector<PackedContainer>& containers) {
  PackingMetrics m;
  for (const auto& item : project.items) m.requested_items += item.quantity;
  m.used_containers = containers.size();
  // Set before the early return, so a project with an entrance and nothing packed reports 0 rather
  // than an absent value.
  if (project.entrance) m.entrance_free_volume = 0;
  if (containers.empty() || project.containers.empty()) return m;
  std::uint64_t entrance_free = 0;
  for (const auto& pc : containers) {
    const ContainerType* type = nullptr;
    for (const auto& c : project.containers) {
      if (c.id == pc.container_id) {
        type = &c;
        break;
      }
    }
    if (type == nullptr) continue;
    const std::uint64_t X = type->dimensions.x, Y = type->dimensions.y, Z = type->dimensions.z;
    m.cost_micros = sat_add(m.cost_micros, type->cost_micros);
    m.container_volume = sat_add(m.container_volume, sat_mul(sat_mul(X, Y), Z));
    // The minimum starts at the far wall and the maximum at 0, so the first placement sets both.
    // With no placements the extents saturate to 0 and the whole container counts as free.
    std::uint64_t mx = X, my = Y, mz = Z, Mx = 0, My = 0, Mz = 0;
    for (const auto& p : pc.placements) {
      const BoxItem* item = nullptr;
      for (const auto& it : project.items) {
        if (it.id == p.item.item_id) {
          item = &it;
          break;
        }
      }
      if (item == nullptr) continue;
      const Dimensions e = rotated(item->dimensions, p.orientation);
      m.packed_volume = sat_add(m.packed_volume, sat_mul(sat_mul(e.x, e.y), e.z));
      m.packed_weight_grams = sat_add(m.packed_weight_grams, item->weight_grams);
      m.packed_items += 1;
      mx = std::min(mx, p.origin.x);
      my = std::min(my, p.origin.y);
      mz = std::min(mz, p.origin.z);
      Mx = std::max(Mx, sat_add(p.origin.x, e.x));
      My = std::max(My, sat_add(p.origin.y, e.y));
      Mz = std::max(Mz, sat_add(p.origin.z, e.z));
    }
    // The largest single slab between the cargo's outer faces and the far walls. A 4x5x6 box at
    // the origin of a 10x10x10 container leaves slabs of 600, 500 and 400, so 600 counts. Gaps
    // between boxes are not included.
    const std::uint64_t slab = std::max({sat_mul(sat_mul(sat_sub(X, Mx), Y), Z), sat_mul(sat_mul(X, sat_sub(Y, My)), Z),
                                         sat_mul(sat_mul(X, Y), sat_sub(Z, Mz))});
    m.guaranteed_free_volume = sat_add(m.guaranteed_free_volume, slab);
    const std::uint64_t block = sat_mul(sat_mul(sat_sub(Mx, mx), sat_sub(My, my)), sat_sub(Mz, mz));
    // Without an entrance the occupied extent is measured from the container's origin; with one,
    // it is the tight block around the cargo, so space before the first box is left out.
    if (!project.entrance) {
      m.occupied_extent_volume = sat_add(m.occupied_extent_volume, sat_mul(sat_mul(Mx, My), Mz));
      continue;
    }
    std::uint64_t free = 0;
    // Free space is the full cross-section times the gap between the entrance wall and the nearest
    // cargo face: the far gap for the max faces, the smallest origin for the min faces.
    switch (*project.entrance) {
      case EntranceFace::x_max: free = sat_mul(sat_mul(Y, Z), sat_sub(X, Mx)); break;
      case EntranceFace::x_min: free = sat_mul(sat_mul(Y, Z), mx); break;
      case EntranceFace::y_max: free = sat_mul(sat_mul(X, Z), sat_sub(Y, My)); break;
      case EntranceFace::y_min: free = sat_mul(sat_mul(X, Z), my); break;
    }
    entrance_free = sat_add(entrance_free, free);
    m.occupied_extent_volume = sat_add(m.occupied_extent_volume, block);
  }
  m.unused_volume = sat_sub(m.container_volume, m.packed_volume);
  // Parts per million, rounded down: 120 of 1000 gives 120000. The 128-bit product keeps the
  // multiplication from overflowing, and a zero volume is handled before the division.
  m.utilization_ppm = m.container_volume == 0
                          ? 0
                          : platform::sat_u64(platform::u128(m.packed_volume) * 1000000 / m.container_volume);
  if (project.entrance) m.entrance_free_volume = entrance_free;
  return m;
}

namespace {

// The result without its validation.
BoxResult unchecked_box_result(const BoxProject& project, std::vector<PackedContainer> containers,
                               std::vector<ItemRef> unplaced, std::string_view algorithm) {
  BoxResult r;
  r.schema_version = 1;
  r.problem_family = "box_3d";
  r.project_id = project.id;
  r.algorithm = std::string(algorithm);
  // Must be read before unplaced is moved away two lines below.
  r.complete = unplaced.empty();
  r.containers = std::move(containers);
  r.unplaced = std::move(unplaced);
  // Uses the containers already stored in the result, since the parameter has been moved from.
  r.metrics = compute_packing_metrics(project, r.containers);
  return r;
}

}  // namespace

BoxResult assemble_box_result(const BoxProject& project, std::vector<PackedContainer> containers,
                              std::vector<ItemRef> unplaced, std::string_view algorithm) {
  BoxResult r = unchecked_box_result(project, std::move(containers), std::move(unplaced), algorithm);
  // Validation comes last because it examines the finished result, metrics included. Its outcome
  // is stored, not enforced, so a caller must inspect it.
  r.validation = validate_box_result(project, r, true);
  return r;
}

// Same assembly with a stop passed to validation. An error from validation discards the result,
// while findings of an invalid packing are still returned inside it.
PackingResult<BoxResult> assemble_box_result(const BoxProject& project, std::vector<PackedContainer> containers,
                                             std::vector<ItemRef> unplaced, std::string_view algorithm,
                                             const PackingStop& stop) {
  BoxResult r = unchecked_box_result(project, std::move(containers), std::move(unplaced), algorithm);
  auto validation = validate_box_result(project, r, true, stop);
  if (!validation) return std::unexpected(validation.error());
  r.validation = std::move(*validation);
  return r;
}

}  // namespace packing_box
