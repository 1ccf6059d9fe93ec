// The edge scan: edges of a decoded layout from its packing analysis, ranked and cut to quotas.
#include <algorithm>
#include <bit>
#include <limits>
#include <map>
#include <tuple>

#include "nesting_core/stock.hpp"
#include "nesting_refined/edges.hpp"

namespace nesting_refined {

using nesting_core::GrainDirection;
using nesting_core::RectPackingAnalysis;
using nesting_core::RectPartInstance;

// Keeps the two ids in the order given, without sorting them. A swapped pair would count as a
// different edge when EdgeMap merges offers, so pass the lower id first.
RectEdgeHint contact_pair_edge(std::uint64_t lower, std::uint64_t higher, std::uint8_t axis) {
  return {.kind = kContactPair, .sub_kind = axis, .first = lower, .second = higher};
}
// The size codes are part of the edge's identity and of its rank key, so the same part and gap
// with another rotation or another size code is a separate edge.
RectEdgeHint gap_fit_edge(std::uint64_t part, std::uint64_t sheet, std::uint64_t gap_id, bool rotated,
                          std::uint16_t width_code, std::uint16_t height_code) {
  return {.kind = kGapFit,
          .sub_kind = static_cast<std::uint8_t>(rotated ? 1 : 0),
          .value1 = width_code,
          .value2 = height_code,
          .first = part,
          .second = sheet,
          .third = gap_id};
}
RectEdgeHint sheet_ejection_edge(std::uint64_t part, std::uint64_t from_sheet, std::uint64_t to_sheet) {
  return {.kind = kSheetEjection, .first = part, .second = from_sheet, .third = to_sheet};
}
RectEdgeHint cut_alignment_edge(std::uint64_t lower, std::uint64_t higher, std::uint8_t axis) {
  return {.kind = kCutAlignment, .sub_kind = axis, .first = lower, .second = higher};
}
RectEdgeHint stock_choice_edge(std::uint64_t part, std::uint64_t stock_type_index) {
  return {.kind = kStockChoice, .first = part, .second = stock_type_index};
}
RectEdgeHint weak_sheet_edge(std::uint64_t part, WeakSheetReason reason) {
  return {.kind = kWeakSheet, .sub_kind = static_cast<std::uint8_t>(reason), .first = part};
}

// The high byte is the position of the top bit, the low byte the leading eight bits of x, or x
// itself below 128. For 1000 the top bit is 9, 1000 >> 2 is 250, and the code is 9 * 256 + 250 =
// 2554; 1003 gets the same code. Codes never decrease as x grows, and the largest is 16383.
std::uint16_t log_size_code(std::uint64_t x) {
  // Zero has no top bit: countl_zero would give 64 and the subtraction below would wrap.
  if (x == 0) return 0;
  const unsigned e = 63u - static_cast<unsigned>(std::countl_zero(x));
  const std::uint64_t lead = x >> (e > 7 ? e - 7 : 0);
  return static_cast<std::uint16_t>(e * 256 + std::min<std::uint64_t>(lead, 255));
}

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Breaks ties between equal scores: a lower rank comes first, so a gap fit precedes a sheet
// ejection of the same score.
std::uint8_t kind_rank(std::uint8_t kind) {
  switch (kind) {
    case kGapFit: return 0;
    case kSheetEjection: return 1;
    case kCutAlignment: return 2;
    case kContactPair: return 3;
    case kStockChoice: return 4;
    default: return 5;
  }
}

// The ranking keys after the score: kind rank, first, second and third key of the kind, then
// every field, so that two distinct edges never compare equal.
auto rank_key(const RectEdgeHint& e) {
  std::uint64_t second = e.second, third = 0;
  switch (e.kind) {
    case kGapFit:
      // Size codes from log_size_code need at most 14 bits, so the height code (from bit 41), the
      // width code (from bit 17) and the rotation bit do not overlap one another. They can overlap
      // bits of the gap id, so different edges may share this key; the raw fields at the end of
      // the tuple then decide.
      third = e.third ^ ((std::uint64_t{e.sub_kind & 1u} << 63) | (std::uint64_t{e.value2} << 41) |
                         (std::uint64_t{e.value1} << 17));
      break;
    case kSheetEjection: third = e.third; break;
    case kContactPair:
    case kCutAlignment: third = e.sub_kind; break;
    case kWeakSheet: second = e.sub_kind; break;
    default: break;
  }
  return std::tuple(kind_rank(e.kind), e.first, second, third, e.third, e.sub_kind, e.value1, e.value2, e.second);
}

// The identity of an edge in the scan's map: its fields without the score.
auto identity(const RectEdgeHint& e) {
  return std::tuple(e.kind, e.first, e.second, e.third, e.sub_kind, e.value1, e.value2);
}

// One score per distinct edge, the highest offered, in the order of the edges' identities, so
// that nothing the scan returns depends on a hash order. The offers are gathered and sorted
// once: two offers of one identity are the same edge, so only their scores need merging.
class EdgeMap {
 public:
  void upsert(RectEdgeHint e, std::int64_t score) {
    // Cleared so that offers of one identity hold equal edges; the scan writes the final score
    // here after ranking.
    e.value = 0;
    offers_.push_back(ScoredLayoutEdge{e, score});
  }
  std::vector<ScoredLayoutEdge> take() {
    // Sorting puts equal identities side by side, so the merge loop compares each offer with the
    // last output entry only. The sort need not be stable, since merging takes the maximum: offers
    // of 9000 and 12000 for one edge leave 12000 in either order.
    std::sort(offers_.begin(), offers_.end(), [](const ScoredLayoutEdge& a, const ScoredLayoutEdge& b) {
      return identity(a.edge) < identity(b.edge);
    });
    std::vector<ScoredLayoutEdge> out;
    out.reserve(offers_.size());
    for (const auto& o : offers_) {
      if (!out.empty() && identity(out.back().edge) == identity(o.edge))
        out.back().score = std::max(out.back().score, o.score);
      else
        out.push_back(o);
    }
    offers_.clear();
    return out;
  }

