#include "treepacker/rectangle/branching_scheme.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <iostream>
#include <numeric>
#include <sstream>
#include <tuple>
#include <type_traits>

#include "platform/fnv1a.hpp"
#include "platform/look.hpp"
#include "treepacker/errors.hpp"

namespace treepacker::rectangle {

std::uint64_t hash_item_copies(const std::vector<std::int32_t>& item_copies) {
  // FNV-1a over the entry's four bytes, low byte first, written out; an entry seen just before
  // hashes the same (most entries are 0 or repeat), so its value is kept.
  const auto entry = [](std::uint32_t u) {
    platform::Fnv1aWriter g;
    g.u32(u);
    return g.h;
  };
  std::uint64_t h = 0;
  std::uint32_t last = 0;
  std::uint64_t g = entry(0);
  for (std::int32_t v : item_copies) {
    const auto u = static_cast<std::uint32_t>(v);
    if (u != last) {
      last = u;
      g = entry(u);
    }
    h ^= g + 0x9e3779b9ULL + (h << 6) + (h >> 2);
  }
  return h;
}

std::uint64_t item_copies_key(const std::vector<std::int32_t>& item_copies) {
  std::uint64_t k = 0;
  for (std::size_t j = 0; j < item_copies.size(); ++j) {
    k += static_cast<std::uint64_t>(static_cast<std::uint32_t>(item_copies[j])) * item_copies_multiplier(j);
  }
  return k;
}

namespace {

// The number of leading entries of a[0, n) that satisfy `before`, for a predicate that holds
// on a prefix: a binary search whose steps do not branch on the data.
template <class Before>
std::size_t leading(const Length* a, std::size_t n, Before before) {
  if (n == 0) return 0;
  const Length* b = a;
  while (n > 1) {
    const std::size_t h = n / 2;
    b = before(b[h - 1]) ? b + h : b;
    n -= h;
  }
  return static_cast<std::size_t>(b - a) + (before(*b) ? 1 : 0);
}

double pow_shape(Length w, Length h, bool oriented) {
  return std::pow(static_cast<double>(w), oriented ? 1.2 : 1.1) *
         std::pow(static_cast<double>(h), 1.1);
}

// The nodes of the schemes that ended on this thread, in the state of a scheme's spare nodes
// (no parent; lists kept with their storage), for the next scheme made here: a solve makes a
// few schemes per knapsack call and many calls, and each scheme would otherwise allocate its
// nodes and their lists afresh and free them all at its end. At most kKeptNodes are kept.
constexpr std::size_t kKeptNodes = 2048;
struct KeptNodes {
  std::vector<std::shared_ptr<BranchingScheme::Node>> nodes;
  std::uint64_t front_bytes = 0;  // the storage of their fronts, for the next scheme's count
};
KeptNodes& kept_nodes() {
  thread_local KeptNodes kept;
  return kept;
}

}  // namespace

BranchingScheme::BranchingScheme(const Instance& instance, const Parameters& parameters)
    : instance_(instance), transposed_(build_transposed_instance(instance)), parameters_(parameters) {
  // Which nodes a scheme reuses changes no value of theirs: every node handed out is rebuilt.
  KeptNodes& kept = kept_nodes();
  spare_.swap(kept.nodes);
  front_bytes_ = std::exchange(kept.front_bytes, 0);
  const auto n = static_cast<std::size_t>(instance.number_of_item_types());
  // A node with its shared count, and its item copies and group states (the resource lists of
  // the few bins with resources are left out).
  node_bytes_ = sizeof(Node) + 2 * sizeof(void*) + n * sizeof(std::int32_t) +
                static_cast<std::size_t>(instance.number_of_groups()) * sizeof(GroupState);
  nodes_made_ = spare_.size();
  equivalent_dominators_.assign(n, {});
  turnable_dominators_.assign(n, {});
  turned_dominators_.assign(n, {});
  for (ItemTypeId j = 0; j < instance.number_of_item_types(); ++j) {
    const ItemType& a = instance.item_type(j);
    for (ItemTypeId k = 0; k < instance.number_of_item_types(); ++k) {
      if (k == j) continue;
      const ItemType& b = instance.item_type(k);
      if (a.group_id != b.group_id) continue;
      if (!(dominates(k, j) && (j >= k || !dominates(j, k)))) continue;
      bool same = a.x == b.x && a.y == b.y;
      bool turned = b.x == a.y && b.y == a.x;
      if ((same && a.oriented == b.oriented) || (turned && !a.oriented && !b.oriented)) {
        equivalent_dominators_[static_cast<std::size_t>(j)].push_back(k);
      }
      if (same && !a.oriented && b.oriented) {
        turnable_dominators_[static_cast<std::size_t>(j)].push_back(k);
      }
      if (turned && !a.oriented && b.oriented) {
        turned_dominators_[static_cast<std::size_t>(j)].push_back(k);
      }
    }
  }

  dominated_.resize(n);
  for (std::size_t j = 0; j < n; ++j) {
    dominated_[j] = !equivalent_dominators_[j].empty() || !turnable_dominators_[j].empty() ||
                    !turned_dominators_[j].empty();
  }

  std::vector<BinTypeId> order(static_cast<std::size_t>(instance.number_of_bin_types()));
  std::iota(order.begin(), order.end(), 0);
  if (instance.objective() == Objective::Knapsack) {
    std::stable_sort(order.begin(), order.end(), [&](BinTypeId a, BinTypeId b) {
      return instance.bin_type(a).area() < instance.bin_type(b).area();
    });
  }
  Area running = 0;
  for (BinTypeId id : order) {
    const BinType& bt = instance.bin_type(id);
    for (std::int64_t c = 0; c < bt.copies; ++c) {
      bin_type_ids_.push_back(id);
      previous_bins_area_.push_back(running);
      running += bt.area();
    }
  }
  // The samples' grid: the heights and widths of the bin in the scheme's frame, the larger of
  // the two where each bin takes its own.
  sample_grids_.resize(static_cast<std::size_t>(instance.number_of_bin_types()));
  for (BinTypeId id = 0; id < instance.number_of_bin_types(); ++id) {
    const BinType& bt = instance.bin_type(id);
    const Length side = std::max(bt.x, bt.y);
    const Length height = parameters_.direction == 0 ? bt.y : parameters_.direction == 1 ? bt.x : side;
    const Length width = parameters_.direction == 0 ? bt.x : parameters_.direction == 1 ? bt.y : side;
    SampleGrid& g = sample_grids_[static_cast<std::size_t>(id)];
    g.height = std::max<Length>(height, 1);
    g.scale = (std::uint64_t{kFrontSamples} << 32) / static_cast<std::uint64_t>(g.height);
    while ((width >> g.shift) > 255) ++g.shift;
    for (int d = 0; d < 2; ++d) {
      const Instance& f = frame(d);
      g.near_bottom[d] = f.smallest_item_height();
      g.near_top[d] = f.bin_type(id).y - f.smallest_item_height();
    }
  }
  whole_children_ = parameters_.guide_id == 8 || parameters_.guide_id == 9;
  // The values of a child that the search's screen and queue order do not read wait until it
  // is kept: no screen of these objectives reads the waste, and but for the leftovers' none
  // reads xe_max, ye_max or the leftover value; guides 2 and 3 read xe_max, guide 6 the waste.
  const std::int16_t g = parameters_.guide_id;
  const Objective objective = instance.objective();
  if (objective == Objective::Knapsack || objective == Objective::Feasibility ||
      objective == Objective::BinPackingWithLeftovers) {
    if (g == 0 || g == 1 || g == 4 || g == 5) {
      late_areas_ = objective == Objective::BinPackingWithLeftovers ? 1 : 2;
    } else if (g == 2 || g == 3) {
      late_areas_ = 1;
    }
  }
  if (parameters_.guide_id != 7 && parameters_.guide_id != 8 && parameters_.guide_id != 9) {
    queue_order_ = parameters_.group_mode == 1 ? 1 : 0;
  }
  for (int d = 0; d < 2; ++d) {
    const Instance& f = frame(d);
    shape_gain_[d].resize(2 * n);
    for (ItemTypeId j = 0; j < f.number_of_item_types(); ++j) {
      const ItemType& t = f.item_type(j);
      for (int r = 0; r < 2; ++r)
        shape_gain_[d][2 * static_cast<std::size_t>(j) + static_cast<std::size_t>(r)] =
            pow_shape(r ? t.y : t.x, r ? t.x : t.y, t.oriented) / static_cast<double>(t.x * t.y);
    }
  }

  type_copies_.resize(n);
  copies_multipliers_.resize(n);
  for (ItemTypeId j = 0; j < instance.number_of_item_types(); ++j) {
    type_copies_[static_cast<std::size_t>(j)] = instance.item_type(j).copies;
    copies_multipliers_[static_cast<std::size_t>(j)] = item_copies_multiplier(static_cast<std::size_t>(j));
  }
  for (int d = 0; d < 2; ++d) {
    const Instance& f = frame(d);
    type_dims_[d].resize(n);
    for (ItemTypeId j = 0; j < f.number_of_item_types(); ++j) {
      const ItemType& t = f.item_type(j);
      type_dims_[d][static_cast<std::size_t>(j)] = TypeDims{t.x, t.y, t.weight, t.oriented};
    }
  }

  weightless_items_ = std::all_of(instance.item_types().begin(), instance.item_types().end(),
                                  [](const ItemType& t) { return t.weight == 0; });

  // Target load of guides 8 and 9: the load of all items over as few bins of type 0 as possible.
  if (instance.number_of_bin_types() > 0) {
    double a = static_cast<double>(instance.item_area());
    if (parameters_.fixed_solution != nullptr) {
      a += static_cast<double>(parameters_.fixed_solution->area() -
                               parameters_.fixed_solution->item_area());
    }
    Area s = instance.bin_type(0).area();
    auto ai = static_cast<Area>(a);
    target_load_ = a / (static_cast<double>(s) * static_cast<double>((ai - 1) / s + 1));
  }

  if (parameters_.fixed_solution != nullptr) {
    NodePtr node = root();
    const Solution& fixed = *parameters_.fixed_solution;
    for (const SolutionBin& bin : fixed.bins()) {
      std::vector<SolutionItem> items = bin.items;
      std::stable_sort(items.begin(), items.end(), [](const SolutionItem& a, const SolutionItem& b) {
        return a.bl_corner.x < b.bl_corner.x;
      });
      for (std::int64_t c = 0; c < bin.copies; ++c) {
        bool first = true;
        for (const SolutionItem& item : items) {
          Insertion ins{item.item_type_id, item.rotate, static_cast<std::int8_t>(first ? 1 : 0),
                        item.bl_corner.x, item.bl_corner.y, -1};
          NodePtr next = std::make_shared<Node>(child_tmp(node, ins));
          // The chain is read again only for its placements (`to_solution`): one front per
          // fixed item would stay for the scheme's life, a sheet's worth for a whole sheet.
          let_front_go(const_cast<Node&>(*node));
          node = std::move(next);
          first = false;
        }
      }
    }
    fixed_root_ = std::make_shared<Node>(*node);
    front_bytes_ += fixed_root_->front.capacity() * sizeof(FrontSegment);
  }
}

BranchingScheme::~BranchingScheme() {
  // Keeping is an optimisation only: when it cannot get memory, the nodes are freed as they
  // would be without it.
  try {
    std::vector<std::shared_ptr<Node>>& kept = kept_nodes().nodes;
    screened_parent_.reset();
    std::vector<std::shared_ptr<Node>> nodes = held_.take();
    std::vector<std::shared_ptr<Node>> spare = spare_.take();
    nodes.reserve(nodes.size() + screened_.size());
    // Every node this scheme hands out was made as a non-const Node.
    for (NodePtr& n : screened_) nodes.push_back(std::const_pointer_cast<Node>(std::move(n)));
    // Children before their parents (a child's id is larger), so that a parent held only by
    // children of these is free once they have let it go.
    std::sort(nodes.begin(), nodes.end(),
              [](const std::shared_ptr<Node>& a, const std::shared_ptr<Node>& b) { return a->id > b->id; });
    for (std::shared_ptr<Node>& n : nodes) {
      if (n.use_count() != 1) {
        // Held beyond this scheme: no longer one of a scheme's nodes.
        n->holding.slot_node = false;
        continue;
      }
      unlink_parent(*n);
      if (spare.size() < kKeptNodes) spare.push_back(std::move(n));
    }
    if (spare.size() > kKeptNodes) spare.resize(kKeptNodes);
    if (kept.size() < spare.size()) kept.swap(spare);
    const std::size_t room = kKeptNodes - std::min(kKeptNodes, kept.size());
    for (std::size_t i = 0; i < spare.size() && i < room; ++i) kept.push_back(std::move(spare[i]));
  } catch (...) {
  }
  // Whatever the above kept, the next scheme counts it.
  KeptNodes& kept_list = kept_nodes();
  kept_list.front_bytes = 0;
  for (const std::shared_ptr<Node>& n : kept_list.nodes) {
    kept_list.front_bytes += n->front.capacity() * sizeof(FrontSegment);
  }
}

bool BranchingScheme::dominates(ItemTypeId a, ItemTypeId b) const {
  const ItemType& ia = instance_.item_type(a);
  const ItemType& ib = instance_.item_type(b);
  switch (parameters_.item_dominance) {
    case 0: return ia.profit >= ib.profit;
    case 1: return ia.weight <= ib.weight;
    case 2: return ia.weight >= ib.weight;
    default: break;
  }
  throw std::invalid_argument(__PRETTY_FUNCTION__);
}

BranchingScheme::NodePtr BranchingScheme::root() {
  if (fixed_root_) return std::make_shared<Node>(*fixed_root_);
  auto node = std::make_shared<Node>();
  node->id = node_id_++;
  node->item_copies.assign(static_cast<std::size_t>(instance_.number_of_item_types()), 0);
  node->item_copies_hash = item_copies_key(node->item_copies);
  node->group_states.assign(static_cast<std::size_t>(instance_.number_of_groups()), GroupState{});
  node->guide = guide_value(*node);
  return node;
}

BranchingScheme::Node BranchingScheme::child_tmp(const NodePtr& pp, const Insertion& ins) {
  if (pp->front_released) released_front();
  Node n;
  build_child(n, pp, ins);
  return n;
}

// Inlined into its two callers: it runs for most nodes taken again.
__attribute__((always_inline)) inline void BranchingScheme::empty_node(Node& n) {
  // The parent let go and the lists emptied, keeping their storage: every value, and the
  // resource lists, are written again by the next child built in the node before anything
  // reads them.
  unlink_parent(n);
  n.front.clear();
  n.item_copies.clear();
  n.group_states.clear();
  n.lists_pending = false;
  n.front_released = false;
}

// Apart: rare once a search runs, and the reuse below stays small enough to inline.
[[gnu::noinline]] static std::shared_ptr<BranchingScheme::Node> new_node() {
  auto n = std::make_shared<BranchingScheme::Node>();
  n->holding.slot_node = true;
  return n;
}

// Inlined into its caller: it runs for many children.
__attribute__((always_inline)) inline std::shared_ptr<BranchingScheme::Node> BranchingScheme::recycled_node() {
  if (spare_.empty()) {
    ++nodes_made_;
    return new_node();
  }
  std::shared_ptr<Node> n = spare_.pop();
  // A screened child never kept has no parent and no lists, and its values are all written
  // again: only kept ones need emptying.
  if (!n->lists_pending) empty_node(*n);
  return n;
}

void BranchingScheme::release_held(std::size_t count) {
  // The held nodes are looked at in turn, so that nodes the search dropped later (out of a full
  // queue) come back too, and none keeps its parents alive for long.
  for (std::size_t k = 0; k < count && !held_.empty(); ++k) {
    if (held_cursor_ >= held_.size()) held_cursor_ = 0;
    std::shared_ptr<Node>& slot = held_[held_cursor_];
    if (slot.use_count() != 1) {
      ++held_cursor_;
      continue;
    }
    unlink_parent(*slot);
    spare_.push(std::move(slot));
    slot = held_.pop();
  }
}

BranchingScheme::Node* BranchingScheme::fresh_slot(std::size_t i, std::size_t reused) {
  std::shared_ptr<Node> m = recycled_node();
  Node* const child = m.get();
  if (i < reused) {
    // The slot emptied before it takes the new node, so that nothing there is let go.
    std::shared_ptr<Node> old = std::const_pointer_cast<Node>(std::move(screened_[i]));
    screened_[i] = std::move(m);
    held_.push(std::move(old));
  } else {
    screened_.push_back(std::move(m));
  }
  return child;
}

void BranchingScheme::build_child(Node& n, const NodePtr& pp, const Insertion& ins) {
  n.parent = pp;
  build_child_values(n, *pp, ins);
  build_child_lists(n);
}

std::size_t BranchingScheme::bands_below(const Node& p, Length ys) {
  return leading(front_sums(p).ye_of.data(), p.front.size(), [ys](Length e) { return e <= ys; });
}

// Inlined into its callers: it runs once per child, and most of its work is a few moves.
__attribute__((always_inline)) inline BranchingScheme::FrontSplit BranchingScheme::split_front(
    const Node& p, bool new_bin, Length bin_y, const FrontSegment& band, std::size_t below, bool extents) {
  FrontSplit out;
  // At most three bands are made (see `made_`), so they are written without the check.
  FrontSegment* const made = made_.data();
  const Length ys = band.ys;
  const Length ye = band.ye;
  if (new_bin) {
    std::size_t k = 0;
    out.above = p.front.size();
    if (ys > 0) made[k++] = FrontSegment{-1, 0, 0, 0, 0, ys};
    out.band = static_cast<std::ptrdiff_t>(k);
    made[k++] = band;
    if (ye < bin_y) made[k++] = FrontSegment{-1, 0, 0, 0, ye, bin_y};
    made_size_ = k;
    return out;
  }
  // The bands lie in increasing height and touch: those wholly below ys form a prefix and those
  // wholly above ye a suffix, both kept as they are. Few bands lie beside the item.
  const std::size_t n = p.front.size();
  const FrontSegment* const fr = p.front.data();
  // The insertion's count of bands below holds when the band after them starts at ys (the
  // bands before it end at its start, and it ends above it); that band is beside the item.
  std::size_t above;
  if (below < n && fr[below].ys == ys) {
    above = below + 1;
  } else {
    below = bands_below(p, ys);
    above = below;
  }
  while (above < n && fr[above].ys < ye) ++above;
  out.below = below;
  out.above = above;
  std::size_t k = 0;
  if (below != above) {
    // The bands touch: only the lowest of those beside the item can start at or below it, and
    // only the highest can end above it.
    const FrontSegment& s = fr[below];
    // A child's values read only the extents of the bands made; its lists split the front
    // again, whole. Most children are dropped on their values, so half a band is copied.
    const auto make = [made, extents](std::size_t at, const FrontSegment& from, Length from_ys,
                                      Length to_ye) __attribute__((always_inline)) {
      FrontSegment& m = made[at];
      if (!extents) {
        m.item_type_id = from.item_type_id;
        m.xs = from.xs;
        m.xe_dominance = from.xe_dominance;
      }
      m.xe = from.xe;
      m.ys = from_ys;
      m.ye = to_ye;
    };
    if (s.ys <= ys) {
      if (s.ys < ys) make(k++, s, s.ys, ys);
      out.band = static_cast<std::ptrdiff_t>(k);
      make(k++, band, band.ys, band.ye);
    }
    const FrontSegment& l = fr[above - 1];
    if (l.ye > ye) make(k++, l, ye, l.ye);
  }
  made_size_ = k;
  return out;
}

const BranchingScheme::FrontSums& BranchingScheme::compute_front_sums(const Node& p) {
  FrontSums& s = sums_;
  s.node = &p;
  s.id = p.id;
  s.room_ready = false;
  const std::size_t n = p.front.size();
  // The lists are sized only here, all together: one of them tells whether they fit.
  if (s.ys_of.size() != n + 1) {
    s.area_below.resize(n + 1);
    s.xe_below.resize(n + 1);
    s.xe_above.resize(n + 1);
    s.ye_below.resize(n + 1);
    s.ye_above.resize(n + 1);
    s.xe_sorted.resize(n);
    s.area_sorted.resize(n + 1);
    s.height_sorted.resize(n + 1);
    s.ys_of.resize(n + 1);
    s.ye_of.resize(n);
    sort_scratch_.resize(n);
  }
  // The running values stay in locals: the lists' entries could be the front's to the compiler.
  const FrontSegment* const fr = p.front.data();
  {
    Area area = 0;
    Length xe_max = 0;
    Length ye_max = 0;
    s.area_below[0] = 0;
    s.xe_below[0] = 0;
    s.ye_below[0] = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const Length ys = fr[i].ys;
      const Length ye = fr[i].ye;
      const Length xe = fr[i].xe;
      area += (ye - ys) * xe;
      xe_max = std::max(xe_max, xe);
      ye_max = xe > 0 ? std::max(ye_max, ye) : ye_max;
      s.ys_of[i] = ys;
      s.ye_of[i] = ye;
      s.area_below[i + 1] = area;
      s.xe_below[i + 1] = xe_max;
      s.ye_below[i + 1] = ye_max;
    }
  }
  // One bottom past any length after the bands: a walk up the bands beside an item stops there
  // without a check of the end.
  s.ys_of[n] = std::numeric_limits<Length>::max();
  {
    Length xe_max = 0;
    Length ye_max = 0;
    s.xe_above[n] = 0;
    s.ye_above[n] = 0;
    for (std::size_t i = n; i-- > 0;) {
      const Length ye = fr[i].ye;
      const Length xe = fr[i].xe;
      xe_max = std::max(xe_max, xe);
      ye_max = xe > 0 ? std::max(ye_max, ye) : ye_max;
      s.xe_above[i] = xe_max;
      s.ye_above[i] = ye_max;
    }
  }
  // The bands by xe, largest first. The sums below are read only where xe changes (at the end
  // of a run of equal ones), so the order within such a run does not matter; a front of a few
  // bands is sorted by insertion, as the library's sort does for so few.
  assert(sort_scratch_.size() == n);  // sized with the sums' lists above
  std::size_t* const order = sort_scratch_.data();
  if (n <= 16) {
    for (std::size_t i = 0; i < n; ++i) {
      const Length x = fr[i].xe;
      std::size_t k = i;
      for (; k > 0 && fr[order[k - 1]].xe < x; --k) order[k] = order[k - 1];
      order[k] = i;
    }
  } else {
    std::iota(order, order + n, std::size_t{0});
    std::sort(order, order + n, [fr](std::size_t i, std::size_t j) { return fr[i].xe > fr[j].xe; });
  }
  s.area_sorted[0] = 0;
  s.height_sorted[0] = 0;
  Area area = 0;
  Length height = 0;
  for (std::size_t c = 0; c < n; ++c) {
    const FrontSegment& b = fr[order[c]];
    const Length xe = b.xe;
    const Length h = b.ye - b.ys;
    area += h * xe;
    height += h;
    s.xe_sorted[c] = xe;
    s.area_sorted[c + 1] = area;
    s.height_sorted[c + 1] = height;
  }
  return s;
}

