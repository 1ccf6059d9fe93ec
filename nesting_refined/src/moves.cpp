// The text form of moves, their hash and the move set; the moves of layout edges and the
// selection of a short, varied list of scored moves.
#include "nesting_refined/moves.hpp"
#include "platform/fnv1a.hpp"
#include "platform/siphash.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <random>

namespace nesting_refined {
namespace {

// Writes "Name { a: 1, b: 2 }" field by field.
class Fields {
 public:
  // Starts the text at once and keeps a reference to the caller's string, so done() has to be
  // called exactly once, after the last field, for the braces to balance.
  Fields(std::string& out, std::string_view name) : out_(out) {
    out_ += name;
    out_ += " { ";
  }
  // Parses as (key(n) += value), *this: the comma operator appends first, then yields the writer
  // for the next call. Narrow integers widen to 64 bits and so print as numbers, not as
  // characters.
  Fields& u(std::string_view n, std::uint64_t v) { return key(n) += std::to_string(v), *this; }
  Fields& b(std::string_view n, bool v) { return key(n) += v ? "true" : "false", *this; }
  Fields& t(std::string_view n, std::string_view v) { return key(n) += v, *this; }
  // The wrapper keeps an absent value apart from zero: an empty optional gives None, a held 0
  // gives Some(0).
  Fields& opt(std::string_view n, const std::optional<std::uint64_t>& v) {
    std::string& o = key(n);
    if (v) {
      o += "Some(";
      o += std::to_string(*v);
      o += ")";
    } else {
      o += "None";
    }
    return *this;
  }
  // Writes the label and hands back the buffer for a value that is itself a braced text. That
  // nested writer must be finished before this one takes its next field.
  std::string& raw(std::string_view n) { return key(n); }
  void done() { out_ += " }"; }

 private:
  std::string& key(std::string_view n) {
    if (!first_) out_ += ", ";
    first_ = false;
    out_ += n;
    out_ += ": ";
    return out_;
  }
  std::string& out_;
  bool first_ = true;
};

std::string_view side_name(Side s) {
  switch (s) {
    case Side::Left: return "Left";
    case Side::Right: return "Right";
    case Side::Top: return "Top";
    case Side::Bottom: return "Bottom";
  }
  return "Left";
}
std::string_view axis_name(Axis a) { return a == Axis::Vertical ? "Vertical" : "Horizontal"; }
std::string_view decoder_name(std::uint8_t d) {
  switch (d) {
    case 0: return "MaxRectsBssf";
    case 1: return "SkylineBottomLeft";
    default: return "GuillotineBssf";
  }
}

void action_text(std::string& o, const GeometryAction& a) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, action::Rebuild>) {
          Fields f(o, "Rebuild");
          f.u("suffix", x.suffix);
          // Appends to the same string as f but has its own first-field flag, so its fields start
          // without a comma. The result reads like Rebuild { suffix: 3, choice: ConstructionChoice
          // { axis: 1, ... } }.
          Fields c(f.raw("choice"), "ConstructionChoice");
          c.u("axis", x.choice.axis).b("patterns", x.choice.patterns).u("beam_width", x.choice.beam_width);
          c.b("reduce_sheets", x.choice.reduce_sheets).done();
          f.done();
        } else if constexpr (std::is_same_v<T, action::Insert>) {
          Fields(o, "Insert").u("part", x.part).u("sheet", x.sheet).u("axis", x.axis).done();
        } else {
          // Evacuate is what is left when the three tests fail, so another action with sheet and
          // axis fields would compile and print as Evacuate unless it gets its own test.
          std::string_view name = std::is_same_v<T, action::Compact>  ? "Compact"
                                  : std::is_same_v<T, action::Repack> ? "Repack"
                                  : std::is_same_v<T, action::FreeStrip> ? "FreeStrip"
                                                                         : "Evacuate";
          Fields(o, name).u("sheet", x.sheet).u("axis", x.axis).done();
        }
      },
      a);
}

}  // namespace

