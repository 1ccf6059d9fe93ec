// The byte budget of the polygon searches: an account counts what the searches of the sessions
// given it hold, and a search that finds it reached at its k-th stop test ends there as it ends
// when its stop callback says stop at that test (its deadline), with the same layouts; nodes
// given back and freed leave the account where it started.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "treepacker_geometry/poly_native.h"

namespace {

// Twelve rectangles of distinct sizes and two pentagons on bins of 30 x 20: a search of a dozen
// depths whose insertion lists change from depth to depth.
const std::string fourteen_parts = [] {
  std::string items;
  for (int i = 0; i < 3; ++i) {
    items += R"({"type": "rectangle", "width": )" + std::to_string(4 + 2 * i) + R"(, "height": )" +
             std::to_string(3 + i) + R"(, "copies": 4}, )";
  }
  items += R"({"type": "polygon", "copies": 2, "vertices": [{"x": 0, "y": 0}, {"x": 6, "y": 0}, {"x": 6, "y": 3},
             {"x": 3, "y": 5}, {"x": 0, "y": 3}]})";
  return R"({"objective": "bin-packing", "bin_types": [{"type": "rectangle", "width": 12, "height": 10, "copies": 6}],
    "item_types": [)" + items + "]}";
}();

// The stop callback of the probe: it reads what the account holds at every stop test, says stop
// at the `stop_at`-th, and at the `charge_at`-th charges the account with `charge` bytes (what a
// caller keeps beside the search), so that the budget is reached at that test.
struct Probe {
  const NativePolygonMemoryAccount* account = nullptr;
  std::vector<std::uint64_t> held;
  std::uint64_t stop_at = UINT64_MAX;
  std::uint64_t charge_at = UINT64_MAX;
  std::int64_t charge = 0;
};
uint8_t probe(void* data) {
  auto& p = *static_cast<Probe*>(data);
  p.held.push_back(tpg_poly_memory_account_held(p.account));
  if (p.held.size() == p.charge_at) tpg_poly_memory_account_charge(p.account, p.charge);
  return p.held.size() >= p.stop_at ? 1 : 0;
}

// One run of a search on a fresh session under an account of `limit` bytes (0: none).
struct Outcome {
  NativePolygonSearchStats stats{};
  std::vector<std::uint64_t> held;               // the account at each stop test
  std::vector<std::vector<std::int64_t>> found;  // each layout returned, as whole coordinates
  std::uint64_t stops = 0;
  std::uint64_t held_after = 0;                  // once everything is freed
};

std::vector<std::int64_t> whole(const std::vector<NativePolygonPlacement>& placements) {
  std::vector<std::int64_t> out;
  for (const auto& p : placements)
    out.insert(out.end(), {p.bin, p.item_type_id, static_cast<std::int64_t>(p.x * 1000), static_cast<std::int64_t>(p.y * 1000),
                           static_cast<std::int64_t>(p.angle), p.mirror});
  return out;
}

enum class Search { tree, sequential };

Outcome run(Search search, std::uint64_t limit, std::uint64_t stop_at, std::uint64_t charge_at = UINT64_MAX) {
  Outcome o;
  NativePolygonMemoryAccount* account = tpg_poly_new_memory_account(limit);
  NativePolygonSession* session = tpg_poly_new_session(fourteen_parts.data(), fourteen_parts.size(), 0.0);
  EXPECT_NE(session, nullptr) << tpg_poly_last_error();
  if (session == nullptr) return o;
  EXPECT_EQ(tpg_poly_session_use_memory_account(session, account), 0);
  Probe p{account, {}, stop_at, charge_at, static_cast<std::int64_t>(limit)};
  NativePolygonSearchRequest r{};
  r.queue_size = 16;
  r.iteration_limit = 3;
  if (search == Search::tree) {
    NativePolygonNode* root = tpg_poly_session_root(session, 0);
    NativePolygonChildren* list = tpg_poly_candidate_search(root, 6, r, probe, &p, &o.stats, 16);
    EXPECT_NE(list, nullptr) << tpg_poly_last_error();
    for (std::size_t i = 0; list != nullptr && i < tpg_poly_children_count(list); ++i) {
      NativePolygonNode* child = tpg_poly_child_at(list, i);
      NativePolygonNodeInfo info{};
      tpg_poly_node_info(&info, child);
      std::vector<NativePolygonPlacement> placements(static_cast<std::size_t>(info.number_of_items));
      EXPECT_EQ(tpg_poly_node_export(child, placements.data(), placements.size()), 0);
      o.found.push_back(whole(placements));
      tpg_poly_free_node(child);
    }
    tpg_poly_free_children(list);
    tpg_poly_free_node(root);
  } else {
    // A node budget runs the subproblem's searches one after another, so the tests come in one order.
    r.node_budget = 1'000'000;
    NativePolygonResult* result = tpg_poly_sequential_candidate_search(session, r, probe, &p, &o.stats, 8, nullptr, 0);
    EXPECT_NE(result, nullptr) << tpg_poly_last_error();
    for (std::size_t i = 0; result != nullptr && i < tpg_poly_result_count(result); ++i) {
      std::vector<NativePolygonPlacement> placements(tpg_poly_result_placement_count(result, i));
      tpg_poly_result_copy_placements(result, i, placements.data());
      o.found.push_back(whole(placements));
    }
    tpg_poly_free_result(result);
  }
  if (p.held.size() >= charge_at) tpg_poly_memory_account_charge(account, -p.charge);
  o.held = std::move(p.held);
  o.stops = tpg_poly_memory_account_stops(account);
  tpg_poly_free_session(session);
  o.held_after = tpg_poly_memory_account_held(account);
  tpg_poly_free_memory_account(account);
  return o;
}

