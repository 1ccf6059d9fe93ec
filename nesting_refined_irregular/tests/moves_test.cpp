// Move application, proposals, the order crossover, hooks and the weak-sheet operator.
#include <gtest/gtest.h>

#include <bit>

#include "../../nesting_geometry/tests/outlines.hpp"
#include "nesting_irregular/working_set.hpp"
#include "support.hpp"

namespace {

using namespace refined_irregular_test;
using refined_engine::OperatorFamilyTag;
using refined_engine::OperatorKey;

IrregularProblemState order_state(std::vector<std::uint64_t> order) {
  IrregularProblemState s;
  s.decode_order.orientation_orders.assign(order.size(), {0, 1});
  s.decode_order.instance_order = std::move(order);
  s.decode_order.stock_order = {0, 1, 2};
  s.materialisation = 3;  // every applied edit clears it
  return s;
}

TEST(LocalMoves, OrderEditsAndRefusals) {
  auto p = build(concave_order());
  struct Case {
    const char* name;
    LocalMove move;
    bool applied;
    std::vector<std::uint64_t> order;
  };
  using K = LocalMoveKind;
  const std::vector<std::uint64_t> base = {10, 11, 12, 13, 14};
  const Case cases[] = {
      {"swap", LocalMove::of(K::SwapPositions, 0, 4), true, {14, 11, 12, 13, 10}},
      {"swap same", LocalMove::of(K::SwapPositions, 2, 2), false, base},
      {"swap out of range", LocalMove::of(K::SwapPositions, 0, 5), false, base},
      {"move 0 to 4", LocalMove::of(K::MovePosition, 0, 4), true, {11, 12, 13, 14, 10}},
      {"move 3 to 0", LocalMove::of(K::MovePosition, 3, 0), true, {13, 10, 11, 12, 14}},
      {"reverse 1..4", LocalMove::of(K::ReverseSegment, 1, 4), true, {10, 13, 12, 11, 14}},
      {"reverse one", LocalMove::of(K::ReverseSegment, 2, 3), true, base},
      {"reverse empty", LocalMove::of(K::ReverseSegment, 3, 3), false, base},
      {"reverse past end", LocalMove::of(K::ReverseSegment, 1, 6), false, base},
      {"front", LocalMove::of(K::MoveToFront, 12), true, {12, 10, 11, 13, 14}},
      {"front already", LocalMove::of(K::MoveToFront, 10), false, base},
      {"front absent", LocalMove::of(K::MoveToFront, 99), false, base},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IrregularProblemState s = order_state(base);
    const IrregularProblemState before = s;
    EXPECT_EQ(p->apply_local_move(s, c.move), c.applied);
    EXPECT_EQ(s.decode_order.instance_order, c.order);
    if (c.applied)
      EXPECT_FALSE(s.materialisation);
    else
      EXPECT_TRUE(s == before);  // a refused move leaves the state as it was
  }
  IrregularProblemState s = order_state(base);
  s.decode_order.orientation_orders[1] = {10, 20, 30, 40};
  EXPECT_TRUE(p->apply_local_move(s, LocalMove::of(K::RotateOrientation, 1, 0, 0, 30)));
  EXPECT_EQ(s.decode_order.orientation_orders[1], (std::vector<std::uint16_t>{30, 40, 10, 20}));
  EXPECT_FALSE(p->apply_local_move(s, LocalMove::of(K::RotateOrientation, 1, 0, 0, 30)));
  EXPECT_FALSE(p->apply_local_move(s, LocalMove::of(K::RotateOrientation, 1, 0, 0, 50)));
  EXPECT_TRUE(p->apply_local_move(s, LocalMove::of(K::SwapStock, 0, 2)));
  EXPECT_EQ(s.decode_order.stock_order, (std::vector<std::uint64_t>{2, 1, 0}));
  // Relocation refuses an axis of 2 and a sheet past the layout.
  IrregularProblemState r = p->initial_irregular_state();
  const auto r0 = r;
  EXPECT_FALSE(p->apply_local_move(r, LocalMove::of(K::RelocatePart, 0, 0, 2)));
  EXPECT_FALSE(p->apply_local_move(r, LocalMove::of(K::RelocatePart, 0, 99, 0)));
  EXPECT_FALSE(p->apply_local_move(r, LocalMove::of(K::RelocatePart, p->n(), 0, 0)));
  EXPECT_TRUE(r == r0);
}

TEST(LocalMoves, RelocationByContactGivesAValidMaterialisedLayout) {
  auto p = build(squares_order(3, 130, 60));
  const auto spread = one_square_per_sheet(*p);
  ASSERT_TRUE(spread.validation.valid);
  auto m = p->materialize_irregular_state(spread);
  ASSERT_TRUE(m);
  auto s = *m;
  const auto before = p->evaluate_irregular_state(s);
  ASSERT_TRUE(before->layout);
  ASSERT_EQ(before->layout->result.sheets.size(), 3u);
  // The square of sheet 2 goes next to the one on sheet 0 (130 takes two of 60 in a row); the
  // emptied sheet disappears.
  ASSERT_TRUE(p->apply_local_move(s, LocalMove::of(LocalMoveKind::RelocatePart, 2, 0, 0)));
  ASSERT_TRUE(s.pinned_sheets && s.materialisation);
  const auto after = p->evaluate_irregular_state(s);
  ASSERT_TRUE(after->layout);
  EXPECT_TRUE(after->score.valid);
  EXPECT_EQ(after->score.used_sheet_count, 2u);
  EXPECT_EQ(after->layout->result.sheets[0].placements.size(), 2u);
  EXPECT_EQ(after->layout->result.sheets[1].sheet_index, 1u);
  EXPECT_EQ(after->layout->result.sheets[1].stock_instance_index, 1u);
  // Axis 0 keeps the right edge smallest: on top of the first square.
  EXPECT_EQ(after->layout->result.sheets[0].placements[1].translation, (Point{0, 60}));
  EXPECT_TRUE(irregular_evaluation_is_better(after->score, before->score));
  // The incumbent took the better layout at its materialisation.
  EXPECT_TRUE(p->read_irregular_incumbent().score.used_sheet_count <= 2u);
}

// A test clock that stands still until armed, then passes every deadline from its `jump_at`-th read.
struct ArmedClock {
  static inline bool armed = false;
  static inline std::uint64_t reads = 0;
  static inline std::uint64_t jump_at = 0;
  static Instant now() {
    if (armed && ++reads > jump_at) return still_clock() + std::chrono::hours(10);
    return still_clock();
  }
};

// A relocation onto a sheet holding another part type builds that pair's contact list, which for
// large outlines takes seconds: the build looks at the solve's deadline, so a deadline passing
// while it works ends the build (counted as a miss, nothing kept) and the move.
TEST(LocalMoves, TheContactBuildOfARelocationLooksAtTheDeadline) {
  const auto notched = [](std::int64_t n, std::int64_t r) {
    auto pts = nesting_geometry::test_outlines::round_outline(n, r);
    pts[0] = {r / 2, 0};
    return pts;
  };
  const auto order = project_with({stock("S", 100000, 100000)},
                                  {part("A", notched(120, 10000), 1, {0}), part("B", notched(100, 9000), 1, {0})});
  struct Outcome {
    bool moved = false;
    std::uint64_t misses = 0, lists = 0;
  };
  const auto relocate = [&](std::uint64_t jump_at) {
    ArmedClock::armed = false;
    auto built = build_irregular_refined_problem(order, nullptr, nullptr, std::chrono::hours(1), std::nullopt, nullptr,
                                                 false, BuildOptions{&ArmedClock::now, &fixed_keys});
    if (!built) throw std::runtime_error(built.error().message());
    auto& p = **built;
    // Both parts on one sheet after construction; the second goes to a sheet of its own.
    IrregularSolveResult spread = p.initial_layout->result;
    EXPECT_EQ(spread.sheets.size(), 1u);
    EXPECT_EQ(spread.sheets[0].placements.size(), 2u);
    IrregularSheetLayout second = spread.sheets[0];
    second.sheet_index = 1;
    second.stock_instance_index = 1;
    second.placements = {spread.sheets[0].placements[1]};
    second.placements[0].sheet_index = 1;
    spread.sheets[0].placements.pop_back();
    spread.sheets.push_back(second);
    spread.metrics = *nesting_irregular::compute_irregular_metrics(p.project, spread.sheets, &p.prepared);
    spread.validation = nesting_irregular::validate_irregular_result(p.project, spread, &p.prepared);
    EXPECT_TRUE(spread.validation.valid) << (spread.validation.errors.empty() ? "" : spread.validation.errors[0]);
    auto s = *p.materialize_irregular_state(spread);
    p.evaluate_irregular_state(s);
    const auto& cache = p.workspaces.front()->cache;
    const std::uint64_t misses = cache.contact_cache_misses;
    const std::uint64_t lists = cache.contacts.size();
    // The first part moves onto the second's sheet: the pair in that order is new.
    const std::string& first = spread.sheets[0].placements[0].part_instance_id;
    const auto k = static_cast<std::uint64_t>(std::find(p.instance_ids.begin(), p.instance_ids.end(), first) -
                                              p.instance_ids.begin());
    ArmedClock::reads = 0;
    ArmedClock::jump_at = jump_at;
    ArmedClock::armed = true;
    Outcome o;
    o.moved = p.apply_local_move(s, LocalMove::of(LocalMoveKind::RelocatePart, k, 1, 0));
    ArmedClock::armed = false;
    o.misses = cache.contact_cache_misses - misses;
    o.lists = cache.contacts.size() - lists;
    return o;
  };
  const Outcome whole = relocate(UINT64_MAX);
  ASSERT_TRUE(whole.moved);
  ASSERT_EQ(whole.lists, 1u);
  ASSERT_EQ(whole.misses, 1u);
  // The fewest reads after which the move keeps the list; one read fewer and the deadline passes
  // while the list is built: the build started (a miss) and kept nothing, and the move failed.
  std::uint64_t lo = 0, hi = ArmedClock::reads;
  while (lo < hi) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    if (relocate(mid).lists == 1) hi = mid;
    else lo = mid + 1;
  }
  ASSERT_GT(lo, 0u);
  const Outcome cut = relocate(lo - 1);
  EXPECT_FALSE(cut.moved);
  EXPECT_EQ(cut.misses, 1u);
  EXPECT_EQ(cut.lists, 0u);
}

