// File: shape/no_fit_polygon.cpp
#include "treepacker/shape/no_fit_polygon.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <numbers>
#include <stdexcept>

#include "treepacker/shape/boolean.hpp"
#include "treepacker/shape/cleaning.hpp"
#include "treepacker/shape/trapezoidation.hpp"

namespace shape {

namespace {
constexpr double pi = std::numbers::pi;
using ET = ShapeElementType;
using EO = ShapeElementOrientation;

bool is_arc(const ShapeElement& e) { return e.type == ET::CircularArc; }

Point turned_minus_90(const Point& d) { return {d.y, -d.x}; }
Point turned_plus_90(const Point& d) { return {-d.y, d.x}; }

// True if d lies strictly between the start and end directions of an anticlockwise arc. With
// directions running from (0,1) to (-1,0), d = (-1,1) gives two positive products, while (1,-1)
// gives two negative ones. The test needs a sweep below 180 degrees, which check_arcs enforces,
// and leaves out both ends, so cuts there are not made.
bool direction_inside_arc(const ShapeElement& arc, const Point& d) {
  const Point ts = arc.tangent(arc.start);
  const Point te = arc.tangent(arc.end);
  return cross_product(ts, d) > tolerance && cross_product(d, te) > tolerance;
}

// On an anticlockwise arc the direction of travel is the radius turned by +90 degrees, so turning
// d by -90 gives the radius back: d = (0,1) leads to the rightmost point. Clockwise arcs turn the
// other way.
Point arc_point_with_tangent(const Point& center, double radius, ShapeElementOrientation orientation, const Point& d) {
  const Point u = normalize(orientation == EO::Clockwise ? turned_plus_90(d) : turned_minus_90(d));
  return center + u * radius;
}

// Negating both coordinates is a half turn about the origin, not a mirroring, so the orientation
// stays valid and only the directions of travel flip.
ShapeElement reflected(const ShapeElement& e) {
  ShapeElement r = e;
  r.start = e.start * -1;
  r.end = e.end * -1;
  r.center = e.center * -1;
  return r;
}

void check_arcs(const Shape& shape, const char* name) {
  const char* signature = "void shape::no_fit_polygon_check_arcs(const shape::Shape&, const char*)";
  for (const ShapeElement& e : shape.elements) {
    if (!is_arc(e)) continue;
    const double a = angle_between(e.tangent(e.start), e.tangent(e.end));
    // Written as a negation so that a NaN angle is refused too.
    if (!(pi - a > tolerance))
      throw std::runtime_error(std::string(signature) + "; " + name + " has a circular arc spanning >= 180 degrees.");
  }
}

// Cuts the arcs of shape wherever the other boundary has an edge direction or an arc end, so that
// the merge can slot those elements in at a cut. Segments pass through unchanged.
std::vector<ShapeElement> split_arcs_at_directions(const Shape& shape, bool shape_reflected, const Shape& other,
                                                   bool other_reflected) {
  const bool has_arc = std::any_of(shape.elements.begin(), shape.elements.end(), is_arc);
  if (!has_arc) return shape.elements;
  // Directions are compared in the frame of shape itself, so they flip when exactly one of the two
  // is reflected.
  const bool negate = shape_reflected != other_reflected;
  std::vector<Point> directions;
  for (const ShapeElement& e : other.elements) {
    Point t = e.tangent(e.start);
    directions.push_back(negate ? t * -1 : t);
    if (is_arc(e)) {
      t = e.tangent(e.end);
      directions.push_back(negate ? t * -1 : t);
    }
  }
  // One more cut at the result's +x direction, which is -x in the frame of a reflected shape. No
  // part then runs across that direction, so ordering the parts by their start direction works.
  directions.push_back(shape_reflected ? Point{-1, 0} : Point{1, 0});
  std::vector<ShapeElement> out;
  for (const ShapeElement& e : shape.elements) {
    if (!is_arc(e)) {
      out.push_back(e);
      continue;
    }
    std::vector<Point> cuts;
    const double r = e.radius();
    for (const Point& d : directions)
      if (direction_inside_arc(e, d)) cuts.push_back(arc_point_with_tangent(e.center, r, e.orientation, d));
    // The cuts were found in the order of the other boundary; with_ends needs them in the order
    // met along the arc.
    std::sort(cuts.begin(), cuts.end(), [&](const Point& a, const Point& b) { return e.length_to(a) < e.length_to(b); });
    std::size_t added = 0;
    Point prev = e.start;
    for (const Point& c : cuts) {
      // Parallel edges of the other shape produce the same cut twice, and this keeps zero-length
      // parts out.
      if (points_equal(c, prev)) continue;
      out.push_back(e.with_ends(prev, c));
      ++added;
      prev = c;
    }
    if (added == 0) {
      out.push_back(e);
    } else if (!points_equal(prev, e.end)) {
      out.push_back(e.with_ends(prev, e.end));
    } else {
      // The last cut fell on the arc's end within the tolerance; the exact end is put back so that
      // the next element still joins.
      out.back().end = e.end;
    }
  }
  return out;
}

// Walks one boundary. current can be the rest of an arc already cut by split, which is why it is a
// copy and next points past it. Once has is false, current is stale and must not be read.
struct Cursor {
  std::vector<ShapeElement> elements;
  std::size_t next = 0;
  bool negate = false;
  ShapeElement current;
  bool has = false;

