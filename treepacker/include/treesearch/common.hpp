// File: treesearch/common.hpp
//
// What the tree searches share: the branching-scheme requirements, the search parameters and
// outputs, the node solution pool, the progress formatter, and the history insertion that keeps
// one node per dominance class in a depth queue.
#pragma once

#include <algorithm>
#include <bit>
#include <concepts>
#include <cstdint>
#include <functional>
#include <iomanip>
#include <iterator>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "solvertools/parameters.hpp"
#include "treesearch/node_arena.hpp"

namespace treesearch {

// What every search needs of a branching scheme: shared nodes carrying an `id`, a root, the
// comparisons, the queue order (the scheme's call operator), dominance, a hasher/equality on
// nodes and a display text.
template <class S>
concept BranchingSchemeBase = requires(S& s, const S& cs, const typename S::NodePtr& n) {
  { s.root() } -> std::convertible_to<typename S::NodePtr>;
  { cs.leaf(n) } -> std::same_as<bool>;
  { cs.better(n, n) } -> std::same_as<bool>;
  { cs.bound(n, n) } -> std::same_as<bool>;
  { cs(n, n) } -> std::same_as<bool>;
  { cs.dominates(n, n) } -> std::same_as<bool>;
  { cs.display(n) } -> std::convertible_to<std::string>;
  { n->id } -> std::convertible_to<std::int64_t>;
  typename S::NodeHasher;
};

// Schemes that hand out all children of a node at once (iterative_beam_search_2).
template <class S>
concept AllChildrenScheme = BranchingSchemeBase<S> && requires(S& s, const typename S::NodePtr& n) {
  { s.children(n) } -> std::convertible_to<std::vector<typename S::NodePtr>>;
};

// Schemes that hand out children one at a time (iterative_beam_search).
template <class S>
concept NextChildScheme = BranchingSchemeBase<S> && requires(S& s, const S& cs,
                                                             const typename S::NodePtr& n) {
  { s.next_child(n) } -> std::convertible_to<typename S::NodePtr>;
  { cs.children_exhausted(n) } -> std::same_as<bool>;
};

// A scheme may hand out children that carry only what the search screens them by
// (`screened_children`), completing one with `keep_screened_child` before the search keeps it.
// Other schemes hand out whole children, and keeping one is nothing.
template <class Scheme>
decltype(auto) children_to_screen(Scheme& scheme, const typename Scheme::NodePtr& node) {
  if constexpr (requires { scheme.screened_children(node); }) {
    return scheme.screened_children(node);
  } else {
    return scheme.children(node);
  }
}

template <class Scheme>
void keep_screened_child(Scheme& scheme, const typename Scheme::NodePtr& child) {
  if constexpr (requires { scheme.keep_screened_child(child); }) scheme.keep_screened_child(child);
}

template <class Scheme>
class Output;

template <class Scheme>
class Parameters : public solvertools::Parameters {
 public:
  using NodePtr = typename Scheme::NodePtr;
  nlohmann::json to_json() const override {
    nlohmann::json j = solvertools::Parameters::to_json();
    j["MaximumSizeOfTheSolutionPool"] = maximum_size_of_the_solution_pool;
    j["HasGoal"] = goal != nullptr;
    j["HasCutoff"] = cutoff != nullptr;
    return j;
  }
  void format(std::ostream& os) const override {
    int w = format_width();
    format_base(os, w);
    format_tree(os, w);
  }

  std::int64_t maximum_size_of_the_solution_pool = 1;
  std::function<void(const Output<Scheme>&)> new_solution_callback = [](const Output<Scheme>&) {};
  NodePtr goal;
  NodePtr cutoff;
  std::string search_tree_dump_path;

 protected:
  void format_tree(std::ostream& os, int w) const {
    solvertools::format_line(os, w, "Maximum size of the solution pool: ",
                             maximum_size_of_the_solution_pool);
    solvertools::format_line(os, w, "Has goal: ", goal != nullptr);
    solvertools::format_line(os, w, "Has cutoff: ", cutoff != nullptr);
  }
};

// The beam searches' parameters: how the queue grows and whether one history serves all depths,
// beside a work limit that each search names.
template <class Scheme>
class BeamParameters : public Parameters<Scheme> {
 public:
  double growth_factor = 2;
  std::int64_t minimum_size_of_the_queue = 1;
  std::int64_t maximum_size_of_the_queue = 1024;
  bool global_history = true;

