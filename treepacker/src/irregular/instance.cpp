/*
 * Collects bin and item types in a builder, then turns them into an Instance with scaled, cleaned
 * and inflated geometry plus running totals. The add calls return ids, which are positions in the
 * builder's tables, and the setters and resource calls take those ids to refine an entry. For a
 * sub-instance, bin types are copied before item types, because resource consumption is carried
 * over through the bin id mapping that copy_bin_type() fills. build() then works in a fixed order
 * in which later steps read earlier results, moves the Instance out and resets the builder's
 * tables and mappings. Lattice patterns are left to a separate call on the finished Instance.
 */
#include "treepacker/irregular/instance.hpp"

#include <algorithm>
#include <cmath>

#include "treepacker/errors.hpp"
#include "treepacker/shape/cleaning.hpp"
#include "treepacker/shape/inflate.hpp"
#include "treepacker/shape/item_shape.hpp"

namespace treepacker::irregular {

// Both range ends are inclusive and the angle is compared as given, with no wrap-around: the
// default range {0, 0, false} that build() adds accepts 0 but not 360. Until a range exists the
// answer is false for any angle.
bool ItemType::allows(double angle, bool mirror) const {
  for (const AllowedRotation& r : allowed_rotations)
    if (r.mirror == mirror && r.start <= angle && angle <= r.end) return true;
  return false;
}

shape::BoundingBox Instance::item_type_bounds(ItemTypeId id, double angle, bool mirror, int form) const {
  return shape::shape_with_holes_rotated_bounds(item_type(id).shapes, angle, mirror, form);
}

// Works on a copy of the scaled shape, so coordinates are in scaled units and the stored shape
// stays unchanged. Mirroring comes before rotation; swapping the two would in general give a
// different orientation, since rotating by a and then mirroring equals mirroring and then rotating
// by -a.
shape::ShapeWithHoles Instance::item_shape_at_orientation(ItemTypeId id, std::int64_t shape_pos, double angle,
                                                          bool mirror) const {
  const ItemType& it = item_type(id);
  // The position is compared as a signed number before the cast to size_t below, so a negative one
  // is reported with its own value.
  if (shape_pos < 0 || shape_pos >= static_cast<std::int64_t>(it.shapes.size()))
    throw_invalid_argument(__PRETTY_FUNCTION__, ": shape_pos out of range; shape_pos: " + num(shape_pos) + ".");
  shape::ShapeWithHoles s = it.shapes[static_cast<std::size_t>(shape_pos)].shape_scaled;
  if (mirror) s = s.mirror_x();
  return s.rotate(angle);
}

bool Instance::can_contain(std::int64_t quality_rule, std::int64_t defect_type) const {
  return shape::quality_rule_allows_defect_type(parameters_.quality_rules, quality_rule, defect_type);
}

int Instance::shape_class(ItemTypeId id) const { return shape::item_type_shape_type(item_type(id).shapes); }

namespace {

// The caller passes its own signature in sig, so the error names the public method that received
// the bad id, not this helper.
void check_bin_type_id(const char* sig, const std::vector<BinType>& bins, BinTypeId id) {
  if (id < 0 || static_cast<std::size_t>(id) >= bins.size())
    throw_invalid_argument(sig, ": invalid 'bin_type_id'; bin_type_id: " + num(id) +
                                    "; instance_.bin_types_.size(): " + num(bins.size()) + ".");
}

void check_item_type_id(const char* sig, const std::vector<ItemType>& items, ItemTypeId id) {
  if (id < 0 || static_cast<std::size_t>(id) >= items.size())
    throw_invalid_argument(sig, ": invalid 'item_type_id'; item_type_id: " + num(id) +
                                    "; instance_.item_types_.size(): " + num(items.size()) + ".");
}

// Net area: an outline of 100 with one hole of 20 gives 80. Hole areas are subtracted, so this
// relies on compute_area() being positive for holes too.
double shape_with_holes_area(const shape::ShapeWithHoles& s) {
  double a = s.shape.compute_area();
  for (const shape::Shape& h : s.holes) a -= h.compute_area();
  return a;
}

}  // namespace

InstanceBuilder::InstanceBuilder() {
  // The default callback accepts any solution.
  instance_.accept_solution_ = [](const Solution&) { return true; };
}

// The cost starts equal to the unscaled area, and the scaled geometry is left to build(). The
// returned id is the index in bin_types_, which stays valid because the builder only appends.
BinTypeId InstanceBuilder::add_bin_type(const shape::Shape& s) {
  BinType bin;
  bin.shape = s;
  bin.area = s.compute_area();
  bin.cost = bin.area;
  bin.bounding_box = s.compute_min_max(0.0, false);
  instance_.bin_types_.push_back(std::move(bin));
  return static_cast<BinTypeId>(instance_.bin_types_.size() - 1);
}

// Defect ids count from 0 within each bin type, so a defect is identified only together with its
// bin type id. Inflation waits for build(), which lets the spacing be set after the defect is
// added.
DefectId InstanceBuilder::add_defect(BinTypeId bin_type_id, std::int64_t type, const shape::ShapeWithHoles& s) {
  check_bin_type_id(__PRETTY_FUNCTION__, instance_.bin_types_, bin_type_id);
  BinType& bin = instance_.bin_types_[static_cast<std::size_t>(bin_type_id)];
  Defect d;
  d.shape = s;
  d.type = type;
  bin.defects.push_back(std::move(d));
  return static_cast<DefectId>(bin.defects.size() - 1);
}

std::int64_t InstanceBuilder::add_bin_type_resource(BinTypeId bin_type_id, double capacity, bool soft,
                                                    double penalty) {
  check_bin_type_id(__PRETTY_FUNCTION__, instance_.bin_types_, bin_type_id);
  BinType& bin = instance_.bin_types_[static_cast<std::size_t>(bin_type_id)];
  // The consumption table starts empty and is filled by add_resource_consumption(); capacity,
  // softness and penalty are fixed at this point.
  bin.resources.push_back(BinTypeResource{capacity, {}, soft, penalty});
  return static_cast<std::int64_t>(bin.resources.size() - 1);
}

// The table is indexed by item type and then by copy, and grows on demand. The item type id has no
// upper check, so consumption may be given before the item type is added; build() ignores rows
// beyond its item types. Example: item type 2, copy 1, value 5 on an empty table creates three
// rows, where rows 0 and 1 stay empty and row 2 becomes {0, 5}.
void InstanceBuilder::add_resource_consumption(BinTypeId bin_type_id, std::int64_t resource_id,
                                               ItemTypeId item_type_id, std::int32_t item_copy, double value) {
  const char* sig = __PRETTY_FUNCTION__;
  check_bin_type_id(sig, instance_.bin_types_, bin_type_id);
  BinType& bin = instance_.bin_types_[static_cast<std::size_t>(bin_type_id)];
  if (resource_id < 0 || resource_id >= static_cast<std::int64_t>(bin.resources.size()))
    throw_invalid_argument(sig, ": invalid 'resource_id'; resource_id: " + num(resource_id) +
                                    "; bin_type.resources.size(): " + num(bin.resources.size()) + ".");
  if (item_copy < 0) throw_invalid_argument(sig, ": invalid 'item_copy'; item_copy: " + num(item_copy) + ".");
  // An item type id below 0 would index before the table.
  if (item_type_id < 0)
    throw_invalid_argument(sig, ": invalid 'item_type_id'; item_type_id: " + num(item_type_id) + ".");
  auto& table = bin.resources[static_cast<std::size_t>(resource_id)].consumptions;
  if (table.size() < static_cast<std::size_t>(item_type_id) + 1) table.resize(static_cast<std::size_t>(item_type_id) + 1);
  auto& row = table[static_cast<std::size_t>(item_type_id)];
  // Copies skipped over are filled with 0, while values already stored in the row are kept.
  if (row.size() < static_cast<std::size_t>(item_copy) + 1) row.resize(static_cast<std::size_t>(item_copy) + 1, 0.0);
  row[static_cast<std::size_t>(item_copy)] = value;
}

// The item type id inside fixed_item is not checked here. build() checks it, after translating it
// when item types were copied from another instance.
void InstanceBuilder::add_fixed_item(BinTypeId bin_type_id, const FixedItem& fixed_item) {
  check_bin_type_id(__PRETTY_FUNCTION__, instance_.bin_types_, bin_type_id);
  instance_.bin_types_[static_cast<std::size_t>(bin_type_id)].fixed_items.push_back(fixed_item);
}

ItemTypeId InstanceBuilder::add_item_type(const std::vector<ItemShape>& shapes) {
  if (shapes.empty()) throw_invalid_argument(__PRETTY_FUNCTION__, ": item 'shapes' must be non-empty.");
  ItemType it;
  it.shapes = shapes;
  // Area is summed over all shapes, net of their holes, in unscaled units. Profit starts at the
  // same number, so by default each item type has a profit of 1 per unit of area.
  for (const ItemShape& s : shapes) it.area += shape_with_holes_area(s.shape);
  it.profit = it.area;
  instance_.item_types_.push_back(std::move(it));
  return static_cast<ItemTypeId>(instance_.item_types_.size() - 1);
}

// Ranges add up over several calls. The first one also prevents the default: build() adds the
// unrotated, unmirrored range only to an item type that has none, so angle 0 must be listed if it
// is still wanted.
void InstanceBuilder::add_item_type_allowed_rotation(ItemTypeId item_type_id, double start, double end, bool mirror) {
  check_item_type_id(__PRETTY_FUNCTION__, instance_.item_types_, item_type_id);
  instance_.item_types_[static_cast<std::size_t>(item_type_id)].allowed_rotations.push_back({start, end, mirror});
}

void InstanceBuilder::set_bin_type_cost(BinTypeId bin_type_id, double cost) {
  const char* sig = __PRETTY_FUNCTION__;
  check_bin_type_id(sig, instance_.bin_types_, bin_type_id);
  BinType& bin = instance_.bin_types_[static_cast<std::size_t>(bin_type_id)];
  // The value -1 is a request to go back to the default cost, the bin's area.
  if (cost == -1) {
    bin.cost = bin.area;
    return;
  }
  // Written as a negated comparison so that NaN is rejected as well; cost <= 0 would let it
  // through.
  if (!(cost > 0)) throw_invalid_argument(sig, ": bin 'cost' must be > 0 (or == -1); cost: " + num(cost) + ".");
  bin.cost = cost;
}

void InstanceBuilder::set_bin_type_copies(BinTypeId bin_type_id, std::int64_t copies) {
  const char* sig = __PRETTY_FUNCTION__;
  check_bin_type_id(sig, instance_.bin_types_, bin_type_id);
  BinType& bin = instance_.bin_types_[static_cast<std::size_t>(bin_type_id)];
  // Here -1 stands for no fixed limit; build() replaces it by the total number of items.
  if (copies == -1) {
    bin.copies = copies;
    return;
  }
  if (copies < 1)
    throw_invalid_argument(sig, ": bin 'copies' must be > 0 (or == -1); copies: " + num(copies) + ".");
  // This check and its twin in set_bin_type_copies_min() keep copies_min <= copies after each call
  // with a finite limit, so the order of calls matters. To go from 2..3 to 5..6, raise copies
  // first; to go back, lower copies_min first.
  if (copies < bin.copies_min)
    throw_invalid_argument(sig, ": bin 'copies_min' must be <= 'copies'; copies: " + num(copies) +
                                    "; copies_min: " + num(bin.copies_min) + ".");
  bin.copies = copies;
}

void InstanceBuilder::set_bin_type_copies_min(BinTypeId bin_type_id, std::int64_t copies_min) {
  const char* sig = __PRETTY_FUNCTION__;
  check_bin_type_id(sig, instance_.bin_types_, bin_type_id);
  BinType& bin = instance_.bin_types_[static_cast<std::size_t>(bin_type_id)];
  if (copies_min < 0)
    throw_invalid_argument(sig, ": bin 'copies_min' must be >= 0; copies_min: " + num(copies_min) + ".");
  if (bin.copies != -1 && bin.copies < copies_min)
    throw_invalid_argument(sig, ": bin 'copies_min' must be <= 'copies'; copies: " + num(bin.copies) +
                                    "; copies_min: " + num(copies_min) + ".");
  bin.copies_min = copies_min;
}

void InstanceBuilder::set_item_bin_minimum_spacing(BinTypeId bin_type_id, double spacing) {
  check_bin_type_id(__PRETTY_FUNCTION__, instance_.bin_types_, bin_type_id);
  // The spacing is in the caller's units; build() multiplies it by the scale when it inflates the
  // bin's borders.
  instance_.bin_types_[static_cast<std::size_t>(bin_type_id)].item_bin_minimum_spacing = spacing;
}

void InstanceBuilder::set_item_defect_minimum_spacing(BinTypeId bin_type_id, DefectId defect_id, double spacing) {
  const char* sig = __PRETTY_FUNCTION__;
  check_bin_type_id(sig, instance_.bin_types_, bin_type_id);
  BinType& bin = instance_.bin_types_[static_cast<std::size_t>(bin_type_id)];
  if (defect_id < 0 || defect_id >= static_cast<DefectId>(bin.defects.size()))
    throw_invalid_argument(sig, ": invalid 'defect_id'; bin_type_id: " + num(bin_type_id) +
                                    "; defect_id: " + num(defect_id) +
                                    "; bin_type.defects.size(): " + num(bin.defects.size()) + ".");
  bin.defects[static_cast<std::size_t>(defect_id)].item_defect_minimum_spacing = spacing;
}

// The comparison with copies_min is left to build(), so the two item setters can be called in
// either order.
void InstanceBuilder::set_item_type_copies(ItemTypeId item_type_id, std::int32_t copies) {
  const char* sig = __PRETTY_FUNCTION__;
  check_item_type_id(sig, instance_.item_types_, item_type_id);
  if (copies != -1 && copies <= 0)
    throw_invalid_argument(sig, ": item 'copies' must be > 0 (or == -1); copies: " + num(copies) + ".");
  instance_.item_types_[static_cast<std::size_t>(item_type_id)].copies = copies;
}

void InstanceBuilder::set_item_type_copies_min(ItemTypeId item_type_id, std::int32_t copies_min) {
  const char* sig = __PRETTY_FUNCTION__;
  check_item_type_id(sig, instance_.item_types_, item_type_id);
  // The value -1 lets build() choose the minimum: 0 for the knapsack objective, otherwise the full
  // number of copies.
  if (copies_min < -1)
    throw_invalid_argument(sig, ": item 'copies_min' must be >= -1; copies_min: " + num(copies_min) + ".");
  instance_.item_types_[static_cast<std::size_t>(item_type_id)].copies_min = copies_min;
}

void InstanceBuilder::set_item_type_profit(ItemTypeId item_type_id, double profit) {
  check_item_type_id(__PRETTY_FUNCTION__, instance_.item_types_, item_type_id);
  instance_.item_types_[static_cast<std::size_t>(item_type_id)].profit = profit;
}

// Rebuilds the bin type through the public setters, so the same checks run again, and leaves
// scaled shapes and borders for build() to derive. Resources arrive without consumptions, which
// copy_item_type() adds for the item types it copies. Fixed items keep the source's item type ids
// until build() translates them.
BinTypeId InstanceBuilder::copy_bin_type(const Instance& source, BinTypeId bin_type_id) {
  check_bin_type_id(__PRETTY_FUNCTION__, source.bin_types_, bin_type_id);
  const BinType& src = source.bin_type(bin_type_id);
  BinTypeId id = add_bin_type(src.shape);
  // The mapping is indexed by source id and holds the new id, with -1 for types not copied.
  // Copying source bin type 3 first gives {-1, -1, -1, 0}.
  if (bin_type_id_mapping_.size() < static_cast<std::size_t>(bin_type_id) + 1)
    bin_type_id_mapping_.resize(static_cast<std::size_t>(bin_type_id) + 1, -1);
  bin_type_id_mapping_[static_cast<std::size_t>(bin_type_id)] = id;
  set_bin_type_cost(id, src.cost);
  // Copies must be set before copies_min, because the second setter compares against the copies
  // already stored in the new bin.
  set_bin_type_copies(id, src.copies);
  set_bin_type_copies_min(id, src.copies_min);
  set_item_bin_minimum_spacing(id, src.item_bin_minimum_spacing);
  for (const Defect& d : src.defects) {
    DefectId did = add_defect(id, d.type, d.shape);
    set_item_defect_minimum_spacing(id, did, d.item_defect_minimum_spacing);
  }
  // This reference is taken after add_bin_type(), whose push_back may move the whole vector. The
  // calls below append only inside this bin, so the reference stays valid.
  BinType& bin = instance_.bin_types_[static_cast<std::size_t>(id)];
  for (const FixedItem& f : src.fixed_items) bin.fixed_items.push_back(f);
  for (const BinTypeResource& r : src.resources) add_bin_type_resource(id, r.capacity, r.soft, r.penalty);
  return id;
}

// The shapes are copied with their scaled and inflated forms, and build() skips forms that are
// already filled. The sub-instance must therefore use the same scale and item spacing as the
// source, or copied and fresh shapes would not match.
ItemTypeId InstanceBuilder::copy_item_type(const Instance& source, ItemTypeId item_type_id) {
  check_item_type_id(__PRETTY_FUNCTION__, source.item_types_, item_type_id);
  const ItemType& src = source.item_type(item_type_id);
  ItemTypeId id = add_item_type(src.shapes);
  set_item_type_profit(id, src.profit);
  set_item_type_copies(id, src.copies);
  for (const AllowedRotation& r : src.allowed_rotations) add_item_type_allowed_rotation(id, r.start, r.end, r.mirror);
  ItemType& it = instance_.item_types_[static_cast<std::size_t>(id)];
  it.lattice_patterns = src.lattice_patterns;
  // The flag travels with the patterns, so a type already handled in the source is not computed
  // again in the sub-instance.
  it.lattice_patterns_computed = src.lattice_patterns_computed;
  // Pattern items refer to their item type by id, so they must be renamed when the copy lands at
  // another index.
  if (id != item_type_id)
    for (ItemTypeLatticePattern& p : it.lattice_patterns)
      for (FixedItem& f : p.items) f.item_type_id = id;
  if (item_type_id_mapping_.size() < static_cast<std::size_t>(item_type_id) + 1)
    item_type_id_mapping_.resize(static_cast<std::size_t>(item_type_id) + 1, -1);
  item_type_id_mapping_[static_cast<std::size_t>(item_type_id)] = id;
  // Only bin types copied so far are visited, so a bin type copied after this item type gets none
  // of its consumption. The double bound is needed because the mapping reaches only as far as the
  // highest copied source id.
  for (std::size_t b = 0; b < source.bin_types_.size() && b < bin_type_id_mapping_.size(); ++b) {
    BinTypeId mapped = bin_type_id_mapping_[b];
    if (mapped == -1) continue;
    const BinType& sb = source.bin_types_[b];
    for (std::size_t r = 0; r < sb.resources.size(); ++r) {
      const auto& table = sb.resources[r].consumptions;
      if (static_cast<std::size_t>(item_type_id) >= table.size()) continue;
      const auto& row = table[static_cast<std::size_t>(item_type_id)];
      // Resource index r can be reused unchanged because copy_bin_type() adds the resources in
      // source order.
      for (std::size_t k = 0; k < row.size(); ++k)
        add_resource_consumption(mapped, static_cast<std::int64_t>(r), id, static_cast<std::int32_t>(k), row[k]);
    }
  }
  return id;
}

Instance InstanceBuilder::build(shape::BuildStop& stop) {
  stop_ = &stop;
  // The guard resets stop_ when the scope ends, also when build() throws, so the builder never
  // keeps a pointer to a stop object that may be gone.
  struct Clear {
    shape::BuildStop*& stop;
    ~Clear() { stop = nullptr; }
  } clear{stop_};
  return build();
}

Instance InstanceBuilder::build() {
  const char* sig = __PRETTY_FUNCTION__;
  Instance& in = instance_;
  Parameters& p = in.parameters_;

  // Without a bin there is no scale to derive and nothing to pack into.
  if (in.bin_types_.empty()) throw_invalid_argument(sig, ": the instance has no bin type.");

  // 1. Scale: a power of two putting the largest bin coordinate into [512, 1024], but never
  // below the smallest scale (larger bins keep coordinates above 1024).
  if (p.scale_value == std::numeric_limits<double>::infinity()) {
    // An infinite scale_value means that no scale has been chosen; a finite one is used as it
    // stands. The measure is the largest absolute coordinate, not the width, so a bin far from the
    // origin gets a smaller scale.
    double m = 0;
    for (const BinType& b : in.bin_types_) {
      const shape::BoundingBox bb = b.shape.compute_min_max(0.0, false);
      for (double v : {bb.x_min, bb.x_max, bb.y_min, bb.y_max})
        if (std::isfinite(v)) m = std::max(m, std::abs(v));
    }
    if (!(m > 0)) throw_invalid_argument(sig, ": the bins have no extent; largest coordinate: " + num(m) + ".");
    // Finds the smallest power of two that is not below m. For m = 3000, l becomes 4096 and the
    // scale 0.25, which puts 3000 at 750. For m = 0.3, l becomes 0.5 and the scale 2048, which
    // gives 614.4. Multiplying by a power of two changes only the exponent of a double, so short
    // of overflow or underflow it adds no rounding error.
    double l = 1;
    if (m > 1) {
      while (l < m) l *= 2;
    } else if (m < 0.5) {
      while (m < l / 2) l /= 2;
    }
    p.scale_value = std::max(1024 / l, minimum_scale_value);
  }
  const double scale = p.scale_value;

  // 2. Default rotations.
  for (ItemType& it : in.item_types_)
    if (it.allowed_rotations.empty()) it.allowed_rotations.push_back({0, 0, false});

  // 3. Scaled, cleaned item shapes.
  double smallest = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < in.item_types_.size(); ++i) {
    ItemType& it = in.item_types_[i];
    for (std::size_t j = 0; j < it.shapes.size(); ++j) {
      ItemShape& s = it.shapes[j];
      // A filled scaled shape came from a copied item type and was cleaned before. It is also left
      // out of the smallest area below.
      if (!s.shape_scaled.shape.elements.empty()) continue;
      s.shape_scaled = s.shape.scale(scale);
      s.shape_scaled = shape::drop_degenerate_elements(s.shape_scaled).shape;
      s.shape_scaled = shape::merge_collinear_segments(s.shape_scaled).shape;
      // Validity is checked after cleaning, since the two cleaning steps above can change the
      // outline and the holes.
      if (!s.shape_scaled.shape.check())
        throw_runtime_error(sig, ": invalid shape; item_type_id: " + num(i) + "; shape_pos: " + num(j) + ".");
      for (std::size_t h = 0; h < s.shape_scaled.holes.size(); ++h)
        if (!s.shape_scaled.holes[h].check())
          throw_runtime_error(sig, ": invalid scaled shape; item_type_id: " + num(i) + "; shape_pos: " + num(j) +
                                       "; hole_pos: " + num(h) + ".");
      // The outer outline counts without subtracting its holes, and each shape of an item type
      // counts alone. The minimum has to be complete before holes are judged, which is why step 4
      // is a separate loop.
      smallest = std::min(smallest, s.shape_scaled.shape.compute_area());
    }
  }