void BranchingScheme::front_room(const Node& p) {
  FrontSums& s = sums_;
  const Instance& f = frame(p.direction);
  const BinType& b = f.bin_type(bin_type_ids_[static_cast<std::size_t>(p.number_of_bins - 1)]);
  const TypeDims* dims = type_dims_[p.direction == 0 ? 0 : 1].data();
  const auto types = static_cast<std::size_t>(f.number_of_item_types());
  const auto n = static_cast<std::int64_t>(p.front.size());
  const FrontSegment* const fr = p.front.data();
  s.first_room.assign(types, n);
  s.last_room.assign(types, -1);
  s.roomless.clear();
  s.room_types.clear();
  s.room_start.assign(static_cast<std::size_t>(n) + 2, 0);
  // Only the types with copies left are asked about. A band has room for a type when one of its
  // turns fits beside it under the bin's top; the bands rise, so the search for the lowest such
  // band stops at the first one too high for both turns, and the one for the highest starts
  // from the top.
  const auto has_left = [&](std::size_t j) { return p.item_copies[j] < type_copies_[j]; };
  constexpr Length kNever = std::numeric_limits<Length>::min();
  for (std::size_t j = 0; j < types; ++j) {
    if (!has_left(j)) continue;
    const TypeDims& t = dims[j];
    const Length y0 = b.y - t.y;
    const Length x0 = b.x - t.x;
    const Length y1 = t.oriented ? kNever : b.y - t.x;
    const Length x1 = b.x - t.y;
    const Length y_top = std::max(y0, y1);
    const auto room = [&](const FrontSegment& seg) {
      return (seg.ys <= y0 && seg.xe <= x0) || (seg.ys <= y1 && seg.xe <= x1);
    };
    std::int64_t i = 0;
    while (i < n && fr[i].ys <= y_top && !room(fr[i])) ++i;
    if (i == n || fr[i].ys > y_top) {
      s.roomless.push_back(static_cast<ItemTypeId>(j));
      continue;
    }
    s.first_room[j] = i;
    std::int64_t l = n - 1;
    while (!room(fr[l])) --l;
    s.last_room[j] = l;
    ++s.room_start[static_cast<std::size_t>(i) + 2];
  }
  for (std::size_t i = 2; i < s.room_start.size(); ++i) s.room_start[i] += s.room_start[i - 1];
  s.room_types.resize(s.room_start.back());
  for (std::size_t j = 0; j < types; ++j) {
    if (!has_left(j) || s.first_room[j] == n) continue;
    s.room_types[s.room_start[static_cast<std::size_t>(s.first_room[j]) + 1]++] = static_cast<ItemTypeId>(j);
  }
  s.room_start.pop_back();
  // [i]: the lowest last band with room of the types with copies left whose first band with
  // room is i or above (n: none).
  room_last_above_.assign(static_cast<std::size_t>(n) + 1, n);
  for (std::size_t j = 0; j < types; ++j) {
    if (!has_left(j) || s.first_room[j] == n) continue;
    std::int64_t& m = room_last_above_[static_cast<std::size_t>(s.first_room[j])];
    m = std::min(m, s.last_room[j]);
  }
  for (std::size_t i = static_cast<std::size_t>(n); i-- > 0;) {
    room_last_above_[i] = std::min(room_last_above_[i], room_last_above_[i + 1]);
  }
  s.room_ready = true;
}

const BranchingScheme::ParentValues& BranchingScheme::compute_parent_values(const Node& p) {
  ParentValues& v = parent_values_;
  v.node = &p;
  v.id = p.id;
  v.weightless = std::all_of(p.group_states.begin(), p.group_states.end(),
                             [](const GroupState& g) { return g.weight == 0; });
  v.reach = 0;
  v.load = 0;
  if (p.number_of_bins > 0 && !parameters_.staircase) {
    const FrontSums& fs = front_sums(p);
    const Length xs_max = p.xs_max;
    v.reach = leading(fs.xe_sorted.data(), fs.xe_sorted.size(), [xs_max](Length e) { return e > xs_max; });
    v.load = fs.area_sorted[v.reach] - xs_max * fs.height_sorted[v.reach];
    // Band by band in the sums' order (largest xe first, `sort_scratch_` made with them): the
    // bands past a band's right end are those before the first band of its xe.
    const std::size_t n = p.front.size();
    v.load_at_xe.resize(n);
    std::size_t c = 0;
    for (std::size_t r = 0; r < n; ++r) {
      const Length x = fs.xe_sorted[r];
      if (r > 0 && x != fs.xe_sorted[r - 1]) c = r;
      v.load_at_xe[sort_scratch_[r]] = fs.area_sorted[c] - x * fs.height_sorted[c];
    }
  }
  return v;
}

