// File: treesearch/iterative_beam_search.hpp
//
// Anytime beam searches of growing width over a scheme that yields children one at a time; each
// node gets at most queue-size passes, and the work limit counts generated nodes.
#pragma once

#include <algorithm>
#include <cstdint>

#include "treesearch/beam_search_loop.hpp"
#include "treesearch/common.hpp"

namespace treesearch {

namespace detail {

// Takes a node's children one at a time, at most queue-size passes per node, and counts every
// child it gets; the node budget is tested after each one.
template <NextChildScheme SchemeT>
class NextChildExpansion
    : public BeamExpansionBase<SchemeT, IterativeBeamSearchParameters<SchemeT>, IterativeBeamSearchOutput<SchemeT>> {
  using Base = BeamExpansionBase<SchemeT, IterativeBeamSearchParameters<SchemeT>, IterativeBeamSearchOutput<SchemeT>>;

 public:
  using typename Base::NodePtr;
  using Base::Base;

  NodePtr iteration_root() { return this->scheme_.root(); }
  void begin_depth(BeamDepth<SchemeT>&) {}
  void taken() {}
  const NodePtr& worst() const { return this->output_.solution_pool.worst(); }
  void end_iteration(std::int64_t) {}

  bool expand(const NodePtr& current, BeamDepth<SchemeT>& depth) {
    auto& scheme = this->scheme_;
    const auto& parameters = this->parameters_;
    auto& output = this->output_;
    const std::int64_t queue_size = depth.queue_size;
    NodeQueue<SchemeT>& next = depth.next;
    // A scheme may make the children this pass takes all at once (on several threads):
    // as many as the queue size and the node budget let the loop below take.
    if constexpr (requires { scheme.prepare_children(current, queue_size); }) {
      std::int64_t wanted = queue_size;
      if (parameters.maximum_number_of_nodes != -1) {
        wanted = std::min(wanted, parameters.maximum_number_of_nodes - output.number_of_nodes + 1);
      }
      scheme.prepare_children(current, wanted);
    }
    bool exhausted = false;
    for (std::int64_t i = 0; i < queue_size; ++i) {
      if (scheme.children_exhausted(current)) {
        exhausted = true;
        break;
      }
      NodePtr child = scheme.next_child(current);
      if (child == nullptr) continue;
      ++output.number_of_nodes;
      if (parameters.timer.needs_to_end() ||
          (parameters.maximum_number_of_nodes != -1 &&
           output.number_of_nodes > parameters.maximum_number_of_nodes) ||
          this->goal_reached()) {
        return false;
      }
      if (scheme.better(child, output.solution_pool.worst())) this->offer(child);
      if (scheme.leaf(child)) continue;
      if (scheme.bound(child, output.solution_pool.worst()) ||
          (parameters.cutoff != nullptr && scheme.bound(child, parameters.cutoff))) {
        continue;
      }
      if (static_cast<std::int64_t>(next.size()) >= queue_size) {
        depth.complete = false;
        if (!scheme(child, *next.rbegin())) continue;
      }
      add_to_history_and_queue(scheme, depth.history, next, child);
      if (static_cast<std::int64_t>(next.size()) > queue_size) remove_last(depth.history, next);
    }
    if (!exhausted) depth.complete = false;
    return true;
  }
};

}  // namespace detail

template <NextChildScheme Scheme>
IterativeBeamSearchOutput<Scheme> iterative_beam_search(
    Scheme& scheme, const IterativeBeamSearchParameters<Scheme>& parameters) {
  return detail::run_iterative_beam_search<detail::NextChildExpansion<Scheme>>(scheme, parameters,
                                                                               "Iterative beam search");
}

}  // namespace treesearch
