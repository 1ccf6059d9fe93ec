// File: packing_refined/program.hpp
//
// Packing programs as the refined box solver handles them: the copy table of an order, the
// canonical form that merges programs differing only by which copy of a box type stands where,
// the program and layout fingerprints, the seven-word objective of a box result and the
// orderings of the starting programs.
//
//   BoxCopyTable table = build_box_copy_table(order);
//   PackingProgram c = canonical_packing_program(table, program);
//   if (box_result_is_better(box_result_objective(a), box_result_objective(b))) ...
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/fnv1a.hpp"
#include "packing_box/decoder.hpp"
#include "packing_box/model.hpp"

namespace packing_refined {

using packing_box::BoxItem;
using packing_box::BoxOrientation;
using packing_box::BoxProject;
using packing_box::BoxResult;
using packing_box::ContainerType;
using packing_box::ItemRef;
using packing_box::PackingProgram;

// packing_refined::BoxSolveFault: a broken invariant of the solver's own data. It ends the one
// solve (the entry turns it into the job's failure text); it never ends the process.
struct BoxSolveFault : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The multiplier of the few single-byte steps that are not plain FNV-1a steps.
inline constexpr std::uint64_t kMixPrime = 0x1efac7090aef4a21ULL;

// FNV-1a 64 over the solver's byte stream: numbers as 8 little-endian bytes, texts as their
// bytes and one 0xFF byte.
struct Fnv64 : platform::Fnv1aWriter {
  void text(const std::string& s) {
    bytes(s);
    byte(0xFF);
  }
  void list(const std::vector<std::uint64_t>& v) {
    u64(v.size());
    for (std::uint64_t x : v) u64(x);
  }
};

// packing_refined::BoxCopyTable: the copies of an order by copy number (box types in order,
// copies by `copy_index`), each copy's box type and every type's first copy number.
struct BoxCopyTable {
  std::vector<ItemRef> copies;
  std::vector<std::uint64_t> copy_types;
  std::vector<std::uint64_t> type_starts;
  std::vector<std::uint64_t> type_quantities;
  bool all_single = true;  // every box type has quantity 1
  [[nodiscard]] std::size_t size() const { return copies.size(); }
};

// Fails with BoxSolveFault when a copy names no box type of the order.
[[nodiscard]] BoxCopyTable build_box_copy_table(const BoxProject& project);

// The i-th copy of box type t met in the sequence gets copy number start(t) + i, with its gene.
[[nodiscard]] PackingProgram canonical_packing_program(const BoxCopyTable& table, const PackingProgram& program);

// FNV-1a 64 over the canonical form's three lists (length first) and the rule byte.
[[nodiscard]] std::uint64_t fingerprint_packing_program(const BoxCopyTable& table, const PackingProgram& program);
// The same over a program already in canonical form.
[[nodiscard]] std::uint64_t fingerprint_canonical_program(const PackingProgram& canonical);

// Member-wise order of programs: sequence, genes, container order (each element by element, a
// prefix first), then rule.
[[nodiscard]] bool packing_program_less(const PackingProgram& a, const PackingProgram& b);

struct PackingProgramHash {
  std::size_t operator()(const PackingProgram& p) const noexcept {
    return static_cast<std::size_t>(fingerprint_canonical_program(p));
  }
};

// ---- objective --------------------------------------------------------------------------------

// packing_refined::BoxObjective: packed items, packed volume, cost, used containers, unused
// volume, free volume, occupied extent.
using BoxObjective = std::array<std::uint64_t, 7>;
inline constexpr BoxObjective kInvalidObjective = {0, 0, ~0ULL, ~0ULL, ~0ULL, 0, ~0ULL};

[[nodiscard]] BoxObjective box_result_objective(const BoxResult& r);
// a strictly better than b: words 0, 1 and 5 larger first, the others smaller first.
[[nodiscard]] bool box_result_is_better(const BoxObjective& a, const BoxObjective& b);
[[nodiscard]] std::uint64_t box_free_volume(const BoxResult& r);

// ---- layout fingerprint -----------------------------------------------------------------------

// Placed boxes without their copy index, containers without theirs, both in key order; the
// unplaced copies with their copy index in list order.
[[nodiscard]] std::uint64_t fingerprint_box_layout(const BoxResult& r);

// ---- orderings of the starting programs -------------------------------------------------------

[[nodiscard]] std::uint64_t box_type_volume(const BoxItem& item);
[[nodiscard]] std::uint64_t container_type_volume(const ContainerType& c);
[[nodiscard]] bool cmp_copies_by_volume_desc(const BoxProject& project, const BoxCopyTable& copies, std::uint64_t a,
                                             std::uint64_t b);
[[nodiscard]] bool cmp_copies_by_copy_index_then_volume_desc(const BoxCopyTable& copies, const BoxProject& project,
                                                             std::uint64_t a, std::uint64_t b);
[[nodiscard]] std::uint64_t copy_footprint_area(const BoxProject& project, const BoxCopyTable& copies,
                                                const std::vector<std::uint64_t>& genes, std::uint64_t c);
[[nodiscard]] bool cmp_copies_by_footprint_desc(const BoxProject& project, const BoxCopyTable& copies,
                                                const std::vector<std::uint64_t>& genes, std::uint64_t a,
                                                std::uint64_t b);
[[nodiscard]] bool cmp_container_types_by_cost_then_volume(const BoxProject& project, std::uint64_t a,
                                                           std::uint64_t b);
[[nodiscard]] bool cmp_container_types_by_rule(const BoxProject& project, std::uint32_t rule, std::uint64_t a,
                                               std::uint64_t b);

// The vertical extent of a box of sides (x, y, z) in an orientation.
[[nodiscard]] std::uint64_t vertical_extent(const packing_box::Dimensions& d, BoxOrientation o);

}  // namespace packing_refined
