// Records of the refined polygon solver: worst evaluation, the evaluation order, stream hashes
// and error texts.
#include "nesting_refined_irregular/records.hpp"

#include <algorithm>
#include <climits>

#include "nesting_core/nesting_error.hpp"
#include "platform/fnv1a.hpp"

namespace nesting_refined_irregular {

// Turns decoded layouts into comparable scores, ranks those scores, hashes layouts and search
// states, and words the solver's errors. A layout becomes a flat score once, and one lexicographic
// ranking then serves the yes/no test, the ordering and the signed delta, so the three agree on
// which of two scores is ahead. The hash functions push fields through shared feed helpers, where
// the sequence of writes is part of the result: reordering or dropping a write changes the hashes
// built on it. The worst evaluation is simply a default-constructed record.
EvaluationHandle worst_irregular_evaluation() { return std::make_shared<const IrregularEvaluation>(); }

// Carries the same default score as the worst evaluation; only the stop cause tells the two apart.
EvaluationHandle stopped_irregular_evaluation(platform::StopCause cause) {
  auto ev = std::make_shared<IrregularEvaluation>();
  ev->stopped = cause;
  return ev;
}

// Takes the totals from the result's metrics and the waste figures from the analysis, so both
// halves must describe the same layout.
IrregularStateScore score_of_layout(const IrregularDecodedLayout& layout) {
  const auto& m = layout.result.metrics;
  const auto& w = layout.analysis.waste;
  IrregularStateScore s;
  s.waste_area_twice = m.waste_area_twice;
  s.largest_reusable_rect_area_twice = w.largest_reusable_rect_area_twice;
  s.reusable_area_score_twice = w.reusable_area_score_twice;
  s.fragmented_waste_area_twice = w.fragmented_waste_area_twice;
  s.occupied_extent_area_twice = w.occupied_extent_area_twice;
  s.placed_part_count = m.placed_part_count;
  s.material_cost_micros = m.material_cost_micros;
  s.used_sheet_count = m.used_sheet_count;
  s.utilization_ppm = m.utilization_ppm;
  std::uint64_t contact = 0;
  // The contact length is the eleventh of twelve ranking criteria, so a wrapped sum can matter
  // only between scores that tie on the ten before it.
  for (const auto& c : layout.analysis.contacts) contact += c.projected_contact_length;  // wraps
  s.contact_length = contact;
  s.estimated_contour_length = m.estimated_contour_length;
  s.valid = layout.result.validation.valid;
  return s;
}

namespace {
// -1: x better, 1: y better, 0: equal; first difference decides.
template <class T>
int higher(const T& x, const T& y) {
  // Also serves the valid flag: true counts as higher than false, so a valid layout gets -1
  // against an invalid one.
  return x > y ? -1 : x < y ? 1 : 0;
}
template <class T>
int lower(const T& x, const T& y) {
  return x < y ? -1 : x > y ? 1 : 0;
}
// Lexicographic, without weights: 10 placed parts at cost 900 beat 9 parts at cost 100, because
// the second criterion decides and the cost is not read. Moving a line changes what the search
// prefers, and irregular_band_delta repeats the first seven criteria in this order, so the two
// must change together.
int rank(const IrregularStateScore& x, const IrregularStateScore& y) {
  if (int c = higher(x.valid, y.valid)) return c;
  if (int c = higher(x.placed_part_count, y.placed_part_count)) return c;
  if (int c = lower(x.material_cost_micros, y.material_cost_micros)) return c;
  if (int c = lower(x.used_sheet_count, y.used_sheet_count)) return c;
  if (int c = higher(x.utilization_ppm, y.utilization_ppm)) return c;
  if (int c = lower(x.waste_area_twice, y.waste_area_twice)) return c;
  if (int c = higher(x.largest_reusable_rect_area_twice, y.largest_reusable_rect_area_twice)) return c;
  if (int c = higher(x.reusable_area_score_twice, y.reusable_area_score_twice)) return c;
  if (int c = lower(x.fragmented_waste_area_twice, y.fragmented_waste_area_twice)) return c;
  if (int c = lower(x.occupied_extent_area_twice, y.occupied_extent_area_twice)) return c;
  if (int c = higher(x.contact_length, y.contact_length)) return c;
  return lower(x.estimated_contour_length, y.estimated_contour_length);
}
}  // namespace

// Strict: two equal scores are not better than each other in either direction, so a caller that
// replaces on true keeps what it holds on a tie.
bool irregular_evaluation_is_better(const IrregularStateScore& x, const IrregularStateScore& y) {
  return rank(x, y) < 0;
}

// Less means that a is the better one, so an ascending sort puts the best score first.
std::weak_ordering compare_irregular_evaluations(const IrregularStateScore& a, const IrregularStateScore& b) {
  const int c = rank(a, b);
  return c < 0 ? std::weak_ordering::less : c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent;
}

namespace {
constexpr std::int64_t kI64Max = 0x7FFFFFFFFFFFFFFFLL;
// Clamps before the cast, since a value above the signed maximum would turn negative.
std::int64_t capped(std::uint64_t v) { return v > static_cast<std::uint64_t>(kI64Max) ? kI64Max : static_cast<std::int64_t>(v); }
// a − b of two 128-bit values, saturated to the signed 64-bit range.
std::int64_t wide_difference(u128 a, u128 b) {
  // The operands are unsigned, so the larger is the one subtracted from; the other way round would
  // wrap to a huge value. For a = 3 and b = 10 the second return computes 7 and negates it to -7.
  if (a >= b) return a - b > u128{static_cast<std::uint64_t>(kI64Max)} ? kI64Max : static_cast<std::int64_t>(a - b);
  // A magnitude of exactly 2^63 also takes the saturated branch, and the minimum returned there is
  // then the exact difference.
  return b - a > u128{static_cast<std::uint64_t>(kI64Max)} ? -kI64Max - 1 : -static_cast<std::int64_t>(b - a);
}
}  // namespace

// Positive means a is better, negative means b is. The size is in the unit of the criterion that
// decided: ppm, twice an area, or a bare 1, so sizes compare only within one criterion.
std::optional<std::int64_t> irregular_band_delta(const IrregularStateScore& a, const IrregularStateScore& b) {
  // A difference in validity, parts, cost or sheets has no distance on this scale, so the caller
  // gets no number at all, which is distinct from a delta of 0.
  if (a.valid != b.valid || a.placed_part_count != b.placed_part_count ||
      a.material_cost_micros != b.material_cost_micros || a.used_sheet_count != b.used_sheet_count)
    return std::nullopt;
  // Both capped values are non-negative, so the subtraction cannot overflow. 912000 against 900000
  // ppm gives 12000.
  if (a.utilization_ppm != b.utilization_ppm) return capped(a.utilization_ppm) - capped(b.utilization_ppm);
  // Operands are swapped because less waste is better: 400 for a and 1000 for b gives +600.
  if (a.waste_area_twice != b.waste_area_twice) return wide_difference(b.waste_area_twice, a.waste_area_twice);
  if (const auto d = wide_difference(a.largest_reusable_rect_area_twice, b.largest_reusable_rect_area_twice); d != 0)
    return d;
  // Everything above is equal here, so the later criteria decide and yield only a sign, flipped
  // because rank uses -1 for the better side.
  const int c = rank(a, b);
  return c < 0 ? 1 : c > 0 ? -1 : 0;
}

// --- Streams ---------------------------------------------------------------------------------

namespace {
// The leading flag keeps an absent text distinct from a present but empty one.
void feed_optional_text(platform::SipHash13& h, const std::optional<std::string>& t) {
  h.write_u64(t ? 1 : 0);
  if (t) h.write_text(*t);
}
// Each list is preceded by its length, so moving a value from the end of one list to the start of
// the next changes the stream.
void feed_order(platform::SipHash13& h, const IrregularDecodeOrder& o) {
  h.write_u64(o.instance_order.size());
  for (auto v : o.instance_order) h.write_u64(v);
  h.write_u64(o.orientation_orders.size());
  for (const auto& list : o.orientation_orders) feed_orientation_list(h, list);
  h.write_u64(o.stock_order.size());
  for (auto v : o.stock_order) h.write_u64(v);
}
}  // namespace

// Ids go in as two bytes, low byte first, whatever the host's byte order: 0x0102 is written as
// 0x02, then 0x01.
void feed_orientation_list(platform::SipHash13& h, const std::vector<std::uint16_t>& list) {
  h.write_u64(list.size());
  for (auto id : list) {
    h.write_u8(static_cast<std::uint8_t>(id));
    h.write_u8(static_cast<std::uint8_t>(id >> 8));
  }
}

// Sensitive to the order of sheets and placements and to instance, order and remnant ids, unlike
// irregular_layout_fingerprint.
void feed_sheet_list(platform::SipHash13& h, const SheetList& sheets) {
  h.write_u64(sheets.size());
  for (const auto& s : sheets) {
    h.write_u64(s.sheet_index);
    h.write_u32(s.stock_instance_index);
    h.write_text(s.stock_type_id);
    feed_optional_text(h, s.material_id);
    feed_optional_text(h, s.source_remnant_id);
    h.write_u64(s.width);
    h.write_u64(s.height);
    h.write_u64(s.placements.size());
    for (const auto& p : s.placements) {
      h.write_text(p.part_instance_id);
      h.write_text(p.part_type_id);
      h.write_u64(p.sheet_index);
      h.write_u8(static_cast<std::uint8_t>(p.orientation_id));
      h.write_u8(static_cast<std::uint8_t>(p.orientation_id >> 8));
      // The cast maps negative coordinates one to one onto unsigned values, so distinct
      // translations stay distinct.
      h.write_u64(static_cast<std::uint64_t>(p.translation.x));
      h.write_u64(static_cast<std::uint64_t>(p.translation.y));
      feed_optional_text(h, p.order_id);
    }
  }
}

// Two layouts that differ only in placement order within a sheet, or in which copy of a part type
// sits where, get the same value. The order of the sheets still counts.
std::uint64_t irregular_layout_fingerprint(const SheetList& sheets) {
  platform::SipHash13 h(0, 0);
  struct Tuple {
    const std::string* type;
    std::uint16_t orientation;
    std::int64_t x, y;
  };
  // Reuses its capacity between calls on a thread. The entries point at strings owned by the
  // sheets argument, so they may be read only during the call that filled them.
  thread_local std::vector<Tuple> tuples;
  for (const auto& sheet : sheets) {
    h.write_text(sheet.stock_type_id);
    h.write_u64(sheet.placements.size());
    tuples.clear();
    for (const auto& p : sheet.placements)
      tuples.push_back({&p.part_type_id, p.orientation_id, p.translation.x, p.translation.y});
    // Compares all the hashed fields, and the type by its text rather than its address. Entries
    // that tie are therefore identical in the stream, and an unstable sort suffices.
    std::sort(tuples.begin(), tuples.end(), [](const Tuple& a, const Tuple& b) {
      if (*a.type != *b.type) return *a.type < *b.type;
      if (a.orientation != b.orientation) return a.orientation < b.orientation;
      if (a.x != b.x) return a.x < b.x;
      return a.y < b.y;
    });
    for (const auto& t : tuples) {
      h.write_text(*t.type);
      h.write_u8(static_cast<std::uint8_t>(t.orientation));
      h.write_u8(static_cast<std::uint8_t>(t.orientation >> 8));
      h.write_u64(static_cast<std::uint64_t>(t.x));
      h.write_u64(static_cast<std::uint64_t>(t.y));
    }
  }
  return h.finish();
}

std::uint64_t hash_sheet_layout_list(std::uint64_t k0, std::uint64_t k1, const SheetList& sheets) {
  platform::SipHash13 h(k0, k1);
  feed_sheet_list(h, sheets);
  return h.finish();
}

// Hashes pinned sheets and the decode order together, each optional part behind a flag, so an
// absent materialisation differs from a value of 0.
std::uint64_t hash_irregular_state_keyed(std::uint64_t k0, std::uint64_t k1, const IrregularProblemState& s) {
  platform::SipHash13 h(k0, k1);
  h.write_u64(s.pinned_sheets ? 1 : 0);
  if (s.pinned_sheets) feed_sheet_list(h, *s.pinned_sheets);
  h.write_u64(s.materialisation ? 1 : 0);
  if (s.materialisation) h.write_u64(*s.materialisation);
  feed_order(h, s.decode_order);
  return h.finish();
}

// Appends four coarse values without clearing out; nearby scores share a descriptor.
void irregular_elite_descriptor_of(const IrregularStateScore& sc, std::uint64_t contacts,
                                   std::vector<std::int64_t>& out) {
  constexpr auto top = static_cast<std::uint64_t>(INT64_MAX);
  out.push_back(static_cast<std::int64_t>(sc.used_sheet_count));
  // Steps of 2.5 percent: 900000 and 912000 ppm both give 36, 925000 gives 37.
  out.push_back(static_cast<std::int64_t>(sc.utilization_ppm / 25000));
  const u128 q = sc.largest_reusable_rect_area_twice / 50000;
  // The quotient is still 128 bits wide, so it is clamped before narrowing.
  out.push_back(q >= u128{top} ? INT64_MAX : static_cast<std::int64_t>(q));
  out.push_back(static_cast<std::int64_t>(std::min(contacts, top)));
}

// With pinned sheets the layout alone is the identity and the decode order is ignored, unlike in
// the keyed hash.
std::uint64_t hash_irregular_problem_state(const IrregularProblemState& s) {
  if (s.pinned_sheets) return hash_sheet_layout_list(0, 0, *s.pinned_sheets);
  std::uint64_t h = platform::kFnv1aOffset;
  auto fold = [&](std::uint64_t w) { h = platform::fnv1a_fold_word(h, w); };
  // Shifted by one so that an absent value folds 0 and a value of 0 folds 1.
  fold(s.materialisation ? *s.materialisation + 1 : 0);
  for (auto v : s.decode_order.instance_order) fold(v);
  // Marks where the instance order ends; the word after each orientation list does the same, so
  // {1},{2} folds differently from {1,2}.
  fold(0xff);
  for (const auto& list : s.decode_order.orientation_orders) {
    for (auto id : list) fold(id);
    fold(0xfe);
  }
  for (auto v : s.decode_order.stock_order) fold(v);
  return h;
}

// --- Errors ------------------------------------------------------------------------------------

std::string IrregularSolveError::message() const {
  // Cancelled and TimeLimit ignore the text field, while Refused shows it unchanged, so that text
  // must read as a full message.
  switch (kind) {
    case IrregularSolveErrorKind::Baseline: return "irregular baseline failed: " + text;
    case IrregularSolveErrorKind::StateDecode: return "irregular state decode failed: " + text;
    case IrregularSolveErrorKind::NoValidatedLayout: return "irregular search found no validated layout: " + text;
    case IrregularSolveErrorKind::Cancelled: return "irregular solve cancelled";
    case IrregularSolveErrorKind::TimeLimit: return std::string(nesting_core::kTimeLimitTooShortText);
    case IrregularSolveErrorKind::Refused: return text;
  }
  // Reached only if kind holds a value outside the enumerators.
  return "irregular solve cancelled";
}

// Cancellation keeps its own kind, which is_stop_error relies on; other decode errors become
// baseline failures carrying their message.
IrregularSolveError irregular_decode_error_to_solver_error(const nesting_irregular::IrregularDecodeError& e) {
  if (e.kind == nesting_irregular::IrregularDecodeErrorKind::Cancelled) return IrregularSolveError::cancelled();
  return IrregularSolveError::baseline(e.message());
}

std::string IrregularRefinedError::message() const {
  // The engine code is read only for the other kind.
  if (kind == IrregularRefinedErrorKind::Solve) return solve.message();
  switch (engine) {
    case IrregularEngineErrorCode::EmptySeeds: return "irregular Refined search failed: EmptySeeds";
    case IrregularEngineErrorCode::UnsupportedLocalSearchEvaluationLimit:
      return "irregular Refined search failed: UnsupportedLocalSearchEvaluationLimit";
    case IrregularEngineErrorCode::LocalSearchEvaluationLimitExceeded:
      return "irregular Refined search failed: LocalSearchEvaluationLimitExceeded";
  }
  return "irregular Refined search failed: EmptySeeds";
}

}  // namespace nesting_refined_irregular
