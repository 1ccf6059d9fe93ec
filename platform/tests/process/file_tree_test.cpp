// Removal of a run directory that a child wrote into: links inside are removed, never followed.
#include "platform/file_tree.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Builds a directory tree with links leading out of it, removes it through remove_child_tree and
// checks that the links' targets survive. The same tree then serves for names and a parent that
// must be refused, so the steps depend on their order.
TEST(RemoveChildTree, RemovesEverythingBelowWithoutFollowingLinks) {
  const fs::path root = fs::temp_directory_path() / ("file-tree-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const fs::path work = root / "work";
  const fs::path outside = root / "outside";
  fs::create_directories(work / "run" / "deep" / "deeper");
  fs::create_directories(outside);
  std::ofstream(outside / "keep.txt") << "keep";
  std::ofstream(work / "run" / "deep" / "deeper" / "file") << "x";
  // A removal that followed this link would delete keep.txt outside.
  fs::create_directory_symlink(outside, work / "run" / "link-to-outside");
  fs::create_symlink(outside / "keep.txt", work / "run" / "deep" / "file-link");

  ASSERT_TRUE(platform::remove_child_tree(work, "run").has_value());
  // symlink_status looks at the entry itself, so even a dangling link left at this name would be
  // noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(work / "run")));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  EXPECT_TRUE(fs::exists(work));
  EXPECT_TRUE(platform::remove_child_tree(work, "run").has_value());  // already gone: no error

  // None of these is a plain name of one entry directly below the parent.
  for (const char* name : {"", ".", "..", "a/b", "../outside"}) {
    SCOPED_TRACE(name);
    auto r = platform::remove_child_tree(work, name);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, EINVAL);
  }
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  // A parent that is itself a link is refused.
  fs::create_directory_symlink(outside, root / "work-link");
  // keep.txt is a valid name and exists behind the link, so only the parent can cause the refusal.
  auto via_link = platform::remove_child_tree(root / "work-link", "keep.txt");
  ASSERT_FALSE(via_link.has_value());
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  fs::remove_all(root);
}

}  // namespace
