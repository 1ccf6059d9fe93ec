// The working-set estimate of a polygon order and its refusal texts.
#include "nesting_irregular/working_set.hpp"

#include <algorithm>
#include <cstdlib>

#include "nesting_geometry/polygon.hpp"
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

// The points the decoder keeps for one ordered pair of oriented outlines.
u128 pair_points(const Outline& fixed, const Outline& moving, u128 stencil) {
  if (fixed.convex && moving.convex) return fixed.vertices + moving.vertices;
  return fixed.vertices * moving.vertices * stencil + 8;
}

u128 lattice_bytes(const Outline& o, IrregularLatticeBuild lattice) {
  if (lattice == IrregularLatticeBuild::none || o.quantity < kLatticeCopies) return 0;
  return kLatticeBytesPerVertexPair * (o.convex ? 2 * o.vertices : o.vertices * o.vertices);
}

u128 stencil_of(const IrregularNestingProject& project) {
  return std::max(project.kerf, project.item_item_clearance) == 0 ? 1 : 8;
}

// The pairs of a part type with itself: only two copies or more meet.
u128 self_pair_bytes(const Outline& o, u128 stencil) {
  if (o.quantity < 2) return 0;
  return kPointBytes * pair_points(o, o, stencil) * o.orientations * o.orientations;
}

// Those pairs, the largest of them once more (a kept list), and its lattice build.
u128 own_bytes(const Outline& o, u128 stencil, IrregularLatticeBuild lattice) {
  const bool kept = o.quantity >= 2 && o.orientations > 0 && !o.convex;
  return self_pair_bytes(o, stencil) + (kept ? kPointBytes * pair_points(o, o, stencil) : 0) + lattice_bytes(o, lattice);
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

std::uint64_t irregular_geometry_working_set(const IrregularNestingProject& project, IrregularLatticeBuild lattice) {
  const u128 stencil = stencil_of(project);
  // Every ordered pair of two part types (both with copies) meets in o_i × o_j orientation pairs;
  // summed in closed form over the sums below, so that thousands of part types cost no square.
  u128 weighted = 0, weighted_squares = 0, count = 0, count_squares = 0;  // all part types
  u128 c_weighted = 0, c_weighted_squares = 0, c_count = 0, c_count_squares = 0, c_mixed = 0, c_mixed_own = 0;
  u128 own = 0, largest_lattice = 0, largest_pair = 0;
  // The two largest outlines, and the two largest concave ones, for the largest pair.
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
    if (o.quantity == 0) continue;
    const u128 w = o.orientations * o.vertices;
    weighted += w, weighted_squares += w * w, count += o.orientations, count_squares += o.orientations * o.orientations;
    if (o.convex) {
      c_weighted += w, c_weighted_squares += w * w, c_count += o.orientations;
      c_count_squares += o.orientations * o.orientations;
      c_mixed_own += o.orientations * w;
    }
    own += self_pair_bytes(o, stencil);
    largest_lattice = std::max(largest_lattice, lattice_bytes(o, lattice));
    any.offer(o.vertices, i);
    if (!o.convex) concave.offer(o.vertices, i);
  }
  c_mixed = c_weighted * c_count;
  // Concave-formula sum over ordered pairs of distinct part types, then the convex pairs' own.
  const u128 distinct = stencil * (weighted * weighted - weighted_squares) + 8 * (count * count - count_squares);
  const u128 convex_as_concave =
      stencil * (c_weighted * c_weighted - c_weighted_squares) + 8 * (c_count * c_count - c_count_squares);
  const u128 convex_pairs = 2 * (c_mixed - c_mixed_own);
  const u128 pairs = kPointBytes * (distinct - convex_as_concave + convex_pairs) + own;
  for (std::size_t i = 0; i < outlines.size(); ++i) {
    const Outline& o = outlines[i];
    if (o.quantity == 0 || o.orientations == 0) continue;
    // The largest partner whose pair with this one keeps a list: any when this is concave.
    const u128 partner = o.convex ? concave.other_than(i) : any.other_than(i);
    u128 biggest = partner == 0 ? 0 : o.vertices * partner * stencil + 8;
    if (!o.convex && o.quantity >= 2) biggest = std::max(biggest, o.vertices * o.vertices * stencil + 8);
    largest_pair = std::max(largest_pair, kPointBytes * biggest);
  }
  return platform::sat_u64(pairs + largest_pair + largest_lattice);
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