 protected:
  nlohmann::json beam_json(const char* limit_key, std::int64_t limit) const {
    nlohmann::json j = Parameters<Scheme>::to_json();
    j[limit_key] = limit;
    j["GrowthFactor"] = growth_factor;
    j["MinimumSizeOfTheQueue"] = minimum_size_of_the_queue;
    j["MaximumSizeOfTheQueue"] = maximum_size_of_the_queue;
    j["GlobalHistory"] = global_history;
    return j;
  }
  void format_beam(std::ostream& os, const char* limit_label, std::int64_t limit) const {
    Parameters<Scheme>::format(os);
    int w = this->format_width();
    solvertools::format_line(os, w, limit_label, limit);
    solvertools::format_line(os, w, "Growth factor: ", growth_factor);
    solvertools::format_line(os, w, "Minimum size of the queue: ", minimum_size_of_the_queue);
    solvertools::format_line(os, w, "Maximum size of the queue: ", maximum_size_of_the_queue);
    solvertools::format_line(os, w, "Global history: ", global_history);
  }
};

template <class Scheme>
class IterativeBeamSearchParameters : public BeamParameters<Scheme> {
 public:
  int format_width() const override { return 36; }
  nlohmann::json to_json() const override {
    return this->beam_json("MaximumNumberOfNodes", maximum_number_of_nodes);
  }
  void format(std::ostream& os) const override {
    this->format_beam(os, "Maximum number of nodes: ", maximum_number_of_nodes);
  }
  std::int64_t maximum_number_of_nodes = -1;
};

template <class Scheme>
class IterativeBeamSearch2Parameters : public BeamParameters<Scheme> {
 public:
  int format_width() const override { return 37; }
  nlohmann::json to_json() const override {
    return this->beam_json("MaximumNumberOfNodesExpanded", maximum_number_of_nodes_expanded);
  }
  void format(std::ostream& os) const override {
    this->format_beam(os, "Maximum number of nodes expanded: ", maximum_number_of_nodes_expanded);
  }
  std::int64_t maximum_number_of_nodes_expanded = -1;
};

// The best nodes found, best first. Equally good nodes keep creation (id) order, so equal runs
// give equal pools.
template <class Scheme>
class NodeSolutionPool {
 public:
  using NodePtr = typename Scheme::NodePtr;
  struct Order {
    const Scheme* scheme;
    bool operator()(const NodePtr& a, const NodePtr& b) const {
      if (scheme->better(a, b)) return true;
      if (scheme->better(b, a)) return false;
      return a->id < b->id;
    }
  };

  using Nodes = std::set<NodePtr, Order>;

  NodeSolutionPool(const Scheme& scheme, std::int64_t maximum_size, NodePtr root)
      : maximum_size_(maximum_size), nodes_(Order{&scheme}) {
    nodes_.insert(std::move(root));
  }

  const NodePtr& best() const { return *nodes_.begin(); }
  const NodePtr& worst() const { return *nodes_.rbegin(); }
  std::size_t size() const { return nodes_.size(); }
  const Nodes& nodes() const { return nodes_; }

  // 0: not kept; 1: kept; 2: new best node.
  int add(const NodePtr& node) {
    const Order& order = nodes_.key_comp();
    const auto size = static_cast<std::int64_t>(nodes_.size());
    if (size >= maximum_size_ && !order.scheme->better(node, worst())) return 0;
    bool new_best = order.scheme->better(node, best());
    bool inserted;
    if (size == maximum_size_) {
      // A full pool: inserting and then dropping the last node (the old worst, which `node` goes
      // before) is the worst's tree node taking `node`, with no allocation.
      inserted = nodes_.find(node) == nodes_.end();
      if (inserted) {
        auto worst_node = nodes_.extract(std::prev(nodes_.end()));
        worst_node.value() = node;
        nodes_.insert(std::move(worst_node));
      }
    } else {
      inserted = nodes_.insert(node).second;
      if (static_cast<std::int64_t>(nodes_.size()) > maximum_size_) {
        nodes_.erase(std::prev(nodes_.end()));
      }
    }
    if (new_best) return 2;
    return inserted ? 1 : 0;
  }

