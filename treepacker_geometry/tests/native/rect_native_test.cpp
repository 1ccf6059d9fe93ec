// The flat entry points: record layouts, refusal texts and bounds, results checked by an
// independent geometry check, stop callbacks from several threads, the last error.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "../../../platform/tests/concurrency/scoped_one_core.hpp"
#include "../../../treepacker/tests/support/placement_check.hpp"
#include "treepacker_geometry/rect_native.h"
#include "treepacker_geometry/rect_svc_bridge.hpp"

namespace {

// The record holds oriented before profit, while this helper takes it last so that it can default
// to 0, which lets an item be turned. The braces fill the record by position, so they have to
// follow the record's order and not the parameter order.
NativeKnapsackItem item(std::int64_t w, std::int64_t h, std::int32_t copies, double profit,
                        std::int32_t oriented = 0) {
  return NativeKnapsackItem{w, h, copies, oriented, profit};
}

// A small request that the searches accept. The tests start from it and change single fields, so a
// refusal can be put down to the changed field. A node_budget of 0 means no budget, and fields not
// set here are zero from the braces.
NativeSearchRequest request(std::int32_t mode = 0) {
  NativeSearchRequest r{};
  r.mode = mode;
  r.direction = 0;
  r.guide = 0;
  r.queue_size = 16;
  r.maximal_spaces_queue_size = 16;
  r.node_budget = 0;
  r.width_schedule = 1;
  r.block_limit = 200;
  return r;
}

// The count sizes the buffer before the copy. An empty result passes zero capacity and perhaps a
// null pointer, which the copy has to accept. EXPECT is used because ASSERT can't return from a
// function that yields a value.
std::vector<NativePlacement> patterns(const NativeRectResult* r) {
  std::vector<NativePlacement> out(tpg_rect_result_count(r));
  EXPECT_EQ(tpg_rect_copy_patterns(r, out.data(), out.size()), 0);
  return out;
}

// Turns library records into the checker's own type. item_type stays an index into the item
// vector, so the specs given to the same check must come from that vector in the same order.
std::vector<placement_check::Placed> placed(const std::vector<NativePlacement>& v) {
  std::vector<placement_check::Placed> out;
  for (const auto& p : v) out.push_back({p.bin, p.item_type, p.x, p.y, p.rotated != 0});
  return out;
}

// The checker takes the orientation before the copies, the reverse of the native record, and gets
// no profit because it judges geometry only.
std::vector<placement_check::ItemSpec> specs(const std::vector<NativeKnapsackItem>& items) {
  std::vector<placement_check::ItemSpec> out;
  for (const auto& i : items) out.push_back({i.width, i.height, i.oriented != 0, i.copies});
  return out;
}

// These records cross a flat interface, so a caller that lays them out by hand depends on each
// size and offset. Reordering or widening a field breaks such callers even where the C++ still
// compiles.
TEST(NativeRecords, Layouts) {
  EXPECT_EQ(sizeof(NativeKnapsackItem), 32u);
  // Two 8-byte sizes and two 4-byte integers come to 24, so profit is aligned without padding and
  // the record ends at 32.
  EXPECT_EQ(offsetof(NativeKnapsackItem, profit), 24u);
  EXPECT_EQ(sizeof(NativeBinDefect), 40u);
  EXPECT_EQ(offsetof(NativeBinDefect, x), 8u);
  EXPECT_EQ(sizeof(NativeDefect), 32u);
  EXPECT_EQ(sizeof(NativePlacement), 32u);
  EXPECT_EQ(offsetof(NativePlacement, rotated), 24u);
  EXPECT_EQ(sizeof(NativeSearchRequest), 56u);
  EXPECT_EQ(offsetof(NativeSearchRequest, width_schedule), 40u);
  EXPECT_EQ(offsetof(NativeSearchRequest, block_limit), 48u);
  EXPECT_EQ(sizeof(NativeSearchStats), 72u);
  EXPECT_EQ(offsetof(NativeSearchStats, status), 48u);
  EXPECT_EQ(offsetof(NativeSearchStats, block_library_size), 64u);
  EXPECT_EQ(sizeof(NativeSvcRequest), 128u);
  // A search request of 56 bytes is embedded here: 64 + 56 = 120 is where opening_count starts.
  // Growing NativeSearchRequest therefore moves fields in this record too.
  EXPECT_EQ(offsetof(NativeSvcRequest, opening_search), 64u);
  EXPECT_EQ(offsetof(NativeSvcRequest, opening_count), 120u);
  EXPECT_EQ(sizeof(NativeSvcStats), 88u);
  EXPECT_EQ(offsetof(NativeSvcStats, feedback_records), 68u);
  EXPECT_EQ(offsetof(NativeSvcStats, opening_subproblems), 80u);
}

TEST(NativeSessions, RefusalsWithTheirTexts) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<NativeKnapsackItem> ok = {item(2, 3, 1, 5)};
  struct Row {
    const char* name;
    std::vector<NativeKnapsackItem> items;
    std::int64_t w, h;
    std::int32_t objective, copies;
    const char* text;
  };
  // Each row spoils one value of an otherwise accepted call. The last row puts a good item first,
  // so it fails only if the items after the first are checked as well.
  const Row rows[] = {
      {"no items", {}, 10, 10, 0, 1, "invalid native search instance"},
      {"zero width bin", ok, 0, 10, 0, 1, "invalid native search instance"},
      {"zero bin copies", ok, 10, 10, 0, 0, "invalid native search instance"},
      {"objective 2", ok, 10, 10, 2, 1, "invalid one-sheet objective"},
      {"item copies 0", {item(2, 3, 0, 5)}, 10, 10, 0, 1, "invalid knapsack item"},
      {"profit 0", {item(2, 3, 1, 0)}, 10, 10, 0, 1, "invalid knapsack item"},
      {"profit negative", {item(2, 3, 1, -1)}, 10, 10, 1, 1, "invalid knapsack item"},
      {"profit NaN", {item(2, 3, 1, nan)}, 10, 10, 0, 1, "invalid knapsack item"},
      {"profit infinite", {item(2, 3, 1, inf)}, 10, 10, 0, 1, "invalid knapsack item"},
      {"item width 0", {ok[0], item(0, 3, 1, 5)}, 10, 10, 0, 1, "invalid knapsack item"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A refused call returns null, so there is no session to free in this loop. The empty list is
    // passed as an explicit null pointer, since data() of an empty vector may or may not be null.
    NativeRectSession* s = tpg_rect_new_one_sheet_session(
        row.w, row.h, row.items.empty() ? nullptr : row.items.data(), row.items.size(),
        row.objective, row.copies);
    EXPECT_EQ(s, nullptr);
    EXPECT_STREQ(tpg_rect_last_error(), row.text);
  }
  // The error stays after a success on the same thread.
  NativeRectSession* s = tpg_rect_new_one_sheet_session(10, 10, ok.data(), ok.size(), 0, 1);
  ASSERT_NE(s, nullptr);
  // The text is still that of the table's last row. Callers must therefore look at the returned
  // pointer first and read the error only after a failure.
  EXPECT_STREQ(tpg_rect_last_error(), "invalid knapsack item");
  tpg_rect_free_session(s);
  // Freeing null has to do nothing: later tests free their result without asking whether the
  // search returned one.
  tpg_rect_free_session(nullptr);
  tpg_rect_free_result(nullptr);
}

TEST(NativeSessions, MultiBinAndDefectBounds) {
  std::vector<NativeKnapsackItem> items = {item(2, 3, 2, 5)};
  // The position starts at the third value: a 2 x 2 defect at (1, 1) in bin 0.
  NativeBinDefect d{0, 0, 1, 1, 2, 2};
  // The values just outside the accepted range of 2 to 1024 bins. The loop further down takes the
  // two ends themselves.
  for (std::int32_t bins : {1, 1025}) {
    EXPECT_EQ(tpg_rect_new_multi_bin_session(10, 10, bins, items.data(), 1, &d, 1), nullptr);
    EXPECT_STREQ(tpg_rect_last_error(), "invalid multi-bin defected instance");
  }
  // A defect count of 0 is refused even with a valid pointer, so this session kind needs at least
  // one defect.
  EXPECT_EQ(tpg_rect_new_multi_bin_session(10, 10, 2, items.data(), 1, &d, 0), nullptr);
  EXPECT_STREQ(tpg_rect_last_error(), "invalid multi-bin defected instance");
  for (std::int32_t bins : {2, 1024}) {
    NativeRectSession* s = tpg_rect_new_multi_bin_session(10, 10, bins, items.data(), 1, &d, 1);
    EXPECT_NE(s, nullptr) << bins;
    tpg_rect_free_session(s);
  }
  NativeBinDefect edge{1, 0, 8, 7, 2, 3};  // touches the right and top edges exactly
  NativeRectSession* s = tpg_rect_new_multi_bin_session(10, 10, 2, items.data(), 1, &edge, 1);
  EXPECT_NE(s, nullptr);
  tpg_rect_free_session(s);
  // 9 + 2 = 11 passes the right edge at 10, while 7 + 3 = 10 still only touches the top, so the x
  // extent alone causes the refusal.
  NativeBinDefect beyond{1, 0, 9, 7, 2, 3};
  EXPECT_EQ(tpg_rect_new_multi_bin_session(10, 10, 2, items.data(), 1, &beyond, 1), nullptr);
  EXPECT_STREQ(tpg_rect_last_error(), "invalid multi-bin defect geometry");
  // Bins are counted from 0, so index 2 is one past the last of two bins. The 1 x 1 defect itself
  // would fit.
  NativeBinDefect bad_bin{2, 0, 0, 0, 1, 1};
  EXPECT_EQ(tpg_rect_new_multi_bin_session(10, 10, 2, items.data(), 1, &bad_bin, 1), nullptr);
  EXPECT_STREQ(tpg_rect_last_error(), "invalid multi-bin defect geometry");
  // The defect is the one accepted above, which leaves the zero profit as the only reason to
  // refuse.
  std::vector<NativeKnapsackItem> bad = {item(2, 3, 2, 0)};
  EXPECT_EQ(tpg_rect_new_multi_bin_session(10, 10, 2, bad.data(), 1, &d, 1), nullptr);
  EXPECT_STREQ(tpg_rect_last_error(), "invalid multi-bin item");

  // This record names no bin: it is x, y, width and height. 8 + 2 and 0 + 10 both end exactly on
  // the 10 x 10 sheet's edges, whereas the next one reaches 9 + 2 = 11.
  NativeDefect nd{8, 0, 2, 10};
  s = tpg_rect_new_defected_session(10, 10, items.data(), 1, &nd, 1);
  EXPECT_NE(s, nullptr);
  tpg_rect_free_session(s);
  NativeDefect over{9, 0, 2, 10};
  EXPECT_EQ(tpg_rect_new_defected_session(10, 10, items.data(), 1, &over, 1), nullptr);
  EXPECT_STREQ(tpg_rect_last_error(), "invalid native defect geometry");
  EXPECT_EQ(tpg_rect_new_defected_session(10, 10, items.data(), 1, nullptr, 0), nullptr);
  EXPECT_STREQ(tpg_rect_last_error(), "invalid defected native instance");
  EXPECT_EQ(tpg_rect_new_defected_session(10, 10, bad.data(), 1, &nd, 1), nullptr);
  EXPECT_STREQ(tpg_rect_last_error(), "invalid defected native item");
}

// One session serves every row, and accepted rows follow refused ones, so a refused request must
// leave the session usable.
TEST(NativeSearch, RequestBounds) {
  std::vector<NativeKnapsackItem> items = {item(2, 3, 2, 5)};
  NativeRectSession* s = tpg_rect_new_one_sheet_session(10, 10, items.data(), 1, 0, 1);
  ASSERT_NE(s, nullptr);
  struct Row {
    const char* name;
    // Lambdas without captures convert to a plain function pointer. Each is applied to a fresh
    // request(), so changes don't pile up from row to row.
    void (*change)(NativeSearchRequest&);
    bool accepted;
  };
  // The limits are inclusive, so they are tried in pairs: 65536 passes and 65537 fails, 1000000
  // passes and 1000001 fails. Guide 9 is paired with mode 2, the mode that runs the one guide it
  // is given.
  const Row rows[] = {
      {"queue 65536", [](NativeSearchRequest& r) { r.queue_size = 65536; }, true},
      {"queue 65537", [](NativeSearchRequest& r) { r.queue_size = 65537; }, false},
      {"queue 0", [](NativeSearchRequest& r) { r.queue_size = 0; }, false},
      {"ms queue 65537", [](NativeSearchRequest& r) { r.maximal_spaces_queue_size = 65537; }, false},
      {"block limit 10^6", [](NativeSearchRequest& r) { r.block_limit = 1000000; }, true},
      {"block limit 10^6 + 1", [](NativeSearchRequest& r) { r.block_limit = 1000001; }, false},
      {"guide 9", [](NativeSearchRequest& r) { r.guide = 9; r.mode = 2; }, true},
      {"guide 10", [](NativeSearchRequest& r) { r.guide = 10; }, false},
      {"guide negative", [](NativeSearchRequest& r) { r.guide = -1; }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    NativeSearchRequest r = request();
    row.change(r);
    NativeSearchStats stats{};
    NativeRectResult* res = tpg_rect_knapsack_search(s, &r, nullptr, nullptr, &stats);
    EXPECT_EQ(res != nullptr, row.accepted);
    if (!row.accepted) {
      EXPECT_STREQ(tpg_rect_last_error(), "invalid knapsack search request");
    }
    tpg_rect_free_result(res);
  }
  // Schedules 0, 1 and 2 are accepted elsewhere in these tests, so 3 is the first value out of
  // range, and it has a text of its own.
  NativeSearchRequest r = request();
  r.width_schedule = 3;
  NativeSearchStats stats{};
  EXPECT_EQ(tpg_rect_knapsack_search(s, &r, nullptr, nullptr, &stats), nullptr);
  EXPECT_STREQ(tpg_rect_last_error(), "invalid native width schedule");
  // The schedule is still 3 here, yet the general text comes back: the missing stats pointer is
  // noticed before the schedule is looked at.
  EXPECT_EQ(tpg_rect_knapsack_search(s, &r, nullptr, nullptr, nullptr), nullptr);
  EXPECT_STREQ(tpg_rect_last_error(), "invalid knapsack search request");
  // Zero flags signal the failure. The session was made with objective 0, and the leftovers
  // objective is 1.
  EXPECT_EQ(tpg_rect_leftovers_portfolio_flags(s), 0u);
  EXPECT_STREQ(tpg_rect_last_error(), "automatic leftovers portfolio requires leftovers objective");
  // Item 0 at the origin would fit the sheet, so it is the session's objective that gets refused
  // here.
  NativePlacement fixed{0, 0, 0, 0, 0, 0};
  r = request(2);
  EXPECT_EQ(tpg_rect_fixed_prefix_search(s, &r, &fixed, 1, nullptr, nullptr, &stats), nullptr);
  EXPECT_STREQ(tpg_rect_last_error(), "fixed-prefix search requires one leftovers bin");
  tpg_rect_free_session(s);
}

TEST(NativeSearch, KnapsackResultsAreSoundAndStatsFilled) {
  // A constant seed gives a build the same items on each run, so a failing round can be replayed
  // by its number.
  std::mt19937_64 rng(42);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    std::vector<NativeKnapsackItem> items;
    int types = std::uniform_int_distribution<int>(1, 4)(rng);
    for (int t = 0; t < types; ++t) {
      // Sides of at most 12 fit a 30 x 20 sheet either way round, so no round is left with items
      // that can't be placed. Rounds 0, 3, 6 and 9 forbid turning.
      items.push_back(item(std::uniform_int_distribution<int>(2, 12)(rng),
                           std::uniform_int_distribution<int>(2, 12)(rng),
                           std::uniform_int_distribution<int>(1, 5)(rng),
                           std::uniform_int_distribution<int>(1, 100)(rng), round % 3 == 0));
    }
    const std::int64_t w = 30;
    const std::int64_t h = 20;
    NativeRectSession* s = tpg_rect_new_one_sheet_session(w, h, items.data(), items.size(), 0, 1);
    ASSERT_NE(s, nullptr);
    for (std::int32_t mode : {0, 1, 2}) {
      NativeSearchRequest r = request(mode);
      // Twelve rounds take the guide through 0 to 9 and then 0 and 1 again. Direction and width
      // schedule both follow round % 3, so they change in step with each other and with the items'
      // orientation.
      r.direction = round % 3;
      r.guide = round % 10;
      r.width_schedule = round % 3;
      NativeSearchStats stats{};
      NativeRectResult* res = tpg_rect_knapsack_search(s, &r, nullptr, nullptr, &stats);
      ASSERT_NE(res, nullptr) << tpg_rect_last_error();
      auto p = patterns(res);
      // The checker answers with an empty string when the layout is legal, so a failure prints its
      // reason next to the round number.
      EXPECT_EQ(placement_check::check(w, h, specs(items), placed(p)), "");
      EXPECT_EQ(stats.pattern_records, static_cast<std::int32_t>(p.size()));
      EXPECT_EQ(stats.queue_size, r.queue_size);
      EXPECT_EQ(stats.mode, mode);
      if (mode == 1) {
        EXPECT_EQ(stats.algorithm_mask, 2);
        EXPECT_GT(stats.block_library_size, 0);
        EXPECT_EQ(tpg_rect_result_candidate_count(res), 0u);
      }
      // Mode 2 runs exactly one pair, which shows as one bit in each mask. Round 11 has direction
      // 2 and guide 1, so the masks are 1 << 2 = 4 and 1 << 1 = 2.
      if (mode == 2) {
        EXPECT_EQ(stats.algorithm_mask, 4);
        EXPECT_EQ(stats.direction_mask, 1 << (round % 3));
        EXPECT_EQ(stats.guide_mask, 1 << (round % 10));
      }
      // Candidates are kept beside the chosen pattern, and each has to be a legal packing by
      // itself, not just the winner.
      for (std::uint64_t c = 0; c < tpg_rect_result_candidate_count(res); ++c) {
        std::vector<NativePlacement> cand(tpg_rect_candidate_length(res, c));
        ASSERT_EQ(tpg_rect_copy_candidate(res, c, cand.data(), cand.size()), 0);
        EXPECT_EQ(placement_check::check(w, h, specs(items), placed(cand)), "");
      }
      // The count is also the first index out of range. The length call answers 0 for it, while
      // the copy call reports an error.
      std::uint64_t n = tpg_rect_result_candidate_count(res);
      EXPECT_EQ(tpg_rect_candidate_length(res, n), 0u);
      NativePlacement one{};
      EXPECT_EQ(tpg_rect_copy_candidate(res, n, &one, 1), -1);
      EXPECT_STREQ(tpg_rect_last_error(), "invalid native candidate buffer");
      // One slot too few must be refused instead of cut short. The guard matters because size() -
      // 1 on an empty vector would wrap to a huge capacity.
      if (!p.empty()) {
        EXPECT_EQ(tpg_rect_copy_patterns(res, p.data(), p.size() - 1), -1);
        EXPECT_STREQ(tpg_rect_last_error(), "pattern buffer too small");
      }
      tpg_rect_free_result(res);
    }
    tpg_rect_free_session(s);
  }
}

// A 20 x 20 item can't enter a 10 x 10 sheet. Finding nothing to place is still a success: the
// result is not null and holds no records, so callers can't read null as "empty".
TEST(NativeSearch, EmptyResultCopiesIntoZeroCapacity) {
  std::vector<NativeKnapsackItem> items = {item(20, 20, 1, 5, 1)};
  NativeRectSession* s = tpg_rect_new_one_sheet_session(10, 10, items.data(), 1, 0, 1);
  NativeSearchRequest r = request(2);
  NativeSearchStats stats{};
  NativeRectResult* res = tpg_rect_knapsack_search(s, &r, nullptr, nullptr, &stats);
  ASSERT_NE(res, nullptr);
  EXPECT_EQ(tpg_rect_result_count(res), 0u);
  EXPECT_EQ(tpg_rect_copy_patterns(res, nullptr, 0), 0);
  EXPECT_EQ(stats.status, 1);  // the tree was exhausted
  // A plain knapsack result carries no SVC feedback, so buffers of size zero match it. Offering
  // room for one value is refused, not answered with nothing written.
  EXPECT_EQ(tpg_rect_copy_svc_feedback(res, nullptr, 0, nullptr, 0), 0);
  double v = 0;
  EXPECT_EQ(tpg_rect_copy_svc_feedback(res, &v, 1, nullptr, 0), -1);
  EXPECT_STREQ(tpg_rect_last_error(), "invalid SVC feedback buffer");
  tpg_rect_free_result(res);
  tpg_rect_free_session(s);
}

TEST(NativeSearch, BudgetAndStopStatus) {
  std::vector<NativeKnapsackItem> items = {item(3, 2, 20, 6), item(2, 5, 20, 10), item(4, 4, 10, 16)};
  NativeRectSession* s = tpg_rect_new_one_sheet_session(40, 30, items.data(), 3, 1, 1);
  ASSERT_NE(s, nullptr);
  NativeSearchRequest r = request(0);
  // A search cut off by its budget still returns a result, and only the status tells: 2 for the
  // budget, 3 for a stop, 1 for an exhausted tree.
  r.node_budget = 1;
  NativeSearchStats stats{};
  NativeRectResult* res = tpg_rect_knapsack_search(s, &r, nullptr, nullptr, &stats);
  ASSERT_NE(res, nullptr) << tpg_rect_last_error();
  EXPECT_EQ(stats.status, 2);
  tpg_rect_free_result(res);
  r.node_budget = 0;
  // A nonzero return asks the search to stop. This one does so at the first call, before anything
  // is placed, hence the empty result below.
  auto stop_now = [](void*) -> std::uint8_t { return 1; };
  res = tpg_rect_knapsack_search(s, &r, stop_now, nullptr, &stats);
  ASSERT_NE(res, nullptr);
  EXPECT_EQ(stats.status, 3);
  EXPECT_EQ(tpg_rect_result_count(res), 0u);
  // A doubling schedule runs the pairs in turn and ends after the stopped first one.
  EXPECT_EQ(stats.guide_mask, 1);
  // Bit 0 in both masks stands for guide 0 and direction 0, the first pair.
  EXPECT_EQ(stats.direction_mask, 1);
  tpg_rect_free_result(res);
  EXPECT_EQ(tpg_rect_leftovers_portfolio_flags(s), 1u);
  tpg_rect_free_session(s);
}

TEST(NativeSearch, StopFromFourThreads) {
  std::vector<NativeKnapsackItem> items = {item(3, 2, 40, 6), item(2, 5, 40, 10), item(4, 4, 30, 16),
                                           item(5, 3, 30, 15)};
  // One Flag is shared by all four searches and by the threads they start, so both members are
  // atomic.
  struct Flag {
    std::atomic<int> calls{0};
    std::atomic<bool> stop{false};
  };
  auto cb = [](void* data) -> std::uint8_t {
    auto* f = static_cast<Flag*>(data);
    // Relaxed order is enough, because the count only shows progress and no other data is read on
    // the strength of it.
    f->calls.fetch_add(1, std::memory_order_relaxed);
    return f->stop.load() ? 1 : 0;
  };
  Flag flag;
  std::vector<std::thread> threads;
  std::atomic<int> stopped{0};
  std::atomic<int> unsound{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Each thread has its own session, and t % 2 gives two of them each objective. Only the
      // items, which are read and never changed, and the atomics are shared.
      NativeRectSession* s = tpg_rect_new_one_sheet_session(60, 40, items.data(), items.size(), t % 2, 1);
      NativeSearchRequest r = request(0);
      // The final count of four stopped searches holds only if none ends by itself before the flag
      // is raised. The widest allowed queue keeps them busy that long.
      r.queue_size = 65536;
      r.width_schedule = 0;  // unbudgeted single step: portfolio runs on threads of its own
      NativeSearchStats stats{};
      NativeRectResult* res = tpg_rect_knapsack_search(s, &r, cb, &flag, &stats);
      if (res != nullptr && stats.status == 3) stopped.fetch_add(1);
      // A stopped search hands back what it had so far, and that partial layout must be legal too.
      if (res != nullptr &&
          !placement_check::check(60, 40, specs(items), placed(patterns(res))).empty()) {
        unsound.fetch_add(1);
      }
      tpg_rect_free_result(res);
      tpg_rect_free_session(s);
    });
  }
  while (flag.calls.load() < 200) std::this_thread::yield();
  // The 200 calls are a total over all threads, not a number for each. A search that starts late
  // finds the flag set when it first asks, and so also ends with status 3.
  flag.stop = true;
  for (auto& th : threads) th.join();
  EXPECT_EQ(stopped.load(), 4);
  EXPECT_EQ(unsound.load(), 0);
}

