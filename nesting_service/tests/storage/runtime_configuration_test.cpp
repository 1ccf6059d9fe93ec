// Manifest, candidate search, digest check and runtime report against a test manifest.
#include "nesting_service/storage/runtime_configuration.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/sha256.hpp"
#include "storage_fixture.hpp"
// The scoped variable helper of the platform tests.
#include "../../../platform/tests/storage_support/scoped_env.hpp"

namespace storage_test {
namespace {

using EnvVar = platform_test::ScopedEnv;

// Checks how a solver executable is found and verified before use. A manifest text is parsed into
// one record per kind with filename, commit and SHA-256; the search lists candidate paths from the
// environment, the resource directory, the program's folder and the source tree, and a candidate
// is accepted only if its digest equals the record's. One group of tests reads the manifest
// embedded in the program, the other builds its own from a small shell script, so that matching
// and mismatching files can be made at will. Environment variables are set through scoped helpers,
// as they steer the search.
std::string manifest_text(const std::string& box_digest, const char* target = "linux-x64") {
  return std::string("{\"schema_version\":1,\"product\":\"nesting_packing\",\"target\":\"") + target +
         "\",\"runtimes\":{\"box\":{\"filename\":\"treepacker_box\",\"upstream_commit\":\"" +
         std::string(40, 'a') + "\",\"sha256\":\"" + box_digest + "\"}}}";
}

// good_ and bad_ share the filename that the manifest declares and differ only in content, so the
// digest alone tells them apart. The test manifest declares just the box kind, which lets the
// other kinds serve as undeclared ones.
class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    good_ = write_exe("good/treepacker_box", "#!/bin/sh\necho packed \"$1\"\n");
    bad_ = write_exe("bad/treepacker_box", "#!/bin/sh\necho tampered\n");
    // Computed from the bytes on disk, so the script above can be edited without updating a
    // constant.
    good_digest_ = platform::sha256_hex(read(good_));
    auto m = st::parse_runtime_manifest_text(manifest_text(good_digest_));
    ASSERT_TRUE(m.has_value()) << m.error();
    manifest_ = *m;
  }

  fs::path write_exe(const std::string& rel, const std::string& body) {
    auto p = dir_.path() / rel;
    fs::create_directories(p.parent_path());
    // The unnamed stream is closed at the end of this statement, so the content is complete before
    // anyone computes a digest or runs the file.
    std::ofstream(p) << body;
    // Includes the execute permission, which launching the script needs.
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  TempDir dir_;
  fs::path good_, bad_;
  std::string good_digest_;
  st::RuntimeManifest manifest_;
  // No resource directory, executable folder or source tree: only the environment counts.
  st::RuntimeSearchPlaces no_places_;
  // Both variables are unset for each test, so values from the shell that started the tests cannot
  // add candidates.
  EnvVar clear_box_{"BRIVANE_TREEPACKER_BOX", std::nullopt};
  EnvVar clear_dir_{"NESTING_RUNTIME_DIR", std::nullopt};
};

TEST(EmbeddedManifest, ParsesWithLinuxNamesAndTarget) {
  // Kept as a reference because the last check compares addresses; a copy would have its own.
  const auto& m = st::parse_runtime_manifest();
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(m->target, "linux-x64");
  ASSERT_EQ(m->runtimes.size(), 3u);
  const char* kinds[] = {"rectangle", "irregular", "box"};
  const char* files[] = {"treepacker_rectangle", "treepacker_irregular", "treepacker_box"};
  const std::string_view text = st::embedded_runtime_manifest_text();
  // Zero lies before any match, as a JSON object opens with a brace ahead of its first key.
  std::size_t previous = 0;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(kinds[i]);
    const st::RuntimeRecord* record = m->find(kinds[i]);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->filename, files[i]);
    // Lengths in hexadecimal digits: 40 for a commit id and 64 for the 32 bytes of a SHA-256.
    EXPECT_EQ(record->upstream_commit.size(), 40u);
    EXPECT_EQ(record->sha256.size(), 64u);
    // The embedded text lists the kinds in this order.
    std::size_t at = text.find("\"" + std::string(kinds[i]) + "\": {");
    ASSERT_NE(at, std::string_view::npos);
    EXPECT_GT(at, previous);
    previous = at;
  }
  // The Linux manifest must not carry Windows file names.
  EXPECT_EQ(text.find(".exe"), std::string_view::npos);
  // Pins the exact commit, so this line has to change together with the box record of the
  // manifest.
  EXPECT_EQ(m->find("box")->upstream_commit, "8e2b5d7a1c4f9063b7e2a5d8c1f4b7e0a3d6c9f2");
  EXPECT_EQ(&st::parse_runtime_manifest(), &m);  // one outcome per process
}

