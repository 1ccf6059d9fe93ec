// The TreePacker certificate reader: bins to sheets, items to instances and orientations, and a
// bounded search for integer translations that keep every part inside and clear.
#include <chrono>
#include <cmath>

#include "nesting_irregular/metrics.hpp"
#include "nesting_irregular/treepacker.hpp"
#include "nesting_irregular/working_set.hpp"

namespace nesting_irregular {
namespace {

using platform::JsonValue;
using Error = TreePackerConversionError;
using Kind = TreePackerConversionErrorKind;

// A refusal with one text; the error list stays empty.
std::unexpected<Error> fail(Kind kind, std::string text) { return std::unexpected(Error{kind, std::move(text), {}}); }
// The same for a failed check, except that the text goes into the error list, where the final
// validation also puts its findings.
std::unexpected<Error> failed_validation(std::string text) {
  return std::unexpected(Error{Kind::ValidationFailed, {}, {std::move(text)}});
}

// Reads "id" as an index. A value that is not an object, a missing id, a negative one, or one
// stored as a floating number (3.0) gives nullopt, which the callers turn into a refusal. An id of
// 0 is valid; the upper bound is left to the caller, who knows which list it indexes.
std::optional<std::uint64_t> non_negative_id(const JsonValue& v) {
  if (!v.is_object()) return std::nullopt;
  const auto it = v.find("id");
  if (it == v.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

// The distance in millionths of a unit, rounded up, so that a real shift never reads as 0. A shift
// of 0.25 gives 250000. The negated test also catches NaN, and the upper test keeps the cast
// within 64 bits.
std::uint64_t micro_delta(double distance) {
  const double d = std::ceil(std::fabs(distance) * 1000000.0);
  if (!(d >= 0)) return 0;
  return d >= 18446744073709551615.0 ? UINT64_MAX : static_cast<std::uint64_t>(d);
}

// A placement with more than one candidate translation, found again by its sheet index and its
// position in that sheet. Entries are added in reading order, which the snapping pass relies on to
// walk them with a single cursor.
struct Pending {
  std::size_t sheet = 0;
  std::size_t position = 0;
  std::vector<SnapCandidate> candidates;
};

}  // namespace

// Gives the integers a coordinate may stand for, nearest first: one for a whole number, two for a
// fraction. 12.25 gives 12 with delta 250000, then 13 with delta 750000.
std::expected<std::vector<CoordinateCandidate>, TreePackerConversionError> read_certificate_coordinate(
    const JsonValue& item, const char* key) {
  const std::string k = key;
  if (!item.is_object() || !item.contains(k)) return fail(Kind::InvalidCertificate, "field " + k + " is missing");
  const JsonValue& v = item.at(k);
  if (!v.is_number()) return fail(Kind::InvalidCertificate, "field " + k + " is not numeric");
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return std::vector<CoordinateCandidate>{{static_cast<std::int64_t>(v.get<std::uint64_t>()), 0}};
  }
  // Integers are taken exactly and without a range check here; the snapping pass bounds the placed
  // box. An unsigned value above INT64_MAX falls through to the floating path, where its magnitude
  // is refused.
  if (v.is_number_integer() && !v.is_number_unsigned()) return std::vector<CoordinateCandidate>{{v.get<std::int64_t>(), 0}};
  const double d = v.get<double>();
  if (!std::isfinite(d) || std::fabs(d) > 1000000000.0) return fail(Kind::InexactCoordinate, v.dump());
  const double r = std::round(d);
  // Floating noise within a ten-millionth counts as the whole number itself: delta 0 and a single
  // candidate, so it is not counted as snapped.
  if (std::fabs(d - r) <= 0.0000001) return std::vector<CoordinateCandidate>{{static_cast<std::int64_t>(r), 0}};
  const double f = std::floor(d), c = std::ceil(d);
  CoordinateCandidate lo{static_cast<std::int64_t>(f), micro_delta(d - f)};
  CoordinateCandidate hi{static_cast<std::int64_t>(c), micro_delta(d - c)};
  // On equal distance the lower integer comes first: 12.5 gives 12, then 13.
  if (hi.delta < lo.delta) return std::vector<CoordinateCandidate>{hi, lo};
  return std::vector<CoordinateCandidate>{lo, hi};
}

// Works in three passes: read the bins into sheets with provisional translations, settle the
// translations sheet by sheet with a backtracking search, then compute metrics and run the full
// validation. A result is returned only if that validation passes. A given preparation must come
// from this same project, since its parts are looked up by the project's indexes.
std::expected<TreePackerIrregularConversion, TreePackerConversionError> read_treepacker_irregular_certificate(
    const IrregularNestingProject& project, const JsonValue& certificate, const PreparedIrregularProject* given) {
  if (auto subset = check_treepacker_subset(project); !subset) return std::unexpected(subset.error());
  std::optional<PreparedIrregularProject> own;
  if (!given) {
    auto made = prepare_irregular_project(project);
    if (!made) return fail(Kind::UnsupportedSubset, made.error().message());
    own = std::move(*made);
  }
  // The orientation pointers collected below point into this object, so it has to stay in place
  // until the snapping is done.
  const PreparedIrregularProject* prepared = given ? given : &*own;
  if (!certificate.is_object() || !certificate.contains("bins") || !certificate.at("bins").is_array()) {
    return fail(Kind::InvalidCertificate, "bins are missing");
  }
  const std::uint64_t instance_count = irregular_part_copy_count(project);
  // Copy numbers start at 1 and run on across all bins, so the first two copies of a part with id
  // "A" become "A#1" and "A#2".
  std::vector<std::uint32_t> next_copy(project.parts.size(), 1);
  // Stock instances count from 0 per stock type, and also run on when several bins name the same
  // type.
  std::vector<std::uint64_t> next_stock(project.stock.size(), 0);
  std::vector<IrregularSheetLayout> sheets;
  std::vector<std::vector<const PreparedOrientation*>> orientations;  // per sheet, per placement
  std::vector<Pending> pending;
  std::uint64_t snapped = 0;
  for (const auto& bin : certificate.at("bins")) {
    const auto bin_id = non_negative_id(bin);
    if (!bin_id) return fail(Kind::InvalidCertificate, "field id is missing");
    if (*bin_id >= project.stock.size()) return fail(Kind::InvalidCertificate, "unknown bin type id " + std::to_string(*bin_id));
    const StockSheetType& stock = project.stock[*bin_id];
    std::uint64_t copies = 1;
    if (const auto it = bin.find("copies"); it != bin.end()) {
      if (it->is_number_unsigned()) copies = it->get<std::uint64_t>();
      else if (it->is_number_integer() && it->get<std::int64_t>() >= 0) copies = static_cast<std::uint64_t>(it->get<std::int64_t>());
    }
    const auto items_it = bin.find("items");
    // A bin without items makes no sheet and uses up no stock.
    if (items_it == bin.end() || !items_it->is_array() || items_it->empty()) continue;
    // Outside input: no certificate may ask for more sheets than the order can use, whatever
    // its copy count, before a single sheet is built.
    std::uint64_t allowed = instance_count;
    if (stock.available_quantity) allowed = std::min<std::uint64_t>(allowed, *stock.available_quantity);
    // The first test keeps the subtraction from wrapping. With 5 sheets allowed and 3 already
    // used, 3 more copies are refused because 3 > 5 - 3.
    if (copies > allowed || next_stock[*bin_id] > allowed - copies) {
      return fail(Kind::InvalidCertificate, "bin copies exceed the sheets the order allows");
    }
    for (std::uint64_t copy = 0; copy < copies; ++copy) {
      if (next_stock[*bin_id] >= UINT32_MAX) return fail(Kind::ConversionOverflow, "counting stock instances");
      IrregularSheetLayout sheet;
      sheet.sheet_index = sheets.size();
      sheet.stock_type_id = stock.id;
      sheet.material_id = stock.material_id;
      sheet.source_remnant_id = stock.source_remnant_id;
      sheet.stock_instance_index = static_cast<std::uint32_t>(next_stock[*bin_id]++);
      sheet.width = stock.width;
      sheet.height = stock.height;
      std::vector<const PreparedOrientation*> sheet_orientations;
      // The items are read again for each copy of the bin, so every copy gets instance numbers of
      // its own.
      for (const auto& item : *items_it) {
        const auto item_id = non_negative_id(item);
        if (!item_id) return fail(Kind::InvalidCertificate, "field id is missing");
        if (*item_id >= project.parts.size()) {
          return fail(Kind::InvalidCertificate, "unknown item type id " + std::to_string(*item_id));
        }
        const auto& part = project.parts[*item_id];
        if (const auto m = item.find("mirror"); m != item.end() && m->is_boolean() && m->get<bool>()) {
          return fail(Kind::UnsupportedSubset, "mirrored certificate items");
        }
        const auto a = item.find("angle");
        if (a == item.end()) return fail(Kind::InvalidCertificate, "field angle is missing");
        if (!a->is_number()) return fail(Kind::InvalidCertificate, "field angle is not numeric");
        std::int64_t angle = 0;
        // INT64_MIN is left to the floating branch, which refuses it for its magnitude.
        if (a->is_number_integer() && !a->is_number_unsigned() && a->get<std::int64_t>() != INT64_MIN) {
          angle = a->get<std::int64_t>();
        } else if (a->is_number_unsigned() && a->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
          angle = static_cast<std::int64_t>(a->get<std::uint64_t>());
        } else {
          // Magnitudes of 2^63 and beyond are refused, so the angle always has a 64-bit value.
          const double d = a->get<double>();
          if (!std::isfinite(d) || std::fabs(d) >= 9223372036854775808.0) return fail(Kind::InexactCoordinate, a->dump());
          const double r = std::round(d);
          if (std::fabs(d - r) > 0.0000001) return fail(Kind::InexactCoordinate, a->dump());
          angle = static_cast<std::int64_t>(r);
        }
        // Allowed angles are in thousandths of a degree, so 90 is compared as 90000; 128 bits hold
        // the product for any 64-bit angle. Angles are not wrapped: 360 does not match an allowed
        // 0.
        const i128 mdeg = static_cast<i128>(angle) * 1000;
        const OrientationSpec* allowed = nullptr;
        for (const auto& o : part.allowed_orientations) {
          if (static_cast<i128>(o.angle_mdeg) == mdeg) {
            allowed = &o;
            break;
          }
        }
        if (!allowed) {
          return fail(Kind::InvalidCertificate,
                      "item type " + std::to_string(*item_id) + " uses forbidden angle " + std::to_string(angle));
        }
        const PreparedOrientation* po = prepared->parts[*item_id].find_orientation(allowed->id);
        if (!po) return fail(Kind::InvalidCertificate, "prepared orientation is missing");
        auto xs = read_certificate_coordinate(item, "x");
        if (!xs) return std::unexpected(xs.error());
        auto ys = read_certificate_coordinate(item, "y");
        if (!ys) return std::unexpected(ys.error());
        // Counts coordinates, not items: a placement with fractional x and y adds two.
        if (xs->size() > 1 && snapped != UINT64_MAX) ++snapped;
        if (ys->size() > 1 && snapped != UINT64_MAX) ++snapped;
        if (stock.margins.left > static_cast<std::uint64_t>(INT64_MAX)) {
          return fail(Kind::ConversionOverflow, "converting stock left margin");
        }
        if (stock.margins.top > static_cast<std::uint64_t>(INT64_MAX)) {
          return fail(Kind::ConversionOverflow, "converting stock top margin");
        }
        // Certificate coordinates are shifted by the left and top margins to become sheet
        // coordinates. Two candidates on each axis give up to four translations.
        std::vector<SnapCandidate> combined;
        for (const auto& cx : *xs) {
          for (const auto& cy : *ys) {
            SnapCandidate c;
            if (__builtin_add_overflow(cx.value, static_cast<std::int64_t>(stock.margins.left), &c.x)) {
              return fail(Kind::ConversionOverflow, "converting TreePacker X placement");
            }
            if (__builtin_add_overflow(cy.value, static_cast<std::int64_t>(stock.margins.top), &c.y)) {
              return fail(Kind::ConversionOverflow, "converting TreePacker Y placement");
            }
            // A translation is as far off as its worse axis. For x 12.25 and y 3.5, before
            // margins, (12,3) and (12,4) have 500000, (13,3) and (13,4) have 750000, and they are
            // sorted in that order.
            c.delta = std::max(cx.delta, cy.delta);
            combined.push_back(c);
          }
        }
        std::stable_sort(combined.begin(), combined.end(), [](const SnapCandidate& a, const SnapCandidate& b) {
          if (a.delta != b.delta) return a.delta < b.delta;
          if (a.x != b.x) return a.x < b.x;
          return a.y < b.y;
        });
        combined.erase(std::unique(combined.begin(), combined.end(),
                                   [](const SnapCandidate& a, const SnapCandidate& b) { return a.x == b.x && a.y == b.y; }),
                       combined.end());
        std::uint32_t& n = next_copy[*item_id];
        if (n == UINT32_MAX) return fail(Kind::ConversionOverflow, "counting item instances");
        const std::uint32_t copy_number = n++;
        // The sheet is not in the list yet, so the list's size is the index it will get.
        if (combined.size() > 1) pending.push_back(Pending{sheets.size(), sheet.placements.size(), combined});
        // The nearest candidate is stored for now. For a placement with a single candidate, the
        // snapping pass reads it back from here.
        sheet.placements.push_back(PolygonPlacement{part.id + "#" + std::to_string(copy_number), part.id,
                                                    sheet.sheet_index, allowed->id, Point{combined[0].x, combined[0].y},
                                                    part.order_id});
        sheet_orientations.push_back(po);
      }
      sheets.push_back(std::move(sheet));
      orientations.push_back(std::move(sheet_orientations));
    }
  }

  // Snapping: per sheet, one candidate per placement, inside the admissible area and clear.
  const std::uint64_t s = std::max(project.kerf, project.item_item_clearance);
  const std::uint64_t c = project.item_boundary_clearance;
  // The time allowance and the trial count are shared by all sheets, not renewed for each.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  std::uint64_t trials = 0;
  std::uint64_t max_delta = 0;
  std::size_t next_pending = 0;
  for (std::size_t si = 0; si < sheets.size(); ++si) {
    auto& sheet = sheets[si];
    const StockSheetType* stock = nullptr;
    for (const auto& st : project.stock) {
      if (st.id == sheet.stock_type_id) {
        stock = &st;
        break;
      }
    }
    // The admissible area, with checked arithmetic: an area that does not exist admits nothing.
    i128 left = static_cast<i128>(stock->margins.left) + c, top = static_cast<i128>(stock->margins.top) + c;
    i128 right = static_cast<i128>(stock->width) - stock->margins.right - c;
    i128 bottom = static_cast<i128>(stock->height) - stock->margins.bottom - c;
    const std::size_t n = sheet.placements.size();
    std::vector<std::vector<SnapCandidate>> admissible(n);
    for (std::size_t k = 0; k < n; ++k) {
      std::vector<SnapCandidate> all;
      // Pending entries lie in the same sheet and position order as these loops, so only the next
      // one can match.
      if (next_pending < pending.size() && pending[next_pending].sheet == si && pending[next_pending].position == k) {
        all = pending[next_pending++].candidates;
      } else {
        all = {SnapCandidate{sheet.placements[k].translation.x, sheet.placements[k].translation.y, 0}};
      }
      const PreparedOrientation& o = *orientations[si][k];
      for (const auto& cand : all) {
        std::int64_t b[4];
        constexpr std::int64_t kSafe = 1000000000;
        if (__builtin_add_overflow(cand.x, o.min_x, &b[0]) || __builtin_add_overflow(cand.y, o.min_y, &b[1]) ||
            __builtin_add_overflow(cand.x, o.max_x, &b[2]) || __builtin_add_overflow(cand.y, o.max_y, &b[3])) {
          return failed_validation("integer polygon arithmetic overflow");
        }
        // One candidate whose box passes this limit fails the whole certificate, even if another
        // candidate of the placement would fit.
        for (auto v : b) {
          if (v > kSafe || v < -kSafe) return failed_validation("integer polygon arithmetic overflow");
        }
        // Touching the edge of the admissible area is allowed.
        if (b[0] >= left && b[1] >= top && b[2] <= right && b[3] <= bottom) admissible[k].push_back(cand);
      }
      if (admissible[k].empty()) return failed_validation("No integer snap stays inside the sheet");
    }
    // Placements with the fewest candidates are decided first, so fixed ones come before those
    // with a choice and dead ends show early.
    std::vector<std::size_t> visit(n);
    for (std::size_t k = 0; k < n; ++k) visit[k] = k;
    std::stable_sort(visit.begin(), visit.end(),
                     [&](std::size_t a, std::size_t b) { return admissible[a].size() < admissible[b].size(); });
    const auto clear = [&](std::size_t a, const SnapCandidate& ca, std::size_t b,
                           const SnapCandidate& cb) -> std::expected<bool, Error> {
      auto r = nesting_geometry::exact_polygon_pair_clear(*orientations[si][a]->collision, ca.x, ca.y,
                                                          *orientations[si][b]->collision, cb.x, cb.y, s);
      if (!r) return failed_validation(r.error().message());
      return *r;
    };
    // `next` is indexed by search depth and holds the candidate to try next there; `chosen` is
    // indexed by placement. `visit` translates from depth to placement.
    std::vector<std::size_t> next(n, 0);
    std::vector<std::optional<std::size_t>> chosen(n);
    std::size_t depth = 0;
    while (depth < n) {
      // Running out of allowance leaves the question open, so it is reported as unsupported rather
      // than as a failed validation. It is checked once per search step, not per trial.
      if (trials >= 100000 || std::chrono::steady_clock::now() >= deadline) {
        return fail(Kind::UnsupportedSubset, "bounded local integer snapping exhausted its search allowance");
      }
      const std::size_t p = visit[depth];
      bool placed = false;
      while (next[depth] < admissible[p].size()) {
        const SnapCandidate& cand = admissible[p][next[depth]++];
        ++trials;
        bool ok = true;
        // The candidate must be clear of every placement already decided.
        for (std::size_t d = 0; d < depth && ok; ++d) {
          const std::size_t q = visit[d];
          auto r = clear(p, cand, q, admissible[q][*chosen[q]]);
          if (!r) return std::unexpected(r.error());
          ok = *r;
        }
        // Looking ahead, each undecided placement must keep at least one candidate clear of this
        // one; otherwise the candidate is dropped before going deeper.
        for (std::size_t d = depth + 1; d < n && ok; ++d) {
          const std::size_t q = visit[d];
          bool any = false;
          for (const auto& other : admissible[q]) {
            auto r = clear(p, cand, q, other);
            if (!r) return std::unexpected(r.error());
            if (*r) {
              any = true;
              break;
            }
          }
          ok = any;
        }
        if (ok) {
          // `next` has already moved past the candidate, hence the minus one. The following depth
          // starts again from its first candidate.
          chosen[p] = next[depth] - 1;
          if (depth + 1 < n) next[depth + 1] = 0;
          ++depth;
          placed = true;
          break;
        }
      }
      if (placed) continue;
      // No candidate is left here: rewind this depth and step back one. The earlier placement
      // resumes at its next untried candidate, since its `next` was kept. With nothing earlier to
      // change, no combination exists.
      chosen[p].reset();
      next[depth] = 0;
      if (depth == 0) return failed_validation("No non-overlapping integer snapping exists in the bounded neighbourhood");
      --depth;
      chosen[visit[depth]].reset();
    }
    // The search ended with every placement decided, so each `chosen` holds a value.
    for (std::size_t k = 0; k < n; ++k) {
      const SnapCandidate& cand = admissible[k][*chosen[k]];
      sheet.placements[k].translation = {cand.x, cand.y};
      max_delta = std::max(max_delta, cand.delta);
    }
  }

  auto metrics = compute_irregular_metrics(project, sheets, prepared);
  if (!metrics) return failed_validation(metrics.error().message());
  TreePackerIrregularConversion out;
  auto& r = out.result;
  r.schema_version = project.schema_version;
  r.project_id = project.id;
  r.decoder = "treepacker_irregular";
  r.sheets = std::move(sheets);
  r.metrics = *metrics;
  // The report starts as not valid and is replaced only after the validator has accepted the
  // result.
  r.validation = ValidationReport{false, {}};
  auto report = validate_irregular_result(project, r, prepared);
  if (!report.valid) return std::unexpected(Error{Kind::ValidationFailed, {}, std::move(report.errors)});
  r.validation = std::move(report);
  out.snapped_coordinate_count = snapped;
  out.maximum_snap_delta_microunits = max_delta;
  return out;
}

}  // namespace nesting_irregular
