// File: nesting_core/analysis.hpp
//
// Layout analysis for the refined rectangle moves: per sheet its fill and free rectangles, per
// part where it lies, what it touches and how firmly it is anchored, contacts between parts,
// free regions with their neighbours, and each part's best alternative positions (insertion
// candidates) in free rectangles of other sheets. Pure and read-only; computed once per layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "nesting_core/decoders.hpp"
#include "nesting_core/instances.hpp"
#include "nesting_core/model.hpp"
#include "platform/look.hpp"

namespace nesting_core {

// An axis-parallel rectangle (x, y, width, height) in sheet coordinates.
using RectBox = FreeRect;

// Usable edge codes of a stock type's region.
enum : std::uint8_t { kEdgeLeft = 0, kEdgeRight = 1, kEdgeTop = 2, kEdgeBottom = 3 };

// The most insertion candidates kept per part instance.
inline constexpr std::size_t kMaxInsertionCandidates = 16;

// nesting_core::RectSheetAnalysis: one analysed sheet.
struct RectSheetAnalysis {
  std::uint64_t sheet_index = 0;
  std::string stock_type_id;
  std::uint32_t stock_instance_index = 0;
  std::optional<RectBox> occupied_bounds;  // bounding box of all placements
  std::optional<std::size_t> opener;       // instance of the first placement, when known
  std::vector<std::size_t> instances;      // known placements by order position, area, index
  std::vector<FreeRect> free_rectangles;
  std::vector<std::uint64_t> narrow_region_ids;  // free rectangles with aspect below 250000 ppm
  std::uint64_t utilization_ppm = 0;
  std::uint64_t free_area = 0;

  bool operator==(const RectSheetAnalysis&) const = default;
};

// nesting_core::RectPartAnalysis: one part instance, placed or not.
struct RectPartAnalysis {
  std::size_t instance_index = 0;
  std::size_t order_position = 0;
  std::uint64_t area = 0;
  std::optional<std::uint64_t> sheet_index;
  std::optional<RectBox> placed_rect;
  bool rotated = false;
  bool is_opener = false;
  std::vector<std::uint8_t> touched_edges;
  std::vector<std::size_t> neighbours;
  std::vector<std::uint64_t> candidate_region_ids;
  std::int64_t anchor_score = 0;

  bool operator==(const RectPartAnalysis&) const = default;
};

// nesting_core::RectContact: two neighbouring placed parts.
struct RectContact {
  std::size_t first = 0;   // smaller instance index
  std::size_t second = 0;
  std::uint8_t axis = 0;   // 0 beside (across a vertical gap), 1 stacked
  std::uint64_t overlap = 0;
  std::uint64_t gap = 0;
  std::uint64_t contact_length = 0;
  std::uint64_t slack_area = 0;

  bool operator==(const RectContact&) const = default;
};

// nesting_core::RectFreeRegion: one maximal free rectangle of an analysed sheet.
struct RectFreeRegion {
  std::uint64_t region_id = 0;
  std::uint64_t sheet_index = 0;
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t area = 0;
  std::uint64_t aspect_ppm = 0;
  std::int64_t squareness_deficit = 0;
  std::vector<std::uint8_t> touched_edges;
  std::vector<std::size_t> neighbours;

  bool operator==(const RectFreeRegion&) const = default;
};

// nesting_core::RectInsertionCandidate: one fitting orientation of a part in a free region of
// another sheet, with its ranking keys.
struct RectInsertionCandidate {
  std::size_t instance_index = 0;
  std::uint64_t sheet_index = 0;
  std::uint64_t region_id = 0;
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  bool rotated = false;
  std::uint64_t leftover_area = 0;
  std::int64_t freed_cost_key = 0;
  std::int64_t freed_area_key = 0;
  std::int32_t alone_key = 0;
  std::uint64_t contact_length = 0;
  std::int64_t contact_key = 0;
  std::int64_t region_squareness_deficit = 0;
  std::uint32_t fill_ppm = 0;
  std::uint64_t tie_key = 0;

  bool operator==(const RectInsertionCandidate&) const = default;
};

// Strict preference order of insertion candidates (also across instances).
bool insertion_candidate_less(const RectInsertionCandidate& a, const RectInsertionCandidate& b);

// nesting_core::RectPackingAnalysis: the analysis of one layout.
struct RectPackingAnalysis {
  std::vector<RectSheetAnalysis> sheets;
  std::vector<RectPartAnalysis> parts;  // at the instance's index
  std::vector<RectContact> contacts;
  std::vector<RectFreeRegion> free_regions;
  std::vector<std::vector<RectInsertionCandidate>> insertion_candidates;  // at the instance's index

  bool operator==(const RectPackingAnalysis&) const = default;
};

// Analyses `layout` of `project`; `part_order` lists instance indexes in the order that produced
// it (invalid entries are ignored).
RectPackingAnalysis rectangle_insertion_analysis(const NestingProjectWire& project,
                                                 const SolveResultWire& layout,
                                                 std::span<const std::size_t> part_order);
// The same analysis, asking `stop` once per few thousand steps (placements compared, regions
// tried for a part): none once it says stop. Parts of a full sheet are compared pairwise and
// every part tries every region, so a sheet of thousands of parts, or thousands of sheets, take
// seconds.
std::optional<RectPackingAnalysis> rectangle_insertion_analysis_until(const NestingProjectWire& project,
                                                                      const SolveResultWire& layout,
                                                                      std::span<const std::size_t> part_order,
                                                                      const std::function<bool()>& stop);

// The layout's sheets by sheet index (the later of two equal indexes wins).
class SheetTable {
 public:
  explicit SheetTable(std::span<const SheetLayout> sheets);
  const SheetLayout* find(std::uint64_t sheet_index) const;

 private:
  std::span<const SheetLayout> sheets_;
  std::vector<std::pair<std::uint64_t, std::size_t>> by_index_;
};

// The insertion step of the analysis: fills `insertion_candidates` (one list per instance, at
// most 16 entries) and each part's `candidate_region_ids`, counting each region tried and each
// placement compared as work of `look` (when given); false once it said stop, the lists then
// incomplete.
bool collect_insertion_candidates(std::span<const RectPartInstance> instances,
                                  std::vector<RectPartAnalysis>& parts,
                                  std::span<const RectFreeRegion> free_regions, const SheetTable& sheets,
                                  const NestingProjectWire& project,
                                  std::vector<std::vector<RectInsertionCandidate>>& insertion_candidates,
                                  platform::Looker* look = nullptr);

}  // namespace nesting_core
