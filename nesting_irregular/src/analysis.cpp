// Packing analysis of a polygon layout: extents, utilisation, bounding-box contacts and the
// reusable-offcut figures. Works on bounding boxes; sums saturate.
#include <unordered_map>

#include "nesting_irregular/decoder.hpp"
#include "platform/saturating.hpp"

namespace nesting_irregular {
namespace {

constexpr std::int64_t kI64Max = INT64_MAX;

// |a - b| of two signed values, exact.
std::uint64_t abs_diff(std::int64_t a, std::int64_t b) {
  // Widening to i128 first keeps the subtraction from overflowing: INT64_MAX minus INT64_MIN is
  // 2^64 - 1, too big for a signed 64-bit value but not for the unsigned result.
  return a >= b ? static_cast<std::uint64_t>(static_cast<i128>(a) - b) : static_cast<std::uint64_t>(static_cast<i128>(b) - a);
}

// max(0, a - b) of signed values as unsigned.
std::uint64_t pos_diff(i128 a, i128 b) {
  // The parameters are i128 so that a caller can pass an edge already reduced by the spacing
  // without wrapping; a difference past 64 bits is held at UINT64_MAX.
  if (a <= b) return 0;
  const i128 d = a - b;
  return d > static_cast<i128>(UINT64_MAX) ? UINT64_MAX : static_cast<std::uint64_t>(d);
}

std::int64_t clamp_add(std::int64_t a, std::uint64_t s) {
  // The addend is unsigned, so the sum can leave the 64-bit range only at the top and needs no
  // lower clamp.
  const i128 v = static_cast<i128>(a) + s;
  return v > kI64Max ? kI64Max : static_cast<std::int64_t>(v);
}

u128 sat_add128(u128 a, u128 b) { return a > ~u128{0} - b ? ~u128{0} : a + b; }
// The test for a zero `a` comes first because the overflow check divides by it.
u128 sat_mul128(u128 a, u128 b) { return (a != 0 && b > ~u128{0} / a) ? ~u128{0} : a * b; }

// Parts per million, rounded down. Both areas are doubled, so the factor cancels: 150 placed of
// 400 gives 375000. An area of 0, as for a stock id that is not found, gives 0 instead of a
// division by zero.
std::uint64_t utilization(u128 placed, u128 purchased) {
  if (purchased == 0) return 0;
  const u128 q = sat_mul128(placed, 1000000) / purchased;
  return q > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(q);
}

}  // namespace

// Considers just the four strips that span the whole usable region to the left, right, top and
// bottom of the occupied box widened by `s`. For a region of 100 × 50, a box from (0, 0) to (60,
// 30) and `s` = 5, the right strip is 35 × 50 = 1750 and the bottom one 100 × 15 = 1500, so the
// right one wins if it meets the minimum size. When no strip does, the result is a default
// rectangle, which the caller passes over by its zero area.
ReusableRectangle largest_reusable_rectangle(const UsableBounds& r, const std::optional<Box>& o, std::uint64_t s,
                                             std::uint64_t mw, std::uint64_t mh) {
  const std::uint64_t W = abs_diff(r.right, r.left);
  const std::uint64_t H = abs_diff(r.bottom, r.top);
  ReusableRectangle candidates[4];
  if (!o) {
    // With nothing placed the whole region is the one candidate; the four equal entries let the
    // loop below run unchanged.
    for (auto& c : candidates) c = {0, W, H, r.left, r.top};
  } else {
    candidates[0] = {0, pos_diff(static_cast<i128>(o->min_x) - s, r.left), H, r.left, r.top};
    const std::int64_t xs = clamp_add(o->max_x, s);
    // If the widened box reaches past the region's edge, the strip's width becomes 0 and does not
    // wrap.
    candidates[1] = {0, pos_diff(r.right, xs), H, xs, r.top};
    candidates[2] = {0, W, pos_diff(static_cast<i128>(o->min_y) - s, r.top), r.left, r.top};
    const std::int64_t ys = clamp_add(o->max_y, s);
    candidates[3] = {0, W, pos_diff(r.bottom, ys), r.left, ys};
  }
  std::optional<ReusableRectangle> best;
  for (auto& c : candidates) {
    // The minimum size may be met in either orientation, so a 20 × 80 strip satisfies a minimum of
    // 80 × 20.
    const bool ok = (c.width >= mw && c.height >= mh) || (c.width >= mh && c.height >= mw);
    if (!ok) continue;
    c.area = static_cast<u128>(c.width) * c.height;
    if (!best) {
      best = c;
      continue;
    }
    const auto shorter = [](const ReusableRectangle& x) { return std::min(x.width, x.height); };
    const auto longer = [](const ReusableRectangle& x) { return std::max(x.width, x.height); };
    const auto& b = *best;
    // The later candidate wins unless the current best is strictly better.
    bool better_best = false;
    // Equal areas go to the squarer strip, as 20 × 30 beats 10 × 60, then to the smaller y and x.
    // This fixed order keeps the choice deterministic.
    if (b.area != c.area) better_best = b.area > c.area;
    else if (shorter(b) != shorter(c)) better_best = shorter(b) > shorter(c);
    else if (longer(b) != longer(c)) better_best = longer(b) > longer(c);
    else if (b.y != c.y) better_best = b.y < c.y;
    else if (b.x != c.x) better_best = b.x < c.x;
    if (!better_best) best = c;
  }
  return best.value_or(ReusableRectangle{});
}

// Expects a result already validated against the same project: a placement whose id or orientation
// is not found is skipped, not reported. `prepared` is indexed by the instances' part type index,
// so it must hold the part types in the project's order. A first pass fills the parts, contacts
// and sheet records; a second derives the waste figures from those records.
std::expected<IrregularPackingAnalysis, IrregularDecodeError> build_irregular_packing_analysis(
    const IrregularNestingProject& project, std::span<const PreparedPartType> prepared,
    std::span<const IrregularPartInstance> instances, const IrregularSolveResult& result) {
  // The copy of each placed id (the last of the list's under that id); a layout that leaves most
  // copies out maps only the ids it places, and an id no copy has maps to none.
  std::size_t placed_count = 0;
  for (const auto& sheet : result.sheets) placed_count += sheet.placements.size();
  // The keys are views into the result's or the instances' strings, so both must stay in place
  // while the map is used.
  std::unordered_map<std::string_view, const IrregularPartInstance*> by_id;
  if (placed_count < instances.size()) {
    by_id.reserve(placed_count);
    for (const auto& sheet : result.sheets)
      for (const auto& pl : sheet.placements) by_id.emplace(pl.part_instance_id, nullptr);
    for (const auto& inst : instances)
      if (const auto it = by_id.find(inst.instance_id); it != by_id.end()) it->second = &inst;
  } else {
    by_id.reserve(instances.size());
    for (const auto& inst : instances) by_id[inst.instance_id] = &inst;
  }
  const auto find_stock = [&](const std::string& id) -> const StockSheetType* {
    for (const auto& s : project.stock) {
      if (s.id == id) return &s;
    }
    return nullptr;
  };
  // The larger of the two distances applies, not their sum: a kerf of 4 with a clearance of 10
  // gives 10.
  const std::uint64_t s = std::max(project.kerf, project.item_item_clearance);
  IrregularPackingAnalysis a;
  std::vector<std::pair<const std::string*, Box>> boxes;
  for (const auto& sheet : result.sheets) {
    const StockSheetType* stock = find_stock(sheet.stock_type_id);
    // Doubled to match the parts' doubled areas, and taken over the full sheet, not its usable
    // region.
    const u128 S = stock ? sat_mul128(static_cast<u128>(stock->width) * stock->height, 2) : 0;
    u128 P = 0;
    IrregularSheetAnalysis sa;
    sa.sheet_index = sheet.sheet_index;
    sa.stock_type_id = sheet.stock_type_id;
    sa.placed_part_count = sheet.placements.size();
    boxes.clear();
    for (const auto& pl : sheet.placements) {
      const auto it = by_id.find(pl.part_instance_id);
      // An id without a copy shows as a null entry in the first form of the map and as no entry in
      // the second, so both are tested.
      if (it == by_id.end() || !it->second) continue;  // excluded by the caller's validation
      const auto& pt = prepared[it->second->part_type_index];
      const PreparedOrientation* o = pt.find_orientation(pl.orientation_id);
      if (!o) continue;
      // The prepared outline is already rotated, so zero quarter turns are passed and only the
      // translation is applied.
      auto moved = nesting_geometry::rotate_polygon_quarter_turns(o->polygon, nesting_geometry::QuarterTurn{0},
                                                                  pl.translation.x, pl.translation.y);
      if (!moved) return std::unexpected(IrregularDecodeError::overflow("rebuilding packing analysis"));
      const auto b = nesting_geometry::bounds_of(moved->points);
      const Box box{b.min_x, b.min_y, b.max_x, b.max_y};
      P = sat_add128(P, o->area_twice);
      if (!sa.occupied_bounds) {
        sa.occupied_bounds = b;
      } else {
        auto& ob = *sa.occupied_bounds;
        ob = {std::min(ob.min_x, b.min_x), std::min(ob.min_y, b.min_y), std::max(ob.max_x, b.max_x),
              std::max(ob.max_y, b.max_y)};
      }
      a.parts.push_back(IrregularPartAnalysis{pl.part_instance_id, it->second->part_type_index, sheet.sheet_index,
                                              pl.orientation_id, b});
      boxes.emplace_back(&pl.part_instance_id, box);
    }
    // Each pair of one sheet is tested once. Boxes touch when their gap along one axis is exactly
    // `s` and they overlap along the other. With `s` = 10, a box of x 0..100, y 0..50 and one of x
    // 110..200, y 20..80 have a contact of length 50 - 20 = 30.
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      for (std::size_t j = i + 1; j < boxes.size(); ++j) {
        const Box& p = boxes[i].second;
        const Box& q = boxes[j].second;
        const i128 si = static_cast<i128>(s);
        i128 length = 0;
        bool decided = false;
        if (q.min_x >= p.max_x || q.max_x <= p.min_x) {
          const i128 gap = q.min_x >= p.max_x ? static_cast<i128>(q.min_x) - p.max_x : static_cast<i128>(p.min_x) - q.max_x;
          if (gap == si) {
            length = static_cast<i128>(std::min(p.max_y, q.max_y)) - std::max(p.min_y, q.min_y);
            decided = true;
          }
        }
        if (!decided) {
          const bool y_overlap = q.min_y < p.max_y && q.max_y > p.min_y;
          if (!y_overlap) {
            const i128 gap = q.min_y >= p.max_y ? static_cast<i128>(q.min_y) - p.max_y : static_cast<i128>(p.min_y) - q.max_y;
            if (gap == si) length = static_cast<i128>(std::min(p.max_x, q.max_x)) - std::max(p.min_x, q.min_x);
          }
        }
        // Boxes that meet only at a corner or lie diagonally get a length of zero or less and make
        // no contact.
        if (length > 0) {
          a.contacts.push_back(PolygonContact{*boxes[i].first, *boxes[j].first, sheet.sheet_index, s,
                                              static_cast<std::uint64_t>(length)});
        }
      }
    }
    sa.utilization_ppm = utilization(P, S);
    if (!sheet.placements.empty()) sa.opener_part_instance_id = sheet.placements.front().part_instance_id;
    a.sheets.push_back(std::move(sa));
  }
  if (!a.sheets.empty()) {
    std::uint64_t lowest = UINT64_MAX;
    for (const auto& sa : a.sheets) lowest = std::min(lowest, sa.utilization_ppm);
    for (const auto& sa : a.sheets) {
      // Sheets that tie for the lowest utilisation are all listed, so a single sheet is listed as
      // well.
      if (sa.utilization_ppm == lowest) a.weak_sheet_indices.push_back(sa.sheet_index);
    }
  }
  auto& w = a.waste;
  w.minimum_reusable_width = project.minimum_reusable_width;
  w.minimum_reusable_height = project.minimum_reusable_height;
  std::optional<ReusableRectangle> best;
  for (const auto& sa : a.sheets) {
    const StockSheetType* stock = find_stock(sa.stock_type_id);
    if (!stock) continue;
    auto region = stock_usable_bounds(project.item_boundary_clearance, *stock);
    if (!region) return std::unexpected(region.error());
    std::optional<Box> occupied;
    if (sa.occupied_bounds) {
      const auto& ob = *sa.occupied_bounds;
      occupied = Box{ob.min_x, ob.min_y, ob.max_x, ob.max_y};
      // The product of two 64-bit sides fits in 128 bits; only the doubling and the sum can
      // saturate.
      w.occupied_extent_area_twice = sat_add128(
          w.occupied_extent_area_twice,
          sat_mul128(static_cast<u128>(abs_diff(ob.max_x, ob.min_x)) * abs_diff(ob.max_y, ob.min_y), 2));
    }
    const auto r = largest_reusable_rectangle(*region, occupied, s, project.minimum_reusable_width,
                                              project.minimum_reusable_height);
    if (r.area == 0) continue;
    const u128 a2 = sat_mul128(r.area, 2);
    w.reusable_area_score_twice = sat_add128(w.reusable_area_score_twice, a2);
    w.sheets_with_reusable_area = platform::sat_add<std::uint64_t>(w.sheets_with_reusable_area, 1);
    const auto shorter = [](const ReusableRectangle& x) { return std::min(x.width, x.height); };
    // Both comparisons are strict, so on a full tie the earlier sheet stays, unlike the choice
    // among the strips of one sheet.
    if (!best || a2 > w.largest_reusable_rect_area_twice ||
        (a2 == w.largest_reusable_rect_area_twice && shorter(r) > shorter(*best))) {
      best = r;
      w.largest_reusable_rect_area_twice = a2;
      w.largest_reusable_rect_width = r.width;
      w.largest_reusable_rect_height = r.height;
      w.largest_reusable_rect_sheet_index = sa.sheet_index;
      w.largest_reusable_rect_x = r.x;
      w.largest_reusable_rect_y = r.y;
    }
  }
  w.fragmented_waste_area_twice = result.metrics.waste_area_twice > w.reusable_area_score_twice
                                      ? result.metrics.waste_area_twice - w.reusable_area_score_twice
                                      : 0;
  // For a single sheet, bounds the reusable rectangle from above by assuming that every ordered
  // part type has a copy on it, so that the occupied box is at least `w0` × `h0`.
  if (result.sheets.size() == 1) {
    const StockSheetType* stock = find_stock(result.sheets.front().stock_type_id);
    if (stock) {
      auto region = stock_usable_bounds(project.item_boundary_clearance, *stock);
      if (!region) return std::unexpected(region.error());
      std::uint64_t w0 = 0, h0 = 0;
      for (const auto& pt : prepared) {
        if (pt.part_type_index >= project.parts.size() || project.parts[pt.part_type_index].quantity == 0) continue;
        std::uint64_t mw = UINT64_MAX, mh = UINT64_MAX;
        for (const auto& o : pt.orientations) {
          // The least width and the least height may come from different orientations, which can
          // only loosen the bound: 40 × 10 and 10 × 40 give 10 and 10. With another type of 30 ×
          // 20, `w0` is 30 and `h0` is 20.
          mw = std::min(mw, abs_diff(o.max_x, o.min_x));
          mh = std::min(mh, abs_diff(o.max_y, o.min_y));
        }
        // Without orientations the minima are still UINT64_MAX and would swamp the maxima below.
        if (pt.orientations.empty()) continue;
        w0 = std::max(w0, mw);
        h0 = std::max(h0, mh);
      }
      // Placing the box in the region's corner leaves nothing to its left or above it, so the
      // right and bottom strips are as large as they can be.
      const Box box{region->left, region->top, clamp_add(region->left, w0), clamp_add(region->top, h0)};
      const auto r = largest_reusable_rectangle(*region, box, s, project.minimum_reusable_width,
                                                project.minimum_reusable_height);
      w.largest_reusable_rect_area_upper_bound_twice = sat_mul128(r.area, 2);
      // Reaching the bound shows that the rectangle found cannot be improved under that
      // assumption.
      w.largest_reusable_rect_certified =
          w.largest_reusable_rect_area_upper_bound_twice == w.largest_reusable_rect_area_twice;
    }
  }
  return a;
}

// Validation comes first because the build skips what it cannot resolve. `given`, when set, must
// be the preparation of this same project; otherwise one is made here, without a stop.
std::expected<IrregularPackingAnalysis, IrregularDecodeError> analyze_irregular_result(
    const IrregularNestingProject& project, const IrregularSolveResult& result, const PreparedIrregularProject* given) {
  auto report = validate_irregular_result(project, result, given);
  if (!report.valid) {
    // A stored or external result is reported as itself, not as a fault of a decoder.
    IrregularDecodeError e;
    e.kind = IrregularDecodeErrorKind::InvalidResult;
    e.messages = std::move(report.errors);
    return std::unexpected(std::move(e));
  }
  const auto instances = expand_irregular_part_instances(project);
  if (given) return build_irregular_packing_analysis(project, given->parts, instances, result);
  auto prepared = prepare_irregular_project(project);
  if (!prepared) {
    IrregularDecodeError e;
    e.kind = IrregularDecodeErrorKind::Geometry;
    e.geometry = prepared.error();
    return std::unexpected(std::move(e));
  }
  return build_irregular_packing_analysis(project, prepared->parts, instances, result);
}

}  // namespace nesting_irregular
