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

// The same, its chosen and refined layouts stored as the index of an equal baseline.
struct ReferringJob {
  std::vector<Layout> baselines;
  Layout baseline;
  Layout refined;
  bool operator==(const ReferringJob&) const = default;
};
constexpr auto json_record(std::type_identity<ReferringJob>) {
  using platform::field;
  using Ref = platform::ElementReferenceCodec<Layout>;
  return platform::record<ReferringJob>("ReferringJob", field("baselines", &ReferringJob::baselines),
                                        field<Ref>("baseline", &ReferringJob::baseline),
                                        field<Ref>("refined", &ReferringJob::refined));
}

platform::JsonResult<ReferringJob> read_referring(std::string_view text) {
  return platform::read_json_referring(text, &ReferringJob::baselines);
}

std::string stored_referring(const ReferringJob& job) {
  return platform::to_json_array_text_referring(job, &ReferringJob::baselines);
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

namespace {

TEST(ElementReference, AnEqualBaselineIsStoredAsItsIndexAndReadBackWhole) {
  const Layout a{"maxrects", ids(300, "part-a")};
  const Layout b{"skyline", ids(300, "part-b")};
  const Layout c{"refined", ids(300, "part-c")};
  struct Case {
    const char* name;
    ReferringJob job;
    const char* tail;  // a piece of the stored text: how the chosen and refined layouts are held
  };
  const std::vector<Case> cases = {
      {"chosen the second, refined the first", {{a, b}, b, a}, "]]],1,0]"},
      {"chosen the first, refined its own", {{a, b}, a, c}, "]]],0,[\"refined\","},
      {"no baselines", {{}, a, a}, "[[],[\"maxrects\","},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string stored = stored_referring(k.job);
    EXPECT_NE(stored.find(k.tail), std::string::npos) << stored.substr(stored.size() - 20);
    auto back = read_referring(stored);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, k.job);
    // The object form (a reply) writes every layout whole, in a scope as outside one.
    const std::string plain = platform::to_json_text(k.job);
    {
      const platform::ElementReference<Layout> scope(k.job.baselines);
      EXPECT_EQ(platform::to_json_text(k.job), plain);
    }
    EXPECT_EQ(read_referring(plain).value(), k.job);
  }
  // Rows stored before references: every layout whole, read the same.
  const ReferringJob job{{a, b}, b, a};
  EXPECT_EQ(read_referring(platform::to_json_array_text_reusing(job)).value(), job);
  // An index past the baselines, or read without a scope, is refused.
  EXPECT_FALSE(read_referring(R"([[],0,[\"r\",[]]])").has_value());
  EXPECT_FALSE(platform::read_json<ReferringJob>(stored_referring(job)).has_value());
}

}  // namespace
