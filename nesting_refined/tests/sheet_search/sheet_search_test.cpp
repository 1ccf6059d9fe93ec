// The sheet search: pattern identity, the work budget, price memory, native call checks, states
// from sheets, the native fill and whole searches over small orders.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <limits>
#include <string>

#include "nesting_core/decode.hpp"
#include "nesting_core/nesting_error.hpp"
#include "nesting_core/validate.hpp"
#include "nesting_refined/sheet_search.hpp"
#include "../support.hpp"
#include "sheet_fixture.hpp"

namespace nr = nesting_refined;
using nesting_core::Placement;
using nesting_core::SheetLayout;
using nr::SheetCounter;
using namespace nr::sheet_test;

// ---- pattern identity ----

TEST(SheetPatternKey, IgnoresOrderAndInstancesButNotPositions) {
  // Each variant changes one thing about `base`: the list order, the instance ids (A#7 and B#3 for
  // A#1 and B#1), one x from 10 to 11, or the rotated flag alone. The turned copy keeps its 5 × 5
  // size and position, so the flag itself has to enter the key.
  const auto a = pl("A#1", "A", 0, 0, 10, 20), b = pl("B#1", "B", 10, 0, 5, 5);
  const std::vector<Placement> base{a, b};
  const std::vector<Placement> swapped{b, a};
  const std::vector<Placement> other_instances{pl("A#7", "A", 0, 0, 10, 20), pl("B#3", "B", 10, 0, 5, 5)};
  const std::vector<Placement> moved{a, pl("B#1", "B", 11, 0, 5, 5)};
  const std::vector<Placement> turned{a, pl("B#1", "B", 10, 0, 5, 5, true)};
  const auto k = nr::sheet_search_pattern_key(base);
  EXPECT_EQ(k, nr::sheet_search_pattern_key(swapped));
  EXPECT_EQ(k, nr::sheet_search_pattern_key(other_instances));
  EXPECT_NE(k, nr::sheet_search_pattern_key(moved));
  EXPECT_NE(k, nr::sheet_search_pattern_key(turned));
  // An empty sheet hashes the count 0 alone.
  nr::SipHash13 h(0, 0);
  h.write_u64(0);
  EXPECT_EQ(nr::sheet_search_pattern_key(std::vector<Placement>{}), h.finish());
  // A long list (beyond the insertion-sort length) keeps the same identity under reversal.
  std::vector<Placement> many, reversed;
  // The 30 entries share label and size and differ in x and instance id. As the id does not count,
  // x alone can bring the reversed list back to the same order.
  for (std::uint64_t i = 0; i < 30; ++i) many.push_back(pl("P#" + std::to_string(i), "P", i * 10, 0, 10, 10));
  reversed.assign(many.rbegin(), many.rend());
  EXPECT_EQ(nr::sheet_search_pattern_key(many), nr::sheet_search_pattern_key(reversed));
}

// The layout keys come back as one key per sheet in ascending order, and that sorting is what
// makes two sheet orders compare equal. The last check allows equal neighbours, since two sheets
// with the same pattern give the same key.
TEST(SheetPatternKey, LayoutKeysIgnoreSheetOrder) {
  const auto s1 = sheet({pl("A#1", "A", 0, 0, 10, 20)}), s2 = sheet({pl("B#1", "B", 0, 0, 5, 5)});
  const std::vector<SheetLayout> x{s1, s2}, y{s2, s1};
  EXPECT_EQ(nr::layout_pattern_keys(x), nr::layout_pattern_keys(y));
  const auto keys = nr::layout_pattern_keys(x);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_LE(keys[0], keys[1]);
}

// The keys of a result are remembered per thread. A result dropped and followed by another,
// often at the same address, must get its own keys, and every answer must be the plain one.
TEST(SheetPatternKey, RememberedResultKeysMatchThePlainKeys) {
  std::vector<nr::ResultHandle> alive;
  for (std::uint64_t round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    nesting_core::SolveResultWire r;
    // The pair (round % 37, round / 37) is different in all 300 rounds: round 38 gives (1, 1) and
    // round 75 gives (1, 2). Keys remembered for an earlier result are therefore wrong for a later
    // one, and a mix-up shows in the comparison below.
    r.sheets = {sheet({pl("A#1", "A", round % 37, 0, 10, 20)}), sheet({pl("B#1", "B", 0, round / 37, 5, 5)})};
    // One block for result and count keeps the address while a weak owner lives; a result made
    // apart frees its memory at once, so the next result can take its address.
    nr::ResultHandle h = round % 2 == 0 ? std::make_shared<const nesting_core::SolveResultWire>(std::move(r))
                                        : nr::ResultHandle(new nesting_core::SolveResultWire(std::move(r)));
    // Every third result stays in `alive` for a while, at most 40 of them, and the rest die at the
    // end of their round. Lookups thus run against a mix of living results and freed addresses.
    if (round % 3 == 0) alive.push_back(h);
    if (alive.size() > 40) alive.erase(alive.begin());
    // The current result is added for this round's checks and taken off again after them. In a
    // round divisible by 3 it is in the list twice, so its keys are also asked for a second time.
    alive.push_back(h);
    for (const auto& a : alive) {
      const auto keys = nr::result_pattern_keys(a);
      ASSERT_NE(keys, nullptr);
      std::vector<std::uint64_t> plain;
      // The plain keys are gathered in sheet order, which `by_sheet` must keep, while `sorted`
      // must match the order-free layout keys.
      for (const auto& s : a->sheets) plain.push_back(nr::sheet_search_pattern_key(s.placements));
      ASSERT_EQ(keys->by_sheet, plain);
      ASSERT_EQ(keys->sorted, nr::layout_pattern_keys(a->sheets));
    }
    alive.pop_back();
  }
  EXPECT_EQ(nr::result_pattern_keys(nullptr), nullptr);
}

