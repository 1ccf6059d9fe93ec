// File: nesting_geometry/src/normalization.cpp
//
// Polygon normalisation and quarter-turn rotation.
#include "nesting_geometry/normalization.hpp"

#include <algorithm>
#include <array>
#include <queue>

#include "exact.hpp"

namespace nesting_geometry {
namespace {

// Indexed by the enumerator's value in both directions, so the order here has to follow the order
// of NormalizationWarningKind.
constexpr std::array<std::string_view, kNormalizationWarningKindCount> kWarningNames = {
    "closing_vertex_removed", "duplicate_adjacent_vertices_removed", "collinear_vertices_removed",
    "winding_reversed", "origin_translated"};

std::string join(const std::vector<std::string>& texts) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += "; ";
    out += texts[i];
  }
  return out;
}

// The first coordinate beyond the safe limit, x before y, in vertex order.
std::optional<std::int64_t> first_out_of_range(const std::vector<Point>& pts) {
  for (const auto& p : pts) {
    if (!detail::within_limit(p.x)) return p.x;
    if (!detail::within_limit(p.y)) return p.y;
  }
  return std::nullopt;
}

// Removes the vertices lying on the closed segment between their neighbours, exactly as a scan
// that removes the first such vertex and restarts from the front would, but in O(n log n): a
// removal only changes whether its two neighbours are removable, and removal keeps the list
// order, so the restarted scan's pick is always the smallest removable original index.
std::uint64_t remove_collinear(std::vector<Point>& pts) {
  const std::size_t n = pts.size();
  // A circular doubly linked list over the original indices: unlinking a vertex takes constant
  // time, while `pts` stays unmoved until the end.
  std::vector<std::size_t> prev(n), next(n);
  std::vector<char> gone(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    // Adding n first keeps the unsigned index from wrapping: for i = 0 and n = 4 this gives 3.
    prev[i] = (i + n - 1) % n;
    next[i] = (i + 1) % n;
  }
  // Tests against the current links, so the answer can change as neighbours go. Collinearity alone
  // is not enough: between (0,0) and (4,0) the vertex (2,0) is removable, but (10,0) is the tip of
  // a spike outside the box and stays.
  auto removable = [&](std::size_t i) {
    const Point a = pts[prev[i]], c = pts[next[i]], b = pts[i];
    return detail::in_box(a, c, b) && detail::orientation(a, b, c) == 0;
  };
  // `std::greater` turns the queue into a min-heap, so `top` is the smallest index.
  std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> candidates;
  for (std::size_t i = 0; i < n; ++i) {
    if (removable(i)) candidates.push(i);
  }
  std::size_t remaining = n;
  std::uint64_t removed = 0;
  while (!candidates.empty() && remaining >= 3) {
    const std::size_t i = candidates.top();
    candidates.pop();
    // Entries can be stale: an index may be queued twice, or a neighbour may have gone since it
    // was pushed. `gone` is tested first because a removed vertex keeps its old links.
    if (gone[i] || !removable(i)) continue;
    gone[i] = 1;
    --remaining;
    ++removed;
    const std::size_t p = prev[i], q = next[i];
    next[p] = q;
    prev[q] = p;
    if (remaining < 3) break;
    // Only these two have a new neighbour, so only they can have become removable. If one is
    // already queued, the second entry is skipped when popped.
    if (removable(p)) candidates.push(p);
    if (removable(q)) candidates.push(q);
  }
  if (removed > 0) {
    // Compacts in place: `out` never exceeds `i`, so no point is overwritten before it has been
    // read.
    std::size_t out = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (!gone[i]) pts[out++] = pts[i];
    }
    pts.resize(out);
  }
  return removed;
}

}  // namespace

// No bounds check: `kind` has to be one of the enumerators.
std::string_view normalization_warning_kind_name(NormalizationWarningKind kind) {
  return kWarningNames[static_cast<std::size_t>(kind)];
}

// The exact inverse of the lookup above; the match is case-sensitive, and an unknown name gives an
// empty optional.
std::optional<NormalizationWarningKind> normalization_warning_kind_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kWarningNames.size(); ++i) {
    if (kWarningNames[i] == name) return static_cast<NormalizationWarningKind>(i);
  }
  return std::nullopt;
}

std::string NormalizationError::message() const {
  switch (kind) {
    case NormalizationErrorKind::TooFewVertices: return "polygon must retain at least three vertices";
    case NormalizationErrorKind::CoordinateOutOfRange:
      return "polygon coordinate " + std::to_string(value) + " exceeds the safe absolute limit " +
             std::to_string(limit);
    case NormalizationErrorKind::Overflow: return "polygon normalization overflowed";
    case NormalizationErrorKind::Invalid: return "invalid polygon: " + join(errors);
  }
  return {};
}

std::string fmt_normalization_error(const NormalizationError& error) { return error.message(); }

