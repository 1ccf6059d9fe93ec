// Guillotine cut planning: candidate cuts, the (memoised) depth-first search and common lines.
#include "nesting_core/cut_plan.hpp"

#include <algorithm>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>

#include "box_sweep.hpp"
#include "looker.hpp"
#include "platform/saturating.hpp"

namespace nesting_core {
namespace {

using detail::Looker;
using platform::sort_looking;
using platform::sat_add;

struct Box {
  std::uint64_t x, y, w, h;
  std::string_view id;
};

// A candidate before it is expanded: the split count k of the axis order, and its sort key.
struct Cut {
  std::uint64_t imbalance;
  std::uint64_t span_length;
  CutAxis axis;
  std::uint64_t position;
  std::size_t k;
  std::uint64_t span_start, span_end;
};

bool cut_less(const Cut& a, const Cut& b) {
  return std::tie(a.imbalance, a.span_length, a.axis, a.position) <
         std::tie(b.imbalance, b.span_length, b.axis, b.position);
}

std::uint64_t coord(const Box& b, CutAxis axis) { return axis == CutAxis::vertical ? b.x : b.y; }
std::uint64_t other(const Box& b, CutAxis axis) { return axis == CutAxis::vertical ? b.y : b.x; }
std::uint64_t extent(const Box& b, CutAxis axis) { return axis == CutAxis::vertical ? b.w : b.h; }

// The search over one sheet. Every node owns a slice [begin, end) of `work_` (indices into
// `boxes_`), which it reorders freely; the children work on sub-slices. It looks at `look` once
// per few thousand boxes handled; once that says stop every search fails (the caller reads
// `look.stopped()` and discards the plan).
class CutSearch {
 public:
  CutSearch(std::span<const Box> boxes, std::uint64_t kerf, std::vector<GuillotineCut>& cuts, Looker& look)
      : boxes_(boxes), kerf_(kerf), cuts_(cuts), look_(look) {
    work_.resize(boxes.size());
    for (std::uint32_t i = 0; i < work_.size(); ++i) work_[i] = i;
    scratch_.resize(boxes.size());
    pending_.reserve(boxes.size() + 1);
  }

  bool run(const CutRegion& region) {
    const std::size_t n = work_.size();
    // Any separation of all boxes separates every pair, and the well-placed boxes among them:
    // when those cannot be separated nothing can, and when they can, so can every well-placed
    // subset. Both tests only cut short searches that fail anyway.
    if (!well_formed(region, 0, n) && (!pairs_apart(0, n) || !well_placed_part_separable(region, 0, n))) {
      return false;
    }
    return search(region, 0, n, 0);
  }

 private:
  // The order of an axis: the coordinate, the other coordinate, the id, the index (total).
  auto axis_less(CutAxis axis) const {
    return [this, axis](std::uint32_t a, std::uint32_t b) {
      const Box& p = boxes_[a];
      const Box& q = boxes_[b];
      return std::tuple(coord(p, axis), other(p, axis), p.id, a) < std::tuple(coord(q, axis), other(q, axis), q.id, b);
    };
  }

  void sort_slice(std::size_t begin, std::size_t end, CutAxis axis) {
    std::sort(work_.begin() + static_cast<std::ptrdiff_t>(begin), work_.begin() + static_cast<std::ptrdiff_t>(end),
              axis_less(axis));
  }

  // Candidates of one axis for the slice, passed to `sink` in increasing k; leaves the slice in
  // that axis order.
  template <class Sink>
  void candidates(const CutRegion& r, std::size_t begin, std::size_t end, CutAxis axis, Sink&& sink) {
    sort_slice(begin, end, axis);
    scan_candidates(r, work_, begin, end, axis, sink);
  }

