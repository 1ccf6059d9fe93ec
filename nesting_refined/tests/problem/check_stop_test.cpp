// The layout problem's own cut plans, metrics and check of a sheet (a layout it
// rebuilds, the physical layout of a state), its take-over of a layout and its build look at its
// stop once per few thousand parts, and a stop at any of those looks gives and counts nothing. The
// clock counts its reads, so nothing is timed.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "../layout_support.hpp"
#include "nesting_core/budget.hpp"
#include "nesting_core/decode.hpp"
#include "nesting_core/instances.hpp"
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
  std::uint64_t looks_inside;  // at least, within the one sheet: not only before it
};

const Case kCases[] = {
    {"rebuilt layout",
     [](const RefinedLayoutProblem& p) { return p.rebuild_rect_result_for_problem(fixture().layout).has_value(); }, 8},
    // Its placements are read once, at one look per few thousand.
    {"adopted layout",
     [](const RefinedLayoutProblem& p) {
       const RefinedLayoutProblem::StopTest stop = p.stop_test();
       return p.adopt_rect_layout_result(fixture().layout, nullptr, &stop).has_value();
     },
     3},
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
     },
     8},
};

TEST(CheckStop, TheProblemsChecksOfOneSheetStopAtAnyLook) {
  ASSERT_EQ(fixture().layout.sheets.size(), 1u);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    platform::CancelFlag never{false};
    auto whole = counting_problem(never, 0);
    ASSERT_TRUE(c.run(*whole));
    const std::uint64_t looks = g_check_clock.reads;
    ASSERT_GE(looks, c.looks_inside);
    for (const std::uint64_t look : {std::uint64_t{2}, looks / 2, looks}) {
      SCOPED_TRACE("cancel at look " + std::to_string(look));
      platform::CancelFlag cancel{false};
      // The problem's stop reads its clock before its cancel, so a cancel set during a read is
      // seen by that very look.
      auto p = counting_problem(cancel, look);
      EXPECT_FALSE(c.run(*p));
      // Nothing the stop cut is counted: a cut take-in adds no evaluation to the job's.
      EXPECT_EQ(p->progress_counters(), LayoutProgressCounters{});
    }
  }
}

// The build of the problem looks at its stop as it expands, groups and indexes the instances: a
// stop at any look ends it with the decoder's stop error, and without one it builds.
TEST(CheckStop, TheProblemsBuildStopsAtAnyLook) {
  std::uint64_t looks = 0;
  const std::function<bool()> counting = [&looks] {
    ++looks;
    return false;
  };
  ASSERT_TRUE(build_rect_layout_problem(fixture().project, nullptr, nullptr, true, true, {}, counting).has_value());
  ASSERT_GE(looks, 6u);  // inside each pass over the 10,000 instances, not only before them
  const std::uint64_t all = looks;
  for (const std::uint64_t at : {std::uint64_t{1}, all / 2, all}) {
    SCOPED_TRACE("stop at look " + std::to_string(at));
    looks = 0;
    const std::function<bool()> stop = [&looks, at] { return ++looks == at; };
    auto built = build_rect_layout_problem(fixture().project, nullptr, nullptr, true, true, {}, stop);
    ASSERT_FALSE(built.has_value());
    EXPECT_TRUE(nesting_core::is_decoder_stopped_error(built.error()));
    EXPECT_EQ(looks, at);  // nothing asked after the stop
  }
}

