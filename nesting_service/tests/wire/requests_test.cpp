// The library and history requests: defaults, nulls and refusals.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "nesting_service/wire/requests.hpp"
#include "platform/json.hpp"
#include "reading_outcome.hpp"

namespace wire = nesting_service::wire;

namespace {

using wire_test::outcome;
using wire_test::tree;

TEST(Requests, DefaultsAndValues) {
  auto empty = wire::read_project_query_value(tree("{}"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, wire::ProjectQuery{});
  auto page = wire::read_project_query_value(tree(R"({"search":"oak","sort":"name","limit":null,"offset":5,"x":1})"));
  ASSERT_TRUE(page);
  EXPECT_EQ(*page, (wire::ProjectQuery{"oak", false, "name", 5, std::nullopt}));

  auto history = wire::read_run_query_value(tree(R"({"job_id":"job-1-1","limit":1,"project_id":null})"));
  ASSERT_TRUE(history);
  EXPECT_EQ(*history, (wire::RunQuery{std::nullopt, "job-1-1", false, 0, 1}));

  auto change = wire::read_project_metadata_change_value(tree(R"({"archived":true})"));
  ASSERT_TRUE(change);
  EXPECT_FALSE(change->name);
  EXPECT_EQ(change->archived, true);
}

TEST(Requests, Refusals) {
  struct Row {
    const char* name;
    std::function<std::string(platform::JsonValue)> read;
    const char* input;
    const char* reason;
  };
  auto project = [](platform::JsonValue v) {
    return outcome(wire::read_project_query_value(std::move(v)));
  };
  auto run = [](platform::JsonValue v) {
    return outcome(wire::read_run_query_value(std::move(v)));
  };
  auto change = [](platform::JsonValue v) {
    return outcome(wire::read_project_metadata_change_value(std::move(v)));
  };
  const Row rows[] = {
      {"negative offset", project, R"({"offset":-1})", "invalid value: integer `-1`, expected u64"},
      {"fractional limit", project, R"({"limit":2.5})", "invalid type: floating point `2.5`, expected u64"},
      {"archived as text", project, R"({"archived":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {"query as text", project, R"("oak")", "invalid type: string \"oak\", expected struct ProjectQuery"},
      {"null active_only", run, R"({"active_only":null})", "invalid type: null, expected a boolean"},
      {"null offset", run, R"({"offset":null})", "invalid type: null, expected u64"},
      {"query as number", run, "3", "invalid type: integer `3`, expected struct RunQuery"},
      {"name as number", change, R"({"name":5})", "invalid type: integer `5`, expected a string"},
      {"change as list of three", change, R"(["n",true,1])", "invalid length 3, expected fewer elements in array"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.read(tree(row.input)), row.reason);
  }
  auto dup = platform::read_json<wire::ProjectQuery>(R"({"search":"a","search":"b"})");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().reason(), "duplicate field `search`");
}

TEST(SelectedSolveRequest, ReadingRules) {
  auto full = wire::read_selected_solve_request_value(
      tree(R"({"family":"polygons","algorithm":{"tree_packer":null},"project_id":"p","profile":"strong","seed":9})"));
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ(*full, (wire::SelectedSolveRequest{0, wire::ProjectFamily::polygons, wire::SelectedAlgorithm::tree_packer,
                                               "p", wire::SolveProfile::strong, 9}));
  auto array = wire::read_selected_solve_request_value(tree(R"([60,"boxes","baseline","b","quick",1])"));
  ASSERT_TRUE(array);
  EXPECT_EQ(array->time_limit_seconds, 60u);

  struct Row {
    const char* input;
    const char* reason;
  };
  const Row rows[] = {
      {R"({"family":"boxes","algorithm":"refined","project_id":"p","profile":"quick","seed":1})",
       "unknown variant `refined`, expected one of `tree_packer`, `baseline`, `maxrects_bssf`, `skyline_bottom_left`, "
       "`guillotine_bssf`"},
      {R"({"seed":1})", "missing field `family`"},
      {R"({"family":"boxes","project_id":"p"})", "missing field `algorithm`"},
      {R"({"family":"boxes","algorithm":"baseline","project_id":"p","profile":"quick","seed":1,"note":1})",
       "unknown field `note`, expected one of `time_limit_seconds`, `family`, `algorithm`, `project_id`, `profile`, "
       "`seed`"},
      {R"({"family":"boxes","algorithm":"baseline","project_id":"p","profile":"quick","seed":1,"time_limit_seconds":null})",
       "invalid type: null, expected u64"},
      {R"({"family":"boxes","algorithm":"baseline","project_id":"p","profile":"quick","seed":18446744073709551616})",
       "invalid type: floating point `18446744073709552000.0`, expected u64"},
      {R"({"family":"boxes","algorithm":"baseline","project_id":"p","profile":"quick","seed":9007199254740992})",
       "invalid value: integer `9007199254740992`, expected a seed of at most 9007199254740991"},
      {R"([60,"boxes","baseline","b","quick"])", "invalid length 5, expected struct SelectedSolveRequest with 6 elements"},
      {R"([60,"boxes","baseline","b","quick",1,2])", "invalid length 7, expected fewer elements in array"},
      {R"("baseline")", "invalid type: string \"baseline\", expected struct SelectedSolveRequest"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    auto r = wire::read_selected_solve_request_value(tree(row.input));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().reason(), row.reason);
  }
}

}  // namespace
