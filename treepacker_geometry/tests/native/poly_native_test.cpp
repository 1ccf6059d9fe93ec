// The polygon entry points: refusals and their texts, the node handles' life, searches and
// layer expansions, export and trace, the sequential search against brute-force bin counts,
// and a stop callback called from the search's worker threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "platform/thread_start.hpp"
#include "treepacker_geometry/poly_native.h"

namespace {

const std::string ten_rectangles = R"({"objective": "bin-packing",
  "bin_types": [{"type": "rectangle", "width": 10, "height": 5, "copies": 3}],
  "item_types": [{"type": "rectangle", "width": 2, "height": 1, "copies": 10}]})";

NativePolygonSearchRequest request(std::int64_t queue = 8) {
  NativePolygonSearchRequest r{};
  r.queue_size = queue;
  r.node_budget = 0;
  r.iteration_limit = 1;
  r.approximation_ratio = 0;
  return r;
}

NativePolygonSession* open(const std::string& text, double ratio = 0.0) {
  return tpg_poly_new_session(text.data(), text.size(), ratio);
}

std::string last() { return tpg_poly_last_error(); }

TEST(PolyNative, SessionRefusalsInOrder) {
  EXPECT_EQ(tpg_poly_new_session(nullptr, 0, 0.5), nullptr);
  EXPECT_EQ(last(), "empty polygon instance");
  for (double bad : {0.2000001, -0.0000001, std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(open(ten_rectangles, bad), nullptr);
    EXPECT_EQ(last(), "invalid polygon approximation ratio");
  }
  for (double good : {0.0, 0.2}) {
    NativePolygonSession* s = open(ten_rectangles, good);
    ASSERT_NE(s, nullptr) << last();
    tpg_poly_free_session(s);
  }
  EXPECT_EQ(open("{\"objective\": \"KP\" /* no */}"), nullptr);
  EXPECT_EQ(open(R"({"bin_types": []})"), nullptr);
  EXPECT_NE(last().find(": missing \"objective\" field."), std::string::npos);
  tpg_poly_free_session(nullptr);
}

// A comb of 12 teeth in whole and half turns, `copies` copies on one large bin: from 17 copies
// on, the build computes its lattice patterns.
std::string comb_instance(int copies) {
  std::string v = R"({"x": 0, "y": 0}, {"x": 23, "y": 0})";
  for (int i = 11; i >= 0; --i) {
    v += ", {\"x\": " + std::to_string(2 * i + 1) + ", \"y\": 5}, {\"x\": " + std::to_string(2 * i) + ", \"y\": 5}";
    if (i > 0)
      v += ", {\"x\": " + std::to_string(2 * i) + ", \"y\": 1}, {\"x\": " + std::to_string(2 * i - 1) + ", \"y\": 1}";
  }
  return R"({"objective": "bin-packing",
    "bin_types": [{"type": "rectangle", "width": 400, "height": 400, "copies": 1}],
    "item_types": [{"type": "polygon", "copies": )" +
         std::to_string(copies) + R"(, "allowed_rotations": [{"start": 0, "end": 0}, {"start": 180, "end": 180}],
      "vertices": [)" + v + "]}]}";
}

struct CountingStop {
  std::uint64_t calls = 0;
  std::uint64_t stop_at = UINT64_MAX;
};
uint8_t counting_stop(void* data) {
  auto& c = *static_cast<CountingStop*>(data);
  return ++c.calls >= c.stop_at ? 1 : 0;
}

