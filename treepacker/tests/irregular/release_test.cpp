// What a prefix search gives back (an expanded node's skylines, a finished depth's insertion
// lists) leaves every result as it was: on a table of small orders, under each guide and beam
// width, the search that gives back returns the layouts, counts and children of the search that
// keeps every list, and so do searches and expansions started again from any node of its
// layouts, whose lists it makes again.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "treepacker/irregular/prefix_scheme.hpp"

namespace treepacker::irregular {
namespace {

Instance build_order(const std::string& text) {
  InstanceBuilder builder;
  builder.read_json(nlohmann::json::parse(text));
  return builder.build();
}

// Each placement of a layout, exactly (a layout is byte-identical when these are equal).
using Placed = std::tuple<std::int64_t, ItemTypeId, double, double, double, bool>;
std::vector<Placed> placed(const Solution& s) {
  std::vector<Placed> out;
  for (std::size_t b = 0; b < s.bins().size(); ++b)
    for (const SolutionItem& i : s.bins()[b].items)
      out.emplace_back(static_cast<std::int64_t>(b), i.item_type_id, i.bl_corner.x, i.bl_corner.y, i.angle, i.mirror);
  return out;
}

// What one search returns: its best layout, the complete layouts it collected, its counts.
struct Found {
  std::vector<Placed> best;
  std::vector<std::vector<Placed>> collected;
  std::int64_t nodes = 0;
  std::int32_t stop_reason = 0;
  bool operator==(const Found&) const = default;
};

Found search(BranchingScheme& scheme, const BranchingScheme::NodePtr& start, std::int64_t queue, bool give_back,
             BranchingScheme::NodePtr* best_node = nullptr) {
  SearchState state;
  state.request.queue_size = queue;
  state.give_back = give_back;
  std::vector<BranchingScheme::NodePtr> list;
  const auto best = run_prefix_search(scheme, start, 8, state, &list, 8);
  Found f;
  f.best = placed(scheme.to_solution(best));
  for (const auto& n : list) f.collected.push_back(placed(scheme.to_solution(n)));
  f.nodes = state.stats.nodes_expanded;
  f.stop_reason = state.stats.stop_reason;
  if (best_node != nullptr) *best_node = best;
  return f;
}

// The ancestor of `node` at `depth` items.
BranchingScheme::NodePtr ancestor(BranchingScheme::NodePtr node, ItemPos depth) {
  while (node->number_of_items > depth) node = node->parent;
  return node;
}

std::vector<std::tuple<std::int64_t, double, double, double, double>> children_of(BranchingScheme& scheme,
                                                                               const BranchingScheme::NodePtr& node) {
  std::vector<std::tuple<std::int64_t, double, double, double, double>> out;
  for (const auto& c : scheme.children(node))
    out.emplace_back(c->trapezoid_set_id, c->x, c->y, c->x_max, c->leftover_value);
  return out;
}

const std::vector<std::pair<const char*, std::string>> orders = {
    {"24 rectangles of three kinds on several bins", R"({"objective": "bin-packing",
      "bin_types": [{"type": "rectangle", "width": 20, "height": 10, "copies": 6}],
      "item_types": [{"type": "rectangle", "width": 5, "height": 3, "copies": 10},
                     {"type": "rectangle", "width": 4, "height": 4, "copies": 8},
                     {"type": "rectangle", "width": 7, "height": 2, "copies": 6}]})"},
    {"18 L-shapes in quarter turns", R"({"objective": "bin-packing",
      "bin_types": [{"type": "rectangle", "width": 12, "height": 12, "copies": 5}],
      "item_types": [{"type": "polygon", "copies": 18,
        "allowed_rotations": [{"start": 0, "end": 0}, {"start": 90, "end": 90}, {"start": 180, "end": 180}, {"start": 270, "end": 270}],
        "vertices": [{"x": 0, "y": 0}, {"x": 4, "y": 0}, {"x": 4, "y": 1}, {"x": 1, "y": 1}, {"x": 1, "y": 3}, {"x": 0, "y": 3}]}]})"},
    {"20 distinct pentagons", [] {
       std::string items;
       for (int i = 0; i < 20; ++i) {
         const int w = 3 + i % 4, h = 2 + (i * 3) % 5;
         items += std::string(i ? ", " : "") + R"({"type": "polygon", "copies": 1, "vertices": [{"x": 0, "y": 0}, {"x": )" +
                  std::to_string(w) + R"(, "y": 0}, {"x": )" + std::to_string(w) + R"(, "y": )" + std::to_string(h) +
                  R"(}, {"x": )" + std::to_string(w / 2) + R"(, "y": )" + std::to_string(h + 2) + R"(}, {"x": 0, "y": )" +
                  std::to_string(h) + "}]}";
       }
       return R"({"objective": "bin-packing", "bin_types": [{"type": "rectangle", "width": 14, "height": 11, "copies": 8}],
         "item_types": [)" + items + "]}";
     }()},
};