  // Candidates of one axis for the positions [begin, end) of `order`, which are in that axis's
  // order, passed to `sink` in increasing k.
  template <class Sink>
  void scan_candidates(const CutRegion& r, const std::vector<std::uint32_t>& order, std::size_t begin,
                       std::size_t end, CutAxis axis, Sink&& sink) {
    const std::size_t n = end - begin;
    const std::uint64_t start = axis == CutAxis::vertical ? r.x : r.y;
    const std::uint64_t ext = axis == CutAxis::vertical ? r.width : r.height;
    std::uint64_t region_end = 0;
    if (__builtin_add_overflow(start, ext, &region_end)) return;
    const std::uint64_t span_start = axis == CutAxis::vertical ? r.y : r.x;
    const std::uint64_t span_end = sat_add(span_start, axis == CutAxis::vertical ? r.height : r.width);
    // scratch_[i]: the smallest start among slice positions i … n − 1.
    std::uint64_t min_start = ~std::uint64_t{0};
    for (std::size_t i = n; i-- > 0;) {
      min_start = std::min(min_start, coord(boxes_[order[begin + i]], axis));
      scratch_[i] = min_start;
    }
    std::uint64_t end1 = 0;
    for (std::size_t k = 1; k < n; ++k) {
      const Box& b = boxes_[order[begin + k - 1]];
      end1 = std::max(end1, sat_add(coord(b, axis), extent(b, axis)));
      const std::uint64_t start2 = scratch_[k];
      if (sat_add(end1, kerf_) > start2) continue;
      const std::uint64_t position = end1 + (start2 - end1) / 2;
      if (!(start < position && position < region_end)) continue;
      const std::uint64_t imbalance = k > n - k ? k - (n - k) : (n - k) - k;
      sink(Cut{imbalance, span_end > span_start ? span_end - span_start : 0, axis, position, k,
               span_start, span_end});
    }
  }

  // True when `b` has positive size and lies inside `r` without overflow. For a set of such
  // boxes separability does not depend on the region and is inherited by subsets.
  static bool well_placed(const CutRegion& r, const Box& b) {
    std::uint64_t rx = 0, ry = 0, bx = 0, by = 0;
    if (__builtin_add_overflow(r.x, r.width, &rx) || __builtin_add_overflow(r.y, r.height, &ry)) return false;
    if (b.w == 0 || b.h == 0 || b.x < r.x || b.y < r.y) return false;
    if (__builtin_add_overflow(b.x, b.w, &bx) || __builtin_add_overflow(b.y, b.h, &by)) return false;
    return bx <= rx && by <= ry;
  }

  bool well_formed(const CutRegion& r, std::size_t begin, std::size_t end) const {
    for (std::size_t i = begin; i < end; ++i) {
      if (!well_placed(r, boxes_[work_[i]])) return false;
    }
    return true;
  }

  // Whether every two boxes of the slice lie at least a kerf apart along x or along y, as a cut
  // between them needs (ends saturating, as in `candidates`).
  bool pairs_apart(std::size_t begin, std::size_t end) {
    auto before = [&](std::uint64_t c, std::uint64_t e, std::uint64_t start) {
      return sat_add(sat_add(c, e), kerf_) <= start;
    };
    // Only boxes whose closed extents, widened by the kerf, meet can fail the test.
    sweep_boxes_.clear();
    for (std::size_t i = begin; i < end; ++i) {
      const Box& a = boxes_[work_[i]];
      sweep_boxes_.push_back({a.x, sat_add(sat_add(a.x, a.w), kerf_), a.y, sat_add(sat_add(a.y, a.h), kerf_)});
    }
    return !sweep_.run(
        sweep_boxes_,
        [&](std::uint32_t i, std::uint32_t j) {
          const Box& a = boxes_[work_[begin + i]];
          const Box& b = boxes_[work_[begin + j]];
          return !before(a.x, a.w, b.x) && !before(b.x, b.w, a.x) && !before(a.y, a.h, b.y) && !before(b.y, b.h, a.y);
        },
        look_);
  }

  // Whether the well-placed boxes of a slice can be separated.
  bool well_placed_part_separable(const CutRegion& r, std::size_t begin, std::size_t end) const {
    std::vector<Box> inner;
    for (std::size_t i = begin; i < end; ++i) {
      if (well_placed(r, boxes_[work_[i]])) inner.push_back(boxes_[work_[i]]);
    }
    if (inner.size() < 2) return true;
    std::vector<GuillotineCut> unused;
    CutSearch sub(inner, kerf_, unused, look_);
    return sub.run(r);
  }

