// Canonical form, fingerprints, the box objective and the orderings of the starting programs.
#include "packing_refined/program.hpp"

#include <algorithm>
#include <random>

#include "platform/int128.hpp"
#include "platform/saturating.hpp"
#include "platform/siphash.hpp"

namespace packing_refined {

// Turns packing programs and finished layouts into values that can be compared, hashed and sorted.
// The copy table maps each copy number to its box type, and canonical_packing_program uses it to
// renumber interchangeable copies, so programs that differ by swapped copies of one type share one
// form. Results are ranked by building an objective array and comparing it position by position,
// while the layout fingerprint depends on the result alone and not on the program behind it. The
// comparators at the end order copy or container indices; those for copies leave ties to a stable
// sort.
BoxCopyTable build_box_copy_table(const BoxProject& project) {
  BoxCopyTable t;
  t.copies = packing_box::expand_box_item_copies(project);
  std::unordered_map<std::string, std::uint64_t> type_of;
  std::uint64_t start = 0;
  for (std::size_t i = 0; i < project.items.size(); ++i) {
    // A repeated id keeps the index of its first item, because try_emplace leaves an existing
    // entry alone.
    type_of.try_emplace(project.items[i].id, i);
    // Running sum of the quantities: 2, 1 and 3 give starts 0, 2 and 3. The canonical numbering
    // relies on the expanded copies lying type by type in item order.
    t.type_starts.push_back(start);
    t.type_quantities.push_back(project.items[i].quantity);
    start = platform::sat_add(start, project.items[i].quantity);
    // While the flag holds, no type has two copies to swap, so the canonical form is the program
    // itself.
    if (project.items[i].quantity != 1) t.all_single = false;
  }
  t.copy_types.reserve(t.copies.size());
  for (const ItemRef& c : t.copies) {
    auto it = type_of.find(c.item_id);
    if (it == type_of.end()) throw BoxSolveFault("box copy names no box type: " + c.item_id);
    t.copy_types.push_back(it->second);
  }
  return t;
}

// Walks the sequence and hands out the numbers of each type in order of appearance. With
// quantities 2 and 1 the starts are 0 and 2, so sequence 1, 2, 0 becomes 0, 2, 1 and genes g0, g1,
// g2 become g1, g0, g2. The sequence must hold each copy once: a repeat would push a type's
// counter into the next type's numbers.
PackingProgram canonical_packing_program(const BoxCopyTable& table, const PackingProgram& program) {
  if (table.all_single) return program;
  const std::size_t n = table.size();
  if (program.sequence.size() < n || program.orientation_genes.size() < n)
    throw BoxSolveFault("packing program shorter than the copies");
  // The full copy carries container_order and rule through unchanged.
  PackingProgram out = program;
  std::vector<std::uint64_t> counter(table.type_starts.size(), 0);
  for (std::size_t k = 0; k < program.sequence.size(); ++k) {
    const std::uint64_t c = program.sequence[k];
    if (c >= n) throw BoxSolveFault("packing program names a copy beyond the order");
    const std::uint64_t t = table.copy_types[c];
    const std::uint64_t fresh = table.type_starts[t] + counter[t]++;
    out.sequence[k] = fresh;
    // The gene moves with its copy. It is read from program because out may already hold a new
    // gene at index c.
    out.orientation_genes[fresh] = program.orientation_genes[c];
  }
  return out;
}

// Hashes the program as it stands, so the caller must pass the canonical form if swapped copies
// are to give the same value.
std::uint64_t fingerprint_canonical_program(const PackingProgram& p) {
  Fnv64 h;
  h.list(p.sequence);
  h.list(p.orientation_genes);
  h.list(p.container_order);
  h.byte(p.rule);
  return h.h;
}

std::uint64_t fingerprint_packing_program(const BoxCopyTable& table, const PackingProgram& program) {
  if (table.all_single) return fingerprint_canonical_program(program);
  return fingerprint_canonical_program(canonical_packing_program(table, program));
}

TableHashKeys fresh_table_hash_keys() {
  TableHashKeys k;
  k.k0 = platform::fresh_hash_key();
  k.k1 = platform::fresh_hash_key();
  return k;
}

namespace {

void feed_program(platform::SipHash13& h, const PackingProgram& p) {
  for (const auto* list : {&p.sequence, &p.orientation_genes, &p.container_order}) {
    // The length goes in before the elements, so moving an element from the end of one list to the
    // start of the next changes the hashed input.
    h.write_u64(list->size());
    for (std::uint64_t x : *list) h.write_u64(x);
  }
  h.write_u8(p.rule);
}

}  // namespace

std::uint64_t keyed_program_hash(std::uint64_t k0, std::uint64_t k1, const PackingProgram& program) {
  platform::SipHash13 h(k0, k1);
  feed_program(h, program);
  return h.finish();
}

std::uint64_t keyed_program_hash(std::uint64_t k0, std::uint64_t k1, const PackingProgram& program,
                                 std::uint16_t key) {
  platform::SipHash13 h(k0, k1);
  feed_program(h, program);
  // Low byte first, whatever the machine's byte order: key 0x0102 feeds 02 and then 01.
  h.write_u8(static_cast<std::uint8_t>(key & 0xFF));
  h.write_u8(static_cast<std::uint8_t>(key >> 8));
  return h.finish();
}

// Compares the fields in a fixed order, so two programs tie only when all four are equal. The
// solver uses this to choose between equal objectives.
bool packing_program_less(const PackingProgram& a, const PackingProgram& b) {
  if (a.sequence != b.sequence) return a.sequence < b.sequence;
  if (a.orientation_genes != b.orientation_genes) return a.orientation_genes < b.orientation_genes;
  if (a.container_order != b.container_order) return a.container_order < b.container_order;
  return a.rule < b.rule;
}

// ---- objective ----------------------------------------------------------------------------------

std::uint64_t box_free_volume(const BoxResult& r) {
  return r.metrics.entrance_free_volume ? *r.metrics.entrance_free_volume : r.metrics.guaranteed_free_volume;
}

// The positions here are tied to box_result_is_better, which decides by index whether larger or
// smaller wins; a reordered or inserted field needs the same change there.
BoxObjective box_result_objective(const BoxResult& r) {
  if (!r.validation.valid) return kInvalidObjective;
  const auto& m = r.metrics;
  return {m.packed_items, m.packed_volume, m.cost_micros, m.used_containers, m.unused_volume, box_free_volume(r),
          m.occupied_extent_volume};
}

// The first differing position decides. Packed items, packed volume and free volume (0, 1 and 5)
// win when larger, the others when smaller: with equal items and volume, cost 500 beats cost 700
// at index 2. Equal objectives return false in both directions.
bool box_result_is_better(const BoxObjective& a, const BoxObjective& b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    const bool larger_first = i == 0 || i == 1 || i == 5;
    return larger_first ? a[i] > b[i] : a[i] < b[i];
  }
  return false;
}

