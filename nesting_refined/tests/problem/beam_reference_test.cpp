// The skyline beam against a plain beam written straight from its rules: every candidate of
// every node is scored in full (its envelope summed piece by piece), all of them are sorted, and
// the children are taken in that order past the dominated ones. On generated orders with many
// equal part sizes (so that candidates tie), both axes, weighted and plain scores, complete and
// partial mode and several widths, both must build the same sheets with the same counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <limits>
#include <memory>
#include <string>

#include "nesting_core/instances.hpp"
#include "nesting_core/stock.hpp"
#include "nesting_refined/construction.hpp"
#include "nesting_refined/measures.hpp"
#include "../support.hpp"

namespace nr = nesting_refined;
using nesting_core::NestingProjectWire;
using nesting_core::Placement;
using nesting_core::SheetLayout;
using nr::SkylineSegment;
using platform::u128;

namespace {
namespace plain {

struct Link {
  Placement placement;
  std::uint64_t sheet = 0;
  std::shared_ptr<const Link> previous;
};

struct Node {
  u128 closed_area = 0, consumed_area = 0, placed_area = 0;
  std::uint64_t closed_sheets = 0, level = 0;
  double weighted_area = 0;
  std::shared_ptr<const Link> last;
  std::vector<std::uint32_t> counts;
  std::vector<SkylineSegment> sky;
};

struct Candidate {
  double score = 0;
  std::size_t node = 0, type = 0;
  std::uint64_t bottom = 0, position = 0, le = 0, se = 0, level = 0;
  u128 consumed = 0;
  double weighted_area = 0;
  bool rotated = false, new_sheet = false;
};

std::int64_t key(double v) {
  const auto bits = std::bit_cast<std::int64_t>(v);
  return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

bool before(const Candidate& a, const Candidate& b) {
  if (key(a.score) != key(b.score)) return key(a.score) < key(b.score);
  if (a.new_sheet != b.new_sheet) return !a.new_sheet;
  if (a.type != b.type) return a.type < b.type;
  if (a.bottom != b.bottom) return a.bottom < b.bottom;
  if (a.position != b.position) return a.position < b.position;
  return !a.rotated && b.rotated;
}

bool nowhere_higher(const std::vector<SkylineSegment>& a, const std::vector<SkylineSegment>& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::max(a[i].start, b[j].start) < std::min(a[i].end, b[j].end) && a[i].height > b[j].height) return false;
    if (a[i].end <= b[j].end) ++i;
    else ++j;
  }
  return true;
}

std::optional<nr::ConstructedSheets> beam(const NestingProjectWire& project, std::uint64_t budget, std::uint64_t width,
                                          std::uint8_t axis, bool weighted, std::span<const double> weights,
                                          bool complete) {
  const auto& stock = project.stock.front();
  const std::uint64_t kerf = project.kerf;
  const auto usable = nesting_core::usable_size(stock);
  if (!usable) return std::nullopt;
  const std::uint64_t level_size = (axis == 0 ? usable->width : usable->height) + kerf;
  const std::uint64_t span_size = (axis == 0 ? usable->height : usable->width) + kerf;
  const u128 sheet_area = u128{level_size} * span_size;
  const u128 capacity = u128{budget} * sheet_area;
  const u128 total = *nr::total_padded_part_area(project.parts, kerf);
  if (complete && total > capacity) return std::nullopt;
  const std::size_t types = project.parts.size();
  std::vector<std::vector<std::string>> ids(types), labels(types);
  for (auto& inst : nesting_core::expand_rectangle_part_instances(project)) {
    std::size_t t = 0;
    while (project.parts[t].id != inst.part_type_id) ++t;
    ids[t].push_back(inst.part_instance_id);
    labels[t].push_back(inst.label);
  }
  std::uint64_t steps = 0;
  for (const auto& t : project.parts) steps += t.quantity;
  const std::vector<SkylineSegment> fresh{{0, span_size, 0}};
  Node root;
  root.counts.assign(types, 0);
  root.sky = fresh;
  std::vector<Node> nodes{root};
  Node best = root;
  for (std::uint64_t step = 0; step < steps; ++step) {
    std::vector<Candidate> cands;
    for (std::size_t ni = 0; ni < nodes.size(); ++ni) {
      const Node& node = nodes[ni];
      bool produced = false;
      for (int pass = 0; pass < 2; ++pass) {
        const bool fresh_sheet = pass == 1;
        if (fresh_sheet && (step == 0 || produced || node.closed_sheets + 1 >= budget)) break;
        const u128 base = fresh_sheet ? u128{node.closed_sheets + 1} * sheet_area : node.closed_area;
        const auto& sky = fresh_sheet ? fresh : node.sky;
        for (std::size_t t = 0; t < types; ++t) {
          const auto& type = project.parts[t];
          if (node.counts[t] >= type.quantity) continue;
          if (type.material_id && (!stock.material_id || *stock.material_id != *type.material_id)) continue;
          for (const bool turned : {false, true}) {
            if (turned && (!type.rotation_allowed || type.width == type.height)) continue;
            if (!nesting_core::grain_compatible(nesting_core::placed_grain(type.grain_direction, turned),
                                                stock.grain_direction))
              continue;
            const std::uint64_t w = (turned ? type.height : type.width) + kerf;
            const std::uint64_t h = (turned ? type.width : type.height) + kerf;
            const std::uint64_t le = axis == 0 ? w : h, se = axis == 0 ? h : w;
            if (le > level_size || se > span_size) continue;
            for (const auto& piece : sky) {
              const std::uint64_t s = piece.start, e = s + se;
              if (e > span_size) break;
              std::uint64_t b = 0;
              for (const auto& g : sky)
                if (g.start < e && g.end > s) b = std::max(b, g.height);
              if (b + le > level_size) continue;
              const std::uint64_t top = b + le;
              const std::uint64_t L = fresh_sheet ? b : std::max(node.level, b);
              u128 envelope = base, consumed = fresh_sheet ? 0 : node.consumed_area;
              for (const auto& g : sky) {
                const std::uint64_t raised = std::max(g.height, L);
                envelope += u128{g.end - g.start} * raised;
                if (g.start >= e || g.end <= s) continue;
                const std::uint64_t overlap = std::min(g.end, e) - std::max(g.start, s);
                if (top > raised) envelope += u128{overlap} * (top - raised);
                if (top > g.height) consumed += u128{overlap} * (top - g.height);
              }
              const u128 area = u128{le} * se;
              const u128 placed = node.placed_area + area;
              if (complete) {
                const u128 used = base + consumed;
                if ((used > placed ? used - placed : 0) + total > capacity) continue;
              }
              const double wt = t < weights.size() ? weights[t] : 1.0;
              const double value = wt * static_cast<double>(area) + node.weighted_area;
              Candidate c;
              c.score = weighted ? static_cast<double>(envelope) / std::max(value, 1.0)
                                 : static_cast<double>(envelope) / static_cast<double>(std::max<u128>(placed, 1));
              c.node = ni;
              c.type = t;
              c.bottom = b;
              c.position = s;
              c.le = le;
              c.se = se;
              c.level = L;
              c.consumed = consumed;
              c.weighted_area = value;
              c.rotated = turned;
              c.new_sheet = fresh_sheet;
              cands.push_back(c);
              produced = true;
            }
          }
        }
      }
    }
    std::stable_sort(cands.begin(), cands.end(), before);
    std::vector<Node> next;
    for (const auto& c : cands) {
      if (next.size() >= width) break;
      const Node& parent = nodes[c.node];
      const std::uint64_t closed = parent.closed_sheets + (c.new_sheet ? 1 : 0);
      auto sky = nr::update_rect_skyline(c.new_sheet ? fresh : parent.sky, c.position, c.se, c.bottom + c.le);
      std::vector<std::uint32_t> counts = parent.counts;
      counts[c.type] += 1;
      if (std::any_of(next.begin(), next.end(), [&](const Node& o) {
            return o.closed_sheets == closed && o.counts == counts && nowhere_higher(o.sky, sky);
          }))
        continue;
      const auto& type = project.parts[c.type];
      const std::uint32_t copy = parent.counts[c.type];
      Node child;
      child.closed_sheets = closed;
      child.closed_area = c.new_sheet ? u128{closed} * sheet_area : parent.closed_area;
      child.consumed_area = c.consumed;
      child.level = c.level;
      child.placed_area = parent.placed_area + u128{c.le} * c.se;
      child.weighted_area = c.weighted_area;
      child.counts = std::move(counts);
      child.sky = std::move(sky);
      auto link = std::make_shared<Link>();
      Placement& pl = link->placement;
      pl.part_instance_id = ids[c.type][copy];
      pl.part_type_id = type.id;
      pl.label = labels[c.type][copy];
      pl.order_id = type.order_id;
      pl.width = c.rotated ? type.height : type.width;
      pl.height = c.rotated ? type.width : type.height;
      pl.rotated = c.rotated;
      pl.x = (axis == 0 ? c.bottom : c.position) + stock.margins.left;
      pl.y = (axis == 0 ? c.position : c.bottom) + stock.margins.top;
      link->sheet = closed;
      link->previous = parent.last;
      child.last = std::move(link);
      if (child.weighted_area > best.weighted_area) best = child;
      next.push_back(std::move(child));
    }
    if (next.empty()) {
      if (complete) return std::nullopt;
      break;
    }
    nodes = std::move(next);
  }
  const Node* chosen = &best;
  if (complete) {
    std::vector<nr::FinishedBeamEntryView> views;
    for (const auto& n : nodes) views.push_back({n.closed_sheets, n.sky});
    const auto finished = nr::best_finished_beam_entry(views);
    if (!finished) return std::nullopt;
    chosen = &nodes[finished->index];
  }
  if (!chosen->last) return std::nullopt;
  nr::ConstructedSheets out;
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
  for (const Link* l = chosen->last.get(); l != nullptr; l = l->previous.get())
    out.sheets[static_cast<std::size_t>(l->sheet)].placements.push_back(l->placement);
  for (auto& sh : out.sheets) std::reverse(sh.placements.begin(), sh.placements.end());
  out.placed_counts = chosen->counts;
  return out;
}

}  // namespace plain

