// Candidate selection (quotas, seen states, duplicates), the tabu set, the elite archive and
// the choice of an elite partner.
#include <gtest/gtest.h>

#include <limits>
#include <algorithm>
#include <map>
#include <optional>

#include "toy_problem.hpp"

namespace {

using refined_engine::EliteArchive;
using refined_engine::EngineEntry;
using State = toy::PermutationProblem::State;
using Entry = EngineEntry<toy::PermutationProblem>;

// Each row's five quotas add up to its k, so the rankings together fill the places exactly: 9
// gives 3+2+2+1+1. First places are not handed out from left to right. With k = 2 the second place
// goes to the fourth ranking, ahead of the second and third, and the fifth ranking gets one only
// from the k = 5 row on.
TEST(Selection, QuotasOfTheFiveRankings) {
  struct Row {
    std::uint64_t k;
    std::array<std::uint64_t, 5> q;
  };
  // Past one place per ranking the first one takes the largest share. At 9 each has 1 and the 4
  // left over are split 2, 1, 1; at 12 each has 2 and the first takes the other 2; at 19 each has
  // 3 and the first takes the other 4.
  const Row rows[] = {{1, {1, 0, 0, 0, 0}}, {2, {1, 0, 0, 1, 0}}, {3, {1, 1, 0, 1, 0}},
                      {4, {1, 1, 1, 1, 0}}, {5, {1, 1, 1, 1, 1}}, {9, {3, 2, 2, 1, 1}},
                      {12, {4, 2, 2, 2, 2}}, {19, {7, 3, 3, 3, 3}}};
  for (const Row& r : rows) {
    // Puts k into the failure message, as a mismatch does not stop the loop.
    SCOPED_TRACE(r.k);
    EXPECT_EQ(refined_engine::engine_selection_quotas(r.k), r.q);
  }
}

// With a single place the tabu set only orders the choice and does not empty it: an unseen state
// goes ahead of a better seen one, but a seen one is still returned when nothing else is left.
TEST(Selection, KOfOneTakesTheFirstUnseenThenTheFirstSeen) {
  toy::PermutationProblem p;
  auto stats = refined_engine::EngineStats{};
  auto make = [&] {
    std::vector<refined_engine::EngineCandidate<toy::PermutationProblem>> l;
    // The order 3, 1, 2 is unsorted on purpose of the check: a correct pick has to come from the
    // ranking and not from the position in the list.
    for (std::size_t k : {3, 1, 2}) l.push_back(toy::candidate(p, toy::with_inversions(8, k)));
    return l;
  };
  refined_engine::TabuSet tabu;
  // The best candidate is the one marked as seen. Fewer inversions rank better, so the choice must
  // pass over 1 and take 2, although 3 stands first.
  tabu.insert(p.state_fingerprint(toy::with_inversions(8, 1)));
  auto chosen = refined_engine::engine_select_candidates(p, make(), 1, 2, nullptr, tabu, nullptr, stats);
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0].state, toy::with_inversions(8, 2));
  // Read before the second call, which meets three seen states with the same stats object.
  EXPECT_EQ(stats.tabu_hits, 1u);
  // Now the whole list is tabu, and the best of the seen states, 1, is expected in place of an
  // empty result.
  for (std::size_t k : {2, 3}) tabu.insert(p.state_fingerprint(toy::with_inversions(8, k)));
  chosen = refined_engine::engine_select_candidates(p, make(), 1, 2, nullptr, tabu, nullptr, stats);
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0].state, toy::with_inversions(8, 1));
}