// The session entry with a stop asks it between the build's steps (17 copies ask no more than 16:
// the build leaves the lattice patterns to whoever asks for them) and, once it says stop at its
// k-th look, returns null with the stop's text and reason; without a stop it builds as the plain
// entry does.
TEST(PolyNative, AStopEndsTheInstanceBuildAtItsKthLook) {
  int32_t reason = -1;
  CountingStop few;
  const std::string sixteen = comb_instance(16);
  NativePolygonSession* s16 = tpg_poly_new_session_with_stop(sixteen.data(), sixteen.size(), 0.0, &counting_stop,
                                                             &few, &reason);
  ASSERT_NE(s16, nullptr) << last();
  EXPECT_EQ(reason, 0);
  tpg_poly_free_session(s16);

  const std::string text = comb_instance(17);
  CountingStop never;
  NativePolygonSession* whole =
      tpg_poly_new_session_with_stop(text.data(), text.size(), 0.0, &counting_stop, &never, &reason);
  ASSERT_NE(whole, nullptr) << last();
  EXPECT_EQ(reason, 0);
  tpg_poly_free_session(whole);
  const std::uint64_t looks = never.calls;
  EXPECT_EQ(looks, few.calls);
  ASSERT_GE(looks, 2u);

  NativePolygonSession* plain = tpg_poly_new_session_with_stop(text.data(), text.size(), 0.0, nullptr, nullptr, nullptr);
  ASSERT_NE(plain, nullptr) << last();
  tpg_poly_free_session(plain);

  for (const std::uint64_t k : {std::uint64_t{1}, (looks + 1) / 2, looks}) {
    SCOPED_TRACE("stop at look " + std::to_string(k));
    CountingStop counting{0, k};
    reason = -1;
    EXPECT_EQ(tpg_poly_new_session_with_stop(text.data(), text.size(), 0.0, &counting_stop, &counting, &reason),
              nullptr);
    EXPECT_EQ(counting.calls, k);
    EXPECT_EQ(reason, 2);
    EXPECT_EQ(last(), "polygon instance build stopped");
  }
  // A refusal before the build is no stop.
  reason = -1;
  CountingStop unused{0, 1};
  EXPECT_EQ(tpg_poly_new_session_with_stop(text.data(), text.size(), 0.5, &counting_stop, &unused, &reason), nullptr);
  EXPECT_EQ(last(), "invalid polygon approximation ratio");
  EXPECT_EQ(reason, 0);
  EXPECT_EQ(unused.calls, 0u);
}

// The placements of the best child of one candidate search from the root of scheme 0.
std::vector<NativePolygonPlacement> best_child_placements(NativePolygonSession* s) {
  std::vector<NativePolygonPlacement> out;
  NativePolygonNode* root = tpg_poly_session_root(s, 0);
  if (root == nullptr) return out;
  NativePolygonSearchStats stats{};
  NativePolygonChildren* list = tpg_poly_candidate_search(root, 1, request(8), nullptr, nullptr, &stats, 4);
  if (list != nullptr && tpg_poly_children_count(list) >= 1) {
    NativePolygonNode* best = tpg_poly_child_at(list, 0);
    out.resize(static_cast<std::size_t>(tpg_poly_node_info(nullptr, best).number_of_items));
    if (tpg_poly_node_export(best, out.data(), out.size()) != 0) out.clear();
    tpg_poly_free_node(best);
  }
  tpg_poly_free_children(list);
  tpg_poly_free_node(root);
  return out;
}

bool same_placements(const std::vector<NativePolygonPlacement>& a, const std::vector<NativePolygonPlacement>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].bin != b[i].bin || a[i].item_type_id != b[i].item_type_id || a[i].mirror != b[i].mirror ||
        std::memcmp(&a[i].x, &b[i].x, sizeof a[i].x) != 0 || std::memcmp(&a[i].y, &b[i].y, sizeof a[i].y) != 0 ||
        std::memcmp(&a[i].angle, &b[i].angle, sizeof a[i].angle) != 0)
      return false;
  return true;
}

