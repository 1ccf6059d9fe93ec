// File: nesting_refined/moves.hpp
//
// The moves of the layout search: edits of a state's decisions (order, turns, stock preference,
// directives, decoder) and geometric actions on its decoded sheets, with their text form (which
// breaks ties between equally good moves) and a set that drops repeats.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "nesting_core/analysis.hpp"
#include "nesting_core/instances.hpp"
#include "nesting_refined/edges.hpp"
#include "nesting_refined/state.hpp"

namespace nesting_refined {

// nesting_refined::ConstructionChoice: the parameters of a constructive rebuild.
struct ConstructionChoice {
  std::uint8_t axis = 0;  // 0 parts stack towards growing x, 1 towards growing y
  bool patterns = false;
  std::uint64_t beam_width = 1;
  bool reduce_sheets = false;
  friend bool operator==(const ConstructionChoice&, const ConstructionChoice&) = default;
};

namespace action {
struct Rebuild {
  std::uint64_t suffix = 0;  // sheets at the end to rebuild; 0 rebuilds all
  ConstructionChoice choice;
  friend bool operator==(const Rebuild&, const Rebuild&) = default;
};
struct Compact {
  std::uint64_t sheet = 0;
  std::uint8_t axis = 0;
  friend bool operator==(const Compact&, const Compact&) = default;
};
struct Repack {
  std::uint64_t sheet = 0;
  std::uint8_t axis = 0;
  friend bool operator==(const Repack&, const Repack&) = default;
};
struct FreeStrip {
  std::uint64_t sheet = 0;
  std::uint8_t axis = 0;
  friend bool operator==(const FreeStrip&, const FreeStrip&) = default;
};
struct Evacuate {
  std::uint64_t sheet = 0;
  std::uint8_t axis = 0;
  friend bool operator==(const Evacuate&, const Evacuate&) = default;
};
struct Insert {
  std::uint64_t part = 0;
  std::uint64_t sheet = 0;
  std::uint8_t axis = 0;
  friend bool operator==(const Insert&, const Insert&) = default;
};
}  // namespace action

// nesting_refined::GeometryAction: an action on the decoded sheets (index = variant index).
using GeometryAction = std::variant<action::Rebuild, action::Compact, action::Repack, action::FreeStrip,
                                    action::Evacuate, action::Insert>;

namespace move {
struct Geometry {
  GeometryAction action;
  friend bool operator==(const Geometry&, const Geometry&) = default;
};
struct Swap {
  std::uint64_t left = 0, right = 0;
  friend bool operator==(const Swap&, const Swap&) = default;
};
struct Relocate {
  std::uint64_t from = 0, to = 0;
  friend bool operator==(const Relocate&, const Relocate&) = default;
};
struct RelocateBlock {
  std::uint64_t start = 0, length = 0, to = 0;
  friend bool operator==(const RelocateBlock&, const RelocateBlock&) = default;
};
struct ToggleRotation {
  std::uint64_t part = 0;
  friend bool operator==(const ToggleRotation&, const ToggleRotation&) = default;
};
struct Reverse {
  std::uint64_t start = 0, end = 0;
  friend bool operator==(const Reverse&, const Reverse&) = default;
};
struct ChangeDecoder {
  std::uint8_t decoder = 0;  // 0 MaxRectsBssf, 1 SkylineBottomLeft, 2 GuillotineBssf
  friend bool operator==(const ChangeDecoder&, const ChangeDecoder&) = default;
};
struct SwapStockPreference {
  std::uint64_t left = 0, right = 0;
  friend bool operator==(const SwapStockPreference&, const SwapStockPreference&) = default;
};
struct PlaceAdjacent {
  std::uint64_t part = 0, partner = 0;
  bool before = false;
  Side side = Side::Left;
  friend bool operator==(const PlaceAdjacent&, const PlaceAdjacent&) = default;
};
struct TargetGap {
  std::uint64_t part = 0, target_sheet = 0, gap_id = 0, x = 0, y = 0;
  bool rotated = false;
  std::optional<std::uint64_t> anchor;
  friend bool operator==(const TargetGap&, const TargetGap&) = default;
};
struct EjectFromSheet {
  std::uint64_t part = 0, weak_sheet = 0, target_sheet = 0;
  std::optional<std::uint64_t> anchor;
  friend bool operator==(const EjectFromSheet&, const EjectFromSheet&) = default;
};
struct AlignCut {
  std::uint64_t part = 0, partner = 0;
  Axis axis = Axis::Horizontal;
  friend bool operator==(const AlignCut&, const AlignCut&) = default;
};
struct RelocateContactBlock {
  std::uint64_t anchor = 0, partner = 0, before_part = 0;
  friend bool operator==(const RelocateContactBlock&, const RelocateContactBlock&) = default;
};
struct EjectionChain {
  std::uint64_t first = 0, second = 0, target_sheet = 0;
  std::optional<std::uint64_t> anchor;
  friend bool operator==(const EjectionChain&, const EjectionChain&) = default;
};
struct ClearDirective {
  std::uint64_t part = 0;
  friend bool operator==(const ClearDirective&, const ClearDirective&) = default;
};
}  // namespace move

// nesting_refined::RefinedLayoutMove: the fifteen moves (index = variant index).
using RefinedLayoutMove =
    std::variant<move::Geometry, move::Swap, move::Relocate, move::RelocateBlock, move::ToggleRotation,
                 move::Reverse, move::ChangeDecoder, move::SwapStockPreference, move::PlaceAdjacent,
                 move::TargetGap, move::EjectFromSheet, move::AlignCut, move::RelocateContactBlock,
                 move::EjectionChain, move::ClearDirective>;

// The text form of a move, e.g. "Swap { left: 3, right: 7 }".
std::string move_text(const RefinedLayoutMove& m);

// FNV-1a 64 of a move's text: the tie-break between equally good moves.
std::uint64_t move_text_hash(const RefinedLayoutMove& m);

// A hasher of moves over the variant and every field, keyed per set.
struct MoveHash {
  std::uint64_t key = 0;
  std::size_t operator()(const RefinedLayoutMove& m) const;
};

// A fresh per-table hashing key (membership only; no result depends on it).
std::uint64_t random_table_key();

// nesting_refined::RectMoveSet: the set that drops repeated moves.
class RectMoveSet {
 public:
  RectMoveSet();
  // Inserts the move; true when it was already present.
  bool insert(const RefinedLayoutMove& m);
  std::size_t size() const { return set_.size(); }