// ---- layout fingerprint -------------------------------------------------------------------------

namespace {

// Points at the id inside the result instead of copying it, so the result must outlive the key.
struct PlacementKey {
  const std::string* item_id;
  std::uint64_t x, y, z;
  std::uint8_t orientation;
};

bool cmp_box_placement_keys(const PlacementKey& a, const PlacementKey& b) {
  if (const int c = a.item_id->compare(*b.item_id); c != 0) return c < 0;
  if (a.x != b.x) return a.x < b.x;
  if (a.y != b.y) return a.y < b.y;
  if (a.z != b.z) return a.z < b.z;
  return a.orientation < b.orientation;
}

// One container's placements: a range of the one key list of the layout.
struct ContainerKey {
  const std::string* container_id;
  const PlacementKey* begin;
  const PlacementKey* end;
};

// Containers with the same id are ordered by their placements, which must already be sorted.
bool cmp_box_packed_containers(const ContainerKey& a, const ContainerKey& b) {
  if (const int c = a.container_id->compare(*b.container_id); c != 0) return c < 0;
  return std::lexicographical_compare(a.begin, a.end, b.begin, b.end, cmp_box_placement_keys);
}

}  // namespace

// Sorts placements within each container and then the containers, so the order in which either was
// listed does not matter. The copy index of a placed box is left out, so swapping two copies of
// one type keeps the fingerprint.
std::uint64_t fingerprint_box_layout(const BoxResult& r) {
  std::size_t total = 0;
  for (const auto& c : r.containers) total += c.placements.size();
  std::vector<PlacementKey> placements;
  placements.reserve(total);
  for (const auto& c : r.containers) {
    const std::size_t first = placements.size();
    for (const auto& p : c.placements)
      placements.push_back(
          {&p.item.item_id, p.origin.x, p.origin.y, p.origin.z, static_cast<std::uint8_t>(p.orientation)});
    std::stable_sort(placements.begin() + static_cast<std::ptrdiff_t>(first), placements.end(), cmp_box_placement_keys);
  }
  std::vector<ContainerKey> keys;
  keys.reserve(r.containers.size());
  // These pointers are taken after the last push_back, since growth of the vector would invalidate
  // them.
  const PlacementKey* next = placements.data();
  for (const auto& c : r.containers) {
    keys.push_back({&c.container_id, next, next + c.placements.size()});
    next += c.placements.size();
  }
  std::stable_sort(keys.begin(), keys.end(), cmp_box_packed_containers);
  Fnv64 h;
  h.u64(keys.size());
  for (const auto& k : keys) {
    h.text(*k.container_id);
    // The count marks where one container's placements end and the next container begins.
    h.u64(static_cast<std::uint64_t>(k.end - k.begin));
    for (const PlacementKey* p = k.begin; p != k.end; ++p) {
      h.text(*p->item_id);
      h.u64(p->x);
      h.u64(p->y);
      h.u64(p->z);
      h.u64(p->orientation);
    }
  }
  h.u64(r.unplaced.size());
  // Unplaced boxes are hashed in their given order and with their copy index, so here both do
  // count.
  for (const auto& u : r.unplaced) {
    h.text(u.item_id);
    h.u64(u.copy_index);
  }
  return h.h;
}