 private:
  std::int64_t maximum_size_;
  Nodes nodes_;
};

template <class Scheme>
class Output {
 public:
  Output(Scheme& scheme, std::int64_t pool_size)
      : solution_pool(scheme, pool_size, scheme.root()), scheme_(&scheme) {}
  virtual ~Output() = default;

  virtual nlohmann::json to_json() const {
    return nlohmann::json{{"Value", scheme_->display(solution_pool.best())}, {"Time", time}};
  }
  virtual int format_width() const { return 30; }
  virtual void format(std::ostream& os) const { format_base(os, format_width()); }

  const Scheme& scheme() const { return *scheme_; }

  nlohmann::json json;
  NodeSolutionPool<Scheme> solution_pool;
  double time = 0;

 protected:
  void format_base(std::ostream& os, int w) const {
    solvertools::format_line(os, w, "Value: ", scheme_->display(solution_pool.best()));
    solvertools::format_line(os, w, "Time: ", time);
  }

 private:
  const Scheme* scheme_;
};

template <class Scheme>
class IterativeBeamSearchOutput : public Output<Scheme> {
 public:
  using Output<Scheme>::Output;
  nlohmann::json to_json() const override {
    nlohmann::json j = Output<Scheme>::to_json();
    j["NumberOfNodes"] = number_of_nodes;
    j["MaximumSizeOfTheQueue"] = maximum_size_of_the_queue;
    return j;
  }
  int format_width() const override { return 28; }
  void format(std::ostream& os) const override {
    int w = format_width();
    this->format_base(os, w);
    solvertools::format_line(os, w, "Number of nodes: ", number_of_nodes);
    solvertools::format_line(os, w, "Maximum size of the queue: ", maximum_size_of_the_queue);
  }
  std::int64_t number_of_nodes = 0;
  std::int64_t maximum_size_of_the_queue = 0;
  bool complete = false;
};

template <class Scheme>
class IterativeBeamSearch2Output : public Output<Scheme> {
 public:
  using Output<Scheme>::Output;
  nlohmann::json to_json() const override {
    nlohmann::json j = Output<Scheme>::to_json();
    j["NumberOfNodesGenerated"] = number_of_nodes_generated;
    j["NumberOfNodesAdded"] = number_of_nodes_added;
    j["NumberOfNodesProcessed"] = number_of_nodes_processed;
    j["NumberOfNodesExpanded"] = number_of_nodes_expanded;
    j["MaximumSizeOfTheQueue"] = maximum_size_of_the_queue;
    return j;
  }
  int format_width() const override { return 37; }
  void format(std::ostream& os) const override {
    int w = format_width();
    this->format_base(os, w);
    solvertools::format_line(os, w, "Number of nodes generated: ", number_of_nodes_generated);
    solvertools::format_line(os, w, "Number of nodes added: ", number_of_nodes_added);
    solvertools::format_line(os, w, "Number of nodes processed: ", number_of_nodes_processed);
    solvertools::format_line(os, w, "Number of nodes expanded: ", number_of_nodes_expanded);
    solvertools::format_line(os, w, "Maximum size of the queue: ", maximum_size_of_the_queue);
  }
  std::int64_t number_of_nodes_generated = 0;
  std::int64_t number_of_nodes_added = 0;
  std::int64_t number_of_nodes_processed = 0;
  std::int64_t number_of_nodes_expanded = 0;
  std::int64_t maximum_size_of_the_queue = 0;
  bool complete = false;
};

// Prints progress to the parameters' message targets when the verbosity is not 0; the stream
// is created only then, so a silent run opens no file. The output's JSON record is written
// unless the parameters' `record_json` is false.
template <class Scheme, class OutputT>
class SearchFormatter {
 public:
  SearchFormatter(const Scheme& scheme, const solvertools::Parameters& parameters, OutputT& output)
      : scheme_(scheme), parameters_(parameters), output_(output) {
    if (parameters_.verbosity_level != 0) {
      stream_ = std::make_unique<solvertools::ComposeStream>(
          parameters_.messages_streams, parameters_.messages_to_stdout, false,
          parameters_.messages_path);
    }
  }

