// File: treepacker/rectangle/branching_scheme.hpp
//
// The bottom-left branching scheme: a node is a partial packing built bin after bin; inside the
// current bin items are pushed left at the height of one band of the front (or on top of a
// defect), and a new bin opens only when nothing fits in the current one. Each bin can be filled
// in the instance's frame or transposed. The scheme is also the node order of the search queues.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "treepacker/rectangle/instance.hpp"
#include "treepacker/rectangle/solution.hpp"

namespace treepacker::rectangle {

// FNV-1a over the four bytes of each entry, folded like a hash combine; shared by both schemes.
std::uint64_t hash_item_copies(const std::vector<std::int32_t>& item_copies);

// The odd multiplier of item type j in `item_copies_key` (splitmix64 of j + 1).
constexpr std::uint64_t item_copies_multiplier(std::size_t j) {
  std::uint64_t z = static_cast<std::uint64_t>(j) + 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return (z ^ (z >> 31)) | 1U;
}

// The key the bottom-left scheme's histories hash a node by: the sum (modulo 2^64) over the item
// types of the type's copies times its multiplier, so that a child's key is its parent's plus
// one multiplier. Equal copies give equal keys; the key only chooses a history bucket, and no
// search reads the order of a history's buckets.
std::uint64_t item_copies_key(const std::vector<std::int32_t>& item_copies);

class BranchingScheme {
 public:
  struct Parameters {
    std::int16_t guide_id = 0;
    std::int32_t direction = 0;  // 0 instance frame, 1 transposed, other: chosen per bin
    bool staircase = false;
    std::int32_t item_dominance = 0;
    std::int32_t group_mode = 0;
    const Solution* fixed_solution = nullptr;
  };

  struct Insertion {
    ItemTypeId item_type_id = -1;
    bool rotate = false;
    std::int8_t new_bin = 0;  // 0 current bin, 1 new bin in the instance frame, 2 transposed
    Length x = 0;
    Length y = 0;
    std::int64_t bin_pos = -1;
    // The number of the node's bands wholly below the placement, as `insertions` knew it: a
    // hint only, checked against the front before it is used (kNoFrontHint: none).
    static constexpr std::uint32_t kNoFrontHint = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t front_below = kNoFrontHint;
  };

  struct FrontSegment {
    ItemTypeId item_type_id = -1;
    Length xs = 0;
    Length xe = 0;
    Length xe_dominance = 0;
    Length ys = 0;
    Length ye = 0;
  };

  // A front's right ends at a few fixed heights of its bin, a byte each (see `sample_front`):
  // those a node is compared by as the one that may dominate, and its dominance ends. A node
  // whose row passes another's in any byte does not dominate it.
  static constexpr std::size_t kFrontSamples = 16;
  using FrontSamples = std::array<std::uint8_t, kFrontSamples>;
  static constexpr FrontSamples kAnySamples = [] {
    FrontSamples s{};
    s.fill(255);
    return s;
  }();

  struct GroupState {
    std::int32_t number_of_items = 0;
    Length x_min = std::numeric_limits<Length>::max();
    Length x_max = 0;
    double weight = 0;
    double weighted_x = 0;
    double middle_axle_weight = 0;
    double rear_axle_weight = 0;
  };

