// The box instance builder, the branching scheme through the flat entry points, and the driver.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <initializer_list>
#include <thread>
#include <tuple>
#include <string>
#include <vector>

#include "packing_box/decoder.hpp"
#include "packing_box/validate.hpp"
#include "packing_box_native/driver.hpp"
#include "packing_box_native/entry_points.h"
#include "treepacker/box/branching_scheme.hpp"
#include "treepacker/box/instance.hpp"

namespace {

using namespace brivane_box_source::box;
using namespace packing_box;

// Returns the message of a std::invalid_argument, or an empty string when `f` returns normally. An
// empty string ends with none of the expected tails, so a missing throw fails the caller's check.
// An exception of another type passes through and fails the test.
std::string thrown(auto f) {
  try {
    f();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return {};
}

bool ends_with(const std::string& s, std::string_view tail) { return s.ends_with(tail); }

// Messages are compared by their tail, because they start with the qualified name of the throwing
// function; one check looks for that name by itself.
TEST(BoxInstanceBuilder, Messages) {
  InstanceBuilder b;
  std::string m = thrown([&] { b.add_bin_type(1, 0, 5); });
  EXPECT_TRUE(m.find("brivane_box_source::box::InstanceBuilder::add_bin_type") != std::string::npos) << m;
  EXPECT_TRUE(ends_with(m, ": bin 'y' must be > 0; y: 0.")) << m;
  // With all three sides zero the message names x, so the sides are tested in the order x, y, z.
  EXPECT_TRUE(ends_with(thrown([&] { b.add_bin_type(0, 0, 0); }), ": bin 'x' must be > 0; x: 0."));
  EXPECT_TRUE(ends_with(thrown([&] { b.add_item_type(1, 1, -3); }), ": item 'z' must be > 0; z: -3."));
  const auto bin = b.add_bin_type(10, 20, 30);
  EXPECT_TRUE(ends_with(thrown([&] { b.set_bin_type_cost(bin, -2); }), ": bin 'cost' must be > 0 (or == -1); cost: -2.000000."));
  // One bin type exists, so 0 is the only valid id and 1 is the first one past the end.
  EXPECT_TRUE(ends_with(thrown([&] { b.set_bin_type_copies(1, 2); }),
                        ": invalid 'bin_type_id'; bin_type_id: 1; instance_.bin_types_.size(): 1."));
  EXPECT_TRUE(ends_with(thrown([&] { b.set_bin_type_copies(bin, 0); }), ": bin 'copies' must be > 0 (or == -1); copies: 0."));
  // This must run before the first add_item_type below, while id 0 still names nothing.
  EXPECT_TRUE(ends_with(thrown([&] { b.add_item_type_rotation(0, Rotation::R0); }), ": invalid 'item_type_id'; item_type_id: 0."));
  // A value of -1 is accepted for cost and copies and is replaced at build: the copies become 3,
  // the number of item copies in the instance, and the cost becomes 200, which equals 10 × 20 from
  // the bin's x and y sides.
  b.set_bin_type_cost(bin, -1);
  b.set_bin_type_copies(bin, -1);
  const auto item = b.add_item_type(2, 3, 4);
  b.set_item_type_copies(item, 3);
  b.add_item_type_rotation(item, Rotation::R1);
  // Adding the same rotation twice keeps one entry: R0, present from the start, and R1 make the
  // two rotations expected below.
  b.add_item_type_rotation(item, Rotation::R1);
  const Instance in = b.build();
  EXPECT_EQ(in.bin_types_[0].cost, 200.0);
  EXPECT_EQ(in.bin_types_[0].copies, 3);
  // The list has one entry for each bin copy, not for each type, hence three entries from a single
  // type.
  EXPECT_EQ(in.bin_type_ids.size(), 3u);
  EXPECT_EQ(in.item_types_[0].rotations.size(), 2u);
  EXPECT_EQ(in.smallest_x, 3);
  EXPECT_EQ(in.objective, treepacker::Objective::BinPackingWithLeftovers);
  // A builder without bins or items still builds, and its smallest side reads 0 instead of some
  // huge starting value for a minimum.
  InstanceBuilder none;
  const Instance empty = none.build();
  EXPECT_EQ(empty.total_item_copies, 0);
  EXPECT_EQ(empty.smallest_y, 0);
  EXPECT_TRUE(ends_with(thrown([] { (void)Box{1, 2, 3}.rotate(static_cast<Rotation>(7)); }), ": incorrect rotation value: '7'"));
}

std::uint8_t accept_all(void*, const NativeBoxPlacement*, std::uint64_t) { return 1; }
std::uint8_t refuse_all(void*, const NativeBoxPlacement*, std::uint64_t) { return 0; }

struct Seen {
  std::vector<std::vector<NativeBoxPlacement>> calls;
};
// `user` is the pointer given at context creation and must point to a live Seen while the context
// can still call back. The placements are copied out, so the record does not depend on the
// caller's array after the return.
std::uint8_t record_calls(void* user, const NativeBoxPlacement* p, std::uint64_t n) {
  static_cast<Seen*>(user)->calls.emplace_back(p, p + n);
  return 1;
}

// Walks one context through creation, expansion, taking, export and release, and checks after the
// failing calls that they return null or -1 and, where a text is compared, which message they
// leave.
TEST(NativeBoxEntryPoints, ContractAndFailures) {
  const NativeBoxItem items[] = {{5, 5, 5, 1, 2, 0}};  // no rotation bit: rotation 0 only
  const NativeBoxBin bins[] = {{10, 10, 10, 100, 1, 2, 0}};
  NativeBoxNode* root = box_native_create_context(items, 1, bins, 1, 0, &accept_all, nullptr);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(box_native_node_depth(root), 0);
  // The root has no placements, so a null buffer of capacity 0 is enough and the call succeeds.
  EXPECT_EQ(box_native_export_nodes(root, nullptr, 0), 0);
  std::uint64_t generated = 0;
  NativeBoxNodeList* list = box_native_expand_nodes(&root, 1, 4, 1, &generated);
  ASSERT_NE(list, nullptr);
  EXPECT_GT(generated, 0u);
  const std::uint64_t size = box_native_node_list_size(list);
  ASSERT_GT(size, 0u);
  // Valid slots run from 0 to size - 1, so `size` itself is the first index refused.
  EXPECT_EQ(box_native_node_list_take(list, size), nullptr);
  EXPECT_NE(std::string(box_native_last_error()), "");
  NativeBoxNode* child = box_native_node_list_take(list, 0);
  ASSERT_NE(child, nullptr);
  // Taking a node empties its slot but does not shift the others, so indices stay stable while a
  // caller takes several.
  EXPECT_EQ(box_native_node_list_size(list), size);
  EXPECT_EQ(box_native_node_list_take(list, 0), nullptr);  // a second take of the slot
  EXPECT_EQ(box_native_node_depth(child), 1);
  NativeBoxPlacement out[2]{};
  // The capacity argument decides, not the real array: `out` has room for two, but a capacity of 0
  // cannot hold the child's one placement.
  EXPECT_EQ(box_native_export_nodes(child, out, 0), -1);
  EXPECT_EQ(std::string(box_native_last_error()), "Small native export buffer");
  EXPECT_EQ(box_native_export_nodes(child, out, 1), 0);
  EXPECT_EQ(out[0].rotation, 0);
  EXPECT_EQ(std::string(box_native_last_error()), "Small native export buffer");  // a success keeps it

  // The same items and bins with another mode still make a separate context, and one expansion
  // accepts nodes of a single context only.
  NativeBoxNode* other = box_native_create_context(items, 1, bins, 1, 1, &accept_all, nullptr);
  NativeBoxNode* mixed[] = {root, other};
  EXPECT_EQ(box_native_expand_nodes(mixed, 2, 4, 1, &generated), nullptr);
  EXPECT_EQ(std::string(box_native_last_error()), "Mixed native contexts");
  EXPECT_EQ(box_native_expand_nodes(mixed, 0, 4, 1, &generated), nullptr);
  // The node passed here is `root`, which is valid, so the null counter alone causes the refusal.
  EXPECT_EQ(box_native_expand_nodes(mixed, 1, 4, 1, nullptr), nullptr);
  NativeBoxNode* null_node = nullptr;
  EXPECT_EQ(box_native_expand_nodes(&null_node, 1, 4, 1, &generated), nullptr);
  // Modes run from 0 to 5; the values just outside both ends are refused.
  EXPECT_EQ(box_native_create_context(items, 1, bins, 1, 6, &accept_all, nullptr), nullptr);
  EXPECT_EQ(box_native_create_context(items, 1, bins, 1, -1, &accept_all, nullptr), nullptr);
  // The builder's exception must not cross the C interface: it becomes a null return, with its
  // message kept as the last error.
  const NativeBoxBin bad[] = {{10, 0, 10, 100, 1, 1, 0}};
  EXPECT_EQ(box_native_create_context(items, 1, bad, 1, 0, &accept_all, nullptr), nullptr);
  EXPECT_TRUE(std::string(box_native_last_error()).ends_with(": bin 'y' must be > 0; y: 0."));
  // `child` was taken, so the caller owns it and releases it apart from the list. Freeing the list
  // afterwards must not release that node a second time.
  box_native_release_node(child);
  box_native_release_node(other);
  box_native_free_node_list(list);
  box_native_release_node(root);  // the context goes with its last handle
  // Releasing null does nothing, so callers can clean up without a test of their own.
  box_native_release_node(nullptr);
  box_native_free_node_list(nullptr);
}

// Shows that a callback refusing every candidate is not an error: the expansion returns an empty
// list rather than null, and the refusals are counted on the context.
TEST(NativeBoxEntryPoints, RefusalsOpenContainersAndWidthZero) {
  const NativeBoxItem items[] = {{5, 5, 5, 1, 2, 1}};
  const NativeBoxBin bins[] = {{10, 10, 10, 100, 1, 2, 0}};
  NativeBoxNode* root = box_native_create_context(items, 1, bins, 1, 0, &refuse_all, nullptr);
  std::uint64_t generated = 0;
  NativeBoxNodeList* list = box_native_expand_nodes(&root, 1, 4, 2, &generated);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(box_native_node_list_size(list), 0u);
  EXPECT_EQ(box_native_rejected_count(root), 2u);  // one candidate in each of the two positions
  box_native_free_node_list(list);
  box_native_release_node(root);

  // Width 0 keeps only complete children; one box fills the layout.
  const NativeBoxItem one[] = {{5, 5, 5, 1, 1, 1}};
  // `root` and `list` are reused here, which is why the first pair had to be released above.
  root = box_native_create_context(one, 1, bins, 1, 0, &accept_all, nullptr);
  list = box_native_expand_nodes(&root, 1, 0, 1, &generated);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(box_native_node_list_size(list), 1u);
  box_native_free_node_list(list);
  box_native_release_node(root);
}

// The first box covers the whole floor and there is one container, so z = 5 is the only place left
// for the second, whichever mode is used.
TEST(NativeBoxEntryPoints, RaisedCandidatesSeeTheirContainer) {
  // Two 10 x 10 x 5 boxes in a 10 x 10 x 10 container: the second stands on the first.
  const NativeBoxItem items[] = {{10, 10, 5, 1, 2, 1}};
  const NativeBoxBin bins[] = {{10, 10, 10, 100, 1, 1, 0}};
  for (std::int32_t mode = 0; mode < 6; ++mode) {
    SCOPED_TRACE(mode);
    // `seen` is declared before the context that holds its address, and the nodes and lists are
    // released before the end of the loop body, so it outlives each callback.
    Seen seen;
    NativeBoxNode* root = box_native_create_context(items, 1, bins, 1, mode, &record_calls, &seen);
    std::uint64_t generated = 0;
    NativeBoxNodeList* first = box_native_expand_nodes(&root, 1, 1, 1, &generated);
    ASSERT_EQ(box_native_node_list_size(first), 1u);
    // Taking the node makes it usable as the parent of the next expansion, independently of the
    // list it came from.
    NativeBoxNode* one = box_native_node_list_take(first, 0);
    NativeBoxNodeList* second = box_native_expand_nodes(&one, 1, 1, 1, &generated);
    ASSERT_EQ(box_native_node_list_size(second), 1u);
    NativeBoxNode* two = box_native_node_list_take(second, 0);
    NativeBoxPlacement out[2];
    ASSERT_EQ(box_native_export_nodes(two, out, 2), 0);
    // Placements are exported in the order they were made, the floor box first.
    EXPECT_EQ(out[0].z, 0);
    EXPECT_EQ(out[1].z, 5);
    EXPECT_EQ(out[1].rotation, 0);
    ASSERT_FALSE(seen.calls.empty());
    EXPECT_EQ(seen.calls.back().size(), 2u);  // the raised candidate with the box below it
    // The candidate under test comes last in the array, after the boxes already standing in its
    // container.
    EXPECT_EQ(seen.calls.back().back().z, 5);
    for (auto* n : {root, one, two}) box_native_release_node(n);
    box_native_free_node_list(first);
    box_native_free_node_list(second);
  }
}

// Checks which insertions are left out: a type identical to an earlier one that still has boxes, a
// type too long for the container, and a new container while the open one still has room.
TEST(NativeBoxScheme, DominanceAndNewContainers) {
  InstanceBuilder b;
  const auto bin = b.add_bin_type(10, 10, 10);
  b.set_bin_type_copies(bin, 3);
  b.add_item_type(5, 5, 5);
  b.add_item_type(5, 5, 5);
  // Its side of 20 exceeds the container's 10 and no rotation was added, so the check for type 0
  // below also proves that this type yields nothing.
  const auto big = b.add_item_type(20, 1, 1);  // fits no container
  (void)big;
  const Instance in = b.build();
  BranchingScheme scheme(in, {0, 0, {}});
  auto root = scheme.root();
  const auto& ins = scheme.candidate_insertions(*root);
  ASSERT_FALSE(ins.empty());
  for (const auto& i : ins) {
    EXPECT_EQ(i.item_type_id, 0);  // the identical type 1 waits while type 0 has boxes left
    EXPECT_EQ(i.bin_pos, 0);
    EXPECT_EQ(i.x, 0);
  }
  // `ins` is a reference into what the scheme returned, and this is its last use before the scheme
  // is asked for insertions again.
  const auto child = scheme.child_tmp(root, ins.front());
  const auto& next = scheme.candidate_insertions(*child);
  for (const auto& i : next) EXPECT_EQ(i.new_bin, 0);  // the open container still takes a box
}

// Compares nodes by value, so the two may come from different schemes. Ids agree only if both
// schemes created their children in the same order, which the callers ensure by walking one
// insertion list for both.
void expect_same_node(const BranchingScheme::Node& a, const BranchingScheme::Node& b) {
  EXPECT_EQ(a.id, b.id);
  EXPECT_EQ(a.item_type_id, b.item_type_id);
  EXPECT_EQ(a.rotation, b.rotation);
  EXPECT_EQ(a.x, b.x);
  EXPECT_EQ(a.y, b.y);
  EXPECT_EQ(a.z, b.z);
  EXPECT_EQ(a.direction, b.direction);
  // A fatal failure leaves this helper only, not the calling test; it is needed here because the
  // loop indexes both face lists with one counter.
  ASSERT_EQ(a.uncovered_faces.size(), b.uncovered_faces.size());
  for (std::size_t i = 0; i < a.uncovered_faces.size(); ++i) {
    const auto &f = a.uncovered_faces[i], &g = b.uncovered_faces[i];
    EXPECT_EQ(std::tie(f.front, f.effective_front, f.y_start, f.y_end, f.z_start, f.z_end),
              std::tie(g.front, g.effective_front, g.y_start, g.y_end, g.z_start, g.z_end))
        << "face " << i;
  }
  EXPECT_EQ(a.bin_weight, b.bin_weight);
  EXPECT_EQ(a.item_copies, b.item_copies);
  EXPECT_EQ(a.bin_count, b.bin_count);
  EXPECT_EQ(a.item_count, b.item_count);
  EXPECT_EQ(a.item_volume, b.item_volume);
  EXPECT_EQ(a.x_front, b.x_front);
  EXPECT_TRUE(a.guide_volume == b.guide_volume);
}

// Containers of 30 × 20 × 20 that hold 40 g, and six boxes of 4 g of each size, in every rotation.
Instance dive_instance(std::int32_t containers, std::initializer_list<std::array<std::int64_t, 3>> sizes) {
  InstanceBuilder b;
  const auto bin = b.add_bin_type(30, 20, 20);
  b.set_bin_type_copies(bin, containers);
  // At 4 g a box the weight allows ten boxes per container. Three sizes make 18 boxes, so two
  // containers are needed, although their 7080 units of volume would fit into one of 12000. Four
  // sizes make 24 boxes and need three.
  b.set_bin_type_maximum_weight(bin, 40);
  for (const auto& e : sizes) {
    const auto id = b.add_item_type(e[0], e[1], e[2]);
    b.set_item_type_copies(id, 6);
    b.set_item_type_weight(id, 4);
    // The loop starts at 1 because each item type already has rotation 0.
    for (std::int32_t r = 1; r < 6; ++r) b.add_item_type_rotation(id, static_cast<Rotation>(r));
  }
  return b.build();
}

TEST(NativeBoxScheme, ChildrenBuiltInReleasedNodesMatchFreshOnes) {
  // Greedy dives through two containers: one scheme drops every child but the first at once
  // (their nodes are handed out again), the other keeps them all; the children must agree.
  const Instance in = dive_instance(2, {{10, 10, 5}, {7, 5, 4}, {20, 3, 9}});
  BranchingScheme reusing(in, {0, 2, {}}), keeping(in, {0, 2, {}});
  auto a = reusing.root(), k = keeping.root();
  std::vector<std::shared_ptr<const BranchingScheme::Node>> kept;
  std::size_t compared = 0;
  for (int depth = 0; depth < 40; ++depth) {
    // The insertions are copied, since the scheme works on while the loop walks them. The depth
    // bound of 40 is only a guard: 18 boxes end the dive earlier.
    const auto ins = reusing.candidate_insertions(*a);
    if (ins.empty()) break;
    std::shared_ptr<const BranchingScheme::Node> next_a, next_k;
    for (const auto& i : ins) {
      auto ca = reusing.child_tmp(a, i);
      auto ck = keeping.child_tmp(k, i);
      // The comparison must come before the moves below, which leave both pointers empty.
      expect_same_node(*ca, *ck);
      ++compared;
      // The first child carries the dive on in both schemes. Later ones in `reusing` lose their
      // last handle at the end of each pass, while `kept` holds every child of `keeping`, so only
      // the first scheme can reuse nodes.
      if (!next_a) {
        next_a = std::move(ca);
        next_k = ck;
      }
      kept.push_back(std::move(ck));
    }
    a = std::move(next_a);
    k = std::move(next_k);
  }
  // Guards against a dive that ends early and would pass after comparing almost nothing.
  EXPECT_GT(compared, 100u);
  EXPECT_EQ(a->bin_count, 2);  // the dive filled the first container and opened the second
}

TEST(NativeBoxScheme, ChildValuesRankAndBuildAsTheChildrenBuiltAtOnce) {
  // One scheme only values the candidates and builds the first of each level from its value, the
  // other builds every child at once: values, ids, the ranking and the built children must agree.
  const Instance in = dive_instance(3, {{10, 10, 5}, {7, 5, 4}, {20, 3, 9}, {3, 19, 2}});
  for (const std::int16_t guide : {std::int16_t{0}, std::int16_t{1}}) {
    SCOPED_TRACE(guide);
    BranchingScheme valuing(in, {guide, 1, {}}), building(in, {guide, 1, {}});
    auto v = valuing.root(), w = building.root();
    std::size_t compared = 0;
    for (int depth = 0; depth < 60; ++depth) {
      const auto ins = valuing.candidate_insertions(*v);
      if (ins.empty()) break;
      std::vector<BranchingScheme::ChildValue> values;
      std::vector<std::shared_ptr<const BranchingScheme::Node>> built;
      for (const auto& i : ins) {
        // Valuing and building go through the insertions in the same order, one call each, so the
        // id given with a value must match that of the built child.
        values.push_back(valuing.child_value(*v, i));
        built.push_back(building.child_tmp(w, i));
        const auto& got = values.back();
        const auto& want = *built.back();
        EXPECT_TRUE(got.guide_volume == want.guide_volume);
        EXPECT_EQ(got.item_volume, want.item_volume);
        EXPECT_EQ(got.item_count, want.item_count);
        EXPECT_EQ(got.bin_count, want.bin_count);
        EXPECT_EQ(got.id, want.id);
        ++compared;
      }
      for (std::size_t x = 0; x < values.size(); ++x) {
        for (std::size_t y = 0; y < values.size(); ++y) {
          // Every ordered pair is compared, including each child with itself, so ties and both
          // directions of the ranking must agree.
          EXPECT_EQ(valuing.better(values[x], values[y]), building.better(*built[x], *built[y]));
        }
      }
      // The dive goes on through the best child, built late from its value.
      std::size_t best = 0;
      for (std::size_t x = 1; x < values.size(); ++x) {
        // Only a strictly better child replaces the current one, so the earliest of equals is
        // followed.
        if (valuing.better(values[x], values[best])) best = x;
      }
      // The late child is built from its insertion and its stored value, after other candidates
      // were valued in between, and must still equal the one built at once.
      auto next = valuing.child_tmp(v, ins[best], values[best]);
      expect_same_node(*next, *built[best]);
      v = std::move(next);
      w = built[best];
    }
    EXPECT_GT(compared, 100u);
    EXPECT_GE(v->bin_count, 2);
  }
}

// Each cube fills a container, so every step opens a new one and the path grows to 100000 nodes.
// Destroying such a chain by nested destructor calls could exhaust the stack.
TEST(NativeBoxScheme, LongPathsAreReleasedWithoutRecursion) {
  constexpr std::int64_t kDepth = 100000;
  InstanceBuilder b;
  const auto bin = b.add_bin_type(10, 10, 10);
  b.set_bin_type_copies(bin, kDepth);
  const auto item = b.add_item_type(10, 10, 10);
  b.set_item_type_copies(item, static_cast<std::int32_t>(kDepth));
  BranchingScheme scheme(b.build(), {0, 0, {}});
  std::shared_ptr<const BranchingScheme::Node> node = scheme.root();
  // The insertions are written by hand, without asking the scheme for candidates: type 0,
  // unrotated, in a new container at the origin, with `p` as the container position.
  for (std::int64_t p = 0; p < kDepth; ++p) node = scheme.child_tmp(node, {0, Rotation::R0, 1, 0, 0, 0, p});
  EXPECT_EQ(node->item_count, kDepth);
  // Drops the last handle held outside the path, which releases the whole chain at this point.
  node.reset();
  // The released path is handed out again.
  node = scheme.child_tmp(scheme.root(), {0, Rotation::R0, 1, 0, 0, 0, 0});
  // A reused node must start from the root's state again; counts or faces left from the long path
  // would show here.
  EXPECT_EQ(node->item_count, 1);
  EXPECT_EQ(node->uncovered_faces.size(), 1u);
}

// Builds an order of one cube type in one container type, with sides that tests then change. Each
// 10-cube container holds 2 × 2 × 2 = 8 cubes. The base percentage of 70 is set for partial_base
// alone and is 0 otherwise.
BoxProject cube_order(std::uint64_t count, std::uint64_t containers, SupportMode support) {
  BoxProject p;
  p.schema_version = 1;
  p.problem_family = "box_3d";
  p.unit = "mm";
  p.id = "cubes";
  p.support = {support, support == SupportMode::partial_base ? std::uint8_t{70} : std::uint8_t{0}};
  p.items = {BoxItem{"cube", "Cube", {5, 5, 5}, count, 10, {BoxOrientation::xyz}}};
  p.containers = {ContainerType{"box", {10, 10, 10}, containers, 1000, 1000000}};
  return p;
}

TEST(NativeBoxDriver, EightCubesInEveryMode) {
  for (std::int32_t mode = 0; mode < 6; ++mode) {
    SCOPED_TRACE(mode);
    // Two containers are offered although one is enough, so the single container expected below is
    // a result of the search and not of the order.
    const BoxProject p = cube_order(8, 2, SupportMode::full_base);
    std::vector<BoxResult> got;
    auto s = run_native_box_tree_search(p, {4, mode, 2, 200}, PackingStop{}, [&](BoxResult r) { got.push_back(std::move(r)); });
    ASSERT_TRUE(s.has_value()) << s.error().message();
    ASSERT_FALSE(got.empty());
    // Each accepted candidate reaches the callback exactly once.
    EXPECT_EQ(s->accepted_candidates, got.size());
    EXPECT_EQ(s->rejected_candidates, 0u);
    for (const auto& r : got) {
      EXPECT_EQ(r.algorithm, "native_box_tree");
      EXPECT_TRUE(r.validation.valid);
      EXPECT_TRUE(r.complete);
    }
    EXPECT_EQ(got.front().containers.size(), 1u);  // eight 5-cubes fill one 10-cube exactly
  }
}

TEST(NativeBoxDriver, TwoContainersAndCopyNumbers) {
  BoxProject p = cube_order(3, 50, SupportMode::full_base);
  // Two boxes of height 6 need 12 of the container's 10, and the one allowed orientation rules out
  // turning them, so three boxes need three of the 50 containers.
  p.items[0].dimensions = {10, 10, 6};  // one per container
  p.entrance = EntranceFace::x_min;
  std::vector<BoxResult> got;
  auto s = run_native_box_tree_search(p, {2, 0, 3, 100}, PackingStop{}, [&](BoxResult r) { got.push_back(std::move(r)); });
  ASSERT_TRUE(s.has_value()) << s.error().message();
  ASSERT_FALSE(got.empty());
  const BoxResult& r = got.front();
  ASSERT_EQ(r.containers.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    // Copy numbers start at 0 and follow the order of the containers, for the containers and for
    // the boxes in them alike.
    EXPECT_EQ(r.containers[k].copy_index, k);
    EXPECT_EQ(r.containers[k].placements[0].item.copy_index, k);
  }
}

TEST(NativeBoxDriver, LimitsAndStops) {
  BoxProject p = cube_order(2, 1, SupportMode::full_base);
  // A limit of 0 is no error: the search does nothing and returns a summary equal to a default
  // one.
  auto none = run_native_box_tree_search(p, {4, 0, 1, 0}, PackingStop{}, [](BoxResult) {});
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, NativeBoxSearchSummary{});
  // The flag is set before the call, so the stop must be seen before the first node is expanded.
  platform::CancelFlag cancel{true};
  auto stopped = run_native_box_tree_search(
      p, {4, 0, 1, 10}, PackingStop::borrowing(cancel), [](BoxResult) {});
  ASSERT_TRUE(stopped.has_value());
  EXPECT_TRUE(stopped->stopped);
  EXPECT_EQ(stopped->expanded_nodes, 0u);
  // 2147483648 is 2^31, one above the largest signed 32-bit value. The driver must refuse it
  // rather than let it wrap to a negative count.
  p.containers[0].quantity = 2147483648ULL;
  auto wide = run_native_box_tree_search(p, {4, 0, 1, 10}, PackingStop{}, [](BoxResult) {});
  ASSERT_FALSE(wide.has_value());
  EXPECT_EQ(wide.error().message(), "Native quantity exceeds signed 32-bit geometry range");
  // The order is rebuilt so that the unit is its only fault. The limit is 0 again, yet an error is
  // expected: validation comes before the limit can end the search.
  p = cube_order(2, 1, SupportMode::full_base);
  p.unit = "cm";
  auto invalid = run_native_box_tree_search(p, {4, 0, 1, 0}, PackingStop{}, [](BoxResult) {});
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().message(), "Only schema 1 / box_3d / mm is supported");
}

