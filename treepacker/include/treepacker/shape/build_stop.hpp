// File: treepacker/shape/build_stop.hpp
//
// The caller's stop test carried into the long geometry builds: no-fit polygons of general
// shapes, unions, and the lattice patterns an instance build computes, which take minutes on
// outlines of a few thousand vertices. A build counts its steps and asks the test once every
// kStepsPerLook steps, so a step costs a counter and the test (a flag and a clock read) runs a
// few thousand times a second at most. A test that says stop ends the build by throwing
// BuildStopped, which is no std::exception: the library's "skip what fails" handlers (a lattice
// pattern that cannot be made leaves its item type without one) must not swallow a stop.
//
//   shape::BuildStop stop(&my_test, &my_state);
//   auto nfp = shape::no_fit_polygon(a, b, &stop);  // throws shape::BuildStopped once my_test says 1
#pragma once

#include <cstdint>

namespace shape {

// shape::BuildStopped: what a stopped build throws; the entry that set the stop catches it.
struct BuildStopped {};

// shape::BuildStop: a stop test (nonzero: stop) and its data, asked at a bounded cadence.
class BuildStop {
 public:
  using Test = std::uint8_t (*)(void*);
  static constexpr std::uint32_t kStepsPerLook = 256;

  BuildStop(Test test, void* data) noexcept : test_(test), data_(data) {}

  // One unit of work (one element pair cut, one convex pair combined); every kStepsPerLook-th asks.
  void step() {
    if (++steps_ == kStepsPerLook) {
      steps_ = 0;
      look();
    }
  }
  // Asks the test now: between the coarse phases of a build.
  void look() {
    ++looks_;
    if (test_ != nullptr && test_(data_) != 0) throw BuildStopped{};
  }
  std::uint64_t looks() const { return looks_; }

 private:
  Test test_;
  void* data_;
  std::uint32_t steps_ = 0;
  std::uint64_t looks_ = 0;
};

// The forms the builds call: a build without a stop passes null and pays one branch.
inline void build_step(BuildStop* stop) {
  if (stop != nullptr) stop->step();
}
inline void build_look(BuildStop* stop) {
  if (stop != nullptr) stop->look();
}

}  // namespace shape
