// Local polygon geometry: the best contact position of one part on one sheet, the relocation of
// a placed instance by contact, the sheet crossover with contact re-insertion and the sheet-list
// rules they share.
#include "nesting_refined_irregular/geometry.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "nesting_irregular/metrics.hpp"
#include "nesting_irregular/prepared.hpp"
#include "platform/look.hpp"
#include "platform/saturating.hpp"

namespace nesting_refined_irregular {

using nesting_irregular::Point;

void retain_nonempty_sheet_layouts(SheetList& sheets) {
  std::erase_if(sheets, [](const IrregularSheetLayout& s) { return s.placements.empty(); });
}

void renumber_result_sheets(SheetList& sheets) {
  std::map<std::string, std::uint32_t, std::less<>> per_stock;
  for (std::size_t p = 0; p < sheets.size(); ++p) {
    auto& s = sheets[p];
    s.sheet_index = p;
    s.stock_instance_index = per_stock[s.stock_type_id]++;
    for (auto& pl : s.placements) pl.sheet_index = p;
  }
}

bool sheet_weakness_is_less(const std::map<std::uint64_t, std::uint64_t>& utilisation,
                            const IrregularSolveResult& result, std::size_t a, std::size_t b) {
  auto key = [&](std::size_t p) {
    auto it = utilisation.find(p);
    return std::tuple(it == utilisation.end() ? ~std::uint64_t{0} : it->second, result.sheets[p].placements.size(), p);
  };
  return key(a) < key(b);
}

std::uint64_t first_placement_index_of_sheet(std::optional<std::uint64_t> known, const IrregularSolveResult& result,
                                             std::size_t p) {
  if (known) return *known;
  std::uint64_t n = 0;
  for (std::size_t k = 0; k < p; ++k) n += result.sheets[k].placements.size();
  return n;
}

bool sheet_has_many_placements(bool flag, std::size_t p, const IrregularSolveResult& result) {
  return flag && result.sheets[p].placements.size() > 8;
}

std::vector<std::uint64_t> collect_sheets_without_parts(const SheetList& sheets,
                                                        const std::set<std::string, std::less<>>& ids) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t k = 0; k < sheets.size(); ++k)
    if (std::none_of(sheets[k].placements.begin(), sheets[k].placements.end(),
                     [&](const PolygonPlacement& pl) { return ids.contains(pl.part_instance_id); }))
      out.push_back(k);
  return out;
}

namespace {

std::optional<std::size_t> part_type_of(const IrregularNestingProject& project, const std::string& id) {
  for (std::size_t t = 0; t < project.parts.size(); ++t)
    if (project.parts[t].id == id) return t;
  return std::nullopt;
}
std::optional<std::size_t> stock_type_of(const IrregularNestingProject& project, const std::string& id) {
  for (std::size_t j = 0; j < project.stock.size(); ++j)
    if (project.stock[j].id == id) return j;
  return std::nullopt;
}
bool material_fits(const IrregularNestingProject& project, std::size_t part, std::size_t stock) {
  const auto& m = project.parts[part].material_id;
  return !m || (project.stock[stock].material_id && *project.stock[stock].material_id == *m);
}

struct Neighbour {
  const PolygonPlacement* placement;
  std::size_t part_type;
  const nesting_irregular::PreparedOrientation* orientation;
};

// The clearance test of one candidate pose against the placed polygons of a sheet, answering as
// placed_polygons_clear_of does, with the placed polygons' moved bounds and the candidate's
// checked once: a pair whose bounds lie the spacing apart is clear without the exact test (which
// would find the boxes apart and then the bounds the spacing apart), and the polygon that blocked
// the last pose is tried first, as it most often blocks the next one too. The answer is the same
// whatever the order of the pairs.
class PoseClearance {
 public:
  PoseClearance(std::uint64_t spacing, std::span<const PlacedPolygon> placed,
                std::span<const nesting_geometry::BoundingBox> boxes)
      : spacing_(spacing), placed_(placed), boxes_(boxes) {}

