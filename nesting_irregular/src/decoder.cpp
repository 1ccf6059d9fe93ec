// The contact decoder: places the instances of an order one at a time at the best collision-free
// candidate pose over the open sheets and a new sheet of every stock type still available.
//
// The hot path (candidate generation, scoring, collision tests) works in buffers owned by one
// decode's workspace: after warm-up no candidate allocates.
#include <algorithm>

#include "nesting_core/instances.hpp"
#include "nesting_irregular/decoder.hpp"
#include "nesting_irregular/working_set.hpp"
#include "platform/reclaimer.hpp"
#include "platform/saturating.hpp"
#include "sorted_points.hpp"

namespace nesting_irregular {
namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t elapsed_ns(Clock::time_point since) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - since).count();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

void bump(std::uint64_t& counter, std::uint64_t by = 1) { platform::sat_add_to(counter, by); }

// Open-addressing set of points that keeps the points themselves in insertion order; reused
// across generations so its storage is allocated once.
class PointSet {
 public:
  void clear() {
    points_.clear();
    if (slots_.empty()) slots_.assign(64, kEmpty);
    else std::fill(slots_.begin(), slots_.end(), kEmpty);
  }
  std::size_t size() const { return points_.size(); }
  std::vector<Point>& points() { return points_; }
  // Gives the storage to the buffer reclaimer (a set grown over a large pair's list is large).
  void hand_over() {
    platform::shared_reclaimer().hand_over(points_);
    platform::shared_reclaimer().hand_over(slots_);
  }

  void insert(Point p) {
    if ((points_.size() + 1) * 2 > slots_.size()) grow();
    place(p, true);
  }

 private:
  static constexpr std::uint32_t kEmpty = UINT32_MAX;

  static std::uint64_t hash(Point p) {
    std::uint64_t h = static_cast<std::uint64_t>(p.x) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<std::uint64_t>(p.y) + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 29);
  }
  void place(Point p, bool append) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash(p) & mask;; i = (i + 1) & mask) {
      const std::uint32_t s = slots_[i];
      if (s == kEmpty) {
        if (append) {
          slots_[i] = static_cast<std::uint32_t>(points_.size());
          points_.push_back(p);
        }
        return;
      }
      if (points_[s] == p) return;
    }
  }
  void grow() {
    slots_.assign(slots_.size() * 2, kEmpty);
    const std::size_t mask = slots_.size() - 1;
    for (std::uint32_t k = 0; k < points_.size(); ++k) {
      std::size_t i = hash(points_[k]) & mask;
      while (slots_[i] != kEmpty) i = (i + 1) & mask;
      slots_[i] = k;
    }
  }

  std::vector<Point> points_;
  std::vector<std::uint32_t> slots_;
};

// Stable sort: insertion up to 20 entries, bottom-up merge above, with a reused buffer.
template <class Less>
void stable_sort_poses(std::vector<CandidatePose>& v, std::vector<CandidatePose>& scratch, Less less) {
  const std::size_t n = v.size();
  if (n <= 20) {
    for (std::size_t i = 1; i < n; ++i) {
      CandidatePose item = v[i];
      std::size_t j = i;
      while (j > 0 && less(item, v[j - 1])) {
        v[j] = v[j - 1];
        --j;
      }
      v[j] = item;
    }
    return;
  }
  scratch.resize(n);
  CandidatePose* src = v.data();
  CandidatePose* dst = scratch.data();
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, n);
      const std::size_t hi = std::min(lo + 2 * width, n);
      std::size_t a = lo, b = mid, k = lo;
      while (a < mid && b < hi) dst[k++] = less(src[b], src[a]) ? src[b++] : src[a++];
      while (a < mid) dst[k++] = src[a++];
      while (b < hi) dst[k++] = src[b++];
    }
    std::swap(src, dst);
  }
  if (src != v.data()) std::copy(src, src + n, v.data());
}

struct MemoEntry {
  std::size_t part_type_index = 0;
  std::uint16_t orientation_id = 0;
  std::optional<CandidatePose> pose;
  // The sheet's candidate set was cut by a budget, so a second look may find what this one missed;
  // once it has been taken, its pose (or none) stands while the sheet is unchanged.
  bool cut = false;
  bool looked_again = false;
  std::optional<CandidatePose> second_pose;
  // The walk over the placed parts stopped at the budget before it came round past the sheet's
  // newest part (at that part at the latest). A later part joins the walk after the newest, past
  // where it stopped: the set stays as it was, and a set whose every pose collided collides still,
  // so "none" holds on after parts are added (its second look not). Cleared when the sheet's walk
  // turns, as the next look walks other parts first.
  bool walk_cut = false;
};

// The order in which a generation walks a sheet's placed parts: placement order from the sheet's
// walk start round to the part before it, or newest first for the second look at a sheet whose
// first set a budget cut.
enum class PlacedWalk : std::uint8_t { from_start, newest_first };

// A generation's points; whether a budget cut it before every placed part (or every pair of no-fit
// polygons) had its say; `walk_cut` when a walk from the start stopped before it came round past
// the sheet's newest part; how many placed parts it walked; and whether every one of them gave its
// points through a no-fit polygon.
struct CandidatePoints {
  std::span<const Point> points;
  bool cut = false;
  bool walk_cut = false;
  std::size_t walked = 0;
  bool no_fit_only = true;
};

struct NfpSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
  Box bounds;          // of its vertices
  bool small = false;  // every vertex within 2^40 of the origin, so no crossing test of two such spans overflows
};

constexpr std::int64_t kSmallCoordinate = std::int64_t{1} << 40;

// The bounds of two end points.
Box edge_box(Point a, Point b) {
  return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}
// True when two boxes share no point (closed boxes; touching shares one).
bool boxes_disjoint(const Box& a, const Box& b) {
  return a.max_x < b.min_x || b.max_x < a.min_x || a.max_y < b.min_y || b.max_y < a.min_y;
}

