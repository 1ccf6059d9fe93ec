// The layout validator: a result against the order it claims to solve.
//
// Part instances are looked up by parsing "{type}#{n}" against a sorted table of part types
// instead of expanding the order, so a check allocates per part type, not per instance.
#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "box_sweep.hpp"
#include "looker.hpp"
#include "nesting_core/cut_plan.hpp"
#include "nesting_core/instances.hpp"
#include "nesting_core/metrics.hpp"
#include "nesting_core/stock.hpp"
#include "nesting_core/validate.hpp"

namespace nesting_core {
namespace {

std::string num(std::uint64_t v) { return std::to_string(v); }

// What a check asks before each sheet and once per kInstanceLookInterval placements examined,
// pairs swept or instances reported; a check that never stops has none.
using detail::Looker;

// The order's part instances, as part types with copy ranges. When two part types share an id,
// the later one owns the copies both have (the later instance wins).
class InstanceTable {
 public:
  explicit InstanceTable(const NestingProjectWire& project) : parts_(project.parts) {
    if (total_part_instances(project) > kMaxRectanglePartInstances) return;  // refused order
    const std::size_t n = parts_.size();
    offsets_.resize(n);
    std::size_t total = 0;
    for (std::size_t i = 0; i < n; ++i) {
      offsets_[i] = total;
      total += parts_[i].quantity;
    }
    placed_.assign(total, 0);
    by_id_.reserve(n);
    for (std::size_t i = 0; i < n; ++i) by_id_.emplace_back(std::string_view(parts_[i].id), i);
    std::sort(by_id_.begin(), by_id_.end());
    shadow_.assign(n, 0);
    for (std::size_t k = by_id_.size(); k-- > 1;) {
      if (by_id_[k - 1].first == by_id_[k].first) {
        shadow_[by_id_[k - 1].second] =
            std::max<std::uint64_t>(shadow_[by_id_[k].second], parts_[by_id_[k].second].quantity);
      }
    }
    enabled_ = true;
  }

  struct Found {
    const PartType* part;
    std::size_t slot;  // index into the placed flags
  };

  std::optional<Found> find(std::string_view id) const {
    if (!enabled_) return std::nullopt;
    const auto split = split_part_instance_id(id);
    if (!split) return std::nullopt;
    const std::string_view type_id = split->part_type_id;
    const std::uint64_t copy = split->copy;
    auto lo = std::lower_bound(by_id_.begin(), by_id_.end(), std::pair(type_id, std::size_t{0}));
    auto hi = lo;
    while (hi != by_id_.end() && hi->first == type_id) ++hi;
    for (auto it = hi; it != lo;) {
      --it;
      const PartType& part = parts_[it->second];
      if (copy <= part.quantity) return Found{&part, offsets_[it->second] + (copy - 1)};
    }
    return std::nullopt;
  }

  bool mark_placed(std::size_t slot) {
    const bool before = placed_[slot] != 0;
    placed_[slot] = 1;
    return before;
  }

  // "is missing" for every instance not placed, in instance order; false when `look` said stop.
  // `more`: the errors that follow these, reserved with them.
  bool report_missing(std::vector<std::string>& errors, Looker& look, std::size_t more) const {
    if (!enabled_) return true;
    errors.reserve(errors.size() + static_cast<std::size_t>(std::count(placed_.begin(), placed_.end(), 0)) + more);
    for (std::size_t i = 0; i < parts_.size(); ++i) {
      for (std::uint64_t n = shadow_[i] + 1; n <= parts_[i].quantity; ++n) {
        if (placed_[offsets_[i] + (n - 1)]) continue;
        if (look.spent(1)) return false;
        errors.push_back(part_instance_error(parts_[i].id, n, " is missing"));
      }
    }
    return true;
  }

 private:
  const std::vector<PartType>& parts_;
  std::vector<std::size_t> offsets_;
  std::vector<std::uint64_t> shadow_;  // copies 1 … shadow_[i] belong to a later type
  std::vector<std::pair<std::string_view, std::size_t>> by_id_;
  std::vector<std::uint8_t> placed_;
  bool enabled_ = false;
};

bool end_fits(std::uint64_t start, std::uint64_t size, std::uint64_t limit) {
  std::uint64_t end = 0;
  return !__builtin_add_overflow(start, size, &end) && end <= limit;
}

// a + b + k ≤ c, with any overflow counting as false.
bool before(std::uint64_t a, std::uint64_t b, std::uint64_t k, std::uint64_t c) {
  std::uint64_t s = 0;
  return !__builtin_add_overflow(a, b, &s) && !__builtin_add_overflow(s, k, &s) && s <= c;
}

bool separated(const Placement& a, const Placement& b, std::uint64_t k) {
  std::uint64_t e = 0;
  if (__builtin_add_overflow(a.x, a.width, &e) || __builtin_add_overflow(a.y, a.height, &e) ||
      __builtin_add_overflow(b.x, b.width, &e) || __builtin_add_overflow(b.y, b.height, &e)) {
    return false;
  }
  return before(a.x, a.width, k, b.x) || before(b.x, b.width, k, a.x) ||
         before(a.y, a.height, k, b.y) || before(b.y, b.height, k, a.y);
}

// The pairs i < j of a sheet's placements that are not separated, in (i, j) order. A placement
// whose far edge overflows is separated from nothing; the others are swept as boxes widened by
// the kerf. A pair is not separated exactly when on both axes each box starts before the other's
// widened end, so a box is swept as the closed box that ends one unit before its widened end
// (where that end lies beyond its start): such boxes meet whenever a pair is not separated, and
// parts that only touch (a sheet of them side by side, with no kerf) do not meet at all. Once
// `look` says stop the pairs are incomplete.
class OverlapFinder {
 public:
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;