TEST(InstanceCount, SumsTheInstancesOfTheListedPartTypes) {
  // Type Q has instances 0 and 1, type T instance 2.
  auto p = build(project_with({stock("S", 300, 300)}, {part("Q", rect(20, 20), 2), part("T", triangle(30), 1)}));
  const std::vector<std::uint64_t> both = {0, 1}, second = {1}, twice = {0, 0}, none = {};
  EXPECT_EQ(selected_instance_count(both, p->instances_by_part_type), 3u);
  EXPECT_EQ(selected_instance_count(second, p->instances_by_part_type), 1u);
  EXPECT_EQ(selected_instance_count(twice, p->instances_by_part_type), 4u);
  EXPECT_EQ(selected_instance_count(none, p->instances_by_part_type), 0u);
}

TEST(Crossover, HalfOrderExample) {
  // a b c d e = 0 1 2 3 4; the partner's e d c b a; the child is a b e d c.
  IrregularProblemState s, t;
  s.decode_order.instance_order = {0, 1, 2, 3, 4};
  t.decode_order.instance_order = {4, 3, 2, 1, 0};
  for (std::uint16_t i = 0; i < 5; ++i) {
    s.decode_order.orientation_orders.push_back({0, 1});
    t.decode_order.orientation_orders.push_back({1, 0});
  }
  s.decode_order.stock_order = {0};
  t.decode_order.stock_order = {0};
  s.materialisation = 4;
  const auto c = half_order_crossover(s, t);
  EXPECT_EQ(c.decode_order.instance_order, (std::vector<std::uint64_t>{0, 1, 4, 3, 2}));
  for (std::uint64_t i : {0u, 1u}) EXPECT_EQ(c.decode_order.orientation_orders[i], (std::vector<std::uint16_t>{0, 1}));
  for (std::uint64_t i : {2u, 3u, 4u}) EXPECT_EQ(c.decode_order.orientation_orders[i], (std::vector<std::uint16_t>{1, 0}));
  EXPECT_FALSE(c.materialisation);
  EXPECT_FALSE(c.pinned_sheets);
}

