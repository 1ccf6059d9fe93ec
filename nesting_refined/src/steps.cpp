// Move application, move priorities, the fallback, geometry and edge-led move lists, the local
// improvement, the neighbourhood step and the perturbation of the layout problem.
#include <algorithm>
#include <limits>
#include <map>
#include <unordered_set>

#include "nesting_refined/orderings.hpp"
#include "nesting_refined/problem.hpp"
#include "nesting_core/stock.hpp"
#include "platform/saturating.hpp"

namespace nesting_refined {

namespace {

// Linear search for a part index by value. The order holds part indices, so a part's own number
// says nothing about its position in it.
bool in_order(const std::vector<std::uint64_t>& order, std::uint64_t part) {
  return std::find(order.begin(), order.end(), part) != order.end();
}

// The area term of a part's priority: min(area / 1000, 100000); none when the area product
// does not fit 64 bits.
std::optional<std::int64_t> area_term(const nesting_core::RectPartInstance& p) {
  // The checked multiplication comes before the division, so a wrapped product can't pass for a
  // small area. A 500 by 300 part gives 150000 / 1000 = 150, and the cap takes over from an area
  // of 100000000.
  std::uint64_t a = 0;
  if (__builtin_mul_overflow(p.width, p.height, &a)) return std::nullopt;
  return static_cast<std::int64_t>(std::min<std::uint64_t>(a / 1000, 100000));
}
// An area that overflows counts as the largest term, so a huge part ranks with the biggest ones
// instead of dropping out.
std::int64_t area_term_or_cap(const nesting_core::RectPartInstance& p) { return area_term(p).value_or(100000); }

// Saturates instead of wrapping: a value above the signed maximum would otherwise turn negative
// and sort last.
std::int64_t clamp_i64(std::uint64_t v) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::int64_t>::max()));
}

// Edge candidates while they are collected: (part, reason) to the highest priority seen.
using EdgeCandidateMap = std::map<std::pair<std::uint64_t, std::uint8_t>, std::int64_t>;

void upsert_edge_candidate(EdgeCandidateMap& found, std::uint64_t part, WeakSheetReason kind, std::int64_t priority) {
  // try_emplace leaves an existing entry alone, so the maximum below sees the old priority: 5150
  // followed by 5100 stays 5150. The reason is part of the key, so one part can hold separate
  // entries for different reasons.
  auto [it, fresh] = found.try_emplace({part, static_cast<std::uint8_t>(kind)}, priority);
  if (!fresh) it->second = std::max(it->second, priority);
}

// Edge candidates best first: priority descending, then part, then reason ascending.
void stable_sort_i64_u64_byte_keys(std::vector<EdgeCandidateEntry>& entries) {
  // The three keys together leave no ties between entries that come from the map, because (part,
  // reason) is unique there. The resulting order is therefore fully determined.
  std::stable_sort(entries.begin(), entries.end(), [](const EdgeCandidateEntry& a, const EdgeCandidateEntry& b) {
    if (a.priority != b.priority) return a.priority > b.priority;
    if (a.part != b.part) return a.part < b.part;
    return static_cast<std::uint8_t>(a.kind) < static_cast<std::uint8_t>(b.kind);
  });
}

}  // namespace

// ---- move application ------------------------------------------------------------------------

