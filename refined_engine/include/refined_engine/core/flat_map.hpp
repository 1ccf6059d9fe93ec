// File: refined_engine/core/flat_map.hpp
// An open-addressing hash map (linear probing, backward-shift deletion) over contiguous slots,
// for the learning tables that every batch touches. Iteration order is unspecified: nothing
// that reaches a result may depend on it. The hash is held by the map, so a keyed hash keeps
// the keys the map was made with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace refined_engine {

// Keeps entries in two parallel vectors, one of slots and one of occupancy bytes, whose common
// length is zero or a power of two from 8 up. Lookup, insertion and rehashing start at the slot
// given by the low hash bits and step forward with wraparound until a free slot ends the run.
// Insertion grows the table before it passes three quarters full, so such a slot always exists.
// Erasure closes the gap it makes instead of leaving a marker, so growth and erasure both move
// entries and invalidate references and iterators.
template <class K, class V, class Hash>
class FlatHashMap {
 public:
  // A mutable iterator exposes the key too, but changing it in place would strand the entry, since
  // its slot follows from the key's hash.
  struct Entry {
    K first{};
    V second{};
  };

  template <bool Const>
  class Iter {
   public:
    using Map = std::conditional_t<Const, const FlatHashMap, FlatHashMap>;
    using Ref = std::conditional_t<Const, const Entry&, Entry&>;
    using Ptr = std::conditional_t<Const, const Entry*, Entry*>;
    Iter() = default;
    Iter(Map* map, std::size_t i) : map_(map), i_(i) { skip(); }
    template <bool C = Const, class = std::enable_if_t<C>>
    Iter(const Iter<false>& o) : map_(o.map_), i_(o.i_) {}
    Ref operator*() const { return map_->slots_[i_]; }
    Ptr operator->() const { return &map_->slots_[i_]; }
    Iter& operator++() {
      ++i_;
      skip();
      return *this;
    }
    // Only positions are compared, so both iterators must come from the same map.
    friend bool operator==(const Iter& a, const Iter& b) { return a.i_ == b.i_; }

   private:
    friend class FlatHashMap;
    template <bool>
    friend class Iter;
    void skip() {
      while (i_ < map_->used_.size() && !map_->used_[i_]) ++i_;
    }
    Map* map_ = nullptr;
    std::size_t i_ = 0;
  };
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;

  FlatHashMap() = default;
  explicit FlatHashMap(Hash hash) : hash_(std::move(hash)) {}
  FlatHashMap(std::initializer_list<std::pair<K, V>> init) {
    for (const auto& [k, v] : init) (*this)[k] = v;
  }

