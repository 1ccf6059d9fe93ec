// The rectangle solver built by this project is found beside the build's programs and verifies
// against the embedded manifest, whose digest the build computed from it.
#include <gtest/gtest.h>

#include <filesystem>

#include "nesting_service/storage/runtime_configuration.hpp"

#ifdef TREEPACKER_RECTANGLE_EXE
namespace st = nesting_service::storage;

TEST(RectangleRuntimeBuild, BuiltSolverVerifies) {
  std::filesystem::path exe = TREEPACKER_RECTANGLE_EXE;
  ASSERT_TRUE(std::filesystem::exists(exe));
  auto v = st::check_treepacker_runtime(st::TreePackerKind::rectangle, exe);
  ASSERT_TRUE(v.has_value()) << v.error();
  EXPECT_EQ(v->executable_sha256.size(), 64u);
  auto resolved = st::resolve_treepacker_runtime(st::TreePackerKind::rectangle, std::nullopt);
  ASSERT_TRUE(resolved.has_value()) << resolved.error().text;
  EXPECT_EQ(std::filesystem::canonical(*resolved), std::filesystem::canonical(exe));
}
#endif