bool RefinedLayoutProblem::apply_rect_layout_move(State& s, const Move& m) const {
  // Taken before any change. The position checks below compare against it, and a move that fails
  // its check returns false before it has touched the state.
  const std::size_t len = s.order.size();
  // The visitor edits the decisions in place and returns whether anything really changed. Callers
  // count on false for moves that have no effect, such as swapping a position with itself.
  bool changed = std::visit(
      [&](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, move::Geometry>) {
          return false;  // handled below: it replaces the whole state
        } else if constexpr (std::is_same_v<T, move::Swap>) {
          if (x.left >= len || x.right >= len || x.left == x.right) return false;
          std::swap(s.order[x.left], s.order[x.right]);
          return true;
        } else if constexpr (std::is_same_v<T, move::Relocate>) {
          // The target is a position in the list after removal. With [A, B, C, D], from 0 and to
          // 2, the erase leaves [B, C, D] and the insert gives [B, C, A, D], so the part ends
          // exactly at `to`. Since to < len, inserting at the end stays in range.
          if (x.from >= len || x.to >= len || x.from == x.to) return false;
          const std::uint64_t v = s.order[x.from];
          s.order.erase(s.order.begin() + static_cast<std::ptrdiff_t>(x.from));
          s.order.insert(s.order.begin() + static_cast<std::ptrdiff_t>(x.to), v);
          return true;
        } else if constexpr (std::is_same_v<T, move::RelocateBlock>) {
          std::uint64_t end = 0;
          // The end is computed with an overflow check, because a wrapped sum could pass the
          // comparison with the length and yield bad iterators.
          if (x.length < 1 || __builtin_add_overflow(x.start, x.length, &end) || end > len) return false;
          const std::uint64_t remaining = len - x.length;
          // The target counts positions in the order without the block and is clamped to its end.
          // For 5 parts and a block of 2, 3 parts remain, so a target of 4 becomes 3.
          const std::uint64_t target = std::min(x.to, remaining);
          // Putting the block back where it came from would rebuild the same order, so that is
          // reported as no change. The test uses the clamped target, not the requested one.
          if (target == x.start) return false;
          // The block is copied out first, since the erase below destroys the elements and
          // invalidates iterators into that range.
          std::vector<std::uint64_t> block(s.order.begin() + static_cast<std::ptrdiff_t>(x.start),
                                           s.order.begin() + static_cast<std::ptrdiff_t>(end));
          s.order.erase(s.order.begin() + static_cast<std::ptrdiff_t>(x.start),
                        s.order.begin() + static_cast<std::ptrdiff_t>(end));
          s.order.insert(s.order.begin() + static_cast<std::ptrdiff_t>(target), block.begin(), block.end());
          return true;
        } else if constexpr (std::is_same_v<T, move::ToggleRotation>) {
          // The flags are indexed by part, not by position in the order. Both the flag vector and
          // the instance list must cover the part before either is read.
          if (x.part >= s.rotated.size() || x.part >= n() || !instances[x.part].rotation_allowed) return false;
          // XOR with 1 keeps the flag at 0 or 1, which the state's equality and its fingerprint
          // both read directly.
          s.rotated[x.part] ^= 1;
          return true;
        } else if constexpr (std::is_same_v<T, move::Reverse>) {
          // Both ends are inclusive, hence the + 1 on the end iterator below. Requiring end < len
          // keeps that iterator within the order, and start < end rules out a reversal of a single
          // part.
          if (!(x.start < x.end && x.end < len)) return false;
          std::reverse(s.order.begin() + static_cast<std::ptrdiff_t>(x.start),
                       s.order.begin() + static_cast<std::ptrdiff_t>(x.end) + 1);
          return true;
        } else if constexpr (std::is_same_v<T, move::ChangeDecoder>) {
          if (x.decoder == s.decoder) return false;
          s.decoder = x.decoder;
          return true;
        } else if constexpr (std::is_same_v<T, move::SwapStockPreference>) {
          const std::size_t sl = s.stock_order.size();
          if (x.left >= sl || x.right >= sl || x.left == x.right) return false;
          std::swap(s.stock_order[x.left], s.stock_order[x.right]);
          return true;
        } else if constexpr (std::is_same_v<T, move::PlaceAdjacent> || std::is_same_v<T, move::AlignCut>) {
          // Both moves reduce to the same thing, an order relocation plus an adjacency directive.
          // A cut alignment puts the part after its partner and derives the side from the axis:
          // Bottom for a vertical one, Right otherwise.
          bool before = false;
          Side side = Side::Right;
          if constexpr (std::is_same_v<T, move::PlaceAdjacent>) {
            before = x.before;
            side = x.side;
          } else {
            side = x.axis == Axis::Vertical ? Side::Bottom : Side::Right;
          }
          // The part needs a directive slot because its directive is written. The partner is only
          // referred to, so for it being in the order is enough.
          if (x.part == x.partner || x.part >= s.directives.size() || !in_order(s.order, x.part) ||
              !in_order(s.order, x.partner))
            return false;
          const bool moved = relocate_part_next_to(s.order, x.part, x.partner, before);
          const PlacementDirective d = PlacementDirective::adjacent(x.partner, side);
          // Compared before the directive is overwritten. A part whose order position stays put
          // still counts as changed if its directive is new.
          const bool differs = !(s.directives[x.part] == d);
          s.directives[x.part] = d;
          return moved || differs;
        } else if constexpr (std::is_same_v<T, move::TargetGap>) {
          if (x.part >= s.rotated.size() || x.part >= n() || x.part >= s.directives.size()) return false;
          // Only a request for the rotated orientation needs permission; asking for the unrotated
          // one is accepted for any part.
          if (x.rotated && !instances[x.part].rotation_allowed) return false;
          if (x.anchor && (x.part == *x.anchor || !in_order(s.order, x.part) || !in_order(s.order, *x.anchor)))
            return false;
          // The old order is kept so that the change can be found by comparison at the end. The
          // result of the relocation is not used here.
          const std::vector<std::uint64_t> before = s.order;
          if (x.anchor) relocate_part_next_to(s.order, x.part, *x.anchor, false);
          const PlacementDirective d = PlacementDirective::preferred_position(x.target_sheet, x.gap_id, x.x, x.y);
          // Must be worked out before the two assignments below, which would make both comparisons
          // come out equal.
          const bool c = (s.rotated[x.part] != (x.rotated ? 1 : 0)) || !(s.directives[x.part] == d);
          s.rotated[x.part] = x.rotated ? 1 : 0;
          s.directives[x.part] = d;
          return c || s.order != before;
        } else if constexpr (std::is_same_v<T, move::EjectFromSheet>) {
          if (x.part >= s.directives.size()) return false;
          if (x.anchor && (x.part == *x.anchor || !in_order(s.order, x.part) || !in_order(s.order, *x.anchor)))
            return false;
          const std::vector<std::uint64_t> before = s.order;
          if (x.anchor) {
            relocate_part_next_to(s.order, x.part, *x.anchor, false);
          } else {
            // Without an anchor the part goes to the end of the order: ejecting part 4 from [4, 7,
            // 2] gives [7, 2, 4]. If it was already last the order comes out equal, and only a new
            // directive makes the move count.
            if (auto it = std::find(s.order.begin(), s.order.end(), x.part); it != s.order.end()) s.order.erase(it);
            s.order.push_back(x.part);
          }
          const PlacementDirective d = PlacementDirective::preferred_sheet(x.target_sheet);
          const bool c = !(s.directives[x.part] == d);
          s.directives[x.part] = d;
          return c || s.order != before;
        } else if constexpr (std::is_same_v<T, move::RelocateContactBlock>) {
          // The three parts must be distinct. The pair is erased before before_part is looked up,
          // so a shared part would no longer be there to insert in front of.
          if (x.anchor == x.before_part || x.partner == x.before_part || x.anchor == x.partner) return false;
          if (!in_order(s.order, x.anchor) || !in_order(s.order, x.partner) || !in_order(s.order, x.before_part))
            return false;
          const std::vector<std::uint64_t> before = s.order;
          std::erase_if(s.order, [&](std::uint64_t v) { return v == x.anchor || v == x.partner; });
          auto it = std::find(s.order.begin(), s.order.end(), x.before_part);
          // The partner goes in first and the anchor in front of it, using the iterator that
          // insert returns because the old one is invalidated. With [1, 2, 3, 4], anchor 4,
          // partner 2 and before_part 1, the erase leaves [1, 3] and the result is [4, 2, 1, 3].
          it = s.order.insert(it, x.partner);
          s.order.insert(it, x.anchor);
          return s.order != before;
        } else if constexpr (std::is_same_v<T, move::EjectionChain>) {
          if (x.first == x.second || x.first >= s.directives.size() || x.second >= s.directives.size()) return false;
          // A refused chain leaves the order as it was, also after its first relocation.
          const std::vector<std::uint64_t> before = s.order;
          if (x.anchor && !relocate_part_next_to(s.order, x.first, *x.anchor, false)) return false;
          // The second part is placed relative to the first, so this has to follow the first
          // part's own relocation.
          if (!relocate_part_next_to(s.order, x.second, x.first, false)) {
            s.order = before;
            return false;
          }
          // The directives are written only once both relocations have succeeded, so the refusal
          // path above has just the order to restore.
          s.directives[x.first] = PlacementDirective::preferred_sheet(x.target_sheet);
          s.directives[x.second] = PlacementDirective::preferred_sheet(x.target_sheet);
          return true;
        } else {
          // The remaining alternative, clearing a directive. A part that has none is reported as
          // unchanged.
          if (x.part >= s.directives.size() || s.directives[x.part].tag == DirectiveTag::None) return false;
          s.directives[x.part] = PlacementDirective::none();
          return true;
        }
      },
      m);
  // Geometry moves return here with their own result and skip the reset below, which would throw
  // away the layout they are meant to set up.
  if (const auto* g = std::get_if<move::Geometry>(&m)) return geometry_move(s, g->action);
  // The decisions no longer describe the attached layout. Since the fingerprint and equality both
  // read the layout, a stale one would make the changed state look like the one before the move. A
  // refused move keeps its layout.
  if (changed) s.physical_layout.reset();
  return changed;
}