TEST(NativeBoxDriver, CancelDuringAnExpansionStopsAtOnce) {
  // The consumer cancels on the first candidate; the search ends at the next pass.
  BoxProject p = cube_order(8, 4, SupportMode::full_base);
  platform::CancelFlag cancel{false};
  std::size_t seen = 0;
  const auto stop = PackingStop::borrowing(cancel);
  auto s = run_native_box_tree_search(p, {64, 0, 4, 100000}, stop, [&](BoxResult) {
    ++seen;
    // The flag is set from inside the search's own callback, so the driver has to look at it again
    // after handing out a candidate.
    cancel.store(true);
  });
  ASSERT_TRUE(s.has_value());
  EXPECT_TRUE(s->stopped);
  EXPECT_GE(seen, 1u);
  EXPECT_LT(s->expanded_nodes, 100000u);
}

// The clock of a stop whose deadline has passed once `passed` is set.
std::atomic<bool> g_deadline_passed{false};
// The fake clock reads either its epoch or exactly this instant, so a reading equal to the
// deadline must count as passed.
constexpr platform::StopInstant kDriverDeadline = platform::StopInstant{} + std::chrono::hours(1);
// The clock is handed over as a plain function address and can carry no state, so it reads a flag
// at namespace scope; the flag is atomic because searches may run on several threads.
platform::StopInstant deadline_clock() { return g_deadline_passed.load() ? kDriverDeadline : platform::StopInstant{}; }