// Picks a branch by type and writes the fields in a fixed order. A swap of 3 and 7 gives Swap {
// left: 3, right: 7 }; a geometry move wraps its action, as in Geometry(Compact { sheet: 2, axis:
// 1 }). Changing a label, the field order or the spacing changes the hashes, and with them the
// order of moves with equal scores.
std::string move_text(const RefinedLayoutMove& m) {
  std::string o;
  o.reserve(64);
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, move::Geometry>) {
          o += "Geometry(";
          action_text(o, x.action);
          o += ")";
        } else if constexpr (std::is_same_v<T, move::Swap>) {
          Fields(o, "Swap").u("left", x.left).u("right", x.right).done();
        } else if constexpr (std::is_same_v<T, move::Relocate>) {
          Fields(o, "Relocate").u("from", x.from).u("to", x.to).done();
        } else if constexpr (std::is_same_v<T, move::RelocateBlock>) {
          Fields(o, "RelocateBlock").u("start", x.start).u("length", x.length).u("to", x.to).done();
        } else if constexpr (std::is_same_v<T, move::ToggleRotation>) {
          Fields(o, "ToggleRotation").u("part", x.part).done();
        } else if constexpr (std::is_same_v<T, move::Reverse>) {
          Fields(o, "Reverse").u("start", x.start).u("end", x.end).done();
        } else if constexpr (std::is_same_v<T, move::ChangeDecoder>) {
          Fields(o, "ChangeDecoder").t("decoder", decoder_name(x.decoder)).done();
        } else if constexpr (std::is_same_v<T, move::SwapStockPreference>) {
          Fields(o, "SwapStockPreference").u("left", x.left).u("right", x.right).done();
        } else if constexpr (std::is_same_v<T, move::PlaceAdjacent>) {
          Fields(o, "PlaceAdjacent").u("part", x.part).u("partner", x.partner).b("before", x.before)
              .t("side", side_name(x.side)).done();
        } else if constexpr (std::is_same_v<T, move::TargetGap>) {
          Fields(o, "TargetGap").u("part", x.part).u("target_sheet", x.target_sheet).u("gap_id", x.gap_id)
              .u("x", x.x).u("y", x.y).b("rotated", x.rotated).opt("anchor", x.anchor).done();
        } else if constexpr (std::is_same_v<T, move::EjectFromSheet>) {
          Fields(o, "EjectFromSheet").u("part", x.part).u("weak_sheet", x.weak_sheet)
              .u("target_sheet", x.target_sheet).opt("anchor", x.anchor).done();
        } else if constexpr (std::is_same_v<T, move::AlignCut>) {
          Fields(o, "AlignCut").u("part", x.part).u("partner", x.partner).t("axis", axis_name(x.axis)).done();
        } else if constexpr (std::is_same_v<T, move::RelocateContactBlock>) {
          Fields(o, "RelocateContactBlock").u("anchor", x.anchor).u("partner", x.partner)
              .u("before_part", x.before_part).done();
        } else if constexpr (std::is_same_v<T, move::EjectionChain>) {
          Fields(o, "EjectionChain").u("first", x.first).u("second", x.second)
              .u("target_sheet", x.target_sheet).opt("anchor", x.anchor).done();
        } else {
          // This branch has no type test: an alternative with a part field and no branch of its
          // own would be written as ClearDirective.
          Fields(o, "ClearDirective").u("part", x.part).done();
        }
      },
      m);
  return o;
}

// Depends on the text alone and takes no per-table key, so equal moves hash alike in every set.
// The tie-break of the ranking relies on this.
std::uint64_t move_text_hash(const RefinedLayoutMove& m) { return platform::fnv1a(move_text(m)); }

// Multiplying by an odd constant modulo 2^64 maps distinct values to distinct values and carries
// low-bit differences upward, so with a 64-bit size_t this step adds no collisions to those of the
// text hash.
std::size_t MoveHash::operator()(const RefinedLayoutMove& m) const {
  // The text covers the variant and every field, so it is a faithful key.
  return static_cast<std::size_t>((move_text_hash(m) ^ key) * 0x9E3779B97F4A7C15ULL);
}

std::uint64_t random_table_key() { return platform::fresh_hash_key(); }

RectMoveSet::RectMoveSet() : set_(16, MoveHash{platform::fresh_hash_key()}) {}