  // 4. Holes smaller than the smallest item cannot hold anything. Without a freshly scaled
  // shape (a sub-instance of copied item types) the holes stay: they were judged already.
  for (ItemType& it : in.item_types_) {
    // Summed afresh once small holes are gone, so area_scaled matches the shape in use, whereas
    // area still subtracts the dropped holes.
    it.area_scaled = 0;
    for (ItemShape& s : it.shapes) {
      if (smallest != std::numeric_limits<double>::infinity()) s.shape_scaled = shape::drop_small_holes(s.shape_scaled, smallest);
      it.area_scaled += shape_with_holes_area(s.shape_scaled);
    }
  }

  // 5-6. Item types.
  double largest_bin_area = 0;
  for (const BinType& b : in.bin_types_) largest_bin_area = std::max(largest_bin_area, b.area);
  in.item_copies_fill_largest_bin_ = true;
  for (std::size_t i = 0; i < in.item_types_.size(); ++i) {
    ItemType& it = in.item_types_[i];
    // Unlimited item copies have no meaning in the totals below.
    if (it.copies < 0)
      throw_invalid_argument(sig, ": item type " + num(i) + " has 'copies' " + num(it.copies) +
                                      "; unlimited item copies are not supported.");
    // With 5 copies and an unset minimum, a knapsack instance gets 0 and any other objective gets
    // 5, meaning that all copies are required.
    if (it.copies_min == -1) it.copies_min = in.objective_ == Objective::Knapsack ? 0 : it.copies;
    if (it.copies < it.copies_min)
      throw_invalid_argument(sig, ": item type " + num(i) + " has 'copies_min' (" + num(it.copies_min) +
                                      ") > 'copies' (" + num(it.copies) + ").");
    for (std::size_t j = 0; j < it.shapes.size(); ++j) {
      ItemShape& s = it.shapes[j];
      if (s.shape_inflated.shape.elements.empty()) {
        // Spacing is given in unscaled units: a spacing of 2 at scale 0.25 inflates by 0.5. The
        // stop object is passed only when the caller supplied one.
        s.shape_inflated = stop_ ? shape::inflate(s.shape_scaled, p.item_item_minimum_spacing * scale, *stop_)
                                 : shape::inflate(s.shape_scaled, p.item_item_minimum_spacing * scale);
        if (!s.shape_inflated.shape.check())
          throw_runtime_error(sig, ": invalid shape; item_type_id: " + num(i) + "; shape_pos: " + num(j) + ".");
        for (std::size_t h = 0; h < s.shape_inflated.holes.size(); ++h)
          if (!s.shape_inflated.holes[h].check())
            throw_runtime_error(sig, ": invalid inflated shape; item_type_id: " + num(i) + "; shape_pos: " +
                                         num(j) + "; hole_pos: " + num(h) + ".");
      }
      // The value -1 is the one accepted number that is not an index into quality_rules.
      if (s.quality_rule < -1)
        throw_invalid_argument(sig, ": invalid quality rule; item_type_id: " + num(i) + "; item_shape_pos: " +
                                        num(j) + "; quality_rule: " + num(s.quality_rule) + ".");
      if (s.quality_rule != -1 && s.quality_rule >= static_cast<std::int64_t>(p.quality_rules.size()))
        throw_invalid_argument(sig, ": invalid quality rule; item_type_id: " + num(i) + "; item_shape_pos: " +
                                        num(j) + "; quality_rule: " + num(s.quality_rule) +
                                        "; parameters().quality_rules.size(): " + num(p.quality_rules.size()) + ".");
    }
    // Compared by subtraction, because the sum itself could overflow: with 2147483000 items so
    // far, 647 more fit and 1000 copies are refused.
    if (it.copies > 2147483647 - in.number_of_items_)
      throw_runtime_error(sig, ": the total number of items would overflow 'ItemPos'; item_type_id: " + num(i) +
                                   "; copies: " + num(it.copies) + "; number_of_items: " + num(in.number_of_items_) +
                                   ".");
    in.number_of_items_ += it.copies;
    const int cls = shape::item_type_shape_type(it.shapes);
    // Shape classes other than 0, 1 and 2 enter neither counter, so the two need not add up to the
    // number of items.
    if (cls == 1 || cls == 2) in.number_of_rectangular_items_ += it.copies;
    if (cls == 0) in.number_of_circular_items_ += it.copies;
    in.total_item_profit_ += it.copies * it.profit;
    in.largest_item_profit_ = std::max(in.largest_item_profit_, it.profit);
    in.total_item_area_ += it.copies * it.area;
    in.smallest_item_area_ = std::min(in.smallest_item_area_, it.area);
    in.largest_item_area_ = std::max(in.largest_item_area_, it.area);
    if (in.max_efficiency_item_type_id_ == -1) {
      in.max_efficiency_item_type_id_ = static_cast<ItemTypeId>(i);
    } else {
      const ItemType& best = in.item_types_[static_cast<std::size_t>(in.max_efficiency_item_type_id_)];
      // Efficiency is profit per unit of area: profit 9 on area 3 beats profit 10 on area 5. The
      // strict comparison keeps the lowest id on a tie.
      if (it.profit / it.area > best.profit / best.area) in.max_efficiency_item_type_id_ = static_cast<ItemTypeId>(i);
    }
    // Number of copies whose area covers the largest bin, rounded up for whole-number areas: a bin
    // of 100 needs 4 items of area 30, and also exactly 4 of area 25, where subtracting 1 avoids
    // counting a fifth. One item type with fewer copies clears the flag for the whole instance.
    const double needed = std::floor((largest_bin_area - 1) / it.area) + 1;
    if (static_cast<double>(it.copies) < needed) in.item_copies_fill_largest_bin_ = false;
    in.largest_item_copies_ = std::max(in.largest_item_copies_, it.copies);
  }

