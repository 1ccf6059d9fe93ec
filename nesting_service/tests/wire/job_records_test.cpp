// Job snapshot, run context and selected run: golden texts, defaults, refusals, round trips.
#include <gtest/gtest.h>

#include <string>

#include "nesting_service/wire/job_records.hpp"
#include "platform/json.hpp"

namespace wire = nesting_service::wire;

namespace {

// The compact text that queued_snapshot must produce. Other tests edit copies of it by searching
// for a member and replacing a fixed number of characters, so a change in its members or spacing
// has to be carried into those counts.
constexpr const char* kQueuedSnapshot =
    R"({"id":"job-1700000000000-1","project_id":"p1","status":"queued","profile":"standard","seed":42,)"
    R"("waste_optimization":{"objective":"minimum_material","minimum_reusable_width":200,)"
    R"("minimum_reusable_height":200},"remnant_ids":[],"submitted_at_ms":1700000000000,)"
    R"("started_at_ms":null,"finished_at_ms":null,"decoder_evaluations":0,"feasible_evaluations":0,)"
    R"("result_available":false,"error":null,"remark":null})";

// Sets the values that differ from a new snapshot's defaults. Status queued, the 200 by 200 waste
// goal, the zero counters and the absent members come from the record itself, so a changed default
// breaks the golden comparison.
wire::JobSnapshot queued_snapshot() {
  wire::JobSnapshot s;
  s.id = "job-1700000000000-1";
  s.project_id = "p1";
  s.profile = wire::SolveProfile::standard;
  s.seed = 42;
  s.submitted_at_ms = 1700000000000;
  return s;
}

TEST(JobSnapshot, GoldenTextOfAQueuedJob) {
  EXPECT_EQ(wire::write_job_snapshot_json(queued_snapshot()), kQueuedSnapshot);
}

TEST(JobSnapshot, FinishedJobWritesEveryValue) {
  wire::JobSnapshot s = queued_snapshot();
  s.status = wire::JobStatus::failed;
  // Width 0 and height 7 differ from each other and from the default of 200, so a swapped or
  // skipped member would be seen.
  s.waste_optimization = {wire::WasteObjective::reusable_remnant, 0, 7};
  s.remnant_ids = {"r1", "r\"2"};
  s.started_at_ms = 5;
  s.finished_at_ms = 6;
  // The largest u64 must keep all its digits; passing through a double would round it.
  s.decoder_evaluations = 18446744073709551615u;
  s.feasible_evaluations = 3;
  s.result_available = true;
  s.error = "line\nbreak";
  s.remark = "after 3 of 4";
  EXPECT_EQ(wire::write_job_snapshot_json(s),
            R"({"id":"job-1700000000000-1","project_id":"p1","status":"failed","profile":"standard","seed":42,)"
            R"("waste_optimization":{"objective":"reusable_remnant","minimum_reusable_width":0,)"
            R"("minimum_reusable_height":7},"remnant_ids":["r1","r\"2"],"submitted_at_ms":1700000000000,)"
            R"("started_at_ms":5,"finished_at_ms":6,"decoder_evaluations":18446744073709551615,)"
            R"("feasible_evaluations":3,"result_available":true,"error":"line\nbreak","remark":"after 3 of 4"})");
  // The quote in a remnant id and the line break in the error must be unescaped again for the
  // records to be equal.
  auto back = wire::read_job_snapshot_json(wire::write_job_snapshot_json(s));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, s);
}

TEST(JobSnapshot, MissingDefaultedKeysReadAsTheDefaultGoalAndNoRemnants) {
  // Spaces around the document are accepted. The keys left out are the waste goal, the remnants,
  // the two instants, the error and the remark; those given here are the ones without a default.
  auto s = wire::read_job_snapshot_json(
      R"( {"id":"j","project_id":"p","status":"running","profile":"quick","seed":1,"submitted_at_ms":2,)"
      R"("decoder_evaluations":3,"feasible_evaluations":4,"result_available":false} )");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->waste_optimization, (wire::WasteOptimization{wire::WasteObjective::minimum_material, 200, 200}));
  EXPECT_TRUE(s->remnant_ids.empty());
  EXPECT_FALSE(s->started_at_ms);
  EXPECT_FALSE(s->error);
  // Defaults become explicit on writing: a snapshot that lacked the goal and the remnant list is
  // written back with both.
  const std::string text = wire::write_job_snapshot_json(*s);
  EXPECT_NE(text.find(R"("waste_optimization":{"objective":"minimum_material")"), std::string::npos);
  EXPECT_NE(text.find(R"("remnant_ids":[])"), std::string::npos);
}

