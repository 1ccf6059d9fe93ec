// The skyline bottom-left decoder: the free space of a sheet is the contour of what has been
// placed, and a part goes where its top edge is lowest.
#include <tuple>

#include "decoder_frame.hpp"
#include "ordered_index.hpp"

namespace nesting_core {

using platform::sat_add;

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
  const detail::HintClassifier hint_class(hint, sheet.layout);
  auto sheet_key = [](const SkylineCandidate& c) {
    return std::tuple(c.hint_class, c.top_edge, c.y, c.smaller_gap, c.larger_gap, c.x, c.rotated);
  };
  for (const PartOrientation& o : part_orientations_on_stock(instance, stock, mode)) {
    const auto padded = detail::padded_footprint(o, kerf, instance.part_instance_id);
    if (!padded) return std::unexpected(padded.error());
    const auto [pw, ph] = *padded;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      const std::uint64_t x = segments[i].x;
      std::uint64_t right = 0;
      if (__builtin_add_overflow(x, pw, &right) || right > sheet.W) continue;
      std::uint64_t covered = 0;
      std::uint64_t y = 0;
      std::size_t j = i;
      for (; j < segments.size() && covered < pw; ++j) {
        covered = sat_add(covered, segments[j].width);
        y = std::max(y, segments[j].y);
      }
      if (covered < pw) continue;
      std::uint64_t top = 0;
      if (__builtin_add_overflow(y, ph, &top) || top > sheet.H) continue;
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
          .hint_class = hint_class(sat_add(sheet.origin_x, x), sat_add(sheet.origin_y, y), o.width, o.height, kerf),
          .rotated = o.rotated,
      };
      if (!best || sheet_key(c) < sheet_key(*best)) best = c;
    }
  }
  return best;
}

