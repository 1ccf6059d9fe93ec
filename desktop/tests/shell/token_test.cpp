// The entry's reading of the session token from a request target.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "desktop/token.hpp"

namespace desktop {
namespace {

TEST(QueryTokenTest, TheValueIsTheWholeRestOfTheOneTokenParameterDecodedOnce) {
  struct Row {
    const char* target;
    std::size_t count;
    std::optional<std::string> value;
  };
  const Row rows[] = {
      {"/", 0, std::nullopt},
      {"/?", 0, std::nullopt},
      {"/?token=abc", 1, "abc"},
      {"/index.html?a=1&token=abc&b=2", 1, "abc"},
      {"/?token=%61%62c", 1, "abc"},
      {"/?%74oken=abc", 1, "abc"},
      {"/?token=", 1, ""},
      {"/?token", 1, ""},
      {"/?tokens=abc&xtoken=abc&Token=abc", 0, std::nullopt},
      // Separators inside the value, written as they are or encoded, stay in the value.
      {"/?token=x%26token=abc", 1, "x&token=abc"},
      {"/?token=x,token=abc", 1, "x,token=abc"},
      {"/?token=x%3Btoken=abc", 1, "x;token=abc"},
      {"/?token=x%20token=abc", 1, "x token=abc"},
      {"/?token=abc%26token=abc", 1, "abc&token=abc"},
      {"/?token=abc=abc", 1, "abc=abc"},
      {"/?token=abc+", 1, "abc+"},
      // Decoded once: an encoded '%' stays a '%'.
      {"/?token=%2561bc", 1, "%61bc"},
      // Broken encoding gives no value.
      {"/?token=abc%", 1, std::nullopt},
      {"/?token=abc%6", 1, std::nullopt},
      {"/?token=abc%zz", 1, std::nullopt},
      // Parameters are parted by '&' and by ';'; more than one token parameter gives no value.
      {"/?token=abc&token=abc", 2, std::nullopt},
      {"/?token=abc;token=abc", 2, std::nullopt},
      {"/?token=x;token=abc", 2, std::nullopt},
      {"/?token=abc&%74oken=abc", 2, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.target);
    const QueryToken read = read_query_token(row.target);
    EXPECT_EQ(read.count, row.count);
    EXPECT_EQ(read.value, row.value);
  }
}

}  // namespace
}  // namespace desktop
