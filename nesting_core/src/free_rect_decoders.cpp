// The MaxRects and guillotine best-short-side-fit decoders: one per-sheet search, two free-space
// updates (maximal overlapping rectangles, or disjoint pieces of edge-to-edge splits).
#include <tuple>

#include "decoder_frame.hpp"
#include "ordered_index.hpp"

namespace nesting_core {

using platform::sat_add;
using platform::sat_mul;

namespace {

// A part of padded size pw × ph in the top-left corner of free rectangle f (f.width ≥ pw,
// f.height ≥ ph), hint class 0.
FreeRectCandidate free_rect_candidate(std::uint64_t sheet_index, std::size_t index, const FreeRect& f,
                                      const PartOrientation& o, std::uint64_t pw, std::uint64_t ph,
                                      bool area_known, std::uint64_t padded_area) {
  const std::uint64_t dw = f.width - pw;
  const std::uint64_t dh = f.height - ph;
  const std::uint64_t free_area = sat_mul(f.width, f.height);
  return FreeRectCandidate{
      .sheet_index = sheet_index,
      .free_rect_index = index,
      .x = f.x,
      .y = f.y,
      .w = o.width,
      .h = o.height,
      .pw = pw,
      .ph = ph,
      .short_leftover = std::min(dw, dh),
      .long_leftover = std::max(dw, dh),
      .area_leftover = area_known && padded_area <= free_area ? free_area - padded_area : 0,
      .hint_class = 0,
      .rotated = o.rotated,
  };
}

}  // namespace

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
  const detail::HintClassifier hint_class(hint, sheet.layout);
  auto sheet_key = [](const FreeRectCandidate& c) {
    return std::tuple(c.hint_class, c.short_leftover, c.long_leftover, c.area_leftover, c.y, c.x, c.rotated);
  };
  for (const PartOrientation& o : part_orientations_on_stock(instance, stock, mode)) {
    const auto padded = detail::padded_footprint(o, kerf, instance.part_instance_id);
    if (!padded) return std::unexpected(padded.error());
    const auto [pw, ph] = *padded;
    std::uint64_t padded_area = 0;
    const bool area_known = !__builtin_mul_overflow(pw, ph, &padded_area);
    for (std::size_t i = 0; i < sheet.free_rects.size(); ++i) {
      const FreeRect& f = sheet.free_rects[i];
      if (f.width < pw || f.height < ph) continue;
      FreeRectCandidate c = free_rect_candidate(sheet_index, i, f, o, pw, ph, area_known, padded_area);
      c.hint_class = hint_class(f.x, f.y, o.width, o.height, kerf);
      if (!best || sheet_key(c) < sheet_key(*best)) best = c;
    }
  }
  return best;
}

namespace {
// Reused between placements so that pruning allocates nothing once warm.
std::vector<std::uint8_t>& drop_flags_buffer() {
  thread_local std::vector<std::uint8_t> flags;
  return flags;
}
}  // namespace

void maxrects_place(std::vector<FreeRect>& free_rects, std::vector<FreeRect>& scratch,
                    std::uint64_t px, std::uint64_t py, std::uint64_t pw, std::uint64_t ph) {
  const std::uint64_t pr = sat_add(px, pw);
  const std::uint64_t pb = sat_add(py, ph);
  scratch.clear();
  for (const FreeRect& f : free_rects) {
    const std::uint64_t fr = sat_add(f.x, f.width);
    const std::uint64_t fb = sat_add(f.y, f.height);
    if (fr <= px || f.x >= pr || fb <= py || f.y >= pb) {
      scratch.push_back(f);
      continue;
    }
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
      if (inside && (a != b || j < i)) dropped[i] = 1;
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (!dropped[i]) free_rects.push_back(scratch[i]);
  }
}

