// The bottom-left scheme behind a wrapper that notes, for every node whose children a search asks
// for, the node's id, position, item area and waste, then each child's id, position and item
// area: tests compare what two searches asked of the scheme.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "treepacker/rectangle/branching_scheme.hpp"

namespace treepacker::rectangle::test {

struct NotingBottomLeft {
  using Node = BranchingScheme::Node;
  using NodePtr = BranchingScheme::NodePtr;
  using NodeHasher = BranchingScheme::NodeHasher;
  BranchingScheme* s;
  std::vector<std::int64_t>* noted;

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
    const std::vector<NodePtr>& kids = s->screened_children(n);
    for (const NodePtr& k : kids) noted->insert(noted->end(), {k->id, k->x, k->y, k->item_area});
    return kids;
  }
  void keep_screened_child(const NodePtr& n) { s->keep_screened_child(n); }
};

}  // namespace treepacker::rectangle::test
