// File: treepacker/irregular/prefix_scheme.hpp
//
// Searches that start from a given partial layout: the session context holding one instance and
// its branching schemes by key (guide × 8 + direction), the search state shared by the searches
// of one call (request, stop callback, statistics), and the prefix scheme that lets the generic
// beam search run from a node under a bin limit while it samples complete layouts.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "treepacker/irregular/branching_scheme.hpp"

namespace treepacker::irregular {

struct SearchRequest {
  std::int64_t queue_size = 1;
  std::int64_t node_budget = 0;
  std::int64_t iteration_limit = 1;
  double approximation_ratio = 0;
};

struct SearchStats {
  std::int64_t nodes_expanded = 0;
  std::int64_t queue_size = 0;
  std::int64_t completed_queue_size = 0;
  std::int64_t searches = 0;
  std::int64_t iterations = 0;
  std::int32_t stop_reason = 0;  // 0 running, 1 node budget, 2 stopped by the caller, 3 the byte budget
  std::uint32_t directions_used = 0;
  std::uint32_t guides_used = 0;
  std::int32_t best_bins = 0;
};

using StopCallback = std::uint8_t (*)(void*);

struct SearchState {
  SearchRequest request;
  StopCallback stop_callback = nullptr;
  void* callback_data = nullptr;
  // What the search's nodes are counted in, and held to (none: no byte budget).
  NodeStorageAccount* account = nullptr;
  // Whether a prefix search gives back the lists no later step of it reads (tests compare with
  // searches that keep them all).
  bool give_back = true;
  SearchStats stats;

  // Whether the search must end now (the caller's stop, the node budget, then the byte budget);
  // records why.
  bool stop_test();
};

// One session: the built instance and the schemes built for it so far.
class IContext {
 public:
  IContext(Instance instance, double approximation_ratio)
      : IContext(std::make_shared<const Instance>(std::move(instance)), approximation_ratio) {}
  // A built instance never changes, so sessions of the same instance may share one.
  IContext(std::shared_ptr<const Instance> instance, double approximation_ratio)
      : instance_(std::move(instance)), approximation_ratio_(approximation_ratio) {}

  [[nodiscard]] const Instance& instance() const { return *instance_; }
  [[nodiscard]] double approximation_ratio() const { return approximation_ratio_; }
  std::mutex& mutex() { return mutex_; }
  // The account the session's searches and nodes are counted in (none: not counted); set while
  // no search runs.
  [[nodiscard]] NodeStorageAccount* account() const { return account_.get(); }
  [[nodiscard]] const std::shared_ptr<NodeStorageAccount>& account_handle() const { return account_; }
  void use_account(std::shared_ptr<NodeStorageAccount> account) { account_ = std::move(account); }
  // The scheme of a key, built on first use; the caller holds the mutex.
  BranchingScheme& scheme(std::uint32_t key);

 private:
  std::shared_ptr<const Instance> instance_;
  std::shared_ptr<NodeStorageAccount> account_;
  std::array<std::unique_ptr<BranchingScheme>, 32> schemes_;
  std::mutex mutex_;
  double approximation_ratio_;
};

// Whether node a precedes node b under a guide (the order of the beam's queues).
bool guide_precedes(int guide_id, const BranchingScheme::Node& a, const BranchingScheme::Node& b);
// Whether a makes b useless: fewer bins, or a frontier nowhere right of b's and the same obstacles.
bool node_dominates(const BranchingScheme::Node& a, const BranchingScheme::Node& b);
std::uint64_t splitmix64(std::uint64_t state);

struct ChildCollector {
  std::uint64_t capacity = 0;
  std::uint64_t seen = 0;
  std::vector<BranchingScheme::NodePtr> nodes;
};

class PrefixScheme {
 public:
  using Node = BranchingScheme::Node;
  using NodePtr = BranchingScheme::NodePtr;

  struct NodeHasher {
    std::size_t operator()(const NodePtr& node) const;
    bool operator()(const NodePtr& a, const NodePtr& b) const {
      return a->item_number_of_copies == b->item_number_of_copies;
    }
  };

  PrefixScheme(BranchingScheme& scheme, NodePtr root, std::int32_t bin_limit, ChildCollector* collector,
               bool give_back = true)
      : scheme_(&scheme), root_(std::move(root)), bin_limit_(bin_limit), collector_(collector), give_back_(give_back) {}

  NodePtr root() const { return root_; }
  std::vector<NodePtr> children(const NodePtr& node);
  // The children the beam search screens, and the completion of those it keeps (see
  // `BranchingScheme::screened_children`).
  std::vector<NodePtr> screened_children(const NodePtr& node);
  void keep_screened_child(const NodePtr& child) { scheme_->keep_screened_child(child); }
  [[nodiscard]] bool leaf(const NodePtr& node) const { return scheme_->leaf(node); }
  [[nodiscard]] bool better(const NodePtr& a, const NodePtr& b) const { return scheme_->better(a, b); }
  [[nodiscard]] bool bound(const NodePtr& a, const NodePtr& b) const { return scheme_->bound(a, b); }
  bool operator()(const NodePtr& a, const NodePtr& b) const {
    return guide_precedes(scheme_->parameters().guide_id, *a, *b);
  }
  [[nodiscard]] bool dominates(const NodePtr& a, const NodePtr& b) const { return node_dominates(*a, *b); }
  // What the histories keep next to each node: its bin count and its number of obstacles, by
  // which pairs of a class are ruled out without walking their skylines.
  struct HistorySummary {
    std::int64_t number_of_bins = 0;
    std::size_t obstacles = 0;
  };
  // Taken when the node is kept, with its lists built.
  HistorySummary history_summary(const NodePtr& node) const {
    return {node->number_of_bins, node->extra_trapezoids.size()};
  }
  // a does not dominate b (`node_dominates`): a has more bins, or as many and another number
  // of obstacles.
  static bool summary_rules_out(const HistorySummary& a, const HistorySummary& b) {
    return a.number_of_bins > b.number_of_bins ||
           (a.number_of_bins == b.number_of_bins && a.obstacles != b.obstacles);
  }
  [[nodiscard]] std::string display(const NodePtr& node) const;

  // Gives back what no later step of this search reads (see `BranchingScheme::release_lists`):
  // the skylines of the node expanded last, once its children are made and completed, and the
  // insertion lists of a depth's parents once the depth below them is expanded. The last
  // `kWholeTail` placements of a layout keep both, since moves expand them again. `finish` gives
  // back what the end of the search leaves.
  static constexpr std::int64_t kWholeTail = 8;
  void finish();

 private:
  bool releasable(const Node& node) const;
  void release_before(const NodePtr& node);

  BranchingScheme* scheme_;
  NodePtr root_;
  std::int32_t bin_limit_;
  ChildCollector* collector_;
  bool give_back_;
  NodePtr last_expanded_;
  std::int64_t depth_ = -1;         // the depth being expanded
  std::vector<NodePtr> parents_;  // the parents of the nodes expanded at it
};

// One beam pass of width request.queue_size from `start`; complete nodes met on the way go into
// `children` (when given) up to `child_limit`. Returns the best node found, `start` if none.
BranchingScheme::NodePtr run_prefix_search(BranchingScheme& scheme, BranchingScheme::NodePtr start,
                                           std::int32_t bin_limit, SearchState& state,
                                           std::vector<BranchingScheme::NodePtr>* children, std::size_t child_limit);

}  // namespace treepacker::irregular
