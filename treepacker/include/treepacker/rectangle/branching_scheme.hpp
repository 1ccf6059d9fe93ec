// File: treepacker/rectangle/branching_scheme.hpp
//
// The bottom-left branching scheme: a node is a partial packing built bin after bin; inside the
// current bin items are pushed left at the height of one band of the front (or on top of a
// defect), and a new bin opens only when nothing fits in the current one. Each bin can be filled
// in the instance's frame or transposed. The scheme is also the node order of the search queues.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "treepacker/rectangle/instance.hpp"
#include "treepacker/rectangle/solution.hpp"

namespace treepacker::rectangle {

// FNV-1a over the four bytes of each entry, folded like a hash combine; shared by both schemes.
std::uint64_t hash_item_copies(const std::vector<std::int32_t>& item_copies);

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
  };

  struct FrontSegment {
    ItemTypeId item_type_id = -1;
    Length xs = 0;
    Length xe = 0;
    Length xe_dominance = 0;
    Length ys = 0;
    Length ye = 0;
  };

  struct GroupState {
    std::int32_t number_of_items = 0;
    Length x_min = std::numeric_limits<Length>::max();
    Length x_max = 0;
    double weight = 0;
    double weighted_x = 0;
    double middle_axle_weight = 0;
    double rear_axle_weight = 0;
  };

  struct Node {
    std::int64_t id = -1;
    std::shared_ptr<const Node> parent;
    ItemTypeId item_type_id = -1;
    bool rotate = false;
    Length x = 0;
    Length y = 0;
    std::int32_t direction = 0;
    std::vector<FrontSegment> front;
    std::vector<std::int32_t> item_copies;
    std::int64_t number_of_bins = 0;
    std::int32_t number_of_items = 0;
    Area item_area = 0;
    Area weighted_item_area = 0;
    double weighted_profit = 0;
    double shape_score = 0;
    Area current_area = 0;
    Area waste = 0;
    double leftover_value = 0;
    Area load_area = 0;
    Length xe_max = 0;
    Length ye_max = 0;
    Length xs_max = 0;
    double profit = 0;
    std::int32_t group_score = 0;
    std::vector<GroupState> group_states;
    double middle_axle_overweight = 0;
    double rear_axle_overweight = 0;
    std::vector<std::int32_t> bin_item_copies;
    std::vector<double> resource_usage;
    // guide_value(*this), taken once when the node is built: the queue order compares it many
    // times per node.
    double guide = 0;
  };
  using NodePtr = std::shared_ptr<const Node>;

  BranchingScheme(const Instance& instance, const Parameters& parameters);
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
  // Node order of the queues: a goes before b.
  bool operator()(const NodePtr& a, const NodePtr& b) const;
  bool dominates(const NodePtr& a, const NodePtr& b) const;
  std::string display(const NodePtr& node) const;
  Solution to_solution(const NodePtr& node) const;
  // The guide value of a node (smaller goes first), for the guides that have one.
  double guide_value(const Node& node) const;

  struct NodeHasher {
    std::size_t operator()(const NodePtr& node) const {
      return static_cast<std::size_t>(hash_item_copies(node->item_copies));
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

 private:
  const Instance& frame(std::int32_t direction) const {
    return direction == 0 ? instance_ : transposed_;
  }
  // The child of `parent` by `insertion`, written into a node whose fields are at their defaults
  // (its lists may keep their storage).
  void build_child(Node& n, const NodePtr& parent, const Insertion& insertion);
  // A node for the next child: one handed out before that nobody holds any more, emptied, or a
  // new one. Children are made by the thousand and most are dropped at once by the search.
  std::shared_ptr<Node> recycled_node();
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
  std::int64_t node_id_ = 0;
  // Per frame, item type and turn: the shape term a placement adds to a node's shape score.
  std::vector<double> shape_gain_[2];
  // Nodes handed out by `children`, for reuse: the last call's children, those held elsewhere
  // when the next call came, and those nobody held any more (their lists keep their storage).
  std::vector<std::shared_ptr<Node>> last_children_;
  std::vector<std::shared_ptr<Node>> held_;
  std::vector<std::shared_ptr<Node>> spare_;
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
  // Per node of `insertions`, over its front: for each band the next band above it that reaches
  // further right (the front's size where none does), so an item's push-left position is read
  // by a few jumps instead of a walk over every band beside it; and, in staircase mode, the
  // furthest right end of each band and all bands above it (one more entry, below any end).
  std::vector<std::uint32_t> next_further_;
  std::vector<Length> right_above_;
  // The largest right end of the bands from `first` up to the last one starting below `ye`.
  Length push_left(const Node& node, std::size_t first, Length ye) const;
  // Whether item type j fits the hard resources of the bin (the current one when new_bin is 0).
  bool hard_resources_fit(const Node& node, const Instance& f, BinTypeId bt_id, ItemTypeId j,
                          std::int8_t new_bin) const;
  // The placements in one node's bin, gathered before they go to `insertions_` in one copy.
  std::vector<Insertion> band_buffer_;
};

}  // namespace treepacker::rectangle