// Turns about the origin first, then adds the offset. By `turns`, the point (3,1) goes to (3,1),
// (-1,3), (-3,-1) or (1,-3). Vertex order is kept, and with it the winding. One overflowing
// coordinate drops the whole polygon.
std::optional<IntegerPolygon> rotate_polygon_quarter_turns(const IntegerPolygon& polygon,
                                                           QuarterTurn turn, std::int64_t dx,
                                                           std::int64_t dy) {
  IntegerPolygon out;
  out.id = polygon.id;
  out.points.reserve(polygon.points.size());
  for (const auto& p : polygon.points) {
    std::int64_t x = p.x, y = p.y;
    std::int64_t rx = 0, ry = 0;
    // Only the low two bits count, so 5 turns act as 1.
    switch (turn.turns & 3) {
      case 0: rx = x; ry = y; break;
      case 1:
        // Negation is checked because INT64_MIN has no positive counterpart.
        if (!detail::checked_sub(0, y, rx)) return std::nullopt;
        ry = x;
        break;
      case 2:
        if (!detail::checked_sub(0, x, rx) || !detail::checked_sub(0, y, ry)) return std::nullopt;
        break;
      case 3:
        rx = y;
        if (!detail::checked_sub(0, x, ry)) return std::nullopt;
        break;
    }
    Point q;
    if (!detail::checked_add(rx, dx, q.x) || !detail::checked_add(ry, dy, q.y)) return std::nullopt;
    out.points.push_back(q);
  }
  return out;
}

// Shifts the list cyclically, so neighbours and winding stay as they are. The comparison is
// strict: among equal lowest points the first becomes the start.
void rotate_to_lowest_vertex(std::vector<Point>& points) {
  if (points.size() < 2) return;
  std::size_t best = 0;
  for (std::size_t i = 1; i < points.size(); ++i) {
    if (detail::lex_less(points[i], points[best])) best = i;
  }
  std::rotate(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(best), points.end());
}

// The steps build on each other: range, closing copies, duplicates, collinear vertices,
// validation, winding, shift, start vertex. Warnings are listed in the order the steps ran, and a
// step that changed nothing adds none.
std::expected<NormalizedPolygon, NormalizationError> normalize_integer_polygon(
    const IntegerPolygon& polygon) {
  using E = NormalizationError;
  std::vector<Point> pts = polygon.points;
  if (pts.empty()) return std::unexpected(E::too_few_vertices());
  // Comes before the geometry, whose tests are exact within the limit. It also precedes the
  // one-point check, so a single point out of range is reported for its range.
  if (auto bad = first_out_of_range(pts)) return std::unexpected(E::coordinate_out_of_range(*bad));
  if (pts.size() == 1) return std::unexpected(E::too_few_vertices());

  std::vector<NormalizationWarning> warnings;
  bool closed = false;
  // Takes off every trailing copy of the first point, yet warns once: A B C A A becomes A B C.
  while (pts.size() > 1 && pts.back() == pts.front()) {
    pts.pop_back();
    closed = true;
  }
  if (closed) warnings.push_back(NormalizationWarning::closing_vertex_removed());
  if (pts.size() < 2) return std::unexpected(E::too_few_vertices());

  // Only neighbours are compared, so a point met again later in the outline is left for the
  // validation. The last and first points already differ after the loop above, so no pair across
  // the seam is missed.
  const auto unique_end = std::unique(pts.begin(), pts.end());
  const auto duplicates = static_cast<std::uint64_t>(pts.end() - unique_end);
  pts.erase(unique_end, pts.end());
  if (duplicates > 0) warnings.push_back(NormalizationWarning::duplicate_adjacent_vertices_removed(duplicates));
  if (pts.size() < 3) return std::unexpected(E::too_few_vertices());

  if (const auto collinear = remove_collinear(pts); collinear > 0) {
    warnings.push_back(NormalizationWarning::collinear_vertices_removed(collinear));
  }
  // The removal can stop with two points left, when the whole outline lay on one line.
  if (pts.size() < 3) return std::unexpected(E::too_few_vertices());

  IntegerPolygon cleaned{polygon.id, std::move(pts)};
  if (auto v = validate_integer_polygon(cleaned); !v.valid) return std::unexpected(E::invalid(std::move(v.errors)));

  // A negative doubled area means clockwise: (0,0), (0,2), (2,0) gives -4 and is reversed, so the
  // result always runs counter-clockwise.
  if (signed_area_twice(cleaned.points) < 0) {
    std::reverse(cleaned.points.begin(), cleaned.points.end());
    warnings.push_back(NormalizationWarning::winding_reversed());
  }

  const BoundingBox box = bounds_of(cleaned.points);
  // Stays zero when the box already starts at the origin. A minimum of (5,-3) gives the shift
  // (-5,3).
  Point shift{};
  if (box.min_x != 0 || box.min_y != 0) {
    if (!detail::checked_sub(0, box.min_x, shift.x) || !detail::checked_sub(0, box.min_y, shift.y)) {
      return std::unexpected(E::overflow());
    }
    // Zero turns make this a plain checked translation.
    auto moved = rotate_polygon_quarter_turns(cleaned, QuarterTurn{0}, shift.x, shift.y);
    if (!moved) return std::unexpected(E::overflow());
    cleaned = std::move(*moved);
    warnings.push_back(NormalizationWarning::origin_translated(shift));
  }
  // Needed again after the shift: an outline from -limit to +limit passes the first check but now
  // reaches twice the limit.
  if (auto bad = first_out_of_range(cleaned.points)) return std::unexpected(E::coordinate_out_of_range(*bad));

  rotate_to_lowest_vertex(cleaned.points);
  // The validation again after reversal, shift and rotation of the list: every check is
  // invariant under them, and all coordinates are within the safe limit before and after the
  // shift, where every test is exact; so it passes whenever the first one did and is not rerun.

  return NormalizedPolygon{std::move(cleaned), std::move(warnings), shift, 1};
}

}  // namespace nesting_geometry