// Returns true when the move was already present, the reverse of the standard insert flag. Callers
// use it as a duplicate test and skip the move on true.
bool RectMoveSet::insert(const RefinedLayoutMove& m) { return !set_.insert(m).second; }

// ---- moves of layout edges --------------------------------------------------------------------

namespace {

using nesting_core::RectInsertionCandidate;
using nesting_core::RectPackingAnalysis;

// A part beyond the table gives null, a known part without candidates a pointer to an empty list;
// callers have to treat both as no candidate.
const std::vector<RectInsertionCandidate>* candidates_of(const RectPackingAnalysis& a, std::uint64_t part) {
  return part < a.insertion_candidates.size() ? &a.insertion_candidates[part] : nullptr;
}

const nesting_core::RectFreeRegion* gap_of(const RectPackingAnalysis& a, std::uint64_t gap_id) {
  for (const auto& g : a.free_regions)
    if (g.region_id == gap_id) return &g;
  return nullptr;
}

// Accepts the null that gap_of returns for an unknown region, so the two calls can be chained.
std::optional<std::uint64_t> anchor_of(const nesting_core::RectFreeRegion* gap) {
  if (gap == nullptr || gap->neighbours.empty()) return std::nullopt;
  return gap->neighbours.front();
}

std::optional<std::size_t> position_of(const std::vector<std::uint64_t>& list, std::uint64_t v) {
  auto it = std::find(list.begin(), list.end(), v);
  if (it == list.end()) return std::nullopt;
  return static_cast<std::size_t>(it - list.begin());
}

// min(area / 1000, 100000), or `overflow` when width × height does not fit 64 bits.
std::int64_t area_term(const nesting_core::RectPartInstance& p, std::int64_t overflow) {
  // A part of 2000 by 500 has area 1000000 and yields 1000; from an area of 100000000 on the term
  // stays at 100000.
  std::uint64_t a = 0;
  if (__builtin_mul_overflow(p.width, p.height, &a)) return overflow;
  return static_cast<std::int64_t>(std::min<std::uint64_t>(a / 1000, 100000));
}

std::int64_t sat_add_i64(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  // A signed sum can overflow only when both operands have the same sign, so the sign of b alone
  // tells which end to clamp to.
  if (__builtin_add_overflow(a, b, &r))
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return r;
}

std::int64_t gap_score_terms(const RectInsertionCandidate& k) {
  return static_cast<std::int64_t>(k.fill_ppm / 40) +
         static_cast<std::int64_t>(std::min<std::uint64_t>(k.contact_length / 10, 10000));
}

}  // namespace

