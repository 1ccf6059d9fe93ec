// Contact-pair blocks: each part type as a block of two touching copies and a block of one,
// packed by a rectangle decoder and expanded back into polygon placements.
#include <algorithm>
#include <unordered_map>

#include "nesting_core/budget.hpp"
#include "nesting_core/decode.hpp"
#include "nesting_irregular/metrics.hpp"
#include "nesting_refined_irregular/geometry.hpp"
#include "nesting_refined_irregular/problem.hpp"

namespace nesting_refined_irregular {

namespace {

// One copy inside a block: its orientation and the translation that puts it there, measured from
// the corner where the block's bounds start at (0, 0).
struct BlockEntry {
  std::uint16_t orientation_id = 0;
  std::int64_t x = 0;
  std::int64_t y = 0;
};

// The entries all belong to the part type at index `part` of project.parts. Width and height are
// the bounds of the collision shapes together, so a rectangle of that size covers the whole block.
struct Block {
  std::vector<BlockEntry> entries;
  std::size_t part = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};

// (first, second) key of a block under shape key k: area and width, width and area, height and
// area.
std::pair<u128, u128> block_key(const Block& b, std::uint8_t k) {
  // The product of two 64-bit sides needs 128 bits, hence the widening before the multiplication.
  const u128 area = u128{b.width} * u128{b.height};
  if (k == 0) return {area, b.width};
  if (k == 1) return {b.width, area};
  return {b.height, area};
}

// Keeps the pairs a Pareto front on (width, height): a dominated or equal newcomer is dropped,
// the pairs it dominates go.
struct Measured {
  std::uint64_t first = 0;   // width
  std::uint64_t second = 0;  // height
  Block block;
};
void add_pair(std::vector<Measured>& front, Block b) {
  // With 40x30 in the front, a 50x30 or a second 40x30 is turned away here, while 30x40 stays
  // beside it because neither covers the other.
  for (const auto& k : front)
    if (k.first <= b.width && k.second <= b.height) return;
  prune_dominated_entries(front, b.width, b.height);
  front.push_back(Measured{b.width, b.height, std::move(b)});
}

}  // namespace

// Both lists are indexed like project.parts. They depend on the order and not on the variant, so
// one build serves all nine variants. A part's pair list is empty when its quantity is below 2 or
// no pair fits.
struct IrregularRefinedProblem::BlockCandidates {
  std::vector<std::vector<Block>> singles;
  std::vector<std::vector<Measured>> pairs;
};

// Replaces s and returns true only when a validated layout with different sheets was built and
// materialised; every false return leaves s untouched. The variant carries two choices: variant 7
// has 7 % 3 = 1, so blocks are chosen by width and then area, and 7 / 3 = 2 is the rectangle
// decoder's mode.
bool IrregularRefinedProblem::construct_contact_pair_blocks(State& s, std::uint8_t variant) const {
  if (deadline_passed() || stop_requested()) return false;
  const Instant end = local_deadline(std::chrono::milliseconds(50));
  const auto stopped = [&] { return local_problem_deadline_passed(end); };
  const platform::Stop pair_stop = stop();
  std::optional<IrregularSolveResult> candidate;
  {
    // This mutex covers the contact cache and the use of block_candidates_. The enclosing scope
    // ends before the evaluation and materialisation below, so neither runs with the lock held by
    // this method.
    DecoderWorkspace& ws = *workspaces.front();
    std::lock_guard lock(ws.mutex);
    if (variant > 8 || project.stock.size() != 1) return false;
    if (std::none_of(project.parts.begin(), project.parts.end(), [](const auto& p) { return p.quantity >= 2; }))
      return false;
    const auto& stock = project.stock.front();
    // The larger of the two distances, not their sum: kerf 3 and clearance 5 give 5. The same
    // value checks the copies within a pair and keeps the blocks apart as the rectangle job's
    // kerf.
    const std::uint64_t spacing = std::max(project.kerf, project.item_item_clearance);
    // Built on first use. A false return midway leaves the pointer unset, so the next call starts
    // the build again.
    if (!block_candidates_) {
    std::vector<std::vector<Block>> singles(project.parts.size());
    std::vector<std::vector<Measured>> pairs(project.parts.size());
    for (std::size_t i = 0; i < project.parts.size(); ++i) {
      if (stopped()) return false;
      const auto& part = project.parts[i];
      // A part without a material goes on any sheet. One part that cannot use the only stock type
      // ends the whole construction, since the layout must hold every part.
      if (part.material_id && (!stock.material_id || *stock.material_id != *part.material_id)) return false;
      if (i >= prepared.parts.size() || prepared.parts[i].part_id != part.id) return false;
      std::vector<const nesting_irregular::PreparedOrientation*> allowed;
      for (const auto& o : prepared.parts[i].orientations)
        if (nesting_irregular::grain_allows(part.grain_direction, stock.grain_direction, o.quarter_turns) && o.collision)
          allowed.push_back(&o);
      if (allowed.empty()) return false;
      // Subtracting the minimum moves the shape's bounds to zero: an x range of -4 to 6 gives
      // offset 4 and width 10.
      for (const auto* o : allowed)
        singles[i].push_back(Block{{BlockEntry{o->orientation_id, -o->min_x, -o->min_y}}, i,
                                   static_cast<std::uint64_t>(o->max_x - o->min_x),
                                   static_cast<std::uint64_t>(o->max_y - o->min_y)});
      if (part.quantity < 2) continue;
      for (const auto* a : allowed)
        for (const auto* b : allowed) {
          if (stopped()) return false;
          // The build of a large pair's list looks at the solve's stop and deadline.
          auto contacts =
              nesting_irregular::build_directional_contacts(ws.cache, i, a->orientation_id, i, b->orientation_id, &pair_stop);
          if (!contacts) continue;
          const auto& list = (*contacts)->translations;
          // At most the first 4096 contact positions of an orientation pair are tried.
          for (std::size_t k = 0; k < list.size() && k < 4096; ++k) {
            if (stopped()) return false;
            const auto [x, y] = std::pair{list[k].x, list[k].y};
            // A contact position alone does not prove the required spacing, so each is checked
            // exactly; a check without an answer counts as not clear.
            auto clear = nesting_geometry::exact_polygon_pair_clear(*a->collision, 0, 0, *b->collision, x, y, spacing);
            if (!clear || !*clear) continue;
            auto bb = nesting_geometry::translated_bounds_checked(*b->collision, x, y);
            if (!bb) continue;
            const std::int64_t ux0 = std::min(a->min_x, bb->min_x), uy0 = std::min(a->min_y, bb->min_y);
            const std::int64_t ux1 = std::max(a->max_x, bb->max_x), uy1 = std::max(a->max_y, bb->max_y);
            std::int64_t w = 0, h = 0;
            if (__builtin_sub_overflow(ux1, ux0, &w) || __builtin_sub_overflow(uy1, uy0, &h) || w < 0 || h < 0) continue;
            if (static_cast<std::uint64_t>(w) > stock.width || static_cast<std::uint64_t>(h) > stock.height) continue;
            // Both copies shift by the same amount, which keeps their relative position: with ux0
            // = -2 and x = 6, the first copy lands at 2 and the second at 8.
            std::int64_t ax = 0, ay = 0, bx = 0, by = 0;
            if (__builtin_sub_overflow(0, ux0, &ax) || __builtin_sub_overflow(0, uy0, &ay) ||
                __builtin_sub_overflow(x, ux0, &bx) || __builtin_sub_overflow(y, uy0, &by))
              continue;
            add_pair(pairs[i], Block{{BlockEntry{a->orientation_id, ax, ay}, BlockEntry{b->orientation_id, bx, by}}, i,
                                     static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h)});
          }
        }
    }
    block_candidates_ = std::make_shared<const BlockCandidates>(BlockCandidates{std::move(singles), std::move(pairs)});
    }
    const auto& singles = block_candidates_->singles;
    const auto& pairs = block_candidates_->pairs;
    if (stopped()) return false;
    const std::uint8_t key = variant % 3, mode = variant / 3;
    nesting_core::NestingProjectWire rect;
    rect.id = project.id;
    rect.unit = project.unit;
    rect.kerf = spacing;
    std::unordered_map<std::string, Block> table;
    // Returns null for an empty list. The strict comparison keeps the earliest of equal keys, so
    // the choice is repeatable.
    auto best_of = [&](const auto& list) -> const Block* {
      const Block* best = nullptr;
      for (const auto& item : list) {
        const Block* b = nullptr;
        if constexpr (std::is_same_v<std::decay_t<decltype(item)>, Block>) b = &item; else b = &item.block;
        if (!best || block_key(*b, key) < block_key(*best, key)) best = b;
      }
      return best;
    };
    for (std::size_t i = 0; i < project.parts.size(); ++i) {
      const auto& part = project.parts[i];
      const Block* pair = best_of(pairs[i]);
      const Block* single = best_of(singles[i]);
      const std::uint32_t q = part.quantity;
      // Seven copies become three pairs and one single; without a usable pair, all seven are
      // singles.
      const std::pair<const Block*, std::uint32_t> kinds[2] = {{pair, pair ? q / 2 : 0}, {single, pair ? q % 2 : q}};
      const char* names[2] = {"pair", "single"};
      for (int k = 0; k < 2; ++k) {
        if (!kinds[k].first || kinds[k].second == 0) continue;
        const std::string id = "block-" + std::to_string(i) + "-" + names[k];
        nesting_core::PartType pt;
        pt.id = id;
        pt.label = id;
        pt.material_id = part.material_id;
        pt.width = kinds[k].first->width;
        pt.height = kinds[k].first->height;
        pt.quantity = kinds[k].second;
        // The entries' offsets and orientations hold only for the block as it was built, so the
        // decoder may not turn it.
        pt.rotation_allowed = false;
        rect.parts.push_back(std::move(pt));
        table[id] = *kinds[k].first;
      }
    }
    // The margins grow on a copy of the stock. Polygons stay inside their block's rectangle, so
    // keeping blocks off the wider margin keeps the polygons off it too.
    nesting_core::StockSheetType st = stock;
    const std::uint64_t c = project.item_boundary_clearance;
    if (__builtin_add_overflow(st.margins.left, c, &st.margins.left) ||
        __builtin_add_overflow(st.margins.right, c, &st.margins.right) ||
        __builtin_add_overflow(st.margins.top, c, &st.margins.top) ||
        __builtin_add_overflow(st.margins.bottom, c, &st.margins.bottom))
      return false;
    rect.stock = {st};
    if (stopped()) return false;
    // The rectangle decoder reads its deadline from the steady clock.
    std::optional<nesting_core::DecodeInstant> until;
    if (clock == &Clock::now && deadline) until = end;
    auto layout = nesting_core::decode_under_budget(nullptr, until, [&] {
      return nesting_core::decode_rectangle_layout(rect, mode);
    });
    if (!layout) return false;
    // The next free instance of each part, shared by its pairs and singles so that no instance is
    // placed twice.
    std::vector<std::size_t> used(project.parts.size(), 0);
    IrregularSolveResult r;
    r.schema_version = project.schema_version;
    r.problem_family = project.problem_family;
    r.geometry_mode = project.geometry_mode;
    r.geometry_version = project.geometry_version;
    r.project_id = project.id;
    r.decoder = "contact_pair_blocks";
    for (const auto& sheet : layout->sheets) {
      IrregularSheetLayout out;
      out.sheet_index = sheet.sheet_index;
      out.stock_type_id = sheet.stock_type_id;
      out.stock_instance_index = sheet.stock_instance_index;
      out.material_id = sheet.material_id;
      out.source_remnant_id = sheet.source_remnant_id;
      out.width = sheet.width;
      out.height = sheet.height;
      for (const auto& pl : sheet.placements) {
        const Block& b = table.at(pl.part_type_id);
        if (pl.x > static_cast<std::uint64_t>(INT64_MAX) || pl.y > static_cast<std::uint64_t>(INT64_MAX)) return false;
        for (const auto& e : b.entries) {
          if (used[b.part] >= instances_by_part_type[b.part].size()) return false;
          PolygonPlacement pp;
          pp.part_instance_id = instance_ids[instances_by_part_type[b.part][used[b.part]++]];
          pp.part_type_id = project.parts[b.part].id;
          pp.sheet_index = sheet.sheet_index;
          pp.orientation_id = e.orientation_id;
          // A block at x = 100 with an entry offset of 4 gives translation 104.
          if (__builtin_add_overflow(static_cast<std::int64_t>(pl.x), e.x, &pp.translation.x) ||
              __builtin_add_overflow(static_cast<std::int64_t>(pl.y), e.y, &pp.translation.y))
            return false;
          pp.order_id = project.parts[b.part].order_id;
          out.placements.push_back(std::move(pp));
        }
      }
      r.sheets.push_back(std::move(out));
    }
    auto metrics = nesting_irregular::compute_irregular_metrics(project, r.sheets, &prepared);
    if (!metrics) return false;
    r.metrics = *metrics;
    // The rectangle packing is not taken on its word: the expanded polygons must pass the polygon
    // validation.
    r.validation = nesting_irregular::validate_irregular_result(project, r, &prepared);
    if (!r.validation.valid) return false;
    candidate = std::move(r);
  }
  auto current = evaluate_irregular_state(s);
  // An identical layout is reported as no change.
  if (current->layout && current->layout->result.sheets == candidate->sheets) return false;
  auto state = materialize_irregular_state(*candidate, true);
  if (!state) return false;
  s = std::move(*state);
  return true;
}

}  // namespace nesting_refined_irregular
