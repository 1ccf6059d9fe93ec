// Native moves and operators with the real tree search: index checks before any work, the size
// bounds between sheet removal and the subproblem, sibling branches of a complete path, the
// candidate cache, partner-sheet transplants, the search operator's scheme keys and the
// incumbent walk's acceptance.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "native_problem_support.hpp"

namespace {

using namespace native_problem_test;

// A validated, materialised layout of the order's squares: `per_sheet[k]` squares on sheet k, in
// rows of `columns` at `pitch` from `origin`.
NativeState grid_state(const NativeIrregularProblem& p, const std::vector<std::size_t>& per_sheet,
                       std::int64_t origin = 0, std::int64_t pitch = 30, std::size_t columns = 3) {
  const auto& local = *p.local;
  IrregularSolveResult r = local.initial_layout->result;
  r.sheets.clear();
  std::size_t next = 0;
  for (std::size_t k = 0; k < per_sheet.size(); ++k) {
    auto sheet = sheet_with(k, {}, local.project.stock[0].id, local.project.stock[0].width, local.project.stock[0].height);
    for (std::size_t i = 0; i < per_sheet[k]; ++i, ++next) {
      auto pl = placed(local.instance_ids.at(next), local.project.parts[0].id,
                       origin + static_cast<std::int64_t>(i % columns) * pitch,
                       origin + static_cast<std::int64_t>(i / columns) * pitch);
      pl.sheet_index = k;
      sheet.placements.push_back(pl);
    }
    r.sheets.push_back(sheet);
  }
  r.metrics = *nesting_irregular::compute_irregular_metrics(local.project, r.sheets);
  r.validation = nesting_irregular::validate_irregular_result(local.project, r);
  if (!r.validation.valid) throw std::runtime_error("fixture layout invalid");
  auto state = local.materialize_irregular_state(r);
  if (!state) throw std::runtime_error("fixture layout not materialised");
  auto layout = local.feasible_layout_of_state(*state);
  auto root = native_session_root_node(*p.session, 0);
  return NativeState{*state, local.irregular_state_score(*state), *root, *layout, empty_native_element_keys()};
}

std::uint64_t candidate_searches_used(const NativeIrregularProblem& p) {
  std::lock_guard lock(p.budget.mutex);
  return p.budget.candidate_search_used;
}

// Every search of a kind leaves its trace in one of these.
struct SearchTrace {
  std::uint64_t candidate_searches, sheet_repacks, transplants, sequential, hits, layers;
  friend bool operator==(const SearchTrace&, const SearchTrace&) = default;
};
SearchTrace trace(const NativeIrregularProblem& p) {
  return {candidate_searches_used(p), p.budget.sheet_repack_used.load(), p.budget.transplant_used.load(),
          p.sequential_searches.load(), p.sequential_cache_hits.load(), p.native_work_used.load()};
}

// The cached documents of the sequential search: whether they held fixed items, and their keys.
std::vector<std::pair<bool, std::int32_t>> cached_documents(const NativeIrregularProblem& p) {
  std::vector<std::pair<bool, std::int32_t>> out;
  std::lock_guard lock(p.sequential_cache.mutex);
  for (const auto& [key, outcome] : p.sequential_cache.value)
    out.emplace_back(key.instance_text.find("\"fixed_items\":[{") != std::string::npos, key.scheme_key);
  std::sort(out.begin(), out.end());
  return out;
}

// A complete state from the tree search itself (depth = instance count).
NativeState complete_state(const NativeIrregularProblem& p, std::int32_t bins) {
  auto root = native_session_root_node(*p.session, 0);
  NativeSearchStats stats{};
  auto children = native_candidate_search(*root, bins, native_request(64, 0, 1, 0.0), native_problem_stop(p), stats,
                                          32, 0);
  if (!children) throw std::runtime_error(children.error().text);
  for (const auto& c : *children)
    if (c.depth() == static_cast<std::int32_t>(p.instance_count))
      if (auto s = native_state_from_node(p, c)) return *s;
  throw std::runtime_error("no complete child");
}

TEST(NativeMoves, StaleIndicesAreRefusedBeforeAnyWork) {
  auto problem = native_problem(squares_order(12, 100, 20), 1);
  const auto s = grid_state(*problem, {9, 3});
  const auto before = trace(*problem);
  const std::vector<NativeMove> refused = {
      {NativeMove::RepackSheetPair{0, 2, 0}},  // second index stale
      {NativeMove::RepackSheetPair{2, 0, 0}},  // first index stale
      {NativeMove::RepackSheetPair{1, 1, 8}},  // one sheet twice is no pair
      {NativeMove::RepackSheet{2, 0}},
      {NativeMove::ClearSheetChecked{2, 0}},
      {NativeMove::Sequential{{0, 2}, problem->instance_text, {1.0}, 2, 1}},
      // ClearSheet's stale index drops nothing: the unchanged list completes to nothing new.
      {NativeMove::ClearSheet{2, 0}},
  };
  for (const auto& m : refused) {
    SCOPED_TRACE(m.kind());
    NativeState copy = s;
    EXPECT_FALSE(apply_native_move(*problem, copy, m));
    EXPECT_EQ(native_state_identity(copy), native_state_identity(s));
  }
  EXPECT_EQ(trace(*problem), before);
  EXPECT_TRUE(cached_documents(*problem).empty());
  // The same pair with both indices in range does search (12 placements: sheet removal).
  NativeState copy = s;
  apply_native_move(*problem, copy, NativeMove{NativeMove::RepackSheetPair{0, 1, 0}});
  EXPECT_NE(trace(*problem), before);
}

TEST(NativeMoves, SheetRemovalBelowNineSubproblemFromNine) {
  auto problem = native_problem(squares_order(17, 100, 20), 1);
  const auto s = grid_state(*problem, {8, 9});
  NativeState a = s;
  apply_native_move(*problem, a, NativeMove{NativeMove::RepackSheet{0, 4}});
  // 8 placements: dropped and completed, a document without fixed items.
  auto docs = cached_documents(*problem);
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_FALSE(docs[0].first);
  NativeState b = s;
  apply_native_move(*problem, b, NativeMove{NativeMove::RepackSheet{1, 4}});
  // 9 placements: 8 freed, one fixed item, searched on the tree path under the move's key.
  docs = cached_documents(*problem);
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(docs[1], (std::pair<bool, std::int32_t>{true, 4}));
}

TEST(NativeMoves, PairBoundIsSixtyFivePlacements) {
  // 5 × 5 squares, ten to a row: 64 together are dropped and completed, 65 go to the subproblem.
  for (const auto& [sheets, fixed] :
       std::vector<std::pair<std::vector<std::size_t>, bool>>{{{32, 32}, false}, {{33, 32}, true}}) {
    SCOPED_TRACE(sheets[0]);
    auto problem = native_problem(squares_order(static_cast<std::uint32_t>(sheets[0] + sheets[1]), 100, 5), 0);
    const auto s = grid_state(*problem, sheets, 0, 10, 10);
    NativeState copy = s;
    apply_native_move(*problem, copy, NativeMove{NativeMove::RepackSheetPair{0, 1, 0}});
    const auto docs = cached_documents(*problem);
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(docs[0].first, fixed);
  }
}

TEST(NativeMoves, PrefixAlternativesReopenOnlyTheLastEightLevels) {
  // 30 × 30 squares, nine to a sheet: a complete path over three sheets.
  auto problem = native_problem(squares_order(20, 100, 30), 1);
  const auto s = complete_state(*problem, 3);
  ASSERT_EQ(s.node.depth(), 20);
  ASSERT_GE(s.sheets().size(), 3u);
  EXPECT_TRUE(native_prefix_alternatives(*problem, s, 11).empty());
  EXPECT_TRUE(native_prefix_alternatives(*problem, s, 20).empty());
  EXPECT_EQ(problem->native_work_used.load(), 0u);
  const auto alternatives = native_prefix_alternatives(*problem, s, 12);
  EXPECT_EQ(problem->native_work_used.load(), 1u);
  EXPECT_FALSE(alternatives.empty());
  // 18 placements precede the last sheet, so depth 12 lies before it: the prefix keeps its guide
  // and the children its key; none is the path's own next node.
  auto own_next = native_node_prefix(s.node, 13);
  ASSERT_TRUE(own_next);
  for (const auto& c : alternatives) {
    EXPECT_EQ(c.depth(), 13);
    EXPECT_EQ(c.scheme_key, 0);
    EXPECT_FALSE(native_node_info_equal(c.info, own_next->info));
  }
  // Within the last sheet the prefix is re-guided to guide 2 or 3.
  const auto last = native_prefix_alternatives(*problem, s, 19);
  EXPECT_FALSE(last.empty());
  for (const auto& c : last) EXPECT_EQ(c.scheme_key >> 3, 2);
  // The layer budget is spent per expansion; when it is gone nothing is expanded.
  problem->native_work_used.store(problem->native_work_limit);
  EXPECT_TRUE(native_prefix_alternatives(*problem, s, 12).empty());
}

TEST(NativeMoves, CandidateCacheAnswersRepeatsAndEmptiesAtThirtyTwo) {
  auto problem = native_problem(squares_order(6, 100, 20), 1);
  auto root = native_session_root_node(*problem->session, 0);
  NativeSearchStats stats{};
  auto children = native_candidate_search(*root, 1, native_request(64, 0, 1, 0.0), native_problem_stop(*problem),
                                          stats, 32, 0);
  ASSERT_TRUE(children);
  auto complete = std::find_if(children->begin(), children->end(), [](const NativeNode& c) { return c.depth() == 6; });
  ASSERT_NE(complete, children->end());
  const auto count = problem->native_layout_count.load();
  auto first = native_state_from_node(*problem, *complete);
  ASSERT_TRUE(first);
  EXPECT_EQ(problem->native_layout_count.load(), count + 1);
  auto again = native_state_from_node(*problem, *complete);
  ASSERT_TRUE(again);
  EXPECT_EQ(problem->native_layout_count.load(), count + 1);  // answered from the cache
  EXPECT_EQ(native_state_identity(*again), native_state_identity(*first));
  // 32 entries stored: the next new node starts the cache again from empty.
  {
    std::lock_guard lock(problem->candidate_cache.mutex);
    auto& cache = problem->candidate_cache.value;
    cache.clear();
    for (std::uint32_t k = 0; k < 32; ++k) cache.emplace(NativeCandidateCacheKey{1000 + k, {}}, *first);
  }
  ASSERT_TRUE(native_state_from_node(*problem, *complete));
  EXPECT_EQ(problem->candidate_cache.value.size(), 1u);
}

TEST(NativeMoves, FromNodeKeepsTheStateOrTakesABetterIdentity) {
  auto problem = native_problem(squares_order(20, 100, 30), 1);
  const auto s = complete_state(*problem, 3);
  auto alternatives = native_prefix_alternatives(*problem, s, 15);
  ASSERT_FALSE(alternatives.empty());
  const auto before = candidate_searches_used(*problem);
  for (auto& node : alternatives) {
    NativeState copy = s;
    const bool changed = apply_native_move(*problem, copy, NativeMove{NativeMove::FromNode{node}});
    EXPECT_EQ(changed, native_state_identity(copy) != native_state_identity(s));
    if (changed) {
      EXPECT_EQ(copy.node.depth(), 20);
      EXPECT_TRUE(copy.evaluation.valid);
    }
  }
  // One unit of kind 0 per search, whatever it found (until the kind is spent).
  EXPECT_EQ(candidate_searches_used(*problem),
            std::min<std::uint64_t>(before + alternatives.size(), problem->budget.candidate_search_limit));
}

TEST(NativePartnerOperators, KickChainsTransplantsRandomMakesOneEach) {
  // Current: squares at the sheet origin; partner: the same squares 10 further in, so every
  // partner sheet is missing from the current layout.
  auto problem = native_problem(squares_order(4, 100, 60), 0);
  const auto& local = *problem->local;
  auto one_per_sheet = [&](std::int64_t at) {
    IrregularSolveResult r = local.initial_layout->result;
    r.sheets.clear();
    for (std::size_t i = 0; i < 4; ++i) {
      auto pl = placed(local.instance_ids[i], "Q", at, at);
      r.sheets.push_back(sheet_with(i, {pl}, "S"));
    }
    r.metrics = *nesting_irregular::compute_irregular_metrics(local.project, r.sheets);
    r.validation = nesting_irregular::validate_irregular_result(local.project, r);
    auto st = local.materialize_irregular_state(r);
    auto layout = local.feasible_layout_of_state(*st);
    return NativeState{*st, local.irregular_state_score(*st), *native_session_root_node(*problem->session, 0),
                       *layout, empty_native_element_keys()};
  };
  const auto current = one_per_sheet(0);
  const auto partner = one_per_sheet(10);
  const auto moved = native_sheet_key(partner.sheets()[0]);
  auto count_moved = [&](const NativeState& s) {
    return std::count_if(s.sheets().begin(), s.sheets().end(),
                         [&](const auto& sh) { return native_sheet_key(sh) == moved; });
  };
  NativeStepContext ctx{current.evaluation, 77, native_state_identity(current), native_state_identity(partner), 2, 2};
  std::vector<NativeOperatorCandidate> kick;
  EXPECT_TRUE(native_operator_candidate_moves(*problem, current, partner, ctx, kick));
  ASSERT_EQ(kick.size(), 2u);
  EXPECT_EQ(count_moved(kick[0].state), 1);
  EXPECT_EQ(count_moved(kick[1].state), 2);  // built on the first
  for (const auto& c : kick) {
    EXPECT_EQ(c.family, 4);
    EXPECT_EQ(c.op, native_adapter_key(211));
    EXPECT_EQ(c.parent_identity, ctx.parent_identity);
    EXPECT_EQ(c.parent_identity_again, ctx.parent_identity);
    EXPECT_EQ(c.partner_identity, ctx.partner_identity);
    EXPECT_EQ(c.parent_score, current.evaluation);
    EXPECT_EQ(c.child_score, c.state.evaluation);
    EXPECT_EQ(c.move_count, 2u);
    EXPECT_EQ(c.context_word, 77u);
    EXPECT_TRUE(c.state.evaluation.valid);
    EXPECT_EQ(c.state.sheets().size(), 4u);
  }
  std::vector<NativeOperatorCandidate> random;
  EXPECT_TRUE(native_operator_candidate_moves_b(*problem, current, partner, ctx, random));
  ASSERT_EQ(random.size(), 2u);  // the cap
  for (const auto& c : random) {
    EXPECT_EQ(c.family, 3);
    EXPECT_EQ(count_moved(c.state), 1);
  }
  // The current layout is never changed by either operator.
  EXPECT_EQ(count_moved(current), 0);
}

TEST(NativeSearchOperator, OnePassPerCapUnderTheRotatedKey) {
  for (std::uint64_t rotation : {0u, 1u, 2u, 3u}) {
    SCOPED_TRACE(rotation);
    auto problem = native_problem(squares_order(12, 100, 20), 1);
    const auto s = grid_state(*problem, {3, 9});
    NativeStepContext ctx{s.evaluation, 5, native_state_identity(s), 0, 1, 2};
    std::vector<NativeOperatorCandidate> out;
    native_operator_search_moves(*problem, s, ctx, out, rotation);
    EXPECT_EQ(problem->budget.sheet_repack_used.load(), 1u);
    const auto docs = cached_documents(*problem);
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(docs[0], (std::pair<bool, std::int32_t>{true, static_cast<std::int32_t>(8 * (rotation % 2))}));
    for (const auto& c : out) {
      EXPECT_EQ(c.family, 2);
      EXPECT_EQ(c.op, native_adapter_key(213));
      EXPECT_FALSE(c.partner_identity);
      EXPECT_NE(native_state_identity(c.state), native_state_identity(s));
    }
  }
  // Small sheets only among the first two: no repack at all.
  auto problem = native_problem(squares_order(17, 100, 20), 1);
  const auto s = grid_state(*problem, {8, 8, 1});
  NativeStepContext ctx{s.evaluation, 5, native_state_identity(s), 0, 2, 2};
  std::vector<NativeOperatorCandidate> out;
  native_operator_search_moves(*problem, s, ctx, out, 0);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(problem->budget.sheet_repack_used.load(), 0u);
}

TEST(NativeIncumbentWalk, NeverReturnsAWorseOrInvalidLayoutAndRepeats) {
  for (std::uint64_t seed : {1u, 7u, 99u, 12345u}) {
    SCOPED_TRACE(seed);
    NativeIncumbentWalk walks[2];
    for (int run = 0; run < 2; ++run) {
      auto problem = native_problem(squares_order(14, 100, 20), 2);
      const auto s = grid_state(*problem, {5, 4, 5});
      std::uint64_t x = seed;
      walks[run] = native_operator_improve_incumbent(*problem, s, 6, x);
      // The fixture's node is the root (depth 0), so no pass tried a branch restart.
      EXPECT_EQ(problem->native_work_used.load(), 0u);
      EXPECT_TRUE(walks[run].state.evaluation.valid);
      EXPECT_TRUE(compare_native_candidate_keys(walks[run].state.evaluation, s.evaluation) >= 0);
      EXPECT_LE(walks[run].accepted + walks[run].rejected, 6u);
    }
    EXPECT_EQ(walks[0].state.sheets(), walks[1].state.sheets());
    EXPECT_EQ(walks[0].accepted, walks[1].accepted);
    EXPECT_EQ(walks[0].rejected, walks[1].rejected);
  }
}

TEST(NativeImproveHook, RepacksKeepOnlyStrictImprovements) {
  auto problem = native_problem(squares_order(14, 100, 20), 2);
  const auto s = grid_state(*problem, {5, 4, 5});
  auto r = native_problem_improve_state(*problem, s, 8, std::nullopt, {0, 0, 2});
  EXPECT_GT(r.report.searches, 0u);
  EXPECT_EQ(r.report.accepted + r.report.rejected, r.report.searches);
  EXPECT_EQ(r.report.improved, r.report.accepted > 0);
  if (r.report.improved) {
    EXPECT_TRUE(compare_native_candidate_keys(r.state.evaluation, s.evaluation) > 0);
  } else {
    EXPECT_EQ(native_state_identity(r.state), native_state_identity(s));
  }
  EXPECT_TRUE(r.state.evaluation.valid);
}

}  // namespace