TEST(Hooks, DistanceKeysAndDescriptor) {
  // Six instances of six types: moving position 0 to 5 costs 5 + 5 × 1.
  std::vector<nesting_irregular::IrregularPartType> parts;
  for (int i = 0; i < 6; ++i) parts.push_back(part("P" + std::to_string(i), rect(10, 10), 1, {0}));
  auto p = build(project_with({stock("S", 200, 200)}, parts));
  IrregularProblemState a;
  a.decode_order.instance_order = {0, 1, 2, 3, 4, 5};
  a.decode_order.orientation_orders.assign(6, {0});
  a.decode_order.stock_order = {0};
  IrregularProblemState b = a;
  b.decode_order.instance_order = {1, 2, 3, 4, 5, 0};
  EXPECT_EQ(p->local_problem_state_distance(a, a), 0u);
  EXPECT_EQ(p->local_problem_state_distance(a, b), 10u);
  // One adjacency key per neighbour pair (at most 16), one orientation key per list.
  std::vector<std::uint64_t> keys;
  p->local_problem_element_keys(a, keys);
  ASSERT_EQ(keys.size(), 5u + 6u);
  EXPECT_EQ(keys[0], 0xA000000000000000ULL | (0ULL << 24) | 1ULL);
  EXPECT_EQ(keys[5], 0xB000000000000000ULL);

  auto big = build(project_with({stock("S", 1000, 1000)}, {part("Q", rect(10, 10), 40, {0})}));
  std::vector<std::uint64_t> big_keys;
  big->local_problem_element_keys(big->initial_irregular_state(), big_keys);
  EXPECT_EQ(std::count_if(big_keys.begin(), big_keys.end(), [](auto k) { return (k >> 60) == 0xA; }), 16);

  // A worst evaluation (stopped after the build) gives the descriptor [max, 0, 0, 0].
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto stopped = build(concave_order(), stop);
  stop->store(true);
  IrregularProblemState x = stopped->initial_irregular_state();
  ASSERT_TRUE(stopped->apply_local_move(x, LocalMove::of(LocalMoveKind::SwapPositions, 0, 3)));
  std::vector<std::int64_t> d;
  stopped->irregular_problem_elite_descriptor(x, d);
  EXPECT_EQ(d, (std::vector<std::int64_t>{-1, 0, 0, 0}));
}

