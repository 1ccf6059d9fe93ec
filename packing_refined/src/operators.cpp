// Moves on packing programs, their cursors, pinning and the local improvement.
#include "packing_refined/operators.hpp"

#include <algorithm>

#include "platform/saturating.hpp"

namespace packing_refined {

// Gives the number that next_packing_move uses for the same move. A plain relocation and a swap of
// copies share 1, because operator 1 proposes both; a relocation that also sets a rule is 4.
std::uint16_t packing_move_operator(const PackingMove& m) {
  switch (m.kind) {
    case PackingMoveKind::SwapCopies: return 1;
    case PackingMoveKind::SetOrientation: return 2;
    case PackingMoveKind::SwapContainerTypes: return 5;
    case PackingMoveKind::SetRule: return 3;
    case PackingMoveKind::Relocate: return m.with_rule ? 4 : 1;
    case PackingMoveKind::Physical: return 6;
  }
  return 0;
}

namespace {

// The pointer refers into the context's project and is null for an unknown id.
const ContainerType* container_type_of(const BoxSearchContext& ctx, const std::string& id) {
  for (const auto& c : ctx.project.containers)
    if (c.id == id) return &c;
  return nullptr;
}

std::uint64_t position_of(const std::vector<std::uint64_t>& seq, std::uint64_t c) {
  auto it = std::find(seq.begin(), seq.end(), c);
  if (it == seq.end()) throw BoxSolveFault("copy missing from the sequence");
  return static_cast<std::uint64_t>(it - seq.begin());
}

// The seven target positions of a copy at position i of a sequence of n entries.
std::array<std::uint64_t, 7> anchors(std::uint64_t n, std::uint64_t i) {
  // For n = 10 and i = 3 the targets are 0, 2, 5, 7, 9, 2 and 4. Targets may repeat or equal i, so
  // the caller has to skip those that move nothing.
  const std::uint64_t last = n == 0 ? 0 : n - 1;
  return {0, n / 4, n / 2, (3 * n) / 4, last, i == 0 ? 0 : i - 1, std::min(i + 1, last)};
}

// Orientation genes are indexes into the item's own list, so a decoded orientation has to be
// translated back before it can be stored as a gene.
std::uint64_t orientation_index(const BoxItem& item, BoxOrientation o) {
  for (std::size_t j = 0; j < item.orientations.size(); ++j)
    if (item.orientations[j] == o) return j;
  throw BoxSolveFault("placed orientation not allowed for box type " + item.id);
}

}  // namespace

// Builds a key that grows towards the entrance. For a max face the first part is the box's far
// edge. For a min face it is the distance from the origin to the opposite wall: in a container 100
// long, a box at x = 20 gets 80 and one at x = 0 gets 100. Without an entrance the top of the box
// leads.
EntranceKey placement_entrance_key(const BoxSearchContext& ctx, const packing_box::PackedContainer& c,
                                   const packing_box::Placement& p) {
  const BoxItem& item = ctx.copy_item(ctx.copy_number(p.item));
  const auto s = packing_box::rotated(item.dimensions, p.orientation);
  const auto& o = p.origin;
  if (!ctx.project.entrance) return {o.z + s.z, o.x + s.x, o.y + s.y};
  std::uint64_t k0 = 0;
  const ContainerType* type = container_type_of(ctx, c.container_id);
  // An unknown container type counts as size 0, and the comparisons below then give 0 instead of a
  // wrapped difference.
  const std::uint64_t X = type ? type->dimensions.x : 0, Y = type ? type->dimensions.y : 0;
  switch (*ctx.project.entrance) {
    case packing_box::EntranceFace::x_max: k0 = o.x + s.x; break;
    case packing_box::EntranceFace::x_min: k0 = X >= o.x ? X - o.x : 0; break;
    case packing_box::EntranceFace::y_max: k0 = o.y + s.y; break;
    case packing_box::EntranceFace::y_min: k0 = Y >= o.y ? Y - o.y : 0; break;
  }
  return {k0, o.z + s.z, o.x + o.y};
}

// Sorts the largest key first. The sort is stable, so boxes with equal keys keep the order in
// which they were listed, and the result is repeatable.
void order_placements_by_entrance(const BoxSearchContext& ctx, const packing_box::PackedContainer& c,
                                  std::vector<const packing_box::Placement*>& list) {
  std::vector<std::pair<EntranceKey, const packing_box::Placement*>> keyed;
  keyed.reserve(list.size());
  for (const auto* p : list) keyed.emplace_back(placement_entrance_key(ctx, c, *p), p);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return b.first < a.first; });
  for (std::size_t i = 0; i < list.size(); ++i) list[i] = keyed[i].second;
}