// ---- priorities and move lists ---------------------------------------------------------------

std::int64_t RefinedLayoutProblem::rect_move_priority(const std::vector<std::uint64_t>& order, const Move& m) const {
  // Area term of an instance; none when the product overflows.
  auto term = [&](std::uint64_t part) -> std::optional<std::int64_t> {
    // A part index out of range falls back to part 0, and a problem without instances gives 0, so
    // scoring a move that would be refused still reads only valid entries.
    const std::uint64_t i = part < n() ? part : 0;
    if (i >= n()) return 0;
    return area_term(instances[i]);
  };
  auto at = [&](std::uint64_t pos) { return pos < order.size() ? order[pos] : 0; };
  // An overflowing area counts as the cap: a relocation of such a part scores 100000 + 1200 =
  // 101200.
  auto with = [&](std::optional<std::int64_t> t, std::int64_t base) { return t ? *t + base : 100000 + base; };
  // The constants are base values, not strict classes. The area term adds up to 100000, so a swap
  // involving a very large part (101000) outranks an ejection chain (15000), while for small parts
  // the bases decide.
  return std::visit(
      [&](const auto& x) -> std::int64_t {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, move::Swap>) {
          // The larger of the two parts decides: terms 150 and 40 give 1150. If either area
          // overflows the result is the cap plus the base, 101000.
          auto a = term(at(x.left)), b = term(at(x.right));
          if (!a || !b) return 101000;
          return std::max(*a, *b) + 1000;
        } else if constexpr (std::is_same_v<T, move::Relocate>) {
          return with(term(at(x.from)), 1200);
        } else if constexpr (std::is_same_v<T, move::RelocateBlock>) {
          // Grows with the block's length rather than with area: 3 parts give 3 * 64 + 1600 =
          // 1792. The mask clears the top bit, so a saturated sum stays non-negative after the
          // cast.
          return static_cast<std::int64_t>(platform::sat_add(platform::sat_mul(x.length, std::uint64_t{64}),
                                                             std::uint64_t{1600}) & 0x7fffffffffffffffULL);
        } else if constexpr (std::is_same_v<T, move::ToggleRotation>) {
          return with(term(x.part), 1500);
        } else if constexpr (std::is_same_v<T, move::Reverse>) {
          return static_cast<std::int64_t>(x.end - x.start) + 800;
        } else if constexpr (std::is_same_v<T, move::ChangeDecoder>) {
          return 2500;
        } else if constexpr (std::is_same_v<T, move::SwapStockPreference>) {
          return 2200;
        } else if constexpr (std::is_same_v<T, move::PlaceAdjacent>) {
          return with(term(x.part), 8000);
        } else if constexpr (std::is_same_v<T, move::AlignCut>) {
          return with(term(x.part), 10000);
        } else if constexpr (std::is_same_v<T, move::TargetGap>) {
          return with(term(x.part), 12000);
        } else if constexpr (std::is_same_v<T, move::EjectFromSheet>) {
          return with(term(x.part), 14000);
        } else if constexpr (std::is_same_v<T, move::RelocateContactBlock>) {
          return 9000;
        } else if constexpr (std::is_same_v<T, move::EjectionChain>) {
          return 15000;
        } else if constexpr (std::is_same_v<T, move::ClearDirective>) {
          return 500;
        } else {
          // Geometry moves, the one alternative left, share a fixed score whatever their action.
          return 20000;
        }
      },
      m);
}

