// Reading the polygon packing instance and its shape descriptions from JSON.
#include <cmath>
#include <sstream>

#include <nlohmann/json.hpp>

#include "treepacker/errors.hpp"
#include "treepacker/irregular/instance.hpp"

namespace treepacker::irregular {

namespace {

using json = nlohmann::json;

// Raises the library's own type_error with id 302, so a hand-made check fails like one of
// nlohmann's conversions. Being noreturn, it lets callers test first and then use the value with
// no else branch.
[[noreturn]] void type_error(const char* expected, const json& value) {
  throw json::type_error::create(302, std::string("type must be ") + expected + ", but is " + value.type_name(),
                                 &value);
}

// The type test comes first because get<double>() would also convert a boolean; here true is
// refused.
double number(const json& value) {
  if (!value.is_number()) type_error("number", value);
  return value.get<double>();
}

// An integer field: a real is truncated toward zero; a value that no 64-bit integer of the
// field's range holds (or not a number at all) is refused instead of being converted.
template <class T>
T integer(const json& value, const char* key, bool boolean_allowed) {
  if (value.is_boolean()) {
    if (!boolean_allowed) type_error("number", value);
    return value.get<bool>() ? 1 : 0;
  }
  if (!value.is_number()) type_error("number", value);
  // is_number_integer() also holds for unsigned storage, so the inner test splits the two. Reading
  // a value above the signed 64-bit maximum as int64_t would wrap to a negative number and could
  // pass the range check.
  if (value.is_number_integer() || value.is_number_unsigned()) {
    if (value.is_number_unsigned()) {
      const auto u = value.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(u);
    } else {
      const auto v = value.get<std::int64_t>();
      if (v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max()) return static_cast<T>(v);
    }
  } else {
    // Truncating before the range test means 2.9 gives 2 and -2.9 gives -2. Infinity and NaN fail
    // isfinite and fall through to the throw.
    const double d = std::trunc(value.get<double>());
    if (std::isfinite(d) && d >= static_cast<double>(std::numeric_limits<T>::min()) &&
        d <= static_cast<double>(std::numeric_limits<T>::max()))
      return static_cast<T>(d);
  }
  // Reached by numbers of each storage kind that failed their range test, since each successful
  // branch has returned.
  throw_invalid_argument(__PRETTY_FUNCTION__, std::string(": value out of range for '") + key +
                                                  "'; value: " + value.dump() + ".");
}

// The fallback stands in for an absent key only. A key that is present with null or a wrong type
// still throws. On a value that is not an object, find() yields end(), so the fallback is returned
// there too.
template <class T>
T integer_or(const json& object, const char* key, T fallback, bool boolean_allowed) {
  auto it = object.find(key);
  if (it == object.end()) return fallback;
  return integer<T>(*it, key, boolean_allowed);
}

double number_or(const json& object, const char* key, double fallback) {
  auto it = object.find(key);
  return it == object.end() ? fallback : number(*it);
}

bool boolean_or(const json& object, const char* key, bool fallback) {
  auto it = object.find(key);
  if (it == object.end()) return fallback;
  if (!it->is_boolean()) type_error("boolean", *it);
  return it->get<bool>();
}

// Returns a reference into the given document, or to one shared null when the key is absent, so
// callers need no separate missing-key branch. For example, {"x": 1} read as a point fails on y
// with "type must be number, but is null".
const json& required(const json& object, const char* key) {
  if (!object.is_object()) throw json::type_error::create(305, std::string("cannot use operator[] with a string argument with ") + object.type_name(), &object);
  auto it = object.find(key);
  if (it == object.end()) {
    static const json null_value;
    return null_value;  // reads as null: the caller's type check names it
  }
  return *it;
}

// Hands back the string stored inside the JSON value without copying it, so the reference lasts
// only as long as that value.
const std::string& text(const json& value) {
  if (!value.is_string()) type_error("string", value);
  return value.get_ref<const std::string&>();
}

}  // namespace

shape::Point read_point_json(const json& j) { return {number(required(j, "x")), number(required(j, "y"))}; }

shape::ShapeElement element_from_json(const json& j) {
  shape::ShapeElement e;
  e.type = shape::str2element(text(required(j, "type")));
  e.start = read_point_json(required(j, "start"));
  e.end = read_point_json(required(j, "end"));
  // Centre and orientation are demanded for arcs alone; on other element types these keys are
  // ignored.
  if (e.type == shape::ShapeElementType::CircularArc) {
    e.center = read_point_json(required(j, "center"));
    e.orientation = shape::str2orientation(text(required(j, "orientation")));
  }
  return e;
}

// A missing type reads as null, equals none of the four names and ends in the final throw, as an
// unknown name does.
shape::Shape shape_from_json(const json& j) {
  const json& type = required(j, "type");
  shape::Shape s;
  if (type == "circle") {
    const double x = number_or(j, "x", 0), y = number_or(j, "y", 0), r = number(required(j, "radius"));
    // Start and end coincide at the rightmost point, so Full is what marks a whole turn. With x=1,
    // y=2, radius=3 both are (4, 2).
    s.elements.push_back(
        shape::build_circular_arc({x + r, y}, {x + r, y}, {x, y}, shape::ShapeElementOrientation::Full));
  } else if (type == "rectangle") {
    const double x = number_or(j, "x", 0), y = number_or(j, "y", 0);
    const double w = number(required(j, "width")), h = number(required(j, "height"));
    // Four segments go round the corners and return to the start. A 4 by 2 rectangle at the origin
    // runs (0,0), (4,0), (4,2), (0,2), (0,0).
    s.elements.push_back(shape::build_line_segment({x, y}, {x + w, y}));
    s.elements.push_back(shape::build_line_segment({x + w, y}, {x + w, y + h}));
    s.elements.push_back(shape::build_line_segment({x + w, y + h}, {x, y + h}));
    s.elements.push_back(shape::build_line_segment({x, y + h}, {x, y}));
  } else if (type == "polygon") {
    const json& vertices = required(j, "vertices");
    if (vertices.is_object())
      throw json::invalid_iterator::create(209, "cannot use offsets with object iterators", &vertices);
    if (!vertices.is_array()) type_error("array", vertices);
    const std::size_t n = vertices.size();
    // The modulus closes the outline: with three vertices the segments are 0-1, 1-2 and 2-0. An
    // empty array never enters the loop, so there is no remainder by zero and the shape has no
    // elements.
    for (std::size_t i = 0; i < n; ++i)
      s.elements.push_back(
          shape::build_line_segment(read_point_json(vertices[i]), read_point_json(vertices[(i + 1) % n])));
  } else if (type == "general") {
    const json& elements = required(j, "elements");
    if (!elements.is_array()) type_error("array", elements);
    // Elements keep their listed order, and unlike the polygon case no closing segment is added.
    for (const json& e : elements) s.elements.push_back(element_from_json(e));
    if (j.contains("is_path")) s.is_path = boolean_or(j, "is_path", false);
  } else {
    throw_invalid_argument(__PRETTY_FUNCTION__, "");
  }
  return s;
}

// The outer boundary and the holes array sit in the same object. Holes go through shape_from_json,
// so a "holes" key inside a hole is not read.
shape::ShapeWithHoles shape_with_holes_from_json(const json& j) {
  shape::ShapeWithHoles s;
  s.shape = shape_from_json(j);
  auto it = j.find("holes");
  if (it != j.end()) {
    if (!it->is_array()) type_error("array", *it);
    for (const json& h : *it) s.holes.push_back(shape_from_json(h));
  }
  return s;
}

// Fills the builder in the order objective, parameters, bin types, item types. Only the objective
// is mandatory. Values are applied as they are read, so an exception leaves the earlier ones set.
// The by-value document keeps the string references taken below alive for the whole call.
void InstanceBuilder::read_json(json j) {
  const char* sig = __PRETTY_FUNCTION__;
  if (!j.is_object()) type_error("object", j);
  auto objective_it = j.find("objective");
  if (objective_it == j.end()) throw_invalid_argument(sig, ": missing \"objective\" field.");
  {
    const std::string& value = text(*objective_it);
    std::istringstream stream(value);
    Objective objective = Objective::Default;
    if (!(stream >> objective)) throw_invalid_argument(sig, ": unrecognized \"objective\" value \"" + value + "\".");
    set_objective(objective);
  }

  auto parameters_it = j.find("parameters");
  // A "parameters" value that is not an object is skipped, whereas "bin_types" and "item_types"
  // must be arrays when present.
  if (parameters_it != j.end() && parameters_it->is_object()) {
    // Through a const reference, operator[] cannot insert and needs the key to exist, hence the
    // contains() test before each lookup.
    const json& p = *parameters_it;
    if (p.contains("item_item_minimum_spacing"))
      parameters().item_item_minimum_spacing = number(p["item_item_minimum_spacing"]);
    if (p.contains("open_dimension_xy_aspect_ratio"))
      parameters().open_dimension_xy_aspect_ratio = number(p["open_dimension_xy_aspect_ratio"]);
    if (p.contains("leftover_mode")) {
      const std::string& value = text(p["leftover_mode"]);
      std::istringstream stream(value);
      std::int32_t mode = 0;
      // An unknown word is refused rather than silently read as the default mode.
      if (!shape::read_leftover_mode(stream, mode))
        throw_invalid_argument(sig, ": unrecognized \"leftover_mode\" value \"" + value + "\".");
      parameters().leftover_mode = static_cast<LeftoverMode>(mode);
    }
  }

  auto bins_it = j.find("bin_types");
  if (bins_it != j.end()) {
    if (!bins_it->is_array()) type_error("array", *bins_it);
    for (const json& b : *bins_it) {
      // Outline and spacing are parsed before add_bin_type, so a malformed one throws before this
      // bin is added.
      const shape::Shape outline = shape_from_json(b);
      const double spacing = number_or(b, "item_bin_minimum_spacing", 0);
      const BinTypeId id = add_bin_type(outline);
      if (b.contains("cost")) set_bin_type_cost(id, number(b["cost"]));
      // Bin counts are 64-bit and refuse booleans. Item counts further down are 32-bit and accept
      // them, so 3000000000 copies is valid for a bin but out of range for an item.
      if (b.contains("copies")) set_bin_type_copies(id, integer<std::int64_t>(b["copies"], "copies", false));
      if (b.contains("copies_min"))
        set_bin_type_copies_min(id, integer<std::int64_t>(b["copies_min"], "copies_min", false));
      // Set for each bin, with 0 when the key is absent; cost and copies are left untouched in
      // that case.
      set_item_bin_minimum_spacing(id, spacing);
      if (auto d_it = b.find("defects"); d_it != b.end()) {
        if (!d_it->is_array()) type_error("array", *d_it);
        for (const json& d : *d_it) {
          const std::int64_t type = integer_or<std::int64_t>(d, "defect_type", -1, false);
          const double defect_spacing = number_or(d, "item_defect_minimum_spacing", 0);
          // The defect's shape is an argument, so it is parsed before the defect is added. The
          // returned id is then needed to attach the spacing.
          const DefectId did = add_defect(id, type, shape_with_holes_from_json(d));
          set_item_defect_minimum_spacing(id, did, defect_spacing);
        }
      }
      if (auto f_it = b.find("fixed_items"); f_it != b.end()) {
        if (!f_it->is_array()) type_error("array", *f_it);
        for (const json& f : *f_it) {
          FixedItem item;
          // Bins are read before items, so this id may refer to an item type that this call has
          // yet to add.
          item.item_type_id = integer<ItemTypeId>(required(f, "item_type_id"), "item_type_id", true);
          item.bl_corner = read_point_json(required(f, "bl_corner"));
          item.angle = number_or(f, "angle", 0);
          item.mirror = boolean_or(f, "mirror", false);
          add_fixed_item(id, item);
        }
      }
    }
  }

  auto items_it = j.find("item_types");
  if (items_it != j.end()) {
    if (!items_it->is_array()) type_error("array", *items_it);
    for (const json& it : *items_it) {
      if (!it.is_object())
        throw json::type_error::create(306, std::string("cannot use value() with ") + it.type_name(), &it);
      // An item is given either as a "shapes" array or, without that key, as one shape described
      // by the item object itself.
      std::vector<ItemShape> shapes;
      if (auto s_it = it.find("shapes"); s_it != it.end()) {
        if (!s_it->is_array()) type_error("array", *s_it);
        for (const json& s : *s_it) {
          ItemShape item_shape;
          item_shape.shape = shape_with_holes_from_json(s);
          shapes.push_back(std::move(item_shape));
        }
      } else {
        ItemShape item_shape;
        item_shape.shape = shape_with_holes_from_json(it);
        shapes.push_back(std::move(item_shape));
      }
      const ItemTypeId id = add_item_type(shapes);
      if (it.contains("profit")) set_item_type_profit(id, number(it["profit"]));
      if (it.contains("copies")) set_item_type_copies(id, integer<std::int32_t>(it["copies"], "copies", true));
      if (it.contains("copies_min"))
        set_item_type_copies_min(id, integer<std::int32_t>(it["copies_min"], "copies_min", true));
      if (auto r_it = it.find("allowed_rotations"); r_it != it.end()) {
        if (!r_it->is_array()) type_error("array", *r_it);
        for (const json& r : *r_it) {
          if (!r.is_object())
            throw json::type_error::create(306, std::string("cannot use value() with ") + r.type_name(), &r);
          add_item_type_allowed_rotation(id, number(required(r, "start")), number(required(r, "end")),
                                         boolean_or(r, "mirror", false));
        }
      }
      // Must follow the reading of "allowed_rotations", since it adds a mirrored twin to each
      // unmirrored range known by then: 0 to 90 gains a mirrored 0 to 90.
      if (boolean_or(it, "allow_mirroring", false)) {
        const ItemType& item_type = instance_.item_type(id);
        // With no ranges there would be nothing to twin, so the unrotated, unmirrored position is
        // first made explicit.
        if (item_type.allowed_rotations.empty()) add_item_type_allowed_rotation(id, 0, 0, false);
        // Taken as a copy because the loop adds ranges to the same item type while walking them;
        // iterating over the live list could leave its iterators dangling.
        const std::vector<AllowedRotation> ranges = instance_.item_type(id).allowed_rotations;
        for (const AllowedRotation& r : ranges)
          if (!r.mirror) add_item_type_allowed_rotation(id, r.start, r.end, true);
      }
    }
  }
}

}  // namespace treepacker::irregular
