// The layout problem's state checks, evaluation, cache, incumbent, target and fingerprints.
#include <gtest/gtest.h>

#include <thread>

#include "nesting_core/decode.hpp"
#include "nesting_core/free_rects.hpp"
#include "nesting_refined/evaluation.hpp"
#include "nesting_refined/orderings.hpp"
#include "nesting_refined/problem.hpp"
#include "../support.hpp"

namespace nr = nesting_refined;
using nr::test::part;
using nr::test::project;
using nr::test::stock;

namespace {

// EXPECT_TRUE records a failed build but does not leave the helper, because ASSERT cannot be used
// in a function that returns a value; the dereference after it needs a project that builds. Tests
// of refused projects call build_still_problem directly. The last argument holds the waste
// settings, left at their defaults here.
std::unique_ptr<nr::RefinedLayoutProblem> make(const nesting_core::NestingProjectWire& p, bool stop_at_target = true,
                                               std::shared_ptr<const platform::CancelFlag> cancel = nullptr,
                                               nr::ProgressHandle progress = nullptr) {
  auto built = nr::test::build_still_problem(p, std::move(cancel), std::move(progress), false, stop_at_target, {});
  EXPECT_TRUE(built.has_value());
  return std::move(*built);
}

// Gives the plain starting state: parts in index order, unrotated and without directives. order
// and rotated must each hold n() entries or the state checks refuse the state. Tests copy this
// state and change one part of it, so a difference in the result comes from that change. The
// decoder keeps its default.
nr::RefinedLayoutState identity_state(const nr::RefinedLayoutProblem& p) {
  nr::RefinedLayoutState s;
  for (std::uint64_t i = 0; i < p.n(); ++i) s.order.push_back(i);
  s.rotated.assign(p.n(), 0);
  s.directives.assign(p.n(), nr::PlacementDirective::none());
  s.stock_order = p.rect_default_stock_order();
  return s;
}

// Expects the state to be refused. If it is accepted there is no error to read, so an empty list
// comes back and the caller's comparison fails as well.
std::vector<std::string> messages_of(const nr::RefinedLayoutProblem& p, const nr::RefinedLayoutState& s) {
  auto r = p.validate_rect_layout_state(s);
  EXPECT_FALSE(r.has_value());
  return r ? std::vector<std::string>{} : r.error().messages;
}

// Expands to three instances: indices 0 and 1 are the two copies of A, index 2 is B. Many tests
// below use these indices directly, so a change of parts or quantities here breaks them.
const auto kThree = project({stock("S", 100, 100)}, {part("A", 30, 30, 2), part("B", 20, 40, 1, true)});

}  // namespace

TEST(LayoutProblem, BuildGroupsInstancesByType) {
  auto p = make(kThree);
  ASSERT_EQ(p->n(), 3u);
  EXPECT_EQ(p->instances[0].part_instance_id, "A#1");
  EXPECT_EQ(p->instances[2].part_instance_id, "B#1");
  // The two tables are inverses and must agree: type_groups lists the instances of each type, and
  // instance_type_group leads back from an instance to its group, so instance 1 is in group 0 and
  // instance 2 in group 1.
  EXPECT_EQ(p->type_groups, (std::vector<std::vector<std::uint64_t>>{{0, 1}, {2}}));
  EXPECT_EQ(p->instance_type_group, (std::vector<std::uint64_t>{0, 0, 1}));
}

TEST(LayoutProblem, BuildRefusesAnInvalidProjectWithTheValidatorsMessages) {
  // A is 300 wide on a 100 by 100 sheet, so it fits in neither orientation and the project is
  // refused before any layout is tried.
  auto bad = project({stock("S", 100, 100)}, {part("A", 300, 30)});
  auto built = nr::test::build_still_problem(bad, nullptr, nullptr, false, true, {});
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().kind, nesting_core::NestingErrorKind::InvalidProject);
  EXPECT_FALSE(built.error().messages.empty());
}

