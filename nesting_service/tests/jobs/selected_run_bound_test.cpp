// The count of a selected job's stored run holds for what the service writes (write_selected_run_json)
// for every family and algorithm: the order's value, the layout as a value tree with its analysis,
// and the TreePacker run's record with the layout once more, over decoded layouts, layouts that
// leave everything out, external packings whose check names every box, and long escaped texts.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "../../../nesting_core/tests/layout/support.hpp"
#include "../../../nesting_irregular/tests/core_fixture.hpp"
#include "../../../packing_box/tests/fixture.hpp"
#include "../storage/box_fixture.hpp"
#include "nesting_core/decode.hpp"
#include "nesting_core/free_rects.hpp"
#include "nesting_core/model/formats.hpp"
#include "nesting_core/validate.hpp"
#include "nesting_irregular/decoder.hpp"
#include "nesting_irregular/formats.hpp"
#include "nesting_service/jobs/selected_service.hpp"
#include "nesting_service/wire/job_records.hpp"
#include "packing_box/formats.hpp"
#include "packing_box/metrics.hpp"
#include "packing_box/validate.hpp"
#include "platform/json.hpp"
#include "platform/json_enum.hpp"

namespace selected_bound_test {

namespace jobs = nesting_service::jobs;
namespace wire = nesting_service::wire;
namespace nc = nesting_core;
namespace ni = nesting_irregular;
namespace pb = packing_box;
using wire::SelectedAlgorithm;

// 2^64 - 1 prints as 18446744073709551615, 20 digits, the most that an unsigned 64-bit number can
// take in decimal.
constexpr std::uint64_t kWidest = std::numeric_limits<std::uint64_t>::max();

// 400 characters of quotes, backslashes, control characters, non-ASCII and bytes outside UTF-8
// (ids), and of what a drawing may hold (labels: no control character but tab and line break).
std::string odd_text(bool label) {
  // A round adds 15 bytes in both cases: 6 + 9 for a label, 5 + 9 + 1 for an id. The length is
  // tested before a round, so 27 rounds run and the text ends at 405 bytes, with no character cut
  // in two.
  std::string s;
  while (s.size() < 400) {
    // JSON writes a quote or backslash as two characters and control characters such as 0x02 and
    // 0x1f as six, so the stored text is much longer than the string. A count based on the plain
    // length would be too low.
    s += label ? std::string("\"\\\t\n<&") : std::string("\"\\\x02\n\x1f");
    s += "\xC5\xBE\xE2\x82\xAC\xF0\x9F\x98\x80";
    // The byte 0xFE occurs nowhere in valid UTF-8, so the count also has to hold for whatever the
    // JSON writer makes of such a byte.
    if (!label) s += "\xFE";
  }
  return s;
}

// A run of `algorithm` as the service stores it, its numbers at their widest.
wire::SelectedRun run_of(wire::ProjectFamily family, SelectedAlgorithm algorithm, platform::JsonValue order,
                         platform::JsonValue solution, std::optional<platform::JsonValue> analysis,
                         std::optional<platform::JsonValue> external) {
  // Nothing here checks that family, algorithm, analysis and external belong together; the caller
  // must keep them in step. The values are moved in, so a caller that needs its order again passes
  // a copy, as the tests do.
  wire::SelectedRun run;
  run.family = family;
  run.profile = wire::SolveProfile::standard;
  run.seed = kWidest;
  run.algorithm = algorithm;
  run.project = std::move(order);
  run.solution = std::move(solution);
  run.analysis = std::move(analysis);
  run.runtime_ms = kWidest;
  run.decoder_evaluations = algorithm == SelectedAlgorithm::tree_packer ? 0 : 1;
  run.external = std::move(external);
  return run;
}

// Checks the run's stored text against the count, and that the count is not so loose that runs
// the store could hold are refused.
void expect_counted(const wire::SelectedRun& run, std::uint64_t bound) {
  // The upper limit is four times the written text plus 1 MiB: for 100,000 stored bytes the bound
  // may be at most 400,000 + 1,048,576 = 1,448,576. The fixed part leaves room when the run itself
  // is short. EXPECT lets the remaining layouts be checked after a failure.
  const std::size_t stored = wire::write_selected_run_json(run).size();
  EXPECT_LE(stored, bound);
  EXPECT_LE(bound, 4 * stored + (std::uint64_t{1} << 20));
}

// The stock widths are side, side + 100 and side + 200, so 140, 240 and 340 for a side of 140.
// Both counts are per type: 100 and 50 give 300 sheets for 100 parts.
nc::NestingProjectWire rectangle_order(std::uint32_t sheets_per_type, std::uint64_t side, std::uint32_t quantity) {
  const std::string id = odd_text(false);
  nc::NestingProjectWire p;
  p.id = id + "order";
  for (int i = 0; i < 3; ++i) {
    nc::StockSheetType s;
    s.id = id + "stock" + std::to_string(i);
    s.width = side + 100 * i;
    s.height = side;
    s.available_quantity = sheets_per_type;
    s.material_id = "steel";
    // One type of the three carries the optional field, so the order is written both with and
    // without it.
    if (i == 2) s.source_remnant_id = id + "remnant";
    p.stock.push_back(std::move(s));
  }
  for (int i = 0; i < 2; ++i) {
    nc::PartType t;
    t.id = id + std::to_string(i);
    t.label = odd_text(true) + std::to_string(i);
    t.order_id = id;
    t.width = 90 + 40 * i;
    t.height = 70;
    t.quantity = quantity;
    t.rotation_allowed = i == 0;
    p.parts.push_back(std::move(t));
  }
  // EXPECT and not ASSERT, because ASSERT leaves with a bare return, which does not compile in a
  // function that returns a value.
  EXPECT_TRUE(nc::validate_rectangle_project(p).valid);
  return p;
}

// The bound comes from the algorithm and the order before a layout is looked at, so one number has
// to cover all four layouts of an order: 2 orders x 3 algorithms x 4 layouts = 24 runs. Layouts
// are not matched to algorithms; each one is checked under all three names.
TEST(SelectedRunBound, HoldsForEveryRectangleDecoderRun) {
  const std::vector<std::pair<const char*, nc::NestingProjectWire>> orders = {
      {"long escaped texts, a sheet a part", rectangle_order(100, 140, 50)},
      {"long escaped texts, parts of two sizes on few sheets", rectangle_order(2, 600, 40)},
  };
  for (const auto& [name, project] : orders) {
    SCOPED_TRACE(name);
    const platform::JsonValue order = nc::nesting_project_to_json_value(project);
    std::vector<nc::SolveResultWire> layouts = {nc::test::nothing_placed(project)};
    for (std::uint8_t mode = 0; mode < 3; ++mode) {
      auto decoded = nc::decode_rectangle_layout(project, mode);
      ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
      layouts.push_back(std::move(*decoded));
    }
    for (const auto algorithm :
         {SelectedAlgorithm::maxrects_bssf, SelectedAlgorithm::skyline_bottom_left, SelectedAlgorithm::guillotine_bssf}) {
      const std::uint64_t bound = jobs::selected_run_bound(algorithm, project, order);
      for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.decoder + " of " + std::to_string(layout.unplaced_part_ids.size()) + " left out");
        platform::JsonValue analysis = platform::JsonValue::object();
        analysis["waste"] = platform::to_json_value(nc::compute_reusable_waste_metrics(project, layout.sheets, 0, 0));
        expect_counted(run_of(wire::ProjectFamily::rectangles, algorithm, order, nc::solve_result_to_json_value(layout),
                              std::move(analysis), std::nullopt),
                       bound);
      }
    }
  }
}