void BranchingScheme::build_child_values(Node& n, const Node& p, const Insertion& ins) {
  // Every value is written here (a recycled screened node comes in as it was left), and the
  // lists are empty unless the bin has resources.
  n.item_type_id = ins.item_type_id;
  n.rotate = ins.rotate;
  n.x = ins.x;
  n.y = ins.y;
  n.new_bin = ins.new_bin;
  n.lists_pending = true;
  n.areas_pending = false;
  const bool new_bin = ins.new_bin != 0;
  if (!new_bin) {
    n.number_of_bins = p.number_of_bins;
    n.direction = p.direction;
  } else {
    n.number_of_bins = (ins.bin_pos >= 0 ? ins.bin_pos : p.number_of_bins) + 1;
    n.direction = ins.new_bin == 1 ? 0 : 1;
  }
  const Instance& f = frame(n.direction);
  const std::int64_t pos = n.number_of_bins - 1;
  const BinTypeId bt_id = bin_type_ids_[static_cast<std::size_t>(pos)];
  const BinType& b = f.bin_type(bt_id);
  const ItemType& t = f.item_type(ins.item_type_id);
  const Length w = ins.rotate ? t.y : t.x;
  const Length h = ins.rotate ? t.x : t.y;
  const Length xs = ins.x;
  const Length ys = ins.y;
  const Length xe = xs + w;
  const Length ye = ys + h;
  const FrontSplit split =
      split_front(p, new_bin, b.y, FrontSegment{ins.item_type_id, xs, xe, xe, ys, ye}, ins.front_below, true);
  n.front_below = static_cast<std::uint32_t>(split.below);
  const FrontSegment* const pf = p.front.data();
  const std::size_t pn = p.front.size();
  const ParentValues& pv = parent_values(p);

  n.number_of_items = p.number_of_items + 1;
  n.item_area = p.item_area + t.x * t.y;
  n.profit = p.profit + t.profit;

  n.bin_item_copies.clear();
  n.resource_usage.clear();
  if (!b.resources.empty()) child_resources(n, p, f, b, bt_id);

  n.shape_score = p.shape_score + shape_gain_[n.direction == 0 ? 0 : 1][2 * static_cast<std::size_t>(ins.item_type_id) +
                                                                      (ins.rotate ? 1 : 0)];
  if (parameters_.group_mode == 0) {
    n.weighted_item_area = p.weighted_item_area + (t.group_id + 1) * t.x * t.y;
    n.weighted_profit = p.weighted_profit + (t.group_id + 1) * t.profit;
  } else if (parameters_.group_mode == 1) {
    n.weighted_item_area = p.weighted_item_area + t.x * t.y;
    n.weighted_profit = p.weighted_profit + t.profit;
  } else {
    n.weighted_item_area = 0;
    n.weighted_profit = 0;
  }
  n.group_score = p.group_score + t.group_id + 1;

  // Axle overweights of the group states the child will have (see build_child_lists): none
  // when neither the item nor a group state it keeps carries weight.
  n.middle_axle_overweight = 0;
  n.rear_axle_overweight = 0;
  if (!weightless_items_ && (t.weight != 0 || (!new_bin && !pv.weightless))) child_axles(n, p, b, t, w, xs, new_bin);

  // Areas: from the parent's sums and the bands changed here when the child stays in the
  // parent's bin, else over the child's front from its top band down.
  n.xs_max = new_bin ? xs : std::max(p.xs_max, xs);
  n.ye_max = new_bin ? 0 : p.ye_max;
  const Area a = previous_bins_area_[static_cast<std::size_t>(pos)];
  const bool from_sums = !new_bin && !parameters_.staircase;
  if (from_sums) {
    const FrontSums& fs = front_sums(p);
    const Length xs_max = n.xs_max;
    const std::size_t below = split.below;
    const std::size_t above = split.above;
    Area area = fs.area_below[below] + (fs.area_below[pn] - fs.area_below[above]);
    Length xe_max = std::max(fs.xe_below[below], fs.xe_above[above]);
    Length ye_max = std::max(n.ye_max, std::max(fs.ye_below[below], fs.ye_above[above]));
    // Height × (xe - xs_max) over the parent's bands beside the item reaching past xs_max, which
    // the child replaces, and a band of them whose right end is xs_max (pn: none).
    Area replaced = 0;
    std::size_t at = pn;
    for (std::size_t i = below; i < above; ++i) {
      if (pf[i].xe > xs_max) replaced += (pf[i].xe - xs_max) * (pf[i].ye - pf[i].ys);
      if (pf[i].xe == xs_max) at = i;
    }
    // The same over all the parent's bands: taken once per parent for its own xs_max and for
    // the right end of each band (an item pushed left starts at one), else searched.
    Area load;
    if (xs <= p.xs_max) {
      load = pv.load;
    } else if (at < pn) {
      load = pv.load_at_xe[at];
    } else {
      const std::size_t c = leading(fs.xe_sorted.data(), fs.xe_sorted.size(), [xs_max](Length e) { return e > xs_max; });
      load = fs.area_sorted[c] - xs_max * fs.height_sorted[c];
    }
    load -= replaced;
    for (std::size_t i = 0; i < made_size_; ++i) {
      const FrontSegment& s = made_[i];
      area += (s.ye - s.ys) * s.xe;
      xe_max = std::max(xe_max, s.xe);
      if (s.xe > 0) ye_max = std::max(ye_max, s.ye);
      if (s.xe > xs_max) load += (s.xe - xs_max) * (s.ye - s.ys);
    }
    n.current_area = a + area;
    n.xe_max = xe_max;
    n.ye_max = ye_max;
    n.load_area = a + xs_max * b.y + load;
  } else {
    n.current_area = a;
    n.load_area = a + n.xs_max * b.y;
    n.xe_max = 0;
    Length e_stair = 0;
    const auto area_step = [&](const FrontSegment& s) {
      e_stair = std::max(e_stair, s.xe);
      Length e = parameters_.staircase ? e_stair : s.xe;
      n.current_area += (s.ye - s.ys) * e;
      n.xe_max = std::max(n.xe_max, e);
      if (s.xe > 0) n.ye_max = std::max(n.ye_max, s.ye);
      if (e > n.xs_max) n.load_area += (e - n.xs_max) * (s.ye - s.ys);
    };
    for (std::size_t i = pn; i-- > split.above;) area_step(pf[i]);
    for (std::size_t i = made_size_; i-- > 0;) area_step(made_[i]);
    for (std::size_t i = split.below; i-- > 0;) area_step(pf[i]);
  }
  if (n.number_of_items == instance_.number_of_items()) n.current_area = a + n.xe_max * b.y;
  n.waste = std::max(n.current_area - n.item_area, a + n.xe_max * b.y - f.item_area());

  if (n.number_of_bins < number_of_bin_positions() && f.item_area() - n.item_area < b.x * b.y &&
      (!from_sums || may_lack_room(p, split))) {
    // The first remaining item type without room beside the front must open a later bin, where
    // it takes at least its smallest side across the whole height.
    const ItemTypeId stuck = child_stuck(p, ins.item_type_id, f, b, split, from_sums);
    if (stuck != -1) {
      const ItemType& it = f.item_type(stuck);
      Length m = it.oriented ? it.x : std::min(it.x, it.y);
      n.waste = std::max(n.waste, previous_bins_area_[static_cast<std::size_t>(pos)] + b.x * b.y +
                                      m * b.y - f.item_area());
    }
  }
  if (n.waste < 0) {
    if (!n.parent) link_parent(n, screened_parent_);
    build_child_lists(n);
    negative_waste(n);
  }

  switch (f.leftover_mode()) {
    case LeftoverMode::Area: n.leftover_value = static_cast<double>(b.x * b.y - n.xe_max * n.ye_max); break;
    case LeftoverMode::X:
    case LeftoverMode::Y: n.leftover_value = static_cast<double>(b.x - n.xe_max); break;
    default: n.leftover_value = 0; break;
  }
  n.id = node_id_++;
  // The child's top band is the parent's top band unless the bands made here reach the top.
  double top = 0;
  if (split.above < pn) {
    top = static_cast<double>(pf[pn - 1].ys);
  } else if (made_size_ > 0) {
    top = static_cast<double>(made_[made_size_ - 1].ys);
  } else if (split.below > 0) {
    top = static_cast<double>(pf[split.below - 1].ys);
  }
  n.guide = guide_of(n, top, parameters_.guide_id);
}

void BranchingScheme::prepare_same_bin(const Node& p) {
  SameBin& c = same_bin_;
  c.usable = false;
  if (p.number_of_bins <= 0 || parameters_.staircase) return;
  const Instance& f = frame(p.direction);
  const std::int64_t pos = p.number_of_bins - 1;
  const BinType& b = f.bin_type(bin_type_ids_[static_cast<std::size_t>(pos)]);
  if (!b.resources.empty()) return;
  const auto types = static_cast<std::size_t>(instance_.number_of_item_types());
  if (child_types_[0].size() != types) {
    // The same terms `build_child_values` adds, each taken once.
    for (int d = 0; d < 2; ++d) {
      const Instance& g = frame(d);
      child_types_[d].resize(types);
      for (std::size_t j = 0; j < types; ++j) {
        const ItemType& t = g.item_type(static_cast<ItemTypeId>(j));
        ChildType& r = child_types_[d][j];
        r.x = t.x;
        r.y = t.y;
        r.area = t.x * t.y;
        r.profit = t.profit;
        if (parameters_.group_mode == 0) {
          r.weighted_area = (t.group_id + 1) * t.x * t.y;
          r.weighted_profit = (t.group_id + 1) * t.profit;
        } else if (parameters_.group_mode == 1) {
          r.weighted_area = t.x * t.y;
          r.weighted_profit = t.profit;
        } else {
          r.weighted_area = 0;
          r.weighted_profit = 0;
        }
        r.group_score = t.group_id + 1;
        r.heavy = t.weight != 0;
        r.shape_gain[0] = shape_gain_[d][2 * j];
        r.shape_gain[1] = shape_gain_[d][2 * j + 1];
      }
    }
  }
  const ParentValues& pv = parent_values(p);
  const FrontSums& fs = front_sums(p);
  const int d = p.direction == 0 ? 0 : 1;
  c.usable = true;
  c.axles_always = !weightless_items_ && !pv.weightless;
  c.leaf = p.number_of_items + 1 == instance_.number_of_items();
  // A child may be stuck with less item area left than a bin's area, and a later bin to open.
  c.stuck_room = p.number_of_bins < number_of_bin_positions() ? b.x * b.y : std::numeric_limits<Area>::min();
  switch (f.leftover_mode()) {
    case LeftoverMode::Area: c.leftover = 1; c.leftover_base = b.x * b.y; c.leftover_unit = 0; break;
    case LeftoverMode::X:
    case LeftoverMode::Y: c.leftover = 2; c.leftover_base = b.x; c.leftover_unit = 1; break;
    default: c.leftover = 0; c.leftover_base = 0; c.leftover_unit = 0; break;
  }
  c.f = &f;
  c.b = &b;
  c.types = child_types_[d].data();
  c.bin_y = b.y;
  c.bin_area = b.x * b.y;
  c.a = previous_bins_area_[static_cast<std::size_t>(pos)];
  c.f_item_area = f.item_area();
  c.area_total = fs.area_below[p.front.size()];
  c.top = p.front.empty() ? 0.0 : static_cast<double>(p.front.back().ys);
  // With no group weights the sums stay 0, as `build_child_values` writes them.
  c.weighted_area = parameters_.group_mode <= 1 ? p.weighted_item_area : 0;
  c.weighted_profit = parameters_.group_mode <= 1 ? p.weighted_profit : 0;
  // [i]: height × (xe - xs_max) over the parent's bands [0, i) reaching past its xs_max.
  const std::size_t pn = p.front.size();
  c.bands = pn;
  c.number_of_bins = p.number_of_bins;
  c.direction = p.direction;
  c.number_of_items = p.number_of_items + 1;
  c.replaced_below.resize(pn + 1);
  c.widest_above.resize(pn);
  // The running values stay in locals: the lists' entries could be the front's to the compiler.
  const FrontSegment* const fr = p.front.data();
  const Length xs_max = p.xs_max;
  Area replaced = 0;
  c.replaced_below[0] = 0;
  for (std::size_t i = 0; i < pn; ++i) {
    replaced += std::max<Length>(fr[i].xe - xs_max, 0) * (fr[i].ye - fr[i].ys);
    c.replaced_below[i + 1] = replaced;
  }
  // [i]: a band of the largest xe among bands [i, end) (the lowest such band above the others).
  std::uint32_t widest = 0;
  Length widest_xe = 0;
  for (std::size_t i = pn; i-- > 0;) {
    if (i + 1 == pn || !(widest_xe > fr[i].xe)) {
      widest = static_cast<std::uint32_t>(i);
      widest_xe = fr[i].xe;
    }
    c.widest_above[i] = widest;
  }
}

// Inlined into its caller: it runs once per child.
__attribute__((always_inline)) inline BranchingScheme::FrontSplit BranchingScheme::same_bin_split(
    const Node& p, std::size_t below, Length ys, Length ye) const {
  // The split of the parent's front as `split_front` finds it: the bands wholly below ys, then
  // those beside the item (their bottoms are below ye; the last bottom is past any length).
  const FrontSums& fs = sums_;
  const FrontSegment* const pf = p.front.data();
  const std::size_t pn = same_bin_.bands;
  std::size_t above;
  if (below < pn && pf[below].ys == ys) {
    above = below + 1;
  } else {
    below = leading(fs.ye_of.data(), pn, [ys](Length e) { return e <= ys; });
    above = below;
  }
  const Length* const band_ys = fs.ys_of.data();
  while (band_ys[above] < ye) ++above;
  return FrontSplit{below, above, -1};
}