// Lists the copies in the order in which moves should try them: unplaced ones first, then the
// containers from last to first, each from the entrance inwards. The program's own sequence fills
// in whatever is still missing, so with no decoded result the list is simply that sequence. The
// order is cached under the program exactly as passed.
std::vector<std::uint64_t> entrance_copy_order(const BoxSearchContext& ctx, const PackingProgram& program) {
  {
    std::lock_guard lock(ctx.placement_mutex);
    if (auto it = ctx.placement_order_cache.find(program); it != ctx.placement_order_cache.end()) return it->second;
  }
  std::vector<std::uint64_t> order;
  std::vector<char> listed(ctx.copy_count(), 0);
  auto add = [&](std::uint64_t c) {
    if (c < listed.size() && !listed[c]) {
      listed[c] = 1;
      order.push_back(c);
    }
  };
  if (SharedBoxResult r = decode_packing_program_cached(ctx, program)) {
    for (const auto& u : r->unplaced) add(ctx.copy_number(u));
    std::vector<const packing_box::Placement*> list;
    for (std::size_t k = r->containers.size(); k-- > 0;) {
      const auto& c = r->containers[k];
      list.clear();
      for (const auto& p : c.placements) list.push_back(&p);
      order_placements_by_entrance(ctx, c, list);
      for (const auto* p : list) add(ctx.copy_number(p->item));
    }
  }
  for (std::uint64_t c : program.sequence) add(c);
  bool full = false;
  {
    std::lock_guard lock(ctx.placement_mutex);
    full = ctx.placement_order_cache.size() >= ctx.evaluation_capacity;
  }
  // Once the cache holds evaluation_capacity orders, further ones are computed again on every
  // call.
  if (!full) {
    std::lock_guard lock(ctx.placement_mutex);
    ctx.placement_order_cache.insert_or_assign(program, order);
  }
  return order;
}