void skyline_place(std::vector<SkylineSegment>& skyline, std::size_t k, std::uint64_t x,
                   std::uint64_t y, std::uint64_t pw, std::uint64_t ph) {
  skyline.insert(skyline.begin() + static_cast<std::ptrdiff_t>(k), SkylineSegment{x, y + ph, pw});
  const std::uint64_t r = x + pw;
  const std::size_t next = k + 1;
  std::size_t remove_end = next;
  while (remove_end < skyline.size()) {
    SkylineSegment& s = skyline[remove_end];
    if (s.x >= r) break;
    if (sat_add(s.x, s.width) > r) {
      s.width -= r - s.x;
      s.x = r;
      break;
    }
    ++remove_end;
  }
  skyline.erase(skyline.begin() + static_cast<std::ptrdiff_t>(next),
                skyline.begin() + static_cast<std::ptrdiff_t>(remove_end));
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

// One step of a sheet's level staircase: at heights up to `level` the sheet's skyline has a run
// of `widest` units (and at no lower level one as wide). A part of padded width pw lies lowest on
// the sheet at the least level whose run reaches pw.
struct LevelKey {
  std::uint64_t level, widest, sheet;

  std::uint64_t bound() const { return widest; }
  bool operator<(const LevelKey& o) const {
    return std::tie(level, widest, sheet) < std::tie(o.level, o.widest, o.sheet);
  }
};

struct SkylineSheetState : SkylineSheet {
  std::size_t stock_index = 0;
  std::vector<LevelKey> steps;  // this sheet's keys in its stock type's index
};

// Every sheet's staircase sits in its stock type's index, so the lowest top edge over all sheets
// is one descent per orientation; only the sheets that reach it are searched in full for the
// rest of the key.
struct SkylinePolicy {
  using Sheet = SkylineSheetState;
  using Candidate = SkylineCandidate;
  static constexpr std::string_view name = kSkylineDecoderName;

  std::vector<detail::OrderedIndex<LevelKey>> indexes;  // per stock type
  std::vector<std::uint32_t> by_height, run_end, run_start;
  std::vector<std::uint8_t> raised;
  std::vector<std::uint64_t> tied;
  std::vector<LevelKey> fresh;
  std::uint64_t floor = 0;  // steps narrower than this stay out of the index

  void open(Sheet& sheet, std::size_t stock_index, const StockSheetType& stock, UsableSize usable,
            std::uint64_t kerf) {
    sheet.stock_index = stock_index;
    sheet.origin_x = stock.margins.left;
    sheet.origin_y = stock.margins.top;
    sheet.W = usable.width + kerf;
    sheet.H = usable.height + kerf;
    sheet.skyline.assign(1, SkylineSegment{0, 0, sheet.W});
    if (indexes.size() <= stock_index) indexes.resize(stock_index + 1);
    restep(sheet);
  }
  static auto key(const Candidate& c) {
    return std::tuple(c.hint_class, c.top_edge, c.y, c.smaller_gap, c.larger_gap, c.sheet_index, c.x,
                      c.rotated);
  }
  SearchResult<Candidate> search(const NestingProjectWire& project, const Sheet& sheet,
                                 const ProgramItem& item) {
    return find_best_skyline_position(project, sheet.layout.sheet_index, sheet, item.instance,
                                      item.orientation, item.hint);
  }
  SearchResult<Candidate> search_all(const NestingProjectWire& project, const std::vector<Sheet>& sheets,
                                     const ProgramItem& item) {
    // The least top edge over every stock type and orientation, and the sheets that reach it.
    std::optional<std::uint64_t> lowest;
    tied.clear();
    for (std::size_t t = 0; t < indexes.size(); ++t) {
      const auto& index = indexes[t];
      if (index.empty()) continue;
      std::uint64_t height_limit = 0;
      bool limit_known = false;
      for (const PartOrientation& o : part_orientations_on_stock(item.instance, project.stock[t], item.orientation)) {
        const auto padded = detail::padded_footprint(o, project.kerf, item.instance.part_instance_id);
        if (!padded) return std::unexpected(padded.error());
        const auto [pw, ph] = *padded;
        const LevelKey* first = index.first_reaching(LevelKey{0, 0, 0}, pw);
        if (!first) continue;
        if (!limit_known) {
          height_limit = sheets[first->sheet].H;  // the same on every sheet of the type
          limit_known = true;
        }
        std::uint64_t top = 0;
        if (__builtin_add_overflow(first->level, ph, &top) || top > height_limit) continue;
        if (lowest && top > *lowest) continue;
        if (!lowest || top < *lowest) tied.clear();
        lowest = top;
        for (const LevelKey* k = first; k && k->level == first->level;
             k = index.first_reaching(LevelKey{k->level, k->widest, k->sheet + 1}, pw)) {
          tied.push_back(k->sheet);
        }
      }
    }
    std::sort(tied.begin(), tied.end());
    tied.erase(std::unique(tied.begin(), tied.end()), tied.end());
    std::optional<Candidate> best;
    PlacementHint none;
    for (const std::uint64_t s : tied) {
      const Sheet& sheet = sheets[s];
      auto found = find_best_skyline_position(project, s, sheet, item.instance, item.orientation, none);
      if (!found) return std::unexpected(found.error());
      if (*found && (!best || key(**found) < key(*best))) best = **found;
    }
    return best;
  }
  std::pair<std::uint64_t, std::uint64_t> place(Sheet& sheet, const Candidate& c, std::uint64_t) {
    skyline_place(sheet.skyline, c.segment_index, c.x, c.y, c.pw, c.ph);
    restep(sheet);
    return {sat_add(sheet.origin_x, c.x), sat_add(sheet.origin_y, c.y)};
  }

 private:
  // Replaces the sheet's staircase in its index: segments are raised to the level in increasing
  // height, joining runs with raised neighbours; a level whose widest run grows is a step.
  void restep(Sheet& sheet) {
    const auto& seg = sheet.skyline;
    const std::size_t n = seg.size();
    by_height.resize(n);
    run_end.resize(n);
    run_start.resize(n);
    raised.assign(n, 0);
    for (std::uint32_t i = 0; i < n; ++i) by_height[i] = i;
    std::sort(by_height.begin(), by_height.end(), [&](std::uint32_t a, std::uint32_t b) { return seg[a].y < seg[b].y; });
    fresh.clear();
    std::uint64_t widest = 0;
    for (std::size_t r = 0; r < n;) {
      const std::uint64_t level = seg[by_height[r]].y;
      for (; r < n && seg[by_height[r]].y == level; ++r) {
        const std::uint32_t i = by_height[r];
        std::uint32_t lo = i, hi = i;
        if (i > 0 && raised[i - 1]) lo = run_start[i - 1];
        if (i + 1 < n && raised[i + 1]) hi = run_end[i + 1];
        raised[i] = 1;
        run_end[lo] = hi;
        run_start[hi] = lo;
        widest = std::max(widest, sat_add(seg[hi].x, seg[hi].width) - seg[lo].x);
      }
      const bool grows = fresh.empty() ? widest > 0 : widest > fresh.back().widest;
      if (grows && widest >= floor) fresh.push_back(LevelKey{level, widest, sheet.layout.sheet_index});
    }
    // Both lists ascend: only the steps that changed leave or enter the index.
    auto& index = indexes[sheet.stock_index];
    std::size_t i = 0, j = 0;
    while (i < sheet.steps.size() || j < fresh.size()) {
      if (j == fresh.size() || (i < sheet.steps.size() && sheet.steps[i] < fresh[j])) {
        index.erase(sheet.steps[i++]);
      } else if (i == sheet.steps.size() || fresh[j] < sheet.steps[i]) {
        index.insert(fresh[j++]);
      } else {
        ++i;
        ++j;
      }
    }
    sheet.steps.swap(fresh);
  }
};

}  // namespace

DecodeResult decode_skyline_bottom_left(const NestingProjectWire& project, std::vector<ProgramItem> items,
                                        StockOrderView stock_order) {
  return decode_skyline_bottom_left(project, std::move(items), stock_order, DeadlineStop::discard);
}

DecodeResult decode_skyline_bottom_left(const NestingProjectWire& project, std::vector<ProgramItem> items,
                                        StockOrderView stock_order, DeadlineStop at_deadline, ShortOfStock* short_of_stock) {
  SkylinePolicy policy;
  return detail::run_decoder(policy, project, items, stock_order, at_deadline, short_of_stock);
}

}  // namespace nesting_core
