// Hint classes and result assembly of the decoder frame.
#include <utility>

#include "reference_frame.hpp"
#include "nesting_core/metrics.hpp"

namespace nesting_core::reference {

using platform::sat_add;

namespace {

// Rates how well a candidate position meets its hint, and turns decoded sheets into a validated
// result or an error. Adjacency needs a shared stretch along one axis and a gap within the kerf on
// the other; touching ends share nothing, as 0 to 10 and 10 to 20 give 10 > 10, which is false.
// Sums saturate, so positions near the 64-bit limit do not wrap.
bool extents_overlap(std::uint64_t a, std::uint64_t a_len, std::uint64_t b, std::uint64_t b_len) {
  return std::min(sat_add(a, a_len), sat_add(b, b_len)) > std::max(a, b);
}

// The smaller value is taken from the larger because an unsigned a - b would wrap when a < b.
std::uint64_t distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

}  // namespace

// Lower is better: 0 means met or no hint. For positions and partners, 1 is the right sheet but
// the wrong spot, and 2 the wrong sheet or a partner not placed on this one.
std::uint8_t placement_hint_class(const PlacementHint& hint, const SheetLayout& sheet,
                                  std::uint64_t x, std::uint64_t y, std::uint64_t w,
                                  std::uint64_t h, std::uint64_t kerf) {
  const std::uint64_t s = sheet.sheet_index;
  switch (hint.kind) {
    case PlacementHintKind::None: return 0;
    case PlacementHintKind::PreferredSheet: return s == hint.sheet_index ? 0 : 1;
    case PlacementHintKind::PreferredPosition:
      if (s != hint.sheet_index) return 2;
      return x == hint.x && y == hint.y ? 0 : 1;
    case PlacementHintKind::Adjacent: {
      const Placement* partner = nullptr;
      for (const auto& p : sheet.placements) {
        if (p.part_instance_id == hint.partner_instance_id) {
          partner = &p;
          break;
        }
      }
      if (!partner) return 2;
      const auto& t = *partner;
      bool met = false;
      switch (hint.side) {
        case AdjacencySide::Left:
          // Left puts the candidate to the left of its partner. With x = 10, w = 20 and kerf 3,
          // its right edge is at 30 and a partner at t.x from 27 to 33 meets the hint.
          met = extents_overlap(y, h, t.y, t.height) && distance(t.x, sat_add(x, w)) <= kerf;
          break;
        case AdjacencySide::Right:
          met = extents_overlap(y, h, t.y, t.height) && distance(sat_add(t.x, t.width), x) <= kerf;
          break;
        case AdjacencySide::Top:
          met = extents_overlap(x, w, t.x, t.width) && distance(t.y, sat_add(y, h)) <= kerf;
          break;
        case AdjacencySide::Bottom:
          met = extents_overlap(x, w, t.x, t.width) && distance(sat_add(t.y, t.height), y) <= kerf;
          break;
      }
      return met ? 0 : 1;
    }
  }
  return 2;
}

DecodeResult assemble_rectangle_layout(const NestingProjectWire& project, std::string_view decoder,
                                       std::vector<SheetLayout> sheets) {
  SolveResultWire result;
  result.project_id = project.id;
  result.decoder = std::string(decoder);
  // Plans and metrics must be computed before sheets is moved from, and validation comes last
  // because it reads the completed result.
  result.cut_plans = reference::compute_cut_plans(project, sheets);
  result.metrics = reference::compute_solve_metrics(project, sheets, result.cut_plans);
  result.sheets = std::move(sheets);
  ValidationReport report = reference::validate_rectangle_layout(project, result);
  // The errors are moved into the failure and the layout is dropped, so a returned result always
  // carries a report marked valid.
  if (!report.valid) return std::unexpected(NestingError::invalid_layout(std::move(report.errors)));
  result.validation = std::move(report);
  return result;
}

}  // namespace nesting_core::reference
