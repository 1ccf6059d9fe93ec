// Constructive rebuilds: the skyline beam search, the pattern construction, the rebuild of a
// whole layout or of its last sheets, and the rebuild moves the neighbourhood step offers.
#include "nesting_refined/construction.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>

#include "nesting_core/instances.hpp"
#include "nesting_core/stock.hpp"
#include "nesting_refined/geometry.hpp"
#include "nesting_refined/measures.hpp"
#include "nesting_refined/orderings.hpp"

namespace nesting_refined {

using nesting_core::NestingProjectWire;
using nesting_core::Placement;
using nesting_core::SheetLayout;
using nesting_core::SolveResultWire;

namespace {

// The skyline after a part of span `b` at `a` raises it to `v`, written into `out`.
void write_rect_skyline(std::span<const SkylineSegment> skyline, std::uint64_t a, std::uint64_t b, std::uint64_t v,
                        std::vector<SkylineSegment>& out) {
  out.clear();
  out.reserve(skyline.size() + 2);
  auto emit = [&](std::uint64_t s, std::uint64_t e, std::uint64_t h) {
    if (s >= e) return;
    if (!out.empty() && out.back().end == s && out.back().height == h) {
      out.back().end = e;
    } else {
      out.push_back({s, e, h});
    }
  };
  const std::uint64_t ab = a + b;
  for (const auto& g : skyline) {
    emit(g.start, std::min(a, g.end), g.height);
    emit(std::max(g.start, a), std::min(ab, g.end), v);
    emit(std::max(g.start, ab), g.end, g.height);
  }
}

}  // namespace

std::vector<SkylineSegment> update_rect_skyline(std::span<const SkylineSegment> skyline, std::uint64_t a,
                                                std::uint64_t b, std::uint64_t v) {
  std::vector<SkylineSegment> out;
  write_rect_skyline(skyline, a, b, v, out);
  return out;
}

namespace {

constexpr std::uint32_t kNoLink = ~std::uint32_t{0};

// One placed part of a beam node. The links of one beam search live in one list; each names
// the one placed before it, so children share their parents' chains, and the placements are
// written out only for the node that is chosen.
struct PlacedPartLink {
  std::uint64_t sheet = 0;
  std::uint64_t x = 0, y = 0;
  std::uint32_t previous = kNoLink;
  std::uint32_t part_type = 0;
  std::uint32_t copy = 0;
  bool rotated = false;
};

struct ConstructionNode {
  u128 closed_area = 0;
  u128 consumed_area = 0;
  u128 placed_area = 0;
  std::uint64_t closed_sheets = 0;
  std::uint64_t level = 0;
  double weighted_area = 0;
  std::uint32_t last_placement = kNoLink;
  // The sum of the count keys of the placed parts: equal counts have equal sums, so the
  // dominance test compares the counts only where the sums agree.
  std::uint64_t counts_key = 0;
  // The parent's number in the beam before and the part type added to it: two children of one
  // parent with the same part type added have the same counts.
  std::uint32_t parent = 0;
  std::uint32_t added_type = 0;
  std::vector<std::uint32_t> placed_counts;
  std::vector<SkylineSegment> skyline;
};

void reset_node(ConstructionNode& n) {
  n.closed_area = n.consumed_area = n.placed_area = 0;
  n.closed_sheets = n.level = 0;
  n.weighted_area = 0;
  n.last_placement = kNoLink;
  n.counts_key = 0;
}

// A candidate placement: what the beam ranks it by (score ascending in total order, open sheet
// first, part type, bottom level, position, upright, then its place in generation order, which
// is what a stable sort of all candidates keeps), and what its child is built from. Candidates
// equal in all but the last come from different nodes (one node has one candidate of a part
// type, side and position), and they are generated node by node, so the node's number stands
// for the place in generation order.
struct ConstructionCandidate {
  std::int64_t score_key = 0;
  std::uint64_t part_type = 0;
  std::uint64_t bottom = 0;  // the level the part sits on
  std::uint64_t position = 0;
  std::uint32_t node = 0;
  bool new_sheet = false;
  bool rotated = false;
  std::uint64_t level_extent = 0;
  std::uint64_t span_extent = 0;
  std::uint64_t level = 0;
  u128 consumed_area = 0;
  double weighted_area = 0;
};

inline bool rank_before(const ConstructionCandidate& a, const ConstructionCandidate& b) {
  if (a.score_key != b.score_key) return a.score_key < b.score_key;
  if (a.new_sheet != b.new_sheet) return !a.new_sheet;
  if (a.part_type != b.part_type) return a.part_type < b.part_type;
  if (a.bottom != b.bottom) return a.bottom < b.bottom;
  if (a.position != b.position) return a.position < b.position;
  if (a.rotated != b.rotated) return !a.rotated;
  return a.node < b.node;
}

// The nearest double, as the conversion of the full width gives it, taken in one instruction
// when the value fits a word.
inline double to_double(u128 v) {
  return (v >> 64) == 0 ? static_cast<double>(static_cast<std::uint64_t>(v)) : static_cast<double>(v);
}

inline double to_double(std::uint64_t v) { return static_cast<double>(v); }

// True when `counts` equal `parent` with one more of part type `t`.
bool counts_with_one_more(const std::vector<std::uint32_t>& counts, const std::vector<std::uint32_t>& parent,
                          std::size_t t) {
  const auto c = counts.begin(), p = parent.begin();
  const auto at = static_cast<std::ptrdiff_t>(t);
  return counts[t] == parent[t] + 1 && std::equal(c, c + at, p) && std::equal(c + at + 1, counts.end(), p + at + 1);
}

// A skyline's envelope below a level L (the sum of its pieces' lengths times max(height, L)),
// read from its heights in ascending order with running sums.
struct EnvelopeTable {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> by_height;  // height, length
  std::vector<std::uint64_t> heights;                              // the first of each pair
  std::vector<u128> length_below, area_below;                      // sums over the first i
  void build(const std::vector<SkylineSegment>& sky) {
    by_height.clear();
    for (const auto& g : sky) by_height.push_back({g.height, g.end - g.start});
    std::sort(by_height.begin(), by_height.end());
    heights.resize(by_height.size());
    length_below.resize(by_height.size() + 1);
    area_below.resize(by_height.size() + 1);
    length_below[0] = area_below[0] = 0;
    for (std::size_t i = 0; i < by_height.size(); ++i) {
      heights[i] = by_height[i].first;
      length_below[i + 1] = length_below[i] + by_height[i].second;
      area_below[i + 1] = area_below[i] + u128{by_height[i].second} * by_height[i].first;
    }
  }
  // The pieces raised to the level begin at the first height at or above it.
  u128 raised_to(std::uint64_t level) const {
    const std::size_t i =
        static_cast<std::size_t>(std::lower_bound(heights.begin(), heights.end(), level) - heights.begin());
    return (area_below.back() - area_below[i]) + length_below[i] * level;
  }
};

// A side of a part type with parts left at one node, and what its candidates there share.
struct ActiveSide {
  std::uint32_t part_type = 0;
  bool turned = false;
  std::uint64_t le = 0, se = 0;
  u128 placed = 0;            // the placed area with this part
  double value = 0, per = 0;  // the weighted area with it; the score's divisor
};

struct BeamScratch {
  std::vector<ConstructionNode> beam, next;
  ConstructionNode best;
  std::vector<PlacedPartLink> links;
  std::vector<SkylineSegment> child_sky;
  EnvelopeTable envelope_table;
  std::vector<u128> raised, under;
  std::vector<ConstructionCandidate> pool;
  std::vector<std::uint64_t> starts, heights;
  std::vector<ActiveSide> active;
};

// True when skyline `a` is nowhere higher than `b` (both cover the same span).
bool nowhere_higher(const std::vector<SkylineSegment>& a, const std::vector<SkylineSegment>& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::max(a[i].start, b[j].start) < std::min(a[i].end, b[j].end) && a[i].height > b[j].height) return false;
    if (a[i].end <= b[j].end) ++i;
    else ++j;
  }
  return true;
}