 private:
  std::vector<ScoredLayoutEdge> offers_;
};

// Area term of a part: min(area / 1000, 100000), 100000 when the product overflows.
std::int64_t area_term(const RectPartInstance& p) {
  std::uint64_t a = 0;
  if (__builtin_mul_overflow(p.width, p.height, &a)) return 100000;
  return static_cast<std::int64_t>(std::min<std::uint64_t>(a / 1000, 100000));
}

// The price of a stock type: its cost, or its full area when the cost is 0; none when that area
// overflows.
std::optional<std::uint64_t> price(const nesting_core::StockSheetType& s) {
  if (s.cost_micros != 0) return s.cost_micros;
  std::uint64_t a = 0;
  if (__builtin_mul_overflow(s.width, s.height, &a)) return std::nullopt;
  return a;
}

// Grain direction after a quarter turn; a part without grain stays without.
GrainDirection swapped(GrainDirection g) {
  if (g == GrainDirection::along_width) return GrainDirection::along_height;
  if (g == GrainDirection::along_height) return GrainDirection::along_width;
  return g;
}

// Tests the part alone against the sheet minus its margins, upright or turned. A 600 x 400 part
// with grain along the width misses a usable 500 x 700 upright, but fits turned if rotation is
// allowed and the sheet's grain runs along the height or is none.
bool fits_stock(const RectPartInstance& o, const nesting_core::StockSheetType& t) {
  std::uint64_t lr = 0, tb = 0;
  // Margins that overflow or exceed the sheet are rejected first, so the unsigned subtractions
  // below cannot wrap.
  if (__builtin_add_overflow(t.margins.left, t.margins.right, &lr) ||
      __builtin_add_overflow(t.margins.top, t.margins.bottom, &tb) || lr > t.width || tb > t.height)
    return false;
  const std::uint64_t uw = t.width - lr, uh = t.height - tb;
  const bool no_grain = o.grain_direction == GrainDirection::none || t.grain_direction == GrainDirection::none;
  const bool upright = o.width <= uw && o.height <= uh && (no_grain || o.grain_direction == t.grain_direction);
  const bool turned = o.rotation_allowed && o.height <= uw && o.width <= uh &&
                      (no_grain || swapped(o.grain_direction) == t.grain_direction);
  return upright || turned;
}

}  // namespace

