// Entrance compaction of packed containers.
#include "packing_box/compaction.hpp"

#include <algorithm>
#include <array>
#include <numeric>
#include <stdexcept>

#include "packing_box/metrics.hpp"
#include "packing_box/support.hpp"
#include "packing_box/validate.hpp"

namespace packing_box {
namespace {

// A working box as six coordinates: lo[axis], hi[axis] with axis 0 = x, 1 = y, 2 = z.
struct WorkBox {
  // Lower corner and upper corner in the mirrored frame, where the loading face lies on the high
  // side; the axis index lets one loop slide along x or y.
  std::array<std::uint64_t, 3> lo{};
  std::array<std::uint64_t, 3> hi{};
};

// Halves the path while walking up, so later lookups are shorter. Parents never have a higher
// index than their child, so the root is the smallest member.
std::size_t find_root(std::vector<std::size_t>& parent, std::size_t i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

// True when one box's top is exactly at the other's base and their footprints overlap by more than
// an edge. Boxes merely side by side are not linked and may slide apart.
bool linked(const WorkBox& a, const WorkBox& b) {
  const bool vertical = a.hi[2] == b.lo[2] || b.hi[2] == a.lo[2];
  return vertical && a.lo[0] < b.hi[0] && b.lo[0] < a.hi[0] && a.lo[1] < b.hi[1] && b.lo[1] < a.hi[1];
}

}  // namespace

// Slides stacks away from the entrance and then sideways, container by container, without changing
// any height or orientation. On a stop, containers already finished stay rewritten and the current
// one is untouched, so a caller must discard the vector or pass a copy.
PackingResult<void> compact_box_layout(const BoxProject& project, std::vector<PackedContainer>& containers,
                                       const PackingStop& stop) {
  if (!project.entrance) return {};
  const EntranceFace face = *project.entrance;
  const std::size_t depth = (face == EntranceFace::x_max || face == EntranceFace::x_min) ? 0 : 1;
  const std::size_t lateral = 1 - depth;
  // Low-side entrances are mirrored so that every slide goes toward coordinate 0, away from the
  // loading face.
  const bool mirror_x = face == EntranceFace::x_min;
  const bool mirror_y = face == EntranceFace::y_min;

  std::vector<std::pair<std::string_view, std::size_t>> item_index;
  item_index.reserve(project.items.size());
  for (std::size_t i = 0; i < project.items.size(); ++i) item_index.emplace_back(project.items[i].id, i);
  // The stable sort with lower_bound makes a repeated id resolve to its first item. The views
  // point into the project's own strings.
  std::stable_sort(item_index.begin(), item_index.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  auto find_item = [&](std::string_view id) -> const BoxItem* {
    auto it = std::lower_bound(item_index.begin(), item_index.end(), id,
                               [](const auto& e, std::string_view k) { return e.first < k; });
    return it == item_index.end() || it->first != id ? nullptr : &project.items[it->second];
  };

  std::vector<WorkBox> boxes;
  std::vector<Dimensions> extents;
  std::vector<std::size_t> parent, group_of;
  std::vector<std::vector<std::size_t>> groups;
  std::vector<std::size_t> order;
  std::vector<std::uint64_t> keys;
  for (auto& pc : containers) {
    if (stop.requested()) return packing_error(std::string(kPackingInterrupted));
    const ContainerType* type = nullptr;
    for (const auto& c : project.containers) {
      if (c.id == pc.container_id) {
        type = &c;
        break;
      }
    }
    // Callers hand over layouts of this order only (the decoder's own, or validated results): an
    // unknown container or box type is a broken invariant, not an answer of compaction.
    if (type == nullptr) throw std::logic_error("compaction given a container the order does not have");
    const std::uint64_t X = type->dimensions.x, Y = type->dimensions.y;
    const std::size_t n = pc.placements.size();
    if (n == 0) continue;
    boxes.assign(n, {});
    extents.assign(n, {});
    for (std::size_t i = 0; i < n; ++i) {
      const Placement& p = pc.placements[i];
      const BoxItem* item = find_item(p.item.item_id);
      if (item == nullptr) throw std::logic_error("compaction given a box type the order does not have");
      const Dimensions e = rotated(item->dimensions, p.orientation);
      extents[i] = e;
      WorkBox& b = boxes[i];
      // The box must lie inside the container, or this unsigned subtraction wraps. With X = 1000,
      // a box 300 long at x = 600 gets a mirrored lower x of 100.
      b.lo = {mirror_x ? X - e.x - p.origin.x : p.origin.x, mirror_y ? Y - e.y - p.origin.y : p.origin.y, p.origin.z};
      b.hi = {b.lo[0] + e.x, b.lo[1] + e.y, b.lo[2] + e.z};
    }
    parent.resize(n);
    std::iota(parent.begin(), parent.end(), std::size_t{0});
    for (std::size_t i = 0; i < n; ++i) {
      if (stop.requested()) return packing_error(std::string(kPackingInterrupted));
      for (std::size_t j = i + 1; j < n; ++j) {
        if (linked(boxes[i], boxes[j])) {
          const std::size_t a = find_root(parent, i), b = find_root(parent, j);
          // Hanging the larger root under the smaller keeps each root the lowest index of its set,
          // which the group numbering below relies on.
          if (a != b) parent[std::max(a, b)] = std::min(a, b);
        }
      }
    }
    // Groups in order of their first member; members ascending.
    group_of.assign(n, 0);
    groups.clear();
    std::vector<std::size_t> root_group(n, static_cast<std::size_t>(-1));
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t r = find_root(parent, i);
      if (root_group[r] == static_cast<std::size_t>(-1)) {
        root_group[r] = groups.size();
        groups.emplace_back();
      }
      group_of[i] = root_group[r];
      groups[root_group[r]].push_back(i);
    }
    // A sideways slide can open room in depth, so both axes are tried again, up to four times.
    // Groups are not rebuilt between passes, even if a slide brings new boxes into contact.
    for (int pass = 0; pass < 4; ++pass) {
      bool moved = false;
      for (const std::size_t axis : {depth, lateral}) {
        const std::size_t o1 = axis == 0 ? 1 : 0;
        keys.assign(groups.size(), 0);
        for (std::size_t g = 0; g < groups.size(); ++g) {
          std::uint64_t k = UINT64_MAX;
          for (const std::size_t m : groups[g]) k = std::min(k, boxes[m].lo[axis]);
          keys[g] = k;
        }
        order.resize(groups.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        // Groups nearest the wall go first, so those behind can follow into the room they free.
        // First members are distinct, so ties are settled the same way on every run.
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
          if (keys[a] != keys[b]) return keys[a] < keys[b];
          return groups[a].front() < groups[b].front();
        });
        for (const std::size_t g : order) {
          if (stop.requested()) return packing_error(std::string(kPackingInterrupted));
          std::uint64_t d = UINT64_MAX;
          // The distance to the wall caps the slide, so the subtraction further down cannot go
          // below zero.
          for (const std::size_t m : groups[g]) d = std::min(d, boxes[m].lo[axis]);
          for (const std::size_t m : groups[g]) {
            const WorkBox& b = boxes[m];
            for (std::size_t o = 0; o < n; ++o) {
              if (o % 64 == 0 && stop.requested()) return packing_error(std::string(kPackingInterrupted));
              if (group_of[o] == g) continue;
              const WorkBox& ob = boxes[o];
              // Only a box overlapping in height and in the other horizontal axis can block; the
              // strict comparisons let boxes slide along faces that merely touch.
              if (!(ob.lo[o1] < b.hi[o1] && b.lo[o1] < ob.hi[o1] && ob.lo[2] < b.hi[2] && b.lo[2] < ob.hi[2])) continue;
              if (ob.hi[axis] > b.lo[axis]) continue;
              // The smallest gap over all members wins: at 500 from the wall with an obstacle
              // ending at 300, the group moves 200, and a touching obstacle gives 0.
              d = std::min(d, b.lo[axis] - ob.hi[axis]);
            }
          }
          if (d > 0) {
            // Every member moves by the same distance, so contacts inside a stack stay as they
            // were.
            for (const std::size_t m : groups[g]) {
              boxes[m].lo[axis] -= d;
              boxes[m].hi[axis] -= d;
            }
            moved = true;
          }
        }
      }
      if (!moved) break;
    }
    for (std::size_t i = 0; i < n; ++i) {
      Placement& p = pc.placements[i];
      // The same mirroring undoes itself: a lower x of 100 becomes 1000 - 300 - 100 = 600 again.
      p.origin.x = mirror_x ? X - extents[i].x - boxes[i].lo[0] : boxes[i].lo[0];
      p.origin.y = mirror_y ? Y - extents[i].y - boxes[i].lo[1] : boxes[i].lo[1];
    }
  }
  return {};
}

PackingResult<BoxResult> compact_box_result(const BoxProject& project, const BoxResult& result,
                                            const PackingStop& stop) {
  // Checked first because compaction throws on unknown ids and its mirroring needs boxes within
  // their container.
  const auto check = validate_box_result(project, result, true, stop);
  if (!check) return std::unexpected(check.error());
  if (!check->valid) return packing_error(join_errors(check->errors));
  std::vector<PackedContainer> containers = result.containers;
  if (auto s = compact_box_layout(project, containers, stop); !s) return std::unexpected(s.error());
  auto out = assemble_box_result(project, std::move(containers), result.unplaced, result.algorithm, stop);
  if (!out) return std::unexpected(out.error());
  // Sliding changes positions, so the assembled result has to pass its own validation before it is
  // returned.
  if (!out->validation.valid) return packing_error(join_errors(out->validation.errors));
  return out;
}

}  // namespace packing_box
