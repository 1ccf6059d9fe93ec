// Nodes of the irregular branching scheme: root, children, the skyline merge, the insertion
// search that slides items along supports, the node comparisons and the solution of a node.
#include <algorithm>
#include <cmath>
#include <iostream>

#include "treepacker/errors.hpp"
#include "treepacker/irregular/branching_scheme.hpp"

namespace treepacker::irregular {

namespace {

using shape::GeneralizedTrapezoid;
using UT = BranchingScheme::UncoveredTrapezoid;
// Grows a packing one item at a time and turns a chain of placements back into a solution. A node
// is expanded by insertions(), which re-checks the candidates inherited from the parent, slides
// new ones along the last item's supports, and turns to unopened bins when none of them survives.
// Candidates become children through screened_child(), which computes the values nodes are
// compared on but leaves skylines and obstacle lists pending; build_lists() derives those later
// from the parent's lists. A node therefore depends on its ancestors, and released data is rebuilt
// from the top of the chain down. The scratch members are shared by these methods and overwritten
// on reuse.
constexpr double eps = 1e-6;

// The first piece of a skyline (pieces stacked from the bottom up, so bottoms and tops both
// ascend) whose top lies above y: the pieces before it share no height with anything above y.
template <class List>
auto skyline_from(const List& skyline, double y) {
  // An entry that ends exactly at y is skipped: for y = 4, entries over 0..4 and 4..9 give the
  // second. The result is end() when nothing rises above y, and callers stop on their own at the
  // first entry past their upper limit.
  return std::partition_point(skyline.begin(), skyline.end(), [y](const UT& u) { return u.trapezoid.yt <= y; });
}

// A vertical element gives an infinite slope, which slide() detects with isfinite and handles as a
// pure change of height.
double slope(const shape::ShapeElement& e) { return (e.end.y - e.start.y) / (e.end.x - e.start.x); }

}  // namespace

// Needs at least one opened bin: number_of_bins is a count, so a node with 3 bins reads position 2
// of bin_type_ids_.
const BranchingScheme::SchemeBinType& BranchingScheme::current_bin(const Node& node) const {
  return bin_type(node.last_bin_direction, bin_type_ids_[static_cast<std::size_t>(node.number_of_bins - 1)]);
}

// The root counts the fixed items of every copy of every bin type up front, so number_of_items can
// reach the instance total although no node ever places them. to_solution() adds them to the
// result accordingly.
BranchingScheme::NodePtr BranchingScheme::root() {
  auto node = std::allocate_shared<Node>(NodeStorageAllocator<Node>{});
  node->item_number_of_copies.assign(instance_->item_types().size(), 0);
  for (const BinType& bt : instance_->bin_types()) {
    for (const FixedItem& f : bt.fixed_items) {
      const std::size_t t = static_cast<std::size_t>(f.item_type_id);
      const ItemType& it = instance_->item_types()[t];
      // A fixed item exists once per copy of its bin type: 3 copies with 2 fixed items each start
      // the root at 6 items.
      node->item_number_of_copies[t] += static_cast<std::int32_t>(bt.copies);
      node->number_of_items += static_cast<ItemPos>(bt.copies);
      node->item_area += static_cast<double>(bt.copies) * it.area_scaled;
      node->item_convex_hull_area += static_cast<double>(bt.copies) * item_types_convex_hull_area_[t];
      node->profit += static_cast<double>(bt.copies) * it.profit;
    }
  }
  node->id = node_id_++;
  return node;
}

// Same children as screened_children(), with their lists already built. This costs the second
// skyline and the obstacles for each child, which is wasted on children that are dropped at once.
std::vector<BranchingScheme::NodePtr> BranchingScheme::children(const NodePtr& node) {
  std::vector<NodePtr> out = screened_children(node);
  for (const NodePtr& c : out) build_lists(*c);
  return out;
}

// The candidates are computed on the first call and then reused from children_insertions, unless
// release_insertions() gave them back in between. The children returned still have lists_pending
// set.
std::vector<BranchingScheme::NodePtr> BranchingScheme::screened_children(const NodePtr& node) {
  // insertions() and screened_child() both read this node's lists, so they must exist before
  // either runs.
  keep_screened_child(node);
  if (!node->expanded || node->insertions_released) {
    // insertions() starts from the parent's candidates; with a released, hence empty, parent list
    // it would silently lose the inherited ones. The restore also uses the same scratch buffers,
    // so it has to finish before this node's own run.
    restore_parent_insertions(node);
    insertions(node);
    node->expanded = true;
    node->insertions_released = false;
  }
  std::vector<NodePtr> out;
  out.reserve(node->children_insertions.size());
  for (const Insertion& insertion : node->children_insertions) out.push_back(screened_child(node, insertion));
  return out;
}

// Null and already built nodes are left alone, so the call can be repeated freely.
void BranchingScheme::keep_screened_child(const NodePtr& child) {
  if (child != nullptr && child->lists_pending) build_lists(*child);
}

// Frees the candidates of an expanded node; insertions_released records that they can be computed
// again, as opposed to a node that was never expanded.
void BranchingScheme::release_insertions(Node& n) {
  if (!n.expanded || n.insertions_released) return;
  // Swapping with an empty list gives the storage back, which clear() would not do.
  NodeList<Insertion>().swap(n.children_insertions);
  n.insertions_released = true;
}

// The released lists can be rebuilt because the node keeps its position, trapezoid set and
// support. The root is refused: build_node_lists() works from a parent, and the root has none.
void BranchingScheme::release_lists(Node& n) {
  if (n.parent == nullptr || n.lists_pending) return;
  NodeList<UT>().swap(n.uncovered_trapezoids);
  NodeList<UT>().swap(n.extra_trapezoids);
  NodeList<UT>().swap(n.all_uncovered_trapezoids);
  n.lists_pending = true;
}

// Recomputes the candidates of the released ancestors that directly precede the node. An ancestor
// that still holds its candidates ends the climb, since everything below can be derived from it.
void BranchingScheme::restore_parent_insertions(const NodePtr& node) {
  if (node->parent == nullptr || !node->parent->insertions_released) return;
  // A loop up the layout, not recursion: layouts are as deep as their copies.
  std::vector<const NodePtr*> chain;
  // The chain holds pointers to the parent members themselves, which stay valid because each node
  // keeps its parent alive.
  for (const NodePtr* a = &node->parent; *a != nullptr && (*a)->insertions_released; a = &(*a)->parent)
    chain.push_back(a);
  // Topmost first: insertions(a) reads the candidates of a's parent, which the previous round has
  // just restored.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const NodePtr& a = **it;
    keep_screened_child(a);
    insertions(a);
    a->insertions_released = false;
  }
}

// Convenience form of merge_into() that returns an ordinary vector.
std::vector<UT> BranchingScheme::merge(std::span<const UT> l, const GeneralizedTrapezoid& z, ItemTypeId t,
                                       std::int64_t i, std::int64_t j) {
  NodeList<UT> out;
  merge_into(l, z, t, i, j, out);
  return std::vector<UT>(out.begin(), out.end());
}

