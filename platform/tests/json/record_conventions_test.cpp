// The reading and writing conventions of the record layer, on both paths: JSON text read in one
// pass, and the same text read into a value tree first and then into the record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_records.hpp"

namespace json_test {
namespace {

// "=" followed by the text the record is written back as, or the refusal's message.
struct Row {
  // Passed to SCOPED_TRACE, so a failing comparison prints the name of its row instead of just the
  // shared line of the loop.
  const char* name;
  std::string input;
  // No message in the table starts with "=", so a record that was read cannot pass for an expected
  // refusal, nor a refusal for a record.
  std::string text_outcome;
  std::string value_outcome;  // empty: the same as `text_outcome`
};

// The written form of every field after `n32`, closing brace included, so it can be appended to
// any text that ends in `"n32":1,`. A row that sets one of these fields has to spell out its whole
// expected text. A changed default in the record must be changed here too.
const std::string kDefaults =
    R"("n64":7,"opt":null,"mode":"alpha","items":[],"s":0,"flag":false,"any":null,"tail":null})";
// Must stay below `kDefaults`: both are built at run time in order of definition, and this one
// copies the other. The result already carries the "=" and the opening brace, so it is compared
// with an outcome as it stands.
const std::string kMinimal = R"(={"id":"x","n32":1,)" + kDefaults;

// Runs the one-pass path. Writing the record back makes defaults and declaration order part of the
// comparison: `{"n32":1,"id":"x"}` comes back with `id` first and the eight remaining fields
// filled in.
std::string outcome_of_text(const std::string& input) {
  auto r = platform::read_json<Rec>(input);
  return r ? "=" + platform::to_json_text(*r) : r.error().message();
}

// Runs the two-step path. It can fail at either step, and the message tells which: the first step
// reports a position in the text, while the refusals expected from the second carry none.
std::string outcome_of_value(const std::string& input) {
  auto tree = platform::parse_json_value(input);
  // Malformed text ends here, before the record type plays a part. That is why rows such as
  // "missing colon" expect one message for both paths.
  if (!tree) return tree.error().message();
  // The tree is given up to the reader, which may take texts out of it, so it must not be used
  // after this call.
  auto r = platform::read_json_value<Rec>(std::move(*tree));
  return r ? "=" + platform::to_json_text(*r) : r.error().message();
}

// Three things make the paths differ by more than the position. A tree holds one value per key, so
// `{"id":"x","n32":1,"id":"y"}` is a duplicate in text but reads as "y" from the tree. A tree
// knows its length, so eleven elements are "invalid length 11" there and "trailing characters" in
// text. And for an enumeration given as 1, text says "expected value" where the tree names the
// type it found.
TEST(RecordConventions, TextAndValuePaths) {
  // Columns count from 1 and usually point at the last byte consumed: in `{"id":"x","n32":2.0}`
  // the number fills columns 17 to 19 and the error says 19. A container of the wrong type is
  // reported at its opening byte instead, and a missing key at the closing brace. In the array
  // form "invalid length" gives the zero-based index of the first element that is missing and has
  // no default there: `["x"]` stops at `n32`, index 1, while `["x",1]` passes over seven defaulted
  // fields and stops at `tail`, index 9.
  const std::vector<Row> rows = {
      {"keys in declaration order", R"({"id":"x","n32":1})", kMinimal, ""},
      {"keys in another order", R"({"n32":1,"id":"x"})", kMinimal, ""},
      {"unknown keys skipped, also twice", R"({"zz":[1,{"a":[]}],"id":"x","zz":"again","n32":1})", kMinimal, ""},
      {"known key twice", R"({"id":"x","n32":1,"id":"y"})", "duplicate field `id` at line 1 column 22",
       R"(={"id":"y","n32":1,)" + kDefaults},
      {"known key twice, first null", R"({"id":"x","n32":1,"opt":null,"opt":3})",
       "duplicate field `opt` at line 1 column 34", R"(={"id":"x","n32":1,"n64":7,"opt":3,"mode":"alpha","items":[],"s":0,"flag":false,"any":null,"tail":null})"},
      {"empty object names the first missing key", "{}", "missing field `id` at line 1 column 2", "missing field `id`"},
      {"second required key missing", R"({"id":"x"})", "missing field `n32` at line 1 column 10", "missing field `n32`"},
      {"key differing in case is unknown", R"({"ID":"x","id":"x","N32":2,"n32":1})", kMinimal, ""},
      {"array form with every value", R"(["x",1,2,3,"beta",[[5,"b"]],-4,true,{"k":[1.5]},"t"])",
       R"(={"id":"x","n32":1,"n64":2,"opt":3,"mode":"beta","items":[{"a":5,"b":"b"}],"s":-4,"flag":true,"any":{"k":[1.5]},"tail":"t"})",
       ""},
      {"array form with nulls for the optional values", R"(["x",1,2,null,"alpha",[],0,false,null,null])",
       R"(={"id":"x","n32":1,"n64":2,"opt":null,"mode":"alpha","items":[],"s":0,"flag":false,"any":null,"tail":null})", ""},
      {"array form stopping before defaulted fields names the next required one", R"(["x",1])",
       "invalid length 9, expected struct Rec with 10 elements at line 1 column 7",
       "invalid length 9, expected struct Rec with 10 elements"},
      {"array form stopping at a required field", R"(["x"])",
       "invalid length 1, expected struct Rec with 10 elements at line 1 column 5",
       "invalid length 1, expected struct Rec with 10 elements"},
      {"empty array form", "[]", "invalid length 0, expected struct Rec with 10 elements at line 1 column 2",
       "invalid length 0, expected struct Rec with 10 elements"},
      {"array form one element too long", R"(["x",1,2,null,"alpha",[],0,false,null,null,9])",
       "trailing characters at line 1 column 44", "invalid length 11, expected fewer elements in array"},
      {"array form with a trailing comma", R"(["x",1,2,null,"alpha",[],0,false,null,null,])",
       "trailing comma at line 1 column 44", ""},
      {"null refused for a defaulted field", R"({"id":"x","n32":1,"n64":null})",
       "invalid type: null, expected u64 at line 1 column 28", "invalid type: null, expected u64"},
      {"null refused for a required field", R"({"id":null,"n32":1})",
       "invalid type: null, expected a string at line 1 column 10", "invalid type: null, expected a string"},
      {"null gives none for an optional field", R"({"id":"x","n32":1,"opt":null})", kMinimal, ""},
      {"fraction refused for an integer", R"({"id":"x","n32":2.0})",
       "invalid type: floating point `2.0`, expected u32 at line 1 column 19",
       "invalid type: floating point `2.0`, expected u32"},
      {"exponent refused for an integer", R"({"id":"x","n32":2e0})",
       "invalid type: floating point `2.0`, expected u32 at line 1 column 19",
       "invalid type: floating point `2.0`, expected u32"},
      {"negative refused for an unsigned field", R"({"id":"x","n32":-1})",
       "invalid value: integer `-1`, expected u32 at line 1 column 18", "invalid value: integer `-1`, expected u32"},
      {"minus zero is no integer", R"({"id":"x","n32":-0})",
       "invalid type: floating point `-0.0`, expected u32 at line 1 column 18",
       "invalid type: floating point `-0.0`, expected u32"},
      {"largest u32 read", R"({"id":"x","n32":4294967295})", R"(={"id":"x","n32":4294967295,)" + kDefaults, ""},
      {"u32 overflow refused", R"({"id":"x","n32":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 26",
       "invalid value: integer `4294967296`, expected u32"},
      {"largest u64 read", R"({"id":"x","n32":1,"n64":18446744073709551615})",
       R"(={"id":"x","n32":1,"n64":18446744073709551615,"opt":null,"mode":"alpha","items":[],"s":0,"flag":false,"any":null,"tail":null})",
       ""},
      {"beyond u64 is a float", R"({"id":"x","n32":1,"n64":18446744073709551616})",
       "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 44",
       "invalid type: floating point `18446744073709552000.0`, expected u64"},
      {"digits in quotes are a string", R"({"id":"x","n32":"7"})",
       "invalid type: string \"7\", expected u32 at line 1 column 19", "invalid type: string \"7\", expected u32"},
      {"a found text shows only quotes and backslashes escaped", R"({"id":"x","n32":"q\"\\\n\u0001"})",
       "invalid type: string \"q\\\"\\\\\n\x01\", expected u32 at line 1 column 31",
       "invalid type: string \"q\\\"\\\\\n\x01\", expected u32"},
      {"a container of the wrong type is positioned at its first byte", "{\n\"id\":[\"x\"]}",
       "invalid type: sequence, expected a string at line 2 column 6", "invalid type: sequence, expected a string"},
      {"smallest i64 read", R"({"id":"x","n32":1,"s":-9223372036854775808})",
       R"(={"id":"x","n32":1,"n64":7,"opt":null,"mode":"alpha","items":[],"s":-9223372036854775808,"flag":false,"any":null,"tail":null})",
       ""},
      {"i64 overflow refused", R"({"id":"x","n32":1,"s":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 41",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"boolean refuses a number", R"({"id":"x","n32":1,"flag":1})",
       "invalid type: integer `1`, expected a boolean at line 1 column 26", "invalid type: integer `1`, expected a boolean"},
      {"enumeration as a one-key object with null", R"({"id":"x","n32":1,"mode":{"beta":null}})",
       R"(={"id":"x","n32":1,"n64":7,"opt":null,"mode":"beta","items":[],"s":0,"flag":false,"any":null,"tail":null})", ""},
      {"enumeration object with a value", R"({"id":"x","n32":1,"mode":{"beta":0}})",
       "invalid type: integer `0`, expected unit at line 1 column 34", "invalid type: integer `0`, expected unit"},
      {"enumeration object with two keys", R"({"id":"x","n32":1,"mode":{"beta":null,"alpha":null}})",
       "expected value at line 1 column 38", "invalid value: map, expected map with a single key"},
      {"empty enumeration object", R"({"id":"x","n32":1,"mode":{}})", "expected value at line 1 column 27",
       "invalid value: map, expected map with a single key"},
      {"enumeration object with an unknown key", R"({"id":"x","n32":1,"mode":{"delta":null}})",
       "unknown variant `delta`, expected one of `alpha`, `beta`, `gamma_ray` at line 1 column 33",
       "unknown variant `delta`, expected one of `alpha`, `beta`, `gamma_ray`"},
      {"enumeration text in another case", R"({"id":"x","n32":1,"mode":"Beta"})",
       "unknown variant `Beta`, expected one of `alpha`, `beta`, `gamma_ray` at line 1 column 31",
       "unknown variant `Beta`, expected one of `alpha`, `beta`, `gamma_ray`"},
      {"enumeration as a number", R"({"id":"x","n32":1,"mode":1})", "expected value at line 1 column 26",
       "invalid type: integer `1`, expected string or map"},
      {"enumeration as null", R"({"id":"x","n32":1,"mode":null})", "expected value at line 1 column 26",
       "invalid type: null, expected string or map"},
      {"comma before a closing brace", R"({"id":"x","n32":1,})", "trailing comma at line 1 column 19", ""},
      {"text after the document", R"({"id":"x","n32":1} x)", "trailing characters at line 1 column 20", ""},
      {"white space after the document", "{\"id\":\"x\",\"n32\":1} \n\t\r ", kMinimal, ""},
      {"record given as a number", "5", "invalid type: integer `5`, expected struct Rec at line 1 column 1",
       "invalid type: integer `5`, expected struct Rec"},
      {"list given as an object", R"({"id":"x","n32":1,"items":{}})",
       "invalid type: map, expected a sequence at line 1 column 27", "invalid type: map, expected a sequence"},
      {"list given as null", R"({"id":"x","n32":1,"items":null})",
       "invalid type: null, expected a sequence at line 1 column 30", "invalid type: null, expected a sequence"},
      {"list element of the wrong kind", R"({"id":"x","n32":1,"items":[5]})",
       "invalid type: integer `5`, expected struct Inner at line 1 column 28",
       "invalid type: integer `5`, expected struct Inner"},
      {"nested record missing a key", R"({"id":"x","n32":1,"items":[{"b":"q"}]})",
       "missing field `a` at line 1 column 36", "missing field `a`"},
      {"an error inside a value comes before a missing key", R"({"items":[{"a":-1}]})",
       "invalid value: integer `-1`, expected u32 at line 1 column 17", "invalid value: integer `-1`, expected u32"},
      {"escapes decoded and written back", R"({"id":"q\"b\\s\/\nu\u0001\u00e9é\ud83d\ude00\b\f\r\t","n32":1})",
       "={\"id\":\"q\\\"b\\\\s/\\nu\\u0001\xC3\xA9\xC3\xA9\xF0\x9F\x98\x80\\b\\f\\r\\t\",\"n32\":1," + kDefaults, ""},
      {"invalid UTF-8 refused", "{\"id\":\"a\xff\",\"n32\":1}", "invalid unicode code point at line 1 column 9", ""},
      {"overlong UTF-8 refused", "{\"id\":\"\xc0\xaf\",\"n32\":1}", "invalid unicode code point at line 1 column 8", ""},
      {"UTF-8 encoded surrogate refused", "{\"id\":\"\xed\xa0\x80\",\"n32\":1}",
       "invalid unicode code point at line 1 column 8", ""},
      {"truncated UTF-8 refused", "{\"id\":\"\xe2\x82\",\"n32\":1}", "invalid unicode code point at line 1 column 8", ""},
      {"invalid UTF-8 in a skipped value refused", "{\"zz\":\"\xfe\",\"id\":\"x\",\"n32\":1}",
       "invalid unicode code point at line 1 column 8", ""},
      {"lone trailing surrogate refused", R"({"id":"\udc00","n32":1})",
       "lone leading surrogate in hex escape at line 1 column 13", ""},
      {"lone leading surrogate at the end of the string", R"({"id":"\ud800","n32":1})",
       "unexpected end of hex escape at line 1 column 14", ""},
      {"leading surrogate followed by another escape", R"({"id":"\ud800\u0041","n32":1})",
       "lone leading surrogate in hex escape at line 1 column 19", ""},
      {"raw control character refused", "{\"id\":\"a\tb\",\"n32\":1}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9", ""},
      {"invalid escape refused", R"({"id":"\x","n32":1})", "invalid escape at line 1 column 9", ""},
      {"unterminated string", R"({"id":"abc)", "EOF while parsing a string at line 1 column 10", ""},
      {"position on a later line", "{\n  \"id\": 5,\n  \"n32\": 1\n}",
       "invalid type: integer `5`, expected a string at line 2 column 9", "invalid type: integer `5`, expected a string"},
      {"misspelt literal", R"({"id":"x","n32":1,"flag":tru})", "expected ident at line 1 column 29", ""},
      {"number with a leading zero", R"({"id":"x","n32":01})", "invalid number at line 1 column 18", ""},
      {"number out of range", R"({"id":"x","n32":1,"any":1e400})", "number out of range at line 1 column 29", ""},
      {"malformed skipped value", R"({"id":"x","n32":1,"zz":[1,}})", "expected value at line 1 column 27", ""},
      {"object ends early", R"({"id":"x")", "EOF while parsing an object at line 1 column 9", ""},
      {"empty text", "", "EOF while parsing a value at line 1 column 0", ""},
      {"white space only", "  \n ", "EOF while parsing a value at line 2 column 1", ""},
      {"key that is no string", R"({1:2})", "key must be a string at line 1 column 2", ""},
      {"missing colon", R"({"id" "x"})", "expected `:` at line 1 column 7", ""},
      {"missing comma", R"({"id":"x" "n32":1})", "expected `,` or `}` at line 1 column 11", ""},
  };
  // Rows are independent, and the EXPECT checks let the loop go on after a failure, so one run
  // shows every row that differs.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(outcome_of_text(row.input), row.text_outcome);
    // An empty cell falls back to the text outcome. It cannot stand for an empty result, but none
    // occurs: a success has at least the "=".
    EXPECT_EQ(outcome_of_value(row.input), row.value_outcome.empty() ? row.text_outcome : row.value_outcome);
  }
}

