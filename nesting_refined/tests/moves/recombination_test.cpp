// Layout recombination: chosen sheets, their ordinals, leftovers, contacts and repeats.
#include <gtest/gtest.h>

#include "nesting_refined/recombination.hpp"
#include "fixtures.hpp"

namespace nr = nesting_refined;
using nr::PlacementDirective;
using nr::test::contact;
using nr::test::sheet;

namespace {

// Six parts. Parent A: sheet 0 holds 0, 1 (fill 800000), sheet 1 holds 2, 3, 4, 5 (fill 400000).
// Parent B: sheet 0 holds 0, 2, 4 (fill 700000), sheet 1 holds 1, 3 (500000), sheet 2 holds 5.
struct Parents {
  nr::RefinedLayoutState a = nr::test::plain_state(6, 2);
  nr::RefinedLayoutState b = nr::test::plain_state(6, 2);
  nesting_core::RectPackingAnalysis an_a = nr::test::empty_analysis(6);
  nesting_core::RectPackingAnalysis an_b = nr::test::empty_analysis(6);
  Parents() {
    b.order = {5, 4, 3, 2, 1, 0};
    b.rotated = {1, 1, 1, 1, 1, 1};
    b.stock_order = {1, 0};
    b.decoder = 2;
    an_a.sheets = {sheet(0, 800'000, {0, 1}), sheet(1, 400'000, {2, 3, 4, 5})};
    for (std::size_t p : {0, 1}) nr::test::place(an_a, p, 0);
    for (std::size_t p : {2, 3, 4, 5}) nr::test::place(an_a, p, 1);
    an_b.sheets = {sheet(0, 700'000, {0, 2, 4}), sheet(1, 500'000, {1, 3}), sheet(2, 100'000, {5})};
    for (std::size_t p : {0, 2, 4}) nr::test::place(an_b, p, 0);
    for (std::size_t p : {1, 3}) nr::test::place(an_b, p, 1);
    nr::test::place(an_b, 5, 2);
  }
};

}  // namespace

TEST(LayoutRecombination, SheetGroupsFollowTheParentsOrder) {
  Parents f;
  const auto groups = nr::group_parts_by_sheet_in_order(f.b.order, f.an_b);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].parts, (std::vector<std::uint64_t>{4, 2, 0}));
  EXPECT_EQ(groups[1].parts, (std::vector<std::uint64_t>{3, 1}));
  EXPECT_EQ(groups[2].utilisation_ppm, 100'000u);
  // A part missing from the order comes last.
  const auto partial = nr::group_parts_by_sheet_in_order(std::vector<std::uint64_t>{4, 2}, f.an_b);
  EXPECT_EQ(partial[0].parts, (std::vector<std::uint64_t>{4, 2, 0}));
}

TEST(LayoutRecombination, ChildrenKeepWholeSheetsOfBothParents) {
  Parents f;
  const auto children = nr::recombine_rect_layout_states(f.a, f.an_a, f.b, f.an_b, 5);
  ASSERT_EQ(children.size(), 2u);

  // Child 0: A's sheet at position 0 (parts 0, 1), then B's sheets without those parts: only
  // sheet 2 (part 5). Sorted by fill: A's sheet is ordinal 0, B's sheet 2 ordinal 1.
  const auto& c0 = children[0];
  EXPECT_EQ(c0.preserved_sheets, 2u);
  EXPECT_EQ(c0.state.order, (std::vector<std::uint64_t>{0, 1, 5, 2, 3, 4}));
  EXPECT_EQ(c0.state.directives[0], PlacementDirective::preferred_sheet(0));
  EXPECT_EQ(c0.state.directives[5], PlacementDirective::preferred_sheet(1));
  EXPECT_EQ(c0.state.directives[2], PlacementDirective::none());
  EXPECT_EQ(c0.state.rotated, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 1}));  // part 5 from B
  EXPECT_EQ(c0.state.stock_order, f.a.stock_order);
  EXPECT_EQ(c0.state.decoder, 0);
  EXPECT_FALSE(c0.state.physical_layout);

  // Child 1: B's sheet at position 1 (parts 3, 1), then A's sheets that share none of them: none.
  const auto& c1 = children[1];
  EXPECT_EQ(c1.preserved_sheets, 1u);
  EXPECT_EQ(c1.state.order, (std::vector<std::uint64_t>{3, 1, 0, 2, 4, 5}));
  EXPECT_EQ(c1.state.rotated, (std::vector<std::uint8_t>{0, 1, 0, 1, 0, 0}));  // leftovers keep A's
  EXPECT_EQ(c1.state.stock_order, f.b.stock_order);
  EXPECT_EQ(c1.state.decoder, 2);

  // A count of 1 gives only the child with primary parent A.
  EXPECT_EQ(nr::recombine_rect_layout_states(f.a, f.an_a, f.b, f.an_b, 1).size(), 1u);
}