  // The two sub-regions of cut `c` of `r`.
  static std::pair<CutRegion, CutRegion> split(const CutRegion& r, const Cut& c) {
    CutRegion first = r;
    CutRegion second = r;
    if (c.axis == CutAxis::vertical) {
      first.width = c.position - r.x;
      second.x = c.position;
      second.width = r.x + r.width - c.position;
    } else {
      first.height = c.position - r.y;
      second.y = c.position;
      second.height = r.y + r.height - c.position;
    }
    return {first, second};
  }

  // A slice of well-placed boxes: the first candidate of every piece decides, so the plan is
  // built piece by piece in plan order (a piece's cut, its first side, then its second side)
  // from an explicit stack, however deep it is. The slice is sorted once along each axis; a cut
  // keeps its axis's order split at k and splits the other axis's order stably by side, so
  // every piece finds both orders at hand (the order each piece would sort itself into) and a
  // sheet costs two sorts and a pass per level instead of three sorts per piece. `work_` is left
  // as it was.
  bool plan_well_formed(const CutRegion& r, std::size_t begin, std::size_t end, std::uint64_t depth) {
    const std::size_t mark = cuts_.size();
    const std::size_t n = end - begin;
    auto looked = [this] { return look_.spent(platform::kStepsPerLook); };
    for (const CutAxis axis : {CutAxis::vertical, CutAxis::horizontal}) {
      std::vector<std::uint32_t>& order = by_axis_[static_cast<std::size_t>(axis)];
      order.assign(work_.begin() + static_cast<std::ptrdiff_t>(begin), work_.begin() + static_cast<std::ptrdiff_t>(end));
      if (!sort_looking(order, sort_scratch_, axis_less(axis), looked)) return false;
    }
    first_side_.resize(boxes_.size());
    sort_scratch_.resize(n);  // now the second side of a split
    pending_.clear();
    pending_.push_back(Piece{r, 0, n, depth});
    while (!pending_.empty()) {
      const Piece piece = pending_.back();
      pending_.pop_back();
      if (piece.end - piece.begin < 2) continue;
      if (look_.spent(piece.end - piece.begin)) {
        cuts_.resize(mark);
        return false;
      }
      bool found = false;
      Cut best{};
      auto keep_best = [&](const Cut& c) {
        if (!found || cut_less(c, best)) best = c;
        found = true;
      };
      scan_candidates(piece.region, by_axis_[0], piece.begin, piece.end, CutAxis::vertical, keep_best);
      scan_candidates(piece.region, by_axis_[1], piece.begin, piece.end, CutAxis::horizontal, keep_best);
      if (!found) {
        cuts_.resize(mark);
        return false;
      }
      cuts_.push_back(GuillotineCut{0, piece.depth, best.axis, best.position, best.span_start, best.span_end});
      const std::size_t mid = piece.begin + best.k;
      const std::size_t along = static_cast<std::size_t>(best.axis);
      const std::vector<std::uint32_t>& cut_order = by_axis_[along];
      for (std::size_t i = piece.begin; i < piece.end; ++i) first_side_[cut_order[i]] = i < mid ? 1 : 0;
      std::vector<std::uint32_t>& across = by_axis_[1 - along];
      std::size_t firsts = piece.begin, seconds = 0;
      for (std::size_t i = piece.begin; i < piece.end; ++i) {
        const std::uint32_t b = across[i];
        if (first_side_[b]) {
          across[firsts++] = b;
        } else {
          sort_scratch_[seconds++] = b;
        }
      }
      std::copy(sort_scratch_.begin(), sort_scratch_.begin() + static_cast<std::ptrdiff_t>(seconds),
                across.begin() + static_cast<std::ptrdiff_t>(firsts));
      const auto [first, second] = split(piece.region, best);
      pending_.push_back(Piece{second, mid, piece.end, piece.depth + 1});
      pending_.push_back(Piece{first, piece.begin, mid, piece.depth + 1});
    }
    return true;
  }

