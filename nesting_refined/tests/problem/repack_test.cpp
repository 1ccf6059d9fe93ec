// The geometry repack operator: applicability and the probe, the attempts a request allows,
// the sheets a child inherits and dissolves, and the candidates it hands the engine (each layout
// checked again by the layout validator).
#include <gtest/gtest.h>

#include <atomic>

#include "nesting_core/validate.hpp"
#include "nesting_refined/problem.hpp"
#include "../support.hpp"

namespace nr = nesting_refined;
using nesting_core::Placement;
using nesting_core::SheetLayout;
using nr::test::part;
using nr::test::pinned;
using nr::test::project;
using nr::test::stock;
using Entry = refined_engine::EngineEntry<nr::RefinedLayoutProblem>;
using Request = refined_engine::OperatorRequest<nr::LayoutObjective>;
using Candidates = std::vector<refined_engine::EngineCandidate<nr::RefinedLayoutProblem>>;

namespace {

const auto kStock = stock("S", 100, 100);

SheetLayout sheet(std::size_t index, std::vector<int> copies) {
  std::vector<Placement> row;
  std::uint64_t x = 0;
  for (int c : copies) {
    row.push_back(nr::test::placement("A#" + std::to_string(c), x, 50, 20, 20));
    x += 25;
  }
  return nr::test::sheet(kStock, std::move(row), index, static_cast<std::uint32_t>(index));
}


Request request(std::uint64_t count, std::uint64_t strength) {
  Request rq;
  rq.parent_state_id = 11;
  rq.parent_geometry_id = 12;
  rq.partner_geometry_id = 14;
  rq.count = count;
  rq.strength = strength;
  return rq;
}

// Eight parts: the own layout holds 1-4 and 5-8, the partner's 1, 2, 5, 6 and 3, 4, 7, 8.
struct Fixture {
  nesting_core::NestingProjectWire order = project({kStock}, {part("A", 20, 20, 8)}, 1);
  std::unique_ptr<nr::RefinedLayoutProblem> p;
  nr::RefinedLayoutState own, other;
  Entry partner;
  explicit Fixture(std::shared_ptr<const platform::CancelFlag> cancel = nullptr, bool guillotine = false) {
    order.machine.require_guillotine = guillotine;
    p = std::move(*nr::test::build_still_problem(order, std::move(cancel), nullptr, true, true, {}));
    own = *pinned(*p, {sheet(0, {1, 2, 3, 4}), sheet(1, {5, 6, 7, 8})});
    other = *pinned(*p, {sheet(0, {1, 2, 5, 6}), sheet(1, {3, 4, 7, 8})});
    partner.state = other;
  }
};

}  // namespace

TEST(GeometryRepack, ApplicabilityAndTheProbe) {
  {
    Fixture f(nullptr, true);
    Candidates out;
    EXPECT_FALSE(f.p->geometry_repack(f.own, f.partner, request(2, 2), out));
    EXPECT_TRUE(out.empty());
  }
  {
    // Six instances are too few; the same layouts with seven parts would do.
    auto order = project({kStock}, {part("A", 20, 20, 6)});
    auto p = std::move(*nr::test::build_still_problem(order, nullptr, nullptr, true, true, {}));
    Candidates out;
    EXPECT_FALSE(p->geometry_repack(nr::RefinedLayoutState{}, Entry{}, request(2, 2), out));
    auto off = std::move(*nr::test::build_still_problem(project({kStock}, {part("A", 20, 20, 7)}), nullptr, nullptr,
                                                        false, true, {}));
    EXPECT_FALSE(off->geometry_repack(nr::RefinedLayoutState{}, Entry{}, request(2, 2), out));
  }
  Fixture f;
  Candidates out;
  const auto asked = f.p->progress_counters().evaluation_requests;
  EXPECT_TRUE(f.p->geometry_repack(f.own, f.partner, request(0, 3), out));  // the probe evaluates nothing
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(f.p->progress_counters().evaluation_requests, asked);
  // An undecodable state applies but yields nothing.
  nr::RefinedLayoutState broken;
  broken.order = {99};
  EXPECT_TRUE(f.p->geometry_repack(broken, f.partner, request(2, 2), out));
  EXPECT_TRUE(out.empty());
}