TEST(Hooks, GuidedListsAndProposals) {
  auto p = build(concave_order());
  const auto s = p->initial_irregular_state();
  std::vector<GuidedHint> hints;
  p->local_problem_guided_lists(s, hints);
  ASSERT_FALSE(hints.empty());
  // Weak-sheet hints first (Adapter 3), then contacts (Adapter 1), then orientations (Adapter 2).
  std::vector<std::uint64_t> tags;
  for (const auto& h : hints) tags.push_back(h.tag);
  EXPECT_TRUE(std::is_sorted(tags.begin(), tags.end()));
  for (const auto& h : hints) {
    if (h.tag == 0) EXPECT_EQ(h.op, OperatorKey::of(OperatorFamilyTag::Adapter, 3));
    if (h.tag == 2) EXPECT_EQ(h.priority, 250);
  }
  // Adapter 6 on one stock type: the nine rebuild variants; none on two stock types.
  std::vector<GuidedMoveProposal> rebuild;
  p->local_problem_guided_lists_b(s, 6, 6, nullptr, rebuild);
  ASSERT_EQ(rebuild.size(), 9u);
  for (std::uint8_t m = 0; m < 9; ++m) EXPECT_EQ(rebuild[m].move, LocalMove::of(LocalMoveKind::BlockRebuild, 0, 0, m));
  auto two = build(two_stock_order());
  std::vector<GuidedMoveProposal> none;
  two->local_problem_guided_lists_b(two->initial_irregular_state(), 6, 6, nullptr, none);
  EXPECT_TRUE(none.empty());
  // A small order without a hint gets its relocations, then neighbour swaps.
  std::vector<GuidedMoveProposal> small;
  p->local_problem_small_order_proposals(s, nullptr, small);
  ASSERT_FALSE(small.empty());
  EXPECT_EQ(small.back().op, refined_engine::kRandomKey);
  EXPECT_EQ(small.back().move.kind, LocalMoveKind::SwapPositions);
  // A tag-2 hint on an instance with two orientations gives one rotation, priority 299.
  std::vector<GuidedMoveProposal> rot;
  GuidedHint h2{2, 0, 0, 250, OperatorKey::of(OperatorFamilyTag::Adapter, 2)};
  p->local_problem_small_order_proposals(s, &h2, rot);
  ASSERT_FALSE(rot.empty());
  EXPECT_EQ(rot.back().move.kind, LocalMoveKind::RotateOrientation);
  EXPECT_EQ(rot.back().priority, 299);
}