// Returns at most one move. A cursor kept per canonical program and operator advances with each
// call, so repeated calls walk through the neighbourhood instead of proposing the same move again.
std::vector<PackingMove> next_packing_move(const BoxSearchContext& ctx, const PackingProgram& program,
                                           std::uint16_t op) {
  const std::size_t N = ctx.copy_count();
  const std::uint64_t n = program.sequence.size();
  const std::uint64_t cursor_limit = platform::sat_mul<std::uint64_t>(5, ctx.evaluation_capacity);
  // With more than 64 copies the move is computed straight from the cursor. The full list would
  // grow with the square of the sequence: 64 copies already give 64 × 63 × 3 = 12096 moves for
  // operator 4.
  if (N > 64 && (op == 1 || op == 2 || op == 4)) {
    const std::vector<std::uint64_t> L = entrance_copy_order(ctx, program);
    const std::uint64_t m = L.size();
    if (m == 0) return {};
    CursorKey key{canonical_packing_program(ctx.table, program), op};
    std::lock_guard lock(ctx.cursor_mutex);
    // When the table is full, a new program clears all cursors, so every walk starts again from 0.
    if (ctx.move_cursors.size() >= cursor_limit && !ctx.move_cursors.contains(key)) ctx.move_cursors.clear();
    std::uint64_t& cur = ctx.move_cursors.try_emplace(std::move(key), 0).first->second;
    const std::uint64_t v = cur;
    static constexpr std::array<std::uint8_t, 6> kUpper = {9, 3, 10, 4, 11, 5};
    // Looks at up to 12 cursor positions and skips those that change nothing, such as a copy with
    // one orientation. The cursor is advanced before each test, so the next call does not revisit
    // skipped positions.
    for (std::uint64_t d = 1; d <= 12; ++d) {
      const std::uint64_t r = platform::sat_add(v, d - 1);
      cur = platform::sat_add<std::uint64_t>(r, 1);
      const std::uint64_t c = L[r % m];
      // q counts the full rounds through L. With 100 copies and r = 130, the copy is L[30] and q =
      // 1 selects the second anchor.
      const std::uint64_t q = r / m;
      if (op == 2) {
        const BoxItem& item = ctx.copy_item(c);
        const std::uint64_t k = item.orientations.size();
        if (k >= 2) {
          const std::uint64_t g = program.orientation_genes[c];
          // The offset runs from 1 to k - 1, so the current gene is never proposed. With 3
          // orientations and gene 0, successive rounds propose 1, 2, then 1 again.
          return {PackingMove::set_orientation(c, (g + 1 + (q % (k - 1))) % k)};
        }
      } else {
        const std::uint64_t i = position_of(program.sequence, c);
        const std::uint64_t target = anchors(n, i)[q % 7];
        // The rule changes only after all seven anchors have had their round: q from 0 to 6 uses
        // rule 9, and q from 7 to 13 uses rule 3.
        if (target != i)
          return {PackingMove::relocate(c, target, op == 4, op == 4 ? kUpper[(q / 7) % 6] : std::uint8_t{0})};
      }
    }
    return {};
  }
  std::vector<PackingMove> M;
  switch (op) {
    case 1:
    case 4: {
      const std::vector<std::uint64_t> L = entrance_copy_order(ctx, program);
      for (std::uint64_t c : L) {
        const std::uint64_t i = position_of(program.sequence, c);
        for (std::uint64_t t = 0; t < n; ++t) {
          if (t == i) continue;
          if (op == 1) {
            M.push_back(PackingMove::relocate(c, t, false, 0));
          } else {
            for (std::uint8_t r : {3, 4, 5}) M.push_back(PackingMove::relocate(c, t, true, r));
          }
        }
      }
      // Only neighbours in the sequence are swapped, and these moves come after all relocations.
      if (op == 1)
        for (std::uint64_t k = 0; k + 1 < n; ++k)
          M.push_back(PackingMove::swap_copies(program.sequence[k], program.sequence[k + 1]));
      break;
    }
    case 2: {
      const std::vector<std::uint64_t> L = entrance_copy_order(ctx, program);
      std::vector<packing_box::Dimensions> sizes;
      for (std::uint64_t c : L) {
        const BoxItem& item = ctx.copy_item(c);
        sizes.clear();
        for (std::size_t j = 0; j < item.orientations.size(); ++j) {
          const auto s = packing_box::rotated(item.dimensions, item.orientations[j]);
          // Orientations that give the same rotated size are offered once, so a cube yields a
          // single move. The current gene may be among the moves; apply_packing_move turns it
          // down.
          if (std::find(sizes.begin(), sizes.end(), s) != sizes.end()) continue;
          sizes.push_back(s);
          M.push_back(PackingMove::set_orientation(c, j));
        }
      }
      break;
    }
    case 3:
      for (std::uint8_t r = 0; r < 12; ++r)
        if (r != program.rule) M.push_back(PackingMove::set_rule(r));
      break;
    case 5: {
      const auto& co = program.container_order;
      for (std::size_t i = 0; i < co.size(); ++i)
        for (std::size_t j = i + 1; j < co.size(); ++j) M.push_back(PackingMove::swap_container_types(co[i], co[j]));
      break;
    }
    default: break;
  }
  if (M.empty()) return {};
  CursorKey key{canonical_packing_program(ctx.table, program), op};
  std::lock_guard lock(ctx.cursor_mutex);
  auto it = ctx.move_cursors.find(key);
  // Unlike the branch for large orders, a full table is kept here. A program without a cursor then
  // gets the first move on every call.
  if (it == ctx.move_cursors.end() && ctx.move_cursors.size() >= cursor_limit) return {M.front()};
  if (it == ctx.move_cursors.end()) it = ctx.move_cursors.try_emplace(std::move(key), 0).first;
  const std::uint64_t v = it->second;
  it->second = platform::sat_add<std::uint64_t>(v, 1);
  // The remainder restarts the walk once the whole list has been used.
  return {M[v % M.size()]};
}