  // 7. Bin types and materialised bins.
  in.total_bin_area_ = 0;
  double running = 0;
  for (std::size_t b = 0; b < in.bin_types_.size(); ++b) {
    BinType& bin = in.bin_types_[b];
    // Defects are scaled together with their bin, so a filled bin shape implies that its defects
    // are scaled too.
    if (bin.shape_scaled.elements.empty()) {
      bin.shape_scaled = bin.shape.scale(scale);
      for (Defect& d : bin.defects) d.shape_scaled = d.shape.scale(scale);
    }
    bin.area_scaled = bin.shape_scaled.compute_area();
    bin.bounding_box_scaled = bin.shape_scaled.compute_min_max(0.0, false);
    for (Defect& d : bin.defects)
      if (d.shape_inflated.shape.elements.empty())
        d.shape_inflated = stop_ ? shape::inflate(d.shape_scaled, scale * d.item_defect_minimum_spacing, *stop_)
                                 : shape::inflate(d.shape_scaled, scale * d.item_defect_minimum_spacing);
    if (bin.borders.empty()) {
      // The border pieces are stored as Defect entries of type -2, inflated by the bin's own
      // spacing. They stay in a list apart from the defects, so number_of_defects_ does not
      // include them.
      for (const shape::Shape& piece : shape::compute_borders(bin.shape_scaled)) {
        Defect border;
        border.type = -2;
        border.shape_scaled.shape = piece;
        border.shape_inflated = shape::inflate(piece, bin.item_bin_minimum_spacing * scale);
        bin.borders.push_back(std::move(border));
      }
    }
    // One bin per item is the most that can be useful, so 6 items give 6 copies. This reads the
    // final item total, so the item loop must run first.
    if (bin.copies == -1) bin.copies = in.number_of_items_;
    const std::int64_t so_far = static_cast<std::int64_t>(in.bin_type_ids_.size());
    // Testing copies alone first keeps the subtraction from going negative, and subtracting
    // instead of adding avoids overflow. The check must precede the loop that appends one entry
    // per bin.
    if (bin.copies > maximum_number_of_bins || so_far > maximum_number_of_bins - bin.copies)
      throw_runtime_error(sig, ": the total number of bins to materialize is too large; bin_type_id: " + num(b) +
                                   "; copies: " + num(bin.copies) + "; number_of_bins_so_far: " + num(so_far) +
                                   "; number_of_bins_max: " + num(maximum_number_of_bins) + ".");
    in.total_bin_area_ += static_cast<double>(bin.copies) * bin.area;
    // One entry is written per physical bin. Two copies of area 10 followed by one bin of area 5
    // give type ids {0, 0, 1} and previous areas {0, 10, 20}.
    for (std::int64_t c = 0; c < bin.copies; ++c) {
      in.bin_type_ids_.push_back(static_cast<BinTypeId>(b));
      in.previous_bins_area_.push_back(running);
      running += bin.area;
    }
    in.largest_bin_cost_ = std::max(in.largest_bin_cost_, bin.cost);
    in.number_of_defects_ += static_cast<std::int32_t>(bin.defects.size());
  }

