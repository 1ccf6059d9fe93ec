// Names, archive flags and project pages.
#include "nesting_service/storage/project_metadata.hpp"

#include "storage_fixture.hpp"

namespace storage_test {
namespace {

using st::ProjectFamily;

// Plants project rows by SQL and checks what the metadata functions make of them: single entries,
// changes of name and archive flag, and pages that are searched, sorted and cut. A project without
// a stored name is shown under its id, and the piece counts are worked out from its JSON document.
// The name rule and the piece counting are also tested on their own, without a database. In the
// page tests the update times are chosen by hand, because they decide the default order.
class MetadataTest : public StorageTest {
 protected:
  // The statement must take the id, the document and the time as ?1, ?2 and ?3 in this order; that
  // lets one helper fill the tables of different families.
  void add_project(st::SqlLiteral table_insert, const std::string& id, const std::string& json, std::int64_t at) {
    exec(table_insert, id, json, at);
  }
  void add_rect(const std::string& id, std::int64_t at, const std::string& json = "{\"parts\":[]}") {
    add_project("INSERT INTO projects(id,project_json,updated_at_ms) VALUES(?1,?2,?3)", id, json, at);
  }
  // Leaving limit out passes on nullopt, so the storage code picks the page size, which
  // PageLimitsAndTotal expects to be 25.
  st::ServiceResult<st::ProjectLibraryPage> page(std::string_view search, bool archived = false,
                                                 std::string_view sort = "updated", std::uint64_t offset = 0,
                                                 std::optional<std::uint64_t> limit = std::nullopt) {
    return st::load_project_page(db(), ProjectFamily::rectangles,
                                 {std::string(search), archived, std::string(sort), offset, limit});
  }
  static std::vector<std::string> ids(const st::ProjectLibraryPage& p) {
    std::vector<std::string> out;
    for (const auto& e : p.items) out.push_back(e.id);
    return out;
  }
};

TEST(ProjectName, Rule) {
  // An empty stored means that the name is refused; otherwise it is the name after trimming.
  struct Row {
    const char* name;
    std::string input;
    std::optional<std::string> stored;
  };
  std::string three_byte_120;
  // The euro sign takes three bytes in UTF-8, so this name is 360 bytes long and passes only if
  // the limit of 120 counts characters and not bytes.
  for (int i = 0; i < 120; ++i) three_byte_120 += "\u20ac";
  // Trimming goes beyond ASCII blanks: the no-break space and the ideographic space U+3000 are cut
  // at the ends, but a no-break space inside a name is kept. Control characters are not dropped;
  // one of them refuses the whole name, as does a byte that is not UTF-8.
  const Row rows[] = {
      {"120 characters", std::string(120, 'x'), std::string(120, 'x')},
      {"121 characters", std::string(121, 'x'), std::nullopt},
      {"120 three-byte characters", three_byte_120, three_byte_120},
      {"spaces trimmed", "  Kitchen  ", "Kitchen"},
      {"only spaces", "    ", std::nullopt},
      {"empty", "", std::nullopt},
      {"tab inside", "Kit\tchen", std::nullopt},
      {"no-break space inside", "Kit\u00a0chen", "Kit\u00a0chen"},
      {"no-break space at the ends", "\u00a0Kitchen\u3000", "Kitchen"},
      {"C1 control", "Kit\u0085x\u0090", std::nullopt},
      {"delete", "a\x7f", std::nullopt},
      {"not UTF-8", "a\xff", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(st::normalized_project_name(row.input), row.stored);
  }
}

TEST(PieceCounting, QuantitiesAndTypes) {
  struct Row {
    const char* name;
    ProjectFamily family;
    const char* json;
    std::uint64_t parts, types;
  };
  // Each array entry counts as a type whatever it holds, but only a whole, non-negative quantity
  // adds parts: 2, -1, 1.5 and the bare number 7 give 2 parts and 4 types. The sum stops at the
  // top of its range, so the largest 64-bit value plus 2 stays there instead of wrapping round to
  // 1.
  const Row rows[] = {
      {"box items", ProjectFamily::boxes, R"({"items":[{"quantity":3},{"quantity":4},{}]})", 7, 3},
      {"rect parts", ProjectFamily::rectangles, R"({"parts":[{"quantity":2},{"quantity":-1},{"quantity":1.5},7]})", 2, 4},
      {"items ignored for rectangles", ProjectFamily::rectangles, R"({"items":[{"quantity":3}]})", 0, 0},
      {"not an array", ProjectFamily::polygons, R"({"parts":{}})", 0, 0},
      {"not an object", ProjectFamily::polygons, "[1]", 0, 0},
      {"saturates", ProjectFamily::rectangles,
       R"({"parts":[{"quantity":18446744073709551615},{"quantity":2}]})", UINT64_MAX, 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto v = platform::parse_json_value(row.json);
    ASSERT_TRUE(v.has_value());
    auto c = st::count_project_pieces(row.family, *v);
    EXPECT_EQ(c.part_count, row.parts);
    EXPECT_EQ(c.type_count, row.types);
  }
}

TEST_F(MetadataTest, LoadAndUpdate) {
  auto missing = st::load_project_metadata(db(), ProjectFamily::rectangles, "nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "project not found: nope");

  add_rect("p1", 10);
  auto e = st::load_project_metadata(db(), ProjectFamily::rectangles, "p1");
  ASSERT_TRUE(e.has_value());
  // The fields are id, name, update time, parts, types and archive flag. With no metadata stored
  // yet, the id serves as the name and the project is not archived.
  EXPECT_EQ(*e, (st::ProjectLibraryEntry{"p1", "p1", 10, 0, 0, false}));

  // Archiving alone stores the id as the name.
  auto archived = st::update_project_metadata_row(db(), ProjectFamily::rectangles, "p1", {std::nullopt, true});
  ASSERT_TRUE(archived.has_value()) << archived.error().message();
  EXPECT_EQ(archived->name, "p1");
  EXPECT_TRUE(archived->archived);
  EXPECT_EQ(text_scalar("SELECT name FROM project_metadata WHERE family='rectangles' AND project_id='p1'"), "p1");

  // Name and flag are optional separately, and one left out keeps its stored value: the rename
  // trims the name to Kitchen and leaves the project archived.
  auto renamed = st::update_project_metadata_row(db(), ProjectFamily::rectangles, "p1", {"  Kitchen  ", std::nullopt});
  ASSERT_TRUE(renamed.has_value());
  EXPECT_EQ(renamed->name, "Kitchen");
  EXPECT_TRUE(renamed->archived);

  // A name of blanks fails the call even though the flag beside it is valid, and the stored name
  // stays Kitchen.
  auto bad = st::update_project_metadata_row(db(), ProjectFamily::rectangles, "p1", {"   ", false});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "invalid project: Project name must contain 1\u2013120 printable characters");
  EXPECT_EQ(st::load_project_metadata(db(), ProjectFamily::rectangles, "p1")->name, "Kitchen");

  // Another family's metadata does not apply.
  EXPECT_FALSE(st::load_project_metadata(db(), ProjectFamily::polygons, "p1").has_value());
  // There is no box project p1, so the update is refused although a rectangle project has that id;
  // ids are looked up within their family.
  auto other = st::update_project_metadata_row(db(), ProjectFamily::boxes, "p1", {"x", std::nullopt});
  EXPECT_EQ(other.error().kind, st::ServiceErrc::ProjectNotFound);
}

TEST_F(MetadataTest, AnIdTheNameRulesRefuseGivesTheNameTheyAllowOfIt) {
  // At 133 characters this id is over the limit of 120. It is cut first and trimmed afterwards:
  // the first 120 characters are 3 spaces and 117 letters, which leaves 117. Trimming first would
  // leave 120.
  const std::string long_id = std::string(3, ' ') + std::string(130, 'p');
  // The c is joined on separately because a hex escape takes every hex digit that follows, so
  // written in one literal it would become part of the character before it.
  const std::string control_id = std::string("a\tb\x01") + "c";
  struct Row {
    const char* name;
    std::string id;
    std::optional<std::string> given;
    std::string shown;
  };
  // long_id given as a name breaks the length rule, yet it is accepted because it equals the
  // project's id, and it is shortened just like the fallback. When nothing printable is left of an
  // id, the id itself stays as the name.
  const Row rows[] = {
      {"long id as the fallback", long_id, std::nullopt, std::string(117, 'p')},
      {"long id given as the name", long_id, long_id, std::string(117, 'p')},
      {"control characters", control_id, std::nullopt, "abc"},
      {"nothing printable", "\x01\x02", std::nullopt, "\x01\x02"},
  };
  struct Family {
    ProjectFamily family;
    st::SqlLiteral insert;
  };
  // long_id occurs in two rows, so the insert has to ignore a project that is already there
  // instead of failing on the duplicate id.
  const Family families[] = {
      {ProjectFamily::rectangles, "INSERT OR IGNORE INTO projects(id,project_json,updated_at_ms) VALUES(?1,?2,?3)"},
      {ProjectFamily::polygons,
       "INSERT OR IGNORE INTO irregular_projects(id,project_json,updated_at_ms) VALUES(?1,?2,?3)"},
  };
  for (const auto& f : families) {
    SCOPED_TRACE(static_cast<int>(f.family));
    for (const auto& row : rows) {
      SCOPED_TRACE(row.name);
      add_project(f.insert, row.id, "{\"parts\":[]}", 1);
      auto r = st::update_project_metadata_row(db(), f.family, row.id, {row.given, true});
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(r->name, row.shown);
      EXPECT_TRUE(r->archived);
      // A shown name passes the name rule itself, so it could be sent back unchanged; the
      // exception is an id used as it is because nothing in it is printable.
      EXPECT_TRUE(st::normalized_project_name(r->name).has_value() || r->name == row.id);
    }
    // Another name still has to follow the rules.
    auto refused = st::update_project_metadata_row(db(), f.family, long_id, {std::string(121, 'x'), false});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, st::ServiceErrc::InvalidProject);
  }
  EXPECT_EQ(st::name_from_id(std::string(200, 'x')), std::string(120, 'x'));
  // The two bytes that are not UTF-8 are dropped, and the blanks then left at the ends are
  // trimmed.
  EXPECT_EQ(st::name_from_id("\xff ok \xfe"), "ok");
}

TEST_F(MetadataTest, PageLimitsAndTotal) {
  // The number is also the update time, so the default order runs from p119 down to p000, and 120
  // rows are more than the largest page holds.
  for (int i = 0; i < 120; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "p%03d", i);
    add_rect(id, i);
  }
  struct Row {
    std::optional<std::uint64_t> limit;
    std::size_t items;
  };
  // A limit is moved into the range 1 to 100: 0 becomes 1 and 500 becomes 100, while 7 is used as
  // given. The total stays 120 whatever the page size.
  const Row rows[] = {{0, 1}, {500, 100}, {std::nullopt, 25}, {7, 7}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.limit.value_or(999));
    auto p = page("", false, "updated", 0, row.limit);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->items.size(), row.items);
    EXPECT_EQ(p->total, 120);
  }
  // Offset 118 skips p119 down to p002, so only two of the ten entries asked for are left.
  auto last = page("", false, "updated", 118, 10);
  EXPECT_EQ(ids(*last), (std::vector<std::string>{"p001", "p000"}));
  // Read as a signed 64-bit number this offset would be -1, which SQLite treats as no offset, and
  // the page would wrongly start at the first row.
  auto huge = page("", false, "updated", UINT64_MAX, 10);
  ASSERT_TRUE(huge.has_value());
  EXPECT_TRUE(huge->items.empty());
}