// Five places are offered to three candidates of which two are the same state, so the list and not
// k sets the size of the result: 3 minus 1 duplicate leaves 2.
TEST(Selection, RepeatedStateCountsAsDuplicateAndBasinsAreEntered) {
  toy::PermutationProblem p;
  refined_engine::EngineStats stats{};
  std::vector<refined_engine::EngineCandidate<toy::PermutationProblem>> l;
  l.push_back(toy::candidate(p, toy::with_inversions(8, 2)));
  l.push_back(toy::candidate(p, toy::with_inversions(8, 2)));
  l.push_back(toy::candidate(p, toy::with_inversions(8, 4)));
  refined_engine::TabuSet tabu;
  // The memory has room for 16 identities, so nothing entered by the first call is pushed out
  // before the second one looks for it.
  auto basins = refined_engine::engine_new_identity_fifo(16);
  auto chosen = refined_engine::engine_select_candidates(p, std::move(l), 5, 2, &basins, tabu, nullptr, stats);
  EXPECT_EQ(chosen.size(), 2u);
  EXPECT_EQ(stats.duplicate_states, 1u);
  EXPECT_EQ(stats.duplicate_states_total, 1u);
  // Basins are counted per chosen candidate after duplicates are dropped, hence 2 and not 3. The
  // call also writes both identities into the memory, which the second call depends on.
  EXPECT_EQ(stats.basins_entered, 2u);
  // The same candidates again fall into known basins.
  std::vector<refined_engine::EngineCandidate<toy::PermutationProblem>> again;
  again.push_back(toy::candidate(p, toy::with_inversions(8, 2)));
  (void)refined_engine::engine_select_candidates(p, std::move(again), 5, 2, &basins, tabu, nullptr, stats);
  // The counters run on across calls with one stats object. A known basin adds to the revisits and
  // leaves the entered count at 2.
  EXPECT_EQ(stats.basin_revisits, 1u);
  EXPECT_EQ(stats.basins_entered, 2u);
}

// The limit is a share of k in millionths, rounded up and at least 1: 250000 of 4 places is 1,
// 500000 of 7 is 3.5 and becomes 4, and a share of 0 still grants 1. No value means no limit,
// which is the answer for the full share, a disabled limit and k = 0.
TEST(Selection, MoveLimitOfTheCommit) {
  using refined_engine::CommitMoveLimit;
  struct Row {
    CommitMoveLimit limit;
    std::uint64_t k;
    std::optional<std::uint64_t> want;
  };
  // The last two shares close to the top differ in kind: 999999 of 3 places rounds up to 3, still
  // a limit although it equals k, while 1000000 gives no limit at all.
  const Row rows[] = {{{true, 250000}, 4, 1}, {{true, 0}, 4, 1},         {{true, 500000}, 7, 4},
                      {{true, 999999}, 3, 3}, {{true, 1000000}, 4, std::nullopt}, {{false, 250000}, 4, std::nullopt},
                      {{true, 250000}, 0, std::nullopt}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.k);
    EXPECT_EQ(refined_engine::engine_commit_move_limit(r.limit, r.k), r.want);
  }
}

// Candidates that carry a move record take at most the move share of the places; the others
// are not limited. With room for all, the ones past the limit only move behind the others.
TEST(Selection, MoveLimitHoldsBackCandidatesWithAMoveRecord) {
  toy::PermutationProblem p;
  refined_engine::TabuSet tabu;
  // The guided candidates come first in the list and, in the calls below, have the fewest
  // inversions. Without a limit they would therefore win their places on merit.
  auto make = [&](std::initializer_list<std::size_t> guided, std::initializer_list<std::size_t> plain) {
    std::vector<refined_engine::EngineCandidate<toy::PermutationProblem>> l;
    for (std::size_t k : guided) {
      l.push_back(toy::candidate(p, toy::with_inversions(8, k)));
      // An empty record is enough, since the limit asks only whether a candidate has one.
      l.back().guidance = refined_engine::GuidanceRecord{};
    }
    for (std::size_t k : plain) l.push_back(toy::candidate(p, toy::with_inversions(8, k)));
    return l;
  };
  auto guided_count = [](const auto& chosen) {
    // The result of count_if is signed, so it is compared with 1 and 3 and not with 1u and 3u.
    return std::count_if(chosen.begin(), chosen.end(), [](const auto& c) { return c.guidance.has_value(); });
  };
  // A quarter of the 4 places used in the next two blocks is exactly 1 place for a candidate with
  // a record.
  const refined_engine::CommitMoveLimit quarter{true, 250000};
  {
    refined_engine::EngineStats stats{};
    // One of 1, 2, 3 gets the guided place and the three plain ones fill the rest, although 4, 5
    // and 6 inversions are worse than those of the guided candidates left out.
    auto chosen = refined_engine::engine_select_candidates(p, make({1, 2, 3}, {4, 5, 6}), 4, 2, nullptr, tabu,
                                                           nullptr, stats, quarter);
    ASSERT_EQ(chosen.size(), 4u);
    EXPECT_EQ(guided_count(chosen), 1);
    // The counter follows the chosen candidates that have a record, not the offered ones.
    EXPECT_EQ(stats.committed_new_candidates, 1u);
    // Without the limit the three best, all with a move record, are among the four.
    refined_engine::EngineStats free_stats{};
    // The limit is the last parameter and is left to its default here. Separate stats keep the two
    // counts apart.
    auto free = refined_engine::engine_select_candidates(p, make({1, 2, 3}, {4, 5, 6}), 4, 2, nullptr, tabu,
                                                         nullptr, free_stats);
    EXPECT_EQ(guided_count(free), 3);
    EXPECT_EQ(free_stats.committed_new_candidates, 3u);
  }
  {
    refined_engine::EngineStats stats{};
    // Three candidates for four places. The limit is still 1, so 1 goes first, 2 is held back, the
    // plain 3 moves up, and 2 then takes a place that would stay empty. That gives the order 1, 3,
    // 2.
    auto chosen = refined_engine::engine_select_candidates(p, make({1, 2}, {3}), 4, 2, nullptr, tabu, nullptr,
                                                           stats, quarter);
    ASSERT_EQ(chosen.size(), 3u);
    EXPECT_EQ(chosen[0].state, toy::with_inversions(8, 1));
    EXPECT_EQ(chosen[1].state, toy::with_inversions(8, 3));
    EXPECT_EQ(chosen[2].state, toy::with_inversions(8, 2));
    // A held back candidate that gets a place in the end is counted too, so this is 2 although the
    // limit was 1.
    EXPECT_EQ(stats.committed_new_candidates, 2u);
  }
  {
    // No move record anywhere: nothing is counted, and no commit time either.
    refined_engine::EngineStats stats{};
    auto chosen = refined_engine::engine_select_candidates(p, make({}, {1, 2, 3}), 2, 2, nullptr, tabu, nullptr,
                                                           stats, quarter);
    EXPECT_EQ(chosen.size(), 2u);
    EXPECT_EQ(stats.committed_new_candidates, 0u);
    EXPECT_EQ(stats.commit_busy_nanos, 0u);
  }
}

