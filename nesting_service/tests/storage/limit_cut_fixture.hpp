// Jobs whose time limit cuts their first layout after k of the order's n copies: the rows of such
// a table, found on a counted clock (platform/testing/counted_clock.hpp), and what a job of each
// row shows when it has ended.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "nesting_service/wire/job_records.hpp"
#include "platform/testing/counted_clock.hpp"

namespace storage_test {

// k copies placed when the clock fires at its `fires_at`-th reading (0: it never fires, all n).
struct LimitCutRow {
  std::uint64_t k = 0;
  std::uint64_t fires_at = 0;
};

// The rows k = 0 (the reading just before the first copy is placed), 1, n - 1 and n (no limit
// reached). `placed_at(r)` is what a run places when its clock fires at its r-th reading, which
// grows with r from reading `from` on. No rows (and a failure) when the readings are not found.
template <class PlacedAt>
std::vector<LimitCutRow> limit_cut_rows(std::uint64_t n, PlacedAt&& placed_at, std::uint64_t from = 1) {
  EXPECT_GT(n, 2u);
  const auto first = platform::testing::first_reading_reaching(1, placed_at, from);
  const auto all_but_one = platform::testing::first_reading_reaching(n - 1, placed_at, from);
  EXPECT_TRUE(first && all_but_one);
  if (!first || !all_but_one || *first <= from) {
    ADD_FAILURE() << "no reading places the first copy after reading " << from;
    return {};
  }
  return {{0, *first - 1}, {1, *first}, {n - 1, *all_but_one}, {n, 0}};
}

// What a job of `row` shows once it has ended, with its stored stop reason: failed with the
// limit's text and no result before the first copy; completed with no remark when the limit
// never passed; otherwise completed with the remark of how far its first layout came (its copies
// called `copies`), and stopped for the limit. A completed job has no error.
inline void expect_limit_cut_job(const nesting_service::wire::JobSnapshot& done, const std::string& stop_reason,
                                 const LimitCutRow& row, std::uint64_t n, const std::string& copies = "parts") {
  using nesting_service::wire::JobStatus;
  if (row.k == 0) {
    EXPECT_EQ(done.status, JobStatus::failed);
    EXPECT_EQ(done.error, "the time limit was too short to find a first layout");
    EXPECT_FALSE(done.result_available);
    EXPECT_EQ(stop_reason, "failed");
    return;
  }
  EXPECT_EQ(done.status, JobStatus::completed) << done.error.value_or("");
  EXPECT_TRUE(done.result_available);
  EXPECT_EQ(done.error, std::nullopt);
  if (row.k == n) {
    EXPECT_EQ(done.remark, std::nullopt);
    EXPECT_EQ(stop_reason, "profile_finished");
    return;
  }
  EXPECT_EQ(done.remark, "the time limit ended the first layout after " + std::to_string(row.k) + " of " +
                             std::to_string(n) + " " + copies);
  EXPECT_EQ(stop_reason, "time_limit");
}

}  // namespace storage_test
