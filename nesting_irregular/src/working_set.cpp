// The working-set estimate of a polygon order and its refusal texts.
#include "nesting_irregular/working_set.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "nesting_geometry/polygon.hpp"
#include "nesting_irregular/decoder.hpp"
#include "platform/int128.hpp"
#include "platform/memory_setting.hpp"
#include "platform/saturating.hpp"

namespace nesting_irregular {
namespace {

using platform::u128;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
// One contact translation: two signed 64-bit coordinates.
constexpr u128 kPointBytes = 16;
// The tree search's no-fit polygon of a concave outline with itself unites one convex no-fit
// polygon per pair of convex pieces, about one piece per vertex: its working set grows with the
// square of the vertices. A 1,000-vertex gear of 20 copies took 1.2 to 2.3 GB in a refined solve,
// its decoder's lists included; 2 KiB per vertex pair covers that.
constexpr u128 kLatticeBytesPerVertexPair = 2048;
// Part types of this many copies or more get lattice patterns.
constexpr std::uint64_t kLatticeCopies = 17;

std::string needs(std::uint64_t estimate, std::uint64_t allowance) {
  const std::uint64_t n = estimate / kMiB + (estimate % kMiB != 0 ? 1 : 0);
  return " needs an estimated " + std::to_string(n) + " MiB working set; the polygon solvers allow " +
         std::to_string(allowance / kMiB) + " MiB";
}

// What the estimate reads of one part type.
struct Outline {
  u128 vertices = 0;
  u128 orientations = 0;
  bool convex = false;
  std::uint64_t quantity = 0;
};

Outline outline_of(const IrregularPartType& part) {
  Outline o;
  o.orientations = part.allowed_orientations.size();
  o.quantity = part.quantity;
  if (const auto* poly = std::get_if<PolygonGeometry>(&part.geometry)) {
    o.vertices = poly->outer.size();
    o.convex = nesting_geometry::is_convex_points(poly->outer);
  } else {
    o.vertices = 4;
    o.convex = true;
  }
  return o;
}

// The bytes the cache counts one kept entry at, without its points and with `points` of them.
const u128 kEntry = cached_pair_bytes(0);
u128 entry_bytes(u128 points) { return kEntry + kPointBytes * points; }

// The contact translations of one ordered pair of oriented outlines: fixed × moving vertices ×
// the spacing stencil, and 8 more.
u128 contact_points(const Outline& fixed, const Outline& moving, u128 stencil) {
  return fixed.vertices * moving.vertices * stencil + 8;
}

// Two convex outlines' no-fit polygon: at most their vertices, and the four corners of the
// spacing's square with a spacing.
u128 corners_of(u128 stencil) { return stencil == 1 ? 0 : 4; }

u128 lattice_bytes(const Outline& o, IrregularLatticeBuild lattice) {
  if (lattice == IrregularLatticeBuild::none || o.quantity < kLatticeCopies) return 0;
  return kLatticeBytesPerVertexPair * (o.convex ? 2 * o.vertices : o.vertices * o.vertices);
}

u128 stencil_of(const IrregularNestingProject& project) {
  return std::max(project.kerf, project.item_item_clearance) == 0 ? 1 : 8;
}

// The orientations in which copies of a part type lie placed in one decode, `others` copies
// of it being there: no more than its orientations, nor than those copies.
u128 placed_orientations(const Outline& o, u128 others) { return std::min(o.orientations, others); }

// The bytes of one kept entry of a pair of oriented outlines of v and w vertices:
// base + per_vertex × (v + w) + per_vertex_pair × v × w.
struct PairCost {
  u128 base = 0;
  u128 per_vertex = 0;
  u128 per_vertex_pair = 0;
};

// A contact list: fixed × moving vertices × the stencil, and 8 more translations.
PairCost list_cost(u128 stencil) { return {kEntry + kPointBytes * 8, 0, kPointBytes * stencil}; }
// Two convex outlines' no-fit polygon.
PairCost no_fit_cost(u128 stencil) { return {kEntry + kPointBytes * corners_of(stencil), kPointBytes, 0}; }

// The entries of the pairs of two different part types, summed over part types without a square:
// each fixed orientation weighted `fixed` meets each moving orientation of the other type. With
// `one_decode`, the pairs one decode meets: a type's copies lie in no more orientations than it
// has copies, and two types of one copy each meet one way only (the later placed beside the
// earlier), in the orientations of the one with more.
class PairSums {
 public:
  explicit PairSums(bool one_decode) : one_decode_(one_decode) {}