  void start(const std::string& name) {
    if (parameters_.record_json) output_.json["Parameters"] = parameters_.to_json();
    if (!stream_) return;
    std::ostream& os = *stream_;
    os << "======================================\n"
       << "              TreeSearch              \n"
       << "======================================\n\n"
       << "Algorithm\n---------\n" << name << "\n\nParameters\n----------\n";
    parameters_.format(os);
  }
  void print_header() {
    if (!stream_) return;
    std::ostream& os = *stream_;
    os << '\n' << std::right << std::setw(11) << "Time" << std::setw(32) << "Value"
       << std::setw(32) << "Comment" << '\n'
       << std::setw(11) << "----" << std::setw(32) << "-----" << std::setw(32) << "-------"
       << '\n';
  }
  void print(const std::string& comment) {
    output_.time = parameters_.timer.elapsed_seconds();
    if (!stream_) return;
    std::ostream& os = *stream_;
    auto flags = os.flags();
    auto precision = os.precision();
    os << std::fixed << std::setprecision(3) << std::setw(11) << output_.time;
    os.flags(flags);
    os.precision(precision);
    os << std::setw(32) << scheme_.display(output_.solution_pool.best()) << std::setw(32)
       << comment << '\n';
  }
  void end() {
    output_.time = parameters_.timer.elapsed_seconds();
    if (parameters_.record_json) output_.json["Output"] = output_.to_json();
    if (!stream_) return;
    std::ostream& os = *stream_;
    os << "\nFinal statistics\n----------------\n";
    output_.format(os);
    os.flush();
  }

 private:
  const Scheme& scheme_;
  const solvertools::Parameters& parameters_;
  OutputT& output_;
  std::unique_ptr<solvertools::ComposeStream> stream_;
};

template <class Scheme>
struct NodeQueueOrder {
  const Scheme* scheme;
  bool operator()(const typename Scheme::NodePtr& a, const typename Scheme::NodePtr& b) const {
    return (*scheme)(a, b);
  }
};

// A search's queue: its nodes in the scheme's order, without two equivalent nodes (a node an
// equivalent one is already in goes in no more, as in an ordered set). The nodes sit in slots
// that keep their place, and the order is a contiguous list of slot numbers: a node joins or
// leaves by a binary search and a short move of numbers, with no allocation once the lists have
// grown, and the first node leaves without moving the others.
template <class Scheme>
class NodeQueue {
 public:
  using NodePtr = typename Scheme::NodePtr;
  using Order = NodeQueueOrder<Scheme>;

  class const_iterator {
   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = NodePtr;
    using difference_type = std::ptrdiff_t;
    using pointer = const NodePtr*;
    using reference = const NodePtr&;

    const_iterator() = default;
    reference operator*() const { return (*slots_)[*at_]; }
    pointer operator->() const { return &**this; }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator it = *this;
      ++at_;
      return it;
    }
    const_iterator& operator--() {
      --at_;
      return *this;
    }
    const_iterator operator--(int) {
      const_iterator it = *this;
      --at_;
      return it;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.at_ == b.at_; }

   private:
    friend class NodeQueue;
    const_iterator(const std::uint32_t* at, const std::vector<NodePtr>* slots) : at_(at), slots_(slots) {}
    const std::uint32_t* at_ = nullptr;
    const std::vector<NodePtr>* slots_ = nullptr;
  };
  using iterator = const_iterator;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;
  using reverse_iterator = const_reverse_iterator;

  explicit NodeQueue(const Order& order) : order_(order) {}

