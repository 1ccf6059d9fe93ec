// The order check and the independent result check of box packings.
#include "packing_box/validate.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "packing_box/metrics.hpp"
#include "packing_box/pair_check.hpp"
#include "platform/int128.hpp"
#include "platform/saturating.hpp"

namespace packing_box {
namespace {

using platform::u128;
// 2^53 - 1, up to which a double holds every integer exactly.
constexpr std::uint64_t kMaxExact = (std::uint64_t{1} << 53) - 1;
constexpr u128 kMaxSigned = u128((std::uint64_t{1} << 63) - 1);

// Decodes the code point at `i` (lenient: a broken byte counts as itself) and advances `i`.
std::uint32_t next_code_point(std::string_view s, std::size_t& i) {
  // Needs i < s.size(). The cast keeps bytes from 0x80 up from turning negative where char is
  // signed.
  const auto b0 = static_cast<unsigned char>(s[i]);
  auto cont = [&](std::size_t k) -> std::uint32_t {
    // Bytes past the end count as zero bits, and a following byte is not tested for being a
    // continuation. The pair C2 A0 decodes to (2 << 6) | 0x20 = 0xA0.
    return i + k < s.size() ? (static_cast<unsigned char>(s[i + k]) & 0x3F) : 0;
  };
  std::uint32_t cp;
  std::size_t len;
  if (b0 < 0x80) { cp = b0; len = 1; }
  else if ((b0 & 0xE0) == 0xC0) { cp = ((b0 & 0x1F) << 6) | cont(1); len = 2; }
  else if ((b0 & 0xF0) == 0xE0) { cp = ((b0 & 0x0F) << 12) | (cont(1) << 6) | cont(2); len = 3; }
  else if ((b0 & 0xF8) == 0xF0) { cp = ((b0 & 0x07) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3); len = 4; }
  else { cp = b0; len = 1; }
  // Moves on by at least one byte, so the callers' loops end, and never past the end when a
  // sequence is cut short.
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

// Saturates because it is also called for dimensions already reported as out of range; in range
// the most is 20000^3 = 8 * 10^12.
std::uint64_t volume_sat(const Dimensions& d) { return platform::sat_mul(platform::sat_mul(d.x, d.y), d.z); }

// A sorted lookup from ids to type indexes (the first of equal ids wins), built once per call.
struct IdIndex {
  // The views point into the types' own ids, so the vector passed to build must outlive the index
  // and stay unchanged.
  std::vector<std::pair<std::string_view, std::size_t>> entries;
  template <class T>
  void build(const std::vector<T>& types) {
    entries.clear();
    entries.reserve(types.size());
    for (std::size_t i = 0; i < types.size(); ++i) entries.emplace_back(types[i].id, i);
    // Stability keeps equal ids in index order, and lower_bound then lands on the first of them.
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

}  // namespace

bool is_valid_box_identifier(std::string_view text) {
  // The limit counts bytes, not characters: 48 two-byte characters already reach it.
  if (text.size() > 96) return false;
  bool has_non_space = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::uint32_t cp = next_code_point(text, i);
    // Tested before white space, so a tab or 0x85, which are in both sets, rejects the text
    // instead of counting as a space. Empty or all-space text fails at the end.
    if (is_control(cp)) return false;
    if (!is_white_space(cp)) has_non_space = true;
  }
  return has_non_space;
}

// Empty text passes here; the length limit is applied by validate_box_project.
bool is_valid_box_label_text(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::uint32_t cp = next_code_point(text, i);
    if (is_control(cp) || cp == 0xFFFE || cp == 0xFFFF) return false;
  }
  return true;
}

// Collects errors instead of stopping at the first one, so later steps must cope with values
// already found invalid. Only wrong type counts return early.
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
  // Returning here also keeps the pairwise id searches below to at most 128 items and 16
  // containers.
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
    // Recorded before the label length is tested, so a second item with this id is a duplicate
    // even if the first one's label was too long. A malformed id is not recorded.
    if (ok) seen.push_back(item.id);
    if (ok) ok = item.label.size() <= 256;
    if (!ok) errors.push_back("Invalid or duplicate item ID/label: " + item.id);
    total = platform::sat_add(total, item.quantity);
    if (!dimensions_in_range(item.dimensions) || item.quantity < 1 || item.quantity > kMaxExact ||
        item.weight_grams > 1'000'000'000) {
      errors.push_back("Item " + item.id + " has invalid dimensions, quantity or weight");
    }
    // An empty list is refused, as is one longer than six; the pairwise search then compares at
    // most 15 pairs.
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
  // Both helpers clamp at the largest 128-bit value. A wrapped sum could come out small and pass
  // the limit below, while a clamped one stays above it.
  auto add128 = [&](u128 a, u128 b) { return a > max128 - b ? max128 : a + b; };
  auto mul128 = [&](u128 a, u128 b) { return (a != 0 && b > max128 / a) ? max128 : a * b; };
  for (const auto& item : project.items) {
    volume = add128(volume, mul128(volume_sat(item.dimensions), item.quantity));
    weight = add128(weight, mul128(item.weight_grams, item.quantity));
  }
  if (volume > kMaxSigned || weight > kMaxSigned) {
    errors.emplace_back("Aggregate box volume or weight exceeds numeric representation");
  }
  // Items and containers have separate id spaces, so a container may share an item's id.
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
    // A used container holds at least one box, so no valid result uses more than `total`
    // containers, and the larger of volume and cost times `total` bounds both sums. At 8 * 10^12
    // per container, up to 1152921 boxes fit below 2^63.
    const std::uint64_t b = std::max(volume_sat(c.dimensions), c.cost_micros);
    if (u128(b) * total > kMaxSigned) errors.emplace_back("Aggregate container metrics exceed numeric representation");
  }
  v.valid = errors.empty();
  return v;
}