  void add(const Outline& o) {
    const u128 fixed = one_decode_ ? placed_orientations(o, o.quantity) : o.orientations;
    const u128 moving = o.orientations, v = o.vertices;
    f_ += fixed, m_ += moving, fv_ += fixed * v, mv_ += moving * v;
    fm_ += fixed * moving, fmv_ += fixed * moving * v, fmvv_ += fixed * moving * v * v;
    if (one_decode_ && o.quantity == 1) {
      Group& g = singles_[o.orientations];
      g.n += 1, g.v += v, g.vv += v * v;
    }
  }

  u128 bytes(const PairCost& c) const {
    // Every ordered pair of two types: fixed weight of one × moving weight of the other.
    u128 out = c.base * (f_ * m_ - fm_) + c.per_vertex * ((fv_ * m_ - fmv_) + (f_ * mv_ - fmv_)) +
               c.per_vertex_pair * (fv_ * mv_ - fmvv_);
    // Two single copies of o and p orientations were counted o + p times; they meet max(o, p):
    // min(o, p) less, taken from the groups of equal orientations, the larger ones first.
    u128 n = 0, v = 0;
    for (auto it = singles_.rbegin(); it != singles_.rend(); ++it) {
      const u128 o = it->first;
      const Group& g = it->second;
      out -= o * (c.base * g.n * n + c.per_vertex * (g.v * n + g.n * v) + c.per_vertex_pair * g.v * v);
      out -= o * (c.base * (g.n * (g.n - 1) / 2) + c.per_vertex * (g.n - 1) * g.v +
                  c.per_vertex_pair * ((g.v * g.v - g.vv) / 2));
      n += g.n, v += g.v;
    }
    return out;
  }