namespace {

// The pieces of the skyline entries [first, last) of l (the ones sharing height with the band
// from lo to hi where z and the skyline overlap) and of z over that band, appended to out in
// height order. The entries before first end at or below lo and those from last on start at
// or above hi, so they pass unchanged around these pieces.
template <class Out>
void merge_band(std::span<const UT> l, std::size_t first, std::size_t last, double hi,
                const GeneralizedTrapezoid& z, ItemTypeId t, std::int64_t i, std::int64_t j, Out& out) {
  // While pending is set, z has been in front since height r but that run is not yet written.
  // Holding it back joins z's part across neighbouring entries: entries 0..4 and 4..10 behind a z
  // over 2..8 give u 0..2, one z piece 2..8 and u 8..10, not two z pieces meeting at 4.
  bool pending = false;
  double r = 0;
  // Empty ranges are dropped here and in u_piece, so callers may pass equal bounds.
  auto z_piece = [&](double y1, double y2) {
    if (y1 < y2) out.emplace_back(t, i, j, z.slice(y1, y2));
  };
  // A remaining part keeps the item type and shape indices of the entry it was cut from.
  auto u_piece = [&](const UT& u, double y1, double y2) {
    if (y1 >= y2) return;
    UT piece = u;
    piece.trapezoid = u.trapezoid.slice(y1, y2);
    out.push_back(piece);
  };
  for (std::size_t k = first; k < last; ++k) {
    const UT& u = l[k];
    const GeneralizedTrapezoid& q = u.trapezoid;
    // m and mm bound the height that z and this entry share.
    const double m = std::max(z.yb, q.yb), mm = std::min(z.yt, q.yt);
    bool crossing = false;
    double yc = 0;
    if (std::abs(q.a_right - z.a_right) > eps) {
      // Height at which the two right sides meet, from q.xbr + (y - q.yb) * q.a_right = z.xbr + (y
      // - z.yb) * z.a_right. It counts as a crossing only when strictly inside the shared band, so
      // no sliver thinner than eps is cut.
      yc = (q.xbr - q.yb * q.a_right - z.xbr + z.yb * z.a_right) / (z.a_right - q.a_right);
      crossing = yc - m > eps && mm - yc > eps;
    }
    const bool q_right_m = q.x_right_at(m) - z.x_right_at(m) > eps;
    const bool q_right_mm = q.x_right_at(mm) - z.x_right_at(mm) > eps;
    // The entry stays visible from its bottom up to p and from e up to its top; z is in front
    // between p and e. With the entry behind throughout, p = m and e = mm. With it in front only
    // below a crossing, p = yc. With it in front throughout, both become m and z gets nothing.
    double p = m;
    if (q_right_m) p = crossing ? yc : (q_right_mm ? mm : m);
    double e = mm;
    if (q_right_mm) {
      if (crossing) {
        e = yc;
      } else if (q_right_m) {
        e = m;
        p = std::min(m, p);
      }
    }
    // The entry shows first at its bottom, so a z run carried over from below must end there and
    // be written before it to keep the height order.
    if (q.yb < p) {
      if (pending) z_piece(r, q.yb);
      u_piece(u, q.yb, p);
      pending = false;
    }
    if (p < e) {
      if (!pending) r = p;
      // Below z's top the run may continue in the next entry, so it is only marked; at z's top it
      // is complete and written.
      if (e != z.yt) {
        pending = true;
      } else {
        z_piece(r, e);
        pending = false;
      }
    }
    // The entry reappears above e, which closes a z run that is still open.
    if (e < q.yt) {
      if (pending) z_piece(r, e);
      u_piece(u, e, q.yt);
      pending = false;
    }
  }
  // The skyline ended before z did, so the last run is cut at hi and nothing is added above the
  // skyline's own top.
  if (pending) z_piece(r, hi);
}

// The band of a height-ordered skyline that z overlaps: [first, last) and its heights (lo, hi).
struct Band {
  // Indices into the skyline, last exclusive.
  std::size_t first = 0, last = 0;
  double lo = 0, hi = 0;
};

// Needs a non-empty skyline. When z lies wholly above or below it, first equals last and a merge
// leaves the skyline unchanged.
Band band_of(std::span<const UT> l, const GeneralizedTrapezoid& z) {
  Band b;
  b.lo = std::max(l.front().trapezoid.yb, z.yb);
  b.hi = std::min(l.back().trapezoid.yt, z.yt);
  const double lo = b.lo, hi = b.hi;
  // Both searches rely on bottoms and tops ascending. Entries that only touch the band at lo or hi
  // are excluded.
  const auto first = std::partition_point(l.begin(), l.end(), [lo](const UT& u) { return u.trapezoid.yt <= lo; });
  const auto last = std::partition_point(first, l.end(), [hi](const UT& u) { return u.trapezoid.yb < hi; });
  b.first = static_cast<std::size_t>(first - l.begin());
  b.last = static_cast<std::size_t>(last - l.begin());
  return b;
}

}  // namespace

// Copying merge: the entries around the band are taken over as they are. l must not be a view of
// out, because out is cleared before l is read. An empty skyline gives an empty result.
void BranchingScheme::merge_into(std::span<const UT> l, const GeneralizedTrapezoid& z, ItemTypeId t,
                                 std::int64_t i, std::int64_t j, NodeList<UT>& out) {
  out.clear();
  out.reserve(l.size() + 3);
  if (l.empty()) return;
  const Band b = band_of(l, z);
  out.insert(out.end(), l.begin(), l.begin() + static_cast<std::ptrdiff_t>(b.first));
  merge_band(l, b.first, b.last, b.hi, z, t, i, j, out);
  out.insert(out.end(), l.begin() + static_cast<std::ptrdiff_t>(b.last), l.end());
  check_skyline(out);
}

// Same result as merge_into() without copying the entries in front of the band. pieces must be a
// list other than list, since merge_band() still reads list while it appends.
void BranchingScheme::merge_in_place(NodeList<UT>& list, const GeneralizedTrapezoid& z, ItemTypeId t,
                                     std::int64_t i, std::int64_t j, NodeList<UT>& pieces) {
  if (list.empty()) return;
  const Band b = band_of(list, z);
  pieces.clear();
  merge_band(list, b.first, b.last, b.hi, z, t, i, j, pieces);
  // Splice the band's pieces in; only the entries behind the band move.
  const std::size_t old_count = b.last - b.first, new_count = pieces.size();
  const auto at = list.begin() + static_cast<std::ptrdiff_t>(b.first);
  if (new_count >= old_count) {
    std::copy(pieces.begin(), pieces.begin() + static_cast<std::ptrdiff_t>(old_count), at);
    // More pieces than before: the old slots are overwritten and the surplus goes in behind them.
    // A band of 2 entries that becomes 4 pieces overwrites 2 and inserts 2.
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(b.last),
                pieces.begin() + static_cast<std::ptrdiff_t>(old_count), pieces.end());
  } else {
    std::copy(pieces.begin(), pieces.end(), at);
    list.erase(at + static_cast<std::ptrdiff_t>(new_count), list.begin() + static_cast<std::ptrdiff_t>(b.last));
  }
  // The list was a checked skyline before: only the spliced pieces and their two seams can
  // break it. A break is reported over the whole list.
  const std::size_t from = b.first > 0 ? b.first - 1 : 0;
  // The range reaches one entry past the pieces, so the loop compares both seams. With first = 3
  // and 2 pieces it checks the pairs 2-3, 3-4 and 4-5.
  const std::size_t to = std::min(list.size(), b.first + new_count + 1);
  for (std::size_t k = from + 1; k < to; ++k)
    if (list[k].trapezoid.yb != list[k - 1].trapezoid.yt) check_skyline(list);
}

