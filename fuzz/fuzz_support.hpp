// Shared pieces of the fuzz targets: a check that stops the run with a message (a crash is what
// the fuzzer keeps), and stage counters that show how deep the inputs get.
//
// With BRIVANE_FUZZ_STATS set in the environment, a target prints at exit how many of its inputs
// reached each stage, e.g. "stage read: 812 of 1000 inputs (81.2%)".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace brivane_fuzz {

// Stops the run when `ok` is false: the input at hand is a failure the fuzzer must keep.
inline void require(bool ok, std::string_view what, std::string_view detail = {}) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
  if (!detail.empty()) std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// Counts, per stage, the inputs that reached it; printed at exit when asked for.
class Stages {
 public:
  static constexpr std::size_t kMax = 8;

  // Stages are numbered in the order an input passes them; stage 0 counts every input.
  static Stages& get() {
    static Stages stages;
    return stages;
  }

  void name(std::size_t stage, const char* label) { names_[stage] = label; }
  void reach(std::size_t stage) { ++counts_[stage]; }

  static void print_at_exit() {
    if (std::getenv("BRIVANE_FUZZ_STATS") == nullptr) return;
    std::atexit([] { get().print(); });
  }

 private:
  void print() const {
    const std::uint64_t inputs = counts_[0];
    for (std::size_t i = 0; i < kMax; ++i) {
      if (names_[i] == nullptr) continue;
      const double share = inputs == 0 ? 0.0 : 100.0 * static_cast<double>(counts_[i]) / static_cast<double>(inputs);
      std::fprintf(stderr, "stage %s: %llu of %llu inputs (%.1f%%)\n", names_[i],
                   static_cast<unsigned long long>(counts_[i]), static_cast<unsigned long long>(inputs), share);
    }
  }

  std::array<const char*, kMax> names_{};
  std::array<std::uint64_t, kMax> counts_{};
};

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// An order that was read comes back equal from the text it writes and from its value tree.
template <class T, class Write, class ReadText, class ToValue, class ReadValue>
void require_order_round_trips(const T& order, Write write, ReadText read_text, ToValue to_value,
                               ReadValue read_value) {
  const std::string text = write(order);
  auto reread = read_text(text);
  require(reread.has_value() && *reread == order, "order does not survive its own text", text);
  auto from_tree = read_value(to_value(order));
  require(from_tree.has_value() && *from_tree == order, "order does not survive its value tree", text);
}

}  // namespace brivane_fuzz