std::optional<std::uint64_t> add_checked(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}

bool material_fits(const nesting_core::PartType& t, const nesting_core::StockSheetType& s) {
  return !t.material_id || (s.material_id && *s.material_id == *t.material_id);
}

// The part instances of a project grouped by part type (its index in the project), each with
// the label the decoders give its placements; none when an instance names no part type.
struct TypeInstances {
  std::vector<std::vector<std::string>> ids;
  std::vector<std::vector<std::string>> labels;
};
std::optional<TypeInstances> instances_by_type(const NestingProjectWire& project) {
  TypeInstances out;
  out.ids.resize(project.parts.size());
  out.labels.resize(project.parts.size());
  for (auto& inst : nesting_core::expand_rectangle_part_instances(project)) {
    std::size_t t = 0;
    while (t < project.parts.size() && project.parts[t].id != inst.part_type_id) ++t;
    if (t == project.parts.size()) return std::nullopt;
    out.ids[t].push_back(std::move(inst.part_instance_id));
    out.labels[t].push_back(std::move(inst.label));
  }
  return out;
}

}  // namespace

std::optional<ConstructedSheets> construct_rect_layout_beam(const NestingProjectWire& project, std::uint64_t budget,
                                                            std::uint64_t width, std::uint8_t axis, bool weighted,
                                                            std::span<const double> weights, Instant deadline,
                                                            const RefinedLayoutProblem& problem, bool complete) {
  if (project.stock.empty() || axis > 1) return std::nullopt;
  const auto& stock = project.stock.front();
  const std::uint64_t kerf = project.kerf;
  const auto usable = nesting_core::usable_size(stock);
  if (!usable) return std::nullopt;
  const auto pw = add_checked(usable->width, kerf), ph = add_checked(usable->height, kerf);
  if (!pw || !ph) return std::nullopt;
  // Horizontal: parts stack towards growing x, the skyline runs along the height.
  const std::uint64_t level_size = axis == 0 ? *pw : *ph;
  const std::uint64_t span_size = axis == 0 ? *ph : *pw;
  const u128 sheet_area = u128{level_size} * span_size;
  u128 capacity = 0;
  if (__builtin_mul_overflow(u128{budget}, sheet_area, &capacity)) return std::nullopt;
  const std::size_t types = project.parts.size();
  // A total means no part size overflows with the kerf added, so the padded sizes below are safe.
  const auto padded_total = total_padded_part_area(project.parts, kerf);
  if (!padded_total) return std::nullopt;
  const u128 total = *padded_total;
  if (complete && total > capacity) return std::nullopt;
  std::uint64_t steps = 0;
  for (const auto& t : project.parts) steps += t.quantity;
  const auto by_type = instances_by_type(project);
  if (!by_type) return std::nullopt;
  auto weight = [&](std::size_t t) { return t < weights.size() ? weights[t] : 1.0; };
  auto stop = [&] { return problem.rect_problem_should_stop() || problem.now() >= deadline; };
  // The count key of each part type, odd and well mixed.
  std::vector<std::uint64_t> count_key(types);
  for (std::size_t t = 0; t < types; ++t) {
    std::uint64_t z = (t + 1) * 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    count_key[t] = (z ^ (z >> 31)) | 1;
  }

  const std::vector<SkylineSegment> fresh{{0, span_size, 0}};
  // The buffers of a beam search stay with the thread, and the slots of the beam and of the next
  // one are reused from step to step, so a search allocates only until they hold its largest.
  // Nothing the beam calls runs another beam on the thread.
  thread_local BeamScratch scratch;
  auto& beam = scratch.beam;
  auto& next = scratch.next;
  auto& best = scratch.best;
  auto& links = scratch.links;
  auto& child_sky = scratch.child_sky;
  auto& envelope_table = scratch.envelope_table;
  auto& raised = scratch.raised;    // per piece: the skyline's envelope raised to its height
  auto& under = scratch.under;      // per piece: the area under the pieces before it
  auto& pool = scratch.pool;
  auto& starts = scratch.starts;    // per piece, and one past the last that no part reaches
  auto& heights = scratch.heights;
  auto& active = scratch.active;
  if (beam.empty()) beam.emplace_back();
  std::size_t beam_n = 1, next_n = 0;
  reset_node(beam[0]);
  beam[0].placed_counts.assign(types, 0);
  beam[0].skyline = fresh;
  best = beam[0];
  links.clear();
  // Only the first few candidates in rank order are ever taken: a generation keeps the best
  // `kept` of them, after the last one taken.
  const std::size_t kept = std::max<std::size_t>(32, 2 * static_cast<std::size_t>(std::min<std::uint64_t>(width, 1 << 20)));
  pool.clear();
  pool.reserve(2 * kept);

  // The orientations a part type can take on this stock, in the order of their spans across
  // the skyline: at one start, a part of a longer span covers the pieces of a shorter one and
  // more, so the highest piece under it is a running maximum over the pieces as the spans grow.
  struct Side {
    std::uint32_t part_type = 0;
    std::uint32_t quantity = 0;
    bool turned = false;
    std::uint64_t le = 0, se = 0;
    u128 area = 0;
    double area_value = 0, weight = 0;
  };
  std::vector<Side> sides;
  for (std::size_t t = 0; t < types; ++t) {
    const auto& type = project.parts[t];
    if (!material_fits(type, stock)) continue;
    for (const bool turned : {false, true}) {
      if (turned && (!type.rotation_allowed || type.width == type.height)) continue;
      if (!nesting_core::grain_compatible(nesting_core::placed_grain(type.grain_direction, turned),
                                          stock.grain_direction))
        continue;
      const std::uint64_t w = (turned ? type.height : type.width) + kerf;
      const std::uint64_t h = (turned ? type.width : type.height) + kerf;
      const std::uint64_t le = axis == 0 ? w : h, se = axis == 0 ? h : w;
      if (le > level_size || se > span_size) continue;
      const u128 area = u128{le} * se;
      sides.push_back({static_cast<std::uint32_t>(t), type.quantity, turned, le, se, area, to_double(area), weight(t)});
    }
  }
  std::stable_sort(sides.begin(), sides.end(), [](const Side& a, const Side& b) { return a.se < b.se; });
  // Every area the candidates sum stays below (budget + 3) sheets plus the parts' total, so when
  // that fits a word they are summed in words: the same integers, in fewer instructions.
  u128 reach = 0;
  const bool in_words = !__builtin_mul_overflow(u128{budget} + 3, sheet_area, &reach) &&
                        reach + total >= reach && ((reach + total) >> 64) == 0;

  // Every candidate of the beam offered to the pool; `after` (when given) drops those ranked at
  // or before it. Only the first generation of a step reads the clock, once for each part type
  // with parts left of each node and pass: the others walk the same candidates again. False
  // when the search is stopped.
  auto generate_in = [&]<typename W>(W, std::uint64_t step, bool first, const ConstructionCandidate* after) -> bool {
    // The pool holds candidates that may rank among the best `kept`; when it is full, the best
    // `kept` stay and the worst of them bounds the scores that may still join. Scores are never
    // below zero, so comparing them compares their keys.
    pool.clear();
    double worst = std::numeric_limits<double>::infinity();
    auto keep_best = [&] {
      std::nth_element(pool.begin(), pool.begin() + static_cast<std::ptrdiff_t>(kept - 1), pool.end(), rank_before);
      pool.resize(kept);
      worst = std::bit_cast<double>(pool.back().score_key);
    };
    const W w_total = static_cast<W>(total), w_capacity = static_cast<W>(capacity);
    for (std::size_t ni = 0; ni < beam_n; ++ni) {
      const ConstructionNode& node = beam[ni];
      bool produced = false;
      for (int pass = 0; pass < 2; ++pass) {
        const bool fresh_sheet = pass == 1;
        if (fresh_sheet && (step == 0 || produced || node.closed_sheets + 1 >= budget)) break;
        if (first)
          for (std::size_t t = 0; t < types; ++t) {
            const auto& type = project.parts[t];
            if (node.placed_counts[t] >= type.quantity || !material_fits(type, stock)) continue;
            if (stop()) return false;
          }
        const W base = static_cast<W>(fresh_sheet ? u128{node.closed_sheets + 1} * sheet_area : node.closed_area);
        const std::vector<SkylineSegment>& sky = fresh_sheet ? fresh : node.skyline;
        const std::uint64_t node_level = fresh_sheet ? 0 : node.level;
        const W consumed0 = static_cast<W>(fresh_sheet ? 0 : node.consumed_area);
        const std::size_t pieces = sky.size();
        envelope_table.build(sky);
        // The tables only grow: a node's pieces are written over the front of them.
        if (starts.size() < pieces + 1) {
          raised.resize(pieces);
          under.resize(pieces + 1);
          starts.resize(pieces + 1);
          heights.resize(pieces);
        }
        under[0] = 0;
        for (std::size_t i = 0; i < pieces; ++i) {
          raised[i] = envelope_table.raised_to(sky[i].height);
          under[i + 1] = under[i] + u128{sky[i].end - sky[i].start} * sky[i].height;
          starts[i] = sky[i].start;
          heights[i] = sky[i].height;
        }
        starts[pieces] = ~std::uint64_t{0};  // no part reaches past it
        const W raised_level = static_cast<W>(envelope_table.raised_to(node_level));
        std::uint64_t lowest = node_level;
        for (const auto& g : sky) lowest = std::min(lowest, g.height);
        // The sides of the part types with parts left, with what their candidates share. No
        // candidate of a side scores below the envelope of the skyline raised to the node's
        // level with the part standing on the lowest piece (or on that level); once the pool
        // bounds the scores and that bound lies above it, none of them is kept. Only whether
        // the open sheet takes any part at all still matters then, and that is asked only when
        // a fresh sheet may follow.
        const bool any_matters = !fresh_sheet && step != 0 && node.closed_sheets + 1 < budget;
        if (active.size() < sides.size()) active.resize(sides.size());
        std::size_t actives = 0;
        for (const Side& sd : sides) {
          if (node.placed_counts[sd.part_type] >= sd.quantity) continue;
          const u128 placed = node.placed_area + sd.area;
          const double value = sd.weight * sd.area_value + node.weighted_area;
          const double per = weighted ? std::max(value, 1.0) : to_double(std::max<u128>(placed, 1));
          if (!any_matters && worst != std::numeric_limits<double>::infinity()) {
            const u128 bound = u128{base} + u128{raised_level} +
                               u128{sd.se} * (lowest + sd.le > node_level ? lowest + sd.le - node_level : 0);
            if (to_double(bound) / per > worst) continue;
          }
          active[actives++] = {sd.part_type, sd.turned, sd.le, sd.se, placed, value, per};
        }
        const std::span<const ActiveSide> live(active.data(), actives);
        for (std::size_t k = 0; k < pieces && actives != 0; ++k) {
          const std::uint64_t s = starts[k];
          const std::uint64_t room = span_size - s;
          // The pieces k..j-1 lie under a part at piece k: those before k end at or before its
          // start, and the pieces run in order along the span. The highest of them is `top_at`.
          std::size_t j = k, top_at = k;
          std::uint64_t b = 0;
          for (const ActiveSide& sd : live) {
            const std::uint64_t se = sd.se, le = sd.le;
            if (se > room) break;  // this and the later sides reach past the span's end
            const std::uint64_t e = s + se;
            for (; starts[j] < e; ++j)
              if (heights[j] > b) {
                b = heights[j];
                top_at = j;
              }
            const bool covered = j > k;
            if (le > level_size - b) continue;
            const std::uint64_t top = b + le;
            const std::uint64_t L = fresh_sheet ? b : std::max(node_level, b);
            // The whole skyline raised to L, plus what the part adds above that over its span:
            // every piece under it is at most b <= L high, and together they cover the span.
            W envelope = base + (!covered    ? static_cast<W>(envelope_table.raised_to(L))
                                 : L == b    ? static_cast<W>(raised[top_at])
                                             : raised_level);
            if (covered && top > L) envelope += W{se} * (top - L);
            // What the part raises the open sheet's skyline by, added to what it covered.
            auto consumed_now = [&]() -> W {
              if (!covered) return consumed0;
              const std::size_t l = j - 1;
              return consumed0 + W{se} * top -
                     static_cast<W>(under[l] - under[k] + u128{e - starts[l]} * heights[l]);
            };
            W consumed = 0;
            if (complete) {
              consumed = consumed_now();
              const W placed = static_cast<W>(sd.placed);
              const W used = base + consumed;
              const W waste = used > placed ? used - placed : 0;
              if (waste + w_total > w_capacity) continue;
            }
            produced = true;
            const double score = to_double(envelope) / sd.per;
            if (score > worst) continue;
            const std::int64_t key = f64_total_order_key(score);
            if (after != nullptr && key < after->score_key) continue;
            ConstructionCandidate c;
            c.score_key = key;
            c.part_type = sd.part_type;
            c.bottom = b;
            c.position = s;
            c.new_sheet = fresh_sheet;
            c.rotated = sd.turned;
            c.node = static_cast<std::uint32_t>(ni);
            if (after != nullptr && !rank_before(*after, c)) continue;
            c.level_extent = le;
            c.span_extent = se;
            c.level = L;
            c.consumed_area = complete ? consumed : consumed_now();
            c.weighted_area = sd.value;
            pool.push_back(c);
            if (pool.size() == 2 * kept) keep_best();
          }
        }
      }
    }
    if (pool.size() > kept) keep_best();
    std::sort(pool.begin(), pool.end(), rank_before);
    return true;
  };
  auto generate = [&](std::uint64_t step, bool first, const ConstructionCandidate* after) {
    return in_words ? generate_in(std::uint64_t{}, step, first, after) : generate_in(u128{}, step, first, after);
  };

  for (std::uint64_t step = 0; step < steps; ++step) {
    if (stop()) return std::nullopt;
    next_n = 0;
    ConstructionCandidate last;
    for (bool first = true;; first = false) {
      // A pool that was not full held every candidate after the last one taken.
      if (!first && (next_n >= width || pool.size() < kept)) break;
      if (!generate(step, first, first ? nullptr : &last)) return std::nullopt;
      if (pool.empty()) break;
      for (std::size_t ri = 0; ri < pool.size() && next_n < width; ++ri) {
        const ConstructionCandidate& c = pool[ri];
        last = c;
        const ConstructionNode& parent = beam[c.node];
        const std::uint64_t closed_sheets = parent.closed_sheets + (c.new_sheet ? 1 : 0);
        write_rect_skyline(c.new_sheet ? fresh : parent.skyline, c.position, c.span_extent, c.bottom + c.level_extent,
                           child_sky);
        const std::uint32_t copy = parent.placed_counts[c.part_type];
        if (copy >= by_type->ids[c.part_type].size()) return std::nullopt;
        const std::uint64_t counts_key = parent.counts_key + count_key[c.part_type];
        const bool dominated = std::any_of(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(next_n),
                                           [&](const ConstructionNode& o) {
                                             return o.closed_sheets == closed_sheets && o.counts_key == counts_key &&
                                                    ((o.parent == c.node && o.added_type == c.part_type) ||
                                                     counts_with_one_more(o.placed_counts, parent.placed_counts,
                                                                          c.part_type)) &&
                                                    nowhere_higher(o.skyline, child_sky);
                                           });
        if (dominated) continue;
        if (next.size() == next_n) next.emplace_back();
        ConstructionNode& child = next[next_n++];
        child.closed_sheets = closed_sheets;
        child.closed_area = c.new_sheet ? u128{closed_sheets} * sheet_area : parent.closed_area;
        child.consumed_area = c.consumed_area;
        child.level = c.level;
        child.placed_area = parent.placed_area + u128{c.level_extent} * c.span_extent;
        child.weighted_area = c.weighted_area;
        child.counts_key = counts_key;
        child.parent = c.node;
        child.added_type = static_cast<std::uint32_t>(c.part_type);
        child.placed_counts.assign(parent.placed_counts.begin(), parent.placed_counts.end());
        child.placed_counts[c.part_type] += 1;
        child.skyline.swap(child_sky);
        PlacedPartLink link;
        link.sheet = closed_sheets;
        link.x = (axis == 0 ? c.bottom : c.position) + stock.margins.left;
        link.y = (axis == 0 ? c.position : c.bottom) + stock.margins.top;
        link.previous = parent.last_placement;
        link.part_type = static_cast<std::uint32_t>(c.part_type);
        link.copy = copy;
        link.rotated = c.rotated;
        child.last_placement = static_cast<std::uint32_t>(links.size());
        links.push_back(link);
        if (child.weighted_area > best.weighted_area) best = child;
      }
    }
    if (next_n == 0) {
      if (complete) return std::nullopt;
      break;
    }
    std::swap(beam, next);
    std::swap(beam_n, next_n);
  }

  const ConstructionNode* chosen = &best;
  if (complete) {
    std::vector<FinishedBeamEntryView> views;
    views.reserve(beam_n);
    for (std::size_t i = 0; i < beam_n; ++i) views.push_back({beam[i].closed_sheets, beam[i].skyline});
    const auto finished = best_finished_beam_entry(views);
    if (!finished) return std::nullopt;
    chosen = &beam[finished->index];
  }
  if (chosen->last_placement == kNoLink) return std::nullopt;
  ConstructedSheets out;
  out.sheets.resize(static_cast<std::size_t>(chosen->closed_sheets) + 1);
  for (std::size_t i = 0; i < out.sheets.size(); ++i) {
    SheetLayout& sh = out.sheets[i];
    sh.stock_type_id = stock.id;
    sh.material_id = stock.material_id;
    sh.source_remnant_id = stock.source_remnant_id;
    sh.width = stock.width;
    sh.height = stock.height;
    sh.sheet_index = i;
    sh.stock_instance_index = static_cast<std::uint32_t>(i);
  }
  for (std::uint32_t at = chosen->last_placement; at != kNoLink; at = links[at].previous) {
    const PlacedPartLink& l = links[at];
    const auto& type = project.parts[l.part_type];
    Placement pl;
    pl.part_instance_id = by_type->ids[l.part_type][l.copy];
    pl.part_type_id = type.id;
    pl.label = by_type->labels[l.part_type][l.copy];
    pl.order_id = type.order_id;
    pl.width = l.rotated ? type.height : type.width;
    pl.height = l.rotated ? type.width : type.height;
    pl.rotated = l.rotated;
    pl.x = l.x;
    pl.y = l.y;
    out.sheets[static_cast<std::size_t>(l.sheet)].placements.push_back(std::move(pl));
  }
  for (auto& sh : out.sheets) std::reverse(sh.placements.begin(), sh.placements.end());
  out.placed_counts = chosen->placed_counts;
  return out;
}