// Prints the whole skyline and throws when two neighbours do not meet.
void BranchingScheme::check_skyline(std::span<const UT> skyline) {
  for (std::size_t i = 1; i < skyline.size(); ++i) {
    // Exact comparison without a tolerance: neighbouring pieces have to be cut at the very same
    // height value, not at two nearly equal ones.
    if (skyline[i].trapezoid.yb == skyline[i - 1].trapezoid.yt) continue;
    for (const UT& u : skyline) std::cout << "* " << u << '\n';
    throw_logic_error(__PRETTY_FUNCTION__, ";  y_cur: " + num(skyline[i - 1].trapezoid.yt) +
                                               "; uncovered_trapezoid.trapezoid.y_bottom(): " +
                                               num(skyline[i].trapezoid.yb) + ".");
  }
}

// Single-child form with the lists built. The parent's own lists must already be present.
BranchingScheme::NodePtr BranchingScheme::child(const NodePtr& parent, const Insertion& ins) {
  NodePtr node = screened_child(parent, ins);
  build_lists(*node);
  return node;
}

// Builds a child with everything needed to compare it, but without its lists. The parent's full
// skyline is read, so the parent must not have lists_pending set.
BranchingScheme::NodePtr BranchingScheme::screened_child(const NodePtr& parent, const Insertion& ins) {
  const Node& p = *parent;
  auto node = std::allocate_shared<Node>(NodeStorageAllocator<Node>{});
  node->parent = parent;
  node->trapezoid_set_id = ins.trapezoid_set_id;
  node->x = ins.x;
  node->y = ins.y;
  node->reach_y_min = ins.reach_y_min;
  node->reach_y_max = ins.reach_y_max;
  node->supporting_part_id = ins.supporting_part_id;
  node->supporting_part_x = ins.supporting_part_x;
  node->supporting_part_y = ins.supporting_part_y;
  // any_direction marks a candidate in the bin already open; any other direction opens the bin at
  // bin_pos.
  const bool current = ins.new_bin_direction == any_direction;
  if (current) {
    node->number_of_bins = p.number_of_bins;
    node->last_bin_direction = p.last_bin_direction;
  } else {
    // Bins may be skipped: with 1 open bin and bin_pos 2 the child has 3 bins, and the one at
    // position 1 stays without a placed item.
    node->number_of_bins = ins.bin_pos + 1;
    node->last_bin_direction = ins.new_bin_direction;
  }
  const BinTypeId bin_type_id = bin_type_ids_[static_cast<std::size_t>(node->number_of_bins - 1)];
  const SchemeBinType& b = bin_type(node->last_bin_direction, bin_type_id);
  const BinType& bt = instance_->bin_type(bin_type_id);
  const double scale = instance_->parameters().scale_value;
  const double s = scale * bt.item_bin_minimum_spacing;
  const TrapezoidSet& set = b.trapezoid_sets[static_cast<std::size_t>(ins.trapezoid_set_id)];
  const ItemTypeId t = set.item_type_id;
  const ItemType& it = instance_->item_type(t);

  // The skyline of everything placed is built in the scheme's own buffer, whose storage stays
  // warm from child to child, for the current area; the child's own copy is built when it is
  // kept (most children are dropped on their guide value).
  NodeList<UT>& all_uncovered = all_uncovered_scratch_;
  // Uses the same call as build_node_lists(), so the areas computed below belong to exactly the
  // skyline the child gets later.
  merge_placed(p, current, b, s, set, ins.x, ins.y, all_uncovered);

  node->item_number_of_copies = p.item_number_of_copies;
  ++node->item_number_of_copies[static_cast<std::size_t>(t)];
  node->number_of_items = p.number_of_items + 1;
  node->item_area = p.item_area + it.area_scaled;
  node->profit = p.profit + it.profit;
  node->item_convex_hull_area = p.item_convex_hull_area + item_types_convex_hull_area_[static_cast<std::size_t>(t)];

  // The per-bin counts and usages are filled only for bin types with resources; otherwise both
  // lists stay empty.
  if (!bt.resources.empty()) {
    const auto& rids = it.resources_by_bin_type[static_cast<std::size_t>(bin_type_id)];
    if (current) {
      node->bin_item_number_of_copies = p.bin_item_number_of_copies;
      node->bin_resource_usage = p.bin_resource_usage;
      // The number of copies already in this bin, taken before the new one is counted, is what the
      // consumption depends on.
      const std::int64_t k = node->bin_item_number_of_copies[static_cast<std::size_t>(t)];
      for (std::int64_t r : rids) {
        const BinTypeResource& res = bt.resources[static_cast<std::size_t>(r)];
        double& usage = node->bin_resource_usage[static_cast<std::size_t>(r)];
        const double before = usage;
        usage += resource_consumption(res, t, k);
        // The penalty is charged once per bin and resource, at the step that passes the capacity.
        // With capacity 10, going from 8 to 11 costs it, and going on from 11 to 14 does not.
        if (res.soft && before <= res.capacity && usage > res.capacity) node->profit -= res.penalty;
      }
      ++node->bin_item_number_of_copies[static_cast<std::size_t>(t)];
    } else {
      // A new bin starts from zero counts and usages, so nothing carries over from the parent's
      // bin.
      node->bin_item_number_of_copies.assign(instance_->item_types().size(), 0);
      node->bin_resource_usage.assign(bt.resources.size(), 0.0);
      for (std::int64_t r : rids) {
        const BinTypeResource& res = bt.resources[static_cast<std::size_t>(r)];
        const double v = resource_consumption(res, t, 0);
        node->bin_resource_usage[static_cast<std::size_t>(r)] = v;
        if (res.soft && v > res.capacity) node->profit -= res.penalty;
      }
      node->bin_item_number_of_copies[static_cast<std::size_t>(t)] = 1;
    }
  }

  // Largest left edge among the items placed in this bin; for a new bin it is the new item's
  // alone.
  node->max_item_x_min = ins.x + set.x_min;
  if (current) node->max_item_x_min = std::max(node->max_item_x_min, p.max_item_x_min);
  // The bin counts as used over its full height up to that left edge, and beyond it only where the
  // skyline still covers area. With height 10, bin left at 0 and the edge at 4, that is 40 plus
  // the area right of 4, plus the entry for the bins before.
  node->current_area = (b.y_max - b.y_min) * (node->max_item_x_min - b.x_min) +
                       previous_bins_area_[static_cast<std::size_t>(node->number_of_bins - 1)];
  for (const UT& u : all_uncovered)
    if (u.trapezoid.x_max > node->max_item_x_min) node->current_area += u.trapezoid.area_right_of(node->max_item_x_min);

  // Positions are kept scaled and in the bin's own direction; the extents below are in instance
  // units, so the position is turned back and unscaled first.
  const shape::Point pos = convert_point_back({ins.x, ins.y}, node->last_bin_direction) * (1.0 / scale);
  const shape::BoundingBox& r = set.instance_bounds;
  // The extent describes the last bin only and starts afresh with a new one. better() and bound()
  // compare these values.
  if (current) {
    node->x_min = std::min(p.x_min, r.x_min + pos.x);
    node->x_max = std::max(p.x_max, r.x_max + pos.x);
    node->y_min = std::min(p.y_min, r.y_min + pos.y);
    node->y_max = std::max(p.y_max, r.y_max + pos.y);
  } else {
    node->x_min = r.x_min + pos.x;
    node->x_max = r.x_max + pos.x;
    node->y_min = r.y_min + pos.y;
    node->y_max = r.y_max + pos.y;
  }
  node->leftover_value = leftover_value(instance_->parameters().leftover_mode, bt.bounding_box, node->x_min,
                                        node->x_max, node->y_min, node->y_max, 0.0);
  // build_node_lists() reads this flag to know whether to start from the parent's lists or from
  // the empty bin.
  node->new_bin = !current;
  node->lists_pending = true;
  node->id = node_id_++;
  return node;
}