  // 9 (before 8, so that no step reads an untranslated or unknown id). Fixed items of a
  // sub-instance name the parent's item types.
  for (BinType& bin : in.bin_types_) {
    for (FixedItem& f : bin.fixed_items) {
      // An empty mapping means that no item type was copied, so the ids are already this
      // instance's own. Once one has been copied, every fixed item is read as naming a source id,
      // including those given directly to add_fixed_item().
      if (!item_type_id_mapping_.empty()) {
        const ItemTypeId old = f.item_type_id;
        if (old < 0 || static_cast<std::size_t>(old) >= item_type_id_mapping_.size() ||
            item_type_id_mapping_[static_cast<std::size_t>(old)] == -1)
          throw_invalid_argument(sig, ": fixed item type id not found in sub-instance mapping; item_type_id: " +
                                          num(old) + ".");
        f.item_type_id = item_type_id_mapping_[static_cast<std::size_t>(old)];
      }
      if (f.item_type_id < 0 || f.item_type_id >= static_cast<ItemTypeId>(in.item_types_.size()))
        throw_invalid_argument(sig, ": invalid fixed item 'item_type_id'; item_type_id: " + num(f.item_type_id) +
                                        "; instance_.item_types_.size(): " + num(in.item_types_.size()) + ".");
    }
  }

