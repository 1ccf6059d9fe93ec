// Candidate rotations of item types per bin type, and the item types' lattice patterns.
#include <algorithm>
#include <cmath>
#include <map>

#include "platform/saturating.hpp"
#include "treepacker/irregular/instance.hpp"
#include "treepacker/shape/boolean.hpp"
#include "treepacker/shape/convex_hull.hpp"
#include "treepacker/shape/lattice.hpp"

namespace treepacker::irregular {

namespace {

constexpr double pi = 3.141592653589793;

// Brings an angle into the range from 0 up to but not including 360: -90 becomes 270 and 360
// becomes 0.
double into_circle(double a) {
  while (a < 0) a += 360;
  while (a >= 360) a -= 360;
  return a;
}

// The corner is where the box lies after turning about the origin; transformed uses it to shift
// the shapes back to zero.
struct Size {
  double x_min, y_min, width, height;
};

// Mirrors first and rotates after, the same order as in transformed, so the box belongs to the
// shapes made there. A box from (0, 0) to (2, 1) turned by 90 degrees gets x_min -1, width 1 and
// height 2.
Size rotated_size(const std::vector<shape::Point>& points, double angle, bool mirror) {
  const double t = angle * pi / 180;
  const double c = std::cos(t), s = std::sin(t);
  double x0 = std::numeric_limits<double>::infinity(), x1 = -x0, y0 = x0, y1 = -x0;
  for (const shape::Point& p : points) {
    const double x = mirror ? -p.x : p.x;
    const double xr = x * c - p.y * s, yr = x * s + p.y * c;
    x0 = std::min(x0, xr);
    x1 = std::max(x1, xr);
    y0 = std::min(y0, yr);
    y1 = std::max(y1, yr);
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

using Key = std::pair<std::int64_t, std::int64_t>;
using ShapeStore = std::map<Key, std::vector<std::vector<shape::ShapeWithHoles>>>;

// The low and high bucket of the width and of the height; they differ only when a size lies close
// to a bucket edge.
struct Keys {
  std::int64_t wl, wh, hl, hh;
};

// Sizes beyond the 64-bit range share the outermost bucket: the shapes are still compared whole.
Keys keys_of(double w, double h) {
  // A width of 5 lies on an edge and gets buckets 4999 and 5000, while 5.0004 gets 5000 twice.
  // Without the pair, rounding noise could put equal shapes in buckets that are not compared.
  return {platform::sat_i64(std::floor((w - 1e-6) / 0.001)), platform::sat_i64(std::floor((w + 1e-6) / 0.001)),
          platform::sat_i64(std::floor((h - 1e-6) / 0.001)), platform::sat_i64(std::floor((h + 1e-6) / 0.001))};
}

// Entries are filed under their low buckets only, so the lookup tries each mix of low and high.
// The buckets merely narrow the search; the shapes decide. They are compared index by index, which
// works because transformed keeps the order of the item type's shapes.
bool is_duplicate(const ShapeStore& store, const Keys& k, const std::vector<shape::ShapeWithHoles>& list) {
  for (const Key& key : {Key{k.wl, k.hl}, Key{k.wl, k.hh}, Key{k.wh, k.hl}, Key{k.wh, k.hh}}) {
    auto it = store.find(key);
    if (it == store.end()) continue;
    for (const auto& stored : it->second) {
      if (stored.size() != list.size()) continue;
      bool same = true;
      for (std::size_t i = 0; i < list.size() && same; ++i) same = shape::equal(stored[i], list[i]);
      if (same) return true;
    }
  }
  return false;
}

// hull_points pools the hull corners of all shapes, while hull_area adds up one hull per shape, so
// gaps between the shapes count as waste in the score.
struct ItemData {
  std::vector<shape::Point> hull_points;
  double hull_area = 0;
  std::vector<ItemTypeRotation> candidates;
};

// The size must come from the same angle and mirror. All shapes move by the same offset, so their
// relative places hold, and the common corner at zero makes lists from different angles
// comparable.
std::vector<shape::ShapeWithHoles> transformed(const ItemType& it, double angle, bool mirror, const Size& size) {
  std::vector<shape::ShapeWithHoles> out;
  out.reserve(it.shapes.size());
  for (const ItemShape& s : it.shapes) {
    shape::ShapeWithHoles t = mirror ? s.shape_scaled.mirror_x() : s.shape_scaled;
    t = t.rotate(angle);
    shape::shape_with_holes_shift(t, -size.x_min, -size.y_min);
    out.push_back(std::move(t));
  }
  return out;
}

// Finds angles at which two hull points lie exactly the bin width apart in x or the bin height
// apart in y. These are the tight placements that sides laid along the axes can miss.
std::vector<double> fitting_angles(const std::vector<shape::Point>& points, double w, double h) {
  std::vector<double> out;
  for (std::size_t i = 0; i < points.size(); ++i) {
    for (std::size_t j = 0; j < points.size(); ++j) {
      if (i == j) continue;
      const double dx = points[i].x - points[j].x, dy = points[i].y - points[j].y;
      const double l = std::sqrt(dx * dx + dy * dy);
      // Coincident points have no direction and would divide by zero below.
      if (l < 1e-12) continue;
      double candidates[4];
      int n = 0;
      double r = w / l;
      // A ratio above 1 means the two points are too close to span the width at any angle. The
      // small slack admits rounding noise, and the clamp then keeps acos from returning a value
      // that is not a number.
      if (r >= -1.000000001 && r <= 1.000000001) {
        r = std::clamp(r, -1.0, 1.0);
        // The x distance after turning by t is l * cos(t - theta), so it equals w at theta plus or
        // minus phi. For dx 2, dy 0 and w 1, phi is 60 and the angles are 60 and 300.
        const double theta = std::atan2(-dy, dx) * 180 / pi, phi = std::acos(r) * 180 / pi;
        candidates[n++] = theta + phi;
        candidates[n++] = theta - phi;
      }
      r = h / l;
      if (r >= -1.000000001 && r <= 1.000000001) {
        r = std::clamp(r, -1.0, 1.0);
        // The same for the y distance, with theta now measured from the y axis.
        const double theta = std::atan2(dx, dy) * 180 / pi, phi = std::acos(r) * 180 / pi;
        candidates[n++] = theta + phi;
        candidates[n++] = theta - phi;
      }
      for (int c = 0; c < n; ++c) {
        const double a = into_circle(candidates[c]);
        // The pair spans the bin exactly, but other points may still stick out, so the whole hull
        // is checked. The mirror flag is false because the caller has already mirrored the points.
        const Size s = rotated_size(points, a, false);
        if (s.width - w <= 1e-6 && s.height - h <= 1e-6) {
          out.push_back(a);
          // Quadratic in the hull size: bounded so a hull of many points cannot stall the build.
          if (out.size() >= maximum_number_of_fitting_angles) return out;
        }
      }
    }
  }
  return out;
}

}  // namespace

// The result is indexed by bin type, then by item type. Candidates and their scores are worked out
// once for all bins; each bin then picks from the shared records, so the order of the picks below
// decides which of two close angles survives.
std::vector<std::vector<std::vector<ItemTypeRotation>>> compute_item_type_rotations(const Instance& instance) {
  const std::size_t ni = instance.item_types().size();
  std::vector<ItemData> data(ni);

  // 1-2. Hulls and candidates.
  for (std::size_t i = 0; i < ni; ++i) {
    const ItemType& it = instance.item_types()[i];
    ItemData& d = data[i];
    std::vector<shape::Shape> hulls;
    for (const ItemShape& s : it.shapes) {
      hulls.push_back(item_hull(s.shape_scaled.shape));
      for (const shape::ShapeElement& e : hulls.back().elements) d.hull_points.push_back(e.start);
      d.hull_area += hulls.back().compute_area();
    }
    std::vector<ItemTypeRotation> cands;
    // Both ends of each allowed range are candidates even if no side lines up with an axis there.
    for (const AllowedRotation& r : it.allowed_rotations) {
      cands.push_back({r.start, r.mirror});
      cands.push_back({r.end, r.mirror});
    }
    auto add_direction = [&](const shape::ShapeElement& e) {
      const double dx = e.end.x - e.start.x, dy = e.end.y - e.start.y;
      // Turning by a makes the side vertical and a + 90 makes it horizontal; a + 180 and a + 270
      // are their half turns. The other four angles do the same for the mirrored side, whose angle
      // is -a. Each is tried with both mirror values.
      const double a = std::atan2(dx, dy) * 180 / pi;
      for (double angle : {a, 90 - a, a + 90, 180 - a, a + 180, 270 - a, a + 270, 360 - a}) {
        angle = into_circle(angle);
        for (bool mirror : {false, true}) {
          for (const AllowedRotation& r : it.allowed_rotations) {
            if (r.mirror == mirror && r.start <= angle && angle <= r.end) {
              cands.push_back({angle, mirror});
              // One matching range is enough; overlapping ranges would add the angle again.
              break;
            }
          }
        }
      }
    };
    for (std::size_t k = 0; k < it.shapes.size(); ++k) {
      for (const shape::ShapeElement& e : it.shapes[k].shape_scaled.shape.elements) add_direction(e);
      for (const shape::ShapeElement& e : hulls[k].elements) add_direction(e);
    }
    // Sorting puts equal mirrors together by rising angle, so the thinning below needs to compare
    // only with the last one kept.
    std::stable_sort(cands.begin(), cands.end(), [](const ItemTypeRotation& a, const ItemTypeRotation& b) {
      if (a.mirror != b.mirror) return !a.mirror;
      return a.angle < b.angle;
    });
    // Many-sided shapes give a flood of near-equal angles, so above 512 candidates the smallest
    // step grows from 1e-6 to 1 degree. Of 10, 10.4 and 11.1 the coarse test keeps 10 and 11.1.
    const bool coarse = cands.size() > 512;
    for (const ItemTypeRotation& c : cands) {
      if (d.candidates.empty() || c.mirror != d.candidates.back().mirror) {
        d.candidates.push_back(c);
        continue;
      }
      const double last = d.candidates.back().angle;
      const bool differs =
          coarse ? std::abs(std::remainder(c.angle - last, 360.0)) >= 1.0 : std::abs(c.angle - last) > 1e-6;
      if (differs) d.candidates.push_back(c);
    }
  }

  // 3. Rotation records.
  struct Record {
    ItemTypeId item_type_id;
    double angle;
    bool mirror;
    double width, height, score;
  };
  std::vector<Record> records;
  for (std::size_t i = 0; i < ni; ++i) {
    const ItemType& it = instance.item_types()[i];
    ItemData& d = data[i];
    ShapeStore store;
    for (const ItemTypeRotation& c : d.candidates) {
      const Size s = rotated_size(d.hull_points, c.angle, c.mirror);
      // The empty part of the box over the squared hull area, so less waste and larger items rank
      // first: a 4 by 3 box around a hull of area 8 scores 4 / 64 = 0.0625.
      const double score = (s.width * s.height - d.hull_area) / (d.hull_area * d.hull_area);
      auto list = transformed(it, c.angle, c.mirror, s);
      const Keys k = keys_of(s.width, s.height);
      // Of several angles that give the same shapes the first stays, which is the unmirrored one
      // or the smaller angle.
      if (is_duplicate(store, k, list)) continue;
      records.push_back({static_cast<ItemTypeId>(i), c.angle, c.mirror, s.width, s.height, score});
      store[{k.wl, k.hl}].push_back(std::move(list));
    }
  }
  // 4. Ties keep item type and candidate order, so results do not depend on the library's sort.
  std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
    // A hull area of zero can make the score not a number. Such records go last and tie among
    // themselves, which keeps the order valid for the sort.
    if (std::isnan(a.score) || std::isnan(b.score)) return !std::isnan(a.score) && std::isnan(b.score);
    return a.score < b.score;
  });