TEST(EmbeddedManifest, ShippedDigestsVerifyNoOtherFile) {
  TempDir dir;
  auto p = dir.path() / "treepacker_box";
  std::ofstream(p) << "";
  auto r = st::open_checked_treepacker(st::TreePackerKind::box, p);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "TreePacker box executable does not match the trusted linux-x64 SHA-256.");
  // Opening for launch and merely checking refuse the file with the same text.
  EXPECT_EQ(st::check_treepacker_runtime(st::TreePackerKind::box, p).error(), r.error());
}

// The report describes the manifest alone, so it counts as configured even where no solver is
// installed.
TEST(EmbeddedManifest, ReportCarriesTheRecordsWithoutAnyExecutable) {
  nlohmann::json report = st::treepacker_runtime_report();
  EXPECT_EQ(report["configured"], true);
  EXPECT_EQ(report["target"], "linux-x64");
  EXPECT_EQ(report["manifest"]["runtimes"].size(), 3u);
  EXPECT_EQ(report["manifest"]["runtimes"]["box"]["filename"], "treepacker_box");
  // Keys ascending at every level.
  std::string text = report.dump();
  EXPECT_TRUE(text.starts_with("{\"configured\":true,\"manifest\":{\"product\":\"nesting_packing\",\"runtimes\":"))
      << text;
}

TEST(ManifestParsing, RefusalTexts) {
  struct Row {
    const char* name;
    std::string text;
    // Compared only as a beginning, because the messages may continue with the parser's own
    // details.
    std::string prefix;
  };
  // In the last row, position 18 is the digit after {"schema_version": and is replaced by
  // 4294967297, which is 2^32 + 1. Cut to 32 bits it would become 1 and pass as a valid version,
  // so the row shows that the number is refused and not truncated.
  const Row rows[] = {
      {"not json", "{", "Invalid embedded TreePacker manifest: "},
      {"windows target", manifest_text(std::string(64, '0'), "windows-x64"),
       "Embedded TreePacker manifest does not match this product and target."},
      {"schema 2", "{\"schema_version\":2,\"product\":\"nesting_packing\",\"target\":\"linux-x64\",\"runtimes\":{}}",
       "Embedded TreePacker manifest does not match this product and target."},
      // Refusals of the record layer, with its own messages.
      {"record without digest",
       "{\"schema_version\":1,\"product\":\"nesting_packing\",\"target\":\"linux-x64\",\"runtimes\":"
       "{\"box\":{\"filename\":\"treepacker_box\",\"upstream_commit\":\"a\"}}}",
       "Invalid embedded TreePacker manifest: missing field `sha256`"},
      {"record not an object",
       "{\"schema_version\":1,\"product\":\"nesting_packing\",\"target\":\"linux-x64\",\"runtimes\":{\"box\":3}}",
       "Invalid embedded TreePacker manifest: invalid type: integer `3`"},
      {"version too wide", manifest_text(std::string(64, '0')).replace(18, 1, "4294967297"),
       "Invalid embedded TreePacker manifest: "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto m = st::parse_runtime_manifest_text(row.text);
    ASSERT_FALSE(m.has_value());
    EXPECT_TRUE(m.error().starts_with(row.prefix)) << m.error();
  }
  // A manifest that does not parse still gives a report: not configured, a null manifest, and the
  // target.
  auto bad_report = st::treepacker_runtime_report_for("{");
  EXPECT_EQ(bad_report.dump(), "{\"configured\":false,\"manifest\":null,\"target\":\"linux-x64\"}");
}

TEST_F(RuntimeTest, VerificationOutcomes) {
  auto ok = st::verify_treepacker_runtime(manifest_, st::TreePackerKind::box, good_);
  ASSERT_TRUE(ok.has_value()) << ok.error();
  // Success returns the manifest's target and commit together with the digest.
  EXPECT_EQ(*ok, (st::RuntimeVerification{"linux-x64", std::string(40, 'a'), good_digest_}));

  auto link = dir_.path() / "link";
  // The link leads to the matching file, so it can only be refused for being a link.
  fs::create_symlink(good_, link);
  struct Row {
    const char* name;
    st::TreePackerKind kind;
    fs::path path;
    std::string text;
  };
  // The last row passes the matching file under a kind without a record, so the missing record is
  // the only reason left to refuse it.
  const Row rows[] = {
      {"wrong digest", st::TreePackerKind::box, bad_,
       "TreePacker box executable does not match the trusted linux-x64 SHA-256."},
      {"missing file", st::TreePackerKind::box, dir_.path() / "missing",
       "Runtime " + (dir_.path() / "missing").string() + " cannot be opened: No such file or directory"},
      {"link refused", st::TreePackerKind::box, link, "TreePacker runtime must be a regular file."},
      {"directory refused", st::TreePackerKind::box, dir_.path(), "TreePacker runtime must be a regular file."},
      {"undeclared kind", st::TreePackerKind::rectangle, good_,
       "The rectangle runtime is not declared in the trusted manifest."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = st::verify_treepacker_runtime(manifest_, row.kind, row.path);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), row.text);
  }
}

