// An independent geometry check of placements: inside the bin, no two items overlap, no item
// overlaps a defect, rotation only where allowed. Written from the records alone.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace placement_check {

// Judges placements in two independent ways: `check` walks a finished list and returns the first
// broken rule as text, and `BruteForce` works out the best profit one bin can hold, as a yardstick
// for a search. Both read the same `ItemSpec` list, where an item type is an index into it.
// `check` compares rectangles pairwise through `overlap`, whereas `BruteForce` tries subsets of
// copies and paints them on a cell grid, undoing each step as it backtracks.
struct Rect {
  std::int64_t x, y, w, h;
};

struct ItemSpec {
  std::int64_t width, height;
  bool oriented;
  std::int32_t copies;
};

// `x` and `y` are the corner with the smallest coordinates, turned or not; `rotated` swaps width
// and height.
struct Placed {
  std::int32_t bin;
  std::int32_t item_type;
  std::int64_t x, y;
  bool rotated;
};

// Sides that only touch do not overlap: spans 0 to 3 and 3 to 5 fail at 3 < 3.
inline bool overlap(const Rect& a, const Rect& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// Empty when sound, else the first fault found. `defects[bin]` are the bin's obstacles.
inline std::string check(std::int64_t bin_w, std::int64_t bin_h, const std::vector<ItemSpec>& items,
                         const std::vector<Placed>& placed,
                         const std::vector<std::vector<Rect>>& defects = {}) {
  // Copies are counted over all bins together, since `copies` limits the whole placement.
  std::vector<std::int64_t> used(items.size(), 0);
  std::vector<Rect> rects;
  for (const Placed& p : placed) {
    std::ostringstream where;
    where << "item type " << p.item_type << " at (" << p.x << ", " << p.y << ") bin " << p.bin;
    if (p.item_type < 0 || static_cast<std::size_t>(p.item_type) >= items.size()) {
      return "unknown " + where.str();
    }
    const ItemSpec& s = items[static_cast<std::size_t>(p.item_type)];
    if (p.rotated && s.oriented) return "turned oriented " + where.str();
    Rect r{p.x, p.y, p.rotated ? s.height : s.width, p.rotated ? s.width : s.height};
    if (r.x < 0 || r.y < 0 || r.x + r.w > bin_w || r.y + r.h > bin_h) return "outside " + where.str();
    // Bins past the end of `defects` have no obstacles, so the default empty list means none
    // anywhere.
    if (static_cast<std::size_t>(p.bin) < defects.size()) {
      for (const Rect& d : defects[static_cast<std::size_t>(p.bin)]) {
        if (overlap(r, d)) return "on a defect " + where.str();
      }
    }
    // `rects[k]` belongs to `placed[k]` because each placement that passes adds exactly one
    // rectangle; skipping one would pair rectangles with the wrong bins.
    for (std::size_t k = 0; k < rects.size(); ++k) {
      if (placed[k].bin == p.bin && overlap(rects[k], r)) return "overlap " + where.str();
    }
    rects.push_back(r);
    if (++used[static_cast<std::size_t>(p.item_type)] > s.copies) return "too many copies of " + where.str();
  }
  return "";
}

// Largest total profit of item copies packable into one bin: exact, for a few small items on a
// small integer grid. Each subset is tried by covering the first empty cell (row by row) with an
// item corner or declaring it waste, which reaches every packing.
class BruteForce {
 public:
  // `profits` runs parallel to `items`: entry t is the profit of one copy of type t.
  BruteForce(std::int64_t w, std::int64_t h, std::vector<ItemSpec> items, std::vector<double> profits)
      : w_(w), h_(h), items_(std::move(items)), profits_(std::move(profits)) {}

  // Walks all subsets of the copies as bit masks, so the total number of copies must stay below 32
  // and each further copy doubles the work. The empty subset is covered by starting at profit 0.
  double optimum() {
    std::vector<std::int32_t> copies;  // one entry per copy: its item type
    for (std::size_t t = 0; t < items_.size(); ++t) {
      for (std::int32_t c = 0; c < items_[t].copies; ++c) copies.push_back(static_cast<std::int32_t>(t));
    }
    const std::size_t n = copies.size();
    double best = 0;
    for (std::uint32_t mask = 1; mask < (1U << n); ++mask) {
      double profit = 0;
      std::int64_t area = 0;
      std::vector<std::int32_t> subset;
      for (std::size_t i = 0; i < n; ++i) {
        if (mask & (1U << i)) {
          subset.push_back(copies[i]);
          profit += profits_[static_cast<std::size_t>(copies[i])];
          const ItemSpec& s = items_[static_cast<std::size_t>(copies[i])];
          area += s.width * s.height;
        }
      }
      // Only a subset that would raise the best profit and whose area fits is worth the costly
      // search.
      if (profit <= best || area > w_ * h_) continue;
      grid_.assign(static_cast<std::size_t>(w_ * h_), 0);
      remaining_ = subset;
      // The second argument is the number of cells that must stay empty: items of area 10 in a 4
      // by 3 bin leave 2.
      if (fill(0, w_ * h_ - area)) best = profit;
    }
    return best;
  }

 private:
  // The bounds come first, because a column past the right edge would index into the next row.
  bool fits(std::int64_t x, std::int64_t y, std::int64_t iw, std::int64_t ih) const {
    if (x + iw > w_ || y + ih > h_) return false;
    for (std::int64_t j = y; j < y + ih; ++j) {
      for (std::int64_t i = x; i < x + iw; ++i) {
        if (grid_[static_cast<std::size_t>(j * w_ + i)] != 0) return false;
      }
    }
    return true;
  }
  void mark(std::int64_t x, std::int64_t y, std::int64_t iw, std::int64_t ih, char v) {
    for (std::int64_t j = y; j < y + ih; ++j) {
      for (std::int64_t i = x; i < x + iw; ++i) grid_[static_cast<std::size_t>(j * w_ + i)] = v;
    }
  }
  // Expects every cell before `cell` to be decided, as item or as waste. Whatever the result, it
  // leaves `grid_` and `remaining_` as it found them.
  bool fill(std::int64_t cell, std::int64_t waste) {
    if (remaining_.empty()) return true;
    while (cell < w_ * h_ && grid_[static_cast<std::size_t>(cell)] != 0) ++cell;
    if (cell >= w_ * h_) return false;
    // Cells are numbered row by row: in a bin 4 wide, cell 6 is x = 2, y = 1.
    const std::int64_t x = cell % w_;
    const std::int64_t y = cell / w_;
    for (std::size_t k = 0; k < remaining_.size(); ++k) {
      // Copies were listed type by type and are put back where they were taken, so equal ones stay
      // adjacent and comparing with the neighbour is enough.
      if (k > 0 && remaining_[k] == remaining_[k - 1]) continue;  // identical copies
      const ItemSpec& s = items_[static_cast<std::size_t>(remaining_[k])];
      for (int turn = 0; turn < (s.oriented || s.width == s.height ? 1 : 2); ++turn) {
        std::int64_t iw = turn ? s.height : s.width;
        std::int64_t ih = turn ? s.width : s.height;
        if (!fits(x, y, iw, ih)) continue;
        mark(x, y, iw, ih, 1);
        std::int32_t t = remaining_[k];
        remaining_.erase(remaining_.begin() + static_cast<std::ptrdiff_t>(k));
        bool ok = fill(cell + 1, waste);
        remaining_.insert(remaining_.begin() + static_cast<std::ptrdiff_t>(k), t);
        mark(x, y, iw, ih, 0);
        if (ok) return true;
      }
    }
    // With no waste left this cell has to be covered, and no item could do it.
    if (waste == 0) return false;
    // The value 2 makes `fits` refuse the cell, so no later item can cover what was declared
    // waste.
    grid_[static_cast<std::size_t>(cell)] = 2;
    bool ok = fill(cell + 1, waste - 1);
    grid_[static_cast<std::size_t>(cell)] = 0;
    return ok;
  }

  std::int64_t w_, h_;
  std::vector<ItemSpec> items_;
  std::vector<double> profits_;
  std::vector<char> grid_;
  std::vector<std::int32_t> remaining_;
};

}  // namespace placement_check
