/*
 * Runs one beam search over a branching scheme and supplies what the search needs: the stop test,
 * the order and dominance of nodes, the hash and the adapter that hands out children.
 * run_prefix_search wraps the scheme in a PrefixScheme, searches, and adds the result to the stats
 * in SearchState. The adapter gives back storage of expanded nodes as the search moves on, so
 * nodes must come depth by depth and finish must follow the last one. Children start out screened,
 * and a node that leaves the search goes through keep_screened_child first.
 */
#include "treepacker/irregular/prefix_scheme.hpp"

#include <cmath>
#include <sstream>
#include <stdexcept>

#include "platform/fnv1a.hpp"
#include "treesearch/iterative_beam_search_2.hpp"

namespace treepacker::irregular {

// The first reason found is recorded and stays, so later calls return at once. A search adds its
// nodes to nodes_expanded only when it ends, so during a search the budget test sees the count of
// the earlier searches.
bool SearchState::stop_test() {
  if (stats.stop_reason != 0) return true;
  if (stop_callback != nullptr && stop_callback(callback_data) != 0) {
    stats.stop_reason = 2;
    return true;
  }
  if (request.node_budget != 0 && stats.nodes_expanded >= request.node_budget) {
    stats.stop_reason = 1;
    return true;
  }
  if (account != nullptr && account->over_limit()) {
    stats.stop_reason = 3;
    account->count_stop();
    return true;
  }
  return false;
}

// The key packs a guide and a direction as guide * 8 + direction: key 21 gives guide 2 and
// direction 5. A scheme is built on first use and handed out again for the same key; the slot
// keeps ownership, so callers hold only a reference.
BranchingScheme& IContext::scheme(std::uint32_t key) {
  // This bound also limits the guides reachable through a key to 0 to 3.
  if (key >= 32) throw std::invalid_argument("invalid polygon geometry mode");
  auto& slot = schemes_[key];
  if (!slot) {
    BranchingScheme::Parameters p;
    p.guide_id = static_cast<std::int16_t>(key / 8);
    p.direction = static_cast<BranchingScheme::Direction>(key % 8);
    p.approximation_ratio = approximation_ratio_;
    slot = std::make_unique<BranchingScheme>(*instance_, p);
  }
  return *slot;
}

// The smaller guide value goes first. With area 12 and hull area 8 against 10 and 5, guide 0
// compares 1.5 with 2, and guide 1 divides by the hull area again and compares 0.1875 with 0.4.
bool guide_precedes(int guide_id, const BranchingScheme::Node& a, const BranchingScheme::Node& b) {
  const double ca = a.current_area, cb = b.current_area;
  double va = 0, vb = 0;
  auto n_rules = [&](bool& decided) {
    if (a.number_of_items == 0) {
      decided = true;
      return b.number_of_items != 0;
    }
    if (b.number_of_items == 0) {
      decided = true;
      return true;
    }
    return false;
  };
  bool decided = false;
  bool result = false;
  auto box = [](const BranchingScheme::Node& n) { return (n.x_max - n.x_min) * (n.y_max - n.y_min); };
  switch (guide_id) {
    case 0:
    case 1:
      // A node with zero area goes before the others, and of two such nodes neither precedes the
      // other, so id does not break that tie.
      if (ca == 0) return cb != 0;
      if (cb == 0) return false;
      if (guide_id == 1) {
        result = n_rules(decided);
        if (decided) return result;
        va = ca / a.item_convex_hull_area / a.item_convex_hull_area;
        vb = cb / b.item_convex_hull_area / b.item_convex_hull_area;
      } else {
        va = ca / a.item_convex_hull_area;
        vb = cb / b.item_convex_hull_area;
      }
      break;
    case 2:
    case 3:
      result = n_rules(decided);
      if (decided) return result;
      va = box(a) / a.item_convex_hull_area;
      vb = box(b) / b.item_convex_hull_area;
      if (guide_id == 3) {
        va /= a.item_convex_hull_area;
        vb /= b.item_convex_hull_area;
      }
      break;
    case 4:
    case 5:
      if (a.profit == 0) return b.profit != 0;
      if (b.profit == 0) return true;
      if (guide_id == 5) {
        result = n_rules(decided);
        if (decided) return result;
        // The last divisor is the mean item area. The item counts are nonzero here, since n_rules
        // has already decided for a node without items.
        va = ca / a.profit / (a.item_area / a.number_of_items);
        vb = cb / b.profit / (b.item_area / b.number_of_items);
      } else {
        va = ca / a.profit;
        vb = cb / b.profit;
      }
      break;
    default: return a.id < b.id;
  }
  // A value that is not a number comes after every number, so the order stays a strict weak
  // order that the queues can rely on.
  const bool na = std::isnan(va), nb = std::isnan(vb);
  if (na != nb) return nb;
  if (!na && va != vb) return va < vb;
  return a.id < b.id;
}

// With equal bin counts, a dominates b only if its right front is nowhere more than eps beyond
// that of b and the extra obstacles match.
bool node_dominates(const BranchingScheme::Node& a, const BranchingScheme::Node& b) {
  constexpr double eps = 1e-6;
  if (a.number_of_bins < b.number_of_bins) return true;
  if (a.number_of_bins > b.number_of_bins) return false;
  const auto& la = a.uncovered_trapezoids;
  const auto& lb = b.uncovered_trapezoids;
  if (!la.empty() && !lb.empty()) {
    std::size_t i = la.size() - 1, j = lb.size() - 1;
    for (;;) {
      const auto& ta = la[i].trapezoid;
      const auto& tb = lb[j].trapezoid;
      // Both lists are walked from their last, highest strip downwards, and the strip with the
      // higher bottom is left first. For strips 0-4, 4-10 against 0-6, 6-10 the overlaps are 6-10,
      // 4-6 and 0-4. Right sides are straight, so testing both ends of an overlap covers all of
      // it.
      const double lo = std::max(ta.yb, tb.yb), hi = std::min(ta.yt, tb.yt);
      if (ta.x_right_at(lo) - tb.x_right_at(lo) > eps || ta.x_right_at(hi) - tb.x_right_at(hi) > eps) return false;
      if (i == 0 && j == 0) break;
      if (std::abs(ta.yb - tb.yb) <= eps) {
        if (i == 0 || j == 0) break;
        --i;
        --j;
      } else if (tb.yb - ta.yb > eps) {
        if (j == 0) break;
        --j;
      } else {
        if (i == 0) break;
        --i;
      }
    }
  }
  // Both lists are complete when a node is made (its parent's surviving obstacles included), so
  // the comparison sees every obstacle of the two layouts.
  const auto& ea = a.extra_trapezoids;
  const auto& eb = b.extra_trapezoids;
  if (ea.size() != eb.size()) return false;
  for (std::size_t k = 0; k < ea.size(); ++k) {
    const auto& x = ea[k].trapezoid;
    const auto& y = eb[k].trapezoid;
    // Obstacles are matched by position in the list, so the same set in another order counts as
    // different.
    if (std::abs(x.yb - y.yb) > eps || std::abs(x.yt - y.yt) > eps || std::abs(x.xbl - y.xbl) > eps ||
        std::abs(x.xbr - y.xbr) > eps || std::abs(x.xtl - y.xtl) > eps || std::abs(x.xtr - y.xtr) > eps)
      return false;
  }
  return true;
}

// A fixed mixing function on unsigned values that wrap. It holds no state, so the sampling that
// uses it is repeatable.
std::uint64_t splitmix64(std::uint64_t s) {
  std::uint64_t z = s + 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Only the item copies enter the hash, so layouts with the same counts collide on purpose. Bytes
// are taken low first, which makes the result independent of the machine's byte order.
std::size_t PrefixScheme::NodeHasher::operator()(const NodePtr& node) const {
  std::uint64_t seed = 0;
  for (std::int32_t c : node->item_number_of_copies) {
    const auto u = static_cast<std::uint32_t>(c);
    const char bytes[4] = {static_cast<char>(u & 0xFFU), static_cast<char>((u >> 8) & 0xFFU),
                           static_cast<char>((u >> 16) & 0xFFU), static_cast<char>(u >> 24)};
    const std::uint64_t h = platform::fnv1a(std::string_view(bytes, 4));
    seed ^= h + 0x9E3779B9ULL + (seed << 6) + (seed >> 2);
  }
  return static_cast<std::size_t>(seed);
}

std::vector<PrefixScheme::NodePtr> PrefixScheme::children(const NodePtr& node) {
  std::vector<NodePtr> kept = screened_children(node);
  for (const NodePtr& c : kept) scheme_->keep_screened_child(c);
  return kept;
}

// Nodes within kWholeTail items of a full packing keep their storage. With a tail of 2 and 10
// items, nodes of up to 7 items can be released.
bool PrefixScheme::releasable(const Node& node) const {
  return node.number_of_items + kWholeTail < scheme_->instance().number_of_items();
}

// Release lags one expansion behind, because the children of a node are still being made when the
// node arrives here. A null node flushes what is pending.
void PrefixScheme::release_before(const NodePtr& node) {
  if (!give_back_) return;
  // The node expanded before this one has made and completed its children.
  if (last_expanded_ != nullptr && releasable(*last_expanded_)) scheme_->release_lists(*last_expanded_);
  last_expanded_ = node;
  // Nodes are expanded depth by depth: a deeper one means every node of the depth before has
  // been expanded, so their parents' insertions are read no more.
  if (node == nullptr || node->number_of_items != depth_) {
    for (const NodePtr& p : parents_)
      if (releasable(*p)) scheme_->release_insertions(*p);
    parents_.clear();
    if (node != nullptr) depth_ = node->number_of_items;
  }
  // Only neighbouring repeats are dropped, so a parent whose children arrive interleaved with
  // others is listed, and released, more than once.
  if (node != nullptr && node->parent != nullptr && (parents_.empty() || parents_.back() != node->parent))
    parents_.push_back(node->parent);
}

void PrefixScheme::finish() {
  release_before(nullptr);
  // No node has -1 items, so the next node always opens a new depth.
  depth_ = -1;
}

std::vector<PrefixScheme::NodePtr> PrefixScheme::screened_children(const NodePtr& node) {
  release_before(node);
  std::vector<NodePtr> all = scheme_->screened_children(node);
  std::vector<NodePtr> kept;
  kept.reserve(all.size());
  for (NodePtr& c : all)
    if (c->number_of_bins <= static_cast<std::int64_t>(bin_limit_)) kept.push_back(std::move(c));
  if (collector_ != nullptr && collector_->capacity != 0) {
    for (const NodePtr& c : kept) {
      if (!scheme_->leaf(c)) continue;
      ++collector_->seen;
      if (collector_->nodes.size() < collector_->capacity) {
        collector_->nodes.push_back(c);
      } else {
        // Reservoir sampling: once the store is full, the n-th leaf draws a slot below n and
        // enters only if that slot exists. With capacity 4, the tenth leaf has about 4 chances in
        // 10, so late leaves are not shut out.
        const std::uint64_t j = splitmix64(collector_->seen) % collector_->seen;
        if (j < collector_->capacity) collector_->nodes[static_cast<std::size_t>(j)] = c;
      }
    }
  }
  return kept;
}

std::string PrefixScheme::display(const NodePtr& node) const {
  std::ostringstream os;
  os << node->profit;
  return os.str();
}

BranchingScheme::NodePtr run_prefix_search(BranchingScheme& scheme, BranchingScheme::NodePtr start,
                                           std::int32_t bin_limit, SearchState& state,
                                           std::vector<BranchingScheme::NodePtr>* children, std::size_t child_limit) {
  SearchStats& st = state.stats;
  const SearchRequest& r = state.request;
  if (state.stop_test()) return start;
  ChildCollector collector;
  // Half of the limit goes to sampled leaves and the rest to improving solutions: a limit of 5
  // gives 2 and 3, a limit of 1 gives 0 and 1.
  if (children != nullptr && child_limit > 1) collector.capacity = child_limit / 2;
  PrefixScheme prefix(scheme, start, bin_limit, children != nullptr ? &collector : nullptr, state.give_back);

  treesearch::IterativeBeamSearch2Parameters<PrefixScheme> p;
  p.verbosity_level = 0;
  p.maximum_size_of_the_solution_pool = 1;
  p.growth_factor = 1.5;
  p.minimum_size_of_the_queue = r.queue_size;
  p.maximum_size_of_the_queue = r.queue_size;
  p.global_history = false;
  const std::int64_t before = st.nodes_expanded;
  // With a budget of 100 and 40 nodes already spent this is 59. The stop test above has returned
  // if the budget was used up, so the value cannot fall to -1, which is passed when there is no
  // budget.
  p.maximum_number_of_nodes_expanded = r.node_budget == 0 ? -1 : r.node_budget - before - 1;
  p.timer.end_callback = [&state] { return state.stop_test(); };
  if (children != nullptr) {
    p.new_solution_callback = [&](const treesearch::Output<PrefixScheme>& output) {
      const auto& best = output.solution_pool.best();
      if (scheme.leaf(best) && children->size() < child_limit - collector.capacity) children->push_back(best);
    };
  }
  auto output = treesearch::iterative_beam_search_2(prefix, p);
  // Must follow the search, since the last node's lists and the parents of its depth are still
  // pending.
  prefix.finish();
  // The collected layouts leave the search whole.
  if (children != nullptr)
    for (const auto& n : collector.nodes)
      if (children->size() < child_limit) {
        scheme.keep_screened_child(n);
        children->push_back(n);
      }
  st.nodes_expanded += output.number_of_nodes_expanded;
  st.searches += 1;
  st.queue_size = r.queue_size;
  st.directions_used |= 1U << static_cast<unsigned>(scheme.parameters().direction);
  st.guides_used |= 1U << static_cast<unsigned>(scheme.parameters().guide_id);
  // The queue size counts as completed only if nothing stopped the search, so callers can tell a
  // full pass from a cut one.
  if (st.stop_reason == 0) {
    if (r.node_budget != 0 && output.number_of_nodes_expanded >= r.node_budget - before)
      st.stop_reason = 1;
    else
      st.completed_queue_size = r.queue_size;
  }
  const BranchingScheme::NodePtr& best = output.solution_pool.best();
  scheme.keep_screened_child(best);
  return best;
}

}  // namespace treepacker::irregular
