// The command table and argument decoding, through real requests to a started server.
#include <gtest/gtest.h>

#include <set>

#include "../support/shell_fixture.hpp"
#include "desktop/dispatcher.hpp"

namespace desktop_test {
namespace {

// Checks the table against itself and the lookup against the table, so adding or removing a
// command means changing both counts of 47.
TEST(CommandTableTest, HoldsTheFortySevenCommandsFoundByExactName) {
  const auto table = desktop::command_table();
  ASSERT_EQ(table.size(), 47u);
  std::set<std::string_view> names;
  for (const auto& e : table) {
    names.insert(e.name);
    // Compared by address: the lookup must return the table's own entry, not an equal copy.
    EXPECT_EQ(desktop::find_command(e.name), &e) << e.name;
    // The bounds are inclusive, and "health" with its six letters sits on the lower one. A new
    // command with a shorter or longer name than these bounds allow needs them changed.
    EXPECT_GE(e.name.size(), 6u);
    EXPECT_LE(e.name.size(), 33u);
  }
  // The set drops repeated names, so the same count again proves that no two entries share one.
  EXPECT_EQ(names.size(), 47u);
  // Near misses: other case, a space on either side, a plural, the empty name, a bare prefix and a
  // name cut short by its last letter. None may be found by trimming, folding case or matching a
  // part.
  for (const char* miss : {"Health", "health ", " health", "HEALTH", "get_projects", "", "watch", "generate_irregular_random_projec"}) {
    EXPECT_EQ(desktop::find_command(miss), nullptr) << miss;
  }
}

using DispatchTest = ShellFixture;

// Decoding stops at the first bad argument, in the command's own order and not in that of the
// body. For submit_job the cases trace this order: timeLimitSeconds, projectId, profile, seed,
// remnantIds, wasteOptimization. So a limit of -1 is reported although projectId is missing as
// well, and a seed of -3 although remnantIds is missing.
TEST_F(DispatchTest, ArgumentFailuresNameTheFirstBadArgumentInDecodingOrder) {
  // The text is compared in full, so a change of wording in the decoder shows up here.
  struct Case {
    const char* command;
    const char* body;
    const char* text;
  };
  // Some rows sit right at a limit. 9007199254740992 is 2^53, one above the largest seed allowed,
  // and 4294967296 is 2^32, one above the largest u32. The array forms have eight elements where
  // the request takes six fields and the remnant seven. Null depends on the command: submit_job
  // reads it as no time limit and goes on to projectId, while submit_selected_job refuses it. A
  // profile may also be an object with the variant as its key, so {"strong":null} passes and the
  // next missing argument is named.
  const Case cases[] = {
      {"get_project", "{}", "command get_project missing required key id"},
      {"get_project", R"({"id":7})", "invalid args `id` for command `get_project`: invalid type: integer `7`, expected a string"},
      {"get_project", "[\"p1\"]", "command get_project missing required key id"},
      {"get_project", R"({"id":"a","id":"b"})", "invalid args `id` for command `get_project`: duplicate field `id`"},
      {"submit_job", R"({"timeLimitSeconds":-1})",
       "invalid args `timeLimitSeconds` for command `submit_job`: invalid value: integer `-1`, expected u64"},
      {"submit_job", R"({"timeLimitSeconds":1.5,"projectId":"p"})",
       "invalid args `timeLimitSeconds` for command `submit_job`: invalid type: floating point `1.5`, expected u64"},
      {"submit_job", R"({"timeLimitSeconds":null,"profile":"quick"})",
       "command submit_job missing required key projectId"},
      {"submit_job", R"({"projectId":"p","profile":"Quick"})",
       "invalid args `profile` for command `submit_job`: unknown variant `Quick`, expected one of `quick`, `standard`, `strong`"},
      {"submit_job", R"({"projectId":"p","profile":"quick","seed":1})",
       "command submit_job missing required key remnantIds"},
      {"submit_job", R"({"projectId":"p","profile":{"strong":null},"seed":1,"remnantIds":[]})",
       "command submit_job missing required key wasteOptimization"},
      {"submit_job", R"({"projectId":"p","profile":"quick","seed":-3})",
       "invalid args `seed` for command `submit_job`: invalid value: integer `-3`, expected u64"},
      {"submit_job", R"({"projectId":"p","profile":"quick","seed":9007199254740992})",
       "invalid args `seed` for command `submit_job`: invalid value: integer `9007199254740992`, expected a seed of at most 9007199254740991"},
      {"project_page", R"({"family":"squares","query":{}})",
       "invalid args `family` for command `project_page`: unknown variant `squares`, expected one of `rectangles`, `polygons`, `boxes`"},
      {"project_page", R"({"family":"rectangles","query":{"offset":-1}})",
       "invalid args `query` for command `project_page`: invalid value: integer `-1`, expected u64"},
      {"project_page", R"({"family":"rectangles","query":{"archived":1}})",
       "invalid args `query` for command `project_page`: invalid type: integer `1`, expected a boolean"},
      {"project_page", R"({"family":"rectangles","query":{"search":"a","search":"b"}})",
       "invalid args `query` for command `project_page`: duplicate field `search`"},
      {"run_history", R"({"family":"boxes","query":{"active_only":null}})",
       "invalid args `query` for command `run_history`: invalid type: null, expected a boolean"},
      {"update_project_metadata", R"({"family":"rectangles","id":"p","change":{"name":"a","name":"b"}})",
       "invalid args `change` for command `update_project_metadata`: duplicate field `name`"},
      {"save_remnant", R"({"remnant":{"id":"r","material_id":"m","width":1,"height":1,"quantity":4294967296}})",
       "invalid args `remnant` for command `save_remnant`: invalid value: integer `4294967296`, expected u32"},
      {"save_remnant", R"({"remnant":{"id":"r","material_id":"m","width":1,"height":1}})",
       "invalid args `remnant` for command `save_remnant`: missing field `quantity`"},
      {"watch_job", R"({"id":"j","onEvent":"not a channel"})",
       "invalid args `onEvent` for command `watch_job`: invalid channel value `not a channel`, expected a string in the `__CHANNEL__:ID` format"},
      {"watch_job", R"({"id":"j","onEvent":5})",
       "invalid args `onEvent` for command `watch_job`: invalid channel value `5`, expected a string in the `__CHANNEL__:ID` format"},
      {"submit_selected_job",
       R"({"request":{"family":"rectangles","algorithm":"refined","project_id":"p","profile":"quick","seed":1}})",
       "invalid args `request` for command `submit_selected_job`: unknown variant `refined`, expected one of `tree_packer`, `baseline`, `maxrects_bssf`, `skyline_bottom_left`, `guillotine_bssf`"},
      {"submit_selected_job",
       R"({"request":{"family":"rectangles","algorithm":"baseline","project_id":"p","profile":"quick","seed":1,"remnant_ids":[]}})",
       "invalid args `request` for command `submit_selected_job`: unknown field `remnant_ids`, expected one of `time_limit_seconds`, `family`, `algorithm`, `project_id`, `profile`, `seed`"},
      {"submit_selected_job", R"({"request":{"family":"rectangles","algorithm":"baseline","project_id":"p","profile":"quick","seed":1.0}})",
       "invalid args `request` for command `submit_selected_job`: invalid type: floating point `1.0`, expected u64"},
      {"submit_selected_job", R"({"request":{"time_limit_seconds":null,"family":"rectangles"}})",
       "invalid args `request` for command `submit_selected_job`: invalid type: null, expected u64"},
      {"submit_selected_job", R"({"request":[0,"rectangles","baseline","p","quick",1,2,3]})",
       "invalid args `request` for command `submit_selected_job`: invalid length 8, expected fewer elements in array"},
      {"save_remnant", R"({"remnant":["r","m",1,1,2,"none",null,"x"]})",
       "invalid args `remnant` for command `save_remnant`: invalid length 8, expected fewer elements in array"},
  };
  // No project, job or remnant is created first, and none is needed: each expected text comes from
  // decoding, before the command looks anything up.
  for (const auto& c : cases) {
    EXPECT_EQ(failure(c.command, c.body), c.text) << c.command << " " << c.body;
  }
}

TEST_F(DispatchTest, RawBytesAndMalformedPayloads) {
  // Posted directly to choose the content type. The bytes are not searched for an id, even though
  // they look like a form field; the command is refused because it needs a named value.
  const auto raw = post("/api/invoke/get_project", "id=p1", page_headers(), "application/octet-stream");
  EXPECT_EQ(raw.status, 422);
  EXPECT_EQ(raw.body,
            R"({"error":"command get_project expected a value for key id but the IPC call used a bytes payload"})");
  // Commands that read nothing but the state take any payload.
  EXPECT_EQ(post("/api/invoke/health", "whatever", page_headers(), "text/plain").status, 200);
  // Unknown arguments and an empty body are both fine for a command that decodes none.
  EXPECT_EQ(invoke("health", R"({"unknown":[1,2]})").status, 200);
  EXPECT_EQ(invoke("health", "").status, 200);
  // The body breaks off after the colon. Only the fixed start of the failure is compared, since
  // the parser's own description follows it.
  const auto bad = failure("get_project", R"({"id":)");
  EXPECT_EQ(bad.rfind("command get_project received arguments that are not JSON: ", 0), 0u) << bad;
}

// The whole reply is compared as text, because parsing it would lose the key order. The box worker
// count is 0 since this fixture starts no box service.
TEST_F(DispatchTest, HealthReportsTheStateInItsKeyOrder) {
  EXPECT_EQ(ok("health", "{}"),
            R"({"tree_packer_rectangle_available":false,"box_solver_workers":0,"tree_packer_box_available":false,)"
            R"("status":"ok","solver_workers":1,"irregular_solver_workers":1,"tree_packer_irregular_available":false})");
  // The rectangle executable is looked at on every call.
  const auto exe = dir_.path() / "treepacker_rectangle";
  {
    // The path is set while the server runs, hence the exclusive lock. The inner block releases it
    // before the next request is sent.
    std::unique_lock changing(state_change_);
    state_->tree_packer_rectangle = exe;
  }
  // A configured path is not enough: nothing exists there yet.
  EXPECT_NE(ok("health", "{}").find(R"("tree_packer_rectangle_available":false)"), std::string::npos);
  { std::ofstream(exe) << "x"; }
  // One byte in an ordinary file is enough, so the check looks at the file's presence and not at
  // its content. The block above closes the file before this request.
  EXPECT_NE(ok("health", "{}").find(R"("tree_packer_rectangle_available":true)"), std::string::npos);
  fs::remove(exe);
  // A directory with the same name does not count as the executable. The file has to be removed
  // first, as a directory cannot be created over it.
  fs::create_directory(exe);
  EXPECT_NE(ok("health", "{}").find(R"("tree_packer_rectangle_available":false)"), std::string::npos);
}

TEST_F(DispatchTest, CommandsBeforeTheStateIsRegisteredAreRefused) {
  // The dispatcher is called directly with a context that holds nothing, because the fixture's
  // server already has its state.
  desktop::CommandContext empty{};
  // The answer has two layers: the outer one is empty for an unknown command, the inner one holds
  // either the reply or the failure text.
  auto answer = desktop::invoke_dispatcher({"list_projects", "{}", true}, empty);
  // Both checks are fatal because the next lines dereference the outer layer and read the inner
  // error.
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(answer->has_value());
  EXPECT_EQ(answer->error(), desktop::state_not_managed_text("list_projects"));
  EXPECT_NE(answer->error().find("`state`"), std::string::npos);
  // Arguments before the state in decoding order are read first.
  answer = desktop::invoke_dispatcher({"submit_job", R"({"timeLimitSeconds":"x"})", true}, empty);
  // The time limit is decoded before the state is asked for, so its failure is reported instead of
  // the missing state.
  EXPECT_EQ(answer->error().rfind("invalid args `timeLimitSeconds`", 0), 0u);
  // An unknown name gives no answer at all, even without a state, which keeps it apart from a
  // known command that failed.
  EXPECT_FALSE(desktop::invoke_dispatcher({"nope", "{}", true}, empty).has_value());
}

}  // namespace
}  // namespace desktop_test