  // The fields in the order the search reads them: those of the queue order first, then the
  // other values of a screened child, then its lists, so that a comparison or a screened child
  // touches few cache lines.
  struct Node {
    std::int64_t id = -1;
    // guide_value(*this), taken once when the node is built: the queue order compares it many
    // times per node.
    double guide = 0;
    std::int32_t group_score = 0;
    std::int32_t number_of_items = 0;
    double profit = 0;
    Area waste = 0;
    std::int64_t number_of_bins = 0;
    double leftover_value = 0;
    Length xe_max = 0;
    ItemTypeId item_type_id = -1;
    bool rotate = false;
    // Set on a child handed out by `screened_children` until `keep_screened_child` fills in its
    // parent, front, item copies and group states; the insertion's new-bin code, to fill them in.
    bool lists_pending = false;
    // Set with `lists_pending` when the values the screen does not read (current area, waste,
    // xe_max, ye_max, leftover value) are to be filled in with the lists (see `late_areas_`).
    bool areas_pending = false;
    std::int8_t new_bin = 0;
    Length x = 0;
    Length y = 0;
    std::int32_t direction = 0;
    // The number of the parent's bands wholly below the placement, as the child's values found
    // it: a hint for its lists, checked as the insertion's is.
    std::uint32_t front_below = Insertion::kNoFrontHint;
    Area item_area = 0;
    Area weighted_item_area = 0;
    double weighted_profit = 0;
    double shape_score = 0;
    Area current_area = 0;
    Area load_area = 0;
    Length ye_max = 0;
    Length xs_max = 0;
    double middle_axle_overweight = 0;
    double rear_axle_overweight = 0;
    std::vector<std::int32_t> bin_item_copies;
    std::vector<double> resource_usage;
    // The samples of the front, set with it; until then they rule nothing out.
    FrontSamples front_low{};
    FrontSamples front_high = kAnySamples;
    // Set once the node's front was let go: it was expanded and nothing but its children's
    // parent links (and the scheme) holds it, so only `to_solution` reads it again, and only its
    // placement. A sheet's chain of ancestors is one node per part placed.
    bool front_released = false;
    // What the scheme keeps of the node's allocation, not of its value: a copy of a node sits in
    // no slot and has no children linked to it, so it starts without it (copied, the counts
    // would let a copy go while another holder still reads it).
    struct Holding {
      // Made for the slots of `screened_`: while the scheme lives, its slots, held or spare
      // nodes hold it once.
      bool slot_node = false;
      // The scheme's nodes whose parent link is this node.
      std::uint32_t child_links = 0;
      Holding() = default;
      Holding(const Holding&) noexcept {}
      Holding& operator=(const Holding&) noexcept { return *this; }
    };
    Holding holding;
    std::shared_ptr<const Node> parent;
    std::vector<FrontSegment> front;
    std::vector<std::int32_t> item_copies;
    std::vector<GroupState> group_states;
    // item_copies_key(item_copies), taken when the list is built from the parent's: the
    // histories hash a kept node more than once.
    std::uint64_t item_copies_hash = 0;
  };
  using NodePtr = std::shared_ptr<const Node>;

  BranchingScheme(const Instance& instance, const Parameters& parameters);
  // Gives the nodes nobody else holds to the next scheme made on this thread.
  ~BranchingScheme();
  BranchingScheme(const BranchingScheme&) = delete;
  BranchingScheme& operator=(const BranchingScheme&) = delete;

  const Instance& instance() const { return instance_; }
  const Parameters& parameters() const { return parameters_; }
  std::int64_t number_of_bin_positions() const {
    return static_cast<std::int64_t>(bin_type_ids_.size());
  }
  BinTypeId bin_type_id(std::int64_t pos) const { return bin_type_ids_[static_cast<std::size_t>(pos)]; }

  NodePtr root();
  Node child_tmp(const NodePtr& parent, const Insertion& insertion);
  const std::vector<Insertion>& insertions(const NodePtr& node);
  std::vector<NodePtr> children(const NodePtr& node);
  bool leaf(const NodePtr& node) const { return node->number_of_items == instance_.number_of_items(); }

  // Item-type dominance used to build the tables: a may replace b.
  bool dominates(ItemTypeId a, ItemTypeId b) const;

  bool better(const NodePtr& a, const NodePtr& b) const;
  bool bound(const NodePtr& a, const NodePtr& b) const;
  // Node order of the queues: a goes before b. Inline: the queues compare nodes many times
  // per node, most often by the guide value each node keeps.
  bool operator()(const NodePtr& a, const NodePtr& b) const {
    const std::uint8_t order = queue_order_;
    if (order <= 1) {
      const Node& x = *a;
      const Node& y = *b;
      if (order == 1 && x.group_score != y.group_score) return x.group_score > y.group_score;
      // Values that are not numbers (0/0 of an empty node) order as equal, keeping the id order.
      if (x.guide < y.guide) return true;
      if (y.guide < x.guide) return false;
      return x.id < y.id;
    }
    return ordered_before(a, b);
  }
  bool dominates(const NodePtr& a, const NodePtr& b) const;
  // {dominates(a, b), dominates(b, a)} in one walk over the two fronts: the histories ask both
  // of every node of a class a new node meets.
  std::pair<bool, bool> dominates_both_ways(const NodePtr& a, const NodePtr& b) const;
  // Whether the samples let a dominate b: false only where the walk over the fronts of two
  // nodes of the same bin finds that a does not.
  static bool samples_allow(const Node& a, const Node& b) { return bytes_allow(a.front_low, b.front_high); }
  // What the histories keep next to each node: its bin count and samples, by which most pairs
  // of a class are ruled out without reading the nodes.
  struct HistorySummary {
    FrontSamples front_low{};
    FrontSamples front_high = kAnySamples;
    std::int64_t number_of_bins = 0;
  };
  // Taken once the node's front is built: a reused node keeps its last samples until then.
  HistorySummary history_summary(const NodePtr& node) const {
    return {node->front_low, node->front_high, node->number_of_bins};
  }
  // a does not dominate b: the samples of two nodes of the same bin tell so (nodes on different
  // numbers of bins are left to the full check).
  static bool summary_rules_out(const HistorySummary& a, const HistorySummary& b) {
    return a.number_of_bins == b.number_of_bins && !bytes_allow(a.front_low, b.front_high);
  }
  // No byte of `low` above the same byte of `high`.
  static bool bytes_allow(const FrontSamples& low, const FrontSamples& high) {
#if defined(__SSE2__)
    static_assert(kFrontSamples == 16);
    // Bytes not above the others' leave nothing when those are taken off (saturating at 0).
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(low.data()));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(high.data()));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(lo, hi), _mm_setzero_si128())) == 0xFFFF;
#else
    bool allow = true;
    for (std::size_t k = 0; k < kFrontSamples; ++k) allow &= low[k] <= high[k];
    return allow;