  // `moved`: the candidate's bounds at (x, y), already checked against the safe limit.
  bool clear(const nesting_geometry::PreparedPolygon& candidate, const nesting_geometry::BoundingBox& moved,
             std::int64_t x, std::int64_t y) {
    if (blocker_ < placed_.size() && !pair_clear(blocker_, candidate, moved, x, y)) return false;
    for (std::size_t k = 0; k < placed_.size(); ++k) {
      if (k == blocker_) continue;
      if (!pair_clear(k, candidate, moved, x, y)) {
        blocker_ = k;
        return false;
      }
    }
    return true;
  }

 private:
  bool pair_clear(std::size_t k, const nesting_geometry::PreparedPolygon& candidate,
                  const nesting_geometry::BoundingBox& moved, std::int64_t x, std::int64_t y) const {
    // Beyond the largest clearance the exact test fails, so only it may answer.
    if (spacing_ <= nesting_geometry::kMaxClearance) {
      const auto gap = static_cast<std::int64_t>(spacing_);
      const auto& b = boxes_[k];
      // Both boxes are within the safe limit, so the differences cannot overflow.
      if (b.min_x - moved.max_x >= gap || moved.min_x - b.max_x >= gap || b.min_y - moved.max_y >= gap ||
          moved.min_y - b.max_y >= gap)
        return true;
    }
    const auto& q = placed_[k];
    auto r = nesting_geometry::exact_polygon_pair_clear(candidate, x, y, *q.polygon, q.x, q.y, spacing_);
    return r && *r;
  }

