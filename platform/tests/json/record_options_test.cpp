// Record options (unknown keys refused, values left out, side records and checks), the special
// codecs (128-bit text, usize, maps), bounds (depth, size) and the writer's text form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_records.hpp"

namespace json_test {
namespace {

// Same "=" scheme as for the plain record, but reading `Strict` also runs its checks. Their
// messages come back through the same error result, so a well-formed record can still end as a
// bare message.
std::string text_outcome(const std::string& input) {
  auto r = platform::read_json<Strict>(input);
  return r ? "=" + platform::to_json_text(*r) : r.error().message();
}
std::string value_outcome(const std::string& input) {
  auto tree = platform::parse_json_value(input);
  if (!tree) return tree.error().message();
  // The checks run on this path too: version 2 is refused here with the same words as from text.
  auto r = platform::read_json_value<Strict>(std::move(*tree));
  return r ? "=" + platform::to_json_text(*r) : r.error().message();
}

// Covers what a record can ask for beyond the defaults. Refused unknown keys are reported once the
// key is read, so `note` gives column 32, its closing quote. Checks run after the whole record is
// read, so they have no position, and a fault in a value wins over them: with version 2 and
// `"valid":1` the message is about the boolean.
TEST(RecordOptions, StrictRecordTable) {
  struct Row {
    const char* name;
    std::string input;
    std::string text;
    std::string value;  // empty: as `text`
  };
  // Leaving out depends on the field: absent `entrance` and `count` are not written, while
  // `area_twice`, `index` and `tally` appear even at their defaults. A present `"entrance":0` is
  // written, so zero does not count as absent. 128-bit values travel as quoted decimals: "+007" is
  // accepted and comes back as "7", and one above the largest value is refused at column 80, the
  // closing quote. In the array form `[1,true,[]]` is enough, since the five fields after `errors`
  // have defaults.
  const std::vector<Row> rows = {
      {"defaults left out when equal to them", R"({"valid":true,"errors":[]})",
       R"(={"version":1,"valid":true,"errors":[],"area_twice":"0","index":0,"tally":{}})", ""},
      {"present values written", R"({"valid":false,"errors":["e"],"entrance":0,"count":2,"area_twice":"+007"})",
       R"(={"version":1,"valid":false,"errors":["e"],"entrance":0,"count":2,"area_twice":"7","index":0,"tally":{}})", ""},
      {"unknown key refused", R"({"valid":true,"errors":[],"note":1})",
       "unknown field `note`, expected one of `version`, `valid`, `errors`, `entrance`, `count`, `area_twice`, "
       "`index`, `tally` at line 1 column 32",
       "unknown field `note`, expected one of `version`, `valid`, `errors`, `entrance`, `count`, `area_twice`, "
       "`index`, `tally`"},
      {"check of the side record, without position", R"({"version":2,"valid":true,"errors":[]})",
       "unsupported strict version", ""},
      {"check of the record", R"({"valid":true,"errors":["x"]})", "valid disagrees with errors", ""},
      {"an error while reading comes before the check", R"({"version":2,"valid":1,"errors":[]})",
       "invalid type: integer `1`, expected a boolean at line 1 column 22", "invalid type: integer `1`, expected a boolean"},
      {"largest 128-bit value", R"({"valid":true,"errors":[],"area_twice":"340282366920938463463374607431768211455"})",
       R"(={"version":1,"valid":true,"errors":[],"area_twice":"340282366920938463463374607431768211455","index":0,"tally":{}})", ""},
      {"128-bit value too large", R"({"valid":true,"errors":[],"area_twice":"340282366920938463463374607431768211456"})",
       "number too large to fit in target type at line 1 column 80", "number too large to fit in target type"},
      {"128-bit value empty", R"({"valid":true,"errors":[],"area_twice":""})",
       "cannot parse integer from empty string at line 1 column 41", "cannot parse integer from empty string"},
      {"128-bit value with a minus sign", R"({"valid":true,"errors":[],"area_twice":"-1"})",
       "invalid digit found in string at line 1 column 43", "invalid digit found in string"},
      {"128-bit value with a lone plus", R"({"valid":true,"errors":[],"area_twice":"+"})",
       "invalid digit found in string at line 1 column 42", "invalid digit found in string"},
      {"128-bit value as a number", R"({"valid":true,"errors":[],"area_twice":5})",
       "invalid type: integer `5`, expected a string at line 1 column 40", "invalid type: integer `5`, expected a string"},
      {"usize is named in messages", R"({"valid":true,"errors":[],"index":-3})",
       "invalid value: integer `-3`, expected usize at line 1 column 36", "invalid value: integer `-3`, expected usize"},
      {"map written in key order, a repeated key keeps the last value",
       R"({"valid":true,"errors":[],"tally":{"b":2,"a":1,"b":3}})",
       R"(={"version":1,"valid":true,"errors":[],"area_twice":"0","index":0,"tally":{"a":1,"b":3}})", ""},
      {"map given as a list", R"({"valid":true,"errors":[],"tally":[]})",
       "invalid type: sequence, expected a map at line 1 column 35", "invalid type: sequence, expected a map"},
      {"single-field array text", R"([1,true,[]])",
       R"(={"version":1,"valid":true,"errors":[],"area_twice":"0","index":0,"tally":{}})", ""},
      {"array stopping before a required field", R"([1])",
       "invalid length 1, expected struct Strict with 8 elements at line 1 column 3",
       "invalid length 1, expected struct Strict with 8 elements"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(text_outcome(row.input), row.text);
    EXPECT_EQ(value_outcome(row.input), row.value.empty() ? row.text : row.value);
  }
}

// Leaving out is done separately for text and for trees, so it needs its own test. The first
// expected text has neither `entrance` nor `count`; setting `entrance` adds that one member, at
// its sorted place.
TEST(RecordOptions, ValueTreeOmitsDefaultsToo) {
  Strict s;
  s.valid = true;
  EXPECT_EQ(platform::json_value_text(platform::to_json_value(s)),
            R"({"area_twice":"0","errors":[],"index":0,"tally":{},"valid":true,"version":1})");
  s.entrance = 4;
  EXPECT_EQ(platform::json_value_text(platform::to_json_value(s)),
            R"({"area_twice":"0","entrance":4,"errors":[],"index":0,"tally":{},"valid":true,"version":1})");
}

// Depth is limited where nested values have to be kept or handed to a codec, not where they are
// skipped. A skip that called itself once per level would risk exhausting the stack at a million
// levels.
TEST(DepthBounds, SkippedValuesNestWithoutLimit) {
  const std::size_t n = 1'000'000;
  const std::string open(n, '[');
  const std::string close(n, ']');
  // Balanced and inside 2 MiB: an unknown key's value is skipped whatever its depth.
  std::string balanced = R"({"zz":)" + open + close + R"(,"id":"x","n32":1})";
  // Checks the test's own premise: 6 bytes before the brackets, 2,000,000 brackets and 18 after
  // make 2,000,024, below the limit of 2,097,152. Without it a refusal for size could be taken for
  // one for depth.
  ASSERT_LE(balanced.size(), platform::kMaxOutsideDocumentBytes);
  auto ok = platform::read_json<Rec>(balanced, {platform::kMaxOutsideDocumentBytes});
  ASSERT_TRUE(ok) << ok.error().message();
  // `id` stands after the skipped value, so this shows that the reader found the matching end and
  // went on from there.
  EXPECT_EQ(ok->id, "x");
  // Unterminated: a clean error, no crash.
  auto cut = platform::read_json<Rec>(R"({"zz":)" + open);
  ASSERT_FALSE(cut);
  // The 6 bytes of `{"zz":` plus 1,000,000 brackets: the end is noticed after the last one.
  EXPECT_EQ(cut.error().message(), "EOF while parsing a list at line 1 column 1000006");
  // Read into a tree or into a record field: refused at the 128th level.
  auto tree = platform::parse_json_value(open);
  ASSERT_FALSE(tree);
  EXPECT_EQ(tree.error().message(), "recursion limit exceeded at line 1 column 128");
  auto as_any = platform::read_json<Rec>(R"({"id":"x","n32":1,"any":)" + open);
  ASSERT_FALSE(as_any);
  // The record is level 1, so the 127th bracket is level 128. It follows 24 bytes of text: 24 +
  // 127 = 151.
  EXPECT_EQ(as_any.error().message(), "recursion limit exceeded at line 1 column 151");
  auto as_record = platform::read_json<std::vector<std::vector<Rec>>>(open);
  ASSERT_FALSE(as_record);
  // The type stops this long before the depth does: two brackets open the lists, the third opens a
  // record in array form, and the fourth stands where `id` needs a string.
  EXPECT_EQ(as_record.error().message(), "invalid type: sequence, expected a string at line 1 column 4");
}

// Pins the limit from both sides: 127 levels pass and 128 do not, for a record and for a bare tree
// alike.
TEST(DepthBounds, HundredTwentySevenLevelsAreRead) {
  // The record is level 1, the value of `any` adds the rest.
  for (std::size_t levels : {127u, 128u}) {
    SCOPED_TRACE(levels);
    // One bracket pair fewer than `levels`, because the record's own brace counts as a level. The
    // tree below has no record around it and uses the full number.
    const std::string inner = std::string(levels - 1, '[') + std::string(levels - 1, ']');
    auto r = platform::read_json<Rec>(R"({"id":"x","n32":1,"any":)" + inner + "}");
    EXPECT_EQ(static_cast<bool>(r), levels == 127);
    auto tree = platform::parse_json_value(std::string(levels, '[') + std::string(levels, ']'));
    EXPECT_EQ(static_cast<bool>(tree), levels == 127);
  }
}

// If any kind of container failed to give its level back on closing, 300 elements would run past
// the limit of 127, although the real nesting stays in single figures.
TEST(DepthBounds, LevelsAreGivenBackWhenContainersClose) {
  // 300 siblings, each opening records, lists and enumeration objects: only nesting counts.
  std::string list = "[";
  for (int i = 0; i < 300; ++i) {
    if (i) list += ",";
    // Each member opens containers along a different route: an enumeration object, records in
    // object and array form, a free-form value and a skipped one. `[2]` is a nested record in
    // array form that stops before `b`.
    list += R"({"id":"x","n32":1,"mode":{"beta":null},"items":[{"a":1},[2]],"any":[[{}]],"zz":[[[]]]})";
  }
  list += "]";
  auto r = platform::read_json<std::vector<Rec>>(list);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->size(), 300u);
  EXPECT_EQ(r->back().mode, Mode::beta);
}

TEST(SizeBounds, OutsideTextIsBounded) {
  // The identifier alone is as long as the limit, and the 17 bytes around it push the document
  // over: 2,097,169 bytes in all. The size of the whole text counts, not that of a single value.
  const std::string big = R"({"id":")" + std::string(platform::kMaxOutsideDocumentBytes, 'a') + R"(","n32":1})";
  auto refused = platform::read_json<Rec>(big, {platform::kMaxOutsideDocumentBytes});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "JSON document of " + std::to_string(big.size()) +
                                           " bytes exceeds the limit of 2097152 bytes");
  // The same bound holds when a tree is built, so neither path gets round it.
  EXPECT_FALSE(platform::parse_json_value(big, {platform::kMaxOutsideDocumentBytes}));
  EXPECT_TRUE(platform::read_json<Rec>(big));  // no bound unless asked for
}

// The kind is decided by the spelling as well as the size: `2e0` and `-0` are floats, and so is
// 18446744073709551616, one more than the largest unsigned value. It is written back as
// 1.8446744073709552e19, so its exact digits are gone. Of the repeated `y` the last value stays,
// and the empty key sorts first.
TEST(ValueTree, NumbersKeepTheirKindAndKeysAreSorted) {
  auto tree = platform::parse_json_value(R"({"b":[0,18446744073709551615,-1,-9223372036854775808,1.5,2e0,-0,18446744073709551616],"a":{"y":1,"x":2,"y":3},"":null})");
  ASSERT_TRUE(tree) << tree.error().message();
  const auto& list = (*tree)["b"];
  EXPECT_TRUE(list[0].is_number_unsigned());
  EXPECT_TRUE(list[1].is_number_unsigned());
  // Unsigned numbers answer true to is_number_integer as well, so the second half is what shows
  // that the value is held as signed.
  EXPECT_TRUE(list[2].is_number_integer() && !list[2].is_number_unsigned());
  EXPECT_TRUE(list[3].is_number_integer() && !list[3].is_number_unsigned());
  EXPECT_TRUE(list[4].is_number_float());
  EXPECT_TRUE(list[5].is_number_float());
  EXPECT_TRUE(list[6].is_number_float());
  EXPECT_TRUE(list[7].is_number_float());
  EXPECT_EQ(platform::json_value_text(*tree),
            R"({"":null,"a":{"x":2,"y":3},"b":[0,18446744073709551615,-1,-9223372036854775808,1.5,2.0,-0.0,1.8446744073709552e19]})");
}

TEST(ValueTree, KeysSortByBytesWithPrefixesFirst) {
  platform::JsonValue obj = platform::JsonValue::object();
  // Inserted out of order on purpose. By bytes, `B` (0x42) comes before `a` (0x61), `a_b` before
  // `aa` because `_` is 0x5F, and the two-byte letter last, which holds only if bytes compare as
  // unsigned.
  for (const char* k : {"ab", "a", "\xc3\xa9", "B", "a_b", "aa"}) obj[k] = 1;
  EXPECT_EQ(platform::json_value_text(obj), "{\"B\":1,\"a\":1,\"a_b\":1,\"aa\":1,\"ab\":1,\"\xc3\xa9\":1}");
}

TEST(Writer, TextsAndNumbers) {
  struct Row {
    platform::JsonValue value;
    std::string text;
  };
  // Control characters without a short escape are written as four lower-case hex digits, while
  // 0x7F, the slash and valid UTF-8 pass unchanged. The zero byte is built with a count, since a
  // plain literal would end at it. Whole floats keep ".0" so that they read back as floats, and
  // infinity and NaN become null because JSON has no number for them.
  const std::vector<Row> rows = {
      {"q\"b\\s\nu\x01\x1b\x7f/\xc3\xa9\b\f\r\t", "\"q\\\"b\\\\s\\nu\\u0001\\u001b\x7f/\xc3\xa9\\b\\f\\r\\t\""},
      {std::string(1, '\0'), "\"\\u0000\""},
      {1.5, "1.5"},
      {100.0, "100.0"},
      {1e300, "1e300"},
      {1.25e-7, "1.25e-7"},
      {0.0001, "0.0001"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {platform::JsonValue::array(), "[]"},
      {platform::JsonValue::object(), "{}"},
      {std::uint64_t{18446744073709551615u}, "18446744073709551615"},
      {std::int64_t{-3}, "-3"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(platform::json_value_text(row.value), row.text);
  }
}

// The reader refuses invalid UTF-8, so writing such bytes as they are would give a document that
// cannot be read back. The price is that the text changes: what returns is the replaced form, not
// the input.
TEST(Writer, InvalidUtf8IsWrittenAsReplacementAndReadsBack) {
  struct Row {
    const char* name;
    std::string in;
    std::string written;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  // Each byte that belongs to no valid sequence gets its own replacement: the cut-off pair E2 82
  // becomes two, the encoded surrogate three. The literal in the first row is split because `b` is
  // a hex digit and would otherwise be taken into the escape before it.
  const std::vector<Row> rows = {
      {"lone continuation", "a\x80" "b", "a" + fffd + "b"},
      {"truncated sequence at the end", "ok\xE2\x82", "ok" + fffd + fffd},
      {"encoded surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
      {"overlong slash", "\xC0\xAF", fffd + fffd},
      {"valid text kept", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Rec rec;
    rec.id = row.in;
    rec.tail = "t";
    const std::string text = platform::to_json_text(rec);
    EXPECT_NE(text.find("\"id\":\"" + row.written + "\""), std::string::npos) << text;
    auto back = platform::read_json<Rec>(text);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->id, row.written);
  }
}

// The calls name no commas, so the writer has to place them: none after a key or an opening
// bracket, one between neighbours. The empty object followed by null checks that closing a
// container counts as a finished value.
TEST(Writer, MembersAndCommas) {
  std::string out;
  platform::JsonWriter w(out);
  w.begin_object();
  platform::write_member(w, "a", std::vector<std::uint32_t>{1, 2});
  w.key("b");
  w.begin_array();
  w.begin_object();
  w.end_object();
  w.null();
  w.end_array();
  platform::write_member(w, "c", Mode::beta);
  w.end_object();
  EXPECT_EQ(out, R"({"a":[1,2],"b":[{},null],"c":"beta"})");
}

TEST(Decimal128, TextConversions) {
  EXPECT_EQ(platform::to_decimal(platform::u128{0}), "0");
  EXPECT_EQ(platform::to_decimal(platform::kU128Max), "340282366920938463463374607431768211455");
  // The magnitude of this value, 2^127, is one more than the largest signed value, so a conversion
  // that simply negates it as signed would overflow.
  EXPECT_EQ(platform::to_decimal(platform::kI128Min), "-170141183460469231731687303715884105728");
  EXPECT_EQ(platform::to_decimal(platform::i128{-42}), "-42");
  EXPECT_EQ(platform::parse_u128_decimal("00012").value(), platform::u128{12});
  // A space inside the digits is an invalid digit, so the text is neither cut at it nor joined
  // across it.
  EXPECT_EQ(platform::parse_u128_decimal("1 2").error(), platform::DecimalError::invalid_digit);
}

}  // namespace
}  // namespace json_test

namespace json_test {
namespace {

TEST(OtherCodecs, FixedArraysAndFloats) {
  using A = std::array<std::uint64_t, 3>;
  struct Case {
    const char* input;
    const char* text;
    const char* value;
  };
  // A fixed array must match its length exactly. Text notices the fourth element when it reaches
  // it, at column 8, whereas the tree can report the full count of 4.
  const Case cases[] = {
      {"[1,2,3]", "=[1,2,3]", "=[1,2,3]"},
      {"[1,2]", "invalid length 2, expected an array of length 3 at line 1 column 5",
       "invalid length 2, expected an array of length 3"},
      {"[1,2,3,4]", "trailing characters at line 1 column 8", "invalid length 4, expected fewer elements in array"},
      {"{}", "invalid type: map, expected an array of length 3 at line 1 column 1",
       "invalid type: map, expected an array of length 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto t = platform::read_json<A>(c.input);
    EXPECT_EQ(t ? "=" + platform::to_json_text(*t) : t.error().message(), c.text);
    // The tree is dereferenced without a check, so every input in the table has to be well-formed
    // JSON.
    auto v = platform::read_json_value<A>(*platform::parse_json_value(c.input));
    EXPECT_EQ(v ? "=" + platform::to_json_text(*v) : v.error().message(), c.value);
  }
  // An integer spelling is accepted for a float, although the reverse, `2.0` for an integer field,
  // is refused.
  EXPECT_EQ(platform::read_json<double>("-3").value(), -3.0);
  EXPECT_EQ(platform::read_json<double>("2.5e1").value(), 25.0);
  EXPECT_EQ(platform::read_json<double>("\"1\"").error().message(), "invalid type: string \"1\", expected f64 at line 1 column 3");
  EXPECT_EQ(platform::to_json_text(0.1), "0.1");
}

}  // namespace
}  // namespace json_test

namespace json_test {
// A hand-written codec that writes its member through a whole-document writer of its own, as
// codecs that splice a record's members into another object do.
struct Spliced {
  Inner inner;
  bool operator==(const Spliced&) const = default;
};
}  // namespace json_test

// Has to stand in a namespace that encloses `platform`, hence outside `json_test`, and before the
// first use of the codec for this type.
template <>
struct platform::JsonCodec<json_test::Spliced> {
  // Passes the same reader on, so the member is read at the current place in the document and no
  // second parse is needed.
  static JsonStatus read(JsonReader& r, json_test::Spliced& out) { return JsonCodec<json_test::Inner>::read(r, out.inner); }
  // Starts a complete document while the outer one is still being written, then pastes the result
  // in as one value. Any buffer shared between the two writes would show up as damaged text.
  static void write(JsonWriter& w, const json_test::Spliced& v) { w.raw(platform::to_json_text(v.inner)); }
};

namespace json_test {
namespace {

// Two ways to lose text are covered: an inner write disturbing the outer document it belongs to,
// and a later write changing a string that was already returned.
TEST(Writer, DocumentsWrittenInsideDocumentsKeepTheirOwnText) {
  const std::vector<Spliced> list = {{{1, "one"}}, {{2, std::nullopt}}};
  const std::string first = platform::to_json_text(list);
  // The comma between the elements shows that pasted text counts as a value for the outer writer.
  EXPECT_EQ(first, R"([{"a":1,"b":"one"},{"a":2,"b":null}])");
  const std::string second = platform::to_json_text(Inner{3, "three"});
  EXPECT_EQ(second, R"({"a":3,"b":"three"})");
  EXPECT_EQ(first, R"([{"a":1,"b":"one"},{"a":2,"b":null}])");  // unchanged by the later write
  EXPECT_EQ(platform::json_value_text(platform::to_json_value(Inner{4, "x"})), R"({"a":4,"b":"x"})");
}

}  // namespace
}  // namespace json_test
