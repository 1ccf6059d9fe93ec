// The prepared polygon order, the expansion into instances and the order validator.
#include "nesting_irregular/prepared.hpp"

#include <algorithm>
#include <set>
#include <string_view>

#include "nesting_core/instances.hpp"
#include "nesting_core/validate.hpp"
#include "nesting_irregular/decoder.hpp"
#include "nesting_irregular/working_set.hpp"
#include "platform/look.hpp"

namespace nesting_irregular {
namespace {

using nesting_geometry::QuarterTurn;

// The separator goes before each element except the first, so an empty list gives an empty string
// and a single message stands without "; ".
std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += "; ";
    out += parts[i];
  }
  return out;
}

// Inclusive bound for sheet sizes and clearances: exactly 1000000000 passes. The validator's
// messages spell the number out as text, so a change here has to be repeated there.
constexpr std::uint64_t kLimit = 1000000000;
// Held in 128 bits so that a sum of two 64-bit margins can be compared with it before anything is
// narrowed or wrapped.
constexpr u128 kU64Max = UINT64_MAX;

// Angles are in thousandths of a degree, and only the four listed values pass. Equivalent forms
// such as 360000 or -90000 are refused, which lets later code divide by 90000 and get a turn count
// from 0 to 3.
bool angle_supported(std::int32_t a) { return a == 0 || a == 90000 || a == 180000 || a == 270000; }

// Fit of one normalised outline on any compatible stock type in any allowed orientation.
bool part_fits_some_stock(const IrregularNestingProject& project, const IrregularPartType& part,
                          const IntegerPolygon& normalized) {
  // The clearance is doubled on the next line, and from 2^63 on that product would wrap in 64
  // bits. The check is needed here because the validator records an oversized clearance as an
  // error but still goes on to this test.
  if (project.item_boundary_clearance >= (std::uint64_t{1} << 63)) return false;
  // The clearance applies at both opposite edges of the sheet, hence twice per axis.
  const std::uint64_t allowance = project.item_boundary_clearance * 2;
  for (const auto& o : part.allowed_orientations) {
    // Exact only for the angles `angle_supported` accepts, for example 270000 / 90000 = 3. The
    // caller skips this function when an orientation was faulty, since 45000 would silently become
    // 0 turns.
    const auto turns = static_cast<std::uint8_t>(o.angle_mdeg / 90000);
    auto rotated = nesting_geometry::rotate_polygon_quarter_turns(normalized, QuarterTurn{turns}, 0, 0);
    if (!rotated) continue;
    const auto box = nesting_geometry::bounds_of(rotated->points);
    // One operand is widened before the subtraction, so the extent of a box reaching far to both
    // sides of zero cannot overflow. Only this bounding box is compared with the sheet, not the
    // outline itself.
    const auto pw = static_cast<u128>(static_cast<i128>(box.max_x) - box.min_x);
    const auto ph = static_cast<u128>(static_cast<i128>(box.max_y) - box.min_y);
    for (const auto& s : project.stock) {
      // Only an explicit quantity of zero rules a sheet out; a sheet with no quantity set stays a
      // candidate.
      if (s.available_quantity && *s.available_quantity == 0) continue;
      // The material rule is one-sided: a part that names a material needs a sheet naming the same
      // one, while a part without a material may go on any sheet.
      if (part.material_id && (!s.material_id || *s.material_id != *part.material_id)) continue;
      if (!grain_allows(part.grain_direction, s.grain_direction, turns)) continue;
      const u128 lr = static_cast<u128>(s.margins.left) + s.margins.right;
      const u128 tb = static_cast<u128>(s.margins.top) + s.margins.bottom;
      // These tests must precede the subtractions below, because the values are unsigned and a
      // margin sum above the sheet size would wrap to a huge usable size. The validator calls this
      // even after it has found bad margins.
      if (lr > kU64Max || tb > kU64Max || s.width < lr || s.height < tb) continue;
      const u128 uw = s.width - lr;
      const u128 uh = s.height - tb;
      if (uw < allowance || uh < allowance) continue;
      // Equality counts as a fit. A sheet 1000 wide with margins of 10 on each side and a
      // clearance of 5 gives uw = 980 and allowance = 10, so a box up to 970 wide passes. Height
      // must pass on the same sheet in the same orientation.
      if (pw <= uw - allowance && ph <= uh - allowance) return true;
    }
  }
  return false;
}

}  // namespace

