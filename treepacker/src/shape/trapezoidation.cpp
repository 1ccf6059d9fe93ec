// File: shape/trapezoidation.cpp
#include "treepacker/shape/trapezoidation.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "treepacker/errors.hpp"
#include "treepacker/shape/boolean.hpp"
#include "treepacker/shape/writer.hpp"

namespace shape {

using treepacker::num;

// Cuts polygons with holes into trapezoids with horizontal tops and bottoms, and gives those
// trapezoids their geometry. trapezoidation() resolves the input into pieces, runs sweep_piece()
// on each and compares total areas before returning. The sweep visits vertices from top to bottom;
// Sweep::open holds trapezoids whose top is known but whose bottom is not, and a vertex's flag
// decides whether it opens, closes, splits, merges or continues them. Closed ones collect in
// Sweep::output. refuse() always throws: it tests the heights, then the bottom side, and otherwise
// blames the top side, so it must be called only once a check has failed.
void GeneralizedTrapezoid::refuse() const {
  const char* const where =
      "shape::GeneralizedTrapezoid::GeneralizedTrapezoid(double, double, double, double, double, double)";
  if (yb >= yt) throw std::logic_error(std::string(where) + "; yb: " + num(yb) + "; yt: " + num(yt) + ".");
  if (xbl - xbr > tolerance)
    throw std::logic_error(std::string(where) + "; xbl: " + num(xbl) + "; xbr: " + num(xbr) + ".");
  throw std::logic_error(std::string(where) + "; xtl: " + num(xtl) + "; xtr: " + num(xtr) + ".");
}

// Measures the region between the vertical line x_left and the right side; the left side is not
// consulted. A line more than tolerance to the right of both right corners is an error, not an
// area of 0.
double GeneralizedTrapezoid::area_right_of(double x_left) const {
  const double dxb = x_left - xbr;
  const double dxt = x_left - xtr;
  if (dxb > tolerance && dxt > tolerance)
    throw std::invalid_argument(std::string(__PRETTY_FUNCTION__) + "; x_left: " + num(x_left) + "; x_top_right: " +
                                num(xtr) + "; x_bottom_right: " + num(xbr) + ".");
  if (dxb > tolerance) {
    // The line cuts the slanted right side and leaves a triangle at the top: the full triangle
    // beside that side, shrunk by t in width and in height, hence the two divisions. With xbr 0,
    // xtr 4, x_left 2 and height 2, t is 2 and the area is 4 / 2 / 2 = 1.
    const double t = (xtr - xbr) / (xtr - x_left);
    return (xtr - xbr) * height * 0.5 / t / t;
  }
  if (dxt > tolerance) {
    // Mirror case: the side leans the other way, so the triangle left over sits at the bottom.
    const double t = (xbr - xtr) / (xbr - x_left);
    return (xbr - xtr) * height * 0.5 / t / t;
  }
  // Mean of the top and bottom widths times the height: x_left 1, xbr 3, xtr 5 and height 2 give
  // (4 + 2) * 2 * 0.5 = 6. A corner up to tolerance left of the line also lands here and adds a
  // slightly negative width.
  return ((xtr - x_left) + (xbr - x_left)) * height * 0.5;
}

// Finds how far m must move in x, while rising by s per unit of x, to reach its last contact with
// f; 0 when there is no contact ahead. Such a contact has a corner of one trapezoid on a side of
// the other, so trying the corners of both is enough. For m = [0,1] x [0,1], f = [0,2] x [0,1] and
// s = 1 the result is 1: m then rests on top of f.
double GeneralizedTrapezoid::push_distance(const GeneralizedTrapezoid& m, const GeneralizedTrapezoid& f, double s) {
  double result = 0;
  auto offer = [&](double candidate) {
    if (candidate > tolerance && candidate > result) result = candidate;
  };
  // Where the line of slope s through a corner meets a side (y = k x + c) of t, or the side's
  // top corner when the two run together; a vertical side is x = its top x.
  auto side_meet = [&](const GeneralizedTrapezoid& t, double a, double xb, double xt, double r, double& x, double& y) {
    // The value a is the side's change in x per unit of y, so its inverse is the slope and exactly
    // 0 means vertical, where no slope exists.
    if (a != 0) {
      const double k = 1 / a;
      const double c = t.yb - xb * k;
      if (std::abs(s - k) > tolerance) {
        x = (c - r) / (s - k);
        y = x * s + r;
      } else if (std::abs(r - c) <= tolerance) {
        x = xt;
        y = t.yt;
      } else {
        x = 0;
        y = 0;
      }
    } else {
      x = xt;
      y = x * s + r;
    }
  };
  const Point mc[4] = {{m.xbl, m.yb}, {m.xbr, m.yb}, {m.xtl, m.yt}, {m.xtr, m.yt}};
  for (const Point& p : mc) {
    const double r = p.y - s * p.x;
    // With s equal to 0 the division gives an infinity or NaN, which fails one of the two range
    // comparisons, so horizontal sides then offer nothing and the slanted or vertical sides
    // decide.
    const double u = (f.yb - r) / s;
    if (f.xbl - u <= tolerance && u - f.xbr <= tolerance) offer(u - p.x);
    const double t = (f.yt - r) / s;
    if (f.xtl - t <= tolerance && t - f.xtr <= tolerance) offer(t - p.x);
    double x = 0, y = 0;
    side_meet(f, f.a_left, f.xbl, f.xtl, r, x, y);
    if (f.yb - y <= tolerance && y - f.yt <= tolerance) offer(x - p.x);
    side_meet(f, f.a_right, f.xbr, f.xtr, r, x, y);
    if (f.yb - y <= tolerance && y - f.yt <= tolerance) offer(x - p.x);
  }
  const Point fc[4] = {{f.xbl, f.yb}, {f.xbr, f.yb}, {f.xtl, f.yt}, {f.xtr, f.yt}};
  // Second half of the search: a corner of f can meet the inside of a side of m, which the loop
  // over m's corners misses. The difference is reversed because here the point on m travels to the
  // fixed corner q.
  for (const Point& q : fc) {
    const double v = q.y - s * q.x;
    const double w = (m.yb - v) / s;
    if (m.xbl - w <= tolerance && w - m.xbr <= tolerance) offer(q.x - w);
    const double xt = (m.yt - v) / s;
    if (m.xtl - xt <= tolerance && xt - m.xtr <= tolerance) offer(q.x - xt);
    double x = 0, y = 0;
    side_meet(m, m.a_left, m.xbl, m.xtl, v, x, y);
    if (m.yb - y <= tolerance && y - m.yt <= tolerance) offer(q.x - x);
    side_meet(m, m.a_right, m.xbr, m.xtr, v, x, y);
    if (m.yb - y <= tolerance && y - m.yt <= tolerance) offer(q.x - x);
  }
  return result;
}

// Corners are listed counterclockwise, bottom side first, so the top pair comes right before left,
// unlike in the fields.
Shape GeneralizedTrapezoid::to_shape() const { return build_polygon({{xbl, yb}, {xbr, yb}, {xtr, yt}, {xtl, yt}}); }

namespace {

// Interpolates the line through p1 and p2 at height y; for (0, 0) and (4, 2), y = 1 gives 2. At
// either end the stored x is returned unchanged, which keeps rounding out of heights that coincide
// with a vertex. A horizontal line has no single x and throws, unless both points share their x.
double x_at(const Point& p1, const Point& p2, double y) {
  if (p1.y != p2.y) {
    if (y == p1.y) return p1.x;
    if (y == p2.y) return p2.x;
    return p1.x + (p2.x - p1.x) / (p2.y - p1.y) * (y - p1.y);
  }
  if (p1.x == p2.x) return p1.x;
  throw std::runtime_error("double shape::{anonymous}::x(const shape::Point&, const shape::Point&, double)");
}

// Names a vertex by its shape's position in Sweep's list and by the element that starts there.
struct Vertex {
  std::int64_t shape_pos = -1;
  std::int64_t element_pos = -1;
};

// A trapezoid still waiting for its bottom. The positions name the vertex at the lower end of each
// side, while the two points fix the top; both points share the same y.
struct OpenTrapezoid {
  std::int64_t left_shape_pos;
  std::int64_t left_element_pos;
  std::int64_t right_shape_pos;
  std::int64_t right_element_pos;
  Point top_left;
  Point top_right;
};

// Holds the state of one sweep and the primitives the event cases are built from. Positions in
// open are unordered and change on removal, so they must not be kept from one event to the next.
class Sweep {
 public:
  // Holes must come first in shapes, since is_hole() only compares a position with their number.
  // The shapes are not owned and have to outlive the sweep.
  Sweep(std::vector<const Shape*> shapes, std::size_t holes, const char* signature)
      : shapes_(std::move(shapes)), holes_(holes), signature_(signature) {}

