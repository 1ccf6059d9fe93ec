// File: nesting_irregular/decoder.hpp
//
// The contact decoder of polygon orders ("irregular_contact_v1"): the per-project candidate
// geometry cache (inner-fit ranges, no-fit polygons of convex pairs, directional contacts), the
// scoring and ranking of candidate poses, the baseline order, the packing analysis and the
// decode itself.
//
//   auto prepared = prepare_irregular_project(project);
//   auto cache = compute_inner_fit_bounds(project, *prepared);
//   auto order = baseline_irregular_order(project, *prepared);
//   auto out = decode_irregular_order(project, *prepared, order, 20000, 4000, *cache, platform::Stop{cancel});
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "nesting_irregular/metrics.hpp"
#include "nesting_irregular/model/job_result.hpp"
#include "nesting_irregular/prepared.hpp"
#include "nesting_irregular/working_set.hpp"
#include "platform/stop.hpp"

namespace nesting_irregular {

inline constexpr const char* kIrregularDecoderName = "irregular_contact_v1";

// --- Decoder records -------------------------------------------------------------------------

struct IrregularDecodeOrder {
  std::vector<std::uint64_t> instance_order;
  std::vector<std::vector<std::uint16_t>> orientation_orders;  // per instance, instance-list order
  std::vector<std::uint64_t> stock_order;

  bool operator==(const IrregularDecodeOrder&) const = default;
};

enum class IrregularDecodeErrorKind {
  Geometry,
  InvalidProgram,
  Cancelled,
  BudgetExceeded,
  CandidateGeometry,
  NoFeasiblePlacement,
  Overflow,
  InvalidLayout,
  InvalidResult,  // a stored or external result failed validation; no decoder ran
};

struct IrregularDecodeError {
  IrregularDecodeErrorKind kind = IrregularDecodeErrorKind::Cancelled;
  std::vector<std::string> messages;  // InvalidProgram, InvalidLayout, InvalidResult
  std::string text;                   // instance id or overflow stage
  std::optional<IrregularGeometryError> geometry;
  std::optional<CandidateGeometryError> candidate;