// Turns one hint into zero or more scored moves. What first, second and third refer to depends on
// the kind: two parts for a contact pair or cut alignment; part, sheet and region for a gap fit;
// part, source sheet and target sheet for an ejection. Where a lookup a move needs fails, the case
// ends without that move, so an empty result is normal.
std::vector<ScoredLayoutMove> score_rect_moves_from_hint(const RefinedLayoutState& state, const RectEdgeHint& e,
                                                         const RectPackingAnalysis& a,
                                                         std::span<const nesting_core::RectPartInstance> instances) {
  std::vector<ScoredLayoutMove> out;
  const std::uint64_t u = e.first, v = e.second;
  switch (e.kind) {
    case kContactPair: {
      const Side side = e.sub_kind == 1 ? Side::Bottom : Side::Right;
      out.push_back({move::PlaceAdjacent{v, u, false, side}, 14000, MoveClass::Adjacency});
      // Puts the block before the first part in the order that is neither of the pair. An order
      // holding just the pair yields no block move.
      for (std::uint64_t g : state.order)
        if (g != u && g != v) {
          out.push_back({move::RelocateContactBlock{u, v, g}, 13000, MoveClass::ContactBlock});
          break;
        }
      break;
    }
    case kGapFit: {
      const auto* list = candidates_of(a, u);
      if (list == nullptr) break;
      const bool r = e.sub_kind != 0;
      // Sheet, region and rotation must match together. screened_valid applies the same test to a
      // TargetGap, so the move made here passes that screen against the same analysis.
      auto k = std::find_if(list->begin(), list->end(), [&](const RectInsertionCandidate& c) {
        return c.sheet_index == v && c.region_id == e.third && c.rotated == r;
      });
      if (k == list->end()) break;
      const auto* gap = gap_of(a, e.third);
      // With alone_key 0, a fill_ppm of 800000 and a contact_length of 500 this is 20000 + 20000 +
      // 50 = 40050; with alone_key 1 it falls to 50.
      const std::int64_t score = 20000 - 40000 * static_cast<std::int64_t>(k->alone_key) + gap_score_terms(*k);
      out.push_back({move::TargetGap{u, v, e.third, k->x, k->y, r, anchor_of(gap)}, score, MoveClass::Gap});
      if (gap != nullptr) {
        const Side side = k->x > k->y ? Side::Bottom : Side::Right;
        for (std::size_t j = 0; j < gap->neighbours.size() && j < 2; ++j)
          out.push_back({move::PlaceAdjacent{u, gap->neighbours[j], false, side},
                         12000 + static_cast<std::int64_t>(k->fill_ppm / 100), MoveClass::Adjacency});
      }
      break;
    }
    case kSheetEjection: {
      const std::uint64_t t = e.third;
      const RectInsertionCandidate* k = nullptr;
      if (const auto* list = candidates_of(a, u))
        for (const auto& c : *list)
          if (c.sheet_index == t) {
            k = &c;
            break;
          }
      const auto anchor = k != nullptr ? anchor_of(gap_of(a, k->region_id)) : std::nullopt;
      // The ejection is emitted even without a candidate, then with no anchor and the plain 28000;
      // screened_valid refuses that form, as it requires a candidate on the target sheet. At a
      // fill_ppm of 800000 the ejection scores 44000 and the gap move after it 50000, so the exact
      // placement ranks ahead.
      out.push_back({move::EjectFromSheet{u, v, t, anchor},
                     k != nullptr ? 28000 + static_cast<std::int64_t>(k->fill_ppm / 50) : 28000, MoveClass::Ejection});
      if (k != nullptr)
        out.push_back({move::TargetGap{u, t, k->region_id, k->x, k->y, k->rotated, anchor},
                       30000 + static_cast<std::int64_t>(k->fill_ppm / 40), MoveClass::Gap});
      break;
    }
    case kCutAlignment: {
      const Axis axis = e.sub_kind == 1 ? Axis::Vertical : Axis::Horizontal;
      out.push_back({move::AlignCut{v, u, axis}, 16000, MoveClass::Adjacency});
      out.push_back({move::AlignCut{u, v, axis}, 15500, MoveClass::Adjacency});
      break;
    }
    case kStockChoice: {
      if (u >= instances.size()) break;
      const auto i = position_of(state.stock_order, v);
      // A stock type already at the front would be swapped with itself, a move without effect.
      if (!i || *i == 0) break;
      out.push_back({move::SwapStockPreference{0, *i}, 18000 + area_term(instances[u], 100000),
                     MoveClass::StockPreference});
      break;
    }
    case kWeakSheet: {
      if (u >= instances.size()) break;
      const auto i = position_of(state.order, u);
      if (!i) break;
      const std::int64_t b = area_term(instances[u], 100000);
      // A sub_kind of 2 or more sends the part to the middle of the order, for 9 parts place 4;
      // smaller values send it to the front.
      const std::uint64_t to = e.sub_kind >= 2 ? state.order.size() / 2 : 0;
      out.push_back({move::Relocate{*i, to}, 4000 + b, MoveClass::Relocation});
      if (instances[u].rotation_allowed) out.push_back({move::ToggleRotation{u}, 3500 + b, MoveClass::Rotation});
      break;
    }
    default: break;
  }
  return out;
}

// Moves come out in edge order, unsorted, and a move suggested by several edges appears several
// times; rect_generate_moves removes the repeats and ranks the rest. An edge score of 800 adds 100
// to each of its moves.
std::vector<ScoredLayoutMove> rect_hint_moves(const RefinedLayoutState& state, std::span<const ScoredLayoutEdge> edges,
                                              const RectPackingAnalysis& analysis,
                                              std::span<const nesting_core::RectPartInstance> instances) {
  std::vector<ScoredLayoutMove> out;
  for (const auto& e : edges) {
    const std::int64_t bonus = e.score / 8;
    for (auto& m : score_rect_moves_from_hint(state, e.edge, analysis, instances)) {
      // Saturates because signed overflow is undefined, and a wrapped sum would send a top move to
      // the end of the ranking.
      m.score = sat_add_i64(m.score, bonus);
      out.push_back(std::move(m));
    }
  }
  return out;
}