void guillotine_place(std::vector<FreeRect>& free_rects, std::size_t index, std::uint64_t pw,
                      std::uint64_t ph) {
  const FreeRect f = free_rects[index];
  free_rects.erase(free_rects.begin() + static_cast<std::ptrdiff_t>(index));
  const std::uint64_t lw = f.width - pw;
  const std::uint64_t lh = f.height - ph;
  FreeRect r1, r2;
  if (lw > lh) {
    r1 = {f.x + pw, f.y, lw, ph};
    r2 = {f.x, f.y + ph, f.width, lh};
  } else {
    r1 = {f.x + pw, f.y, lw, f.height};
    r2 = {f.x, f.y + ph, pw, lh};
  }
  if (r1.width > 0 && r1.height > 0) free_rects.push_back(r1);
  if (r2.width > 0 && r2.height > 0) free_rects.push_back(r2);
}

namespace {

// A free rectangle in a stock type's index: ordered by (a, b, sheet, y, x) where (a, b) is
// (width, height) in one index and (height, width) in the other; `bound` is b. `position` is the
// rectangle's place in its sheet's list, outside the order.
struct RectKey {
  std::uint64_t a, b, sheet, y, x;
  std::uint32_t position;

  std::uint64_t bound() const { return b; }
  bool operator<(const RectKey& o) const {
    return std::tie(a, b, sheet, y, x) < std::tie(o.a, o.b, o.sheet, o.y, o.x);
  }
};

// The free rectangles of all sheets of one stock type, by width and by height.
struct RectIndex {
  detail::OrderedIndex<RectKey> by_width, by_height;
};

struct FreeRectSheetState : FreeRectSheet {
  std::size_t stock_index = 0;
};

// Every free rectangle of every open sheet sits in its stock type's two indexes, so the best
// short-side fit over all sheets is a few descents: the smallest width ≥ pw among rectangles
// with height ≥ ph gives the least width leftover dw, the smallest height likewise dh; the short
// leftover s = min(dw, dh) is then met either by width pw + s with the least height ≥ ph + s, or
// by height ph + s with the least width ≥ pw + s, each the first such key (the rest of the key,
// sheet, y, x, follows the index order).
struct FreeRectPolicyBase {
  using Sheet = FreeRectSheetState;
  using Candidate = FreeRectCandidate;

  std::vector<RectIndex> indexes;  // per stock type
  std::uint64_t floor = 0;         // free rectangles narrower on either side stay out of the indexes

  void open(Sheet& sheet, std::size_t stock_index, const StockSheetType& stock, UsableSize usable,
            std::uint64_t kerf) {
    sheet.stock_index = stock_index;
    sheet.free_rects.clear();
    add(sheet, FreeRect{stock.margins.left, stock.margins.top, usable.width + kerf, usable.height + kerf});
  }
  static auto key(const Candidate& c) {
    return std::tuple(c.hint_class, c.short_leftover, c.long_leftover, c.area_leftover, c.sheet_index, c.y,
                      c.x, c.rotated);
  }
  SearchResult<Candidate> search(const NestingProjectWire& project, const Sheet& sheet,
                                 const ProgramItem& item) {
    return find_best_free_rect_bssf(project, sheet.layout.sheet_index, sheet, item.instance,
                                    item.orientation, item.hint);
  }
  SearchResult<Candidate> search_all(const NestingProjectWire& project, const std::vector<Sheet>&,
                                     const ProgramItem& item) {
    std::optional<Candidate> best;
    auto consider = [&](const RectKey* k, bool by_width, const PartOrientation& o, std::uint64_t pw,
                        std::uint64_t ph, bool area_known, std::uint64_t padded_area) {
      const FreeRect f{k->x, k->y, by_width ? k->a : k->b, by_width ? k->b : k->a};
      const Candidate c = free_rect_candidate(k->sheet, k->position, f, o, pw, ph, area_known, padded_area);
      if (!best || key(c) < key(*best)) best = c;
    };
    for (std::size_t t = 0; t < indexes.size(); ++t) {
      RectIndex& index = indexes[t];
      if (index.by_width.empty()) continue;
      for (const PartOrientation& o : part_orientations_on_stock(item.instance, project.stock[t], item.orientation)) {
        const auto padded = detail::padded_footprint(o, project.kerf, item.instance.part_instance_id);
        if (!padded) return std::unexpected(padded.error());
        const auto [pw, ph] = *padded;
        const RectKey* wide = index.by_width.first_reaching(RectKey{pw, 0, 0, 0, 0, 0}, ph);
        if (!wide) continue;
        const RectKey* tall = index.by_height.first_reaching(RectKey{ph, 0, 0, 0, 0, 0}, pw);
        const std::uint64_t dw = wide->a - pw;
        const std::uint64_t dh = tall->a - ph;
        const std::uint64_t s = std::min(dw, dh);
        std::uint64_t padded_area = 0;
        const bool area_known = !__builtin_mul_overflow(pw, ph, &padded_area);
        if (dw == s) {
          consider(index.by_width.lower_bound(RectKey{pw + s, ph + s, 0, 0, 0, 0}), true, o, pw, ph, area_known,
                   padded_area);
        }
        if (dh == s) {
          consider(index.by_height.lower_bound(RectKey{ph + s, pw + s, 0, 0, 0, 0}), false, o, pw, ph, area_known,
                   padded_area);
        }
      }
    }
    return best;
  }