TEST(LayoutRecombination, ContactsBecomeAdjacencyUpToEightExamined) {
  Parents f;
  // Child 0 leaves 2, 3, 4 undirected. Touching pairs come first; a pair whose higher part was
  // already moved is skipped but counts.
  f.an_a.contacts = {contact(2, 4, 1, 300, 0), contact(3, 4, 0, 900, 5), contact(2, 3, 0, 100, 0),
                     contact(0, 2, 0, 999, 0)};  // part 0 is pinned: never a candidate
  const auto children = nr::recombine_rect_layout_states(f.a, f.an_a, f.b, f.an_b, 1);
  ASSERT_EQ(children.size(), 1u);
  const auto& c = children[0];
  // Ranked: (2, 4) touching 300, (2, 3) touching 100, (3, 4) not touching; (3, 4) is skipped
  // because 4 was moved by (2, 4).
  EXPECT_EQ(c.preserved_contacts, 2u);
  EXPECT_EQ(c.state.order, (std::vector<std::uint64_t>{0, 1, 5, 2, 3, 4}));
  EXPECT_EQ(c.state.directives[4], PlacementDirective::adjacent(2, nr::Side::Bottom));
  EXPECT_EQ(c.state.directives[3], PlacementDirective::adjacent(2, nr::Side::Right));
}

TEST(LayoutRecombination, UnequalOrEmptyOrdersGiveNoChild) {
  Parents f;
  auto shorter = f.b;
  shorter.order.pop_back();
  EXPECT_TRUE(nr::recombine_rect_layout_states(f.a, f.an_a, shorter, f.an_b, 2).empty());
  auto empty = f.a;
  empty.order.clear();
  EXPECT_TRUE(nr::recombine_rect_layout_states(empty, f.an_a, empty, f.an_a, 2).empty());
}

TEST(LayoutRecombination, EqualChildrenAreReturnedOnce) {
  Parents f;
  // A parent recombined with itself: both parities choose the same two sheets, ranked by fill
  // into the same ordinals, so the second child repeats the first.
  const auto children = nr::recombine_rect_layout_states(f.a, f.an_a, f.a, f.an_a, 4);
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0].preserved_sheets, 2u);
  EXPECT_EQ(children[0].state.directives[2], PlacementDirective::preferred_sheet(1));
}

TEST(LayoutRecombination, ChosenSheetsByFillThenSheetIndexKeepingTheChoiceOrder) {
  // Fill 500000 (sheet 3), 500000 (sheet 1), 750000 (sheet 2) give 2, 1, 3; then 20 sheets equal
  // in both keys, chosen alternately from the two parents, keep the order of their choice.
  nr::RefinedLayoutState donor, other;
  std::vector<nr::SheetPartGroup> groups = {{{}, 3, 500'000}, {{}, 1, 500'000}, {{}, 2, 750'000}};
  for (int i = 0; i < 20; ++i) groups.push_back({{}, 4, 100'000});
  std::vector<nr::ChosenSheet> chosen;
  for (std::size_t i = 0; i < groups.size(); ++i) chosen.push_back({&groups[i], i % 2 == 0 ? &donor : &other});
  auto sorted = chosen;
  nr::stable_sort_recombination_items_b(sorted);
  ASSERT_EQ(sorted.size(), chosen.size());
  EXPECT_EQ(sorted[0].group, &groups[2]);
  EXPECT_EQ(sorted[1].group, &groups[1]);
  EXPECT_EQ(sorted[2].group, &groups[0]);
  for (std::size_t i = 3; i < sorted.size(); ++i) {
    EXPECT_EQ(sorted[i].group, &groups[i]) << i;
    EXPECT_EQ(sorted[i].parent, chosen[i].parent) << i;
  }
}

TEST(LayoutRecombination, ContactPairsTouchingFirstThenFacingThenParts) {
  using nr::test::contact;
  // contact(lower, higher, axis, facing length, gap): a gap of 0 makes the pair touch.
  std::vector<nesting_core::RectContact> a = {contact(1, 2, 0, 500, 3), contact(4, 6, 0, 200, 0),
                                              contact(4, 5, 1, 200, 0), contact(0, 9, 0, 200, 0),
                                              contact(0, 9, 1, 900, 1)};
  std::vector<nesting_core::RectContact> b = a;  // the same pairs in the second parent
  for (int i = 0; i < 18; ++i) b.push_back(contact(7, 8, 0, 10, 4));
  std::vector<const nesting_core::RectContact*> list;
  for (const auto& c : a) list.push_back(&c);
  for (const auto& c : b) list.push_back(&c);
  nr::stable_sort_recombination_items_a(list);
  const std::vector<const nesting_core::RectContact*> expected = {
      &a[3], &b[3], &a[2], &b[2], &a[1], &b[1],  // touching 200: by lower, then higher part; A's first
      &a[4], &b[4], &a[0], &b[0]};               // not touching: facing 900 before 500
  ASSERT_EQ(list.size(), expected.size() + 18);
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(list[i], expected[i]) << i;
  for (std::size_t i = 0; i < 18; ++i) EXPECT_EQ(list[expected.size() + i], &b[5 + i]) << i;
}
