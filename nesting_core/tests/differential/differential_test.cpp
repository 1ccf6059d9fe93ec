// The decoders, the layout validator and cut planning against their reference copies: thousands
// of seeded random orders (mixed sizes, kerf, margins, several stock types with limits, materials
// and grain, rotation on and off, programs with orientations and hints, stock orders) must give
// exactly the same results, plans and messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "nesting_core/cut_plan.hpp"
#include "nesting_core/decode.hpp"
#include "nesting_core/decoders.hpp"
#include "nesting_core/metrics.hpp"
#include "nesting_core/validate.hpp"
#include "reference/reference.hpp"

namespace nesting_core {
namespace {

using Rng = std::mt19937_64;

// Seeded random projects, item lists and layouts are run through the current code and through
// nesting_core::reference, and the outcomes must be equal. random_project feeds random_items and
// the decoders, and successful results are then damaged by broken_copies to compare the
// validators. Two further tests compare cut planning on synthetic grid sheets and on sheets made
// by the reference decoders. Each test hands one generator by reference to the helpers, so adding,
// dropping or reordering a draw changes the cases that follow. Ranges given to pick include both
// ends and need lo <= hi.
std::uint64_t pick(Rng& rng, std::uint64_t lo, std::uint64_t hi) {
  return std::uniform_int_distribution<std::uint64_t>(lo, hi)(rng);
}
// The draw is 1 to 100, so 0 percent never holds and 100 percent always does.
bool chance(Rng& rng, unsigned percent) { return pick(rng, 1, 100) <= percent; }

const std::vector<std::string> kMaterials = {"oak", "pine"};

GrainDirection random_grain(Rng& rng, unsigned percent) {
  // The percentage covers having any grain at all; the direction is then an even split, so 20
  // gives each direction in about 10 percent of calls.
  if (!chance(rng, percent)) return GrainDirection::none;
  return chance(rng, 50) ? GrainDirection::along_width : GrainDirection::along_height;
}

// An order of up to `max_instances` part instances. Most are valid; a few break a project rule
// (so both sides must report the same messages).
NestingProjectWire random_project(Rng& rng, std::size_t max_instances) {
  NestingProjectWire p;
  p.id = "order";
  // The repeated 0 makes a kerf of zero come up in two out of five projects.
  p.kerf = std::vector<std::uint64_t>{0, 0, 1, 2, 5}[pick(rng, 0, 4)];
  p.machine.allow_common_line = chance(rng, 50);
  p.machine.require_guillotine = chance(rng, 10);
  if (chance(rng, 30)) p.machine.cut_speed_units_per_minute = pick(rng, 1000, 20000);
  p.machine.pierce_time_ms = pick(rng, 0, 500);
  const std::size_t stock_types = pick(rng, 1, 4);
  // Starting at the maximum lets the first sheet always lower it. The part sizes further down are
  // scaled from the result.
  std::uint64_t smallest_side = std::numeric_limits<std::uint64_t>::max();
  for (std::size_t t = 0; t < stock_types; ++t) {
    StockSheetType s;
    s.id = "S" + std::to_string(t);
    s.width = pick(rng, 200, 3000);
    s.height = pick(rng, 200, 2000);
    if (chance(rng, 50)) {
      s.margins = {pick(rng, 0, 20), pick(rng, 0, 20), pick(rng, 0, 20), pick(rng, 0, 20)};
    }
    if (chance(rng, 40)) s.available_quantity = static_cast<std::uint32_t>(pick(rng, 1, 4));
    if (chance(rng, 60)) s.cost_micros = pick(rng, 1, 5) * 1'000'000;
    if (chance(rng, 25)) s.material_id = kMaterials[pick(rng, 0, 1)];
    // Only stock with a material can name a source remnant, and the && skips the draw when there
    // is no material.
    if (s.material_id && chance(rng, 30)) s.source_remnant_id = "R" + std::to_string(t);
    s.grain_direction = random_grain(rng, 20);
    smallest_side = std::min({smallest_side, s.width, s.height});
    p.stock.push_back(s);
  }
  // Usually an unlimited stock type without material or grain, so that most orders decode.
  if (chance(rng, 80)) {
    StockSheetType s;
    s.id = "plain";
    s.width = pick(rng, 500, 2500);
    s.height = pick(rng, 500, 2500);
    s.cost_micros = pick(rng, 0, 9) * 1'000'000;
    smallest_side = std::min({smallest_side, s.width, s.height});
    // The upper bound is size(), not size() - 1, so the plain stock can also go in at the end.
    p.stock.insert(p.stock.begin() + static_cast<std::ptrdiff_t>(pick(rng, 0, p.stock.size())), s);
  }
  const std::size_t limit = pick(rng, 1, max_instances);
  const bool repeated_sizes = chance(rng, 30);
  // Margins take at most 20 from each edge, so 40 off the smallest sheet side leaves a length that
  // is usable on every stock type. Sheet sides start at 200, so the subtraction cannot wrap.
  const std::uint64_t side = std::max<std::uint64_t>(smallest_side - 40, 20);
  std::size_t made = 0;
  for (std::size_t t = 0; made < limit; ++t) {
    PartType part;
    part.id = "P" + std::to_string(t);
    // Width and height come from two separate draws, so a repeat may join one part's width to
    // another's height. Without t > 0 the bound t - 1 would wrap while there are no parts yet.
    if (repeated_sizes && t > 0 && chance(rng, 60)) {
      part.width = p.parts[pick(rng, 0, t - 1)].width;
      part.height = p.parts[pick(rng, 0, t - 1)].height;
    } else if (chance(rng, 70)) {
      // With side = 160, small parts measure 5 to 26 and the large ones below 26 to 120.
      part.width = pick(rng, 5, std::max<std::uint64_t>(side / 6, 6));
      part.height = pick(rng, 5, std::max<std::uint64_t>(side / 6, 6));
    } else {
      part.width = pick(rng, side / 6, side * 3 / 4);
      part.height = pick(rng, side / 6, side * 3 / 4);
    }
    if (chance(rng, 10)) part.height = part.width;
    // Capping at what is left makes the quantities add up to exactly limit: with limit 30 and 18
    // made, a draw of 25 becomes 12. A quantity is at least 1, so the loop always ends.
    part.quantity = static_cast<std::uint32_t>(std::min<std::uint64_t>(pick(rng, 1, 25), limit - made));
    part.rotation_allowed = chance(rng, 60);
    if (chance(rng, 10)) part.material_id = kMaterials[pick(rng, 0, 1)];
    part.grain_direction = random_grain(rng, 10);
    if (chance(rng, 20)) part.order_id = "O" + std::to_string(pick(rng, 1, 3));
    if (chance(rng, 30)) part.label = "label " + std::to_string(t);
    made += part.quantity;
    p.parts.push_back(part);
  }
  // limit is at least 1, so there is always a first part to change.
  if (chance(rng, 2)) p.parts.front().width = 0;  // a project error
  return p;
}

// The baseline items, or a program: shuffled, with orientations and hints on some items.
std::vector<ProgramItem> random_items(Rng& rng, const NestingProjectWire& project) {
  std::vector<ProgramItem> items = prepare_rectangle_decode_order(project);
  // About 40 percent of the lists keep the baseline order and carry no changes. The empty check
  // also keeps items.size() - 1 below from wrapping.
  if (chance(rng, 40) || items.empty()) return items;
  if (chance(rng, 70)) std::shuffle(items.begin(), items.end(), rng);
  // The share of hinted items is drawn once per list, so some programs have hardly any hints and
  // others have them on more than half of the items.
  const unsigned hinted = static_cast<unsigned>(pick(rng, 0, 60));
  for (ProgramItem& item : items) {
    if (chance(rng, 20)) {
      // Rotated is set only where the part allows it; other parts picked here become Upright.
      item.orientation = item.instance.rotation_allowed && chance(rng, 50) ? OrientationMode::Rotated
                                                                           : OrientationMode::Upright;
    }
    if (!chance(rng, hinted)) continue;
    switch (pick(rng, 0, 3)) {
      // The index is not tied to how many sheets a decode opens, so a hint may name a sheet that
      // never exists.
      case 0: item.hint = PlacementHint::preferred_sheet(pick(rng, 0, 4)); break;
      case 1: {
        const auto& s = project.stock[pick(rng, 0, project.stock.size() - 1)];
        // A position hint is met only by an exact match of x and y. Half of them therefore use the
        // inner margin corner of a stock type, a far likelier spot for a part than a free draw
        // from 0 to 800.
        const bool corner = chance(rng, 50);
        item.hint = PlacementHint::preferred_position(pick(rng, 0, 3), corner ? s.margins.left : pick(rng, 0, 800),
                                                      corner ? s.margins.top : pick(rng, 0, 800));
        break;
      }
      default: {
        // The partner may be the item itself or one that comes later in the list, and about 5
        // percent of these hints name an instance the project does not have.
        const auto& partner = items[pick(rng, 0, items.size() - 1)].instance.part_instance_id;
        item.hint = PlacementHint::adjacent(chance(rng, 95) ? partner : "nobody#1",
                                            static_cast<AdjacencySide>(pick(rng, 0, 3)));
        break;
      }
    }
  }
  return items;
}

// Returns a permutation of 0 to count - 1, so each stock type is named exactly once.
std::vector<std::size_t> random_stock_order(Rng& rng, std::size_t count) {
  std::vector<std::size_t> order(count);
  for (std::size_t i = 0; i < count; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  return order;
}

using Decoder = DecodeResult (*)(const NestingProjectWire&, std::vector<ProgramItem>, StockOrderView);

// Both function pointers share one signature, so a single loop can drive every pair; name tells
// the decoders apart in failure messages.
struct DecoderPair {
  const char* name;
  Decoder current;
  Decoder reference;
};

// Both tests that run decoders walk this table, so a new entry is picked up by each of them.
const DecoderPair kDecoders[] = {
    {"maxrects", decode_maxrects_bssf, reference::decode_maxrects_bssf},
    {"skyline", decode_skyline_bottom_left, reference::decode_skyline_bottom_left},
    {"guillotine", decode_guillotine_bssf, reference::decode_guillotine_bssf},
};

// Gives only the error message or the sheet count, so two results that differ inside their sheets
// can read the same here.
std::string describe(const DecodeResult& r) {
  if (!r) return "error: " + r.error().message();
  return "result with " + std::to_string(r->sheets.size()) + " sheets";
}

// Copies of a decoded result, each broken in one way the validator must report.
std::vector<SolveResultWire> broken_copies(Rng& rng, const SolveResultWire& good) {
  std::vector<SolveResultWire> out;
  // Picks a random placement as a sheet index and a placement index. Empty sheets are filtered out
  // first, since size() - 1 would wrap on them; nullopt means the layout has no placement at all.
  auto with_placements = [&]() -> std::optional<std::pair<std::size_t, std::size_t>> {
    std::vector<std::size_t> candidates;
    for (std::size_t s = 0; s < good.sheets.size(); ++s) {
      if (!good.sheets[s].placements.empty()) candidates.push_back(s);
    }
    if (candidates.empty()) return std::nullopt;
    const std::size_t s = candidates[pick(rng, 0, candidates.size() - 1)];
    return std::pair(s, pick(rng, 0, good.sheets[s].placements.size() - 1));
  };
  for (int kind = 0; kind < 9; ++kind) {
    // Every kind starts from a fresh copy, so faults do not pile up. The indexes in at are drawn
    // from good and hold in r because nothing has been changed yet.
    SolveResultWire r = good;
    const auto at = with_placements();
    if (!at) break;
    auto& sheet = r.sheets[at->first];
    Placement& p = sheet.placements[at->second];
    switch (kind) {
      // The new corner may be anywhere on the sheet, so the part can overlap others, enter a
      // margin or run past an edge.
      case 0: p.x = pick(rng, 0, sheet.width); p.y = pick(rng, 0, sheet.height); break;
      case 1: p.width += pick(rng, 1, 50); break;
      // push_back accepts an element of its own vector, but the growth may move the elements, so p
      // must not be used afterwards. The same goes for sheet in case 4.
      case 2: sheet.placements.push_back(p); break;
      case 3: sheet.placements.erase(sheet.placements.begin() + static_cast<std::ptrdiff_t>(at->second)); break;
      case 4: r.sheets.push_back(sheet); break;
      // x ends up within 3 of the 64-bit maximum, so adding a part width of 5 or more goes past
      // the range.
      case 5: p.x = std::numeric_limits<std::uint64_t>::max() - pick(rng, 0, 3); break;
      case 6:
        // Every placement of the sheet moved onto a coarse grid: many overlaps and touching edges.
        for (auto& q : sheet.placements) {
          q.x = pick(rng, 0, 6) * 100;
          q.y = pick(rng, 0, 6) * 100;
        }
        break;
      // The placements stay as they were and only a stored length is off by one, which puts the
      // comparison of the plans themselves to work.
      case 7: if (!r.cut_plans.empty()) r.cut_plans.back().common_line_length += 1; break;
      default: p.part_instance_id = "stranger#1"; break;
    }
    out.push_back(std::move(r));
  }
  return out;
}

TEST(DecoderDifferential, RandomOrdersDecodeExactlyAsTheReference) {
  // The fixed seed repeats the same cases on every run with one standard library; another library
  // may turn the same generator output into different draws and shuffles.
  Rng rng(20261215);
  std::size_t decoded = 0, failed = 0;
  for (int round = 0; round < 2500; ++round) {
    // Ten of the 2500 rounds allow up to 2000 instances, another 240 up to 400, and the rest 120.
    const std::size_t max_instances = round % 250 == 0 ? 2000 : round % 10 == 0 ? 400 : 120;
    const NestingProjectWire project = random_project(rng, max_instances);
    const std::vector<ProgramItem> items = random_items(rng, project);
    const std::vector<std::size_t> order = random_stock_order(rng, project.stock.size());
    const bool ordered = chance(rng, 50);
    // nullopt passes no stock order at all. Otherwise the view only points into order, which has
    // to outlive the decoder calls below.
    const StockOrderView view = ordered ? StockOrderView(std::span<const std::size_t>(order)) : std::nullopt;
    for (const DecoderPair& d : kDecoders) {
      const DecodeResult expected = d.reference(project, items, view);
      const DecodeResult actual = d.current(project, items, view);
      // The whole outcome is compared, so when the reference fails the current decoder must fail
      // with an equal error.
      ASSERT_EQ(actual, expected) << d.name << " round " << round << ": expected " << describe(expected)
                                  << ", got " << describe(actual);
      if (!expected) {
        ++failed;
        continue;
      }
      ++decoded;
      // Only every fourth round goes on to the broken copies, of which there are up to nine for
      // each decoded result.
      if (round % 4 != 0) continue;
      for (const SolveResultWire& broken : broken_copies(rng, *expected)) {
        // What must match is the two reports; whether they call the layout valid is not asserted.
        ASSERT_EQ(validate_rectangle_layout(project, broken), reference::validate_rectangle_layout(project, broken))
            << d.name << " round " << round;
      }
    }
  }
  // The generator must exercise both outcomes.
  EXPECT_GT(decoded, 4000u);
  // The 2500 rounds and three decoders give 7500 outcomes. A generator that drifts towards one
  // kind fails here even when every comparison holds.
  EXPECT_GT(failed, 50u);
}

// Random placements on a coarse grid (touching, overlapping, zero-sized, at the coordinate limit):
// the same cut plans and common-line lengths.
TEST(DecoderDifferential, CutPlansAndCommonLinesMatchTheReference) {
  Rng rng(7);
  const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
  for (int round = 0; round < 3000; ++round) {
    SheetLayout sheet;
    sheet.sheet_index = pick(rng, 0, 3);
    sheet.width = pick(rng, 100, 1000);
    sheet.height = pick(rng, 100, 1000);
    const std::uint64_t cell = pick(rng, 5, 60);
    const std::size_t n = pick(rng, 0, round % 20 == 0 ? 200 : 30);
    for (std::size_t i = 0; i < n; ++i) {
      Placement p;
      // Drawing n ids out of n + 1 always leaves at least one instance missing and often repeats
      // another, so the validators have both to report.
      p.part_instance_id = "T#" + std::to_string(pick(rng, 1, n + 1));
      p.x = pick(rng, 0, 12) * cell;
      p.y = pick(rng, 0, 12) * cell;
      // Multiples of cell make edges meet exactly. The extra 0 to 3 shifts some by about a kerf,
      // which is drawn from the same range, and a factor of 0 gives zero-sized parts.
      p.width = pick(rng, 0, 3) * cell + (chance(rng, 20) ? pick(rng, 0, 3) : 0);
      p.height = pick(rng, 0, 3) * cell + (chance(rng, 20) ? pick(rng, 0, 3) : 0);
      // A coordinate this close to the limit makes x + width or y + height reach or pass the
      // 64-bit range.
      if (chance(rng, 3)) p.x = top - pick(rng, 0, 2);
      if (chance(rng, 3)) p.height = top - pick(rng, 0, 2);
      sheet.placements.push_back(p);
    }
    const Margins margins{pick(rng, 0, 10), pick(rng, 0, 10), pick(rng, 0, 10), pick(rng, 0, 10)};
    const std::uint64_t kerf = pick(rng, 0, 3);
    ASSERT_EQ(common_line_length(sheet.placements), reference::common_line_length(sheet.placements))
        << "round " << round;
    ASSERT_EQ(plan_sheet_cuts(sheet, margins, kerf), reference::plan_sheet_cuts(sheet, margins, kerf))
        << "round " << round;
    // The check of the same sheet: its pair test sweeps the overlapping, touching and zero-sized
    // parts as the reference compares every pair.
    NestingProjectWire project;
    project.id = "p";
    project.kerf = kerf;
    // The references from emplace_back stay valid because neither vector grows again.
    StockSheetType& stock = project.stock.emplace_back();
    stock.id = "S";
    stock.width = sheet.width;
    stock.height = sheet.height;
    stock.margins = margins;
    PartType& part = project.parts.emplace_back();
    part.id = "T";
    // The declared part is one cell square, so placements of any other size do not match their
    // type.
    part.width = part.height = cell;
    part.quantity = static_cast<std::uint32_t>(n + 1);
    SolveResultWire result;
    result.project_id = project.id;
    // The id has to be set before the sheet is copied into result, because the calls below read
    // that copy.
    sheet.stock_type_id = stock.id;
    result.sheets.push_back(sheet);
    // Plans come before metrics, which take them as input. Both validators then receive the same
    // figures.
    result.cut_plans = compute_cut_plans(project, result.sheets);
    result.metrics = compute_solve_metrics(project, result.sheets, result.cut_plans);
    ASSERT_EQ(validate_rectangle_layout(project, result), reference::validate_rectangle_layout(project, result))
        << "round " << round;
  }
}

// Layouts made by the decoders themselves: tight, guillotine-shaped, with many touching edges.
TEST(DecoderDifferential, DecodedSheetsPlanAndValidateAsTheReference) {
  Rng rng(99);
  for (int round = 0; round < 300; ++round) {
    NestingProjectWire project = random_project(rng, 300);
    // random_project sometimes sets this width to 0; raising it to 1 removes that project error so
    // the round can still produce a layout.
    project.parts.front().width = std::max<std::uint64_t>(project.parts.front().width, 1);
    for (const DecoderPair& d : kDecoders) {
      // The reference decoder makes the layouts, so the inputs of this test do not depend on the
      // current decoders.
      auto result = d.reference(project, prepare_rectangle_decode_order(project), std::nullopt);
      // An order that does not decode leaves nothing to plan or validate; the first test compares
      // those errors.
      if (!result) continue;
      ASSERT_EQ(compute_cut_plans(project, result->sheets), reference::compute_cut_plans(project, result->sheets));
      ASSERT_EQ(compute_cut_plans_and_metrics(project, result->sheets),
                reference::compute_cut_plans_and_metrics(project, result->sheets));
      ASSERT_EQ(validate_rectangle_layout(project, *result), reference::validate_rectangle_layout(project, *result));
    }
  }
}

}  // namespace
}  // namespace nesting_core
