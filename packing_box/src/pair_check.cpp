// The pair tests of the box result check. A container of few boxes takes every pair, box by box in
// list order; a larger one sweeps: overlaps by a segment tree over the boxes' floors with a plane
// sweep in each of its nodes, and support contacts by a plane sweep per height.
#include "packing_box/pair_check.hpp"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <optional>
#include <utility>

#include "platform/int128.hpp"

namespace packing_box {
namespace {

using platform::u128;

// A box's footprint as an open rectangle (x0, x1) × (y0, y1), with the box's index in its list.
// `red` marks the boxes a search for an overlap with a low index asks about (below).
struct Flat {
  std::uint64_t x0, x1, y0, y1;
  std::uint32_t id;
  bool red;
};

Flat flat_of(const SpaceBox& b, std::uint32_t id, bool red) { return {b.x0, b.x1, b.y0, b.y1, id, red}; }

bool footprints_meet(const Flat& a, const Flat& b) { return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1; }

enum class Sweep : std::uint8_t { done, ended, stopped };  // ended: the visitor asked to end

// Below this many candidate pairs a plane sweep costs more than testing them all.
constexpr std::size_t kPlainPairs = 256;

// The pairs (a of `as`, b of `bs`) whose footprints meet, each once, in no fixed order, or with
// `bs` empty the pairs within `as`; with `red_only`, only the pairs of which one box is red. A
// sweep along x: the rectangles that have started and not ended are kept, per side, in a max-tree
// over their ranks by y0 holding their y1, so the rectangles of the other side (of the same one,
// within one set) that meet a new one are the leaves of a rank prefix (y0 below its y1) holding
// more than its y0. O((m + pairs) log m) for m rectangles.
class PlaneSweep {
 public:
  template <class Visit>
  Sweep run(std::span<const Flat> as, std::span<const Flat> bs, bool red_only, Visit&& visit, CheckLook& look) {
    within_ = bs.empty();
    if (as.empty() || (within_ && as.size() < 2)) return Sweep::done;
    if (within_ ? as.size() * as.size() / 2 <= kPlainPairs : as.size() * bs.size() <= kPlainPairs) {
      for (std::size_t i = 0; i < as.size(); ++i) {
        const Flat& a = as[i];
        for (std::size_t j = within_ ? i + 1 : 0; j < (within_ ? as.size() : bs.size()); ++j) {
          const Flat& b = within_ ? as[j] : bs[j];
          if (look.step()) return Sweep::stopped;
          if ((red_only && !a.red && !b.red) || !footprints_meet(a, b)) continue;
          if (visit(a.id, b.id)) return Sweep::ended;
        }
      }
      return Sweep::done;
    }
    na_ = as.size();
    const std::size_t m = as.size() + bs.size();
    if (look.step(m)) return Sweep::stopped;  // the sorts below: a few steps per rectangle
    all_.assign(as.begin(), as.end());
    all_.insert(all_.end(), bs.begin(), bs.end());
    auto order_by = [&](std::vector<std::uint32_t>& order, auto key) {
      order.resize(m);
      std::iota(order.begin(), order.end(), std::uint32_t{0});
      std::sort(order.begin(), order.end(), [&](std::uint32_t i, std::uint32_t j) {
        const std::uint64_t ki = key(all_[i]), kj = key(all_[j]);
        return ki != kj ? ki < kj : i < j;
      });
    };
    order_by(by_y0_, [](const Flat& f) { return f.y0; });
    order_by(by_x0_, [](const Flat& f) { return f.x0; });
    order_by(by_x1_, [](const Flat& f) { return f.x1; });
    rank_.resize(m);
    y0s_.resize(m);
    for (std::uint32_t r = 0; r < m; ++r) {
      rank_[by_y0_[r]] = r;
      y0s_[r] = all_[by_y0_[r]].y0;
    }
    size_ = 1;
    while (size_ < m) size_ <<= 1;
    for (int side = 0; side < (within_ ? 1 : 2); ++side) {
      all_tree_[side].assign(2 * size_, 0);
      if (red_only) red_tree_[side].assign(2 * size_, 0);
    }
    std::size_t gone = 0;
    for (const std::uint32_t k : by_x0_) {
      if (look.step()) return Sweep::stopped;
      const Flat& e = all_[k];
      // Rectangles that end where this one starts or before meet neither it nor a later one.
      while (gone < m && all_[by_x1_[gone]].x1 <= e.x0) {
        const std::uint32_t j = by_x1_[gone++];
        set(all_tree_[side_of(j)], rank_[j], 0);
        if (red_only && all_[j].red) set(red_tree_[side_of(j)], rank_[j], 0);
      }
      const int other = within_ ? 0 : 1 - side_of(k);
      const std::vector<std::uint64_t>& tree = red_only && !e.red ? red_tree_[other] : all_tree_[other];
      const auto prefix =
          static_cast<std::size_t>(std::lower_bound(y0s_.begin(), y0s_.end(), e.y1) - y0s_.begin());
      if (prefix > 0 && tree[1] > e.y0) {
        const Sweep s = report(tree, 1, 0, size_, prefix, k, visit, look);
        if (s != Sweep::done) return s;
      }
      set(all_tree_[side_of(k)], rank_[k], e.y1);
      if (red_only && e.red) set(red_tree_[side_of(k)], rank_[k], e.y1);
    }
    return Sweep::done;
  }

