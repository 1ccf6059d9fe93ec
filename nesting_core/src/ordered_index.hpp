// An ordered set of unique keys (a treap in one node array, nodes reused through a free list)
// where every subtree knows the largest `bound()` of its keys, so that "the first key from `lo`
// on whose bound reaches `need`" takes one descent. The decoders keep their free space across all
// open sheets in these sets: finding the best place for a part then costs a few descents instead
// of a pass over every sheet. The tree's shape never reaches a result: only key order does.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace nesting_core::detail {

// Key: totally ordered by `<`, unique in the set, with `std::uint64_t bound() const`.
template <class Key>
class OrderedIndex {
 public:
  static constexpr std::uint32_t kNil = ~std::uint32_t{0};

  bool empty() const { return root_ == kNil; }

  void clear() {
    nodes_.clear();
    free_.clear();
    root_ = kNil;
  }

  void insert(const Key& key) {
    std::uint32_t n;
    if (!free_.empty()) {
      n = free_.back();
      free_.pop_back();
    } else {
      n = static_cast<std::uint32_t>(nodes_.size());
      nodes_.emplace_back();
    }
    seed_ ^= seed_ << 13;
    seed_ ^= seed_ >> 7;
    seed_ ^= seed_ << 17;
    nodes_[n] = Node{key, key.bound(), static_cast<std::uint32_t>(seed_ >> 32), kNil, kNil};
    auto [l, r] = split(root_, key);
    root_ = merge(merge(l, n), r);
  }

  // Removes `key` when present.
  void erase(const Key& key) { root_ = erase_from(root_, key); }

  // The smallest key k with !(k < lo) and k.bound() ≥ need, or null.
  const Key* first_reaching(const Key& lo, std::uint64_t need) const {
    const std::uint32_t n = first_from(root_, lo, need);
    return n == kNil ? nullptr : &nodes_[n].key;
  }

  // The stored key equal to `key`, or null; only fields outside the order and the bound may be
  // changed through it.
  Key* find(const Key& key) {
    std::uint32_t t = root_;
    while (t != kNil) {
      if (key < nodes_[t].key) {
        t = nodes_[t].left;
      } else if (nodes_[t].key < key) {
        t = nodes_[t].right;
      } else {
        return &nodes_[t].key;
      }
    }
    return nullptr;
  }

  // The smallest key k with !(k < lo), or null.
  const Key* lower_bound(const Key& lo) const {
    std::uint32_t t = root_, found = kNil;
    while (t != kNil) {
      if (nodes_[t].key < lo) {
        t = nodes_[t].right;
      } else {
        found = t;
        t = nodes_[t].left;
      }
    }
    return found == kNil ? nullptr : &nodes_[found].key;
  }

 private:
  struct Node {
    Key key;
    std::uint64_t top;  // largest bound() in the subtree
    std::uint32_t priority;
    std::uint32_t left, right;
  };

  void pull(std::uint32_t t) {
    Node& n = nodes_[t];
    n.top = n.key.bound();
    if (n.left != kNil) n.top = std::max(n.top, nodes_[n.left].top);
    if (n.right != kNil) n.top = std::max(n.top, nodes_[n.right].top);
  }

  // Keys < key to the left, the rest to the right.
  std::pair<std::uint32_t, std::uint32_t> split(std::uint32_t t, const Key& key) {
    if (t == kNil) return {kNil, kNil};
    if (nodes_[t].key < key) {
      auto [l, r] = split(nodes_[t].right, key);
      nodes_[t].right = l;
      pull(t);
      return {t, r};
    }
    auto [l, r] = split(nodes_[t].left, key);
    nodes_[t].left = r;
    pull(t);
    return {l, t};
  }

  std::uint32_t merge(std::uint32_t a, std::uint32_t b) {
    if (a == kNil) return b;
    if (b == kNil) return a;
    if (nodes_[a].priority > nodes_[b].priority) {
      nodes_[a].right = merge(nodes_[a].right, b);
      pull(a);
      return a;
    }
    nodes_[b].left = merge(a, nodes_[b].left);
    pull(b);
    return b;
  }

  std::uint32_t erase_from(std::uint32_t t, const Key& key) {
    if (t == kNil) return kNil;
    Node& n = nodes_[t];
    if (key < n.key) {
      n.left = erase_from(n.left, key);
    } else if (n.key < key) {
      n.right = erase_from(n.right, key);
    } else {
      const std::uint32_t joined = merge(n.left, n.right);
      free_.push_back(t);
      return joined;
    }
    pull(t);
    return t;
  }

  std::uint32_t first_from(std::uint32_t t, const Key& lo, std::uint64_t need) const {
    while (t != kNil) {
      const Node& n = nodes_[t];
      if (n.top < need) return kNil;
      if (n.key < lo) {
        t = n.right;
        continue;
      }
      const std::uint32_t left = first_from(n.left, lo, need);
      if (left != kNil) return left;
      if (n.key.bound() >= need) return t;
      t = n.right;
    }
    return kNil;
  }

  std::vector<Node> nodes_;
  std::vector<std::uint32_t> free_;
  std::uint32_t root_ = kNil;
  std::uint64_t seed_ = 0x9e3779b97f4a7c15ull;
};

}  // namespace nesting_core::detail