// Inlined into `screened_children`'s child loops: it runs once per child.
template <int kLate>
__attribute__((always_inline)) inline void BranchingScheme::build_same_bin_values(Node& n, const Node& p,
                                                                                 const Insertion& ins,
                                                                                 std::int16_t guide_id) {
  // `build_child_values` for a child in the parent's bin, with the shared values from
  // `same_bin_`. The bands the insertion makes are summed where they are found instead of being
  // written out first: most children are dropped on these values, and only a child that may be
  // stuck (rare) or is kept reads them as bands. Integer sums and maxima in another order are the
  // same values; the floating-point values are taken as `build_child_values` takes them.
  // With kLate (see `late_areas_`), the values the screen does not read are left to
  // `build_same_bin_areas` when the child is kept: 1 the current area and the waste, 2 also
  // xe_max, ye_max and the leftover value.
  const SameBin& c = same_bin_;
  // `prepare_same_bin` took both for the parent, and nothing takes them for another node
  // while its children are built: read without the check.
  const FrontSums& fs = sums_;
  const ParentValues& pv = parent_values_;
  const ItemTypeId j = ins.item_type_id;
  const ChildType& t = c.types[static_cast<std::size_t>(j)];
  const Length w = ins.rotate ? t.y : t.x;
  const Length h = ins.rotate ? t.x : t.y;
  const Length xs = ins.x;
  const Length ys = ins.y;
  const Length xe = xs + w;
  const Length ye = ys + h;
  const FrontSegment* const pf = p.front.data();
  const std::size_t pn = c.bands;

  const FrontSplit split = same_bin_split(p, ins.front_below, ys, ye);
  const std::size_t below = split.below;
  const std::size_t above = split.above;

  const Area item_area = p.item_area + t.area;
  const Length xs_max = std::max(p.xs_max, xs);
  Area area = 0;
  Length xe_max = 0;
  Length ye_max = 0;
  if constexpr (kLate < 1) area = fs.area_below[below] + (c.area_total - fs.area_below[above]);
  if constexpr (kLate < 2) {
    xe_max = std::max(fs.xe_below[below], fs.xe_above[above]);
    ye_max = std::max(p.ye_max, std::max(fs.ye_below[below], fs.ye_above[above]));
  }
  // The load past xs_max of the parent's bands less that of the bands beside the item, which
  // the child replaces: for the parent's xs_max both are taken once per parent; past it, the
  // band beside ending at xs_max (pn: none) gives the first. Without branches: which bands
  // reach past xs_max is data.
  Area load;
  if (xs <= p.xs_max) {
    load = pv.load - (c.replaced_below[above] - c.replaced_below[below]);
  } else {
    // The load past xs_max depends on xs_max alone: any band ending there (beside the item or
    // not) gives it as taken once per parent, else it is searched. No band from the item's up
    // reaching past xs_max (an item pushed left starts at or past those beside it), none is
    // replaced, and the widest of them is such a band if one is; else the bands beside are
    // walked.
    const Length widest = fs.xe_above[below];
    Area replaced = 0;
    std::size_t at = pn;
    if (widest <= xs_max) {
      if (widest == xs_max && below < pn) at = c.widest_above[below];
    } else {
      for (std::size_t i = below; i < above; ++i) {
        const Length e = pf[i].xe;
        replaced += std::max<Length>(e - xs_max, 0) * (pf[i].ye - pf[i].ys);
        at = e == xs_max ? i : at;
      }
    }
    if (at < pn) {
      load = pv.load_at_xe[at];
    } else {
      const std::size_t k = leading(fs.xe_sorted.data(), fs.xe_sorted.size(), [xs_max](Length e) { return e > xs_max; });
      load = fs.area_sorted[k] - xs_max * fs.height_sorted[k];
    }
    load -= replaced;
  }
  // The bands made (see `split_front`): the rest of the lowest band beside the item below it,
  // the item's own band, the rest of the highest one above it. `top` becomes the bottom of the
  // last one made; `made` tells whether any is.
  const auto made_step = [&](Length e, Length s_ys, Length s_ye) __attribute__((always_inline)) {
    if constexpr (kLate < 1) area += (s_ye - s_ys) * e;
    if constexpr (kLate < 2) {
      xe_max = std::max(xe_max, e);
      ye_max = e > 0 ? std::max(ye_max, s_ye) : ye_max;
    }
    load += std::max<Length>(e - xs_max, 0) * (s_ye - s_ys);
  };
  bool made = false;
  Length made_top = 0;
  if (below != above) {
    const FrontSegment& s = pf[below];
    if (s.ys <= ys) {
      if (s.ys < ys) made_step(s.xe, s.ys, ys);
      made_step(xe, ys, ye);
      made = true;
      made_top = ys;
    }
    const FrontSegment& l = pf[above - 1];
    if (l.ye > ye) {
      made_step(l.xe, ye, l.ye);
      made = true;
      made_top = ye;
    }
  }
  Area current = 0;
  Area waste = 0;
  if constexpr (kLate < 1) {
    std::tie(current, waste) = c.current_and_waste(area, xe_max, item_area);
    if (c.f_item_area - item_area < c.stuck_room) {
      const FrontSegment band{j, xs, xe, xe, ys, ye};
      waste = stuck_waste(p, j, &band, split, waste);
    }
    if (waste < 0) {
      // The plain path reports it, with the child's lists.
      build_child_values(n, p, ins);
      return;
    }
  }

  n.item_type_id = j;
  n.rotate = ins.rotate;
  n.x = xs;
  n.y = ys;
  n.new_bin = 0;
  n.front_below = static_cast<std::uint32_t>(below);
  n.lists_pending = true;
  n.areas_pending = kLate > 0;
  n.number_of_bins = c.number_of_bins;
  n.direction = c.direction;
  n.number_of_items = c.number_of_items;
  n.item_area = item_area;
  n.profit = p.profit + t.profit;
  n.bin_item_copies.clear();
  n.resource_usage.clear();
  n.shape_score = p.shape_score + t.shape_gain[ins.rotate ? 1 : 0];
  n.weighted_item_area = c.weighted_area + t.weighted_area;
  n.weighted_profit = c.weighted_profit + t.weighted_profit;
  n.group_score = p.group_score + t.group_score;
  n.middle_axle_overweight = 0;
  n.rear_axle_overweight = 0;
  if (c.axles_always || t.heavy) child_axles(n, p, *c.b, c.f->item_type(j), w, xs, false);
  n.xs_max = xs_max;
  n.load_area = c.a + xs_max * c.bin_y + load;
  if constexpr (kLate < 1) {
    n.current_area = current;
    n.waste = waste;
  }
  if constexpr (kLate < 2) {
    n.xe_max = xe_max;
    n.ye_max = ye_max;
    n.leftover_value = c.leftover_value(xe_max, ye_max);
  }
  n.id = node_id_++;
  double top = 0;
  if (above < pn) {
    top = c.top;
  } else if (made) {
    top = static_cast<double>(made_top);
  } else if (below > 0) {
    top = static_cast<double>(pf[below - 1].ys);
  }
  n.guide = guide_of(n, top, guide_id);
}

Area BranchingScheme::stuck_waste(const Node& p, ItemTypeId j, const FrontSegment* band, const FrontSplit& split,
                                  Area waste) {
  const SameBin& c = same_bin_;
  if (!may_lack_room(p, split)) return waste;
  // The search for a stuck type reads the bands made.
  if (band != nullptr) split_front(p, false, c.bin_y, *band, split.below, true);
  const ItemTypeId stuck = child_stuck(p, j, *c.f, *c.b, split, true);
  if (stuck == -1) return waste;
  const ItemType& it = c.f->item_type(stuck);
  const Length m = it.oriented ? it.x : std::min(it.x, it.y);
  return std::max(waste, c.a + c.bin_area + m * c.bin_y - c.f_item_area);
}

// Inlined into `build_child_lists`, its one caller: it runs for most kept children.
__attribute__((always_inline)) inline void BranchingScheme::build_same_bin_areas(Node& n, const FrontSplit& split) {
  // The values `build_same_bin_values` leaves with kLate, all taken as it takes them without,
  // from the split of the parent's front the child's lists made (its bands made are whole):
  // the child comes from the last call, whose parent's sums and shared values still hold.
  const Node& p = *n.parent;
  const SameBin& c = same_bin_;
  const FrontSums& fs = front_sums(p);
  const std::size_t below = split.below;
  const std::size_t above = split.above;
  Area area = fs.area_below[below] + (c.area_total - fs.area_below[above]);
  Length xe_max = std::max(fs.xe_below[below], fs.xe_above[above]);
  Length ye_max = std::max(p.ye_max, std::max(fs.ye_below[below], fs.ye_above[above]));
  for (std::size_t i = 0; i < made_size_; ++i) {
    const FrontSegment& m = made_[i];
    area += (m.ye - m.ys) * m.xe;
    xe_max = std::max(xe_max, m.xe);
    ye_max = m.xe > 0 ? std::max(ye_max, m.ye) : ye_max;
  }
  auto [current, waste] = c.current_and_waste(area, xe_max, n.item_area);
  if (c.f_item_area - n.item_area < c.stuck_room) {
    waste = stuck_waste(p, n.item_type_id, nullptr, split, waste);
  }
  n.current_area = current;
  n.xe_max = xe_max;
  n.ye_max = ye_max;
  n.waste = waste;
  n.leftover_value = c.leftover_value(xe_max, ye_max);
  n.areas_pending = false;
}

void BranchingScheme::child_resources(Node& n, const Node& p, const Instance& f, const BinType& b,
                                      BinTypeId bt_id) {
  const ItemTypeId j = n.item_type_id;
  const auto& rids = f.item_type(j).resource_ids[static_cast<std::size_t>(bt_id)];
  if (n.new_bin == 0) {
    n.bin_item_copies = p.bin_item_copies;
    n.resource_usage = p.resource_usage;
  }
  if (n.bin_item_copies.size() != static_cast<std::size_t>(f.number_of_item_types())) {
    n.bin_item_copies.assign(static_cast<std::size_t>(f.number_of_item_types()), 0);
  }
  if (n.resource_usage.size() != b.resources.size()) n.resource_usage.assign(b.resources.size(), 0);
  std::int32_t c = n.bin_item_copies[static_cast<std::size_t>(j)];
  for (ResourceId r : rids) {
    const Resource& res = b.resources[static_cast<std::size_t>(r)];
    double old = n.resource_usage[static_cast<std::size_t>(r)];
    double nu = old + res.consumption(j, c);
    n.resource_usage[static_cast<std::size_t>(r)] = nu;
    if (res.soft && nu > res.capacity && !(old > res.capacity)) n.profit -= res.penalty;
  }
  ++n.bin_item_copies[static_cast<std::size_t>(j)];
}

void BranchingScheme::child_axles(Node& n, const Node& p, const BinType& b, const ItemType& t, Length w,
                                  Length xs, bool new_bin) const {
  const SemiTrailerTruckData& truck = b.semi_trailer_truck_data;
  for (std::size_t g = 0; g < p.group_states.size(); ++g) {
    const GroupState& pg = p.group_states[g];
    double weight = new_bin ? 0 : pg.weight;
    double weighted_x = new_bin ? 0 : pg.weighted_x;
    if (static_cast<std::int32_t>(g) <= t.group_id) {
      weight += t.weight;
      weighted_x += (0.5 * static_cast<double>(w) + static_cast<double>(xs)) * t.weight;
    }
    if (weight == 0) continue;
    const AxleWeights axles = axle_weights(truck, weight, weighted_x);
    if (axles.middle > truck.middle_axle_maximum_weight * 1.000000001) {
      n.middle_axle_overweight += axles.middle - truck.middle_axle_maximum_weight;
    }
    if (axles.rear > truck.rear_axle_maximum_weight * 1.000000001) {
      n.rear_axle_overweight += axles.rear - truck.rear_axle_maximum_weight;
    }
  }
}

ItemTypeId BranchingScheme::child_stuck(const Node& p, ItemTypeId placed, const Instance& f, const BinType& b,
                                        const FrontSplit& split, bool from_sums) {
  const FrontSegment* const pf = p.front.data();
  const std::size_t pn = p.front.size();
  const auto fits_beside = [&](const ItemType& it, const FrontSegment& s) {
    return (s.ys + it.y <= b.y && s.xe + it.x <= b.x) ||
           (!it.oriented && s.ys + it.x <= b.y && s.xe + it.y <= b.x);
  };
  const auto left = [&](ItemTypeId j) {
    const std::int32_t copies = p.item_copies[static_cast<std::size_t>(j)] + (j == placed ? 1 : 0);
    return copies < f.item_type(j).copies;
  };
  if (from_sums) {
    // Only types without room in the parent's bands the child keeps can lack room: those with
    // none at all and those whose bands with room are all replaced here.
    if (!sums_.room_ready) front_room(p);
    room_candidates_.clear();
    if (room_last_above_[split.below] < static_cast<std::int64_t>(split.above)) {
      for (std::size_t i = split.below; i < split.above; ++i) {
        for (std::size_t k = sums_.room_start[i]; k < sums_.room_start[i + 1]; ++k) {
          const ItemTypeId j = sums_.room_types[k];
          if (sums_.last_room[static_cast<std::size_t>(j)] < static_cast<std::int64_t>(split.above)) {
            room_candidates_.push_back(j);
          }
        }
      }
      std::sort(room_candidates_.begin(), room_candidates_.end());
    }
    auto r = sums_.roomless.begin();
    auto c = room_candidates_.begin();
    while (r != sums_.roomless.end() || c != room_candidates_.end()) {
      ItemTypeId j;
      if (c == room_candidates_.end() || (r != sums_.roomless.end() && *r < *c)) {
        j = *r++;
      } else {
        j = *c++;
      }
      const ItemType& it = f.item_type(j);
      if (!left(j)) continue;
      if (std::any_of(made_begin(), made_end(), [&](const FrontSegment& s) { return fits_beside(it, s); })) {
        continue;
      }
      return j;
    }
    return -1;
  }
  for (ItemTypeId j = 0; j < f.number_of_item_types(); ++j) {
    const ItemType& it = f.item_type(j);
    if (!left(j)) continue;
    const auto fits = [&](const FrontSegment& s) { return fits_beside(it, s); };
    if (std::any_of(pf, pf + split.below, fits) || std::any_of(made_begin(), made_end(), fits) ||
        (split.above < pn && std::any_of(pf + split.above, pf + pn, fits))) {
      continue;
    }
    return j;
  }
  return -1;
}

