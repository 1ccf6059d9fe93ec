// The enumeration texts: declared order (a value's code is its position), exact matching.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "nesting_service/wire/enums.hpp"

namespace wire = nesting_service::wire;

namespace {

// Walks the text table of E, checks that each entry's code equals its position and that its text
// maps back to the same value, then returns the texts for the caller to compare with a literal
// list. For CutAxis that means code 0 for "vertical" and 1 for "horizontal".
template <class E>
std::vector<std::string_view> texts_in_order() {
  std::vector<std::string_view> out;
  int code = 0;
  for (const auto& entry : platform::enum_texts<E>()) {
    // The counter can advance inside the macro because gtest evaluates each argument once. A
    // mismatch does not abort, so the full list is still returned.
    EXPECT_EQ(static_cast<int>(entry.value), code++) << entry.text;
    EXPECT_EQ(platform::enum_from_text<E>(entry.text), entry.value);
    out.push_back(entry.text);
  }
  return out;
}

using Texts = std::vector<std::string_view>;

// The parentheses around each Texts{...} are needed: the preprocessor would otherwise split the
// macro arguments at the commas inside the braces.
TEST(EnumerationTexts, DeclaredOrder) {
  // The three ended states come last, at codes 3 to 5; the is_terminal check in the job event
  // tests relies on that split.
  EXPECT_EQ(texts_in_order<wire::JobStatus>(),
            (Texts{"queued", "running", "cancel_requested", "completed", "cancelled", "failed"}));
  // Kinds and statuses do not share codes: cancel_requested is 3 here but 2 in JobStatus, so one
  // must not be cast to the other.
  EXPECT_EQ(texts_in_order<wire::JobEventKind>(),
            (Texts{"queued", "started", "progress", "cancel_requested", "completed", "cancelled", "failed"}));
  EXPECT_EQ(texts_in_order<wire::SolveProfile>(), (Texts{"quick", "standard", "strong"}));
  EXPECT_EQ(texts_in_order<wire::ProjectFamily>(), (Texts{"rectangles", "polygons", "boxes"}));
  EXPECT_EQ(texts_in_order<wire::ProblemFamily>(), (Texts{"sheet_2d", "linear_1d", "box_3d", "box_stacks_3d"}));
  EXPECT_EQ(texts_in_order<wire::GeometryMode>(), (Texts{"rectangular", "irregular"}));
  EXPECT_EQ(texts_in_order<wire::GrainDirection>(), (Texts{"none", "along_width", "along_height"}));
  EXPECT_EQ(texts_in_order<wire::WasteObjective>(), (Texts{"minimum_material", "reusable_remnant"}));
  EXPECT_EQ(texts_in_order<wire::CutAxis>(), (Texts{"vertical", "horizontal"}));
  EXPECT_EQ(texts_in_order<wire::OptimalityPolicy>(), (Texts{"budget_only", "certified_primary_objective"}));
  EXPECT_EQ(texts_in_order<wire::ResidualOracleKind>(), (Texts{"tree_packer", "cp_sat_no_overlap2d"}));
  EXPECT_EQ(texts_in_order<wire::IrregularSearchStatus>(), (Texts{"best_known", "certified_primary_and_waste"}));
  EXPECT_EQ(texts_in_order<wire::EntranceFace>(), (Texts{"x_max", "x_min", "y_max", "y_min"}));
  EXPECT_EQ(texts_in_order<wire::BoxOrientation>(), (Texts{"xyz", "yxz", "zyx", "yzx", "xzy", "zxy"}));
  EXPECT_EQ(texts_in_order<wire::RandomScenario>(), (Texts{"legacy", "mixed", "repeated", "small_parcels"}));
  EXPECT_EQ(texts_in_order<wire::RandomFactoryPreset>(), (Texts{"small", "medium", "large"}));
  EXPECT_EQ(texts_in_order<wire::GeometryImportFormat>(), (Texts{"svg_polygon", "dxf_lw_polyline"}));
  EXPECT_EQ(texts_in_order<wire::SelectedAlgorithm>(),
            (Texts{"tree_packer", "baseline", "maxrects_bssf", "skyline_bottom_left", "guillotine_bssf"}));
  EXPECT_EQ(texts_in_order<wire::NormalizationWarningKind>(),
            (Texts{"closing_vertex_removed", "duplicate_adjacent_vertices_removed", "collinear_vertices_removed",
                   "winding_reversed", "origin_translated"}));
}

TEST(EnumerationTexts, MatchingIsExact) {
  // Near misses of along_width: a capital first letter, a hyphen, a trailing space and full
  // capitals, plus the empty string.
  const char* not_texts[] = {"Along_width", "along-width", "along_width ", "ALONG_WIDTH", ""};
  for (const char* t : not_texts) {
    SCOPED_TRACE(t);
    EXPECT_FALSE(platform::enum_from_text<wire::GrainDirection>(t));
  }
  // A run context accepts "refined" because its algorithm is free text, but it is no
  // SelectedAlgorithm.
  EXPECT_FALSE(platform::enum_from_text<wire::SelectedAlgorithm>("refined"));
}

// The code of the value `enum_value_from_text` gives for a text, or its refusal.
template <class E>
platform::JsonResult<int> code_of(std::string_view text) {
  auto value = wire::enum_value_from_text<E>(text);
  if (!value) return std::unexpected(value.error());
  return static_cast<int>(*value);
}

TEST(EnumerationTexts, ValueOfATextOrItsRefusal) {
  EXPECT_EQ(wire::enum_value_from_text<wire::ProjectFamily>("polygons"), wire::ProjectFamily::polygons);
  EXPECT_EQ(code_of<wire::JobStatus>("cancel_requested"), 2);
  EXPECT_EQ(code_of<wire::SelectedAlgorithm>("guillotine_bssf"), 4);
  struct Row {
    std::string_view text;
    // One function pointer type fits all the rows because code_of returns int whatever E is.
    platform::JsonResult<int> (*read)(std::string_view);
    const char* reason;
  };
  // The refusal quotes the text as given and lists the known texts in declared order, so
  // reordering an enumeration changes these messages too.
  const Row rows[] = {
      {"Rectangles", &code_of<wire::ProjectFamily>,
       "unknown variant `Rectangles`, expected one of `rectangles`, `polygons`, `boxes`"},
      {"Queued", &code_of<wire::JobStatus>,
       "unknown variant `Queued`, expected one of `queued`, `running`, `cancel_requested`, `completed`, "
       "`cancelled`, `failed`"},
      {"refined", &code_of<wire::SelectedAlgorithm>,
       "unknown variant `refined`, expected one of `tree_packer`, `baseline`, `maxrects_bssf`, "
       "`skyline_bottom_left`, `guillotine_bssf`"},
      {"", &code_of<wire::SolveProfile>, "unknown variant ``, expected one of `quick`, `standard`, `strong`"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    auto r = row.read(row.text);
    // Stops here if the text was accepted, since error() may be read only on a refusal.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), row.reason);  // no position: the text is no JSON document
  }
}

}  // namespace
