// The flat entry points of the native box tree search over the box branching scheme.
#include "packing_box_native/entry_points.h"

#include <algorithm>
#include <bit>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/saturating.hpp"
#include "treepacker/box/branching_scheme.hpp"

namespace {

using brivane_box_source::box::BranchingScheme;
using brivane_box_source::box::Box;
using brivane_box_source::box::convert_point_back;
using brivane_box_source::box::get_flipped_rotation;
using brivane_box_source::box::Instance;
using brivane_box_source::box::InstanceBuilder;
using brivane_box_source::box::Rotation;
using Node = BranchingScheme::Node;

// Each thread has its own message, so a failure has to be read on the thread that made the failing
// call. Only a failure writes it; a call that succeeds leaves the older text in place.
thread_local std::string last_error;

// Must run inside a catch handler: the bare `throw` raises the current exception again to sort it
// by type, and with none active it would end the process. The entry points that can throw catch
// everything and come here, so no exception crosses the C boundary.
void capture() {
  try {
    throw;
  } catch (const std::exception& e) {
    last_error = e.what();
  } catch (...) {
    last_error = "Native box geometry exception";
  }
}

// Shared by every node and list grown from one root, and destroyed with the last of them. The
// counters, `scratch` and the batch vectors change during expansion without a lock, so expansions
// on one context must not overlap.
struct Context {
  Instance instance;
  // Declared after `instance`, from which it is built, so it is destroyed first.
  std::unique_ptr<BranchingScheme> scheme;
  // Candidates the check answered with 0; a verdict that stops the search is not counted here.
  std::uint64_t rejected = 0;
  std::uint64_t examined = 0;         // face tests, see box_native_examined_count
  std::uint64_t rotation_count = 0;  // allowed rotations summed over the box types
  NativeBoxInsertionCheck check = nullptr;
  void* user_data = nullptr;
  std::vector<NativeBoxPlacement> scratch;  // the callback's records, reused
  // The candidates of one parent share its ancestors in the container: `scratch` starts with
  // them while the parent (node ids are never reused) and the container stay the same.
  std::int64_t ancestors_of = -1;
  std::int64_t ancestors_bin = -1;
  // Length of the ancestor prefix in `scratch`; whatever lies beyond it belongs to an earlier
  // candidate.
  std::size_t ancestor_count = 0;
  // A child ranked but not built yet: its parent's place in the batch, its candidate, its values.
  struct Pending {
    // An index into the caller's node array, so that the shared pointer `child_tmp` takes as
    // parent can be found again after sorting.
    std::uint64_t parent = 0;
    BranchingScheme::Insertion insertion;
    BranchingScheme::ChildValue value;
  };
  std::vector<Pending> kept, complete;  // of the batch being expanded, reused
};

// The containers a child in container `bin_count` uses, counting its parent's path back to the root.
std::int64_t containers_used(std::int64_t bin_count, const Node& parent) {
  std::int64_t used = 1;
  std::int64_t last = bin_count;
  for (const Node* n = &parent; n->parent != nullptr; n = n->parent.get()) {
    if (n->bin_count != last) {
      ++used;
      last = n->bin_count;
    }
  }
  return used;
}

// Nodes keep coordinates and rotation in the frame of their packing direction; both are turned
// back here, so the caller sees a single frame whatever the direction.
NativeBoxPlacement record_of(const Node& n, std::int64_t bin) {
  const Box p = convert_point_back(Box{n.x, n.y, n.z}, n.direction);
  return NativeBoxPlacement{p.x, p.y, p.z, static_cast<std::int32_t>(bin), n.item_type_id,
                            static_cast<std::int32_t>(get_flipped_rotation(n.rotation, n.direction)), 0};
}

// The scheme's insertion filter: true keeps the candidate. It hands the caller's check either the
// candidate alone or the parent's boxes in the same container, latest first, with the candidate as
// the last record.
bool filter(Context& ctx, const Node& parent, const BranchingScheme::Insertion& ins, bool& stop) {
  // `new_bin` is 0 when the box joins the parent's container, otherwise the new container's
  // direction plus one: 3 opens one with direction 2. `bin` counts from 0 while `bin_count` counts
  // from 1, hence the subtraction on the next line.
  const auto direction = ins.new_bin > 0 ? ins.new_bin - 1 : parent.direction;
  const std::int64_t bin = ins.new_bin > 0 ? ins.bin_pos : parent.bin_count - 1;
  const Box corner = convert_point_back(Box{ins.x, ins.y, ins.z}, direction);
  const NativeBoxPlacement candidate{corner.x, corner.y, corner.z, static_cast<std::int32_t>(bin), ins.item_type_id,
                                     static_cast<std::int32_t>(get_flipped_rotation(ins.rotation, direction)), 0};
  auto& records = ctx.scratch;
  std::uint8_t verdict = 0;
  if (corner.z > 0 && ins.new_bin == 0) {
    if (ctx.ancestors_of != parent.id || ctx.ancestors_bin != bin) {
      records.clear();
      // Stops at the first ancestor in another container, or at the root, which carries no box.
      for (const Node* a = &parent; a->parent != nullptr && a->bin_count - 1 == bin; a = a->parent.get()) {
        records.push_back(record_of(*a, bin));
      }
      ctx.ancestors_of = parent.id;
      ctx.ancestors_bin = bin;
      ctx.ancestor_count = records.size();
    }
    // Cuts off the previous candidate before adding this one: with 3 ancestors the vector goes
    // back to 3 records and the check receives 4.
    records.resize(ctx.ancestor_count);
    records.push_back(candidate);
    verdict = ctx.check(ctx.user_data, records.data(), records.size());
  } else {
    // A box on the floor or in a new container is checked alone; the ancestors kept for the
    // raised candidates of the same parent stay.
    verdict = ctx.check(ctx.user_data, &candidate, 1);
  }
  // `stop` tells the enumeration to end, and the expansion loop then skips the remaining parents
  // as well.
  if (verdict == kNativeBoxRefuseAndStop) {
    stop = true;
    return false;
  }
  if (verdict == 0) {
    ++ctx.rejected;
    return false;
  }
  return true;
}

}  // namespace

