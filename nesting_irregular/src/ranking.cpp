// Decoder error texts, the two pose rankings, the scorer and the baseline order.
#include <algorithm>

#include "nesting_irregular/decoder.hpp"
#include "platform/saturating.hpp"

namespace nesting_irregular {
namespace {

// Turns a possible part position into a score, ranks scored positions, and derives a starting
// order for the decoder from sizes and costs. The scoring function rejects a pose outside the
// usable sheet area, then fills a score from bounding boxes rather than outlines. Both pose
// rankings compare those scores first and differ only in how they settle ties. The baseline order
// needs no scores: it sorts part instances, each instance's orientations and the stock types, with
// ids as the last keys so that the outcome is repeatable. The error texts for these steps are put
// together here too.
std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += "; ";
    out += parts[i];
  }
  return out;
}

// -1, 0, 1 over the thirteen shared keys.
int compare_scores(const CandidateScore& a, const CandidateScore& b) {
  // Smaller is better, except where the arguments are swapped: a larger reusable offcut and a
  // longer contact win. The sequence of the lines is the priority, so a later key matters only
  // when all earlier ones are equal.
  const auto asc = [](const auto& x, const auto& y) { return x < y ? -1 : (y < x ? 1 : 0); };
  if (int c = asc(a.new_sheet_cost_micros, b.new_sheet_cost_micros)) return c;
  // Open sheets carry a cost of 0, so this key separates them from a new sheet whose stock is also
  // free.
  if (int c = asc(a.opens_sheet, b.opens_sheet)) return c;
  if (int c = asc(b.reusable_offcut_area, a.reusable_offcut_area)) return c;
  if (int c = asc(a.occupied_extent_area, b.occupied_extent_area)) return c;
  if (int c = asc(a.edge_gap_penalty, b.edge_gap_penalty)) return c;
  if (int c = asc(b.contact_length, a.contact_length)) return c;
  if (int c = asc(a.contour_length, b.contour_length)) return c;
  if (int c = asc(a.stock_order_position, b.stock_order_position)) return c;
  if (int c = asc(a.sheet_index, b.sheet_index)) return c;
  if (int c = asc(a.orientation_position, b.orientation_position)) return c;
  if (int c = asc(a.x, b.x)) return c;
  if (int c = asc(a.y, b.y)) return c;
  return asc(a.part_type_index, b.part_type_index);
}

std::uint64_t elapsed_ns(std::chrono::steady_clock::time_point since) {
  const auto d = std::chrono::steady_clock::now() - since;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

}  // namespace

// The two geometry kinds pass on the nested error's text, or an empty string when none is set.
// InvalidLayout leaves the switch to share the final return, which also covers a value outside the
// enum.
std::string IrregularDecodeError::message() const {
  switch (kind) {
    case IrregularDecodeErrorKind::Geometry: return geometry ? geometry->message() : std::string{};
    case IrregularDecodeErrorKind::InvalidProgram: return "invalid convex placement program: " + join(messages);
    case IrregularDecodeErrorKind::Cancelled: return "irregular decode cancelled";
    case IrregularDecodeErrorKind::BudgetExceeded: return "irregular decode budget exceeded";
    case IrregularDecodeErrorKind::CandidateGeometry: return candidate ? candidate->message() : std::string{};
    case IrregularDecodeErrorKind::NoFeasiblePlacement: return "no feasible placement exists for part instance " + text;
    case IrregularDecodeErrorKind::Overflow: return "convex decoder overflow while " + text;
    case IrregularDecodeErrorKind::InvalidResult: return "irregular result failed validation: " + join(messages);
    case IrregularDecodeErrorKind::InvalidLayout: break;
  }
  return "convex decoder generated an invalid layout: " + join(messages);
}

// Target and orientation id are not compared, so poses that differ only there count as equal.
// Poses from the scoring function already hold x and y in their score, so the translation decides
// only when the two were set apart.
bool pose_order_less(const CandidatePose& a, const CandidatePose& b) {
  if (int c = compare_scores(a.score, b.score)) return c < 0;
  if (a.translation.x != b.translation.x) return a.translation.x < b.translation.x;
  return a.translation.y < b.translation.y;
}

