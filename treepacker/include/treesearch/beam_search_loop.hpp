// File: treesearch/beam_search_loop.hpp
//
// The loop both iterative beam searches run: beam searches of growing width from the root, two
// live depth queues and their histories recycled depth after depth, the prune and stop tests on
// each node taken, and the end of an iteration. How a node taken is expanded (one child at a
// time or all at once), what is counted and what the iteration leaves behind is the search's
// expansion policy, called without a virtual call.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>

#include "treesearch/common.hpp"

namespace treesearch::detail {

// What an expansion sees of the loop while it expands the nodes of one depth.
template <class Scheme>
struct BeamDepth {
  NodeQueue<Scheme>& next;       // the queue of the next depth
  NodeHistory<Scheme>& history;  // the history that queue is kept by
  std::int64_t queue_size;
  bool& complete;  // whether this iteration has cut nothing so far
};

// An expansion policy: built from the scheme, the parameters and the output of one search, it
// hands out each iteration's root, is told of each depth and each node taken, expands the nodes
// that pass the loop's tests (false: the search stops) and closes each iteration.
template <class E>
concept BeamExpansion =
    requires(E& e, const typename E::Scheme::NodePtr& node, BeamDepth<typename E::Scheme>& depth) {
      typename E::Parameters;
      typename E::Output;
      { e.iteration_root() } -> std::same_as<typename E::Scheme::NodePtr>;
      e.begin_depth(depth);
      e.taken();
      { e.worst() } -> std::convertible_to<const typename E::Scheme::NodePtr&>;
      { e.goal_reached() } -> std::same_as<bool>;
      { e.expand(node, depth) } -> std::same_as<bool>;
      e.end_iteration(std::int64_t{});
    };

// What every expansion holds: the search's scheme, parameters and output, the goal test and the
// offer of a node to the solution pool.
template <class SchemeT, class ParametersT, class OutputT>
class BeamExpansionBase {
 public:
  using Scheme = SchemeT;
  using Parameters = ParametersT;
  using Output = OutputT;
  using NodePtr = typename Scheme::NodePtr;

  BeamExpansionBase(Scheme& scheme, const Parameters& parameters, Output& output)
      : scheme_(scheme), parameters_(parameters), output_(output) {}

  bool goal_reached() const {
    return parameters_.goal != nullptr && !scheme_.better(parameters_.goal, output_.solution_pool.best());
  }

 protected:
  void offer(const NodePtr& node) {
    if (output_.solution_pool.add(node) == 2) {
      if (parameters_.record_json) output_.json["IntermediaryOutputs"].push_back(output_.to_json());
      parameters_.new_solution_callback(output_);
    }
  }

  Scheme& scheme_;
  const Parameters& parameters_;
  Output& output_;
};

template <BeamExpansion Expansion>
typename Expansion::Output run_iterative_beam_search(typename Expansion::Scheme& scheme,
                                                     const typename Expansion::Parameters& parameters,
                                                     const char* name) {
  using Scheme = typename Expansion::Scheme;
  using NodePtr = typename Scheme::NodePtr;
  using Output = typename Expansion::Output;
  Output output(scheme, parameters.maximum_size_of_the_solution_pool);
  SearchFormatter<Scheme, Output> formatter(scheme, parameters, output);
  formatter.start(name);
  formatter.print_header();

  const NodeQueueOrder<Scheme> order{&scheme};
  NodeQueue<Scheme> queues[2] = {NodeQueue<Scheme>(order), NodeQueue<Scheme>(order)};
  // Declared before the histories it serves, so it outlives them: a class dropped by one
  // history gives its block to the next one made.
  NodeArena arena;
  const auto hasher = typename Scheme::NodeHasher{};
  NodeHistory<Scheme> histories[2] = {NodeHistory<Scheme>(hasher, &arena),
                                      NodeHistory<Scheme>(hasher, &arena)};
  NodeHistory<Scheme> global_history(hasher, &arena);
  Expansion expansion(scheme, parameters, output);

  std::int64_t queue_size = parameters.minimum_size_of_the_queue;
  output.maximum_size_of_the_queue = queue_size;
  bool stop = false;

  for (;;) {
    bool complete = true;
    int cur = 0;
    queues[cur].insert(expansion.iteration_root());
    while (!queues[0].empty() || !queues[1].empty()) {
      NodeQueue<Scheme>& q = queues[cur];
      BeamDepth<Scheme> depth{queues[1 - cur],
                              parameters.global_history ? global_history : histories[1 - cur],
                              queue_size, complete};
      expansion.begin_depth(depth);
      while (!q.empty()) {
        // Taken out of the queue whole: no second count on the node while it is expanded.
        NodePtr current = q.take_front();
        expansion.taken();
        if (scheme.bound(current, expansion.worst())) continue;
        if (parameters.cutoff != nullptr && scheme.bound(current, parameters.cutoff)) continue;
        if (parameters.timer.needs_to_end() || expansion.goal_reached() ||
            !expansion.expand(current, depth)) {
          stop = true;
          break;
        }
      }
      if (stop) break;
      q.clear();
      if (!parameters.global_history) histories[cur].clear();
      cur = 1 - cur;
    }
    expansion.end_iteration(queue_size);
    if (stop) break;
    queues[0].clear();
    queues[1].clear();
    histories[0].clear();
    histories[1].clear();
    global_history.clear();
    if (complete) {
      output.complete = true;
      parameters.new_solution_callback(output);
    }
    formatter.print("q " + std::to_string(queue_size));
    std::int64_t next_size = next_queue_size(queue_size, parameters.growth_factor);
    if (next_size > parameters.maximum_size_of_the_queue) break;
    queue_size = next_size;
    output.maximum_size_of_the_queue = queue_size;
    if (complete) break;
  }
  formatter.end();
  return output;
}

}  // namespace treesearch::detail