// With one usable core the threads of a parallel portfolio would only take turns on it: its pairs
// run on the calling thread instead, with the same layout and counts.
TEST(NativeSearch, OneUsableCoreRunsAParallelPortfolioOnTheCallingThread) {
  std::vector<NativeKnapsackItem> items = {item(3, 2, 40, 6), item(2, 5, 40, 10), item(4, 4, 30, 16),
                                           item(5, 3, 30, 15)};
  struct Calls {
    // Taken when the struct is built, so a Calls object has to be built on the thread that then
    // calls the search, as run does.
    std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> elsewhere{0};
  };
  auto cb = [](void* data) -> std::uint8_t {
    auto* c = static_cast<Calls*>(data);
    if (std::this_thread::get_id() != c->caller) c->elsewhere.fetch_add(1);
    return 0;
  };
  struct Run {
    std::vector<NativePlacement> placements;
    NativeSearchStats stats{};
    int elsewhere = 0;
  };
  // Each run makes its own session and counters, so the second can't profit from the first and the
  // two stay comparable.
  auto run = [&] {
    NativeRectSession* s = tpg_rect_new_one_sheet_session(60, 40, items.data(), items.size(), 1, 1);
    NativeSearchRequest r = request(0);
    // The callback never stops the search and there is no budget, so a narrow queue is what keeps
    // both runs short.
    r.queue_size = 2;
    r.width_schedule = 0;  // unbudgeted single step: a parallel portfolio
    Calls calls;
    Run out;
    NativeRectResult* res = tpg_rect_knapsack_search(s, &r, cb, &calls, &out.stats);
    // The lambda returns a value, so ASSERT can't be used here. The null test that follows keeps
    // patterns away from a missing result.
    EXPECT_NE(res, nullptr) << tpg_rect_last_error();
    if (res != nullptr) out.placements = patterns(res);
    out.elsewhere = calls.elsewhere.load();
    tpg_rect_free_result(res);
    tpg_rect_free_session(s);
    return out;
  };
  cpu_set_t all;
  CPU_ZERO(&all);
  // This reads the cores the calling thread may use, which can be fewer than the machine has.
  ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
  // On a single core the first run would also stay on the calling thread, and the check that it
  // used others would fail.
  if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "needs two usable cores to compare";
  const Run wide = run();
  Run narrow;
  {
    // Only the second run may be narrowed, so the guard lives in a block of its own. Without the
    // assertion, a mask that stayed wide would leave two wide runs to compare.
    const platform::test::ScopedOneCore one;
    ASSERT_TRUE(one.narrowed());
    narrow = run();
  }
  // Shows that the first run really went parallel. Otherwise the equal results below would prove
  // nothing.
  EXPECT_GT(wide.elsewhere, 0);
  EXPECT_EQ(narrow.elsewhere, 0);
  // Node totals must match exactly, so the amount of work may not depend on how the threads happen
  // to be timed.
  EXPECT_EQ(narrow.stats.nodes, wide.stats.nodes);
  EXPECT_EQ(narrow.stats.status, wide.stats.status);
  EXPECT_EQ(narrow.stats.guide_mask, wide.stats.guide_mask);
  EXPECT_EQ(narrow.stats.algorithm_mask, wide.stats.algorithm_mask);
  EXPECT_EQ(narrow.stats.direction_mask, wide.stats.direction_mask);
  // The loop indexes both vectors by the size of one, so a difference in size has to end the test
  // here.
  ASSERT_EQ(narrow.placements.size(), wide.placements.size());
  for (std::size_t i = 0; i < wide.placements.size(); ++i) {
    EXPECT_EQ(narrow.placements[i].bin, wide.placements[i].bin);
    EXPECT_EQ(narrow.placements[i].item_type, wide.placements[i].item_type);
    EXPECT_EQ(narrow.placements[i].x, wide.placements[i].x);
    EXPECT_EQ(narrow.placements[i].y, wide.placements[i].y);
    EXPECT_EQ(narrow.placements[i].rotated, wide.placements[i].rotated);
  }
}

