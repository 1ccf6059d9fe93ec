// The physical layer: selection of the physical move, container orders, native re-pack and the
// container recombination.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fixture.hpp"
#include "packing_refined/physical.hpp"
#include "packing_refined/seeds.hpp"

namespace {

using namespace refined_box_test;

// The rows step the attempt count by six, and each step changes the choice. With four containers,
// attempt 0 takes positions 0 and 1 with count 1, attempt 6 the same positions with count 2,
// attempt 12 adds position 2, and attempt 18 raises the count to 3. Few containers cut the
// positions short: one container gives position 0 and count 1 at both attempts, and none gives an
// empty selection with count 0.
TEST(PhysicalMove, SelectionFollowsTheAttemptCount) {
  struct Case {
    std::uint64_t a;
    std::size_t n;
    std::vector<std::size_t> positions;
    std::uint64_t count;
  };
  const Case cases[] = {{0, 4, {0, 1}, 1},   {6, 4, {0, 1}, 2},    {12, 4, {0, 1, 2}, 2}, {18, 4, {0, 1, 2}, 3},
                        {24, 4, {0, 2}, 1},  {30, 5, {0, 2}, 2},   {0, 1, {0}, 1},       {6, 1, {0}, 1},
                        {0, 2, {0, 1}, 1},   {6, 2, {0, 1}, 2},    {0, 0, {}, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "a=" << c.a << " n=" << c.n);
    const PhysicalSelection s = physical_move_selection(c.a, c.n);
    EXPECT_EQ(s.positions, c.positions);
    EXPECT_EQ(s.container_count, c.count);
  }
}

TEST(ContainerOrders, VolumePerCost) {
  using P = std::pair<std::uint64_t, std::uint64_t>;
  EXPECT_TRUE(cmp_packed_containers_by_volume_per_cost(P{20, 4}, P{10, 2}));  // equal ratio: larger first
  EXPECT_FALSE(cmp_packed_containers_by_volume_per_cost(P{10, 2}, P{20, 4}));
  // The ratio decides before the size: 3 per unit of cost beats 2.5, although 3 is the smaller
  // volume.
  EXPECT_TRUE(cmp_packed_containers_by_volume_per_cost(P{3, 1}, P{5, 2}));
  // The cross products are near 8e24, far beyond 64 bits, and differ by 7e12 in favour of the
  // first pair. Whole-number division would give 8 for both, and the tie rule would then wrongly
  // prefer the larger second volume.
  EXPECT_TRUE(cmp_packed_containers_by_volume_per_cost(P{8000000000000ULL - 1, 1000000000000ULL - 1},
                                                       P{8000000000000ULL, 1000000000000ULL}));
  // Two zero volumes tie in ratio and in size, and the cost does not break the tie. Answering
  // false for equal elements is what a strict ordering needs for sorting.
  EXPECT_FALSE(cmp_packed_containers_by_volume_per_cost(P{0, 1}, P{0, 5}));
  EXPECT_TRUE(cmp_packed_containers_by_volume_per_cost(P{1, 9}, P{0, 1}));
}

// The member order matters. The problem works on the context, and members are destroyed in reverse
// order, so the problem goes first. Both sit behind pointers, which keeps their addresses stable
// when the struct is moved.
struct Solved {
  BoxProject project;
  std::unique_ptr<BoxSearchContext> ctx;
  std::unique_ptr<BoxSearchProblem> problem;
  BoxSearchState state;
};

// Builds a context and a problem and evaluates the first seed as the starting state. The physical
// limit is the number of expansions allowed; 0 switches the physical move off.
Solved solved(BoxProject p, std::uint64_t physical_limit) {
  Solved s{std::move(p), nullptr, nullptr, {}};
  s.ctx = context_for(s.project, 200);
  s.problem = std::make_unique<BoxSearchProblem>(*s.ctx);
  s.problem->physical_limit.store(physical_limit);
  s.state = *s.problem->evaluate_packing_program(build_refined_box_seeds(s.project).front());
  return s;
}

TEST(NativeRepack, KeepingEverythingReservesNothing) {
  auto s = solved(copies_order(10), 100000);
  // The count is taken after the setup, which has already used the budget for the first seed.
  const std::uint64_t admitted = s.ctx->admitted.load();
  EXPECT_FALSE(native_repack(*s.problem, s.state, s.state.result->containers, 1, 0));
  EXPECT_EQ(s.ctx->admitted.load(), admitted);
  EXPECT_EQ(s.ctx->reserved_evaluations.load(), 0u);
  EXPECT_EQ(s.problem->diagnostics_snapshot().native_calls, 0u);
}

TEST(NativeRepack, RebuildsReleasedContainersIntoAValidFullLayout) {
  auto s = solved(copies_order(12), 1000000);
  ASSERT_GE(s.state.result->containers.size(), 1u);
  // Everything but the first container is kept, so the boxes of container 0 are what has to be
  // packed again.
  std::vector<PackedContainer> kept(s.state.result->containers.begin() + 1, s.state.result->containers.end());
  const auto got = native_repack(*s.problem, s.state, kept, 1, 0);
  const auto d = s.problem->diagnostics_snapshot();
  EXPECT_EQ(d.native_calls, 1u);
  EXPECT_EQ(d.native_modes[0], 1u);
  // The call reserves exactly one evaluation, and this holds whether or not a layout was found.
  // That is why the counters are checked before the optional result.
  EXPECT_EQ(s.ctx->reserved_evaluations.load(), 1u);
  if (got) {
    EXPECT_TRUE(got->result->validation.valid);
    EXPECT_TRUE(got->result->complete);
    // The new state keeps the old program although its layout did not come from decoding it, so
    // program and layout no longer correspond.
    EXPECT_EQ(got->program, s.state.program);
    // Kept containers keep their copy numbers and placements.
    for (const auto& k : kept)
      EXPECT_NE(std::find(got->result->containers.begin(), got->result->containers.end(), k),
                got->result->containers.end());
  }
  // The same sub-problem is searched wider the next time.
  (void)native_repack(*s.problem, s.state, kept, 1, 0);
  // The first search ran with width 1 and the repeat with width 2, the doubling that
  // native_search_size gives for zero and one earlier tries.
  EXPECT_EQ(s.problem->diagnostics_snapshot().native_max_width, 2u);
}

TEST(PhysicalMove, RefusedWithoutExpansionsLeavesTheCountAlone) {
  auto s = solved(copies_order(8), 0);
  EXPECT_FALSE(apply_physical_move(*s.problem, s.state));
  EXPECT_EQ(s.problem->physical_attempts.load(), 0u);
  s.problem->physical_limit.store(100000);
  (void)apply_physical_move(*s.problem, s.state);
  // Once expansions are allowed, the attempt is counted whatever its outcome; the returned value
  // is ignored on purpose.
  EXPECT_EQ(s.problem->physical_attempts.load(), 1u);
  // A state whose result has no containers is turned down before the counter moves, so the count
  // stays at 1.
  EXPECT_FALSE(apply_physical_move(*s.problem, BoxSearchState{s.state.program, share_box_result(BoxResult{})}));
  EXPECT_EQ(s.problem->physical_attempts.load(), 1u);
}

TEST(Recombination, IdenticalCompleteParentsGiveTheParentRenumbered) {
  // The limit of 0 shows that recombining containers needs no expansions.
  auto s = solved(copies_order(10), 0);
  ASSERT_TRUE(s.state.result->complete);
  const auto kids = physical_recombine(*s.problem, s.state, s.state, 1);
  ASSERT_EQ(kids.size(), 1u);
  const BoxResult& child = *kids[0].result;
  EXPECT_TRUE(child.complete);
  EXPECT_TRUE(child.validation.valid);
  EXPECT_EQ(child.containers.size(), s.state.result->containers.size());
  EXPECT_EQ(child.metrics.packed_volume, s.state.result->metrics.packed_volume);
  EXPECT_EQ(s.problem->diagnostics_snapshot().recombined_layouts, 1u);
  // The child's result is a new object that did not come from the evaluation cache, so it does not
  // count as a known program.
  EXPECT_FALSE(s.problem->is_known_packing_program(kids[0]));
  EXPECT_TRUE(physical_recombine(*s.problem, s.state, s.state, 0).empty());
}

}  // namespace

