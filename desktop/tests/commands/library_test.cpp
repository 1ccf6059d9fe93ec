// Projects, the project library, remnants and the history through the started server.
#include <gtest/gtest.h>

#include "../support/shell_fixture.hpp"

namespace desktop_test {
namespace {

// Drives the project, metadata, paging, remnant and history commands through the fixture's server
// and checks the reply texts. A test usually saves orders made from one small template, then reads
// them back through other commands of the same workspace, so the saves must come first and their
// order matters where newest-first listing is checked. Replies are compared as raw text where key
// order or defaults count and as parsed JSON where only values do. Refusals are pinned by their
// message, since that text is what the caller receives.
class LibraryTest : public ShellFixture {
 protected:
  // The small order with another id (and, when given, a replaced member).
  std::string order(const std::string& id, const std::string& member = {}, const std::string& value = {}) {
    // Parsed as ordered_json so the members keep the file's order; plain json would sort them, and
    // the byte-for-byte comparisons with stored projects would fail.
    auto j = nlohmann::ordered_json::parse(read_text(test_data("orders/small.json")));
    j["id"] = id;
    // The value is JSON text, not a plain string: "3" becomes a number, while a string must bring
    // its own quotes, as in "\"linear_1d\"".
    if (!member.empty()) j[member] = nlohmann::ordered_json::parse(value);
    return j.dump();
  }
  std::string save(const std::string& project) { return ok("save_project", R"({"project":)" + project + "}"); }
  nlohmann::json page(const std::string& query) {
    return nlohmann::json::parse(ok("project_page", R"({"family":"rectangles","query":)" + query + "}"));
  }
};

TEST_F(LibraryTest, ASavedProjectReadsBackAsWritten) {
  const std::string project = order("p1");
  EXPECT_EQ(save(project), project);
  EXPECT_EQ(ok("get_project", R"({"id":"p1"})"), project);
  // With one project stored, the list is exactly its saved text between brackets.
  EXPECT_EQ(ok("list_projects", "{}"), "[" + project + "]");
  EXPECT_EQ(failure("get_project", R"({"id":"nope"})"), "project not found: nope");
}

TEST_F(LibraryTest, SaveChecksTheHeaderThenTheOrder) {
  EXPECT_EQ(failure("save_project", R"({"project":)" + order("p", "schema_version", "3") + "}"),
            "invalid args `project` for command `save_project`: unsupported project schema version 3; expected 2");
  EXPECT_EQ(failure("save_project", R"({"project":)" + order("p", "problem_family", "\"linear_1d\"") + "}"),
            "invalid args `project` for command `save_project`: rectangular project requires problem_family sheet_2d");
  // With both header members wrong, the reply names the schema version, which pins the order of
  // the two checks.
  auto both = nlohmann::ordered_json::parse(order("p", "schema_version", "3"));
  both["problem_family"] = "linear_1d";
  EXPECT_EQ(failure("save_project", R"({"project":)" + both.dump() + "}"),
            "invalid args `project` for command `save_project`: unsupported project schema version 3; expected 2");
  // Here the header is valid and the order itself is not (empty id, no parts), so the prefix
  // changes from "invalid args" to "invalid project".
  const auto invalid = failure("save_project", R"({"project":)" + order("", "parts", "[]") + "}");
  EXPECT_EQ(invalid.rfind("invalid project: ", 0), 0u) << invalid;
  // None of the refused saves above left a row behind.
  EXPECT_EQ(ok("list_projects", "{}"), "[]");
}

TEST_F(LibraryTest, MetadataNamesAreTrimmedAndBounded) {
  save(order("p1"));
  // A project that was never named shows its id as its name. Position 0 also pins id and name as
  // the first two keys.
  EXPECT_EQ(ok("project_metadata", R"({"family":"rectangles","id":"p1"})").find(R"({"id":"p1","name":"p1",)"), 0u);
  EXPECT_EQ(failure("project_metadata", R"({"family":"boxes","id":"p1"})"), "project not found: p1");
  const std::string rule = "invalid project: Project name must contain 1\u2013120 printable characters";
  EXPECT_EQ(failure("update_project_metadata", R"({"family":"rectangles","id":"p1","change":{"name":"   "}})"), rule);
  // 121 characters is one past the limit; the 120 in the next call is the longest name accepted.
  EXPECT_EQ(failure("update_project_metadata",
                    R"({"family":"rectangles","id":"p1","change":{"name":")" + std::string(121, 'n') + R"("}})"),
            rule);
  auto entry = nlohmann::json::parse(ok(
      "update_project_metadata", R"({"family":"rectangles","id":"p1","change":{"name":")" + std::string(120, 'n') + R"("}})"));
  EXPECT_EQ(entry["name"], std::string(120, 'n'));
  // A change that carries only the archived flag leaves the name set before it as it was.
  entry = nlohmann::json::parse(
      ok("update_project_metadata", R"({"family":"rectangles","id":"p1","change":{"archived":true}})"));
  EXPECT_EQ(entry["name"], std::string(120, 'n'));
  EXPECT_EQ(entry["archived"], true);
  EXPECT_EQ(failure("update_project_metadata", R"({"family":"rectangles","id":"zz","change":{}})"),
            "project not found: zz");
}

TEST_F(LibraryTest, AnIdLongerThanANameIsSavedNamedAndArchived) {
  // The page names a project without a name by its id; a long id or one with a control
  // character still saves, names and archives its project.
  const std::string long_id(150, 'L');
  save(order(long_id));
  auto named = nlohmann::json::parse(ok("update_project_metadata", R"({"family":"rectangles","id":")" + long_id +
                                                                      R"(","change":{"name":")" + long_id + R"("}})"));
  // A name equal to the 150-character id is not refused like the 121 characters of another name:
  // it is cut to its first 120.
  EXPECT_EQ(named["name"], std::string(120, 'L'));
  save(order("tab\tid"));
  // In this raw string \t is a JSON escape, so the request carries the same tab as the id saved
  // above. The tab is left out of the name, giving "tabid".
  named = nlohmann::json::parse(
      ok("update_project_metadata", R"({"family":"rectangles","id":"tab\tid","change":{"archived":true}})"));
  EXPECT_EQ(named["name"], "tabid");
  EXPECT_TRUE(named["archived"].get<bool>());
}

TEST_F(LibraryTest, PagesClampTheirSizeAndCountEveryMatch) {
  // 103 projects are three more than the largest page of 100, so the clamped page and the total
  // cannot be confused.
  for (int i = 0; i < 103; ++i) save(order("p" + std::to_string(i)));
  auto p = page(R"({"limit":0})");
  EXPECT_EQ(p["items"].size(), 1u);
  EXPECT_EQ(p["total"], 103);
  EXPECT_EQ(page(R"({"limit":1000})")["items"].size(), 100u);
  EXPECT_EQ(page("{}")["items"].size(), 25u);
  p = page(R"({"offset":500})");
  EXPECT_EQ(p["items"].size(), 0u);
  EXPECT_EQ(p["total"], 103);
  // This is the largest unsigned 64-bit value: adding any page size to it would wrap round to a
  // small offset, yet the page must stay empty.
  EXPECT_EQ(page(R"({"offset":18446744073709551615})")["items"].size(), 0u);
  // The capital P still matches the lower-case ids, so the search ignores case.
  EXPECT_EQ(page(R"({"search":"P10","limit":100})")["total"], 4);  // p10, p100, p101, p102
  // An unknown query key is ignored, even one that shares its name with a reply member.
  const auto first = page(R"({"part_count":"ignored"})")["items"][0];
  EXPECT_EQ(first["part_count"], 3);
  EXPECT_EQ(first["type_count"], 1);
  EXPECT_EQ(page(R"({"archived":true})")["total"], 0);
}

TEST_F(LibraryTest, SortByNameOnlyForTheExactText) {
  save(order("b"));
  save(order("a"));
  ok("update_project_metadata", R"({"family":"rectangles","id":"a","change":{"name":"Zed"}})");
  // "Zed" comes after "b" only when case is ignored; by byte value a capital Z would sort first.
  EXPECT_EQ(page(R"({"sort":"name"})")["items"][0]["id"], "b");
  EXPECT_EQ(page(R"({"sort":"Name"})")["items"][0]["id"], "a");  // newest save first
}

TEST_F(LibraryTest, DeleteRemovesTheProjectAndRepliesNull) {
  save(order("p1"));
  EXPECT_EQ(ok("delete_saved_project", R"({"family":"rectangles","id":"p1"})"), "null");
  EXPECT_EQ(failure("get_project", R"({"id":"p1"})"), "project not found: p1");
  EXPECT_EQ(failure("delete_saved_project", R"({"family":"rectangles","id":"p1"})"), "project not found: p1");
}

TEST_F(LibraryTest, RemnantsAreStoredWithDefaultsAndListedInOrder) {
  EXPECT_EQ(ok("save_remnant", R"({"remnant":{"id":"r2","material_id":"m","width":5,"height":6,"quantity":3}})"),
            R"({"id":"r2","material_id":"m","width":5,"height":6,"quantity":3,"grain_direction":"none","metadata":null})");
  // A remnant may also be given as an array of its members in order. Its metadata keys, sent as b
  // then a, come back sorted.
  ok("save_remnant", R"({"remnant":["r1","m",1,2,1,"along_width",{"b":1,"a":2}]})");
  // A remnant with quantity 0 is accepted but does not appear in the list below.
  ok("save_remnant", R"({"remnant":{"id":"r0","material_id":"a","width":1,"height":1,"quantity":0}})");
  EXPECT_EQ(ok("list_remnants", "{}"),
            R"([{"id":"r1","material_id":"m","width":1,"height":2,"quantity":1,"grain_direction":"along_width","metadata":{"a":2,"b":1}},)"
            R"({"id":"r2","material_id":"m","width":5,"height":6,"quantity":3,"grain_direction":"none","metadata":null}])");
  // Saving the same id replaces it.
  ok("save_remnant", R"({"remnant":{"id":"r2","material_id":"m","width":9,"height":9,"quantity":1}})");
  EXPECT_NE(ok("list_remnants", "{}").find(R"("id":"r2","material_id":"m","width":9)"), std::string::npos);
}

TEST_F(LibraryTest, HistoryOfAnEmptyWorkspace) {
  EXPECT_EQ(ok("run_history", R"({"family":"rectangles","query":{}})"), R"({"items":[],"total":0})");
  EXPECT_EQ(ok("run_history", R"({"family":"polygons","query":{"job_id":"x","limit":1}})"), R"({"items":[],"total":0})");
  // An unknown run's context is answered with null, not refused like an unknown project.
  EXPECT_EQ(ok("run_context", R"({"family":"rectangles","id":"job-1"})"), "null");
}

}  // namespace
}  // namespace desktop_test
