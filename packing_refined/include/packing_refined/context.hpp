// File: packing_refined/context.hpp
//
// The shared context of one refined box solve: the order and its copy table, the deadlines and
// the cancel flag, the evaluation cache with its decode budget, the operators' caches and the
// counters. Every engine hook and operator reaches it by reference, from several threads.
//
//   auto ctx = make_box_search_context(order, {cancel, job_deadline}, capacity);
//   SharedBoxResult r = decode_packing_program_cached(*ctx, program);   // null: not decoded
//
// Locks: one mutex per item (cache, stage deadline, placement orders, move cursors), each held
// only for a look-up or an update, never two at once and never across a decode.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "packing_box/model.hpp"
#include "packing_box/stop.hpp"
#include "packing_refined/program.hpp"
#include "platform/stop.hpp"

namespace packing_refined {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// packing_refined::FingerprintedBoxResult: a decoded layout that keeps its layout fingerprint
// once asked for it. States share layouts and the engine asks for a state's identities several
// times per candidate; the layout never changes once shared, so one computation serves them all.
class FingerprintedBoxResult : public BoxResult {
 public:
  explicit FingerprintedBoxResult(BoxResult r) : BoxResult(std::move(r)) {}
  FingerprintedBoxResult(const FingerprintedBoxResult&) = delete;
  FingerprintedBoxResult& operator=(const FingerprintedBoxResult&) = delete;
  // fingerprint_box_layout of this layout; threads that ask at once compute the same value.
  [[nodiscard]] std::uint64_t layout_fingerprint() const {
    if (known_.load(std::memory_order_acquire)) return fingerprint_.load(std::memory_order_relaxed);
    const std::uint64_t f = fingerprint_box_layout(*this);
    fingerprint_.store(f, std::memory_order_relaxed);
    known_.store(true, std::memory_order_release);
    return f;
  }

 private:
  mutable std::atomic<std::uint64_t> fingerprint_{0};
  mutable std::atomic<bool> known_{false};
};
using SharedBoxResult = std::shared_ptr<const FingerprintedBoxResult>;
// The shared layout of a result.
[[nodiscard]] inline SharedBoxResult share_box_result(BoxResult r) {
  return std::make_shared<const FingerprintedBoxResult>(std::move(r));
}
using ProgressCallback = std::function<void(const packing_box::PackingProgress&)>;

struct ItemRefHash {
  std::size_t operator()(const ItemRef& r) const noexcept {
    Fnv64 h;
    h.text(r.item_id);
    h.u64(r.copy_index);
    return static_cast<std::size_t>(h.h);
  }
};

struct CursorKey {
  PackingProgram program;
  std::uint16_t op = 0;
  bool operator==(const CursorKey&) const = default;
};
struct CursorKeyHash {
  TableHashKeys keys = fresh_table_hash_keys();
  std::size_t operator()(const CursorKey& k) const noexcept {
    return static_cast<std::size_t>(keyed_program_hash(keys.k0, keys.k1, k.program, k.op));
  }
};

// packing_refined::BoxSearchContext
struct BoxSearchContext {
  BoxProject project;
  BoxCopyTable table;
  std::unordered_map<ItemRef, std::uint64_t, ItemRefHash> copy_numbers;
  std::optional<Instant> job_deadline;
  std::shared_ptr<const platform::CancelFlag> cancel;
  platform::StopClockSource clock = &platform::StopClock::now;  // the deadlines are read on it
  std::uint64_t project_fingerprint = 0;
  std::uint64_t min_container_cost = 0;  // of all container types; none without types
  ProgressCallback progress;

  mutable std::mutex cache_mutex;
  mutable std::unordered_map<PackingProgram, SharedBoxResult, PackingProgramHash> evaluation_cache;
  mutable std::mutex placement_mutex;
  mutable std::unordered_map<PackingProgram, std::vector<std::uint64_t>, PackingProgramHash> placement_order_cache;
  mutable std::mutex cursor_mutex;
  mutable std::unordered_map<CursorKey, std::uint64_t, CursorKeyHash> move_cursors;
  mutable std::mutex stage_deadline_mutex;
  std::optional<Instant> stage_deadline;