// An odd number of quarter turns swaps the part's grain axis and an even number keeps it. A part
// along the width turned once therefore matches stock along the height, but turned twice it does
// not. If either side has no grain direction, every turn is allowed.
bool grain_allows(GrainDirection part, GrainDirection stock, std::uint8_t quarter_turns) {
  if (part == GrainDirection::none || stock == GrainDirection::none) return true;
  GrainDirection g = part;
  if (quarter_turns % 2 == 1) {
    g = part == GrainDirection::along_width ? GrainDirection::along_height : GrainDirection::along_width;
  }
  return g == stock;
}

// Gathers every problem instead of stopping at the first, so one run can report several errors for
// the same item. Later checks must therefore cope with values that earlier ones already rejected.
// `prepare_irregular_project` relies on a valid report before it touches the geometry.
ValidationReport validate_irregular_project(const IrregularNestingProject& p) {
  std::vector<std::string> e;
  const auto num = [](auto v) { return std::to_string(v); };
  if (p.schema_version != 2) e.push_back("unsupported project schema version " + num(p.schema_version) + "; expected 2");
  if (p.problem_family != ProblemFamily::sheet_2d) e.push_back("irregular nesting requires problem_family sheet_2d");
  if (p.geometry_mode != GeometryMode::irregular) e.push_back("irregular nesting requires geometry_mode irregular");
  if (p.geometry_version != 1) e.push_back("unsupported geometry version " + num(p.geometry_version) + "; expected 1");
  if (nesting_core::is_blank_text(p.id)) e.push_back("project id must not be empty");
  if (nesting_core::is_blank_text(p.unit)) e.push_back("project unit must not be empty");
  if (p.stock.empty()) e.push_back("project must define at least one stock sheet type");
  if (p.parts.empty()) e.push_back("project must define at least one irregular part type");
  if (p.machine.require_guillotine) e.push_back("guillotine cutting is not supported for irregular projects");
  if (p.machine.allow_common_line) e.push_back("common-line cutting is not supported for irregular projects");
  if (p.machine.cut_speed_units_per_minute && *p.machine.cut_speed_units_per_minute == 0) {
    e.push_back("machine cut speed must be positive when configured");
  }
  const std::pair<const char*, std::uint64_t> limits[] = {
      {"kerf", p.kerf},
      {"item-item clearance", p.item_item_clearance},
      {"item-boundary clearance", p.item_boundary_clearance},
      {"minimum reusable width", p.minimum_reusable_width},
      {"minimum reusable height", p.minimum_reusable_height}};
  for (const auto& [name, value] : limits) {
    if (value > kLimit) {
      e.push_back(std::string(name) + " " + num(value) + " exceeds the safe geometry limit 1000000000");
    }
  }
  // Blank ids are reported but never inserted, so two sheets with blank ids give two blank-id
  // errors and no duplicate error.
  std::set<std::string, std::less<>> stock_ids;
  for (const auto& s : p.stock) {
    if (nesting_core::is_blank_text(s.id)) {
      e.push_back("stock sheet id must not be empty");
    } else if (!stock_ids.insert(s.id).second) {
      e.push_back("duplicate stock sheet id: " + s.id);
    }
    if (s.width == 0 || s.height == 0) e.push_back("stock " + s.id + " must have positive dimensions");
    if (s.width > kLimit || s.height > kLimit) {
      e.push_back("stock " + s.id + " dimensions exceed the safe geometry limit 1000000000");
    }
    if (s.available_quantity && *s.available_quantity == 0) e.push_back("stock " + s.id + " has zero available quantity");
    if (s.material_id && s.material_id->empty()) e.push_back("stock " + s.id + " has an empty material id");
    if (s.source_remnant_id && s.source_remnant_id->empty()) {
      e.push_back("stock " + s.id + " has an empty remnant source id");
    }
    if (s.source_remnant_id && !s.material_id) e.push_back("remnant-backed stock " + s.id + " must define a material id");
    // Margins have no upper limit of their own, so they are widened before being added. The
    // comparison below uses `<=`: margins that add up to exactly the sheet size leave nothing to
    // cut from and are an error.
    const u128 lr = static_cast<u128>(s.margins.left) + s.margins.right;
    const u128 tb = static_cast<u128>(s.margins.top) + s.margins.bottom;
    if (lr > kU64Max || tb > kU64Max || s.width <= lr || s.height <= tb) {
      e.push_back("stock " + s.id + " margins leave no positive usable region");
    }
  }
  for (std::size_t i = 0; i < p.imports.size(); ++i) {
    const auto& im = p.imports[i];
    // Imports are named by their position, counted from 0.
    const std::string pre = "import " + num(i);
    if (im.geometry_version != 1) e.push_back(pre + " uses geometry version " + num(im.geometry_version) + ", expected 1");
    if (im.coordinate_scale.numerator == 0 || im.coordinate_scale.denominator == 0) {
      e.push_back(pre + " has an invalid coordinate scale");
    }
    // Starts afresh for each import, so the same source identifier may occur in two imports but
    // not twice in one.
    std::set<std::string, std::less<>> seen;
    for (const auto& sid : im.source_identifiers) {
      if (nesting_core::is_blank_text(sid)) {
        e.push_back(pre + " contains an empty source identifier");
      } else if (!seen.insert(sid).second) {
        e.push_back(pre + " repeats source identifier " + sid);
      }
    }
    // Has to run after the identifier loop has filled `seen`. Blank identifiers are not in the
    // set, so a warning that refers to one is reported as an unknown source.
    for (const auto& w : im.polygon_warnings) {
      if (!seen.contains(w.source_id)) e.push_back(pre + " warnings reference unknown source " + w.source_id);
    }
  }
  std::set<std::string, std::less<>> part_ids;
  for (const auto& part : p.parts) {
    if (nesting_core::is_blank_text(part.id)) {
      e.push_back("part type id must not be empty");
    } else if (!part_ids.insert(part.id).second) {
      e.push_back("duplicate part type id: " + part.id);
    }
    if (part.quantity == 0) e.push_back("part " + part.id + " must have a positive quantity");
    if (part.material_id && part.material_id->empty()) e.push_back("part " + part.id + " has an empty material id");
    // Stays empty when the geometry is not a polygon or cannot be normalised; the fit test at the
    // end of the loop is then skipped.
    std::optional<IntegerPolygon> normalized;
    if (const auto* poly = std::get_if<PolygonGeometry>(&part.geometry)) {
      if (!poly->holes.empty()) {
        e.push_back("part " + part.id + " contains holes, which are not supported in schema version 2");
      }
      // Runs even when holes were reported, so an outline fault shows up in the same report. Only
      // the outer ring is normalised.
      auto n = nesting_geometry::normalize_integer_polygon(IntegerPolygon{part.id, poly->outer});
      if (n) {
        normalized = std::move(n->polygon);
      } else {
        e.push_back("part " + part.id + ": " + n.error().message());
      }
    } else {
      e.push_back("irregular part " + part.id + " must use polygon geometry");
    }
    // Set by any fault in the orientation list, so that the fit test runs only on a clean list of
    // supported angles.
    bool orientation_problem = false;
    if (part.allowed_orientations.empty()) {
      e.push_back("part " + part.id + " must define at least one allowed orientation");
      orientation_problem = true;
    } else {
      std::vector<std::uint16_t> ids;
      std::vector<std::int32_t> angles;
      for (const auto& o : part.allowed_orientations) {
        if (std::find(ids.begin(), ids.end(), o.id) != ids.end()) {
          e.push_back("part " + part.id + " repeats orientation id " + num(o.id));
          orientation_problem = true;
        }
        if (std::find(angles.begin(), angles.end(), o.angle_mdeg) != angles.end()) {
          e.push_back("part " + part.id + " repeats orientation angle " + num(o.angle_mdeg));
          orientation_problem = true;
        }
        if (!angle_supported(o.angle_mdeg)) {
          e.push_back("part " + part.id + " uses unsupported orientation angle " + num(o.angle_mdeg) + " millidegrees");
          orientation_problem = true;
        }
        // Added even after a fault, so each further repeat is reported as well: the ids 1, 1, 1
        // give two repeat errors.
        ids.push_back(o.id);
        angles.push_back(o.angle_mdeg);
      }
    }
    // Without the two guards, a part already reported for its outline or angles could also get a
    // misleading error about not fitting.
    if (normalized && !orientation_problem && !part_fits_some_stock(p, part, *normalized)) {
      e.push_back("part " + part.id + " cannot fit any compatible stock sheet in an allowed orientation");
    }
  }
  ValidationReport report;
  // Must be read before the next line moves the list out of `e`.
  report.valid = e.empty();
  report.errors = std::move(e);
  return report;
}