TEST(IrregularRelease, GivenBackListsLeaveLayoutsAndChildrenAsTheyWere) {
  for (const auto& [name, text] : orders) {
    SCOPED_TRACE(name);
    const Instance in = build_order(text);
    ASSERT_GT(in.number_of_items(), PrefixScheme::kWholeTail + 8);
    for (const std::int16_t guide : {std::int16_t{0}, std::int16_t{2}, std::int16_t{3}}) {
      for (const std::int64_t queue : {1, 6}) {
        SCOPED_TRACE("guide " + std::to_string(guide) + ", queue " + std::to_string(queue));
        BranchingScheme keeping(in, {guide, 0, 0.0}), giving(in, {guide, 0, 0.0});
        BranchingScheme::NodePtr kept_best, given_best;
        const Found kept = search(keeping, keeping.root(), queue, false, &kept_best);
        const Found given = search(giving, giving.root(), queue, true, &given_best);
        ASSERT_TRUE(keeping.leaf(kept_best));
        EXPECT_EQ(kept, given);
        // Every depth of the layout searched again and expanded again, the early ones given back.
        std::size_t released = 0;
        for (ItemPos depth = 0; depth < in.number_of_items(); depth += 3) {
          SCOPED_TRACE("depth " + std::to_string(depth));
          const auto a = ancestor(kept_best, depth), b = ancestor(given_best, depth);
          if (b->insertions_released || b->lists_pending) ++released;
          EXPECT_EQ(children_of(keeping, a), children_of(giving, b));
          EXPECT_EQ(search(keeping, a, queue, false), search(giving, b, queue, true));
        }
        EXPECT_GT(released, 0u);
      }
    }
  }
}

// A chain as deep as its copies is made again without recursion: a node deep in a layout whose
// every ancestor gave its lists back expands to the same children.
TEST(IrregularRelease, ADeepLayoutIsMadeAgainFromTheRoot) {
  const Instance in = build_order(R"({"objective": "bin-packing",
    "bin_types": [{"type": "rectangle", "width": 300, "height": 100, "copies": 4}],
    "item_types": [{"type": "rectangle", "width": 3, "height": 2, "copies": 2000}]})");
  BranchingScheme keeping(in, {0, 0, 0.0}), giving(in, {0, 0, 0.0});
  BranchingScheme::NodePtr a = keeping.root(), b = giving.root();
  for (int depth = 0; depth < 1800; ++depth) {
    auto ca = keeping.children(a), cb = giving.children(b);
    ASSERT_FALSE(ca.empty());
    ASSERT_EQ(ca.size(), cb.size());
    giving.release_insertions(*b);
    giving.release_lists(*b);
    a = ca.front();
    b = cb.front();
  }
  EXPECT_EQ(children_of(keeping, a->parent), children_of(giving, b->parent));
  EXPECT_EQ(children_of(keeping, a), children_of(giving, b));
}

}  // namespace
}  // namespace treepacker::irregular
