// The bound of a refined job's stored result holds for the layouts the decoders give and for
// layouts that leave every part out, whatever the ids hold (escapes, bytes outside UTF-8).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nesting_core/decode.hpp"
#include "nesting_core/model/formats.hpp"
#include "nesting_core/result_size.hpp"
#include "nesting_core/validate.hpp"

namespace {

namespace nc = nesting_core;

nc::NestingProjectWire bound_order(std::vector<nc::PartType> parts, std::uint64_t side, std::optional<std::uint32_t> sheets) {
  nc::NestingProjectWire p;
  p.id = "bound";
  nc::StockSheetType s;
  s.id = "S";
  s.width = side;
  s.height = side;
  s.available_quantity = sheets;
  p.stock.push_back(s);
  p.parts = std::move(parts);
  return p;
}

nc::PartType bound_part(std::string id, std::uint64_t w, std::uint64_t h, std::uint32_t quantity, std::string label = "",
              std::optional<std::string> order_id = std::nullopt) {
  nc::PartType t;
  t.id = std::move(id);
  t.width = w;
  t.height = h;
  t.quantity = quantity;
  t.rotation_allowed = true;
  t.label = std::move(label);
  t.order_id = std::move(order_id);
  return t;
}

// Every part instance left out, with the check's errors for each.
nc::SolveResultWire bound_nothing_placed(const nc::NestingProjectWire& project) {
  nc::SolveResultWire r;
  r.project_id = project.id;
  r.decoder = "maxrects_bssf";
  for (const auto& p : project.parts)
    for (std::uint32_t i = 1; i <= p.quantity; ++i) r.unplaced_part_ids.push_back(p.id + "#" + std::to_string(i));
  r.validation = nc::validate_rectangle_layout(project, r);
  return r;
}

// A job result holding `layout` in each of its five places.
nc::SolveJobResult bound_holding(const nc::SolveResultWire& layout) {
  nc::SolveJobResult j;
  j.project_id = layout.project_id;
  j.baselines = {layout, layout, layout};
  j.baseline = layout;
  j.refined = layout;
  return j;
}

TEST(StoredResultBound, HoldsForDecodedAndEmptyLayouts) {
  struct Case {
    const char* name;
    nc::NestingProjectWire project;
  };
  const std::string odd = std::string("q\"\\\x01\t") + "\xC3\xA9\xFF";
  const std::vector<Case> cases = {
      {"one short type on one sheet", bound_order({bound_part("P", 20, 10, 3000)}, 2000, 1)},
      {"one part per sheet, sheets unlimited", bound_order({bound_part("big", 900, 900, 400)}, 1000, std::nullopt)},
      {"ids with escapes, labels and orders", bound_order({bound_part(odd, 30, 20, 700, "a label longer than its id", odd), bound_part("b", 7, 3, 900, "", "o")},
                                                    5000, 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t bound = nc::stored_job_result_bound(c.project);
    std::vector<nc::SolveResultWire> layouts = {bound_nothing_placed(c.project)};
    for (std::uint8_t mode = 0; mode < 3; ++mode) {
      auto decoded = nc::decode_rectangle_layout(c.project, mode);
      ASSERT_TRUE(decoded.has_value());
      layouts.push_back(std::move(*decoded));
    }
    for (const auto& layout : layouts) {
      const std::size_t text = nc::write_solve_job_result_stored_json(bound_holding(layout)).size();
      EXPECT_LE(text, bound) << layout.decoder;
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
  // Eight billion instances with long ids count far past any store, the sum of the types not
  // wrapping.
  auto huge = bound_order({bound_part(std::string(4096, 'x'), 1, 1, 4'000'000'000u), bound_part("y", 1, 1, 4'000'000'000u)}, 10, {});
  EXPECT_GT(nc::stored_job_result_bound(huge), std::uint64_t{1} << 47);
}

}  // namespace