TEST(NativeSearch, FixedPrefixKeepsItems) {
  std::vector<NativeKnapsackItem> items = {item(4, 3, 3, 12), item(2, 2, 4, 4)};
  NativeRectSession* s = tpg_rect_new_one_sheet_session(12, 8, items.data(), 2, 1, 1);
  ASSERT_NE(s, nullptr);
  // Two 4 x 3 items stacked on the left edge: the second starts at y = 3, where the first ends,
  // and reaches 6 of the sheet's 8.
  std::vector<NativePlacement> fixed = {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 3, 0, 0}};
  NativeSearchRequest r = request(2);
  r.guide = 10;  // not checked by the fixed-prefix entry
  NativeSearchStats stats{};
  NativeRectResult* res =
      tpg_rect_fixed_prefix_search(s, &r, fixed.data(), fixed.size(), nullptr, nullptr, &stats);
  ASSERT_NE(res, nullptr) << tpg_rect_last_error();
  auto p = patterns(res);
  EXPECT_EQ(placement_check::check(12, 8, specs(items), placed(p)), "");
  for (const auto& f : fixed) {
    bool kept = false;
    // The whole result is searched for each fixed item, so the test doesn't depend on where in the
    // output the prefix appears.
    for (const auto& q : p) kept |= q.item_type == f.item_type && q.x == f.x && q.y == f.y;
    EXPECT_TRUE(kept);
  }
  tpg_rect_free_result(res);
  // The sheet is a single bin with index 0, so bin 1 is refused although the position itself is
  // fine.
  NativePlacement bad{1, 0, 0, 0, 0, 0};
  EXPECT_EQ(tpg_rect_fixed_prefix_search(s, &r, &bad, 1, nullptr, nullptr, &stats), nullptr);
  EXPECT_STREQ(tpg_rect_last_error(), "invalid fixed-prefix placement");
  // The same prefix was accepted a moment ago, so the refusal is due to mode 1.
  r.mode = 1;
  EXPECT_EQ(tpg_rect_fixed_prefix_search(s, &r, fixed.data(), 2, nullptr, nullptr, &stats), nullptr);
  EXPECT_STREQ(tpg_rect_last_error(), "invalid fixed-prefix search request");
  tpg_rect_free_session(s);
}