  void advance() {
    if (next < elements.size()) {
      current = elements[next++];
      has = true;
    } else {
      has = false;
    }
  }
  // Direction in the frame of the result (reflected for the orbiting cursor).
  [[nodiscard]] Point start_tangent() const {
    const Point t = current.tangent(current.start);
    return negate ? t * -1 : t;
  }
  [[nodiscard]] Point end_tangent() const {
    const Point t = current.tangent(current.end);
    return negate ? t * -1 : t;
  }
  // Splits the current arc where its direction (in the result frame) is d; returns the first part.
  ShapeElement split(const Point& d) {
    // d comes in the frame of the result and is turned back into that of the stored element. The
    // caller must have made sure that d lies within the current arc.
    const Point own = negate ? d * -1 : d;
    const Point p = arc_point_with_tangent(current.center, current.radius(), current.orientation, own);
    const ShapeElement first = current.with_ends(current.start, p);
    current = current.with_ends(p, current.end);
    return first;
  }
  [[nodiscard]] bool inside(const Point& d) const { return direction_inside_arc(current, negate ? d * -1 : d); }
};

// Chains elements end to end: each is moved so that it starts at o, and o then moves to its end.
// Only the shape of an element matters, not its position, and the result has no gaps.
struct Emitter {
  Point o;
  Shape result;
  void emit(const ShapeElement& element, bool negate) {
    ShapeElement e = negate ? reflected(element) : element;
    e.shift(o.x - e.start.x, o.y - e.start.y);
    // Elements without length are dropped, and o stays where it was.
    if (points_equal(e.start, e.end)) return;
    result.elements.push_back(e);
    o = e.end;
  }
};

// Turns an angle from a full-turn range into a signed one: 3 pi/2 becomes -pi/2, and pi stays pi.
double signed_turn(double a) { return a - pi > tolerance ? a - 2 * pi : a; }
}  // namespace

// Builds the Minkowski sum of fixed_shape and the reflected orbiting_shape by merging both edge
// lists in order of direction, which works only for convex outlines. Two equal unit squares at the
// origin give the square from (-1,-1) to (1,1). A shape that is not convex or has a too wide arc
// throws; an empty one gives an empty result.
Shape no_fit_polygon(const Shape& fixed_shape, const Shape& orbiting_shape) {
  const char* signature = __PRETTY_FUNCTION__;
  if (!fixed_shape.is_convex()) throw std::runtime_error(std::string(signature) + "; fixed_shape is not convex.");
  if (!orbiting_shape.is_convex()) throw std::runtime_error(std::string(signature) + "; orbiting_shape is not convex.");
  check_arcs(fixed_shape, "fixed_shape");
  check_arcs(orbiting_shape, "orbiting_shape");
  if (fixed_shape.elements.empty() || orbiting_shape.elements.empty()) return {};

  std::vector<ShapeElement> fixed = split_arcs_at_directions(fixed_shape, false, orbiting_shape, true);
  std::vector<ShapeElement> orbiting = split_arcs_at_directions(orbiting_shape, true, fixed_shape, false);
  auto first_position = [](const std::vector<ShapeElement>& list, bool negate) {
    std::size_t best = 0;
    auto dir = [&](std::size_t i) {
      const Point t = list[i].tangent(list[i].start);
      return negate ? t * -1 : t;
    };
    // Directions equal within the tolerance do not replace the best one, so the earliest of
    // several nearly parallel elements is kept.
    for (std::size_t i = 1; i < list.size(); ++i)
      if (!points_equal(dir(i), dir(best)) && polar_angle_less(dir(i), dir(best))) best = i;
    return best;
  };
  const std::size_t a = first_position(fixed, false);
  const std::size_t c = first_position(orbiting, true);
  std::rotate(fixed.begin(), fixed.begin() + static_cast<std::ptrdiff_t>(a), fixed.end());
  std::rotate(orbiting.begin(), orbiting.begin() + static_cast<std::ptrdiff_t>(c), orbiting.end());

  // Both lists now begin with their smallest direction, and the difference of these two start
  // points is a vertex of the result.
  Emitter out{fixed.front().start - orbiting.front().start, {}};
  Cursor f{std::move(fixed), 0, false, {}, false};
  Cursor g{std::move(orbiting), 0, true, {}, false};
  f.advance();
  g.advance();

  // Emits the part of the current arc before direction d and keeps the rest, or emits the whole
  // arc if d is not within it.
  auto emit_up_to = [&](Cursor& cur, const Point& d) {
    if (cur.inside(d)) {
      out.emit(cur.split(d), cur.negate);
    } else {
      out.emit(cur.current, cur.negate);
      cur.advance();
    }
  };

  while (f.has) {
    if (!g.has) {
      out.emit(f.current, false);
      f.advance();
      continue;
    }
    if (is_arc(f.current) && is_arc(g.current)) {
      const Point tfs = f.start_tangent();
      const Point tfe = f.end_tangent();
      const Point tgs = g.start_tangent();
      const Point tge = g.end_tangent();
      // u and v are the sweeps of the two arcs, and w is the signed turn from the start of f to
      // the start of g. With u <= w, f is finished before g begins; with v <= -w, g is finished
      // before f begins. Otherwise they share directions.
      const double u = angle_between(tfs, tfe);
      const double v = angle_between(tgs, tge);
      const double w = signed_turn(angle_between(tfs, tgs));
      if (u - w <= tolerance) {
        out.emit(f.current, false);
        f.advance();
        continue;
      }
      if (v + w <= tolerance) {
        out.emit(g.current, true);
        g.advance();
        continue;
      }
      // The arc that starts earlier is emitted alone up to the start of the other, so that both
      // then begin in the same direction.
      if (w > tolerance) emit_up_to(f, tgs);
      if (w < -tolerance) emit_up_to(g, tfs);
      // The lead-in may have used up a whole arc and moved its cursor on; the new pair has to be
      // classified afresh.
      if (!f.has || !g.has || !is_arc(f.current) || !is_arc(g.current)) continue;
      const double turn = signed_turn(angle_between(f.end_tangent(), g.end_tangent()));
      // e is the earlier of the two end directions. If f sweeps 0 to 90 degrees and g 30 to 60, f
      // is first emitted to 30, then cut at 60, and its rest from 60 to 90 waits for the next
      // round.
      const Point e = turn >= -tolerance ? f.end_tangent() : g.end_tangent();
      const ShapeElement fpart = turn < -tolerance ? f.split(e) : f.current;
      const ShapeElement gpart = turn > tolerance ? g.split(e) : g.current;
      // The sum of two arcs over the same directions is an arc whose radius is the sum: 1 and 2
      // give 3. The reversed difference for gpart applies the reflection.
      const Point center = out.o + (fpart.center - fpart.start) + (gpart.start - gpart.center);
      const double radius = fpart.radius() + gpart.radius();
      const Point end = center + normalize(turned_minus_90(e)) * radius;
      out.emit(build_circular_arc(out.o, end, center, EO::Anticlockwise), false);
      // Only an arc used up completely moves on; when both end in the same direction, both do.
      if (turn >= -tolerance) f.advance();
      if (turn <= tolerance) g.advance();
      continue;
    }
    const Point tf = f.start_tangent();
    const Point tg = g.start_tangent();
    if (!points_equal(tf, tg) && polar_angle_less(tf, tg)) {
      // The other element's direction falls within this arc, so the arc is cut there and the other
      // one is inserted at the point of tangency.
      if (is_arc(f.current) && f.inside(tg)) {
        out.emit(f.split(tg), false);
      } else {
        out.emit(f.current, false);
        f.advance();
      }
    } else if (points_equal(tf, tg) || !polar_angle_less(tg, tf)) {
      // For equal directions the straight element goes first, because an arc emitted before it
      // would already have turned away. If f is an arc, g must be straight here, as pairs of arcs
      // were dealt with above.
      if (!is_arc(f.current)) {
        out.emit(f.current, false);
        f.advance();
      } else {
        out.emit(g.current, true);
        g.advance();
      }
    } else {
      if (is_arc(g.current) && g.inside(tf)) {
        out.emit(g.split(tf), true);
      } else {
        out.emit(g.current, true);
        g.advance();
      }
    }
  }
  while (g.has) {
    out.emit(g.current, true);
    g.advance();
  }
  out.result.is_path = false;
  // Parallel edges of the two shapes come out one after the other on the same line and are joined
  // into one here.
  return merge_collinear_segments(out.result).shape;
}

// ---- general shapes -------------------------------------------------------------------------

bool chord_meets_boundary(const ShapeWithHoles& shape, const Point& a, const Point& b) {
  // Contacts at a and b themselves are ignored, because the boundary the chord belongs to passes
  // through them. Any other contact or overlap, with outline or holes, counts.
  const ShapeElement g = build_line_segment(a, b);
  auto meets = [&](const Shape& s) {
    for (const ShapeElement& e : s.elements) {
      const ShapeElementIntersectionsOutput r = compute_intersections(g, e);
      if (!r.overlapping_parts.empty()) return true;
      for (const auto* list : {&r.improper_intersections, &r.proper_intersections})
        for (const Point& p : *list)
          if (!points_equal(p, a) && !points_equal(p, b)) return true;
    }
    return false;
  };
  if (meets(shape.shape)) return true;
  for (const Shape& h : shape.holes)
    if (meets(h)) return true;
  return false;
}

namespace {
// Cuts off the regions between arcs of the given orientation and their chords, and puts the chords
// into work. boundary is -1 for the outline, otherwise the index of a hole.
void extract_convex_arcs(ShapeWithHoles& work, std::int64_t boundary, ShapeElementOrientation orientation,
                         std::vector<Shape>& out) {
  for (;;) {
    Shape& s = boundary < 0 ? work.shape : work.holes[static_cast<std::size_t>(boundary)];
    auto it = std::find_if(s.elements.begin(), s.elements.end(),
                           [&](const ShapeElement& e) { return is_arc(e) && e.orientation == orientation; });
    if (it == s.elements.end()) return;
    // A copy is needed, since the element is overwritten below and the insertion may move the
    // storage. For the same reason each round searches again.
    const ShapeElement arc = *it;
    const double r = arc.radius();
    const double len = arc.length();
    // len / r is the sweep. An arc of 180 degrees or more, or one whose chord hits something, is
    // halved and tried again: 270 degrees become two arcs of 135. The halves have chords closer to
    // the curve.
    if (len / r >= pi - tolerance || chord_meets_boundary(work, arc.start, arc.end)) {
      const Point mid = arc.point(len / 2);
      const ShapeElement first = arc.with_ends(arc.start, mid);
      const ShapeElement second = arc.with_ends(mid, arc.end);
      *it = first;
      s.elements.insert(it + 1, second);
      continue;
    }
    Shape piece;
    if (boundary < 0) {
      piece.elements = {arc, build_line_segment(arc.end, arc.start)};
    } else {
      // Holes run anticlockwise, so a clockwise arc is where material bulges into the hole. It is
      // reversed to make the piece anticlockwise.
      piece.elements = {arc.reverse(), build_line_segment(arc.start, arc.end)};
    }
    out.push_back(std::move(piece));
    *it = build_line_segment(arc.start, arc.end);
  }
}

Shape clean(const Shape& s) { return merge_collinear_segments(drop_degenerate_elements(s).shape).shape; }
}  // namespace

std::pair<std::int64_t, std::int64_t> find_shared_edge(const Shape& a, const Shape& b) {
  for (std::size_t k = 0; k < a.elements.size(); ++k) {
    // Two anticlockwise neighbours walk their common edge in opposite directions, hence the
    // reversal. Only whole matching edges are found, not partial overlaps.
    const ShapeElement e = a.elements[k].reverse();
    for (std::size_t l = 0; l < b.elements.size(); ++l)
      if (equal(b.elements[l], e)) return {static_cast<std::int64_t>(k), static_cast<std::int64_t>(l)};
  }
  return {-1, -1};
}

Shape join_along_shared_edge(const Shape& a, const Shape& b, std::int64_t k, std::int64_t l) {
  Shape out;
  auto append = [&](const Shape& s, std::int64_t skip) {
    const auto n = static_cast<std::int64_t>(s.elements.size());
    if (n < 2) return;
    // Starts after the shared edge and goes once round without it. Two squares give 3 + 3 = 6
    // edges; clean then merges the straight joints.
    for (std::int64_t i = 1; i < n; ++i) out.elements.push_back(s.elements[static_cast<std::size_t>((skip + i) % n)]);
  };
  append(a, k);
  append(b, l);
  return out;
}

std::vector<Shape> decompose_polygon_into_convex_pieces(const ShapeWithHoles& shape) {
  std::vector<Shape> pieces;
  for (const GeneralizedTrapezoid& t : trapezoidation(shape)) pieces.push_back(t.to_shape());
  // Merged pieces are marked dead and not erased, so the indices stored in the queue stay valid.
  std::vector<bool> alive(pieces.size(), true);
  struct Candidate {
    std::size_t i, j;
    std::int64_t k, l;
  };
  std::deque<Candidate> queue;
  for (std::size_t i = 0; i < pieces.size(); ++i)
    for (std::size_t j = i + 1; j < pieces.size(); ++j)
      if (const auto [k, l] = find_shared_edge(pieces[i], pieces[j]); k != -1) queue.push_back({i, j, k, l});
  while (!queue.empty()) {
    const Candidate c = queue.front();
    queue.pop_front();
    // A piece may have been merged since this candidate was queued; its successor has queued
    // candidates of its own.
    if (!alive[c.i] || !alive[c.j]) continue;
    Shape m = clean(join_along_shared_edge(pieces[c.i], pieces[c.j], c.k, c.l));
    // The pair is dropped for good, but both pieces stay available for other partners.
    if (!m.is_convex()) continue;
    alive[c.i] = false;
    alive[c.j] = false;
    const std::size_t n = pieces.size();
    pieces.push_back(std::move(m));
    alive.push_back(true);
    // The new piece is compared with all living older ones. Each merge lowers the number of living
    // pieces by one, so the loop ends.
    for (std::size_t q = 0; q < n; ++q)
      if (alive[q])
        if (const auto [k, l] = find_shared_edge(pieces[n], pieces[q]); k != -1) queue.push_back({n, q, k, l});
  }
  std::vector<Shape> out;
  for (std::size_t i = 0; i < pieces.size(); ++i)
    if (alive[i]) out.push_back(clean(pieces[i]));
  return out;
}

std::vector<Shape> decompose_into_convex_pieces(const ShapeWithHoles& shape) {
  ShapeWithHoles work = shape;
  std::vector<Shape> out;
  // Bulging arcs are taken off first, the outline before the holes, and each chord is tested
  // against work as already changed. What remains is then split and merged.
  extract_convex_arcs(work, -1, EO::Anticlockwise, out);
  for (std::size_t h = 0; h < work.holes.size(); ++h)
    extract_convex_arcs(work, static_cast<std::int64_t>(h), EO::Clockwise, out);
  for (Shape& s : decompose_polygon_into_convex_pieces(work)) out.push_back(std::move(s));
  return out;
}

std::vector<ShapeWithHoles> no_fit_polygon(const ShapeWithHoles& fixed_shape, const ShapeWithHoles& orbiting_shape,
                                           BuildStop* stop) {
  const std::vector<Shape> pf = decompose_into_convex_pieces(fixed_shape);
  build_look(stop);
  const std::vector<Shape> po = decompose_into_convex_pieces(orbiting_shape);
  build_look(stop);
  std::vector<ShapeWithHoles> running;
  for (const Shape& f : pf) {
    std::vector<ShapeWithHoles> list;
    list.reserve(po.size());
    for (const Shape& o : po) {
      build_step(stop);
      list.push_back({no_fit_polygon(f, o), {}});
    }
    // The results for one fixed piece are united before they join the rest, which keeps the final
    // union smaller. With 3 fixed and 4 orbiting pieces there are 12 pairs, three unions of 4 and
    // one last union.
    for (ShapeWithHoles& s : compute_union(list, stop)) running.push_back(std::move(s));
  }
  // Without any pieces there is nothing to unite, and the empty list is the answer.
  if (running.empty()) return running;
  return compute_union(running, stop);
}

}  // namespace shape