std::optional<SolveResultWire> construct_rect_layout_patterns(const NestingProjectWire& project, std::uint64_t budget,
                                                              std::uint64_t width, std::uint8_t axis,
                                                              std::span<const double> weights, Instant deadline,
                                                              const RefinedLayoutProblem& problem) {
  NestingProjectWire work = project;  // its quantities are what remains to place
  const auto by_type = instances_by_type(project);
  if (!by_type) return std::nullopt;
  std::vector<std::size_t> cursor(project.parts.size(), 0);
  std::vector<SheetLayout> sheets;
  std::uint64_t g = 0;
  for (;;) {
    if (std::all_of(work.parts.begin(), work.parts.end(), [](const auto& t) { return t.quantity == 0; })) {
      const auto stop = problem.stop_test();
      return rect_result_from_physical_layout(project, std::move(sheets), &stop);
    }
    if (problem.rect_problem_should_stop() || problem.now() >= deadline || g >= budget) return std::nullopt;
    auto pattern = construct_rect_layout_beam(work, 1, width, axis, true, weights, deadline, problem, false);
    if (!pattern || pattern->sheets.empty()) return std::nullopt;
    const auto& counts = pattern->placed_counts;
    std::uint32_t repeat = std::numeric_limits<std::uint32_t>::max();
    bool any = false;
    for (std::size_t t = 0; t < counts.size(); ++t)
      if (counts[t] > 0) {
        any = true;
        repeat = std::min(repeat, work.parts[t].quantity / counts[t]);
      }
    if (!any || repeat == 0 || g + repeat > budget) return std::nullopt;
    for (std::uint32_t r = 0; r < repeat; ++r) {
      SheetLayout sheet = pattern->sheets.front();
      sheet.sheet_index = g;
      sheet.stock_instance_index = static_cast<std::uint32_t>(g);
      for (auto& pl : sheet.placements) {
        std::size_t t = 0;
        while (t < project.parts.size() && project.parts[t].id != pl.part_type_id) ++t;
        if (t == project.parts.size() || cursor[t] >= by_type->ids[t].size()) return std::nullopt;
        pl.part_instance_id = by_type->ids[t][cursor[t]];
        pl.label = by_type->labels[t][cursor[t]];
        cursor[t] += 1;
        work.parts[t].quantity -= 1;
      }
      sheets.push_back(std::move(sheet));
      g += 1;
    }
  }
}

