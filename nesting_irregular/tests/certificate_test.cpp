// The certificate reader: coordinate snapping, the bin and item rules, and a round trip of a
// decoded layout through a certificate.
#include <gtest/gtest.h>

#include "core_fixture.hpp"
#include "nesting_irregular/decoder.hpp"
#include "nesting_irregular/treepacker.hpp"

namespace {

using namespace core_test;
using platform::JsonValue;

// Checks how the reader turns a certificate's real-valued numbers into a valid integer layout. One
// test pins the candidate integers and their deltas for a single coordinate. The reader tests then
// show those candidates shifted by the sheet's left and top margins and tried in turn until one
// stays inside the sheet and clear of the other parts. Small helpers build the order and a one-bin
// certificate, which the refusal table spoils in a different way per row. The last test goes the
// other way, from a decoded layout to a certificate and back.
TEST(CertificateCoordinate, SnapCandidatesAndDeltas) {
  struct Case {
    const char* name;
    JsonValue value;
    std::vector<CoordinateCandidate> expected;
  };
  // Deltas are in millionths of a unit and round up: 7.0000001 lies 0.1 millionths above 7, which
  // counts as 1, and 999999.9 below 8, which counts as 1000000. At 0.05 millionths the value
  // passes for the integer itself, with one candidate and no delta.
  const Case cases[] = {
      {"quarter", 12.25, {{12, 250000}, {13, 750000}}},
      {"half", 12.5, {{12, 500000}, {13, 500000}}},
      {"negative", -3.75, {{-4, 250000}, {-3, 750000}}},
      {"within tolerance", 7.00000005, {{7, 0}}},
      {"just beyond", 7.0000001, {{7, 1}, {8, 1000000}}},
      {"integer", 2000000000, {{2000000000, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JsonValue item = JsonValue::object();
    item["x"] = c.value;
    auto r = read_certificate_coordinate(item, "x");
    ASSERT_TRUE(r) << r.error().message();
    // The comparison covers the order of the candidates too, and a tie such as 12.5 lists the
    // lower integer first.
    EXPECT_EQ(*r, c.expected);
  }
  JsonValue far = JsonValue::object();
  // 2000000000 itself is accepted in the table above, but here the upper neighbour would be
  // 2000000001.
  far["x"] = 2000000000.5;
  EXPECT_EQ(read_certificate_coordinate(far, "x").error().message(),
            "TreePacker coordinate 2000000000.5 is not an exact integer placement");
  JsonValue text = JsonValue::object();
  text["x"] = "1";
  EXPECT_EQ(read_certificate_coordinate(text, "x").error().message(),
            "invalid TreePacker irregular certificate: field x is not numeric");
  EXPECT_EQ(read_certificate_coordinate(JsonValue::object(), "y").error().message(),
            "invalid TreePacker irregular certificate: field y is missing");
}

IrregularNestingProject cert_project(std::uint32_t quantity) {
  auto p = project_with({stock("S", 1000, 500)}, {part("p", rect(100, 50), quantity, {0, 90000})});
  // Left 10 and top 20: certificate coordinates count from the corner inside the margins, so (0,
  // 0) there is (10, 20) on the sheet.
  p.stock[0].margins = {10, 0, 20, 0};
  return p;
}

// The angle is in degrees, while the order's orientations are in thousandths of a degree. Angle
// and position are JSON values so that a test can pass integers, fractions or huge numbers alike.
JsonValue item(std::uint64_t id, JsonValue angle, JsonValue x, JsonValue y) {
  JsonValue i = JsonValue::object();
  i["id"] = id;
  i["angle"] = std::move(angle);
  i["x"] = std::move(x);
  i["y"] = std::move(y);
  return i;
}

JsonValue certificate(JsonValue items, std::uint64_t copies = 1, JsonValue id = 0) {
  JsonValue bin = JsonValue::object();
  bin["id"] = std::move(id);
  bin["copies"] = copies;
  bin["items"] = std::move(items);
  JsonValue c = JsonValue::object();
  c["bins"] = JsonValue::array({bin});
  return c;
}

TEST(CertificateReader, CopiesMarginsAndSnapping) {
  auto p = cert_project(6);
  // Two items in a bin of three copies use up exactly the six parts ordered; any other product
  // would fail validation.
  auto out = read_treepacker_irregular_certificate(
      p, certificate(JsonValue::array({item(0, 0, 0, 0), item(0, 0, 100.25, 0)}), 3));
  ASSERT_TRUE(out) << out.error().message();
  ASSERT_EQ(out->result.sheets.size(), 3u);
  EXPECT_EQ(out->result.sheets[2].stock_instance_index, 2u);
  // Part numbers run on from copy to copy: with two items per sheet, the second sheet starts at
  // p#3 and the third ends at p#6.
  EXPECT_EQ(out->result.sheets[1].placements[0].part_instance_id, "p#3");
  EXPECT_EQ(out->result.sheets[2].placements[1].part_instance_id, "p#6");
  EXPECT_EQ(out->result.sheets[0].placements[0].translation, (Point{10, 20}));
  // 100.25 + 10 would overlap at 110 only if it snapped down past 110; 110 touches, so it stays.
  EXPECT_EQ(out->result.sheets[0].placements[1].translation, (Point{110, 20}));
  // Only the x of 100.25 is fractional, and it counts once for each of the three copies.
  EXPECT_EQ(out->snapped_coordinate_count, 3u);
  EXPECT_EQ(out->maximum_snap_delta_microunits, 250000u);
  EXPECT_EQ(out->result.decoder, "treepacker_irregular");
  EXPECT_TRUE(out->result.validation.valid);
}

TEST(CertificateReader, OverlapResolvedBySecondCandidate) {
  auto p = cert_project(2);
  p.kerf = 1;
  // 110.4 snaps first to 110 (touching, closer than the spacing 1), so 111 is chosen.
  auto out = read_treepacker_irregular_certificate(p, certificate(JsonValue::array({item(0, 0, 0, 0), item(0, 0, 100.4, 0)})));
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->result.sheets[0].placements[1].translation, (Point{111, 20}));
  // The delta reported is that of the candidate taken, 111 - 110.4 = 0.6, not that of the nearest
  // integer.
  EXPECT_EQ(out->maximum_snap_delta_microunits, 600000u);
}

TEST(CertificateReader, Refusals) {
  auto p = cert_project(2);
  struct Case {
    const char* name;
    JsonValue cert;
    std::string message;
  };
  // Valid apart from the mirror flag, so nothing else can cause the refusal.
  JsonValue mirrored = item(0, 0, 0, 0);
  mirrored["mirror"] = true;
  // A missing bins member is a malformed certificate, whereas a bin without items reads well and
  // fails only because both parts are missing. Angles go through the same integer check as
  // coordinates, so 90.5 fails there and 45 fails later as an angle the part does not allow. In
  // the outside row, 900.5 becomes 910 or 911 with the margin, and a part 100 wide then ends past
  // 1000 either way.
  const Case cases[] = {
      {"no bins", JsonValue::object(), "invalid TreePacker irregular certificate: bins are missing"},
      {"bin id", certificate(JsonValue::array({item(0, 0, 0, 0)}), 1, 1),
       "invalid TreePacker irregular certificate: unknown bin type id 1"},
      {"item id", certificate(JsonValue::array({item(3, 0, 0, 0)})),
       "invalid TreePacker irregular certificate: unknown item type id 3"},
      {"angle 45", certificate(JsonValue::array({item(0, 45, 0, 0)})),
       "invalid TreePacker irregular certificate: item type 0 uses forbidden angle 45"},
      {"angle 90.5", certificate(JsonValue::array({item(0, 90.5, 0, 0)})),
       "TreePacker coordinate 90.5 is not an exact integer placement"},
      {"huge angle", certificate(JsonValue::array({item(0, 1e300, 0, 0)})),
       "TreePacker coordinate 1e+300 is not an exact integer placement"},
      {"mirror", certificate(JsonValue::array({mirrored})), "unsupported TreePacker subset: mirrored certificate items"},
      {"copies beyond instances", certificate(JsonValue::array({item(0, 0, 0, 0)}), 1000000000000ull),
       "invalid TreePacker irregular certificate: bin copies exceed the sheets the order allows"},
      {"empty bins", certificate(JsonValue::array()),
       "TreePacker certificate failed Brivane validation: part instance p#1 is missing; part instance p#2 is missing"},
      {"outside", certificate(JsonValue::array({item(0, 0, 900.5, 0), item(0, 0, 0, 100)})),
       "TreePacker certificate failed Brivane validation: No integer snap stays inside the sheet"},
      {"overlap", certificate(JsonValue::array({item(0, 0, 0, 0), item(0, 0, 50, 0)})),
       "TreePacker certificate failed Brivane validation: No non-overlapping integer snapping exists in the bounded "
       "neighbourhood"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = read_treepacker_irregular_certificate(p, c.cert);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), c.message);
  }
  // The angle is close enough to 90 to count as it. The turned part extends 50 to the left of its
  // origin, so x = 50 puts it exactly against the left margin, from 10 to 60, clear of the second
  // part at 110.
  JsonValue angle90 = certificate(JsonValue::array({item(0, 90.00000001, 50, 0), item(0, 0, 100, 0)}));
  auto turned = read_treepacker_irregular_certificate(p, angle90);
  ASSERT_TRUE(turned) << turned.error().message();
  EXPECT_EQ(turned->result.sheets[0].placements[0].orientation_id, 1);
}

}  // namespace

namespace {

using namespace core_test;

// A decoded layout written as a certificate with every coordinate a quarter unit high converts
// back to the same translations, with two snapped coordinates per placement.
TEST(CertificateReader, DecodedLayoutRoundTrip) {
  auto p = project_with({stock("S", 400, 300)},
                        {part("L", {{0, 0}, {60, 0}, {60, 20}, {20, 20}, {20, 60}, {0, 60}}, 3, {0, 90000}),
                         part("T", {{0, 0}, {40, 0}, {0, 30}}, 4, {0, 180000})});
  p.stock[0].margins = {7, 3, 5, 2};
  p.kerf = 2;
  // The clearance stays inside the certificate coordinates, since only margins are taken off: a
  // part against the left limit stands at 7 + 1 = 8 and is written as 1.25.
  p.item_boundary_clearance = 1;
  auto decoded = decode_irregular_baseline(p, 20000, 4000, {});
  ASSERT_TRUE(decoded) << decoded.error().message();
  JsonValue bins = JsonValue::array();
  std::size_t placements = 0;
  for (const auto& sheet : decoded->result.sheets) {
    JsonValue items = JsonValue::array();
    for (const auto& pl : sheet.placements) {
      // Certificate item ids are positions in the order's part list, so this must follow the order
      // in which L and T are declared above.
      const std::size_t type = pl.part_type_id == "L" ? 0 : 1;
      std::int32_t angle = 0;
      for (const auto& o : p.parts[type].allowed_orientations) {
        if (o.id == pl.orientation_id) angle = o.angle_mdeg / 1000;
      }
      JsonValue it = JsonValue::object();
      it["id"] = type;
      it["angle"] = angle;
      // The 7 and 5 are the left and top margins set above and must change with them. The added
      // quarter makes the original integer the nearest candidate.
      it["x"] = static_cast<double>(pl.translation.x - 7) + 0.25;
      it["y"] = static_cast<double>(pl.translation.y - 5) + 0.25;
      items.push_back(it);
      ++placements;
    }
    JsonValue bin = JsonValue::object();
    bin["id"] = 0;
    // No copies member is written, and the bin then stands for a single sheet.
    bin["items"] = items;
    bins.push_back(bin);
  }
  JsonValue cert = JsonValue::object();
  cert["bins"] = bins;
  auto out = read_treepacker_irregular_certificate(p, cert);
  ASSERT_TRUE(out) << out.error().message();
  // Both x and y of every placement carry the quarter, so each placement counts twice.
  EXPECT_EQ(out->snapped_coordinate_count, 2 * placements);
  EXPECT_EQ(out->maximum_snap_delta_microunits, 250000u);
  ASSERT_EQ(out->result.sheets.size(), decoded->result.sheets.size());
  // Copy numbers follow certificate order, so compare translations per part type in order.
  for (std::size_t s = 0; s < out->result.sheets.size(); ++s) {
    const auto& a = out->result.sheets[s].placements;
    const auto& b = decoded->result.sheets[s].placements;
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t k = 0; k < a.size(); ++k) {
      EXPECT_EQ(a[k].translation, b[k].translation);
      EXPECT_EQ(a[k].orientation_id, b[k].orientation_id);
    }
  }
  EXPECT_EQ(out->result.metrics, decoded->result.metrics);
}

}  // namespace