// A session opened while another of the same text lives shares its built instance: it asks its
// stop once, before the lookup, where a fresh build asks it between its steps; sessions opened
// at once from several threads all open. Shared or fresh, the searches give the same placements.
TEST(PolyNative, SessionsOfOneTextShareTheBuiltInstance) {
  const std::string text = comb_instance(17);
  CountingStop fresh_looks;
  NativePolygonSession* first = tpg_poly_new_session_with_stop(text.data(), text.size(), 0.0, &counting_stop,
                                                               &fresh_looks, nullptr);
  ASSERT_NE(first, nullptr) << last();
  EXPECT_GT(fresh_looks.calls, 1u);
  const std::vector<NativePolygonPlacement> fresh = best_child_placements(first);
  ASSERT_FALSE(fresh.empty());

  CountingStop shared_looks;
  NativePolygonSession* second = tpg_poly_new_session_with_stop(text.data(), text.size(), 0.05, &counting_stop,
                                                                &shared_looks, nullptr);
  ASSERT_NE(second, nullptr) << last();
  EXPECT_EQ(shared_looks.calls, 1u);
  tpg_poly_free_session(first);  // the shared instance lives on with the second session
  EXPECT_TRUE(same_placements(best_child_placements(second), fresh));

  std::vector<NativePolygonSession*> opened(4, nullptr);
  {
    std::vector<std::jthread> threads;
    for (NativePolygonSession*& slot : opened) threads.emplace_back([&slot, &text] { slot = open(text); });
  }
  for (NativePolygonSession* s : opened) {
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(same_placements(best_child_placements(s), fresh));
    tpg_poly_free_session(s);
  }
  tpg_poly_free_session(second);

  // With no session of the text alive, the next one builds afresh.
  CountingStop again;
  NativePolygonSession* rebuilt =
      tpg_poly_new_session_with_stop(text.data(), text.size(), 0.0, &counting_stop, &again, nullptr);
  ASSERT_NE(rebuilt, nullptr) << last();
  EXPECT_EQ(again.calls, fresh_looks.calls);
  EXPECT_TRUE(same_placements(best_child_placements(rebuilt), fresh));
  tpg_poly_free_session(rebuilt);
}

TEST(PolyNative, KeysGuidesPrefixesAndPortfolio) {
  NativePolygonSession* s = open(ten_rectangles);
  ASSERT_NE(s, nullptr) << last();
  EXPECT_EQ(tpg_poly_session_root(s, 32), nullptr);
  EXPECT_EQ(last(), "invalid polygon geometry mode");
  NativePolygonNode* root = tpg_poly_session_root(s, 31);
  ASSERT_NE(root, nullptr) << last();
  EXPECT_EQ(tpg_poly_node_with_guide(root, 4), nullptr);
  EXPECT_EQ(last(), "invalid native guide");
  NativePolygonNode* g0 = tpg_poly_node_with_guide(root, 0);
  ASSERT_NE(g0, nullptr);
  NativePolygonNodeInfo info{};
  tpg_poly_node_info(&info, g0);
  EXPECT_EQ(info.inserted_item_type, -1);
  EXPECT_EQ(info.number_of_items, 0);
  NativePolygonNode* same = tpg_poly_node_prefix(g0, 0);
  ASSERT_NE(same, nullptr);
  EXPECT_EQ(tpg_poly_node_prefix(g0, 1), nullptr);
  EXPECT_EQ(last(), "invalid polygon prefix depth");
  // Three bins of a bin-packing instance without leftovers are not a portfolio objective.
  EXPECT_EQ(tpg_poly_portfolio_flags(s), 0);
  EXPECT_EQ(last(), "unsupported polygon portfolio objective");
  EXPECT_EQ(tpg_poly_portfolio_flags(nullptr), 0);
  EXPECT_EQ(last(), "invalid polygon portfolio session");
  // Node handles keep the session's context alive.
  tpg_poly_free_session(s);
  NativePolygonNodeInfo again = tpg_poly_node_info(nullptr, same);
  EXPECT_EQ(again.number_of_items, 0);
  tpg_poly_free_node(same);
  tpg_poly_free_node(g0);
  tpg_poly_free_node(root);
}