TEST_F(RuntimeTest, UpperCaseDigestInManifestNeverMatches) {
  std::string upper = good_digest_;
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto m = st::parse_runtime_manifest_text(manifest_text(upper));
  ASSERT_TRUE(m.has_value());
  // The parser accepts capital letters, but the computed digest is in lower case and the
  // comparison is exact, so even the right file is refused.
  EXPECT_FALSE(st::verify_treepacker_runtime(*m, st::TreePackerKind::box, good_).has_value());
}

TEST_F(RuntimeTest, AnExecutableNamedByTheEnvironmentThatFailsVerificationIsReportedNotReplaced) {
  const std::string mismatch = "TreePacker box executable does not match the trusted linux-x64 SHA-256.";
  // The kind's variable names a mismatching file while a matching copy lies in the runtime
  // directory: the copy is not taken in its place.
  {
    // Each case has its own block, so its variables are gone before the next one starts.
    EnvVar box("BRIVANE_TREEPACKER_BOX", bad_.string());
    EnvVar dir("NESTING_RUNTIME_DIR", good_.parent_path().string());
    auto r = st::resolve_treepacker_runtime_in(manifest_, st::TreePackerKind::box, no_places_);
    ASSERT_FALSE(r.has_value()) << "resolved to " << r->string();
    // The message names the variable, the path and the reason, so a user can see which setting to
    // correct.
    EXPECT_EQ(r.error().text, "BRIVANE_TREEPACKER_BOX names " + bad_.string() + ", which is refused: " + mismatch);
    EXPECT_EQ(r.error().kind, st::RuntimeResolveError::Kind::named_refused);
  }
  // The runtime directory's file mismatches while a matching copy lies beside the program.
  {
    auto other_bad = write_exe("dir/treepacker_box", "#!/bin/sh\nexit 1\n");
    EnvVar dir("NESTING_RUNTIME_DIR", other_bad.parent_path().string());
    st::RuntimeSearchPlaces places = no_places_;
    // No such program exists in that folder and none is needed: only the directory part of the
    // path is used to form candidates.
    places.running_executable = good_.parent_path() / "brivane";
    auto r = st::resolve_treepacker_runtime_in(manifest_, st::TreePackerKind::box, places);
    ASSERT_FALSE(r.has_value()) << "resolved to " << r->string();
    EXPECT_EQ(r.error().text, "NESTING_RUNTIME_DIR names " + other_bad.string() + ", which is refused: " + mismatch);
    EXPECT_EQ(r.error().kind, st::RuntimeResolveError::Kind::named_refused);
  }
  // A variable naming no file at all is passed over, as before.
  {
    EnvVar box("BRIVANE_TREEPACKER_BOX", (dir_.path() / "missing").string());
    EnvVar dir("NESTING_RUNTIME_DIR", good_.parent_path().string());
    auto r = st::resolve_treepacker_runtime_in(manifest_, st::TreePackerKind::box, no_places_);
    ASSERT_TRUE(r.has_value()) << r.error().text;
    // The search went on to the runtime directory, and the result is the canonical path of the
    // file found there.
    EXPECT_EQ(*r, fs::canonical(good_));
  }
}

