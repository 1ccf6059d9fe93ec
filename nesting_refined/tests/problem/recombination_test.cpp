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
  return std::move(*nr::test::build_still_problem(p, nullptr, nullptr, physical, true, {}));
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
  std::uint64_t inherited = 0;
  for (std::uint64_t seed = 61; seed < 71; ++seed) {
    auto order = nr::test::random_order({.seed = seed, .part_count = 30});
    auto p = make(order, true);
    auto own = p->rebuild_rect_result_for_problem(*nesting_core::decode_rectangle_layout(order, 0));
    auto other = p->rebuild_rect_result_for_problem(*nesting_core::decode_rectangle_layout(order, 1));
    ASSERT_TRUE(own && other);
    refined_engine::OperatorRequest<nr::LayoutObjective> rq;
    rq.count = other->physical_layout->size();
    Candidates out;
    ASSERT_TRUE(p->geometry_step(*own, Entry{*other}, rq, out));
    ASSERT_FALSE(out.empty());
    std::uint64_t here = 0;
    for (const auto& c : out) {
      EXPECT_EQ(c.origin->operator_key.adapter_id, 103);
      if (!c.state.physical_layout) continue;  // a child of the layout recombination
      ++here;
      EXPECT_EQ(p->evaluate(c.state).valid, 1);
      // The child starts with one of the partner's sheets, whole (displaced parts may join it).
      const auto& first = c.state.physical_layout->front();
      bool whole = false;
      for (const auto& sheet : *other->physical_layout)
        whole = whole || (first.placements.size() >= sheet.placements.size() &&
                          std::equal(sheet.placements.begin(), sheet.placements.end(), first.placements.begin()));
      EXPECT_TRUE(whole) << seed;
    }
    if (here > 0) {
      EXPECT_EQ(p->diag(nr::Diag::recombination_preserved_sheets), here) << seed;
    }
    inherited += here;
  }
  EXPECT_GT(inherited, 0u);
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

namespace {

// Seven parts on 100 × 100 sheets: A and H 100 × 60, Z and G 50 × 40, S 30 × 30, two T 10 × 10.
// The partner's first sheet holds A and Z, leaving 50 × 40 free at (50, 60).
struct Crossover {
  nesting_core::StockSheetType st = nr::test::stock("S", 100, 100);
  nesting_core::NestingProjectWire order = nr::test::project(
      {st}, {nr::test::part("A", 100, 60), nr::test::part("Z", 50, 40), nr::test::part("S", 30, 30),
             nr::test::part("G", 50, 40), nr::test::part("H", 100, 60), nr::test::part("T", 10, 10, 2)});
  std::unique_ptr<nr::RefinedLayoutProblem> p = make(order, true);

  nesting_core::Placement at(const std::string& id, std::uint64_t x, std::uint64_t y) const {
    const auto type = id.substr(0, id.find('#'));
    for (const auto& t : order.parts)
      if (t.id == type) return nr::test::placement(id, x, y, t.width, t.height);
    return {};
  }
  nr::RefinedLayoutState partner() const {
    return *nr::test::pinned(*p, {nr::test::sheet(st, {at("A#1", 0, 0), at("Z#1", 0, 60)}, 0, 0),
                                  nr::test::sheet(st,
                                                  {at("H#1", 0, 0), at("S#1", 0, 60), at("T#1", 30, 60),
                                                   at("T#2", 30, 70), at("G#1", 50, 60)},
                                                  1, 1)});
  }
  // The candidates of one geometry step that carry a layout (those of the sheet inheritance).
  std::vector<nr::RefinedLayoutState> inherited(const nr::RefinedLayoutState& own) const {
    refined_engine::OperatorRequest<nr::LayoutObjective> rq;
    rq.count = 1;  // the partner's first sheet only
    Candidates out;
    p->geometry_step(own, Entry{partner()}, rq, out);
    std::vector<nr::RefinedLayoutState> kept;
    for (const auto& c : out)
      if (c.state.physical_layout) kept.push_back(c.state);
    return kept;
  }
};

std::vector<std::string> ids_on(const nesting_core::SheetLayout& s) {
  std::vector<std::string> ids;
  for (const auto& pl : s.placements) ids.push_back(pl.part_instance_id);
  return ids;
}

}  // namespace

TEST(Recombination, DisplacedPartsGoBackInTheOrderTheyWereCollected) {
  Crossover f;
  // Own layout: A with S and G, Z alone, H with the two T. Taking over the partner's sheet
  // (A, Z) displaces S and then G. S comes first and takes the partner sheet's free corner, so
  // G goes beside the T under H; largest first would have put G into that corner instead.
  const auto own = nr::test::pinned(
      *f.p, {nr::test::sheet(f.st, {f.at("A#1", 0, 0), f.at("S#1", 0, 60), f.at("G#1", 50, 60)}, 0, 0),
             nr::test::sheet(f.st, {f.at("Z#1", 0, 0)}, 1, 1),
             nr::test::sheet(f.st, {f.at("H#1", 0, 0), f.at("T#1", 0, 60), f.at("T#2", 10, 60)}, 2, 2)});
  ASSERT_TRUE(own);
  const auto children = f.inherited(*own);
  ASSERT_EQ(children.size(), 1u);
  const auto& sheets = *children[0].physical_layout;
  ASSERT_EQ(sheets.size(), 2u);
  EXPECT_EQ(ids_on(sheets[0]), (std::vector<std::string>{"A#1", "Z#1", "S#1"}));
  EXPECT_EQ(ids_on(sheets[1]), (std::vector<std::string>{"H#1", "T#1", "T#2", "G#1"}));
  EXPECT_EQ(f.p->evaluate(children[0]).valid, 1);
}

TEST(Recombination, APartThatNoSheetTakesGivesNoInheritedChild) {
  Crossover f;
  // Every own sheet shares a part with the partner's sheet, so the child holds that sheet alone
  // and H (100 × 60) fits nowhere on it: the attempt is abandoned, no fresh sheet is opened.
  const auto own = nr::test::pinned(
      *f.p, {nr::test::sheet(f.st, {f.at("A#1", 0, 0), f.at("S#1", 0, 60), f.at("G#1", 50, 60)}, 0, 0),
             nr::test::sheet(f.st, {f.at("Z#1", 0, 0), f.at("T#1", 50, 0), f.at("T#2", 60, 0), f.at("H#1", 0, 40)},
                             1, 1)});
  ASSERT_TRUE(own);
  EXPECT_TRUE(f.inherited(*own).empty());
}