// Everything one decode owns.
struct Workspace {
  const IrregularNestingProject& project;
  CandidateGeometryCache& cache;
  const platform::Stop& signals;
  std::uint64_t candidate_budget;
  std::uint64_t intersection_budget;
  IrregularDecodeDiagnostics diagnostics;
  std::vector<OpenSheet> sheets;
  std::vector<std::vector<MemoEntry>> memo;  // per sheet
  std::vector<std::size_t> walk_starts;      // per sheet, the placed part its looks walk first
  StockOrderPositions stock_positions;
  PointSet set;
  std::vector<Point> nfp_vertices;
  std::vector<NfpSpan> nfps;
  std::vector<CandidatePose> poses;
  std::vector<CandidatePose> options;
  std::vector<CandidatePose> second_options;  // the poses of a second look
  std::vector<CandidatePose> scratch;
  std::vector<Point> merge_scratch;  // the second list of a large candidate sort
  LookCounts looks;

  std::optional<IrregularDecodeError> stop() const { return check_decode_stop(signals); }
  // What grew with a large pair is freed off the decode's path, which may be past a deadline.
  ~Workspace() {
    set.hand_over();
    platform::shared_reclaimer().hand_over(nfp_vertices);
    platform::shared_reclaimer().hand_over(merge_scratch);
  }
};

// Candidate sets larger than this sort under the stop; smaller ones in one call.
constexpr std::size_t kLookedSortAbove = std::size_t{1} << 16;

using Fail = std::unexpected<IrregularDecodeError>;

IrregularDecodeError decode_stop_error(IrregularDecodeErrorKind kind) {
  IrregularDecodeError e;
  e.kind = kind;
  return e;
}

// A cancel while a layout is closed: its error, read without the clock.
std::optional<IrregularDecodeError> check_decode_cancel(const platform::Stop& stop) {
  if (!stop.cancelled()) return std::nullopt;
  return decode_stop_error(IrregularDecodeErrorKind::Cancelled);
}

// A cache builder's error; a builder that saw the stop ends the decode as a stop would.
IrregularDecodeError from_builder(const CandidateGeometryError& e) {
  if (e.kind != CandidateGeometryErrorKind::Stopped) return IrregularDecodeError::from(e);
  IrregularDecodeError out;
  out.kind = e.index ? IrregularDecodeErrorKind::BudgetExceeded : IrregularDecodeErrorKind::Cancelled;
  return out;
}

// The outcome of a decode whose deadline fell before it placed a part, for a caller that keeps
// what was placed: no sheet, every copy unplaced (ids written from the quantities, nothing
// expanded), the check's report and the analysis of an empty layout, and the stop that cut it.
// Neither reads a preparation for a layout without sheets, so none is made: the deadline may have
// fallen while the order was being prepared.
std::expected<IrregularDecodeOutput, IrregularDecodeError> cut_before_first_placement(
    const IrregularNestingProject& project, IrregularDecodeOrder order, IrregularDecodeError cut,
    const platform::Stop& signals) {
  // A cancel while the layout is closed still ends the decode, as after any deadline.
  IrregularSolveResult result = irregular_layout_header(project, kIrregularDecoderName);
  result.unplaced_part_ids.reserve(irregular_part_copy_count(project));
  for (const auto& part : project.parts)
    for (std::uint64_t n = 1; n <= part.quantity; ++n)
      result.unplaced_part_ids.push_back(nesting_core::part_instance_id(part.id, n));
  const PreparedIrregularProject unread;
  auto metrics = compute_irregular_metrics(project, result.sheets, &unread);
  if (!metrics) return Fail(IrregularDecodeError::invalid_layout({metrics.error().message()}));
  result.metrics = *metrics;
  auto check = check_irregular_result(project, result, &unread);
  result.validation = std::move(check.report);
  if (!result.validation.valid && !check.short_of_parts_only)
    return Fail(IrregularDecodeError::invalid_layout(result.validation.errors));
  if (auto s = check_decode_cancel(signals)) return Fail(*s);
  auto analysis = build_irregular_packing_analysis(project, {}, {}, result);
  if (!analysis) return Fail(analysis.error());
  if (auto s = check_decode_cancel(signals)) return Fail(*s);
  return IrregularDecodeOutput{std::move(result), std::move(*analysis), std::move(order), {}, std::move(cut)};
}

bool in_range(const Box& r, Point p) { return p.x >= r.min_x && p.x <= r.max_x && p.y >= r.min_y && p.y <= r.max_y; }

// Exact crossing of an edge with the vertical line x = X (swap roles for horizontal lines).
std::expected<std::optional<Point>, IrregularDecodeError> boundary_crossing(Point a, Point b, std::int64_t X,
                                                                           bool vertical) {
  if (!vertical) {
    std::swap(a.x, a.y);
    std::swap(b.x, b.y);
  }
  if (a.x == b.x || X < std::min(a.x, b.x) || X > std::max(a.x, b.x)) return std::optional<Point>{};
  const i128 num_a = static_cast<i128>(X) - a.x;
  const i128 dy = static_cast<i128>(b.y) - a.y;
  const i128 dx = static_cast<i128>(b.x) - a.x;
  i128 prod = 0;
  if (__builtin_mul_overflow(num_a, dy, &prod)) {
    return Fail(IrregularDecodeError::overflow(vertical ? "intersecting an NFP with a vertical boundary"
                                                        : "intersecting an NFP with a horizontal boundary"));
  }
  if (prod % dx != 0) return std::optional<Point>{};
  const i128 y = static_cast<i128>(a.y) + prod / dx;
  if (y > INT64_MAX || y < INT64_MIN) {
    return Fail(IrregularDecodeError::overflow(vertical ? "converting a vertical intersection"
                                                        : "converting a horizontal intersection"));
  }
  Point p{X, static_cast<std::int64_t>(y)};
  if (!vertical) std::swap(p.x, p.y);
  return std::optional<Point>{p};
}