// Adds the target and the orientation id to the tie-breaks, for choosing between poses on
// different sheets.
bool placement_order_less(const CandidatePose& a, const CandidatePose& b) {
  if (int c = compare_scores(a.score, b.score)) return c < 0;
  if (a.target.kind != b.target.kind) return a.target.kind == CandidateTargetKind::open_sheet;
  if (a.target.index != b.target.index) return a.target.index < b.target.index;
  // For a new sheet the index names a stock type, so two copies of that type tie on it and only
  // the stock instance tells them apart. An open sheet is already identified by its index.
  if (a.target.kind == CandidateTargetKind::new_sheet &&
      a.target.stock_instance_index != b.target.stock_instance_index) {
    return a.target.stock_instance_index < b.target.stock_instance_index;
  }
  if (a.orientation_id != b.orientation_id) return a.orientation_id < b.orientation_id;
  if (a.translation.x != b.translation.x) return a.translation.x < b.translation.x;
  return a.translation.y < b.translation.y;
}

// There are three outcomes: an error when the usable bounds fail or coordinates leave the allowed
// range, an empty optional when the pose does not fit the sheet, and otherwise a scored pose.
// Overlap with placed parts is not tested here; their boxes only feed the contact length.
std::expected<std::optional<CandidatePose>, IrregularDecodeError> score_irregular_candidate_pose(
    const IrregularNestingProject& project, std::uint64_t part_type_index, std::uint64_t orientation_position,
    const PreparedOrientation& orientation, std::int64_t x, std::int64_t y, const CandidateTarget& target,
    std::span<const OpenSheet> open_sheets, const StockOrderPositions& stock_order_positions,
    IrregularDecodeDiagnostics& diagnostics) {
  const OpenSheet* sheet = nullptr;
  std::size_t stock_index = 0;
  std::uint64_t sheet_index = 0;
  // The target's index has two meanings: a position in open_sheets for an open sheet, a position
  // in project.stock for a new one. It is used unchecked, so the caller must keep it in range. A
  // new sheet is scored with the index it would get if opened next, the current number of open
  // sheets.
  if (target.kind == CandidateTargetKind::open_sheet) {
    sheet = &open_sheets[target.index];
    stock_index = sheet->stock_type_index;
    sheet_index = target.index;
  } else {
    stock_index = target.index;
    sheet_index = open_sheets.size();
  }
  const StockSheetType& stock = project.stock[stock_index];
  auto usable = stock_usable_bounds(project.item_boundary_clearance, stock);
  if (!usable) return std::unexpected(usable.error());
  const auto containment_start = std::chrono::steady_clock::now();
  Box c;
  constexpr std::int64_t kSafe = 1000000000;
  const auto safe = [](std::int64_t v) { return v <= kSafe && v >= -kSafe; };
  // The overflow tests come first and stop the condition, so the range test sees only true sums.
  // With each coordinate within 1000000000 either way, the box's width and height are at most
  // 2000000000 and the plain 64-bit subtractions further down cannot overflow.
  if (__builtin_add_overflow(orientation.min_x, x, &c.min_x) || __builtin_add_overflow(orientation.min_y, y, &c.min_y) ||
      __builtin_add_overflow(orientation.max_x, x, &c.max_x) || __builtin_add_overflow(orientation.max_y, y, &c.max_y) ||
      !safe(c.min_x) || !safe(c.min_y) || !safe(c.max_x) || !safe(c.max_y)) {
    return std::unexpected(IrregularDecodeError::invalid_layout({"integer polygon arithmetic overflow"}));
  }
  const UsableBounds& u = *usable;
  // Touching a border is allowed. A pose that sticks out is an ordinary result, counted as a
  // bounds reject, and adds nothing to the scoring time.
  if (c.min_x < u.left || c.max_x > u.right || c.min_y < u.top || c.max_y > u.bottom) {
    platform::sat_add_to(diagnostics.containment_ns, elapsed_ns(containment_start));
    platform::sat_add_to<std::uint64_t>(diagnostics.bounds_rejects, 1);
    return std::optional<CandidatePose>{};
  }
  platform::sat_add_to(diagnostics.containment_ns, elapsed_ns(containment_start));
  const auto scoring_start = std::chrono::steady_clock::now();
  CandidatePose pose;
  pose.target = target;
  pose.translation = {x, y};
  pose.bounds = c;
  pose.orientation_id = orientation.orientation_id;
  // The extent is the box around everything on the sheet with this pose added. On a new or still
  // empty sheet it is the pose's own box.
  Box extent = c;
  if (sheet && sheet->occupied) {
    const Box& o = *sheet->occupied;
    extent = {std::min(o.min_x, c.min_x), std::min(o.min_y, c.min_y), std::max(o.max_x, c.max_x),
              std::max(o.max_y, c.max_y)};
  }
  auto& s = pose.score;
  s.occupied_extent_area = static_cast<u128>(static_cast<std::uint64_t>(extent.max_x - extent.min_x)) *
                           static_cast<std::uint64_t>(extent.max_y - extent.min_y);
  // The larger of the two distances applies, not their sum: a kerf of 2 and a clearance of 2 give
  // 2.
  const std::uint64_t spacing = std::max(project.kerf, project.item_item_clearance);
  const i128 sp = static_cast<i128>(spacing);
  std::uint64_t contact = 0;
  if (sheet) {
    for (const auto& placed : sheet->placed) {
      const Box& b = placed.bounds;
      i128 contribution = 0;
      bool done = false;
      // Contact counts only when the boxes are exactly the spacing apart, and its length is the
      // stretch they share along the other axis. With spacing 2, a placed box at x 0..50, y 0..30
      // and a pose at x 52..80, y 10..60 share y 10..30, so 20 is added. Boxes that sit diagonally
      // share a negative stretch, which becomes 0.
      if (c.max_x <= b.min_x || b.max_x <= c.min_x) {
        const i128 gap = c.max_x <= b.min_x ? static_cast<i128>(b.min_x) - c.max_x : static_cast<i128>(c.min_x) - b.max_x;
        if (gap == sp) {
          contribution = std::max<i128>(0, static_cast<i128>(std::min(b.max_y, c.max_y)) - std::max(b.min_y, c.min_y));
          done = true;
        }
      }
      // A match in x rules out one in y, so a neighbour contributes along one axis at most.
      if (!done && (c.max_y <= b.min_y || b.max_y <= c.min_y)) {
        const i128 gap = c.max_y <= b.min_y ? static_cast<i128>(b.min_y) - c.max_y : static_cast<i128>(c.min_y) - b.max_y;
        if (gap == sp) {
          contribution = std::max<i128>(0, static_cast<i128>(std::min(b.max_x, c.max_x)) - std::max(b.min_x, c.min_x));
        }
      }
      contact = platform::sat_add<std::uint64_t>(contact, static_cast<std::uint64_t>(contribution));
    }
  }
  const std::uint64_t h = static_cast<std::uint64_t>(c.max_y - c.min_y);
  const std::uint64_t w = static_cast<std::uint64_t>(c.max_x - c.min_x);
  // Lying on a usable border counts the whole side as contact, so a pose in a corner gains both
  // its height and its width.
  if (c.min_x == u.left) contact = platform::sat_add(contact, h);
  if (c.max_x == u.right) contact = platform::sat_add(contact, h);
  if (c.min_y == u.top) contact = platform::sat_add(contact, w);
  if (c.max_y == u.bottom) contact = platform::sat_add(contact, w);
  s.contact_length = contact;
  s.opens_sheet = target.kind == CandidateTargetKind::new_sheet;
  s.new_sheet_cost_micros = s.opens_sheet ? stock.cost_micros : 0;
  s.reusable_offcut_area = largest_reusable_rectangle(u, extent, spacing, project.minimum_reusable_width,
                                                      project.minimum_reusable_height)
                               .area;
  // The floor of 1 keeps the band R at 2 or more when there is no spacing, and doubling stops at
  // the 64-bit maximum.
  const std::uint64_t base = std::max<std::uint64_t>(spacing, 1);
  const std::uint64_t R = base >= (std::uint64_t{1} << 63) ? UINT64_MAX : base * 2;
  const i128 gaps[4] = {static_cast<i128>(extent.min_x) - u.left, static_cast<i128>(u.right) - extent.max_x,
                        static_cast<i128>(extent.min_y) - u.top, static_cast<i128>(u.bottom) - extent.max_y};
  u128 penalty = 0;
  for (i128 g : gaps) {
    if (g < 0) g = -g;
    // Penalises slivers between the extent and a border. With spacing 2, R is 4: a gap of 1 costs
    // 3 and a gap of 3 costs 1, while a gap of 0 or of 4 and more costs nothing.
    if (g > 0 && g < static_cast<i128>(R)) penalty += static_cast<u128>(static_cast<i128>(R) - g);
  }
  s.edge_gap_penalty = penalty;
  s.contour_length = orientation.contour_length;
  // A stock type without a position gets the largest value and so ranks last on this key.
  s.stock_order_position = stock_index < stock_order_positions.size() ? stock_order_positions[stock_index] : UINT64_MAX;
  s.sheet_index = sheet_index;
  s.orientation_position = orientation_position;
  s.x = x;
  s.y = y;
  s.part_type_index = part_type_index;
  platform::sat_add_to(diagnostics.scoring_ns, elapsed_ns(scoring_start));
  return std::optional<CandidatePose>{pose};
}

