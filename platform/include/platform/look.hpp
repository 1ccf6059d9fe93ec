// File: platform/look.hpp
//
// How a long loop looks at its stop: once every kStepsPerLook steps (parts examined, points
// merged, translations walked, elements sorted), so a step costs a counter, a loop of millions
// of steps ends soon after a cancel or its deadline, and a small one asks rarely or never. Every
// such loop uses what is here: `look_due` for a loop that counts its own steps, `Looker` for work
// counted in units of several sizes, and `sort_looking` for a sort.
//
//   if (platform::look_due(++walked) && stopped()) return none;
//   platform::Looker look(&stop);  if (look.spent(parts)) return none;
//   if (!platform::sort_looking(v, scratch, less, [&] { return stopped(); })) return none;
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <vector>

namespace platform {

inline constexpr std::size_t kStepsPerLook = 4096;

// Whether a loop looks at step `step`, counted from 0 (or from 1 by a loop that counts each step
// before it looks): 0, kStepsPerLook, 2 kStepsPerLook, ...
[[nodiscard]] constexpr bool look_due(std::uint64_t step) { return step % kStepsPerLook == 0; }

// platform::Looker: a stop asked once the work counted since the last look reaches
// kStepsPerLook, and at a check's boundaries (`now`); once it has said stop, it says so without
// asking again.
class Looker {
 public:
  // `stop` null or empty: never stops.
  explicit Looker(const std::function<bool()>* stop = nullptr) : stop_(stop != nullptr && *stop ? stop : nullptr) {}

  // Counts `work` units and asks the stop once they reach the interval since the last look.
  // True once the stop has said stop, without asking it again.
  bool spent(std::size_t work) {
    if (stopped_ || stop_ == nullptr) return stopped_;
    since_ += work;
    if (since_ < kStepsPerLook) return false;
    since_ = 0;
    return stopped_ = (*stop_)();
  }
  // Asks the stop now (a check's boundary, such as the next sheet).
  bool now() {
    if (stopped_ || stop_ == nullptr) return stopped_;
    since_ = 0;
    return stopped_ = (*stop_)();
  }
  bool stopped() const { return stopped_; }

 private:
  const std::function<bool()>* stop_;
  std::size_t since_ = 0;
  bool stopped_ = false;
};

// Sorts `v` by `less`: runs of kStepsPerLook elements sorted one at a time (std::sort), then
// merged pairwise through `scratch`, the left run's element first among equals, with a look after
// every run and every kStepsPerLook elements merged; false as soon as `look()` says stop, `v`
// then in no particular order. Where `less` is a strict total order, or its equal elements are
// equal values, the result is the one sorted order std::sort gives; elsewhere it is fixed by the
// runs. A sort of one run looks at nothing. A sort of millions of elements in one call took
// seconds past a deadline. `scratch` is only reserved and filled as the merges go: zero-filling
// hundreds of megabytes first cost the kernel most of a second of page faults with no look.
template <class T, class Less, class Look>
bool sort_looking(std::vector<T>& v, std::vector<T>& scratch, Less less, Look&& look) {
  const std::size_t n = v.size();
  const auto at = [&v](std::size_t i) { return v.begin() + static_cast<std::ptrdiff_t>(i); };
  if (n <= kStepsPerLook) {
    std::sort(v.begin(), v.end(), less);
    return true;
  }
  for (std::size_t lo = 0; lo < n; lo += kStepsPerLook) {
    std::sort(at(lo), at(std::min(n, lo + kStepsPerLook)), less);
    if (look()) return false;
  }
  scratch.clear();
  scratch.reserve(n);
  std::size_t moved = 0;
  for (std::size_t width = kStepsPerLook; width < n; width *= 2) {
    scratch.clear();
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      const std::size_t mid = std::min(n, lo + width), hi = std::min(n, lo + 2 * width);
      std::size_t i = lo, j = mid;
      for (std::size_t k = lo; k < hi; ++k) {
        // The left run's element first unless the right one is less: stable.
        scratch.push_back((j >= hi || (i < mid && !less(v[j], v[i]))) ? std::move(v[i++]) : std::move(v[j++]));
        if (look_due(++moved) && look()) return false;
      }
    }
    v.swap(scratch);
  }
  return true;
}

// The same sort with no stop: the one order the looking sort gives.
template <class T, class Less>
void sort_looking(std::vector<T>& v, std::vector<T>& scratch, Less less) {
  (void)sort_looking(v, scratch, less, [] { return false; });
}

}  // namespace platform