TEST_F(MetadataTest, SearchSortAndArchive) {
  add_rect("x-AB-1", 5, R"({"parts":[{"quantity":2},{"quantity":3}]})");
  add_rect("p2", 6);
  add_rect("p3", 7);
  add_rect("p4", 7);
  add_rect("p%", 1);
  ASSERT_TRUE(st::update_project_metadata_row(db(), ProjectFamily::rectangles, "p2", {"Abc", std::nullopt}));
  // The accented capital is left alone when names are folded, and its UTF-8 bytes sort above the
  // ASCII letters, which puts p3 last in the name order.
  ASSERT_TRUE(st::update_project_metadata_row(db(), ProjectFamily::rectangles, "p3", {"\u00c9tage", std::nullopt}));
  ASSERT_TRUE(st::update_project_metadata_row(db(), ProjectFamily::rectangles, "p4", {"abc", true}));

  // p2 matches by its stored name Abc and x-AB-1 by its id, both without regard to case. p4
  // matches too but is archived, so it is left out of the page and of the total.
  auto ab = page("ab");
  ASSERT_TRUE(ab.has_value());
  EXPECT_EQ(ids(*ab), (std::vector<std::string>{"p2", "x-AB-1"}));
  EXPECT_EQ(ab->total, 2);
  EXPECT_EQ(ab->items[1], (st::ProjectLibraryEntry{"x-AB-1", "x-AB-1", 5, 5, 2, false}));
  EXPECT_EQ(page("\u00e9")->total, 0);  // only ASCII letters fold
  EXPECT_EQ(ids(*page("%")), (std::vector<std::string>{"p%"}));  // no wildcards
  EXPECT_EQ(ids(*page("ab", true)), (std::vector<std::string>{"p4"}));
  // Name order: lower-cased display names, then ids.
  EXPECT_EQ(ids(*page("", false, "name")), (std::vector<std::string>{"p2", "p%", "x-AB-1", "p3"}));
  // Update order: newest first, ties by id.
  EXPECT_EQ(ids(*page("", false, "updated")), (std::vector<std::string>{"p3", "p2", "x-AB-1", "p%"}));
}

