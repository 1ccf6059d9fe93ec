// File: packing_box/pair_check.hpp
//
// The pair tests of the box result check, for the boxes of one container copy: whether any two
// boxes overlap, and whether each raised box rests on the boxes below it as the order's support
// rule asks. Both are sweeps whose cost follows the boxes and the pairs that really meet
// (O(n log² n) for n boxes that overlap nowhere, plus the contacts found) rather than every pair
// of boxes, and they find what the pairwise form finds, in its order: the support texts of the
// boxes before the first box that overlaps a later one, in list order, then "Positive-volume
// overlap" when one does. The check looks at its stop as it goes (`CheckLook`).
//
//   packing_box::CheckLook look(&stop);
//   packing_box::PairCheck pairs;
//   if (pairs.run(boxes, order.support, true, "C", 0, errors, look) == PairVerdict::stopped) ...
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "packing_box/model.hpp"
#include "packing_box/stop.hpp"
#include "packing_box/support.hpp"
#include "platform/look.hpp"

namespace packing_box {

// packing_box::CheckLook: the stop as the result check asks it: when the check starts and then
// once every kStepsPerLook steps of work (a box taken, a sweep event, a pair or a contact found),
// so a cancel or a deadline ends even a check of a million boxes within milliseconds. Without a
// stop it never asks. Once the stop has said stop, every later step says so too.
class CheckLook {
 public:
  static constexpr std::uint32_t kStepsPerLook = platform::kStepsPerLook;

  explicit CheckLook(const PackingStop* stop) : stop_(stop) {}

  // `n` steps of work; true once the stop has said stop.
  bool step(std::uint64_t n = 1) {
    if (stop_ == nullptr || stopped_) return stopped_;
    steps_ += n;
    if (steps_ < kStepsPerLook) return false;
    steps_ = 0;
    return look();
  }
  // Asks the stop now; true once it has said stop.
  bool look() {
    if (stop_ != nullptr && !stopped_) stopped_ = stop_->requested();
    return stopped_;
  }
  [[nodiscard]] bool stopped() const { return stopped_; }

 private:
  const PackingStop* stop_;
  std::uint64_t steps_ = 0;
  bool stopped_ = false;
};

// packing_box::PairVerdict: how the pair tests of one container copy ended.
enum class PairVerdict : std::uint8_t {
  clear = 0,    // no two boxes overlap; the support texts, if any, are appended
  overlap = 1,  // the texts up to and including "Positive-volume overlap" are appended
  stopped = 2,  // the stop said stop: what was appended means nothing
};

// packing_box::PairCheck: the pair tests, one container copy at a time; it keeps its buffers from
// one container to the next, so a check allocates per container, never per box.
class PairCheck {
 public:
  // The most support contacts held at once: a height whose contacts pass it is swept again in
  // batches of raised boxes (a box with more contacts than that is a batch alone).
  static constexpr std::size_t kContactBatch = std::size_t{1} << 20;

  explicit PairCheck(std::size_t contact_batch = kContactBatch);
  ~PairCheck();
  PairCheck(const PairCheck&) = delete;
  PairCheck& operator=(const PairCheck&) = delete;

  // The boxes of one container copy in list order (each with positive extents); the support test
  // runs when `check_support` is true and the rule is not none, for every box above the floor.
  // Texts go to `errors`; `container_id` and `copy_index` name the container in them.
  [[nodiscard]] PairVerdict run(std::span<const SpaceBox> boxes, const SupportPolicy& support, bool check_support,
                                std::string_view container_id, std::uint64_t copy_index,
                                std::vector<std::string>& errors, CheckLook& look);

  struct Buffers;

 private:
  std::unique_ptr<Buffers> buffers_;
};

}  // namespace packing_box