// The step keys by order size (24 instances: six keys, 25: three), the element keys of applied
// moves by kind (per part type for relocations and orientations, none for order edits), the key a
// move is accounted to, and the measures candidate selection reads.
TEST(Hooks, StepKeysMoveKeysAndSelectionMeasures) {
  const auto a = [](std::uint16_t id) { return OperatorKey::of(OperatorFamilyTag::Adapter, id); };
  for (const auto& [copies, expected] :
       {std::pair<std::uint32_t, std::vector<OperatorKey>>{
            24, {a(1), a(2), a(3), a(6), refined_engine::kGuidedKey, refined_engine::kRandomKey}},
        {25, {a(1), a(3), a(6)}}}) {
    SCOPED_TRACE(copies);
    auto p = build(project_with({stock("S", 2000, 2000)}, {part("Q", rect(10, 10), copies, {0})}));
    std::vector<OperatorKey> keys;
    p->local_family_keys(keys);
    EXPECT_EQ(keys, expected);
  }

  // Instances 0 and 1 are of type 0, instance 2 of type 1.
  auto p = build(project_with({stock("S", 300, 300)}, {part("Q", rect(20, 20), 2), part("T", triangle(30), 1)}));
  const std::uint64_t t0 = 0, t1 = std::rotl(std::uint64_t{1}, 9);
  struct Case {
    LocalMove move;
    std::optional<std::uint64_t> key;
  };
  const Case cases[] = {
      {LocalMove::of(LocalMoveKind::BlockRebuild, 0, 0, 7), 0x8000000000000007ULL},
      {LocalMove::of(LocalMoveKind::RelocatePart, 1, 4, 1), t0 ^ 0x7100000000000001ULL},
      {LocalMove::of(LocalMoveKind::RelocatePart, 2, 0, 0), t1 ^ 0x7100000000000000ULL},
      {LocalMove::of(LocalMoveKind::RelocatePart, 3, 0, 0), std::nullopt},  // no such instance
      {LocalMove::of(LocalMoveKind::RotateOrientation, 2, 0, 0, 1), t1 ^ 0x7200000000000001ULL},
      {LocalMove::of(LocalMoveKind::MoveToFront, 2), 0x5000000000000002ULL},
      {LocalMove::of(LocalMoveKind::SwapStock, 1, 2), 0x6000000001000002ULL},
      {LocalMove::of(LocalMoveKind::SwapPositions, 0, 1), std::nullopt},
      {LocalMove::of(LocalMoveKind::MovePosition, 0, 1), std::nullopt},
      {LocalMove::of(LocalMoveKind::ReverseSegment, 0, 1), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.move.kind));
    EXPECT_EQ(p->move_context_key(c.move), c.key);
  }
  // Two copies of one type share the relocation key; the other type's differs.
  EXPECT_EQ(p->move_context_key(LocalMove::of(LocalMoveKind::RelocatePart, 0, 9, 1)),
            p->move_context_key(LocalMove::of(LocalMoveKind::RelocatePart, 1, 4, 1)));

  // A move offered under Guided is accounted to its kind; any other keeps its own key.
  const auto rotate = LocalMove::of(LocalMoveKind::RotateOrientation, 0, 0, 0, 1);
  EXPECT_EQ(p->move_operator_key(rotate, refined_engine::kGuidedKey), a(2));
  EXPECT_EQ(p->move_operator_key(LocalMove::of(LocalMoveKind::SwapPositions, 0, 1), refined_engine::kGuidedKey),
            refined_engine::kGuidedKey);
  EXPECT_EQ(p->move_operator_key(LocalMove::of(LocalMoveKind::BlockRebuild), refined_engine::kGuidedKey), a(6));
  EXPECT_EQ(p->move_operator_key(rotate, a(1)), a(1));

  IrregularStateScore e;
  e.largest_reusable_rect_area_twice = 125000;
  e.used_sheet_count = 3;
  e.utilization_ppm = 640000;
  EXPECT_EQ(p->selection_measures(e), (std::pair<std::int64_t, std::uint64_t>{2, 3}));
  const auto s = p->initial_irregular_state();
  const auto k = p->commit_keys(s, e);
  EXPECT_EQ(k.length, 2);
  EXPECT_EQ(k.area, 3u);
  EXPECT_EQ(k.group, p->fingerprint_irregular_layout(s, 4));
  EXPECT_EQ(k.novelty_base, 640000);
  e.largest_reusable_rect_area_twice = ~u128{0};
  EXPECT_EQ(p->selection_measures(e).first, INT64_MAX);
}

TEST(Proposals, WeakSheetMovesOfTheLayout) {
  auto p = build(concave_order());
  const auto s = p->initial_irregular_state();
  const auto moves = p->propose_local_moves(s);
  const auto ev = p->evaluate_irregular_state(s);
  ASSERT_TRUE(ev->layout);
  const std::size_t sheets = ev->layout->result.sheets.size();
  // Orientation preferences for every instance with two orientations, and n - 1 swaps last.
  const auto n = s.decode_order.instance_order.size();
  std::size_t swaps = 0, rotations = 0, relocations = 0;
  for (const auto& m : moves) {
    swaps += m.kind == LocalMoveKind::SwapPositions;
    rotations += m.kind == LocalMoveKind::RotateOrientation;
    if (m.kind == LocalMoveKind::RelocatePart) {
      ++relocations;
      EXPECT_LT(m.second, sheets);
    }
  }
  EXPECT_EQ(swaps, n - 1);
  EXPECT_EQ(rotations, n);
  EXPECT_LE(relocations, 18u);
  EXPECT_EQ(moves.back(), LocalMove::of(LocalMoveKind::SwapPositions, n - 2, n - 1));
}

// The weak-sheet operator's fixture: one square per sheet; the first weak sheet's square can go
// next to another.
struct WeakSheetFixture : ::testing::Test {
  std::unique_ptr<IrregularRefinedProblem> p = build(squares_order(3, 130, 60));
  IrregularProblemState spread = *p->materialize_irregular_state(one_square_per_sheet(*p));
  refined_engine::RepairRequest<IrregularStateScore> request(std::uint64_t count, bool exact) {
    refined_engine::RepairRequest<IrregularStateScore> rq;
    rq.count = count;
    rq.size = 1;
    rq.exact = exact ? 1 : 0;
    rq.work_limit = exact ? 16 : 0;
    return rq;
  }
};

TEST_F(WeakSheetFixture, EvacuationAndMoveToFrontCandidates) {
  const auto s = spread;
  std::vector<refined_engine::EngineCandidate<IrregularRefinedProblem>> out;
  EXPECT_FALSE(p->local_operator_weak_sheet_moves(s, request(0, false), out));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(p->local_operator_weak_sheet_moves(s, request(8, false), out));
  ASSERT_FALSE(out.empty());
  bool evacuated = false;
  for (const auto& c : out) {
    ASSERT_TRUE(c.origin);
    EXPECT_EQ(c.origin->operator_key, OperatorKey::of(OperatorFamilyTag::Adapter, 3));
    if (c.state.pinned_sheets) {
      evacuated = true;
      EXPECT_EQ(c.origin->raw_evaluation.used_sheet_count, 2u);
    }
  }
  EXPECT_TRUE(evacuated);
}