// Exact crossing point of the segments p..p+r and q..q+s, end points included.
std::expected<std::optional<Point>, IrregularDecodeError> edge_crossing(Point p0, Point p1, Point q0, Point q1) {
  const i128 rx = static_cast<i128>(p1.x) - p0.x, ry = static_cast<i128>(p1.y) - p0.y;
  const i128 sx = static_cast<i128>(q1.x) - q0.x, sy = static_cast<i128>(q1.y) - q0.y;
  const i128 qpx = static_cast<i128>(q0.x) - p0.x, qpy = static_cast<i128>(q0.y) - p0.y;
  i128 m1, m2, d, t, u;
  const auto cross = [&](i128 ax, i128 ay, i128 bx, i128 by, i128& out) {
    return !__builtin_mul_overflow(ax, by, &m1) && !__builtin_mul_overflow(ay, bx, &m2) &&
           !__builtin_sub_overflow(m1, m2, &out);
  };
  if (!cross(rx, ry, sx, sy, d) || !cross(qpx, qpy, sx, sy, t) || !cross(qpx, qpy, rx, ry, u)) {
    return Fail(IrregularDecodeError::overflow("calculating an edge cross product"));
  }
  if (d == 0) return std::optional<Point>{};
  if (d < 0) {
    d = -d;
    t = -t;
    u = -u;
  }
  if (t < 0 || t > d || u < 0 || u > d) return std::optional<Point>{};
  i128 nx, ny, a, b;
  if (__builtin_mul_overflow(static_cast<i128>(p0.x), d, &a) || __builtin_mul_overflow(t, rx, &b) ||
      __builtin_add_overflow(a, b, &nx) || __builtin_mul_overflow(static_cast<i128>(p0.y), d, &a) ||
      __builtin_mul_overflow(t, ry, &b) || __builtin_add_overflow(a, b, &ny)) {
    return Fail(IrregularDecodeError::overflow("intersecting two no-fit polygon edges"));
  }
  if (nx % d != 0 || ny % d != 0) return std::optional<Point>{};
  const i128 x = nx / d, y = ny / d;
  if (x > INT64_MAX || x < INT64_MIN || y > INT64_MAX || y < INT64_MIN) {
    return Fail(IrregularDecodeError::overflow("converting an NFP intersection"));
  }
  return std::optional<Point>{Point{static_cast<std::int64_t>(x), static_cast<std::int64_t>(y)}};
}

