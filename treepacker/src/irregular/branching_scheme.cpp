// Construction of the irregular branching scheme: bin order, approximated shapes, candidate
// rotations and, per direction and bin type, the obstacles, supports and trapezoid sets.
#include "treepacker/irregular/branching_scheme.hpp"

#include <algorithm>
#include <iostream>
#include <numeric>
#include <ostream>

#include "treepacker/errors.hpp"
#include "treepacker/shape/approximation.hpp"
#include "treepacker/shape/cleaning.hpp"
#include "treepacker/shape/convex_hull.hpp"

namespace treepacker::irregular {

namespace {

using shape::GeneralizedTrapezoid;
using shape::Shape;
using shape::ShapeWithHoles;

double area_with_holes(const ShapeWithHoles& s) {
  double a = s.shape.compute_area();
  for (const Shape& h : s.holes) a -= h.compute_area();
  return a;
}

// Collects all the outlines into flat lists, simplifies each list under one area budget, and deals
// the results back to their bin and item types. Copies go along with every shape, both in the area
// sums and in the input of the simplification.
void compute_approximated_shapes(std::vector<std::vector<BranchingScheme::SchemeApproximatedShape>>& items_out,
                                 std::vector<BranchingScheme::ApproximatedBinType>& bins_out,
                                 const Instance& instance, double ratio) {
  std::vector<shape::SimplifyInputShape> bin_list, item_list, inflated_list;
  double usable = 0;
  for (const BinType& b : instance.bin_types()) {
    const std::int64_t c = b.copies;
    // Starts from the area of the bounding box; borders and defects are then taken off, each times
    // the number of copies.
    usable += (b.bounding_box_scaled.x_max - b.bounding_box_scaled.x_min) * static_cast<double>(c) *
              (b.bounding_box_scaled.y_max - b.bounding_box_scaled.y_min);
    for (const Defect& d : b.borders) {
      usable -= d.shape_scaled.shape.compute_area() * static_cast<double>(c);
      bin_list.push_back({shape::approximate_by_line_segments(d.shape_inflated, 1.0), c});
    }
    for (const Defect& d : b.defects) {
      usable -= area_with_holes(d.shape_scaled) * static_cast<double>(c);
      bin_list.push_back({shape::approximate_by_line_segments(d.shape_inflated, 1.0), c});
    }
  }
  double total_item = 0;
  for (const ItemType& it : instance.item_types()) {
    for (const ItemShape& s : it.shapes) {
      item_list.push_back({shape::approximate_by_line_segments(s.shape_scaled, 1.0), it.copies});
      inflated_list.push_back({shape::approximate_by_line_segments(s.shape_inflated, 1.0), it.copies});
      total_item += it.copies * area_with_holes(s.shape_scaled);
    }
  }
  // The budget is a share of the smaller of item area and usable area: items of 800, a usable area
  // of 1000 and a ratio of 0.05 give 40. Each of the three calls below receives this whole amount.
  const double budget = (total_item < usable ? total_item : usable) * ratio;
  const auto bins = shape::simplify(bin_list, budget);
  const auto items = shape::simplify(item_list, budget);
  const auto inflated = shape::simplify(inflated_list, budget);
  items_out.clear();
  bins_out.clear();
  // `k` runs through the flat list, so these loops must visit borders, then defects, bin by bin,
  // exactly as the collecting loops did; otherwise a shape would land on the wrong owner.
  std::size_t k = 0;
  for (const BinType& b : instance.bin_types()) {
    BranchingScheme::ApproximatedBinType entry;
    // Bins get no plain approximation, so the first member stays empty and only the inflated shape
    // is filled.
    for (std::size_t i = 0; i < b.borders.size(); ++i) entry.borders.push_back({{}, bins.at(k++)});
    for (std::size_t i = 0; i < b.defects.size(); ++i) entry.defects.push_back({{}, bins.at(k++)});
    bins_out.push_back(std::move(entry));
  }
  k = 0;
  for (const ItemType& it : instance.item_types()) {
    std::vector<BranchingScheme::SchemeApproximatedShape> list;
    // Plain and inflated shapes were collected side by side, so one index serves both lists.
    for (std::size_t i = 0; i < it.shapes.size(); ++i, ++k) list.push_back({items.at(k), inflated.at(k)});
    items_out.push_back(std::move(list));
  }
}

// The outline converted and cleaned outwards; the holes converted and cleaned inwards.
template <class Convert>
ShapeWithHoles prepare(const ShapeWithHoles& s, Convert convert) {
  // Cleaning a hole yields a list, so a hole may split or vanish. The hole positions recorded with
  // the supports therefore count the prepared holes, not those of the input shape.
  ShapeWithHoles out = shape::clean_extreme_slopes_outer(convert(s.shape));
  for (const Shape& h : s.holes)
    for (Shape& piece : shape::clean_extreme_slopes_inner(convert(h))) out.holes.push_back(std::move(piece));
  return out;
}

std::vector<GeneralizedTrapezoid> trapezoids_of(const ShapeWithHoles& s) {
  // An empty outline gives no trapezoids and is not passed on to the decomposition.
  if (s.shape.elements.empty()) return {};
  return shape::trapezoidation(s);
}

}  // namespace

// The hull of the outline with its arcs replaced from outside by segments: the hull of the
// vertices alone would cut off an arc that bulges outwards.
shape::Shape item_hull(const shape::Shape& outline) {
  ShapeWithHoles s;
  s.shape = outline;
  return shape::convex_hull(shape::approximate_by_line_segments(s, 1.0).shape);
}

namespace {

// Stores the part's bounding box beside it, so that its extent can be read without going through
// the elements again.
void set_bounds(BranchingScheme::SupportPart& part) {
  const shape::BoundingBox b = part.shape.compute_min_max(0.0, false);
  part.x_min = b.x_min;
  part.x_max = b.x_max;
  part.y_min = b.y_min;
  part.y_max = b.y_max;
}

}  // namespace

// Turns a shape into the frame of a direction: bit 0 mirrors y, bit 1 mirrors x, and from 4 on the
// axes are swapped first. It must agree with convert_point, since fixed items have their shape
// converted here and their corner converted there.
shape::Shape BranchingScheme::convert_shape(const shape::Shape& s, Direction d) {
  switch (d) {
    case 1: return s.mirror_y();
    case 2: return s.mirror_x();
    case 3: return s.mirror_y().mirror_x();
    case 4: return s.swap_xy();
    case 5: return s.swap_xy().mirror_y();
    case 6: return s.swap_xy().mirror_x();
    case 7: return s.swap_xy().mirror_x().mirror_y();
    default: return s;
  }
}

// The mirror comes before the rotation, and swapping them would change the result: (1, 0) mirrored
// in x and then turned a quarter counterclockwise ends at (0, -1), but turned first and then
// mirrored it ends at (0, 1). The direction is applied last, to the finished item.
shape::Shape BranchingScheme::convert_item_shape(const shape::Shape& s, double angle, bool mirror, Direction d) {
  Shape t = mirror ? s.mirror_x() : s;
  return convert_shape(t.rotate(angle), d);
}

// The point counterpart of convert_shape: (3, 1) in direction 5 becomes (1, -3). Unlike the shape
// version, a direction outside 0 to 7 throws here.
shape::Point BranchingScheme::convert_point(const shape::Point& p, Direction d) {
  switch (d) {
    case 0: return {p.x, p.y};
    case 1: return {p.x, -p.y};
    case 2: return {-p.x, p.y};
    case 3: return {-p.x, -p.y};
    case 4: return {p.y, p.x};
    case 5: return {p.y, -p.x};
    case 6: return {-p.y, p.x};
    case 7: return {-p.y, -p.x};
    default: break;
  }
  throw_runtime_error(__PRETTY_FUNCTION__, "");
}

// Undoes convert_point. Six directions are their own inverse, but 5 and 6 combine a swap with one
// mirror and need each other's formula: (1, -3) in direction 5 goes back to (3, 1).
shape::Point BranchingScheme::convert_point_back(const shape::Point& p, Direction d) {
  switch (d) {
    case 0: return {p.x, p.y};
    case 1: return {p.x, -p.y};
    case 2: return {-p.x, p.y};
    case 3: return {-p.x, -p.y};
    case 4: return {p.y, p.x};
    case 5: return {-p.y, p.x};
    case 6: return {p.y, -p.x};
    case 7: return {-p.y, -p.x};
    default: break;
  }
  throw_runtime_error(__PRETTY_FUNCTION__, "");
}

// Prepares everything the search reads, per direction and bin type. The scheme keeps a pointer to
// the instance, not a copy, so the instance must outlive it.
BranchingScheme::BranchingScheme(const Instance& instance, const Parameters& parameters)
    : instance_(&instance), parameters_(parameters) {
  // 2. Bin order; a knapsack fills its smallest bins first.
  std::vector<BinTypeId> order(instance.bin_types().size());
  std::iota(order.begin(), order.end(), 0);
  // The stable sort leaves bins of equal area in their input order.
  if (instance.objective() == Objective::Knapsack)
    std::stable_sort(order.begin(), order.end(), [&](BinTypeId a, BinTypeId b) {
      return instance.bin_type(a).area < instance.bin_type(b).area;
    });
  // Each position stores the total area of the bins before it: two copies of area 50 followed by
  // one of area 80 give 0, 50, 100.
  double sum = 0;
  for (BinTypeId id : order) {
    for (std::int64_t c = 0; c < instance.bin_type(id).copies; ++c) {
      bin_type_ids_.push_back(id);
      previous_bins_area_.push_back(sum);
      sum += instance.bin_type(id).area;
    }
  }

  compute_approximated_shapes(approximated_item_shapes_, approximated_bin_types_, instance,
                              parameters_.approximation_ratio);
  item_type_rotations_ = compute_item_type_rotations(instance);

  const double scale = instance.parameters().scale_value;
  const double gap = scale * instance.parameters().item_item_minimum_spacing;
  for (Direction d = 0; d < 8; ++d) {
    // With a fixed direction the other entries of `bin_types_` stay empty, which works because
    // new_bin_direction then returns that direction alone.
    if (parameters_.direction != any_direction && parameters_.direction != d) continue;
    auto& list = bin_types_[static_cast<std::size_t>(d)];
    list.assign(instance.bin_types().size(), SchemeBinType{});
    for (std::size_t u = 0; u < instance.bin_types().size(); ++u) {
      const BinType& bt = instance.bin_types()[u];
      // The list already has its full size, so this reference stays valid while the entry is
      // filled.
      SchemeBinType& sb = list[u];
      const BinTypeId uid = static_cast<BinTypeId>(u);

      // 1. Frame.
      std::vector<Shape> cleaned = shape::clean_extreme_slopes_inner(convert_shape(bt.shape_scaled, d));
      // Cleaning inwards can leave nothing of a very thin bin, and the frame below needs a first
      // piece.
      if (cleaned.empty())
        throw_invalid_argument(__PRETTY_FUNCTION__, ": degenerate bin shape; bin_type_id: " + num(u) + ".");
      const shape::BoundingBox frame = cleaned.front().compute_min_max(0.0, false);
      sb.x_min = frame.x_min;
      sb.x_max = frame.x_max;
      sb.y_min = frame.y_min;
      sb.y_max = frame.y_max;
      const double w = sb.x_max - sb.x_min, h = sb.y_max - sb.y_min;
      const double s = scale * bt.item_bin_minimum_spacing;

      // 2. Floor and ceiling blocks.
      sb.uncovered_trapezoids.emplace_back(
          -1, GeneralizedTrapezoid(sb.y_min - h - gap, sb.y_min + s, sb.x_min, sb.x_max, sb.x_min, sb.x_max));
      // The ceiling block reaches a frame width plus the gap past both sides, while the floor
      // block keeps to the frame. For a frame of 200 x 100 at the origin with s = 2 and gap = 5,
      // the floor block spans y -105..2, and the ceiling block y 98..205 and x -205..405.
      sb.uncovered_trapezoids.emplace_back(
          -1, GeneralizedTrapezoid(sb.y_max - s, sb.y_max + h + gap, sb.x_min - w - gap, sb.x_max + w + gap,
                                   sb.x_min - w - gap, sb.x_max + w + gap));

      // Appends a part and returns its index. Callers keep indices rather than pointers because
      // the vector still grows. The caller also decides whose part it is: the bin's own go into
      // the bin's id list, an item's into its trapezoid set.
      auto add_supporting = [&](Shape part, std::int64_t set_id, std::int64_t shape_pos, std::int64_t hole_pos,
                                BinTypeId bin_id, DefectId defect_id) {
        SupportPart sp;
        sp.shape = std::move(part);
        sp.trapezoid_set_id = set_id;
        sp.item_shape_pos = shape_pos;
        sp.hole_pos = hole_pos;
        sp.bin_type_id = bin_id;
        sp.defect_id = defect_id;
        sb.supporting_parts.push_back(std::move(sp));
        return static_cast<std::int64_t>(sb.supporting_parts.size() - 1);
      };

      // 3. Floor support.
      {
        Shape floor;
        // The floor lies at the top of the floor block and is shortened by the item-to-bin spacing
        // at both ends.
        floor.elements.push_back(shape::build_line_segment({sb.x_min + s, sb.y_min + s}, {sb.x_max - s, sb.y_min + s}));
        sb.supporting_part_ids.push_back(add_supporting(std::move(floor), -1, -1, -1, uid, -1));
      }

      // 4. Borders.
      for (const SchemeApproximatedShape& border : approximated_bin_types_[u].borders) {
        // Only the cleaned outline of a border is used; the parts and trapezoids below ignore any
        // holes.
        const Shape outline = shape::clean_extreme_slopes_outer(convert_shape(border.shape_inflated.shape, d)).shape;
        // Border supports carry defect id -2, which sets them apart from the floor and fixed items
        // at -1 and from real defects at 0 and up. The border's trapezoids use -1.
        for (Shape& part : shape::compute_shape_supports(outline, false).up_facing_parts)
          sb.supporting_part_ids.push_back(add_supporting(std::move(part), -1, -1, -1, uid, -2));
        ShapeWithHoles piece;
        piece.shape = outline;
        for (const GeneralizedTrapezoid& t : trapezoids_of(piece)) sb.uncovered_trapezoids.emplace_back(-1, t);
      }

      // 5. Defects.
      for (std::size_t k = 0; k < approximated_bin_types_[u].defects.size(); ++k) {
        const ShapeWithHoles prepared = prepare(approximated_bin_types_[u].defects[k].shape_inflated,
                                                [d](const Shape& x) { return convert_shape(x, d); });
        const DefectId did = static_cast<DefectId>(k);
        for (Shape& part : shape::compute_shape_supports(prepared.shape, false).up_facing_parts)
          sb.supporting_part_ids.push_back(add_supporting(std::move(part), -1, -1, -1, uid, did));
        // An item may also rest inside a hole of a defect, so the up-facing parts of the holes are
        // supports too. The flag tells the support computation that the outline is a hole.
        for (std::size_t hpos = 0; hpos < prepared.holes.size(); ++hpos)
          for (Shape& part : shape::compute_shape_supports(prepared.holes[hpos], true).up_facing_parts)
            sb.supporting_part_ids.push_back(
                add_supporting(std::move(part), -1, -1, static_cast<std::int64_t>(hpos), uid, did));
        for (const GeneralizedTrapezoid& t : trapezoids_of(prepared)) sb.uncovered_trapezoids.emplace_back(did, t);
      }

      // 6. Fixed items.
      for (const FixedItem& f : bt.fixed_items) {
        // The corner is scaled and converted by the same direction as the shape. The shape is
        // converted around the origin first and then shifted by this point.
        const shape::Point p = convert_point(f.bl_corner * scale, d);
        const auto& shapes = approximated_item_shapes_[static_cast<std::size_t>(f.item_type_id)];
        for (std::size_t j = 0; j < shapes.size(); ++j) {
          const ShapeWithHoles prepared = prepare(shapes[j].shape_inflated, [&](const Shape& x) {
            return convert_item_shape(x, f.angle, f.mirror, d);
          });
          for (GeneralizedTrapezoid t : trapezoids_of(prepared)) {
            t.shift(p.x, p.y);
            sb.uncovered_trapezoids.emplace_back(-1, t);
          }
          for (Shape& part : shape::compute_shape_supports(prepared.shape, false).up_facing_parts) {
            // Supports need the same shift as the trapezoids above, or items would rest beside the
            // fixed item instead of on it.
            part.shift(p.x, p.y);
            sb.supporting_part_ids.push_back(add_supporting(std::move(part), -1, static_cast<std::int64_t>(j), -1, uid, -1));
          }
          for (std::size_t hpos = 0; hpos < prepared.holes.size(); ++hpos) {
            for (Shape& part : shape::compute_shape_supports(prepared.holes[hpos], true).up_facing_parts) {
              part.shift(p.x, p.y);
              sb.supporting_part_ids.push_back(add_supporting(std::move(part), -1, static_cast<std::int64_t>(j),
                                                              static_cast<std::int64_t>(hpos), uid, -1));
            }
          }
        }
      }

      // 7. Trapezoid sets.
      for (std::size_t i = 0; i < instance.item_types().size(); ++i) {
        // The candidate rotations depend on the bin type as well as the item type, hence the two
        // indices. Each one gets its own trapezoid set.
        for (const ItemTypeRotation& r : item_type_rotations_[u][i]) {
          TrapezoidSet set;
          set.item_type_id = static_cast<ItemTypeId>(i);
          set.angle = r.angle;
          set.mirror = r.mirror;
          // The index this set will have once it is pushed at the end of the loop body. The parts
          // need it before that, so no other set may be pushed in between.
          const std::int64_t t = static_cast<std::int64_t>(sb.trapezoid_sets.size());
          const auto& shapes = approximated_item_shapes_[i];
          auto conv = [&](const Shape& x) { return convert_item_shape(x, r.angle, r.mirror, d); };
          for (std::size_t j = 0; j < shapes.size(); ++j) {
            // The plain shape gives the trapezoids and the down-facing parts, with which an item
            // rests on others. The inflated shape in the second loop gives the up-facing parts
            // that carry others, so the spacing is built into one side of a contact only.
            const ShapeWithHoles prepared = prepare(shapes[j].shape, conv);
            auto add_supported = [&](Shape part, std::int64_t hole_pos) {
              SupportPart sp;
              sp.shape = std::move(part);
              sp.trapezoid_set_id = t;
              sp.item_shape_pos = static_cast<std::int64_t>(j);
              sp.hole_pos = hole_pos;
              sb.supported_parts.push_back(std::move(sp));
              set.supported_part_ids.push_back(static_cast<std::int64_t>(sb.supported_parts.size() - 1));
            };
            for (Shape& part : shape::compute_shape_supports(prepared.shape, false).down_facing_parts)
              add_supported(std::move(part), -1);
            for (std::size_t hpos = 0; hpos < prepared.holes.size(); ++hpos)
              for (Shape& part : shape::compute_shape_supports(prepared.holes[hpos], true).down_facing_parts)
                add_supported(std::move(part), static_cast<std::int64_t>(hpos));
            set.shapes.push_back(trapezoids_of(prepared));
          }
          for (std::size_t j = 0; j < shapes.size(); ++j) {
            // These supports belong to an item and not to a bin, so their bin type id is -1 and
            // the set index `t` identifies them.
            const ShapeWithHoles prepared = prepare(shapes[j].shape_inflated, conv);
            for (Shape& part : shape::compute_shape_supports(prepared.shape, false).up_facing_parts)
              set.supporting_part_ids.push_back(add_supporting(std::move(part), t, static_cast<std::int64_t>(j), -1, -1, -1));
            for (std::size_t hpos = 0; hpos < prepared.holes.size(); ++hpos)
              for (Shape& part : shape::compute_shape_supports(prepared.holes[hpos], true).up_facing_parts)
                set.supporting_part_ids.push_back(add_supporting(std::move(part), t, static_cast<std::int64_t>(j),
                                                                 static_cast<std::int64_t>(hpos), -1, -1));
            set.shapes_inflated.push_back(trapezoids_of(prepared));
          }
          // Orders the trapezoids of each plain shape from left to right; the inflated ones keep
          // the order of the decomposition.
          for (auto& list_j : set.shapes)
            std::stable_sort(list_j.begin(), list_j.end(), [](const GeneralizedTrapezoid& a, const GeneralizedTrapezoid& b) {
              return a.x_min < b.x_min;
            });
          // The bounds start inverted, so the first trapezoid sets all four; a set without
          // trapezoids keeps the infinite values.
          set.x_min = std::numeric_limits<double>::infinity();
          set.x_max = -set.x_min;
          set.y_min = set.x_min;
          set.y_max = -set.x_min;
          for (const auto& list_j : set.shapes) {
            for (const GeneralizedTrapezoid& z : list_j) {
              // The sides of a trapezoid may slant, so both ends of each side are compared: with
              // xbl = 3 and xtl = 1 the left bound is 1.
              set.x_min = std::min({set.x_min, z.xbl, z.xtl});
              set.x_max = std::max({set.x_max, z.xbr, z.xtr});
              set.y_min = std::min(set.y_min, z.yb);
              set.y_max = std::max(set.y_max, z.yt);
            }
          }
          set.instance_bounds = instance.item_type_bounds(static_cast<ItemTypeId>(i), r.angle, r.mirror, 0);
          sb.trapezoid_sets.push_back(std::move(set));
        }
      }
      // Done after the last part is added, when every shape is final and the fixed items' parts
      // are already shifted.
      for (SupportPart& part : sb.supporting_parts) set_bounds(part);
      for (SupportPart& part : sb.supported_parts) set_bounds(part);
    }
  }

  // Sums the hulls of an item's shapes one by one, so for an item of two separate shapes the space
  // between them is not counted. The areas are per copy and in scaled units.
  item_types_convex_hull_area_.assign(instance.item_types().size(), 0.0);
  for (std::size_t i = 0; i < instance.item_types().size(); ++i)
    for (const ItemShape& s : instance.item_types()[i].shapes)
      item_types_convex_hull_area_[i] += item_hull(s.shape_scaled.shape).compute_area();
}

// Picks the frame in which a new bin is filled. For the corner modes the longer side decides
// whether the axes are swapped: with BottomLeft, a 200 x 100 bin gives 0 and a 100 x 200 bin gives
// 4. A square counts as wide. The side modes ignore the proportions.
BranchingScheme::Direction BranchingScheme::new_bin_direction(BinTypeId bin_type_id) const {
  if (parameters_.direction != any_direction) return parameters_.direction;
  const shape::BoundingBox& b = instance_->bin_type(bin_type_id).bounding_box_scaled;
  const bool wide = b.x_max - b.x_min >= b.y_max - b.y_min;
  switch (instance_->parameters().leftover_mode) {
    case LeftoverMode::BottomLeft: return wide ? 0 : 4;
    case LeftoverMode::BottomRight: return wide ? 2 : 5;
    case LeftoverMode::TopLeft: return wide ? 1 : 6;
    case LeftoverMode::TopRight: return wide ? 3 : 7;
    case LeftoverMode::Left: return 0;
    case LeftoverMode::Right: return 2;
    case LeftoverMode::Bottom: return 4;
    case LeftoverMode::Top: return 6;
  }
  // Reached only if the leftover mode holds none of the listed values.
  return 0;
}

std::ostream& operator<<(std::ostream& os, const BranchingScheme::UncoveredTrapezoid& u) {
  const auto precision = std::cout.precision();
  const auto& t = u.trapezoid;
  os.precision(16);
  // Writes the trapezoid as names and values on a single line without a line break, so the caller
  // ends the line.
  os << "item_type_id " << u.item_type_id << " defect_id " << u.defect_id << " trapezoid "
     << "yb " << t.yb << " yt " << t.yt << " xbl " << t.xbl << " xbr " << t.xbr << " xtl " << t.xtl << " xtr "
     << t.xtr;
  os.precision(precision);
  return os;
}

}  // namespace treepacker::irregular
