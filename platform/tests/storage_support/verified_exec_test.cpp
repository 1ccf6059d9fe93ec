// The launched file is the verified one; links, directories and wrong digests are refused.
#include "platform/verified_exec.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/sha256.hpp"

namespace fs = std::filesystem;

namespace {

// Exercises opening a program, checking its digest and spawning it, using small shell scripts
// written to a directory of each test's own. The fixture writes the scripts, hashes what is on
// disk and waits for the child. Tests then judge which program ran by its exit code and the files
// it wrote. An opened executable must keep running the bytes that were hashed, whatever later
// happens at its path.
class VerifiedExecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("verified-exec-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The temporary stream is destroyed at the end of its statement, so the script is complete and
  // closed before it is hashed or run; Linux refuses to execute a file still open for writing.
  fs::path write_script(const std::string& name, const std::string& body) {
    auto p = dir_ / name;
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }

  static std::string read_file(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // Blocks until the child ends. Death by a signal gives -1, which cannot be mistaken for an exit
  // code, as those lie in 0 to 255.
  static int wait_exit(pid_t pid) {
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path dir_;
};

TEST_F(VerifiedExecTest, RunsTheFileThatWasHashedEvenAfterASwap) {
  auto exe_path = write_script("tool", "echo original \"$1\" > \"$2\"");
  std::string digest = platform::sha256_hex(read_file(exe_path));
  auto exe = platform::open_verified_executable(exe_path, digest);
  ASSERT_TRUE(exe.has_value()) << exe.error().message();
  EXPECT_EQ(exe->sha256(), digest);

  // Replace the path with another program after the check: the opened file must still run.
  auto evil = write_script("evil", "echo swapped > \"$2\"");
  // The rename points the name at another inode, while the first one lives on as long as something
  // holds it open. Both scripts write to "$2", so the output tells which of them ran.
  fs::rename(evil, exe_path);

  auto out = dir_ / "out.txt";
  // The arguments start at "$1"; the program name is not among them.
  std::string args[] = {"hello", out.string()};
  auto pid = exe->spawn(args);
  ASSERT_TRUE(pid.has_value()) << pid.error().message();
  // Waiting comes before reading, otherwise the output might not be written yet.
  EXPECT_EQ(wait_exit(*pid), 0);
  EXPECT_EQ(read_file(out), "original hello\n");
}

TEST_F(VerifiedExecTest, RunsTheHashedBytesEvenAfterAnInPlaceRewrite) {
  auto exe_path = write_script("tool", "echo original > \"$1\"");
  std::string digest = platform::sha256_hex(read_file(exe_path));
  auto exe = platform::open_verified_executable(exe_path, digest);
  ASSERT_TRUE(exe.has_value()) << exe.error().message();
  struct stat before {};
  ASSERT_EQ(::stat(exe_path.c_str(), &before), 0);

  // The same file (same inode) gets new content after the check.
  {
    // Truncating keeps the inode, unlike the rename in the previous test, so merely holding the
    // original file open would expose the new content.
    std::ofstream rewrite(exe_path, std::ios::trunc);
    rewrite << "#!/bin/sh\necho rewritten > \"$1\"\n";
  }
  struct stat after {};
  ASSERT_EQ(::stat(exe_path.c_str(), &after), 0);
  // These two checks prove the setup: same inode, different bytes. Without them the test could
  // pass with no real rewrite.
  ASSERT_EQ(before.st_ino, after.st_ino);
  ASSERT_NE(platform::sha256_hex(read_file(exe_path)), digest);

  auto out = dir_ / "out.txt";
  std::string args[] = {out.string()};
  auto pid = exe->spawn(args);
  ASSERT_TRUE(pid.has_value()) << pid.error().message();
  EXPECT_EQ(wait_exit(*pid), 0);
  EXPECT_EQ(read_file(out), "original\n");

  // The private copy refuses every change.
  EXPECT_EQ(::write(exe->fd(), "x", 1), -1);
  // EBADF here would mean a descriptor that was simply not opened for writing; EPERM means the
  // write itself is forbidden.
  EXPECT_EQ(errno, EPERM);
  EXPECT_NE(::ftruncate(exe->fd(), 0), 0);
  // A fresh open reads the path again and meets the rewritten script, so the old digest no longer
  // fits.
  auto reopened = platform::open_verified_executable(exe_path, digest);
  ASSERT_FALSE(reopened.has_value());
  EXPECT_EQ(reopened.error().kind, platform::VerifiedExecErrc::DigestMismatch);
}

TEST_F(VerifiedExecTest, RedirectsStreamsAndWorkingDirectory) {
  // Each part of the script reveals one setting: pwd the working directory, the echo the error
  // stream, and 3 an exit code distinct from success and from the -1 of wait_exit.
  auto exe_path = write_script("tool", "pwd; echo err >&2; exit 3");
  auto exe = platform::VerifiedExecutable::open(exe_path);
  ASSERT_TRUE(exe.has_value());
  auto out_path = dir_ / "stdout";
  auto err_path = dir_ / "stderr";
  FILE* out = std::fopen(out_path.c_str(), "w");
  FILE* err = std::fopen(err_path.c_str(), "w");
  ASSERT_NE(out, nullptr);
  ASSERT_NE(err, nullptr);
  auto sub = dir_ / "work";
  fs::create_directories(sub);
  auto pid = exe->spawn({}, {.stdout_fd = fileno(out), .stderr_fd = fileno(err), .working_dir = sub});
  ASSERT_TRUE(pid.has_value()) << pid.error().message();
  EXPECT_EQ(wait_exit(*pid), 3);
  std::fclose(out);
  std::fclose(err);
  // The temporary directory may itself lie behind a symbolic link, so the expected path is
  // resolved before it is compared with what pwd printed.
  EXPECT_EQ(read_file(out_path), fs::canonical(sub).string() + "\n");
  EXPECT_EQ(read_file(err_path), "err\n");
}

TEST_F(VerifiedExecTest, RefusalsCarryTheirKind) {
  auto real = write_script("real", "exit 0");
  auto link = dir_ / "link";
  // The link leads to a valid program whose digest is right, so being a link is the sole ground
  // for refusal.
  fs::create_symlink(real, link);
  auto sub = dir_ / "a-directory";
  fs::create_directories(sub);
  auto fifo = dir_ / "fifo";
  // A plain blocking open of a FIFO for reading waits for a writer, and none ever comes; that row
  // would hang rather than fail.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  struct Row {
    const char* name;
    fs::path path;
    std::string digest;
    platform::VerifiedExecErrc kind;
  };
  std::string good = platform::sha256_hex(read_file(real));
  const Row rows[] = {
      {"symbolic link", link, good, platform::VerifiedExecErrc::NotRegularFile},
      {"directory", sub, good, platform::VerifiedExecErrc::NotRegularFile},
      {"fifo", fifo, good, platform::VerifiedExecErrc::NotRegularFile},
      {"missing", dir_ / "missing", good, platform::VerifiedExecErrc::Open},
      {"wrong digest", real, std::string(64, '0'), platform::VerifiedExecErrc::DigestMismatch},
      {"upper-case digest", real, [&] {
         // Same digest value in capitals: the comparison is by exact text, so lower-case hex is
         // required.
         std::string up = good;
         for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return up;
       }(), platform::VerifiedExecErrc::DigestMismatch},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = platform::open_verified_executable(row.path, row.digest);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, row.kind);
    EXPECT_FALSE(r.error().message().empty());
  }
  // The control case: the same file with its proper digest opens, so the last two rows failed
  // because of the digest alone.
  EXPECT_TRUE(platform::open_verified_executable(real, good).has_value());
}

TEST_F(VerifiedExecTest, NonExecutableFileFailsToSpawn) {
  auto p = dir_ / "plain";
  std::ofstream(p) << "not a program\n";
  // Without an execute bit the file still opens, as it is regular and readable; the refusal comes
  // at spawn, with EACCES.
  fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
  auto exe = platform::VerifiedExecutable::open(p);
  ASSERT_TRUE(exe.has_value());
  auto pid = exe->spawn({});
  ASSERT_FALSE(pid.has_value());
  EXPECT_EQ(pid.error().kind, platform::VerifiedExecErrc::Spawn);
  EXPECT_EQ(pid.error().code, EACCES);
}

}  // namespace