TEST(LayoutProblem, StateChecksReportEveryProblemInOrder) {
  auto p = make(kThree);
  auto s = identity_state(*p);
  // The length is right, so no count message appears. The entries are then reported in the order
  // they stand, the second 0 as a repeat and 5 as out of range, and the missing indices 1 and 2
  // follow in ascending order.
  s.order = {0, 0, 5};
  EXPECT_EQ(messages_of(*p, s), (std::vector<std::string>{"state repeats part index 0",
                                                          "state references invalid part index 5",
                                                          "state omits part index 1", "state omits part index 2"}));
  // Two wrong lengths at once: the count messages come first, order before rotation, and the
  // omission of part 1 is still found although the vectors are too short.
  s.order = {2, 0};
  s.rotated = {0};
  EXPECT_EQ(messages_of(*p, s), (std::vector<std::string>{"state order contains 2 parts, expected 3",
                                                          "state rotation vector contains 1 entries, expected 3",
                                                          "state omits part index 1"}));
  // The state is reset so that its order and rotation are valid again; the one message left comes
  // from the physical layout alone.
  s = identity_state(*p);
  s.physical_layout = std::make_shared<const nr::PhysicalLayout>();  // no sheets: parts missing
  EXPECT_EQ(messages_of(*p, s), (std::vector<std::string>{"invalid physical layout"}));
}

