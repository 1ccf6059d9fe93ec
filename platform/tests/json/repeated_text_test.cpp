// Values written more than once in one document: inside a reuse scope an equal value is copied
// from its first text, and the document is the one the plain writer gives. The array form of a
// document (its stored form) reads back to an equal value.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/json.hpp"

namespace {

struct Layout {
  std::string name;
  std::vector<std::string> ids;
  bool operator==(const Layout&) const = default;
};
constexpr auto json_record(std::type_identity<Layout>) {
  using platform::field;
  return platform::record<Layout>("Layout", field("name", &Layout::name),
                                  field<platform::RepeatedTextCodec<std::vector<std::string>>>("ids", &Layout::ids));
}

struct Job {
  std::vector<Layout> baselines;
  Layout baseline;
  Layout refined;
  bool operator==(const Job&) const = default;
};
constexpr auto json_record(std::type_identity<Job>) {
  using platform::field;
  return platform::record<Job>("Job", field("baselines", &Job::baselines), field("baseline", &Job::baseline),
                               field("refined", &Job::refined));
}

std::vector<std::string> ids(std::size_t n, const std::string& prefix) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(prefix + "#" + std::to_string(i + 1) + "\t\"q\"");
  return out;
}

// Counts the values the scope of `text` kept while `job` was written into it.
std::size_t kept_while_writing(const Job& job, std::string& text) {
  platform::JsonTextReuse reuse(text);
  platform::write_json(text, job);
  return reuse.written().size();
}

TEST(RepeatedText, EqualValuesAreCopiedAndTheTextIsThePlainOne) {
  const std::vector<std::string> large = ids(2000, "part-a");
  const std::vector<std::string> other = ids(2000, "part-b");
  struct Case {
    const char* name;
    Job job;
    std::size_t kept;  // values written in full and kept for copying
  };
  const std::vector<Case> cases = {
      {"baseline and result equal to the first baseline",
       {{{"maxrects", large}, {"skyline", other}}, {"maxrects", large}, {"refined", large}},
       2},
      {"every layout different", {{{"a", large}}, {"b", other}, {"c", ids(2000, "part-c")}}, 3},
      {"small values are written in full", {{{"a", ids(3, "p")}}, {"b", ids(3, "p")}, {"c", ids(3, "p")}}, 0},
      {"empty lists", {{}, {"b", {}}, {"c", {}}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string plain = platform::to_json_text(c.job);
    EXPECT_EQ(platform::to_json_text_reusing(c.job), plain);
    std::string text;
    EXPECT_EQ(kept_while_writing(c.job, text), c.kept);
    EXPECT_EQ(text, plain);
    auto back = platform::read_json<Job>(plain);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c.job);
  }
}

TEST(RepeatedText, ACopyThatOutgrowsTheTextIsWhole) {
  // The copy is appended from the text itself, which must grow while it is copied.
  Job job{{{"a", ids(50000, "grow")}}, {"b", ids(50000, "grow")}, {"c", ids(50000, "grow")}};
  std::string text;
  text.shrink_to_fit();
  EXPECT_EQ(kept_while_writing(job, text), 1u);
  EXPECT_EQ(text, platform::to_json_text(job));
}

TEST(RepeatedText, AScopeSeesOnlyItsOwnText) {
  const Job job{{{"a", ids(2000, "x")}}, {"b", ids(2000, "x")}, {"c", ids(2000, "x")}};
  std::string outer_text;
  platform::JsonTextReuse outer(outer_text);
  // A document written into another text while the scope lives is written in full.
  std::string other;
  platform::write_json(other, job);
  EXPECT_TRUE(outer.written().empty());
  EXPECT_EQ(other, platform::to_json_text(job));
  {
    std::string inner_text;
    platform::JsonTextReuse inner(inner_text);
    platform::write_json(inner_text, job);
    EXPECT_EQ(inner.written().size(), 1u);
  }
  platform::write_json(outer_text, job);
  EXPECT_EQ(outer.written().size(), 1u);
  EXPECT_EQ(outer_text, other);
}

// A record with what the array form must keep apart: a side record (a document header), an
// optional text, a field left out of the object form when it holds its default, a tagged value.
struct Header {
  std::uint32_t version = 2;
  bool operator==(const Header&) const = default;
};
struct Stored {
  std::string id;
  std::optional<std::string> note;
  std::uint64_t count = 7;
  Job job;
  bool operator==(const Stored&) const = default;
};
constexpr auto json_record(std::type_identity<Stored>) {
  using platform::field;
  using platform::kDefault;
  using platform::kOmitIfDefault;
  return platform::record<Stored, Header>("Stored", field("version", &Header::version, kDefault),
                                          field("id", &Stored::id), field("note", &Stored::note, kDefault),
                                          field("count", &Stored::count, kDefault, kOmitIfDefault),
                                          field("job", &Stored::job));
}

TEST(ArrayForm, EveryRecordIsWrittenAsItsValuesAndReadsBackEqual) {
  const std::vector<std::string> large = ids(2000, "part-a");
  struct Case {
    const char* name;
    Stored value;
    std::string text;  // empty: not compared
  };
  const std::vector<Case> cases = {
      {"defaults and none", {"s", std::nullopt, 7, {{}, {"b", {}}, {"c", {"x"}}}},
       R"([2,"s",null,7,[[],["b",[]],["c",["x"]]]])"},
      {"every value set", {"t\"q", "note", 9, {{{"a", {"1", "2"}}}, {"a", {"1", "2"}}, {"r", {}}}},
       R"([2,"t\"q","note",9,[[["a",["1","2"]]],["a",["1","2"]],["r",[]]]])"},
      {"large layouts held twice", {"u", "n", 0, {{{"a", large}}, {"a", large}, {"r", large}}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = platform::to_json_array_text_reusing(c.value);
    if (!c.text.empty()) EXPECT_EQ(text, c.text);
    // The plain form is untouched by the array form's existence.
    EXPECT_EQ(platform::to_json_text(c.value).front(), '{');
    auto back = platform::read_json<Stored>(text);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, c.value);
  }
}

}  // namespace