namespace {

// Hooks called from several threads at once share the cache, the incumbent, the cursors and the
// native counters; the budget still holds exactly and every state they make is valid.
TEST(Concurrency, HooksFromFourThreadsKeepTheBound) {
  // Sixteen copies and a large expansion limit keep the physical move available, so the threads
  // contend for the native counters as well as the cache.
  auto s = solved(copies_order(16), 200000);
  const auto seeds = build_refined_box_seeds(s.project);
  std::vector<std::thread> threads;
  std::atomic<int> invalid{0};
  for (int w = 0; w < 4; ++w)
    threads.emplace_back([&, w] {
      refined_engine::Xorshift64Star rng(static_cast<std::uint64_t>(w + 1));
      // Each thread walks on its own copy of the state; what the threads share is reached through
      // the problem and its context.
      BoxSearchState st = s.state;
      for (int k = 0; k < 12; ++k) {
        refined_engine::StepRecord rec{0, static_cast<std::uint64_t>(k), static_cast<std::uint64_t>(w), 0, 1, 0, 2};
        (void)s.problem->perturb_at(st, 2, rng, rec);
        // The key runs through adapter operators 1, 2 and 3 as k grows. The moves are listed from
        // the current program, and the states they lead to are dropped; the point is the shared
        // work they cause.
        for (const auto& m : s.problem->box_moves(st.program, refined_engine::OperatorKey::of(
                                                                  refined_engine::OperatorFamilyTag::Adapter, 1 + k % 3),
                                                  nullptr, static_cast<std::uint64_t>(k)))
          (void)s.problem->apply_move(st, m.move);
        (void)s.problem->apply_move(st, PackingMove::physical());
        const auto imp = s.problem->improve_state(st, refined_engine::ImproveLimits{std::nullopt, std::nullopt,
                                                                                    std::nullopt, 2, 0, 0},
                                                  refined_engine::ImproveContext{});
        // Workers just count invalid layouts in an atomic, and the main thread asserts on the
        // total after the joins.
        if (!imp.state.result->validation.valid) invalid.fetch_add(1);
        st = imp.state;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(invalid.load(), 0);
  EXPECT_LE(s.ctx->admitted.load(), s.ctx->admission_limit());
  // An admitted unit ends either as a decode or as a reservation. The sum can be compared exactly
  // here because the joined threads have no admission still in progress.
  EXPECT_EQ(s.ctx->admitted.load(), s.ctx->decoder_evaluations.load() + s.ctx->reserved_evaluations.load());
  EXPECT_TRUE(s.problem->best_state().result->validation.valid);
}

}  // namespace

namespace {

TEST(NativeRepack, AllocationRulesOverThreeTypes) {
  const std::vector<std::uint64_t> q = {2, 1, 2};
  // Rule 0 takes types in order up to their quantity. Two of type 0 and one of type 1 already make
  // three, so type 2 gets none.
  EXPECT_EQ(allocate_repack_containers(q, {0, 0, 0}, 3, 0), (std::vector<std::uint64_t>{2, 1, 0}));
  // Rules 2 and 3 give the same spread for these quantities, one container of each type.
  EXPECT_EQ(allocate_repack_containers(q, {0, 0, 0}, 3, 2), (std::vector<std::uint64_t>{1, 1, 1}));
  EXPECT_EQ(allocate_repack_containers(q, {0, 0, 0}, 3, 3), (std::vector<std::uint64_t>{1, 1, 1}));
  // Rule 1 starts from the mix passed in, one container of type 2, and fills the remaining two
  // from type 0.
  EXPECT_EQ(allocate_repack_containers(q, {0, 0, 1}, 3, 1), (std::vector<std::uint64_t>{2, 0, 1}));
  // More released than L: the caller passes no mix, and rule 1 behaves like rule 0.
  EXPECT_EQ(allocate_repack_containers(q, {0, 0, 0}, 3, 1), allocate_repack_containers(q, {0, 0, 0}, 3, 0));
  EXPECT_EQ(allocate_repack_containers({}, {}, 3, 0), std::vector<std::uint64_t>{});
}

TEST(NativeRepack, WidthDoublesAndTheBudgetFollows) {
  const NativeSearchSize third = native_search_size(2, 7, 1000);
  // Two earlier tries give width 2 × 2 = 4, and the budget is width times the second argument, 4 ×
  // 7 = 28. With a remainder of 10 it is cut to 10.
  EXPECT_EQ(third.width, 4u);
  EXPECT_EQ(third.budget, 28u);
  EXPECT_EQ(native_search_size(2, 7, 10).budget, 10u);
  EXPECT_EQ(native_search_size(8, 1, 1000).width, 256u);
  // The width stops growing at 256, reached after eight tries, so a count of 40 gives no larger
  // width.
  EXPECT_EQ(native_search_size(40, 1, 1000).width, 256u);
  // The product would be 0 here; the budget is raised to 1 so that a search can still take a step.
  EXPECT_EQ(native_search_size(0, 0, 1000).budget, 1u);
  EXPECT_EQ(native_search_size(8, ~0ULL, 77).budget, 77u);  // overflow: the whole remainder
}

}  // namespace
