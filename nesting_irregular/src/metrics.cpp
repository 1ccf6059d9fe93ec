// Layout figures and the independent result check.
#include "nesting_irregular/metrics.hpp"

#include <map>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "nesting_core/instances.hpp"

namespace nesting_irregular {
namespace {

constexpr u128 kU64Max = UINT64_MAX;
constexpr std::int64_t kSafe = 1000000000;

IrregularMetricError metric_overflow(std::string stage) {
  return {IrregularMetricErrorKind::Overflow, std::nullopt, std::move(stage)};
}

bool add_u128(u128& acc, u128 v) {
  if (acc > ~u128{0} - v) return false;
  acc += v;
  return true;
}

bool add_u64(std::uint64_t& acc, std::uint64_t v) { return !__builtin_add_overflow(acc, v, &acc); }

// What the check reads of one copy of the order.
struct CopyView {
  const IrregularPartType* part = nullptr;
  std::size_t part_type_index = 0;
  std::uint64_t position = 0;  // in expansion order
};

// The order's copies by id, without listing them: a copy's id is its part's id, '#' and its
// number from 1 in decimal, so the last '#' of an id splits it, and where the part ids are
// distinct no two copies share an id. Listing every copy of a large order (strings, orientation
// lists) took most of a check of a layout that places few of them.
class CopyIndex {
 public:
  // None where two parts share an id: their copies share ids, which only a listing resolves.
  static std::optional<CopyIndex> of(const IrregularNestingProject& project) {
    CopyIndex index;
    index.project_ = &project;
    index.parts_.reserve(project.parts.size());
    index.first_.reserve(project.parts.size());
    std::uint64_t position = 0;
    for (std::size_t i = 0; i < project.parts.size(); ++i) {
      if (!index.parts_.emplace(project.parts[i].id, i).second) return std::nullopt;
      index.first_.push_back(position);
      position += project.parts[i].quantity;
    }
    index.count_ = position;
    return index;
  }

  std::uint64_t count() const { return count_; }

  std::optional<CopyView> find(std::string_view id) const {
    // The number as the listing writes it: digits, no leading zero, from 1 to the quantity.
    const auto split = nesting_core::split_part_instance_id(id);
    if (!split) return std::nullopt;
    const auto it = parts_.find(split->part_type_id);
    if (it == parts_.end()) return std::nullopt;
    const std::uint64_t n = split->copy;
    const IrregularPartType& part = project_->parts[it->second];
    if (n > part.quantity) return std::nullopt;
    return CopyView{&part, it->second, first_[it->second] + n - 1};
  }

  // Calls `each(part, number, position)` for every copy in expansion order.
  template <class F>
  void for_each(F&& each) const {
    for (std::size_t i = 0; i < project_->parts.size(); ++i) {
      const IrregularPartType& part = project_->parts[i];
      for (std::uint64_t n = 1; n <= part.quantity; ++n) each(part, n, first_[i] + n - 1);
    }
  }