 private:
  [[nodiscard]] int side_of(std::uint32_t k) const { return k < na_ ? 0 : 1; }

  void set(std::vector<std::uint64_t>& tree, std::size_t leaf, std::uint64_t value) const {
    std::size_t at = leaf + size_;
    tree[at] = value;
    for (at >>= 1; at > 0; at >>= 1) tree[at] = std::max(tree[2 * at], tree[2 * at + 1]);
  }

  // The leaves in [lo, hi) of `node`, below `limit`, whose stored y1 exceeds the y0 of entry `k`.
  template <class Visit>
  Sweep report(const std::vector<std::uint64_t>& tree, std::size_t node, std::size_t lo, std::size_t hi,
               std::size_t limit, std::uint32_t k, Visit& visit, CheckLook& look) const {
    if (lo >= limit || tree[node] <= all_[k].y0) return Sweep::done;
    if (hi - lo == 1) {
      if (look.step()) return Sweep::stopped;
      const Flat& other = all_[by_y0_[lo]];
      const bool k_first = within_ || side_of(k) == 0;
      return visit(k_first ? all_[k].id : other.id, k_first ? other.id : all_[k].id) ? Sweep::ended : Sweep::done;
    }
    const std::size_t mid = lo + (hi - lo) / 2;
    const Sweep s = report(tree, 2 * node, lo, mid, limit, k, visit, look);
    if (s != Sweep::done) return s;
    return report(tree, 2 * node + 1, mid, hi, limit, k, visit, look);
  }

  bool within_ = false;
  std::size_t na_ = 0, size_ = 1;
  std::vector<Flat> all_;  // the a side, then the b side
  std::vector<std::uint32_t> by_y0_, by_x0_, by_x1_, rank_;
  std::vector<std::uint64_t> y0s_;                          // by rank
  std::vector<std::uint64_t> all_tree_[2], red_tree_[2];   // per side: y1 of active entries, 0 elsewhere
};

std::string one_decimal(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

}  // namespace

struct PairCheck::Buffers {
  Buffers(std::size_t batch, std::size_t pairwise) : contact_batch(std::max<std::size_t>(batch, 1)), pairwise_boxes(pairwise) {}

  std::size_t contact_batch;
  std::size_t pairwise_boxes;
  PlaneSweep sweep;
  std::vector<Flat> as, bs;
  // Overlaps: the boxes turned so that the tree's axis is z, their order by floor height, and per
  // position the segment-tree span of the later layers' boxes whose floors lie below its top.
  std::vector<SpaceBox> turned;
  std::vector<std::uint32_t> by_floor;
  std::vector<std::uint64_t> floors;
  std::vector<std::uint64_t> span_lo, span_hi;
  std::vector<std::uint32_t> live, still_live;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> assigned;  // (tree node, position)
  // Support: the raised boxes by floor height, every box by top height, the contacts found.
  std::vector<std::uint32_t> raised, by_top;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> contacts;  // (raised box, supporter)
  std::vector<std::uint64_t> contact_count;
  std::vector<std::uint64_t> area;
  std::vector<std::uint8_t> centre;
  std::vector<ContactRect> rects;
  UnionScratch union_scratch;
  SupportScratch support_scratch;