TEST_F(RuntimeTest, TwoMismatchesOutsideTheEnvironmentAreJoinedInCandidateOrder) {
  // Both scripts mismatch. Neither is named by a variable, so the search goes on after the first,
  // and the final error holds one sentence for each, joined by a space.
  auto first = write_exe("res/treepacker/treepacker_box", "#!/bin/sh\nexit 1\n");
  auto second = write_exe("app/treepacker/treepacker_box", "#!/bin/sh\nexit 2\n");
  st::RuntimeSearchPlaces places = no_places_;
  places.resource_dir = dir_.path() / "res";
  places.running_executable = dir_.path() / "app" / "brivane";
  auto r = st::resolve_treepacker_runtime_in(manifest_, st::TreePackerKind::box, places);
  ASSERT_FALSE(r.has_value());
  const std::string one = "TreePacker box executable does not match the trusted linux-x64 SHA-256.";
  EXPECT_EQ(r.error().text, one + " " + one);
  EXPECT_EQ(r.error().kind, st::RuntimeResolveError::Kind::unavailable);  // nothing the user named
}

TEST_F(RuntimeTest, NothingInstalledAndEmptyVariableSkipped) {
  // An empty value counts as unset. Otherwise the error would speak of a refused or missing path
  // instead of a solver that is not installed.
  EnvVar box("BRIVANE_TREEPACKER_BOX", std::string());
  auto r = st::resolve_treepacker_runtime_in(manifest_, st::TreePackerKind::box, no_places_);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "TreePacker box is not installed for linux-x64.");
  EXPECT_EQ(r.error().kind, st::RuntimeResolveError::Kind::unavailable);
  // Without a record there is no filename or digest to search with, so this error differs from the
  // one for a solver that is not installed.
  auto missing_record = st::resolve_treepacker_runtime_in(manifest_, st::TreePackerKind::irregular, no_places_);
  EXPECT_EQ(missing_record.error().text, "Missing trusted irregular runtime record.");
}

// A working directory nested deeper than PATH_MAX: a relative candidate there exists, but its
// canonical path cannot be formed. Undone (files removed, directory restored) on destruction.
class DeepWorkingDir {
 public:
  // 25 levels of 200 characters make more than 5000, above the Linux PATH_MAX of 4096. A path that
  // long cannot be passed in one call, so the directories are made and entered one at a time. The
  // old directory is saved before the first move, and a level is counted only once it has been
  // entered.
  explicit DeepWorkingDir(const fs::path& base) : previous_(fs::current_path()) {
    if (::chdir(base.c_str()) != 0) return;
    const std::string name(200, 'd');
    for (; depth_ < 25; ++depth_) {
      if (::mkdir(name.c_str(), 0700) != 0 || ::chdir(name.c_str()) != 0) return;
    }
  }
  // Walks back the way the constructor came. The file goes first because rmdir removes only empty
  // directories, and each directory is removed from its parent after leaving it.
  ~DeepWorkingDir() {
    const std::string name(200, 'd');
    ::unlink("treepacker_box");
    for (; depth_ > 0; --depth_) {
      if (::chdir("..") != 0) break;
      ::rmdir(name.c_str());
    }
    (void)::chdir(previous_.c_str());
  }
  // The constructor stops quietly when a step fails, so a test has to ask here before relying on
  // the depth.
  [[nodiscard]] bool ready() const { return depth_ == 25; }

 private:
  fs::path previous_;
  int depth_ = 0;
};