// ---- ordering and selection ------------------------------------------------------------------

namespace {
// The move order on its two keys: score descending (signed), then the text hash ascending.
bool ranks_before(std::int64_t score_a, std::uint64_t hash_a, std::int64_t score_b, std::uint64_t hash_b) {
  // For equal score and hash this is false in both directions, as the standard sorts require.
  return score_a != score_b ? score_a > score_b : hash_a < hash_b;
}
}  // namespace

bool compare_rect_moves_by_score_then_debug_hash(const ScoredLayoutMove& a, const ScoredLayoutMove& b) {
  // Moves of different scores never need their texts.
  if (a.score != b.score) return a.score > b.score;
  return ranks_before(a.score, move_text_hash(a.move), b.score, move_text_hash(b.move));
}

void stable_sort_rect_moves_by_score(std::vector<ScoredLayoutMove>& moves) {
  // The same order with each hash computed once.
  std::vector<std::uint64_t> hash(moves.size());
  // Hashes are stored by original place, so the moves must stay where they are until the indices
  // are sorted. Scores 5, 9, 5 with hashes 20, 1, 10 give the index order 1, 2, 0.
  for (std::size_t i = 0; i < moves.size(); ++i) hash[i] = move_text_hash(moves[i].move);
  std::vector<std::size_t> idx(moves.size());
  for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = i;
  std::stable_sort(idx.begin(), idx.end(), [&](std::size_t x, std::size_t y) {
    return ranks_before(moves[x].score, hash[x], moves[y].score, hash[y]);
  });
  std::vector<ScoredLayoutMove> sorted;
  sorted.reserve(moves.size());
  for (std::size_t i : idx) sorted.push_back(std::move(moves[i]));
  moves = std::move(sorted);
}

namespace {

// Whether a candidate is worth applying (screening of the selection).
bool screened_valid(const RefinedLayoutState& s, const RectPackingAnalysis& a, const RefinedLayoutMove& m) {
  const std::uint64_t L = s.order.size();
  auto has_candidate = [&](std::uint64_t part, auto&& pred) {
    const auto* list = candidates_of(a, part);
    return list != nullptr && std::any_of(list->begin(), list->end(), pred);
  };
  auto directive_is = [&](std::uint64_t part, std::uint64_t partner, Side side) {
    return part < s.directives.size() && s.directives[part] == PlacementDirective::adjacent(partner, side);
  };
  return std::visit(
      [&](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, move::PlaceAdjacent>) {
          if (x.part == x.partner || x.part >= L || x.partner >= L) return false;
          const auto pp = position_of(s.order, x.part), qp = position_of(s.order, x.partner);
          if (pp && qp) {
            // With before set the part must come directly ahead of its partner, otherwise directly
            // behind: a partner at place 4 wants the part at 5. The move is refused when the
            // directive matches as well, since it would then change nothing; one of the two alone
            // is not enough.
            const bool in_place = x.before ? *pp + 1 == *qp : *qp + 1 == *pp;
            if (in_place && directive_is(x.part, x.partner, x.side)) return false;
          }
          return true;
        } else if constexpr (std::is_same_v<T, move::TargetGap>) {
          return has_candidate(x.part, [&](const RectInsertionCandidate& c) {
            return c.sheet_index == x.target_sheet && c.region_id == x.gap_id && c.rotated == x.rotated;
          });
        } else if constexpr (std::is_same_v<T, move::EjectFromSheet>) {
          // An ejection has to start from the sheet the part lies on now, so an unplaced part is
          // refused too. The optional is tested before it is read.
          if (x.part >= a.parts.size() || !a.parts[x.part].sheet_index ||
              *a.parts[x.part].sheet_index != x.weak_sheet)
            return false;
          return has_candidate(x.part, [&](const RectInsertionCandidate& c) { return c.sheet_index == x.target_sheet; });
        } else if constexpr (std::is_same_v<T, move::AlignCut>) {
          if (x.part == x.partner || x.part >= L || x.partner >= L) return false;
          const Side side = x.axis == Axis::Vertical ? Side::Bottom : Side::Right;
          if (directive_is(x.part, x.partner, side) && L >= 2)
            for (std::size_t i = 0; i + 1 < s.order.size(); ++i)
              if (s.order[i] == x.partner && s.order[i + 1] == x.part) return false;
          return true;
        } else if constexpr (std::is_same_v<T, move::RelocateContactBlock>) {
          return x.anchor != x.partner && x.anchor != x.before_part && x.partner != x.before_part;
        } else if constexpr (std::is_same_v<T, move::EjectionChain>) {
          // The second part has to differ from the first but is not checked against the
          // candidates; the first needs one on the target sheet.
          if (x.first == x.second) return false;
          return has_candidate(x.first, [&](const RectInsertionCandidate& c) { return c.sheet_index == x.target_sheet; });
        } else {
          return true;
        }
      },
      m);
}