// Each kind reads only its own fields: the message list, the part id with a nested error, the
// deadline flag or the stage. A nested error that is not set leaves the text ending after the
// colon. `Overflow` leaves the switch for the shared return below.
std::string IrregularGeometryError::message() const {
  switch (kind) {
    case IrregularGeometryErrorKind::InvalidProject:
      return "invalid irregular project: " + join(messages);
    case IrregularGeometryErrorKind::InvalidGeometry:
      return "invalid geometry for part " + part_id + ": " + (normalization ? normalization->message() : "");
    case IrregularGeometryErrorKind::InvalidCollisionGeometry:
      return "invalid collision geometry for part " + part_id + ": " + (polygon ? polygon->message() : "");
    case IrregularGeometryErrorKind::Stopped:
      return past_deadline ? "part preparation passed its deadline" : "part preparation cancelled";
    case IrregularGeometryErrorKind::Overflow:
      break;
  }
  return "irregular geometry overflow while " + stage;
}

// Which fields count depends on the kind, and some serve more than one purpose: `text` is a part
// for two kinds and a stage for `Overflow`.
std::string CandidateGeometryError::message() const {
  switch (kind) {
    case CandidateGeometryErrorKind::VersionMismatch: return "candidate geometry version mismatch";
    case CandidateGeometryErrorKind::PreparedGeometryMismatch: return "prepared geometry does not match part " + text;
    case CandidateGeometryErrorKind::ConvexCacheRequiresConvexPart:
      return "convex candidate cache requires convex part " + text;
    case CandidateGeometryErrorKind::UnknownPartTypeIndex: return "unknown part type index " + std::to_string(index);
    case CandidateGeometryErrorKind::UnknownOrientation:
      return "unknown orientation " + std::to_string(orientation_id) + " for part type index " + std::to_string(index);
    case CandidateGeometryErrorKind::Overflow: return "candidate geometry overflow while " + text;
    case CandidateGeometryErrorKind::Polygon:
      return "candidate geometry error: " + (polygon ? polygon->message() : std::string{});
    case CandidateGeometryErrorKind::CacheInvariant: break;
    case CandidateGeometryErrorKind::Stopped:
      // For this kind `index` is not a position but a flag: nonzero means the deadline passed,
      // zero means a cancel.
      return index ? "candidate geometry construction passed its deadline" : "candidate geometry construction cancelled";
  }
  return "candidate geometry cache invariant failed";
}

