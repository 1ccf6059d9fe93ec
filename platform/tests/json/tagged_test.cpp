// Enumerations tagged by a member, on a fixture shaped like a part geometry: a variant with two
// required members, one with a required and a defaulted member, and one without members.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "platform/json_tagged.hpp"

namespace fixture {

// Checks how a std::variant is read and written when a text member, `kind`, chooses the
// alternative. Each alternative has a record, ShapeTags ties the alternatives to their tags, and
// Part holds a Shape as one member among others. Reading runs on two paths: a parsed tree through
// read_value, and the text itself through a JsonReader. One table of inputs must give the same
// outcome on both; the tests after it cover where the paths differ, deep nesting, repeated keys,
// error positions and values read back after writing. The tests share no state, so their order is
// free.
struct Pt {
  std::int64_t x = 0;
  std::int64_t y = 0;
  bool operator==(const Pt&) const = default;
};
// An unqualified call with std::type_identity<Pt> also searches Pt's namespace, so this function
// has to stay in that namespace for the library's templates to find it.
constexpr auto json_record(std::type_identity<Pt>) {
  using platform::field;
  // Field order is also element order in the array form: the point `[1,0]` in the table is x = 1,
  // y = 0.
  return platform::record<Pt>("Pt", field("x", &Pt::x), field("y", &Pt::y));
}

struct Rect {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  bool operator==(const Rect&) const = default;
};
constexpr auto json_record(std::type_identity<Rect>) {
  using platform::field;
  // The record name is part of an expected message: `["rectangle",1]` fails with "expected struct
  // variant Shape::Rect with 2 elements", so a rename here breaks that row.
  return platform::record<Rect>("variant Shape::Rect", field("width", &Rect::width), field("height", &Rect::height));
}

struct Poly {
  std::vector<Pt> outer;
  std::vector<std::vector<Pt>> holes;
  bool operator==(const Poly&) const = default;
};
constexpr auto json_record(std::type_identity<Poly>) {
  using platform::field;
  using platform::kDefault;
  using PointList = platform::ListCodec<Pt, platform::InSequenceCodec<Pt>>;
  // InSequenceCodec applies to the points of both members, so `[1,2,3]` is refused in a hole as in
  // the outline. A polygon without `holes` is accepted because of kDefault, yet an empty list is
  // still written, as `"holes":[]`.
  return platform::record<Poly>("variant Shape::Poly", field<PointList>("outer", &Poly::outer),
                                field<platform::ListCodec<std::vector<Pt>, PointList>>("holes", &Poly::holes, kDefault));
}

struct Empty {
  bool operator==(const Empty&) const = default;
};
// With no fields, the object form ignores an extra member such as `"count":5`, while the array
// form must end after the tag: `["empty",5]` is refused as length 1 against 0.
constexpr auto json_record(std::type_identity<Empty>) { return platform::record<Empty>("variant Shape::Empty"); }

using Shape = std::variant<Rect, Poly, Empty>;
// `name` ends up in the message for a value of the wrong kind ("expected internally tagged enum
// Shape"); `tag` is the key looked for in an object.
struct ShapeTags {
  static constexpr std::string_view name = "Shape";
  static constexpr std::string_view tag = "kind";
  // Tags match the alternatives of Shape by position, so both lists must change together: index 1
  // is "polygon" here and Poly there. The message for an unknown tag lists them in this order too.
  static constexpr std::array<std::string_view, 3> tags{"rectangle", "polygon", "empty"};
};
using ShapeCodec = platform::TaggedCodec<Shape, ShapeTags>;

// A record holding the enumeration, to read it at a member's place in text.
struct Part {
  std::string id;
  Shape geometry;
  bool operator==(const Part&) const = default;
};
constexpr auto json_record(std::type_identity<Part>) {
  using platform::field;
  // The codec is named because Shape is only an alias of std::variant; this argument is what
  // connects the member to ShapeTags.
  return platform::record<Part>("Part", field("id", &Part::id), field<ShapeCodec>("geometry", &Part::geometry));
}

}  // namespace fixture

