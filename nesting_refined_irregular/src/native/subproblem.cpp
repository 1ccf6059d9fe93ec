// The sheet subproblem: on each selected sheet at most 8 placements are freed, the others stay
// as fixed items of a one-bin-per-sheet instance; the layouts the search returns are mapped back
// onto the selected sheets' part instances (last in, first out) and the best becomes a state.
#include <algorithm>
#include <map>

#include "nesting_refined_irregular/native/search.hpp"
#include "nesting_refined_irregular/solve_settings.hpp"

namespace nesting_refined_irregular {

namespace {

using platform::i128;
using platform::JsonValue;

// (bin ordinal, part type, x, orientation, y): a fixed placement as the candidate repeats it.
using FixedKey = std::tuple<std::uint64_t, std::string, std::int64_t, std::uint16_t, std::int64_t>;
using FixedIndex = std::map<FixedKey, std::vector<std::string>>;
using FreeLists = std::map<std::string, std::vector<std::string>, std::less<>>;

// Carries one subproblem from prepare to map_back. The search sees no instance ids, only item type
// ordinals, so free_lists (freed ids by part type) and fixed (kept ids by exact position) are what
// turn its placements back into named parts.
struct Prepared {
  NativeSubproblemDocument doc;
  FreeLists free_lists;
  FixedIndex fixed;
};

// Counts ids, not types. It serves twice: for the number of freed parts in prepare, and in
// map_back to prove that no freed id was left over.
std::uint64_t mapped_count(const FreeLists& lists) {
  std::uint64_t n = 0;
  for (const auto& [type, ids] : lists) n += ids.size();
  return n;
}

// Builds the reduced project and its bin document. An index out of range, a part type or
// orientation that cannot be found, or an offset that overflows gives up the whole subproblem, so
// no half-built document gets out.
std::optional<Prepared> prepare(const NativeIrregularProblem& problem, const IrregularDecodedLayout& layout,
                                const std::vector<std::uint64_t>& selection, std::uint32_t scheme_key) {
  const IrregularNestingProject& source = problem.project();
  // Every bin is written from the first stock type: only single-stock orders get here.
  if (source.stock.size() != 1 || selection.empty()) return std::nullopt;
  const SheetList& sheets = layout.result.sheets;
  // Copies of each part type on the selected sheets. They become the demand of the reduced
  // project, so the search has to place these copies and no others.
  std::map<std::string, std::uint32_t, std::less<>> counts;
  for (std::uint64_t s : selection) {
    if (s >= sheets.size()) return std::nullopt;
    for (const auto& p : sheets[s].placements) ++counts[p.part_type_id];
  }
  Prepared out;
  IrregularNestingProject& copy = out.doc.project;
  copy = source;
  for (auto& part : copy.parts) {
    auto it = counts.find(part.id);
    part.quantity = it == counts.end() ? 0 : it->second;
  }
  // Dropping unused types renumbers the rest, and item_type_id must follow the new numbering. With
  // types A, B, C and only A and C on the selected sheets, C becomes ordinal 1; item_type is
  // therefore built after this line.
  std::erase_if(copy.parts, [](const auto& part) { return part.quantity == 0; });
  copy.stock.front().available_quantity = static_cast<std::uint32_t>(selection.size());
  auto base = patch_treepacker_spacing(copy);
  if (!base) return std::nullopt;
  JsonValue tmpl;
  if (auto bins = base->find("bin_types"); bins != base->end() && bins->is_array() && !bins->empty())
    tmpl = bins->front();
  std::map<std::string, std::size_t, std::less<>> item_type;
  for (std::size_t t = 0; t < copy.parts.size(); ++t) item_type.emplace(copy.parts[t].id, t);
  const auto& margins = copy.stock.front().margins;
  // Margins are unsigned here; one beyond the signed range cannot be a corner offset.
  if (margins.left > static_cast<std::uint64_t>(INT64_MAX) || margins.top > static_cast<std::uint64_t>(INT64_MAX))
    return std::nullopt;

  JsonValue entries = JsonValue::array();
  for (std::uint64_t k = 0; k < selection.size(); ++k) {
    const auto& sheet = sheets[selection[k]];
    // The freed ids of this sheet, at most 8. The same scheme_key later goes to the search, so one
    // key settles both what is freed and how it is searched.
    auto free = select_free_sheet_placements(layout, selection[k], scheme_key);
    if (!free) return std::nullopt;
    JsonValue fixed_items = JsonValue::array();
    for (const auto& p : sheet.placements) {
      if (free->contains(p.part_instance_id)) {
        // Freed ids of all selected sheets share one list per type: a part freed on one sheet may
        // come back on another.
        out.free_lists[p.part_type_id].push_back(p.part_instance_id);
        continue;
      }
      auto type = item_type.find(p.part_type_id);
      if (type == item_type.end()) return std::nullopt;  // every placed type is kept; never taken
      const std::size_t t = type->second;
      const auto& orientations = copy.parts[t].allowed_orientations;
      auto o = std::find_if(orientations.begin(), orientations.end(),
                            [&](const auto& spec) { return spec.id == p.orientation_id; });
      if (o == orientations.end()) return std::nullopt;
      std::int64_t x = 0, y = 0;
      // Placements are stored in sheet coordinates, while the corner is measured from the margins.
      // With a left margin of 10, a translation x of 25 is written as 15.
      if (__builtin_sub_overflow(p.translation.x, margins.left, &x) ||
          __builtin_sub_overflow(p.translation.y, margins.top, &y))
        return std::nullopt;
      JsonValue item = JsonValue::object();
      // Thousandths of a degree become whole degrees: 90000 is written as 90.
      item["angle"] = static_cast<std::int64_t>(o->angle_mdeg / 1000);
      item["bl_corner"] = JsonValue::object({{"x", x}, {"y", y}});
      item["item_type_id"] = static_cast<std::uint64_t>(t);
      item["mirror"] = false;
      fixed_items.push_back(std::move(item));
      // The key keeps the translation with its margins, as the candidate's placements are compared
      // in sheet coordinates. k is the position in the selection, not the sheet's own index. Equal
      // keys share a list, so no id overwrites another.
      out.fixed[FixedKey{k, p.part_type_id, p.translation.x, p.orientation_id, p.translation.y}].push_back(
          p.part_instance_id);
    }
    JsonValue entry = tmpl;
    entry["copies"] = 1u;
    // A sheet with fixed items has to be used. One whose placements were all freed may stay
    // unused, which is how a sheet can disappear. This must be read before the list is moved away
    // on the next line.
    entry["copies_min"] = fixed_items.empty() ? 0u : 1u;
    entry["fixed_items"] = std::move(fixed_items);
    entries.push_back(std::move(entry));
  }
  out.doc.freed = mapped_count(out.free_lists);
  // With at most 8 freed per sheet, eight full sheets reach exactly 64 and still pass; one more
  // freed part rejects the selection.
  if (out.doc.freed > 64) return std::nullopt;
  (*base)["bin_types"] = std::move(entries);
  out.doc.document = std::move(*base);
  return out;
}

// The candidate on the selected sheets, or none when it does not use every freed and fixed
// instance exactly once.
std::optional<IrregularSolveResult> map_back(const IrregularDecodedLayout& layout,
                                             const std::vector<std::uint64_t>& selection, const Prepared& prep,
                                             const NativeSequentialCandidate& candidate) {
  // Working copies: ids are popped as they are handed out, and the same prep must serve the next
  // candidate in full.
  FreeLists free_lists = prep.free_lists;
  FixedIndex fixed = prep.fixed;
  // Starts from the whole layout so that unselected sheets keep their placements. Only the sheet
  // list is rebuilt here; the other fields, metrics included, remain those of the source layout.
  IrregularSolveResult result = layout.result;
  for (std::uint64_t s : selection) result.sheets[s].placements.clear();
  for (std::size_t i = 0; i < candidate.layout.sheets.size(); ++i) {
    // used_bins turns the candidate's sheet number into a position in the selection. A missing
    // entry becomes selection.size(), which the next line rejects together with real values out of
    // range.
    const std::uint64_t b = i < candidate.used_bins.size() ? candidate.used_bins[i] : selection.size();
    if (b >= selection.size()) return std::nullopt;
    auto& target = result.sheets[selection[b]];
    for (const auto& q : candidate.layout.sheets[i].placements) {
      std::string id;
      // Fixed placements are matched first, by exact position. Only what matches none may draw a
      // freed id of its type, so a kept part gets its own id back.
      auto f = fixed.find(FixedKey{b, q.part_type_id, q.translation.x, q.orientation_id, q.translation.y});
      if (f != fixed.end() && !f->second.empty()) {
        id = std::move(f->second.back());
        f->second.pop_back();
      } else {
        auto l = free_lists.find(q.part_type_id);
        if (l == free_lists.end() || l->second.empty()) return std::nullopt;
        // Copies of one type are interchangeable, so any id will do, but the order is set: a list
        // of P1, P2 hands out P2 first.
        id = std::move(l->second.back());
        l->second.pop_back();
      }
      PolygonPlacement placed = q;
      placed.part_instance_id = std::move(id);
      placed.sheet_index = target.sheet_index;
      target.placements.push_back(std::move(placed));
    }
  }
  // A fixed id still here means the candidate moved or dropped a part that had to stay, so it is
  // refused. The freed ids get the same test below.
  for (const auto& [key, ids] : fixed)
    if (!ids.empty()) return std::nullopt;
  if (mapped_count(free_lists) != 0) return std::nullopt;
  std::erase_if(result.sheets, [](const IrregularSheetLayout& s) { return s.placements.empty(); });
  for (std::uint64_t i = 0; i < result.sheets.size(); ++i) {
    // Removing empty sheets leaves gaps in the numbering. If sheet 1 of 0, 1, 2 went, old sheet 2
    // becomes 1, and its placements must be given the same number.
    result.sheets[i].sheet_index = i;
    for (auto& p : result.sheets[i].placements) p.sheet_index = i;
  }
  return result;
}

}  // namespace

// Ranks the sheet's placements and returns the ids of the first 8. Parts closest to one side of
// the largest reusable rectangle go first, or parts closest to one sheet side when the rectangle
// lies elsewhere. An empty sheet gives an empty set; only a sheet out of range gives nothing.
std::optional<std::set<std::string>> select_free_sheet_placements(const IrregularDecodedLayout& layout,
                                                                  std::uint64_t sheet, std::uint32_t scheme_key) {
  const SheetList& sheets = layout.result.sheets;
  if (sheet >= sheets.size()) return std::nullopt;
  const auto& placements = sheets[sheet].placements;
  std::map<std::string, nesting_geometry::BoundingBox, std::less<>> bounds;
  for (const auto& part : layout.analysis.parts)
    if (part.sheet_index == sheet) bounds.insert_or_assign(part.part_instance_id, part.bounds);
  const auto& w = layout.analysis.waste;
  std::optional<std::array<std::int64_t, 4>> focus;  // x0, y0, x1, y1
  // Sizes below 2^63 survive the cast to a signed number; a larger one would turn negative and put
  // the far edge on the wrong side.
  constexpr std::uint64_t kHalf = std::uint64_t{1} << 63;
  if (w.largest_reusable_rect_sheet_index && *w.largest_reusable_rect_sheet_index == sheet &&
      w.largest_reusable_rect_width < kHalf && w.largest_reusable_rect_height < kHalf) {
    std::int64_t x1 = 0, y1 = 0;
    if (!__builtin_add_overflow(w.largest_reusable_rect_x, static_cast<std::int64_t>(w.largest_reusable_rect_width), &x1) &&
        !__builtin_add_overflow(w.largest_reusable_rect_y, static_cast<std::int64_t>(w.largest_reusable_rect_height), &y1))
      focus = std::array<std::int64_t, 4>{w.largest_reusable_rect_x, w.largest_reusable_rect_y, x1, y1};
  }
  // Bits 2 and 3 of the key choose the side: key 0 gives 0, key 4 gives 1, key 8 gives 2 and key
  // 13 gives 3.
  const std::uint32_t side = (scheme_key >> 2) & 3;
  std::vector<FreePlacementRank> ranks;
  ranks.reserve(placements.size());
  for (std::uint64_t i = 0; i < placements.size(); ++i) {
    const auto& p = placements[i];
    // Wide integers, since negating the smallest 64-bit value or subtracting two distant
    // coordinates would overflow.
    const i128 x = p.translation.x, y = p.translation.y;
    i128 primary = 0;
    auto b = focus && !bounds.empty() ? bounds.find(p.part_instance_id) : bounds.end();
    if (b != bounds.end()) {
      const auto& f = *focus;
      i128 d = 0;
      switch (side) {
        // The gap between the part's facing edge and the rectangle's edge. For side 0, a part
        // ending at x 300 beside a rectangle starting at 320 ranks 20; an overlap of 20 ranks the
        // same.
        case 0: d = i128{b->second.max_x} - f[0]; break;
        case 1: d = i128{b->second.min_x} - f[2]; break;
        case 2: d = i128{b->second.max_y} - f[1]; break;
        default: d = i128{b->second.min_y} - f[3]; break;
      }
      primary = d < 0 ? -d : d;
    } else {
      // Without a rectangle or bounds for the part, the order is smallest x, smallest y, largest x
      // or largest y for sides 0 to 3.
      primary = side == 0 ? x : side == 1 ? y : side == 2 ? -x : -y;
    }
    // Ties fall to x, then y, then the index. No two ranks are equal, so the unstable sort still
    // gives one fixed order.
    ranks.emplace_back(primary, p.translation.x, p.translation.y, i);
  }
  std::sort(ranks.begin(), ranks.end());
  std::set<std::string> out;
  for (std::size_t k = 0; k < ranks.size() && k < 8; ++k) out.insert(placements[std::get<3>(ranks[k])].part_instance_id);
  return out;
}

// Gives the document alone, without searching; the id lists needed to map a result back are
// dropped.
std::optional<NativeSubproblemDocument> native_subproblem_document(const NativeIrregularProblem& problem,
                                                                   const IrregularDecodedLayout& layout,
                                                                   const std::vector<std::uint64_t>& selection,
                                                                   std::uint32_t scheme_key) {
  auto prep = prepare(problem, layout, selection, scheme_key);
  if (!prep) return std::nullopt;
  return std::move(prep->doc);
}

// Runs prepare, the search and map_back, and returns the best layout that differs from the one
// given. None comes back after a stop, a failed preparation or when no candidate survives.
std::optional<NativeState> solve_native_sheet_subproblem(const NativeIrregularProblem& problem,
                                                         const IrregularDecodedLayout& layout,
                                                         const std::vector<std::uint64_t>& selection,
                                                         std::uint32_t scheme_key, std::uint8_t work_kind) {
  if (native_stop_requested(problem)) return std::nullopt;
  auto prep = prepare(problem, layout, selection, scheme_key);
  if (!prep) return std::nullopt;
  // Only the document is moved out. The reduced project and the id lists in prep stay whole, and
  // map_back needs the lists for each candidate.
  auto outcome = run_native_sequential_search(problem, prep->doc.project, std::move(prep->doc.document),
                                              selection.size(), scheme_key, work_kind, {});
  std::optional<NativeState> best;
  for (const auto& candidate : outcome.candidates) {
    auto result = map_back(layout, selection, *prep, candidate);
    // A candidate that rebuilds the current sheets is no progress, so it is skipped before a state
    // is made of it.
    if (!result || sheet_lists_equal(result->sheets, layout.result.sheets)) continue;
    auto state = native_state_from_layout(problem, std::move(*result));
    if (!state) continue;
    // Strictly greater: among equal candidates the earliest one stays.
    if (!best || compare_native_candidate_keys(state->evaluation, best->evaluation) > 0) best = std::move(state);
  }
  return best;
}

}  // namespace nesting_refined_irregular