TEST(LayoutProblem, ObjectiveOrderAndBandDelta) {
  nr::LayoutObjective a, b;
  a.valid = b.valid = 1;
  a.words.fill(10);
  b.words = a.words;
  // The comparison is strict: with equal words neither side is better, and the band delta is 0
  // rather than empty.
  EXPECT_FALSE(nr::rect_evaluation_is_better(a, b));
  EXPECT_FALSE(nr::rect_evaluation_is_better(b, a));
  EXPECT_EQ(nr::rect_evaluation_band_delta(a, b), 0);
  b.words[nr::kPlacedPartCount] = 11;  // one more part beats any saving
  a.words[nr::kMaterialCostMicros] = 0;
  EXPECT_TRUE(nr::rect_evaluation_is_better(b, a));
  // An empty delta means the two objectives cannot be weighed as a number at all. Here the placed
  // counts differ, 11 against 10; below, a differing sheet count alone has the same effect.
  EXPECT_EQ(nr::rect_evaluation_band_delta(a, b), std::nullopt);
  b = a;
  b.words[nr::kUsedSheetCount] = 9;
  EXPECT_EQ(nr::rect_evaluation_band_delta(a, b), std::nullopt);
  b = a;
  // The difference is 2^64 - 1, which does not fit a signed 64-bit result. It must saturate at the
  // largest or smallest value; a wrapped difference would come out as -1 and turn the ranking
  // round.
  a.words[nr::kLargestReusableRectArea] = ~std::uint64_t{0};
  b.words[nr::kLargestReusableRectArea] = 0;
  EXPECT_EQ(nr::rect_evaluation_band_delta(a, b), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(nr::rect_evaluation_band_delta(b, a), std::numeric_limits<std::int64_t>::min());
  // Copying a again makes the large reusable area equal on both sides, so the common line length
  // is the sole difference. The delta is positive when the first argument is the better one: 11 -
  // 10 gives 1, and swapped it gives -1.
  b = a;
  b.words[nr::kCommonLineLength] = 11;  // higher is better
  EXPECT_EQ(nr::rect_evaluation_band_delta(b, a), 1);
  EXPECT_EQ(nr::rect_evaluation_band_delta(a, b), -1);
  // The invalid objective claims 1000 placed parts against 10, yet loses: validity is compared
  // before any word.
  nr::LayoutObjective invalid = b;
  invalid.valid = 0;
  invalid.words[nr::kPlacedPartCount] = 1000;
  EXPECT_TRUE(nr::rect_evaluation_is_better(a, invalid));
  // The start values are not uniform: words 0 and 10 begin at zero, word 1 at the largest 64-bit
  // value. Code that zeroed the whole array would make an unset objective look good in word 1.
  const nr::LayoutObjective worst;
  EXPECT_EQ(worst.words[0], 0u);
  EXPECT_EQ(worst.words[1], ~std::uint64_t{0});
  EXPECT_EQ(worst.words[10], 0u);
}

TEST(LayoutProblem, EvaluationWordsComeFromTheDecodedLayout) {
  auto p = make(kThree);
  auto e = p->evaluate_rect_layout_state(identity_state(*p));
  // The checks below dereference the layout, so a missing one has to end the test here.
  ASSERT_TRUE(e.layout);
  EXPECT_EQ(e.objective.valid, 1);
  EXPECT_EQ(e.objective.words[nr::kPlacedPartCount], 3u);
  EXPECT_EQ(e.objective.words[nr::kUsedSheetCount], 1u);
  // The words are compared with the metrics of the layout returned beside them, so an objective
  // cannot drift from the layout it describes. The parts cover 2 * 900 + 800 = 2600 of 10000 area
  // units, hence one sheet.
  EXPECT_EQ(e.objective.words[nr::kWasteArea], e.layout->metrics.waste_area);
  EXPECT_EQ(e.objective.words[nr::kEstimatedPartPerimeter], e.layout->metrics.estimated_part_perimeter);
}

// Candidate selection ranks equal objectives by utilisation (parts per thousand, larger first)
// and then by sheet count; the cut length and the placed area play no part in it.
TEST(LayoutProblem, SelectionMeasuresAreUtilisationPermilleAndSheetCount) {
  // Two 60 by 60 parts need 120 along one side and cannot share a 100 by 100 sheet, which forces
  // the second sheet. Parts then cover 8100 of 20000 area units, or 405 per thousand.
  auto p = make(project({stock("S", 100, 100)}, {part("A", 60, 60, 2), part("B", 30, 30, 1)}));
  auto e = p->evaluate_rect_layout_state(identity_state(*p));
  ASSERT_TRUE(e.layout);
  const auto& m = e.layout->metrics;
  ASSERT_EQ(m.used_sheet_count, 2u);
  EXPECT_EQ(p->selection_measures(e.objective),
            (std::pair<std::int64_t, std::uint64_t>{static_cast<std::int64_t>(m.utilization_ppm / 1000), 2}));

  struct Case {
    const char* name;
    std::uint64_t purchased, waste, sheets, cut_length;
    std::pair<std::int64_t, std::uint64_t> expected;
  };
  // Worked through: (1000 - 250) / 1000 gives 750 per thousand. 999999 ppm is cut down to 999, not
  // rounded up to 1000, and so ties with 999000 ppm. With nothing purchased the answer is 0 and no
  // division by zero takes place. The cut lengths vary widely to show that they leave the result
  // alone.
  const Case cases[] = {
      {"three quarters on three sheets", 1000, 250, 3, 987654, {750, 3}},
      {"ppm 999999 and 999000 share a permille", 1000000, 1, 1, 0, {999, 1}},
      {"ppm 999000", 1000000, 1000, 1, 5000000, {999, 1}},
      {"nothing bought", 0, 0, 0, 1000, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nr::LayoutObjective o;
    o.valid = 1;
    o.words[nr::kPurchasedArea] = c.purchased;
    o.words[nr::kWasteArea] = c.waste;
    o.words[nr::kUsedSheetCount] = c.sheets;
    o.words[nr::kEstimatedCutLength] = c.cut_length;
    EXPECT_EQ(p->selection_measures(o), c.expected);
  }
  // An objective that was never filled in gives zero for both measures, whatever start values its
  // words hold.
  EXPECT_EQ(p->selection_measures(nr::LayoutObjective{}), (std::pair<std::int64_t, std::uint64_t>{0, 0}));
}

TEST(LayoutProblem, InterchangeableCopiesShareOneCacheEntry) {
  auto p = make(kThree);
  auto s = identity_state(*p);
  auto t = s;
  // The order becomes {1, 0, 2}, which places the same shapes in the same sequence. The cache key
  // has to see types rather than instances for the second request to be a hit; state_fingerprint
  // does tell these two states apart.
  std::swap(t.order[0], t.order[1]);  // the two copies of A exchanged
  p->evaluate(s);
  p->evaluate(t);
  const auto c = p->progress_counters();
  EXPECT_EQ(c.decoder_evaluations, 1u);
  EXPECT_EQ(c.cache_hits, 1u);
  // Requests count both outcomes: two requests are one decode plus one hit.
  EXPECT_EQ(c.evaluation_requests, 2u);
  EXPECT_EQ(p->cache_size(), 1u);
}

TEST(LayoutProblem, ProgressIsReportedAtTheFirstAndEveryTwentyFifthDecode) {
  // The callback writes to this vector by reference, so it is declared before the problem and
  // outlives it.
  std::vector<std::uint64_t> seen;
  auto cb = std::make_shared<const nr::ProgressCallback>(
      [&](const nr::LayoutProgressCounters& c) { seen.push_back(c.decoder_evaluations); });
  auto big = project({stock("S", 1000, 1000)}, {part("A", 10, 10, 1), part("B", 20, 20, 1), part("C", 30, 30, 1),
                                                part("D", 40, 40, 1), part("E", 50, 50, 1)});
  auto p = make(big, true, nullptr, cb);
  auto s = identity_state(*p);
  // 5 distinct types: 120 orders, each a distinct cache key.
  std::size_t decoded = 0;
  // The identity order is the smallest permutation, so next_permutation moves through new orders
  // without wrapping. The count is tested first, so the loop ends after exactly 50 evaluations,
  // well below the 120 orders there are.
  do {
    p->evaluate(s);
    ++decoded;
  } while (decoded < 50 && std::next_permutation(s.order.begin(), s.order.end()));
  // Reports fall on the first decode and then on multiples of 25, so the second comes at 25 and
  // not at 26.
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{1, 25, 50}));
}

