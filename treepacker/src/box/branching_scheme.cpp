// The box branching scheme: candidates against the front of the open container, children, guide.
#include "treepacker/box/branching_scheme.hpp"

#include <algorithm>
#include <limits>
#include <mutex>
#include <span>

namespace brivane_box_source::box {

// Maps a box or position between the original axes and those of a direction: 1 swaps x and y, 2
// swaps x and z. Each swap undoes itself, so the same call works both ways: (1, 2, 3) in direction
// 2 gives (3, 2, 1), and converting that again gives (1, 2, 3).
Box convert_point_back(const Box& p, Direction direction) {
  switch (direction) {
    case 1: return {p.y, p.x, p.z};
    case 2: return {p.z, p.y, p.x};
    default: return p;
  }
}

// Finds the rotation whose box equals the box of `rotation` with the direction's two axes swapped.
// For direction 1, R2 gives {z, y, x}, swapping x and y gives {y, z, x}, and that is R3, so
// kOne[2] is 3. The tables depend on the triples in Box::rotate and must change with them.
Rotation get_flipped_rotation(Rotation rotation, Direction direction) {
  static constexpr std::int32_t kOne[] = {1, 0, 3, 2, 5, 4};
  static constexpr std::int32_t kTwo[] = {2, 5, 0, 4, 3, 1};
  const auto r = static_cast<std::int32_t>(rotation);
  // A value outside the six rotations is handed back as it came, since it would index past the
  // tables.
  if (r < 0 || r > 5) return rotation;
  switch (direction) {
    case 1: return static_cast<Rotation>(kOne[r]);
    case 2: return static_cast<Rotation>(kTwo[r]);
    default: return rotation;
  }
}

BranchingScheme::Node::~Node() {
  std::shared_ptr<const Node> p = std::move(parent);
  // A count above one means another owner still needs this ancestor and all those above it, so the
  // walk ends there and dropping `p` just lowers the count.
  while (p && p.use_count() == 1) {
    // The last owner of `p`: its parent is detached before `p` goes, so nothing recurses.
    std::shared_ptr<const Node> next = std::move(const_cast<Node&>(*p).parent);
    p = std::move(next);
  }
}

// Most children are dropped by the width right after they are built: their nodes, face lists
// and control blocks go back here, so building the next child allocates nothing. Nodes may be
// released on any thread, hence the lock.
struct BranchingScheme::NodePool {
  std::mutex mutex;
  std::vector<Node*> nodes;
  std::vector<void*> blocks;  // control blocks of one size: the only type `Blocks` allocates
  NodePool() = default;
  NodePool(const NodePool&) = delete;
  NodePool& operator=(const NodePool&) = delete;
  // Pooled nodes had their parent moved out by Recycle, so deleting them starts no walk up a path.
  // The blocks are raw memory whose objects are already destroyed, so they are freed without a
  // destructor call.
  ~NodePool() {
    for (Node* n : nodes) delete n;
    for (void* b : blocks) ::operator delete(b);
  }
};

namespace {

using Pool = BranchingScheme::NodePool;

// Allocator for the control blocks of pooled nodes. shared_ptr rebinds it to its own control block
// type, so T there is not Node. The copy kept in a control block shares ownership of the pool,
// which lets nodes outlive the scheme that built them.
template <class T>
struct Blocks {
  using value_type = T;
  std::shared_ptr<Pool> pool;
  explicit Blocks(std::shared_ptr<Pool> p) : pool(std::move(p)) {}
  template <class U>
  Blocks(const Blocks<U>& other) : pool(other.pool) {}  // NOLINT(google-explicit-constructor): rebinding
  T* allocate(std::size_t n) {
    // Single blocks alone are recycled: the list stores no sizes, so whatever it holds must fit
    // any later request for one object.
    if (n == 1) {
      const std::lock_guard lock(pool->mutex);
      if (!pool->blocks.empty()) {
        void* b = pool->blocks.back();
        pool->blocks.pop_back();
        return static_cast<T*>(b);
      }
    }
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) {
    if (n == 1) {
      const std::lock_guard lock(pool->mutex);
      pool->blocks.push_back(p);
      return;
    }
    ::operator delete(p);
  }
  // Equal allocators may free each other's memory, and that holds exactly when both use the same
  // pool.
  template <class U>
  bool operator==(const Blocks<U>& other) const { return pool == other.pool; }
};

// Returns a node to the pool; a long path of last owners is released without recursion.
struct Recycle {
  // A plain pointer is enough here, because the Blocks copy in the same control block keeps the
  // pool alive until after this deleter has run.
  Pool* pool;
  void operator()(BranchingScheme::Node* n) const {
    // The parent must be taken out before the node enters the list: from then on another thread
    // may pick the node up and overwrite it, and a pooled node would otherwise keep its ancestors
    // alive.
    std::shared_ptr<const BranchingScheme::Node> p = std::move(n->parent);
    {
      // The lock has to end before the walk below. Releasing an ancestor there can run this
      // deleter again, which locks the same non-recursive mutex.
      const std::lock_guard lock(pool->mutex);
      pool->nodes.push_back(n);
    }
    while (p && p.use_count() == 1) {
      std::shared_ptr<const BranchingScheme::Node> next = std::move(const_cast<BranchingScheme::Node&>(*p).parent);
      p = std::move(next);
    }
  }
};

// Builds the instance seen along another axis: containers have their axes swapped, while item
// boxes keep theirs and get mapped rotations instead. Types are added in the same order, so type
// ids and container positions mean the same in every direction. `base` must already be built, so
// that each item type lists at least one rotation.
Instance exchanged(const Instance& base, Direction direction) {
  InstanceBuilder b;
  for (const auto& t : base.bin_types_) {
    const Box e = direction == 1 ? Box{t.box.y, t.box.x, t.box.z} : Box{t.box.z, t.box.y, t.box.x};
    const auto id = b.add_bin_type(e.x, e.y, e.z);
    // The cost has to be copied, as add_bin_type derives it from x * y of the swapped box: a 10 x
    // 20 x 30 container costs 200 by default, but 600 once x and z are swapped.
    b.set_bin_type_cost(id, t.cost);
    b.set_bin_type_copies(id, t.copies);
    b.set_bin_type_maximum_weight(id, t.maximum_weight);
  }
  for (const auto& t : base.item_types_) {
    const auto id = b.add_item_type(t.box.x, t.box.y, t.box.z);
    b.set_item_type_profit(id, t.profit);
    b.set_item_type_copies(id, t.copies);
    for (const Rotation r : t.rotations) b.add_item_type_rotation(id, get_flipped_rotation(r, direction));
    b.set_item_type_weight(id, t.weight);
  }
  return b.build();
}

}  // namespace

BranchingScheme::BranchingScheme(const Instance& instance, Parameters parameters)
    : parameters_(std::move(parameters)), pool_(std::make_shared<NodePool>()) {
  // The index into `instances_` is the direction, so these three lines must stay in the order 0,
  // 1, 2.
  instances_.push_back(instance);
  instances_.push_back(exchanged(instance, 1));
  instances_.push_back(exchanged(instance, 2));
  const Instance& in = instances_[0];
  // Entry p is the volume of the containers before position p, so volumes 100, 100, 250 give 0,
  // 100, 200, 450. The extra last entry covers the case where every position is used.
  bin_prefix_volume_.assign(in.bin_type_ids.size() + 1, 0);
  for (std::size_t p = 0; p < in.bin_type_ids.size(); ++p) {
    const Box& b = in.bin_types_[in.bin_type_ids[p]].box;
    bin_prefix_volume_[p + 1] = bin_prefix_volume_[p] + static_cast<__int128>(b.x) * b.y * b.z;
  }
  // The rotated boxes of one direction lie in one flat list, and type l owns the entries from
  // begin[l] up to but not including begin[l + 1]. Types with 2 and 3 rotations give begin = 0, 2,
  // 5.
  for (std::size_t d = 0; d < 3; ++d) {
    oriented_begin_[d].push_back(0);
    for (const ItemType& t : instances_[d].item_types_) {
      for (const Rotation r : t.rotations) oriented_[d].push_back({r, t.box.rotate(r)});
      oriented_begin_[d].push_back(static_cast<std::int32_t>(oriented_[d].size()));
    }
  }
  const auto& items = in.item_types_;
  // Type j is listed for type i when both have the same box and rotations and j is no less
  // profitable and no heavier. Placing j first then loses nothing, and `available` holds i back
  // until j is used up.
  dominating_item_types_.assign(items.size(), {});
  for (std::size_t i = 0; i < items.size(); ++i) {
    for (std::size_t j = 0; j < items.size(); ++j) {
      if (i == j) continue;
      const ItemType& a = items[i];
      const ItemType& b = items[j];
      if (!(a.box == b.box) || a.rotations != b.rotations) continue;
      if (!(b.profit >= a.profit && b.weight <= a.weight)) continue;
      // Two types equal in profit and weight would block each other for good, so a later type is
      // listed only if it is strictly better. Of two identical types 0 and 1, type 1 waits for
      // type 0 and not the reverse.
      if (j > i && !(b.profit > a.profit || b.weight < a.weight)) continue;
      dominating_item_types_[i].push_back(static_cast<std::int32_t>(j));
    }
  }
}

std::shared_ptr<const BranchingScheme::Node> BranchingScheme::root() {
  auto node = std::make_shared<Node>();
  node->id = node_id_++;
  node->item_copies.assign(instances_[0].item_types_.size(), 0);
  return node;
}

// A type can be placed while it has copies left and no type that dominates it does. With identical
// types 0 and 1 of 2 copies each, type 1 becomes available after both copies of type 0 are placed.
bool BranchingScheme::available(const Node& parent, std::int32_t item_type) const {
  const auto& items = instances_[0].item_types_;
  if (parent.item_copies[item_type] >= items[item_type].copies) return false;
  for (const std::int32_t j : dominating_item_types_[item_type]) {
    if (parent.item_copies[j] < items[j].copies) return false;
  }
  return true;
}

// Adds a candidate unless the filter refuses it. Stopping and refusing are separate answers: a
// candidate for which the filter asks to stop is still added if the filter returns true. `stop_`
// is only raised here, and candidate_insertions clears it.
void BranchingScheme::offer(const Node& parent, const Insertion& ins) {
  if (parameters_.insertion_filter) {
    bool stop = false;
    const bool ok = parameters_.insertion_filter(parent, ins, stop);
    if (stop) stop_ = true;
    if (!ok) return;
  }
  insertions_.push_back(ins);
}

// Candidates are tried in the order (face j, face k, box type, rotation): j's top side gives y,
// k's gives z (-1: the container's wall), and the box goes as far back along x as the faces it
// covers allow. Every refusal is pure, so the tests that depend only on (j, k) or on the box
// type are made once for all the candidates that share them; the filter sees exactly the
// candidates that fit, in that order.
const std::vector<BranchingScheme::Insertion>& BranchingScheme::candidate_insertions(const Node& parent,
                                                                                     bool* stopped) {
  // The returned list is this member buffer, so a caller's reference shows new contents after the
  // next call.
  insertions_.clear();
  stop_ = false;
  const auto types = static_cast<std::int32_t>(instances_[0].item_types_.size());
  available_.resize(static_cast<std::size_t>(types));
  for (std::int32_t l = 0; l < types; ++l) available_[l] = available(parent, l) ? 1 : 0;
  constexpr std::int64_t kNoLimit = std::numeric_limits<std::int64_t>::max();
  if (parent.bin_count > 0) {
    const auto& faces = parent.uncovered_faces;
    const auto n = static_cast<std::int32_t>(faces.size());
    const Direction dir = parent.direction;
    const Instance& in = instances_[dir];
    const BinType& bin = in.bin_types_[in.bin_type_ids[parent.bin_count - 1]];
    const std::vector<Oriented>& oriented = oriented_[dir];
    const std::vector<std::int32_t>& begin = oriented_begin_[dir];
    // Faces by front, the deepest first: the first face a candidate covers gives its x.
    by_front_.resize(faces.size());
    for (std::size_t i = 0; i < faces.size(); ++i) by_front_[i] = static_cast<std::int32_t>(i);
    std::sort(by_front_.begin(), by_front_.end(),
              [&](std::int32_t a, std::int32_t b) { return faces[a].front > faces[b].front; });
    // The rotations of the box types that are available and within the container's weight, in
    // (type, rotation) order: neither test depends on the faces.
    usable_.clear();
    for (std::int32_t l = 0; l < types; ++l) {
      if (available_[l] == 0) continue;
      // Weights are whole grams (exact in a double): compared without tolerance, as the result check does.
      if (in.item_types_[l].weight + parent.bin_weight > bin.maximum_weight) continue;
      for (std::int32_t o = begin[l]; o < begin[l + 1]; ++o) usable_.push_back({l, o});
    }
    for (std::int32_t j = -1; j < n && !stop_; ++j) {
      const std::int64_t y_start = j >= 0 ? faces[j].y_end : 0;
      // The faces that reach past y_start, deepest first; each k keeps those that reach past its z.
      beside_.clear();
      for (const std::int32_t i : by_front_) {
        // The comparison is strict because a face that ends exactly at y_start merely touches the
        // box's edge and cannot lie behind it.
        if (y_start < faces[i].y_end) beside_.push_back(i);
      }
      for (std::int32_t k = -1; k < n && !stop_; ++k) {
        const std::int64_t z_start = k >= 0 ? faces[k].z_end : 0;
        // The box starts at y_start, so a face k that ends at or before it could not touch the box
        // from below in z. The next test is the same for face j with the axes exchanged.
        if (k >= 0 && !(y_start < faces[k].y_end)) continue;
        if (j >= 0 && !(z_start < faces[j].z_end)) continue;
        std::int64_t front_limit = kNoLimit;
        if (j >= 0) front_limit = std::min(front_limit, faces[j].front);
        if (k >= 0) front_limit = std::min(front_limit, faces[k].front);
        // x_start is at least 0 and must be below this limit, so no box type can fit for this
        // pair.
        if (front_limit <= 0) continue;
        near_.clear();
        for (const std::int32_t i : beside_) {
          const auto& f = faces[i];
          if (z_start < f.z_end) near_.push_back({f.y_start, f.z_start, f.front});
        }
        for (const Usable& u : usable_) {
          const Box& b = oriented[u.oriented].box;
          const std::int64_t y_end = y_start + b.y;
          const std::int64_t z_end = z_start + b.z;
          if (y_end > bin.box.y || z_end > bin.box.z) continue;
          // Second half of the contact test: the box must also reach far enough in y to overlap
          // face k. It depends on the box's size, so it cannot be made once per pair like the
          // first half.
          if (k >= 0 && !(faces[k].y_start < y_end)) continue;
          if (j >= 0 && !(faces[j].z_start < z_end)) continue;
          // x_start must stay below both fronts and leave room for the box.
          const std::int64_t limit = std::min(front_limit, bin.box.x - b.x + 1);
          if (limit <= 0) continue;
          std::int64_t x_start = 0;
          // `near_` keeps the deepest-first order of `by_front_`, so the first overlapping face
          // has the largest front and the search can end there. If the overlapped fronts are 50,
          // 30 and 0, the box starts at 50.
          for (const NearFace& f : near_) {
            if (f.y_start < y_end && f.z_start < z_end) {
              x_start = std::max<std::int64_t>(f.front, 0);
              break;
            }
          }
          if (x_start >= limit) continue;
          offer(parent, Insertion{u.type, oriented[u.oriented].rotation, 0, x_start, y_start, z_start, -1});
          if (stop_) break;
        }
      }
    }
  }
  const Direction d = parameters_.new_bin_direction;
  const Instance& in = instances_[d];
  const std::vector<Oriented>& oriented = oriented_[d];
  const std::vector<std::int32_t>& begin = oriented_begin_[d];
  // A further container is tried only if the open one gave no candidate. The list is tested
  // between positions, not inside one, so the first position that takes any box contributes all
  // its candidates and later positions are left alone.
  for (std::int64_t p = parent.bin_count; p < bin_positions() && insertions_.empty() && !stop_; ++p) {
    const BinType& bin = in.bin_types_[in.bin_type_ids[p]];
    for (std::int32_t l = 0; l < types && !stop_; ++l) {
      if (available_[l] == 0) continue;
      if (in.item_types_[l].weight > bin.maximum_weight) continue;
      for (std::int32_t o = begin[l]; o < begin[l + 1]; ++o) {
        const Box& b = oriented[o].box;
        if (b.y > bin.box.y || b.z > bin.box.z || b.x > bin.box.x) continue;
        // `new_bin` holds the direction plus one, since 0 already means the open container;
        // `placed` subtracts it again.
        offer(parent, Insertion{l, oriented[o].rotation, static_cast<std::int8_t>(d + 1), 0, 0, 0, p});
        if (stop_) break;
      }
    }
  }
  if (stopped != nullptr) *stopped = stop_;
  return insertions_;
}

BranchingScheme::Placed BranchingScheme::placed(const Node& parent, const Insertion& ins) const {
  Placed p;
  if (ins.new_bin > 0) {
    // Positions passed over count as used: with 2 containers open and bin_pos 4, the count becomes
    // 5. A negative bin_pos means the very next position.
    p.bin_count = ins.bin_pos >= 0 ? ins.bin_pos + 1 : parent.bin_count + 1;
    p.direction = ins.new_bin - 1;
  } else {
    p.bin_count = parent.bin_count;
    p.direction = parent.direction;
  }
  p.instance = &instances_[p.direction];
  p.bin = p.instance->bin_types_[p.instance->bin_type_ids[p.bin_count - 1]].box;
  p.item = &p.instance->item_types_[ins.item_type_id];
  p.box = p.item->box.rotate(ins.rotation);
  return p;
}

// The faces the box covers split into the parts it leaves uncovered; the box's own front face
// comes last. Whether a face is raised depends on that face alone, so each is raised as it goes.
template <class Emit>
void BranchingScheme::for_each_child_face(const Node& parent, const Insertion& ins, const Placed& pl,
                                          Emit&& emit) const {
  const Instance& in = *pl.instance;
  const Box& bin = pl.bin;
  const Box& b = pl.box;
  const std::int64_t a = ins.y, bb = ins.y + b.y, c = ins.z, d = ins.z + b.z;
  const std::int64_t e = ins.x + b.x;
  // A gap between the box and a wall that is narrower than the smallest item side cannot take any
  // item. With the wall at 100, the box ending at 95 and a smallest side of 10, the gap of 5 is
  // lost.
  const bool y_high = bin.y - bb < in.smallest_y, y_low = a < in.smallest_y;
  const bool z_high = bin.z - d < in.smallest_z, z_low = c < in.smallest_z;
  // Faces inside a lost gap get their effective front raised to the box's front, so the guide
  // counts that space as used. `front` stays as it is, because candidate_insertions places boxes
  // by it. The face is taken by value, which leaves the parent's list untouched.
  auto out = [&](UncoveredFace f) {
    if ((y_high && f.y_start >= bb) || (y_low && f.y_end <= a) || (z_high && f.z_start >= d) ||
        (z_low && f.z_end <= c)) {
      f.effective_front = std::max(f.effective_front, e);
    }
    emit(f);
  };
  // A new container starts as one face covering its whole back wall at x = 0, which the box then
  // splits like any other face.
  const UncoveredFace whole{0, 0, 0, bin.y, 0, bin.z};
  const std::span<const UncoveredFace> split =
      ins.new_bin > 0 ? std::span<const UncoveredFace>(&whole, 1) : std::span<const UncoveredFace>(parent.uncovered_faces);
  for (const auto& f : split) {
    if (!(a < f.y_end && f.y_start < bb && c < f.z_end && f.z_start < d)) {
      out(f);
      continue;
    }
    // The outer y strips keep the face's full z range and the z strips are clipped to the box's y
    // range, so the parts never overlap. A face of 10 x 10 under a box at y 2..6, z 0..4 leaves y
    // 0..2 and y 6..10 at full z, and y 2..6 at z 4..10: 20 + 40 + 24, plus 16 covered, makes 100.
    if (f.y_start < a) out({f.front, f.effective_front, f.y_start, a, f.z_start, f.z_end});
    const std::int64_t ys = std::max(f.y_start, a), ye = std::min(f.y_end, bb);
    if (f.z_start < c) out({f.front, f.effective_front, ys, ye, f.z_start, c});
    if (d < f.z_end) out({f.front, f.effective_front, ys, ye, d, f.z_end});
    if (bb < f.y_end) out({f.front, f.effective_front, bb, f.y_end, f.z_start, f.z_end});
  }
  out({e, e, a, bb, c, d});
}

// Works out what is needed to rank a child without building its node. The formulas must match
// those in build_child, or the width would rank a child differently from the node later made for
// it.
BranchingScheme::ChildValue BranchingScheme::child_value(const Node& parent, const Insertion& ins) {
  const Placed pl = placed(parent, ins);
  const Box& bin = pl.bin;
  const Box& b = pl.box;
  ChildValue v;
  v.bin_count = pl.bin_count;
  v.item_count = parent.item_count + 1;
  v.item_volume = parent.item_volume + b.x * b.y * b.z;
  const std::int64_t x_front = ins.new_bin > 0 ? ins.x : std::max(parent.x_front, ins.x);
  // Counts the earlier containers in full, then the slab of the open one up to x_front. Widening
  // the first factor makes the whole product 128-bit.
  __int128 gv = static_cast<__int128>(x_front) * bin.y * bin.z + bin_prefix_volume_[pl.bin_count - 1];
  for_each_child_face(parent, ins, pl, [&](const UncoveredFace& f) {
    // Adds what sticks out past that slab. With x_front 20, a 4 x 5 face whose effective front is
    // 50 adds 30 * 20 = 600, and a face at or behind 20 adds nothing.
    if (f.effective_front > x_front) {
      gv += static_cast<__int128>(f.effective_front - x_front) * (f.y_end - f.y_start) * (f.z_end - f.z_start);
    }
  });
  v.guide_volume = gv;
  v.id = node_id_++;
  return v;
}

std::shared_ptr<const BranchingScheme::Node> BranchingScheme::child_tmp(const std::shared_ptr<const Node>& parent,
                                                                        const Insertion& ins) {
  return build_child(parent, ins, node_id_++);
}

// Reuses the id drawn by child_value, so the node keeps the place its value had when guides tie.
std::shared_ptr<const BranchingScheme::Node> BranchingScheme::child_tmp(const std::shared_ptr<const Node>& parent,
                                                                        const Insertion& ins, const ChildValue& value) {
  return build_child(parent, ins, value.id);
}

std::shared_ptr<const BranchingScheme::Node> BranchingScheme::build_child(const std::shared_ptr<const Node>& parent_ptr,
                                                                          const Insertion& ins, std::int64_t id) {
  const Node& parent = *parent_ptr;
  Node* raw = nullptr;
  {
    // The lock covers only the pop; once off the list, the node belongs to this call alone.
    const std::lock_guard lock(pool_->mutex);
    if (!pool_->nodes.empty()) {
      raw = pool_->nodes.back();
      pool_->nodes.pop_back();
    }
  }
  if (raw == nullptr) raw = new Node();
  // Every member is set below; the face list keeps its buffer.
  std::shared_ptr<Node> node(raw, Recycle{pool_.get()}, Blocks<Node>(pool_));
  // A recycled node still holds the faces of its former use; clearing drops them but keeps the
  // capacity.
  node->uncovered_faces.clear();
  node->parent = parent_ptr;
  node->item_type_id = ins.item_type_id;
  node->rotation = ins.rotation;
  node->x = ins.x;
  node->y = ins.y;
  node->z = ins.z;
  const Placed pl = placed(parent, ins);
  node->bin_count = pl.bin_count;
  node->direction = pl.direction;
  const Box& bin = pl.bin;
  const Box& b = pl.box;
  auto& faces = node->uncovered_faces;
  // One split face gives up to four parts in place of one, plus the box's own front face: four
  // more than before. Should several faces split, push_back grows the list past this reserve.
  faces.reserve((ins.new_bin > 0 ? 1 : parent.uncovered_faces.size()) + 4);
  for_each_child_face(parent, ins, pl, [&](const UncoveredFace& f) { faces.push_back(f); });
  // A new container starts from weight zero, so only the placed item counts.
  node->bin_weight = pl.item->weight + (ins.new_bin == 0 ? parent.bin_weight : 0.0);
  node->item_copies = parent.item_copies;
  node->item_copies[ins.item_type_id] += 1;
  node->item_count = parent.item_count + 1;
  node->item_volume = parent.item_volume + b.x * b.y * b.z;
  node->x_front = ins.new_bin > 0 ? ins.x : std::max(parent.x_front, ins.x);
  __int128 gv = static_cast<__int128>(node->x_front) * bin.y * bin.z + bin_prefix_volume_[node->bin_count - 1];
  for (const auto& f : faces) {
    if (f.effective_front > node->x_front) {
      gv += static_cast<__int128>(f.effective_front - node->x_front) * (f.y_end - f.y_start) * (f.z_end - f.z_start);
    }
  }
  node->guide_volume = gv;
  node->id = id;
  return node;
}

// Lower is better. Guide 0 is the used volume per packed volume; any other id also divides by the
// mean item volume. For 1200 used, 600 packed and 3 items, the first gives 2 and the second 2 /
// 200 = 0.01. At least one box must be placed, as both forms divide by the packed volume.
double BranchingScheme::guide_of(__int128 guide_volume, std::int64_t item_volume, std::int32_t item_count) const {
  const double gv = static_cast<double>(guide_volume);
  const double iv = static_cast<double>(item_volume);
  if (parameters_.guide_id == 0) return gv / iv;
  return (gv / iv) / (iv / static_cast<double>(item_count));
}

double BranchingScheme::guide(const Node& n) const { return guide_of(n.guide_volume, n.item_volume, n.item_count); }

bool BranchingScheme::better(const Node& a, const Node& b) const {
  const double ga = guide(a), gb = guide(b);
  if (ga != gb) return ga < gb;
  // Equal guides fall back to the id, so the earlier child wins and the order does not depend on
  // how a sort treats ties.
  return a.id < b.id;
}

bool BranchingScheme::better(const ChildValue& a, const ChildValue& b) const {
  const double ga = guide_of(a.guide_volume, a.item_volume, a.item_count);
  const double gb = guide_of(b.guide_volume, b.item_volume, b.item_count);
  if (ga != gb) return ga < gb;
  return a.id < b.id;
}

}  // namespace brivane_box_source::box