namespace {

using namespace native_problem_test;

TEST(NativeImproveHook, EightPlacementsAreDroppedNineGoToTheSubproblem) {
  for (const auto& [count, fixed] : std::vector<std::pair<std::size_t, bool>>{{8, false}, {9, true}}) {
    SCOPED_TRACE(count);
    auto problem = native_problem(squares_order(static_cast<std::uint32_t>(count), 100, 20), 1);
    const auto s = grid_state(*problem, {count});
    native_problem_improve_state(*problem, s, 1, std::nullopt, {0, 0, 4});
    const auto docs = cached_documents(*problem);
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(docs[0].first, fixed);
    if (fixed) EXPECT_EQ(docs[0].second, 16);  // the first scheme key of the hook
  }
}

TEST(NativeProposalsOnAPath, GuidedReopensTheLastLevelsOfACompletePath) {
  // Eight parts of three shapes: every level of a complete path is among its last eight.
  auto problem = native_problem(concave_order(), 1);
  const auto s = complete_state(*problem, 3);
  const auto elements = native_sheet_elements(s);
  const std::size_t last = elements.size() - 1;
  std::vector<NativeMoveProposal> out;
  native_operator_moves(*problem, s, 1, 0, &elements[last], out, {});
  ASSERT_FALSE(out.empty());
  for (std::size_t i = 0; i < out.size(); ++i) {
    ASSERT_EQ(out[i].move.kind(), 1u);
    EXPECT_EQ(out[i].priority, 10000 - static_cast<std::int64_t>(i));
    EXPECT_EQ(std::get<NativeMove::FromNode>(out[i].move.value).node.depth(),
              static_cast<std::int32_t>(elements[last].placement_offset) + 1);
  }
  // An incomplete path (a state not at full depth) is rebuilt instead.
  NativeState partial = s;
  partial.node.info.number_of_items = 3;
  out.clear();
  native_operator_moves(*problem, partial, 1, 0, &elements[last], out, {});
  ASSERT_EQ(out.size(), 4u);
  for (const auto& p : out) EXPECT_TRUE(p.move.kind() == 2u || p.move.kind() == 3u);
  // No layer budget: the alternatives are empty and nothing is proposed.
  problem->native_work_used.store(problem->native_work_limit);
  out.clear();
  native_operator_moves(*problem, s, 1, 0, &elements[last], out, {});
  EXPECT_TRUE(out.empty());
}

TEST(NativeProposalsOnAPath, FollowUpRepeatsTheStoredCompletion) {
  auto problem = native_problem(squares_order(12, 100, 20), 1);
  const auto s = grid_state(*problem, {9, 3});
  NativeSequentialMove follow{{1}, "{\"objective\":1}", {0.5, 2.0}, 2, 3};
  const auto before = native_problem_guided_lists(*problem, s);
  EXPECT_EQ(std::find(before.begin(), before.end(), native_adapter_key(215)), before.end());
  {
    std::lock_guard lock(problem->completion_contexts.mutex);
    problem->completion_contexts.value.emplace(s.sheets(), follow);
  }
  const auto keys = native_problem_guided_lists(*problem, s);
  EXPECT_NE(std::find(keys.begin(), keys.end(), native_adapter_key(215)), keys.end());
  std::vector<NativeMoveProposal> out;
  NativeElement ignored{0, 0, 0, 0};
  native_operator_moves(*problem, s, 6, 215, &ignored, out, {});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(std::get<NativeMove::Sequential>(out[0].move.value), follow);
  EXPECT_EQ(out[0].priority, 100);
  EXPECT_EQ(out[0].op, native_adapter_key(215));
}

TEST(NativeOperatorsConcurrently, SharedProblemStaysConsistent) {
  auto problem = native_problem(squares_order(14, 100, 20), 2);
  problem->budget.candidate_search_limit = 64;
  const auto s = grid_state(*problem, {5, 4, 5});
  std::vector<NativeIncumbentWalk> walks(4);
  std::vector<NativeImproveOutcome> improved(4);
  {
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        std::uint64_t x = 0x1234 + t;
        walks[t] = native_operator_improve_incumbent(*problem, s, 3, x);
        improved[t] = native_problem_improve_state(*problem, s, 2, std::nullopt, {t, 0, 2});
        std::vector<NativeMoveProposal> out;
        native_operator_moves(*problem, s, 6, 211, nullptr, out, {t, 0, 0, 1});
      });
  }
  for (std::size_t t = 0; t < 4; ++t) {
    EXPECT_TRUE(walks[t].state.evaluation.valid);
    EXPECT_TRUE(compare_native_candidate_keys(walks[t].state.evaluation, s.evaluation) >= 0);
    EXPECT_TRUE(improved[t].state.evaluation.valid);
  }
  std::lock_guard lock(problem->budget.mutex);
  EXPECT_LE(problem->budget.candidate_search_used, problem->budget.candidate_search_limit);
}

}  // namespace