  std::optional<std::pair<std::uint32_t, std::uint32_t>> overlapping_pair(std::span<const SpaceBox> boxes,
                                                                         std::uint32_t red_limit, CheckLook& look);
  std::uint32_t first_overlapping_box(std::span<const SpaceBox> boxes, CheckLook& look);
  void rate_support(std::span<const SpaceBox> boxes, std::uint32_t limit, const SupportPolicy& support,
                    CheckLook& look);
  void rate_contacts(std::span<const SpaceBox> boxes, const SupportPolicy& support, CheckLook& look);
  std::uint32_t rate_pairwise(std::span<const SpaceBox> boxes, SupportMode rating, CheckLook& look);
};

// Some pair of overlapping boxes of which one lies below `red_limit` in list order (any box when
// it is the list's length), or none; none as well when the look said stop. Two boxes overlap when
// their floors and tops interleave and their footprints meet. The boxes are ordered by floor and
// top (ties by index), so boxes of one height range (a layer) lie together: all of them meet in
// height, and one plane sweep of the layer finds its pairs. A box meets in height the boxes of
// later layers from its layer's end up to the first floor at or above its top: a span, which a
// segment tree over the positions splits into O(log n) nodes whose positions it covers whole, so
// each node needs one plane sweep of its spans' boxes against its own positions' boxes. The tree
// is walked level by level, so the spans' state is two numbers a box.
std::optional<std::pair<std::uint32_t, std::uint32_t>> PairCheck::Buffers::overlapping_pair(
    std::span<const SpaceBox> boxes, std::uint32_t red_limit, CheckLook& look) {
  const auto n = static_cast<std::uint32_t>(boxes.size());
  const bool red_only = red_limit < n;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> found;
  auto visit = [&](std::uint32_t a, std::uint32_t b) {
    found = {a, b};
    return true;
  };
  auto flat_at = [&](std::uint64_t position) {
    const std::uint32_t box = by_floor[position];
    return flat_of(boxes[box], box, box < red_limit);
  };
  std::uint64_t size = 1;
  while (size < n) size <<= 1;
  live.clear();
  for (std::uint32_t p = 0; p < n;) {
    std::uint32_t layer_end = p + 1;
    while (layer_end < n && boxes[by_floor[layer_end]].z0 == boxes[by_floor[p]].z0 &&
           boxes[by_floor[layer_end]].z1 == boxes[by_floor[p]].z1) {
      ++layer_end;
    }
    as.clear();
    for (std::uint32_t q = p; q < layer_end; ++q) as.push_back(flat_at(q));
    const Sweep s = sweep.run(as, {}, red_only, visit, look);
    if (s == Sweep::stopped) return std::nullopt;
    if (s == Sweep::ended) return found;
    const auto end = static_cast<std::uint64_t>(
        std::lower_bound(floors.begin(), floors.end(), boxes[by_floor[p]].z1) - floors.begin());
    for (; p < layer_end; ++p) {
      span_lo[p] = layer_end + size;
      span_hi[p] = end + size;
      if (span_lo[p] < span_hi[p]) live.push_back(p);
    }
  }
  for (unsigned level = 0; !live.empty(); ++level) {
    if (look.step(live.size())) return std::nullopt;
    assigned.clear();
    still_live.clear();
    for (const std::uint32_t p : live) {
      if (span_lo[p] & 1) assigned.emplace_back(span_lo[p]++, p);
      if (span_hi[p] & 1) assigned.emplace_back(--span_hi[p], p);
      span_lo[p] >>= 1;
      span_hi[p] >>= 1;
      if (span_lo[p] < span_hi[p]) still_live.push_back(p);
    }
    live.swap(still_live);
    std::sort(assigned.begin(), assigned.end());
    for (std::size_t g = 0; g < assigned.size();) {
      const std::uint64_t node = assigned[g].first;
      as.clear();
      for (; g < assigned.size() && assigned[g].first == node; ++g) as.push_back(flat_at(assigned[g].second));
      const std::uint64_t first = (node << level) - size, last = std::min<std::uint64_t>(first + (1ULL << level), n);
      bs.clear();
      for (std::uint64_t q = first; q < last; ++q) bs.push_back(flat_at(q));
      const Sweep s = sweep.run(as, bs, red_only, visit, look);
      if (s == Sweep::stopped) return std::nullopt;
      if (s == Sweep::ended) return found;
    }
  }
  return std::nullopt;
}

// The least index of a box that overlaps another box, or the list's length; the pairwise form
// stops at that box. Any overlap found bounds it from above; a search among pairs with a box below
// a limit halves the range left, so a packing without overlaps takes one search.
std::uint32_t PairCheck::Buffers::first_overlapping_box(std::span<const SpaceBox> given, CheckLook& look) {
  const auto n = static_cast<std::uint32_t>(given.size());
  if (n < 2) return n;
  // The segment tree runs along the axis on which the fewest pairs of boxes overlap (a floor of
  // boxes overlaps all along z, a column all along x and y); the boxes are turned so that axis
  // is z. Which axis it is changes nothing found.
  std::uint64_t fewest = 0;
  int axis = 2;
  for (const int a : {2, 0, 1}) {
    auto lo = [a](const SpaceBox& b) { return a == 0 ? b.x0 : a == 1 ? b.y0 : b.z0; };
    auto hi = [a](const SpaceBox& b) { return a == 0 ? b.x1 : a == 1 ? b.y1 : b.z1; };
    floors.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) floors[i] = lo(given[i]);
    std::sort(floors.begin(), floors.end());
    std::uint64_t pairs = 0;
    for (const SpaceBox& b : given) {
      pairs += static_cast<std::uint64_t>(std::lower_bound(floors.begin(), floors.end(), hi(b)) -
                                          std::lower_bound(floors.begin(), floors.end(), lo(b)));
    }
    if (a == 2 || pairs < fewest) {
      fewest = pairs;
      axis = a;
    }
  }
  if (look.step(n)) return n;
  std::span<const SpaceBox> boxes = given;
  if (axis != 2) {
    turned.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      const SpaceBox& b = given[i];
      turned[i] = axis == 0 ? SpaceBox{b.y0, b.z0, b.x0, b.y1, b.z1, b.x1} : SpaceBox{b.x0, b.z0, b.y0, b.x1, b.z1, b.y1};
    }
    boxes = turned;
  }
  by_floor.resize(n);
  std::iota(by_floor.begin(), by_floor.end(), std::uint32_t{0});
  std::sort(by_floor.begin(), by_floor.end(), [&](std::uint32_t a, std::uint32_t b) {
    if (boxes[a].z0 != boxes[b].z0) return boxes[a].z0 < boxes[b].z0;
    return boxes[a].z1 != boxes[b].z1 ? boxes[a].z1 < boxes[b].z1 : a < b;
  });
  floors.resize(n);
  for (std::uint32_t p = 0; p < n; ++p) floors[p] = boxes[by_floor[p]].z0;
  span_lo.resize(n);
  span_hi.resize(n);
  auto pair = overlapping_pair(boxes, n, look);
  if (!pair) return n;
  // Some pair has a box below `high`; none has one below `low`.
  std::uint32_t low = 0, high = std::min(pair->first, pair->second) + 1;
  while (high - low > 1) {
    const std::uint32_t mid = low + (high - low) / 2;
    pair = overlapping_pair(boxes, mid, look);
    if (look.stopped()) return n;
    if (pair) high = std::min(pair->first, pair->second) + 1;
    else low = mid;
  }
  return high - 1;
}