// Finds the parts worth moving first. The source depends on what evaluation returns: the single
// unplaceable part, the parts of the least filled sheet, or, with neither, the tail of the order.
std::vector<std::uint64_t> RefinedLayoutProblem::rect_weakest_sheet_parts(const State& s) const {
  RectLayoutEvaluation eval = evaluate_rect_layout_state(s);
  if (eval.unplaceable_part) return {*eval.unplaceable_part};
  std::vector<std::uint64_t> out;
  if (eval.layout) {
    const auto& sheets = eval.layout->sheets;
    if (sheets.empty()) return out;
    std::size_t weak = 0;
    std::uint64_t weak_fill = 0;
    for (std::size_t i = 0; i < sheets.size(); ++i) {
      std::uint64_t used = 0;
      for (const auto& pl : sheets[i].placements) used = platform::sat_add(used, platform::sat_mul(pl.width, pl.height));
      // At least 1, so a sheet with a zero dimension can't cause a division by zero.
      const std::uint64_t area = std::max<std::uint64_t>(platform::sat_mul(sheets[i].width, sheets[i].height), 1);
      // Fill in parts per million, which keeps the comparison in integers: 240000 used out of
      // 1000000 gives 240000.
      const std::uint64_t fill = platform::sat_mul(used, std::uint64_t{1000000}) / area;
      // The first sheet sets the starting value. On equal fill the sheet with the higher index
      // wins, whatever the order of the list.
      if (i == 0 || fill < weak_fill || (fill == weak_fill && sheets[i].sheet_index > sheets[weak].sheet_index)) {
        weak = i;
        weak_fill = fill;
      }
    }
    // Placements whose id matches no instance are skipped, so the result holds only usable part
    // indices.
    for (const auto& pl : sheets[weak].placements)
      if (auto part = instance_index_of(pl.part_instance_id)) out.push_back(*part);
    stable_sort_parts_by_area_then_index(instances, out);
    return out;
  }
  const std::size_t L = s.order.size();
  // Up to eight parts from the end of the order, last first: [5, 1, 9] gives 9, 1, 5. The
  // subtraction can't wrap because k stays below L.
  for (std::size_t k = 0; k < std::min<std::size_t>(8, L); ++k) out.push_back(s.order[L - 1 - k]);
  return out;
}

// Builds plain moves in a fixed sequence and cuts the list at the limit, so what is generated
// first is what survives a small limit.
std::vector<RefinedLayoutMove> RefinedLayoutProblem::rect_fallback_moves(const State& s, std::size_t limit) const {
  std::vector<Move> out;
  RectMoveSet seen;
  auto add = [&](Move m) {
    // This set's insert returns true when the move was already there, unlike the standard one's
    // pair. The first occurrence is kept and later duplicates are dropped.
    if (!seen.insert(m)) out.push_back(std::move(m));
  };
  // These come first and so use up small limits: with decoder 1, three stock entries and a limit
  // of 4, the result is two decoder changes and two stock swaps, with no order move left.
  for (std::uint8_t d = 0; d < 3; ++d)
    if (d != s.decoder) add(move::ChangeDecoder{d});
  // Written as i + 1 < size because size - 1 would wrap around for an empty stock order.
  for (std::size_t i = 0; i + 1 < s.stock_order.size(); ++i) add(move::SwapStockPreference{i, i + 1});
  const std::uint64_t L = s.order.size();
  if (L >= 2) {
    // This evaluates the state, so it is done only when there are at least two parts to reorder.
    const std::vector<std::uint64_t> weak = rect_weakest_sheet_parts(s);
    for (std::size_t k = 0; k < weak.size() && k < 8; ++k) {
      const std::uint64_t v = weak[k];
      auto it = std::find(s.order.begin(), s.order.end(), v);
      if (it == s.order.end()) continue;
      const std::uint64_t i = static_cast<std::uint64_t>(it - s.order.begin());
      add(move::Relocate{i, 0});
      // The start is pulled back so that the block fits and still contains the part. With L = 10,
      // i = 9 and w = 3 the start is min(7, 9) = 7, and positions 7 to 9 move to the front.
      for (std::uint64_t w : {2, 3})
        if (L >= w) add(move::RelocateBlock{std::min(L - w, i), w, 0});
      add(move::Relocate{i, L / 2});
      if (i > 0) add(move::Swap{i, i - 1});
      if (i + 1 < L) add(move::Swap{i, i + 1});
      if (v < n() && instances[v].rotation_allowed) add(move::ToggleRotation{v});
    }
    // Fills up with neighbour swaps along the order and stops at the limit, so a long order
    // doesn't produce a long list only to be cut.
    for (std::uint64_t e = 0; e + 1 < L && out.size() < limit; ++e) add(move::Swap{e, e + 1});
    // Moves the last two to four parts to the front. The condition e < L leaves out the whole
    // order, for which the move would change nothing.
    for (std::uint64_t e = 2; e <= 4 && e < L; ++e) add(move::RelocateBlock{L - e, e, 0});
  }
  // Never more than asked, also for an order too short for the order moves.
  if (out.size() > limit) out.resize(limit);
  return out;
}