// A handle the caller owns. It keeps the context alive by itself, and through the parent links its
// whole path, so parents and lists may be released in any order.
struct NativeBoxNode {
  std::shared_ptr<Context> context;
  std::shared_ptr<const Node> node;
};

// A slot becomes null once its node is taken; the vector never shrinks, so slot numbers stay
// stable.
struct NativeBoxNodeList {
  std::shared_ptr<Context> context;
  std::vector<std::shared_ptr<const Node>> slots;
};

extern "C" {

// Returns the root node, or null with the message stored. `user_data` is kept as given and passed
// to every check, so it must stay valid for as long as nodes of this context are expanded.
NativeBoxNode* box_native_create_context(const NativeBoxItem* items, std::uint64_t item_count, const NativeBoxBin* bins,
                                         std::uint64_t bin_count, std::int32_t mode, NativeBoxInsertionCheck check,
                                         void* user_data) {
  try {
    // A null array is accepted when its count is 0.
    if ((items == nullptr && item_count != 0) || (bins == nullptr && bin_count != 0)) {
      throw std::invalid_argument("box_native_create_context: null record array");
    }
    if (check == nullptr) throw std::invalid_argument("box_native_create_context: null insertion check");
    if (mode < 0 || mode > 5) {
      throw std::invalid_argument("box_native_create_context: mode must be 0..5; mode: " + std::to_string(mode) + ".");
    }
    InstanceBuilder b;
    for (std::uint64_t i = 0; i < bin_count; ++i) {
      const auto id = b.add_bin_type(bins[i].x, bins[i].y, bins[i].z);
      b.set_bin_type_copies(id, bins[i].copies);
      b.set_bin_type_cost(id, static_cast<double>(bins[i].cost));
      b.set_bin_type_maximum_weight(id, static_cast<double>(bins[i].max_weight));
    }
    for (std::uint64_t i = 0; i < item_count; ++i) {
      const auto id = b.add_item_type(items[i].x, items[i].y, items[i].z);
      b.set_item_type_copies(id, items[i].copies);
      b.set_item_type_weight(id, static_cast<double>(items[i].weight));
      // Bit r of the mask allows rotation r: a mask of 5 adds rotations 0 and 2. Higher bits are
      // ignored, here and in the count below.
      for (std::int32_t r = 0; r < 6; ++r) {
        if ((items[i].rotations >> r) & 1U) b.add_item_type_rotation(id, static_cast<Rotation>(r));
      }
    }
    auto ctx = std::make_shared<Context>();
    for (std::uint64_t i = 0; i < item_count; ++i) ctx->rotation_count += static_cast<std::uint64_t>(std::popcount(items[i].rotations & 0x3FU));
    ctx->instance = b.build();
    ctx->check = check;
    ctx->user_data = user_data;
    BranchingScheme::Parameters params;
    // `mode` packs two choices: its parity is the guide, its half selects the direction. Modes 0
    // and 1 give direction 2, modes 2 and 3 give 0, modes 4 and 5 give 1; so mode 5 means guide 1,
    // direction 1.
    params.guide_id = static_cast<std::int16_t>(mode % 2);
    params.new_bin_direction = mode / 2 == 0 ? 2 : (mode / 2 == 1 ? 0 : 1);
    // The scheme belongs to the context, so a shared pointer captured in its filter would form a
    // cycle and the context would never be freed.
    Context* raw = ctx.get();
    params.insertion_filter = [raw](const Node& parent, const BranchingScheme::Insertion& ins, bool& stop) {
      return filter(*raw, parent, ins, stop);
    };
    ctx->scheme = std::make_unique<BranchingScheme>(ctx->instance, std::move(params));
    auto root = ctx->scheme->root();
    return new NativeBoxNode{std::move(ctx), std::move(root)};
  } catch (...) {
    capture();
    return nullptr;
  }
}

// Expands a batch of nodes of one context and returns a list of children: at most `width`
// unfinished ones, followed by all complete ones. The input nodes remain the caller's. `generated`
// is added to, never reset, so the caller sets its starting value.
NativeBoxNodeList* box_native_expand_nodes(NativeBoxNode* const* nodes, std::uint64_t count, std::uint64_t width,
                                           std::int32_t max_bins, std::uint64_t* generated) {
  try {
    if (nodes == nullptr || count == 0) throw std::invalid_argument("box_native_expand_nodes: empty batch");
    if (generated == nullptr) throw std::invalid_argument("box_native_expand_nodes: null generated counter");
    for (std::uint64_t i = 0; i < count; ++i) {
      if (nodes[i] == nullptr || !nodes[i]->node) throw std::invalid_argument("box_native_expand_nodes: null node");
    }
    const std::shared_ptr<Context> ctx = nodes[0]->context;
    BranchingScheme& scheme = *ctx->scheme;
    const std::int64_t total = ctx->instance.total_item_copies;
    // Children are ranked on their values and only those the width keeps are built: the ranking,
    // the ids and the counts are those of building every child.
    auto& kept = ctx->kept;
    auto& complete = ctx->complete;
    kept.clear();
    complete.clear();
    for (std::uint64_t i = 0; i < count; ++i) {
      if (nodes[i]->context != ctx) throw std::runtime_error("Mixed native contexts");
      const Node& parent = *nodes[i]->node;
      bool stopped = false;
      // The work is computed, not measured: (uncovered faces + 1) cubed times the rotations. 4
      // faces and 6 rotations add 5 * 5 * 5 * 6 = 750. The arithmetic saturates, so the total
      // cannot wrap round to a small number.
      const std::uint64_t faces = parent.uncovered_faces.size() + 1;
      ctx->examined = platform::sat_add(
          ctx->examined, platform::sat_mul(platform::sat_mul(faces, faces), platform::sat_mul(faces, ctx->rotation_count)));
      // The candidates stay valid: nothing below calls the scheme's enumeration again.
      const std::vector<BranchingScheme::Insertion>& insertions = scheme.candidate_insertions(parent, &stopped);
      for (const auto& ins : insertions) {
        const BranchingScheme::ChildValue value = scheme.child_value(parent, ins);
        // Counted before the container limit, so children dropped on the next line are included.
        ++*generated;
        // The path is walked only if the position exceeds the limit. With `max_bins` 2, a child at
        // position 4 whose ancestors are all in container 1 uses two containers and is kept.
        if (value.bin_count > max_bins && containers_used(value.bin_count, parent) > max_bins) continue;
        (value.item_count == total ? complete : kept).push_back({i, ins, value});
      }
      // Cutting after each parent keeps the vector within `width` plus one parent's children.
      // Children are ranked only when a cut happens; otherwise they stay in generation order. A
      // width of 0 leaves only complete children.
      if (kept.size() > width) {
        std::partial_sort(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(width), kept.end(),
                          [&](const auto& a, const auto& b) { return scheme.better(a.value, b.value); });
        kept.resize(width);
      }
      // Comes after the cut, so children found before the stop are still returned within the
      // width.
      if (stopped) break;
    }
    auto list = std::make_unique<NativeBoxNodeList>(NativeBoxNodeList{ctx, {}});
    list->slots.reserve(kept.size() + complete.size());
    for (const auto* group : {&kept, &complete}) {
      for (const auto& p : *group) list->slots.push_back(scheme.child_tmp(nodes[p.parent]->node, p.insertion, p.value));
    }
    return list.release();
  } catch (...) {
    capture();
    return nullptr;
  }
}

// Taken slots still count.
std::uint64_t box_native_node_list_size(const NativeBoxNodeList* list) {
  return list == nullptr ? 0 : list->slots.size();
}

// Moves the node out of its slot, so a second take of that slot fails, as does a slot out of
// range. The new handle outlives the list.
NativeBoxNode* box_native_node_list_take(NativeBoxNodeList* list, std::uint64_t slot) {
  try {
    if (list == nullptr) throw std::invalid_argument("box_native_node_list_take: null list");
    auto& node = list->slots.at(slot);
    if (!node) throw std::invalid_argument("box_native_node_list_take: slot already taken");
    return new NativeBoxNode{list->context, std::move(node)};
  } catch (...) {
    capture();
    return nullptr;
  }
}

// Drops the children not taken; handles already taken are unaffected. Null is accepted.
void box_native_free_node_list(NativeBoxNodeList* list) { delete list; }

// The number of boxes placed, which is also the capacity `box_native_export_nodes` requires.
std::int64_t box_native_node_depth(const NativeBoxNode* node) {
  return node == nullptr || !node->node ? 0 : node->node->item_count;
}

// Returns 0, or -1 with the message stored. The checks precede the first write, so a refused call
// leaves the buffer untouched.
std::int32_t box_native_export_nodes(const NativeBoxNode* node, NativeBoxPlacement* buffer, std::uint64_t capacity) {
  try {
    if (node == nullptr || !node->node) throw std::invalid_argument("box_native_export_nodes: null node");
    const auto depth = static_cast<std::uint64_t>(node->node->item_count);
    if (capacity < depth) throw std::length_error("Small native export buffer");
    if (buffer == nullptr && depth != 0) throw std::invalid_argument("box_native_export_nodes: null buffer");
    // The path runs from the last box to the first, and `item_count - 1` restores placing order:
    // three boxes are written to slots 2, 1, 0.
    for (const Node* n = node->node.get(); n->parent != nullptr; n = n->parent.get()) {
      buffer[n->item_count - 1] = record_of(*n, n->bin_count - 1);
    }
    return 0;
  } catch (...) {
    capture();
    return -1;
  }
}

void box_native_release_node(NativeBoxNode* node) { delete node; }

// A total for the whole context, so any of its nodes gives the same number.
std::uint64_t box_native_rejected_count(const NativeBoxNode* node) {
  return node == nullptr || !node->context ? 0 : node->context->rejected;
}

std::uint64_t box_native_examined_count(const NativeBoxNode* node) {
  return node == nullptr || !node->context ? 0 : node->context->examined;
}

// The pointer is valid until the next failure on this thread, so copy the text before making
// further calls.
const char* box_native_last_error() { return last_error.c_str(); }

}  // extern "C"