// The contact area (and for the partial rule the centre test) of every raised box below `limit`:
// its contacts are the boxes whose tops lie at its floor height and whose footprints meet its
// own, found by one plane sweep per height. A height whose contacts would pass `contact_batch` is
// swept again in batches of raised boxes, so the contacts held stay bounded whatever the layout.
void PairCheck::Buffers::rate_support(std::span<const SpaceBox> boxes, std::uint32_t limit,
                                      const SupportPolicy& support, CheckLook& look) {
  const auto n = static_cast<std::uint32_t>(boxes.size());
  raised.clear();
  for (std::uint32_t i = 0; i < limit; ++i) {
    if (boxes[i].z0 > 0) raised.push_back(i);
  }
  if (look.step(2 * static_cast<std::uint64_t>(n))) return;  // the two sorts below
  std::sort(raised.begin(), raised.end(), [&](std::uint32_t a, std::uint32_t b) {
    return boxes[a].z0 != boxes[b].z0 ? boxes[a].z0 < boxes[b].z0 : a < b;
  });
  by_top.resize(n);
  std::iota(by_top.begin(), by_top.end(), std::uint32_t{0});
  std::sort(by_top.begin(), by_top.end(), [&](std::uint32_t a, std::uint32_t b) {
    return boxes[a].z1 != boxes[b].z1 ? boxes[a].z1 < boxes[b].z1 : a < b;
  });
  area.assign(n, 0);
  centre.assign(n, 0);
  contact_count.assign(n, 0);
  auto collect = [&](std::uint32_t a, std::uint32_t b) {
    contacts.emplace_back(a, b);
    return contacts.size() >= contact_batch;
  };
  std::size_t s = 0;
  for (std::size_t r = 0; r < raised.size();) {
    const std::uint64_t height = boxes[raised[r]].z0;
    as.clear();
    for (; r < raised.size() && boxes[raised[r]].z0 == height; ++r) as.push_back(flat_of(boxes[raised[r]], raised[r], true));
    while (s < n && boxes[by_top[s]].z1 < height) ++s;
    bs.clear();
    for (std::size_t t = s; t < n && boxes[by_top[t]].z1 == height; ++t) bs.push_back(flat_of(boxes[by_top[t]], by_top[t], true));
    if (look.step(as.size() + bs.size())) return;
    // Nothing tops out here, so nothing supports these boxes (and a sweep with no second set would
    // pair them with each other).
    if (bs.empty()) continue;
    contacts.clear();
    const Sweep swept = sweep.run(as, bs, false, collect, look);
    if (swept == Sweep::stopped) return;
    if (swept == Sweep::done) {
      rate_contacts(boxes, support, look);
      if (look.stopped()) return;
      continue;
    }
    // Too many contacts at this height to hold at once: count them per raised box, then take the
    // raised boxes in batches whose contacts fit (a box with more than that alone).
    auto count = [&](std::uint32_t a, std::uint32_t) {
      ++contact_count[a];
      return false;
    };
    if (sweep.run(as, bs, false, count, look) == Sweep::stopped) return;
    auto keep = [&](std::uint32_t a, std::uint32_t b) {
      contacts.emplace_back(a, b);
      return false;
    };
    for (std::size_t first = 0; first < as.size();) {
      std::size_t last = first, held = 0;
      while (last < as.size() && (last == first || held + contact_count[as[last].id] <= contact_batch)) {
        held += contact_count[as[last].id];
        ++last;
      }
      contacts.clear();
      if (sweep.run(std::span(as).subspan(first, last - first), bs, false, keep, look) == Sweep::stopped) return;
      rate_contacts(boxes, support, look);
      if (look.stopped()) return;
      first = last;
    }
  }
}