std::vector<EdgeCandidateEntry> RefinedLayoutProblem::rect_edge_candidate_entries(const State& s) const {
  RectLayoutEvaluation eval = evaluate_rect_layout_state(s);
  // Without a layout there are no gaps or sheets to examine. An unplaceable part becomes the
  // single candidate; otherwise the list is empty.
  if (!eval.layout) {
    if (eval.unplaceable_part) return {{*eval.unplaceable_part, WeakSheetReason::Opening, 10000}};
    return {};
  }
  EdgeCandidateMap found;
  // The weakest sheet's parts, largest first, each a little behind the one before.
  const std::vector<std::uint64_t> weak = rect_weakest_sheet_parts(s);
  // The step of 16 per rank keeps equally large parts in their ranked order. Terms of 150 and 120
  // in the first two places give 5150 and 120 + 5000 - 16 = 5104.
  for (std::size_t k = 0; k < weak.size() && k < 16; ++k)
    upsert_edge_candidate(found, weak[k], WeakSheetReason::Weak,
                          area_term_or_cap(instances[weak[k]]) + 5000 - 16 * static_cast<std::int64_t>(k));
  auto index_of = [&](const nesting_core::Placement& pl) { return instance_index_of(pl.part_instance_id); };
  const std::uint64_t kerf = project.kerf;
  for (const auto& sheet : eval.layout->sheets) {
    const auto& pls = sheet.placements;
    // The part that opened a later sheet: later openings weigh more.
    if (sheet.sheet_index != 0 && !pls.empty())
      if (auto i = index_of(pls.front())) {
        // The first part listed on a sheet stands for the one that opened it. On sheet index 3
        // with an area term of 150 the priority is 3 * 64 + 8000 + 150 = 8342.
        const std::uint64_t base = platform::sat_add(platform::sat_mul(sheet.sheet_index, std::uint64_t{64}),
                                                     std::uint64_t{8000});
        upsert_edge_candidate(found, *i, WeakSheetReason::Opening,
                              clamp_i64(platform::sat_add(base, static_cast<std::uint64_t>(area_term_or_cap(instances[*i])))));
      }
    // May be null for an unknown stock type. The gaps between parts are still examined then; only
    // the strips along the sheet's edge are skipped.
    const nesting_core::StockSheetType* stock = nesting_core::find_stock_type(project, sheet.stock_type_id);
    for (std::size_t t = 0; t < pls.size(); ++t) {
      const auto& a = pls[t];
      const auto ia = index_of(a);
      std::uint64_t ax = 0, ay = 0;
      // If the far corner of a part overflows, its pairs are skipped altogether, since the overlap
      // tests would compare wrapped coordinates.
      const bool a_fits = !__builtin_add_overflow(a.x, a.width, &ax) && !__builtin_add_overflow(a.y, a.height, &ay);
      // Starting at t + 1 visits a pair once. That is enough because both parts are entered below.
      for (std::size_t u = t + 1; a_fits && u < pls.size(); ++u) {
        const auto& b = pls[u];
        std::uint64_t bx = 0, by = 0;
        if (__builtin_add_overflow(b.x, b.width, &bx) || __builtin_add_overflow(b.y, b.height, &by)) continue;
        std::uint64_t gap = 0, side = 0;
        // The parts share a range of y, so the gap runs along x. The comparisons are strict, so
        // parts that merely touch at an edge don't count as sharing a range.
        if (a.y < by && b.y < ay) {
          // Whichever part lies to the left decides the direction of the subtraction, so it can't
          // wrap. Parts that overlap in x too give 0.
          gap = ax <= b.x ? b.x - ax : bx <= a.x ? a.x - bx : 0;
          side = std::min(a.width, b.width);
        } else if (a.x < bx && b.x < ax) {
          gap = ay <= b.y ? b.y - ay : by <= a.y ? a.y - by : 0;
          side = std::min(a.height, b.height);
        } else {
          // Parts that are only diagonal to each other share no range on either axis and have no
          // gap to close.
          continue;
        }
        if (gap == 0) continue;
        const std::uint64_t threshold = std::max<std::uint64_t>(side, 1) / 3;
        // The kerf is taken off because that much space is needed for the cut anyway. A gap no
        // wider than the kerf counts as 0 and gets the highest priority for its threshold.
        const std::uint64_t g = gap > kerf ? gap - kerf : 0;
        if (g > threshold) continue;
        // Tighter gaps score higher, from 3501 up to 13500. With widths 300 and 240, a gap of 10
        // and a kerf of 4, the threshold is 80 and g is 6, giving 80 - 6 + 1 + 3500 = 3575.
        const std::int64_t priority = static_cast<std::int64_t>(std::min<std::uint64_t>(threshold - g + 1, 10000)) + 3500;
        if (ia) upsert_edge_candidate(found, *ia, WeakSheetReason::GapPressure, priority);
        if (auto ib = index_of(b)) upsert_edge_candidate(found, *ib, WeakSheetReason::GapPressure, priority);
      }
      // A strip too narrow for most parts left between the part and the sheet's right or far edge.
      if (stock == nullptr || !ia) continue;
      // The subtraction saturates, so a part reaching past the usable edge leaves a strip of 0,
      // which the test against the kerf then rejects.
      const std::uint64_t right =
          platform::sat_sub(platform::sat_sub(stock->width, stock->margins.right), platform::sat_add(a.x, a.width));
      const std::uint64_t far =
          platform::sat_sub(platform::sat_sub(stock->height, stock->margins.bottom), platform::sat_add(a.y, a.height));
      const std::uint64_t half = std::min(a.width, a.height) / 2;
      // The strip must be wider than the kerf but narrower than half the part's shorter side. For
      // a 200 by 150 part and a kerf of 4, a strip of 60 is below 75 and gives 30 + 3200 = 3230.
      if ((right > kerf && right < half) || (far > kerf && far < half))
        upsert_edge_candidate(found, *ia, WeakSheetReason::GapPressure, area_term_or_cap(instances[*ia]) + 3200);
    }
  }
  std::vector<EdgeCandidateEntry> out;
  out.reserve(found.size());
  // The map yields entries by part and reason, so they still need sorting by priority.
  for (const auto& [key, priority] : found) out.push_back({key.first, static_cast<WeakSheetReason>(key.second), priority});
  stable_sort_i64_u64_byte_keys(out);
  return out;
}

std::vector<RectEdgeHint> RefinedLayoutProblem::rect_fallback_hints(const State& s) const {
  const std::vector<EdgeCandidateEntry> entries = rect_edge_candidate_entries(s);
  std::vector<RectEdgeHint> out;
  out.reserve(entries.size());
  for (const auto& e : entries) {
    // The hints keep the sorted order of the entries, which lets callers shorten the list from the
    // end and keep the best.
    RectEdgeHint h = weak_sheet_edge(e.part, e.kind);
    h.value = e.priority;
    out.push_back(h);
  }
  return out;
}

