// The fixed starting programs, container-order variants and the starting phase.
#include "packing_refined/seeds.hpp"

#include <algorithm>
#include <unordered_set>

#include "platform/saturating.hpp"

namespace packing_refined {

namespace {

// Builds the programs that the search starts from and decodes the first of them. A fixed list is
// derived from one base program by changing its rule, sequence, container order or orientations,
// and is then widened with further container orders. The starting phase takes programs from that
// list in order, skips repeats and fills the remaining places with random ones. Everything is
// brought to canonical form first, because repeats are recognised by comparing whole programs.
template <class Less>
void stable_sort_list(std::vector<std::uint64_t>& v, Less less) {
  if (v.size() < 2) return;
  std::stable_sort(v.begin(), v.end(), less);
}

}  // namespace

std::vector<PackingProgram> build_refined_box_seeds(const BoxProject& project) {
  return build_refined_box_seeds(project, build_box_copy_table(project));
}

std::vector<PackingProgram> build_refined_box_seeds(const BoxProject& project, const BoxCopyTable& table) {
  // The base program: largest boxes first, cheapest containers first. The seeds below copy it or
  // borrow its container order, and it stays at the front of the list, where later code looks for
  // it.
  PackingProgram b = packing_box::identity_packing_program(project);
  b.rule = 3;
  stable_sort_list(b.sequence,
                   [&](std::uint64_t x, std::uint64_t y) { return cmp_copies_by_volume_desc(project, table, x, y); });
  stable_sort_list(b.container_order, [&](std::uint64_t x, std::uint64_t y) {
    return cmp_container_types_by_cost_then_volume(project, x, y);
  });
  std::vector<PackingProgram> list;
  list.push_back(b);
  for (std::uint8_t r : {9, 10, 11, 4, 5, 0, 1, 2}) {
    PackingProgram p = b;
    p.rule = r;
    list.push_back(std::move(p));
  }
  {
    PackingProgram p = b;
    std::reverse(p.sequence.begin(), p.sequence.end());
    list.push_back(std::move(p));
  }
  // With fewer than two container types the reversed order would equal the base.
  if (project.containers.size() >= 2) {
    PackingProgram p = b;
    std::reverse(p.container_order.begin(), p.container_order.end());
    list.push_back(std::move(p));
  }
  PackingProgram t = b;
  stable_sort_list(t.sequence, [&](std::uint64_t x, std::uint64_t y) {
    return cmp_copies_by_copy_index_then_volume_desc(table, project, x, y);
  });
  list.push_back(t);
  t.rule = 1;
  list.push_back(t);
  {
    PackingProgram p = packing_box::identity_packing_program(project);
    p.container_order = b.container_order;
    p.rule = 1;
    list.push_back(std::move(p));
  }
  // Lays each box on its flattest side and places the widest footprints first. It must stay last,
  // since extend_with_container_orders takes fixed.back() as its second template.
  PackingProgram f = b;
  f.rule = 0;
  for (std::size_t c = 0; c < table.size(); ++c) {
    const BoxItem& item = project.items[table.copy_types[c]];
    std::uint64_t best = 0;
    for (std::size_t j = 1; j < item.orientations.size(); ++j)
      if (vertical_extent(item.dimensions, item.orientations[j]) <
          vertical_extent(item.dimensions, item.orientations[best]))
        best = j;
    // The strict comparison above keeps the earliest orientation among equally low ones.
    f.orientation_genes[c] = best;
  }
  // Runs after the genes are set, because the footprint depends on the chosen orientation.
  stable_sort_list(f.sequence, [&](std::uint64_t x, std::uint64_t y) {
    return cmp_copies_by_footprint_desc(project, table, f.orientation_genes, x, y);
  });
  list.push_back(std::move(f));
  // Comes last because the sorts and genes above work on the original copy numbers.
  for (auto& p : list) p = canonical_packing_program(table, p);
  return list;
}

namespace {

// Tries each remaining element at position d, recurses, and swaps back so the next choice starts
// from the same order. From 0, 1, 2 it yields 012, 021, 102, 120, 210, 201. An empty order yields
// one empty result.
void enumerate_from(std::vector<std::uint64_t>& order, std::size_t d, std::vector<std::vector<std::uint64_t>>& out) {
  if (d >= order.size()) {
    out.push_back(order);
    return;
  }
  for (std::size_t i = d; i < order.size(); ++i) {
    std::swap(order[d], order[i]);
    enumerate_from(order, d + 1, out);
    std::swap(order[d], order[i]);
  }
}

}  // namespace

std::vector<std::vector<std::uint64_t>> enumerate_container_orders(std::vector<std::uint64_t> order) {
  std::vector<std::vector<std::uint64_t>> out;
  enumerate_from(order, 0, out);
  return out;
}

// Adds four programs per container order: the first fixed program under rules 3, 4 and 5, and the
// last one with its own rule. Two types have 2 orders and gain 8 programs, three types have 6 and
// gain 24. From four types on, three sorted orders replace the full enumeration and add 12.
// Repeats are left for the starting phase to drop.
std::vector<PackingProgram> extend_with_container_orders(const BoxProject& project, const BoxCopyTable& table,
                                                         std::vector<PackingProgram> fixed) {
  if (project.containers.size() < 2 || fixed.empty()) return fixed;
  const PackingProgram l0 = fixed.front();
  const PackingProgram ll = fixed.back();
  std::vector<std::vector<std::uint64_t>> orders;
  if (project.containers.size() < 4) {
    orders = enumerate_container_orders(l0.container_order);
  } else {
    for (std::uint32_t rule : {0U, 1U, 2U}) {
      std::vector<std::uint64_t> o = l0.container_order;
      std::stable_sort(o.begin(), o.end(), [&](std::uint64_t a, std::uint64_t b) {
        return cmp_container_types_by_rule(project, rule, a, b);
      });
      orders.push_back(std::move(o));
    }
  }
  for (const auto& o : orders) {
    for (std::uint8_t r : {3, 4, 5}) {
      PackingProgram p = l0;
      p.container_order = o;
      p.rule = r;
      fixed.push_back(canonical_packing_program(table, p));
    }
    PackingProgram p = ll;
    p.container_order = o;
    fixed.push_back(canonical_packing_program(table, p));
  }
  return fixed;
}

std::vector<PackingProgram> run_box_starting_phase(const BoxSearchContext& ctx,
                                                   const std::vector<PackingProgram>& fixed, std::uint64_t seed,
                                                   std::uint64_t quick_capacity) {
  // A third of the quick capacity goes to starting programs, and at least one: 96 gives 32.
  std::uint64_t n = quick_capacity / 3;
  if (n < 2) n = 1;
  const std::vector<PackingProgram> extended = extend_with_container_orders(ctx.project, ctx.table, fixed);
  std::vector<PackingProgram> tried;
  std::unordered_set<PackingProgram, PackingProgramHash> seen;
  bool stopped = false;
  for (const auto& p : extended) {
    if (!box_work_remains(ctx)) {
      stopped = true;
      break;
    }
    if (tried.size() >= n) break;
    if (!seen.insert(p).second) continue;
    (void)decode_packing_program_cached(ctx, p);
    tried.push_back(p);
  }
  // The fallback is the same program as the solver's baseline, so the result is not empty even
  // when no work was left at the start.
  if (tried.empty()) tried.push_back(build_refined_box_seeds(ctx.project, ctx.table).front());
  if (stopped) return tried;
  BoxSeedGenerator rng(seed);
  // Repeats use up an attempt without adding a program, so this bound ends the loop when few
  // distinct programs exist.
  const std::uint64_t attempts = platform::sat_mul<std::uint64_t>(20, ctx.evaluation_capacity);
  for (std::uint64_t a = 0; a < attempts; ++a) {
    if (!box_work_remains(ctx)) break;
    if (tried.size() >= n || tried.size() >= ctx.evaluation_capacity) break;
    // Copied for its list lengths and contents to shuffle; the sequence, genes, container order
    // and rule are all redrawn below.
    PackingProgram r = tried.front();
    // Fisher-Yates shuffle from the end: position i - 1 swaps with a position drawn below i.
    for (std::size_t i = r.sequence.size(); i >= 2; --i) std::swap(r.sequence[i - 1], r.sequence[rng.below(i)]);
    for (std::size_t c = 0; c < ctx.table.size(); ++c) {
      // An item with fewer than two orientations takes gene 0 without a draw, so it does not
      // advance the generator.
      const std::uint64_t m = ctx.copy_item(c).orientations.size();
      r.orientation_genes[c] = m < 2 ? 0 : rng.below(m);
    }
    for (std::size_t i = r.container_order.size(); i >= 2; --i)
      std::swap(r.container_order[i - 1], r.container_order[rng.below(i)]);
    r.rule = static_cast<std::uint8_t>(rng.below(12));
    r = canonical_packing_program(ctx.table, r);
    if (!seen.insert(r).second) continue;
    (void)decode_packing_program_cached(ctx, r);
    tried.push_back(std::move(r));
  }
  return tried;
}

}  // namespace packing_refined