// Both edge cases must return before anything is counted: no places with one candidate, and three
// places with no candidate. Comparing the whole stats object with a fresh one also covers counters
// that this test does not name.
TEST(Selection, EmptyListOrNoPlacesGiveNothing) {
  toy::PermutationProblem p;
  refined_engine::EngineStats stats{};
  refined_engine::TabuSet tabu;
  std::vector<refined_engine::EngineCandidate<toy::PermutationProblem>> l;
  l.push_back(toy::candidate(p, toy::with_inversions(8, 2)));
  EXPECT_TRUE(refined_engine::engine_select_candidates(p, l, 0, 2, nullptr, tabu, nullptr, stats).empty());
  EXPECT_TRUE(refined_engine::engine_select_candidates(p, {}, 3, 2, nullptr, tabu, nullptr, stats).empty());
  EXPECT_EQ(stats, refined_engine::EngineStats{});
}

// Every identity set and the dominance groups of a selection hash under keys drawn afresh for
// each call (and the tabu set and basin memory under keys of their own): the choice and every
// count must come out the same whatever the keys are.
TEST(Selection, ChoiceDoesNotDependOnTheTablesKeys) {
  toy::PermutationProblem p;
  auto make = [&] {
    std::vector<refined_engine::EngineCandidate<toy::PermutationProblem>> l;
    // 7 and 25 share no factor, so i = 0 to 24 gives 25 different seeds, and i = 25 to 39 repeats
    // the first 15 of them. Those repeats are the 15 duplicates expected below, and they lie far
    // from their originals in the list.
    for (std::uint64_t i = 0; i < 40; ++i) l.push_back(toy::candidate(p, toy::scrambled(10, (i * 7) % 25)));
    return l;
  };
  struct Outcome {
    std::vector<State> chosen;
    refined_engine::EngineStats stats{};
  };
  // The tabu set, the basin memory and the stats are built anew in each call. Kept between calls
  // they would carry over keys and seen states, and the rounds would no longer start from equal
  // contents.
  auto select = [&] {
    refined_engine::TabuSet tabu;
    // These seeds and the two below are under 25, so the states are in the candidate list and the
    // lookups in both tables find something.
    for (std::uint64_t seed : {3, 11, 19}) tabu.insert(p.state_fingerprint(toy::scrambled(10, seed)));
    auto basins = refined_engine::engine_new_identity_fifo(16);
    for (std::uint64_t seed : {4, 12}) {
      // Depth 2 is also what the selection is given. The geometry identity depends on the depth,
      // so another value here could leave the basin memory without a match.
      const auto e = refined_engine::engine_candidate_identity(p, toy::scrambled(10, seed), 2, 0);
      refined_engine::basin_memory_insert(basins, e.geometry_id);
    }
    Outcome o;
    for (auto& c : refined_engine::engine_select_candidates(p, make(), 7, 2, &basins, tabu, nullptr, o.stats))
      o.chosen.push_back(c.state);
    return o;
  };
  const Outcome first = select();
  ASSERT_EQ(first.chosen.size(), 7u);
  EXPECT_EQ(first.stats.duplicate_states, 15u);
  // One equal result could be luck, so the comparison is repeated with 20 new sets of tables. The
  // order of the chosen states has to match as well as their set.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const Outcome again = select();
    EXPECT_EQ(again.chosen, first.chosen);
    EXPECT_EQ(again.stats, first.stats);
  }
}