MoveSelection RefinedLayoutProblem::collect_edge_hint_moves(const State& s, const nesting_core::RectPackingAnalysis& a,
                                                            std::uint64_t limit) const {
  // Scans for twice as many edges as moves wanted, to leave a choice for the screening that
  // follows. The product saturates, so a huge limit can't wrap to a small one.
  const auto edges = rect_edge_placement_scan(project, instances, a, static_cast<std::size_t>(platform::sat_mul(limit, std::uint64_t{2})));
  return rect_generate_moves(s, a, rect_hint_moves(s, edges, a, instances), limit);
}

void RefinedLayoutProblem::edge_candidates(const State& s,
                                           std::vector<refined_engine::ScoredMove<RectEdgeHint>>& out) const {
  std::vector<RectEdgeHint> hints;
  std::shared_ptr<const nesting_core::RectPackingAnalysis> analysis;
  // The analysis stays null when physical moves are not possible, and also when none can be had
  // for this state; both cases take the fallback branch.
  if (physical_moves_possible()) analysis = rect_state_layout_analysis(s);
  if (analysis) {
    for (const auto& e : rect_edge_placement_scan(project, instances, *analysis, 24)) hints.push_back(e.edge);
  } else {
    hints = rect_fallback_hints(s);
    // The cap is lower when physical moves are possible but this state gave no analysis. As the
    // hints come best first, resizing drops the weakest.
    const std::size_t cap = physical_moves_possible() ? 8 : 24;
    if (hints.size() > cap) hints.resize(cap);
  }
  // Indexed directly by the hint's kind, so the entries must follow the numbering of the kinds
  // below kWeakSheet. A new kind there needs an entry here.
  static constexpr Diag kByKind[] = {Diag::contact_pair_edges, Diag::gap_fit_edges, Diag::sheet_ejection_edges,
                                     Diag::cut_alignment_edges, Diag::stock_choice_edges};
  static constexpr Diag kByReason[] = {Diag::weak_sheet_edges, Diag::sheet_opening_edges, Diag::gap_pressure_edges};
  for (const auto& h : hints) {
    if (h.kind < kWeakSheet) {
      add_diag(kByKind[h.kind]);
    } else {
      add_diag(Diag::fallback_edges);
      // The index is limited to 2, so any larger sub-kind is counted under gap pressure and can't
      // read past the array.
      add_diag(kByReason[std::min<std::uint8_t>(h.sub_kind, 2)]);
    }
    // Every edge gets the same score of 1; the ranking survives only in the sequence of the output
    // and in the hint's own value.
    out.push_back({h, 1, refined_engine::kGuidedKey});
  }
}

void RefinedLayoutProblem::neighbourhood_step(const State& s, refined_engine::OperatorKey key, const RectEdgeHint* hint,
                                              std::vector<refined_engine::ScoredMove<Move>>& out,
                                              const refined_engine::StepRecord& step) const {
  if (rect_problem_should_stop()) return;
  const bool adapter = key.family == static_cast<std::uint16_t>(refined_engine::OperatorFamilyTag::Adapter);
  if (adapter && (key.adapter_id == 114 || key.adapter_id == 115)) {
    rect_rebuild_step_moves(key, step, out);
    return;
  }
  if (adapter && key.adapter_id >= 110 && key.adapter_id <= 112) {
    // The list is limited to 16 before it is filtered by action, so an operator can receive fewer
    // moves, or none. In that case the step still ends here without fallback moves.
    for (auto& m : rect_geometry_action_moves(s, 16)) {
      const auto& a = std::get<move::Geometry>(m).action;
      const bool keep = (key.adapter_id == 110 && std::holds_alternative<action::Compact>(a)) ||
                        (key.adapter_id == 111 && (std::holds_alternative<action::Repack>(a) ||
                                           std::holds_alternative<action::FreeStrip>(a))) ||
                        (key.adapter_id == 112 && (std::holds_alternative<action::Evacuate>(a) ||
                                           std::holds_alternative<action::Insert>(a)));
      // `a` refers into the move, so the filter has to be evaluated before the move is handed
      // over.
      if (keep) out.push_back({std::move(m), 10000, key});
    }
    return;
  }
  RectMoveSet seen;
  if (physical_moves_possible()) {
    RectLayoutEvaluation eval = evaluate_rect_layout_state(s);
    if (auto analysis = rect_evaluation_layout_analysis(s, eval)) {
      std::vector<ScoredLayoutMove> raw;
      if (hint != nullptr) {
        // A hint of a kind above kWeakSheet leaves the raw list empty, and the step then relies on
        // the few fallback moves below.
        if (hint->kind <= kWeakSheet) raw = score_rect_moves_from_hint(s, *hint, *analysis, instances);
      } else {
        const auto edges = rect_edge_placement_scan(project, instances, *analysis, 8);
        raw = rect_hint_moves(s, edges, *analysis, instances);
      }
      MoveSelection sel = rect_generate_moves(s, *analysis, std::move(raw), 8);
      add_diag(Diag::targeted_moves_generated, sel.examined);
      add_diag(Diag::screened_moves_rejected, sel.rejected);
      add_diag(Diag::shortlisted_moves, sel.moves.size());
      add_diag(Diag::guided_moves_generated, sel.moves.size());
      add_diag(Diag::guided_move_batches);
      // Guided moves enter the set first, so a fallback move that repeats one is dropped and the
      // guided score and key are kept.
      for (auto& m : sel.moves)
        if (!seen.insert(m.move)) out.push_back({std::move(m.move), m.score, refined_engine::kGuidedKey});
      std::uint64_t added = 0;
      for (auto& m : rect_fallback_moves(s, 4))
        if (!seen.insert(m)) {
          // Read before the move is emplaced, because std::move may leave it empty.
          const std::int64_t pr = rect_move_priority(s.order, m);
          out.push_back({std::move(m), pr, refined_engine::kLocalKey});
          ++added;
        }
      add_diag(Diag::fallback_moves_generated, added);
      // What follows is reached only when no analysis is available, and works on the decisions
      // alone.
      return;
    }
  }
  std::vector<Move> moves;
  auto add = [&](Move m) {
    if (!seen.insert(m)) moves.push_back(std::move(m));
  };
  if (hint != nullptr) {
    // Without an analysis only weak-sheet hints can be turned into moves; for others the step adds
    // nothing.
    if (hint->kind != kWeakSheet) return;
    const std::size_t len = s.order.size();
    const std::uint64_t p = hint->first;
    if (auto it = std::find(s.order.begin(), s.order.end(), p); it != s.order.end()) {
      const std::uint64_t k = static_cast<std::uint64_t>(it - s.order.begin());
      if (p < n() && instances[p].rotation_allowed) add(move::ToggleRotation{p});
      // Tries the front, one third, the middle and the end: for 9 parts the positions 0, 3, 4 and
      // 8. A target equal to the current position is harmless, as applying it is refused.
      for (std::uint64_t to : {std::uint64_t{0}, len / 3, len / 2, len - 1}) add(move::Relocate{k, to});
      if (k > 0) add(move::Swap{k, k - 1});
      if (k + 1 < len) add(move::Swap{k, k + 1});
    }
    add_diag(Diag::guided_move_batches);
    add_diag(Diag::guided_moves_generated, moves.size());
  }
  // Marks where the guided moves end, so that the fallback counter covers just the moves added
  // after them.
  const std::size_t before = moves.size();
  for (auto& m : rect_fallback_moves(s, 24)) add(std::move(m));
  add_diag(Diag::fallback_moves_generated, moves.size() - before);
  // When a hint is given, the fallback moves also carry the guided key, since they came out of the
  // same guided step.
  const refined_engine::OperatorKey k = hint != nullptr ? refined_engine::kGuidedKey : refined_engine::kLocalKey;
  for (auto& m : moves) {
    const std::int64_t pr = rect_move_priority(s.order, m);
    out.push_back({std::move(m), pr, k});
  }
}