// ---- small shared operations ----

TEST(SheetSearchShared, WorkBudgetAndCountedLimits) {
  auto f = fixture(nr::test::project({nr::test::stock("S0", 100, 100)}, {nr::test::part("A", 10, 10)}));
  nr::RefinedSheetSearchProblem p(*f.problem);
  // Pool 0 and the total limit both start at 3, and the cases below run on the same problem, so
  // their order matters.
  p.pools = {3, 0, 0, 0, 0};
  p.work_limit = 3;
  struct Case { std::size_t pool; std::uint64_t n; bool taken; std::uint64_t pool_after; };
  // Taking 4 from 3 is refused and leaves 3, taking 0 succeeds, taking 2 leaves 1, and a second 2
  // is refused whole instead of using up the last unit. Pool 5 is past the five pools and is
  // refused even for zero units. `pool_after` is the content of pool 0 in every case.
  const Case cases[] = {{0, 4, false, 3}, {0, 0, true, 3}, {0, 2, true, 1}, {0, 2, false, 1}, {5, 0, false, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(nr::take_native_work(p, c.pool, c.n), c.taken) << c.pool << " " << c.n;
    EXPECT_EQ(p.pools[0], c.pool_after);
  }
  // Refused requests add nothing to the total: the accepted ones were 0 and 2.
  EXPECT_EQ(p.work_used, 2u);
  nr::CountedLimit lim;
  lim.limit = 2;
  EXPECT_TRUE(lim.take());
  EXPECT_TRUE(lim.take());
  EXPECT_FALSE(lim.take());
  // The refused third take leaves the count at 2, so the count can be read as the number of
  // grants.
  EXPECT_EQ(lim.count.load(), 2u);
  nr::record_native_failure(p, "first");
  nr::record_native_failure(p, "second");
  // Both failures are counted, but just the latest message is kept.
  EXPECT_EQ(p.counter(SheetCounter::native_subproblem_errors), 2u);
  EXPECT_EQ(p.last_native_error, "second");
}

TEST(SheetSearchShared, PriceMemoryKeepsOneEntryPerKeyAndAtMost128) {
  auto f = fixture(nr::test::project({nr::test::stock("S0", 100, 100)}, {nr::test::part("A", 10, 10)}));
  nr::RefinedSheetSearchProblem p(*f.problem);
  const std::vector<SheetLayout> sheets{sheet({pl("A#1", "A", 0, 0, 10, 10)})};
  nr::FillProgram prog;
  prog.removed = {0};
  prog.bin_copies = 1;
  // Both stores have the same sheets and the same program, so the second replaces the prices of
  // the first instead of adding an entry.
  nr::price_memory_store(p, sheets, prog, {1.0});
  nr::price_memory_store(p, sheets, prog, {2.0});
  ASSERT_EQ(p.price_memory.size(), 1u);
  EXPECT_EQ((*p.price_memory.back().prices)[0], 2.0);

  nr::RefinedSheetSearchState s;
  s.sheets = std::make_shared<const nesting_core::SolveResultWire>(nesting_core::SolveResultWire{.sheets = sheets});
  const std::vector<std::uint64_t> other{1};
  // A null removal list leaves the removed sheets out of the match, so the entry is found from the
  // state's sheets. With a list given, it has to equal the stored one: {0} is found and {1} is
  // not.
  EXPECT_TRUE(nr::price_memory_lookup(p, s, nullptr).has_value());
  EXPECT_TRUE(nr::price_memory_lookup(p, s, &prog.removed).has_value());
  EXPECT_FALSE(nr::price_memory_lookup(p, s, &other).has_value());

  // `bin_copies` is part of the key, so these are 128 new entries (100 to 227) on top of the one
  // already stored. That makes 129, one over the capacity, and the oldest has to go.
  for (std::uint64_t i = 0; i < 128; ++i) {
    nr::FillProgram q = prog;
    q.bin_copies = 100 + i;
    nr::price_memory_store(p, sheets, q, {3.0});
  }
  EXPECT_EQ(p.price_memory.size(), 128u);
  EXPECT_EQ(p.price_memory.front().program.bin_copies, 100u);  // the first entry was dropped
}

TEST(SheetSearchShared, UntriedSheetsAndMissingPlacements) {
  const auto s1 = sheet({pl("A#1", "A", 0, 0, 10, 20)}), s2 = sheet({pl("B#1", "B", 0, 0, 5, 5)});
  const std::vector<SheetLayout> layout{s1, s2};
  // The pattern of the first sheet counts as tried, so the scan has to pass over index 0 and
  // answer 1.
  std::unordered_set<std::uint64_t> keys{nr::sheet_search_pattern_key(s1.placements)};
  std::uint64_t pos = 0;
  EXPECT_EQ(nr::next_untried_sheet(layout, pos, keys, {"A#1", "B#1"}), 1u);
  // The position is left one past the sheet that was returned, so a further call with the same
  // `pos` goes on from there instead of giving the same sheet again.
  EXPECT_EQ(pos, 2u);
  keys.insert(nr::sheet_search_pattern_key(s2.placements));
  pos = 0;
  EXPECT_FALSE(nr::next_untried_sheet(layout, pos, keys, {"A#1", "B#1"}).has_value());

  // An empty list has nothing that could be missing. Otherwise the position counts as well as the
  // id: B#1 at x = 1 is missing from a layout that holds it at x = 0.
  EXPECT_FALSE(nr::placement_missing_from_layout(layout, std::vector<Placement>{}));
  EXPECT_FALSE(nr::placement_missing_from_layout(layout, std::vector<Placement>{s2.placements[0]}));
  EXPECT_TRUE(nr::placement_missing_from_layout(layout, std::vector<Placement>{pl("B#1", "B", 1, 0, 5, 5)}));
  EXPECT_TRUE(nr::placement_missing_from_layout({}, std::vector<Placement>{s1.placements[0]}));
}

// ---- native calls ----

TEST(KnapsackRequests, InstanceChecksInOrder) {
  // The smallest positive double has to pass, which pins the rule for the profit as finite and
  // above zero, with no minimum size.
  const double tiny = std::numeric_limits<double>::denorm_min();
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case { std::int64_t bw, bh; std::vector<NativeKnapsackItem> items; std::string error; };
  // A bin side of 0 is reported under the same error as a bin area that does not fit in 64 bits.
  // The item area overflows with 2^62 × 4 = 2^64. The copy counts 2,000,000,000 and 200,000,000
  // each fit a signed 32-bit integer, but their sum of 2,200,000,000 is above its maximum of
  // 2,147,483,647. An empty error string marks an accepted instance.
  const Case cases[] = {
      {0, 10, {{1, 1, 1, 0, 1.0}}, "knapsack bin overflow"},
      {std::numeric_limits<std::int64_t>::max(), 2, {{1, 1, 1, 0, 1.0}}, "knapsack bin overflow"},
      {10, 10, {}, "empty knapsack instance"},
      {10, 10, {{1, 1, 1, 0, 0.0}}, "invalid knapsack item"},
      {10, 10, {{1, 1, 1, 0, -1.0}}, "invalid knapsack item"},
      {10, 10, {{1, 1, 1, 0, inf}}, "invalid knapsack item"},
      {10, 10, {{1, 1, 1, 0, nan}}, "invalid knapsack item"},
      {10, 10, {{0, 1, 1, 0, 1.0}}, "invalid knapsack item"},
      {10, 10, {{1, 1, 0, 0, 1.0}}, "invalid knapsack item"},
      {10, 10, {{1, 1, 1, 0, tiny}}, ""},
      {10, 10, {{std::int64_t{1} << 62, 4, 1, 0, 1.0}}, "knapsack area overflow"},
      {10, 10, {{1, 1, 2'000'000'000, 0, 1.0}, {1, 1, 200'000'000, 0, 1.0}}, "knapsack copy count overflow"},
  };
  for (const auto& c : cases) {
    auto r = nr::check_knapsack_instance(c.bw, c.bh, c.items);
    // The error is read only when the check failed, because a successful result holds none.
    EXPECT_EQ(r ? std::string() : r.error(), c.error);
  }
  const std::vector<NativeKnapsackItem> one{{1, 1, 1, 0, 1.0}};
  // The items here are valid, so the refusal can come only from the zero bin copies.
  auto s = nr::open_knapsack_session(10, 10, 0, one, 1);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error(), "native search requires positive bin copies");
}

TEST(KnapsackRequests, PortfolioPlansAndProfiles) {
  // The answer works as a set of bits: 1 selects tree search, 2 the sequential knapsack and 4
  // value correction. Zero selects nothing, and 8 lies outside these three bits, so neither gives
  // flags.
  EXPECT_FALSE(nr::portfolio_flags_from_answer(0).has_value());
  EXPECT_FALSE(nr::portfolio_flags_from_answer(8).has_value());
  using K = nr::SourceKind;
  struct Case { std::uint32_t answer; std::uint8_t profile; std::vector<nr::SourceConstruction> plan; };
  // Answer 3 is 1 + 2, so its plan holds the sequential entries and then the tree search; answer 5
  // is 1 + 4 and gives tree search, then value correction. The sequential entry stays at 64 and
  // value correction at 128 in these rows, while the wide and tree entries follow the profile's
  // queue size. At profile 0 that size is 64 and the plan has no wide entry.
  const Case cases[] = {
      {1, 1, {{K::TreeSearch, 256}}},
      {2, 0, {{K::SequentialKnapsack, 64}}},
      {2, 1, {{K::SequentialKnapsack, 64}, {K::WideSequentialKnapsack, 256}}},
      {3, 2, {{K::SequentialKnapsack, 64}, {K::WideSequentialKnapsack, 1024}, {K::TreeSearch, 1024}}},
      {4, 1, {{K::ValueCorrection, 128}}},
      {5, 0, {{K::TreeSearch, 64}, {K::ValueCorrection, 128}}},
  };
  for (const auto& c : cases) {
    const auto f = nr::portfolio_flags_from_answer(c.answer);
    ASSERT_TRUE(f.has_value());
    const auto q = nr::sheet_search_profile(c.profile).queue_size;
    EXPECT_EQ(nr::build_construction_plan(*f, {q, q / 8, q, q, 128, 16, 4}), c.plan) << c.answer;
  }
  // The rows fit the larger of a floor (4, 8 or 12 by profile) and a share per sheet (1, 2 or 4).
  // Profile 1 with 10 sheets gives max(8, 20) = 20, and with one sheet the floor of 8 holds. Zero
  // sheets still give the floor.
  struct Limit { std::uint8_t profile; std::uint64_t sheets, limit; };
  for (const auto& l : {Limit{0, 1, 4}, Limit{1, 1, 8}, Limit{2, 1, 12}, Limit{0, 10, 10}, Limit{1, 10, 20},
                        Limit{2, 10, 40}, Limit{0, 0, 4}, Limit{2, 0, 12}})
    EXPECT_EQ(nr::sheet_scaled_limit(l.profile, l.sheets), l.limit);
  // The expected value is 100 to the power 1.1, where 100 is the area of the 10 × 10 item. With
  // such an exponent one large item is worth more than small ones of the same total area.
  EXPECT_DOUBLE_EQ(nr::sheet_item_profit({10, 10, 1, 0}), 158.48931924611142);
}

TEST(KnapsackRequests, StopCallbackAndRequestChecks) {
  auto f = fixture(nr::test::project({nr::test::stock("S0", 100, 100)}, {nr::test::part("A", 10, 10)}));
  nr::RefinedSheetSearchProblem p(*f.problem);
  // Deadlines on the layout problem's clock, which the stop reads.
  std::optional<nr::Instant> none, past = f.problem->now() - std::chrono::seconds(1);
  // The scopes hold pointers to the problem and to an optional deadline, so both have to outlive
  // the scope. An empty deadline means that the scope sets no limit of its own.
  nr::KnapsackStopScope idle{&p, &none}, late{&p, &past};
  EXPECT_EQ(nr::knapsack_stop_requested(&idle), 0);
  EXPECT_EQ(nr::knapsack_stop_requested(&late), 1);
  // The same idle scope now asks for a stop, because the problem's deadline counts beside the
  // scope's own. The scope reads it through its pointer, so a change after the scope was made is
  // seen.
  p.deadline = past;
  EXPECT_EQ(nr::knapsack_stop_requested(&idle), 1);

  const std::vector<NativeKnapsackItem> one{{10, 10, 1, 0, 1.0}};
  auto session = nr::open_knapsack_session(100, 100, 1, one, 1);
  ASSERT_TRUE(session.has_value()) << session.error();
  // The request starts zeroed, so its block limit is 0. Guide 4 needs such a limit and is refused
  // with that message.
  NativeSearchRequest req{};
  req.mode = 1;
  req.queue_size = 4;
  req.guide = 4;
  auto r = nr::run_knapsack_tree_search(req, std::nullopt, p, std::move(*session));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "maximal-spaces search requires a block limit");
  // The first session was moved into the refused call and cannot be used again, so the second
  // check opens a new one.
  auto s2 = nr::open_knapsack_session(100, 100, 1, one, 1);
  ASSERT_TRUE(s2.has_value());
  // Guide 10 is outside the accepted range and gets the general request error instead of the one
  // about the block limit.
  req.guide = 10;
  EXPECT_EQ(nr::run_knapsack_tree_search(req, std::nullopt, p, std::move(*s2)).error(), "invalid knapsack search request");
}

// ---- states from sheets ----

TEST(SheetStates, CacheHitsRenumberAndTakeTheCallersPrices) {
  auto project = nr::test::project({nr::test::stock("S0", 100, 100)}, {nr::test::part("A", 40, 40, 2)});
  auto f = fixture(project);
  nr::RefinedSheetSearchProblem p(*f.problem);
  prepare(p, f.request);
  auto s = sheet({pl("A#1", "A", 0, 0, 40, 40), pl("A#2", "A", 40, 0, 40, 40)});
  // The sheet is given the size of the stock, 100 × 100, to make it a valid layout of this
  // project.
  s.width = 100;
  s.height = 100;
  auto a = nr::sheet_search_state_from_sheets(p, {s}, {1.0});
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(p.counter(SheetCounter::native_geometry_candidates), 1u);
  // The sheet index is changed to show that it is not part of the cache identity: the next call is
  // still a hit.
  s.sheet_index = 5;
  auto b = nr::sheet_search_state_from_sheets(p, {s}, {2.0});
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(p.counter(SheetCounter::native_pattern_cache_hits), 1u);
  // Prices belong to the caller and not to the cached state, so the hit carries 2.0 and not the
  // 1.0 of the first call. The evaluation, which depends on the geometry, is shared.
  EXPECT_EQ((*b->prices)[0], 2.0);
  EXPECT_FALSE(b->program.has_value());
  EXPECT_EQ(a->evaluation, b->evaluation);
  // Overlapping parts fail validation: none, and not cached.
  auto bad = s;
  // Moving the second part to x = 20 makes it cover 20 to 60, which overlaps the first part's 0 to
  // 40.
  bad.placements[1].x = 20;
  EXPECT_FALSE(nr::sheet_search_state_from_sheets(p, {bad}, {1.0}).has_value());
  EXPECT_FALSE(nr::sheet_search_state_from_sheets(p, {bad}, {1.0}).has_value());
  EXPECT_EQ(p.counter(SheetCounter::native_pattern_cache_hits), 1u);
}

// Once the search is stopped a new state is not built (its validation and scoring are the cost
// of a step on a large order), while a state already cached is still answered.
TEST(SheetStates, AStoppedSearchBuildsNoNewState) {
  auto project = nr::test::project({nr::test::stock("S0", 100, 100)}, {nr::test::part("A", 40, 40, 2)});
  auto f = fixture(project);
  nr::RefinedSheetSearchProblem p(*f.problem);
  prepare(p, f.request);
  auto stop = std::make_shared<platform::CancelFlag>(false);
  p.stop = stop;
  auto s = sheet({pl("A#1", "A", 0, 0, 40, 40), pl("A#2", "A", 40, 0, 40, 40)});
  s.width = 100;
  s.height = 100;
  auto other = s;
  // The second part goes from beside the first to below it (y 40 to 80). This is a valid but
  // different pattern, so the refusal further down can come only from the stop flag.
  other.placements[1].y = 40;
  other.placements[1].x = 0;
  ASSERT_TRUE(nr::sheet_search_state_from_sheets(p, {s}, {1.0}).has_value());
  // The adoption count is taken before the stop, to show that the refused call did not get as far
  // as adopting a layout in the shared problem.
  const auto adopted = f.problem->progress_counters().adopted_layouts;
  stop->store(true);
  EXPECT_FALSE(nr::sheet_search_state_from_sheets(p, {other}, {1.0}).has_value());
  EXPECT_EQ(p.sheet_state_cache.size(), 1u);
  EXPECT_EQ(f.problem->progress_counters().adopted_layouts, adopted);
  EXPECT_TRUE(nr::sheet_search_state_from_sheets(p, {s}, {1.0}).has_value());
  // With the flag cleared the same sheets build normally, so the refusal was not remembered as a
  // failure. The candidate count ends at 2, one for each state built and none for the refused
  // call.
  stop->store(false);
  EXPECT_TRUE(nr::sheet_search_state_from_sheets(p, {other}, {1.0}).has_value());
  EXPECT_EQ(p.sheet_state_cache.size(), 2u);
  EXPECT_EQ(p.counter(SheetCounter::native_geometry_candidates), 2u);
}

// Scoring a layout for a caller whose time is up gives none and leaves the problem as it was.
TEST(SheetStates, AdoptionStopsWhileScoring) {
  auto project = nr::test::project({nr::test::stock("S0", 100, 100)}, {nr::test::part("A", 40, 40, 6)});
  auto f = fixture(project);
  auto r = nesting_core::decode_rectangle_layout(project, 0);
  ASSERT_TRUE(r.has_value());
  // The stop is asked once per sheet, so the test needs at least two. A 100 × 100 sheet holds four
  // 40 × 40 parts, and six parts therefore spill over to a second one.
  ASSERT_GT(r->sheets.size(), 1u);
  r->sheets[0].placements[0].label = "moved";  // a layout the fixture's baselines did not put in the cache
  const auto feasible = f.problem->progress_counters().feasible_evaluations;
  int asked = 0;
  // The test answers false the first time and true from the second on, which puts the stop between
  // two sheets.
  const nr::RefinedLayoutProblem::StopTest late = [&asked] { return ++asked > 1; };
  EXPECT_FALSE(f.problem->adopt_rect_layout_result(*r, nullptr, &late).has_value());
  EXPECT_EQ(asked, 2);  // the first sheet was scored, the second not
  EXPECT_EQ(f.problem->progress_counters().feasible_evaluations, feasible);
  const nr::RefinedLayoutProblem::StopTest never = [] { return false; };
  auto s = f.problem->adopt_rect_layout_result(*r, nullptr, &never);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(f.problem->progress_counters().feasible_evaluations, feasible + 1);
  // Adopting after the interrupted attempt has to give the same waste as scoring the layout
  // directly, so nothing partial was left behind.
  EXPECT_EQ(f.problem->evaluate_rect_layout_state(*s).waste, f.problem->score_rect_layout(*r));
}

TEST(SheetStates, NativePlacementsKeepIdentityAndCorrectRotation) {
  auto project = nr::test::project({nr::test::stock("S0", 100, 100)}, {nr::test::part("A", 30, 20, 2, true)});
  project.stock[0].margins = {5, 0, 7, 0};  // left, right, top, bottom
  auto f = fixture(project);
  nr::RefinedSheetSearchProblem p(*f.problem);
  prepare(p, f.request);
  // The item is stored turned relative to its part, so the native flag and the stored flag cancel
  // each other. Native 1 with stored 1 gives an unrotated 30 × 20 placement, and native 0 with
  // stored 1 a rotated one that is 20 wide.
  const std::vector<std::uint8_t> stored{1};
  p.stored_rotated = stored;
  nr::PlacementPool pool(1);
  pool[0] = {pl("A#1", "A", 0, 0, 30, 20), pl("A#2", "A", 0, 0, 30, 20)};
  const std::vector<std::uint64_t> order{0};
  auto q = nr::placement_from_native(p, {0, 0, 3, 4, 1, 0}, order, pool);
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(q->part_instance_id, "A#2");  // last first
  EXPECT_FALSE(q->rotated);
  EXPECT_EQ(q->width, 30u);
  EXPECT_EQ(q->height, 20u);
  // Native coordinates start inside the margins, so the left and top margins are added: x = 3 + 5
  // = 8 and y = 4 + 7 = 11.
  EXPECT_EQ(q->x, 3u + project.stock[0].margins.left);
  EXPECT_EQ(q->y, 4u + project.stock[0].margins.top);
  auto r = nr::placement_from_native(p, {0, 0, 0, 0, 0, 0}, order, pool);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->rotated);
  EXPECT_EQ(r->width, 20u);
  EXPECT_FALSE(nr::placement_from_native(p, {0, 0, 0, 0, 0, 0}, order, pool).has_value());  // pool empty
  // One instance is put back so that the next two refusals come from the bad index and the
  // negative x and not from an empty pool.
  pool[0] = {pl("A#1", "A", 0, 0, 30, 20)};
  EXPECT_FALSE(nr::placement_from_native(p, {0, 1, 0, 0, 0, 0}, order, pool).has_value());   // index out of range
  EXPECT_FALSE(nr::placement_from_native(p, {0, 0, -1, 0, 0, 0}, order, pool).has_value());  // negative x
}

// ---- the native fill ----

TEST(NativeSheetFill, SmallResidualRuleAndSourceConstruction) {
  // Nine parts on one sheet, nine more on a second.
  auto project = nr::test::project({nr::test::stock("S0", 300, 300)}, {nr::test::part("A", 100, 100, 18)});
  auto f = fixture(project);
  ASSERT_FALSE(f.baselines.empty());
  nr::RefinedSheetSearchProblem p(*f.problem);
  prepare(p, f.request);
  // The state is put together by hand. Its layout, evaluation and sheets all have to come from the
  // same validated result, and its prices start at the problem's item profits.
  nr::RefinedSheetSearchState start;
  auto best = f.problem->rect_problem_best_validated_result();
  ASSERT_TRUE(best.has_value());
  ASSERT_EQ(best->sheets.size(), 2u);
  start.layout = *f.problem->rebuild_rect_result_for_problem(*best);
  start.evaluation = f.problem->evaluate_rect_layout_state(start.layout).objective;
  start.sheets = std::make_shared<const nesting_core::SolveResultWire>(*best);
  start.prices = std::make_shared<const nr::PriceList>(p.item_profits);

  // Removing one sheet of nine placements is refused before any native work.
  nr::SheetFillRequest one;
  one.removed = {0};
  one.strategy = nr::SourceKind::TreeSearch;
  EXPECT_FALSE(nr::native_sheet_fill(p, start, one).has_value());
  EXPECT_EQ(p.counter(SheetCounter::native_knapsack_calls), 0u);
  // The refusal comes from the size rule and not from the budget, so it does not count as a budget
  // rejection either.
  EXPECT_EQ(p.counter(SheetCounter::native_budget_rejections), 0u);
  // An empty removal is no fill at all.
  nr::SheetFillRequest nothing;
  EXPECT_FALSE(nr::native_sheet_fill(p, start, nothing).has_value());
  EXPECT_EQ(p.work_used, 0u);

  // All sheets out, source allowed: paid from pool 1, no refill count, no residual cap.
  nr::SheetFillRequest all;
  all.removed = {1, 0};
  all.strategy = nr::SourceKind::TreeSearch;
  all.source_allowed = true;
  std::vector<nr::RefinedSheetSearchState> out;
  auto s = nr::native_sheet_fill(p, start, all, &out);
  ASSERT_TRUE(s.has_value()) << p.last_native_error.value_or("");
  EXPECT_EQ(p.pools[1], 3u);
  EXPECT_EQ(p.refill_limit.count.load(), 0u);
  EXPECT_EQ(p.counter(SheetCounter::native_source_constructions), 1u);
  EXPECT_EQ(p.counter(SheetCounter::native_knapsack_calls), 1u);
  EXPECT_FALSE(out.empty());
  EXPECT_TRUE(nesting_core::validate_rectangle_layout(project, *s->sheets).valid);
  // Nine 100 × 100 parts fill a 300 × 300 sheet, so 18 parts cannot take fewer than two sheets.
  EXPECT_EQ(s->sheets->sheets.size(), 2u);
  // The same subproblem again is answered from the outcome memory without budget.
  const auto used = p.work_used;
  // Sheets, removal and prices are unchanged, so the call finds the stored outcome. The work used
  // and the number of native calls must stay where the first run left them.
  auto again = nr::native_sheet_fill(p, start, all);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(p.work_used, used);
  EXPECT_EQ(p.counter(SheetCounter::native_knapsack_calls), 1u);
  EXPECT_GE(p.counter(SheetCounter::native_pattern_cache_hits), 1u);
}

TEST(NativeSheetFill, NewSheetsDoNotCopyARemnantIdentity) {
  auto project = nr::test::project({nr::test::stock("S0", 300, 300)}, {nr::test::part("A", 100, 100, 4)});
  auto f = fixture(project);
  auto best = f.problem->rect_problem_best_validated_result();
  ASSERT_TRUE(best.has_value());
  nr::RefinedSheetSearchProblem p(*f.problem);
  prepare(p, f.request);
  nr::RefinedSheetSearchState start;
  start.layout = *f.problem->rebuild_rect_result_for_problem(*best);
  start.evaluation = f.problem->evaluate_rect_layout_state(start.layout).objective;
  auto marked = *best;
  // Just the state's sheets are marked, so an id found in the filled result could only have been
  // copied from the template.
  marked.sheets[0].source_remnant_id = "R-1";  // the template sheet stands for a remnant
  start.sheets = std::make_shared<const nesting_core::SolveResultWire>(marked);
  start.prices = std::make_shared<const nr::PriceList>(p.item_profits);
  nr::SheetFillRequest all;
  all.removed = {0};
  all.strategy = nr::SourceKind::TreeSearch;
  all.source_allowed = true;
  auto s = nr::native_sheet_fill(p, start, all);
  ASSERT_TRUE(s.has_value()) << p.last_native_error.value_or("");
  // A remnant is a single physical piece, and a copied id would claim it for sheets that were
  // newly built.
  for (const auto& sh : s->sheets->sheets) EXPECT_FALSE(sh.source_remnant_id.has_value());
}

TEST(NativeSheetFill, OnlyUsableOutcomesAreRemembered) {
  // Feedback prices are checked before an outcome is stored: one that holds an unusable price
  // would only ever be refused, so it never becomes a memory hit.
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    std::optional<std::vector<double>> feedback;
    std::int32_t status;
    bool stopped;
    std::size_t present;
    bool remembered;
  };
  // The rows vary three conditions. Status 0 and 1 can be remembered and 2 cannot, a stopped run
  // is never kept, and the prices of the present types must be finite and above zero. The pair
  // ending in 0.0 is refused with two types present, but {1.0, 0.0} passes with one. An outcome
  // without feedback has no prices to check and is kept.
  const Row rows[] = {
      {std::nullopt, 0, false, 2, true},         {std::vector<double>{1.5, 2.0}, 1, false, 2, true},
      {std::vector<double>{1.5, 0.0}, 0, false, 2, false}, {std::vector<double>{-1.0}, 0, false, 1, false},
      {std::vector<double>{inf}, 0, false, 1, false},      {std::vector<double>{nan}, 0, false, 1, false},
      {std::vector<double>{1.0, 0.0}, 0, false, 1, true},  // the value past the present types is not read
      {std::nullopt, 2, false, 1, false},        {std::nullopt, 0, true, 1, false},
  };
  for (const auto& r : rows) {
    nr::FillOutcome o;
    o.status = r.status;
    if (r.feedback) o.feedback = nr::SvcFeedback{*r.feedback, {}, true};
    EXPECT_EQ(nr::fill_outcome_memorable(o, r.present, r.stopped), r.remembered);
  }
}