// Replaces out with the skyline after placing the set at (x, y). p's full skyline is read only
// when current is true.
void BranchingScheme::merge_placed(const Node& p, bool current, const SchemeBinType& b, double s,
                                   const TrapezoidSet& set, double x, double y, NodeList<UT>& out) {
  // A copy of the parent's skyline (or the new bin's wall) takes each trapezoid of the item in
  // place, so that a merge rewrites only the band the trapezoid meets.
  std::size_t trapezoid_count = 0;
  for (const auto& list : set.shapes_inflated) trapezoid_count += list.size();
  if (current) {
    out.reserve(p.all_uncovered_trapezoids.size() + trapezoid_count + 2);
    out.assign(p.all_uncovered_trapezoids.begin(), p.all_uncovered_trapezoids.end());
  } else {
    out.reserve(trapezoid_count + 3);
    // An empty bin is a single strip as high as the bin and s wide at its left border, with item
    // type -1 to tell it from placed items.
    out.assign(1, UT(-1, GeneralizedTrapezoid(b.y_min, b.y_max, b.x_min, b.x_min + s, b.x_min, b.x_min + s)));
  }
  for (std::size_t i = 0; i < set.shapes_inflated.size(); ++i)
    for (std::size_t j = 0; j < set.shapes_inflated[i].size(); ++j) {
      // The inflated trapezoids enter the skyline, whereas obstacle_phase() moves the plain ones,
      // so the inflation is applied on the placed item's side only.
      const GeneralizedTrapezoid z = set.shapes_inflated[i][j].shifted(x, y);
      merge_in_place(out, z, set.item_type_id, static_cast<std::int64_t>(i), static_cast<std::int64_t>(j),
                     merge_scratch_);
    }
}

// Does nothing for a node whose lists exist. A pending node always has a parent here, since
// screened_child() sets one and release_lists() skips the root.
void BranchingScheme::build_lists(Node& n) {
  if (!n.lists_pending) return;
  // Built from the parent's lists: a parent whose lists were released is built again first, and
  // so on up the layout (a loop: layouts are as deep as their copies).
  if (n.parent->lists_pending) {
    std::vector<Node*> chain;
    for (Node* a = n.parent.get(); a != nullptr && a->lists_pending; a = a->parent.get()) chain.push_back(a);
    // Topmost first, because each node copies from the lists of the one above it.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) build_node_lists(**it);
  }
  build_node_lists(n);
}

// Derives the node's three lists from the parent's lists, which must be complete. extra_trapezoids
// has to be empty on entry when the bin is the current one, because the own obstacles are appended
// without clearing it.
void BranchingScheme::build_node_lists(Node& n) {
  n.lists_pending = false;
  const Node& p = *n.parent;
  const bool current = !n.new_bin;
  const BinTypeId bin_type_id = bin_type_ids_[static_cast<std::size_t>(n.number_of_bins - 1)];
  const SchemeBinType& b = bin_type(n.last_bin_direction, bin_type_id);
  const BinType& bt = instance_->bin_type(bin_type_id);
  const double s = instance_->parameters().scale_value * bt.item_bin_minimum_spacing;
  const TrapezoidSet& set = b.trapezoid_sets[static_cast<std::size_t>(n.trapezoid_set_id)];
  const ItemTypeId t = set.item_type_id;
  // The skyline of everything placed, as the screen built it.
  merge_placed(p, current, b, s, set, n.x, n.y, n.all_uncovered_trapezoids);

  // The skyline of supports starts as a copy of the parent's (or as the new bin's wall) and
  // takes the item's trapezoids that rest on it in place; the others become obstacles.
  NodeList<UT>& uncovered = n.uncovered_trapezoids;
  std::size_t trapezoid_count = 0;
  for (const auto& list : set.shapes_inflated) trapezoid_count += list.size();
  if (current) {
    uncovered.reserve(p.uncovered_trapezoids.size() + trapezoid_count + 2);
    uncovered.assign(p.uncovered_trapezoids.begin(), p.uncovered_trapezoids.end());
    n.extra_trapezoids.reserve(trapezoid_count + p.extra_trapezoids.size());
  } else {
    uncovered.reserve(trapezoid_count + 3);
    uncovered.assign(1, UT(-1, GeneralizedTrapezoid(b.y_min, b.y_max, b.x_min, b.x_min + s, b.x_min, b.x_min + s)));
    n.extra_trapezoids.reserve(b.uncovered_trapezoids.size() + trapezoid_count);
    // A new bin brings its own obstacles; the parent's belong to another bin and are not taken.
    n.extra_trapezoids.assign(b.uncovered_trapezoids.begin(), b.uncovered_trapezoids.end());
  }

  const SupportPart& support = b.supporting_parts[static_cast<std::size_t>(n.supporting_part_id)];
  // The support outline is moved to where it lay when the item slid along it. The scratch shape is
  // refilled on each call.
  shape::Shape& support_shape = support_scratch_;
  support_shape.elements.assign(support.shape.elements.begin(), support.shape.elements.end());
  support_shape.is_path = support.shape.is_path;
  support_shape.shift(n.supporting_part_x, n.supporting_part_y);
  for (std::size_t i = 0; i < set.shapes_inflated.size(); ++i) {
    for (std::size_t j = 0; j < set.shapes_inflated[i].size(); ++j) {
      const GeneralizedTrapezoid z = set.shapes_inflated[i][j].shifted(n.x, n.y);
      const auto si = static_cast<std::int64_t>(i), sj = static_cast<std::int64_t>(j);
      // The left, bottom and right sides are tested for contact with the support; the top is not.
      // One contact is enough to join the skyline of supports. Trapezoids whose left side leans
      // right skip this and must pass the height test below.
      if (!z.left_leans_right) {
        const shape::ShapeElement sides[3] = {shape::build_line_segment({z.xtl, z.yt}, {z.xbl, z.yb}),
                                              shape::build_line_segment({z.xbl, z.yb}, {z.xbr, z.yb}),
                                              shape::build_line_segment({z.xbr, z.yb}, {z.xtr, z.yt})};
        bool touches = false;
        for (const shape::ShapeElement& e : support_shape.elements) {
          for (const shape::ShapeElement& side : sides) {
            if (shape::intersect(e, side)) {
              touches = true;
              break;
            }
          }
          if (touches) break;
        }
        if (touches) {
          merge_in_place(uncovered, z, t, si, sj, merge_scratch_);
          continue;
        }
      }
      // Sums the height over which z's left side does not lie right of the skyline. Earlier
      // trapezoids of this item are already merged, so a later one can rest on them.
      double supported = 0;
      for (auto it = skyline_from(uncovered, z.yb); it != uncovered.end(); ++it) {
        const UT& u = *it;
        if (!(u.trapezoid.yb < z.yt)) break;
        const double lo = std::max(u.trapezoid.yb, z.yb), hi = std::min(u.trapezoid.yt, z.yt);
        // Both sides are straight over the shared band, so testing its two ends covers everything
        // between.
        if (z.x_left_at(lo) - u.trapezoid.x_right_at(lo) <= eps && z.x_left_at(hi) - u.trapezoid.x_right_at(hi) <= eps)
          supported += hi - lo;
      }
      // Backed over its full height, z joins the skyline; otherwise it becomes an obstacle. A z of
      // height 4 backed over only 3 has a gap behind it, and merging would make that gap count as
      // covered.
      if (std::abs(supported - z.height) <= eps)
        merge_in_place(uncovered, z, t, si, sj, merge_scratch_);
      else
        n.extra_trapezoids.emplace_back(t, si, sj, z);
    }
  }
  // The parent's surviving obstacles join at once, so that dominance compares complete lists.
  update_extra_trapezoids(n);
}