TEST(NativeBoxDriver, ACancelCutsTheCheckOfALayoutButADeadlineKeepsTheBatchsLayouts) {
  // Every complete layout comes out of one expansion; the first one handed out stops the search.
  const BoxProject p = cube_order(8, 4, SupportMode::full_base);
  const NativeBoxSearchSettings settings{64, 0, 4, 100000};
  std::size_t all = 0;
  ASSERT_TRUE(run_native_box_tree_search(p, settings, PackingStop{}, [&](BoxResult) { ++all; }).has_value());
  // With a single layout there would be no later check to cut, and both halves of the test would
  // pass without showing anything.
  ASSERT_GT(all, 1u);
  // A cancel: the check of each later layout ends at its first look and keeps nothing of it.
  platform::CancelFlag cancel{false};
  std::size_t seen = 0;
  auto cancelled = run_native_box_tree_search(p, settings, PackingStop::borrowing(cancel),
                                              [&](BoxResult) {
                                                ++seen;
                                                cancel.store(true);
                                              });
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_TRUE(cancelled->stopped);
  EXPECT_EQ(seen, 1u);
  EXPECT_EQ(cancelled->accepted_candidates, 1u);
  EXPECT_EQ(cancelled->rejected_candidates, 0u);  // a cut check refuses nothing
  // The deadline: the search ends after this expansion, with every layout it completed checked.
  g_deadline_passed = false;
  seen = 0;
  // There is no cancel flag in this stop, so the deadline alone can end the search.
  auto late = run_native_box_tree_search(p, settings, PackingStop{nullptr, kDriverDeadline, &deadline_clock},
                                         [&](BoxResult r) {
                                           EXPECT_TRUE(r.validation.valid);
                                           ++seen;
                                           g_deadline_passed = true;
                                         });
  // The flag is shared by the whole program, so it is put back before any assertion can leave the
  // test.
  g_deadline_passed = false;
  ASSERT_TRUE(late.has_value());
  EXPECT_TRUE(late->stopped);
  EXPECT_EQ(seen, all);
}