// ---- the entry ----

TEST(SheetSearchEntry, PrepareSetsTheProfileTables) {
  // One sheet of baseline: L = 4, 8, 12.
  auto project = nr::test::project({nr::test::stock("S0", 1000, 800)}, {nr::test::part("A", 100, 100, 6)});
  struct Row {
    std::uint64_t breadth, blocks, step_cache, attempts, queue, rounds, period, L, prefix, step_search;
  };
  const Row rows[] = {{4, 1024, 3, 2, 64, 4, 1, 4, 1, 2}, {16, 4096, 10, 4, 256, 16, 3, 8, 1, 2},
                      {64, 10000, 30, 4, 1024, 32, 6, 12, 2, 4}};
  for (std::uint8_t pi = 0; pi < 3; ++pi) {
    // Each profile gets its own fixture, so nothing one preparation leaves in the layout problem
    // reaches the next.
    auto f = fixture(project);
    auto prep = nr::prepare_rect_sheet_search(*f.problem, f.request.items, f.request.turned, f.request.bin_width,
                                              f.request.bin_height, pi, 7, {});
    ASSERT_TRUE(prep.has_value()) << prep.error();
    ASSERT_FALSE(prep->fallback.has_value()) << *prep->fallback;
    ASSERT_EQ(prep->seeds.size(), 1u);
    const auto& p = *prep->problem;
    const Row& r = rows[pi];
    EXPECT_EQ(p.operator_breadth, r.breadth);
    EXPECT_EQ(p.block_limit, r.blocks);
    EXPECT_EQ(p.step_cache_capacity, r.step_cache);
    // The number of steps allowed is the same as the capacity of the step cache, so the two have
    // to be changed together.
    EXPECT_EQ(p.step_limit.limit, r.step_cache);
    EXPECT_EQ(p.step_attempts, r.attempts);
    EXPECT_EQ(p.queue_size, r.queue);
    EXPECT_EQ(p.svc_rounds, r.rounds);
    EXPECT_EQ(p.construction_period, r.period);
    EXPECT_EQ(p.pools[0], r.L);
    EXPECT_EQ(p.pools[2], r.L);
    EXPECT_EQ(p.pools[3], r.L);
    // The last pool grows as 2, 4, 6 over the profiles. The exchange limit below runs 0, 1, 2, so
    // profile 0 gets no exchanges, and the refill limit runs 2, 3, 4.
    EXPECT_EQ(p.pools[4], 2u * pi + 2u);
    EXPECT_EQ(p.obstacle_limit.limit, r.L);
    EXPECT_EQ(p.prefix_limit.limit, r.prefix);
    EXPECT_EQ(p.step_search_limit.limit, r.step_search);
    EXPECT_EQ(p.exchange_limit.limit, pi);
    EXPECT_EQ(p.refill_limit.limit, pi + 2u);
    std::uint64_t sum = 0;
    for (auto v : p.pools) sum += v;
    // The total limit is the sum of the pools, so it never cuts in before the pools themselves are
    // used up.
    EXPECT_EQ(p.work_limit, sum);
    auto report = nr::finish_rect_sheet_search(*prep, std::nullopt);
    EXPECT_FALSE(report.fallback.has_value());
    EXPECT_EQ(report.work_limit, sum);
  }
}