namespace {

// The result check; none when `look` said stop, and then nothing it found is kept.
std::optional<Validation> check_box_result(const BoxProject& project, const BoxResult& result, bool check_support,
                                           CheckLook& look) {
  if (look.look()) return std::nullopt;
  // A bad order is returned with its own errors. What follows relies on a valid one: unique ids,
  // and quantities whose sum does not saturate.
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
  // More containers than boxes means some are empty, so this too is refused at once.
  bool over = result.containers.size() > requested;
  for (const auto& pc : result.containers) {
    if (__builtin_add_overflow(listed, static_cast<std::uint64_t>(pc.placements.size()), &listed)) over = true;
  }
  // Must precede the allocations below, whose sizes follow the result: `listed` and the container
  // count are now at most `requested`.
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
    // A reference to an unknown item or a copy beyond the quantity is left out of `refs`, so its
    // first_use stays false and the second walk reports it. Its number is still used up, which
    // keeps both walks in step.
    if (it && ref.copy_index < project.items[*it].quantity) refs.emplace_back(*it, ref.copy_index, seq);
    ++seq;
    return look.step();
  };
  for (const auto& pc : result.containers) {
    // The second walk skips the placements of unknown containers as well; if only one walk did,
    // every later number would be shifted.
    if (!containers.find(pc.container_id)) continue;
    for (const auto& p : pc.placements) {
      if (note_ref(p.item)) return std::nullopt;
    }
  }
  for (const auto& ref : result.unplaced) {
    if (note_ref(ref)) return std::nullopt;
  }
  // Orders by item, copy, then sequence number, so the earliest use of a copy heads its group.
  std::sort(refs.begin(), refs.end());
  if (look.look()) return std::nullopt;
  std::vector<bool> first_use(seq, false);
  for (std::size_t k = 0; k < refs.size(); ++k) {
    // If copy 3 of item 0 is referenced at numbers 2 and 5, only first_use[2] becomes true and the
    // reference at 5 is reported as a duplicate.
    if (k == 0 || std::get<0>(refs[k]) != std::get<0>(refs[k - 1]) || std::get<1>(refs[k]) != std::get<1>(refs[k - 1])) {
      first_use[std::get<2>(refs[k])] = true;
    }
  }
  std::uint64_t accounted_count = 0;
  // Restarts the numbering for the second walk, which must advance it once per reference in the
  // same order.
  seq = 0;
  // Container copies that an earlier entry already used: found by one sort of (type, copy, entry).
  std::vector<std::tuple<std::size_t, std::uint64_t, std::size_t>> uses;
  uses.reserve(result.containers.size());
  for (std::size_t k = 0; k < result.containers.size(); ++k) {
    const auto& pc = result.containers[k];
    auto t = containers.find(pc.container_id);
    // Copies beyond the quantity are left out here, as the walk below reports them by their index.
    if (t && pc.copy_index < project.containers[*t].quantity) uses.emplace_back(*t, pc.copy_index, k);
  }
  std::sort(uses.begin(), uses.end());
  std::vector<bool> repeated(result.containers.size(), false);
  // Within a group sorted by entry, all but the first are marked, so the earliest entry keeps the
  // copy.
  for (std::size_t k = 1; k < uses.size(); ++k) {
    if (std::get<0>(uses[k]) == std::get<0>(uses[k - 1]) && std::get<1>(uses[k]) == std::get<1>(uses[k - 1])) {
      repeated[std::get<2>(uses[k])] = true;
    }
  }