  void find(const std::vector<Placement>& ps, std::uint64_t kerf, Looker& look) {
    pairs.clear();
    boxes_.clear();
    ids_.clear();
    const std::size_t n = ps.size();
    boxes_.reserve(n);
    ids_.reserve(n);
    std::size_t overflowing = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
      const Placement& p = ps[i];
      std::uint64_t e = 0;
      if (__builtin_add_overflow(p.x, p.width, &e) || __builtin_add_overflow(p.y, p.height, &e)) {
        ++overflowing;
        for (std::uint32_t j = 0; j < n; ++j) {
          if (j != i) pairs.emplace_back(std::min(i, j), std::max(i, j));
        }
        if (look.spent(n)) return;
        continue;
      }
      const platform::u128 k = kerf;
      auto last = [](platform::u128 start, platform::u128 end) { return end > start ? end - 1 : end; };
      boxes_.push_back({p.x, last(p.x, platform::u128{p.x} + p.width + k), p.y,
                        last(p.y, platform::u128{p.y} + p.height + k)});
      ids_.push_back(i);
    }
    sweep_.run(
        boxes_,
        [&](std::uint32_t a, std::uint32_t b) {
          const std::uint32_t i = std::min(ids_[a], ids_[b]);
          const std::uint32_t j = std::max(ids_[a], ids_[b]);
          if (!separated(ps[i], ps[j], kerf)) pairs.emplace_back(i, j);
          return look.spent(1);  // a sheet of parts that all overlap has pairs by the billion
        },
        look);
    if (look.stopped()) return;
    std::sort(pairs.begin(), pairs.end());
    if (overflowing > 1) pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  }