// 10,001 parts: 10,000 on one sheet as the decoder lays them out, the last alone on a second
// sheet, which the evacuation empties onto the first, so the move checks a sheet of 10,001 parts.
struct EvacuationOrder {
  nesting_core::NestingProjectWire project =
      test::project({test::stock("S", 1000, 1000)}, {test::part("P", 4, 3, 10'001)});
  std::vector<nesting_core::SheetLayout> sheets = [] {
    auto first = test::project({test::stock("S", 1000, 1000)}, {test::part("P", 4, 3, 10'000)});
    auto decoded = nesting_core::decode_rectangle_layout(first, 0);
    std::vector<nesting_core::SheetLayout> out = decoded->sheets;
    nesting_core::SheetLayout alone = out.front();
    alone.sheet_index = 1;
    alone.stock_instance_index = 1;
    alone.placements = {test::placement(nesting_core::part_instance_id("P", 10'001), "P", 0, 0, 4, 3)};
    out.push_back(std::move(alone));
    return out;
  }();
};

const EvacuationOrder& evacuation_order() {
  static const EvacuationOrder o;
  return o;
}

const RefinedLayoutMove kEvacuate = move::Geometry{action::Evacuate{1, 0}};

// A problem over the order with the two sheets as its state, then its stop put on the counting
// clock with a far deadline and `cancel`, set at read `cancel_at` of the move.
struct Armed {
  std::unique_ptr<RefinedLayoutProblem> problem;
  RefinedLayoutState state;
};
Armed armed(platform::CancelFlag& cancel, std::uint64_t cancel_at) {
  Armed a{test::make_problem(evacuation_order().project), {}};
  auto layout = rect_result_from_physical_layout(a.problem->project, evacuation_order().sheets);
  EXPECT_TRUE(layout.has_value());
  a.state = a.problem->rebuild_rect_result_for_problem(std::move(*layout)).value();
  a.problem->cancel = platform::borrowed_flag(cancel);
  a.problem->deadline = Instant{} + std::chrono::hours(1);
  a.problem->clock = &check_clock_now;
  g_check_clock = {0, cancel_at, &cancel};
  return a;
}

// A move's check of the layout it built looks at the solve's stop too: a stop at any look of that
// check stops the move (nothing applied, nothing kept as the move's answer), and once the stop
// clears the same move applies as it would have.
TEST(MoveCheckStop, AStopAtAnyLookOfAMovesCheckStopsTheMove) {
  platform::CancelFlag never{false};
  Armed whole = armed(never, 0);
  RefinedLayoutState evacuated = whole.state;
  ASSERT_TRUE(whole.problem->apply_rect_layout_move(evacuated, kEvacuate));
  const std::uint64_t reads = g_check_clock.reads;
  ASSERT_TRUE(evacuated.physical_layout);
  ASSERT_EQ(evacuated.physical_layout->size(), 1u);
  // The looks of the check of the layout the move built are the move's last reads of its clock.
  std::uint64_t looks = 0;
  const RefinedLayoutProblem::StopTest counting = [&looks] {
    ++looks;
    return false;
  };
  ASSERT_TRUE(rect_result_from_physical_layout(whole.problem->project, *evacuated.physical_layout, &counting));
  ASSERT_GE(looks, 8u);  // inside the one sheet, not only before it
  ASSERT_GT(reads, looks);
  for (const std::uint64_t look : {std::uint64_t{1}, looks / 2, looks}) {
    SCOPED_TRACE("cancel at look " + std::to_string(look) + " of the check");
    platform::CancelFlag cancel{false};
    Armed a = armed(cancel, reads - looks + look);
    RefinedLayoutState s = a.state;
    EXPECT_FALSE(a.problem->apply_rect_layout_move(s, kEvacuate));
    EXPECT_TRUE(cancel.load());
    EXPECT_EQ(s, a.state);
    EXPECT_EQ(a.problem->diag(Diag::physical_moves_validated), 0u);
    // The stopped answer is no refusal of the move: cleared, the stop lets it apply.
    cancel.store(false);
    g_check_clock.cancel_at = 0;
    ASSERT_TRUE(a.problem->apply_rect_layout_move(s, kEvacuate));
    ASSERT_TRUE(s.physical_layout);
    EXPECT_EQ(*s.physical_layout, *evacuated.physical_layout);
  }
}

}  // namespace
}  // namespace nesting_refined
