// The embedded table of the test page: exact lookup, the files' bytes, types and the policy.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "../support/shell_fixture.hpp"
#include "desktop/assets.hpp"
#include "desktop/token.hpp"
#include "platform/sha256.hpp"

namespace desktop_test {
namespace {

// Builds the policy's source for one script from the file's own bytes, so the expected text does
// not depend on the code under test. The base64 is of the raw 32-byte digest, not of its hex text.
std::string policy_source(const std::string& bytes) {
  platform::Sha256 sha;
  sha.update(bytes);
  const auto digest = sha.finish();
  // EVP_EncodeBlock also writes a closing NUL: 32 bytes give 44 characters, so 45 bytes of the 64
  // are used. The count it returns leaves the NUL out, and the resize to 44 drops it with the
  // spare room.
  std::string b64(64, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest.data(),
                                static_cast<int>(digest.size()));
  b64.resize(static_cast<std::size_t>(n));
  return "'sha256-" + b64 + "'";
}

TEST(AssetTableTest, EveryFileOfThePageIsThereByExactPathWithItsBytes) {
  const auto& table = desktop::embedded_asset_table();
  for (const char* path : {"index.html", "theme-init.js", "theme-init.css", "favicon.svg", "assets/index-test.js",
                           "assets/index-test.css"}) {
    const auto* asset = desktop::find_asset(table, std::string("/") + path);
    ASSERT_NE(asset, nullptr) << path;
    auto bytes = desktop::decode_asset(*asset);
    ASSERT_TRUE(bytes.has_value()) << path;
    EXPECT_EQ(*bytes, read_text(test_data(std::string("page/") + path))) << path;
    // Compression can make a very small file larger, so up to 15 bytes of growth pass.
    EXPECT_LT(asset->brotli.size(), asset->plain_size + 16) << path;
  }
  // Lookup does no tidying: a missing leading slash, the bare root, another case, a trailing
  // slash, a directory and dot segments each find nothing.
  for (const char* missing : {"index.html", "/", "/Index.html", "/index.html/", "/assets", "/../page/index.html"}) {
    EXPECT_EQ(desktop::find_asset(table, missing), nullptr) << missing;
  }
}

TEST(AssetTableTest, ThePolicyListsTheHashOfEachScriptFile) {
  const auto& table = desktop::embedded_asset_table();
  // The whole header is compared, so spacing and the order of the hashes count: the script under
  // assets/ comes before theme-init.js. Stylesheets add no hash.
  const std::string expected =
      "default-src 'self'; connect-src 'self'; img-src 'self' data:; style-src 'self'; "
      "script-src 'self' " +
      policy_source(read_text(test_data("page/assets/index-test.js"))) + " " +
      policy_source(read_text(test_data("page/theme-init.js")));
  EXPECT_EQ(desktop::content_security_policy(table), expected);
}

TEST(AssetTableTest, ContentTypesFollowTheExtension) {
  struct Case {
    const char* path;
    const char* type;
  };
  // The last row has no extension and gets the general binary type.
  for (const Case& c : {Case{"/index.html", "text/html; charset=utf-8"}, Case{"/a.js", "text/javascript; charset=utf-8"},
                        Case{"/a.css", "text/css; charset=utf-8"}, Case{"/f.svg", "image/svg+xml"},
                        Case{"/m.json", "application/json"}, Case{"/p.jpg", "image/jpeg"}, Case{"/p.webp", "image/webp"},
                        Case{"/noext", "application/octet-stream"}}) {
    EXPECT_EQ(desktop::asset_content_type(c.path), c.type) << c.path;
  }
}

TEST(SessionTokenTest, IsLongRandomHexComparedExactly) {
  const auto a = desktop::SessionToken::generate();
  const auto b = desktop::SessionToken::generate();
  // 64 hex digits carry 32 bytes.
  EXPECT_EQ(a.text().size(), 64u);
  EXPECT_EQ(a.text().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a.text(), b.text());
  EXPECT_TRUE(a.matches(a.text()));
  EXPECT_FALSE(a.matches(b.text()));
  // Cut to 63 characters, then grown to 65: the longer text begins with the whole token, so a
  // comparison of prefixes alone would accept it.
  EXPECT_FALSE(a.matches(a.text().substr(1)));
  EXPECT_FALSE(a.matches(a.text() + "0"));
  EXPECT_FALSE(a.matches(""));
  EXPECT_FALSE(desktop::SessionToken::from_text("").matches(""));
}

}  // namespace
}  // namespace desktop_test