  const Point& point(std::int64_t s, std::int64_t e) const {
    const Shape& sh = *shapes_[static_cast<std::size_t>(s)];
    const auto n = static_cast<std::int64_t>(sh.elements.size());
    // The double modulo also wraps negative positions: with n = 4, e = -1 becomes (-1 + 4) % 4 =
    // 3. An empty shape is not allowed, as n would be 0.
    return sh.elements[static_cast<std::size_t>(((e % n) + n) % n)].start;
  }
  std::int64_t wrap(std::int64_t s, std::int64_t e) const {
    const auto n = static_cast<std::int64_t>(shapes_[static_cast<std::size_t>(s)]->elements.size());
    return ((e % n) + n) % n;
  }
  bool is_hole(std::int64_t s) const { return static_cast<std::size_t>(s) < holes_; }
  // Walks with the region on the left hand: the outline runs counterclockwise by rising position,
  // and holes, stored in the same sense, are walked backwards. Left sides therefore descend
  // through following() and right sides through preceding(), for outline and holes alike.
  Vertex following(const Vertex& v) const { return {v.shape_pos, wrap(v.shape_pos, v.element_pos + (is_hole(v.shape_pos) ? -1 : 1))}; }
  Vertex preceding(const Vertex& v) const { return {v.shape_pos, wrap(v.shape_pos, v.element_pos + (is_hole(v.shape_pos) ? 1 : -1))}; }
  const Point& at(const Vertex& v) const { return point(v.shape_pos, v.element_pos); }