// Covers the way out as well as the way in: record to tree, tree to text, and back to an equal
// record from the text and from the tree. `n64` and `flag` are left alone, so the expected text
// also shows their defaults, 7 and false.
TEST(RecordConventions, ValueTreeIsWrittenWithSortedKeysAndReadsBack) {
  Rec rec;
  rec.id = "z";
  rec.n32 = 3;
  rec.opt = 9;
  rec.mode = Mode::gamma_ray;
  // One element without `b` and one with it. The absent text is written as `"b":null`, not left
  // out, and must come back as absent.
  rec.items = {{1, std::nullopt}, {2, "two"}};
  rec.s = -5;
  // The keys are given as `b` before `a`, so the expected text proves that sorting reaches objects
  // nested in a free-form value. The list mixes unsigned, negative and fractional numbers, which
  // must keep their kinds for the final comparisons to hold.
  rec.any = platform::JsonValue::parse(R"({"b":[1,-2,0.5],"a":null})");
  rec.tail = "t";
  const auto tree = platform::to_json_value(rec);
  EXPECT_EQ(platform::json_value_text(tree),
            R"({"any":{"a":null,"b":[1,-2,0.5]},"flag":false,"id":"z","items":[{"a":1,"b":null},{"a":2,"b":"two"}],)"
            R"("mode":"gamma_ray","n32":3,"n64":7,"opt":9,"s":-5,"tail":"t"})");
  // The text has its keys in sorted order, not declaration order, so this also relies on the
  // reader taking keys in any order.
  auto back = platform::read_json<Rec>(platform::json_value_text(tree));
  // ASSERT rather than EXPECT, because the next line dereferences the result.
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, rec);
  // The tree is const and passed without a move, so this read has to leave it intact, unlike the
  // reads that hand their tree over.
  auto from_tree = platform::read_json_value<Rec>(tree);
  ASSERT_TRUE(from_tree) << from_tree.error().message();
  EXPECT_EQ(*from_tree, rec);
  // The written text of the record keeps declaration order.
  auto again = platform::read_json<Rec>(platform::to_json_text(rec));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, rec);
}