TEST(NativeBoxDriver, TheDeepestLevelIsOfferedWhenNotEveryBoxFits) {
  // Ten 5-cubes, one 10-cube container: eight fit, so no layout is ever complete.
  const BoxProject p = cube_order(10, 1, SupportMode::full_base);
  for (const bool offer : {false, true}) {
    SCOPED_TRACE(offer);
    std::vector<BoxResult> got;
    NativeBoxSearchSettings settings{4, 0, 1, 1000};
    // Without the offer, a search that completes no layout hands out nothing; with it, one layout
    // from the deepest level comes out, marked incomplete.
    settings.offer_deepest_incomplete = offer;
    auto s = run_native_box_tree_search(p, settings, PackingStop{}, [&](BoxResult r) { got.push_back(std::move(r)); });
    ASSERT_TRUE(s.has_value()) << s.error().message();
    ASSERT_EQ(got.size(), offer ? 1u : 0u);
    // `got` is empty in this case, so the reads of its first element below must be skipped.
    if (!offer) continue;
    EXPECT_TRUE(got[0].validation.valid);
    EXPECT_FALSE(got[0].complete);
    EXPECT_EQ(got[0].metrics.packed_items, 8u);
    EXPECT_EQ(got[0].unplaced.size(), 2u);
  }
}

