// File: treesearch/iterative_beam_search.hpp
//
// Anytime beam searches of growing width over a scheme that yields children one at a time; each
// node gets at most queue-size passes, and the work limit counts generated nodes.
#pragma once

#include <algorithm>
#include <utility>

#include "treesearch/common.hpp"

namespace treesearch {

template <NextChildScheme Scheme>
IterativeBeamSearchOutput<Scheme> iterative_beam_search(
    Scheme& scheme, const IterativeBeamSearchParameters<Scheme>& parameters) {
  using NodePtr = typename Scheme::NodePtr;
  IterativeBeamSearchOutput<Scheme> output(scheme, parameters.maximum_size_of_the_solution_pool);
  SearchFormatter<Scheme, IterativeBeamSearchOutput<Scheme>> formatter(scheme, parameters, output);
  formatter.start("Iterative beam search");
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

  std::int64_t queue_size = parameters.minimum_size_of_the_queue;
  output.maximum_size_of_the_queue = queue_size;
  bool stop = false;
  auto goal_reached = [&] {
    return parameters.goal != nullptr &&
           !scheme.better(parameters.goal, output.solution_pool.best());
  };

  for (;;) {
    bool complete = true;
    int cur = 0;
    queues[cur].insert(scheme.root());
    while (!queues[0].empty() || !queues[1].empty()) {
      NodeQueue<Scheme>& q = queues[cur];
      NodeQueue<Scheme>& next = queues[1 - cur];
      NodeHistory<Scheme>& history = parameters.global_history ? global_history : histories[1 - cur];
      while (!q.empty() && !stop) {
        NodePtr current = q.take_front();
        if (scheme.bound(current, output.solution_pool.worst())) continue;
        if (parameters.cutoff != nullptr && scheme.bound(current, parameters.cutoff)) continue;
        if (parameters.timer.needs_to_end() || goal_reached()) {
          stop = true;
          break;
        }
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
              goal_reached()) {
            stop = true;
            break;
          }
          if (scheme.better(child, output.solution_pool.worst())) {
            if (output.solution_pool.add(child) == 2) {
              if (parameters.record_json) {
                output.json["IntermediaryOutputs"].push_back(output.to_json());
              }
              parameters.new_solution_callback(output);
            }
          }
          if (scheme.leaf(child)) continue;
          if (scheme.bound(child, output.solution_pool.worst()) ||
              (parameters.cutoff != nullptr && scheme.bound(child, parameters.cutoff))) {
            continue;
          }
          if (static_cast<std::int64_t>(next.size()) >= queue_size) {
            complete = false;
            if (!scheme(child, *next.rbegin())) continue;
          }
          add_to_history_and_queue(scheme, history, next, child);
          if (static_cast<std::int64_t>(next.size()) > queue_size) remove_last(history, next);
        }
        if (stop) break;
        if (!exhausted) complete = false;
      }
      if (stop) break;
      q.clear();
      if (!parameters.global_history) histories[cur].clear();
      cur = 1 - cur;
    }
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

}  // namespace treesearch
