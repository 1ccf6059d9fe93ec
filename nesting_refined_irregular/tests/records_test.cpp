// Evaluation order, state equality, fingerprints and error texts.
#include <gtest/gtest.h>

#include "support.hpp"

namespace {

using namespace refined_irregular_test;

// Baseline that the order and band tests copy before changing a few fields, so only those fields
// can decide a comparison. Expected numbers below depend on these values: utilisation 500100 gives
// a delta of 500100 - 500000 = 100, and a rectangle of 40 gives 40 - 10 = 30.
IrregularStateScore good() {
  IrregularStateScore s;
  s.valid = true;
  s.placed_part_count = 5;
  s.material_cost_micros = 100;
  s.used_sheet_count = 2;
  s.utilization_ppm = 500000;
  s.waste_area_twice = 1000;
  s.largest_reusable_rect_area_twice = 10;
  s.reusable_area_score_twice = 10;
  s.fragmented_waste_area_twice = 10;
  s.occupied_extent_area_twice = 10;
  s.contact_length = 10;
  s.estimated_contour_length = 10;
  return s;
}

TEST(EvaluationOrder, FirstDifferingFieldDecidesInRankOrder) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*better)(IrregularStateScore&);
  };
  // Each change makes the score strictly better than good() and nothing else differs.
  const Case cases[] = {
      {"placed", [](IrregularStateScore& s) { s.placed_part_count = 6; }},
      {"cost", [](IrregularStateScore& s) { s.material_cost_micros = 99; }},
      {"sheets", [](IrregularStateScore& s) { s.used_sheet_count = 1; }},
      {"utilisation", [](IrregularStateScore& s) { s.utilization_ppm = 500001; }},
      {"waste", [](IrregularStateScore& s) { s.waste_area_twice = 999; }},
      {"largest rect", [](IrregularStateScore& s) { s.largest_reusable_rect_area_twice = 11; }},
      {"reusable", [](IrregularStateScore& s) { s.reusable_area_score_twice = 11; }},
      {"fragmented", [](IrregularStateScore& s) { s.fragmented_waste_area_twice = 9; }},
      {"extent", [](IrregularStateScore& s) { s.occupied_extent_area_twice = 9; }},
      {"contact", [](IrregularStateScore& s) { s.contact_length = 11; }},
      {"contour", [](IrregularStateScore& s) { s.estimated_contour_length = 9; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case; reusing one score would pile up earlier changes and leave
    // several fields differing.
    IrregularStateScore a = good();
    c.better(a);
    EXPECT_TRUE(irregular_evaluation_is_better(a, good()));
    EXPECT_FALSE(irregular_evaluation_is_better(good(), a));
    // "Less" means ranked ahead, not numerically smaller: 6 placed parts against 5 compares as
    // less, just as a cost of 99 against 100 does. An ascending sort therefore puts the best score
    // first.
    EXPECT_EQ(compare_irregular_evaluations(a, good()), std::weak_ordering::less);
    EXPECT_EQ(compare_irregular_evaluations(good(), a), std::weak_ordering::greater);
  }
  EXPECT_EQ(compare_irregular_evaluations(good(), good()), std::weak_ordering::equivalent);
}

TEST(EvaluationOrder, ValidityOutranksEverythingAndWorstIsLast) {
  IrregularStateScore invalid = good();
  invalid.valid = false;
  // 1000 parts on 0 sheets would beat the weak score's 1 part on 2 sheets on both fields, so
  // validity has to be weighed before either.
  invalid.placed_part_count = 1000;
  invalid.used_sheet_count = 0;
  IrregularStateScore weak = good();
  weak.placed_part_count = 1;
  EXPECT_TRUE(irregular_evaluation_is_better(weak, invalid));
  const auto worst = worst_irregular_evaluation()->score;
  EXPECT_FALSE(irregular_evaluation_is_better(worst, invalid));
  // The comparison is strict: a score is never better than itself, which sorting and "replace if
  // better" checks rely on.
  EXPECT_FALSE(irregular_evaluation_is_better(worst, worst));
  // The worst evaluation is a placeholder without a layout, so test the pointer before reading
  // through it.
  EXPECT_EQ(worst_irregular_evaluation()->layout, nullptr);
  // All bits set is the largest 64-bit count, and since fewer sheets rank higher, no sheet count
  // can rank below it.
  EXPECT_EQ(worst.used_sheet_count, ~std::uint64_t{0});
}

TEST(EvaluationOrder, ContactDecidesBeforeContourAndWideFieldsCompareWhole) {
  IrregularStateScore a = good(), b = good();
  a.contact_length = 11;
  a.estimated_contour_length = 50;  // worse contour, better contact: contact decides
  EXPECT_TRUE(irregular_evaluation_is_better(a, b));
  IrregularStateScore hi = good(), lo = good();
  // Cut to 64 bits, this waste would read as 0 and beat 5; compared at full width, 5 is the
  // smaller waste and wins.
  hi.waste_area_twice = u128{1} << 64;  // low 64 bits 0
  lo.waste_area_twice = 5;
  EXPECT_TRUE(irregular_evaluation_is_better(lo, hi));
}

TEST(BandDelta, DefinedOnEqualSheetsAndOrderedAsTheEvaluation) {
  IrregularStateScore sheets = good();
  sheets.used_sheet_count = 3;
  // 3 sheets against 2 gives an empty result, which differs from 0, the delta of two equal scores.
  EXPECT_FALSE(irregular_band_delta(sheets, good()));
  IrregularStateScore util = good();
  util.utilization_ppm = 500100;
  EXPECT_EQ(irregular_band_delta(util, good()), 100);
  // Swapping the arguments flips the sign; a positive delta means the first score is the better
  // one.
  EXPECT_EQ(irregular_band_delta(good(), util), -100);
  IrregularStateScore rect = good();
  rect.largest_reusable_rect_area_twice = 40;
  EXPECT_EQ(irregular_band_delta(rect, good()), 30);
  IrregularStateScore contour = good();
  contour.estimated_contour_length = 5;
  // The contours differ by 10 - 5 = 5, yet the delta is 1: here it tells the direction, not the
  // size of the gap.
  EXPECT_EQ(irregular_band_delta(contour, good()), 1);
  EXPECT_EQ(irregular_band_delta(good(), good()), 0);
  // The parent s is better than the candidate c by its waste, while c has the larger reusable
  // rectangle. Measured past the waste, the worsening of s over c would be negative and pass any
  // tolerance; weighed as the evaluation order weighs it, it is positive.
  IrregularStateScore s = good(), c = good();
  c.waste_area_twice = 1500;
  c.largest_reusable_rect_area_twice = 1000;
  ASSERT_TRUE(irregular_evaluation_is_better(s, c));
  const auto w = irregular_band_delta(s, c);
  // Stops the test on an empty result, because reading through an empty optional below would be
  // undefined.
  ASSERT_TRUE(w);
  EXPECT_GT(*w, 0);
  // The waste decides: 1500 - 1000 = 500. The rectangles alone would give 10 - 1000 = -990.
  EXPECT_EQ(*w, 500);
}

TEST(StateRecords, EqualityAndFingerprints) {
  IrregularProblemState a;
  a.decode_order.instance_order = {0, 1, 2};
  a.decode_order.orientation_orders = {{0}, {0}, {0}};
  a.decode_order.stock_order = {0};
  IrregularProblemState numbered = a;
  // Number 0 must stay distinct from no number at all, in equality as well as in both
  // fingerprints.
  numbered.materialisation = 0;
  EXPECT_FALSE(a == numbered);
  EXPECT_NE(hash_irregular_problem_state(a), hash_irregular_problem_state(numbered));
  EXPECT_NE(hash_irregular_state_keyed(1, 2, a), hash_irregular_state_keyed(1, 2, numbered));

  SheetList sheets(1);
  sheets[0].stock_type_id = "S";
  IrregularProblemState p1 = a, p2 = a;
  p1.pinned_sheets = std::make_shared<const SheetList>(sheets);
  p2.pinned_sheets = std::make_shared<const SheetList>(sheets);  // distinct list, equal contents
  // Equality looks through the pointers at the sheets; comparing addresses would make these two
  // states differ.
  EXPECT_TRUE(p1 == p2);
  EXPECT_FALSE(p1 == a);
  // A pinned state's fingerprint reads only its sheets.
  IrregularProblemState p3 = p1;
  // p3 still shares p1's sheet list, so only this order and the number below could move the
  // fingerprint.
  p3.decode_order.instance_order = {2, 1, 0};
  p3.materialisation = 9;
  EXPECT_EQ(hash_irregular_problem_state(p1), hash_irregular_problem_state(p3));
  // Without a number the fold starts with 0: the fingerprint is the FNV fold of the words.
  std::uint64_t h = 0xcbf29ce484222325ULL;
  // The words in turn: 0 for the absent number, instance order 0 1 2, the separator 0xff, each
  // orientation list {0} followed by 0xfe, then stock order 0. Adding, dropping or reordering a
  // word changes the expected value.
  for (std::uint64_t w : {0ULL, 0ULL, 1ULL, 2ULL, 0xffULL, 0ULL, 0xfeULL, 0ULL, 0xfeULL, 0ULL, 0xfeULL, 0ULL})
    h = (h ^ w) * 0x100000001b3ULL;
  EXPECT_EQ(hash_irregular_problem_state(a), h);
}

TEST(Errors, DisplayTexts) {
  // The kind selects which member supplies the text: the second for Solve, the third for Engine.
  // The other is left at its default.
  const std::pair<IrregularRefinedError, const char*> cases[] = {
      {{IrregularRefinedErrorKind::Solve, IrregularSolveError::cancelled(), {}}, "irregular solve cancelled"},
      {{IrregularRefinedErrorKind::Solve, {IrregularSolveErrorKind::StateDecode, "state is infeasible"}, {}},
       "irregular state decode failed: state is infeasible"},
      {{IrregularRefinedErrorKind::Solve, IrregularSolveError::baseline("x"), {}}, "irregular baseline failed: x"},
      {{IrregularRefinedErrorKind::Solve, {IrregularSolveErrorKind::NoValidatedLayout, "y"}, {}},
       "irregular search found no validated layout: y"},
      {{IrregularRefinedErrorKind::Engine, {}, IrregularEngineErrorCode::EmptySeeds},
       "irregular Refined search failed: EmptySeeds"},
      {{IrregularRefinedErrorKind::Engine, {}, IrregularEngineErrorCode::LocalSearchEvaluationLimitExceeded},
       "irregular Refined search failed: LocalSearchEvaluationLimitExceeded"},
  };
  for (const auto& [e, text] : cases) EXPECT_EQ(e.message(), text);
  nesting_irregular::IrregularDecodeError cancelled;
  cancelled.kind = nesting_irregular::IrregularDecodeErrorKind::Cancelled;
  // A cancelled decode keeps its own meaning and is not wrapped as a baseline failure, so callers
  // can still tell a stop from an order that could not be placed.
  EXPECT_EQ(irregular_decode_error_to_solver_error(cancelled).message(), "irregular solve cancelled");
  nesting_irregular::IrregularDecodeError none;
  none.kind = nesting_irregular::IrregularDecodeErrorKind::NoFeasiblePlacement;
  none.text = "L#1";
  // The decode error's text holds just the instance id; the conversion builds the sentence around
  // it and files it as a baseline error, which adds the prefix.
  EXPECT_EQ(irregular_decode_error_to_solver_error(none).message(),
            "irregular baseline failed: no feasible placement exists for part instance L#1");
}

}  // namespace
