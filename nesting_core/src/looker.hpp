// The look of a long check at its caller's stop: asked once per kInstanceLookInterval units of
// work (parts examined, boxes swept, elements sorted), so a check of a million-part sheet, which
// takes seconds, ends soon after a cancel and a small one asks rarely or never.
#pragma once

#include <cstddef>
#include <functional>

#include "nesting_core/instances.hpp"

namespace nesting_core::detail {

class Looker {
 public:
  // `stop` null or empty: never stops.
  explicit Looker(const std::function<bool()>* stop = nullptr) : stop_(stop != nullptr && *stop ? stop : nullptr) {}

  // Counts `work` units and asks the stop once they reach the interval since the last look.
  // True once the stop has said stop, without asking it again.
  bool spent(std::size_t work) {
    if (stopped_ || stop_ == nullptr) return stopped_;
    since_ += work;
    if (since_ < kInstanceLookInterval) return false;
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

}  // namespace nesting_core::detail
