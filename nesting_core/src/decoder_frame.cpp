// Hint classes and result assembly of the decoder frame.
#include <utility>

#include "decoder_frame.hpp"
#include "nesting_core/cut_plan.hpp"
#include "nesting_core/metrics.hpp"

namespace nesting_core {

using platform::sat_add;

namespace {

bool extents_overlap(std::uint64_t a, std::uint64_t a_len, std::uint64_t b, std::uint64_t b_len) {
  return std::min(sat_add(a, a_len), sat_add(b, b_len)) > std::max(a, b);
}

std::uint64_t distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

}  // namespace

detail::HintClassifier::HintClassifier(const PlacementHint& hint, const SheetLayout& sheet)
    : hint_(hint), sheet_index_(sheet.sheet_index) {
  if (hint.kind != PlacementHintKind::Adjacent) return;
  for (const auto& p : sheet.placements) {
    if (p.part_instance_id == hint.partner_instance_id) {
      partner_ = &p;
      break;
    }
  }
}

std::uint8_t detail::HintClassifier::operator()(std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h,
                                                std::uint64_t kerf) const {
  const std::uint64_t s = sheet_index_;
  switch (hint_.kind) {
    case PlacementHintKind::None: return 0;
    case PlacementHintKind::PreferredSheet: return s == hint_.sheet_index ? 0 : 1;
    case PlacementHintKind::PreferredPosition:
      if (s != hint_.sheet_index) return 2;
      return x == hint_.x && y == hint_.y ? 0 : 1;
    case PlacementHintKind::Adjacent: {
      if (!partner_) return 2;
      const auto& t = *partner_;
      bool met = false;
      switch (hint_.side) {
        case AdjacencySide::Left:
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

std::uint8_t placement_hint_class(const PlacementHint& hint, const SheetLayout& sheet,
                                  std::uint64_t x, std::uint64_t y, std::uint64_t w,
                                  std::uint64_t h, std::uint64_t kerf) {
  return detail::HintClassifier(hint, sheet)(x, y, w, h, kerf);
}

namespace {

// Whether this thread's budget ends a decode that does `at_deadline` at its deadline: a stop flag
// always, the deadline only when the decode discards.
bool ends_decode(DeadlineStop at_deadline) {
  const platform::StopCause stop = decode_budget_stop();
  return stop == platform::StopCause::cancel ||
         (stop == platform::StopCause::deadline && at_deadline == DeadlineStop::discard);
}

// The assembly, optionally polling the decode budget before each sheet's cut plan and before the
// validation: on large orders these take seconds, and a stopped decode must not wait for them.
DecodeResult assemble(const NestingProjectWire& project, std::string_view decoder, std::vector<SheetLayout> sheets,
                      bool polled, DeadlineStop at_deadline = DeadlineStop::discard) {
  SolveResultWire result;
  result.project_id = project.id;
  result.decoder = std::string(decoder);
  if (polled) {
    result.cut_plans.reserve(sheets.size());
    for (const SheetLayout& sheet : sheets) {
      if (ends_decode(at_deadline)) return std::unexpected(decoder_stopped_error());
      if (const StockSheetType* stock = find_stock_type(project, sheet.stock_type_id)) {
        result.cut_plans.push_back(plan_sheet_cuts(sheet, stock->margins, project.kerf));
      }
    }
  } else {
    result.cut_plans = compute_cut_plans(project, sheets);
  }
  result.metrics = compute_solve_metrics(project, sheets, result.cut_plans);
  result.sheets = std::move(sheets);
  if (polled && ends_decode(at_deadline)) return std::unexpected(decoder_stopped_error());
  const std::function<bool()> stop = [&] { return polled && ends_decode(at_deadline); };
  std::optional<ValidationReport> report = validate_rectangle_layout_of_own_plans_until(project, result, stop);
  if (!report) return std::unexpected(decoder_stopped_error());
  if (!report->valid) return std::unexpected(NestingError::invalid_layout(std::move(report->errors)));
  result.validation = std::move(*report);
  return result;
}

}  // namespace

DecodeResult assemble_rectangle_layout(const NestingProjectWire& project, std::string_view decoder,
                                       std::vector<SheetLayout> sheets) {
  return assemble(project, decoder, std::move(sheets), false);
}

DecodeResult detail::assemble_decoded_layout(const NestingProjectWire& project, std::string_view decoder,
                                             std::vector<SheetLayout> sheets, DeadlineStop at_deadline) {
  return assemble(project, decoder, std::move(sheets), true, at_deadline);
}

DecodeResult assemble_cut_short_layout(const NestingProjectWire& project, std::string_view decoder,
                                       std::vector<SheetLayout> sheets, std::vector<std::string> unplaced) {
  // The deadline has passed; a cancel that comes while the layout is closed (its check takes a
  // second on a million parts) still ends the decode, as anywhere else in it.
  auto cancelled = [] { return ends_decode(DeadlineStop::keep); };
  if (cancelled()) return std::unexpected(decoder_stopped_error());
  SolveResultWire result;
  result.project_id = project.id;
  result.decoder = std::string(decoder);
  result.cut_plans = compute_cut_plans(project, sheets);
  result.metrics = compute_solve_metrics(project, sheets, result.cut_plans);
  result.sheets = std::move(sheets);
  result.unplaced_part_ids = std::move(unplaced);
  auto report = validate_rectangle_layout_of_own_plans_until(project, result, cancelled);
  if (!report || cancelled()) return std::unexpected(decoder_stopped_error());
  result.validation = std::move(*report);
  return result;
}

}  // namespace nesting_core