namespace {

// Input that does not parse gives "unparsable", which no row expects, so a malformed row cannot
// pass for a refusal by the codec.
std::string read_outcome(std::string_view text) {
  auto tree = platform::parse_json_value(text);
  if (!tree) return "unparsable";
  fixture::Shape out;
  auto s = fixture::ShapeCodec::read_value(std::move(*tree), out);
  // reason() leaves out the line and column that message() adds to an error found in text, which
  // lets one expected string serve both paths.
  return s ? std::string("ok") : s.error().reason();
}

std::string read_text_outcome(std::string_view text) {
  platform::JsonReader r(text);
  fixture::Shape out;
  auto s = fixture::ShapeCodec::read(r, out);
  // Finishing only after a successful read keeps the first error: a fault in the value is not
  // replaced by one about what follows it.
  if (s) s = r.finish();
  return s ? std::string("ok") : s.error().reason();
}

TEST(TaggedEnumeration, ReadingRules) {
  struct Row {
    const char* input;
    const char* expected;
  };
  // In the array form the tag comes first and is not counted: `["rectangle",1]` has length 1 and
  // `["polygon",[],[],5]` length 3. Too few elements name the record in the message, too many name
  // only the expected count. A last member with a default may be missing, so `["polygon",[...]]`
  // is accepted without holes.
  const Row rows[] = {
      {R"({"kind":"polygon","outer":[{"x":0,"y":0},[1,0],{"x":0,"y":1}]})", "ok"},
      {R"({"kind":"Polygon","outer":[]})", "unknown variant `Polygon`, expected one of `rectangle`, `polygon`, `empty`"},
      {R"({"outer":[]})", "missing field `kind`"},
      {R"({"kind":1,"outer":[]})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"kind":{"polygon":null},"outer":[]})", "invalid type: map, expected variant identifier"},
      {R"("rectangle")", "invalid type: string \"rectangle\", expected internally tagged enum Shape"},
      {R"(null)", "invalid type: null, expected internally tagged enum Shape"},
      {R"(["rectangle",1,2])", "ok"},
      {R"(["rectangle",1])", "invalid length 1, expected struct variant Shape::Rect with 2 elements"},
      {R"(["rectangle",1,2,3])", "invalid length 3, expected 2 elements in sequence"},
      {R"([])", "missing field `kind`"},
      {R"({"kind":"rectangle","width":-1,"height":2})", "invalid value: integer `-1`, expected u64"},
      {R"({"kind":"rectangle","width":300.0,"height":2})", "invalid type: floating point `300.0`, expected u64"},
      {R"({"kind":"rectangle","width":1,"height":2,"note":"x"})", "ok"},
      {R"({"kind":"polygon","outer":{}})", "invalid type: map, expected a sequence"},
      {R"({"kind":"polygon","outer":7,"holes":7})", "invalid type: integer `7`, expected a sequence"},
      {R"({"kind":"nope","outer":7})", "unknown variant `nope`, expected one of `rectangle`, `polygon`, `empty`"},
      {R"({"kind":"polygon"})", "missing field `outer`"},
      {R"({"kind":"polygon","outer":[[1,2,3]]})", "invalid length 3, expected 2 elements in sequence"},
      {R"({"kind":"polygon","outer":[],"holes":[[[1,2],[1,2,3]]]})", "invalid length 3, expected 2 elements in sequence"},
      {R"({"kind":"polygon","outer":[[1]]})", "invalid length 1, expected struct Pt with 2 elements"},
      {R"(["polygon",[[0,0],{"x":1,"y":1}]])", "ok"},
      {R"(["polygon",[],[],5])", "invalid length 3, expected 2 elements in sequence"},
      {R"({"kind":"empty","count":5})", "ok"},
      {R"(["empty"])", "ok"},
      {R"(["empty",5])", "invalid length 1, expected 0 elements in sequence"},
  };
  // Where a row has two faulty members, both hold 7, because the paths visit members in different
  // orders and would otherwise report different values.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    EXPECT_EQ(read_outcome(row.input), row.expected);
    EXPECT_EQ(read_text_outcome(row.input), row.expected);
  }
}

TEST(TaggedEnumeration, TextReadsHeldMembersInDocumentOrderAndValuesInKeyOrder) {
  // `outer` stands before the tag, so it must be held until `kind` is known. The text path then
  // reads members as they stood and fails on 7; the tree path goes by sorted key, where `holes`
  // precedes `outer`, and fails on 8.
  const std::string text = R"({"outer":7,"kind":"polygon","holes":8})";
  EXPECT_EQ(read_text_outcome(text), "invalid type: integer `7`, expected a sequence");
  EXPECT_EQ(read_outcome(text), "invalid type: integer `8`, expected a sequence");
  // The tag is tested before any held member, on both paths.
  EXPECT_EQ(read_text_outcome(R"({"outer":7,"kind":"circle"})"),
            "unknown variant `circle`, expected one of `rectangle`, `polygon`, `empty`");
}

TEST(TaggedEnumeration, UnknownMembersAreSkippedWithoutDepthLimitOnText) {
  // A skip that called itself once per level would need a million stack frames here.
  const std::size_t depth = 1'000'000;
  const std::string deep = std::string(depth, '[') + std::string(depth, ']');
  EXPECT_EQ(read_text_outcome(R"({"kind":"rectangle","note":)" + deep + R"(,"width":1,"height":2})"), "ok");
  // The brackets are never closed, so skipping has to notice the end of input at full depth and
  // report it.
  EXPECT_EQ(read_text_outcome(R"({"kind":"rectangle","note":)" + std::string(depth, '[')),
            "EOF while parsing a list");
}