  bool try_cut(const CutRegion& r, std::size_t begin, std::size_t end, std::uint64_t depth,
               const Cut& c) {
    const std::size_t mark = cuts_.size();
    cuts_.push_back(GuillotineCut{0, depth, c.axis, c.position, c.span_start, c.span_end});
    sort_slice(begin, end, c.axis);
    const auto [first, second] = split(r, c);
    const std::size_t mid = begin + c.k;
    if (well_formed(first, begin, mid) && !well_formed(second, mid, end)) {
      // A well-placed first side succeeds (see `run`), so settle the uncertain second side before
      // building the first side's cuts, then put them back in plan order.
      const std::size_t second_at = cuts_.size();
      if (search(second, mid, end, depth + 1)) {
        const std::size_t first_at = cuts_.size();
        if (search(first, begin, mid, depth + 1)) {
          std::rotate(cuts_.begin() + static_cast<std::ptrdiff_t>(second_at),
                      cuts_.begin() + static_cast<std::ptrdiff_t>(first_at), cuts_.end());
          return true;
        }
      }
    } else if (search(first, begin, mid, depth + 1) && search(second, mid, end, depth + 1)) {
      return true;
    }
    cuts_.resize(mark);
    return false;
  }

  bool search(const CutRegion& r, std::size_t begin, std::size_t end, std::uint64_t depth) {
    if (end - begin < 2) return true;
    if (look_.spent(end - begin)) return false;
    // The first candidate decides: a separable set succeeds on it, so its failure is final.
    if (well_formed(r, begin, end)) return plan_well_formed(r, begin, end, depth);
    // General sets: full backtracking, remembering sub-problems that failed (success or failure
    // depends only on the region and the set, never on the depth).
    std::vector<std::uint32_t> members(work_.begin() + static_cast<std::ptrdiff_t>(begin),
                                       work_.begin() + static_cast<std::ptrdiff_t>(end));
    std::sort(members.begin(), members.end());
    MemoKey key{r.x, r.y, r.width, r.height, std::move(members)};
    if (failed_.contains(key)) return false;
    std::vector<Cut> list;
    auto collect = [&](const Cut& c) { list.push_back(c); };
    candidates(r, begin, end, CutAxis::vertical, collect);
    candidates(r, begin, end, CutAxis::horizontal, collect);
    std::stable_sort(list.begin(), list.end(), cut_less);
    for (const Cut& c : list) {
      if (try_cut(r, begin, end, depth, c)) return true;
    }
    if (!look_.stopped()) failed_.insert(std::move(key));
    return false;
  }

  using MemoKey = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t,
                             std::vector<std::uint32_t>>;

