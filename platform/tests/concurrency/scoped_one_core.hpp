// File: platform/tests/concurrency/scoped_one_core.hpp
//
// Narrows the calling thread to the first core it may run on for as long as it lives, and gives
// the thread its cores back at its end, also when a test fails in between.
#pragma once

#include <sched.h>

namespace platform::test {

class ScopedOneCore {
 public:
  ScopedOneCore() {
    CPU_ZERO(&all_);
    if (sched_getaffinity(0, sizeof(all_), &all_) != 0 || CPU_COUNT(&all_) == 0) return;
    int first = 0;
    while (!CPU_ISSET(first, &all_)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    narrowed_ = sched_setaffinity(0, sizeof(one), &one) == 0;
  }
  ~ScopedOneCore() {
    if (narrowed_) sched_setaffinity(0, sizeof(all_), &all_);
  }
  ScopedOneCore(const ScopedOneCore&) = delete;
  ScopedOneCore& operator=(const ScopedOneCore&) = delete;

  [[nodiscard]] bool narrowed() const { return narrowed_; }

 private:
  cpu_set_t all_;
  bool narrowed_ = false;
};

}  // namespace platform::test