  static IrregularDecodeError overflow(std::string stage) {
    IrregularDecodeError e;
    e.kind = IrregularDecodeErrorKind::Overflow;
    e.text = std::move(stage);
    return e;
  }
  static IrregularDecodeError invalid_layout(std::vector<std::string> messages) {
    IrregularDecodeError e;
    e.kind = IrregularDecodeErrorKind::InvalidLayout;
    e.messages = std::move(messages);
    return e;
  }
  static IrregularDecodeError from(CandidateGeometryError c) {
    IrregularDecodeError e;
    e.kind = IrregularDecodeErrorKind::CandidateGeometry;
    e.candidate = std::move(c);
    return e;
  }
  std::string message() const;
};

enum class CandidateTargetKind : std::uint32_t { open_sheet = 0, new_sheet = 1 };

struct CandidateTarget {
  CandidateTargetKind kind = CandidateTargetKind::open_sheet;
  std::uint32_t stock_instance_index = 0;
  std::uint64_t index = 0;  // open sheet: sheet index; new sheet: stock type index
};

// Ranking keys, compared in declaration order.
struct CandidateScore {
  std::uint64_t new_sheet_cost_micros = 0;
  bool opens_sheet = false;
  u128 reusable_offcut_area = 0;
  u128 occupied_extent_area = 0;
  u128 edge_gap_penalty = 0;
  std::uint64_t contact_length = 0;
  std::uint64_t contour_length = 0;
  std::uint64_t stock_order_position = 0;
  std::uint64_t sheet_index = 0;
  std::uint64_t orientation_position = 0;
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::uint64_t part_type_index = 0;
};

struct Box {
  std::int64_t min_x = 0;
  std::int64_t min_y = 0;
  std::int64_t max_x = 0;
  std::int64_t max_y = 0;
};

struct CandidatePose {
  CandidateTarget target;
  CandidateScore score;
  Point translation;
  Box bounds;
  std::uint16_t orientation_id = 0;
};

struct PlacedPart {
  std::shared_ptr<const PreparedPolygon> collision;
  std::size_t part_type_index = 0;
  std::int64_t x = 0;
  std::int64_t y = 0;
  Box bounds;
  std::uint16_t orientation_id = 0;
};

struct OpenSheet {
  std::optional<Box> occupied;
  std::string stock_type_id;
  std::vector<PolygonPlacement> placements;
  std::optional<std::string> material_id;
  std::optional<std::string> source_remnant_id;
  std::uint64_t sheet_index = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::uint32_t stock_instance_index = 0;
  std::vector<PlacedPart> placed;
  std::size_t stock_type_index = 0;
};

// Pose order (one sheet and orientation) and placement order (all options of an instance).
bool pose_order_less(const CandidatePose& a, const CandidatePose& b);
bool placement_order_less(const CandidatePose& a, const CandidatePose& b);

// --- Candidate geometry cache ----------------------------------------------------------------

using GeometryStamp = std::array<std::uint32_t, 2>;

struct InnerFitKey {
  GeometryStamp geometry_stamp = kGeometryStamp;
  std::uint64_t stock_type_index = 0;
  std::uint64_t part_type_index = 0;
  std::uint16_t orientation_id = 0;
  std::uint64_t clearance = 0;
  auto operator<=>(const InnerFitKey&) const = default;
};

struct PairKey {
  GeometryStamp geometry_stamp = kGeometryStamp;
  std::uint64_t fixed_part_type_index = 0;
  std::uint16_t fixed_orientation_id = 0;
  std::uint64_t moving_part_type_index = 0;
  std::uint16_t moving_orientation_id = 0;
  std::uint64_t spacing = 0;
  auto operator<=>(const PairKey&) const = default;
};

struct InnerFitBounds {
  std::optional<Box> range;
  InnerFitKey key;
};

struct DirectionalContact {
  std::vector<Point> translations;  // distinct, ascending by x then y
  PairKey key;
};

struct CachedNoFitPolygon {
  IntegerPolygon polygon;
  PairKey key;
};

struct UsableBounds {
  std::int64_t left = 0;
  std::int64_t top = 0;
  std::int64_t right = 0;
  std::int64_t bottom = 0;
};

// The no-fit polygons and contact lists a cache keeps are bounded by `byte_limit`, counted as
// `cached_pair_bytes` gives each entry: a new entry that would pass it lets the longest-held
// no-fit polygons go first (two convex outlines' no-fit polygon is rebuilt in microseconds), then
// the contact lists of two convex outlines (the local moves ask for those), then the other
// lists, which take seconds to rebuild for large outlines. The geometry is a function of its key
// alone, so a cache that lets entries go rebuilds the same geometry and every decode gives the
// same layout; only the hit and miss counters tell. The order's own limit holds its largest
// list; an entry larger than a limit on its own is kept, alone.
struct CandidateGeometryCache {
  PreparedIrregularProject prepared;
  std::uint64_t item_spacing = 0;
  std::uint64_t boundary_clearance = 0;
  std::map<InnerFitKey, InnerFitBounds> inner_fit;
  // Copies of a cache (a solve's later constructions, its parallel workspaces) share each entry,
  // which is immutable once built: a pair's contact list takes hundreds of megabytes for two
  // large outlines. The last holder of a list hands it to the buffer reclaimer.
  std::map<PairKey, std::shared_ptr<const CachedNoFitPolygon>> no_fit_polygons;
  std::map<PairKey, std::shared_ptr<const DirectionalContact>> contacts;
  std::uint64_t nfp_cache_hits = 0;
  std::uint64_t nfp_cache_misses = 0;
  std::uint64_t contact_cache_hits = 0;
  std::uint64_t contact_cache_misses = 0;
  GeometryStamp geometry_stamp = kGeometryStamp;
  // The counted bytes of the entries held, the most kept (compute_inner_fit_bounds sets a
  // decode's own, irregular_geometry_cache_limit; a caller that runs the local moves sets theirs),
  // the keys in the order they arrived, and how many entries were let go.
  std::uint64_t held_bytes = 0;
  std::uint64_t byte_limit = UINT64_MAX;
  std::deque<PairKey> nfp_arrivals;
  std::deque<PairKey> convex_contact_arrivals;
  std::deque<PairKey> contact_arrivals;
  std::uint64_t evictions = 0;
};

// The bytes one kept no-fit polygon or contact list is counted at: its map node, its shared
// record, its place in the arrival order and their allocation headers, and 16 bytes for each
// point its list holds room for.
std::uint64_t cached_pair_bytes(std::uint64_t points);

// With a stop the build looks at it before each part type of each stock type and ends with a
// Stopped error once it says stop. The cache's byte limit is the one for a solve that runs
// `moves`.
std::expected<CandidateGeometryCache, CandidateGeometryError> compute_inner_fit_bounds(
    const IrregularNestingProject& project, const PreparedIrregularProject& prepared,
    const platform::Stop* stop = nullptr, IrregularLocalMoves moves = IrregularLocalMoves::none);
const InnerFitBounds* inner_fit_bounds_find(const CandidateGeometryCache& cache, std::uint64_t stock_type_index,
                                            std::uint64_t part_type_index, std::uint16_t orientation_id);
std::expected<UsableBounds, IrregularDecodeError> stock_usable_bounds(std::uint64_t clearance,
                                                                      const StockSheetType& stock);

// A pair's contact translations and no-fit polygon, built on first request; the pointer holds
// until the next lookup of the cache, which may let its entry go. With a stop the
// builders look at it after every 4096 vertex pairs they combine and end with a Stopped error,
// caching nothing, once it says stop: one pair of large parts combines many millions.
std::expected<const DirectionalContact*, CandidateGeometryError> build_directional_contacts(
    CandidateGeometryCache& cache, std::uint64_t fixed_part_type_index, std::uint16_t fixed_orientation_id,
    std::uint64_t moving_part_type_index, std::uint16_t moving_orientation_id, const platform::Stop* stop = nullptr);
std::expected<const CachedNoFitPolygon*, CandidateGeometryError> cached_pair_no_fit_polygon(
    CandidateGeometryCache& cache, std::uint64_t fixed_part_type_index, std::uint16_t fixed_orientation_id,
    std::uint64_t moving_part_type_index, std::uint16_t moving_orientation_id, const platform::Stop* stop = nullptr);

// --- Packing analysis ------------------------------------------------------------------------

struct ReusableRectangle {
  u128 area = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::int64_t x = 0;
  std::int64_t y = 0;
};

ReusableRectangle largest_reusable_rectangle(const UsableBounds& region, const std::optional<Box>& occupied,
                                             std::uint64_t spacing, std::uint64_t minimum_width,
                                             std::uint64_t minimum_height);

std::expected<IrregularPackingAnalysis, IrregularDecodeError> build_irregular_packing_analysis(
    const IrregularNestingProject& project, std::span<const PreparedPartType> prepared,
    std::span<const IrregularPartInstance> instances, const IrregularSolveResult& result);
// `prepared`: the order's own preparation when the caller has it (else it is prepared here).
std::expected<IrregularPackingAnalysis, IrregularDecodeError> analyze_irregular_result(
    const IrregularNestingProject& project, const IrregularSolveResult& result,
    const PreparedIrregularProject* prepared = nullptr);

// --- Scoring ---------------------------------------------------------------------------------

// The stock order position of each stock type index (largest value: none).
using StockOrderPositions = std::vector<std::uint64_t>;

// A scored pose, or nothing when the pose leaves the usable rectangle.
std::expected<std::optional<CandidatePose>, IrregularDecodeError> score_irregular_candidate_pose(
    const IrregularNestingProject& project, std::uint64_t part_type_index, std::uint64_t orientation_position,
    const PreparedOrientation& orientation, std::int64_t x, std::int64_t y, const CandidateTarget& target,
    std::span<const OpenSheet> open_sheets, const StockOrderPositions& stock_order_positions,
    IrregularDecodeDiagnostics& diagnostics);

// --- Decoding --------------------------------------------------------------------------------

// How the budgets met a decode's looks at its open sheets. A look walks a sheet's placed parts in
// placement order from the sheet's walk start; a fruitless look that the candidate budget stopped
// after at most half of the parts, all of them convex beside a convex moving part, turns the walk
// past them. Before a decode opens a sheet (or leaves an instance unplaced) while an open sheet's
// candidates were cut by a budget, it takes a second look: that sheet's candidates built once
// more with its placed parts walked newest first. `cut_sets`: open-sheet generations (first looks
// and second) that a budget cut; `walks_turned`: walks so turned; `second_looks`: instances that
// took a second look; `second_placed`: those it put on an open sheet. All saturate.
struct LookCounts {
  std::uint64_t cut_sets = 0;
  std::uint64_t walks_turned = 0;
  std::uint64_t second_looks = 0;
  std::uint64_t second_placed = 0;
};

struct IrregularDecodeOutput {
  IrregularSolveResult result;
  IrregularPackingAnalysis analysis;
  IrregularDecodeOrder order;
  IrregularDecodeDiagnostics diagnostics;
  // The deadline that cut the decode short when its caller keeps what was placed (`keep_placed`).
  std::optional<IrregularDecodeError> cut_short;
  LookCounts looks;
};

// The budgets of the selected "baseline" polygon algorithm, which the refined solver also decodes
// so that its result is never worse.
inline constexpr std::uint64_t kSelectedBaselineCandidateBudget = 20000;
inline constexpr std::uint64_t kSelectedBaselineIntersectionBudget = 4000;
// What a decode gives when its deadline falls: the deadline's error (`fail`), or the layout
// placed so far, the rest unplaced and `cut_short` set (`keep_placed`). A cancel ends it with the
// cancel's error either way.
enum class AtDeadline : std::uint8_t { fail = 0, keep_placed = 1 };

// The stop a decode looks at before each of its steps, as the decoder's error: a set cancel flag
// is Cancelled (the clock is not read), else a deadline the stop's clock has reached is
// BudgetExceeded, else nothing.
std::optional<IrregularDecodeError> check_decode_stop(const platform::Stop& stop);

// The stop that ended a decode, read from its error's mark (a cancel is Cancelled, a deadline
// BudgetExceeded); none for every other error.
[[nodiscard]] inline platform::StopCause decode_stop_cause(const IrregularDecodeError& e) {
  if (e.kind == IrregularDecodeErrorKind::Cancelled) return platform::StopCause::cancel;
  if (e.kind == IrregularDecodeErrorKind::BudgetExceeded) return platform::StopCause::deadline;
  return platform::StopCause::none;
}

// expand_irregular_part_instances under a decode's stop, asked before each part type and after
// every 4096 copies (an order of hundreds of thousands of copies takes a good part of a second):
// the stop's error once it falls.
std::expected<std::vector<IrregularPartInstance>, IrregularDecodeError> expand_irregular_part_instances(
    const IrregularNestingProject& project, const platform::Stop& stop);

// A layout of the order under the decoder label `decoder`, without sheets yet: the header every
// layout of the order carries.
IrregularSolveResult irregular_layout_header(const IrregularNestingProject& project, std::string_view decoder);

IrregularDecodeOrder baseline_irregular_order(const IrregularNestingProject& project,
                                              const PreparedIrregularProject& prepared);

// `stop`: the cancel flag and the deadline on its clock (platform::Stop{} never stops).
std::expected<IrregularDecodeOutput, IrregularDecodeError> decode_irregular_order(
    const IrregularNestingProject& project, const PreparedIrregularProject& prepared, IrregularDecodeOrder order,
    std::uint64_t candidate_budget, std::uint64_t intersection_budget, CandidateGeometryCache& cache,
    const platform::Stop& stop, AtDeadline at_deadline = AtDeadline::fail);

// Prepares the order, builds its inner-fit ranges and decodes its baseline order, every step
// under the stop. With `keep_placed` a deadline gives the layout placed by then; one that falls
// before the first placement, even during the preparation, gives the layout without sheets that
// lists every copy as unplaced, with `cut_short` set.
std::expected<IrregularDecodeOutput, IrregularDecodeError> decode_irregular_baseline(
    const IrregularNestingProject& project, std::uint64_t candidate_budget, std::uint64_t intersection_budget,
    const platform::Stop& stop, AtDeadline at_deadline = AtDeadline::fail);

}  // namespace nesting_irregular