IrregularDecodeOrder baseline_irregular_order(const IrregularNestingProject& project,
                                              const PreparedIrregularProject& prepared) {
  const auto instances = expand_irregular_part_instances(project);
  struct Key {
    u128 area = 0;
    std::uint64_t longer = 0;
  };
  // Keys are worked out once per part type, and the sort looks them up through each instance's
  // part_type_index. The prepared parts must therefore be in the order those indexes refer to.
  std::vector<Key> type_keys(prepared.parts.size());
  for (std::size_t i = 0; i < prepared.parts.size(); ++i) {
    const auto& poly = prepared.parts[i].normalized.polygon;
    // Twice the area sorts just like the area and avoids halving.
    type_keys[i].area = nesting_geometry::absolute_area_twice(poly);
    // An empty polygon has no bounds to take and keeps a longer side of 0.
    if (!poly.points.empty()) {
      const auto b = nesting_geometry::bounds_of(poly.points);
      type_keys[i].longer = std::max(static_cast<std::uint64_t>(static_cast<i128>(b.max_x) - b.min_x),
                                     static_cast<std::uint64_t>(static_cast<i128>(b.max_y) - b.min_y));
    }
  }
  IrregularDecodeOrder order;
  order.instance_order.resize(instances.size());
  for (std::size_t i = 0; i < instances.size(); ++i) order.instance_order[i] = i;
  // Sorts indexes, not instances: largest area first, then longer side, then part id and instance
  // id.
  std::stable_sort(order.instance_order.begin(), order.instance_order.end(), [&](std::uint64_t a, std::uint64_t b) {
    const auto& ia = instances[a];
    const auto& ib = instances[b];
    const Key& ka = type_keys[ia.part_type_index];
    const Key& kb = type_keys[ib.part_type_index];
    if (ka.area != kb.area) return ka.area > kb.area;
    if (ka.longer != kb.longer) return ka.longer > kb.longer;
    if (ia.part_id != ib.part_id) return ia.part_id < ib.part_id;
    return ia.instance_id < ib.instance_id;
  });
  order.orientation_orders.reserve(instances.size());
  // This walks the instances as expanded, not as sorted, so orientation_orders[i] belongs to
  // instances[i] and not to the i-th entry of instance_order.
  for (const auto& inst : instances) {
    std::vector<const PreparedOrientation*> os;
    for (const auto& o : prepared.parts[inst.part_type_index].orientations) os.push_back(&o);
    std::stable_sort(os.begin(), os.end(), [](const PreparedOrientation* a, const PreparedOrientation* b) {
      // The lowest orientation comes first, then the narrowest. A 100 by 60 part is tried flat, at
      // height 60, before its upright turn of height 100.
      const i128 ha = static_cast<i128>(a->max_y) - a->min_y, hb = static_cast<i128>(b->max_y) - b->min_y;
      if (ha != hb) return ha < hb;
      const i128 wa = static_cast<i128>(a->max_x) - a->min_x, wb = static_cast<i128>(b->max_x) - b->min_x;
      if (wa != wb) return wa < wb;
      return a->orientation_id < b->orientation_id;
    });
    std::vector<std::uint16_t> ids;
    // Only ids leave the function; the sorted pointers refer into prepared and end with this loop.
    for (const auto* o : os) ids.push_back(o->orientation_id);
    order.orientation_orders.push_back(std::move(ids));
  }
  order.stock_order.resize(project.stock.size());
  for (std::size_t i = 0; i < project.stock.size(); ++i) order.stock_order[i] = i;
  std::stable_sort(order.stock_order.begin(), order.stock_order.end(), [&](std::uint64_t a, std::uint64_t b) {
    const auto& sa = project.stock[a];
    const auto& sb = project.stock[b];
    // Cheaper stock comes first, and at equal cost the smaller sheet. The area is multiplied in
    // 128 bits, so large sides cannot wrap and upset the order.
    if (sa.cost_micros != sb.cost_micros) return sa.cost_micros < sb.cost_micros;
    const u128 aa = static_cast<u128>(sa.width) * sa.height, ab = static_cast<u128>(sb.width) * sb.height;
    if (aa != ab) return aa < ab;
    return sa.id < sb.id;
  });
  return order;
}

}  // namespace nesting_irregular