// Must run after the skyline of supports is complete, since the parent's obstacles are tested
// against it.
void BranchingScheme::update_extra_trapezoids(Node& n) {
  // The list is ordered stably by bottom, top and bottom-left x: the node's own pieces first
  // sorted among themselves, then merged with the parent's survivors, which come sorted
  // already; on equal keys the own pieces stay first. Nothing is allocated.
  auto before = [](const UT& a, const UT& b) {
    if (a.trapezoid.yb != b.trapezoid.yb) return a.trapezoid.yb < b.trapezoid.yb;
    if (a.trapezoid.yt != b.trapezoid.yt) return a.trapezoid.yt < b.trapezoid.yt;
    return a.trapezoid.xbl < b.trapezoid.xbl;
  };
  auto& list = n.extra_trapezoids;
  for (std::size_t k = 1; k < list.size(); ++k) {
    if (!before(list[k], list[k - 1])) continue;
    UT moving = list[k];
    std::size_t m = k;
    while (m > 0 && before(moving, list[m - 1])) {
      list[m] = list[m - 1];
      --m;
    }
    list[m] = moving;
  }
  // The sort above comes before this return on purpose: a node in a new bin needs an ordered list
  // too, as its children merge from it and obstacle_phase() stops early on that order.
  if (n.parent == nullptr || n.parent->number_of_bins != n.number_of_bins || n.number_of_bins <= 0) return;
  NodeList<UT>& own = extra_scratch_;
  own.assign(list.begin(), list.end());
  list.clear();
  std::size_t next_own = 0;
  const SchemeBinType& b = current_bin(n);
  const double h = b.y_max - b.y_min;
  for (const UT& e : n.parent->extra_trapezoids) {
    // Obstacles reaching a full bin height beyond the bin are kept without a test. For a bin over
    // 0..10 that means a top at 20 or more, or a bottom at -10 or less.
    bool keep = e.trapezoid.yt >= b.y_max + h || e.trapezoid.yb <= b.y_min - h;
    if (!keep) {
      double hidden = 0;
      for (auto it = skyline_from(n.uncovered_trapezoids, e.trapezoid.yb); it != n.uncovered_trapezoids.end(); ++it) {
        const UT& u = *it;
        if (!(u.trapezoid.yb < e.trapezoid.yt)) break;
        const double lo = std::max(u.trapezoid.yb, e.trapezoid.yb), hi = std::min(u.trapezoid.yt, e.trapezoid.yt);
        const double m = (lo + hi) * 0.5;
        // The right sides are compared at the middle of each shared band, and the whole band
        // counts as hidden or not on that one test.
        if (e.trapezoid.x_right_at(m) - u.trapezoid.x_right_at(m) <= eps) hidden += hi - lo;
      }
      // An obstacle is dropped once the skyline covers its entire height. One over 2..6 that is
      // hidden over 2..5 has 1 left and stays.
      keep = e.trapezoid.height - hidden > eps;
    }
    if (!keep) continue;
    while (next_own < own.size() && !before(e, own[next_own])) list.push_back(own[next_own++]);
    list.push_back(e);
  }
  list.insert(list.end(), own.begin() + static_cast<std::ptrdiff_t>(next_own), own.end());
}

// Collects the candidates in three steps: those of the parent that still hold, new ones on the
// item just placed, and unopened bins if the first two gave nothing. An empty result means that no
// further item can be placed.
void BranchingScheme::insertions(const NodePtr& node) {
  Node& n = *node;
  covered_trapezoids_.clear();
  // The insertions are gathered in the scheme's buffer and the node keeps an exact copy: a node
  // keeps its list as long as it lives, and the nodes of a deep layout hold thousands of
  // insertions each, so the room a growing list leaves unused would stay held with them.
  insertions_scratch_.clear();
  // The set ids are gathered in one reused buffer; each use ends before the next call.
  auto available = [&](const SchemeBinType& b) -> const std::vector<std::int64_t>& {
    // Callers hold a reference to this buffer, so a second call to available() changes the ids the
    // first one returned.
    std::vector<std::int64_t>& ids = available_scratch_;
    ids.clear();
    for (std::size_t k = 0; k < b.trapezoid_sets.size(); ++k) {
      const ItemTypeId t = b.trapezoid_sets[k].item_type_id;
      if (n.item_number_of_copies[static_cast<std::size_t>(t)] + 1 <= instance_->item_type(t).copies)
        ids.push_back(static_cast<std::int64_t>(k));
    }
    return ids;
  };
  if (n.number_of_bins > 0) {
    const SchemeBinType& b = current_bin(n);
    for (const UT& u : n.uncovered_trapezoids) {
      GeneralizedTrapezoid t = u.trapezoid;
      // Each skyline entry is stretched back to the bin's left border with a vertical left side,
      // so an item cannot settle in the space behind the skyline. The entries match
      // uncovered_trapezoids one to one, which obstacle_phase() relies on for its count and its
      // searches.
      t.xbl = t.xtl = t.x_min = b.x_min;
      t.a_left = 0;
      t.left_leans_left = t.left_leans_right = false;
      covered_trapezoids_.push_back(t);
    }
    const std::vector<std::int64_t>& sets = available(b);
    if (n.parent != nullptr) {
      // The parent's candidates cover the older supports, so only the last item's supports need
      // new attempts afterwards. Items with no copies left are dropped here.
      for (const Insertion& j : n.parent->children_insertions) {
        const ItemTypeId t = b.trapezoid_sets[static_cast<std::size_t>(j.trapezoid_set_id)].item_type_id;
        if (n.item_number_of_copies[static_cast<std::size_t>(t)] != instance_->item_type(t).copies)
          update_insertion(node, j);
      }
    }
    const TrapezoidSet& last = b.trapezoid_sets[static_cast<std::size_t>(n.trapezoid_set_id)];
    for (std::int64_t c : last.supporting_part_ids)
      for (std::int64_t ts : sets)
        for (std::int64_t q : b.trapezoid_sets[static_cast<std::size_t>(ts)].supported_part_ids)
          try_insertion(node, ts, c, n.x, n.y, q, any_direction, -1);
  }
  // The loop ends after the first bin that yields a candidate. A node's candidates thus lie either
  // all in the open bin or all in one new bin, which is what lets a child in that bin inherit its
  // siblings' candidates.
  for (std::int64_t i = n.number_of_bins;
       insertions_scratch_.empty() && i < static_cast<std::int64_t>(bin_type_ids_.size()); ++i) {
    const BinTypeId u = bin_type_ids_[static_cast<std::size_t>(i)];
    const Direction d = new_bin_direction(u);
    const SchemeBinType& b = bin_type(d, u);
    const std::vector<std::int64_t>& sets = available(b);
    const BinType& bt = instance_->bin_type(u);
    for (std::int64_t c : b.supporting_part_ids) {
      const SupportPart& part = b.supporting_parts[static_cast<std::size_t>(c)];
      for (std::int64_t ts : sets) {
        for (std::int64_t q : b.trapezoid_sets[static_cast<std::size_t>(ts)].supported_part_ids) {
          // An item allowed on a defect need not slide along its boundary: skip that contact only.
          if (part.defect_id >= 0) {
            const SupportPart& sp = b.supported_parts[static_cast<std::size_t>(q)];
            const ItemType& it = instance_->item_type(b.trapezoid_sets[static_cast<std::size_t>(ts)].item_type_id);
            const std::int64_t rule = it.shapes[static_cast<std::size_t>(sp.item_shape_pos)].quality_rule;
            // The bin's other supporting parts are still tried for this item.
            if (instance_->can_contain(rule, bt.defects[static_cast<std::size_t>(part.defect_id)].type)) continue;
          }
          try_insertion(node, ts, c, 0, 0, q, d, i);
        }
      }
    }
  }
  // Reserving the exact size first avoids the spare room that growth would leave.
  n.children_insertions.reserve(n.children_insertions.size() + insertions_scratch_.size());
  n.children_insertions.insert(n.children_insertions.end(), insertions_scratch_.begin(), insertions_scratch_.end());
}

