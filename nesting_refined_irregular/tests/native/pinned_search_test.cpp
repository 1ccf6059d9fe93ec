// Pinned results of the polygon tree search on the generator's orders and the concave fixture:
// the digest of every child or solution a search reports, with its node count, for root
// candidate searches, value-correction searches, a sheet repack with fixed parts and a
// completion. Speed-ups of the search and of the native layer must leave all of them alone.
#include <gtest/gtest.h>

#include <bit>

#include "native_support.hpp"
#include "nesting_irregular/metrics.hpp"
#include "nesting_irregular/random_factory.hpp"
#include "platform/fnv1a.hpp"

namespace {

using namespace native_test;
using platform::fnv1a_fold_word;

// The pinned numbers of the generated cases rest on the generator as well as on the search:
// another order for the same preset, seed and concave share moves them although the search itself
// is unchanged.
IrregularNestingProject generated(nesting_irregular::RandomFactoryPreset preset, std::uint64_t seed,
                                  std::optional<std::uint8_t> concave = std::nullopt) {
  nesting_irregular::IrregularRandomOptions o;
  o.preset = preset;
  o.seed = seed;
  o.concave_percent = concave;
  return *nesting_irregular::generate_random_irregular_project(o);
}

// Folds the list in its given order, with its length first, so a reordered list gives another
// digest. The doubles go in by bit pattern: there is no tolerance, a change in the last bit of x
// shows, and 0.0 differs from -0.0.
std::uint64_t fold_placements(std::uint64_t h, const std::vector<NativePolygonPlacement>& placements) {
  h = fnv1a_fold_word(h, placements.size());
  for (const auto& p : placements) {
    // The cast through 32 bits drops sign extension: a bin of -1 folds as 4294967295, not as a
    // word of 64 set bits.
    h = fnv1a_fold_word(h, static_cast<std::uint32_t>(p.bin));
    h = fnv1a_fold_word(h, static_cast<std::uint32_t>(p.item_type_id));
    h = fnv1a_fold_word(h, std::bit_cast<std::uint64_t>(p.x));
    h = fnv1a_fold_word(h, std::bit_cast<std::uint64_t>(p.y));
    h = fnv1a_fold_word(h, std::bit_cast<std::uint64_t>(p.angle));
    h = fnv1a_fold_word(h, p.mirror);
  }
  return h;
}

// Instance ids are part of this digest, so two equal squares trading places change it. The sheet's
// own index and size stay out.
std::uint64_t fold_sheets(std::uint64_t h, const SheetList& sheets) {
  h = fnv1a_fold_word(h, sheets.size());
  for (const auto& s : sheets) {
    h = platform::fnv1a_continue(h, s.stock_type_id);
    for (const auto& p : s.placements) {
      h = platform::fnv1a_continue(h, p.part_instance_id);
      h = fnv1a_fold_word(h, p.orientation_id);
      h = fnv1a_fold_word(h, static_cast<std::uint64_t>(p.translation.x));
      h = fnv1a_fold_word(h, static_cast<std::uint64_t>(p.translation.y));
    }
  }
  return h;
}

// Serves both as the running result of a search and as the expected value in the case table. The
// digest starts at the FNV offset so the first fold can use it directly; the node count shows a
// change in effort that leaves the results the same.
struct Pinned {
  std::uint64_t digest = platform::kFnv1aOffset;
  std::int64_t nodes = 0;
};

// Root candidate searches of two scheme keys, as the construction's workers run them.
Pinned root_searches(const std::string& text, std::int64_t queue, std::int32_t bin_limit) {
  // One session serves all three keys, and their children go into one digest, so the order of the
  // keys is part of what is pinned.
  Pinned out;
  auto session = native_polygon_instance_with_ratio(text, 0.05);
  if (!session) throw std::runtime_error(session.error().message());
  for (std::int32_t key : {0, 8, 13}) {
    auto root = native_session_root_node(**session, key);
    if (!root) throw std::runtime_error(root.error().message());
    // Fresh stats for each key keep the sum of nodes right whether a search sets its counters or
    // adds to them.
    NativeSearchStats stats{};
    // The flag is never raised, so no outside stop cuts a search short and the node count can be
    // repeated. The context holds a pointer to the flag, which therefore has to be declared first
    // and outlive it.
    std::atomic<bool> off{false};
    NativeWorkerStopContext never{&off};
    auto children = native_candidate_search(*root, bin_limit, native_request(queue, 0, 1, 0.05),
                                            native_worker_stop(never), stats, 64, key);
    if (!children) throw std::runtime_error(children.error().message());
    out.nodes += stats.nodes_expanded;
    // Folding the count first makes a search without children leave its mark on the digest too.
    out.digest = fnv1a_fold_word(out.digest, children->size());
    for (const auto& c : *children) {
      out.digest = fnv1a_fold_word(out.digest, static_cast<std::uint32_t>(c.depth()));
      auto placements = export_native_node_placements(c);
      if (!placements) throw std::runtime_error(placements.error().message());
      out.digest = fold_placements(out.digest, *placements);
    }
  }
  return out;
}

// One value-correction search of the whole order, as the synchronous construction runs it.
Pinned sequential_search(const std::string& text, std::int64_t queue) {
  Pinned out;
  // The session and the result are raw handles owned by this function. The result is released
  // before the session it came from.
  NativePolygonSession* session = tpg_poly_new_session(text.data(), text.size(), 0.05);
  if (session == nullptr) throw std::runtime_error(tpg_poly_last_error());
  NativePolygonSearchStats stats{};
  NativePolygonResult* result = tpg_poly_sequential_candidate_search(
      session, NativePolygonSearchRequest{queue, 0, 1, 0.05}, nullptr, nullptr, &stats, 8, nullptr, 0);
  if (result == nullptr) {
    tpg_poly_free_session(session);
    throw std::runtime_error(tpg_poly_last_error());
  }
  out.nodes = stats.nodes_expanded;
  const std::size_t n = tpg_poly_result_count(result);
  out.digest = fnv1a_fold_word(out.digest, n);
  for (std::size_t i = 0; i < n; ++i) {
    out.digest = fnv1a_fold_word(out.digest, static_cast<std::uint32_t>(tpg_poly_result_bin_count(result, i)));
    // The placement count sizes the buffer before the copy, which writes through a bare pointer
    // and is given no length.
    std::vector<NativePolygonPlacement> placements(tpg_poly_result_placement_count(result, i));
    tpg_poly_result_copy_placements(result, i, placements.data());
    out.digest = fold_placements(out.digest, placements);
  }
  // The values belong to the whole result, not to one solution, so they are folded once, after the
  // last solution.
  std::vector<double> values(tpg_poly_result_value_count(result));
  tpg_poly_result_copy_values(result, values.data());
  for (double v : values) out.digest = fnv1a_fold_word(out.digest, std::bit_cast<std::uint64_t>(v));
  tpg_poly_free_result(result);
  tpg_poly_free_session(session);
  return out;
}

TEST(PinnedPolygonSearch, RootAndValueCorrectionSearches) {
  struct Case {
    const char* name;
    IrregularNestingProject order;
    std::int64_t queue;
    Pinned root;
    Pinned sequential;
  };
  using nesting_irregular::RandomFactoryPreset;
  // Each pair of braces holds a digest and a node count, first for the root searches, then for the
  // sequential one. Adding or reordering a folded field above changes the digests while the node
  // counts stay, which tells such an edit from a change in the search.
  const Case cases[] = {
      {"concave fixture", concave_order(), 64, {0xa16ecf659893bdc9ULL, 1096}, {0x7ac354739586d357ULL, 8488}},
      {"preset small", generated(RandomFactoryPreset::small, 1), 32, {0x23a889f013f45028ULL, 341},
       {0xee28c32ea2c7a1ecULL, 2773}},
      {"preset medium", generated(RandomFactoryPreset::medium, 2), 8, {0x8030451a752de3d6ULL, 1387},
       {0xd0ee26e969658a88ULL, 5390}},
      {"concave medium", generated(RandomFactoryPreset::medium, 5, 80), 8, {0x7ac35abb08b85bfeULL, 1325},
       {0xa06b184ed0dbb3f1ULL, 3583}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = instance_text_of(c.order);
    const Pinned root = root_searches(text, c.queue, 1 << 20);
    const Pinned seq = sequential_search(text, c.queue);
    EXPECT_EQ(root.digest, c.root.digest);
    EXPECT_EQ(root.nodes, c.root.nodes);
    EXPECT_EQ(seq.digest, c.sequential.digest);
    EXPECT_EQ(seq.nodes, c.sequential.nodes);
  }
}

// A complete layout of the medium order, then a repack of its first sheet with fixed parts, a
// repack of its first two sheets, and a completion of all but its first sheet.
TEST(PinnedPolygonSearch, RepackAndCompletionOfAMediumLayout) {
  using nesting_irregular::RandomFactoryPreset;
  // This is the order of the "preset medium" case, and the root search below repeats its first
  // key, 0, with the same queue of 8.
  const IrregularNestingProject order = generated(RandomFactoryPreset::medium, 2);
  auto p = native_problem(order, 0);
  // Every pinned layout is also checked on its own: a valid layout of the order.
  auto expect_valid = [&](const auto& state) {
    EXPECT_TRUE(nesting_irregular::validate_irregular_result(order, state.layout->result).valid);
  };
  auto root = native_session_root_node(*p->session, 0);
  ASSERT_TRUE(root);
  NativeSearchStats stats{};
  std::atomic<bool> off{false};
  NativeWorkerStopContext never{&off};
  auto children = native_candidate_search(*root, 1 << 20, native_request(8, 0, 1, 0.05), native_worker_stop(never),
                                          stats, 64, 0);
  ASSERT_TRUE(children);
  std::optional<NativeState> start;
  // Walks the children from last to first and takes the first one that places every instance and
  // also converts to a state. A child whose conversion fails is passed over.
  for (auto it = children->rbegin(); it != children->rend() && !start; ++it)
    if (it->depth() == static_cast<std::int32_t>(p->instance_count)) start = native_state_from_node(*p, *it);
  ASSERT_TRUE(start);
  // The repack of sheets 0 and 1 needs two sheets, and the completion needs one to keep after
  // dropping the first.
  ASSERT_GE(start->sheets().size(), 2u);
  expect_valid(*start);
  std::uint64_t digest = fold_sheets(platform::kFnv1aOffset, start->sheets());
  // All these calls share one problem, whose budgets and caches can carry over from call to call,
  // so their order is pinned too. A call that yields nothing is folded as 0, which makes a refusal
  // as much a pinned outcome as a layout.
  for (std::uint32_t key : {0u, 4u, 8u}) {
    auto one = solve_native_sheet_subproblem(*p, *start->layout, {0}, key, 0);
    digest = fnv1a_fold_word(digest, one.has_value());
    if (one) {
      expect_valid(*one);
      digest = fold_sheets(digest, one->sheets());
    }
    auto two = solve_native_sheet_subproblem(*p, *start->layout, {0, 1}, key, 1);
    digest = fnv1a_fold_word(digest, two.has_value());
    if (two) {
      expect_valid(*two);
      digest = fold_sheets(digest, two->sheets());
    }
  }
  const SheetList& s = start->sheets();
  // Of n sheets the last n - 1 are kept under a limit of n, which leaves room for one new sheet
  // for the parts of the dropped one.
  auto done = complete_native_candidate(*p, *start, {s.begin() + 1, s.end()}, s.size(), 0, 0, std::nullopt);
  digest = fnv1a_fold_word(digest, done.has_value());
  if (done) {
    expect_valid(*done);
    digest = fold_sheets(digest, done->sheets());
  }
  EXPECT_EQ(digest, 0x10ee0fe06dff4f6fULL);
  // Counts the root search alone, since the repacks and the completion are not handed these stats.
  EXPECT_EQ(stats.nodes_expanded, 463);
}

}  // namespace
