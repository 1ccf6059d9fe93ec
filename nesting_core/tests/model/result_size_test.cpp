// The bound of a refined job's stored result holds for the layouts the decoders give and for
// layouts that leave every part out, whatever the ids hold (escapes, bytes outside UTF-8).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nesting_core/decode.hpp"
#include "nesting_core/model/formats.hpp"
#include "nesting_core/result_size.hpp"
#include "nesting_core/validate.hpp"
#include "platform/json.hpp"
#include "../layout/support.hpp"

namespace {

namespace nc = nesting_core;

nc::NestingProjectWire bound_order(std::vector<nc::PartType> parts, std::uint64_t side, std::optional<std::uint32_t> sheets) {
  nc::StockSheetType s = nc::test::stock("S", side, side);
  s.available_quantity = sheets;
  nc::NestingProjectWire p = nc::test::project({s}, std::move(parts));
  p.id = "bound";
  return p;
}

nc::PartType bound_part(std::string id, std::uint64_t w, std::uint64_t h, std::uint32_t quantity, std::string label = "",
              std::optional<std::string> order_id = std::nullopt) {
  nc::PartType t = nc::test::part(std::move(id), w, h, quantity, true);
  t.label = std::move(label);
  t.order_id = std::move(order_id);
  return t;
}

// A job result holding `layout` in each of its five places: three baselines that differ by their
// decoder's name, the second chosen, and a refined layout of its own, so four are stored whole.
nc::SolveJobResult bound_holding(const nc::SolveResultWire& layout) {
  nc::SolveJobResult j;
  j.project_id = layout.project_id;
  j.baselines = {layout, layout, layout};
  j.baselines[0].decoder += "/first";
  j.baselines[2].decoder += "/third";
  j.baseline = j.baselines[1];
  j.refined = layout;
  j.refined.decoder = "refined_quick+" + layout.decoder;
  return j;
}

// Stock of three steel types with long and escaped ids and remnant ids, two sheets each, and one
// wood sheet.
nc::NestingProjectWire bound_many_stock_order(std::vector<nc::PartType> parts, const std::string& text) {
  std::vector<nc::StockSheetType> stock;
  for (int i = 0; i < 4; ++i) {
    nc::StockSheetType s = nc::test::stock(text + "stock" + std::to_string(i), 400 + 100 * i, 300);
    s.available_quantity = i == 3 ? 1 : 2;
    s.material_id = i == 3 ? text + "wood" : "steel";
    if (i == 2) s.source_remnant_id = text + "remnant";
    stock.push_back(std::move(s));
  }
  nc::NestingProjectWire p = nc::test::project(std::move(stock), std::move(parts));
  p.id = text + "order";
  return p;
}

TEST(StoredResultBound, HoldsForDecodedAndEmptyLayouts) {
  struct Case {
    const char* name;
    nc::NestingProjectWire project;
  };
  const std::string odd = std::string("q\"\\\x01\t") + "\xC3\xA9\xFF";
  // 400 characters of quotes, backslashes, control characters, non-ASCII and bytes outside
  // UTF-8 for ids; labels take what a drawing may hold (tabs and line breaks, no other control
  // character, UTF-8 only).
  std::string long_odd;
  while (long_odd.size() < 400) long_odd += std::string("\"\\\x02\n\x1f") + "\xC5\xBE\xE2\x82\xAC\xF0\x9F\x98\x80\xFE" + "ab";
  std::string long_label;
  while (long_label.size() < 400) long_label += std::string("\"\\\t\n<&") + "\xC5\xBE\xE2\x82\xAC\xF0\x9F\x98\x80" + "cd";
  nc::PartType wood = bound_part(long_odd + "w", 30, 20, 120, long_label, long_odd);
  wood.material_id = long_odd + "wood";
  nc::PartType steel = bound_part(long_odd, 90, 70, 60, long_label + "label", long_odd);
  steel.material_id = "steel";
  const std::vector<Case> cases = {
      {"one short type on one sheet", bound_order({bound_part("P", 20, 10, 3000)}, 2000, 1)},
      {"one part per sheet, sheets unlimited", bound_order({bound_part("big", 900, 900, 400)}, 1000, std::nullopt)},
      {"ids with escapes, labels and orders", bound_order({bound_part(odd, 30, 20, 700, "a label longer than its id", odd), bound_part("b", 7, 3, 900, "", "o")},
                                                    5000, 3)},
      {"long escaped ids and labels, a sheet a part",
       bound_order({bound_part(long_odd, 600, 500, 60, long_label + long_label, long_odd)}, 1000, std::nullopt)},
      {"long escaped ids, labels and stock texts, seven sheets",
       bound_many_stock_order({steel, wood, bound_part(long_odd + "-", 7, 3, 30)}, long_odd)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t bound = nc::stored_job_result_bound(c.project);
    const std::uint64_t one_as_objects = nc::layout_text_bound(c.project, platform::RecordForm::objects);
    std::vector<nc::SolveResultWire> layouts = {nc::test::nothing_placed(c.project)};
    for (std::uint8_t mode = 0; mode < 3; ++mode) {
      auto decoded = nc::decode_rectangle_layout(c.project, mode);
      ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
      layouts.push_back(std::move(*decoded));
    }
    for (const auto& layout : layouts) {
      const nc::SolveJobResult job = bound_holding(layout);
      const std::string stored = nc::write_solve_job_result_stored_json(job);
      const std::size_t text = stored.size();
      EXPECT_LE(text, bound) << layout.decoder;
      // One layout as a value tree (a selected run's solution) writes the object form.
      const std::size_t tree = platform::json_value_text(nc::solve_result_to_json_value(layout)).size();
      EXPECT_LE(tree, one_as_objects) << layout.decoder;
      EXPECT_LE(one_as_objects, 4 * tree + (std::uint64_t{1} << 20)) << layout.decoder;
      // The chosen baseline is stored as its index and read back whole; a reply is unchanged
      // (texts compared: a byte outside UTF-8 is written, and so read back, as U+FFFD).
      auto back = nc::read_solve_job_result_json(stored);
      ASSERT_TRUE(back.has_value()) << back.error().message();
      EXPECT_EQ(nc::write_solve_job_result_stored_json(*back), stored);
      EXPECT_EQ(nc::write_solve_job_result_json(*back), nc::write_solve_job_result_json(job));
      // Not so loose that orders the store could hold are refused.
      EXPECT_LE(bound, 4 * text + (std::uint64_t{2} << 20)) << layout.decoder;
    }
  }
}

TEST(StoredResultBound, CountsTheMillionPartOrderUnderOneStoredValue) {
  // One type of a million 20 x 10 parts on 20,000 x 20,000 sheets, as many as the parts: stored
  // whole at SQLite's length limit of one value.
  const std::uint64_t bound = nc::stored_job_result_bound(bound_order({bound_part("P", 20, 10, 1'000'000)}, 20000, 1'000'000));
  EXPECT_LE(bound, 1'000'000'000u);
  // A million parts of one type with ids and labels as long as the README says are stored, the
  // chosen baseline counted as the index it is stored as: under the limit too.
  struct Case {
    std::string id;
    std::optional<std::uint32_t> sheets;
  };
  const std::vector<Case> cases = {
      {"PANEL-000001", std::nullopt},  // one sheet and one cut counted per part
      {std::string(38, 'p'), std::nullopt},
      {std::string(46, 'p'), 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_LE(nc::stored_job_result_bound(bound_order({bound_part(c.id, 20, 10, 1'000'000, c.id)}, 20000, c.sheets)),
              1'000'000'000u);
  }
  // Eight billion instances with long ids count far past any store, the sum of the types not
  // wrapping.
  auto huge = bound_order({bound_part(std::string(4096, 'x'), 1, 1, 4'000'000'000u), bound_part("y", 1, 1, 4'000'000'000u)}, 10, {});
  EXPECT_GT(nc::stored_job_result_bound(huge), std::uint64_t{1} << 47);
}

}  // namespace

namespace {

TEST(StoredResultBound, ReadsTheChosenBaselineBackFromItsIndexAndOlderRowsWhole) {
  const nc::NestingProjectWire project = bound_order({bound_part("P", 20, 10, 40), bound_part("Q", 7, 3, 30, "q")}, 200, 2);
  std::vector<nc::SolveResultWire> decoded;
  for (std::uint8_t mode = 0; mode < 3; ++mode) decoded.push_back(nc::decode_rectangle_layout(project, mode).value());
  struct Case {
    const char* name;
    std::size_t chosen;
    bool refined_is_chosen;
  };
  const std::vector<Case> cases = {
      {"the first chosen, refined apart", 0, false},
      {"the last chosen and kept as refined", 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nc::SolveJobResult job;
    job.project_id = project.id;
    job.baselines = decoded;
    job.baseline = decoded[c.chosen];
    job.refined = decoded[c.chosen];
    if (!c.refined_is_chosen) job.refined.decoder = "refined_quick+treepacker_native_geometry";
    const std::string stored = nc::write_solve_job_result_stored_json(job);
    auto back = nc::read_solve_job_result_json(stored);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, job);
    EXPECT_EQ(nc::write_solve_job_result_json(*back), nc::write_solve_job_result_json(job));
    // Rows of earlier versions: the object form, and the array form with every layout whole.
    EXPECT_EQ(nc::read_solve_job_result_json(nc::write_solve_job_result_json(job)).value(), job);
    EXPECT_EQ(nc::read_solve_job_result_json(platform::to_json_array_text_reusing(job)).value(), job);
    // Stored whole, the chosen layout would take as much again as a baseline.
    EXPECT_LT(stored.size() + platform::to_json_array_text_reusing(decoded[c.chosen]).size(),
              platform::to_json_array_text_reusing(job).size() + 8);
  }
}

}  // namespace