  bool empty() const { return first_ == ranks_.size(); }
  std::size_t size() const { return ranks_.size() - first_; }
  const_iterator begin() const { return iterator_at(first_); }
  const_iterator end() const { return iterator_at(ranks_.size()); }
  const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }
  const NodePtr& front() const { return slots_[ranks_[first_]]; }
  const NodePtr& back() const { return slots_[ranks_.back()]; }

  // As an ordered set's insert: no place for a node an equivalent one holds.
  std::pair<const_iterator, bool> insert(const NodePtr& node) {
    const std::size_t at = lower_bound(node);
    if (at != ranks_.size() && !order_(node, slots_[ranks_[at]])) return {iterator_at(at), false};
    std::uint32_t slot;
    if (free_.empty()) {
      slot = static_cast<std::uint32_t>(slots_.size());
      slots_.push_back(node);
    } else {
      slot = free_.back();
      free_.pop_back();
      slots_[slot] = node;
    }
    ranks_.insert(ranks_.begin() + static_cast<std::ptrdiff_t>(at), slot);
    return {iterator_at(at), true};
  }

  // As an ordered set's erase by key: the node equivalent to `node`, if any, goes.
  std::size_t erase(const NodePtr& node) {
    const std::size_t at = lower_bound(node);
    if (at == ranks_.size() || order_(node, slots_[ranks_[at]])) return 0;
    erase_at(at);
    return 1;
  }
  void erase(const_iterator it) { erase_at(static_cast<std::size_t>(it.at_ - ranks_.data())); }

  // The first node, taken out: no second count on it while the search expands it.
  NodePtr take_front() {
    const std::uint32_t slot = ranks_[first_++];
    NodePtr node = std::move(slots_[slot]);
    free_.push_back(slot);
    if (first_ == ranks_.size()) clear();
    return node;
  }
  void pop_back() {
    release(ranks_.back());
    ranks_.pop_back();
    if (first_ == ranks_.size()) clear();
  }

  void clear() {
    // Every slot not in the order is free and empty.
    slots_.clear();
    free_.clear();
    ranks_.clear();
    first_ = 0;
  }

 private:
  const_iterator iterator_at(std::size_t at) const { return const_iterator(ranks_.data() + at, &slots_); }

  // The first place whose node does not go before `node`.
  std::size_t lower_bound(const NodePtr& node) const {
    std::size_t lo = first_;
    std::size_t n = ranks_.size() - first_;
    while (n > 0) {
      const std::size_t half = n / 2;
      if (order_(slots_[ranks_[lo + half]], node)) {
        lo += half + 1;
        n -= half + 1;
      } else {
        n = half;
      }
    }
    return lo;
  }

  void release(std::uint32_t slot) {
    slots_[slot].reset();
    free_.push_back(slot);
  }

  // The shorter side moves: the nodes before it one place on, or those after it one place back.
  void erase_at(std::size_t at) {
    release(ranks_[at]);
    if (at - first_ < ranks_.size() - at - 1) {
      std::copy_backward(ranks_.begin() + static_cast<std::ptrdiff_t>(first_),
                         ranks_.begin() + static_cast<std::ptrdiff_t>(at),
                         ranks_.begin() + static_cast<std::ptrdiff_t>(at + 1));
      ++first_;
    } else {
      ranks_.erase(ranks_.begin() + static_cast<std::ptrdiff_t>(at));
    }
    if (first_ == ranks_.size()) clear();
  }

  Order order_;
  std::vector<NodePtr> slots_;
  std::vector<std::uint32_t> free_;
  std::vector<std::uint32_t> ranks_;  // slots in queue order from `first_` on
  std::size_t first_ = 0;
};

// A scheme may keep next to each node of a class a summary taken once per node
// (`history_summary`) that tells from two summaries alone that the first node does not
// dominate the second (`summary_rules_out`, never where `dominates` would say it does): the
// insertion then passes most nodes of a class without reading them.
template <class Scheme>
concept HistorySummaries = requires(const Scheme& s, const typename Scheme::NodePtr& n) {
  typename Scheme::HistorySummary;
  { s.history_summary(n) } -> std::same_as<typename Scheme::HistorySummary>;
  { Scheme::summary_rules_out(s.history_summary(n), s.history_summary(n)) } -> std::same_as<bool>;
};

// A node of a class with its scheme's summary; it reads as the node.
template <class NodePtr, class Summary>
struct HistoryEntry {
  NodePtr node;
  Summary summary;
  const auto* operator->() const { return node.get(); }
};