TEST(PolyNative, RequestAndSearchRefusals) {
  NativePolygonSearchStats stats{};
  struct Case {
    std::int64_t queue, budget, iterations;
    double ratio;
  };
  for (const Case c : {Case{2147483648LL, 0, 1, 0}, Case{0, 0, 1, 0}, Case{1, -1, 1, 0}, Case{1, 0, 0, 0},
                       Case{1, 0, 1, 0.3}}) {
    NativePolygonSearchRequest r{c.queue, c.budget, c.iterations, c.ratio};
    EXPECT_EQ(tpg_poly_candidate_search(nullptr, 1, r, nullptr, nullptr, &stats, 1), nullptr);
    EXPECT_EQ(last(), "invalid polygon search request");
    EXPECT_EQ(tpg_poly_sequential_candidate_search(nullptr, r, nullptr, nullptr, &stats, 1, nullptr, 0), nullptr);
    EXPECT_EQ(last(), "invalid polygon search request");
  }
  NativePolygonSession* s = open(ten_rectangles);
  NativePolygonNode* root = tpg_poly_session_root(s, 0);
  for (std::size_t limit : {std::size_t{0}, std::size_t{257}}) {
    EXPECT_EQ(tpg_poly_candidate_search(root, 1, request(), nullptr, nullptr, &stats, limit), nullptr);
    EXPECT_EQ(last(), "invalid polygon candidate search");
  }
  EXPECT_EQ(tpg_poly_candidate_search(root, 0, request(), nullptr, nullptr, &stats, 4), nullptr);
  EXPECT_EQ(tpg_poly_candidate_search(root, 1, request(), nullptr, nullptr, nullptr, 4), nullptr);
  EXPECT_EQ(tpg_poly_sequential_candidate_search(s, request(), nullptr, nullptr, &stats, 0, nullptr, 0), nullptr);
  EXPECT_EQ(last(), "invalid polygon sequential candidate search");
  const double prices[2] = {1, 2};
  EXPECT_EQ(tpg_poly_sequential_candidate_search(s, request(), nullptr, nullptr, &stats, 1, prices, 2), nullptr);
  EXPECT_EQ(last(), "invalid polygon SVC prices");
  EXPECT_EQ(tpg_poly_sequential_candidate_search(s, request(), nullptr, nullptr, &stats, 1, nullptr, 1), nullptr);
  EXPECT_EQ(last(), "invalid polygon SVC prices");
  tpg_poly_free_node(root);
  tpg_poly_free_session(s);
}

TEST(PolyNative, CandidateSearchChildExportAndTrace) {
  NativePolygonSession* s = open(ten_rectangles);
  ASSERT_NE(s, nullptr) << last();
  NativePolygonNode* root = tpg_poly_session_root(s, 0);
  NativePolygonSearchStats stats{};
  NativePolygonChildren* list = tpg_poly_candidate_search(root, 1, request(8), nullptr, nullptr, &stats, 4);
  ASSERT_NE(list, nullptr) << last();
  EXPECT_EQ(stats.searches, 1);
  EXPECT_EQ(stats.stop_reason, 0);
  EXPECT_EQ(stats.best_bins, 1);
  EXPECT_EQ(stats.directions_used, 1u);
  EXPECT_EQ(stats.guides_used, 1u);
  EXPECT_EQ(stats.completed_queue_size, 8);
  ASSERT_GE(tpg_poly_children_count(list), 1u);
  NativePolygonNode* best = tpg_poly_child_at(list, 0);
  ASSERT_NE(best, nullptr);
  EXPECT_EQ(tpg_poly_child_at(list, 0), nullptr);
  EXPECT_EQ(last(), "invalid polygon child index");
  EXPECT_EQ(tpg_poly_child_at(list, 1000), nullptr);

  std::vector<NativePolygonPlacement> placements(10);
  EXPECT_EQ(tpg_poly_node_export(best, placements.data(), 9), -1);
  EXPECT_EQ(last(), "polygon buffer too small");
  ASSERT_EQ(tpg_poly_node_export(best, placements.data(), placements.size()), 0) << last();
  for (const NativePolygonPlacement& p : placements) {
    EXPECT_EQ(p.bin, 0);
    EXPECT_EQ(p.item_type_id, 0);
    EXPECT_EQ(p.mirror, 0);
    EXPECT_GE(p.x, -1e-9);
    EXPECT_GE(p.y, -1e-9);
  }
  std::vector<NativePolygonNodeInfo> trace(10);
  EXPECT_EQ(tpg_poly_node_trace(best, trace.data(), 9), -1);
  EXPECT_EQ(last(), "trace buffer too small");
  ASSERT_EQ(tpg_poly_node_trace(best, trace.data(), trace.size()), 0);
  for (std::size_t k = 0; k < trace.size(); ++k) {
    EXPECT_EQ(trace[k].number_of_items, static_cast<std::int32_t>(k + 1));
    EXPECT_EQ(trace[k].inserted_item_type, 0);
  }
  // A prefix of the complete node is its ancestor with that many items.
  NativePolygonNode* three = tpg_poly_node_prefix(best, 3);
  ASSERT_NE(three, nullptr);
  EXPECT_EQ(tpg_poly_node_info(nullptr, three).number_of_items, 3);
  tpg_poly_free_node(three);
  tpg_poly_free_node(best);
  tpg_poly_free_children(list);
  tpg_poly_free_node(root);
  tpg_poly_free_session(s);
}