TEST_F(WeakSheetFixture, ExternalSolverIsCalledOncePerProblem) {
  int calls = 0;
  const auto inc = p->read_irregular_incumbent();
  p->external_solver = std::make_shared<const ExternalSolver>(
      [&](const IrregularNestingProject&, std::uint64_t s, std::uint32_t ns, const std::atomic<bool>&)
          -> std::expected<IrregularSolveResult, std::string> {
        ++calls;
        EXPECT_GE(s * 1000000000ULL + ns, 100000000ULL);
        return inc.layout.result;
      });
  p->external_solver_time = std::chrono::milliseconds(250);
  const auto s = spread;
  std::vector<refined_engine::EngineCandidate<IrregularRefinedProblem>> out;
  // The Local family never calls it.
  p->local_operator_weak_sheet_moves(s, request(8, false), out);
  EXPECT_EQ(calls, 0);
  out.clear();
  p->local_operator_weak_sheet_moves(s, request(8, true), out);
  p->local_operator_weak_sheet_moves(s, request(8, true), out);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(p->external_solver_produced());
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.front().origin->operator_key, OperatorKey::of(OperatorFamilyTag::Adapter, 105));
}

TEST(WeakSheet, ExternalSolverNeedsAHundredMilliseconds) {
  for (auto [left, called] : {std::pair{99, false}, std::pair{100, true}}) {
    SCOPED_TRACE(left);
    auto p = build(squares_order(3, 130, 60), nullptr, std::chrono::milliseconds(left));
    int calls = 0;
    p->external_solver = std::make_shared<const ExternalSolver>(
        [&](const IrregularNestingProject&, std::uint64_t, std::uint32_t, const std::atomic<bool>&)
            -> std::expected<IrregularSolveResult, std::string> {
          ++calls;
          return std::unexpected(std::string("no layout"));
        });
    p->external_solver_time = std::chrono::seconds(1);
    refined_engine::RepairRequest<IrregularStateScore> rq;
    rq.count = 4;
    rq.exact = 1;
    rq.work_limit = 16;
    std::vector<refined_engine::EngineCandidate<IrregularRefinedProblem>> out;
    p->local_operator_weak_sheet_moves(p->initial_irregular_state(), rq, out);
    EXPECT_EQ(calls, called ? 1 : 0);
    EXPECT_EQ(p->external_solver_called(), called);
  }
}

}  // namespace

namespace {

TEST(ContactPairBlocks, RebuildsASpreadLayoutFromPairs) {
  auto p = build(squares_order(4, 130, 60));
  IrregularProblemState s = *p->materialize_irregular_state(one_square_per_sheet(*p));
  ASSERT_EQ(p->evaluate_irregular_state(s)->score.used_sheet_count, 4u);
  // Variant 9 and more is refused and leaves the state as it was.
  const IrregularProblemState before = s;
  EXPECT_FALSE(p->apply_local_move(s, LocalMove::of(LocalMoveKind::BlockRebuild, 0, 0, 9)));
  EXPECT_TRUE(s == before);
  for (std::uint8_t v = 0; v < 9; ++v) {
    SCOPED_TRACE(static_cast<int>(v));
    IrregularProblemState t = before;
    ASSERT_TRUE(p->apply_local_move(t, LocalMove::of(LocalMoveKind::BlockRebuild, 0, 0, v)));
    const auto ev = p->evaluate_irregular_state(t);
    ASSERT_TRUE(ev->layout);
    EXPECT_TRUE(ev->score.valid);
    EXPECT_EQ(ev->score.used_sheet_count, 1u);
    EXPECT_EQ(ev->layout->result.decoder, "contact_pair_blocks");
    // Rebuilding the rebuilt layout with the same variant changes nothing, so it is refused.
    IrregularProblemState u = t;
    EXPECT_FALSE(p->apply_local_move(u, LocalMove::of(LocalMoveKind::BlockRebuild, 0, 0, v)));
  }
}

// The blocks of two convex copies ask for their contact lists, which no decode builds: the cache
// keeps each within its limit, which the order's estimate holds with the list's sort beside it.
TEST(ContactPairBlocks, TheListsOfTwoConvexCopiesKeepWithinTheCacheLimit) {
  auto order = project_with({stock("S", 50000, 30000)},
                            {part("R", nesting_geometry::test_outlines::round_outline(120, 10000, 10000, 10000), 2,
                                  {0, 90000, 180000, 270000})});
  order.kerf = 1;
  auto p = build(order);
  const auto& cache = p->workspaces.front()->cache;
  ASSERT_EQ(cache.byte_limit, nesting_irregular::irregular_geometry_cache_limit(order));
  const std::uint64_t misses = cache.contact_cache_misses;
  IrregularProblemState s = p->initial_irregular_state();
  p->apply_local_move(s, LocalMove::of(LocalMoveKind::BlockRebuild, 0, 0, 0));
  // Every orientation pair of the two copies: 120 x 120 x 8 translations and 8 more each.
  EXPECT_EQ(cache.contact_cache_misses - misses, 16u);
  ASSERT_FALSE(cache.contacts.empty());
  constexpr std::uint64_t kPoints = 120 * 120 * 8 + 8;
  for (const auto& [key, list] : cache.contacts) EXPECT_EQ(list->translations.capacity(), kPoints);
  EXPECT_LE(cache.held_bytes, cache.byte_limit);
  const auto allowance = nesting_irregular::irregular_working_set_allowance();
  ASSERT_TRUE(allowance);
  EXPECT_GE(nesting_irregular::irregular_geometry_working_set(order, nesting_irregular::IrregularLatticeBuild::none,
                                                              *allowance),
            cache.held_bytes + 16 * kPoints);
}

TEST(ContactPairBlocks, RefusedWithoutPairsOrOnSeveralStockTypes) {
  auto singles = build(project_with({stock("S", 200, 200)}, {part("A", rect(30, 30), 1), part("B", triangle(40), 1)}));
  IrregularProblemState s = singles->initial_irregular_state();
  EXPECT_FALSE(singles->apply_local_move(s, LocalMove::of(LocalMoveKind::BlockRebuild, 0, 0, 0)));
  auto two = build(two_stock_order());
  IrregularProblemState t = two->initial_irregular_state();
  EXPECT_FALSE(two->apply_local_move(t, LocalMove::of(LocalMoveKind::BlockRebuild, 0, 0, 0)));
}

}  // namespace