// Fixed placements that no packing could hold are refused, never searched from.
TEST(NativeSearch, FixedPrefixRefusesPlacementsNoPackingHolds) {
  std::vector<NativeKnapsackItem> items = {item(4, 3, 3, 12), item(2, 2, 2, 4, true)};
  NativeRectSession* s = tpg_rect_new_one_sheet_session(12, 8, items.data(), 2, 1, 1);
  ASSERT_NE(s, nullptr);
  // Two cases are not about plain overlap or edges. Four copies at legal, separate places exceed
  // the three that type 0 has. And with x one below the largest 64-bit value, x + 4 would
  // overflow, so the edge test must not rely on that sum.
  struct Case {
    const char* name;
    std::vector<NativePlacement> fixed;
  };
  // Type 0 is 4 x 3 on a 12 x 8 sheet. The overlapping corners share just the square from (3, 2)
  // to (4, 3). 9 + 4 = 13 passes the right edge and 6 + 3 = 9 the top. At y = 5 the item fits
  // upright, 5 + 3 = 8, but turned it reaches 5 + 4 = 9, so the check must use the turned sides.
  const Case cases[] = {
      {"two items on one spot", {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}}},
      {"overlapping corners", {{0, 0, 0, 0, 0, 0}, {0, 0, 3, 2, 0, 0}}},
      {"a turned item over another", {{0, 0, 0, 0, 0, 0}, {0, 0, 2, 0, 1, 0}}},
      {"past the right edge", {{0, 0, 9, 0, 0, 0}}},
      {"past the top edge", {{0, 0, 0, 6, 0, 0}}},
      {"turned past the top edge", {{0, 0, 0, 5, 1, 0}}},
      {"a negative coordinate", {{0, 0, -1, 0, 0, 0}}},
      {"a fixed item rotated against its orientation", {{0, 1, 0, 0, 1, 0}}},
      {"more copies than the type has",
       {{0, 0, 0, 0, 0, 0}, {0, 0, 4, 0, 0, 0}, {0, 0, 8, 0, 0, 0}, {0, 0, 0, 3, 0, 0}}},
      {"coordinates past the integer range", {{0, 0, std::numeric_limits<std::int64_t>::max() - 1, 0, 0, 0}}},
  };
  const NativeSearchRequest r = request(2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NativeSearchStats stats{};
    // A count no search could report, so any write to the stats during a refusal would show.
    stats.nodes = -7;
    NativeRectResult* res = tpg_rect_fixed_prefix_search(s, &r, c.fixed.data(), c.fixed.size(), nullptr, nullptr, &stats);
    EXPECT_EQ(res, nullptr);
    EXPECT_STREQ(tpg_rect_last_error(), "invalid fixed-prefix placement");
    EXPECT_EQ(stats.nodes, -7);  // stats are written only on success
    tpg_rect_free_result(res);
  }
  // Touching edges and the far corner are fine.
  const std::vector<NativePlacement> snug = {{0, 0, 0, 0, 0, 0}, {0, 0, 4, 0, 0, 0}, {0, 0, 8, 5, 0, 0}};
  NativeSearchStats stats{};
  // The last item ends at 8 + 4 = 12 and 5 + 3 = 8, exactly in the far corner, and the prefix uses
  // up all three copies of its type.
  NativeRectResult* res = tpg_rect_fixed_prefix_search(s, &r, snug.data(), snug.size(), nullptr, nullptr, &stats);
  ASSERT_NE(res, nullptr) << tpg_rect_last_error();
  EXPECT_EQ(placement_check::check(12, 8, specs(items), placed(patterns(res))), "");
  tpg_rect_free_result(res);
  tpg_rect_free_session(s);
}

