// Pairs of closed boxes [x0, x1] × [y0, y1] that intersect, found by a sweep along x with the
// active boxes in a max-tree over their y starts: O((n + pairs) log n) instead of all pairs.
// The layout validator and cut planning use it to find the few pairs their exact pair tests must
// look at; every pair those tests can flag intersects as closed boxes. Its sorts and its sweep
// look at the caller's stop (`Looker`) as they go.
#pragma once

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <vector>

#include "looker.hpp"
#include "platform/int128.hpp"

namespace nesting_core::detail {

struct SweepBox {
  platform::u128 x0, x1, y0, y1;  // x0 ≤ x1, y0 ≤ y1
};

class BoxSweep {
 public:
  // Calls `visit(i, j)` once for every unordered pair of intersecting boxes (in no fixed order);
  // stops early when `visit` returns true, and then returns true. Once `look` says stop it
  // returns false at once (the caller reads `look.stopped()`), some pairs unvisited.
  template <class Visit>
  bool run(const std::vector<SweepBox>& boxes, Visit&& visit, Looker& look) {
    const std::size_t n = boxes.size();
    if (n < 2) return false;
    by_x0_.resize(n);
    by_x1_.resize(n);
    by_y0_.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) by_x0_[i] = by_x1_[i] = by_y0_[i] = i;
    // Ties go by index, so every sort gives the one order.
    auto by = [&](platform::u128 SweepBox::*field) {
      return [&boxes, field](std::uint32_t a, std::uint32_t b) {
        return std::tie(boxes[a].*field, a) < std::tie(boxes[b].*field, b);
      };
    };
    auto looked = [&look] { return look.spent(platform::kStepsPerLook); };
    if (!platform::sort_looking(by_x0_, scratch_, by(&SweepBox::x0), looked) ||
        !platform::sort_looking(by_x1_, scratch_, by(&SweepBox::x1), looked) ||
        !platform::sort_looking(by_y0_, scratch_, by(&SweepBox::y0), looked))
      return false;
    rank_.resize(n);
    for (std::uint32_t r = 0; r < n; ++r) rank_[by_y0_[r]] = r;
    size_ = 1;
    while (size_ < n) size_ <<= 1;
    tree_.assign(2 * size_, 0);
    std::size_t gone = 0;
    for (const std::uint32_t b : by_x0_) {
      if (look.spent(1)) return false;
      const SweepBox& box = boxes[b];
      // Boxes ending before this one starts can meet no later box either.
      while (gone < n && boxes[by_x1_[gone]].x1 < box.x0) set(rank_[by_x1_[gone++]], 0);
      // Active boxes with y0 ≤ box.y1 (a prefix of the y0 order) and y1 ≥ box.y0.
      const std::size_t prefix = static_cast<std::size_t>(
          std::upper_bound(by_y0_.begin(), by_y0_.end(), box.y1,
                           [&](platform::u128 v, std::uint32_t i) { return v < boxes[i].y0; }) -
          by_y0_.begin());
      if (prefix > 0 && report(1, 0, size_, prefix, box.y0, b, visit)) return true;
      set(rank_[b], box.y1 + 1);
    }
    return false;
  }

 private:
  void set(std::size_t leaf, platform::u128 value) {
    std::size_t at = leaf + size_;
    tree_[at] = value;
    for (at >>= 1; at > 0; at >>= 1) tree_[at] = std::max(tree_[2 * at], tree_[2 * at + 1]);
  }

  // Leaves in [lo, hi) of `node` below `limit` whose stored y1 + 1 exceeds `y0`.
  template <class Visit>
  bool report(std::size_t node, std::size_t lo, std::size_t hi, std::size_t limit, platform::u128 y0,
              std::uint32_t b, Visit& visit) {
    if (lo >= limit || tree_[node] <= y0) return false;
    if (hi - lo == 1) return visit(by_y0_[lo], b);
    const std::size_t mid = lo + (hi - lo) / 2;
    return report(2 * node, lo, mid, limit, y0, b, visit) || report(2 * node + 1, mid, hi, limit, y0, b, visit);
  }

  std::vector<std::uint32_t> by_x0_, by_x1_, by_y0_, rank_, scratch_;
  std::vector<platform::u128> tree_;  // per y0 rank: y1 + 1 of an active box, 0 when inactive
  std::size_t size_ = 1;
};

}  // namespace nesting_core::detail
