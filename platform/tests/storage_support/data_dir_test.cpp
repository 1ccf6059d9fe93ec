// Resolution order of the data directory: override, XDG_DATA_HOME, home.
#include "platform/data_dir.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "scoped_env.hpp"

namespace fs = std::filesystem;

namespace {

using EnvVar = platform_test::ScopedEnv;

// Drives the directory lookup purely through environment variables, first against a table of
// settings and then against the real file system. ScopedEnv objects hold each setting and put the
// former value back when they leave scope, so neither rows nor tests leak into each other. The
// first test compares paths as text; the second has the directories made on disk.
TEST(DataDir, ResolutionOrder) {
  struct Row {
    const char* name;
    // An empty optional unsets the variable, while "" sets it to an empty value; the two are
    // separate cases in the table.
    std::optional<std::string> override_dir, xdg, home;
    std::optional<std::string> expected;  // none: an error
  };
  const Row rows[] = {
      {"override wins", "/tmp/over", "/xdg", "/home/u", "/tmp/over"},
      {"xdg data home", std::nullopt, "/xdg", "/home/u", "/xdg/brivane"},
      {"empty override ignored", "", "/xdg", "/home/u", "/xdg/brivane"},
      {"relative xdg ignored", std::nullopt, "rel/xdg", "/home/u", "/home/u/.local/share/brivane"},
      {"home fallback", std::nullopt, std::nullopt, "/home/u", "/home/u/.local/share/brivane"},
      {"relative override refused", "rel", "/xdg", "/home/u", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EnvVar o(std::string(platform::kDataDirEnv).c_str(), row.override_dir);
    EnvVar x("XDG_DATA_HOME", row.xdg);
    EnvVar h("HOME", row.home);
    auto dir = platform::application_data_dir();
    if (row.expected) {
      ASSERT_TRUE(dir.has_value()) << dir.error().message();
      EXPECT_EQ(dir->string(), *row.expected);
    } else {
      ASSERT_FALSE(dir.has_value());
      EXPECT_EQ(dir.error().kind, platform::DataDirErrc::NotAbsolute);
    }
  }
}

TEST(DataDir, EnsureCreatesParents) {
  auto root = fs::temp_directory_path() / ("data-dir-" + std::to_string(::getpid()));
  fs::remove_all(root);
  // Neither root nor "a" exists yet, so one call has to create three levels.
  auto target = root / "a" / "b";
  EnvVar o(std::string(platform::kDataDirEnv).c_str(), target.string());
  auto dir = platform::ensure_application_data_dir();
  ASSERT_TRUE(dir.has_value()) << dir.error().message();
  EXPECT_TRUE(fs::is_directory(target));
  // A file in the way cannot become a directory.
  auto blocked = root / "file";
  std::FILE* f = std::fopen(blocked.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  // This saves target as the old value. Being destroyed before o, it puts target back first, and o
  // then restores what the process started with.
  EnvVar o2(std::string(platform::kDataDirEnv).c_str(), (blocked / "sub").string());
  auto bad = platform::ensure_application_data_dir();
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, platform::DataDirErrc::CreateFailed);
  fs::remove_all(root);
}

}  // namespace