// The sheets are 300, 400 and 500 by 200, one of each, 240,000 square units together. The 40
// rectangles of 100 x 80 alone need 320,000, so a layout of this order cannot place everything.
ni::IrregularNestingProject polygon_order() {
  const std::string id = odd_text(false);
  ni::IrregularNestingProject p;
  p.id = id + "order";
  p.unit = "mm";
  for (int i = 0; i < 3; ++i) {
    ni::StockSheetType s;
    s.id = id + "stock" + std::to_string(i);
    s.width = 300 + 100 * i;
    s.height = 200;
    s.available_quantity = 1;
    s.material_id = id + "material";
    if (i == 2) s.source_remnant_id = id + "remnant";
    p.stock.push_back(std::move(s));
  }
  ni::IrregularPartType a;
  a.id = id;
  a.order_id = id;
  a.geometry = ni::PolygonGeometry{{{0, 0}, {100, 0}, {100, 80}, {0, 80}}, {}};
  a.allowed_orientations = {{0, 0}, {1, 90000}};
  a.quantity = 40;
  // Copied once `a` is filled in, so the order id and both orientations are shared and just the
  // id, shape and quantity are replaced.
  ni::IrregularPartType b = a;
  b.id = id + "-b";
  b.geometry = ni::PolygonGeometry{{{0, 0}, {50, 0}, {0, 30}}, {}};
  b.quantity = 30;
  p.parts = {a, b};
  EXPECT_TRUE(ni::validate_irregular_project(p).valid);
  return p;
}

