// File: shape/simplify.cpp
//
// Greedy simplification of a family of polygons: the edge whose removal adds the least
// copy-weighted area is removed first (outlines only grow, holes only shrink).
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

#include "treepacker/errors.hpp"
#include "treepacker/shape/approximation.hpp"
#include "treepacker/shape/boolean.hpp"
#include "treepacker/shape/cleaning.hpp"

namespace shape {

namespace {
constexpr double pi = std::numbers::pi;
// Cost of an edge that can't be removed in the current geometry.
constexpr double inf = std::numeric_limits<double>::infinity();
using treepacker::num;

// Node of a ring linked by indices into ApproximatedShape::elements. Removed nodes stay in the
// vector and are merely flagged, so positions and keys remain valid throughout.
struct ApproximatedElement {
  ShapeElement element;
  // Index into the list of keys, which is also the edge's key in the heap.
  std::int64_t key_id = -1;
  bool removed = false;
  std::int64_t element_prev_pos = -1;
  std::int64_t element_next_pos = -1;
};

// One ring, either an outline or a single hole. Here shape_pos is the index of the input shape,
// and hole_pos is -1 for the outline.
struct ApproximatedShape {
  std::int64_t shape_pos = -1;
  std::int64_t hole_pos = -1;
  // Counts the edges still linked, whereas elements.size() also includes the removed ones.
  std::int64_t number_of_elements = 0;
  // Box of the ring before simplification. It isn't updated later and limits where new outline
  // vertices may go.
  double x_min = 0, y_min = 0, x_max = 0, y_max = 0;
  std::int64_t copies = 1;
  bool outer = true;
  std::vector<ApproximatedElement> elements;
};

// In this struct shape_pos indexes the list of rings, not the inputs as
// ApproximatedShape::shape_pos does.
struct ApproximatedElementKey {
  std::int64_t shape_pos;
  std::int64_t element_pos;
};

// Indexed binary min-heap; position 0 holds a placeholder so the root sits at 1.
class CostHeap {
 public:
  // Keys run from 0 to keys - 1. With the root at 1, the parent of pos is pos / 2 and its children
  // are 2 * pos and 2 * pos + 1.
  explicit CostHeap(std::size_t keys) : positions_(keys, -1), heap_(1, {-1, 0}) {}
  [[nodiscard]] bool empty() const { return heap_.size() == 1; }
  [[nodiscard]] bool contains(std::int64_t key) const { return positions_[static_cast<std::size_t>(key)] != -1; }
  // The key must not be in the heap yet, since its recorded position is overwritten.
  void insert(std::int64_t key, double cost) {
    positions_[static_cast<std::size_t>(key)] = static_cast<std::int64_t>(heap_.size());
    heap_.push_back({key, cost});
    sift_up(heap_.size() - 1);
  }
  // The heap must not be empty. The last entry takes the root's place and sinks to where it
  // belongs.
  std::pair<std::int64_t, double> pop() {
    const auto top = heap_[1];
    positions_[static_cast<std::size_t>(top.first)] = -1;
    // A size of 2 means the placeholder and one entry; then nothing is left to move into the root.
    if (heap_.size() > 2) {
      heap_[1] = heap_.back();
      heap_.pop_back();
      positions_[static_cast<std::size_t>(heap_[1].first)] = 1;
      sift_down(1);
    } else {
      heap_.pop_back();
    }
    return top;
  }
  // The key must be present; its recorded position gives the entry directly, without a search. The
  // new cost may be infinite, which sinks the entry towards the leaves.
  void change(std::int64_t key, double cost) {
    const auto pos = static_cast<std::size_t>(positions_[static_cast<std::size_t>(key)]);
    const double old = heap_[pos].second;
    heap_[pos].second = cost;
    if (cost > old) sift_down(pos);
    else if (cost < old) sift_up(pos);
  }