TEST(SheetSearchEntry, EntryErrorsKeepTheBaseline) {
  auto project = nr::test::project({nr::test::stock("S0", 1000, 800)}, {nr::test::part("A", 100, 100, 6)});
  auto f = fixture(project);
  const auto before = f.problem->rect_problem_best_validated_result();
  // An item the native side refuses: the search falls back instead of failing the solve.
  auto items = f.request.items;
  // The change is made on a copy of the items, which keeps the fixture's own request valid for the
  // second preparation.
  items[0].width = 0;
  auto prep = nr::prepare_rect_sheet_search(*f.problem, items, f.request.turned, f.request.bin_width,
                                            f.request.bin_height, 0, 1, {});
  // A preparation that falls back still returns a value. An error here would fail the whole solve,
  // whereas `fallback` gives up just the search and says why.
  ASSERT_TRUE(prep.has_value());
  ASSERT_TRUE(prep->fallback.has_value());
  EXPECT_EQ(*prep->fallback, "invalid knapsack item");
  EXPECT_TRUE(prep->seeds.empty());
  auto report = nr::finish_rect_sheet_search(*prep, std::nullopt);
  EXPECT_EQ(report.fallback, prep->fallback);
  EXPECT_EQ(f.problem->rect_problem_best_validated_result(), before);
  // An engine failure, and a search whose every native call failed, keep the baseline too.
  auto good = nr::prepare_rect_sheet_search(*f.problem, f.request.items, f.request.turned, f.request.bin_width,
                                            f.request.bin_height, 0, 1, {});
  ASSERT_TRUE(good.has_value());
  // The engine's error text is passed on unchanged as the fallback. This call comes before a
  // native failure is recorded on the same problem, so the two reasons stay apart.
  EXPECT_EQ(nr::finish_rect_sheet_search(*good, std::string("EmptySeeds")).fallback, "EmptySeeds");
  nr::record_native_failure(*good->problem, "native boom");
  EXPECT_EQ(nr::finish_rect_sheet_search(*good, std::nullopt).fallback, "native boom");
}