  std::span<const Box> boxes_;
  std::uint64_t kerf_;
  std::vector<GuillotineCut>& cuts_;
  Looker& look_;
  std::vector<std::uint32_t> work_;
  std::vector<std::uint64_t> scratch_;  // suffix minima of a scan
  // A well-placed slice in each axis's order, and the sorts' (then the splits') scratch.
  std::vector<std::uint32_t> by_axis_[2], sort_scratch_;
  std::vector<std::uint8_t> first_side_;                  // per box: on the first side of the cut
  struct Piece {
    CutRegion region;
    std::size_t begin, end;
    std::uint64_t depth;
  };
  std::vector<Piece> pending_;  // pieces still to plan; never more than the boxes
  std::set<MemoKey> failed_;
  std::vector<detail::SweepBox> sweep_boxes_;
  detail::BoxSweep sweep_;
};

Box box_of(const Placement& p) { return Box{p.x, p.y, p.width, p.height, p.part_instance_id}; }


}  // namespace

CutRegion usable_cut_region(const SheetLayout& sheet, const Margins& m) {
  std::uint64_t horizontal = 0;
  std::uint64_t vertical = 0;
  CutRegion r{m.left, m.top, 0, 0};
  if (!__builtin_add_overflow(m.left, m.right, &horizontal) && horizontal <= sheet.width) {
    r.width = sheet.width - horizontal;
  }
  if (!__builtin_add_overflow(m.top, m.bottom, &vertical) && vertical <= sheet.height) {
    r.height = sheet.height - vertical;
  }
  return r;
}

bool search_guillotine_cuts(const CutRegion& region, std::span<const Placement* const> placements,
                            std::uint64_t kerf, std::uint64_t depth,
                            std::vector<GuillotineCut>& cuts) {
  std::vector<Box> boxes;
  boxes.reserve(placements.size());
  for (const Placement* p : placements) boxes.push_back(box_of(*p));
  std::vector<GuillotineCut> found;
  detail::Looker never;
  CutSearch search(boxes, kerf, found, never);
  if (!search.run(region)) return false;
  for (auto& c : found) {
    c.depth += depth;
    cuts.push_back(c);
  }
  return true;
}

std::vector<CutCandidate> collect_cut_candidates(const CutRegion& region,
                                                 std::span<const Placement* const> placements,
                                                 std::uint64_t kerf, CutAxis axis) {
  const std::size_t n = placements.size();
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  auto key = [&](std::size_t i) {
    const Placement& p = *placements[i];
    const bool v = axis == CutAxis::vertical;
    return std::tuple(v ? p.x : p.y, v ? p.y : p.x, std::string_view(p.part_instance_id), i);
  };
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
  const bool v = axis == CutAxis::vertical;
  const std::uint64_t start = v ? region.x : region.y;
  std::uint64_t region_end = 0;
  std::vector<CutCandidate> out;
  if (__builtin_add_overflow(start, v ? region.width : region.height, &region_end)) return out;
  const std::uint64_t span_start = v ? region.y : region.x;
  const std::uint64_t span_end = sat_add(span_start, v ? region.height : region.width);
  for (std::size_t k = 1; k < n; ++k) {
    std::uint64_t end1 = 0;
    std::uint64_t start2 = ~std::uint64_t{0};
    for (std::size_t i = 0; i < n; ++i) {
      const Placement& p = *placements[order[i]];
      const std::uint64_t c = v ? p.x : p.y;
      if (i < k) {
        end1 = std::max(end1, sat_add(c, v ? p.width : p.height));
      } else {
        start2 = std::min(start2, c);
      }
    }
    if (sat_add(end1, kerf) > start2) continue;
    const std::uint64_t position = end1 + (start2 - end1) / 2;
    if (!(start < position && position < region_end)) continue;
    CutCandidate c;
    for (std::size_t i = 0; i < n; ++i) {
      (i < k ? c.first_side : c.second_side).push_back(placements[order[i]]);
    }
    c.position = position;
    c.span_start = span_start;
    c.span_end = span_end;
    c.first_region = region;
    c.second_region = region;
    if (v) {
      c.first_region.width = position - region.x;
      c.second_region.x = position;
      c.second_region.width = region_end - position;
    } else {
      c.first_region.height = position - region.y;
      c.second_region.y = position;
      c.second_region.height = region_end - position;
    }
    c.imbalance = k > n - k ? k - (n - k) : (n - k) - k;
    c.axis = axis;
    out.push_back(std::move(c));
  }
  return out;
}

namespace {

// Contacts along one axis: a right (or far) edge at c touching a left (or near) edge at c, each
// pair once, counted by the length over which their spans overlap. Per contact line that length
// summed over pairs is the integral of (edges ending there) × (edges starting there) along the
// span, taken by a sweep. A part without extent on the axis both ends and starts at its line:
// its pairing with itself is dropped and a pair of two such parts, seen in both directions,
// counted once. The sweep looks at `look` as it goes; once that says stop its total means nothing.
class ContactSweep {
 public:
  explicit ContactSweep(Looker& look) : look_(look) {}

  // The common line length of `ps`: their contacts along both axes.
  std::uint64_t both_axes(std::span<const Placement> ps) { return platform::sat_u64(run(ps, true) + run(ps, false)); }

  platform::u128 run(std::span<const Placement> ps, bool vertical) {
    lines_.clear();
    lines_.reserve(2 * ps.size());
    events_.reserve(4 * ps.size());
    for (const Placement& p : ps) {
      const std::uint64_t lo = vertical ? p.x : p.y;
      const std::uint64_t hi = sat_add(lo, vertical ? p.width : p.height);
      const std::uint64_t s0 = vertical ? p.y : p.x;
      const std::uint64_t s1 = sat_add(s0, vertical ? p.height : p.width);
      if (s1 == s0) continue;  // overlaps nothing
      if (lo == hi) {
        lines_.push_back({lo, s0, s1, kBoth});
      } else {
        lines_.push_back({hi, s0, s1, kEnds});
        lines_.push_back({lo, s0, s1, kStarts});
      }
    }
    // Only the grouping by line matters: a line's total does not depend on the order of its edges.
    if (!sort_looking(lines_, scratch_, [](const Edge& a, const Edge& b) { return a.at < b.at; },
                      [this] { return look_.spent(platform::kStepsPerLook); }))
      return 0;
    platform::u128 total = 0;
    for (std::size_t g = 0; g < lines_.size();) {
      std::size_t e = g;
      bool ends = false, starts = false;
      while (e < lines_.size() && lines_[e].at == lines_[g].at) {
        ends = ends || lines_[e].role != kStarts;
        starts = starts || lines_[e].role != kEnds;
        ++e;
      }
      if (ends && starts && e - g > 1) total += line(g, e);
      if (look_.spent(e - g)) return 0;
      g = e;
    }
    return total;
  }