 private:
  // Entries move only together with their recorded positions; otherwise contains and change would
  // look at the wrong slot.
  void swap_entries(std::size_t a, std::size_t b) {
    std::swap(heap_[a], heap_[b]);
    positions_[static_cast<std::size_t>(heap_[a].first)] = static_cast<std::int64_t>(a);
    positions_[static_cast<std::size_t>(heap_[b].first)] = static_cast<std::int64_t>(b);
  }
  void sift_up(std::size_t pos) {
    while (pos != 1 && heap_[pos / 2].second > heap_[pos].second) {
      swap_entries(pos, pos / 2);
      pos /= 2;
    }
  }
  void sift_down(std::size_t pos) {
    for (;;) {
      const std::size_t l = 2 * pos;
      if (l >= heap_.size()) return;
      std::size_t child = l;
      // The smaller child has to move up, or it would end below its larger sibling and break the
      // heap order.
      if (l + 1 < heap_.size() && heap_[l + 1].second < heap_[l].second) child = l + 1;
      if (!(heap_[child].second < heap_[pos].second)) return;
      swap_entries(pos, child);
      pos = child;
    }
  }
  // Heap index of each key, or -1 while the key is absent.
  std::vector<std::int64_t> positions_;
  std::vector<std::pair<std::int64_t, double>> heap_;
};

// Points into the ring's element vector, so it stays valid only while that vector isn't resized.
// den is 0 when the lines through prev and next are parallel, and p is then meaningless.
struct Neighbourhood {
  ApproximatedElement* prev;
  ApproximatedElement* e;
  ApproximatedElement* next;
  double angle_prev, angle_next, den;
  Point p;
};

Neighbourhood neighbourhood(std::vector<ApproximatedShape>& shapes, const ApproximatedElementKey& key) {
  ApproximatedShape& as = shapes[static_cast<std::size_t>(key.shape_pos)];
  if (key.element_pos < 0 || key.element_pos >= static_cast<std::int64_t>(as.elements.size()))
    throw std::runtime_error("double shape::compute_approximation_cost(std::vector<ApproximatedShape>&, const "
                             "ApproximatedElementKey&); element_pos: " +
                             num(key.element_pos) + "; shape.elements.size(): " + num(static_cast<std::int64_t>(as.elements.size())) + ".\n");
  ApproximatedElement& e = as.elements[static_cast<std::size_t>(key.element_pos)];
  ApproximatedElement& prev = as.elements[static_cast<std::size_t>(e.element_prev_pos)];
  ApproximatedElement& next = as.elements[static_cast<std::size_t>(e.element_next_pos)];
  const ShapeElement& pe = prev.element;
  const ShapeElement& ne = next.element;
  const Point& s = e.element.start;
  const Point& t = e.element.end;
  Neighbourhood n{&prev, &e, &next, 0, 0, 0, {}};
  // Angles at the two ends of the edge, measured anticlockwise from the reversed incoming edge to
  // the outgoing one. On an anticlockwise ring a convex corner is above pi, a straight one pi and
  // a reflex one below pi. Each corner of an anticlockwise square gives 3 pi/2.
  n.angle_prev = angle_between(pe.start - pe.end, t - s);
  n.angle_next = angle_between(s - t, ne.end - ne.start);
  n.den = (ne.start.y - ne.end.y) * (pe.start.x - pe.end.x) - (pe.start.y - pe.end.y) * (ne.start.x - ne.end.x);
  const double d1 = pe.start.x * pe.end.y - pe.end.x * pe.start.y;
  const double d2 = ne.start.x * ne.end.y - ne.end.x * ne.start.y;
  // Intersection of the infinite lines through prev and next. With prev from (0, 0) to (3, 0) and
  // next from (4, 1) to (4, 4), den is 9, d1 is 0, d2 is 12 and p is (4, 0). The branches that use
  // p test den first.
  n.p = {(d1 * (ne.start.x - ne.end.x) - d2 * (pe.start.x - pe.end.x)) / n.den,
         (d1 * (ne.start.y - ne.end.y) - d2 * (pe.start.y - pe.end.y)) / n.den};
  return n;
}
}  // namespace

// Area that removing the edge would add to the shape, times the number of copies, or infinity if
// it can't be removed. The signs assume that outlines and holes both run anticlockwise.
// apply_approximation repeats this case split, so the two must change together.
double compute_approximation_cost(std::vector<ApproximatedShape>& shapes, const ApproximatedElementKey& key) {
  const Neighbourhood n = neighbourhood(shapes, key);
  const ApproximatedShape& as = shapes[static_cast<std::size_t>(key.shape_pos)];
  const auto w = static_cast<double>(as.copies);
  // An angle of exactly 0 means the edge folds straight back onto its neighbour, for which no
  // removal is defined.
  if (n.angle_prev == 0.0)
    throw std::logic_error(std::string(__PRETTY_FUNCTION__) + ": angle_prev == 0.0; element: " + n.e->element.to_string() +
                           "; element_nex: " + n.next->element.to_string() + ".");
  if (n.angle_next == 0.0)
    throw std::logic_error(std::string(__PRETTY_FUNCTION__) + ": angle_next == 0.0; element: " + n.e->element.to_string() +
                           "; element_nex: " + n.next->element.to_string() + ".");
  const Point& s = n.e->element.start;
  const Point& t = n.e->element.end;
  const Point& u = n.next->element.end;
  // The edge and its successor are collinear, so merging them changes no area and costs nothing.
  if (std::abs(n.angle_next - pi) <= tolerance) return 0;
  if (as.outer) {
    // The corner at t is reflex: joining s directly to u fills the notch s, u, t. The cross
    // product is negative for such a right turn, hence the minus sign.
    if (n.angle_next <= pi) return -0.5 * cross_product(t - s, u - s) * w;
    // Both corners are convex, so the neighbours are extended until they meet at p. For the edge
    // from (3, 0) to (4, 1) with p = (4, 0), the added triangle has area 0.5; with two copies the
    // cost is 1.
    if (n.angle_prev > pi) {
      if (n.den == 0) return inf;
      // The new vertex may not leave the ring's initial bounding box, so simplification doesn't
      // enlarge the extent of the outline.
      if (as.x_min - n.p.x > tolerance || as.y_min - n.p.y > tolerance || n.p.x - as.x_max > tolerance ||
          n.p.y - as.y_max > tolerance)
        return inf;
      const double c = -0.5 * cross_product(t - s, n.p - s) * w;
      // A negative value means the extended neighbours meet on the inner side of the edge, where
      // they can't replace it.
      return c < 0 ? inf : c;
    }
    // Only the corner at s can be reflex here. That corner is the end of the previous edge, whose
    // own removal accounts for it.
    return inf;
  }
  // Cases for holes are the mirror image: a convex corner is cut off by joining s to u, which
  // shrinks the hole and so adds material.
  if (n.angle_next >= pi) return 0.5 * cross_product(t - s, u - s) * w;
  if (n.angle_prev < pi) {
    // Both corners bulge into the hole, so the neighbours are extended inwards until they meet at
    // p.
    if (n.den == 0) return inf;
    const double c = 0.5 * cross_product(t - s, n.p - s) * w;
    return c < 0 ? inf : c;
  }
  return inf;
}

// Carries out the removal priced by compute_approximation_cost and records the added triangle in
// the piece list of the input shape. The pieces together cover the simplified region, which lets
// simplify rebuild it by a union. Triangle vertices are listed anticlockwise in each case.
void apply_approximation(std::vector<std::vector<ShapeWithHoles>>& pieces, std::vector<ApproximatedShape>& shapes,
                         const ApproximatedElementKey& key) {
  const char* sig = __PRETTY_FUNCTION__;
  Neighbourhood n = neighbourhood(shapes, key);
  ApproximatedShape& as = shapes[static_cast<std::size_t>(key.shape_pos)];
  auto& list = pieces[static_cast<std::size_t>(as.shape_pos)];
  const Point s = n.e->element.start;
  const Point t = n.e->element.end;
  const Point u = n.next->element.end;
  const std::string angles = "; angle_prev: " + num(n.angle_prev) + "; angle_next: " + num(n.angle_next);
  if (std::abs(n.angle_next - pi) <= tolerance) {
    // The previous edge already ends at s, so moving the start of the next one closes the gap. No
    // area is added, so no triangle is recorded.
    n.next->element.start = s;
  } else if (as.outer) {
    if (n.angle_next > pi) {
      if (!(n.angle_prev > pi))
        throw std::runtime_error(std::string(sig) + "; element_prev.element: " + n.prev->element.to_string() +
                                 "; element.element: " + n.e->element.to_string() + "; element_next.element: " +
                                 n.next->element.to_string() + angles + ".");
      if (n.den == 0)
        throw std::runtime_error(std::string(sig) + "; shape_pos: " + num(key.shape_pos) + "; element_pos: " +
                                 num(key.element_pos) + "; element_prev.element: " + n.prev->element.to_string() +
                                 "; element.element: " + n.e->element.to_string() + "; element_next.element: " +
                                 n.next->element.to_string() + angles + "; denom: " + num(n.den) + ".");
      n.prev->element.end = n.p;
      n.next->element.start = n.p;
      list.push_back({build_triangle(s, n.p, t), {}});
    } else {
      n.next->element.start = s;
      list.push_back({build_triangle(s, u, t), {}});
    }
  } else {
    if (n.angle_next >= pi) {
      n.next->element.start = s;
      list.push_back({build_triangle(s, t, u), {}});
    } else {
      if (!(n.angle_prev < pi)) throw std::runtime_error(std::string(sig) + angles + ".");
      if (n.den == 0) throw std::runtime_error(std::string(sig) + "; denom: " + num(n.den) + ".");
      n.prev->element.end = n.p;
      n.next->element.start = n.p;
      list.push_back({build_triangle(s, t, n.p), {}});
    }
  }
  // Unlinks the edge from both sides. The vector itself is left alone, because keys refer to
  // positions in it.
  n.prev->element_next_pos = n.e->element_next_pos;
  n.next->element_prev_pos = n.e->element_prev_pos;
  n.e->removed = true;
  --as.number_of_elements;
}

// Validates the inputs, splits them into rings, removes the cheapest edges through the heap, then
// rebuilds and checks each shape. The budget limits the total added area over all inputs, weighted
// by copies.
std::vector<ShapeWithHoles> simplify(const std::vector<SimplifyInputShape>& inputs, double budget) {
  const char* sig = __PRETTY_FUNCTION__;
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    const ShapeWithHoles& s = inputs[k].shape;
    for (std::size_t m = 0; m < s.shape.elements.size(); ++m)
      if (s.shape.elements[m].type == ShapeElementType::CircularArc)
        throw std::invalid_argument(std::string(sig) + ": all shape elements must be line segments; shape_pos: " +
                                    num(static_cast<std::int64_t>(k)) + "; element_pos: " + num(static_cast<std::int64_t>(m)) +
                                    "; element: " + s.shape.elements[m].to_string() + ".");
    if (!s.shape.check())
      throw std::invalid_argument(std::string(sig) + ": invalid input shape; shape_pos: " + num(static_cast<std::int64_t>(k)) + ".");
    for (std::size_t l = 0; l < s.holes.size(); ++l)
      if (!s.holes[l].check())
        throw std::invalid_argument(std::string(sig) + ": invalid input shape; shape_pos: " + num(static_cast<std::int64_t>(k)) +
                                    "; hole_pos: " + num(static_cast<std::int64_t>(l)) + ".");
  }
  std::vector<std::vector<ShapeWithHoles>> pieces(inputs.size());
  std::vector<ApproximatedShape> shapes;
  std::vector<ApproximatedElementKey> keys;
  std::int64_t weighted_total = 0;
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    const ShapeWithHoles c = drop_degenerate_elements(inputs[k].shape).shape;
    // The first piece is the whole cleaned shape; the triangles added later extend it.
    pieces[k].push_back(c);
    // Index -1 stands for the outline, which therefore comes before the holes of its shape.
    for (std::int64_t hole = -1; hole < static_cast<std::int64_t>(c.holes.size()); ++hole) {
      const Shape& b = hole < 0 ? c.shape : c.holes[static_cast<std::size_t>(hole)];
      ApproximatedShape as;
      as.shape_pos = static_cast<std::int64_t>(k);
      as.hole_pos = hole;
      const auto n = static_cast<std::int64_t>(b.elements.size());
      as.number_of_elements = n;
      const BoundingBox box = b.compute_min_max(0, false);
      as.x_min = box.x_min;
      as.y_min = box.y_min;
      as.x_max = box.x_max;
      as.y_max = box.y_max;
      as.copies = inputs[k].copies;
      as.outer = hole == -1;
      // The ring is appended after its edges are built, so the current size is the index it will
      // get.
      const auto shape_pos = static_cast<std::int64_t>(shapes.size());
      for (std::int64_t m = 0; m < n; ++m) {
        ApproximatedElement ae;
        ae.element = b.elements[static_cast<std::size_t>(m)];
        ae.key_id = static_cast<std::int64_t>(keys.size());
        ae.element_prev_pos = m == 0 ? n - 1 : m - 1;
        ae.element_next_pos = m == n - 1 ? 0 : m + 1;
        keys.push_back({shape_pos, m});
        as.elements.push_back(ae);
      }
      weighted_total += as.copies * n;
      shapes.push_back(std::move(as));
    }
  }
  CostHeap heap(keys.size());
  for (std::size_t key = 0; key < keys.size(); ++key) {
    const double c = compute_approximation_cost(shapes, keys[key]);
    // Edges that can't be removed stay out for now. They are inserted later if a change nearby
    // gives them a finite cost.
    if (c != inf) heap.insert(static_cast<std::int64_t>(key), c);
  }
  double total = 0;
  // Continues while the copy-weighted edge count exceeds eight per ring. A ring with 12 edges and
  // one copy plus a ring with 5 edges and two copies weigh 22, above the limit of 16. The number
  // of rings itself isn't weighted.
  while (8 * static_cast<std::int64_t>(shapes.size()) < weighted_total && !heap.empty()) {
    const auto [key, c] = heap.pop();
    // The heap yields the cheapest edge, so if this one is infinite or over budget, the remaining
    // ones are too. With a budget of 1, a total of 0.7 and a cost of 0.4, the loop ends.
    if (c == inf || total + c > budget) break;
    const ApproximatedElementKey& k = keys[static_cast<std::size_t>(key)];
    ApproximatedShape& as = shapes[static_cast<std::size_t>(k.shape_pos)];
    // A ring with four or fewer edges is left as it is; the popped edge is dropped and the loop
    // moves on to other rings.
    if (as.number_of_elements <= 4) continue;
    weighted_total -= as.copies;
    auto& els = as.elements;
    // Neighbours are collected before the removal rewires the links. They are positions within the
    // ring, not heap keys.
    const std::int64_t prev1 = els[static_cast<std::size_t>(k.element_pos)].element_prev_pos;
    const std::int64_t prev2 = els[static_cast<std::size_t>(prev1)].element_prev_pos;
    const std::int64_t next1 = els[static_cast<std::size_t>(k.element_pos)].element_next_pos;
    const std::int64_t next2 = els[static_cast<std::size_t>(next1)].element_next_pos;
    const std::int64_t next3 = els[static_cast<std::size_t>(next2)].element_next_pos;
    apply_approximation(pieces, shapes, k);
    // Costs depend on adjacent edges, so those around the gap are recomputed once the links are
    // updated. In a ring reduced from five edges to four, prev2 and next3 are the same edge; the
    // second pass then finds an unchanged cost and moves nothing.
    for (std::int64_t pos : {prev1, prev2, next1, next2, next3}) {
      const std::int64_t nk = els[static_cast<std::size_t>(pos)].key_id;
      const double nc = compute_approximation_cost(shapes, keys[static_cast<std::size_t>(nk)]);
      // An edge already in the heap may become infinite here, which is why the loop tests popped
      // costs for infinity.
      if (heap.contains(nk)) heap.change(nk, nc);
      else if (nc != inf) heap.insert(nk, nc);
    }
    total += c;
  }
  std::vector<ShapeWithHoles> results(inputs.size());
  for (const ApproximatedShape& as : shapes) {
    Shape s;
    std::int64_t start = -1;
    for (std::size_t i = 0; i < as.elements.size(); ++i)
      if (!as.elements[i].removed) {
        start = static_cast<std::int64_t>(i);
        break;
      }
    if (start >= 0) {
      std::int64_t cur = start;
      // Follows the links from the first surviving edge; they skip the removed ones and lead back
      // to the start.
      do {
        s.elements.push_back(as.elements[static_cast<std::size_t>(cur)].element);
        cur = as.elements[static_cast<std::size_t>(cur)].element_next_pos;
      } while (cur != start);
    }
    ShapeWithHoles& r = results[static_cast<std::size_t>(as.shape_pos)];
    // Rings were created outline first and then hole by hole, so the holes keep their order in the
    // result.
    if (as.outer) r.shape = std::move(s);
    else r.holes.push_back(std::move(s));
  }
  for (std::size_t k = 0; k < results.size(); ++k) {
    ShapeWithHoles& r = results[k];
    // Each removal looks only at its own neighbourhood, so an outline may end up crossing itself
    // or a hole, and a hole may shrink to nothing. In these cases the shape is rebuilt as the
    // union of its cleaned original and the added triangles.
    bool fallback = self_intersect(r);
    for (const Shape& h : r.holes) fallback = fallback || h.compute_area() <= tolerance;
    if (fallback) {
      std::vector<ShapeWithHoles> u = compute_union(pieces[k]);
      // The first shape of the union becomes the result; an empty union leaves the linked version
      // in place for the checks below.
      if (!u.empty()) r = std::move(u.front());
    }
    if (!r.shape.check())
      throw std::invalid_argument(std::string(sig) + ": invalid output shape; shape_pos: " + num(static_cast<std::int64_t>(k)) + ".");
    for (std::size_t l = 0; l < r.holes.size(); ++l)
      if (!r.holes[l].check())
        throw std::invalid_argument(std::string(sig) + ": invalid output shape; shape_pos: " + num(static_cast<std::int64_t>(k)) +
                                    "; hole_pos: " + num(static_cast<std::int64_t>(l)) + ".");
  }
  return results;
}

}  // namespace shape