TEST(GeometryRepack, InheritedSheetTakesTheDisplacedParts) {
  Fixture f;
  Candidates out;
  ASSERT_TRUE(f.p->geometry_repack(f.own, f.partner, request(2, 2), out));
  ASSERT_EQ(out.size(), 2u);
  for (const auto& c : out) {
    ASSERT_TRUE(c.state.physical_layout);
    const auto& layout = *f.p->evaluate_rect_layout_state(c.state).layout;
    EXPECT_TRUE(nesting_core::validate_rectangle_layout(f.order, layout).valid);
    // Both own sheets collide with the inherited one, so all eight end on one sheet.
    ASSERT_EQ(c.state.physical_layout->size(), 1u);
    EXPECT_EQ(c.state.physical_layout->front().placements.size(), 8u);
    EXPECT_EQ(c.source_state_id, 11u);
    ASSERT_TRUE(c.origin);
    EXPECT_EQ(c.origin->operator_key, refined_engine::OperatorKey::of(refined_engine::OperatorFamilyTag::Adapter, 113));
    EXPECT_EQ(c.origin->origin_code, static_cast<std::uint16_t>(refined_engine::OperatorFamilyTag::Kick));
    EXPECT_EQ(c.origin->step_count, 2u);
    EXPECT_EQ(c.origin->raw_evaluation, f.p->evaluate(c.state));
    EXPECT_EQ(c.origin->raw_evaluation.words[nr::kUsedSheetCount], 1u);
  }
  // The first attempt keeps the inherited sheet's own parts first.
  const auto& first = out[0].state.physical_layout->front().placements;
  EXPECT_EQ(first[0].part_instance_id, "A#1");
  EXPECT_EQ(first[2].part_instance_id, "A#5");
  EXPECT_NE(*out[0].state.physical_layout, *out[1].state.physical_layout);
  // Equal inputs, equal candidates.
  Candidates again;
  ASSERT_TRUE(f.p->geometry_repack(f.own, f.partner, request(2, 2), again));
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(*again[1].state.physical_layout, *out[1].state.physical_layout);
}

TEST(GeometryRepack, AttemptsAreBoundedByCountStrengthAndPartnerSheets) {
  struct Case {
    std::uint64_t count, strength;
    std::size_t candidates;
  } cases[] = {{5, 1, 1}, {5, 0, 1}, {1, 5, 1}, {5, 5, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + "/" + std::to_string(c.strength));
    Fixture f;
    Candidates out;
    ASSERT_TRUE(f.p->geometry_repack(f.own, f.partner, request(c.count, c.strength), out));
    EXPECT_EQ(out.size(), c.candidates);
  }
  // A partner whose single sheet holds every part: one attempt, and its layout equals the
  // partner's, so no candidate.
  Fixture f;
  Entry whole;
  whole.state = *pinned(*f.p, {[] {
                          auto s = sheet(0, {1, 2, 3, 4});
                          auto t = sheet(0, {5, 6, 7, 8});
                          for (auto& pl : t.placements) pl.y = 0;
                          s.placements.insert(s.placements.end(), t.placements.begin(), t.placements.end());
                          return s;
                        }()});
  Candidates out;
  ASSERT_TRUE(f.p->geometry_repack(f.own, whole, request(5, 5), out));
  EXPECT_TRUE(out.empty());
}

TEST(GeometryRepack, ACancelledRunStopsBeforeTheFirstAttempt) {
  auto flag = std::make_shared<platform::CancelFlag>(false);
  Fixture f(flag);
  flag->store(true);
  Candidates out;
  EXPECT_TRUE(f.p->geometry_repack(f.own, f.partner, request(2, 2), out));
  EXPECT_TRUE(out.empty());
}