std::optional<SolveResultWire> rebuild_rect_layout_from_baseline(const NestingProjectWire& project,
                                                                 std::span<const SheetLayout> baseline,
                                                                 const ConstructionChoice& choice, Instant deadline,
                                                                 const RefinedLayoutProblem& problem) {
  if (project.stock.size() != 1 || project.machine.require_guillotine || baseline.empty() || choice.axis > 1 ||
      choice.beam_width == 0 || problem.rect_problem_should_stop() || problem.now() >= deadline)
    return std::nullopt;
  const std::uint64_t budget = baseline.size() - (choice.reduce_sheets ? 1 : 0);
  if (budget == 0) return std::nullopt;
  // Parts that sat on poorly filled sheets weigh more.
  std::map<std::string, PartTypeStatistic> ratios;
  for (const auto& sheet : baseline) {
    u128 used = 0;
    for (const auto& pl : sheet.placements) used += u128{pl.width} * pl.height;
    const double ratio = static_cast<double>(u128{sheet.width} * sheet.height) /
                         static_cast<double>(std::max<u128>(used, 1));
    for (const auto& pl : sheet.placements) {
      auto& stat = ratios[pl.part_type_id];
      stat.sum += ratio;
      stat.count += 1;
    }
  }
  const std::vector<double> weights = lookup_rect_part_values_by_id(project.parts, ratios);
  const std::uint64_t width = std::min<std::uint64_t>(choice.beam_width, 64);
  if (choice.patterns)
    return construct_rect_layout_patterns(project, budget, width, choice.axis, weights, deadline, problem);
  auto built = construct_rect_layout_beam(project, budget, width, choice.axis, false, weights, deadline, problem, true);
  if (!built) return std::nullopt;
  const auto stop = problem.stop_test();
  return rect_result_from_physical_layout(project, std::move(built->sheets), &stop);
}

