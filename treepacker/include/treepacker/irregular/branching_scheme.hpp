// File: treepacker/irregular/branching_scheme.hpp
//
// The tree over partial polygon layouts: items cut into trapezoids with horizontal bases are
// placed one at a time, each slid along a supporting boundary as far left as the obstacles
// allow, in one of eight frames of the plane. Nodes keep the skyline of the current bin.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "treepacker/irregular/instance.hpp"
#include "treepacker/irregular/node_storage.hpp"
#include "treepacker/irregular/solution.hpp"
#include "treepacker/shape/trapezoidation.hpp"

namespace treepacker::irregular {

class BranchingScheme {
 public:
  // 0 (x, y), 1 (x, -y), 2 (-x, y), 3 (-x, -y), 4 (y, x), 5 (y, -x), 6 (-y, x), 7 (-y, -x);
  // 8 as a parameter: every frame, chosen per bin.
  using Direction = std::int32_t;
  static constexpr Direction any_direction = 8;

  struct Parameters {
    std::int16_t guide_id = 0;
    Direction direction = any_direction;
    double approximation_ratio = 0.01;
  };

  struct UncoveredTrapezoid {
    ItemTypeId item_type_id = -1;
    std::int64_t item_shape_pos = -1;
    std::int64_t item_shape_trapezoid_pos = -1;
    DefectId defect_id = -1;
    shape::GeneralizedTrapezoid trapezoid;

    UncoveredTrapezoid(DefectId defect, const shape::GeneralizedTrapezoid& t) : defect_id(defect), trapezoid(t) {}
    UncoveredTrapezoid(ItemTypeId item, std::int64_t shape_pos, std::int64_t trapezoid_pos,
                       const shape::GeneralizedTrapezoid& t)
        : item_type_id(item), item_shape_pos(shape_pos), item_shape_trapezoid_pos(trapezoid_pos), trapezoid(t) {}
  };

  struct Insertion {
    Direction new_bin_direction = any_direction;
    std::int64_t bin_pos = -1;
    std::int64_t trapezoid_set_id = -1;
    std::int64_t supporting_part_id = -1;
    std::int64_t supporting_part_pos = 0;
    double supporting_part_x = 0;
    double supporting_part_y = 0;
    std::int64_t supported_part_id = -1;
    std::int64_t supported_part_pos = 0;
    double x = 0;
    double y = 0;
    double reach_y_min = 0;
    double reach_y_max = 0;
  };

  // The lists a node owns live in the search's node storage (see node_storage.hpp).
  template <class T>
  using NodeList = std::vector<T, NodeStorageAllocator<T>>;

  struct Node {
    std::int64_t id = -1;
    std::shared_ptr<Node> parent;
    std::int64_t trapezoid_set_id = -1;
    double x = 0;
    double y = 0;
    double reach_y_min = 0;
    double reach_y_max = 0;
    Direction last_bin_direction = 0;
    NodeList<UncoveredTrapezoid> uncovered_trapezoids;
    NodeList<UncoveredTrapezoid> extra_trapezoids;
    NodeList<UncoveredTrapezoid> all_uncovered_trapezoids;
    NodeList<std::int32_t> item_number_of_copies;
    BinPos number_of_bins = 0;
    ItemPos number_of_items = 0;
    double item_area = 0;
    double item_convex_hull_area = 0;
    double leftover_value = 0;
    double current_area = 0;
    double x_min = std::numeric_limits<double>::infinity();
    double x_max = -std::numeric_limits<double>::infinity();
    double y_min = std::numeric_limits<double>::infinity();
    double y_max = -std::numeric_limits<double>::infinity();
    double max_item_x_min = -std::numeric_limits<double>::infinity();
    double profit = 0;
    NodeList<Insertion> children_insertions;
    std::vector<std::int32_t> bin_item_number_of_copies;
    std::vector<double> bin_resource_usage;
    // Set once the node's extra trapezoids and insertions are computed, so that a node expanded
    // again yields the same children instead of duplicating its lists.
    bool expanded = false;
    // Set on a child made by `screened_children` until `keep_screened_child` builds its
    // skyline of supports and its obstacles; the insertion's support, to build them from.
    bool lists_pending = false;
    // Set once `release_insertions` gave the list back; the next reader computes it again, the
    // same list (it is made from the node and its parent's list alone).
    bool insertions_released = false;
    bool new_bin = false;
    std::int64_t supporting_part_id = -1;
    double supporting_part_x = 0;
    double supporting_part_y = 0;
  };
  using NodePtr = std::shared_ptr<Node>;

