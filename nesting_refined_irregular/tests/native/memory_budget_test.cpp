// The native path's searches under their byte budget: a candidate search or a sequential search
// of the native path whose account reaches the budget at its k-th stop test ends there with what
// it had found, as one its stop callback ends at that test; a solve whose budget its searches
// reach still ends with a valid layout and says so in its diagnostics.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "native_support.hpp"
#include "nesting_refined_irregular/native/bridge.hpp"
#include "nesting_refined_irregular/native/solve_path.hpp"

namespace {

using namespace native_test;

// The stop test of the probe: at the `charge_at`-th call it charges the account with `charge`
// bytes (what a caller keeps beside the search); from the `stop_at`-th on it says stop.
struct Probe {
  const NativeMemoryAccount* account = nullptr;
  std::uint64_t calls = 0;
  std::uint64_t stop_at = UINT64_MAX;
  std::uint64_t charge_at = UINT64_MAX;
  std::int64_t charge = 0;
};
std::uint8_t probe_stop(void* data) {
  auto& p = *static_cast<Probe*>(data);
  ++p.calls;
  if (p.calls == p.charge_at) tpg_poly_memory_account_charge(p.account->get(), p.charge);
  return p.calls >= p.stop_at ? 1 : 0;
}

struct Searched {
  std::int32_t stop_reason = 0;
  std::uint64_t calls = 0;
  std::vector<std::vector<NativePolygonPlacement>> found;
};

bool same(const std::vector<std::vector<NativePolygonPlacement>>& a,
          const std::vector<std::vector<NativePolygonPlacement>>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
           return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(NativePolygonPlacement)) == 0;
         });
}

enum class Kind { candidate, sequential };

// One search of the kind on a fresh session of the order under a budget of `limit` bytes.
Searched search(Kind kind, const std::string& text, std::uint64_t limit, std::uint64_t stop_at,
                std::uint64_t charge_at = UINT64_MAX) {
  Searched out;
  auto account = native_memory_account(limit);
  auto session = native_polygon_instance_with_ratio(text, 0.05);
  EXPECT_TRUE(account && session);
  if (!account || !session) return out;
  use_native_memory_account(**session, *account);
  Probe p{account->get(), 0, stop_at, charge_at, static_cast<std::int64_t>(limit)};
  const NativeStopContext stop{&probe_stop, &p};
  if (kind == Kind::candidate) {
    auto root = native_session_root_node(**session, 0);
    NativeSearchStats stats{};
    auto children = native_candidate_search(*root, 8, native_request(8, 0, 1, 0.05), stop, stats, 16, 0);
    EXPECT_TRUE(children.has_value());
    out.stop_reason = stats.stop_reason;
    for (const auto& c : children.value_or(std::vector<NativeNode>{}))
      if (auto placed = export_native_node_placements(c)) out.found.push_back(std::move(*placed));
  } else {
    // A node budget runs the subproblems' searches one after another: their tests come in one order.
    auto result = run_sequential_candidate_search(**session, native_request(8, 1'000'000, 2, 0.05), stop, 8, {});
    EXPECT_TRUE(result.has_value());
    if (result) {
      out.stop_reason = result->stats.stop_reason;
      for (auto& c : result->candidates) out.found.push_back(std::move(c.placements));
    }
  }
  out.calls = p.calls;
  if (p.calls >= charge_at) tpg_poly_memory_account_charge((*account)->get(), -p.charge);
  return out;
}

TEST(NativeMemoryBudget, ASearchReachingItsBudgetAtTheKthTestEndsThereWithWhatItFound) {
  const std::string text = instance_text_of(concave_order());
  for (const Kind kind : {Kind::candidate, Kind::sequential}) {
    SCOPED_TRACE(kind == Kind::candidate ? "candidate search" : "sequential search");
    const Searched free_run = search(kind, text, 0, UINT64_MAX);
    ASSERT_EQ(free_run.stop_reason, 0);
    ASSERT_FALSE(free_run.found.empty());
    ASSERT_GT(free_run.calls, 30u);
    // More than the searches alone ever hold: the budget is reached only by the charge at test k.
    const std::uint64_t budget = std::uint64_t{1} << 40;
    EXPECT_EQ(search(kind, text, budget, UINT64_MAX).stop_reason, 0);
    bool late_found = false;
    for (const std::uint64_t k : {std::uint64_t{1}, std::uint64_t{3}, free_run.calls / 2, free_run.calls - 1}) {
      SCOPED_TRACE("k = " + std::to_string(k));
      const Searched at_budget = search(kind, text, budget, UINT64_MAX, k);
      EXPECT_EQ(at_budget.stop_reason, 3);
      EXPECT_EQ(at_budget.calls, k);
      const Searched at_deadline = search(kind, text, 0, k);
      EXPECT_EQ(at_deadline.stop_reason, 2);
      EXPECT_TRUE(same(at_budget.found, at_deadline.found));
      if (k == free_run.calls - 1) late_found = !at_budget.found.empty();
    }
    EXPECT_TRUE(late_found);
  }
}

TEST(NativeMemoryBudget, ASolveWhoseSearchesReachTheirBudgetEndsWithAValidLayoutAndSaysSo) {
  const auto order = squares_order(14, 200, 45);
  IrregularSolveOptions options{&still_clock, &fixed_keys};
  options.path = IrregularSolvePath::Native;
  auto free_solve = solve_refined_irregular(order, RefinedProfile::quick, 7, nullptr, nullptr, nullptr, nullptr,
                                            std::nullopt, nullptr, options);
  ASSERT_TRUE(free_solve) << free_solve.error().message();
  EXPECT_EQ(free_solve->search_statistics.native_search_memory_stops, 0u);
  EXPECT_EQ(free_solve->search_statistics.native_search_memory_budget, 0u);
  for (const std::uint64_t budget : {std::uint64_t{1}, std::uint64_t{64} << 10}) {
    SCOPED_TRACE(budget);
    options.search_memory_budget = budget;
    auto out = solve_refined_irregular(order, RefinedProfile::quick, 7, nullptr, nullptr, nullptr, nullptr, std::nullopt,
                                       nullptr, options);
    ASSERT_TRUE(out) << out.error().message();
    const auto& r = out->refined_layout.result;
    EXPECT_TRUE(r.validation.valid);
    EXPECT_TRUE(nesting_irregular::validate_irregular_result(order, r).valid);
    EXPECT_EQ(r.decoder, native_geometry_label(RefinedProfile::quick));
    EXPECT_GT(out->search_statistics.native_search_memory_stops, 0u);
    EXPECT_EQ(out->search_statistics.native_search_memory_budget, budget);
  }
}

}  // namespace
