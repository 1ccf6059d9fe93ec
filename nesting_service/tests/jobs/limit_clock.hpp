// A job service's clock of time limits that a test holds still, and where a stub solve moves it
// before it returns: the stop reason its job is stored with follows from where the clock then
// stands against the job's two deadlines, with no machine's speed in it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace jobs_test {

// Where a stub solve ends, from one of its job's deadlines, and the reason the job is stored with.
struct LimitEnd {
  const char* name;
  bool from_job_deadline;  // else from the solve's own, the job's less its reserve
  std::chrono::nanoseconds offset;
  bool cut_by_limit;  // the solve says its time limit cut it
  const char* reason;
};

// Every family's solve that returns against its limit, as the worker judges it.
inline constexpr LimitEnd kLimitEnds[] = {
    {"ends before its solve's deadline", false, std::chrono::nanoseconds(-1), false, "profile_finished"},
    {"says its limit cut it, before its solve's deadline", false, std::chrono::nanoseconds(-1), true, "time_limit"},
    {"cut by its solve's deadline, ends within its limit", false, std::chrono::nanoseconds(0), false, "time_limit"},
    {"cut, ends just short of its limit", true, std::chrono::nanoseconds(-1), false, "time_limit"},
    {"says its limit cut it, ends just short of its limit", true, std::chrono::nanoseconds(-1), true, "time_limit"},
    {"ends at its limit", true, std::chrono::nanoseconds(0), false, "finished_after_limit"},
    {"says its limit cut it, ends at its limit", true, std::chrono::nanoseconds(0), true, "finished_after_limit"},
    {"ends an hour past its limit", true, std::chrono::hours(1), false, "finished_after_limit"},
};

// The limited jobs of kLimitEnds: a job of a 10 s limit starts on a clock held at kStart, and its
// stub solve, given its solve's deadline, moves the clock to where the job's row ends it. The test
// sets the row before it submits the job; the solve reads it on the worker, after the submission.
class LimitedSolveEnds {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  static constexpr time_point kStart{std::chrono::hours(1000)};
  static constexpr std::chrono::seconds kLimit{10};

  // The clock to give the service: the steady clock until a row is begun, then the reading it
  // was held at, however often it is read.
  std::function<time_point()> clock() {
    return [this] {
      const std::int64_t at = at_ns_.load();
      return at == kFree ? std::chrono::steady_clock::now() : time_point(std::chrono::nanoseconds(at));
    };
  }
  [[nodiscard]] const LimitEnd& row() const { return *row_; }
  // In the stub solve: where the row ends a solve given `solve_deadline`, on the held clock too.
  time_point end_solve(time_point solve_deadline) {
    solve_deadline_ = solve_deadline;
    const time_point end = (row_->from_job_deadline ? kStart + kLimit : solve_deadline) + row_->offset;
    at_ns_ = end.time_since_epoch().count();
    return end;
  }

  // Runs a job of each row through `run_job`, which submits one whose solve ends by the row and
  // gives its id once it has ended; rows whose solve says its limit cut it only when the family's
  // output can (`says_cut`). Each is stored with the row's reason, read by `stop_reason`, and its
  // solve's deadline kept the storing reserve of a small order, 250 ms.
  template <class RunJob, class StopReason>
  void expect_each(bool says_cut, RunJob&& run_job, StopReason&& stop_reason) {
    for (const LimitEnd& row : kLimitEnds) {
      if (row.cut_by_limit && !says_cut) continue;
      SCOPED_TRACE(row.name);
      row_ = &row;
      at_ns_ = kStart.time_since_epoch().count();
      solve_deadline_.reset();
      const std::string id = run_job();
      EXPECT_EQ(stop_reason(id), std::optional<std::string>(row.reason));
      EXPECT_EQ(solve_deadline_, kStart + kLimit - std::chrono::milliseconds(250));
    }
  }

 private:
  static constexpr std::int64_t kFree = INT64_MIN;
  std::atomic<std::int64_t> at_ns_{kFree};
  const LimitEnd* row_ = nullptr;
  std::optional<time_point> solve_deadline_;
};

}  // namespace jobs_test