namespace detail {
template <class Scheme>
struct HistoryListOf {
  using type = std::vector<typename Scheme::NodePtr>;
};
template <HistorySummaries Scheme>
struct HistoryListOf<Scheme> {
  using type = std::vector<HistoryEntry<typename Scheme::NodePtr, typename Scheme::HistorySummary>>;
};

template <class NodePtr>
const NodePtr& entry_node(const NodePtr& node) {
  return node;
}
template <class NodePtr, class Summary>
const NodePtr& entry_node(const HistoryEntry<NodePtr, Summary>& entry) {
  return entry.node;
}
}  // namespace detail

// The nodes met so far by dominance class (the scheme's NodeHasher gives the classes), each class
// listing its nodes in the order the history insertion keeps. A class's list emptied by a clear
// or by the class going is kept with its capacity for the next new class, and the map's nodes come
// from the search's arena: a search in steady state makes no allocation per class. The lists a
// history leaves go to the next histories made on the same thread (a solve runs many short
// searches), which take them once they have none of their own.
template <class Scheme>
class NodeHistory {
 public:
  using NodePtr = typename Scheme::NodePtr;
  using Hasher = typename Scheme::NodeHasher;
  using List = typename detail::HistoryListOf<Scheme>::type;
  using Map = std::unordered_map<NodePtr, List, Hasher, Hasher,
                                 NodeArenaAllocator<std::pair<const NodePtr, List>>>;
  using iterator = typename Map::iterator;
  using const_iterator = typename Map::const_iterator;

  NodeHistory() : NodeHistory(Hasher{}) {}
  explicit NodeHistory(const Hasher& hasher, NodeArena* arena = nullptr)
      : classes_(0, hasher, hasher,
                 arena == nullptr ? typename Map::allocator_type{}
                                  : typename Map::allocator_type(*arena)) {}
  NodeHistory(const NodeHistory&) = default;
  NodeHistory(NodeHistory&&) = default;
  NodeHistory& operator=(const NodeHistory&) = default;
  NodeHistory& operator=(NodeHistory&&) = default;
  ~NodeHistory() {
    // Keeping is an optimisation only: when it cannot get memory, the lists are freed.
    try {
      clear();
      std::vector<List>& kept = kept_lists();
      if (kept.size() < spare_lists_.size()) kept.swap(spare_lists_);
      for (List& list : spare_lists_) {
        if (kept.size() >= kKeptLists) break;
        kept.push_back(std::move(list));
      }
    } catch (...) {
    }
  }

  // The class of `node`, made (empty) if it has none yet; keyed by `node` then.
  List& operator[](const NodePtr& node) {
    auto [it, made] = classes_.try_emplace(node);
    if (made) {
      if (!spare_lists_.empty()) {
        it->second.swap(spare_lists_.back());
        spare_lists_.pop_back();
      } else {
        take_kept_list(it->second);
      }
    }
    return it->second;
  }

  iterator find(const NodePtr& node) { return classes_.find(node); }
  const_iterator find(const NodePtr& node) const { return classes_.find(node); }
  // No begin(): the order of the classes is the hash table's, which nothing may depend on.
  iterator end() { return classes_.end(); }
  const_iterator end() const { return classes_.end(); }
  std::size_t size() const { return classes_.size(); }
  bool empty() const { return classes_.empty(); }

  void erase(iterator it) {
    keep_list(it->second);
    classes_.erase(it);
  }

  void clear() {
    for (auto& entry : classes_) keep_list(entry.second);
    classes_.clear();
  }

 private:
  // Its nodes let go now, as when the list itself went; its capacity waits for a new class.
  void keep_list(List& list) {
    list.clear();
    if (list.capacity() != 0) spare_lists_.push_back(std::move(list));
  }

  // The empty lists the histories of this thread left, at most kKeptLists of them.
  static constexpr std::size_t kKeptLists = 16384;
  static std::vector<List>& kept_lists() {
    thread_local std::vector<List> lists;
    return lists;
  }
  // Apart, so that the insertion's common path stays small.
  [[gnu::noinline]] static void take_kept_list(List& list) {
    std::vector<List>& kept = kept_lists();
    if (kept.empty()) return;
    list.swap(kept.back());
    kept.pop_back();
  }