// Moves the candidate along the path on which the supported chain q stays in contact with the
// supporting chain s, until z is clear of a. ins.x, ins.y and the two chain positions record the
// progress, so later calls continue from there. z has to stand at ins on entry and is shifted
// along. Returns whether anything moved; callers must also check whether both chains are used up.
bool BranchingScheme::slide(Insertion& ins, const shape::Shape& s, const shape::Point& off, const shape::Shape& q,
                            const GeneralizedTrapezoid& a, GeneralizedTrapezoid& z) {
  bool moved = false;
  const auto ns = static_cast<std::int64_t>(s.elements.size()), nq = static_cast<std::int64_t>(q.elements.size());
  for (;;) {
    // No shared height means no overlap. The next two tests end the slide when z lies wholly left
    // or wholly right of a, checked at both ends of the shared band.
    if (a.yt - z.yb <= eps || z.yt - a.yb <= eps) return moved;
    const double lo = std::max(a.yb, z.yb), hi = std::min(a.yt, z.yt);
    if (z.x_right_at(lo) - a.x_left_at(lo) <= eps && z.x_right_at(hi) - a.x_left_at(hi) <= eps) return moved;
    if (a.x_right_at(lo) - z.x_left_at(lo) <= eps && a.x_right_at(hi) - z.x_left_at(hi) <= eps) return moved;
    const bool s_done = ins.supporting_part_pos >= ns, q_done = ins.supported_part_pos >= nq;
    if (s_done && q_done) return moved;
    double sigma = 0;
    bool advance_s = false, advance_q = false;
    shape::Point end;
    // The support is at or past its last element and q remains in the other branch; here q is
    // finished, so its last point travels along what is left of the support.
    if (q_done) {
      const auto& e = s.elements[static_cast<std::size_t>(ins.supporting_part_pos)];
      sigma = slope(e);
      advance_s = true;
      end = (e.end + off) - q.elements.back().end;
    } else if (s_done) {
      const auto& f = q.elements[static_cast<std::size_t>(ins.supported_part_pos)];
      sigma = slope(f);
      advance_q = true;
      end = (s.elements.back().end + off) - f.end;
    } else {
      const auto& e = s.elements[static_cast<std::size_t>(ins.supporting_part_pos)];
      const auto& f = q.elements[static_cast<std::size_t>(ins.supported_part_pos)];
      const double se = slope(e), sf = slope(f);
      // Two parallel elements are passed in one step. Two vertical ones are not: the difference of
      // equal infinities is not a number, the test fails, and they are taken one after the other
      // with q's first.
      if (std::abs(se - sf) <= eps) {
        sigma = sf;
        advance_s = advance_q = true;
        end = (e.end + off) - f.end;
      } else if (se > sf) {
        sigma = se;
        advance_s = true;
        // The steeper element comes first. With e from (0,0) to (2,2) and f from (3,0) to (0,0),
        // the start is (-3,0) and this step ends at (2,2) - (3,0) = (-1,2); f is then followed to
        // (2,2) - (0,0) = (2,2).
        end = (e.end + off) - f.start;
      } else {
        sigma = sf;
        advance_q = true;
        end = (e.start + off) - f.end;
      }
    }
    bool to_end = false;
    double d = 0;
    if (!std::isfinite(sigma)) {
      // A vertical step only changes the height: go to its end.
      to_end = true;
    } else {
      if (sigma != 0) {
        d = GeneralizedTrapezoid::push_distance(z, a, sigma);
      } else if (z.x_right_at(lo) - a.x_left_at(lo) > eps || z.x_right_at(hi) - a.x_left_at(hi) > eps) {
        // On a horizontal step the shared heights do not change, so the larger overlap at the two
        // ends is the distance that clears z.
        const double d1 = a.x_right_at(lo) - z.x_left_at(lo), d2 = a.x_right_at(hi) - z.x_left_at(hi);
        d = (d1 > eps || d2 > eps) ? std::max(d1, d2) : 0;
      }
      // No noticeable step is needed, so z is already clear enough. Returning here also prevents
      // endless tiny moves.
      if (std::abs((ins.x + d) - ins.x) <= eps && std::abs((ins.y + d * sigma) - ins.y) <= eps) return moved;
      // The clearing point lies on the current element: stop there and keep the chain positions,
      // so the next slide continues on the same element.
      if (ins.x + d - end.x <= eps) {
        z.shift(d, d * sigma);
        ins.x += d;
        ins.y += d * sigma;
        return true;
      }
      to_end = true;
    }
    if (to_end) {
      if (advance_s) ++ins.supporting_part_pos;
      if (advance_q) ++ins.supported_part_pos;
      // With both chains used up the last end point is not taken. The position is then not valid
      // as a placement, and callers recognise this by the chain positions and drop the candidate.
      if (ins.supporting_part_pos >= ns && ins.supported_part_pos >= nq) return moved;
      z.shift(end.x - ins.x, end.y - ins.y);
      ins.x = end.x;
      ins.y = end.y;
      moved = true;
    }
  }
}

