// Whole-program generators: distance, perturbation, Local proposals and crossover.
#include <algorithm>
#include <unordered_set>

#include "packing_refined/operators.hpp"

namespace packing_refined {

// Advances the caller's state by one xorshift64* step, the same step as BoxSeedGenerator::next.
// The state must not be zero, since zero maps to itself and would yield 0 on every draw. Because
// the state is shared by reference, adding or reordering draws changes everything generated after
// them.
std::uint64_t box_draw(std::uint64_t& s) {
  s ^= s >> 12;
  s ^= s << 25;
  s ^= s >> 27;
  return s * 0x2545F4914F6CDD1DULL;
}

// Adds up how far each copy moved, the genes that differ, the container slots that differ, and 1
// for a different rule. Sequences 0 1 2 and 2 0 1 give 1 + 1 + 2 = 4. Both programs are made
// canonical first, so two spellings of one program have distance 0.
std::uint64_t packing_program_distance(const BoxSearchContext& ctx, const PackingProgram& a0,
                                       const PackingProgram& b0) {
  const PackingProgram a = canonical_packing_program(ctx.table, a0);
  const PackingProgram b = canonical_packing_program(ctx.table, b0);
  std::vector<std::uint64_t> pos_b(ctx.copy_count(), 0);
  for (std::size_t i = 0; i < b.sequence.size(); ++i)
    if (b.sequence[i] < pos_b.size()) pos_b[b.sequence[i]] = i;
  std::uint64_t d = 0;
  for (std::size_t i = 0; i < a.sequence.size(); ++i) {
    const std::uint64_t c = a.sequence[i];
    if (c >= pos_b.size()) throw BoxSolveFault("sequence entry beyond the copies");
    const std::uint64_t p = pos_b[c];
    d += p > i ? p - i : i - p;
  }
  // Compares only the common length; entries beyond the shorter list add nothing.
  auto differing = [](const std::vector<std::uint64_t>& x, const std::vector<std::uint64_t>& y) {
    std::uint64_t n = 0;
    for (std::size_t k = 0; k < std::min(x.size(), y.size()); ++k) n += x[k] != y[k] ? 1 : 0;
    return n;
  };
  d += differing(a.orientation_genes, b.orientation_genes);
  d += differing(a.container_order, b.container_order);
  d += a.rule != b.rule ? 1 : 0;
  return d;
}

// Returns a varied program and whether it differs from the input; nothing is decoded here. Mode 0
// reshuffles the whole sequence and redraws every orientation, whatever the strength. The other
// modes move up to strength copies. With strength 0 or no work left, the input comes back with
// false and no draw is made.
std::pair<PackingProgram, bool> perturb_packing_program(const BoxSearchContext& ctx, PackingProgram p,
                                                        std::uint64_t strength, std::uint64_t& g,
                                                        std::uint64_t iteration, std::uint64_t index) {
  if (strength == 0 || !box_work_remains(ctx)) return {std::move(p), false};
  const PackingProgram p0 = p;
  // Reducing both terms first keeps the sum from overflowing. Iteration 4 with index 1 gives mode
  // 2, and three consecutive indexes of one iteration cover all three modes.
  const std::uint64_t mode = (iteration % 3 + index % 3) % 3;
  const std::uint64_t n = p.sequence.size();
  if (mode != 0) {
    // Capping at n also means an empty sequence takes no step, so p.sequence[i] is valid inside
    // the loop.
    const std::uint64_t steps = std::min(strength, n);
    for (std::uint64_t s = 0; s < steps; ++s) {
      std::uint64_t i = 0, j = 0;
      if (n >= 2) {
        i = box_draw(g) % n;
        j = box_draw(g) % n;
      }
      const std::uint64_t c = p.sequence[i];
      p.sequence.erase(p.sequence.begin() + static_cast<std::ptrdiff_t>(i));
      p.sequence.insert(p.sequence.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(j, n - 1)), c);
    }
  } else {
    // Shuffles from the back: for n = 4, i takes 3, 2 and 1, each swapped with a position from 0
    // to i.
    for (std::uint64_t i = n; i-- > 1;) std::swap(p.sequence[i], p.sequence[box_draw(g) % (i + 1)]);
  }
  p.rule = static_cast<std::uint8_t>(box_draw(g) % 12);
  for (std::size_t j = 0; j < ctx.copy_count(); ++j) {
    const std::uint64_t m = ctx.copy_item(j).orientations.size();
    // Mode 0 redraws every copy without spending a draw on the decision; the other modes redraw
    // about one in three.
    const bool redraw = mode == 0 || box_draw(g) % 3 == 0;
    if (!redraw) continue;
    p.orientation_genes[j] = m >= 2 ? box_draw(g) % m : 0;
  }
  const std::uint64_t k = p.container_order.size();
  if (k >= 2) {
    const std::uint64_t i = box_draw(g) % k;
    const std::uint64_t j = box_draw(g) % k;
    std::swap(p.container_order[i], p.container_order[j]);
  }
  p = canonical_packing_program(ctx.table, p);
  // Moves can cancel out or vanish in the canonical form, so the change is measured instead of
  // assumed.
  const bool changed = packing_program_distance(ctx, p0, p) != 0;
  return {std::move(p), changed};
}