void BranchingScheme::build_child_lists(Node& n) {
  if (!n.lists_pending) return;
  const bool late_areas = n.areas_pending;
  const Node& p = *n.parent;
  const bool new_bin = n.new_bin != 0;
  const Instance& f = frame(n.direction);
  const BinType& b = f.bin_type(bin_type_ids_[static_cast<std::size_t>(n.number_of_bins - 1)]);
  const ItemType& t = f.item_type(n.item_type_id);
  const Length w = n.rotate ? t.y : t.x;
  const Length h = n.rotate ? t.x : t.y;
  const Length xs = n.x;
  const Length ys = n.y;
  const FrontSegment band{n.item_type_id, xs, xs + w, xs + w, ys, ys + h};

  // Front.
  const FrontSplit split = split_front(p, new_bin, b.y, band, n.front_below, false);
  if (late_areas) build_same_bin_areas(n, split);
  // Nodes are taken again for children deeper down, whose fronts have a band or two more: room
  // for a few more bands than this front needs saves most of them a new allocation.
  const std::size_t bands = split.below + made_size_ + (p.front.size() - split.above);
  if (n.front.capacity() < bands) {
    // The spare fronts and the fronts of slot nodes are counted in `front_bytes_`; the nodes
    // `child_tmp` builds are not slot nodes.
    if (n.holding.slot_node && n.front.capacity() == 0 && !spare_fronts_.empty()) {
      n.front.swap(spare_fronts_.back());
      spare_fronts_.pop_back();
    }
    const std::size_t before = n.front.capacity();
    if (before < bands) {
      n.front.reserve(bands + bands / 2 + 4);
      if (n.holding.slot_node) front_bytes_ += (n.front.capacity() - before) * sizeof(FrontSegment);
    }
  }
  const auto pb = p.front.begin();
  n.front.insert(n.front.end(), pb, pb + static_cast<std::ptrdiff_t>(split.below));
  const std::size_t k = split.band >= 0 ? n.front.size() + static_cast<std::size_t>(split.band) : 0;
  n.front.insert(n.front.end(), made_begin(), made_end());
  n.front.insert(n.front.end(), pb + static_cast<std::ptrdiff_t>(split.above), p.front.end());
  if (b.y - n.front[k].ye < f.smallest_item_height()) {
    for (std::size_t i = k + 1; i < n.front.size(); ++i) {
      n.front[i].xe_dominance = std::max(n.front[i].xe_dominance, n.front[k].xe_dominance);
    }
  }
  if (n.front[k].ys < f.smallest_item_height()) {
    for (std::size_t i = 0; i < k; ++i) {
      n.front[i].xe_dominance = std::max(n.front[i].xe_dominance, n.front[k].xe_dominance);
    }
  }
  sample_child_front(n, p, new_bin, split, k);

  n.item_copies = p.item_copies;
  ++n.item_copies[static_cast<std::size_t>(n.item_type_id)];
  n.item_copies_hash = p.item_copies_hash + copies_multipliers_[static_cast<std::size_t>(n.item_type_id)];

  n.group_states = p.group_states;
  if (new_bin) {
    for (GroupState& g : n.group_states) {
      g.weight = 0;
      g.weighted_x = 0;
    }
  }
  // A weightless item adds nothing: the sums start at +0 and never become -0, so adding +0
  // leaves them as they are.
  if (t.weight != 0) {
    for (std::int32_t g = 0; g <= t.group_id; ++g) {
      GroupState& gs = n.group_states[static_cast<std::size_t>(g)];
      gs.weight += t.weight;
      gs.weighted_x += (0.5 * static_cast<double>(w) + static_cast<double>(xs)) * t.weight;
    }
  }
  // Without weighted item types no group state carries weight.
  if (!weightless_items_) {
    const SemiTrailerTruckData& truck = b.semi_trailer_truck_data;
    for (GroupState& gs : n.group_states) {
      if (gs.weight == 0) continue;
      const AxleWeights axles = axle_weights(truck, gs.weight, gs.weighted_x);
      gs.middle_axle_weight = axles.middle;
      gs.rear_axle_weight = axles.rear;
    }
  }
  GroupState& tg = n.group_states[static_cast<std::size_t>(t.group_id)];
  if (f.unloading_constraint() == UnloadingConstraint::IncreasingX) {
    tg.x_min = std::min(tg.x_min, xs);
    tg.x_max = std::max(tg.x_max, xs);
  }
  ++tg.number_of_items;
  n.lists_pending = false;
  if (late_areas && n.waste < 0) negative_waste(n);
}

void BranchingScheme::negative_waste(const Node& node) const {
  instance_.format(std::cout, 3);
  std::cout << "current_area " << node.current_area << " number_of_items " << node.number_of_items
            << " item_area " << node.item_area << " waste " << node.waste << '\n';
  std::cout << "id " << node.id << " number_of_items " << node.number_of_items << " group_score "
            << node.group_score << " load "
            << static_cast<double>(node.item_area) / static_cast<double>(node.load_area)
            << " last_bin_middle_axle_weight "
            << (node.group_states.empty() ? 0.0 : node.group_states[0].middle_axle_weight) << '\n';
  for (const FrontSegment& s : node.front) {
    std::cout << " ys " << s.ys << " ye " << s.ye << " xe " << s.xe << " item_type_id "
              << s.item_type_id << '\n';
  }
  for (const Node* m = &node; m != nullptr && m->parent; m = m->parent.get()) {
    std::cout << " item_type_id " << m->item_type_id << " x " << m->x << " y " << m->y << " r "
              << m->rotate << '\n';
  }
  throw_runtime_error(__PRETTY_FUNCTION__, ": node.waste: " + num(node.waste) + ".");
}

bool BranchingScheme::unloading_blocks(const char* sig, const Instance& f, const Node& node,
                                       const ItemType& item, Length xs, Length ys,
                                       Length ye) const {
  switch (f.unloading_constraint()) {
    case UnloadingConstraint::None: return false;
    case UnloadingConstraint::OnlyXMovements:
      for (const FrontSegment& s : node.front) {
        if (s.ye > ys && s.ys < ye && s.item_type_id != -1 &&
            f.item_type(s.item_type_id).group_id < item.group_id) {
          return true;
        }
      }
      return false;
    case UnloadingConstraint::IncreasingX:
      for (std::int32_t g = 0; g < static_cast<std::int32_t>(node.group_states.size()); ++g) {
        const GroupState& gs = node.group_states[static_cast<std::size_t>(g)];
        if (g > item.group_id && xs < gs.x_max) return true;
        if (g < item.group_id && xs > gs.x_min) return true;
      }
      return false;
    default: break;
  }
  throw std::logic_error(sig);
}

namespace {

// An item of width w over [ys, ye) first placed at xs, moved right past every defect it overlaps
// until it overlaps none.
Length past_defects(const BinType& b, Length xs, Length w, Length ys, Length ye) {
  for (bool moved = true; moved;) {
    moved = false;
    for (const Defect& d : b.defects) {
      if (d.x < xs + w && xs < d.x + d.width && d.y < ye && ys < d.y + d.height) {
        xs = d.x + d.width;
        moved = true;
      }
    }
  }
  return xs;
}

}  // namespace

// Inlined into the insertion loops, which call it for nearly every placement they try.
__attribute__((always_inline)) inline Length BranchingScheme::push_left(const FrontSegment* fr, std::size_t first,
                                                                        Length ye) const {
  // The bands lie in increasing height and touch, so those beside an item from band `first` up
  // run to the last band starting below ye; the furthest right end among them is that of the
  // last band, still starting below ye, on the chain of ever further reaching bands.
  // Each jump knows the bottom of the band it leads to (above any item where there is none).
  const std::uint32_t* nf = next_further_.data();
  const Length* next_ys = next_further_ys_.data();
  std::size_t k = first;
  while (next_ys[k] < ye) k = nf[k];
  return fr[k].xe;
}

bool BranchingScheme::hard_resources_fit(const Node& node, const Instance& f, BinTypeId bt_id,
                                         ItemTypeId j, std::int8_t new_bin) const {
  const BinType& b = f.bin_type(bt_id);
  for (ResourceId r : f.item_type(j).resource_ids[static_cast<std::size_t>(bt_id)]) {
    const Resource& res = b.resources[static_cast<std::size_t>(r)];
    if (res.soft) continue;
    std::int64_t copy = 0;
    double usage = 0;
    if (new_bin == 0) {
      if (static_cast<std::size_t>(j) < node.bin_item_copies.size()) {
        copy = node.bin_item_copies[static_cast<std::size_t>(j)];
      }
      if (static_cast<std::size_t>(r) < node.resource_usage.size()) {
        usage = node.resource_usage[static_cast<std::size_t>(r)];
      }
    }
    if (usage + res.consumption(j, copy) > res.capacity * 1.000000001) return false;
  }
  return true;
}

void BranchingScheme::insertion_item(const Node& node, ItemTypeId j, bool rotate,
                                     std::int8_t new_bin, std::int64_t bin_pos,
                                     std::int64_t fi, std::int64_t di) {
  const std::int32_t direction = new_bin == 0 ? node.direction : (new_bin == 1 ? 0 : 1);
  const Instance& f = frame(direction);
  const std::int64_t pos = new_bin == 0 ? node.number_of_bins - 1 : bin_pos;
  const BinTypeId bt_id = bin_type_ids_[static_cast<std::size_t>(pos)];
  const BinType& b = f.bin_type(bt_id);
  const ItemType& t = f.item_type(j);
  const Length w = rotate ? t.y : t.x;
  const Length h = rotate ? t.x : t.y;

  Length ys = 0;
  if (fi > 0) {
    ys = node.front[static_cast<std::size_t>(fi)].ys;
  } else if (di != -1) {
    const Defect& d = b.defects[static_cast<std::size_t>(di)];
    ys = d.y + d.height;
  }
  const Length ye = ys + h;
  if (ye > b.y) return;

  double bin_weight = (new_bin == 0 && !node.group_states.empty()) ? node.group_states[0].weight : 0;
  if (bin_weight + t.weight > b.maximum_weight * 1.000000001) return;
  if (!b.resources.empty() && !hard_resources_fit(node, f, bt_id, j, new_bin)) return;

  Length xs = 0;
  if (new_bin == 0) {
    // The bands beside [ys, ye) start at band `fi` (whose bottom is ys), or on top of a defect
    // at the first band ending above ys. `insertions` built the jumps for this node.
    const std::vector<FrontSegment>& fr = node.front;
    std::size_t i = fi > 0 ? static_cast<std::size_t>(fi) : 0;
    if (fi < 0) {
      i = static_cast<std::size_t>(
          std::partition_point(fr.begin(), fr.end(), [ys](const FrontSegment& s) { return s.ye <= ys; }) -
          fr.begin());
    }
    if (i < fr.size() && fr[i].ys < ye && fr[i].ye > ys) xs = std::max<Length>(0, push_left(fr.data(), i, ye));
  }
  if (unloading_blocks(__PRETTY_FUNCTION__, f, node, t, xs, ys, ye)) return;

  xs = past_defects(b, xs, w, ys, ye);
  if (xs + w > b.x) return;

  if (parameters_.staircase && new_bin == 0 && fi != -1) {
    for (const FrontSegment& s : node.front) {
      if (s.ys > ye && s.xe > xs) return;
    }
  }
  if (fi > 0) {
    if (!(xs + w > node.front[static_cast<std::size_t>(fi - 1)].xs)) return;
  } else if (di != -1) {
    const Defect& d = b.defects[static_cast<std::size_t>(di)];
    if (!(xs + w > d.x && xs < d.x + d.width)) return;
  }
  if (parameters_.fixed_solution != nullptr && xs < parameters_.fixed_solution->x_max()) return;
  insertions_.push_back(Insertion{j, rotate, new_bin, xs, ys, bin_pos});
}

void BranchingScheme::insertion_item_fixed(const Node& node, ItemTypeId j, bool rotate, Length x,
                                           Length y) {
  const Instance& f = frame(node.direction);
  const BinTypeId bt_id = bin_type_ids_[static_cast<std::size_t>(node.number_of_bins - 1)];
  const BinType& b = f.bin_type(bt_id);
  const ItemType& t = f.item_type(j);
  const Length w = rotate ? t.y : t.x;
  const Length h = rotate ? t.x : t.y;
  if (y < 0 || y + h > b.y || x + w > b.x) return;
  double bin_weight = node.group_states.empty() ? 0 : node.group_states[0].weight;
  if (bin_weight + t.weight > b.maximum_weight * 1.000000001) return;
  for (const FrontSegment& s : node.front) {
    if (s.ye > y && s.ys < y + h && x < s.xe) return;
  }
  if (unloading_blocks(__PRETTY_FUNCTION__, f, node, t, x, y, y + h)) return;
  for (const Defect& d : b.defects) {
    if (d.x < x + w && x < d.x + d.width && d.y < y + h && y < d.y + d.height) return;
  }
  insertions_.push_back(Insertion{j, rotate, 0, x, y, -1});
}

namespace {

// The unloading rules whose placements the loops of `insertions` write themselves.
bool loops_know(UnloadingConstraint uc) {
  return uc == UnloadingConstraint::None || uc == UnloadingConstraint::OnlyXMovements ||
         uc == UnloadingConstraint::IncreasingX;
}

}  // namespace

