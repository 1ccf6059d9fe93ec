// Digests of known inputs and of files larger than one read block.
#include "platform/sha256.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Checks the hash through its three entry points: a whole string, pieces fed to one object, and an
// open file descriptor. The million-byte input appears both as a string and as a file, so the two
// routes must agree on one digest.
struct DigestRow {
  const char* name;
  std::string input;
  const char* hex;
};

TEST(Sha256, KnownVectors) {
  // The 56-byte row needs a second 64-byte block, since 56 bytes plus the 0x80 marker and 8 length
  // bytes make 65.
  const DigestRow rows[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"million a", std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(platform::sha256_hex(row.input), row.hex);
  }
}

TEST(Sha256, IncrementalEqualsOneShot) {
  platform::Sha256 h;
  h.update("ab");
  // An empty piece must leave the running state unchanged.
  h.update("");
  h.update("c");
  EXPECT_EQ(platform::to_hex(h.finish()), platform::sha256_hex("abc"));
}

TEST(Sha256, FileAcrossSeveralBlocks) {
  // 1000000 bytes is 15 full 64 KiB blocks plus a partial one.
  auto path = std::filesystem::temp_directory_path() / ("sha256-test-" + std::to_string(::getpid()));
  {
    // The inner scope closes the stream, which flushes its buffer before the file is read back.
    std::ofstream out(path, std::ios::binary);
    out << std::string(1000000, 'a');
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto digest = platform::sha256_hex_of_fd(fd);
  ::close(fd);
  // Removed before the assertions, because a failing ASSERT returns from the test at once.
  std::filesystem::remove(path);
  ASSERT_TRUE(digest.has_value());
  EXPECT_EQ(*digest, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, ReadErrorIsReported) {
  // No open file ever has descriptor -1, so the read fails with EBADF.
  auto digest = platform::sha256_hex_of_fd(-1);
  ASSERT_FALSE(digest.has_value());
  EXPECT_EQ(digest.error().code, EBADF);
  EXPECT_FALSE(digest.error().message().empty());
}

}  // namespace