// Copies the orientations the decoder actually used into the genes, then lowers the rule by 3, so
// 10 becomes 7 and 4 becomes 1. Rules whose remainder by 6 is below 3 are left alone. Unplaced
// copies keep their gene. The decode goes through the cache but may use up an evaluation.
void pin_decoded_orientations(const BoxSearchContext& ctx, PackingProgram& program) {
  const std::uint8_t r = program.rule;
  if (r % 6 < 3) return;
  if (SharedBoxResult res = decode_packing_program_cached(ctx, program)) {
    for (const auto& c : res->containers)
      for (const auto& p : c.placements) {
        const std::uint64_t n = ctx.copy_number(p.item);
        program.orientation_genes[n] = orientation_index(ctx.copy_item(n), p.orientation);
      }
  }
  program.rule = static_cast<std::uint8_t>(r - 3);
}

// Works on a copy, so program changes only when the result is true. False means the move was
// invalid or left the canonical program as it was.
bool apply_packing_move(const BoxSearchContext& ctx, PackingProgram& program, const PackingMove& m) {
  PackingProgram q = program;
  // a and b are values to look up, not positions.
  auto swap_in = [](std::vector<std::uint64_t>& v, std::uint64_t a, std::uint64_t b) {
    if (a == b) return false;
    auto ia = std::find(v.begin(), v.end(), a), ib = std::find(v.begin(), v.end(), b);
    if (ia == v.end() || ib == v.end()) return false;
    std::iter_swap(ia, ib);
    return true;
  };
  switch (m.kind) {
    case PackingMoveKind::SwapCopies:
      if (!swap_in(q.sequence, m.a, m.b)) return false;
      break;
    case PackingMoveKind::SwapContainerTypes:
      if (!swap_in(q.container_order, m.a, m.b)) return false;
      break;
    case PackingMoveKind::SetOrientation: {
      if (m.a >= ctx.copy_count()) return false;
      const std::uint64_t k = ctx.copy_item(m.a).orientations.size();
      if (k < 2 || m.b >= k) return false;
      // Pinning comes before the comparison, because under the upper rules the gene need not match
      // the orientation in the decoded packing.
      pin_decoded_orientations(ctx, q);
      if (q.orientation_genes[m.a] == m.b) return false;
      q.orientation_genes[m.a] = m.b;
      break;
    }
    case PackingMoveKind::SetRule:
      if (m.rule > 11) return false;
      // Going from an upper rule to a lower one, such as 4 to 1, first carries the decoded
      // orientations into the genes. Going from 1 to 4 needs no pinning.
      if (m.rule % 6 <= 2 && q.rule % 6 > 2) pin_decoded_orientations(ctx, q);
      q.rule = m.rule;
      break;
    case PackingMoveKind::Relocate: {
      const std::uint64_t n = q.sequence.size();
      if (m.b >= n || (m.with_rule && m.rule > 11)) return false;
      auto it = std::find(q.sequence.begin(), q.sequence.end(), m.a);
      if (it == q.sequence.end()) return false;
      q.sequence.erase(it);
      // m.b is the position in the finished sequence. Moving copy 0 of 0 1 2 3 to position 2 gives
      // 1 2 0 3. After the erase n - 1 entries remain, so any m.b below n is a valid place to
      // insert.
      q.sequence.insert(q.sequence.begin() + static_cast<std::ptrdiff_t>(m.b), m.a);
      if (m.with_rule) q.rule = m.rule;
      break;
    }
    case PackingMoveKind::Physical: throw BoxSolveFault("a physical move is not a program move");
  }
  q = canonical_packing_program(ctx.table, q);
  if (q == program) return false;
  program = std::move(q);
  return true;
}