 protected:
  RectIndex& index_of(const Sheet& sheet) {
    if (indexes.size() <= sheet.stock_index) indexes.resize(sheet.stock_index + 1);
    return indexes[sheet.stock_index];
  }
  static RectKey width_key(const Sheet& sheet, const FreeRect& f, std::size_t position) {
    return RectKey{f.width, f.height, sheet.layout.sheet_index, f.y, f.x, static_cast<std::uint32_t>(position)};
  }
  static RectKey height_key(const Sheet& sheet, const FreeRect& f, std::size_t position) {
    return RectKey{f.height, f.width, sheet.layout.sheet_index, f.y, f.x, static_cast<std::uint32_t>(position)};
  }

  void add(Sheet& sheet, const FreeRect& f) {
    RectIndex& index = index_of(sheet);
    const std::size_t position = sheet.free_rects.size();
    sheet.free_rects.push_back(f);
    if (std::min(f.width, f.height) < floor) return;
    index.by_width.insert(width_key(sheet, f, position));
    index.by_height.insert(height_key(sheet, f, position));
  }

  // Removes the rectangle at `position`; the sheet's last rectangle takes its place.
  void remove(Sheet& sheet, std::size_t position) {
    RectIndex& index = index_of(sheet);
    auto& list = sheet.free_rects;
    index.by_width.erase(width_key(sheet, list[position], position));
    index.by_height.erase(height_key(sheet, list[position], position));
    const std::size_t last = list.size() - 1;
    if (position != last) {
      list[position] = list[last];
      if (RectKey* k = index.by_width.find(width_key(sheet, list[position], last))) {
        k->position = static_cast<std::uint32_t>(position);
        index.by_height.find(height_key(sheet, list[position], last))->position = static_cast<std::uint32_t>(position);
      }
    }
    list.pop_back();
  }
};

// A sheet's free rectangles are always exactly the maximal free rectangles of its free space
// (each once), whose order never reaches a result: the only ties between two of them in a
// search are rectangles sharing a corner, which give the same placement. So a placement only
// replaces the rectangles it intersects by their maximal pieces: a rectangle it leaves alone
// stays maximal, and a piece goes when another rectangle (or an equal earlier piece) holds it.
struct MaxRectsPolicy : FreeRectPolicyBase {
  static constexpr std::string_view name = kMaxRectsDecoderName;
  std::vector<FreeRect> pieces;
  std::vector<std::size_t> hit;