// A snapshot stored before jobs had a remark, as an object and as an array of its fourteen
// values, reads with none and is written back with the key.
TEST(JobSnapshot, ASnapshotStoredWithoutARemarkReadsAsNone) {
  std::string object_form = kQueuedSnapshot;
  // The 14 characters include the comma before the member, since the remark is last and a comma
  // left behind would break the JSON.
  object_form.replace(object_form.find(R"(,"remark":null)"), 14, "");
  const std::string forms[] = {
      object_form,
      R"(["job-1700000000000-1","p1","queued","standard",42,{"objective":"minimum_material",)"
      R"("minimum_reusable_width":200,"minimum_reusable_height":200},[],1700000000000,null,null,0,0,false,null])",
  };
  for (const std::string& text : forms) {
    SCOPED_TRACE(text);
    auto s = wire::read_job_snapshot_json(text);
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_FALSE(s->remark);
    // Both forms must give the same record, so the array's positions are checked against the names
    // of the object form.
    EXPECT_EQ(*s, queued_snapshot());
    EXPECT_EQ(wire::write_job_snapshot_json(*s), kQueuedSnapshot);
  }
}

TEST(JobSnapshot, NullAndAbsentInstantReadAlikeAndExtraKeysAreDropped) {
  auto with_null = wire::read_job_snapshot_json(kQueuedSnapshot);
  std::string without = kQueuedSnapshot;
  // The 21 characters are the member with its trailing comma. In its place goes an unknown key
  // with a nested value, which the reader has to skip as a whole to find the next member.
  without.replace(without.find(R"("started_at_ms":null,)"), 21, R"("later_key":{"x":[1,2]},)");
  auto without_key = wire::read_job_snapshot_json(without);
  ASSERT_TRUE(with_null);
  ASSERT_TRUE(without_key) << without_key.error().message();
  EXPECT_EQ(*with_null, *without_key);
  EXPECT_EQ(wire::write_job_snapshot_json(*without_key), kQueuedSnapshot);
}

TEST(JobSnapshot, WriteReadWriteGivesTheSameText) {
  auto once = wire::read_job_snapshot_json(kQueuedSnapshot);
  ASSERT_TRUE(once);
  EXPECT_EQ(wire::write_job_snapshot_json(*once), kQueuedSnapshot);
  EXPECT_EQ(*once, queued_snapshot());
}

// Refusals of the snapshot reader, as text (with position) and as a reason.
TEST(JobSnapshot, RefusalsNameTheFault) {
  struct Row {
    const char* name;
    std::string from;  // replaced in the queued snapshot
    std::string to;
    const char* reason;
  };
  // Each row swaps one piece of the queued text. A number with a fraction or an exponent counts as
  // floating point even when its value is whole, so 1e3 is refused as `1000.0`.
  // 18446744073709551616 is one above u64; it is also taken as floating point and therefore quoted
  // rounded. With id and seed both missing, the one declared first is named.
  const Row rows[] = {
      {"status in other case", R"("status":"queued")", R"("status":"Queued")",
       "unknown variant `Queued`, expected one of `queued`, `running`, `cancel_requested`, `completed`, "
       "`cancelled`, `failed`"},
      {"unknown status", R"("status":"queued")", R"("status":"paused")",
       "unknown variant `paused`, expected one of `queued`, `running`, `cancel_requested`, `completed`, "
       "`cancelled`, `failed`"},
      {"no result_available", R"(,"result_available":false)", "", "missing field `result_available`"},
      {"no id and no seed", R"("id":"job-1700000000000-1",)", "", "missing field `id`"},
      {"negative seed", R"("seed":42)", R"("seed":-1)", "invalid value: integer `-1`, expected u64"},
      {"fractional seed", R"("seed":42)", R"("seed":4.5)", "invalid type: floating point `4.5`, expected u64"},
      {"exponent seed", R"("seed":42)", R"("seed":1e3)", "invalid type: floating point `1000.0`, expected u64"},
      {"seed above u64", R"("seed":42)", R"("seed":18446744073709551616)",
       "invalid type: floating point `18446744073709552000.0`, expected u64"},
      {"repeated key", R"("seed":42)", R"("seed":42,"seed":43)", "duplicate field `seed`"},
      {"seed as text", R"("seed":42)", R"("seed":"42")", "invalid type: string \"42\", expected u64"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new copy for each row, so that one row's edit does not reach the next.
    std::string text = kQueuedSnapshot;
    const auto at = text.find(row.from);
    // A fragment that is not in the text ends the test here; replace would throw for a position
    // beyond the end.
    ASSERT_NE(at, std::string::npos);
    text.replace(at, row.from.size(), row.to);
    // This row needs two members removed, but a row holds one replacement. The 10 characters are
    // the seed member with its comma.
    if (std::string(row.name) == "no id and no seed") text.replace(text.find(R"("seed":42,)"), 10, "");
    auto s = wire::read_job_snapshot_json(text);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().reason(), row.reason);
    EXPECT_TRUE(s.error().has_position());
    // The message is the reason followed by the position. Only the part up to the column is
    // compared, so the column itself is left open.
    EXPECT_EQ(s.error().message().rfind(std::string(row.reason) + " at line 1 column ", 0), 0u);
  }
}