TEST(NativeBoxDriver, AWorkBudgetEndsTheSearchEarly) {
  BoxProject p = cube_order(300, 1, SupportMode::full_base);
  p.items[0].dimensions = {1, 1, 1};
  p.containers[0].dimensions = {12, 12, 12};
  NativeBoxSearchSettings settings{8, 0, 1, 1000000};
  // The first run has no budget and measures the work. Taking a quarter of that figure keeps the
  // test independent of how many candidates a search examines.
  auto whole = run_native_box_tree_search(p, settings, PackingStop{}, [](BoxResult) {});
  ASSERT_TRUE(whole.has_value());
  ASSERT_GT(whole->examined, 0u);
  settings.work_budget = whole->examined / 4;
  // The cut run cannot place all 300 boxes, so without the offer it would leave nothing to
  // inspect.
  settings.offer_deepest_incomplete = true;
  std::vector<BoxResult> got;
  auto cut = run_native_box_tree_search(p, settings, PackingStop{}, [&](BoxResult r) { got.push_back(std::move(r)); });
  ASSERT_TRUE(cut.has_value());
  EXPECT_LT(cut->expanded_nodes, whole->expanded_nodes);
  EXPECT_LT(cut->examined, whole->examined);
  EXPECT_FALSE(cut->stopped);  // a spent budget is no stop request
  // What the cut search reached is still handed out, checked.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].validation.valid);
  EXPECT_LT(got[0].metrics.packed_items, 300u);
}