// ---- orderings ------------------------------------------------------------------------------------

std::uint64_t box_type_volume(const BoxItem& item) {
  const auto& d = item.dimensions;
  // Saturation keeps a huge box at the top of the range instead of wrapping to a small volume.
  return platform::sat_mul(platform::sat_mul(d.x, d.y), d.z);
}

std::uint64_t container_type_volume(const ContainerType& c) {
  const auto& d = c.dimensions;
  return platform::sat_mul(platform::sat_mul(d.x, d.y), d.z);
}

// The operands are exchanged to sort downwards. Copies of equal volume compare equal and keep
// their earlier order under a stable sort.
bool cmp_copies_by_volume_desc(const BoxProject& project, const BoxCopyTable& copies, std::uint64_t a,
                               std::uint64_t b) {
  return box_type_volume(project.items[copies.copy_types[b]]) < box_type_volume(project.items[copies.copy_types[a]]);
}

// Sorts in rounds: the lowest copy index of each type by falling volume, then the next index, and
// so on.
bool cmp_copies_by_copy_index_then_volume_desc(const BoxCopyTable& copies, const BoxProject& project,
                                               std::uint64_t a, std::uint64_t b) {
  const std::uint64_t ia = copies.copies[a].copy_index, ib = copies.copies[b].copy_index;
  if (ia != ib) return ia < ib;
  return cmp_copies_by_volume_desc(project, copies, a, b);
}

std::uint64_t copy_footprint_area(const BoxProject& project, const BoxCopyTable& copies,
                                  const std::vector<std::uint64_t>& genes, std::uint64_t c) {
  const BoxItem& item = project.items[copies.copy_types[c]];
  const std::uint64_t g = genes[c];
  // The gene is an index into the item's own orientation list, so it is checked before the lookup.
  if (g >= item.orientations.size()) throw BoxSolveFault("orientation gene beyond the allowed list");
  const auto s = packing_box::rotated(item.dimensions, item.orientations[g]);
  return s.x * s.y;
}

bool cmp_copies_by_footprint_desc(const BoxProject& project, const BoxCopyTable& copies,
                                  const std::vector<std::uint64_t>& genes, std::uint64_t a, std::uint64_t b) {
  return copy_footprint_area(project, copies, genes, b) < copy_footprint_area(project, copies, genes, a);
}

bool cmp_container_types_by_cost_then_volume(const BoxProject& project, std::uint64_t a, std::uint64_t b) {
  const auto& ca = project.containers[a];
  const auto& cb = project.containers[b];
  if (ca.cost_micros != cb.cost_micros) return ca.cost_micros < cb.cost_micros;
  const std::uint64_t va = container_type_volume(ca), vb = container_type_volume(cb);
  if (va != vb) return va < vb;
  // The index settles the last tie, which makes this a total order.
  return a < b;
}

// Rule 0 puts the lowest cost per volume first and rule 1 the lowest cost per weight limit, where
// a limit of 0 counts as 1. Other values put the largest volume first. The index breaks ties.
bool cmp_container_types_by_rule(const BoxProject& project, std::uint32_t rule, std::uint64_t a, std::uint64_t b) {
  using platform::u128;
  const auto& ca = project.containers[a];
  const auto& cb = project.containers[b];
  if (rule == 0 || rule == 1) {
    auto weight = [](const ContainerType& c) { return c.max_weight_grams == 0 ? 1 : c.max_weight_grams; };
    const std::uint64_t da = rule == 0 ? container_type_volume(ca) : weight(ca);
    const std::uint64_t db = rule == 0 ? container_type_volume(cb) : weight(cb);
    // Compares the two ratios by cross-multiplying, which avoids rounding. Cost 10 for volume 4
    // against cost 6 for volume 2 gives 20 < 24, so the first leads (2.5 against 3). Two 64-bit
    // factors need the 128-bit product.
    const u128 p = static_cast<u128>(ca.cost_micros) * db;
    const u128 q = static_cast<u128>(cb.cost_micros) * da;
    if (p != q) return p < q;
  } else {
    const std::uint64_t va = container_type_volume(ca), vb = container_type_volume(cb);
    if (va != vb) return va > vb;
  }
  return a < b;
}

std::uint64_t vertical_extent(const packing_box::Dimensions& d, BoxOrientation o) {
  return packing_box::rotated(d, o).z;
}

}  // namespace packing_refined
