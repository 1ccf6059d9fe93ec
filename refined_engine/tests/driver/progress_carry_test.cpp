// The progress carry: counts that go on across runs and never go back, the hand-over of a run's
// order to another run, and reports passed on in order, never under the carry's own lock.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "refined_engine/driver/progress_carry.hpp"

namespace {

// A family's progress record: two carried counts and a figure that passes on as given.
struct CarryRecord {
  std::uint64_t evaluations = 0;
  std::uint64_t feasible = 0;
  std::uint64_t entries = 0;
  friend bool operator==(const CarryRecord&, const CarryRecord&) = default;
};
void PrintTo(const CarryRecord& r, std::ostream* os) {
  *os << "{" << r.evaluations << ", " << r.feasible << ", " << r.entries << "}";
}

using RecordCarry = refined_engine::ProgressCarry<CarryRecord, &CarryRecord::evaluations, &CarryRecord::feasible>;

// What the downstream heard, in order.
struct Heard {
  std::mutex mutex;
  std::vector<CarryRecord> reports;

  RecordCarry::Sink sink() {
    return std::make_shared<const RecordCarry::Callback>([this](const CarryRecord& r) {
      std::lock_guard lock(mutex);
      reports.push_back(r);
    });
  }
  std::vector<CarryRecord> snapshot() {
    std::lock_guard lock(mutex);
    return reports;
  }
};

// One step of a solve as the carry sees it: a report of the current run, or the end of a run with
// its closing figures (none for a run that failed or handed its order over).
struct CarryStep {
  bool ends_run;
  CarryRecord record;
  bool closing_figures = true;
};
CarryStep carry_report(std::uint64_t e, std::uint64_t f, std::uint64_t entries = 0) { return {false, {e, f, entries}}; }
CarryStep carry_end_with(std::uint64_t e, std::uint64_t f) { return {true, {e, f, 0}}; }
CarryStep carry_end_without() { return {true, {}, false}; }

TEST(ProgressCarry, CountsGoOnFromTheEarlierRunsAndNeverGoBack) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct CarryCase {
    const char* name;
    std::vector<CarryStep> steps;
    std::vector<CarryRecord> heard;
    CarryRecord totals;
  };
  const CarryCase cases[] = {
      {"one run passes on as it counts",
       {carry_report(1, 0, 5), carry_report(10, 4, 7)},
       {{1, 0, 5}, {10, 4, 7}},
       {10, 4, 0}},
      {"the next run goes on from the closing figures",
       {carry_report(10, 4), carry_end_with(12, 5), carry_report(1, 1, 3), carry_report(10, 6)},
       {{10, 4, 0}, {13, 6, 3}, {22, 11, 0}},
       {22, 11, 0}},
      {"a failed run: the next goes on from its last report",
       {carry_report(10, 4), carry_end_without(), carry_report(3, 1)},
       {{10, 4, 0}, {13, 5, 0}},
       {13, 5, 0}},
      {"hand-over: the taking run goes on from the handing run's last report, then the ladder's next run",
       {carry_report(2, 1), carry_end_without(), carry_report(1, 0), carry_report(10, 3), carry_end_with(11, 3),
        carry_report(1, 1)},
       {{2, 1, 0}, {3, 1, 0}, {12, 4, 0}, {14, 5, 0}},
       {14, 5, 0}},
      {"a late report with lower counts does not lower them",
       {carry_report(10, 4, 1), carry_report(7, 5, 2)},
       {{10, 4, 1}, {10, 5, 2}},
       {10, 5, 0}},
      {"closing figures below the last report leave it standing",
       {carry_report(10, 4), carry_end_with(8, 3), carry_report(1, 0)},
       {{10, 4, 0}, {11, 4, 0}},
       {11, 4, 0}},
      {"counts saturate",
       {carry_report(kMax - 1, 0), carry_end_without(), carry_report(5, 2)},
       {{kMax - 1, 0, 0}, {kMax, 2, 0}},
       {kMax, 2, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Heard heard;
    const RecordCarry carry(heard.sink());
    const auto sink = carry.sink();
    ASSERT_TRUE(sink);
    for (const auto& s : c.steps) {
      if (!s.ends_run)
        (*sink)(s.record);
      else
        carry.end_run(s.closing_figures ? &s.record : nullptr);
    }
    EXPECT_EQ(heard.snapshot(), c.heard);
    CarryRecord totals{0, 0, 0};
    carry.write_totals(totals);
    EXPECT_EQ(totals, c.totals);
  }
}

TEST(ProgressCarry, WithoutADownstreamThereIsNoSinkAndTheClosingFiguresStillCarry) {
  for (const auto& downstream : {RecordCarry::Sink{}, std::make_shared<const RecordCarry::Callback>()}) {
    const RecordCarry carry(downstream);
    EXPECT_FALSE(carry.sink());
    const CarryRecord first{5, 2, 0}, second{3, 1, 0};
    carry.end_run(&first);
    carry.end_run(nullptr);
    carry.end_run(&second);
    CarryRecord totals;
    carry.write_totals(totals);
    EXPECT_EQ(totals, (CarryRecord{8, 3, 0}));
  }
}

// A downstream that reports again from inside its call, and reads the totals there, returns; the
// second report is passed on after the first, once the first call is done.
TEST(ProgressCarry, ADownstreamThatReportsAgainIsHeardInOrderAfterItsCall) {
  Heard heard;
  std::optional<RecordCarry> carry;
  std::vector<CarryRecord> heard_when_inner_returned;
  CarryRecord totals_inside;
  bool reported_again = false;
  carry.emplace(std::make_shared<const RecordCarry::Callback>([&](const CarryRecord& r) {
    heard.reports.push_back(r);
    if (reported_again) return;
    reported_again = true;
    carry->report({7, 3, 9});
    heard_when_inner_returned = heard.reports;
    carry->write_totals(totals_inside);
  }));
  carry->report({4, 2, 1});
  EXPECT_EQ(heard_when_inner_returned, (std::vector<CarryRecord>{{4, 2, 1}}));
  EXPECT_EQ(totals_inside, (CarryRecord{7, 3, 0}));
  EXPECT_EQ(heard.reports, (std::vector<CarryRecord>{{4, 2, 1}, {7, 3, 9}}));
}

// One thread's report is being passed on when the downstream asks the solve to stop and waits
// until another thread of the run has seen the stop; that thread reports on its way out. Its report
// must not wait for the first call to end (which waits for it), and it is heard after the first.
TEST(ProgressCarry, ASecondThreadsReportJoinsTheLineWhileTheFirstIsPassedOn) {
  std::mutex m;
  std::condition_variable cv;
  bool stop_asked = false, second_done = false;
  Heard heard;
  const RecordCarry carry(std::make_shared<const RecordCarry::Callback>([&](const CarryRecord& r) {
    {
      std::lock_guard lock(heard.mutex);
      heard.reports.push_back(r);
    }
    if (r.entries != 1) return;
    std::unique_lock lock(m);
    stop_asked = true;
    cv.notify_all();
    cv.wait(lock, [&] { return second_done; });
  }));
  const auto sink = carry.sink();
  std::thread first([&] { (*sink)({5, 2, 1}); });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return stop_asked; });
  }
  (*sink)({9, 3, 2});
  // Passed on by the first thread, after its own report, once its call returns.
  EXPECT_EQ(heard.snapshot(), (std::vector<CarryRecord>{{5, 2, 1}}));
  {
    std::lock_guard lock(m);
    second_done = true;
    cv.notify_all();
  }
  first.join();
  EXPECT_EQ(heard.snapshot(), (std::vector<CarryRecord>{{5, 2, 1}, {9, 3, 2}}));
}