// The number of moves of class c that a selection of n may hold. For n = 12 that is 4 for classes
// 0 and 1, 1 for classes 4 to 6 and 3 for the others. For n = 3 the n / 4 classes get 0, which
// leaves them their leader at most.
std::uint64_t class_quota(std::uint8_t c, std::uint64_t n) {
  switch (c) {
    case 0:
    case 1: return std::max<std::uint64_t>(2, n / 3);
    case 4:
    case 5:
    case 6: return 1;
    default: return n / 4;
  }
}

}  // namespace

// Drops repeats and moves that fail the screen, ranks the rest, then picks in two passes: the best
// of each class, then by rank within the quotas. The result is therefore not sorted by score as a
// whole and may hold fewer than limit moves. Moves left out by quota or limit do not count as
// rejected.
MoveSelection rect_generate_moves(const RefinedLayoutState& state, const RectPackingAnalysis& analysis,
                                  std::vector<ScoredLayoutMove> candidates, std::uint64_t limit) {
  MoveSelection out;
  std::vector<ScoredLayoutMove> kept;
  kept.reserve(candidates.size());
  RectMoveSet seen;
  for (auto& c : candidates) {
    ++out.examined;
    // Recorded before the screen, so a repeat of a refused move is not screened again. Of equal
    // moves the first in the input stays, with its own score.
    if (seen.insert(c.move)) {
      ++out.rejected;
      continue;
    }
    if (!screened_valid(state, analysis, c.move)) {
      ++out.rejected;
      continue;
    }
    kept.push_back(std::move(c));
  }
  stable_sort_rect_moves_by_score(kept);
  // Class leaders: the first candidate of each class in the ranked order.
  std::array<std::optional<std::size_t>, 256> leader{};
  for (std::size_t i = 0; i < kept.size(); ++i) {
    auto& l = leader[static_cast<std::uint8_t>(kept[i].move_class)];
    if (!l) l = i;
  }
  std::array<std::uint64_t, 256> taken{};
  RectMoveSet selected;
  // The sequence decides who gets in when limit is small: with limit 1 the leader of class 1 is
  // chosen, even if a class 0 move scores higher.
  for (std::uint8_t c : {1, 0, 2, 3, 4, 5, 6}) {
    if (out.moves.size() >= limit) break;
    if (!leader[c]) continue;
    const auto& m = kept[*leader[c]];
    if (selected.insert(m.move)) continue;
    out.moves.push_back(m);
    ++taken[c];
  }
  // Leaders already count in taken, and selected keeps them from being added twice. With limit 12
  // and a class 1 leader chosen, class 1 can gain three more moves here before its quota of 4 is
  // full.
  for (const auto& m : kept) {
    if (out.moves.size() >= limit) break;
    const auto c = static_cast<std::uint8_t>(m.move_class);
    if (taken[c] >= class_quota(c, limit)) continue;
    if (selected.insert(m.move)) continue;
    out.moves.push_back(m);
    ++taken[c];
  }
  return out;
}

}  // namespace nesting_refined