std::uint8_t BranchingScheme::placements_left(const std::int32_t* used, ItemTypeId j) const {
  const auto has_left = [&](ItemTypeId k) {
    return used[static_cast<std::size_t>(k)] != type_copies_[static_cast<std::size_t>(k)];
  };
  const auto u = static_cast<std::size_t>(j);
  for (ItemTypeId k : equivalent_dominators_[u]) {
    if (has_left(k)) return 0;
  }
  std::uint8_t a = 7;
  for (ItemTypeId k : turnable_dominators_[u]) {
    if (has_left(k)) {
      a &= static_cast<std::uint8_t>(~2U);
      break;
    }
  }
  for (ItemTypeId k : turned_dominators_[u]) {
    if (has_left(k)) {
      a &= static_cast<std::uint8_t>(~4U);
      break;
    }
  }
  return a;
}

const std::vector<BranchingScheme::PlaceRow>& BranchingScheme::place_rows(int d, BinTypeId bt_id) {
  const Instance& f = frame(d);
  const auto bt = static_cast<std::size_t>(bt_id);
  std::vector<std::uint8_t>& ready = place_rows_ready_[d];
  if (ready.size() != static_cast<std::size_t>(f.number_of_bin_types())) {
    ready.assign(static_cast<std::size_t>(f.number_of_bin_types()), 0);
    place_rows_[d].assign(ready.size(), {});
  }
  std::vector<PlaceRow>& rows = place_rows_[d][bt];
  if (ready[bt]) return rows;
  const BinType& b = f.bin_type(bt_id);
  rows.clear();
  rows.reserve(b.item_type_ids.size());
  for (ItemTypeId j : b.item_type_ids) {
    const auto u = static_cast<std::size_t>(j);
    const TypeDims& t = type_dims_[d][u];
    rows.push_back(PlaceRow{j, type_copies_[u], t.x, t.y, b.y - t.y, t.oriented ? -1 : b.y - t.x, t.weight,
                            dominated_[u] != 0});
  }
  ready[bt] = 1;
  return rows;
}

std::size_t BranchingScheme::place_plain(const Node& node, const std::vector<PlaceRow>& rows, Length bx,
                                         double bin_weight, double maximum_weight) {
  // The loops of `place_all` without the tests this bin has no use for: the same placements in
  // the same order (item types in the bin's order, then bands bottom up, then turns).
  const std::int32_t* const used = node.item_copies.data();
  const FrontSegment* const fr = node.front.data();
  const BandPlace* const places = band_places_.data();
  const std::uint32_t* const nf = next_further_.data();
  const Length* const next_ys = next_further_ys_.data();
  // The most placements an item type makes, in bytes: the list grows only where fewer are left.
  const std::size_t per_type = 2 * node.front.size();
  const std::size_t per_type_bytes = per_type * sizeof(Insertion);
  Insertion* out = insertions_.data();
  Insertion* end = out + insertions_.size();
  for (const PlaceRow& r : rows) {
    const ItemTypeId j = r.j;
    if (used[static_cast<std::size_t>(j)] == r.copies) continue;
    const std::uint8_t a = r.dominated ? placements_left(used, j) : 7;
    if (!(a & 1U)) continue;
    // Too heavy for the bin: no placement at all.
    if (bin_weight + r.weight > maximum_weight) continue;
    const Length top0 = (a & 2U) != 0 ? r.top0 : -1;
    const Length top1 = (a & 4U) != 0 ? r.top1 : -1;
    const Length top = std::max(top0, top1);
    if (static_cast<std::size_t>(reinterpret_cast<const char*>(end) - reinterpret_cast<const char*>(out)) <
        per_type_bytes) {
      const auto made = static_cast<std::size_t>(out - insertions_.data());
      insertions_.resize(made + per_type);
      out = insertions_.data() + made;
      end = insertions_.data() + insertions_.size();
    }
    // Item j pushed left at the height of band i (see `push_left`), where it ends within the
    // bin and past the left end of the band below.
    const auto place = [&](bool rotate, Length w, Length h, std::size_t i, const BandPlace& q)
        __attribute__((always_inline)) {
      const Length ye = q.ys + h;
      std::size_t k = i;
      while (next_ys[k] < ye) k = nf[k];
      const Length xs = std::max<Length>(0, fr[k].xe);
      const Length xe = xs + w;
      if (xe <= bx && xe > q.below_xs) {
        // The bands [0, i) lie wholly below the item.
        *out++ = Insertion{j, rotate, 0, xs, q.ys, -1, static_cast<std::uint32_t>(i)};
      }
    };
    // The entry past the last band is above `top`; a turn is tried beside a band only where the
    // band's own right end leaves room for its width.
    for (std::size_t i = 0;; ++i) {
      const BandPlace& q = places[i];
      if (q.ys > top) break;
      if (q.ys <= top0 && r.x <= q.room) place(false, r.x, r.y, i, q);
      if (q.ys <= top1 && r.y <= q.room) place(true, r.y, r.x, i, q);
    }
  }
  return static_cast<std::size_t>(out - insertions_.data());
}

const std::vector<BranchingScheme::Insertion>& BranchingScheme::insertions(const NodePtr& np) {
  insertions_.resize(place_insertions(*np));
  return insertions_;
}

std::size_t BranchingScheme::place_insertions(const Node& node) {
  if (node.front_released) released_front();
  // The placements within a bin are written over the list's old entries (see `place_all`):
  // the list is emptied only where the placements are appended to it. The number of
  // placements `place_all` wrote, when it wrote any: it leaves the list longer.
  std::size_t placed = 0;
  const std::int32_t* copies = type_copies_.data();
  const std::int32_t* used = node.item_copies.data();
  auto has_left = [&](ItemTypeId k) {
    return used[static_cast<std::size_t>(k)] != copies[static_cast<std::size_t>(k)];
  };
  // Which placements of j its dominators still leave to it: bit 0 any, bit 1 unturned, bit 2
  // turned. Only asked of item types with copies left; without bit 0 the others do not matter.
  auto allowed = [&](ItemTypeId j) -> std::uint8_t {
    return dominated_[static_cast<std::size_t>(j)] ? placements_left(used, j) : 7;
  };
  const Solution* fixed = parameters_.fixed_solution;
  // Counts the defects each placement on top of a defect looks at (see `set_stop`).
  platform::Looker look(&stop_);

  if (node.number_of_bins > 0) {
    const Instance& f = frame(node.direction);
    const BinTypeId bt_id = bin_type_ids_[static_cast<std::size_t>(node.number_of_bins - 1)];
    const BinType& b = f.bin_type(bt_id);
    const TypeDims* dims = type_dims_[node.direction == 0 ? 0 : 1].data();
    const FrontSegment* fr = node.front.data();
    const std::size_t nb = node.front.size();
    next_further_.resize(nb);
    next_further_ys_.resize(nb);
    for (std::size_t i = nb; i-- > 0;) {
      std::size_t k = i + 1;
      while (k < nb && fr[k].xe <= fr[i].xe) k = next_further_[k];
      next_further_[i] = static_cast<std::uint32_t>(k);
      next_further_ys_[i] = k < nb ? fr[k].ys : std::numeric_limits<Length>::max();
    }
    const Length bx = b.x;
    const Length by = b.y;
    band_places_.resize(nb + 1);
    BandPlace* const places = band_places_.data();
    for (std::size_t i = 0; i < nb; ++i) {
      places[i] = BandPlace{i > 0 ? fr[i].ys : 0, i > 0 ? fr[i - 1].xs : std::numeric_limits<Length>::min(),
                            bx - fr[i].xe};
    }
    places[nb].ys = std::numeric_limits<Length>::max();
    const bool staircase = parameters_.staircase;
    if (staircase) {
      right_above_.resize(nb + 1);
      right_above_[nb] = std::numeric_limits<Length>::min();
      for (std::size_t i = nb; i-- > 0;) right_above_[i] = std::max(right_above_[i + 1], fr[i].xe);
    }
    // What the placements test beyond the push-left position, known once for the bin: the
    // unloading rule, the defects, the staircase, the weight, the fixed items' right end.
    const UnloadingConstraint uc = f.unloading_constraint();
    const bool known_unloading = loops_know(uc);
    const bool unloading = uc != UnloadingConstraint::None;
    const bool defects = !b.defects.empty();
    const double bin_weight = node.group_states.empty() ? 0 : node.group_states[0].weight;
    const double maximum_weight = b.maximum_weight * 1.000000001;
    const Length fixed_x = fixed != nullptr ? fixed->x_max() : 0;

    // The placements are written over the list's entries of the last node: it grows (by
    // default entries, which Insertion's member values make element by element) only where an
    // item type may place more than the entries left, and is left at its length after them, so
    // that the next node grows it only past the most entries any node took. Cheaper than
    // growing it one at a time or copying it from a buffer. `extras` says whether
    // the unloading rule, defects or staircase can refuse a placement; without them the loop
    // tests nothing else.
    auto place_all = [&](auto extras) __attribute__((always_inline)) {
      constexpr bool kExtras = decltype(extras)::value;
      const auto per_type = static_cast<std::ptrdiff_t>((fixed != nullptr ? 6 : 2) * nb);
      const bool resources = !b.resources.empty();
      // The next entry to write and the list's end, read again only where the list changes.
      Insertion* out = insertions_.data();
      Insertion* end = out + insertions_.size();
      for (ItemTypeId j : b.item_type_ids) {
        if (!has_left(j)) continue;
        const std::uint8_t a = allowed(j);
        if (!(a & 1U)) continue;
        const TypeDims& t = dims[static_cast<std::size_t>(j)];
        // Too heavy for the bin: no placement at all, beside the front, the fixed items or a defect.
        if (bin_weight + t.weight > maximum_weight) continue;
        const bool turn0 = (a & 2U) != 0;
        const bool turn1 = !t.oriented && (a & 4U) != 0;
        const bool resources_fit = !resources || hard_resources_fit(node, f, bt_id, j, 0);
        // The highest band bottom at which each turn fits under the bin's top; bands only rise.
        const Length top0 = resources_fit && turn0 ? by - t.y : -1;
        const Length top1 = resources_fit && turn1 ? by - t.x : -1;
        const Length top = std::max(top0, top1);
        if (end - out < per_type) {
          const auto made = static_cast<std::size_t>(out - insertions_.data());
          insertions_.resize(made + static_cast<std::size_t>(per_type));
          out = insertions_.data() + made;
          end = insertions_.data() + insertions_.size();
        }
        // Item j pushed left at the height of band i, as `insertion_item` places it.
        auto place = [&](bool rotate, Length w, Length h, std::size_t i, Length ys, Length below_xs)
            __attribute__((always_inline)) {
          const Length ye = ys + h;
          Length xs = std::max<Length>(0, push_left(fr, i, ye));
          if constexpr (kExtras) {
            if (unloading && unloading_blocks(__PRETTY_FUNCTION__, f, node, f.item_type(j), xs, ys, ye)) return;
            if (defects) xs = past_defects(b, xs, w, ys, ye);
            if (xs + w > bx) return;
            if (staircase) {
              const auto m =
                  std::partition_point(fr, fr + nb, [ye](const FrontSegment& s) { return s.ys <= ye; }) - fr;
              if (right_above_[static_cast<std::size_t>(m)] > xs) return;
            }
          }
          const Length xe = xs + w;
          if (xe <= bx && xe > below_xs && !(fixed != nullptr && xs < fixed_x)) {
            // The bands [0, i) lie wholly below the item.
            *out++ = Insertion{j, rotate, 0, xs, ys, -1, static_cast<std::uint32_t>(i)};
          }
        };
        if (fixed == nullptr) {
          // The first band's placements sit on the bin's bottom and have no band below; the
          // entry past the last band is above `top`.
          for (std::size_t i = 0;; ++i) {
            const BandPlace& q = places[i];
            const Length ys = q.ys;
            if (ys > top) break;
            // Pushed left beside band i, a turn ends at least at the band's own right end plus
            // its width: where that passes the bin, it is not tried.
            if (ys <= top0 && t.x <= q.room) place(false, t.x, t.y, i, ys, q.below_xs);
            if (ys <= top1 && t.y <= q.room) place(true, t.y, t.x, i, ys, q.below_xs);
          }
        } else {
          // Beside the fixed items: also right of a band, on top of the band above it or under
          // the band below it, as `insertion_item_fixed` places it.
          auto fits_at = [&](Length w, Length h, Length x, Length y) {
            if (y < 0 || y + h > by || x + w > bx) return false;
            for (std::size_t k = 0; k < nb; ++k) {
              if (fr[k].ye > y && fr[k].ys < y + h && x < fr[k].xe) return false;
            }
            if constexpr (kExtras) {
              if (unloading && unloading_blocks(__PRETTY_FUNCTION__, f, node, f.item_type(j), x, y, y + h)) return false;
              for (const Defect& d : b.defects) {
                if (d.x < x + w && x < d.x + d.width && d.y < y + h && y < d.y + d.height) return false;
              }
            }
            return true;
          };
          for (std::size_t i = 0; i < nb; ++i) {
            const Length ys = i > 0 ? fr[i].ys : 0;
            const Length below_xs = i > 0 ? fr[i - 1].xs : std::numeric_limits<Length>::min();
            for (int turn = 0; turn < 2; ++turn) {
              const bool rotate = turn == 1;
              if (rotate ? !turn1 : !turn0) continue;
              const Length w = rotate ? t.y : t.x;
              const Length h = rotate ? t.x : t.y;
              if (ys <= (rotate ? top1 : top0)) place(rotate, w, h, i, ys, below_xs);
              if (i + 1 < nb && fr[i + 1].xe < fixed_x && fits_at(w, h, fr[i].xe, fr[i].ye)) {
                *out++ = Insertion{j, rotate, 0, fr[i].xe, fr[i].ye, -1};
              }
              if (i > 0 && fr[i - 1].xe < fixed_x && fits_at(w, h, fr[i].xe, fr[i].ys - h)) {
                *out++ = Insertion{j, rotate, 0, fr[i].xe, fr[i].ys - h, -1};
              }
            }
          }
        }
        if constexpr (kExtras) {
          if (defects) {
            // On top of each defect, after the bands, appended to the list cut to its placements.
            insertions_.resize(static_cast<std::size_t>(out - insertions_.data()));
            for (std::size_t d = 0; d < b.defects.size() && !look.spent(b.defects.size()); ++d) {
              if (turn0) insertion_item(node, j, false, 0, -1, -1, static_cast<std::int64_t>(d));
              if (turn1) insertion_item(node, j, true, 0, -1, -1, static_cast<std::int64_t>(d));
            }
            out = insertions_.data() + insertions_.size();
            end = out;
          }
        }
      }
      const auto made = static_cast<std::size_t>(out - insertions_.data());
      // Without placements in the bin, the new bins' loop below appends to an empty list.
      if (made == 0) insertions_.clear();
      placed = made;
    };

    if (!known_unloading) {
      // A rule these loops do not know: each placement as `insertion_item` makes it, which refuses it.
      insertions_.clear();
      for (ItemTypeId j : b.item_type_ids) {
        if (!has_left(j)) continue;
        const std::uint8_t a = allowed(j);
        if (!(a & 1U)) continue;
        const TypeDims& t = dims[static_cast<std::size_t>(j)];
        const bool turn0 = (a & 2U) != 0;
        const bool turn1 = !t.oriented && (a & 4U) != 0;
        for (std::size_t i = 0; i < nb; ++i) {
          for (int turn = 0; turn < 2; ++turn) {
            const bool rotate = turn == 1;
            if (rotate ? !turn1 : !turn0) continue;
            insertion_item(node, j, rotate, 0, -1, static_cast<std::int64_t>(i), -1);
            if (fixed != nullptr) {
              const Length h = rotate ? t.x : t.y;
              if (i + 1 < nb && fr[i + 1].xe < fixed_x) insertion_item_fixed(node, j, rotate, fr[i].xe, fr[i].ye);
              if (i > 0 && fr[i - 1].xe < fixed_x) insertion_item_fixed(node, j, rotate, fr[i].xe, fr[i].ys - h);
            }
          }
        }
        for (std::size_t d = 0; d < b.defects.size() && !look.spent(b.defects.size()); ++d) {
          if (turn0) insertion_item(node, j, false, 0, -1, -1, static_cast<std::int64_t>(d));
          if (turn1) insertion_item(node, j, true, 0, -1, -1, static_cast<std::int64_t>(d));
        }
      }
    } else if (unloading || defects || staircase) {
      place_all(std::true_type{});
    } else if (fixed == nullptr && b.resources.empty()) {
      placed = place_plain(node, place_rows(node.direction == 0 ? 0 : 1, bt_id), bx, bin_weight, maximum_weight);
      // Without placements in the bin, the new bins' loop below appends to an empty list.
      if (placed == 0) insertions_.clear();
    } else {
      place_all(std::false_type{});
    }
  } else {
    insertions_.clear();
  }

  // A list of placements in the bin is never empty.
  for (std::int64_t p = node.number_of_bins; insertions_.empty() && !look.stopped() && p < number_of_bin_positions();
       ++p) {
    std::int8_t new_bin = 1;
    if (parameters_.direction == 1) {
      new_bin = 2;
    } else if (parameters_.direction != 0) {
      const BinType& b0 = instance_.bin_type(bin_type_ids_[static_cast<std::size_t>(p)]);
      double hy = static_cast<double>(instance_.total_item_height()) / static_cast<double>(b0.y);
      double wx = static_cast<double>(instance_.total_item_width()) / static_cast<double>(b0.x);
      new_bin = hy >= wx ? 1 : 2;
    }
    const Instance& f = frame(new_bin == 1 ? 0 : 1);
    const BinType& b = f.bin_type(bin_type_ids_[static_cast<std::size_t>(p)]);
    for (ItemTypeId j : b.item_type_ids) {
      if (!has_left(j)) continue;
      const std::uint8_t a = allowed(j);
      if (!(a & 1U)) continue;
      const bool oriented = type_dims_[new_bin == 1 ? 0 : 1][static_cast<std::size_t>(j)].oriented;
      if (a & 2U) insertion_item(node, j, false, new_bin, p, 0, -1);
      if (!oriented && (a & 4U)) insertion_item(node, j, true, new_bin, p, 0, -1);
      for (std::size_t d = 0; d < b.defects.size() && !look.spent(b.defects.size()); ++d) {
        if (a & 2U) insertion_item(node, j, false, new_bin, p, -1, static_cast<std::int64_t>(d));
        if (!oriented && (a & 4U)) {
          insertion_item(node, j, true, new_bin, p, -1, static_cast<std::int64_t>(d));
        }
      }
    }
  }
  if (look.stopped()) {
    insertions_.clear();
    return 0;
  }
  return placed > 0 ? placed : insertions_.size();
}