  double left_x(const OpenTrapezoid& o, double y) const { return x_at(point(o.left_shape_pos, o.left_element_pos), o.top_left, y); }
  double right_x(const OpenTrapezoid& o, double y) const { return x_at(point(o.right_shape_pos, o.right_element_pos), o.top_right, y); }

  // Gives the open trapezoid its bottom at y. Most cases first compare y with the top, because
  // several events may share a height and a trapezoid without height is one that refuse() reports.
  void close(const OpenTrapezoid& o, double y, double xl, double xr) {
    output.emplace_back(y, o.top_left.y, xl, xr, o.top_left.x, o.top_right.x);
  }
  void remove(std::size_t pos) {
    // The last entry fills the gap, so any position held for that last entry is stale afterwards.
    open[pos] = open.back();
    open.pop_back();
  }
  OpenTrapezoid make(const Vertex& left, const Vertex& right, const Point& tl, const Point& tr) const {
    return {left.shape_pos, left.element_pos, right.shape_pos, right.element_pos, tl, tr};
  }
  static Vertex left_of(const OpenTrapezoid& o) { return {o.left_shape_pos, o.left_element_pos}; }
  static Vertex right_of(const OpenTrapezoid& o) { return {o.right_shape_pos, o.right_element_pos}; }

  // Open trapezoids around vertex v, left to right; (-1, -1) when none.
  std::pair<std::int64_t, std::int64_t> search(const Vertex& v) const {
    const Point& p = at(v);
    std::int64_t first = -1;
    double first_left = 0;
    for (std::size_t i = 0; i < open.size(); ++i) {
      const OpenTrapezoid& o = open[i];
      // A vertex that ends a side lies on the boundary and would fail the strict inside test, so
      // identity of position admits it as well.
      const bool left_ends = o.left_shape_pos == v.shape_pos && o.left_element_pos == v.element_pos;
      const bool right_ends = o.right_shape_pos == v.shape_pos && o.right_element_pos == v.element_pos;
      const double lx = left_x(o, p.y);
      if (!(p.x - lx > tolerance || left_ends)) continue;
      if (!(right_x(o, p.y) - p.x > tolerance || right_ends)) continue;
      if (first == -1) {
        first = static_cast<std::int64_t>(i);
        first_left = lx;
        continue;
      }
      // Two matches occur where trapezoids meet at v, and open is unordered, so their left sides
      // at this height decide which is first. With left sides at 0 and 5 the one at 0 comes first,
      // whichever was found earlier.
      if (lx - first_left > tolerance) return {first, static_cast<std::int64_t>(i)};
      return {static_cast<std::int64_t>(i), first};
    }
    return {first, -1};
  }
  // Turns the -1 of search() into an exception that names the absent trapezoid, before the value
  // could be used as an index.
  std::size_t found(std::int64_t pos, const char* what) const {
    if (pos == -1) throw std::runtime_error(std::string(signature_) + ": '" + what + "' must be != -1.");
    return static_cast<std::size_t>(pos);
  }