// Candidate points of one open sheet and orientation, sorted by (x, y), at most the budget. The
// placed parts, and so the no-fit polygons and their pairs, are taken in the order `walk` says,
// from placed part `walk_start` for a walk in placement order.
std::expected<CandidatePoints, IrregularDecodeError> generate_candidate_points(
    Workspace& ws, const OpenSheet& sheet, std::size_t part_type_index, const PreparedOrientation& orientation,
    const Box& range, PlacedWalk walk, std::size_t walk_start) {
  const auto start = Clock::now();
  auto& set = ws.set;
  set.clear();
  set.insert({range.min_x, range.min_y});
  set.insert({range.max_x, range.min_y});
  set.insert({range.min_x, range.max_y});
  set.insert({range.max_x, range.max_y});
  ws.nfp_vertices.clear();
  ws.nfps.clear();
  const bool moving_convex = orientation.collision->convex;
  bool cut = false;
  bool walk_cut = false;
  std::size_t walked = 0;
  bool no_fit_only = true;
  // The budget is tested after each placed part, so the first one always contributes its points
  // even when the four corners already fill a small budget.
  const std::size_t placed_count = sheet.placed.size();
  for (std::size_t k = 0; k < placed_count; ++k) {
    std::size_t at = placed_count - 1 - k;
    if (walk == PlacedWalk::from_start) {
      at = walk_start + k;
      if (at >= placed_count) at -= placed_count;
    }
    const PlacedPart& placed = sheet.placed[at];
    walked = k + 1;
    if (auto s = ws.stop()) return Fail(*s);
    if (placed.collision->convex && moving_convex) {
      auto nfp = cached_pair_no_fit_polygon(ws.cache, placed.part_type_index, placed.orientation_id, part_type_index,
                                            orientation.orientation_id, &ws.signals);
      if (!nfp) return Fail(from_builder(nfp.error()));
      const auto& pts = (*nfp)->polygon.points;
      const std::size_t begin = ws.nfp_vertices.size();
      for (const auto& v : pts) {
        Point t;
        if (__builtin_add_overflow(v.x, placed.x, &t.x) || __builtin_add_overflow(v.y, placed.y, &t.y)) {
          ws.nfp_vertices.resize(begin);
          return Fail(IrregularDecodeError::overflow("translating a no-fit polygon"));
        }
        ws.nfp_vertices.push_back(t);
      }
      const std::size_t end = ws.nfp_vertices.size();
      for (std::size_t k = begin; k < end; ++k) {
        if (in_range(range, ws.nfp_vertices[k])) set.insert(ws.nfp_vertices[k]);
      }
      for (std::size_t k = begin; k < end; ++k) {
        const Point a = ws.nfp_vertices[k];
        const Point b = ws.nfp_vertices[k + 1 < end ? k + 1 : begin];
        const std::pair<std::int64_t, bool> lines[4] = {
            {range.min_x, true}, {range.max_x, true}, {range.min_y, false}, {range.max_y, false}};
        for (const auto& [value, vertical] : lines) {
          auto c = boundary_crossing(a, b, value, vertical);
          if (!c) return Fail(c.error());
          if (*c && in_range(range, **c)) set.insert(**c);
        }
      }
      NfpSpan span{begin, end, {}, true};
      span.bounds = {ws.nfp_vertices[begin].x, ws.nfp_vertices[begin].y, ws.nfp_vertices[begin].x,
                     ws.nfp_vertices[begin].y};
      for (std::size_t k = begin; k < end; ++k) {
        const Point v = ws.nfp_vertices[k];
        span.bounds = {std::min(span.bounds.min_x, v.x), std::min(span.bounds.min_y, v.y),
                       std::max(span.bounds.max_x, v.x), std::max(span.bounds.max_y, v.y)};
        span.small = span.small && v.x > -kSmallCoordinate && v.x < kSmallCoordinate && v.y > -kSmallCoordinate &&
                     v.y < kSmallCoordinate;
      }
      ws.nfps.push_back(span);
    } else {
      no_fit_only = false;
      auto contacts = build_directional_contacts(ws.cache, placed.part_type_index, placed.orientation_id,
                                                 part_type_index, orientation.orientation_id, &ws.signals);
      if (!contacts) return Fail(from_builder(contacts.error()));
      // A large pair's list holds millions of translations: the walk looks at the stop as the
      // builder does, every platform::kStepsPerLook of them.
      std::size_t walked = 0;
      for (const auto& t : (*contacts)->translations) {
        if (platform::look_due(++walked)) {
          if (auto s = ws.stop()) return Fail(*s);
        }
        Point p;
        if (__builtin_add_overflow(t.x, placed.x, &p.x)) return Fail(IrregularDecodeError::overflow("translating contact offset in X"));
        if (__builtin_add_overflow(t.y, placed.y, &p.y)) return Fail(IrregularDecodeError::overflow("translating contact offset in Y"));
        if (in_range(range, p)) set.insert(p);
      }
    }
    if (set.size() >= ws.candidate_budget) {
      cut = k + 1 < placed_count;
      // A walk from the start that stopped at the newest part or before it, so that a part added
      // later would come after where it stopped.
      walk_cut = cut && walk == PlacedWalk::from_start && walk_start + k + 1 <= placed_count;
      break;
    }
  }
  // Pair stage: crossings of edges of two different no-fit polygons. A crossing lies on both
  // edges, so edges whose bounds share no point have none; between spans of small coordinates
  // (where the exact test cannot overflow) such pairs are skipped without it.
  std::uint64_t accepted = 0;
  bool done = false;
  for (std::size_t i = 0; i < ws.nfps.size() && !done; ++i) {
    const NfpSpan pi = ws.nfps[i];
    for (std::size_t j = i + 1; j < ws.nfps.size() && !done; ++j) {
      const NfpSpan pj = ws.nfps[j];
      const bool bounded = pi.small && pj.small;
      for (std::size_t a = pi.begin; a < pi.end && !done; ++a) {
        if (auto s = ws.stop()) return Fail(*s);
        const Point a0 = ws.nfp_vertices[a];
        const Point a1 = ws.nfp_vertices[a + 1 < pi.end ? a + 1 : pi.begin];
        const Box ea = edge_box(a0, a1);
        if (bounded && (boxes_disjoint(ea, pj.bounds) || boxes_disjoint(ea, range))) continue;
        for (std::size_t b = pj.begin; b < pj.end; ++b) {
          const Point b0 = ws.nfp_vertices[b];
          const Point b1 = ws.nfp_vertices[b + 1 < pj.end ? b + 1 : pj.begin];
          if (bounded && boxes_disjoint(ea, edge_box(b0, b1))) continue;
          auto c = edge_crossing(a0, a1, b0, b1);
          if (!c) return Fail(c.error());
          if (!*c || !in_range(range, **c)) continue;
          set.insert(**c);
          ++accepted;
          if (accepted >= ws.intersection_budget || set.size() >= ws.candidate_budget) {
            done = true;
            // Cut unless this was the last edge pair of the last pair of polygons.
            cut = cut || b + 1 < pj.end || a + 1 < pi.end || j + 1 < ws.nfps.size() || i + 2 < ws.nfps.size();
            break;
          }
        }
      }
    }
  }
  bump(ws.diagnostics.raw_candidate_poses, set.size());
  bump(ws.diagnostics.deduplicated_candidate_poses, set.size());
  auto& points = set.points();
  // Sets of up to kLookedSortAbove points sort in one call, as they always did, as does every set
  // of a decode nothing can stop; a larger set (a walk over a large pair's list) sorts under the stop.
  std::optional<IrregularDecodeError> sort_stop;
  const bool can_stop = ws.signals.cancel || ws.signals.deadline;
  std::function<bool()> look;
  if (can_stop) {
    look = [&] {
      sort_stop = ws.stop();
      return sort_stop.has_value();
    };
  }
  if (!detail::sort_points_looking(points, ws.merge_scratch, kLookedSortAbove, look)) return Fail(*sort_stop);
  const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(points.size(), ws.candidate_budget));
  bump(ws.diagnostics.candidate_generation_ns, elapsed_ns(start));
  return CandidatePoints{std::span<const Point>(points.data(), keep), cut, walk_cut, walked, no_fit_only};
}

// True when the pose keeps the spacing from every placed part of its sheet.
std::expected<bool, IrregularDecodeError> check_candidate_pose_collisions(Workspace& ws, const PreparedPolygon& collision,
                                                                         const CandidatePose& pose) {
  const std::uint64_t spacing = std::max(ws.project.kerf, ws.project.item_item_clearance);
  bump(ws.diagnostics.exact_collision_queries);
  const auto start = Clock::now();
  if (pose.target.kind == CandidateTargetKind::open_sheet) {
    const i128 s = spacing;
    const Box& c = pose.bounds;
    for (const auto& placed : ws.sheets[pose.target.index].placed) {
      const Box& b = placed.bounds;
      const i128 gx = c.max_x < b.min_x ? static_cast<i128>(b.min_x) - c.max_x
                      : b.max_x < c.min_x ? static_cast<i128>(c.min_x) - b.max_x : 0;
      const i128 gy = c.max_y < b.min_y ? static_cast<i128>(b.min_y) - c.max_y
                      : b.max_y < c.min_y ? static_cast<i128>(c.min_y) - b.max_y : 0;
      if ((gx >= s || gy >= s) && !(gx == 0 && gy == 0)) continue;
      bump(ws.diagnostics.broad_phase_pairs);
      bump(ws.diagnostics.exact_collision_pairs);
      auto clear = nesting_geometry::exact_polygon_pair_clear(collision, pose.translation.x, pose.translation.y,
                                                              *placed.collision, placed.x, placed.y, spacing);
      if (!clear) return Fail(IrregularDecodeError::invalid_layout({nesting_geometry::fmt_polygon_error(clear.error())}));
      if (!*clear) {
        bump(ws.diagnostics.collision_ns, elapsed_ns(start));
        return false;
      }
    }
  }
  bump(ws.diagnostics.feasible_candidate_poses);
  bump(ws.diagnostics.collision_ns, elapsed_ns(start));
  return true;
}