// Five identities compete for three places: 10 and the population's 20 to 23. The later ones stay,
// so 10 and 20 give way to 21, 22 and 23.
TEST(TabuSet, SeedingKeepsTheNewestWithinCapacity) {
  refined_engine::TabuSet tabu;
  std::vector<Entry> pop(4);
  for (std::uint64_t i = 0; i < 4; ++i) pop[i].state_id = 20 + i;
  refined_engine::engine_seed_tabu_set(tabu, 3, 10, pop);
  EXPECT_EQ(tabu.set.size(), 3u);
  for (std::uint64_t id : {21ULL, 22ULL, 23ULL}) EXPECT_TRUE(tabu.contains(id));
  EXPECT_FALSE(tabu.contains(10));
  EXPECT_FALSE(tabu.contains(20));
}

// The capacity is held between 64 and 131072. Tiny and all-zero runs get the lower limit, and 1000
// x 1000 x 5000 is cut to the upper one. The third row lies between them, where 24000 equals four
// times 2 x 3 x 1000.
TEST(TabuSet, CapacityFromTheRunShape) {
  struct Row {
    std::uint64_t pop, steps, iterations, want;
  };
  const Row rows[] = {{1, 1, 1, 64}, {2, 1, 1, 64}, {2, 3, 1000, 24000}, {0, 0, 0, 64},
                      {1000, 1000, 5000, 131072}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.want);
    EXPECT_EQ(refined_engine::engine_tabu_capacity(r.pop, r.steps, r.iterations), r.want);
  }
}

// Builds an archive entry at key depth 4 from a state with the given number of inversions. The
// origin matters only to tests where equal states compete, since the smaller one wins there.
Entry entry(const toy::PermutationProblem& p, std::size_t inversions, std::uint64_t origin = 0) {
  return refined_engine::engine_candidate_identity(p, toy::with_inversions(8, inversions), 4, origin);
}

TEST(EliteArchive, CapacityOneKeepsTheBestEverOffered) {
  toy::PermutationProblem p;
  auto a = EliteArchive<toy::PermutationProblem>::with_capacity(1);
  // The order tests both directions: 2 must replace the kept 4, and the later 6 must not replace
  // 2.
  for (std::size_t k : {4, 2, 6}) refined_engine::elite_insert_one(a, p, entry(p, k));
  ASSERT_EQ(a.entries.size(), 1u);
  EXPECT_EQ(a.entries[0].evaluation.inversions, 2u);
}

// With no room the offers must leave no trace: no entry is kept, and the descriptor bounds do not
// learn a key dimension either.
TEST(EliteArchive, CapacityZeroAndTheUpperBound) {
  toy::PermutationProblem p;
  auto a = EliteArchive<toy::PermutationProblem>::with_capacity(0);
  refined_engine::elite_insert_many(a, p, {entry(p, 1), entry(p, 2)});
  EXPECT_TRUE(a.entries.empty());
  EXPECT_FALSE(a.bounds.key_dimension.has_value());
}

// The cap is a static policy, read from the problem type. with_capacity gets no problem object, so
// a separate type is the way to switch it on.
struct CappedElite : toy::PermutationProblem {
  static constexpr refined_engine::EnginePolicies policies{.elite_capacity_capped = true};
};