// ---- local improvement -----------------------------------------------------------------------

refined_engine::ImproveOutcome<RefinedLayoutState> RefinedLayoutProblem::improve_state(
    const State& input, const refined_engine::ImproveLimits& lim, const refined_engine::ImproveContext& ctx) const {
  // Starts as a copy of the input, so each early return hands back the unchanged state with no
  // improvement counted.
  refined_engine::ImproveOutcome<State> out{input};
  const std::uint64_t rounds = lim.budget;
  if (ctx.phase == 0 || rounds == 0 || (lim.remaining_evaluations && *lim.remaining_evaluations == 0) ||
      rect_problem_should_stop() || rect_layout_incumbent_meets_target())
    return out;
  // The time box depends on the phase: 60 ms for 2 and 3, 100 ms for 4, 30 ms for the rest. Phase
  // 0 has already returned above.
  const auto box = ctx.phase == 2 || ctx.phase == 3 ? std::chrono::milliseconds(60)
                   : ctx.phase == 4               ? std::chrono::milliseconds(100)
                                                  : std::chrono::milliseconds(30);
  const Instant local = local_deadline(box);
  LayoutObjective current = evaluate(out.state);
  // The evaluation of the starting state is charged too. With one evaluation remaining, the first
  // stop test already holds and no round runs.
  std::uint64_t used = 1;
  auto stop = [&] {
    return rect_problem_should_stop() || now() >= local || rect_layout_incumbent_meets_target() ||
           (lim.remaining_evaluations && *lim.remaining_evaluations <= used);
  };
  const bool physical = physical_moves_possible();
  for (std::uint64_t round = 0; round < rounds; ++round) {
    if (stop()) break;
    // Geometry moves take precedence; the other sources are asked only if there are none.
    std::vector<Move> candidates = rect_geometry_action_moves(out.state, 8);
    if (candidates.empty() && physical) {
      if (auto analysis = rect_state_layout_analysis(out.state)) {
        MoveSelection sel = collect_edge_hint_moves(out.state, *analysis, 8);
        add_diag(Diag::targeted_moves_generated, sel.examined);
        add_diag(Diag::screened_moves_rejected, sel.rejected);
        add_diag(Diag::shortlisted_moves, sel.moves.size());
        RectMoveSet among;
        for (auto& m : sel.moves)
          if (!among.insert(m.move)) candidates.push_back(std::move(m.move));
        for (auto& m : rect_fallback_moves(out.state, 3))
          if (!among.insert(m)) candidates.push_back(std::move(m));
      } else {
        // Physical moves are possible but this state yields no analysis, so a moderate number of
        // plain moves stands in.
        candidates = rect_fallback_moves(out.state, 16);
      }
    } else if (candidates.empty()) {
      candidates = rect_fallback_moves(out.state, 64);
    }
    add_diag(Diag::local_search_rounds);
    add_diag(Diag::local_search_moves_considered, candidates.size());
    std::optional<State> best;
    LayoutObjective best_eval;
    std::uint64_t best_hash = 0;
    std::uint64_t tried = 0;
    // Different moves can lead to the same state, for instance two relocations of neighbouring
    // parts. The set lives for one round and keeps such a state from being evaluated twice.
    std::unordered_set<State, StateHash> produced(16, StateHash{random_table_key()});
    bool ended = false;
    for (const Move& m : candidates) {
      if (stop()) {
        ended = true;
        break;
      }
      // Charged before the move is applied, so refused moves and repeated states use up the budget
      // as well.
      ++used;
      ++tried;
      // Each candidate starts from the round's state, not from the best one found so far; the
      // round picks a single winner.
      State next = out.state;
      if (!apply_rect_layout_move(next, m)) continue;
      if (!produced.insert(next).second) continue;
      // Comparing the decoder's counter before and after tells whether the evaluation ran a decode
      // or reused an earlier result.
      const std::uint64_t decodes = decoder_evaluations_.load();
      const LayoutObjective e = evaluate(next);
      add_diag(decoder_evaluations_.load() != decodes ? Diag::local_search_full_decodes
                                                      : Diag::local_search_cache_reuses);
      if (!rect_evaluation_is_better(e, current)) continue;
      add_diag(Diag::local_search_improving_moves);
      const std::uint64_t h = move_text_hash(m);
      // On equal objectives the smaller move hash wins, so the choice doesn't hang on the sequence
      // of the candidates.
      if (!best || rect_evaluation_is_better(e, best_eval) || (e == best_eval && h < best_hash)) {
        best = std::move(next);
        best_eval = e;
        best_hash = h;
      }
      if (rect_layout_incumbent_meets_target()) {
        ended = true;
        break;
      }
    }
    // Also runs after an early end, so an improvement found before time ran out is still kept.
    if (best) {
      out.state = std::move(*best);
      current = best_eval;
      out.accepted_improvements += 1;
      add_diag(Diag::local_search_accepted_improvements);
      // All tried candidates except the accepted one; a best state implies at least one try, so
      // this can't wrap.
      out.rejected_candidates += tried - 1;
    } else {
      out.rejected_candidates += tried;
      // No candidate improved the state, and another round would start from the same state, so the
      // search ends.
      break;
    }
    if (ended) break;
  }
  out.evaluations = used;
  return out;
}