// The area and centre test of each raised box in `contacts` from the rectangles its supporters
// share with its base; the order of a box's contacts changes neither.
void PairCheck::Buffers::rate_contacts(std::span<const SpaceBox> boxes, const SupportPolicy& support,
                                       CheckLook& look) {
  if (look.step(contacts.size())) return;
  std::sort(contacts.begin(), contacts.end());
  for (std::size_t c = 0; c < contacts.size();) {
    const std::uint32_t i = contacts[c].first;
    const SpaceBox& a = boxes[i];
    rects.clear();
    for (; c < contacts.size() && contacts[c].first == i; ++c) {
      const SpaceBox& o = boxes[contacts[c].second];
      rects.push_back({std::max(a.x0, o.x0), std::min(a.x1, o.x1), std::max(a.y0, o.y0), std::min(a.y1, o.y1)});
    }
    if (look.step(rects.size())) return;
    area[i] = contact_union_area(rects, union_scratch);
    if (support.mode == SupportMode::partial_base) {
      centre[i] = support_center_inside_contact_hull(a.x0, a.y0, a.x1, a.y1, rects, support_scratch) ? 1 : 0;
    }
  }
}

// The pairwise form, for a container of few boxes, where the sweeps' sorts and trees cost more
// than the pairs: box by box in list order, the least index of a box that overlaps a later one
// (the list's length when none does), and unless `rating` is none the contact area (and for the
// partial rule the centre test) of each raised box before it. A pair or a candidate supporter is
// a step; the list's length when the look said stop.
std::uint32_t PairCheck::Buffers::rate_pairwise(std::span<const SpaceBox> boxes, SupportMode rating, CheckLook& look) {
  const auto n = static_cast<std::uint32_t>(boxes.size());
  const bool rate = rating != SupportMode::none;
  if (rate) {
    area.assign(n, 0);
    centre.assign(n, 0);
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    const SpaceBox& a = boxes[i];
    if (look.step(n - i - 1)) return n;
    for (std::uint32_t j = i + 1; j < n; ++j) {
      const SpaceBox& b = boxes[j];
      if (a.z0 < b.z1 && b.z0 < a.z1 && a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1) return i;
    }
    if (!rate || a.z0 == 0) continue;
    if (look.step(n)) return n;
    rects.clear();
    for (const SpaceBox& o : boxes) {
      if (o.z1 != a.z0) continue;
      const std::uint64_t xl = std::max(a.x0, o.x0), xh = std::min(a.x1, o.x1);
      const std::uint64_t yl = std::max(a.y0, o.y0), yh = std::min(a.y1, o.y1);
      if (xl < xh && yl < yh) rects.push_back({xl, xh, yl, yh});
    }
    area[i] = contact_union_area(rects, union_scratch);
    if (rating == SupportMode::partial_base) {
      centre[i] = support_center_inside_contact_hull(a.x0, a.y0, a.x1, a.y1, rects, support_scratch) ? 1 : 0;
    }
  }
  return n;
}

