// Partner recombination: order crossover cuts and inheritance, sheet inheritance on decoded
// layouts, and success judged by what the call itself added.
#include <gtest/gtest.h>

#include "nesting_core/decode.hpp"
#include "nesting_refined/problem.hpp"
#include "../support.hpp"

namespace nr = nesting_refined;
using Entry = refined_engine::EngineEntry<nr::RefinedLayoutProblem>;
using Candidates = std::vector<refined_engine::EngineCandidate<nr::RefinedLayoutProblem>>;

namespace {

std::unique_ptr<nr::RefinedLayoutProblem> make(const nesting_core::NestingProjectWire& p, bool physical) {
  return std::move(*nr::build_rect_layout_problem(p, nullptr, nullptr, physical, true, {}));
}

nr::RefinedLayoutState state_of(const nr::RefinedLayoutProblem& p, std::vector<std::uint64_t> order) {
  nr::RefinedLayoutState s;
  s.order = std::move(order);
  s.rotated.assign(p.n(), 0);
  s.directives.assign(p.n(), nr::PlacementDirective::preferred_sheet(0));
  s.stock_order = p.rect_default_stock_order();
  return s;
}

std::vector<std::uint64_t> identity(std::uint64_t n) {
  std::vector<std::uint64_t> v(n);
  for (std::uint64_t i = 0; i < n; ++i) v[i] = i;
  return v;
}

std::vector<std::uint64_t> reversed(std::uint64_t n) {
  auto v = identity(n);
  std::reverse(v.begin(), v.end());
  return v;
}

}  // namespace

TEST(Recombination, OrderCrossoverCutsSpreadOverTheOrder) {
  struct Case {
    std::uint32_t parts;
    std::uint64_t count;
    std::vector<std::size_t> cuts;
  };
  const Case cases[] = {{10, 4, {2, 4, 6, 8}}, {3, 5, {1, 1, 1, 2, 2}}, {7, 1, {3}}, {7, 0, {3}}};
  for (const auto& c : cases) {
    auto order = nr::test::project({nr::test::stock("S", 1000, 1000)}, {nr::test::part("A", 10, 20, c.parts, true)});
    order.parts[0].id = "A";
    // Distinct types so that the crossover's effect on the order is visible in the children.
    order.parts.clear();
    for (std::uint32_t i = 0; i < c.parts; ++i)
      order.parts.push_back(nr::test::part("P" + std::to_string(i), 10 + i, 20, 1, true));
    auto p = make(order, false);
    auto s = state_of(*p, identity(c.parts));
    s.decoder = 0;
    Entry partner{state_of(*p, reversed(c.parts))};
    partner.state.decoder = 2;
    partner.state.rotated.assign(p->n(), 1);
    refined_engine::OperatorRequest<nr::LayoutObjective> rq;
    rq.count = c.count;
    Candidates out;
    ASSERT_TRUE(p->geometry_step(s, partner, rq, out));
    ASSERT_EQ(out.size(), c.cuts.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
      const auto& child = out[i].state;
      const std::size_t cut = c.cuts[i];
      for (std::size_t k = 0; k < cut; ++k) EXPECT_EQ(child.order[k], k);  // the state's prefix
      EXPECT_EQ(child.order[cut], c.parts - 1);                           // then the partner's order
      EXPECT_EQ(child.rotated[0], cut > 0 ? 0 : 1);
      EXPECT_EQ(child.rotated[c.parts - 1], 1);
      EXPECT_EQ(child.decoder, i % 2 == 0 ? 0 : 2);
      EXPECT_FALSE(child.physical_layout);
      for (const auto& d : child.directives) EXPECT_EQ(d.tag, nr::DirectiveTag::None);
      EXPECT_EQ(out[i].origin->operator_key.adapter_id, 101);
    }
  }
}

TEST(Recombination, UnequalOrEmptyOrdersAreRefused) {
  auto order = nr::test::project({nr::test::stock("S", 1000, 1000)}, {nr::test::part("A", 10, 20, 4)});
  auto p = make(order, false);
  Entry partner{state_of(*p, {0, 1, 2})};
  refined_engine::OperatorRequest<nr::LayoutObjective> rq;
  rq.count = 2;
  Candidates out;
  EXPECT_FALSE(p->geometry_step(state_of(*p, identity(4)), partner, rq, out));
  EXPECT_FALSE(p->geometry_step(state_of(*p, {}), Entry{state_of(*p, {})}, rq, out));
  EXPECT_TRUE(out.empty());
}

TEST(Recombination, SheetInheritanceKeepsThePartnersSheet) {
  auto order = nr::test::random_order({.seed = 61, .part_count = 30});
  auto p = make(order, true);
  auto own = p->rebuild_rect_result_for_problem(*nesting_core::decode_rectangle_layout(order, 0));
  auto other = p->rebuild_rect_result_for_problem(*nesting_core::decode_rectangle_layout(order, 1));
  ASSERT_TRUE(own && other);
  refined_engine::OperatorRequest<nr::LayoutObjective> rq;
  rq.count = 2;
  Candidates out;
  ASSERT_TRUE(p->geometry_step(*own, Entry{*other}, rq, out));
  ASSERT_FALSE(out.empty());
  const auto& partner_first = other->physical_layout->front();
  bool found = false;
  for (const auto& c : out) {
    ASSERT_TRUE(c.state.physical_layout);
    EXPECT_EQ(c.origin->operator_key.adapter_id, 103);
    EXPECT_EQ(p->evaluate(c.state).valid, 1);
    const auto& first = c.state.physical_layout->front();
    // The partner's sheet stands whole (displaced parts may join it).
    found = found || std::equal(partner_first.placements.begin(), partner_first.placements.end(),
                                first.placements.begin(), first.placements.begin() + std::min(first.placements.size(), partner_first.placements.size()));
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(p->diag(nr::Diag::recombination_preserved_sheets), out.size());
}

TEST(Recombination, SuccessIsJudgedByWhatTheCallAdded) {
  auto order = nr::test::random_order({.seed = 62, .part_count = 9});
  auto p = make(order, true);
  // Undecodable states: neither sheet inheritance nor layout recombination can add anything, so
  // the call fails however many candidates other operators left in the list.
  nr::RefinedLayoutState broken = state_of(*p, identity(9));
  broken.stock_order = {7};
  Entry partner{broken};
  refined_engine::OperatorRequest<nr::LayoutObjective> rq;
  rq.count = 3;
  Candidates out(2);
  EXPECT_FALSE(p->geometry_step(broken, partner, rq, out));
  EXPECT_EQ(out.size(), 2u);
}
