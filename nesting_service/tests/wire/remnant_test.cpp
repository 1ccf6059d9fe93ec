// The inventory offcut: its reply text, defaults and refusals as "save_remnant" reads it.
#include <gtest/gtest.h>

#include "nesting_service/wire/remnant.hpp"
#include "platform/json.hpp"

namespace wire = nesting_service::wire;

namespace {

wire::Remnant read_ok(std::string_view text) {
  auto tree = platform::parse_json_value(text);
  EXPECT_TRUE(tree);
  auto r = platform::read_json_value<wire::Remnant>(std::move(*tree));
  EXPECT_TRUE(r) << r.error().message();
  return r ? *r : wire::Remnant{};
}

TEST(Remnant, ReplyTextWithSortedMetadata) {
  const wire::Remnant r = read_ok(
      R"({"metadata":{"b":1,"a":{"d":true,"c":null}},"quantity":3,"height":200,"width":300,)"
      R"("material_id":"oak","id":"r1","grain_direction":"along_width","extra":5})");
  EXPECT_EQ(platform::to_json_text(r),
            R"({"id":"r1","material_id":"oak","width":300,"height":200,"quantity":3,"grain_direction":"along_width",)"
            R"("metadata":{"a":{"c":null,"d":true},"b":1}})");
}

TEST(Remnant, DefaultsOfTheTwoLastKeys) {
  const wire::Remnant r = read_ok(R"(["r1","oak",300,200,3])");
  EXPECT_EQ(r.grain_direction, wire::GrainDirection::none);
  EXPECT_TRUE(r.metadata.is_null());
  EXPECT_EQ(platform::to_json_text(r),
            R"({"id":"r1","material_id":"oak","width":300,"height":200,"quantity":3,"grain_direction":"none","metadata":null})");
}

TEST(Remnant, Refusals) {
  struct Row {
    const char* text;
    const char* reason;
  };
  const Row rows[] = {
      {R"({"id":"r1","width":1,"height":1,"quantity":1})", "missing field `material_id`"},
      {R"({"id":"r1","material_id":null,"width":1,"height":1,"quantity":1})",
       "invalid type: null, expected a string"},
      {R"({"id":"r1","material_id":"m","width":1,"height":1,"quantity":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"id":"r1","material_id":"m","width":-1,"height":1,"quantity":1})", "invalid value: integer `-1`, expected u64"},
      {R"({"id":"r1","material_id":"m","width":1,"height":1,"quantity":1,"grain_direction":"Along_width"})",
       "unknown variant `Along_width`, expected one of `none`, `along_width`, `along_height`"},
      {R"(["r1","m",1,1])", "invalid length 4, expected struct Remnant with 7 elements"},
      {R"(["r1","m",1,1,1,"none",null,8])", "invalid length 8, expected fewer elements in array"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto r = platform::read_json_value<wire::Remnant>(*platform::parse_json_value(row.text));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().reason(), row.reason);
  }
  auto dup = platform::read_json<wire::Remnant>(R"({"id":"a","id":"b"})");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().reason(), "duplicate field `id`");
}

}  // namespace
