// The working-set estimate of a polygon order and its refusal texts.
#include "nesting_irregular/working_set.hpp"

#include <algorithm>
#include <cstdlib>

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

// The contact translations the cache keeps for one ordered pair of oriented outlines of which
// one at least is concave: fixed × moving vertices × the spacing stencil, and 8 more.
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

// The contact lists of a concave part type with itself, kept for the solve: any two of its
// orientations meet once two copies are placed.
u128 concave_self_bytes(const Outline& o, u128 stencil) {
  if (o.convex || o.quantity < 2) return 0;
  return o.orientations * o.orientations * entry_bytes(contact_points(o, o, stencil));
}

// The no-fit polygons of a convex part type with itself that one decode meets: each
// orientation moving against the orientations of the copies placed before it.
u128 convex_self_bytes(const Outline& o, u128 stencil) {
  if (!o.convex || o.quantity < 2) return 0;
  return o.orientations * placed_orientations(o, o.quantity - 1) *
         entry_bytes(2 * o.vertices + corners_of(stencil));
}

// A concave part type's own pairs, its largest list once more (the sort's second list while it
// is formed), and its lattice build; a convex one's own no-fit polygons.
u128 own_bytes(const Outline& o, u128 stencil, IrregularLatticeBuild lattice) {
  const bool kept = o.quantity >= 2 && o.orientations > 0 && !o.convex;
  return concave_self_bytes(o, stencil) + convex_self_bytes(o, stencil) +
         (kept ? kPointBytes * contact_points(o, o, stencil) : 0) + lattice_bytes(o, lattice);
}

// What the geometry of an order takes: the contact lists the cache keeps for the solve, the no-fit
// polygons one decode meets (before the cache's share for them), the largest list once more
// and the largest lattice build.
struct GeometryBytes {
  u128 contacts = 0;
  u128 no_fit_polygons = 0;
  u128 largest_list = 0;
  u128 lattice = 0;
};

GeometryBytes geometry_bytes(const IrregularNestingProject& project, IrregularLatticeBuild lattice) {
  const u128 stencil = stencil_of(project);
  const u128 corners = corners_of(stencil);
  // Sums over the part types with copies, so that thousands of part types cost no square: o the
  // orientations, w = o × vertices; for the convex ones also f, the orientations placed in one
  // decode, g = f × vertices, and the products o × f, o × f × vertices.
  u128 o_all = 0, o_squares = 0, w_all = 0, w_squares = 0;
  u128 o_c = 0, o_c_squares = 0, w_c = 0, w_c_squares = 0;
  u128 f_c = 0, g_c = 0, of_c = 0, ofv_c = 0;
  GeometryBytes out;
  // The two largest outlines, and the two largest concave ones, for the largest list.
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
  } any, concave;
  std::vector<Outline> outlines;
  outlines.reserve(project.parts.size());
  for (std::size_t i = 0; i < project.parts.size(); ++i) {
    const Outline o = outline_of(project.parts[i]);
    outlines.push_back(o);
    if (o.quantity == 0 || o.orientations == 0) continue;
    const u128 w = o.orientations * o.vertices;
    o_all += o.orientations, o_squares += o.orientations * o.orientations, w_all += w, w_squares += w * w;
    if (o.convex) {
      const u128 f = placed_orientations(o, o.quantity);
      o_c += o.orientations, o_c_squares += o.orientations * o.orientations, w_c += w, w_c_squares += w * w;
      f_c += f, g_c += f * o.vertices, of_c += o.orientations * f, ofv_c += o.orientations * f * o.vertices;
    }
    out.contacts += concave_self_bytes(o, stencil);
    out.no_fit_polygons += convex_self_bytes(o, stencil);
    out.lattice = std::max(out.lattice, lattice_bytes(o, lattice));
    any.offer(o.vertices, i);
    if (!o.convex) concave.offer(o.vertices, i);
  }
  // Ordered pairs of two part types, moving in any orientation against a fixed one: every
  // orientation pair of two types of which one is concave (their lists are kept for the solve),
  // and, when both are convex, the orientations the fixed type's copies take in one decode.
  const auto orientation_pairs = [](u128 o, u128 o_squares) { return o * o - o_squares; };
  const auto vertex_pairs = [](u128 w, u128 w_squares) { return w * w - w_squares; };
  out.contacts += (kEntry + kPointBytes * 8) * (orientation_pairs(o_all, o_squares) - orientation_pairs(o_c, o_c_squares)) +
                  kPointBytes * stencil * (vertex_pairs(w_all, w_squares) - vertex_pairs(w_c, w_c_squares));
  out.no_fit_polygons += (kEntry + kPointBytes * corners) * (o_c * f_c - of_c) +
                         kPointBytes * ((w_c * f_c - ofv_c) + (g_c * o_c - ofv_c));
  for (std::size_t i = 0; i < outlines.size(); ++i) {
    const Outline& o = outlines[i];
    if (o.quantity == 0 || o.orientations == 0) continue;
    // The largest partner whose pair with this one keeps a list: any when this is concave.
    const u128 partner = o.convex ? concave.other_than(i) : any.other_than(i);
    u128 biggest = partner == 0 ? 0 : o.vertices * partner * stencil + 8;
    if (!o.convex && o.quantity >= 2) biggest = std::max(biggest, contact_points(o, o, stencil));
    out.largest_list = std::max(out.largest_list, kPointBytes * biggest);
  }
  return out;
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
                                                  IrregularLatticeBuild lattice) {
  return platform::sat_u64(own_bytes(outline_of(project.parts.at(part)), stencil_of(project), lattice));
}

