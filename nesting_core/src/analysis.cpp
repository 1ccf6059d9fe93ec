// Layout analysis and insertion candidates.
#include "nesting_core/analysis.hpp"
#include "nesting_core/model/metric_rules.hpp"

#include <algorithm>
#include <bit>
#include <functional>
#include <limits>
#include <string_view>
#include <tuple>

#include "nesting_core/free_rects.hpp"
#include "nesting_core/stock.hpp"
#include "platform/fnv1a.hpp"
#include "platform/saturating.hpp"

namespace nesting_core {
namespace {

using platform::sat_add;
using platform::sat_mul;
using platform::sat_sub;

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();

// Instance id → index; when an id occurs twice the later instance wins.
class IdTable {
 public:
  // The table of `instances`, sorted by id and then index (the stable order by id); none once
  // `stop` says stop while it sorts.
  static std::optional<IdTable> sorted(const std::vector<RectPartInstance>& instances,
                                       const std::function<bool()>& stop) {
    // Entries are views of the ids held by `instances`, so that vector must outlive the table and
    // keep its strings unchanged.
    IdTable t;
    t.ids_.reserve(instances.size());
    for (std::size_t i = 0; i < instances.size(); ++i) t.ids_.emplace_back(instances[i].part_instance_id, i);
    std::vector<std::pair<std::string_view, std::size_t>> scratch;
    // The pairs compare by id and then index, so equal ids end up in index order, which `find`
    // relies on. An empty `stop` is tested before the call because calling an empty std::function
    // throws.
    if (!platform::sort_looking(t.ids_, scratch, std::less<>{}, [&stop] { return stop && stop(); })) return std::nullopt;
    return t;
  }
  std::optional<std::size_t> find(std::string_view id) const {
    // upper_bound lands just past the last entry with this id, so the entry before it carries the
    // highest index. With a at 0 and b at 1 and 2, finding b gives 2.
    auto hi = std::upper_bound(ids_.begin(), ids_.end(), id, [](std::string_view v, const auto& e) { return v < e.first; });
    if (hi == ids_.begin() || std::prev(hi)->first != id) return std::nullopt;
    return std::prev(hi)->second;
  }

