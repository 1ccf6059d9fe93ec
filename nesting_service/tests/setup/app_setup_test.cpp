// The set-up step on real data directories: what it builds, what stops it, and a restart after
// the previous process was killed with a job running.
#include "nesting_service/setup/app_setup.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <cstdlib>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "../storage/records_fixture.hpp"
#include "../storage/storage_fixture.hpp"
#include "nesting_service/storage/job_rows.hpp"
#include "nesting_service/storage/recovery.hpp"

namespace {

namespace jobs = nesting_service::jobs;
namespace setup = nesting_service::setup;
namespace st = nesting_service::storage;
namespace wire = nesting_service::wire;
namespace fs = std::filesystem;

// No executable may be found from the environment of the machine running the tests.
class NoRuntimes : public ::testing::Test {
 protected:
  // Points the variables at a path that does not exist and overwrites what the machine had set.
  // Solvers lying beside the test programs can still be found; a test that wants a particular file
  // sets its variable again afterwards.
  void SetUp() override {
    for (const char* name : {"BRIVANE_TREEPACKER_RECTANGLE", "BRIVANE_TREEPACKER_IRREGULAR",
                             "BRIVANE_TREEPACKER_BOX", "NESTING_RUNTIME_DIR"}) {
      ::setenv(name, (dir_.path() / "nowhere").c_str(), 1);
    }
  }
  // The data directory is only named here, since creating it is part of what is tested. No starter
  // is set, and the default of 4 processors means 3 workers.
  setup::AppSetupOptions options(std::size_t processors = 4) {
    setup::AppSetupOptions o;
    o.data_dir = dir_.path() / "data";
    o.processors = processors;
    return o;
  }
  storage_test::TempDir dir_;
};

// The solver checks follow what this build made: a solver built with it has to be found and
// verified although the environment points nowhere, and one that was not built must be absent
// without stopping the set-up.
TEST_F(NoRuntimes, SetUpBuildsTheDatabaseAndTheRectangleServiceWithoutAnyExecutable) {
  auto state = setup::app_setup(options(16));
  ASSERT_TRUE(state.has_value()) << state.error();
  EXPECT_TRUE(fs::is_regular_file(dir_.path() / "data" / "nesting.db"));
  ASSERT_NE((*state)->rectangle_service, nullptr);
  EXPECT_EQ((*state)->worker_count, 15u);
  EXPECT_EQ((*state)->rectangle_service->worker_count(), 15u);
#ifdef TREEPACKER_IRREGULAR_EXE
  // The polygon solver this build makes lies beside the build's programs too, with its own work
  // directory.
  ASSERT_TRUE((*state)->polygon_runtime.has_value());
  EXPECT_EQ((*state)->polygon_runtime->executable, fs::canonical(TREEPACKER_IRREGULAR_EXE));
  EXPECT_EQ((*state)->polygon_runtime->work_dir, dir_.path() / "data" / "treepacker-jobs");
  EXPECT_EQ((*state)->polygon_runtime->verification.executable_sha256,
            st::parse_runtime_manifest()->find("irregular")->sha256);
  ASSERT_TRUE((*state)->selected_config.polygon_runtime.has_value());
  EXPECT_EQ((*state)->selected_config.polygon_runtime->executable, (*state)->polygon_runtime->executable);
#else
  EXPECT_FALSE((*state)->polygon_runtime.has_value());
#endif
#ifdef TREEPACKER_BOX_EXE
  // So does the box solver, with the box work directory.
  ASSERT_TRUE((*state)->box_runtime.has_value());
  EXPECT_EQ((*state)->box_runtime->executable, fs::canonical(TREEPACKER_BOX_EXE));
  EXPECT_EQ((*state)->box_runtime->work_dir, dir_.path() / "data" / "box-comparisons");
  EXPECT_EQ((*state)->box_runtime->verification.executable_sha256,
            st::parse_runtime_manifest()->find("box")->sha256);
#else
  EXPECT_FALSE((*state)->box_runtime.has_value());
#endif
  EXPECT_FALSE((*state)->native_geometry_available);
#ifdef TREEPACKER_RECTANGLE_EXE
  // The rectangle solver this build makes lies beside the build's programs and is found there.
  ASSERT_TRUE((*state)->selected_config.rectangle_executable.has_value());
  // Both sides are resolved, so the stored rectangle path may still contain links, while the
  // polygon and box paths are expected to be canonical already.
  EXPECT_EQ(fs::canonical(*(*state)->selected_config.rectangle_executable),
            fs::canonical(TREEPACKER_RECTANGLE_EXE));
#else
  EXPECT_FALSE((*state)->selected_config.rectangle_executable.has_value());
#endif
  EXPECT_EQ((*state)->selected_config.work_dir, dir_.path() / "data" / "selected-solvers");
  EXPECT_FALSE(fs::exists(dir_.path() / "data" / "selected-solvers")) << "work directories are only composed";
  EXPECT_EQ((*state)->selected_service, nullptr) << "no starter was given";
  (*state)->rectangle_service->frame->close_and_join();
}

// Two set-ups in one test. The first makes `fresh/data` from nothing and shows the modes of new
// directories and files; the second takes the existing `data`, with leftover run directories and a
// database that others can read.
TEST_F(NoRuntimes, TheDataDirectoryAndTheDatabaseAreTheUsersAloneAndOldRunDirectoriesGo) {
  // A run directory left by a process that was killed during an external run.
  const fs::path data = dir_.path() / "data";
  fs::create_directories(data / "selected-solvers" / "run-1");
  { std::ofstream(data / "selected-solvers" / "run-1" / "certificate.json") << "{}"; }
  fs::create_directories(data / "refined-native" / "run-2");
  // A fresh directory further down, under the same umask every user's files get.
  auto o = options();
  o.data_dir = dir_.path() / "fresh" / "data";
  // A mask of 022 alone would leave new directories at 755 and files at 644, so the 700 and 600
  // expected below have to come from modes the set-up sets itself. The mask belongs to the whole
  // process and is put back before an assertion can leave the test.
  const mode_t old_mask = ::umask(022);
  auto fresh = setup::app_setup(o);
  ::umask(old_mask);
  ASSERT_TRUE(fresh.has_value()) << fresh.error();
  for (const fs::path& p : {dir_.path() / "fresh", dir_.path() / "fresh" / "data"}) {
    SCOPED_TRACE(p.string());
    // perms::all keeps the nine permission bits and drops set-group-id and the like, which a
    // directory can inherit from its parent.
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_all);
  }
  const fs::path db = dir_.path() / "fresh" / "data" / "nesting.db";
  EXPECT_EQ(fs::status(db).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  (*fresh)->rectangle_service->frame->close_and_join();
  fresh->reset();

  // An existing directory: its run directories are cleared, its database made private.
  { std::ofstream(data / "nesting.db"); }
  fs::permissions(data / "nesting.db", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                           fs::perms::others_read);
  auto state = setup::app_setup(options());
  ASSERT_TRUE(state.has_value()) << state.error();
  EXPECT_FALSE(fs::exists(data / "selected-solvers"));
  EXPECT_FALSE(fs::exists(data / "refined-native"));
  EXPECT_EQ(fs::status(data / "nesting.db").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  (*state)->rectangle_service->frame->close_and_join();
}

// A variable that names an existing file is binding: if that file is refused, the search ends
// there and the solver counts as absent. The set-up itself still succeeds and reports the refusal
// in its warnings.
TEST_F(NoRuntimes, AnExecutableTheEnvironmentNamesThatFailsVerificationIsReportedAndNoOtherCopyRuns) {
  // A script that runs and exits with 0, so its contents and not a failed start are the ground for
  // refusing it.
  const fs::path impostor = dir_.path() / "treepacker_rectangle";
  { std::ofstream(impostor) << "#!/bin/sh\nexit 0\n"; }
  fs::permissions(impostor, fs::perms::owner_all);
  ::setenv("BRIVANE_TREEPACKER_RECTANGLE", impostor.c_str(), 1);
  ::unsetenv("NESTING_RUNTIME_DIR");
  auto state = setup::app_setup(options());
  ASSERT_TRUE(state.has_value()) << state.error();
  // The build's own solver lies beside the test programs; it must not stand in for the named one.
  EXPECT_FALSE((*state)->selected_config.rectangle_executable.has_value());
  // Comparing the whole list also shows that the two other solver variables, which still name a
  // path that does not exist, add no warning: a missing file is passed over, a wrong one is
  // reported.
  EXPECT_EQ((*state)->warnings,
            std::vector<std::string>{"BRIVANE_TREEPACKER_RECTANGLE names " + impostor.string() +
                                     ", which is refused: TreePacker rectangle executable does not match the "
                                     "trusted linux-x64 SHA-256."});
  (*state)->rectangle_service->frame->close_and_join();
}

#ifdef TREEPACKER_BOX_EXE
TEST_F(NoRuntimes, ARewrittenCopyOfTheBoxSolverIsRefusedAndNoOtherCopyRuns) {
  const fs::path copy = dir_.path() / "treepacker_box";
  std::string bytes;
  {
    std::ifstream in(TREEPACKER_BOX_EXE, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Needed before the next line: in an empty string the index size() / 2 would be the terminator,
  // which may not be changed.
  ASSERT_FALSE(bytes.empty());
  // Flips the lowest bit of the middle byte. The size and all other bytes stay the same, so the
  // copy can be told from the original by its content alone.
  bytes[bytes.size() / 2] ^= 0x01;
  { std::ofstream(copy, std::ios::binary) << bytes; }
  // A newly written file has no execute bit; without this the copy could be turned down for that
  // and not for its hash.
  fs::permissions(copy, fs::perms::owner_all);
  const std::string refusal = "TreePacker box executable does not match the trusted linux-x64 SHA-256.";
  EXPECT_EQ(st::check_treepacker_runtime(st::TreePackerKind::box, copy).error(), refusal);
  // The unchanged solver passes the same check, so the refusal above comes from the flipped bit.
  EXPECT_TRUE(st::check_treepacker_runtime(st::TreePackerKind::box, TREEPACKER_BOX_EXE).has_value());
  ::setenv("BRIVANE_TREEPACKER_BOX", copy.c_str(), 1);
  auto state = setup::app_setup(options());
  ASSERT_TRUE(state.has_value()) << state.error();
  EXPECT_FALSE((*state)->box_runtime.has_value());
  EXPECT_EQ((*state)->warnings,
            std::vector<std::string>{"BRIVANE_TREEPACKER_BOX names " + copy.string() + ", which is refused: " + refusal});
  (*state)->rectangle_service->frame->close_and_join();
}
#endif

#ifdef TREEPACKER_IRREGULAR_EXE
// The same steps for the polygon solver, whose kind and message say `irregular`. It has its own
// variable, manifest entry and field in the state, so a pass for boxes says nothing about this
// one.
TEST_F(NoRuntimes, ARewrittenCopyOfThePolygonSolverIsRefusedAndNoOtherCopyRuns) {
  const fs::path copy = dir_.path() / "treepacker_irregular";
  std::string bytes;
  {
    std::ifstream in(TREEPACKER_IRREGULAR_EXE, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_FALSE(bytes.empty());
  bytes[bytes.size() / 2] ^= 0x01;
  { std::ofstream(copy, std::ios::binary) << bytes; }
  fs::permissions(copy, fs::perms::owner_all);
  const std::string refusal = "TreePacker irregular executable does not match the trusted linux-x64 SHA-256.";
  EXPECT_EQ(st::check_treepacker_runtime(st::TreePackerKind::irregular, copy).error(), refusal);
  EXPECT_TRUE(st::check_treepacker_runtime(st::TreePackerKind::irregular, TREEPACKER_IRREGULAR_EXE).has_value());
  ::setenv("BRIVANE_TREEPACKER_IRREGULAR", copy.c_str(), 1);
  auto state = setup::app_setup(options());
  ASSERT_TRUE(state.has_value()) << state.error();
  EXPECT_FALSE((*state)->polygon_runtime.has_value());
  EXPECT_EQ((*state)->warnings, std::vector<std::string>{"BRIVANE_TREEPACKER_IRREGULAR names " + copy.string() +
                                                         ", which is refused: " + refusal});
  (*state)->rectangle_service->frame->close_and_join();
}
#endif

// The count is unsigned, so 0 needs care: 0 - 1 would wrap round to the largest size_t. The rows
// 0, 1 and 2 give 1, and from 3 on one processor is left over.
TEST(SetupWorkerCount, OneLessThanTheProcessorsButAtLeastOne) {
  const std::pair<std::size_t, std::size_t> rows[] = {{0, 1}, {1, 1}, {2, 1}, {3, 2}, {8, 7}, {16, 15}};
  for (auto [processors, workers] : rows) EXPECT_EQ(setup::setup_worker_count(processors), workers) << processors;
}

TEST_F(NoRuntimes, ADatabaseThatCannotBeOpenedStopsTheSetUpBeforeAnyService) {
  fs::create_directories(dir_.path() / "data" / "nesting.db");  // a directory where the file belongs
  bool started = false;
  auto o = options();
  // The return type is written out because a lambda returning nullptr would otherwise yield
  // nullptr_t and not the std::expected that a starter returns. The flag is captured by reference
  // to show afterwards whether the call took place.
  o.starters.selected = [&](st::DatabaseHandle, std::size_t, const jobs::SelectedServiceConfig&)
      -> std::expected<std::shared_ptr<jobs::SelectedJobService>, std::string> {
    started = true;
    return nullptr;
  };
  auto state = setup::app_setup(o);
  ASSERT_FALSE(state.has_value());
  EXPECT_TRUE(state.error().starts_with("database error: ")) << state.error();
  EXPECT_FALSE(started);
}

// A starter that returns a null service counts as a success, so the chain goes on from selected to
// box to polygon, where the error ends the set-up. With 3 processors each of them is given 2
// workers.
TEST_F(NoRuntimes, StartersRunInOrderWithTheSharedWorkerCount) {
  std::vector<std::string> order;
  auto o = options(3);
  o.starters.selected = [&](st::DatabaseHandle, std::size_t n, const jobs::SelectedServiceConfig&)
      -> std::expected<std::shared_ptr<jobs::SelectedJobService>, std::string> {
    order.push_back("selected " + std::to_string(n));
    return nullptr;
  };
  o.starters.box = [&](st::DatabaseHandle, std::size_t n, std::optional<st::TreePackerRuntime> runtime)
      -> std::expected<std::shared_ptr<jobs::BoxJobService>, std::string> {
    order.push_back("box " + std::to_string(n) + (runtime ? " runtime" : ""));
    return nullptr;
  };
  o.starters.polygon = [&](st::DatabaseHandle, std::size_t n, std::optional<st::TreePackerRuntime>)
      -> std::expected<std::shared_ptr<jobs::IrregularJobService>, std::string> {
    order.push_back("polygon " + std::to_string(n));
    return std::unexpected(std::string("dedicated irregular nesting worker should start"));
  };
  auto state = setup::app_setup(o);
  ASSERT_FALSE(state.has_value());
  // The starter's text comes back as it is, without a prefix like the one for database errors.
  EXPECT_EQ(state.error(), "dedicated irregular nesting worker should start");
#ifdef TREEPACKER_BOX_EXE
  EXPECT_EQ(order, (std::vector<std::string>{"selected 2", "box 2 runtime", "polygon 2"}));
#else
  EXPECT_EQ(order, (std::vector<std::string>{"selected 2", "box 2", "polygon 2"}));
#endif
}

// The child process: saves a project, completes one job, starts a second whose solve never ends,
// tells the parent its ids through the pipe and waits to be killed.
[[noreturn]] void run_child(const fs::path& data_dir, int write_fd) {
  setup::AppSetupOptions o;
  o.data_dir = data_dir;
  o.processors = 3;
  // The solver is replaced so that the seed decides the outcome: seed 1 returns a layout at once,
  // seed 2 reports progress and then never returns. The pipe is captured by value because the
  // solve runs apart from this function.
  o.starters.rectangle = jobs::rectangle_service_starter([write_fd](nesting_core::NestingProjectWire project,
                                                                   const jobs::RectangleSolveRequest& request)
                                                                      -> jobs::RectangleSolveResult {
    if (request.seed == 2) {
      request.progress({3, 1});
      // The ids may be written by the main thread at the same time. A pipe write this small is
      // atomic, so the byte can land before or after the ids line but not inside it.
      const char ready = 'r';
      (void)::write(write_fd, &ready, 1);
      for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    jobs::RectangleSolveOutput out;
    out.refined = storage_test::layout(project.id);
    out.baseline = out.refined;
    // The parent looks for this 4 after the restart, where it has to come from the stored result.
    out.decoder_evaluations = 4;
    return out;
  });
  auto state = setup::app_setup(o);
  // Early exits have codes of their own, from 2 to 6, and _exit skips destructors and exit
  // handlers. The end of the process also closes the pipe, so the parent's read loop stops instead
  // of hanging.
  if (!state) ::_exit(2);
  auto& service = *(*state)->rectangle_service;
  if (!jobs::rectangle_service_save_project(service, storage_test::rect_project("p1"))) ::_exit(3);
  jobs::RectangleSubmitRequest r;
  r.project_id = "p1";
  r.seed = 1;
  auto done = jobs::rectangle_service_submit(service, r);
  if (!done) ::_exit(4);
  // Until the first job has ended, however long a loaded machine takes (its end is final, so
  // no look can miss it).
  for (;;) {
    auto s = jobs::rectangle_service_get_job(service, done->id);
    if (s && s->status == wire::JobStatus::completed) break;
    if (s && (s->status == wire::JobStatus::failed || s->status == wire::JobStatus::cancelled)) ::_exit(6);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Submitted after the first job has completed, so that the kill finds one finished and one
  // running job.
  r.seed = 2;
  auto running = jobs::rectangle_service_submit(service, r);
  if (!running) ::_exit(5);
  const std::string ids = done->id + " " + running->id + "\n";
  (void)::write(write_fd, ids.data(), ids.size());
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// The child is this test run again in a fresh process of this program (a fork alone would
// inherit the locks that other tests' threads held at the fork, and could hang on one); these
// name its data directory and the pipe to its parent.
constexpr const char* kChildDirVariable = "BRIVANE_SETUP_TEST_CHILD_DIR";
constexpr const char* kChildPipeVariable = "BRIVANE_SETUP_TEST_CHILD_PIPE";

TEST_F(NoRuntimes, AfterAKillTheRunningJobIsFailedByTheNextSetUpAndCompletedJobsAreIntact) {
  // The variable decides the role. In the child the same test body enters here and run_child does
  // not return; in the parent the variable is not set and the test goes on below.
  if (const char* child_dir = std::getenv(kChildDirVariable)) {
    // The child is killed, so its own fixture's directory is never removed by its destructor.
    fs::remove_all(dir_.path());
    run_child(child_dir, std::atoi(std::getenv(kChildPipeVariable)));
  }
  int fds[2];
  // pipe() does not mark the descriptors close-on-exec, so they survive fork and execve, and the
  // number passed in the environment still names the pipe in the child.
  ASSERT_EQ(::pipe(fds), 0);
  const fs::path data_dir = dir_.path() / "data";
  // Everything the child needs is made before the fork: between the fork and the exec it only
  // calls execve.
  const fs::path self = fs::read_symlink("/proc/self/exe");
  // The exact suite and test name, so the child runs this one test and not the whole program.
  const std::string filter = std::string("--gtest_filter=") +
                             ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "." +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  env_text.push_back(std::string(kChildDirVariable) + "=" + data_dir.string());
  env_text.push_back(std::string(kChildPipeVariable) + "=" + std::to_string(fds[1]));
  std::vector<char*> envp;
  // Pointers are collected after the last push_back, because growing env_text could move the
  // strings and leave them dangling. The null entry marks the end of the list for execve.
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self_text = self.string();
  char* argv[] = {self_text.data(), const_cast<char*>(filter.c_str()), nullptr};
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  // The parent has closed its own write end, so if the child dies early, read returns 0 and the
  // loop ends.
  std::string received;
  char c;
  // Both the ids line and 'r' (the second solve is running), in either order.
  while ((received.find('\n') == std::string::npos || received.find('r') == std::string::npos) &&
         ::read(fds[0], &c, 1) == 1) {
    received += c;
  }
  ::close(fds[0]);
  // Takes the signal byte out wherever it landed, which relies on ids that contain no `r`.
  std::erase(received, 'r');
  const auto space = received.find(' ');
  ASSERT_NE(space, std::string::npos) << received;
  const std::string completed_id = received.substr(0, space);
  // For "12 34" and a line end the size is 6 and the space is at 2, so the second id has 6 - 2 - 2
  // = 2 characters; the last 2 stands for the space and the line end.
  const std::string running_id = received.substr(space + 1, received.size() - space - 2);

  // While the first process lives, a second set-up on its directory is refused, names the owner
  // and leaves its running job as it was.
  {
    // The refusal has to come before recovery: a set-up that went on would mark the child's job as
    // failed while it still runs.
    auto second = setup::app_setup(options());
    ASSERT_FALSE(second.has_value()) << "a second owner of the data directory was set up";
    // execve keeps the process number, so the value fork returned is also the pid of the program
    // that owns the directory.
    EXPECT_EQ(second.error(), "the data directory " + data_dir.string() +
                                  " is in use by another Brivane process (pid " + std::to_string(child) +
                                  "); only one may use it at a time");
    // Opening the database directly takes no ownership of the directory, so the row can be read
    // while the child lives.
    auto db = st::open_database(data_dir / "nesting.db");
    ASSERT_TRUE(db.has_value());
    auto row = st::load_rectangle_job(*db, running_id);
    ASSERT_TRUE(row.has_value() && row->has_value());
    EXPECT_EQ((*row)->snapshot.status, wire::JobStatus::running);
  }

  ::kill(child, SIGKILL);
  // kill only sends the signal. The wait matters because, as long as the child lives, the next
  // set-up would be refused like the second one.
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "child ended early with " << WEXITSTATUS(status);

  // Runs in this process and without the child's solver, so what it knows of the two jobs comes
  // from the database.
  auto state = setup::app_setup(options());
  ASSERT_TRUE(state.has_value()) << state.error();
  auto& service = *(*state)->rectangle_service;
  auto failed = jobs::rectangle_service_get_job(service, running_id);
  ASSERT_TRUE(failed.has_value()) << failed.error().message();
  EXPECT_EQ(failed->status, wire::JobStatus::failed);
  EXPECT_EQ(failed->error, std::string(st::kRestartRecoveryError));
  auto completed = jobs::rectangle_service_get_job(service, completed_id);
  ASSERT_TRUE(completed.has_value());
  EXPECT_EQ(completed->status, wire::JobStatus::completed);
  auto result = jobs::rectangle_service_get_result(service, completed_id);
  ASSERT_TRUE(result.has_value() && result->has_value());
  EXPECT_EQ((*result)->decoder_evaluations, 4u);
  // The job has ended, so the subscription is already closed and recv returns at once instead of
  // waiting for an update.
  EXPECT_EQ(jobs::rectangle_service_subscribe(service, running_id)->recv().status, platform::RecvStatus::closed);
  service.frame->close_and_join();
}

}  // namespace
