// Hint classes and result assembly of the decoder frame.
#include <algorithm>
#include <utility>

#include "decoder_frame.hpp"
#include "nesting_core/cut_plan.hpp"
#include "nesting_core/metrics.hpp"

namespace nesting_core {

using platform::sat_add;

namespace {

// Treats both extents as half-open, so ones that only touch do not overlap: 0 + 10 against 10 + 5
// gives min(10, 15) = 10, which is not greater than max(0, 10) = 10. The saturating sums keep an
// end near the top of the range from wrapping to a small number.
bool extents_overlap(std::uint64_t a, std::uint64_t a_len, std::uint64_t b, std::uint64_t b_len) {
  return std::min(sat_add(a, a_len), sat_add(b, b_len)) > std::max(a, b);
}

std::uint64_t distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

}  // namespace

// Keeps a reference to the hint and a pointer into the sheet's placements, so both must outlive
// the classifier and the placements must not be reallocated while it is in use. The partner stays
// null for other hint kinds and when the sheet does not hold it.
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

// A smaller class is a better match: 0 means the hint is met, and the higher values rank how far a
// candidate falls short of it.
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
      // A sheet without the partner ranks below every spot on the partner's sheet, since a spot
      // there gets 1 even when it is not adjacent.
      if (!partner_) return 2;
      const auto& t = *partner_;
      bool met = false;
      switch (hint_.side) {
        // The side is where the candidate lies as seen from the partner. With the partner at x =
        // 100 and a kerf of 5, a candidate at x = 0 with w = 95 ends 5 away and meets the hint,
        // provided their vertical extents overlap.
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
  // Reached only when the kind holds a value outside the enumerators handled above.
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
  // Both `keep` and `keep_placed` let the work run on past the deadline here.
  return stop == platform::StopCause::cancel ||
         (stop == platform::StopCause::deadline && at_deadline == DeadlineStop::discard);
}

// The cut plans, metrics and validation of `sheets`, asking `stop` (none: never) before each
// sheet and once per few thousand parts inside each: on a large sheet each of them takes a
// second or more, and a stopped decode must not wait for them. None once it says stop.
std::optional<SolveResultWire> close_layout(const NestingProjectWire& project, std::string_view decoder,
                                            std::vector<SheetLayout> sheets, std::vector<std::string> unplaced,
                                            const std::function<bool()>& stop) {
  SolveResultWire result;
  result.project_id = project.id;
  result.decoder = std::string(decoder);
  auto plans = compute_cut_plans_until(project, sheets, stop);
  if (!plans) return std::nullopt;
  result.cut_plans = std::move(*plans);
  // The metrics read the cut plans, so the plans come first, and `sheets` may be moved into the
  // result only after both have used it.
  auto metrics = compute_solve_metrics_until(project, sheets, result.cut_plans, stop);
  if (!metrics) return std::nullopt;
  result.metrics = *metrics;
  result.sheets = std::move(sheets);
  result.unplaced_part_ids = std::move(unplaced);
  if (stop && stop()) return std::nullopt;
  // The validation reads the result itself, so sheets, cut plans and unplaced ids must already be
  // in it.
  std::optional<ValidationReport> report = validate_rectangle_layout_of_own_plans_until(project, result, stop);
  if (!report) return std::nullopt;
  result.validation = std::move(*report);
  return result;
}

// The assembly, looking at the decode budget as `close_layout` does when `polled`.
DecodeResult assemble(const NestingProjectWire& project, std::string_view decoder, std::vector<SheetLayout> sheets,
                      bool polled, DeadlineStop at_deadline = DeadlineStop::discard) {
  const std::function<bool()> stop = polled ? std::function<bool()>([at_deadline] { return ends_decode(at_deadline); })
                                            : std::function<bool()>();
  auto result = close_layout(project, decoder, std::move(sheets), {}, stop);
  if (!result) return std::unexpected(decoder_stopped_error());
  // Here an invalid layout becomes an error, whereas the closings that pass unplaced ids return
  // the result with its report inside.
  if (!result->validation.valid)
    return std::unexpected(NestingError::invalid_layout(std::move(result->validation.errors)));
  return std::move(*result);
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

bool detail::ShortTypes::left_out(const ProgramItem& item) const {
  // Comparing with the last entry is enough while copies of a type come together. It relies on
  // `left_` being in the order the types were left out, which holds only until `left_copies` sorts
  // it.
  return !left_.empty() && left_.back().first == item.instance.part_type_id;
}

void detail::ShortTypes::begin(const ProgramItem& item) {
  if (item.instance.part_type_id == run_type_) return;
  run_type_ = item.instance.part_type_id;
  run_.clear();
}

// Stores indices rather than pointers, as the sheets and their placements keep growing while the
// run goes on.
void detail::ShortTypes::placed(std::size_t sheet, std::size_t position) { run_.emplace_back(sheet, position); }

void detail::ShortTypes::leave(const std::function<SheetLayout&(std::size_t)>& layout_of) {
  const std::uint64_t kept = run_.size();
  // 1 … kept in bytewise order of their digits: down a digit while that stays within kept, else
  // on to the next number, up as many digits as it ends in zeros.
  std::uint64_t copy = 1;
  // With 12 kept, the ids go 1, 10, 11, 12, 2, …, 9: 1 steps down to 10, and 12, having reached
  // kept, drops back to 1 and moves on to 2. With none kept the loop does nothing.
  for (const auto& [sheet, position] : run_) {
    layout_of(sheet).placements[position].part_instance_id = part_instance_id(run_type_, copy);
    // Dividing kept instead of multiplying copy avoids an overflow in the test.
    if (copy <= kept / 10) {
      copy *= 10;
    } else {
      if (copy >= kept) copy /= 10;
      ++copy;
      while (copy % 10 == 0) copy /= 10;
    }
  }
  left_.emplace_back(run_type_, kept);
  run_.clear();
}

// Moves the ids out of the items from `from` on, so these must not be read afterwards. With `from`
// equal to the item count, only the copies left out are listed.
void detail::ShortTypes::unplaced_from(const NestingProjectWire& project, std::vector<ProgramItem>& items,
                                       std::size_t from, std::vector<std::string>& out) {
  out.reserve(items.size() - from);
  for (std::size_t j = from; j < items.size(); ++j) {
    // These copies are skipped because `left_copies` lists them below under their final numbers,
    // the placed ones having been renumbered. It must run last, since its sort would upset this
    // test.
    if (left_out(items[j])) continue;
    out.push_back(std::move(items[j].instance.part_instance_id));
  }
  left_copies(project, out);
}

void detail::ShortTypes::left_copies(const NestingProjectWire& project, std::vector<std::string>& out) {
  // Sorting by type id allows the binary search below, while the walk over `project.parts` keeps
  // the output in the order's own sequence.
  std::sort(left_.begin(), left_.end());
  for (const PartType& part : project.parts) {
    const auto it = std::lower_bound(left_.begin(), left_.end(), part.id,
                                     [](const auto& left, const std::string& id) { return left.first < id; });
    if (it == left_.end() || it->first != part.id) continue;
    // With 3 copies kept of a quantity of 5, this lists copies 4 and 5.
    for (std::uint64_t c = it->second + 1; c <= part.quantity; ++c) out.push_back(part_instance_id(part.id, c));
  }
}

DecodeResult detail::assemble_short_of_stock_layout(const NestingProjectWire& project, std::string_view decoder,
                                                    std::vector<SheetLayout> sheets, std::vector<std::string> unplaced,
                                                    DeadlineStop at_deadline) {
  const std::function<bool()> stop = [at_deadline] { return ends_decode(at_deadline); };
  auto result = close_layout(project, decoder, std::move(sheets), std::move(unplaced), stop);
  if (!result) return std::unexpected(decoder_stopped_error());
  return std::move(*result);
}

DecodeResult assemble_cut_short_layout(const NestingProjectWire& project, std::string_view decoder,
                                       std::vector<SheetLayout> sheets, std::vector<std::string> unplaced) {
  // The deadline has passed; a cancel that comes while the layout is closed (its check takes a
  // second on a million parts) still ends the decode, as anywhere else in it.
  const std::function<bool()> cancelled = [] { return ends_decode(DeadlineStop::keep); };
  if (cancelled()) return std::unexpected(decoder_stopped_error());
  auto result = close_layout(project, decoder, std::move(sheets), std::move(unplaced), cancelled);
  // Asks once more after closing, so that a cancel arriving after the last poll inside
  // `close_layout` still discards the layout.
  if (!result || cancelled()) return std::unexpected(decoder_stopped_error());
  return std::move(*result);
}

}  // namespace nesting_core