// By size the plate fits above the cube, since 5 + 5 = 10, but the cube carries only 25 of its 100
// units of base. The refusal can therefore only come from the support rule.
TEST(NativeBoxDriver, SupportRejectionsAreCounted) {
  // A 10 x 10 x 5 plate over a 5 x 5 x 5 cube: the plate cannot rest on the cube under full base.
  BoxProject p = cube_order(1, 1, SupportMode::full_base);
  p.items.push_back(BoxItem{"plate", "Plate", {10, 10, 5}, 1, 1, {BoxOrientation::xyz}});
  auto s = run_native_box_tree_search(p, {8, 1, 1, 100}, PackingStop{}, [](BoxResult) {});
  ASSERT_TRUE(s.has_value());
  EXPECT_GT(s->support_rejections, 0u);
}

}  // namespace

namespace {

TEST(NativeBoxDriver, StopRefusalsAreNotSupportRejections) {
  // No support rule: the check refuses only because of the stop, which another thread requests
  // while a search far larger than its budget of time runs.
  BoxProject p = cube_order(400, 400, SupportMode::none);
  p.items[0].dimensions = {1, 1, 1};
  p.containers[0].dimensions = {40, 40, 40};
  platform::CancelFlag cancel{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancel.store(true);
  });
  // The largest possible limit leaves the cancel as the intended end of this search.
  auto s = run_native_box_tree_search(p, {2000, 0, 400, UINT64_MAX},
                                      PackingStop::borrowing(cancel), [](BoxResult) {});
  // The join comes before the assertions: one that returned early would destroy a joinable thread,
  // which terminates the program. It also keeps `cancel` alive until the thread has written to it.
  stopper.join();
  ASSERT_TRUE(s.has_value()) << s.error().message();
  EXPECT_TRUE(s->stopped);
  EXPECT_EQ(s->support_rejections, 0u);
}

}  // namespace