namespace {

std::unexpected<IrregularGeometryError> stopped_preparation(bool past_deadline) {
  IrregularGeometryError err;
  err.kind = IrregularGeometryErrorKind::Stopped;
  err.past_deadline = past_deadline;
  return std::unexpected(std::move(err));
}

}  // namespace

// Expects an already normalised outline and an angle the validator accepts. The steps build on
// each other: rotate first, then take the bounds, contour length, collision form and area from the
// rotated polygon, so all of them describe the same turned shape. The first failure returns at
// once and nothing partial is handed out.
std::expected<PreparedOrientation, IrregularGeometryError> prepare_part_orientation(
    const std::string& part_id, const IntegerPolygon& normalized, const OrientationSpec& entry,
    const platform::Stop* stop) {
  const auto overflow = [](std::string stage) {
    IrregularGeometryError err;
    err.kind = IrregularGeometryErrorKind::Overflow;
    err.stage = std::move(stage);
    return std::unexpected(std::move(err));
  };
  PreparedOrientation o;
  o.quarter_turns = static_cast<std::uint8_t>(entry.angle_mdeg / 90000);
  auto rotated = nesting_geometry::rotate_polygon_quarter_turns(normalized, QuarterTurn{o.quarter_turns}, 0, 0);
  // Any failure of the rotation is reported as an overflow of this stage, whatever its own error
  // says.
  if (!rotated) return overflow("rotating a part");
  o.polygon = std::move(*rotated);
  const auto box = nesting_geometry::bounds_of(o.polygon.points);
  o.min_x = box.min_x;
  o.min_y = box.min_y;
  o.max_x = box.max_x;
  o.max_y = box.max_y;
  auto contour = nesting_geometry::polygon_contour_length(o.polygon);
  if (!contour) {
    // An arithmetic overflow is an overflow of this step; an invalid outline is reported as
    // what it is rather than hidden behind the overflow text.
    if (contour.error().kind == nesting_geometry::PolygonErrorKind::Overflow) return overflow("measuring a part");
    IrregularGeometryError err;
    err.kind = IrregularGeometryErrorKind::InvalidCollisionGeometry;
    err.part_id = part_id;
    err.polygon = contour.error();
    return std::unexpected(std::move(err));
  }
  o.contour_length = *contour;
  auto collision = nesting_geometry::prepare_polygon(o.polygon, stop);
  // The triangulation asks a set cancel first, and a cancel stays set: a clear one now means the
  // deadline stopped it.
  if (!collision && collision.error().kind == nesting_geometry::PolygonErrorKind::Stopped)
    return stopped_preparation(!stop->cancelled());
  // Reached with an error only when it was not a stop, so what remains is a fault in the outline,
  // reported with the part's id.
  if (!collision) {
    IrregularGeometryError err;
    err.kind = IrregularGeometryErrorKind::InvalidCollisionGeometry;
    err.part_id = part_id;
    err.polygon = collision.error();
    return std::unexpected(std::move(err));
  }
  // Shared and constant, so other holders of the pointer can use the same triangulated polygon
  // without copying it or changing it under each other.
  o.collision = std::make_shared<const PreparedPolygon>(std::move(*collision));
  // Twice the area of a polygon with integer corners is a whole number, while the area itself may
  // end in a half: a right triangle with legs 3 and 5 has area 7.5 and gives 15 here.
  o.area_twice = nesting_geometry::absolute_area_twice(o.polygon);
  o.angle_mdeg = entry.angle_mdeg;
  o.orientation_id = entry.id;
  return o;
}