bool stock_suits(const StockSheetType& stock, const IrregularPartInstance& inst, std::uint8_t quarter_turns) {
  if (inst.material_id && (!stock.material_id || *stock.material_id != *inst.material_id)) return false;
  return grain_allows(inst.grain_direction, stock.grain_direction, quarter_turns);
}

std::vector<std::string> check_order(const IrregularNestingProject& project, const PreparedIrregularProject& prepared,
                                     const std::vector<IrregularPartInstance>& instances,
                                     const IrregularDecodeOrder& order) {
  std::vector<std::string> msgs;
  const std::size_t m = instances.size();
  const auto num = [](auto v) { return std::to_string(v); };
  if (order.instance_order.size() != m) {
    msgs.push_back("order contains " + num(order.instance_order.size()) + " entries, expected " + num(m));
  }
  std::vector<bool> seen(m, false);
  for (const auto i : order.instance_order) {
    if (i >= m) {
      msgs.push_back("order references unknown instance index " + num(i));
    } else if (seen[i]) {
      msgs.push_back("order repeats instance index " + num(i));
    } else {
      seen[i] = true;
    }
  }
  if (order.orientation_orders.size() == m) {
    for (std::size_t i = 0; i < m; ++i) {
      const auto& list = order.orientation_orders[i];
      std::vector<std::uint16_t> allowed;
      if (instances[i].part_type_index < prepared.parts.size()) {
        for (const auto& o : prepared.parts[instances[i].part_type_index].orientations) allowed.push_back(o.orientation_id);
      }
      std::sort(allowed.begin(), allowed.end());
      allowed.erase(std::unique(allowed.begin(), allowed.end()), allowed.end());
      std::vector<std::uint16_t> given = list;
      std::sort(given.begin(), given.end());
      const bool distinct = std::adjacent_find(given.begin(), given.end()) == given.end();
      if (list.size() != allowed.size() || !distinct || given != allowed) {
        msgs.push_back("orientation order for " + instances[i].instance_id + " is not a permutation of allowed orientations");
      }
    }
  } else {
    msgs.push_back("orientation order contains " + num(order.orientation_orders.size()) + " entries, expected " + num(m));
  }
  const std::size_t k = project.stock.size();
  if (order.stock_order.size() != k) {
    msgs.push_back("stock order contains " + num(order.stock_order.size()) + " entries, expected " + num(k));
  }
  std::vector<std::uint64_t> distinct = order.stock_order;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  if (distinct.size() != k || (!distinct.empty() && distinct.back() >= k)) {
    msgs.push_back("stock order is not a permutation of stock type indices");
  }
  return msgs;
}

}  // namespace

IrregularSolveResult irregular_layout_header(const IrregularNestingProject& project, std::string_view decoder) {
  IrregularSolveResult result;
  result.schema_version = project.schema_version;
  result.problem_family = project.problem_family;
  result.geometry_mode = project.geometry_mode;
  result.geometry_version = project.geometry_version;
  result.project_id = project.id;
  result.decoder = decoder;
  return result;
}

std::optional<IrregularDecodeError> check_decode_stop(const platform::Stop& stop) {
  switch (stop.cancel_first()) {
    case platform::StopCause::cancel: return decode_stop_error(IrregularDecodeErrorKind::Cancelled);
    case platform::StopCause::deadline: return decode_stop_error(IrregularDecodeErrorKind::BudgetExceeded);
    case platform::StopCause::none: break;
  }
  return std::nullopt;
}