  std::vector<SpaceBox> boxes;
  PairCheck pairs;
  for (std::size_t k = 0; k < result.containers.size(); ++k) {
    if (look.step()) return std::nullopt;
    const auto& pc = result.containers[k];
    auto t = containers.find(pc.container_id);
    if (!t) {
      errors.emplace_back("Unknown container");
      continue;
    }
    const ContainerType& type = project.containers[*t];
    if (pc.copy_index >= type.quantity || repeated[k] || pc.placements.empty()) {
      // Reported without skipping the container: its placements are still checked and still
      // advance `seq`.
      errors.emplace_back("Unavailable, duplicate or empty container");
    }
    boxes.clear();
    std::uint64_t weight = 0;
    for (const auto& p : pc.placements) {
      if (look.step()) return std::nullopt;
      auto it = items.find(p.item.item_id);
      if (!it) {
        errors.emplace_back("Unknown packed item");
        // This path leaves before the lookup that advances `seq`, so it has to count the reference
        // itself.
        ++seq;
        continue;
      }
      const BoxItem& item = project.items[*it];
      // Read before any later skip, so a copy placed outside its container still counts as
      // accounted for and is not also reported as missing.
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
      // Without this test a huge origin could wrap to a small far side and pass as inside the
      // container.
      if (__builtin_add_overflow(p.origin.x, e.x, &b.x1) || __builtin_add_overflow(p.origin.y, e.y, &b.y1) ||
          __builtin_add_overflow(p.origin.z, e.z, &b.z1)) {
        errors.emplace_back("Placement coordinate overflow");
        continue;
      }
      if (b.x1 > type.dimensions.x || b.y1 > type.dimensions.y || b.z1 > type.dimensions.z) {
        errors.emplace_back("Item outside container");
        continue;
      }
      // Only boxes that lie inside reach the pair check and the weight sum; skipped ones have
      // already left an error.
      boxes.push_back(b);
      weight = platform::sat_add(weight, item.weight_grams);
    }
    if (weight > type.max_weight_grams) errors.emplace_back("Container weight limit exceeded");
    // The first overlap ends the check with the texts found so far.
    switch (pairs.run(boxes, project.support, check_support, pc.container_id, pc.copy_index, errors, look)) {
      case PairVerdict::clear: break;
      // Returns at once, so later containers, the unplaced list and the metrics go unchecked.
      case PairVerdict::overlap: v.valid = false; return v;
      case PairVerdict::stopped: return std::nullopt;
    }
  }
  for (std::size_t u = 0; u < result.unplaced.size(); ++u) {
    if (look.step()) return std::nullopt;
    // Continues the numbering after the last placement, so a copy both placed and listed as
    // unplaced is reported here.
    if (first_use[seq++]) {
      ++accounted_count;
    } else {
      errors.emplace_back("Invalid or duplicate unplaced item");
    }
  }
  // Each counted reference is a distinct, existing copy, so equality with `requested` means none
  // is missing.
  if (accounted_count != requested) errors.emplace_back("Result does not account for every requested item");
  if (result.complete != result.unplaced.empty()) errors.emplace_back("Incorrect completion flag");
  if (look.look()) return std::nullopt;
  // Metrics are recomputed only for a result without errors, whose ids and copies are all known to
  // exist; otherwise the errors found already decide.
  if (errors.empty() && compute_packing_metrics(project, result.containers) != result.metrics) {
    errors.emplace_back("Published metrics differ from independent recomputation");
  }
  v.valid = errors.empty();
  return v;
}

}  // namespace

// The dereference relies on a CheckLook built without a stop never asking to stop, as that is the
// only way to get no value.
Validation validate_box_result(const BoxProject& project, const BoxResult& result, bool check_support) {
  CheckLook never(nullptr);
  return *check_box_result(project, result, check_support, never);
}

// An interrupted check is an error, whereas a check that ran and found faults is a Validation with
// `valid` false. Callers must tell the two apart, since an interruption says nothing about the
// result.
PackingResult<Validation> validate_box_result(const BoxProject& project, const BoxResult& result, bool check_support,
                                              const PackingStop& stop) {
  CheckLook look(&stop);
  std::optional<Validation> v = check_box_result(project, result, check_support, look);
  if (!v) return packing_error(std::string(kPackingInterrupted));
  return std::move(*v);
}

}  // namespace packing_box