  std::atomic<std::uint64_t> stage_limit{0};
  std::uint64_t evaluation_capacity = 1;
  // Decodes and native reservations share one bound: `admitted` is their sum, advanced only by
  // compare-and-swap below min(stage_limit, evaluation_capacity).
  mutable std::atomic<std::uint64_t> admitted{1};
  mutable std::atomic<std::uint64_t> decoder_evaluations{1};
  mutable std::atomic<std::uint64_t> reserved_evaluations{0};
  mutable std::atomic<std::uint64_t> feasible_evaluations{0};
  mutable std::atomic<std::uint64_t> cache_hits{0};
  mutable std::atomic<std::uint64_t> local_decodes{0};
  mutable std::atomic<std::uint8_t> deadline_reached{0};

  [[nodiscard]] std::size_t copy_count() const { return table.size(); }
  [[nodiscard]] std::uint64_t admission_limit() const {
    return std::min(stage_limit.load(std::memory_order_relaxed), evaluation_capacity);
  }
  // The copy number of a placed or unplaced copy; a reference the order lacks is a fault.
  [[nodiscard]] std::uint64_t copy_number(const ItemRef& r) const;
  [[nodiscard]] const BoxItem& copy_item(std::uint64_t c) const;
};

// Builds the context: copy table, copy numbers, project fingerprint; the job's cancel flag,
// deadline and the clock it is read on from `job_stop`; the cache starts empty, the counters as
// one admitted decode (the baseline).
[[nodiscard]] std::unique_ptr<BoxSearchContext> make_box_search_context(BoxProject project,
                                                                        const platform::Stop& job_stop,
                                                                        std::uint64_t evaluation_capacity);

// The project fingerprint the engine keeps with every run.
[[nodiscard]] std::uint64_t box_project_fingerprint(const BoxProject& project);

// The earlier of the job deadline and the stage deadline; none when neither is set.
[[nodiscard]] std::optional<Instant> box_search_deadline(const BoxSearchContext& ctx);
void set_stage_deadline(BoxSearchContext& ctx, std::optional<Instant> deadline);
// The context's cancel flag as a stop with `deadline` (none: the cancel alone), lent for the call
// (the context outlives it, so no reference count moves per check): the one place the context's
// flag becomes a stop.
[[nodiscard]] platform::Stop box_stop(const BoxSearchContext& ctx, std::optional<Instant> deadline = std::nullopt);
// The stop of one decode or native search: the context's cancel flag and the search deadline.
[[nodiscard]] packing_box::PackingStop box_search_stop(const BoxSearchContext& ctx);

// The work test: the cancel flag clear, the search deadline not passed, and decodes left under
// the bound. A passed job deadline also sets the time-limit latch.
[[nodiscard]] bool box_work_remains(const BoxSearchContext& ctx);

// Admits `n` evaluations under the shared bound, or none.
[[nodiscard]] bool box_admit_evaluations(const BoxSearchContext& ctx, std::uint64_t n);

// The cached decode: a hit is answered always; a miss is decoded when the stop tests pass and
// the budget admits it. The first stored result of a program stays (insert if absent).
[[nodiscard]] SharedBoxResult decode_packing_program_cached(const BoxSearchContext& ctx,
                                                            const PackingProgram& program);
// The decodes the calling thread has made through the cache so far (an operator running on one
// thread counts its own decodes by the difference).
[[nodiscard]] std::uint64_t box_thread_decodes();
// Seeds the cache with a result decoded elsewhere (the baseline).
void seed_evaluation_cache(BoxSearchContext& ctx, const PackingProgram& program, SharedBoxResult result);
// The stored result of a canonical program, or null.
[[nodiscard]] SharedBoxResult find_cached_evaluation(const BoxSearchContext& ctx, const PackingProgram& canonical);

}  // namespace packing_refined