  std::uint64_t spacing_;
  std::span<const PlacedPolygon> placed_;
  std::span<const nesting_geometry::BoundingBox> boxes_;
  std::size_t blocker_ = ~std::size_t{0};
};

// Sorts the points appended after the first `sorted` (which are sorted and distinct) into them
// and drops repeats, so the list reads as the ordered set of every point added so far.
void merge_new_points(std::vector<std::pair<std::int64_t, std::int64_t>>& points, std::size_t& sorted) {
  if (sorted == points.size()) return;
  const auto mid = points.begin() + static_cast<std::ptrdiff_t>(sorted);
  std::sort(mid, points.end());
  std::inplace_merge(points.begin(), mid, points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  sorted = points.size();
}

}  // namespace

std::uint64_t selected_instance_count(std::span<const std::uint64_t> part_types,
                                      std::span<const std::vector<std::uint64_t>> instances_by_part_type) {
  std::uint64_t count = 0;
  for (const std::uint64_t t : part_types)
    if (t < instances_by_part_type.size()) count = platform::sat_add<std::uint64_t>(count, instances_by_part_type[t].size());
  return count;
}

bool placed_polygons_clear_of(const IrregularNestingProject& project, std::span<const PlacedPolygon> placed,
                              const nesting_geometry::PreparedPolygon& candidate, std::int64_t x, std::int64_t y) {
  const std::uint64_t spacing = std::max(project.kerf, project.item_item_clearance);
  for (const auto& q : placed) {
    auto r = nesting_geometry::exact_polygon_pair_clear(candidate, x, y, *q.polygon, q.x, q.y, spacing);
    if (!r || !*r) return false;
  }
  return true;
}

std::optional<PolygonPlacement> place_part_by_contact(const IrregularRefinedProblem& problem,
                                                      nesting_irregular::CandidateGeometryCache& cache,
                                                      const IrregularSheetLayout& sheet, std::uint64_t target,
                                                      const PolygonPlacement& removed, std::size_t part_type,
                                                      std::size_t stock_type, std::uint8_t parity, Instant budget) {
  const auto& project = problem.project;
  const auto& prepared = problem.prepared;
  if (part_type >= prepared.parts.size() || stock_type >= project.stock.size()) return std::nullopt;
  thread_local std::vector<PlacedPolygon> placed;
  thread_local std::vector<nesting_geometry::BoundingBox> placed_boxes;
  placed.clear();
  placed_boxes.clear();
  std::int64_t ext_x = 0, ext_y = 0;
  for (const auto& q : sheet.placements) {
    auto t = part_type_of(project, q.part_type_id);
    if (!t || *t >= prepared.parts.size()) return std::nullopt;
    const auto* o = prepared.parts[*t].find_orientation(q.orientation_id);
    if (!o || !o->collision) return std::nullopt;
    auto bb = nesting_geometry::translated_bounds_checked(*o->collision, q.translation.x, q.translation.y);
    if (!bb) return std::nullopt;
    ext_x = std::max(ext_x, bb->max_x);
    ext_y = std::max(ext_y, bb->max_y);
    placed.push_back(PlacedPolygon{o->collision.get(), q.translation.x, q.translation.y, *t, q.orientation_id});
    placed_boxes.push_back(*bb);
  }
  PoseClearance clearance(std::max(project.kerf, project.item_item_clearance), placed, placed_boxes);
  const auto& part = project.parts[part_type];
  const auto& stock = project.stock[stock_type];
  struct Key {
    std::int64_t primary;
    u128 area;
    std::int64_t x, y;
    std::uint16_t orientation;
    auto operator<=>(const Key&) const = default;
  };
  std::optional<Key> best_key;
  std::optional<PolygonPlacement> best;
  // The candidate points of one orientation as an ordered set of (x, y): appended per placed
  // part and merged only when the count could pass the cap, so no point costs an allocation.
  thread_local std::vector<std::pair<std::int64_t, std::int64_t>> points;
  thread_local std::vector<std::pair<std::int64_t, std::int64_t>> order;
  thread_local std::vector<Key> keyed;
  constexpr std::size_t kPointCap = 4096;
  const platform::Stop stop = problem.stop();
  for (const auto& r : prepared.parts[part_type].orientations) {
    if (problem.local_problem_deadline_passed(budget)) return std::nullopt;
    if (!nesting_irregular::grain_allows(part.grain_direction, stock.grain_direction, r.quarter_turns)) continue;
    const auto* fit = nesting_irregular::inner_fit_bounds_find(cache, stock_type, part_type, r.orientation_id);
    if (!fit || !fit->range || !r.collision) continue;
    const auto f = *fit->range;
    points.clear();
    points.push_back({f.min_x, f.min_y});
    points.push_back({f.min_x, f.max_y});
    points.push_back({f.max_x, f.min_y});
    points.push_back({removed.translation.x, removed.translation.y});
    std::size_t sorted = 0;
    for (const auto& q : placed) {
      if (problem.local_problem_deadline_passed(budget)) return std::nullopt;
      // The list of a large pair takes seconds to build and holds millions of translations: the
      // build looks at the solve's stop and deadline as a decode's does, the walk at the move's.
      auto contacts = nesting_irregular::build_directional_contacts(cache, q.part_type, q.orientation, part_type,
                                                                    r.orientation_id, &stop);
      if (!contacts) return std::nullopt;
      std::size_t walked = 0;
      for (const auto& d : (*contacts)->translations) {
        if (platform::look_due(++walked) && problem.local_problem_deadline_passed(budget)) return std::nullopt;
        std::int64_t x = 0, y = 0;
        if (__builtin_add_overflow(q.x, d.x, &x) || __builtin_add_overflow(q.y, d.y, &y)) continue;
        if (x >= f.min_x && x <= f.max_x && y >= f.min_y && y <= f.max_y) points.push_back({x, y});
      }
      // Fewer points than the cap, repeats included, cannot hold more distinct ones.
      if (points.size() > kPointCap) {
        merge_new_points(points, sorted);
        if (points.size() > kPointCap) break;
      }
    }
    merge_new_points(points, sorted);
    order.clear();
    for (const auto& pt : points)
      if (pt.first >= f.min_x && pt.first <= f.max_x && pt.second >= f.min_y && pt.second <= f.max_y)
        order.push_back(pt);
    // The points are distinct, so a plain sort gives the stable order without a buffer.
    if (parity == 1)
      std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        return std::pair(a.second, a.first) < std::pair(b.second, b.first);
      });
    // The best clear point has the smallest key among the clear ones: keys are computed for every
    // point first, then points are tested for clearance in key order and the first clear one
    // stands for this orientation (the collision test is the expensive step).
    keyed.clear();
    for (const auto& [x, y] : order) {
      if (problem.local_problem_deadline_passed(budget)) return std::nullopt;
      auto bb = nesting_geometry::translated_bounds_checked(*r.collision, x, y);
      if (!bb) return std::nullopt;
      const std::int64_t ex = std::max(ext_x, bb->max_x), ey = std::max(ext_y, bb->max_y);
      const u128 area = u128{static_cast<std::uint64_t>(std::max<std::int64_t>(ex, 0))} *
                        u128{static_cast<std::uint64_t>(std::max<std::int64_t>(ey, 0))};
      const Key key{parity == 0 ? ex : ey, area, x, y, r.orientation_id};
      if (best_key && !(key < *best_key)) continue;
      keyed.push_back(key);
    }
    // The points come sorted by the coordinate whose bound is the primary extent, which grows
    // with it, so the keys usually come in runs of one primary extent in rising order: then each
    // run is sorted only when the runs before it held no clear point, in the order a full sort
    // gives. Otherwise the whole list is sorted first.
    const bool runs = std::is_sorted(keyed.begin(), keyed.end(),
                                     [](const Key& a, const Key& b) { return a.primary < b.primary; });
    if (!runs) std::sort(keyed.begin(), keyed.end());
    const auto& c = r.collision->bounds;
    bool found = false;
    for (auto run = keyed.begin(); run != keyed.end() && !found;) {
      const std::int64_t primary = run->primary;
      const auto run_end =
          runs ? std::find_if(run, keyed.end(), [primary](const Key& k) { return k.primary != primary; }) : keyed.end();
      if (runs) std::sort(run, run_end);
      for (; run != run_end && !found; ++run) {
        const Key& key = *run;
        if (problem.local_problem_deadline_passed(budget)) return std::nullopt;
        // Within the safe limit: the key loop checked this translation.
        const nesting_geometry::BoundingBox moved{c.min_x + key.x, c.min_y + key.y, c.max_x + key.x, c.max_y + key.y};
        if (!clearance.clear(*r.collision, moved, key.x, key.y)) continue;
        best_key = key;
        PolygonPlacement pl = removed;
        pl.sheet_index = target;
        pl.translation = Point{key.x, key.y};
        pl.orientation_id = r.orientation_id;
        best = std::move(pl);
        found = true;
      }
    }
  }
  return best;
}