// An order of a few part sizes drawn from a coarse grid, so that many candidates tie. Every
// fourth seed scales all lengths by 2^28, so that the areas leave 64 bits and the beam sums them
// in 128.
NestingProjectWire tied_order(std::uint64_t seed) {
  refined_engine::Xorshift64Star r(seed);
  const std::uint64_t scale = seed % 4 == 0 ? std::uint64_t{1} << 28 : 1;
  const std::uint64_t w = (200 + r.next() % 200) * scale, h = (150 + r.next() % 200) * scale;
  auto st = nr::test::stock("S", w, h, 1000);
  const std::uint64_t margin = (r.next() % 3 == 0 ? 5 : 0) * scale;
  st.margins = {margin, margin, margin, margin};
  std::vector<nesting_core::PartType> parts;
  const std::uint32_t count = 6 + static_cast<std::uint32_t>(r.next() % 20);
  for (std::uint32_t left = count, t = 0; left > 0; ++t) {
    const std::uint32_t q = std::min<std::uint32_t>(left, 1 + r.next() % 4);
    left -= q;
    const std::uint64_t pw = 10 * (1 + r.next() % 8) * scale, ph = 10 * (1 + r.next() % 8) * scale;
    parts.push_back(nr::test::part("P" + std::to_string(t), pw, ph, q, r.next() % 3 != 0));
  }
  return nr::test::project({st}, std::move(parts), r.next() % 2 == 0 ? 0 : 2);
}

}  // namespace