TEST(LayoutProblem, StoppedEvaluationsAreNeitherCountedNorCached) {
  auto flag = std::make_shared<platform::CancelFlag>(false);
  auto p = make(kThree, true, flag);
  auto s = identity_state(*p);
  p->evaluate(s);
  flag->store(true);
  auto t = s;
  // Another decoder gives a state that is not cached yet and would need a decode. With the
  // unchanged state the cache would answer and the stop would not be seen.
  t.decoder = 1;
  // A stopped evaluation returns the default objective, so a caller has to read it as no answer
  // rather than as a measured layout.
  EXPECT_EQ(p->evaluate(t), nr::LayoutObjective{});
  EXPECT_EQ(p->progress_counters().decoder_evaluations, 1u);
  EXPECT_EQ(p->cache_size(), 1u);
  EXPECT_EQ(p->evaluate(s).valid, 1);  // a cached state still answers after the stop
}

TEST(LayoutProblem, ADecodeCutShortByTheDeadlineIsAStopAndNotCached) {
  auto p = make(kThree);
  auto s = identity_state(*p);
  // The thread's decode deadline has passed: the decoder stops at its first part.
  const auto previous = nesting_core::replace_decode_deadline(nr::Clock::now() - std::chrono::seconds(1));
  const auto stopped = p->evaluate_rect_layout_state(s);
  // The deadline belongs to the thread and not to the problem. It must be put back before the next
  // evaluate, or that one and later tests on this thread would be cut short too.
  nesting_core::replace_decode_deadline(previous);
  EXPECT_FALSE(stopped.layout);
  // A stop says nothing about the state itself. If it were cached, the state would go on failing
  // after time became available; an unplaceable part, in contrast, is a lasting result and is
  // cached.
  EXPECT_EQ(p->cache_size(), 0u);
  EXPECT_EQ(p->evaluate(s).valid, 1);  // decoded afresh once the time is there
  EXPECT_EQ(p->progress_counters().feasible_evaluations, 1u);
}