std::optional<IrregularSolveResult> build_sheet_crossover_child(const IrregularRefinedProblem& problem,
                                                                nesting_irregular::CandidateGeometryCache& cache,
                                                                const IrregularSolveResult& base,
                                                                const IrregularSheetLayout& partner_sheet,
                                                                std::uint8_t parity, Instant budget) {
  const auto& project = problem.project;
  const auto& prepared = problem.prepared;
  std::set<std::string, std::less<>> taken;
  for (const auto& pl : partner_sheet.placements) taken.insert(pl.part_instance_id);
  IrregularSolveResult w = base;
  w.sheets.assign(1, partner_sheet);
  SheetList affected;
  for (const auto& s : base.sheets) {
    const bool shares = std::any_of(s.placements.begin(), s.placements.end(),
                                    [&](const PolygonPlacement& p) { return taken.contains(p.part_instance_id); });
    if (!shares) {
      w.sheets.push_back(s);
      continue;
    }
    IrregularSheetLayout copy = s;
    std::erase_if(copy.placements, [&](const PolygonPlacement& p) { return taken.contains(p.part_instance_id); });
    if (!copy.placements.empty()) affected.push_back(std::move(copy));
  }
  const std::size_t t = w.sheets.size();
  std::vector<std::string> displaced;
  for (const auto& s : affected)
    for (const auto& pl : s.placements) displaced.push_back(pl.part_instance_id);
  for (auto& s : affected) w.sheets.push_back(std::move(s));
  for (std::size_t p = 0; p < w.sheets.size(); ++p) {
    w.sheets[p].sheet_index = p;
    for (auto& pl : w.sheets[p].placements) pl.sheet_index = p;
  }
  for (const auto& d : displaced) {
    bool done = false;
    for (std::size_t v = 0; !done; ++v) {
      if (v == t) return std::nullopt;
      if (problem.local_problem_deadline_passed(budget)) return std::nullopt;
      if (v >= w.sheets.size()) continue;
      IrregularSolveResult trial = w;
      std::optional<PolygonPlacement> removed;
      std::size_t src = 0;
      for (std::size_t s = 0; s < trial.sheets.size() && !removed; ++s) {
        auto& pls = trial.sheets[s].placements;
        for (auto it = pls.begin(); it != pls.end(); ++it)
          if (it->part_instance_id == d) {
            removed = *it;
            src = s;
            pls.erase(it);
            break;
          }
      }
      if (!removed) continue;
      auto o = part_type_of(project, removed->part_type_id);
      auto j = stock_type_of(project, trial.sheets[v].stock_type_id);
      if (!o || !j || !material_fits(project, *o, *j)) continue;
      auto found = place_part_by_contact(problem, cache, trial.sheets[v], v, *removed, *o, *j, parity, budget);
      if (!found) continue;
      if (v == src && *found == *removed) continue;
      trial.sheets[v].placements.push_back(std::move(*found));
      retain_nonempty_sheet_layouts(trial.sheets);
      renumber_result_sheets(trial.sheets);
      auto metrics = nesting_irregular::compute_irregular_metrics(project, trial.sheets, &prepared);
      if (!metrics) continue;
      trial.metrics = *metrics;
      w = std::move(trial);
      done = true;
    }
  }
  renumber_result_sheets(w.sheets);
  auto metrics = nesting_irregular::compute_irregular_metrics(project, w.sheets, &prepared);
  if (!metrics) return std::nullopt;
  w.metrics = *metrics;
  w.validation = nesting_irregular::validate_irregular_result(project, w, &prepared);
  if (!w.validation.valid) return std::nullopt;
  return w;
}