// Threads reporting the snapshots of one shared count: every report is heard once and the counts
// heard never go back, whichever thread passes them on.
TEST(ProgressCarry, ReportsOfManyThreadsAreHeardOnceEachInTheOrderTheirCountsGrow) {
  constexpr std::uint64_t kPerThread = 2000;
  Heard heard;
  const RecordCarry carry(heard.sink());
  const auto sink = carry.sink();
  std::atomic<std::uint64_t> count{0};
  auto reporter = [&] {
    for (std::uint64_t i = 0; i < kPerThread; ++i) {
      const std::uint64_t n = count.fetch_add(1) + 1;
      (*sink)({n, n / 2, 0});
    }
  };
  std::thread a(reporter), b(reporter);
  a.join();
  b.join();
  const auto reports = heard.snapshot();
  ASSERT_EQ(reports.size(), 2 * kPerThread);
  for (std::size_t i = 1; i < reports.size(); ++i) {
    ASSERT_LE(reports[i - 1].evaluations, reports[i].evaluations) << i;
    ASSERT_LE(reports[i - 1].feasible, reports[i].feasible) << i;
  }
  EXPECT_EQ(reports.back(), (CarryRecord{2 * kPerThread, kPerThread, 0}));
}

// A downstream that throws fails the report that reached it; the carry goes on passing later
// reports on.
TEST(ProgressCarry, ADownstreamThatThrowsLeavesLaterReportsPassedOn) {
  Heard heard;
  const RecordCarry carry(std::make_shared<const RecordCarry::Callback>([&](const CarryRecord& r) {
    if (r.entries == 1) throw std::runtime_error("listener failed");
    heard.reports.push_back(r);
  }));
  EXPECT_THROW(carry.report({3, 1, 1}), std::runtime_error);
  carry.report({5, 2, 0});
  EXPECT_EQ(heard.reports, (std::vector<CarryRecord>{{5, 2, 0}}));
}

}  // namespace
