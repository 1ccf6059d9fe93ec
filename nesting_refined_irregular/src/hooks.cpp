// The hook operations of the polygon problem as the search engine calls them: identities, element
// keys, the elite descriptor, guided hints and proposals, the state distance, the improvement
// step and the adapter kick.
#include <algorithm>
#include <bit>

#include "nesting_refined_irregular/problem.hpp"
#include "platform/fnv1a.hpp"
#include "platform/saturating.hpp"

namespace nesting_refined_irregular {

using refined_engine::OperatorFamilyTag;
using refined_engine::OperatorKey;
using platform::sat_add;

namespace {
// Ids as used below: 1 covers relocations and contact swaps, 2 orientation changes, 3 front moves
// and, above 24 instances, relocations to another sheet, 4 stock swaps and 6 block rebuilds.
constexpr OperatorKey adapter(std::uint16_t id) { return OperatorKey::of(OperatorFamilyTag::Adapter, id); }

// The learning element key of an applied move and the operator it is accounted to.
std::pair<std::uint64_t, OperatorKey> move_key(const LocalMove& m) {
  // The top four bits hold a tag for the kind of move, so equal operands under different kinds
  // give different keys. Swapping positions 2 and 5 gives 0x1000000002000005. The operands stay
  // apart only while `second` is below 2^24 and `first` does not reach the tag bits. The pair is
  // not ordered first, so swapping 5 and 2 has a key of its own.
  switch (m.kind) {
    case LocalMoveKind::RelocatePart:
      // Operands are rotated and XORed here instead of packed, and the mode is part of the key.
      // With first 3, second 2 and mode 1 the result is 0x7000000200000301.
      return {std::rotl(m.first, 8) ^ std::rotl(m.second, 32) ^ (0x7000000000000000ULL + m.mode), adapter(1)};
    case LocalMoveKind::SwapPositions:
      return {(m.first << 24) | m.second | 0x1000000000000000ULL, refined_engine::kGuidedKey};
    case LocalMoveKind::MovePosition:
      return {(m.first << 24) | m.second | 0x2000000000000000ULL, refined_engine::kGuidedKey};
    case LocalMoveKind::ReverseSegment:
      return {(m.first << 24) | m.second | 0x3000000000000000ULL, refined_engine::kGuidedKey};
    case LocalMoveKind::RotateOrientation:
      return {std::uint64_t{m.orientation} | (m.first << 16) | 0x4000000000000000ULL, adapter(2)};
    case LocalMoveKind::MoveToFront: return {m.first | 0x5000000000000000ULL, adapter(3)};
    case LocalMoveKind::SwapStock: return {(m.first << 24) | m.second | 0x6000000000000000ULL, adapter(4)};
    case LocalMoveKind::BlockRebuild: return {std::uint64_t{m.mode} | 0x8000000000000000ULL, adapter(6)};
  }
  // Reached only by a kind value that none of the cases names; the key 0 then carries no kind tag.
  return {0, refined_engine::kGuidedKey};
}

}  // namespace

// With a decoded layout the answer is the layout's own fingerprint and `depth` plays no part.
// Without one, the hash covers the first `depth` entries of the canonical instance order and then
// the used sheet count, so orders that differ only further back share a value if their sheet
// counts agree.
std::uint64_t IrregularRefinedProblem::fingerprint_irregular_layout(const State& s, std::uint64_t depth) const {
  auto ev = evaluate_irregular_state(s);
  if (ev->layout) return ev->layout_fingerprint;
  const State key = irregular_cache_key(s);
  std::uint64_t h = 0xa24baed4963ee407ULL;
  const auto& order = key.decode_order.instance_order;
  // A depth of 0 still hashes one entry.
  const std::uint64_t limit = std::max<std::uint64_t>(depth, 1);
  // The rotated position is mixed into the word, so the same instances in another order hash
  // differently: instance 3 at position 1 folds in 0x20003.
  for (std::uint64_t i = 0; i < order.size() && i < limit; ++i) h = platform::fnv1a_fold_word(h, std::rotl(i, 17) ^ order[i]);
  return platform::fnv1a_fold_word(h, evaluate_irregular_state(key)->score.used_sheet_count);
}

// Keys are appended for the features of the canonical form, so states that share that form report
// the same elements. The features are neighbouring pairs at the front of the order and the leading
// orientation of the non-empty lists.
void IrregularRefinedProblem::local_problem_element_keys(const State& s, std::vector<std::uint64_t>& out) const {
  const State key = irregular_cache_key(s);
  const auto& order = key.decode_order.instance_order;
  // At most 16 pairs are reported. The test on k + 1 keeps the second read inside the order: five
  // instances give four pairs, and one or none gives no pair.
  for (std::size_t k = 0; k < 16 && k + 1 < order.size(); ++k)
    out.push_back((order[k] << 24) | order[k + 1] | 0xA000000000000000ULL);
  const auto& lists = key.decode_order.orientation_orders;
  // Only the head of a list counts, as in the state distance. List 2 with orientation 3 in front
  // gives 0xB000000000020003.
  for (std::uint64_t i = 0; i < lists.size(); ++i)
    if (!lists[i].empty()) out.push_back((i << 16) | lists[i][0] | 0xB000000000000000ULL);
}

// A state that did not decode to a layout is described with a contact count of 0; its score is
// used all the same.
void IrregularRefinedProblem::irregular_problem_elite_descriptor(const State& s, std::vector<std::int64_t>& out) const {
  auto ev = evaluate_irregular_state(s);
  irregular_elite_descriptor_of(ev->score, ev->layout ? ev->layout->analysis.contacts.size() : 0, out);
}

// Hints are built as tag, first, second, priority and operator. What first and second mean depends
// on the tag: 0 is an instance and its weak sheet, 1 two touching instances, 2 an orientation
// list, 3 the stock order and 4 the fallback instance. `local_problem_small_order_proposals` and
// `edge_hint_key` switch on the same tags, so a new tag has to be added in all three places.
void IrregularRefinedProblem::local_problem_guided_lists(const State& s, std::vector<GuidedHint>& out) const {
  auto ev = evaluate_irregular_state(s);
  // The layout names instances by string id while moves use indices. An id absent from the index
  // drops its hint instead of failing the call.
  auto resolve = [&](const std::string& id) -> std::optional<std::uint64_t> {
    auto it = instance_index.find(id);
    if (it == instance_index.end()) return std::nullopt;
    return it->second;
  };
  if (ev->layout) {
    const auto& sheets = ev->layout->result.sheets;
    for (const std::uint64_t w : ev->layout->analysis.weak_sheet_indices) {
      // The sheet is looked up by its `sheet_index` field, not by its place in the vector; a weak
      // index with no matching sheet is skipped.
      auto sh = std::find_if(sheets.begin(), sheets.end(),
                             [&](const IrregularSheetLayout& x) { return x.sheet_index == w; });
      if (sh == sheets.end()) continue;
      for (const auto& pl : sh->placements)
        if (auto i = resolve(pl.part_instance_id)) out.push_back({0, *i, w, 1000, adapter(3)});
    }
    // Longer contacts rank higher and can pass the weak-sheet hints: a projected length of 700
    // gives priority 1200 against their fixed 1000.
    for (const auto& c : ev->layout->analysis.contacts) {
      auto l = resolve(c.left_part_instance_id), r = resolve(c.right_part_instance_id);
      if (l && r)
        out.push_back({1, *l, *r, static_cast<std::int64_t>(500 + c.projected_contact_length), adapter(1)});
    }
  }
  const auto& lists = s.decode_order.orientation_orders;
  // A list with fewer than two entries offers no other orientation to choose, so it gets no hint.
  for (std::uint64_t i = 0; i < lists.size(); ++i)
    if (lists[i].size() >= 2) out.push_back({2, i, 0, 250, adapter(2)});
  if (s.decode_order.stock_order.size() >= 2) out.push_back({3, 0, 0, 200, adapter(4)});
  // The fallback gives a non-empty order at least one hint. It looks at the whole of `out`, so
  // entries the caller left there suppress it.
  if (out.empty() && !s.decode_order.instance_order.empty())
    out.push_back({4, s.decode_order.instance_order[0], 0, 1, refined_engine::kRandomKey});
}

// Turns one operator into concrete moves. Block rebuilds are handled first, for any order size. Up
// to 24 instances, other adapter operators filter the local moves by kind, and the remaining
// operators go to the small-order proposals. Above 24 instances only adapter operators yield
// anything, and only relocations.
void IrregularRefinedProblem::local_problem_guided_lists_b(const State& s, std::uint16_t family, std::uint16_t id,
                                                           const GuidedHint* hint,
                                                           std::vector<GuidedMoveProposal>& out) const {
  const bool is_adapter = family == static_cast<std::uint16_t>(OperatorFamilyTag::Adapter);
  if (is_adapter && id == 6) {
    // Rebuilds are proposed only for projects with exactly one stock type, and none once the
    // solve's deadline or a stop request has come.
    if (project.stock.size() != 1 || deadline_passed() || stop_requested()) return;
    // Modes 0 to 8 are the same nine that `perturb` draws from with its remainder by 9.
    for (std::uint8_t mode = 0; mode <= 8; ++mode)
      out.push_back({LocalMove::of(LocalMoveKind::BlockRebuild, 0, 0, mode), 1000, adapter(6)});
    return;
  }
  if (n() <= 24 && !is_adapter) {
    local_problem_small_order_proposals(s, hint, out);
    return;
  }
  if (n() <= 24) {
    // The cap of eight counts this call's own additions, so entries already in `out` do not use it
    // up.
    std::size_t added = 0;
    for (const auto& m : propose_local_moves(s)) {
      std::optional<std::uint16_t> mid;
      switch (m.kind) {
        case LocalMoveKind::BlockRebuild: mid = 6; break;
        case LocalMoveKind::RelocatePart: mid = 1; break;
        case LocalMoveKind::RotateOrientation: mid = 2; break;
        case LocalMoveKind::MoveToFront: mid = 3; break;
        case LocalMoveKind::SwapStock: mid = 4; break;
        default: break;
      }
      if (mid && *mid == id) {
        out.push_back({m, 1000, adapter(id)});
        if (++added == 8) break;
      }
    }
    return;
  }
  auto ev = evaluate_irregular_state(s);
  if (!ev->layout || !is_adapter) return;
  // Relocations are split by target. With an instance now on sheet 2, a move to sheet 2 belongs to
  // operator 1 and a move to sheet 0 to operator 3. An instance the analysis does not list counts
  // as leaving its sheet.
  for (const auto& m : propose_local_moves(s)) {
    if (m.kind != LocalMoveKind::RelocatePart) continue;
    bool stays = false;
    for (const auto& part : ev->layout->analysis.parts) {
      auto it = instance_index.find(part.part_instance_id);
      if (it != instance_index.end() && it->second == m.first) {
        stays = part.sheet_index == m.second;
        break;
      }
    }
    if ((id == 1 && stays) || (id == 3 && !stays)) out.push_back({m, 1000, adapter(id)});
    // This cap looks at the total size of `out`, so a call that starts with an empty list ends
    // after eight proposals.
    if (out.size() > 7) break;
  }
}

// Up to four relocations come first at priority 2000, above the fixed priorities of the moves that
// follow and whatever the hint says. A hint then adds only the moves its tag stands for; without
// one, swaps of neighbours near the front of the order are added instead.
void IrregularRefinedProblem::local_problem_small_order_proposals(const State& s, const GuidedHint* hint,
                                                                  std::vector<GuidedMoveProposal>& out) const {
  std::size_t taken = 0;
  for (const auto& m : propose_local_moves(s)) {
    if (m.kind != LocalMoveKind::RelocatePart) continue;
    out.push_back({m, 2000, adapter(1)});
    if (++taken == 4) break;
  }
  const auto& order = s.decode_order.instance_order;
  if (hint) {
    switch (hint->tag) {
      case 0: out.push_back({LocalMove::of(LocalMoveKind::MoveToFront, hint->first), 1000, adapter(3)}); break;
      // The hint names instances but a swap needs positions, so both are searched in the order.
      // With order 4, 7, 2 and a hint for 7 and 2, the move swaps positions 1 and 2. If either is
      // missing, nothing is added.
      case 1: {
        auto p = std::find(order.begin(), order.end(), hint->first);
        auto q = std::find(order.begin(), order.end(), hint->second);
        if (p != order.end() && q != order.end())
          out.push_back({LocalMove::of(LocalMoveKind::SwapPositions, static_cast<std::uint64_t>(p - order.begin()),
                                       static_cast<std::uint64_t>(q - order.begin())),
                         500, adapter(1)});
        break;
      }
      case 2: {
        const auto& lists = s.decode_order.orientation_orders;
        if (hint->first < lists.size() && lists[hint->first].size() >= 2) {
          const auto& list = lists[hint->first];
          // Starts at 1 because entry 0 already leads the list. Priorities fall with the position,
          // 299 for entry 1 and 298 for entry 2, so earlier alternatives rank higher.
          for (std::size_t k = 1; k < list.size(); ++k)
            out.push_back({LocalMove::of(LocalMoveKind::RotateOrientation, hint->first, 0, 0, list[k]),
                           300 - static_cast<std::int64_t>(k), adapter(2)});
        }
        break;
      }
      case 3: {
        const auto len = s.decode_order.stock_order.size();
        if (len >= 2)
          for (std::uint64_t i = 0; i + 1 < len; ++i)
            out.push_back({LocalMove::of(LocalMoveKind::SwapStock, i, i + 1), 200, adapter(4)});
        break;
      }
      case 4:
        out.push_back({LocalMove::of(LocalMoveKind::MoveToFront, hint->first), 1, refined_engine::kRandomKey});
        break;
      default: break;
    }
    return;
  }
  // The size test also protects the subtraction, which would wrap round on an empty order. Five
  // instances give four swaps, and nine or more give eight.
  if (order.size() >= 2)
    for (std::uint64_t i = 0; i < std::min<std::uint64_t>(order.size() - 1, 8); ++i)
      out.push_back({LocalMove::of(LocalMoveKind::SwapPositions, i, i + 1), 10, refined_engine::kRandomKey});
}

// Sums how far the instances moved between the two canonical orders, then adds 1 for a pair of
// orientation lists whose heads differ or of which just one is empty. Orders 0, 1, 2 and 2, 0, 1
// are 1 + 1 + 2 = 4 apart. The lookup is a linear search per instance, so the cost grows with the
// square of the order length.
std::uint64_t IrregularRefinedProblem::local_problem_state_distance(const State& a_in, const State& b_in) const {
  const State a = irregular_cache_key(a_in), b = irregular_cache_key(b_in);
  std::uint64_t d = 0;
  const auto& oa = a.decode_order.instance_order;
  const auto& ob = b.decode_order.instance_order;
  if (!oa.empty() && !ob.empty()) {
    for (std::size_t i = 0; i < oa.size(); ++i) {
      auto it = std::find(ob.begin(), ob.end(), oa[i]);
      // An instance missing from the other order is given its own position and so adds no
      // distance.
      const std::size_t j = it == ob.end() ? i : static_cast<std::size_t>(it - ob.begin());
      d = sat_add<std::uint64_t>(d, i > j ? i - j : j - i);
    }
  }
  const auto& la = a.decode_order.orientation_orders;
  const auto& lb = b.decode_order.orientation_orders;
  // Lists beyond the shorter of the two sets are not compared.
  for (std::size_t k = 0; k < std::min(la.size(), lb.size()); ++k) {
    const bool ea = la[k].empty(), eb = lb[k].empty();
    if (ea != eb || (!ea && la[k][0] != lb[k][0])) d = sat_add<std::uint64_t>(d, 1);
  }
  return d;
}

// Repeated best-of-pass descent: a pass tries moves from the current state, keeps the best one
// that beats its score and continues from there. `attempt_limit` bounds the passes, `search_cap`
// the moves tried, and the family only selects the time box.
refined_engine::ImproveOutcome<IrregularProblemState> IrregularRefinedProblem::local_problem_improve_state(
    const State& s, std::uint64_t attempt_limit, std::optional<std::uint64_t> search_cap, std::uint8_t family) const {
  refined_engine::ImproveOutcome<State> out{s};
  // These cases hand the state back before it is scored, so the outcome keeps its default counts.
  if (family == static_cast<std::uint8_t>(OperatorFamilyTag::Seed) || attempt_limit == 0 ||
      (search_cap && *search_cap == 0) || deadline_passed() || stop_requested())
    return out;
  std::chrono::milliseconds box{30};
  if (family == static_cast<std::uint8_t>(OperatorFamilyTag::Local) ||
      family == static_cast<std::uint8_t>(OperatorFamilyTag::Random))
    box = std::chrono::milliseconds(60);
  else if (family == static_cast<std::uint8_t>(OperatorFamilyTag::Kick))
    box = std::chrono::milliseconds(100);
  const Instant limit = local_deadline(box);
  // The starting state counts as the first search, so a cap of 1 leaves no room for a trial and a
  // cap of 10 allows nine.
  std::uint64_t searches = 1;
  IrregularStateScore current = irregular_state_score(out.state);
  // This allowance runs from the decoder count stored in `primary_certified_` and is off while
  // that is 0. With 100 stored and a budget of 50 it is used up at 150 decoder evaluations.
  // Calling this also marks the search budget as exhausted, so it is more than a query.
  auto quick_used_up = [&] {
    const std::uint64_t first = primary_certified_.load();
    if (waste_polish_evaluation_budget && first != 0 &&
        decoder_evaluations_.load() >= sat_add(first, *waste_polish_evaluation_budget)) {
      set_search_budget_exhausted();
      return true;
    }
    return false;
  };
  auto stop_now = [&] {
    return (search_cap && searches >= *search_cap) || local_problem_deadline_passed(limit);
  };
  for (std::uint64_t pass = 0; pass < attempt_limit; ++pass) {
    if (stop_now() || search_budget_exhausted() || irregular_state_target_reached(out.state) || quick_used_up()) break;
    std::optional<State> kept;
    IrregularStateScore kept_score;
    const auto proposals = propose_local_moves(out.state);
    bool end_pass = false;
    // A pass tries no more than the first 64 proposals, so their order decides which moves get a
    // chance on a long list.
    for (std::size_t k = 0; k < proposals.size() && k < 64 && !end_pass; ++k) {
      if (stop_now()) break;
      // Trials start from a fresh copy of the pass's state, so proposals never build on one
      // another within a pass.
      State copy = out.state;
      ++searches;
      // A move that does not apply has already used one search but is not counted as rejected.
      if (!apply_local_move(copy, proposals[k])) continue;
      const IrregularStateScore sc = irregular_state_score(copy);
      // A move must beat both the current score and the best one kept in this pass. One that
      // improves the state but trails the kept move therefore counts as rejected too.
      const bool better = irregular_evaluation_is_better(sc, current) &&
                          (!kept || irregular_evaluation_is_better(sc, kept_score));
      if (better) {
        kept = copy;
        kept_score = sc;
      } else {
        // The improvement report counts each rejected move under kind 6.
        out.rejected_candidates += 1;
        out.stats.adapter_counts[6] += 1;
      }
      // Ends only the trials. The best move kept so far is still adopted below, and the outer loop
      // then makes its own checks before another pass.
      if (irregular_state_target_reached(copy) || search_budget_exhausted() || quick_used_up()) end_pass = true;
    }
    // Without a better move the next pass would start again from the same state, so the descent
    // ends here.
    if (!kept) break;
    out.state = std::move(*kept);
    current = kept_score;
    out.accepted_improvements += 1;
    out.stats.max_reported.offer(1);  // an improving pass reports 1 unless more is reported
  }
  out.evaluations = searches;
  return out;
}

refined_engine::ImproveOutcome<IrregularProblemState> IrregularRefinedProblem::improve_state(
    const State& s, const refined_engine::ImproveLimits& lim, const refined_engine::ImproveContext& ctx) const {
  // The phase sets the call's time box: none at set-up, 60 ms for the stage-2 and stage-3
  // batches, 100 ms at the finish, 30 ms otherwise (expressed as the family with that box).
  std::uint8_t family = static_cast<std::uint8_t>(OperatorFamilyTag::Guided);
  // The Seed family makes the call below return the state unchanged, which is how phase 0 gets no
  // improvement work.
  if (ctx.phase == 0) family = static_cast<std::uint8_t>(OperatorFamilyTag::Seed);
  if (ctx.phase == 2 || ctx.phase == 3) family = static_cast<std::uint8_t>(OperatorFamilyTag::Local);
  if (ctx.phase == 4) family = static_cast<std::uint8_t>(OperatorFamilyTag::Kick);
  // The budget limits the passes and the remaining evaluations cap the moves tried; the two are
  // not interchangeable.
  return local_problem_improve_state(s, lim.budget, lim.remaining_evaluations, family);
}

// ---- guided step and adapter kick ------------------------------------------------------------

void IrregularRefinedProblem::edge_candidates(const State& s,
                                              std::vector<refined_engine::ScoredMove<GuidedHint>>& out) const {
  // Hints are gathered in a list of their own because the fallback hint depends on that list being
  // empty; passing `out` would let earlier candidates suppress it.
  std::vector<GuidedHint> hints;
  local_problem_guided_lists(s, hints);
  for (auto& h : hints) out.push_back({h, h.priority, h.op});
}

// The key identifies the hint's target and leaves out its priority, so a contact keeps its key
// when its length changes. Stock hints all share one key, and the fallback tag takes the default
// branch.
std::uint64_t IrregularRefinedProblem::edge_hint_key(const GuidedHint& h) const {
  switch (h.tag) {
    case 0: return 0x1000000000000000ULL | (h.first << 24) | h.second;
    case 1: return 0x2000000000000000ULL | (h.first << 24) | h.second;
    case 2: return 0x3000000000000000ULL | h.first;
    case 3: return 0x4000000000000000ULL;
    default: return 0xF000000000000000ULL | h.first;
  }
}

void IrregularRefinedProblem::local_family_keys(std::vector<OperatorKey>& out) const {
  // Small orders try every kind of step; from 25 instances on, relocations, front moves and
  // block rebuilds only, since each decode is dear there.
  if (n() <= 24) {
    // Adapter 4 is not listed: stock swaps are reached through the guided key when the hint has
    // tag 3.
    for (const OperatorKey k : {adapter(1), adapter(2), adapter(3), adapter(6), refined_engine::kGuidedKey,
                                refined_engine::kRandomKey})
      out.push_back(k);
  } else {
    for (const OperatorKey k : {adapter(1), adapter(3), adapter(6)}) out.push_back(k);
  }
}

void IrregularRefinedProblem::neighbourhood_step(const State& s, OperatorKey key, const GuidedHint* hint,
                                                 std::vector<refined_engine::ScoredMove<Move>>& out,
                                                 const refined_engine::StepRecord&) const {
  // Only a guided key passes the hint on. A random key reaches the small-order proposals without
  // one and so gets the neighbour swaps, even if the caller supplied a hint.
  std::vector<GuidedMoveProposal> proposals;
  local_problem_guided_lists_b(s, key.family, key.adapter_id,
                               key.tag() == OperatorFamilyTag::Guided ? hint : nullptr, proposals);
  for (auto& p : proposals) out.push_back({p.move, p.priority, p.op});
}

std::optional<std::uint64_t> IrregularRefinedProblem::move_context_key(const Move& m) const {
  // Relocations and orientation choices are learned per part type (rotated out of the kind bits),
  // so every copy of a type shares what was learned; order moves have no element of their own.
  auto type_of = [&](std::uint64_t i) { return std::rotl(instance_part_types[i], 9); };
  switch (m.kind) {
    case LocalMoveKind::BlockRebuild: return 0x8000000000000000ULL | m.mode;
    case LocalMoveKind::RelocatePart:
      // The range check has to come before `type_of`, which indexes the part types directly. A
      // relocation of a type 3 instance in mode 1 then gives 0x7100000000000601.
      if (m.first >= n()) return std::nullopt;
      return type_of(m.first) ^ (0x7100000000000000ULL | m.mode);
    case LocalMoveKind::RotateOrientation:
      if (m.first >= n()) return std::nullopt;
      return type_of(m.first) ^ (0x7200000000000000ULL | m.orientation);
    case LocalMoveKind::MoveToFront: return 0x5000000000000000ULL | m.first;
    case LocalMoveKind::SwapStock: return 0x6000000000000000ULL | (m.first << 24) | m.second;
    case LocalMoveKind::SwapPositions:
    case LocalMoveKind::MovePosition:
    case LocalMoveKind::ReverseSegment: return std::nullopt;
  }
  return std::nullopt;
}

// A move from a guided step is accounted to the operator of its kind, so a relocation goes to
// adapter 1 while a position swap stays with the guided key. Moves from other steps keep the
// operator that proposed them.
OperatorKey IrregularRefinedProblem::move_operator_key(const Move& m, OperatorKey own) const {
  return own.tag() == OperatorFamilyTag::Guided ? move_key(m).second : own;
}

// The division drops the remainder, so areas that differ only within one step of 50000 tie:
// 120000000 and 120049999 both give 2400. The clamp works on the 128-bit value, before narrowing
// could change it.
std::pair<std::int64_t, std::uint64_t> IrregularRefinedProblem::selection_measures(const Evaluation& e) const {
  const u128 metric = e.largest_reusable_rect_area_twice / 50000;
  const auto length = metric >= u128{INT64_MAX} ? INT64_MAX : static_cast<std::int64_t>(metric);
  return {length, e.used_sheet_count};
}

refined_engine::CommitKeys IrregularRefinedProblem::commit_keys(const State& s, const Evaluation& e) const {
  // `area` receives the used sheet count, the second of the two measures.
  const auto [length, area] = selection_measures(e);
  // The depth of 4 matches the one `perturb` uses for its source geometry, so fingerprints from
  // both places can be compared.
  return refined_engine::CommitKeys{length, area, fingerprint_irregular_layout(s, 4),
                                    static_cast<std::int64_t>(std::min<std::uint64_t>(e.utilization_ppm, INT64_MAX))};
}

// Applies up to `strength` random moves to `s` in place, one on top of another and without
// comparing scores, so the result may be worse than the start.
refined_engine::PerturbOutcome IrregularRefinedProblem::perturb(State& s, std::uint64_t strength,
                                                                refined_engine::Xorshift64Star& rng) const {
  refined_engine::PerturbOutcome out;
  // The moves' keys are learned against the state they started from: its own hash (not the
  // canonical form's) and its geometry over the first four items.
  const std::uint64_t source_state = hash_irregular_problem_state(s);
  const std::uint64_t source_geometry = fingerprint_irregular_layout(s, 4);
  const Instant limit = local_deadline(std::chrono::milliseconds(60));
  std::vector<refined_engine::ListedMove> listed;
  // A strength of 0 still makes one attempt.
  const std::uint64_t attempts = std::max<std::uint64_t>(strength, 1);
  // Every draw comes from the run's own generator, so the run's sequence decides the moves.
  for (std::uint64_t a = 0; a < attempts; ++a) {
    if (local_problem_deadline_passed(limit)) break;
    LocalMove m;
    if (n() > 24) {
      std::vector<LocalMove> relocations;
      // Proposals are rebuilt for each attempt, because a move applied earlier in the loop changes
      // the state they must fit.
      for (const auto& p : propose_local_moves(s))
        if (p.kind == LocalMoveKind::RelocatePart) relocations.push_back(p);
      // A draw is made only when there is a real choice. A single relocation takes none, so adding
      // or removing a draw here would shift the moves that follow for the same seed.
      if (relocations.size() >= 2)
        m = relocations[rng.next() % relocations.size()];
      else if (relocations.size() == 1)
        m = relocations.front();
      else
        m = LocalMove::of(LocalMoveKind::BlockRebuild, 0, 0, static_cast<std::uint8_t>(rng.next() % 9));
    } else {
      const auto& order = s.decode_order.instance_order;
      // Two of three remainders choose a swap, the third an orientation change. An empty order
      // goes straight to the orientation branch without a draw.
      if (!order.empty() && ((rng.next() >> 32) % 3) != 0) {
        if (order.size() == 1) {
          m = LocalMove::of(LocalMoveKind::SwapPositions, 0, 0);
        } else {
          // The two draws are independent and may name the same position.
          const std::uint64_t first = rng.next() % order.size();
          const std::uint64_t second = rng.next() % order.size();
          m = LocalMove::of(LocalMoveKind::SwapPositions, first, second);
        }
      } else {
        // An orientation choice, also on an empty order or list: a move that does not apply
        // counts as rejected like any other.
        const auto& lists = s.decode_order.orientation_orders;
        // With fewer than two lists the index is 0 and no draw is made; the size test below covers
        // the case of no list at all.
        const std::uint64_t i = lists.size() >= 2 ? rng.next() % lists.size() : 0;
        std::uint16_t orientation = 0;
        if (i < lists.size()) {
          const auto& list = lists[i];
          orientation = list.size() >= 2 ? list[rng.next() % list.size()] : list.empty() ? 0 : list.front();
        }
        m = LocalMove::of(LocalMoveKind::RotateOrientation, i, 0, 0, orientation);
      }
    }
    if (apply_local_move(s, m)) {
      out.applied += 1;
      const auto [element, op] = move_key(m);
      // The key and operator come from `move_key`, so a kick's relocation is credited to adapter 1
      // and its swap to the guided key.
      listed.push_back(refined_engine::ListedMove{element, std::nullopt, std::nullopt, op});
    } else {
      out.unchanged += 1;
    }
  }
  out.succeeded = out.applied > 0;
  // The moves and their source are reported only if something was applied; otherwise those fields
  // keep their defaults.
  if (out.succeeded) {
    out.moves = std::move(listed);
    out.source_state = source_state;
    out.source_geometry = source_geometry;
  }
  return out;
}

}  // namespace nesting_refined_irregular
