// The bottom-left scheme behind a wrapper that notes, for every node whose children a search asks
// for, the node's id, position, item area and waste, then each child's id, position and item
// area: tests compare what two searches asked of the scheme. And the small random instances
// such tests search.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "treepacker/rectangle/branching_scheme.hpp"

namespace treepacker::rectangle::test {

// The ranges of a random instance: bin sides `lo + draw % span`, 2 to 1 + `type_span` item types.
struct RandomRanges {
  Length width_lo, width_span, height_lo, height_span;
  int type_span;
};

// One bin type of one to three copies; item types of sides 2 to half the bin's, one to five copies
// each, about a third of them turnable.
inline Instance random_instance(std::mt19937_64& rng, treepacker::Objective objective, RandomRanges r) {
  InstanceBuilder ib;
  ib.set_objective(objective);
  const Length bx = r.width_lo + static_cast<Length>(rng() % static_cast<std::uint64_t>(r.width_span));
  const Length by = r.height_lo + static_cast<Length>(rng() % static_cast<std::uint64_t>(r.height_span));
  ib.set_bin_type_copies(ib.add_bin_type(bx, by), 1 + static_cast<std::int32_t>(rng() % 3));
  const int types = 2 + static_cast<int>(rng() % static_cast<std::uint64_t>(r.type_span));
  for (int j = 0; j < types; ++j) {
    const Length x = 2 + static_cast<Length>(rng() % static_cast<std::uint64_t>(bx / 2));
    const Length y = 2 + static_cast<Length>(rng() % static_cast<std::uint64_t>(by / 2));
    const ItemTypeId id = ib.add_item_type(x, y, rng() % 3 == 0);
    ib.set_item_type_copies(id, 1 + static_cast<std::int32_t>(rng() % 5));
  }
  return ib.build();
}

struct NotingBottomLeft {
  using Node = BranchingScheme::Node;
  using NodePtr = BranchingScheme::NodePtr;
  using NodeHasher = BranchingScheme::NodeHasher;
  BranchingScheme* s;
  std::vector<std::int64_t>* noted;
  // When set, every node whose children are asked for is held here too, as a search that kept
  // its expanded nodes would hold them.
  std::vector<NodePtr>* held = nullptr;

  NodePtr root() { return s->root(); }
  bool leaf(const NodePtr& n) const { return s->leaf(n); }
  bool better(const NodePtr& a, const NodePtr& b) const { return s->better(a, b); }
  bool bound(const NodePtr& a, const NodePtr& b) const { return s->bound(a, b); }
  bool operator()(const NodePtr& a, const NodePtr& b) const { return (*s)(a, b); }
  bool dominates(const NodePtr& a, const NodePtr& b) const { return s->dominates(a, b); }
  std::pair<bool, bool> dominates_both_ways(const NodePtr& a, const NodePtr& b) const {
    return s->dominates_both_ways(a, b);
  }
  std::string display(const NodePtr& n) const { return s->display(n); }
  std::vector<NodePtr> children(const NodePtr& n) { return s->children(n); }
  const std::vector<NodePtr>& screened_children(const NodePtr& n) {
    noted->insert(noted->end(), {n->id, n->x, n->y, n->item_area, n->waste});
    if (held != nullptr) held->push_back(n);
    const std::vector<NodePtr>& kids = s->screened_children(n);
    for (const NodePtr& k : kids) noted->insert(noted->end(), {k->id, k->x, k->y, k->item_area});
    return kids;
  }
  void keep_screened_child(const NodePtr& n) { s->keep_screened_child(n); }
};

}  // namespace treepacker::rectangle::test