// A capacity past 1024 is kept (storage is reserved for at most 1024 entries and grows on demand);
// only an instance that caps its archive holds at most 1024.
TEST(EliteArchive, CapacityPastTheReservationIsKept) {
  toy::PermutationProblem p;
  auto a = EliteArchive<toy::PermutationProblem>::with_capacity(5000);
  EXPECT_EQ(a.capacity, 5000u);
  EXPECT_EQ(a.entries.capacity(), 1024u);
  std::vector<Entry> offers;
  // 1100 offers are 76 more than the reservation. The expected sizes need the scrambled states to
  // differ, since equal states share one entry.
  for (std::uint64_t seed = 1; seed <= 1100; ++seed)
    offers.push_back(refined_engine::engine_candidate_identity(p, toy::scrambled(12, seed), 4, 0));
  refined_engine::elite_insert_many(a, p, offers);
  EXPECT_EQ(a.entries.size(), 1100u);
  CappedElite q;
  auto b = EliteArchive<CappedElite>::with_capacity(5000);
  EXPECT_EQ(b.capacity, 1024u);
  // Entries are typed by their problem, so the offers have to be made again for the capped type.
  // With the same seeds, 1024 are kept and 76 are turned away.
  std::vector<refined_engine::EngineEntry<CappedElite>> capped;
  for (std::uint64_t seed = 1; seed <= 1100; ++seed)
    capped.push_back(refined_engine::engine_candidate_identity(q, toy::scrambled(12, seed), 4, 0));
  refined_engine::elite_insert_many(b, q, capped);
  EXPECT_EQ(b.entries.size(), 1024u);
}

// Capacity 4, A, B, C (the best) share one key; D, E, F, G have four others: A, D, E, F stay.
TEST(EliteArchive, RepresentativesBeatBetterLookalikes) {
  toy::PermutationProblem p;
  std::map<State, std::vector<std::int64_t>> desc;
  const std::int64_t values[] = {0, 0, 0, 1, 2, 3, 4};  // A..G
  // The problem holds a pointer to this map, so the map must outlive its use and be filled before
  // entries are offered. The keys are 0 for 1 to 3 inversions, then 1, 2, 3, 4 for 4 to 7.
  for (std::size_t k = 1; k <= 7; ++k) desc[toy::with_inversions(8, k)] = {values[k - 1]};
  p.descriptors = &desc;
  auto a = EliteArchive<toy::PermutationProblem>::with_capacity(4);
  std::vector<Entry> es;
  for (std::size_t k = 1; k <= 7; ++k) es.push_back(entry(p, k));
  refined_engine::elite_insert_many(a, p, es);
  std::vector<std::uint64_t> kept;
  for (const auto& e : a.entries) kept.push_back(e.evaluation.inversions);
  // There are five keys for four places. The best entry of each key goes first, so 2 and 3 lose to
  // 4, 5 and 6 despite fewer inversions, and 7 is the worst of the five representatives. The
  // archive lists its entries best first.
  EXPECT_EQ(kept, (std::vector<std::uint64_t>{1, 4, 5, 6}));
  EXPECT_EQ(a.distinct_keys, 4u);
  // The diversity order lists one entry per key first: here every kept entry has its own key.
  auto order = refined_engine::elite_diversity_order(a, p);
  ASSERT_EQ(order.size(), 4u);
  EXPECT_EQ(order[0]->evaluation.inversions, 1u);
}

TEST(EliteArchive, SameStateKeepsTheEarlierEntry) {
  toy::PermutationProblem p;
  auto a = EliteArchive<toy::PermutationProblem>::with_capacity(4);
  refined_engine::elite_insert_one(a, p, entry(p, 3, 5));
  // The states are equal, so their evaluations tie and the smaller origin decides: 2 replaces 5,
  // and the later offer with origin 9 changes nothing.
  refined_engine::elite_insert_one(a, p, entry(p, 3, 2));
  ASSERT_EQ(a.entries.size(), 1u);
  EXPECT_EQ(a.entries[0].origin, 2u);
  refined_engine::elite_insert_one(a, p, entry(p, 3, 9));
  EXPECT_EQ(a.entries[0].origin, 2u);
}

