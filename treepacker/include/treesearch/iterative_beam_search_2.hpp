// File: treesearch/iterative_beam_search_2.hpp
//
// Anytime beam searches of growing width over a scheme that yields all children of a node at
// once. The work limit counts expanded nodes; an optional dump writes each iteration's tree.
#pragma once

#include <fstream>
#include <stdexcept>
#include <utility>

#include "treesearch/common.hpp"

namespace treesearch {

template <AllChildrenScheme Scheme>
IterativeBeamSearch2Output<Scheme> iterative_beam_search_2(
    Scheme& scheme, const IterativeBeamSearch2Parameters<Scheme>& parameters) {
  using NodePtr = typename Scheme::NodePtr;
  IterativeBeamSearch2Output<Scheme> output(scheme, parameters.maximum_size_of_the_solution_pool);
  SearchFormatter<Scheme, IterativeBeamSearch2Output<Scheme>> formatter(scheme, parameters, output);
  formatter.start("Iterative beam search 2");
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
  const bool dump = !parameters.search_tree_dump_path.empty();

  std::int64_t queue_size = parameters.minimum_size_of_the_queue;
  output.maximum_size_of_the_queue = queue_size;
  bool stop = false;
  auto offer = [&](const NodePtr& node) {
    if (output.solution_pool.add(node) == 2) {
      if (parameters.record_json) output.json["IntermediaryOutputs"].push_back(output.to_json());
      parameters.new_solution_callback(output);
    }
  };
  auto goal_reached = [&] {
    return parameters.goal != nullptr &&
           !scheme.better(parameters.goal, output.solution_pool.best());
  };

  for (;;) {
    nlohmann::json tree;
    NodePtr root = scheme.root();
    if (dump) tree["Nodes"][static_cast<std::size_t>(root->id)] = nullptr;
    ++output.number_of_nodes_generated;
    int cur = 0;
    queues[cur].insert(root);
    bool complete = true;
    ++output.number_of_nodes_added;

    while (!queues[0].empty() || !queues[1].empty()) {
      NodeQueue<Scheme>& q = queues[cur];
      NodeQueue<Scheme>& next = queues[1 - cur];
      NodeHistory<Scheme>& history = parameters.global_history ? global_history : histories[1 - cur];
      // The pool's worst node, read once and again only after the pool changed, and the next
      // queue's last node while the queue is full (else none), kept ready as the queue changes:
      // most children are screened against them and dropped. `early_last` is that node once this
      // iteration is incomplete.
      const NodePtr* worst = &output.solution_pool.worst();
      const NodePtr* next_last = nullptr;
      const NodePtr* early_last = nullptr;
      auto next_changed = [&] {
        next_last = static_cast<std::int64_t>(next.size()) >= queue_size && !next.empty()
                        ? &next.back()
                        : nullptr;
        early_last = complete ? nullptr : next_last;
      };
      next_changed();
      while (!q.empty()) {
        // Taken out of the queue whole: no second count on the node while it is expanded.
        NodePtr current = q.take_front();
        ++output.number_of_nodes_processed;
        if (scheme.bound(current, *worst)) continue;
        if (parameters.cutoff != nullptr && scheme.bound(current, parameters.cutoff)) continue;
        if (parameters.timer.needs_to_end() || goal_reached()) {
          stop = true;
          break;
        }
        const auto& children = children_to_screen(scheme, current);
        ++output.number_of_nodes_expanded;
        if (dump) {
          // Before the screening, which adds nothing to the tree: the loop below then has no
          // test for it.
          for (const NodePtr& child : children) {
            if (child == nullptr) break;
            tree["Nodes"][static_cast<std::size_t>(child->id)] = nullptr;
          }
        }
        for (const NodePtr& child : children) {
          if (child == nullptr) {
            throw std::runtime_error(
                "treesearch::iterative_beam_search_2: 'child' must not be 'nullptr'.");
          }
          ++output.number_of_nodes_generated;
          if (scheme.better(child, *worst)) {
            keep_screened_child(scheme, child);
            offer(child);
            worst = &output.solution_pool.worst();
          }
          // Once this iteration is incomplete, a child that does not go before the full next
          // queue's last node is dropped whatever the leaf and bound screens (pure) would say:
          // most children end here, so the order screen comes first for them.
          bool before_last = false;
          if (early_last != nullptr) {
            if (!scheme(child, *early_last)) continue;
            before_last = true;
          }
          if (scheme.leaf(child) || scheme.bound(child, *worst) ||
              (parameters.cutoff != nullptr && scheme.bound(child, parameters.cutoff))) {
            continue;
          }
          if (next_last != nullptr) {
            if (complete) {
              complete = false;
              early_last = next_last;
            }
            if (!before_last && !scheme(child, *next_last)) continue;
          }
          keep_screened_child(scheme, child);
          if (add_to_history_and_queue(scheme, history, next, child)) {
            ++output.number_of_nodes_added;
          }
          if (static_cast<std::int64_t>(next.size()) > queue_size) remove_last(history, next);
          next_changed();
        }
        if (parameters.maximum_number_of_nodes_expanded != -1 &&
            output.number_of_nodes_expanded > parameters.maximum_number_of_nodes_expanded) {
          stop = true;
          break;
        }
      }
      if (stop) break;
      q.clear();
      if (!parameters.global_history) histories[cur].clear();
      cur = 1 - cur;
    }

    if (dump) {
      tree["Init"] = nullptr;
      std::string path = parameters.search_tree_dump_path + "_q_" + std::to_string(queue_size) +
                         ".json";
      std::ofstream file(path, std::ios::out | std::ios::trunc);
      if (!file.is_open()) {
        throw std::runtime_error("Unable to open file \"" + path + "\".");
      }
      file << tree.dump(4) << '\n';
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
