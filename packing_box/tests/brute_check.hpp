// An independent check of a box packing, written without the library's own checks: every box
// re-derived from the order, overlaps by pairs, support by unit cells of the base, the centre of
// a partly supported base by separating directions. Meant for small orders (sides of a few tens).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "packing_box/model.hpp"

namespace box_test {

struct BruteBox {
  std::int64_t lo[3];
  std::int64_t hi[3];
};

// Extents along x, y, z for orientation code 0..5, spelled out independently of the library.
inline std::array<std::int64_t, 3> brute_extents(const packing_box::Dimensions& d, int code) {
  const std::int64_t x = static_cast<std::int64_t>(d.x), y = static_cast<std::int64_t>(d.y),
                     z = static_cast<std::int64_t>(d.z);
  switch (code) {
    case 0: return {x, y, z};
    case 1: return {y, x, z};
    case 2: return {z, y, x};
    case 3: return {y, z, x};
    case 4: return {x, z, y};
    default: return {z, x, y};
  }
}

// Whether `c` lies strictly inside the convex hull of `pts`: no direction leaves every point on
// one closed side of the line through `c`; such a direction can always be turned to be
// perpendicular to some point's offset from `c`.
inline bool brute_strictly_inside(const std::vector<std::pair<std::int64_t, std::int64_t>>& pts,
                                  std::pair<std::int64_t, std::int64_t> c) {
  bool other = false;
  for (const auto& p : pts) other = other || p != c;
  if (!other) return false;
  for (const auto& p : pts) {
    const std::int64_t dx = p.first - c.first, dy = p.second - c.second;
    if (dx == 0 && dy == 0) continue;  // c itself: a boundary c is caught by a neighbour's direction
    for (const int sign : {1, -1}) {
      const std::int64_t ux = -dy * sign, uy = dx * sign;
      bool all_behind = true;
      for (const auto& q : pts) {
        if ((q.first - c.first) * ux + (q.second - c.second) * uy > 0) {
          all_behind = false;
          break;
        }
      }
      if (all_behind) return false;
    }
  }
  return true;
}

// Appends one text per broken rule to `faults`.
inline std::vector<std::string> brute_check(const packing_box::BoxProject& order, const packing_box::BoxResult& r) {
  using namespace packing_box;
  std::vector<std::string> faults;
  std::set<std::pair<std::string, std::uint64_t>> containers_used, copies;
  for (const auto& pc : r.containers) {
    const ContainerType* type = nullptr;
    for (const auto& c : order.containers) {
      if (c.id == pc.container_id) type = &c;
    }
    if (type == nullptr) {
      faults.push_back("unknown container " + pc.container_id);
      continue;
    }
    if (pc.copy_index >= type->quantity || !containers_used.insert({pc.container_id, pc.copy_index}).second) {
      faults.push_back("container copy unavailable or repeated");
    }
    if (pc.placements.empty()) faults.push_back("empty container");
    std::vector<BruteBox> boxes;
    std::uint64_t weight = 0;
    for (const auto& p : pc.placements) {
      const BoxItem* item = nullptr;
      for (const auto& it : order.items) {
        if (it.id == p.item.item_id) item = &it;
      }
      if (item == nullptr) {
        faults.push_back("unknown box");
        continue;
      }
      if (p.item.copy_index >= item->quantity || !copies.insert({p.item.item_id, p.item.copy_index}).second) {
        faults.push_back("box copy unavailable or repeated");
      }
      if (std::find(item->orientations.begin(), item->orientations.end(), p.orientation) == item->orientations.end()) {
        faults.push_back("orientation not allowed");
      }
      const auto e = brute_extents(item->dimensions, static_cast<int>(p.orientation));
      BruteBox b{{static_cast<std::int64_t>(p.origin.x), static_cast<std::int64_t>(p.origin.y),
                  static_cast<std::int64_t>(p.origin.z)},
                 {}};
      const std::int64_t limit[3] = {static_cast<std::int64_t>(type->dimensions.x),
                                     static_cast<std::int64_t>(type->dimensions.y),
                                     static_cast<std::int64_t>(type->dimensions.z)};
      for (int a = 0; a < 3; ++a) {
        b.hi[a] = b.lo[a] + e[a];
        if (b.lo[a] < 0 || b.hi[a] > limit[a]) faults.push_back("box outside its container");
      }
      boxes.push_back(b);
      weight += item->weight_grams;
    }
    if (weight > type->max_weight_grams) faults.push_back("container over its weight limit");
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      for (std::size_t j = i + 1; j < boxes.size(); ++j) {
        bool overlap = true;
        for (int a = 0; a < 3; ++a) overlap = overlap && boxes[i].lo[a] < boxes[j].hi[a] && boxes[j].lo[a] < boxes[i].hi[a];
        if (overlap) faults.push_back("boxes overlap");
      }
    }
    if (order.support.mode == SupportMode::none) continue;
    for (const auto& b : boxes) {
      if (b.lo[2] == 0) continue;
      std::int64_t covered = 0;
      std::vector<std::pair<std::int64_t, std::int64_t>> corners;
      for (std::int64_t x = b.lo[0]; x < b.hi[0]; ++x) {
        for (std::int64_t y = b.lo[1]; y < b.hi[1]; ++y) {
          for (const auto& o : boxes) {
            if (o.hi[2] == b.lo[2] && o.lo[0] <= x && x < o.hi[0] && o.lo[1] <= y && y < o.hi[1]) {
              ++covered;
              break;
            }
          }
        }
      }
      for (const auto& o : boxes) {
        if (o.hi[2] != b.lo[2]) continue;
        const std::int64_t xl = std::max(b.lo[0], o.lo[0]), xh = std::min(b.hi[0], o.hi[0]);
        const std::int64_t yl = std::max(b.lo[1], o.lo[1]), yh = std::min(b.hi[1], o.hi[1]);
        if (xl >= xh || yl >= yh) continue;
        for (const auto& c : {std::pair{xl, yl}, std::pair{xl, yh}, std::pair{xh, yl}, std::pair{xh, yh}}) {
          corners.emplace_back(2 * c.first, 2 * c.second);
        }
      }
      const std::int64_t base = (b.hi[0] - b.lo[0]) * (b.hi[1] - b.lo[1]);
      if (order.support.mode == SupportMode::full_base) {
        if (covered != base) faults.push_back("base not fully supported");
      } else {
        const bool area_ok = covered * 100 >= static_cast<std::int64_t>(order.support.minimum_area_percent) * base;
        const bool centre = brute_strictly_inside(corners, {b.lo[0] + b.hi[0], b.lo[1] + b.hi[1]});
        if (!area_ok || !centre) faults.push_back("base not supported as the partial rule says");
      }
    }
  }
  for (const auto& u : r.unplaced) {
    if (!copies.insert({u.item_id, u.copy_index}).second) faults.push_back("unplaced copy repeated");
  }
  std::uint64_t requested = 0;
  for (const auto& it : order.items) requested += it.quantity;
  if (copies.size() != requested) faults.push_back("copies not accounted for");
  if (r.complete != r.unplaced.empty()) faults.push_back("completion flag");
  return faults;
}

}  // namespace box_test
