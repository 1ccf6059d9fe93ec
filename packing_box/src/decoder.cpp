// The extreme-point decoder.
#include "packing_box/decoder.hpp"

#include <algorithm>
#include <limits>
#include <numeric>

#include "nesting_core/nesting_error.hpp"
#include "packing_box/compaction.hpp"
#include "packing_box/memory.hpp"
#include "packing_box/metrics.hpp"
#include "packing_box/validate.hpp"
#include "platform/saturating.hpp"

namespace packing_box {
namespace {

using Key = std::array<std::uint64_t, 7>;

Key candidate_key(const OpenContainer& c, const Dimensions& size, std::uint64_t px, std::uint64_t py,
                  std::uint64_t pz, std::uint64_t x1, std::uint64_t y1, std::uint64_t z1, std::uint64_t rank,
                  std::uint8_t rule, std::optional<EntranceFace> entrance) {
  const std::uint64_t MX = std::max(c.load[0], x1), MY = std::max(c.load[1], y1), MZ = std::max(c.load[2], z1);
  const std::uint64_t vol = MX * MY * MZ;
  const int mode = rule % 3;
  const bool rank_last = (rule % 6) / 3 == 1;
  // Written straight into the key: a staging array copied over costs a stalled load per candidate.
  Key k;
  k[0] = rank_last ? 0 : rank;
  k[6] = rank_last ? rank : 0;
  auto set = [&k](std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d, std::uint64_t e) {
    k[1] = a;
    k[2] = b;
    k[3] = c;
    k[4] = d;
    k[5] = e;
  };
  const bool x_face = entrance && (*entrance == EntranceFace::x_max || *entrance == EntranceFace::x_min);
  const bool y_face = entrance && !x_face;
  if (x_face) {
    if (mode == 0) set(MX, vol, pz, py, z1);
    else if (mode == 1) set(MX, pz, vol, py, z1);
    else set(MX, MZ, MY, pz, py);
  } else if (y_face) {
    if (mode == 0) set(MY, vol, pz, px, z1);
    else if (mode == 1) set(MY, pz, vol, px, z1);
    else set(MY, MZ, MX, pz, px);
  } else {
    if (mode == 0) {
      const std::uint64_t X = size.x, Y = size.y, Z = size.z;
      const std::uint64_t slab = std::max({(X - MX) * Y * Z, (Y - MY) * X * Z, (Z - MZ) * X * Y});
      set(~slab, vol, pz, px, py);
    } else if (mode == 1) {
      set(pz, vol, px, py, z1);
    } else {
      set(MX, MZ, MY, pz, py);
    }
  }
  return k;
}

// A point inside a box, or on its lower faces, can start no box that misses it: every candidate
// there fails the overlap test, so such points are dropped instead of being tried again and again.
bool covers(const SpaceBox& b, const std::array<std::uint64_t, 3>& p) {
  return b.x0 <= p[0] && p[0] < b.x1 && b.y0 <= p[1] && p[1] < b.y1 && b.z0 <= p[2] && p[2] < b.z1;
}

void add_point(std::vector<std::array<std::uint64_t, 3>>& points, const std::vector<SpaceBox>& boxes,
               std::array<std::uint64_t, 3> p) {
  for (const auto& b : boxes) {
    if (covers(b, p)) return;
  }
  auto it = std::lower_bound(points.begin(), points.end(), p);
  if (it != points.end() && *it == p) return;
  points.insert(it, p);
}

}  // namespace

std::vector<ItemRef> expand_box_item_copies(const BoxProject& project) {
  std::vector<ItemRef> out;
  for (const auto& item : project.items) {
    for (std::uint64_t k = 0; k < item.quantity; ++k) out.push_back({item.id, k});
  }
  return out;
}

PackingProgram identity_packing_program(const BoxProject& project) {
  const std::uint64_t t = total_box_copies(project);
  PackingProgram p;
  p.sequence.resize(t);
  std::iota(p.sequence.begin(), p.sequence.end(), std::uint64_t{0});
  p.orientation_genes.assign(t, 0);
  p.container_order.resize(project.containers.size());
  std::iota(p.container_order.begin(), p.container_order.end(), std::uint64_t{0});
  p.rule = 0;
  return p;
}

bool is_index_permutation(std::span<const std::uint64_t> list, std::uint64_t n) {
  if (list.size() != n) return false;
  std::vector<bool> seen(list.size(), false);
  for (const std::uint64_t v : list) {
    if (v >= n || seen[v]) return false;
    seen[v] = true;
  }
  return true;
}

PlacementAttempt find_extreme_point_placement(std::size_t item_index, const BoxItem& item, std::uint64_t gene,
                                              OpenContainer& container, const Dimensions& size, std::uint8_t rule,
                                              std::optional<EntranceFace> entrance, const SupportPolicy& support,
                                              const PackingStop& stop, SupportScratch& scratch) {
  const std::size_t n = item.orientations.size();
  const std::size_t start = static_cast<std::size_t>(gene % n);
  const std::size_t slot = item_index * 6 + start;
  if (slot < container.memo.size() && container.memo[slot].first == container.memo_stamp) {
    return container.memo[slot].second;
  }
  struct Candidate {
    Dimensions e;
    BoxOrientation o;
    std::uint64_t rank;
  };
  std::array<Candidate, 6> cands{};
  std::size_t count = 0;
  // The smallest extent of any orientation per axis: a point that leaves less room than that
  // starts no candidate, and the points ascend in x, so the first one short of room in x ends the
  // scan. Most points of a filling container are such, and testing each orientation there was
  // most of the scan. (An item has at least one orientation.)
  constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
  Dimensions least{kNone, kNone, kNone};
  for (std::size_t i = 0; i < n; ++i) {
    const BoxOrientation o = item.orientations[(start + i) % n];
    const Dimensions e = rotated(item.dimensions, o);
    bool repeat = false;
    for (std::size_t k = 0; k < count; ++k) repeat = repeat || cands[k].e == e;
    if (repeat) continue;
    cands[count++] = {e, o, i};
    least = {std::min(least.x, e.x), std::min(least.y, e.y), std::min(least.z, e.z)};
  }
  PlacementAttempt best;
  std::size_t last_block = 0;
  const auto& points = container.points;
  for (std::size_t p = 0; p < points.size(); ++p) {
    // The clock is read every 64 points: a stop seen a few points later is still seen in this
    // copy's attempt (the check at the end), so the decode ends interrupted at the same copy.
    if (p % 64 == 0 && stop.requested()) return PlacementAttempt{};
    const auto& pt = points[p];
    const std::uint64_t px = pt[0], py = pt[1], pz = pt[2];
    if (px + least.x > size.x) break;
    if (py + least.y > size.y || pz + least.z > size.z) continue;
    for (std::size_t k = 0; k < count; ++k) {
      const Candidate& c = cands[k];
      const std::uint64_t x1 = px + c.e.x, y1 = py + c.e.y, z1 = pz + c.e.z;
      if (x1 > size.x || y1 > size.y || z1 > size.z) continue;
      const Key key = candidate_key(container, size, px, py, pz, x1, y1, z1, c.rank, rule, entrance);
      if (best.placed && !(key < best.key)) continue;
      // The box that blocked the last candidate is tried first: neighbouring candidates are
      // mostly blocked by the same box, and the outcome does not depend on the order of the scan.
      // All six sides at once, one branch per box: the separate tests mispredict on most boxes.
      auto blocks = [&](const SpaceBox& b) {
        return static_cast<bool>(static_cast<unsigned>(px < b.x1) & static_cast<unsigned>(b.x0 < x1) &
                                 static_cast<unsigned>(py < b.y1) & static_cast<unsigned>(b.y0 < y1) &
                                 static_cast<unsigned>(pz < b.z1) & static_cast<unsigned>(b.z0 < z1));
      };
      const auto& boxes = container.boxes;
      bool overlap = last_block < boxes.size() && blocks(boxes[last_block]);
      for (std::size_t i = 0; !overlap && i < boxes.size(); ++i) {
        if (blocks(boxes[i])) {
          overlap = true;
          last_block = i;
        }
      }
      if (overlap) continue;
      if (!check_box_support(support.mode, support.minimum_area_percent, SpaceBox{px, py, pz, x1, y1, z1},
                             container.boxes, scratch)) {
        continue;
      }
      best = PlacementAttempt{true, key, Dimensions{px, py, pz}, c.o};
    }
  }
  if (stop.requested()) return best;
  if (slot < container.memo.size()) container.memo[slot] = {container.memo_stamp, best};
  return best;
}

PackingResult<PackingDecode> decode_packing_program(const BoxProject& project, const PackingProgram& program,
                                                    const PackingStop& stop, AtStop at_stop) {
  const Validation valid = validate_box_project(project);
  if (!valid.valid) return packing_error(join_errors(valid.errors));
  auto allowance = packing_memory_allowance();
  if (!allowance) return std::unexpected(allowance.error());
  if (auto s = check_estimate_against(project, *allowance); !s) return std::unexpected(s.error());
  const std::uint64_t t = total_box_copies(project);
  const std::uint64_t m = project.containers.size();
  if (!is_index_permutation(program.sequence, t) || !is_index_permutation(program.container_order, m) ||
      program.orientation_genes.size() != program.sequence.size() || program.rule >= 12) {
    return packing_error("Invalid packing program");
  }
  const bool keep = at_stop == AtStop::keep_placed;
  // Copy number c belongs to the box type whose range [offsets[i], offsets[i + 1]) holds it.
  std::vector<std::uint64_t> offsets(project.items.size() + 1, 0);
  for (std::size_t i = 0; i < project.items.size(); ++i) offsets[i + 1] = offsets[i] + project.items[i].quantity;
  auto type_of = [&offsets](std::uint64_t copy) {
    const auto upper = std::upper_bound(offsets.begin(), offsets.end(), copy);
    return static_cast<std::size_t>(upper - offsets.begin()) - 1;
  };
  std::vector<std::uint64_t> opened(m, 0);
  std::vector<OpenContainer> open;
  std::vector<ItemRef> unplaced;
  SupportScratch scratch;
  const std::size_t memo_slots = project.items.size() * 6;
  const bool first_fit = program.rule >= 6;
  const auto entrance = project.entrance;

  auto fresh = [&](std::size_t type, OpenContainer& c) {
    c.type_index = type;
    c.copy_index = opened[type];
    c.placements.clear();
    c.boxes.clear();
    c.points.assign(1, {0, 0, 0});
    c.weight = 0;
    c.used_volume = 0;
    c.load = {0, 0, 0};
    c.memo.assign(memo_slots, {0, PlacementAttempt{}});
    c.memo_stamp = 1;
  };
  OpenContainer spare;

  platform::StopCause cut = platform::StopCause::none;
  std::size_t position = 0;  // of the copy under way in the sequence
  for (; position < program.sequence.size(); ++position) {
    const std::uint64_t copy = program.sequence[position];
    if ((cut = stop.cancel_first()) != platform::StopCause::none) break;
    const std::size_t type = type_of(copy);
    const BoxItem& item = project.items[type];
    const std::uint64_t copy_index = copy - offsets[type];
    const std::uint64_t gene = program.orientation_genes[copy];
    const std::uint64_t volume = item.dimensions.x * item.dimensions.y * item.dimensions.z;

    PlacementAttempt best;
    std::size_t target = 0;
    for (std::size_t k = 0; k < open.size(); ++k) {
      OpenContainer& c = open[k];
      const ContainerType& ct = project.containers[c.type_index];
      if (platform::sat_add(c.weight, item.weight_grams) > ct.max_weight_grams) continue;
      const std::uint64_t cap = ct.dimensions.x * ct.dimensions.y * ct.dimensions.z;
      if (volume > platform::sat_sub(cap, c.used_volume)) continue;
      const PlacementAttempt a = find_extreme_point_placement(type, item, gene, c, ct.dimensions, program.rule,
                                                              entrance, project.support, stop, scratch);
      if (!a.placed) continue;
      if (!best.placed || a.key < best.key) {
        best = a;
        target = k;
      }
      if (first_fit) break;
    }
    if (!best.placed) {
      for (const std::uint64_t ti : program.container_order) {
        const std::size_t tix = static_cast<std::size_t>(ti);
        const ContainerType& ct = project.containers[tix];
        if (opened[tix] >= ct.quantity || ct.max_weight_grams < item.weight_grams) continue;
        fresh(tix, spare);
        const PlacementAttempt a = find_extreme_point_placement(type, item, gene, spare, ct.dimensions, program.rule,
                                                                entrance, project.support, stop, scratch);
        if (!a.placed) continue;
        ++opened[tix];
        open.push_back(std::move(spare));
        spare = OpenContainer{};
        best = a;
        target = open.size() - 1;
        break;
      }
    }
    // The copy is not recorded: an attempt the stop cut short may have missed its best place.
    if ((cut = stop.cancel_first()) != platform::StopCause::none) break;
    if (!best.placed) {
      unplaced.push_back({item.id, copy_index});
      continue;
    }
    OpenContainer& c = open[target];
    const Dimensions e = rotated(item.dimensions, best.orientation);
    const std::uint64_t x0 = best.origin.x, y0 = best.origin.y, z0 = best.origin.z;
    const std::uint64_t x1 = x0 + e.x, y1 = y0 + e.y, z1 = z0 + e.z;
    c.boxes.push_back({x0, y0, z0, x1, y1, z1});
    c.placements.push_back({{item.id, copy_index}, best.orientation, best.origin});
    c.load = {std::max(c.load[0], x1), std::max(c.load[1], y1), std::max(c.load[2], z1)};
    const SpaceBox& placed = c.boxes.back();
    std::erase_if(c.points, [&](const auto& pt) { return covers(placed, pt); });
    add_point(c.points, c.boxes, {x1, y0, z0});
    add_point(c.points, c.boxes, {x0, y1, z0});
    add_point(c.points, c.boxes, {x0, y0, z1});
    add_point(c.points, c.boxes, {x1, y0, 0});
    add_point(c.points, c.boxes, {x0, y1, 0});
    add_point(c.points, c.boxes, {0, 0, z1});
    ++c.memo_stamp;
    c.weight += item.weight_grams;
    c.used_volume += e.x * e.y * e.z;
  }
  if (cut != platform::StopCause::none) {
    if (!keep) return packing_error(std::string(kPackingInterrupted));
    // A container opened for the copy under way holds nothing; every other one holds a box, so
    // with none left nothing was placed and there is nothing to keep.
    if (!open.empty() && open.back().placements.empty()) open.pop_back();
    if (open.empty()) {
      return packing_error(std::string(cut == platform::StopCause::cancel ? kPackingInterrupted
                                                                          : nesting_core::kTimeLimitTooShortText));
    }
    unplaced.reserve(unplaced.size() + (program.sequence.size() - position));
    for (std::size_t k = position; k < program.sequence.size(); ++k) {
      const std::uint64_t copy = program.sequence[k];
      const std::size_t type = type_of(copy);
      unplaced.push_back({project.items[type].id, copy - offsets[type]});
    }
  }
  std::sort(unplaced.begin(), unplaced.end(), [](const ItemRef& a, const ItemRef& b) {
    if (a.item_id != b.item_id) return a.item_id < b.item_id;
    return a.copy_index < b.copy_index;
  });
  std::vector<PackedContainer> packed;
  packed.reserve(open.size());
  for (auto& c : open) {
    const ContainerType& ct = project.containers[c.type_index];
    packed.push_back(PackedContainer{ct.id, c.copy_index, std::move(c.placements)});
  }
  // Mirror back the low-side entrances: the box extents come from each placement's own type.
  if (entrance == EntranceFace::x_min || entrance == EntranceFace::y_min) {
    for (std::size_t k = 0; k < packed.size(); ++k) {
      const ContainerType& ct = project.containers[open[k].type_index];
      for (std::size_t i = 0; i < packed[k].placements.size(); ++i) {
        Placement& p = packed[k].placements[i];
        const SpaceBox& b = open[k].boxes[i];
        if (*entrance == EntranceFace::x_min) p.origin.x = ct.dimensions.x - (b.x1 - b.x0) - p.origin.x;
        else p.origin.y = ct.dimensions.y - (b.y1 - b.y0) - p.origin.y;
      }
    }
  }
  open.clear();
  PackingDecode out;
  out.cut_short = cut;
  if (!keep) {
    if (auto s = compact_box_layout(project, packed, stop); !s) return std::unexpected(s.error());
    auto result = assemble_box_result(project, std::move(packed), std::move(unplaced), "extreme_points", stop);
    if (!result) return std::unexpected(result.error());
    out.result = std::move(*result);
  } else {
    // Compaction works on a copy, so a stop in its midst leaves the layout as placed (it moves
    // nothing without an entrance, and a cut layout is not compacted).
    if (cut == platform::StopCause::none && entrance) {
      std::vector<PackedContainer> compacted = packed;
      if (compact_box_layout(project, compacted, stop)) packed = std::move(compacted);
      else out.cut_short = stop.cancelled() ? platform::StopCause::cancel : platform::StopCause::deadline;
    }
    out.result = assemble_box_result(project, std::move(packed), std::move(unplaced), "extreme_points");
  }
  if (!out.result.validation.valid) return packing_error(join_errors(out.result.validation.errors));
  return out;
}

PackingResult<BoxResult> decode_packing_program(const BoxProject& project, const PackingProgram& program,
                                                const PackingStop& stop) {
  auto decoded = decode_packing_program(project, program, stop, AtStop::fail);
  if (!decoded) return std::unexpected(decoded.error());
  return std::move(decoded->result);
}

}  // namespace packing_box