  // 5. Narrowest and lowest record per item type.
  std::vector<std::int64_t> narrowest(ni, -1), lowest(ni, -1);
  for (std::size_t r = 0; r < records.size(); ++r) {
    const std::size_t i = static_cast<std::size_t>(records[r].item_type_id);
    // Records are already in score order and the comparison is strict, so of equally narrow
    // records the one with the best score stays. The same goes for the lowest.
    if (narrowest[i] == -1 || records[r].width < records[static_cast<std::size_t>(narrowest[i])].width)
      narrowest[i] = static_cast<std::int64_t>(r);
    if (lowest[i] == -1 || records[r].height < records[static_cast<std::size_t>(lowest[i])].height)
      lowest[i] = static_cast<std::int64_t>(r);
  }

  std::vector<std::vector<std::vector<ItemTypeRotation>>> output;
  for (const BinType& bin : instance.bin_types()) {
    const shape::BoundingBox bb = bin.shape_scaled.compute_min_max(0.0, false);
    const double w = bb.x_max - bb.x_min, h = bb.y_max - bb.y_min;
    auto fits = [&](const Record& r) { return r.width - w <= 1e-6 && r.height - h <= 1e-6; };
    std::vector<std::vector<ItemTypeRotation>> lists(ni);
    std::vector<ShapeStore> stores(ni);
    // Shared by all item types of this bin: 30 types get 150 rotations, 10 types get 100. It only
    // ends the last filling loop; the earlier steps draw on it without checking, so it can go
    // below zero.
    std::int64_t budget = std::max<std::int64_t>(100, 5 * static_cast<std::int64_t>(ni));

    auto add_rotation = [&](std::size_t k, double angle, bool mirror) {
      for (const ItemTypeRotation& r : lists[k]) {
        if (r.mirror != mirror) continue;
        const double diff = std::abs(r.angle - angle);
        // Angles closer than 5 degrees to one already listed are dropped, also across zero: 358
        // and 2 differ by 356 and count as close. An earlier call therefore wins over a later one.
        if (diff < 5 || diff > 355) return;
      }
      const Size s = rotated_size(data[k].hull_points, angle, mirror);
      auto list = transformed(instance.item_types()[k], angle, mirror, s);
      const Keys keys = keys_of(s.width, s.height);
      if (is_duplicate(stores[k], keys, list)) return;
      lists[k].push_back({angle, mirror});
      --budget;
      stores[k][{keys.wl, keys.hl}].push_back(std::move(list));
    };
    auto allowed_with = [&](std::size_t k, bool mirror, double angle) {
      for (const AllowedRotation& r : instance.item_types()[k].allowed_rotations)
        if (r.mirror == mirror && r.start <= angle && angle <= r.end) return true;
      return false;
    };
    auto add_with_half_turn = [&](std::size_t k, const Record& r) {
      add_rotation(k, r.angle, r.mirror);
      // An angle of 200 becomes 380 and then 20. The half turn needs no fit test, because it
      // leaves the width and height unchanged.
      double a = r.angle + 180;
      while (a >= 360) a -= 360;
      if (allowed_with(k, r.mirror, a)) add_rotation(k, a, r.mirror);
    };

    for (std::size_t k = 0; k < ni; ++k) {
      const bool n_fits = narrowest[k] != -1 && fits(records[static_cast<std::size_t>(narrowest[k])]);
      const bool l_fits = lowest[k] != -1 && fits(records[static_cast<std::size_t>(lowest[k])]);
      // Exact-fit angles are sought only when the narrowest or the lowest position does not fit,
      // or the type has no record. They are added before the extremes, so the 5 degree rule
      // favours them.
      if (!(n_fits && l_fits)) {
        for (bool mirror : {false, true}) {
          bool has = false;
          for (const AllowedRotation& r : instance.item_types()[k].allowed_rotations) has = has || r.mirror == mirror;
          if (!has) continue;
          std::vector<shape::Point> pts = data[k].hull_points;
          // The points are mirrored here for the angle search only; add_rotation starts again from
          // the unmirrored hull and applies the flag itself.
          if (mirror)
            for (shape::Point& p : pts) p.x = -p.x;
          for (double a : fitting_angles(pts, w, h))
            if (allowed_with(k, mirror, a)) add_rotation(k, a, mirror);
        }
      }
      if (n_fits) add_with_half_turn(k, records[static_cast<std::size_t>(narrowest[k])]);
      if (l_fits) add_with_half_turn(k, records[static_cast<std::size_t>(lowest[k])]);
    }
    std::vector<char> taken(ni, 0);
    // Every type with a fitting record gets its best one whatever the budget. If add_rotation
    // drops it, a close or equal rotation is already listed, so the type does not end up empty.
    for (const Record& r : records) {
      const std::size_t k = static_cast<std::size_t>(r.item_type_id);
      if (!fits(r) || taken[k]) continue;
      add_rotation(k, r.angle, r.mirror);
      taken[k] = 1;
    }
    // What is left of the budget goes by score alone, so one item type may take several places.
    for (const Record& r : records) {
      if (budget <= 0) break;
      if (fits(r)) add_rotation(static_cast<std::size_t>(r.item_type_id), r.angle, r.mirror);
    }
    output.push_back(std::move(lists));
  }
  return output;
}

// The shapes are turned but not shifted to zero, unlike in transformed, so pattern positions refer
// to the item's own origin.
shape::ShapeWithHoles lattice_item_shape(const Instance& instance, ItemTypeId item_type_id,
                                         const ItemTypeRotation& rotation, shape::BuildStop* stop) {
  const ItemType& it = instance.item_type(item_type_id);
  std::vector<shape::ShapeWithHoles> shapes;
  for (const ItemShape& s : it.shapes) {
    shape::ShapeWithHoles t = rotation.mirror ? s.shape_scaled.mirror_x() : s.shape_scaled;
    shapes.push_back(t.rotate(rotation.angle));
  }
  if (shapes.size() == 1) return shapes.front();
  std::vector<shape::ShapeWithHoles> united = shape::compute_union(shapes, stop);
  if (united.empty()) return shapes.front();
  return united.front();
}

// Each rotation yields patterns of one item and, where the half turn is allowed, patterns that
// pair the item with its turned copy.
std::vector<ItemTypeLatticePattern> compute_lattice_patterns(const Instance& instance, ItemTypeId item_type_id,
                                                             const std::vector<ItemTypeRotation>& rotations,
                                                             shape::BuildStop* stop) {
  std::vector<ItemTypeLatticePattern> out;
  if (rotations.empty()) return out;
  // Scaled because the shapes are in scaled units too.
  const double spacing = instance.parameters().item_item_minimum_spacing * instance.parameters().scale_value;
  auto box_at = [](const shape::ShapeWithHoles& s, const shape::Point& p) {
    shape::BoundingBox b = s.shape.compute_min_max(0.0, false);
    b.x_min += p.x;
    b.x_max += p.x;
    b.y_min += p.y;
    b.y_max += p.y;
    return b;
  };
  auto make = [&](std::vector<FixedItem> items, const shape::LatticePattern& q, const shape::BoundingBox& b) {
    ItemTypeLatticePattern p;
    p.items = std::move(items);
    p.lattice_vector_1 = q.lattice_vector_1;
    p.lattice_vector_2 = q.lattice_vector_2;
    p.x_min = b.x_min;
    p.x_max = b.x_max;
    p.y_min = b.y_min;
    p.y_max = b.y_max;
    out.push_back(std::move(p));
  };
  const ItemType& it = instance.item_type(item_type_id);
  shape::NoFitPolygonMemo memo;  // a no-fit polygon of the same two shapes is computed once
  for (const ItemTypeRotation& r : rotations) {
    const shape::ShapeWithHoles s = lattice_item_shape(instance, item_type_id, r, stop);
    for (const shape::LatticePattern& q : shape::compute_single_item_lattice_patterns(s, spacing, stop, &memo)) {
      const shape::Point pos = q.positions.at(0);
      make({FixedItem{item_type_id, pos, r.angle, r.mirror}}, q, box_at(s, pos));
    }
    // Only angles below 180 look for a partner, so the turned angle stays below 360 and a list
    // holding both 30 and 210 forms that couple once, from 30.
    if (180 - r.angle > 1e-6) {
      const ItemTypeRotation turned{r.angle + 180, r.mirror};
      if (!it.allows(turned.angle, turned.mirror)) continue;
      const shape::ShapeWithHoles s2 = lattice_item_shape(instance, item_type_id, turned, stop);
      auto pair = [&](const shape::ShapeWithHoles& a, const ItemTypeRotation& ra, const shape::ShapeWithHoles& b,
                      const ItemTypeRotation& rb) {
        for (const shape::LatticePattern& q : shape::compute_item_pair_lattice_patterns(a, b, spacing, stop, &memo)) {
          const shape::Point pa = q.positions.at(0), pb = q.positions.at(1);
          shape::BoundingBox box = box_at(a, pa);
          // The stored box must cover both items at their own positions.
          box.merge(box_at(b, pb));
          make({FixedItem{item_type_id, pa, ra.angle, ra.mirror}, FixedItem{item_type_id, pb, rb.angle, rb.mirror}}, q,
               box);
        }
      };
      // Both orders are tried, since the pattern builder receives the two shapes in distinct
      // roles; the rotations travel along so that each fixed item keeps the right angle.
      pair(s, r, s2, turned);
      pair(s2, turned, s, r);
    }
  }
  return out;
}

}  // namespace treepacker::irregular