TEST(NativeSvc, SequentialFillIsSoundWithFeedback) {
  // The areas add up to 6 * 20 + 8 * 9 + 4 * 14 = 248, more than two 12 x 10 sheets hold, so the
  // fill has to go through several bins. The copies add up to 6 + 8 + 4 = 18.
  std::vector<NativeKnapsackItem> items = {item(5, 4, 6, 20), item(3, 3, 8, 9), item(7, 2, 4, 14)};
  NativeSvcRequest req{};
  req.search = request(0);
  req.iterations = 3;
  req.opening_search = request(2);
  req.opening_count = 2;
  NativeSvcStats stats{};
  NativeRectResult* res =
      tpg_rect_sequential_svc(12, 10, 6, items.data(), items.size(), &req, 1, nullptr, nullptr, &stats);
  ASSERT_NE(res, nullptr) << tpg_rect_last_error();
  auto p = patterns(res);
  EXPECT_EQ(placement_check::check(12, 10, specs(items), placed(p)), "");
  EXPECT_EQ(stats.pattern_records, static_cast<std::int32_t>(p.size()));
  EXPECT_EQ(p.size(), 18u);  // every copy placed
  EXPECT_GE(stats.subproblems, 1);
  // No more opening subproblems can be counted than were solved at all: one solved gives 1, three
  // solved give 2.
  EXPECT_EQ(stats.opening_subproblems, std::min<std::int64_t>(2, stats.subproblems));
  EXPECT_EQ(stats.status, 0);
  // Feedback need not be present, so the status is asked first. The buffers then take one value
  // for each item type and as many records as the stats report.
  if (stats.feedback_status != 0) {
    std::vector<double> values(items.size());
    std::vector<NativePlacement> records(static_cast<std::size_t>(stats.feedback_records));
    EXPECT_EQ(tpg_rect_copy_svc_feedback(res, values.data(), values.size(), records.data(),
                                         records.size()),
              0);
    for (double v : values) EXPECT_TRUE(std::isfinite(v));
  }
  tpg_rect_free_result(res);

  NativeSvcRequest bad = req;
  bad.iterations = 0;
  EXPECT_EQ(tpg_rect_sequential_svc(12, 10, 6, items.data(), 3, &bad, 1, nullptr, nullptr, &stats),
            nullptr);
  EXPECT_STREQ(tpg_rect_last_error(), "invalid sequential single-knapsack request");
  // Starting again from the good request clears the zero iterations, which would otherwise cause
  // this refusal as well.
  bad = req;
  // The opening request is held to the guide limit too, unlike the request of the fixed-prefix
  // entry.
  bad.opening_search.guide = 10;
  EXPECT_EQ(tpg_rect_sequential_svc(12, 10, 6, items.data(), 3, &bad, 1, nullptr, nullptr, &stats),
            nullptr);
  // Comparisons with NaN are false, so a test like profit <= 0 alone would let it through.
  std::vector<NativeKnapsackItem> nan_items = {item(2, 2, 1, std::nan(""))};
  EXPECT_EQ(tpg_rect_sequential_svc(12, 10, 6, nan_items.data(), 1, &req, 1, nullptr, nullptr, &stats),
            nullptr);
  EXPECT_STREQ(tpg_rect_last_error(), "invalid sequential item");
}