 private:
  std::unordered_set<RefinedLayoutMove, MoveHash> set_;
};

// `rect_move_set_insert`: inserts the move and returns whether it was already present.
inline bool rect_move_set_insert(RectMoveSet& set, const RefinedLayoutMove& m) { return set.insert(m); }

// ---- scored moves and their selection ---------------------------------------------------------

// nesting_refined::MoveClass: the groups of moves that the selection gives quotas.
enum class MoveClass : std::uint8_t {
  Gap = 0,              // TargetGap
  Ejection = 1,         // EjectFromSheet
  Adjacency = 2,        // PlaceAdjacent, AlignCut
  ContactBlock = 3,     // RelocateContactBlock
  StockPreference = 4,  // SwapStockPreference
  Rotation = 5,         // ToggleRotation
  Relocation = 6,       // Relocate
};

// nesting_refined::ScoredLayoutMove: a move with its score (higher first) and class.
struct ScoredLayoutMove {
  RefinedLayoutMove move;
  std::int64_t score = 0;
  MoveClass move_class = MoveClass::Relocation;
  friend bool operator==(const ScoredLayoutMove&, const ScoredLayoutMove&) = default;
};

// nesting_refined::MoveSelection: the selected moves, how many candidates were looked at and
// how many were dropped as repeats or as invalid.
struct MoveSelection {
  std::vector<ScoredLayoutMove> moves;
  std::uint64_t examined = 0;
  std::uint64_t rejected = 0;
};

// The moves of one edge for a state and its layout's analysis, in their fixed order; empty when
// the edge yields nothing.
std::vector<ScoredLayoutMove> score_rect_moves_from_hint(const RefinedLayoutState& state, const RectEdgeHint& edge,
                                                         const nesting_core::RectPackingAnalysis& analysis,
                                                         std::span<const nesting_core::RectPartInstance> instances);

// The moves of a list of edges, edge by edge, each raised by its edge's score / 8 (toward zero,
// saturating).
std::vector<ScoredLayoutMove> rect_hint_moves(const RefinedLayoutState& state, std::span<const ScoredLayoutEdge> edges,
                                              const nesting_core::RectPackingAnalysis& analysis,
                                              std::span<const nesting_core::RectPartInstance> instances);

// The move order: a before b when a's score is greater; equal scores by the FNV-1a 64 hash of
// the move texts, the smaller first.
bool compare_rect_moves_by_score_then_debug_hash(const ScoredLayoutMove& a, const ScoredLayoutMove& b);
// Stable sort by that order (texts hashed once per move).
void stable_sort_rect_moves_by_score(std::vector<ScoredLayoutMove>& moves);

// The selection of at most `limit` moves: repeats and invalid candidates dropped, the best move
// of each class first (classes 1, 0, 2, 3, 4, 5, 6), then the best of the rest under the quotas
// max(2, n / 3) for gaps and ejections, n / 4 for adjacency and contact blocks, 1 for the others.
MoveSelection rect_generate_moves(const RefinedLayoutState& state, const nesting_core::RectPackingAnalysis& analysis,
                                  std::vector<ScoredLayoutMove> candidates, std::uint64_t limit);

}  // namespace nesting_refined