TEST(SelectedRunBound, HoldsForEveryPolygonRun) {
  const ni::IrregularNestingProject project = polygon_order();
  const platform::JsonValue order = ni::irregular_project_to_json_value(project);
  std::vector<ni::IrregularDecodeOutput> layouts;
  // `auto` takes a copy, since the elements of a braced list are const; the move below then
  // empties that copy.
  for (auto decoded : {core_test::nothing_placed(project),
                       ni::decode_irregular_baseline(project, ni::kSelectedBaselineCandidateBudget,
                                                     ni::kSelectedBaselineIntersectionBudget, {})}) {
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    EXPECT_FALSE(decoded->result.unplaced_part_ids.empty());  // more copies than the sheets take
    layouts.push_back(std::move(*decoded));
  }
  for (const auto algorithm : {SelectedAlgorithm::baseline, SelectedAlgorithm::tree_packer}) {
    const std::uint64_t bound = jobs::selected_run_bound(algorithm, project, order);
    for (const auto& layout : layouts) {
      SCOPED_TRACE(std::to_string(layout.result.unplaced_part_ids.size()) + " left out");
      std::optional<platform::JsonValue> external;
      // For TreePacker the same layout is written twice, as the run's solution and analysis and
      // again inside this record, so the bound has to count both copies. Reusing the baseline's
      // layouts means that no solver executable is needed.
      if (algorithm == SelectedAlgorithm::tree_packer) {
        ni::IrregularTreePackerRun record;
        record.time_limit_reached = true;
        record.objective = "bin-packing-with-leftovers";
        record.integer_grid_guard_units = 2;
        record.requested_time_limit_ms = kWidest;
        record.result = layout.result;
        record.analysis = layout.analysis;
        record.runtime_ms = kWidest;
        record.time_limit_seconds = kWidest;
        record.snapped_coordinate_count = kWidest;
        record.maximum_snap_delta_microunits = kWidest;
        external = ni::irregular_tree_packer_run_to_json_value(record);
      }
      expect_counted(run_of(wire::ProjectFamily::polygons, algorithm, order,
                            ni::irregular_solve_result_to_json_value(layout.result),
                            ni::irregular_packing_analysis_to_json_value(layout.analysis), std::move(external)),
                     bound);
    }
  }
}

