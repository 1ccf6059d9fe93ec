// File: packing_box/stop.hpp
//
// packing_box::PackingStop: the stop control of every long box operation: an optional cancel
// flag that another thread sets to non-zero, and an optional deadline on the monotonic clock.
// The clock is read only when a deadline is given.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace packing_box {

struct PackingStop {
  const std::atomic<std::uint8_t>* cancel = nullptr;
  std::optional<std::chrono::steady_clock::time_point> deadline;

  [[nodiscard]] bool requested() const {
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed) != 0) return true;
    return deadline && std::chrono::steady_clock::now() >= *deadline;
  }
};

}  // namespace packing_box