PairCheck::PairCheck(std::size_t contact_batch, std::size_t pairwise_boxes)
    : buffers_(std::make_unique<Buffers>(contact_batch, pairwise_boxes)) {}
PairCheck::~PairCheck() = default;

PairVerdict PairCheck::run(std::span<const SpaceBox> boxes, const SupportPolicy& support, bool check_support,
                           std::string_view container_id, std::uint64_t copy_index, std::vector<std::string>& errors,
                           CheckLook& look) {
  Buffers& b = *buffers_;
  // Box indexes are 32-bit: a container of 2^32 boxes would need far more memory than any order
  // the memory allowance admits.
  const bool rate = check_support && support.mode != SupportMode::none;
  std::uint32_t first = 0;
  if (boxes.size() <= b.pairwise_boxes) {
    first = b.rate_pairwise(boxes, rate ? support.mode : SupportMode::none, look);
    if (look.stopped()) return PairVerdict::stopped;
  } else {
    first = b.first_overlapping_box(boxes, look);
    if (look.stopped()) return PairVerdict::stopped;
    if (rate) b.rate_support(boxes, first, support, look);
    if (look.stopped()) return PairVerdict::stopped;
  }
  if (rate) {
    for (std::uint32_t i = 0; i < first; ++i) {
      const SpaceBox& a = boxes[i];
      if (a.z0 == 0) continue;
      const std::uint64_t base = (a.x1 - a.x0) * (a.y1 - a.y0);
      const std::uint64_t area = b.area[i];
      if (support.mode == SupportMode::full_base) {
        if (area < base) errors.emplace_back("Item base is not fully supported");
        continue;
      }
      const std::uint8_t p = support.minimum_area_percent;
      const bool centre = b.centre[i] != 0;
      if (centre && u128(area) * 100 >= u128(p) * base) continue;
      const double share = static_cast<double>(area) * 100.0 / static_cast<double>(base);
      errors.push_back("Container " + std::string(container_id) + " copy " + std::to_string(copy_index + 1) +
                       ", box at (" + std::to_string(a.x0) + "," + std::to_string(a.y0) + "," + std::to_string(a.z0) +
                       "): support " + one_decimal(share) + "% (minimum " + std::to_string(p) +
                       "%), center inside support polygon: " + (centre ? "true" : "false"));
    }
  }
  if (first < boxes.size()) {
    errors.emplace_back("Positive-volume overlap");
    return PairVerdict::overlap;
  }
  return PairVerdict::clear;
}

}  // namespace packing_box