// ---- perturbation ----------------------------------------------------------------------------

refined_engine::PerturbOutcome RefinedLayoutProblem::perturb(State& s, std::uint64_t strength,
                                                             refined_engine::Xorshift64Star& rng) const {
  refined_engine::PerturbOutcome out;
  std::vector<std::uint64_t> turnable;
  for (std::size_t i = 0; i < n(); ++i)
    if (instances[i].rotation_allowed) turnable.push_back(i);
  const std::uint64_t len = s.order.size();
  const std::uint64_t S = s.stock_order.size();
  // The guided pool: the edge-led moves of the starting state's layout.
  std::vector<Move> pool;
  // The pool is built once from the starting state. Later steps may make some of its moves
  // inapplicable, which shows as an unchanged step because applying checks them again.
  if (physical_moves_possible())
    if (auto analysis = rect_state_layout_analysis(s))
      for (auto& m : collect_edge_hint_moves(s, *analysis, 12).moves) pool.push_back(std::move(m.move));
  // A strength of 0 still makes one attempt.
  for (std::uint64_t k = 0; k < std::max<std::uint64_t>(strength, 1); ++k) {
    if (rect_problem_should_stop()) break;
    std::optional<Move> m;
    // About 65 in 100 steps use the pool. With an empty pool the short circuit skips the draw, so
    // the random sequence depends on whether there is a pool.
    if (!pool.empty() && rng.next() % 100 < 65) {
      m = pool.size() == 1 ? pool.front() : pool[rng.next() % pool.size()];
      if (apply_rect_layout_move(s, *m)) {
        ++out.applied;
      } else {
        ++out.unchanged;
      }
      continue;
    }
    std::uint64_t kind = rng.next() % 7;
    // Kinds that can't work on this state turn into 6, the reversal, instead of wasting the step.
    if (kind == 2 && turnable.empty()) kind = 6;
    // Blocks are up to 4 long, so at least 4 parts are needed; otherwise len - L below could wrap
    // around.
    if (kind == 4 && len <= 3) kind = 6;
    if (kind == 5 && S < 2) kind = 6;
    switch (kind) {
      case 0:
      case 1: {
        if (len < 2) break;
        // The two positions may coincide. The move is then refused and counted as unchanged rather
        // than drawn again.
        const std::uint64_t a = rng.next() % len, b = rng.next() % len;
        if (kind == 0) m = move::Swap{a, b};
        else m = move::Relocate{a, b};
        break;
      }
      case 2:
        m = move::ToggleRotation{turnable.size() == 1 ? turnable[0] : turnable[rng.next() % turnable.size()]};
        break;
      // May draw the decoder already in use, which also counts as unchanged.
      case 3: m = move::ChangeDecoder{static_cast<std::uint8_t>(rng.next() % 3)}; break;
      case 4: {
        const std::uint64_t L = rng.next() % 3 + 2;
        std::uint64_t start = 0, target = 0;
        if (len != L) {
          // There are len - L + 1 places where the block fits: 10 parts and a block of 3 give 0 to
          // 7. The target has the same range, as it counts positions after the block's removal.
          start = rng.next() % (len - L + 1);
          target = rng.next() % (len - L + 1);
        }
        m = move::RelocateBlock{start, L, target};
        break;
      }
      case 5: m = move::SwapStockPreference{rng.next() % S, rng.next() % S}; break;
      default: {
        if (len <= 2) break;
        const std::uint64_t st = rng.next() % (len - 1);
        std::uint64_t end = st + 1;
        // Drawn even when the end is already fixed, so a reversal consumes the same number of
        // random values for any start.
        const std::uint64_t b = rng.next();
        // Extends the end by up to the room left: with 10 parts and start 6, b % 3 adds 0 to 2,
        // giving an end from 7 to 9.
        if (st < len - 2 && len - st - 1 > 1) end += b % (len - st - 1);
        m = move::Reverse{st, std::min(end, len - 1)};
        break;
      }
    }
    // The cases that broke off early left no move, and they are counted as unchanged together with
    // the refused ones.
    if (m && apply_rect_layout_move(s, *m)) {
      ++out.applied;
    } else {
      ++out.unchanged;
    }
  }
  add_diag(Diag::perturb_moves_applied, out.applied);
  add_diag(Diag::perturb_moves_rejected, out.unchanged);
  // One applied move is enough for success, even if the other steps had no effect.
  out.succeeded = out.applied > 0;
  return out;
}

}  // namespace nesting_refined