#endif
  }
  // Sets the node's samples from its front, as the scheme does whenever it builds a front.
  void sample_front(Node& n) const;
  std::string display(const NodePtr& node) const;
  Solution to_solution(const NodePtr& node) const;
  // The guide value of a node (smaller goes first), for the guides that have one.
  double guide_value(const Node& node) const;

  struct NodeHasher {
    std::size_t operator()(const NodePtr& node) const {
      return static_cast<std::size_t>(node->item_copies_hash);
    }
    bool operator()(const NodePtr& a, const NodePtr& b) const {
      return a->item_copies == b->item_copies;
    }
  };
  NodeHasher node_hasher() const { return {}; }
  std::int64_t node_id(const NodePtr& node) const { return node->id; }

  const std::vector<ItemTypeId>& equivalent_dominators(ItemTypeId j) const {
    return equivalent_dominators_[static_cast<std::size_t>(j)];
  }

  // Children with every value the search screens a child by (profit, waste, bins, items, areas,
  // guide, id) but their parent, front, item copies and group states still empty: the search
  // drops most children on those values alone, and fills in the others with
  // `keep_screened_child` before it queues, offers or expands them (and before the next call).
  // The list is valid until the next call.
  const std::vector<NodePtr>& screened_children(const NodePtr& node);
  void keep_screened_child(const NodePtr& child);

  // A stop test read while a node's placements on top of the bin's defects are made. Each of
  // them looks at every defect, so on a bin of thousands of defects one node took longer than
  // the search's own stop tests allow (minutes for a sheet of 140,000 kept parts). Once it says
  // stop, the node being expanded gets no children.
  void set_stop(std::function<bool()> stop) { stop_ = std::move(stop); }

  // What the nodes the scheme handed out hold, in bytes: their number times what a node and its
  // item copies and group states take, and the storage of their fronts (those let go and kept for
  // the next children included, and the fixed items' root). A node handed out as a child is kept
  // for the next children, never freed, while the scheme lives (those it took over from the
  // schemes ended before it on its thread included), so only the fronts let go beyond the spare
  // ones ever lower it. The roots, made anew for each search, are not counted.
  std::uint64_t nodes_memory() const { return nodes_made_ * node_bytes_ + front_bytes_; }

 private:
  const Instance& frame(std::int32_t direction) const {
    return direction == 0 ? instance_ : transposed_;
  }
  // Per bin type, how a front is sampled: a height y falls to sample index
  // (min(y, height) × scale + 2^31) / 2^32 (0 to kFrontSamples, growing with y), and a sample
  // takes the highest band whose bottom falls at or below it; a right end is shifted into a
  // byte. The same for every node of a bin whatever its frame: nodes of the same bin are
  // compared.
  struct SampleGrid {
    Length height = 1;
    std::uint64_t scale = 0;
    int shift = 0;
    // Per frame: an item band ending above `near_top` or starting below `near_bottom` carries
    // its dominance end to the bands above or below it (see `build_child_lists`).
    Length near_top[2] = {0, 0};
    Length near_bottom[2] = {0, 0};
  };
  std::vector<SampleGrid> sample_grids_;
  // The samples of the node's front outside the staircase mode, from its bottom band up.
  void sample_bands(Node& n, const SampleGrid& g) const;
  struct FrontSplit;
  // The samples of a child whose front `build_child_lists` just built (k: its item's band): in
  // its parent's bin, the parent's but where the child's bands differ.
  void sample_child_front(Node& n, const Node& parent, bool new_bin, const FrontSplit& split,
                          std::size_t k) const;
  // The child of `parent` by `insertion`, written into a node whose fields are at their defaults
  // (its lists may keep their storage).
  void build_child(Node& n, const NodePtr& parent, const Insertion& insertion);
  // A node for the next child: one handed out before that nobody holds any more, emptied, or a
  // new one. Children are made by the thousand and most are dropped at once by the search.
  std::shared_ptr<Node> recycled_node();
  // A recycled node put in slot i of `screened_` (the `reused` first slots held the last call's
  // children; one held elsewhere goes to the held nodes). Out of line, so that the child loops,
  // which mostly build a slot again in place, stay small.
  [[gnu::noinline]] Node* fresh_slot(std::size_t i, std::size_t reused);
  static void empty_node(Node& n);
  void insertion_item(const Node& node, ItemTypeId j, bool rotate, std::int8_t new_bin,
                      std::int64_t bin_pos, std::int64_t front_index, std::int64_t defect_index);
  void insertion_item_fixed(const Node& node, ItemTypeId j, bool rotate, Length x, Length y);
  bool unloading_blocks(const char* signature, const Instance& f, const Node& node,
                        const ItemType& item, Length xs, Length ys, Length ye) const;
  [[noreturn]] void negative_waste(const Node& node) const;

  const Instance& instance_;
  Instance transposed_;
  Parameters parameters_;
  std::vector<BinTypeId> bin_type_ids_;
  std::vector<Area> previous_bins_area_;
  std::vector<std::vector<ItemTypeId>> equivalent_dominators_;
  std::vector<std::vector<ItemTypeId>> turnable_dominators_;
  std::vector<std::vector<ItemTypeId>> turned_dominators_;
  std::shared_ptr<Node> fixed_root_;
  double target_load_ = 0;
  std::vector<Insertion> insertions_;
  std::function<bool()> stop_;
  std::int64_t node_id_ = 0;
  // Per frame, item type and turn: the shape term a placement adds to a node's shape score.
  std::vector<double> shape_gain_[2];
  // Nodes handed out by `children`, for reuse: those held elsewhere when the next call came
  // (the last call's are in `screened_`), and those nobody held any more (their lists keep
  // their storage).
  // A stack of nodes whose push and pop are a move and a bump, inline; only growth is a call.
  // Slots past the top are empty, so a push moves into an empty pointer and lets nothing go.
  class NodeStack {
   public:
    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    std::shared_ptr<Node>& operator[](std::size_t i) { return slots_[i]; }
    std::shared_ptr<Node>& back() { return slots_[size_ - 1]; }
    [[gnu::always_inline]] void push(std::shared_ptr<Node>&& node) {
      if (size_ == slots_.size()) grow();
      slots_[size_++] = std::move(node);
    }
    [[gnu::always_inline]] std::shared_ptr<Node> pop() { return std::move(slots_[--size_]); }
    // The nodes as a list, the stack left empty.
    std::vector<std::shared_ptr<Node>> take() {
      slots_.resize(size_);
      size_ = 0;
      return std::move(slots_);
    }
    // The nodes of `nodes` in, this stack's out (as a list) to `nodes`.
    void swap(std::vector<std::shared_ptr<Node>>& nodes) {
      slots_.resize(size_);
      slots_.swap(nodes);
      size_ = slots_.size();
    }

   private:
    // Out of line: rare, and the push stays small enough to inline.
    [[gnu::noinline]] void grow() { slots_.resize(std::max<std::size_t>(64, 2 * slots_.size())); }

    std::vector<std::shared_ptr<Node>> slots_;
    std::size_t size_ = 0;
  };
  NodeStack held_;
  NodeStack spare_;
  std::size_t held_cursor_ = 0;
  // Insertion side. Per frame and item type, the fields the insertion loops read, in one compact
  // row; per item type its copies. Built once with the scheme.
  struct TypeDims {
    Length x = 0;
    Length y = 0;
    double weight = 0;
    bool oriented = false;
  };
  std::vector<TypeDims> type_dims_[2];
  std::vector<std::int32_t> type_copies_;
  // Per item type, item_copies_multiplier of it: what a child's key adds to its parent's.
  std::vector<std::uint64_t> copies_multipliers_;
  // Per node of `insertions`, over its front: for each band the next band above it that reaches
  // further right (the front's size where none does), so an item's push-left position is read
  // by a few jumps instead of a walk over every band beside it; and, in staircase mode, the
  // furthest right end of each band and all bands above it (one more entry, below any end).
  std::vector<std::uint32_t> next_further_;
  std::vector<Length> right_above_;
  // The largest right end of the bands of `front` (the node's of `insertions`) from `first` up to
  // the last one starting below `ye`.
  Length push_left(const FrontSegment* front, std::size_t first, Length ye) const;
  // Whether item type j fits the hard resources of the bin (the current one when new_bin is 0).
  bool hard_resources_fit(const Node& node, const Instance& f, BinTypeId bt_id, ItemTypeId j,
                          std::int8_t new_bin) const;

  // Child side: a child is built in two steps, its values first and its lists when kept.
  // The child's front is the parent's bands [0, below), the bands `made_`, and the parent's
  // bands [above, end); `band` indexes the placed item's band in `made_` (-1: none).
  struct FrontSplit {
    std::size_t below = 0;
    std::size_t above = 0;
    std::ptrdiff_t band = -1;
  };
  // `below`, when not kNoFrontHint, is the number of bands below the band's bottom as the
  // insertion or the child's values found it: once checked, it saves the search. With
  // `extents` (a child's values), the bands made beside the parent's carry only their extents
  // (xe, ys, ye); without (a child's lists), whole bands.
  FrontSplit split_front(const Node& parent, bool new_bin, Length bin_y, const FrontSegment& band,
                         std::size_t below, bool extents);
  // The values of the child of `parent`; its `parent` pointer is left for the caller to set.
  void build_child_values(Node& n, const Node& parent, const Insertion& insertion);
  void build_child_lists(Node& n);
  // Inline (in the source): every child takes its guide value by it, with the scheme's guide id
  // (a constant where the caller knows it).
  [[gnu::always_inline]] inline double guide_of(const Node& node, double top_band_ys, std::int16_t guide_id) const;
  // The bands a child's insertion makes: the rest of the band it starts in, its own band, and
  // the rest of the band it ends in (the bands of a front touch, so there are never more).
  std::array<FrontSegment, 3> made_{};
  std::size_t made_size_ = 0;
  const FrontSegment* made_begin() const { return made_.data(); }
  const FrontSegment* made_end() const { return made_.data() + made_size_; }
  std::vector<NodePtr> screened_;
  void release_held(std::size_t count);
  // Lets the front of an expanded node go when nothing but its children and the scheme holds it
  // (see `Node::front_released`). Up to kSpareFronts fronts let go keep their storage for the
  // next children.
  void release_front(const NodePtr& node);
  // The front of `n` let go, whoever holds it: into the spare fronts while they have room.
  void let_front_go(Node& n);
  // Such a node asked for its placements or a child: refused, it has no front to build them on.
  [[noreturn]] [[gnu::noinline]] static void released_front();
  // A scheme's node let go of its parent, and given one: the parent's links follow.
  static void unlink_parent(Node& n) {
    if (n.parent == nullptr) return;
    --const_cast<Node&>(*n.parent).holding.child_links;
    n.parent.reset();
  }
  static void link_parent(Node& n, const NodePtr& parent) {
    // A link left by a child whose lists failed to build goes first, with its count.
    unlink_parent(n);
    n.parent = parent;
    ++const_cast<Node&>(*parent).holding.child_links;
  }
  static constexpr std::size_t kSpareFronts = 64;
  std::vector<std::vector<FrontSegment>> spare_fronts_;
  // What `nodes_memory` reads: the nodes made for the slots (and those taken over), what each
  // holds but its front, and the fronts' storage in the slot nodes and the spare fronts.
  std::uint64_t nodes_made_ = 0;
  std::uint64_t node_bytes_ = 0;
  std::uint64_t front_bytes_ = 0;
  NodePtr screened_parent_;               // the node of the last `screened_children` call
  std::int64_t screened_ids_begin_ = 0;   // and the first id it gave
  // Sums over the front of the node whose children are being built (bands indexed bottom up),
  // so that a child placed in the same bin takes its areas from them and the few bands it
  // changes instead of walking its whole front.
  struct FrontSums {
    const Node* node = nullptr;
    std::int64_t id = -1;
    std::vector<Area> area_below;      // [i]: sum of height × xe over bands [0, i)
    std::vector<Length> xe_below;      // [i]: largest xe over bands [0, i), 0 if none
    std::vector<Length> xe_above;      // [i]: largest xe over bands [i, end), 0 if none
    std::vector<Length> ye_below;      // [i]: largest ye of a band with xe > 0 in [0, i), 0 if none
    std::vector<Length> ye_above;      // [i]: the same over [i, end)
    std::vector<Length> xe_sorted;     // xe of the bands, largest first
    std::vector<Area> area_sorted;     // [c]: sum of height × xe over the first c of them
    std::vector<Length> height_sorted; // [c]: sum of their heights
    std::vector<Length> ys_of;         // the bands' bottoms, then one past any length
    std::vector<Length> ye_of;         // the bands' tops
    bool room_ready = false;
    // Per item type with copies left: the lowest and highest band with room beside it for the
    // type (end / -1, as for the types without copies left).
    std::vector<std::int64_t> first_room;
    std::vector<std::int64_t> last_room;
    // The types with copies left in the node: those with no band with room (ascending), and
    // the others by their lowest band with room ([band] .. [band + 1] of `room_start`, ascending).
    std::vector<ItemTypeId> roomless;
    std::vector<std::size_t> room_start;
    std::vector<ItemTypeId> room_types;
  };
  const FrontSums& front_sums(const Node& node) {
    return sums_.node == &node && sums_.id == node.id ? sums_ : compute_front_sums(node);
  }
  const FrontSums& compute_front_sums(const Node& node);
  void front_room(const Node& node);
  FrontSums sums_;
  // The bands of the node of `sums_` in the order of its sorted lists (largest xe first).
  std::vector<std::size_t> sort_scratch_;
  std::vector<ItemTypeId> room_candidates_;
  // The queue order of guides 8 and 9 reads the group states, so their children come whole.
  bool whole_children_ = false;
  // The number of bands of p's front wholly below height ys (split_front without a hint).
  std::size_t bands_below(const Node& p, Length ys);
  // The queue order: 0 by the nodes' guide values and ids (guides other than 7, 8 and 9), 1 the
  // same after the group score (group_mode 1), 2 by `ordered_before`.
  std::uint8_t queue_order_ = 2;
  bool ordered_before(const NodePtr& a, const NodePtr& b) const;
  // Per item type: whether any other type may take its place (its dominator lists are not all
  // empty); the insertions ask the lists only of those.
  std::vector<std::uint8_t> dominated_;
  // Per band of the same node's front: the bottom of the band `next_further_` leads to, or the
  // largest length where it leads nowhere.
  std::vector<Length> next_further_ys_;
  // Per band of the same node's front, what the loops of `place_insertions` test an item type
  // beside it by: the height it is placed at (the bin's bottom for the first band), the left
  // end of the band below (below any length for the first) and the room right of the band;
  // then one entry whose height is above any item, which ends the loops.
  struct BandPlace {
    Length ys = 0;
    Length below_xs = 0;
    Length room = 0;
  };
  std::vector<BandPlace> band_places_;

  // Child side, per parent of the children being built: whether a group state carries weight
  // (none does: its children of weightless items have no axle overweight), and, outside the
  // staircase mode, the number of its bands reaching past its xs_max and height × (xe - xs_max)
  // over them, which a child keeping that xs_max takes as they are.
  struct ParentValues {
    const Node* node = nullptr;
    std::int64_t id = -1;
    bool weightless = false;
    std::size_t reach = 0;
    Area load = 0;
    // [k]: the same past the right end of band k instead of xs_max.
    std::vector<Area> load_at_xe;
  };
  const ParentValues& parent_values(const Node& node) {
    return parent_values_.node == &node && parent_values_.id == node.id ? parent_values_
                                                                        : compute_parent_values(node);
  }
  const ParentValues& compute_parent_values(const Node& node);
  ParentValues parent_values_;
  // Parts of `build_child_values` that few children take, apart so they do not weigh on it:
  // the resource usage and bin copies of a child in a bin with resources and their penalties;
  // the axle overweights of a child with weight; the first remaining item type that no band of
  // the child's front has room for (-1: none).
  void child_resources(Node& n, const Node& parent, const Instance& f, const BinType& b, BinTypeId bt_id);
  void child_axles(Node& n, const Node& parent, const BinType& b, const ItemType& t, Length w, Length xs,
                   bool new_bin) const;
  ItemTypeId child_stuck(const Node& parent, ItemTypeId placed, const Instance& f, const BinType& b,
                         const FrontSplit& split, bool from_sums);
  // No item type has weight: no group state has any, and no child an axle overweight.
  bool weightless_items_ = false;
  // Out of `better` and `bound`, so that their common cases need no frame.
  [[noreturn]] void unsupported_objective(const char* signature) const;
  // Per band i of the node of `sums_` (with its room): the lowest last band with room among
  // the types with copies left whose first one is i or above (the front's size: none).
  std::vector<std::int64_t> room_last_above_;
  // Whether a child in the parent's bin replacing the parent's bands [below, above) may lack
  // room for a type: one has none in the parent, or all its bands with room are replaced.
  bool may_lack_room(const Node& parent, const FrontSplit& split) {
    if (!sums_.room_ready) front_room(parent);
    return !sums_.roomless.empty() ||
           room_last_above_[split.below] < static_cast<std::int64_t>(split.above);
  }

  // Child side, the children that stay in their parent's bin: what they all share is taken
  // once per parent, and each item type's own terms once per scheme, so that such a child's
  // values are a few sums and the bands its insertion changes.
  struct ChildType {
    Length x = 0;
    Length y = 0;
    Area area = 0;
    double profit = 0;
    Area weighted_area = 0;     // what the child adds to the weighted item area and profit
    double weighted_profit = 0; // (0 when the group mode weighs nothing)
    std::int32_t group_score = 0;
    bool heavy = false;
    double shape_gain[2] = {0, 0};
  };
  std::vector<ChildType> child_types_[2];
  struct SameBin {
    // Whether the children of the parent in its bin take the shared values: the parent has a
    // bin, the areas come from the sums (no staircase) and its bin has no resources.
    bool usable = false;
    bool axles_always = false;  // a group state the children keep carries weight
    bool leaf = false;          // a child holds every item
    // The bin's area when a later bin position exists, else below any area: a child whose
    // item area left is less may be stuck.
    Area stuck_room = 0;
    std::uint8_t leftover = 0;  // 0 none, 1 area, 2 length
    Area leftover_base = 0;     // the bin's area, its length, or 0
    Length leftover_unit = 0;   // what xe_max is taken times outside the area mode: 1 or 0
    const Instance* f = nullptr;
    const BinType* b = nullptr;
    const ChildType* types = nullptr;
    Length bin_y = 0;
    Area bin_area = 0;
    Area a = 0;                 // the area of the bins before the parent's
    Area f_item_area = 0;
    Area area_total = 0;        // height × xe over the parent's bands
    double top = 0;             // bottom of the parent's top band
    Area weighted_area = 0;
    double weighted_profit = 0;
    std::vector<Area> replaced_below;  // [i]: height × (xe - xs_max) over bands [0, i) past xs_max
    std::vector<std::uint32_t> widest_above;  // [i]: a band of the largest xe among [i, end)
    // The parent's number of bands, the child's bins, frame and items.
    std::size_t bands = 0;
    std::int64_t number_of_bins = 0;
    std::int32_t direction = 0;
    std::int32_t number_of_items = 0;
    // A child's current area and its waste before the stuck-type check, from the area under its
    // front and the front's largest xe (a leaf's front counts as flat at that xe).
    std::pair<Area, Area> current_and_waste(Area area, Length xe_max, Area item_area) const {
      const Area current = leaf ? a + xe_max * bin_y : a + area;
      return {current, std::max(current - item_area, a + xe_max * bin_y - f_item_area)};
    }
    // bin area - xe_max × ye_max, bin length - xe_max × 1, or 0 - xe_max × 0.
    double leftover_value(Length xe_max, Length ye_max) const {
      return static_cast<double>(leftover_base - xe_max * (leftover == 1 ? ye_max : leftover_unit));
    }
  };
  SameBin same_bin_;
  void prepare_same_bin(const Node& parent);
  // The split of the parent's front for a child placed at [ys, ye) in its bin, with the count
  // of bands below as a hint (see `split_front`); `band` is left at -1.
  [[gnu::always_inline]] inline FrontSplit same_bin_split(const Node& parent, std::size_t below, Length ys,
                                                          Length ye) const;
  template <int kLate>
  void build_same_bin_values(Node& n, const Node& parent, const Insertion& insertion, std::int16_t guide_id);
  // The waste of a child in the parent's bin raised for a remaining item type with no room
  // beside its front, if there is one; the bands made are made from the placed item's `band`
  // first, or are those of `made_` already (null).
  Area stuck_waste(const Node& parent, ItemTypeId j, const FrontSegment* band, const FrontSplit& split,
                   Area waste);
  // A kept child's values that `build_same_bin_values` left (see `Node::areas_pending`), from
  // the split and the bands `made_` of its lists.
  void build_same_bin_areas(Node& n, const FrontSplit& split);
  // Which values the children in their parent's bin leave until they are kept: the search's
  // screen and queue order do not read them, and drop most children: 0 none, 1 the current
  // area and the waste, 2 also xe_max, ye_max and the leftover value.
  std::uint8_t late_areas_ = 0;

  // Insertion side: the placements of `insertions` written to the list's first entries, and
  // their number: the list keeps its length past them where its loops within a bin wrote them.
  std::size_t place_insertions(const Node& node);
  // Which placements of item type j its dominators leave to it, with `used` the node's item
  // copies: bit 0 any, bit 1 unturned, bit 2 turned.
  std::uint8_t placements_left(const std::int32_t* used, ItemTypeId j) const;
  // Per frame and bin type, built when first asked: the bin's item types in its order, with
  // what the placements of a plain bin read of each in one row, so that a type with copies
  // left costs them a few loads: its copies, its sides, the highest band bottom at which each
  // turn fits under the bin's top (-1 for the turn of an oriented type), its weight and
  // whether another type may take its place.
  struct PlaceRow {
    ItemTypeId j = 0;
    std::int32_t copies = 0;
    Length x = 0;
    Length y = 0;
    Length top0 = 0;
    Length top1 = 0;
    double weight = 0;
    bool dominated = false;
  };
  std::vector<std::vector<PlaceRow>> place_rows_[2];
  std::vector<std::uint8_t> place_rows_ready_[2];
  const std::vector<PlaceRow>& place_rows(int d, BinTypeId bt_id);
  // The placements of `place_insertions` in a bin without unloading rule, defects, staircase,
  // fixed items or resources, written from the list's first entry; their number. Apart from
  // the loops that test those, so that its few values stay in registers.
  std::size_t place_plain(const Node& node, const std::vector<PlaceRow>& rows, Length bx, double bin_weight,
                          double maximum_weight);
};

