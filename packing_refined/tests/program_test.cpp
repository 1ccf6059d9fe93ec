// Canonical form, fingerprints, the objective, the orderings of the starting programs and the
// cached decode with its budget.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <unordered_set>

#include "fixture.hpp"
#include "packing_refined/context.hpp"
#include "packing_refined/program.hpp"
#include "platform/siphash.hpp"
#include "platform/testing/counted_clock.hpp"

namespace {

using namespace refined_box_test;

using CachedDecodeClock = platform::testing::CountedClock<struct CachedDecodeClockTag>;

PackingProgram program_of(std::vector<std::uint64_t> seq, std::vector<std::uint64_t> genes, std::uint8_t rule = 0) {
  return PackingProgram{std::move(seq), std::move(genes), {0}, rule};
}

TEST(CanonicalForm, SingleCopiesKeepTheProgram) {
  const auto p = order_of({box_type("a", {1, 2, 3}, 1, kAll), box_type("b", {2, 2, 2}, 1)}, {container_type("c", {10, 10, 10})});
  const auto t = build_box_copy_table(p);
  const PackingProgram prog = program_of({1, 0}, {3, 0}, 5);
  EXPECT_EQ(canonical_packing_program(t, prog), prog);
  EXPECT_EQ(fingerprint_packing_program(t, prog), fingerprint_canonical_program(prog));
  // The byte stream: lengths and entries as 8 little-endian bytes, then the rule byte.
  Fnv64 h;
  h.list({1, 0});
  h.list({3, 0});
  h.list({0});
  h.byte(5);
  EXPECT_EQ(fingerprint_canonical_program(prog), h.h);
}

// Program tables hash under keys of their own: the stream is fixed, the keys are not, and
// membership follows equality alone.
TEST(ProgramTables, KeyedHashOverTheProgramStream) {
  const PackingProgram prog = program_of({1, 0}, {3, 0}, 5);
  std::string bytes;
  auto u64 = [&](std::uint64_t v) {
    for (int b = 0; b < 8; ++b) bytes.push_back(static_cast<char>((v >> (8 * b)) & 0xFF));
  };
  for (const std::vector<std::uint64_t>& list : {std::vector<std::uint64_t>{1, 0}, {3, 0}, {0}}) {
    u64(list.size());
    for (std::uint64_t x : list) u64(x);
  }
  bytes.push_back(5);
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  EXPECT_EQ(keyed_program_hash(k0, k1, prog), platform::siphash13(bytes, k0, k1));
  // The move memo's key follows as a 16-bit little-endian number.
  EXPECT_EQ(keyed_program_hash(k0, k1, prog, 0x0302), platform::siphash13(bytes + "\x02\x03", k0, k1));

  // Two tables draw different keys, so the same program lands apart; within one table equal
  // programs meet.
  const PackingProgramHash a, b;
  EXPECT_NE(a.keys.k0, b.keys.k0);
  EXPECT_NE(a(prog), b(prog));
  EXPECT_EQ(a(prog), a(program_of({1, 0}, {3, 0}, 5)));
  const CursorKeyHash ca, cb;
  EXPECT_NE(ca(CursorKey{prog, 4}), cb(CursorKey{prog, 4}));

  std::unordered_set<PackingProgram, PackingProgramHash> seen;
  EXPECT_TRUE(seen.insert(prog).second);
  EXPECT_FALSE(seen.insert(program_of({1, 0}, {3, 0}, 5)).second);
  EXPECT_TRUE(seen.insert(program_of({1, 0}, {3, 0}, 6)).second);
  EXPECT_TRUE(seen.insert(program_of({0, 1}, {3, 0}, 5)).second);
  EXPECT_EQ(seen.size(), 3u);
}

TEST(CanonicalForm, ExchangedCopiesOfOneTypeMerge) {
  const auto p = mixed_order();  // copies: a0 a1 | b0 | c0 c1 c2
  const auto t = build_box_copy_table(p);
  const PackingProgram x = program_of({1, 2, 0, 3, 4, 5}, {4, 2, 0, 1, 1, 1});
  const PackingProgram y = program_of({0, 2, 1, 3, 4, 5}, {2, 4, 0, 1, 1, 1});  // a0 and a1 exchanged, genes with them
  const PackingProgram z = program_of({0, 2, 1, 3, 4, 5}, {4, 2, 0, 1, 1, 1});  // exchanged without their genes
  const PackingProgram cx = canonical_packing_program(t, x);
  EXPECT_EQ(cx, canonical_packing_program(t, y));
  EXPECT_EQ(cx.sequence, (std::vector<std::uint64_t>{0, 2, 1, 3, 4, 5}));
  EXPECT_EQ(cx.orientation_genes, (std::vector<std::uint64_t>{2, 4, 0, 1, 1, 1}));
  EXPECT_EQ(canonical_packing_program(t, cx), cx);  // idempotent
  EXPECT_EQ(fingerprint_packing_program(t, x), fingerprint_packing_program(t, y));
  EXPECT_NE(fingerprint_packing_program(t, x), fingerprint_packing_program(t, z));
}

BoxResult result_with(bool valid, PackingMetrics m) {
  BoxResult r;
  r.validation.valid = valid;
  r.metrics = m;
  return r;
}

TEST(Objective, InvalidIsWorstAndFreeVolumeFollowsTheEntrance) {
  PackingMetrics m;
  m.packed_items = 5;
  m.guaranteed_free_volume = 7;
  const BoxObjective bad = box_result_objective(result_with(false, m));
  EXPECT_EQ(bad, kInvalidObjective);
  const BoxObjective empty = box_result_objective(result_with(true, PackingMetrics{}));
  EXPECT_TRUE(box_result_is_better(empty, bad));
  EXPECT_FALSE(box_result_is_better(bad, empty));
  EXPECT_FALSE(box_result_is_better(empty, empty));
  EXPECT_EQ(box_result_objective(result_with(true, m))[5], 7u);
  m.entrance_free_volume = 3;
  EXPECT_EQ(box_result_objective(result_with(true, m))[5], 3u);
  // More packed items wins whatever the cost.
  PackingMetrics more = m, cheap = m;
  more.packed_items = 6;
  more.cost_micros = 100;
  cheap.cost_micros = 1;
  EXPECT_TRUE(box_result_is_better(box_result_objective(result_with(true, more)),
                                   box_result_objective(result_with(true, cheap))));
}

TEST(LayoutFingerprint, IgnoresCopyIndicesAndOrderButNotUnplacedCopies) {
  auto placement = [](std::string id, std::uint64_t copy, std::uint64_t x) {
    return Placement{ItemRef{id, copy}, BoxOrientation::xyz, Dimensions{x, 0, 0}};
  };
  BoxResult a;
  a.containers = {PackedContainer{"c", 0, {placement("a", 0, 0), placement("a", 1, 400)}},
                  PackedContainer{"d", 0, {placement("b", 0, 0)}}};
  BoxResult b;
  b.containers = {PackedContainer{"d", 3, {placement("b", 0, 0)}},
                  PackedContainer{"c", 1, {placement("a", 0, 400), placement("a", 1, 0)}}};
  EXPECT_EQ(fingerprint_box_layout(a), fingerprint_box_layout(b));
  BoxResult u1 = a, u2 = a;
  u1.unplaced = {ItemRef{"e", 0}};
  u2.unplaced = {ItemRef{"e", 1}};
  EXPECT_NE(fingerprint_box_layout(u1), fingerprint_box_layout(u2));
  Fnv64 h;
  h.u64(0);
  h.u64(0);
  EXPECT_EQ(fingerprint_box_layout(BoxResult{}), h.h);
  // A shared layout answers the same fingerprint, the first time and every time after.
  for (const BoxResult* r : {&a, &b, &u1, &u2}) {
    const SharedBoxResult shared = share_box_result(*r);
    EXPECT_EQ(shared->layout_fingerprint(), fingerprint_box_layout(*r));
    EXPECT_EQ(shared->layout_fingerprint(), fingerprint_box_layout(*r));
  }
}

TEST(StartOrderings, VolumeCopyIndexFootprintAndContainerRules) {
  // A then B in project order with equal volume and two copies each.
  const auto p = order_of({box_type("A", {2, 2, 2}, 2), box_type("B", {2, 2, 2}, 2)}, {container_type("c", {9, 9, 9})});
  const auto t = build_box_copy_table(p);
  std::vector<std::uint64_t> seq = {0, 1, 2, 3};
  std::stable_sort(seq.begin(), seq.end(), [&](auto x, auto y) { return cmp_copies_by_volume_desc(p, t, x, y); });
  EXPECT_EQ(seq, (std::vector<std::uint64_t>{0, 1, 2, 3}));
  std::stable_sort(seq.begin(), seq.end(),
                   [&](auto x, auto y) { return cmp_copies_by_copy_index_then_volume_desc(t, p, x, y); });
  EXPECT_EQ(seq, (std::vector<std::uint64_t>{0, 2, 1, 3}));
  // Footprint of a 1 x 2 x 3 box under each orientation.
  const auto q = order_of({box_type("x", {1, 2, 3}, 1, kAll)}, {container_type("c", {9, 9, 9})});
  const auto tq = build_box_copy_table(q);
  const std::uint64_t expected[] = {2, 2, 6, 6, 3, 3};
  for (std::uint64_t g = 0; g < 6; ++g) {
    SCOPED_TRACE(g);
    EXPECT_EQ(copy_footprint_area(q, tq, {g}, 0), expected[g]);
  }
  // Container rules with 128-bit cross products.
  auto c = order_of({box_type("x", {1, 1, 1}, 1)},
                    {container_type("big", {20000, 20000, 20000}, 1, 1000000000000ULL),
                     container_type("other", {20000, 20000, 17500}, 1, 900000000000ULL)});
  EXPECT_TRUE(cmp_container_types_by_rule(c, 0, 0, 1));
  EXPECT_FALSE(cmp_container_types_by_rule(c, 0, 1, 0));
  c.containers = {container_type("light", {1, 1, 1}, 1, 5, 0), container_type("heavy", {1, 1, 1}, 1, 5000, 10000)};
  EXPECT_TRUE(cmp_container_types_by_rule(c, 1, 1, 0));
  c.containers = {container_type("a", {1, 1, 2}, 1, 1), container_type("b", {1, 1, 4}, 1, 2)};
  EXPECT_TRUE(cmp_container_types_by_rule(c, 0, 0, 1));  // equal ratios: index order
  EXPECT_FALSE(cmp_container_types_by_rule(c, 0, 1, 0));
  EXPECT_TRUE(cmp_container_types_by_rule(c, 2, 1, 0));  // larger first
  c.containers = {container_type("a", {1, 1, 4}, 1, 7), container_type("b", {1, 1, 2}, 1, 7)};
  EXPECT_TRUE(cmp_container_types_by_cost_then_volume(c, 1, 0));  // equal cost: smaller first
}

TEST(CachedDecode, HitsAnswerAfterStopsAndTheBudgetHoldsExactly) {
  auto cancel = std::make_shared<platform::CancelFlag>(false);
  const auto p = mixed_order();
  auto ctx = context_for(p, 2, cancel);
  const PackingProgram a = identity_packing_program(p);
  PackingProgram b = a;
  b.rule = 1;
  PackingProgram c = a;
  c.rule = 2;
  SharedBoxResult ra = decode_packing_program_cached(*ctx, a);
  ASSERT_TRUE(ra);
  EXPECT_EQ(ctx->decoder_evaluations.load(), 1u);
  EXPECT_TRUE(decode_packing_program_cached(*ctx, b));
  EXPECT_EQ(ctx->decoder_evaluations.load(), 2u);
  // The budget is spent: a new program is not decoded and nothing is counted.
  EXPECT_FALSE(decode_packing_program_cached(*ctx, c));
  EXPECT_EQ(ctx->decoder_evaluations.load(), 2u);
  EXPECT_EQ(ctx->admitted.load(), 2u);
  // A hit is answered after cancellation and with the budget spent, and it shares the object.
  cancel->store(true);
  SharedBoxResult again = decode_packing_program_cached(*ctx, a);
  EXPECT_EQ(again.get(), ra.get());
  EXPECT_EQ(ctx->cache_hits.load(), 1u);
  EXPECT_FALSE(box_work_remains(*ctx));
}

TEST(CachedDecode, ConcurrentDecodesNeverPassTheBoundAndKeepTheFirstEntry) {
  const auto p = copies_order(12);
  auto ctx = context_for(p, 10);
  PackingProgram base = identity_packing_program(p);
  std::vector<std::thread> threads;
  std::vector<std::vector<SharedBoxResult>> got(4);
  for (int w = 0; w < 4; ++w)
    threads.emplace_back([&, w] {
      for (std::uint8_t r = 0; r < 12; ++r) {
        PackingProgram q = base;
        q.rule = r;
        got[static_cast<std::size_t>(w)].push_back(decode_packing_program_cached(*ctx, q));
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ctx->admitted.load(), 10u);
  EXPECT_LE(ctx->decoder_evaluations.load(), 10u);
  // Every thread that got a result for a program got the one the cache holds.
  for (std::uint8_t r = 0; r < 12; ++r) {
    PackingProgram q = base;
    q.rule = r;
    const SharedBoxResult stored = find_cached_evaluation(*ctx, canonical_packing_program(ctx->table, q));
    for (const auto& g : got)
      if (g[r]) {
        EXPECT_EQ(g[r].get(), stored.get());
      }
  }
}

// A search's decode that a stop cuts short, at any of its looks, is dropped: nothing is cached and
// the admitted decode stays counted; a stop seen by the tests before the decode admits nothing.
// The deadline is read on a clock that counts its readings: the first is the stop tests', each
// later one a look of the decode.
TEST(CachedDecode, ADecodeCutShortCachesNothing) {
  const auto p = copies_order(30);
  const PackingProgram program = identity_packing_program(p);
  auto counted = [&](std::uint64_t look) {
    auto ctx = make_box_search_context(p, CachedDecodeClock::stop_at_look(look), 64);
    ctx->admitted.store(0);
    ctx->decoder_evaluations.store(0);
    return ctx;
  };
  auto uncut = counted(0);
  ASSERT_TRUE(decode_packing_program_cached(*uncut, program));
  const std::uint64_t readings = CachedDecodeClock::readings.load();
  ASSERT_GE(readings, 4u);
  for (const std::uint64_t look : {std::uint64_t{1}, std::uint64_t{2}, readings / 2, readings}) {
    SCOPED_TRACE(look);
    auto ctx = counted(look);
    EXPECT_FALSE(decode_packing_program_cached(*ctx, program));
    EXPECT_EQ(ctx->decoder_evaluations.load(), look == 1 ? 0u : 1u);
    EXPECT_EQ(ctx->feasible_evaluations.load(), 0u);
    {
      std::lock_guard lock(ctx->cache_mutex);
      EXPECT_TRUE(ctx->evaluation_cache.empty());
    }
    // Once the clock no longer passes the deadline the same program is decoded and cached.
    CachedDecodeClock::arm_held(0);
    EXPECT_TRUE(decode_packing_program_cached(*ctx, program));
    EXPECT_EQ(ctx->evaluation_cache.size(), 1u);
  }
}

TEST(CachedDecode, StoppedDecodeCountsAndIncompleteIsNotFeasible) {
  // More boxes than one container holds: an incomplete packing is cached and not feasible.
  const auto p = order_of({box_type("a", {600, 600, 600}, 3)}, {container_type("c", {1000, 1000, 1000}, 1)});
  auto ctx = context_for(p, 8);
  SharedBoxResult r = decode_packing_program_cached(*ctx, identity_packing_program(p));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->complete);
  EXPECT_EQ(ctx->decoder_evaluations.load(), 1u);
  EXPECT_EQ(ctx->feasible_evaluations.load(), 0u);
  // A decode refused by its deadline is absent and the admitted decode stays counted.
  ctx->job_deadline = Clock::now() + std::chrono::hours(1);
  set_stage_deadline(*ctx, Clock::now() - std::chrono::seconds(1));
  PackingProgram q = identity_packing_program(p);
  q.rule = 4;
  EXPECT_FALSE(decode_packing_program_cached(*ctx, q));
  EXPECT_EQ(ctx->decoder_evaluations.load(), 1u);  // the stop tests come before the admission
}

}  // namespace

namespace {

using namespace refined_box_test;

// Without orientations, support policy or entrance the order's fingerprint is plain FNV-1a 64 over
// the counts and sizes as 8 little-endian bytes each, so it can be checked against the bytes.
TEST(Fingerprints, OrderFingerprintIsFnvOverItsNumbers) {
  auto p = order_of({box_type("a", {3, 4, 5}, 2)}, {container_type("c", {10, 11, 12}, 7, 900, 50)});
  p.items[0].orientations.clear();
  p.items[0].weight_grams = 6;
  std::string bytes;
  for (std::uint64_t v : {1, 3, 4, 5, 2, 6, 0, 1, 10, 11, 12, 7, 900, 50})
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(v >> (8 * i)));
  EXPECT_EQ(box_project_fingerprint(p), platform::fnv1a(bytes));
}

}  // namespace