// Validates first, then builds one entry per part type and, within it, one per allowed
// orientation, both in project order. An entry's position in `parts` thus equals its
// `part_type_index`. Any error or stop discards what was prepared so far. With a null `stop`, the
// work runs to its end or to an error.
std::expected<PreparedIrregularProject, IrregularGeometryError> prepare_irregular_project(
    const IrregularNestingProject& project, const platform::Stop* stop) {
  auto report = validate_irregular_project(project);
  if (!report.valid) {
    IrregularGeometryError err;
    err.kind = IrregularGeometryErrorKind::InvalidProject;
    err.messages = std::move(report.errors);
    return std::unexpected(std::move(err));
  }
  PreparedIrregularProject prepared;
  prepared.parts.reserve(project.parts.size());
  for (std::size_t i = 0; i < project.parts.size(); ++i) {
    const auto& part = project.parts[i];
    // `std::get` throws when another alternative is held; the validation above has already turned
    // away parts without polygon geometry.
    const auto& poly = std::get<PolygonGeometry>(part.geometry);
    // The validator normalises the outline too but returns only its report, so the result is
    // computed again here, this time to be kept.
    auto n = nesting_geometry::normalize_integer_polygon(IntegerPolygon{part.id, poly.outer});
    if (!n) {
      IrregularGeometryError err;
      err.kind = IrregularGeometryErrorKind::InvalidGeometry;
      err.part_id = part.id;
      err.normalization = n.error();
      return std::unexpected(std::move(err));
    }
    PreparedPartType pt;
    pt.part_id = part.id;
    pt.part_type_index = i;
    for (const auto& entry : part.allowed_orientations) {
      // The first triangulation asks before its first ear; every later orientation asks first.
      if (stop && (i > 0 || !pt.orientations.empty()))
        if (const auto cause = stop->cancel_first(); cause != platform::StopCause::none)
          return stopped_preparation(cause == platform::StopCause::deadline);
      auto o = prepare_part_orientation(part.id, n->polygon, entry, stop);
      if (!o) return std::unexpected(std::move(o.error()));
      pt.orientations.push_back(std::move(*o));
    }
    // Moved only after the orientation loop, because each pass reads `n->polygon`.
    pt.normalized = std::move(*n);
    prepared.parts.push_back(std::move(pt));
  }
  return prepared;
}