TEST(TaggedEnumeration, ValuesWrittenAndReadBack) {
  // Entry i of `shapes` is written as entry i of `texts`; the loop's bound of 3 covers both arrays
  // and must grow with them.
  const fixture::Shape shapes[] = {fixture::Rect{3, 4}, fixture::Poly{{{0, 0}, {-5, 2}}, {}}, fixture::Empty{}};
  const char* texts[] = {R"({"kind":"rectangle","width":3,"height":4})",
                         R"({"kind":"polygon","outer":[{"x":0,"y":0},{"x":-5,"y":2}],"holes":[]})",
                         R"({"kind":"empty"})"};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(texts[i]);
    fixture::Part part{"p", shapes[i]};
    const std::string text = platform::to_json_text(part);
    // Members are written in record order, with the tag ahead of those of the variant.
    EXPECT_EQ(text, std::string(R"({"id":"p","geometry":)") + texts[i] + "}");
    auto back = platform::read_json<fixture::Part>(text);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, part);
    // The same value also goes through a tree, since that path has its own reading code.
    auto from_tree = platform::read_json_value<fixture::Part>(platform::to_json_value(part));
    ASSERT_TRUE(from_tree) << from_tree.error().message();
    EXPECT_EQ(*from_tree, part);
  }
}

TEST(TaggedEnumeration, TextReadingFindsTheTagAfterTheMembersAndGivesAPosition) {
  // Width and height stand in reverse order and before the tag, so they must be matched by key
  // once the variant is known.
  auto part = platform::read_json<fixture::Part>(R"({"geometry":{"height":2,"width":1,"kind":"rectangle"},"id":"p"})");
  ASSERT_TRUE(part) << part.error().message();
  EXPECT_EQ(part->geometry, fixture::Shape(fixture::Rect{1, 2}));
  auto bad = platform::read_json<fixture::Part>(R"({"id":"p","geometry":{"kind":"circle"}})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().reason(), "unknown variant `circle`, expected one of `rectangle`, `polygon`, `empty`");
  EXPECT_TRUE(bad.error().has_position());
  auto text_value = platform::read_json<fixture::Part>(R"({"id":"p","geometry":"rectangle"})");
  ASSERT_FALSE(text_value);
  EXPECT_EQ(text_value.error().reason(), "invalid type: string \"rectangle\", expected internally tagged enum Shape");

  // A key given twice is refused from text wherever a record or the tag reads it.
  struct Repeat {
    const char* text;
    const char* message;
  };
  // The column is that of the closing quote of the repeated key. In the first row, 51 characters
  // precede the second `"width"`, which takes 7, giving column 58.
  const Repeat repeats[] = {
      {R"({"id":"p","geometry":{"kind":"rectangle","width":1,"width":2,"height":3}})",
       "duplicate field `width` at line 1 column 58"},
      {R"({"id":"p","geometry":{"kind":"rectangle","kind":"polygon","outer":[]}})",
       "duplicate field `kind` at line 1 column 47"},
      {R"({"id":"p","geometry":["polygon",[{"x":1,"y":2,"x":3}]]})", "duplicate field `x` at line 1 column 49"},
      {R"({"id":"p","geometry":{"kind":"polygon","outer":[],"holes":[[{"y":1,"x":2,"y":3}]]}})",
       "duplicate field `y` at line 1 column 76"},
  };
  for (const Repeat& row : repeats) {
    SCOPED_TRACE(row.text);
    auto repeated = platform::read_json<fixture::Part>(row.text);
    ASSERT_FALSE(repeated);
    EXPECT_EQ(repeated.error().message(), row.message);
  }
  // Held members are read where they stand, one by one: an element of the wrong kind is refused
  // as such, whatever it holds.
  platform::JsonReader points(R"([{"x":1,"x":2},3])");
  // The first element is taken for x, so its opening brace at column 2 is already the wrong kind,
  // and the repeated `x` inside is never reached.
  fixture::Pt repeated_point;
  auto in_sequence = platform::InSequenceCodec<fixture::Pt>::read(points, repeated_point);
  ASSERT_FALSE(in_sequence);
  EXPECT_EQ(in_sequence.error().message(), "invalid type: map, expected i64 at line 1 column 2");
  // Syntax faults are still reported by the reading itself.
  auto broken = platform::read_json<fixture::Part>(R"({"id":"p","geometry":{"kind":"rectangle","width":1,)");
  ASSERT_FALSE(broken);
  // The text ends after a comma inside the object; the code is compared, so the wording of the
  // message is left free.
  EXPECT_EQ(broken.error().code, platform::JsonErrc::eof_while_parsing_value);

  platform::JsonReader surplus("[1,2,3]");
  fixture::Pt pt;
  auto s = platform::InSequenceCodec<fixture::Pt>::read(surplus, pt);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().reason(), "invalid length 3, expected 2 elements in sequence");
  EXPECT_TRUE(s.error().has_position());
  // The codec takes the object form as well, matching by key: y comes first in the text, yet the
  // result is {1, 2}.
  platform::JsonReader object(R"({"y":2,"x":1})");
  ASSERT_TRUE(platform::InSequenceCodec<fixture::Pt>::read(object, pt));
  EXPECT_EQ(pt, (fixture::Pt{1, 2}));
}

}  // namespace