TEST(EliteArchive, WithoutBoundsOneEntryPerGeometryFirst) {
  toy::PermutationProblem p;
  std::map<State, std::vector<std::int64_t>> none;  // no descriptors: bounds stay unset
  p.descriptors = &none;
  auto a = EliteArchive<toy::PermutationProblem>::with_capacity(2);
  // Key depth 1 folds the first four positions: [1,0,2,3,...] and [1,0,2,3,...,swapped tail]
  // share a geometry identity.
  auto e1 = refined_engine::engine_candidate_identity(p, State{1, 0, 2, 3, 4, 5, 6, 7}, 1, 0);
  auto e2 = refined_engine::engine_candidate_identity(p, State{1, 0, 2, 3, 4, 5, 7, 6}, 1, 0);
  auto e3 = refined_engine::engine_candidate_identity(p, State{3, 2, 1, 0, 4, 5, 6, 7}, 1, 0);
  ASSERT_EQ(e1.geometry_id, e2.geometry_id);
  // The entries have 2, 1 and 6 inversions. With no descriptor keys the geometry identity
  // separates lookalikes: e1 stands for its geometry, and e3 takes the second place although e2 is
  // better. Offering e2 first shows that arrival does not decide.
  refined_engine::elite_insert_many(a, p, {e2, e1, e3});
  ASSERT_EQ(a.entries.size(), 2u);
  EXPECT_EQ(a.entries[0].state_id, e1.state_id);
  EXPECT_EQ(a.entries[1].state_id, e3.state_id);
  // Only descriptor keys are counted here, so two different geometries still leave the count at 0.
  EXPECT_EQ(a.distinct_keys, 0u);
}

TEST(ElitePartner, ChoiceByDrawWhenEverythingElseIsEqual) {
  toy::PermutationProblem p;
  std::map<State, std::vector<std::int64_t>> none;
  p.descriptors = &none;  // no keys: every distance counts as 0
  auto a = EliteArchive<toy::PermutationProblem>::with_capacity(8);
  refined_engine::elite_insert_many(a, p, {entry(p, 1), entry(p, 2), entry(p, 3)});
  const Entry current = entry(p, 6);
  refined_engine::OperatorBudget budget = refined_engine::operator_budget_new(8);
  for (std::uint64_t draw = 0; draw < 6; ++draw) {
    SCOPED_TRACE(draw);
    const Entry* got = refined_engine::engine_pick_elite_partner(a, p, current, draw, budget);
    ASSERT_NE(got, nullptr);
    // The draw is reduced modulo the three equal partners, so draws 0 to 5 go round the archive
    // twice; draw 4 picks entry 1.
    EXPECT_EQ(got->state_id, a.entries[draw % 3].state_id);
  }
}

TEST(ElitePartner, NeverItselfAndSameGeometryOnlyAsLastResort) {
  toy::PermutationProblem p;
  auto a = EliteArchive<toy::PermutationProblem>::with_capacity(8);
  refined_engine::OperatorBudget budget = refined_engine::operator_budget_new(8);
  const Entry self = entry(p, 2);
  refined_engine::elite_insert_one(a, p, self);
  // The only entry is the asking one, so there is no partner and callers must expect a null
  // pointer.
  EXPECT_EQ(refined_engine::engine_pick_elite_partner(a, p, self, 7, budget), nullptr);
  // An entry with the same geometry but another state is taken when nothing else exists.
  Entry twin = self;
  // The twin keeps the same state and geometry identity and differs in its state identity alone.
  // That is enough for it to count as another entry.
  twin.state_id ^= 1;
  twin.origin = 1;
  // Put in directly, past the archive's own ranking and merging, so that both lookalikes are
  // present for certain.
  a.entries.push_back(twin);
  const Entry* got = refined_engine::engine_pick_elite_partner(a, p, self, 3, budget);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->state_id, twin.state_id);
  // A different entry wins over the twin for every draw.
  const Entry other = entry(p, 5);
  a.entries.push_back(other);
  for (std::uint64_t draw = 0; draw < 4; ++draw)
    EXPECT_EQ(refined_engine::engine_pick_elite_partner(a, p, self, draw, budget)->state_id,
              other.state_id);
}