TEST(BeamReference, TheBeamBuildsWhatThePlainBeamBuilds) {
  std::size_t built = 0;
  for (std::uint64_t seed = 1; seed <= 16; ++seed) {
    const NestingProjectWire order = tied_order(seed);
    auto problem = nr::test::build_still_problem(order, nullptr, nullptr, true, false, {});
    ASSERT_TRUE(problem.has_value());
    std::vector<double> weights;
    refined_engine::Xorshift64Star r(seed * 7919);
    for (std::size_t t = 0; t < order.parts.size(); ++t) weights.push_back(1.0 + static_cast<double>(r.next() % 8));
    for (const std::uint64_t width : {1, 3, 16, 40})
      for (const std::uint8_t axis : {0, 1})
        for (const bool weighted : {false, true})
          for (const bool complete : {true, false})
            for (const std::uint64_t budget : {1, 3}) {
              const auto fast = nr::construct_rect_layout_beam(order, budget, width, axis, weighted, weights,
                                                               nr::Instant::max(), **problem, complete);
              const auto slow = plain::beam(order, budget, width, axis, weighted, weights, complete);
              ASSERT_EQ(fast.has_value(), slow.has_value())
                  << "seed " << seed << " width " << width << " axis " << int{axis} << " weighted " << weighted
                  << " complete " << complete << " budget " << budget;
              if (!fast) continue;
              ++built;
              EXPECT_EQ(fast->sheets, slow->sheets) << "seed " << seed << " width " << width;
              EXPECT_EQ(fast->placed_counts, slow->placed_counts) << "seed " << seed << " width " << width;
            }
  }
  // Most of the runs build something, so the comparison is not an empty one.
  EXPECT_GT(built, 16U * 4 * 2 * 2 * 2 * 2 / 2);
}