bool IrregularRefinedProblem::relocate_instance_by_contact(State& s, std::uint8_t axis, std::uint64_t instance,
                                                           std::uint64_t sheet) const {
  if (deadline_passed() || stop_requested()) return false;
  auto ev = evaluate_irregular_state(s);
  if (!ev->layout) return false;
  if (instance >= n()) return false;
  const Instant budget = local_deadline(std::chrono::milliseconds(30));
  std::optional<IrregularSolveResult> next;
  {
    DecoderWorkspace& ws = *workspaces.front();
    std::lock_guard lock(ws.mutex);
    const auto& current = ev->layout->result;
    if (axis > 1 || sheet >= current.sheets.size()) return false;
    if (local_problem_deadline_passed(budget)) return false;
    IrregularSolveResult w = current;
    std::optional<PolygonPlacement> removed;
    std::size_t src = 0;
    const std::string& id = instance_ids[instance];
    for (std::size_t k = 0; k < w.sheets.size() && !removed; ++k) {
      auto& pls = w.sheets[k].placements;
      for (auto it = pls.begin(); it != pls.end(); ++it)
        if (it->part_instance_id == id) {
          removed = *it;
          src = k;
          pls.erase(it);
          break;
        }
    }
    if (!removed) return false;
    auto o = part_type_of(project, removed->part_type_id);
    auto j = stock_type_of(project, w.sheets[sheet].stock_type_id);
    if (!o || !j || !material_fits(project, *o, *j)) return false;
    auto found = place_part_by_contact(*this, ws.cache, w.sheets[sheet], sheet, *removed, *o, *j, axis, budget);
    if (!found) return false;
    if (sheet == src && *found == *removed) return false;
    w.sheets[sheet].placements.push_back(std::move(*found));
    retain_nonempty_sheet_layouts(w.sheets);
    renumber_result_sheets(w.sheets);
    auto metrics = nesting_irregular::compute_irregular_metrics(project, w.sheets, &prepared);
    if (!metrics) return false;
    w.metrics = *metrics;
    w.validation = nesting_irregular::validate_irregular_result(project, w, &prepared);
    if (!w.validation.valid) return false;
    next = std::move(w);
  }
  auto state = materialize_irregular_state(*next, true);
  if (!state) return false;
  s = std::move(*state);
  return true;
}

}  // namespace nesting_refined_irregular
