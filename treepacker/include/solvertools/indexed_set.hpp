// File: solvertools/indexed_set.hpp
//
// Two small containers over dense integer ranges: a set with constant-time add, remove and
// clear, and a map from elements to values that keeps the list of elements of every value.
#pragma once

#include <cstdint>
#include <numeric>
#include <span>
#include <utility>
#include <vector>

namespace solvertools {

// A subset of 0..n-1; the members are the first `size` entries of `elements`.
class IndexedSet {
 public:
  explicit IndexedSet(std::int64_t n = 0) : elements_(static_cast<std::size_t>(n)), positions_(elements_.size()) {
    std::iota(elements_.begin(), elements_.end(), std::int64_t{0});
    std::iota(positions_.begin(), positions_.end(), std::int64_t{0});
  }

  [[nodiscard]] std::int64_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }
  [[nodiscard]] bool contains(std::int64_t x) const { return positions_[static_cast<std::size_t>(x)] < size_; }
  [[nodiscard]] std::span<const std::int64_t> members() const {
    return {elements_.data(), static_cast<std::size_t>(size_)};
  }
  [[nodiscard]] auto begin() const { return elements_.begin(); }
  [[nodiscard]] auto end() const { return elements_.begin() + size_; }
  [[nodiscard]] std::int64_t operator[](std::int64_t i) const { return elements_[static_cast<std::size_t>(i)]; }

  // True when x was not yet a member.
  bool add(std::int64_t x) {
    const std::int64_t pos = positions_[static_cast<std::size_t>(x)];
    if (pos < size_) return false;
    swap_positions(pos, size_);
    ++size_;
    return true;
  }

  void remove(std::int64_t x) {
    const std::int64_t pos = positions_[static_cast<std::size_t>(x)];
    if (pos >= size_) return;
    swap_positions(pos, size_ - 1);
    --size_;
  }

  void clear() { size_ = 0; }

 private:
  void swap_positions(std::int64_t a, std::int64_t b) {
    const std::int64_t xa = elements_[static_cast<std::size_t>(a)];
    const std::int64_t xb = elements_[static_cast<std::size_t>(b)];
    elements_[static_cast<std::size_t>(a)] = xb;
    elements_[static_cast<std::size_t>(b)] = xa;
    positions_[static_cast<std::size_t>(xb)] = a;
    positions_[static_cast<std::size_t>(xa)] = b;
  }

  std::vector<std::int64_t> elements_;
  std::vector<std::int64_t> positions_;
  std::int64_t size_ = 0;
};

// n elements, each with a value 0..m; value m means "no value". Every value keeps the list of
// its elements; the values 0..m-1 with a non-empty list form an IndexedSet.
class DoublyIndexedMap {
 public:
  DoublyIndexedMap(std::int64_t n = 0, std::int64_t m = 0)
      : element_values_(static_cast<std::size_t>(n), m),
        element_positions_(static_cast<std::size_t>(n)),
        lists_(static_cast<std::size_t>(m + 1)),
        non_empty_values_(m),
        m_(m) {
    auto& none = lists_[static_cast<std::size_t>(m)];
    none.resize(static_cast<std::size_t>(n));
    std::iota(none.begin(), none.end(), std::int64_t{0});
    std::iota(element_positions_.begin(), element_positions_.end(), std::int64_t{0});
  }
  virtual ~DoublyIndexedMap() = default;

  [[nodiscard]] std::int64_t number_of_elements() const { return static_cast<std::int64_t>(element_values_.size()); }
  [[nodiscard]] std::int64_t number_of_values() const { return m_; }
  [[nodiscard]] std::int64_t value(std::int64_t element) const { return element_values_[static_cast<std::size_t>(element)]; }
  [[nodiscard]] const std::vector<std::int64_t>& elements(std::int64_t value) const { return lists_[static_cast<std::size_t>(value)]; }
  [[nodiscard]] std::int64_t number_of_valued_elements() const { return valued_; }
  [[nodiscard]] const IndexedSet& values() const { return non_empty_values_; }

  void set(std::int64_t element, std::int64_t value) {
    const std::int64_t old = element_values_[static_cast<std::size_t>(element)];
    if (old == value) return;
    // Out of the old list: its last element moves into the freed slot.
    auto& old_list = lists_[static_cast<std::size_t>(old)];
    const std::int64_t pos = element_positions_[static_cast<std::size_t>(element)];
    const std::int64_t last = old_list.back();
    old_list[static_cast<std::size_t>(pos)] = last;
    element_positions_[static_cast<std::size_t>(last)] = pos;
    old_list.pop_back();
    if (old != m_ && old_list.empty()) non_empty_values_.remove(old);
    auto& new_list = lists_[static_cast<std::size_t>(value)];
    element_positions_[static_cast<std::size_t>(element)] = static_cast<std::int64_t>(new_list.size());
    new_list.push_back(element);
    if (value != m_ && new_list.size() == 1) non_empty_values_.add(value);
    element_values_[static_cast<std::size_t>(element)] = value;
    if (old == m_) ++valued_;
    if (value == m_) --valued_;
  }

 private:
  std::vector<std::int64_t> element_values_;
  std::vector<std::int64_t> element_positions_;
  std::vector<std::vector<std::int64_t>> lists_;
  IndexedSet non_empty_values_;
  std::int64_t m_ = 0;
  std::int64_t valued_ = 0;
};

}  // namespace solvertools
