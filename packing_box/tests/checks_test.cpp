// The order check, the result check, the base-support test and the memory allowance, on the
// cases whose texts and verdicts are fixed.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "packing_box/memory.hpp"
#include "packing_box/metrics.hpp"
#include "packing_box/support.hpp"
#include "packing_box/validate.hpp"

namespace box_test {
namespace {

using Texts = std::vector<std::string>;

// A row's change is applied to a fresh order and the whole list of error texts is compared, so a
// row fixes which checks speak, in what order, and which stay silent after an earlier one. Several
// limits are held from both sides: 96 and 97 bytes for the project ID, 256 and 257 for a label, 50
// and 100 percent accepted with 49 and 101 refused. Moving such a limit in the check means
// changing both rows around it.
TEST(BoxProjectValidation, Table) {
  struct Row {
    const char* name;
    // Edits the order in place; an empty body leaves it as built, which the first row expects to
    // pass.
    std::function<void(BoxProject&)> change;
    // The texts in the order they are reported; an empty list also requires `valid` to be true.
    Texts errors;
  };
  // One text covers both counts, so it is expected for 0 and 129 item types as well as for 0 and
  // 17 container types.
  const std::string counts = "Expected 1..128 item types and 1..16 container types";
  const Row rows[] = {
      {"valid", [](BoxProject&) {}, {}},
      {"schema 2, no items", [](BoxProject& p) { p.schema_version = 2; p.items.clear(); },
       {"Only schema 1 / box_3d / mm is supported", counts}},
      {"partial 49 before header", [](BoxProject& p) { p.support = {SupportMode::partial_base, 49}; p.unit = "in"; },
       {"Partial-base support requires an integer percentage from 50 to 100", "Only schema 1 / box_3d / mm is supported"}},
      {"partial 101", [](BoxProject& p) { p.support = {SupportMode::partial_base, 101}; },
       {"Partial-base support requires an integer percentage from 50 to 100"}},
      {"partial 50", [](BoxProject& p) { p.support = {SupportMode::partial_base, 50}; }, {}},
      {"partial 100", [](BoxProject& p) { p.support = {SupportMode::partial_base, 100}; }, {}},
      {"129 items stop the walk", [](BoxProject& p) {
         // The copies would fail on their ID, sizes, quantity and orientations too. Expecting the
         // count text alone shows that the items are not examined once there are too many of them.
         p.items.assign(129, box_type("bad\n", {0, 0, 0}, 0, 0, {}));
       }, {counts}},
      {"17 containers", [](BoxProject& p) { p.containers.assign(17, p.containers[0]); }, {counts}},
      {"no containers", [](BoxProject& p) { p.containers.clear(); }, {counts}},
      {"id 96 bytes", [](BoxProject& p) { p.id = std::string(96, 'a'); }, {}},
      {"id 97 bytes", [](BoxProject& p) { p.id = std::string(97, 'a'); }, {"Project ID must be 1..96 printable characters"}},
      {"id of spaces", [](BoxProject& p) { p.id = "   "; }, {"Project ID must be 1..96 printable characters"}},
      {"id with inner spaces", [](BoxProject& p) { p.id = " a "; }, {}},
      {"id with no-break spaces only", [](BoxProject& p) { p.id = "\xC2\xA0\xE3\x80\x80"; },
       {"Project ID must be 1..96 printable characters"}},
      {"id with tab", [](BoxProject& p) { p.id = "a\tb"; }, {"Project ID must be 1..96 printable characters"}},
      {"id of 32 three-byte characters", [](BoxProject& p) {
         // The limit is in bytes, not characters: 32 characters of 3 bytes make 96, the longest
         // accepted ID.
         p.id.clear();
         for (int i = 0; i < 32; ++i) p.id += "\xE2\x82\xAC";
       }, {}},
      {"id of 33 three-byte characters", [](BoxProject& p) {
         // 33 characters of 3 bytes make 99 bytes, over the limit although there are far fewer
         // than 96 characters.
         p.id.clear();
         for (int i = 0; i < 33; ++i) p.id += "\xE2\x82\xAC";
       }, {"Project ID must be 1..96 printable characters"}},
      {"label 257 bytes", [](BoxProject& p) { p.items[0].label = std::string(257, 'l'); },
       {"Invalid or duplicate item ID/label: a"}},
      {"label 256 bytes", [](BoxProject& p) { p.items[0].label = std::string(256, 'l'); }, {}},
      {"label line break and repeated id", [](BoxProject& p) {
         // The copy repeats the ID and then gets a line break in its label, so one item fails two
         // checks; the label's characters are reported before the duplicate ID.
         p.items.push_back(p.items[0]);
         p.items[1].label = "x\ny";
       }, {"Box labels must contain printable XML-safe characters", "Invalid or duplicate item ID/label: a"}},
      {"label U+FFFE", [](BoxProject& p) { p.items[0].label = "\xEF\xBF\xBE"; },
       {"Box labels must contain printable XML-safe characters"}},
      {"item and container share an id", [](BoxProject& p) { p.containers[0].id = "a"; }, {}},
      {"quantity 2^53-1 alone", [](BoxProject& p) {
         // The largest integer that JSON readers using doubles hold exactly. Sides of 1, no weight
         // and a cost of 1 keep the products at 2^53-1 as well, so that the quantity limit is
         // tested by itself.
         p.items[0].quantity = (1ULL << 53) - 1;
         p.items[0].dimensions = {1, 1, 1};
         p.items[0].weight_grams = 0;
         p.containers[0].dimensions = {1, 1, 1};
         p.containers[0].cost_micros = 1;
       }, {}},
      {"two of 2^53-1", [](BoxProject& p) {
         // Together the two quantities make 2^54-2, over the 2^53-1 limit. The container keeps its
         // 1000 x 1000 x 1000 size here, and 10^9 times that many boxes also overflows the
         // container bound, hence the second text.
         p.items[0].quantity = (1ULL << 53) - 1;
         p.items[0].dimensions = {1, 1, 1};
         p.items[0].weight_grams = 0;
         p.items.push_back(p.items[0]);
         p.items[1].id = "b";
       }, {"Total box quantity exceeds exact JSON integer representation",
           "Aggregate container metrics exceed numeric representation"}},
      {"aggregate volume", [](BoxProject& p) {
         // A box has 8 * 10^12 mm³, so 2^40 of them overflow 64 bits. The container bound fails
         // through cost: 2^40 boxes times 2^23 is exactly 2^63, one more than a signed 64-bit
         // integer holds. The container's volume does not cause it, since 10^6 * 2^40 is about 1.1
         // * 10^18.
         p.items[0].dimensions = {20000, 20000, 20000};
         p.items[0].quantity = 1ULL << 40;
         p.items[0].weight_grams = 0;
         p.containers[0].dimensions = {100, 100, 100};
         p.containers[0].cost_micros = 1ULL << 23;
       }, {"Aggregate box volume or weight exceeds numeric representation",
           "Aggregate container metrics exceed numeric representation"}},
      {"aggregate volume, small container", [](BoxProject& p) {
         // With the cost one lower, the product is 2^63 - 2^40 and fits, so only the box volume is
         // reported. This row and the one before pin the container bound to its exact edge.
         p.items[0].dimensions = {20000, 20000, 20000};
         p.items[0].quantity = 1ULL << 40;
         p.items[0].weight_grams = 0;
         p.containers[0].dimensions = {100, 100, 100};
         p.containers[0].cost_micros = (1ULL << 23) - 1;
       }, {"Aggregate box volume or weight exceeds numeric representation"}},
      {"orientations empty", [](BoxProject& p) { p.items[0].orientations.clear(); }, {"Item a requires unique allowed orientations"}},
      {"orientations repeated", [](BoxProject& p) { p.items[0].orientations = {BoxOrientation::xyz, BoxOrientation::xyz}; },
       {"Item a requires unique allowed orientations"}},
      {"all six", [](BoxProject& p) {
         p.items[0].orientations = {BoxOrientation::xyz, BoxOrientation::yxz, BoxOrientation::zyx, BoxOrientation::yzx,
                                    BoxOrientation::xzy, BoxOrientation::zxy};
       }, {}},
      {"item size 0", [](BoxProject& p) { p.items[0].dimensions.z = 0; }, {"Item a has invalid dimensions, quantity or weight"}},
      {"weight 10^9+1", [](BoxProject& p) { p.items[0].weight_grams = 1000000001; }, {"Item a has invalid dimensions, quantity or weight"}},
      {"cost 0", [](BoxProject& p) { p.containers[0].cost_micros = 0; },
       {"Container c has invalid dimensions, quantity, cost or weight capacity"}},
      {"cost 10^12", [](BoxProject& p) { p.containers[0].cost_micros = 1000000000000ULL; }, {}},
      {"cost 10^12+1", [](BoxProject& p) { p.containers[0].cost_micros = 1000000000001ULL; },
       {"Container c has invalid dimensions, quantity, cost or weight capacity"}},
      {"duplicate container", [](BoxProject& p) { p.containers.push_back(p.containers[0]); }, {"Invalid or duplicate container ID"}},
      {"container bound 10^6 boxes", [](BoxProject& p) {
         // The container has 8 * 10^12 mm³, and 10^6 times that is 8 * 10^18, still below 2^63
         // (about 9.22 * 10^18). The bound multiplies by the number of boxes, not by the number of
         // container copies on offer.
         p.items[0].dimensions = {1, 1, 1};
         p.items[0].quantity = 1000000;
         p.containers[0].dimensions = {20000, 20000, 20000};
       }, {}},
      {"container bound 2*10^6 boxes", [](BoxProject& p) {
         // Twice the boxes give 1.6 * 10^19. That would fit an unsigned 64-bit integer but not a
         // signed one, and it is refused.
         p.items[0].dimensions = {1, 1, 1};
         p.items[0].quantity = 2000000;
         p.containers[0].dimensions = {20000, 20000, 20000};
       }, {"Aggregate container metrics exceed numeric representation"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Built anew for each row, because the changes edit the order and would otherwise add up.
    BoxProject p = two_box_order();
    row.change(p);
    const Validation v = validate_box_project(p);
    EXPECT_EQ(v.errors, row.errors);
    // Ties the flag to the list: an order is valid exactly when no text was reported.
    EXPECT_EQ(v.valid, row.errors.empty());
  }
}

// A valid two-copy packing of `two_box_order`: the copies side by side on the floor.
BoxResult two_box_result(const BoxProject& p) {
  // Both copies are 400 x 300 x 200 as placed. The first ends at y = 300 where the second starts,
  // so they touch without sharing volume, and both rest on the floor.
  std::vector<PackedContainer> containers{PackedContainer{
      "c", 0, {Placement{{"a", 0}, BoxOrientation::xyz, {0, 0, 0}}, Placement{{"a", 1}, BoxOrientation::xyz, {0, 300, 0}}}}};
  return assemble_box_result(p, std::move(containers), {}, "extreme_points");
}

// A row damages a result that was valid and compares the texts in order. Changes are not followed
// by new metrics unless the row computes them, so a row that expects one text also shows that the
// check ended before it compared the metrics, or that the metrics still agree.
TEST(BoxResultValidation, Table) {
  struct Row {
    const char* name;
    std::function<void(BoxProject&, BoxResult&)> change;
    Texts errors;
  };
  // Returns a reference into the result passed in, so that an assignment through it changes the
  // row's own result.
  auto first = [](BoxResult& r) -> Placement& { return r.containers[0].placements[0]; };
  // The two wall rows differ by 1 mm: a box 400 long at x = 600 ends at 1000, on the wall, and
  // only its stale metrics are reported, while at x = 601 it ends at 1001 and is outside.
  // UINT64_MAX + 400 would wrap round, so overflow has a text of its own.
  const Row rows[] = {
      {"valid", [](BoxProject&, BoxResult&) {}, {}},
      {"invalid order", [](BoxProject& p, BoxResult& r) { p.unit = "in"; r.project_id = "x"; },
       {"Only schema 1 / box_3d / mm is supported"}},
      {"extra copy and wrong project", [](BoxProject&, BoxResult& r) {
         // Two placed boxes and one unplaced make three copies against the two ordered. The count
         // text stands alone: the wrong project ID is not reported beside it.
         r.project_id = "other";
         r.unplaced.push_back({"a", 0});
       }, {"Result exceeds requested box quantities"}},
      {"copy twice while another is missing", [first](BoxProject&, BoxResult& r) {
         // The number of copies stays at two, so the count test passes. Copy 0 is then found
         // twice, and copy 1 turns out to be missing, which gives the two texts.
         r.containers[0].placements[1].item.copy_index = 0;
         (void)first;
       }, {"Duplicate or unavailable item copy", "Result does not account for every requested item"}},
      {"unknown container", [](BoxProject&, BoxResult& r) { r.containers[0].container_id = "zz"; },
       {"Unknown container", "Result does not account for every requested item"}},
      {"copy index equal to quantity", [](BoxProject&, BoxResult& r) { r.containers[0].copy_index = 1; },
       {"Unavailable, duplicate or empty container"}},
      {"empty container", [](BoxProject& p, BoxResult& r) {
         // With two copies on offer, index 1 is available and not a duplicate, so being empty is
         // the only reason left to refuse the container.
         p.containers[0].quantity = 2;
         r.containers.push_back(PackedContainer{"c", 1, {}});
       }, {"Unavailable, duplicate or empty container"}},
      {"forbidden orientation only", [](BoxProject&, BoxResult& r) { r.containers[0].placements[1].orientation = BoxOrientation::yxz; },
       {"Forbidden item orientation"}},
      {"coordinate overflow", [first](BoxProject&, BoxResult& r) { first(r).origin.x = UINT64_MAX; },
       {"Placement coordinate overflow"}},
      {"outside", [first](BoxProject&, BoxResult& r) { first(r).origin.x = 601; }, {"Item outside container"}},
      {"on the wall is inside", [first](BoxProject&, BoxResult& r) { first(r).origin.x = 600; },
       {"Published metrics differ from independent recomputation"}},
      {"weight", [](BoxProject& p, BoxResult&) { p.containers[0].max_weight_grams = 1999; }, {"Container weight limit exceeded"}},
      {"overlap stops the walk", [](BoxProject& p, BoxResult& r) {
         // The second box starts at y = 299 and shares 1 mm with the first, which ends at 300. The
         // unknown container added behind it is not reported, which shows that an overlap ends the
         // walk over the containers.
         p.containers[0].quantity = 2;
         r.containers[0].placements[1].origin.y = 299;
         r.containers.push_back(PackedContainer{"zz", 0, {}});
       }, {"Positive-volume overlap"}},
      {"floating box", [](BoxProject&, BoxResult& r) { r.containers[0].placements[1].origin = {0, 0, 201}; },
       {"Item base is not fully supported"}},
      {"floating box, no support test", [](BoxProject& p, BoxResult& r) {
         // The first box ends at z = 200, so this one hangs 1 mm above it. Without a support rule
         // that is allowed.
         p.support.mode = SupportMode::none;
         r.containers[0].placements[1].origin = {0, 0, 201};
         // Raising the box changes the occupied extent. Since nothing else is wrong here, the
         // check gets as far as the metrics and would report the old ones.
         r.metrics = compute_packing_metrics(p, r.containers);
       }, {}},
      {"completion flag", [](BoxProject&, BoxResult& r) { r.complete = false; }, {"Incorrect completion flag"}},
      {"unplaced unknown", [](BoxProject&, BoxResult& r) {
         // The unknown item takes the place of the removed box, so the number of copies still
         // matches while copy 1 of the real item is not accounted for.
         r.containers[0].placements.pop_back();
         r.unplaced.push_back({"nope", 0});
         r.complete = false;
       }, {"Invalid or duplicate unplaced item", "Result does not account for every requested item"}},
      {"utilisation differs", [](BoxProject&, BoxResult& r) { r.metrics.utilization_ppm += 1; },
       {"Published metrics differ from independent recomputation"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    BoxProject p = two_box_order();
    BoxResult r = two_box_result(p);
    // Makes sure that the texts below come from the row's change and not from the starting result.
    ASSERT_TRUE(r.validation.valid);
    row.change(p, r);
    const Validation v = validate_box_result(p, r, true);
    EXPECT_EQ(v.errors, row.errors);
  }
}

// Partial support has two conditions, enough area and a centre inside the support polygon, and the
// error text reports both. The layouts are chosen so that the area is enough in both of them and
// the centre decides.
TEST(BoxResultValidation, PartialSupportText) {
  BoxProject p = two_box_order(std::nullopt);
  p.support = {SupportMode::partial_base, 50};
  // `base` carries 50 of the 100 mm depth of `top`, `wide` carries 60. Whichever of the two is not
  // used is listed as unplaced, so that no copy is missing from the result.
  p.items = {box_type("base", {100, 50, 10}, 1, 1), box_type("top", {100, 100, 10}, 1, 1),
             box_type("wide", {100, 60, 10}, 1, 1)};
  std::vector<PackedContainer> half{PackedContainer{
      "c", 0, {Placement{{"base", 0}, BoxOrientation::xyz, {0, 0, 0}}, Placement{{"top", 0}, BoxOrientation::xyz, {0, 0, 10}}}}};
  const BoxResult r = assemble_box_result(p, half, {{"wide", 0}}, "x");
  // 50.0% meets the minimum of 50%, yet the box fails: its centre at y = 50 lies on the edge of
  // the supported strip from 0 to 50, and an edge does not count as inside. The text numbers
  // container copies from 1, so index 0 reads as copy 1.
  EXPECT_EQ(r.validation.errors,
            Texts{"Container c copy 1, box at (0,0,10): support 50.0% (minimum 50%), center inside support polygon: false"});
  std::vector<PackedContainer> sixty{PackedContainer{
      "c", 0, {Placement{{"wide", 0}, BoxOrientation::xyz, {0, 0, 0}}, Placement{{"top", 0}, BoxOrientation::xyz, {0, 0, 10}}}}};
  // The supported strip now runs from y = 0 to 60, so the centre at 50 is inside and 60% is above
  // the minimum.
  EXPECT_TRUE(assemble_box_result(p, sixty, {{"base", 0}}, "x").validation.valid);
  // With `false` as the last argument the support test is left out, and the layout refused above
  // passes.
  EXPECT_TRUE(validate_box_result(p, assemble_box_result(p, half, {{"wide", 0}}, "x"), false).valid);
}

TEST(BaseSupport, Table) {
  // The box under test has its base at z = 100 and a base area of 100 x 100 = 10,000 mm². A box
  // below helps to carry it only if its top is exactly at 100.
  const SpaceBox base{0, 0, 100, 100, 100, 150};
  struct Row {
    const char* name;
    SupportMode mode;
    std::uint8_t percent;
    SpaceBox box;
    std::vector<SpaceBox> placed;
    bool supported;
  };
  // In the 1 mm² row the two boxes cover 9,900 + 99 = 9,999 of 10,000 mm², one short of full. In
  // the row with two ends of 40 nothing lies under the centre at x = 50, but the polygon spans
  // both ends and contains it. The edge row shares the line x = 100 with the base, which has no
  // area.
  const Row rows[] = {
      {"floor, full", SupportMode::full_base, 0, {0, 0, 0, 10, 10, 10}, {}, true},
      {"floor, partial", SupportMode::partial_base, 80, {0, 0, 0, 10, 10, 10}, {}, true},
      {"none, floating", SupportMode::none, 0, base, {}, true},
      {"full on one", SupportMode::full_base, 0, base, {{0, 0, 0, 100, 100, 100}}, true},
      {"1 mm lower", SupportMode::full_base, 0, base, {{0, 0, 0, 100, 100, 99}}, false},
      {"edge contact only", SupportMode::partial_base, 50, base, {{100, 0, 0, 200, 100, 100}}, false},
      {"full on two halves", SupportMode::full_base, 0, base, {{0, 0, 0, 50, 100, 100}, {50, 0, 0, 100, 100, 100}}, true},
      {"full with 1 mm^2 gap", SupportMode::full_base, 0, base,
       {{0, 0, 0, 100, 99, 100}, {0, 99, 0, 99, 100, 100}}, false},
      {"partial 80 exact, centre inside", SupportMode::partial_base, 80, base, {{0, 0, 0, 100, 80, 100}, {0, 80, 0, 1, 81, 50}}, true},
      {"partial 81 on 80", SupportMode::partial_base, 81, base, {{0, 0, 0, 100, 80, 100}}, false},
      {"partial 80 centred", SupportMode::partial_base, 80, base, {{0, 10, 0, 100, 90, 100}}, true},
      {"partial 50 centre on edge", SupportMode::partial_base, 50, base, {{0, 0, 0, 50, 100, 100}}, false},
      {"partial 80, two ends of 40", SupportMode::partial_base, 80, base,
       {{0, 0, 0, 40, 100, 100}, {60, 0, 0, 100, 100, 100}}, true},
      {"partial nothing below", SupportMode::partial_base, 50, base, {}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(check_box_support(row.mode, row.percent, row.box, row.placed), row.supported);
  }
  // 80 % exactly passes the area test: the centre decides alone.
  const std::vector<SpaceBox> eighty{{0, 10, 0, 100, 90, 100}};
  EXPECT_TRUE(check_box_support(SupportMode::partial_base, 80, base, eighty));
  // 8,000 of 10,000 mm² is below 81%, so the area fails although the centre is inside.
  EXPECT_FALSE(check_box_support(SupportMode::partial_base, 81, base, eighty));
}

// Covers the parsing of the allowance, the estimate for an order and the comparison of the two.
// The text is in MiB and the parsed value in bytes, so the largest accepted number is
// 17592186044415 (2^44-1): one more times 2^20 would be 2^64.
TEST(PackingMemory, AllowanceAndEstimate) {
  struct Row {
    // A null pointer stands for an unset variable, which gives the default of 256 MiB; an empty
    // text is an error instead.
    const char* text;
    std::uint64_t bytes;
    // Null when the text is accepted; `bytes` is compared only in that case.
    const char* error;
  };
  // Zero is a readable integer and gets the range text. The number with twenty nines does not fit
  // 64 bits at all, so it is refused as not being an integer.
  const Row rows[] = {
      {nullptr, 268435456, nullptr},
      {"+512", 536870912, nullptr},
      {"17592186044415", 17592186044415ULL * 1048576, nullptr},
      {"0", 0, "BRIVANE_PACKING_MEMORY_MIB is outside the supported byte range"},
      {"17592186044416", 0, "BRIVANE_PACKING_MEMORY_MIB is outside the supported byte range"},
      {" 512", 0, "BRIVANE_PACKING_MEMORY_MIB must be a positive integer"},
      {"512MB", 0, "BRIVANE_PACKING_MEMORY_MIB must be a positive integer"},
      {"-1", 0, "BRIVANE_PACKING_MEMORY_MIB must be a positive integer"},
      {"", 0, "BRIVANE_PACKING_MEMORY_MIB must be a positive integer"},
      {"+", 0, "BRIVANE_PACKING_MEMORY_MIB must be a positive integer"},
      {"99999999999999999999", 0, "BRIVANE_PACKING_MEMORY_MIB must be a positive integer"},
      {"\xFF", 0, "BRIVANE_PACKING_MEMORY_MIB is not valid text"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text == nullptr ? "unset" : row.text);
    auto a = parse_packing_memory_allowance(row.text);
    if (row.error == nullptr) {
      ASSERT_TRUE(a.has_value());
      EXPECT_EQ(*a, row.bytes);
    } else {
      ASSERT_FALSE(a.has_value());
      EXPECT_EQ(a.error().message(), row.error);
    }
  }
  BoxProject p = two_box_order();
  p.items[0].id = "abcde";
  p.items[0].quantity = 100000;
  // This comes to 2,088 bytes per box for 100,000 boxes; doubling the quantity below doubles the
  // estimate.
  EXPECT_EQ(packing_memory_estimate(p), 208800000u);
  EXPECT_TRUE(check_estimate_against(p, 268435456).has_value());
  p.items[0].quantity = 200000;
  EXPECT_EQ(packing_memory_estimate(p), 417600000u);
  auto refused = check_estimate_against(p, 268435456);
  ASSERT_FALSE(refused.has_value());
  // The estimate is rounded up for the text: 417,600,000 bytes are about 398.3 MiB and are shown
  // as 399.
  EXPECT_EQ(refused.error().message(),
            "Packing needs an estimated 399 MiB working set; configured allowance is 256 MiB. Increase "
            "BRIVANE_PACKING_MEMORY_MIB on a suitably sized machine. The order itself has no fixed box-count cap.");
  // An allowance equal to the estimate is enough.
  EXPECT_TRUE(check_estimate_against(p, 417600000).has_value());
  p.items[0].quantity = 1000;
  auto limit = check_packing_memory_estimate(p);
  ASSERT_TRUE(limit.has_value());
  EXPECT_EQ(*limit, 513024u);
}

// One cube of 500 mm in a container of 1000 mm keeps the figures easy to follow: 125,000,000 of
// 1,000,000,000 mm³ is 125,000 parts per million.
TEST(PackingMetrics, WorkedExamples) {
  BoxProject p = two_box_order(EntranceFace::x_max);
  p.items = {box_type("a", {500, 500, 500}, 1, 10)};
  // Builds a layout with the cube at distance x from the wall at x = 0, on the floor and against
  // the wall at y = 0.
  auto at = [&](std::uint64_t x) {
    return std::vector<PackedContainer>{PackedContainer{"c", 0, {Placement{{"a", 0}, BoxOrientation::xyz, {x, 0, 0}}}}};
  };
  PackingMetrics m = compute_packing_metrics(p, at(0));
  EXPECT_EQ(m.packed_volume, 125000000u);
  EXPECT_EQ(m.container_volume, 1000000000u);
  EXPECT_EQ(m.unused_volume, 875000000u);
  EXPECT_EQ(m.guaranteed_free_volume, 500000000u);
  // The cube ends at x = 500, which leaves a slab of 500 x 1000 x 1000 free before the entrance at
  // x = 1000.
  EXPECT_EQ(m.entrance_free_volume, std::optional<std::uint64_t>(500000000));
  EXPECT_EQ(m.occupied_extent_volume, 125000000u);
  EXPECT_EQ(m.utilization_ppm, 125000u);
  p.entrance = EntranceFace::x_min;
  // Now the cube stands directly at the entrance, so no depth is free in front of it.
  EXPECT_EQ(compute_packing_metrics(p, at(0)).entrance_free_volume, std::optional<std::uint64_t>(0));
  m = compute_packing_metrics(p, at(100));
  // Moving the cube 100 mm in frees 100 x 1000 x 1000 mm³ at the entrance.
  EXPECT_EQ(m.entrance_free_volume, std::optional<std::uint64_t>(100000000));
  EXPECT_EQ(m.occupied_extent_volume, 125000000u);
  p.entrance.reset();
  m = compute_packing_metrics(p, at(100));
  EXPECT_FALSE(m.entrance_free_volume.has_value());
  // Without an entrance the extent in x is counted from 0 to the cube's end, giving 600 x 500 x
  // 500. With the entrance at x_min the same layout gave 500 x 500 x 500.
  EXPECT_EQ(m.occupied_extent_volume, 150000000u);
  m = compute_packing_metrics(p, {});
  EXPECT_EQ(m.used_containers, 0u);
  // The requested count comes from the order, so it stays at 1 for an empty layout.
  EXPECT_EQ(m.requested_items, 1u);
  EXPECT_EQ(m.container_volume, 0u);
  auto unknown = at(0);
  // The unknown container is counted as used but adds no volume, and the unknown box added next is
  // not counted as packed. The metrics must cope with such names without failing, since they
  // report no error.
  unknown.push_back(PackedContainer{"zz", 0, {}});
  unknown[0].placements.push_back(Placement{{"nope", 0}, BoxOrientation::xyz, {0, 0, 0}});
  m = compute_packing_metrics(p, unknown);
  EXPECT_EQ(m.used_containers, 2u);
  EXPECT_EQ(m.container_volume, 1000000000u);
  EXPECT_EQ(m.packed_items, 1u);
  auto twice = at(0);
  // A second copy costs its full price even though it holds nothing: 2 x 1,000,000.
  twice.push_back(PackedContainer{"c", 1, {}});
  EXPECT_EQ(compute_packing_metrics(p, twice).cost_micros, 2000000u);
}

}  // namespace
}  // namespace box_test