TEST(LayoutProblem, CacheLimitsFollowTheInstanceCount) {
  // The first two figures equal 67108864 / (count * second argument) rounded down: 67108864 / 2560
  // = 26214 and 67108864 / 5120 = 13107.
  EXPECT_EQ(nr::rect_cache_limit(10, 256), 26214u);
  EXPECT_EQ(nr::rect_cache_limit(10, 512), 13107u);
  // One instance would give 262144 by that division, so the upper limit of 32768 applies; a count
  // of zero gets the same limit. At 20000 instances the quotient is 13 and the lower limit of 16
  // applies, as it does for the largest possible count.
  EXPECT_EQ(nr::rect_cache_limit(1, 256), 32768u);
  EXPECT_EQ(nr::rect_cache_limit(0, 512), 32768u);
  EXPECT_EQ(nr::rect_cache_limit(20000, 256), 16u);
  EXPECT_EQ(nr::rect_cache_limit(~std::uint64_t{0}, 512), 16u);
}

TEST(LayoutProblem, UnplaceableDecodeBlamesThatInstance) {
  auto short_stock = project({stock("S", 100, 100)}, {part("A", 60, 60, 3)});
  // Each 60 by 60 part needs a sheet of its own, so with two sheets the third copy, index 2, is
  // the one left over. The quantity has to be set before the problem is built.
  short_stock.stock[0].available_quantity = 2;
  auto p = make(short_stock);
  const auto e = p->evaluate_rect_layout_state(identity_state(*p));
  EXPECT_FALSE(e.layout);
  EXPECT_EQ(e.unplaceable_part, 2u);
  EXPECT_EQ(p->cache_size(), 1u);  // a failed decode is cached
}

TEST(LayoutProblem, IncumbentKeepsTheFirstOfEqualLayoutsAndPrefersValidOnes) {
  auto p = make(kThree);
  auto r = *nesting_core::decode_rectangle_layout(kThree, 0);
  // a and b are separate objects with equal contents, so comparing layouts cannot show which of
  // them was kept. The scores 11 and 22 offered with them can.
  auto a = std::make_shared<const nesting_core::SolveResultWire>(r);
  auto b = std::make_shared<const nesting_core::SolveResultWire>(r);
  nr::LayoutObjective o;
  o.valid = 1;
  o.words.fill(5);
  // The figures a layout was offered with stay beside it.
  nesting_core::ReusableWasteMetrics wa, wb;
  wa.reusable_area_score = 11;
  wb.reusable_area_score = 22;
  p->offer_rect_incumbent(o, a, wa);
  p->offer_rect_incumbent(o, b, wb);
  auto best = p->rect_problem_best_validated_result();
  ASSERT_TRUE(best);
  EXPECT_EQ(*best, *a);
  auto with_waste = p->rect_problem_best_validated();
  ASSERT_TRUE(with_waste);
  EXPECT_EQ(with_waste->layout, *a);
  EXPECT_EQ(with_waste->waste, wa);
  // An invalid incumbent is never handed out as the result.
  auto q = make(kThree);
  // The words match those of the valid objective; only the flag differs. The later valid offer
  // must therefore replace this one although no word is better.
  nr::LayoutObjective bad = o;
  bad.valid = 0;
  q->offer_rect_incumbent(bad, a, wa);
  EXPECT_FALSE(q->rect_problem_best_validated_result());
  EXPECT_FALSE(q->rect_problem_best_validated());
  EXPECT_FALSE(q->rect_layout_incumbent_meets_target());
  q->offer_rect_incumbent(o, b, wb);
  EXPECT_TRUE(q->rect_problem_best_validated_result());
  // The waste comes from the second offer, which shows that layout and figures were replaced
  // together.
  EXPECT_EQ(q->rect_problem_best_validated()->waste, wb);
}

TEST(LayoutProblem, TargetNeedsThePolicyTheBoundAndOneFreeRectangle) {
  // One sheet whose free area is one rectangle: at the bound and fully reusable.
  auto order = project({stock("S", 1000, 1000)}, {part("A", 1000, 500, 1)});
  // Evaluating is enough to make the layout the incumbent. The part leaves one free rectangle of
  // 1000 by 500, so the two problems differ in the policy flag alone, and without it the target is
  // never reported as met.
  for (bool policy : {false, true}) {
    auto p = make(order, policy);
    p->evaluate(identity_state(*p));
    EXPECT_EQ(p->rect_layout_incumbent_meets_target(), policy);
  }
  // Two parts that leave the free area in two pieces fail the test.
  auto split = project({stock("S", 1000, 1000)}, {part("A", 600, 600, 1), part("B", 300, 300, 1)});
  auto q = make(split);
  q->evaluate(identity_state(*q));
  EXPECT_FALSE(q->rect_layout_incumbent_meets_target());
}

