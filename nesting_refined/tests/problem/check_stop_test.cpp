// Issue 77: the layout problem's own cut plans, metrics and check of a sheet (a layout it
// rebuilds, the physical layout of a state) look at its stop once per few thousand parts, and a
// stop at any of those looks gives nothing. The clock counts its reads, so nothing is timed.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../layout_support.hpp"
#include "nesting_core/budget.hpp"
#include "nesting_core/decode.hpp"
#include "nesting_refined/problem.hpp"

namespace nesting_refined {
namespace {

// The problem's clock: counts its reads (one per look at the problem's stop while its cancel is
// clear, since it has a deadline) and sets the cancel at read `cancel_at` (0: never).
struct CheckClock {
  std::uint64_t reads = 0;
  std::uint64_t cancel_at = 0;
  platform::CancelFlag* cancel = nullptr;
};
thread_local CheckClock g_check_clock;

Instant check_clock_now() {
  ++g_check_clock.reads;
  if (g_check_clock.cancel_at != 0 && g_check_clock.reads >= g_check_clock.cancel_at) g_check_clock.cancel->store(true);
  return Instant{};
}

// One sheet of 10,000 parts, decoded once: the layout every case rebuilds.
struct Fixture {
  nesting_core::NestingProjectWire project =
      test::project({test::stock("S", 1000, 1000)}, {test::part("P", 4, 3, 10'000)});
  nesting_core::SolveResultWire layout = *nesting_core::decode_rectangle_layout(project, 0);
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

// The problem over the fixture's order, its stop on the counting clock with a far deadline.
std::unique_ptr<RefinedLayoutProblem> counting_problem(platform::CancelFlag& cancel, std::uint64_t cancel_at) {
  auto p = test::make_problem(fixture().project);
  p->cancel = platform::borrowed_flag(cancel);
  p->deadline = Instant{} + std::chrono::hours(1);
  p->clock = &check_clock_now;
  g_check_clock = {0, cancel_at, &cancel};
  return p;
}

// A case: what the problem checks, and whether it gave a result.
struct Case {
  const char* name;
  bool (*run)(const RefinedLayoutProblem&);
};

const Case kCases[] = {
    {"rebuilt layout",
     [](const RefinedLayoutProblem& p) { return p.rebuild_rect_result_for_problem(fixture().layout).has_value(); }},
    {"physical layout of a state",
     [](const RefinedLayoutProblem& p) {
       RefinedLayoutState s = test::identity_state(p);
       s.physical_layout = std::make_shared<const PhysicalLayout>(fixture().layout.sheets);
       auto r = p.validate_rect_layout_state(s);
       // A stopped check is the decode's stop, never an invalid layout (it is not cached).
       if (!r) {
         EXPECT_TRUE(nesting_core::is_decoder_stopped_error(r.error()));
       }
       return r.has_value();
     }},
};

TEST(CheckStop, TheProblemsChecksOfOneSheetStopAtAnyLook) {
  ASSERT_EQ(fixture().layout.sheets.size(), 1u);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    platform::CancelFlag never{false};
    auto whole = counting_problem(never, 0);
    ASSERT_TRUE(c.run(*whole));
    const std::uint64_t looks = g_check_clock.reads;
    ASSERT_GE(looks, 8u);  // inside the one sheet, not only before it
    for (const std::uint64_t look : {std::uint64_t{2}, looks / 2, looks}) {
      SCOPED_TRACE("cancel at look " + std::to_string(look));
      platform::CancelFlag cancel{false};
      // The problem's stop reads its clock before its cancel, so a cancel set during a read is
      // seen by that very look.
      auto p = counting_problem(cancel, look);
      EXPECT_FALSE(c.run(*p));
    }
  }
}

}  // namespace
}  // namespace nesting_refined
