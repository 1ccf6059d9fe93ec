// The rectangle certificate: its parse rules, the ranking of rewritten certificates, the layout
// built from accepted sheets, and the support check that comes before any run.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "nesting_core/validate.hpp"
#include "nesting_service/external/rectangle_runtime.hpp"
#include "runner_fixture.hpp"

namespace ex = nesting_service::external;
using runner_test::fs::path;

namespace {

// Each test gets its own small order and a context that describes one certificate file. A test
// either hands text straight to the parser through parse(), or puts it on disk with write() and
// lets the refresh read it into context_. The order expands to four instances: P#1 to P#3 are 300
// x 200 panels that may turn, and index 3 is the 100 x 50 part Q, which may not.
class CertificateTest : public ::testing::Test {
 protected:
  // The order of steps matters: Q has to be in the project before the instances are expanded, and
  // both have to exist before fresh_context() uses them.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = runner_test::fs::temp_directory_path() / ("brivane-cert-" + std::to_string(::getpid()) + "-" + info->name());
    runner_test::fs::create_directories(dir_);
    project_ = runner_test::simple_project();
    nesting_core::PartType q;
    q.id = "Q";
    q.label = "Fixed";
    q.width = 100;
    q.height = 50;
    q.quantity = 1;
    q.rotation_allowed = false;
    project_.parts.push_back(q);
    instances_ = nesting_core::expand_rectangle_part_instances(project_);
    context_ = fresh_context();
  }
  void TearDown() override { runner_test::fs::remove_all(dir_); }

  // The context points at project_, so a test that edits project_ afterwards, as the availability
  // check does, changes what the next parse sees.
  ex::RectangleCertificateContext fresh_context() {
    ex::RectangleCertificateContext c;
    c.certificate_path = dir_ / "certificate-0.csv";
    c.stock_use.assign(project_.stock.size(), 0);
    c.project = &project_;
    c.instances = instances_;
    // An ITEM row's ID is a position in this group, not an instance index. The two agree here
    // because the group is 0 to 3; with a group of {1, 2}, ID 1 means instance 2, which is P#3.
    c.group = {0, 1, 2, 3};
    c.eligible = {0};
    return c;
  }
  // Binary mode keeps the bytes as given, since tests compare digests and remembered text. The
  // temporary stream closes at the end of the statement, so the text is on disk before the next
  // refresh.
  void write(const std::string& text) { std::ofstream(context_.certificate_path, std::ios::binary) << text; }
  std::expected<ex::ParsedRectangleCertificate, std::string> parse(const std::string& text) {
    return ex::parse_treepacker_rectangle_certificate(context_, text);
  }

  path dir_;
  nesting_core::NestingProjectWire project_;
  std::vector<nesting_core::RectPartInstance> instances_;
  ex::RectangleCertificateContext context_;
};

constexpr const char* kHeader = "TYPE,ID,COPIES,BIN,X,Y,LX,LY\n";

// The file's numbers are not the layout's. An extent is the part's size plus 2, so 302 x 202
// stands for 300 x 200, and positions start at the margins, so 0,0 becomes 10,10. Bin number 7
// only ties items to their bin; the sheet gets index 0.
TEST_F(CertificateTest, OneBinOneItemAtTheMargins) {
  auto parsed = parse(std::string(kHeader) + "BIN,0,1,7,0,0,0,0\nITEM,0,1,7,0,0,302,202\n");
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  ASSERT_EQ(parsed->sheets.size(), 1u);
  const auto& sheet = parsed->sheets[0];
  EXPECT_EQ(sheet.sheet_index, 0u);
  EXPECT_EQ(sheet.stock_type_id, "S");
  EXPECT_EQ(sheet.width, 1000u);
  ASSERT_EQ(sheet.placements.size(), 1u);
  const auto& p = sheet.placements[0];
  EXPECT_EQ(p.part_instance_id, "P#1");
  EXPECT_EQ(p.label, "Panel");
  EXPECT_EQ((std::vector<std::uint64_t>{p.x, p.y, p.width, p.height}), (std::vector<std::uint64_t>{10, 10, 300, 200}));
  EXPECT_FALSE(p.rotated);
  EXPECT_EQ(parsed->stock_use, std::vector<std::uint32_t>{1});
}