// Climbs in at most two passes. Each pass tries moves from the same starting program and adopts
// only the best improvement, so moves tried within a pass do not build on one another. With no
// passes, a zero evaluation limit or no work left, the program comes back unchanged.
ImprovementReport improve_packing_program(const BoxSearchContext& ctx, PackingProgram program,
                                          const ImproveSettings& settings, const ImproveCall& call) {
  ImprovementReport rep;
  rep.program = std::move(program);
  if (settings.passes == 0 || (settings.evaluation_limit && *settings.evaluation_limit == 0) ||
      !box_work_remains(ctx))
    return rep;
  // Only this call's own decodes count, not those other threads make meanwhile.
  const std::uint64_t e0 = box_thread_decodes();
  // A program that could not be decoded scores kInvalidObjective.
  auto objective_of = [&](const PackingProgram& p) {
    SharedBoxResult r = decode_packing_program_cached(ctx, p);
    return r ? box_result_objective(*r) : kInvalidObjective;
  };
  BoxObjective s = objective_of(rep.program);
  // Counts programs scored, including those answered by the cache, so it can differ from the
  // number of decodes.
  rep.evaluations = 1;
  // Five operators with two tries each allow 10 comparisons in a pass, so even the larger cap of 8
  // can end it early.
  const std::uint64_t cap = call.stage == 4 ? 8 : 2;
  const std::uint64_t passes = std::min<std::uint64_t>(settings.passes, 2);
  const std::uint64_t offset = platform::sat_add(call.first_counter, call.second_counter);
  static constexpr std::array<std::uint16_t, 5> kOps = {4, 2, 1, 3, 5};
  for (std::uint64_t pass = 0; pass < passes; ++pass) {
    if (!box_work_remains(ctx)) break;
    std::optional<std::pair<PackingProgram, BoxObjective>> best;
    std::uint64_t compared = 0;
    bool pass_over = false;
    for (std::uint64_t k = 0; k < 5 && !pass_over; ++k) {
      // Rotates the starting operator by pass and call counters. An offset of 7 in pass 1 starts
      // at index 3, which is operator 3. Reducing the offset first keeps the sum from overflowing.
      const std::uint16_t op = kOps[(k + pass + offset % 5) % 5];
      for (int t = 0; t < 2; ++t) {
        if (!box_work_remains(ctx) || compared >= cap ||
            (settings.evaluation_limit && rep.evaluations >= *settings.evaluation_limit)) {
          pass_over = true;
          break;
        }
        const auto moves = next_packing_move(ctx, rep.program, op);
        if (moves.empty() || moves[0].kind == PackingMoveKind::Physical) break;
        PackingProgram q = rep.program;
        // A move that changes nothing uses up one of the operator's two tries but counts neither
        // towards the cap nor as an evaluation.
        if (!apply_packing_move(ctx, q, moves[0])) continue;
        const BoxObjective o = objective_of(q);
        rep.evaluations += 1;
        rep.by_kind[packing_move_operator(moves[0])] += 1;
        // A candidate must beat the starting program and the best so far. One that is displaced
        // later is not added to the rejected count.
        if (box_result_is_better(o, s) && (!best || box_result_is_better(o, best->second))) {
          best.emplace(std::move(q), o);
        } else {
          rep.rejected += 1;
        }
        compared += 1;
      }
    }
    // A pass without improvement ends the climb.
    if (!best) break;
    s = best->second;
    rep.program = std::move(best->first);
    rep.improving_passes += 1;
  }
  // The difference also covers decodes made while pinning orientations or ordering copies, which
  // rep.evaluations leaves out.
  ctx.local_decodes.fetch_add(box_thread_decodes() - e0, std::memory_order_relaxed);
  return rep;
}

}  // namespace packing_refined