TEST(ElitePartner, LargestDistanceWins) {
  toy::PermutationProblem p;
  std::map<State, std::vector<std::int64_t>> desc;
  // The single descriptor equals the number of inversions, so distances can be read off: from 1
  // the others lie 1, 2 and 3 away.
  for (std::size_t k = 1; k <= 4; ++k) desc[toy::with_inversions(8, k)] = {static_cast<std::int64_t>(k)};
  p.descriptors = &desc;
  auto a = EliteArchive<toy::PermutationProblem>::with_capacity(8);
  refined_engine::elite_insert_many(a, p, {entry(p, 2), entry(p, 3), entry(p, 4)});
  // The current entry's descriptor 1 lies outside the 2 to 4 of the offered entries, so it is
  // registered before distances are measured from it.
  refined_engine::elite_register_descriptor_rect(a, p, entry(p, 1));
  refined_engine::OperatorBudget budget = refined_engine::operator_budget_new(8);
  // The farthest partner has 4 inversions and is the worst of the three, and the draw has no say:
  // distance goes before quality and before chance.
  for (std::uint64_t draw = 0; draw < 3; ++draw)
    EXPECT_EQ(refined_engine::engine_pick_elite_partner(a, p, entry(p, 1), draw, budget)
                  ->evaluation.inversions,
              4u);
}

}  // namespace

namespace {

// A basin revisit marks the revisited layout as met again under its geometry identity, the key
// the selection reads its visit count by; the state identity is not marked.
TEST(Selection, BasinRevisitIsForgottenUnderTheGeometryIdentity) {
  toy::PermutationProblem p;
  refined_engine::EngineStats stats{};
  refined_engine::TabuSet tabu;
  refined_engine::LearningModel model;
  auto basins = refined_engine::engine_new_identity_fifo(16);
  const State s = toy::with_inversions(8, 3);
  const std::uint64_t geometry = p.geometry_fingerprint(s, 2);
  const std::uint64_t identity = p.state_fingerprint(s);
  // If the two identities were equal, the last two checks could not tell which one was marked.
  ASSERT_NE(geometry, identity);
  // The basin is entered by hand, so the first selection already counts as a revisit.
  refined_engine::basin_memory_insert(basins, geometry);
  std::vector<refined_engine::EngineCandidate<toy::PermutationProblem>> l;
  l.push_back(toy::candidate(p, s));
  (void)refined_engine::engine_select_candidates(p, std::move(l), 2, 2, &basins, tabu, &model, stats);
  EXPECT_EQ(stats.basin_revisits, 1u);
  EXPECT_EQ(refined_engine::learning_visit_count(model, geometry), 1);
  EXPECT_EQ(refined_engine::learning_visit_count(model, identity), 0);
}

}  // namespace

namespace {

// Two entries equal in every entry key (same state) but offered with different geometry
// identities: the archive keeps the one with the smaller geometry identity, whatever came first.
TEST(EliteArchive, EqualEntriesKeepTheSmallerGeometryIdentityInEitherArrivalOrder) {
  toy::PermutationProblem p;
  for (bool small_first : {true, false}) {
    SCOPED_TRACE(small_first);
    // The copies agree in state, evaluation and origin, which leaves the geometry identity as the
    // last thing that can decide.
    Entry small = entry(p, 3);
    Entry large = small;
    small.geometry_id = 5;
    large.geometry_id = 9;
    auto a = EliteArchive<toy::PermutationProblem>::with_capacity(4);
    refined_engine::elite_insert_many(a, p, small_first ? std::vector<Entry>{small, large}
                                                        : std::vector<Entry>{large, small});
    ASSERT_EQ(a.entries.size(), 1u);
    EXPECT_EQ(a.entries[0].geometry_id, 5u);
  }
}

TEST(Selection, LearnedScoreSaturates) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  struct Row {
    std::uint64_t priority;
    std::int64_t visits;
    bool in_basin;
    std::int64_t want;
  };
  // The score is the priority minus the visits, plus 28 outside a known basin: 10 - 3 + 28 = 35,
  // and 10 - 3 = 7 inside one. Results past the signed range stop at its end. In the last row no
  // 28 is added, so the subtraction alone has to saturate.
  const Row rows[] = {
      {10, 3, false, 35},
      {10, 3, true, 7},
      {0, 0, false, 28},
      {~std::uint64_t{0}, 0, false, max},       // a priority past the signed range stays on top
      {static_cast<std::uint64_t>(max), -5, false, max},
      {0, max, false, -max + 28},
      {0, min, true, max},                      // subtracting the lowest count saturates
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.want);
    EXPECT_EQ(refined_engine::selection_learned_score(r.priority, r.visits, r.in_basin), r.want);
  }
}

}  // namespace