namespace {

TEST(SheetListRules, WeaknessPlacementsAndPruning) {
  IrregularSolveResult r;
  r.sheets.resize(4);
  r.sheets[0].placements.resize(3);
  r.sheets[1].placements.resize(1);
  r.sheets[2].placements.resize(9);
  r.sheets[3].placements.resize(1);
  const std::map<std::uint64_t, std::uint64_t> util = {{0, 500}, {1, 500}, {2, 100}};
  std::vector<std::size_t> order = {0, 1, 2, 3};
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return sheet_weakness_is_less(util, r, a, b); });
  EXPECT_EQ(order, (std::vector<std::size_t>{2, 1, 0, 3}));  // 3 lacks a value: last
  EXPECT_EQ(first_placement_index_of_sheet(std::nullopt, r, 0), 0u);
  EXPECT_EQ(first_placement_index_of_sheet(std::nullopt, r, 3), 13u);
  EXPECT_EQ(first_placement_index_of_sheet(7, r, 3), 7u);
  EXPECT_TRUE(sheet_has_many_placements(true, 2, r));
  EXPECT_FALSE(sheet_has_many_placements(false, 2, r));
  r.sheets[2].placements.resize(8);
  EXPECT_FALSE(sheet_has_many_placements(true, 2, r));
  struct E {
    std::uint64_t first, second;
  };
  std::vector<E> front = {{5, 5}, {6, 4}, {4, 7}, {3, 9}, {7, 8}};
  // (5, 5) itself and (7, 8) go; (6, 4) and (4, 7), larger in one measure only, stay.
  prune_dominated_entries(front, 5, 5);
  ASSERT_EQ(front.size(), 3u);
  EXPECT_EQ(front[0].first, 6u);
  EXPECT_EQ(front[1].first, 4u);
  EXPECT_EQ(front[2].first, 3u);
  SheetList all = r.sheets;
  all.resize(3);
  all[0].placements.assign(1, PolygonPlacement{"A#1", "A", 0, 0, {}, std::nullopt});
  all[1].placements.clear();
  all[2].placements.assign(1, PolygonPlacement{"B#1", "B", 2, 0, {}, std::nullopt});
  EXPECT_EQ(collect_sheets_without_parts(all, {"A#1"}), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(collect_sheets_without_parts(all, {}), (std::vector<std::uint64_t>{0, 1, 2}));
}

}  // namespace

