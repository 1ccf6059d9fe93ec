// The TreePacker irregular instance writer and the integer grid guard.
#include "nesting_irregular/treepacker.hpp"

#include "nesting_irregular/working_set.hpp"

namespace nesting_irregular {
namespace {

using platform::JsonValue;

// Turns a project into the JSON instance for TreePacker and decides whether its spacings need
// widening for an integer grid. The writer first refuses projects outside the supported subset,
// then writes one bin type, the item types and the plain spacings. Completing the instance for the
// runner has to come after that, on the same JSON, because it overwrites those spacings when the
// guard applies and then records the guard. Refusals and overflows travel back as error values,
// while a guard that does not apply is simply zero.
std::unexpected<TreePackerConversionError> unsupported(std::string text) {
  return std::unexpected(TreePackerConversionError{TreePackerConversionErrorKind::UnsupportedSubset, std::move(text), {}});
}

}  // namespace

// What the text field holds depends on the kind: a reason, a coordinate or the stage that
// overflowed. A validation failure leaves it out and joins the list of messages.
std::string TreePackerConversionError::message() const {
  switch (kind) {
    case TreePackerConversionErrorKind::UnsupportedSubset: return "unsupported TreePacker subset: " + text;
    case TreePackerConversionErrorKind::InvalidCertificate: return "invalid TreePacker irregular certificate: " + text;
    case TreePackerConversionErrorKind::InexactCoordinate:
      return "TreePacker coordinate " + text + " is not an exact integer placement";
    case TreePackerConversionErrorKind::ValidationFailed: {
      std::string out = "TreePacker certificate failed Brivane validation: ";
      for (std::size_t i = 0; i < messages.size(); ++i) {
        if (i) out += "; ";
        out += messages[i];
      }
      return out;
    }
    case TreePackerConversionErrorKind::ConversionOverflow: break;
  }
  return "TreePacker conversion overflow while " + text;
}

std::expected<void, TreePackerConversionError> check_treepacker_subset(const IrregularNestingProject& project) {
  if (project.stock.size() != 1) return unsupported("exactly one stock type is required by the first converter");
  const auto& stock = project.stock[0];
  bool ok = stock.grain_direction == GrainDirection::none && !stock.source_remnant_id;
  for (const auto& part : project.parts) {
    // A part without a material goes on any stock, but a part that names one needs the stock to
    // name the same, so a stock without a material is refused for it.
    if (part.material_id && (!stock.material_id || *stock.material_id != *part.material_id)) ok = false;
    if (part.grain_direction != GrainDirection::none) ok = false;
  }
  if (!ok) return unsupported("incompatible material, grain, and remnant semantics require separate benchmark tracks");
  return {};
}

std::expected<JsonValue, TreePackerConversionError> write_treepacker_irregular_instance(
    const IrregularNestingProject& project, const PreparedIrregularProject* given) {
  if (auto subset = check_treepacker_subset(project); !subset) return std::unexpected(subset.error());
  // Holds the preparation made here when the caller passes none. The pointer below refers into it,
  // so it must live until the vertices are written. A passed preparation must belong to this
  // project, as its parts are matched by index.
  std::optional<PreparedIrregularProject> own;
  if (!given) {
    auto made = prepare_irregular_project(project);
    if (!made) return unsupported(made.error().message());
    own = std::move(*made);
  }
  const PreparedIrregularProject* prepared = given ? given : &*own;
  const auto& stock = project.stock[0];
  const auto overflow = [](const char* stage) {
    return std::unexpected(TreePackerConversionError{TreePackerConversionErrorKind::ConversionOverflow, stage, {}});
  };
  // Sums of the left and right and of the top and bottom margins. They are checked against the
  // sheet size here so that the later unsigned subtractions cannot wrap; margins equal to the size
  // pass and leave a usable size of zero.
  std::uint64_t lr = 0, tb = 0;
  if (__builtin_add_overflow(stock.margins.left, stock.margins.right, &lr) || lr > stock.width) {
    return overflow("calculating usable stock width");
  }
  if (__builtin_add_overflow(stock.margins.top, stock.margins.bottom, &tb) || tb > stock.height) {
    return overflow("calculating usable stock height");
  }
  // A layout opens a sheet only for a part, so more sheets than part instances are never used:
  // a larger availability (up to 2^32 - 1) would only make the solver materialise sheets that
  // stay empty, past its bin limit. The count is summed, not expanded.
  std::uint64_t instances = 0;
  for (const auto& part : project.parts) instances += part.quantity;
  // At least one copy is offered even without part instances, before the stock's own limit
  // applies. With 30 instances, 12 available sheets give 12 copies and an unset availability gives
  // 30.
  std::uint64_t copies = std::clamp<std::uint64_t>(instances, 1, UINT32_MAX);
  if (stock.available_quantity) copies = std::min<std::uint64_t>(copies, *stock.available_quantity);
  JsonValue bin = JsonValue::object();
  bin["copies"] = copies;
  // The instance reader takes only positive costs; a sheet without a price is costed by its area
  // (-1), which ranks layouts of the one bin type exactly as a price would.
  if (stock.cost_micros == 0) {
    bin["cost"] = -1;
  } else {
    bin["cost"] = stock.cost_micros;
  }
  // Margins are taken off the sheet instead of being passed on: a height of 1000 with margins of
  // 10 and 10 is written as 980.
  bin["height"] = stock.height - tb;
  bin["item_bin_minimum_spacing"] = project.item_boundary_clearance;
  bin["type"] = "rectangle";
  bin["width"] = stock.width - lr;
  JsonValue items = JsonValue::array();
  for (std::size_t i = 0; i < project.parts.size(); ++i) {
    const auto& part = project.parts[i];
    JsonValue item = JsonValue::object();
    JsonValue rotations = JsonValue::array();
    for (const auto& o : part.allowed_orientations) {
      JsonValue r = JsonValue::object();
      // Start and end get the same value, so each entry allows one fixed angle and no range; 90000
      // is written as 90.
      const std::int64_t deg = o.angle_mdeg / 1000;
      r["end"] = deg;
      r["mirror"] = false;
      r["start"] = deg;
      rotations.push_back(std::move(r));
    }
    item["allowed_rotations"] = std::move(rotations);
    item["copies"] = part.quantity;
    item["holes"] = JsonValue::array();
    item["type"] = "polygon";
    JsonValue vertices = JsonValue::array();
    // The vertices come from the prepared, normalized polygon and not from the project's own
    // outline.
    for (const auto& v : prepared->parts[i].normalized.polygon.points) {
      JsonValue point = JsonValue::object();
      point["x"] = v.x;
      point["y"] = v.y;
      vertices.push_back(std::move(point));
    }
    item["vertices"] = std::move(vertices);
    items.push_back(std::move(item));
  }
  JsonValue top = JsonValue::object();
  top["bin_types"] = JsonValue::array({std::move(bin)});
  top["item_types"] = std::move(items);
  top["objective"] = "bin-packing-with-leftovers";
  JsonValue parameters = JsonValue::object();
  // The larger of the two covers both demands, so they are not added: a kerf of 3 and a clearance
  // of 5 give 5.
  parameters["item_item_minimum_spacing"] = std::max(project.kerf, project.item_item_clearance);
  top["parameters"] = std::move(parameters);
  return top;
}

// Returns 2 when the guard applies and 0 otherwise. It takes at least 25 copies, a spacing between
// items, a slanted edge in some part, and room for each part once the boundary clearance has grown
// by one.
std::uint64_t treepacker_spacing_applicable(const IrregularNestingProject& project) {
  if (irregular_part_copy_count(project) < 25) return 0;
  if (project.kerf == 0 && project.item_item_clearance == 0) return 0;
  const std::uint64_t c = project.item_boundary_clearance;
  // Keeps the doubling below within 64 bits: the largest clearance let through, 2^63 - 2, gives
  // 2^64 - 2.
  if (c >= 9223372036854775807ull) return 0;
  // The width or height lost to the widened boundary clearance, c + 1 on both sides. A clearance
  // of 5 takes 12.
  const std::uint64_t g = 2 * c + 2;
  if (project.stock.empty()) return 0;
  const auto& stock = project.stock[0];
  std::uint64_t lr = 0, tb = 0;
  if (__builtin_add_overflow(stock.margins.left, stock.margins.right, &lr) || lr > stock.width) return 0;
  if (__builtin_add_overflow(stock.margins.top, stock.margins.bottom, &tb) || tb > stock.height) return 0;
  const std::uint64_t W = stock.width - lr, H = stock.height - tb;
  if (W < g || H < g) return 0;
  if (project.parts.empty()) return 0;
  bool slanted = false;
  for (const auto& part : project.parts) {
    const auto* poly = std::get_if<PolygonGeometry>(&part.geometry);
    if (!poly || poly->outer.empty()) return 0;
    const auto box = nesting_geometry::bounds_of(poly->outer);
    // The extent of signed 64-bit coordinates can exceed 64 bits, hence the wider type.
    const i128 bw = static_cast<i128>(box.max_x) - box.min_x, bh = static_cast<i128>(box.max_y) - box.min_y;
    for (std::size_t k = 0; k < poly->outer.size(); ++k) {
      // The modulo pairs the last vertex with the first, so the closing edge is tested too. An
      // edge is slanted when both coordinates change along it.
      const Point a = poly->outer[k], b = poly->outer[(k + 1) % poly->outer.size()];
      if (a.x != b.x && a.y != b.y) slanted = true;
    }
    bool fits = false;
    for (const auto& o : part.allowed_orientations) {
      // Folds the angle into 0 to 179999, negative ones included: -90000 and 270000 both become
      // 90000, the case in which the box's width and height swap.
      const std::int32_t rem = ((o.angle_mdeg % 180000) + 180000) % 180000;
      const i128 w = W - g, h = H - g;
      if (rem == 90000 ? (bh <= w && bw <= h) : (bw <= w && bh <= h)) fits = true;
    }
    // One part with no fitting orientation turns the guard off for the whole project, as widening
    // could leave it without a place.
    if (!fits) return 0;
  }
  if (!slanted) return 0;
  // Leaves room for the 2 that the guard adds to this spacing.
  if (std::max(project.kerf, project.item_item_clearance) >= 18446744073709551614ull) return 0;
  return 2;
}

// Edits the instance in place and expects the members the writer created. With an item spacing of
// 5 and a boundary clearance of 3 the guard sets 7 and 4; a zero guard leaves both as written.
std::uint64_t apply_treepacker_spacing_guard(const IrregularNestingProject& project, JsonValue& instance) {
  const std::uint64_t guard = treepacker_spacing_applicable(project);
  if (guard != 0) {
    // The guard applies only below the sums' overflow.
    instance["parameters"]["item_item_minimum_spacing"] = std::max(project.kerf, project.item_item_clearance) + 2;
    instance["bin_types"][0]["item_bin_minimum_spacing"] = project.item_boundary_clearance + 1;
  }
  return guard;
}

std::uint64_t complete_treepacker_runner_instance(const IrregularNestingProject& project, JsonValue& instance) {
  const std::uint64_t guard = apply_treepacker_spacing_guard(project, instance);
  // The guard is recorded even when it is zero, next to the minimum reusable sizes, which the
  // writer does not put in the instance.
  instance[kTreePackerSourceOrderMember] = JsonValue{{"integer_grid_guard_units", guard},
                                                     {"minimum_reusable_height", project.minimum_reusable_height},
                                                     {"minimum_reusable_width", project.minimum_reusable_width}};
  return guard;
}

}  // namespace nesting_irregular