std::expected<IrregularDecodeOutput, IrregularDecodeError> decode_irregular_order(
    const IrregularNestingProject& project, const PreparedIrregularProject& prepared, IrregularDecodeOrder order,
    std::uint64_t candidate_budget, std::uint64_t intersection_budget, CandidateGeometryCache& cache,
    const platform::Stop& signals, AtDeadline at_deadline) {
  const bool keep_placed = at_deadline == AtDeadline::keep_placed;
  // The stop is asked before the copies are made and while they are (hundreds of thousands take a
  // good part of a second). A decode that keeps what it placed is then cut short with nothing
  // placed, and lists every copy as unplaced.
  std::vector<IrregularPartInstance> instances;
  std::optional<IrregularDecodeError> early = check_decode_stop(signals);
  if (!early) {
    auto expanded = expand_irregular_part_instances(project, signals);
    if (expanded) instances = std::move(*expanded);
    else early = std::move(expanded.error());
  }
  if (early) {
    if (!keep_placed || early->kind == IrregularDecodeErrorKind::Cancelled) return Fail(std::move(*early));
    return cut_before_first_placement(project, std::move(order), std::move(*early), signals);
  }
  for (const auto& inst : instances) {
    if (inst.part_type_index >= prepared.parts.size()) {
      CandidateGeometryError e;
      e.kind = CandidateGeometryErrorKind::UnknownPartTypeIndex;
      e.index = inst.part_type_index;
      return Fail(IrregularDecodeError::from(e));
    }
  }
  if (auto msgs = check_order(project, prepared, instances, order); !msgs.empty()) {
    IrregularDecodeError e;
    e.kind = IrregularDecodeErrorKind::InvalidProgram;
    e.messages = std::move(msgs);
    return Fail(std::move(e));
  }
  if (candidate_budget == 0) {
    IrregularDecodeError e;
    e.kind = IrregularDecodeErrorKind::InvalidProgram;
    e.messages = {"candidate budget must be positive"};
    return Fail(std::move(e));
  }
  const std::uint64_t start_counts[4] = {cache.nfp_cache_hits, cache.nfp_cache_misses, cache.contact_cache_hits,
                                         cache.contact_cache_misses};
  Workspace ws{project, cache, signals, candidate_budget, intersection_budget, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};
  ws.stock_positions.assign(project.stock.size(), UINT64_MAX);
  for (std::size_t pos = 0; pos < order.stock_order.size(); ++pos) {
    if (ws.stock_positions[order.stock_order[pos]] == UINT64_MAX) ws.stock_positions[order.stock_order[pos]] = pos;
  }
  std::vector<std::uint32_t> opened(project.stock.size(), 0);
  auto& diag = ws.diagnostics;

  // The best free pose of one open sheet for an instance in one orientation: its candidates
  // generated with the placed parts walked as `walk` says, scored, ordered by the pose order and
  // checked in that order. Also says whether a budget cut the candidates.
  //
  // A first look that finds no free pose, whose walk the candidate budget stopped after at most
  // half of the sheet's parts, every one of them giving its points through a no-fit polygon, turns
  // the sheet's walk: its next look starts past the parts this one walked, so a sheet of many
  // small parts offers the places beside all of them in turn and not only beside the first few.
  // (The memo's "none" for this part type and orientation stands until the sheet changes, so
  // the next look is another type's or orientation's, or any once a part is added.)
  // A walk that met a part with a contact list (one such list often fills the budget alone), or
  // that reached most of the sheet's parts, stays where it is: those looks keep the choice the
  // walk in placement order gave, with the second look newest first before a new sheet.
  struct SheetPose {
    std::optional<CandidatePose> pose;
    bool cut = false;
    bool walk_cut = false;
  };
  const auto best_on_sheet = [&](std::size_t si, std::size_t part_type_index, std::size_t p,
                                 const PreparedOrientation& orientation, const Box& range,
                                 PlacedWalk walk) -> std::expected<SheetPose, IrregularDecodeError> {
    const std::size_t placed_count = ws.sheets[si].placed.size();
    std::size_t& walk_start = ws.walk_starts[si];
    auto points = generate_candidate_points(ws, ws.sheets[si], part_type_index, orientation, range, walk, walk_start);
    if (!points) return Fail(points.error());
    ws.poses.clear();
    const CandidateTarget target{CandidateTargetKind::open_sheet, 0, si};
    for (const Point pt : points->points) {
      if (auto s = ws.stop()) return Fail(*s);
      auto scored = score_irregular_candidate_pose(project, part_type_index, p, orientation, pt.x, pt.y, target,
                                                   ws.sheets, ws.stock_positions, diag);
      if (!scored) return Fail(scored.error());
      if (*scored) ws.poses.push_back(**scored);
    }
    if (points->cut) bump(ws.looks.cut_sets);
    stable_sort_poses(ws.poses, ws.scratch, pose_order_less);
    SheetPose out{std::nullopt, points->cut, points->walk_cut};
    for (const auto& pose : ws.poses) {
      if (auto s = ws.stop()) return Fail(*s);
      auto free = check_candidate_pose_collisions(ws, *orientation.collision, pose);
      if (!free) return Fail(free.error());
      if (*free) {
        out.pose = pose;
        return out;
      }
    }
    if (walk == PlacedWalk::from_start && points->walked < placed_count && points->no_fit_only &&
        points->walked <= placed_count / 2) {
      walk_start = (walk_start + points->walked) % placed_count;
      bump(ws.looks.walks_turned);
      // The "none" the sheet's memo would keep after parts are added came from the old start.
      out.walk_cut = false;
      for (auto& m : ws.memo[si]) m.walk_cut = false;
    }
    return out;
  };

  // Orders an option list by the placement order, drops repeated options and gives the first
  // free one, or none.
  const auto choose = [&](const PreparedPartType& part,
                          std::vector<CandidatePose>& list) -> std::expected<const CandidatePose*, IrregularDecodeError> {
    stable_sort_poses(list, ws.scratch, placement_order_less);
    const auto same = [](const CandidatePose& a, const CandidatePose& b) {
      return a.target.kind == b.target.kind &&
             (a.target.kind != CandidateTargetKind::new_sheet ||
              a.target.stock_instance_index == b.target.stock_instance_index) &&
             a.target.index == b.target.index && a.orientation_id == b.orientation_id &&
             a.translation == b.translation;
    };
    list.erase(std::unique(list.begin(), list.end(), same), list.end());
    for (const auto& pose : list) {
      if (auto s = ws.stop()) return Fail(*s);
      const PreparedOrientation* o = part.find_orientation(pose.orientation_id);
      auto free = check_candidate_pose_collisions(ws, *o->collision, pose);
      if (!free) return Fail(free.error());
      if (*free) return &pose;
    }
    return nullptr;
  };

  // Places one instance: true when placed, false when it fits nowhere (it stays unplaced and the
  // decode goes on, so a shortage of stock still gives the best layout of what fits).
  const auto place = [&](std::uint64_t instance_index) -> std::expected<bool, IrregularDecodeError> {
    if (auto s = ws.stop()) return Fail(*s);
    const IrregularPartInstance& inst = instances[instance_index];
    const PreparedPartType& part = prepared.parts[inst.part_type_index];
    const auto& orientation_list = order.orientation_orders[instance_index];
    ws.options.clear();
    for (std::size_t p = 0; p < orientation_list.size(); ++p) {
      if (auto s = ws.stop()) return Fail(*s);
      const std::uint16_t oid = orientation_list[p];
      const PreparedOrientation* orientation = part.find_orientation(oid);
      if (!orientation) {
        IrregularDecodeError e;
        e.kind = IrregularDecodeErrorKind::InvalidProgram;
        e.messages = {"unknown orientation " + std::to_string(oid) + " for " + inst.instance_id};
        return Fail(std::move(e));
      }
      for (std::size_t si = 0; si < ws.sheets.size(); ++si) {
        if (auto s = ws.stop()) return Fail(*s);
        auto& memo = ws.memo[si];
        const auto hit = std::find_if(memo.begin(), memo.end(), [&](const MemoEntry& m) {
          return m.part_type_index == inst.part_type_index && m.orientation_id == oid;
        });
        if (hit != memo.end()) {
          if (hit->pose) {
            CandidatePose pose = *hit->pose;
            pose.score.orientation_position = p;
            ws.options.push_back(pose);
          }
          continue;
        }
        const OpenSheet& sheet = ws.sheets[si];
        if (!stock_suits(project.stock[sheet.stock_type_index], inst, orientation->quarter_turns)) continue;
        const InnerFitBounds* fit = inner_fit_bounds_find(cache, sheet.stock_type_index, inst.part_type_index, oid);
        if (!fit || !fit->range) continue;
        auto best = best_on_sheet(si, inst.part_type_index, p, *orientation, *fit->range, PlacedWalk::from_start);
        if (!best) return Fail(best.error());
        if (best->pose) ws.options.push_back(*best->pose);
        ws.memo[si].push_back(
            MemoEntry{inst.part_type_index, oid, best->pose, best->cut, false, std::nullopt, best->walk_cut});
      }
      for (const auto stock_index : order.stock_order) {
        const StockSheetType& stock = project.stock[stock_index];
        if (stock.available_quantity && opened[stock_index] >= *stock.available_quantity) continue;
        if (!stock_suits(stock, inst, orientation->quarter_turns)) continue;
        const InnerFitBounds* fit = inner_fit_bounds_find(cache, stock_index, inst.part_type_index, oid);
        if (!fit || !fit->range) continue;
        const Box& r = *fit->range;
        const Point corners[4] = {{r.min_x, r.min_y}, {r.max_x, r.min_y}, {r.min_x, r.max_y}, {r.max_x, r.max_y}};
        const CandidateTarget target{CandidateTargetKind::new_sheet, opened[stock_index], stock_index};
        for (const Point pt : corners) {
          if (auto s = ws.stop()) return Fail(*s);
          bump(diag.raw_candidate_poses);
          auto scored = score_irregular_candidate_pose(project, inst.part_type_index, p, *orientation, pt.x, pt.y,
                                                       target, ws.sheets, ws.stock_positions, diag);
          if (!scored) return Fail(scored.error());
          if (*scored) ws.options.push_back(**scored);
        }
      }
    }
    auto first = choose(part, ws.options);
    if (!first) return Fail(first.error());
    const CandidatePose* chosen = *first;
    // No open sheet offered a free pose. Where a budget cut a sheet's candidates, the parts placed
    // last had no say in them and the places beside them went unoffered: before a new sheet opens
    // (or the instance stays unplaced), each such sheet is looked at once more with its placed
    // parts walked newest first, under the same budgets.
    if (!chosen || chosen->target.kind == CandidateTargetKind::new_sheet) {
      ws.second_options.clear();
      bool looked = false;
      for (std::size_t p = 0; p < orientation_list.size(); ++p) {
        if (auto s = ws.stop()) return Fail(*s);
        const std::uint16_t oid = orientation_list[p];
        const PreparedOrientation* orientation = part.find_orientation(oid);
        for (std::size_t si = 0; si < ws.sheets.size(); ++si) {
          if (auto s = ws.stop()) return Fail(*s);
          auto& memo = ws.memo[si];
          const auto hit = std::find_if(memo.begin(), memo.end(), [&](const MemoEntry& m) {
            return m.part_type_index == inst.part_type_index && m.orientation_id == oid;
          });
          if (hit == memo.end() || hit->pose || !hit->cut) continue;
          looked = true;
          if (!hit->looked_again) {
            // The first look found the sheet's range, so it is there.
            const InnerFitBounds* fit =
                inner_fit_bounds_find(cache, ws.sheets[si].stock_type_index, inst.part_type_index, oid);
            auto best = best_on_sheet(si, inst.part_type_index, p, *orientation, *fit->range, PlacedWalk::newest_first);
            if (!best) return Fail(best.error());
            hit->looked_again = true;
            hit->second_pose = best->pose;
          }
          if (hit->second_pose) {
            CandidatePose pose = *hit->second_pose;
            pose.score.orientation_position = p;
            ws.second_options.push_back(pose);
          }
        }
      }
      if (looked) bump(ws.looks.second_looks);
      if (!ws.second_options.empty()) {
        auto second = choose(part, ws.second_options);
        if (!second) return Fail(second.error());
        if (*second) {
          chosen = *second;
          bump(ws.looks.second_placed);
        }
      }
    }
    if (!chosen) return false;
    std::size_t sheet_index = chosen->target.index;
    if (chosen->target.kind == CandidateTargetKind::new_sheet) {
      const std::size_t stock_index = chosen->target.index;
      const StockSheetType& stock = project.stock[stock_index];
      OpenSheet sheet;
      sheet.stock_type_id = stock.id;
      sheet.material_id = stock.material_id;
      sheet.source_remnant_id = stock.source_remnant_id;
      sheet.sheet_index = ws.sheets.size();
      sheet.width = static_cast<std::int64_t>(stock.width);
      sheet.height = static_cast<std::int64_t>(stock.height);
      sheet.stock_instance_index = chosen->target.stock_instance_index;
      sheet.stock_type_index = stock_index;
      sheet_index = ws.sheets.size();
      ws.sheets.push_back(std::move(sheet));
      ws.memo.emplace_back();
      ws.walk_starts.push_back(0);
      if (opened[stock_index] != UINT32_MAX) ++opened[stock_index];
      bump(diag.sheets_opened);
    }
    const PreparedOrientation* o = part.find_orientation(chosen->orientation_id);
    auto bounds = nesting_geometry::translated_bounds_checked(*o->collision, chosen->translation.x, chosen->translation.y);
    if (!bounds) return Fail(IrregularDecodeError::invalid_layout({nesting_geometry::fmt_polygon_error(bounds.error())}));
    const Box box{bounds->min_x, bounds->min_y, bounds->max_x, bounds->max_y};
    OpenSheet& sheet = ws.sheets[sheet_index];
    sheet.placements.push_back(PolygonPlacement{inst.instance_id, inst.part_id, sheet.sheet_index, chosen->orientation_id,
                                                chosen->translation, inst.order_id});
    sheet.placed.push_back(PlacedPart{o->collision, inst.part_type_index, chosen->translation.x, chosen->translation.y,
                                      box, chosen->orientation_id});
    // A part on the sheet ends what its memo knew, but for the first looks that a budget stopped
    // short of the sheet's later parts and that found nothing: those would find nothing again.
    auto& memo = ws.memo[sheet_index];
    std::erase_if(memo, [](const MemoEntry& m) { return m.pose || !m.walk_cut; });
    for (auto& m : memo) {
      m.looked_again = false;
      m.second_pose.reset();
    }
    if (!sheet.occupied) {
      sheet.occupied = box;
    } else {
      Box& ob = *sheet.occupied;
      ob = {std::min(ob.min_x, box.min_x), std::min(ob.min_y, box.min_y), std::max(ob.max_x, box.max_x),
            std::max(ob.max_y, box.max_y)};
    }
    bump(diag.parts_placed);
    return true;
  };

  std::vector<std::uint8_t> placed(instances.size(), 0);
  std::optional<IrregularDecodeError> cut_short = std::move(early);
  for (const auto instance_index : order.instance_order) {
    if (cut_short) break;
    auto done = place(instance_index);
    if (!done) {
      // Only a deadline keeps what was placed: a cancel wants no layout, and listing, checking and
      // analysing a partial one of a large order took most of a second.
      const bool deadline = done.error().kind == IrregularDecodeErrorKind::BudgetExceeded;
      if (!deadline || !keep_placed) return Fail(done.error());
      // Cut short: the layout holds what was placed so far; the rest is unplaced.
      cut_short = std::move(done.error());
      break;
    }
    if (*done) placed[instance_index] = 1;
  }

  const auto growth = [](std::uint64_t end, std::uint64_t begin) { return end >= begin ? end - begin : 0; };
  diag.nfp_cache_hits = growth(cache.nfp_cache_hits, start_counts[0]);
  diag.nfp_cache_misses = growth(cache.nfp_cache_misses, start_counts[1]);
  diag.contact_cache_hits = growth(cache.contact_cache_hits, start_counts[2]);
  diag.contact_cache_misses = growth(cache.contact_cache_misses, start_counts[3]);

  IrregularSolveResult result = irregular_layout_header(project, kIrregularDecoderName);
  for (auto& sheet : ws.sheets) {
    IrregularSheetLayout layout;
    layout.sheet_index = sheet.sheet_index;
    layout.stock_instance_index = sheet.stock_instance_index;
    layout.stock_type_id = sheet.stock_type_id;
    layout.material_id = sheet.material_id;
    layout.source_remnant_id = sheet.source_remnant_id;
    layout.width = static_cast<std::uint64_t>(sheet.width);
    layout.height = static_cast<std::uint64_t>(sheet.height);
    layout.placements = std::move(sheet.placements);
    result.sheets.push_back(std::move(layout));
  }
  for (std::size_t i = 0; i < instances.size(); ++i)
    if (!placed[i]) result.unplaced_part_ids.push_back(instances[i].instance_id);
  auto metrics = compute_irregular_metrics(project, result.sheets, &prepared);
  if (!metrics) return Fail(IrregularDecodeError::invalid_layout({metrics.error().message()}));
  result.metrics = *metrics;
  result.validation = ValidationReport{false, {}};
  // A decode that keeps what it placed stops no more for its deadline once every instance had its
  // turn, but a cancel while its layout is closed (checking a large partial layout takes seconds)
  // still ends it, as anywhere else in the decode.
  if (auto s = keep_placed ? check_decode_cancel(signals) : check_decode_stop(signals)) return Fail(*s);
  // A layout whose only errors are the parts it leaves unplaced is a partial layout, kept with
  // its report; any other error is the decoder's fault.
  // The check takes the decoder's preparation (the order's own) but re-derives every placement.
  auto check = check_irregular_result(project, result, &prepared);
  result.validation = std::move(check.report);
  if (!result.validation.valid && !check.short_of_parts_only)
    return Fail(IrregularDecodeError::invalid_layout(result.validation.errors));
  if (keep_placed)
    if (auto s = check_decode_cancel(signals)) return Fail(*s);
  auto analysis = build_irregular_packing_analysis(project, prepared.parts, instances, result);
  if (!analysis) return Fail(analysis.error());
  if (keep_placed)
    if (auto s = check_decode_cancel(signals)) return Fail(*s);
  return IrregularDecodeOutput{std::move(result), std::move(*analysis), std::move(order), diag, std::move(cut_short),
                               ws.looks};
}