namespace {

TEST(ContactCrossover, CapsChainsAndFallback) {
  auto p = build(squares_order(4, 130, 60));
  const IrregularProblemState spread = *p->materialize_irregular_state(one_square_per_sheet(*p));
  const IrregularProblemState packed = p->initial_irregular_state();
  refined_engine::EngineEntry<IrregularRefinedProblem> partner{packed, p->evaluate(packed), 1, 2, 0};
  refined_engine::OperatorRequest<IrregularStateScore> rq;
  rq.strength = 1;
  std::vector<refined_engine::EngineCandidate<IrregularRefinedProblem>> out;
  // Cap 0: the Kick operator answers true, the Random one false, neither makes anything.
  rq.count = 0;
  EXPECT_TRUE(p->local_operator_contact_moves(spread, partner, rq, out));
  EXPECT_FALSE(p->local_operator_contact_moves_b(spread, partner, rq, out));
  EXPECT_TRUE(out.empty());
  // The partner's one sheet holds every square: the child is that sheet, valid, keyed Adapter 5.
  rq.count = 4;
  EXPECT_TRUE(p->local_operator_contact_moves_b(spread, partner, rq, out));
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[0].origin->operator_key, refined_engine::OperatorKey::of(refined_engine::OperatorFamilyTag::Adapter, 5));
  EXPECT_EQ(out[0].origin->origin_code, static_cast<std::uint16_t>(refined_engine::OperatorFamilyTag::Random));
  EXPECT_EQ(out[0].origin->raw_evaluation.used_sheet_count, 1u);
  // Kick drops a child equal to the partner's sheets.
  out.clear();
  EXPECT_TRUE(p->local_operator_contact_moves(spread, partner, rq, out));
  for (const auto& c : out) EXPECT_NE(*c.state.pinned_sheets, p->initial_layout->result.sheets);
  // Without a layout (stopped problem) the Random operator falls back on the order crossover.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto stopped = build(squares_order(4, 130, 60), stop);
  stop->store(true);
  IrregularProblemState a = stopped->initial_irregular_state();
  a.decode_order.instance_order = {3, 2, 1, 0};
  refined_engine::EngineEntry<IrregularRefinedProblem> other{a, {}, 1, 2, 0};
  IrregularProblemState b = stopped->initial_irregular_state();
  b.decode_order.instance_order = {0, 2, 3, 1};  // not the initial order: evaluates to the worst
  out.clear();
  EXPECT_TRUE(stopped->local_operator_contact_moves_b(b, other, rq, out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].state.decode_order.instance_order, (std::vector<std::uint64_t>{0, 2, 3, 1}));
}

}  // namespace

namespace {

TEST(Proposals, WeakSheetFixtureList) {
  auto p = build(squares_order(3, 130, 60));
  const IrregularProblemState s = *p->materialize_irregular_state(one_square_per_sheet(*p));
  const auto ev = p->evaluate_irregular_state(s);
  const auto& weak = ev->layout->analysis.weak_sheet_indices;
  ASSERT_GE(weak.size(), 2u);
  // Sheet w holds instance w alone (one square per sheet, in instance order).
  using K = LocalMoveKind;
  std::vector<LocalMove> expected;
  for (std::size_t k = 0; k < 2; ++k) {
    const std::uint64_t w = weak[k];
    expected.push_back(LocalMove::of(K::RelocatePart, w, w, 0));
    expected.push_back(LocalMove::of(K::RelocatePart, w, w, 1));
    expected.push_back(LocalMove::of(K::RelocatePart, w, (w + 1) % 3, 0));
  }
  for (const std::uint64_t w : weak) expected.push_back(LocalMove::of(K::MoveToFront, w));
  // One orientation per square: no preference moves; then the neighbour swaps.
  expected.push_back(LocalMove::of(K::SwapPositions, 0, 1));
  expected.push_back(LocalMove::of(K::SwapPositions, 1, 2));
  EXPECT_EQ(p->propose_local_moves(s), expected);
}

}  // namespace

namespace {

TEST(ImproveState, PhasesCapsAndBestImprovement) {
  auto p = build(squares_order(3, 130, 60));
  const IrregularProblemState spread = *p->materialize_irregular_state(one_square_per_sheet(*p));
  refined_engine::ImproveLimits lim;
  lim.budget = 4;
  refined_engine::ImproveContext ctx;
  ctx.phase = 0;  // set-up: nothing
  auto none = p->improve_state(spread, lim, ctx);
  EXPECT_TRUE(none.state == spread);
  EXPECT_EQ(none.evaluations, 0u);
  ctx.phase = 2;
  lim.remaining_evaluations = 0;  // no allowance: nothing either
  EXPECT_EQ(p->improve_state(spread, lim, ctx).evaluations, 0u);
  lim.remaining_evaluations = 200;
  auto better = p->improve_state(spread, lim, ctx);
  EXPECT_GE(better.accepted_improvements, 1u);
  EXPECT_LE(better.evaluations, 200u);
  EXPECT_TRUE(irregular_evaluation_is_better(p->evaluate(better.state), p->evaluate(spread)));
  // The report: an improving pass reports 1, every rejected move counts under kind 6.
  EXPECT_EQ(better.stats.max_reported.value, std::optional<std::int64_t>(1));
  const auto kind6 = better.stats.adapter_counts.find(6);
  EXPECT_EQ(kind6 == better.stats.adapter_counts.end() ? 0u : kind6->second, better.rejected_candidates);
  EXPECT_GT(better.rejected_candidates, 0u);
  EXPECT_FALSE(none.stats.max_reported.value);
  // An allowance of 3 evaluations: the start and two tries.
  lim.remaining_evaluations = 3;
  auto capped = p->improve_state(spread, lim, ctx);
  EXPECT_LE(capped.evaluations, 3u);
}

}  // namespace