// The layout problem's clock for the rebuild below: it stands just before the deadline until its
// `pass_at`-th read, and at the deadline from then on.
struct RebuildClock {
  static constexpr nr::Instant kDeadline{std::chrono::seconds(100)};
  static inline std::uint64_t reads = 0;
  static inline std::uint64_t pass_at = std::numeric_limits<std::uint64_t>::max();
  // The count goes up before the comparison, so `pass_at` = 1 already puts the first read at the
  // deadline. All other reads are one nanosecond early, the smallest step that still counts as in
  // time. The counter is static because a plain static function has no object to keep it in.
  static nr::Instant now() { return ++reads >= pass_at ? kDeadline : kDeadline - std::chrono::nanoseconds(1); }
};

// A limit that comes while the entry rebuilds its validated baseline (the deadline at any read
// of the clock, or a cancel) is named as the stop's own error, never as a failed rebuild, and the
// baseline stays the answer.
TEST(SheetSearchEntry, ALimitWhileTheBaselineIsRebuiltIsNamedAsTheStop) {
  auto project = nr::test::project({nr::test::stock("S0", 1000, 800)}, {nr::test::part("A", 100, 100, 6)});
  const std::string stopped(nesting_core::kDecoderStoppedMessage);
  auto prepare_with = [&](std::uint64_t pass_at, bool cancel) {
    auto f = fixture(project);
    const auto before = f.problem->rect_problem_best_validated_result();
    // The clock, deadline and cancel flag are set after the fixture has built its baseline, and
    // the counter is reset just before the entry runs, so the reads counted are those of the
    // preparation alone.
    f.problem->clock = &RebuildClock::now;
    f.problem->deadline = RebuildClock::kDeadline;
    if (cancel) f.problem->cancel = std::make_shared<const platform::CancelFlag>(true);
    RebuildClock::reads = 0;
    RebuildClock::pass_at = pass_at;
    auto prep = nr::prepare_rect_sheet_search(*f.problem, f.request.items, f.request.turned, f.request.bin_width,
                                              f.request.bin_height, 0, 1, {});
    EXPECT_EQ(f.problem->rect_problem_best_validated_result(), before);
    return prep;
  };
  // Without a limit the entry reads the clock `reads` times and seeds the search.
  auto free = prepare_with(std::numeric_limits<std::uint64_t>::max(), false);
  ASSERT_TRUE(free.has_value());
  ASSERT_FALSE(free->fallback.has_value()) << *free->fallback;
  // The count is copied at once, because every later `prepare_with` resets the shared counter.
  const std::uint64_t reads = RebuildClock::reads;
  ASSERT_GE(reads, 1u);
  // The deadline is put at each read the free run made, one after the other, so every point where
  // the rebuild can be interrupted is tried.
  for (std::uint64_t k = 1; k <= reads; ++k) {
    SCOPED_TRACE("deadline at read " + std::to_string(k));
    auto prep = prepare_with(k, false);
    ASSERT_TRUE(prep.has_value());
    // A read after the rebuild's last look leaves the search its seed.
    if (k == 1) ASSERT_TRUE(prep->fallback.has_value());
    // For later reads either outcome is accepted, a seeded search or a fallback, but a fallback
    // must carry the stop message and leave no seeds.
    if (prep->fallback) {
      EXPECT_EQ(*prep->fallback, stopped);
      EXPECT_TRUE(prep->seeds.empty());
    }
  }
  // The clock never reaches the deadline in this run, so the stop can come only from the cancel
  // flag.
  auto cancelled = prepare_with(std::numeric_limits<std::uint64_t>::max(), true);
  ASSERT_TRUE(cancelled.has_value());
  ASSERT_TRUE(cancelled->fallback.has_value());
  EXPECT_EQ(*cancelled->fallback, stopped);
  // The counter outlives the test, so `pass_at` is put back to the value that never triggers.
  RebuildClock::pass_at = std::numeric_limits<std::uint64_t>::max();
}