TEST(LayoutProblem, CertificateIsRecordedOnceForTheFirstValidLayoutAtTheBound) {
  auto order = project({stock("S", 100, 100)}, {part("A", 50, 50, 2)});
  auto p = make(order);
  auto s = identity_state(*p);
  EXPECT_FALSE(p->rect_problem_optimality_summary(false).first_certified_adapter_evaluation);
  p->evaluate(s);
  auto t = s;
  // The second state is another cache key and also yields a valid layout, but the recorded
  // evaluation number has to stay at 1.
  t.decoder = 1;
  p->evaluate(t);
  const auto c = p->rect_problem_optimality_summary(false);
  EXPECT_TRUE(c.primary_objective_certified);
  EXPECT_EQ(c.first_certified_adapter_evaluation, 1u);
  EXPECT_EQ(p->diag(nr::Diag::primary_objective_certificates), 1u);
}

TEST(LayoutProblem, CertificateIsDecidedOnceAcrossThreads) {
  auto order = project({stock("S", 100, 100)}, {part("A", 10, 10, 1), part("B", 20, 20, 1), part("C", 5, 5, 1)});
  auto p = make(order);
  std::vector<std::jthread> threads;
  // Four different states compete for the certificate: decoders 0, 1 and 2 on the identity order,
  // and decoder 0 again with the order reversed. The index k is captured by value because the loop
  // changes it while the threads run.
  for (int k = 0; k < 4; ++k)
    threads.emplace_back([&, k] {
      auto s = identity_state(*p);
      s.decoder = static_cast<std::uint8_t>(k % 3);
      if (k == 3) std::swap(s.order[0], s.order[2]);
      p->evaluate(s);
    });
  // Destroying the jthreads joins them, so the counter is read after all four evaluations have
  // ended.
  threads.clear();
  EXPECT_EQ(p->diag(nr::Diag::primary_objective_certificates), 1u);
}

TEST(LayoutProblem, AdoptionOfAnIncompleteLayoutIsRefusedAndDoesNotCertify) {
  auto order = project({stock("S", 100, 100)}, {part("A", 50, 50, 2)});
  auto p = make(order);
  auto r = *nesting_core::decode_rectangle_layout(order, 0);
  // Removing one placement leaves a layout with one of the two copies missing, while its metrics
  // still describe the full layout.
  r.sheets[0].placements.pop_back();
  EXPECT_FALSE(p->adopt_rect_layout_result(r));
  EXPECT_FALSE(p->rect_problem_optimality_summary(false).primary_objective_certified);
  // The counter goes up for a refused layout too: it counts attempts, not successes.
  EXPECT_EQ(p->progress_counters().adopted_layouts, 1u);
  EXPECT_FALSE(p->rebuild_rect_result_for_problem(r));
}

TEST(LayoutProblem, RebuiltBaselineIsPinnedToItsSheets) {
  auto p = make(kThree);
  auto r = *nesting_core::decode_rectangle_layout(kThree, 1);
  auto s = p->rebuild_rect_result_for_problem(r);
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->physical_layout);
  EXPECT_EQ(*s->physical_layout, r.sheets);
  EXPECT_EQ(s->decoder, 1);
  EXPECT_EQ(s->directives[s->order[0]].tag, nr::DirectiveTag::PreferredPosition);
  // The counters are read after the rebuild, so the comparison covers just the next evaluate. It
  // must be a hit: rebuilding has already scored the layout, stored it under this state and
  // offered it as incumbent.
  const auto c = p->progress_counters();
  p->evaluate(*s);
  EXPECT_EQ(p->progress_counters().cache_hits, c.cache_hits + 1);
  EXPECT_EQ(p->rect_problem_best_validated_result()->sheets, r.sheets);
}