 private:
  const IrregularNestingProject* project_ = nullptr;
  std::unordered_map<std::string_view, std::size_t> parts_;
  std::vector<std::uint64_t> first_;
  std::uint64_t count_ = 0;
};

}  // namespace

std::string IrregularMetricError::message() const {
  switch (kind) {
    case IrregularMetricErrorKind::Geometry: return geometry ? geometry->message() : std::string{};
    case IrregularMetricErrorKind::UnknownStockType: return "unknown stock type: " + text;
    case IrregularMetricErrorKind::UnknownPartType: return "unknown part type: " + text;
    case IrregularMetricErrorKind::Overflow: return "irregular metric overflow while " + text;
    case IrregularMetricErrorKind::PlacedAreaExceedsPurchased: break;
  }
  return "placed polygon area exceeds purchased sheet area";
}

std::expected<IrregularSolveMetrics, IrregularMetricError> compute_irregular_metrics(
    const IrregularNestingProject& project, std::span<const IrregularSheetLayout> sheets,
    const PreparedIrregularProject* given) {
  std::optional<std::expected<PreparedIrregularProject, IrregularGeometryError>> own;
  if (!given) {
    own = prepare_irregular_project(project);
    if (!*own) return std::unexpected(IrregularMetricError{IrregularMetricErrorKind::Geometry, own->error(), {}});
  }
  const PreparedIrregularProject* prepared = given ? given : &**own;
  IrregularSolveMetrics m;
  for (const auto& part : project.parts) {
    if (!add_u64(m.requested_part_count, part.quantity)) return std::unexpected(metric_overflow("counting requested parts"));
  }
  for (const auto& sheet : sheets) {
    if (!add_u64(m.placed_part_count, sheet.placements.size())) {
      return std::unexpected(metric_overflow("counting placed parts"));
    }
  }
  if (sheets.empty()) return m;
  u128 purchased = 0;
  u128 placed = 0;
  std::uint64_t cost = 0;
  std::uint64_t contour = 0;
  for (const auto& sheet : sheets) {
    const StockSheetType* stock = nullptr;
    for (const auto& s : project.stock) {
      if (s.id == sheet.stock_type_id) {
        stock = &s;
        break;
      }
    }
    if (!stock) return std::unexpected(IrregularMetricError{IrregularMetricErrorKind::UnknownStockType, std::nullopt, sheet.stock_type_id});
    const u128 area = static_cast<u128>(stock->width) * stock->height;
    if (area >> 127) return std::unexpected(metric_overflow("measuring purchased sheets"));
    if (!add_u128(purchased, area * 2)) return std::unexpected(metric_overflow("summing purchased area"));
    if (!add_u64(cost, stock->cost_micros)) return std::unexpected(metric_overflow("summing material cost"));
    for (const auto& pl : sheet.placements) {
      const PreparedPartType* pt = nullptr;
      for (const auto& cand : prepared->parts) {
        if (cand.part_id == pl.part_type_id) {
          pt = &cand;
          break;
        }
      }
      if (!pt) return std::unexpected(IrregularMetricError{IrregularMetricErrorKind::UnknownPartType, std::nullopt, pl.part_type_id});
      if (!add_u128(placed, nesting_geometry::absolute_area_twice(pt->normalized.polygon))) {
        return std::unexpected(metric_overflow("summing placed polygon area"));
      }
      const std::uint64_t length = pt->orientations.empty() ? 0 : pt->orientations.front().contour_length;
      if (!add_u64(contour, length)) return std::unexpected(metric_overflow("summing contour length"));
    }
  }
  if (placed > purchased) {
    return std::unexpected(IrregularMetricError{IrregularMetricErrorKind::PlacedAreaExceedsPurchased, std::nullopt, {}});
  }
  m.purchased_area_twice = purchased;
  m.placed_part_area_twice = placed;
  m.waste_area_twice = purchased - placed;
  m.material_cost_micros = cost;
  if (purchased != 0) {
    if (placed > ~u128{0} / 1000000) return std::unexpected(metric_overflow("calculating utilization"));
    const u128 q = placed * 1000000 / purchased;
    if (q > kU64Max) return std::unexpected(metric_overflow("converting utilization"));
    m.utilization_ppm = static_cast<std::uint64_t>(q);
  }
  m.estimated_contour_length = contour;
  m.used_sheet_count = sheets.size();
  m.pierce_count = m.placed_part_count;
  return m;
}

ValidationReport validate_irregular_result(const IrregularNestingProject& project, const IrregularSolveResult& result,
                                           const PreparedIrregularProject* prepared) {
  return check_irregular_result(project, result, prepared).report;
}

IrregularResultCheck check_irregular_result(const IrregularNestingProject& project, const IrregularSolveResult& result,
                                            const PreparedIrregularProject* given) {
  // The order's own preparation exists only for an order that validates, so with it given the
  // order's checks are not run again: over outlines of thousands of vertices they took tens of
  // milliseconds per check, run after every move and again after a deadline.
  std::vector<std::string> e = given ? std::vector<std::string>{} : validate_irregular_project(project).errors;
  const auto num = [](auto v) { return std::to_string(v); };
  if (result.schema_version != 2) e.push_back("unsupported result schema version " + num(result.schema_version) + "; expected 2");
  if (result.problem_family != ProblemFamily::sheet_2d) e.push_back("irregular result requires problem_family sheet_2d");
  if (result.geometry_mode != GeometryMode::irregular) e.push_back("irregular result requires geometry_mode irregular");
  if (result.geometry_version != 1) {
    e.push_back("unsupported result geometry version " + num(result.geometry_version) + "; expected 1");
  }
  if (result.project_id != project.id) e.push_back("result project id " + result.project_id + " does not match " + project.id);
  // The given preparation is the order's own, so the verdicts are those of a fresh one.
  std::optional<std::expected<PreparedIrregularProject, IrregularGeometryError>> own;
  if (!given) {
    own = prepare_irregular_project(project);
    if (!*own && e.empty()) e.push_back(own->error().message());
  }
  const PreparedIrregularProject* prepared = given ? given : (*own ? &**own : nullptr);
  // Only an order whose part ids repeat lists its copies; the index serves every other.
  const std::optional<CopyIndex> index = CopyIndex::of(project);
  const auto instance_list = index ? std::vector<IrregularPartInstance>{} : expand_irregular_part_instances(project);
  // Keyed by views of the list's own ids (it outlives both maps), so no id is copied per copy.
  std::unordered_map<std::string_view, const IrregularPartInstance*> instances;
  instances.reserve(instance_list.size());
  for (const auto& inst : instance_list) instances[inst.instance_id] = &inst;
  // The copy under an id, by the index or the listing (the last copy of the list under it).
  struct Copy {
    const std::string* part_id;
    const std::optional<std::string>* order_id;
    const std::optional<std::string>* material_id;
    std::size_t part_type_index;
    GrainDirection grain_direction;
    std::uint64_t position;  // the index's, else unused
  };
  const auto find_copy = [&](std::string_view id) -> std::optional<Copy> {
    if (index) {
      const auto c = index->find(id);
      if (!c) return std::nullopt;
      return Copy{&c->part->id, &c->part->order_id, &c->part->material_id, c->part_type_index,
                  c->part->grain_direction, c->position};
    }
    const auto it = instances.find(id);
    if (it == instances.end()) return std::nullopt;
    const IrregularPartInstance& inst = *it->second;
    return Copy{&inst.part_id, &inst.order_id, &inst.material_id, inst.part_type_index, inst.grain_direction, 0};
  };
  // The copies some sheet holds, by expansion position (index only).
  std::vector<std::uint8_t> held(index ? index->count() : 0, 0);
  std::uint64_t held_count = 0;
  std::unordered_map<std::string, const StockSheetType*> stock_by_id;
  for (const auto& s : project.stock) stock_by_id[s.id] = &s;
  const std::uint64_t spacing = std::max(project.kerf, project.item_item_clearance);
  const std::uint64_t c = project.item_boundary_clearance;

  std::set<std::uint64_t> sheet_indices;
  std::set<std::pair<std::string, std::uint32_t>> stock_instances;
  std::unordered_map<std::string, std::uint32_t> sheets_per_stock;
  std::unordered_set<std::string_view> placed_ids;  // views of the result's ids
  for (const auto& sheet : result.sheets) {
    const std::string sid = num(sheet.sheet_index);
    if (!sheet_indices.insert(sheet.sheet_index).second) e.push_back("duplicate sheet index: " + sid);
    if (sheet.placements.empty()) e.push_back("sheet " + sid + " contains no placements");
    if (!stock_instances.emplace(sheet.stock_type_id, sheet.stock_instance_index).second) {
      e.push_back("duplicate stock instance " + sheet.stock_type_id + "#" + num(sheet.stock_instance_index));
    }
    const auto found = stock_by_id.find(sheet.stock_type_id);
    if (found == stock_by_id.end()) {
      e.push_back("unknown stock type: " + sheet.stock_type_id);
      continue;
    }
    const StockSheetType& stock = *found->second;
    auto& count = sheets_per_stock[stock.id];
    if (count != UINT32_MAX) ++count;
    if (stock.available_quantity && sheet.stock_instance_index >= *stock.available_quantity) {
      e.push_back("stock instance " + stock.id + "#" + num(sheet.stock_instance_index) + " exceeds the available index range");
    }
    if (sheet.width != stock.width || sheet.height != stock.height) {
      e.push_back("sheet " + sid + " dimensions do not match stock " + stock.id);
    }
    if (sheet.material_id != stock.material_id) e.push_back("sheet " + sid + " material does not match stock " + stock.id);
    if (sheet.source_remnant_id != stock.source_remnant_id) {
      e.push_back("sheet " + sid + " remnant source does not match stock " + stock.id);
    }
    // Usable region; each arithmetic failure has its own reason.
    std::optional<std::array<std::int64_t, 4>> region;
    {
      std::string reason;
      std::uint64_t left = 0, top = 0, right = 0, bottom = 0;
      if (__builtin_add_overflow(stock.margins.left, c, &left)) {
        reason = "left boundary clearance overflows";
      } else if (__builtin_add_overflow(stock.margins.top, c, &top)) {
        reason = "top boundary clearance overflows";
      } else if (stock.width < stock.margins.right || stock.width - stock.margins.right < c) {
        reason = "right boundary clearance leaves no usable region";
      } else if (stock.height < stock.margins.bottom || stock.height - stock.margins.bottom < c) {
        reason = "bottom boundary clearance leaves no usable region";
      } else {
        right = stock.width - stock.margins.right - c;
        bottom = stock.height - stock.margins.bottom - c;
        constexpr std::uint64_t i64max = INT64_MAX;
        if (left >= right || top >= bottom) reason = "boundary clearance leaves no positive usable region";
        else if (left > i64max) reason = "left boundary exceeds i64";
        else if (top > i64max) reason = "top boundary exceeds i64";
        else if (right > i64max) reason = "right boundary exceeds i64";
        else if (bottom > i64max) reason = "bottom boundary exceeds i64";
        else if (left > 1000000000 || top > 1000000000 || right > 1000000000 || bottom > 1000000000) {
          reason = "usable stock boundary exceeds the safe coordinate range";
        }
      }
      if (!reason.empty()) {
        e.push_back("stock " + stock.id + ": " + reason);
      } else {
        region = std::array<std::int64_t, 4>{static_cast<std::int64_t>(left), static_cast<std::int64_t>(top),
                                             static_cast<std::int64_t>(right), static_cast<std::int64_t>(bottom)};
      }
    }
    std::vector<std::pair<const std::string*, IntegerPolygon>> placed_polygons;
    // The triangles of each placed outline: its orientation's, moved with it (the triangulation
    // of a moved outline is the moved triangulation), so no pair test triangulates again.
    std::vector<std::vector<nesting_geometry::PolygonTriangle>> placed_triangles;
    for (const auto& pl : sheet.placements) {
      const std::string& iid = pl.part_instance_id;
      if (pl.sheet_index != sheet.sheet_index) {
        e.push_back("part instance " + iid + " references sheet " + num(pl.sheet_index) + ", expected " + sid);
      }
      if (!placed_ids.insert(iid).second) e.push_back("part instance " + iid + " is placed more than once");
      const auto found_copy = find_copy(iid);
      if (!found_copy) {
        e.push_back("unknown part instance: " + iid);
        continue;
      }
      const Copy& inst = *found_copy;
      if (index && !held[inst.position]) {
        held[inst.position] = 1;
        ++held_count;
      }
      if (pl.part_type_id != *inst.part_id) e.push_back("part instance " + iid + " has incorrect part type " + pl.part_type_id);
      if (pl.order_id != *inst.order_id) e.push_back("part instance " + iid + " does not preserve order metadata");
      if (*inst.material_id && (!stock.material_id || *stock.material_id != **inst.material_id)) {
        e.push_back("part instance " + iid + " material is incompatible with stock " + stock.id);
      }
      if (!prepared) continue;
      const PreparedOrientation* o = prepared->parts[inst.part_type_index].find_orientation(pl.orientation_id);
      if (!o) {
        e.push_back("part instance " + iid + " uses forbidden orientation id " + num(pl.orientation_id));
        continue;
      }
      if (!grain_allows(inst.grain_direction, stock.grain_direction, o->quarter_turns)) {
        e.push_back("part instance " + iid + " violates grain direction on stock " + stock.id);
      }
      auto moved = nesting_geometry::rotate_polygon_quarter_turns(o->polygon, nesting_geometry::QuarterTurn{0},
                                                                  pl.translation.x, pl.translation.y);
      if (!moved) {
        e.push_back("part instance " + iid + " transform overflows");
        continue;
      }
      bool unsafe = false;
      bool outside = false;
      for (const auto& v : moved->points) {
        if (v.x > kSafe || v.x < -kSafe || v.y > kSafe || v.y < -kSafe) unsafe = true;
        if (region && (v.x < (*region)[0] || v.x > (*region)[2] || v.y < (*region)[1] || v.y > (*region)[3])) {
          outside = true;
        }
      }
      if (unsafe) {
        e.push_back("part instance " + iid + " transform exceeds the safe coordinate range");
        continue;
      }
      if (outside) e.push_back("part instance " + iid + " lies outside the usable region of sheet " + sid);
      placed_polygons.emplace_back(&iid, std::move(*moved));
      auto& triangles = placed_triangles.emplace_back();
      if (o->collision) {
        // Every vertex is one of the moved outline's, within the safe range: no sum overflows.
        triangles.reserve(o->collision->triangles.size());
        const std::int64_t dx = pl.translation.x, dy = pl.translation.y;
        for (const auto& t : o->collision->triangles)
          triangles.push_back({{t.a.x + dx, t.a.y + dy}, {t.b.x + dx, t.b.y + dy}, {t.c.x + dx, t.c.y + dy}});
      }
    }
    if (prepared) {
      // Two sound polygons whose boxes lie further apart than the spacing are clear: every point
      // of one is further than the spacing from every point of the other, so the pair test would
      // find no overlap and every edge pair clear. Such pairs skip it; all others take it whole.
      std::vector<nesting_geometry::BoundingBox> boxes;
      std::vector<char> sound;
      boxes.reserve(placed_polygons.size());
      sound.reserve(placed_polygons.size());
      for (const auto& [id, poly] : placed_polygons) {
        boxes.push_back(nesting_geometry::bounds_of(poly.points));
        sound.push_back(nesting_geometry::check_polygon_geometry(poly).has_value() ? 1 : 0);
      }
      const auto far_apart = [&](std::size_t i, std::size_t j) {
        if (spacing > nesting_geometry::kMaxClearance || !sound[i] || !sound[j]) return false;
        const auto& a = boxes[i];
        const auto& b = boxes[j];
        const auto gap = static_cast<std::int64_t>(spacing);
        // Coordinates are within the safe range here, so the differences cannot overflow.
        return b.min_x - a.max_x > gap || a.min_x - b.max_x > gap || b.min_y - a.max_y > gap || a.min_y - b.max_y > gap;
      };
      for (std::size_t i = 0; i < placed_polygons.size(); ++i) {
        for (std::size_t j = i + 1; j < placed_polygons.size(); ++j) {
          if (far_apart(i, j)) continue;
          // Each polygon was checked once above; a pair of sound ones skips the check.
          const auto& pi = placed_polygons[i].second;
          const auto& pj = placed_polygons[j].second;
          const auto* ti = placed_triangles[i].empty() ? nullptr : &placed_triangles[i];
          const auto* tj = placed_triangles[j].empty() ? nullptr : &placed_triangles[j];
          auto clear = sound[i] && sound[j] ? nesting_geometry::checked_polygons_clear(pi, pj, spacing, ti, tj)
                                            : nesting_geometry::polygons_clear(pi, ti, pj, tj, spacing);
          if (clear && *clear) continue;
          const std::string pair = *placed_polygons[i].first + " and " + *placed_polygons[j].first;
          if (!clear) {
            e.push_back("cannot validate part instances " + pair + " on sheet " + sid + ": " +
                        nesting_geometry::fmt_polygon_error(clear.error()));
          } else {
            e.push_back("part instances " + pair + " overlap or violate required spacing on sheet " + sid);
          }
        }
      }
    }
  }
  // Stock use in stock-list order, then missing instances in expansion order.
  std::set<std::string> reported_stock;
  for (const auto& s : project.stock) {
    const auto it = sheets_per_stock.find(s.id);
    if (it == sheets_per_stock.end() || !reported_stock.insert(s.id).second) continue;
    const StockSheetType& counted = *stock_by_id.at(s.id);
    if (counted.available_quantity && it->second > *counted.available_quantity) {
      e.push_back("stock " + s.id + " uses " + num(it->second) + " sheets but only " +
                  num(*counted.available_quantity) + " are available");
    }
  }
  // Errors of parts left out: an instance of the order that no sheet holds, listed or not.
  std::size_t left_out = 0;
  // An id the list holds twice is reported once; where every id is distinct (the map holds one
  // entry per copy) no set of the reported ones is needed.
  const bool repeated_ids = instances.size() != instance_list.size();
  std::unordered_set<std::string_view> reported_missing;
  // A partial layout of a large order lists most of its copies twice (missing, and unplaced).
  if (index) e.reserve(e.size() + (index->count() - held_count) + result.unplaced_part_ids.size() + 2);
  if (index) {
    index->for_each([&](const IrregularPartType& part, std::uint64_t n, std::uint64_t position) {
      if (held[position]) return;
      e.push_back(nesting_core::part_instance_error(part.id, n, " is missing"));
      ++left_out;
    });
  }
  for (const auto& inst : instance_list) {
    if (!placed_ids.contains(inst.instance_id) &&
        (!repeated_ids || reported_missing.insert(inst.instance_id).second)) {
      e.push_back("part instance " + inst.instance_id + " is missing");
      ++left_out;
    }
  }
  for (const auto& id : result.unplaced_part_ids) {
    e.push_back(nesting_core::part_instance_error(id, " is reported as unplaced"));
    if (index) {
      if (const auto c = index->find(id); c && !held[c->position]) ++left_out;
    } else if (instances.contains(id) && !placed_ids.contains(id)) {
      ++left_out;
    }
  }
  auto metrics = compute_irregular_metrics(project, result.sheets, prepared);
  if (!metrics) {
    e.push_back("cannot independently calculate metrics: " + metrics.error().message());
  } else if (!(*metrics == result.metrics)) {
    e.push_back("result metrics do not match independently calculated metrics");
  }
  IrregularResultCheck check;
  check.short_of_parts_only = !e.empty() && left_out == e.size();
  check.report.valid = e.empty();
  check.report.errors = std::move(e);
  return check;
}

}  // namespace nesting_irregular