std::optional<SolveResultWire> rect_rebuild_layout(const RefinedLayoutProblem& problem,
                                                   std::span<const SheetLayout> current,
                                                   const action::Rebuild& rebuild) {
  const Instant deadline = problem.local_deadline(std::chrono::milliseconds(50));
  const NestingProjectWire& project = problem.project;
  if (project.machine.require_guillotine || current.empty()) return std::nullopt;
  if (rebuild.suffix == 0) {
    if (project.stock.size() != 1) return std::nullopt;
    auto result = rebuild_rect_layout_from_baseline(project, current, rebuild.choice, deadline, problem);
    if (result) problem.add_diag(Diag::construction_candidates);
    return result;
  }
  if (problem.rect_problem_should_stop() || problem.now() >= deadline) return std::nullopt;
  // The last sheets of one stock type are rebuilt; the sheets before them stay.
  const std::string& stock_id = current.back().stock_type_id;
  std::size_t trailing = 0;
  while (trailing < current.size() && current[current.size() - 1 - trailing].stock_type_id == stock_id) ++trailing;
  const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(rebuild.suffix, trailing));
  const std::size_t first = current.size() - k;
  const auto* stock = nesting_core::find_stock_type(project, stock_id);
  if (stock == nullptr) return std::nullopt;
  NestingProjectWire reduced = project;
  reduced.stock = {*stock};
  reduced.stock.front().available_quantity = static_cast<std::uint32_t>(k);
  reduced.parts.clear();
  // The problem's instance ids of each part type on those sheets, in sheet and placement order.
  std::map<std::string, std::vector<std::string>, std::less<>> original;
  for (std::size_t i = first; i < current.size(); ++i)
    for (const auto& pl : current[i].placements) original[pl.part_type_id].push_back(pl.part_instance_id);
  for (const auto& t : project.parts) {
    const auto it = original.find(t.id);
    if (it == original.end()) continue;
    auto copy = t;
    copy.quantity = static_cast<std::uint32_t>(it->second.size());
    reduced.parts.push_back(std::move(copy));
  }
  std::map<std::string, std::string, std::less<>> to_reduced, to_original;
  {
    std::map<std::string, std::size_t, std::less<>> next;
    for (const auto& inst : nesting_core::expand_rectangle_part_instances(reduced)) {
      const auto it = original.find(inst.part_type_id);
      if (it == original.end()) return std::nullopt;
      std::size_t& at = next[inst.part_type_id];
      if (at >= it->second.size()) return std::nullopt;
      to_reduced.emplace(it->second[at], inst.part_instance_id);
      to_original.emplace(inst.part_instance_id, it->second[at]);
      ++at;
    }
  }
  std::vector<SheetLayout> tail(current.begin() + static_cast<std::ptrdiff_t>(first), current.end());
  for (auto& sheet : tail)
    for (auto& pl : sheet.placements) {
      const auto it = to_reduced.find(pl.part_instance_id);
      if (it == to_reduced.end()) return std::nullopt;
      pl.part_instance_id = it->second;
    }
  // The checks of the sheets taken out and of the layout rebuilt look at the solve's stop.
  const auto stop = problem.stop_test();
  auto base = rect_result_from_physical_layout(reduced, std::move(tail), &stop);
  if (!base) return std::nullopt;
  auto rebuilt = rebuild_rect_layout_from_baseline(reduced, base->sheets, rebuild.choice, deadline, problem);
  if (!rebuilt) return std::nullopt;
  std::vector<SheetLayout> layout(current.begin(), current.begin() + static_cast<std::ptrdiff_t>(first));
  for (auto& sheet : rebuilt->sheets) {
    for (auto& pl : sheet.placements) {
      const auto it = to_original.find(pl.part_instance_id);
      if (it == to_original.end()) return std::nullopt;
      pl.part_instance_id = it->second;
    }
    layout.push_back(std::move(sheet));
  }
  normalise_physical_sheets(layout);
  auto result = rect_result_from_physical_layout(project, std::move(layout), &stop);
  if (result) problem.add_diag(Diag::suffix_construction_candidates);
  return result;
}

void RefinedLayoutProblem::rect_rebuild_step_moves(refined_engine::OperatorKey key,
                                                   const refined_engine::StepRecord& step,
                                                   std::vector<refined_engine::ScoredMove<Move>>& out) const {
  if (!physical_geometry_allowed()) return;
  const bool whole = key.adapter_id == 114;
  if (whole && project.stock.size() != 1) return;
  const std::uint64_t s = step.run_index, i = step.iteration, e = step.entry_index;
  const std::uint64_t suffix = whole ? 0 : (i + e + s) % 5 + 1;
  constexpr std::uint64_t kWidths[] = {1, 2, 4, 8, 16, 32};
  const std::uint64_t width = kWidths[(s + i / 2) % 6];
  const bool reduce = i % 2 == 1 && step.stall_iterations != 0;
  for (const bool patterns : {false, true})
    for (const std::uint8_t axis : {std::uint8_t{0}, std::uint8_t{1}})
      out.push_back({move::Geometry{action::Rebuild{suffix, ConstructionChoice{axis, patterns, width, reduce}}},
                     10000, key});
}

}  // namespace nesting_refined