TEST(LayoutProblem, NeutralStateAndDefaultStockOrder) {
  auto order = project({stock("big", 3, 2), stock("small", 2, 2), stock("paid", 3, 2, 5)},
                       {part("B", 10, 10, 1), part("A", 10, 10, 1), part("C", 20, 5, 1)});
  order.stock = {stock("six", 3, 2), stock("four", 2, 2), stock("paid", 3, 2, 5)};
  // The 2 by 2 sheet comes first as the smaller one. The two 3 by 2 sheets tie on size, and paid
  // goes ahead of six although it stands later in the list, so input order does not settle the
  // tie.
  EXPECT_EQ(nr::default_stock_order(order.stock), (std::vector<std::uint64_t>{1, 2, 0}));
  nesting_core::SolveResultWire r;
  // The result has no sheets here; the decoder is taken from its name, where skyline_bottom_left
  // leads to decoder 1. physical_geometry below gives decoder 0.
  r.decoder = "refined_quick+skyline_bottom_left";
  EXPECT_EQ(nr::neutral_part_order(nesting_core::expand_rectangle_part_instances(
                project({stock("S", 100, 100)}, {part("B", 10, 10), part("A", 10, 10), part("C", 20, 5)}))),
            (std::vector<std::uint64_t>{2, 1, 0}));  // equal areas: the longer side, then the id
  auto p = make(project({stock("S", 100, 100)}, {part("A", 10, 10)}));
  EXPECT_EQ(p->rect_layout_state_from_result(r).decoder, 1);
  r.decoder = "physical_geometry";
  EXPECT_EQ(p->rect_layout_state_from_result(r).decoder, 0);
}

TEST(Fingerprints, StateFingerprintFoldsEveryDecision) {
  auto p = make(kThree);
  auto s = identity_state(*p);
  const auto base = p->state_fingerprint(s);
  auto t = s;
  // The same swap of A's copies that shares a cache entry must change this fingerprint, which
  // works on instances.
  std::swap(t.order[0], t.order[1]);
  EXPECT_NE(p->state_fingerprint(t), base);
  t = s;
  t.rotated[2] = 1;
  EXPECT_NE(p->state_fingerprint(t), base);
  t = s;
  t.decoder = 1;
  // The decoder is folded in by XOR at bit 47, so changing it from 0 to 1 flips that one bit and
  // no other.
  EXPECT_EQ(p->state_fingerprint(t) ^ base, std::uint64_t{1} << 47);
  t = s;
  t.directives[0] = nr::PlacementDirective::preferred_position(0, 1, 2, 3);
  auto u = s;
  u.directives[0] = nr::PlacementDirective::preferred_position(0, 2, 2, 3);
  EXPECT_NE(p->state_fingerprint(t), p->state_fingerprint(u));
  EXPECT_FALSE(t == u);  // gap ids differ: two states
  // A physical layout alone defines the identity.
  auto r = *nesting_core::decode_rectangle_layout(kThree, 0);
  // Each state gets its own allocation of the same sheets, so equal fingerprints must come from
  // the contents and not from the pointer. The differing order and decoder of y are ignored once a
  // physical layout is set.
  auto x = s, y = s;
  x.physical_layout = std::make_shared<const nr::PhysicalLayout>(r.sheets);
  y.physical_layout = std::make_shared<const nr::PhysicalLayout>(r.sheets);
  y.order = {2, 1, 0};
  y.decoder = 2;
  EXPECT_EQ(p->state_fingerprint(x), p->state_fingerprint(y));
}

TEST(Fingerprints, GeometryFingerprintIgnoresWhichCopySitsWhere) {
  auto p = make(kThree);
  auto s = identity_state(*p);
  auto t = s;
  std::swap(t.order[0], t.order[1]);
  // The directive is changed as well as the order, so equality shows that neither the choice of
  // copy nor a sheet preference enters the geometry.
  t.directives[2] = nr::PlacementDirective::preferred_sheet(0);
  EXPECT_EQ(p->geometry_fingerprint(s, 0), p->geometry_fingerprint(t, 1));
  auto u = s;
  u.decoder = 1;
  // The shift binds tighter than the mask, so this picks bit 53 of the difference, the lowest bit
  // of the decoder. The other bits are left unchecked.
  EXPECT_EQ((p->geometry_fingerprint(u, 1) ^ p->geometry_fingerprint(s, 1)) >> 53 & 1, 1u);
}