// Pushes the candidate clear of the skyline and the obstacles; false means it must be dropped.
// current_bin also states that obstacles are ordered by bottom and that covered_trapezoids_
// belongs to node.
bool BranchingScheme::obstacle_phase(const NodePtr& node, const SchemeBinType& b, const TrapezoidSet& set,
                                     std::span<const UT> obstacles, bool current_bin, const shape::Shape& s,
                                     const shape::Point& off, const shape::Shape& q, Insertion& ins,
                                     double spacing) const {
  const auto ns = static_cast<std::int64_t>(s.elements.size()), nq = static_cast<std::int64_t>(q.elements.size());
  // The item's right edge has to stay within the bin less its spacing. With the bin's right at
  // 100, spacing 2 and set.x_max 8, x = 90 passes and x = 91 does not.
  auto x_ok = [&] { return ins.x + set.x_max - (b.x_max - spacing) <= eps; };
  auto after = [&](bool moved_now, bool& moved) {
    if (ins.supporting_part_pos >= ns && ins.supported_part_pos >= nq) return false;
    // Without a move the right edge cannot have changed, so it is not tested; the callers make a
    // final test themselves.
    if (moved_now) {
      moved = true;
      if (!x_ok()) return false;
    }
    return true;
  };
  // A slide against a trapezoid that shares no height with z changes nothing, and the test that
  // follows it only asks whether both chains are used up. Obstacle lists ordered by their bottom
  // therefore end at the first one that starts above z, and the skyline (ordered by both bottom
  // and top) also begins at the first one that ends above z's bottom; the chains' test is made
  // once for whatever is skipped.
  auto exhausted = [&] { return ins.supporting_part_pos >= ns && ins.supported_part_pos >= nq; };
  const std::size_t m = node->uncovered_trapezoids.size();
  // Passes repeat until one leaves the item in place, because clearing one obstacle can push the
  // item, or another of its trapezoids, into something already passed.
  for (;;) {
    bool moved = false;
    if (current_bin) {
      for (const auto& list : set.shapes) {
        for (const GeneralizedTrapezoid& base : list) {
          // z is rebuilt from ins for each trapezoid, since slides of the earlier ones have moved
          // the whole item.
          GeneralizedTrapezoid z = base.shifted(ins.x, ins.y);
          const auto first = std::partition_point(covered_trapezoids_.begin(), covered_trapezoids_.begin() + static_cast<std::ptrdiff_t>(m),
                                                  [&](const GeneralizedTrapezoid& a) { return a.yt - z.yb <= eps; });
          std::size_t j = static_cast<std::size_t>(first - covered_trapezoids_.begin());
          if (j > 0 && exhausted()) return false;
          for (; j < m; ++j) {
            const GeneralizedTrapezoid& a = covered_trapezoids_[j];
            if (z.yt - a.yb <= eps) {
              if (exhausted()) return false;
              break;
            }
            if (!after(slide(ins, s, off, q, a, z), moved)) return false;
          }
        }
      }
    }
    for (const auto& list : set.shapes) {
      for (const GeneralizedTrapezoid& base : list) {
        GeneralizedTrapezoid z = base.shifted(ins.x, ins.y);
        for (const UT& e : obstacles) {
          // The current bin's obstacles are ordered by bottom; a new bin's are not.
          if (current_bin && z.yt - e.trapezoid.yb <= eps) {
            if (exhausted()) return false;
            break;
          }
          // An obstacle that shares no height with z leaves the slide as it is (its first test).
          if (e.trapezoid.yt - z.yb <= eps || z.yt - e.trapezoid.yb <= eps) {
            if (exhausted()) return false;
            continue;
          }
          if (!after(slide(ins, s, off, q, e.trapezoid, z), moved)) return false;
        }
      }
    }
    if (!moved) return true;
  }
}

// Tries one item set on one support, from the first contact onwards, and appends the candidate if
// it ends in a free position. The offset (ox, oy) is where the supporting item stands, and zero
// for the parts of a new bin.
void BranchingScheme::try_insertion(const NodePtr& node, std::int64_t trapezoid_set_id,
                                    std::int64_t supporting_part_id, double ox, double oy,
                                    std::int64_t supported_part_id, Direction direction, std::int64_t bin_pos) {
  Node& n = *node;
  const bool current = direction == any_direction;
  const BinTypeId bin_type_id = current ? bin_type_ids_[static_cast<std::size_t>(n.number_of_bins - 1)]
                                        : bin_type_ids_[static_cast<std::size_t>(bin_pos)];
  const SchemeBinType& b = current ? current_bin(n) : bin_type(direction, bin_type_id);
  const std::span<const UT> obstacles =
      current ? std::span<const UT>(n.extra_trapezoids) : std::span<const UT>(b.uncovered_trapezoids);
  const BinType& bt = instance_->bin_type(bin_type_id);
  const TrapezoidSet& set = b.trapezoid_sets[static_cast<std::size_t>(trapezoid_set_id)];
  const SupportPart& part = b.supporting_parts[static_cast<std::size_t>(supporting_part_id)];
  const shape::Shape& s = part.shape;
  const shape::Point off{ox, oy};
  const shape::Shape& q = b.supported_parts[static_cast<std::size_t>(supported_part_id)].shape;
  if (s.elements.empty() || q.elements.empty()) return;
  const double scale = instance_->parameters().scale_value;
  const double spacing = scale * bt.item_bin_minimum_spacing;
  const double gap = scale * instance_->parameters().item_item_minimum_spacing;

  Insertion ins;
  ins.new_bin_direction = direction;
  ins.bin_pos = bin_pos;
  ins.trapezoid_set_id = trapezoid_set_id;
  ins.supporting_part_id = supporting_part_id;
  ins.supporting_part_x = ox;
  ins.supporting_part_y = oy;
  ins.supported_part_id = supported_part_id;
  // The first point of the supported chain is put on the first point of the support. With a
  // support starting at (0,0) and an item chain starting at (3,0), the item begins at (-3,0).
  ins.x = (s.elements.front().start.x + ox) - q.elements.front().start.x;
  ins.y = (s.elements.front().start.y + oy) - q.elements.front().start.y;

  const ItemTypeId t = set.item_type_id;
  const ItemType& it = instance_->item_type(t);
  if (static_cast<std::size_t>(bin_type_id) < it.resources_by_bin_type.size()) {
    for (std::int64_t r : it.resources_by_bin_type[static_cast<std::size_t>(bin_type_id)]) {
      const BinTypeResource& res = bt.resources[static_cast<std::size_t>(r)];
      // Passing a soft resource is allowed and is paid for in screened_child().
      if (res.soft) continue;
      const std::int64_t k = current ? n.bin_item_number_of_copies[static_cast<std::size_t>(t)] : 0;
      const double usage = current ? n.bin_resource_usage[static_cast<std::size_t>(r)] : 0.0;
      // The small factor lets a usage equal to the capacity pass despite rounding.
      if (resource_consumption(res, t, k) + usage > res.capacity * 1.000000001) return;
    }
  }
  auto x_ok = [&] { return ins.x + set.x_max - (b.x_max - spacing) <= eps; };
  if (!x_ok()) return;

  const auto ns = static_cast<std::int64_t>(s.elements.size()), nq = static_cast<std::int64_t>(q.elements.size());
  for (;;) {
    bool moved = false;
    for (const auto& list : set.shapes) {
      for (const GeneralizedTrapezoid& base : list) {
        GeneralizedTrapezoid z = base.shifted(ins.x, ins.y);
        // The wall reaches at least as far left as z. A z lying wholly left of it would count as
        // clear in slide() and never be pushed into the bin.
        const double xl = std::min(z.x_min, b.x_min - (b.x_max - b.x_min));
        // The wall spans the heights of both z and the bin, so trapezoids sticking out above or
        // below are pushed too. Its right side lies one spacing inside the bin.
        const GeneralizedTrapezoid wall(std::min(z.yb, b.y_min), std::max(z.yt, b.y_max), xl, b.x_min + spacing, xl,
                                        b.x_min + spacing);
        const bool m = slide(ins, s, off, q, wall, z);
        if (ins.supporting_part_pos >= ns && ins.supported_part_pos >= nq) return;
        if (m) {
          moved = true;
          if (!x_ok()) return;
        }
      }
    }
    // Pushing one trapezoid moves the others with it, so the pass repeats until all are clear of
    // the wall.
    if (!moved) break;
  }
  if (!obstacle_phase(node, b, set, obstacles, current, s, off, q, ins, spacing)) return;
  if (!x_ok()) return;
  // Range of heights the item can occupy while touching this support, widened by the item spacing.
  // A support over 20..30, an item 5 high and a gap of 1 give 14..36. The child keeps it, and
  // update_insertion() compares the siblings against it.
  ins.reach_y_min = oy + part.y_min - (set.y_max - set.y_min) - gap;
  ins.reach_y_max = oy + part.y_max + (set.y_max - set.y_min) + gap;
  insertions_scratch_.push_back(ins);
}