 private:
  enum Role : std::uint8_t { kEnds, kStarts, kBoth };
  struct Edge {
    std::uint64_t at, s0, s1;
    Role role;
  };
  struct Event {
    std::uint64_t pos;
    std::int32_t ends, starts, both;
  };

  platform::u128 line(std::size_t g, std::size_t e) {
    events_.clear();
    platform::u128 self = 0;
    for (std::size_t i = g; i < e; ++i) {
      const Edge& edge = lines_[i];
      const std::int32_t en = edge.role != kStarts, st = edge.role != kEnds, bo = edge.role == kBoth;
      events_.push_back({edge.s0, en, st, bo});
      events_.push_back({edge.s1, -en, -st, -bo});
      if (bo) self += edge.s1 - edge.s0;
    }
    std::sort(events_.begin(), events_.end(), [](const Event& a, const Event& b) { return a.pos < b.pos; });
    platform::u128 cross = 0, both = 0;
    std::int64_t ends = 0, starts = 0, twice = 0;
    std::uint64_t from = 0;
    for (const Event& ev : events_) {
      const platform::u128 len = ev.pos - from;
      cross += len * static_cast<std::uint64_t>(ends * starts);
      both += len * static_cast<std::uint64_t>(twice * twice);
      ends += ev.ends;
      starts += ev.starts;
      twice += ev.both;
      from = ev.pos;
    }
    // cross counts every ordered (ending, starting) pair including a part with itself; `both`
    // counts the ordered pairs of parts without extent, which meet both ways.
    return cross - self - (both - self) / 2;
  }

  Looker& look_;
  std::vector<Edge> lines_, scratch_;
  std::vector<Event> events_;
};

// The plan of one sheet, looking at `look` as it goes (a plan stopped by it means nothing).
SheetCutPlan plan_cuts(const SheetLayout& sheet, const Margins& margins, std::uint64_t kerf, Looker& look) {
  SheetCutPlan plan;
  plan.sheet_index = sheet.sheet_index;
  std::vector<Box> boxes;
  boxes.reserve(sheet.placements.size());
  for (const auto& p : sheet.placements) boxes.push_back(box_of(p));
  // A plan of n parts has at most n − 1 cuts (each splits one set in two), so the list never
  // grows while the search runs.
  if (boxes.size() >= 2) plan.cuts.reserve(boxes.size() - 1);
  CutSearch search(boxes, kerf, plan.cuts, look);
  if (search.run(usable_cut_region(sheet, margins))) {
    plan.guillotine_feasible = true;
    std::uint64_t sequence = 0;
    for (auto& c : plan.cuts) {
      c.sequence = ++sequence;
      platform::sat_add_to(plan.guillotine_cut_length, c.span_end > c.span_start ? c.span_end - c.span_start : 0);
    }
  } else {
    plan.cuts.clear();
  }
  if (look.stopped()) return plan;
  plan.common_line_length = ContactSweep(look).both_axes(sheet.placements);
  return plan;
}

}  // namespace

std::uint64_t common_line_length(std::span<const Placement> placements) {
  detail::Looker never;
  return ContactSweep(never).both_axes(placements);
}

SheetCutPlan plan_sheet_cuts(const SheetLayout& sheet, const Margins& margins, std::uint64_t kerf) {
  detail::Looker never;
  return plan_cuts(sheet, margins, kerf, never);
}

std::optional<SheetCutPlan> plan_sheet_cuts_until(const SheetLayout& sheet, const Margins& margins, std::uint64_t kerf,
                                                  const std::function<bool()>& stop) {
  detail::Looker look(&stop);
  SheetCutPlan plan = plan_cuts(sheet, margins, kerf, look);
  if (look.stopped()) return std::nullopt;
  return plan;
}

}  // namespace nesting_core