// The search screens every child by these two: inline, so that they cost it no call.
[[gnu::always_inline]] inline bool BranchingScheme::better(const NodePtr& a, const NodePtr& b) const {
  const std::int32_t all = instance_.number_of_items();
  const bool ca = a->number_of_items == all;
  const bool cb = b->number_of_items == all;
  switch (instance_.objective()) {
    case Objective::Default:
      if (a->profit != b->profit) return a->profit > b->profit;
      return a->waste < b->waste;
    case Objective::BinPacking:
    case Objective::VariableSizedBinPacking:
      if (!ca) return false;
      if (!cb) return true;
      return a->number_of_bins < b->number_of_bins;
    case Objective::BinPackingWithLeftovers:
      if (!ca) return false;
      if (!cb) return true;
      if (a->number_of_bins != b->number_of_bins) return a->number_of_bins < b->number_of_bins;
      return a->leftover_value > b->leftover_value;
    case Objective::OpenDimensionX:
    case Objective::OpenDimensionY:
      if (!ca) return false;
      if (!cb) return true;
      return a->xe_max < b->xe_max;
    case Objective::Knapsack:
    case Objective::Feasibility: return a->profit > b->profit;
    case Objective::SequentialOneDimensionalRectangleSubproblem:
      if (a->profit != b->profit) return a->profit > b->profit;
      return a->middle_axle_overweight + a->rear_axle_overweight <
             b->middle_axle_overweight + b->rear_axle_overweight;
    default: break;
  }
  unsupported_objective(__PRETTY_FUNCTION__);
}