TEST(Fingerprints, UndecodableStatesAreHashedWithinTheirBounds) {
  auto p = make(kThree);
  nr::RefinedLayoutState empty;
  // With no entries to hash the result is a fixed start value, pinned here; the decoder is then
  // XORed in from bit 53 upwards.
  EXPECT_EQ(p->geometry_fingerprint(empty, 4), 0xae833e48d8ddf56aULL);
  empty.decoder = 2;
  EXPECT_EQ(p->geometry_fingerprint(empty, 4), 0xae833e48d8ddf56aULL ^ (std::uint64_t{2} << 53));
  // Entries beyond the instance list are skipped rather than read.
  nr::RefinedLayoutState wild;
  // Only index 1 is within the three instances, so the hash must equal that of {1}. The rotation
  // and directive vectors are empty in both states, so those must not be indexed without a length
  // check either.
  wild.order = {7, ~std::uint64_t{0}, 1};
  nr::RefinedLayoutState tame;
  tame.order = {1};
  EXPECT_EQ(p->geometry_fingerprint(wild, 8), p->geometry_fingerprint(tame, 8));
}

// A solve that measured a baseline's waste hands it over instead of measuring again per sheet, and
// reads its result's waste from the evaluation that measured it per sheet: both must give the same
// figures, so the layout's objective and figures are the same either way.
TEST(LayoutProblem, WasteFromTheWholeLayoutScoresAsThePerSheetWaste) {
  const nesting_core::WasteOptimization settings[] = {{}, {.minimum_reusable_width = 5, .minimum_reusable_height = 5},
                                                      {.minimum_reusable_width = 80, .minimum_reusable_height = 20}};
  for (std::uint64_t seed : {3u, 8u, 21u}) {
    // The seed also picks the shape of the order: seed 3 gives two stock types, kerf 0 and margin
    // 3; seed 8 one stock type, kerf 2 and margin 0; seed 21 two stock types, kerf 0 and margin 1.
    const auto order = nr::test::random_order(
        {.seed = seed, .part_count = 40, .stock_types = 1 + static_cast<std::uint32_t>(seed % 2), .kerf = seed % 3,
         .margin = seed % 4});
    for (const auto& w : settings) {
      auto built = nr::test::build_still_problem(order, nullptr, nullptr, false, true, w);
      ASSERT_TRUE(built.has_value());
      const auto& p = **built;
      for (std::uint8_t mode = 0; mode < 3; ++mode) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << " mode " << int(mode) << " min "
                                        << w.minimum_reusable_width << "x" << w.minimum_reusable_height);
        auto r = nesting_core::decode_rectangle_layout(order, mode);
        ASSERT_TRUE(r.has_value());
        // With a single sheet the whole-layout and per-sheet figures would agree trivially, so the
        // order has to spread over several.
        ASSERT_GT(r->sheets.size(), 1u);
        const auto whole = nesting_core::compute_reusable_waste_metrics(order, r->sheets, w.minimum_reusable_width,
                                                                        w.minimum_reusable_height);
        EXPECT_EQ(p.score_rect_layout(*r, whole), p.score_rect_layout(*r));
        // The per-sheet figures are the whole layout's, field by field: a solve reads the result's
        // figures from its evaluation instead of measuring the layout again.
        EXPECT_EQ(p.score_rect_layout(*r), whole);
        // The figures are lent by pointer for the adoption. The evaluation below must then reach
        // the objective that measuring afresh gives, or a handed-over baseline would rank
        // differently from a measured one.
        auto known = p.adopt_rect_layout_result(*r, &whole);
        ASSERT_TRUE(known);
        EXPECT_EQ(p.evaluate_rect_layout_state(*known).objective, nr::objective_from_layout(*r, p.score_rect_layout(*r)));
      }
    }
  }
}