TEST(JobSnapshot, LargestSeedReadsAndTrailingTextIsRefused) {
  std::string text = kQueuedSnapshot;
  text.replace(text.find(R"("seed":42)"), 9, R"("seed":18446744073709551615)");
  auto s = wire::read_job_snapshot_json(text);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->seed, 18446744073709551615u);
  // A complete document followed by anything but white space is refused, not cut off at its end.
  auto trailing = wire::read_job_snapshot_json(std::string(kQueuedSnapshot) + " x");
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().reason(), "trailing characters");
}

TEST(JobSnapshot, ArrayFormInDeclarationOrder) {
  // The status is given as an object with a single null member, which reads the same as the plain
  // text "queued". The fifteenth value is the remark.
  auto s = wire::read_job_snapshot_json(
      R"(["job-1700000000000-1","p1",{"queued":null},"standard",42,{"objective":"minimum_material",)"
      R"("minimum_reusable_width":200,"minimum_reusable_height":200},[],1700000000000,null,null,0,0,false,null,)"
      R"("cut"])");
  ASSERT_TRUE(s) << s.error().message();
  wire::JobSnapshot expected = queued_snapshot();
  expected.remark = "cut";
  EXPECT_EQ(*s, expected);
  // Five values are given but 7 is reported: the waste goal and the remnants, at index 5 and 6,
  // take their defaults, and submitted_at_ms at index 7 is the first that has none.
  auto short_form = wire::read_job_snapshot_json(R"(["j","p","queued","quick",1])");
  ASSERT_FALSE(short_form);
  EXPECT_EQ(short_form.error().reason(), "invalid length 7, expected struct JobSnapshot with 15 elements");
}

// The context's own members stand in declared order, while those inside project are sorted by key,
// because the project is kept as a value tree.
constexpr const char* kContext =
    R"({"family":"rectangles","project":{"geometry_mode":"rectangular","id":"p1","kerf":0,)"
    R"("machine":{"allow_common_line":false},"schema_version":2},"algorithm":"refined","time_limit_seconds":60})";

TEST(RunContext, ProjectKeysComeOutSortedAndTheTextIsStable) {
  // The project's members arrive in another order than they are written. After this first sorting
  // the text no longer changes, as the second read shows.
  auto c = wire::read_run_context_json(
      R"({"family":"rectangles","project":{"schema_version":2,"id":"p1","geometry_mode":"rectangular","kerf":0,)"
      R"("machine":{"allow_common_line":false}},"algorithm":"refined","time_limit_seconds":60})");
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(wire::write_run_context_json(*c), kContext);
  auto again = wire::read_run_context_json(kContext);
  ASSERT_TRUE(again);
  EXPECT_EQ(wire::write_run_context_json(*again), kContext);
}

TEST(RunContext, AbsentLimitAndNullProject) {
  // The members may come in any order. An explicit null is a valid project, whereas leaving the
  // key out is refused; a time limit that is left out reads as none and is written as null.
  auto c = wire::read_run_context_json(R"({"algorithm":"baseline","project":null,"family":"boxes"})");
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->family, wire::ProjectFamily::boxes);
  EXPECT_TRUE(c->project.is_null());
  EXPECT_FALSE(c->time_limit_seconds);
  EXPECT_EQ(wire::write_run_context_json(*c),
            R"({"family":"boxes","project":null,"algorithm":"baseline","time_limit_seconds":null})");
}