namespace {

// The copies of every part type in order into `out`; the stop's error when it falls first.
std::optional<IrregularDecodeError> expand_into(const IrregularNestingProject& project,
                                                std::vector<IrregularPartInstance>& out, const platform::Stop* stop) {
  out.reserve(irregular_part_copy_count(project));
  for (std::size_t i = 0; i < project.parts.size(); ++i) {
    const auto& part = project.parts[i];
    // Copies are numbered from 1, so a quantity of 3 yields the instance numbers 1, 2 and 3, and a
    // quantity of 0 yields none.
    for (std::uint64_t n = 1; n <= part.quantity; ++n) {
      // The count handed to `look_due` is zero-based and starts again with each part type; it
      // spaces out the checks so that not every copy has to ask the stop.
      if (stop && platform::look_due(n - 1))
        if (auto s = check_decode_stop(*stop)) return s;
      IrregularPartInstance inst;
      inst.instance_id = nesting_core::part_instance_id(part.id, n);
      inst.part_id = part.id;
      // An empty label falls back to the part id, so an instance has a name to show whenever its
      // part has an id.
      inst.label = part.label.empty() ? part.id : part.label;
      for (const auto& o : part.allowed_orientations) inst.orientation_ids.push_back(o.id);
      inst.material_id = part.material_id;
      inst.order_id = part.order_id;
      // Leads back to the part type in `project.parts`, and to the same position in the prepared
      // project, which is built in the same order.
      inst.part_type_index = i;
      inst.grain_direction = part.grain_direction;
      out.push_back(std::move(inst));
    }
  }
  return std::nullopt;
}

}  // namespace

// The result of `expand_into` can be ignored here: it returns an error only from a stop check, and
// a null stop skips those.
std::vector<IrregularPartInstance> expand_irregular_part_instances(const IrregularNestingProject& project) {
  std::vector<IrregularPartInstance> out;
  expand_into(project, out, nullptr);
  return out;
}

// When the stop falls, the copies made so far are dropped and only the error is returned, so a
// caller never mistakes a partial list for the whole order.
std::expected<std::vector<IrregularPartInstance>, IrregularDecodeError> expand_irregular_part_instances(
    const IrregularNestingProject& project, const platform::Stop& stop) {
  std::vector<IrregularPartInstance> out;
  if (auto s = expand_into(project, out, &stop)) return std::unexpected(std::move(*s));
  return out;
}

}  // namespace nesting_irregular
