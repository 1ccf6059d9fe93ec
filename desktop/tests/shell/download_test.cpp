// Download names from the page reach the file system as plain base names.
#include "desktop/download.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "../support/shell_fixture.hpp"

namespace desktop_test {
namespace {

TEST(DownloadNameTest, OnlyAPlainBaseNameIsKept) {
  struct Case {
    std::string suggested;
    std::string name;
  };
  const Case cases[] = {
      {"p1-plan.svg", "p1-plan.svg"},
      {"../../etc/p1-plan.svg", "p1-plan.svg"},
      {"/home/user/.bashrc", "bashrc"},
      {"..\\..\\windows\\x.json", "x.json"},
      {"..", "download"},
      {".", "download"},
      {"", "download"},
      {"a/", "download"},
      {" . .hidden-plan.svg", "hidden-plan.svg"},
      {std::string("p1\n-\x01plan\x7f.svg"), "p1-plan.svg"},
      {"trailing. . ", "trailing"},
      {"Skriňa ľavá-plan.svg", "Skriňa ľavá-plan.svg"},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop::safe_download_name(c.suggested), c.name) << c.suggested;
}

TEST(DownloadNameTest, LongNamesAreCutOnACharacterBoundaryKeepingTheExtension) {
  std::string stem;
  for (int i = 0; i < 150; ++i) stem += "ľ";  // two bytes each
  const std::string name = desktop::safe_download_name(stem + "-plan.svg");
  EXPECT_LE(name.size(), desktop::kMaxDownloadNameBytes);
  EXPECT_TRUE(name.ends_with(".svg")) << name;
  // Every character left whole: the stem is a run of complete two-byte characters.
  const std::string kept = name.substr(0, name.size() - 4);
  EXPECT_EQ(kept.size() % 2, 0u);
  EXPECT_EQ(kept, stem.substr(0, kept.size()));
  const std::string no_extension(500, 'x');
  EXPECT_EQ(desktop::safe_download_name(no_extension), std::string(desktop::kMaxDownloadNameBytes, 'x'));
}

TEST(DownloadNameTest, AnExistingFileIsNeverTheTarget) {
  TempDir dir;
  EXPECT_EQ(desktop::unused_download_path(dir.path(), "p1-plan.svg"), dir.path() / "p1-plan.svg");
  { std::ofstream(dir.path() / "p1-plan.svg") << "old"; }
  EXPECT_EQ(desktop::unused_download_path(dir.path(), "p1-plan.svg"), dir.path() / "p1-plan (1).svg");
  { std::ofstream(dir.path() / "p1-plan (1).svg") << "old"; }
  // A dangling link counts as taken: a download never writes through it.
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "p1-plan (2).svg");
  EXPECT_EQ(desktop::unused_download_path(dir.path(), "p1-plan.svg"), dir.path() / "p1-plan (3).svg");
  EXPECT_EQ(desktop::unused_download_path(dir.path(), "download"), dir.path() / "download");
}

}  // namespace
}  // namespace desktop_test