  Map classes_;
  std::vector<List> spare_lists_;
};

// Queues `node` unless a node of its class dominates it; removes the nodes it dominates.
template <class Scheme>
bool add_to_history_and_queue(const Scheme& scheme, NodeHistory<Scheme>& history,
                              NodeQueue<Scheme>& queue, const typename Scheme::NodePtr& node) {
  auto& list = history[node];
  using detail::entry_node;
  constexpr bool summaries = HistorySummaries<Scheme>;
  const auto summary = [&] {
    if constexpr (summaries) {
      return scheme.history_summary(node);
    } else {
      return 0;
    }
  }();
  // Whether the summaries tell that `a` does not dominate `b` (no summaries: they never do).
  const auto ruled_out = [&](const auto& entry, bool entry_first) {
    if constexpr (summaries) {
      return entry_first ? Scheme::summary_rules_out(entry.summary, summary)
                         : Scheme::summary_rules_out(summary, entry.summary);
    } else {
      (void)entry;
      (void)entry_first;
      return false;
    }
  };
  const auto push = [&] {
    if constexpr (summaries) {
      list.push_back({node, summary});
    } else {
      list.push_back(node);
    }
  };
  if constexpr (requires { scheme.dominates_both_ways(node, node); }) {
    // Both ways at once for a class of at most 64 nodes: the same answers as the loops below,
    // the nodes `node` dominates kept as bits until no node of the class dominates it.
    if (list.size() <= 64) {
      std::uint64_t beaten = 0;
      // Nothing changes the list in this loop: its extent is read once.
      const auto* const entries = list.data();
      const std::size_t count = list.size();
      for (std::size_t i = 0; i < count; ++i) {
        const auto& entry = entries[i];
        if (ruled_out(entry, true) && ruled_out(entry, false)) continue;
        const auto [other_wins, node_wins] = scheme.dominates_both_ways(entry_node(entry), node);
        if (other_wins) return false;
        if (node_wins) beaten |= std::uint64_t{1} << i;
      }
      // Removed in the loop's order, which is always at the lowest bit left: the last node takes
      // the place of each one removed, and its bit with it. Most nodes beat none, and pass no list.
      while (beaten != 0) {
        const auto i = static_cast<std::size_t>(std::countr_zero(beaten));
        queue.erase(entry_node(list[i]));
        const std::size_t last = list.size() - 1;
        const std::uint64_t moved = last == i ? 0 : (beaten >> last) & 1U;
        beaten &= ~((std::uint64_t{1} << i) | (std::uint64_t{1} << last));
        beaten |= moved << i;
        list[i] = std::move(list.back());
        list.pop_back();
      }
      push();
      queue.insert(node);
      return true;
    }
  }
  for (const auto& other : list) {
    if (!ruled_out(other, true) && scheme.dominates(entry_node(other), node)) return false;
  }
  for (std::size_t i = 0; i < list.size();) {
    if (!ruled_out(list[i], false) && scheme.dominates(node, entry_node(list[i]))) {
      queue.erase(entry_node(list[i]));
      list[i] = std::move(list.back());
      list.pop_back();
    } else {
      ++i;
    }
  }
  push();
  queue.insert(node);
  return true;
}

// Drops the last node of a queue that grew past its size, and its history entry.
template <class Scheme>
void remove_last(NodeHistory<Scheme>& history, NodeQueue<Scheme>& queue) {
  const auto& last = queue.back();
  auto it = history.find(last);
  if (it != history.end()) {
    auto& list = it->second;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (detail::entry_node(list[i]) == last) {
        list[i] = std::move(list.back());
        list.pop_back();
        break;
      }
    }
    if (list.empty()) history.erase(it);
  }
  queue.pop_back();
}

// Next queue size: max(size + 1, size × growth factor), saturating at the 64-bit range.
inline std::int64_t next_queue_size(std::int64_t size, double growth_factor) {
  double grown = static_cast<double>(size) * growth_factor;
  std::int64_t g = grown >= 9.2e18 ? INT64_MAX : static_cast<std::int64_t>(grown);
  return std::max(size == INT64_MAX ? size : size + 1, g);
}

}  // namespace treesearch