// Makes up to w variants by moving a window of the entrance order to the front of the sequence.
// With order a b c d and step 2, round 0 fronts a b, round 1 b c and round 3 d a. Each new variant
// is decoded, which fills the cache for later lookups.
std::vector<PackingProgram> box_local_proposals(const BoxSearchContext& ctx, const PackingProgram& program,
                                                std::uint64_t w, std::uint64_t step) {
  std::vector<PackingProgram> out;
  if (w == 0 || !box_work_remains(ctx)) return out;
  const std::vector<std::uint64_t> L = entrance_copy_order(ctx, program);
  const std::uint64_t h = std::min<std::uint64_t>(L.size(), std::max<std::uint64_t>(step, 1));
  static constexpr std::array<std::uint8_t, 6> kUpper = {9, 3, 10, 4, 11, 5};
  std::unordered_set<PackingProgram, PackingProgramHash> proposed;
  std::vector<char> in_front(ctx.copy_count(), 0);
  for (std::uint64_t r = 0; r < w; ++r) {
    if (!box_work_remains(ctx)) break;
    std::fill(in_front.begin(), in_front.end(), 0);
    PackingProgram q = program;
    q.sequence.clear();
    for (std::uint64_t j = 0; j < h && !L.empty(); ++j) {
      const std::uint64_t c = L[(r + j) % L.size()];
      if (c < in_front.size() && !in_front[c] &&
          std::find(program.sequence.begin(), program.sequence.end(), c) != program.sequence.end()) {
        in_front[c] = 1;
        q.sequence.push_back(c);
      }
    }
    // The remaining copies follow in their old order, so the sequence neither gains nor loses a
    // copy.
    for (std::uint64_t c : program.sequence)
      if (c >= in_front.size() || !in_front[c]) q.sequence.push_back(c);
    q.rule = kUpper[r % 6];
    q = canonical_packing_program(ctx.table, q);
    // Repeats are dropped before decoding and cost no evaluation, so fewer than w programs may
    // come back.
    if (q == program || !proposed.insert(q).second) continue;
    (void)decode_packing_program_cached(ctx, q);
    out.push_back(std::move(q));
  }
  return out;
}

// Crosses two programs: the front of a's sequence, then the copies still missing in b's order.
// With a = 0 1 2 3, b = 3 2 1 0 and l = 1, the child is 0 1 3 2.
std::vector<PackingProgram> recombine_packing_programs(const BoxSearchContext& ctx, const PackingProgram& a,
                                                       const PackingProgram& b, std::uint64_t attempts,
                                                       std::uint64_t& g) {
  std::vector<PackingProgram> out;
  const std::uint64_t n = a.sequence.size();
  if (n <= 1 || attempts == 0 || !box_work_remains(ctx)) return out;
  std::unordered_set<PackingProgram, PackingProgramHash> proposed;
  std::vector<char> taken(ctx.copy_count(), 0);
  for (std::uint64_t r = 0; r < attempts; ++r) {
    if (!box_work_remains(ctx)) break;
    // l is at most n - 2, so the front of l + 1 copies always leaves at least one place to b.
    const std::uint64_t l = n - 1 >= 2 ? box_draw(g) % (n - 1) : 0;
    std::fill(taken.begin(), taken.end(), 0);
    PackingProgram child;
    child.orientation_genes = a.orientation_genes;
    for (std::uint64_t k = 0; k <= l; ++k) {
      child.sequence.push_back(a.sequence[k]);
      if (a.sequence[k] < taken.size()) taken[a.sequence[k]] = 1;
    }
    for (std::uint64_t c : b.sequence)
      if (c < taken.size() && !taken[c]) {
        taken[c] = 1;
        child.sequence.push_back(c);
        // The gene comes from the parent that placed the copy, so position and orientation are
        // inherited together.
        if (c < b.orientation_genes.size()) child.orientation_genes[c] = b.orientation_genes[c];
      }
    child.container_order = b.container_order;
    child.rule = r % 2 == 0 ? b.rule : a.rule;
    child = canonical_packing_program(ctx.table, child);
    if (child == a || child == b || !proposed.insert(child).second) continue;
    (void)decode_packing_program_cached(ctx, child);
    out.push_back(std::move(child));
  }
  return out;
}

}  // namespace packing_refined