// Whoever compares messages from both paths should use input with a single fault, since with two
// faults each path may name a different one.
TEST(RecordConventions, ValueReaderVisitsKeysInSortedOrder) {
  // Two faulty members: text reports the first in the document, the tree the first in key order.
  const std::string input = R"({"n32":-1,"id":5})";
  // `-1` fills columns 8 and 9, and reading stops there, before `id` is seen.
  EXPECT_EQ(outcome_of_text(input), "invalid value: integer `-1`, expected u32 at line 1 column 9");
  // `id` sorts before `n32`, so the 5 is met first although it comes last in the text.
  EXPECT_EQ(outcome_of_value(input), "invalid type: integer `5`, expected a string");
}

// Guards against an extra copy of every text on the tree path. A copy would give an equal record,
// so only the address of the characters can show the difference.
TEST(RecordConventions, ValueReaderMovesTextsOut) {
  // The 50 characters matter: a text short enough to be stored inside the string object would
  // change its address even when moved.
  auto tree = platform::parse_json_value(R"({"id":"a long identifier that does not fit a small string","n32":1})");
  ASSERT_TRUE(tree);
  // Taken through a reference to the string inside the tree, and before the move. Afterwards the
  // pointer is just compared, not followed.
  const char* before = (*tree)["id"].get_ref<const std::string&>().data();
  Rec rec;
  // Calls the codec directly, so the record is filled in place and no later move of a result can
  // blur what the reader itself did.
  ASSERT_TRUE(platform::JsonCodec<Rec>::read_value(std::move(*tree), rec));
  // Both sides are character pointers, so EXPECT_EQ compares addresses here, not contents.
  EXPECT_EQ(rec.id.data(), before);
}

}  // namespace
}  // namespace json_test