std::vector<BranchingScheme::NodePtr> BranchingScheme::children(const NodePtr& node) {
  const std::vector<NodePtr>& kids = screened_children(node);
  for (const NodePtr& child : kids) keep_screened_child(child);
  return kids;
}

void BranchingScheme::released_front() {
  throw std::logic_error("treepacker::rectangle::BranchingScheme: a node whose front was let go is expanded again.");
}

void BranchingScheme::release_front(const NodePtr& node) {
  const Node* const p = node.get();
  if (p == nullptr || p->front_released) return;
  // Beside its children's links, the scheme holds its own nodes once (the slots, the held or
  // the spare nodes) and the last call's node once more: any other holder may still read it.
  const long refs = (p->holding.slot_node ? 1 : 0) + static_cast<long>(p->holding.child_links) +
                    (p == screened_parent_.get() ? 1 : 0);
  if (node.use_count() != refs) return;
  // Every node this scheme hands out was made as a non-const Node.
  let_front_go(const_cast<Node&>(*p));
}

void BranchingScheme::let_front_go(Node& n) {
  // The front is what weighs (the other lists hold a few values per item type or group). Its
  // storage serves the next child built in a node that has none, such as one let go before.
  std::vector<FrontSegment> front;
  front.swap(n.front);
  const std::uint64_t bytes = front.capacity() * sizeof(FrontSegment);
  if (bytes > 0 && spare_fronts_.size() < kSpareFronts) {
    front.clear();
    spare_fronts_.push_back(std::move(front));
    if (!n.holding.slot_node) front_bytes_ += bytes;
  } else if (n.holding.slot_node) {
    // Every slot node's front is counted (those taken over with the count they brought).
    front_bytes_ -= std::min(front_bytes_, bytes);
  }
  n.front_released = true;
}

const std::vector<BranchingScheme::NodePtr>& BranchingScheme::screened_children(const NodePtr& np) {
  keep_screened_child(np);
  // The last call's node and the parent of this one were expanded: the first is the node
  // expanded just before this one; in a beam search with a history per depth, the second left
  // its depth's history when that depth ended.
  if (screened_parent_ != np) release_front(screened_parent_);
  release_front(np->parent);
  // The list may run past its placements (see `place_insertions`).
  const std::size_t count = place_insertions(*np);
  // The last call's children that the search did not keep are free now: each is reused in its
  // own slot, the others go to the held nodes.
  screened_parent_ = np;
  screened_ids_begin_ = node_id_;
  // The parent's one count here: `np` may be one of the last call's children, released below.
  const NodePtr& node = screened_parent_;
  const std::size_t held_before = held_.size();
  const auto take = [&](NodePtr& slot) {
    // Every node this scheme hands out was made as a non-const Node.
    std::shared_ptr<Node> m = std::const_pointer_cast<Node>(std::move(slot));
    if (m.use_count() == 1) {
      unlink_parent(*m);
      return m;
    }
    held_.push(std::move(m));
    return std::shared_ptr<Node>();
  };
  for (std::size_t i = count; i < screened_.size(); ++i) {
    std::shared_ptr<Node> m = take(screened_[i]);
    if (m) spare_.push(std::move(m));
  }
  const std::size_t reused = std::min(screened_.size(), count);
  screened_.resize(reused);
  screened_.reserve(count);
  const Node& parent = *node;
  // A new bin is opened only when the parent's bin takes nothing, so either every child stays
  // in the parent's bin or none does: the shared values are taken only in the first case.
  if (count > 0 && insertions_[0].new_bin == 0) {
    prepare_same_bin(parent);
  } else {
    same_bin_.usable = false;
  }
  // A slot nobody else holds is built again in place; the others get a recycled node.
  const auto slot = [&](std::size_t i) __attribute__((always_inline)) {
    Node* child;
    if (i < reused && screened_[i].use_count() == 1) {
      // Every node this scheme hands out was made as a non-const Node.
      child = const_cast<Node*>(screened_[i].get());
      // A screened child never kept has no parent and no lists (a parent comes only with the
      // lists), and its values are all written again: only kept ones need emptying, which
      // lets their parent go.
      if (!child->lists_pending) empty_node(*child);
    } else {
      child = fresh_slot(i, reused);
    }
    return child;
  };
  if (same_bin_.usable && !whole_children_) {
    // The common case, without the checks per child that do not change within a parent, and
    // one loop per guide (a constant or, for the others, the parameter), so that each child
    // takes its guide value without choosing its formula.
    // Every child is in the parent's bin: the shared values are taken only when the first is.
    const auto build_all = [&](auto guide, auto late) __attribute__((always_inline)) {
      for (std::size_t i = 0; i < count; ++i) {
        Node* const child = slot(i);
        build_same_bin_values<decltype(late)::value>(*child, parent, insertions_[i], static_cast<std::int16_t>(guide));
      }
    };
    using G = std::int16_t;
    // Per guide, each level of `late_areas_` it may have.
    using L = std::int32_t;
    const auto by_late = [&](auto guide) __attribute__((always_inline)) {
      if (late_areas_ == 2) {
        build_all(guide, std::integral_constant<L, 2>{});
      } else if (late_areas_ == 1) {
        build_all(guide, std::integral_constant<L, 1>{});
      } else {
        build_all(guide, std::integral_constant<L, 0>{});
      }
    };
    switch (parameters_.guide_id) {
      case 0: by_late(std::integral_constant<G, 0>{}); break;
      case 1: by_late(std::integral_constant<G, 1>{}); break;
      case 2: by_late(std::integral_constant<G, 2>{}); break;
      case 3: by_late(std::integral_constant<G, 3>{}); break;
      case 4: by_late(std::integral_constant<G, 4>{}); break;
      case 5: by_late(std::integral_constant<G, 5>{}); break;
      case 6: build_all(std::integral_constant<G, 6>{}, std::integral_constant<L, 0>{}); break;
      default: build_all(parameters_.guide_id, std::integral_constant<L, 0>{}); break;
    }
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      Node* const child = slot(i);
      const Insertion& ins = insertions_[i];
      if (ins.new_bin == 0 && same_bin_.usable) {
        build_same_bin_values<0>(*child, parent, ins, parameters_.guide_id);
      } else {
        build_child_values(*child, parent, ins);
      }
      if (whole_children_) {
        link_parent(*child, node);
        build_child_lists(*child);
      }
    }
  }
  // Twice as many held nodes looked at as came in, so their number stays near the number the
  // search holds; each look is likely a cache miss, so not one per child.
  release_held(2 * (held_.size() - held_before) + 2);
  return screened_;
}

void BranchingScheme::keep_screened_child(const NodePtr& child) {
  if (!child->lists_pending) return;
  // A screened child takes its parent (one shared count per kept child, not per child) from
  // the call that made it, which must be the last one.
  if (child->id < screened_ids_begin_ || child->id >= node_id_) {
    throw std::logic_error("treepacker::rectangle::BranchingScheme: a screened child is kept after a later call.");
  }
  // Every node this scheme hands out was made as a non-const Node.
  Node& n = const_cast<Node&>(*child);
  link_parent(n, screened_parent_);
  build_child_lists(n);
}

void BranchingScheme::unsupported_objective(const char* signature) const {
  throw_logic_error(signature, std::string(": does not support objective '") +
                                   objective_name(instance_.objective()) + "'.");
}

double BranchingScheme::guide_value(const Node& n) const {
  return guide_of(n, n.front.empty() ? 0.0 : static_cast<double>(n.front.back().ys), parameters_.guide_id);
}

double BranchingScheme::guide_of(const Node& n, double top_band_ys, std::int16_t guide_id) const {
  const auto d = [](auto v) { return static_cast<double>(v); };
  switch (guide_id) {
    case 0: return d(n.load_area) / d(n.weighted_item_area);
    case 1: return d(n.load_area) / d(n.weighted_item_area) / n.shape_score * d(n.number_of_items);
    case 2:
    case 3: {
      // The top of the second-highest band is the bottom of the highest one, which is 0 for a
      // front of one band (an item spanning the whole bin height): such a node goes first.
      double v = top_band_ys * d(n.xe_max) / d(n.item_area);
      if (guide_id == 3) v = v / d(n.item_area) * d(n.number_of_items);
      return v;
    }
    case 4: return d(n.load_area) / n.weighted_profit;
    case 5: return d(n.load_area) / n.weighted_profit / d(n.item_area) * d(n.number_of_items);
    case 6: return d(n.waste);
    default: return 0;
  }
}

bool BranchingScheme::ordered_before(const NodePtr& a, const NodePtr& b) const {
  if (parameters_.group_mode == 1 && a->group_score != b->group_score) {
    return a->group_score > b->group_score;
  }
  const std::int16_t g = parameters_.guide_id;
  if (g == 8 || g == 9) {
    double la = static_cast<double>(a->item_area) / static_cast<double>(a->load_area);
    double lb = static_cast<double>(b->item_area) / static_cast<double>(b->load_area);
    if (la != lb) {
      if (la < target_load_) {
        if (lb < target_load_) return la > lb;
        return false;
      }
      if (lb < target_load_) return true;
    }
    double ta = a->group_states.empty() ? 0.0 : (g == 8 ? a->group_states[0].middle_axle_weight
                                                        : -a->group_states[0].weight);
    double tb = b->group_states.empty() ? 0.0 : (g == 8 ? b->group_states[0].middle_axle_weight
                                                        : -b->group_states[0].weight);
    if (ta != tb) return ta < tb;
    return a->id < b->id;
  }
  if (g != 7) {
    const double va = a->guide;
    const double vb = b->guide;
    // Values that are not numbers (0/0 of an empty node) order as equal, keeping the id order.
    if (va < vb) return true;
    if (vb < va) return false;
  }
  return a->id < b->id;
}