// Carries one of the parent's candidates over to this node. Only the item placed last is new, so a
// candidate out of its reach is copied, and the others slide on from their stored position without
// repeating the wall phase.
void BranchingScheme::update_insertion(const NodePtr& node, const Insertion& j) {
  Node& n = *node;
  const SchemeBinType& b = current_bin(n);
  const BinType& bt = instance_->bin_type(bin_type_ids_[static_cast<std::size_t>(n.number_of_bins - 1)]);
  const TrapezoidSet& set = b.trapezoid_sets[static_cast<std::size_t>(j.trapezoid_set_id)];
  const SupportPart& c = b.supporting_parts[static_cast<std::size_t>(j.supporting_part_id)];
  const SupportPart& qp = b.supported_parts[static_cast<std::size_t>(j.supported_part_id)];
  const shape::Point off{j.supporting_part_x, j.supporting_part_y};
  const double scale = instance_->parameters().scale_value;
  const double gap = scale * instance_->parameters().item_item_minimum_spacing;
  const double spacing = scale * bt.item_bin_minimum_spacing;
  Insertion ins = j;
  // The bin this candidate may have opened for the parent is the current one for this node.
  ins.new_bin_direction = any_direction;
  const double oy = j.supporting_part_y;
  // Compares the heights this candidate can take with the placed item's reach. For a support over
  // 50..60, a chain and set over 0..5 and a gap of 1, the range is 44..66; a reach ending at 36
  // lies below it, so nothing needs checking.
  if (oy + c.y_min - (qp.y_max - set.y_min) - gap - n.reach_y_max > eps ||
      n.reach_y_min - (set.y_max - qp.y_min + oy + c.y_max + gap) > eps) {
    insertions_scratch_.push_back(ins);
    return;
  }
  if (!obstacle_phase(node, b, set, n.extra_trapezoids, true, c.shape, off, qp.shape, ins, spacing)) return;
  // obstacle_phase() tests the right edge only after a move, so a candidate that stood still is
  // tested here.
  if (ins.x + set.x_max - (b.x_max - spacing) > eps) return;
  insertions_scratch_.push_back(ins);
}

// Strict comparison: ties return false, so neither of two equal nodes replaces the other. Under
// the packing and open dimension objectives a node that does not hold all items is never better.
bool BranchingScheme::better(const NodePtr& a, const NodePtr& b) const {
  const ItemPos all = instance_->number_of_items();
  const bool ac = a->number_of_items == all, bc = b->number_of_items == all;
  switch (instance_->objective()) {
    case Objective::BinPacking:
    case Objective::VariableSizedBinPacking: return ac && (!bc || a->number_of_bins < b->number_of_bins);
    case Objective::BinPackingWithLeftovers:
      return ac && (!bc || a->number_of_bins < b->number_of_bins ||
                    (a->number_of_bins == b->number_of_bins && a->leftover_value > b->leftover_value));
    case Objective::OpenDimensionX: return ac && (!bc || a->x_max < b->x_max);
    case Objective::OpenDimensionY: return ac && (!bc || a->y_max < b->y_max);
    case Objective::Knapsack:
    // Profit decides alone here, and a partial packing counts.
    case Objective::Feasibility: return a->profit > b->profit;
    default: break;
  }
  throw_logic_error(__PRETTY_FUNCTION__, std::string(": ") + "branching scheme 'irregular::BranchingScheme' " +
                                             "does not support objective '" + objective_text(instance_->objective()) +
                                             "'.");
}

// Tells whether a can be discarded given b. Except for knapsack and feasibility, b must hold all
// items and a must already be no better than b; a tie is enough.
bool BranchingScheme::bound(const NodePtr& a, const NodePtr& b) const {
  const bool bc = b->number_of_items == instance_->number_of_items();
  switch (instance_->objective()) {
    case Objective::Default:
    case Objective::SequentialOneDimensionalRectangleSubproblem: return false;
    case Objective::BinPacking:
    // With b complete in 3 bins, a partial node already using 3 is cut, because children never use
    // fewer bins than their parent.
    case Objective::VariableSizedBinPacking: return bc && a->number_of_bins >= b->number_of_bins;
    case Objective::BinPackingWithLeftovers:
      return bc && (b->number_of_bins < a->number_of_bins ||
                    (b->number_of_bins == a->number_of_bins && b->leftover_value >= a->leftover_value));
    case Objective::OpenDimensionX: return bc && a->x_max >= b->x_max;
    case Objective::OpenDimensionY: return bc && a->y_max >= b->y_max;
    case Objective::Knapsack:
    // Once b holds all items, any other node is cut regardless of its profit.
    case Objective::Feasibility: return bc;
    default: break;
  }
  throw_logic_error(__PRETTY_FUNCTION__, std::string(": ") + "branching scheme 'irregular::BranchingScheme' " +
                                             "does not support objective '" + objective_text(instance_->objective()) +
                                             "'.");
}

// Replays the placements from the root down, then adds the fixed items, which no node on the path
// represents.
Solution BranchingScheme::to_solution(const NodePtr& node) const {
  std::vector<const Node*> path;
  // The root is left out because it places nothing.
  for (const Node* m = node.get(); m != nullptr && m->parent != nullptr; m = m->parent.get()) path.push_back(m);
  std::reverse(path.begin(), path.end());
  SolutionBuilder builder(*instance_);
  std::vector<BinPos> bin_of;  // solution bin of each opened scheme bin position
  const double scale = instance_->parameters().scale_value;
  for (const Node* m : path) {
    // Opens skipped bins as well, so that bin_of stays indexed by scheme position.
    while (static_cast<BinPos>(bin_of.size()) < m->number_of_bins)
      bin_of.push_back(builder.add_bin(bin_type_ids_[bin_of.size()], 1));
    const SchemeBinType& b = current_bin(*m);
    const TrapezoidSet& set = b.trapezoid_sets[static_cast<std::size_t>(m->trapezoid_set_id)];
    // Turned back from the bin's direction and unscaled, as the builder takes instance
    // coordinates; fixed items are already given in them.
    const shape::Point pos = convert_point_back({m->x, m->y}, m->last_bin_direction) * (1.0 / scale);
    builder.add_item(bin_of[static_cast<std::size_t>(m->number_of_bins - 1)], set.item_type_id, pos, set.angle,
                     set.mirror, false);
  }
  // Fixed items go into every bin, up to the last one holding any, in this scheme's own bin
  // order (which the knapsack order permutes against the instance's).
  std::int64_t last_fixed = -1;
  for (std::size_t j = 0; j < bin_type_ids_.size(); ++j)
    if (!instance_->bin_type(bin_type_ids_[j]).fixed_items.empty()) last_fixed = static_cast<std::int64_t>(j);
  // Bins the node never opened are added when needed: with the last fixed item in position 3 and
  // one bin open, three more are opened. Without fixed items last_fixed is -1 and the loop does
  // not run.
  for (std::int64_t j = 0; j <= last_fixed; ++j) {
    while (static_cast<std::int64_t>(bin_of.size()) <= j) bin_of.push_back(builder.add_bin(bin_type_ids_[bin_of.size()], 1));
    for (const FixedItem& f : instance_->bin_type(bin_type_ids_[static_cast<std::size_t>(j)]).fixed_items)
      builder.add_item(bin_of[static_cast<std::size_t>(j)], f.item_type_id, f.bl_corner, f.angle, f.mirror, true);
  }
  return builder.build();
}

}  // namespace treepacker::irregular
