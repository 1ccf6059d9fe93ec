// Inside one sheet the cut plan, the metrics and the layout check look at their stop
// once per few thousand parts, and a decoder's assembly (full, cut short, nothing placed) stops at
// any of those looks with nothing kept. The stops here count their looks, so no test depends on
// the machine's speed.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nesting_core/budget.hpp"
#include "nesting_core/cut_plan.hpp"
#include "nesting_core/decode.hpp"
#include "nesting_core/metrics.hpp"
#include "nesting_core/model/formats.hpp"
#include "nesting_core/validate.hpp"
#include "support.hpp"

namespace nesting_core {
namespace {

using test::placed;
using test::sheet_of;

// A stop that counts the looks it is asked and says stop from the `fire_at`-th on (0: never).
struct CountingStop {
  std::uint64_t looks = 0;
  std::uint64_t fire_at = 0;
  std::function<bool()> look() {
    return [this] { return ++looks >= fire_at && fire_at != 0; };
  }
};

// One sheet of `columns` × `rows` parts of 10 × 10 side by side (or, `overlapping`, each row
// shifted so that every part overlaps its neighbours), with its order.
struct OneSheet {
  NestingProjectWire project;
  SolveResultWire result;
};

OneSheet one_sheet(std::uint32_t columns, std::uint32_t rows, bool overlapping) {
  const StockSheetType s = test::stock("S", 10 * columns + 10, 10 * rows);
  OneSheet o;
  o.project = test::project({s}, {test::part("P", 10, 10, columns * rows)});
  std::vector<Placement> ps;
  std::uint32_t copy = 0;
  for (std::uint32_t r = 0; r < rows; ++r)
    for (std::uint32_t c = 0; c < columns; ++c)
      ps.push_back(placed("P#" + std::to_string(++copy), overlapping ? 5 * c + 5 * (r % 2) : 10 * c, 10 * r, 10, 10));
  o.result.project_id = o.project.id;
  o.result.sheets.push_back(sheet_of(s, 0, std::move(ps)));
  o.result.cut_plans = compute_cut_plans(o.project, o.result.sheets);
  o.result.metrics = compute_solve_metrics(o.project, o.result.sheets, o.result.cut_plans);
  return o;
}

// The three checks of one sheet with a stop, each against its form without one: `run` gives
// whether the stopped form gave a value, and checks that value against the plain form's.
struct Check {
  const char* name;
  std::function<bool(const OneSheet&, const std::function<bool()>&)> run;
};

const Check kChecks[] = {
    {"cut plan",
     [](const OneSheet& o, const std::function<bool()>& stop) {
       const auto& sheet = o.result.sheets[0];
       auto plan = plan_sheet_cuts_until(sheet, o.project.stock[0].margins, o.project.kerf, stop);
       if (plan) {
         EXPECT_EQ(*plan, plan_sheet_cuts(sheet, o.project.stock[0].margins, o.project.kerf));
       }
       return plan.has_value();
     }},
    {"metrics",
     [](const OneSheet& o, const std::function<bool()>& stop) {
       auto m = compute_solve_metrics_until(o.project, o.result.sheets, o.result.cut_plans, stop);
       if (m) {
         EXPECT_EQ(*m, o.result.metrics);
       }
       return m.has_value();
     }},
    {"check",
     [](const OneSheet& o, const std::function<bool()>& stop) {
       auto report = validate_rectangle_layout_until(o.project, o.result, stop);
       if (report) {
         EXPECT_EQ(*report, validate_rectangle_layout(o.project, o.result));
       }
       return report.has_value();
     }},
    {"check of its own plans",
     [](const OneSheet& o, const std::function<bool()>& stop) {
       auto report = validate_rectangle_layout_of_own_plans_until(o.project, o.result, stop);
       if (report) {
         EXPECT_EQ(*report, validate_rectangle_layout_of_own_plans(o.project, o.result));
       }
       return report.has_value();
     }},
};

TEST(StopLooks, EachCheckOfOneSheetLooksEveryFewThousandPartsAndStopsAtAnyLook) {
  for (const bool overlapping : {false, true}) {
    const OneSheet o = one_sheet(120, 100, overlapping);  // 12,000 parts
    if (overlapping) {
      ASSERT_FALSE(validate_rectangle_layout(o.project, o.result).valid);
    }
    for (const Check& check : kChecks) {
      SCOPED_TRACE(std::string(check.name) + (overlapping ? ", overlapping" : ""));
      CountingStop never;
      ASSERT_TRUE(check.run(o, never.look()));
      // Looks inside the one sheet, at least one per 4096 parts, and not one per part.
      EXPECT_GE(never.looks, 2u);
      EXPECT_LE(never.looks, 12'000u / 32);
      for (const std::uint64_t k : {std::uint64_t{1}, std::uint64_t{2}, never.looks / 2, never.looks}) {
        SCOPED_TRACE("stop at look " + std::to_string(k));
        CountingStop stop{0, k};
        EXPECT_FALSE(check.run(o, stop.look()));
        EXPECT_EQ(stop.looks, k);  // nothing is asked once it said stop
      }
    }
  }
}

TEST(StopLooks, TheEncodedLayoutIsTheSameAndStopsAtAnyLook) {
  // A sheet of many cuts, and one of many overlaps (one error each), with parts listed unplaced.
  for (const bool overlapping : {false, true}) {
    SCOPED_TRACE(overlapping ? "overlapping" : "side by side");
    OneSheet o = one_sheet(120, 100, overlapping);
    for (int k = 0; k < 5000; ++k) o.result.unplaced_part_ids.push_back("Q#" + std::to_string(k));
    o.result.validation = validate_rectangle_layout(o.project, o.result);
    ASSERT_EQ(o.result.cut_plans[0].cuts.empty(), overlapping);
    ASSERT_FALSE(o.result.validation.errors.empty());
    const JsonValue whole = solve_result_to_json_value(o.result);
    CountingStop never;
    auto looked = solve_result_to_json_value_until(o.result, never.look());
    ASSERT_TRUE(looked);
    EXPECT_EQ(*looked, whole);
    EXPECT_GE(never.looks, 4u);
    for (const std::uint64_t k : {std::uint64_t{1}, never.looks}) {
      CountingStop stop{0, k};
      EXPECT_FALSE(solve_result_to_json_value_until(o.result, stop.look()));
      EXPECT_EQ(stop.looks, k);
    }
  }
  // A layout without sheets or lists encodes as the whole one does.
  SolveResultWire empty;
  empty.project_id = "p";
  CountingStop never;
  EXPECT_EQ(solve_result_to_json_value_until(empty, never.look()), solve_result_to_json_value(empty));
}

// The decode clock of these tests: counts its reads, one per look at the budget while no flag is
// set; from read `deadline_at` it reads past the decode's deadline, and at read `cancel_at` it
// sets the handle's stop flag, which the next look sees (0: never).
struct CountingClock {
  std::uint64_t reads = 0;
  std::uint64_t deadline_at = 0;
  std::uint64_t cancel_at = 0;
  DecodeBudgetHandle* handle = nullptr;
};
thread_local CountingClock g_clock;

constexpr DecodeInstant kDeadline = DecodeInstant{} + std::chrono::hours(1);

DecodeInstant counting_now() {
  ++g_clock.reads;
  if (g_clock.cancel_at != 0 && g_clock.reads >= g_clock.cancel_at) g_clock.handle->request_stop();
  return g_clock.deadline_at != 0 && g_clock.reads >= g_clock.deadline_at ? kDeadline : DecodeInstant{};
}

// One decode of `project` by `mode` under a handle and the deadline, on the counting clock, as
// `decode` (one of the deadline-aware entry points) runs it; the reads it made.
struct Decoded {
  DecodeResult layout;
  std::uint64_t reads;
};

using Entry = DecodeResult (*)(const NestingProjectWire&, std::uint8_t);

DecodeResult by_deadline(const NestingProjectWire& p, std::uint8_t mode) {
  return decode_rectangle_layout_by_deadline(p, mode).layout;
}

Decoded decode_counting(const NestingProjectWire& project, std::uint8_t mode, Entry entry, std::uint64_t deadline_at,
                        std::uint64_t cancel_at) {
  auto handle = std::make_shared<DecodeBudgetHandle>();
  g_clock = {0, deadline_at, cancel_at, handle.get()};
  const DecodeClockSource previous = replace_decode_clock(&counting_now);
  DecodeResult layout = decode_under_budget(handle, kDeadline, [&] { return entry(project, mode); });
  replace_decode_clock(previous);
  return {std::move(layout), g_clock.reads};
}

bool stopped(const DecodeResult& r) { return !r && is_decoder_stopped_error(r.error()); }

TEST(StopLooks, EachDecoderAssemblyStopsAtAnyLookAfterItsParts) {
  // 10,000 parts of one type, all on one sheet.
  const std::uint32_t n = 10'000;
  const NestingProjectWire project = test::project({test::stock("S", 1000, 1000)}, {test::part("P", 4, 3, n)});
  for (const std::uint8_t mode : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{2}}) {
    SCOPED_TRACE("decoder mode " + std::to_string(mode));
    // The full path: every part placed before the deadline.
    const Decoded full = decode_counting(project, mode, &by_deadline, 0, 0);
    ASSERT_TRUE(full.layout);
    ASSERT_EQ(full.layout->sheets.size(), 1u);
    ASSERT_TRUE(full.layout->unplaced_part_ids.empty());
    ASSERT_TRUE(full.layout->validation.valid);
    // Where the parts end: a deadline at read k of the decoding loop leaves the parts from the
    // one being looked at then unplaced (the loop reads once per part).
    const std::uint64_t probe = full.reads / 2;
    const Decoded cut = decode_counting(project, mode, &by_deadline, probe, 0);
    ASSERT_TRUE(cut.layout);
    const std::uint64_t placed_by_probe = n - cut.layout->unplaced_part_ids.size();
    const std::uint64_t last_part_read = probe + (n - 1 - placed_by_probe);
    const std::uint64_t assembly_looks = full.reads - last_part_read;
    EXPECT_GE(assembly_looks, 8u);  // before this change one sheet's assembly had three
    for (const std::uint64_t look : {last_part_read + 1, last_part_read + assembly_looks / 2, full.reads}) {
      SCOPED_TRACE("cancel at look " + std::to_string(look));
      EXPECT_TRUE(stopped(decode_counting(project, mode, &by_deadline, 0, look - 1).layout));
    }
    // The cut-short path: closing the layout after the deadline stops at any look after it.
    ASSERT_GE(cut.reads, probe + 8);
    for (const std::uint64_t look : {probe + 1, (probe + cut.reads) / 2, cut.reads}) {
      SCOPED_TRACE("cut short, cancel at look " + std::to_string(look));
      EXPECT_TRUE(stopped(decode_counting(project, mode, &by_deadline, probe, look - 1).layout));
    }
    // The nothing-placed path: the deadline at the first read, every part listed unplaced.
    const Decoded none = decode_counting(project, mode, &decode_rectangle_layout_to_deadline, 1, 0);
    ASSERT_TRUE(none.layout);
    ASSERT_EQ(none.layout->unplaced_part_ids.size(), n);
    ASSERT_GE(none.reads, 4u);
    for (const std::uint64_t look : {std::uint64_t{2}, none.reads / 2, none.reads}) {
      SCOPED_TRACE("nothing placed, cancel at look " + std::to_string(look));
      EXPECT_TRUE(stopped(decode_counting(project, mode, &decode_rectangle_layout_to_deadline, 1, look - 1).layout));
    }
  }
}

// A still clock at the start of the steady clock, for the placed-part cost.
DecodeInstant still_now() { return DecodeInstant{}; }

// This thread's decode clock, deadline and placed-part cost, given back however the test ends
// (a failed assertion returns early), so no later test on the thread inherits them.
struct RestoredDecodeBudget {
  DecodeClockSource clock;
  std::optional<DecodeInstant> deadline;
  std::chrono::nanoseconds cost;
  RestoredDecodeBudget(DecodeClockSource c, std::optional<DecodeInstant> d)
      : clock(replace_decode_clock(c)), deadline(replace_decode_deadline(d)), cost(replace_decode_placed_cost({})) {}
  RestoredDecodeBudget(const RestoredDecodeBudget&) = delete;
  RestoredDecodeBudget& operator=(const RestoredDecodeBudget&) = delete;
  ~RestoredDecodeBudget() {
    replace_decode_placed_cost(cost);
    replace_decode_deadline(deadline);
    replace_decode_clock(clock);
  }
};

TEST(StopLooks, EachPlacedPartTakesItsCostFromTheDeadline) {
  using namespace std::chrono_literals;
  auto handle = std::make_shared<DecodeBudgetHandle>();
  const RestoredDecodeBudget restored(&still_now, DecodeInstant{} + 1000ns);
  DecodeBudgetScope scope = push_decode_budget_scope(handle);
  struct Case {
    const char* name;
    std::chrono::nanoseconds cost;
    std::uint64_t placed;
    platform::StopCause expected;
  } const cases[] = {
      {"no cost", 0ns, 1'000'000, platform::StopCause::none},
      {"no part placed", 100ns, 0, platform::StopCause::none},
      {"placed parts short of the time left", 100ns, 9, platform::StopCause::none},
      {"placed parts that take the time left", 100ns, 10, platform::StopCause::deadline},
      {"more parts than any deadline holds", 100ns, ~std::uint64_t{0}, platform::StopCause::deadline},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto previous_cost = replace_decode_placed_cost(c.cost);
    EXPECT_EQ(decode_budget_stop(c.placed), c.expected);
    handle->request_stop();
    EXPECT_EQ(decode_budget_stop(c.placed), platform::StopCause::cancel);  // a cancel always wins
    handle->stop.store(false);
    replace_decode_placed_cost(previous_cost);
  }
  pop_decode_budget_scope(scope);

  // A decode that keeps its parts at the deadline stops after as many parts as the time left holds.
  const NestingProjectWire project = test::project({test::stock("S", 1000, 1000)}, {test::part("P", 4, 3, 50)});
  replace_decode_placed_cost(100ns);
  for (const std::uint8_t mode : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{2}}) {
    SCOPED_TRACE("decoder mode " + std::to_string(mode));
    auto cut = decode_rectangle_layout_by_deadline(project, mode).layout;
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->metrics.placed_part_count, 10u);
    EXPECT_EQ(cut->unplaced_part_ids.size(), 40u);
  }
}

}  // namespace
}  // namespace nesting_core