TEST(NativeSvc, StopAndBudgetStatus) {
  std::vector<NativeKnapsackItem> items = {item(5, 4, 6, 20), item(3, 3, 8, 9)};
  // The opening request stays all zero, its queue size included, which is accepted together with
  // an opening_count of 0.
  NativeSvcRequest req{};
  req.search = request(0);
  req.iterations = 5;
  NativeSvcStats stats{};
  auto stop_now = [](void*) -> std::uint8_t { return 1; };
  NativeRectResult* res =
      tpg_rect_sequential_svc(12, 10, 6, items.data(), 2, &req, 0, stop_now, nullptr, &stats);
  ASSERT_NE(res, nullptr);
  EXPECT_EQ(stats.status, 3);
  tpg_rect_free_result(res);
  req.search.node_budget = 3;
  res = tpg_rect_sequential_svc(12, 10, 6, items.data(), 2, &req, 0, nullptr, nullptr, &stats);
  ASSERT_NE(res, nullptr);
  EXPECT_EQ(stats.status, 2);
  // The budget covers the whole run, with at most one node over for each subproblem: two
  // subproblems may use up to 5 nodes.
  EXPECT_LE(stats.nodes, 3 + stats.subproblems);
  tpg_rect_free_result(res);
}

TEST(NativePortfolioFlags, LargeBinRatioSaturates) {
  // A 10^9 x 10^9 bin over 1 x 1 items: the bin/item ratio is far past the 32-bit range.
  std::vector<NativeKnapsackItem> items = {item(1, 1, 3, 1)};
  // The ratio is 10^18, while a signed 32-bit number ends near 2.1 * 10^9. A narrowing conversion
  // could wrap to a small or negative value and choose the wrong flags.
  NativeRectSession* s =
      tpg_rect_new_one_sheet_session(1000000000, 1000000000, items.data(), 1, 1, 2);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(tpg_rect_leftovers_portfolio_flags(s), 3u);  // sequential knapsack + tree search
  tpg_rect_free_session(s);
  // A 10 x 10 bin over 5 x 5 items gives q = 100 / 25 = 4, a small ratio that selects a different
  // flag.
  std::vector<NativeKnapsackItem> big = {item(5, 5, 40, 1)};
  s = tpg_rect_new_one_sheet_session(10, 10, big.data(), 1, 1, 3);
  EXPECT_EQ(tpg_rect_leftovers_portfolio_flags(s), 4u);  // q = 4: value correction
  tpg_rect_free_session(s);
}

TEST(NativePlacements, MultiCopyBinRepeatsItsItems) {
  treepacker::rectangle::InstanceBuilder b;
  b.set_bin_type_copies(b.add_bin_type(10, 10), 5);
  b.set_item_type_copies(b.add_item_type(2, 2, false), 6);
  treepacker::rectangle::Instance in = b.build();
  treepacker::rectangle::SolutionBuilder sb(in);
  // One bin entry stands for three equal bins, so its two items use 2 * 3 = 6 copies, all that the
  // item type has.
  auto bin = sb.add_bin(0, 3);
  sb.add_item(bin, 0, {0, 0}, false);
  sb.add_item(bin, 0, {2, 0}, true);
  auto recs = treepacker_geometry::native_placements(sb.build(), false);
  ASSERT_EQ(recs.size(), 6u);
  // The records go bin by bin, each copy listing both items, so the bins read 0, 0, 1, 1, 2, 2.
  // Record 1 is then the second item of the first bin, the turned one.
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(recs[i].bin, static_cast<std::int32_t>(i / 2));
  EXPECT_EQ(recs[1].rotated, 1);
}

}  // namespace
