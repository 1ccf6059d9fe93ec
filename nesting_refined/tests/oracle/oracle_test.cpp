// Residual oracles: the request byte for byte, the answer's reading rules, the candidate import
// with its range checks, and the whole exchange with a real oracle program built for the tests.
#include "nesting_refined/oracle.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "../../../platform/tests/storage_support/scoped_env.hpp"
#include "platform/testing/child_processes.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace nesting_refined;
using EnvVar = platform_test::ScopedEnv;

namespace {

using Clock = std::chrono::steady_clock;

// Three instances A#1, A#2 (turnable) and B#1 on two sheets of S1, plus an empty sheet of an
// unknown stock type; A#2 is the residual part.
struct Fixture {
  // Instances expand in the order A#1, A#2, B#1, giving them the indices 0, 1 and 2. The
  // hand-written order, turn flags, sheet contents and residual list in this struct, and the index
  // vectors the tests expect, count on that numbering. Adding a part before B or changing A's
  // quantity shifts them.
  nesting_core::NestingProjectWire project;
  std::vector<nesting_core::RectPartInstance> instances;
  // A sequence of instance indices: 2, 0, 1 reads B#1, A#1, A#2, as current_order_part_ids in the
  // expected request shows.
  std::vector<std::uint64_t> order{2, 0, 1};
  // Indexed by instance and not by place in the order. The 1 at index 1 turns A#2, which agrees
  // with its placed rectangle of 50 x 100 below.
  std::vector<std::uint8_t> rotated{0, 1, 0};
  nesting_core::RectPackingAnalysis analysis;
  // Index 1 is A#2, which lies alone on sheet 1. The request therefore names sheets 0 and 2 as
  // fixed and leaves sheet 1 out.
  std::vector<std::size_t> residual{1};

  Fixture() {
    project.id = "order-1";
    project.kerf = 2;
    nesting_core::StockSheetType s1;
    s1.id = "S1";
    s1.width = 1000;
    s1.height = 500;
    // Left and right get 10, top and bottom 5, so 980 x 490 of the 1000 x 500 sheet is usable. The
    // position rows of the import test depend on these edges.
    s1.margins = {10, 10, 5, 5};
    project.stock.push_back(s1);
    nesting_core::PartType a;
    a.id = "A";
    a.label = "Tab\there";
    a.width = 100;
    a.height = 50;
    a.quantity = 2;
    // A may turn and B keeps the default, which the request shows as false. The import test needs
    // both kinds.
    a.rotation_allowed = true;
    nesting_core::PartType b;
    b.id = "B";
    b.label = "b\x01";
    b.width = 80;
    b.height = 80;
    b.quantity = 1;
    project.parts = {a, b};
    // Has to follow the assignment of project.parts, because the instances are derived from it.
    instances = nesting_core::expand_rectangle_part_instances(project);

    nesting_core::RectSheetAnalysis sheet0;
    sheet0.sheet_index = 0;
    sheet0.stock_type_id = "S1";
    // Sheet 0 holds A#1 and B#1, but only A#1 gets a rectangle below. In the request both appear
    // in part_ids while placements has the single entry for A#1.
    sheet0.instances = {0, 2};
    nesting_core::RectSheetAnalysis sheet1 = sheet0;
    sheet1.sheet_index = 1;
    sheet1.instances = {1};
    nesting_core::RectSheetAnalysis sheet2;
    sheet2.sheet_index = 2;
    // No stock entry has the id S9, so the request reports this sheet with width and height 0
    // instead of failing or dropping it.
    sheet2.stock_type_id = "S9";
    analysis.sheets = {sheet0, sheet1, sheet2};
    // One entry for each instance, addressed by instance index.
    analysis.parts.resize(3);
    analysis.parts[0].sheet_index = 0;
    analysis.parts[0].placed_rect = nesting_core::RectBox{10, 5, 100, 50};
    analysis.parts[1].sheet_index = 1;
    // A is 100 x 50 upright, so the swapped sides record the quarter turn of A#2.
    analysis.parts[1].placed_rect = nesting_core::RectBox{10, 5, 50, 100};
    analysis.parts[2].sheet_index = 0;  // placed, rectangle not known
  }

