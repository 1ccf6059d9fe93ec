// File: treepacker/box/branching_scheme.hpp
//
// The search tree of the box tree search. A node is a partial packing; a child places one more
// box, in the container that is open or, when nothing fits there any more, in a new one. Inside
// a container boxes are pushed against a front that advances along the search's x axis; each
// container is opened in a direction that keeps the container's axes (0) or exchanges x with
// y (1) or with z (2). Placements leave the scheme in the container's own axes.
//
//   BranchingScheme scheme(instance, {.guide_id = 0, .new_bin_direction = 2});
//   auto root = scheme.root();
//   for (const auto& ins : scheme.candidate_insertions(*root)) { auto child = scheme.child_tmp(root, ins); }
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "treepacker/box/instance.hpp"

namespace brivane_box_source::box {

using Direction = std::int32_t;  // 0, 1 or 2

// The point (x, y, z) of the search axes of `direction` in the container's own axes.
[[nodiscard]] Box convert_point_back(const Box& point, Direction direction);
// A rotation between container axes and the search axes of `direction` (its own inverse).
[[nodiscard]] Rotation get_flipped_rotation(Rotation rotation, Direction direction);

class BranchingScheme {
 public:
  struct UncoveredFace {
    std::int64_t front = 0;
    std::int64_t effective_front = 0;  // raised over gaps too narrow for any box; the guide's only
    std::int64_t y_start = 0, y_end = 0;
    std::int64_t z_start = 0, z_end = 0;
  };

  struct Node {
    std::int64_t id = 0;
    std::shared_ptr<const Node> parent;
    std::int32_t item_type_id = -1;
    Rotation rotation = Rotation::R0;
    std::int64_t x = -1, y = -1, z = -1;
    Direction direction = 0;
    std::vector<UncoveredFace> uncovered_faces;
    double bin_weight = 0;
    std::vector<std::int32_t> item_copies;
    std::int64_t bin_count = 0;
    std::int32_t item_count = 0;
    std::int64_t item_volume = 0;
    std::int64_t x_front = 0;
    // Prefix volumes of many containers exceed 64 bits: the guide's volume is kept in 128.
    __int128 guide_volume = 0;

    Node() = default;
    Node(const Node&) = default;
    Node& operator=(const Node&) = default;
    // Releases a long path without one stack frame per ancestor.
    ~Node();
  };

  struct Insertion {
    std::int32_t item_type_id = -1;
    Rotation rotation = Rotation::R0;
    std::int8_t new_bin = 0;  // 0: current container; 1, 2, 3: a new one in direction 0, 1, 2
    std::int64_t x = 0, y = 0, z = 0;
    std::int64_t bin_pos = -1;
  };

  // Returns whether a candidate that fits may become a child; absent accepts all. `stop` is set
  // by a filter that wants the enumeration of this node to end at once.
  using InsertionFilter = std::function<bool(const Node& parent, const Insertion& insertion, bool& stop)>;

  struct Parameters {
    std::int16_t guide_id = 0;
    std::int32_t new_bin_direction = 0;
    InsertionFilter insertion_filter;
  };

  // Released children and their buffers, handed out again by `child_tmp`.
  struct NodePool;

  BranchingScheme(const Instance& instance, Parameters parameters);

  [[nodiscard]] std::shared_ptr<const Node> root();
  // The accepted candidates of `parent`, valid until the next call. `stopped` tells that the
  // filter ended the enumeration early.
  const std::vector<Insertion>& candidate_insertions(const Node& parent, bool* stopped = nullptr);
  [[nodiscard]] std::shared_ptr<const Node> child_tmp(const std::shared_ptr<const Node>& parent,
                                                      const Insertion& insertion);

  // What ranks a child, known before the child is built: its guide's inputs, its container and
  // its id. Most children are dropped by the width, so a search ranks these and builds only the
  // children it keeps.
  struct ChildValue {
    __int128 guide_volume = 0;
    std::int64_t item_volume = 0;
    std::int32_t item_count = 0;
    std::int64_t bin_count = 0;
    std::int64_t id = 0;
  };
  // The values of the child `child_tmp` would build now for `insertion`; the child's id is taken
  // here, as `child_tmp` takes it, so building later with `value` gives that same child.
  [[nodiscard]] ChildValue child_value(const Node& parent, const Insertion& insertion);
  [[nodiscard]] std::shared_ptr<const Node> child_tmp(const std::shared_ptr<const Node>& parent,
                                                      const Insertion& insertion, const ChildValue& value);

  // Whether `a` comes before `b`: smaller guide value, then smaller id.
  [[nodiscard]] bool better(const Node& a, const Node& b) const;
  [[nodiscard]] bool better(const ChildValue& a, const ChildValue& b) const;
  [[nodiscard]] double guide(const Node& node) const;

  [[nodiscard]] const Instance& instance(Direction direction) const { return instances_[direction]; }
  [[nodiscard]] std::int64_t bin_positions() const { return static_cast<std::int64_t>(instances_[0].bin_type_ids.size()); }

 private:
  // One allowed rotation of a box type with its extents along the search axes.
  struct Oriented {
    Rotation rotation = Rotation::R0;
    Box box;
  };
  // A face that may touch a candidate of one (j, k) pair: the sides the pair does not fix yet.
  struct NearFace {
    std::int64_t y_start = 0, z_start = 0, front = 0;
  };

  bool available(const Node& parent, std::int32_t item_type) const;
  [[nodiscard]] double guide_of(__int128 guide_volume, std::int64_t item_volume, std::int32_t item_count) const;
  // Where a child's box goes: its container's direction and position, the container and the
  // box's extents along the search axes.
  struct Placed {
    Direction direction = 0;
    std::int64_t bin_count = 0;
    const Instance* instance = nullptr;
    Box bin;
    const ItemType* item = nullptr;
    Box box;
  };
  [[nodiscard]] Placed placed(const Node& parent, const Insertion& insertion) const;
  // Calls `emit` with every uncovered face of the child of `parent` for `insertion`, in order,
  // each already raised over the gaps the new box leaves too narrow.
  template <class Emit>
  void for_each_child_face(const Node& parent, const Insertion& insertion, const Placed& placed, Emit&& emit) const;
  [[nodiscard]] std::shared_ptr<const Node> build_child(const std::shared_ptr<const Node>& parent,
                                                        const Insertion& insertion, std::int64_t id);
  // Hands a candidate that fits to the filter and keeps it when accepted.
  void offer(const Node& parent, const Insertion& insertion);

  std::vector<Instance> instances_;
  Parameters parameters_;
  std::vector<__int128> bin_prefix_volume_;
  std::vector<std::vector<std::int32_t>> dominating_item_types_;
  // Per direction, the rotations of every box type in a row: type l owns [begin[l], begin[l + 1]).
  std::vector<Oriented> oriented_[3];
  std::vector<std::int32_t> oriented_begin_[3];
  std::int64_t node_id_ = 0;
  std::shared_ptr<NodePool> pool_;
  std::vector<Insertion> insertions_;
  // Buffers of one enumeration, kept between calls.
  std::vector<char> available_;
  // A rotation of a box type the open container may take: the type and its place in `oriented_`.
  struct Usable {
    std::int32_t type = 0;
    std::int32_t oriented = 0;
  };
  std::vector<NearFace> near_;
  std::vector<std::int32_t> by_front_;
  std::vector<std::int32_t> beside_;
  std::vector<Usable> usable_;
  bool stop_ = false;
};

}  // namespace brivane_box_source::box