  // 8. Lattice patterns are computed when asked for (compute_missing_lattice_patterns), not
  // here: no search reads them, and on a many-vertex concave part of 17+ copies their no-fit
  // polygons take many CPU-minutes, which would leave an ordinary order unsolved in its limit.

  // 10-11. Fixed copies.
  for (BinType& bin : in.bin_types_) {
    for (const FixedItem& f : bin.fixed_items) {
      // A fixed item is present in each copy of its bin, so one listed in a bin type with 3 copies
      // counts 3 times. This needs the copies resolved in step 7 and the ids translated in step 9.
      in.item_types_[static_cast<std::size_t>(f.item_type_id)].number_of_fixed_copies +=
          static_cast<std::int32_t>(bin.copies);
      in.number_of_fixed_items_ += static_cast<std::int32_t>(bin.copies);
    }
  }
  // Positions are walked in ascending order, so the last match wins; the result is a position
  // among the physical bins, not a bin type id.
  for (std::size_t pos = 0; pos < in.bin_type_ids_.size(); ++pos)
    if (!in.bin_types_[static_cast<std::size_t>(in.bin_type_ids_[pos])].fixed_items.empty())
      in.last_bin_with_fixed_items_ = static_cast<std::int64_t>(pos);

  // 12. Objective rules.
  if (in.objective_ == Objective::OpenDimensionX || in.objective_ == Objective::OpenDimensionY) {
    const std::string name = objective_text(in.objective_);
    // Physical bins are counted here, not bin types, so a single bin type with 2 copies is refused
    // as well.
    if (in.bin_type_ids_.size() != 1)
      throw_invalid_argument(sig, ": the instance has objective " + name + " and contains " +
                                      num(in.bin_type_ids_.size()) + " bins; an instance with objective " + name +
                                      " must contain exactly one bin.");
  }