void stable_sort_edge_events(std::vector<ScoredLayoutEdge>& edges) {
  std::stable_sort(edges.begin(), edges.end(), [](const ScoredLayoutEdge& a, const ScoredLayoutEdge& b) {
    if (a.score != b.score) return a.score > b.score;
    return rank_key(a.edge) < rank_key(b.edge);
  });
}

// Each section offers scored edges to the map, which may name the same edge more than once; the
// merged edges are then ranked and cut to quotas. Parts are identified by their index in
// instances, so indices from the analysis are checked against n before use. A limit of 0 gives an
// empty result.
std::vector<ScoredLayoutEdge> rect_edge_placement_scan(const nesting_core::NestingProjectWire& project,
                                                       std::span<const RectPartInstance> instances,
                                                       const RectPackingAnalysis& a, std::size_t limit) {
  EdgeMap map;
  const std::size_t n = instances.size();

  // Gap index: a later record with an equal id replaces the earlier one.
  std::map<std::uint64_t, const nesting_core::RectFreeRegion*> gaps;
  for (const auto& g : a.free_regions) gaps[g.region_id] = &g;
  // Searches by sheet_index, not by position in the list, and yields null when no sheet has that
  // index.
  auto sheet_of = [&](std::uint64_t index) -> const nesting_core::RectSheetAnalysis* {
    for (const auto& s : a.sheets)
      if (s.sheet_index == index) return &s;
    return nullptr;
  };

  // Gap fits and ejections: the first three candidates of every part.
  if (!gaps.empty()) {
    for (std::size_t p = 0; p < a.insertion_candidates.size() && p < n; ++p) {
      const auto& list = a.insertion_candidates[p];
      for (std::size_t k = 0; k < list.size() && k < 3; ++k) {
        const auto& c = list[k];
        auto it = gaps.find(c.region_id);
        // A candidate whose gap is not in the index is skipped but still uses up one of the part's
        // three places.
        if (it == gaps.end()) continue;
        const auto& g = *it->second;
        // A fill_ppm of 800000 gives 20000, an alone_key of -1 adds 50000, a contact length of
        // 5000 adds 500 and a deficit of 250000 takes off 1000: base 69500, so the gap fit scores
        // 77500 and an ejection 81500.
        const std::int64_t base = static_cast<std::int64_t>(c.fill_ppm / 40) + (c.alone_key == -1 ? 50000 : 0) +
                                  static_cast<std::int64_t>(std::min<std::uint64_t>(c.contact_length / 10, 10000)) -
                                  std::max<std::int64_t>(c.region_squareness_deficit, 0) / 250;
        map.upsert(gap_fit_edge(p, c.sheet_index, c.region_id, c.rotated, log_size_code(g.width),
                                log_size_code(g.height)),
                   base + 8000);
        // An ejection needs a part already placed on another sheet than the candidate's, and that
        // sheet's utilization must be below 650000.
        if (p < a.parts.size() && a.parts[p].sheet_index && *a.parts[p].sheet_index != c.sheet_index) {
          const auto* own = sheet_of(*a.parts[p].sheet_index);
          if (own != nullptr && own->utilization_ppm <= 649'999)
            map.upsert(sheet_ejection_edge(p, *a.parts[p].sheet_index, c.sheet_index), base + 12000);
        }
      }
    }
  }

  // Contacts.
  const std::uint64_t twice_kerf = project.kerf > kU64Max / 2 ? kU64Max : project.kerf * 2;
  for (const auto& k : a.contacts) {
    if (k.first >= n || k.second >= n) continue;
    // Each term is capped before the cast, which keeps the score between -3500 and 12500. Overlap
    // 20000, gap 50 and slack 100000 give 2000 - 5 - 100 + 4500 = 6395.
    const std::int64_t score = static_cast<std::int64_t>(std::min<std::uint64_t>(k.overlap / 10, 8000)) -
                               static_cast<std::int64_t>(std::min<std::uint64_t>(k.gap / 10, 4000)) -
                               static_cast<std::int64_t>(std::min<std::uint64_t>(k.slack_area / 1000, 4000)) + 4500;
    map.upsert(contact_pair_edge(k.first, k.second, k.axis), score);
    // Parts that do not touch but lie within two kerfs also get a cut alignment, which always
    // scores above the contact edge of the same pair: overlap 20000 gives 4000 + 5500 = 9500.
    if (k.contact_length == 0 && k.gap <= twice_kerf)
      map.upsert(cut_alignment_edge(k.first, k.second, k.axis),
                 static_cast<std::int64_t>(std::min<std::uint64_t>(k.overlap / 5, 10000)) + 5500);
  }

  // Stock choices: a sheet whose opener fits a strictly cheaper stock type.
  if (project.stock.size() > 1) {
    for (const auto& s : a.sheets) {
      if (!s.opener || *s.opener >= n) continue;
      const auto* own = nesting_core::find_stock_type(project, s.stock_type_id);
      if (own == nullptr) continue;
      // An own area that overflows counts as the highest price, so stock types with a smaller
      // price qualify; a candidate type without a price is skipped instead.
      const std::uint64_t own_price = price(*own).value_or(kU64Max);
      const RectPartInstance& o = instances[*s.opener];
      for (std::size_t t = 0; t < project.stock.size(); ++t) {
        const auto& st = project.stock[t];
        const auto p = price(st);
        if (!p || *p >= own_price) continue;
        // A part with a material needs a stock type of exactly that material; a part without one
        // accepts any.
        if (o.material_id && (!st.material_id || *st.material_id != *o.material_id)) continue;
        if (!fits_stock(o, st)) continue;
        // A price gap of 30000000 gives 30000 + 10000 = 40000; the cap holds the score at 60000.
        // The edge stores the type's position in project.stock, not its id.
        map.upsert(stock_choice_edge(*s.opener, t),
                   static_cast<std::int64_t>(std::min<std::uint64_t>((own_price - *p) / 1000, 50000)) + 10000);
      }
    }
  }

  // The weakest sheet: lowest fill, the later sheet on a tie; its first four parts.
  if (!a.sheets.empty()) {
    const nesting_core::RectSheetAnalysis* weak = &a.sheets.front();
    for (const auto& s : a.sheets)
      if (s.utilization_ppm < weak->utilization_ppm ||
          (s.utilization_ppm == weak->utilization_ppm && s.sheet_index > weak->sheet_index))
        weak = &s;
    for (std::size_t j = 0; j < weak->instances.size() && j < 4; ++j) {
      const std::size_t part = weak->instances[j];
      if (part >= n) continue;
      const auto reason = weak->opener && *weak->opener == part ? WeakSheetReason::Opening : WeakSheetReason::Weak;
      // The 16 points per place keep the sheet's own order among parts with equal area terms. A
      // 2000 x 1500 part in second place scores 3000 + 2000 - 16 = 4984.
      map.upsert(weak_sheet_edge(part, reason), area_term(instances[part]) + 2000 - 16 * static_cast<std::int64_t>(j));
    }
  }

  // Crowded gaps: the first four with a pressure above 750000, two bordering parts each.
  std::size_t crowded = 0;
  // Gaps are taken in list order, not by pressure, and one counts towards the four even if none of
  // its neighbours is a valid part. The reason is part of the identity, so a part can hold this
  // edge beside one from the weakest sheet.
  for (const auto& g : a.free_regions) {
    if (crowded >= 4) break;
    if (g.squareness_deficit < 750'001) continue;
    ++crowded;
    for (std::size_t j = 0; j < g.neighbours.size() && j < 2; ++j)
      if (g.neighbours[j] < n)
        map.upsert(weak_sheet_edge(g.neighbours[j], WeakSheetReason::GapPressure), g.squareness_deficit / 500 + 2500);
  }

  std::vector<ScoredLayoutEdge> ranked = map.take();
  stable_sort_edge_events(ranked);
  std::vector<ScoredLayoutEdge> out;
  const std::size_t cap = std::min<std::size_t>(limit, 32);
  // Indexed by the edge's kind, so every kind value must stay below 6.
  std::size_t used[6] = {};
  for (auto& e : ranked) {
    if (out.size() >= cap) break;
    const std::uint8_t kind = e.edge.kind;
    const std::size_t quota = kind == kGapFit || kind == kSheetEjection ? 8 : 4;
    // A full quota skips the edge rather than ending the loop, so lower-scored edges of other
    // kinds can still fill the remaining places.
    if (used[kind] >= quota) continue;
    ++used[kind];
    e.edge.value = e.score;
    out.push_back(e);
  }
  return out;
}

}  // namespace nesting_refined
