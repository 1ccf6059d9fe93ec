// File: treepacker/solution_pool.hpp
//
// The best solutions of a packing algorithm, best first, and the output record of the
// algorithms that return solutions rather than tree nodes.
#pragma once

#include <cstdint>
#include <iomanip>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "solvertools/parameters.hpp"

namespace treepacker {

template <class Solution>
class SolutionPool {
 public:
  using Entry = std::pair<Solution, std::string>;
  struct Order {
    bool operator()(const Entry& a, const Entry& b) const {
      if (b.first < a.first) return true;   // a is better
      if (a.first < b.first) return false;  // b is better
      return a.first.item_copies() < b.first.item_copies();
    }
  };

  template <class Instance>
  SolutionPool(const Instance& instance, std::int64_t maximum_size)
      : maximum_size_(maximum_size) {
    entries_.insert(Entry{Solution(instance), std::string()});
  }

  // The entries themselves: valid until the entry leaves the pool.
  const Solution& best() const { return entries_.begin()->first; }
  const Solution& worst() const { return entries_.rbegin()->first; }
  const std::string& best_comment() const { return entries_.begin()->second; }
  std::size_t size() const { return entries_.size(); }

  // -1: refused (not better than a full pool's worst, or equal to an entry); 1: the new best;
  // 0: kept below the best.
  std::int32_t add(const Solution& solution, const std::string& comment) {
    if (static_cast<std::int64_t>(entries_.size()) >= maximum_size_ && !(worst() < solution)) {
      return -1;
    }
    auto [it, inserted] = entries_.insert(Entry{solution, comment});
    if (!inserted) return -1;
    const bool first = it == entries_.begin();
    if (static_cast<std::int64_t>(entries_.size()) > maximum_size_) {
      entries_.erase(std::prev(entries_.end()));
    }
    return first ? 1 : 0;
  }
  const std::string& worst_comment() const { return entries_.rbegin()->second; }

 private:
  std::int64_t maximum_size_;
  std::set<Entry, Order> entries_;
};

template <class Solution>
class Output {
 public:
  template <class Instance>
  Output(const Instance& instance, std::int64_t pool_size) : solution_pool(instance, pool_size) {}
  virtual ~Output() = default;
  virtual nlohmann::json to_json() const {
    return nlohmann::json{{"Solution", solution_pool.best().to_json()}, {"Time", time}};
  }
  virtual int format_width() const { return 23; }
  virtual void format(std::ostream& os) const {
    solvertools::format_line(os, format_width(), "Time (s): ", time);
  }

  nlohmann::json json;
  SolutionPool<Solution> solution_pool;
  double time = 0;
};

template <class Solution>
class SequentialValueCorrectionOutput : public Output<Solution> {
 public:
  template <class Instance>
  explicit SequentialValueCorrectionOutput(const Instance& instance) : Output<Solution>(instance, 1) {}
  std::int64_t number_of_iterations = 0;
  std::vector<Solution> patterns;
};

}  // namespace treepacker