  // 13-14. Resources consumed per bin type.
  for (ItemType& it : in.item_types_) {
    // Each item type gets one list per bin type, even if it stays empty, so the lists can be
    // indexed by bin type id.
    it.resources_by_bin_type.resize(in.bin_types_.size());
    for (auto& list : it.resources_by_bin_type) list.clear();
  }
  for (std::size_t b = 0; b < in.bin_types_.size(); ++b) {
    const BinType& bin = in.bin_types_[b];
    for (std::size_t r = 0; r < bin.resources.size(); ++r) {
      const auto& table = bin.resources[r].consumptions;
      // A non-empty row marks the resource as consumed, even if its values are all 0. Rows created
      // only as filler for a higher item type id are empty and do not count.
      for (std::size_t i = 0; i < in.item_types_.size() && i < table.size(); ++i)
        if (!table[i].empty()) in.item_types_[i].resources_by_bin_type[b].push_back(static_cast<std::int64_t>(r));
    }
  }

  // After the move the builder gets a new Instance and empty mappings. Left in place, the old
  // mapping would translate the fixed items of the next build with ids from this one.
  Instance out = std::move(instance_);
  instance_ = Instance();
  bin_type_id_mapping_.clear();
  item_type_id_mapping_.clear();
  return out;
}

// Can be called again: finished item types are skipped through their flag. If a stop ends the
// call, earlier types keep their patterns and the current one stays unflagged, so a later call
// resumes there.
void Instance::compute_missing_lattice_patterns(shape::BuildStop* stop) {
  // A failure leaves that item type without patterns: nothing reads them, so they must not fail
  // the instance.
  if (bin_type_ids_.empty()) return;
  shape::build_look(stop);
  // Computed once for all item types and indexed by bin type and then item type; only the row of
  // the first physical bin is used below.
  const auto rotations = compute_item_type_rotations(*this);
  const BinTypeId first = bin_type_ids_.front();
  for (std::size_t i = 0; i < item_types_.size(); ++i) {
    ItemType& it = item_types_[i];
    if (it.lattice_patterns_computed) continue;
    if (it.copies >= 17) {
      try {
        // Asked again before each costly item type, so a stop need not wait for the remaining
        // ones.
        shape::build_look(stop);
        it.lattice_patterns = compute_lattice_patterns(
            *this, static_cast<ItemTypeId>(i), rotations[static_cast<std::size_t>(first)][i], stop);
      } catch (const std::exception&) {  // a stop (shape::BuildStopped) is no std::exception: it ends the call
        it.lattice_patterns.clear();
      }
    }
    // Set also for types with fewer than 17 copies and for those that failed, so an empty pattern
    // list is a final result and is not tried again.
    it.lattice_patterns_computed = true;
  }
}

}  // namespace treepacker::irregular