 private:
  struct Group {
    u128 n = 0, v = 0, vv = 0;
  };
  bool one_decode_;
  u128 f_ = 0, m_ = 0, fv_ = 0, mv_ = 0, fm_ = 0, fmv_ = 0, fmvv_ = 0;
  std::map<u128, Group> singles_;
};

// A pair kind's entries two ways: every orientation pair, and those one decode meets.
struct Met {
  u128 all = 0;
  u128 one_decode = 0;
};

// The contact lists of a concave part type with itself: any two of its orientations over a
// solve; in one decode each orientation against those of the copies placed before it.
Met concave_self_bytes(const Outline& o, u128 stencil) {
  if (o.convex || o.quantity < 2) return {};
  const u128 entry = entry_bytes(contact_points(o, o, stencil));
  return {o.orientations * o.orientations * entry, o.orientations * placed_orientations(o, o.quantity - 1) * entry};
}

// Concave pairs' lists held one way or the other: kept for the solve (the cache lets none go),
// or held to what one decode meets, which a solve may hold twice (its construction's cache
// keeps the lists the search's lets go), whichever is less.
u128 concave_held(const Met& m) { return std::min(m.all, 2 * m.one_decode); }

// The no-fit polygons of a convex part type with itself that one decode meets: each
// orientation moving against the orientations of the copies placed before it.
u128 convex_self_bytes(const Outline& o, u128 stencil) {
  if (!o.convex || o.quantity < 2) return 0;
  return o.orientations * placed_orientations(o, o.quantity - 1) *
         entry_bytes(2 * o.vertices + corners_of(stencil));
}

// Whether the pair of an outline with another builds a contact list: one of them concave, or a
// caller that runs the local moves.
bool builds_list(bool convex_pair, IrregularLocalMoves moves) { return !convex_pair || moves == IrregularLocalMoves::run; }

// A part type's own pairs: a concave one's lists; a convex one's no-fit polygons and, under the
// local moves, the one contact list of two of its copies they keep; the largest list once more
// (the sort's second list while it is formed); and its lattice build.
u128 own_bytes(const Outline& o, u128 stencil, IrregularLatticeBuild lattice, IrregularLocalMoves moves) {
  const bool pairs = o.quantity >= 2 && o.orientations > 0 && builds_list(o.convex, moves);
  const u128 list = pairs ? kPointBytes * contact_points(o, o, stencil) : 0;
  const u128 convex_list = pairs && o.convex ? kEntry + list : 0;
  return concave_held(concave_self_bytes(o, stencil)) + convex_self_bytes(o, stencil) + convex_list + list +
         lattice_bytes(o, lattice);
}

// What the geometry of an order takes: the contact lists of concave pairs both ways, the no-fit
// polygons one decode meets (before the cache's share for them), under the local moves the
// largest list of two convex outlines, the largest list once more and the largest lattice
// build.
struct GeometryBytes {
  Met concave;
  u128 no_fit_polygons = 0;
  u128 convex_list = 0;
  u128 largest_list = 0;
  u128 lattice = 0;
};

GeometryBytes geometry_bytes(const IrregularNestingProject& project, IrregularLatticeBuild lattice,
                             IrregularLocalMoves moves) {
  const u128 stencil = stencil_of(project);
  PairSums all(false), all_convex(false), met(true), met_convex(true);
  GeometryBytes out;
  // The two largest outlines, and the two largest convex and concave ones, for the largest lists.
  struct Top {
    u128 v[2] = {0, 0};
    std::size_t at[2] = {SIZE_MAX, SIZE_MAX};
    void offer(u128 vertices, std::size_t i) {
      if (vertices > v[0]) {
        v[1] = v[0], at[1] = at[0], v[0] = vertices, at[0] = i;
      } else if (vertices > v[1]) {
        v[1] = vertices, at[1] = i;
      }
    }
    u128 other_than(std::size_t i) const { return at[0] == i ? v[1] : v[0]; }
  } any, convex, concave;
  std::vector<Outline> outlines;
  outlines.reserve(project.parts.size());
  for (std::size_t i = 0; i < project.parts.size(); ++i) {
    const Outline o = outline_of(project.parts[i]);
    outlines.push_back(o);
    if (o.quantity == 0 || o.orientations == 0) continue;
    all.add(o), met.add(o);
    if (o.convex) all_convex.add(o), met_convex.add(o);
    const Met self = concave_self_bytes(o, stencil);
    out.concave.all += self.all, out.concave.one_decode += self.one_decode;
    out.no_fit_polygons += convex_self_bytes(o, stencil);
    out.lattice = std::max(out.lattice, lattice_bytes(o, lattice));
    any.offer(o.vertices, i);
    (o.convex ? convex : concave).offer(o.vertices, i);
  }
  // Pairs of two part types of which one at least is concave keep a contact list; two convex
  // ones a no-fit polygon in a decode.
  const PairCost list = list_cost(stencil);
  out.concave.all += all.bytes(list) - all_convex.bytes(list);
  out.concave.one_decode += met.bytes(list) - met_convex.bytes(list);
  out.no_fit_polygons += met_convex.bytes(no_fit_cost(stencil));
  // The largest lists of two part types, or of two copies of one: a decode builds them where one
  // outline is concave, the local moves for two convex ones too.
  const bool local = moves == IrregularLocalMoves::run;
  for (std::size_t i = 0; i < outlines.size(); ++i) {
    const Outline& o = outlines[i];
    if (o.quantity == 0 || o.orientations == 0) continue;
    const auto biggest = [&](u128 partner, bool self) {
      u128 points = partner == 0 ? 0 : o.vertices * partner * stencil + 8;
      if (self && o.quantity >= 2) points = std::max(points, contact_points(o, o, stencil));
      return points;
    };
    const u128 partner = o.convex && !local ? concave.other_than(i) : any.other_than(i);
    out.largest_list = std::max(out.largest_list, kPointBytes * biggest(partner, !o.convex || local));
    if (const u128 points = biggest(convex.other_than(i), true); o.convex && local && points != 0)
      out.convex_list = std::max(out.convex_list, entry_bytes(points));
  }
  return out;
}

// The bytes of a cache that keeps what `g` counts, its concave pairs' lists held to `concave`.
u128 cache_bytes(const GeometryBytes& g, u128 concave) {
  return concave + std::min<u128>(g.no_fit_polygons, kIrregularNoFitShare) + g.convex_list;
}

// The estimate with the concave pairs' lists held to `concave`: what the cache keeps, the no-fit
// polygons once more (a solve keeps its construction's cache beside the one its search goes on
// with, and the two part ways once the search lets entries go; the local moves' lists are the
// search's alone), the largest list once more and the lattice build.
u128 estimate_bytes(const GeometryBytes& g, u128 concave) {
  return cache_bytes(g, concave) + std::min<u128>(g.no_fit_polygons, kIrregularNoFitShare) + g.largest_list +
         g.lattice;
}

// Whether the order's concave pairs' lists are kept for the solve: when that fits the allowance,
// or costs no more than holding them to one decode's.
bool keeps_every_list(const GeometryBytes& g, u128 allowance) {
  return g.concave.all <= 2 * g.concave.one_decode || estimate_bytes(g, g.concave.all) <= allowance;
}

}  // namespace

std::expected<std::uint64_t, std::string> irregular_working_set_allowance(const char* text,
                                                                         std::uint64_t physical_bytes) {
  return platform::parse_mib_setting(kIrregularMemoryVariable, text,
                                     std::max(kIrregularWorkingSetAllowance, physical_bytes / 2 / kMiB * kMiB));
}

std::expected<std::uint64_t, std::string> irregular_working_set_allowance() {
  return irregular_working_set_allowance(std::getenv(kIrregularMemoryVariable), platform::physical_memory_bytes());
}

std::uint64_t irregular_search_memory_budget() {
  return irregular_search_memory_budget(irregular_working_set_allowance().value_or(kIrregularWorkingSetAllowance));
}

std::uint64_t irregular_part_copy_count(const IrregularNestingProject& project) {
  std::uint64_t copies = 0;
  for (const auto& part : project.parts) copies = platform::sat_add<std::uint64_t>(copies, part.quantity);
  return copies;
}

std::uint64_t irregular_part_working_set(const IrregularPartType& part) {
  const std::uint64_t per_copy =
      platform::sat_add<std::uint64_t>(2048, platform::sat_mul<std::uint64_t>(8, part.id.size()));
  return platform::sat_mul<std::uint64_t>(part.quantity, per_copy);
}

std::uint64_t irregular_part_geometry_working_set(const IrregularNestingProject& project, std::size_t part,
                                                  IrregularLatticeBuild lattice, IrregularLocalMoves moves) {
  return platform::sat_u64(own_bytes(outline_of(project.parts.at(part)), stencil_of(project), lattice, moves));
}

std::uint64_t irregular_geometry_cache_limit(const IrregularNestingProject& project, std::uint64_t allowance,
                                             IrregularLocalMoves moves) {
  const GeometryBytes g = geometry_bytes(project, IrregularLatticeBuild::none, moves);
  const bool kept = keeps_every_list(g, allowance);
  return platform::sat_u64(cache_bytes(g, kept ? g.concave.all : g.concave.one_decode));
}

std::uint64_t irregular_geometry_cache_limit(const IrregularNestingProject& project, IrregularLocalMoves moves) {
  return irregular_geometry_cache_limit(
      project, irregular_working_set_allowance().value_or(kIrregularWorkingSetAllowance), moves);
}

std::uint64_t irregular_geometry_working_set(const IrregularNestingProject& project, IrregularLatticeBuild lattice,
                                             std::uint64_t allowance, IrregularLocalMoves moves) {
  const GeometryBytes g = geometry_bytes(project, lattice, moves);
  const bool kept = keeps_every_list(g, allowance);
  return platform::sat_u64(estimate_bytes(g, kept ? g.concave.all : 2 * g.concave.one_decode));
}

std::vector<std::string> irregular_copy_refusals(const IrregularNestingProject& project, std::uint64_t allowance) {
  std::vector<std::string> out;
  std::uint64_t total = 0, copies = 0;
  for (const auto& part : project.parts) {
    const std::uint64_t e = irregular_part_working_set(part);
    if (e > allowance) out.push_back("part " + part.id + " quantity " + std::to_string(part.quantity) + needs(e, allowance));
    total = platform::sat_add(total, e);
    copies += part.quantity;
  }
  if (out.empty() && total > allowance) out.push_back("total part quantity " + std::to_string(copies) + needs(total, allowance));
  return out;
}

std::vector<std::string> irregular_working_set_refusals(const IrregularNestingProject& project,
                                                        std::uint64_t geometry_allowance,
                                                        IrregularLatticeBuild lattice, IrregularLocalMoves moves) {
  std::vector<std::string> out = irregular_copy_refusals(project);
  // The geometry, on its own, after the copies.
  const std::size_t first_geometry = out.size();
  std::uint64_t vertices = 0;
  for (std::size_t i = 0; i < project.parts.size(); ++i) {
    const auto& part = project.parts[i];
    const std::uint64_t n = platform::sat_u64(outline_of(part).vertices);
    vertices = platform::sat_add(vertices, n);
    const std::uint64_t e = irregular_part_geometry_working_set(project, i, lattice, moves);
    if (e > geometry_allowance)
      out.push_back("part " + part.id + " outline vertices " + std::to_string(n) + needs(e, geometry_allowance));
  }
  if (out.size() == first_geometry) {
    const std::uint64_t e = irregular_geometry_working_set(project, lattice, geometry_allowance, moves);
    if (e > geometry_allowance)
      out.push_back("total part outline vertices " + std::to_string(vertices) + needs(e, geometry_allowance));
  }
  return out;
}

std::vector<std::string> irregular_working_set_refusals(const IrregularNestingProject& project,
                                                        IrregularLatticeBuild lattice, IrregularLocalMoves moves) {
  auto allowance = irregular_working_set_allowance();
  if (!allowance) return {std::move(allowance.error())};
  return irregular_working_set_refusals(project, *allowance, lattice, moves);
}

std::string irregular_working_set_refusal(const IrregularNestingProject& project, IrregularLatticeBuild lattice,
                                          IrregularLocalMoves moves) {
  std::string text;
  for (const auto& r : irregular_working_set_refusals(project, lattice, moves)) {
    if (!text.empty()) text += "; ";
    text += r;
  }
  return text;
}

}  // namespace nesting_irregular