TEST(RunContext, Refusals) {
  struct Row {
    const char* text;
    const char* reason;
  };
  // The project may be any JSON value, which is why 1 passes and the fault lies elsewhere in those
  // rows. The array form is stricter than the object form: an object may leave out the time limit,
  // but an array of three is refused, so a missing limit must be given there as null.
  const Row rows[] = {
      {R"({"project":{},"algorithm":"refined"})", "missing field `family`"},
      {R"({"family":"rectangles","algorithm":"refined"})", "missing field `project`"},
      {R"({"family":"Rectangles","project":1,"algorithm":"refined"})",
       "unknown variant `Rectangles`, expected one of `rectangles`, `polygons`, `boxes`"},
      {R"({"family":"polygons","project":1,"algorithm":7})", "invalid type: integer `7`, expected a string"},
      {R"({"family":"polygons","project":1,"algorithm":"refined","time_limit_seconds":-3})",
       "invalid value: integer `-3`, expected u64"},
      {R"(["polygons",1,"refined"])", "invalid length 3, expected struct RunContext with 4 elements"},
      {R"("rectangles")", "invalid type: string \"rectangles\", expected struct RunContext"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto c = wire::read_run_context_json(row.text);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().reason(), row.reason);
  }
}

TEST(SelectedRun, GoldenTextRoundTripAndAbsentPayloads) {
  // Project and solution are free JSON values. Their nested keys are sorted on writing, also
  // inside arrays, so {"y":1.5,"x":-2} comes out with x first.
  auto run = wire::read_selected_run_json(
      R"({"family":"polygons","profile":"strong","seed":9,"algorithm":"tree_packer","project":{"b":1,"a":2},)"
      R"("solution":[{"y":1.5,"x":-2}],"runtime_ms":10,"decoder_evaluations":11})");
  ASSERT_TRUE(run) << run.error().message();
  // Absent analysis and external read as empty and are written as null, and that text must read
  // back as an equal run.
  EXPECT_FALSE(run->analysis);
  EXPECT_FALSE(run->external);
  const std::string text = wire::write_selected_run_json(*run);
  EXPECT_EQ(text,
            R"({"family":"polygons","profile":"strong","seed":9,"algorithm":"tree_packer","project":{"a":2,"b":1},)"
            R"("solution":[{"x":-2,"y":1.5}],"analysis":null,"runtime_ms":10,"decoder_evaluations":11,)"
            R"("external":null})");
  auto back = wire::read_selected_run_json(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *run);
}

TEST(SelectedRun, RefinedIsNoSelectedAlgorithm) {
  // A selected run takes its algorithm from a fixed list, unlike the run context, whose algorithm
  // is free text and accepts "refined".
  auto run = wire::read_selected_run_json(
      R"({"family":"polygons","profile":"strong","seed":9,"algorithm":"refined","project":1,"solution":2,)"
      R"("runtime_ms":10,"decoder_evaluations":11})");
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().reason(),
            "unknown variant `refined`, expected one of `tree_packer`, `baseline`, `maxrects_bssf`, "
            "`skyline_bottom_left`, `guillotine_bssf`");
}

TEST(RunHistoryPage, GoldenText) {
  wire::RunHistoryPage page;
  // Filled by position: snapshot, algorithm, time limit, input_available, stop reason. The two
  // items differ in which optional value is absent, so both the null and the written form of each
  // are covered.
  page.items.push_back({queued_snapshot(), "refined", 30, true, std::nullopt});
  page.items.push_back({queued_snapshot(), "tree_packer", std::nullopt, false, "user_stop"});
  // The total is written as given and is not derived from the items: 7 here, with two items on the
  // page.
  page.total = 7;
  std::string out;
  // The writer appends to out, so the finished text is read from out after the call.
  platform::JsonWriter w(out);
  wire::write_run_history_page_json(w, page);
  // The first literal is wrapped in std::string because two character pointers cannot be joined
  // with +.
  EXPECT_EQ(out, std::string(R"({"items":[{"snapshot":)") + kQueuedSnapshot +
                     R"(,"algorithm":"refined","time_limit_seconds":30,"input_available":true,"stop_reason":null},)"
                     R"({"snapshot":)" + kQueuedSnapshot +
                     R"(,"algorithm":"tree_packer","time_limit_seconds":null,"input_available":false,)"
                     R"("stop_reason":"user_stop"}],"total":7})");
}

}  // namespace
