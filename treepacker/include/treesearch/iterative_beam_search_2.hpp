// File: treesearch/iterative_beam_search_2.hpp
//
// Anytime beam searches of growing width over a scheme that yields all children of a node at
// once. The work limit counts expanded nodes; an optional dump writes each iteration's tree.
#pragma once

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>

#include "treesearch/beam_search_loop.hpp"
#include "treesearch/common.hpp"

namespace treesearch {

namespace detail {

// Takes all children of a node at once and screens every one of them; it counts the nodes
// generated, added, processed and expanded, tests the budget of expanded nodes after a node's
// children, and writes each iteration's tree when asked.
template <AllChildrenScheme SchemeT>
class AllChildrenExpansion
    : public BeamExpansionBase<SchemeT, IterativeBeamSearch2Parameters<SchemeT>, IterativeBeamSearch2Output<SchemeT>> {
  using Base = BeamExpansionBase<SchemeT, IterativeBeamSearch2Parameters<SchemeT>, IterativeBeamSearch2Output<SchemeT>>;

 public:
  using typename Base::NodePtr;

  AllChildrenExpansion(SchemeT& scheme, const IterativeBeamSearch2Parameters<SchemeT>& parameters,
                       IterativeBeamSearch2Output<SchemeT>& output)
      : Base(scheme, parameters, output), dump_(!parameters.search_tree_dump_path.empty()) {}

  // The root counts as generated and added at every iteration.
  NodePtr iteration_root() {
    tree_ = nullptr;
    NodePtr root = this->scheme_.root();
    if (dump_) tree_["Nodes"][static_cast<std::size_t>(root->id)] = nullptr;
    ++this->output_.number_of_nodes_generated;
    ++this->output_.number_of_nodes_added;
    return root;
  }

  void begin_depth(BeamDepth<SchemeT>& depth) {
    worst_ = &this->output_.solution_pool.worst();
    next_last_ = nullptr;
    early_last_ = nullptr;
    next_changed(depth);
  }

  void taken() { ++this->output_.number_of_nodes_processed; }
  const NodePtr& worst() const { return *worst_; }

  bool expand(const NodePtr& current, BeamDepth<SchemeT>& depth) {
    auto& scheme = this->scheme_;
    const auto& parameters = this->parameters_;
    auto& output = this->output_;
    const auto& children = children_to_screen(scheme, current);
    ++output.number_of_nodes_expanded;
    if (dump_) {
      // Before the screening, which adds nothing to the tree: the loop below then has no
      // test for it.
      for (const NodePtr& child : children) {
        if (child == nullptr) break;
        tree_["Nodes"][static_cast<std::size_t>(child->id)] = nullptr;
      }
    }
    for (const NodePtr& child : children) {
      if (child == nullptr) {
        throw std::runtime_error("treesearch::iterative_beam_search_2: 'child' must not be 'nullptr'.");
      }
      ++output.number_of_nodes_generated;
      if (scheme.better(child, *worst_)) {
        keep_screened_child(scheme, child);
        this->offer(child);
        worst_ = &output.solution_pool.worst();
      }
      // Once this iteration is incomplete, a child that does not go before the full next
      // queue's last node is dropped whatever the leaf and bound screens (pure) would say:
      // most children end here, so the order screen comes first for them.
      bool before_last = false;
      if (early_last_ != nullptr) {
        if (!scheme(child, *early_last_)) continue;
        before_last = true;
      }
      if (scheme.leaf(child) || scheme.bound(child, *worst_) ||
          (parameters.cutoff != nullptr && scheme.bound(child, parameters.cutoff))) {
        continue;
      }
      if (next_last_ != nullptr) {
        if (depth.complete) {
          depth.complete = false;
          early_last_ = next_last_;
        }
        if (!before_last && !scheme(child, *next_last_)) continue;
      }
      keep_screened_child(scheme, child);
      if (add_to_history_and_queue(scheme, depth.history, depth.next, child)) {
        ++output.number_of_nodes_added;
      }
      if (static_cast<std::int64_t>(depth.next.size()) > depth.queue_size) {
        remove_last(depth.history, depth.next);
      }
      next_changed(depth);
    }
    return parameters.maximum_number_of_nodes_expanded == -1 ||
           output.number_of_nodes_expanded <= parameters.maximum_number_of_nodes_expanded;
  }

  // Also when the search stopped in this iteration: its tree is written all the same.
  void end_iteration(std::int64_t queue_size) {
    if (!dump_) return;
    tree_["Init"] = nullptr;
    std::string path = this->parameters_.search_tree_dump_path + "_q_" + std::to_string(queue_size) + ".json";
    std::ofstream file(path, std::ios::out | std::ios::trunc);
    if (!file.is_open()) {
      throw std::runtime_error("Unable to open file \"" + path + "\".");
    }
    file << tree_.dump(4) << '\n';
  }

 private:
  // The next queue's last node while the queue is full (else none), kept ready as the queue
  // changes; `early_last_` is that node once this iteration is incomplete.
  void next_changed(const BeamDepth<SchemeT>& depth) {
    next_last_ = static_cast<std::int64_t>(depth.next.size()) >= depth.queue_size && !depth.next.empty()
                     ? &depth.next.back()
                     : nullptr;
    early_last_ = depth.complete ? nullptr : next_last_;
  }

  const bool dump_;
  nlohmann::json tree_;
  // The pool's worst node, read once and again only after the pool changed, and the full next
  // queue's last nodes: most children are screened against them and dropped.
  const NodePtr* worst_ = nullptr;
  const NodePtr* next_last_ = nullptr;
  const NodePtr* early_last_ = nullptr;
};

}  // namespace detail

template <AllChildrenScheme Scheme>
IterativeBeamSearch2Output<Scheme> iterative_beam_search_2(
    Scheme& scheme, const IterativeBeamSearch2Parameters<Scheme>& parameters) {
  return detail::run_iterative_beam_search<detail::AllChildrenExpansion<Scheme>>(scheme, parameters,
                                                                                 "Iterative beam search 2");
}

}  // namespace treesearch