 private:
  std::vector<std::pair<std::string_view, std::size_t>> ids_;
};

std::uint64_t gap_between(std::uint64_t a, std::uint64_t a_end, std::uint64_t b, std::uint64_t b_end) {
  if (b >= a_end) return b - a_end;
  if (a >= b_end) return a - b_end;
  return 0;
}

// Length the two ranges share: 0..100 and 60..150 give 40. The comparison before the subtraction
// keeps ranges that are apart or only touch at 0 instead of wrapping.
std::uint64_t overlap_len(std::uint64_t a, std::uint64_t a_end, std::uint64_t b, std::uint64_t b_end) {
  const std::uint64_t lo = std::max(a, b);
  const std::uint64_t hi = std::min(a_end, b_end);
  return hi > lo ? hi - lo : 0;
}

// Usable edges that the rectangle lies on, in code order.
std::vector<std::uint8_t> touched_edges(std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h,
                                        const SheetLayout& sheet, const Margins& m) {
  // An edge counts only on exact equality; a rectangle one unit short of it does not touch. On a
  // 1000 wide sheet with a right margin of 10, the right end must be 990. A wrapped end is
  // ignored, so an overflowing rectangle cannot match the right or bottom edge by accident.
  std::vector<std::uint8_t> edges;
  std::uint64_t r = 0, b = 0;
  const bool r_ok = !__builtin_add_overflow(x, w, &r);
  const bool b_ok = !__builtin_add_overflow(y, h, &b);
  if (x == m.left) edges.push_back(kEdgeLeft);
  if (r_ok && r == sat_sub(sheet.width, m.right)) edges.push_back(kEdgeRight);
  if (y == m.top) edges.push_back(kEdgeTop);
  if (b_ok && b == sat_sub(sheet.height, m.bottom)) edges.push_back(kEdgeBottom);
  return edges;
}

// std::unique drops only adjacent repeats, so the sort has to come first.
void sort_unique(std::vector<std::size_t>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

// Turns "larger is better" into a key for ascending sorts: 5 becomes -5. The cap comes before the
// cast, so huge values become -kI64Max and neither the cast nor the negation can overflow.
std::int64_t negated_capped(std::uint64_t v) { return -static_cast<std::int64_t>(std::min<std::uint64_t>(v, kI64Max)); }

}  // namespace

// Pairs each sheet's own number with its position in the list, since the numbers need not match
// the positions. The stable sort keeps repeated numbers in list order.
SheetTable::SheetTable(std::span<const SheetLayout> sheets) : sheets_(sheets) {
  by_index_.reserve(sheets.size());
  for (std::size_t i = 0; i < sheets.size(); ++i) by_index_.emplace_back(sheets[i].sheet_index, i);
  std::stable_sort(by_index_.begin(), by_index_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

// Takes the last entry with this number, so of two sheets sharing a number the later one is
// returned. Null means no such sheet, and callers have to test for it.
const SheetLayout* SheetTable::find(std::uint64_t sheet_index) const {
  auto hi = std::upper_bound(by_index_.begin(), by_index_.end(), sheet_index,
                             [](std::uint64_t v, const auto& e) { return v < e.first; });
  if (hi == by_index_.begin() || std::prev(hi)->first != sheet_index) return nullptr;
  return &sheets_[std::prev(hi)->second];
}

// Ranks the better candidate as the smaller one, key by key. Freed cost is negated, so the dearest
// freed sheet comes first, and a part alone on its sheet (-1) comes before others (0). The
// complement reverses unsigned order, so a contact of 300 beats 100. Candidates of one part share
// the first two keys, so those only decide between different parts.
bool insertion_candidate_less(const RectInsertionCandidate& a, const RectInsertionCandidate& b) {
  return std::tuple(a.freed_cost_key, a.alone_key, a.leftover_area, a.region_squareness_deficit, ~a.contact_length,
                    ~std::uint64_t{a.fill_ppm}, a.tie_key) <
         std::tuple(b.freed_cost_key, b.alone_key, b.leftover_area, b.region_squareness_deficit, ~b.contact_length,
                    ~std::uint64_t{b.fill_ppm}, b.tie_key);
}

// Fills `out[i]` with the best places for instance i on sheets other than its own, best first.
// `parts` must run parallel to `instances` and already hold each part's sheet. Returns false when
// told to stop, and then `out` and the candidate ids in `parts` are only partly filled.
bool collect_insertion_candidates(std::span<const RectPartInstance> instances,
                                  std::vector<RectPartAnalysis>& parts,
                                  std::span<const RectFreeRegion> free_regions, const SheetTable& sheets,
                                  const NestingProjectWire& project,
                                  std::vector<std::vector<RectInsertionCandidate>>& out, platform::Looker* look) {
  // A null `look` falls back to this local one, so the loops below need no null test.
  platform::Looker never;
  platform::Looker& looking = look != nullptr ? *look : never;
  const std::uint64_t kerf = project.kerf;
  out.assign(instances.size(), {});
  // Every instance visits every region, so each region's sheet and stock type are looked up once.
  struct RegionSheet {
    const SheetLayout* sheet = nullptr;
    const StockSheetType* stock = nullptr;
    std::uint64_t short_side = 0, long_side = 0;
  };
  std::vector<RegionSheet> region_sheets(free_regions.size());
  for (std::size_t k = 0; k < free_regions.size(); ++k) {
    RegionSheet& rs = region_sheets[k];
    // A region whose sheet or stock type is not found keeps a null pointer here and is skipped for
    // every instance below.
    rs.sheet = sheets.find(free_regions[k].sheet_index);
    rs.short_side = std::min(free_regions[k].width, free_regions[k].height);
    rs.long_side = std::max(free_regions[k].width, free_regions[k].height);
    if (rs.sheet) rs.stock = find_stock_type(project, rs.sheet->stock_type_id);
  }
  for (std::size_t i = 0; i < instances.size(); ++i) {
    const RectPartInstance& inst = instances[i];
    RectPartAnalysis& part = parts[i];
    std::int64_t freed_cost = 0, freed_area = 0;
    std::int32_t alone = 0;
    if (part.sheet_index) {
      const SheetLayout* own = sheets.find(*part.sheet_index);
      // Moving the only part of a sheet away empties that sheet, so its cost and area count as
      // freed. They are negated to sort first. An unknown stock type frees a cost of 0, yet the
      // part still counts as alone.
      if (own && own->placements.size() == 1) {
        const StockSheetType* s = find_stock_type(project, own->stock_type_id);
        freed_cost = negated_capped(s ? s->cost_micros : 0);
        freed_area = negated_capped(sat_mul(own->width, own->height));
        alone = -1;
      }
    }
    // A fixed scramble of the index, so ties break the same way on every run. The product wraps
    // modulo 2^64 by design, and i + 1 keeps instance 0 from getting a zero key.
    const std::uint64_t k_i = std::rotl((i + 1) * 0x9e3779b97f4a7c15ULL, 17);
    // A region narrower than the part's shorter side or shorter than its longer side (with the
    // kerf) takes it in no orientation, so the region's other tests are skipped.
    const std::uint64_t short_side = sat_add(std::min(inst.width, inst.height), kerf);
    // Passing this test is necessary but not sufficient. A 300×200 part with kerf 3 needs sides of
    // 203 and 303, so a 250×400 region passes here, yet only the rotated form fits it; a part that
    // may not rotate is turned down at the exact test below.
    const std::uint64_t long_side = sat_add(std::max(inst.width, inst.height), kerf);
    std::vector<RectInsertionCandidate>& list = out[i];
    if (looking.spent(free_regions.size())) return false;
    for (std::size_t k = 0; k < free_regions.size(); ++k) {
      const RectFreeRegion& r = free_regions[k];
      // A part is never offered a place on the sheet it already lies on. A part without a sheet
      // sees all regions.
      if (part.sheet_index && *part.sheet_index == r.sheet_index) continue;
      if (short_side > region_sheets[k].short_side || long_side > region_sheets[k].long_side) continue;
      const SheetLayout* sheet = region_sheets[k].sheet;
      if (!sheet) continue;
      const StockSheetType* stock = region_sheets[k].stock;
      if (!stock) continue;
      if (!material_compatible(inst.material_id, stock->material_id)) continue;
      for (const bool rotated : {false, true}) {
        // Turning a square part gives the same footprint, so it is tried only once, even where
        // rotation is allowed.
        if (rotated && (!inst.rotation_allowed || inst.width == inst.height)) continue;
        // Grain restricts the placing only when both the part and the stock have one; then the
        // part's grain after turning must run along the stock's.
        if (inst.grain_direction != GrainDirection::none && stock->grain_direction != GrainDirection::none &&
            placed_grain(inst.grain_direction, rotated) != stock->grain_direction) {
          continue;
        }
        const std::uint64_t w = rotated ? inst.height : inst.width;
        const std::uint64_t h = rotated ? inst.width : inst.height;
        if (sat_add(w, kerf) > r.width || sat_add(h, kerf) > r.height) continue;
        if (looking.spent(sheet->placements.size())) return false;
        // Length along which the part, set in the region's top left corner, lies flush against
        // parts already on the sheet. Only coinciding edges count; a part one kerf away adds
        // nothing. A neighbour starting at the part's right end and sharing 200 of its height adds
        // 200.
        std::uint64_t contact = 0;
        std::uint64_t cr = 0, cb = 0;
        const bool cr_ok = !__builtin_add_overflow(r.x, w, &cr);
        const bool cb_ok = !__builtin_add_overflow(r.y, h, &cb);
        for (const Placement& q : sheet->placements) {
          std::uint64_t qr = 0, qb = 0;
          const bool qr_ok = !__builtin_add_overflow(q.x, q.width, &qr);
          const bool qb_ok = !__builtin_add_overflow(q.y, q.height, &qb);
          if (cr_ok && qr_ok && cb_ok && qb_ok) {
            if (cr == q.x || qr == r.x) platform::sat_add_to(contact, overlap_len(r.y, cb, q.y, qb));
            if (cb == q.y || qb == r.y) platform::sat_add_to(contact, overlap_len(r.x, cr, q.x, qr));
          }
        }
        std::uint64_t padded = 0;
        const std::uint64_t free_area = sat_mul(r.width, r.height);
        std::uint64_t leftover = 0;
        // The part is charged with a kerf on both axes: 300×200 with kerf 3 takes 303×203 = 61509
        // of a 500×400 region and leaves 138491. If the product overflows or exceeds a saturated
        // region area, leftover stays 0.
        if (!__builtin_mul_overflow(sat_add(w, kerf), sat_add(h, kerf), &padded) && padded <= free_area) leftover = free_area - padded;
        std::uint32_t fill = 0;
        // The zero test guards the division. Unlike leftover, fill counts the part without kerf:
        // 60000 of 200000 gives 300000 ppm.
        if (r.width != 0 && r.height != 0) {
          fill = static_cast<std::uint32_t>(
              std::min<std::uint64_t>(sat_mul(sat_mul(w, h), std::uint64_t{1'000'000}) / free_area, 1'000'000));
        }
        // The position is the region's own corner, the same one the contact length was measured
        // from. The tie key mixes instance, orientation and region, so that candidates equal in
        // all other keys still get a repeatable order.
        list.push_back(RectInsertionCandidate{
            .instance_index = i,
            .sheet_index = r.sheet_index,
            .region_id = r.region_id,
            .x = r.x,
            .y = r.y,
            .width = w,
            .height = h,
            .rotated = rotated,
            .leftover_area = leftover,
            .freed_cost_key = freed_cost,
            .freed_area_key = freed_area,
            .alone_key = alone,
            .contact_length = contact,
            .contact_key = negated_capped(contact),
            .region_squareness_deficit = r.squareness_deficit,
            .fill_ppm = fill,
            .tie_key = k_i ^ (rotated ? 1u : 0u) ^ std::rotl(r.region_id, 7),
        });
      }
    }
    std::stable_sort(list.begin(), list.end(), insertion_candidate_less);
    // Cutting after the sort keeps the best ones. A region that takes the part in both
    // orientations can hold two places in the list, and its id then appears twice in
    // `candidate_region_ids`.
    if (list.size() > kMaxInsertionCandidates) list.resize(kMaxInsertionCandidates);
    part.candidate_region_ids.clear();
    for (const auto& c : list) part.candidate_region_ids.push_back(c.region_id);
  }
  return true;
}

RectPackingAnalysis rectangle_insertion_analysis(const NestingProjectWire& project,
                                                 const SolveResultWire& layout,
                                                 std::span<const std::size_t> part_order) {
  // The dereference relies on an empty `stop` never ending the run.
  return *rectangle_insertion_analysis_until(project, layout, part_order, {});
}

// Works in passes that build on each other: base data per part, then regions, placements and
// contacts sheet by sheet, then the sorts, then candidates, and anchor scores last. Returns none
// as soon as a step is told to stop, so no partial analysis gets out.
std::optional<RectPackingAnalysis> rectangle_insertion_analysis_until(const NestingProjectWire& project,
                                                                      const SolveResultWire& layout,
                                                                      std::span<const std::size_t> part_order,
                                                                      const std::function<bool()>& stop) {
  platform::Looker look(&stop);
  const std::uint64_t kerf = project.kerf;
  const auto expanded = expand_rectangle_part_instances_looking(project, stop);
  if (!expanded) return std::nullopt;
  // The id table below holds views into these instances, so `expanded` has to stay alive and
  // unchanged to the end of the function.
  const std::vector<RectPartInstance>& instances = *expanded;
  const auto table = IdTable::sorted(instances, stop);
  if (!table) return std::nullopt;
  const IdTable& ids = *table;
  RectPackingAnalysis a;
  a.parts.resize(instances.size());
  for (std::size_t i = 0; i < instances.size(); ++i) {
    a.parts[i].instance_index = i;
    a.parts[i].order_position = i;
    a.parts[i].area = sat_mul(instances[i].width, instances[i].height);
  }
  // Parts named in `part_order` take their place in it; the others keep their own index, so
  // positions can coincide. With three parts and the order {2, 0}, part 2 gets 0, part 0 gets 1
  // and part 1 keeps 1. Indexes out of range are ignored, and the last mention of a repeated one
  // counts.
  for (std::size_t p = 0; p < part_order.size(); ++p) {
    if (part_order[p] < instances.size()) a.parts[part_order[p]].order_position = p;
  }

  for (const SheetLayout& sheet : layout.sheets) {
    if (look.spent(sheet.placements.size() + 1)) return std::nullopt;
    const StockSheetType* stock = find_stock_type(project, sheet.stock_type_id);
    // Without a stock type there are no margins to work with, so the sheet gets no analysis, no
    // regions and no contacts, and its parts are not marked as placed on it.
    if (!stock) continue;
    const Margins& m = stock->margins;
    struct Known {
      const Placement* p;
      std::size_t index;
    };
    // Placements whose id belongs to the order. The others get no part data, but they still count
    // in the bounds, the placed area and the free rectangles, because they do take up room.
    std::vector<Known> known;
    for (const Placement& p : sheet.placements) {
      if (const auto i = ids.find(p.part_instance_id)) known.push_back({&p, *i});
    }
    RectSheetAnalysis s;
    s.sheet_index = sheet.sheet_index;
    s.stock_type_id = sheet.stock_type_id;
    s.stock_instance_index = sheet.stock_instance_index;
    if (!sheet.placements.empty()) {
      // The extreme start values let the first placement set all four bounds. Parts of 300×200 at
      // (10, 10) and 100×50 at (313, 10) give a box at (10, 10) of 403×200.
      std::uint64_t x0 = kU64Max, y0 = kU64Max, x1 = 0, y1 = 0;
      for (const Placement& p : sheet.placements) {
        x0 = std::min(x0, p.x);
        y0 = std::min(y0, p.y);
        x1 = std::max(x1, sat_add(p.x, p.width));
        y1 = std::max(y1, sat_add(p.y, p.height));
      }
      s.occupied_bounds = RectBox{x0, y0, sat_sub(x1, x0), sat_sub(y1, y0)};
    }
    s.free_rectangles = compute_free_rectangles(sheet, m, kerf);
    for (std::size_t k = 0; k < s.free_rectangles.size(); ++k) {
      const FreeRect& f = s.free_rectangles[k];
      RectFreeRegion region;
      // The id folds in the sheet number, the position k in the list and the geometry. It is
      // repeatable for the same layout, but the same rectangle gets another id if its position in
      // the list changes.
      std::uint64_t h = platform::fnv1a_fold_word(platform::kFnv1aOffset, static_cast<std::uint64_t>(sheet.sheet_index) ^ k);
      for (const std::uint64_t v : {f.x, f.y, f.width, f.height}) h = platform::fnv1a_fold_word(h, v);
      region.region_id = h;
      region.sheet_index = sheet.sheet_index;
      region.x = f.x;
      region.y = f.y;
      region.width = f.width;
      region.height = f.height;
      region.area = sat_mul(f.width, f.height);
      const std::uint64_t lo = std::min(f.width, f.height);
      // At least 1, so that a region with no extent does not divide by zero.
      const std::uint64_t hi = std::max({f.width, f.height, std::uint64_t{1}});
      std::uint64_t scaled = 0;
      // Shorter side over longer side in ppm: 200×800 gives 250000 and a deficit of 750000, a
      // square gives 1000000 and 0. When the product overflows, the largest value stands in for
      // it; the longer side is then so large that the quotient stays below 1000000 and the deficit
      // cannot go negative.
      region.aspect_ppm = __builtin_mul_overflow(lo, std::uint64_t{1'000'000}, &scaled) ? kU64Max / hi : scaled / hi;
      region.squareness_deficit = 1'000'000 - static_cast<std::int64_t>(region.aspect_ppm);
      region.touched_edges = touched_edges(f.x, f.y, f.width, f.height, sheet, m);
      if (look.spent(known.size())) return std::nullopt;
      std::uint64_t fr = 0, fb = 0;
      if (!__builtin_add_overflow(f.x, f.width, &fr) && !__builtin_add_overflow(f.y, f.height, &fb)) {
        for (const Known& kp : known) {
          const Placement& p = *kp.p;
          std::uint64_t pr = 0, pb = 0;
          if (__builtin_add_overflow(p.x, p.width, &pr) || __builtin_add_overflow(p.y, p.height, &pb)) continue;
          const bool y_overlap = std::min(fb, pb) > std::max(f.y, p.y);
          const bool x_overlap = std::min(fr, pr) > std::max(f.x, p.x);
          // A part borders the region when they share some length on one axis and lie at most one
          // kerf apart on the other. With kerf 3, a part ending at 100 borders a region starting
          // at 103 but not one at 104. Parts meeting the region only at a corner do not count.
          if ((y_overlap && gap_between(f.x, fr, p.x, pr) <= kerf) ||
              (x_overlap && gap_between(f.y, fb, p.y, pb) <= kerf)) {
            region.neighbours.push_back(kp.index);
          }
        }
        sort_unique(region.neighbours);
      }
      // Narrow means the shorter side is under a quarter of the longer: 199×800 gives 248750 and
      // is listed, 200×800 is exactly at the limit and is not.
      if (region.aspect_ppm < 250'000) s.narrow_region_ids.push_back(region.region_id);
      a.free_regions.push_back(std::move(region));
    }
    std::uint64_t placed = 0;
    for (const Placement& p : sheet.placements) platform::sat_add_to(placed, sat_mul(p.width, p.height));
    const std::uint64_t sheet_area = sat_mul(sheet.width, sheet.height);
    s.utilization_ppm = utilization_ppm(placed, sheet_area);
    // Sheet area less part area, so trims and kerfs count as free here. Where the placed areas add
    // up to more than the sheet, it stays at 0.
    s.free_area = sat_sub(sheet_area, placed);
    // The opener is the first placement in the sheet's list, wherever it lies. There is none when
    // that placement's id is unknown.
    if (!sheet.placements.empty()) s.opener = ids.find(sheet.placements.front().part_instance_id);
    for (const Known& kp : known) s.instances.push_back(kp.index);
    // Order position first, then the larger area, then the lower index. The index settles the ties
    // left by coinciding positions, so the result does not depend on std::sort being stable.
    std::sort(s.instances.begin(), s.instances.end(), [&](std::size_t x, std::size_t y) {
      const auto& px = a.parts[x];
      const auto& py = a.parts[y];
      return std::tuple(px.order_position, ~px.area, x) < std::tuple(py.order_position, ~py.area, y);
    });
    // Copied out because `s` is moved from on the next line and the opener is still needed below.
    const auto opener = s.opener;
    a.sheets.push_back(std::move(s));

    for (const Known& kp : known) {
      const Placement& p = *kp.p;
      RectPartAnalysis& part = a.parts[kp.index];
      // When an instance is placed more than once, the last placement read overwrites the earlier
      // ones.
      part.sheet_index = sheet.sheet_index;
      part.placed_rect = RectBox{p.x, p.y, p.width, p.height};
      part.rotated = p.rotated;
      part.is_opener = opener && *opener == kp.index;
      part.touched_edges = touched_edges(p.x, p.y, p.width, p.height, sheet, m);
    }
    for (std::size_t u = 0; u < known.size(); ++u) {
      if (look.spent(known.size() - u)) return std::nullopt;
      const Placement& P = *known[u].p;
      std::uint64_t pr = 0, pb = 0;
      if (__builtin_add_overflow(P.x, P.width, &pr) || __builtin_add_overflow(P.y, P.height, &pb)) continue;
      for (std::size_t v = u + 1; v < known.size(); ++v) {
        const Placement& Q = *known[v].p;
        std::uint64_t qr = 0, qb = 0;
        if (__builtin_add_overflow(Q.x, Q.width, &qr) || __builtin_add_overflow(Q.y, Q.height, &qb)) continue;
        // Parts count as neighbours up to a quarter of the shortest of their four sides, and never
        // less than the kerf. A 300×200 and a 100×400 part may lie 25 apart; with a shortest side
        // of 8 and kerf 3 the limit is 3.
        const std::uint64_t t = std::max(std::min({P.width, P.height, Q.width, Q.height}) / 4, kerf);
        RectContact c;
        const std::uint64_t y_overlap = overlap_len(P.y, pb, Q.y, qb);
        const std::uint64_t x_overlap = overlap_len(P.x, pr, Q.x, qr);
        const std::uint64_t h_gap = gap_between(P.x, pr, Q.x, qr);
        const std::uint64_t v_gap = gap_between(P.y, pb, Q.y, qb);
        // Side by side along x is axis 0, one above the other is axis 1. Parts that overlap on
        // both axes have both gaps at 0 and are recorded once, as axis 0.
        if (y_overlap > 0 && h_gap <= t) {
          c.axis = 0;
          c.overlap = y_overlap;
          c.gap = h_gap;
        } else if (x_overlap > 0 && v_gap <= t) {
          c.axis = 1;
          c.overlap = x_overlap;
          c.gap = v_gap;
        } else {
          continue;
        }
        const std::size_t i = known[u].index;
        const std::size_t j = known[v].index;
        c.first = std::min(i, j);
        c.second = std::max(i, j);
        // Only parts that touch have a contact length; a pair one kerf apart still becomes a
        // contact, with its overlap and gap but a length of 0.
        c.contact_length = c.gap == 0 ? c.overlap : 0;
        std::uint64_t pa = 0, qa = 0;
        if (!__builtin_mul_overflow(P.width, P.height, &pa) && !__builtin_mul_overflow(Q.width, Q.height, &qa)) {
          // Waste inside the box around both parts: 300×200 at (0, 0) and 100×200 at (303, 0) span
          // 403×200 = 80600, less 60000 and 20000, which leaves 600.
          const std::uint64_t box = sat_mul(std::max(pr, qr) - std::min(P.x, Q.x), std::max(pb, qb) - std::min(P.y, Q.y));
          c.slack_area = sat_sub(box, sat_add(pa, qa));
        }
        a.parts[i].neighbours.push_back(j);
        a.parts[j].neighbours.push_back(i);
        a.contacts.push_back(c);
      }
    }
  }

  // Sheets were read in layout order. These sorts make the order of the output depend on sheet
  // numbers and contents, with the stable sort keeping full ties as read.
  std::stable_sort(a.sheets.begin(), a.sheets.end(),
                   [](const auto& x, const auto& y) { return x.sheet_index < y.sheet_index; });
  std::stable_sort(a.free_regions.begin(), a.free_regions.end(), [](const auto& x, const auto& y) {
    return std::tie(x.sheet_index, x.region_id) < std::tie(y.sheet_index, y.region_id);
  });
  std::stable_sort(a.contacts.begin(), a.contacts.end(), [](const auto& x, const auto& y) {
    return std::tie(x.first, x.second, x.axis, x.gap) < std::tie(y.first, y.second, y.axis, y.gap);
  });
  // Repeated placements can enter the same neighbour twice, which would inflate the anchor score
  // below.
  for (auto& part : a.parts) sort_unique(part.neighbours);

  const SheetTable sheets(layout.sheets);
  // Has to run after the sheet loop, which sets each part's sheet, and before the scores, which
  // count the candidates it stores.
  if (!collect_insertion_candidates(instances, a.parts, a.free_regions, sheets, project, a.insertion_candidates, &look))
    return std::nullopt;
  for (auto& part : a.parts) {
    // Rises with whatever ties a part to its place and falls with each candidate place elsewhere.
    // An opener with 3 neighbours, 2 touched edges and 8 candidates scores 2500 + 3000 + 1500 -
    // 1000 = 6000. The casts keep the sum signed, since a loose part with 4 candidates scores
    // -500.
    part.anchor_score = 2500 * static_cast<std::int64_t>(part.is_opener) +
                        1000 * static_cast<std::int64_t>(part.neighbours.size()) +
                        750 * static_cast<std::int64_t>(part.touched_edges.size()) -
                        125 * static_cast<std::int64_t>(part.candidate_region_ids.size());
  }
  return a;
}

}  // namespace nesting_core