TEST(PolyNative, ExpandLayerKeepsWidthOpenChildrenAndEveryCompleteOne) {
  NativePolygonSession* s = open(ten_rectangles);
  NativePolygonNode* root = tpg_poly_session_root(s, 0);
  const NativePolygonNode* layer[1] = {root};
  EXPECT_EQ(tpg_poly_expand_layer(layer, 0, 1, 1), nullptr);
  EXPECT_EQ(last(), "empty native layer or zero width");
  NativePolygonChildren* first = tpg_poly_expand_layer(layer, 1, 1, 1);
  ASSERT_NE(first, nullptr) << last();
  ASSERT_EQ(tpg_poly_children_count(first), 1u);
  NativePolygonNode* child = tpg_poly_child_at(first, 0);
  const NativePolygonNode* mixed[2] = {root, child};
  EXPECT_EQ(tpg_poly_expand_layer(mixed, 2, 1, 4), nullptr);
  EXPECT_EQ(last(), "incompatible native frontier states");
  tpg_poly_free_node(child);
  tpg_poly_free_children(first);
  tpg_poly_free_node(root);
  tpg_poly_free_session(s);
}

std::atomic<int> calls{0};
std::uint8_t count_and_continue(void*) {
  calls.fetch_add(1, std::memory_order_relaxed);
  return 0;
}
std::uint8_t stop_now(void*) { return 1; }

TEST(PolyNative, StopAtOnceReturnsTheStartNode) {
  NativePolygonSession* s = open(ten_rectangles);
  NativePolygonNode* root = tpg_poly_session_root(s, 0);
  NativePolygonSearchStats stats{};
  NativePolygonChildren* list = tpg_poly_candidate_search(root, 3, request(), stop_now, nullptr, &stats, 4);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(tpg_poly_children_count(list), 0u);
  EXPECT_EQ(stats.stop_reason, 2);
  EXPECT_EQ(stats.searches, 0);
  tpg_poly_free_children(list);
  tpg_poly_free_node(root);
  tpg_poly_free_session(s);
}

// Smallest number of bins found by enumerating: each case is small enough to know the optimum.
struct BinCase {
  const char* name;
  std::string text;
  std::int32_t optimum;
};

TEST(PolyNative, SequentialSearchFindsTheOptimalBinCount) {
  const BinCase cases[] = {
      {"ten 2x1 in 10x5", ten_rectangles, 1},
      // Six 3×3 squares: two fit side by side in a 7 × 4 bin, never three; three bins.
      {"six squares", R"({"objective": "bin-packing",
        "bin_types": [{"type": "rectangle", "width": 7, "height": 4, "copies": 6}],
        "item_types": [{"type": "rectangle", "width": 3, "height": 3, "copies": 6}]})", 3},
      // Triangles pair into squares: four right triangles of legs 2 fill two 2 × 2 bins.
      {"triangles", R"({"objective": "bin-packing",
        "bin_types": [{"type": "rectangle", "width": 2, "height": 2, "copies": 4}],
        "item_types": [{"type": "polygon", "copies": 4,
          "vertices": [{"x": 0, "y": 0}, {"x": 2, "y": 0}, {"x": 0, "y": 2}],
          "allowed_rotations": [{"start": 0, "end": 0}, {"start": 180, "end": 180}]}]})", 2},
  };
  for (const BinCase& c : cases) {
    SCOPED_TRACE(c.name);
    NativePolygonSession* s = open(c.text);
    ASSERT_NE(s, nullptr) << last();
    NativePolygonSearchStats stats{};
    NativePolygonSearchRequest r = request(16);
    r.iteration_limit = 3;
    calls = 0;
    NativePolygonResult* result = tpg_poly_sequential_candidate_search(s, r, count_and_continue, nullptr, &stats, 4,
                                                                       nullptr, 0);
    ASSERT_NE(result, nullptr) << last();
    EXPECT_EQ(stats.best_bins, c.optimum);
    ASSERT_GE(tpg_poly_result_count(result), 1u);
    const std::size_t last_candidate = tpg_poly_result_count(result) - 1;
    EXPECT_EQ(tpg_poly_result_bin_count(result, last_candidate), c.optimum);
    std::vector<NativePolygonPlacement> p(tpg_poly_result_placement_count(result, last_candidate));
    tpg_poly_result_copy_placements(result, last_candidate, p.data());
    EXPECT_FALSE(p.empty());
    // A bin-packing search that packs everything in at most two bins ends before any price
    // correction, so it reports no values.
    EXPECT_EQ(tpg_poly_result_value_count(result), c.optimum > 2 ? 1u : 0u);
    EXPECT_EQ(tpg_poly_result_bin_count(result, 99), -1);
    EXPECT_EQ(tpg_poly_result_placement_count(result, 99), 0u);
    EXPECT_GT(calls.load(), 0);  // called from the parallel subproblem runs too
    tpg_poly_free_result(result);
    tpg_poly_free_session(s);
  }
}

