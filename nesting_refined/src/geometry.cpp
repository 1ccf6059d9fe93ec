// Geometric actions on decoded sheets: compaction along an axis, insertion positions for one
// part, evacuation of a sheet and re-insertion of a part, each validated before adoption.
#include <algorithm>
#include <tuple>

#include "nesting_core/stock.hpp"
#include "nesting_refined/orderings.hpp"
#include "nesting_refined/problem.hpp"
#include "platform/saturating.hpp"

namespace nesting_refined {

using nesting_core::Placement;
using nesting_core::SheetLayout;

namespace {

std::uint64_t far_edge(const Placement& p, std::uint8_t axis) {
  return axis == 0 ? platform::sat_add(p.x, p.width) : platform::sat_add(p.y, p.height);
}

// True when the two are kerf-separated along x or along y.
bool separated(const Placement& a, const Placement& b, std::uint64_t kerf) {
  auto before = [&](std::uint64_t s, std::uint64_t len, std::uint64_t other) {
    std::uint64_t e = 0;
    return !__builtin_add_overflow(s, len, &e) && !__builtin_add_overflow(e, kerf, &e) && e <= other;
  };
  return before(a.x, a.width, b.x) || before(b.x, b.width, a.x) || before(a.y, a.height, b.y) ||
         before(b.y, b.height, a.y);
}

}  // namespace

// `rect_stock_usable_region`: the usable rectangle of a stock type, or none.
std::optional<nesting_core::FreeRect> rect_stock_usable_region(const nesting_core::NestingProjectWire& project,
                                                               std::string_view stock_type_id) {
  const auto* st = nesting_core::find_stock_type(project, stock_type_id);
  if (st == nullptr) return std::nullopt;
  std::uint64_t lr = 0, tb = 0;
  if (__builtin_add_overflow(st->margins.left, st->margins.right, &lr) ||
      __builtin_add_overflow(st->margins.top, st->margins.bottom, &tb) || lr > st->width || tb > st->height)
    return std::nullopt;
  return nesting_core::FreeRect{st->margins.left, st->margins.top, st->width - lr, st->height - tb};
}

// `rect_placement_fits_sheet`: inside the usable region and kerf-apart from every placement.
bool rect_placement_fits_sheet(const nesting_core::NestingProjectWire& project, const SheetLayout& sheet,
                               const Placement& c) {
  auto region = rect_stock_usable_region(project, sheet.stock_type_id);
  if (!region) return false;
  std::uint64_t r = 0, b = 0;
  if (__builtin_add_overflow(c.x, c.width, &r) || __builtin_add_overflow(c.y, c.height, &b)) return false;
  if (c.x < region->x || c.y < region->y || r > region->x + region->width || b > region->y + region->height)
    return false;
  for (const auto& p : sheet.placements)
    if (!separated(p, c, project.kerf)) return false;
  return true;
}

// `compact_rect_sheet`: slides every placement towards the origin along the axis, in order of
// its position, against the region edge or the placements already moved.
void compact_rect_sheet(const RefinedLayoutProblem& p, SheetLayout& sheet, std::uint8_t axis,
                        Instant local_deadline) {
  auto region = rect_stock_usable_region(p.project, sheet.stock_type_id);
  if (!region) return;
  const std::uint64_t kerf = p.project.kerf;
  std::vector<std::size_t> idx(sheet.placements.size());
  for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = i;
  auto& pl = sheet.placements;
  std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) {
    return axis == 0 ? std::tie(pl[a].x, pl[a].y) < std::tie(pl[b].x, pl[b].y)
                     : std::tie(pl[a].y, pl[a].x) < std::tie(pl[b].y, pl[b].x);
  });
  for (std::size_t k = 0; k < idx.size(); ++k) {
    if (p.rect_geometry_should_stop(local_deadline)) return;
    Placement& c = pl[idx[k]];
    std::uint64_t bound = axis == 0 ? region->x : region->y;
    for (std::size_t j = 0; j < k; ++j) {
      const Placement& o = pl[idx[j]];
      const bool cross = axis == 0 ? !(o.y + o.height + kerf <= c.y || c.y + c.height + kerf <= o.y)
                                   : !(o.x + o.width + kerf <= c.x || c.x + c.width + kerf <= o.x);
      if (cross) bound = std::max(bound, platform::sat_add(far_edge(o, axis), kerf));
    }
    std::uint64_t& pos = axis == 0 ? c.x : c.y;
    if (bound < pos) pos = bound;
  }
}