std::expected<IrregularDecodeOutput, IrregularDecodeError> decode_irregular_baseline(
    const IrregularNestingProject& project, std::uint64_t candidate_budget, std::uint64_t intersection_budget,
    const platform::Stop& stop, AtDeadline at_deadline) {
  // Every step looks at the whole stop: preparing four 40,000-vertex outlines alone took four
  // times a 10 s limit. A deadline that falls before the decode places anything ends it as one
  // that falls before its first placement (kept, with every copy unplaced, or its error).
  const auto ended = [&](IrregularDecodeError e) -> std::expected<IrregularDecodeOutput, IrregularDecodeError> {
    if (e.kind == IrregularDecodeErrorKind::BudgetExceeded && at_deadline == AtDeadline::keep_placed)
      return cut_before_first_placement(project, {}, std::move(e), stop);
    return Fail(std::move(e));
  };
  if (auto s = check_decode_stop(stop)) return ended(std::move(*s));
  const bool can_stop = stop.cancel || stop.deadline;
  auto prepared = prepare_irregular_project(project, can_stop ? &stop : nullptr);
  if (!prepared) {
    IrregularDecodeError e;
    if (prepared.error().kind == IrregularGeometryErrorKind::Stopped) {
      e.kind = prepared.error().past_deadline ? IrregularDecodeErrorKind::BudgetExceeded
                                              : IrregularDecodeErrorKind::Cancelled;
      return ended(std::move(e));
    }
    e.kind = IrregularDecodeErrorKind::Geometry;
    e.geometry = prepared.error();
    return Fail(std::move(e));
  }
  if (auto s = check_decode_stop(stop)) return ended(std::move(*s));
  auto cache = compute_inner_fit_bounds(project, *prepared, can_stop ? &stop : nullptr);
  if (!cache) {
    if (cache.error().kind == CandidateGeometryErrorKind::Stopped) return ended(from_builder(cache.error()));
    return Fail(IrregularDecodeError::from(cache.error()));
  }
  if (auto s = check_decode_stop(stop)) return ended(std::move(*s));
  auto order = baseline_irregular_order(project, *prepared);
  return decode_irregular_order(project, *prepared, std::move(order), candidate_budget, intersection_budget, *cache,
                                stop, at_deadline);
}

}  // namespace nesting_irregular