  std::vector<const Shape*> shapes_;
  std::size_t holes_;
  const char* signature_;
  std::vector<OpenTrapezoid> open;
  std::vector<GeneralizedTrapezoid> output;
};

// One sweep over one resolved piece; its trapezoids are appended to output in closing order.
void sweep_piece(const ShapeWithHoles& work, const char* signature, std::vector<GeneralizedTrapezoid>& output) {
  std::vector<const Shape*> shapes;
  // Pointers into work suffice because work outlives this local sweep.
  for (const Shape& h : work.holes) shapes.push_back(&h);
  shapes.push_back(&work.shape);
  Sweep sweep(shapes, work.holes.size(), signature);

  // Vertex flags.
  std::vector<std::vector<int>> flags(shapes.size());
  std::vector<Vertex> events;
  for (std::size_t s = 0; s < shapes.size(); ++s) {
    const auto n = static_cast<std::int64_t>(shapes[s]->elements.size());
    flags[s].resize(static_cast<std::size_t>(n));
    const bool hole = sweep.is_hole(static_cast<std::int64_t>(s));
    const auto si = static_cast<std::int64_t>(s);
    for (std::int64_t e = 0; e < n; ++e) {
      const Point& p = sweep.point(si, e - 1);
      const Point& v = sweep.point(si, e);
      const Point& q = sweep.point(si, e + 1);
      // Cross product of the incoming and outgoing edges, positive for a left turn. At (4, 0)
      // between (0, 0) and (4, 4) it is 4 * 4 - 0 = 16, convex for the outline; for a hole the
      // sign is read the other way, as the region lies outside it.
      const double c = (v.x - p.x) * (q.y - v.y) - (v.y - p.y) * (q.x - v.x);
      const bool convex = hole ? c < 0 : c >= 0;
      int flag;
      // Flags for vertices without a horizontal edge: 4 continues a side, 0 and 2 are peaks, 1 and
      // 3 are valleys. With one horizontal edge, 5 and 7 have the other neighbour below, 6 and 8
      // above. The first of each pair is convex, the second reflex. 9 means both neighbours are
      // level with the vertex, which the sweep rejects if it becomes an event.
      if ((p.y < v.y && v.y < q.y) || (p.y > v.y && v.y > q.y))
        flag = 4;
      else if (p.y > v.y && q.y > v.y)
        flag = convex ? 1 : 3;
      else if (p.y < v.y && q.y < v.y)
        flag = convex ? 0 : 2;
      else if ((p.y == v.y && q.y > v.y) || (p.y > v.y && q.y == v.y))
        flag = convex ? 6 : 8;
      else if ((p.y == v.y && q.y < v.y) || (p.y < v.y && q.y == v.y))
        flag = convex ? 5 : 7;
      else
        flag = 9;
      flags[s][static_cast<std::size_t>(e)] = flag;
      const Point& end = q;  // end of element e
      // Drops the right end of a horizontal edge, so that edge is handled once, from its left end.
      // For a top edge from (4, 4) to (0, 4) only (0, 4) becomes an event.
      if ((end.y == v.y && end.x < v.x) || (p.y == v.y && p.x < v.x)) continue;
      events.push_back({si, e});
    }
  }
  // Highest first, then left to right. The positions break ties between coincident vertices, so
  // the order is fully determined.
  std::sort(events.begin(), events.end(), [&](const Vertex& a, const Vertex& b) {
    const Point& pa = sweep.at(a);
    const Point& pb = sweep.at(b);
    if (pa.y != pb.y) return pa.y > pb.y;
    if (pa.x != pb.x) return pa.x < pb.x;
    if (a.shape_pos != b.shape_pos) return a.shape_pos < b.shape_pos;
    return a.element_pos < b.element_pos;
  });
  auto flag_of = [&](const Vertex& v) { return flags[static_cast<std::size_t>(v.shape_pos)][static_cast<std::size_t>(v.element_pos)]; };
  auto& open = sweep.open;

  for (const Vertex& v : events) {
    const Point vp = sweep.at(v);
    const int t = flag_of(v);
    switch (t) {
      case 0:
        // A convex peak starts a trapezoid whose top has no width: both top corners are vp.
        open.push_back(sweep.make(sweep.following(v), sweep.preceding(v), vp, vp));
        break;
      case 1: {
        const std::size_t o = sweep.found(sweep.search(v).first, "open_trapezoid_pos");
        // Both sides meet in a convex valley, so the bottom shrinks to one point.
        sweep.close(open[o], vp.y, vp.x, vp.x);
        sweep.remove(o);
        break;
      }
      case 2: {
        const std::size_t o = sweep.found(sweep.search(v).first, "open_trapezoid_pos");
        // Copied, because the push_back calls below may reallocate open.
        const OpenTrapezoid O = open[o];
        const double xl = sweep.left_x(O, vp.y);
        const double xr = sweep.right_x(O, vp.y);
        if (vp.y != O.top_left.y) sweep.close(O, vp.y, xl, xr);
        // A reflex peak splits the region: the left part keeps the old left side, the right part
        // the old right side, and the two edges going down from v become the inner sides.
        open.push_back(sweep.make(Sweep::left_of(O), sweep.preceding(v), {xl, vp.y}, vp));
        open.push_back(sweep.make(sweep.following(v), Sweep::right_of(O), vp, {xr, vp.y}));
        sweep.remove(o);
        break;
      }
      case 3: {
        const auto p = sweep.search(v);
        const std::size_t l = sweep.found(p.first, "p.first");
        const std::size_t r = sweep.found(p.second, "p.second");
        const OpenTrapezoid L = open[l];
        const OpenTrapezoid R = open[r];
        const double xl = sweep.left_x(L, vp.y);
        if (vp.y != L.top_left.y) sweep.close(L, vp.y, xl, vp.x);
        const double xr = sweep.right_x(R, vp.y);
        if (vp.y != R.top_left.y) sweep.close(R, vp.y, vp.x, xr);
        // Joins the two neighbours of a reflex valley under their outer sides. The merged entry is
        // written before r is removed, since removal may move the entry at l.
        open[l] = sweep.make(Sweep::left_of(L), Sweep::right_of(R), {xl, vp.y}, {xr, vp.y});
        sweep.remove(r);
        break;
      }
      case 4: {
        const std::size_t o = sweep.found(sweep.search(v).first, "open_trapezoid_pos");
        const OpenTrapezoid O = open[o];
        const double xl = sweep.left_x(O, vp.y);
        const double xr = sweep.right_x(O, vp.y);
        if (vp.y != O.top_left.y) sweep.close(O, vp.y, xl, xr);
        // Exactly one side ends at a vertex of this kind. If it is the left one, the new left side
        // goes down to the following vertex, otherwise the new right side goes down to the
        // preceding one.
        if (vp == sweep.at(Sweep::left_of(O)))
          open[o] = sweep.make(sweep.following(v), Sweep::right_of(O), {xl, vp.y}, {xr, vp.y});
        else
          open[o] = sweep.make(Sweep::left_of(O), sweep.preceding(v), {xl, vp.y}, {xr, vp.y});
        break;
      }
      case 5:
      case 6:
      case 7:
      case 8: {
        // Since v is the left end of a horizontal edge, g is the right end. With the region below
        // the edge (5, 8) the walk runs leftwards and g precedes v; with the region above (6, 7) g
        // follows.
        const Vertex g = (t == 5 || t == 8) ? sweep.preceding(v) : sweep.following(v);
        const Point gp = sweep.at(g);
        const int tg = flag_of(g);
        if (t == 5 && tg == 5) {
          // Flat top: the square from (0, 0) to (4, 4) opens here with its top from 0 to 4 and is
          // closed by the 6-6 case at y = 0.
          open.push_back(sweep.make(sweep.following(v), sweep.preceding(g), vp, gp));
        } else if (t == 6 && tg == 6) {
          const std::size_t o = sweep.found(sweep.search(v).first, "open_trapezoid_pos");
          sweep.close(open[o], vp.y, vp.x, gp.x);
          sweep.remove(o);
        } else if (t == 7 && tg == 7) {
          const std::size_t o = sweep.found(sweep.search(v).first, "open_trapezoid_pos");
          const OpenTrapezoid O = open[o];
          const double xl = sweep.left_x(O, vp.y);
          const double xr = sweep.right_x(O, vp.y);
          if (vp.y != O.top_left.y) sweep.close(O, vp.y, xl, xr);
          // The flat top of a hole splits like a reflex peak, but leaves the gap from vp to gp
          // between the parts. In a square of side 6 with a hole from 2 to 4, the parts start as 0
          // to 2 and 4 to 6.
          open.push_back(sweep.make(Sweep::left_of(O), sweep.preceding(v), {xl, vp.y}, vp));
          open.push_back(sweep.make(sweep.following(g), Sweep::right_of(O), gp, {xr, vp.y}));
          sweep.remove(o);
        } else if (t == 8 && tg == 8) {
          const std::size_t o1 = sweep.found(sweep.search(v).first, "open_trapezoid_1_pos");
          const auto pg = sweep.search(g);
          // The right-hand trapezoid is wanted here, so the second match is preferred when g has
          // two.
          const std::size_t o2 = sweep.found(pg.second != -1 ? pg.second : pg.first, "open_trapezoid_2_pos");
          const OpenTrapezoid O1 = open[o1];
          const OpenTrapezoid O2 = open[o2];
          const double xl = sweep.left_x(O1, vp.y);
          if (vp.y != O1.top_left.y) sweep.close(O1, vp.y, xl, vp.x);
          const double xr = sweep.right_x(O2, vp.y);
          if (vp.y != O2.top_left.y) sweep.close(O2, vp.y, gp.x, xr);
          open[o1] = sweep.make(Sweep::left_of(O1), Sweep::right_of(O2), {xl, vp.y}, {xr, vp.y});
          sweep.remove(o2);
        } else if (t == 5 && tg == 8) {
          const std::size_t o = sweep.found(sweep.search(g).first, "open_trapezoid_pos");
          const OpenTrapezoid O = open[o];
          const double xr = sweep.right_x(O, vp.y);
          // The left side ends at g and the region widens to the left, out to v: the part above
          // stops at gp.x and the next one starts at vp.
          sweep.close(O, vp.y, gp.x, xr);
          open[o] = sweep.make(sweep.following(v), Sweep::right_of(O), vp, {xr, vp.y});
        } else if (t == 7 && tg == 6) {
          const std::size_t o = sweep.found(sweep.search(g).first, "open_trapezoid_pos");
          const OpenTrapezoid O = open[o];
          const double xl = sweep.left_x(O, vp.y);
          // The right side ends at g and the region narrows, so the next right side goes down from
          // v.
          if (vp.y != O.top_left.y) sweep.close(O, vp.y, xl, gp.x);
          open[o] = sweep.make(Sweep::left_of(O), sweep.preceding(v), {xl, vp.y}, vp);
        } else if (t == 8 && tg == 5) {
          const std::size_t o = sweep.found(sweep.search(v).first, "open_trapezoid_pos");
          const OpenTrapezoid O = open[o];
          const double xl = sweep.left_x(O, vp.y);
          // The right side ends at v and the region widens to the right, out to g.
          if (vp.y != O.top_left.y) sweep.close(O, vp.y, xl, vp.x);
          open[o] = sweep.make(Sweep::left_of(O), sweep.preceding(g), {xl, vp.y}, gp);
        } else if (t == 6 && tg == 7) {
          const std::size_t o = sweep.found(sweep.search(v).first, "open_trapezoid_pos");
          const OpenTrapezoid O = open[o];
          const double xr = sweep.right_x(O, vp.y);
          // The left side ends at v and the region narrows, so the next left side goes down from
          // g.
          sweep.close(O, vp.y, vp.x, xr);
          open[o] = sweep.make(sweep.following(g), Sweep::right_of(O), gp, {xr, vp.y});
        } else {
          throw std::runtime_error(std::string(signature) + "; flag: " + num(t) + "; flag_next: " + num(tg) + ".");
        }
        break;
      }
      default:
        throw std::runtime_error(std::string(signature) + "; flag: " + num(t) + "; flag_next: " + num(t) + ".");
    }
  }

  output.insert(output.end(), sweep.output.begin(), sweep.output.end());
}

}  // namespace

// A hole that touches the outline twice cuts the region into several pieces; every piece is
// swept, so no part of the region goes missing from the trapezoids (a missing piece would let
// the tree search place other shapes on top of it).
std::vector<GeneralizedTrapezoid> trapezoidation(const ShapeWithHoles& input, const std::string& debug_directory) {
  const char* signature = __PRETTY_FUNCTION__;
  if (!input.check()) throw std::invalid_argument(std::string(signature) + ": invalid input shape.");
  if (!input.is_polygon()) throw std::invalid_argument(std::string(signature) + ": input shape must be a polygon.");
  const std::vector<ShapeWithHoles> resolved = subtract_boundary_holes(input);
  std::vector<GeneralizedTrapezoid> output;
  double shape_area = 0;
  for (const ShapeWithHoles& work : resolved) {
    sweep_piece(work, signature, output);
    // The expected area is that of the resolved pieces less their holes, the same geometry the
    // sweeps received.
    shape_area += work.shape.compute_area();
    for (const Shape& h : work.holes) shape_area -= h.compute_area();
  }
  double trapezoidation_area = 0;
  for (const GeneralizedTrapezoid& g : output) trapezoidation_area += g.area;
  // Written as a negated <= so that a NaN area fails too. The limit is absolute and does not grow
  // with the shape.
  if (!(std::abs(shape_area - trapezoidation_area) <= tolerance)) {
    Writer writer;
    // The input and its trapezoids are drawn before the throw; write_debug_picture() lets no
    // failure escape, so the area error below still reaches the caller.
    writer.append_shape_with_holes(input, "");
    for (const GeneralizedTrapezoid& g : output) writer.append_shape(g.to_shape(), "Trapezoid");
    write_debug_picture(writer, debug_directory, "trapezoidation.json");
    throw std::runtime_error(std::string(signature) + "; shape_area: " + num(shape_area) +
                             "; trapezoidation_area: " + num(trapezoidation_area) + ".");
  }
  return output;
}

}  // namespace shape