// `rect_insertion_candidates`: positions of the part on the sheet, at most `limit`, lowest along
// the axis first (then across it); both orientations where the part may turn.
std::vector<Placement> rect_insertion_candidates(const RefinedLayoutProblem& p, const SheetLayout& sheet,
                                                 const Placement& part, std::uint8_t axis, std::uint64_t limit,
                                                 Instant local_deadline) {
  std::vector<Placement> out;
  auto region = rect_stock_usable_region(p.project, sheet.stock_type_id);
  const auto* stock = nesting_core::find_stock_type(p.project, sheet.stock_type_id);
  if (!region || stock == nullptr || limit == 0) return out;
  auto it = p.instance_index_by_id.find(part.part_instance_id);
  if (it == p.instance_index_by_id.end()) return out;
  const auto& inst = p.instances[it->second];
  const std::uint64_t kerf = p.project.kerf;
  std::vector<std::uint64_t> xs{region->x}, ys{region->y};
  for (const auto& o : sheet.placements) {
    xs.push_back(platform::sat_add(platform::sat_add(o.x, o.width), kerf));
    ys.push_back(platform::sat_add(platform::sat_add(o.y, o.height), kerf));
  }
  std::sort(xs.begin(), xs.end());
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  for (const auto& o : nesting_core::part_orientations_on_stock(inst, *stock, nesting_core::OrientationMode::Free)) {
    for (std::uint64_t x : xs)
      for (std::uint64_t y : ys) {
        Placement c = part;
        c.x = x;
        c.y = y;
        c.width = o.width;
        c.height = o.height;
        c.rotated = o.rotated;
        if (rect_placement_fits_sheet(p.project, sheet, c)) out.push_back(std::move(c));
      }
    if (p.rect_geometry_should_stop(local_deadline)) return {};
  }
  std::stable_sort(out.begin(), out.end(), [&](const Placement& a, const Placement& b) {
    const std::uint64_t fa = far_edge(a, axis), fb = far_edge(b, axis);
    if (fa != fb) return fa < fb;
    return axis == 0 ? std::tie(a.y, a.x) < std::tie(b.y, b.x) : std::tie(a.x, a.y) < std::tie(b.x, b.y);
  });
  if (out.size() > limit) out.resize(static_cast<std::size_t>(limit));
  return out;
}

bool RefinedLayoutProblem::geometry_move(State& s, const GeometryAction& a) const {
  add_diag(Diag::physical_moves_attempted);
  RectLayoutEvaluation eval = evaluate_rect_layout_state(s);
  if (!eval.layout) return false;
  const std::vector<SheetLayout>& current = eval.layout->sheets;
  // Constructive rebuilds need the construction strategies, which this solver does not carry yet.
  if (std::holds_alternative<action::Rebuild>(a)) return false;
  if (project.machine.require_guillotine || rect_problem_should_stop()) return false;
  const Instant local = local_deadline(std::chrono::milliseconds(35));
  std::vector<SheetLayout> work = current;
  const std::uint64_t count = work.size();
  const bool ok = std::visit(
      [&](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, action::Compact>) {
          if (x.axis > 1 || x.sheet >= count) return false;
          compact_rect_sheet(*this, work[x.sheet], x.axis, local);
          return true;
        } else if constexpr (std::is_same_v<T, action::Evacuate>) {
          if (x.axis > 1 || count < 2 || x.sheet >= count) return false;
          std::vector<Placement> moving = std::move(work[x.sheet].placements);
          work[x.sheet].placements.clear();
          if (moving.size() > 24) return false;
          sort_placements_by_area_desc(moving);
          for (const Placement& m : moving) {
            bool placed = false;
            for (std::uint64_t t = 0; t < count && !placed; ++t) {
              if (t == x.sheet) continue;
              auto c = rect_insertion_candidates(*this, work[t], m, x.axis, 1, local);
              if (!c.empty()) {
                work[t].placements.push_back(std::move(c.front()));
                placed = true;
              }
            }
            if (!placed || rect_geometry_should_stop(local)) return false;
          }
          return true;
        } else if constexpr (std::is_same_v<T, action::Insert>) {
          if (x.axis > 1 || x.sheet >= count || x.part >= n()) return false;
          const std::string& id = instances[x.part].part_instance_id;
          for (auto& sheet : work) {
            auto it = std::find_if(sheet.placements.begin(), sheet.placements.end(),
                                   [&](const Placement& pl) { return pl.part_instance_id == id; });
            if (it == sheet.placements.end()) continue;
            Placement m = *it;
            sheet.placements.erase(it);
            auto c = rect_insertion_candidates(*this, work[x.sheet], m, x.axis, 1, local);
            if (c.empty()) return false;
            work[x.sheet].placements.push_back(std::move(c.front()));
            return true;
          }
          return false;
        } else {
          return false;  // Repack and FreeStrip: not offered by this solver yet
        }
      },
      a);
  if (!ok) return false;
  std::erase_if(work, [](const SheetLayout& sh) { return sh.placements.empty(); });
  for (std::size_t i = 0; i < work.size(); ++i) {
    work[i].sheet_index = i;
    std::uint32_t same = 0;
    for (std::size_t j = 0; j < i; ++j) same += work[j].stock_type_id == work[i].stock_type_id;
    work[i].stock_instance_index = same;
  }
  if (work == current) return false;
  auto result = rect_result_from_physical_layout(project, std::move(work));
  if (!result) return false;
  auto next = adopt_rect_layout_result(std::move(*result));
  if (!next) return false;
  add_diag(Diag::physical_moves_validated);
  s = std::move(*next);
  return true;
}

}  // namespace nesting_refined