TEST(PolyNativeMemory, ASearchAtItsByteBudgetEndsAsAtItsDeadlineWithTheSameLayouts) {
  for (const Search search : {Search::tree, Search::sequential}) {
    SCOPED_TRACE(search == Search::tree ? "tree search" : "sequential value correction");
    const Outcome free_run = run(search, 0, UINT64_MAX);
    EXPECT_EQ(free_run.stats.stop_reason, 0);
    EXPECT_EQ(free_run.stops, 0u);
    EXPECT_EQ(free_run.held_after, 0u);  // every node counted was given back
    ASSERT_FALSE(free_run.found.empty());
    const std::size_t tests = free_run.held.size();
    ASSERT_GT(tests, 100u);
    // A budget the search alone never reaches, reached at the k-th test by what the caller keeps.
    const std::uint64_t budget = *std::max_element(free_run.held.begin(), free_run.held.end()) + 1;
    EXPECT_EQ(run(search, budget, UINT64_MAX).stats.stop_reason, 0);
    std::size_t with_layouts = 0;
    for (const std::size_t k : {std::size_t{1}, std::size_t{2}, std::size_t{9}, tests / 3, tests - tests / 8, tests - 1}) {
      SCOPED_TRACE("k = " + std::to_string(k));
      const Outcome at_budget = run(search, budget, UINT64_MAX, k);
      EXPECT_EQ(at_budget.stats.stop_reason, 3);
      EXPECT_EQ(at_budget.held.size(), k);
      EXPECT_EQ(at_budget.stops, 1u);
      EXPECT_EQ(at_budget.held_after, 0u);
      // The same search told to stop at its k-th test by its callback.
      const Outcome at_deadline = run(search, 0, k);
      EXPECT_EQ(at_deadline.stats.stop_reason, 2);
      EXPECT_EQ(at_budget.stats.nodes_expanded, at_deadline.stats.nodes_expanded);
      EXPECT_EQ(at_budget.found, at_deadline.found);
      if (!at_budget.found.empty()) ++with_layouts;
    }
    // The late stops return what was found before them.
    EXPECT_GE(with_layouts, 1u);
  }
}

TEST(PolyNativeMemory, AnAccountIsSharedBySessionsAndTakenAway) {
  NativePolygonMemoryAccount* account = tpg_poly_new_memory_account(1);
  NativePolygonSession* a = tpg_poly_new_session(fourteen_parts.data(), fourteen_parts.size(), 0.0);
  NativePolygonSession* b = tpg_poly_new_session(fourteen_parts.data(), fourteen_parts.size(), 0.0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(tpg_poly_session_use_memory_account(nullptr, account), -1);
  EXPECT_EQ(tpg_poly_session_use_memory_account(a, account), 0);
  EXPECT_EQ(tpg_poly_session_use_memory_account(b, account), 0);
  // A node of one session held past the budget of one byte ends the other's search at its first test.
  NativePolygonNode* held = tpg_poly_session_root(a, 0);
  EXPECT_GT(tpg_poly_memory_account_held(account), 0u);
  NativePolygonSearchRequest r{};
  r.queue_size = 4;
  r.iteration_limit = 1;
  NativePolygonSearchStats stats{};
  NativePolygonNode* root = tpg_poly_session_root(b, 0);
  NativePolygonChildren* list = tpg_poly_candidate_search(root, 4, r, nullptr, nullptr, &stats, 4);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(stats.stop_reason, 3);
  EXPECT_EQ(stats.nodes_expanded, 0);
  EXPECT_EQ(tpg_poly_memory_account_stops(account), 1u);
  tpg_poly_free_children(list);
  tpg_poly_free_node(root);
  // Taken away, the session's searches are held to nothing.
  EXPECT_EQ(tpg_poly_session_use_memory_account(b, nullptr), 0);
  root = tpg_poly_session_root(b, 0);
  list = tpg_poly_candidate_search(root, 4, r, nullptr, nullptr, &stats, 4);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(stats.stop_reason, 0);
  EXPECT_GT(stats.nodes_expanded, 0);
  tpg_poly_free_children(list);
  tpg_poly_free_node(root);
  tpg_poly_free_node(held);
  tpg_poly_free_session(a);
  tpg_poly_free_session(b);
  EXPECT_GT(tpg_poly_memory_account_peak(account), 0u);
  tpg_poly_free_memory_account(account);
  EXPECT_EQ(tpg_poly_memory_account_held(nullptr), 0u);
  tpg_poly_free_memory_account(nullptr);
}

}  // namespace
