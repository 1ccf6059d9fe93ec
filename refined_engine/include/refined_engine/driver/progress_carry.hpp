// File: refined_engine/driver/progress_carry.hpp
//
// One progress stream over the runs of one solve (the profiles of the ladder, a run that hands its
// order over to another): each run's problem counts from its own start, and the carry adds what
// the earlier runs counted, so the reports a solve passes on never go backwards.
//
//   using Carry = refined_engine::ProgressCarry<Counters, &Counters::evaluations, &Counters::feasible>;
//   Carry carry(downstream);
//   for (each run) { auto out = run(carry.sink()); carry.end_run(out ? &out->counters : nullptr); }
//   carry.write_totals(outcome.counters);
//
// Reports are passed on one at a time, in the order their counts grow, and never under the carry's
// lock: a report that arrives while another thread is passing reports on joins the line and is
// passed on by that thread, so the downstream may report again, cancel or read the totals from
// inside its call without waiting on itself.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/saturating.hpp"

namespace refined_engine {

// refined_engine::ProgressCarry: carries the named counters of `Record` from run to run; every
// other field of a report passes on as the run gave it. Copies share one carry.
template <class Record, auto... Counters>
class ProgressCarry {
  static_assert(sizeof...(Counters) > 0, "a carry needs at least one counter");
  static_assert((std::is_same_v<decltype(Counters), std::uint64_t Record::*> && ...),
                "the carried counters are std::uint64_t members of the record");

 public:
  using Callback = std::function<void(const Record&)>;
  using Sink = std::shared_ptr<const Callback>;

  explicit ProgressCarry(Sink downstream) : state_(std::make_shared<State>(std::move(downstream))) {}

  // The sink a run reports to; none when the solve has none, so a run without a listener builds
  // no reports (its closing figures then reach the carry through `end_run`).
  Sink sink() const {
    if (!state_->downstream || !*state_->downstream) return nullptr;
    return std::make_shared<const Callback>([state = state_](const Record& r) { state->report(r); });
  }

  // One report of the current run, counted from the run's start.
  void report(const Record& r) const { state_->report(r); }

  // A run ended, with its closing figures when it has them; the next run counts on from here.
  void end_run(const Record* last) const {
    std::lock_guard lock(state_->mutex);
    if (last) state_->raise_locked(*last);
    state_->base = state_->last;
  }

  // The whole solve's counts so far, written into the carried fields of `r`.
  void write_totals(Record& r) const {
    std::lock_guard lock(state_->mutex);
    state_->write_locked(r);
  }

 private:
  static constexpr std::size_t kCounters = sizeof...(Counters);

  struct State {
    explicit State(Sink d) : downstream(std::move(d)) {}

    // Each count only grows. Where one count never exceeds another in a report (feasible under
    // evaluations), the carried ones keep that order: the largest of the one came beside a value
    // of the other at least as large.
    void raise_locked(const Record& r) {
      std::size_t i = 0;
      ((last[i] = std::max(last[i], platform::sat_add(base[i], r.*Counters)), ++i), ...);
    }
    void write_locked(Record& r) const {
      std::size_t i = 0;
      ((r.*Counters = last[i], ++i), ...);
    }

    void report(const Record& r) {
      std::unique_lock lock(mutex);
      raise_locked(r);
      waiting.push_back(r);
      write_locked(waiting.back());
      // The thread already passing reports on takes this one after those before it.
      if (passing_on) return;
      passing_on = true;
      while (!waiting.empty()) {
        passing.swap(waiting);
        lock.unlock();
        std::size_t done = 0;
        try {
          for (; done < passing.size(); ++done) (*downstream)(passing[done]);
        } catch (...) {
          // The reports after the one that failed stay first in line for the next report to pass on.
          lock.lock();
          waiting.insert(waiting.begin(), passing.begin() + static_cast<std::ptrdiff_t>(done) + 1, passing.end());
          passing.clear();
          passing_on = false;
          throw;
        }
        passing.clear();
        lock.lock();
      }
      passing_on = false;
    }

    const Sink downstream;
    std::mutex mutex;
    std::array<std::uint64_t, kCounters> base{}, last{};
    // Reports carried but not yet passed on, and those being passed on now; both keep their
    // capacity, so a steady stream of reports allocates nothing.
    std::vector<Record> waiting, passing;
    bool passing_on = false;
  };

  std::shared_ptr<State> state_;
};

}  // namespace refined_engine