  // Builds a new bundle from the current members at each call, so a test can change the fixture
  // first and ask for the inputs afterwards. The default limit of 4 is also the candidate_limit in
  // kExpectedRequest; changing one without the other breaks the byte comparisons.
  ResidualOracleInputs inputs(std::uint64_t limit = 4, std::function<bool()> stop = {}) const {
    return ResidualOracleInputs{project, instances, {order, rotated}, analysis, residual, limit, std::move(stop)};
  }
};

// The adjacent raw literals join without line breaks, so the request is a single line with no
// spaces between tokens. Absent optional values are written as null and not left out, and key
// order counts too. Backslashes in a raw literal stand for themselves: \t here is two characters,
// as JSON needs. Both the writer test and the exchange test compare against this text.
constexpr const char* kExpectedRequest =
    R"({"protocol":"brivane.nesting.residual.v1","kind":"tree_packer","project":{"schema_version":2,)"
    R"("problem_family":"sheet_2d","geometry_mode":"rectangular","id":"order-1","unit":"mm","kerf":2,)"
    R"("machine":{"require_guillotine":false,"allow_common_line":false,"cut_speed_units_per_minute":null,)"
    R"("pierce_time_ms":0},"stock":[{"id":"S1","material_id":null,"width":1000,"height":500,)"
    R"("available_quantity":null,"cost_micros":0,"margins":{"left":10,"right":10,"top":5,"bottom":5},)"
    R"("grain_direction":"none","source_remnant_id":null}],"parts":[{"id":"A","material_id":null,)"
    R"("label":"Tab\there","width":100,"height":50,"quantity":2,"rotation_allowed":true,)"
    R"("grain_direction":"none","order_id":null},{"id":"B","material_id":null,"label":"b\u0001",)"
    R"("width":80,"height":80,"quantity":1,"rotation_allowed":false,"grain_direction":"none",)"
    R"("order_id":null}]},"current_order_part_ids":["B#1","A#1","A#2"],"rotated_part_ids":["A#2"],)"
    R"("residual_part_ids":["A#2"],"fixed_sheets":[{"sheet_index":0,"stock_type_id":"S1","width":1000,)"
    R"("height":500,"part_ids":["A#1","B#1"],"placements":[{"part_id":"A#1","x":10,"y":5,"width":100,)"
    R"("height":50}]},{"sheet_index":2,"stock_type_id":"S9","width":0,"height":0,"part_ids":[],)"
    R"("placements":[]}],"candidate_limit":4})";

// Both candidates list the three instances once, so both import. The first turns A#1, which may
// turn; the second leaves out the turn list and hints B#1 to sheet 1, which exists. Keys a
// candidate omits count as empty.
constexpr const char* kValidAnswer =
    R"({"candidates":[{"order_part_ids":["A#1","A#2","B#1"],"rotated_part_ids":["A#1"]},)"
    R"({"order_part_ids":["B#1","A#2","A#1"],"preferred_sheet_by_part":{"B#1":1}}],)"
    R"("proof":{"status":"feasible","lower_bound_sheets":2}})";

TEST(ResidualOracleRequest, IsWrittenByteForByte) {
  Fixture f;
  const auto request = build_residual_oracle_request(ResidualOracleKind::tree_packer, f.inputs());
  EXPECT_EQ(write_residual_oracle_request(request), kExpectedRequest);
  // The two kinds share one request format. Exchanging the kind text in the expected string proves
  // that no other byte depends on the kind.
  auto cp = build_residual_oracle_request(ResidualOracleKind::cp_sat_no_overlap2d, f.inputs());
  std::string expected_cp = kExpectedRequest;
  // 11 is the length of "tree_packer". The text occurs once in the request, so find() lands on the
  // kind field.
  expected_cp.replace(expected_cp.find("tree_packer"), 11, "cp_sat_no_overlap2d");
  EXPECT_EQ(write_residual_oracle_request(cp), expected_cp);
}

// Pins down how lenient the reader is. Missing or unknown keys, a null proof and arrays in place
// of objects are accepted; a repeated field, a null list or map, and text after the first value
// are refused.
TEST(ResidualOracleResponse, ReadingRules) {
  struct Row {
    const char* name;
    const char* text;
    bool valid;
    const char* error_part;  // a piece of the reader's text for invalid answers
  };
  // A row with an empty error_part checks just the refusal, since find("") matches at position 0
  // of any text. In array form a candidate has at most four places, so the row with a fifth value
  // fails, and may stop early, as the one with a lone order shows. A position needs its three
  // numbers in either form. Coordinates must be whole and not negative: -1 and 1.5 are refused and
  // not rounded.
  const Row rows[] = {
      {"empty object", "{}", true, ""},
      {"empty list, null proof, own key", R"({"candidates":[],"proof":null,"mine":{"x":[1]}})", true, ""},
      {"whitespace around", " \n\t{}\r\n ", true, ""},
      {"positional forms", R"([[[["A#1","A#2","B#1"]],[["B#1","A#1","A#2"]]]])", true, ""},
      {"positional candidate too long", R"([[[["A#1"],[],{},{},1]]])", false, ""},
      {"one candidate without order", R"({"candidates":[{"order_part_ids":["A#1"]},{"rotated_part_ids":[]}]})",
       false, "order_part_ids"},
      {"duplicate key", R"({"candidates":[],"candidates":[]})", false, "duplicate field `candidates`"},
      {"position without y", R"({"candidates":[{"order_part_ids":[],"preferred_position_by_part":{"A#1":{"sheet_index":0,"x":1}}}]})",
       false, "`y`"},
      {"negative y", R"({"candidates":[{"order_part_ids":[],"preferred_position_by_part":{"A#1":[0,1,-1]}}]})", false, ""},
      {"fractional x", R"({"candidates":[{"order_part_ids":[],"preferred_position_by_part":{"A#1":[0,1.5,1]}}]})", false, ""},
      {"short positional position", R"({"candidates":[{"order_part_ids":[],"preferred_position_by_part":{"A#1":[0,1]}}]})",
       false, "struct ExternalPreferredPosition with 3 elements"},
      {"proof without status", R"({"proof":{"lower_bound_sheets":1}})", false, "`status`"},
      {"null candidates", R"({"candidates":null})", false, "a sequence"},
      {"null map", R"({"candidates":[{"order_part_ids":[],"preferred_sheet_by_part":null}]})", false, "a map"},
      {"second value", "{} {}", false, ""},
      {"trailing text", "{}x", false, ""},
      {"not JSON", "oracle says hi", false, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = read_residual_oracle_response(row.text);
    EXPECT_EQ(r.has_value(), row.valid) << (r ? "" : r.error());
    // error() may be read only when the result holds no value, so the text check is skipped for
    // accepted answers.
    if (!r) {
      EXPECT_NE(r.error().find(row.error_part), std::string::npos) << r.error();
    }
  }
  // Object and array forms can be mixed: the answer is an object, its candidate an array. The
  // proof may also come before the candidates.
  auto proof = read_residual_oracle_response(R"({"proof":{"status":"optimal"},"candidates":[[["A#1"]]]})");
  ASSERT_TRUE(proof.has_value());
  ASSERT_TRUE(proof->proof.has_value());
  EXPECT_EQ(proof->proof->status, "optimal");
  // A proof needs its status, while the two bounds are optional and stay empty instead of becoming
  // 0.
  EXPECT_FALSE(proof->proof->lower_bound_sheets.has_value());
  EXPECT_FALSE(proof->proof->best_bound_cost_micros.has_value());
  // A repeated key inside a map is not an error, unlike a repeated field. The later entry wins:
  // A#1 is given 0 and then 1, and 1 remains.
  auto repeated = read_residual_oracle_response(
      R"({"candidates":[{"order_part_ids":[],"preferred_sheet_by_part":{"A#1":0,"A#1":1}}]})");
  ASSERT_TRUE(repeated.has_value());
  EXPECT_EQ(repeated->candidates[0].preferred_sheet_by_part.at("A#1"), 1u);
}

// Import translates part ids into instance indices and checks ids, turns and hints against the
// inputs. One bad entry refuses the whole candidate with a single reason.
TEST(ResidualOracleImport, ChecksEveryIdAndEveryHint) {
  Fixture f;
  const auto inputs = f.inputs();
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  using R = OracleCandidateRejection;
  // An empty rejection means that the candidate must import.
  struct Row {
    const char* name;
    ExternalProgramCandidate candidate;
    std::optional<R> rejection;
  };
  const std::vector<std::string> all{"A#1", "A#2", "B#1"};
  // Starts from a valid order and adds one position hint, so a refusal can come only from the hint
  // or from the turned parts. Passing `turned` matters because a turned part is measured with its
  // sides swapped.
  auto with_position = [&](std::uint64_t sheet, std::uint64_t x, std::uint64_t y, const char* part = "A#1",
                           std::vector<std::string> turned = {}) {
    ExternalProgramCandidate c{all, std::move(turned), {}, {}};
    c.preferred_position_by_part[part] = {sheet, x, y};
    return c;
  };
  // Hints B#1 to a sheet without a position. Such a hint needs an existing sheet index but, unlike
  // a position, no known stock size: sheet 2 passes here and is refused in the position row
  // further down.
  auto with_sheet = [&](std::uint64_t sheet) {
    ExternalProgramCandidate c{all, {}, {}, {}};
    c.preferred_sheet_by_part["B#1"] = sheet;
    return c;
  };
  // Edges are inclusive: 890 + 100 = 990 and 445 + 50 = 495 still fit, while 891 and 446 end one
  // unit outside. Turned, A is 50 x 100, so y = 400 ends at 500, past 495. The rows with 2^64 - 1
  // guard the arithmetic: adding a width of 100 in 64 bits would wrap around to 99 and look as if
  // it fitted. Layout sheets are 0 to 2, so 3 is the first index refused.
  const Row rows[] = {
      {"plain order", {all, {}, {}, {}}, std::nullopt},
      {"short order", {{"A#1", "A#2"}, {}, {}, {}}, R::OrderLength},
      {"repeated part", {{"A#1", "A#1", "B#1"}, {}, {}, {}}, R::RepeatedPart},
      {"unknown part", {{"A#1", "A#2", "C#1"}, {}, {}, {}}, R::UnknownPart},
      {"turned twice is harmless", {all, {"A#1", "A#1"}, {}, {}}, std::nullopt},
      {"turning a fixed part", {all, {"B#1"}, {}, {}}, R::RotationForbidden},
      {"unknown hinted part", {all, {}, {{"Z#1", 0}}, {}}, R::UnknownPart},
      {"sheet of the layout", with_sheet(2), std::nullopt},
      {"sheet past the last", with_sheet(3), R::SheetOutOfRange},
      {"sheet 999", with_sheet(999), R::SheetOutOfRange},
      {"sheet 2^64 - 1", with_sheet(max), R::SheetOutOfRange},
      // Usable area of S1: x 10..990, y 5..495; A is 100 x 50 upright.
      {"position inside", with_position(1, 10, 5), std::nullopt},
      {"position at the right edge", with_position(1, 890, 445), std::nullopt},
      {"x + width past the edge", with_position(1, 891, 5), R::PositionOutOfRange},
      {"y + height past the edge", with_position(1, 10, 446), R::PositionOutOfRange},
      {"turned part past the bottom", with_position(1, 10, 400, "A#1", {"A#1"}), R::PositionOutOfRange},
      {"inside the left margin", with_position(1, 9, 5), R::PositionOutOfRange},
      {"x = 2^64 - 1", with_position(1, max, 5), R::PositionOutOfRange},
      {"y = 2^64 - 1", with_position(1, 10, max), R::PositionOutOfRange},
      {"sheet of unknown stock", with_position(2, 10, 5), R::SheetOutOfRange},
      {"position sheet past the last", with_position(7, 10, 5), R::SheetOutOfRange},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = import_oracle_candidate(row.candidate, inputs);
    if (row.rejection) {
      // ASSERT leaves the whole test at the first row that imports by mistake, because r.error()
      // must not be read on a result that holds a value.
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), *row.rejection);
    } else {
      EXPECT_TRUE(r.has_value());
    }
  }

  // A part named in both maps takes the position, with gap 0; the rest stays without hint.
  ExternalProgramCandidate both{{"B#1", "A#2", "A#1"}, {"A#2"}, {{"A#1", 0}, {"B#1", 1}}, {}};
  // Sheet 0, x 20, y 30. The sheet map above names A#1 as well, which sets up the conflict between
  // the two hints.
  both.preferred_position_by_part["A#1"] = {0, 20, 30};
  auto r = import_oracle_candidate(both, inputs);
  ASSERT_TRUE(r.has_value());
  // B#1, A#2, A#1 translate to 2, 1, 0. The turn flags and directives below are indexed by
  // instance instead, so A#1's directive is at 0 although A#1 comes last in the order.
  EXPECT_EQ(r->order, (std::vector<std::uint64_t>{2, 1, 0}));
  EXPECT_EQ(r->rotated, (std::vector<std::uint8_t>{0, 1, 0}));
  ASSERT_EQ(r->directives.size(), 3u);
  EXPECT_EQ(r->directives[0], (OracleDirective{OracleDirectiveTag::PreferredPosition, 0, 0, 20, 30}));
  // A#2 has no hint, and its entry equals a default-built directive. The vector keeps one entry
  // for each instance, so this place is filled and not skipped.
  EXPECT_EQ(r->directives[1], OracleDirective{});
  EXPECT_EQ(r->directives[2], (OracleDirective{OracleDirectiveTag::PreferredSheet, 1, 0, 0, 0}));

  // One part instance: listed twice is refused; turned is refused unless its type may turn.
  nesting_core::NestingProjectWire single = f.project;
  // Only B remains, with quantity 1 and turning not allowed, so its single instance B#1 has index
  // 0.
  single.parts = {f.project.parts[1]};
  auto single_instances = nesting_core::expand_rectangle_part_instances(single);
  // Order and turn flags are cut to one entry to match the single instance.
  std::vector<std::uint64_t> order{0};
  std::vector<std::uint8_t> rot{0};
  ResidualOracleInputs one{single, single_instances, {order, rot}, f.analysis, {}, 1, {}};
  EXPECT_FALSE(import_oracle_candidate({{"B#1", "B#1"}, {}, {}, {}}, one).has_value());
  EXPECT_FALSE(import_oracle_candidate({{"B#1"}, {"B#1"}, {}, {}}, one).has_value());
  single.parts[0].rotation_allowed = true;
  // Expanded again after the flag changed, so that project and instances agree on whether B may
  // turn.
  auto turnable = nesting_core::expand_rectangle_part_instances(single);
  ResidualOracleInputs one_turnable{single, turnable, {order, rot}, f.analysis, {}, 1, {}};
  EXPECT_TRUE(import_oracle_candidate({{"B#1"}, {"B#1"}, {}, {}}, one_turnable).has_value());
}

// The EnvVar objects of a block last until its closing brace, so each block sees its own settings.
// The blocks run in one process and expect different results, which would fail if discovery kept
// its first answer.
TEST(ResidualOracleDiscovery, ReadsTheEnvironmentAtEveryCall) {
  {
    EnvVar a("BRIVANE_TREEPACKER_ORACLE", std::nullopt), b("BRIVANE_CPSAT_ORACLE", std::nullopt);
    EXPECT_EQ(count_residual_oracles(), 0u);
  }
  {
    // An empty variable counts like an unset one.
    EnvVar a("BRIVANE_TREEPACKER_ORACLE", ""), b("BRIVANE_CPSAT_ORACLE", "");
    EXPECT_EQ(count_residual_oracles(), 0u);
    Fixture f;
    // With no oracle configured a run yields no evidence row at all, as opposed to a row with an
    // error.
    auto run = run_residual_oracle(f.inputs());
    EXPECT_TRUE(run.imported.empty());
    EXPECT_TRUE(run.evidence.empty());
  }
  {
    // A script variable alone does not make an oracle: the tree packer has a script but no program
    // and is not listed. An empty script variable adds no argument.
    EnvVar a("BRIVANE_TREEPACKER_ORACLE", std::nullopt), b("BRIVANE_CPSAT_ORACLE", "/opt/cp");
    EnvVar c("BRIVANE_TREEPACKER_ORACLE_SCRIPT", "/opt/tp.py"), d("BRIVANE_CPSAT_ORACLE_SCRIPT", "");
    auto oracles = discover_residual_oracles();
    ASSERT_EQ(oracles.size(), 1u);
    EXPECT_EQ(oracles[0].name, "cp_sat_no_overlap_2d");
    EXPECT_EQ(oracles[0].kind, ResidualOracleKind::cp_sat_no_overlap2d);
    EXPECT_EQ(oracles[0].program, "/opt/cp");
    EXPECT_TRUE(oracles[0].scripts.empty());
  }
  {
    // The tree packer comes first when both are set. Its relative path is listed here all the
    // same; a relative path turns into an error row only when the oracle is run.
    EnvVar a("BRIVANE_TREEPACKER_ORACLE", " tp "), b("BRIVANE_CPSAT_ORACLE", "/opt/cp");
    EnvVar c("BRIVANE_TREEPACKER_ORACLE_SCRIPT", "/opt/tp.py"), d("BRIVANE_CPSAT_ORACLE_SCRIPT", "/opt/cp.py");
    auto oracles = discover_residual_oracles();
    ASSERT_EQ(oracles.size(), 2u);
    EXPECT_EQ(oracles[0].name, "treepacker");
    EXPECT_EQ(oracles[0].program, " tp ");  // used as given
    EXPECT_EQ(oracles[0].scripts, std::vector<std::string>{"/opt/tp.py"});
    EXPECT_EQ(oracles[1].scripts, std::vector<std::string>{"/opt/cp.py"});
  }
}

// The exchange with the oracle program built for these tests.
class OracleRunTest : public ::testing::Test {
 protected:
  // Called once, before the suite's first test starts an oracle, so that it is in force when
  // TearDown looks for leftover processes.
  static void SetUpTestSuite() { platform::testing::adopt_orphans(); }
  void SetUp() override {
    // Process id and test name keep parallel runs and neighbouring tests apart. The directory is
    // removed before it is created because an earlier run with the same process id may have left
    // files in it.
    dir_ = fs::temp_directory_path() /
           ("oracle-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // Runs after every test of this fixture, including those where the oracle is killed or the
    // wait is cut short, so ending an exchange has to account for its child process too.
    auto left = platform::testing::leftover_children();
    EXPECT_TRUE(left.empty()) << left.size() << " oracle process(es) outlived the test";
    fs::remove_all(dir_);
  }

  // Writes the file that steers the fake oracle: the mode on the first line, the answer after it.
  // The path doubles as the script argument. The oracle leaves its arguments and the request it
  // read beside it, as <name>.args and <name>.request.
  fs::path behaviour(const std::string& name, const std::string& mode, const std::string& answer = {}) {
    auto p = dir_ / name;
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before an oracle can open it.
    std::ofstream(p, std::ios::binary) << mode << "\n" << answer;
    return p;
  }
  // Reads bytes unchanged, which the comparison with the expected request needs. A missing file
  // gives an empty string and no error.
  static std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // Runs the tree-search oracle alone with `script` as its behaviour file.
  ResidualOracleRun run_with(const fs::path& script, const ResidualOracleInputs& inputs,
                             std::string program = BRIVANE_FAKE_ORACLE) {
    // The settings last until this function returns and so cover the whole run. With the other
    // oracle unset, the evidence has a single row for the tests to inspect.
    EnvVar a("BRIVANE_TREEPACKER_ORACLE", program), b("BRIVANE_TREEPACKER_ORACLE_SCRIPT", script.string());
    EnvVar c("BRIVANE_CPSAT_ORACLE", std::nullopt);
    return run_residual_oracle(inputs);
  }

  fs::path dir_;
  // GoogleTest builds a new object for each test, so changes to the fixture do not carry over.
  Fixture f_;
};

TEST_F(OracleRunTest, AValidAnswerBecomesStatesAndEvidence) {
  auto script = behaviour("valid", "answer", kValidAnswer);
  auto run = run_with(script, f_.inputs());
  ASSERT_EQ(run.evidence.size(), 1u);
  const auto& row = run.evidence[0];
  EXPECT_EQ(row.oracle, "treepacker");
  EXPECT_EQ(row.kind, ResidualOracleKind::tree_packer);
  // The message after << is evaluated only if the check fails, so the error is dereferenced only
  // when there is one.
  EXPECT_FALSE(row.error.has_value()) << *row.error;
  EXPECT_EQ(row.imported_candidates, 2u);
  EXPECT_EQ(row.rejected_candidates, 0u);
  ASSERT_TRUE(row.proof.has_value());
  EXPECT_EQ(row.proof->status, "feasible");
  EXPECT_EQ(row.proof->lower_bound_sheets, 2u);
  ASSERT_EQ(run.imported.size(), 2u);
  // A#1, A#2, B#1 become 0, 1, 2, and turning A#1 sets the flag at index 0.
  EXPECT_EQ(run.imported[0].order, (std::vector<std::uint64_t>{0, 1, 2}));
  EXPECT_EQ(run.imported[0].rotated, (std::vector<std::uint8_t>{1, 0, 0}));
  // Index 2 is B#1, the part the second candidate hints to sheet 1.
  EXPECT_EQ(run.imported[1].directives[2].tag, OracleDirectiveTag::PreferredSheet);
  // The program saw the script, then the protocol argument, and exactly the request.
  EXPECT_EQ(read_file(dir_ / "valid.args"), script.string() + "\n--brivane-json-v1\n");
  // Equality of the whole file also shows that no newline or other byte follows the request.
  EXPECT_EQ(read_file(dir_ / "valid.request"), kExpectedRequest);
}

// Runs one exchange per row. Whatever happens, the oracle leaves exactly one evidence row, and its
// imported count equals the number of states handed back.
TEST_F(OracleRunTest, EachWayAnExchangeCanEnd) {
  const std::string big_candidates = [] {
    // About 1 MiB: a valid answer far larger than a pipe holds.
    std::string s = R"({"candidates":[)";
    // A round adds 39 characters including the comma, which makes about 26,900 candidates. The row
    // that uses them has limit 3 and expects three imports and no rejections, so the rest are not
    // counted as rejected.
    for (int i = 0; s.size() < 1024 * 1024; ++i) {
      if (i > 0) s += ",";
      s += R"({"order_part_ids":["A#1","A#2","B#1"]})";
    }
    return s + "]}";
  }();
  struct Row {
    const char* name;
    std::string mode;
    std::string answer;
    std::string program;  // empty: the fake oracle
    std::uint64_t limit;
    std::string error;    // empty: success
    std::uint64_t imported, rejected;
  };
  // The first candidate names one part of three and is refused. The limit counts candidates looked
  // at, not those imported: with limit 2 the short one uses up a place, leaving one import and one
  // rejection.
  const std::string five = R"({"candidates":[{"order_part_ids":["A#1"]},)"
                           R"({"order_part_ids":["A#1","A#2","B#1"]},{"order_part_ids":["A#1","A#2","B#1"]},)"
                           R"({"order_part_ids":["A#1","A#2","B#1"]},{"order_part_ids":["A#1","A#2","B#1"]}]})";
  // A refused candidate is not an error of the exchange: the coordinates row expects success with
  // three rejections, the last because 900 + 100 passes the edge at 990. Bad JSON, a failing exit
  // code or an unusable path do give an error, and then both counts stay 0.
  const Row rows[] = {
      {"array form", "answer", R"([[[["B#1","A#1","A#2"]]],{"status":"s"}])", "", 4, "", 1, 0},
      {"duplicate key", "answer", R"({"candidates":[],"proof":null,"proof":null})", "", 4,
       "oracle returned invalid JSON: duplicate field `proof`", 0, 0},
      {"exit code 3", "exit:3", "", "", 4, "oracle exited with exit code: 3: oracle broke down", 0, 0},
      {"relative path", "answer", "{}", "fake_oracle", 4, "oracle executable path must be absolute", 0, 0},
      {"directory", "answer", "{}", "/", 4, "oracle executable does not exist: /", 0, 0},
      {"1 MiB answer", "answer", big_candidates, "", 3, "", 3, 0},
      {"1 MiB of padding", "big:1048576", "", "", 4, "", 0, 0},
      {"out-of-range coordinates", "answer",
       R"({"candidates":[{"order_part_ids":["A#1","A#2","B#1"],"preferred_position_by_part":{"A#1":[1,18446744073709551615,5]}},)"
       R"({"order_part_ids":["A#1","A#2","B#1"],"preferred_sheet_by_part":{"A#1":18446744073709551615}},)"
       R"({"order_part_ids":["A#1","A#2","B#1"],"preferred_position_by_part":{"A#1":[1,900,5]}}]})",
       "", 4, "", 0, 3},
      {"limit 2 of five", "answer", five, "", 2, "", 1, 1},
      {"limit 0", "answer", five, "", 0, "", 0, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Opening the file again truncates it, so a row does not see the mode or answer of the row
    // before.
    auto script = behaviour("b", row.mode, row.answer);
    auto run = run_with(script, f_.inputs(row.limit), row.program.empty() ? BRIVANE_FAKE_ORACLE : row.program);
    ASSERT_EQ(run.evidence.size(), 1u);
    const auto& ev = run.evidence[0];
    if (row.error.empty()) {
      EXPECT_FALSE(ev.error.has_value()) << *ev.error;
    } else {
      ASSERT_TRUE(ev.error.has_value());
      // Compares the beginning only, so the actual text may go on after the expected part.
      EXPECT_EQ(ev.error->substr(0, row.error.size()), row.error);
      EXPECT_FALSE(ev.proof.has_value());
    }
    EXPECT_EQ(ev.imported_candidates, row.imported);
    EXPECT_EQ(ev.rejected_candidates, row.rejected);
    EXPECT_EQ(run.imported.size(), row.imported);
  }
}

TEST_F(OracleRunTest, ScriptChecksAndTheCommandLineWithoutAScript) {
  {
    EnvVar a("BRIVANE_TREEPACKER_ORACLE", BRIVANE_FAKE_ORACLE);
    // The path is absolute but the file was not created, so the error comes from the existence
    // half of the check.
    EnvVar b("BRIVANE_TREEPACKER_ORACLE_SCRIPT", (dir_ / "missing.py").string());
    EnvVar c("BRIVANE_CPSAT_ORACLE", std::nullopt);
    auto run = run_residual_oracle(f_.inputs());
    ASSERT_EQ(run.evidence.size(), 1u);
    EXPECT_EQ(run.evidence[0].error,
              "oracle script argument must be an existing absolute file: " + (dir_ / "missing.py").string());
  }
  auto script = behaviour("plain", "answer", "{}");
  EnvVar a("BRIVANE_TREEPACKER_ORACLE", std::nullopt);
  EnvVar b("BRIVANE_CPSAT_ORACLE", BRIVANE_FAKE_ORACLE), c("BRIVANE_CPSAT_ORACLE_SCRIPT", "");
  // Without a script argument the fake oracle cannot learn its behaviour file from the command
  // line, so this variable names it.
  EnvVar d("FAKE_ORACLE_BEHAVIOUR", script.string());
  auto run = run_residual_oracle(f_.inputs());
  ASSERT_EQ(run.evidence.size(), 1u);
  // The oracle's name and the kind in the request differ by an underscore: cp_sat_no_overlap_2d
  // here, cp_sat_no_overlap2d on the wire. They are separate strings and must not be merged.
  EXPECT_EQ(run.evidence[0].oracle, "cp_sat_no_overlap_2d");
  EXPECT_FALSE(run.evidence[0].error.has_value()) << *run.evidence[0].error;
  // An empty script setting must not become an empty argument: the protocol argument is the only
  // one passed.
  EXPECT_EQ(read_file(dir_ / "plain.args"), "--brivane-json-v1\n");
  EXPECT_NE(read_file(dir_ / "plain.request").find(R"("kind":"cp_sat_no_overlap2d")"), std::string::npos);
}

TEST_F(OracleRunTest, AFailingOracleDoesNotStopTheNextOne) {
  auto script = behaviour("second", "answer", kValidAnswer);
  // The relative path makes the first oracle fail, and the second then has to deliver both
  // candidates of the valid answer.
  EnvVar a("BRIVANE_TREEPACKER_ORACLE", "relative/oracle"), b("BRIVANE_TREEPACKER_ORACLE_SCRIPT", std::nullopt);
  EnvVar c("BRIVANE_CPSAT_ORACLE", BRIVANE_FAKE_ORACLE), d("BRIVANE_CPSAT_ORACLE_SCRIPT", script.string());
  auto run = run_residual_oracle(f_.inputs());
  ASSERT_EQ(run.evidence.size(), 2u);
  // Rows keep the order in which the oracles are run, and a failed oracle keeps its row with zero
  // counts.
  EXPECT_EQ(run.evidence[0].error, "oracle executable path must be absolute");
  EXPECT_EQ(run.evidence[0].imported_candidates, 0u);
  EXPECT_FALSE(run.evidence[1].error.has_value());
  EXPECT_EQ(run.evidence[1].imported_candidates, 2u);
  EXPECT_EQ(run.imported.size(), 2u);
}

TEST_F(OracleRunTest, AnOracleThatSleepsSixSecondsIsKilledAtTheLimit) {
  // The answer itself is valid, so the zero counts below come from the time limit and not from its
  // content.
  auto script = behaviour("slow", "sleep:6000", kValidAnswer);
  const auto started = Clock::now();
  auto run = run_with(script, f_.inputs());
  const auto took = Clock::now() - started;
  ASSERT_EQ(run.evidence.size(), 1u);
  EXPECT_EQ(run.evidence[0].error, "oracle exceeded the 5000 ms protocol limit");
  EXPECT_EQ(run.evidence[0].imported_candidates, 0u);
  EXPECT_EQ(run.evidence[0].rejected_candidates, 0u);
  // The lower bound shows that the oracle got its full 5 seconds. The upper one stays below the 6
  // second sleep, so the run cannot have ended by waiting for the oracle to finish.
  EXPECT_GE(took, 4900ms);
  EXPECT_LT(took, 5900ms);
}

TEST_F(OracleRunTest, AnOracleThatNeverReadsCannotHoldTheSolve) {
  // A request far larger than a pipe holds, to an oracle that never reads it.
  Fixture big;
  // The labels alone make 3000 x 100 = 300,000 characters, so the whole request is sure to pass
  // the size asserted below.
  for (int i = 0; i < 3000; ++i) {
    nesting_core::PartType p;
    p.id = "P" + std::to_string(i);
    p.label = std::string(100, 'l');
    p.width = 10;
    p.height = 10;
    p.quantity = 1;
    big.project.parts.push_back(p);
  }
  // The new parts are appended, so the old instances keep indices 0 to 2 and the analysis still
  // fits them. Order and turn flags are rebuilt to cover all 3003 instances.
  big.instances = nesting_core::expand_rectangle_part_instances(big.project);
  big.order.clear();
  for (std::uint64_t i = 0; i < big.instances.size(); ++i) big.order.push_back(i);
  big.rotated.assign(big.instances.size(), 0);
  // Checks the precondition first: a request that fitted into the pipe could be written in one go,
  // and the test would no longer cover a blocked write.
  ASSERT_GT(write_residual_oracle_request(build_residual_oracle_request(ResidualOracleKind::tree_packer,
                                                                        big.inputs())).size(), 300000u);
  auto script = behaviour("deaf", "noread:30000");
  const auto started = Clock::now();
  auto run = run_with(script, big.inputs());
  ASSERT_EQ(run.evidence.size(), 1u);
  EXPECT_EQ(run.evidence[0].error, "oracle exceeded the 5000 ms protocol limit");
  // The limit has to cover the writing of the request as well as the wait for an answer, since
  // here the write cannot complete.
  EXPECT_LT(Clock::now() - started, 5900ms);
}

TEST_F(OracleRunTest, TheSolversStopTestEndsTheWait) {
  auto script = behaviour("slow", "sleep:6000", kValidAnswer);
  const auto started = Clock::now();
  // The stop test turns true 100 ms after the start, so it must be asked again during the wait.
  // The bound of 2 seconds below lies well under both the 5 second limit and the oracle's sleep.
  auto run = run_with(script, f_.inputs(4, [&] { return Clock::now() - started > 100ms; }));
  ASSERT_EQ(run.evidence.size(), 1u);
  EXPECT_EQ(run.evidence[0].error, std::string(kOracleStoppedText));
  EXPECT_LT(Clock::now() - started, 2s);
  // Already stopped: no oracle is started at all.
  auto stopped = run_with(behaviour("never", "answer", kValidAnswer), f_.inputs(4, [] { return true; }));
  // A stop before the start still leaves a row with the same text, so the evidence shows that the
  // oracle was due.
  ASSERT_EQ(stopped.evidence.size(), 1u);
  EXPECT_EQ(stopped.evidence[0].error, std::string(kOracleStoppedText));
  // The fake oracle writes this file when it runs, so its absence shows that no process was
  // started.
  EXPECT_FALSE(fs::exists(dir_ / "never.args"));
}

}  // namespace