[[gnu::always_inline]] inline bool BranchingScheme::bound(const NodePtr& a, const NodePtr& b) const {
  const bool cb = b->number_of_items == instance_.number_of_items();
  switch (instance_.objective()) {
    case Objective::Default:
    case Objective::SequentialOneDimensionalRectangleSubproblem: return false;
    case Objective::BinPacking:
    case Objective::VariableSizedBinPacking: {
      if (!cb) return false;
      Area r = a->waste + instance_.item_area();
      std::int64_t used = 0;
      for (std::int64_t p = 0; r > 0; ++p) {
        if (p >= number_of_bin_positions()) return true;
        r -= instance_.bin_type(bin_type_ids_[static_cast<std::size_t>(p)]).area();
        ++used;
      }
      return used >= b->number_of_bins;
    }
    case Objective::BinPackingWithLeftovers:
      if (!cb) return false;
      return a->number_of_bins > b->number_of_bins ||
             (a->number_of_bins == b->number_of_bins && b->leftover_value >= a->leftover_value);
    case Objective::OpenDimensionX:
    case Objective::OpenDimensionY: {
      if (!cb) return false;
      Length y0 = instance_.bin_type(0).y;
      Length est = (a->waste + instance_.item_area() - 1) / (y0 + 1);
      return std::max(a->xe_max, est) >= b->xe_max;
    }
    case Objective::Knapsack:
    case Objective::Feasibility: return cb;
    default: break;
  }
  unsupported_objective(__PRETTY_FUNCTION__);
}

}  // namespace treepacker::rectangle