 private:
  std::vector<detail::SweepBox> boxes_;
  std::vector<std::uint32_t> ids_;
  detail::BoxSweep sweep_;
};

// `own_plans`: the result's cut plans and metrics were computed from its own sheets by
// `compute_cut_plans` and `compute_solve_metrics`, so planning the cuts again would find them equal.
std::optional<ValidationReport> validate_layout(const NestingProjectWire& project, const SolveResultWire& result,
                                               bool own_plans, const std::function<bool()>* stop = nullptr) {
  Looker look(stop);
  std::vector<std::string> errors = validate_rectangle_project(project).errors;
  if (result.project_id != project.id) {
    errors.push_back("result project id " + result.project_id + " does not match " + project.id);
  }
  if (look.now()) return std::nullopt;  // the order's own check and its table take a while too
  InstanceTable instances(project);
  std::set<std::size_t> sheet_indexes;
  std::set<std::pair<std::string_view, std::uint32_t>> stock_instances;
  std::set<std::string_view> placed_unknown;
  std::vector<std::uint64_t> usage(project.stock.size(), 0);
  const std::uint64_t kerf = project.kerf;
  OverlapFinder overlaps;

  for (const SheetLayout& sheet : result.sheets) {
    if (look.now()) return std::nullopt;
    const std::string index_text = num(sheet.sheet_index);
    if (!sheet_indexes.insert(sheet.sheet_index).second) {
      errors.push_back("duplicate sheet index: " + index_text);
    }
    if (!stock_instances.emplace(sheet.stock_type_id, sheet.stock_instance_index).second) {
      errors.push_back("duplicate stock instance " + sheet.stock_type_id + "#" +
                       num(sheet.stock_instance_index));
    }
    const auto stock_index = find_stock_index(project, sheet.stock_type_id);
    if (!stock_index) {
      errors.push_back("unknown stock type: " + sheet.stock_type_id);
      continue;
    }
    const StockSheetType& stock = project.stock[*stock_index];
    ++usage[*stock_index];
    if (sheet.width != stock.width || sheet.height != stock.height) {
      errors.push_back("sheet " + index_text + " dimensions do not match stock " + stock.id);
    }
    if (sheet.material_id != stock.material_id) {
      errors.push_back("sheet " + index_text + " material does not match stock " + stock.id);
    }
    if (sheet.source_remnant_id != stock.source_remnant_id) {
      errors.push_back("sheet " + index_text + " remnant source does not match stock " + stock.id);
    }
    if (!usable_size(stock)) continue;  // the project check has reported the margins
    const Margins& m = stock.margins;
    const std::uint64_t right_edge = stock.width - m.right;
    const std::uint64_t bottom_edge = stock.height - m.bottom;

    for (const Placement& p : sheet.placements) {
      if (look.spent(1)) return std::nullopt;
      const std::string& id = p.part_instance_id;
      const auto found = instances.find(id);
      const bool repeated = found ? instances.mark_placed(found->slot) : !placed_unknown.insert(id).second;
      if (repeated) errors.push_back("part instance " + id + " is placed more than once");
      if (!found) {
        errors.push_back("unknown part instance: " + id);
        continue;
      }
      const PartType& part = *found->part;
      if (p.part_type_id != part.id) {
        errors.push_back("part instance " + id + " has incorrect part type " + p.part_type_id);
      }
      if (p.rotated && !part.rotation_allowed) {
        errors.push_back("part instance " + id + " is rotated but rotation is forbidden");
      }
      const std::uint64_t ew = p.rotated ? part.height : part.width;
      const std::uint64_t eh = p.rotated ? part.width : part.height;
      if (p.width != ew || p.height != eh) {
        errors.push_back("part instance " + id + " has dimensions " + num(p.width) + "x" + num(p.height) +
                         ", expected " + num(ew) + "x" + num(eh));
      }
      if (!material_compatible(part.material_id, stock.material_id)) {
        errors.push_back("part instance " + id + " material is incompatible with stock " + stock.id);
      }
      if (part.grain_direction != GrainDirection::none && stock.grain_direction != GrainDirection::none &&
          placed_grain(part.grain_direction, p.rotated) != stock.grain_direction) {
        errors.push_back("part instance " + id + " violates grain direction on stock " + stock.id);
      }
      if (p.x < m.left || p.y < m.top || !end_fits(p.x, p.width, right_edge) ||
          !end_fits(p.y, p.height, bottom_edge)) {
        errors.push_back("part instance " + id + " lies outside the usable region of sheet " + index_text);
      }
    }
    const auto& ps = sheet.placements;
    overlaps.find(ps, kerf, look);
    if (look.stopped()) return std::nullopt;
    for (const auto& [i, j] : overlaps.pairs) {
      errors.push_back("part instances " + ps[i].part_instance_id + " and " + ps[j].part_instance_id +
                       " overlap or violate kerf on sheet " + index_text);
    }
  }

  for (std::size_t s = 0; s < project.stock.size(); ++s) {
    const auto& quantity = project.stock[s].available_quantity;
    if (quantity && *quantity < usage[s]) {
      errors.push_back("stock " + project.stock[s].id + " uses " + num(usage[s]) + " sheets but only " +
                       num(*quantity) + " are available");
    }
  }
  if (!instances.report_missing(errors, look, result.unplaced_part_ids.size())) return std::nullopt;
  errors.reserve(errors.size() + result.unplaced_part_ids.size());
  for (const auto& entry : result.unplaced_part_ids) {
    if (look.spent(1)) return std::nullopt;
    errors.push_back(part_instance_error(entry, " is reported as unplaced"));
  }
  std::vector<SheetCutPlan> independent;
  if (!own_plans) {
    const std::function<bool()> looked = [&look] { return look.now(); };
    auto plans = compute_cut_plans_until(project, result.sheets, stop ? looked : std::function<bool()>{});
    if (!plans) return std::nullopt;
    independent = std::move(*plans);
    if (independent != result.cut_plans) {
      errors.emplace_back("result cut plans do not match independent cutting analysis");
    }
    auto metrics = compute_solve_metrics_until(project, result.sheets, independent,
                                               stop ? looked : std::function<bool()>{});
    if (!metrics) return std::nullopt;
    if (*metrics != result.metrics) {
      errors.emplace_back("result metrics do not match independently calculated metrics");
    }
  }
  const std::vector<SheetCutPlan>& plans = own_plans ? result.cut_plans : independent;
  if (project.machine.require_guillotine &&
      std::any_of(plans.begin(), plans.end(), [](const SheetCutPlan& p) { return !p.guillotine_feasible; })) {
    errors.emplace_back("machine requires a guillotine-feasible layout");
  }
  return make_validation_report(std::move(errors));
}

}  // namespace

ValidationReport validate_rectangle_layout(const NestingProjectWire& project,
                                           const SolveResultWire& result) {
  return *validate_layout(project, result, false);
}

ValidationReport validate_rectangle_layout_of_own_plans(const NestingProjectWire& project,
                                                        const SolveResultWire& result) {
  return *validate_layout(project, result, true);
}

std::optional<ValidationReport> validate_rectangle_layout_of_own_plans_until(const NestingProjectWire& project,
                                                                             const SolveResultWire& result,
                                                                             const std::function<bool()>& stop) {
  return validate_layout(project, result, true, &stop);
}

std::optional<ValidationReport> validate_rectangle_layout_until(const NestingProjectWire& project,
                                                                const SolveResultWire& result,
                                                                const std::function<bool()>& stop) {
  return validate_layout(project, result, false, &stop);
}

}  // namespace nesting_core
