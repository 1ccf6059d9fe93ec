// File: nesting_refined/repair.hpp
//
// Sheet elimination: empties the least filled sheet of a decoded layout by giving each of its
// parts (the victims) a new place, in a free gap of another sheet or at the end of the order. A
// beam inserts the victims one after the other, small victim sets are tried in every order, and
// ejection chains push a part of another sheet into a gap to make room. The states are ranked
// by a repair score; the repair hook of the layout problem decodes them.
//
//   if (auto ranked = nesting_refined::sheet_elimination_search(problem, state, analysis, 8))
//     for (const auto& c : *ranked) evaluate(c.state);
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "nesting_core/analysis.hpp"
#include "nesting_refined/orderings.hpp"
#include "nesting_refined/state.hpp"

namespace nesting_refined {

class RefinedLayoutProblem;

// nesting_refined::RepairBeamEntry: a partial repair of the beam.
struct RepairBeamEntry {
  RefinedLayoutState state;
  std::int64_t score = 0;
};

// nesting_refined::RepairCandidate: a finished repair; `from_permutation` marks the states built
// by inserting the victims in one enumerated order.
struct RepairCandidate {
  RefinedLayoutState state;
  std::int64_t score = 0;
  bool from_permutation = false;
};

// The sheet with the smallest fill, ties to the larger sheet index; none for no sheets.
const nesting_core::RectSheetAnalysis* weakest_sheet(std::span<const nesting_core::RectSheetAnalysis> sheets);

// The repair score of placing a part at an insertion candidate.
std::int64_t repair_insertion_score(const nesting_core::RectInsertionCandidate& k);

// The permutations of `victims` in lexicographic order of positions (the list itself first),
// at most `limit` of them.
std::vector<std::vector<std::uint64_t>> enumerate_victim_orders(std::span<const std::uint64_t> victims,
                                                                std::uint64_t limit);

// At most `c` repairs of `state` that empty its weakest sheet, best first; none when that sheet
// holds no part or the other sheets cannot take its parts.
std::optional<std::vector<RepairCandidate>> sheet_elimination_search(const RefinedLayoutProblem& problem,
                                                                     const RefinedLayoutState& state,
                                                                     const nesting_core::RectPackingAnalysis& analysis,
                                                                     std::uint64_t c);

// The orderings of the search, all stable. Areas of part instances saturate at 2^64 − 1.
// The victims: fewest insertion candidates first (a part beyond the analysis counts as having
// the most), then the larger part, then the lower index.
void stable_sort_repair_parts_by_slot_then_area(std::span<const nesting_core::RectPartInstance> parts,
                                                const nesting_core::RectPackingAnalysis& analysis,
                                                std::vector<std::uint64_t>& victims);
// The parts that stay: by the sheet they lie on (unplaced last), then by their position in the
// current order (`position`, from `rank_map_of`; missing last), then by part index.
bool compare_repair_parts_by_slot_and_rank(const nesting_core::RectPackingAnalysis& analysis, const RankMap& position,
                                           std::uint64_t a, std::uint64_t b);
void stable_sort_repair_parts_by_slot_and_rank(const nesting_core::RectPackingAnalysis& analysis,
                                               std::span<const std::uint64_t> current_order,
                                               std::vector<std::uint64_t>& kept);
// The beam: score descending (signed), then the part order ascending, element by element, a
// prefix first.
void stable_sort_repair_entries_d(std::vector<RepairBeamEntry>& beam);
// The donors of another sheet: the analysis's removal score ascending (signed), then the smaller
// part, then the lower index.
void stable_sort_repair_parts_by_key_then_area(std::span<const nesting_core::RectPartInstance> parts,
                                               const nesting_core::RectPackingAnalysis& analysis,
                                               std::vector<std::uint64_t>& donors);
// All repairs: score descending (signed), those from an enumerated victim order first, then the
// part order as in the beam.
void stable_sort_repair_entries_c(std::vector<RepairCandidate>& ranked);

}  // namespace nesting_refined
