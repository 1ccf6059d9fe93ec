// Moves of the polygon problem: their application, the proposal list built from a state's
// layout, and the order crossover.
#include <algorithm>

#include "nesting_refined_irregular/problem.hpp"

namespace nesting_refined_irregular {

namespace {
void drop_layout(IrregularProblemState& s) {
  s.materialisation.reset();
  s.pinned_sheets.reset();
}
}  // namespace

// False means the move was refused. The cases that edit an order here decide that before their
// first write, so s is then unchanged. BlockRebuild and RelocatePart hand back their helper's
// answer and do not reach drop_layout.
bool IrregularRefinedProblem::apply_local_move(State& s, const LocalMove& m) const {
  auto& order = s.decode_order.instance_order;
  switch (m.kind) {
    case LocalMoveKind::BlockRebuild:
      if (deadline_passed() || stop_requested()) return false;
      return construct_contact_pair_blocks(s, m.mode);
    case LocalMoveKind::RelocatePart:
      if (m.mode > 1) return false;
      return relocate_instance_by_contact(s, m.mode, m.first, m.second);
    case LocalMoveKind::SwapPositions: {
      const auto len = order.size();
      if (m.first >= len || m.second >= len || m.first == m.second) return false;
      std::swap(order[m.first], order[m.second]);
      break;
    }
    case LocalMoveKind::MovePosition: {
      const auto len = order.size();
      if (m.first >= len || m.second >= len || m.first == m.second) return false;
      const auto v = order[m.first];
      order.erase(order.begin() + static_cast<std::ptrdiff_t>(m.first));
      // The target counts in the list after the erase: moving 0 to 2 in A B C D gives B C A D.
      // Target 3 appends, as three entries are left.
      order.insert(order.begin() + static_cast<std::ptrdiff_t>(m.second), v);
      break;
    }
    case LocalMoveKind::ReverseSegment: {
      // The segment is half-open, so m.second may equal the size: 1 and 3 turn A B C D into A C B
      // D.
      if (!(m.first < m.second && m.second <= order.size())) return false;
      std::reverse(order.begin() + static_cast<std::ptrdiff_t>(m.first),
                   order.begin() + static_cast<std::ptrdiff_t>(m.second));
      break;
    }
    case LocalMoveKind::RotateOrientation: {
      auto& lists = s.decode_order.orientation_orders;
      if (m.first >= lists.size() || lists[m.first].empty()) return false;
      auto& list = lists[m.first];
      auto it = std::find(list.begin(), list.end(), m.orientation);
      if (it == list.end() || it == list.begin()) return false;
      // Turns the whole list cyclically instead of lifting one entry out: picking the third of a b
      // c d gives c d a b.
      std::rotate(list.begin(), it, list.end());
      break;
    }
    case LocalMoveKind::MoveToFront: {
      // m.first is an instance to look for here, not a position. Only the range up to it turns, so
      // the others keep their relative order: 4 7 2 9 with 2 becomes 2 4 7 9.
      auto it = std::find(order.begin(), order.end(), m.first);
      if (it == order.end() || it == order.begin()) return false;
      std::rotate(order.begin(), it, it + 1);
      break;
    }
    case LocalMoveKind::SwapStock: {
      auto& stock = s.decode_order.stock_order;
      if (m.first >= stock.size() || m.second >= stock.size() || m.first == m.second) return false;
      std::swap(stock[m.first], stock[m.second]);
      break;
    }
  }
  drop_layout(s);
  return true;
}

// Nothing is applied here; relocations come first, then moves to the front, rotations and
// neighbour swaps. Without a layout only the last two groups appear.
std::vector<LocalMove> IrregularRefinedProblem::propose_local_moves(const State& s) const {
  std::vector<LocalMove> out;
  auto ev = evaluate_irregular_state(s);
  if (ev->layout) {
    const auto& sheets = ev->layout->result.sheets;
    const auto& weak = ev->layout->analysis.weak_sheet_indices;
    std::vector<const PolygonPlacement*> refs;
    for (std::size_t k = 0; k < weak.size() && k < 2; ++k) {
      const std::uint64_t w = weak[k];
      if (w >= sheets.size()) continue;
      refs.clear();
      for (const auto& pl : sheets[w].placements) refs.push_back(&pl);
      // The largest x translation comes first, then the larger y, so the cut to three below takes
      // the parts placed farthest along x.
      std::stable_sort(refs.begin(), refs.end(), [](const PolygonPlacement* a, const PolygonPlacement* b) {
        if (a->translation.x != b->translation.x) return a->translation.x > b->translation.x;
        return a->translation.y > b->translation.y;
      });
      for (std::size_t q = 0; q < refs.size() && q < 3; ++q) {
        auto it = instance_index.find(refs[q]->part_instance_id);
        if (it == instance_index.end()) continue;
        out.push_back(LocalMove::of(LocalMoveKind::RelocatePart, it->second, w, 0));
        out.push_back(LocalMove::of(LocalMoveKind::RelocatePart, it->second, w, 1));
        // With one sheet the successor would be w itself and repeat the first move; with three,
        // sheet 2 wraps to 0.
        if (sheets.size() >= 2)
          out.push_back(LocalMove::of(LocalMoveKind::RelocatePart, it->second, (w + 1) % sheets.size(), 0));
      }
    }
    // This ends the whole proposal, not just the layout part: no rotations or neighbour swaps
    // follow.
    if (n() > 24) return out;
    for (const std::uint64_t w : weak) {
      auto sh = std::find_if(sheets.begin(), sheets.end(),
                             [&](const IrregularSheetLayout& x) { return x.sheet_index == w; });
      if (sh == sheets.end()) continue;
      for (const auto& pl : sh->placements)
        if (auto it = instance_index.find(pl.part_instance_id); it != instance_index.end())
          out.push_back(LocalMove::of(LocalMoveKind::MoveToFront, it->second));
    }
  }
  const auto& lists = s.decode_order.orientation_orders;
  for (std::uint64_t i = 0; i < lists.size(); ++i)
    if (lists[i].size() >= 2) out.push_back(LocalMove::of(LocalMoveKind::RotateOrientation, i, 0, 0, lists[i][1]));
  const auto len = s.decode_order.instance_order.size();
  for (std::uint64_t j = 0; j + 1 < len; ++j) out.push_back(LocalMove::of(LocalMoveKind::SwapPositions, j, j + 1));
  return out;
}

// The child takes the first half of state's order, then partner's remaining instances in partner's
// sequence: 1 2 3 4 with 4 3 2 1 gives 1 2 4 3. Skipping those already taken keeps each instance
// single when both parents are permutations of the same set.
IrregularProblemState half_order_crossover(const IrregularProblemState& state, const IrregularProblemState& partner) {
  IrregularProblemState child;
  const auto& a = state.decode_order.instance_order;
  const auto h = a.size() / 2;
  child.decode_order.instance_order.assign(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(h));
  for (auto v : partner.decode_order.instance_order)
    if (std::find(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(h), v) == a.begin() + static_cast<std::ptrdiff_t>(h))
      child.decode_order.instance_order.push_back(v);
  child.decode_order.orientation_orders = state.decode_order.orientation_orders;
  child.decode_order.stock_order = state.decode_order.stock_order;
  auto& lists = child.decode_order.orientation_orders;
  const auto& theirs = partner.decode_order.orientation_orders;
  // The lists are indexed by instance, not by position, so an orientation list follows the
  // instance whose place came from partner.
  for (std::size_t p = h; p < child.decode_order.instance_order.size(); ++p) {
    const auto i = child.decode_order.instance_order[p];
    // Lists of another length are a broken pairing; the child keeps its own entry then.
    if (i < lists.size() && i < theirs.size()) lists[i] = theirs[i];
  }
  return child;
}

}  // namespace nesting_refined_irregular