TEST_F(MetadataTest, SameDisplayNameOrderedById) {
  add_rect("b", 1);
  add_rect("a", 2);
  // Same and same fold to one key, so the id decides. Without folding, the capital letter would
  // sort first and put b at the head.
  ASSERT_TRUE(st::update_project_metadata_row(db(), ProjectFamily::rectangles, "b", {"Same", std::nullopt}));
  ASSERT_TRUE(st::update_project_metadata_row(db(), ProjectFamily::rectangles, "a", {"same", std::nullopt}));
  EXPECT_EQ(ids(*page("", false, "name")), (std::vector<std::string>{"a", "b"}));
}

TEST_F(MetadataTest, DamagedDocumentFailsThePage) {
  // A page entry carries counts taken from the document, so a row that cannot be parsed makes the
  // whole page an error instead of quietly missing from it.
  add_rect("bad", 1, "{not json");
  auto p = page("");
  ASSERT_FALSE(p.has_value());
  EXPECT_TRUE(p.error().message().starts_with("serialization error: ")) << p.error().message();
  // This has to come last: from here on the page call reports the lock and no longer gets as far
  // as the damaged row.
  poison();
  EXPECT_EQ(page("").error().message(), "database lock was poisoned");
}

}  // namespace
}  // namespace storage_test
