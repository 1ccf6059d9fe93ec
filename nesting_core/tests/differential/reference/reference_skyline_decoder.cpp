// The skyline bottom-left decoder: the free space of a sheet is the contour of what has been
// placed, and a part goes where its top edge is lowest.
#include <tuple>

#include "reference_frame.hpp"

namespace nesting_core::reference {

using platform::sat_add;

// Finds the position on one sheet where a part's padded top edge, y + ph, is smallest. The sheet's
// state is a contour of segments ordered by x, in coordinates relative to the usable area;
// skyline_place raises it after each placement. The policy connects both to the shared loop and
// adds the origin when it returns a placement. An unknown stock type or no room gives an empty
// result, and a padding overflow is an error.
SearchResult<SkylineCandidate> find_best_skyline_position(const NestingProjectWire& project,
                                                         std::uint64_t sheet_index,
                                                         const SkylineSheet& sheet,
                                                         const RectPartInstance& instance,
                                                         OrientationMode mode,
                                                         const PlacementHint& hint) {
  // By id, as every lookup of a sheet's stock type: the sheet may come from outside the frame.
  const StockSheetType* stock_type = find_stock_type(project, sheet.layout.stock_type_id);
  if (!stock_type) return std::nullopt;
  const StockSheetType& stock = *stock_type;
  const std::uint64_t kerf = project.kerf;
  const auto& segments = sheet.skyline;
  std::optional<SkylineCandidate> best;
  auto sheet_key = [](const SkylineCandidate& c) {
    return std::tuple(c.hint_class, c.top_edge, c.y, c.smaller_gap, c.larger_gap, c.x, c.rotated);
  };
  for (const PartOrientation& o : part_orientations_on_stock(instance, stock, mode)) {
    const auto padded = detail::padded_footprint(o, kerf, instance.part_instance_id);
    if (!padded) return std::unexpected(padded.error());
    const auto [pw, ph] = *padded;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      // Only the left ends of segments are tried as x.
      const std::uint64_t x = segments[i].x;
      std::uint64_t right = 0;
      if (__builtin_add_overflow(x, pw, &right) || right > sheet.W) continue;
      std::uint64_t covered = 0;
      std::uint64_t y = 0;
      std::size_t j = i;
      // The part rests on the highest segment beneath it. With segments of 44 at height 54 and 60
      // at height 0, a 54 wide footprint at x = 0 spans both and gets y = 54, while at x = 44 it
      // gets y = 0.
      for (; j < segments.size() && covered < pw; ++j) {
        covered = sat_add(covered, segments[j].width);
        y = std::max(y, segments[j].y);
      }
      // The segments ran out before the whole width was supported.
      if (covered < pw) continue;
      std::uint64_t top = 0;
      if (__builtin_add_overflow(y, ph, &top) || top > sheet.H) continue;
      // Neither gap can wrap, as right and top were checked against W and H above.
      const std::uint64_t right_gap = sheet.W - right;
      const std::uint64_t far_gap = sheet.H - top;
      SkylineCandidate c{
          .sheet_index = sheet_index,
          .segment_index = i,
          .x = x,
          .y = y,
          .w = o.width,
          .h = o.height,
          .pw = pw,
          .ph = ph,
          .top_edge = top,
          .smaller_gap = std::min(right_gap, far_gap),
          .larger_gap = std::max(right_gap, far_gap),
          .hint_class = reference::placement_hint_class(hint, sheet.layout, sat_add(sheet.origin_x, x),
                                             sat_add(sheet.origin_y, y), o.width, o.height, kerf),
          .rotated = o.rotated,
      };
      if (!best || sheet_key(c) < sheet_key(*best)) best = c;
    }
  }
  return best;
}

// Puts the new top edge into the contour and cuts away what it covers. k and x must belong
// together, x being the left end of segment k, as the search returns them. Space between the part
// and lower segments beneath it is given up.
void skyline_place(std::vector<SkylineSegment>& skyline, std::size_t k, std::uint64_t x,
                   std::uint64_t y, std::uint64_t pw, std::uint64_t ph) {
  skyline.insert(skyline.begin() + static_cast<std::ptrdiff_t>(k), SkylineSegment{x, y + ph, pw});
  const std::uint64_t r = x + pw;
  const std::size_t next = k + 1;
  std::size_t remove_end = next;
  while (remove_end < skyline.size()) {
    SkylineSegment& s = skyline[remove_end];
    if (s.x >= r) break;
    // A segment reaching past the part keeps its right end. Placing 54 × 20 at x = 44 on the
    // segment (44, 0, 60) gives r = 98 and leaves x = 98, width 6.
    if (sat_add(s.x, s.width) > r) {
      // The width has to shrink first, since it is computed from the old x.
      s.width -= r - s.x;
      s.x = r;
      break;
    }
    ++remove_end;
  }
  skyline.erase(skyline.begin() + static_cast<std::ptrdiff_t>(next),
                skyline.begin() + static_cast<std::ptrdiff_t>(remove_end));
  // Joins neighbours of equal height in place, out being the last segment kept: widths 54 and 50
  // at height 20 become one of 104. This leaves the search fewer starting points, all at real
  // steps of the contour.
  std::size_t out = 0;
  for (std::size_t i = 1; i < skyline.size(); ++i) {
    if (skyline[i].y == skyline[out].y) {
      skyline[out].width = sat_add(skyline[out].width, skyline[i].width);
    } else {
      skyline[++out] = skyline[i];
    }
  }
  if (!skyline.empty()) skyline.resize(out + 1);
}

namespace {

struct SkylinePolicy {
  using Sheet = SkylineSheet;
  using Candidate = SkylineCandidate;
  static constexpr std::string_view name = kSkylineDecoderName;

  void open(Sheet& sheet, const StockSheetType& stock, UsableSize usable, std::uint64_t kerf) {
    sheet.origin_x = stock.margins.left;
    sheet.origin_y = stock.margins.top;
    // W and H include one kerf, so a part touching the far edge still fits with its padding.
    sheet.W = usable.width + kerf;
    sheet.H = usable.height + kerf;
    // The contour starts flat and spans all of W; later placements keep it free of gaps.
    sheet.skyline.assign(1, SkylineSegment{0, 0, sheet.W});
  }
  SearchResult<Candidate> search(const NestingProjectWire& project, const Sheet& sheet,
                                 const ProgramItem& item) {
    return reference::find_best_skyline_position(project, sheet.layout.sheet_index, sheet, item.instance,
                                      item.orientation, item.hint);
  }
  static auto key(const Candidate& c) {
    // The sheet index comes after both gaps and before x, so it decides only between positions of
    // equal height and fit.
    return std::tuple(c.hint_class, c.top_edge, c.y, c.smaller_gap, c.larger_gap, c.sheet_index, c.x,
                      c.rotated);
  }
  std::pair<std::uint64_t, std::uint64_t> place(Sheet& sheet, const Candidate& c, std::uint64_t) {
    reference::skyline_place(sheet.skyline, c.segment_index, c.x, c.y, c.pw, c.ph);
    // The contour keeps relative coordinates, but the loop records what is returned here, so the
    // margins are added now.
    return {sat_add(sheet.origin_x, c.x), sat_add(sheet.origin_y, c.y)};
  }
};

}  // namespace

DecodeResult decode_skyline_bottom_left(const NestingProjectWire& project,
                                        std::vector<ProgramItem> items, StockOrderView stock_order) {
  SkylinePolicy policy;
  return detail::run_decoder(policy, project, items, stock_order);
}

}  // namespace nesting_core::reference