// The layout, bins and counters of one sequential search of `text` without a stop callback, and
// the thread starts it asked for.
struct SequentialRun {
  std::vector<NativePolygonPlacement> placements;
  std::int32_t bins = -1;
  std::int64_t nodes = -1, searches = -1;
  std::size_t starts = 0;
};
SequentialRun sequential_run(const std::string& text) {
  SequentialRun out;
  NativePolygonSession* s = open(text);
  EXPECT_NE(s, nullptr) << last();
  if (s == nullptr) return out;
  NativePolygonSearchStats stats{};
  NativePolygonSearchRequest r = request(16);
  r.iteration_limit = 2;
  const std::size_t before = platform::thread_starts();
  NativePolygonResult* result = tpg_poly_sequential_candidate_search(s, r, nullptr, nullptr, &stats, 4, nullptr, 0);
  out.starts = platform::thread_starts() - before;
  EXPECT_NE(result, nullptr) << last();
  if (result != nullptr) {
    const std::size_t best = tpg_poly_result_count(result) - 1;
    out.placements.resize(tpg_poly_result_placement_count(result, best));
    tpg_poly_result_copy_placements(result, best, out.placements.data());
    out.bins = stats.best_bins;
    out.nodes = stats.nodes_expanded;
    out.searches = stats.searches;
    tpg_poly_free_result(result);
  }
  tpg_poly_free_session(s);
  return out;
}

TEST(PolyNative, ASequentialSearchGivesTheSameLayoutWhicheverRunFindsNoThread) {
  // Six 3×3 squares in 7 × 4 bins: three bins. Each bin is a knapsack subproblem of 8 runs, 7 of
  // them on threads of their own.
  constexpr std::size_t kThreads = 7;
  const std::string six_squares = R"({"objective": "bin-packing",
    "bin_types": [{"type": "rectangle", "width": 7, "height": 4, "copies": 6}],
    "item_types": [{"type": "rectangle", "width": 3, "height": 3, "copies": 6}]})";
  const SequentialRun whole = sequential_run(six_squares);
  ASSERT_EQ(whole.bins, 3);
  ASSERT_GE(whole.starts, kThreads);
  ASSERT_EQ(whole.starts % kThreads, 0u);
  // Every start of the first subproblem, and the last start of the search.
  std::vector<std::size_t> refused_starts;
  for (std::size_t k = 1; k <= kThreads; ++k) refused_starts.push_back(k);
  refused_starts.push_back(whole.starts);
  for (const std::size_t k : refused_starts) {
    SCOPED_TRACE(k);
    platform::refuse_thread_start(k);
    const SequentialRun refused = sequential_run(six_squares);
    platform::refuse_thread_start(0);
    // The runs left without a thread ran on the caller: its subproblem tried no later start.
    const std::size_t at = (k - 1) % kThreads + 1;
    EXPECT_EQ(refused.starts, whole.starts - (kThreads - at));
    EXPECT_EQ(refused.bins, whole.bins);
    EXPECT_EQ(refused.nodes, whole.nodes);
    EXPECT_EQ(refused.searches, whole.searches);
    ASSERT_EQ(refused.placements.size(), whole.placements.size());
    for (std::size_t i = 0; i < whole.placements.size(); ++i) {
      const auto& a = refused.placements[i];
      const auto& b = whole.placements[i];
      EXPECT_TRUE(a.bin == b.bin && a.item_type_id == b.item_type_id && a.x == b.x && a.y == b.y &&
                  a.angle == b.angle && a.mirror == b.mirror)
          << i;
    }
  }
}

}  // namespace