  [[nodiscard]] const Hash& hash_function() const { return hash_; }
  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }
  iterator begin() { return iterator(this, 0); }
  iterator end() { return iterator(this, used_.size()); }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, used_.size()); }

  void clear() {
    slots_.clear();
    used_.clear();
    size_ = 0;
  }
  void reserve(std::size_t n) {
    // Doubling from 8 keeps the capacity a power of two; n = 7 gives 16, because 8 slots hold at
    // most 6 entries.
    std::size_t cap = 8;
    while (cap * 3 / 4 < n) cap *= 2;
    if (cap > used_.size()) rehash(cap);
  }

  iterator find(const K& key) {
    const std::size_t i = locate(key);
    return i == kNone ? end() : iterator(this, i);
  }
  const_iterator find(const K& key) const {
    const std::size_t i = locate(key);
    return i == kNone ? end() : const_iterator(this, i);
  }
  [[nodiscard]] bool contains(const K& key) const { return locate(key) != kNone; }
  V& at(const K& key) {
    const std::size_t i = locate(key);
    if (i == kNone) throw std::out_of_range("FlatHashMap::at");
    return slots_[i].second;
  }
  const V& at(const K& key) const {
    const std::size_t i = locate(key);
    if (i == kNone) throw std::out_of_range("FlatHashMap::at");
    return slots_[i].second;
  }
  V& operator[](const K& key) {
    // The growth check runs before the key is looked up, so even access to a present key can
    // rehash. With 8 slots, the call made at size 6 grows the table to 16, as 7 * 4 > 8 * 3.
    if ((size_ + 1) * 4 > used_.size() * 3) rehash(used_.empty() ? 8 : used_.size() * 2);
    std::size_t i = home(key);
    while (used_[i]) {
      if (slots_[i].first == key) return slots_[i].second;
      i = (i + 1) & mask();
    }
    used_[i] = 1;
    slots_[i].first = key;
    slots_[i].second = V{};
    ++size_;
    return slots_[i].second;
  }
  // Inserts when absent; returns whether it inserted.
  bool emplace(const K& key, const V& value) {
    if (contains(key)) return false;
    (*this)[key] = value;
    return true;
  }
  std::size_t erase(const K& key) {
    const std::size_t i = locate(key);
    if (i == kNone) return 0;
    erase_slot(i);
    return 1;
  }

  // Removes every entry for which pred(entry) holds; returns how many.
  template <class Pred>
  friend std::size_t erase_if(FlatHashMap& m, Pred pred) {
    std::size_t removed = 0;
    // The predicate can see an entry twice when a removal wraps past the end, so its answer must
    // not change between calls.
    for (std::size_t i = 0; i < m.used_.size(); ++i) {
      // A removal shifts a later entry into slot i: look at the slot again.
      while (m.used_[i] && pred(std::as_const(m.slots_[i]))) {
        m.erase_slot(i);
        ++removed;
      }
    }
    return removed;
  }

  friend bool operator==(const FlatHashMap& a, const FlatHashMap& b) {
    if (a.size_ != b.size_) return false;
    // Keys are unique, so equal sizes and a match for each entry of a suffice; capacity, slot
    // order and hash state play no part.
    for (const Entry& e : a) {
      auto it = b.find(e.first);
      if (it == b.end() || !(it->second == e.second)) return false;
    }
    return true;
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  [[nodiscard]] std::size_t mask() const { return used_.size() - 1; }
  [[nodiscard]] std::size_t home(const K& key) const { return hash_(key) & mask(); }

  [[nodiscard]] std::size_t locate(const K& key) const {
    // Without slots the mask would wrap to the maximum value, so an empty map must return before
    // probing.
    if (size_ == 0) return kNone;
    std::size_t i = home(key);
    while (used_[i]) {
      if (slots_[i].first == key) return i;
      i = (i + 1) & mask();
    }
    return kNone;
  }

  void erase_slot(std::size_t hole) {
    std::size_t j = hole;
    for (;;) {
      j = (j + 1) & mask();
      if (!used_[j]) break;
      // With 8 slots and the hole at 6, an entry at 7 with home 7 stays, while one at 0 with home
      // 6 moves into 6 and leaves the hole at 0. The scan goes on past entries that stay, because
      // a later one may still need the hole.
      const std::size_t h = home(slots_[j].first);
      // Move j back into the hole unless its home lies cyclically in (hole, j].
      const bool stays = hole <= j ? (hole < h && h <= j) : (hole < h || h <= j);
      if (stays) continue;
      slots_[hole] = std::move(slots_[j]);
      hole = j;
    }
    used_[hole] = 0;
    // Resetting the slot drops whatever the removed or moved-from entry still held.
    slots_[hole] = Entry{};
    --size_;
  }

  // The capacity must be a power of two greater than the entry count, or masking and the probe
  // loop fail.
  void rehash(std::size_t cap) {
    std::vector<Entry> old_slots = std::move(slots_);
    std::vector<std::uint8_t> old_used = std::move(used_);
    slots_.assign(cap, Entry{});
    used_.assign(cap, 0);
    size_ = 0;
    for (std::size_t i = 0; i < old_used.size(); ++i) {
      if (!old_used[i]) continue;
      // Homes are computed anew under the larger mask; the old keys are distinct, so no key
      // comparison is needed.
      std::size_t k = home(old_slots[i].first);
      while (used_[k]) k = (k + 1) & mask();
      used_[k] = 1;
      slots_[k] = std::move(old_slots[i]);
      ++size_;
    }
  }

  std::vector<Entry> slots_;
  std::vector<std::uint8_t> used_;
  std::size_t size_ = 0;
  [[no_unique_address]] Hash hash_{};
};

}  // namespace refined_engine