  struct SupportPart {
    shape::Shape shape;
    std::int64_t trapezoid_set_id = -1;
    std::int64_t item_shape_pos = -1;
    std::int64_t hole_pos = -1;
    BinTypeId bin_type_id = -1;
    DefectId defect_id = -1;
    double x_min = 0, x_max = 0, y_min = 0, y_max = 0;
  };

  struct TrapezoidSet {
    ItemTypeId item_type_id = -1;
    double angle = 0;
    bool mirror = false;
    std::vector<std::vector<shape::GeneralizedTrapezoid>> shapes;
    std::vector<std::vector<shape::GeneralizedTrapezoid>> shapes_inflated;
    std::vector<std::int64_t> supporting_part_ids;
    std::vector<std::int64_t> supported_part_ids;
    double x_min = 0, x_max = 0, y_min = 0, y_max = 0;
    // The box of the item's outlines at this rotation, in instance units and frame.
    shape::BoundingBox instance_bounds;
  };

  struct SchemeBinType {
    std::vector<UncoveredTrapezoid> uncovered_trapezoids;
    std::vector<std::int64_t> supporting_part_ids;
    std::vector<TrapezoidSet> trapezoid_sets;
    std::vector<SupportPart> supporting_parts;
    std::vector<SupportPart> supported_parts;
    double x_min = 0, x_max = 0, y_min = 0, y_max = 0;
  };

  struct SchemeApproximatedShape {
    shape::ShapeWithHoles shape;
    shape::ShapeWithHoles shape_inflated;
  };
  struct ApproximatedBinType {
    std::vector<SchemeApproximatedShape> borders;
    std::vector<SchemeApproximatedShape> defects;
  };

  BranchingScheme(const Instance& instance, const Parameters& parameters);

  [[nodiscard]] const Instance& instance() const { return *instance_; }
  [[nodiscard]] const Parameters& parameters() const { return parameters_; }
  [[nodiscard]] const std::vector<BinTypeId>& bin_type_ids() const { return bin_type_ids_; }
  [[nodiscard]] const std::vector<double>& previous_bins_area() const { return previous_bins_area_; }
  [[nodiscard]] const SchemeBinType& bin_type(Direction direction, BinTypeId id) const {
    return bin_types_[static_cast<std::size_t>(direction)][static_cast<std::size_t>(id)];
  }
  [[nodiscard]] bool direction_prepared(Direction direction) const {
    return !bin_types_[static_cast<std::size_t>(direction)].empty();
  }
  [[nodiscard]] const std::vector<std::vector<std::vector<ItemTypeRotation>>>& item_type_rotations() const {
    return item_type_rotations_;
  }
  [[nodiscard]] const std::vector<double>& item_types_convex_hull_area() const { return item_types_convex_hull_area_; }
  [[nodiscard]] const std::vector<std::vector<SchemeApproximatedShape>>& approximated_item_shapes() const {
    return approximated_item_shapes_;
  }

  NodePtr root();
  std::vector<NodePtr> children(const NodePtr& node);
  NodePtr child(const NodePtr& parent, const Insertion& insertion);
  // Children with every value a search screens a child by (counters, bins, areas, bounds,
  // leftover value, profit, id) but the skylines and the obstacles still to build: a beam
  // search drops most children on those values, and
  // completes the others with `keep_screened_child` before it keeps, compares or expands them.
  // The ids and every value are those `children` gives.
  std::vector<NodePtr> screened_children(const NodePtr& node);
  void keep_screened_child(const NodePtr& child);
  // What a search may give back once no later step of it reads it: an expanded node's insertion
  // list (its children are made from it, and each child's own list from it), and a node's
  // skylines and obstacles (its children are made and completed from them). Either is made again,
  // the same, when it is read again (a node expanded again, a prefix searched again): the skylines
  // from the parent's, the insertions from the parent's insertions, up the layout as far as needed.
  // A root keeps its skylines.
  void release_insertions(Node& node);
  void release_lists(Node& node);
  [[nodiscard]] Solution to_solution(const NodePtr& node) const;

  [[nodiscard]] bool leaf(const NodePtr& node) const { return node->number_of_items == instance_->number_of_items(); }
  [[nodiscard]] bool better(const NodePtr& a, const NodePtr& b) const;
  [[nodiscard]] bool bound(const NodePtr& a, const NodePtr& b) const;