namespace {

// A right end in a byte: the bytes of two lengths compare as the lengths do or equal, so bytes
// that compare wrong tell that the lengths do.
inline std::uint8_t end_byte(Length v, int shift) {
  return v <= 0 ? 0 : static_cast<std::uint8_t>(std::min<Length>(v >> shift, 255));
}

inline std::size_t sample_index(std::uint64_t scale, Length height, Length y) {
  const auto u = static_cast<std::uint64_t>(std::clamp<Length>(y, 0, height));
  return static_cast<std::size_t>((u * scale + (std::uint64_t{1} << 31)) >> 32);
}

}  // namespace

// At each sample, the values the walk of `dominates` compares at the height the sample stands
// for: the band there is the highest starting at or below it, its right end is the top band's
// own for the node that may dominate, else the dominance end, and in staircase mode the largest
// of these from the top band down.
void BranchingScheme::sample_front(Node& n) const {
  if (n.front.empty() || n.number_of_bins <= 0) {
    n.front_low = FrontSamples{};
    n.front_high = kAnySamples;
    return;
  }
  const SampleGrid& g = sample_grids_[static_cast<std::size_t>(bin_type_ids_[static_cast<std::size_t>(n.number_of_bins - 1)])];
  if (!parameters_.staircase) {
    sample_bands(n, g);
    return;
  }
  const FrontSegment* const f = n.front.data();
  std::size_t i = n.front.size() - 1;
  Length low = f[i].xe;
  Length high = f[i].xe_dominance;
  for (std::size_t k = kFrontSamples; k-- > 0;) {
    while (i > 0 && sample_index(g.scale, g.height, f[i].ys) > k) {
      --i;
      low = std::max(low, f[i].xe_dominance);
      high = std::max(high, f[i].xe_dominance);
    }
    n.front_low[k] = end_byte(low, g.shift);
    n.front_high[k] = end_byte(high, g.shift);
  }
}

void BranchingScheme::sample_bands(Node& n, const SampleGrid& g) const {
  const FrontSegment* const f = n.front.data();
  const std::size_t top = n.front.size() - 1;
  std::size_t i = 0;
  const auto next_index = [&] {
    return i == top ? kFrontSamples : sample_index(g.scale, g.height, f[i + 1].ys);
  };
  std::size_t next = next_index();
  std::uint8_t high = end_byte(f[i].xe_dominance, g.shift);
  std::uint8_t low = i == top ? end_byte(f[i].xe, g.shift) : high;
  for (std::size_t k = 0; k < kFrontSamples; ++k) {
    if (next <= k) {
      do {
        ++i;
        next = next_index();
      } while (next <= k);
      high = end_byte(f[i].xe_dominance, g.shift);
      low = i == top ? end_byte(f[i].xe, g.shift) : high;
    }
    n.front_low[k] = low;
    n.front_high[k] = high;
  }
}

#if defined(__SSE2__)
namespace {

// [c]: the bytes from c on set.
struct SampleMasks {
  alignas(16) std::uint8_t from[BranchingScheme::kFrontSamples + 1][BranchingScheme::kFrontSamples] = {};
  // Built at compile time, so that a scheme made during static initialisation reads it filled.
  constexpr SampleMasks() {
    for (std::size_t c = 0; c <= BranchingScheme::kFrontSamples; ++c) {
      for (std::size_t k = c; k < BranchingScheme::kFrontSamples; ++k) from[c][k] = 0xFF;
    }
  }
};
constexpr SampleMasks kSampleMasks;

// The bytes [a, b) set.
inline __m128i sample_range(std::size_t a, std::size_t b) {
  const __m128i from_a = _mm_load_si128(reinterpret_cast<const __m128i*>(kSampleMasks.from[a]));
  const __m128i from_b = _mm_load_si128(reinterpret_cast<const __m128i*>(kSampleMasks.from[b]));
  return _mm_andnot_si128(from_b, from_a);
}

inline __m128i blend_bytes(__m128i keep, __m128i take, __m128i mask) {
  return _mm_or_si128(_mm_andnot_si128(mask, keep), _mm_and_si128(mask, take));
}

}  // namespace
#endif

void BranchingScheme::sample_child_front(Node& n, const Node& p, bool new_bin, const FrontSplit& split,
                                         std::size_t k) const {
  // A new bin, the staircase's maxima from the top down and a front the insertion left as it
  // was are sampled whole.
  if (new_bin || parameters_.staircase || split.band < 0 || split.below == split.above) {
    sample_front(n);
    return;
  }
#if defined(__SSE2__)
  static_assert(kFrontSamples == 16);
  // The child's front is the parent's with the item's band in place of what lies beside it:
  // the rest of a band the item splits keeps that band's ends. So the samples are the
  // parent's but for the item's band; the band below it, never the top one now, compares by
  // its dominance end; and the bands the item's dominance end was carried to take it too.
  const SampleGrid& g = sample_grids_[static_cast<std::size_t>(bin_type_ids_[static_cast<std::size_t>(n.number_of_bins - 1)])];
  const FrontSegment* const f = n.front.data();
  const std::size_t top = n.front.size() - 1;
  const FrontSegment& item = f[k];
  const std::size_t below_from = sample_index(g.scale, g.height, f[split.below].ys);
  const std::size_t item_from = sample_index(g.scale, g.height, item.ys);
  const std::size_t item_to = k == top ? kFrontSamples : sample_index(g.scale, g.height, f[k + 1].ys);
  __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p.front_low.data()));
  __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p.front_high.data()));
  low = blend_bytes(low, high, sample_range(below_from, item_from));
  const __m128i item_mask = sample_range(item_from, item_to);
  const std::uint8_t item_high = end_byte(item.xe_dominance, g.shift);
  const std::uint8_t item_low = k == top ? end_byte(item.xe, g.shift) : item_high;
  high = blend_bytes(high, _mm_set1_epi8(static_cast<char>(item_high)), item_mask);
  low = blend_bytes(low, _mm_set1_epi8(static_cast<char>(item_low)), item_mask);
  const std::int32_t d = n.direction == 0 ? 0 : 1;
  const __m128i carried = _mm_set1_epi8(static_cast<char>(item_high));
  if (item.ye > g.near_top[d] && k < top) {
    // The top band's own end is not carried.
    const std::size_t top_from = sample_index(g.scale, g.height, f[top].ys);
    high = _mm_max_epu8(high, _mm_and_si128(carried, sample_range(item_to, kFrontSamples)));
    low = _mm_max_epu8(low, _mm_and_si128(carried, sample_range(item_to, std::max(item_to, top_from))));
  }
  if (item.ys < g.near_bottom[d] && k > 0) {
    const __m128i mask = sample_range(0, item_from);
    high = _mm_max_epu8(high, _mm_and_si128(carried, mask));
    low = _mm_max_epu8(low, _mm_and_si128(carried, mask));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(n.front_low.data()), low);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(n.front_high.data()), high);
#else
  sample_front(n);
#endif
}

bool BranchingScheme::dominates(const NodePtr& ap, const NodePtr& bp) const {
  const Node& a = *ap;
  const Node& b = *bp;
  if (instance_.objective() == Objective::SequentialOneDimensionalRectangleSubproblem &&
      !a.group_states.empty() && !b.group_states.empty()) {
    if (parameters_.guide_id == 8 &&
        a.group_states[0].middle_axle_weight > b.group_states[0].middle_axle_weight + 1e-6) {
      return false;
    }
    if (parameters_.guide_id == 9 &&
        a.group_states[0].rear_axle_weight > b.group_states[0].rear_axle_weight + 1e-6) {
      return false;
    }
  }
  if (a.number_of_bins < b.number_of_bins) return true;
  if (a.number_of_bins > b.number_of_bins) return false;
  for (std::size_t r = 0; r < a.resource_usage.size() && r < b.resource_usage.size(); ++r) {
    if (a.resource_usage[r] > b.resource_usage[r]) return false;
  }
  if (a.front.empty() || b.front.empty()) return a.front.empty() && b.front.empty();
  if (!samples_allow(a, b)) return false;
  // Both fronts from their top band down, a band of one moving on when it starts at or above
  // the other's: at every height a's right end (its top band's own, then the dominance ends)
  // must not pass b's dominance end (the largest so far from the top in staircase mode).
  const FrontSegment* const a0 = a.front.data();
  const FrontSegment* const b0 = b.front.data();
  const FrontSegment* ia = a0 + (a.front.size() - 1);
  const FrontSegment* jb = b0 + (b.front.size() - 1);
  Length p = ia->xe;
  Length q = jb->xe_dominance;
  if (p > q) return false;
  if (parameters_.staircase) {
    for (;;) {
      if (ia == a0 && jb == b0) return true;
      const Length ya = ia->ys;
      const Length yb = jb->ys;
      if (ya > yb || (ya == yb && ia != a0)) p = std::max(p, (--ia)->xe_dominance);
      if (yb > ya || (ya == yb && jb != b0)) q = std::max(q, (--jb)->xe_dominance);
      if (p > q) return false;
    }
  }
  // The walk ends on the two bottom bands: when they compare wrong, nothing above can save it.
  if ((ia == a0 ? p : a0->xe_dominance) > b0->xe_dominance) return false;
  for (;;) {
    if (ia == a0 && jb == b0) return true;
    const Length ya = ia->ys;
    const Length yb = jb->ys;
    if (ya > yb || (ya == yb && ia != a0)) p = (--ia)->xe_dominance;
    if (yb > ya || (ya == yb && jb != b0)) q = (--jb)->xe_dominance;
    if (p > q) return false;
  }
}

std::pair<bool, bool> BranchingScheme::dominates_both_ways(const NodePtr& ap, const NodePtr& bp) const {
  const Node& a = *ap;
  const Node& b = *bp;
  // The axle rules and the staircase's running maxima are left to the two walks.
  if (parameters_.staircase ||
      (instance_.objective() == Objective::SequentialOneDimensionalRectangleSubproblem &&
       !a.group_states.empty() && !b.group_states.empty())) {
    return {dominates(ap, bp), dominates(bp, ap)};
  }
  if (a.number_of_bins != b.number_of_bins) {
    const bool fewer = a.number_of_bins < b.number_of_bins;
    return {fewer, !fewer};
  }
  bool ab = true;  // a may still dominate b
  bool ba = true;  // and b a
  for (std::size_t r = 0; r < a.resource_usage.size() && r < b.resource_usage.size(); ++r) {
    if (a.resource_usage[r] > b.resource_usage[r]) ab = false;
    if (b.resource_usage[r] > a.resource_usage[r]) ba = false;
  }
  if (!ab && !ba) return {false, false};
  if (a.front.empty() || b.front.empty()) {
    const bool both = a.front.empty() && b.front.empty();
    return {ab && both, ba && both};
  }
  ab = ab && samples_allow(a, b);
  ba = ba && samples_allow(b, a);
  if (!ab && !ba) return {false, false};
  // The walk of `dominates`, once for both: each front's top band compares by its own right
  // end against the other's dominance end, every lower band by its dominance end.
  const FrontSegment* const a0 = a.front.data();
  const FrontSegment* const b0 = b.front.data();
  const FrontSegment* ia = a0 + (a.front.size() - 1);
  const FrontSegment* jb = b0 + (b.front.size() - 1);
  Length pa = ia->xe;
  Length qa = ia->xe_dominance;
  Length pb = jb->xe;
  Length qb = jb->xe_dominance;
  ab = ab && pa <= qb;
  ba = ba && pb <= qa;
  // The walk ends on the two bottom bands: compared first, as `dominates` does.
  ab = ab && (ia == a0 ? pa : a0->xe_dominance) <= b0->xe_dominance;
  ba = ba && (jb == b0 ? pb : b0->xe_dominance) <= a0->xe_dominance;
  // A front's bottom band alone starts at 0 and the others higher up, so that until both walks
  // are on their bottom bands, a band starting at or above the other's is never a bottom one.
  for (;;) {
    if (!ab && !ba) return {false, false};
    if (ia == a0 && jb == b0) return {ab, ba};
    const Length ya = ia->ys;
    const Length yb = jb->ys;
    if (ya >= yb) pa = qa = (--ia)->xe_dominance;
    if (yb >= ya) pb = qb = (--jb)->xe_dominance;
    ab = ab && pa <= qb;
    ba = ba && pb <= qa;
  }
}

std::string BranchingScheme::display(const NodePtr& node) const {
  std::ostringstream ss;
  ss << node->profit;
  return ss.str();
}

Solution BranchingScheme::to_solution(const NodePtr& np) const {
  std::vector<const Node*> chain;
  for (const Node* m = np.get(); m != nullptr && m->parent; m = m->parent.get()) chain.push_back(m);
  std::reverse(chain.begin(), chain.end());
  SolutionBuilder builder(instance_);
  std::int64_t i = 0;
  std::int64_t last = -1;
  for (const Node* m : chain) {
    while (i < m->number_of_bins) {
      last = builder.add_bin(bin_type_ids_[static_cast<std::size_t>(i)], 1);
      ++i;
    }
    Point corner = m->direction == 0 ? Point{m->x, m->y} : Point{m->y, m->x};
    builder.add_item(last, m->item_type_id, corner, m->rotate);
  }
  Solution solution = builder.build();
  if (np->number_of_bins == 1 && np->direction == 1 && solution.y_max() != np->xe_max) {
    throw_runtime_error(__PRETTY_FUNCTION__, "; node->xe_max: " + num(np->xe_max) +
                                                 "; solution.y_max(): " + num(solution.y_max()) +
                                                 ".");
  }
  return solution;
}

}  // namespace treepacker::rectangle