TEST_F(RuntimeTest, CandidateWithoutCanonicalPathIsSkipped) {
  DeepWorkingDir deep(dir_.path());
  ASSERT_TRUE(deep.ready());
  // The name is relative because the full path would be too long to open. The content is that of
  // the matching file, so a wrong digest cannot be the reason for skipping it.
  std::ofstream("treepacker_box") << read(good_);
  std::error_code ec;
  ASSERT_TRUE(fs::exists(fs::status("treepacker_box", ec))) << ec.message();
  (void)fs::canonical("treepacker_box", ec);
  // Confirms the setting that the test depends on: the file exists, yet its canonical path cannot
  // be formed.
  ASSERT_TRUE(ec) << "the nested directory is not deep enough to defeat canonical paths";
  // This candidate comes first and exists, but is passed over without an error; the copy in the
  // runtime directory is taken.
  EnvVar box("BRIVANE_TREEPACKER_BOX", std::string("treepacker_box"));
  EnvVar dir("NESTING_RUNTIME_DIR", good_.parent_path().string());
  auto r = st::resolve_treepacker_runtime_in(manifest_, st::TreePackerKind::box, no_places_);
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(*r, fs::canonical(good_));
}

TEST_F(RuntimeTest, SearchPlacesInOrder) {
  // Given in order: resource directory, running executable, source tree.
  st::RuntimeSearchPlaces places{dir_.path() / "res", dir_.path() / "app" / "bin" / "brivane", dir_.path() / "src"};
  EnvVar box("BRIVANE_TREEPACKER_BOX", "/env/tp");
  EnvVar dir("NESTING_RUNTIME_DIR", "/rt");
  // Only forms the paths and does not look at the disk, so places such as /rt need not exist.
  auto c = st::treepacker_candidates(*manifest_.find("box"), st::TreePackerKind::box, places);
  // The kind's variable names a file and is used as it stands, while the runtime directory gets
  // the filename appended. The program's own folder is tried with and without a treepacker
  // subfolder, then its parent with one, and the source tree comes last.
  std::vector<fs::path> expected = {
      "/env/tp",
      "/rt/treepacker_box",
      dir_.path() / "res" / "treepacker" / "treepacker_box",
      dir_.path() / "app" / "bin" / "treepacker" / "treepacker_box",
      dir_.path() / "app" / "bin" / "treepacker_box",
      dir_.path() / "app" / "treepacker" / "treepacker_box",
      dir_.path() / "src" / "third_party" / "treepacker" / "bin" / "linux-x64" / "treepacker_box",
  };
  EXPECT_EQ(c, expected);
  // A resource-directory copy is found once the earlier places are empty.
  auto placed = dir_.path() / "res" / "treepacker" / "treepacker_box";
  fs::create_directories(placed.parent_path());
  fs::copy_file(good_, placed);
  // These hide the two values set above. Locals are destroyed in reverse order, so the outer
  // values return first and are then undone by their own helpers.
  EnvVar box2("BRIVANE_TREEPACKER_BOX", std::nullopt);
  EnvVar dir2("NESTING_RUNTIME_DIR", std::nullopt);
  auto r = st::resolve_treepacker_runtime_in(manifest_, st::TreePackerKind::box, places);
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(*r, fs::canonical(placed));
}

TEST_F(RuntimeTest, VerifiedRunnerLaunchesTheCheckedFile) {
  // The digest is checked while opening, and the result keeps hold of the file that passed.
  auto opened = st::open_verified_treepacker(manifest_, st::TreePackerKind::box, good_);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  // The rename changes what the path leads to, not the file already opened. A launch by path would
  // print "tampered".
  fs::rename(bad_, good_);  // swapped after the check
  auto out = dir_.path() / "out";
  FILE* f = std::fopen(out.c_str(), "w");
  ASSERT_NE(f, nullptr);
  // Holds the arguments after the program name: x reaches the script as $1.
  std::string args[] = {"x"};
  auto pid = opened->executable.spawn(args, {.stdout_fd = fileno(f)});
  ASSERT_TRUE(pid.has_value()) << pid.error().message();
  // Waits for the script to end, so that its output is complete before it is read.
  int status = 0;
  ::waitpid(*pid, &status, 0);
  std::fclose(f);
  EXPECT_EQ(read(out), "packed x\n");
}

}  // namespace
}  // namespace storage_test
