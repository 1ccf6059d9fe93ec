// The library and history requests: defaults, nulls and refusals.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "nesting_service/wire/requests.hpp"
#include "platform/json.hpp"

namespace wire = nesting_service::wire;

namespace {

platform::JsonValue tree(std::string_view text) { return *platform::parse_json_value(text); }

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
    auto r = wire::read_project_query_value(std::move(v));
    return r ? std::string("ok") : r.error().reason();
  };
  auto run = [](platform::JsonValue v) {
    auto r = wire::read_run_query_value(std::move(v));
    return r ? std::string("ok") : r.error().reason();
  };
  auto change = [](platform::JsonValue v) {
    auto r = wire::read_project_metadata_change_value(std::move(v));
    return r ? std::string("ok") : r.error().reason();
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

}  // namespace