  static void check_skyline(std::span<const UncoveredTrapezoid> skyline);
  static shape::Point convert_point(const shape::Point& p, Direction direction);
  static shape::Point convert_point_back(const shape::Point& p, Direction direction);
  static shape::Shape convert_shape(const shape::Shape& s, Direction direction);
  static shape::Shape convert_item_shape(const shape::Shape& s, double angle, bool mirror, Direction direction);
  // The right envelope of a height-ordered skyline and one labelled trapezoid.
  static std::vector<UncoveredTrapezoid> merge(std::span<const UncoveredTrapezoid> skyline,
                                               const shape::GeneralizedTrapezoid& z, ItemTypeId t, std::int64_t i,
                                               std::int64_t j);
  // The same into `out` (cleared first), so that callers can recycle its storage.
  static void merge_into(std::span<const UncoveredTrapezoid> skyline, const shape::GeneralizedTrapezoid& z,
                         ItemTypeId t, std::int64_t i, std::int64_t j, NodeList<UncoveredTrapezoid>& out);
  // The same applied to `list` itself: only the pieces where z meets the skyline are
  // rebuilt (through `pieces`, a buffer the caller recycles) and spliced in.
  static void merge_in_place(NodeList<UncoveredTrapezoid>& list, const shape::GeneralizedTrapezoid& z,
                             ItemTypeId t, std::int64_t i, std::int64_t j, NodeList<UncoveredTrapezoid>& pieces);
  // The new-bin direction for a bin type when the parameter asks for every direction.
  [[nodiscard]] Direction new_bin_direction(BinTypeId bin_type_id) const;

 private:
  void insertions(const NodePtr& node);
  // The insertion lists of the node's released ancestors made again, the oldest first.
  void restore_parent_insertions(const NodePtr& node);
  void build_node_lists(Node& node);
  NodePtr screened_child(const NodePtr& parent, const Insertion& insertion);
  void build_lists(Node& node);
  // The skyline of everything placed of a child of p: p's (or, in a new bin, its wall) with the
  // item's inflated trapezoids at (x, y) merged in.
  void merge_placed(const Node& p, bool current, const SchemeBinType& b, double spacing, const TrapezoidSet& set,
                    double x, double y, NodeList<UncoveredTrapezoid>& out);
  void update_extra_trapezoids(Node& node);
  void try_insertion(const NodePtr& node, std::int64_t trapezoid_set_id, std::int64_t supporting_part_id, double ox,
                     double oy, std::int64_t supported_part_id, Direction direction, std::int64_t bin_pos);
  void update_insertion(const NodePtr& node, const Insertion& insertion);
  // The supporting chain `s` is read translated by `s_offset` (no copy is made of it).
  bool obstacle_phase(const NodePtr& node, const SchemeBinType& bin, const TrapezoidSet& set,
                      std::span<const UncoveredTrapezoid> obstacles, bool current_bin, const shape::Shape& s,
                      const shape::Point& s_offset, const shape::Shape& q, Insertion& insertion,
                      double s_spacing) const;
  static bool slide(Insertion& insertion, const shape::Shape& s, const shape::Point& s_offset, const shape::Shape& q,
                    const shape::GeneralizedTrapezoid& fixed, shape::GeneralizedTrapezoid& z);
  const SchemeBinType& current_bin(const Node& node) const;

  const Instance* instance_;
  Parameters parameters_;
  std::vector<BinTypeId> bin_type_ids_;
  std::vector<double> previous_bins_area_;
  std::vector<std::vector<SchemeApproximatedShape>> approximated_item_shapes_;
  std::vector<ApproximatedBinType> approximated_bin_types_;
  std::vector<double> item_types_convex_hull_area_;
  std::vector<std::vector<std::vector<ItemTypeRotation>>> item_type_rotations_;
  std::array<std::vector<SchemeBinType>, 8> bin_types_;

  std::int64_t node_id_ = 0;
  // Working lists of a node's expansion, in node storage too: a scheme often lives on a
  // short-lived thread of one subproblem.
  NodeList<shape::GeneralizedTrapezoid> covered_trapezoids_;
  NodeList<UncoveredTrapezoid> merge_scratch_;
  NodeList<UncoveredTrapezoid> extra_scratch_;
  NodeList<UncoveredTrapezoid> all_uncovered_scratch_;
  // The insertions of the node being expanded, copied to the node at the end.
  NodeList<Insertion> insertions_scratch_;
  shape::Shape support_scratch_;
  std::vector<std::int64_t> available_scratch_;
};

std::ostream& operator<<(std::ostream& os, const BranchingScheme::UncoveredTrapezoid& t);

}  // namespace treepacker::irregular