std::uint64_t irregular_geometry_cache_limit(const IrregularNestingProject& project, std::uint64_t no_fit_share) {
  const GeometryBytes g = geometry_bytes(project, IrregularLatticeBuild::none);
  return platform::sat_u64(g.contacts + std::min<u128>(g.no_fit_polygons, no_fit_share));
}

std::uint64_t irregular_geometry_working_set(const IrregularNestingProject& project, IrregularLatticeBuild lattice,
                                             std::uint64_t no_fit_share) {
  const GeometryBytes g = geometry_bytes(project, lattice);
  // The no-fit polygons twice: a solve keeps its construction's cache beside the one its search
  // goes on with, and the two part ways once the search lets entries go.
  return platform::sat_u64(g.contacts + 2 * std::min<u128>(g.no_fit_polygons, no_fit_share) + g.largest_list +
                           g.lattice);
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
                                                        IrregularLatticeBuild lattice) {
  std::vector<std::string> out = irregular_copy_refusals(project);
  // The geometry, on its own, after the copies.
  const std::size_t first_geometry = out.size();
  std::uint64_t vertices = 0;
  for (std::size_t i = 0; i < project.parts.size(); ++i) {
    const auto& part = project.parts[i];
    const std::uint64_t n = platform::sat_u64(outline_of(part).vertices);
    vertices = platform::sat_add(vertices, n);
    const std::uint64_t e = irregular_part_geometry_working_set(project, i, lattice);
    if (e > geometry_allowance)
      out.push_back("part " + part.id + " outline vertices " + std::to_string(n) + needs(e, geometry_allowance));
  }
  if (out.size() == first_geometry) {
    const std::uint64_t e = irregular_geometry_working_set(project, lattice);
    if (e > geometry_allowance)
      out.push_back("total part outline vertices " + std::to_string(vertices) + needs(e, geometry_allowance));
  }
  return out;
}

std::vector<std::string> irregular_working_set_refusals(const IrregularNestingProject& project,
                                                        IrregularLatticeBuild lattice) {
  auto allowance = irregular_working_set_allowance();
  if (!allowance) return {std::move(allowance.error())};
  return irregular_working_set_refusals(project, *allowance, lattice);
}

std::string irregular_working_set_refusal(const IrregularNestingProject& project, IrregularLatticeBuild lattice) {
  std::string text;
  for (const auto& r : irregular_working_set_refusals(project, lattice)) {
    if (!text.empty()) text += "; ";
    text += r;
  }
  return text;
}

}  // namespace nesting_irregular
