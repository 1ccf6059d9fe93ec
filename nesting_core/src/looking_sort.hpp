// A sort that looks at a stop as it goes: runs of kInstanceLookInterval elements sorted one at a
// time, then merged pairwise, with a look after each run and each merge. A sort of a million
// elements takes a tenth of a second or more, and a cancel must not wait for several of them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <vector>

#include "nesting_core/instances.hpp"

namespace nesting_core::detail {

// Sorts `v` by `less`, a strict total order (so the result is the one sorted order, whatever
// the runs), using `scratch` for the merges; false as soon as `look()` says stop, with `v` then
// in no particular order.
template <class T, class Less, class Look>
bool sort_looking(std::vector<T>& v, std::vector<T>& scratch, Less less, Look&& look) {
  const std::size_t n = v.size();
  const auto at = [](std::vector<T>& w, std::size_t i) { return w.begin() + static_cast<std::ptrdiff_t>(i); };
  for (std::size_t lo = 0; lo < n; lo += kInstanceLookInterval) {
    std::sort(at(v, lo), at(v, std::min(n, lo + kInstanceLookInterval)), less);
    if (look()) return false;
  }
  if (n <= kInstanceLookInterval) return true;
  scratch.resize(n);
  for (std::size_t width = kInstanceLookInterval; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      const std::size_t mid = std::min(n, lo + width), hi = std::min(n, lo + 2 * width);
      std::merge(at(v, lo), at(v, mid), at(v, mid), at(v, hi), at(scratch, lo), less);
      if (look()) return false;
    }
    v.swap(scratch);
  }
  return true;
}

}  // namespace nesting_core::detail