  std::pair<std::uint64_t, std::uint64_t> place(Sheet& sheet, const Candidate& c, std::uint64_t) {
    const std::uint64_t px = c.x, py = c.y;
    const std::uint64_t pr = sat_add(px, c.pw);
    const std::uint64_t pb = sat_add(py, c.ph);
    pieces.clear();
    hit.clear();
    for (std::size_t i = 0; i < sheet.free_rects.size(); ++i) {
      const FreeRect& f = sheet.free_rects[i];
      const std::uint64_t fr = sat_add(f.x, f.width);
      const std::uint64_t fb = sat_add(f.y, f.height);
      if (fr <= px || f.x >= pr || fb <= py || f.y >= pb) continue;
      hit.push_back(i);
      if (py > f.y) pieces.push_back({f.x, f.y, f.width, py - f.y});
      if (fb > pb) pieces.push_back({f.x, pb, f.width, fb - pb});
      if (px > f.x) pieces.push_back({f.x, f.y, px - f.x, f.height});
      if (fr > pr) pieces.push_back({pr, f.y, fr - pr, f.height});
    }
    // From the back, so that the rectangles moved into freed places are not ones still to go.
    for (std::size_t h = hit.size(); h-- > 0;) remove(sheet, hit[h]);
    auto inside = [](const FreeRect& a, const FreeRect& b) {
      return a.x >= b.x && a.y >= b.y && sat_add(a.x, a.width) <= sat_add(b.x, b.width) &&
             sat_add(a.y, a.height) <= sat_add(b.y, b.height);
    };
    const std::size_t kept = sheet.free_rects.size();
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const FreeRect& p = pieces[i];
      if (p.width == 0 || p.height == 0) continue;
      bool dropped = false;
      for (std::size_t j = 0; j < kept && !dropped; ++j) dropped = inside(p, sheet.free_rects[j]);
      for (std::size_t j = 0; j < pieces.size() && !dropped; ++j) {
        const FreeRect& q = pieces[j];
        if (j == i || q.width == 0 || q.height == 0) continue;
        dropped = inside(p, q) && (p != q || j < i);
      }
      if (!dropped) add(sheet, p);
    }
    return {c.x, c.y};
  }
};

struct GuillotinePolicy : FreeRectPolicyBase {
  static constexpr std::string_view name = kGuillotineDecoderName;

  std::pair<std::uint64_t, std::uint64_t> place(Sheet& sheet, const Candidate& c, std::uint64_t) {
    const FreeRect f = sheet.free_rects[c.free_rect_index];
    remove(sheet, c.free_rect_index);
    const std::uint64_t lw = f.width - c.pw;
    const std::uint64_t lh = f.height - c.ph;
    FreeRect r1, r2;
    if (lw > lh) {
      r1 = {f.x + c.pw, f.y, lw, c.ph};
      r2 = {f.x, f.y + c.ph, f.width, lh};
    } else {
      r1 = {f.x + c.pw, f.y, lw, f.height};
      r2 = {f.x, f.y + c.ph, c.pw, lh};
    }
    if (r1.width > 0 && r1.height > 0) add(sheet, r1);
    if (r2.width > 0 && r2.height > 0) add(sheet, r2);
    return {c.x, c.y};
  }
};

}  // namespace

DecodeResult decode_maxrects_bssf(const NestingProjectWire& project, std::vector<ProgramItem> items,
                                  StockOrderView stock_order) {
  return decode_maxrects_bssf(project, std::move(items), stock_order, DeadlineStop::discard);
}

DecodeResult decode_guillotine_bssf(const NestingProjectWire& project, std::vector<ProgramItem> items,
                                    StockOrderView stock_order) {
  return decode_guillotine_bssf(project, std::move(items), stock_order, DeadlineStop::discard);
}

DecodeResult decode_maxrects_bssf(const NestingProjectWire& project, std::vector<ProgramItem> items,
                                  StockOrderView stock_order, DeadlineStop at_deadline, ShortOfStock* short_of_stock) {
  MaxRectsPolicy policy;
  return detail::run_decoder(policy, project, items, stock_order, at_deadline, short_of_stock);
}

DecodeResult decode_guillotine_bssf(const NestingProjectWire& project, std::vector<ProgramItem> items,
                                    StockOrderView stock_order, DeadlineStop at_deadline, ShortOfStock* short_of_stock) {
  GuillotinePolicy policy;
  return detail::run_decoder(policy, project, items, stock_order, at_deadline, short_of_stock);
}

}  // namespace nesting_core