// Box and container types of long escaped ids and labels under `support`. The ids are mostly
// quotes and backslashes, which the count takes at what they write: without a support rule, a
// count that kept a TreePacker run's packing once less would be seen to fall below it.
pb::BoxProject box_order(pb::SupportPolicy support) {
  // The id starts with 5 bytes and grows by 2, ending at 85, of which 80 are quotes and
  // backslashes that JSON writes as two characters each. The label grows by 13 bytes a round and
  // ends after 19 rounds at 247.
  std::string id = "\xC5\xBE\xE2\x82\xAC";
  while (id.size() < 84) id += "\"\\";
  std::string label;
  while (label.size() < 240) label += std::string("\"\\<&") + "\xC5\xBE\xE2\x82\xAC\xF0\x9F\x98\x80";
  pb::BoxProject p = box_fixture::box_order(id + "order");
  p.support = support;
  p.items.clear();
  p.containers.clear();
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i);
    // The items' first dimension is 10, 12 and 14, the containers' second is 300, 350 and 400. The
    // `u` suffixes keep the sums unsigned, because a signed variable in braces would be a
    // narrowing error for an unsigned field.
    p.items.push_back(pb::BoxItem{id + n, label + n, {10u + 2u * i, 10, 10}, 300, 10,
                                  {pb::BoxOrientation::xyz, pb::BoxOrientation::zyx}});
    p.containers.push_back(pb::ContainerType{id + "c" + n, {400, 300 + 50u * i, 100}, 1, 1000000, 1000000});
  }
  EXPECT_TRUE(pb::validate_box_project(p).valid);
  return p;
}

// Without a support rule there are 4 runs, with one there are 5, as the added packing breaks that
// rule. Box runs pass no analysis, so the packing is the whole result: written once for the
// baseline and twice for TreePacker.
TEST(SelectedRunBound, HoldsForEveryBoxRun) {
  for (const pb::SupportPolicy support : {pb::SupportPolicy{pb::SupportMode::partial_base, 60},
                                          pb::SupportPolicy{pb::SupportMode::none, 0}}) {
    SCOPED_TRACE(platform::enum_text(support.mode));
    const pb::BoxProject project = box_order(support);
    const platform::JsonValue order = pb::box_project_to_json_value(project);
    const pb::BoxResult nothing = box_test::nothing_packed(project);
    auto decoded = pb::decode_packing_program(project, jobs::box_baseline_program(project), pb::PackingStop{});
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    std::vector<std::pair<SelectedAlgorithm, pb::BoxResult>> rows = {
        {SelectedAlgorithm::baseline, nothing},    {SelectedAlgorithm::baseline, *decoded},
        {SelectedAlgorithm::tree_packer, nothing}, {SelectedAlgorithm::tree_packer, *decoded}};
    if (support.mode != pb::SupportMode::none) {
      rows.emplace_back(SelectedAlgorithm::tree_packer, box_test::unsupported_layer(project));
      // ASSERT, since this row is there for its error texts; with a shorter list it would say
      // little about the room they take.
      ASSERT_EQ(rows.back().second.validation.errors.size(), 300u);
    }
    for (const auto& [algorithm, packing] : rows) {
      SCOPED_TRACE(std::string(platform::enum_text(algorithm)) + " " + packing.algorithm + " of " +
                   std::to_string(packing.unplaced.size()) + " left out");
      std::optional<platform::JsonValue> external;
      if (algorithm == SelectedAlgorithm::tree_packer) {
        pb::BoxExternalRun record;
        record.result = packing;
        record.runtime_ms = kWidest;
        record.time_limit_seconds = kWidest;
        record.time_limit_reached = true;
        // Repeated letters will do, as the count depends on the length: 40 hex digits for a git
        // commit and 64 for a SHA-256.
        record.upstream_commit = std::string(40, 'f');
        record.executable_sha256 = std::string(64, 'e');
        record.certificate_sha256 = std::string(64, 'c');
        record.support_semantics = "post-validated by the desktop base-support checker";
        record.native_objective = "bin-packing-with-leftovers";
        record.optimization_mode = "not-anytime / profile work budget";
        external = pb::box_external_run_to_json_value(record);
      }
      expect_counted(run_of(wire::ProjectFamily::boxes, algorithm, order, pb::box_result_to_json_value(packing),
                            std::nullopt, std::move(external)),
                     jobs::selected_run_bound(algorithm, project, order));
    }
  }
}

}  // namespace selected_bound_test
