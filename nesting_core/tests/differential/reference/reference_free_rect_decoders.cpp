// The MaxRects and guillotine best-short-side-fit decoders: one per-sheet search, two free-space
// updates (maximal overlapping rectangles, or disjoint pieces of edge-to-edge splits).
#include <tuple>

#include "reference_frame.hpp"

namespace nesting_core::reference {

using platform::sat_add;
using platform::sat_mul;

// Finds a part's best free rectangle on one sheet; the decoders below differ only in how they
// update the free list afterwards. Each orientation is padded with the kerf and tried at the
// top-left corner of every rectangle that holds it. The shared policy base opens sheets and
// forwards searches, and each policy's place passes the winner to maxrects_place or
// guillotine_place. An unknown stock type or a full sheet gives an empty result, while a padding
// overflow fails the whole search.
SearchResult<FreeRectCandidate> find_best_free_rect_bssf(const NestingProjectWire& project,
                                                        std::uint64_t sheet_index,
                                                        const FreeRectSheet& sheet,
                                                        const RectPartInstance& instance,
                                                        OrientationMode mode,
                                                        const PlacementHint& hint) {
  // By id, as every lookup of a sheet's stock type: the sheet may come from outside the frame.
  const StockSheetType* stock_type = find_stock_type(project, sheet.layout.stock_type_id);
  if (!stock_type) return std::nullopt;
  const StockSheetType& stock = *stock_type;
  const std::uint64_t kerf = project.kerf;
  std::optional<FreeRectCandidate> best;
  // Leaves out the sheet index, which is the same for all candidates here; the policy's key adds
  // it for comparison between sheets.
  auto sheet_key = [](const FreeRectCandidate& c) {
    return std::tuple(c.hint_class, c.short_leftover, c.long_leftover, c.area_leftover, c.y, c.x, c.rotated);
  };
  for (const PartOrientation& o : part_orientations_on_stock(instance, stock, mode)) {
    const auto padded = detail::padded_footprint(o, kerf, instance.part_instance_id);
    if (!padded) return std::unexpected(padded.error());
    const auto [pw, ph] = *padded;
    std::uint64_t padded_area = 0;
    // A product that wraps is not usable as an area; the candidate then gets an area leftover of
    // 0.
    const bool area_known = !__builtin_mul_overflow(pw, ph, &padded_area);
    for (std::size_t i = 0; i < sheet.free_rects.size(); ++i) {
      const FreeRect& f = sheet.free_rects[i];
      if (f.width < pw || f.height < ph) continue;
      // The test above keeps both differences from wrapping. A 40 × 50 part with kerf 4 in a 100 ×
      // 60 rectangle is padded to 44 × 54, leaving 56 and 6: short leftover 6, long 56, area 6000
      // - 2376 = 3624.
      const std::uint64_t dw = f.width - pw;
      const std::uint64_t dh = f.height - ph;
      const std::uint64_t free_area = sat_mul(f.width, f.height);
      FreeRectCandidate c{
          .sheet_index = sheet_index,
          .free_rect_index = i,
          .x = f.x,
          .y = f.y,
          .w = o.width,
          .h = o.height,
          .pw = pw,
          .ph = ph,
          .short_leftover = std::min(dw, dh),
          .long_leftover = std::max(dw, dh),
          .area_leftover = area_known && padded_area <= free_area ? free_area - padded_area : 0,
          .hint_class = reference::placement_hint_class(hint, sheet.layout, f.x, f.y, o.width, o.height, kerf),
          .rotated = o.rotated,
      };
      // Strict comparison: on equal keys the first one found stays, so the order of orientations
      // and free rectangles can matter.
      if (!best || sheet_key(c) < sheet_key(*best)) best = c;
    }
  }
  return best;
}

namespace {
// Reused between placements so that pruning allocates nothing once warm.
std::vector<std::uint8_t>& drop_flags_buffer() {
  // One buffer per thread. It still holds the flags of the previous call, so the caller must reset
  // it before reading.
  thread_local std::vector<std::uint8_t> flags;
  return flags;
}
}  // namespace

// Cuts the placed footprint out of every free rectangle it overlaps, then prunes. The results may
// overlap one another, so one placement can affect many of them. scratch must be a different
// vector from free_rects, since it is cleared before free_rects is read.
void maxrects_place(std::vector<FreeRect>& free_rects, std::vector<FreeRect>& scratch,
                    std::uint64_t px, std::uint64_t py, std::uint64_t pw, std::uint64_t ph) {
  const std::uint64_t pr = sat_add(px, pw);
  const std::uint64_t pb = sat_add(py, ph);
  scratch.clear();
  for (const FreeRect& f : free_rects) {
    const std::uint64_t fr = sat_add(f.x, f.width);
    const std::uint64_t fb = sat_add(f.y, f.height);
    // Rectangles that only share an edge with the footprint do not overlap it and are kept whole.
    if (fr <= px || f.x >= pr || fb <= py || f.y >= pb) {
      scratch.push_back(f);
      continue;
    }
    // Up to four strips remain, each spanning the full width or height of the old rectangle.
    // Placing 44 × 54 at the corner of (0, 0, 104, 64) leaves (0, 54, 104, 10) below and (44, 0,
    // 60, 64) to the right, which share the bottom-right corner.
    if (py > f.y) scratch.push_back({f.x, f.y, f.width, py - f.y});
    if (fb > pb) scratch.push_back({f.x, pb, f.width, fb - pb});
    if (px > f.x) scratch.push_back({f.x, f.y, px - f.x, f.height});
    if (fr > pr) scratch.push_back({pr, f.y, fr - pr, f.height});
  }
  std::erase_if(scratch, [](const FreeRect& f) { return f.width == 0 || f.height == 0; });
  // Drop every rectangle contained in another one still present; of identical ones the first
  // stays. Containment is transitive, so what is left is exactly the maximal rectangles.
  free_rects.clear();
  const std::size_t n = scratch.size();
  std::vector<std::uint8_t>& dropped = drop_flags_buffer();
  dropped.assign(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const FreeRect& a = scratch[i];
    const std::uint64_t ar = sat_add(a.x, a.width);
    const std::uint64_t ab = sat_add(a.y, a.height);
    for (std::size_t j = 0; j < n && !dropped[i]; ++j) {
      if (j == i || dropped[j]) continue;
      const FreeRect& b = scratch[j];
      const bool inside = a.x >= b.x && a.y >= b.y && ar <= sat_add(b.x, b.width) && ab <= sat_add(b.y, b.height);
      // The index test keeps one of two identical rectangles: with copies at 2 and 5, only 5 is
      // dropped. Without it, neither copy would be dropped for the other.
      if (inside && (a != b || j < i)) dropped[i] = 1;
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (!dropped[i]) free_rects.push_back(scratch[i]);
  }
}

// Replaces the used rectangle by at most two disjoint pieces. The index must come from a search on
// this same unchanged list, and the footprint must fit the rectangle, or the subtractions below
// wrap.
void guillotine_place(std::vector<FreeRect>& free_rects, std::size_t index, std::uint64_t pw,
                      std::uint64_t ph) {
  // A copy, because the erase invalidates a reference to the element.
  const FreeRect f = free_rects[index];
  free_rects.erase(free_rects.begin() + static_cast<std::ptrdiff_t>(index));
  const std::uint64_t lw = f.width - pw;
  const std::uint64_t lh = f.height - ph;
  FreeRect r1, r2;
  // The larger leftover side decides which piece gets the corner. Placing 44 × 54 in 104 × 64
  // leaves 60 and 10, so the lower piece runs the full width, 104 × 10, and the right one is 60 ×
  // 54. A tie goes to the other cut.
  if (lw > lh) {
    r1 = {f.x + pw, f.y, lw, ph};
    r2 = {f.x, f.y + ph, f.width, lh};
  } else {
    r1 = {f.x + pw, f.y, lw, f.height};
    r2 = {f.x, f.y + ph, pw, lh};
  }
  // An exact fit in one direction gives a piece with a zero side, which is not stored.
  if (r1.width > 0 && r1.height > 0) free_rects.push_back(r1);
  if (r2.width > 0 && r2.height > 0) free_rects.push_back(r2);
}

namespace {

struct FreeRectPolicyBase {
  using Sheet = FreeRectSheet;
  using Candidate = FreeRectCandidate;

  void open(Sheet& sheet, const StockSheetType& stock, UsableSize usable, std::uint64_t kerf) {
    // One kerf is added at the right and bottom so that a part flush with the far edge fits with
    // its padding: 100 usable with kerf 4 gives 104, room for two 48 wide parts at 52 each.
    // Starting at the margins makes all free rectangle coordinates absolute.
    sheet.free_rects.assign(1, FreeRect{stock.margins.left, stock.margins.top, usable.width + kerf,
                                        usable.height + kerf});
  }
  SearchResult<Candidate> search(const NestingProjectWire& project, const Sheet& sheet,
                                 const ProgramItem& item) {
    return reference::find_best_free_rect_bssf(project, sheet.layout.sheet_index, sheet, item.instance,
                                    item.orientation, item.hint);
  }
  static auto key(const Candidate& c) {
    // The sheet index precedes y and x, so among equal fits the earliest sheet wins before the
    // position counts.
    return std::tuple(c.hint_class, c.short_leftover, c.long_leftover, c.area_leftover, c.sheet_index, c.y,
                      c.x, c.rotated);
  }
};

struct MaxRectsPolicy : FreeRectPolicyBase {
  static constexpr std::string_view name = kMaxRectsDecoderName;
  // Kept in the policy so that its capacity carries over from one placement to the next within a
  // decode.
  std::vector<FreeRect> scratch;

  // The kerf argument goes unused because pw and ph already include it.
  std::pair<std::uint64_t, std::uint64_t> place(Sheet& sheet, const Candidate& c, std::uint64_t) {
    reference::maxrects_place(sheet.free_rects, scratch, c.x, c.y, c.pw, c.ph);
    return {c.x, c.y};
  }
};

struct GuillotinePolicy : FreeRectPolicyBase {
  static constexpr std::string_view name = kGuillotineDecoderName;

  std::pair<std::uint64_t, std::uint64_t> place(Sheet& sheet, const Candidate& c, std::uint64_t) {
    // The index is still valid: the loop changes no sheet between the search and this call.
    reference::guillotine_place(sheet.free_rects, c.free_rect_index, c.pw, c.ph);
    return {c.x, c.y};
  }
};

}  // namespace

DecodeResult decode_maxrects_bssf(const NestingProjectWire& project, std::vector<ProgramItem> items,
                                  StockOrderView stock_order) {
  MaxRectsPolicy policy;
  return detail::run_decoder(policy, project, items, stock_order);
}

DecodeResult decode_guillotine_bssf(const NestingProjectWire& project, std::vector<ProgramItem> items,
                                    StockOrderView stock_order) {
  GuillotinePolicy policy;
  return detail::run_decoder(policy, project, items, stock_order);
}

}  // namespace nesting_core::reference
