// The order check and the independent result check of box packings.
#include "packing_box/validate.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "packing_box/metrics.hpp"
#include "packing_box/support.hpp"
#include "platform/int128.hpp"
#include "platform/saturating.hpp"

namespace packing_box {
namespace {

using platform::u128;
constexpr std::uint64_t kMaxExact = (std::uint64_t{1} << 53) - 1;
constexpr u128 kMaxSigned = u128((std::uint64_t{1} << 63) - 1);

// Decodes the code point at `i` (lenient: a broken byte counts as itself) and advances `i`.
std::uint32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  auto cont = [&](std::size_t k) -> std::uint32_t {
    return i + k < s.size() ? (static_cast<unsigned char>(s[i + k]) & 0x3F) : 0;
  };
  std::uint32_t cp;
  std::size_t len;
  if (b0 < 0x80) { cp = b0; len = 1; }
  else if ((b0 & 0xE0) == 0xC0) { cp = ((b0 & 0x1F) << 6) | cont(1); len = 2; }
  else if ((b0 & 0xF0) == 0xE0) { cp = ((b0 & 0x0F) << 12) | (cont(1) << 6) | cont(2); len = 3; }
  else if ((b0 & 0xF8) == 0xF0) { cp = ((b0 & 0x07) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3); len = 4; }
  else { cp = b0; len = 1; }
  i = std::min(s.size(), i + len);
  return cp;
}

bool is_control(std::uint32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

bool dimensions_in_range(const Dimensions& d) {
  auto ok = [](std::uint64_t v) { return v >= 1 && v <= 20000; };
  return ok(d.x) && ok(d.y) && ok(d.z);
}

std::uint64_t volume_sat(const Dimensions& d) { return platform::sat_mul(platform::sat_mul(d.x, d.y), d.z); }

// A sorted lookup from ids to type indexes (the first of equal ids wins), built once per call.
struct IdIndex {
  std::vector<std::pair<std::string_view, std::size_t>> entries;
  template <class T>
  void build(const std::vector<T>& types) {
    entries.clear();
    entries.reserve(types.size());
    for (std::size_t i = 0; i < types.size(); ++i) entries.emplace_back(types[i].id, i);
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  [[nodiscard]] std::optional<std::size_t> find(std::string_view id) const {
    auto it = std::lower_bound(entries.begin(), entries.end(), id,
                               [](const auto& e, std::string_view k) { return e.first < k; });
    if (it == entries.end() || it->first != id) return std::nullopt;
    return it->second;
  }
};

// The exact area of the union of `rects`, by vertical strips.
std::uint64_t union_area(const std::vector<ContactRect>& rects, std::vector<std::uint64_t>& xs,
                         std::vector<std::pair<std::uint64_t, std::uint64_t>>& spans) {
  if (rects.empty()) return 0;
  xs.clear();
  for (const auto& r : rects) {
    xs.push_back(r.xl);
    xs.push_back(r.xh);
  }
  std::sort(xs.begin(), xs.end());
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  u128 area = 0;
  for (std::size_t k = 0; k + 1 < xs.size(); ++k) {
    const std::uint64_t xa = xs[k], xb = xs[k + 1];
    spans.clear();
    for (const auto& r : rects) {
      if (r.xl <= xa && r.xh >= xb) spans.emplace_back(r.yl, r.yh);
    }
    std::sort(spans.begin(), spans.end());
    std::uint64_t reached = 0;
    std::uint64_t covered = 0;
    for (const auto& [lo, hi] : spans) {
      const std::uint64_t from = std::max(lo, reached);
      if (hi > from) covered += hi - from;
      reached = std::max(reached, hi);
    }
    area += u128(covered) * (xb - xa);
  }
  return platform::sat_u64(area);
}

std::string one_decimal(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

}  // namespace

bool is_valid_box_identifier(std::string_view text) {
  if (text.size() > 96) return false;
  bool has_non_space = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::uint32_t cp = next_code_point(text, i);
    if (is_control(cp)) return false;
    if (!is_white_space(cp)) has_non_space = true;
  }
  return has_non_space;
}

bool is_valid_box_label_text(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::uint32_t cp = next_code_point(text, i);
    if (is_control(cp) || cp == 0xFFFE || cp == 0xFFFF) return false;
  }
  return true;
}

Validation validate_box_project(const BoxProject& project) {
  Validation v;
  auto& errors = v.errors;
  if (project.support.mode == SupportMode::partial_base &&
      (project.support.minimum_area_percent < 50 || project.support.minimum_area_percent > 100)) {
    errors.emplace_back("Partial-base support requires an integer percentage from 50 to 100");
  }
  if (project.schema_version != 1 || project.problem_family != "box_3d" || project.unit != "mm") {
    errors.emplace_back("Only schema 1 / box_3d / mm is supported");
  }
  if (!is_valid_box_identifier(project.id)) errors.emplace_back("Project ID must be 1..96 printable characters");
  if (project.items.empty() || project.items.size() > 128 || project.containers.empty() ||
      project.containers.size() > 16) {
    errors.emplace_back("Expected 1..128 item types and 1..16 container types");
    v.valid = false;
    return v;
  }
  std::vector<std::string_view> seen;
  seen.reserve(project.items.size());
  std::uint64_t total = 0;
  for (const auto& item : project.items) {
    if (!is_valid_box_label_text(item.label)) errors.emplace_back("Box labels must contain printable XML-safe characters");
    bool ok = is_valid_box_identifier(item.id);
    if (ok) ok = std::find(seen.begin(), seen.end(), item.id) == seen.end();
    if (ok) seen.push_back(item.id);
    if (ok) ok = item.label.size() <= 256;
    if (!ok) errors.push_back("Invalid or duplicate item ID/label: " + item.id);
    total = platform::sat_add(total, item.quantity);
    if (!dimensions_in_range(item.dimensions) || item.quantity < 1 || item.quantity > kMaxExact ||
        item.weight_grams > 1'000'000'000) {
      errors.push_back("Item " + item.id + " has invalid dimensions, quantity or weight");
    }
    bool unique = !item.orientations.empty() && item.orientations.size() <= 6;
    for (std::size_t a = 0; unique && a < item.orientations.size(); ++a) {
      for (std::size_t b = a + 1; b < item.orientations.size(); ++b) {
        if (item.orientations[a] == item.orientations[b]) unique = false;
      }
    }
    if (!unique) errors.push_back("Item " + item.id + " requires unique allowed orientations");
  }
  if (total > kMaxExact) errors.emplace_back("Total box quantity exceeds exact JSON integer representation");
  const u128 max128 = ~u128(0);
  u128 volume = 0, weight = 0;
  auto add128 = [&](u128 a, u128 b) { return a > max128 - b ? max128 : a + b; };
  auto mul128 = [&](u128 a, u128 b) { return (a != 0 && b > max128 / a) ? max128 : a * b; };
  for (const auto& item : project.items) {
    volume = add128(volume, mul128(volume_sat(item.dimensions), item.quantity));
    weight = add128(weight, mul128(item.weight_grams, item.quantity));
  }
  if (volume > kMaxSigned || weight > kMaxSigned) {
    errors.emplace_back("Aggregate box volume or weight exceeds numeric representation");
  }
  seen.clear();
  for (const auto& c : project.containers) {
    bool ok = is_valid_box_identifier(c.id);
    if (ok) ok = std::find(seen.begin(), seen.end(), c.id) == seen.end();
    if (ok) seen.push_back(c.id);
    if (!ok) errors.emplace_back("Invalid or duplicate container ID");
    if (!dimensions_in_range(c.dimensions) || c.quantity < 1 || c.quantity > kMaxExact || c.cost_micros < 1 ||
        c.cost_micros > 1'000'000'000'000ULL || c.max_weight_grams > 1'000'000'000) {
      errors.push_back("Container " + c.id + " has invalid dimensions, quantity, cost or weight capacity");
    }
    const std::uint64_t b = std::max(volume_sat(c.dimensions), c.cost_micros);
    if (u128(b) * total > kMaxSigned) errors.emplace_back("Aggregate container metrics exceed numeric representation");
  }
  v.valid = errors.empty();
  return v;
}

Validation validate_box_result(const BoxProject& project, const BoxResult& result, bool check_support) {
  Validation order = validate_box_project(project);
  if (!order.valid) return order;
  Validation v;
  auto& errors = v.errors;
  if (result.schema_version != 1 || result.problem_family != "box_3d" || result.project_id != project.id) {
    errors.emplace_back("Result provenance/version mismatch");
  }
  std::uint64_t requested = 0;
  for (const auto& item : project.items) requested = platform::sat_add(requested, item.quantity);
  std::uint64_t listed = result.unplaced.size();
  bool over = result.containers.size() > requested;
  for (const auto& pc : result.containers) {
    if (__builtin_add_overflow(listed, static_cast<std::uint64_t>(pc.placements.size()), &listed)) over = true;
  }
  if (over || listed > requested) {
    return Validation{false, {"Result exceeds requested box quantities"}};
  }

  IdIndex items, containers;
  items.build(project.items);
  containers.build(project.containers);
  // Accounted copies: every reference (placements of known containers, then unplaced copies) gets
  // a sequence number; one sort finds the references that repeat an earlier one. Memory follows
  // the result's size, not the order's quantities.
  std::vector<std::tuple<std::size_t, std::uint64_t, std::uint64_t>> refs;
  refs.reserve(listed);
  std::uint64_t seq = 0;
  auto note_ref = [&](const ItemRef& ref) {
    auto it = items.find(ref.item_id);
    if (it && ref.copy_index < project.items[*it].quantity) refs.emplace_back(*it, ref.copy_index, seq);
    ++seq;
  };
  for (const auto& pc : result.containers) {
    if (!containers.find(pc.container_id)) continue;
    for (const auto& p : pc.placements) note_ref(p.item);
  }
  for (const auto& ref : result.unplaced) note_ref(ref);
  std::sort(refs.begin(), refs.end());
  std::vector<bool> first_use(seq, false);
  for (std::size_t k = 0; k < refs.size(); ++k) {
    if (k == 0 || std::get<0>(refs[k]) != std::get<0>(refs[k - 1]) || std::get<1>(refs[k]) != std::get<1>(refs[k - 1])) {
      first_use[std::get<2>(refs[k])] = true;
    }
  }
  std::uint64_t accounted_count = 0;
  seq = 0;
  // Container copies that an earlier entry already used: found by one sort of (type, copy, entry).
  std::vector<std::tuple<std::size_t, std::uint64_t, std::size_t>> uses;
  uses.reserve(result.containers.size());
  for (std::size_t k = 0; k < result.containers.size(); ++k) {
    const auto& pc = result.containers[k];
    auto t = containers.find(pc.container_id);
    if (t && pc.copy_index < project.containers[*t].quantity) uses.emplace_back(*t, pc.copy_index, k);
  }
  std::sort(uses.begin(), uses.end());
  std::vector<bool> repeated(result.containers.size(), false);
  for (std::size_t k = 1; k < uses.size(); ++k) {
    if (std::get<0>(uses[k]) == std::get<0>(uses[k - 1]) && std::get<1>(uses[k]) == std::get<1>(uses[k - 1])) {
      repeated[std::get<2>(uses[k])] = true;
    }
  }

  std::vector<SpaceBox> boxes;
  std::vector<ContactRect> contacts;
  std::vector<std::uint64_t> xs;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  SupportScratch scratch;
  for (std::size_t k = 0; k < result.containers.size(); ++k) {
    const auto& pc = result.containers[k];
    auto t = containers.find(pc.container_id);
    if (!t) {
      errors.emplace_back("Unknown container");
      continue;
    }
    const ContainerType& type = project.containers[*t];
    if (pc.copy_index >= type.quantity || repeated[k] || pc.placements.empty()) {
      errors.emplace_back("Unavailable, duplicate or empty container");
    }
    boxes.clear();
    std::uint64_t weight = 0;
    for (const auto& p : pc.placements) {
      auto it = items.find(p.item.item_id);
      if (!it) {
        errors.emplace_back("Unknown packed item");
        ++seq;
        continue;
      }
      const BoxItem& item = project.items[*it];
      if (!first_use[seq++]) {
        errors.emplace_back("Duplicate or unavailable item copy");
      } else {
        ++accounted_count;
      }
      if (std::find(item.orientations.begin(), item.orientations.end(), p.orientation) == item.orientations.end()) {
        errors.emplace_back("Forbidden item orientation");
      }
      const Dimensions e = rotated(item.dimensions, p.orientation);
      SpaceBox b{p.origin.x, p.origin.y, p.origin.z, 0, 0, 0};
      if (__builtin_add_overflow(p.origin.x, e.x, &b.x1) || __builtin_add_overflow(p.origin.y, e.y, &b.y1) ||
          __builtin_add_overflow(p.origin.z, e.z, &b.z1)) {
        errors.emplace_back("Placement coordinate overflow");
        continue;
      }
      if (b.x1 > type.dimensions.x || b.y1 > type.dimensions.y || b.z1 > type.dimensions.z) {
        errors.emplace_back("Item outside container");
        continue;
      }
      boxes.push_back(b);
      weight = platform::sat_add(weight, item.weight_grams);
    }
    if (weight > type.max_weight_grams) errors.emplace_back("Container weight limit exceeded");
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      const SpaceBox& a = boxes[i];
      for (std::size_t j = i + 1; j < boxes.size(); ++j) {
        const SpaceBox& b = boxes[j];
        if (a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1 && a.z0 < b.z1 && b.z0 < a.z1) {
          errors.emplace_back("Positive-volume overlap");
          v.valid = false;
          return v;
        }
      }
      if (!check_support || project.support.mode == SupportMode::none || a.z0 == 0) continue;
      contacts.clear();
      for (const auto& o : boxes) {
        if (o.z1 != a.z0) continue;
        const std::uint64_t xl = std::max(a.x0, o.x0), xh = std::min(a.x1, o.x1);
        const std::uint64_t yl = std::max(a.y0, o.y0), yh = std::min(a.y1, o.y1);
        if (xl < xh && yl < yh) contacts.push_back({xl, xh, yl, yh});
      }
      const std::uint64_t area = union_area(contacts, xs, spans);
      const std::uint64_t base = (a.x1 - a.x0) * (a.y1 - a.y0);
      if (project.support.mode == SupportMode::full_base) {
        if (area < base) errors.emplace_back("Item base is not fully supported");
        continue;
      }
      const std::uint8_t p = project.support.minimum_area_percent;
      const bool centre = support_center_inside_contact_hull(a.x0, a.y0, a.x1, a.y1, contacts, scratch);
      if (!(centre && u128(area) * 100 >= u128(p) * base)) {
        const double share = static_cast<double>(area) * 100.0 / static_cast<double>(base);
        errors.push_back("Container " + pc.container_id + " copy " + std::to_string(pc.copy_index + 1) +
                         ", box at (" + std::to_string(a.x0) + "," + std::to_string(a.y0) + "," +
                         std::to_string(a.z0) + "): support " + one_decimal(share) + "% (minimum " +
                         std::to_string(p) + "%), center inside support polygon: " + (centre ? "true" : "false"));
      }
    }
  }
  for (std::size_t u = 0; u < result.unplaced.size(); ++u) {
    if (first_use[seq++]) {
      ++accounted_count;
    } else {
      errors.emplace_back("Invalid or duplicate unplaced item");
    }
  }
  if (accounted_count != requested) errors.emplace_back("Result does not account for every requested item");
  if (result.complete != result.unplaced.empty()) errors.emplace_back("Incorrect completion flag");
  if (errors.empty() && compute_packing_metrics(project, result.containers) != result.metrics) {
    errors.emplace_back("Published metrics differ from independent recomputation");
  }
  v.valid = errors.empty();
  return v;
}

}  // namespace packing_box