TEST_F(CertificateTest, ParseRules) {
  struct Row {
    const char* name;
    std::string text;
    bool accepted;
  };
  const std::string bin = "BIN,0,1,7,0,0,0,0\n";
  // The first row shows what is tolerated: columns found by header name, an unknown column, padded
  // cells, a plus sign, blank lines and CRLF. Of the two huge numbers, 18446744073709551616 is
  // 2^64 and does not fit at all. One less does fit, but adding the margin of 10 would overflow,
  // and a wrapped sum must not pass as a small x.
  const Row rows[] = {
      {"columns reordered, extra columns, spaces, blank lines",
       "LY, LX ,Y,X,BIN,COPIES,ID,TYPE,NOTE\n\n0,0,0,0,7,1,0,BIN,x\n   \n 202 ,302,0,0,7,+1,0, ITEM ,y\r\n", true},
      {"lower-case type", std::string(kHeader) + bin + "item,0,1,7,0,0,302,202\n", false},
      {"COPIES 2", std::string(kHeader) + bin + "ITEM,0,2,7,0,0,302,202\n", false},
      {"item before its bin", std::string(kHeader) + "ITEM,0,1,7,0,0,302,202\n" + bin, false},
      {"rotated where allowed", std::string(kHeader) + bin + "ITEM,0,1,7,0,0,202,302\n", true},
      {"rotated where not allowed", std::string(kHeader) + bin + "ITEM,3,1,7,0,0,52,102\n", false},
      {"extent of neither orientation", std::string(kHeader) + bin + "ITEM,0,1,7,0,0,300,200\n", false},
      {"the same item twice", std::string(kHeader) + bin + "ITEM,0,1,7,0,0,302,202\nITEM,0,1,7,400,0,302,202\n", false},
      {"bin declared twice", std::string(kHeader) + bin + bin + "ITEM,0,1,7,0,0,302,202\n", false},
      {"bin type not eligible", std::string(kHeader) + "BIN,1,1,7,0,0,0,0\n", false},
      {"item outside the group", std::string(kHeader) + bin + "ITEM,4,1,7,0,0,302,202\n", false},
      {"missing column", "TYPE,ID,COPIES,BIN,X,Y,LX\n", false},
      {"short row", std::string(kHeader) + "BIN,0,1,7,0,0,0\n", false},
      {"negative number", std::string(kHeader) + bin + "ITEM,0,1,7,-1,0,302,202\n", false},
      {"number past 64 bits", std::string(kHeader) + bin + "ITEM,0,1,7,18446744073709551616,0,302,202\n", false},
      {"x plus the margin past 64 bits", std::string(kHeader) + bin + "ITEM,0,1,7,18446744073709551615,0,302,202\n",
       false},
      {"empty text", "", false},
      {"no line ending", std::string(kHeader) + bin + "ITEM,0,1,7,0,0,302,202", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto parsed = parse(row.text);
    EXPECT_EQ(parsed.has_value(), row.accepted) << (parsed ? "" : parsed.error());
  }
  // The accepted flag cannot tell why a row was refused. The text shows that a lower-case type
  // counts as an unknown kind of row.
  auto lower = parse(std::string(kHeader) + "bin,0,1,7,0,0,0,0\n");
  ASSERT_FALSE(lower.has_value());
  EXPECT_EQ(lower.error(), "Unsupported native rectangle row");
  // 202 x 302 matches the panel only when it is turned. Less 2 on each side it gives 200 x 300,
  // and the placement reports that turned size along with the flag.
  auto turned = parse(std::string(kHeader) + bin + "ITEM,0,1,7,0,0,202,302\n");
  ASSERT_TRUE(turned.has_value());
  const auto& p = turned->sheets[0].placements[0];
  EXPECT_TRUE(p.rotated);
  EXPECT_EQ(p.width, 200u);
  EXPECT_EQ(p.height, 300u);
}

// Sheets follow the bin numbers and not the order of the lines: bins 3, 5 and 9 become sheets 0, 1
// and 2, which puts P#2 first and P#1 last.
TEST_F(CertificateTest, BinsBecomeSheetsInAscendingNumberWithinAvailability) {
  const std::string text = std::string(kHeader) +
                           "BIN,0,1,9,0,0,0,0\nBIN,0,1,3,0,0,0,0\nBIN,0,1,5,0,0,0,0\nBIN,0,1,4,0,0,0,0\n"
                           "ITEM,0,1,9,0,0,302,202\nITEM,1,1,3,0,0,302,202\nITEM,2,1,5,0,0,302,202\n";
  auto parsed = parse(text);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  ASSERT_EQ(parsed->sheets.size(), 3u);  // bin 4 holds nothing
  EXPECT_EQ(parsed->sheets[0].placements[0].part_instance_id, "P#2");
  EXPECT_EQ(parsed->sheets[1].placements[0].part_instance_id, "P#3");
  EXPECT_EQ(parsed->sheets[2].placements[0].part_instance_id, "P#1");
  // The empty bin 4 uses up no stock. Bin 9 is the third bin with parts, so its stock index is 2
  // and not 3.
  EXPECT_EQ(parsed->sheets[2].stock_instance_index, 2u);
  // Unlimited stock allows as many sheets as the order has part instances (4 here).
  std::string five = std::string(kHeader);
  for (int b = 0; b < 4; ++b) five += "BIN,0,1," + std::to_string(b) + ",0,0,0,0\n";
  // IDs 0 to 2 are panels and ID 3 is Q, which needs its own extent of 102 x 52. With one part in
  // each of four bins the text reaches the bound exactly.
  for (int i = 0; i < 4; ++i) five += "ITEM," + std::to_string(i) + ",1," + std::to_string(i) + ",0,0," +
                                      (i < 3 ? "302,202" : "102,52") + "\n";
  EXPECT_TRUE(parse(five).has_value());
  // The earlier text fills three sheets, so one available sheet is too few for it.
  project_.stock[0].available_quantity = 1;
  EXPECT_FALSE(parse(text).has_value());
}

// Shows how groups are chained: the caller carries the sheets and stock counters of one parse into
// the context of the next, and the parser adds to them. Bin 1 of the second text is a new sheet
// although the first text used the same number.
TEST_F(CertificateTest, ALaterGroupContinuesTheSheetsAndCounters) {
  auto first = parse(std::string(kHeader) + "BIN,0,1,1,0,0,0,0\nITEM,0,1,1,0,0,302,202\n");
  ASSERT_TRUE(first.has_value());
  context_.accumulated = first->sheets;
  context_.stock_use = first->stock_use;
  context_.group = {1, 2};
  auto second = parse(std::string(kHeader) + "BIN,0,1,1,0,0,0,0\nITEM,1,1,1,0,0,302,202\n");
  ASSERT_TRUE(second.has_value());
  ASSERT_EQ(second->sheets.size(), 2u);
  EXPECT_EQ(second->sheets[1].sheet_index, 1u);
  EXPECT_EQ(second->sheets[1].stock_instance_index, 1u);
  EXPECT_EQ(second->sheets[1].placements[0].part_instance_id, "P#3");
  EXPECT_EQ(second->stock_use, std::vector<std::uint32_t>{2});
}

// The context carries two things from one refresh to the next: best, which gives way only to a
// strictly better certificate, and last_text, which lets an unchanged file be skipped.
TEST_F(CertificateTest, RefreshKeepsTheStrictlyBetterCertificate) {
  // Two parts on one sheet, then all four on one sheet: fewer unplaced wins.
  write(std::string(kHeader) + "BIN,0,1,1,0,0,0,0\nITEM,0,1,1,0,0,302,202\nITEM,1,1,1,302,0,302,202\n");
  ex::read_treepacker_rectangle_certificate(context_);
  ASSERT_TRUE(context_.best.has_value());
  EXPECT_EQ(context_.best->unplaced_count, 2u);
  const std::string all = std::string(kHeader) +
                          "BIN,0,1,1,0,0,0,0\nITEM,0,1,1,0,0,302,202\nITEM,1,1,1,302,0,302,202\n"
                          "ITEM,2,1,1,604,0,302,202\nITEM,3,1,1,0,202,102,52\n";
  write(all);
  ex::read_treepacker_rectangle_certificate(context_);
  EXPECT_EQ(context_.best->unplaced_count, 0u);
  // The digest covers the certificate's whole text, so it also tells which of two files with equal
  // counts was kept.
  EXPECT_EQ(context_.best->certificate_digest, platform::sha256_hex(all));
  // The same counts and sheets but a smaller largest free rectangle: not better.
  const std::string scattered = std::string(kHeader) +
                                "BIN,0,1,1,0,0,0,0\nITEM,0,1,1,0,0,302,202\nITEM,1,1,1,302,0,302,202\n"
                                "ITEM,2,1,1,604,0,302,202\nITEM,3,1,1,300,300,102,52\n";
  write(scattered);
  ex::read_treepacker_rectangle_certificate(context_);
  EXPECT_EQ(context_.best->certificate_digest, platform::sha256_hex(all));
  // A text that loses the ranking is remembered all the same.
  EXPECT_EQ(context_.last_text, scattered);
  // An unchanged text is not parsed again: a dropped best stays dropped.
  context_.best.reset();
  ex::read_treepacker_rectangle_certificate(context_);
  EXPECT_FALSE(context_.best.has_value());
  // A file that shrinks to nothing, or garbage, leaves the best as it is.
  write(all + "\n");
  // The added newline changes the bytes but not the content, as blank lines are skipped. The file
  // is therefore parsed again and the best comes back.
  ex::read_treepacker_rectangle_certificate(context_);
  ASSERT_TRUE(context_.best.has_value());
  write("");
  ex::read_treepacker_rectangle_certificate(context_);
  EXPECT_TRUE(context_.best.has_value());
  EXPECT_EQ(context_.last_text, "");
  // Not UTF-8: skipped without being remembered.
  write(std::string(kHeader) + "\xff\n");
  ex::read_treepacker_rectangle_certificate(context_);
  EXPECT_EQ(context_.last_text, "");
}

TEST_F(CertificateTest, OversizedAndOverlappingCertificatesAreRefused) {
  std::string huge = std::string(kHeader) + "BIN,0,1,1,0,0,0,0\nITEM,0,1,1,0,0,302,202\n";
  // The rows in front are a good certificate. The spaces alone take up 16 MiB, so the size is what
  // keeps best empty.
  huge += std::string(16u * 1024u * 1024u, ' ');
  write(huge);
  ex::read_treepacker_rectangle_certificate(context_);
  EXPECT_FALSE(context_.best.has_value());
  EXPECT_TRUE(context_.last_text.empty());  // never read

  write(std::string(kHeader) + "BIN,0,1,1,0,0,0,0\nITEM,0,1,1,0,0,302,202\nITEM,1,1,1,100,0,302,202\n");
  ex::read_treepacker_rectangle_certificate(context_);
  EXPECT_FALSE(context_.best.has_value());
  // The second panel starts at 100, inside the first, which reaches to 302. The parser still
  // accepts the text; the overlap is caught only when the layout is built and its geometry
  // checked.
  auto parsed = parse(context_.last_text);
  ASSERT_TRUE(parsed.has_value());
  auto layout = ex::build_treepacker_rectangle_result(project_, instances_, parsed->sheets);
  ASSERT_FALSE(layout.has_value());
  EXPECT_TRUE(layout.error().starts_with("Native rectangle geometry rejected: ")) << layout.error();
}

TEST_F(CertificateTest, BuiltLayoutListsTheUnplacedPartsAndValidates) {
  auto parsed = parse(std::string(kHeader) + "BIN,0,1,1,0,0,0,0\nITEM,3,1,1,0,0,102,52\n");
  ASSERT_TRUE(parsed.has_value());
  auto layout = ex::build_treepacker_rectangle_result(project_, instances_, parsed->sheets);
  // A value here means only that the geometry was accepted. Whether the order is complete has to
  // be read from validation.
  ASSERT_TRUE(layout.has_value()) << layout.error();
  EXPECT_EQ(layout->decoder, "treepacker_rectangle");
  EXPECT_EQ(layout->project_id, "runner-order");
  EXPECT_EQ(layout->unplaced_part_ids, (std::vector<std::string>{"P#1", "P#2", "P#3"}));
  // The geometry passes; the report itself says that parts are missing.
  EXPECT_FALSE(layout->validation.valid);
  EXPECT_EQ(layout->validation.errors.size(), 6u);
  EXPECT_EQ(layout->metrics.placed_part_count, 1u);
  EXPECT_EQ(layout->cut_plans.size(), 1u);
}

// One refusal is reported even where several apply, so the rows fix the order of the checks as
// well as their limits.
TEST(TreePackerSupport, RefusalsInTheirOrder) {
  using nesting_core::GrainDirection;
  auto base = runner_test::simple_project(1);
  struct Row {
    const char* name;
    std::function<void(nesting_core::NestingProjectWire&)> change;
    std::optional<std::string> refusal;
  };
  const std::string guillotine = "TreePacker rectangle does not certify guillotine cuts; select Guillotine BSSF or Refined.";
  const std::string grain =
      "TreePacker rectangle currently requires parts without grain constraints; select Refined for grain-aware nesting.";
  const std::string counts = "TreePacker rectangle supports at most 4096 instances and 128 stock types.";
  const std::string coords = "TreePacker rectangle coordinate limit exceeded.";
  // Brings the project to n stock types. The loop starts at 1 because the base has one already:
  // 128 adds 127 copies, S1 to S127.
  auto stock_types = [](std::size_t n) {
    return [n](nesting_core::NestingProjectWire& p) {
      for (std::size_t i = 1; i < n; ++i) {
        auto s = p.stock[0];
        s.id = "S" + std::to_string(i);
        p.stock.push_back(s);
      }
    };
  };
  // The instance limit counts over all part types: 4000 + 97 = 4097 is one too many. The width
  // rows set the margins to zero so that a part as wide as its sheet still fits. A kerf of 2 then
  // takes 1,999,999,999 to 2,000,000,001, past the limit.
  const Row rows[] = {
      {"plain", [](auto&) {}, std::nullopt},
      {"4096 instances and 128 stock types", [&](auto& p) { p.parts[0].quantity = 4096; stock_types(128)(p); }, std::nullopt},
      {"4097 instances", [](auto& p) { p.parts[0].quantity = 4097; }, counts},
      {"4097 over two part types",
       [](auto& p) { p.parts[0].quantity = 4000; auto q = p.parts[0]; q.id = "Q"; q.quantity = 97; p.parts.push_back(q); },
       counts},
      {"129 stock types", stock_types(129), counts},
      {"guillotine before grain",
       [](auto& p) { p.machine.require_guillotine = true; p.parts[0].grain_direction = GrainDirection::along_height; },
       guillotine},
      {"part grain", [](auto& p) { p.parts[0].grain_direction = GrainDirection::along_height; }, grain},
      {"stock grain only", [](auto& p) { p.stock[0].grain_direction = GrainDirection::along_width; }, std::nullopt},
      {"width + kerf at the limit",
       [](auto& p) { p.stock[0].margins = {}; p.parts[0].width = 1'999'999'999; p.stock[0].width = 1'999'999'999; }, std::nullopt},
      {"width + kerf past the limit",
       [](auto& p) { p.stock[0].margins = {}; p.kerf = 2; p.parts[0].width = 1'999'999'999; p.stock[0].width = 1'999'999'999; },
       coords},
      {"stock past the limit", [](auto& p) { p.stock[0].height = 2'000'000'000; }, coords},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto p = base;
    row.change(p);
    EXPECT_EQ(ex::check_treepacker_rectangle_support(p), row.refusal);
  }
  auto invalid = base;
  invalid.id = "";
  // Set as well, to show that the project's own errors come before the guillotine refusal.
  invalid.machine.require_guillotine = true;
  auto refusal = ex::check_treepacker_rectangle_support(invalid);
  ASSERT_TRUE(refusal.has_value());
  std::string joined;
  for (const auto& e : nesting_core::validate_rectangle_project(invalid).errors) joined += (joined.empty() ? "" : "; ") + e;
  EXPECT_EQ(*refusal, joined);
}

}  // namespace
